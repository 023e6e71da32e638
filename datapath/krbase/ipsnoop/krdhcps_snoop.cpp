// DHCP snooping's judgement of each snooped DHCP message: the receiving
// port's trust, MAC verification and message sanity, option 82, the marks
// for the relay's rewrite, the bindings RELEASE, DECLINE and NAK remove, and
// stage 24, which learns the binding of a DHCPACK once its port is known.
#include <cstring>

#include "kr_bytes.h"
#include "krbd.h"
#include "krdebug.h"
#include "krdhcps.h"
#include "krdhcps_binding_table.h"
#include "krdhcps_pkt.h"
#include "krflood.h"
#include "kripdb.h"
#include "krl2table.h"
#include "krlisp.h"
#include "krlog.h"
#include "krpacket.h"
#include "krporttable.h"
#include "krsnoop_neighbours.h"

#define SNOOP_ERR(...) KR_LOG(kr_debug_print_krdhcps, KR_LVL_LOG, __VA_ARGS__)
#define SNOOP_TRACE(...) KR_LOG(kr_debug_print_krdhcps, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// Any nonzero result from the judging functions below makes the caller drop the frame, and zero
// lets it go on.
constexpr uint32_t kDrop = KR_DHCPS_FAIL;
// A stage's bit in stage_mask is one shifted by its number, so stage 11 is 0x800 and stage 24 is
// 0x1000000. Setting or clearing a bit schedules or skips that stage for this packet.
constexpr uint32_t kStageL2Lookup = 1u << 7, kStageDecision = 1u << 11, kStageEgress = 1u << 24;
// These are the values of the DHCP message type option. DHCPREQUEST, type 3, has no constant here
// because validation gives it no case of its own and it takes the default path.
constexpr uint8_t kMsgDiscover = 1, kMsgOffer = 2, kMsgDecline = 4, kMsgAck = 5, kMsgNak = 6, kMsgRelease = 7,
                  kMsgInform = 8;

// Maps a VLAN to its primary, so that bindings are stored and looked up under one number. IDs
// outside 1 to 4094 give 0 without asking the PVLAN code: 4095 becomes 0.
uint16_t primary_vlan(uint16_t vlan) { return vlan >= 1 && vlan <= 4094 ? (uint16_t)kr_pvlan_primary(vlan) : 0; }

bool is_uplink(uint32_t ltl) { return kr_ltl_is_phys(ltl) || kr_ltl_is_pc(ltl); }

bool is_vsim(uint32_t ltl)
{
    // Starting from 0 means the port counts as a vsim port only when the call writes exactly 1.
    uint8_t v = 0;
    kr_vsim_is_vsim_port_lltl(ltl, &v);
    return v == 1;
}

bool udp_fills_datagram(const kr_packet_ctx_t *ctx)
{
    // The length test comes before the subtraction below, which therefore cannot go negative. A
    // missing transport header fails the check as well.
    if (ctx->h.raw == nullptr || ctx->ip_len < ctx->ip_hdr_len) return false;
    // Offset 4 of the UDP header holds its length field. With an IPv4 length of 328 and a 20 byte
    // IP header, the field must read 308; a longer or shorter value fails.
    return kr_get_be16(ctx->h.raw + 4) == ctx->ip_len - ctx->ip_hdr_len;
}

uint32_t pass(kr_packet_ctx_t *ctx)
{
    // Adds to the verdict bits already set and does not replace them, since the group step counts
    // each bit separately. The trace below names the validator because this helper is its common
    // exit.
    ctx->dhcp_state |= KR_DHCPS_V_FORWARDED;
    SNOOP_TRACE("%s: Exiting ", "kr_dhcps_validate_dhcp_pkt");
    return 0;
}

