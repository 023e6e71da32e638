// The frame path end to end: lists of 64-byte frames from a virtual port
// through kr_sched_packet_list and every stage, on the real port table, port
// VLANs, MAC table and bridge domains, to the destination ports' transmit
// function. That function hands the packets back for the next run, so the
// timed loop measures the path and not the making of packets.
//
// Reported per case: ns and cycles per frame, instructions per frame where
// the processor's counter is readable (bench/frame_path_ir.sh counts them
// under callgrind everywhere else), heap allocations per frame
// (every malloc of the process while the loop runs), the share of frames
// that joined their group by the quick match and, where a target exists, the
// target and whether it was met. The host's locks are made without its
// checks (rank order, held sets), as cheap as the platform's own:
// FRAME_PATH_CHECKED_LOCKS=1 keeps the checks. The IP database's lookup of
// a tagged source port's sender is timed as the known-unicast flow from a
// tagged port with 16 and with 512 addresses learnt (the sender at the end of
// its bucket's chain, 1 and 32 long), every frame through the lookup stage,
// against the untagged flow of the same run. The service path walk of a
// bound port's frame is timed alone over one and over four services. A run
// whose known-unicast loop
// allocates is marked as an error. Targets are reported, never enforced: the
// program fails only when frames are lost or misdelivered. Flow monitoring:
// TCP frames cycling through 1, 1,000 and 100,000 source addresses with and
// without a five-tuple input monitor on the source port, and with four; a
// session of 512 interface entries through the device against one bare
// data-path call. QoS: the ingress policy of 8 classes and of 64, egress
// queuing that tags every frame, and broadcasts policed one by one, each
// against the same flow without a policy (BM_Qos*). Access lists (BM_Acl...): an
// ingress list of 1,000 and of 10,000 five-tuple rules on the source port
// under lists of one flow and of 32 flows against the same frames without a
// list, and the ACL-log flow table's new, refused and updated flows and its
// whole probe. DHCP snooping (BM_Snoop): IPv4 on a snooped VLAN, from a
// guarded port, ARP on an inspected VLAN and DHCP REQUESTs with option 82,
// each against its unsnooped peer, from one processor and from four at once.
// The lanyx tunnel (BM_Lanyx): a frame wrapped for its service node and the
// node's response unwrapped, 64 and 1,400 bytes, and the header's CRC
// against the bit-serial CRC; the same with header version 2 (BM_LanyxV2...):
// a request wrapped, a first fragment's request with its flow descriptor
// wrapped as the list stage does it, and a response with options unwrapped;
// large frames (BM_LanyxLarge...): a 64 KB TCP frame segmented and each
// segment wrapped, per frame and per segment, and a 2,752-byte frame in two
// lanyx fragments, beside the 1,400-byte frame's encapsulation. Virtual zones (BM_Zone...): the known-unicast
// flow through stages 10 and 17 with 8 zones configured, from a port in no
// zone and from a member to a port out of its zone, against the same frames
// with no zone, grouped and one frame per group. Service insertion
// (BM_Service...): a bound port's frames of flows with a cached permit at
// 1,000 and 100,000 flows against an unbound port's, a connection's first
// frame to its node and the node's response, and a flood of connections
// past the 65,535. Every stage registered (BM_AllStages...): the stages of
// every subsystem started, the one flow, 32 destinations, broadcast and
// learning with nothing configured, then each feature by itself on the
// source port or its VLAN (a 1,000-rule ACL, QoS marking and policing, a flow
// monitor, DHCP snooping with source guard, a zone with its service VM, a
// service-chain binding, VXLAN encapsulation and decapsulation), and all of
// them at once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// Under callgrind each timed loop is cut out as a dump of its own (the
// markers cost nothing outside valgrind); bench/frame_path_ir.sh and
// bench/frame_path_profile.sh read them.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define FRAME_PATH_LOOP_BEGIN() CALLGRIND_ZERO_STATS
#define FRAME_PATH_LOOP_END(name) CALLGRIND_DUMP_STATS_AT(name)
#else
#define FRAME_PATH_LOOP_BEGIN() ((void)0)
#define FRAME_PATH_LOOP_END(name) ((void)(name))
#endif

#include <chrono>
#include <thread>

#include "bench_dp_env.h"
#include "kr_hash_value.h"
#include "krarp.h"
#include "krl2_lookup.h"
#include "kr_host_ports.h"
#include "krlisp.h"
#include "krlisp_l3.h"
#include "krlisp_mapcache.h"
#include "dravik.h"
#include "kr_bytes.h"
#include "kracl.h"
#include "kracl_flow.h"
#include "kracl_pinst.h"
#include "kr_dp_threads.h"
#include "kr_l3_module.h"
#include "kr_platform_dp.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krcard.h"
#include "krdhcps.h"
#include "krdhcps_binding_table.h"
#include "krdpa_call.h"
#include "krdpa_indirect.h"
#include "kripdb.h"
#include "krl2table.h"
#include "krnf_cache.h"
#include "krnf_config.h"
#include "krnf_parser.h"
#include "krpixmtable.h"
#include "krpktlist_walk.h"
#include "krplatform_vmk.h"
#include "krqos.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "krsdp.h"
#include "krsdp_vsn.h"
#include "krsdpfm.h"
#include "krsdptun.h"
#include "krvsim.h"
#include "krparse.h"
#include "sup_acl_compiler.h"
#include "plessor.h"
#include "rq9v.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"
#include "vmksim_dvs.h"
#include "vmksim_port.h"
#include "qos_driver.h"

// ---- Counting heap allocations --------------------------------------------------------
//
// The process's malloc family is wrapped so that the loop can count every
// allocation made below it (the kernel stand-in's heaps and packets, the
// pools' page growth, C++ allocations). Sanitizer builds keep their own
// allocator; there the count is not available (-1).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FRAME_PATH_COUNT_ALLOCS 0
#else
#define FRAME_PATH_COUNT_ALLOCS 1
#endif

namespace {
std::atomic<uint64_t> g_allocs{0};
}


#if FRAME_PATH_COUNT_ALLOCS
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void *__libc_memalign(size_t align, size_t size);
void __libc_free(void *ptr);

void *malloc(size_t size)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void *calloc(size_t n, size_t size)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void *realloc(void *ptr, size_t size)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(ptr, size);
}
void *aligned_alloc(size_t align, size_t size)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(align, size);
}
void *memalign(size_t align, size_t size)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(align, size);
}
int posix_memalign(void **out, size_t align, size_t size)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    void *p = __libc_memalign(align, size);
    if (p == nullptr) return 12;   // ENOMEM
    *out = p;
    return 0;
}
void free(void *ptr) { __libc_free(ptr); }
}
#endif

namespace {

uint64_t cycles_now()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return kr_platform_cycle_counter();
#endif
}

