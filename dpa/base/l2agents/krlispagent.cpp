// The LISP agent: the supervisor's layer-3 overlay settings (per-port
// settings, tunnel-router roles, proxy egress router, map-cache entries, the
// locator address pool) into the data path; the data path's overlay
// notifications (15) on to the supervisors; the map cache's aging ticks and
// the per-EID statistics of its full sweeps. Nothing is answered.
//
// Everything runs on the agent's main thread: handlers, the notification
// callback and the aging timer.
#include <arpa/inet.h>

#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "kragent.h"
#include "krdov_cache.h"
#include "krdov_switchover.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krdpanotify.h"
#include "krheap.h"
#include "krheapagent.h"
#include "krlispagent.h"
#include "krpfmagent.h"
#include "krportagent.h"
#include "ippool_codecs.h"
#include "kr_lisp_codecs.h"

// Carries overlay settings from supervisor messages into the data path, and the data path's events
// and counters back out as notifications. A settings handler decodes its payload, rebuilds it as a
// byte record or a single argument and hands it to dpa. Port and global settings first pass
// through cache and go on when it returns 0; map-cache and address-pool requests check the sender
// instead. A periodic timer runs kr_lisp_aging_timer_handler, which counts ticks in
// lisp_age_sweep_count against lisp_age. Those two and the timer handle belong together, and
// kr_restart_lisp_timer resets all three.
uint32_t lisp_age = KR_LISP_AGE_DEFAULT_S;
// Number of the tick being waited for, counted from 1 and set back to 1 after each full sweep.
uint32_t lisp_age_sweep_count = 1;
kr_timer_handle_t lisp_age_timer;
int (*kr_lisp_send_notification)(uint32_t opcode, uint32_t dsap, const void *payload, uint32_t length,
                                 uint32_t dest_node) = kr_agent_send_notification;

#define LISP_LOG(level, ...) KR_LOG(kr_debug_print_krlispagent, level, __VA_ARGS__)

namespace {

constexpr uint32_t SUB_PORT_IPV4 = 35;
// Values of valid_parts in a global configuration: 1 applies both settings, 2 the roles alone, 3
// the proxy egress router alone. With any other value nothing is applied and the handler returns
// 0.
constexpr uint32_t VALID_ALL = 1, VALID_ROLES = 2, VALID_PETR = 3;
constexpr uint32_t POOL_ADD = 0, POOL_DELETE = 1;
constexpr uint8_t AGE_INCOMPLETE = 1, AGE_STALE = 3;
// The notification's head is five 32-bit words, at offsets 0 to 16, with the record count last: 5
// * 4 = 20 bytes.
constexpr uint32_t NOTIFY_REGISTERED_LEN = 20;

struct handler_row_t {
    uint32_t opcode;
    kr_agent_handler_t handler;
};
// Init and exit both go through this table, so installing and removing stay in step.
const handler_row_t lisp_handlers[] = {
    {MTS_OPC_LISP_PORT_IPV4_CONFIG, kr_lisp_port_ipv4_config_handler},
    {MTS_OPC_LISP_GLOBAL_CONFIG, kr_lisp_global_config_handler},
    {MTS_OPC_LISP_IPV4_CACHE_OP, kr_lisp_ipv4_cache_op_handler},
    {MTS_OPC_LISP_RLOC_POOL, kr_lisp_rloc_handler},
    {MTS_OPC_LISP_EID_STATS_QUERY, kr_lisp_eid_stats_query_handler},
};

// Single way into the data path for this agent: an unset kr_agent_dpa_call gives KR_DPA_BAD_ARG,
// which callers treat like any other failure. The count pointer is needed only by calls flagged
// KR_DPA_COUNTED.
int dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count = nullptr)
{
    return kr_agent_dpa_call != nullptr ? kr_agent_dpa_call(op, arg, flags, buf, size, count) : (int)KR_DPA_BAD_ARG;
}

// An address the supervisor sent (a number in network order), as text.
const char *ip_text(uint32_t addr, char out[INET_ADDRSTRLEN])
{
    const uint32_t n = htonl(addr);
    if (inet_ntop(AF_INET, &n, out, INET_ADDRSTRLEN) == nullptr) out[0] = '\0';
    return out;
}

void aging_tick(void *) { kr_lisp_aging_timer_handler(); }