// The IP database's request for an address of the client, host order.
kr_ipdb_entry_t ipdb_request(uint32_t ip_net, uint32_t ltl, uint32_t bd, const uint8_t *mac)
{
    // Value initialisation leaves the fields not assigned here at zero.
    kr_ipdb_entry_t r{};
    uint8_t b[4];
    memcpy(b, &ip_net, 4);
    r.ip_addr = kr_get_be32(b);
    r.ltl = ltl;
    r.bd = bd;
    memcpy(r.mac, mac, 6);
    r.reason = KR_IPDB_REASON_DHCPS;
    return r;
}

uint32_t remove_binding(kr_packet_ctx_t *ctx, uint16_t pvlan)
{
    const uint8_t type = ctx->dhcp_msg_type;
    // NAK is sent by a server to a client, while RELEASE and DECLINE come from the client. That is
    // why the checks below differ: a NAK that fails them is still forwarded, the other two are
    // dropped.
    const bool nak = type == kMsgNak;
    SNOOP_TRACE("%s: DHCPRELEASE or DHCPDECLINE or DHCPNAK msg on vlan %d intf 0x%x\n", __func__, (int)pvlan,
                ctx->src_ltl);
    if (!nak) ctx->pkt_flags |= KR_PKT_DHCP_TRUSTED_ONLY;
    uint64_t held = 0;
    // The entry found is read through a pointer into the table, so the lock is held from the
    // lookup through the removal. Each early return must unlock first.
    kr_dhcps_bt_lock(&held);
    const kr_dhcps_bind_entry_t *b = kr_dhcps_binding_node_lookup(&kr_dhcp_bt, ctx->dhcp_chaddr, pvlan);
    if (b == nullptr) {
        kr_dhcps_bt_unlock(&held);
        if (nak) {
            SNOOP_TRACE("%s: DHCPNAK pak rxed, no binding entry\n", __func__);
            ctx->dhcp_state |= KR_DHCPS_V_FORWARDED;
            return 0;
        }
        SNOOP_TRACE("%s: DHCPRELEASE or DHCPDECLINE pak rxed with no binding entry dropping the pak\n", __func__);
        ctx->dhcp_state |= KR_DHCPS_V_DROPPED;
        return kDrop;
    }
    // A NAK removes the binding only if its yiaddr equals the bound address. Otherwise the client
    // still gets the message and the binding stays.
    if (nak && ctx->dhcp_yiaddr != b->be.ip_addr) {
        kr_dhcps_bt_unlock(&held);
        SNOOP_TRACE("%s: DHCPNAK with invalid client IP, hence not deleting binding entry, although message is "
                    "forwarded\n",
                    __func__);
        ctx->dhcp_state |= KR_DHCPS_V_FORWARDED;
        return 0;
    }
    if (!nak && (b->be.lltl != ctx->src_ltl || ctx->dhcp_ciaddr != b->be.ip_addr)) {
        kr_dhcps_bt_unlock(&held);
        SNOOP_TRACE("%s: DHCPRELEASE or DHCPDECLINE pak rxed on wrong port or with wrong client IP addr, hence "
                    "dropping the pak\n",
                    __func__);
        ctx->dhcp_state |= KR_DHCPS_V_DROPPED;
        return kDrop;
    }
    const uint32_t bd = pvlan >= 1 && pvlan <= 4094 ? kr_vlan_to_hwbd(pvlan) : 0;
    // The request copies address and port out of the entry before the removal, because b must not
    // be read once the entry is gone.
    const kr_ipdb_entry_t req = ipdb_request(b->be.ip_addr, b->be.lltl, bd, ctx->dhcp_chaddr);
    if (kr_dhcps_binding_entry_remove(&kr_dhcp_bt, ctx->dhcp_chaddr, pvlan, KR_DHCPS_BE_DYNAMIC, 1) == 0)
        SNOOP_TRACE("%s: Entry deleted for DHCPRELEASE or DHCPDECLINE or DHCPNAK mesg \n", __func__);
    kr_dhcps_bt_unlock(&held);
    SNOOP_TRACE("Unlearning IP through DHCP snooping \n");
    SNOOP_TRACE("%s: Unlearn ltl %d ip %x bd %d\n", __func__, (int)req.ltl, req.ip_addr, (int)req.bd);
    // Runs after the unlock and uses only the copied request, so the binding lock is not held
    // across the call into the IP database.
    kr_ipdb_unlearn_ip(&req);
    ctx->unmatchable = 1;
    return pass(ctx);
}