// User-space instructions retired by this thread, from the processor's
// counter; -1 where it cannot be read (no counter in a virtual machine, or
// perf_event_paranoid forbids it).
class InstructionCounter {
public:
    InstructionCounter()
    {
        perf_event_attr a{};
        a.type = PERF_TYPE_HARDWARE;
        a.size = sizeof a;
        a.config = PERF_COUNT_HW_INSTRUCTIONS;
        a.exclude_kernel = 1;
        a.exclude_hv = 1;
        fd_ = (int)syscall(SYS_perf_event_open, &a, 0, -1, -1, 0);
        if (fd_ >= 0 && read_now() < 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~InstructionCounter()
    {
        if (fd_ >= 0) close(fd_);
    }
    bool readable() const { return fd_ >= 0; }
    int64_t read_now() const
    {
        uint64_t v = 0;
        if (fd_ < 0 || ::read(fd_, &v, sizeof v) != (ssize_t)sizeof v) return -1;
        return (int64_t)v;
    }

private:
    int fd_ = -1;
};

InstructionCounter &instructions()
{
    static InstructionCounter c;
    return c;
}

// CPU time of this thread: on a shared machine the wall clock also counts
// the time other programs had the processor.
uint64_t ns_now()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

void fail(const char *what)
{
    fprintf(stderr, "frame_path: %s failed\n", what);
    exit(1);
}

// ---- The switch under test --------------------------------------------------------------

// VLAN 10: the source port, 32 destinations and an uplink trunk whose NIC
// tags in hardware (native VLAN 1). VLAN 20: a broadcast source and its 8
// other members. All others are virtual access ports; all forward.
constexpr uint32_t kSrc = 50;
constexpr uint32_t kDestFirst = 60;
constexpr uint32_t kDests = 32;
constexpr uint32_t kTrunk = 20;
constexpr uint32_t kBcastSrc = 100;
constexpr uint32_t kBcastMembers = 8;
constexpr uint16_t kVlan = 10;
constexpr uint16_t kBcastVlan = 20;
constexpr uint32_t kFrameLen = 64;
constexpr uint32_t kTcpFrameLen = 128;   // the quick match needs more than 65 bytes

uint32_t g_bd = 0;
uint32_t g_bcast_bd = 0;
int g_device;   // any non-null platform device

// Where the transmit function puts what it is handed: everything goes back
// to 'recycle' unless 'keep_ltl' is set, then only what goes to that port
// (the others' copies are freed as a host would after sending them).
struct Tx {
    vmk_PktList recycle = nullptr;
    uint32_t keep_ltl = 0;
    uint64_t delivered = 0;
} g_tx;

uint32_t take_back(uint32_t ltl, void *, vmk_PktList list)
{
    g_tx.delivered += kr_platform_pktlist_size(list);
    if (g_tx.keep_ltl == 0 || ltl == g_tx.keep_ltl)
        kr_platform_pktlist_append(g_tx.recycle, list);
    else
        kr_platform_pktlist_free(list);
    return 0;
}

void mac_of(uint32_t ltl, uint8_t mac[6])
{
    const uint8_t m[6] = {0x02, 0x00, 0x00, 0x00, (uint8_t)(ltl >> 8), (uint8_t)ltl};
    memcpy(mac, m, 6);
}

// A 64-byte IPv4/UDP frame from 'smac' to 'dmac', or with 'tcp' a 128-byte
// IPv4/TCP segment.
std::vector<uint8_t> frame_of(const uint8_t dmac[6], const uint8_t smac[6], bool tcp = false)
{
    const uint32_t len = tcp ? kTcpFrameLen : kFrameLen;
    std::vector<uint8_t> f(len, 0);
    memcpy(&f[0], dmac, 6);
    memcpy(&f[6], smac, 6);
    kr_put_be16(&f[12], 0x0800);
    uint8_t *ip = &f[14];
    ip[0] = 0x45;
    kr_put_be16(&ip[2], (uint16_t)(len - 14));
    ip[8] = 64;
    ip[9] = tcp ? 6 : 17;
    kr_put_be32(&ip[12], 0x0a010101);
    kr_put_be32(&ip[16], 0x0a010102);
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += kr_get_be16(&ip[i]);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    kr_put_be16(&ip[10], (uint16_t)~sum);
    uint8_t *l4 = ip + 20;
    kr_put_be16(&l4[0], 1000);
    kr_put_be16(&l4[2], 2000);
    uint32_t payload = 42;
    if (tcp) {
        kr_put_be32(&l4[4], 1);       // sequence
        kr_put_be32(&l4[8], 1);       // acknowledgement
        l4[12] = 5 << 4;              // header of 20 bytes
        l4[13] = 0x10;                // ACK
        kr_put_be16(&l4[14], 65535);  // window
        payload = 54;
    } else {
        kr_put_be16(&l4[4], (uint16_t)(len - 34));
    }
    for (uint32_t i = payload; i < len; i++) f[i] = (uint8_t)i;
    return f;
}

void make_port(uint32_t ltl, uint16_t vlan, uint32_t hwbd)
{
    uint8_t buf[4];
    kr_put_le32(buf, KR_PORT_TYPE_VIRT);
    if (kr_create_port(ltl, buf) != 0) fail("kr_create_port");
    kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
    e->port_mode = KR_PORT_MODE_ACCESS;
    e->cp_info.port_mode = KR_PORT_MODE_ACCESS;
    e->native_vlan = vlan;
    e->cbl_state = 1;
    e->cp_info.cbl_state = 1;
    e->platform_device = &g_device;
    e->transmit_list = take_back;
    mac_of(ltl, e->mac);
    kr_put_le32(buf, ltl);
    if (kr_add_bd_port(hwbd, buf) != 0) fail("kr_add_bd_port");
}

// An uplink trunk of 'hwbd' forwarding VLAN 'vlan' whose NIC inserts the tag.
void make_trunk(uint32_t ltl, uint16_t vlan, uint32_t hwbd)
{
    uint8_t buf[4];
    kr_put_le32(buf, KR_PORT_TYPE_PHYS);
    if (kr_create_port(ltl, buf) != 0) fail("kr_create_port");
    kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
    e->port_mode = KR_PORT_MODE_TRUNK;
    e->cp_info.port_mode = KR_PORT_MODE_TRUNK;
    e->native_vlan = 1;
    kr_set_trunk_cbl_state(ltl, vlan, 1);
    e->hw_vlan_tx_cap = 1;
    e->platform_device = &g_device;
    e->transmit_list = take_back;
    mac_of(ltl, e->mac);
    kr_put_le32(buf, ltl);
    if (kr_add_bd_port(hwbd, buf) != 0) fail("kr_add_bd_port");
}

uint32_t make_bd(uint16_t vlan)
{
    kr_bd_info_t r{};
    r.vdc = 1;
    r.swbd = vlan;
    r.vlan = vlan;
    r.bd_type = KR_BD_TYPE_VLAN;
    if (kr_create_bd_info(KR_BD_CREATOR_AGENT, &r) != 0 || r.hwbd == 0) fail("kr_create_bd_info");
    return r.hwbd;
}

// Runs 'list' from 'src' and puts what came out back into it.
void run_once(uint32_t src, vmk_PktList list)
{
    kr_sched_packet_list(src, list, 0, -1);
    kr_platform_pktlist_append(list, g_tx.recycle);
}

// One frame from each port to the other side, so that every address is
// known before the timed loops, as the MAC table learns them. A trunk's
// frame carries its VLAN's tag ('tci', -1 for none).
void learn(uint32_t ltl, const uint8_t dmac[6], int32_t tci = -1)
{
    uint8_t smac[6];
    mac_of(ltl, smac);
    std::vector<uint8_t> f = frame_of(dmac, smac);
    vmk_PktList list = nullptr;
    if (kr_platform_pktlist_init(&list) != 0) fail("kr_platform_pktlist_init");
    vmk_PktHandle *pkt = vmksim_PktCreate(f.data(), kFrameLen, kFrameLen, 0);
    if (tci != -1) kr_platform_set_hw_vlan_tag(pkt, (uint16_t)tci);
    kr_platform_pktlist_enqueue(list, pkt, nullptr);
    kr_sched_packet_list(ltl, list, 0, -1);
    kr_platform_pktlist_free(list);
    vmk_PktListFree(list);
    kr_platform_pktlist_free(g_tx.recycle);
}

// The data path as the module's start builds it, and the ports, once.
void start_data_path()
{
    // The service data path is started as the module starts it: its stages
    // are registered, and frames of ports not bound to a service path must
    // not pay for them.
    bench::dp_start({.program = "frame_path", .lock_domain = "frame path bench", .heap_limit = 40960000,
                     .ltl_maps = true, .macs = true, .packets = true, .scheduler = true, .ipdb = true, .dhcps = true,
                     .sdp = true});
    if (kr_platform_pktlist_init(&g_tx.recycle) != 0) fail("kr_platform_pktlist_init");
    // Flow monitoring's stages run only for ports with a monitor.
    if (kr_netflow_init() != 0) fail("kr_netflow_init");

    g_bd = make_bd(kVlan);
    g_bcast_bd = make_bd(kBcastVlan);
    make_port(kSrc, kVlan, g_bd);
    for (uint32_t i = 0; i < kDests; i++) make_port(kDestFirst + i, kVlan, g_bd);
    make_trunk(kTrunk, kVlan, g_bd);
    make_port(kBcastSrc, kBcastVlan, g_bcast_bd);
    for (uint32_t i = 1; i <= kBcastMembers; i++) make_port(kBcastSrc + i, kBcastVlan, g_bcast_bd);

    uint8_t src_mac[6], bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    mac_of(kSrc, src_mac);
    learn(kSrc, bcast);
    for (uint32_t i = 0; i < kDests; i++) learn(kDestFirst + i, src_mac);
    learn(kTrunk, src_mac, kVlan);
    learn(kBcastSrc, bcast);
}

void start_once()
{
    static bool started = false;
    if (!started) {
        start_data_path();
        // Its first use allocates, and so must not be a timed loop's.
        instructions();
        started = true;
    }
}

namespace snoop {
void reset();
}

// Every case but the snooping ones finds DHCP snooping off.
void ensure_started()
{
    start_once();
    snoop::reset();
}

// ---- Cases ------------------------------------------------------------------------------

struct Outcome {
    double ns_per_frame = 0;
    double ns_per_copy = 0;
    double target = 0;   // 0: none
    bool per_copy = false;
    bool met = false;
    const char *error = nullptr;   // the run was marked as an error
};
std::map<std::string, Outcome> g_outcomes;   // the last run of each targeted case
std::map<std::string, double> g_ns;           // ns per frame of the last run of each case
bool g_checked_locks = false;                // the host's locks keep their checks
bool g_frames_mishandled = false;            // a run lost, kept or misdelivered frames

enum class Dest { one, many, trunk, broadcast };

struct Case {
    const char *label;
    Dest dest;
    bool tcp;               // 128-byte TCP segments instead of 64-byte UDP frames
    bool learning;          // every frame from a source address never seen before
    bool no_shortcuts;      // grouping, quick match and persistence off
    bool alloc_free;        // the loop must not allocate
    double target_ns;       // per frame, or per copy for broadcast; 0 none
    uint32_t flows = 0;     // distinct source addresses cycled through (0, 1: the frames as made)
    uint32_t monitors = 0;  // input flow monitors on the source port
    uint32_t qos = 0;       // the QoS policies in force (qos::Policy)
    bool l3_client = false; // a layer-3 module client registered, its interface not the frames'
    uint32_t zones = 0;     // virtual zones configured (zone::setup)
    bool zone_member = false;   // the source port a member of the first zone
};

vmk_PktList make_list(const Case &c, uint32_t frames, uint32_t *src)
{
    vmk_PktList list = nullptr;
    if (kr_platform_pktlist_init(&list) != 0) fail("kr_platform_pktlist_init");
    uint8_t smac[6], dmac[6];
    *src = c.dest == Dest::broadcast ? kBcastSrc : kSrc;
    mac_of(*src, smac);
    for (uint32_t i = 0; i < frames; i++) {
        if (c.dest == Dest::broadcast)
            memset(dmac, 0xff, 6);
        else if (c.dest == Dest::trunk)
            mac_of(kTrunk, dmac);
        else
            mac_of(kDestFirst + (c.dest == Dest::many ? i % kDests : 0), dmac);
        std::vector<uint8_t> f = frame_of(dmac, smac, c.tcp);
        uint32_t len = (uint32_t)f.size();
        kr_platform_pktlist_enqueue(list, vmksim_PktCreate(f.data(), len, len, 0), nullptr);
    }
    return list;
}

// Gives every frame of 'list' a source address not used before. It runs in
// the timed loop: one pass, as kr_platform_pktlist_next would walk from the
// head for every frame.
uint64_t g_next_src = 1;
void new_sources(vmk_PktList list)
{
    kr_pktlist_walk walk(list);
    for (vmk_PktHandle *p = walk.pkt(); p != nullptr; p = walk.next()) {
        uint8_t *mac = kr_platform_packet_mac_header(p);
        uint64_t n = g_next_src++;
        mac[6] = 0x02;
        mac[7] = 0x10;
        kr_put_be32(&mac[8], (uint32_t)n);
    }
}

// A domain holds at most 4096 addresses: the learning case empties VLAN 10's
// domain before it fills, outside the timed part, and learns the destination
// again.
constexpr uint32_t kLearnBudget = 3500;
void refill_learning_room()
{
    bridge_rtflush(&ft, 0xff, (uint16_t)g_bd);
    uint8_t mac[6];
    uint32_t svlan = 0;
    mac_of(kDestFirst, mac);
    bridge_rtupdate(&ft, mac, 0, 0, kDestFirst, &svlan, 0, (uint16_t)g_bd);
}

// ---- Flow monitoring -------------------------------------------------------------------------------------
//
// Monitors come in through the agent's sessions, called in-process here
// (the session figures below go through the device). The record: the
// entry's 28-byte header, the five-tuple key (16 bytes), packets and bytes
// (u32 each), the last time: 56 bytes.

namespace nf {

using Bytes = std::vector<uint8_t>;
using Cmd = std::array<uint32_t, 4>;

void put32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}
void put16(Bytes &b, uint16_t v)
{
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}

Bytes program(const std::vector<Cmd> &cmds)
{
    Bytes b;
    put32(b, 9);
    put32(b, (uint32_t)(16 * cmds.size()));
    for (const Cmd &c : cmds)
        for (uint32_t v : c) put32(b, v);
    return b;
}

Bytes build()
{
    const std::vector<Cmd> first = {{36, 28, 4, 0},  {0, 32, 4, 0},  {0, 36, 1, 0},  {0, 37, 1, 0},  {38, 0, 0, 0},
                                    {41, 38, 2, 0},  {0, 40, 2, 0},  {37, 0, 0, 0},  {133, 0, 0, 4}, {98, 44, 4, 0},
                                    {0, 48, 4, 0},   {122, 52, 4, 0}, {135, 0, 0, 0}, {116, 44, 4, 0}, {0, 48, 4, 0},
                                    {122, 52, 4, 0}, {135, 0, 0, 0}};
    const std::vector<Cmd> last = {{134, 0, 0, 1}, {136, 0, 0, 0}, {137, 0, 0, 0}};
    Bytes body;
    for (int slot = 0; slot < 12; slot++) {
        Bytes p = program(slot == 4 ? first : slot == 5 ? last : std::vector<Cmd>{});
        body.insert(body.end(), p.begin(), p.end());
    }
    Bytes b;
    put32(b, 10);
    put32(b, (uint32_t)(8 + body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes definition()
{
    struct F {
        uint32_t id, kind, size, offset;
    };
    const F fields[] = {{74, 1, 4, 28},  {77, 1, 4, 32},  {28, 1, 1, 36},  {25, 1, 1, 37},
                        {111, 1, 2, 38}, {112, 1, 2, 40}, {159, 2, 4, 44}, {157, 2, 4, 48}, {175, 2, 4, 52}};
    Bytes b;
    put32(b, 7);
    for (uint32_t v : {28u, 6u, 3u, 0u, 16u, 12u, 0u, 56u, 0u}) put32(b, v);
    put32(b, 2);
    put32(b, 0);
    put16(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, (uint32_t)std::size(fields));
    for (const F &f : fields)
        for (uint32_t v : {1u, f.id, f.kind, f.size, f.offset, 0u}) put32(b, v);
    return b;
}

Bytes record(uint32_t monitor_id, uint32_t type, const Bytes &payload)
{
    Bytes b;
    put32(b, monitor_id);
    put32(b, type);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes monitor(uint32_t id, uint32_t entries)
{
    Bytes b(475, 0);
    snprintf(reinterpret_cast<char *>(b.data()), 64, "bench%u", id);
    kr_put_le32(&b[128], id);
    kr_put_le32(&b[132], entries);
    kr_put_le32(&b[136], 1);
    return b;
}

Bytes interface(uint32_t ltl, uint32_t direction)
{
    Bytes b(80, 0);
    kr_put_le32(&b[0], ltl);
    b[4] = 1;
    kr_put_le32(&b[8], direction);
    kr_put_le32(&b[12], 1);
    return b;
}

void add(uint32_t session, Bytes rec, uint32_t (*op)(uint32_t, void *, uint32_t *) = kr_nf_add_monitor_config)
{
    uint32_t len = (uint32_t)rec.size();
    if (op(session, rec.data(), &len) != 0) fail("flow monitoring record");
}

uint32_t open_session()
{
    uint8_t b[8];
    kr_put_le32(b, 1);
    kr_put_le32(b + 4, 0);
    if (kr_nf_ses_open(0, b) != 0) fail("kr_nf_ses_open");
    return kr_get_le32(b);
}

void close_session(uint32_t s)
{
    if (kr_nf_ses_verify(s) != 0 || kr_nf_ses_commit(s) != 0) fail("flow monitoring session");
}

// A new monitor of 'entries' per processor on the input of 'ltl'.
void install(uint32_t id, uint32_t ltl, uint32_t entries)
{
    const uint32_t s = open_session();
    add(s, record(id, 11, monitor(id, entries)));
    add(s, record(id, 13, Bytes(76, 0)));
    add(s, record(id, 7, definition()));
    add(s, record(id, 10, build()));
    add(s, record(id, 12, interface(ltl, 0)));
    close_session(s);
}

void remove(uint32_t id, uint32_t ltl)
{
    const uint32_t s = open_session();
    add(s, record(id, 12, interface(ltl, 0)), kr_nf_del_monitor_from_intf);
    close_session(s);
    if (kr_nf_monitor_immediate_delete(id) != 0) fail("kr_nf_monitor_immediate_delete");
}

constexpr uint32_t kExtraFirst = 110;   // ports that lend the extra monitors their installs
kr_nf_applied_cfg_t *g_saved = nullptr;

// 'monitors' on the source port's input slot. A slot holds one monitor
// through the sessions; the extra ones are installed on other ports and
// their entries put beside the first in the source port's array, so that
// the stage runs them all for each frame.
void setup(uint32_t monitors, uint32_t flows)
{
    const uint32_t entries = std::max<uint32_t>(1024, flows + flows / 20 + 64);
    for (uint32_t m = 0; m < monitors; m++) {
        const uint32_t ltl = m == 0 ? kSrc : kExtraFirst + m;
        if (m != 0 && kr_get_valid_port_entry(ltl) == nullptr) {
            uint8_t type[4];
            kr_put_le32(type, KR_PORT_TYPE_VIRT);
            if (kr_create_port(ltl, type) != 0) fail("kr_create_port");
        }
        install(1 + m, ltl, entries);
    }
    if (monitors < 2) return;
    kr_nf_port_policy_t *e = kr_nf_policy_entry(0, kSrc);
    const uint32_t bytes = monitors * (uint32_t)sizeof(kr_nf_applied_cfg_t);
    auto *array = static_cast<kr_nf_applied_cfg_t *>(kr_heap_alloc(kr_netflow_heap, bytes));
    if (array == nullptr) fail("monitor array");
    for (uint32_t m = 0; m < monitors; m++) {
        const kr_nf_applied_cfg_t *from = m == 0 ? e->cfg[0][1] : kr_nf_policy_entry(0, kExtraFirst + m)->cfg[0][1];
        array[m] = *from;
        memset(&array[m].link, 0, sizeof array[m].link);
    }
    kr_nf_write_lock(e);
    g_saved = e->cfg[0][1];
    e->cfg[0][1] = array;
    e->count[0][1] = (uint8_t)monitors;
    kr_nf_write_unlock(e);
}

void teardown(uint32_t monitors)
{
    if (g_saved != nullptr) {
        kr_nf_port_policy_t *e = kr_nf_policy_entry(0, kSrc);
        kr_nf_write_lock(e);
        kr_nf_applied_cfg_t *array = e->cfg[0][1];
        e->cfg[0][1] = g_saved;
        e->count[0][1] = 1;
        kr_nf_write_unlock(e);
        kr_heap_free(kr_netflow_heap, array);
        g_saved = nullptr;
    }
    for (uint32_t m = 0; m < monitors; m++) remove(1 + m, m == 0 ? kSrc : kExtraFirst + m);
}

// Gives the frames of 'list' the next source addresses of 'flows', with
// their IPv4 checksums.
uint64_t g_next = 0;
void new_flows(vmk_PktList list, uint32_t flows)
{
    kr_pktlist_walk walk(list);
    for (vmk_PktHandle *p = walk.pkt(); p != nullptr; p = walk.next()) {
        uint8_t *ip = kr_platform_packet_mac_header(p) + 14;
        kr_put_be32(&ip[12], 0x0B000000u + (uint32_t)(g_next++ % flows));
        ip[10] = ip[11] = 0;
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2) sum += (uint32_t)(ip[i] << 8 | ip[i + 1]);
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        kr_put_be16(&ip[10], (uint16_t)~sum);
    }
}

}  // namespace nf

// ---- QoS ---------------------------------------------------------------------------------------------
//
// Policies come in through the QoS operations, called in-process with the
// records of the test-side download driver, into table 0 (the lookup table).
// No policer ever drops here (its flags say transmit): the frames must all
// arrive, and the bucket is charged all the same.

void ensure_switch();

namespace qos {

using qos_driver::bytes;

enum Policy : uint32_t {
    kNone = 0,
    kEight = 1,       // ingress: 8 classes, the match in the 5th
    kSixtyFour = 2,   // ingress: 64 classes, the match in the last
    kQueuing = 3,     // kEight, and egress queuing on the trunk that tags every frame
    kBroadcast = 4,   // ingress of the broadcast source: one policed class
    kNoPolicy = 5,    // the tables started and nothing in them: the same flow's baseline
};

bool g_up = false;   // the QoS tables were started here

void start()
{
    if (g_up) return;
    ensure_switch();   // the host pools live in the switch's portset
    vmk_TimerQueueCreateProps tq{};
    tq.moduleID = vmk_ModuleCurrentID;
    vmk_NameInitialize(&tq.name, "kr_platform_timer_queue");
    if (kr_timer_queue == nullptr && vmk_TimerQueueCreate(&tq, &kr_timer_queue) != VMK_OK) fail("timer queue");
    if (kr_qos_table_init() != 0) fail("kr_qos_table_init");
    g_up = true;
}

bytes with_words(std::initializer_list<uint32_t> words, const bytes &rec)
{
    bytes b;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++) b.push_back((uint8_t)(w >> (8 * i)));
    b.insert(b.end(), rec.begin(), rec.end());
    return b;
}
void node(uint32_t id, uint32_t pool, const bytes &rec)
{
    bytes b = with_words({id, pool}, rec);
    uint32_t n = (uint32_t)b.size();
    if (kr_qos_add_pnode(1, b.data(), &n) != 0) fail("kr_qos_add_pnode");
}
void add_policy(uint32_t id, const bytes &rec)
{
    bytes b = with_words({id}, rec);
    uint32_t n = (uint32_t)b.size();
    if (kr_qos_add_policy(1, b.data(), &n) != 0) fail("kr_qos_add_policy");
}
void bind(uint32_t policy, uint8_t use, uint32_t ltl)
{
    bytes req = qos_driver::inst_req(policy, qos_driver::pinst(policy, policy, use, 0, 0, ltl));
    uint8_t res[KR_QOS_RESULT_SIZE];
    if (kr_qos_add_inst(1, req.data(), res) != 0) fail("kr_qos_add_inst");
}
bytes bitmap(uint32_t size, uint32_t bit)
{
    bytes v(20, 0);
    kr_put_le32(v.data(), size);
    v[4 + bit / 8] = (uint8_t)(1u << (bit % 8));
    return v;
}

// Classes of match-any DSCP 40, CoS 7 and a UDP range (RTP) filter; only the
// class 'hit' has the range of the frames' port 2000, a policer (node 3000
// + ...) and a DSCP 46 mark.
bytes classes(uint32_t first_cm, uint32_t n, uint32_t hit)
{
    std::vector<qos_driver::group> groups;
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t lo = i == hit ? 2000 : 3000 + i;
        node(first_cm + i, 0,
             qos_driver::classmap(1, {qos_driver::filter(3, bitmap(8, 40)), qos_driver::filter(2, bitmap(4, 7)),
                                      qos_driver::range_filter(9, {{lo, lo}})}));
        groups.push_back(i == hit ? qos_driver::group{first_cm + i, 3000, {qos_driver::mark_action(0, 46)}}
                                  : qos_driver::group{first_cm + i});
    }
    return qos_driver::policy(groups);
}

void setup(uint32_t which)
{
    start();
    uint8_t open[4];
    kr_put_le32(open, 0);
    if (kr_qos_open(1, open) != 0) fail("kr_qos_open");
    qos_driver::policer_cfg p;
    p.cir = p.pir = 100;
    p.rate_unit = KR_QOS_RATE_PERCENT;
    p.bc = p.be = 20000;
    p.burst_unit = KR_QOS_BURST_USEC;
    node(3000, 0, qos_driver::policer(p));
    switch (which) {
    case kEight:
    case kQueuing:
        add_policy(1, classes(100, 8, 4));
        bind(1, KR_QOS_USE_INGRESS, kSrc);
        if (which == kQueuing) {
            // The trunk's address again: the learning case empties VLAN 10's domain.
            uint8_t src_mac[6];
            mac_of(kSrc, src_mac);
            learn(kTrunk, src_mac, kVlan);
            node(200, 7, qos_driver::classmap(0, {qos_driver::queue_filter(1)}));   // CoS 0
            add_policy(2, qos_driver::policy({{200, qos_driver::kNoPolicer, {qos_driver::bw_action(100)}}}));
            bind(2, KR_QOS_USE_EGRESS_Q, kTrunk);
        }
        break;
    case kSixtyFour:
        add_policy(1, classes(100, 64, 63));
        bind(1, KR_QOS_USE_INGRESS, kSrc);
        break;
    case kBroadcast:
        node(100, 0, qos_driver::classmap(2, {}));
        add_policy(1, qos_driver::policy({{100, 3000, {qos_driver::mark_action(0, 46)}}}));
        bind(1, KR_QOS_USE_INGRESS, kBcastSrc);
        break;
    default:
        break;
    }
    uint8_t res[KR_QOS_RESULT_SIZE];
    if (kr_qos_verify(1, res) != 0 || kr_qos_commit(1, res) != 0) fail("QoS verify and commit");
}

void teardown()
{
    kr_qos_clear_tables(0);
    kr_qos_respool_cleanup();
}

// Tagged frames of the queuing case: every frame that left, in its class's pool.
bool all_tagged(vmk_PktList list)
{
    const char *pool = kr_qos_get_respool_name(200);
    if (pool == nullptr) return false;
    uint16_t tag = 0;
    for (const vmksim_ResPoolInfo &i : vmksim_ResPools("dvs0"))
        if (i.name == pool) tag = i.tag;
    kr_pktlist_walk walk(list);
    for (vmk_PktHandle *p = walk.pkt(); p != nullptr; p = walk.next())
        if (tag == 0 || vmk_PktResPoolTagGet(p) != tag) return false;
    return true;
}

}  // namespace qos

// A layer-3 module client as service insertion registers it (port 19999),
// with stage 19 registered as the data path's start does: every frame then
// runs the stage, and these frames are for none of its interfaces.
int l3_nothing(kr_packet_ctx_t *) { return 0; }
uint32_t l3_setup()
{
    if (kr_l3_init() != 0) fail("kr_l3_init");
    // Each case registers anew; ids last one load of the module.
    if (kr_next_appid == KR_L3_MAX_CLIENTS) kr_next_appid = 0;
    const int id = kr_l3_mod_init(l3_nothing, 19999);
    if (id <= 0) fail("kr_l3_mod_init");
    const kr_l3_intf_t intf{400, 0x0A000001, 0};
    if (kr_l3_add_intf((uint32_t)id, &intf) != 0) fail("kr_l3_add_intf");
    return (uint32_t)id;
}
void l3_teardown(uint32_t id)
{
    // Registering the stage cleared its counters: the frames must have run it.
    if (kr_stage_stats[KR_L3_STAGE].calls.load() == 0) fail("stage 19 never ran");
    kr_l3_mod_exit(id);
    kr_l3_exit();
}

// ---- Virtual zones -----------------------------------------------------------------------
//
// Zones 1 to 8, each with an inside and an outside service-VM port and a
// member of its own (LTLs from 260, in VLAN 10), and for the member's case
// the source port a member of zone 1 too: its frames to the destination port
// (in no zone) go to zone 1's inside port. The zones are made through
// operation 338 and deleted through operation 340, on the zone table of the
// data path's start (started here when the program's start did not).
namespace zone {

constexpr uint32_t kPortFirst = 260;   // zone z: inside 260 + 3(z - 1), outside + 1, member + 2
bool g_ports = false, g_own_start = false;

void setup(uint32_t zones, bool src_member)
{
    if (!g_ports) {
        for (uint32_t i = 0; i < 3 * zones; i++) make_port(kPortFirst + i, kVlan, g_bd);
        g_ports = true;
    }
    g_own_start = vzone_table[1] == nullptr;
    if (g_own_start && kr_vsim_init() != 0) fail("kr_vsim_init");
    std::vector<uint8_t> rec(KR_VZONE_REC_SIZE);
    for (uint16_t id = 1; id <= zones; id++) {
        const uint32_t first = kPortFirst + 3u * (id - 1u);
        std::fill(rec.begin(), rec.end(), 0);
        kr_put_le16(&rec[KR_VZONE_OFF_ID], id);
        kr_put_le32(&rec[KR_VZONE_OFF_INSIDE], first);
        kr_put_le32(&rec[KR_VZONE_OFF_OUTSIDE], first + 1);
        rec[KR_VZONE_OFF_ACTION] = KR_VZONE_ACTION_DENY;
        kr_put_le32(&rec[KR_VZONE_OFF_MEMBERS], first + 2);
        rec[KR_VZONE_OFF_COUNT] = 1;
        if (id == 1 && src_member) {
            kr_put_le32(&rec[KR_VZONE_OFF_MEMBERS + 4], kSrc);
            rec[KR_VZONE_OFF_COUNT] = 2;
        }
        if (kr_vsim_insert_vzone_entry(0, rec.data()) != 0) fail("operation 338");
    }
}

void teardown(uint32_t zones)
{
    for (uint16_t id = 1; id <= zones; id++) {
        uint8_t rec[KR_VZONE_DELETE_REC_SIZE];
        kr_put_le16(rec, id);
        if (kr_vsim_delete_vzone_entry(0, rec) != 0) fail("operation 340");
    }
    if (g_own_start) kr_vsim_exit();
}

}  // namespace zone

// 'bench' and the list length name the case's callgrind dump.
void run_case(benchmark::State &state, const Case &c, const char *bench)
{
    ensure_started();
    const uint32_t frames = (uint32_t)state.range(0);
    const uint32_t copies = c.dest == Dest::broadcast ? kBcastMembers : 1;
    uint32_t src = 0;
    vmk_PktList list = make_list(c, frames, &src);

    kr_sched_control_t &ctl = kr_sched_control;
    const uint32_t saved[3] = {ctl.match_enabled.load(), ctl.quick_match.load(), ctl.persist_enabled.load()};
    if (c.no_shortcuts) {
        ctl.match_enabled.store(0);
        ctl.quick_match.store(0);
        ctl.persist_enabled.store(0);
    }
    g_tx.keep_ltl = c.dest == Dest::broadcast ? kBcastSrc + kBcastMembers : 0;
    if (c.learning) refill_learning_room();

    // No persistent context of an earlier case: one of another flow that this
    // case's frames join would stay their quick-match candidate.
    kr_cache_cleanup();
    if (c.monitors != 0) nf::setup(c.monitors, c.flows);
    if (c.qos != 0) qos::setup(c.qos);
    const uint32_t l3_id = c.l3_client ? l3_setup() : 0;
    if (c.zones != 0) zone::setup(c.zones, c.zone_member);
    // Warm-up: pools, caches and the persistent context are as in steady state
    // (a monitor's cache holds every flow of the case).
    for (uint32_t i = 0; i < 3 || (c.monitors != 0 && c.flows > 1 && i < 3 + c.flows / frames); i++) {
        if (c.learning) new_sources(list);
        if (c.flows > 1) nf::new_flows(list, c.flows);
        run_once(src, list);
    }
    uint32_t learned = 3 * frames;   // addresses put in the domain since it was emptied
    g_tx.delivered = 0;
    const uint64_t live_before = vmksim_PktLiveCount();
    uint64_t paused_ns = 0, paused_cycles = 0;
    const std::string name = std::string(bench) + "/" + std::to_string(frames);
    const uint64_t allocs_before = g_allocs.load(std::memory_order_relaxed);
    const uint64_t quick_before = kr_sched_stat(KR_STAT_QUICK_MATCHES);
    FRAME_PATH_LOOP_BEGIN();
    const int64_t in0 = instructions().read_now();
    const uint64_t ns0 = ns_now();
    const uint64_t cy0 = cycles_now();
    for (auto _ : state) {
        if (c.learning) {
            if (learned + frames > kLearnBudget) {
                uint64_t pn = ns_now(), pc = cycles_now();
                state.PauseTiming();
                refill_learning_room();
                learned = 0;
                state.ResumeTiming();
                paused_ns += ns_now() - pn;
                paused_cycles += cycles_now() - pc;
            }
            learned += frames;
            new_sources(list);
        }
        if (c.flows > 1) nf::new_flows(list, c.flows);
        kr_sched_packet_list(src, list, 0, -1);
        kr_platform_pktlist_append(list, g_tx.recycle);
    }
    const uint64_t cycles = cycles_now() - cy0 - paused_cycles;
    const uint64_t ns = ns_now() - ns0 - paused_ns;
    const int64_t in1 = instructions().read_now();
    FRAME_PATH_LOOP_END(name.c_str());
    const uint64_t allocs = g_allocs.load(std::memory_order_relaxed) - allocs_before;
    const uint64_t quick = kr_sched_stat(KR_STAT_QUICK_MATCHES) - quick_before;

    const double n = (double)state.iterations() * frames;
    const uint32_t left = kr_platform_pktlist_size(list);
    Outcome o;
    o.ns_per_frame = n > 0 ? (double)ns / n : 0;
    o.ns_per_copy = o.ns_per_frame / copies;
    o.per_copy = c.dest == Dest::broadcast;
    o.target = c.target_ns;
    o.met = o.target == 0 || (o.per_copy ? o.ns_per_copy : o.ns_per_frame) <= o.target;
    state.SetItemsProcessed((int64_t)n);
    state.counters["ns_per_frame"] = o.ns_per_frame;
    state.counters["cycles_per_frame"] = n > 0 ? (double)cycles / n : 0;
    // The refills of the learning case are counted too: they are rare.
    state.counters["instr_per_frame"] = in0 >= 0 && in1 >= in0 && n > 0 ? (double)(in1 - in0) / n : -1;
    if (o.per_copy) state.counters["ns_per_copy"] = o.ns_per_copy;
    state.counters["allocs_per_frame"] = FRAME_PATH_COUNT_ALLOCS ? (n > 0 ? (double)allocs / n : 0) : -1;
    state.counters["quick_matched"] = n > 0 ? (double)quick / n : 0;
    state.counters["checked_locks"] = g_checked_locks ? 1 : 0;
    if (o.target != 0) {
        state.counters["target_ns"] = o.target;
        state.counters["target_met"] = o.met ? 1 : 0;
    }

    if (left != frames)
        o.error = "frames lost on the way";
    else if (g_tx.delivered != (uint64_t)n * copies)
        o.error = "not every frame reached its destination";
    else if (vmksim_PktLiveCount() != live_before)
        o.error = "the live packet count changed";
    else if (c.learning && kr_ft_total_l2_entries(&ft) < learned)
        o.error = "new sources were not learned";
    else if (c.qos == qos::kQueuing && !qos::all_tagged(list))
        o.error = "frames left without their class's pool tag";
    g_frames_mishandled |= o.error != nullptr;
    // A pool growing a page now and then is not a per-frame allocation.
    if (o.error == nullptr && FRAME_PATH_COUNT_ALLOCS && c.alloc_free && state.iterations() > 0 &&
        allocs * 64 > (uint64_t)n)
        o.error = "the unicast path allocates per frame";
    if (o.error != nullptr) state.SkipWithError(o.error);
    if (o.error == nullptr) g_ns[std::string(c.label) + "/" + std::to_string(frames)] = o.ns_per_frame;
    if (o.target != 0) g_outcomes[std::string(c.label) + "/" + std::to_string(frames)] = o;

    if (c.no_shortcuts) {
        ctl.match_enabled.store(saved[0]);
        ctl.quick_match.store(saved[1]);
        ctl.persist_enabled.store(saved[2]);
    }
    if (c.monitors != 0) nf::teardown(c.monitors);
    if (c.qos != 0) qos::teardown();
    if (l3_id != 0) l3_teardown(l3_id);
    if (c.zones != 0) zone::teardown(c.zones);
    g_tx.keep_ltl = 0;
    kr_platform_pktlist_free(list);
    vmk_PktListFree(list);
    kr_platform_pktlist_free(g_tx.recycle);
}

const Case kOneFlow = {"known unicast, one flow", Dest::one, false, false, false, true, 40};
const Case kTcpFlow = {"known unicast, one TCP flow", Dest::one, true, false, false, true, 0};
const Case kManyDests = {"known unicast, 32 destinations", Dest::many, false, false, false, true, 150};
const Case kTrunkFlow = {"known unicast to a tagging trunk", Dest::trunk, false, false, false, true, 0};
const Case kNoShortcuts = {"one flow, no grouping/quick match/persistence", Dest::one, false, false, true, true, 0};
const Case kBroadcast = {"broadcast to 8 members", Dest::broadcast, false, false, false, false, 100};
const Case kLearning = {"learning new sources", Dest::one, false, true, false, false, 250};

Case with_l3(Case c, const char *label)
{
    c.label = label;
    c.l3_client = true;
    c.target_ns = 0;
    return c;
}
const Case kOneFlowL3 = with_l3(kOneFlow, "known unicast, one flow, an L3 client");
const Case kNoShortcutsL3 = with_l3(kNoShortcuts, "one flow, no grouping, an L3 client");
void BM_L3ClientOneFlow(benchmark::State &state) { run_case(state, kOneFlowL3, "BM_L3ClientOneFlow"); }
void BM_L3ClientNoShortcuts(benchmark::State &state) { run_case(state, kNoShortcutsL3, "BM_L3ClientNoShortcuts"); }

// The same frames with no zone, with 8 zones and the source port in none,
// and with the source port a member of one of them; each in groups (one
// flow) and one frame per group (no grouping).
Case zone_case(Case c, const char *label, uint32_t zones, bool member)
{
    c.label = label;
    c.target_ns = 0;
    c.zones = zones;
    c.zone_member = member;
    return c;
}
const Case kZoneNone = zone_case(kOneFlow, "zones: none", 0, false);
const Case kZoneOutsider = zone_case(kOneFlow, "zones: 8, a port in none", 8, false);
const Case kZoneMember = zone_case(kOneFlow, "zones: 8, a member out of its zone", 8, true);
const Case kZoneNoneUngrouped = zone_case(kNoShortcuts, "zones: none, no grouping", 0, false);
const Case kZoneOutsiderUngrouped = zone_case(kNoShortcuts, "zones: 8, a port in none, no grouping", 8, false);
const Case kZoneMemberUngrouped = zone_case(kNoShortcuts, "zones: 8, a member out of its zone, no grouping", 8, true);
void BM_ZoneNone(benchmark::State &state) { run_case(state, kZoneNone, "BM_ZoneNone"); }
void BM_ZoneOutsider(benchmark::State &state) { run_case(state, kZoneOutsider, "BM_ZoneOutsider"); }
void BM_ZoneMember(benchmark::State &state) { run_case(state, kZoneMember, "BM_ZoneMember"); }
void BM_ZoneNoneUngrouped(benchmark::State &state) { run_case(state, kZoneNoneUngrouped, "BM_ZoneNoneUngrouped"); }
void BM_ZoneOutsiderUngrouped(benchmark::State &state)
{
    run_case(state, kZoneOutsiderUngrouped, "BM_ZoneOutsiderUngrouped");
}
void BM_ZoneMemberUngrouped(benchmark::State &state) { run_case(state, kZoneMemberUngrouped, "BM_ZoneMemberUngrouped"); }

void BM_KnownUnicast(benchmark::State &state)
{
    Case c = kOneFlow;
    if (state.range(0) != 32) c.target_ns = 0;   // the target is for lists of 32
    run_case(state, c, "BM_KnownUnicast");
}
void BM_TcpFlow(benchmark::State &state) { run_case(state, kTcpFlow, "BM_TcpFlow"); }
void BM_ManyDestinations(benchmark::State &state) { run_case(state, kManyDests, "BM_ManyDestinations"); }
void BM_TrunkFlow(benchmark::State &state) { run_case(state, kTrunkFlow, "BM_TrunkFlow"); }

// Flow monitoring: TCP segments from the source port, their source address
// cycling through range(1) flows, without a monitor and with one (or four)
// five-tuple input monitors on the port.
const Case kFlowsBare = {"TCP flows, no monitor", Dest::one, true, false, false, true, 0};
const Case kFlowsUngrouped = {"TCP flows, no monitor, no grouping", Dest::one, true, false, true, true, 0};
const Case kFlowsMonitored = {"TCP flows, one input monitor", Dest::one, true, false, false, true, 0, 0, 1};
const Case kFlowsFour = {"TCP flows, four input monitors", Dest::one, true, false, false, true, 0, 0, 4};
std::string flows_label(const Case &c, uint32_t flows)
{
    return std::string(c.label) + ", " + std::to_string(flows) + " flows";
}
void netflow_case(benchmark::State &state, const Case &base, const char *bench)
{
    Case c = base;
    c.flows = (uint32_t)state.range(1);
    const std::string label = flows_label(base, c.flows);
    c.label = label.c_str();
    run_case(state, c, bench);
}
void BM_FlowsBare(benchmark::State &state) { netflow_case(state, kFlowsBare, "BM_FlowsBare"); }
void BM_FlowsUngrouped(benchmark::State &state) { netflow_case(state, kFlowsUngrouped, "BM_FlowsUngrouped"); }
void BM_FlowsMonitored(benchmark::State &state) { netflow_case(state, kFlowsMonitored, "BM_FlowsMonitored"); }
void BM_FlowsFour(benchmark::State &state) { netflow_case(state, kFlowsFour, "BM_FlowsFour"); }
void BM_NoShortcuts(benchmark::State &state) { run_case(state, kNoShortcuts, "BM_NoShortcuts"); }
void BM_Broadcast(benchmark::State &state) { run_case(state, kBroadcast, "BM_Broadcast"); }
void BM_Learning(benchmark::State &state) { run_case(state, kLearning, "BM_Learning"); }

// QoS: lists through an ingress policy of 8 classes (the match in the 5th,
// policed and marked), of 64 (the match in the last), the 8 with an egress
// queuing policy on the trunk that tags every frame, and broadcasts whose
// class is policed frame by frame; each against the same flow without a
// policy in the same run (BM_QosNone, BM_TrunkFlow, BM_Broadcast).
Case qos_case(const Case &base, const char *label, uint32_t policy)
{
    Case c = base;
    c.label = label;
    c.qos = policy;
    c.target_ns = 0;
    c.alloc_free = false;   // the switch's per-processor lookups and refill timers of the stand-in allocate
    return c;
}
const Case kQosNone = {"QoS: known unicast, no policy", Dest::one, false, false, false, false, 0, 0, 0, qos::kNoPolicy};
void BM_QosNone(benchmark::State &state) { run_case(state, kQosNone, "BM_QosNone"); }
void BM_QosEight(benchmark::State &state)
{
    run_case(state, qos_case(kOneFlow, "QoS: 8 classes, the match in the 5th", qos::kEight), "BM_QosEight");
}
void BM_QosSixtyFour(benchmark::State &state)
{
    run_case(state, qos_case(kOneFlow, "QoS: 64 classes, the match in the last", qos::kSixtyFour), "BM_QosSixtyFour");
}
void BM_QosQueuing(benchmark::State &state)
{
    run_case(state, qos_case(kTrunkFlow, "QoS: 8 classes and egress queuing on the trunk", qos::kQueuing),
             "BM_QosQueuing");
}
void BM_QosBroadcast(benchmark::State &state)
{
    run_case(state, qos_case(kBroadcast, "QoS: broadcasts policed one by one", qos::kBroadcast), "BM_QosBroadcast");
}

// The source port tagged, its sender (10.1.1.1, bucket 1) learnt first and
// 'entries' - 1 other addresses after it, spread over the 16 buckets: the
// sender's lookup walks its whole chain. A flow's later frames would join
// its first one's group and skip the lookup stage, so grouping, the quick
// match and persistence are off, and the same flow untagged in this run
// (BM_NoShortcuts) is the peer.
const Case kTagged = {"one flow from a tagged port, no shortcuts", Dest::one, false, false, true, true, 0};
void tagged_source(benchmark::State &state, uint32_t entries, const char *bench)
{
    ensure_started();
    kr_ipdb_exit();
    if (kr_ipdb_init() != 0) fail("kr_ipdb_init");
    kr_ipdb_entry_t req{};
    req.ip_addr = 0x0a010101;
    req.ltl = kSrc;
    req.bd = g_bd;
    kr_ipdb_learn_ip(&req);
    for (uint32_t i = 1; i < entries; i++) {
        kr_ipdb_entry_t other{};
        other.ip_addr = 0x0a020000 + i;
        other.ltl = 200 + i / 10;
        other.bd = g_bd;
        kr_ipdb_learn_ip(&other);
    }
    if (kr_ipdb_total_ips() != entries) {
        state.SkipWithError("the IP database did not take every address");
        return;
    }
    kr_get_ltl_port_entry(kSrc)->sgt = 100;
    Case c = kTagged;
    const std::string label = std::string(c.label) + ", " + std::to_string(entries) + " addresses";
    c.label = label.c_str();
    const uint64_t lookups = kr_stage_stats[7].calls.load();
    run_case(state, c, bench);
    kr_get_ltl_port_entry(kSrc)->sgt = 0;
    state.counters["chain"] = entries / 16.0 > 1 ? entries / 16.0 : 1;
    // The layer-2 stage (and so the IP database's lookup) runs once per frame.
    const double frames = (double)(state.iterations() + 3) * (double)state.range(0);
    state.counters["lookups_per_frame"] = frames > 0 ? (double)(kr_stage_stats[7].calls.load() - lookups) / frames : 0;
}
void BM_TaggedSource16(benchmark::State &state) { tagged_source(state, 16, "BM_TaggedSource16"); }
void BM_TaggedSource512(benchmark::State &state) { tagged_source(state, 512, "BM_TaggedSource512"); }

// ---- Through the worker threads --------------------------------------------------------
//
// One flow's lists handed to LTL 7's transmit function, as the egress list
// stage hands an overlay frame's list, and run through the stages again by a
// worker on its own thread to the destination port. Timed on the wall clock
// from the hand-over until the worker delivered the list; the same lists
// run on the caller's thread in the same loop are the peer of the ratio.

std::atomic<uint64_t> g_worker_delivered{0};

uint32_t take_back_from_worker(uint32_t, void *, vmk_PktList list)
{
    uint32_t n = kr_platform_pktlist_size(list);
    kr_platform_pktlist_append(g_tx.recycle, list);
    g_worker_delivered.fetch_add(n, std::memory_order_release);
    return 0;
}

// The worker takes the switch's portset: the switch of rq9v over the host's,
// once, with hooks that accept its own device ports and nothing more (the
// case's ports are the data path's own).
int accept_switch_state(uint32_t, wyr_switch_rec_t *) { return 0; }
int accept_port_state(uint32_t, wyr_port_state_t *) { return 0; }
uint32_t accept_max_ports(int32_t) { return 0; }
const wyr_switch_hooks_t kBenchHooks = [] {
    wyr_switch_hooks_t h{};
    h.switch_state = accept_switch_state;
    h.netif_port_state = accept_port_state;
    h.set_max_ports = accept_max_ports;
    return h;
}();

void ensure_switch()
{
    static bool up = false;
    if (up) return;
    if (vmk_ModuleRegister(&dravik_module_id, VMK_API_VERSION_2_2) != VMK_OK) fail("vmk_ModuleRegister");
    const vmk_LockDomainID own = kr_dp_lock_class;
    if (plessor_module_start() != 0) fail("plessor_module_start");
    if (rq9v_module_start() != 0) fail("rq9v_module_start");
    kr_dp_lock_class = own;
    if (wyr_register_switch_hooks(&kBenchHooks) != 0) fail("wyr_register_switch_hooks");
    if (vmksim_PortsetCreate("dvs0", RQ9V_PORTSET_CLASS) != VMK_OK) fail("vmksim_PortsetCreate");
    up = true;
}

void BM_ThroughWorkers(benchmark::State &state)
{
    ensure_started();
    ensure_switch();
    if (kr_vxlan_thread_init() != 0 || thr_pltfm_info == nullptr) {
        state.SkipWithError("no worker pool (one processor?)");
        return;
    }
    const uint32_t frames = (uint32_t)state.range(0);
    uint32_t src = 0;
    vmk_PktList list = make_list(kOneFlow, frames, &src);
    kr_port_entry_t *dest = kr_get_ltl_port_entry(kDestFirst);
    dest->transmit_list = take_back_from_worker;
    const kr_dp_queue_desc_t desc{src, 0xFFFFFFFF, 0, 1};
    g_worker_delivered.store(0);
    uint64_t expect = 0;
    auto through_worker = [&] {
        if (kr_platform_queue_packet_list(KR_LTL_RESCHED, const_cast<kr_dp_queue_desc_t *>(&desc), list) != 0)
            fail("kr_platform_queue_packet_list");
        expect += frames;
        while (g_worker_delivered.load(std::memory_order_acquire) < expect) std::this_thread::yield();
        kr_platform_pktlist_append(list, g_tx.recycle);
    };
    for (int i = 0; i < 3; i++) through_worker();   // warm-up
    const uint64_t live_before = vmksim_PktLiveCount();
    uint64_t worker_ns = 0, direct_ns = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        through_worker();
        auto t1 = std::chrono::steady_clock::now();
        state.PauseTiming();
        kr_sched_packet_list(src, list, 0, -1);
        expect += frames;   // the caller's run counts through the same port
        kr_platform_pktlist_append(list, g_tx.recycle);
        auto t2 = std::chrono::steady_clock::now();
        state.ResumeTiming();
        worker_ns += (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
        direct_ns += (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1).count();
    }
    const double n = (double)state.iterations() * frames;
    state.SetItemsProcessed((int64_t)n);
    state.counters["ns_per_frame"] = n > 0 ? (double)worker_ns / n : 0;
    state.counters["direct_ns_per_frame"] = n > 0 ? (double)direct_ns / n : 0;
    state.counters["ratio_to_direct"] = direct_ns > 0 ? (double)worker_ns / (double)direct_ns : 0;
    state.counters["workers"] = kr_dp_thread_count;
    const char *error = nullptr;
    if (kr_platform_pktlist_size(list) != frames || g_worker_delivered.load() != expect)
        error = "frames lost on the way";
    else if (vmksim_PktLiveCount() != live_before)
        error = "the live packet count changed";
    if (error != nullptr) {
        g_frames_mishandled = true;
        state.SkipWithError(error);
    }
    kr_vxlan_thread_exit();
    kr_vxlan_threads_created = 0;
    kr_destroy_port(KR_LTL_RESCHED, nullptr);   // the next run's start makes it again
    dest->transmit_list = take_back;
    kr_platform_pktlist_free(list);
    vmk_PktListFree(list);
    kr_platform_pktlist_free(g_tx.recycle);
}

// ---- The service path walk ------------------------------------------------------------------

// What stage 2 does for every frame of a port bound to a service path before
// it asks the flow manager: the frame's service fields set up, the path
// loaded from the source port and the walk to the node. Over one service
// (target 40 ns per frame) and over four whose first three nodes are
// unreachable in open fail mode (150 ns), each skip folding the counters into
// its node under the node's lock. The frame path's own stages are not run,
// nor the fold at the stage's end.
constexpr uint32_t kWalkSrc = 120;
constexpr uint16_t kWalkNode = 4;

void make_walk_paths()
{
    static bool made = false;
    if (made) return;
    made = true;
    uint8_t rec[KR_VNS_VSN_CFG_SIZE];
    for (uint16_t n = 1; n <= kWalkNode; n++) {
        if (n == kWalkNode) {
            // Reachable by its configured MAC.
            uint8_t bind[KR_VNS_PPCFG_SIZE] = {};
            kr_put_le16(bind + KR_VNSB_VSN, n);
            const uint8_t mac[6] = {0x02, 0x00, 0x0a, 0x00, 0x00, (uint8_t)n};
            memcpy(bind + KR_VNSB_MAC, mac, 6);
            if (kr_vns_sdp_ppcfg(KR_VNS_PPCFG_VSN_MAC, bind) != 0) fail("the node's MAC");
        }
        memset(rec, 0, sizeof rec);
        kr_put_le16(rec + KR_VSNC_INDEX, n);
        rec[KR_VSNC_VALID] = 1;
        kr_put_be32(rec + KR_VSNC_IP, 0x0a090000 + n);
        rec[KR_VSNC_TYPE] = 4;
        rec[KR_VSNC_FAILMODE] = n != kWalkNode ? 1 : 0;
        kr_put_le16(rec + KR_VSNC_BD, (uint16_t)g_bd);
        if (kr_vns_sdp_vsn_cfg(0, rec) != 0) fail("kr_vns_sdp_vsn_cfg");
    }
    for (uint16_t path = 1; path <= 2; path++) {
        uint8_t p[KR_VNS_SVCPATH_CFG_SIZE] = {};
        kr_put_le16(p + KR_SPC_INDEX, path);
        p[KR_SPC_VALID] = 1;
        const uint8_t num = path == 1 ? 1 : 4;
        p[KR_SPC_NUM_SVCS] = num;
        for (uint8_t i = 0; i < num; i++)
            kr_put_le16(p + KR_SPC_SVCS + i * KR_SPC_SVC_SIZE + KR_SPC_SVC_VSN, path == 1 ? kWalkNode : (uint16_t)(i + 1));
        if (kr_vns_sdp_svcpath_cfg(0, p) != 0) fail("kr_vns_sdp_svcpath_cfg");
    }
    make_port(kWalkSrc, kVlan, g_bd);
}

void BM_PathWalk(benchmark::State &state)
{
    ensure_started();
    make_walk_paths();
    const uint32_t services = (uint32_t)state.range(0);
    uint8_t bind[KR_VNS_PPCFG_SIZE] = {};
    kr_put_le16(bind + KR_VNSB_SVCPATH, services == 1 ? 1 : 2);
    kr_put_le32(bind + KR_VNSB_LTL, kWalkSrc);
    if (kr_vns_sdp_ppcfg(KR_VNS_PPCFG_BIND, bind) != 0) fail("binding the walk's port");
    constexpr uint32_t kFrames = 32;
    kr_packet_ctx_t ctx{};
    ctx.src_ltl = kWalkSrc;
    ctx.dest_ltl = kDestFirst;
    mac_of(kDestFirst, ctx.dmac);
    mac_of(kWalkSrc, ctx.smac);
    uint8_t block[KR_VNS_VSN_COUNTERS];
    kr_vns_sdp_result_t result;
    bool wrong = false;
    const uint64_t allocs_before = g_allocs.load();
    const uint64_t t0 = ns_now(), c0 = cycles_now();
    for (auto _ : state) {
        for (uint32_t f = 0; f < kFrames; f++) {
            ctx.vsn_index = ctx.vns_profile_id = ctx.vns_path_index = 0;
            ctx.vns_num_svcs = ctx.vns_position = ctx.vns_path_version = 0;
            ctx.vns_flags = KR_VNS_PKT_INGRESS;
            memset(block, 0, sizeof block);
            memset(&result, 0, sizeof result);
            ctx.vns_counters = block;
            ctx.vns_result = &result;
            uint32_t drop = 0;
            const int rc = kr_vns_update_vsnindex(&ctx, true) == 0 ? kr_vns_sdp_svcpath_validate_vsn(&ctx, true, &drop) : -2;
            wrong |= rc != 0 || ctx.vsn_index != kWalkNode;
            benchmark::DoNotOptimize(ctx);
        }
    }
    const double n = (double)state.iterations() * kFrames;
    const double ns = n > 0 ? (double)(ns_now() - t0) / n : 0;
    state.counters["ns_per_frame"] = ns;
    state.counters["cycles_per_frame"] = n > 0 ? (double)(cycles_now() - c0) / n : 0;
    state.counters["allocs_per_frame"] = n > 0 ? (double)(g_allocs.load() - allocs_before) / n : 0;
    kr_put_le32(bind + KR_VNSB_LTL, kWalkSrc);
    kr_vns_sdp_ppcfg(KR_VNS_PPCFG_UNBIND, bind);
    Outcome o;
    o.ns_per_frame = ns;
    o.target = services == 1 ? 40 : 150;
    o.met = ns <= o.target;
    if (wrong) {
        o.error = "the walk did not reach its node";
        state.SkipWithError(o.error);
    }
    g_outcomes[std::string("path walk, ") + std::to_string(services) + (services == 1 ? " service" : " services")] = o;
}

// FRAME_PATH_ITERATIONS=N runs every case exactly N times, so that two runs
// under an instruction counter differ by the frames alone.
// ---- Access lists ---------------------------------------------------------------------
//
// An ingress IPv4 list of 1,000 or 10,000 five-tuple rules (random prefixes
// and port ranges, every rule permitting, a permit of everything last) with
// statistics on the source port, downloaded through the operations as the
// agent downloads it, under TCP lists of 32 frames of one flow and of 32
// flows; the same frames without a list, in the same run, are the peers. The
// flow table alone: every list a new permit-logged flow until the limit of
// 5,000 and then refused, with one and with four threads; updates of known
// flows with 50 and 5,000 in the table; one whole probe in pages of 1,000
// over 5,000 and 10,000 flows.

namespace acl {

void ensure_engine()
{
    static bool up = false;
    if (up) return;
    ensure_started();
    if (kr_acl_init() != 0 || kr_aclflow_init() != 0) fail("the ACL engine's start");
    up = true;
}

uint32_t op(uint16_t number, uint32_t ident, void *buf1, void *arg3)
{
    const kr_dpa_op_t *row = kr_dpa_op_table_lookup(number);
    if (row == nullptr) fail("an ACL operation's row");
    return row->handler(ident, buf1, arg3);
}

// List 1 of 'rules' rules on the source port's ingress, through the operations.
void install(uint32_t rules)
{
    ensure_engine();
    kr_acl_cleanup(0);
    std::mt19937 rng(rules);
    sup_acl::RuleSet set = sup_acl::five_tuple_rules(rng, rules);
    for (sup_acl::Rule &r : set.rules) {
        r.action = 1;
        r.log = 0;
    }
    sup_acl::Rule all;
    all.id = rules + 1;
    for (uint16_t f : set.dims) all.ranges.push_back({0, sup_acl::field_max(set.kind, f)});
    set.rules.push_back(all);
    const sup_acl::Trie t = sup_acl::compile(set, {.bucket = 8, .spfac = 4, .max_nodes = 30000});
    uint8_t open[KR_ACL_OPEN_REC_SIZE] = {};
    if (op(KR_OP_OPEN_ACL_SES, 0, open, nullptr) != 0) fail("the session's open");
    const uint32_t ses = kr_get_le32(open);
    std::vector<uint8_t> plcy(KR_ACL_PLCY_REC_SIZE, 0);
    kr_put_le32(&plcy[KR_ACL_PLCY_ID], 1);
    plcy[KR_ACL_PLCY_STATS] = 1;
    kr_put_le32(&plcy[KR_ACL_PLCY_NUMRULES], (uint32_t)t.rules.size());
    kr_put_le32(&plcy[KR_ACL_PLCY_ROOT], 101);
    plcy[KR_ACL_PLCY_KIND] = KR_ACL_KIND_IPV4;
    uint32_t count = (uint32_t)plcy.size() - KR_ACL_PLCY_FIXED_SIZE;
    if (op(KR_OP_ADD_ACL, ses, plcy.data(), &count) != 0) fail("the list's creation");
    for (const sup_acl::bytes &p : sup_acl::pieces(t)) {
        std::vector<uint8_t> req(KR_ACL_NODE_REQ_FIXED_SIZE, 0);
        kr_put_le32(&req[KR_ACL_NODE_REQ_ID], 1);
        req.insert(req.end(), p.begin(), p.end());
        count = (uint32_t)req.size() - KR_ACL_NODE_REQ_FIXED_SIZE;
        if (op(KR_OP_ADD_ACL_NODE, ses, req.data(), &count) != 0) fail("a classifier piece");
    }
    uint8_t inst[KR_ACL_PINST_REC_SIZE] = {};
    kr_put_le32(&inst[KR_ACL_PINST_LTL], kSrc);
    inst[KR_ACL_PINST_DIR] = KR_ACL_DIR_INGRESS;
    kr_put_le32(&inst[KR_ACL_PINST_ACL_ID], 1);
    if (op(KR_OP_ADD_ACL_PINST, ses, inst, nullptr) != 0) fail("the instance");
    uint8_t resp[KR_PDL_RESP_SIZE];
    if (op(KR_OP_SES_VERIFY, ses, resp, nullptr) != 0 || op(KR_OP_SES_COMMIT, ses, resp, nullptr) != 0)
        fail("the list's commit");
}

const Case kBase = {"TCP lists", Dest::one, true, false, false, true, 0};
std::string label(uint32_t rules, uint32_t flows)
{
    return std::string(rules == 0 ? "no list" : std::to_string(rules) + "-rule ingress list") + ", " +
           std::to_string(flows) + (flows == 1 ? " flow" : " flows");
}

// range(0) frames a list, range(1) flows, range(2) rules (0: the peer).
void BM_AclList(benchmark::State &state)
{
    ensure_engine();
    const uint32_t flows = (uint32_t)state.range(1), rules = (uint32_t)state.range(2);
    if (rules != 0) install(rules);
    Case c = kBase;
    c.flows = flows;
    const std::string l = label(rules, flows);
    c.label = l.c_str();
    run_case(state, c, "BM_AclList");
    kr_acl_cleanup(0);
    const auto peer = g_ns.find(label(0, flows) + "/32");
    const auto mine = g_ns.find(l + "/32");
    if (rules != 0 && peer != g_ns.end() && mine != g_ns.end())
        state.counters["ns_over_no_list"] = mine->second - peer->second;
}

// A TCP frame's context from the source port, parsed: only its addresses
// change from flow to flow.
kr_packet_ctx_t *flow_ctx()
{
    uint8_t smac[6], dmac[6];
    mac_of(kSrc, smac);
    mac_of(kDestFirst, dmac);
    std::vector<uint8_t> f = frame_of(dmac, smac, true);
    vmk_PktHandle *pkt = vmksim_PktCreate(f.data(), (uint32_t)f.size(), (uint32_t)f.size(), 0);
    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    if (ctx == nullptr) fail("a context");
    kr_packet_setup_context(ctx, pkt, kSrc);
    kr_packet_parse_basic(ctx, kr_get_ltl_port_entry(kSrc), 0, -1);
    kr_packet_request_headers(ctx, 0xEE0 | 0xC00);
    ctx->list_pkts = 32;
    return ctx;
}
void free_ctx(kr_packet_ctx_t *ctx)
{
    kr_platform_free_packet(ctx->platform_pkt);
    kr_free_packet(ctx);
}
void log_flow(kr_packet_ctx_t *ctx, uint32_t flow, uint8_t action = KR_ACLFLOW_PERMIT)
{
    ctx->ip_sa = 0x0B000000u + flow;
    kr_aclflow_process(ctx, action, KR_ACLFLOW_INGRESS, KR_ACLFLOW_IPV4, kSrc);
}

std::map<std::string, double> g_flow_ns;   // the flow table's figures, by name

// range(0) threads: each makes its share of 5,000 new flows, then as many
// refused ones.
void BM_AclFlowFlood(benchmark::State &state)
{
    ensure_engine();
    const uint32_t threads = (uint32_t)state.range(0);
    const uint32_t share = KR_ACLFLOW_DEFAULT_LIMIT / threads;
    double new_ns = 0, refused_ns = 0;
    uint64_t rounds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        kr_flush_aclflows(0);
        std::vector<double> made(threads), refused(threads);
        state.ResumeTiming();
        std::vector<std::thread> ts;
        for (uint32_t t = 0; t < threads; t++) {
            ts.emplace_back([&, t] {
                kr_packet_ctx_t *ctx = flow_ctx();
                const uint64_t t0 = ns_now();
                for (uint32_t i = 0; i < share; i++) log_flow(ctx, t * share + i);
                const uint64_t t1 = ns_now();
                for (uint32_t i = 0; i < share; i++) log_flow(ctx, 100000 + t * share + i);
                const uint64_t t2 = ns_now();
                made[t] = (double)(t1 - t0) / share;
                refused[t] = (double)(t2 - t1) / share;
                free_ctx(ctx);
            });
        }
        for (std::thread &t : ts) t.join();
        for (uint32_t t = 0; t < threads; t++) {
            new_ns += made[t] / threads;
            refused_ns += refused[t] / threads;
        }
        rounds++;
    }
    uint8_t s[KR_ACLFLOW_STATS_SIZE];
    kr_get_aclflow_stats(0, s);
    if (kr_get_le16(s + KR_ACLFLOW_STATS_ALLOW) != KR_ACLFLOW_DEFAULT_LIMIT) state.SkipWithError("the limit was not reached");
    kr_flush_aclflows(0);
    state.counters["ns_per_new_flow"] = rounds ? new_ns / (double)rounds : 0;
    state.counters["ns_per_refused_flow"] = rounds ? refused_ns / (double)rounds : 0;
    const std::string t = std::to_string(threads);
    g_flow_ns["new flow, " + t + " thread(s)"] = state.counters["ns_per_new_flow"];
    g_flow_ns["refused flow, " + t + " thread(s)"] = state.counters["ns_per_refused_flow"];
}

// range(0) flows in the table, each updated once per iteration.
void BM_AclFlowUpdate(benchmark::State &state)
{
    ensure_engine();
    const uint32_t n = (uint32_t)state.range(0);
    kr_flush_aclflows(0);
    kr_packet_ctx_t *ctx = flow_ctx();
    for (uint32_t i = 0; i < n; i++) log_flow(ctx, i);
    const uint64_t allocs0 = g_allocs.load();
    const uint64_t t0 = ns_now();
    for (auto _ : state)
        for (uint32_t i = 0; i < n; i++) log_flow(ctx, i);
    const uint64_t t1 = ns_now(), allocs1 = g_allocs.load();
    const double per = state.iterations() ? (double)(t1 - t0) / ((double)state.iterations() * n) : 0;
    state.counters["ns_per_update"] = per;
    state.counters["allocs_per_update"] =
        state.iterations() ? (double)(allocs1 - allocs0) / ((double)state.iterations() * n) : 0;
    g_flow_ns["update, " + std::to_string(n) + " flows"] = per;
    free_ctx(ctx);
    kr_flush_aclflows(0);
}

// One whole probe (653 in pages of 1,000) over range(0) flows, every flow
// with packets since the last.
void BM_AclFlowProbe(benchmark::State &state)
{
    ensure_engine();
    const uint32_t n = (uint32_t)state.range(0);
    kr_flush_aclflows(0);
    kr_packet_ctx_t *ctx = flow_ctx();
    auto fill = [&] {
        for (uint32_t i = 0; i < n; i++) log_flow(ctx, i % 5000, i < 5000 ? KR_ACLFLOW_PERMIT : KR_ACLFLOW_DENY);
    };
    fill();
    std::vector<uint8_t> req(KR_ACLFLOW_PROBE_REQ_SIZE, 0), reply(KR_ACLFLOW_UPDMSG_SIZE);
    std::vector<uint8_t> newreq(4), newreply(KR_ACLFLOW_RESP_NEW_SIZE);
    kr_put_le32(newreq.data(), 3000);
    do kr_get_aclflows_new(0, newreq.data(), newreply.data());
    while (kr_get_le32(&newreply[KR_ACLFLOW_NEW_COUNT]) != 0);
    uint64_t total = 0, reported = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fill();
        memset(&req[0], 0, req.size());
        kr_put_le32(&req[KR_ACLFLOW_PROBE_COUNT], 1000);
        state.ResumeTiming();
        const uint64_t t0 = ns_now();
        for (;;) {
            kr_get_aclflows_active(0, req.data(), reply.data());
            reported += kr_get_le32(&reply[KR_ACLFLOW_UPD_COUNT]);
            if (kr_get_le32(&reply[KR_ACLFLOW_UPD_COOKIE + KR_ACLFLOW_COOKIE_VALID]) == 0) break;
            memcpy(&req[KR_ACLFLOW_PROBE_COOKIE], &reply[KR_ACLFLOW_UPD_COOKIE], KR_ACLFLOW_COOKIE_SIZE);
        }
        total += ns_now() - t0;
    }
    if (state.iterations() && reported != (uint64_t)state.iterations() * n) state.SkipWithError("a probe missed flows");
    const double ms = state.iterations() ? (double)total / (double)state.iterations() / 1e6 : 0;
    state.counters["ms_per_probe"] = ms;
    g_flow_ns["probe, " + std::to_string(n) + " flows (ms)"] = ms;
    free_ctx(ctx);
    kr_flush_aclflows(0);
}

void register_acl_cases(long fixed)
{
    auto with = [fixed](benchmark::internal::Benchmark *b) {
        if (fixed > 0) b->Iterations(fixed);
        return b;
    };
    // The peers first: each list's case reads its peer's figure.
    with(benchmark::RegisterBenchmark("BM_AclList", BM_AclList))
        ->Args({32, 1, 0})->Args({32, 32, 0})->Args({32, 1, 1000})->Args({32, 32, 1000})
        ->Args({32, 1, 10000})->Args({32, 32, 10000});
    with(benchmark::RegisterBenchmark("BM_AclFlowFlood", BM_AclFlowFlood))->Arg(1)->Arg(4)->UseRealTime();
    with(benchmark::RegisterBenchmark("BM_AclFlowUpdate", BM_AclFlowUpdate))->Arg(50)->Arg(5000);
    with(benchmark::RegisterBenchmark("BM_AclFlowProbe", BM_AclFlowProbe))->Arg(5000)->Arg(10000);
}

// The targets of the access lists and the flow table, against the peers.
void acl_figures()
{
    auto over = [](uint32_t rules, uint32_t flows) {
        const auto peer = g_ns.find(label(0, flows) + "/32");
        const auto mine = g_ns.find(label(rules, flows) + "/32");
        return peer == g_ns.end() || mine == g_ns.end() ? -1.0 : mine->second - peer->second;
    };
    for (uint32_t rules : {1000u, 10000u}) {
        const double one = over(rules, 1);
        if (one >= 0)
            printf("target %-36s %7.1f ns per frame over no list (at most 10): %s\n",
                   (std::to_string(rules) + " rules, one flow").c_str(), one, one <= 10 ? "met" : "NOT MET");
    }
    const double m1 = over(1000, 32), m10 = over(10000, 32);
    if (m1 >= 0)
        printf("target %-36s %7.1f ns per frame over no list (at most 150): %s\n", "1000 rules, 32 flows", m1,
               m1 <= 150 ? "met" : "NOT MET");
    if (m10 >= 0)
        printf("target %-36s %7.1f ns per frame over no list (at most 250, and 1.7 x the 1000-rule %.1f): %s\n",
               "10000 rules, 32 flows", m10, m1, m10 <= 250 && (m1 <= 0 || m10 <= 1.7 * m1) ? "met" : "NOT MET");
    const std::pair<const char *, double> targets[] = {
        {"new flow, 1 thread(s)", 500},   {"new flow, 4 thread(s)", 500},   {"refused flow, 1 thread(s)", 100},
        {"refused flow, 4 thread(s)", 100}, {"update, 50 flows", 80},       {"update, 5000 flows", 80},
        {"probe, 10000 flows (ms)", 5},
    };
    for (const auto &[name, limit] : targets) {
        const auto it = g_flow_ns.find(name);
        if (it == g_flow_ns.end()) continue;
        printf("target flow table: %-27s %7.1f %s (at most %.0f): %s\n", name, it->second,
               strstr(name, "(ms)") != nullptr ? "ms" : "ns", limit, it->second <= limit ? "met" : "NOT MET");
    }
    if (const auto it = g_flow_ns.find("probe, 5000 flows (ms)"); it != g_flow_ns.end())
        printf("flow table: probe, 5000 flows %7.2f ms\n", it->second);
}

}  // namespace acl

