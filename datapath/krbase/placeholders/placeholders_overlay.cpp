// PLACEHOLDERS for the overlay encapsulation, until it is built.
#include "kr_placeholders.h"
#include "krbd_neighbours.h"
#include "krporttable.h"

void kr_l2lisp_clear_port_stats(kr_ltl_t ltl)
{
    kr_placeholder_call("kr_l2lisp_clear_port_stats", std::to_string(ltl).c_str());
}

// The VTEP list of a segment bridge domain.
int kr_vtep_bd_in_init(uint32_t hwbd)
{
    return (int)kr_placeholder_call("kr_vtep_bd_in_init", std::to_string(hwbd).c_str());
}

int kr_vtep_bd_in_exit(uint32_t hwbd)
{
    return (int)kr_placeholder_call("kr_vtep_bd_in_exit", std::to_string(hwbd).c_str());
}

// The overlay's flood MTU, as the port VLANs call it.
#include "krportvlan.h"

void kr_l2lisp_mtu_update_cache(uint32_t ltl)
{
    kr_placeholder_call("kr_l2lisp_mtu_update_cache", std::to_string(ltl).c_str());
}

// The overlay's IGMP joins and leaves of segment groups, and the VTEP lists.
void kr_lisp_igmp_operation(uint32_t op, uint32_t group, uint32_t source)
{
    std::string detail = std::to_string(op) + " " + std::to_string(group) + " " + std::to_string(source);
    kr_placeholder_call("kr_lisp_igmp_operation", detail.c_str());
}

void kr_lisp_igmp_join_start(uint32_t hwbd)
{
    kr_placeholder_call("kr_lisp_igmp_join_start", std::to_string(hwbd).c_str());
}

void kr_lisp_igmp_join_stop(uint32_t hwbd)
{
    kr_placeholder_call("kr_lisp_igmp_join_stop", std::to_string(hwbd).c_str());
}

void kr_vtep_list_clean(void *vtep_list)
{
    kr_placeholder_call("kr_vtep_list_clean", vtep_list != nullptr ? "list" : "none");
}

// The overlay's multicast VLAN and its segment groups: no overlay interface
// exists, so no VLAN and no group is the overlay's. Asked per frame.
int kr_l2lisp_is_mcast_vlan(uint32_t)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_l2lisp_is_mcast_vlan");
    return 0;
}

int kr_l2lisp_is_l2lisp_group_ip(uint32_t group)
{
    return (int)kr_placeholder_call("kr_l2lisp_is_l2lisp_group_ip", std::to_string(group).c_str());
}

// What the whole-port configuration calls of the overlay.
#include "kr_bytes.h"
#include "krport_config_neighbours.h"

// The detail is the request's words: enable, gateway, mask, count, LTLs.
int kr_lisp_set_ipv4_port_config(uint32_t, const void *request, uint32_t *length)
{
    std::string detail;
    if (request == nullptr || length == nullptr) detail = "none";
    else
        for (uint32_t off = 0; off + 4 <= *length; off += 4)
            detail += (detail.empty() ? "" : " ") +
                      std::to_string(kr_get_le32(static_cast<const uint8_t *>(request) + off));
    return (int)kr_placeholder_fail("kr_lisp_set_ipv4_port_config", 1, detail.c_str());
}

int kr_l2lisp_set_interface(uint32_t ltl, const void *enable)
{
    std::string detail = std::to_string(ltl) + " " +
                         (enable != nullptr ? std::to_string(kr_get_le32(static_cast<const uint8_t *>(enable))) : "none");
    return (int)kr_placeholder_fail("kr_l2lisp_set_interface", 1, detail.c_str());
}

// The overlay's local mapping of the IP database's addresses. The detail is
// the notice's 26 bytes in hex.
#include "krsnoop_neighbours.h"

void lisp_notify_local_ip(const kr_ipdb_notify_t *notice)
{
    static const char hex[] = "0123456789abcdef";
    uint8_t wire[KR_IPDB_NOTIFY_SIZE];
    kr_ipdb_notify_encode(notice, wire);
    std::string detail;
    for (uint8_t b : wire) {
        detail += hex[b >> 4];
        detail += hex[b & 15];
    }
    kr_placeholder_call("lisp_notify_local_ip", detail.c_str());
}

