// The flow manager's tables and switches (krsdpfm.h). The start-up creates
// every table; until then each pointer is null.
#include "krsdpfm.h"

uint32_t kr_debug_print_lanyxfm = 0x87;
uint32_t kr_debug_print_lanyxfsm = 0x87;
uint32_t kr_debug_print_lanyxfsmtcp = 0x87;
uint32_t kr_debug_print_lanyxfsmgen = 0x87;

vns_flow_cbinfo_t vns_flow_cbinfo;
vns_flowstats_table_t vns_flowstats_table;

kr_heap_t *vns_flowhashtable_heap;
kr_heap_t *vns_flowtable_heap;
kr_heap_t *vns_conntable_heap;
kr_heap_t *vns_flowtimer_heap;
kr_heap_t *vns_flowhashtable_lock_heap;
kr_heap_t *vns_flowconntable_lock_heap;

vns_hashbucket_t **vns_flowhashtable;
vns_hashbucket_t **vns_flowhashchaintable;
aid_fl_t *vns_flowhashchaintable_fl;
kr_mempool_t *vns_flowhashbucket_mempool;
vns_flowentry_t **vns_flowtable;
kr_mempool_t *vns_flowentry_mempool;
uint8_t *vns_flow_incid;
aid_fl_t *vns_fid_fl;
vns_connentry_t **vns_conntable;
kr_mempool_t *vns_connentry_mempool;
aid_fl_t *vns_cid_fl;
uint8_t *vns_conn_incid;
kr_mempool_t *vns_fraglist_mempool;
kr_mempool_t *vns_flowstatsblk_mempool;
vmk_Lock *vns_flowhashtable_spinlock;
vmk_Lock *vns_flowconntable_spinlock;
vmk_Lock vns_flowhashchaintable_fl_spinlock;
vmk_Lock vns_fid_fl_spinlock;
vmk_Lock vns_cid_fl_spinlock;
aid_timer_t *vns_flowtimer;
std::atomic<uint32_t> vns_emb_flow_count;