// Records a setting in the configuration cache under type, key and sub-type. Callers program the
// data path only when this returns 0; any other result means the setting isn't passed on.
int cache(mts_msg_t *msg, uint32_t type, uint32_t key, uint32_t sub, const void *value)
{
    kr_cfg_spec_t item{};
    item.msg = msg;
    item.ltl_or_vlan = key;
    item.cfg_type = type;
    item.sub_type = sub;
    item.value = value;
    return kr_dov_cache_update(&item);
}

// Frees the encoded buffer on each path but leaves m to the caller, which clears it and fills it
// again for the next batch.
void send_stats(const char *fn, const kr_lisp_eid_stats_msg_t *m)
{
    uint8_t *tlv = nullptr;
    uint32_t allocated = 0, used = 0;
    if (kr_lisp_eid_stats_msg_to_tlv(m, &tlv, &allocated, 0, &used, 0) != 0 || tlv == nullptr) {
        LISP_LOG(KR_LVL_LOG, "DPALISP_INTERNAL_ERR %s:failed to convert response to TLV %d\n", fn, 0);
    } else if (kr_lisp_send_notification(MTS_OPC_LISP_EID_STATS, KR_LISP_SAP, tlv, used, 0) < 0) {
        LISP_LOG(KR_LVL_DEBUG, "%s: ERROR sending stats MTS message.\n", fn);
    } else {
        LISP_LOG(KR_LVL_DEBUG, "%s: sent stats MTS message with %d records.\n", fn, (int)m->num_entries);
    }
    if (tlv != nullptr) kr_heap_free(kr_agent_heap, tlv);
}

}  // namespace

// ---- Start and stop -------------------------------------------------------------------------

int kr_lisp_agent_timer_init(void)
{
    LISP_LOG(KR_LVL_DEBUG, "%s\n", "kr_lisp_agent_timer_init");
    // The timer is periodic, so a tick doesn't have to arm the next one. This assignment
    // overwrites the handle, so a timer that is still running must be cancelled before this method
    // is called.
    lisp_age_timer = kr_platform_timer_start_periodic(aging_tick, nullptr, KR_LISP_TICK_US, "kr_lisp_aging_timer");
    return lisp_age_timer != nullptr ? 0 : -1;
}

// A handler that can't be installed ends the start with 1, before the notification callback and
// the timer exist. Handlers installed up to then stay in place.
int kr_lisp_agent_init(void)
{
    LISP_LOG(KR_LVL_DEBUG, "%s entered\n", "kr_lisp_agent_init");
    for (const handler_row_t &row : lisp_handlers)
        if (kr_install_agent_handler(row.opcode, row.handler) != 0) return 1;
    kr_dpa_register_notification(KR_NOTIFY_LISP, kr_lisp_notify_msg_handler, NOTIFY_REGISTERED_LEN);
    kr_lisp_agent_timer_init();
    return 0;
}

int kr_lisp_agent_exit(void)
{
    LISP_LOG(KR_LVL_DEBUG, "%s entered\n", "kr_lisp_agent_exit");
    kr_dpa_unregister_notification(KR_NOTIFY_LISP, kr_lisp_notify_msg_handler);
    for (const handler_row_t &row : lisp_handlers) kr_uninstall_agent_handler(row.opcode);
    // The agent's exit result is that of the cancel, or 0 when no timer exists. The handle is
    // cleared either way, so a second exit doesn't cancel it again.
    int rc = lisp_age_timer != nullptr ? kr_platform_timer_cancel(lisp_age_timer) : 0;
    lisp_age_timer = nullptr;
    return rc;
}

// Cancels the old timer before starting another, since otherwise two would tick and the first
// handle would be lost. Setting the count back to 1 gives the new period its full length, however
// far the old one had got.
int kr_restart_lisp_timer(uint32_t seconds)
{
    if (lisp_age_timer != nullptr) kr_platform_timer_cancel(lisp_age_timer);
    lisp_age_timer = nullptr;
    lisp_age = seconds;
    lisp_age_sweep_count = 1;
    return kr_lisp_agent_timer_init();
}

void kr_lisp_cleanup(void)
{
    LISP_LOG(KR_LVL_DEBUG, "%s: Cleaning DP LISP state...\n", "kr_lisp_cleanup");
    dpa(KR_OP_LISP_CLEANUP, 0, KR_DPA_ARG_ONLY, nullptr, 0);
}

