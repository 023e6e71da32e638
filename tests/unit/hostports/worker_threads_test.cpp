// The data path's worker threads on a host switch: how many there are per
// processor count, the worker a flow hashes to and the reshuffles, the ring
// of 63 lists, the merged and throttled batches the worker hands to the
// stages (frames reach a virtual machine's port of the host), the counters
// and limits of operations 679, 680 and 771, a worker that cannot be made,
// the stop that releases every list still queued, also while producers keep
// queueing, and the load-balancing tick on the cycle counts it samples.
#include <atomic>
#include <chrono>
#include <thread>

#include "hostports_test_util.h"
#include "kr_dp_threads.h"
#include "krdpa_call.h"
#include "krdpa_contract.h"
#include "kr_platform_pkt.h"
#include "krplatform_vmk.h"
#include "krsched_cache.h"
#include "vmkapi_pkt.h"

namespace {

using namespace hostports_test;

const uint8_t kMacUplink[6] = {0x00, 0x1b, 0x21, 0x0a, 0x0b, 0x01};
const uint8_t kMacVm[6] = {0x02, 0, 0, 0, 0, 0x0a};
const uint8_t kMacVm2[6] = {0x02, 0, 0, 0, 0, 0x0b};

std::vector<uint8_t> bcast_from(const uint8_t smac[6])
{
    std::vector<uint8_t> f(100, 0);
    memset(f.data(), 0xff, 6);
    memcpy(f.data() + 6, smac, 6);
    const uint8_t ip[] = {0x08, 0x00, 0x45, 0x00, 0x00, 0x56, 0x00, 0x01, 0x00, 0x00, 0x40, 0x11, 0x00, 0x00,
                          10,   0,    0,    1,    10,   0,    0,    2,    0x04, 0xd2, 0x21, 0x18, 0x00, 0x42};
    memcpy(f.data() + 12, ip, sizeof ip);
    return f;
}

// A packet list of the host with 'n' copies of 'frame', in a list object
// of its own (as the egress list stage hands one to LTL 7).
struct List {
    alignas(8) uint8_t obj[KR_DP_LIST_BYTES];
    vmk_PktList get() { return reinterpret_cast<vmk_PktList>(obj); }
    List(const std::vector<uint8_t> &frame, uint32_t n)
    {
        kr_platform_pktlist_clear(get());
        for (uint32_t i = 0; i < n; i++)
            kr_platform_pktlist_enqueue(get(), vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), 0, 0), nullptr);
    }
};

// Op 679 as the agent reads it: count, throttle limit, then per worker in, out, full.
struct Info {
    uint32_t count, limit;
    std::vector<std::array<uint32_t, 3>> worker;
};
Info info()
{
    uint8_t rec[KR_DP_THREAD_INFO_SIZE] = {};
    EXPECT_EQ(kr_vxlan_thread_info(0, rec), 0);
    Info out{kr_get_le32(rec), kr_get_le32(rec + 4), {}};
    for (uint32_t i = 0; i < out.count && i < KR_DP_THREAD_MAX; i++)
        out.worker.push_back({kr_get_le32(rec + 8 + 12 * i), kr_get_le32(rec + 12 + 12 * i),
                              kr_get_le32(rec + 16 + 12 * i)});
    return out;
}