// A request from a layer-3 port leaves only through the relay agent.
uint32_t relay_request(kr_packet_ctx_t *ctx, const kr_port_entry_t *port, bool relay_opt82)
{
    SNOOP_TRACE("%s: Entered bootrequest on L3.\n", "kr_dhcps_validate_dhcp_pkt");
    // Two conditions must hold before relaying: this port has a helper address, and the agent as a
    // whole has a relay address. Either one missing drops the request.
    if ((port->dhcps_flags & KR_DHCPS_PORT_RELAY_HELPER) == 0) {
        ctx->dhcp_state |= KR_DHCPS_V_DROPPED;
        SNOOP_TRACE("%s: DHCP requests not allowed on lisp port %d, with no relay addr. drop the pkt\n",
                    "kr_dhcps_validate_dhcp_pkt", (int)ctx->src_ltl);
        return kDrop;
    }
    vmk_SpinlockReadLock(kr_dhcps_config_lock);
    if (relay_agent_cfg.relay_ip == 0) {
        ctx->dhcp_state |= KR_DHCPS_V_DROPPED;
        SNOOP_TRACE("%s: DHCP requests not allowed on lisp port %d, with no relay agent config. drop the pkt\n",
                    "kr_dhcps_validate_dhcp_pkt", (int)ctx->src_ltl);
        vmk_SpinlockReadUnlock(kr_dhcps_config_lock);
        return kDrop;
    }
    // The VLAN is copied while the lock is held, so that the lock can be released before the ARP
    // resolution and the table lookup below.
    const uint32_t vlan = relay_agent_cfg.relay_vlan;
    vmk_SpinlockReadUnlock(kr_dhcps_config_lock);
    // The next hop's MAC is written into the packet context, where the destination lookup below
    // reads it. A result of 0 means it is not resolved, and the request goes no further.
    if (kr_dhcps_arp_resolve(port->relay_helper_addr, ctx->relay_nh_mac) == 0) return kDrop;
    // The VLAN's number is seldom its bridge domain's: taken as one, the
    // request would be flooded in a domain that is not the relay VLAN's.
    const uint32_t bd = kr_vlan_live_hwbd(vlan);
    // A nonzero result is the relay VLAN's bridge domain, and the next hop's port is looked up
    // there. With 0 there is no domain to search, so the destination is computed from the VLAN
    // number.
    if (bd != 0) {
        ctx->dest_ltl = bridge_rtlookup(&ft, ctx->relay_nh_mac, (uint16_t)bd);
    } else {
        if (vlan >= KR_MAX_HWBDS) SNOOP_ERR("%s", "hwbd < KR_MAX_HWBDS");
        ctx->dest_ltl = KR_LTL_MD_FIRST + vlan;
    }
    SNOOP_TRACE("%s: Dest ltl changed to %d\n", "kr_dhcps_validate_dhcp_pkt", (int)ctx->dest_ltl);
    // The destination was chosen above, so the layer 2 lookup is skipped, which could otherwise
    // replace it. The decision stage is turned on because that is where the encapsulation runs: a
    // mask of 0x80 becomes 0x800.
    ctx->stage_mask = (ctx->stage_mask & ~kStageL2Lookup) | kStageDecision;
    kr_lisp_disable_stages(ctx);
    // Plain assignment leaves ENCAP as the only flag, which matters because stage 11 compares
    // relay_flags for equality.
    ctx->relay_flags = KR_DHCPS_RELAY_ENCAP;
    if (relay_opt82) kr_dhcps_add_opt82_one_pkt(ctx);
    // The destination and rewrite belong to this one message, so no later packet may join its
    // group and inherit them.
    ctx->unmatchable = 1;
    return 0;
}

}  // namespace

