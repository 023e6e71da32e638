#include "ps_env.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "aipc.h"
#include "dpa_timer.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "kr_upacket.h"
#include "kragent.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlog.h"
#include "krmempool.h"
#include "krpfmagent.h"
#include "krport_attach.h"
#include "krportagent.h"
#include "mts.h"
#include "running_host.h"
#include "sup_link.h"

namespace ps_test {

std::vector<dp_call> &calls()
{
    static std::vector<dp_call> c;
    return c;
}

size_t count_calls(uint32_t op)
{
    return (size_t)std::count_if(calls().begin(), calls().end(), [&](const dp_call &c) { return c.op == op; });
}

size_t count_calls(uint32_t op, uint32_t arg)
{
    return (size_t)std::count_if(calls().begin(), calls().end(),
                                 [&](const dp_call &c) { return c.op == op && c.arg == arg; });
}

std::set<uint32_t> &failing()
{
    static std::set<uint32_t> s;
    return s;
}

std::set<std::pair<uint32_t, uint32_t>> &failing_at()
{
    static std::set<std::pair<uint32_t, uint32_t>> s;
    return s;
}

std::vector<std::string> &log_lines()
{
    static std::vector<std::string> l;
    return l;
}

bool logged(const std::string &needle)
{
    return std::any_of(log_lines().begin(), log_lines().end(),
                       [&](const std::string &l) { return l.find(needle) != std::string::npos; });
}

counters distinct(uint64_t base)
{
    counters c{};
    for (uint32_t i = 0; i < c.size(); i++) c[i] = base + i;
    return c;
}

uint32_t uplink_ifindex(uint32_t port)
{
    if_index_t i = 0;
    EXPECT_EQ(if_index_rix_eth_init(&i, kCard, port, 0), 0);
    return i;
}

uint32_t lveth_ifindex(uint32_t port)
{
    if_index_t i = 0;
    EXPECT_EQ(if_index_lveth_init(&i, kCard, port, 0), 0);
    return i;
}

uint32_t veth_ifindex(uint32_t n)
{
    if_index_t i = 0;
    EXPECT_EQ(if_index_veth_init(&i, n, 0), 0);
    return i;
}

uint32_t pc_ifindex(uint32_t n)
{
    if_index_t i = 0;
    EXPECT_EQ(if_index_eth_port_channel_init(&i, n), 0);
    return i;
}

namespace {

constexpr sup_link::mac_t kSup = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
constexpr uint32_t kSupNode = 0x0301, kAgentNode = 0x0602;
const sup_link::mac_t agent_mac = {0x02, 0xc4, 0x19, 0x10, 0x2a, 0x05};

krtest::running_host *the_host;
bool channel_open = false;
int sv[2] = {-1, -1};
aipc_physical_dev_t dev{};
std::unique_ptr<sup_link::peer> peer;
uint32_t next_token = 100;

int capture_log(uint32_t, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    if (size >= 16)
        log_lines().emplace_back(static_cast<const char *>(buffer) + 16,
                                 strnlen(static_cast<const char *>(buffer) + 16, size - 16));
    return 0;
}

int record_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    int st = failing().count(op) != 0 || failing_at().count({op, arg}) != 0 ? 1 : kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
    calls().push_back({op, arg, flags, st});
    return st;
}

// The test's own calls, not recorded.
int set32(uint32_t op, uint32_t arg, uint32_t v)
{
    uint8_t w[4];
    kr_put_le32(w, v);
    return kr_dpa_call_indirect1(op, arg, 2, w, 4, nullptr);
}

uint32_t get32(uint32_t op, uint32_t arg)
{
    uint8_t w[4] = {};
    EXPECT_EQ(kr_dpa_call_indirect1(op, arg, 1, w, 4, nullptr), 0) << "op " << op;
    return kr_get_le32(w);
}

// Hands what the agent wrote to the peer and lets the agent read what the
// peer wrote, until neither has anything left.
void pump()
{
    for (int round = 0; round < 8; round++) {
        bool moved = false;
        for (;;) {
            uint8_t buf[4096];
            ssize_t n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            peer->on_frame(sup_link::bytes(buf, buf + n));
            moved = true;
        }
        uint32_t was = mts_receiving;
        mts_receiving = 1;
        for (;;) {
            pollfd p = {sv[0], POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) break;
            aipc_process_recv_queue();
            moved = true;
        }
        mts_receiving = was;
        if (!moved) break;
    }
}

// Runs the handler of each queued message, as the agent's loop does.
void dispatch()
{
    for (;;) {
        kr_upacket_t *pak = kr_upacket_dequeue(&mts_recv_q);
        if (pak == nullptr) break;
        mts_msg_t handle = {MTS_MSG_MAGIC, pak, 0, 0};
        kr_agent_handler_t handler = nullptr;
        uint32_t opcode = (uint32_t)mts_opc_get(&handle);
        if (kr_int32hash_tbl_read(kr_agent_hash, opcode, &handler) == 0 && handler != nullptr)
            handler(&handle, opcode, mts_payload_get(&handle), mts_payload_size(&handle));
        else
            ADD_FAILURE() << "no handler for opcode " << opcode;
        mts_drop(agent_mts_queue, &handle);
    }
}

class HostEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        kr_heap_init();
        kr_mempool_init();
        kr_int32_list_init();
        // On the driven clock: the host's own timers stay still.
        the_host = new krtest::running_host("portstats", {"--virtual-clock"});
        struct stat st;
        channel_open = the_host->ready() && stat((the_host->root() + KR_DPA_DEVICE_PATH).c_str(), &st) == 0 &&
                       kr_dpa_api_init() == 0;
        if (!channel_open) return;
        the_host->ctl("portset create dvs0");
        set32(55, 0, kCard);
        set32(64, 0, 42);   // the switch domain the transport's frames carry
        for (int i = 0; i < 4; i++) {
            std::string n = "vmnic" + std::to_string(i);
            the_host->ctl("port add dvs0 uplink " + n + " speed 10000 link up");
            the_host->ctl("port connect " + n);
            the_host->ctl("port up " + n);
        }
        // The virtual ports are the data path's own, made by its operation:
        // a host's virtual port announces its MAC with RARP frames of its
        // own in the background, which its counters would take in mid-test.
        for (uint32_t ltl = 49; ltl <= 51; ltl++) set32(94, ltl, 2);
        kr_agent_clock_set_virtual(1800000000, 0);
        kr_agent_heap_init();
        kr_platform_packet_heap_init();
        kr_upacket_pool_init();
        kr_agent_pool = kr_int32hash_mempool_create("kr_agent", sizeof(kr_agent_handler_t));
        kr_agent_hash = kr_int32hash_tbl_create(kr_agent_heap, 33, nullptr, sizeof(kr_agent_handler_t), kr_agent_pool);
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
        aipc_set_dest_mac_addrs(kSupNode, 1, kSup.data());
        agent_mts_queue = mts_bind(4, KR_AGENT_SAP, nullptr, "RECV");
        mts_set_my_addr(0, kAgentNode);
        mts_set_state();
        sup_link::peer_cfg c;
        c.mac = kSup;
        c.node = kSupNode;
        peer = std::make_unique<sup_link::peer>(
            c, [](const sup_link::bytes &f) { return ::write(sv[1], f.data(), f.size()) == (ssize_t)f.size(); });
    }
    void TearDown() override
    {
        peer.reset();
        if (channel_open) kr_dpa_api_exit();
        delete the_host;
        the_host = nullptr;
    }
};
[[maybe_unused]] ::testing::Environment *const host_environment =
    ::testing::AddGlobalTestEnvironment(new HostEnvironment);

}  // namespace

