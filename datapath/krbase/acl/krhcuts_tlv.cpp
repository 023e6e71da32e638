// The readers of the classifier's serialised pieces: a kind byte, then a
// big-endian TLV array (u32 count of which the low 16 bits count, then u16
// type, u16 len and len value bytes per TLV). A type means what the record
// around it says it means. Every array is checked to lie inside the bytes it
// was given before anything is made of it, so an allocation is bounded by
// the piece's size and no read leaves it.
#include <cstring>
#include <type_traits>

#include "kr_bytes.h"
#include "kracl.h"
#include "krheap.h"
#include "krlog.h"

// Refused pieces and failed allocations are reported at KR_LVL_LOG, skipped types only at
// KR_LVL_DEBUG, both under the same flag.
#define HCUTS_ERR(...) KR_LOG(kr_debug_print_krhcuts, KR_LVL_LOG, __VA_ARGS__)
#define HCUTS_DEBUG(...) KR_LOG(kr_debug_print_krhcuts, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// TLV types by the record they stand in.
enum : uint16_t {
    // These numbers are the type values in the serialised bytes, so changing one changes the
    // format. Some serve several records: T_RANGE stands in both a descriptor and a dimension
    // information entry, and T_DESC_ARRAY in both a rule and the defaults.
    T_MAX_NODES = 0, T_NO_NODES = 1, T_MAX_DEPTH = 2, T_ELIMINATED = 3, T_STORED = 4, T_INTERNAL = 5,
    T_BUCKET = 6, T_SPFAC = 7, T_REDUN = 8, T_TLV9 = 9, T_PUSH = 10, T_PUSHTHRES = 11, T_NUM_RULES = 12,
    T_ORIG_NUMRULES = 13, T_NUM_DIMS = 14, T_TLV15 = 15, T_ROOT = 16, T_DIM_DEFAULT = 17,
    T_DESC_COUNT = 18, T_DESC_ARRAY = 19, T_DESC = 20, T_RANGE = 21, T_FLAG = 22, T_LOW = 23, T_HIGH = 24,
    T_DIM_MAP = 25, T_DIM_MAP_ITEM = 26, T_DIM_PRESENT = 27, T_DIM_PRESENT_ITEM = 28, T_REV_DIM_MAP = 29,
    T_REV_DIM_MAP_ITEM = 30, T_RULE = 31, T_RULE_ID = 32, T_ACTION = 33, T_SPLIT = 34,
    T_IS_LEAF = 35, T_HAS_INTERNAL = 36, T_NUM_INTERNAL = 37, T_NRULES = 38, T_NODE_ID = 39, T_LEVEL = 40,
    T_INTERNAL_RULES = 41, T_RULE_IDS = 42, T_DIM_INFO = 43, T_DIM_INFO_ENTRY = 44, T_IS_CUT = 45,
    T_NUM_CUTS = 46, T_CHILDREN = 47, T_INTERNAL_ITEM = 48, T_RULE_ID_ITEM = 49, T_CHILD_ITEM = 50,
    T_LOG = 51,
};

// One TLV of an array.
struct tlv_t {
    uint16_t type;
    uint16_t len;
    const uint8_t *value;
};

// A TLV array that lies inside its bytes: count TLVs from 'first'.
struct tlv_array_t {
    uint16_t count;
    const uint8_t *first;
};

// Refusals: a piece that reaches past its bytes or breaks a length rule.
bool malformed(const char *fn, const char *why)
{
    HCUTS_ERR("HCUTS_BAD_TLV %s: malformed piece, %s\n", fn, why);
    return false;
}

// Checks that the array's count and every TLV of it lie inside 'len' bytes.
bool open_array(const char *fn, const uint8_t *p, uint32_t len, tlv_array_t *a)
{
    if (p == nullptr || len < 4) return malformed(fn, "no room for the count");
    // The cast drops the upper half of the count: 0x00010002 is read as 2.
    a->count = (uint16_t)kr_get_be32(p);
    a->first = p + 4;
    uint64_t off = 4;
    for (uint32_t i = 0; i < a->count; i++) {
        // The header must fit before its length field is read in the next step. The 64-bit offset
        // keeps these sums from wrapping when len is near the 32-bit limit.
        if (off + 4 > len) return malformed(fn, "a TLV header beyond the bytes");
        off += 4 + (uint64_t)kr_get_be16(p + off + 2);
        if (off > len) return malformed(fn, "a TLV value beyond the bytes");
    }
    return true;
}

