// DHCP snooping's stages: stage 3 sorts each frame of a snooped VLAN or port
// to ARP inspection, DHCP snooping or IP source guard and does the per-group
// work (counters, the DHCP and ARP rate limits with their port shut, ARP
// inspection's syslog records); stage 11 runs the relay's rewrite that
// validation marked; and the port shut with its notification 10.
#include <cstring>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kr_platform.h"
#include "krdebug.h"
#include "krdhcps.h"
#include "krdhcps_binding_table.h"
#include "krdhcps_pkt.h"
#include "krflood.h"
#include "krlog.h"
#include "krpacket.h"
#include "krpolicer.h"
#include "krport_sec.h"
#include "krporttable.h"
#include "krsched.h"

#define STG_ERR(...) KR_LOG(kr_debug_print_krdhcps, KR_LVL_LOG, __VA_ARGS__)
#define STG_WARN(...) KR_LOG(kr_debug_print_krdhcps, KR_LVL_INFO, __VA_ARGS__)
#define STG_TRACE(...) KR_LOG(kr_debug_print_krdhcps, KR_LVL_DEBUG, __VA_ARGS__)
#define STG_SEGMENT(...) KR_LOG(kr_debug_print_krdhcps, KR_LVL_PACKET, __VA_ARGS__)

namespace {

// The Ethernet type and encapsulation: all the sorting needs of layer 2.
constexpr uint32_t kHdrEther = 0x3;

// Each ARP verdict bit, its inspection counter and its syslog record
// (type 0: none), in the order they are counted.
struct dai_bit_t {
    uint16_t bit;
    uint8_t counter;
    uint8_t syslog_type;
    uint8_t severity;
};
// A verdict may have several of these bits set, and each one is counted. Counters 5, 6, 8 and 9
// have no row here, so this table never advances them.
constexpr dai_bit_t kDaiBits[] = {
    {KR_DAI_V_REQ_PASSED, 0, 0, 0},    {KR_DAI_V_REPLY_PASSED, 1, 0, 0},   {KR_DAI_V_REQ_DROPPED, 2, 0, 0},
    {KR_DAI_V_REPLY_DROPPED, 3, 0, 0}, {KR_DAI_V_NO_BINDING, 4, 4, 3},     {KR_DAI_V_PERMITTED, 7, 5, 6},
    {KR_DAI_V_REQ_SRC_MAC, 10, 6, 4},  {KR_DAI_V_REPLY_SRC_MAC, 11, 6, 4}, {KR_DAI_V_DST_MAC, 12, 6, 4},
    {KR_DAI_V_REQ_IP, 13, 6, 4},       {KR_DAI_V_REPLY_IP, 14, 6, 4},
};

// Both the exceed and the violate verdicts count as over the limit, for the ARP and the DHCP
// policer alike.
bool policer_exceeded(uint32_t verdict) { return verdict == KR_POLICE_EXCEED || verdict == KR_POLICE_VIOLATE; }

// ARP inspection's share of a group, under the configuration lock.
void count_arp(kr_packet_ctx_t *ctx, uint32_t pvlan, uint32_t n)
{
    // The port and VLAN index the policy tables directly, so the caller must have checked both
    // against the table sizes.
    kr_dhcps_port_dai_policy_t &dai = kr_dhcps_port_policy_table_ptr->dai[ctx->src_ltl];
    const uint16_t verdict = ctx->arp_state;
    // The order of the tests matters: the policer is charged only if it is on and one of the low
    // four verdict bits is set. Going over the limit shuts the port, but the group is still
    // counted below.
    if (dai.dai_policer_on != 0 && (verdict & 0x000F) != 0 && policer_exceeded(kr_police_list(ctx, &dai.dai_policer))) {
        STG_WARN("%s: ARP Policer Voilation detected, ltl %u\n", "kr_ingress_dhcps_list", ctx->src_ltl);
        kr_dhcps_intf_shut_notify(ctx->src_ltl, KR_DHCPS_SHUT_ARP_RATE);
    }
    kr_dhcps_dai_vlan_t &row = kr_dhcps_vlan_policy_table_ptr->dai_vlan[pvlan];
    // Every set bit adds the whole group to its counter. For a group of 5 with REQ_DROPPED and
    // NO_BINDING set, counters 2 and 4 each grow by 5, and one syslog record of type 4 is sent
    // with a count of 5.
    for (const dai_bit_t &b : kDaiBits) {
        if ((verdict & b.bit) == 0) continue;
        if (b.syslog_type != 0) {
            kr_dhcps_syslog_rec_t rec{};
            rec.type = b.syslog_type;
            rec.severity = b.severity;
            rec.count = n;
            kr_get_port_veth_if_index(ctx->src_ltl, &rec.if_index);
            memcpy(rec.ip_addr, &ctx->arp_spa, 4);
            memcpy(rec.ip_addr2, &ctx->arp_tpa, 4);
            memcpy(rec.mac, ctx->arp_sha, 6);
            memcpy(rec.mac2, ctx->arp_tha, 6);
            rec.arp_opcode = (uint8_t)ctx->arp_op;
            // Only type 6 records get a timestamp; in the others the time stays zero from the
            // initialisation.
            if (b.syslog_type == 6) {
                uint32_t usec = 0;
                kr_platform_current_time(&rec.time_sec, &usec);
            }
            rec.vlan = (uint16_t)pvlan;
            kr_dhcps_send_syslog(&rec);
        }
        row.dai_counters[b.counter] += n;
    }
}

// DHCP snooping's share of a group, under the configuration lock.
void count_dhcp(kr_packet_ctx_t *ctx, uint32_t n)
{
    kr_dhcps_vlan_policy_table_t *vt = kr_dhcps_vlan_policy_table_ptr;
    const uint8_t verdict = ctx->dhcp_state;
    // Counter 0 and the rate limit belong to snooped frames. The policer works on the group as a
    // whole, and a port over its limit is shut.
    if ((verdict & KR_DHCPS_V_SNOOPED) != 0) {
        vt->dhcp_stats[0] += n;
        kr_dhcps_port_dhcp_policy_t &dhcp = kr_dhcps_port_policy_table_ptr->dhcp[ctx->src_ltl];
        if (dhcp.dhcp_policer_on != 0 && policer_exceeded(kr_police_list(ctx, &dhcp.dhcp_policer))) {
            STG_WARN("%s: DHCP Policer Voilation detected, ltl %u\n", "kr_ingress_dhcps_list", ctx->src_ltl);
            kr_dhcps_intf_shut_notify(ctx->src_ltl, KR_DHCPS_SHUT_DHCP_RATE);
        }
    }
    // Bit i of the verdict feeds counter i. The loop starts at 1 because counter 0 was handled
    // above, and starting at 0 could count a group twice.
    for (uint32_t i = 1; i < KR_DHCPS_DHCP_COUNTERS; i++)
        if ((verdict & (1u << i)) != 0) vt->dhcp_stats[i] += n;
}

}  // namespace

