// Small helpers the overlay's running-host tests share.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <string>

#include "kr_bytes.h"
#include "krdpa_indirect.h"

namespace overlay_test {

// A dotted IPv4 address as the host-order number the data path keeps.
inline uint32_t host_order(const std::string &ip)
{
    in_addr a{};
    inet_pton(AF_INET, ip.c_str(), &a);
    return ntohl(a.s_addr);
}

// The address op 614 gives for 'ltl', 0 while it is not active.
inline uint32_t active_ip(uint32_t ltl)
{
    constexpr uint32_t OP_XFACE_INFO = 614;
    uint8_t rec[20] = {};
    if (kr_dpa_call_indirect1(OP_XFACE_INFO, ltl, KR_DPA_COPY_OUT, rec, sizeof rec, nullptr) != 0) return 0;
    return kr_get_le32(rec + 4);
}

}  // namespace overlay_test
