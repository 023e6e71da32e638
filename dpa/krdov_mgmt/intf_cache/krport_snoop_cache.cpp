// DHCP snooping, ARP inspection and IP source guard of a virtual port. DHCP
// snooping and ARP inspection each hold two halves, a trust and a rate,
// under one sub type: an update sets one half, and a re-send of either marks
// the item re-sent, so apply takes both halves as re-sent. Switch programs
// each half that differs, default set or not.
#include "krport_sec_cache.h"

#include <cstring>

#include "krdovinfo_api.h"
#include "krlog.h"

// Caches and programs three protections of a virtual port: DHCP snooping, ARP inspection and IP
// source guard. Updates look at the kind in the value and pass one half on to a scalar item,
// except for the ARP inspection rate, whose two words are handled by hand with the same steps.
// Apply and switch run the trust half first and then the rate, both filling one port record.
// Halves of one item share a re-sent mark, so they must be applied and cleaned up together.
// Separately, kr_dhcps_intf_cache_cleanup zeroes values across a whole cache without programming
// any port.
uint32_t kr_debug_print_krportdhcp_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportdai_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportipsg_cache = KR_DEBUG_DEFAULT;

namespace {

// Each number serves both halves of its item, which is what makes a re-send of one half count for
// the other.
constexpr uint32_t kDhcpsSubType = 19, kDaiSubType = 20;

// The trust is one byte in the node and in the record, while the rate below is a full word.
// update_half relies on the width given here.
const kr_port_item_t dhcps_trust = {
    kDhcpsSubType, &kr_debug_print_krportdhcp_cache, KR_PORT_PAIR(dhcps_trust, temp_dhcps_trust),
    {KR_PCFG_DHCPS_TRUST, 1, KR_PCFG_F_DHCPS_TRUST}, 0, 1, 0,
    {nullptr, nullptr, nullptr, "Reprog port dhcps trust\n", "Pushing default DHCPS Config\n",
     "Pushing DHCPS config: trust = %d rate = 0\n", nullptr, nullptr, "Pushing DHCPS state: trust = %d\n"},
    nullptr, 0, 1,
};

// The data path takes 0 and 10000 alike as no limit.
const kr_port_item_t dhcps_rate = {
    kDhcpsSubType, &kr_debug_print_krportdhcp_cache, KR_PORT_PAIR(dhcps_rate, temp_dhcps_rate),
    {KR_PCFG_DHCPS_RATE, 4, KR_PCFG_F_DHCPS_RATE}, KR_PORT_DHCPS_RATE_DEFAULT, 1, 0,
    {nullptr, nullptr, nullptr, "Reprog port dhcps rate\n", "Pushing default DHCPS Config\n",
     "Pushing DHCPS config: rate = %d\n", nullptr, nullptr, "Pushing DHCPS state: rate = %d\n"},
    nullptr, 0, 1,
};

// Just the trust of ARP inspection fits a scalar item. Its rate and burst interval change as a
// pair under one flag and have their own code below.
const kr_port_item_t dai_trust = {
    kDaiSubType, &kr_debug_print_krportdai_cache, KR_PORT_PAIR(dai_trust, temp_dai_trust),
    {KR_PCFG_DAI_TRUST, 1, KR_PCFG_F_DAI_TRUST}, 0, 1, 0,
    {nullptr, nullptr, nullptr, "Reprog port dai trust\n", "Pushing DAI Config trust = 0 rate = 0\n",
     "Pushing DAI config: trust = %d rate = 0\n", nullptr, nullptr, "Pushing DAI state: trust = %d\n"},
    nullptr, 0, 1,
};

// The update of one half of a two-half item: 'v' as wide as the half.
int update_half(const kr_port_item_t *half, const char *fn, intf_cache *node, kr_cfg_spec_t *item, uint32_t v)
{
    // Narrowing keeps the low byte, so 0x101 becomes 1. Pointing at the first byte of the full
    // word instead would pick the high byte on a big-endian machine.
    uint8_t v8 = (uint8_t)v;
    // The copy keeps the other fields of the item and leaves the caller's own untouched. Its value
    // points to a local, so it is good only for the length of the call below.
    kr_cfg_spec_t one = *item;
    one.value = half->pair.width == 1 ? (const void *)&v8 : (const void *)&v;
    return kr_port_item_update(half, fn, node, &one);
}

// The ARP inspection rate and burst interval, one value of two words.
void program_dai_rate(intf_cache *node, kr_port_config_t *rec, uint8_t *changed, uint32_t rate, uint32_t burst)
{
    // Switch passes a null node, since its values already sit in the new owner's cache; apply
    // passes the node so that the cache follows the record.
    if (node != nullptr) {
        node->dai_rate = rate;
        node->dai_burst = burst;
    }
    // One flag covers both words, so both are written each time, even if just the burst interval
    // changed.
    kr_pcfg_put_u32(rec, KR_PCFG_DAI_RATE, rate);
    kr_pcfg_put_u32(rec, KR_PCFG_DAI_BURST, burst);
    kr_pcfg_set_flag(rec, KR_PCFG_F_DAI_RATE);
    *changed = 1;
}

// Both forms of nothing configured count: 0 is left by delete and cleanup, and 15 is what the node
// holds after a default was programmed. The burst interval is not looked at, so a rate of 15 with
// a burst of 9 passes as default.
bool dai_rate_is_default(uint32_t rate) { return rate == 0 || rate == KR_PORT_DAI_RATE_DEFAULT; }

}  // namespace

