#include "cbl_env.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "aipc.h"
#include "dpa_platform.h"
#include "dpa_timer.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "kr_upacket.h"
#include "kragent.h"
#include "krdemux_api.h"
#include "krdov_cache.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlog.h"
#include "krmempool.h"
#include "krportagent.h"
#include "mts.h"
#include "running_host.h"

namespace cbl_test {

std::vector<dp_call> &calls()
{
    static std::vector<dp_call> c;
    return c;
}

std::vector<dp_call> calls_of(uint32_t op)
{
    std::vector<dp_call> out;
    for (const dp_call &c : calls())
        if (c.op == op) out.push_back(c);
    return out;
}

std::map<uint32_t, int> &failing()
{
    static std::map<uint32_t, int> m;
    return m;
}

std::map<std::pair<uint32_t, uint32_t>, int> &answer_on()
{
    static std::map<std::pair<uint32_t, uint32_t>, int> m;
    return m;
}

uint64_t &us_per_call()
{
    static uint64_t us = 0;
    return us;
}

std::vector<std::string> &log_lines()
{
    static std::vector<std::string> l;
    return l;
}

bool logged(const std::string &needle) { return log_count(needle) > 0; }

size_t log_count(const std::string &needle)
{
    return (size_t)std::count_if(log_lines().begin(), log_lines().end(),
                                 [&](const std::string &l) { return l.find(needle) != std::string::npos; });
}

uint32_t uplink_if(uint32_t ltl)
{
    if_index_t i = 0;
    if_index_rix_eth_init(&i, kCard, ltl - KR_LTL_UPLINK_FIRST, 0);
    return i;
}

uint32_t lveth_if(uint32_t port)
{
    if_index_t i = 0;
    if_index_lveth_init(&i, kCard, port, 0);
    return i;
}

uint32_t veth_if(uint32_t n)
{
    if_index_t i = 0;
    if_index_veth_init(&i, n, 0);
    return i;
}

uint32_t pc_if(uint32_t n)
{
    if_index_t i = 0;
    if_index_eth_port_channel_init(&i, n);
    return i;
}

int dp(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size)
{
    return kr_dpa_call_indirect1(op, arg, flags, buf, size, nullptr);
}

int dp_u32_in(uint32_t op, uint32_t arg, uint32_t value)
{
    uint8_t w[4];
    kr_put_le32(w, value);
    return dp(op, arg, 2, w, 4);
}

uint32_t dp_u32_out(uint32_t op, uint32_t arg)
{
    uint8_t w[4] = {};
    EXPECT_EQ(dp(op, arg, 1, w, 4), 0) << "op " << op << " arg " << arg;
    return kr_get_le32(w);
}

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

uint16_t cbl_flags_of(uint32_t ltl, uint32_t vlan)
{
    uint8_t rec[6];
    return cbl_rec(ltl, vlan, rec) == 0 ? kr_get_le16(rec + 4) : 0xFFFF;
}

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
    EXPECT_EQ(kr_ifindex_to_lltl(pc_if(channel)), pc);
    return pc;
}

namespace {

krtest::running_host *the_host;
bool channel_open = false;
int sv[2] = {-1, -1};
aipc_physical_dev_t dev{};
const sup_link::mac_t agent_mac = {0x02, 0xc4, 0x19, 0x10, 0x2a, 0x05};
constexpr uint32_t kAgentNode = 0x0602;
std::unique_ptr<sup_link::peer> peer_a, peer_b;
size_t seen_a = 0, seen_b = 0;

int capture_log(uint32_t, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    if (size >= 16)
        log_lines().emplace_back(static_cast<const char *>(buffer) + 16,
                                 strnlen(static_cast<const char *>(buffer) + 16, size - 16));
    return 0;
}

int record_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    dp_call c{op, arg, flags, {}, 0};
    if (buf != nullptr && (flags & 2) != 0) c.sent.assign(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + size);
    auto f = failing().find(op);
    auto g = answer_on().find({op, arg});
    c.status = f != failing().end()     ? f->second
               : g != answer_on().end() ? g->second
                                         : kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
    int st = c.status;
    calls().push_back(std::move(c));
    if (us_per_call() != 0) kr_agent_clock_advance_us(us_per_call());
    return st;
}

