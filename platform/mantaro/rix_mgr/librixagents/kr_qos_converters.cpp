// The hand-written QoS codecs: converters, the filter list, the policy
// node's decoder, the statistics records and request, the older layout.
#include "kr_qos_converters.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "kr_qos_codecs.h"
#include "krheap.h"
#include "krlog.h"

namespace {

constexpr uint32_t E_INVALID = TLVU_E_INVALID;   // 73
// Two bytes of type and two of length, both big-endian, as put_inner writes them ahead of a nested
// value.
constexpr uint32_t INNER_HDR = 4;
// Doubles as the length a builder leaves behind when it fails, which value_to_tlv refuses, and as
// the code the older policy decoder uses for second-form groups it cannot take.
constexpr uint32_t ALL_ONES = 0xFFFFFFFFu;
// A filter is 6 leading bytes, the last of them the match type, and 20 bytes of parameters: 6 + 20
// = 26. A long range list goes on past these 26 bytes.
constexpr uint32_t FILTER_SIZE = 26;
// One type byte, three further bytes and 72 bytes of content: 4 + 72 = 76. The filters of a class
// map and the groups of a policy can run on beyond it.
constexpr uint32_t NODE_SIZE = 76;
constexpr uint32_t NODE_CONTENT = 4;
constexpr uint32_t PARAMS_AT = 6;            // of a filter
constexpr uint32_t PARAMS_SIZE = 20;
constexpr uint32_t CM_FILTERS = 3;           // of a class map
// 32 bytes of fixed fields and two set actions of 28 bytes each: 32 + 2 * 28 = 88.
constexpr uint32_t GROUP_SIZE = 88;

// ---- The record's end ------------------------------------------------------------------------------------------

// The end of the record a node decoder fills (its size walk's), or null.
thread_local uint8_t *g_room_end = nullptr;

// Notes a record's end for the time of one decode and puts the former end back on every way out,
// early returns included, so the bound of a nested record does not outlive it. Copying is barred
// because the copy's destructor would restore the saved end a second time.
struct room_scope {
    uint8_t *saved;
    explicit room_scope(uint8_t *end) : saved(g_room_end) { g_room_end = end; }
    ~room_scope() { g_room_end = saved; }
    room_scope(const room_scope &) = delete;
    room_scope &operator=(const room_scope &) = delete;
};

// Whether 'need' bytes from 'at' lie in the record: within the noted end, or
// without one within the 'fixed' bytes from 'at' that its own type has.
bool fits(const uint8_t *at, uint64_t need, uint32_t fixed)
{
    // A 'fixed' of 0 therefore refuses any non-empty piece when no end was noted, which is how the
    // filter lists demand a noted end.
    if (g_room_end == nullptr) return need <= fixed;
    // The position is compared before the subtraction, since a place beyond the end would give a
    // negative distance that turns into a huge unsigned one. The need is 64 bits wide so that
    // products such as 8 * count reach this test without wrapping.
    return at <= g_room_end && need <= (uint64_t)(g_room_end - at);
}

// ---- Inner TLVs and bounded walks -------------------------------------------------------------------------------

void put_inner(uint8_t *out, uint16_t type, uint16_t len)
{
    kr_put_be16(out, type);
    kr_put_be16(out + 2, len);
}

// A number of 'width' bytes from a big-endian value of any length: a short
// one fills the low-order bytes, a long one gives its first 'width' bytes.
uint64_t be_number(const uint8_t *v, uint32_t len, uint32_t width)
{
    // The width must not exceed the 8 bytes of the scratch array. The value bytes 01 02 read at
    // width 4 become 00 00 01 02, so 258; the four bytes 01 02 03 04 read at width 2 give 0x0102.
    // An empty value gives 0.
    uint8_t tmp[8] = {};
    const uint32_t n = std::min(len, width);
    std::memcpy(tmp + (width - n), v, n);
    uint64_t x = 0;
    for (uint32_t i = 0; i < width; i++) x = (x << 8) | tmp[i];
    return x;
}

// Targets include odd offsets such as 15 in the instance record, so the bytes go through memcpy
// and not through a typed pointer. The value is cut to the width, and any width other than 1, 2 or
// 4 writes 8 bytes.
void store_host(uint8_t *at, uint64_t v, uint32_t width)
{
    switch (width) {
    case 1: {
        uint8_t x = (uint8_t)v;
        std::memcpy(at, &x, 1);
        break;
    }
    case 2: {
        uint16_t x = (uint16_t)v;
        std::memcpy(at, &x, 2);
        break;
    }
    case 4: {
        uint32_t x = (uint32_t)v;
        std::memcpy(at, &x, 4);
        break;
    }
    default:
        std::memcpy(at, &v, 8);
        break;
    }
}

// Knows two widths only: 4, and 8 for everything else. Callers must not ask for 1 or 2, which
// would read 8 bytes.
uint64_t load_host(const uint8_t *at, uint32_t width)
{
    if (width == 4) {
        uint32_t x;
        std::memcpy(&x, at, 4);
        return x;
    }
    uint64_t x;
    std::memcpy(&x, at, 8);
    return x;
}

// The TLVs of a 16-bit array, never past 'len' bytes: next() is false at the
// end of the count and on a TLV that runs past the bound (then !ok).
struct tlv_walk {
    const uint8_t *a;
    uint32_t len;
    // The first TLV follows the 4-byte count word. next() moves this on only after both of its
    // bound checks have passed, so it stays at or below 'len'.
    uint32_t pos = 4;
    uint32_t left = 0;
    // Once false it stays false and ends the walk. After a loop, callers must look at it to tell
    // an array that was cut short from one whose count ran out.
    bool ok = true;
    uint16_t type = 0;
    uint16_t length = 0;
    const uint8_t *value = nullptr;
    // The older layout's set actions: TLV 72 is taken as 20 bytes of value
    // whatever its length says.
    uint16_t fixed_type = 0;
    uint16_t fixed_len = 0;

    // A negative length counts as 0, and an array that is null or shorter than its count word
    // starts out with ok false. A loop over such an array runs no turn, so the failure shows in ok
    // alone.
    tlv_walk(const uint8_t *array, int32_t l) : a(array), len(l > 0 ? (uint32_t)l : 0)
    {
        if (a == nullptr || len < 4) {
            ok = false;
            return;
        }
        left = kr_get_be32(a);
    }
    bool next()
    {
        if (!ok || left == 0) return false;
        // The subtraction cannot wrap, because pos is at most len. The assignment in the return
        // does two things: it marks the array as broken and ends the walk.
        if (len - pos < 4) return ok = false;
        type = kr_get_be16(a + pos);
        // For the one type set in fixed_type the length on the wire is ignored and fixed_len takes
        // its place, so both the bound check and the step to the next TLV go by the replaced
        // length.
        length = fixed_type != 0 && type == fixed_type ? fixed_len : kr_get_be16(a + pos + 2);
        if (len - pos - 4 < length) return ok = false;
        value = a + pos + 4;
        // A TLV with one byte of value moves the position from 4 to 9. Bytes left over after the
        // last counted TLV are not looked at and do not clear ok.
        pos += 4 + length;
        left--;
        return true;
    }
};

// Inner TLVs of a converter's value (no count word).
struct inner_walk {
    const uint8_t *v;
    // Bytes still unread from v on. There is no count word here, so the walk is governed by the
    // bytes alone.
    uint32_t left;
    bool bad = false;
    uint16_t type = 0;
    uint16_t length = 0;
    const uint8_t *value = nullptr;

    inner_walk(const void *val, uint32_t len) : v(static_cast<const uint8_t *>(val)), left(len) {}
    // False when fewer than 5 bytes remain, or (bad) on an inner TLV that runs past.
    bool next()
    {
        // A header needs at least one byte of value behind it to be taken. An empty inner TLV at
        // the very end, or up to four stray bytes, finishes the walk without setting bad.
        if (left < INNER_HDR + 1) return false;
        type = kr_get_be16(v);
        length = kr_get_be16(v + 2);
        // left is at least 5 here, so taking off the header cannot wrap. bad is what callers test
        // after the loop to refuse a value that was cut short; the TLVs before it have been
        // handled by then.
        if (length > left - INNER_HDR) {
            bad = true;
            return false;
        }
        value = v + INNER_HDR;
        v += INNER_HDR + length;
        left -= INNER_HDR + length;
        return true;
    }
};

// ---- Building values ---------------------------------------------------------------------------------------------

typedef uint32_t (*build_fn)(const void *record, uint32_t *len, uint8_t *out);

// Runs the builder without an output buffer, in which mode it adds up lengths and writes nothing.
// A builder that fails gives 0 here, the same as an empty value, so the failure itself surfaces in
// value_to_tlv.
uint32_t value_size(build_fn build, const void *record)
{
    uint32_t len = 0;
    return build(record, &len, nullptr) == 0 ? len : 0;
}

// Builds a value in two passes over the same record: one to learn the size, one to write into a
// buffer of exactly that size. The record must not change between them. The outputs are set only
// on success, and must_free then tells the caller that the buffer is its own to free.
uint32_t value_to_tlv(build_fn build, const void *record, void **data, uint32_t *len, uint32_t *must_free)
{
    if (KR_ASSERT_FAILS(record != NULL && data != NULL && len != NULL && must_free != NULL)) return E_INVALID;
    uint32_t size = 0;
    // A builder's failure shows either in its result or in the all-ones length it leaves, and both
    // are refused before that length could be used for an allocation.
    if (build(record, &size, nullptr) != 0 || size == ALL_ONES) return E_INVALID;
    // An empty value still gets a buffer of one byte, so a null pointer from the heap means that
    // memory ran out and nothing else.
    auto *buf = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, std::max<uint32_t>(size, 1)));
    if (buf == nullptr) return TLVU_E_NOMEM;
    std::memset(buf, 0, std::max<uint32_t>(size, 1));
    uint32_t built = 0;
    if (build(record, &built, buf) != 0) {
        kr_heap_free(kr_agent_heap, buf);
        return E_INVALID;
    }
    *data = buf;
    *len = built;
    *must_free = 1;
    return 0;
}

// A value of one inner TLV with a number of 'width' bytes at 'offset'.
uint32_t build_number(const void *record, uint32_t *len, uint8_t *out, uint16_t inner, uint32_t offset, uint32_t width)
{
    // Appends at *len, which must therefore hold the bytes built so far, 0 at the start. Both
    // passes add the same 4 + width, so a 4-byte number takes 8 bytes and an 8-byte one takes 12.
    if (KR_ASSERT_FAILS(len != NULL)) return E_INVALID;
    if (KR_ASSERT_FAILS(record != NULL)) {
        *len = ALL_ONES;
        return E_INVALID;
    }
    if (out != nullptr) {
        // The number is read in host order at its offset in the record and leaves in big-endian
        // order behind the header.
        put_inner(out + *len, inner, (uint16_t)width);
        const uint64_t v = load_host(static_cast<const uint8_t *>(record) + offset, width);
        if (width == 4)
            kr_put_be32(out + *len + INNER_HDR, (uint32_t)v);
        else
            kr_put_be64(out + *len + INNER_HDR, v);
    }
    *len += INNER_HDR + width;
    return 0;
}

// A nested member: its own TLV array behind an inner header. In size mode an
// empty member adds nothing.
typedef uint32_t (*member_size_fn)(const void *member);
typedef uint32_t (*member_encode_fn)(const void *member, uint8_t **arr, uint32_t *alloc, uint32_t *used);

