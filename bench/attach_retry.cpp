// 512 virtual ports whose attaches no supervisor acknowledges, on their 5-s
// retries: each round of the driven clock re-sends every attach pending to
// one and to two supervisors (peers that read the frames and acknowledge
// them at the transport level only). Reported per round and per entry: the
// agent's processor time, the wall time and the data-path calls; one bare
// data-path call measured in the same run is the unit. Figures are reported,
// never enforced.
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "aipc.h"
#include "bench_env.h"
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
#include "sup_link.h"

namespace {

// One run holds 512 records, so a retry round covers 512 entries with one supervisor and 1024 with
// two.
constexpr uint32_t kPorts = 512, kCard = 5, kRounds = 10, kBareRounds = 20000;
const uint8_t kMacA[6] = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01}, kMacB[6] = {0x00, 0x50, 0x56, 0x0b, 0x00, 0x02};
constexpr uint32_t kNodeA = 0x0301, kNodeB = 0x0401;
uint64_t calls;
// Indexed by the operation number masked to 0..1023, so operations 6 and 1030 would share slot 6.
uint64_t op_calls[1024];
std::unique_ptr<sup_link::peer> peer_a, peer_b;

// Counts the call, then forwards it with its arguments and result unchanged. The counters are
// plain integers without a lock, so they are exact only while calls come from one thread at a
// time.
int counting_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    calls++;
    op_calls[op & 1023]++;
    return kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
}

// Processor time of the whole process in microseconds, all threads included: 2 s and 500,000 ns
// give 2,000,500. Work the peers do in this process would count too, which is why run() takes its
// second reading before it calls pump().
double cpu_us()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

using bench::us_since;