template <typename F>
bool eventually(F done, int ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The host switch on 'cpus' processors, an uplink and two virtual machine
// ports on VLAN 1; the pool is started by the case through the worker choice.
class Workers : public HostSwitch {
protected:
    void up(uint32_t cpus)
    {
        cpus_before_ = vmk_NumPCPUs();
        ASSERT_TRUE(vmksim_SetPCPUCount(cpus));
        ASSERT_NO_FATAL_FAILURE(start(&dravik_wyr_switch_hooks,
                                      {.lock_domain = "worker tests", .heap_limit = 40960000, .macs = true,
                                       .bds = true, .pvlans = true, .packets = true, .destroy_ports = true}));
        vmk_TimerQueueCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        props.heapID = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
        vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
        ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
        kr_bd_info_t bd{};
        bd.vdc = 1;
        bd.swbd = 1;
        bd.vlan = 1;
        bd.bd_type = KR_BD_TYPE_VLAN;
        ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &bd), 0);
        agent_ = true;
        uplink_ = host_port(VMKSIM_PORT_UPLINK, "vmnic1", kMacUplink);
        vm_ = host_port(VMKSIM_PORT_VNIC, "vm1.eth0", kMacVm);
        vm2_ = host_port(VMKSIM_PORT_VNIC, "vm2.eth0", kMacVm2);
        uplink_ltl_ = kr_port_dev_to_ltl(uplink_);
        vm2_ltl_ = kr_port_dev_to_ltl(vm2_);
        kr_debug_print_kr_dp_threads = KR_DEBUG_ALL;
        kr_debug_print_kr_vxlan_threads = KR_DEBUG_ALL;
        notices().clear();   // the ports' attach notifications
        live_ = vmksim_PktLiveCount();
        heap_ = (uint64_t)kr_datapath_heap->bytes;
        started_ = true;
        log_clear();
    }
    void TearDown() override
    {
        if (!started_) return;
        vmksim_FailClear();
        if (thr_pltfm_info != nullptr) kr_vxlan_thread_exit();
        kr_vxlan_thr_set_throttle_limit(KR_DP_THREAD_LIMIT_LOAD);
        kr_vxlan_threads_created = 0;
        kr_vxlan_queueing = 0;
        vmk_TimerQueueDestroy(kr_timer_queue);
        kr_timer_queue = nullptr;
        kr_debug_print_kr_dp_threads = KR_DEBUG_DEFAULT;
        kr_debug_print_kr_vxlan_threads = KR_DEBUG_DEFAULT;
        kr_cache_cleanup();
        drain();
        notices();   // the attach notifications the agent's device holds
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets left behind";
        HostSwitch::TearDown();
        EXPECT_TRUE(vmksim_SetPCPUCount(cpus_before_));
    }
    // Queues a list for worker 'worker' as the egress list stage does.
    static uint32_t queue(uint32_t src_ltl, uint32_t worker, List &l, uint32_t ltl = KR_LTL_RESCHED,
                          uint32_t vlan_word = 0xFFFFFFFF, uint32_t stage = 1)
    {
        kr_dp_queue_desc_t d{src_ltl, vlan_word, worker, stage};
        return kr_platform_queue_packet_list(ltl, &d, l.get());
    }
    // Holds the switch's portset for changes, so that a worker woken for its
    // ring waits for it before it looks at the ring.
    void hold()
    {
        ASSERT_EQ(vmk_PortsetAcquireByName("dvs0", VMK_PORTSET_MUTABLE, &held_), VMK_OK);
    }
    void let_go()
    {
        vmk_PortsetRelease(held_);
        held_ = nullptr;
    }
    static size_t collected(vmk_PortID p) { return vmksim_PortCollect(p).size(); }

    uint32_t cpus_before_ = 0;
    bool started_ = false;
    vmk_PortID uplink_ = 0, vm_ = 0, vm2_ = 0;
    uint32_t uplink_ltl_ = 0, vm2_ltl_ = 0;
    vmk_Portset *held_ = nullptr;
    uint64_t live_ = 0, heap_ = 0;
};

// ---- How many, and which -----------------------------------------------------------------------------

TEST(WorkerChoice, CountsAndFirstWeightsFollowTheProcessors)
{
    // A host reporting no processor counts as one, so no rule divides by 0.
    const uint32_t cpus[] = {0, 1, 2, 3, 4, 6, 10, 12, 16, 17, 64};
    const uint32_t workers[] = {1, 1, 2, 3, 3, 5, 7, 11, 13, 17, 17};
    for (size_t i = 0; i < std::size(cpus); i++) {
        SCOPED_TRACE(cpus[i]);
        EXPECT_EQ(kr_vxlan_thread_modulus(cpus[i]), workers[i]);
    }
    struct Case {
        uint32_t m, sec, usec;
        std::array<uint32_t, 8> w;   // p0..p3, a0..a3
    };
    const Case cases[] = {
        {17, 20, 5, {13, 5, 16, 8, 7, 3, 8, 4}},
        {13, 26, 14, {11, 1, 12, 6, 5, 1, 1, 3}},   // the zeros of the clock's terms become 1
        {11, 3, 4, {7, 4, 10, 5, 5, 3, 7, 2}},
        {7, 1, 2, {5, 2, 6, 3, 3, 1, 3, 1}},
        {5, 2, 2, {3, 2, 4, 2, 2, 2, 4, 1}},
        {3, 1, 1, {2, 1, 2, 1, 1, 1, 2, 1}},
        {2, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}},
        {1, 5, 7, {1, 1, 1, 1, 1, 1, 1, 1}},
        {0, 5, 7, {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.m);
        std::array<uint32_t, 8> w{};
        kr_vxlan_thread_weights(c.m, c.sec, c.usec, w.data());
        EXPECT_EQ(w, c.w);
    }
}

