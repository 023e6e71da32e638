// What the port-move, feature and pinning tests share on top of the port
// agent's attach environment: a received message from a supervisor, the
// configuring supervisor A and the one that may not configure B, the data
// path's bridge domains and port records.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "agent_env.h"
#include "kr_bytes.h"
#include "kr_upacket.h"
#include "krdpa_indirect.h"
#include "krportagent.h"
#include "mts.h"
#include "pa_env.h"

namespace pm_test {

using namespace pa_test;

// A message as the agent receives it: only its frame's source MAC counts.
using agent_env::fake_msg;

inline int dp_u32(uint32_t op, uint32_t arg, uint32_t value) { return agent_env::dp_set32(op, arg, value); }

// The hardware bridge domain of 'vlan' (operation 621), 0 when none.
inline uint32_t hwbd_of_vlan(uint32_t vlan)
{
    uint8_t bd[172] = {};
    kr_put_le16(bd + 4, (uint16_t)vlan);
    kr_put_le16(bd + 6, 1);
    return kr_dpa_call_indirect1(621, 0, 3, bd, sizeof bd, nullptr) == 0 ? kr_get_le16(bd) : 0;
}

// The bridge domain of 'vlan' (its software bridge domain 'swbd'), made once.
inline uint32_t make_bd(uint32_t vlan, uint32_t swbd)
{
    if (uint32_t hw = hwbd_of_vlan(vlan); hw != 0) return hw;
    uint8_t bd[172] = {};
    kr_put_le16(bd + 4, (uint16_t)vlan);
    kr_put_le16(bd + 6, 1);
    kr_put_le32(bd + 32, swbd);
    kr_dpa_call_indirect1(4, 0, 3, bd, sizeof bd, nullptr);
    return hwbd_of_vlan(vlan);
}

// Makes 'vlan' a secondary private VLAN (4 isolated, 5 community) of 'primary'.
inline int make_pvlan(uint32_t primary, uint32_t vlan, uint32_t type)
{
    uint8_t rec[8] = {};
    kr_put_le16(rec, (uint16_t)primary);
    kr_put_le16(rec + 2, (uint16_t)vlan);
    kr_put_le32(rec + 4, type);
    int rc = kr_dpa_call_indirect1(149, 0, 2, rec, sizeof rec, nullptr);
    return rc != 0 ? rc : kr_dpa_call_indirect1(360, 0, 2, rec, sizeof rec, nullptr);
}

inline bool in_bd(uint32_t hwbd, uint32_t ltl)
{
    uint8_t w[4];
    kr_put_le32(w, ltl);
    return kr_dpa_call_indirect1(589, hwbd, 3, w, 4, nullptr) == 0;
}

// The port's record as the port command reads it (operation 44).
inline kr_port_rec_t port_rec(uint32_t ltl)
{
    kr_port_rec_t r;
    memset(&r, 0, sizeof r);
    EXPECT_EQ(kr_dpa_call_indirect1(44, ltl, 1, r.info, KR_PORT_INFO_REC_LEN, nullptr), 0);
    r.mapped_ltl = ltl;
    return r;
}

// The operations of 'ops' the agent called since the last clear, in order.
inline std::vector<uint32_t> ops_called(const std::vector<uint32_t> &ops)
{
    std::vector<uint32_t> out;
    for (const dp_call &c : calls())
        for (uint32_t op : ops)
            if (c.op == op) out.push_back(op);
    return out;
}

// Supervisors A (configures the host) and B (may not): messages from B are
// stored only.
class PortMoves : public Agent {
protected:
    void SetUp() override
    {
        Agent::SetUp();
        supervisors(KR_DOV_STATE_MODINS_END, KR_DOV_STATE_MODINS_END);
        memcpy(kr_rix_rt_info.cfg_owner_mac, kA.data(), 6);
        calls().clear();
        log_lines().clear();
    }
    void TearDown() override
    {
        memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
        Agent::TearDown();
    }
    fake_msg from_a{kA}, from_b{kB};
};

}  // namespace pm_test
