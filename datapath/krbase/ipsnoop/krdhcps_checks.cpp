// The two binding checks of stage 3: dynamic ARP inspection, which judges
// every ARP frame of an inspected VLAN by the sender's binding and the
// optional MAC and address validations and leaves its verdict for the
// group's counters, and IP source guard, which drops IPv4 frames of a
// guarded port whose source does not hold a binding.
#include <cstring>

#include "kr_bytes.h"
#include "krbd.h"
#include "krdebug.h"
#include "krdhcps.h"
#include "krdhcps_binding_table.h"
#include "krdhcps_pkt.h"
#include "krlog.h"
#include "krpacket.h"
#include "krporttable.h"
#include "krsnoop_neighbours.h"

// Both checks return 0 to let a frame pass and 1 to drop it, and both put the sender to
// binding_admits. ARP inspection reads its policy under kr_dhcps_config_lock, held from the first
// table access to the verdict, and takes dhcps_bt_lock inside it for the lookup. Source guard
// takes just dhcps_bt_lock and reads its port flag and filter mode with atomic loads. Addresses
// stay in network byte order for comparison with bindings and are turned into host order for range
// tests and traces.
#define CHK_ERR(...) KR_LOG(kr_debug_print_krdhcps, KR_LVL_LOG, __VA_ARGS__)
#define CHK_TRACE(...) KR_LOG(kr_debug_print_krdhcps, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// Other opcodes are still checked, but get neither request nor reply bits in the verdict.
constexpr uint16_t kArpRequest = 1, kArpReply = 2;

// The address as its four octets, first most significant.
uint32_t host_order(uint32_t stored)
{
    uint8_t b[4];
    // Going through bytes keeps the result independent of the CPU's byte order: octets 10, 0, 0, 1
    // in memory give 0x0A000001.
    memcpy(b, &stored, 4);
    return kr_get_be32(b);
}

bool invalid_ip(uint32_t host)
{
    const uint32_t first = host >> 24;
    return host == 0 || host == 0xFFFFFFFFu || first == 0 || first == 127;
}

// Address, VLAN and port; the MAC is the lookup's key.
bool matches_statically(const kr_dhcps_be_t &be, uint32_t ip_net, uint32_t pvlan, uint32_t ltl)
{
    // ip_net is compared as stored, in network order; a host-order value would fail to match on a
    // little-endian CPU.
    return be.ip_addr == ip_net && be.vlan == pvlan && be.lltl == ltl;
}

bool matches(const kr_dhcps_be_t &be, uint32_t ip_net, uint32_t pvlan, uint32_t ltl, const uint8_t *mac)
{
    return matches_statically(be, ip_net, pvlan, ltl) && kr_mac_equal(be.mac, mac);
}

// The binding check of both: a binding of (mac, pvlan) that matches as the
// filter mode asks, or, in the IP-only mode, a static binding of the port
// for the address. The caller holds dhcps_bt_lock.
bool binding_admits(uint8_t filter_mode, const uint8_t *mac, uint32_t ip_net, uint32_t pvlan, uint32_t ltl,
                    const char *fn)
{
    // The entry belongs to the table and is read below, which is why the caller's lock has to last
    // until this function returns.
    const kr_dhcps_bind_entry_t *b = kr_dhcps_binding_node_lookup(&kr_dhcp_bt, mac, pvlan);
    if (b == nullptr) {
        CHK_TRACE("%s: Entry does not exist.\n", fn);
        // Mode 1 is IP-only; other values count as IP-MAC. Without a binding for the MAC, IP-MAC
        // has nothing left to try, while IP-only can still find the address in the static filter.
        if (filter_mode != 1) {
            CHK_TRACE("%s : IP-MAC filter enabled.IP address %d and mac does not match, hence dropping\n", fn,
                      (int)host_order(ip_net));
            return false;
        }
        CHK_TRACE("%s: filter_mode is IP-only. \n", fn);
    } else if (filter_mode != 1) {
        // In IP-MAC mode this comparison is final: the static filter at the end is not consulted.
        if (matches(b->be, ip_net, pvlan, ltl, mac)) return true;
        CHK_TRACE("%s: Filter_mode = IP-MAC. Going to drop the pkt:ipaddr/mac does not match\n", fn);
        return false;
    } else {
        CHK_TRACE("%s: Filter_mode = IP.\n", fn);
        // A dynamic binding must match in full, MAC included, even in IP-only mode. If it fails,
        // the static filter decides.
        if (b->be.type == KR_DHCPS_BE_DYNAMIC) {
            if (matches(b->be, ip_net, pvlan, ltl, mac)) {
                CHK_TRACE("Found a match (ip,mac) in dynamic BT. Continuing other checks\n");
                return true;
            }
            CHK_TRACE("Filter_mode = IP-only. No match found in dynamic BT.");
        } else if (matches_statically(b->be, ip_net, pvlan, ltl)) {
            CHK_TRACE("Filter_mode = IP-only.Found a match in Dynamic BT.(static entry). Continuing other checks.\n");
            return true;
        }
        CHK_TRACE("Checking SBT\n");
    }
    if (kr_dhcps_static_binding_filter_node_lookup(&kr_dhcps_sbt_filter, ltl, pvlan, ip_net) == 1) {
        CHK_TRACE("%s : Source-IP-only filter enabled. Found a match. Forwarding the packet.\n", fn);
        return true;
    }
    CHK_TRACE("%s : Source-IP-only filter enabled.IP address %d and vlan %u does not match, hence dropping\n", fn,
              (int)host_order(ip_net), pvlan);
    return false;
}

