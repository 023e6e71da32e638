#include "agent_env.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "aipc.h"
#include "dpa_timer.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "kragent.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krint32list.h"
#include "krevb_agent.h"
#include "krlog.h"
#include "krmempool.h"
#include "krvdp_api.h"
#include "krpfmagent.h"
#include "krport_attach.h"
#include "krportagent.h"
#include "running_host.h"
#include "sup_link.h"

namespace agent_env {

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

size_t count_calls(uint32_t op)
{
    return (size_t)std::count_if(calls().begin(), calls().end(), [&](const dp_call &c) { return c.op == op; });
}

size_t count_calls(uint32_t op, uint32_t arg)
{
    return (size_t)std::count_if(calls().begin(), calls().end(),
                                 [&](const dp_call &c) { return c.op == op && c.arg == arg; });
}

std::map<uint32_t, dp_override> &overrides()
{
    static std::map<uint32_t, dp_override> m;
    return m;
}

std::map<uint32_t, std::deque<dp_scripted>> &scripted()
{
    static std::map<uint32_t, std::deque<dp_scripted>> m;
    return m;
}

std::map<uint32_t, dp_script> &script_fns()
{
    static std::map<uint32_t, dp_script> m;
    return m;
}

std::set<uint32_t> &failing_ops()
{
    static std::set<uint32_t> s;
    return s;
}

std::set<std::pair<uint32_t, uint32_t>> &failing_at()
{
    static std::set<std::pair<uint32_t, uint32_t>> s;
    return s;
}

std::set<std::pair<uint32_t, size_t>> &failing_nth()
{
    static std::set<std::pair<uint32_t, size_t>> s;
    return s;
}

std::map<uint32_t, int> &status_of()
{
    static std::map<uint32_t, int> m;
    return m;
}

std::map<std::pair<uint32_t, uint32_t>, int> &status_at()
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

std::vector<nb_call> &nb_calls()
{
    static std::vector<nb_call> c;
    return c;
}

std::vector<nb_call> nb_calls_of(const std::string &fn)
{
    std::vector<nb_call> out;
    for (const nb_call &c : nb_calls())
        if (c.fn == fn) out.push_back(c);
    return out;
}


std::vector<bytes> &replies()
{
    static std::vector<bytes> r;
    return r;
}

int keep_reply(mts_msg_t *, const void *payload, uint32_t length)
{
    replies().emplace_back(static_cast<const uint8_t *>(payload), static_cast<const uint8_t *>(payload) + length);
    return 0;
}

evb_on_scope::evb_on_scope()
{
    vdp_heap = kr_heap_create("VDP_Heap", 2097152, 4194304);
    if (vdp_heap != nullptr) vdp_store_create();
    evb_global.state = KR_EVB_STATE_ON;
}

evb_on_scope::~evb_on_scope()
{
    evb_global.state = 0;
    vdp_store_destroy(&evb_global.vdp_store);
    if (vdp_heap != nullptr) kr_heap_destroy(vdp_heap, 1);
    vdp_heap = nullptr;
}

void clear_records()
{
    calls().clear();
    nb_calls().clear();
    log_lines().clear();
}

void clear_answers()
{
    overrides().clear();
    scripted().clear();
    failing_ops().clear();
    failing_at().clear();
    failing_nth().clear();
    script_fns().clear();
    status_of().clear();
    status_at().clear();
    us_per_call() = 0;
}

namespace {

// The EVB station's entry traces read back as the calls the port agent made
// of it, with their arguments.
void station_call(const std::string &line)
{
    auto after = [&](const char *fn) -> const char * {
        size_t at = line.find(std::string(fn) + " : ");
        return at == std::string::npos ? nullptr : line.c_str() + at + strlen(fn) + 3;
    };
    unsigned a = 0, b = 0, c = 0;
    for (const char *fn : {"kr_vdp_URP_enabled", "kr_vdp_URP_disabled", "kr_vdp_URP_state_update"})
        if (const char *p = after(fn); p != nullptr && sscanf(p, "Invoked LTL %u", &a) == 1)
            nb_calls().push_back({fn, {a}});
    if (const char *p = after("kr_vdp_URP_pc_member_update");
        p != nullptr && sscanf(p, "Invoked PC LTL %u MBR LTL %u Operation %u", &a, &b, &c) == 3)
        nb_calls().push_back({"kr_vdp_URP_pc_member_update", {a, b, c}});
    if (const char *p = after("kr_vdp_URP_init"); p != nullptr && strncmp(p, "Invoked", 7) == 0)
        nb_calls().push_back({"kr_vdp_URP_init", {}});
    if (const char *p = after("kr_vdp_veth_detaching"); p != nullptr && sscanf(p, "Veth %u Segment %u", &a, &b) == 2)
        nb_calls().push_back({"kr_vdp_veth_detaching", {a, b}});
    if (const char *p = after("kr_vdp_veth_comingup"); p != nullptr && sscanf(p, "Invoked LTL %u", &a) == 1) {
        // {LTL, UUID given, name given, UUID length, name length}: both come or neither.
        const std::string rest = p;
        size_t u = rest.find("VM UUID \""), n = rest.rfind("\" name \"");
        if (u == std::string::npos || n == std::string::npos) {
            nb_calls().push_back({"kr_vdp_veth_comingup", {a, 0, 0, 0, 0}});
        } else {
            const size_t uuid = n - (u + 9), name = rest.size() - (n + 8) - (rest.back() == '\n' ? 2 : 1);
            nb_calls().push_back({"kr_vdp_veth_comingup", {a, 1, 1, (uint32_t)uuid, (uint32_t)name}});
        }
    }
}

int capture_log(uint32_t, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    if (size >= 16) {
        log_lines().emplace_back(static_cast<const char *>(buffer) + 16,
                                 strnlen(static_cast<const char *>(buffer) + 16, size - 16));
        station_call(log_lines().back());
    }
    return 0;
}

// The test's answer for 'op' on 'arg', if it gives one.
bool answered(uint32_t op, uint32_t arg, void *buf, uint32_t size, int *status)
{
    if (auto f = script_fns().find(op); f != script_fns().end()) {
        *status = f->second(arg, static_cast<uint8_t *>(buf), size);
        return true;
    }
    if (auto q = scripted().find(op); q != scripted().end() && !q->second.empty()) {
        dp_scripted a = std::move(q->second.front());
        q->second.pop_front();
        *status = a.status;
        if (a.status == 0 && buf != nullptr) memcpy(buf, a.out.data(), std::min<size_t>(size, a.out.size()));
        return true;
    }
    if (auto o = overrides().find(op); o != overrides().end()) {
        *status = o->second.status;
        if (*status == 0 && buf != nullptr && size >= 4) kr_put_le32(static_cast<uint8_t *>(buf), o->second.value);
        return true;
    }
    if (failing_ops().count(op) != 0 || failing_at().count({op, arg}) != 0 ||
        (!failing_nth().empty() && failing_nth().count({op, count_calls(op)}) != 0)) {
        *status = 1;
        return true;
    }
    if (auto f = status_of().find(op); f != status_of().end()) {
        *status = f->second;
        return true;
    }
    if (auto g = status_at().find({op, arg}); g != status_at().end()) {
        *status = g->second;
        return true;
    }
    return false;
}

int record_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    dp_call c{op, arg, flags, {}, 0};
    uint32_t n = size + (count != nullptr && (flags & 4) != 0 ? *count : 0);
    if (buf != nullptr && (flags & 2) != 0) c.sent.assign(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + n);
    if (!answered(op, arg, buf, size, &c.status)) c.status = kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
    int st = c.status;
    calls().push_back(std::move(c));
    if (us_per_call() != 0) kr_agent_clock_advance_us(us_per_call());
    return st;
}

// A two-buffer call: what it handed in is its first buffer.
int record_call2(uint32_t op, uint32_t arg, uint32_t flags, void *buf1, uint32_t size1, uint32_t *count1, void *buf2,
                 uint32_t size2, uint32_t *count2)
{
    dp_call c{op, arg, flags, {}, 0};
    if (buf1 != nullptr && (flags & 2) != 0)
        c.sent.assign(static_cast<uint8_t *>(buf1), static_cast<uint8_t *>(buf1) + size1);
    if (!answered(op, arg, buf2, size2, &c.status))
        c.status = kr_dpa_call_indirect2(op, arg, flags, buf1, size1, count1, buf2, size2, count2);
    int st = c.status;
    calls().push_back(std::move(c));
    if (us_per_call() != 0) kr_agent_clock_advance_us(us_per_call());
    return st;
}

}  // namespace