// ---- The overlay's choice of a flow's encapsulation interface --------------------------------

std::map<std::string, double> g_overlay_ns;

// The active table as operation 612 leaves it for 'n' interfaces, without the
// host's NICs behind them (the choice reads only the table).
void overlay_table(uint32_t n)
{
    if (lisp_stage_is_up == 0 && kr_lisp_init() != 0) fail("kr_lisp_init");
    for (uint32_t i = 0; i < KR_L2LISP_MAX_ACT_XFACES; i++) {
        kr_l2lisp_act_xfaces[i].ltl = i < n ? kDestFirst + i : 0;
        kr_l2lisp_act_xfaces[i].ip = i < n ? 0x0A000001 + i : 0;
    }
    l2lisp_num_act_xfaces = (uint8_t)n;
}

// 256 source MACs in turn, each choice read back so that none is optimised away.
template <typename F>
void overlay_case(benchmark::State &state, const char *what, F one)
{
    ensure_started();
    const uint32_t n = (uint32_t)state.range(0);
    overlay_table(n);
    uint8_t macs[256][6];
    for (uint32_t i = 0; i < 256; i++) {
        const uint8_t m[6] = {0x00, 0x50, 0x56, (uint8_t)(i * 7), (uint8_t)(i >> 3), (uint8_t)i};
        memcpy(macs[i], m, 6);
    }
    uint64_t sum = 0, calls = 0;
    const uint64_t t0 = ns_now();
    for (auto _ : state) {
        for (uint32_t i = 0; i < 256; i++) sum += one(macs[i]);
        calls += 256;
    }
    const double ns = (double)(ns_now() - t0) / (double)(calls != 0 ? calls : 1);
    benchmark::DoNotOptimize(sum);
    state.counters["ns_per_call"] = ns;
    g_overlay_ns[std::string(what) + ", " + std::to_string(n) + (n == 1 ? " interface" : " interfaces")] = ns;
    overlay_table(0);
}

void BM_EncapChoice(benchmark::State &state)
{
    overlay_case(state, "flow-to-interface choice", [](const uint8_t *mac) {
        uint32_t ltl = 0, ip = 0;
        kr_l2lisp_get_encap_xface(mac, &ltl, &ip);
        return (uint64_t)ltl + ip;
    });
}

// The peer: the same choice by the bit-serial register the hash is defined by.
void BM_EncapChoiceSerial(benchmark::State &state)
{
    overlay_case(state, "bit-serial choice", [](const uint8_t *mac) {
        const uint8_t raw[8] = {0, 0, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]};
        const uint32_t n = l2lisp_num_act_xfaces;
        const uint32_t slot = kr_hash_value_lfsr(kr_get_le64(raw)) % n;
        return (uint64_t)kr_l2lisp_act_xfaces[slot].ltl + kr_l2lisp_act_xfaces[slot].ip;
    });
}

