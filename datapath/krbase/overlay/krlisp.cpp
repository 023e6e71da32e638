// The overlay's frame: its start and stop, the stage rows, the counters with
// operations 615 and 636, and operations 676 and 497.
#include "krlisp.h"

#include <atomic>
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "kr_platform_dp.h"
#include "krbd.h"
#include "krcard.h"
#include "krdebug.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlisp_neighbours.h"
#include "krlog.h"
#include "krporttable.h"
#include "krsched.h"

uint32_t kr_debug_print_krlisp = KR_DEBUG_DEFAULT;

// One row for each LTL below KR_L2LISP_PORT_ROWS, allocated zeroed by kr_lisp_init. Null before
// the start and after the stop; port_row turns that into a null row, which add ignores.
kr_l2lisp_stats_t *kr_l2lisp_port_stats = nullptr;
// Slot i belongs to the interface in slot i of kr_l2lisp_act_xfaces, so the two arrays must stay
// in step. Each table is indexed by hardware BD, and a slot may be null.
kr_l2lisp_stats_t *kr_l2lisp_perbd_xface_stats[KR_L2LISP_MAX_ACT_XFACES];
uint64_t *kr_lisp_dpstats = nullptr;
vmk_Lock kr_lisp_dpstats_lock = nullptr;
kr_lisp_cfg_t kr_lisp_cfg;
vmk_Lock kr_lisp_cfg_lock = nullptr;
// Raised as the last act of kr_lisp_init and lowered in kr_lisp_exit before the stages are
// deregistered.
uint8_t lisp_stage_is_up = 0;
uint32_t lisp_prefrag_disable = 0;
std::atomic<uint64_t> lisp_noencap_pkts_cntr{0};
// When set, it is asked before each numbered start step; a nonzero answer makes that step fail as
// if the resource were missing, which exercises undo_start. Step 7 is asked once for each of its
// four locks.
int (*kr_lisp_fail_hook)(uint32_t step) = nullptr;

vmk_Lock kr_vxlan_igmp_join_lock = nullptr;
kr_int32_list_t kr_vxlan_igmp_join_bd_list;
uint8_t kr_vxlan_igmp_join_timer_initialized = 0;

#define LISP_ERR(...) KR_LOG(kr_debug_print_krlisp, KR_LVL_LOG, __VA_ARGS__)
#define LISP_TRACE(...) KR_LOG(kr_debug_print_krlisp, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t KR_LISP_MAPCACHE_LIMIT = 5000;
constexpr uint32_t KR_LISP_CFG_RANK = 6;
constexpr uint32_t KR_L2LISP_XFACE_RANK = 4;
constexpr uint32_t KR_L2LISP_ACT_XFACE_RANK = 5;
constexpr uint32_t KR_VXLAN_IGMP_JOIN_RANK = 5;
constexpr uint32_t KR_LISP_STATS_ROWS_BYTES = KR_L2LISP_PORT_ROWS * KR_L2LISP_STATS_SIZE;

kr_timer_handle_t l2lisp_xface_timer = nullptr;
lisp_mapcache_t *lisp_ipv4_mapcache = nullptr;

bool refused(uint32_t step) { return kr_lisp_fail_hook != nullptr && kr_lisp_fail_hook(step) != 0; }

// Returns zero-filled heap memory, or null when the step is refused, the heap does not exist or
// the allocation fails. Callers need to test for null only.
void *zeroed(uint32_t step, uint32_t bytes)
{
    if (refused(step) || kr_datapath_heap == KR_HEAP_NULL) return nullptr;
    void *p = kr_heap_alloc(kr_datapath_heap, bytes);
    if (p != nullptr) memset(p, 0, bytes);
    return p;
}

void heap_free(void *p)
{
    if (p != nullptr) kr_heap_free(kr_datapath_heap, p);
}

int lock_create(uint32_t step, vmk_Lock *lock, const char *fn, uint32_t type, uint32_t rank)
{
    // The handle is nulled on refusal so that a later lock_destroy skips it.
    if (refused(step)) {
        *lock = nullptr;
        return -1;
    }
    return kr_bd_lock_create(lock, fn, type, rank);
}