void kr_lisp_agent_register_local_eids(void)
{
    const char *fn = "kr_lisp_agent_register_local_eids";
    LISP_LOG(KR_LVL_DEBUG, "%s: %d\n", fn, __LINE__);
    uint8_t one = 1;
    // The operation takes a one-byte argument holding 1. A failure is only logged, as the method
    // has no result to report it with.
    if (dpa(KR_OP_LISP_REG_LOCAL_EIDS, 0, KR_DPA_COPY_IN, &one, sizeof one) != 0)
        LISP_LOG(KR_LVL_DEBUG, "%s failed to register local EIDs\n", fn);
}

// ---- Aging and statistics ----------------------------------------------------------------------

int kr_lisp_aging_timer_handler(void)
{
    LISP_LOG(KR_LVL_DEBUG, "%s\n", "kr_lisp_aging_timer_handler");
    uint8_t value = AGE_INCOMPLETE;
    // Decides between a short and a full sweep. With a tick of, say, 60 s and lisp_age at 300,
    // counts 1 to 4 give 60 to 240 and stay short; at count 5, 300 < 300 is false and the full
    // sweep runs. An age of 0 makes each tick a full sweep. The product is taken in 64 bits so
    // that it can't wrap.
    if ((uint64_t)lisp_age_sweep_count * KR_LISP_TICK_S < lisp_age) {
        lisp_age_sweep_count++;
    } else {
        // The report runs ahead of the ageing call below, so it reads the map cache as it stood
        // before this sweep.
        kr_report_eid_stats();
        lisp_age_sweep_count = 1;
        value = AGE_STALE;
    }
    int rc = dpa(KR_OP_AGE_LISP_MAPCACHE, 0, KR_DPA_COPY_IN, &value, sizeof value);
    if (rc != 0) LISP_LOG(KR_LVL_LOG, "DPALISP_INTERNAL_WARN dpa_kr_age_lisp_mapcache failed : error[%d]\n", rc);
    // Runs on each tick, short or full, and also after a failed ageing call. Both failures are
    // logged and the next tick simply tries again.
    rc = dpa(KR_OP_LISPDB_RL_AGER, 0, KR_DPA_ARG_ONLY, nullptr, 0);
    if (rc != 0) LISP_LOG(KR_LVL_LOG, "DPALISP_INTERNAL_WARN dpa_kr_lispdb_rl_ager failed : error[%d]\n", rc);
    return 0;
}