void BM_EncapInfo(benchmark::State &state)
{
    overlay_case(state, "operation 637", [](const uint8_t *mac) {
        uint8_t rec[KR_L2LISP_ENCAP_INFO_SIZE] = {};
        memcpy(rec, mac, 6);
        kr_l2lisp_get_encap_info(6, rec);
        return (uint64_t)kr_get_le32(rec + 8);
    });
}

// ---- VXLAN between hosts ---------------------------------------------------------------------
//
// A VM port of a segment bridge domain whose domain knows 4,095 remote MACs
// behind 64 VTEPs, reached through one encapsulation interface on VLAN 10
// and the tagging trunk: unicast encapsulation to one VTEP and decapsulation
// (stage 20 and the second layer-2 pass included) of 64- and 1,400-byte
// inner frames, against the plain known-unicast flow of the same run; stage
// 20's cost for frames not for an interface with four interfaces active; and
// head-end replication to 8 and to 64 VTEPs, per copy. The frames go round:
// the trunk takes the outer header off what it is handed, the VM puts it
// back on (it stayed in the headroom).
namespace vxlan {

// The interface is a host kernel NIC: a virtual LTL with its host port,
// past the slots of the other cases' ports.
constexpr uint32_t kXface = 150, kVm = 530, kPeerVm = 531;
constexpr uint16_t kSegVlan = 30;
constexpr uint32_t kLocalIp = 0x0A000001, kVtepBase = 0x0A010000;
// A domain holds 4,096 addresses: the VM's own and 4,095 remote ones.
constexpr uint32_t kVteps = 64, kRemoteMacs = 4095;
constexpr uint32_t kSegment = 0x5000, kHerSegment = 0x5001;
constexpr uint32_t kHdr = KR_VXLAN_OUTER_HDR;
uint32_t g_seg_bd = 0, g_her_bd = 0;
uint32_t g_last_vtep = 0;   // the replication list's oldest endpoint: it takes the incoming packets
std::map<std::string, double> g_vx_ns;

void remote_mac(uint32_t i, uint8_t mac[6])
{
    const uint8_t m[6] = {0x00, 0x50, 0x56, 0x80, (uint8_t)(i >> 8), (uint8_t)i};
    memcpy(mac, m, 6);
}
void hop_mac(uint32_t v, uint8_t mac[6])
{
    const uint8_t m[6] = {0x00, 0x11, 0x22, 0x00, 0x00, (uint8_t)v};
    memcpy(mac, m, 6);
}

// The trunk's transmit of tunnel frames: 'keep' sees each frame with its
// outer header of 'Hdr' bytes on, may rewrite the inner frame behind it, and
// refuses the frames to free as sent; the others lose the outer header and the
// trunk's tag and go back for the next run.
template <uint32_t Hdr, bool (*Keep)(uint8_t *frame)>
uint32_t tunnel_trunk_back(uint32_t, void *, vmk_PktList list)
{
    g_tx.delivered += kr_platform_pktlist_size(list);
    vmk_PktHandle *p;
    while ((p = kr_platform_pktlist_dequeue(list, nullptr)) != nullptr) {
        if (!Keep(kr_platform_packet_data_header(p))) {
            kr_platform_free_packet(p);
            continue;
        }
        kr_platform_packet_push(p, Hdr);
        kr_platform_set_hw_vlan_tag(p, 0);
        kr_platform_pktlist_enqueue(g_tx.recycle, p, nullptr);
    }
    return 0;
}

// Replication copies other than the incoming packets' are not sent back.
bool to_last_vtep(uint8_t *f) { return g_last_vtep == 0 || kr_get_be32(f + 30) == g_last_vtep; }
constexpr auto trunk_back = tunnel_trunk_back<kHdr, to_last_vtep>;

// The VM's transmit in the decapsulation case: the outer header back on, with
// the tag the trunk's frames carry.
uint32_t vm_back(uint32_t, void *, vmk_PktList list)
{
    g_tx.delivered += kr_platform_pktlist_size(list);
    vmk_PktHandle *p;
    while ((p = kr_platform_pktlist_dequeue(list, nullptr)) != nullptr) {
        kr_platform_packet_pull(p, kHdr);
        kr_platform_set_hw_vlan_tag(p, kVlan);
        kr_platform_pktlist_enqueue(g_tx.recycle, p, nullptr);
    }
    return 0;
}

uint32_t segment_bd(uint32_t swbd, uint32_t seg, uint16_t vlan, uint8_t mode)
{
    kr_bd_info_t r{};
    r.vdc = 1;
    r.swbd = swbd;
    r.vlan = vlan;
    r.segment_id = seg;
    r.bd_type = KR_BD_TYPE_SEGMENT;
    r.segment_mode = mode;
    if (kr_create_bd_info(KR_BD_CREATOR_AGENT, &r) != 0 || r.hwbd == 0) fail("a segment's kr_create_bd_info");
    return r.hwbd;
}

// The interface and the VTEPs' next hops in VLAN 10, whose domain the
// learning cases empty.
void relearn()
{
    uint32_t sv = 0;
    uint8_t mac[6];
    mac_of(kXface, mac);
    bridge_rtinsert(&ft, mac, 0, kXface, &sv, (uint16_t)g_bd);
    for (uint32_t v = 0; v < kVteps; v++) {
        hop_mac(v, mac);
        bridge_rtinsert(&ft, mac, 0, kTrunk, &sv, (uint16_t)g_bd);
        kr_arp_in_learn(g_bd, kVtepBase + v, mac);
    }
}

void setup()
{
    static bool done = false;
    ensure_started();
    if (done) return;
    done = true;
    if (lisp_stage_is_up == 0 && kr_lisp_init() != 0) fail("kr_lisp_init");
    if (kr_arp_init_global_info() != 0) fail("kr_arp_init_global_info");
    g_seg_bd = segment_bd(5000, kSegment, kSegVlan, 0);
    g_her_bd = segment_bd(5001, kHerSegment, kSegVlan + 1, 1);
    make_port(kXface, kVlan, g_bd);
    ensure_switch();
    vmksim_PortSpec vmk;
    vmk.kind = VMKSIM_PORT_VMKNIC;
    vmk.clientName = "vmk1";
    mac_of(kXface, vmk.mac);
    vmk_PortID vmk_id = 0;
    if (vmksim_PortCreate("dvs0", vmk, &vmk_id) != VMK_OK) fail("the interface's host port");
    kr_veth_port_entry_t &host = kr_veth_port_table[kXface - KR_VETH_LTL_BASE];
    host.port_id = vmk_id;
    host.ltl = kXface;
    host.in_use = 1;
    make_port(kVm, kSegVlan, g_seg_bd);
    make_port(kPeerVm, kSegVlan + 1, g_her_bd);
    kr_get_ltl_port_entry(kVm)->transmit_list = vm_back;
    // A port of a segment: its frames are the segment's.
    for (auto [ltl, seg, bd] : {std::tuple{kVm, kSegment, g_seg_bd}, std::tuple{kPeerVm, kHerSegment, g_her_bd}}) {
        kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
        e->seg_id = seg;
        e->hw_bd = bd;
    }
    kr_port_entry_t *trunk = kr_get_ltl_port_entry(kTrunk);
    trunk->transmit_list = trunk_back;
    trunk->mtu = 9000;
    trunk->cp_info.port_state = KR_PORT_STATE_UP;

    // The trunk is the flood list's only uplink: the flood MTU is its own.
    relearn();
    uint32_t sv = 0;
    uint8_t mac[6];
    mac_of(kVm, mac);
    bridge_rtinsert(&ft, mac, 0, kVm, &sv, (uint16_t)g_seg_bd);
    for (uint32_t i = 0; i < kRemoteMacs; i++) {
        remote_mac(i, mac);
        if (kr_l2_seg_update((uint16_t)g_seg_bd, mac, kTrunk, kVtepBase + i % kVteps, 0) != 0) fail("kr_l2_seg_update");
    }
}

void one_interface(uint32_t n)
{
    for (uint32_t i = 0; i < KR_L2LISP_MAX_ACT_XFACES; i++) {
        kr_l2lisp_act_xfaces[i] = {};
        if (i < n) {
            kr_l2lisp_act_xfaces[i].ltl = i == 0 ? kXface : kDestFirst + 20 + i;
            kr_l2lisp_act_xfaces[i].ip = kLocalIp + i;
        }
    }
    l2lisp_num_act_xfaces = (uint8_t)n;
}

void set_vteps(uint32_t n)
{
    kr_vtep_list_t *l = kr_vtep_bd_get_list(g_her_bd);
    if (l == nullptr) fail("the replication segment's VTEP list");
    kr_vtep_list_clean(l);
    kr_vtep_list_put(l);
    for (uint32_t v = 0; v < n; v++) {
        uint8_t rec[KR_VTEP_REC_SIZE] = {};
        kr_put_le32(rec, kVtepBase + v);
        if (kr_vtep_list_add_entry(g_her_bd, rec) != 0) fail("kr_vtep_list_add_entry");
    }
    g_last_vtep = kVtepBase;   // added first: the list's tail
}

// A frame of 'len' bytes (14-byte header, IPv4/UDP), optionally inside the
// tunnel header from the VTEP of 'vtep' to this host.
std::vector<uint8_t> inner_frame(const uint8_t dmac[6], const uint8_t smac[6], uint32_t len)
{
    std::vector<uint8_t> f = frame_of(dmac, smac);
    f.resize(len, 0x5A);
    kr_put_be16(&f[16], (uint16_t)(len - 14));
    kr_put_be16(&f[24], 0);
    uint32_t sum = 0;
    for (int i = 14; i < 34; i += 2) sum += kr_get_be16(&f[i]);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    kr_put_be16(&f[24], (uint16_t)~sum);
    kr_put_be16(&f[38], (uint16_t)(len - 34));
    return f;
}

std::vector<uint8_t> tunnel_frame(const std::vector<uint8_t> &inner, uint32_t vtep)
{
    std::vector<uint8_t> f(kHdr + inner.size(), 0);
    hop_mac(vtep, &f[6]);
    mac_of(kXface, &f[0]);
    kr_put_be16(&f[12], 0x0800);
    uint8_t *ip = &f[14];
    ip[0] = 0x45;
    kr_put_be16(ip + 2, (uint16_t)(f.size() - 14));
    kr_put_be16(ip + 6, 0x4000);
    ip[8] = 64;
    ip[9] = 17;
    kr_put_be32(ip + 12, kVtepBase + vtep);
    kr_put_be32(ip + 16, kLocalIp);
    ip_hdr_checksum(ip);
    kr_put_be16(ip + 20, 61500);
    kr_put_be16(ip + 22, KR_L2LISP_UDP_DPORT);
    kr_put_be16(ip + 24, (uint16_t)(inner.size() + 16));
    ip[28] = 0x08;
    ip[32] = (uint8_t)(kSegment >> 16);
    ip[33] = (uint8_t)(kSegment >> 8);
    ip[34] = (uint8_t)kSegment;
    memcpy(&f[kHdr], inner.data(), inner.size());
    return f;
}

enum class Kind { encap, decap, replicate };

// One timed case: 'frames' frames of 'len' inner bytes; the ns per frame
// (per copy for replication) under 'label'. Decapsulation with 'vteps' 1
// is one flow from one VTEP instead of a source and a VTEP per frame.
void run(benchmark::State &state, Kind kind, uint32_t len, uint32_t vteps, const std::string &label,
         const char *dump_name = nullptr)
{
    setup();
    const uint32_t frames = (uint32_t)state.range(0);
    one_interface(1);
    g_last_vtep = 0;
    if (kind == Kind::replicate) set_vteps(vteps);
    vmk_PktList list = nullptr;
    if (kr_platform_pktlist_init(&list) != 0) fail("kr_platform_pktlist_init");
    uint8_t vm[6], peer[6], bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    mac_of(kind == Kind::replicate ? kPeerVm : kVm, vm);
    const uint32_t src = kind == Kind::decap ? kTrunk : kind == Kind::replicate ? kPeerVm : kVm;
    const bool one_flow = kind == Kind::decap && vteps == 1;
    for (uint32_t i = 0; i < frames; i++) {
        remote_mac(kind == Kind::encap || one_flow ? 0 : i % kRemoteMacs, peer);
        std::vector<uint8_t> f = kind == Kind::encap       ? inner_frame(peer, vm, len)
                                 : kind == Kind::replicate ? inner_frame(bcast, vm, len)
                                                           : tunnel_frame(inner_frame(vm, peer, len), one_flow ? 0 : i % kVteps);
        vmk_PktHandle *p = vmksim_PktCreate(f.data(), (uint32_t)f.size(), (uint32_t)f.size(), 128);
        if (kind == Kind::decap) kr_platform_set_hw_vlan_tag(p, kVlan);
        kr_platform_pktlist_enqueue(list, p, nullptr);
    }
    kr_cache_cleanup();
    for (int i = 0; i < 3; i++) run_once(src, list);
    const uint32_t copies = kind == Kind::replicate ? vteps : 1;
    g_tx.delivered = 0;
    const uint64_t live_before = vmksim_PktLiveCount();
    const uint64_t allocs_before = g_allocs.load(std::memory_order_relaxed);
    // The callgrind dump's name ends in the list length, as the other cases'.
    const char *base = kind == Kind::encap ? "BM_VxlanEncap_"
                       : one_flow            ? "BM_VxlanDecapFlow_"
                       : kind == Kind::decap ? "BM_VxlanDecap_"
                                             : "BM_VxlanReplicate_";
    const std::string dump = dump_name != nullptr
                                 ? std::string(dump_name) + "/" + std::to_string(frames)
                                 : base + std::to_string(kind == Kind::replicate ? vteps : len) + "/" + std::to_string(frames);
    const uint64_t ns0 = ns_now();
    FRAME_PATH_LOOP_BEGIN();
    for (auto _ : state) run_once(src, list);
    FRAME_PATH_LOOP_END(dump.c_str());
    const uint64_t ns = ns_now() - ns0;
    const uint64_t allocs = g_allocs.load(std::memory_order_relaxed) - allocs_before;
    const double n = (double)state.iterations() * frames;
    const double per = n > 0 ? (double)ns / n / copies : 0;
    state.counters[kind == Kind::replicate ? "ns_per_copy" : "ns_per_frame"] = per;
    // Replication may allocate only the copies themselves (a context and a
    // head each): more is counted per copy.
    state.counters["allocs_per_copy"] = FRAME_PATH_COUNT_ALLOCS && n > 0 ? (double)allocs / (n * copies) : -1;
    const char *error = nullptr;
    if (kr_platform_pktlist_size(list) != frames)
        error = "frames lost on the way";
    else if (g_tx.delivered != (uint64_t)n * copies)
        error = "not every frame reached its destination";
    else if (vmksim_PktLiveCount() != live_before)
        error = "the live packet count changed";
    if (error != nullptr) {
        state.SkipWithError(error);
        g_frames_mishandled = true;
    } else {
        g_vx_ns[label + "/" + std::to_string(frames)] = per;
        if (kind == Kind::replicate) g_vx_ns[label + " allocs/" + std::to_string(frames)] = state.counters["allocs_per_copy"];
    }
    g_last_vtep = 0;
    one_interface(0);
    kr_platform_pktlist_free(list);
    vmk_PktListFree(list);
    kr_platform_pktlist_free(g_tx.recycle);
}

void BM_VxlanEncap(benchmark::State &state)
{
    const uint32_t len = (uint32_t)state.range(1);
    run(state, Kind::encap, len, 0, "encapsulation to one VTEP, " + std::to_string(len) + " bytes");
}
void BM_VxlanDecap(benchmark::State &state)
{
    const uint32_t len = (uint32_t)state.range(1);
    run(state, Kind::decap, len, 0, "decapsulation, " + std::to_string(len) + " bytes");
}
// The peer of the decapsulation case: a list that is one flow from one
// VTEP stays one context through both layer-2 passes.
void BM_VxlanDecapFlow(benchmark::State &state)
{
    const uint32_t len = (uint32_t)state.range(1);
    run(state, Kind::decap, len, 1, "decapsulation of one flow, " + std::to_string(len) + " bytes");
}
void BM_VxlanReplicate(benchmark::State &state)
{
    const uint32_t vteps = (uint32_t)state.range(1);
    run(state, Kind::replicate, 64, vteps, "head-end replication to " + std::to_string(vteps) + " VTEPs");
}
// The plain known-unicast flow with four interfaces active: stage 20 compares
// each frame's destination with them.
void BM_VxlanStage20(benchmark::State &state)
{
    setup();
    one_interface(4);
    Case c = kOneFlow;
    c.label = "known unicast, four overlay interfaces active";
    c.target_ns = 0;
    run_case(state, c, "BM_VxlanStage20");
    one_interface(0);
}

void figures()
{
    for (uint32_t frames : {1u, 32u}) {
        const auto plain = g_ns.find(std::string(kOneFlow.label) + "/" + std::to_string(frames));
        if (plain == g_ns.end()) continue;
        for (const char *what : {"encapsulation to one VTEP", "decapsulation"}) {
            const double limit = strcmp(what, "decapsulation") == 0 ? 2.0 : 1.6;
            for (uint32_t len : {64u, 1400u}) {
                const auto it = g_vx_ns.find(std::string(what) + ", " + std::to_string(len) + " bytes/" + std::to_string(frames));
                if (it == g_vx_ns.end()) continue;
                const double ratio = it->second / plain->second;
                printf("target VXLAN %s, %u bytes, lists of %u: %7.1f ns per frame, %.2f x the plain %.1f (at most "
                       "%.1f): %s\n",
                       what, (unsigned)len, (unsigned)frames, it->second, ratio, plain->second, limit,
                       ratio <= limit ? "met" : "NOT MET");
            }
        }
    }
    const auto plain = g_ns.find(std::string(kOneFlow.label) + "/32");
    const auto four = g_ns.find("known unicast, four overlay interfaces active/32");
    if (plain != g_ns.end() && four != g_ns.end()) {
        const double over = four->second - plain->second;
        printf("target VXLAN stage 20, frames not for an interface: %7.1f ns per frame over none active (under 5): %s\n",
               over, over < 5 ? "met" : "NOT MET");
    }
    for (uint32_t vteps : {8u, 64u})
        for (uint32_t frames : {1u, 32u}) {
            const std::string l = "head-end replication to " + std::to_string(vteps) + " VTEPs";
            const auto it = g_vx_ns.find(l + "/" + std::to_string(frames));
            const auto al = g_vx_ns.find(l + " allocs/" + std::to_string(frames));
            if (it == g_vx_ns.end()) continue;
            printf("target VXLAN %s, lists of %u: %7.1f ns per copy (at most 150), %.2f heap allocations per copy: "
                   "%s\n",
                   l.c_str(), (unsigned)frames, it->second, al != g_vx_ns.end() ? al->second : -1,
                   it->second <= 150 ? "met" : "NOT MET");
        }
}

}  // namespace vxlan

// Layer-3 LISP beside VXLAN in the same run: a virtual machine on a LISP
// port sending to remote EIDs (stage 8, then encapsulation to the remote
// locator), LISP frames from other sites to a local EID (decapsulation),
// and the same port's frames to a local EID sent natively against the
// frames of that port with LISP off. The map cache holds 5,000 mappings.
namespace l3lisp {

constexpr uint32_t kLispVm = 540, kLocalVm = 541, kRlocNic = 542;
constexpr uint32_t kMappings = 5000, kRemoteRlocs = 64;
constexpr uint32_t kRloc = 0x0A0A0001, kDefGw = 0x0A0A00FE, kGateway = 0x0C000001;
constexpr uint32_t kRemoteEidBase = 0x0B000000, kRemoteRlocBase = 0x0A140000;
constexpr uint32_t kVmEid = 0x0C000005, kLocalEid = 0x0C000006;
constexpr uint32_t kHdr = KR_LISP_L3_HDR;
const uint8_t kIntMac[6] = {0x02, 0x00, 0x0c, 0x00, 0x0f, 0x82};
uint16_t g_rloc_vlan = 0;
std::map<std::string, double> g_l3_ns;

void hop_mac(uint8_t mac[6])
{
    const uint8_t m[6] = {0x00, 0x11, 0x22, 0x00, 0x01, 0xFE};
    memcpy(mac, m, 6);
}

void fix_inner(uint8_t *ip)
{
    ip[8]++;
    kr_put_be16(ip + 10, 0);
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += kr_get_be16(ip + i);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    kr_put_be16(ip + 10, (uint16_t)~sum);
}

// The trunk's transmit: the LISP header and the trunk's tag off and the VM's own
// layer-2 header and inner TTL back, for the next run.
bool vm_frame_back(uint8_t *f)
{
    uint8_t *inner = f + kHdr;
    memcpy(inner, kIntMac, 6);
    mac_of(kLispVm, inner + 6);
    kr_put_be16(inner + 12, 0x0800);
    fix_inner(inner + 14);
    return true;
}
constexpr auto trunk_back = vxlan::tunnel_trunk_back<kHdr, vm_frame_back>;

// The local VM's transmit: decapsulated frames get their outer header back
// (in the headroom, where the moved layer-2 header overwrote its last 14
// bytes), their inner TTL and their tag; natively sent ones their MACs.
bool g_decap = false;
uint32_t local_back(uint32_t, void *, vmk_PktList list)
{
    g_tx.delivered += kr_platform_pktlist_size(list);
    vmk_PktHandle *p;
    uint8_t vm[6];
    mac_of(kLispVm, vm);
    while ((p = kr_platform_pktlist_dequeue(list, nullptr)) != nullptr) {
        if (g_decap) {
            kr_platform_packet_pull(p, kHdr);
            uint8_t *f = kr_platform_packet_data_header(p);
            fix_inner(f + 14 + kHdr);
            kr_lisp_encap_lisp_header(f + 14, kr_get_be32(f + 26), kRloc, f + 14 + kHdr);
            kr_platform_set_hw_vlan_tag(p, g_rloc_vlan);
        } else {
            uint8_t *f = kr_platform_packet_data_header(p);
            if (kr_port_entry_t *e = kr_get_ltl_port_entry(kLispVm); e != nullptr && e->is_lisp != 0) memcpy(f, kIntMac, 6);
            memcpy(f + 6, vm, 6);
        }
        kr_platform_pktlist_enqueue(g_tx.recycle, p, nullptr);
    }
    return 0;
}

void setup()
{
    static bool done = false;
    vxlan::setup();
    if (done) return;
    done = true;
    g_rloc_vlan = (uint16_t)kr_get_new_hwbd();
    const uint32_t bd = make_bd(g_rloc_vlan);
    if (bd != g_rloc_vlan) fail("the locator VLAN's domain numbered like it");
    kr_set_trunk_cbl_state(kTrunk, g_rloc_vlan, 1);
    uint8_t buf[4];
    kr_put_le32(buf, kTrunk);
    if (kr_add_bd_port(bd, buf) != 0) fail("kr_add_bd_port");
    make_port(kLispVm, kVlan, g_bd);
    make_port(kLocalVm, kVlan, g_bd);
    kr_get_ltl_port_entry(kLocalVm)->transmit_list = local_back;
    uint8_t mac[6];
    hop_mac(mac);
    uint32_t sv = 0;
    bridge_rtinsert(&ft, mac, 0, kTrunk, &sv, (uint16_t)bd);
    kr_arp_in_learn(bd, kDefGw, mac);
    // The gateway MAC is known in the VM's domain, so that the layer-2 pass
    // before stage 8 does not flood.
    bridge_rtinsert(&ft, kIntMac, 0, kTrunk, &sv, (uint16_t)g_bd);
    mac_of(kLocalVm, mac);
    bridge_rtinsert(&ft, mac, 0, kLocalVm, &sv, (uint16_t)g_bd);
    // The locator's host kernel NIC, whose MAC the frames from other sites are sent to.
    make_port(kRlocNic, g_rloc_vlan, bd);
    mac_of(kRlocNic, mac);
    bridge_rtinsert(&ft, mac, 0, kRlocNic, &sv, (uint16_t)bd);
}

void lisp_on(bool on)
{
    kr_port_entry_t *vm = kr_get_ltl_port_entry(kLispVm);
    if (!on) {
        kr_lisp_set_enable(0);
        vm->is_lisp = 0;
        kr_get_ltl_port_entry(kTrunk)->transmit_list = take_back;
        return;
    }
    kr_lisp_cfg.rloc_ip = kRloc;
    kr_lisp_cfg.rloc_netmask = 0xFFFFFF00;
    kr_lisp_cfg.rloc_defgw = kDefGw;
    kr_lisp_cfg.rloc_vlan = g_rloc_vlan;
    kr_lisp_cfg.rloc_ltl = kTrunk;
    kr_lisp_cfg.rloc_link_state = kr_lisp_cfg.rloc_admin_state = KR_PORT_STATE_UP;
    memcpy(kr_lisp_cfg.int_mac, kIntMac, 6);
    mac_of(kTrunk, kr_lisp_cfg.rloc_mac);
    kr_lisp_set_lisp_int_vlan(kVlan);
    if (kr_lisp_set_enable(1) != 0) fail("kr_lisp_set_enable");
    vm->is_lisp = 1;
    vm->lisp_info[0] = kGateway;
    vm->lisp_info[1] = 0xFFFFFF00;
    kr_get_ltl_port_entry(kTrunk)->transmit_list = trunk_back;
    lisp_prefix p{LISP_AF_IPV4, {}, 32};
    lisp_locator l{};
    l.family = LISP_AF_IPV4;
    for (uint32_t i = 0; i + 1 < kMappings; i++) {
        p.address.ip4 = kRemoteEidBase + i;
        l.address.ip4 = kRemoteRlocBase + i % kRemoteRlocs;
        if (lisp_add_mapping_remote(lisp_mapcache, &p, &l, LISP_STATE_COMPLETE, 0, 1, 1500, 0, 1) != 1)
            fail("lisp_add_mapping_remote");
    }
    uint8_t mac[6];
    mac_of(kLocalVm, mac);
    p.address.ip4 = kLocalEid;
    if (lisp_add_mapping_local(lisp_mapcache, &p, mac, 0, kLocalVm, 1) != 1) fail("lisp_add_mapping_local");
}

std::vector<uint8_t> vm_frame(uint32_t dst, const uint8_t dmac[6], uint32_t len)
{
    uint8_t smac[6];
    mac_of(kLispVm, smac);
    std::vector<uint8_t> f = vxlan::inner_frame(dmac, smac, len);
    kr_put_be32(&f[26], kVmEid);
    kr_put_be32(&f[30], dst);
    kr_put_be16(&f[24], 0);
    uint32_t sum = 0;
    for (int i = 14; i < 34; i += 2) sum += kr_get_be16(&f[i]);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    kr_put_be16(&f[24], (uint16_t)~sum);
    return f;
}

std::vector<uint8_t> lisp_frame(const std::vector<uint8_t> &inner_frame, uint32_t from)
{
    const size_t inner = inner_frame.size() - 14;
    std::vector<uint8_t> f(14 + kHdr + inner, 0);
    mac_of(kRlocNic, &f[0]);
    hop_mac(&f[6]);
    kr_put_be16(&f[12], 0x0800);
    kr_lisp_encap_lisp_header(&f[14], from, kRloc, &inner_frame[14]);
    memcpy(&f[14 + kHdr], &inner_frame[14], inner);
    return f;
}

enum class Kind { encap, decap, native, plain };

void run(benchmark::State &state, Kind kind, const std::string &label)
{
    setup();
    const uint32_t frames = (uint32_t)state.range(0), len = (uint32_t)state.range(1);
    lisp_on(kind != Kind::plain);
    g_decap = kind == Kind::decap;
    vmk_PktList list = nullptr;
    if (kr_platform_pktlist_init(&list) != 0) fail("kr_platform_pktlist_init");
    uint8_t local[6];
    mac_of(kLocalVm, local);
    for (uint32_t i = 0; i < frames; i++) {
        std::vector<uint8_t> f;
        if (kind == Kind::encap)
            f = vm_frame(kRemoteEidBase + 2500, kIntMac, len);
        else if (kind == Kind::native)
            f = vm_frame(kLocalEid, kIntMac, len);
        else if (kind == Kind::plain)
            f = vm_frame(kLocalEid, local, len);
        else
            f = lisp_frame(vm_frame(kLocalEid, local, len), kRemoteRlocBase + i % kRemoteRlocs);
        vmk_PktHandle *p = vmksim_PktCreate(f.data(), (uint32_t)f.size(), (uint32_t)f.size(), 128);
        if (kind == Kind::decap) kr_platform_set_hw_vlan_tag(p, g_rloc_vlan);
        kr_platform_pktlist_enqueue(list, p, nullptr);
    }
    const uint32_t src = kind == Kind::decap ? kTrunk : kLispVm;
    kr_cache_cleanup();
    for (int i = 0; i < 3; i++) run_once(src, list);
    g_tx.delivered = 0;
    const uint64_t live_before = vmksim_PktLiveCount();
    // The dump's name for bench/frame_path_profile.sh: the case's own.
    const char *base = kind == Kind::encap ? "BM_LispEncap" : kind == Kind::decap ? "BM_LispDecap"
                       : kind == Kind::native ? "BM_LispNative" : "BM_LispPortOff";
    const std::string dump = base + ("/" + std::to_string(frames)) + "/" + std::to_string(len);
    const uint64_t ns0 = ns_now();
    FRAME_PATH_LOOP_BEGIN();
    for (auto _ : state) run_once(src, list);
    FRAME_PATH_LOOP_END(dump.c_str());
    const uint64_t ns = ns_now() - ns0;
    const double n = (double)state.iterations() * frames;
    const double per = n > 0 ? (double)ns / n : 0;
    state.counters["ns_per_frame"] = per;
    const char *error = nullptr;
    if (kr_platform_pktlist_size(list) != frames)
        error = "frames lost on the way";
    else if (g_tx.delivered != (uint64_t)n)
        error = "not every frame reached its destination";
    else if (vmksim_PktLiveCount() != live_before)
        error = "the live packet count changed";
    if (error != nullptr) {
        state.SkipWithError(error);
        g_frames_mishandled = true;
    } else {
        g_l3_ns[label + ", " + std::to_string(len) + " bytes/" + std::to_string(frames)] = per;
    }
    lisp_on(false);
    g_decap = false;
    kr_platform_pktlist_free(list);
    vmk_PktListFree(list);
    kr_platform_pktlist_free(g_tx.recycle);
}

void BM_LispEncap(benchmark::State &state) { run(state, Kind::encap, "L3 LISP encapsulation to a remote locator"); }
void BM_LispDecap(benchmark::State &state) { run(state, Kind::decap, "L3 LISP decapsulation"); }
void BM_LispNative(benchmark::State &state) { run(state, Kind::native, "L3 LISP native send to a local EID"); }
void BM_LispPortOff(benchmark::State &state) { run(state, Kind::plain, "the same port with LISP off"); }

void figures()
{
    for (uint32_t frames : {1u, 32u})
        for (uint32_t len : {64u, 1400u}) {
            const std::string tail = ", " + std::to_string(len) + " bytes/" + std::to_string(frames);
            auto get = [&](std::map<std::string, double> &m, const std::string &l) {
                const auto it = m.find(l + tail);
                return it != m.end() ? it->second : -1.0;
            };
            const double enc = get(g_l3_ns, "L3 LISP encapsulation to a remote locator");
            const double vx_enc = get(vxlan::g_vx_ns, "encapsulation to one VTEP");
            const double dec = get(g_l3_ns, "L3 LISP decapsulation");
            const double vx_dec = get(vxlan::g_vx_ns, "decapsulation");
            if (enc > 0 && vx_enc > 0)
                printf("target L3 LISP stage 8 and encapsulation, %u bytes, lists of %u: %7.1f ns per frame, %.2f x "
                       "VXLAN's %.1f (at most 1.5): %s\n",
                       (unsigned)len, (unsigned)frames, enc, enc / vx_enc, vx_enc, enc / vx_enc <= 1.5 ? "met" : "NOT MET");
            if (dec > 0 && vx_dec > 0)
                printf("target L3 LISP decapsulation, %u bytes, lists of %u: %7.1f ns per frame, %.2f x VXLAN's %.1f "
                       "(at most 1.5): %s\n",
                       (unsigned)len, (unsigned)frames, dec, dec / vx_dec, vx_dec, dec / vx_dec <= 1.5 ? "met" : "NOT MET");
            const double nat = get(g_l3_ns, "L3 LISP native send to a local EID");
            const double off = get(g_l3_ns, "the same port with LISP off");
            if (nat > 0 && off > 0)
                printf("L3 LISP native send, %u bytes, lists of %u: %7.1f ns per frame, %.1f over the port with LISP "
                       "off (%.1f)\n",
                       (unsigned)len, (unsigned)frames, nat, nat - off, off);
        }
}

}  // namespace l3lisp

