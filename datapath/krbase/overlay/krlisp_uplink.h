// Whether an uplink port can carry an outer frame of a VLAN: its link is up
// and the spanning-tree state in force forwards the VLAN. Shared by the path
// MTU and the layer-3 module's choice of a sending port; reads the port
// tables without a lock, as both callers do.
#pragma once

#include <cstdint>

#include "kr_bytes.h"
#include "krlog.h"
#include "krport_link.h"
#include "krportvlan.h"

// The outcome codes are the layer-3 module's results for the same refusals.
enum : int {
    KR_UPLINK_USABLE = 0,
    KR_UPLINK_DOWN = 10,
    KR_UPLINK_NO_CBL = 11,
    KR_UPLINK_NOT_FORWARDING = 12,
};

inline bool kr_uplink_link_up(uint32_t ltl)
{
    uint8_t b[4] = {};
    return kr_get_port_link_state(ltl, b) == 0 && kr_get_le32(b) == 1;
}

// 1 forwarding, 0 not, -1 unreadable: the state in force.
inline int kr_uplink_forwards(uint32_t ltl, uint16_t vlan)
{
    kr_port_cbl_state_t rec{};
    rec.vlan = vlan;
    uint8_t b[KR_PORT_CBL_STATE_SIZE];
    kr_port_cbl_state_encode(&rec, b);
    if (kr_get_port_cbl_state(ltl | KR_LTL_ACTUAL_FLAG, b) != 0) return -1;
    kr_port_cbl_state_decode(b, &rec);
    return rec.state == 1 ? 1 : 0;
}

// One of KR_UPLINK_*; a refusal is logged under 'fn' when 'log_word' has
// 'log_level'.
inline int kr_uplink_check(const char *fn, uint32_t ltl, uint16_t vlan, uint32_t log_word, uint32_t log_level)
{
    if (!kr_uplink_link_up(ltl)) {
        KR_LOG(log_word, log_level, "%s: Uplink port ltl %d is down", fn, (int)ltl);
        return KR_UPLINK_DOWN;
    }
    const int f = kr_uplink_forwards(ltl, vlan);
    if (f < 0) {
        KR_LOG(log_word, log_level, "%s: Can't get CBL state for VLAN %d", fn, (int)vlan);
        return KR_UPLINK_NO_CBL;
    }
    if (f == 0) {
        KR_LOG(log_word, log_level, "%s: Uplink ltl %d not forwarding VLAN %d", fn, (int)ltl, (int)vlan);
        return KR_UPLINK_NOT_FORWARDING;
    }
    return KR_UPLINK_USABLE;
}
