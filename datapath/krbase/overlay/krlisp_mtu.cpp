// The overlay's path MTU: the MTU an outer frame meets towards a port or a
// flood list, the flood MTU cached per active interface and its refresh on
// port changes, and the count of ICMP fragmentation-needed messages that
// reach an interface.
//
// Everything here runs on the frame path without a lock of its own: the
// port entries and the active table are read unlocked, and the cache's MTU
// and time are two plain stores, so a reader may pair a new MTU with an old
// time for at most one refresh.
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "krbd.h"
#include "krdpa_contract.h"
#include "krint32list.h"
#include "krlisp.h"
#include "krlisp_uplink.h"
#include "krlog.h"
#include "krpixmtable.h"
#include "krport_link.h"
#include "krportchannel.h"
#include "krporttable.h"
#include "krportvlan.h"

// MTU questions are answered in two layers. A single port or channel is resolved afresh on each
// call, while a flood destination is answered from the active interface's slot, which is
// recalculated once its stamp is too old. The recalculation walks the flood list of the
// interface's native VLAN and puts each candidate member through the single-port path; a port
// change runs it early for interfaces whose VLAN that port forwards. Failure has two forms to keep
// apart: KR_NO_MTU from the port path, and 0 where a flood lookup finds nothing to work with.
#define MTU_ERR(...) KR_LOG(kr_debug_print_krlisp, KR_LVL_LOG, __VA_ARGS__)
#define MTU_PKT(...) KR_LOG(kr_debug_print_krlisp, 0x40, __VA_ARGS__)
#define MTU_TRACE(...) KR_LOG(kr_debug_print_krlisp, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// The count is clamped to the table size because callers use it directly as a loop bound over
// kr_l2lisp_act_xfaces.
uint32_t active_count(void)
{
    const uint32_t n = kr_word_get(l2lisp_num_act_xfaces);
    return n < KR_L2LISP_MAX_ACT_XFACES ? n : KR_L2LISP_MAX_ACT_XFACES;
}

bool usable_port(const char *fn, uint32_t ltl, uint16_t vlan)
{
    return kr_uplink_check(fn, ltl, vlan, kr_debug_print_krlisp, KR_LVL_DEBUG) == KR_UPLINK_USABLE;
}

uint32_t resolved_mtu(const char *fn, uint32_t ltl, const kr_port_entry_t *e)
{
    // The port table's "not set" is 1; the outside world's is all ones.
    const uint32_t m = kr_word_get(e->mtu);
    // Zero counts as not set too, so the smallest value passed on is 2.
    if (m == KR_NO_MTU || m <= 1) {
        MTU_ERR("VXLAN_NO_MTU %s: Could not get the mtu for the dest_ltl %u ", fn, ltl);
        return KR_NO_MTU;
    }
    return m;
}

// A channel's MTU: its first member that is up and forwards the VLAN.
uint32_t channel_mtu(const char *fn, uint32_t ltl, uint16_t vlan)
{
    uint8_t idx[4] = {};
    if (kr_get_port_pc_entry_index(ltl, idx) != 0) {
        MTU_ERR("VLOG_NO_PORT %s: Could not get pc index for ltl %u ", fn, ltl);
        return KR_NO_MTU;
    }
    // Calls on one thread share this buffer, so no pointer into it may be kept past the call.
    static thread_local uint8_t members[KR_CHANNEL_MEMBERS_SIZE];
    if (kr_get_channel_members(kr_get_le32(idx), members) != 0) return KR_NO_MTU;
    for (uint32_t g = 0; g < KR_PC_MAX_SUB_GROUPS; g++) {
        uint32_t n = kr_get_le32(members + KR_CHANNEL_MEMBERS_NUM_PORTS_OFF + 4 * g);
        // A group's row starts at entry g * KR_PC_MAX_MEMBERS, so an unclamped count would run k
        // into the next group's members or past the table.
        if (n > KR_PC_MAX_MEMBERS) n = KR_PC_MAX_MEMBERS;
        for (uint32_t k = 0; k < n; k++) {
            const uint32_t m = kr_get_le32(members + KR_CHANNEL_MEMBERS_MEM_LLTL_OFF + 4 * (g * KR_PC_MAX_MEMBERS + k));
            const kr_port_entry_t *me = kr_get_valid_port_entry(m);
            if (me == nullptr || !usable_port(fn, m, vlan)) continue;
            // The first usable member decides even if its own MTU is not set: the result is then
            // KR_NO_MTU and later members are not tried.
            return resolved_mtu(fn, m, me);
        }
    }
    MTU_PKT("%s : Could not find mbr port entry for the ltl %u ", fn, ltl);
    return KR_NO_MTU;
}

}  // namespace

