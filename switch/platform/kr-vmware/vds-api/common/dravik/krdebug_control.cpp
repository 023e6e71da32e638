// The module's debug-control table: one row per source of the data path with
// the levels it offers and its debug word, and the operations that walk it.
#include <cstring>

#include "bitset.h"
#include "dravik.h"
#include "krbase64.h"
#include "krfsm.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlist.h"
#include "krlog_ring.h"
#include "kr_platform_nic.h"
#include "kr_dp_threads.h"
#include "krmempool.h"
#include "krplatform_vmk.h"
#include "krstrings.h"
#include "krhost_od.h"
#include "krpod.h"
#include "krpod_features.h"
#include "krdhcps.h"
#include "kripdb.h"
#include "krnf_cache.h"
#include "krwqs.h"
#include "krstun_hooks.h"

// Words of the data path's sources, defined beside their code.
extern uint32_t kr_debug_print_if_bridge_rt;
extern uint32_t kr_debug_print_krpacket;
extern uint32_t kr_debug_print_krsched;
extern uint32_t kr_debug_print_krbase;
extern uint32_t kr_debug_print_krbd;
extern uint32_t kr_debug_print_krport;
extern uint32_t kr_debug_print_krporttable;
extern uint32_t kr_debug_print_krportchannel;
extern uint32_t kr_debug_print_krdp_indirect;
extern uint32_t kr_debug_print_krpixmtable;
extern uint32_t kr_debug_print_krpktlist;
extern uint32_t kr_debug_print_krpktlog;
extern uint32_t kr_debug_print_krfilter;
extern uint32_t kr_debug_print_krl2mcasttable;
extern uint32_t kr_debug_print_krdbus;
extern uint32_t kr_debug_print_pontak_proc;
extern uint32_t kr_debug_print_krlacp;
extern uint32_t kr_debug_print_krecp;
extern uint32_t kr_debug_print_krtracking;
extern uint32_t kr_debug_print_kr_lacp_pdu_utils;
extern uint32_t kr_debug_print_kracl;
extern uint32_t kr_debug_print_kraclflow;
extern uint32_t kr_debug_print_krhcuts;
extern uint32_t kr_debug_print_krpolicer;
extern uint32_t kr_debug_print_krqostable;
extern uint32_t kr_debug_print_krqos;
extern uint32_t kr_debug_print_krqosqueue;
extern uint32_t kr_debug_print_krqosdq;
extern uint32_t kr_debug_print_lanyx;
extern uint32_t kr_debug_print_krvsim;
extern uint32_t kr_debug_print_lanyxapi;
extern uint32_t kr_debug_print_lanyxl3;
extern uint32_t kr_debug_print_lanyxutils;
extern uint32_t kr_debug_print_krtcputils;

uint32_t kr_debug_print_all = KR_DEBUG_DEFAULT;

