// 512 virtual ports whose attaches no supervisor acknowledges, on their 5-s
// retries: each round of the driven clock re-sends every attach pending to
// one and to two supervisors (peers that read the frames and acknowledge
// them at the transport level only). Reported per round and per entry: the
// agent's processor time, the wall time and the data-path calls; one bare
// data-path call measured in the same run is the unit. Figures are reported,
// never enforced.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "aipc.h"
#include "dpa_platform.h"
#include "dpa_timer.h"
#include "if_index.h"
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
#include "krport_attach.h"
#include "krport_attach_sm.h"
#include "krportagent.h"
#include "mts.h"
#include "running_host.h"
#include "sup_link.h"

namespace {

constexpr uint32_t kPorts = 512, kCard = 5, kRounds = 10, kBareRounds = 20000;
const uint8_t kMacA[6] = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01}, kMacB[6] = {0x00, 0x50, 0x56, 0x0b, 0x00, 0x02};
constexpr uint32_t kNodeA = 0x0301, kNodeB = 0x0401;
uint64_t calls;
uint64_t op_calls[1024];
int sv[2] = {-1, -1};
std::unique_ptr<sup_link::peer> peer_a, peer_b;

int counting_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    calls++;
    op_calls[op & 1023]++;
    return kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
}
int quiet_log(uint32_t, uint32_t, uint32_t, void *, uint32_t, uint32_t *) { return 0; }

double cpu_us()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

double us_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count();
}

// Hands the agent's frames to the peers and their acknowledgements back;
// the number of attach-pending messages the peers received.
size_t pump()
{
    for (;;) {
        uint8_t buf[4096];
        ssize_t n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        sup_link::bytes f(buf, buf + n);
        if (f.size() < 6) continue;
        if (memcmp(f.data(), kMacA, 6) == 0) peer_a->on_frame(f);
        if (memcmp(f.data(), kMacB, 6) == 0) peer_b->on_frame(f);
    }
    uint32_t was = mts_receiving;
    mts_receiving = 1;
    for (;;) {
        pollfd p = {sv[0], POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        aipc_process_recv_queue();
    }
    mts_receiving = was;
    size_t n = 0;
    for (auto *p : {peer_a.get(), peer_b.get()}) {
        for (const auto &m : p->messages) n += m.h.opcode == MTS_OPC_VIM_RIX_ATTACH_PENDING;
        p->messages.clear();
    }
    return n;
}

void record(uint8_t *b, uint32_t ls)
{
    memset(b, 0, KR_ATTACH_NOTIFY_LEN);
    b[KR_ATT_OFF_OP] = KR_ATTACH_OP_ATTACH;
    b[KR_ATT_OFF_UUID_TYPE] = 1;
    b[KR_ATT_OFF_PORT_KIND] = KR_PORT_KIND_VM;
    b[KR_ATT_OFF_NIC_NUM] = 255;
    kr_put_le32(b + KR_ATT_OFF_LS_PORT, ls);
    snprintf(reinterpret_cast<char *>(b + KR_ATT_OFF_VM_UUID), KR_ATT_UUID_LEN, "4211-%04u", ls);
    snprintf(reinterpret_cast<char *>(b + KR_ATT_OFF_VM_NAME), KR_ATT_VM_NAME_LEN, "vm%u", ls);
    b[KR_ATT_OFF_MAC + 4] = (uint8_t)(ls >> 8);
    b[KR_ATT_OFF_MAC + 5] = (uint8_t)ls;
}

void make_peers()
{
    auto make = [](const uint8_t *m, uint32_t node) {
        sup_link::peer_cfg c;
        memcpy(c.mac.data(), m, 6);
        c.node = node;
        return std::make_unique<sup_link::peer>(
            c, [](const sup_link::bytes &f) { return ::write(sv[1], f.data(), f.size()) == (ssize_t)f.size(); });
    };
    peer_a = make(kMacA, kNodeA);
    peer_b = make(kMacB, kNodeB);
}

// One run with 'sups' supervisors: the attaches, then kRounds retry rounds.
void run(uint32_t sups, double bare)
{
    kr_dov_api_init();
    kr_rix_api_init();
    dov_info *a = nullptr, *b = nullptr;
    kr_dov_info_create(kr_mac(kMacA), &a);
    a->state = KR_DOV_STATE_MODINS_END;
    kr_set_dov_nodeid_info(a, KR_DOV_ROLE_STANDALONE, kNodeA);
    if (sups == 2) {
        kr_dov_info_create(kr_mac(kMacB), &b);
        b->state = KR_DOV_STATE_MODINS_END;
        kr_set_dov_nodeid_info(b, KR_DOV_ROLE_STANDALONE, kNodeB);
    }
    kr_attach_info_heap = kr_heap_create("Att_info", KR_ATTACH_HEAP_MIN, KR_ATTACH_HEAP_MAX);
    attach_mem_pool = kr_int32hash_mempool_create("PORT_ATTACH", sizeof(void *));
    attach_info_table =
        kr_int32hash_tbl_create(kr_agent_heap, KR_ATTACH_TABLE_BUCKETS, nullptr, sizeof(void *), attach_mem_pool);

    uint8_t rec[KR_ATTACH_NOTIFY_LEN];
    size_t first = 0;
    for (uint32_t ls = 0; ls < kPorts; ls++) {
        record(rec, ls);
        kr_port_process_attach_notify(rec);
        if (ls % 32 == 31) first += pump();
    }
    first += pump();
    memset(op_calls, 0, sizeof op_calls);

    double cpu = 0, wall = 0;
    uint64_t dp = 0;
    size_t sent = 0;
    for (uint32_t r = 0; r < kRounds; r++) {
        kr_agent_clock_advance_us(KR_PORT_ATTACH_TIMER_US);
        calls = 0;
        double c0 = cpu_us();
        auto t = std::chrono::steady_clock::now();
        dpa_timer_read_clock();
        dpa_timer_run_expired();
        wall += us_since(t);
        cpu += cpu_us() - c0;
        dp += calls;
        sent += pump();
    }
    double entries = (double)kPorts * sups;
    std::string ops;
    for (uint32_t op = 0; op < 1024; op++)
        if (op_calls[op] != 0) ops += " " + std::to_string(op) + " x" + std::to_string(op_calls[op] / kRounds);
    printf("%u supervisor%s: %u records, %zu attach pendings at the attaches, %.1f per round after (expected %.0f)\n",
           sups, sups == 1 ? "" : "s", attach_list_num, first, (double)sent / kRounds, entries);
    printf("  per round: agent CPU %.2f ms, wall %.2f ms (%.0f bare calls); per entry: CPU %.1f us, %.2f data-path "
           "calls (%.1f bare calls of CPU)\n",
           cpu / kRounds / 1000, wall / kRounds / 1000, wall / kRounds / bare, cpu / kRounds / entries,
           dp / kRounds / entries, cpu / kRounds / entries / bare);
    printf("  data-path operations per round:%s\n", ops.c_str());

    kr_attach_rix_reset();
    kr_int32hash_tbl_destroy(attach_info_table);
    attach_info_table = nullptr;
    kr_mempool_destroy(attach_mem_pool);
    attach_mem_pool = nullptr;
    kr_heap_destroy(kr_attach_info_heap, 1);
    kr_attach_info_heap = nullptr;
    kr_dov_api_exit();
    pump();
}

}  // namespace