// ---- DHCP snooping, ARP inspection and IP source guard ----------------------------------------
//
// Lists from a port of VLAN 10 through stage 3 with the VLAN snooped and
// inspected: IPv4 known unicast from a trusted port, the same from a port
// with IP source guard matching one of 2,048 bindings (target: at most 40
// ns over the unguarded), ARP requests of a bound client from an untrusted
// port (target: at most 100 ns over the same ARP on a plain VLAN), and DHCP
// REQUESTs that get option 82, each against its peer in the same run; from
// one processor and from four at once (each from its own port to its own
// destination). The ARP cases without grouping take the list function's
// write lock once per frame: four processors against one show what that
// lock costs a group. The DHCP REQUESTs go to the server behind the trunk,
// against the same REQUESTs on a plain VLAN. Configuration is set on the tables directly, as the
// operations leave it.

namespace snoop {

constexpr uint32_t kSrcFirst = 140;   // one source port per thread
constexpr uint32_t kMaxThreads = 4;
constexpr uint32_t kBindings = 2048;

enum Kind : int64_t {
    kIpPlain = 0,        // IPv4 known unicast, VLAN without snooping
    kIpSnooped = 1,      // the VLAN snooped and inspected, a trusted port
    kIpGuarded = 2,      // and the port guarded, its source one of 2,048 bindings
    kArpPlain = 3,       // ARP requests to a known destination, VLAN not inspected
    kArpInspected = 4,   // inspected, from an untrusted port with a binding
    kArpPlainOne = 5,    // kArpPlain, every frame its own group
    kArpInspectedOne = 6,
    kDhcpOpt82 = 7,      // DHCP REQUESTs to the server from an untrusted port, option 82 added
    kDhcpPlain = 8,      // the same REQUESTs on a plain VLAN
};
const char *const kNames[] = {"IPv4, VLAN without snooping",
                              "IPv4, snooped VLAN, trusted port",
                              "IPv4, guarded port, 1 of 2,048 bindings",
                              "ARP, plain VLAN",
                              "ARP, inspected VLAN, bound client",
                              "ARP, plain VLAN, no grouping",
                              "ARP, inspected VLAN, no grouping",
                              "DHCP REQUEST with option 82",
                              "DHCP REQUEST, plain VLAN"};

bool g_active = false;
vmk_PktList g_recycle[KR_MAX_LTL + 1];
std::atomic<uint64_t> g_delivered[KR_MAX_LTL + 1];
std::atomic<uint32_t> g_last_len[KR_MAX_LTL + 1];   // of the last frame handed over
std::mutex g_setup_lock;
int64_t g_configured = -1;
std::map<std::string, std::array<double, kMaxThreads>> g_ns;   // label/frames/threads -> each thread's ns per frame

// The case's frames come back per destination; DHCP's are freed (each run
// needs fresh ones). Outside the snooping cases, the usual take-back.
uint32_t take(uint32_t ltl, void *arg, vmk_PktList list)
{
    if (!g_active || ltl > KR_MAX_LTL) return take_back(ltl, arg, list);
    g_delivered[ltl].fetch_add(kr_platform_pktlist_size(list), std::memory_order_relaxed);
    if (vmk_PktHandle *p = kr_platform_pktlist_head(list))
        g_last_len[ltl].store(kr_platform_packet_length(p), std::memory_order_relaxed);
    if (g_recycle[ltl] != nullptr)
        kr_platform_pktlist_append(g_recycle[ltl], list);
    else
        kr_platform_pktlist_free(list);
    return 0;
}

uint32_t src_of(uint32_t t) { return kSrcFirst + t; }
uint32_t dest_of(uint32_t t) { return kDestFirst + t; }

uint32_t net(uint32_t host)
{
    uint8_t b[4];
    kr_put_be32(b, host);
    uint32_t v;
    memcpy(&v, b, 4);
    return v;
}

void bind(const uint8_t mac[6], uint32_t ip, uint32_t ltl)
{
    kr_dhcps_be_t be{};
    be.ip_addr = net(ip);
    be.vlan = kVlan;
    memcpy(be.mac, mac, 6);
    be.lltl = ltl;
    be.lease = KR_DHCPS_LEASE_INFINITE;
    be.type = KR_DHCPS_BE_DYNAMIC;
    vmk_SpinlockLock(dhcps_bt_lock);
    const uint32_t rc = kr_dhcps_binding_entry_insert(&kr_dhcp_bt, &be, 0, nullptr);
    vmk_SpinlockUnlock(dhcps_bt_lock);
    if (rc != 0) fail("kr_dhcps_binding_entry_insert");
}

// The source ports, their bindings (each port's sender among 2,048) and the
// switch's option-82 address, once.
void make_ports()
{
    static bool made = false;
    if (made) return;
    made = true;
    uint8_t sup[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    if (kr_set_card_pri_dov_mac(0, sup) != 0) fail("kr_set_card_pri_dov_mac");
    uint8_t dmac[6];
    mac_of(kDestFirst, dmac);
    for (uint32_t t = 0; t < kMaxThreads; t++) {
        make_port(src_of(t), kVlan, g_bd);
        kr_get_ltl_port_entry(src_of(t))->veth_if_index = 0x1c000000 + src_of(t);
        learn(src_of(t), dmac);
        uint8_t mac[6];
        mac_of(src_of(t), mac);
        bind(mac, 0x0a010101, src_of(t));
    }
    for (uint32_t i = kMaxThreads; i < kBindings; i++) {
        const uint8_t mac[6] = {0x02, 0x30, 0x00, 0x00, (uint8_t)(i >> 8), (uint8_t)i};
        bind(mac, 0x0a100000 + i, 200 + i % 300);
    }
}

// The case's addresses known again (the learning case empties VLAN 10's
// domain): its ports' and the trunk's.
void relearn()
{
    uint8_t to[6];
    mac_of(kDestFirst, to);
    for (uint32_t t = 0; t < kMaxThreads; t++) {
        learn(src_of(t), to);
        learn(dest_of(t), to);
    }
    learn(kTrunk, to, kVlan);
}

void reset();

void set_stage3(bool on)
{
    kr_bd_t &bd = kr_bd_table[g_bd];
    const uint32_t bit = 1u << 3;
    bd.stage_mask = on ? bd.stage_mask | bit : bd.stage_mask & ~bit;
    bd.list_stage_mask = on ? bd.list_stage_mask | bit : bd.list_stage_mask & ~bit;
}

// The tables as the case needs them, by the first of its threads.
void configure(int64_t kind)
{
    std::lock_guard<std::mutex> g(g_setup_lock);
    if (g_configured == kind) return;
    reset();
    make_ports();
    relearn();
    g_configured = kind;
    g_active = true;
    kr_dhcps_vlan_policy_table_t *vt = kr_dhcps_vlan_policy_table_ptr;
    const bool snooped = kind != kIpPlain && kind != kArpPlain && kind != kArpPlainOne && kind != kDhcpPlain;
    set_stage3(snooped);
    vt->dhcp_snoop_enable = snooped ? 1 : 0;
    vt->dhcp_vlan_enable[kVlan] = snooped ? 1 : 0;
    vt->dai_vlan[kVlan].dai_enable = snooped ? 1 : 0;
    vt->global_opt82 = kind == kDhcpOpt82 ? 1 : 0;
    for (uint32_t t = 0; t < kMaxThreads; t++) {
        const uint32_t s = src_of(t);
        kr_port_entry_t *e = kr_get_ltl_port_entry(s);
        const bool trusted = kind == kIpSnooped || kind == kIpGuarded;
        e->dhcps_flags = (uint8_t)((trusted ? KR_DHCPS_PORT_DHCP_TRUSTED : 0) | (kind == kIpGuarded ? KR_DHCPS_PORT_IPSG : 0));
        kr_dhcps_port_policy_table_ptr->dhcp[s].dhcp_trust = trusted ? KR_DHCPS_TRUSTED : KR_DHCPS_UNTRUSTED;
        kr_dhcps_port_policy_table_ptr->dai[s].dai_trust = trusted ? KR_DHCPS_TRUSTED : KR_DHCPS_UNTRUSTED;
        kr_get_ltl_port_entry(dest_of(t))->transmit_list = take;
    }
    kr_get_ltl_port_entry(kTrunk)->transmit_list = take;
    const bool grouped = kind != kArpPlainOne && kind != kArpInspectedOne;
    kr_sched_control.match_enabled.store(grouped ? 1 : 0);
    kr_sched_control.quick_match.store(grouped ? 1 : 0);
    kr_sched_control.persist_enabled.store(grouped ? 1 : 0);
}

// Everything off again, before a case of the rest of the program.
void reset()
{
    if (!g_active) return;
    g_active = false;
    g_configured = -1;
    set_stage3(false);
    kr_dhcps_vlan_policy_table_t *vt = kr_dhcps_vlan_policy_table_ptr;
    vt->dhcp_snoop_enable = 0;
    vt->dhcp_vlan_enable[kVlan] = 0;
    vt->dai_vlan[kVlan].dai_enable = 0;
    vt->global_opt82 = 0;
    for (uint32_t t = 0; t < kMaxThreads; t++) kr_get_ltl_port_entry(src_of(t))->dhcps_flags = 0;
    kr_sched_control.match_enabled.store(1);
    kr_sched_control.quick_match.store(1);
    kr_sched_control.persist_enabled.store(1);
}

// A 64-byte ARP request of the port's client (10.1.1.1, its MAC) to the
// destination's MAC.
std::vector<uint8_t> arp_frame(uint32_t src, uint32_t dst)
{
    std::vector<uint8_t> f(kFrameLen, 0);
    uint8_t smac[6], dmac[6];
    mac_of(src, smac);
    mac_of(dst, dmac);
    memcpy(&f[0], dmac, 6);
    memcpy(&f[6], smac, 6);
    kr_put_be16(&f[12], 0x0806);
    uint8_t *a = &f[14];
    kr_put_be16(a, 1);
    kr_put_be16(a + 2, 0x0800);
    a[4] = 6;
    a[5] = 4;
    kr_put_be16(a + 6, 1);
    memcpy(a + 8, smac, 6);
    kr_put_be32(a + 14, 0x0a010101);
    kr_put_be32(a + 24, 0x0a010102);
    return f;
}

// A DHCP REQUEST of the port's client, renewing: to the server behind the
// trunk, 300 bytes of BOOTP with options 53 and 50.
std::vector<uint8_t> dhcp_frame(uint32_t src)
{
    std::vector<uint8_t> f(42 + 300, 0);
    uint8_t smac[6];
    mac_of(src, smac);
    mac_of(kTrunk, &f[0]);
    memcpy(&f[6], smac, 6);
    kr_put_be16(&f[12], 0x0800);
    uint8_t *ip = &f[14];
    ip[0] = 0x45;
    kr_put_be16(ip + 2, 328);
    ip[8] = 64;
    ip[9] = 17;
    kr_put_be32(ip + 16, 0x0a0101fe);
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += kr_get_be16(ip + i);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    kr_put_be16(ip + 10, (uint16_t)~sum);
    uint8_t *udp = &f[34];
    kr_put_be16(udp, 68);
    kr_put_be16(udp + 2, 67);
    kr_put_be16(udp + 4, 308);
    uint8_t *m = &f[42];
    m[0] = 1;
    m[1] = 1;
    m[2] = 6;
    memcpy(m + 28, smac, 6);
    const uint8_t opts[] = {99, 130, 83, 99, 53, 1, 3, 50, 4, 10, 1, 1, 1, 255};
    memcpy(m + 236, opts, sizeof opts);
    return f;
}

vmk_PktList make(int64_t kind, uint32_t t, uint32_t frames)
{
    vmk_PktList list = nullptr;
    if (kr_platform_pktlist_init(&list) != 0) fail("kr_platform_pktlist_init");
    uint8_t smac[6], dmac[6];
    mac_of(src_of(t), smac);
    mac_of(dest_of(t), dmac);
    const bool arp = kind >= kArpPlain && kind <= kArpInspectedOne;
    const std::vector<uint8_t> f = kind >= kDhcpOpt82 ? dhcp_frame(src_of(t)) : arp ? arp_frame(src_of(t), dest_of(t))
                                                                                   : frame_of(dmac, smac);
    for (uint32_t i = 0; i < frames; i++)
        kr_platform_pktlist_enqueue(list, vmksim_PktCreate(f.data(), (uint32_t)f.size(), (uint32_t)f.size(), 0),
                                    nullptr);
    return list;
}

void BM_Snoop(benchmark::State &state)
{
    start_once();
    const uint32_t frames = (uint32_t)state.range(0);
    const int64_t kind = state.range(1);
    const uint32_t t = (uint32_t)state.thread_index();
    configure(kind);
    const uint32_t src = src_of(t), dest = kind >= kDhcpOpt82 ? kTrunk : dest_of(t);
    // Option 82 grows each frame: new ones every run (for its peer too).
    const bool fresh = kind >= kDhcpOpt82;
    if (!fresh && g_recycle[dest] == nullptr && kr_platform_pktlist_init(&g_recycle[dest]) != 0)
        fail("kr_platform_pktlist_init");
    vmk_PktList list = make(kind, t, frames);
    for (int i = 0; i < 3; i++) {
        if (fresh) {
            kr_platform_pktlist_free(list);
            vmk_PktListFree(list);
            list = make(kind, t, frames);
        }
        kr_sched_packet_list(src, list, 0, -1);
        if (!fresh) kr_platform_pktlist_append(list, g_recycle[dest]);
    }
    const uint64_t delivered0 = g_delivered[dest].load();
    uint64_t paused = 0;
    const uint64_t ns0 = ns_now();
    for (auto _ : state) {
        if (fresh) {
            const uint64_t p0 = ns_now();
            state.PauseTiming();
            kr_platform_pktlist_free(list);
            vmk_PktListFree(list);
            list = make(kind, t, frames);
            state.ResumeTiming();
            paused += ns_now() - p0;
        }
        kr_sched_packet_list(src, list, 0, -1);
        if (!fresh) kr_platform_pktlist_append(list, g_recycle[dest]);
    }
    const uint64_t ns = ns_now() - ns0 - paused;
    const double n = (double)state.iterations() * frames;
    const double per = n > 0 ? (double)ns / n : 0;
    state.SetItemsProcessed((int64_t)n);
    state.counters["ns_per_frame"] = benchmark::Counter(per, benchmark::Counter::kAvgThreads);
    const char *error = nullptr;
    // Four threads share the trunk: each counts its own frames only where
    // it is alone.
    if (!fresh && kr_platform_pktlist_size(list) != frames)
        error = "frames lost on the way";
    else if ((!fresh || state.threads() == 1) && g_delivered[dest].load() - delivered0 < (uint64_t)n)
        error = "not every frame reached its destination";
    else if (kind >= kDhcpOpt82 && g_last_len[dest].load() != 342 + (kind == kDhcpOpt82 ? 106u : 0u))
        error = "option 82 was not added as asked";
    if (error != nullptr) {
        g_frames_mishandled = true;
        state.SkipWithError(error);
    } else {
        std::lock_guard<std::mutex> g(g_setup_lock);
        const std::string key = std::string(kNames[kind]) + "/" + std::to_string(frames) + "/" +
                                std::to_string(state.threads());
        g_ns[key][t] = per;   // the last run's
    }
    kr_platform_pktlist_free(list);
    vmk_PktListFree(list);
    if (!fresh) kr_platform_pktlist_free(g_recycle[dest]);
}

void register_cases(long fixed)
{
    benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark("BM_Snoop", BM_Snoop);
    for (int64_t kind = kIpPlain; kind <= kDhcpPlain; kind++)
        for (int64_t frames : {32, 256}) b->Args({frames, kind});
    b->Threads(1)->Threads((int)kMaxThreads);
    if (fixed > 0) b->Iterations(fixed);
}

void figures()
{
    auto ns = [](int64_t kind, uint32_t frames, uint32_t threads) {
        const auto it = g_ns.find(std::string(kNames[kind]) + "/" + std::to_string(frames) + "/" + std::to_string(threads));
        if (it == g_ns.end()) return -1.0;
        double sum = 0;
        for (uint32_t t = 0; t < threads; t++) sum += it->second[t];
        return sum / threads;   // the mean over the threads
    };
    for (uint32_t threads : {1u, kMaxThreads})
        for (uint32_t frames : {32u, 256u}) {
            printf("snooping, lists of %u from %u processor%s:", (unsigned)frames, (unsigned)threads,
                   threads == 1 ? "" : "s");
            for (int64_t kind = kIpPlain; kind <= kDhcpPlain; kind++) printf(" %s %.1f;", kNames[kind], ns(kind, frames, threads));
            printf("\n");
            const double guarded = ns(kIpGuarded, frames, threads), snooped = ns(kIpSnooped, frames, threads);
            if (guarded >= 0 && snooped >= 0)
                printf("target %-36s %7.1f ns per frame over the unguarded (at most 40): %s\n",
                       ("source guard, " + std::to_string(frames) + "/" + std::to_string(threads)).c_str(),
                       guarded - snooped, guarded - snooped <= 40 ? "met" : "NOT MET");
            const double opt82 = ns(kDhcpOpt82, frames, threads), dhcp = ns(kDhcpPlain, frames, threads);
            if (opt82 >= 0 && dhcp >= 0)
                printf("DHCP REQUEST snooped with option 82, lists of %u from %u: %.1f ns per frame over the same on a "
                       "plain VLAN\n",
                       (unsigned)frames, (unsigned)threads, opt82 - dhcp);
            const double arp = ns(kArpInspected, frames, threads), plain = ns(kArpPlain, frames, threads);
            if (arp >= 0 && plain >= 0)
                printf("target %-36s %7.1f ns per frame over a plain VLAN's (at most 100): %s\n",
                       ("ARP inspection, " + std::to_string(frames) + "/" + std::to_string(threads)).c_str(),
                       arp - plain, arp - plain <= 100 ? "met" : "NOT MET");
        }
    // Without grouping every frame is a group: the list function's write
    // lock once per frame, from one processor and from four.
    for (uint32_t frames : {32u, 256u}) {
        const double one = ns(kArpInspectedOne, frames, 1) - ns(kArpPlainOne, frames, 1);
        const double four = ns(kArpInspectedOne, frames, kMaxThreads) - ns(kArpPlainOne, frames, kMaxThreads);
        if (ns(kArpInspectedOne, frames, 1) >= 0 && ns(kArpInspectedOne, frames, kMaxThreads) >= 0)
            printf("ARP inspection per group (no grouping, lists of %u): %.1f ns over a plain VLAN from one processor, "
                   "%.1f from four at once; the write lock's share under four: %.1f ns per group\n",
                   (unsigned)frames, one, four, four - one);
    }
}

}  // namespace snoop

// ---- The lanyx tunnel ------------------------------------------------------------------------
//
// A frame of a port bound to a service path wrapped for its layer-2 node of
// header version 1 (the 22-byte head and a 52-byte request header with its
// CRC) by vs_tun_encap, 64 and 1,400 bytes, in place in the packet's
// headroom; and the node's response, written here field by field as the
// service-node peer writes it, unwrapped by vs_tun_decap with its CRC check
// and the response's reading. Target at most 150 ns per frame each; the
// figures are printed against the plain known-unicast frame of the same run.
// The CRC alone over a header's 52 bytes and over 1,400, target at most 1 ns
// per byte, against the bit-serial CRC of the same polynomial. Each timed
// loop covers the calls alone: the packets are put back between loops.
namespace lanyx {

constexpr uint16_t kNode = 20, kNodeV2 = 21;
constexpr uint32_t kNodesPort = 154;   // the port both nodes send from
constexpr uint32_t kBatch = 32;
constexpr uint32_t kOverhead = KR_VNS_L2_ENCAP_LEN + 52;
// Version 2: a request, a request with its flow descriptor, a response
// with its 16 bytes of options.
constexpr uint32_t kOverheadV2 = KR_VNS_L2_ENCAP_LEN + 24, kOverheadV2Desc = KR_VNS_L2_ENCAP_LEN + 72,
                   kOverheadV2Resp = KR_VNS_L2_ENCAP_LEN + 40;
const uint8_t kNodeMac[6] = {0x02, 0x00, 0x0b, 0x00, 0x00, (uint8_t)kNode};
const uint8_t kNodeV2Mac[6] = {0x02, 0x00, 0x0b, 0x00, 0x00, (uint8_t)kNodeV2};
std::map<std::string, double> g_lx_ns;

void make_node()
{
    static bool made = false;
    if (made) return;
    made = true;
    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_VIRT);
    if (kr_get_valid_port_entry(KR_LTL_SDP) == nullptr && kr_create_port(KR_LTL_SDP, type) != 0)
        fail("the service port");
    const uint8_t service_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x06};
    kr_port_entry_t *service = kr_get_ltl_port_entry(KR_LTL_SDP);
    if (service == nullptr) fail("the service port");
    memcpy(service->mac, service_mac, 6);
    for (const auto &[index, mac] : {std::pair{kNode, kNodeMac}, std::pair{kNodeV2, kNodeV2Mac}}) {
        uint8_t bind[KR_VNS_PPCFG_SIZE] = {};
        kr_put_le16(bind + KR_VNSB_VSN, index);
        memcpy(bind + KR_VNSB_MAC, mac, 6);
        if (kr_vns_sdp_ppcfg(KR_VNS_PPCFG_VSN_MAC, bind) != 0) fail("the lanyx node's MAC");
        uint8_t rec[KR_VNS_VSN_CFG_SIZE] = {};
        kr_put_le16(rec + KR_VSNC_INDEX, index);
        rec[KR_VSNC_VALID] = 1;
        kr_put_be32(rec + KR_VSNC_IP, 0x0a0b0000u + index);
        rec[KR_VSNC_TYPE] = 2;   // header version 1
        kr_put_le16(rec + KR_VSNC_BD, (uint16_t)g_bd);
        if (kr_vns_sdp_vsn_cfg(0, rec) != 0) fail("the lanyx node");
        // Their responses are taken only from the port their MAC is at.
        if (kr_get_valid_port_entry(kNodesPort) == nullptr && kr_create_port(kNodesPort, type) != 0)
            fail("the nodes' port");
        uint32_t svlan = 0;
        bridge_rtupdate(&ft, mac, 0, 0, kNodesPort, &svlan, 0, (uint16_t)g_bd);
    }
    // As a version PDU with bitmap 0x06 would leave it.
    kr_vsn_set(kr_vns_sdp_vsn(kNodeV2)->version, (uint8_t)2);
    // The version-2 request's block names the source port by its interface index.
    kr_port_entry_t *source = kr_get_ltl_port_entry(kSrc);
    if (source == nullptr) fail("the source port");
    if (source->veth_if_index == 0) source->veth_if_index = 0x00000532;
}