// ---- DHCP snooping ----------------------------------------------------------------

int kr_port_dhcps_update_cache(intf_cache *node, kr_cfg_spec_t *item)
{
    // Checked here and not left to the shared update, because the value is read before that is
    // called.
    if (node == nullptr || item == nullptr || item->value == nullptr) {
        kr_port_bad_args(kr_debug_print_krportdhcp_cache, __func__);
        return 1;
    }
    kr_port_dhcps_cfg_t v;
    memcpy(&v, item->value, sizeof v);
    // A kind of 1 goes to the trust and any other to the rate: kind 2 with value 500 sets a rate
    // of 500.
    return update_half(v.kind == KR_PORT_SNOOP_KIND_TRUST ? &dhcps_trust : &dhcps_rate, __func__, node, item,
                       v.value);
}

int kr_port_dhcps_apply_cache(intf_cache *node, kr_port_config_t *rec, uint8_t *changed)
{
    if (node == nullptr || rec == nullptr || changed == nullptr) {
        kr_port_bad_args(kr_debug_print_krportdhcp_cache, __func__);
        return -1;
    }
    // The rate relies on the same re-sent mark as the trust. If a trust of 1 was re-sent alone
    // while the cached rate is 500, the temporary rate still rests at 0 and that 0 is taken as the
    // re-sent rate.
    kr_port_item_apply(&dhcps_trust, __func__, node, rec, changed);
    return kr_port_item_apply(&dhcps_rate, __func__, node, rec, changed);
}

int kr_port_dhcps_switch_cache(intf_cache *from, intf_cache *to, kr_port_config_t *rec, uint8_t *changed)
{
    if (to == nullptr || rec == nullptr || changed == nullptr) {
        kr_port_bad_args(kr_debug_print_krportdhcp_cache, __func__);
        return -1;
    }
    // The trace reads the old owner's node, so it is left out when there is none. The two switch
    // calls below run in either case.
    if (to->reprog == 0 && from != nullptr)
        KR_CACHE_TRACE(kr_debug_print_krportdhcp_cache,
                       "updt_trust = %d, updt_rate = %d, from_dhcps_trust = %d, to_dhcps_trust = %d from_dhcps_rate = "
                       "%d, to_dhcps_rate = %d \n",
                       from->dhcps_trust != to->dhcps_trust, from->dhcps_rate != to->dhcps_rate, from->dhcps_trust,
                       to->dhcps_trust, (int)from->dhcps_rate, (int)to->dhcps_rate);
    kr_port_item_switch(&dhcps_trust, __func__, from, to, rec, changed);
    return kr_port_item_switch(&dhcps_rate, __func__, from, to, rec, changed);
}

int kr_port_dhcps_temp_cleanup_cache(intf_cache *node, uint32_t update)
{
    // One check ahead of both calls, so a null node touches neither half.
    if (node == nullptr) return -1;
    kr_port_item_temp_cleanup(&dhcps_trust, node, update);
    return kr_port_item_temp_cleanup(&dhcps_rate, node, update);
}

int kr_port_dhcps_delete_cache(intf_cache *node)
{
    if (node == nullptr) return -1;
    kr_port_item_delete(&dhcps_trust, node);
    return kr_port_item_delete(&dhcps_rate, node);
}