TEST(WorkerChoice, AFlowHashesToItsWorkerAndRehashesRotateTheWeights)
{
    const std::array<uint32_t, 8> start = {5, 1, 6, 3, 3, 1, 1, 1};
    for (uint32_t i = 0; i < 8; i++) kr_vxlan_weights[i] = start[i];
    kr_vxlan_modulus = 7;
    kr_packet_ctx_t ctx{};
    ctx.ip_sa = 0x0A000001;   // 10.0.0.1
    ctx.l4_sport = 0x1234;
    EXPECT_EQ(kr_vxlan_get_thread(&ctx), 2u) << "sum 51 modulo 7";

    auto weights = [] {
        std::array<uint32_t, 8> w{};
        for (uint32_t i = 0; i < 8; i++) w[i] = kr_vxlan_weights[i];
        return w;
    };
    ASSERT_TRUE(vmksim_ClockUseVirtual(0, 1600000005));
    kr_vxlan_rehash_count = 0;
    vxlan_thread_rehash();
    EXPECT_EQ(weights(), (std::array<uint32_t, 8>{1, 6, 3, 3, 1, 1, 1, 5}));
    for (int i = 1; i < 8; i++) vxlan_thread_rehash();
    EXPECT_EQ(weights(), (std::array<uint32_t, 8>{5, 6, 1, 3, 3, 1, 1, 1})) << "all back, p1 and p2 exchanged";
    for (int i = 8; i < 64; i++) vxlan_thread_rehash();
    std::array<uint32_t, 8> w = weights();
    EXPECT_EQ(w[0], 1u) << "p0 from the microseconds, 0 here";
    EXPECT_EQ(w[4], 2u) << "a0 from the seconds: 1600000005 modulo 7";
    EXPECT_TRUE(vmksim_ClockUseReal());

    // With no pool the worker is always 0.
    kr_vxlan_modulus = 0;
    EXPECT_EQ(kr_vxlan_get_thread(&ctx), 0u);
}

TEST(WorkerChoice, TheLoadBalancingTickRehashesOnlyAnUnevenBusyPool)
{
    // One percent of the 2-second period in timer cycles.
    const uint64_t pct = kr_platform_cycles_per_second() / 50;
    struct Case {
        const char *name;
        std::vector<int> busy;   // percent per worker in the period; -1 idle
        bool rehash;
    };
    const Case cases[] = {
        {"70 and 30", {70, 30}, true},
        {"70 and 40", {70, 40}, false},
        {"59 and 0", {59, -1}, false},
        {"90 with the others idle", {90, -1, -1}, false},
        {"65, 20 and idle", {65, 20, -1}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<kr_dp_thread_t> table(c.busy.size());
        thr_pltfm_info = table.data();
        kr_dp_thread_count = (uint32_t)table.size();
        for (kr_dp_thread_t &t : table) t.busy_cycles = 1000;
        uint32_t before = kr_vxlan_rehash_count;
        kr_platform_dp_thread_lb_timer(nullptr);
        EXPECT_EQ(kr_vxlan_rehash_count, before) << "the first tick only takes samples";
        for (size_t i = 0; i < table.size(); i++)
            if (c.busy[i] >= 0) table[i].busy_cycles += (uint64_t)c.busy[i] * pct;
        kr_platform_dp_thread_lb_timer(nullptr);
        EXPECT_EQ(kr_vxlan_rehash_count, before + (c.rehash ? 1 : 0));
        thr_pltfm_info = nullptr;
        kr_dp_thread_count = 0;
    }
}

// ---- The pool on a host ------------------------------------------------------------------------------

TEST_F(Workers, OneProcessorHasNoPoolAndIgnoresTheSwitchOn)
{
    ASSERT_NO_FATAL_FAILURE(up(1));
    EXPECT_EQ(kr_vxlan_thread_init(), 0);
    EXPECT_EQ(thr_pltfm_info, nullptr);
    EXPECT_EQ(kr_get_valid_port_entry(KR_LTL_RESCHED), nullptr) << "no re-schedule port";
    EXPECT_EQ(log_count("VXLAN_INTERNAL_MSG kr_vxlan_thread_init: Not enough cores for queueing"), 1);
    EXPECT_EQ(kr_vxlan_thr_set(4), 0);
    EXPECT_EQ(log_count("VXLAN_INTERNAL_MSG kr_vxlan_thr_set: Threads not initialized - request ignored"), 1);
    EXPECT_EQ(kr_vxlan_queueing.load(), 0u);
    EXPECT_EQ(info().count, 0u);
}

TEST_F(Workers, FourProcessorsRunThreeWorkersBehindTheSchedulePort)
{
    ASSERT_NO_FATAL_FAILURE(up(4));
    EXPECT_EQ(kr_vxlan_thread_init(), 0);
    ASSERT_NE(thr_pltfm_info, nullptr);
    kr_port_entry_t *e = kr_get_valid_port_entry(KR_LTL_RESCHED);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->transmit_list, kr_platform_queue_packet_list);
    EXPECT_EQ(kr_vxlan_queueing.load(), 1u);
    Info i = info();
    EXPECT_EQ(i.count, 3u);
    EXPECT_EQ(i.limit, 3000u);

    // Op 680: the load-balancing timer only while queueing is on; off, on.
    EXPECT_EQ(kr_vxlan_thr_set(1), 0);
    EXPECT_EQ(kr_dp_lb_timer_running, 1u);
    EXPECT_EQ(kr_vxlan_thr_set(0), 0);
    EXPECT_EQ(kr_dp_lb_timer_running, 0u);
    EXPECT_EQ(kr_vxlan_thr_set(3), 0);
    EXPECT_EQ(kr_vxlan_queueing.load(), 0u);
    EXPECT_EQ(kr_vxlan_thr_set(1), 0);
    EXPECT_EQ(kr_dp_lb_timer_running, 0u) << "not while queueing is off";
    EXPECT_EQ(kr_vxlan_thr_set(4), 0);
    EXPECT_EQ(kr_vxlan_queueing.load(), 1u);
    EXPECT_EQ(kr_vxlan_thr_set(1), 0);
    EXPECT_EQ(kr_dp_lb_timer_running, 1u);

    // The stop cancels the timer, ends every worker and leaves no table.
    EXPECT_EQ(kr_vxlan_thread_exit(), 0);
    EXPECT_EQ(thr_pltfm_info, nullptr);
    EXPECT_EQ(kr_dp_lb_timer_running, 0u);
    EXPECT_EQ(info().count, 0u);
    for (int w = 0; w < 3; w++) EXPECT_EQ(log_count("Thread_" + std::to_string(w) + " bye!"), 1) << w;
    EXPECT_EQ((uint64_t)kr_datapath_heap->bytes, heap_);
}

