/*
 * Plays supervisor requests through the agent and lets tests build and inspect the data-path state
 * around them. A request goes over the transport, is handed to the handler for its opcode, and its
 * answer is pumped back for the peer to take. The helpers go straight to the data path, but a new
 * channel is also copied into the supervisors' caches, where the agent looks while its cache is
 * on.
 */
#include "cbl_env.h"

#include <algorithm>
#include <cstring>

#include "kr_bytes.h"
#include "kragent.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krlog.h"
#include "krportagent.h"
#include "mts.h"

namespace cbl_test {

// The record goes in with the VLAN in bytes 0 to 1 and comes back with the state in byte 2 and the
// flags in bytes 4 to 5.
static int cbl_rec(uint32_t ltl, uint32_t vlan, uint8_t rec[6])
{
    memset(rec, 0, 6);
    kr_put_le16(rec, (uint16_t)vlan);
    return dp(96, ltl, 3, rec, 6);
}

int cbl_of(uint32_t ltl, uint32_t vlan)
{
    uint8_t rec[6];
    return cbl_rec(ltl, vlan, rec) == 0 ? rec[2] : -1;
}

// A failed read gives 0xFFFF, which has every bit set, so compare the whole value: a test of one
// flag would pass.
uint16_t cbl_flags_of(uint32_t ltl, uint32_t vlan)
{
    uint8_t rec[6];
    return cbl_rec(ltl, vlan, rec) == 0 ? kr_get_le16(rec + 4) : 0xFFFF;
}

// make_bd(10) writes 10 as both VLAN and software domain; make_bd(0, 5000) has no VLAN and writes
// 5000 at bytes 16 and 32.
uint32_t make_bd(uint32_t vlan, uint32_t swbd)
{
    uint8_t bd[172] = {};
    kr_put_le16(bd + 4, (uint16_t)vlan);
    kr_put_le16(bd + 6, 1);
    kr_put_le32(bd + 32, swbd != 0 ? swbd : vlan);
    if (vlan == 0) {
        kr_put_le32(bd + 16, swbd);   // a segment's domain
        kr_put_le16(bd + 36, 1);
    }
    EXPECT_EQ(dp(4, 0, 3, bd, sizeof bd), 0) << "bridge domain of VLAN " << vlan;
    return kr_get_le32(bd);
}

std::vector<uint32_t> bd_ports(uint32_t hwbd)
{
    std::vector<uint32_t> out;
    uint8_t w[4];
    kr_put_le32(w, 0);
    // The word is both cursor and result: each call replaces the port with the next one, and a
    // non-zero status ends the walk.
    while (dp(9, hwbd, 3, w, 4) == 0) {
        out.push_back(kr_get_le32(w));
        if (out.size() > 600) break;
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool trunk_has(uint32_t ltl, uint32_t vlan)
{
    uint8_t bd[172] = {};
    kr_put_le16(bd + 4, (uint16_t)vlan);
    kr_put_le16(bd + 6, 1);
    // A VLAN without a bridge domain counts as not in the trunk.
    if (dp(621, 0, 3, bd, sizeof bd) != 0) return false;
    auto p = bd_ports(kr_get_le32(bd));
    return std::find(p.begin(), p.end(), ltl) != p.end();
}

void set_mode(uint32_t ltl, uint32_t mode) { ASSERT_EQ(dp_u32_in(32, ltl, mode), 0) << "mode of " << ltl; }

uint32_t make_channel(uint32_t channel, const std::vector<uint32_t> &members, const std::vector<uint32_t> &second)
{
    uint32_t pc = kr_port_channel_to_lltl(channel);
    EXPECT_TRUE(kr_ltl_is_pc(pc)) << "channel " << channel << " claimed";
    uint32_t index = dp_u32_out(255, channel);
    EXPECT_LT(index, 8u);
    EXPECT_EQ(dp_u32_in(125, index, pc), 0);
    EXPECT_EQ(dp_u32_in(94, pc, 3), 0);
    EXPECT_EQ(dp_u32_in(30, pc, 1), 0);
    EXPECT_EQ(dp_u32_in(123, pc, index), 0);
    EXPECT_EQ(dp_u32_in(28, pc, pc_if(channel)), 0);
    uint8_t rec[1280] = {};
    const std::vector<uint32_t> *groups[2] = {&members, &second};
    for (uint32_t g = 0; g < 2; g++) {
        const std::vector<uint32_t> &m = *groups[g];
        kr_put_le32(rec + 4 * g, (uint32_t)m.size());
        // The eight slots are filled by repeating the members: {19, 20} gives 19, 20, 19, 20 and
        // so on. Sub-group 1 starts 32 bytes after sub-group 0, at 0xA0. An empty group keeps its
        // zeros, and the check also avoids a remainder by zero.
        for (uint32_t k = 0; k < 8 && !m.empty(); k++) kr_put_le32(rec + 0x80 + 4 * (8 * g + k), m[k % m.size()]);
    }
    EXPECT_EQ(dp(121, index, 2, rec, sizeof rec), 0);
    for (uint32_t g = 0; g < 2; g++) {
        uint8_t cnt[8] = {};
        kr_put_le32(cnt, g);
        kr_put_le32(cnt + 4, (uint32_t)groups[g]->size());
        EXPECT_EQ(dp(135, index, 2, cnt, 8), 0);
        for (uint32_t m : *groups[g]) EXPECT_EQ(dp_u32_in(127, m, pc), 0);
    }
    cache_channel(channel, pc, members, second);
    agent_env::fake_msg m(kA);
    // The lookup runs as if serving a message from kA; the pointer is cleared afterwards because m
    // ends with this function.
    rix_mts_req = &m.msg;
    EXPECT_EQ(kr_ifindex_to_lltl(pc_if(channel)), pc);
    rix_mts_req = nullptr;
    return pc;
}

void cache_channel(uint32_t channel, uint32_t pc, const std::vector<uint32_t> &members,
                   const std::vector<uint32_t> &second)
{
    for (const mac6 &sup : {kA, kB}) {
        dov_info *info = kr_dov_info_lookup(sup.data());
        if (info == nullptr) continue;
        // LTL 561 is entry 0, so pc must not be lower.
        kr_pc_cache_entry_t &e = info->cache.pc_cfg[pc - 561];
        e.channel = channel;
        e.ltl = pc;
        e.ifindex = e.global_ltl = pc_if(channel);
        // Bits count from LTL 17, so member 19 sets bit 2. They are only added, so a second call
        // keeps the earlier members.
        for (uint32_t m : members) bmp32_set_bit(&e.sg_members[0], (int)(m - 17));
        for (uint32_t m : second) bmp32_set_bit(&e.sg_members[1], (int)(m - 17));
    }
}

namespace {

// The handlers the agent installs for the opcodes these tests send.
kr_agent_handler_t handler_of(uint32_t opcode)
{
    switch (opcode) {
    case MTS_OPC_PIXM_SET_CBL: return kr_pixm_set_cbl;
    case MTS_OPC_PVLAN_TRUNK_MAPPING: return kr_pvlan_trunk_mapping;
    case MTS_OPC_VETH_PINNING_INFO: return kr_port_veth_pinning_info_req_handler;
    case MTS_OPC_ATTACH_ACK:
    case MTS_OPC_DETACH_ACK: return kr_port_att_det_ack_handler;
    // request turns this into a failed expectation and -100, so a new opcode needs its case above
    // first.
    default: return nullptr;
    }
}

[[maybe_unused]] ::testing::Environment *const host_environment = agent_env::use_host([] {
    agent_env::host_cfg c;
    c.name = "pc_cbl";
    c.uplinks = kUplinks;
    c.vnics = kVnics;
    return c;
}());

}  // namespace

void Env::SetUp()
{
    ASSERT_TRUE(agent_env::host_ready()) << "vmkhost did not start";
    ASSERT_TRUE(agent_env::channel_open()) << "the data path's device did not open";
    kr_agent_clock_set_virtual(1800000000, 0);
    agent_env::record_agent();
    kr_debug_print_krportagent = 0xFF;
    kr_debug_print_krpixmagent = 0xFF;
    ASSERT_EQ(kr_dov_api_init(), 0);
    ASSERT_EQ(kr_rix_api_init(), 0);
    kr_rix_rt_info.cache_on = 1;
    kr_port_setup = {0, KR_IFTYPE_LVETH, KR_IFTYPE_RIX_ETH};
    ASSERT_NO_FATAL_FAILURE(agent_env::attach_tables_init());
    ASSERT_NO_FATAL_FAILURE(agent_env::pixm_veth_init());
    agent_env::pump();
    // Discards what the peers received during start-up, so that a test does not find it among its
    // answers.
    take(kA);
    take(kB);
    agent_env::clear_records();
    agent_env::clear_answers();
}

void Env::TearDown()
{
    kr_attach_rix_reset();
    agent_env::attach_tables_exit();
    agent_env::pixm_veth_exit();
    kr_dov_api_exit();
    agent_env::release_agent();
}

int Env::request(const mac6 &sup, uint32_t opcode, const bytes &payload, uint32_t rr_token)
{
    agent_env::send_from(sup, 0x1234, opcode, payload, rr_token);
    agent_env::drain_agent();
    kr_upacket_t *pak = agent_env::next_received();
    EXPECT_NE(pak, nullptr) << "the agent's transport did not take the request";
    if (pak == nullptr) return -100;
    mts_msg_t handle = {MTS_MSG_MAGIC, pak, 0, 0};
    uint32_t got = (uint32_t)mts_opc_get(&handle);
    EXPECT_EQ(got, opcode);
    kr_agent_handler_t h = handler_of(got);
    EXPECT_NE(h, nullptr);
    // The message being handled, as the agent's dispatcher names it.
    rix_mts_req = &handle;
    int rc = h != nullptr ? h(&handle, got, mts_payload_get(&handle), mts_payload_size(&handle)) : -100;
    rix_mts_req = nullptr;
    // A handler that holds on to the message marks the handle with this magic, and the message
    // must then not be dropped here.
    if (handle.magic != KR_AGENT_KEEP_MSG) mts_drop(agent_mts_queue, &handle);
    agent_env::pump();
    return rc;
}

}  // namespace cbl_test