void Stats::SetUp()
{
    ASSERT_TRUE(the_host != nullptr && the_host->ready()) << "vmkhost did not start";
    ASSERT_TRUE(channel_open) << "the data path's device did not open";
    kr_agent_clock_set_virtual(1800000000, 0);
    kr_log_forward = capture_log;
    kr_agent_dpa_call = record_call;
    kr_debug_print_krportagent = 0xFF;
    ASSERT_EQ(kr_dov_api_init(), 0);
    ASSERT_EQ(kr_rix_api_init(), 0);
    ASSERT_EQ(kr_port_agent_init(), 0);
    for (uint32_t ltl : {17u, 18u, 19u, 20u, 49u, 50u, 51u}) set_counters(ltl, counters{});
    pump();
    peer->messages.clear();
    calls().clear();
    log_lines().clear();
    failing().clear();
    failing_at().clear();
}

void Stats::TearDown()
{
    failing().clear();
    failing_at().clear();
    for (uint32_t m : members_) {
        set32(127, m, 0);
        set32(123, m, 0);
    }
    for (uint32_t pc : channels_) {
        uint32_t entry = pc - KR_LTL_PC_FIRST;
        uint8_t none[1280] = {};
        kr_dpa_call_indirect1(121, entry, 2, none, sizeof none, nullptr);
        for (uint32_t sg = 0; sg < 32; sg++) {
            uint8_t r[8];
            kr_put_le32(r, sg);
            kr_put_le32(r + 4, 0);
            kr_dpa_call_indirect1(135, entry, 2, r, sizeof r, nullptr);
        }
        kr_dpa_call_indirect1(95, pc, 2, nullptr, 0, nullptr);
        set32(254, entry, KR_PC_CHANNEL_FREE);
    }
    channels_.clear();
    members_.clear();
    kr_hr.reconnect = 0;
    kr_port_agent_exit();
    kr_dov_api_exit();
    kr_agent_dpa_call = kr_dpa_call_indirect1;
    kr_log_forward = kr_dpa_call_indirect1;
}

