// PLACEHOLDERS for the data-path control interfaces not built yet: the text
// command interface's switches.
#include <cstdint>

// The text commands' "drop aipc" switch (0 at load).
uint32_t kr_drop_aipc = 0;

// The supervisor-bound wrapping of frames the data path builds itself (IGMP
// queries): not built, so no such frame can be wrapped.
#include <string>

#include "kr_placeholders.h"
#include "krbd_neighbours.h"

int kr_dbus_injected_encap(uint8_t *, uint32_t len, uint32_t src_ltl, uint32_t dst_ltl, uint32_t vlan, uint32_t status)
{
    std::string detail = std::to_string(len) + " " + std::to_string(src_ltl) + " " + std::to_string(dst_ltl) + " " +
                         std::to_string(vlan) + " " + std::to_string(status);
    return (int)kr_placeholder_fail("kr_dbus_injected_encap", -1, detail.c_str());
}
