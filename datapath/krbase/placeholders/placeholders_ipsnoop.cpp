// PLACEHOLDERS for the parts of IP snooping and address tracking not built
// yet: the policers' stop and the DHCP snooping setters of the whole-port
// configuration.
#include <atomic>
#include <string>

#include "kr_placeholders.h"
#include "krsched.h"
#include "krsched_neighbours.h"

// ---- The policers' stop, built by the next part of the subsystem: no
// policer is started yet.
#include "krsnoop_neighbours.h"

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