void lock_destroy(vmk_Lock *lock)
{
    // Clearing the handle makes a second call harmless and lets callers pass locks that were not
    // created.
    if (*lock != nullptr) vmk_SpinlockDestroy(*lock);
    *lock = nullptr;
}


struct stage_row_t {
    uint32_t stage;
    const char *name;
    kr_stage_func_t func;
    kr_stage_midfunc_t mid;
    kr_stage_listfunc_t list;
};

// Registered in this order; the stop deregisters 16 before 15.
const stage_row_t stage_rows[] = {
    {8, "L3 LISP PreProcess", kr_l3lisp_preprocess_stage, nullptr, nullptr},
    {13, "L3 LISP Encap", kr_l3lisp_encap_stage, kr_lisp_encap_list_stage, kr_l3lisp_drop_list_stage},
    {14, "L3 LISP Decap", kr_l3lisp_decap_stage, kr_lisp_decap_list_stage, kr_l3lisp_drop_list_stage},
    {15, "L2 LISP Encap", kr_l2lisp_encap_stage, kr_lisp_encap_list_stage, kr_l2lisp_stats_list_stage},
    {16, "L2 LISP Replicate", nullptr, kr_lisp_repl_list_stage, nullptr},
    {20, "L2 LISP Decap", kr_l2lisp_decap_stage, kr_lisp_decap_list_stage, kr_l2lisp_stats_list_stage},
};
// Must name the same stage numbers as stage_rows: a row added there without an entry here would
// stay registered after the stop.
constexpr uint32_t stage_exit_order[] = {8, 13, 14, 16, 15, 20};

void lisp_cfg_reset(void)
{
    // The memory is not cleared as a whole: int_mac is left alone here and filled by kr_lisp_init
    // after the BD exists. Both rloc state fields start at 2, not 0.
    kr_lisp_cfg.lisp_is_on = 0;
    kr_lisp_cfg.itr_etr_enabled = 0;
    kr_lisp_cfg.glean_mapping = 0;
    memset(kr_lisp_cfg.rloc_mac, 0, sizeof kr_lisp_cfg.rloc_mac);
    kr_lisp_cfg.rloc_vlan = 0;
    kr_lisp_cfg.rloc_ip = 0;
    kr_lisp_cfg.rloc_defgw = 0;
    kr_lisp_cfg.rloc_ltl = 0;
    kr_lisp_cfg.petr_ip = 0;
    kr_lisp_cfg.rloc_link_state = 2;
    kr_lisp_cfg.rloc_admin_state = 2;
}

void destroy_lisp_bd(void)
{
    // Looked up again from the VLAN, since no handle is kept from the creation. Zero means that no
    // BD is mapped, so calling this without one does nothing.
    const uint32_t hwbd = kr_vlan_primary_to_hwbd(KR_LISP_VLAN);
    if (hwbd == 0) return;
    uint8_t flags[4];
    // The destroy call takes the creator as four little-endian bytes, and it is the same module
    // number that create_lisp_bd passed.
    kr_put_le32(flags, KR_BD_CREATOR_MODULE);
    kr_destroy_hwbd(hwbd, flags);
}

int create_lisp_bd(void)
{
    kr_bd_info_t request;
    memset(&request, 0, sizeof request);
    request.vlan = KR_LISP_VLAN;
    request.vdc = 1;
    request.swbd = KR_LISP_VLAN;
    request.bd_type = KR_BD_TYPE_VLAN;
    uint8_t rec[KR_BD_INFO_SIZE] = {};
    kr_bd_info_encode(&request, rec);
    // Zero is success; the caller treats other values as failure. A refused step reports 3 without
    // touching the BD table.
    return refused(4) ? 3 : (int)kr_create_bd(KR_BD_CREATOR_MODULE, rec);
}