int main()
{
    kr_heap_init();
    kr_mempool_init();
    kr_int32_list_init();
    krtest::running_host host("attach-retry-bench");
    struct stat st;
    if (!host.ready() || stat((host.root() + KR_DPA_DEVICE_PATH).c_str(), &st) != 0 || kr_dpa_api_init() != 0) {
        fprintf(stderr, "attach_retry_bench: the host did not start\n");
        return 1;
    }
    host.ctl("portset create dvs0");
    uint8_t w[4];
    kr_put_le32(w, kCard);
    kr_dpa_call_indirect1(55, 0, 2, w, 4, nullptr);
    kr_put_le32(w, 42);
    kr_dpa_call_indirect1(64, 0, 2, w, 4, nullptr);
    uint8_t m[6];
    memcpy(m, kMacA, 6);
    kr_dpa_call_indirect1(400, 0, 3, m, 6, nullptr);
    memcpy(m, kMacB, 6);
    kr_dpa_call_indirect1(402, 0, 3, m, 6, nullptr);
    for (uint32_t i = 0; i < kPorts; i++) {
        std::string n = "vm" + std::to_string(i) + ".eth0";
        host.ctl("port add dvs0 vnic " + n);
        host.ctl("port connect " + n);
    }

    // The agent's transport on a socket pair whose other end the peers read.
    kr_log_forward = quiet_log;
    kr_agent_dpa_call = counting_call;
    kr_agent_clock_set_virtual(1800000000, 0);
    kr_agent_heap_init();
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
    socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv);
    // A round's 1024 frames are written before the peers read any.
    for (int fd : sv) {
        int size = 32 << 20;
        if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    aipc_socket = sv[0];
    aipc_dev_write = [](int fd, const void *b, size_t n) { return ::write(fd, b, n); };
    aipc_dev_read = [](int fd, void *b, size_t n) { return ::read(fd, b, n); };
    aipc_set_dest_mac_addrs(kNodeA, 1, kMacA);
    aipc_set_dest_mac_addrs(kNodeB, 1, kMacB);
    mts_bind(4, KR_AGENT_SAP, nullptr, "RECV");
    mts_set_my_addr(0, 0x0602);
    mts_set_state();
    make_peers();
    kr_port_setup = {0, KR_IFTYPE_LVETH, KR_IFTYPE_RIX_ETH};

    auto t = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < kBareRounds; i++) kr_dpa_call_indirect1(54, 0, 1, w, 4, nullptr);
    double bare = us_since(t) / kBareRounds;
    printf("bare data-path call (op 54): %.2f us\n", bare);

    run(1, bare);
    run(2, bare);
    kr_dpa_api_exit();
    return 0;
}
