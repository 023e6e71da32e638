// The ACL-log helper thread: each cycle it reads the flow counts, reports
// the new flows, pages through the active ones once per interval, reports
// fill levels and handles the data path's notifications.
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "aipc.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "kracllog_int.h"
#include "kracllogagent.h"
#include "kragent.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krlog.h"

// Turns the flow records of the data path into syslog messages on a helper thread of its own.
// kr_acllog_thread repeats cycle, which sleeps, refreshes a private copy of the configuration and
// then works on one helper_state that no other thread touches. Notifications come in through
// kr_acllog_ntfy, which links them into a queue under mutex_aclflow_q for the next cycle to take.
// The configuration and the host address are read under mutex_acllog_conf. A stop is a flag tested
// before each cycle and again right after its wait, so a cycle past that point runs to its end.
std::atomic<int> kr_acllog_stop_requested{0};
// Set to 1 on entry to the thread and to 0 as its last store; the agent's exit polls it to see
// that the cycle is over.
static std::atomic<int> thread_running{0};
static std::atomic<uint32_t> thread_exits{0};
// Called through a pointer so that another wait can take its place. The cycle tests the stop flag
// itself afterwards, so an early return does no more than start a cycle sooner.
void (*kr_acllog_wait)(dpa_helper_t *row, uint32_t ms) = kr_acllog_wait_real;