// The overlay's side of ARP input and of the IP database's probes: no
// overlay interface and no locator exist; a test names the VLAN that stands
// for an overlay interface's, the locator's VLAN, address and internal MAC,
// and the encapsulation's answer. Asked per ARP frame: no call record but
// the encapsulation's.
#include "krpacket.h"

int kr_l2lisp_match_arp(kr_packet_ctx_t *ctx)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_l2lisp_match_arp");
    const int64_t vlan = kr_placeholder_result("kr_l2lisp_match_arp", 0);
    return ctx != nullptr && ctx->vlan != 0 && ctx->vlan == vlan ? 1 : 0;
}

uint16_t kr_lisp_get_rloc_vlan(void)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_lisp_get_rloc_vlan");
    return (uint16_t)kr_placeholder_result("kr_lisp_get_rloc_vlan", 0);
}

uint32_t kr_lisp_get_rloc_ip(void)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_lisp_get_rloc_ip");
    return (uint32_t)kr_placeholder_result("kr_lisp_get_rloc_ip", 0);
}

int kr_lisp_get_rloc_int_mac(uint8_t *mac)
{
    if (mac == nullptr) return 1;
    KR_PLACEHOLDER_NOTE_ONCE("kr_lisp_get_rloc_int_mac");
    const uint64_t v = (uint64_t)kr_placeholder_result("kr_lisp_get_rloc_int_mac", 0);
    for (int i = 0; i < 6; i++) mac[i] = (uint8_t)(v >> (8 * (5 - i)));
    return 0;
}

// The detail is the segment and the inner frame in hex.
int kr_vxlan_encap_local_pkt(uint8_t *buf, uint32_t len, uint32_t segment, uint16_t *vlan)
{
    static const char hex[] = "0123456789abcdef";
    std::string detail = std::to_string(segment) + " ";
    if (buf != nullptr)
        for (uint32_t i = 0; i < len; i++) {
            detail += hex[buf[50 + i] >> 4];
            detail += hex[buf[50 + i] & 15];
        }
    const int rc = (int)kr_placeholder_fail("kr_vxlan_encap_local_pkt", -1, detail.c_str());
    if (rc >= 0 && vlan != nullptr) *vlan = (uint16_t)kr_placeholder_result("kr_vxlan_encap_local_pkt_vlan", 0);
    return rc;
}

// No overlay interface is active yet: no frame is queued for the workers.
uint8_t l2lisp_num_act_xfaces = 0;

void kr_l2lisp_detach_notify(uint32_t ltl)
{
    kr_placeholder_call("kr_l2lisp_detach_notify", std::to_string(ltl).c_str());
}

// ---- The least of the encapsulation interfaces that a port's VXLAN record
// needs: the addresses of the active local interfaces.
#include <cstring>
#include <mutex>

#include "krpod_neighbours.h"

namespace {
std::mutex encap_if_lock;
uint32_t local_vteps[KR_VXLAN_POD_MAX_VTEPS];
uint32_t local_vtep_count;
}  // namespace

int kr_get_l2lisp_vteps(uint32_t *addrs, uint32_t *count)
{
    if (addrs == nullptr || count == nullptr) return 2;
    std::lock_guard lock(encap_if_lock);
    memcpy(addrs, local_vteps, local_vtep_count * sizeof(uint32_t));
    *count = local_vtep_count;
    return 0;
}

void kr_l2lisp_set_local_vteps(const uint32_t *addrs_net, uint32_t count)
{
    std::lock_guard lock(encap_if_lock);
    local_vtep_count = addrs_net == nullptr ? 0 : (count < KR_VXLAN_POD_MAX_VTEPS ? count : KR_VXLAN_POD_MAX_VTEPS);
    if (local_vtep_count > 0) memcpy(local_vteps, addrs_net, local_vtep_count * sizeof(uint32_t));
}