// Measures the member in both passes and encodes it in the writing pass only. The encoder
// allocates its own array, which is copied behind the inner header and freed here. On failure *len
// becomes all ones, so a caller that looks only at the length notices it too.
uint32_t build_member(uint32_t *len, uint8_t *out, uint16_t inner, const void *member, member_size_fn size,
                      member_encode_fn encode)
{
    const uint32_t sz = size(member);
    // The inner header has 16 bits for the length, so a larger member cannot be described and is
    // refused in the size pass already.
    if (sz > 0xFFFF) {
        *len = ALL_ONES;
        return E_INVALID;
    }
    if (out == nullptr) {
        if (sz != 0) *len += INNER_HDR + sz;
        return 0;
    }
    uint8_t *arr = nullptr;
    uint32_t alloc = 0, used = 0;
    // The encoded length must equal the measured one, because the output buffer was allocated by
    // the measurement. An encoder may leave an array behind even when it fails, so that is freed
    // as well.
    if (encode(member, &arr, &alloc, &used) != 0 || used != sz) {
        if (arr != nullptr) kr_heap_free(kr_agent_heap, arr);
        *len = ALL_ONES;
        return E_INVALID;
    }
    put_inner(out + *len, inner, (uint16_t)sz);
    std::memcpy(out + *len + INNER_HDR, arr, sz);
    kr_heap_free(kr_agent_heap, arr);
    *len += INNER_HDR + sz;
    return 0;
}

// Gives a typed codec set the untyped signatures that build_member takes. Headroom 0 and flags 0
// make the encoder allocate the array itself, and build_member relies on that when it frees it.
#define KR_QOS_MEMBER(T, P)                                                                                       \
    uint32_t P##_member_size(const void *m) { return P##_get_tlv_sz(static_cast<const T *>(m)); }                 \
    uint32_t P##_member_encode(const void *m, uint8_t **arr, uint32_t *alloc, uint32_t *used)                     \
    {                                                                                                             \
        return P##_to_tlv(static_cast<const T *>(m), arr, alloc, 0, used, 0);                                     \
    }
KR_QOS_MEMBER(kr_qos_set_action_bw_t, kr_qos_set_action_bw)
KR_QOS_MEMBER(kr_qos_set_action_ql_t, kr_qos_set_action_ql)
KR_QOS_MEMBER(kr_qos_classmap_t, kr_qos_classmap)
KR_QOS_MEMBER(kr_qos_policer_t, kr_qos_policer)
KR_QOS_MEMBER(kr_qos_policy_t, kr_qos_policy)
KR_QOS_MEMBER(kr_match_access_group_t, kr_match_access_group)
KR_QOS_MEMBER(bmp32_t, bmp32)
KR_QOS_MEMBER(bmp64_t, bmp64)
KR_QOS_MEMBER(bmp128_t, bmp128)
KR_QOS_MEMBER(kr_match_classmap_t, kr_match_classmap)
KR_QOS_MEMBER(kr_match_int_mrange_t, kr_match_int_mrange)
KR_QOS_MEMBER(kr_match_protocol_t, kr_match_protocol)
#undef KR_QOS_MEMBER

uint32_t out_of_range(uint32_t *len)
{
    (void)KR_ASSERT_FAILS(!"selector out of range");
    *len = ALL_ONES;
    return E_INVALID;
}

// Decodes a nested member's array into 'place', the caller's record.
// A nested array shorter than its count word is refused: a decode of
// length 0 would take the array on trust.
template <class T, uint32_t (*DEC)(T **, const tlv_array_t *, int32_t, uint32_t)>
uint32_t decode_into(uint8_t *place, const uint8_t *value, uint32_t len)
{
    // The shortest array is its 4-byte count word, so anything below that is refused before the
    // decoder sees it.
    if (len < 4) return E_INVALID;
    T *p = reinterpret_cast<T *>(place);
    // The decoder gets the address of a local pointer together with the caller-record flag, so it
    // fills 'place' and whatever it does to the pointer ends here. The room at 'place' is the
    // caller's concern, to be checked beforehand for records of variable size.
    return DEC(&p, value, (int32_t)len, TLVU_CALLER_RECORD);
}

// The decoded size of a nested array within its 'len' bytes; -1 for one
// shorter than its count word.
int32_t sized(int32_t (*size)(const tlv_array_t *, int32_t), const uint8_t *value, uint32_t len)
{
    // Keeps a length of 0 from reaching a size walk that would then trust the array's own lengths.
    return len < 4 ? -1 : size(value, (int32_t)len);
}

// Single-member to-record converters: the first inner TLV of 'inner' sets
// the number at 'offset'; others are skipped.
uint32_t number_to_struct(void *record, const void *value, uint32_t length, uint16_t inner, uint32_t offset,
                          uint32_t width)
{
    if (record == nullptr || value == nullptr || length == 0) return E_INVALID;
    inner_walk w(value, length);
    // Each match is stored as it comes, so with repeats the last one's number stays. A record
    // without a match keeps its former bytes and still succeeds, and a cut-off TLV fails the
    // conversion after the earlier ones were stored.
    while (w.next())
        if (w.type == inner) store_host(static_cast<uint8_t *>(record) + offset, be_number(w.value, w.length, width), width);
    return w.bad ? E_INVALID : 0;
}

}  // namespace

// ---- Bitmap sizes -----------------------------------------------------------------------------------------------

uint32_t bmp32_get_sz(void) { return 4; }
uint32_t bmp64_get_sz(void) { return 8; }
uint32_t bmp128_get_sz(void) { return 16; }

// ---- Single-member converters -----------------------------------------------------------------------------------