// Takes the lock around the binding table and records that in the caller's variable. Pair it with
// kr_dhcps_bt_unlock, passing the same variable, on every path out.
void kr_dhcps_bt_lock(uint64_t *held)
{
    vmk_SpinlockLock(dhcps_bt_lock);
    *held = 1;
}

void kr_dhcps_bt_unlock(uint64_t *held)
{
    vmk_SpinlockUnlock(dhcps_bt_lock);
    *held = 0;
}

uint32_t kr_dhcps_snoop_pkt(kr_packet_ctx_t *ctx)
{
    // The headers have to be requested before the flag is tested, as DHCP_VALID reports on the
    // decoded message.
    kr_packet_request_headers(ctx, KR_HDR_DHCP);
    SNOOP_TRACE("%s pak->dhcp_pkt_valid %d\n", __func__, (int)(ctx->pkt_flags & KR_PKT_DHCP_VALID));
    if ((ctx->pkt_flags & KR_PKT_DHCP_VALID) != 0) return kr_dhcps_validate_dhcp_pkt(ctx);
    ctx->dhcp_state |= KR_DHCPS_V_INVALID | KR_DHCPS_V_DROPPED;
    SNOOP_TRACE("%s: DHCP packet not valid, dropping it\n", __func__);
    return kDrop;
}

