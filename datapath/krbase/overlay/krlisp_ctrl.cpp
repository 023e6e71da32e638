// The LISP control notifications, the agent's cache operation and the rate
// limiter (krlisp_ctrl.h).
#include "krlisp_ctrl.h"

#include <cstring>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "krdpa_contract.h"
#include "kr_platform.h"
#include "krbd.h"
#include "krcard.h"
#include "krdatapath.h"
#include "krdebug.h"
#include "krheap.h"
#include "krlisp.h"
#include "krlisp_mapcache.h"
#include "krlog.h"
#include "vmkapi.h"

uint32_t kr_debug_print_krlisp_control = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krlispdb = KR_DEBUG_DEFAULT;

#define CTL_ERR(...) KR_LOG(kr_debug_print_krlisp_control, KR_LVL_LOG, __VA_ARGS__)
#define CTL_TRACE(...) KR_LOG(kr_debug_print_krlisp_control, KR_LVL_DEBUG, __VA_ARGS__)
#define DB_ERR(...) KR_LOG(kr_debug_print_krlispdb, KR_LVL_LOG, __VA_ARGS__)
#define DB_TRACE(...) KR_LOG(kr_debug_print_krlispdb, KR_LVL_DEBUG, __VA_ARGS__)

// ---- Notifications ---------------------------------------------------------------------------

namespace {

struct record_t {
    uint32_t eid;
    uint32_t rloc;
};

uint32_t card_number(void)
{
    uint8_t w[4] = {};
    return kr_get_card_number(0, w) == 0 ? kr_get_le32(w) : 0;
}

// Builds the payload of 'len' bytes in the data path's heap, sends it and
// frees it. -1 when there was no memory, else what the send gave.
int send_notice(uint32_t type, uint32_t local_eid, uint32_t mask, const record_t *records, uint32_t count,
                uint32_t len, int *no_mem)
{
    *no_mem = 0;
    uint8_t *p = static_cast<uint8_t *>(kr_heap_alloc(kr_datapath_heap, len));
    if (p == nullptr) {
        *no_mem = 1;
        return -1;
    }
    memset(p, 0, len);
    kr_put_le32(p + 0, type);
    kr_put_le32(p + 4, card_number());
    kr_put_le32(p + 8, local_eid);
    kr_put_le32(p + 12, mask);
    kr_put_le32(p + 16, count);
    for (uint32_t i = 0; i < count; i++) {
        uint8_t *r = p + KR_LISP_NOTIFY_HEAD + i * KR_LISP_NOTIFY_RECORD;
        kr_put_le32(r + 0, records[i].eid);
        kr_put_le32(r + 4, 32);
        kr_put_le32(r + 8, records[i].rloc);
    }
    const int rc = kr_dp_send_notify(KR_LISP_NOTIFY_TYPE, p, len);
    kr_heap_free(kr_datapath_heap, p);
    return rc;
}

}  // namespace

void kr_lisp_register_ipv4_eid(uint32_t op, uint32_t eid, uint32_t rloc)
{
    const char *fn = "kr_lisp_register_ipv4_eid";
    CTL_TRACE("%s: EID %s request received for \n", fn, op == 0 ? "Register" : "Deregister");
    CTL_TRACE("    EID = %s\n", ip_print_addr(eid));
    CTL_TRACE("    Locator = %s\n", ip_print_addr(rloc));
    const record_t r{eid, rloc};
    int no_mem = 0;
    const int rc = send_notice(op == 0 ? KR_LISP_MSG_REGISTER : KR_LISP_MSG_DEREGISTER, 0, 0, &r, 1,
                               KR_LISP_NOTIFY_SHORT, &no_mem);
    if (no_mem) CTL_ERR("LISPCONFIG_NO_MEM %s: Failed to allocate memory for LISP notification message to DPA\n", fn);
    else if (rc != 0) CTL_ERR("LISPCONFIG_INTERNAL_MSG %s: Failed sending LISP notification message to DPA\n", fn);
}

void kr_lisp_ipv4_cache_subscribe(uint32_t op, uint32_t eid, uint32_t local_eid)
{
    const char *fn = "kr_lisp_ipv4_cache_subscribe";
    CTL_TRACE("%s: EID Cache %s request received for \n", fn, op == 0 ? "Subscribe" : "Unsubscribe");
    CTL_TRACE("    Remote EID = %s\n", ip_print_addr(eid));
    if (op == 0 && local_eid != 0) CTL_TRACE("    Triggered by Local EID = %s\n", ip_print_addr(local_eid));
    const record_t r{eid, 0};
    int no_mem = 0;
    const int rc = send_notice(op == 0 ? KR_LISP_MSG_SUBSCRIBE : KR_LISP_MSG_UNSUBSCRIBE, local_eid, 32, &r, 1,
                               KR_LISP_NOTIFY_SHORT, &no_mem);
    if (no_mem) CTL_ERR("LISPCONFIG_NO_MEM %s: Failed to allocate memory for LISP notification message to DPA\n", fn);
    else if (rc != 0) CTL_ERR("LISPCONFIG_INTERNAL_ERR %s: Failed sending LISP notification message to DPA\n", fn);
}