namespace {

#define ACLLOG_ERR(...) KR_LOG(kr_debug_print_kracllog, KR_LVL_ERROR, __VA_ARGS__)
#define ACLLOG_DBG(...) KR_LOG(kr_debug_print_kracllog, KR_LVL_DEBUG, __VA_ARGS__)

constexpr uint32_t kNewReqSize = 8;
constexpr uint32_t kTwoBuffers = KR_DPA_COPY_OUT | KR_DPA_COPY_IN | KR_DPA_TWO_BUFFERS;

// One byte longer than the data path fills, so the text stays terminated.
char uuid[KR_ACLLOG_UUID_SIZE + 1];
// Running totals, each a little-endian 64-bit value at a byte offset. Counters kept per server lie
// 8 bytes apart: a counter based at 16 would have server 2 at 32.
uint8_t acllog_dbgstats[KR_ACLLOG_DBGSTATS_SIZE];
uint8_t gacllog_dbgstats;   // a counter changed since the last push

// The notifier owns a node until it is linked into the queue. From then on the queue owns it, and
// take_notifications or kr_acllog_drop_queue frees it.
struct ntfy_node {
    uint8_t payload[KR_HELPER_NTFY_PAYLOAD_SIZE];
    ntfy_node *next;
};
// Guarded by mutex_aclflow_q.
ntfy_node *ntfy_head = nullptr;
// The link that the next node goes into: ntfy_head while the queue is empty, otherwise the last
// node's next. Appending therefore needs no empty case, but whoever empties the queue must point
// this back at ntfy_head, or the next append writes into a freed node.
ntfy_node **ntfy_tail = &ntfy_head;
uint32_t ntfy_count = 0;
// A lasting total: taking or dropping the queue does not reset it.
uint32_t ntfy_dropped = 0;
std::atomic<uint32_t> ntfy_taken{0};   // payloads the notify function queued

uint64_t now_ms()
{
    struct timespec ts;
    kr_agent_clock_gettime(CLOCK_REALTIME, &ts);
    // Whole milliseconds: 2 s and 500,000,000 ns give 2500. The widening to 64 bits comes before
    // the multiplication, so the product does not overflow a narrower type.
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

int dpa2(uint32_t op, void *in, uint32_t in_size, void *out, uint32_t out_size)
{
    // The call wants somewhere to put both transfer counts; they are not used here, and callers go
    // by the return code alone.
    uint32_t c1 = 0, c2 = 0;
    return kr_agent_dpa_call2 != nullptr ? kr_agent_dpa_call2(op, 0, kTwoBuffers, in, in_size, &c1, out, out_size, &c2)
                                         : (int)KR_DPA_BAD_ARG;
}

void free_list(ntfy_node *n)
{
    while (n != nullptr) {
        // Read before the node is freed, since its link is gone afterwards.
        ntfy_node *next = n->next;
        kr_heap_free(kr_agent_heap, n);
        n = next;
    }
}

// The thread's state across cycles.
struct helper_state {
    uint64_t expiry = 0;                      // system-clock second
    // The data path's place in a pass over the active flows. Each successful reply replaces it and
    // the next request sends it back.
    uint8_t cookie[KR_ACLFLOW_COOKIE_SIZE] = {};
    uint32_t sleep_ms = KR_ACLLOG_SLEEP_MS;
    // A pass over the active flows is under way, so further pages are fetched without looking at
    // expiry.
    bool polling = false;
    uint32_t last_interval = 0;
    kr_acllog_cur_config cfg;
    // The buffers are allocated once and reused by every cycle. This form of new leaves the bytes
    // unset, which is one reason the fetching functions clear a reply before the call.
    std::unique_ptr<uint8_t[]> new_reply{new uint8_t[KR_ACLFLOW_RESP_NEW_SIZE]};
    std::unique_ptr<uint8_t[]> upd_reply{new uint8_t[KR_ACLFLOW_UPDMSG_SIZE]};
    std::unique_ptr<char[]> text{new char[KR_ACLLOG_TEXT_SIZE]};
};

bool cookie_more(const helper_state &st) { return kr_get_le32(st.cookie + KR_ACLFLOW_COOKIE_VALID) != 0; }

// The flows of one reply, each sent to every server.
void report_flows(helper_state &st, const uint8_t *flows, uint32_t count, const char *permit_id, const char *deny_id,
                  int32_t counter)
{
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *f = flows + (size_t)i * KR_ACLFLOW_DATA_SIZE;
        // A flow whose text cannot be built is skipped and the rest of the reply is still
        // reported.
        if (prepare_flow_message(f, st.text.get()) != 0) {
            ACLLOG_ERR("DPAACL_INTERNAL_ERROR acllog - error in preparing message\n");
            continue;
        }
        uint8_t action = f[KR_ACLFLOW_KEY_ACTION];
        // Any action other than 0 or 1 is still sent, with a null message id.
        const char *msgid = action == 0 ? permit_id : action == 1 ? deny_id : nullptr;
        // The time recorded in the flow goes with the message, not the moment of sending, which
        // can be a whole cycle later.
        uint64_t ts = kr_get_le64(f + KR_ACLFLOW_DATA_TIME);
        (void)kr_acllog_send_all(st.cfg, msgid, st.text.get(), &ts, counter);
    }
}

// The new flows; their number, and whether more are waiting.
uint32_t new_flows(helper_state &st, bool *more)
{
    *more = false;
    uint8_t req[kNewReqSize] = {};
    // The count fills the first four bytes; the other four go out as zero.
    kr_put_le32(req, KR_ACLLOG_NEW_REQUEST);
    memset(st.new_reply.get(), 0, KR_ACLFLOW_RESP_NEW_SIZE);
    int rc = dpa2(KR_OP_GET_ACLFLOWS_NEW, req, sizeof req, st.new_reply.get(), KR_ACLFLOW_RESP_NEW_SIZE);
    // A failure looks like an empty reply to the cycle: no flows, and more already set to false,
    // so it does not shorten the sleep.
    if (rc != 0) {
        ACLLOG_ERR("DPAACL_INTERNAL_ERROR acllog: failure in getting new flows - %d\n", rc);
        return 0;
    }
    uint32_t n = kr_get_le32(st.new_reply.get() + KR_ACLFLOW_NEW_COUNT);
    // The count comes from the reply and drives the loop over the flow array, so it is capped at
    // the most a reply may hold.
    if (n > KR_ACLFLOW_REPLY_MAX) n = KR_ACLFLOW_REPLY_MAX;
    kr_acllog_count(KR_ACLLOG_DBG_NEWFLOWS_RX, n);
    report_flows(st, st.new_reply.get() + KR_ACLFLOW_NEW_FLOWS, n, "ACLLOG-PERMIT-FLOW-CREATE",
                 "ACLLOG-DENY-FLOW-CREATE", KR_ACLLOG_DBG_NEWFLOWS);
    *more = kr_get_le32(st.new_reply.get() + KR_ACLFLOW_NEW_REMAINING) != 0;
    return n;
}

// A page of the active flows within what is left of the cycle's budget.
void poll_active(helper_state &st, uint32_t reported)
{
    // New and active flows share one allowance per cycle. If the allowance were 100 and 30 new
    // flows had been reported, 70 would be left; with 100 or more reported the result is 0, where
    // a plain unsigned subtraction could wrap.
    uint32_t budget = reported < KR_ACLLOG_NEW_REQUEST ? KR_ACLLOG_NEW_REQUEST - reported : 0;
    if (budget != 0) {
        ACLLOG_DBG("%s: Processing Periodic Polling for %d flows\n", "acllog_poll", (int)budget);
        uint8_t req[KR_ACLFLOW_PROBE_REQ_SIZE] = {};
        kr_put_le32(req + KR_ACLFLOW_PROBE_COUNT, budget);
        memcpy(req + KR_ACLFLOW_PROBE_COOKIE, st.cookie, KR_ACLFLOW_COOKIE_SIZE);
        memset(st.upd_reply.get(), 0, KR_ACLFLOW_UPDMSG_SIZE);
        int rc = dpa2(KR_OP_GET_ACLFLOWS_ACTIVE, req, sizeof req, st.upd_reply.get(), KR_ACLFLOW_UPDMSG_SIZE);
        if (rc != 0) {
            ACLLOG_ERR("DPAACL_INTERNAL_ERROR acllog: failed to get active flow list - %d\n", rc);
        } else {
            // Copied only after a successful call, so a failed one leaves the place in the pass
            // unchanged.
            memcpy(st.cookie, st.upd_reply.get() + KR_ACLFLOW_UPD_COOKIE, KR_ACLFLOW_COOKIE_SIZE);
            uint32_t n = kr_get_le32(st.upd_reply.get() + KR_ACLFLOW_UPD_COUNT);
            if (n > KR_ACLFLOW_REPLY_MAX) n = KR_ACLFLOW_REPLY_MAX;
            kr_acllog_count(KR_ACLLOG_DBG_UPDATES_RX, n);
            // An invalid cookie in the reply marks the last page of the pass. The limits are reset
            // then, before the flows of that page are reported.
            if (!cookie_more(st)) kr_acllog_reset_flowfull_limits();
            report_flows(st, st.upd_reply.get() + KR_ACLFLOW_UPD_FLOWS, n, "ACLLOG-PERMIT-FLOW-INTERVAL",
                         "ACLLOG-DENY-FLOW-INTERVAL", KR_ACLLOG_DBG_PERIODIC);
        }
    }
    st.polling = true;
}

// The notifications queued since the last cycle.
void take_notifications()
{
    if (krdpa_mutex_lock(mutex_aclflow_q) != 0) {
        ACLLOG_ERR("DPAACL_INTERNAL_ERROR acllog: failed to acquire the lock\n");
        return;
    }
    // The whole list is detached under the lock and worked through after its release, so a
    // notifier never waits for the syslog sends below.
    ntfy_node *list = ntfy_head;
    ntfy_head = nullptr;
    ntfy_tail = &ntfy_head;
    ntfy_count = 0;
    if (krdpa_mutex_unlock(mutex_aclflow_q) != 0) ACLLOG_ERR("DPAACL_INTERNAL_ERROR acllog: failed to release the lock\n");
    for (ntfy_node *n = list; n != nullptr; n = n->next) {
        // A failed notification is logged and the loop goes on; it is not queued again.
        if (acllog_process_notification(n->payload) != 0)
            ACLLOG_ERR("DPAACL_INTERNAL_ERROR acllog - error while sending syslog message\n");
        // Counted after the processing. A notification that clears the counters is therefore
        // itself counted, and this counter reads 1 straight after it.
        kr_acllog_count(KR_ACLLOG_DBG_NOTIFY_DONE, 1);
    }
    free_list(list);
    // One push for the whole cycle, after the flow and notification counts have been added.
    kr_acllog_update_dbgstats();
}

void cycle(dpa_helper_t *row, helper_state &st)
{
    ACLLOG_DBG("%s: ACL Log Thread curr time: %u, sleep %u ms\n", "kr_acllog_calc_sleeptime", (unsigned)(now_ms() / 1000),
               (unsigned)st.sleep_ms);
    kr_acllog_wait(row, st.sleep_ms);
    // Tested again after the wait, because a stop is usually what ended it; without this a full
    // cycle of calls and sends would run first.
    if (kr_acllog_stop_requested.load() != 0 || kr_dpa_shutdown_flag_is_set()) return;
    ACLLOG_DBG("%s: ACL Log Thread walken up\n", "kr_acllog_thread");

    // On failure st.cfg is left as it was and the cycle goes on with the previous configuration.
    if (kr_acllog_get_curr_config(&st.cfg) != 0)
        ACLLOG_ERR("DPAACL_INTERNAL_ERROR acllog: failed to get the current configuration\n");

    // Zeroed first, so that a failed call can read as no new flows and new_flows is then not
    // called.
    uint8_t stats[KR_ACLFLOW_STATS_SIZE] = {};
    (void)kr_acllog_dpa(KR_OP_GET_ACLFLOW_STATS, KR_DPA_COPY_OUT, stats, sizeof stats);
    ACLLOG_DBG("%s: Flow stats: allow_flows %d deny_flows %d new_flows %d\n", "kr_acllog_thread",
               (int)kr_get_le16(stats + KR_ACLFLOW_STATS_ALLOW), (int)kr_get_le16(stats + KR_ACLFLOW_STATS_DENY),
               (int)kr_get_le32(stats + KR_ACLFLOW_STATS_NEW));

    bool more_new = false;
    uint32_t reported = kr_get_le32(stats + KR_ACLFLOW_STATS_NEW) != 0 ? new_flows(st, &more_new) : 0;

    uint32_t interval = st.cfg.timeout;
    uint64_t now_s = now_ms() / 1000;
    // A changed interval takes effect at once instead of after the old one runs out. Going from
    // 300 to 60 at second 1000 moves the expiry to 1060 and polls now. The cookie is kept, so a
    // pass under way carries on from its place.
    if (interval != st.last_interval) {
        (void)kr_acllog_set_expiry_time(&st.expiry, interval);
        poll_active(st, reported);
    } else if (st.polling) {
        // Later pages of a pass ignore the expiry; otherwise they would come a whole interval
        // apart.
        poll_active(st, reported);
    } else if (st.expiry > now_s) {
        // Not yet due.
    } else {
        ACLLOG_DBG("%s: time expired\n", "timer_expired");
        (void)kr_acllog_set_expiry_time(&st.expiry, interval);
        // A cleared cookie names no place, so the new pass does not continue from where an earlier
        // one ended.
        memset(st.cookie, 0, sizeof st.cookie);
        ACLLOG_DBG("%s: Timer has expired . Moving timer to the new time New Expiry time: %u \n", "timer_expired",
                   (unsigned)st.expiry);
        poll_active(st, reported);
    }

    // Either kind of flow still waiting switches to the page delay, so a backlog is drained
    // quickly. Once both are done the pass ends and the normal sleep returns.
    if (more_new || cookie_more(st)) {
        st.sleep_ms = KR_ACLLOG_PAGE_MS;
    } else {
        st.polling = false;
        st.sleep_ms = KR_ACLLOG_SLEEP_MS;
    }
    (void)kr_acllog_chk_send_flowfull(stats);
    take_notifications();
    // Stored at the end, because the comparison above needs the interval of the previous cycle.
    st.last_interval = interval;
}

}  // namespace

