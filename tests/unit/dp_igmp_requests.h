// The overlay's group requests as tests of the bridge-domain code see them
// without the overlay running: a stand-in multicast interface (slot 0 of the
// active interface table, as the interface code leaves it) gives the
// requests made without an address one, so that each reaches the agent as
// notification 28; the requests then read as "operation group address".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krlisp.h"
#include "unit/dp_notify_tap.h"

namespace dp_test {

constexpr uint32_t kIgmpIfIp = 0x0A090909;   // 10.9.9.9
constexpr uint32_t kIgmpIfLtl = 520;

inline void igmp_interface(bool on)
{
    kr_l2lisp_act_xfaces[0] = kr_l2lisp_act_xface_t{on ? kIgmpIfLtl : 0, on ? kIgmpIfIp : 0, 0, 0, 0};
    l2lisp_num_act_xfaces = on ? 1 : 0;
}

// A notification 28 payload as "operation group address", "" for another type.
inline std::string igmp_request(uint32_t type, const std::vector<uint8_t> &data)
{
    if (type != KR_DP_NOTIFY_LISP_IGMP || data.size() != KR_LISP_IGMP_NOTIFY_SIZE) return "";
    return std::to_string(kr_get_le32(&data[0])) + " " + std::to_string(kr_get_le32(&data[4])) + " " +
           std::to_string(kr_get_le32(&data[8]));
}

}  // namespace dp_test
