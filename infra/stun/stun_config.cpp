// The tunnel settings: the switch domain, the transport mode, the primary and
// secondary supervisors' addresses and MACs, the layer-3 control interface
// and the host's own layer-3 address, the hook table handed to the data path
// and the resolution of a frame's destination MAC to a supervisor address.
#include <cctype>
#include <cstring>

#include "plessor.h"
#include "stun_imports.h"
#include "stun_internal.h"

uint32_t kr_debug_print_krstun = 0x87;

stun_info_t stun_info;

#define KRSTUN_TRACE(...) stun_log(kr_debug_print_krstun, STUN_TRACE, __VA_ARGS__)
#define KRSTUN_NOTE(...) stun_log(kr_debug_print_krstun, STUN_START_NOTE, __VA_ARGS__)
#define KRSTUN_NOTE1(...) stun_log(kr_debug_print_krstun, STUN_NOTE, __VA_ARGS__)

namespace {

constexpr uint16_t kArpKind = 20;

const kr_stun_hooks_t stun_hooks = {
    stun_set_tunnel_mode,
    stun_set_cp_ip_addr,
    stun_set_cp_aipc_mac_addr,
    stun_set_cp_inb_mac_addr,
    stun_set_cp_ip_addr_secondary,
    stun_set_cp_aipc_mac_addr_secondary,
    stun_set_cp_inb_mac_addr_secondary,
    stun_set_l3control_if,
    stun_set_domain_id,
    stun_switch_dov,
    stun_remove_secondary_dov,
    stun_callback_pkt,
    stun_callback,
    stun_get_tunnel_mode,
};

void ip_timer(void *) { stun_update_dp_ip_addr(); }

void set_entry(stun_arp_entry_t &e, uint32_t addr)
{
    e.addr = addr;
    e.kind = kArpKind;
    e.valid = addr != 0 ? 1 : 0;
}

void set_mac(uint32_t which, const uint8_t *mac, const char *what)
{
    if (mac == nullptr) return;
    stun_lock(stun_info.lock);
    memcpy(stun_info.mac[which], mac, 6);
    stun_unlock(stun_info.lock);
    KRSTUN_NOTE("%s: %x:%x:%x:%x:%x:%x\n", what, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

int set_ip(uint32_t entry, const char *text, const char *what)
{
    uint32_t addr = text != nullptr ? stun_parse_ip_addr(text) : 0;
    stun_lock(stun_info.lock);
    set_entry(stun_info.arp[entry], addr);
    stun_unlock(stun_info.lock);
    KRSTUN_NOTE("%s (0x%x)\n", what, addr);
    return 0;
}

}  // namespace

// ---- Start and stop ----------------------------------------------------------------------------

void stun_init_info(void)
{
    stun_debug_add("krstun", &kr_debug_print_krstun);
    stun_info.udpSocketReady.store(0);
    stun_info.dpIpAddr.store(0);
    stun_info.greSocketReady.store(0);
    stun_info.domainId.store(0);
    stun_info.headrooms[STUN_HR_SECURITY] = stun_get_security_head_room();
    stun_info.headrooms[STUN_HR_TRANSPORT] = STUN_TRANSPORT_HDR_LEN;
    stun_info.headrooms[STUN_HR_ETHERNET] = STUN_ETH_SNAP_LEN;
    stun_info.headrooms[STUN_HR_IP] = STUN_IP_UDP_LEN;
    if (stun_info.lock == nullptr) stun_create_lock(&stun_info.lock);
    stun_lock(stun_info.lock);
    memset(stun_info.l3ControlIf, 0, sizeof stun_info.l3ControlIf);
    memset(stun_info.arp, 0, sizeof stun_info.arp);
    memset(stun_info.mac, 0, sizeof stun_info.mac);
    stun_info.arp[STUN_ARP_BROADCAST].addr = 0xFFFFFFFF;
    stun_unlock(stun_info.lock);
    stun_info.ipAddrTimer = kr_platform_timer_start_periodic(ip_timer, nullptr, STUN_IP_TIMER_US, "ipAddrTimer");
    stun_set_transport_type(L2_TUNNEL_TRANSPORT);
    switch_cmd_stun_register_hooks(&stun_hooks);
    isec_init();
}

void stun_cleanup_info(void)
{
    switch_cmd_stun_clear_registered_hooks();
    if (stun_info.ipAddrTimer != nullptr && stun_info.ipAddrTimer != reinterpret_cast<void *>(~uintptr_t{0}))
        kr_platform_timer_cancel(stun_info.ipAddrTimer);
    stun_info.ipAddrTimer = nullptr;
    kr_socket_gre_cleanup();
    kr_socket_cleanup();
    stun_info.greSocketReady.store(0);
    stun_info.udpSocketReady.store(0);
    isec_exit();
    stun_destroy_lock(&stun_info.lock);
}

uint32_t stun_get_security_head_room(void)
{
    uint32_t h = isec_get_headroom();
    KRSTUN_TRACE("isec headroom = %d.\n", (int)h);
    return h;
}

// ---- Mode, domain and the host's address -----------------------------------------------------------

void stun_set_transport_type(uint32_t type)
{
    stun_info.tunnelMode.store(type);
    if (type == L2_TUNNEL_TRANSPORT)
        KRSTUN_NOTE("Setting mode to L2 TUNNEL\n");
    else if (type == L3_TUNNEL_TRANSPORT)
        KRSTUN_NOTE("Setting mode to L3 TUNNEL\n");
    else
        KRSTUN_NOTE("Setting mode to L2 NO TUNNEL\n");
    bool l3 = type == L3_TUNNEL_TRANSPORT;
    stun_ports[STUN_PORT_AIPC_INT].peer_port = l3 ? STUN_PORT_SOCKET_EXT : STUN_PORT_AIPC_EXT;
    stun_ports[STUN_PORT_INBD_INT].peer_port = l3 ? STUN_PORT_SOCKET_EXT : STUN_PORT_INBD_EXT;
}

int stun_set_tunnel_mode(const char *text)
{
    if (text == nullptr) {
        KRSTUN_TRACE("%s: NULL string passed in, leaving tunnel mode unchanged\n", __func__);
        return 0;
    }
    while (*text == ' ' || *text == '\t') text++;
    if (strncmp(text, "L2", 2) == 0)
        stun_set_transport_type(L2_TUNNEL_TRANSPORT);
    else if (strncmp(text, "L3", 2) == 0)
        stun_set_transport_type(L3_TUNNEL_TRANSPORT);
    else
        stun_set_transport_type(L2_SNAP_TRANSPORT);
    return 0;
}

uint32_t stun_get_tunnel_mode(uint32_t) { return stun_info.tunnelMode.load(); }

int stun_set_domain_id(uint32_t id)
{
    KRSTUN_TRACE("%s : Setting domain ID (%d)\n", __func__, (int)id);
    stun_info.domainId.store(id);
    return 0;
}

void stun_set_self_ip_addr(uint32_t ip)
{
    KRSTUN_TRACE("Setting DP IP Addr (0x%x)\n", ip);
    stun_info.dpIpAddr.store(ip);
    kr_span_set_dp_ip_addr(ip);
}

void stun_update_dp_ip_addr(void)
{
    char name[STUN_L3_IF_SIZE];
    stun_lock(stun_info.lock);
    memcpy(name, stun_info.l3ControlIf, sizeof name);
    stun_unlock(stun_info.lock);
    uint32_t addr = name[0] != '\0' ? kr_net_if_ip_addr(name) : 0;
    KRSTUN_TRACE("L3 Control Interface (%s) has IP addr (0x%x)\n", name, addr);
    stun_set_self_ip_addr(addr);
}

void stun_set_l3control_if(const char *text)
{
    if (stun_info.udpSocketReady.load() == 0) {
        if (kr_socket_init() != 0) {
            KRSTUN_NOTE1("STUN : Failed to create Socket\n");
        } else {
            KRSTUN_TRACE("STUN : Successfully created Socket\n");
            stun_info.udpSocketReady.store(1);
        }
    }
    if (stun_info.greSocketReady.load() == 0) {
        if (kr_socket_gre_init() != 0) {
            KRSTUN_NOTE1("STUN : Failed to create GRE Socket\n");
        } else {
            KRSTUN_TRACE("STUN : Successfully created GRE Socket\n");
            stun_info.greSocketReady.store(1);
        }
    }
    char name[STUN_L3_IF_SIZE] = {};
    if (text == nullptr) {
        KRSTUN_NOTE("STUN : Unsetting L3 control Interface \n");
    } else {
        while (*text == ' ' || *text == '\t') text++;
        uint32_t n = 0;
        while (n < STUN_L3_IF_SIZE - 1 && text[n] != '\0' && text[n] != '\n' && text[n] != ' ') {
            name[n] = text[n];
            n++;
        }
        KRSTUN_NOTE("STUN : Setting L3 control Interface (%s)\n", name);
    }
    stun_lock(stun_info.lock);
    memcpy(stun_info.l3ControlIf, name, sizeof name);
    stun_unlock(stun_info.lock);
    stun_update_dp_ip_addr();
}

// ---- Addresses --------------------------------------------------------------------------------------

uint32_t stun_parse_ip_addr(const char *text)
{
    uint32_t result = 0;
    const char *p = text;
    for (uint32_t k = 0; k < 4; k++) {
        uint32_t n = 0;
        while (p != nullptr && *p >= '0' && *p <= '9') n = n * 10 + static_cast<uint32_t>(*p++ - '0');
        result += n << (8 * k);
        if (p != nullptr && *p != '\0') p++;
    }
    return result;
}

bool stun_valid_ip_addr(const char *text, uint32_t *ip)
{
    if (text == nullptr) return false;
    const char *p = text;
    uint8_t bytes[4];
    for (uint32_t k = 0; k < 4; k++) {
        uint32_t n = 0, digits = 0;
        while (*p >= '0' && *p <= '9') {
            if (++digits > 3) return false;
            n = n * 10 + static_cast<uint32_t>(*p++ - '0');
        }
        if (digits == 0 || n > 255) return false;
        bytes[k] = static_cast<uint8_t>(n);
        if (k < 3) {
            if (*p != '.') return false;
            p++;
        }
    }
    if (*p != '\0' && *p != ' ' && *p != '\n' && *p != '\r' && *p != '\t') return false;
    if (ip != nullptr) memcpy(ip, bytes, 4);
    return true;
}

stun_arp_entry_t stun_arp_get(uint32_t entry)
{
    stun_arp_entry_t e{};
    if (entry >= STUN_ARP_ENTRIES) return e;
    stun_lock(stun_info.lock);
    e = stun_info.arp[entry];
    stun_unlock(stun_info.lock);
    return e;
}

uint32_t stun_resolve_mac_to_ip(const uint8_t *h)
{
    static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    if (memcmp(h, bcast, 6) == 0) {
        uint32_t a = stun_arp_get(STUN_ARP_BROADCAST).addr;
        KRSTUN_TRACE("STUN: %s : Broadcast Mac Address - ipAddr (0x%x)\n", __func__, a);
        return a;
    }
    if ((h[0] & 1) != 0) {
        uint32_t a = stun_arp_get(STUN_ARP_BROADCAST).addr;
        KRSTUN_TRACE("STUN: %s : Multicast Mac Address - ipAddr (0x%x)\n", __func__, a);
        return a;
    }
    KRSTUN_TRACE("Searching for: %x:%x:%x:%x:%x:%x\n", h[0], h[1], h[2], h[3], h[4], h[5]);
    stun_lock(stun_info.lock);
    const auto &m = stun_info.mac;
    KRSTUN_TRACE("Current entries: %x, %x; %x, %x\n", m[0][5], m[1][5], m[2][5], m[3][5]);
    uint32_t addr = 0;
    int slot = -1;
    if (stun_info.arp[0].valid != 0 && (memcmp(h, m[STUN_MAC_PRI_AIPC], 6) == 0 || memcmp(h, m[STUN_MAC_PRI_INB], 6) == 0)) {
        slot = 0;
    } else if (stun_info.arp[1].valid != 0 &&
               (memcmp(h, m[STUN_MAC_SEC_AIPC], 6) == 0 || memcmp(h, m[STUN_MAC_SEC_INB], 6) == 0)) {
        slot = 1;
    }
    if (slot >= 0) addr = stun_info.arp[slot].addr;
    stun_unlock(stun_info.lock);
    if (slot >= 0) {
        KRSTUN_TRACE("Found at slot %d\n", slot);
        KRSTUN_TRACE("STUN: %s : Unicast Mac Address(%x:%x:%x:%x:%x:%x), slot(%d) ipAddr (0x%x)\n", __func__, h[0],
                     h[1], h[2], h[3], h[4], h[5], slot, addr);
    }
    return addr;
}

// ---- Supervisor setters ---------------------------------------------------------------------------------

int stun_set_cp_ip_addr(const char *text) { return set_ip(STUN_ARP_PRIMARY, text, "Setting Peer IP Addr"); }
int stun_set_cp_ip_addr_secondary(const char *text)
{
    return set_ip(STUN_ARP_SECONDARY, text, "Setting Secondary Peer IP Addr");
}

int stun_set_cp_aipc_mac_addr(const uint8_t *mac)
{
    set_mac(STUN_MAC_PRI_AIPC, mac, "Setting Peer MAC Addr");
    return 0;
}
int stun_set_cp_inb_mac_addr(const uint8_t *mac)
{
    set_mac(STUN_MAC_PRI_INB, mac, "Setting Peer Inb MAC Addr");
    return 0;
}
int stun_set_cp_aipc_mac_addr_secondary(const uint8_t *mac)
{
    set_mac(STUN_MAC_SEC_AIPC, mac, "Setting Secondary Peer MAC Addr");
    return 0;
}
int stun_set_cp_inb_mac_addr_secondary(const uint8_t *mac)
{
    set_mac(STUN_MAC_SEC_INB, mac, "Setting Secondary Peer Inb MAC Addr");
    return 0;
}

int stun_switch_dov(uint32_t)
{
    KRSTUN_TRACE("%s : Switching DOV IPs \n", __func__);
    stun_lock(stun_info.lock);
    uint32_t a0 = stun_info.arp[0].addr, a1 = stun_info.arp[1].addr;
    set_entry(stun_info.arp[0], a1);
    set_entry(stun_info.arp[1], a0);
    uint8_t t[6];
    auto &m = stun_info.mac;
    memcpy(t, m[STUN_MAC_PRI_AIPC], 6);
    memcpy(m[STUN_MAC_PRI_AIPC], m[STUN_MAC_SEC_AIPC], 6);
    memcpy(m[STUN_MAC_SEC_AIPC], t, 6);
    memcpy(t, m[STUN_MAC_PRI_INB], 6);
    memcpy(m[STUN_MAC_PRI_INB], m[STUN_MAC_SEC_INB], 6);
    memcpy(m[STUN_MAC_SEC_INB], t, 6);
    stun_unlock(stun_info.lock);
    KRSTUN_NOTE("Switched IPs: (0x%x), (0x%x)\n", a1, a0);
    return 0;
}

int stun_remove_secondary_dov(uint32_t)
{
    stun_lock(stun_info.lock);
    uint32_t a1 = stun_info.arp[1].addr;
    stun_info.arp[1].addr = 0;
    stun_info.arp[1].valid = 0;
    memset(stun_info.mac[STUN_MAC_SEC_AIPC], 0, 6);
    memset(stun_info.mac[STUN_MAC_SEC_INB], 0, 6);
    stun_unlock(stun_info.lock);
    KRSTUN_NOTE("%s : Removing Secondary DOV's IP (0x%x) \n", __func__, a1);
    return 0;
}