// What the steps up to 'reached' made, undone: a failed start leaves nothing.
void undo_start(uint32_t reached)
{
    // The argument is a step number, and the blocks run from the newest resource to the oldest.
    // With 3, for example, the map cache and port rows go but the BD is left alone, because step 4
    // is the one that failed.
    if (reached >= 8 && l2lisp_xface_timer != nullptr) {
        kr_platform_timer_cancel(l2lisp_xface_timer);
        l2lisp_xface_timer = nullptr;
    }
    // Step 7 may have failed between two of its locks; lock_destroy skips the null ones, so one
    // call covers each partial case.
    if (reached >= 7) {
        lock_destroy(&kr_l2lisp_act_xface_lock);
        lock_destroy(&kr_l2lisp_xface_lock);
        lock_destroy(&kr_lisp_dpstats_lock);
        lock_destroy(&kr_lisp_cfg_lock);
    }
    if (reached >= 6) {
        heap_free(kr_lisp_dpstats);
        kr_lisp_dpstats = nullptr;
    }
    if (reached >= 4) destroy_lisp_bd();
    if (reached >= 2 && lisp_ipv4_mapcache != nullptr) {
        lisp_mapcache_destroy(1, lisp_ipv4_mapcache);
        lisp_ipv4_mapcache = nullptr;
    }
    heap_free(kr_l2lisp_port_stats);
    kr_l2lisp_port_stats = nullptr;
}

// The row of 'ltl' in the table of the active interface it is, or null.
kr_l2lisp_stats_t *xface_bd_row(uint32_t ltl, uint32_t bd)
{
    // Only LTLs 49 to 560 can be active interfaces, so other ports leave before the scan. BD 0 is
    // accepted here: kr_l2lisp_clear_port_stats uses it to get the start of a table.
    if (ltl < 49 || ltl > 560 || bd >= KR_MAX_HWBDS) return nullptr;
    const uint32_t n = kr_word_get(l2lisp_num_act_xfaces);
    // The second bound keeps the scan inside the array whatever the count word holds.
    for (uint32_t i = 0; i < n && i < KR_L2LISP_MAX_ACT_XFACES; i++) {
        if (kr_word_get(kr_l2lisp_act_xfaces[i].ltl) != ltl) continue;
        // The acquire load orders the reads of the table after the read of its pointer, so a table
        // published with a release store is seen with its contents.
        kr_l2lisp_stats_t *t = std::atomic_ref<kr_l2lisp_stats_t *>(kr_l2lisp_perbd_xface_stats[i]).load(
            std::memory_order_acquire);
        return t != nullptr ? &t[bd] : nullptr;
    }
    return nullptr;
}

kr_l2lisp_stats_t *port_row(uint32_t ltl)
{
    kr_l2lisp_stats_t *t = kr_l2lisp_port_stats;
    return t != nullptr && ltl < KR_L2LISP_PORT_ROWS ? &t[ltl] : nullptr;
}

void add(kr_l2lisp_stats_t *row, uint32_t index, uint64_t n)
{
    // A null row means there is nothing to count for that port or BD, so callers pass lookup
    // results straight in. The index is not checked here; callers taking one from outside must do
    // so.
    if (row != nullptr) kr_word_add(row->c[index], n);
}

void add_dpstat(uint32_t index, uint64_t n)
{
    uint64_t *s = kr_lisp_dpstats;
    if (s != nullptr) kr_word_add(s[index], n);
}

// Bit 0 of the first octet is the Ethernet group bit: 0x01 and 0xFF count as multicast, 0x02 does
// not. Broadcast is therefore included.
bool outer_mcast(const kr_packet_ctx_t *ctx) { return (ctx->lisp_dmac[0] & 1) != 0; }

// The port the ingress stage accounted the frame to: after encapsulation
// the source LTL is the interface's.
uint32_t ingress_ltl(const kr_packet_ctx_t *ctx) { return ctx->act_src_ltl != 0 ? ctx->act_src_ltl : ctx->src_ltl; }

}  // namespace

// ---- Start and stop ----------------------------------------------------------------------------

