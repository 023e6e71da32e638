// Converters of the flow family (contracts in kr_nf_converters.h).
#include "kr_nf_converters.h"

#include <cstring>

#include "flow_def_alternate.h"
#include "flow_def_master.h"
#include "kr_bytes.h"
#include "kr_codec_set.h"
#include "kr_nf_codecs.h"
#include "krdebug.h"
#include "krheap.h"
#include "krlog.h"
#include "xty_build.h"

#define NF_CODEC_ERR(...) KR_LOG(kr_debug_print_misc, KR_LVL_ERROR, __VA_ARGS__)

namespace {

constexpr uint32_t E_INVALID = KR_NF_CODEC_E_INVALID;
constexpr uint32_t LIST_HEAD = 14;
constexpr uint32_t FIELD_ARRAY = 44;
constexpr uint32_t CMD_ARRAY = 36;
constexpr uint32_t SLOTS = XTY_LAYERS * XTY_FEATURE_POINTS;

// A refusal of a malformed value: logged, and the record under decode fails.
uint32_t refuse(const char *what, uint32_t length)
{
    NF_CODEC_ERR("%s: malformed value of %u bytes\n", what, length);
    kr_codec_nested_failed(E_INVALID);
    return E_INVALID;
}

// A nested TLV array holds at least its count word; a length of 0 would have
// the engine trust the array's own lengths.
constexpr uint32_t ARRAY_MIN = 4;

uint32_t nested(uint32_t rc)
{
    if (rc != 0) kr_codec_nested_failed(rc);
    return rc;
}

// A zeroed value of 'n' bytes handed to the engine to free.
uint8_t *new_value(uint32_t n, void **value, uint32_t *length, uint32_t *must_free)
{
    auto *buf = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, n == 0 ? 1 : n));
    if (buf == nullptr) return nullptr;
    std::memset(buf, 0, n == 0 ? 1 : n);
    *value = buf;
    *length = n;
    *must_free = 1;
    return buf;
}

// The result of a to-TLV converter: a value it could not finish goes back.
uint32_t done(uint32_t rc, void **value, uint32_t *length, uint32_t *must_free)
{
    if (rc != 0 && *value != nullptr) {
        kr_heap_free(kr_agent_heap, *value);
        *value = nullptr;
        *length = 0;
        *must_free = 0;
    }
    return rc;
}

bool out_missing(void **value, uint32_t *length, uint32_t *must_free)
{
    if (value == nullptr || length == nullptr || must_free == nullptr) return true;
    *value = nullptr;
    *length = 0;
    *must_free = 0;
    return false;
}

void put_head(uint8_t *p, const kr_list_t &l)
{
    kr_put_be32(p, l.id);
    kr_put_be16(p + 4, l.flags);
    kr_put_be32(p + 6, l.count);
    kr_put_be32(p + 10, l.max);
}

// Takes the id, the user flags and the capacity of the sender's list.
void take_head(kr_list_t &l, const uint8_t *p)
{
    l.id = kr_get_be32(p);
    l.flags = static_cast<uint16_t>((l.flags & ~KR_LIST_USER_FLAGS) | (kr_get_be16(p + 4) & KR_LIST_USER_FLAGS));
    l.max = kr_get_be32(p + 10);
}

// Encodes 'record' by its codec set into exactly 'n' bytes at 'at'.
template <class T, class Enc>
uint32_t encode_in_place(Enc enc, const T *record, uint8_t *at, uint32_t n)
{
    uint8_t *p = at;
    uint32_t alloc = n, used = 0;
    uint32_t rc = enc(record, &p, &alloc, 0, &used, TLVU_CALLER_BUFFER);
    if (rc == 0 && used != n) rc = E_INVALID;
    return rc;
}

// ---- Field lists ----

uint32_t list_array_size(const flow_def_field_list_st *list)
{
    return list == nullptr ? 0 : kr_nf_flow_def_field_list_get_tlv_sz(list);
}

// The list's TLV array as a new value.
uint32_t list_to_value(const flow_def_field_list_st *list, uint8_t *at, uint32_t n)
{
    return encode_in_place(kr_nf_flow_def_field_list_to_tlv, list, at, n);
}

