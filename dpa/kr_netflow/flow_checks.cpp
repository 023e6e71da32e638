/*
 * Maps status codes to fixed texts and decides whether object names and descriptions are
 * acceptable. Both validity checks measure the string with flow_strnlen up to one character past
 * the limit. That tells a string of exactly the limit from a longer one without reading on to its
 * end.
 */
#include "flow_checks.h"

#include <cstring>

namespace {

constexpr const char *flow_status_texts[] = {
    "Success",
    "Memory allocation failure",
    "Invalid arguments provided",
    "Object is in use",
    "Object was not found",
    "Routing Table was not found",
    "Already exists",
    "Overflow",
    "Unspecified failure",
    "Feature unsupported",
    "Permanent fields unsupported",
    "Field unsupported",
    "Two or more fields present which can not be used simultaneously",
    "Field subset not satisfied",
    "Too long",
    "No credit",
    "Stop",
    "Could not open socket.",
};
// Texts are found by position, so they must stand in the order of the codes. A code added at the
// end of the enum without its text stops the build here once the last code's name is updated.
static_assert(sizeof flow_status_texts / sizeof flow_status_texts[0] == FLOW_STATUS_SOCKET_OPEN_FAILED + 1);

bool name_char(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also matches the terminating zero of its string, so a zero character has to be ruled
    // out first.
    return c != '\0' && strchr("- _@.()[]{}", c) != nullptr;
}

}  // namespace

const char *flow_status_to_string(uint32_t status)
{
    return status <= FLOW_STATUS_SOCKET_OPEN_FAILED ? flow_status_texts[status] : "Invalid failure code";
}

const char *kr_nf_flow_status_to_string(uint32_t status) { return flow_status_to_string(status); }

uint32_t flow_strnlen(const char *s, uint32_t max)
{
    if (s == nullptr) return 0;
    uint32_t n = 0;
    while (n < max && s[n] != '\0') n++;
    return n;
}

uint32_t flow_name_is_valid(const char *name)
{
    const uint32_t n = flow_strnlen(name, FLOW_NAME_MAX + 1);
    if (n == 0 || n > FLOW_NAME_MAX) return 0;
    for (uint32_t i = 0; i < n; i++)
        if (!name_char(name[i])) return 0;
    return 1;
}

uint32_t flow_desc_is_valid(const char *desc)
{
    const uint32_t n = flow_strnlen(desc, FLOW_DESC_MAX + 1);
    return n != 0 && n <= FLOW_DESC_MAX ? 1 : 0;
}
