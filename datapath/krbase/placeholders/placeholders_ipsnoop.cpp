// PLACEHOLDERS for the Parts of IP snooping and address tracking not built
// yet: the ARP stage that the scheduler's start registers as stage 1 and the
// bridge domains' ARP tables, DHCP snooping's stages, the policers' stop, and
// the DHCP snooping setters of the whole-port configuration.
#include <atomic>

#include "kr_placeholders.h"
#include "krsched.h"
#include "krsched_neighbours.h"

uint32_t kr_arp_input(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_arp_input");
    return KR_STAGE_CONTINUE;
}

// The ARP table of a bridge domain, made and released with the domain.
int kr_arp_bd_in_init(uint32_t hwbd)
{
    return (int)kr_placeholder_call("kr_arp_bd_in_init", std::to_string(hwbd).c_str());
}

int kr_arp_bd_in_exit(uint32_t hwbd, uint32_t exiting)
{
    std::string detail = std::to_string(hwbd) + " " + std::to_string(exiting);
    return (int)kr_placeholder_call("kr_arp_bd_in_exit", detail.c_str());
}

// ---- DHCP snooping's stages and the policers' stop, built by the next
// Parts of the subsystem: frames go on, and no policer is started yet.
#include "krsnoop_neighbours.h"

uint32_t kr_ingress_dhcps(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_ingress_dhcps");
    return KR_STAGE_CONTINUE;
}

uint32_t kr_ingress_dhcps_list(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_ingress_dhcps_list");
    return KR_STAGE_CONTINUE;
}

uint32_t kr_decision_dhcps(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_decision_dhcps");
    return KR_STAGE_CONTINUE;
}

uint32_t kr_egress_dhcps(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_egress_dhcps");
    return KR_STAGE_CONTINUE;
}

void kr_dhcps_cleanup_config(void) { kr_placeholder_call("kr_dhcps_cleanup_config"); }

// The one-port list requests of the whole-port configuration. The detail is
// the request's little-endian words.
#include "kr_bytes.h"
#include "krport_config_neighbours.h"

static std::string request_words(const void *request, const uint32_t *length)
{
    if (request == nullptr || length == nullptr) return "none";
    const uint8_t *b = static_cast<const uint8_t *>(request);
    std::string out;
    for (size_t off = 0; off + 4 <= *length; off += 4)
        out += (out.empty() ? "" : " ") + std::to_string(kr_get_le32(b + off));
    return out;
}

int kr_dhcps_set_dhcp_trust_state(uint32_t, const void *request, uint32_t *length)
{
    return (int)kr_placeholder_fail("kr_dhcps_set_dhcp_trust_state", 1, request_words(request, length).c_str());
}

int kr_dhcps_set_dhcp_rate_limit(uint32_t, const void *request, uint32_t *length)
{
    return (int)kr_placeholder_fail("kr_dhcps_set_dhcp_rate_limit", 1, request_words(request, length).c_str());
}

int kr_dhcps_set_dai_trust_state(uint32_t, const void *request, uint32_t *length)
{
    return (int)kr_placeholder_fail("kr_dhcps_set_dai_trust_state", 1, request_words(request, length).c_str());
}

int kr_dhcps_set_dai_rate_limit(uint32_t, const void *request, uint32_t *length)
{
    return (int)kr_placeholder_fail("kr_dhcps_set_dai_rate_limit", 1, request_words(request, length).c_str());
}

int kr_dhcps_enable_ipsg_intf(uint32_t, const void *request, uint32_t *length)
{
    return (int)kr_placeholder_fail("kr_dhcps_enable_ipsg_intf", 1, request_words(request, length).c_str());
}

// ---- The ARP cache's sticky entries, as the service data path asks them ----
// Nothing is known yet: a resolve answers "not known" (1) unless a test sets
// 0, and then copies the MAC a test gave as the result of
// "kr_arp_sticky_resolve_mac" (a 48-bit number, first byte highest). The
// details are the calls' arguments, the cookie in hexadecimal.
#include <cstdio>

#include "krsdp_neighbours.h"

namespace {

std::string cookie_text(const void *cookie)
{
    char text[24];
    snprintf(text, sizeof text, "%p", cookie);
    return text;
}

}  // namespace

int kr_arp_set_global_sticky_age(uint32_t seconds, uint32_t application)
{
    std::string detail = std::to_string(seconds) + " " + std::to_string(application);
    return (int)kr_placeholder_fail("kr_arp_set_global_sticky_age", application == 1 ? 1 : 0, detail.c_str());
}

int kr_arp_set_global_sticky_alive_callback(kr_arp_sticky_alive_cb_t callback, uint32_t application)
{
    std::string detail = std::string(callback != nullptr ? "set" : "none") + " " + std::to_string(application);
    return (int)kr_placeholder_fail("kr_arp_set_global_sticky_alive_callback", application == 1 ? 1 : 0,
                                    detail.c_str());
}

int kr_arp_sticky_resolve(uint32_t ltl, uint32_t zero, uint32_t bd, uint32_t ip, uint32_t application, void *cookie,
                          uint8_t *mac)
{
    std::string detail = std::to_string(ltl) + " " + std::to_string(zero) + " " + std::to_string(bd) + " " +
                         std::to_string(ip) + " " + std::to_string(application) + " " + cookie_text(cookie);
    const int rc = (int)kr_placeholder_fail("kr_arp_sticky_resolve", 1, detail.c_str());
    if (rc == 0 && mac != nullptr) {
        const uint64_t v = (uint64_t)kr_placeholder_result("kr_arp_sticky_resolve_mac", 0);
        for (int i = 0; i < 6; i++) mac[i] = (uint8_t)(v >> (8 * (5 - i)));
    }
    return rc;
}

int kr_arp_sticky_del_entry(uint32_t bd, const uint8_t *key, uint32_t application, void *cookie)
{
    std::string detail = std::to_string(bd) + " " +
                         (key != nullptr ? std::to_string(kr_get_le32(key + KR_ARP_STICKY_KEY_IP)) : "none") + " " +
                         std::to_string(application) + " " + cookie_text(cookie);
    return (int)kr_placeholder_call("kr_arp_sticky_del_entry", detail.c_str());
}
