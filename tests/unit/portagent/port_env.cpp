/*
 * Plays the data path for the port agent's tests. Each operation issued through kr_agent_dpa_call
 * lands in dp_stand_in, which records it in the global dp and lets dp_answer reply from the maps a
 * test has filled. The fixture resets that state, installs the hooks and then starts the agent
 * modules, so operations they issue while starting already reach the model. Ports and planned
 * failures are therefore set after PortAgent::SetUp, and a test reads dp.calls once the code has
 * run.
 */
#include "port_env.h"

#include <cstring>

#include "aipc.h"
#include "dpa_module.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krdov_cache.h"
#include "krdpa_indirect.h"
#include "krdpanotify.h"
#include "krheap.h"
#include "krlog.h"
#include "krmempool.h"
#include "krpfmagent.h"
#include "mts.h"

port_dp dp;

std::vector<uint32_t> port_dp::ops_called(const std::set<uint32_t> &of) const
{
    std::vector<uint32_t> out;
    for (const dp_call &c : calls)
        if (of.count(c.op) != 0) out.push_back(c.op);
    return out;
}

std::vector<dp_call> port_dp::calls_of(uint32_t op) const
{
    std::vector<dp_call> out;
    for (const dp_call &c : calls)
        if (c.op == op) out.push_back(c);
    return out;
}

// The record starts zeroed, so fields not set here read as 0. A second call for the same LTL
// replaces the record.
void dp_add_port(uint32_t ltl, uint32_t ifindex, uint8_t mode, uint16_t vlan)
{
    std::array<uint8_t, KR_PORT_INFO_REC_LEN> r{};
    kr_put_le32(r.data() + KR_PIR_LTL, ltl);
    kr_put_le32(r.data() + KR_PIR_IF_INDEX, ifindex);
    r[KR_PIR_PORT_MODE] = mode;
    kr_put_le16(r.data() + KR_PIR_VLAN, vlan);
    snprintf(reinterpret_cast<char *>(r.data() + KR_PIR_NAME), KR_PIR_NAME_LEN, "port%u", ltl);
    dp.ports[ltl] = r;
}

std::vector<std::string> station_calls()
{
    std::vector<std::string> out;
    for (const agent_env::nb_call &c : agent_env::nb_calls()) {
        std::string s = c.fn + "(";
        for (size_t i = 0; i < c.args.size(); i++) s += (i != 0 ? "," : "") + std::to_string(c.args[i]);
        out.push_back(s + ")");
    }
    return out;
}

bool station_called(const std::string &call)
{
    for (const std::string &c : station_calls())
        if (c == call) return true;
    return false;
}

// A missing or short buffer reads as 0, so a recorded value of 0 can also mean that none was
// passed.
static uint32_t u32_of(const void *buf, uint32_t size)
{
    return buf != nullptr && size >= 4 ? kr_get_le32(static_cast<const uint8_t *>(buf)) : 0;
}

static void put_u32(void *buf, uint32_t size, uint32_t v)
{
    if (buf != nullptr && size >= 4) kr_put_le32(static_cast<uint8_t *>(buf), v);
}

