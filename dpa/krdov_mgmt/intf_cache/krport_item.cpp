// The steps every per-port item shares: update into the cached or the
// temporary value, the apply and switch decisions, the clean-up of a replay,
// and the search of a query for the asking supervisor's node.
#include "krport_item.h"

#include <cstring>

#include "krdovinfo_api.h"
#include "krlog.h"

namespace {

// Reads a value of 1, 2 or 4 bytes at a byte offset in the node and widens it without sign, so a
// stored byte 0xFF comes back as 255. The offset comes from the descriptor and the copies ask for
// no alignment.
uint32_t load(const intf_cache *node, uint16_t off, uint8_t width)
{
    const auto *p = reinterpret_cast<const uint8_t *>(node) + off;
    switch (width) {
    case 1:
        return *p;
    case 2: {
        uint16_t v;
        memcpy(&v, p, sizeof v);
        return v;
    }
    default: {
        uint32_t v;
        memcpy(&v, p, sizeof v);
        return v;
    }
    }
}

// The counterpart of load. A value wider than the field loses its upper bits: 0x12345 stored with
// width 2 reads back as 0x2345. Neighbouring members stay untouched because only 'width' bytes are
// written.
void store(intf_cache *node, uint16_t off, uint8_t width, uint32_t v)
{
    auto *p = reinterpret_cast<uint8_t *>(node) + off;
    switch (width) {
    case 1:
        *p = (uint8_t)v;
        break;
    case 2: {
        uint16_t w = (uint16_t)v;
        memcpy(p, &w, sizeof w);
        break;
    }
    default:
        memcpy(p, &v, sizeof v);
        break;
    }
}

// The received value, as wide as the item's node values.
uint32_t received(const kr_port_item_t *it, const void *value)
{
    const auto *p = static_cast<const uint8_t *>(value);
    // The width is that of the node's values, not one taken from the message, so the sender's
    // value must have at least that many bytes, in host order.
    switch (it->pair.width) {
    case 1:
        return *p;
    case 2: {
        uint16_t v;
        memcpy(&v, p, sizeof v);
        return v;
    }
    default: {
        uint32_t v;
        memcpy(&v, p, sizeof v);
        return v;
    }
    }
}

bool differ(const kr_port_item_t *it, uint32_t a, uint32_t b, uint32_t ltl)
{
    // An item's own test may treat unequal values as the same, or take the LTL into account; any
    // non-zero answer counts as a change.
    return it->differs != nullptr ? it->differs(a, b, ltl) != 0 : a != b;
}

// A fixed text, when the item has one.
void text(uint32_t debug, const char *fn, const char *t)
{
    // The text is printed through "%s", so a percent sign in it is not taken as a conversion.
    if (t != nullptr) kr_cache_trace(debug, fn, __LINE__, "%s", t);
}

// A text with values, when the item has one.
template <typename... A>
void trace(uint32_t debug, const char *fn, int line, const char *fmt, A... args)
{
    // 'fmt' comes from the descriptor, so its conversions must match the argument list at each
    // call. The null test lets an item leave out any trace.
    if (fmt != nullptr) kr_cache_trace(debug, fn, line, fmt, args...);
}

}  // namespace

// ---- Values ----------------------------------------------------------------------

uint32_t kr_port_item_cached(const kr_port_item_t *it, const intf_cache *node)
{
    return load(node, it->pair.cached, it->pair.width);
}

uint32_t kr_port_item_temp(const kr_port_item_t *it, const intf_cache *node)
{
    return load(node, it->pair.temp, it->pair.width);
}

void kr_port_item_set_cached(const kr_port_item_t *it, intf_cache *node, uint32_t v)
{
    store(node, it->pair.cached, it->pair.width, v);
}

void kr_port_item_set_temp(const kr_port_item_t *it, intf_cache *node, uint32_t v)
{
    store(node, it->pair.temp, it->pair.width, v);
}

bool kr_port_item_is_default(const kr_port_item_t *it, uint32_t v)
{
    // With a 'dflt' of 5 and zero_is_default set, both 5 and 0 count as nothing configured;
    // without it only 5 does. Apply still programs 'dflt' itself, not whichever member of the set
    // was cached.
    return v == it->dflt || (v == 0 && it->zero_is_default != 0);
}

