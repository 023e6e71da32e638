#include "pa_env.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "aipc.h"
#include "dpa_platform.h"
#include "dpa_timer.h"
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
#include "krpfmagent.h"
#include "krport_link.h"
#include "krportagent.h"
#include "mts.h"
#include "placeholders_hook.h"
#include "running_host.h"

// The interface row of the configuration cache (krintf_cache.cpp).
int kr_intf_update_cache(kr_dov_cache_t *cache, kr_cfg_spec_t *item);

namespace pa_test {

std::vector<dp_call> &calls()
{
    static std::vector<dp_call> c;
    return c;
}

std::map<uint32_t, dp_override> &overrides()
{
    static std::map<uint32_t, dp_override> m;
    return m;
}

std::vector<dp_call> calls_of(uint32_t op)
{
    std::vector<dp_call> out;
    for (const dp_call &c : calls())
        if (c.op == op) out.push_back(c);
    return out;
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

std::map<std::string, int> &nb_answers()
{
    static std::map<std::string, int> m;
    return m;
}

notify_rec::notify_rec(uint8_t op, uint8_t kind, uint32_t ls_port)
{
    b[KR_ATT_OFF_OP] = op;
    b[KR_ATT_OFF_UUID_TYPE] = 1;
    b[KR_ATT_OFF_ALIAS_TYPE] = 2;
    b[KR_ATT_OFF_PORT_TYPE] = 1;
    b[KR_ATT_OFF_PORT_ATTR] = 3;
    b[KR_ATT_OFF_PORT_KIND] = kind;
    b[KR_ATT_OFF_NIC_NUM] = 255;
    kr_put_le32(b + KR_ATT_OFF_LS_PORT, ls_port);
    kr_put_le32(b + KR_ATT_OFF_DS_PORT, 100 + ls_port);
    static const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x99, 0x00, 0x00};
    memcpy(b + KR_ATT_OFF_MAC, mac, 6);
    b[KR_ATT_OFF_MAC + 5] = (uint8_t)ls_port;
}

notify_rec &notify_rec::text(uint32_t off, uint32_t width, const std::string &s)
{
    memset(b + off, 0, width);
    memcpy(b + off, s.data(), std::min<size_t>(s.size(), width));
    return *this;
}

notify_rec &notify_rec::u32(uint32_t off, uint32_t v)
{
    kr_put_le32(b + off, v);
    return *this;
}

notify_rec &notify_rec::u8(uint32_t off, uint8_t v)
{
    b[off] = v;
    return *this;
}

namespace {

krtest::running_host *the_host;
bool channel_open = false;
int sv[2] = {-1, -1};
aipc_physical_dev_t dev{};
const sup_link::mac_t agent_mac = {0x02, 0xc4, 0x19, 0x10, 0x2a, 0x05};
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
    uint32_t n = size + (count != nullptr && (flags & 4) != 0 ? *count : 0);
    if (buf != nullptr && (flags & 2) != 0) c.sent.assign(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + n);
    auto o = overrides().find(op);
    if (o != overrides().end()) {
        c.status = o->second.status;
        if (c.status == 0 && buf != nullptr && size >= 4) kr_put_le32(static_cast<uint8_t *>(buf), o->second.value);
    } else {
        c.status = kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
    }
    int st = c.status;
    calls().push_back(std::move(c));
    return st;
}

int hook(const char *fn, const uint32_t *args, uint32_t nargs, int answer)
{
    nb_calls().push_back({fn, std::vector<uint32_t>(args, args + nargs)});
    auto it = nb_answers().find(fn);
    return it != nb_answers().end() ? it->second : answer;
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

// Hands every frame the agent wrote to the peer it is addressed to.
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

class HostEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        kr_heap_init();
        kr_mempool_init();
        kr_int32_list_init();
        the_host = new krtest::running_host("portattach");
        struct stat st;
        channel_open = the_host->ready() && stat((the_host->root() + KR_DPA_DEVICE_PATH).c_str(), &st) == 0 &&
                       kr_dpa_api_init() == 0;
        if (!channel_open) return;
        the_host->ctl("portset create dvs0");
        // The host's card, four uplinks (LTL 17 to 20) and three virtual
        // ports (LTL 49 to 51), all connected and up.
        uint8_t w[4];
        kr_put_le32(w, kCard);
        kr_dpa_call_indirect1(55, 0, 2, w, 4, nullptr);
        kr_put_le32(w, 42);   // the switch domain the transport's frames carry
        kr_dpa_call_indirect1(64, 0, 2, w, 4, nullptr);
        for (int i = 0; i < 4; i++) {
            std::string n = "vmnic" + std::to_string(i);
            the_host->ctl("port add dvs0 uplink " + n + " speed 10000 link up");
            the_host->ctl("port connect " + n);
            the_host->ctl("port up " + n);
        }
        for (int i = 0; i < 3; i++) {
            std::string n = "vm" + std::to_string(i) + ".eth0";
            the_host->ctl("port add dvs0 vnic " + n + " mac 00:50:56:aa:00:0" + std::to_string(i));
            the_host->ctl("port connect " + n);
            the_host->ctl("port up " + n);
        }
        // The transport: layer-2 device 0 is one end of a socket pair whose
        // other end the supervisors' peers read.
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
        mts_set_my_addr(0, 0x0602);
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

void Agent::SetUp()
{
    ASSERT_TRUE(the_host != nullptr && the_host->ready()) << "vmkhost did not start";
    ASSERT_TRUE(channel_open) << "the data path's device did not open";
    kr_agent_clock_set_virtual(1800000000, 0);
    kr_log_forward = capture_log;
    kr_agent_dpa_call = record_call;
    kr_placeholder_hook = hook;
    kr_debug_print_krportagent = 0xFF;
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
    memset(linkup_last_time, 0, sizeof linkup_last_time);
    sup_switched_last_time = {0, 0};
    for (uint32_t ltl = 17; ltl <= 48; ltl++) kr_platform_set_speed_timer_state(ltl, 2);
    pump();
    take(kA);
    take(kB);
    calls().clear();
    log_lines().clear();
    nb_calls().clear();
    nb_answers().clear();
    overrides().clear();
}

void Agent::TearDown()
{
    kr_attach_rix_reset();
    EXPECT_EQ(attach_list, nullptr);
    EXPECT_EQ(attach_list_num, 0u);
    EXPECT_EQ(veth_attach_num, 0u);
    for (kr_timer_handle_t &t : timer_table) {
        if (t == nullptr) continue;
        free(static_cast<dpa_timer_t *>(t)->argument);
        kr_platform_timer_cancel(t);
        t = nullptr;
    }
    kr_int32hash_tbl_destroy(attach_info_table);
    attach_info_table = nullptr;
    kr_mempool_destroy(attach_mem_pool);
    attach_mem_pool = nullptr;
    kr_heap_destroy(kr_attach_info_heap, 1);
    kr_attach_info_heap = nullptr;
    kr_dov_api_exit();
    kr_placeholder_hook = nullptr;
    kr_agent_dpa_call = kr_dpa_call_indirect1;
    kr_log_forward = kr_dpa_call_indirect1;
}

void Agent::supervisors(uint32_t state_a, uint32_t state_b)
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

std::vector<sent_msg> Agent::take(const mac6 &sup)
{
    pump();
    sup_link::peer &p = sup == kA ? *peer_a : *peer_b;
    size_t &seen = sup == kA ? seen_a : seen_b;
    std::vector<sent_msg> out;
    for (; seen < p.messages.size(); seen++) out.push_back({p.messages[seen].h.opcode, p.messages[seen].h.dst_sap, p.messages[seen].payload});
    return out;
}

std::vector<sent_msg> Agent::take(const mac6 &sup, uint32_t opcode)
{
    std::vector<sent_msg> out;
    for (sent_msg &m : take(sup))
        if (m.opcode == opcode) out.push_back(std::move(m));
    return out;
}

std::string Agent::ctl(const std::string &line) { return the_host->ctl(line); }

void Agent::port(const std::string &kind, const std::string &name, const std::string &extra)
{
    ctl("port add dvs0 " + kind + " " + name + " " + extra);
    ctl("port connect " + name);
    ctl("port up " + name);
}

void Agent::cache_admin(dov_info *sup, uint32_t ltl, uint16_t state)
{
    // Any interface item makes the port's node; the state is set on it.
    uint32_t v = state;
    kr_cfg_spec_t item{};
    item.cfg_type = 14;
    item.sub_type = 8;
    item.ltl_or_vlan = ltl;
    item.value = &v;
    kr_intf_update_cache(&sup->cache, &item);
    ASSERT_NE(sup->cache.intf[ltl], nullptr);
    sup->cache.intf[ltl]->port_state = state;
}

void Agent::advance_us(uint64_t us)
{
    kr_agent_clock_advance_us(us);
    dpa_timer_read_clock();
    dpa_timer_run_expired();
}

int Agent::deliver(const mac6 &sup, uint32_t opcode, const bytes &payload,
                   int (*handler)(mts_msg_t *, uint32_t, uint8_t *, uint32_t), uint32_t token)
{
    sup_link::peer &p = sup == kA ? *peer_a : *peer_b;
    p.send_msg(agent_mac, 0x0602, KR_AGENT_SAP, 403, opcode, payload, token);
    drain_agent();
    kr_upacket_t *pak = kr_upacket_dequeue(&mts_recv_q);
    if (pak == nullptr) return -2;
    mts_msg_t h = {MTS_MSG_MAGIC, pak, 0, 0};
    int rc = handler(&h, (uint32_t)mts_opc_get(&h), mts_payload_get(&h), mts_payload_size(&h));
    mts_drop(0, &h);
    return rc;
}

}  // namespace pa_test