// Hands the agent's frames to the peers and their acknowledgements back;
// the number of attach-pending messages the peers received.
size_t pump()
{
    // The peers go first, because the acknowledgements they write while taking these frames are
    // what the second loop hands to the agent. MSG_DONTWAIT ends the loop once the socket is empty
    // instead of blocking.
    for (;;) {
        uint8_t buf[4096];
        ssize_t n = recv(bench::peer_fd(), buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        sup_link::bytes f(buf, buf + n);
        // The first six bytes, the destination MAC, choose the peer; a shorter frame has none to
        // compare, and a frame for any other address is dropped.
        if (f.size() < 6) continue;
        if (memcmp(f.data(), kMacA, 6) == 0) peer_a->on_frame(f);
        if (memcmp(f.data(), kMacB, 6) == 0) peer_b->on_frame(f);
    }
    uint32_t was = mts_receiving;
    mts_receiving = 1;
    for (;;) {
        // A zero timeout makes poll only a check, so the loop ends as soon as nothing is waiting
        // for the agent.
        pollfd p = {bench::agent_fd(), POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        aipc_process_recv_queue();
    }
    mts_receiving = was;
    size_t n = 0;
    for (auto *p : {peer_a.get(), peer_b.get()}) {
        // The comparison adds 1 or 0, so other message types are not counted. Clearing the list
        // afterwards keeps the next pump() from counting the same messages again.
        for (const auto &m : p->messages) n += m.h.opcode == MTS_OPC_VIM_RIX_ATTACH_PENDING;
        p->messages.clear();
    }
    return n;
}

// Fills one attach notification whose port number, UUID, name and MAC all derive from 'ls', so
// that no two records are alike. Port 300 becomes "4211-0300" and "vm300", with 1 and 44 as the
// last two MAC bytes.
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

// A round's 1024 frames are written before the peers read any.
void big_buffers(const int sv[2])
{
    for (int i = 0; i < 2; i++) {
        int size = 32 << 20;
        // The FORCE options pass the system's buffer limit but need privilege; without it the
        // plain options ask for the same 32 MiB and the kernel may grant less.
        if (setsockopt(sv[i], SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
            setsockopt(sv[i], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        if (setsockopt(sv[i], SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            setsockopt(sv[i], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
}

// Must run before the first pump(), which dereferences both peers even when a run has one
// supervisor. A peer's send callback reports success only if the whole frame was written.
void make_peers()
{
    auto make = [](const uint8_t *m, uint32_t node) {
        sup_link::peer_cfg c;
        memcpy(c.mac.data(), m, 6);
        c.node = node;
        return std::make_unique<sup_link::peer>(
            c, [](const sup_link::bytes &f) { return ::write(bench::peer_fd(), f.data(), f.size()) == (ssize_t)f.size(); });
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
    // Heap, pool, then table: the table is created on the pool, and the teardown below goes in the
    // reverse order.
    kr_attach_info_heap = kr_heap_create("Att_info", KR_ATTACH_HEAP_MIN, KR_ATTACH_HEAP_MAX);
    attach_mem_pool = kr_int32hash_mempool_create("PORT_ATTACH", sizeof(void *));
    attach_info_table =
        kr_int32hash_tbl_create(kr_agent_heap, KR_ATTACH_TABLE_BUCKETS, nullptr, sizeof(void *), attach_mem_pool);

    uint8_t rec[KR_ATTACH_NOTIFY_LEN];
    size_t first = 0;
    for (uint32_t ls = 0; ls < kPorts; ls++) {
        record(rec, ls);
        kr_port_process_attach_notify(rec);
        // Drains after ports 31, 63 and so on up to 511, so at most 32 attaches' frames wait at a
        // time.
        if (ls % 32 == 31) first += pump();
    }
    first += pump();
    // Drops the counts of the attach phase, leaving the per-operation figures to the retry rounds.
    memset(op_calls, 0, sizeof op_calls);

    double cpu = 0, wall = 0;
    uint64_t dp = 0;
    size_t sent = 0;
    for (uint32_t r = 0; r < kRounds; r++) {
        // Moving the clock stays outside the measurement; the timed part is reading it and running
        // the timers that have expired.
        kr_agent_clock_advance_us(KR_PORT_ATTACH_TIMER_US);
        calls = 0;
        double c0 = cpu_us();
        auto t = std::chrono::steady_clock::now();
        dpa_timer_read_clock();
        dpa_timer_run_expired();
        wall += us_since(t);
        cpu += cpu_us() - c0;
        // Taken before pump(), so data-path calls made while acknowledgements are processed stay
        // out of 'dp', though they do enter op_calls.
        dp += calls;
        sent += pump();
    }
    double entries = (double)kPorts * sups;
    std::string ops;
    // Integer division: 25 calls over the ten rounds print as x2, and fewer than ten as x0.
    for (uint32_t op = 0; op < 1024; op++)
        if (op_calls[op] != 0) ops += " " + std::to_string(op) + " x" + std::to_string(op_calls[op] / kRounds);
    printf("%u supervisor%s: %u records, %zu attach pendings at the attaches, %.1f per round after (expected %.0f)\n",
           sups, sups == 1 ? "" : "s", attach_list_num, first, (double)sent / kRounds, entries);
    // 'cpu', 'wall' and 'bare' are in microseconds. With 51,200 us of CPU over ten rounds and 512
    // entries, an entry costs 10 us, or 20 bare calls if one takes 0.5 us.
    printf("  per round: agent CPU %.2f ms, wall %.2f ms (%.0f bare calls); per entry: CPU %.1f us, %.2f data-path "
           "calls (%.1f bare calls of CPU)\n",
           cpu / kRounds / 1000, wall / kRounds / 1000, wall / kRounds / bare, cpu / kRounds / entries,
           dp / kRounds / entries, cpu / kRounds / entries / bare);
    printf("  data-path operations per round:%s\n", ops.c_str());

    kr_attach_rix_reset();
    kr_int32hash_tbl_destroy(attach_info_table);
    // The pointers are cleared because the next run creates these objects afresh.
    attach_info_table = nullptr;
    kr_mempool_destroy(attach_mem_pool);
    attach_mem_pool = nullptr;
    kr_heap_destroy(kr_attach_info_heap, 1);
    kr_attach_info_heap = nullptr;
    kr_dov_api_exit();
    // Discards what is still queued, so that the next run's first count starts from nothing.
    pump();
}

}  // namespace

int main()
{
    // The agent's transport on a socket pair whose other end the peers read;
    // each run makes its own supervisor records and attach table.
    if (!bench::host_start({.program = "attach_retry_bench", .root = "attach-retry-bench", .card = kCard,
                            .switch_domain = 42, .dp_primary = kMacA, .dp_secondary = kMacB, .vnics = kPorts,
                            .dpa_call = counting_call, .virtual_clock_s = 1800000000,
                            .transport = {.on = true, .sockets_made = big_buffers,
                                          .sups = {{kNodeA, kMacA}, {kNodeB, kMacB}}},
                            .dov = false}))
        return 1;
    make_peers();
    kr_port_setup = {0, KR_IFTYPE_LVETH, KR_IFTYPE_RIX_ETH};

    // Measured once, before both runs, so that their figures are expressed in the same unit.
    double bare = bench::bare_call_us(kBareRounds);
    printf("bare data-path call (op 54): %.2f us\n", bare);

    run(1, bare);
    run(2, bare);
    bench::host_stop();
    return 0;
}