void kr_port_item_program(const kr_port_item_t *it, intf_cache *node, kr_port_config_t *rec, uint8_t *changed,
                          uint32_t v)
{
    // Apply passes the node so that the cache matches what the record now says. Switch passes
    // null, because its value is already the new owner's cached one.
    if (node != nullptr) kr_port_item_set_cached(it, node, v);
    switch (it->rec.width) {
    case 1:
        kr_pcfg_put_u8(rec, it->rec.off, (uint8_t)v);
        break;
    case 2:
        kr_pcfg_put_u16(rec, it->rec.off, (uint16_t)v);
        break;
    default:
        kr_pcfg_put_u32(rec, it->rec.off, v);
        break;
    }
    // The flag marks the field as filled in. '*changed' is only ever set here, never cleared, so
    // one record can gather the results of many items.
    kr_pcfg_set_flag(rec, it->rec.flag);
    *changed = 1;
}

// ---- Shared steps ---------------------------------------------------------------------

void kr_port_bad_args(uint32_t debug, const char *fn) { KR_LOG(debug, KR_LVL_ERROR, "%s:Invalid input argument\n", fn); }

// The answer depends on the replay state alone. 'changed' is merely traced, so an update that
// repeats the cached value is still stored and reported like any other.
int kr_port_update_begin(uint32_t debug, const char *fn, int changed, const kr_cfg_spec_t *item)
{
    // Room for a printed MAC of 17 characters and its terminator.
    char s[18];
    kr_dov_mac_str(item->mac, s);
    kr_cache_trace(debug, fn, __LINE__, "Cfg changed = %d by DOV (%s) \n", changed != 0 ? 1 : 0, s);
    int replay = kr_dov_in_reconn_mode(kr_mac(item->mac));
    kr_cache_trace(debug, fn, __LINE__, "Reconn mode = %d for DOV %s\n", replay, s);
    return replay != 0 ? 1 : 0;
}

void kr_port_mark_resent(intf_cache *node, uint32_t sub_type)
{
    // The two marks work at different levels: the flag says that something in the node was
    // re-sent, the bit says which item. Apply consults the bit to tell a re-sent value from a
    // temporary value at rest.
    node->flags |= KR_INTF_NODE_TOUCHED;
    bmp4096_set_bit(&node->processed, (int)sub_type);
}

// The value is already cached when this is asked. A sender that may not configure thus still has
// its value kept in its own node, and the answer 1 only holds the caller back from programming it.
int kr_port_update_result(uint32_t debug, const char *fn, const kr_cfg_spec_t *item)
{
    char s[18];
    kr_dov_mac_str(item->mac, s);
    if (kr_dov_config_allowed(kr_mac(item->mac))) {
        kr_cache_trace(debug, fn, __LINE__, "Config allowed from DOV %s\n", s);
        return 0;
    }
    kr_cache_trace(debug, fn, __LINE__, "Config not allowed from DOV %s\n", s);
    return 1;
}

void kr_port_update_end(uint32_t debug, const char *fn, const intf_cache *node)
{
    kr_cache_trace(debug, fn, __LINE__, "interface(ltl : %d) cache flags = %08x\n", (int)node->ltl,
                   (unsigned)node->flags);
    kr_bmp_msg_print("Interface Subfield proc flags", &node->processed, KR_BMP4096_SIZE);
}

// The reprogram flag wins over every comparison. Without it, a cached value that was not re-sent
// goes back to the default, unless it is in the default set already. A re-sent value is pushed
// only when it differs: cached 3 and re-sent 3 give NOTHING, cached 3 and re-sent 4 give TEMP,
// cached 3 and not re-sent gives DEFAULT.
kr_port_apply_choice_t kr_port_apply_choose(bool reprog, bool processed, bool cached_is_default, bool differs)
{
    if (reprog) return processed ? KR_PORT_APPLY_TEMP : KR_PORT_APPLY_DEFAULT;
    if (!processed) return cached_is_default ? KR_PORT_APPLY_NOTHING : KR_PORT_APPLY_DEFAULT;
    return differs ? KR_PORT_APPLY_TEMP : KR_PORT_APPLY_NOTHING;
}

kr_port_apply_choice_t kr_port_apply_choose_unsent(bool reprog, bool processed, bool cached_is_default,
                                                   bool differs)
{
    kr_port_apply_choice_t c = kr_port_apply_choose(reprog, processed, cached_is_default, differs);
    // Only one case changes: not re-sent, cached value in the default set, temporary value
    // different. A re-sent value that differs was TEMP already, and the reprogram flag never
    // yields NOTHING.
    return c == KR_PORT_APPLY_NOTHING && differs ? KR_PORT_APPLY_TEMP : c;
}

