// The data path's start and stop: every feature started in one fixed order and
// stopped in exactly the reverse order, the "datapath" heap, and the flag that
// says whether the data path admits packets.
#pragma once

#include <cstdint>

#include "krheap.h"

extern uint32_t kr_debug_print_krbase;

// The heap "datapath" (initial 12,288,000, limit 20,480,000 bytes); null
// outside a start. Calls with buffers over 64 bytes copy them into it.
extern kr_heap_t *kr_datapath_heap;

// Test hooks. 'kr_datapath_fail_hook', when set, is asked before each
// step and a non-zero answer fails the step without running it. The exit
// hook, when set, is told of each exit just before it runs (the scheduler's
// with code 37).
extern int (*kr_datapath_fail_hook)(uint32_t code);
extern void (*kr_datapath_exit_hook)(uint32_t code, const char *exit_name);

// Creates kr_datapath_heap. 0, or -1 when it cannot be created.
int kr_datapath_heap_init(void);
// Destroys kr_datapath_heap with force (blocks still held are reported and
// released). The destroy's result; -1 with the assertion when there is none.
int kr_datapath_heap_exit(void);

// Runs the start steps on the load thread before packets are admitted. 0, or
// 1 after every step that ran has been undone in reverse.
int kr_datapath_init(void);
// Undoes the steps before the one that failed with 'code' (0: all of them) in
// reverse, each only while it is started, logs a failure code and stops the
// scheduler last. 0 for code 0, else 1.
int kr_datapath_do_exit(uint32_t code);
// Clears the enable flag and undoes every step. Runs after packets stop.
void kr_datapath_exit(void);

void kr_datapath_enable(void);
void kr_datapath_disable(void);
// 1 while packets are admitted.
uint32_t kr_get_datapath_enabled(void);

// ---- The platform module ----------------------------------------------------------------------

// The module-level heaps and buffers that the platform-module start made, in
// the order of the record (fourteen slots; null until made).
struct kr_platform_modules_t {
    void *log_heap;
    void *pktlog_heap;      // "dravik_pktlog", where the capture ring's buffer comes from
    void *table_heap;
    void *pod_heap;
    void *hod_heap;
    void *log_buf;
    void *pktlog_buf;       // the capture ring's current buffer
    void *mcast_table;
    void *lacp_table;
    void *pod_config_buf;
    void *pod_state_buf;
    void *pod_aux_buf;
    uint64_t hod_lock_created;
    void *hod_buf;
};
static_assert(sizeof(kr_platform_modules_t) == 14 * 8);
// The record.
kr_platform_modules_t *kr_get_platform_modules(void);
// At module load, before the data path's start: the heaps and buffers of the
// log ring, the capture ring, the opaque data, the multicast and LACP tables,
// each handed to its feature. 0, or -1 after the failed step's text (bit 0x80
// of kr_debug_print_krbase) and the release of what came before it.
int kr_platform_module_init(void);
// Releases everything in the record, in the reverse order; each buffer is
// withdrawn from its feature first.
void kr_platform_module_exit(void);