// The TLV at 'p', inside an array that open_array checked.
tlv_t tlv_at(const uint8_t *p) { return tlv_t{kr_get_be16(p), kr_get_be16(p + 2), p + 4}; }
const uint8_t *tlv_next(const tlv_t &t) { return t.value + t.len; }

void skipped(uint16_t) { HCUTS_DEBUG("krhcuts: Skipping unknown TLV type\n"); }

// Scalars: exactly their width from the start of the value, which must hold it.
bool get_u8(const char *fn, const tlv_t &t, uint8_t *v)
{
    if (t.len < 1) return malformed(fn, "a scalar shorter than its width");
    *v = t.value[0];
    return true;
}
// A longer value is accepted, but its first bytes are the ones used: the four bytes 00 00 00 05
// give 0 here, not 5.
bool get_u16(const char *fn, const tlv_t &t, uint16_t *v)
{
    if (t.len < 2) return malformed(fn, "a scalar shorter than its width");
    *v = kr_get_be16(t.value);
    return true;
}
bool get_u32(const char *fn, const tlv_t &t, uint32_t *v)
{
    if (t.len < 4) return malformed(fn, "a scalar shorter than its width");
    *v = kr_get_be32(t.value);
    return true;
}

// The zero fill is what the readers build on: a field whose type is absent reads as 0 or null, and
// a half-built record can be freed because its unset pointers are null.
void *zalloc(size_t bytes)
{
    // The heap takes a 32-bit size, so a larger request is refused here instead of being cut down
    // by the cast below.
    if (kr_acl_heap == KR_HEAP_NULL || bytes > UINT32_MAX) return nullptr;
    void *p = kr_heap_alloc(kr_acl_heap, (uint32_t)bytes);
    if (p != nullptr) memset(p, 0, bytes);
    return p;
}
void release(void *p)
{
    if (p != nullptr) kr_heap_free(kr_acl_heap, p);
}

// An array of 'count' items, null when count is 0. The caller says no memory.
template <typename T>
bool new_items(T **out, uint16_t count)
{
    *out = nullptr;
    if (count == 0) return true;
    *out = static_cast<T *>(zalloc(sizeof(T) * count));
    return *out != nullptr;
}

bool no_memory(const char *fn)
{
    HCUTS_ERR("HCUTS_NO_MEM %s: Failed to allocate %s\n", fn, "array");
    return false;
}

// A replaced array is freed: a type given twice keeps its later value.
template <typename T>
void replace_array(T **field, T *fresh)
{
    release(*field);
    *field = fresh;
}

// ---- Nested readers ------------------------------------------------------------------------------

bool hcuts_crit_range_to_struct(hcuts_crit_range_t *r, const uint8_t *p, uint32_t len)
{
    const char *fn = __func__;
    tlv_array_t a;
    if (!open_array(fn, p, len, &a)) return false;
    const uint8_t *q = a.first;
    for (uint32_t i = 0; i < a.count; i++) {
        tlv_t t = tlv_at(q);
        q = tlv_next(t);
        if (t.type == T_LOW) {
            if (!get_u32(fn, t, &r->low)) return false;
        } else if (t.type == T_HIGH) {
            if (!get_u32(fn, t, &r->high)) return false;
        } else {
            skipped(t.type);
        }
    }
    return true;
}

bool hcuts_dim_desc_entry_to_struct(hcuts_dim_desc_entry_t *e, const uint8_t *p, uint32_t len)
{
    const char *fn = __func__;
    tlv_array_t a;
    if (!open_array(fn, p, len, &a)) return false;
    const uint8_t *q = a.first;
    for (uint32_t i = 0; i < a.count; i++) {
        tlv_t t = tlv_at(q);
        q = tlv_next(t);
        if (t.type == T_RANGE) {
            if (!hcuts_crit_range_to_struct(&e->range, t.value, t.len)) return false;
        } else if (t.type == T_FLAG) {
            if (!get_u8(fn, t, &e->flag)) return false;
        } else {
            skipped(t.type);
        }
    }
    return true;
}