// The reprogram flag pushes even when both owners have the same value; otherwise a change is
// needed that is not merely between two values of the default set.
bool kr_port_switch_programs(bool reprog, bool both_default, bool differs) { return reprog || (!both_default && differs); }

// ---- The five operations of a scalar item ------------------------------------------------

int kr_port_item_update(const kr_port_item_t *it, const char *fn, intf_cache *node, kr_cfg_spec_t *item)
{
    uint32_t debug = *it->debug;
    // The answer 1 is also that of a stored replay value: in both cases the caller has nothing to
    // program.
    if (node == nullptr || item == nullptr || item->value == nullptr) {
        kr_port_bad_args(debug, fn);
        return 1;
    }
    uint32_t v = received(it, item->value);
    uint32_t c = kr_port_item_cached(it, node);
    int result;
    // The comparison is an argument of the call, so it is made before either value is overwritten.
    if (kr_port_update_begin(debug, fn, differ(it, c, v, node->ltl), item)) {
        // During a replay the cached value stays as it was, so that apply can compare the two.
        // With 5 cached and 7 re-sent, the node holds both until apply programs 7 and caches it.
        kr_port_item_set_temp(it, node, v);
        trace(debug, fn, __LINE__, it->text.temp_updated, (int)node->ltl, (int)v);
        kr_port_mark_resent(node, it->sub_type);
        result = 1;
    } else {
        kr_port_item_set_cached(it, node, v);
        result = kr_port_update_result(debug, fn, item);
        trace(debug, fn, __LINE__, it->text.updated, (int)node->ltl, (int)v);
    }
    kr_port_update_end(debug, fn, node);
    return result;
}

int kr_port_item_apply(const kr_port_item_t *it, const char *fn, intf_cache *node, kr_port_config_t *rec,
                       uint8_t *changed)
{
    uint32_t debug = *it->debug;
    trace(debug, fn, __LINE__, it->text.apply_entry, fn);
    if (node == nullptr || rec == nullptr || changed == nullptr) {
        kr_port_bad_args(debug, fn);
        return -1;
    }
    bool proc = kr_port_processed(node, it->sub_type);
    // Both values are read before anything is programmed, since programming overwrites the cached
    // one.
    uint32_t c = kr_port_item_cached(it, node), t = kr_port_item_temp(it, node);
    bool updt = differ(it, c, t, node->ltl);
    trace(debug, fn, __LINE__, it->text.apply_values, proc ? 1 : 0, updt ? 1 : 0, (int)c, (int)t);
    bool reprog = node->reprog != 0;
    // Both functions take the same arguments, so the descriptor's byte alone picks the rule.
    auto choose = it->compare_unsent != 0 ? kr_port_apply_choose_unsent : kr_port_apply_choose;
    switch (choose(reprog, proc, kr_port_item_is_default(it, c), updt)) {
    case KR_PORT_APPLY_TEMP:
        if (reprog)
            text(debug, fn, it->text.reprog);
        else
            trace(debug, fn, __LINE__, it->text.push_resent, (int)t);
        kr_port_item_program(it, node, rec, changed, t);
        break;
    case KR_PORT_APPLY_DEFAULT:
        text(debug, fn, reprog ? it->text.reprog : it->text.push_default);
        // Under the reprogram flag this is reached even when the cached value is the default
        // already, so the default is written out explicitly.
        kr_port_item_program(it, node, rec, changed, it->dflt);
        break;
    case KR_PORT_APPLY_NOTHING:
        // Silent for an item that was not re-sent; the text speaks of a value re-sent as cached.
        if (proc) text(debug, fn, it->text.no_change);
        break;
    }
    // The value has been used, or was not needed, so it returns to its resting value. Left in
    // place, it would look like a difference at a later apply of an item that compares unsent
    // values. The processed bit stays set here; temp_cleanup and delete clear it.
    kr_port_item_set_temp(it, node, it->rest);
    return 0;
}