#define KR_QOS_SINGLE(P, INNER, OFFSET, WIDTH)                                                                    \
    uint32_t P##_build(const void *record, uint32_t *len, uint8_t *out)                                           \
    {                                                                                                             \
        return build_number(record, len, out, INNER, OFFSET, WIDTH);                                              \
    }                                                                                                             \
    uint32_t P##_get_tlv_sz(const void *record) { return value_size(P##_build, record); }                         \
    uint32_t P##_to_tlv(const void *record, uint32_t, void **data, uint32_t *len, uint32_t *must_free)            \
    {                                                                                                             \
        return value_to_tlv(P##_build, record, data, len, must_free);                                             \
    }                                                                                                             \
    uint32_t P##_to_struct(void *record, const void *value, uint32_t length, uint32_t)                            \
    {                                                                                                             \
        return number_to_struct(record, value, length, INNER, OFFSET, WIDTH);                                     \
    }
// Each line names the inner TLV type, the offset in the record and the width. The three action
// group numbers lie side by side at 0, 8 and 16, and the instance's number sits at the odd offset
// 15. Both directions use the same three values, so a change here moves the encoder and the
// decoder together.
KR_QOS_SINGLE(kr_qos_pinst_u, 33, 15, 4)
KR_QOS_SINGLE(kr_qos_action_group_u, 105, 0, 8)
KR_QOS_SINGLE(kr_qos_action_group_p, 108, 8, 8)
KR_QOS_SINGLE(kr_qos_action_group_q, 110, 16, 8)
KR_QOS_SINGLE(kr_match_access_group_u, 106, 0, 8)
KR_QOS_SINGLE(kr_match_classmap_u, 79, 0, 8)
#undef KR_QOS_SINGLE

// ---- The set action union ---------------------------------------------------------------------------------------

uint32_t kr_qos_set_action_u_build(const void *record, uint32_t *len, uint8_t *out)
{
    if (KR_ASSERT_FAILS(len != NULL)) return E_INVALID;
    if (KR_ASSERT_FAILS(record != NULL)) {
        *len = ALL_ONES;
        return E_INVALID;
    }
    const uint8_t *r = static_cast<const uint8_t *>(record);
    // The first four bytes, in host order, choose the member: 0 to 4 are a plain number sent as
    // inner type 90, 5 and 6 are records sent as 91 and 92. All three share the place at offset 4,
    // and a higher selector fails the build.
    const uint32_t type = (uint32_t)load_host(r, 4);
    if (type <= 4) return build_number(record, len, out, 90, 4, 4);
    if (type == 5) return build_member(len, out, 91, r + 4, kr_qos_set_action_bw_member_size, kr_qos_set_action_bw_member_encode);
    if (type == 6) return build_member(len, out, 92, r + 4, kr_qos_set_action_ql_member_size, kr_qos_set_action_ql_member_encode);
    return out_of_range(len);
}

uint32_t kr_qos_set_action_u_get_tlv_sz(const void *record) { return value_size(kr_qos_set_action_u_build, record); }

uint32_t kr_qos_set_action_u_to_tlv(const void *record, uint32_t, void **data, uint32_t *len, uint32_t *must_free)
{
    return value_to_tlv(kr_qos_set_action_u_build, record, data, len, must_free);
}

uint32_t kr_qos_set_action_u_to_struct(void *record, const void *value, uint32_t length, uint32_t)
{
    if (record == nullptr || value == nullptr || length == 0) return E_INVALID;
    // The member lies behind the 4-byte selector. This converter does not write the selector; it
    // picks the member by the inner TLV type alone.
    uint8_t *at = static_cast<uint8_t *>(record) + 4;
    inner_walk w(value, length);
    while (w.next()) {
        if (w.type == 90) {
            store_host(at, be_number(w.value, w.length, 4), 4);
        } else if (w.type == 91) {
            (void)decode_into<kr_qos_set_action_bw_t, kr_qos_set_action_bw_to_struct>(at, w.value, w.length);
        } else if (w.type == 92) {
            (void)decode_into<kr_qos_set_action_ql_t, kr_qos_set_action_ql_to_struct>(at, w.value, w.length);
        } else {
            // An unknown inner type fails the field here, while the single-number converters skip
            // it.
            return E_INVALID;
        }
    }
    return w.bad ? E_INVALID : 0;
}

// ---- The node union -----------------------------------------------------------------------------------------------

uint32_t kr_qos_policy_node_p_build(const void *record, uint32_t *len, uint8_t *out)
{
    if (KR_ASSERT_FAILS(len != NULL)) return E_INVALID;
    if (KR_ASSERT_FAILS(record != NULL)) {
        *len = ALL_ONES;
        return E_INVALID;
    }
    const uint8_t *r = static_cast<const uint8_t *>(record);
    const uint8_t *content = r + NODE_CONTENT;
    // The node's first byte selects the content, and the inner types follow it in order: 0 goes
    // out as 69, 1 as 70 and 2 as 71. The content starts at offset 4 whatever its kind, and any
    // other type byte fails the build.
    switch (r[0]) {
    case 0:
        return build_member(len, out, 69, content, kr_qos_classmap_member_size, kr_qos_classmap_member_encode);
    case 1:
        return build_member(len, out, 70, content, kr_qos_policer_member_size, kr_qos_policer_member_encode);
    case 2:
        return build_member(len, out, 71, content, kr_qos_policy_member_size, kr_qos_policy_member_encode);
    default:
        return out_of_range(len);
    }
}

uint32_t kr_qos_policy_node_p_get_tlv_sz(const void *record) { return value_size(kr_qos_policy_node_p_build, record); }

uint32_t kr_qos_policy_node_p_to_tlv(const void *record, uint32_t, void **data, uint32_t *len, uint32_t *must_free)
{
    return value_to_tlv(kr_qos_policy_node_p_build, record, data, len, must_free);
}

// Decodes the node's content in place. For each inner TLV it first works out the decoded size,
// checks that against the record's end, clears the place, sets the type byte and only then
// decodes. Keeping this order matters: the nested decoders write straight into the record.
uint32_t kr_qos_policy_node_p_to_struct(void *record, const void *value, uint32_t length, uint32_t)
{
    if (record == nullptr || value == nullptr || length == 0) return E_INVALID;
    uint8_t *at = static_cast<uint8_t *>(record) + NODE_CONTENT;
    // A node decoded by its table alone has its 76 bytes.
    room_scope room(g_room_end != nullptr ? g_room_end : static_cast<uint8_t *>(record) + NODE_SIZE);
    inner_walk w(value, length);
    while (w.next()) {
        // The content's decoded size must lie in the record.
        int64_t need;
        if (w.type == 69) {
            const int32_t filters = kr_qos_classmap_get_struct_sz_sup1sf(w.value, w.length);
            // The class map walk returns the bytes of the filters alone, so the 3 fixed bytes are
            // added here. Two plain filters need 3 + 2 * 26 = 55 bytes, which fits in the 72 bytes
            // of content.
            need = filters < 0 ? -1 : 3 + (int64_t)filters;
        } else if (w.type == 70) {
            need = sizeof(kr_qos_policer_t);
        } else if (w.type == 71) {
            // The policy's walk gives the whole decoded record, and -1 if the array is malformed
            // or shorter than its count word.
            need = sized(kr_qos_policy_get_struct_sz, w.value, w.length);
        }
        else
            return E_INVALID;
        // The negative test comes first, because -1 turned into an unsigned number would be a huge
        // need and not a clear failure of the size walk.
        if (need < 0 || !fits(at, (uint64_t)need, NODE_SIZE - NODE_CONTENT)) {
            (void)KR_ASSERT_FAILS(!"node content past its record");
            return E_INVALID;
        }
        // The content that takes the place is what the node holds: its type
        // follows, even when the nested decode gives up part of the way.
        std::memset(at, 0, std::min<uint64_t>((uint64_t)need, NODE_SIZE - NODE_CONTENT));
        // The reverse of the builder's choice: inner type 70 gives type 1. The type byte is
        // written here and not from TLV 19, whose converter stores nothing, so it always names the
        // content in the place.
        static_cast<uint8_t *>(record)[0] = (uint8_t)(w.type - 69);
        uint32_t rc;
        if (w.type == 69)
            rc = decode_into<kr_qos_classmap_t, kr_qos_classmap_to_struct>(at, w.value, w.length);
        else if (w.type == 70)
            rc = decode_into<kr_qos_policer_t, kr_qos_policer_to_struct>(at, w.value, w.length);
        else
            rc = decode_into<kr_qos_policy_t, kr_qos_policy_to_struct>(at, w.value, w.length);
        if (KR_ASSERT_FAILS(rc == 0)) return E_INVALID;
    }
    return w.bad ? E_INVALID : 0;
}

// ---- The match-parameter union ------------------------------------------------------------------------------------

namespace {

// One row per match type: the inner TLV type it travels under and the size and encode operations
// of its record.
struct match_member {
    uint8_t match_type;
    uint16_t inner;
    member_size_fn size;
    member_encode_fn encode;
};
// The inner types do not run in step with the match types: 2 goes out as 84, 3 as 82 and 4 as 83.
// Several match types share one record form, so the decoder can list 83, 84 and 89 together. A new
// match type needs a row here, a case in kr_qos_filter_match_params_to_struct and a fresh look at
// the limit of 11 in the filter walks.
const match_member match_members[] = {
    {1, 81, kr_match_access_group_member_size, kr_match_access_group_member_encode},
    {2, 84, bmp32_member_size, bmp32_member_encode},
    {3, 82, bmp64_member_size, bmp64_member_encode},
    {4, 83, bmp32_member_size, bmp32_member_encode},
    {5, 85, bmp64_member_size, bmp64_member_encode},
    {6, 86, bmp128_member_size, bmp128_member_encode},
    {7, 80, kr_match_classmap_member_size, kr_match_classmap_member_encode},
    {8, 87, kr_match_int_mrange_member_size, kr_match_int_mrange_member_encode},
    {9, 88, kr_match_int_mrange_member_size, kr_match_int_mrange_member_encode},
    {10, 89, bmp32_member_size, bmp32_member_encode},
    {11, 123, kr_match_protocol_member_size, kr_match_protocol_member_encode},
};

}  // namespace

uint32_t kr_qos_filter_match_params_build(const void *record, uint32_t *len, uint8_t *out)
{
    if (KR_ASSERT_FAILS(len != NULL)) return E_INVALID;
    if (KR_ASSERT_FAILS(record != NULL)) {
        *len = ALL_ONES;
        return E_INVALID;
    }
    const uint8_t *r = static_cast<const uint8_t *>(record);
    // The match type is byte 5 of the filter, right before the parameters. Types without a row, 0
    // and anything above 11, fall through to the failure below.
    for (const match_member &m : match_members)
        if (m.match_type == r[5]) return build_member(len, out, m.inner, r + PARAMS_AT, m.size, m.encode);
    return out_of_range(len);
}

uint32_t kr_qos_filter_match_params_get_tlv_sz(const void *record)
{
    return value_size(kr_qos_filter_match_params_build, record);
}

uint32_t kr_qos_filter_match_params_to_tlv(const void *record, uint32_t, void **data, uint32_t *len,
                                           uint32_t *must_free)
{
    return value_to_tlv(kr_qos_filter_match_params_build, record, data, len, must_free);
}

// Picks the record form by the inner TLV type and decodes it at offset 6 of the filter. The match
// type in byte 5 is not touched here. Inner types without a case fail the whole field.
uint32_t kr_qos_filter_match_params_to_struct(void *record, const void *value, uint32_t length, uint32_t)
{
    if (record == nullptr || value == nullptr || length == 0) return E_INVALID;
    uint8_t *at = static_cast<uint8_t *>(record) + PARAMS_AT;
    inner_walk w(value, length);
    while (w.next()) {
        uint32_t rc;
        switch (w.type) {
        case 81:
            rc = decode_into<kr_match_access_group_t, kr_match_access_group_to_struct>(at, w.value, w.length);
            break;
        case 84:
        case 83:
        case 89:
            // The bitmap is put into its default state before the decode, because the place is
            // inside the caller's filter and the decoder is told not to supply a record.
            bmp32_default_init(at, sizeof(bmp32_t));
            rc = decode_into<bmp32_t, bmp32_to_struct>(at, w.value, w.length);
            break;
        case 82:
        case 85:
            bmp64_default_init(at, sizeof(bmp64_t));
            rc = decode_into<bmp64_t, bmp64_to_struct>(at, w.value, w.length);
            break;
        case 86:
            bmp128_default_init(at, sizeof(bmp128_t));
            rc = decode_into<bmp128_t, bmp128_to_struct>(at, w.value, w.length);
            break;
        case 80:
            rc = decode_into<kr_match_classmap_t, kr_match_classmap_to_struct>(at, w.value, w.length);
            break;
        case 87:
        case 88: {
            // The ranges run on past the filter's 26 bytes, within the record.
            const int32_t need = sized(kr_match_int_mrange_get_struct_sz, w.value, w.length);
            // Without a noted end the list has to stay within the 20 parameter bytes. At a 4-byte
            // count and 8 bytes a range that is two ranges, 4 + 2 * 8 = 20; a third needs a record
            // whose end was noted.
            if (need < 0 || !fits(at, (uint64_t)need, PARAMS_SIZE)) return E_INVALID;
            rc = decode_into<kr_match_int_mrange_t, kr_match_int_mrange_to_struct>(at, w.value, w.length);
            break;
        }
        case 123:
            rc = decode_into<kr_match_protocol_t, kr_match_protocol_to_struct>(at, w.value, w.length);
            break;
        default:
            return E_INVALID;
        }
        if (rc != 0) return E_INVALID;
    }
    return w.bad ? E_INVALID : 0;
}

// ---- The filter list ----------------------------------------------------------------------------------------------

uint32_t kr_qos_filter_mem_size(const uint8_t *f)
{
    // Byte 5 must already hold the match type, and for types 8 and 9 the four bytes at offset 6
    // the range count. Three ranges give 26 + 3 * 8 = 50 bytes. This is the stride between
    // neighbouring filters, so the code that places filters and the code that walks them must
    // agree on it.
    const uint8_t type = f[5];
    if (type != 8 && type != 9) return FILTER_SIZE;
    uint32_t n;
    std::memcpy(&n, f + PARAMS_AT, 4);
    // The sum is made in 64 bits and held at the 32-bit maximum, so that a huge count gives a huge
    // size and does not wrap to a small stride.
    const uint64_t size = FILTER_SIZE + 8ull * n;
    return size > UINT32_MAX ? UINT32_MAX : (uint32_t)size;
}

namespace {

// The filters a walk over the class map reaches: the count, or up to and
// including one of a type that ends the list.
template <class F>
bool walk_filters(const uint8_t *cm, F each)
{
    // Filters have different sizes, so they can only be reached one after the other, each step
    // going by the size of the filter before. A false result means that a filter was too large or
    // that the callback gave up; reaching an ending type counts as success.
    const uint8_t *f = cm + CM_FILTERS;
    for (uint32_t i = 0; i < cm[2]; i++) {
        const uint32_t size = kr_qos_filter_mem_size(f);
        // The size is tested before the callback sees the filter, so a filter with an absurd range
        // count is not read any further.
        if (size > TLV_MAX_VALUE_LEN) return false;
        if (!each(f)) return false;
        // The test follows the callback, so a filter of type 0 or above 11 is still handed over as
        // the last one. What lies behind it has no known size and is not walked.
        if (f[5] == 0 || f[5] > 11) break;
        f += size;
    }
    return true;
}

}  // namespace

uint32_t kr_qos_filter_dynamic_array_get_tlv_sz(const void *classmap)
{
    if (classmap == nullptr) return 0;
    // Starts with the 4 bytes of the count word; each filter adds a 4-byte header and its own
    // encoded array. The sum is kept in 64 bits, and one too large for 32 bits is returned as 0.
    uint64_t size = 4;
    walk_filters(static_cast<const uint8_t *>(classmap), [&](const uint8_t *f) {
        size += INNER_HDR + kr_qos_filter_get_tlv_sz(reinterpret_cast<const kr_qos_filter_t *>(f));
        return true;
    });
    return size > UINT32_MAX ? 0 : (uint32_t)size;
}

// Encodes the class map's filters as an array of TLVs of type 18. The measured size fixes the
// buffer, each filter is encoded straight into its place in it, and the count word is written
// last. The buffer passes to the caller on success and is freed here on failure.
uint32_t kr_qos_filter_dynamic_array_to_tlv(const void *classmap, uint32_t, void **data, uint32_t *len,
                                            uint32_t *must_free)
{
    if (KR_ASSERT_FAILS(classmap != NULL && data != NULL && len != NULL && must_free != NULL)) return E_INVALID;
    const uint32_t size = kr_qos_filter_dynamic_array_get_tlv_sz(classmap);
    // Even an empty list measures 4 bytes, so less than that stands for a size that did not fit in
    // 32 bits.
    if (size < 4) return KR_QOS_E_PART;
    auto *buf = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, size));
    if (buf == nullptr) return TLVU_E_NOMEM;
    std::memset(buf, 0, size);
    // The first 4 bytes are left open for the count, which is known only when the walk has ended:
    // an ending filter type can stop it before the class map's own count is reached.
    uint32_t pos = 4, n = 0;
    const bool ok = walk_filters(static_cast<const uint8_t *>(classmap), [&](const uint8_t *f) {
        const auto *filter = reinterpret_cast<const kr_qos_filter_t *>(f);
        const uint32_t fsize = kr_qos_filter_get_tlv_sz(filter);
        // pos does not pass size, so the subtraction cannot wrap. The first test keeps the
        // filter's length within the 16 bits of the TLV header.
        if (fsize > 0xFFFF || size - pos < INNER_HDR + fsize) return false;
        put_inner(buf + pos, 18, (uint16_t)fsize);
        uint8_t *place = buf + pos + INNER_HDR;
        // The encoder is told that it has exactly the measured bytes, and it must use all of them;
        // otherwise the header just written would name a wrong length.
        uint32_t alloc = fsize, used = 0;
        if (kr_qos_filter_to_tlv(filter, &place, &alloc, 0, &used, TLVU_CALLER_BUFFER) != 0 || used != fsize)
            return false;
        pos += INNER_HDR + fsize;
        n++;
        return true;
    });
    if (!ok) {
        kr_heap_free(kr_agent_heap, buf);
        return KR_QOS_E_PART;
    }
    kr_put_be32(buf, n);
    *data = buf;
    *len = pos;
    *must_free = 1;
    return 0;
}