// Op 680's start from two callers at once starts one timer, which the stop
// cancels: no load-balancing timer is left running behind the flag.
TEST_F(Workers, ConcurrentStartsOfTheBalancingTimerLeaveOneToStop)
{
    ASSERT_NO_FATAL_FAILURE(up(4));
    ASSERT_EQ(kr_vxlan_thread_init(), 0);
    // A timer scheduled and cancelled at once: its id bounds the ids of the
    // timers scheduled after it.
    auto probe = [] {
        kr_timer_handle_t t = kr_platform_timer_start([](void *) {}, nullptr, 60000000, "probe");
        EXPECT_NE(kr_platform_timer_cancel(t), -1);
        return static_cast<vmk_Timer>(reinterpret_cast<uintptr_t>(t));
    };
    for (int round = 0; round < 200; round++) {
        vmk_Timer first = probe();
        std::atomic<int> ready{0};
        auto start = [&] {
            ready++;
            while (ready.load() < 2) {
            }
            kr_vxlan_thr_set(1);
        };
        std::thread a(start), b(start);
        a.join();
        b.join();
        EXPECT_EQ(kr_dp_lb_timer_running, 1u);
        EXPECT_EQ(kr_vxlan_thr_set(0), 0);
        vmk_Timer last = probe();
        for (vmk_Timer id = first + 1; id < last; id++)
            ASSERT_FALSE(vmk_TimerIsPending(id)) << "round " << round << ": timer " << id << " still runs";
    }
}