// ---- The configuration as the helper reads it ---------------------------------------

int kr_acllog_get_curr_config(sl_dest_t dest[3], uint32_t *facility, uint32_t *severity, uint16_t *max_deny,
                              uint16_t *max_permit)
{
    // Each output pointer may be null and is then skipped. All the values come from one hold of
    // the mutex, so they belong to the same configuration.
    if (krdpa_mutex_lock(mutex_acllog_conf) != 0) return -1;
    uint8_t sev = acllog_conf[KR_ACLLOG_C_SEVERITY];
    if (dest != nullptr)
        for (uint32_t s = 0; s < KR_ACLLOG_NUM_SERVERS; s++) {
            const uint8_t *srv = acllog_conf + KR_ACLLOG_C_SERVERS + s * KR_ACLLOG_SRVR_SIZE;
            // A server is used only with address type 1 and a log level not below the message
            // severity. With severity 6, a server at level 6 or 7 is used and one at level 5 is
            // not.
            bool use = kr_get_le32(srv + KR_ACLLOG_IPADDR_TYPE) == 1 && sev <= kr_get_le16(srv + KR_ACLLOG_SRVR_LOG_LEVEL);
            // Address 0 is the mark for an unused server that kr_acllog_send_all skips.
            dest[s].addr = use ? kr_get_le32(srv + KR_ACLLOG_IPADDR_ADDR) : 0;
            dest[s].port = use ? kr_get_le16(srv + KR_ACLLOG_SRVR_PORT) : 0;
        }
    if (facility != nullptr) *facility = acllog_conf[KR_ACLLOG_C_FACILITY];
    if (severity != nullptr) *severity = sev;
    if (max_deny != nullptr) *max_deny = kr_get_le16(acllog_conf + KR_ACLLOG_C_MAX_DENY);
    if (max_permit != nullptr) *max_permit = kr_get_le16(acllog_conf + KR_ACLLOG_C_MAX_ALLOW);
    return krdpa_mutex_unlock(mutex_acllog_conf) != 0 ? -1 : 0;
}