// A row without a word reads as level 0, and setting it does nothing.
krdebug_entry_t krdebug_control_dravik[KRDEBUG_DRAVIK_SLOTS] = {
    {"all", KRDEBUG_DRAVIK_MASK, &kr_debug_print_all},
    {"krheapshow", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krheap", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krheap},
    {"krmempoolshow", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krmempool", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krmempool},
    {"if_bridge_rt", KRDEBUG_DRAVIK_MASK, &kr_debug_print_if_bridge_rt},
    {"krint32list", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krint32list},
    {"krlist", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krlist},
    {"pontak_proc", KRDEBUG_DRAVIK_MASK, &kr_debug_print_pontak_proc},
    {"dravik", KRDEBUG_DRAVIK_MASK, &kr_debug_print_dravik},
    {"krpacket", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krpacket},
    {"krbase", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krbase},
    {"krschedlog", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krsched", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krsched},
    {"krbd", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krbd},
    {"krvlan", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krflood", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krport", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krport},
    {"krporttable", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krporttable},
    {"krlayer2", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krdbus", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krdbus},
    {"krinband", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krspan", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krpktlog", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krpktlog},
    {"krpktlog_api", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krdebugproc", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krstrings", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krstrings},
    {"krcmd", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krcmd_debug", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krskb", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krskb},
    {"krnetdev", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krnetdev},
    {"krvmk", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krvmk},
    {"misc", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krlibbmp},
    {"kracl", KRDEBUG_DRAVIK_MASK, &kr_debug_print_kracl},
    {"kraclflow", KRDEBUG_DRAVIK_MASK, &kr_debug_print_kraclflow},
    {"krhcuts", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krhcuts},
    {"krnotify", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krattachnotify", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krnotifyapi", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krportchannel", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krportchannel},
    {"krioctl", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krdp_indirect", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krdp_indirect},
    {"krpixmtable", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krpixmtable},
    {"krl2mcasttable", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krl2mcasttable},
    {"krswitchdata", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krswitchdata},
    {"krnetflow_cache", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krnetflow_cache},
    {"krnetflow_config", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krnetflow_flowapi", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krnetflow_flowapi},
    {"krnetflow", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krnetflow},
    {"krpktprint", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krpktlist", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krpktlist},
    {"krportnotify", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krcardnotify", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krpolicer", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krpolicer},
    {"krqos", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krqos},
    {"krqostable", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krqostable},
    {"krqosqueue", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krqosqueue},
    {"krqosdq", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krqosdq},
    {"krstundbg", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krstundbg},
    {"krdhcps", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krdhcps},
    {"krdhcps_config", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krdhcps_config},
    {"krdhcpsbindingtable", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krdhcpsbindingtable},
    {"krwqs_config", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krwqs_config},
    {"krvsim", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krvsim},
    {"lanyx", KRDEBUG_DRAVIK_MASK, &kr_debug_print_lanyx},
    {"lanyxapi", KRDEBUG_DRAVIK_MASK, &kr_debug_print_lanyxapi},
    {"lanyxfm", KRDEBUG_DRAVIK_MASK, nullptr},
    {"lanyxfmtcp", KRDEBUG_DRAVIK_MASK, nullptr},
    {"lanyxfmapi", KRDEBUG_DRAVIK_MASK, nullptr},
    {"lanyxfsm", KRDEBUG_DRAVIK_MASK, nullptr},
    {"lanyxfsmtcp", KRDEBUG_DRAVIK_MASK, nullptr},
    {"lanyxfsmgen", KRDEBUG_DRAVIK_MASK, nullptr},
    {"lanyxutils", KRDEBUG_DRAVIK_MASK, &kr_debug_print_lanyxutils},
    {"lanyxtun", KRDEBUG_DRAVIK_MASK, nullptr},
    {"lanyxtunv1", KRDEBUG_DRAVIK_MASK, nullptr},
    {"lanyxtunv2", KRDEBUG_DRAVIK_MASK, nullptr},
    {"lanyxl3", KRDEBUG_DRAVIK_MASK, &kr_debug_print_lanyxl3},
    {"kripdb", KRDEBUG_DRAVIK_MASK, &kr_debug_print_kripdb},
    {"kripdb_pod", KRDEBUG_DRAVIK_MASK, &kr_debug_print_kripdb_pod},
    {"kriscsi_pod", KRDEBUG_DRAVIK_MASK, &kr_debug_print_kriscsi_pod},
    {"krlisp", KRDEBUG_DRAVIK_MASK, nullptr},
    {"kricmp", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krlispmapcache", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krlisp_control", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krlisp_config", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krlispdb", KRDEBUG_DRAVIK_MASK, nullptr},
    {"if_llatbl", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krarp", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krarp_api", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krpod", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krpod},
    {"krlacp", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krlacp},
    {"krecp", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krecp},
    {"krbase64", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krbase64},
    {"krtracking", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krtracking},
    {"krfsm", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krfsm},
    {"kr_lacp_pdu_utils", KRDEBUG_DRAVIK_MASK, &kr_debug_print_kr_lacp_pdu_utils},
    {"krhostdata", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krhostdata},
    {"krlacp_hostdata", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krlacp_hostdata},
    {"krvnsegment", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krtcputils", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krtcputils},
    {"krpktlog_api", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krfilter", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krfilter},
    {"kriputils", KRDEBUG_DRAVIK_MASK, nullptr},
    {"kr_dp_threads", KRDEBUG_DRAVIK_MASK, &kr_debug_print_kr_dp_threads},
    {"kr_l3_module", KRDEBUG_DRAVIK_MASK, nullptr},
    {"krvxlan_pod", KRDEBUG_DRAVIK_MASK, &kr_debug_print_krvxlan_pod},
};

static_assert(KRDEBUG_DRAVIK_BUILT < KRDEBUG_DRAVIK_SLOTS);

KR_DP_EXPORT int krdebug_add_entry(const krdebug_entry_t *entry)
{
    if (entry == nullptr) return -1;
    // The last slot always stays empty: it ends the table.
    for (uint32_t i = 0; i + 1 < KRDEBUG_DRAVIK_SLOTS; i++) {
        if (krdebug_control_dravik[i].name == nullptr) {
            krdebug_control_dravik[i] = *entry;
            return 0;
        }
    }
    return -1;
}

// The row at 'index', or null when a row on the way there ends the table.
static const krdebug_entry_t *row_at(uint64_t index)
{
    for (uint64_t i = 0; i < KRDEBUG_DRAVIK_SLOTS; i++) {
        if (krdebug_control_dravik[i].name == nullptr) return nullptr;
        if (i == index) return &krdebug_control_dravik[i];
    }
    return nullptr;
}

static void fill_module(uint8_t *record, uint32_t index, const krdebug_entry_t *row)
{
    kr_log_module_rec_t rec{};
    rec.index = index;
    rec.available = row->available;
    rec.current = row->ctrl != nullptr ? *row->ctrl : 0;
    rec.default_levels = KR_DEBUG_DEFAULT;
    strncpy(rec.name, row->name, sizeof rec.name - 1);
    kr_log_module_rec_encode(&rec, record);
}

int kr_get_log_module(uint32_t, uint8_t *record)
{
    if (record == nullptr) return 2;
    kr_log_module_rec_t in;
    kr_log_module_rec_decode(record, &in);
    uint64_t next = in.index == 0xFFFFFFFFu ? 0 : (uint64_t)in.index + 1;
    const krdebug_entry_t *row = row_at(next);
    if (row == nullptr) return 4;
    fill_module(record, (uint32_t)next, row);
    return 0;
}

int kr_find_log_module(uint32_t, uint8_t *record)
{
    if (record == nullptr) return 2;
    kr_log_module_rec_t in;
    kr_log_module_rec_decode(record, &in);
    for (uint32_t i = 0; i < KRDEBUG_DRAVIK_SLOTS && krdebug_control_dravik[i].name != nullptr; i++) {
        if (strncmp(krdebug_control_dravik[i].name, in.name, KR_LOG_MODULE_NAME_SIZE) == 0) {
            fill_module(record, i, &krdebug_control_dravik[i]);
            return 0;
        }
    }
    return 4;
}

int kr_set_log_module(uint32_t index, uint8_t *levels)
{
    if (levels == nullptr) return 2;
    const krdebug_entry_t *row = row_at(index);
    if (row == nullptr) return 4;
    if (row->ctrl != nullptr)
        *row->ctrl = (uint32_t)levels[0] | (uint32_t)levels[1] << 8 | (uint32_t)levels[2] << 16 | (uint32_t)levels[3] << 24;
    return 0;
}
