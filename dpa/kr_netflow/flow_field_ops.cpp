// Typed operations on flow field values: the families of small functions and
// the dispatch on data type and size that picks one of them.
#include "flow_field_ops.h"

#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "flow_neighbours.h"
#include "if_index.h"
#include "krheap.h"
#include "krlog.h"

namespace {

// Record values are byte arrays at any offset: read and write them whole.
template <class T>
inline T load(const uint8_t *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
inline void store(uint8_t *p, T v)
{
    memcpy(p, &v, sizeof v);
}

// Network order, for the display.
uint64_t be_value(const uint8_t *p, uint32_t n)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; i++) v = (v << 8) | p[i];
    return v;
}

inline bool valid_mode(uint32_t mode) { return mode == FLOW_FIELD_MERGE_MODE_APPLY || mode == FLOW_FIELD_MERGE_MODE_CHECK; }

template <class T>
inline flow_status merge_count(uint32_t mode, uint8_t *dst, const uint8_t *src)
{
    if (!valid_mode(mode)) return FLOW_STATUS_INVALID_ARGS;
    const T d = load<T>(dst), s = load<T>(src);
    const bool over = s > (T)(~(T)0 - d);
    if (mode == FLOW_FIELD_MERGE_MODE_APPLY) store<T>(dst, over ? (T)~(T)0 : (T)(d + s));
    return over ? FLOW_STATUS_OVERFLOW : FLOW_STATUS_SUCCESS;
}

template <class T>
inline flow_status merge_min(uint32_t mode, uint8_t *dst, const uint8_t *src)
{
    if (!valid_mode(mode)) return FLOW_STATUS_INVALID_ARGS;
    if (mode == FLOW_FIELD_MERGE_MODE_APPLY && load<T>(src) < load<T>(dst)) store<T>(dst, load<T>(src));
    return FLOW_STATUS_SUCCESS;
}

template <class T>
inline flow_status merge_max(uint32_t mode, uint8_t *dst, const uint8_t *src)
{
    if (!valid_mode(mode)) return FLOW_STATUS_INVALID_ARGS;
    if (mode == FLOW_FIELD_MERGE_MODE_APPLY && load<T>(src) > load<T>(dst)) store<T>(dst, load<T>(src));
    return FLOW_STATUS_SUCCESS;
}

template <class T>
inline flow_status merge_mask(uint32_t mode, uint8_t *dst, const uint8_t *src)
{
    if (!valid_mode(mode)) return FLOW_STATUS_INVALID_ARGS;
    if (mode == FLOW_FIELD_MERGE_MODE_APPLY) store<T>(dst, (T)(load<T>(dst) | load<T>(src)));
    return FLOW_STATUS_SUCCESS;
}

}  // namespace

// clang-format off
flow_status flow_field_merge_uchar_count(uint32_t m, uint32_t, uint8_t *d, const uint8_t *s) { return merge_count<uint8_t>(m, d, s); }
flow_status flow_field_merge_uint16_count(uint32_t m, uint32_t, uint8_t *d, const uint8_t *s) { return merge_count<uint16_t>(m, d, s); }
flow_status flow_field_merge_uint32_count(uint32_t m, uint32_t, uint8_t *d, const uint8_t *s) { return merge_count<uint32_t>(m, d, s); }
flow_status flow_field_merge_uint64_count(uint32_t m, uint32_t, uint8_t *d, const uint8_t *s) { return merge_count<uint64_t>(m, d, s); }
flow_status flow_field_merge_uchar_min(uint32_t m, uint32_t, uint8_t *d, const uint8_t *s) { return merge_min<uint8_t>(m, d, s); }
flow_status flow_field_merge_uint16_min(uint32_t m, uint32_t, uint8_t *d, const uint8_t *s) { return merge_min<uint16_t>(m, d, s); }
flow_status flow_field_merge_uint32_min(uint32_t m, uint32_t, uint8_t *d, const uint8_t *s) { return merge_min<uint32_t>(m, d, s); }
flow_status flow_field_merge_uint64_min(uint32_t m, uint32_t, uint8_t *d, const uint8_t *s) { return merge_min<uint64_t>(m, d, s); }
flow_status flow_field_merge_uchar_max(uint32_t m, uint32_t, uint8_t *d, const uint8_t *s) { return merge_max<uint8_t>(m, d, s); }
flow_status flow_field_merge_uint16_max(uint32_t m, uint32_t, uint8_t *d, const uint8_t *s) { return merge_max<uint16_t>(m, d, s); }
flow_status flow_field_merge_uint32_max(uint32_t m, uint32_t, uint8_t *d, const uint8_t *s) { return merge_max<uint32_t>(m, d, s); }
flow_status flow_field_merge_uint64_max(uint32_t m, uint32_t, uint8_t *d, const uint8_t *s) { return merge_max<uint64_t>(m, d, s); }
flow_status flow_field_merge_uchar_mask(uint32_t m, uint32_t, uint8_t *d, const uint8_t *s) { return merge_mask<uint8_t>(m, d, s); }
flow_status flow_field_merge_uint16_mask(uint32_t m, uint32_t, uint8_t *d, const uint8_t *s) { return merge_mask<uint16_t>(m, d, s); }
flow_status flow_field_merge_uint32_mask(uint32_t m, uint32_t, uint8_t *d, const uint8_t *s) { return merge_mask<uint32_t>(m, d, s); }
flow_status flow_field_merge_uint64_mask(uint32_t m, uint32_t, uint8_t *d, const uint8_t *s) { return merge_mask<uint64_t>(m, d, s); }
// clang-format on