// Walks the map cache one entry per data path call, collecting entries with counters into a
// message that is sent whenever it fills up, and once more at the end for the rest. Without memory
// for the message, this round's report is skipped.
void kr_report_eid_stats(void)
{
    const char *fn = "kr_report_eid_stats";
    LISP_LOG(KR_LVL_DEBUG, "%s entered\n", fn);
    constexpr uint32_t bytes = sizeof(kr_lisp_eid_stats_msg_t) + KR_LISP_STATS_PER_MSG * sizeof(kr_lisp_eid_stats_t);
    // Ties the buffer to the record layout and the batch size: a change to either that alters the
    // total stops the build here.
    static_assert(bytes == 36004);
    auto *m = static_cast<kr_lisp_eid_stats_msg_t *>(kr_heap_alloc(kr_agent_heap, bytes));
    if (m == nullptr) {
        LISP_LOG(KR_LVL_LOG, "DPALISP_NO_MEMORY %s: Could not alloc memory for stats structure. Exiting.\n", fn);
        return;
    }
    memset(m, 0, bytes);
    uint8_t q[KR_LISP_MCQ_SIZE] = {};
    kr_put_le32(q + KR_LISP_MCQ_SELECT, 2);
    kr_put_le32(q + KR_LISP_MCQ_FLAGS, 3);
    bool empty = false;
    for (;;) {
        // The buffer q is both request and answer, so after this call its request fields can no
        // longer be relied on.
        int st = dpa(KR_OP_GET_LISP_MAPCACHE, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, q, sizeof q);
        // Looked at before st: an answer without this bit ends the walk whatever the status says.
        if ((kr_get_le32(q + KR_LISP_MCQ_EXISTS) & 1) == 0) {
            LISP_LOG(KR_LVL_DEBUG, "%s: mapcache is empty.\n", fn);
            empty = true;
            break;
        }
        if (st == KR_LISP_MCQ_END || kr_get_le32(q + KR_LISP_MCQ_COUNT) == 0) break;
        const uint32_t c1 = kr_get_le32(q + KR_LISP_MCQ_COUNTER_1), c2 = kr_get_le32(q + KR_LISP_MCQ_COUNTER_2);
        // An entry with both counters at zero is left out, so a map cache without any counts
        // produces no message at all.
        if (c1 != 0 || c2 != 0) {
            kr_lisp_eid_stats_t &e = m->entries[m->num_entries++];
            e.eid_prefix = kr_get_le32(q + KR_LISP_MCQ_EID);
            e.mask_len = (uint16_t)kr_get_le32(q + KR_LISP_MCQ_NEXT_LEN);
            e.value = kr_get_le32(q + KR_LISP_MCQ_ADDRESS);
            e.stat_1 = c1;
            e.stat_2 = c2;
            // Sending at the limit keeps the index used above inside the array. The memset also
            // puts num_entries back to 0, so the next entry goes into slot 0.
            if (m->num_entries == KR_LISP_STATS_PER_MSG) {
                send_stats(fn, m);
                memset(m, 0, bytes);
            }
        }
        // The walk goes on from the answer's cursor; a data path that stops
        // moving it ends the walk rather than the agent.
        const uint32_t next_prefix = kr_get_le32(q + KR_LISP_MCQ_NEXT_PREFIX);
        const uint32_t next_len = kr_get_le32(q + KR_LISP_MCQ_NEXT_LEN);
        // Comes after the entry was stored, so an answer that brings both an entry and a non-zero
        // status still has its counters reported.
        if (st != 0) break;
        // The cursor was copied out just above because this clears it along with the rest.
        // Starting from zeros keeps fields of the last answer out of the next request.
        memset(q, 0, sizeof q);
        kr_put_le32(q + KR_LISP_MCQ_SELECT, 2);
        // The first query leaves this field at 0, having no position to go on from; the later ones
        // set it so that the prefix and length below are used.
        kr_put_le32(q + KR_LISP_MCQ_CURSOR_VALID, 1);
        kr_put_le32(q + KR_LISP_MCQ_FLAGS, 3);
        kr_put_le32(q + KR_LISP_MCQ_CURSOR_PREFIX, next_prefix);
        kr_put_le32(q + KR_LISP_MCQ_CURSOR_LEN, next_len);
    }
    // Sends the last, partly filled batch. A walk that ended exactly on a full batch has nothing
    // left and sends no empty message.
    if (!empty && m->num_entries > 0) send_stats(fn, m);
    kr_heap_free(kr_agent_heap, m);
    LISP_LOG(KR_LVL_DEBUG, "%s: Exiting.\n", fn);
}

// The request's content isn't looked at: any query triggers the same report as a full sweep, sent
// as notifications rather than as a reply. The tick count isn't touched, so the next full sweep
// comes when it would have anyway.
int kr_lisp_eid_stats_query_handler(mts_msg_t *, uint32_t, uint8_t *, uint32_t)
{
    kr_report_eid_stats();
    return 0;
}

// ---- The data path's overlay notification (15) --------------------------------------------------

