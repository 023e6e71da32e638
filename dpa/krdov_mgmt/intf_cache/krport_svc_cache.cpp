// A virtual port's service insertion (its organisation and its binding to a
// service path), security group tag, multi-MAC capability and LISP setting.
#include <cstring>

#include "kr_bytes.h"
#include "krdebug.h"
#include "krport_feat_cache.h"

// Holds five settings of a virtual port in the node and moves them into the port record.
// Organisation, service binding and LISP are treated as blocks of bytes, with callbacks that write
// the record, test for default, compare and trace. Security group tag and multi-MAC capability are
// plain scalar items. The row macros supply the operations, except for multi-MAC, whose incoming
// value is wider than the stored one and is narrowed first. Callbacks get raw bytes of the node's
// cached or temporary copy and must cope with what each kind of note passes them.
uint32_t kr_debug_print_krportwqs_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportmmc_cache = KR_DEBUG_DEFAULT;

namespace {

// ---- Service organisation: one byte, non-zero in an organisation -------------------

// A re-sent organisation is programmed again when it is not 0, even as cached.
bool org_same(const uint8_t *a, const uint8_t *b) { return a[0] == 0 && b[0] == 0; }

// For the applied note, x and y are the re-sent and changed states, and a null block means nothing
// was pushed. The note for a written temporary value reads the block without a test, so it must be
// given one.
void org_note(const kr_port_block_item_t *it, const char *fn, kr_port_note_t what, const intf_cache *node, int x,
              int y, const uint8_t *a, const uint8_t *)
{
    uint32_t debug = *it->debug;
    if (what == KR_PORT_NOTE_TEMP_WRITTEN) {
        kr_cache_trace(debug, fn, __LINE__, "VNS_PORT_ORG_CACHE: update, valid %d ltl %d\n", a[0], (int)node->ltl);
    } else if (what == KR_PORT_NOTE_APPLIED) {
        kr_cache_trace(debug, fn, __LINE__,
                       "VNS_PORT_ORG_CACHE: apply, ltl %d proc %d updt %d reprog_needed %d push_config %d valid %d\n",
                       (int)node->ltl, x, y, node->reprog != 0, a != nullptr, a != nullptr ? a[0] : 0);
    }
}

// There is no default test in this row, hence the null pointer before org_same. With that
// comparison a cached 1 and a re-sent 1 count as different, while 0 and 0 are the same. The lambda
// captures nothing, which lets it serve as a plain function pointer.
const kr_port_block_item_t org_item = {
    57, &kr_debug_print_krportvnsorg_cache, KR_PORT_BLOCK(vns_org, temp_vns_org), KR_PCFG_F_VNS_ORG,
    [](kr_port_config_t *r, const uint8_t *v) { kr_pcfg_put_u8(r, KR_PCFG_VNS_ORG, v[0]); }, nullptr, org_same,
    1, 0, 1, 1, org_note,
};

// ---- Service binding: a 16-byte record, unbound while its valid byte is 0 ----------------

kr_svcbind_cfg_t binding(const uint8_t *v)
{
    // Copies the record out, so callers read the fields without casting a byte pointer and cannot
    // change the node through the result.
    kr_svcbind_cfg_t b;
    memcpy(&b, v, sizeof b);
    return b;
}

// Byte 13 does not count, nor anything of two unbound records.
bool bind_same(const uint8_t *a, const uint8_t *b)
{
    // Fields are compared one by one because a memcmp would include byte 13. Two records with
    // valid 0 and sp_id 4 and 9 are the same, but once either is valid all the listed fields
    // count.
    kr_svcbind_cfg_t x = binding(a), y = binding(b);
    if (x.valid == 0 && y.valid == 0) return true;
    return x.valid == y.valid && x.first[0] == y.first[0] && x.first[1] == y.first[1] && x.ltl == y.ltl &&
           x.sp_id == y.sp_id && x.ep_id == y.ep_id && x.sp_tbl_indx == y.sp_tbl_indx;
}

// Looks at the valid byte alone, in step with bind_same: two records that pass here also compare
// as equal, whatever their other fields hold.
bool bind_default(const uint8_t *v) { return binding(v).valid == 0; }

void put_binding(kr_port_config_t *rec, const uint8_t *v)
{
    // Each field is written at its own offset in little-endian order, so the record does not
    // depend on the host's byte order. The offsets 0, 2, 4, 8, 10, 12, 13 and 14 fill 16 bytes
    // without a gap, so a field cannot grow without moving the others.
    kr_svcbind_cfg_t b = binding(v);
    uint8_t *p = rec->bytes + KR_PCFG_SVC_BIND;
    kr_put_le16(p, b.first[0]);
    kr_put_le16(p + 2, b.first[1]);
    kr_put_le32(p + 4, b.ltl);
    kr_put_le16(p + 8, b.sp_id);
    kr_put_le16(p + 10, b.ep_id);
    p[12] = b.valid;
    // Byte 13 is not taken from the node, so whatever it holds there does not reach the record.
    p[13] = 0;
    kr_put_le16(p + 14, b.sp_tbl_indx);
}

// Unlike the organisation's note, this one also traces writes to the cached copy. Those lines show
// the ltl carried in the binding, while the applied line shows the node's own.
void bind_note(const kr_port_block_item_t *it, const char *fn, kr_port_note_t what, const intf_cache *node, int x,
               int y, const uint8_t *a, const uint8_t *)
{
    uint32_t debug = *it->debug;
    if (what == KR_PORT_NOTE_TEMP_WRITTEN || what == KR_PORT_NOTE_CACHED_WRITTEN) {
        kr_svcbind_cfg_t b = binding(a);
        kr_cache_trace(debug, fn, __LINE__,
                       "VNS_PORT_SVCBIND_CACHE: update, valid %d ltl %d sp_id %d ep_id %d sp_tbl_indx %d\n", b.valid,
                       (int)b.ltl, b.sp_id, b.ep_id, b.sp_tbl_indx);
    } else if (what == KR_PORT_NOTE_APPLIED) {
        // An apply that pushed nothing passes a null block; the empty record then lets the trace
        // print valid 0 and index 0.
        kr_svcbind_cfg_t b = a != nullptr ? binding(a) : kr_svcbind_cfg_t{};
        kr_cache_trace(debug, fn, __LINE__,
                       "VNS_PORT_SVCBIND_CACHE: apply, ltl %d proc %d updt %d reprog_needed %d push_config %d valid %d "
                       "svcpath_tbl_indx %d\n",
                       (int)node->ltl, x, y, node->reprog != 0, a != nullptr, b.valid, b.sp_tbl_indx);
    }
}

const kr_port_block_item_t bind_item = {
    58, &kr_debug_print_krportvnssvcbind_cache, KR_PORT_BLOCK(svcbind, temp_svcbind), KR_PCFG_F_SVC_BIND,
    put_binding, bind_default, bind_same, 1, 0, 1, 1, bind_note,
};

// ---- Port LISP: enable, gateway and mask ---------------------------------------------------

// Only the enable's low byte reaches the data path, so that is all the
// default test looks at; every other comparison takes all 12 bytes.
kr_port_lisp_cfg_t lisp(const uint8_t *v)
{
    kr_port_lisp_cfg_t l;
    memcpy(&l, v, sizeof l);
    return l;
}

bool lisp_default(const uint8_t *v)
{
    kr_port_lisp_cfg_t l = lisp(v);
    // An enable of 0x100 with gateway and mask 0 is default here, since its low byte is 0,
    // although a comparison of all 12 bytes with an empty setting finds a difference.
    return (l.enable & 0xff) == 0 && l.gateway == 0 && l.mask == 0;
}

void put_lisp(kr_port_config_t *rec, const uint8_t *v)
{
    kr_port_lisp_cfg_t l = lisp(v);
    // The cast drops the upper three bytes of the enable, so 0x101 is programmed as 1. Gateway and
    // mask go in as whole words.
    kr_pcfg_put_u8(rec, KR_PCFG_LISP_ENABLE, (uint8_t)l.enable);
    kr_pcfg_put_u32(rec, KR_PCFG_LISP_GATEWAY, l.gateway);
    kr_pcfg_put_u32(rec, KR_PCFG_LISP_MASK, l.mask);
}

void lisp_note(const kr_port_block_item_t *it, const char *fn, kr_port_note_t what, const intf_cache *, int x, int,
               const uint8_t *a, const uint8_t *b)
{
    uint32_t debug = *it->debug;
    // Some notes may come without a block, so a null one is read as an empty setting.
    kr_port_lisp_cfg_t l = a != nullptr ? lisp(a) : kr_port_lisp_cfg_t{};
    switch (what) {
    case KR_PORT_NOTE_PUSH_DEFAULT:
        kr_cache_trace(debug, fn, __LINE__, "Pushing default LISP Config\n");
        break;
    case KR_PORT_NOTE_PUSH_RESENT:
        kr_cache_trace(debug, fn, __LINE__, "Pushing LISP config: en=%d gw=0x%x mask=0x%x\n", (int)l.enable,
                       l.gateway, l.mask);
        break;
    case KR_PORT_NOTE_SWITCH_VALUES: {
        // Here alone is the second block read, so this note must always bring the new owner's
        // values along with the old owner's.
        kr_port_lisp_cfg_t t = lisp(b);
        kr_cache_trace(debug, fn, __LINE__,
                       "updt_lisp = %d, from_en = %d, to_en = %d from_gw = 0x%x, to_gw = 0x%x from_mask = 0x%x "
                       "to_mask = 0x%x\n",
                       x, (int)l.enable, (int)t.enable, l.gateway, t.gateway, l.mask, t.mask);
        break;
    }
    // Prints the enable as the record receives it, low byte only, while the re-sent note above
    // prints the whole word.
    case KR_PORT_NOTE_SWITCH_PUSH:
        kr_cache_trace(debug, fn, __LINE__, "Pushing LISP state: en=%d, gw=0x%x mask=0x%x\n", (int)(l.enable & 0xff),
                       l.gateway, l.mask);
        break;
    default:
        break;
    }
}

// The null pointer stands where the other rows name their comparison, which leaves LISP with the
// comparison of the full block.
const kr_port_block_item_t lisp_item = {
    35, &kr_debug_print_krportlisp_cache, KR_PORT_BLOCK(port_lisp, temp_port_lisp), KR_PCFG_F_LISP, put_lisp,
    lisp_default, nullptr, 0, 1, 1, 0, lisp_note,
};

}  // namespace