// The frame of the source port toward the first destination, 'len' bytes.
std::vector<uint8_t> frame(uint32_t len)
{
    uint8_t d[6], s[6];
    mac_of(kDestFirst, d);
    mac_of(kSrc, s);
    std::vector<uint8_t> f = frame_of(d, s);
    f.resize(len, 0x5a);
    kr_put_be16(&f[16], (uint16_t)(len - 14));
    return f;
}

void context(kr_packet_ctx_t &ctx, vmk_PktHandle *p, uint32_t src, kr_vns_sdp_result_t *result, uint8_t *block,
             uint16_t node = kNode)
{
    ctx = kr_packet_ctx_t{};
    kr_packet_take(&ctx, p);
    ctx.src_ltl = src;
    ctx.dest_ltl = src == kSrc ? kDestFirst : 0;
    const uint8_t *f = kr_platform_packet_data_header(p);
    if (f == nullptr) fail("the lanyx frame's bytes");
    memcpy(ctx.dmac, f, 6);
    memcpy(ctx.smac, f + 6, 6);
    ctx.vlan = kVlan;
    ctx.bd = (uint16_t)g_bd;
    ctx.vsn_index = src == kSrc ? node : 0;
    ctx.vns_flags = src == kSrc ? KR_VNS_PKT_INGRESS : 0;
    ctx.vns_result = result;
    ctx.vns_counters = block;
}

uint16_t crc_serial(const uint8_t *p, uint32_t n)
{
    uint16_t c = 0xFFFF;
    for (uint32_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int b = 0; b < 8; b++) c = (c & 1) ? (uint16_t)((c >> 1) ^ 0xA001) : (uint16_t)(c >> 1);
    }
    return c;
}

// The node's response to 'inner': the 22-byte head to the service port and
// a version-1 response header (every word big-endian, the CRC over the words
// byte-reversed with its field zero), verdict permit, node index kNode.
std::vector<uint8_t> response(const std::vector<uint8_t> &inner)
{
    std::vector<uint8_t> f(kOverhead + inner.size(), 0);
    const kr_port_entry_t *service = kr_get_ltl_port_entry(KR_LTL_SDP);
    if (service == nullptr) fail("the service port");
    memcpy(&f[0], service->mac, 6);
    memcpy(&f[6], kNodeMac, 6);
    const uint32_t n = (uint32_t)f.size() - 14;
    kr_put_be16(&f[12], (uint16_t)(n <= 1500 ? n : 0x8870));
    const uint8_t llc[8] = {0xAA, 0xAA, 0x03, 0x02, 0xA7, 0xC3, 0x01, 0x36};
    memcpy(&f[14], llc, 8);
    uint8_t *h = &f[22];
    h[0] = 1;
    h[1] = KR_LANYX_RESPONSE;
    kr_put_be32(h + 4, 0x101);
    kr_put_be32(h + 8, 7);
    kr_put_be16(h + 12, (uint16_t)inner.size());
    h[21] = 1;
    kr_put_be32(h + 28, kSrc);
    kr_put_be32(h + 32, kDestFirst);
    kr_put_be16(h + 36, kNode);
    kr_put_be16(h + 38, kVlan);
    kr_put_be32(h + 48, 0x201);
    uint8_t host[52];
    for (uint32_t w = 0; w < 52; w += 4)
        for (uint32_t i = 0; i < 4; i++) host[w + i] = h[w + 3 - i];
    kr_put_be16(h + 16, crc_serial(host, 52));
    memcpy(&f[kOverhead], inner.data(), inner.size());
    return f;
}

// The node's version-2 response to 'inner': verdict permit, the node named
// by its address, window scales 7 and 3 and a fragment size of 1,400 in the
// options, the platform-context block of the source port in the VLAN.
std::vector<uint8_t> response_v2(const std::vector<uint8_t> &inner)
{
    std::vector<uint8_t> f(kOverheadV2Resp + inner.size(), 0);
    const kr_port_entry_t *service = kr_get_ltl_port_entry(KR_LTL_SDP);
    if (service == nullptr) fail("the service port");
    memcpy(&f[0], service->mac, 6);
    memcpy(&f[6], kNodeV2Mac, 6);
    const uint32_t n = (uint32_t)f.size() - 14;
    kr_put_be16(&f[12], (uint16_t)(n <= 1500 ? n : 0x8870));
    const uint8_t llc[8] = {0xAA, 0xAA, 0x03, 0x02, 0xA7, 0xC3, 0x01, 0x36};
    memcpy(&f[14], llc, 8);
    uint8_t *h = &f[22];
    h[0] = 0x32;   // version 2, body, block
    h[1] = 40 / 4;
    h[4] = KR_LANYX_RESPONSE | 0x80;
    h[5] = 0x40;   // address kind 01
    kr_put_be16(h + 6, 1 << 12);
    kr_put_be32(h + 8, 0x0a0b0000u + kNodeV2);
    const uint8_t options[16] = {0x00, 0x04, 0x02, 0x0A, 0x00, 0x00, 0x03, 0x07,
                                 0x00, 0x00, 0x00, 0x00, 0x03, 0x04, 0x05, 0x78};
    memcpy(h + 12, options, 16);
    h[28] = 0x13;
    kr_put_be32(h + 32, kSrc);
    kr_put_be32(h + 36, kVlan);
    memcpy(&f[kOverheadV2Resp], inner.data(), inner.size());
    return f;
}

// What the list stage does for a first fragment toward a version-2 node:
// the room, the outer head, a request header with its flow descriptor,
// the header finished.
int wrap_with_flowdesc(kr_packet_ctx_t *ctx)
{
    vmk_PktHandle *p = ctx->platform_pkt;
    const uint32_t len = ctx->length;
    if (kr_platform_packet_pull(p, kOverheadV2Desc) != 0) return -1;
    uint8_t *f = kr_platform_packet_data_header(p);
    vs_lanyxencap_t r{};
    r.pdu_type = KR_LANYX_REQUEST;
    r.flags = KR_LANYX_F_CLEAR | KR_LANYX_F_MORE_FIRST;
    r.version = 2;
    r.sequence = vns_tun_next_seqno();
    r.payload_length = (uint16_t)len;
    r.frame_len = (uint16_t)(len + kOverheadV2Desc);
    r.node.index = kNodeV2;
    r.profile_id = ctx->vns_profile_id;
    r.path_id = (uint16_t)(ctx->vns_path_index << 4 | (ctx->vns_position & 0x0F));
    r.pdu_object = ctx;
    r.packet = ctx;
    if (f == nullptr || vns_tun_add_l2_encap(f, &r) != 0) return -1;
    if (vs2_add_lanyxencap(f + KR_VNS_L2_ENCAP_LEN, &r) != 72) return -1;
    vs2_updateheader(ctx, p, 0, &r);
    vns_tun_update_packetcontext(ctx);
    return 0;
}

enum class Kind { encap, decap, encap_v2, encap_v2_flowdesc, decap_v2 };

uint32_t overhead_of(Kind k)
{
    switch (k) {
    case Kind::encap_v2: return kOverheadV2;
    case Kind::encap_v2_flowdesc: return kOverheadV2Desc;
    case Kind::decap_v2: return kOverheadV2Resp;
    default: return kOverhead;
    }
}

void run(benchmark::State &state, Kind kind)
{
    ensure_started();
    make_node();
    const uint32_t len = (uint32_t)state.range(0);
    const std::vector<uint8_t> inner = frame(len);
    const bool encap = kind == Kind::encap || kind == Kind::encap_v2 || kind == Kind::encap_v2_flowdesc;
    const uint32_t overhead = overhead_of(kind);
    const std::vector<uint8_t> wire = encap ? inner : kind == Kind::decap ? response(inner) : response_v2(inner);
    const uint16_t node = kind == Kind::encap ? kNode : kNodeV2;
    std::vector<vmk_PktHandle *> pkts(kBatch);
    for (vmk_PktHandle *&p : pkts) p = vmksim_PktCreate(wire.data(), (uint32_t)wire.size(), ~0u, 128);
    std::vector<kr_packet_ctx_t> ctxs(kBatch);
    std::vector<kr_vns_sdp_result_t> results(kBatch);
    std::vector<std::array<uint8_t, KR_VNS_VSN_COUNTERS>> blocks(kBatch);
    const uint32_t src = encap ? kSrc : kNodesPort;
    bool wrong = false;
    uint64_t ns = 0, frames = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kBatch; i++) {
            results[i] = kr_vns_sdp_result_t{};
            results[i].flow_id = 0x201;
            blocks[i].fill(0);
            context(ctxs[i], pkts[i], src, &results[i], blocks[i].data(), node);
        }
        const uint64_t t0 = ns_now();
        for (uint32_t i = 0; i < kBatch; i++) {
            uint32_t status = 0;
            uint8_t type = 0, record[64];
            const int rc = kind == Kind::encap_v2_flowdesc ? wrap_with_flowdesc(&ctxs[i])
                           : encap                          ? vs_tun_encap(&ctxs[i], &status, KR_LANYX_REQUEST)
                                                            : vs_tun_decap(&ctxs[i], nullptr, &type, record);
            wrong |= rc != 0 || status != 0;
        }
        ns += ns_now() - t0;
        frames += kBatch;
        // Back to the frame the loop starts from: the head taken off again,
        // or the response's head and header put back.
        for (uint32_t i = 0; i < kBatch; i++) {
            vmk_PktHandle *&p = pkts[i];
            if (ctxs[i].platform_pkt != p || p == nullptr) {
                if (ctxs[i].platform_pkt != nullptr) kr_platform_free_packet(ctxs[i].platform_pkt);
                p = vmksim_PktCreate(wire.data(), (uint32_t)wire.size(), ~0u, 128);
                wrong = true;
                continue;
            }
            const uint32_t have = kr_platform_packet_length(p);
            if (encap && have == len + overhead) {
                // A version-2 header says its version and length in its first two bytes.
                const uint8_t *h = kr_platform_packet_data_header(p) + KR_VNS_L2_ENCAP_LEN;
                if (kind != Kind::encap && (h[0] != 0x32 || 4u * h[1] + KR_VNS_L2_ENCAP_LEN != overhead)) wrong = true;
                if (kr_strip_packet(p, overhead) != 0) fail("taking the lanyx head off");
                kr_platform_set_pkt_len(p, len);
            } else if (!encap && have == len) {
                if (kind == Kind::decap_v2 && (results[i].wscale[0] != 7 || results[i].ip_frag_pkt_size != 1400 ||
                                               ctxs[i].vsn_index != kNodeV2))
                    wrong = true;
                if (kr_platform_packet_pull(p, overhead) != 0) fail("putting the response's head back");
                memcpy(kr_platform_packet_data_header(p), wire.data(), overhead);
            } else if (have != wire.size()) {
                wrong = true;
                kr_platform_free_packet(p);
                p = vmksim_PktCreate(wire.data(), (uint32_t)wire.size(), ~0u, 128);
            }
        }
        if (wrong) break;
    }
    for (vmk_PktHandle *p : pkts)
        if (p != nullptr) kr_platform_free_packet(p);
    const double per = frames > 0 ? (double)ns / (double)frames : 0;
    state.counters["ns_per_frame"] = per;
    const char *what = kind == Kind::encap              ? "lanyx encap, "
                       : kind == Kind::decap            ? "lanyx decap, "
                       : kind == Kind::encap_v2         ? "lanyx v2 encap, "
                       : kind == Kind::encap_v2_flowdesc ? "lanyx v2 encap+desc, "
                                                        : "lanyx v2 decap+opts, ";
    const std::string label = what + std::to_string(len) + " bytes";
    if (!wrong) g_lx_ns[label] = per;
    Outcome o;
    o.ns_per_frame = per;
    o.target = kind == Kind::encap || kind == Kind::decap ? 150 : 200;
    o.met = per <= o.target;
    if (wrong) {
        o.error = encap ? "the frame was not wrapped in place with a finished header"
                        : "the response was not unwrapped";
        state.SkipWithError(o.error);
    }
    g_outcomes[label] = o;
}

void BM_LanyxEncap(benchmark::State &state) { run(state, Kind::encap); }
void BM_LanyxDecap(benchmark::State &state) { run(state, Kind::decap); }
void BM_LanyxV2Encap(benchmark::State &state) { run(state, Kind::encap_v2); }
void BM_LanyxV2EncapFlowDesc(benchmark::State &state) { run(state, Kind::encap_v2_flowdesc); }
void BM_LanyxV2DecapOptions(benchmark::State &state) { run(state, Kind::decap_v2); }

// Large frames toward the version-1 node (node type 2: 1,514 bytes toward a
// virtual port): a 64 KB TCP frame marked for segmentation, wrapped and cut
// by the list function into segments that each get their outer head and
// header; a 2,752-byte frame wrapped and split into two lanyx fragments.
// Each frame is made outside the timed part, on a context with its own list.
struct list_ctx_t {
    kr_packet_ctx_t *ctx = nullptr;
    list_ctx_t()
    {
        size_t size = KR_PACKET_CTX_LIST_OFFSET + kr_platform_pktlist_struct_size();
        size = (size + 63) & ~(size_t)63;
        ctx = static_cast<kr_packet_ctx_t *>(std::aligned_alloc(64, size));
        if (ctx == nullptr) fail("a packet context");
        memset(static_cast<void *>(ctx), 0, size);
    }
    ~list_ctx_t() { std::free(ctx); }
    list_ctx_t(const list_ctx_t &) = delete;
    list_ctx_t &operator=(const list_ctx_t &) = delete;
};

constexpr uint32_t kLargeTcpPayload = 65000, kLargeMss = 1460, kFragPayload = 2752;

std::vector<uint8_t> large_frame(bool tcp)
{
    uint8_t d[6], s[6];
    mac_of(kDestFirst, d);
    mac_of(kSrc, s);
    std::vector<uint8_t> f = frame_of(d, s, tcp);
    const uint32_t head = tcp ? 54 : 42;
    f.resize(head + (tcp ? kLargeTcpPayload : kFragPayload - 42), 0x5a);
    kr_put_be16(&f[16], (uint16_t)(f.size() - 14));
    uint8_t *ip = &f[14];
    kr_put_be16(&ip[10], 0);
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += kr_get_be16(&ip[i]);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    kr_put_be16(&ip[10], (uint16_t)~sum);
    if (!tcp) kr_put_be16(&f[38], (uint16_t)(f.size() - 34));
    return f;
}

void large_case(benchmark::State &state, bool tcp)
{
    ensure_started();
    make_node();
    const std::vector<uint8_t> wire = large_frame(tcp);
    const uint32_t seg = 1514 - kOverhead - 54;
    const uint32_t want = tcp ? (kLargeTcpPayload + seg - 1) / seg : 2;
    // Enough frames per timed part that the clock's own cost is lost in them.
    const uint32_t kFrames = tcp ? 4 : kBatch;
    std::vector<list_ctx_t> ctxs(kFrames);
    std::vector<kr_vns_sdp_result_t> results(kFrames);
    std::vector<std::array<uint8_t, KR_VNS_VSN_COUNTERS>> blocks(kFrames);
    bool wrong = false;
    uint64_t ns = 0, frames = 0, segments = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kFrames; i++) {
            vmk_PktHandle *p = vmksim_PktCreate(wire.data(), (uint32_t)wire.size(), ~0u, 128);
            if (p == nullptr) fail("a large frame");
            if (tcp) kr_platform_packet_set_large_tcp(p, kLargeMss);
            kr_packet_ctx_t *c = ctxs[i].ctx;
            kr_init_packet_context(c);
            kr_packet_setup_context(c, p, kSrc);
            context(*c, p, kSrc, &results[i], blocks[i].data(), kNode);
            c->pktlist = kr_packet_embedded_list(c);
            results[i] = kr_vns_sdp_result_t{};
            blocks[i].fill(0);
        }
        const uint64_t t0 = ns_now();
        for (uint32_t i = 0; i < kFrames; i++) {
            kr_packet_ctx_t *c = ctxs[i].ctx;
            uint32_t status = 0;
            if (vs_tun_encap(c, &status, KR_LANYX_REQUEST) != 0 || status != 1) {
                wrong = true;
                continue;
            }
            c->vns_counters = nullptr;
            kr_platform_pktlist_add_head(c->pktlist, c->platform_pkt);
            wrong |= kr_vns_sdp_encap_list_stage(c, "ENCAP") != 0;
        }
        ns += ns_now() - t0;
        for (uint32_t i = 0; i < kFrames; i++) {
            kr_packet_ctx_t *c = ctxs[i].ctx;
            const uint32_t n = kr_platform_pktlist_size(c->pktlist);
            wrong |= n != want;
            segments += n;
            if (n != 0) {
                kr_platform_pktlist_free(c->pktlist);
            } else if (c->platform_pkt != nullptr) {
                kr_platform_free_packet(c->platform_pkt);
            }
            c->platform_pkt = nullptr;
        }
        frames += kFrames;
        if (wrong) break;
    }
    const double per = frames > 0 ? (double)ns / (double)frames : 0;
    const double per_seg = segments > 0 ? (double)ns / (double)segments : 0;
    state.counters["ns_per_frame"] = per;
    state.counters["ns_per_segment"] = per_seg;
    const std::string label = tcp ? "lanyx large TCP segmented, 64 KB" : "lanyx fragmented, 2752 bytes";
    if (!wrong) {
        g_lx_ns[label] = per;
        if (tcp) g_lx_ns[label + " per segment"] = per_seg;
    }
    Outcome o;
    o.ns_per_frame = per;
    const auto base = g_lx_ns.find("lanyx encap, 1400 bytes");
    if (base != g_lx_ns.end()) {
        o.target = tcp ? 2 * base->second : 3 * base->second;
        o.met = (tcp ? per_seg : per) <= o.target;
        o.per_copy = tcp;
        o.ns_per_copy = per_seg;
    }
    if (wrong) {
        o.error = tcp ? "the large frame did not leave in its segments" : "the frame did not leave in two fragments";
        state.SkipWithError(o.error);
    }
    g_outcomes[label] = o;
}
void BM_LanyxLargeTso(benchmark::State &state) { large_case(state, true); }
void BM_LanyxLargeFrag(benchmark::State &state) { large_case(state, false); }

template <bool kSerial>
void crc_case(benchmark::State &state)
{
    const uint32_t n = (uint32_t)state.range(0);
    std::vector<uint8_t> b(n);
    for (uint32_t i = 0; i < n; i++) b[i] = (uint8_t)(i * 131 + 7);
    uint64_t sum = 0, bytes = 0;
    const uint64_t t0 = ns_now();
    for (auto _ : state) {
        sum += kSerial ? crc_serial(b.data(), n) : vns_tun_crc16(b.data(), n);
        b[0]++;
        bytes += n;
    }
    const double per = bytes > 0 ? (double)(ns_now() - t0) / (double)bytes : 0;
    benchmark::DoNotOptimize(sum);
    state.counters["ns_per_byte"] = per;
    g_lx_ns[std::string(kSerial ? "bit-serial CRC, " : "lanyx CRC, ") + std::to_string(n) + " bytes"] = per;
}
void BM_LanyxCrc(benchmark::State &state) { crc_case<false>(state); }
void BM_LanyxCrcSerial(benchmark::State &state) { crc_case<true>(state); }

void figures()
{
    const auto plain = g_ns.find(std::string(kOneFlow.label) + "/32");
    for (const char *what : {"lanyx encap, ", "lanyx decap, "})
        for (uint32_t len : {64u, 1400u}) {
            const auto it = g_lx_ns.find(what + std::to_string(len) + " bytes");
            if (it == g_lx_ns.end() || plain == g_ns.end()) continue;
            printf("%s%u bytes: %.1f ns per frame, %.2f x the plain known-unicast frame's %.1f through the whole path\n",
                   what, (unsigned)len, it->second, it->second / plain->second, plain->second);
        }
    // Version 2 beside version 1 of the same run.
    for (const auto &[v2, v1] : {std::pair{"lanyx v2 encap, ", "lanyx encap, "}, {"lanyx v2 encap+desc, ", "lanyx encap, "},
                                 {"lanyx v2 decap+opts, ", "lanyx decap, "}})
        for (uint32_t len : {64u, 1400u}) {
            const std::string size = std::to_string(len) + " bytes";
            const auto a = g_lx_ns.find(v2 + size), b = g_lx_ns.find(v1 + size);
            if (a == g_lx_ns.end() || b == g_lx_ns.end()) continue;
            printf("%s%s: %.1f ns per frame, version 1 %.1f (%.2f x)\n", v2, size.c_str(), a->second, b->second,
                   a->second / b->second);
        }
    // Large frames beside the 1,400-byte frame's encapsulation of the same run.
    const auto base = g_lx_ns.find("lanyx encap, 1400 bytes");
    const auto tso = g_lx_ns.find("lanyx large TCP segmented, 64 KB");
    const auto tso_seg = g_lx_ns.find("lanyx large TCP segmented, 64 KB per segment");
    const auto frag = g_lx_ns.find("lanyx fragmented, 2752 bytes");
    if (base != g_lx_ns.end() && tso != g_lx_ns.end() && tso_seg != g_lx_ns.end())
        printf("target lanyx large TCP segmented, 64 KB: %.1f ns per frame, %.1f ns per segment, %.2f x the 1,400-byte "
               "encapsulation's %.1f (at most 2): %s\n",
               tso->second, tso_seg->second, tso_seg->second / base->second, base->second,
               tso_seg->second <= 2 * base->second ? "met" : "NOT MET");
    if (base != g_lx_ns.end() && frag != g_lx_ns.end())
        printf("target lanyx fragmented, 2752 bytes: %.1f ns per frame, %.2f x the 1,400-byte encapsulation's %.1f "
               "(at most 3): %s\n",
               frag->second, frag->second / base->second, base->second,
               frag->second <= 3 * base->second ? "met" : "NOT MET");
    for (uint32_t n : {52u, 1400u}) {
        const auto crc = g_lx_ns.find("lanyx CRC, " + std::to_string(n) + " bytes");
        if (crc == g_lx_ns.end()) continue;
        const auto serial = g_lx_ns.find("bit-serial CRC, " + std::to_string(n) + " bytes");
        printf("target %-36s %7.2f ns per byte (at most 1): %s", ("lanyx CRC, " + std::to_string(n) + " bytes").c_str(),
               crc->second, crc->second <= 1 ? "met" : "NOT MET");
        if (serial != g_lx_ns.end()) printf("; %.2f x the bit-serial CRC's %.2f", crc->second / serial->second, serial->second);
        printf("\n");
    }
}

}  // namespace lanyx

// ---- Service insertion on the frame path --------------------------------------------------------
//
// A port bound to a path of one layer-2 node of header version 1 (in VLAN
// 10, behind its own virtual port, whose transmit function keeps what the
// node is sent); the service-insertion port (LTL 6) in VLAN 10 too. The node
// is a stand-in: each request it is sent becomes its response in place (the
// outer addresses swapped, type 2, verdict permit, its index, the CRC) and
// goes back from its port through stage 22. Lists of 32 TCP segments from
// the bound port to the first destination: established connections whose
// flows hold a cached permit at 1,000 and 100,000 live flows, against the
// same frames from an unbound port; the first frame of a connection (the
// flow pair made, the path walked, the frame wrapped for the node) and the
// node's response (unwrapped with its CRC checked, the verdict stored, the
// frame re-injected to its destination); a flood of SYNs of new tuples
// until the 65,535 connections are taken and on past them, with no
// embryonic flow and with 1,000 waiting; and the TCP tracking of an
// established connection's segments against the same segments untracked
// (BM_ServiceTcpTrack). Each case starts the flow manager afresh.
namespace service {

// Past the VXLAN interface (150), which the cases after these make anew.
constexpr uint32_t kBound = 152, kNodePort = 153;
constexpr uint16_t kNode = 30, kPath = 10;
constexpr uint32_t kBatch = 32;
constexpr uint32_t kHead = KR_VNS_L2_ENCAP_LEN, kHeader = 52;
const uint8_t kNodeMac[6] = {0x02, 0x00, 0x0c, 0x00, 0x00, (uint8_t)kNode};
const uint8_t kServiceMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x06};

std::map<std::string, double> g_svc_ns;   // ns per frame by figure
vmk_PktList g_node_rx = nullptr;          // what reached the node's port
uint64_t g_node_frames = 0;

uint32_t to_node(uint32_t, void *, vmk_PktList list)
{
    g_node_frames += kr_platform_pktlist_size(list);
    kr_platform_pktlist_append(g_node_rx, list);
    return 0;
}

uint64_t heap_bytes(const kr_heap_t *h)
{
    return h != nullptr ? vmksim_HeapBytesInUse(static_cast<vmk_HeapID>(h->platform_heap)) : 0;
}
uint64_t pool_bytes(const kr_mempool_t *p) { return p != nullptr ? (uint64_t)p->total_pages * p->page_size : 0; }

// The flow manager's tables, as bench/flow_table.cpp accounts them.
double bytes_per_flow()
{
    const uint64_t heaps = heap_bytes(vns_flowhashtable_heap) + heap_bytes(vns_flowtable_heap) +
                           heap_bytes(vns_conntable_heap) + heap_bytes(vns_flowtimer_heap) +
                           heap_bytes(vns_flowhashtable_lock_heap) + heap_bytes(vns_flowconntable_lock_heap);
    const uint64_t pools = pool_bytes(vns_flowhashbucket_mempool) + pool_bytes(vns_flowentry_mempool) +
                           pool_bytes(vns_connentry_mempool) + pool_bytes(vns_fraglist_mempool) +
                           pool_bytes(vns_flowstatsblk_mempool);
    return (double)(heaps + pools) / (double)(VNS_FLOW_TABLE_SIZE - 1);
}

void learn_mac(const uint8_t mac[6], uint32_t ltl)
{
    uint32_t svlan = 0;
    bridge_rtupdate(&ft, mac, 0, 0, ltl, &svlan, 0, (uint16_t)g_bd);
}