bool is_dhcp(const kr_packet_ctx_t *ctx)
{
    // Ports mean something only after both headers are decoded, so the caller must have requested
    // L3 and L4 first. Protocol 17 is UDP; TCP shares the same l4_valid value and has to be ruled
    // out here.
    if (ctx->l3_valid != KR_L3_VALID_IPV4 || ctx->ip_proto != 17 || ctx->l4_valid != KR_L4_VALID_TCP_UDP) return false;
    const uint16_t s = ctx->l4_sport, d = ctx->l4_dport;
    // Server to client, client to server, and 67 to 67 as between a relay and a server.
    return (s == 67 && d == 68) || (s == 68 && d == 67) || (s == 67 && d == 67);
}

}  // namespace

// IDs 0 and 4095 are reserved and give 0. vlan_enable refuses VLAN 0, so that row is not switched
// on from there.
uint16_t kr_dhcps_primary_vlan(uint16_t vlan) { return vlan >= 1 && vlan <= 4094 ? (uint16_t)kr_pvlan_primary(vlan) : 0; }

bool kr_dhcps_is_dhcp_frame(const kr_packet_ctx_t *ctx) { return is_dhcp(ctx); }

// ---- ARP inspection ----------------------------------------------------------------------------

uint32_t kr_dhcps_verify_arp_pkt(kr_packet_ctx_t *ctx)
{
    const uint32_t pvlan = kr_dhcps_primary_vlan(ctx->vlan);
    // Cleared ahead of the early returns, so a frame that is not inspected carries no verdict
    // bits.
    ctx->arp_state = 0;
    vmk_SpinlockReadLock(kr_dhcps_config_lock);
    const kr_dhcps_vlan_policy_table_t *vt = kr_dhcps_vlan_policy_table_ptr;
    // Guards the index into dai_vlan below.
    if (pvlan >= KR_DHCPS_VLAN_ROWS) {
        CHK_ERR("DHCPS_NULL_POINTER %s: VLAN policy null, shudnt happen\n", __func__);
        vmk_SpinlockReadUnlock(kr_dhcps_config_lock);
        return 0;
    }
    if (vt->dai_vlan[pvlan].dai_enable == 0) {
        vmk_SpinlockReadUnlock(kr_dhcps_config_lock);
        return 0;
    }
    // Requested after the VLAN test, so frames of uninspected VLANs leave without this request.
    kr_packet_request_headers(ctx, KR_HDR_L3);
    const uint32_t ltl = ctx->src_ltl;
    // Checked before ltl indexes the port policy table further down.
    if (ltl >= KR_DHCPS_PORT_ROWS) {
        CHK_ERR("DHCPS_NULL_POINTER %s: Intf policy null, shudnt happen\n", __func__);
        vmk_SpinlockReadUnlock(kr_dhcps_config_lock);
        return 0;
    }
    // An ARP header the decoder refused holds no fields of this frame: it
    // cannot be judged, and an untrusted port's is refused like an unbound
    // sender, with no opcode.
    const bool decoded = ctx->l3_valid == KR_L3_VALID_ARP;
    // Zeroing keeps the traces and the opcode tests below from using leftovers; opcode 0 is
    // neither request nor reply.
    if (!decoded) {
        memset(ctx->arp_sha, 0, sizeof ctx->arp_sha);
        memset(ctx->arp_tha, 0, sizeof ctx->arp_tha);
        ctx->arp_spa = ctx->arp_tpa = 0;
        ctx->arp_op = 0;
    }
    const uint16_t op = ctx->arp_op;
    const bool request = op == kArpRequest, reply = op == kArpReply;
    CHK_TRACE("ARP OPCODE %d\n", (int)op);
    CHK_TRACE("ARP SMAC %x:%x:%x:%x:%x:%x\n", ctx->arp_sha[0], ctx->arp_sha[1], ctx->arp_sha[2], ctx->arp_sha[3],
              ctx->arp_sha[4], ctx->arp_sha[5]);
    CHK_TRACE("ARP DMAC %x:%x:%x:%x:%x:%x\n", ctx->arp_tha[0], ctx->arp_tha[1], ctx->arp_tha[2], ctx->arp_tha[3],
              ctx->arp_tha[4], ctx->arp_tha[5]);
    // Host-order copies for the traces and invalid_ip; the binding check gets the stored arp_spa
    // instead.
    const uint32_t sip = host_order(ctx->arp_spa), dip = host_order(ctx->arp_tpa);
    CHK_TRACE("ARP SIP %d.%d.%d.%d\n", (int)(sip >> 24), (int)(sip >> 16 & 0xFF), (int)(sip >> 8 & 0xFF),
              (int)(sip & 0xFF));
    CHK_TRACE("ARP DIP %d.%d.%d.%d\n", (int)(dip >> 24), (int)(dip >> 16 & 0xFF), (int)(dip >> 8 & 0xFF),
              (int)(dip & 0xFF));

    uint8_t vsim = 0;
    kr_vsim_is_vsim_port_lltl(ltl, &vsim);
    const kr_dhcps_port_policy_table_t *pt = kr_dhcps_port_policy_table_ptr;
    // A port is exempt if it is configured as trusted, is not a virtual port, or is a vsim port.
    // The verdict then lacks KR_DAI_V_PERMITTED, which tells it from a frame that passed the
    // checks.
    if (pt->dai[ltl].dai_trust == KR_DHCPS_TRUSTED || !kr_ltl_is_virt(ltl) || vsim == 1) {
        ctx->arp_state |= request ? KR_DAI_V_REQ_PASSED : reply ? KR_DAI_V_REPLY_PASSED : 0;
        CHK_TRACE("%s: Ltl %d rxed ARP OP %d: trusted\n", __func__, (int)ltl, (int)op);
        vmk_SpinlockReadUnlock(kr_dhcps_config_lock);
        return 0;
    }

    // Ends the inspection: it adds the bits, releases the config lock and yields 1, so its result
    // must be returned at once and dhcps_bt_lock must already be free. The name is spelled out
    // because __func__ inside a lambda names the call operator.
    auto drop = [&](uint16_t bits, const char *why) {
        ctx->arp_state |= bits;
        CHK_TRACE("%s: Ltl %d rxed ARP OP %d: %s\n", "kr_dhcps_verify_arp_pkt", (int)ltl, (int)op, why);
        vmk_SpinlockReadUnlock(kr_dhcps_config_lock);
        return 1u;
    };
    // Comes after the trust test, so a trusted port's undecoded frame still passes.
    if (!decoded) return drop(KR_DAI_V_NO_BINDING, "invalid dhcp bind");

    if (ctx->arp_spa == 0 && request) {
        CHK_TRACE("%s: ltl: %d rxed ARP OP %d: ARP Probe\n", __func__, (int)ltl, (int)op);
    } else {
        CHK_TRACE("%s: going to check ARP pkt against binding entry\n", __func__);
        uint64_t held = 0;
        kr_dhcps_bt_lock(&held);
        // MAC and address come from the ARP payload, not from the Ethernet header.
        const bool ok = binding_admits(vt->filter_mode, ctx->arp_sha, ctx->arp_spa, pvlan, ltl, __func__);
        kr_dhcps_bt_unlock(&held);
        if (!ok)
            return drop(KR_DAI_V_NO_BINDING | (request ? KR_DAI_V_REQ_DROPPED : reply ? KR_DAI_V_REPLY_DROPPED : 0),
                        "invalid dhcp bind");
        CHK_TRACE("%s: ARP pak has matching binding entry\n", __func__);
    }
    // Ties the frame's Ethernet source to the sender MAC that the binding check judged.
    if (vt->dai_validate_src_mac != 0 && !kr_mac_equal(ctx->smac, ctx->arp_sha))
        return drop(request ? KR_DAI_V_REQ_DROPPED | KR_DAI_V_REQ_SRC_MAC
                    : reply ? KR_DAI_V_REPLY_DROPPED | KR_DAI_V_REPLY_SRC_MAC
                            : 0,
                    "invalid srcmac: drop");
    // Replies only: a request is usually broadcast and does not yet know its target's MAC.
    if (vt->dai_validate_dst_mac != 0 && reply && !kr_mac_equal(ctx->dmac, ctx->arp_tha))
        return drop(KR_DAI_V_REPLY_DROPPED | KR_DAI_V_DST_MAC, "invalid destmac: drop");
    if (vt->dai_validate_ip != 0) {
        if ((request && sip == 0) || (reply && dip == 0)) {
            CHK_TRACE("%s: ltl: %d rxed ARP OP %d: ARP Probes (or Response):forwarding\n", __func__, (int)ltl,
                      (int)op);
        } else if (invalid_ip(sip)) {
            return drop(request ? KR_DAI_V_REQ_DROPPED | KR_DAI_V_REQ_IP
                        : reply ? KR_DAI_V_REPLY_DROPPED | KR_DAI_V_REPLY_IP
                                : 0,
                        "invalid sip: drop");
        } else if (reply && invalid_ip(dip)) {
            return drop(KR_DAI_V_REPLY_DROPPED | KR_DAI_V_REPLY_IP, "invalid dip: drop");
        }
    }
    ctx->arp_state |= KR_DAI_V_PERMITTED | (request ? KR_DAI_V_REQ_PASSED : reply ? KR_DAI_V_REPLY_PASSED : 0);
    CHK_TRACE("%s: Ltl %d rxed ARP OP %d: fwded\n", __func__, (int)ltl, (int)op);
    vmk_SpinlockReadUnlock(kr_dhcps_config_lock);
    return 0;
}