int kr_port_item_switch(const kr_port_item_t *it, const char *fn, intf_cache *from, intf_cache *to,
                        kr_port_config_t *rec, uint8_t *changed)
{
    uint32_t debug = *it->debug;
    if (to == nullptr || rec == nullptr || changed == nullptr) {
        kr_port_bad_args(debug, fn);
        return -1;
    }
    // Without the old owner's node the new owner's values are pushed whole,
    // as the interface row asks by setting the reprogram flag.
    bool reprog = to->reprog != 0 || from == nullptr;
    uint32_t v = kr_port_item_cached(it, to);
    bool both_default = false, updt = false;
    // The old owner's node is read only inside this block: a null 'from' sets 'reprog' and so
    // skips it.
    if (!reprog) {
        uint32_t old_v = kr_port_item_cached(it, from);
        // With a 'dflt' of 5, zero_is_default set, an old value of 0 and a new one of 5, both
        // owners have nothing configured and the switch ends without touching the record. An item
        // with switch_any_change skips this test and goes on to the comparison.
        both_default = it->switch_any_change == 0 && kr_port_item_is_default(it, old_v) &&
                       kr_port_item_is_default(it, v);
        if (both_default) return 0;
        // The item's change test gets the LTL of the old owner's node.
        updt = differ(it, old_v, v, from->ltl);
        if (it->text.switch_values != nullptr)
            kr_cache_trace(debug, fn, __LINE__, it->text.switch_values, updt ? 1 : 0, (int)old_v, (int)v);
    }
    if (!kr_port_switch_programs(reprog, both_default, updt)) return 0;
    trace(debug, fn, __LINE__, it->text.switch_push, (int)v);
    kr_port_item_program(it, nullptr, rec, changed, v);
    return 0;
}

int kr_port_item_temp_cleanup(const kr_port_item_t *it, intf_cache *node, uint32_t update)
{
    if (node == nullptr) return -1;
    // The commit has to come before the reset in the next statement, which overwrites the
    // temporary value. It takes that value as it stands: once apply has run, it is 'rest' and no
    // longer what was re-sent.
    if (update != 0) kr_port_item_set_cached(it, node, kr_port_item_temp(it, node));
    kr_port_item_set_temp(it, node, it->rest);
    // Without this the next replay would start with the item marked as re-sent, and apply would
    // not fall back to the default for a value its supervisor had dropped.
    kr_port_clear_processed(node, it->sub_type);
    return 0;
}

// Both values become plain 0, whatever the item's 'dflt' and 'rest' are. Nothing is programmed;
// the caller's record is not involved.
int kr_port_item_delete(const kr_port_item_t *it, intf_cache *node)
{
    if (node == nullptr) return -1;
    kr_port_item_set_cached(it, node, 0);
    kr_port_item_set_temp(it, node, 0);
    kr_port_clear_processed(node, it->sub_type);
    return 0;
}

// Stores without comparing, tracing or asking whether the sender may configure; those checks
// belong to the update path. 'node' and the descriptor must not be null.
int kr_port_item_reset(const kr_port_item_t *it, intf_cache *node, uint32_t replay, uint32_t v)
{
    if (replay != 0) {
        kr_port_item_set_temp(it, node, v);
        kr_port_mark_resent(node, it->sub_type);
        return 1;
    }
    kr_port_item_set_cached(it, node, v);
    return 0;
}

uint32_t kr_port_item_force_reprog(const kr_port_item_t *it, kr_dov_cache_t *cache, uint32_t v, const char *fn,
                                   const char *text)
{
    // The answer has all bits set, as the return type is unsigned.
    if (cache == nullptr) {
        KR_LOG(*it->debug, KR_LVL_WARNING, "Cache Arg NULL\n");
        return (uint32_t)-1;
    }
    // Slots without a node are null and are passed over.
    for (intf_cache *node : cache->intf) {
        if (node == nullptr) continue;
        // Only the cached side is replaced; the temporary value keeps what was re-sent. With 'v'
        // at 0, a node whose temporary value is 7 is pushed at the next apply, while one that
        // holds 0 is not, unless the item has its own change test.
        kr_port_item_set_cached(it, node, v);
        kr_cache_trace(*it->debug, fn, __LINE__, text, node->ltl, (int)kr_port_item_temp(it, node), (int)v);
        kr_port_mark_resent(node, it->sub_type);
    }
    return 0;
}

// ---- Items whose value is a block ---------------------------------------------------------