void record_agent()
{
    kr_log_forward = capture_log;
    kr_agent_dpa_call = record_call;
    kr_agent_dpa_call2 = record_call2;
    // The station's traces tell which of its calls the port agent made.
    kr_debug_print_krvdp_stn_api = kr_debug_print_kr_vdp_agent = KR_DEBUG_DEFAULT | KR_LVL_DEBUG;
    clear_records();
    clear_answers();
}

void release_agent()
{
    clear_answers();
    kr_debug_print_krvdp_stn_api = kr_debug_print_kr_vdp_agent = KR_DEBUG_DEFAULT;
    kr_agent_dpa_call = kr_dpa_call_indirect1;
    kr_agent_dpa_call2 = kr_dpa_call_indirect2;
    kr_log_forward = kr_dpa_call_indirect1;
}

fake_msg::fake_msg(const mac6 &src)
{
    memcpy(frame + 6, src.data(), 6);
    pak.mac_start = frame;
    pak.network_start = frame + 14;
    msg.pak = &pak;
}

int dp(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size)
{
    return kr_dpa_call_indirect1(op, arg, flags, buf, size, nullptr);
}

int dp_set32(uint32_t op, uint32_t arg, uint32_t value)
{
    uint8_t w[4];
    kr_put_le32(w, value);
    return dp(op, arg, 2, w, 4);
}