// ---- IP source guard ---------------------------------------------------------------------------

uint32_t kr_dhcps_ipsg_check(kr_packet_ctx_t *ctx)
{
    // The port first: an unguarded port's frames leave after it, without
    // the transport header (the verdict would not depend on it).
    const uint32_t ltl = ctx->src_ltl;
    // The range test comes first, so an oversized ltl ends as a null entry.
    const kr_port_entry_t *port = ltl <= KR_MAX_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
    if (port == nullptr) {
        CHK_ERR("DHCPS_NULL_POINTER %s: Port entry null, shouldn't happen\n", __func__);
        return KR_DHCPS_FAIL;
    }
    if ((__atomic_load_n(&port->dhcps_flags, __ATOMIC_RELAXED) & KR_DHCPS_PORT_IPSG) == 0) return 0;
    kr_packet_request_headers(ctx, KR_HDR_L3 | KR_HDR_L4);
    // Must precede the binding check: a client asking for its first address has no binding yet and
    // could never obtain one.
    if (is_dhcp(ctx)) {
        CHK_TRACE("%s: Got a DHCP packet, not performing ipsg check\n", __func__);
        return 0;
    }
    // A frame without a decoded IPv4 header has no source to check.
    if (ctx->l3_valid != KR_L3_VALID_IPV4) {
        CHK_TRACE("%s : no IPv4 header on lltl %u, dropping\n", __func__, ltl);
        return 1;
    }
    const uint32_t src = ctx->ip_sa;
    CHK_TRACE("%s : IP pak on lltl %u with src IP %u.%u.%u.%u\n", __func__, ltl, src >> 24, src >> 16 & 0xFF,
              src >> 8 & 0xFF, src & 0xFF);
    uint8_t net[4];
    // ip_sa is in host order while bindings hold network order, so 0x0A000001 is written out as
    // octets 10, 0, 0, 1 and copied back as a word.
    kr_put_be32(net, src);
    uint32_t ip_net;
    memcpy(&ip_net, net, 4);
    const uint32_t pvlan = kr_dhcps_primary_vlan(ctx->vlan);
    // One load taken before the table lock, so the whole check runs under a single mode even if
    // the setting changes meanwhile.
    const uint8_t mode = __atomic_load_n(&kr_dhcps_vlan_policy_table_ptr->filter_mode, __ATOMIC_RELAXED);
    uint64_t held = 0;
    kr_dhcps_bt_lock(&held);
    const bool ok = binding_admits(mode, ctx->smac, ip_net, pvlan, ltl, __func__);
    kr_dhcps_bt_unlock(&held);
    return ok ? 0 : 1;
}