namespace {

// The upper bound for a descriptor's 'size'. Both the local copy in block_program and the zero
// block have this length, so a larger value would run past them.
constexpr uint16_t kBlockMax = 32;
const uint8_t kZeros[kBlockMax] = {};

uint8_t *at(intf_cache *node, uint16_t off) { return reinterpret_cast<uint8_t *>(node) + off; }

bool block_same(const kr_port_block_item_t *it, const uint8_t *a, const uint8_t *b)
{
    // Without a function of its own, an item is compared byte by byte, including bytes that carry
    // no meaning for it.
    return it->same != nullptr ? it->same(a, b) : memcmp(a, b, it->size) == 0;
}

bool block_default(const kr_port_block_item_t *it, const uint8_t *v)
{
    // This set may be wider than all zero. Apply's default push still writes zeros, not the cached
    // member of the set.
    return it->is_default != nullptr ? it->is_default(v) : memcmp(v, kZeros, it->size) == 0;
}

void note(const kr_port_block_item_t *it, const char *fn, kr_port_note_t what, const intf_cache *node, int x = 0,
          int y = 0, const uint8_t *a = nullptr, const uint8_t *b = nullptr)
{
    if (it->note != nullptr) it->note(it, fn, what, node, x, y, a, b);
}

// 'v' into the record; into the cached value too unless 'node' is null.
void block_program(const kr_port_block_item_t *it, intf_cache *node, kr_port_config_t *rec, uint8_t *changed,
                   const uint8_t *v)
{
    uint8_t copy[kBlockMax];
    memcpy(copy, v, it->size);   // 'v' may be the value it overwrites
    if (node != nullptr) memcpy(at(node, it->cached), copy, it->size);
    // The put function sees a stable copy, independent of the node's memory. It writes only the
    // fields; setting the flag is left to the next statement so that no item can forget it.
    it->put(rec, copy);
    kr_pcfg_set_flag(rec, it->rec_flag);
    *changed = 1;
}

}  // namespace

int kr_port_block_update(const kr_port_block_item_t *it, const char *fn, intf_cache *node, kr_cfg_spec_t *item)
{
    uint32_t debug = *it->debug;
    // Reported before the argument check, so a note function has to cope with a null node here.
    note(it, fn, KR_PORT_NOTE_ENTER, node);
    if (node == nullptr || item == nullptr || item->value == nullptr) {
        kr_port_bad_args(debug, fn);
        return 1;
    }
    const auto *v = static_cast<const uint8_t *>(item->value);
    uint8_t *cached = at(node, it->cached);
    int replay;
    // A plain item asks for the replay state directly. The shared helper would give the same
    // answer but trace the change and the sender as well.
    if (it->plain_update != 0) {
        replay = kr_dov_in_reconn_mode(kr_mac(item->mac)) != 0;
    } else {
        // 'cached' points into the node, so this trace shows the old value only because it comes
        // before the store below.
        note(it, fn, KR_PORT_NOTE_UPDATE_VALUES, node, 0, 0, cached, v);
        replay = kr_port_update_begin(debug, fn, !block_same(it, cached, v), item);
    }
    int result;
    if (replay) {
        // The cached block is left alone during a replay; apply needs it for the comparison.
        memcpy(at(node, it->temp), v, it->size);
        note(it, fn, KR_PORT_NOTE_TEMP_WRITTEN, node, 0, 0, at(node, it->temp));
        kr_port_mark_resent(node, it->sub_type);
        result = 1;
    } else {
        memcpy(cached, v, it->size);
        // Plain items report the store before the permission check and the others after it. Only
        // the order of the traces differs; the value is cached first in both cases.
        if (it->plain_update != 0) note(it, fn, KR_PORT_NOTE_CACHED_WRITTEN, node, 0, 0, cached);
        result = kr_port_update_result(debug, fn, item);
        if (it->plain_update == 0) note(it, fn, KR_PORT_NOTE_CACHED_WRITTEN, node, 0, 0, cached);
    }
    if (it->plain_update == 0) kr_port_update_end(debug, fn, node);
    return result;
}