uint32_t kr_lisp_getmtu(uint32_t ltl, uint16_t vlan)
{
    const char *fn = "kr_lisp_getmtu";
    const kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) {
        MTU_TRACE("VXLAN_NO_PORT %s: No port entry for ltl %u ", fn, ltl);
        return KR_NO_MTU;
    }
    // Channels leave before the usability check, since channel_mtu applies that check to the
    // members and not to the channel's own LTL.
    if (kr_word_get(e->port_type) == KR_PORT_TYPE_CHAN) return channel_mtu(fn, ltl, vlan);
    if (!usable_port(fn, ltl, vlan)) return KR_NO_MTU;
    if (kr_ltl_is_virt(ltl)) {
        MTU_TRACE("%s: Return %d as MTU for virtual LTL %d", fn, (int)KR_VIRTUAL_PORT_MTU, (int)ltl);
        return KR_VIRTUAL_PORT_MTU;
    }
    return resolved_mtu(fn, ltl, e);
}

uint32_t kr_l2lisp_getmtu(kr_packet_ctx_t *ctx, uint32_t dest_ltl)
{
    const char *fn = "kr_l2lisp_getmtu";
    if (dest_ltl < KR_LTL_MD_FIRST || dest_ltl > KR_LTL_MD_LAST) return kr_lisp_getmtu(dest_ltl, ctx->encap_vlan);
    const uint32_t n = active_count();
    if (ctx->encap_ltl == 0) return 0;
    for (uint32_t i = 0; i < n; i++) {
        kr_l2lisp_act_xface_t &s = kr_l2lisp_act_xfaces[i];
        if (kr_word_get(s.ltl) != ctx->encap_ltl) continue;
        const uint32_t stamp = kr_word_get(s.flood_mtu_time);
        // A stamp of 0 means never calculated. The unsigned difference survives a wrap of the
        // uptime: stamp 0xFFFFFFF0 and uptime 0x10 give an age of 0x20.
        if (stamp != 0 && (uint32_t)(kr_platform_uptime() - stamp) < KR_L2LISP_FLOOD_MTU_LIFE) {
            const uint32_t m = kr_word_get(s.flood_mtu);
            MTU_PKT("%s: Return cached MTU %d", fn, (int)m);
            return m;
        }
        if (kr_l2lisp_calcfloodmtu((int32_t)i) == KR_NO_MTU) return 0;
        return kr_word_get(s.flood_mtu);
    }
    return 0;
}