uint32_t dp_get32(uint32_t op, uint32_t arg, int *status)
{
    uint8_t w[4] = {};
    int rc = dp(op, arg, 1, w, 4);
    if (status != nullptr) *status = rc;
    return kr_get_le32(w);
}

uint32_t dp_read32(uint32_t op, uint32_t arg)
{
    int st = 0;
    uint32_t v = dp_get32(op, arg, &st);
    EXPECT_EQ(st, 0) << "op " << op << " arg " << arg;
    return v;
}

uint32_t uplink_ifindex(uint32_t port, uint32_t slot)
{
    if_index_t i = 0;
    EXPECT_EQ(if_index_rix_eth_init(&i, slot, port, 0), 0);
    return i;
}

uint32_t lveth_ifindex(uint32_t port, uint32_t slot)
{
    if_index_t i = 0;
    EXPECT_EQ(if_index_lveth_init(&i, slot, port, 0), 0);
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

krtest::running_host *the_host;
bool device_open = false;
int sv[2] = {-1, -1};
aipc_physical_dev_t dev{};
std::unique_ptr<sup_link::peer> peer_a, peer_b;
size_t seen_a = 0, seen_b = 0;

sup_link::peer &peer_of(const mac6 &sup) { return sup == kA || !peer_b ? *peer_a : *peer_b; }

class HostEnvironment : public ::testing::Environment {
public:
    explicit HostEnvironment(host_cfg cfg) : cfg_(std::move(cfg)) {}
    void SetUp() override
    {
        kr_heap_init();
        kr_mempool_init();
        kr_int32_list_init();
        the_host = new krtest::running_host(cfg_.name.c_str(), cfg_.args);
        struct stat st;
        device_open = the_host->ready() && stat((the_host->root() + KR_DPA_DEVICE_PATH).c_str(), &st) == 0 &&
                      kr_dpa_api_init() == 0;
        if (!device_open) return;
        the_host->ctl("portset create dvs0");
        dp_set32(55, 0, kCard);
        if (cfg_.transport) dp_set32(64, 0, 42);   // the switch domain the transport's frames carry
        for (uint32_t i = 0; i < cfg_.uplinks; i++)
            port("uplink", "vmnic" + std::to_string(i), "speed 10000 link up");
        for (uint32_t i = 0; i < cfg_.vnics; i++) {
            char mac[32];
            snprintf(mac, sizeof mac, "00:50:56:aa:00:%02x", i);
            port("vnic", "vm" + std::to_string(i) + ".eth0", std::string("mac ") + mac);
        }
        if (cfg_.ports_made != nullptr) cfg_.ports_made();
        if (cfg_.transport) start_transport();
        else kr_agent_heap_init();
    }
    void TearDown() override
    {
        peer_a.reset();
        peer_b.reset();
        if (device_open) kr_dpa_api_exit();
        delete the_host;
        the_host = nullptr;
    }

private:
    // Layer-2 device 0 is one end of a socket pair whose other end the
    // supervisors' peers read.
    void start_transport()
    {
        kr_agent_clock_set_virtual(1800000000, 0);
        kr_agent_heap_init();
        kr_platform_packet_heap_init();
        kr_upacket_pool_init();
        if (cfg_.handlers) {
            kr_agent_pool = kr_int32hash_mempool_create("kr_agent", sizeof(kr_agent_handler_t));
            kr_agent_hash =
                kr_int32hash_tbl_create(kr_agent_heap, 33, nullptr, sizeof(kr_agent_handler_t), kr_agent_pool);
        }
        aipc_init();
        mts_init();
        snprintf(dev.name, sizeof dev.name, "l2dev0");
        dev.hard_header_len = 102;
        dev.mtu = 1412;
        memcpy(dev.mac, kAgentMac.data(), 6);
        aipc_kr_set_device(&dev);
        socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv);
        aipc_socket = sv[0];
        aipc_dev_write = [](int fd, const void *b, size_t n) { return ::write(fd, b, n); };
        aipc_dev_read = [](int fd, void *b, size_t n) { return ::read(fd, b, n); };
        aipc_set_dest_mac_addrs(kNodeA, 1, kA.data());
        if (cfg_.peers > 1) aipc_set_dest_mac_addrs(kNodeB, 1, kB.data());
        agent_mts_queue = mts_bind(4, KR_AGENT_SAP, nullptr, "RECV");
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
        if (cfg_.peers > 1) peer_b = make(kB, kNodeB);
    }

    host_cfg cfg_;
};

}  // namespace