void drain_agent()
{
    uint32_t was = mts_receiving;
    mts_receiving = 1;
    for (;;) {
        pollfd p = {sv[0], POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        aipc_process_recv_queue();
    }
    mts_receiving = was;
}

void pump()
{
    for (;;) {
        uint8_t buf[4096];
        ssize_t n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        sup_link::bytes f(buf, buf + n);
        if (f.size() < 6) continue;
        bool bcast = std::all_of(f.begin(), f.begin() + 6, [](uint8_t x) { return x == 0xFF; });
        if (bcast || memcmp(f.data(), kA.data(), 6) == 0) peer_a->on_frame(f);
        if (bcast || memcmp(f.data(), kB.data(), 6) == 0) peer_b->on_frame(f);
    }
    drain_agent();
}

// The handlers the agent installs for the opcodes these tests send.
kr_agent_handler_t handler_of(uint32_t opcode)
{
    switch (opcode) {
    case MTS_OPC_PIXM_SET_CBL: return kr_pixm_set_cbl;
    case MTS_OPC_PVLAN_TRUNK_MAPPING: return kr_pvlan_trunk_mapping;
    case MTS_OPC_VETH_PINNING_INFO: return kr_port_veth_pinning_info_req_handler;
    case MTS_OPC_ATTACH_ACK:
    case MTS_OPC_DETACH_ACK: return kr_port_att_det_ack_handler;
    default: return nullptr;
    }
}

class HostEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        kr_heap_init();
        kr_mempool_init();
        kr_int32_list_init();
        the_host = new krtest::running_host("pc_cbl");
        struct stat st;
        channel_open = the_host->ready() && stat((the_host->root() + KR_DPA_DEVICE_PATH).c_str(), &st) == 0 &&
                       kr_dpa_api_init() == 0;
        if (!channel_open) return;
        the_host->ctl("portset create dvs0");
        uint8_t w[4];
        kr_put_le32(w, kCard);
        kr_dpa_call_indirect1(55, 0, 2, w, 4, nullptr);
        kr_put_le32(w, 42);
        kr_dpa_call_indirect1(64, 0, 2, w, 4, nullptr);
        for (uint32_t i = 0; i < kUplinks; i++) {
            std::string n = "vmnic" + std::to_string(i);
            the_host->ctl("port add dvs0 uplink " + n + " speed 10000 link up");
            the_host->ctl("port connect " + n);
            the_host->ctl("port up " + n);
        }
        for (uint32_t i = 0; i < kVnics; i++) {
            char mac[32];
            snprintf(mac, sizeof mac, "00:50:56:aa:00:%02x", i);
            std::string n = "vm" + std::to_string(i) + ".eth0";
            the_host->ctl("port add dvs0 vnic " + n + " mac " + mac);
            the_host->ctl("port connect " + n);
            the_host->ctl("port up " + n);
        }
        kr_agent_clock_set_virtual(1800000000, 0);
        kr_agent_heap_init();
        kr_platform_packet_heap_init();
        kr_upacket_pool_init();
        aipc_init();
        mts_init();
        snprintf(dev.name, sizeof dev.name, "l2dev0");
        dev.hard_header_len = 102;
        dev.mtu = 1412;
        memcpy(dev.mac, agent_mac.data(), 6);
        aipc_kr_set_device(&dev);
        socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv);
        aipc_socket = sv[0];
        aipc_dev_write = [](int fd, const void *b, size_t n) { return ::write(fd, b, n); };
        aipc_dev_read = [](int fd, void *b, size_t n) { return ::read(fd, b, n); };
        aipc_set_dest_mac_addrs(kNodeA, 1, kA.data());
        aipc_set_dest_mac_addrs(kNodeB, 1, kB.data());
        mts_bind(4, KR_AGENT_SAP, nullptr, "RECV");
        mts_set_my_addr(0, kAgentNode);
        mts_set_state();
        auto make = [](const mac6 &m, uint32_t node) {
            sup_link::peer_cfg c;
            memcpy(c.mac.data(), m.data(), 6);
            c.node = node;
            return std::make_unique<sup_link::peer>(
                c, [](const sup_link::bytes &f) { return ::write(sv[1], f.data(), f.size()) == (ssize_t)f.size(); });
        };
        peer_a = make(kA, kNodeA);
        peer_b = make(kB, kNodeB);
    }
    void TearDown() override
    {
        peer_a.reset();
        peer_b.reset();
        if (channel_open) kr_dpa_api_exit();
        delete the_host;
        the_host = nullptr;
    }
};
[[maybe_unused]] ::testing::Environment *const host_environment =
    ::testing::AddGlobalTestEnvironment(new HostEnvironment);

}  // namespace

