// The data path's worker threads: overlay frames that arrive on an uplink
// are marked on ingress for the re-schedule port (LTL 7); its list-transmit
// function queues each list on one worker's ring, and the worker runs the
// list through the stages again on its own processor, holding the switch's
// portset shared. Which frames go, to which worker and how many workers
// there are is the worker choice below.
//
// Concurrency: any number of producers (the egress list stage on any
// processor) serialise on a worker's spin lock; the worker alone consumes,
// taking its slots under the same lock (a producer that finds the ring full
// may add to the last slot still queued) and running them through the
// stages after it let go. A producer makes a slot visible by advancing tail
// after it wrote the slot (release), the worker reads tail before the slot
// (acquire) and advances head once it emptied the slots (release). The
// weights of the worker choice are read without a lock; a rehash may mix old
// and new ones, every result stays below the worker count.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "krdpa_contract.h"
#include "krpacket.h"
#include "vmkapi.h"
#include "vmkapi_port.h"

// What LTL 7's transmit function gets with a list; the worker hands the
// source LTL, VLAN word and stage word back to the scheduler with it.
// In-process only, passed by pointer.
struct kr_dp_queue_desc_t {
    uint32_t src_ltl;
    uint32_t vlan_tci;       // (cos << 13) | vlan; 0xFFFFFFFF: the VLAN of the frame
    uint32_t thread_index;   // kr_vxlan_get_thread
    uint32_t src_stage;
};
static_assert(sizeof(kr_dp_queue_desc_t) == 16);

constexpr uint32_t KR_DP_THREAD_MAGIC = 0xDEAFDEAF;
constexpr uint32_t KR_DP_RING_SLOTS = 64;          // 63 lists at most
constexpr uint32_t KR_DP_LIST_BYTES = 128;         // a host packet list object
constexpr uint32_t KR_DP_THREAD_MAX = 17;
constexpr uint32_t KR_DP_THREAD_LIMIT_LOAD = 3000;
constexpr uint32_t KR_DP_THREAD_WAKEUP_USEC = 100000;
constexpr uint32_t KR_DP_LB_TIMER_USEC = 2000000;
constexpr uint32_t KR_VXLAN_UDP_PORT = 8472;

enum : uint32_t {
    KR_DP_THREAD_ENDED = 0,
    KR_DP_THREAD_RUNNING = 1,
    KR_DP_THREAD_STOPPING = 2,
};

struct kr_dp_thread_t {
    uint32_t magic;
    std::atomic<uint32_t> state;
    std::atomic<uint16_t> active;
    int16_t number;
    uint32_t module_id;
    // The host's id of the worker's world; its address is the event the worker sleeps on.
    std::atomic<vmk_WorldID> world_id;
    std::atomic<uint64_t> busy_cycles;   // timer cycles spent with the portset held
    uint64_t busy_sample;                // the load-balancing timer's last look at busy_cycles
    vmk_Lock lock;                       // the producers' lock
    std::atomic<uint32_t> lists_in;
    std::atomic<uint32_t> lists_out;
    std::atomic<uint32_t> head;          // next slot to drain
    std::atomic<uint32_t> tail;          // next slot to fill
    uint32_t slot_src_ltl[KR_DP_RING_SLOTS];
    uint32_t slot_vlan[KR_DP_RING_SLOTS];
    uint32_t slot_stage[KR_DP_RING_SLOTS];   // each list's own source-stage word
    alignas(8) uint8_t slot_list[KR_DP_RING_SLOTS][KR_DP_LIST_BYTES];
    alignas(8) uint8_t batch[KR_DP_LIST_BYTES];
    std::atomic<uint32_t> queue_full;    // lists refused with the ring full
    // Set under the lock when the final drain begins: no list is taken after it.
    bool closed;
};

// The pool: null while none exists; its length kr_dp_thread_count.
extern kr_dp_thread_t *thr_pltfm_info;
extern uint32_t kr_dp_thread_count;
extern std::atomic<uint32_t> kr_dp_thread_throttle_limit;   // a batch grows while not above it
extern std::atomic<uint32_t> kr_dp_thread_yield_limit;      // the worker yields after more packets in a turn
extern uint32_t kr_debug_print_kr_dp_threads;
extern uint32_t kr_debug_print_kr_vxlan_threads;

// ---- The pool ------------------------------------------------------------------------------------

// 0: every worker runs (the wake-up timer started, or its failure logged);
// -1: no pool, and every worker made so far has ended again.
int kr_platform_dp_thread_init(uint32_t count);
// LTL 7's list-transmit function: 0 when the list's packets went to the
// worker's ring (the list is empty), else the packets were released and the
// result is how many there were.
uint32_t kr_platform_queue_packet_list(uint32_t ltl, void *desc, vmk_PktList list);
// The world's body.
VMK_ReturnStatus dp_thread_entry(void *record);
// 0 woken; -1 refused by the host.
int kr_platform_dp_thread_wakeup(uint8_t index);
void kr_platform_dp_thread_wakeup_all(void *unused);
// Cancels the load-balancing timer and asks every running worker to end.
void kr_platform_dp_thread_stop(void);
// Waits (3 s for the whole pool) for the workers to end, then releases the
// table; a worker still running keeps it allocated.
void kr_platform_dp_thread_cleanup(void);
void kr_platform_dp_thread_exit(void);