int kr_lisp_notify_msg_handler(void *data)
{
    const char *fn = "kr_lisp_notify_msg_handler";
    if (data == nullptr) return 1;
    const auto *p = static_cast<const uint8_t *>(data);
    // UINT32_MAX stands for a length that isn't known, which is why two different limits on n
    // follow.
    const uint32_t have = kr_dpa_notify_data_len;
    const uint32_t n = kr_get_le32(p + 16);
    // The records the head counts must lie within what arrived.
    if (have != UINT32_MAX && (have < KR_LISP_NOTIFY_HEAD || n > (have - KR_LISP_NOTIFY_HEAD) / KR_LISP_NOTIFY_RECORD)) {
        LISP_LOG(KR_LVL_LOG, "DPALISP_INTERNAL_ERR %s: %u records in a notification of %u bytes\n", fn, n, have);
        return 1;
    }
    // With no length to measure against, a fixed maximum is the only bound on the count taken from
    // the data.
    if (have == UINT32_MAX && n > KR_LISP_NOTIFY_MAX_RECORDS) {
        LISP_LOG(KR_LVL_LOG, "DPALISP_INTERNAL_ERR %s: %u records\n", fn, n);
        return 1;
    }
    // Computed only after n has passed one of the two limits, since n comes straight out of the
    // notification.
    const uint32_t size = sizeof(kr_lisp_notify_msg_t) + n * sizeof(kr_lisp_msg_record_t);
    auto *m = static_cast<kr_lisp_notify_msg_t *>(kr_heap_alloc(kr_agent_heap, size));
    if (m == nullptr) {
        LISP_LOG(KR_LVL_LOG, "DPALISP_NO_MEMORY %s: no memory for %u records\n", fn, n);
        return 1;
    }
    m->msg_type = kr_get_le32(p);
    m->module_id = kr_get_le32(p + 4);
    m->local_eid = kr_get_le32(p + 8);
    m->mask_len = kr_get_le32(p + 12);
    m->num_records = n;
    for (uint32_t i = 0; i < n; i++) {
        // Each record is five little-endian words, copied in order into the record's five fields.
        const uint8_t *r = p + KR_LISP_NOTIFY_HEAD + KR_LISP_NOTIFY_RECORD * i;
        m->records[i] = {kr_get_le32(r), kr_get_le32(r + 4), kr_get_le32(r + 8), kr_get_le32(r + 12),
                         kr_get_le32(r + 16)};
    }
    char t1[INET_ADDRSTRLEN];
    LISP_LOG(KR_LVL_DEBUG, "%s: LISP notify message from DP:\n", fn);
    LISP_LOG(KR_LVL_DEBUG, "%s: Msg Type is: <%d>\n", fn, (int)m->msg_type);
    LISP_LOG(KR_LVL_DEBUG, "%s: Module id is: <%d>\n", fn, (int)m->module_id);
    LISP_LOG(KR_LVL_DEBUG, "%s: Local EID is: <%s>\n", fn, ip_text(m->local_eid, t1));
    LISP_LOG(KR_LVL_DEBUG, "%s: Mask length is: <%d>\n", fn, (int)m->mask_len);
    LISP_LOG(KR_LVL_DEBUG, "%s: Number of records: <%d>\n", fn, (int)n);
    // Only the first record is logged, and an empty list has none to read. The buffer t1 is reused
    // from line to line, so a log call may use it only once.
    if (n > 0) {
        LISP_LOG(KR_LVL_DEBUG, "%s: EID is: <%s>\n", fn, ip_text(m->records[0].eid, t1));
        LISP_LOG(KR_LVL_DEBUG, "%s: Locator is: <%s>\n", fn, ip_text(m->records[0].locator, t1));
    }
    uint8_t *tlv = nullptr;
    uint32_t allocated = 0, used = 0;
    uint32_t rc = kr_lisp_notify_msg_to_tlv(m, &tlv, &allocated, 0, &used, 0);
    // Freed ahead of the result check, so neither the failure path nor the normal one has to do
    // it. From here on only the encoded message is used.
    kr_heap_free(kr_agent_heap, m);
    if (rc != 0 || tlv == nullptr) {
        LISP_LOG(KR_LVL_LOG, "DPALISP_INTERNAL_ERR %s:failed to convert response to TLV %d\n", fn, (int)rc);
        if (tlv != nullptr) kr_heap_free(kr_agent_heap, tlv);
        return 1;
    }
    // A failed send is logged and the handler still returns 0. The result 1 is kept for a
    // notification that was absent, badly sized, without memory or impossible to encode.
    int sent = kr_lisp_send_notification(MTS_OPC_LISP_NOTIFY, KR_LISP_SAP, tlv, used, 0);
    if (sent < 0) LISP_LOG(KR_LVL_LOG, "DPALISP_MTS_ERR %s: failed to send response %d\n", fn, sent);
    kr_heap_free(kr_agent_heap, tlv);
    return 0;
}

// ---- Supervisor requests -------------------------------------------------------------------------