// ---- Stage 3 -------------------------------------------------------------------------------------

uint32_t kr_ingress_dhcps(kr_packet_ctx_t *ctx)
{
    if (ctx->vlan == 0) {
        STG_SEGMENT("%s : segment packets will be bypassed", __func__);
        return 0;
    }
    const uint32_t pvlan = kr_dhcps_primary_vlan(ctx->vlan);
    // Relay marks left in the context would make stage 11 rewrite a packet that validation never
    // marked, so they are cleared before any frame type is sorted out.
    ctx->relay_flags = 0;
    memset(ctx->relay_nh_mac, 0, sizeof ctx->relay_nh_mac);
    kr_packet_request_headers(ctx, kHdrEther);
    // ARP goes to inspection and returns its result. Other types that are not IPv4 leave below
    // with 0, untouched by snooping and source guard.
    if (ctx->rx_type == KR_RX_TYPE_ARP) return kr_dhcps_verify_arp_pkt(ctx);
    if (ctx->rx_type != KR_RX_TYPE_IPV4) return 0;

    vmk_SpinlockReadLock(kr_dhcps_config_lock);
    const kr_dhcps_vlan_policy_table_t *vt = kr_dhcps_vlan_policy_table_ptr;
    bool look = false;
    if (vt->dhcp_snoop_enable != 0) {
        // The row number is tested before it indexes dhcp_vlan_enable, and the lock is released
        // before returning.
        if (pvlan >= KR_DHCPS_VLAN_ROWS) {
            STG_ERR("DHCPS_NULL_POINTER %s: VLAN policy null, shudnt happen\n", __func__);
            vmk_SpinlockReadUnlock(kr_dhcps_config_lock);
            return 0;
        }
        look = vt->dhcp_vlan_enable[pvlan] == 1;
        if (look)
            STG_TRACE("%s: snoop enabled on vlan %d\n", __func__, (int)pvlan);
        else
            STG_TRACE("%s: snoop not enabled on vlan %d\n", __func__, (int)pvlan);
    }
    // The relay agent looks at DHCP frames on every VLAN.
    if (!look) look = vt->relay_enable == 1;
    if (look) {
        // The layer 3 and 4 headers are requested only once snooping or the relay has an interest
        // in the frame, and must be there before the DHCP test.
        kr_packet_request_headers(ctx, KR_HDR_L3 | KR_HDR_L4);
        if (kr_dhcps_is_dhcp_frame(ctx)) {
            // Each message is judged and rewritten (option 82) on its own: a
            // later one joining this one's group would leave unjudged, its
            // client address and option 82 never looked at.
            ctx->unmatchable = 1;
            // Set before the message is judged, so a frame that validation drops still carries the
            // mark that the group step counts and rate limits by.
            ctx->dhcp_state |= KR_DHCPS_V_SNOOPED;
            // The lock has to be released first, because validation takes the same configuration
            // lock again.
            vmk_SpinlockReadUnlock(kr_dhcps_config_lock);
            return kr_dhcps_snoop_pkt(ctx) != 0 ? 1 : 0;
        }
    }
    // IPv4 frames that are not DHCP, or that no one asked to look at, end up in the IP source
    // guard check.
    vmk_SpinlockReadUnlock(kr_dhcps_config_lock);
    return kr_dhcps_ipsg_check(ctx);
}

