// PLACEHOLDERS for the overlay encapsulation's parts not built yet.
#include "kr_placeholders.h"
#include "krbd_neighbours.h"
#include "krporttable.h"

// The overlay's flood MTU, as the port VLANs call it.
#include "krportvlan.h"

void kr_l2lisp_mtu_update_cache(uint32_t ltl)
{
    kr_placeholder_call("kr_l2lisp_mtu_update_cache", std::to_string(ltl).c_str());
}

// The overlay's IGMP joins and leaves of segment groups, and their timer.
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

void kr_start_vxlan_igmp_join_timer_if_needed(void) { kr_placeholder_call("kr_start_vxlan_igmp_join_timer_if_needed"); }

void kr_stop_vxlan_igmp_join_timer_if_needed(void) { kr_placeholder_call("kr_stop_vxlan_igmp_join_timer_if_needed"); }

// The overlay's segment groups: none is the overlay's.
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

// The overlay's side of the IP database's probes: no locator exists; a test
// names the locator's VLAN, address and internal MAC, and the
// encapsulation's answer. No call record but the encapsulation's.
#include "krpacket.h"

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

// ---- The overlay's later parts, as its frame calls them -----------------------------------------
// The stages let every frame go on; the map cache is made and emptied as
// with LISP off.
#include "krlisp_neighbours.h"

uint32_t kr_l3lisp_preprocess_stage(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_l3lisp_preprocess_stage");
    return 0;
}

uint32_t kr_l3lisp_encap_stage(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_l3lisp_encap_stage");
    return 0;
}

uint32_t kr_l3lisp_decap_stage(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_l3lisp_decap_stage");
    return 0;
}

uint32_t kr_l3lisp_drop_list_stage(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_l3lisp_drop_list_stage");
    return 0;
}

uint32_t kr_l2lisp_encap_stage(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_l2lisp_encap_stage");
    return 0;
}

// Every frame passes stage 20: the note is the only cost.
uint32_t kr_l2lisp_decap_stage(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_l2lisp_decap_stage");
    return 0;
}

uint32_t kr_l2lisp_stats_list_stage(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_l2lisp_stats_list_stage");
    return 0;
}

void kr_lisp_encap_list_stage(kr_packet_ctx_t *, kr_ctx_list_t *) { KR_PLACEHOLDER_NOTE_ONCE("kr_lisp_encap_list_stage"); }

void kr_lisp_decap_list_stage(kr_packet_ctx_t *, kr_ctx_list_t *) { KR_PLACEHOLDER_NOTE_ONCE("kr_lisp_decap_list_stage"); }

void kr_lisp_repl_list_stage(kr_packet_ctx_t *, kr_ctx_list_t *) { KR_PLACEHOLDER_NOTE_ONCE("kr_lisp_repl_list_stage"); }

namespace {
int lisp_ipv4_mapcache_token;
}

void *lisp_mapcache_init(int ipv4, uint32_t limit, uint32_t)
{
    kr_placeholder_call("lisp_mapcache_init", (std::to_string(ipv4) + " " + std::to_string(limit)).c_str());
    return &lisp_ipv4_mapcache_token;
}

int lisp_mapcache_destroy(int ipv4, void *)
{
    kr_placeholder_call("lisp_mapcache_destroy", std::to_string(ipv4).c_str());
    return 0;
}

void lisp_delete_all_mappings(void *, int ipv4)
{
    kr_placeholder_call("lisp_delete_all_mappings", std::to_string(ipv4).c_str());
}