TEST_F(Workers, TheRingHoldsSixtyThreeListsAndTheWorkerDrainsThemToTheStages)
{
    ASSERT_NO_FATAL_FAILURE(up(4));
    ASSERT_EQ(kr_vxlan_thread_init(), 0);
    const std::vector<uint8_t> f = bcast_from(kMacUplink);
    ASSERT_NO_FATAL_FAILURE(hold());
    for (int n = 0; n < 63; n++) {
        List l(f, 1);
        ASSERT_EQ(queue(uplink_ltl_, 0, l), 0u) << n;
        EXPECT_EQ(kr_platform_pktlist_size(l.get()), 0u) << "the ring took the packets";
    }
    // Full: a list from another source is released, its count returned;
    // one from the last list's source joins it, as the batch would take it.
    List other_source(bcast_from(kMacVm2), 2), same_source(f, 2);
    EXPECT_EQ(queue(vm2_ltl_, 0, other_source), 2u);
    EXPECT_EQ(queue(uplink_ltl_, 0, same_source), 0u);
    EXPECT_EQ(kr_platform_pktlist_size(same_source.get()), 0u);
    Info i = info();
    EXPECT_EQ(i.worker[0][0], 64u);
    EXPECT_EQ(i.worker[0][2], 1u);
    let_go();
    ASSERT_TRUE(eventually([&] { return info().worker[0][1] == 1; })) << "one merged batch";
    ASSERT_TRUE(eventually([&] { return vmksim_PortCollect(vm_).size() == 65; }));

    // Drained, it takes lists again.
    List again(f, 1);
    EXPECT_EQ(queue(uplink_ltl_, 0, again), 0u);
    EXPECT_TRUE(eventually([&] { return collected(vm_) == 1; }));

    // Lists for another LTL, or for no worker, are released with an error line.
    List other(f, 3), bad(f, 4);
    EXPECT_EQ(queue(uplink_ltl_, 0, other, 8), 3u);
    EXPECT_EQ(log_count("PLFMESX_INV_PARAMS thread called for non-segment ltl: 8"), 1);
    EXPECT_EQ(queue(uplink_ltl_, 3, bad), 4u);
    EXPECT_EQ(log_count("PLFMESX_INTERNAL_ERR Bad thread id: 3"), 1);
}

// A host list of one tunnel flow's frames reaches its worker as one list:
// the frames after the first join the group the first pass made, so the
// ring's 63 lists hold 63 such lists, not 63 frames.
TEST_F(Workers, ATunnelFlowsFramesReachTheirWorkerAsOneList)
{
    ASSERT_NO_FATAL_FAILURE(up(4));
    ASSERT_EQ(kr_vxlan_thread_init(), 0);
    const uint8_t xfaces = l2lisp_num_act_xfaces;
    l2lisp_num_act_xfaces = 1;
    const std::vector<std::vector<uint8_t>> frames(40, bcast_from(kMacUplink));   // UDP to 8472
    ASSERT_EQ(vmksim_PortInject(uplink_, frames, 0), VMK_OK);
    uint32_t lists = 0, full = 0;
    for (const auto &w : info().worker) {
        lists += w[0];
        full += w[2];
    }
    l2lisp_num_act_xfaces = xfaces;
    EXPECT_EQ(lists, 1u);
    EXPECT_EQ(full, 0u);
}

// Producers of one-frame lists that keep a worker's ring full while it
// drains: each frame is delivered once or refused with its count, none
// lost in a list that joined the last one queued as the worker took it.
TEST_F(Workers, AFullRingLosesNoFrameToTheListsThatJoinIt)
{
    ASSERT_NO_FATAL_FAILURE(up(64));
    ASSERT_EQ(kr_vxlan_thread_init(), 0);
    const std::vector<uint8_t> f = bcast_from(kMacUplink);
    constexpr uint32_t kEach = 20000;
    std::atomic<uint64_t> refused{0};
    auto producer = [&] {
        for (uint32_t n = 0; n < kEach; n++) {
            List l(f, 1);
            refused += queue(uplink_ltl_, 0, l);
        }
    };
    // Counted as the port sends them: a batch of the worker's may hand the
    // port more frames than the queue it keeps for the test holds.
    auto sent = [&] {
        vmksim_PortInfo i;
        return vmksim_PortGetInfo(vm_, &i) ? i.txFrames : 0;
    };
    const uint64_t before = sent();
    uint64_t delivered = 0;
    std::thread a(producer), b(producer);
    a.join();
    b.join();
    EXPECT_TRUE(eventually([&] {
        delivered = sent() - before;
        return delivered + refused.load() == 2 * kEach;
    }, 20000)) << delivered << " delivered, " << refused.load() << " refused";
    EXPECT_EQ(info().worker[0][0] + info().worker[0][2], 2 * kEach) << "each list taken or counted full";
}