int kr_lisp_port_ipv4_config_handler(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_lisp_port_ipv4_config_handler";
    kr_lisp_port_ipv4_config_t *cfg = nullptr;
    uint32_t rc = payload != nullptr && length <= INT32_MAX
                      ? kr_lisp_port_ipv4_config_to_struct(&cfg, payload, (int32_t)length, 0)
                      : TLVU_E_INVALID;
    if (rc != 0 || cfg == nullptr) {
        LISP_LOG(KR_LVL_LOG, "DPALISP_INTERNAL_ERR %s: Failed in TLV to struct %d\n", fn, (int)rc);
        if (cfg != nullptr) kr_heap_free(kr_agent_heap, cfg);
        // A decoding that reports success but yields no record must not look like success to the
        // caller, so it becomes 1.
        return rc != 0 ? (int)rc : 1;
    }
    char t[INET_ADDRSTRLEN];
    LISP_LOG(KR_LVL_DEBUG, "%s: Enabled setting: <%u>\n", fn, cfg->enabled);
    LISP_LOG(KR_LVL_DEBUG, "%s: IPv4 Gateway: <%s>\n", fn, ip_text(cfg->gateway, t));
    LISP_LOG(KR_LVL_DEBUG, "%s: Subnet Mask: <%s>\n", fn, ip_text(cfg->subnet_mask, t));
    LISP_LOG(KR_LVL_DEBUG, "%s: Num entries: <%u>\n", fn, cfg->num_entries);
    const uint32_t n = cfg->num_entries;
    // Computed in 64 bits because n comes from the message: with n = 0x40000000, 4 * n would wrap
    // to 0 in 32 bits and a tiny buffer would pass the limit. Here the true total exceeds
    // KR_DPA_MAX_COPY, rec stays null, and the request is refused as if memory had run out.
    const uint64_t total = KR_LISP_PORT_CFG_HEAD + 4ull * n;
    uint8_t *rec = total <= KR_DPA_MAX_COPY ? static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, (uint32_t)total))
                                           : nullptr;
    if (rec == nullptr) {
        LISP_LOG(KR_LVL_LOG, "DPALISP_NO_MEMORY %s: no memory for %u interfaces\n", fn, n);
        kr_heap_free(kr_agent_heap, cfg);
        return 1;
    }
    kr_put_le32(rec + KR_LISP_PORT_CFG_ENABLED, cfg->enabled);
    kr_put_le32(rec + KR_LISP_PORT_CFG_GATEWAY, cfg->gateway);
    kr_put_le32(rec + KR_LISP_PORT_CFG_MASK, cfg->subnet_mask);
    kr_put_le32(rec + KR_LISP_PORT_CFG_COUNT, n);
    // Starts as "don't apply", so a message that lists no interfaces is never sent to the data
    // path and returns 0.
    int apply = 1;
    for (uint32_t i = 0; i < n; i++) {
        LISP_LOG(KR_LVL_DEBUG, "%s: ifindex: <%u>\n", fn, cfg->if_index[i]);
        const uint32_t ltl = kr_ifindex_to_lltl(cfg->if_index[i]);
        cfg->if_index[i] = ltl;
        // The record carries local port numbers in place of interface indexes, in the order of the
        // message, one 4-byte slot each.
        kr_put_le32(rec + KR_LISP_PORT_CFG_LTLS + 4 * i, ltl);
        LISP_LOG(KR_LVL_DEBUG, "%s: lltl: <%u>\n", fn, ltl);
        const uint32_t value[3] = {cfg->enabled, cfg->gateway, cfg->subnet_mask};
        apply = cache(msg, KR_CFG_TYPE_INTF, ltl, SUB_PORT_IPV4, value);
    }
    LISP_LOG(KR_LVL_DEBUG, "%s: apply config: <%d>\n", fn, apply);
    int st = 0;
    if (apply == 0) {
        // The record varies in length, so the length goes through count and the size argument
        // stays 0. The narrowing is exact because total was held to KR_DPA_MAX_COPY above.
        uint32_t count = (uint32_t)total;
        st = dpa(KR_OP_LISP_SET_IPV4_PORT_CONFIG, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, rec, 0, &count);
        if (st != 0) LISP_LOG(KR_LVL_LOG, "DPALISP_INTERNAL_ERR %s: LISP Port IPv4 Config Failed\n", fn);
    }
    kr_heap_free(kr_agent_heap, rec);
    kr_heap_free(kr_agent_heap, cfg);
    return st;
}