int kr_acllog_get_curr_config(kr_acllog_cur_config *out)
{
    // Filled in a copy, so that a failure leaves the caller's configuration untouched.
    kr_acllog_cur_config c = *out;
    if (kr_acllog_get_curr_config(c.dest, &c.facility, &c.severity, &c.max_deny, &c.max_permit) != 0) return -1;
    // This getter takes mutex_acllog_conf itself; the overload above has released it by now.
    c.timeout = kr_acllog_get_curr_config_timeout();
    *out = c;
    return 0;
}

int kr_acllog_send_all(const kr_acllog_cur_config &c, const char *msgid, const char *text, const uint64_t *ts,
                       int32_t counter)
{
    if (acllog_sl_hdl == nullptr) return -1;
    char host[KR_ACLLOG_DOV_IP_SIZE];
    // A copy taken once for all servers, so a new configuration may free the shared text while the
    // sends are running.
    kr_acllog_copy_dov_ip(host);
    int rc = 0;
    for (uint32_t s = 0; s < KR_ACLLOG_NUM_SERVERS; s++) {
        if (c.dest[s].addr == 0) continue;
        int r = sl_send(acllog_sl_hdl, &c.dest[s], c.facility, (uint8_t)c.severity, host[0] != '\0' ? host : nullptr,
                        msgid, text, ts);
        if (r == 0) {
            // A negative counter means that successes are not counted. Failures have their own
            // counter for each server.
            if (counter >= 0) kr_acllog_count((uint32_t)counter + 8 * s, 1);
        } else {
            ACLLOG_ERR("DPAACL_INTERNAL_ERROR acllog - error in sending syslog message %d to %d th server\n", r, (int)s);
            kr_acllog_count((uint32_t)KR_ACLLOG_DBG_FAILURES + 8 * s, 1);
            // Remembered while the other servers are still tried, so -1 means that at least one
            // send failed, not that none arrived.
            rc = -1;
        }
    }
    return rc;
}