// ---- Security group tag and multi-MAC capability: the scalar contract -----------------------

const kr_port_item_t kr_port_sgt_item = {
    61, &kr_debug_print_krportwqs_cache, KR_PORT_PAIR(sgt, temp_sgt), {KR_PCFG_SGT, 2, KR_PCFG_F_SGT}, 0, 1, 0,
    {"Temp Port SGT for ltl %d in cache updated to %d\n", "Port SGT for ltl %d in cache updated to %d\n",
     "Proc = %d, updt = %d, port sgt = %d, temp port sgt = %d\n", "Reprog port SGT\n", "Pushing default SGT Config\n",
     "Pushing SGT = %d\n", nullptr, "updt = %d, from_port_sgt = %d, to_port_sgt = %d\n", "Pushing SGT = %d\n"},
    nullptr,
};

// The node and the record keep one byte, but updates arrive as 16 bits. The row can therefore not
// be used for an update directly, and the function below narrows the value first.
const kr_port_item_t kr_port_multi_mac_capable_item = {
    64, &kr_debug_print_krportmmc_cache, KR_PORT_PAIR(multi_mac_capable, temp_multi_mac_capable),
    {KR_PCFG_MULTI_MAC, 1, KR_PCFG_F_MULTI_MAC}, 0, 1, 0,
    {"Temp Port Multi MAC for ltl %d in cache updated to %d\n", "Port Multi MAC cap for ltl %d in cache updated to %d\n",
     "Proc = %d, updt = %d, port MMP = %d, temp port MMP = %d\n", "Reprog port Multi MAC cap\n",
     "Pushing default Multi MAC cap Config\n", "Pushing Multi MAC cap = %d\n", nullptr,
     "updt = %d, from_port_mmc = %d, to_port_mmc = %d\n", "Pushing Multi MAC cap = %d\n"},
    nullptr,
};