// Decodes a field-list record into *slot, creating the list when absent.
uint32_t list_from_value(flow_def_field_list_st **slot, const uint8_t *value, uint32_t length)
{
    if (length < ARRAY_MIN) return refuse("field list", length);
    if (*slot == nullptr && flow_def_field_list_create(slot) != FLOW_STATUS_SUCCESS) return nested(TLVU_E_NOMEM);
    flow_def_field_list_st *list = *slot;
    return nested(kr_nf_flow_def_field_list_to_struct(&list, value, static_cast<int32_t>(length), TLVU_CALLER_RECORD));
}

void empty_fields(flow_def_field_list_st *l)
{
    if (l->list.actions == nullptr) {
        kr_list_create(&l->list, 0, nullptr, 0);
        return;
    }
    while (void *f = l->list.actions->dequeue(&l->list)) kr_heap_free(kr_agent_heap, f);
}

// ---- Alternate groups ----

uint32_t group_array_size(const flow_def_alternate_group_st *g)
{
    return g == nullptr ? 0 : kr_nf_flow_def_alternate_group_get_tlv_sz(g);
}

void free_alternate(flow_def_alternate_st *alt)
{
    flow_def_field_list_clear_destroy(alt->source);
    flow_def_field_list_clear_destroy(alt->destination);
    kr_heap_free(kr_agent_heap, alt);
}

void empty_group(flow_def_alternate_group_st *g)
{
    // A group decoded on its own starts without a list.
    if (g->list.actions == nullptr) {
        kr_list_create(&g->list, 0, nullptr, 0);
        return;
    }
    while (void *a = g->list.actions->dequeue(&g->list)) free_alternate(static_cast<flow_def_alternate_st *>(a));
}

// A template's optional group: presence byte, then the group's array.
uint32_t template_group_size(flow_def_alternate_group_st *const *slot)
{
    return 1 + group_array_size(*slot);
}

uint32_t template_group_to_value(flow_def_alternate_group_st *const *slot, void **value, uint32_t *length,
                                 uint32_t *must_free)
{
    if (out_missing(value, length, must_free)) return E_INVALID;
    const uint32_t n = template_group_size(slot);
    uint8_t *buf = new_value(n, value, length, must_free);
    if (buf == nullptr) return TLVU_E_NOMEM;
    if (*slot == nullptr) return 0;
    buf[0] = 1;
    return done(encode_in_place(kr_nf_flow_def_alternate_group_to_tlv, *slot, buf + 1, n - 1), value, length,
                must_free);
}

// A new group replaces the old only when it decoded whole.
uint32_t template_group_from_value(flow_def_alternate_group_st **slot, const void *value, uint32_t length)
{
    const auto *v = static_cast<const uint8_t *>(value);
    if (length == 0) return refuse("template alternates", length);
    if (v[0] == 0) {
        if (*slot != nullptr) flow_def_alternate_group_delete(slot);
        return 0;
    }
    if (length - 1 < ARRAY_MIN) return refuse("template alternates", length);
    flow_def_alternate_group_st *g = nullptr;
    if (flow_def_alternate_group_create(&g, nullptr) != FLOW_STATUS_SUCCESS) return nested(TLVU_E_NOMEM);
    flow_def_alternate_group_st *p = g;
    uint32_t rc = kr_nf_flow_def_alternate_group_to_struct(&p, v + 1, static_cast<int32_t>(length - 1),
                                                            TLVU_CALLER_RECORD);
    if (rc != 0) {
        flow_def_alternate_group_delete(&g);
        return nested(rc);
    }
    if (*slot != nullptr) flow_def_alternate_group_delete(slot);
    *slot = g;
    return 0;
}

// ---- Programs ----

uint32_t program_array_size(const xty_build_program_st *p) { return kr_nf_xty_build_program_get_tlv_sz(p); }

uint32_t programs_size(const xty_build_program_st *slots)
{
    uint32_t n = 4 * SLOTS;
    for (uint32_t i = 0; i < SLOTS; i++) n += program_array_size(&slots[i]);
    return n;
}

uint32_t programs_to_value(const xty_build_program_st *slots, void **value, uint32_t *length, uint32_t *must_free)
{
    if (out_missing(value, length, must_free)) return E_INVALID;
    const uint32_t n = programs_size(slots);
    uint8_t *buf = new_value(n, value, length, must_free);
    if (buf == nullptr) return TLVU_E_NOMEM;
    uint32_t off = 0;
    for (uint32_t i = 0; i < SLOTS; i++) {
        const uint32_t len = program_array_size(&slots[i]);
        kr_put_be32(buf + off, len);
        uint32_t rc = encode_in_place(kr_nf_xty_build_program_to_tlv, &slots[i], buf + off + 4, len);
        if (rc != 0) return done(rc, value, length, must_free);
        off += 4 + len;
    }
    return 0;
}