flow_status flow_field_merge_time_earlier(uint32_t mode, uint32_t, uint8_t *dst, const uint8_t *src)
{
    if (!valid_mode(mode)) return FLOW_STATUS_INVALID_ARGS;
    const uint32_t d = load<uint32_t>(dst), s = load<uint32_t>(src);
    if (mode == FLOW_FIELD_MERGE_MODE_APPLY && (uint32_t)(d - s) <= (uint32_t)(s - d)) store<uint32_t>(dst, s);
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_field_merge_time_later(uint32_t mode, uint32_t, uint8_t *dst, const uint8_t *src)
{
    if (!valid_mode(mode)) return FLOW_STATUS_INVALID_ARGS;
    const uint32_t d = load<uint32_t>(dst), s = load<uint32_t>(src);
    if (mode == FLOW_FIELD_MERGE_MODE_APPLY && (uint32_t)(s - d) < (uint32_t)(d - s)) store<uint32_t>(dst, s);
    return FLOW_STATUS_SUCCESS;
}

namespace {

// Rows by size 1, 2, 4, 8.
struct merge_family {
    uint32_t type;
    flow_field_merge_func_t by_size[4];
};
constexpr merge_family merge_families[] = {
    {FLOW_FIELD_TYPE_COUNTER, {flow_field_merge_uchar_count, flow_field_merge_uint16_count, flow_field_merge_uint32_count,
                               flow_field_merge_uint64_count}},
    {FLOW_FIELD_TYPE_UINT_MIN, {flow_field_merge_uchar_min, flow_field_merge_uint16_min, flow_field_merge_uint32_min,
                                flow_field_merge_uint64_min}},
    {FLOW_FIELD_TYPE_UINT_MAX, {flow_field_merge_uchar_max, flow_field_merge_uint16_max, flow_field_merge_uint32_max,
                                flow_field_merge_uint64_max}},
    {FLOW_FIELD_TYPE_BITMASK, {flow_field_merge_uchar_mask, flow_field_merge_uint16_mask, flow_field_merge_uint32_mask,
                               flow_field_merge_uint64_mask}},
};

// 0, 1, 2, 3 for sizes 1, 2, 4, 8; -1 otherwise.
int width_index(uint32_t size)
{
    switch (size) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return -1;
    }
}

}  // namespace

flow_field_merge_func_t flow_field_get_merge_func_from_type(uint32_t type, uint32_t size)
{
    if (type == FLOW_FIELD_TYPE_TIME_EARLIEST) return flow_field_merge_time_earlier;
    if (type == FLOW_FIELD_TYPE_TIME_LATEST) return flow_field_merge_time_later;
    const int w = width_index(size);
    if (w < 0) return nullptr;
    for (const merge_family &f : merge_families)
        if (f.type == type) return f.by_size[w];
    return nullptr;
}

flow_field_merge_func_t flow_field_get_merge_func(uint32_t id)
{
    const flow_field_info *f = (id >= 1 && id <= FLOW_FIELD_MAX) ? flow_field_info_list[id] : nullptr;
    return f != nullptr ? flow_field_get_merge_func_from_type(f->type, f->size) : nullptr;
}