// Does the accounting for a whole group from the verdicts in its context. It returns 0 on every
// path, so it never drops the group itself.
uint32_t kr_ingress_dhcps_list(kr_packet_ctx_t *ctx)
{
    if (ctx->vlan == 0) {
        STG_SEGMENT("%s : Segment packets will be bypassed", __func__);
        return 0;
    }
    const uint32_t pvlan = kr_dhcps_primary_vlan(ctx->vlan);
    // Copies made for output were counted as their original.
    if ((ctx->flags & KR_PKT_FLAG_FLOOD_COPY) != 0) return 0;
    if (ctx->arp_state == 0 && ctx->dhcp_state == 0) return 0;
    const uint32_t n = ctx->list_pkts;
    // A write lock is needed here, unlike in the per-packet step, because counters and policers in
    // the shared tables are changed.
    vmk_SpinlockWriteLock(kr_dhcps_config_lock);
    // The VLAN and port numbers are checked here since count_arp uses them as indexes without
    // testing them. A failed check unlocks before it logs and returns.
    if (ctx->arp_state != 0) {
        if (pvlan >= KR_DHCPS_VLAN_ROWS) {
            vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
            STG_ERR("DHCPS_VLAN_CONFIG_FAIL %s: Could not get VLAN DAI plcy for VLAN %d\n", __func__, (int)pvlan);
            return 0;
        }
        if (ctx->src_ltl >= KR_DHCPS_PORT_ROWS) {
            vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
            STG_ERR("DHCPS_INTF_CONFIG_FAIL %s: Could not get Intf DAI plcy for ltl %d\n", __func__,
                    (int)ctx->src_ltl);
            return 0;
        }
        count_arp(ctx, pvlan, n);
    }
    if (ctx->dhcp_state != 0) {
        // Only the port is checked, as count_dhcp keeps its counters for the switch as a whole and
        // not by VLAN.
        if (ctx->src_ltl >= KR_DHCPS_PORT_ROWS) {
            vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
            STG_ERR("DHCPS_INTF_CONFIG_FAIL %s: Could not get Intf dhcp plcy for ltl %d\n", __func__,
                    (int)ctx->src_ltl);
            return 0;
        }
        count_dhcp(ctx, n);
    }
    vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
    return 0;
}