// Rebuilds the packed filter list behind the class map's 3 bytes. Each filter is decoded in a
// buffer of its own, checked, and copied to the next free place with the size it really occupies.
// The count byte follows the filters placed, not a number from the wire.
uint32_t kr_qos_filter_dynamic_array_to_struct(void *classmap, const void *value, uint32_t length, uint32_t)
{
    if (classmap == nullptr || value == nullptr) return E_INVALID;
    const uint8_t *v = static_cast<const uint8_t *>(value);
    uint8_t *cm = static_cast<uint8_t *>(classmap);
    // The filters lie past the class map's 3 bytes: only in a record whose
    // end a node decoder noted.
    uint8_t *place = cm + CM_FILTERS;
    uint32_t placed = 0;
    // Set to 0 before the first filter and raised after each copy, so a failure part of the way
    // leaves a count that covers just the complete filters.
    cm[2] = 0;
    bool more = true;   // a place for a further filter
    // The array's count word is skipped, not used: the walk goes by the bytes that remain. A value
    // of 4 bytes or fewer is an empty list.
    uint32_t left = length >= 4 ? length - 4 : 0;
    const uint8_t *p = v + 4;
    while (left > 4) {
        const uint16_t type = kr_get_be16(p);
        const uint16_t tlen = kr_get_be16(p + 2);
        if (tlen > left - INNER_HDR) return E_INVALID;
        if (type == 18) {
            // Once a filter of an ending type has been placed, walks stop at it. A further one
            // could not be reached, so it is refused here.
            if (!more) return KR_QOS_E_PART;
            // Decoded apart, then placed: only what the filter occupies moves.
            const int32_t need = kr_qos_filter_get_struct_sz_sup1sf(p + INNER_HDR, tlen);
            // One test covers both cases: the -1 of a failed size walk, and a size below the 26
            // fixed bytes that are read from the buffer further down.
            if (need < (int32_t)FILTER_SIZE) return KR_QOS_E_PART;
            auto *tmp = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, (uint32_t)need));
            if (tmp == nullptr) return TLVU_E_NOMEM;
            std::memset(tmp, 0, (uint32_t)need);
            uint32_t rc;
            {
                // While this filter is decoded, the bound is the end of the temporary buffer,
                // which keeps a long range list inside it. The block closes before the checks
                // below, because fits() has to judge the place in the class map by the outer
                // record's end.
                room_scope inner(tmp + need);
                kr_qos_filter_t *f = reinterpret_cast<kr_qos_filter_t *>(tmp);
                rc = kr_qos_filter_to_struct(&f, p + INNER_HDR, tlen, TLVU_CALLER_RECORD);
            }
            // Taken from the type and range count just decoded. These may ask for more than the
            // size walk allowed for, so the result is compared with the buffer's size before the
            // copy.
            uint64_t size = kr_qos_filter_mem_size(tmp);
            // The count is a single byte, so a 256th filter is refused. The 0 given to fits()
            // refuses every filter when no record end was noted, since the class map's own 3 bytes
            // have no place for one.
            if (rc != 0 || size > (uint64_t)need || placed == 255 || !fits(place, size, 0)) {
                kr_heap_free(kr_agent_heap, tmp);
                return KR_QOS_E_PART;
            }
            std::memcpy(place, tmp, size);
            // Read before the buffer is freed, since the type byte is taken from it.
            more = tmp[5] != 0 && tmp[5] <= 11;
            kr_heap_free(kr_agent_heap, tmp);
            place += size;
            cm[2] = (uint8_t)++placed;
        }
        p += INNER_HDR + tlen;
        left -= INNER_HDR + tlen;
    }
    return 0;
}

uint32_t kr_qos_policy_node_type_get_tlv_sz(const void *) { return 1; }

// Hands out a pointer to the node's own first byte and not a copy, hence must_free 0. The value is
// good for as long as the node stays where it is and unchanged.
uint32_t kr_qos_policy_node_type_to_tlv(const void *node, uint32_t, void **data, uint32_t *len, uint32_t *must_free)
{
    if (KR_ASSERT_FAILS(node != NULL && data != NULL && len != NULL && must_free != NULL)) return E_INVALID;
    *data = const_cast<void *>(node);
    *len = 1;
    *must_free = 0;
    return 0;
}

// Stores nothing and reports success: the type byte is set by kr_qos_policy_node_p_to_struct from
// the content. kr_qos_policy_node_to_struct compares the byte of TLV 19 with it afterwards.
uint32_t kr_qos_policy_node_type_to_struct(void *, const void *, uint32_t, uint32_t) { return 0; }

uint32_t kr_qos_classmap_count_get_tlv_sz(const void *) { return 1; }

// The count is the class map's third byte and is passed by pointer into the record, so it must not
// be freed by the caller of the converter.
uint32_t kr_qos_classmap_count_to_tlv(const void *classmap, uint32_t, void **data, uint32_t *len, uint32_t *must_free)
{
    if (KR_ASSERT_FAILS(classmap != NULL && data != NULL && len != NULL && must_free != NULL)) return E_INVALID;
    *data = const_cast<uint8_t *>(static_cast<const uint8_t *>(classmap) + 2);
    *len = 1;
    *must_free = 0;
    return 0;
}

// Ignores the count from the wire. kr_qos_filter_dynamic_array_to_struct sets the byte to the
// filters it placed, and storing the sent number here could make walks run past them.
uint32_t kr_qos_classmap_count_to_struct(void *, const void *, uint32_t, uint32_t) { return 0; }

// ---- Size walks, current layout ---------------------------------------------------------------------------------

int32_t kr_qos_filter_get_struct_sz_sup1sf(const tlv_array_t *array, int32_t len)
{
    // Only the first TLV 7 decides the size. Inner types 87 and 88 add the decoded range list to
    // the 26 bytes; anything else, and a filter without TLV 7, is 26.
    tlv_walk w(array, len);
    while (w.next()) {
        if (w.type != 7) continue;
        if (w.length >= INNER_HDR) {
            const uint16_t inner = kr_get_be16(w.value);
            const uint16_t ilen = kr_get_be16(w.value + 2);
            // w.length is at least 4 here, so the subtraction stays in range. An inner length that
            // runs past its value is not followed, and the filter counts as a plain one.
            if ((inner == 87 || inner == 88) && ilen <= w.length - INNER_HDR) {
                const int32_t m = sized(kr_match_int_mrange_get_struct_sz, w.value + INNER_HDR, ilen);
                return m < 0 ? -1 : (int32_t)FILTER_SIZE + m;
            }
        }
        return FILTER_SIZE;
    }
    return w.ok ? (int32_t)FILTER_SIZE : -1;
}

// Sums the decoded sizes of the TLVs of type 18, walking by the remaining bytes just as
// kr_qos_filter_dynamic_array_to_struct does. The two walks must step alike, or the record
// allocated from this sum would not match what the decoder places.
int32_t kr_qos_filter_array_get_struct_sz(const uint8_t *value, int32_t len)
{
    if (value == nullptr || len < 4) return -1;
    int64_t sum = 0;
    uint32_t left = (uint32_t)len - 4;
    const uint8_t *p = value + 4;
    while (left > 4) {
        const uint16_t type = kr_get_be16(p);
        const uint16_t tlen = kr_get_be16(p + 2);
        if (tlen > left - INNER_HDR) return -1;
        if (type == 18) {
            const int32_t f = kr_qos_filter_get_struct_sz_sup1sf(p + INNER_HDR, tlen);
            if (f < 0) return -1;
            sum += f;
            // Tested after each addition, so the 64-bit sum stays far from overflow and the cast
            // at the end keeps its value.
            if (sum > INT32_MAX) return -1;
        }
        p += INNER_HDR + tlen;
        left -= INNER_HDR + tlen;
    }
    return (int32_t)sum;
}

// Gives the bytes of the filters only, without the 3 fixed bytes of the class map. An array
// without TLV 115 gives 0, and -1 stands for a malformed one.
int32_t kr_qos_classmap_get_struct_sz_sup1sf(const tlv_array_t *array, int32_t len)
{
    tlv_walk w(array, len);
    if (!w.ok) return -1;
    int64_t sum = 0;
    while (w.next()) {
        if (w.type != 115) continue;
        const int32_t f = kr_qos_filter_array_get_struct_sz(w.value, w.length);
        if (f < 0) return -1;
        sum += f;
        if (sum > INT32_MAX) return -1;
    }
    return w.ok ? (int32_t)sum : -1;
}

// Sizes the record from the first TLV 20: 76 bytes plus the part that varies with the content. A
// class map with two plain filters gives 76 + 52 = 128. The content itself starts at offset 4 and
// needs 55 of these, so the sum leaves spare room rather than too little.
int32_t kr_qos_policy_node_get_struct_sz_sup1sf(const tlv_array_t *array, int32_t len)
{
    tlv_walk w(array, len);
    while (w.next()) {
        if (w.type != 20) continue;
        if (w.length < INNER_HDR) return NODE_SIZE;
        const uint16_t inner = kr_get_be16(w.value);
        const uint16_t ilen = kr_get_be16(w.value + 2);
        if (ilen > w.length - INNER_HDR) return -1;
        int32_t more = 0;
        if (inner == 71)
            more = sized(kr_qos_policy_get_struct_sz, w.value + INNER_HDR, ilen);
        else if (inner == 69)
            more = kr_qos_classmap_get_struct_sz_sup1sf(w.value + INNER_HDR, ilen);
        // Compared with what is left below INT32_MAX before the addition, as a signed sum must not
        // overflow.
        if (more < 0 || more > INT32_MAX - (int32_t)NODE_SIZE) return -1;
        return (int32_t)NODE_SIZE + more;
    }
    return w.ok ? (int32_t)NODE_SIZE : -1;
}

// ---- The policy node's codec set ------------------------------------------------------------------------------

uint32_t kr_qos_policy_node_get_tlv_sz(const kr_qos_policy_node_t *record)
{
    return tlvu_table_size(kr_qos_policy_node_tbl, record);
}

uint32_t kr_qos_policy_node_to_tlv(const kr_qos_policy_node_t *record, uint8_t **p_tlv_array,
                                   uint32_t *allocated_length, uint32_t headroom, uint32_t *used_length, uint32_t flags)
{
    return kr_codec_to_tlv("kr_qos_policy_node_to_tlv", 16, kr_qos_policy_node_tbl, record, p_tlv_array,
                           allocated_length, headroom, used_length, flags);
}

int32_t kr_qos_policy_node_get_struct_sz(const tlv_array_t *tlv_array, int32_t tlv_len)
{
    return kr_qos_policy_node_get_struct_sz_sup1sf(tlv_array, tlv_len);
}

// Decodes a node whose length varies. The size walk comes first, because it decides both the
// allocation and the end that the field converters are held to. After the table decode the type
// byte of TLV 19 is compared with the content. The record stays in *p_record even when the decode
// fails, and freeing it is then up to the caller.
uint32_t kr_qos_policy_node_to_struct(kr_qos_policy_node_t **p_record, const tlv_array_t *tlv_array, int32_t tlv_len,
                                      uint32_t flags)
{
    if (KR_ASSERT_FAILS(p_record != NULL && tlv_array != NULL)) return E_INVALID;
    // The content lies within what the size walk gave; an array taken on
    // trust (no length) keeps to the node's 76 bytes.
    int32_t size = tlv_len > 0 ? kr_qos_policy_node_get_struct_sz_sup1sf(tlv_array, tlv_len) : (int32_t)NODE_SIZE;
    // Catches the -1 of a failed size walk before anything has been allocated.
    if (size < (int32_t)NODE_SIZE) {
        std::printf("%s: ERR 0x%x\n", "kr_qos_policy_node_to_struct", E_INVALID);
        return E_INVALID;
    }
    void *obj = *p_record;
    // The record is allocated here and not by the engine, because its end has to be known before
    // the first field is converted. Setting the caller-record flag then makes the engine fill this
    // one.
    if ((flags & TLVU_CALLER_RECORD) == 0 && obj == nullptr) {
        obj = kr_heap_alloc(kr_agent_heap, (uint32_t)size);
        if (obj == nullptr) return TLVU_E_NOMEM;
        std::memset(obj, 0, (uint32_t)size);
        flags |= TLVU_CALLER_RECORD;
    }
    uint32_t rc;
    {
        // A caller that supplies the record must have made it as large as the size walk says,
        // since this end is derived from that size and not from the caller's buffer.
        room_scope room(static_cast<uint8_t *>(obj) + size);
        rc = kr_codec_to_struct("kr_qos_policy_node_to_struct", 16, kr_qos_policy_node_tbl, &obj, tlv_array, tlv_len,
                                flags);
    }
    *p_record = static_cast<kr_qos_policy_node_t *>(obj);
    // A TLV 19 that names another type than the content is no node.
    tlv_walk w(tlv_array, tlv_len > 0 ? tlv_len : 0);
    // With no length given the walk starts out broken and this loop does nothing, so the
    // comparison is made for arrays of known length only. It looks at the first TLV 19 and needs
    // exactly one byte of value.
    while (rc == 0 && w.next())
        if (w.type == 19) {
            if (w.length != 1 || w.value[0] != static_cast<uint8_t *>(obj)[0]) {
                std::printf("%s: ERR 0x%x\n", "kr_qos_policy_node_to_struct", E_INVALID);
                rc = E_INVALID;
            }
            break;
        }
    return rc;
}

