// The DHCP relay agent for layer-3 (LISP) ports: a client's request becomes
// a unicast from the relay agent's address to the port's helper, sent in the
// relay agent's VLAN toward the helper or the gateway; the server's reply
// becomes a broadcast to the client in the LISP VLAN. Both rewrite the frame
// in place. And the operations of the relay agent's settings.
#include <cstring>

#include "kr_bytes.h"
#include "krarp.h"
#include "krbd.h"
#include "krdebug.h"
#include "krdhcps.h"
#include "krdhcps_pkt.h"
#include "krip_cksum.h"
#include "krl2table.h"
#include "krlog.h"
#include "krpacket.h"
#include "krporttable.h"
#include "krstrings.h"

// Rewrites DHCP frames between clients on layer-3 ports and a server behind the relay agent, and
// keeps the settings this needs. kr_dhcps_arp_resolve finds the next hop's MAC; the encapsulation
// takes that MAC from the packet context, so it has to be there first. Both directions change the
// frame and then the context's copies of the same fields, so that later steps see the new
// addresses. relay_agent_cfg and the ports' helper addresses are shared with the operations and
// guarded by kr_dhcps_config_lock. The operations also switch stage 3 on or off for the ports and
// the relay VLAN's domain.
#define RELAY_ERR(...) KR_LOG(kr_debug_print_krdhcps, KR_LVL_LOG, __VA_ARGS__)
#define RELAY_TRACE(...) KR_LOG(kr_debug_print_krdhcps, KR_LVL_DEBUG, __VA_ARGS__)
#define CFG_ERR(...) KR_LOG(kr_debug_print_krdhcps_config, KR_LVL_LOG, __VA_ARGS__)
#define CFG_WARN(...) KR_LOG(kr_debug_print_krdhcps_config, KR_LVL_INFO, __VA_ARGS__)
#define CFG_TRACE(...) KR_LOG(kr_debug_print_krdhcps_config, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t kStage3 = 1u << 3;

// Gives 0 for a VLAN outside 1 to 4094; kr_dhcps_set_vmk_info_cfg treats 0 as no domain.
uint32_t vlan_bd(uint32_t vlan) { return vlan >= 1 && vlan <= 4094 ? kr_vlan_primary_to_hwbd(vlan) : 0; }

// The header checksum written and checked again.
bool ip_checksum_ok(uint8_t *iph)
{
    kr_ip_hdr_checksum(iph);
    // The header length field counts 32-bit words and the sum runs over 16-bit ones: a first byte
    // of 0x45 gives 5 * 2 = 10 words.
    const uint32_t words = (iph[0] & 0xFu) * 2u;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < words; i++) {
        sum += kr_get_be16(iph + 2 * i);
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    }
    // A header that includes its own correct checksum adds up to 0xFFFF in ones' complement
    // arithmetic.
    return sum == 0xFFFF;
}

// The IPv4 and UDP headers and the BOOTP message of the context, or false.
bool headers(kr_packet_ctx_t *pc, uint8_t **frame, uint8_t **iph, uint8_t **udp, uint8_t **msg)
{
    *frame = kr_platform_packet_mac_header(pc->platform_pkt);
    uint32_t len = 0;
    *msg = kr_dhcps_msg(pc, &len);
    // A message that reaches the cookie covers the fixed BOOTP fields, so the writes to bytes 3
    // and 24 to 27 stay inside it.
    if (*frame == nullptr || *msg == nullptr || len < KR_DHCP_COOKIE_AT) return false;
    *iph = pc->nh.raw;
    *udp = pc->h.raw;
    return true;
}

}  // namespace

uint32_t kr_dhcps_arp_resolve(uint32_t server_addr, uint8_t mac[6])
{
    // The ARP cache takes bridge-domain locks of lower rank than the
    // configuration lock: the settings are copied and the lock released
    // before it is asked.
    vmk_SpinlockReadLock(kr_dhcps_config_lock);
    const kr_dhcps_relay_agent_cfg_t cfg = relay_agent_cfg;
    vmk_SpinlockReadUnlock(kr_dhcps_config_lock);
    const uint32_t server = kr_net_to_host32(server_addr);
    // The settings are in host order, so the server's address is converted first. Where the bits
    // under the netmask agree, the server is on the relay agent's own subnet and is asked for
    // directly; otherwise the gateway is. With a 24-bit mask only the upper three bytes decide.
    const uint32_t target = ((server ^ cfg.relay_ip) & cfg.relay_netmask) == 0 ? server : cfg.relay_gateway;
    char server_text[20], target_text[20];
    snprintf_ip_address(server_text, sizeof server_text, server_addr);
    snprintf_ip_address(target_text, sizeof target_text, kr_host_to_net32(target));
    RELAY_TRACE("%s :Server IP %s IP to lookup %s vlan %u, ltl = %u\n", __func__, server_text, target_text,
                (unsigned)cfg.relay_vlan, cfg.vmknic_ltl);
    // kr_arp_resolve reports success as 0, while this function returns 1 for it and 0 for a failed
    // lookup.
    if (kr_arp_resolve(cfg.vmknic_ltl, 0, cfg.relay_vlan, target, mac) == 0) {
        RELAY_TRACE("%s: ARP Lookup succeeded for IP 0x%x.\n", __func__, target);
        return 1;
    }
    RELAY_TRACE("%s: ARP Lookup: Failed for IP 0x%x.\n", __func__, target);
    return 0;
}