uint32_t programs_from_value(xty_build_program_st *slots, const void *value, uint32_t length)
{
    const auto *v = static_cast<const uint8_t *>(value);
    uint32_t off = 0;
    for (uint32_t i = 0; i < SLOTS; i++) {
        if (length - off < 4) return refuse("build programs", length);
        const uint32_t len = kr_get_be32(v + off);
        if (len > length - off - 4 || len < ARRAY_MIN) return refuse("build programs", length);
        xty_build_program_st *p = &slots[i];
        uint32_t rc = kr_nf_xty_build_program_to_struct(&p, v + off + 4, static_cast<int32_t>(len), TLVU_CALLER_RECORD);
        if (rc != 0) return nested(rc);
        off += 4 + len;
    }
    return 0;
}

}   // namespace

// ---- Field list header ----

uint32_t kr_nf_flow_def_field_list_header_get_tlv_data_sz(const void *record)
{
    const auto *l = static_cast<const flow_def_field_list_st *>(record);
    return l == nullptr ? 0 : LIST_HEAD + l->list.count * FIELD_ARRAY;
}

uint32_t kr_nf_flow_def_field_list_header_struct_to_tlv(const void *record, uint32_t, void **value, uint32_t *length,
                                                        uint32_t *must_free)
{
    if (record == nullptr || out_missing(value, length, must_free)) return E_INVALID;
    const auto *l = static_cast<const flow_def_field_list_st *>(record);
    const uint32_t n = kr_nf_flow_def_field_list_header_get_tlv_data_sz(l);
    uint8_t *buf = new_value(n, value, length, must_free);
    if (buf == nullptr) return TLVU_E_NOMEM;
    put_head(buf, l->list);
    uint32_t off = LIST_HEAD;
    for (const kr_list_element_t *e = l->list.head; e != nullptr && off < n; e = e->next, off += FIELD_ARRAY) {
        uint32_t rc = encode_in_place(kr_nf_flow_def_field_to_tlv, static_cast<const flow_def_field_st *>(e->data),
                                      buf + off, FIELD_ARRAY);
        if (rc != 0) return done(rc, value, length, must_free);
    }
    return 0;
}

uint32_t kr_nf_flow_def_field_list_header_tlv_to_struct(void *record, const void *value, uint32_t length, uint32_t)
{
    if (record == nullptr || (value == nullptr && length != 0)) return E_INVALID;
    auto *l = static_cast<flow_def_field_list_st *>(record);
    const auto *v = static_cast<const uint8_t *>(value);
    empty_fields(l);
    l->count = 0;
    if (length < LIST_HEAD) return 0;
    if ((length - LIST_HEAD) % FIELD_ARRAY != 0) return refuse("field list", length);
    take_head(l->list, v);
    for (uint32_t off = LIST_HEAD; off < length; off += FIELD_ARRAY) {
        flow_def_field_st *f = nullptr;
        if (flow_def_field_create(&f) != FLOW_STATUS_SUCCESS) return nested(TLVU_E_NOMEM);
        flow_def_field_st *p = f;
        uint32_t rc = kr_nf_flow_def_field_to_struct(&p, v + off, FIELD_ARRAY, TLVU_CALLER_RECORD);
        if (rc == 0 && flow_def_field_list_add(l, f, FLOW_DEF_FIELD_LIST_APPEND) != FLOW_STATUS_SUCCESS)
            rc = E_INVALID;
        if (rc != 0) {
            flow_def_field_delete(&f);
            return refuse("field list", length);
        }
    }
    return 0;
}

uint32_t kr_nf_flow_def_field_list_check(const void *record, const uint8_t *, int32_t)
{
    auto *l = const_cast<flow_def_field_list_st *>(static_cast<const flow_def_field_list_st *>(record));
    // A list decoded on its own without its list TLV still gets an empty list.
    if (l->list.actions == nullptr && kr_list_create(&l->list, 0, nullptr, 0) == nullptr) return TLVU_E_NOMEM;
    if (l->count == l->list.count) return 0;
    NF_CODEC_ERR("field list: count %u for %u fields\n", l->count, l->list.count);
    return E_INVALID;
}