void kr_lisp_send_ipv4_smr(uint32_t local_rloc, uint32_t remote_rloc, uint32_t local_eid, uint32_t remote_eid,
                           uint32_t remote_pkt)
{
    const char *fn = "kr_lisp_send_ipv4_smr";
    CTL_TRACE("%s: Loc-RLOC %s: Rem-RLOC %s\n", fn, ip_print_addr(local_rloc), ip_print_addr(remote_rloc));
    CTL_TRACE("%s: Loc-EID %s: Rem-EID %s: remote_packet %d\n", fn, ip_print_addr(local_eid),
              ip_print_addr(remote_eid), (int)remote_pkt);
    const record_t r[2] = {{local_eid, local_rloc}, {remote_eid, remote_rloc}};
    int no_mem = 0;
    const int rc = send_notice(remote_pkt != 0 ? KR_LISP_MSG_SMR_REMOTE : KR_LISP_MSG_SMR, local_eid, 32, r, 2,
                               KR_LISP_NOTIFY_SMR, &no_mem);
    if (no_mem) CTL_ERR("LISPCONFIG_NO_MEM %s: Failed to allocate memory for LISP sendsmr to DPA\n", fn);
    else if (rc != 0) CTL_ERR("LISPCONFIG_INTERNAL_ERR %s: Failed sending LISP sendmsr msg to DPA\n", fn);
}

uint32_t kr_lisp_process_cache_op(uint32_t, const void *msg)
{
    const char *fn = "kr_lisp_process_cache_op";
    if (msg == nullptr) {
        CTL_ERR("LISPCONFIG_INV_ARGS %s: Received null message pointer\n", fn);
        return 0xFFFFFFFF;
    }
    CTL_TRACE("%s: DP received Cache Operation message\n", fn);
    kr_lisp_mapcache_handle_op(msg);
    return 0;
}

// ---- The rate limiter ------------------------------------------------------------------------

namespace {

struct bucket_t {
    vmk_Lock lock;
    kr_lispdb_rl_entry *head;
};

bucket_t rl_table[KR_LISPDB_BUCKETS];
kr_heap_t *lispdb_heap = KR_HEAP_NULL;

bucket_t &bucket_of(uint32_t local_eid, uint32_t remote_rloc) { return rl_table[(local_eid | remote_rloc) % KR_LISPDB_BUCKETS]; }

kr_lispdb_rl_entry *find_nolock(const bucket_t &b, uint32_t local_eid, uint32_t remote_rloc, uint32_t type)
{
    for (kr_lispdb_rl_entry *e = b.head; e != nullptr; e = e->next)
        if (e->local_eid == local_eid && e->remote_rloc == remote_rloc && e->type == type) return e;
    return nullptr;
}

void unlink_free(kr_lispdb_rl_entry *e)
{
    *e->pprev = e->next;
    if (e->next != nullptr) e->next->pprev = e->pprev;
    kr_heap_free(lispdb_heap, e);
}

void kr_lispdb_rl_table_init(void)
{
    for (bucket_t &b : rl_table) {
        b.head = nullptr;
        kr_bd_lock_create(&b.lock, "kr_lispdb_rl_table_init", VMK_SPINLOCK_RW, KR_LISPDB_RANK);
    }
}

}  // namespace

int kr_lispdb_get_rl_entry(uint32_t local_eid, uint32_t remote_rloc, uint32_t type, kr_lispdb_rl_entry **out,
                           int lock_held)
{
    if (out == nullptr) return 0;
    bucket_t &b = bucket_of(local_eid, remote_rloc);
    if (b.lock == nullptr) return 0;
    if (!lock_held) vmk_SpinlockReadLock(b.lock);
    kr_lispdb_rl_entry *e = find_nolock(b, local_eid, remote_rloc, type);
    if (!lock_held) vmk_SpinlockReadUnlock(b.lock);
    *out = e;
    return e != nullptr ? 1 : 0;
}