// Member i of an array fills item i; a member of another type leaves it zero.
template <typename T, typename Fill>
bool read_items(const char *fn, const uint8_t *p, uint32_t len, uint16_t item_type, T **out, uint16_t *n,
                Fill fill)
{
    tlv_array_t a;
    *out = nullptr;
    *n = 0;
    if (!open_array(fn, p, len, &a)) return false;
    T *items;
    if (!new_items(&items, a.count)) return no_memory(fn);
    const uint8_t *q = a.first;
    for (uint32_t i = 0; i < a.count; i++) {
        tlv_t t = tlv_at(q);
        q = tlv_next(t);
        if (t.type != item_type) {
            skipped(t.type);
            continue;
        }
        if (!fill(t, &items[i])) {
            // One release is enough because the items used here, scalars and flat descriptors,
            // hold no allocations of their own.
            release(items);
            return false;
        }
    }
    *out = items;
    *n = a.count;
    return true;
}

bool hcuts_dim_desc_array_to_struct(hcuts_dim_desc_entry_t **out, uint16_t *n, const uint8_t *p, uint32_t len)
{
    return read_items(__func__, p, len, T_DESC, out, n, [](const tlv_t &t, hcuts_dim_desc_entry_t *e) {
        return hcuts_dim_desc_entry_to_struct(e, t.value, t.len);
    });
}

// On failure d may already hold a descriptor array, which the caller has to release;
// hcuts_trie_to_struct does so.
bool hcuts_dim_default_to_struct(hcuts_dim_default_t *d, const uint8_t *p, uint32_t len)
{
    const char *fn = __func__;
    tlv_array_t a;
    if (!open_array(fn, p, len, &a)) return false;
    uint16_t have = 0;
    const uint8_t *q = a.first;
    for (uint32_t i = 0; i < a.count; i++) {
        tlv_t t = tlv_at(q);
        q = tlv_next(t);
        if (t.type == T_DESC_COUNT) {
            if (!get_u16(fn, t, &d->count)) return false;
        } else if (t.type == T_DESC_ARRAY) {
            hcuts_dim_desc_entry_t *descs;
            if (!hcuts_dim_desc_array_to_struct(&descs, &have, t.value, t.len)) return false;
            replace_array(&d->descs, descs);
        } else {
            skipped(t.type);
        }
    }
    // Checked after the loop because the count and the array can come in either order. A count of
    // 3 with 2 descriptors is refused, a count of 2 with 3 is accepted, and a missing array counts
    // as 0.
    if (d->count > have) return malformed(fn, "fewer default descriptors than their count");
    return true;
}

template <typename T>
bool read_scalar_items(const char *fn, const uint8_t *p, uint32_t len, uint16_t item_type, T **out, uint16_t *n)
{
    // The item's size picks the scalar reader at compile time. The captured fn makes the error
    // message name the reader that asked for the list.
    return read_items(fn, p, len, item_type, out, n, [fn](const tlv_t &t, T *v) {
        if constexpr (sizeof(T) == 1) return get_u8(fn, t, v);
        else if constexpr (sizeof(T) == 2) return get_u16(fn, t, v);
        else return get_u32(fn, t, v);
    });
}

bool hcuts_dim_map_array_to_struct(uint16_t **out, uint16_t *n, const uint8_t *p, uint32_t len)
{
    return read_scalar_items(__func__, p, len, T_DIM_MAP_ITEM, out, n);
}
bool hcuts_dim_present_array_to_struct(uint8_t **out, uint16_t *n, const uint8_t *p, uint32_t len)
{
    return read_scalar_items(__func__, p, len, T_DIM_PRESENT_ITEM, out, n);
}
bool hcuts_rev_dim_map_array_to_struct(uint16_t **out, uint16_t *n, const uint8_t *p, uint32_t len)
{
    return read_scalar_items(__func__, p, len, T_REV_DIM_MAP_ITEM, out, n);
}
bool hcuts_node_rulelist_array_to_struct(uint16_t **out, uint16_t *n, const uint8_t *p, uint32_t len)
{
    return read_scalar_items(__func__, p, len, T_INTERNAL_ITEM, out, n);
}
bool hcuts_node_ruleid_array_to_struct(uint16_t **out, uint16_t *n, const uint8_t *p, uint32_t len)
{
    return read_scalar_items(__func__, p, len, T_RULE_ID_ITEM, out, n);
}
bool hcuts_node_child_array_to_struct(uint32_t **out, uint16_t *n, const uint8_t *p, uint32_t len)
{
    return read_scalar_items(__func__, p, len, T_CHILD_ITEM, out, n);
}