// ---- Alternates of a group ----

uint32_t kr_nf_flow_def_alternate_group_alts_list_get_tlv_data_sz(const void *record)
{
    const auto *g = static_cast<const flow_def_alternate_group_st *>(record);
    if (g == nullptr) return 0;
    uint32_t n = LIST_HEAD;
    for (const kr_list_element_t *e = g->list.head; e != nullptr; e = e->next)
        n += 4 + kr_nf_flow_def_alternate_get_tlv_sz(static_cast<const flow_def_alternate_st *>(e->data));
    return n;
}

uint32_t kr_nf_flow_def_alternate_group_alts_list_struct_to_tlv(const void *record, uint32_t, void **value,
                                                                uint32_t *length, uint32_t *must_free)
{
    if (record == nullptr || out_missing(value, length, must_free)) return E_INVALID;
    const auto *g = static_cast<const flow_def_alternate_group_st *>(record);
    const uint32_t n = kr_nf_flow_def_alternate_group_alts_list_get_tlv_data_sz(g);
    uint8_t *buf = new_value(n, value, length, must_free);
    if (buf == nullptr) return TLVU_E_NOMEM;
    put_head(buf, g->list);
    uint32_t off = LIST_HEAD;
    for (const kr_list_element_t *e = g->list.head; e != nullptr; e = e->next) {
        const auto *alt = static_cast<const flow_def_alternate_st *>(e->data);
        const uint32_t len = kr_nf_flow_def_alternate_get_tlv_sz(alt);
        kr_put_be32(buf + off, len);
        uint32_t rc = encode_in_place(kr_nf_flow_def_alternate_to_tlv, alt, buf + off + 4, len);
        if (rc != 0) return done(rc, value, length, must_free);
        off += 4 + len;
    }
    return 0;
}

uint32_t kr_nf_flow_def_alternate_group_alts_list_tlv_to_struct(void *record, const void *value, uint32_t length,
                                                                uint32_t)
{
    if (record == nullptr || (value == nullptr && length != 0)) return E_INVALID;
    auto *g = static_cast<flow_def_alternate_group_st *>(record);
    const auto *v = static_cast<const uint8_t *>(value);
    empty_group(g);
    if (length < LIST_HEAD) return length == 0 ? 0 : refuse("alternate group", length);
    take_head(g->list, v);
    for (uint32_t off = LIST_HEAD; off < length;) {
        if (length - off < 4) return refuse("alternate group", length);
        const uint32_t len = kr_get_be32(v + off);
        if (len > length - off - 4 || len < ARRAY_MIN) return refuse("alternate group", length);
        flow_def_alternate_st *alt = nullptr;
        if (flow_def_alternate_create(&alt) != FLOW_STATUS_SUCCESS) return nested(TLVU_E_NOMEM);
        flow_def_alternate_st *p = alt;
        uint32_t rc = kr_nf_flow_def_alternate_to_struct(&p, v + off + 4, static_cast<int32_t>(len), TLVU_CALLER_RECORD);
        if (rc == 0 && flow_def_alternate_group_add(g, alt) != FLOW_STATUS_SUCCESS) rc = E_INVALID;
        if (rc != 0) {
            free_alternate(alt);
            return nested(rc);
        }
        off += 4 + len;
    }
    return 0;
}

// ---- An alternate's source and destination lists ----

#define NF_ALT_LIST(X, member)                                                                              \
    uint32_t X##_get_tlv_data_sz(const void *record)                                                        \
    {                                                                                                       \
        return record == nullptr ? 0 : list_array_size(static_cast<const flow_def_alternate_st *>(record)->member); \
    }                                                                                                       \
    uint32_t X##_struct_to_tlv(const void *record, uint32_t, void **value, uint32_t *length, uint32_t *must_free) \
    {                                                                                                       \
        if (record == nullptr || out_missing(value, length, must_free)) return E_INVALID;                   \
        const flow_def_field_list_st *l = static_cast<const flow_def_alternate_st *>(record)->member;       \
        if (l == nullptr) return E_INVALID;                                                                 \
        const uint32_t n = list_array_size(l);                                                              \
        uint8_t *buf = new_value(n, value, length, must_free);                                              \
        return buf == nullptr ? TLVU_E_NOMEM : done(list_to_value(l, buf, n), value, length, must_free);     \
    }                                                                                                       \
    uint32_t X##_tlv_to_struct(void *record, const void *value, uint32_t length, uint32_t)                  \
    {                                                                                                       \
        if (record == nullptr || value == nullptr) return E_INVALID;                                        \
        return list_from_value(&static_cast<flow_def_alternate_st *>(record)->member,                      \
                               static_cast<const uint8_t *>(value), length);                                \
    }