int kr_acllog_dpa(uint32_t op, uint32_t flags, void *buf, uint32_t size)
{
    uint32_t count = 0;
    return kr_agent_dpa_call != nullptr ? kr_agent_dpa_call(op, 0, flags, buf, size, &count) : (int)KR_DPA_BAD_ARG;
}

const char *kr_acllog_uuid(void) { return uuid; }

// ---- Counters ---------------------------------------------------------------------------

void kr_acllog_count(uint32_t at, uint64_t n)
{
    // Offsets whose eight bytes would end beyond the table are ignored. A zero count returns
    // before the changed mark is set, so it causes no push.
    if (at + 8 > sizeof acllog_dbgstats || n == 0) return;
    kr_put_le64(acllog_dbgstats + at, kr_get_le64(acllog_dbgstats + at) + n);
    gacllog_dbgstats = 1;
}

void kr_acllog_dbgstats_copy(uint8_t out[128]) { memcpy(out, acllog_dbgstats, sizeof acllog_dbgstats); }

void kr_acllog_update_dbgstats(void)
{
    // Whole totals are pushed, not differences, so each push also carries everything counted
    // before it.
    if (gacllog_dbgstats == 0) return;
    (void)kr_acllog_dpa(KR_OP_UPDATE_ACLLOG_DBGSTATS, KR_DPA_COPY_IN, acllog_dbgstats, sizeof acllog_dbgstats);
    gacllog_dbgstats = 0;
}

void kr_acllog_reset_dbgstats(void)
{
    (void)kr_acllog_dpa(KR_OP_CLEAR_ACLLOG_DBGSTATS, KR_DPA_ARG_ONLY, nullptr, 0);
    // Both sides are cleared. The mark goes too, as there is nothing left to push.
    memset(acllog_dbgstats, 0, sizeof acllog_dbgstats);
    gacllog_dbgstats = 0;
}

// ---- The thread -------------------------------------------------------------------------