int kr_port_block_apply(const kr_port_block_item_t *it, const char *fn, intf_cache *node, kr_port_config_t *rec,
                        uint8_t *changed)
{
    note(it, fn, KR_PORT_NOTE_ENTER, node);
    if (node == nullptr || rec == nullptr || changed == nullptr) {
        kr_port_bad_args(*it->debug, fn);
        return -1;
    }
    bool proc = kr_port_processed(node, it->sub_type);
    bool reprog = node->reprog != 0;
    uint8_t *cached = at(node, it->cached), *temp = at(node, it->temp);
    // Forgetting the cached value turns a reprogram request into an ordinary comparison with zero.
    // With 1 cached and 1 re-sent, 1 is pushed again; with 1 cached and 0 re-sent, the two are now
    // equal and nothing goes into the record. The local flag is dropped so that the choice below
    // does not force a default push.
    if (reprog && it->reprog_clears_cached != 0) {
        memset(cached, 0, it->size);
        reprog = false;
    }
    // This has to follow the clearing above, or a value re-sent unchanged would not count as
    // different.
    bool updt = !block_same(it, cached, temp);
    note(it, fn, KR_PORT_NOTE_APPLY_VALUES, node, proc, updt, cached, temp);
    kr_port_apply_choice_t choice = kr_port_apply_choose(reprog, proc, block_default(it, cached), updt);
    // The same rule as kr_port_apply_choose_unsent, written out for blocks: cached value in the
    // default set, not re-sent, but different from the temporary block.
    if (choice == KR_PORT_APPLY_NOTHING && !proc && updt && it->compare_unsent != 0) choice = KR_PORT_APPLY_TEMP;
    const uint8_t *pushed = nullptr;
    switch (choice) {
    case KR_PORT_APPLY_TEMP:
        note(it, fn, reprog ? KR_PORT_NOTE_REPROG : KR_PORT_NOTE_PUSH_RESENT, node, 0, 0, temp);
        block_program(it, node, rec, changed, temp);
        // Points at the cached copy, which now equals the programmed value and outlives the
        // clearing of the temporary block.
        pushed = cached;
        break;
    case KR_PORT_APPLY_DEFAULT:
        note(it, fn, reprog ? KR_PORT_NOTE_REPROG : KR_PORT_NOTE_PUSH_DEFAULT, node, 0, 0, kZeros);
        block_program(it, node, rec, changed, kZeros);
        pushed = cached;
        break;
    case KR_PORT_APPLY_NOTHING:
        break;
    }
    // Reported also when nothing was programmed; 'pushed' is then null, which a note function that
    // handles this step has to allow for.
    note(it, fn, KR_PORT_NOTE_APPLIED, node, proc, updt, pushed);
    // Blocks rest at all zero, so an item that was not re-sent is next compared with zeros. The
    // processed bit is left for the clean-up.
    memset(temp, 0, it->size);
    return 0;
}

int kr_port_block_switch(const kr_port_block_item_t *it, const char *fn, intf_cache *from, intf_cache *to,
                         kr_port_config_t *rec, uint8_t *changed)
{
    note(it, fn, KR_PORT_NOTE_ENTER, to);
    if (to == nullptr || rec == nullptr || changed == nullptr) {
        kr_port_bad_args(*it->debug, fn);
        return -1;
    }
    // Without the old owner's node the new owner's value is pushed whole.
    bool reprog = to->reprog != 0 || from == nullptr;
    // The new owner's cached value is what gets programmed. reprog_clears_cached plays no part in
    // a switch, so a reprogram request pushes even an all-zero value here.
    const uint8_t *v = at(to, it->cached);
    bool both_default = false, updt = false;
    if (!reprog) {
        const uint8_t *old_v = at(from, it->cached);
        // Items without switch_default_test go on to the comparison, so for them a change between
        // two different values of the default set is programmed.
        both_default = it->switch_default_test != 0 && block_default(it, old_v) && block_default(it, v);
        if (both_default) return 0;
        updt = !block_same(it, old_v, v);
        note(it, fn, KR_PORT_NOTE_SWITCH_VALUES, to, updt, 0, old_v, v);
    }
    if (!kr_port_switch_programs(reprog, both_default, updt)) return 0;
    note(it, fn, KR_PORT_NOTE_SWITCH_PUSH, to, 0, 0, v);
    // The null node keeps both owners' caches unchanged; only the record is written.
    block_program(it, nullptr, rec, changed, v);
    return 0;
}

int kr_port_block_temp_cleanup(const kr_port_block_item_t *it, const char *fn, intf_cache *node, uint32_t update)
{
    note(it, fn, KR_PORT_NOTE_ENTER, node);
    if (node == nullptr) {
        note(it, fn, KR_PORT_NOTE_CLEANUP, node, 0);
        return -1;
    }
    // A zero 'update' discards the replay: the cached value stays and the temporary one is
    // dropped. Otherwise the copy must come before the clearing below. As with scalar items, the
    // block is taken as it stands, which is all zero once apply has run.
    if (update != 0) {
        note(it, fn, KR_PORT_NOTE_CLEANUP, node, 1);
        memcpy(at(node, it->cached), at(node, it->temp), it->size);
    }
    memset(at(node, it->temp), 0, it->size);
    // Makes the item count as not re-sent when the next replay begins.
    kr_port_clear_processed(node, it->sub_type);
    return 0;
}