uint32_t kr_qos_policy_node_get_field(void *field, const tlv_array_t *tlv_array, int32_t tlv_len, uint16_t tlv_type,
                                      uint32_t flags)
{
    return tlvu_get_field(field, tlv_array, tlv_len, tlv_type, flags, kr_qos_policy_node_tbl);
}

uint32_t kr_qos_policy_node_field_itr_init(tlvu_field_itr_t *itr, const tlv_array_t *tlv_array, int32_t tlv_len,
                                           uint32_t flags, uint16_t tlv_type)
{
    return tlvu_field_itr_init(itr, tlv_array, tlv_len, kr_qos_policy_node_tbl, flags, tlv_type);
}

uint32_t kr_qos_policy_node_field_get_next(void *element, tlvu_field_itr_t *itr)
{
    return tlvu_field_itr_get_next(element, itr);
}

// ---- Statistics answer records --------------------------------------------------------------------------------

uint32_t kr_qos_stats_resp_ent_get_num_entries(const void *record)
{
    if (record == nullptr) return 0;
    // The count is the last 4 bytes of the 12-byte head. memcpy reads it without asking for an
    // aligned record.
    uint32_t n;
    std::memcpy(&n, static_cast<const uint8_t *>(record) + 8, sizeof n);
    return n;
}

uint32_t kr_qos_stats_resp_get_num_entries(const void *record)
{
    if (record == nullptr) return 0;
    uint32_t n;
    std::memcpy(&n, record, sizeof n);
    return n;
}

uint32_t kr_qos_stats_resp_ent_default_init(void *record, uint32_t size)
{
    // Clears the fixed part alone, however large the record is said to be, and less if the size
    // given is smaller.
    if (record != nullptr) std::memset(record, 0, std::min<uint32_t>(size, 12));
    return 0;
}

uint32_t kr_qos_stats_resp_default_init(void *record, uint32_t size)
{
    if (record != nullptr) std::memset(record, 0, std::min<uint32_t>(size, 4));
    return 0;
}

// The counters are 8 bytes each and start right behind the 12-byte head. Their number comes from
// the head through the getter, so the head's TLV has to be in the record before that count means
// anything.
tlvu_table_t kr_qos_stats_resp_ent_tbl[] = {
    tlvu_table_head(12, "kr_qos_stats_resp_ent_t", kr_qos_stats_resp_ent_default_init),
    tlvu_table_field(97, 12, 0, 0x0),   // head
    tlvu_table_field(98, 8, 12, 0x5, 0, kr_qos_stats_resp_ent_get_num_entries, nullptr),   // counters
    tlvu_table_end(),
};

// The count is the record's first 4 bytes and the entries start at offset 4. An entry is decoded
// by the table above, with 12 bytes as its fixed part.
tlvu_table_t kr_qos_stats_resp_tbl[] = {
    tlvu_table_head(4, "kr_qos_stats_resp_t", kr_qos_stats_resp_default_init),
    tlvu_table_field(99, 4, 0, 0x1),   // num
    tlvu_table_field(100, 12, 4, 0x5, 0, kr_qos_stats_resp_get_num_entries, kr_qos_stats_resp_ent_tbl),   // entries
    tlvu_table_end(),
};

#define KR_QOS_HANDWRITTEN_SET(P, T, COUNT_OFF)                                                                       \
    uint32_t P##_get_tlv_sz(const T *record) { return tlvu_table_size(P##_tbl, record); }                           \
    uint32_t P##_to_tlv(const T *record, uint8_t **p_tlv_array, uint32_t *allocated_length, uint32_t headroom,      \
                        uint32_t *used_length, uint32_t flags)                                                      \
    {                                                                                                               \
        return kr_codec_to_tlv(#P "_to_tlv", 16, P##_tbl, record, p_tlv_array, allocated_length, headroom,          \
                               used_length, flags);                                                                 \
    }                                                                                                               \
    uint32_t P##_to_struct(T **p_record, const tlv_array_t *tlv_array, int32_t tlv_len, uint32_t flags)             \
    {                                                                                                               \
        static const kr_codec_counted_t counted = {COUNT_OFF, nullptr};                                             \
        void *obj = *p_record;                                                                                      \
        uint32_t rc = kr_codec_to_struct(#P "_to_struct", 16, P##_tbl, &obj, tlv_array, tlv_len, flags, &counted); \
        *p_record = static_cast<T *>(obj);                                                                          \
        return rc;                                                                                                  \
    }                                                                                                               \
    int32_t P##_get_struct_sz(const tlv_array_t *tlv_array, int32_t tlv_len)                                        \
    {                                                                                                               \
        return kr_codec_get_struct_sz(#P "_get_struct_sz", 16, P##_tbl, tlv_array, tlv_len);                        \
    }                                                                                                               \
    uint32_t P##_get_field(void *field, const tlv_array_t *tlv_array, int32_t tlv_len, uint16_t tlv_type,            \
                           uint32_t flags)                                                                          \
    {                                                                                                               \
        return tlvu_get_field(field, tlv_array, tlv_len, tlv_type, flags, P##_tbl);                                 \
    }                                                                                                               \
    uint32_t P##_field_itr_init(tlvu_field_itr_t *itr, const tlv_array_t *tlv_array, int32_t tlv_len,              \
                                uint32_t flags, uint16_t tlv_type)                                                  \
    {                                                                                                               \
        return tlvu_field_itr_init(itr, tlv_array, tlv_len, P##_tbl, flags, tlv_type);                              \
    }                                                                                                               \
    uint32_t P##_field_get_next(void *element, tlvu_field_itr_t *itr) { return tlvu_field_itr_get_next(element, itr); }
// The last argument is the offset of the count field, 8 in an entry and 0 in the answer.
// kr_codec_to_struct lowers that field if fewer elements arrived than it claims. It must match
// what the two getters above read, or the wrong bytes would be rewritten.
KR_QOS_HANDWRITTEN_SET(kr_qos_stats_resp_ent, kr_qos_stats_resp_ent_t, 8)
KR_QOS_HANDWRITTEN_SET(kr_qos_stats_resp, kr_qos_stats_resp_t, 0)
#undef KR_QOS_HANDWRITTEN_SET

// ---- The statistics request ----------------------------------------------------------------------------------------

int32_t kr_qos_stats_req_get_struct_sz(const tlv_array_t *array, int32_t len)
{
    if (KR_ASSERT_FAILS(array != NULL)) return 0;
    tlv_walk w(array, len);
    // The header, the identifier list and the instance list share one block, and this adds up
    // their sizes. Only the first list of each kind is counted, as kr_qos_stats_req_to_struct
    // decodes only the first.
    int64_t size = KR_QOS_STATS_REQ_HDR;
    bool list = false, pinst = false;
    while (w.next()) {
        int32_t part = 0;
        if (w.type == 111 && !list) {
            part = sized(kr_qos_stats_req_list_get_struct_sz, w.value, w.length);
            list = true;
        } else if (w.type == 112 && !pinst) {
            part = sized(kr_qos_stats_req_pinst_get_struct_sz, w.value, w.length);
            pinst = true;
        } else if (w.type == 61) {
            part = 4;
        }
        // Tested before the addition, so a failed inner walk cannot lower the sum by one.
        if (part < 0) return -1;
        size += part;
    }
    return w.ok && size <= INT32_MAX ? (int32_t)size : -1;
}

// Builds one block: header, identifier list, instance list, with list and pinst pointing into it.
// One free of the record thus releases it all. A caller that supplies the record must give it the
// size kr_qos_stats_req_get_struct_sz returns. On failure a block allocated here is freed and
// *p_record stays as it was.
uint32_t kr_qos_stats_req_to_struct(kr_qos_stats_req_t **p_record, const tlv_array_t *array, int32_t len,
                                    uint32_t flags)
{
    if (KR_ASSERT_FAILS(p_record != NULL && array != NULL)) return E_INVALID;
    const int32_t size = kr_qos_stats_req_get_struct_sz(array, len);
    if (size < (int32_t)KR_QOS_STATS_REQ_HDR) return size < 0 ? TLVU_E_TRUNCATED : E_INVALID;
    uint8_t *rec;
    const bool own = (flags & TLVU_CALLER_RECORD) == 0;
    if (own) {
        rec = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, (uint32_t)size));
        if (rec == nullptr) return TLVU_E_NOMEM;
        std::memset(rec, 0, (uint32_t)size);
    } else {
        rec = reinterpret_cast<uint8_t *>(*p_record);
        if (KR_ASSERT_FAILS(rec != NULL)) return E_INVALID;
    }
    auto *req = reinterpret_cast<kr_qos_stats_req_t *>(rec);
    // Every nested size is measured against this end before its decode starts.
    uint8_t *const end = rec + size;
    req->list = reinterpret_cast<kr_qos_stats_req_list_t *>(rec + KR_QOS_STATS_REQ_HDR);
    req->pinst = nullptr;
    bool list = false, pinst = false;
    uint32_t rc = 0;
    tlv_walk w(array, len);
    while (rc == 0 && w.next()) {
        if (w.type == 111 && !list) {
            uint8_t *place = rec + KR_QOS_STATS_REQ_HDR;
            const int32_t need = sized(kr_qos_stats_req_list_get_struct_sz, w.value, w.length);
            // need is measured from the nested array once more and compared with the bytes left in
            // the block, so the decoder is not started on a list that would overrun it.
            if (need < 0 || need > end - place) {
                rc = TLVU_E_OVERFLOW;
                break;
            }
            rc = decode_into<kr_qos_stats_req_list_t, kr_qos_stats_req_list_to_struct>(place, w.value, w.length);
            // The instance list goes right behind the identifiers: a 4-byte count and 4 bytes
            // each. Three identifiers put it 4 + 3 * 4 = 16 bytes after the list's start.
            req->pinst = reinterpret_cast<kr_qos_stats_req_pinst_t *>(
                place + 4 + 4ull * kr_qos_stats_req_list_get_cnt(req->list));
            list = true;
        } else if (w.type == 112 && !pinst) {
            // The instance list lies behind the identifier list, whose size
            // is not known before it came.
            if (!list) {
                std::printf("%s: ERR 0x%x\n", "kr_qos_stats_req_to_struct", E_INVALID);
                rc = E_INVALID;
                break;
            }
            uint8_t *place = reinterpret_cast<uint8_t *>(req->pinst);
            const int32_t need = sized(kr_qos_stats_req_pinst_get_struct_sz, w.value, w.length);
            // The place depends on the identifier count just decoded, so it is compared with the
            // end before the difference is taken.
            if (need < 0 || place > end || need > end - place) {
                rc = TLVU_E_OVERFLOW;
                break;
            }
            rc = decode_into<kr_qos_stats_req_pinst_t, kr_qos_stats_req_pinst_to_struct>(place, w.value, w.length);
            pinst = true;
        } else if (w.type == 61) {
            // The last byte is the low-order one of a big-endian number, so both a one-byte and a
            // four-byte value work: 00 00 00 02 gives 2. An empty value gives 0.
            req->kind = w.length > 0 ? w.value[w.length - 1] : 0;
        }
    }
    if (rc == 0 && !w.ok) rc = TLVU_E_TRUNCATED;
    // Decoding the identifier list already aimed this pointer at the place behind it. If no
    // instance list came, nothing was decoded there, so null tells readers that there is none.
    if (rc == 0 && !pinst) req->pinst = nullptr;
    if (rc != 0) {
        if (own) kr_heap_free(kr_agent_heap, rec);
        return rc;
    }
    if (own) *p_record = req;
    return 0;
}

