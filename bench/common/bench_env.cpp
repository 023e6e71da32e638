// The running host and the agent's parts for the port agent's benchmarks.
#include "bench_env.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "aipc.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "kr_upacket.h"
#include "kragent.h"
#include "krdemux_api.h"
#include "krdovinfo_api.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlog.h"
#include "krmempool.h"
#include "krportagent.h"

namespace bench {

namespace {

host_parts_t g_parts;
std::unique_ptr<krtest::running_host> g_host;
int g_sv[2] = {-1, -1};
int (*g_port_answers)(mts_msg_t *, const void *, uint32_t);
int (*g_pixm_answers)(mts_msg_t *, const void *, uint32_t);

int quiet_log(uint32_t, uint32_t, uint32_t, void *, uint32_t, uint32_t *) { return 0; }

void set32(uint32_t op, uint32_t arg, uint32_t value)
{
    uint8_t w[4];
    kr_put_le32(w, value);
    kr_dpa_call_indirect1(op, arg, 2, w, 4, nullptr);
}

void set_mac(uint32_t op, const uint8_t *mac)
{
    uint8_t m[6];
    memcpy(m, mac, 6);
    kr_dpa_call_indirect1(op, 0, 3, m, 6, nullptr);
}

ssize_t plain_write(int fd, const void *b, size_t n) { return ::write(fd, b, n); }
ssize_t plain_read(int fd, void *b, size_t n) { return ::read(fd, b, n); }

bool failed(const char *what)
{
    fprintf(stderr, "%s: %s\n", g_parts.program, what);
    return false;
}

// The agent's transport as its start makes it: switch domain 42's layer-2
// device 0, here one end of a socket pair, and the agent's MTS address.
bool start_transport(const transport_t &t)
{
    kr_platform_packet_heap_init();
    kr_upacket_pool_init();
    aipc_init();
    mts_init();
    static aipc_physical_dev_t dev{};
    snprintf(dev.name, sizeof dev.name, "l2dev0");
    dev.hard_header_len = 102;
    dev.mtu = 1412;
    const uint8_t agent_mac[6] = {0x02, 0xc4, 0x19, 0x10, 0x2a, 0x05};
    memcpy(dev.mac, agent_mac, 6);
    aipc_kr_set_device(&dev);
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, g_sv) != 0) return failed("the transport's socket pair failed");
    if (t.sockets_made != nullptr) t.sockets_made(g_sv);
    aipc_socket = g_sv[0];
    aipc_dev_write = t.write != nullptr ? t.write : plain_write;
    aipc_dev_read = plain_read;
    for (const sup_node_t &s : t.sups)
        if (s.node != 0) aipc_set_dest_mac_addrs(s.node, 1, s.mac);
    mts_bind(4, KR_AGENT_SAP, nullptr, "RECV");
    mts_set_my_addr(0, 0x0602);
    mts_set_state();
    return true;
}

}  // namespace

bool host_start(const host_parts_t &parts)
{
    g_parts = parts;
    kr_heap_init();
    kr_mempool_init();
    kr_int32_list_init();
    g_host = std::make_unique<krtest::running_host>(parts.root, parts.host_args);
    krtest::running_host &h = *g_host;
    struct stat st;
    if (!h.ready() || stat((h.root() + KR_DPA_DEVICE_PATH).c_str(), &st) != 0 || kr_dpa_api_init() != 0)
        return failed("the host did not start");
    h.ctl("portset create dvs0");
    set32(55, 0, parts.card);
    if (parts.switch_domain != 0) set32(64, 0, parts.switch_domain);
    if (parts.dp_primary != nullptr) set_mac(400, parts.dp_primary);
    if (parts.dp_secondary != nullptr) set_mac(402, parts.dp_secondary);
    for (uint32_t i = 0; i < parts.uplinks; i++) {
        std::string n = "vmnic" + std::to_string(i);
        h.ctl("port add dvs0 uplink " + n + " speed 10000 link up");
        h.ctl("port connect " + n);
        if (parts.uplinks_up) {
            h.ctl("port up " + n);
            set32(113, 17 + i, 1);   // the control plane's link up
        }
        if (parts.uplink_trunks) set32(32, 17 + i, 1);
    }
    for (uint32_t i = 0; i < parts.vnics; i++) {
        std::string n = "vm" + std::to_string(i) + ".eth0";
        h.ctl("port add dvs0 vnic " + n);
        h.ctl("port connect " + n);
    }

    kr_log_forward = quiet_log;
    if (parts.dpa_call != nullptr) kr_agent_dpa_call = parts.dpa_call;
    g_port_answers = kr_port_send_response;
    g_pixm_answers = kr_pixm_send_response;
    if (parts.port_answers != nullptr) kr_port_send_response = parts.port_answers;
    if (parts.pixm_answers != nullptr) kr_pixm_send_response = parts.pixm_answers;
    if (parts.virtual_clock_s != 0) kr_agent_clock_set_virtual(parts.virtual_clock_s, 0);
    kr_agent_heap_init();
    if (parts.transport.on && !start_transport(parts.transport)) return false;
    if (parts.dov) kr_dov_api_init();
    if (parts.rix) kr_rix_api_init();
    if (parts.sup != nullptr) {
        dov_info *info = nullptr;
        kr_dov_info_create(kr_mac(parts.sup), &info);
        if (info != nullptr) {
            info->state = parts.sup_state;
            if (parts.sup_node != 0) kr_set_dov_nodeid_info(info, KR_DOV_ROLE_STANDALONE, parts.sup_node);
        }
    }
    if (parts.attach_table) {
        kr_attach_info_heap = kr_heap_create("Att_info", KR_ATTACH_HEAP_MIN, KR_ATTACH_HEAP_MAX);
        attach_mem_pool = kr_int32hash_mempool_create("PORT_ATTACH", sizeof(void *));
        attach_info_table =
            kr_int32hash_tbl_create(kr_agent_heap, KR_ATTACH_TABLE_BUCKETS, nullptr, sizeof(void *), attach_mem_pool);
        if (kr_attach_info_heap == nullptr || attach_mem_pool == nullptr || attach_info_table == nullptr)
            return failed("no attach table");
    }
    if (parts.veth_map) {
        kr_pixm_veth_pool = kr_int32hash_mempool_create("kr_pixm_agent", 4);
        kr_pixm_veth_table =
            kr_int32hash_tbl_create(kr_agent_heap, KR_PIXM_VETH_BUCKETS, nullptr, 4, kr_pixm_veth_pool);
    }
    return true;
}

void host_stop()
{
    if (g_host == nullptr) return;
    const host_parts_t &parts = g_parts;
    if (parts.attach_table) kr_attach_rix_reset();
    if (parts.dov) kr_dov_api_exit();
    if (parts.transport.on) {
        for (int &fd : g_sv) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
        aipc_socket = -1;
    }
    kr_port_send_response = g_port_answers;
    kr_pixm_send_response = g_pixm_answers;
    kr_agent_dpa_call = kr_dpa_call_indirect1;
    kr_log_forward = kr_dpa_call_indirect1;
    kr_dpa_api_exit();
    g_host.reset();
}

krtest::running_host &host() { return *g_host; }
int agent_fd() { return g_sv[0]; }
int peer_fd() { return g_sv[1]; }

double bare_call_us(uint32_t rounds)
{
    uint8_t w[4] = {};
    auto t = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < rounds; i++) kr_dpa_call_indirect1(54, 0, 1, w, 4, nullptr);
    return us_since(t) / rounds;
}

}  // namespace bench