uint32_t kr_lisp_init(void)
{
    // Steps run in the order of their numbers, and a failed one calls undo_start with how far the
    // start got, then returns 0xFFFFFFFF. The xface timer is the exception: its failure is logged
    // and the start goes on.
    const char *fn = "kr_lisp_init";
    kr_l2lisp_port_stats = static_cast<kr_l2lisp_stats_t *>(zeroed(1, KR_LISP_STATS_ROWS_BYTES));
    if (kr_l2lisp_port_stats == nullptr) {
        LISP_ERR("VXLAN_NO_MEM %s: failed to alloc kr_l2lisp_port_stats", fn);
        return 0xFFFFFFFF;
    }
    lisp_ipv4_mapcache = refused(2) ? nullptr : lisp_mapcache_init(1, KR_LISP_MAPCACHE_LIMIT, 0);
    if (lisp_ipv4_mapcache == nullptr) {
        LISP_ERR("VXLAN_NO_MEM %s: failed to create the LISP map cache", fn);
        undo_start(1);
        return 0xFFFFFFFF;
    }
    lisp_cfg_reset();
    const int bd_rc = create_lisp_bd();
    if (bd_rc != 0) {
        LISP_ERR("L3LISP_BD_CREATE %s: Couldn't create HWBD for LISP VLANret_val %d", fn, bd_rc);
        undo_start(3);
        return 0xFFFFFFFF;
    }
    // A card without a readable MAC does not stop the start; the address is then all zeros rather
    // than a partly written value.
    if (kr_get_card_fixed_mac_address(1, kr_lisp_cfg.int_mac) != 0) memset(kr_lisp_cfg.int_mac, 0, 6);
    if (kr_datapath_heap == KR_HEAP_NULL) {
        LISP_ERR("%s: kr_datapath_heap not ready yet!", fn);
        undo_start(5);
        return 0xFFFFFFFF;
    }
    kr_lisp_dpstats = static_cast<uint64_t *>(zeroed(6, KR_LISP_DPSTATS_COUNT * 8));
    if (kr_lisp_dpstats == nullptr) {
        LISP_ERR("%s: Could not allocate LISP DP stats memory", fn);
        undo_start(5);
        return 0xFFFFFFFF;
    }
    if (lock_create(7, &kr_lisp_cfg_lock, fn, VMK_SPINLOCK_RW, KR_LISP_CFG_RANK) != 0 ||
        lock_create(7, &kr_lisp_dpstats_lock, fn, VMK_SPINLOCK_RW, KR_LISP_CFG_RANK) != 0) {
        LISP_ERR("VXLAN_NO_MEM %s: Couldn't create the LISP locks", fn);
        undo_start(7);
        return 0xFFFFFFFF;
    }
    // Both interface tables are set up before the periodic timer and the stages that follow can
    // run.
    kr_l2lisp_init_xfaces();
    kr_l2lisp_init_act_xfaces();
    if (lock_create(7, &kr_l2lisp_xface_lock, fn, VMK_SPINLOCK_RW, KR_L2LISP_XFACE_RANK) != 0 ||
        lock_create(7, &kr_l2lisp_act_xface_lock, fn, VMK_SPINLOCK_RW, KR_L2LISP_ACT_XFACE_RANK) != 0) {
        LISP_ERR("VXLAN_NO_MEM %s: Couldn't create the L2 LISP interface locks", fn);
        undo_start(7);
        return 0xFFFFFFFF;
    }
    for (auto &t : kr_l2lisp_perbd_xface_stats) t = nullptr;
    l2lisp_xface_timer = refused(8) ? nullptr
                                    : kr_platform_timer_start_periodic(kr_l2lisp_xface_timer_handler, nullptr,
                                                                       KR_L2LISP_TIMER_US, "l2lisp_xface_timer");
    // The timer call can fail with null or with KR_TIMER_FAILED. Both are stored as null, so that
    // undo_start and kr_lisp_exit do not try to cancel a timer that does not exist.
    if (l2lisp_xface_timer == nullptr || l2lisp_xface_timer == KR_TIMER_FAILED) {
        LISP_ERR("VXLAN_TIMER_START_ERR: %s: Couldn't start l2lisp timer", fn);
        l2lisp_xface_timer = nullptr;
    }
    // The last step that can fail. Nothing below it is checked, so undo_start needs no branch for
    // the join list, the join timer or the stages.
    if (lock_create(9, &kr_vxlan_igmp_join_lock, fn, VMK_SPINLOCK, KR_VXLAN_IGMP_JOIN_RANK) != 0) {
        LISP_ERR("VXLAN_NO_MEM %s: Couldn't create the IGMP join lock", fn);
        undo_start(8);
        return 0xFFFFFFFF;
    }
    kr_int32_list_create_data(&kr_vxlan_igmp_join_bd_list, 0, nullptr);
    kr_vxlan_igmp_join_reset();
    kr_start_vxlan_igmp_join_timer_if_needed();
    // Tells kr_lisp_exit that the join list and timer exist and must be torn down.
    kr_vxlan_igmp_join_timer_initialized = 1;
    // The scheduler takes the list function before the mid function, the reverse of their order in
    // stage_row_t.
    for (const stage_row_t &r : stage_rows) kr_sched_register_stage(r.stage, r.name, r.func, r.list, r.mid);
    kr_word_set(lisp_stage_is_up, 1);
    return 0;
}