bool hcuts_dim_info_entry_to_struct(hcuts_dim_info_entry_t *e, const uint8_t *p, uint32_t len)
{
    const char *fn = __func__;
    tlv_array_t a;
    if (!open_array(fn, p, len, &a)) return false;
    const uint8_t *q = a.first;
    for (uint32_t i = 0; i < a.count; i++) {
        tlv_t t = tlv_at(q);
        q = tlv_next(t);
        if (t.type == T_RANGE) {
            if (!hcuts_crit_range_to_struct(&e->range, t.value, t.len)) return false;
        } else if (t.type == T_IS_CUT) {
            if (!get_u8(fn, t, &e->is_cut)) return false;
        } else if (t.type == T_NUM_CUTS) {
            if (!get_u16(fn, t, &e->num_cuts)) return false;
        } else {
            skipped(t.type);
        }
    }
    return true;
}

bool hcuts_dim_info_array_to_struct(hcuts_dim_info_entry_t **out, uint16_t *n, const uint8_t *p, uint32_t len)
{
    return read_items(__func__, p, len, T_DIM_INFO_ENTRY, out, n, [](const tlv_t &t, hcuts_dim_info_entry_t *e) {
        return hcuts_dim_info_entry_to_struct(e, t.value, t.len);
    });
}

// A rule's own descriptor count, for the check against num_dims.
bool hcuts_rule_entry_to_struct(hcuts_rule_entry_t *r, uint16_t *ndescs, const uint8_t *p, uint32_t len)
{
    const char *fn = __func__;
    tlv_array_t a;
    *ndescs = 0;
    if (!open_array(fn, p, len, &a)) return false;
    const uint8_t *q = a.first;
    for (uint32_t i = 0; i < a.count; i++) {
        tlv_t t = tlv_at(q);
        q = tlv_next(t);
        // A break inside the switch leaves only the switch, so the outcome is carried in this flag
        // and tested once below it.
        bool ok = true;
        switch (t.type) {
        case T_RULE_ID: ok = get_u32(fn, t, &r->rule_id); break;
        case T_ACTION: ok = get_u8(fn, t, &r->action); break;
        case T_SPLIT: ok = get_u8(fn, t, &r->is_split_rule); break;
        case T_LOG: ok = get_u8(fn, t, &r->log); break;
        case T_DESC_ARRAY: {
            hcuts_dim_desc_entry_t *descs;
            ok = hcuts_dim_desc_array_to_struct(&descs, ndescs, t.value, t.len);
            if (ok) {
                replace_array(&r->dims, descs);
                // Set together with the pointer so that pack_dims and hcuts_free_rules know this
                // block belongs to the rule alone.
                r->owns_dims = 1;
            }
            break;
        }
        default:   // unknown types of a rule are passed over silently
            break;
        }
        if (!ok) return false;
    }
    return true;
}

// A node as the reader builds it, each list in a block of its own.
void free_node_parts(hcuts_node_t *node)
{
    if (node == nullptr) return;
    release(node->internal_rules);
    release(node->rule_ids);
    release(node->children);
    release(node->dim_info);
    release(node);
}

// Rounds n up to a multiple of a, which must not be 0: for 10 and 4, 13 / 4 is 3 and the result is
// 12; 12 stays 12.
size_t align_up(size_t n, size_t a) { return (n + a - 1) / a * a; }

