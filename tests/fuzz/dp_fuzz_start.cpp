/*
 * Brings the data path up for a fuzz process, then counts what it holds so that an input's
 * leftovers show as a difference between two counts. A target runs the start first, takes a count
 * as its baseline, and has it compared once the input has released its packets and contexts.
 * Failures on the way end in one abort that prints the target's name.
 */
#include "dp_fuzz_start.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kr_infra_module.h"
#include "kr_platform_dp.h"
#include "krbd.h"
#include "krcard.h"
#include "krheap.h"
#include "krl2table.h"
#include "krlog_ring.h"
#include "krpacket.h"
#include "krpixmtable.h"
#include "krpktlog.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "krsched.h"
#include "vmksim.h"

namespace {
const char *g_target = "dp_fuzz";
}

void dp_fuzz_fail(const char *what)
{
    fprintf(stderr, "%s: %s\n", g_target, what);
    abort();
}

void dp_fuzz_start(const char *target, const char *domain)
{
    // Set before any step that can fail, so that its message carries the right name. Only the
    // pointer is kept: the caller's string must outlive the run.
    g_target = target;
    // Static, so the memory handed to the ring stays valid after this function returns.
    static std::vector<uint8_t> log_buffer(KR_KLOG_BUFFER_SIZE);
    vmksim_ModuleSetName(vmk_ModuleCurrentID, "dravik");
    kr_log_set_buffer_ptr(log_buffer.data(), KR_KLOG_RING_SIZE);
    static std::vector<uint8_t> pktlog_buffer(KR_PKTLOG_BUFFER_SIZE);
    kr_pktlog_set_buffer_ptr(pktlog_buffer.data(), KR_PKTLOG_RING_SIZE);
    if (platform_module_init() != 0 || infra_module_init() != 0) dp_fuzz_fail("module start failed");
    vmk_Name name;
    vmk_NameInitialize(&name, (std::string(domain) + " fuzz").c_str());
    if (vmk_LockDomainCreate(vmk_ModuleCurrentID, VMK_INVALID_HEAP_ID, &name, &kr_dp_lock_class) != VMK_OK)
        dp_fuzz_fail("vmk_LockDomainCreate failed");
    kr_datapath_heap = kr_heap_create("datapath", 12288000, 40960000);
    if (kr_datapath_heap == nullptr) dp_fuzz_fail("no data-path heap");
    if (kr_table_init() != 0 || kr_card_init() != 0 || kr_pixmtable_init() != 0 || kr_porttable_init() != 0 ||
        kr_l2_table_init() != 0 || kr_bd_init() != 0)
        dp_fuzz_fail("table start failed");
    kr_pvlan_table_init(0, nullptr);
    if (kr_packet_init() != 0 || kr_scheduler_init() != 0) dp_fuzz_fail("packet pool or scheduler start failed");
}

// Reads the packet pool and the heap through their global pointers without a null check, so the
// start must have succeeded. Contexts in use are a difference: 64 in total with 62 available gives
// 2.
dp_fuzz_held_t dp_fuzz_held(void)
{
    return {vmksim_PktLiveCount(), kr_packet_pool->total_objects - kr_packet_pool->avail_objects,
            kr_datapath_heap->objects};
}

void dp_fuzz_check_returned(const dp_fuzz_held_t &before, const char *packet_fault)
{
    // The first mismatch aborts, so a packet left behind together with its context is reported as
    // the packet alone.
    const dp_fuzz_held_t now = dp_fuzz_held();
    if (now.packets != before.packets) dp_fuzz_fail(packet_fault);
    if (now.contexts != before.contexts) dp_fuzz_fail("a context was not given back");
    if (now.heap_blocks != before.heap_blocks) {
        // The newest blocks name where they were taken: the likeliest culprits.
        fprintf(stderr, "%s: data-path heap blocks %u, %u before; the newest:\n", g_target, now.heap_blocks,
                before.heap_blocks);
        int shown = 0;
        // Stops after four blocks or at the list's end. The precision bounds the print to the
        // array's size, so the name needs no terminating zero.
        for (const kr_heap_block_t *b = kr_datapath_heap->blocks; b != nullptr && shown < 4; b = b->next, shown++)
            fprintf(stderr, "  %u bytes from %.*s:%u\n", b->size, (int)sizeof b->caller_pc, b->caller_pc, b->caller_line);
        dp_fuzz_fail("a block was left in the data-path heap");
    }
}