uint32_t kr_lisp_exit(void)
{
    // Only the mappings go here, while the stages and locks still exist. The cache itself is
    // destroyed further down, after the stages are deregistered.
    if (lisp_ipv4_mapcache != nullptr) lisp_delete_all_mappings(lisp_ipv4_mapcache, 1);
    kr_word_set(lisp_stage_is_up, 0);
    // Set only by a completed start, so a stop without one does not touch a list that was not
    // created.
    if (kr_vxlan_igmp_join_timer_initialized) {
        kr_stop_vxlan_igmp_join_timer_if_needed();
        kr_int32_list_destroy(&kr_vxlan_igmp_join_bd_list);
    }
    lock_destroy(&kr_vxlan_igmp_join_lock);
    kr_vxlan_igmp_join_timer_initialized = 0;
    destroy_lisp_bd();
    // The stages go before the per-BD tables, the port rows and the dpstats are freed, since they
    // count into that memory.
    for (uint32_t s : stage_exit_order) kr_sched_deregister_stage(s);
    // A failed cancel is only logged; the stop continues and the handle is dropped either way.
    if (l2lisp_xface_timer != nullptr && kr_platform_timer_cancel(l2lisp_xface_timer) == -1)
        LISP_ERR("VXLAN_TIMER_STOP_ERR: %s", "kr_lisp_exit");
    l2lisp_xface_timer = nullptr;
    // These tables are not allocated by kr_lisp_init, but the stop frees them to kr_datapath_heap,
    // so they must come from that heap.
    for (auto &t : kr_l2lisp_perbd_xface_stats) {
        heap_free(t);
        t = nullptr;
    }
    kr_l2lisp_clear_xfaces();
    lock_destroy(&kr_l2lisp_act_xface_lock);
    lock_destroy(&kr_l2lisp_xface_lock);
    lock_destroy(&kr_lisp_cfg_lock);
    lock_destroy(&kr_lisp_dpstats_lock);
    heap_free(kr_lisp_dpstats);
    kr_lisp_dpstats = nullptr;
    if (lisp_ipv4_mapcache != nullptr) lisp_mapcache_destroy(1, lisp_ipv4_mapcache);
    lisp_ipv4_mapcache = nullptr;
    heap_free(kr_l2lisp_port_stats);
    kr_l2lisp_port_stats = nullptr;
    return 0;
}

// ---- Stages ------------------------------------------------------------------------------------

void kr_lisp_enable_stages(kr_packet_ctx_t *ctx)
{
    // Leaves both masks as they were when LISP is off or the source port is inside, so the frame
    // skips the L3 stages unless their bits were already set.
    if (ctx == nullptr || kr_lisp_get_enable() == 0 || kr_vsim_is_src_port_inside(ctx)) return;
    ctx->stage_mask |= KR_LISP_L3_STAGES;
    ctx->list_stage_mask |= KR_LISP_L3_LIST_STAGES;
}

void kr_lisp_disable_stages(kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr) return;
    // Only the L3 LISP bits are cleared, in both masks; the frame keeps its other stages.
    ctx->stage_mask &= ~KR_LISP_L3_STAGES;
    ctx->list_stage_mask &= ~KR_LISP_L3_LIST_STAGES;
}