kr_packet_ctx_t *kr_dhcps_relay_encap_one_pkt(kr_packet_ctx_t *pc, vmk_PktHandle *pkt)
{
    if (pc == nullptr || pkt == nullptr) return nullptr;
    const kr_port_entry_t *port = kr_get_valid_port_entry(pc->src_ltl);
    if (port == nullptr) {
        RELAY_ERR("DHCPS_NULL_POINTER %s: Port entry is null. should not happen\n", __func__);
        return nullptr;
    }
    uint8_t *frame, *iph, *udp, *msg;
    // Up to here a null result leaves the frame as it was. After the checksum test below it does
    // not, because the addresses have been rewritten by then.
    if (!headers(pc, &frame, &iph, &udp, &msg)) return nullptr;
    vmk_SpinlockReadLock(kr_dhcps_config_lock);
    const kr_dhcps_relay_agent_cfg_t cfg = relay_agent_cfg;
    // The helper's address is stored in network order and copied as bytes; the relay agent's is in
    // host order and needs the conversion on the next line.
    memcpy(iph + 16, &port->relay_helper_addr, 4);
    kr_put_be32(iph + 12, cfg.relay_ip);
    // The addresses just changed belong to the UDP pseudo-header. Over IPv4 a checksum of zero
    // means that none was computed, so no new sum is needed.
    udp[6] = udp[7] = 0;
    // This is the BOOTP giaddr field. The server sends its reply to this address and chooses the
    // client's subnet by it.
    kr_put_be32(msg + 24, cfg.relay_ip);
    // The BOOTP hops count, which a relay agent raises by one.
    msg[3] = (uint8_t)(msg[3] + 1);
    memcpy(frame + 6, cfg.relay_mac, 6);
    memcpy(frame, pc->relay_nh_mac, 6);
    if (!ip_checksum_ok(iph)) {
        RELAY_TRACE("%s: IP checksum invalid!\n", __func__);
        vmk_SpinlockReadUnlock(kr_dhcps_config_lock);
        return nullptr;
    }
    // The context must agree with the frame, so the relay VLAN, its domain and the new MAC and IP
    // addresses are stored here too. The context keeps IP addresses in host order, hence the
    // conversion of the helper's.
    pc->vlan = cfg.relay_vlan;
    pc->bd = (uint16_t)vlan_bd(cfg.relay_vlan);
    RELAY_TRACE("%s : Dest LTL = %d vlan = %d BD = %d \n", __func__, (int)pc->dest_ltl, (int)pc->vlan, (int)pc->bd);
    memcpy(pc->smac, cfg.relay_mac, 6);
    memcpy(pc->dmac, pc->relay_nh_mac, 6);
    pc->ip_da = kr_net_to_host32(port->relay_helper_addr);
    pc->ip_sa = cfg.relay_ip;
    vmk_SpinlockReadUnlock(kr_dhcps_config_lock);
    return pc;
}