int kr_lisp_global_config_handler(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_lisp_global_config_handler";
    kr_lisp_global_config_t cfg;
    // Decodes into a record on the stack, preset with defaults. With TLVU_CALLER_RECORD the
    // decoder fills this record instead of allocating one, so no exit path here has anything to
    // free.
    kr_lisp_global_config_init(&cfg, sizeof cfg);
    kr_lisp_global_config_t *p = &cfg;
    uint32_t rc = payload != nullptr && length <= INT32_MAX
                      ? kr_lisp_global_config_to_struct(&p, payload, (int32_t)length, TLVU_CALLER_RECORD)
                      : TLVU_E_INVALID;
    if (rc != 0) {
        LISP_LOG(KR_LVL_LOG, "DPALISP_INTERNAL_ERR %s: Failed in TLV to struct %d\n", fn, (int)rc);
        return (int)rc;
    }
    char t[INET_ADDRSTRLEN];
    LISP_LOG(KR_LVL_DEBUG, "%s: Structure valid contents is (ALL=1): <%u>\n", fn, cfg.valid_parts);
    LISP_LOG(KR_LVL_DEBUG, "    ITR/ETR Enabled is set to: <%u>\n", cfg.itr_etr_enabled);
    LISP_LOG(KR_LVL_DEBUG, "    IPv4 PETR Addr is: <%s>\n", ip_text(cfg.petr_addr, t));
    int st = 0;
    if (cfg.valid_parts == VALID_ALL || cfg.valid_parts == VALID_ROLES) {
        // Both global settings are cached under the same type, key and sub-type, so the first word
        // tells them apart: 0 for the roles, 1 for the proxy egress router. The setting itself is
        // the second word.
        const uint32_t value[2] = {0, cfg.itr_etr_enabled};
        if (cache(msg, KR_CFG_TYPE_LISP_GLB, 0, 0, value) == 0) {
            // The setting fits into the operation's argument, so no buffer is passed; the proxy
            // address below travels the same way.
            st = dpa(KR_OP_LISP_SET_ITR_ETR_ENABLED, cfg.itr_etr_enabled, KR_DPA_ARG_ONLY, nullptr, 0);
            if (st != 0) LISP_LOG(KR_LVL_LOG, "DPALISP_INTERNAL_ERR %s: LISP ITR/ETR config failed\n", "kr_lisp_itr_etr_handler");
        } else {
            st = 0;
        }
    }
    if (cfg.valid_parts == VALID_ALL || cfg.valid_parts == VALID_PETR) {
        const uint32_t value[2] = {1, cfg.petr_addr};
        if (cache(msg, KR_CFG_TYPE_LISP_GLB, 0, 0, value) == 0) {
            st = dpa(KR_OP_LISP_SET_IPV4_PETR, cfg.petr_addr, KR_DPA_ARG_ONLY, nullptr, 0);
            if (st != 0) LISP_LOG(KR_LVL_LOG, "DPALISP_INTERNAL_ERR %s: LISP PETR config failed\n", "kr_lisp_petr_handler");
        } else {
            st = 0;
        }
    }
    return st;
}

// Checks the sender after decoding and before anything is written, so a refused message has no
// effect beyond its log line. Unlike the port and global settings, an accepted entry isn't entered
// in the configuration cache.
int kr_lisp_ipv4_cache_op_handler(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_lisp_ipv4_cache_op_handler";
    kr_lisp_ipv4_cache_op_t op;
    kr_lisp_ipv4_cache_op_init(&op, sizeof op);
    kr_lisp_ipv4_cache_op_t *p = &op;
    uint32_t rc = payload != nullptr && length <= INT32_MAX
                      ? kr_lisp_ipv4_cache_op_to_struct(&p, payload, (int32_t)length, TLVU_CALLER_RECORD)
                      : TLVU_E_INVALID;
    if (rc != 0) {
        LISP_LOG(KR_LVL_LOG, "DPALISP_INTERNAL_ERR %s: Failed in TLV to struct ret_sts=%d\n", fn, (int)rc);
        return (int)rc;
    }
    // A map-cache entry decides where an overlay frame goes: only the
    // supervisor that configures the host may write one.
    if (!kr_lisp_sender_may_configure(msg)) {
        LISP_LOG(KR_LVL_LOG, "DPALISP_NOT_ALLOWED %s: the sender may not configure this host\n", fn);
        return 1;
    }
    char t[INET_ADDRSTRLEN];
    LISP_LOG(KR_LVL_DEBUG, "%s: Cache Operation is (ADD=1): <%u>\n", fn, op.op);
    LISP_LOG(KR_LVL_DEBUG, "    EID Prefix is: <%s>\n", ip_text(op.eid_prefix, t));
    LISP_LOG(KR_LVL_DEBUG, "    EID Mask Length is: <%u>\n", op.mask_len);
    LISP_LOG(KR_LVL_DEBUG, "    Forwarding Action is (Encap=1, Fwd, Drop, Punt): <%u>\n", op.action);
    LISP_LOG(KR_LVL_DEBUG, "    Locator IP is: <%s>\n", ip_text(op.locator, t));
    // Five little-endian words at offsets 0, 4, 8, 12 and 16. The order is what the data path
    // reads, so a field can't be moved here alone.
    uint8_t rec[sizeof(kr_lisp_ipv4_cache_op_t)];
    kr_put_le32(rec, op.op);
    kr_put_le32(rec + 4, op.eid_prefix);
    kr_put_le32(rec + 8, op.mask_len);
    kr_put_le32(rec + 12, op.action);
    kr_put_le32(rec + 16, op.locator);
    int st = dpa(KR_OP_LISP_PROCESS_CACHE_OP, 0, KR_DPA_COPY_IN, rec, sizeof rec);
    if (st != 0) LISP_LOG(KR_LVL_LOG, "DPALISP_INTERNAL_ERR %s: LISP Cache Operation Failed\n", fn);
    return st;
}