void kr_lisp_reparse_basic(kr_packet_ctx_t *ctx, vmk_PktHandle *packet)
{
    if (ctx == nullptr) return;
    ctx->vlan = ctx->encap_vlan;
    // VLAN 0 and 4095 are not usable IDs, so they give BD 0 without a lookup.
    ctx->bd = (uint16_t)(ctx->vlan >= 1 && ctx->vlan <= 4094 ? kr_vlan_primary_to_hwbd(ctx->vlan) : 0);
    ctx->segment_id = 0;
    const uint8_t *frame = packet != nullptr ? kr_platform_packet_data_header(packet) : nullptr;
    // Two MAC addresses take 12 bytes. If fewer are mapped, the old addresses stay in the context.
    if (frame != nullptr && kr_platform_packet_mapped_length(packet) >= 12) {
        memcpy(ctx->dmac, frame, 6);
        memcpy(ctx->smac, frame + 6, 6);
    }
    // Drops the results of the earlier parse, which described the frame before its VLAN and
    // addresses were replaced.
    ctx->hdrs_used = 0;
    ctx->hdrs_parsed = 0;
}

// ---- Counters ----------------------------------------------------------------------------------

void kr_l2lisp_encap_stats_upd(kr_packet_ctx_t *ctx, uint32_t segbd)
{
    // Frames with this flag are left out of the encapsulation counters entirely. An ingress port
    // without a valid entry likewise ends the update before the global and row counters.
    if ((ctx->flags & KR_PKT_FLAG_INBAND_DECAP) != 0) return;
    const uint32_t in = ingress_ltl(ctx);
    kr_port_entry_t *src = kr_get_valid_port_entry(in);
    if (src == nullptr) return;
    const uint64_t pkts = ctx->list_pkts, bytes = ctx->list_bytes;
    kr_port_lisp_counters_t &c = src->lisp;
    kr_word_add(c.encap_pkts, pkts);
    kr_word_add(c.encap_bytes, bytes);
    // The tests are exclusive and broadcast comes first: a frame flagged both LISP_BCAST and
    // LISP_MCAST counts as broadcast only. With no class flag, just the totals grow.
    if (ctx->lisp_flags & LISP_BCAST) {
        kr_word_add(c.encap_bcast_pkts, pkts);
        kr_word_add(c.encap_bcast_bytes, bytes);
    } else if (ctx->lisp_flags & LISP_MCAST) {
        kr_word_add(c.encap_mcast_pkts, pkts);
        kr_word_add(c.encap_mcast_bytes, bytes);
    } else if (ctx->lisp_flags & LISP_UCAST) {
        kr_word_add(c.encap_ucast_pkts, pkts);
        kr_word_add(c.encap_ucast_bytes, bytes);
    }
    // The rows go by how the frame is sent, not by its class above. A broadcast frame without
    // LISP_REPLICATE whose lisp_dmac is unicast adds to encap_bcast_pkts on the port but to
    // KR_L2LISP_ENCAP_UCAST in the rows.
    const bool group = (ctx->lisp_flags & LISP_REPLICATE) != 0 || outer_mcast(ctx);
    const uint32_t index = group ? KR_L2LISP_ENCAP_MCAST : KR_L2LISP_ENCAP_UCAST;
    add_dpstat(group ? KR_LISP_DPSTAT_VXLAN_MCAST_ENCAP : KR_LISP_DPSTAT_VXLAN_UCAST_ENCAP, pkts);
    add(port_row(in), index, pkts);
    add(port_row(ctx->encap_ltl), index, pkts);
    if (segbd != 0) add(xface_bd_row(ctx->encap_ltl, segbd), index, pkts);
}

void kr_l2lisp_decap_stats_upd(kr_packet_ctx_t *ctx)
{
    kr_port_entry_t *xface = kr_get_valid_port_entry(ctx->encap_ltl);
    if (xface == nullptr) return;
    const uint64_t pkts = ctx->list_pkts;
    // The list's byte count lacks the outer headers, so they are added once per packet: 3 packets
    // with 300 bytes count as 300 + 3 * KR_VXLAN_OUTER_HDR.
    const uint64_t bytes = ctx->list_bytes + KR_VXLAN_OUTER_HDR * pkts;
    kr_port_lisp_counters_t &c = xface->lisp;
    kr_word_add(c.decap_pkts, pkts);
    kr_word_add(c.decap_bytes, bytes);
    // There is no broadcast class on this side; a broadcast outer address has the group bit set
    // and lands in the multicast counters.
    const bool mcast = outer_mcast(ctx);
    if (mcast) {
        kr_word_add(c.decap_mcast_pkts, pkts);
        kr_word_add(c.decap_mcast_bytes, bytes);
    } else {
        kr_word_add(c.decap_ucast_pkts, pkts);
        kr_word_add(c.decap_ucast_bytes, bytes);
    }
    const uint32_t index = mcast ? KR_L2LISP_DECAP_MCAST : KR_L2LISP_DECAP_UCAST;
    add(port_row(ctx->encap_ltl), index, pkts);
    add(port_row(ctx->dest_ltl), index, pkts);
    add(xface_bd_row(ctx->encap_ltl, ctx->lisp_bd), index, pkts);
    add_dpstat(KR_LISP_DPSTAT_VXLAN_DECAP, pkts);
}