int kr_acllog_init(void)
{
    memset(uuid, 0, sizeof uuid);
    // Only KR_ACLLOG_UUID_SIZE bytes are asked for and the terminator is set here. On failure the
    // buffer is cleared again, so kr_acllog_uuid gives an empty string and not part of a reply.
    if (kr_acllog_dpa(KR_OP_GET_CARD_UUID, KR_DPA_COPY_OUT, uuid, KR_ACLLOG_UUID_SIZE) == 0) {
        uuid[KR_ACLLOG_UUID_SIZE] = '\0';
        ACLLOG_DBG("Card UUID %s\n", uuid);
    } else {
        memset(uuid, 0, sizeof uuid);
    }
    kr_acllog_reset_flowfull_limits();
    kr_acllog_reset_dbgstats();
    return 0;
}

int kr_acllog_set_expiry_time(uint64_t *expiry, uint32_t seconds)
{
    if (expiry == nullptr) return -1;
    *expiry = now_ms() / 1000 + seconds;
    return 0;
}

// A helper cancelled in its wait (the stop's fallback) gives the mutex back.
static void unlock_on_cancel(void *m) { pthread_mutex_unlock(static_cast<pthread_mutex_t *>(m)); }

void kr_acllog_wait_real(dpa_helper_t *row, uint32_t ms)
{
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    // pthread_cond_timedwait takes an absolute time whose nanoseconds must stay below
    // 1,000,000,000. 900,000,000 ns plus 250 ms is 1,150,000,000, which carries one second and
    // leaves 150,000,000.
    uint64_t ns = (uint64_t)deadline.tv_nsec + (uint64_t)ms * 1000000;
    deadline.tv_sec += (time_t)(ns / 1000000000);
    deadline.tv_nsec = (long)(ns % 1000000000);
    if (pthread_mutex_lock(row->mutex) != 0) return;
    // The stop's flag is set under this mutex, so a stop is never missed
    // between the test and the wait.
    if (kr_acllog_stop_requested.load() == 0) {
        int old = 0;
        // Cancellation is let in only around this wait. Anywhere else in the cycle it could strike
        // while a lock is held or a list is half freed.
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &old);
        pthread_cleanup_push(unlock_on_cancel, row->mutex);
        (void)pthread_cond_timedwait(row->cond, row->mutex, &deadline);
        // Takes the handler off without running it, as the normal path unlocks below. The push and
        // pop are macros that must stay paired in the same block.
        pthread_cleanup_pop(0);
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    }
    pthread_mutex_unlock(row->mutex);
}

void *kr_acllog_thread(void *arg)
{
    // Comes first, so that a cancel request stays pending until the thread reaches its wait.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    thread_running.store(1);
    dpa_helper_t *row = kr_helper_row_of(arg);
    KR_LOG(kr_debug_print_kracllog, KR_LVL_LOG, "%s: launched with args %p\n", __func__, arg);
    kr_acllog_init();
    helper_state st;
    kr_acllog_cur_config c;
    if (kr_acllog_get_curr_config(&c) == 0) st.cfg = c;
    // Starts equal to the configured interval, so the first cycle does not take it for a change
    // and poll at once.
    st.last_interval = st.cfg.timeout;
    if (kr_acllog_set_expiry_time(&st.expiry, st.last_interval) != 0)
        ACLLOG_ERR("DPAACL_INTERNAL_ERROR acllog: failed to set the expiry time\n");
    while (kr_acllog_stop_requested.load() == 0 && !kr_dpa_shutdown_flag_is_set()) cycle(row, st);
    // Counted before the running flag drops, so whoever sees the flag at 0 also sees this exit in
    // the count.
    thread_exits++;
    thread_running.store(0);
    return nullptr;
}

