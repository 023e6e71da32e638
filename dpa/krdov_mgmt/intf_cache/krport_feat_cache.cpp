// The port feature switches: iSCSI multipath, the UUFB override, layer-2
// LISP, layer-3 service and automatic static MAC learning (32-bit values) and
// the loop-detection exemption block (24 bytes, nothing configured while its
// protocol mask is 0). Unlike the link settings, a value that was not re-sent
// is still compared with the cleared temporary value at apply, so a block
// with mask 0 but other bytes set is programmed back to all zero.
#include <cstring>

#include "kr_bytes.h"
#include "krdebug.h"
#include "krport_feat_cache.h"

// Each descriptor below holds a pointer to its item's debug switch, and the note function reads it
// anew at every trace, so a changed value takes effect from the next step on.
uint32_t kr_debug_print_krportiscsimultipathenable_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportl3vnservice_cache = KR_DEBUG_DEFAULT;

namespace {

// How a value is shown in the traces.
enum shown_t { AS_NUMBER, AS_ON_OFF, AS_MASK };

// The initialisers below are positional, so the order of these members is fixed. The *_step texts
// are names put into "inside ..." lines; the others are whole formats whose conversions must fit
// 'shown': %s for AS_ON_OFF, %d for AS_NUMBER and %x for AS_MASK.
struct feat_texts {
    shown_t shown;
    const char *changed_step, *default_step, *temp_step, *cached_step;
    const char *cache_vs_new, *temp_written, *cached_written, *apply_values, *reprog, *push_default, *push_resent,
        *switch_values, *switch_push;
};

// The descriptor first, so that the note function finds its texts.
struct feat_item {
    // This must stay the first member: feat_note gets a pointer to 'item' and casts it to the
    // enclosing feat_item. With another member in front, the cast would yield a wrong address for
    // 'text'.
    kr_port_block_item_t item;
    feat_texts text;
};

// The first four bytes of a value in host order. For the switches that is the whole value, for the
// loop-detection block only its protocol mask. The copy avoids any demand on the alignment of 'v',
// which may point into a received message.
uint32_t word(const uint8_t *v)
{
    uint32_t w;
    memcpy(&w, v, sizeof w);
    return w;
}

// Any non-zero word reads as ENABLED. This is for the traces only: 1 and 2 look alike here, yet
// they compare as different and are programmed as the numbers they are.
const char *on_off(const uint8_t *v) { return word(v) != 0 ? "ENABLED" : "DISABLED"; }

// A text with 'nlead' leading numbers (l1, l2) and then one or two values,
// shown as the item shows them.
void say(const feat_texts &t, uint32_t debug, const char *fn, const char *fmt, int nlead, int l1, int l2,
         const uint8_t *a, const uint8_t *b = nullptr)
{
    // An item without a text for this step passes null and stays silent.
    if (fmt == nullptr) return;
    if (t.shown == AS_ON_OFF) {
        // The branches pass exactly as many arguments as the format has conversions. 'b' may be
        // null with no leading number or one; with two leading numbers both values are expected,
        // as the apply trace supplies them.
        const char *sa = on_off(a), *sb = b != nullptr ? on_off(b) : nullptr;
        if (nlead == 2) kr_cache_trace(debug, fn, __LINE__, fmt, l1, l2, sa, sb);
        else if (nlead == 1 && sb != nullptr) kr_cache_trace(debug, fn, __LINE__, fmt, l1, sa, sb);
        else if (nlead == 1) kr_cache_trace(debug, fn, __LINE__, fmt, l1, sa);
        else if (sb != nullptr) kr_cache_trace(debug, fn, __LINE__, fmt, sa, sb);
        else kr_cache_trace(debug, fn, __LINE__, fmt, sa);
        return;
    }
    // AS_MASK comes through here as well: it takes the same unsigned word as AS_NUMBER, and only
    // the item's format makes it hexadecimal.
    unsigned va = word(a), vb = b != nullptr ? word(b) : 0;
    if (nlead == 2) kr_cache_trace(debug, fn, __LINE__, fmt, l1, l2, va, vb);
    else if (nlead == 1 && b != nullptr) kr_cache_trace(debug, fn, __LINE__, fmt, l1, va, vb);
    else if (nlead == 1) kr_cache_trace(debug, fn, __LINE__, fmt, l1, va);
    else if (b != nullptr) kr_cache_trace(debug, fn, __LINE__, fmt, va, vb);
    else kr_cache_trace(debug, fn, __LINE__, fmt, va);
}

void inside(uint32_t debug, const char *fn, const char *name) { kr_cache_trace(debug, fn, __LINE__, "inside %s\n", name); }

// The one note function of all six items. The block engine calls it at each step with the
// descriptor, and it picks the item's wording from the texts stored beside that descriptor. It
// must therefore be set only in descriptors that are part of a feat_item.
void feat_note(const kr_port_block_item_t *it, const char *fn, kr_port_note_t what, const intf_cache *node, int x,
               int y, const uint8_t *a, const uint8_t *b)
{
    const feat_texts &t = reinterpret_cast<const feat_item *>(it)->text;
    uint32_t debug = *it->debug;
    // The engine reports ENTER before it checks its arguments, and CLEANUP also for a missing
    // node, so 'node' can be null here and the LTL then counts as 0.
    int ltl = node != nullptr ? (int)node->ltl : 0;
    switch (what) {
    case KR_PORT_NOTE_ENTER:
        inside(debug, fn, fn);
        break;
    case KR_PORT_NOTE_UPDATE_VALUES:
        inside(debug, fn, t.changed_step);
        say(t, debug, fn, t.cache_vs_new, 0, 0, 0, a, b);
        break;
    case KR_PORT_NOTE_TEMP_WRITTEN:
        inside(debug, fn, t.temp_step);
        say(t, debug, fn, t.temp_written, 1, ltl, 0, a);
        break;
    case KR_PORT_NOTE_CACHED_WRITTEN:
        inside(debug, fn, t.cached_step);
        say(t, debug, fn, t.cached_written, 1, ltl, 0, a);
        break;
    case KR_PORT_NOTE_APPLY_VALUES:
        // Here 'x' is the processed bit and 'y' the result of the comparison, the two leading
        // numbers of the format.
        inside(debug, fn, t.changed_step);
        say(t, debug, fn, t.apply_values, 2, x, y, a, b);
        break;
    case KR_PORT_NOTE_REPROG:
        // The layer-2 LISP and layer-3 items have no such text. Their apply drops the reprogram
        // flag before it makes its choice, so this step is not reported for them.
        if (t.reprog != nullptr) kr_cache_trace(debug, fn, __LINE__, "%s", t.reprog);
        break;
    case KR_PORT_NOTE_PUSH_DEFAULT:
        inside(debug, fn, t.default_step);
        kr_cache_trace(debug, fn, __LINE__, "%s", t.push_default);
        break;
    case KR_PORT_NOTE_PUSH_RESENT:
        say(t, debug, fn, t.push_resent, 0, 0, 0, a);
        break;
    case KR_PORT_NOTE_SWITCH_VALUES:
        // Both names are traced although the default test was made earlier: the engine reports
        // this step only after it found that the two values are not both default.
        inside(debug, fn, t.default_step);
        inside(debug, fn, t.changed_step);
        say(t, debug, fn, t.switch_values, 1, x, 0, a, b);
        break;
    case KR_PORT_NOTE_SWITCH_PUSH:
        say(t, debug, fn, t.switch_push, 0, 0, 0, a);
        break;
    case KR_PORT_NOTE_CLEANUP:
        // The engine passes 0 when there is no node and 1 when it is about to commit the temporary
        // value, which gives "1" and "2" in the trace.
        kr_cache_trace(debug, fn, __LINE__, "%s", x == 0 ? "1\n" : "2\n");
        break;
    case KR_PORT_NOTE_DELETE:
        kr_cache_trace(debug, fn, __LINE__, "inside %s for lltl %u\n", fn, (unsigned)ltl);
        break;
    case KR_PORT_NOTE_APPLIED:
        break;
    }
}

void put_word(kr_port_config_t *rec, uint32_t off, const uint8_t *v) { kr_pcfg_put_u32(rec, off, word(v)); }

// The block's words in the record's byte order, its addresses as they are.
void put_loop_cfg(kr_port_config_t *rec, const uint8_t *v)
{
    // The copy gives typed access to the 24 bytes without asking for alignment. The fields then go
    // to fixed offsets of the record: mask at 0, first MAC at 4, last MAC at 10, port at 16, IP
    // protocol at 18 and address at 20, which ends at byte 24.
    kr_loop_detect_cfg_t c;
    memcpy(&c, v, sizeof c);
    uint8_t *p = rec->bytes + KR_PCFG_LOOP_DETECT;
    kr_put_le32(p, c.proto_mask);
    memcpy(p + 4, c.mac_first, 6);
    memcpy(p + 10, c.mac_last, 6);
    kr_put_le16(p + 16, c.port);
    kr_put_le16(p + 18, c.ip_proto);
    memcpy(p + 20, c.dst_ip, 4);
}

// Only the mask decides. A block with mask 0 and a port of 80 counts as default here, but the byte
// comparison still finds it different from an all-zero block.
bool loop_cfg_default(const uint8_t *v) { return word(v) == 0; }

// Supplies the first nine members of feat_texts, from 'shown' to 'apply_values'; the initialiser
// that uses it goes on with 'reprog'. Both arguments must be string literals, as they are joined
// with their neighbours at compile time.
#define NUMBER_TEXTS(name, under)                                                                              \
    AS_NUMBER, "kr_is_port_" under "_changed", "kr_is_port_" under "_default", "kr_temp_port_" under "_update",  \
        "kr_port_" under "_update", "cache is %d new config is %d\n",                                            \
        "temp port " name " for ltl %d in cache updated to %d\n", "port " name " for ltl %d in cache updated to %d\n", \
        "Proc = %d, updt = %d, port " name " = %d, temp port " name " = %d\n"

constexpr uint8_t kAt = 1;   // a shorthand for the trait bytes

// The four trace and choice bytes before the note function are plain_update, reprog_clears_cached,
// compare_unsent and switch_default_test. With 0, 0, 1, 1 the reprogram flag pushes the re-sent
// value, or 0 if none was re-sent, even when the cached value is the same.
const feat_item iscsi_item = {
    {36, &kr_debug_print_krportiscsimultipathenable_cache, KR_PORT_BLOCK(iscsi_mp, temp_iscsi_mp), KR_PCFG_F_ISCSI_MP,
     [](kr_port_config_t *r, const uint8_t *v) { put_word(r, KR_PCFG_ISCSI_MP, v); }, nullptr, nullptr, 0, 0, kAt,
     kAt, feat_note},
    {NUMBER_TEXTS("iscsi multipath enable", "iscsi_multipath_enable"), "Reprog port iscsi_mp\n",
     "Pushing default port iscsi multipath enable\n", "Pushing port iscsi multipath enable = %d \n",
     "updt = %d, from_port_iscsi_multipath_enable = %d, to_port_iscsi_multipath_enable = %d\n",
     "Pushing port iscsi multipath enable = %d\n"},
};

// Same choices as for iSCSI multipath; only the traces differ, as they show a state instead of a
// number.
const feat_item uufb_item = {
    {37, &kr_debug_print_krportuufboverride_cache, KR_PORT_BLOCK(uufb_override, temp_uufb_override),
     KR_PCFG_F_UUFB_OVERRIDE, [](kr_port_config_t *r, const uint8_t *v) { put_word(r, KR_PCFG_UUFB_OVERRIDE, v); },
     nullptr, nullptr, 0, 0, kAt, kAt, feat_note},
    {AS_ON_OFF, "kr_is_port_uufb_override_changed", "kr_is_port_uufb_override_default",
     "kr_temp_port_uufb_override_update", "kr_port_uufb_override_update", "cache is %s new config is %s\n",
     "temp port UUFB override for ltl %d in cache updated to %s\n",
     "port UUFB override for ltl %d in cache updated to %s\n",
     "Proc = %d, updt = %d, port UUFB override = %s, temp port UUFB override = %s\n", "Reprog port UUFB override\n",
     "Pushing default port UUFB override\n", "Pushing port UUFB override = %s \n",
     "updt = %d, from_port_uufb_override_enable = %s, to_port_uufb_override_enable = %s\n",
     "Pushing port UUFB override = %s\n"},
};

// Layer-2 LISP and layer-3 service: the reprogram flag clears the cached
// value, so only a re-sent value other than 0 is programmed then.
const feat_item l2lisp_item = {
    {38, &kr_debug_print_krportl2lisp_cache, KR_PORT_BLOCK(l2lisp_enable, temp_l2lisp_enable), KR_PCFG_F_L2LISP,
     [](kr_port_config_t *r, const uint8_t *v) { put_word(r, KR_PCFG_L2LISP, v); }, nullptr, nullptr, 0, kAt, kAt,
     kAt, feat_note},
    {NUMBER_TEXTS("l2lisp enable", "l2lisp_enable"), nullptr, "Pushing default port l2lisp enable\n",
     "Pushing port l2lisp enable = %d \n", "updt = %d, from_port_l2lisp_enable = %d, to_port_l2lisp_enable = %d\n",
     "Pushing port l2lisp enable = %d\n"},
};

// With the flag bytes 0, 1, 1, 1, a cached 1 that is re-sent as 1 is programmed under the
// reprogram flag: the cached value is cleared first and 1 then differs from 0. Without that flag
// the two are equal and nothing is pushed.
const feat_item l3vnservice_item = {
    {52, &kr_debug_print_krportl3vnservice_cache, KR_PORT_BLOCK(l3vnservice_enable, temp_l3vnservice_enable),
     KR_PCFG_F_L3VNSERVICE, [](kr_port_config_t *r, const uint8_t *v) { put_word(r, KR_PCFG_L3VNSERVICE, v); },
     nullptr, nullptr, 0, kAt, kAt, kAt, feat_note},
    {NUMBER_TEXTS("l3vnservice enable", "l3vnservice_enable"), nullptr, "Pushing default port l3vnservice enable\n",
     "Pushing port l3vnservice enable = %d \n",
     "updt = %d, from_port_l3vnservice_enable = %d, to_port_l3vnservice_enable = %d\n",
     "Pushing port l3vnservice enable = %d\n"},
};

// The value goes unchanged into the record's disable field. It is not inverted on the way,
// although the node's member is named after the learning itself.
const feat_item auto_smac_item = {
    {50, &kr_debug_print_krportautosmaclearn_cache, KR_PORT_BLOCK(auto_smac_learning, temp_auto_smac_learning),
     KR_PCFG_F_AUTO_SMAC_DISABLE,
     [](kr_port_config_t *r, const uint8_t *v) { put_word(r, KR_PCFG_AUTO_SMAC_DISABLE, v); }, nullptr, nullptr, 0, 0,
     kAt, kAt, feat_note},
    {AS_ON_OFF, "kr_is_port_auto_smac_learn_changed", "kr_is_port_auto_smac_learn_default",
     "kr_temp_port_auto_smac_learn_update", "kr_port_auto_smac_learn_update", "cache is %s new config is %s\n",
     "temp port Auto mac learning disable for ltl %d in cache updated to %s\n",
     "port Auto Mac learning disable for ltl %d in cache updated to %s\n",
     "Proc = %d, updt = %d, port Auto smac learning disable= %s, temp Auto smac learning disable = %s\n",
     "Reprog port Auto Static mac learning disable\n", "Pushing default port Auto smac learning disable\n",
     "Pushing port Auto smac learning disable= %s \n",
     "updt = %d, from_port_auto_smac_learn_enable = %s, to_port_auto_smac_learn_enable = %s\n",
     "Pushing port Auto smac learning disable= %s\n"},
};

// The default test looks at the mask alone, while equality, left null, covers all 24 bytes. So two
// blocks with the same mask but different MAC ranges count as a change, and a switch between two
// blocks with mask 0 programs nothing whatever their other bytes hold.
const feat_item loop_detect_item = {
    {51, &kr_debug_print_krportdisloopdetect_cache, KR_PORT_BLOCK(loop_detect, temp_loop_detect),
     KR_PCFG_F_LOOP_DETECT, put_loop_cfg, loop_cfg_default, nullptr, 0, 0, kAt, kAt, feat_note},
    {AS_MASK, "kr_is_dis_loop_cfg_changed", "kr_is_dis_loop_cfg_default", "kr_temp_port_dis_loop_cfg_update",
     "kr_port_dis_loop_cfg_update", "cache is %x new config is %x\n",
     "temp dis-loop-detect for ltl %d in cache updated to %x\n", "dis-loop-detect for ltl %x in cache updated to %x\n",
     "Proc = %d, updt = %d, protos = %x, temp_protos = %x\n", "Reprog disable-loop-detect config\n",
     "Pushing default disable-loop-detect config.\n", "Pushing disable-loop-detect protos = %x \n",
     "updt = %d, from = %x, to = %x\n", "Pushing protos:  %x\n"},
};

}  // namespace

// Each line defines five external functions for one item, named after the stem, such as
// kr_port_iscsi_multipath_enable_apply_cache. Each passes its own name on, so the traces show the
// row operation and not the shared engine.
KR_PORT_BLOCK_ROWS(port_iscsi_multipath_enable, iscsi_item.item)
KR_PORT_BLOCK_ROWS(port_uufb_override, uufb_item.item)
KR_PORT_BLOCK_ROWS(port_l2lisp_enable, l2lisp_item.item)
KR_PORT_BLOCK_ROWS(port_l3vnservice_enable, l3vnservice_item.item)
KR_PORT_BLOCK_ROWS(port_auto_smac_learning, auto_smac_item.item)
KR_PORT_BLOCK_ROWS(port_disable_loop_detect, loop_detect_item.item)