flow_status flow_field_merge(uint32_t id, uint32_t size, uint32_t mode, uint8_t *dst, const uint8_t *src)
{
    if (id < 1 || id > FLOW_FIELD_MAX || flow_field_info_list[id] == nullptr || dst == nullptr || src == nullptr)
        return FLOW_STATUS_INVALID_ARGS;
    flow_field_merge_func_t fn = flow_field_get_merge_func(id);
    if (fn == nullptr) return FLOW_STATUS_FAILURE;
    return fn(mode, size, dst, src);
}

// ---- Compare --------------------------------------------------------------------

namespace {

template <class T>
int cmp_uint(const uint8_t *a, const uint8_t *b)
{
    const T x = load<T>(a), y = load<T>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The 16-bit word of bytes 0-1, then byte 2: a difference.
int cmp_mpls(const uint8_t *a, const uint8_t *b)
{
    const int w = (int)load<uint16_t>(a) - (int)load<uint16_t>(b);
    return w != 0 ? w : (int)a[2] - (int)b[2];
}

// The first differing of three 16-bit words: a difference.
int cmp_mac(const uint8_t *a, const uint8_t *b)
{
    for (int i = 0; i < 3; i++) {
        const int w = (int)load<uint16_t>(a + 2 * i) - (int)load<uint16_t>(b + 2 * i);
        if (w != 0) return w;
    }
    return 0;
}

// The first differing of four 32-bit words, unsigned.
int cmp_ipv6(const uint8_t *a, const uint8_t *b)
{
    for (int i = 0; i < 4; i++) {
        const int c = cmp_uint<uint32_t>(a + 4 * i, b + 4 * i);
        if (c != 0) return c;
    }
    return 0;
}

int cmp_bytes(const uint8_t *a, const uint8_t *b, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        if (a[i] != b[i]) return (int)a[i] - (int)b[i];
    return 0;
}

// The types compared as unsigned numbers of the catalogue size.
bool is_numeric(uint32_t type)
{
    return (type >= FLOW_FIELD_TYPE_COUNTER && type <= FLOW_FIELD_TYPE_UINT_X8) || type == FLOW_FIELD_TYPE_IP_MASK ||
           type == FLOW_FIELD_TYPE_IPV4_ADDR ||
           (type >= FLOW_FIELD_TYPE_FWD_STATUS && type <= FLOW_FIELD_TYPE_TIME_LATEST);
}

const flow_field_info *info(uint32_t id) { return (id >= 1 && id <= FLOW_FIELD_MAX) ? flow_field_info_list[id] : nullptr; }

}  // namespace

int flow_field_sort(uint32_t id, uint32_t length, const uint8_t *a, const uint8_t *b)
{
    const flow_field_info *f = info(id);
    if (f == nullptr || a == nullptr || b == nullptr) return 0;
    if (is_numeric(f->type)) {
        switch (f->size) {
        case 1: return cmp_uint<uint8_t>(a, b);
        case 2: return cmp_uint<uint16_t>(a, b);
        case 3: return cmp_mpls(a, b);
        case 4: return cmp_uint<uint32_t>(a, b);
        case 8: return cmp_uint<uint64_t>(a, b);
        default: return 0;
        }
    }
    switch (f->type) {
    case FLOW_FIELD_TYPE_CHUNK: return cmp_bytes(a, b, length);
    case FLOW_FIELD_TYPE_MAC: return cmp_mac(a, b);
    case FLOW_FIELD_TYPE_MPLS_LABEL: return cmp_mpls(a, b);
    case FLOW_FIELD_TYPE_IPV6_ADDR: return cmp_ipv6(a, b);
    case FLOW_FIELD_TYPE_STRING: return strncmp((const char *)a, (const char *)b, length);
    default: return 0;
    }
}

// ---- Match objects ------------------------------------------------------------

namespace {

template <class T>
uint32_t match_uint(const flow_field_match_st *m, const uint8_t *v)
{
    const T x = load<T>(v);
    return (load<T>(m->low) <= x && x <= load<T>(m->high)) ? 1 : 0;
}

template <class T>
uint32_t match_masked(const flow_field_match_st *m, const uint8_t *v)
{
    if (m->mask == nullptr) return 0;
    const T x = (T)(load<T>(v) & load<T>(m->mask));
    return (load<T>(m->low) <= x && x <= load<T>(m->high)) ? 1 : 0;
}

// low <= V <= high in an order given by 'cmp'.
template <class Cmp>
uint32_t in_range(const flow_field_match_st *m, const uint8_t *v, Cmp cmp)
{
    return (cmp(v, m->low) >= 0 && cmp(v, m->high) <= 0) ? 1 : 0;
}

// The length word of a variable-size object.
inline uint32_t value_length(const flow_field_match_st *m) { return load<uint32_t>(m->mask); }

}  // namespace

uint32_t flow_field_match_uchar(const flow_field_match_st *m, const uint8_t *v) { return match_uint<uint8_t>(m, v); }
uint32_t flow_field_match_uint16(const flow_field_match_st *m, const uint8_t *v) { return match_uint<uint16_t>(m, v); }
uint32_t flow_field_match_uint32(const flow_field_match_st *m, const uint8_t *v) { return match_uint<uint32_t>(m, v); }
uint32_t flow_field_match_uint64(const flow_field_match_st *m, const uint8_t *v) { return match_uint<uint64_t>(m, v); }
uint32_t flow_field_match_uchar_mask(const flow_field_match_st *m, const uint8_t *v) { return match_masked<uint8_t>(m, v); }
uint32_t flow_field_match_uint16_mask(const flow_field_match_st *m, const uint8_t *v) { return match_masked<uint16_t>(m, v); }
uint32_t flow_field_match_uint32_mask(const flow_field_match_st *m, const uint8_t *v) { return match_masked<uint32_t>(m, v); }
uint32_t flow_field_match_uint64_mask(const flow_field_match_st *m, const uint8_t *v) { return match_masked<uint64_t>(m, v); }

uint32_t flow_field_match_chunk(const flow_field_match_st *m, const uint8_t *v)
{
    if (m->mask == nullptr) return 0;
    const uint32_t n = value_length(m);
    if (n == 0) return 1;
    return in_range(m, v, [n](const uint8_t *a, const uint8_t *b) { return cmp_bytes(a, b, n); });
}

// The mask is required but not applied to MAC, IPv6 and 3-byte values.
uint32_t flow_field_match_mac(const flow_field_match_st *m, const uint8_t *v)
{
    return m->mask == nullptr ? 0 : in_range(m, v, cmp_mac);
}

uint32_t flow_field_match_ipv6(const flow_field_match_st *m, const uint8_t *v)
{
    return m->mask == nullptr ? 0 : in_range(m, v, cmp_ipv6);
}

uint32_t flow_field_match_mpls(const flow_field_match_st *m, const uint8_t *v)
{
    return m->mask == nullptr ? 0 : in_range(m, v, cmp_mpls);
}

uint32_t flow_field_match_string(const flow_field_match_st *m, const uint8_t *v)
{
    if (m->mask == nullptr) return 0;
    const uint32_t n = value_length(m);
    return in_range(m, v, [n](const uint8_t *a, const uint8_t *b) {
        return strncmp((const char *)a, (const char *)b, n);
    });
}

uint32_t flow_field_match_null(const flow_field_match_st *, const uint8_t *) { return 0; }

namespace {

flow_field_match_func_t match_func_for(uint32_t type, uint32_t size)
{
    if (is_numeric(type)) {
        switch (size) {
        case 1: return flow_field_match_uchar;
        case 2: return flow_field_match_uint16;
        case 3: return flow_field_match_mpls;
        case 4: return flow_field_match_uint32;
        case 8: return flow_field_match_uint64;
        default: return flow_field_match_null;
        }
    }
    switch (type) {
    case FLOW_FIELD_TYPE_HEX:
    case FLOW_FIELD_TYPE_BITMASK:
        switch (size) {
        case 1: return flow_field_match_uchar_mask;
        case 2: return flow_field_match_uint16_mask;
        case 4: return flow_field_match_uint32_mask;
        case 8: return flow_field_match_uint64_mask;
        default: return flow_field_match_null;
        }
    case FLOW_FIELD_TYPE_CHUNK: return flow_field_match_chunk;
    case FLOW_FIELD_TYPE_MAC: return flow_field_match_mac;
    case FLOW_FIELD_TYPE_MPLS_LABEL: return flow_field_match_mpls;
    case FLOW_FIELD_TYPE_IPV6_ADDR: return flow_field_match_ipv6;
    case FLOW_FIELD_TYPE_STRING: return flow_field_match_string;
    default: return flow_field_match_null;
    }
}

}  // namespace

flow_status flow_field_match_create(flow_field_match_st **out, uint32_t id, const void *mask, const uint8_t *low,
                                    const uint8_t *high)
{
    const flow_field_info *f = info(id);
    if (f == nullptr || out == nullptr || low == nullptr) return FLOW_STATUS_INVALID_ARGS;
    uint32_t value_size = f->size;
    uint32_t mask_size = f->size;
    if (value_size == 0) {
        if (mask == nullptr) return FLOW_STATUS_INVALID_ARGS;
        memcpy(&value_size, mask, sizeof value_size);
        mask_size = sizeof(uint32_t);
    }
    if (high == nullptr) high = low;
    if (flow_field_sort(id, value_size, low, high) > 0) return FLOW_STATUS_INVALID_ARGS;
    const uint64_t total = sizeof(flow_field_match_st) + (uint64_t)mask_size + 2 * (uint64_t)value_size;
    if (total > UINT32_MAX) return FLOW_STATUS_MEM_ALLOC_FAILURE;
    auto *m = static_cast<flow_field_match_st *>(kr_heap_alloc(kr_agent_heap, (uint32_t)total));
    if (m == nullptr) return FLOW_STATUS_MEM_ALLOC_FAILURE;
    memset(m, 0, (size_t)total);
    uint8_t *area = reinterpret_cast<uint8_t *>(m + 1);
    m->field = id;
    m->match = match_func_for(f->type, f->size);
    if (mask != nullptr) {
        memcpy(area, mask, mask_size);
        m->mask = area;
    }
    m->low = area + mask_size;
    m->high = m->low + value_size;
    memcpy(m->low, low, value_size);
    memcpy(m->high, high, value_size);
    m->ref_count = 1;
    *out = m;
    return FLOW_STATUS_SUCCESS;
}

uint32_t flow_field_match(const flow_field_match_st *match, const uint8_t *value)
{
    if (match == nullptr || value == nullptr) return 0;
    return match->match(match, value);
}

flow_status flow_field_match_lock(flow_field_match_st *match)
{
    if (match == nullptr) return FLOW_STATUS_INVALID_ARGS;
    match->ref_count++;
    return FLOW_STATUS_SUCCESS;
}

uint32_t flow_field_match_get_field(const flow_field_match_st *match) { return match != nullptr ? match->field : 0; }

flow_status flow_field_match_delete(flow_field_match_st **holder)
{
    if (holder == nullptr || *holder == nullptr) return FLOW_STATUS_INVALID_ARGS;
    flow_field_match_st *m = *holder;
    if (m->ref_count < 2) {
        kr_heap_free(kr_agent_heap, m);
        *holder = nullptr;
    } else {
        m->ref_count--;
    }
    return FLOW_STATUS_SUCCESS;
}

// ---- Display --------------------------------------------------------------------

namespace {

// Writes 'text' cut to the width and the buffer; its length plus 1.
uint32_t put(char *buf, uint32_t length, uint32_t width, const char *text)
{
    const uint64_t room = (uint64_t)width + 1 < length ? (uint64_t)width + 1 : length;
    const size_t n = strlen(text);
    if (room > 0) {
        const size_t k = n < room - 1 ? n : (size_t)(room - 1);
        memcpy(buf, text, k);
        buf[k] = '\0';
    }
    return (uint32_t)n + 1;
}

__attribute__((format(printf, 4, 5))) uint32_t putf(char *buf, uint32_t length, uint32_t width, const char *fmt, ...)
{
    char text[128];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return put(buf, length, width, text);
}

// The value of 1, 2, 3, 4 or 8 bytes in network order; other sizes read 0.
uint64_t be_number(const uint8_t *v, uint32_t size)
{
    switch (size) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 8: return be_value(v, size);
    default: return 0;
    }
}

uint32_t display_default(char *, uint32_t, uint32_t, const uint8_t *, uint32_t) { return 0; }

uint32_t display_dec(char *buf, uint32_t length, uint32_t width, const uint8_t *v, uint32_t size)
{
    return putf(buf, length, width, "%llu", (unsigned long long)be_number(v, size));
}

uint32_t display_decx8(char *buf, uint32_t length, uint32_t width, const uint8_t *v, uint32_t size)
{
    return putf(buf, length, width, "%llu", (unsigned long long)(be_number(v, size) * 8));
}

uint32_t display_hex(char *buf, uint32_t length, uint32_t width, const uint8_t *v, uint32_t size)
{
    switch (size) {
    case 1: return putf(buf, length, width, "0x%02X", (unsigned)v[0]);
    case 2: return putf(buf, length, width, "0x%04X", (unsigned)be_value(v, 2));
    case 4: return putf(buf, length, width, "0x%08X", (unsigned)be_value(v, 4));
    case 8: return putf(buf, length, width, "0x%08X%08X", (unsigned)be_value(v, 4), (unsigned)be_value(v + 4, 4));
    default: return 0;   // includes size 0: nothing is read
    }
}

// Groups of four bytes "0xAABBCCDD", separated by " 0x"; a group that would
// leave fewer than 11 columns of the width starts a new NUL-terminated line.
uint32_t display_chunk(char *buf, uint32_t length, uint32_t width, const uint8_t *v, uint32_t size)
{
    if (size == 0 || length < 3) return 0;
    static const char hex[] = "0123456789ABCDEF";
    uint32_t pos = 0;
    int64_t column = 2;
    buf[pos++] = '0';
    buf[pos++] = 'x';
    for (uint32_t i = 0; i < size; i++) {
        if ((column + 1) % 11 == 0) {
            if (length - pos < 6) break;   // the break or separator, two digits and the NUL
            if ((int64_t)width - column <= 10) {
                buf[pos++] = '\0';
                column = 2;
            } else {
                buf[pos++] = ' ';
                column += 3;
            }
            buf[pos++] = '0';
            buf[pos++] = 'x';
        }
        if (length - pos < 3) break;
        buf[pos++] = hex[v[i] >> 4];
        buf[pos++] = hex[v[i] & 0xF];
        column += 2;
    }
    buf[pos] = '\0';
    return pos + 1;
}

uint32_t display_mac(char *buf, uint32_t length, uint32_t width, const uint8_t *v, uint32_t size)
{
    if (size < 6) return 0;
    return putf(buf, length, width, "%04X.%04X.%04X", (unsigned)be_value(v, 2), (unsigned)be_value(v + 2, 2),
                (unsigned)be_value(v + 4, 2));
}

uint32_t display_mpls_label_dec(char *buf, uint32_t length, uint32_t width, const uint8_t *v, uint32_t size)
{
    if (size < 3) return 0;
    return putf(buf, length, width, "%8d", v[0] * 65536 + v[1] * 256 + v[2]);
}

uint32_t display_ip_mask(char *buf, uint32_t length, uint32_t width, const uint8_t *v, uint32_t)
{
    return putf(buf, length, width, "/%u", (unsigned)v[0]);
}

uint32_t display_ipv4_addr(char *buf, uint32_t length, uint32_t width, const uint8_t *v, uint32_t size)
{
    if (size < 4) return 0;
    return putf(buf, length, width, "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
}

uint32_t display_ipv6_addr(char *buf, uint32_t length, uint32_t width, const uint8_t *v, uint32_t size)
{
    if (size < 16) return 0;
    return putf(buf, length, width, "%02X%02X:%02X%02X:%02X%02X:%02X%02X:%02X%02X:%02X%02X:%d.%d.%d.%d", v[0], v[1],
                v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15]);
}

const char *const fwd_forward[] = {"Forward", "Forward: fragmented", "Forward: not fragmented"};
const char *const fwd_drop[] = {
    "Drop",           "Drop: ACL deny",         "Drop: ACL",                  "Drop: Unroutable",
    "Drop: Adjacency", "Drop: Fragment not allowed", "Drop: Bad checksum",      "Drop: Bad total length",
    "Drop: Bad header length", "Drop: TTL",     "Drop: Policer",              "Drop: WRED",
    "Drop: RPF",      "Drop: Local destination", "Drop: Bad output interface", "Drop: Hardware",
};
const char *const fwd_consume[] = {"Consume", "Consume: Punt adjacency", "Consume: Incomplete adjacency",
                                   "Consume: Local destination"};

// The top two bits are the status, the low six the reason.
uint32_t display_fwd_status(char *buf, uint32_t length, uint32_t width, const uint8_t *v, uint32_t)
{
    const uint32_t reason = v[0] & 0x3F;
    const char *text;
    switch (v[0] >> 6) {
    case 1: text = reason < 3 ? fwd_forward[reason] : "Forward: Unrecognised info"; break;
    case 2: text = reason < 16 ? fwd_drop[reason] : "Drop: Unrecognised info"; break;
    case 3: text = reason < 4 ? fwd_consume[reason] : "Consume: Unrecognised info"; break;
    default: text = "Unknown"; break;
    }
    return put(buf, length, width, text);
}

// A 4-byte index in network order by its short name, a local virtual port by
// its global one. The 2-byte traditional interfaces are plain numbers; no
// other size is read.
uint32_t display_interface(char *buf, uint32_t length, uint32_t width, const uint8_t *v, uint32_t size)
{
    if (size == 2) return putf(buf, length, width, "%u", (unsigned)be_value(v, 2));
    if (size < 4) return 0;
    uint32_t ifindex = (uint32_t)be_value(v, 4);
    uint8_t type = 0;
    if (if_index_get_type(ifindex, &type) != 0) {
        KR_LOG(kr_debug_print_krflowfield, KR_LVL_ERROR, "%s: Could not get interface type for index: %x\n", __func__,
               ifindex);
        return 0;
    }
    if (type == 27) {
        uint32_t veth = 0;
        if (kr_lveth_to_veth(ifindex, &veth) != 0) {
            KR_LOG(kr_debug_print_krflowfield, KR_LVL_DEBUG, "%s: Could not obtain veth ifindex for lveth ifindex %u \n",
                   __func__, ifindex);
            return putf(buf, length, width, "IFIX%d", (int)ifindex);
        }
        ifindex = veth;
    }
    const uint64_t room = (uint64_t)width + 1 < length ? (uint64_t)width + 1 : length;
    return (uint32_t)snprintf_if_index_short(buf, (size_t)room, ifindex) + 1;
}

uint32_t display_direction(char *buf, uint32_t length, uint32_t width, const uint8_t *v, uint32_t)
{
    return put(buf, length, width, v[0] == 0 ? "Input" : (v[0] == 1 ? "Output" : "Invalid"));
}

uint32_t display_boolean(char *buf, uint32_t length, uint32_t width, const uint8_t *v, uint32_t)
{
    return put(buf, length, width, v[0] != 0 ? "Yes" : "No");
}

// The string up to its NUL or its size.
uint32_t display_string(char *buf, uint32_t length, uint32_t width, const uint8_t *v, uint32_t size)
{
    const uint32_t n = (uint32_t)strnlen((const char *)v, size);
    uint64_t room = (uint64_t)width + 1 < length ? (uint64_t)width + 1 : length;
    if (room > 0) {
        const uint32_t k = n < room - 1 ? n : (uint32_t)(room - 1);
        memcpy(buf, v, k);
        buf[k] = '\0';
    }
    return n + 1;
}

flow_field_display_func_t display_func_for(uint32_t type)
{
    switch (type) {
    case FLOW_FIELD_TYPE_COUNTER:
    case FLOW_FIELD_TYPE_UINT:
    case FLOW_FIELD_TYPE_UINT_MIN:
    case FLOW_FIELD_TYPE_UINT_MAX:
    case FLOW_FIELD_TYPE_TIME_EARLIEST:
    case FLOW_FIELD_TYPE_TIME_LATEST: return display_dec;
    case FLOW_FIELD_TYPE_UINT_X8: return display_decx8;
    case FLOW_FIELD_TYPE_HEX:
    case FLOW_FIELD_TYPE_BITMASK: return display_hex;
    case FLOW_FIELD_TYPE_CHUNK: return display_chunk;
    case FLOW_FIELD_TYPE_MAC: return display_mac;
    case FLOW_FIELD_TYPE_MPLS_LABEL: return display_mpls_label_dec;
    case FLOW_FIELD_TYPE_IP_MASK: return display_ip_mask;
    case FLOW_FIELD_TYPE_IPV4_ADDR: return display_ipv4_addr;
    case FLOW_FIELD_TYPE_IPV6_ADDR: return display_ipv6_addr;
    case FLOW_FIELD_TYPE_FWD_STATUS: return display_fwd_status;
    case FLOW_FIELD_TYPE_INTERFACE: return display_interface;
    case FLOW_FIELD_TYPE_DIRECTION: return display_direction;
    case FLOW_FIELD_TYPE_BOOLEAN: return display_boolean;
    case FLOW_FIELD_TYPE_STRING: return display_string;
    default: return display_default;
    }
}

// Columns of a hexadecimal text of 'size' bytes: "0x" and two digits a byte,
// " 0x" before every further group of four; none for no bytes.
uint32_t hex_width(uint32_t size) { return size == 0 ? 0 : ((size - 1) / 4) * 3 + 2 * size + 2; }

}  // namespace