uint32_t kr_qos_stats_req_get_tlv_sz(const kr_qos_stats_req_t *record)
{
    if (record == nullptr) return 0;
    // The count word, 5 bytes for TLV 61 with its one byte of value, and a 4-byte header ahead of
    // each nested array.
    return 4 + 5 + (4 + kr_qos_stats_req_list_get_tlv_sz(record->list)) +
           (4 + kr_qos_stats_req_pinst_get_tlv_sz(record->pinst));
}

uint32_t kr_qos_stats_req_to_tlv(const kr_qos_stats_req_t *record, uint8_t **p_tlv_array, uint32_t *allocated_length,
                                 uint32_t headroom, uint32_t *used_length, uint32_t flags)
{
    if (KR_ASSERT_FAILS(record != NULL && p_tlv_array != NULL && allocated_length != NULL && used_length != NULL))
        return E_INVALID;
    // The size counts both nested arrays and the array announces three TLVs, so neither list may
    // be missing.
    if (record->list == nullptr || record->pinst == nullptr) return E_INVALID;
    const uint32_t size = kr_qos_stats_req_get_tlv_sz(record);
    bool allocated = false;
    // Allocates also when the flag promises a buffer but the pointer is null. 'allocated' records
    // which case it was, because only a buffer from here may be freed on failure.
    if ((flags & TLVU_CALLER_BUFFER) == 0 || *p_tlv_array == nullptr) {
        *p_tlv_array = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, size + headroom));
        if (*p_tlv_array == nullptr) return TLVU_E_NOMEM;
        std::memset(*p_tlv_array, 0, size + headroom);
        *allocated_length = size + headroom;
        allocated = true;
    } else if (*allocated_length < headroom || *allocated_length - headroom < size) {
        return TLV_E_ARRAY;
    }
    uint8_t *out = *p_tlv_array + headroom;
    // Positions count from behind the headroom, which stays free at the front of the buffer. The
    // used length reported at the end leaves the headroom out as well.
    uint32_t pos = 4;
    // Frees the buffer and clears the caller's pointer and length together, so no pointer to freed
    // memory stays behind. A buffer the caller supplied is left alone, possibly half written.
    auto fail = [&](uint32_t rc) {
        if (allocated) {
            kr_heap_free(kr_agent_heap, *p_tlv_array);
            *p_tlv_array = nullptr;
            *allocated_length = 0;
        }
        return rc;
    };
    kr_put_be32(out, 3);
    put_inner(out + pos, 61, 1);
    out[pos + 4] = record->kind;
    pos += 5;
    struct nested {
        uint16_t type;
        uint32_t (*encode)(const kr_qos_stats_req_t *, uint8_t **, uint32_t *, uint32_t *);
    };
    // The identifier list must come before the instance list: kr_qos_stats_req_to_struct refuses a
    // 112 that arrives before a 111, since it could not place it.
    const nested parts[] = {
        {111, [](const kr_qos_stats_req_t *r, uint8_t **a, uint32_t *al, uint32_t *u) {
             return kr_qos_stats_req_list_to_tlv(r->list, a, al, 0, u, 0);
         }},
        {112, [](const kr_qos_stats_req_t *r, uint8_t **a, uint32_t *al, uint32_t *u) {
             return kr_qos_stats_req_pinst_to_tlv(r->pinst, a, al, 0, u, 0);
         }},
    };
    for (const nested &n : parts) {
        uint8_t *arr = nullptr;
        uint32_t alloc = 0, used = 0;
        const uint32_t rc = n.encode(record, &arr, &alloc, &used);
        // Checks the length against the 16-bit header field and against the bytes left, so a
        // nested encoder that used more than it measured cannot write past the buffer.
        if (rc != 0 || used > 0xFFFF || size - pos < INNER_HDR + used) {
            if (arr != nullptr) kr_heap_free(kr_agent_heap, arr);
            return fail(rc != 0 ? rc : E_INVALID);
        }
        put_inner(out + pos, n.type, (uint16_t)used);
        std::memcpy(out + pos + INNER_HDR, arr, used);
        kr_heap_free(kr_agent_heap, arr);
        pos += INNER_HDR + used;
    }
    *used_length = pos;
    return 0;
}

// ---- Older layout: size walks ----------------------------------------------------------------------------------

int32_t kr_match_int_mrange_get_struct_sz_av(const tlv_array_t *a, int32_t len)
{
    // Gives the bytes of the ranges without the 4-byte count ahead of them: a count of 3 gives 24.
    // The number is the one TLV 3 claims; whether that many ranges arrived is checked by the
    // decoder.
    tlv_walk w(a, len);
    while (w.next())
        if (w.type == 3) {
            const uint64_t n = be_number(w.value, w.length, 4);
            return 8 * n > INT32_MAX ? -1 : (int32_t)(8 * n);
        }
    return w.ok ? 0 : -1;
}

int32_t kr_qos_filter_get_struct_sz_av(const tlv_array_t *a, int32_t len)
{
    // Returns what the filter needs beyond its 26 bytes: 0 for types 1 to 7 and 8 bytes a range
    // for 8 and 9. The type from TLV 6 has to arrive ahead of TLV 7, because the parameters carry
    // no inner type in this layout.
    tlv_walk w(a, len);
    uint8_t type = 0;
    while (w.next()) {
        if (w.type == 6 && w.length > 0) type = w.value[w.length - 1];
        if (w.type != 7) continue;
        if (type == 8 || type == 9) return kr_match_int_mrange_get_struct_sz_av(w.value, w.length);
        if (type >= 1 && type <= 7) return 0;
        // Reached when no type came first or it is above 9; the size of such parameters cannot be
        // told.
        return -1;
    }
    return w.ok ? 0 : -1;
}

int32_t kr_qos_classmap_get_struct_sz_av(const tlv_array_t *a, int32_t len)
{
    // In this layout the filters are TLVs 18 of the class map itself, without a list TLV around
    // them. As in the current layout, the 3 fixed bytes are left out of the result.
    tlv_walk w(a, len);
    if (!w.ok) return -1;
    int64_t sum = 0;
    while (w.next()) {
        if (w.type != 18) continue;
        const int32_t f = kr_qos_filter_get_struct_sz_av(w.value, w.length);
        if (f < 0) return -1;
        sum += FILTER_SIZE + (int64_t)f;
        if (sum > INT32_MAX) return -1;
    }
    return w.ok ? (int32_t)sum : -1;
}

int32_t kr_qos_policy_get_struct_sz_av(const tlv_array_t *a, int32_t len)
{
    tlv_walk w(a, len);
    while (w.next())
        if (w.type == 27) {
            // Gives 88 bytes a group in the record, without the 4-byte count: 2 groups are 176.
            // The product is made in 64 bits, so even the largest count is compared correctly.
            const uint64_t n = be_number(w.value, w.length, 4);
            return GROUP_SIZE * n > INT32_MAX ? -1 : (int32_t)(GROUP_SIZE * n);
        }
    return w.ok ? 0 : -1;
}

// The first content TLV decides: 76 bytes plus the filters of a class map or the groups of a
// policy, and nothing more for a policer, whose record lies within the 76. TLVs 19 and 65 are
// passed over on the way. An array that ends without content is a bare node of 76 bytes.
int32_t kr_qos_policy_node_get_struct_sz_av(const tlv_array_t *a, int32_t len)
{
    tlv_walk w(a, len);
    uint8_t type = 0;
    bool typed = false;
    while (w.next()) {
        int32_t more;
        switch (w.type) {
        case 19:
            type = w.length > 0 ? w.value[w.length - 1] : 0;
            typed = true;
            continue;
        case 65:
            continue;
        case 69:
            more = kr_qos_classmap_get_struct_sz_av(w.value, w.length);
            break;
        case 70:
            more = 0;
            break;
        case 71:
            more = kr_qos_policy_get_struct_sz_av(w.value, w.length);
            break;
        default:
            // What layout such a node has is not known: only a policer's is fixed.
            return typed && type == 1 ? (int32_t)NODE_SIZE : -1;
        }
        if (more < 0 || more > INT32_MAX - (int32_t)NODE_SIZE) return -1;
        return (int32_t)NODE_SIZE + more;
    }
    return w.ok ? (int32_t)NODE_SIZE : -1;
}

// A count word and two TLVs with 4 bytes of value: 4 + 2 * 8 = 20.
uint32_t kr_qos_set_action_get_tlv_sz_av(void) { return 20; }
// The count word, two 8-byte numbers, two 4-byte ones and one set action, each behind a 4-byte
// header: 4 + 2 * 12 + 2 * 8 + 24 = 68. kr_qos_policy_to_struct_av steps through first-form groups
// by this length.
uint32_t kr_qos_action_group_get_tlv_sz_av(void) { return 68; }
uint32_t kr_qos_action_group2_get_tlv_sz_av(const kr_qos_action_group_t *group)
{
    // Without the TLV for the count of set actions the fixed part is 4 + 2 * 12 + 8 = 36, and each
    // set action adds 4 + 20 = 24. A group with two is 84 bytes long.
    return group != nullptr ? 36 + 24 * group->num_set : 0;
}

// ---- Older layout: decoders -------------------------------------------------------------------------------------

namespace {

// The record a decoder fills: the caller's (flag 1) or one of 'size' bytes
// from the agent heap, released again unless kept.
struct av_record {
    // There is no destructor that frees this. Once init() has succeeded, each way out must go
    // through av_finish, which either hands the record to the caller or drops it.
    uint8_t *rec = nullptr;
    bool own = false;
    bool init(void *caller, uint32_t flags, uint32_t size)
    {
        // A false result has two meanings, which the decoders tell apart by the same flag: a null
        // caller's record is an invalid argument, otherwise the heap had no memory. A caller's
        // record is not cleared here, while one from the heap starts out all zero.
        if ((flags & TLVU_CALLER_RECORD) != 0) {
            rec = static_cast<uint8_t *>(caller);
            return rec != nullptr;
        }
        rec = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, std::max<uint32_t>(size, 1)));
        if (rec == nullptr) return false;
        std::memset(rec, 0, std::max<uint32_t>(size, 1));
        own = true;
        return true;
    }
    void drop()
    {
        // A record supplied by the caller is left to the caller; only one allocated by init() is
        // freed.
        if (own && rec != nullptr) kr_heap_free(kr_agent_heap, rec);
        rec = nullptr;
    }
};

template <class T>
uint32_t av_finish(T **p, av_record &r, uint32_t rc, bool null_on_failure)
{
    // A failed decode frees its own record and then either leaves the caller's pointer as it was
    // or sets it to null, as the last argument says. The policy and policy node decoders ask for
    // null, the others do not.
    if (rc != 0) {
        r.drop();
        if (null_on_failure) *p = nullptr;
        return rc;
    }
    *p = reinterpret_cast<T *>(r.rec);
    return 0;
}

// A 64-bit identifier carried as itself (the older access group and class-map match).
uint32_t av_id(void **p, const uint8_t *a, int32_t len, uint32_t flags, uint16_t type)
{
    if (p == nullptr || a == nullptr) return E_INVALID;
    av_record r;
    if (!r.init(*p, flags, 8)) return (flags & TLVU_CALLER_RECORD) != 0 ? E_INVALID : KR_QOS_E_NOMEM;
    if (!fits(r.rec, 8, 8)) return av_finish(p, r, KR_QOS_E_PART, false);
    tlv_walk w(a, len);
    // The identifier is big-endian on the wire and stored in host order. An array without the
    // wanted TLV still succeeds and leaves the record as init() gave it.
    while (w.next())
        if (w.type == type) store_host(r.rec, be_number(w.value, w.length, 8), 8);
    return av_finish(p, r, w.ok ? 0 : KR_QOS_E_PART, false);
}