// The node and its lists in one block, in the order the walk reads them (the
// rule lists, then the region and the children): a lookup meets one block
// per node instead of five, and a leaf's rule list shares the node's line.
hcuts_node_t *pack_node(const hcuts_node_t *n, uint16_t internal_items, uint16_t rule_id_items, uint16_t dim_items)
{
    const size_t internal_off = sizeof(hcuts_node_t);
    const size_t rule_off = internal_off + sizeof(uint16_t) * internal_items;
    // The 16-bit lists can end at an offset unfit for the wider entries. With 3 internal rules and
    // 2 rule ids they take 10 bytes after the node, so an alignment of 4 adds 2 bytes of padding.
    const size_t info_off = align_up(rule_off + sizeof(uint16_t) * rule_id_items, alignof(hcuts_dim_info_entry_t));
    const size_t child_off = align_up(info_off + sizeof(hcuts_dim_info_entry_t) * dim_items, alignof(uint32_t));
    const size_t size = child_off + sizeof(uint32_t) * n->num_children;
    auto *block = static_cast<uint8_t *>(zalloc(size));
    if (block == nullptr) return nullptr;
    auto *p = reinterpret_cast<hcuts_node_t *>(block);
    *p = *n;
    auto place = [&](auto *src, size_t off, size_t items) {
        using T = std::remove_pointer_t<decltype(src)>;
        // An empty list becomes null instead of an address inside the block that no item stands
        // at.
        if (src == nullptr || items == 0) return static_cast<T *>(nullptr);
        memcpy(block + off, src, sizeof(T) * items);
        return reinterpret_cast<T *>(block + off);
    };
    p->dim_info = place(n->dim_info, info_off, dim_items);
    p->children = place(n->children, child_off, n->num_children);
    p->internal_rules = place(n->internal_rules, internal_off, internal_items);
    p->rule_ids = place(n->rule_ids, rule_off, rule_id_items);
    return p;
}

// The batch's descriptors in one block, num_dims per rule in rule order (what
// the walk reads of a rule lies together, without a block header between
// rules); the first rule owns the block.
bool pack_dims(hcuts_rule_entry_t *rules, uint16_t count, uint16_t num_dims)
{
    hcuts_dim_desc_entry_t *block = nullptr;
    if (num_dims != 0 && count != 0) {
        block = static_cast<hcuts_dim_desc_entry_t *>(zalloc(sizeof(hcuts_dim_desc_entry_t) * num_dims * count));
        // No rule has been changed yet at this point, so the caller can still free the batch with
        // the old ownership marks.
        if (block == nullptr) return false;
    }
    for (uint32_t i = 0; i < count; i++) {
        hcuts_rule_entry_t &r = rules[i];
        if (block != nullptr) memcpy(block + (size_t)i * num_dims, r.dims, sizeof(hcuts_dim_desc_entry_t) * num_dims);
        // The old array goes only after its entries were copied and before the pointer is
        // replaced. With num_dims 0 there is nothing to copy, and the rule ends with null
        // descriptors.
        if (r.owns_dims) release(r.dims);
        r.dims = block != nullptr ? block + (size_t)i * num_dims : nullptr;
        r.owns_dims = block != nullptr && i == 0 ? 1 : 0;
    }
    return true;
}

}  // namespace

// ---- The payload readers ---------------------------------------------------------------------------