void setup()
{
    ensure_started();
    static bool made = false;
    if (!made) {
        made = true;
        if (kr_platform_pktlist_init(&g_node_rx) != 0) fail("kr_platform_pktlist_init");
        uint8_t type[4];
        kr_put_le32(type, KR_PORT_TYPE_VIRT);
        if (kr_get_valid_port_entry(KR_LTL_SDP) == nullptr && kr_create_port(KR_LTL_SDP, type) != 0)
            fail("the service port");
        kr_port_entry_t *sp = kr_get_ltl_port_entry(KR_LTL_SDP);
        memcpy(sp->mac, kServiceMac, 6);
        sp->port_mode = sp->cp_info.port_mode = KR_PORT_MODE_ACCESS;
        sp->native_vlan = kVlan;
        sp->cbl_state = sp->cp_info.cbl_state = 1;
        sp->platform_device = &g_device;
        sp->transmit_list = take_back;
        uint8_t buf[4];
        kr_put_le32(buf, KR_LTL_SDP);
        if (kr_add_bd_port(g_bd, buf) != 0) fail("the service port's domain");
        make_port(kBound, kVlan, g_bd);
        make_port(kNodePort, kVlan, g_bd);
        kr_port_entry_t *np = kr_get_ltl_port_entry(kNodePort);
        memcpy(np->mac, kNodeMac, 6);
        np->transmit_list = to_node;

        uint8_t rec[KR_VNS_VSN_CFG_SIZE] = {};
        kr_put_le16(rec + KR_VSNC_INDEX, kNode);
        rec[KR_VSNC_VALID] = 1;
        kr_put_be32(rec + KR_VSNC_IP, 0x0a0c0000 + kNode);
        rec[KR_VSNC_TYPE] = 2;   // header version 1
        kr_put_le16(rec + KR_VSNC_BD, (uint16_t)g_bd);
        if (kr_vns_sdp_vsn_cfg(0, rec) != 0) fail("the service node");
        // Global port numbers, which the node's header carries both ways.
        for (uint32_t ltl : {kBound, kDestFirst}) {
            kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
            e->if_index = e->veth_if_index = 0x1A000000u | ltl;
            kr_put_le32(buf, ltl);
            if (kr_pixm_gltl_set_lltl(0x1A000000u | ltl, buf) != 0) fail("a global port number");
        }
        uint8_t bind[KR_VNS_PPCFG_SIZE] = {};
        kr_put_le16(bind + KR_VNSB_VSN, kNode);
        memcpy(bind + KR_VNSB_MAC, kNodeMac, 6);
        if (kr_vns_sdp_ppcfg(KR_VNS_PPCFG_VSN_MAC, bind) != 0) fail("the service node's MAC");
        uint8_t p[KR_VNS_SVCPATH_CFG_SIZE] = {};
        kr_put_le16(p + KR_SPC_INDEX, kPath);
        p[KR_SPC_VALID] = 1;
        p[KR_SPC_SINGLE_NODE] = 1;   // a node of header version 1 serves one alone
        p[KR_SPC_NUM_SVCS] = 1;
        kr_put_le16(p + KR_SPC_SVCS + KR_SPC_SVC_VSN, kNode);
        if (kr_vns_sdp_svcpath_cfg(0, p) != 0) fail("the service path");
        memset(bind, 0, sizeof bind);
        kr_put_le16(bind + KR_VNSB_SVCPATH, kPath);
        kr_put_le32(bind + KR_VNSB_LTL, kBound);
        if (kr_vns_sdp_ppcfg(KR_VNS_PPCFG_BIND, bind) != 0) fail("binding the serviced port");
    }
    // The learning case empties VLAN 10's domain.
    uint8_t mac[6];
    for (uint32_t ltl : {kSrc, kDestFirst, kBound}) {
        mac_of(ltl, mac);
        learn_mac(mac, ltl);
    }
    learn_mac(kNodeMac, kNodePort);
    learn_mac(kServiceMac, KR_LTL_SDP);
    // No connection of an earlier case.
    vns_flow_graceful_exit(VNS_FM_EXIT_ALL);
    if (vns_flow_init(nullptr) < 0) fail("vns_flow_init");
    kr_cache_cleanup();
    g_tx.keep_ltl = 0;
}

// Connection 'n' in the frame at 'f' (from 'src' to the first destination):
// source address and port from n, SYN or ACK.
void set_conn(uint8_t *f, uint32_t src, uint32_t n, bool syn)
{
    mac_of(kDestFirst, f);
    mac_of(src, f + 6);
    uint8_t *ip = f + 14;
    kr_put_be32(&ip[12], 0x0C000000u | (n >> 4));
    ip[10] = ip[11] = 0;
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += kr_get_be16(&ip[i]);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    kr_put_be16(&ip[10], (uint16_t)~sum);
    kr_put_be16(&ip[20], (uint16_t)(1024 + (n & 15)));
    ip[33] = syn ? 0x02 : 0x10;
}

vmk_PktList new_list(uint32_t src, uint32_t first, bool syn)
{
    vmk_PktList list = nullptr;
    if (kr_platform_pktlist_init(&list) != 0) fail("kr_platform_pktlist_init");
    uint8_t d[6], s[6];
    mac_of(kDestFirst, d);
    mac_of(src, s);
    const std::vector<uint8_t> f = frame_of(d, s, true);
    for (uint32_t i = 0; i < kBatch; i++) {
        vmk_PktHandle *p = vmksim_PktCreate(f.data(), (uint32_t)f.size(), ~0u, KR_VNS_ENCAP_HEADROOM);
        set_conn(kr_platform_packet_mac_header(p), src, first + i, syn);
        kr_platform_pktlist_enqueue(list, p, nullptr);
    }
    return list;
}

void renumber(vmk_PktList list, uint32_t src, uint32_t first, uint32_t conns, bool syn)
{
    kr_pktlist_walk walk(list);
    uint32_t i = 0;
    for (vmk_PktHandle *p = walk.pkt(); p != nullptr; p = walk.next(), i++)
        set_conn(kr_platform_packet_mac_header(p), src, conns ? (first + i) % conns : first + i, syn);
}

void free_list(vmk_PktList list)
{
    kr_platform_pktlist_free(list);
    vmk_PktListFree(list);
}

// The node's response, in place, to every request in 'list'; false when one
// is not a version-1 request.
bool answer(vmk_PktList list)
{
    kr_pktlist_walk walk(list);
    for (vmk_PktHandle *p = walk.pkt(); p != nullptr; p = walk.next()) {
        uint8_t *f = kr_platform_packet_mac_header(p);
        if (f == nullptr || kr_platform_packet_length(p) < kHead + kHeader || f[kHead] != 1 ||
            f[kHead + 1] != KR_LANYX_REQUEST)
            return false;
        memcpy(f, kServiceMac, 6);
        memcpy(f + 6, kNodeMac, 6);
        uint8_t *h = f + kHead;
        h[1] = KR_LANYX_RESPONSE;
        h[21] = 1;   // permit
        kr_put_be16(h + 22, 1);   // offload: the flow's later frames are not sent
        memset(h + 24, 0, 4);
        kr_put_be16(h + 36, kNode);
        h[16] = h[17] = 0;
        uint8_t host[kHeader];
        for (uint32_t w = 0; w < kHeader; w += 4)
            for (uint32_t i = 0; i < 4; i++) host[w + i] = h[w + 3 - i];
        kr_put_be16(h + 16, vns_tun_crc16(host, kHeader));
    }
    return true;
}

// 'conns' connections from 'first' on, each SYN sent and permitted by the
// node. False when a frame went astray.
bool establish(uint32_t first, uint32_t conns)
{
    vmk_PktList list = new_list(kBound, first, true);
    bool ok = true;
    for (uint32_t done = 0; ok && done < conns; done += kBatch) {
        renumber(list, kBound, first + done, 0, true);
        g_node_frames = 0;
        g_tx.delivered = 0;
        kr_sched_packet_list(kBound, list, 0, -1);
        ok = g_node_frames == kBatch && answer(g_node_rx);
        kr_sched_packet_list(kNodePort, g_node_rx, 0, -1);
        ok = ok && g_tx.delivered == kBatch;
        kr_platform_pktlist_free(g_node_rx);
        kr_platform_pktlist_append(list, g_tx.recycle);
        if (kr_platform_pktlist_size(list) != kBatch) {
            kr_platform_pktlist_free(list);
            free_list(list);
            list = new_list(kBound, first, true);
        }
    }
    free_list(list);
    return ok;
}

void report(benchmark::State &state, const std::string &figure, uint64_t ns, uint64_t frames, const char *error)
{
    const double per = frames ? (double)ns / (double)frames : 0;
    state.counters["ns_per_frame"] = per;
    if (error != nullptr) {
        g_frames_mishandled = true;
        state.SkipWithError(error);
        return;
    }
    g_svc_ns[figure] = per;
}

// Established connections with a cached permit ('bound'), or the same
// frames from the unbound source port. Arg: live flows (two per connection).
// 'dump_name' cuts the loop out for callgrind under that name and the list
// length, and 'live' then gives the flows (else range(0)).
void flows_case(benchmark::State &state, bool bound, const char *dump_name = nullptr, uint32_t live = 0)
{
    setup();
    const uint32_t flows = dump_name != nullptr ? live : (uint32_t)state.range(0), conns = flows / 2;
    const char *error = nullptr;
    if (bound && !establish(0, conns)) error = "a first frame was not redirected and answered";
    const uint32_t src = bound ? kBound : kSrc;
    vmk_PktList list = new_list(src, 0, false);
    uint32_t next = 0;
    uint64_t ns = 0, frames = 0;
    g_node_frames = 0;
    g_tx.delivered = 0;
    const uint64_t allocs0 = g_allocs.load(std::memory_order_relaxed);
    // The dump's name must outlive the request's statement.
    const std::string dump = dump_name != nullptr ? std::string(dump_name) + "/" + std::to_string(kBatch) : "";
    if (dump_name != nullptr) FRAME_PATH_LOOP_BEGIN();
    for (auto _ : state) {
        if (error != nullptr) break;
        renumber(list, src, next, conns, false);
        next = (next + kBatch) % conns;
        const uint64_t t0 = ns_now();
        kr_sched_packet_list(src, list, 0, -1);
        ns += ns_now() - t0;
        frames += kBatch;
        kr_platform_pktlist_append(list, g_tx.recycle);
    }
    if (dump_name != nullptr) FRAME_PATH_LOOP_END(dump.c_str());
    const uint64_t allocs = g_allocs.load(std::memory_order_relaxed) - allocs0;
    if (error == nullptr && (g_tx.delivered != frames || g_node_frames != 0))
        error = bound ? "frames of permitted flows did not go straight to their destination" : "frames lost";
    kr_platform_pktlist_free(g_node_rx);
    free_list(list);
    state.counters["allocs_per_frame"] = FRAME_PATH_COUNT_ALLOCS && frames ? (double)allocs / (double)frames : -1;
    report(state, (dump_name != nullptr ? std::string(dump_name) + ": " : std::string()) + (bound ? "flow hit, " : "unbound, ") +
                      std::to_string(flows) + " flows",
           ns, frames, error);
}
void BM_ServiceFlowHit(benchmark::State &state) { flows_case(state, true); }
void BM_ServiceUnbound(benchmark::State &state) { flows_case(state, false); }

// The first frames of new connections to the node, and the node's responses
// back through stage 22 to the destination, timed apart.
void BM_ServiceFirstFrame(benchmark::State &state)
{
    setup();
    vmk_PktList list = new_list(kBound, 0, true);
    uint32_t next = 0;
    uint64_t first_ns = 0, resp_ns = 0, frames = 0;
    const char *error = nullptr;
    for (auto _ : state) {
        renumber(list, kBound, next, 0, true);
        next += kBatch;
        g_node_frames = 0;
        g_tx.delivered = 0;
        const uint64_t t0 = ns_now();
        kr_sched_packet_list(kBound, list, 0, -1);
        const uint64_t t1 = ns_now();
        first_ns += t1 - t0;
        if (g_node_frames != kBatch || !answer(g_node_rx)) {
            error = "a first frame did not reach the node wrapped";
            break;
        }
        const uint64_t t2 = ns_now();
        kr_sched_packet_list(kNodePort, g_node_rx, 0, -1);
        resp_ns += ns_now() - t2;
        frames += kBatch;
        kr_platform_pktlist_free(g_node_rx);
        if (g_tx.delivered != kBatch) {
            error = "a response was not re-injected to its destination";
            break;
        }
        kr_platform_pktlist_append(list, g_tx.recycle);
        if (kr_platform_pktlist_size(list) != kBatch) {
            error = "frames lost";
            break;
        }
    }
    kr_platform_pktlist_free(g_node_rx);
    free_list(list);
    state.counters["response_ns_per_frame"] = frames ? (double)resp_ns / (double)frames : 0;
    report(state, "first frame", first_ns, frames, error);
    if (error == nullptr) g_svc_ns["response"] = frames ? (double)resp_ns / (double)frames : 0;
}

// SYNs of new tuples until every connection is taken, then as many lists
// again past the ceiling; Arg: embryonic flows waiting (for tuples none of
// the SYNs has).
void BM_ServiceFlood(benchmark::State &state)
{
    setup();
    const uint32_t embryonic = (uint32_t)state.range(0);
    const char *error = nullptr;
    for (uint32_t i = 0; error == nullptr && i < embryonic; i++) {
        const vns_emb_request_t r{0x0D000000u + i, 8080, kNode, 6, 3, 0, 0};
        if (vns_flow_create_embryonic(nullptr, &r) != 0) error = "an embryonic flow was refused";
    }
    const uint32_t room = VNS_CONN_TABLE_SIZE - 1 - embryonic;
    const uint32_t lists = room / kBatch, past = 256;
    uint64_t below_ns = 0, past_ns = 0, below = 0, beyond = 0, past_allocs = 0;
    const uint64_t no_cid0 = vns_flowstats_table.flowstatsblk[kNode] ? vns_flowstats_table.flowstatsblk[kNode]->counter[VNS_FS_NO_CID] : 0;
    for (auto _ : state) {
        for (uint32_t l = 0; error == nullptr && l < lists + past; l++) {
            vmk_PktList list = new_list(kBound, l * kBatch, true);
            g_node_frames = 0;
            const uint64_t a0 = g_allocs.load(std::memory_order_relaxed);
            const uint64_t t0 = ns_now();
            kr_sched_packet_list(kBound, list, 0, -1);
            const uint64_t t = ns_now() - t0;
            if (l < lists) {
                below_ns += t;
                below += kBatch;
            } else if (l >= lists + 1) {   // the list that crosses the ceiling is left out
                past_ns += t;
                beyond += kBatch;
                past_allocs += g_allocs.load(std::memory_order_relaxed) - a0;
            }
            if (g_node_frames != kBatch) error = "a new connection's frame was not redirected";
            kr_platform_pktlist_free(g_node_rx);
            free_list(list);
        }
    }
    const uint64_t no_cid = (vns_flowstats_table.flowstatsblk[kNode] ? vns_flowstats_table.flowstatsblk[kNode]->counter[VNS_FS_NO_CID] : 0) - no_cid0;
    if (error == nullptr && no_cid < beyond) error = "frames past the ceiling were not counted";
    state.counters["past_ns_per_frame"] = beyond ? (double)past_ns / (double)beyond : 0;
    state.counters["past_allocs_per_frame"] = FRAME_PATH_COUNT_ALLOCS && beyond ? (double)past_allocs / (double)beyond : -1;
    state.counters["bytes_per_flow"] = bytes_per_flow();
    const std::string tag = std::to_string(embryonic) + " embryonic";
    report(state, "new pair, " + tag, below_ns, below, error);
    if (error == nullptr) {
        g_svc_ns["past the ceiling, " + tag] = beyond ? (double)past_ns / (double)beyond : 0;
        g_svc_ns["past-ceiling allocs, " + tag] = FRAME_PATH_COUNT_ALLOCS && beyond ? (double)past_allocs / (double)beyond : -1;
    }
}

// TCP tracking: one established connection of the bound port at a Ferrox
// node with all three TCP state checks, segment by segment through the flow
// manager's entry as stages 2 and 23 call it: host A's 100-byte data
// segments and host B's acknowledgements alternating, each moving its
// stream on. Against the same segments with tracking off: the context's TCP
// header pointer taken away once parsed, which only the tracking reads on
// this road (the flow key takes the parsed ports).
namespace tcptrack {

constexpr uint16_t kTcpNode = 31;
constexpr uint32_t kHostA = 0x0C010005, kHostB = 0x0C010006;
constexpr uint32_t kPairs = 32;   // timed together

struct Seg {
    kr_packet_ctx_t ctx;
    kr_vns_sdp_result_t res;
    uint8_t counters[KR_VNS_STAGE_COUNTERS];
};

// A context over a new packet of one segment, parsed as the classification
// leaves it.
Seg *segment(bool from_a, uint8_t flags, uint32_t seq, uint32_t ack, uint32_t dlen)
{
    std::vector<uint8_t> f(54 + dlen, 0);
    uint8_t a[6], b[6];
    mac_of(kBound, a);
    mac_of(kDestFirst, b);
    memcpy(&f[0], from_a ? b : a, 6);
    memcpy(&f[6], from_a ? a : b, 6);
    kr_put_be16(&f[12], 0x0800);
    uint8_t *ip = &f[14];
    ip[0] = 0x45;
    kr_put_be16(ip + 2, (uint16_t)(40 + dlen));
    ip[8] = 64;
    ip[9] = 6;
    kr_put_be32(ip + 12, from_a ? kHostA : kHostB);
    kr_put_be32(ip + 16, from_a ? kHostB : kHostA);
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += kr_get_be16(ip + i);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    kr_put_be16(ip + 10, (uint16_t)~sum);
    uint8_t *th = ip + 20;
    kr_put_be16(th, from_a ? 40000 : 80);
    kr_put_be16(th + 2, from_a ? 80 : 40000);
    kr_put_be32(th + 4, seq);
    kr_put_be32(th + 8, ack);
    th[12] = 0x50;
    th[13] = flags;
    kr_put_be16(th + 14, 65535);
    auto *s = new Seg{};
    kr_init_packet_context(&s->ctx);
    kr_packet_take(&s->ctx, vmksim_PktCreate(f.data(), (uint32_t)f.size(), ~0u, 0));
    s->ctx.src_ltl = from_a ? kBound : kDestFirst;
    s->ctx.dest_ltl = from_a ? kDestFirst : kBound;
    memcpy(s->ctx.dmac, &f[0], 6);
    memcpy(s->ctx.smac, &f[6], 6);
    s->ctx.vsn_index = kTcpNode;
    s->ctx.vns_path_index = kPath;
    s->ctx.vns_flags = from_a ? KR_VNS_PKT_INGRESS : KR_VNS_PKT_EGRESS;
    s->ctx.vns_num_svcs = 1;
    s->ctx.vns_path_version = 1;
    s->ctx.vns_result = &s->res;
    s->ctx.vns_counters = s->counters;
    (void)vns_classify_packet(&s->ctx);
    return s;
}

void release(Seg *s)
{
    kr_platform_free_packet(s->ctx.platform_pkt);
    delete s;
}

uint8_t process(Seg *s)
{
    vns_flow_result_t r{};
    return vns_flow_process_packet(&s->ctx, &r);
}

void put_seq_ack(Seg *s, uint32_t seq, uint32_t ack)
{
    uint8_t *th = kr_platform_packet_mac_header(s->ctx.platform_pkt) + 34;
    kr_put_be32(th + 4, seq);
    kr_put_be32(th + 8, ack);
}

void node()
{
    uint8_t rec[KR_VNS_VSN_CFG_SIZE] = {};
    kr_put_le16(rec + KR_VSNC_INDEX, kTcpNode);
    rec[KR_VSNC_VALID] = 1;
    kr_put_be32(rec + KR_VSNC_IP, 0x0a0c0000 + kTcpNode);
    rec[KR_VSNC_TYPE] = KR_VSN_TYPE_FERROX;
    rec[KR_VSNC_TCP_STATE_CHECK] = 7;
    kr_put_le16(rec + KR_VSNC_BD, (uint16_t)g_bd);
    if (kr_vns_sdp_vsn_cfg(0, rec) != 0) fail("the Ferrox node");
}

// Arg 1: tracking on; 0: the same segments with it off.
void BM_ServiceTcpTrack(benchmark::State &state)
{
    setup();
    node();
    const bool on = state.range(0) != 0;
    const char *error = nullptr;
    const uint32_t isn_a = 0xFFFF0000u, isn_b = 5000;   // A's stream crosses 2^32 during the run
    Seg *hs[3] = {segment(true, 0x02, isn_a, 0, 0), segment(false, 0x12, isn_b, isn_a + 1, 0),
                  segment(true, 0x10, isn_a + 1, isn_b + 1, 0)};
    for (Seg *s : hs) {
        if (process(s) == VNS_ACTION_DENY) error = "a handshake segment was denied";
        release(s);
    }
    Seg *data = segment(true, 0x18, isn_a + 1, isn_b + 1, 100);
    Seg *ack = segment(false, 0x10, isn_b + 1, isn_a + 101, 0);
    if (data->ctx.h.raw == nullptr || ack->ctx.h.raw == nullptr) error = "a segment's TCP header was not parsed";
    if (!on) data->ctx.h.raw = ack->ctx.h.raw = nullptr;
    uint32_t seq = isn_a + 1;
    uint64_t ns = 0, segments = 0, denied = 0;
    const uint64_t allocs0 = g_allocs.load(std::memory_order_relaxed);
    for (auto _ : state) {
        if (error != nullptr) break;
        const uint64_t t0 = ns_now();
        for (uint32_t i = 0; i < kPairs; i++) {
            put_seq_ack(data, seq, isn_b + 1);
            denied += process(data) == VNS_ACTION_DENY;
            seq += 100;
            put_seq_ack(ack, isn_b + 1, seq);
            denied += process(ack) == VNS_ACTION_DENY;
        }
        ns += ns_now() - t0;
        segments += 2 * kPairs;
    }
    const uint64_t allocs = g_allocs.load(std::memory_order_relaxed) - allocs0;
    if (error == nullptr && denied != 0) error = "a segment of the established connection was denied";
    if (error == nullptr && on) {
        // The tracking followed A's stream to its last acknowledgement.
        vns_flowentry_t *fe = nullptr;
        for (uint32_t i = 1; i < VNS_FLOW_TABLE_SIZE && fe == nullptr; i++) {
            vns_flowentry_t *f = vns_flowtable[i];
            if (f != nullptr && f->in_use != 0 && f->layer == VNS_FLOW_L4 && f->addr_a == kHostA) fe = f;
        }
        const vns_connentry_t *c = fe != nullptr ? vns_conntable[vns_id_index(fe->cid)] : nullptr;
        if (c == nullptr || c->fsm.tcp[fe->slot].fsm.state != VNS_TCP_ESTABLISHED || c->fsm.tcp[fe->slot].una != seq)
            error = "the tracking did not follow the connection";
    }
    release(data);
    release(ack);
    state.counters["allocs_per_frame"] = FRAME_PATH_COUNT_ALLOCS && segments ? (double)allocs / (double)segments : -1;
    report(state, on ? "tcp tracking on" : "tcp tracking off", ns, segments, error);
}

}  // namespace tcptrack

void register_cases(long fixed)
{
    const std::pair<const char *, void (*)(benchmark::State &)> cases[] = {{"BM_ServiceUnbound", BM_ServiceUnbound},
                                                                           {"BM_ServiceFlowHit", BM_ServiceFlowHit}};
    for (const auto &[name, fn] : cases) {
        benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(name, fn);
        b->Arg(1000)->Arg(100000);
        if (fixed > 0) b->Iterations(fixed);
    }
    // Each list makes 32 connections: the run stays far below the ceiling.
    benchmark::RegisterBenchmark("BM_ServiceFirstFrame", BM_ServiceFirstFrame)->Iterations(fixed > 0 ? fixed : 512);
    benchmark::RegisterBenchmark("BM_ServiceFlood", BM_ServiceFlood)->Arg(0)->Arg(1000)->Iterations(1);
    benchmark::internal::Benchmark *t = benchmark::RegisterBenchmark("BM_ServiceTcpTrack", tcptrack::BM_ServiceTcpTrack);
    t->Arg(0)->Arg(1);
    if (fixed > 0) t->Iterations(fixed);
}

void figures()
{
    auto get = [](const std::string &k) {
        const auto it = g_svc_ns.find(k);
        return it != g_svc_ns.end() ? it->second : -1.0;
    };
    double over_small = -1;
    for (uint32_t flows : {1000u, 100000u}) {
        const double hit = get("flow hit, " + std::to_string(flows) + " flows");
        const double bare = get("unbound, " + std::to_string(flows) + " flows");
        if (hit < 0 || bare < 0) {
            printf("target %-36s not measured\n", ("service flow hit, " + std::to_string(flows) + " flows").c_str());
            continue;
        }
        const double over = hit - bare;
        if (flows == 1000) over_small = over;
        const bool met = over <= 250 && (flows == 1000 || over_small < 0 || hit <= 1.5 * get("flow hit, 1000 flows"));
        printf("target %-36s %7.1f ns per frame over the unbound port's %.1f (at most 250%s): %s\n",
               ("service flow hit, " + std::to_string(flows) + " flows").c_str(), over, bare,
               flows == 1000 ? "" : ", and 1.5 x the 1,000-flow case", met ? "met" : "NOT MET");
    }
    for (const char *what : {"first frame", "response"}) {
        const double ns = get(what);
        if (ns < 0) {
            printf("target service %-28s not measured\n", what);
            continue;
        }
        printf("target %-36s %7.1f ns per frame (at most 1500): %s\n",
               (std::string("service ") + what + (what[0] == 'f' ? " of a connection" : " through stage 22")).c_str(),
               ns, ns <= 1500 ? "met" : "NOT MET");
    }
    const double track_on = get("tcp tracking on"), track_off = get("tcp tracking off");
    if (track_on < 0 || track_off < 0)
        printf("target %-36s not measured\n", "service TCP tracking");
    else
        printf("target %-36s %7.1f ns per segment over tracking off's %.1f (at most 40): %s\n",
               "service TCP tracking, established", track_on - track_off, track_off,
               track_on - track_off <= 40 ? "met" : "NOT MET");
    const double none = get("new pair, 0 embryonic"), some = get("new pair, 1000 embryonic");
    if (none >= 0)
        printf("service flood: %.1f ns per new flow pair, %.1f per frame past the 65,535 connections (%.2f allocations "
               "per frame); %.1f bytes per flow in the flow manager's tables\n",
               none, get("past the ceiling, 0 embryonic"), get("past-ceiling allocs, 0 embryonic"), bytes_per_flow());
    if (none >= 0 && some >= 0)
        printf("target %-36s %7.1f ns per frame over no embryonic flow's %.1f (at most 60): %s; past the ceiling %.1f\n",
               "service flood, 1,000 embryonic", some - none, none, some - none <= 60 ? "met" : "NOT MET",
               get("past the ceiling, 1000 embryonic"));
}

}  // namespace service