uint32_t flow_field_value_to_string(uint32_t id, char *buf, uint32_t length, uint32_t width, const uint8_t *value,
                                    uint32_t size)
{
    const flow_field_info *f = info(id);
    if (f == nullptr || buf == nullptr || length == 0 || value == nullptr || size == 0) return 0;
    return display_func_for(f->type)(buf, length, width, value, size);
}

uint32_t flow_field_get_display_width(uint32_t id, uint32_t size)
{
    static constexpr uint32_t dec[8] = {3, 5, 8, 10, 0, 0, 0, 20};
    static constexpr uint32_t decx8[8] = {4, 6, 9, 11, 0, 0, 0, 21};
    const flow_field_info *f = info(id);
    if (f == nullptr) return 0;
    switch (f->type) {
    case FLOW_FIELD_TYPE_COUNTER:
    case FLOW_FIELD_TYPE_UINT:
    case FLOW_FIELD_TYPE_UINT_MIN:
    case FLOW_FIELD_TYPE_UINT_MAX:
    case FLOW_FIELD_TYPE_TIME_EARLIEST:
    case FLOW_FIELD_TYPE_TIME_LATEST: return (size >= 1 && size <= 8) ? dec[size - 1] : 0;
    case FLOW_FIELD_TYPE_UINT_X8: return (size >= 1 && size <= 8) ? decx8[size - 1] : 0;
    case FLOW_FIELD_TYPE_HEX:
    case FLOW_FIELD_TYPE_BITMASK: return size == 8 ? 19 : hex_width(size);
    case FLOW_FIELD_TYPE_CHUNK: return hex_width(size);
    case FLOW_FIELD_TYPE_MAC: return 14;
    case FLOW_FIELD_TYPE_MPLS_LABEL: return 8;
    case FLOW_FIELD_TYPE_IP_MASK: return 4;
    case FLOW_FIELD_TYPE_IPV4_ADDR: return 15;
    case FLOW_FIELD_TYPE_IPV6_ADDR: return 75;
    case FLOW_FIELD_TYPE_FWD_STATUS: return 40;
    case FLOW_FIELD_TYPE_INTERFACE: return 20;
    case FLOW_FIELD_TYPE_DIRECTION: return 7;
    case FLOW_FIELD_TYPE_BOOLEAN: return 3;
    case FLOW_FIELD_TYPE_STRING: return size;
    default: return 0;
    }
}