int hcuts_trie_to_struct(const uint8_t *tlv, uint32_t len, hcuts_trie_t **out)
{
    const char *fn = __func__;
    *out = nullptr;
    tlv_array_t a;
    if (!open_array(fn, tlv, len, &a)) return 1;
    auto *trie = static_cast<hcuts_trie_t *>(zalloc(sizeof(hcuts_trie_t)));
    if (trie == nullptr) {
        HCUTS_ERR("HCUTS_NO_MEM %s: Failed to allocate trie\n", fn);
        return 1;
    }
    uint16_t dim_map_items = 0, unused = 0;
    bool ok = true;
    const uint8_t *q = a.first;
    for (uint32_t i = 0; i < a.count && ok; i++) {
        tlv_t t = tlv_at(q);
        q = tlv_next(t);
        switch (t.type) {
        case T_MAX_NODES: ok = get_u32(fn, t, &trie->max_nodes); break;
        case T_NO_NODES: ok = get_u32(fn, t, &trie->no_nodes); break;
        case T_MAX_DEPTH: ok = get_u16(fn, t, &trie->max_depth); break;
        case T_ELIMINATED: ok = get_u16(fn, t, &trie->rules_eliminated); break;
        case T_STORED: ok = get_u16(fn, t, &trie->rules_stored); break;
        case T_INTERNAL: ok = get_u16(fn, t, &trie->rules_internal); break;
        case T_BUCKET: ok = get_u8(fn, t, &trie->bucket_size); break;
        case T_SPFAC: ok = get_u32(fn, t, &trie->spfac); break;
        case T_REDUN: ok = get_u8(fn, t, &trie->redun); break;
        case T_TLV9: ok = get_u8(fn, t, &trie->tlv9_byte); break;
        case T_PUSH: ok = get_u8(fn, t, &trie->push); break;
        case T_PUSHTHRES: ok = get_u16(fn, t, &trie->pushthres); break;
        case T_NUM_RULES: ok = get_u16(fn, t, &trie->num_rules); break;
        case T_ORIG_NUMRULES: ok = get_u16(fn, t, &trie->orig_numrules); break;
        case T_NUM_DIMS: ok = get_u16(fn, t, &trie->num_dims); break;
        case T_TLV15: ok = get_u16(fn, t, &trie->tlv15_word); break;
        case T_ROOT: ok = get_u32(fn, t, &trie->root_node_id); break;
        case T_DIM_DEFAULT: {
            // Read into a local first, so the trie's earlier defaults stay whole until the new
            // ones have passed. The assignment then hands the descriptor array over to the trie.
            hcuts_dim_default_t d{};
            ok = hcuts_dim_default_to_struct(&d, t.value, t.len);
            if (ok) {
                release(trie->dim_default.descs);
                trie->dim_default = d;
            } else {
                release(d.descs);
            }
            break;
        }
        case T_DIM_MAP: {
            uint16_t *items;
            ok = hcuts_dim_map_array_to_struct(&items, &dim_map_items, t.value, t.len);
            if (ok) replace_array(&trie->dim_map, items);
            break;
        }
        case T_DIM_PRESENT: {
            uint8_t *items;
            ok = hcuts_dim_present_array_to_struct(&items, &unused, t.value, t.len);
            if (ok) replace_array(&trie->dim_present, items);
            break;
        }
        case T_REV_DIM_MAP: {
            uint16_t *items;
            ok = hcuts_rev_dim_map_array_to_struct(&items, &unused, t.value, t.len);
            if (ok) replace_array(&trie->rev_dim_map, items);
            break;
        }
        default:
            skipped(t.type);
            break;
        }
    }
    // Waits for the end of the loop since num_dims may follow the map. With num_dims 5, a map of 4
    // items is refused, and so is a missing one, which counts as 0.
    if (ok && dim_map_items < trie->num_dims) ok = malformed(fn, "a dimension map shorter than num_dims");
    if (!ok) {
        // Works on a partly read trie because it was allocated zeroed: tables and maps that were
        // not set are null and are passed over.
        hcuts_free_trie(trie);
        return 1;
    }
    *out = trie;
    return 0;
}

// num_dims should be that of the trie the batch is meant for, since the packed descriptors are
// laid out by it. On success the caller owns the batch. An empty array also succeeds, with *out
// null and a count of 0, so test the return value and not the pointer.
int hcuts_rules_to_struct(const uint8_t *tlv, uint32_t len, uint16_t num_dims, hcuts_rule_entry_t **out,
                          uint16_t *count)
{
    const char *fn = __func__;
    *out = nullptr;
    tlv_array_t a;
    if (!open_array(fn, tlv, len, &a)) return 1;
    HCUTS_DEBUG("krhcuts: num tlvs %d\n", (int)a.count);
    hcuts_rule_entry_t *rules;
    if (!new_items(&rules, a.count)) {
        no_memory(fn);
        return 1;
    }
    const uint8_t *q = a.first;
    for (uint32_t i = 0; i < a.count; i++) {
        tlv_t t = tlv_at(q);
        q = tlv_next(t);
        uint16_t ndescs = 0;
        if (t.type == T_RULE) {
            HCUTS_DEBUG("krhcuts: rule entry\n");
            if (!hcuts_rule_entry_to_struct(&rules[i], &ndescs, t.value, t.len)) {
                // The full count is right even when the loop stops early, as rules not reached are
                // still zeroed and own nothing.
                hcuts_free_rules(rules, a.count);
                return 1;
            }
        } else {
            skipped(t.type);
        }
        // A skipped member has 0 descriptors, so one of another type refuses the whole batch
        // whenever num_dims is above 0.
        if (ndescs < num_dims) {
            malformed(fn, "a rule with fewer descriptors than num_dims");
            hcuts_free_rules(rules, a.count);
            return 1;
        }
    }
    if (!pack_dims(rules, a.count, num_dims)) {
        no_memory(fn);
        hcuts_free_rules(rules, a.count);
        return 1;
    }
    *out = rules;
    *count = a.count;
    return 0;
}