void Env::SetUp()
{
    ASSERT_TRUE(the_host != nullptr && the_host->ready()) << "vmkhost did not start";
    ASSERT_TRUE(channel_open) << "the data path's device did not open";
    kr_agent_clock_set_virtual(1800000000, 0);
    kr_log_forward = capture_log;
    kr_agent_dpa_call = record_call;
    kr_debug_print_krportagent = 0xFF;
    kr_debug_print_krpixmagent = 0xFF;
    ASSERT_EQ(kr_dov_api_init(), 0);
    ASSERT_EQ(kr_rix_api_init(), 0);
    kr_rix_rt_info.cache_on = 1;
    kr_port_setup = {0, KR_IFTYPE_LVETH, KR_IFTYPE_RIX_ETH};
    kr_attach_info_heap = kr_heap_create("Att_info", KR_ATTACH_HEAP_MIN, KR_ATTACH_HEAP_MAX);
    ASSERT_NE(kr_attach_info_heap, nullptr);
    attach_mem_pool = kr_int32hash_mempool_create("PORT_ATTACH", sizeof(void *));
    ASSERT_NE(attach_mem_pool, nullptr);
    attach_info_table =
        kr_int32hash_tbl_create(kr_agent_heap, KR_ATTACH_TABLE_BUCKETS, nullptr, sizeof(void *), attach_mem_pool);
    ASSERT_NE(attach_info_table, nullptr);
    kr_pixm_veth_pool = kr_int32hash_mempool_create("kr_pixm_agent", 4);
    ASSERT_NE(kr_pixm_veth_pool, nullptr);
    kr_pixm_veth_table = kr_int32hash_tbl_create(kr_agent_heap, KR_PIXM_VETH_BUCKETS, nullptr, 4, kr_pixm_veth_pool);
    ASSERT_NE(kr_pixm_veth_table, nullptr);
    pump();
    take(kA);
    take(kB);
    calls().clear();
    log_lines().clear();
    failing().clear();
    answer_on().clear();
    us_per_call() = 0;
}

void Env::TearDown()
{
    kr_attach_rix_reset();
    kr_int32hash_tbl_destroy(attach_info_table);
    attach_info_table = nullptr;
    kr_mempool_destroy(attach_mem_pool);
    attach_mem_pool = nullptr;
    kr_heap_destroy(kr_attach_info_heap, 1);
    kr_attach_info_heap = nullptr;
    kr_int32hash_tbl_destroy(kr_pixm_veth_table);
    kr_pixm_veth_table = nullptr;
    kr_mempool_destroy(kr_pixm_veth_pool);
    kr_pixm_veth_pool = nullptr;
    kr_dov_api_exit();
    kr_agent_dpa_call = kr_dpa_call_indirect1;
    kr_log_forward = kr_dpa_call_indirect1;
}

void Env::supervisors(uint32_t state_a, uint32_t state_b)
{
    uint8_t m[6];
    memcpy(m, kA.data(), 6);
    ASSERT_EQ(kr_dpa_call_indirect1(400, 0, 3, m, 6, nullptr), 0);
    memcpy(m, kB.data(), 6);
    ASSERT_EQ(kr_dpa_call_indirect1(402, 0, 3, m, 6, nullptr), 0);
    if (state_a != 0) {
        ASSERT_EQ(kr_dov_info_create(kr_mac(kA.data()), &a), 0);
        a->state = state_a;
        kr_set_dov_nodeid_info(a, KR_DOV_ROLE_STANDALONE, kNodeA);
    }
    if (state_b != 0) {
        ASSERT_EQ(kr_dov_info_create(kr_mac(kB.data()), &b), 0);
        b->state = state_b;
        kr_set_dov_nodeid_info(b, KR_DOV_ROLE_STANDALONE, kNodeB);
    }
    aipc_set_dest_mac_addrs(kNodeA, 1, kA.data());
    aipc_set_dest_mac_addrs(kNodeB, 1, kB.data());
    calls().clear();
}

int Env::request(const mac6 &sup, uint32_t opcode, const bytes &payload, uint32_t rr_token)
{
    sup_link::peer &p = sup == kA ? *peer_a : *peer_b;
    p.send_msg(agent_mac, kAgentNode, KR_AGENT_SAP, 0x1234, opcode, payload, rr_token);
    drain_agent();
    kr_upacket_t *pak = kr_upacket_dequeue(&mts_recv_q);
    EXPECT_NE(pak, nullptr) << "the agent's transport did not take the request";
    if (pak == nullptr) return -100;
    mts_msg_t handle = {MTS_MSG_MAGIC, pak, 0, 0};
    uint32_t got = (uint32_t)mts_opc_get(&handle);
    EXPECT_EQ(got, opcode);
    kr_agent_handler_t h = handler_of(got);
    EXPECT_NE(h, nullptr);
    int rc = h != nullptr ? h(&handle, got, mts_payload_get(&handle), mts_payload_size(&handle)) : -100;
    if (handle.magic != KR_AGENT_KEEP_MSG) mts_drop(agent_mts_queue, &handle);
    pump();
    return rc;
}

std::vector<sent_msg> Env::take(const mac6 &sup, uint32_t opcode)
{
    pump();
    sup_link::peer &p = sup == kA ? *peer_a : *peer_b;
    size_t &seen = sup == kA ? seen_a : seen_b;
    std::vector<sent_msg> out;
    for (; seen < p.messages.size(); seen++) {
        const auto &m = p.messages[seen];
        if (opcode == 0 || m.h.opcode == opcode) out.push_back({m.h.opcode, m.h.dst_sap, m.h.rr_token, m.h.msg_id, m.payload});
    }
    return out;
}

std::string Env::ctl(const std::string &line) { return the_host->ctl(line); }

std::string host_root() { return the_host != nullptr ? the_host->root() : std::string(); }

}  // namespace cbl_test