NF_ALT_LIST(kr_nf_flow_def_alternate_src_fields, source)
NF_ALT_LIST(kr_nf_flow_def_alternate_dest_fields, destination)

// ---- The field lists of a definition and a master: the list's array alone ----

// An object without a list sends an empty one, which decodes as such.
static const flow_def_field_list_st *or_empty(const flow_def_field_list_st *l)
{
    static const flow_def_field_list_st empty{};
    return l != nullptr ? l : &empty;
}

#define NF_OBJ_LIST(X, T)                                                                                   \
    uint32_t X##_get_tlv_data_sz(const void *record)                                                        \
    {                                                                                                       \
        return record == nullptr ? 0 : list_array_size(or_empty(static_cast<const T *>(record)->field_list)); \
    }                                                                                                       \
    uint32_t X##_struct_to_tlv(const void *record, uint32_t, void **value, uint32_t *length, uint32_t *must_free) \
    {                                                                                                       \
        if (record == nullptr || out_missing(value, length, must_free)) return E_INVALID;                   \
        const flow_def_field_list_st *l = or_empty(static_cast<const T *>(record)->field_list);             \
        const uint32_t n = list_array_size(l);                                                              \
        uint8_t *buf = new_value(n, value, length, must_free);                                              \
        return buf == nullptr ? TLVU_E_NOMEM : done(list_to_value(l, buf, n), value, length, must_free);     \
    }                                                                                                       \
    uint32_t X##_tlv_to_struct(void *record, const void *value, uint32_t length, uint32_t)                  \
    {                                                                                                       \
        if (record == nullptr || value == nullptr) return E_INVALID;                                        \
        return list_from_value(&static_cast<T *>(record)->field_list, static_cast<const uint8_t *>(value),  \
                               length);                                                                     \
    }

NF_OBJ_LIST(kr_nf_flow_def_fields, flow_def_st)
NF_OBJ_LIST(kr_nf_flow_def_master_fields, flow_def_master_st)

// ---- A template's internal fields and its two groups, behind a presence byte ----

uint32_t kr_nf_flow_def_template_internal_fields_get_tlv_data_sz(const void *record)
{
    return record == nullptr ? 0 : 1 + list_array_size(static_cast<const flow_def_template_st *>(record)->internal);
}

uint32_t kr_nf_flow_def_template_internal_fields_struct_to_tlv(const void *record, uint32_t, void **value,
                                                               uint32_t *length, uint32_t *must_free)
{
    if (record == nullptr || out_missing(value, length, must_free)) return E_INVALID;
    const flow_def_field_list_st *l = static_cast<const flow_def_template_st *>(record)->internal;
    const uint32_t n = 1 + list_array_size(l);
    uint8_t *buf = new_value(n, value, length, must_free);
    if (buf == nullptr) return TLVU_E_NOMEM;
    if (l == nullptr) return 0;
    buf[0] = 1;
    return done(list_to_value(l, buf + 1, n - 1), value, length, must_free);
}

uint32_t kr_nf_flow_def_template_internal_fields_tlv_to_struct(void *record, const void *value, uint32_t length,
                                                               uint32_t)
{
    if (record == nullptr || value == nullptr) return E_INVALID;
    auto *t = static_cast<flow_def_template_st *>(record);
    const auto *v = static_cast<const uint8_t *>(value);
    if (length == 0) return refuse("template internal fields", length);
    if (v[0] == 0) {
        flow_def_field_list_clear_destroy(t->internal);
        t->internal = nullptr;
        return 0;
    }
    return list_from_value(&t->internal, v + 1, length - 1);
}

uint32_t kr_nf_flow_def_template_propagated_alts_get_tlv_data_sz(const void *record)
{
    return record == nullptr ? 0 : template_group_size(&static_cast<const flow_def_template_st *>(record)->propagated_alts);
}