// Checks run from the port inward: port entry, lengths, direction and trust, MAC, then message
// type. Returns 0 to forward and nonzero to drop, with the reason gathered in dhcp_state.
uint32_t kr_dhcps_validate_dhcp_pkt(kr_packet_ctx_t *ctx)
{
    const uint16_t pvlan = primary_vlan(ctx->vlan);
    const kr_port_entry_t *port = kr_get_valid_port_entry(ctx->src_ltl);
    if (port == nullptr) {
        ctx->dhcp_state |= KR_DHCPS_V_NO_PORT | KR_DHCPS_V_DROPPED;
        SNOOP_ERR("DHCPS_NULL_POINTER %s: Port entry null, shudnt happen\n", __func__);
        return kDrop;
    }
    kr_packet_request_headers(ctx, KR_HDR_DHCP);
    // The decoder reads the message by the UDP length, the option rewrites
    // by the IPv4 length: a frame where they differ is refused before either.
    if (!udp_fills_datagram(ctx)) {
        ctx->dhcp_state |= KR_DHCPS_V_INVALID | KR_DHCPS_V_DROPPED;
        SNOOP_TRACE("%s: UDP length disagrees with the IPv4 length, dropping the pak\n", __func__);
        return kDrop;
    }
    // Three things make a port trusted: being a physical or port channel uplink, being a vsim
    // port, or carrying the configured trust flag.
    const bool trusted = is_uplink(ctx->src_ltl) || is_vsim(ctx->src_ltl) ||
                         (port->dhcps_flags & KR_DHCPS_PORT_DHCP_TRUSTED) != 0;
    const bool l3 = port->is_lisp != 0;
    // The settings are copied in one go so that the whole message is judged by one consistent
    // configuration. The lock is released here because the relay code below takes it again itself.
    vmk_SpinlockReadLock(kr_dhcps_config_lock);
    const bool global_opt82 = kr_dhcps_vlan_policy_table_ptr->global_opt82 != 0;
    const bool relay_opt82 = kr_dhcps_vlan_policy_table_ptr->relay_opt82 != 0;
    const bool verify_mac = kr_dhcps_vlan_policy_table_ptr->verify_mac != 0;
    vmk_SpinlockReadUnlock(kr_dhcps_config_lock);
    SNOOP_TRACE("%s: global_opt_82 is set to be %d\n", __func__, (int)global_opt82);

    if (ctx->dhcp_op == 1) {
        SNOOP_TRACE("%s: Rxed bootrequest. is_l3 = %d \n", __func__, (int)l3);
        if (!l3) {
            // A request from a trusted layer 2 port ends here. It gets no option 82 and no MAC
            // verification, and a RELEASE arriving this way does not touch the bindings.
            if (trusted) {
                ctx->dhcp_state |= KR_DHCPS_V_FORWARDED;
                ctx->pkt_flags |= KR_PKT_DHCP_TRUSTED_ONLY;
                SNOOP_TRACE("%s: DHCP req packet and the intf %d is trusted, no further processing by DHCPS\n",
                            __func__, (int)ctx->src_ltl);
                return 0;
            }
            if (global_opt82) {
                SNOOP_TRACE("%s: L2 packet on an untrusted port with global option 82 set\n", __func__);
                kr_dhcps_add_opt82_one_pkt(ctx);
            }
        } else if (relay_request(ctx, port, relay_opt82) != 0) {
            return kDrop;
        }
        // A frame the option could not be added to is gone.
        if (ctx->platform_pkt == nullptr) return kDrop;
    } else if (ctx->dhcp_op == 2) {
        SNOOP_TRACE("%s: Rxed bootreply. is_l3 = %d \n", __func__, (int)l3);
        // Server replies are refused from a virtual port unless it is a vsim port or flagged as
        // trusted, which keeps an ordinary guest port from acting as a DHCP server.
        if (kr_ltl_is_virt(ctx->src_ltl) && !is_vsim(ctx->src_ltl) &&
            (port->dhcps_flags & KR_DHCPS_PORT_DHCP_TRUSTED) == 0) {
            ctx->dhcp_state |= KR_DHCPS_V_DROPPED | KR_DHCPS_V_UNTRUSTED_REPLY;
            SNOOP_TRACE("%s: DHCP respones not allowed on untrusted port %d, drop the pkt\n", __func__,
                        (int)ctx->src_ltl);
            return kDrop;
        }
        vmk_SpinlockReadLock(kr_dhcps_config_lock);
        uint8_t relay_ip[4];
        kr_put_be32(relay_ip, relay_agent_cfg.relay_ip);
        uint32_t relay_net;
        memcpy(&relay_net, relay_ip, 4);
        uint8_t dst[4];
        kr_put_be32(dst, ctx->ip_da);
        uint32_t dst_net;
        memcpy(&dst_net, dst, 4);
        // A reply is for the relay if it is addressed to the relay's IP or names it as giaddr. The
        // test for zero must stay: with no relay configured, relay_ip is 0 and would equal the
        // zero giaddr of an ordinary unrelayed reply.
        if (relay_agent_cfg.relay_ip != 0 && (relay_net == dst_net || relay_net == ctx->dhcp_giaddr)) {
            SNOOP_TRACE("%s: Entered bootreply on L3.\n", __func__);
            ctx->relay_flags |= KR_DHCPS_RELAY_DECAP;
            // As for a relayed request, the layer 2 lookup is skipped and the decision stage
            // scheduled, here to undo the relay's encapsulation.
            ctx->stage_mask = (ctx->stage_mask & ~kStageL2Lookup) | kStageDecision;
            kr_lisp_disable_stages(ctx);
            ctx->unmatchable = 1;
        }
        vmk_SpinlockReadUnlock(kr_dhcps_config_lock);
    }

    // Compares the Ethernet source with the client address inside the message. It applies to
    // requests only, since a reply's source is the server or relay and not the client.
    if (verify_mac && ctx->dhcp_op == 1 && memcmp(ctx->smac, ctx->dhcp_chaddr, 6) != 0) {
        ctx->dhcp_state |= KR_DHCPS_V_MAC_MISMATCH | KR_DHCPS_V_DROPPED;
        SNOOP_TRACE("%s: Mac addr verification failed, dropping the packet\n", __func__);
        return kDrop;
    }
    switch (ctx->dhcp_msg_type) {
    case kMsgDiscover:
        // A client sending DISCOVER has no address yet, so a filled-in ciaddr marks the message as
        // malformed.
        if (ctx->dhcp_ciaddr != 0) {
            ctx->dhcp_state |= KR_DHCPS_V_INVALID | KR_DHCPS_V_DROPPED;
            SNOOP_TRACE("%s: DHCPDISCOVER pak with non-zero ciaddr, dropping the pak\n", __func__);
            return kDrop;
        }
        ctx->pkt_flags |= KR_PKT_DHCP_TRUSTED_ONLY;
        SNOOP_TRACE("%s: DHCPDISCOVER msg on vlan %d intf 0x%x\n", __func__, (int)pvlan, ctx->src_ltl);
        return pass(ctx);
    case kMsgAck:
        SNOOP_TRACE("%s: DHCPACK rxd, setting egress state\n", __func__);
        // The binding needs the port the ACK is delivered to, which is not settled yet. Setting
        // this bit has kr_egress_dhcps do the learning later.
        ctx->stage_mask |= kStageEgress;
        ctx->unmatchable = 1;
        return pass(ctx);
    case kMsgDecline:
    case kMsgRelease:
    case kMsgNak:
        return remove_binding(ctx, pvlan);
    case kMsgOffer:
        SNOOP_TRACE("%s: DHCPOFFER msg on vlan %d intf 0x%x\n", __func__, (int)pvlan, ctx->src_ltl);
        SNOOP_TRACE("%s: DHCPOFFER msg - nothing to do\n", __func__);
        // Option 82 is taken off the OFFER before it is passed on.
        kr_dhcps_remove_opt82_one_pkt(ctx);
        return pass(ctx);
    case kMsgInform:
        SNOOP_TRACE("%s: Rxed dhcp inform.\n", __func__);
        return pass(ctx);
    default:
        return pass(ctx);
    }
}