// A filter's match parameters, by the type its TLV 6 set, into 'at'.
uint32_t av_params(uint8_t *at, uint8_t type, const uint8_t *v, uint16_t len)
{
    // The type alone decides how the bytes are read, since TLV 7 holds the parameter array
    // directly, without an inner header. The numbers are the same match types as in the current
    // layout, up to 9.
    switch (type) {
    case 1: {
        // A local pointer is passed because the decoder writes its result through it; the record
        // itself stays at 'at'.
        void *p = at;
        return kr_match_access_group_to_struct_av(reinterpret_cast<kr_match_access_group_t **>(&p), v, len,
                                                  TLVU_CALLER_RECORD);
    }
    case 2:
    case 4:
        bmp32_default_init(at, sizeof(bmp32_t));
        return decode_into<bmp32_t, bmp32_to_struct>(at, v, len);
    case 3:
    case 5:
        bmp64_default_init(at, sizeof(bmp64_t));
        return decode_into<bmp64_t, bmp64_to_struct>(at, v, len);
    case 6:
        bmp128_default_init(at, sizeof(bmp128_t));
        return decode_into<bmp128_t, bmp128_to_struct>(at, v, len);
    case 7: {
        void *p = at;
        return kr_match_classmap_to_struct_av(reinterpret_cast<kr_match_classmap_t **>(&p), v, len, TLVU_CALLER_RECORD);
    }
    case 8:
    case 9: {
        void *p = at;
        return kr_match_int_mrange_to_struct_av(reinterpret_cast<kr_match_int_mrange_t **>(&p), v, len,
                                                TLVU_CALLER_RECORD);
    }
    default:
        return KR_QOS_E_PART;
    }
}

}  // namespace

uint32_t kr_match_access_group_to_struct_av(kr_match_access_group_t **p, const tlv_array_t *a, int32_t len,
                                            uint32_t flags)
{
    return av_id(reinterpret_cast<void **>(p), a, len, flags, 34);
}

uint32_t kr_match_classmap_to_struct_av(kr_match_classmap_t **p, const tlv_array_t *a, int32_t len, uint32_t flags)
{
    return av_id(reinterpret_cast<void **>(p), a, len, flags, 14);
}

uint32_t kr_match_int_mrange_to_struct_av(kr_match_int_mrange_t **p, const tlv_array_t *a, int32_t len, uint32_t flags)
{
    if (p == nullptr || a == nullptr) return E_INVALID;
    // Sizes the record by the first TLV 3 before anything is decoded, and adds the 4 bytes of the
    // count on allocation.
    const int32_t ranges = kr_match_int_mrange_get_struct_sz_av(a, len);
    if (ranges < 0) return KR_QOS_E_PART;
    av_record r;
    if (!r.init(*p, flags, 4 + (uint32_t)ranges)) return (flags & TLVU_CALLER_RECORD) != 0 ? E_INVALID : KR_QOS_E_NOMEM;
    // Stays 0 until TLV 3 arrives, so a TLV 4 that comes ahead of it decodes no ranges.
    uint32_t count = 0;
    tlv_walk w(a, len);
    uint32_t rc = 0;
    while (rc == 0 && w.next()) {
        if (w.type == 3) {
            count = (uint32_t)be_number(w.value, w.length, 4);
            // Checked again although the record was sized by a count, because the array may hold a
            // second TLV 3 with a larger one.
            if (!fits(r.rec, 4 + 8ull * count, 4 + (uint32_t)ranges)) rc = KR_QOS_E_PART;
            else store_host(r.rec, count, 4);
        } else if (w.type == 4) {
            // Every range a complete 20-byte array of its own, back to back.
            if (20ull * count > w.length || !fits(r.rec, 4 + 8ull * count, 4 + (uint32_t)ranges)) {
                rc = KR_QOS_E_PART;
                break;
            }
            // Source and target advance by different steps, 20 bytes on the wire and 8 in the
            // record. Range 2 is read at 40 and written at 4 + 2 * 8 = 20. The first range that
            // fails ends the loop.
            for (uint32_t i = 0; rc == 0 && i < count; i++)
                rc = decode_into<kr_match_int_range_t, kr_match_int_range_to_struct>(r.rec + 4 + 8 * i,
                                                                                      w.value + 20 * i, 20) != 0
                         ? KR_QOS_E_PART
                         : 0;
        }
    }
    if (rc == 0 && !w.ok) rc = KR_QOS_E_PART;
    return av_finish(p, r, rc, false);
}

uint32_t kr_qos_filter_to_struct_av(kr_qos_filter_t **p, const tlv_array_t *a, int32_t len, uint32_t flags)
{
    if (p == nullptr || a == nullptr) return E_INVALID;
    // The extra bytes are those of a range list past the 26. They set the size of an allocated
    // record and, when no outer end is noted, the bound for the parameters.
    const int32_t extra = kr_qos_filter_get_struct_sz_av(a, len);
    if (extra < 0) return KR_QOS_E_PART;
    av_record r;
    if (!r.init(*p, flags, FILTER_SIZE + (uint32_t)extra))
        return (flags & TLVU_CALLER_RECORD) != 0 ? E_INVALID : KR_QOS_E_NOMEM;
    // A filter inside a class map must lie in the outer record with all its 26 bytes before the
    // first one is written.
    if (!fits(r.rec, FILTER_SIZE, FILTER_SIZE + (uint32_t)extra)) return av_finish(p, r, KR_QOS_E_PART, false);
    uint32_t rc = 0;
    uint8_t type = 0;
    tlv_walk w(a, len);
    while (rc == 0 && w.next()) {
        switch (w.type) {
        case 68:
            if (w.length < 4) rc = KR_QOS_E_PART;
            else store_host(r.rec, kr_get_be32(w.value), 4);
            break;
        case 5:
            r.rec[4] = (uint8_t)be_number(w.value, w.length, 1);
            break;
        case 6:
            // Kept in a local as well as in the record, so that TLV 7 is read by a type that came
            // in this array and not by one the caller's record held before.
            type = (uint8_t)be_number(w.value, w.length, 1);
            r.rec[5] = type;
            break;
        case 7: {
            // TLV 6 has to come before TLV 7. Without it the type is still 0 and the parameters
            // are refused.
            if (type == 0 || type > 9) {
                rc = KR_QOS_E_PART;
                break;
            }
            // The parameters, and a range list past the 26 bytes, in the record.
            room_scope room(g_room_end != nullptr ? g_room_end : r.rec + FILTER_SIZE + extra);
            rc = av_params(r.rec + PARAMS_AT, type, w.value, w.length) != 0 ? KR_QOS_E_PART : 0;
            break;
        }
        default:
            break;
        }
    }
    if (rc == 0 && !w.ok) rc = KR_QOS_E_PART;
    // Also catches a filter that brought no parameters and so did not pass the check at TLV 7. The
    // type byte is what kr_qos_filter_mem_size and the walks go by.
    if (rc == 0 && (r.rec[5] == 0 || r.rec[5] > 9)) rc = KR_QOS_E_PART;
    return av_finish(p, r, rc, false);
}

// Places the filters one behind the other past the 3 fixed bytes, decoding each directly in the
// record. An outer end noted by the node decoder takes precedence; a class map decoded alone is
// bounded by the size walk's result.
uint32_t kr_qos_classmap_to_struct_av(kr_qos_classmap_t **p, const tlv_array_t *a, int32_t len, uint32_t flags)
{
    if (p == nullptr || a == nullptr) return E_INVALID;
    const int32_t filters = kr_qos_classmap_get_struct_sz_av(a, len);
    if (filters < 0) return KR_QOS_E_PART;
    av_record r;
    if (!r.init(*p, flags, CM_FILTERS + (uint32_t)filters))
        return (flags & TLVU_CALLER_RECORD) != 0 ? E_INVALID : KR_QOS_E_NOMEM;
    room_scope room(g_room_end != nullptr ? g_room_end : r.rec + CM_FILTERS + filters);
    uint8_t *place = r.rec + CM_FILTERS;
    uint32_t placed = 0;
    uint32_t rc = fits(r.rec, CM_FILTERS, CM_FILTERS) ? 0 : KR_QOS_E_PART;
    tlv_walk w(a, len);
    while (rc == 0 && w.next()) {
        switch (w.type) {
        case 15:
            r.rec[0] = (uint8_t)be_number(w.value, w.length, 1);
            break;
        case 16:
            r.rec[1] = (uint8_t)be_number(w.value, w.length, 1);
            break;
        case 17:
            r.rec[2] = (uint8_t)be_number(w.value, w.length, 1);
            break;
        case 18: {
            // Each filter is measured on its own, because the distance to the next depends on it.
            // A filter with 2 ranges at offset 3 puts its neighbour at 3 + 26 + 16 = 45, the same
            // step kr_qos_filter_mem_size takes.
            const int32_t extra = kr_qos_filter_get_struct_sz_av(w.value, w.length);
            // The 0 makes a noted end a must; the scope opened above has seen to that.
            if (extra < 0 || !fits(place, FILTER_SIZE + (uint64_t)extra, 0)) {
                rc = KR_QOS_E_PART;
                break;
            }
            void *f = place;
            rc = kr_qos_filter_to_struct_av(reinterpret_cast<kr_qos_filter_t **>(&f), w.value, w.length,
                                            TLVU_CALLER_RECORD) != 0
                     ? KR_QOS_E_PART
                     : 0;
            place += FILTER_SIZE + extra;
            placed++;
            break;
        }
        default:
            break;
        }
    }
    // A walk that broke off counts as a failure even though the filters before the break were
    // decoded.
    if (rc == 0 && !w.ok) rc = KR_QOS_E_PART;
    // Walks go by the count: no further than the filters placed.
    r.rec[2] = (uint8_t)std::min<uint32_t>(r.rec[2], placed);
    return av_finish(p, r, rc, false);
}

uint32_t kr_qos_set_action_to_struct_av(kr_qos_set_action_t **p, const tlv_array_t *a, int32_t len, uint32_t flags)
{
    if (p == nullptr || a == nullptr) return E_INVALID;
    av_record r;
    if (!r.init(*p, flags, sizeof(kr_qos_set_action_t)))
        return (flags & TLVU_CALLER_RECORD) != 0 ? E_INVALID : KR_QOS_E_NOMEM;
    uint32_t rc = 0;
    tlv_walk w(a, len);
    // TLV 21 fills the selector at offset 0 byte for byte, TLV 22 the number at offset 4 from
    // big-endian. Both need at least 4 bytes, and other types are passed over.
    while (rc == 0 && w.next()) {
        if (w.type == 21) {
            // Copied as it came: the older supervisor sends it in the host's order.
            if (w.length < 4) rc = KR_QOS_E_PART;
            else std::memcpy(r.rec, w.value, 4);
        } else if (w.type == 22) {
            if (w.length < 4) rc = KR_QOS_E_PART;
            else store_host(r.rec + 4, kr_get_be32(w.value), 4);
        }
    }
    if (rc == 0 && !w.ok) rc = KR_QOS_E_PART;
    return av_finish(p, r, rc, false);
}