void kr_l2lisp_repl_stats(uint32_t bd, kr_packet_ctx_t *ctx)
{
    const uint64_t pkts = ctx->list_pkts;
    // Copies go to the port and BD rows only; neither the port entry's counters nor the dpstats
    // change.
    add(port_row(ingress_ltl(ctx)), KR_L2LISP_REPL_COPIES, pkts);
    add(port_row(ctx->encap_ltl), KR_L2LISP_REPL_COPIES, pkts);
    if (bd != 0) add(xface_bd_row(ctx->encap_ltl, bd), KR_L2LISP_REPL_COPIES, pkts);
}

void kr_l2lisp_incr_droprepl_stats(uint32_t bd, kr_packet_ctx_t *ctx, uint32_t count)
{
    // The caller gives the number of drops, unlike kr_l2lisp_repl_stats, which takes it from the
    // packet list.
    add(port_row(ingress_ltl(ctx)), KR_L2LISP_REPL_DROPS, count);
    add(port_row(ctx->encap_ltl), KR_L2LISP_REPL_DROPS, count);
    if (bd != 0) add(xface_bd_row(ctx->encap_ltl, bd), KR_L2LISP_REPL_DROPS, count);
}

void kr_l2lisp_count(uint32_t ltl, uint32_t index, uint64_t n)
{
    // The index comes from the caller, and add would write past the row without this check.
    if (index < KR_L2LISP_STATS_COUNT) add(port_row(ltl), index, n);
}

void kr_l2lisp_count_bd(uint32_t ltl, uint32_t bd, uint32_t index, uint64_t n)
{
    if (index < KR_L2LISP_STATS_COUNT && bd != 0) add(xface_bd_row(ltl, bd), index, n);
}

uint32_t kr_l2lisp_ingress_ltl(const kr_packet_ctx_t *ctx) { return ingress_ltl(ctx); }

void kr_lisp_dpstats_locked_add(uint32_t index, uint64_t n)
{
    if (kr_lisp_dpstats == nullptr || index >= KR_LISP_DPSTATS_COUNT) return;
    // Excludes other holders of this lock, but not kr_lisp_dpstats_add, which adds to the same
    // words without it. The lock may still be null during the start, and then the add runs bare.
    if (kr_lisp_dpstats_lock != nullptr) vmk_SpinlockWriteLock(kr_lisp_dpstats_lock);
    kr_word_add(kr_lisp_dpstats[index], n);
    if (kr_lisp_dpstats_lock != nullptr) vmk_SpinlockWriteUnlock(kr_lisp_dpstats_lock);
}

void kr_lisp_dpstats_add(uint32_t index, uint64_t n)
{
    if (index < KR_LISP_DPSTATS_COUNT) add_dpstat(index, n);
}

namespace {
void clear_row(kr_l2lisp_stats_t *row)
{
    for (uint64_t &c : row->c) kr_word_set(c, 0);
}
}  // namespace