uint32_t kr_dhcps_relay_decap_one_pkt(kr_packet_ctx_t *pc)
{
    uint8_t *frame, *iph, *udp, *msg;
    if (pc == nullptr || pc->platform_pkt == nullptr || !headers(pc, &frame, &iph, &udp, &msg)) {
        RELAY_ERR("DHCPS_NULL_POINTER %s: return data NULL. pkt = %p", __func__,
                  pc != nullptr ? (void *)pc->platform_pkt : nullptr);
        return 0;
    }
    // The frame goes to the client's own MAC while the IPv4 destination becomes the broadcast
    // address, because the client may not have an address yet. dhcp_chaddr must have been filled
    // in the context beforehand.
    memcpy(frame, pc->dhcp_chaddr, 6);
    memset(iph + 16, 0xFF, 4);
    pc->vlan = KR_LISP_VLAN;
    pc->bd = (uint16_t)vlan_bd(KR_LISP_VLAN);
    // The LISP VLAN's domain is found through the VLAN map: 3970 taken as a
    // domain's number floods the reply where no LISP port is.
    const uint32_t lisp_bd = kr_vlan_live_hwbd(KR_LISP_VLAN);
    // With a live domain the client's MAC is looked up in the layer 2 table; without one the reply
    // goes to the LISP flood destination.
    if (lisp_bd != 0)
        pc->dest_ltl = bridge_rtlookup(&ft, pc->dhcp_chaddr, (uint16_t)lisp_bd);
    else
        pc->dest_ltl = KR_LISP_FLOOD_LTL;
    // 68 is the DHCP client port; a reply addressed to the relay agent arrives on the server port.
    // The UDP checksum is cleared, as the addresses and the port it covers have changed.
    kr_put_be16(udp + 2, 68);
    udp[6] = udp[7] = 0;
    if (!ip_checksum_ok(iph)) {
        RELAY_TRACE("%s: IP checksum invalid!\n", __func__);
        // The frame and the destination port have already been altered when this returns 0.
        return 0;
    }
    memcpy(pc->dmac, pc->dhcp_chaddr, 6);
    pc->ip_da = 0xFFFFFFFF;
    pc->l4_dport = 68;
    RELAY_TRACE("%s: Txed Src IP %s Dest IP %s\n", __func__, "", "255.255.255.255");
    return 1;
}

// ---- Operations ----------------------------------------------------------------------------

uint32_t kr_dhcps_enable_dhcp_relay(uint32_t, const void *buf)
{
    if (buf == nullptr) {
        CFG_ERR("DHCPS_NULL_POINTER %s: Null pointer passed\n", __func__);
        return KR_DHCPS_FAIL;
    }
    vmk_SpinlockWriteLock(kr_dhcps_config_lock);
    // Any nonzero byte is stored as 1.
    kr_dhcps_vlan_policy_table_ptr->relay_enable = *static_cast<const uint8_t *>(buf) != 0 ? 1 : 0;
    vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
    return 0;
}

uint32_t kr_dhcps_relay_get_state(uint32_t, void *buf)
{
    // A null buffer also gives 0, with nothing written.
    if (buf == nullptr) return 0;
    vmk_SpinlockReadLock(kr_dhcps_config_lock);
    *static_cast<uint8_t *>(buf) = kr_dhcps_vlan_policy_table_ptr->relay_enable;
    vmk_SpinlockReadUnlock(kr_dhcps_config_lock);
    return 0;
}

uint32_t kr_dhcps_set_relay_helper_addr(uint32_t, const void *buf, uint32_t *length)
{
    if (buf == nullptr || length == nullptr) {
        CFG_ERR("DHCPS_NULL_POINTER %s: Null pointer(s) passed\n", __func__);
        return KR_DHCPS_FAIL;
    }
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    // The count at byte 8 is read only once the fixed part is known to be there. The 64-bit
    // product keeps a very large count from wrapping round to a matching length.
    if (*length < KR_DHCPS_RELAY_HELPER_FIXED ||
        (uint64_t)*length != KR_DHCPS_RELAY_HELPER_FIXED + 4ull * kr_get_le32(b + 8)) {
        CFG_ERR("DHCPS_SIZE_ERROR %s: Insufficient size of struct ptr passed\n", __func__);
        return KR_DHCPS_FAIL;
    }
    const uint32_t state = kr_get_le32(b);
    uint32_t addr;
    memcpy(&addr, b + 4, 4);   // network order, kept as it is
    const uint32_t num = kr_get_le32(b + 8);
    if (num > KR_DHCPS_PORT_ROWS) CFG_TRACE("%s: num_entries passed is more than num ports\n", __func__);
    vmk_SpinlockWriteLock(kr_dhcps_config_lock);
    // The whole list is applied under one hold of the lock. Ports without an entry are skipped,
    // and the result is still 0.
    for (uint32_t i = 0; i < num; i++) {
        const uint32_t ltl = kr_get_le32(b + KR_DHCPS_RELAY_HELPER_FIXED + 4 * i);
        CFG_TRACE("%s: Changing relay address for lltl %u\n", __func__, ltl);
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        if (e == nullptr) {
            CFG_WARN("%s : Local ltl %u doesnt hv valid port entry as the LVETH may not exist on this RIX\n",
                     __func__, ltl);
            continue;
        }
        // Any nonzero state sets the helper. The port's stage 3 bit goes on with it, so that its
        // frames reach the stage that relays them.
        if (state != 0) {
            kr_word_or(e->ingress_stages, kStage3);
            e->dhcps_flags |= KR_DHCPS_PORT_RELAY_HELPER;
            e->relay_helper_addr = addr;
            CFG_TRACE("%s: Setting the relay address for lltl %u to %d\n", __func__, ltl, (int)addr);
        } else {
            // The flag is cleared before the test below, which otherwise would find it set and
            // leave stage 3 on.
            e->dhcps_flags &= (uint8_t)~KR_DHCPS_PORT_RELAY_HELPER;
            e->relay_helper_addr = 0;
            // Stage 3 stays while IP source guard still needs it.
            if ((e->dhcps_flags & (KR_DHCPS_PORT_RELAY_HELPER | KR_DHCPS_PORT_IPSG)) == 0)
                kr_word_clear(e->ingress_stages, kStage3);
            CFG_TRACE("%s: Resetting the relay address for lltl %u to %d\n", __func__, ltl, 0);
        }
        if ((e->dhcps_flags & KR_DHCPS_PORT_RELAY_HELPER) == 0)
            CFG_TRACE("%s: Relay address not set for for lltl %u\n", __func__, ltl);
    }
    vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
    return 0;
}