uint32_t kr_nf_flow_def_template_propagated_alts_struct_to_tlv(const void *record, uint32_t, void **value,
                                                               uint32_t *length, uint32_t *must_free)
{
    if (record == nullptr) return E_INVALID;
    return template_group_to_value(&static_cast<const flow_def_template_st *>(record)->propagated_alts, value, length,
                                   must_free);
}

uint32_t kr_nf_flow_def_template_propagated_alts_tlv_to_struct(void *record, const void *value, uint32_t length,
                                                               uint32_t)
{
    if (record == nullptr || value == nullptr) return E_INVALID;
    return template_group_from_value(&static_cast<flow_def_template_st *>(record)->propagated_alts, value, length);
}

uint32_t kr_nf_flow_def_template_alts_get_tlv_data_sz(const void *record)
{
    return record == nullptr ? 0 : template_group_size(&static_cast<const flow_def_template_st *>(record)->alts);
}

uint32_t kr_nf_flow_def_template_alts_struct_to_tlv(const void *record, uint32_t, void **value, uint32_t *length,
                                                    uint32_t *must_free)
{
    if (record == nullptr) return E_INVALID;
    return template_group_to_value(&static_cast<const flow_def_template_st *>(record)->alts, value, length, must_free);
}

uint32_t kr_nf_flow_def_template_alts_tlv_to_struct(void *record, const void *value, uint32_t length, uint32_t)
{
    if (record == nullptr || value == nullptr) return E_INVALID;
    return template_group_from_value(&static_cast<flow_def_template_st *>(record)->alts, value, length);
}

// Texts arrive as one TLV a byte and may fill their width: they are cut to it.
uint32_t kr_nf_flow_def_template_check(const void *record, const uint8_t *, int32_t)
{
    auto *t = const_cast<flow_def_template_st *>(static_cast<const flow_def_template_st *>(record));
    t->name[sizeof t->name - 1] = 0;
    return 0;
}

uint32_t kr_nf_flow_def_master_check(const void *record, const uint8_t *, int32_t)
{
    auto *m = const_cast<flow_def_master_st *>(static_cast<const flow_def_master_st *>(record));
    m->client_name[sizeof m->client_name - 1] = 0;
    m->name[sizeof m->name - 1] = 0;
    m->desc[sizeof m->desc - 1] = 0;
    return 0;
}

// ---- A program's code ----

uint32_t kr_nf_xty_build_program_code_get_tlv_data_sz(const void *record)
{
    const auto *p = static_cast<const xty_build_program_st *>(record);
    return p == nullptr ? 0 : 4 + (p->code_size / XTY_BUILD_CMD_SIZE) * CMD_ARRAY;
}

uint32_t kr_nf_xty_build_program_code_struct_to_tlv(const void *record, uint32_t, void **value, uint32_t *length,
                                                    uint32_t *must_free)
{
    if (record == nullptr || out_missing(value, length, must_free)) return E_INVALID;
    const auto *p = static_cast<const xty_build_program_st *>(record);
    const uint32_t count = p->code_size / XTY_BUILD_CMD_SIZE;
    if (count != 0 && p->code == nullptr) return E_INVALID;
    const uint32_t n = kr_nf_xty_build_program_code_get_tlv_data_sz(p);
    uint8_t *buf = new_value(n, value, length, must_free);
    if (buf == nullptr) return TLVU_E_NOMEM;
    kr_put_be32(buf, count);
    for (uint32_t i = 0; i < count; i++) {
        xty_build_cmd_st cmd;
        std::memcpy(&cmd, p->code + i * XTY_BUILD_CMD_SIZE, sizeof cmd);
        uint32_t rc = encode_in_place(kr_nf_xty_build_cmd_to_tlv, &cmd, buf + 4 + i * CMD_ARRAY, CMD_ARRAY);
        if (rc != 0) return done(rc, value, length, must_free);
    }
    return 0;
}