TEST_F(Workers, BatchesMergeOneSourceUpToTheThrottleLimit)
{
    ASSERT_NO_FATAL_FAILURE(up(4));
    ASSERT_EQ(kr_vxlan_thread_init(), 0);
    struct Slot {
        bool from_vm;   // else from the uplink
        uint32_t packets;
    };
    struct Case {
        const char *name;
        uint32_t limit;
        std::vector<Slot> slots;
        uint32_t batches;
    };
    const Case cases[] = {
        // A batch grows until it holds more than the limit: four lists of 10 at 30.
        {"merged four at a time", 30, {{false, 10}, {false, 10}, {false, 10}, {false, 10}, {false, 10}}, 2},
        {"another source starts a batch", 30, {{false, 10}, {true, 10}, {false, 10}}, 3},
        {"limit 0: one list a batch", 0, {{false, 2}, {false, 2}, {false, 2}}, 3},
        {"empty lists reach no stage", 30, {{false, 0}, {false, 0}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Below what operation 771 takes: set where the module keeps them.
        kr_dp_thread_throttle_limit.store(c.limit);
        kr_dp_thread_yield_limit.store(c.limit);
        EXPECT_EQ(info().limit, c.limit);
        uint8_t clear[8];
        EXPECT_EQ(kr_vxlan_thread_info(1, clear), 0);
        ASSERT_NO_FATAL_FAILURE(hold());
        uint32_t to_vm = 0, to_uplink = 0;
        for (const Slot &s : c.slots) {
            List l(bcast_from(s.from_vm ? kMacVm2 : kMacUplink), s.packets);
            ASSERT_EQ(queue(s.from_vm ? vm2_ltl_ : uplink_ltl_, 1, l), 0u);
            // A virtual machine's broadcast reaches the uplink and the other virtual machine.
            to_vm += s.packets;
            if (s.from_vm) to_uplink += s.packets;
        }
        let_go();
        EXPECT_TRUE(eventually([&] { return info().worker[1][0] == c.slots.size() && info().worker[1][1] == c.batches; }))
            << "lists in " << info().worker[1][0] << " batches " << info().worker[1][1];
        EXPECT_TRUE(eventually([&] { return thr_pltfm_info[1].head.load() == thr_pltfm_info[1].tail.load(); }));
        EXPECT_EQ(collected(vm_), to_vm);
        EXPECT_EQ(collected(uplink_), to_uplink);
    }
    // Clearing writes the count and the limit only.
    uint8_t rec[KR_DP_THREAD_INFO_SIZE];
    memset(rec, 0xEE, sizeof rec);
    EXPECT_EQ(kr_vxlan_thread_info(1, rec), 0);
    EXPECT_EQ(kr_get_le32(rec), 3u);
    EXPECT_EQ(rec[8], 0xEE);
    EXPECT_EQ(info().worker[1], (std::array<uint32_t, 3>{0, 0, 0}));
}

// A list of broadcasts reaches a virtual machine's port in the order it
// came, from the uplink straight and through a worker's ring.
TEST_F(Workers, FloodedFramesOfOneListLeaveInOrder)
{
    ASSERT_NO_FATAL_FAILURE(up(4));
    struct Case {
        const char *name;
        bool worker;
    };
    const Case cases[] = {{"injected on the uplink", false}, {"queued to a worker as one list", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.worker) {
            ASSERT_EQ(kr_vxlan_thread_init(), 0);
        }
        std::vector<std::vector<uint8_t>> frames;
        for (uint8_t i = 1; i <= 8; i++) {
            std::vector<uint8_t> f = bcast_from(kMacUplink);
            kr_put_be16(&f[36], 5000);   // a UDP port of no overlay
            f[50] = i;
            frames.push_back(f);
        }
        if (c.worker) {
            List l(frames[0], 0);
            for (const auto &f : frames)
                kr_platform_pktlist_enqueue(l.get(), vmksim_PktCreate(f.data(), (uint32_t)f.size(), 0, 0), nullptr);
            ASSERT_EQ(queue(uplink_ltl_, 0, l), 0u);
        } else {
            ASSERT_EQ(vmksim_PortInject(uplink_, frames, 0), VMK_OK);
        }
        std::vector<vmksim_Frame> got;
        ASSERT_TRUE(eventually([&] {
            for (vmksim_Frame &f : vmksim_PortCollect(vm_)) got.push_back(std::move(f));
            return got.size() >= frames.size();
        }));
        std::vector<uint8_t> order;
        for (const vmksim_Frame &f : got) order.push_back(f.bytes.size() > 50 ? f.bytes[50] : 0);
        EXPECT_EQ(order, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(collected(vm2_), frames.size());
    }
}

// Two lists of one source and VLAN word with different source stages are
// two batches, each run with its own stage: the VLAN word holds for a list
// re-scheduled at stage 1 (VLAN 2, where nobody listens), a list at stage 0
// takes its frames' own VLAN (the uplink's, which the machines are on).
TEST_F(Workers, EachListRunsWithItsOwnSourceStage)
{
    ASSERT_NO_FATAL_FAILURE(up(4));
    ASSERT_EQ(kr_vxlan_thread_init(), 0);
    auto stamped = [](uint8_t first) {
        List l(bcast_from(kMacUplink), 0);
        for (uint8_t i = first; i < first + 3; i++) {
            std::vector<uint8_t> f = bcast_from(kMacUplink);
            kr_put_be16(&f[36], 5000);
            f[50] = i;
            kr_platform_pktlist_enqueue(l.get(), vmksim_PktCreate(f.data(), (uint32_t)f.size(), 0, 0), nullptr);
        }
        return l;
    };
    List at_one = stamped(1), at_zero = stamped(4);
    ASSERT_NO_FATAL_FAILURE(hold());
    ASSERT_EQ(queue(uplink_ltl_, 0, at_one, KR_LTL_RESCHED, 2, 1), 0u);
    ASSERT_EQ(queue(uplink_ltl_, 0, at_zero, KR_LTL_RESCHED, 2, 0), 0u);
    let_go();
    ASSERT_TRUE(eventually([&] { return info().worker[0][1] == 2; })) << "two batches";
    ASSERT_TRUE(eventually([&] { return thr_pltfm_info[0].head.load() == thr_pltfm_info[0].tail.load(); }));
    std::vector<uint8_t> got;
    ASSERT_TRUE(eventually([&] {
        for (const vmksim_Frame &f : vmksim_PortCollect(vm_)) got.push_back(f.bytes.size() > 50 ? f.bytes[50] : 0);
        return got.size() >= 3;
    }));
    EXPECT_EQ(got, (std::vector<uint8_t>{4, 5, 6})) << "only the list at stage 0 is on the machines' VLAN";
}

// Operation 771's row takes the limits the tool offers, 1,000 to 5,000, and
// refuses any other with the bad-argument status, changing neither limit.
TEST_F(Workers, TheThrottleLimitOperationTakesOnlyItsRange)
{
    ASSERT_NO_FATAL_FAILURE(up(4));
    const kr_dpa_op_t *op = kr_dpa_op_table_lookup(KR_OP_VXLAN_THR_SET_THROTTLE_LIMIT);
    ASSERT_NE(op, nullptr);
    struct Case {
        uint32_t limit;
        uint32_t status;
        uint32_t kept;   // both limits after the call
    };
    const Case cases[] = {
        {1000, KR_DPA_STATUS_OK, 1000}, {999, KR_DPA_STATUS_BAD_ARG, 1000}, {0, KR_DPA_STATUS_BAD_ARG, 1000},
        {5000, KR_DPA_STATUS_OK, 5000}, {5001, KR_DPA_STATUS_BAD_ARG, 5000},
        {0xFFFFFFFF, KR_DPA_STATUS_BAD_ARG, 5000}, {3000, KR_DPA_STATUS_OK, 3000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(op->handler(c.limit, nullptr, nullptr), c.status);
        EXPECT_EQ(kr_dp_thread_throttle_limit.load(), c.kept);
        EXPECT_EQ(kr_dp_thread_yield_limit.load(), c.kept);
    }
}

// ---- Stop and failures ---------------------------------------------------------------------------------

TEST_F(Workers, TheStopReleasesEveryListStillQueued)
{
    ASSERT_NO_FATAL_FAILURE(up(4));
    ASSERT_EQ(kr_vxlan_thread_init(), 0);
    // The workers cannot take the portset: their rings stay as they are.
    vmksim_FailNext("vmk_PortsetAcquireByName", VMK_BUSY, 100000);
    const std::vector<uint8_t> f = bcast_from(kMacUplink);
    for (uint32_t w = 0; w < 3; w++) {
        for (int n = 0; n < 5; n++) {
            List l(f, 3);
            ASSERT_EQ(queue(uplink_ltl_, w, l), 0u);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));   // woken, they fail to take it
    EXPECT_EQ(kr_vxlan_thread_exit(), 0);
    vmksim_FailClear();
    EXPECT_EQ(thr_pltfm_info, nullptr);
    EXPECT_EQ(collected(vm_), 0u);
    EXPECT_EQ(vmksim_PktLiveCount(), live_) << "all 45 packets released";
    EXPECT_EQ((uint64_t)kr_datapath_heap->bytes, heap_);
}

TEST_F(Workers, ListsQueuedWhileTheWorkersEndAreAllReleased)
{
    // A processor for every thread of the case: the stand-in's processors are
    // shared once threads outnumber them, and two workers sharing one would
    // run the scheduler's per-processor context cache at once, which a real
    // processor never does.
    ASSERT_NO_FATAL_FAILURE(up(64));
    ASSERT_EQ(kr_vxlan_thread_init(), 0);
    const std::vector<uint8_t> f = bcast_from(kMacUplink);
    std::atomic<bool> done{false};
    auto producer = [&](uint32_t first) {
        for (uint32_t n = 0; n < 20000 && !done.load(); n++) {
            List l(f, 1);
            queue(uplink_ltl_, (first + n) % 3, l);
        }
    };
    std::thread a(producer, 0), b(producer, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kr_platform_dp_thread_stop();
    EXPECT_TRUE(eventually([] {
        for (uint32_t i = 0; i < kr_dp_thread_count; i++)
            if (thr_pltfm_info[i].state.load() != KR_DP_THREAD_ENDED) return false;
        return true;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));   // producers go on against ended workers
    done = true;
    a.join();
    b.join();
    kr_platform_dp_thread_cleanup();
    EXPECT_EQ(thr_pltfm_info, nullptr);
    kr_cache_cleanup();
    vmksim_PortCollect(vm_);
    EXPECT_EQ(vmksim_PktLiveCount(), live_) << "a list queued after a worker's last drain was kept";
}

TEST_F(Workers, AWorkerThatCannotBeMadeEndsTheOnesBeforeIt)
{
    ASSERT_NO_FATAL_FAILURE(up(4));
    vmksim_FailAfter("vmk_WorldCreate", 2, VMK_NO_MEMORY);
    EXPECT_EQ(kr_vxlan_thread_init(), 0);
    EXPECT_EQ(log_count("PLFMESX_INTERNAL_ERR DP : Could not create World"), 1);
    EXPECT_EQ(log_count("VXLAN_INTERNAL_ERR kr_vxlan_thread_init: Thread creation failed."), 1);
    // Workers 0 and 1 ended before their records went.
    EXPECT_EQ(log_count("Thread_0 bye!"), 1);
    EXPECT_EQ(log_count("Thread_1 bye!"), 1);
    EXPECT_EQ(thr_pltfm_info, nullptr);
    EXPECT_EQ(kr_vxlan_queueing.load(), 0u);
    EXPECT_NE(kr_get_valid_port_entry(KR_LTL_RESCHED), nullptr) << "LTL 7 stays";
    EXPECT_EQ((uint64_t)kr_datapath_heap->bytes, heap_);
    // A list for LTL 7 now is released.
    List l(bcast_from(kMacUplink), 2);
    EXPECT_EQ(queue(uplink_ltl_, 0, l), 2u);
}

TEST_F(Workers, AWorkerThatDoesNotEndKeepsTheTable)
{
    ASSERT_NO_FATAL_FAILURE(up(4));
    ASSERT_EQ(kr_vxlan_thread_init(), 0);
    // Worker 0 waits for the portset, which the case holds through the clean-up's 3 seconds.
    ASSERT_TRUE(eventually([] {
        for (uint32_t i = 0; i < kr_dp_thread_count; i++)
            if (thr_pltfm_info[i].active.load() != 1) return false;
        return true;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));   // asleep
    ASSERT_NO_FATAL_FAILURE(hold());
    List l(bcast_from(kMacUplink), 1);
    ASSERT_EQ(queue(uplink_ltl_, 0, l), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));   // woken, it waits for the portset
    kr_platform_dp_thread_exit();
    ASSERT_NE(thr_pltfm_info, nullptr);
    EXPECT_NE(thr_pltfm_info[0].state.load(), KR_DP_THREAD_ENDED);
    // Once it could end, a clean-up releases the table. (The log is read once
    // the worker ended: it writes the ring without a lock.)
    let_go();
    EXPECT_TRUE(eventually([] { return thr_pltfm_info[0].state.load() == KR_DP_THREAD_ENDED; }));
    EXPECT_EQ(log_count("PLFMESX_INTERNAL_ERR Thread_0 is still active"), 1);
    EXPECT_EQ(log_count("is still active"), 1);
    EXPECT_EQ(log_count("PLFMESX_INTERNAL_ERR kr_platform_dp_thread_cleanup Exiting without freeing memory"), 1);
    kr_platform_dp_thread_cleanup();
    EXPECT_EQ(thr_pltfm_info, nullptr);
}

}  // namespace