::testing::Environment *use_host(const host_cfg &cfg)
{
    return ::testing::AddGlobalTestEnvironment(new HostEnvironment(cfg));
}

bool host_ready() { return the_host != nullptr && the_host->ready(); }
bool channel_open() { return device_open; }

std::string ctl(const std::string &line) { return the_host->ctl(line); }

void port(const std::string &kind, const std::string &name, const std::string &extra)
{
    ctl("port add dvs0 " + kind + " " + name + " " + extra);
    ctl("port connect " + name);
    ctl("port up " + name);
}

std::string host_root() { return the_host != nullptr ? the_host->root() : std::string(); }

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

void pump(int rounds)
{
    for (int round = 0; round < rounds; round++) {
        bool moved = false;
        for (;;) {
            uint8_t buf[4096];
            ssize_t n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            moved = true;
            sup_link::bytes f(buf, buf + n);
            if (f.size() < 6) continue;
            // A lone peer hears every frame.
            bool bcast = std::all_of(f.begin(), f.begin() + 6, [](uint8_t x) { return x == 0xFF; });
            if (!peer_b || bcast || memcmp(f.data(), kA.data(), 6) == 0) peer_a->on_frame(f);
            if (peer_b && (bcast || memcmp(f.data(), kB.data(), 6) == 0)) peer_b->on_frame(f);
        }
        pollfd p = {sv[0], POLLIN, 0};
        if (poll(&p, 1, 0) > 0) moved = true;
        drain_agent();
        if (!moved) break;
    }
}

void send_from(const mac6 &sup, uint32_t src_sap, uint32_t opcode, const bytes &payload, uint32_t token)
{
    peer_of(sup).send_msg(kAgentMac, kAgentNode, KR_AGENT_SAP, src_sap, opcode, payload, token);
}

kr_upacket_t *next_received() { return kr_upacket_dequeue(&mts_recv_q); }