// Reads the lists into separate blocks, checks them against the counts, then packs everything into
// a single block that the caller owns. The node id's range is not looked at until
// hcuts_trie_put_node.
int hcuts_node_to_struct(const uint8_t *tlv, uint32_t len, uint16_t num_dims, hcuts_node_t **out)
{
    const char *fn = __func__;
    *out = nullptr;
    tlv_array_t a;
    if (!open_array(fn, tlv, len, &a)) return 1;
    auto *node = static_cast<hcuts_node_t *>(zalloc(sizeof(hcuts_node_t)));
    if (node == nullptr) {
        no_memory(fn);
        return 1;
    }
    uint16_t internal_items = 0, rule_id_items = 0, dim_info_items = 0;
    bool ok = true;
    const uint8_t *q = a.first;
    for (uint32_t i = 0; i < a.count && ok; i++) {
        tlv_t t = tlv_at(q);
        q = tlv_next(t);
        switch (t.type) {
        case T_IS_LEAF: ok = get_u8(fn, t, &node->is_leaf); break;
        case T_HAS_INTERNAL: ok = get_u8(fn, t, &node->has_internal_rules); break;
        case T_NUM_INTERNAL: ok = get_u16(fn, t, &node->num_internal_rules); break;
        case T_NRULES: ok = get_u16(fn, t, &node->nrules); break;
        case T_NODE_ID: ok = get_u32(fn, t, &node->node_id); break;
        case T_LEVEL: ok = get_u16(fn, t, &node->level); break;
        case T_INTERNAL_RULES: {
            uint16_t *items;
            ok = hcuts_node_rulelist_array_to_struct(&items, &internal_items, t.value, t.len);
            if (ok) replace_array(&node->internal_rules, items);
            break;
        }
        case T_RULE_IDS: {
            uint16_t *items;
            ok = hcuts_node_ruleid_array_to_struct(&items, &rule_id_items, t.value, t.len);
            if (ok) replace_array(&node->rule_ids, items);
            break;
        }
        case T_DIM_INFO: {
            hcuts_dim_info_entry_t *items;
            ok = hcuts_dim_info_array_to_struct(&items, &dim_info_items, t.value, t.len);
            if (ok) replace_array(&node->dim_info, items);
            break;
        }
        case T_CHILDREN: {
            uint32_t *items;
            // The child count has no TLV of its own; it is the length of this array.
            ok = hcuts_node_child_array_to_struct(&items, &node->num_children, t.value, t.len);
            if (ok) replace_array(&node->children, items);
            break;
        }
        default:
            skipped(t.type);
            break;
        }
    }
    // These three checks let later readers, such as the printer, run up to the node's counts and
    // num_dims without knowing the real list lengths. They stand after the loop because a count
    // may come before or after its list.
    if (ok && internal_items < node->num_internal_rules)
        ok = malformed(fn, "an internal rule list shorter than its count");
    if (ok && rule_id_items < node->nrules) ok = malformed(fn, "a rule id list shorter than nrules");
    if (ok && dim_info_items < num_dims) ok = malformed(fn, "dimension information shorter than num_dims");
    hcuts_node_t *packed = ok ? pack_node(node, internal_items, rule_id_items, dim_info_items) : nullptr;
    // The other failures have logged their reason already, so only a failed packing is reported
    // here.
    if (ok && packed == nullptr) no_memory(fn);
    // Runs on success as well, as the packed copy no longer refers to these blocks.
    free_node_parts(node);
    if (packed == nullptr) return 1;
    *out = packed;
    return 0;
}

// ---- Ownership -------------------------------------------------------------------------------------

int hcuts_trie_alloc_tables(hcuts_trie_t *trie)
{
    if (trie == nullptr) return 1;
    // Added in 64 bits so that the largest no_nodes does not wrap to 0 slots.
    const uint64_t slots = (uint64_t)trie->no_nodes + 1;
    auto *nodes = static_cast<hcuts_node_t **>(slots * sizeof(hcuts_node_t *) <= UINT32_MAX
                                                   ? zalloc(slots * sizeof(hcuts_node_t *))
                                                   : nullptr);
    if (nodes == nullptr) return 1;
    hcuts_rule_entry_t *rules;
    if (!new_items(&rules, trie->num_rules)) {
        release(nodes);
        return 1;
    }
    hcuts_dim_desc_entry_t *dims = nullptr;
    const size_t ndescs = (size_t)trie->num_rules * trie->num_dims;
    if (ndescs != 0) {
        dims = static_cast<hcuts_dim_desc_entry_t *>(zalloc(ndescs * sizeof(hcuts_dim_desc_entry_t)));
        if (dims == nullptr) {
            release(rules);
            release(nodes);
            return 1;
        }
    }
    // The tables are attached only once all of them exist, so there is no state with just some of
    // them set.
    trie->nodes = nodes;
    trie->rules = rules;
    trie->rule_dims = dims;
    trie->rules_filled = 0;
    trie->nodes_held = 0;
    return 0;
}

