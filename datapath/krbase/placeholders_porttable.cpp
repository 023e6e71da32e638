// PLACEHOLDERS for the port table and port channels, until they are built.
#include <string>

#include "kr_placeholders.h"
#include "krcard.h"
#include "krporttable.h"

// ---- What the port-channel membership and pinning code calls of the rest of
// the port subsystem (beacons, iSCSI pinning, the whole-port configuration).
#include "kr_bytes.h"
#include "krpc_members.h"
#include "krpc_pinning.h"

static std::string words(std::initializer_list<uint64_t> values)
{
    std::string text;
    for (uint64_t v : values) text += (text.empty() ? "" : " ") + std::to_string(v);
    return text;
}

// The beacons' default action on a split: report and re-pin.
uint8_t kr_split_action = 2;

int kr_beacon_reset_state(uint32_t, const void *buf)
{
    uint32_t index = buf != nullptr ? kr_get_le32(static_cast<const uint8_t *>(buf)) : 0xFFFFFFFF;
    return (int)kr_placeholder_fail("kr_beacon_reset_state", 2, words({index}).c_str());
}