// The first physical or channel member that yields an MTU sets the value; the list is not searched
// for the smallest. The early returns of 0 leave the slot's MTU and time as they were.
uint32_t kr_l2lisp_calcfloodmtu(int32_t index)
{
    const char *fn = "kr_l2lisp_calcfloodmtu";
    if (index < 0 || (uint32_t)index >= KR_L2LISP_MAX_ACT_XFACES) return 0;
    kr_l2lisp_act_xface_t &s = kr_l2lisp_act_xfaces[index];
    const uint32_t ltl = kr_word_get(s.ltl);
    const kr_port_entry_t *xe = kr_get_valid_port_entry(ltl);
    if (xe == nullptr) {
        MTU_TRACE("%s: port entry null for ltl %d", fn, (int)ltl);
        return 0;
    }
    const uint16_t vlan = kr_word_get(xe->native_vlan);
    const uint32_t hwbd = vlan >= 1 && vlan <= 4094 ? kr_vlan_primary_to_hwbd(vlan) : 0;
    if (hwbd == 0) {
        MTU_TRACE("%s: No HWBD for VLAN %d", fn, (int)vlan);
        return 0;
    }
    kr_int32_list_t *list = kr_pixm_get_md_list(KR_BD_FLOOD_LTL(hwbd));
    if (list == nullptr) {
        MTU_ERR("VXLAN_NO_FLOOD_LIST %s: No flood list for BD %d", fn, (int)hwbd);
        return 0;
    }
    const uint32_t now = kr_platform_uptime();
    for (uint32_t m = kr_int32_list_find_next(list, 0); m != 0; m = kr_int32_list_next(list, m)) {
        const kr_port_entry_t *me = kr_get_valid_port_entry(m);
        if (me == nullptr) {
            MTU_TRACE("%s: port entry null for ltl %d", fn, (int)m);
            continue;
        }
        const uint8_t type = kr_word_get(me->port_type);
        if (type != KR_PORT_TYPE_PHYS && type != KR_PORT_TYPE_CHAN) continue;
        const uint32_t mtu = kr_lisp_getmtu(m, vlan);
        if (mtu == KR_NO_MTU) continue;
        kr_word_set(s.flood_mtu, mtu);
        kr_word_set(s.flood_mtu_time, now);
        MTU_TRACE("%s: Calculated MTU %d for LTL %d", fn, (int)mtu, (int)m);
        return mtu;
    }
    // No member gave an MTU. Two or more entries fall back to the virtual port MTU, an empty or
    // single-entry list to KR_NO_MTU. The fallback is stamped like a real result, so the list is
    // not walked again for each frame.
    const uint32_t fallback = kr_int32_list_count(list) > 1 ? KR_VIRTUAL_PORT_MTU : KR_NO_MTU;
    kr_word_set(s.flood_mtu, fallback);
    kr_word_set(s.flood_mtu_time, now);
    return fallback;
}

void kr_l2lisp_mtu_update_cache(uint32_t ltl)
{
    // Other ports cannot change a flood MTU, as the calculation takes it from physical ports and
    // channels only.
    if (!kr_ltl_is_phys(ltl) && !kr_ltl_is_pc(ltl)) return;
    const uint32_t n = active_count();
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t xltl = kr_word_get(kr_l2lisp_act_xfaces[i].ltl);
        const kr_port_entry_t *xe = kr_get_valid_port_entry(xltl);
        if (xe == nullptr) continue;
        if (kr_uplink_forwards(ltl, kr_word_get(xe->native_vlan)) != 1) continue;
        MTU_TRACE("%s: Recalculating cached flood MTU for L2LISP LTL %d", "kr_l2lisp_mtu_update_cache", (int)xltl);
        kr_l2lisp_calcfloodmtu((int32_t)i);
    }
}

void kr_l2lisp_check_pkt_too_big(kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr || kr_l2lisp_port_stats == nullptr) return;
    uint32_t index = 0;
    // The lookup only filters for active interfaces; index stays unused because the counters are
    // indexed by the LTL itself.
    if (kr_l2lisp_lookup_active_xface_nolock(ctx->dest_ltl, &index) == 0) return;
    constexpr uint32_t kIcmp = 0x6080;
    ctx->hdrs_used |= kIcmp;
    if ((ctx->hdrs_parsed & kIcmp) != kIcmp && kr_packet_parse_header(ctx, kIcmp) == 0) return;
    // Protocol 1 is ICMP; type 3 with code 4 is "fragmentation needed and DF set".
    if (ctx->ip_proto == 1 && ctx->icmp_type == 3 && ctx->icmp_code == 4)
        kr_word_add(kr_l2lisp_port_stats[ctx->dest_ltl].c[KR_L2LISP_ICMP_TOO_BIG_RX], 1);
}