int kr_acllog_ntfy(const kr_helper_ntfy_t *frame, uint32_t len)
{
    if (frame == nullptr) {
        ACLLOG_ERR("DPAACL_NULL_ARG acllog: ntfy - NULL message received\n");
        return -1;
    }
    // A frame too short to hold the length field counts as length 0. The next test then checks
    // both the stated length and that the frame really reaches the end of the payload, before
    // anything is copied.
    uint32_t msg_len = len >= KR_HELPER_NTFY_LEN + 2 ? kr_get_le16(frame + KR_HELPER_NTFY_LEN) : 0;
    if (msg_len != KR_HELPER_NTFY_PAYLOAD_SIZE || len < KR_HELPER_NTFY_PAYLOAD + KR_HELPER_NTFY_PAYLOAD_SIZE) {
        ACLLOG_ERR("DPAACL_INTERNAL_ERROR acllog: ntfy - message length incorrect msg_len %d exp %d\n", (int)msg_len,
                   (int)KR_HELPER_NTFY_PAYLOAD_SIZE);
        return -1;
    }
    // Allocated and filled before the lock is taken, which keeps the hold down to linking the
    // node.
    auto *node = static_cast<ntfy_node *>(kr_heap_alloc(kr_agent_heap, sizeof(ntfy_node)));
    if (node == nullptr) {
        ACLLOG_ERR("DPAACL_INTERNAL_ERROR acllog: ntfy - failed to allocate memory for message\n");
        return -1;
    }
    memcpy(node->payload, frame + KR_HELPER_NTFY_PAYLOAD, KR_HELPER_NTFY_PAYLOAD_SIZE);
    node->next = nullptr;
    if (mutex_aclflow_q == nullptr || krdpa_mutex_lock(mutex_aclflow_q) != 0) {
        ACLLOG_ERR("DPAACL_INTERNAL_ERROR acllog: ntfy - failed to acquire the lock\n");
        kr_heap_free(kr_agent_heap, node);
        return -1;
    }
    // The helper takes the queue at least once a second; a flood in between
    // is dropped and counted rather than held.
    bool full = ntfy_count >= KR_ACLLOG_QUEUE_MAX;
    uint32_t dropped = 0;
    if (full) {
        // Copied to a local while the lock is held, because the message about it is written after
        // the release.
        dropped = ++ntfy_dropped;
    } else {
        *ntfy_tail = node;
        ntfy_tail = &node->next;
        ntfy_count++;
    }
    if (krdpa_mutex_unlock(mutex_aclflow_q) != 0) {
        ACLLOG_ERR("DPAACL_INTERNAL_ERROR acllogagent: commit - failed to release the lock\n");
        // A node already linked belongs to the queue even though -1 is returned, so freeing it
        // would leave a dangling link. Only a node that was turned away is freed.
        if (full) kr_heap_free(kr_agent_heap, node);
        return -1;
    }
    if (full) {
        kr_heap_free(kr_agent_heap, node);
        // Keeps a flood from filling the log as well: if the limit were 1000, drops 1, 1000, 2000
        // and so on would be logged.
        if (dropped == 1 || dropped % KR_ACLLOG_QUEUE_MAX == 0)
            ACLLOG_ERR("DPAACL_INTERNAL_ERROR acllog: ntfy - queue full (%u messages), %u dropped so far\n",
                       (unsigned)KR_ACLLOG_QUEUE_MAX, (unsigned)dropped);
        return -1;
    }
    ntfy_taken++;
    ACLLOG_DBG("acllog: ntfy - New flow enqueued for the helper thread\n");
    return 0;
}

int acllog_process_notification(const uint8_t *payload)
{
    if (acllog_sl_hdl == nullptr) {
        ACLLOG_ERR("DPAACL_INVALID_ARG acllog - can't send message as syslog not initialized\n");
        return -1;
    }
    switch (payload[KR_ACLLOG_NTFY_TYPE]) {
    // Nothing to fetch here: new flows are collected by every cycle whose statistics show some.
    case 0:
        ACLLOG_DBG("%s: new flow notification\n", __func__);
        return 0;
    case 1:
        return kr_acllog_ntfy_flowfull(payload);
    case 2:
        kr_acllog_reset_dbgstats();
        return 0;
    // Logged but returned as 0, so the caller does not report a failed send on top.
    default:
        ACLLOG_ERR("DPAACL_OPCODE_ERR acllog: unknown opcode in ntfy msg\n");
        return 0;
    }
}

// Queued notifications when the helper has stopped: they are not processed.
void kr_acllog_drop_queue(void)
{
    // Takes no lock, so neither the helper nor a notifier may be using the queue. The agent calls
    // it before its mutexes are created and after the helper has been cleaned up.
    free_list(ntfy_head);
    ntfy_head = nullptr;
    ntfy_tail = &ntfy_head;
    ntfy_count = 0;
}

uint32_t kr_acllog_queued(void) { return ntfy_count; }
uint32_t kr_acllog_ntfy_taken(void) { return ntfy_taken.load(); }
uint32_t kr_acllog_thread_exits(void) { return thread_exits.load(); }
int kr_acllog_thread_running(void) { return thread_running.load(); }
uint32_t kr_acllog_dropped(void) { return ntfy_dropped; }