uint32_t kr_dhcps_set_vmk_info_cfg(uint32_t, const void *buf)
{
    if (buf == nullptr) {
        CFG_ERR("DHCPS_NULL_POINTER %s: Null pointer passed\n", __func__);
        return KR_DHCPS_FAIL;
    }
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    const uint32_t action = kr_get_le32(b);
    vmk_SpinlockWriteLock(kr_dhcps_config_lock);
    // The old VLAN is remembered because action 1 zeroes the settings and still has to find the
    // domain whose stage bit it clears. Action 0 replaces it with the new VLAN.
    uint32_t vlan = relay_agent_cfg.relay_vlan;
    if (action == 0) {
        relay_agent_cfg.relay_ip = kr_get_le32(b + 4);
        relay_agent_cfg.relay_netmask = kr_get_le32(b + 8);
        memcpy(relay_agent_cfg.relay_mac, b + 12, 6);
        // Low byte first: 0x2C and 0x01 give 0x012C, VLAN 300.
        relay_agent_cfg.relay_vlan = (uint16_t)(b[18] | b[19] << 8);
        relay_agent_cfg.relay_gateway = kr_get_le32(b + 20);
        relay_agent_cfg.vmknic_ltl = kr_get_le32(b + 24);
        vlan = relay_agent_cfg.relay_vlan;
    } else if (action == 1) {
        relay_agent_cfg.relay_ip = 0;
        relay_agent_cfg.relay_netmask = 0;
        memset(relay_agent_cfg.relay_mac, 0, 6);
        relay_agent_cfg.relay_vlan = 0;
        relay_agent_cfg.relay_gateway = 0;
        relay_agent_cfg.vmknic_ltl = 0;
    }
    const uint32_t bd = vlan_bd(vlan);
    // The number is checked against 0 and the table size before it indexes the table. Without a
    // live domain only the stage bit is skipped: the settings written above stay, and the result
    // is 0.
    if (bd != 0 && bd < KR_MAX_HWBDS && kr_bd_is_live(&kr_bd_table[bd])) {
        if (action == 0) kr_word_or(kr_bd_table[bd].stage_mask, kStage3);
        if (action == 1) kr_word_clear(kr_bd_table[bd].stage_mask, kStage3);
    } else {
        CFG_ERR("%s : kr_bd_t invalid for vlan %u\n", __func__, vlan);
    }
    vmk_SpinlockWriteUnlock(kr_dhcps_config_lock);
    return 0;
}

uint32_t kr_dhcps_relay_get_config(uint32_t, void *buf)
{
    if (buf == nullptr) return 2;
    uint8_t *b = static_cast<uint8_t *>(buf);
    vmk_SpinlockReadLock(kr_dhcps_config_lock);
    // The layout is the one kr_dhcps_set_vmk_info_cfg reads, 28 bytes with 0 as the action word,
    // so the result can be handed back to it as a set request.
    kr_put_le32(b, 0);
    kr_put_le32(b + 4, relay_agent_cfg.relay_ip);
    kr_put_le32(b + 8, relay_agent_cfg.relay_netmask);
    memcpy(b + 12, relay_agent_cfg.relay_mac, 6);
    b[18] = (uint8_t)relay_agent_cfg.relay_vlan;
    b[19] = (uint8_t)(relay_agent_cfg.relay_vlan >> 8);
    kr_put_le32(b + 20, relay_agent_cfg.relay_gateway);
    kr_put_le32(b + 24, relay_agent_cfg.vmknic_ltl);
    vmk_SpinlockReadUnlock(kr_dhcps_config_lock);
    return 0;
}