int kr_dhcps_intf_cache_cleanup(kr_cfg_spec_t *item)
{
    const uint32_t debug = kr_debug_print_krportdhcp_cache;
    KR_CACHE_TRACE(debug, "Entering cache cleanup.\n");
    // Tested before the item, so with the cache off even a null item gives 0.
    if (!kr_is_cache_enabled()) {
        KR_LOG(debug, KR_LVL_DEBUG, "%s:Cache disabled, nothing to do\n", __func__);
        return 0;
    }
    if (item == nullptr) return 1;
    kr_dov_cache_t *cache = nullptr;
    dov_info *record = nullptr;
    // Both pointers start as null, so a lookup that fills neither is noticed below. The record is
    // required but not used further.
    kr_get_cfg_cache(item->msg, &cache, &record);
    if (cache == nullptr || record == nullptr) {
        KR_LOG(debug, KR_LVL_WARNING, "%s(%d) : %s", __func__, __LINE__, "Could not get cache \n");
        return 1;
    }
    KR_CACHE_TRACE(debug, "Successfully got config cache pointer\n");
    for (intf_cache *node : cache->intf) {
        // Interface slots can be empty, so each is tested before use.
        if (node == nullptr) continue;
        KR_CACHE_TRACE(debug, "Cleaning up the Interface config.\n");
        // Cached and temporary value are zeroed together; clearing one alone would leave a
        // difference for the next apply to act on.
        node->dhcps_trust = node->temp_dhcps_trust = 0;
        node->dhcps_rate = node->temp_dhcps_rate = 0;
        node->dai_trust = node->temp_dai_trust = 0;
        // A rate of 0 counts as default whatever the burst interval is, so the burst left in the
        // node does not make it look configured.
        node->dai_rate = node->temp_dai_rate = 0;
        node->ipsg = node->temp_ipsg = 0;
    }
    return 0;
}

// ---- ARP inspection -------------------------------------------------------------------

int kr_port_dai_update_cache(intf_cache *node, kr_cfg_spec_t *item)
{
    const uint32_t debug = kr_debug_print_krportdai_cache;
    if (node == nullptr || item == nullptr || item->value == nullptr) {
        kr_port_bad_args(debug, __func__);
        return 1;
    }
    kr_port_dai_cfg_t v;
    // All 12 bytes are copied whatever the kind, so a trust update must supply the full structure
    // too.
    memcpy(&v, item->value, sizeof v);
    // The trust is the byte at offset 4 as it lies in memory, not the low byte of the rate as a
    // number. The two agree only on a little-endian machine.
    if (v.kind == KR_PORT_SNOOP_KIND_TRUST)
        return update_half(&dai_trust, __func__, node, item, static_cast<const uint8_t *>(item->value)[4]);
    // Either word is enough: a rate of 15 with the burst going from 5 to 10 is a change.
    bool differs = node->dai_rate != v.rate || node->dai_burst != v.burst;
    int result = 1;
    if (kr_port_update_begin(debug, __func__, differs, item)) {
        node->temp_dai_rate = v.rate;
        node->temp_dai_burst = v.burst;
        // This mark is shared with the trust, so a replayed rate makes apply treat the trust as
        // re-sent as well.
        kr_port_mark_resent(node, kDaiSubType);
    } else {
        node->dai_rate = v.rate;
        node->dai_burst = v.burst;
        result = kr_port_update_result(debug, __func__, item);
    }
    kr_port_update_end(debug, __func__, node);
    return result;
}

int kr_port_dai_apply_cache(intf_cache *node, kr_port_config_t *rec, uint8_t *changed)
{
    const uint32_t debug = kr_debug_print_krportdai_cache;
    if (node == nullptr || rec == nullptr || changed == nullptr) {
        kr_port_bad_args(debug, __func__);
        return -1;
    }
    // The trust goes through the shared apply, and its result is not used because the arguments
    // were already checked. The rest of the function does the same work for the rate and burst
    // pair.
    kr_port_item_apply(&dai_trust, __func__, node, rec, changed);
    bool reprog = node->reprog != 0;
    bool differs = node->dai_rate != node->temp_dai_rate || node->dai_burst != node->temp_dai_burst;
    // The re-sent mark decides whether the temporary pair is a real setting or merely at rest. A
    // cached rate of 100 with a burst of 5 that is not re-sent is replaced by 15 and 5.
    switch (kr_port_apply_choose(reprog, kr_port_processed(node, kDaiSubType), dai_rate_is_default(node->dai_rate),
                                 differs)) {
    case KR_PORT_APPLY_TEMP:
        if (reprog)
            KR_CACHE_TRACE(debug, "Reprog port dai rate/burst\n");
        else
            KR_CACHE_TRACE(debug, "Pushing DAI config: rate = %d burst = %d\n", (int)node->temp_dai_rate,
                           (int)node->temp_dai_burst);
        // Must come before the temporary pair is reset below, as it reads that pair and stores it
        // as the cached one.
        program_dai_rate(node, rec, changed, node->temp_dai_rate, node->temp_dai_burst);
        break;
    case KR_PORT_APPLY_DEFAULT:
        if (reprog)
            KR_CACHE_TRACE(debug, "Reprog port dai rate/burst\n");
        else
            KR_CACHE_TRACE(debug, "Pushing DAI Config rate = %d burst = %d\n", (int)KR_PORT_DAI_RATE_DEFAULT,
                           (int)KR_PORT_DAI_BURST_DEFAULT);
        // The defaults go into the node as well, so the next round finds 15 there, which still
        // counts as default.
        program_dai_rate(node, rec, changed, KR_PORT_DAI_RATE_DEFAULT, KR_PORT_DAI_BURST_DEFAULT);
        break;
    case KR_PORT_APPLY_NOTHING:
        break;
    }
    // Both words rest at 0 after each apply, also when nothing was programmed.
    node->temp_dai_rate = node->temp_dai_burst = 0;
    return 0;
}