const char *flow_field_get_display_justification(uint32_t id)
{
    const flow_field_info *f = info(id);
    if (f == nullptr) return nullptr;
    switch (f->type) {
    case FLOW_FIELD_TYPE_COUNTER:
    case FLOW_FIELD_TYPE_UINT:
    case FLOW_FIELD_TYPE_UINT_MIN:
    case FLOW_FIELD_TYPE_UINT_MAX:
    case FLOW_FIELD_TYPE_UINT_X8:
    case FLOW_FIELD_TYPE_MPLS_LABEL:
    case FLOW_FIELD_TYPE_IP_MASK:
    case FLOW_FIELD_TYPE_TIME_EARLIEST:
    case FLOW_FIELD_TYPE_TIME_LATEST: return "-";
    default: return "";
    }
}

uint32_t flow_field_get_alignment(uint32_t id, uint32_t size)
{
    const flow_field_info *f = info(id);
    if (f == nullptr) return 0;
    const uint32_t s = f->size != 0 ? f->size : size;
    if (s <= 1) return 1;
    if (s % 8 == 0) return 8;
    if (s % 4 == 0) return 4;
    return s % 2 == 0 ? 2 : 1;
}

int flow_field_shim_interface_number_to_string(uint32_t ifindex, char *buf, uint32_t length)
{
    return snprintf_if_index(buf, length, ifindex);
}