// Takes the node over in every case: a refused one is freed here, so the caller must not use or
// free it after a return of 1. Valid ids run from 1 to no_nodes.
int hcuts_trie_put_node(hcuts_trie_t *trie, hcuts_node_t *node)
{
    if (node == nullptr) return 1;
    if (trie == nullptr || trie->nodes == nullptr || node->node_id == 0 || node->node_id > trie->no_nodes) {
        hcuts_free_node(node);
        return 1;
    }
    hcuts_node_t *old = trie->nodes[node->node_id];
    trie->nodes[node->node_id] = node;
    if (old == nullptr) {
        // Counts filled slots, not calls: a node that replaces another with the same id leaves the
        // number as it was.
        trie->nodes_held++;
    } else {
        hcuts_free_node(old);
    }
    return 0;
}

// Takes the batch over whether it is accepted or refused. The batch must have been read with this
// trie's num_dims, because that many descriptors are copied per rule.
int hcuts_trie_put_rules(hcuts_trie_t *trie, uint32_t at, hcuts_rule_entry_t *batch, uint16_t count)
{
    // Batches must arrive in order without gaps or repeats. With 100 rules filled of 150, a batch
    // of 50 at 100 fits, while 51 rules or a start at 90 is refused. Comparing 'at' first also
    // bounds it to 16 bits, so the sum cannot wrap.
    if (trie == nullptr || trie->rules == nullptr || at != trie->rules_filled || at + count > trie->num_rules) {
        hcuts_free_rules(batch, count);
        return 1;
    }
    const uint16_t nd = trie->num_dims;
    for (uint32_t i = 0; i < count; i++) {
        hcuts_rule_entry_t &r = trie->rules[at + i];
        r = batch[i];
        r.dims = nd != 0 ? trie->rule_dims + (size_t)(at + i) * nd : nullptr;
        // The copied flag is 1 for a packed batch's first rule. Left set, hcuts_free_rules would
        // release an address inside rule_dims, which the trie frees as a whole.
        r.owns_dims = 0;
        if (nd != 0) memcpy(r.dims, batch[i].dims, sizeof(hcuts_dim_desc_entry_t) * nd);
    }
    trie->rules_filled = (uint16_t)(at + count);
    // Must come after the loop, which still reads the descriptors in the batch's block.
    hcuts_free_rules(batch, count);
    return 0;
}

// Handles each stage of a rule array by its flags: while being read each rule may own its
// descriptors, after pack_dims only the first does, and in the trie's table none do.
void hcuts_free_rules(hcuts_rule_entry_t *rules, uint32_t count)
{
    if (rules == nullptr) return;
    for (uint32_t i = 0; i < count; i++)
        if (rules[i].owns_dims) release(rules[i].dims);
    release(rules);
}

// One release covers the lists too, as pack_node put them in the node's block.
void hcuts_free_node(hcuts_node_t *node) { release(node); }

void hcuts_free_trie(hcuts_trie_t *trie)
{
    if (trie == nullptr) return;
    hcuts_free_rules(trie->rules, trie->num_rules);
    if (trie->nodes != nullptr) {
        // Slot 0 stays empty because hcuts_trie_put_node refuses id 0. The 64-bit counter lets the
        // loop end even when no_nodes is the largest 32-bit value.
        for (uint64_t id = 1; id <= trie->no_nodes; id++) hcuts_free_node(trie->nodes[id]);
        release(trie->nodes);
    }
    release(trie->rule_dims);
    release(trie->dim_present);
    release(trie->rev_dim_map);
    release(trie->dim_map);
    release(trie->dim_default.descs);
    release(trie);
}