std::optional<bytes> Stats::ask(uint32_t opcode, const bytes &payload)
{
    uint32_t token = ++next_token;
    size_t seen = peer->messages.size();
    peer->send_msg(agent_mac, kAgentNode, KR_AGENT_SAP, 100, opcode, payload, token, true, 0);
    pump();
    dispatch();
    pump();
    for (size_t i = seen; i < peer->messages.size(); i++) {
        const auto &m = peer->messages[i];
        if (m.h.opcode == opcode && m.h.rr_token == (MTS_RR_RESPONSE | token)) return m.payload;
    }
    return std::nullopt;
}

void Stats::set_counters(uint32_t ltl, const counters &c)
{
    uint8_t rec[KR_PORT_COUNTERS_LEN];
    for (uint32_t i = 0; i < c.size(); i++) kr_put_le64(rec + 8 * i, c[i]);
    ASSERT_EQ(kr_dpa_call_indirect1(136, ltl, 2, rec, sizeof rec, nullptr), 0) << "counters of " << ltl;
    ASSERT_EQ(kr_dpa_call_indirect1(315, ltl, 2, rec, sizeof rec, nullptr), 0) << "rates of " << ltl;
}

counters Stats::get_counters(uint32_t ltl)
{
    uint8_t rec[KR_PORT_COUNTERS_LEN] = {};
    EXPECT_EQ(kr_dpa_call_indirect1(45, ltl, 1, rec, sizeof rec, nullptr), 0) << "counters of " << ltl;
    counters c{};
    for (uint32_t i = 0; i < c.size(); i++) c[i] = kr_get_le64(rec + 8 * i);
    return c;
}

uint32_t Stats::make_channel(uint32_t channel, uint32_t ifindex, const std::vector<std::vector<uint32_t>> &sub_groups)
{
    uint32_t pc = get32(253, channel);
    EXPECT_TRUE(kr_ltl_is_pc(pc)) << "no free channel entry";
    if (!kr_ltl_is_pc(pc)) return 0;
    uint32_t entry = pc - KR_LTL_PC_FIRST;
    EXPECT_EQ(set32(94, pc, 3), 0) << "channel port " << pc;
    channels_.push_back(pc);
    EXPECT_EQ(set32(28, pc, ifindex), 0);
    EXPECT_EQ(set32(123, pc, entry), 0);
    EXPECT_EQ(set32(125, entry, pc), 0);
    uint8_t rec[1280] = {};
    for (uint32_t sg = 0; sg < sub_groups.size(); sg++)
        for (uint32_t k = 0; k < sub_groups[sg].size(); k++) {
            uint32_t m = sub_groups[sg][k];
            kr_put_le32(rec + 0x80 + 4 * (8 * sg + k), m);
            EXPECT_EQ(set32(127, m, pc), 0) << "member " << m;
            EXPECT_EQ(set32(123, m, entry), 0);
            members_.push_back(m);
        }
    EXPECT_EQ(kr_dpa_call_indirect1(121, entry, 2, rec, sizeof rec, nullptr), 0);
    for (uint32_t sg = 0; sg < sub_groups.size(); sg++) {
        uint8_t r[8];
        kr_put_le32(r, sg);
        kr_put_le32(r + 4, (uint32_t)sub_groups[sg].size());
        EXPECT_EQ(kr_dpa_call_indirect1(135, entry, 2, r, sizeof r, nullptr), 0);
    }
    return pc;
}

void Stats::attach_record(uint32_t lveth, uint32_t veth)
{
    kr_attach_info *r = kr_create_attach_info(lveth, nullptr);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(kr_add_attach_info(r), 0);
    r->veth_ifindex = veth;
    dov_att_info &s = r->slots[0];
    memcpy(s.dov_mac, kSup.data(), 6);
    s.in_use = 1;
    s.current_state = KR_ATT_CS_ATTACHED;
    s.attach = r;
    s.cookie = r->cookie;
}

void Stats::advance_us(uint64_t us)
{
    kr_agent_clock_advance_us(us);
    dpa_timer_read_clock();
    dpa_timer_run_expired();
}

}  // namespace ps_test