int kr_port_block_delete(const kr_port_block_item_t *it, const char *fn, intf_cache *node)
{
    if (node == nullptr) return -1;
    // Traced while the node still holds its values, after the null check, so a missing node leaves
    // no trace.
    note(it, fn, KR_PORT_NOTE_DELETE, node);
    memset(at(node, it->cached), 0, it->size);
    memset(at(node, it->temp), 0, it->size);
    kr_port_clear_processed(node, it->sub_type);
    return 0;
}

// ---- Queries ------------------------------------------------------------------------------

const kr_port_query_texts_t kr_port_query_texts = {
    KR_LVL_WARNING, "mts_mac_saddr_get() failed\n", nullptr, nullptr, nullptr, "DOV Info NULL for %s\n",
    "intf cache NULL for ltl %d\n",
};

bool kr_port_query_args_ok(const mts_msg_t *msg, const void *out, uint32_t ltl, uint32_t debug, const char *fn)
{
    if (msg == nullptr || out == nullptr) {
        KR_LOG(debug, KR_LVL_WARNING, "NULL Args\n");
        return false;
    }
    // The maximum itself is valid, so with a limit of 568 an LTL of 568 passes and 569 is refused.
    // There is no lower test, as the type is unsigned.
    if (ltl > KR_INTF_CACHE_MAX_LTL) {
        KR_LOG(debug, KR_LVL_WARNING, "%s(%d) : Invalid Interface RID : %d\n", fn, __LINE__, (int)ltl);
        return false;
    }
    return true;
}

intf_cache *kr_port_query_node(mts_msg_t *msg, uint32_t ltl, uint32_t debug, const kr_port_query_texts_t *texts,
                               bool *replay)
{
    // Repeats the range check, silently, because 'ltl' indexes the node table below and callers
    // need not have used kr_port_query_args_ok first.
    if (msg == nullptr || ltl > KR_INTF_CACHE_MAX_LTL || !kr_is_cache_enabled()) return nullptr;
    uint8_t mac[6] = {};
    dov_info *record = nullptr;
    // The source MAC is tried first. A message that yields one which is not valid is treated like
    // a message without any.
    if (mts_mac_saddr_get(msg, mac) != 0 || !kr_is_valid_mac(kr_mac(mac))) {
        KR_LOG(debug, texts->level, "%s", texts->no_mac);
        // A null 'no_saddr' means the item identifies senders by MAC only. The texts thus steer
        // the search itself, not just its wording: setting this one turns on the lookup by node
        // id.
        if (texts->no_saddr == nullptr) return nullptr;
        mts_addr_t from{};
        if (mts_saddr_get(msg, &from) != 0) {
            KR_LOG(debug, texts->level, "%s", texts->no_saddr);
            return nullptr;
        }
        // This text may be null on its own. 'no_record_nodeid' is used without such a test, so it
        // has to be set together with 'no_saddr'.
        if (texts->got_nodeid != nullptr) KR_CACHE_TRACE(debug, texts->got_nodeid, (int)from.node);
        record = kr_get_dov_info_by_nodeid(from.node, nullptr);
        if (record == nullptr) {
            KR_LOG(debug, texts->level, texts->no_record_nodeid, (int)from.node);
            return nullptr;
        }
    } else {
        record = kr_dov_info_lookup(mac);
        if (record == nullptr) {
            char s[18];
            KR_LOG(debug, texts->level, texts->no_record, kr_dov_mac_str(mac, s));
            return nullptr;
        }
    }
    // The node belongs to the asking supervisor's own cache, so two supervisors asking for the
    // same LTL can get different nodes.
    intf_cache *node = record->cache.intf[ltl];
    if (node == nullptr) {
        KR_LOG(debug, texts->level, texts->no_node, (int)ltl);
        return nullptr;
    }
    // Written only on success. A caller that gets a null node must not read '*replay' unless it
    // set a value beforehand.
    if (replay != nullptr) *replay = record->state == KR_DOV_STATE_MODINS_START;
    return node;
}