int kr_lisp_rloc_handler(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_lisp_rloc_handler";
    ippool_vmknic_notify_info_t info;
    ippool_vmknic_notify_info_default_init(&info, sizeof info);
    ippool_vmknic_notify_info_t *p = &info;
    uint32_t rc = payload != nullptr && length <= INT32_MAX
                      ? ippool_vmknic_notify_info_to_struct(&p, payload, (int32_t)length, TLVU_CALLER_RECORD)
                      : TLVU_E_INVALID;
    if (rc != 0) {
        LISP_LOG(KR_LVL_LOG, "DPALISP_INTERNAL_ERR %s: Failed in TLV to struct ret_sts=%d\n", fn, (int)rc);
        return (int)rc;
    }
    if (!kr_lisp_sender_may_configure(msg)) {
        LISP_LOG(KR_LVL_LOG, "DPALISP_NOT_ALLOWED %s: the sender may not configure this host\n", fn);
        return 1;
    }
    const uint32_t ltl = kr_ifindex_to_lltl(info.if_index);
    LISP_LOG(KR_LVL_DEBUG, "%s: IP Pool Operation %d rcvd from DOV for ifindex 0x%x LTL %d\n", fn,
             (int)info.operation, info.if_index, (int)ltl);
    // Zeroed first, so bytes that no field below covers reach the data path as zeros rather than
    // as leftover stack content.
    uint8_t rec[KR_LISP_RLOC_SIZE] = {};
    kr_put_le16(rec + KR_LISP_RLOC_OP, info.operation);
    kr_put_le16(rec + KR_LISP_RLOC_VLAN, info.value16);
    // The data path keeps the addresses as they travel, most significant byte first.
    kr_put_be32(rec + KR_LISP_RLOC_ADDR, info.addr1);
    kr_put_be32(rec + KR_LISP_RLOC_NETMASK, info.addr2);
    kr_put_be32(rec + KR_LISP_RLOC_GATEWAY, info.addr3);
    kr_put_le32(rec + KR_LISP_RLOC_LTL, ltl);
    memcpy(rec + KR_LISP_RLOC_MAC, info.mac, 6);
    uint32_t op;
    // Adding and deleting send the same full record and differ only in the operation. Any other
    // value returns 0 without a call to the data path.
    if (info.operation == POOL_ADD)
        op = KR_OP_LISP_SET_RLOC_IP_POOL_CFG;
    else if (info.operation == POOL_DELETE)
        op = KR_OP_LISP_DEL_RLOC_IP_POOL_CFG;
    else
        return 0;
    int st = dpa(op, 0, KR_DPA_COPY_IN, rec, sizeof rec);
    if (st != 0) LISP_LOG(KR_LVL_LOG, "DPALISP_INTERNAL_ERR %s: LISP IP Pool Operation Failed\n", fn);
    return st;
}

// Answers false for an absent message, for a sender whose MAC address can't be read, and for one
// the configuration check turns down. The order of the tests matters: mac is uninitialised until
// mts_mac_saddr_get has succeeded, and only then is it used.
bool kr_lisp_sender_may_configure(mts_msg_t *msg)
{
    uint8_t mac[6];
    return msg != nullptr && mts_mac_saddr_get(msg, mac) == 0 && kr_dov_config_allowed(kr_mac(mac)) != 0;
}