// Multi-MAC is not among these rows, as its operations are written out below.
KR_PORT_BLOCK_ROWS(port_vns_org, org_item)
KR_PORT_BLOCK_ROWS(port_vns_svcbind, bind_item)
KR_PORT_BLOCK_ROWS(port_lisp, lisp_item)
KR_PORT_ITEM_ROWS(port_sgt, kr_port_sgt_item)

// The value arrives as 16 bits, of which the node keeps the low 8.
int kr_port_multi_mac_capable_update_cache(intf_cache *node, kr_cfg_spec_t *item)
{
    // There is nothing to narrow in these cases, so the arguments go on as they are and the shared
    // update handles them like those of any scalar item.
    if (item == nullptr || item->value == nullptr)
        return kr_port_item_update(&kr_port_multi_mac_capable_item, __func__, node, item);
    uint16_t v;
    memcpy(&v, item->value, sizeof v);
    // The upper byte is dropped: 0x0101 is kept as 1, and 0x0100 as 0. Taking the low byte by
    // value gives the same result on either byte order.
    uint8_t low = (uint8_t)(v & 0xff);
    // A copy of the item carries the narrowed value, so the sender's item is unchanged. The
    // pointer leads to a local and must not be kept after the call.
    kr_cfg_spec_t low_item = *item;
    low_item.value = &low;
    return kr_port_item_update(&kr_port_multi_mac_capable_item, __func__, node, &low_item);
}
int kr_port_multi_mac_capable_delete_cache(intf_cache *node)
{
    return kr_port_item_delete(&kr_port_multi_mac_capable_item, node);
}
int kr_port_multi_mac_capable_apply_cache(intf_cache *node, kr_port_config_t *rec, uint8_t *changed)
{
    // Apply needs no narrowing, because cached and temporary value are already single bytes. The
    // function's name is passed for the traces.
    return kr_port_item_apply(&kr_port_multi_mac_capable_item, __func__, node, rec, changed);
}
int kr_port_multi_mac_capable_switch_cache(intf_cache *from, intf_cache *to, kr_port_config_t *rec, uint8_t *changed)
{
    return kr_port_item_switch(&kr_port_multi_mac_capable_item, __func__, from, to, rec, changed);
}
int kr_port_multi_mac_capable_temp_cleanup_cache(intf_cache *node, uint32_t update)
{
    // Ends the round for this item; like apply, it works on the bytes already stored.
    return kr_port_item_temp_cleanup(&kr_port_multi_mac_capable_item, node, update);
}

// A new node belongs to no organisation and is bound to no service path.
int kr_port_vns_org_init_cache(intf_cache *node)
{
    // Both copies get the same value, so the first comparison finds no change. A null node is
    // accepted and also gives 0.
    if (node != nullptr) node->vns_org = node->temp_vns_org = 0;
    return 0;
}

int kr_port_vns_svcbind_init_cache(intf_cache *node)
{
    // The empty record has a valid byte of 0, which is what bind_default takes as unbound. Its
    // other fields are zeroed too, so no old path ids remain in the node.
    if (node != nullptr) node->svcbind = node->temp_svcbind = kr_svcbind_cfg_t{};
    return 0;
}