static int dp_answer(uint32_t op, uint32_t arg, void *buf, uint32_t size)
{
    switch (op) {
    case 54: put_u32(buf, size, dp.card); return 0;
    case 44: {
        auto it = dp.ports.find(arg);
        if (it == dp.ports.end() || size < KR_PORT_INFO_REC_LEN) return 4;
        memcpy(buf, it->second.data(), KR_PORT_INFO_REC_LEN);
        return 0;
    }
    case 271: {
        auto it = dp.pc_ltl_of_ifindex.find(arg);
        if (it == dp.pc_ltl_of_ifindex.end()) return 4;
        put_u32(buf, size, it->second);
        return 0;
    }
    // Unlike op 271, an unknown channel is no failure here: the answer is 0 with success.
    case 253: {
        auto it = dp.lltl_of_channel.find(arg);
        put_u32(buf, size, it == dp.lltl_of_channel.end() ? 0 : it->second);
        return 0;
    }
    case 144:
        // Writing 0 removes the mapping, so a test finds a cleared entry absent from the map.
        if (u32_of(buf, size) == 0) dp.gltl.erase(arg);
        else dp.gltl[arg] = u32_of(buf, size);
        return 0;
    case 170: dp.gltl.clear(); return 0;
    // Op 560 takes a bit number, which must be below 32, and op 561 takes a mask: 560 with 3 sets
    // 0x8, and 561 with 0x8 clears it.
    case 560: dp.portblock[arg] |= 1u << u32_of(buf, size); return 0;
    case 561: dp.portblock[arg] &= ~u32_of(buf, size); return 0;
    case 562: put_u32(buf, size, dp.portblock[arg]); return 0;
    case 30:
    // Both ops write the same map, so the later one wins; dp.calls tells which op it was.
    case 137: dp.admin[arg] = u32_of(buf, size); return 0;
    case 429: dp.tag_native[arg] = u32_of(buf, size); return 0;
    case 177: put_u32(buf, size, dp.control_vlan); return 0;
    case 96: {
        if (size < 6) return 4;
        auto *b = static_cast<uint8_t *>(buf);
        uint16_t vlan = kr_get_le16(b);
        // Byte 2 answers for the VLAN in bytes 0 and 1. The LTL is the low 24 bits of arg and
        // counts only with bit 24 set: 0x1000014 asks about LTL 20.
        b[2] = vlan == dp.control_vlan && (arg & 0x1000000) != 0 && dp.on_control_vlan.count(arg & 0xFFFFFF) != 0 ? 1 : 0;
        return 0;
    }
    case 125: return arg > 7 ? 4 : 0;
    case 138: return dp.refused_types.count(u32_of(buf, size)) != 0 ? 1 : 0;
    default: return 0;
    }
}

static int dp_stand_in(uint32_t op, uint32_t arg, uint32_t, void *buf, uint32_t size, uint32_t *count)
{
    if (count != nullptr) size += *count;
    // Recorded before the failure check and before an answer overwrites the buffer, so failed
    // calls are listed too and value is what the agent passed in.
    dp.calls.push_back({op, arg, u32_of(buf, size)});
    if (dp.fail_ops.count(op) != 0) return 1;
    return dp_answer(op, arg, buf, size);
}

void PortAgent::SetUp()
{
    // The heap and the handler table are built once per process and shared by the tests that
    // follow.
    static bool infra = false;
    if (!infra) {
        infra = true;
        ASSERT_EQ(infra_module_init(), 0);
        ASSERT_EQ(kr_agent_heap_init(), 0);
        kr_agent_pool = kr_int32hash_mempool_create("kr_agent", sizeof(kr_agent_handler_t));
        kr_agent_hash = kr_int32hash_tbl_create(kr_agent_heap, 33, nullptr, sizeof(kr_agent_handler_t), kr_agent_pool);
        ASSERT_NE(kr_agent_hash, nullptr);
    }
    dp = port_dp{};
    replies().clear();
    agent_env::record_agent();
    kr_agent_dpa_call = dp_stand_in;
    kr_port_send_response = agent_env::keep_reply;
    aipc_mux_init();
    for (uint32_t i = 0; i < AIPC_DEST_MAC_ENTRIES; i++) memset(aipc_dest_mac_addrs[i], 0xFF, 6);
    ASSERT_EQ(kr_dov_api_init(), 0);
    ASSERT_EQ(kr_notify_init(), 0);
    kr_dov_cache_control(0);
}

void PortAgent::TearDown()
{
    // A test may end inside the reconnect window; leaving it here keeps the mode from reaching the
    // next test.
    if (kr_hr_mode_is_reconnect()) kr_hr_mode_exit_reconnect();
    kr_notify_exit();
    EXPECT_EQ(kr_dov_api_exit(), 0);
    kr_port_send_response = kr_agent_send_response;
    agent_env::release_agent();
}

dov_info *PortAgent::add_supervisor(const mac6 &m)
{
    dov_info *info = nullptr;
    EXPECT_EQ(kr_dov_info_create(kr_mac(m.data()), &info), 0);
    // Puts the record straight into the active state, with no exchange of messages.
    if (info != nullptr) info->state = KR_DOV_STATE_HB;
    return info;
}