uint32_t kr_nf_xty_build_program_code_tlv_to_struct(void *record, const void *value, uint32_t length, uint32_t)
{
    if (record == nullptr || value == nullptr) return E_INVALID;
    auto *p = static_cast<xty_build_program_st *>(record);
    const auto *v = static_cast<const uint8_t *>(value);
    if (length < 4) return refuse("program code", length);
    const uint32_t count = kr_get_be32(v);
    if (count == 0) return 0;
    if (count > (length - 4) / CMD_ARRAY) return refuse("program code", length);
    auto *code = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, count * XTY_BUILD_CMD_SIZE));
    if (code == nullptr) return nested(TLVU_E_NOMEM);
    std::memset(code, 0, count * XTY_BUILD_CMD_SIZE);
    for (uint32_t i = 0; i < count; i++) {
        xty_build_cmd_st cmd{};
        xty_build_cmd_st *c = &cmd;
        uint32_t rc = kr_nf_xty_build_cmd_to_struct(&c, v + 4 + i * CMD_ARRAY, CMD_ARRAY, TLVU_CALLER_RECORD);
        if (rc != 0) {
            kr_heap_free(kr_agent_heap, code);
            return refuse("program code", length);
        }
        std::memcpy(code + i * XTY_BUILD_CMD_SIZE, &cmd, sizeof cmd);
    }
    if (p->code != nullptr) kr_heap_free(kr_agent_heap, p->code);
    p->code = code;
    return 0;
}

// The code size travels apart from the code and may name a last partial
// instruction that was not sent: the block grows to the code size, zeroed,
// so that whoever copies code_size bytes stays inside it. A size past that
// partial instruction is refused.
uint32_t kr_nf_xty_build_program_check(const void *record, const uint8_t *tlv_array, int32_t tlv_len)
{
    auto *p = const_cast<xty_build_program_st *>(static_cast<const xty_build_program_st *>(record));
    if (p->code == nullptr) return 0;
    // The array decoded whole, so its TLVs lie within it; the block is that of
    // the last TLV 0 with instructions (one of count 0 leaves the code as it was).
    (void)tlv_len;
    uint32_t count = 0;
    const uint32_t n = tlv_array_get_num_tlvs(tlv_array, 1);
    uintptr_t cursor = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint16_t type = 0, len = 0;
        const uint8_t *val = nullptr;
        if (tlv_array_get_next_tlv(tlv_array, &type, &len, &val, 1, &cursor) != 0) return E_INVALID;
        if (type == 0 && len >= 4 && kr_get_be32(val) != 0) count = kr_get_be32(val);
    }
    const uint32_t have = count * XTY_BUILD_CMD_SIZE;
    if (p->code_size <= have) return 0;
    if (p->code_size - have >= XTY_BUILD_CMD_SIZE) {
        NF_CODEC_ERR("program: code size %u for %u instructions\n", p->code_size, count);
        return E_INVALID;
    }
    auto *grown = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, p->code_size));
    if (grown == nullptr) return TLVU_E_NOMEM;
    std::memset(grown, 0, p->code_size);
    std::memcpy(grown, p->code, have);
    kr_heap_free(kr_agent_heap, p->code);
    p->code = grown;
    return 0;
}

// ---- A direction's six programs ----

uint32_t kr_nf_xty_build_inp_program_get_tlv_data_sz(const void *record)
{
    return record == nullptr ? 0 : programs_size(&static_cast<const xty_build_st *>(record)->inp_program[0][0]);
}

uint32_t kr_nf_xty_build_inp_program_struct_to_tlv(const void *record, uint32_t, void **value, uint32_t *length,
                                                   uint32_t *must_free)
{
    if (record == nullptr) return E_INVALID;
    return programs_to_value(&static_cast<const xty_build_st *>(record)->inp_program[0][0], value, length, must_free);
}

uint32_t kr_nf_xty_build_inp_program_tlv_to_struct(void *record, const void *value, uint32_t length, uint32_t)
{
    if (record == nullptr || value == nullptr) return E_INVALID;
    return programs_from_value(&static_cast<xty_build_st *>(record)->inp_program[0][0], value, length);
}

uint32_t kr_nf_xty_build_out_program_get_tlv_data_sz(const void *record)
{
    return record == nullptr ? 0 : programs_size(&static_cast<const xty_build_st *>(record)->out_program[0][0]);
}

uint32_t kr_nf_xty_build_out_program_struct_to_tlv(const void *record, uint32_t, void **value, uint32_t *length,
                                                   uint32_t *must_free)
{
    if (record == nullptr) return E_INVALID;
    return programs_to_value(&static_cast<const xty_build_st *>(record)->out_program[0][0], value, length, must_free);
}

