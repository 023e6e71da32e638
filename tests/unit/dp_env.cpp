// The data path's start and stop for its tests.
#include "dp_env.h"
#include "dp_overlay.h"

#include <gtest/gtest.h>

#include <vector>

#include "kr_infra_module.h"
#include "krdatapath.h"
#include "rq9v.h"
#include "kr_platform_dp.h"
#include "kracl.h"
#include "kracl_flow.h"
#include "krbd.h"
#include "krcard.h"
#include "krdhcps.h"
#include "krheap.h"
#include "kripdb.h"
#include "krl2table.h"
#include "krnf_parser.h"
#include "krlog_ring.h"
#include "krpacket.h"
#include "krpixmtable.h"
#include "krpktcapture.h"
#include "krpktlog.h"
#include "krqos_table.h"
#include "krport_macmove.h"
#include "krporttable.h"
#include "krsched.h"
#include "krsdp.h"
#include "krwqs.h"
#include "vmksim.h"

namespace dp_test {

namespace {

// The log rings write into these two buffers, so they live at file scope until dp_stop detaches
// them.
std::vector<uint8_t> g_log_buffer;
std::vector<uint8_t> g_pktlog_buffer;
dp_parts_t g_parts;
uint64_t g_violations = 0;

}  // namespace

void dp_start(const dp_parts_t &parts)
{
    // Kept because dp_stop takes no arguments and must undo exactly the parts chosen here.
    g_parts = parts;
    g_log_buffer.assign(KR_KLOG_BUFFER_SIZE, 0);
    kr_log_set_buffer_ptr(g_log_buffer.data(), KR_KLOG_RING_SIZE);
    g_pktlog_buffer.assign(KR_PKTLOG_BUFFER_SIZE, 0);
    kr_pktlog_set_buffer_ptr(g_pktlog_buffer.data(), KR_PKTLOG_RING_SIZE);
    ASSERT_EQ(platform_module_init(), 0);
    ASSERT_EQ(infra_module_init(), 0);
    vmk_Name name;
    vmk_NameInitialize(&name, parts.lock_domain);
    // Overwrites the global lock class. A caller that already has a domain there must save it
    // first and put it back after dp_stop, as the host fixture does.
    ASSERT_EQ(vmk_LockDomainCreate(vmk_ModuleCurrentID, VMK_INVALID_HEAP_ID, &name, &kr_dp_lock_class), VMK_OK);
    // The simulator's count may already be above zero, so dp_stop compares with this value and not
    // with 0.
    g_violations = vmksim_LockViolations();
    ASSERT_EQ(kr_rix_filter_init(), 0);
    kr_datapath_heap = kr_heap_create("datapath", 12288000, parts.heap_limit);
    ASSERT_NE(kr_datapath_heap, nullptr);
    ASSERT_EQ(kr_table_init(), 0);
    ASSERT_EQ(kr_card_init(), 0);
    if (parts.ltl_maps) {
        ASSERT_EQ(kr_pixmtable_init(), 0);
    }
    ASSERT_EQ(kr_porttable_init(), 0);
    if (parts.macs) {
        ASSERT_EQ(kr_l2_table_init(), 0);
    }
    if (parts.bds) {
        ASSERT_EQ(kr_bd_init(), 0);
    }
    if (parts.pvlans) kr_pvlan_table_init(0, nullptr);
    if (parts.mac_moves) {
        ASSERT_EQ(kr_port_mac_move_init(), 0);
    }
    if (parts.packets) {
        ASSERT_EQ(kr_packet_init(), 0);
        ASSERT_EQ(kr_scheduler_init(), 0);
    }
    if (parts.acls) {
        ASSERT_EQ(kr_acl_init(), 0);
        ASSERT_EQ(kr_aclflow_init(), 0);
    }
    if (parts.qos) {
        ASSERT_EQ(kr_qos_table_init(), 0);
    }
    if (parts.netflow) {
        ASSERT_EQ(kr_netflow_init(), 0);
    }
    if (parts.ipsnoop) {
        ASSERT_EQ(kr_dhcps_init(), 0u);
        ASSERT_EQ(kr_ipdb_init(), 0);
        ASSERT_EQ(kr_wqs_init(), 0);
    }
    if (parts.overlay) {
        // overlay_start reports its failures through assertions, which leave only that function;
        // the wrapper makes them end this start as well.
        ASSERT_NO_FATAL_FAILURE(overlay_start());
    }
    if (parts.sdp) {
        ASSERT_EQ(kr_vns_sdp_init(), 0);
    }
}

void dp_stop()
{
    const dp_parts_t &parts = g_parts;
    if (parts.sdp) kr_vns_sdp_exit();
    if (parts.overlay) overlay_stop();
    if (parts.ipsnoop) {
        kr_wqs_exit();
        kr_ipdb_exit();
        kr_dhcps_exit();
    }
    if (parts.netflow) kr_netflow_exit();
    if (parts.qos) kr_qos_table_exit();
    if (parts.acls) {
        kr_aclflow_exit();
        kr_acl_exit();
    }
    if (parts.packets) {
        kr_scheduler_exit();
        kr_packet_exit();
    }
    if (parts.mac_moves) kr_port_mac_move_exit();
    if (parts.bds) kr_bd_exit(1);
    if (parts.macs) kr_l2_table_exit();
    if (parts.destroy_ports) {
        // Ports go while the port table still exists and before the heap is checked, so what they
        // hold is not reported as left over. LTLs without an entry, or with one not in use, are
        // passed over.
        for (uint32_t ltl = 1; ltl <= KR_MAX_LTL; ltl++) {
            kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
            if (e != nullptr && e->valid) kr_destroy_port(ltl, nullptr);
        }
    }
    kr_porttable_exit();
    if (parts.ltl_maps) kr_pixmtable_exit();
    kr_card_exit();
    kr_table_exit();
    if (parts.check_clean) {
        // This has to sit between the last table's exit and the destruction of the heap: earlier
        // the tables still own blocks, later there is no heap to ask.
        EXPECT_EQ(kr_datapath_heap->objects, 0u) << "blocks left in the data-path heap";
    }
    kr_heap_destroy(kr_datapath_heap, 1);
    kr_datapath_heap = nullptr;
    if (parts.check_clean) {
        // Read after the exits above, so a wrong lock order during the stop counts too; the
        // message shows the last violation.
        EXPECT_EQ(vmksim_LockViolations(), g_violations) << vmksim_LastLockViolation();
    }
    kr_rix_filter_exit();
    vmk_LockDomainDestroy(kr_dp_lock_class);
    kr_dp_lock_class = VMK_LOCKDOMAIN_INVALID;
    infra_module_exit();
    platform_module_exit();
    // The rings are detached last, so the exits before this can still log. The buffers stay
    // allocated until the next start refills them.
    kr_log_set_buffer_ptr(nullptr, 0);
    kr_pktlog_set_buffer_ptr(nullptr, 0);
}

}  // namespace dp_test