namespace {

// The fields both group forms share: 23, 24 and 66. True when 'w' held one.
bool av_group_common(uint8_t *g, const tlv_walk &w, uint32_t *rc)
{
    // The caller handles only what this leaves. A short TLV 66 sets the failure and still reports
    // the TLV as taken; the caller's loop then stops on its own test of the code.
    switch (w.type) {
    case 23:
        store_host(g, be_number(w.value, w.length, 8), 8);
        return true;
    case 24:
        store_host(g + 8, be_number(w.value, w.length, 8), 8);
        return true;
    case 66:
        if (w.length < 4) *rc = KR_QOS_E_PART;
        else std::memcpy(g + 28, w.value, 4);   // as it came
        return true;
    default:
        return false;
    }
}

// One TLV 72 of a group (its 20-byte set action array).
uint32_t av_set_action(uint8_t *at, const tlv_walk &w)
{
    // The length is given as 20 whatever the TLV says. The walk that found the TLV was set to the
    // same fixed length, so it has already checked that 20 bytes are there.
    void *s = at;
    return kr_qos_set_action_to_struct_av(reinterpret_cast<kr_qos_set_action_t **>(&s), w.value, 20, TLVU_CALLER_RECORD) != 0
               ? KR_QOS_E_PART
               : 0;
}

// A second-form group of 'len' bytes at most from 'a'; its own length, or 0.
uint32_t av_group2(uint8_t *g, const uint8_t *a, uint32_t len, uint32_t *used)
{
    // The exact length of a group is not known beforehand, so the walk gets all bytes that remain
    // and stops by the group's own count. Where it stopped is the start of the next group.
    tlv_walk w(a, (int32_t)len);
    // Must be set before the first next(), as the constructor reads only the count word and the
    // lengths are read in the walk.
    w.fixed_type = 72;
    w.fixed_len = 20;
    uint32_t rc = 0, sets = 0;
    while (rc == 0 && w.next()) {
        if (av_group_common(g, w, &rc)) continue;
        if (w.type != 72) continue;
        // The group holds two; what comes beyond them is dropped, said once.
        if (sets < 2)
            rc = av_set_action(g + 32 + 28 * sets, w);
        else if (sets == 2)
            std::printf("kr_qos_action_group2_to_struct_av: set actions beyond 2 dropped\n");
        // Counts on past 2, which is why the message above appears for the third set action only.
        sets++;
    }
    if (rc == 0 && !w.ok) rc = KR_QOS_E_PART;
    // The number stored is that of the set actions kept, at most 2, because this form carries no
    // count of its own. They lie at offsets 32 and 60.
    store_host(g + 24, std::min<uint32_t>(sets, 2), 4);
    *used = w.pos;
    return rc;
}

}  // namespace

// The first form has a TLV for the count of set actions but one place that is filled, at offset
// 32. A repeated TLV 72 is decoded over the one before.
uint32_t kr_qos_action_group_to_struct_av(kr_qos_action_group_t **p, const tlv_array_t *a, int32_t len, uint32_t flags)
{
    if (p == nullptr || a == nullptr) return E_INVALID;
    av_record r;
    if (!r.init(*p, flags, GROUP_SIZE)) return (flags & TLVU_CALLER_RECORD) != 0 ? E_INVALID : KR_QOS_E_NOMEM;
    uint32_t rc = 0;
    tlv_walk w(a, len);
    w.fixed_type = 72;
    w.fixed_len = 20;
    while (rc == 0 && w.next()) {
        if (av_group_common(r.rec, w, &rc)) continue;
        if (w.type == 25)
            store_host(r.rec + 24, be_number(w.value, w.length, 4), 4);
        else if (w.type == 72)
            rc = av_set_action(r.rec + 32, w);
    }
    if (rc == 0 && !w.ok) rc = KR_QOS_E_PART;
    return av_finish(p, r, rc, false);
}

uint32_t kr_qos_action_group2_to_struct_av(kr_qos_action_group_t **p, const tlv_array_t *a, int32_t len,
                                           uint32_t flags)
{
    if (p == nullptr || a == nullptr || len < 4) return E_INVALID;
    av_record r;
    if (!r.init(*p, flags, GROUP_SIZE)) return (flags & TLVU_CALLER_RECORD) != 0 ? E_INVALID : KR_QOS_E_NOMEM;
    uint32_t used = 0;
    // A group decoded alone may be followed by further bytes; the used length is received and not
    // looked at.
    return av_finish(p, r, av_group2(r.rec, a, (uint32_t)len, &used), false);
}

uint32_t kr_qos_policy_to_struct_av(kr_qos_policy_t **p, const tlv_array_t *a, int32_t len, uint32_t flags)
{
    if (p == nullptr || a == nullptr) return E_INVALID;
    const int32_t groups = kr_qos_policy_get_struct_sz_av(a, len);
    if (groups < 0) {
        *p = nullptr;
        return KR_QOS_E_PART;
    }
    // The pointer passed in is read here, before any path sets it to null.
    av_record r;
    if (!r.init(*p, flags, 4 + (uint32_t)groups)) {
        *p = nullptr;
        return (flags & TLVU_CALLER_RECORD) != 0 ? E_INVALID : KR_QOS_E_NOMEM;
    }
    uint32_t count = 0, rc = 0;
    bool second_form = false;
    tlv_walk w(a, len);
    while (rc == 0 && w.next()) {
        if (w.type == 27) {
            // Has to come before the groups: with the count still 0 a TLV 73 decodes nothing, and
            // a TLV 75 with any content fails because its bytes are left over.
            count = (uint32_t)be_number(w.value, w.length, 4);
            if (!fits(r.rec, 4 + (uint64_t)GROUP_SIZE * count, 4 + (uint32_t)groups)) rc = KR_QOS_E_PART;
            else store_host(r.rec, count, 4);
        } else if (w.type == 73 && !second_form) {
            // First-form groups, 68 bytes each; TLV 75's win when both come.
            if (68ull * count > w.length) {
                rc = KR_QOS_E_PART;
                break;
            }
            // Groups take 68 bytes on the wire and 88 in the record. Group 1 is read at 68 and
            // written at 4 + 88 = 92.
            for (uint32_t i = 0; rc == 0 && i < count; i++) {
                void *g = r.rec + 4 + GROUP_SIZE * i;
                rc = kr_qos_action_group_to_struct_av(reinterpret_cast<kr_qos_action_group_t **>(&g), w.value + 68 * i, 68,
                                                      TLVU_CALLER_RECORD) != 0
                         ? KR_QOS_E_PART
                         : 0;
            }
        } else if (w.type == 75) {
            // From here on a TLV 73 is passed over, and one that came earlier has its groups
            // overwritten below.
            second_form = true;
            uint32_t at = 0;
            for (uint32_t i = 0; rc == 0 && i < count; i++) {
                // The count claims more groups than the TLV holds. This failure and the others of
                // the second form use the all-ones code.
                if (at >= w.length) {
                    rc = ALL_ONES;
                    break;
                }
                // Clears what a first-form group may have left in this place, since the second
                // form writes only the fields it brings.
                std::memset(r.rec + 4 + GROUP_SIZE * i, 0, GROUP_SIZE);
                uint32_t used = 0;
                rc = av_group2(r.rec + 4 + GROUP_SIZE * i, w.value + at, w.length - at, &used) != 0 ? ALL_ONES : 0;
                // Second-form groups differ in length: with one set action a group takes 60 bytes,
                // with two 84, so the next start follows from what the walk used.
                at += used;
            }
            // The groups must fill the TLV to its last byte; bytes left over fail the record.
            if (rc == 0 && at != w.length) rc = ALL_ONES;
        }
    }
    if (rc == 0 && !w.ok) rc = KR_QOS_E_PART;
    return av_finish(p, r, rc, true);
}

// Decodes the older node by a plain walk over its TLVs, without the descriptor table. The size
// walk fixes the record's length, the noted end holds the nested decoders to it, and a last check
// compares the type byte with the content. On failure *p becomes null, also when the caller
// supplied the record.
uint32_t kr_qos_policy_node_to_struct_av(kr_qos_policy_node_t **p, const tlv_array_t *a, int32_t len, uint32_t flags)
{
    if (p == nullptr || a == nullptr) return E_INVALID;
    const int32_t size = kr_qos_policy_node_get_struct_sz_av(a, len);
    if (size < (int32_t)NODE_SIZE) {
        *p = nullptr;
        return KR_QOS_E_PART;
    }
    av_record r;
    if (!r.init(*p, flags, (uint32_t)size)) {
        *p = nullptr;
        return (flags & TLVU_CALLER_RECORD) != 0 ? E_INVALID : KR_QOS_E_NOMEM;
    }
    // Set unconditionally, unlike in the filter and class map decoders, which keep an outer end:
    // the node is the record that the others lie in.
    room_scope room(r.rec + size);
    uint8_t *content = r.rec + NODE_CONTENT;
    uint32_t rc = 0;
    // -1 means that no content has come, in which case the type byte is not compared. With several
    // content TLVs the last one counts, as each is decoded into the same place.
    int content_type = -1;
    tlv_walk w(a, len);
    while (rc == 0 && w.next()) {
        // Set afresh on each turn, because the nested decoders write through the pointer and may
        // leave null in it.
        void *c = content;
        if (w.type >= 69 && w.type <= 71) content_type = w.type - 69;
        switch (w.type) {
        case 19:
            r.rec[0] = (uint8_t)be_number(w.value, w.length, 1);
            break;
        case 65:
            // Fills the up to 3 bytes between the type and the content; longer values are cut so
            // that the content at offset 4 is not touched.
            std::memcpy(r.rec + 1, w.value, std::min<uint32_t>(w.length, 3));
            break;
        case 69:
            rc = kr_qos_classmap_to_struct_av(reinterpret_cast<kr_qos_classmap_t **>(&c), w.value, w.length,
                                              TLVU_CALLER_RECORD);
            break;
        case 70:
            rc = decode_into<kr_qos_policer_t, kr_qos_policer_to_struct>(content, w.value, w.length);
            break;
        case 71:
            rc = kr_qos_policy_to_struct_av(reinterpret_cast<kr_qos_policy_t **>(&c), w.value, w.length,
                                            TLVU_CALLER_RECORD);
            break;
        default:
            break;
        }
        // The nested decoders return different codes, among them the all-ones one of a policy;
        // callers of the node decoder see just this one.
        if (rc != 0) rc = KR_QOS_E_PART;
    }
    if (rc == 0 && !w.ok) rc = KR_QOS_E_PART;
    // The record is read by its type: it must be the content's.
    if (rc == 0 && content_type >= 0 && r.rec[0] != content_type) rc = KR_QOS_E_PART;
    return av_finish(p, r, rc, true);
}

uint32_t kr_qos_pinst_to_struct_av(kr_qos_pinst_t **p, const tlv_array_t *a, int32_t len, uint32_t flags)
{
    if (p == nullptr || a == nullptr) return E_INVALID;
    av_record r;
    if (!r.init(*p, flags, sizeof(kr_qos_pinst_t))) return (flags & TLVU_CALLER_RECORD) != 0 ? E_INVALID : KR_QOS_E_NOMEM;
    uint32_t rc = 0;
    tlv_walk w(a, len);
    // No TLV can fail this decode, so the loop does not look at rc. Short numbers are widened and
    // unknown types are passed over; only a broken array is refused, after the loop.
    while (w.next()) {
        switch (w.type) {
        case 29:
            store_host(r.rec, be_number(w.value, w.length, 8), 8);
            break;
        case 44:
            store_host(r.rec + 8, be_number(w.value, w.length, 4), 4);
            break;
        case 30:
            r.rec[12] = (uint8_t)be_number(w.value, w.length, 1);
            break;
        case 31:
            r.rec[13] = (uint8_t)be_number(w.value, w.length, 1);
            break;
        case 67:
            r.rec[14] = (uint8_t)be_number(w.value, w.length, 1);
            break;
        // TLV 31 must come first, as byte 13 says how wide the number is. Kind 1 fills 2 of the 4
        // bytes at offset 15 and leaves the other two as they were; any other kind above 0 stores
        // nothing.
        case 33:
            // By the target kind its TLV 31 gave: 0 a 32-bit, 1 a 16-bit interface.
            if (r.rec[13] == 0)
                store_host(r.rec + 15, be_number(w.value, w.length, 4), 4);
            else if (r.rec[13] == 1)
                store_host(r.rec + 15, be_number(w.value, w.length, 2), 2);
            break;
        default:
            break;
        }
    }
    if (!w.ok) rc = KR_QOS_E_PART;
    return av_finish(p, r, rc, false);
}