// 679: worker count, throttle limit and per worker lists in, lists out and
// ring-full refusals (u32 LE); argument non-zero clears the counters and
// writes the first two words only. 212 bytes hold 17 workers. 0.
constexpr uint32_t KR_DP_THREAD_INFO_SIZE = 8 + 12 * KR_DP_THREAD_MAX;
static_assert(KR_DP_THREAD_INFO_SIZE == KR_VXLAN_THREAD_INFO_SIZE);
int kr_vxlan_thread_info(uint32_t arg, void *buf);
// 771: both limits. 0; KR_DPA_STATUS_BAD_ARG, changing nothing, for a limit
// outside 1,000 to 5,000 (a full ring's last list grows while not above it).
constexpr uint32_t KR_DP_THREAD_LIMIT_MIN = 1000;
constexpr uint32_t KR_DP_THREAD_LIMIT_MAX = 5000;
int kr_vxlan_thr_set_throttle_limit(uint32_t limit);

// ---- Host wrappers of the worker loop ---------------------------------------------------------------

// The switch's portset held shared. 0, or -1.
int kr_platform_get_portset_lock(vmk_Portset **handle);
void kr_platform_release_portset_lock(vmk_Portset *handle);
// 0 with the new world's id, or -1.
int kr_WorldCreate(uint32_t module_id, const char *name, vmk_WorldStartFunc entry, void *arg, vmk_WorldID *world);
// 0 woken, -1 on any other status.
int kr_platform_world_wait(vmk_WorldEventID event);
void kr_platform_world_yield(void);
uint32_t kr_platform_get_module_id(void);

// ---- The worker choice --------------------------------------------------------------------------------

// The worker count for 'cpus' processors: the largest prime not above
// min(cpus, 17), 2 and 1 as they are; a host that reports no processor counts as one.
uint32_t kr_vxlan_thread_modulus(uint32_t cpus);
// The eight weights p0..p3, a0..a3 of modulus 'm' from the clock; none is 0.
void kr_vxlan_thread_weights(uint32_t m, uint32_t sec, uint32_t usec, uint32_t weights[8]);
// The weights in use (p0..p3, a0..a3), the modulus and the rehash count.
extern std::atomic<uint32_t> kr_vxlan_weights[8];
extern std::atomic<uint32_t> kr_vxlan_modulus;
extern uint32_t kr_vxlan_rehash_count;
// Read per frame by the inline first test below; only this module reaches it.
extern __attribute__((visibility("hidden"))) std::atomic<uint32_t> kr_vxlan_queueing;
extern uint32_t kr_vxlan_threads_created;

// Sizes the pool, sets the weights, makes LTL 7 and starts the workers. 0.
int kr_vxlan_thread_init(void);
int kr_vxlan_thread_exit(void);   // 0
extern uint8_t l2lisp_num_act_xfaces;   // krlisp.h

// The rest of kr_vxlan_first_pass, once queueing is on and an interface is active.
uint32_t kr_vxlan_first_pass_rest(kr_packet_ctx_t *ctx);
// 1 when the packet is now bound for a worker (LTL 7). Inline first test:
// every received frame asks, and queueing is mostly off.
inline uint32_t kr_vxlan_first_pass(kr_packet_ctx_t *ctx)
{
    if (kr_vxlan_queueing.load(std::memory_order_relaxed) == 0 ||
        std::atomic_ref<uint8_t>(l2lisp_num_act_xfaces).load(std::memory_order_relaxed) == 0)
        return 0;
    return kr_vxlan_first_pass_rest(ctx);
}
// The worker of the context's outer IPv4 source and UDP source port.
uint32_t kr_vxlan_get_thread(kr_packet_ctx_t *ctx);
void vxlan_thread_rehash(void);
// 680: 0 stop / 1 start the load-balancing timer, 2 rehash, 3 queueing off, 4 on. 0.
int kr_vxlan_thr_set(uint32_t code);
// 1 starts, 0 stops the load-balancing timer.
void kr_platform_dp_thread_config(uint32_t start);
// The load-balancing timer's tick.
void kr_platform_dp_thread_lb_timer(void *unused);
// The load-balancing timer's handle and running flag, read and written
// under the lock: a test of the flag and the start or stop it decides are one
// step, so that two callers never start two timers.
extern std::mutex kr_dp_lb_timer_lock;
extern void *kr_dp_lb_timer_handle;
extern uint32_t kr_dp_lb_timer_running;