// ---- Stage 24 --------------------------------------------------------------------------------

uint32_t kr_egress_dhcps(kr_packet_ctx_t *ctx)
{
    if (ctx->vlan == 0) {
        KR_LOG(kr_debug_print_krdhcps, 0x40, "%s : Segment packets will be bypassed", __func__);
        return 0;
    }
    SNOOP_TRACE("%s: Entered\n", __func__);
    // An ACK answering DHCPINFORM carries no lease time. It grants no address, so there is nothing
    // to bind.
    if (ctx->dhcp_lease_time == 0) {
        SNOOP_TRACE("%s: DHCPACK with zero or no lease time skipping binding table update\n", __func__);
        return 0;
    }
    const uint32_t dst = ctx->dest_ltl;
    const kr_port_entry_t *port = kr_get_valid_port_entry(dst);
    if (port == nullptr) {
        SNOOP_ERR("DHCPS_NULL_POINTER %s: Port entry for dest ltl %u NULL\n", __func__, dst);
        return KR_DHCPS_FAIL;
    }
    // The same trust rule as for the source port in validation, applied to the destination: no
    // binding is kept for clients behind a trusted port.
    if (is_uplink(dst) || is_vsim(dst) || (port->dhcps_flags & KR_DHCPS_PORT_DHCP_TRUSTED) != 0) {
        SNOOP_TRACE("%s: Trusted dest port %u, dont need bind entry\n", __func__, dst);
        return 0;
    }
    const uint16_t pvlan = primary_vlan(ctx->vlan);
    // When the client's MAC is not the port's own, the forwarding table must show it learned on
    // this very port. Without this, a copy of the ACK flooded to another port would bind the
    // client there.
    if (memcmp(ctx->dhcp_chaddr, port->mac, 6) != 0) {
        uint8_t entry[KR_BD_FT_ENTRY_SIZE];
        uint8_t mac[6];
        memcpy(mac, ctx->dhcp_chaddr, 6);
        if (kr_lookup_bd_ft_entry(ctx->bd, mac, entry) != 0) {
            SNOOP_TRACE("%s: DHCPACK chaddr not learnt on any port in vlan %d on this RIX\n", __func__,
                        (int)ctx->vlan);
            return 0;
        }
        kr_bd_ft_entry_t fte;
        kr_bd_ft_entry_decode(entry, &fte);
        if (fte.ltl != dst) {
            SNOOP_TRACE("%s: DHCPACK not destined to this port\n", __func__);
            return 0;
        }
    }
    if (ctx->dhcp_yiaddr == 0) {
        SNOOP_TRACE("%s: IP addr of 0.0.0.0 in DHCP ACK\n", __func__);
        return 0;
    }
    kr_dhcps_be_t be{};
    be.ip_addr = ctx->dhcp_yiaddr;
    // The primary VLAN and chaddr form the key that remove_binding looks up later, so both sides
    // must derive the VLAN in the same way.
    be.vlan = pvlan;
    memcpy(be.mac, ctx->dhcp_chaddr, 6);
    be.lltl = dst;
    be.lease = ctx->dhcp_lease_time;
    be.type = KR_DHCPS_BE_DYNAMIC;
    uint32_t old_ip = 0;
    uint64_t held = 0;
    kr_dhcps_bt_lock(&held);
    // On success old_ip holds the address that this binding replaced, or stays 0 if there is none
    // to withdraw.
    const uint32_t rc = kr_dhcps_binding_entry_insert(&kr_dhcp_bt, &be, 1, &old_ip);
    // A failed insert learns nothing in the IP database, yet returns 0, so the ACK itself is not
    // refused. Only a conflict also shuts the destination port.
    if (rc != 0) {
        SNOOP_ERR("DHCPS_BT_INSERT_FAIL %s: kr_dhcps_binding_entry_insert failed\n", __func__);
        if (rc == KR_DHCPS_CONFLICT) {
            SNOOP_ERR("DHCPS_BT_INSERT_FAIL %s: Err disabling the port\n", __func__);
            kr_dhcps_intf_shut_notify(dst, KR_DHCPS_SHUT_BINDING_CONFLICT);
        }
        kr_dhcps_bt_unlock(&held);
        return 0;
    }
    SNOOP_TRACE("Added following in BT\n");
    kr_dhcps_bt_unlock(&held);
    if (old_ip != 0) {
        const kr_ipdb_entry_t req = ipdb_request(old_ip, dst, ctx->bd, ctx->dhcp_chaddr);
        SNOOP_TRACE("Unlearning Stale IP through DHCP snooping \n");
        SNOOP_TRACE("%s: on  ltl %d ip %x bd %d\n", __func__, (int)dst, req.ip_addr, (int)req.bd);
        kr_ipdb_unlearn_ip(&req);
    }
    const kr_ipdb_entry_t req = ipdb_request(ctx->dhcp_yiaddr, dst, ctx->bd, ctx->dhcp_chaddr);
    SNOOP_TRACE("Learning IP through DHCP snooping \n");
    SNOOP_TRACE("%s: learnt ltl %d ip %x bd %d\n", __func__, (int)dst, req.ip_addr, (int)req.bd);
    kr_ipdb_learn_ip(&req);
    kr_dhcps_syslog_rec_t rec{};
    rec.type = 2;
    rec.severity = 6;
    rec.count = 1;
    kr_get_port_veth_if_index(dst, &rec.if_index);
    memcpy(rec.ip_addr, &ctx->dhcp_yiaddr, 4);
    // For this record type the second address field carries the lease in seconds, little endian:
    // 86400 is 0x15180 and is stored as 80 51 01 00.
    kr_put_le32(rec.ip_addr2, ctx->dhcp_lease_time);
    memcpy(rec.mac, ctx->dhcp_chaddr, 6);
    rec.vlan = pvlan;
    // The record has severity 6, so it is sent only when the configured syslog level is at least
    // 6.
    if (kr_dhcps_syslog >= 6) kr_dhcps_send_syslog(&rec);
    SNOOP_TRACE("%s: Exiting\n", __func__);
    return 0;
}