// The frame path counts into these beside the clear: word by word.
void kr_l2lisp_clear_port_stats(uint32_t ltl)
{
    if (kr_port_entry_t *e = kr_get_ltl_port_entry(ltl)) {
        kr_port_lisp_counters_t &c = e->lisp;
        for (uint64_t *w : {&c.encap_pkts, &c.encap_bytes, &c.encap_ucast_pkts, &c.encap_ucast_bytes,
                            &c.encap_mcast_pkts, &c.encap_mcast_bytes, &c.encap_bcast_pkts, &c.encap_bcast_bytes,
                            &c.decap_pkts, &c.decap_bytes, &c.decap_ucast_pkts, &c.decap_ucast_bytes,
                            &c.decap_mcast_pkts, &c.decap_mcast_bytes})
            kr_word_set(*w, 0);
        // Breaks the build when a counter is added to the struct, as a reminder to add it to the
        // list above: 14 words of 8 bytes make 112.
        static_assert(sizeof c == 14 * sizeof(uint64_t), "every counter cleared");
    }
    kr_l2lisp_stats_t *row = port_row(ltl);
    if (row == nullptr) return;
    clear_row(row);
    // Row 0 is the start of the table. The result is null unless the LTL is an active interface
    // with a table, and then only the port row is cleared.
    kr_l2lisp_stats_t *table = xface_bd_row(ltl, 0);
    if (table != nullptr)
        for (uint32_t bd = 0; bd < KR_MAX_HWBDS; bd++) clear_row(&table[bd]);
}

// ---- Operations --------------------------------------------------------------------------------

uint32_t kr_lisp_prefrag_set(uint32_t value)
{
    kr_word_set(lisp_prefrag_disable, value);
    return 0;
}

uint32_t kr_lisp_cleanup(void)
{
    // Tested once, so that the lock and unlock always match. Only the three fields below are
    // reset; lisp_is_on and the rloc settings survive.
    const bool locked = kr_lisp_cfg_lock != nullptr;
    if (locked) vmk_SpinlockWriteLock(kr_lisp_cfg_lock);
    // Read without the lock by kr_lisp_get_enable on every frame.
    std::atomic_ref<uint8_t>(kr_lisp_cfg.itr_etr_enabled).store(0, std::memory_order_relaxed);
    kr_lisp_cfg.glean_mapping = 0;
    kr_lisp_cfg.petr_ip = 0;
    if (locked) vmk_SpinlockWriteUnlock(kr_lisp_cfg_lock);
    return 0;
}

namespace {
void put_row(const kr_l2lisp_stats_t &row, void *out)
{
    uint8_t *o = static_cast<uint8_t *>(out);
    // Counter i goes to byte offset 8 * i in little-endian order, so counter 3 starts at byte 24.
    // The caller's buffer needs 8 * KR_L2LISP_STATS_COUNT bytes. Words are read one at a time, so
    // counters may differ by frames that arrive meanwhile.
    for (uint32_t i = 0; i < KR_L2LISP_STATS_COUNT; i++) kr_put_le64(o + 8 * i, kr_word_get(row.c[i]));
}
}  // namespace

uint32_t kr_l2lisp_get_port_stats(uint32_t ltl, void *out)
{
    // An unknown or invalid port answers 4, while a missing buffer or row answers 2, so the caller
    // can tell them apart.
    if (ltl > KR_MAX_LTL || kr_get_valid_port_entry(ltl) == nullptr) return 4;
    const kr_l2lisp_stats_t *row = port_row(ltl);
    if (out == nullptr || row == nullptr) return 2;
    put_row(*row, out);
    return 0;
}

uint32_t kr_l2lisp_get_port_bd_stats(uint32_t ltl, void *bd_in, void *out)
{
    const char *fn = "kr_l2lisp_get_port_bd_stats";
    if (bd_in == nullptr || out == nullptr) {
        LISP_ERR("%s: Arguments NULL", fn);
        return 2;
    }
    // The BD arrives as four little-endian bytes: 05 00 00 00 is BD 5. BD 0 is refused below,
    // although xface_bd_row would accept it.
    const uint32_t bd = kr_get_le32(static_cast<const uint8_t *>(bd_in));
    if (bd < 1 || bd >= KR_MAX_HWBDS) {
        LISP_ERR("%s: Invalid HWBD %d", fn, (int)bd);
        return 2;
    }
    const kr_l2lisp_stats_t *row = xface_bd_row(ltl, bd);
    // Also the answer for a valid port that is not an active interface, since only those have
    // per-BD tables.
    if (row == nullptr) {
        LISP_ERR("%s: LTL %d stats null bd %d", fn, (int)ltl, (int)bd);
        return 2;
    }
    put_row(*row, out);
    return 0;
}