int kr_lispdb_add_rl_entry(uint32_t local_eid, uint32_t remote_rloc, uint32_t type)
{
    bucket_t &b = bucket_of(local_eid, remote_rloc);
    if (b.lock == nullptr || lispdb_heap == KR_HEAP_NULL) return 0;
    vmk_SpinlockWriteLock(b.lock);
    kr_lispdb_rl_entry *e = nullptr;
    if (kr_lispdb_get_rl_entry(local_eid, remote_rloc, type, &e, 1) != 0) {
        DB_TRACE("kripdb: Trying to add already existing entry for Local EID %s Remote RLOC %s\n",
                 ip_print_addr(local_eid), ip_print_addr(remote_rloc));
    } else if ((e = static_cast<kr_lispdb_rl_entry *>(kr_heap_alloc(lispdb_heap, sizeof *e))) != nullptr) {
        e->type = type;
        e->local_eid = local_eid;
        e->remote_rloc = remote_rloc;
        e->created = kr_platform_uptime();
        e->next = b.head;
        e->pprev = &b.head;
        if (b.head != nullptr) b.head->pprev = &e->next;
        b.head = e;
    }
    vmk_SpinlockWriteUnlock(b.lock);
    return 0;
}

uint32_t kr_lisp_db_send_ratelimited_smr(uint32_t local_rloc, uint32_t remote_rloc, uint32_t local_eid,
                                         uint32_t remote_eid, uint32_t remote_pkt)
{
    const char *fn = "kr_lisp_db_send_ratelimited_smr";
    DB_TRACE("%s RL Check: SMR: Local EID %s Remote RLOC %s rem_pkt %d\n", fn, ip_print_addr(local_eid),
             ip_print_addr(remote_rloc), (int)remote_pkt);
    kr_lispdb_rl_entry *e = nullptr;
    if (kr_lispdb_get_rl_entry(local_eid, remote_rloc, KR_LISPDB_SMR, &e, 0) != 0) {
        DB_TRACE("%s: Rate limiting SMR for Local EID %s Remote RLOC %s rem_pkt %d\n", fn, ip_print_addr(local_eid),
                 ip_print_addr(remote_rloc), (int)remote_pkt);
        return 1;
    }
    kr_lisp_send_ipv4_smr(local_rloc, remote_rloc, local_eid, remote_eid, remote_pkt);
    kr_lispdb_add_rl_entry(local_eid, remote_rloc, KR_LISPDB_SMR);
    return 0;
}

uint32_t kr_lisp_db_ratelimit_pkttoobig(uint32_t local_eid, uint32_t remote_rloc)
{
    const char *fn = "kr_lisp_db_ratelimit_pkttoobig";
    DB_TRACE("%s RL Check: PKTTOOBIG: Local EID %s Remote RLOC %s\n", fn, ip_print_addr(local_eid),
             ip_print_addr(remote_rloc));
    kr_lispdb_rl_entry *e = nullptr;
    if (kr_lispdb_get_rl_entry(local_eid, remote_rloc, KR_LISPDB_PKTTOOBIG, &e, 0) != 0) {
        DB_TRACE("%s: Rate limiting PKTTOOBIG for Local EID %s Remote RLOC %s\n", fn, ip_print_addr(local_eid),
                 ip_print_addr(remote_rloc));
        return 1;
    }
    kr_lispdb_add_rl_entry(local_eid, remote_rloc, KR_LISPDB_PKTTOOBIG);
    return 0;
}

uint32_t kr_lispdb_rl_ager(uint32_t)
{
    const char *fn = "kr_lispdb_rl_ager";
    DB_TRACE("%s: Walking RL DB to age out entries older than %d seconds\n", fn, (int)KR_LISPDB_AGE_SECS);
    const uint32_t now = kr_platform_uptime();
    for (bucket_t &b : rl_table) {
        if (b.lock == nullptr) continue;
        vmk_SpinlockWriteLock(b.lock);
        kr_lispdb_rl_entry *e = b.head;
        while (e != nullptr) {
            kr_lispdb_rl_entry *next = e->next;
            if (now - e->created > KR_LISPDB_AGE_SECS) {
                DB_TRACE("%s: Aging out Local EID %s Remote RLOC %s type %d\n", fn, ip_print_addr(e->local_eid),
                         ip_print_addr(e->remote_rloc), (int)e->type);
                unlink_free(e);
            }
            e = next;
        }
        vmk_SpinlockWriteUnlock(b.lock);
    }
    return 0;
}

int kr_lispdb_init(void)
{
    lispdb_heap = kr_heap_create("lispdb", KR_LISPDB_HEAP_MIN, KR_LISPDB_HEAP_MAX);
    if (lispdb_heap == KR_HEAP_NULL) {
        DB_ERR("LISP_NO_MEM ipdb: failed to create lispdb heap\n");
        return -1;
    }
    kr_lispdb_rl_table_init();
    return 0;
}

int kr_lispdb_exit(void)
{
    for (bucket_t &b : rl_table) {
        while (b.head != nullptr) unlink_free(b.head);
        if (b.lock != nullptr) vmk_SpinlockDestroy(b.lock);
        b.lock = nullptr;
    }
    if (lispdb_heap != KR_HEAP_NULL) kr_heap_destroy(lispdb_heap, 1);
    lispdb_heap = KR_HEAP_NULL;
    return 0;
}