std::vector<sent_msg> take(const mac6 &sup, uint32_t opcode)
{
    pump();
    sup_link::peer &p = peer_of(sup);
    size_t &seen = sup == kA ? seen_a : seen_b;
    std::vector<sent_msg> out;
    for (; seen < p.messages.size(); seen++) {
        const auto &m = p.messages[seen];
        if (opcode == 0 || m.h.opcode == opcode)
            out.push_back({m.h.opcode, m.h.dst_sap, m.h.rr_token, m.h.msg_id, m.payload, m.h.dst_node});
    }
    return out;
}

void drop_sent()
{
    for (auto *p : {peer_a.get(), peer_b.get()})
        if (p != nullptr) p->messages.clear();
    seen_a = seen_b = 0;
}

size_t received_count(const mac6 &sup) { return peer_of(sup).messages.size(); }

const bytes *answer_to(const mac6 &sup, size_t from, uint32_t opcode, uint32_t token)
{
    const sup_link::peer &p = peer_of(sup);
    for (size_t i = from; i < p.messages.size(); i++) {
        const auto &m = p.messages[i];
        if (m.h.opcode == opcode && m.h.rr_token == (MTS_RR_RESPONSE | token)) return &m.payload;
    }
    return nullptr;
}

void advance_us(uint64_t us)
{
    kr_agent_clock_advance_us(us);
    dpa_timer_read_clock();
    dpa_timer_run_expired();
}

void supervisors(uint32_t state_a, uint32_t state_b, dov_info **a, dov_info **b)
{
    uint8_t m[6];
    memcpy(m, kA.data(), 6);
    ASSERT_EQ(kr_dpa_call_indirect1(400, 0, 3, m, 6, nullptr), 0);
    memcpy(m, kB.data(), 6);
    ASSERT_EQ(kr_dpa_call_indirect1(402, 0, 3, m, 6, nullptr), 0);
    if (state_a != 0) {
        ASSERT_EQ(kr_dov_info_create(kr_mac(kA.data()), a), 0);
        (*a)->state = state_a;
        kr_set_dov_nodeid_info(*a, KR_DOV_ROLE_STANDALONE, kNodeA);
    }
    if (state_b != 0) {
        ASSERT_EQ(kr_dov_info_create(kr_mac(kB.data()), b), 0);
        (*b)->state = state_b;
        kr_set_dov_nodeid_info(*b, KR_DOV_ROLE_STANDALONE, kNodeB);
    }
    aipc_set_dest_mac_addrs(kNodeA, 1, kA.data());
    aipc_set_dest_mac_addrs(kNodeB, 1, kB.data());
    calls().clear();
}

void attach_tables_init()
{
    kr_attach_info_heap = kr_heap_create("Att_info", KR_ATTACH_HEAP_MIN, KR_ATTACH_HEAP_MAX);
    ASSERT_NE(kr_attach_info_heap, nullptr);
    attach_mem_pool = kr_int32hash_mempool_create("PORT_ATTACH", sizeof(void *));
    ASSERT_NE(attach_mem_pool, nullptr);
    attach_info_table =
        kr_int32hash_tbl_create(kr_agent_heap, KR_ATTACH_TABLE_BUCKETS, nullptr, sizeof(void *), attach_mem_pool);
    ASSERT_NE(attach_info_table, nullptr);
}

void attach_tables_exit()
{
    kr_int32hash_tbl_destroy(attach_info_table);
    attach_info_table = nullptr;
    kr_mempool_destroy(attach_mem_pool);
    attach_mem_pool = nullptr;
    kr_heap_destroy(kr_attach_info_heap, 1);
    kr_attach_info_heap = nullptr;
}

void pixm_veth_init()
{
    kr_pixm_veth_pool = kr_int32hash_mempool_create("kr_pixm_agent", 4);
    ASSERT_NE(kr_pixm_veth_pool, nullptr);
    kr_pixm_veth_table = kr_int32hash_tbl_create(kr_agent_heap, KR_PIXM_VETH_BUCKETS, nullptr, 4, kr_pixm_veth_pool);
    ASSERT_NE(kr_pixm_veth_table, nullptr);
}

void pixm_veth_exit()
{
    kr_int32hash_tbl_destroy(kr_pixm_veth_table);
    kr_pixm_veth_table = nullptr;
    kr_mempool_destroy(kr_pixm_veth_pool);
    kr_pixm_veth_pool = nullptr;
}

}  // namespace agent_env