// ---- Stage 11 ------------------------------------------------------------------------------------

uint32_t kr_decision_dhcps(kr_packet_ctx_t *ctx)
{
    STG_TRACE("%s: Rxed a pkt to encap!\n", __func__);
    // Equality means exactly one flag is set. Validation marks ENCAP on requests and DECAP on
    // replies, and stage 3 clears the field first, so the two do not meet on one packet.
    if (ctx->relay_flags == KR_DHCPS_RELAY_ENCAP) {
        kr_packet_request_headers(ctx, KR_HDR_DHCP);
        if (ctx->dhcp_op != 1) return 0;
        // A null result means the rewrite failed, and the 1 returned reports that failure to the
        // stage's caller.
        if (kr_dhcps_relay_encap_one_pkt(ctx, ctx->platform_pkt) == nullptr) {
            STG_TRACE("%s: Relay encapsulation failed for a pkt!\n", __func__);
            return 1;
        }
        STG_TRACE("%s: Relay encapsulation successful for a pkt!\n", __func__);
        // Clearing the flag keeps the rewrite from being applied twice. The field is then 0, so
        // the DECAP branch below is not entered either.
        ctx->relay_flags &= ~KR_DHCPS_RELAY_ENCAP;
    }
    if (ctx->relay_flags == KR_DHCPS_RELAY_DECAP) {
        kr_packet_request_headers(ctx, KR_HDR_DHCP);
        // Only a reply can be decapsulated; anything else passes through with its flag still set.
        if (ctx->dhcp_op != 2) return 0;
        STG_TRACE("%s: relay_flags 0x%x\n", __func__, ctx->relay_flags);
        if (kr_dhcps_relay_decap_one_pkt(ctx) == 0) {
            STG_TRACE("%s: Relay decapsulation failed for a pkt!\n", __func__);
            return 1;
        }
        STG_TRACE("%s: Relay decapsulation successful for a pkt!\n", __func__);
        ctx->relay_flags &= ~KR_DHCPS_RELAY_DECAP;
    }
    return 0;
}

// ---- The port shut -------------------------------------------------------------------------------

void kr_dhcps_intf_shut_notify(uint32_t ltl, uint8_t cause)
{
    // The range test runs before the lookup, so a number above KR_MAX_LTL is never passed to it.
    // Such a number and a port without a valid entry both end in the log line below.
    kr_port_entry_t *e = ltl <= KR_MAX_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
    if (e == nullptr) {
        STG_ERR("DHCPS_NULL_POINTER %s: Cannot find port entry for ltl %d \n", __func__, (int)ltl);
        return;
    }
    STG_TRACE("Violation seen. Blocking the port.\n");
    // The port is blocked before the notification goes out, so whoever receives it learns of a
    // block already in force.
    krportblock_enable(e, 0);
    // The index starts at 0, so the record never carries an uninitialised value.
    uint32_t if_index = 0;
    kr_get_port_veth_if_index(ltl, &if_index);
    uint8_t rec[KR_DHCPS_PORT_SHUT_SIZE];
    // The record holds two little endian words, the interface index and then the cause. Index 0x10
    // with cause 2 gives 10 00 00 00 02 00 00 00.
    kr_put_le32(rec, if_index);
    kr_put_le32(rec + 4, cause);
    STG_TRACE("%s: Sending port shut notification to DPA for ltl %d & cause %d\n", __func__, (int)ltl, (int)cause);
    kr_dp_send_notify(KR_DP_NOTIFY_DHCPS_PORT_SHUT, rec, sizeof rec);
}