// ---- Every stage registered --------------------------------------------------------------
//
// The stages of every subsystem registered, as the module's start leaves
// them: the four first cases with nothing configured, each feature by itself
// on the source port or its VLAN (set up by its own section above), and all
// of them at once. The figures set each against the same one flow with
// nothing configured.
namespace allstages {

enum Feature : uint32_t {
    kAcl = 1u << 0,       // an ingress list of 1,000 IPv4 rules on the source port
    kQos = 1u << 1,       // 8 classes, the frames' class policed and marked
    kMonitor = 1u << 2,   // a five-tuple input monitor on the source port
    kSnoop = 1u << 3,     // VLAN 10 snooped and inspected, the source port guarded
    kZone = 1u << 4,      // the source port in a zone: its frames go to the zone's service VM
    kOverlay = 1u << 5,   // a VXLAN interface active (the all-on case; its own cases run vxlan::run)
    kService = 1u << 6,   // a port bound to a service chain (the all-on case; its own case runs service::flows_case)
    kAll = (1u << 7) - 1,
};

uint32_t g_stages = 0;   // registered stages, after the last start

// The starts the module's data-path start makes that the program's start
// did not: the ACL engine, the QoS tables, the zone table, the overlay and
// the layer-3 module (DHCP snooping, flow monitoring and service insertion
// are already up).
void register_every_stage()
{
    ensure_started();
    acl::ensure_engine();
    qos::start();
    if (vzone_table[1] == nullptr && kr_vsim_init() != 0) fail("kr_vsim_init");
    if (lisp_stage_is_up == 0 && kr_lisp_init() != 0) fail("kr_lisp_init");
    if (kr_stages[KR_L3_STAGE].func == nullptr && kr_l3_init() != 0) fail("kr_l3_init");
    g_stages = 0;
    for (uint32_t s = 0; s < KR_MAX_STAGES; s++)
        g_stages += kr_stages[s].func != nullptr || kr_stages[s].listfunc != nullptr || kr_stages[s].midfunc != nullptr;
}

// VLAN 10 snooped and inspected, the source port trusted and guarded, its
// sender (10.1.1.1) bound in the place of the last of the other section's
// 2,048 bindings, which fill the table.
void snooping(bool on)
{
    static bool bound = false;
    snoop::make_ports();
    if (on && !bound) {
        const uint32_t last = snoop::kBindings - 1;
        const uint8_t filler[6] = {0x02, 0x30, 0x00, 0x00, (uint8_t)(last >> 8), (uint8_t)last};
        vmk_SpinlockLock(dhcps_bt_lock);
        const uint32_t rc = kr_dhcps_binding_entry_remove(&kr_dhcp_bt, filler, kVlan, KR_DHCPS_BE_DYNAMIC, 0);
        vmk_SpinlockUnlock(dhcps_bt_lock);
        if (rc != 0) fail("kr_dhcps_binding_entry_remove");
        uint8_t mac[6];
        mac_of(kSrc, mac);
        snoop::bind(mac, 0x0a010101, kSrc);
        bound = true;
    }
    snoop::set_stage3(on);
    kr_dhcps_vlan_policy_table_t *vt = kr_dhcps_vlan_policy_table_ptr;
    vt->dhcp_snoop_enable = on ? 1 : 0;
    vt->dhcp_vlan_enable[kVlan] = on ? 1 : 0;
    vt->dai_vlan[kVlan].dai_enable = on ? 1 : 0;
    kr_get_ltl_port_entry(kSrc)->dhcps_flags = on ? (uint8_t)(KR_DHCPS_PORT_DHCP_TRUSTED | KR_DHCPS_PORT_IPSG) : 0;
    kr_dhcps_port_policy_table_ptr->dhcp[kSrc].dhcp_trust = on ? KR_DHCPS_TRUSTED : KR_DHCPS_UNTRUSTED;
    kr_dhcps_port_policy_table_ptr->dai[kSrc].dai_trust = on ? KR_DHCPS_TRUSTED : KR_DHCPS_UNTRUSTED;
}

struct Row {
    const char *name;
    const Case *base;
    uint32_t features;
    double target;   // ns per frame (per copy for broadcast), or added over the plain flow; 0 none
};

const Case kAllOneFlow = {"every stage, nothing configured: known unicast, one flow", Dest::one, false, false, false, true, 20};
const Case kAllManyDests = {"every stage, nothing configured: 32 destinations", Dest::many, false, false, false, true, 70};
const Case kAllBroadcast = {"every stage, nothing configured: broadcast to 8", Dest::broadcast, false, false, false, false, 40};
const Case kAllLearning = {"every stage, nothing configured: learning", Dest::one, false, true, false, false, 100};

const Row kRows[] = {
    {"BM_AllStagesKnownUnicast", &kAllOneFlow, 0, 0},
    {"BM_AllStagesManyDestinations", &kAllManyDests, 0, 0},
    {"BM_AllStagesBroadcast", &kAllBroadcast, 0, 0},
    {"BM_AllStagesLearning", &kAllLearning, 0, 0},
    {"BM_AllStagesAcl", &kAllOneFlow, kAcl, 60},
    {"BM_AllStagesQos", &kAllOneFlow, kQos, 60},
    {"BM_AllStagesMonitor", &kAllOneFlow, kMonitor, 60},
    {"BM_AllStagesSnoop", &kAllOneFlow, kSnoop, 60},
    {"BM_AllStagesZone", &kAllOneFlow, kZone, 60},
    {"BM_AllStagesAll", &kAllOneFlow, kAll, 0},
};

std::map<std::string, double> g_fig;   // case name -> ns per frame (per copy for broadcast)

void run(benchmark::State &state, const Row &r)
{
    register_every_stage();
    // The learning cases empty VLAN 10's domain: the destinations known again.
    uint8_t src_mac[6];
    mac_of(kSrc, src_mac);
    for (uint32_t i = 0; i < kDests; i++) learn(kDestFirst + i, src_mac);
    Case c = *r.base;
    const std::string label = r.features == 0 ? std::string(c.label) : std::string("every stage: ") + (r.name + 12);
    c.label = label.c_str();
    if (r.features != 0) c.target_ns = 0;
    if (r.features & kMonitor) c.monitors = 1, c.flows = 1;
    if (r.features & kQos) c.qos = qos::kEight;
    if (r.features & kZone) c.zones = 8, c.zone_member = true;
    if (r.features & kService) service::setup();
    if (r.features & kOverlay) vxlan::setup(), vxlan::relearn(), vxlan::one_interface(1);
    if (r.features & kAcl) acl::install(1000);
    if (r.features & kSnoop) snooping(true);
    run_case(state, c, r.name);
    if (r.features & kSnoop) snooping(false);
    if (r.features & kAcl) kr_acl_cleanup(0);
    if (r.features & kOverlay) vxlan::one_interface(0);
    state.counters["stages_registered"] = g_stages;
    const auto it = g_ns.find(label + "/" + std::to_string(state.range(0)));
    if (it != g_ns.end()) g_fig[r.name] = c.dest == Dest::broadcast ? it->second / kBcastMembers : it->second;
}

// VXLAN encapsulation to a remote endpoint and decapsulation from it, and a
// bound port's frames of established flows (1,000 flows), through every stage.
void BM_AllStagesVxlanEncap(benchmark::State &state)
{
    register_every_stage();
    vxlan::setup();
    vxlan::relearn();
    vxlan::run(state, vxlan::Kind::encap, 64, 0, "every stage: VXLAN encapsulation", "BM_AllStagesVxlanEncap");
    g_fig["BM_AllStagesVxlanEncap"] = vxlan::g_vx_ns["every stage: VXLAN encapsulation/" + std::to_string(state.range(0))];
}
void BM_AllStagesVxlanDecap(benchmark::State &state)
{
    register_every_stage();
    vxlan::setup();
    vxlan::relearn();
    vxlan::run(state, vxlan::Kind::decap, 64, 1, "every stage: VXLAN decapsulation", "BM_AllStagesVxlanDecap");
    g_fig["BM_AllStagesVxlanDecap"] = vxlan::g_vx_ns["every stage: VXLAN decapsulation/" + std::to_string(state.range(0))];
}
void BM_AllStagesService(benchmark::State &state)
{
    register_every_stage();
    service::flows_case(state, true, "BM_AllStagesService", 1000);
    const auto it = service::g_svc_ns.find("BM_AllStagesService: flow hit, 1000 flows");
    if (it != service::g_svc_ns.end()) g_fig["BM_AllStagesService"] = it->second;
}

void register_cases(long fixed)
{
    auto with = [fixed](benchmark::internal::Benchmark *b) {
        b->Arg(32);
        if (fixed > 0) b->Iterations(fixed);
    };
    auto row = [&with](const Row &r) { with(benchmark::RegisterBenchmark(r.name, [&r](benchmark::State &s) { run(s, r); })); };
    // The service chain's case before the learning case, which empties the
    // domain that the service section's set-up filled once; the all-on case
    // last: its overlay and service chain stay configured.
    for (const Row &r : kRows)
        if (r.features != kAll && !r.base->learning) row(r);
    with(benchmark::RegisterBenchmark("BM_AllStagesService", BM_AllStagesService));
    for (const Row &r : kRows)
        if (r.base->learning) row(r);
    with(benchmark::RegisterBenchmark("BM_AllStagesVxlanEncap", BM_AllStagesVxlanEncap));
    with(benchmark::RegisterBenchmark("BM_AllStagesVxlanDecap", BM_AllStagesVxlanDecap));
    row(kRows[std::size(kRows) - 1]);
}

void figures()
{
    const auto plain = g_fig.find("BM_AllStagesKnownUnicast");
    if (g_stages != 0) printf("every stage registered: %u stages\n", (unsigned)g_stages);
    for (const Row &r : kRows) {
        const auto it = g_fig.find(r.name);
        if (it == g_fig.end() || r.features == 0) continue;
        if (plain == g_fig.end()) break;
        const double over = it->second - plain->second;
        if (r.target != 0)
            printf("target %-36s %7.1f ns per frame, %.1f over nothing configured (at most %.0f): %s\n", r.name,
                   it->second, over, r.target, over <= r.target ? "met" : "NOT MET");
        else
            printf("%-43s %7.1f ns per frame, %.1f over nothing configured\n", r.name, it->second, over);
    }
    for (const char *name : {"BM_AllStagesVxlanEncap", "BM_AllStagesVxlanDecap"}) {
        const auto it = g_fig.find(name);
        if (it == g_fig.end()) continue;
        printf("target %-36s %7.1f ns per frame (at most 150)%s: %s\n", name, it->second,
               plain != g_fig.end() ? (", " + std::to_string((int)(it->second - plain->second)) + " over nothing configured").c_str() : "",
               it->second <= 150 ? "met" : "NOT MET");
    }
    if (const auto it = g_fig.find("BM_AllStagesService"); it != g_fig.end())
        printf("%-43s %7.1f ns per frame (a bound port's flow hits, 1,000 flows)\n", "BM_AllStagesService", it->second);
}

}  // namespace allstages

void register_cases()
{
    const char *env = getenv("FRAME_PATH_ITERATIONS");
    const long fixed = env != nullptr ? strtol(env, nullptr, 10) : 0;
    auto add = [fixed](const char *name, void (*fn)(benchmark::State &), std::initializer_list<int64_t> args) {
        benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(name, fn);
        for (int64_t a : args) b->Arg(a);
        if (fixed > 0) b->Iterations(fixed);
    };
    add("BM_KnownUnicast", BM_KnownUnicast, {1, 32, 256});
    add("BM_TcpFlow", BM_TcpFlow, {32});
    add("BM_ManyDestinations", BM_ManyDestinations, {32});
    add("BM_TrunkFlow", BM_TrunkFlow, {32, 4096});
    add("BM_NoShortcuts", BM_NoShortcuts, {32});
    add("BM_L3ClientOneFlow", BM_L3ClientOneFlow, {32});
    add("BM_L3ClientNoShortcuts", BM_L3ClientNoShortcuts, {32});
    add("BM_ZoneNone", BM_ZoneNone, {32});
    add("BM_ZoneOutsider", BM_ZoneOutsider, {32});
    add("BM_ZoneMember", BM_ZoneMember, {32});
    add("BM_ZoneNoneUngrouped", BM_ZoneNoneUngrouped, {32});
    add("BM_ZoneOutsiderUngrouped", BM_ZoneOutsiderUngrouped, {32});
    add("BM_ZoneMemberUngrouped", BM_ZoneMemberUngrouped, {32});
    add("BM_Broadcast", BM_Broadcast, {32});
    add("BM_Learning", BM_Learning, {32});
    add("BM_TaggedSource16", BM_TaggedSource16, {32});
    add("BM_TaggedSource512", BM_TaggedSource512, {32});
    // Before the workers' case, whose switch and worker pool stay.
    const std::pair<const char *, void (*)(benchmark::State &)> flow_cases[] = {
        {"BM_FlowsBare", BM_FlowsBare}, {"BM_FlowsUngrouped", BM_FlowsUngrouped}, {"BM_FlowsMonitored", BM_FlowsMonitored}};
    for (const auto &[name, fn] : flow_cases) {
        benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(name, fn);
        for (int64_t flows : {1, 1000, 100000}) b->Args({32, flows});
        if (fixed > 0) b->Iterations(fixed);
    }
    benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark("BM_FlowsFour", BM_FlowsFour);
    b->Args({32, 1});
    if (fixed > 0) b->Iterations(fixed);
    add("BM_QosNone", BM_QosNone, {32});
    add("BM_QosEight", BM_QosEight, {32});
    add("BM_QosSixtyFour", BM_QosSixtyFour, {32});
    add("BM_QosQueuing", BM_QosQueuing, {32});
    add("BM_QosBroadcast", BM_QosBroadcast, {32});
    acl::register_acl_cases(fixed);
    add("BM_ThroughWorkers", BM_ThroughWorkers, {32, 256});
    add("BM_PathWalk", BM_PathWalk, {1, 4});
    service::register_cases(fixed);
    snoop::register_cases(fixed);
    add("BM_LanyxEncap", lanyx::BM_LanyxEncap, {64, 1400});
    add("BM_LanyxDecap", lanyx::BM_LanyxDecap, {64, 1400});
    add("BM_LanyxV2Encap", lanyx::BM_LanyxV2Encap, {64, 1400});
    add("BM_LanyxV2EncapFlowDesc", lanyx::BM_LanyxV2EncapFlowDesc, {64, 1400});
    add("BM_LanyxV2DecapOptions", lanyx::BM_LanyxV2DecapOptions, {64, 1400});
    add("BM_LanyxLargeTso", lanyx::BM_LanyxLargeTso, {65536});
    add("BM_LanyxLargeFrag", lanyx::BM_LanyxLargeFrag, {2752});
    add("BM_LanyxCrc", lanyx::BM_LanyxCrc, {52, 1400});
    add("BM_LanyxCrcSerial", lanyx::BM_LanyxCrcSerial, {52, 1400});
    // Last: the overlay's start registers its stages for the cases after it.
    add("BM_EncapChoice", BM_EncapChoice, {1, 4});
    add("BM_EncapChoiceSerial", BM_EncapChoiceSerial, {1, 4});
    add("BM_EncapInfo", BM_EncapInfo, {1, 4});
    const std::pair<const char *, void (*)(benchmark::State &)> vx_cases[] = {{"BM_VxlanEncap", vxlan::BM_VxlanEncap},
                                                                               {"BM_VxlanDecap", vxlan::BM_VxlanDecap}};
    for (const auto &[name, fn] : vx_cases) {
        benchmark::internal::Benchmark *v = benchmark::RegisterBenchmark(name, fn);
        for (int64_t frames : {1, 32})
            for (int64_t len : {64, 1400}) v->Args({frames, len});
        if (fixed > 0) v->Iterations(fixed);
    }
    benchmark::internal::Benchmark *r = benchmark::RegisterBenchmark("BM_VxlanReplicate", vxlan::BM_VxlanReplicate);
    for (int64_t frames : {1, 32})
        for (int64_t vteps : {8, 64}) r->Args({frames, vteps});
    if (fixed > 0) r->Iterations(fixed);
    benchmark::internal::Benchmark *df = benchmark::RegisterBenchmark("BM_VxlanDecapFlow", vxlan::BM_VxlanDecapFlow);
    df->Args({32, 64});
    if (fixed > 0) df->Iterations(fixed);
    add("BM_VxlanStage20", vxlan::BM_VxlanStage20, {32});
    // After the overlay's cases: they start every subsystem's stages for good.
    allstages::register_cases(fixed);
    const std::pair<const char *, void (*)(benchmark::State &)> l3_cases[] = {{"BM_LispEncap", l3lisp::BM_LispEncap},
                                                                               {"BM_LispDecap", l3lisp::BM_LispDecap},
                                                                               {"BM_LispNative", l3lisp::BM_LispNative},
                                                                               {"BM_LispPortOff", l3lisp::BM_LispPortOff}};
    for (const auto &[name, fn] : l3_cases) {
        benchmark::internal::Benchmark *v = benchmark::RegisterBenchmark(name, fn);
        for (int64_t frames : {1, 32})
            for (int64_t len : {64, 1400}) v->Args({frames, len});
        if (fixed > 0) v->Iterations(fixed);
    }
}

// What QoS adds per frame against the same frames without a policy.
void qos_figures()
{
    auto ns = [](const Case &c) {
        const auto it = g_ns.find(std::string(c.label) + "/32");
        return it != g_ns.end() ? it->second : -1.0;
    };
    const double none = ns(kQosNone);
    const double eight = ns(qos_case(kOneFlow, "QoS: 8 classes, the match in the 5th", qos::kEight));
    const double sixty_four = ns(qos_case(kOneFlow, "QoS: 64 classes, the match in the last", qos::kSixtyFour));
    const double queuing = ns(qos_case(kTrunkFlow, "QoS: 8 classes and egress queuing on the trunk", qos::kQueuing));
    const double trunk = ns(kTrunkFlow);
    const double bcast = ns(qos_case(kBroadcast, "QoS: broadcasts policed one by one", qos::kBroadcast));
    const double bcast_none = ns(kBroadcast);
    if (none >= 0 && eight >= 0) {
        const double over = eight - none;
        printf("QoS, 8 classes: %.1f ns per frame, %.1f without a policy\n", eight, none);
        printf("target %-36s %7.1f ns per frame over no policy (at most 25): %s\n", "QoS ingress, 8 classes", over,
               over <= 25 ? "met" : "NOT MET");
    }
    if (none >= 0 && sixty_four >= 0)
        printf("QoS, 64 classes (the match in the last): %.1f ns per frame, %.1f over no policy\n", sixty_four,
               sixty_four - none);
    if (trunk >= 0 && queuing >= 0)
        printf("QoS, 8 classes and egress queuing (every frame tagged): %.1f ns per frame, %.1f over the trunk flow\n",
               queuing, queuing - trunk);
    if (bcast_none >= 0 && bcast >= 0)
        printf("QoS, broadcasts policed one by one: %.1f ns per frame, %.1f over unpoliced broadcasts\n", bcast,
               bcast - bcast_none);
}

// A session of 512 interface entries (one monitor on the input and output of
// 256 ports) through the device, as the agent sends it: the records, then
// verify and commit; against one bare data-path call through the device.
void session_figures()
{
    char tmpl[] = "/tmp/frame_path_nf.XXXXXX";
    const char *root = mkdtemp(tmpl);
    if (root == nullptr) fail("mkdtemp");
    vmksim_SetRoot(root);
    setenv("KR_HOST_ROOT", root, 1);
    vmk_CharDevRegisterProps dev{};
    dev.moduleID = vmk_ModuleCurrentID;
    vmk_NameInitialize(&dev.name, "dravik");
    dev.ops = &kr_dpa_chardev_ops;
    vmk_CharDev handle = VMK_INVALID_CHARDEV;
    if (vmk_CharDevRegister(&dev, &handle) != VMK_OK) fail("device");
    constexpr uint32_t kFirst = 300, kPorts = 256;
    for (uint32_t i = 0; i < kPorts; i++) {
        uint8_t type[4];
        kr_put_le32(type, KR_PORT_TYPE_VIRT);
        if (kr_get_valid_port_entry(kFirst + i) == nullptr && kr_create_port(kFirst + i, type) != 0)
            fail("kr_create_port");
    }
    using clk = std::chrono::steady_clock;
    auto us = [](clk::time_point a, clk::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); };
    {
        qos_driver::channel ch;
        if (!ch.ok()) fail("device open");
        auto call = [&](uint32_t op, uint32_t ident, uint32_t form, nf::Bytes rec) {
            if (ch.call(op, ident, form, &rec) != 0) fail("flow monitoring operation");
        };
        nf::Bytes open_rec(8, 0);
        kr_put_le32(&open_rec[0], 1);
        if (ch.call(199, 0, 3, &open_rec) != 0) fail("open");
        const uint32_t s = kr_get_le32(open_rec.data());
        const clk::time_point t0 = clk::now();
        call(188, s, 6, nf::record(9, 11, nf::monitor(9, 1024)));
        call(188, s, 6, nf::record(9, 13, nf::Bytes(76, 0)));
        call(188, s, 6, nf::record(9, 7, nf::definition()));
        call(188, s, 6, nf::record(9, 10, nf::build()));
        for (uint32_t i = 0; i < kPorts; i++)
            for (uint32_t d = 0; d < 2; d++) call(188, s, 6, nf::record(9, 12, nf::interface(kFirst + i, d)));
        const clk::time_point t1 = clk::now();
        if (ch.call(185, s, KR_DPA_ARG_ONLY, nullptr) != 0 || ch.call(186, s, KR_DPA_ARG_ONLY, nullptr) != 0)
            fail("verify and commit");
        const clk::time_point t2 = clk::now();
        double bare = 1e12;
        for (int i = 0; i < 200; i++) {
            nf::Bytes b(4, 0);
            const clk::time_point c0 = clk::now();
            ch.call(469, 0, 1, &b);
            bare = std::min(bare, us(c0, clk::now()));
        }
        const double entries = 2.0 * kPorts;
        printf("flow-monitoring session of %u interface entries: %.2f us per entry (records, verify, commit), "
               "%.2f us per entry in verify and commit; bare data-path call (op 469) %.2f us; per entry / bare call "
               "%.2f\n",
               (unsigned)entries, us(t0, t2) / entries, us(t1, t2) / entries, bare, us(t0, t2) / entries / bare);
        if (ch.call(199, 0, 3, &open_rec) != 0) fail("open");
        for (uint32_t i = 0; i < kPorts; i++)
            for (uint32_t d = 0; d < 2; d++) call(189, s, 6, nf::record(9, 12, nf::interface(kFirst + i, d)));
        if (ch.call(185, s, KR_DPA_ARG_ONLY, nullptr) != 0 || ch.call(186, s, KR_DPA_ARG_ONLY, nullptr) != 0 ||
            ch.call(733, 9, KR_DPA_ARG_ONLY, nullptr) != 0)
            fail("removal");
    }
    vmk_CharDevUnregister(handle);
    (void)!system((std::string("rm -rf '") + root + "'").c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    const char *checked = getenv("FRAME_PATH_CHECKED_LOCKS");
    g_checked_locks = checked != nullptr && strcmp(checked, "1") == 0;
    if (!g_checked_locks) vmksim_SetLockChecking(false);
    register_cases();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    for (const auto &[what, ns] : g_overlay_ns) {
        if (what.rfind("flow-to-interface", 0) == 0) {
            printf("target %-36s %7.1f ns per call (at most 10): %s\n", what.c_str(), ns, ns <= 10 ? "met" : "NOT MET");
            const auto peer = g_overlay_ns.find("bit-serial choice" + what.substr(strlen("flow-to-interface choice")));
            if (peer != g_overlay_ns.end())
                printf("  against the bit-serial register's %.1f ns: %.2f of it\n", peer->second, ns / peer->second);
        } else if (what.rfind("bit-serial", 0) != 0) {
            printf("%s: %.1f ns per call\n", what.c_str(), ns);
        }
    }
    for (const auto &[label, o] : g_outcomes) {
        if (o.error != nullptr)
            printf("target %-36s not measured: %s\n", label.c_str(), o.error);
        else
            printf("target %-36s %7.1f ns per %s (at most %.0f): %s\n", label.c_str(),
                   o.per_copy ? o.ns_per_copy : o.ns_per_frame, o.per_copy ? "copy " : "frame", o.target,
                   o.met ? "met" : "NOT MET");
    }
    // Stage 19 with a client whose interfaces the frames do not go to.
    for (const auto &[with, without] : {std::pair{&kOneFlowL3, &kOneFlow}, std::pair{&kNoShortcutsL3, &kNoShortcuts}}) {
        const auto a = g_ns.find(std::string(with->label) + "/32"), b = g_ns.find(std::string(without->label) + "/32");
        if (a == g_ns.end() || b == g_ns.end()) continue;
        const double over = a->second - b->second;
        printf("target %-36s %7.1f ns per frame over no client (at most 5): %s\n",
               with == &kOneFlowL3 ? "stage 19, one flow" : "stage 19, no grouping", over, over <= 5 ? "met" : "NOT MET");
    }
    // Virtual zones: what stages 10 and 17 add to a frame with 8 zones
    // configured, against the same frames with no zone.
    for (const auto &[none, outsider, member] :
         {std::tuple{&kZoneNone, &kZoneOutsider, &kZoneMember},
          std::tuple{&kZoneNoneUngrouped, &kZoneOutsiderUngrouped, &kZoneMemberUngrouped}}) {
        const auto a = g_ns.find(std::string(none->label) + "/32");
        const auto b = g_ns.find(std::string(outsider->label) + "/32");
        const auto m = g_ns.find(std::string(member->label) + "/32");
        if (a == g_ns.end() || b == g_ns.end() || m == g_ns.end()) continue;
        const bool grouped = none == &kZoneNone;
        const double over = b->second - a->second;
        printf("target %-36s %7.1f ns per frame over no zone (at most 60): %s\n",
               grouped ? "8 zones, port in none" : "8 zones, port in none, no grouping", over,
               over <= 60 ? "met" : "NOT MET");
        printf("8 zones, a member's frame out of its zone%s: %.1f ns per frame, %.1f over the same frames with no "
               "zone (redirected to the inside port)\n",
               grouped ? "" : ", no grouping", m->second, m->second - a->second);
    }
    // The IP database's lookup per frame: the tagged source against the
    // untagged flow of this run.
    const auto untagged = g_ns.find(std::string(kNoShortcuts.label) + "/32");
    for (uint32_t entries : {16u, 512u}) {
        const auto tagged = g_ns.find(std::string(kTagged.label) + ", " + std::to_string(entries) + " addresses/32");
        if (untagged == g_ns.end() || tagged == g_ns.end()) continue;
        const double over = tagged->second - untagged->second;
        if (entries == 16)
            printf("target %-36s %7.1f ns per frame over the untagged flow (at most 30): %s\n",
                   "IP database lookup, 16 addresses", over, over <= 30 ? "met" : "NOT MET");
        else
            printf("IP database lookup, 512 addresses (chains of 32): %7.1f ns per frame over the untagged flow\n",
                   over);
    }
    // Flow monitoring: what a monitor adds to a frame, by flows.
    double one_flow = -1;
    for (uint32_t flows : {1u, 1000u, 100000u}) {
        const auto bare = g_ns.find(flows_label(kFlowsBare, flows) + "/32");
        const auto mon = g_ns.find(flows_label(kFlowsMonitored, flows) + "/32");
        if (bare == g_ns.end() || mon == g_ns.end()) continue;
        const double over = mon->second - bare->second;
        if (flows == 1) one_flow = over;
        // A measured packet is never merged with others: the part of the
        // figure that is the frames' own path without grouping.
        const auto ungrouped = g_ns.find(flows_label(kFlowsUngrouped, flows) + "/32");
        if (ungrouped != g_ns.end())
            printf("one input monitor, %u flows: %7.1f ns per frame over the same frames without grouping\n",
                   (unsigned)flows, mon->second - ungrouped->second);
        if (flows != 100000) {
            printf("one input monitor, %u flows: %7.1f ns per frame over the same frames without a monitor\n",
                   (unsigned)flows, over);
            continue;
        }
        const bool met = over <= 150 && (one_flow < 0 || over <= 1.5 * one_flow);
        printf("target %-36s %7.1f ns per frame over no monitor (at most 150, and 1.5 x the 1-flow %.1f): %s\n",
               "one input monitor, 100,000 flows", over, one_flow, met ? "met" : "NOT MET");
    }
    {
        const auto four = g_ns.find(flows_label(kFlowsFour, 1) + "/32");
        const auto bare = g_ns.find(flows_label(kFlowsBare, 1) + "/32");
        const auto one = g_ns.find(flows_label(kFlowsMonitored, 1) + "/32");
        if (four != g_ns.end() && bare != g_ns.end() && one != g_ns.end())
            printf("four input monitors on one port: %7.1f ns per frame per monitor (%.1f for the three after the "
                   "first)\n",
                   (four->second - bare->second) / 4, (four->second - one->second) / 3);
    }
    qos_figures();
    snoop::figures();
    vxlan::figures();
    lanyx::figures();
    service::figures();
    l3lisp::figures();
    session_figures();
    acl::acl_figures();
    allstages::figures();
    if (!instructions().readable())
        printf("instr_per_frame -1: the processor's instruction counter is not readable here; "
               "bench/frame_path_ir.sh counts them under callgrind\n");
    benchmark::Shutdown();
    if (qos::g_up) kr_qos_table_exit();
    kr_netflow_exit();
    bench::dp_stop();
    // Timing never fails the program; frames that went astray do.
    if (g_frames_mishandled) {
        fprintf(stderr, "frame_path: frames went astray (see the errors above)\n");
        return 1;
    }
    return 0;
}
