// PLACEHOLDERS for what the module imports from rq9v that rq9v does not
// export yet: the host status of the distributed switch and the headroom of
// a virtual port.
#include "dravik.h"
#include "kr_placeholders.h"

int wyr_set_dvs_host_status(uint32_t status, const char *text)
{
    std::string detail = std::to_string(status) + " " + (text != nullptr ? text : "");
    return (int)kr_placeholder_call("wyr_set_dvs_host_status", detail.c_str());
}

// The headroom the host reserves on a virtual port.
int kr_platform_set_headroom_on_veth(void *port, uint32_t headroom)
{
    std::string detail = (port != nullptr ? std::to_string(*static_cast<uint32_t *>(port)) : std::string("none")) +
                         " " + std::to_string(headroom);
    return port != nullptr ? (int)kr_placeholder_call("kr_platform_set_headroom_on_veth", detail.c_str()) : 1;
}

int kr_platform_get_headroom_on_veth(void *port, uint32_t *headroom)
{
    int rc = (int)kr_placeholder_call("kr_platform_get_headroom_on_veth");
    if (port == nullptr || headroom == nullptr) return 1;
    if (rc == 0) *headroom = 0;
    return rc;
}