int kr_port_dai_switch_cache(intf_cache *from, intf_cache *to, kr_port_config_t *rec, uint8_t *changed)
{
    const uint32_t debug = kr_debug_print_krportdai_cache;
    if (to == nullptr || rec == nullptr || changed == nullptr) {
        kr_port_bad_args(debug, __func__);
        return -1;
    }
    // Without the old owner's node the new owner's values are pushed whole.
    bool reprog = to->reprog != 0 || from == nullptr;
    // The order of the tests matters: with no old owner the first is true and the node behind the
    // null pointer is not read.
    bool rate_differs = reprog || from->dai_rate != to->dai_rate || from->dai_burst != to->dai_burst;
    if (!reprog)
        KR_CACHE_TRACE(debug,
                       "updt_trust = %d, updt_rate = %d, from_trust = %d, to_trust = %d from_rate = %d, to_rate = %d \n",
                       from->dai_trust != to->dai_trust, rate_differs, from->dai_trust, to->dai_trust,
                       (int)from->dai_rate, (int)to->dai_rate);
    kr_port_item_switch(&dai_trust, __func__, from, to, rec, changed);
    if (rate_differs) {
        KR_CACHE_TRACE(debug, "Pushing DAI state: rate = %d burst = %d\n", (int)to->dai_rate, (int)to->dai_burst);
        // No node is passed, as the values are already those cached for the new owner.
        program_dai_rate(nullptr, rec, changed, to->dai_rate, to->dai_burst);
    }
    return 0;
}

int kr_port_dai_temp_cleanup_cache(intf_cache *node, uint32_t update)
{
    if (node == nullptr) return -1;
    kr_port_item_temp_cleanup(&dai_trust, node, update);
    // Adopts the pair before it is reset. A call with update set after an apply would therefore
    // store zeros.
    if (update != 0) {
        node->dai_rate = node->temp_dai_rate;
        node->dai_burst = node->temp_dai_burst;
    }
    node->temp_dai_rate = node->temp_dai_burst = 0;
    return 0;
}

int kr_port_dai_delete_cache(intf_cache *node)
{
    if (node == nullptr) return -1;
    kr_port_item_delete(&dai_trust, node);
    // Delete clears the burst interval too, which the cache-wide cleanup leaves in place.
    node->dai_rate = node->temp_dai_rate = 0;
    node->dai_burst = node->temp_dai_burst = 0;
    return 0;
}

// ---- IP source guard -------------------------------------------------------------------

const kr_port_item_t kr_port_ipsg_item = {
    21, &kr_debug_print_krportipsg_cache, KR_PORT_PAIR(ipsg, temp_ipsg), {KR_PCFG_IPSG, 1, KR_PCFG_F_IPSG}, 0, 1, 0,
    {"Temp ipsg state for ltl %d in cache updated to %d\n", "IPSG state for ltl %d in cache updated to %d\n",
     "Proc = %d, updt = %d, port ipsg = %d, temp port ipsg = %d\n", "Reprog port ipsg state\n",
     "Pushing default IPSG Config\n", "Pushing IPSG state = %d\n", nullptr,
     "updt = %d, from_ipsg_state = %d, to_ipsg_state = %d\n", "Pushing IPSG state = %d\n"},
    nullptr, 0, 0,
};

// IP source guard is a single one-byte value, so the shared functions cover it without code of its
// own.
KR_PORT_ITEM_ROWS(port_ipsg, kr_port_ipsg_item)