uint32_t kr_nf_xty_build_out_program_tlv_to_struct(void *record, const void *value, uint32_t length, uint32_t)
{
    if (record == nullptr || value == nullptr) return E_INVALID;
    return programs_from_value(&static_cast<xty_build_st *>(record)->out_program[0][0], value, length);
}

// ---- The binding's interface ----

namespace {

constexpr uint32_t IF_VALUE = 0, IF_KIND = 4;

uint32_t intf_len(uint8_t kind) { return kind <= 1 ? 5 : kind == 2 ? 3 : 1; }

}  // namespace

uint32_t kr_nf_flow_mon_if_config_intf_get_tlv_data_sz(const void *record)
{
    return record == nullptr ? 0 : intf_len(static_cast<const uint8_t *>(record)[IF_KIND]);
}

uint32_t kr_nf_flow_mon_if_config_intf_struct_to_tlv(const void *record, uint32_t convert, void **value,
                                                     uint32_t *length, uint32_t *must_free)
{
    if (record == nullptr || out_missing(value, length, must_free)) {
        NF_CODEC_ERR("%s(%d): Invalid args \n", __func__, __LINE__);
        return E_INVALID;
    }
    const auto *r = static_cast<const uint8_t *>(record);
    const uint8_t kind = r[IF_KIND];
    uint32_t v = 0;
    std::memcpy(&v, r + IF_VALUE, sizeof v);
    uint8_t *buf = new_value(intf_len(kind), value, length, must_free);
    if (buf == nullptr) return 1;
    buf[0] = kind;
    if (kind <= 1) {
        if (convert != 0) kr_put_be32(buf + 1, v);
        else std::memcpy(buf + 1, &v, sizeof v);
    } else if (kind == 2) {
        const auto vlan = static_cast<uint16_t>(v);
        if (convert != 0) kr_put_be16(buf + 1, vlan);
        else std::memcpy(buf + 1, &vlan, sizeof vlan);
    }
    return 0;
}

uint32_t kr_nf_flow_mon_if_config_intf_tlv_to_struct(void *record, const void *value, uint32_t length, uint32_t)
{
    if (record == nullptr || value == nullptr) {
        NF_CODEC_ERR("%s (%d) invalid args\n", __func__, __LINE__);
        return E_INVALID;
    }
    auto *r = static_cast<uint8_t *>(record);
    const auto *v = static_cast<const uint8_t *>(value);
    if (length == 0 || length < intf_len(v[0])) return refuse("binding interface", length);
    r[IF_KIND] = v[0];
    uint32_t out = 0;
    std::memcpy(&out, r + IF_VALUE, sizeof out);
    if (v[0] <= 1) out = kr_get_be32(v + 1);
    else if (v[0] == 2) out = (out & 0xFFFF0000u) | kr_get_be16(v + 1);
    std::memcpy(r + IF_VALUE, &out, sizeof out);
    return 0;
}

// ---- Release ----

void kr_nf_codec_field_list_release(flow_def_field_list_st *list)
{
    if (list == nullptr) return;
    if (list->list.actions == nullptr) {
        kr_heap_free(kr_agent_heap, list);
        return;
    }
    flow_def_field_list_clear_destroy(list);
}

void kr_nf_codec_group_release(flow_def_alternate_group_st *group)
{
    if (group == nullptr) return;
    if (group->list.actions == nullptr) {
        kr_heap_free(kr_agent_heap, group);
        return;
    }
    flow_def_alternate_group_delete(&group);
}

void kr_nf_codec_def_release(flow_def_st *def)
{
    if (def == nullptr) return;
    flow_def_field_list_clear_destroy(def->field_list);
    kr_heap_free(kr_agent_heap, def);
}

void kr_nf_codec_master_release(flow_def_master_st *master)
{
    if (master == nullptr) return;
    flow_def_field_list_clear_destroy(master->field_list);
    kr_heap_free(kr_agent_heap, master);
}

void kr_nf_codec_template_release(flow_def_template_st *templ)
{
    if (templ == nullptr) return;
    flow_def_field_list_clear_destroy(templ->internal);
    if (templ->propagated_alts != nullptr) flow_def_alternate_group_delete(&templ->propagated_alts);
    if (templ->alts != nullptr) flow_def_alternate_group_delete(&templ->alts);
    kr_heap_free(kr_agent_heap, templ);
}

void kr_nf_codec_build_release(xty_build_st *build)
{
    if (build != nullptr) kr_nf_build_free(build);
}
