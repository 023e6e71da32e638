// The VTEP lists of segment bridge domains: their life with the domain, the
// operations 719 to 721, 728, 729, 752 and 753, and notification 35 with this
// host's own VTEPs.
#include <cstring>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kr_platform.h"
#include "krbd.h"
#include "krheap.h"
#include "krlisp.h"
#include "krlog.h"
#include "krporttable.h"

#define VT_ERR(...) KR_LOG(kr_debug_print_krlisp, KR_LVL_LOG, __VA_ARGS__)
#define VT_TRACE(...) KR_LOG(kr_debug_print_krlisp, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t KR_VTEP_LIST_RANK = 4;

void wlock(kr_vtep_list_t *l) { vmk_SpinlockWriteLock(l->lock); }
void wunlock(kr_vtep_list_t *l) { vmk_SpinlockWriteUnlock(l->lock); }
void rlock(kr_vtep_list_t *l) { vmk_SpinlockReadLock(l->lock); }
void runlock(kr_vtep_list_t *l) { vmk_SpinlockReadUnlock(l->lock); }

bool hwbd_ok(uint32_t hwbd) { return !KR_ASSERT_FAILS(hwbd < KR_MAX_HWBDS); }

// Whether 'ip' is one of this host's active interface addresses; read
// without the table's lock, as the frame path reads it.
bool own_ip(uint32_t ip) { return kr_l2lisp_is_our_ip(ip) != 0; }

void free_entries(kr_vtep_list_t *l)
{
    kr_vtep_entry_t *e = l->head;
    l->head = nullptr;
    l->gen++;
    while (e != nullptr) {
        kr_vtep_entry_t *next = e->next;
        kr_heap_free(kr_datapath_heap, e);
        e = next;
    }
}

// Reads a record: address, flags.
void rec_in(const void *rec, uint32_t *ip, uint32_t *flags)
{
    const uint8_t *r = static_cast<const uint8_t *>(rec);
    *ip = kr_get_le32(r);
    if (flags != nullptr) *flags = kr_get_le32(r + 4);
}

// The walk of 728 and 729 over the domains after the cursor.
template <typename F>
uint32_t walk_domains(uint32_t count, void *cursor, F treat)
{
    if (cursor == nullptr) return 2;
    uint8_t *c = static_cast<uint8_t *>(cursor);
    uint32_t hwbd = kr_get_le32(c);
    uint32_t visited = 0;
    for (;;) {
        uint8_t next[4];
        if (kr_get_next_hwbd(hwbd, next) != 0) {
            kr_put_le32(c, 0);
            return 0;
        }
        hwbd = kr_get_le32(next);
        if (hwbd >= KR_MAX_HWBDS) {
            kr_put_le32(c, 0);
            return 0;
        }
        kr_bd_t *bd = &kr_bd_table[hwbd];
        if (!kr_bd_is_live(bd)) return 4;
        if (kr_word_get(bd->segment_mode) == 1) {
            if (kr_vtep_list_t *l = kr_vtep_bd_get_list(hwbd)) {
                wlock(l);
                treat(bd, l);
                wunlock(l);
                kr_vtep_list_put(l);
            }
        }
        if (++visited == count) {
            kr_put_le32(c, hwbd);
            return 0;
        }
    }
}

}  // namespace

// ---- Lists ------------------------------------------------------------------------------------

kr_vtep_list_t *kr_vtep_list_init(void)
{
    auto *l = kr_datapath_heap != KR_HEAP_NULL
                  ? static_cast<kr_vtep_list_t *>(kr_heap_alloc(kr_datapath_heap, sizeof(kr_vtep_list_t)))
                  : nullptr;
    if (l == nullptr) {
        VT_ERR("VXLAN_NO_MEM %s: VTEP List allocation failed", "kr_vtep_list_init");
        return nullptr;
    }
    memset(static_cast<void *>(l), 0, sizeof *l);
    if (kr_bd_lock_create(&l->lock, "kr_vtep_list_init", VMK_SPINLOCK_RW, KR_VTEP_LIST_RANK) != 0) {
        VT_ERR("VXLAN_NO_MEM %s: VTEP List allocation failed", "kr_vtep_list_init");
        kr_heap_free(kr_datapath_heap, l);
        return nullptr;
    }
    l->refs.store(1, std::memory_order_relaxed);
    return l;
}

void kr_vtep_list_clean(void *list)
{
    auto *l = static_cast<kr_vtep_list_t *>(list);
    if (KR_ASSERT_FAILS(l != nullptr)) {
        VT_ERR("VXLAN_INVALID_ARGS %s: VTEP List null", "kr_vtep_list_clean");
        return;
    }
    wlock(l);
    free_entries(l);
    wunlock(l);
}

void kr_vtep_list_free(kr_vtep_list_t *list)
{
    if (list == nullptr) return;
    free_entries(list);
    if (list->lock != nullptr) vmk_SpinlockDestroy(list->lock);
    kr_heap_free(kr_datapath_heap, list);
}

void kr_vtep_list_put(kr_vtep_list_t *list)
{
    if (list != nullptr && list->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) kr_vtep_list_free(list);
}

kr_vtep_entry_t *kr_vtep_list_find_entry(kr_vtep_list_t *list, uint32_t ip)
{
    if (list == nullptr) return nullptr;
    rlock(list);
    kr_vtep_entry_t *e = list->head;
    while (e != nullptr && e->ip != ip) e = e->next;
    runlock(list);
    return e;
}

kr_vtep_list_t *kr_vtep_bd_get_list(uint32_t hwbd)
{
    if (!hwbd_ok(hwbd)) return nullptr;
    kr_bd_t *bd = &kr_bd_table[hwbd];
    uint32_t held = 0;
    if (!kr_bd_ft_lock_ptr(bd, &held)) {
        VT_TRACE("%s: Invalid bdp for bd %d", "kr_vtep_bd_get_list", (int)hwbd);
        return nullptr;
    }
    auto *l = static_cast<kr_vtep_list_t *>(bd->vtep_list);
    if (l != nullptr) l->refs.fetch_add(1, std::memory_order_relaxed);
    kr_bd_ft_unlock_ptr(bd, &held);
    return l;
}

int kr_vtep_bd_in_init(uint32_t hwbd)
{
    if (!hwbd_ok(hwbd) || !kr_bd_is_live(&kr_bd_table[hwbd])) return 2;
    kr_bd_t *bd = &kr_bd_table[hwbd];
    kr_vtep_list_t *l = kr_vtep_list_init();
    if (l == nullptr) {
        VT_TRACE("%s: Initializing failure for the vtep list for bd %d", "kr_vtep_bd_in_init", (int)hwbd);
        return 1;
    }
    uint32_t held = 0;
    if (!kr_bd_ft_lock_ptr(bd, &held)) {
        VT_ERR("VXLAN_CANNOT_LOCK_ENTRY %s: Unable to lock bd %d", "kr_vtep_bd_in_init", (int)hwbd);
        kr_vtep_list_free(l);
        return 1;
    }
    auto *old = static_cast<kr_vtep_list_t *>(bd->vtep_list);
    bd->vtep_list = l;
    kr_bd_ft_unlock_ptr(bd, &held);
    kr_vtep_list_put(old);   // a domain made again over its old list
    return 0;
}

int kr_vtep_bd_in_exit(uint32_t hwbd)
{
    if (!hwbd_ok(hwbd) || !kr_bd_is_live(&kr_bd_table[hwbd])) return 2;
    kr_bd_t *bd = &kr_bd_table[hwbd];
    uint32_t held = 0;
    if (!kr_bd_ft_lock_ptr(bd, &held)) {
        VT_ERR("VXLAN_CANNOT_LOCK_ENTRY %s: Unable to lock bd %d", "kr_vtep_bd_in_exit", (int)hwbd);
        return 1;
    }
    auto *l = static_cast<kr_vtep_list_t *>(bd->vtep_list);
    bd->vtep_list = nullptr;
    kr_bd_ft_unlock_ptr(bd, &held);
    // A reader still walking the list keeps it until its release.
    kr_vtep_list_put(l);
    return 0;
}

// ---- Operations -----------------------------------------------------------------------------------

uint32_t kr_vtep_list_add_entry(uint32_t hwbd, const void *rec)
{
    if (rec == nullptr) return 2;
    if (!hwbd_ok(hwbd)) return 1;
    uint32_t ip = 0, flags = 0;
    rec_in(rec, &ip, &flags);
    // Address 0 starts the read-back walk: an entry of it would send every
    // walk that meets it back to the head, for ever.
    if (ip == 0) {
        VT_ERR("VXLAN_INVALID_ARGS %s: VTEP address 0 refused", "kr_vtep_list_add_entry");
        return 2;
    }
    if (own_ip(ip)) {
        VT_TRACE("%s: Skip VTEP add for our own IP 0x%x", "kr_vtep_list_add_entry", ip);
        return 0;
    }
    kr_vtep_list_t *l = kr_vtep_bd_get_list(hwbd);
    if (l == nullptr) {
        VT_TRACE("%s: Invalid vtep list for bd: %d", "kr_vtep_list_add_entry", (int)hwbd);
        return 2;
    }
    const uint8_t dsn = kr_word_get(kr_bd_table[hwbd].vtep_dsn);
    uint32_t rc = 0;
    wlock(l);
    kr_vtep_entry_t *e = l->head;
    while (e != nullptr && e->ip != ip) e = e->next;
    if (e != nullptr) {
        e->flags &= ~KR_VTEP_FLAG_DIRTY;
        e->dsn = dsn;
    } else if ((e = static_cast<kr_vtep_entry_t *>(kr_heap_alloc(kr_datapath_heap, sizeof(kr_vtep_entry_t)))) ==
               nullptr) {
        VT_ERR("VXLAN_NO_MEM %s: Malloc failure on vtep entry", "kr_vtep_list_add_entry");
        rc = 1;
    } else {
        memset(e, 0, sizeof *e);
        e->ip = ip;
        e->flags = flags;
        e->dsn = dsn;
        e->next = l->head;
        l->head = e;
    }
    wunlock(l);
    kr_vtep_list_put(l);
    return rc;
}

uint32_t kr_vtep_list_remove_entry(uint32_t hwbd, const void *rec)
{
    if (rec == nullptr) return 2;
    uint32_t ip = 0;
    rec_in(rec, &ip, nullptr);
    kr_vtep_list_t *l = kr_vtep_bd_get_list(hwbd);
    if (l == nullptr) return 2;
    wlock(l);
    for (kr_vtep_entry_t **p = &l->head; *p != nullptr; p = &(*p)->next) {
        if ((*p)->ip != ip) continue;
        kr_vtep_entry_t *gone = *p;
        *p = gone->next;
        kr_heap_free(kr_datapath_heap, gone);
        l->gen++;
        break;
    }
    wunlock(l);
    kr_vtep_list_put(l);
    return 0;
}

uint32_t kr_vtep_get_next(uint32_t hwbd, void *rec)
{
    kr_vtep_list_t *l = rec != nullptr ? kr_vtep_bd_get_list(hwbd) : nullptr;
    if (l == nullptr) return 4;
    uint8_t *r = static_cast<uint8_t *>(rec);
    rlock(l);
    uint32_t rc = 4;
    if (l->head != nullptr) {
        const uint32_t prev = kr_get_le32(r);
        kr_put_le32(r, 0);
        kr_put_le32(r + 4, 0);
        const kr_vtep_entry_t *answer = nullptr;
        if (prev == 0) {
            answer = l->head;
        } else {
            const kr_vtep_entry_t *e = l->head;
            while (e != nullptr && e->ip != prev) e = e->next;
            answer = e != nullptr ? e->next : nullptr;
        }
        if (answer != nullptr) {
            kr_put_le32(r, answer->ip);
            kr_put_le32(r + 4, answer->flags);
            r[8] = answer->dsn;
            rc = 0;
        }
    }
    runlock(l);
    kr_vtep_list_put(l);
    return rc;
}

uint32_t kr_vtep_list_set_dirty(uint32_t count, void *cursor)
{
    return walk_domains(count, cursor, [](kr_bd_t *, kr_vtep_list_t *l) {
        for (kr_vtep_entry_t *e = l->head; e != nullptr; e = e->next)
            if (!own_ip(e->ip)) e->flags |= KR_VTEP_FLAG_DIRTY;
    });
}

uint32_t kr_remove_dirty_vteps(uint32_t count, void *cursor)
{
    return walk_domains(count, cursor, [](kr_bd_t *bd, kr_vtep_list_t *l) {
        const uint8_t dsn = kr_word_get(bd->vtep_dsn);
        for (kr_vtep_entry_t **p = &l->head; *p != nullptr;) {
            if ((*p)->dsn == dsn) {
                p = &(*p)->next;
                continue;
            }
            kr_vtep_entry_t *gone = *p;
            *p = gone->next;
            kr_heap_free(kr_datapath_heap, gone);
            l->gen++;
        }
    });
}

uint32_t kr_increment_vtep_bd_dsn(uint32_t)
{
    for (uint32_t h = 1; h < KR_MAX_HWBDS; h++) {
        kr_bd_t *bd = &kr_bd_table[h];
        if (!kr_bd_is_live(bd) || bd->bd_type != KR_BD_TYPE_SEGMENT || kr_word_get(bd->segment_mode) == 0) continue;
        kr_word_set(bd->vtep_dsn, (uint8_t)(kr_word_get(bd->vtep_dsn) + 1));
    }
    return 0;
}

uint32_t kr_increment_vtep_bd_dsn_batched(uint32_t, const void *batch, uint32_t *n)
{
    if (batch == nullptr || n == nullptr || *n == 0) {
        VT_TRACE("Payload/Size == NULL or size = 0");
        return 2;
    }
    const uint8_t *b = static_cast<const uint8_t *>(batch);
    // The count word is the buffer's length: numbers past it are refused.
    const uint64_t items = *n >= 4 ? kr_get_le32(b) : 0;
    if (*n < 4 || 4 + 4 * items > *n) return 2;
    for (uint32_t i = 0; i < items; i++) {
        uint8_t rec[KR_BD_INFO_SIZE] = {};
        kr_bd_info_t q{};
        q.swbd = kr_get_le32(b + 4 + 4 * i);
        kr_bd_info_encode(&q, rec);
        if (kr_get_hwbd_for_swbd(0, rec) != 0) return 1;
        kr_bd_info_decode(rec, &q);
        if (q.hwbd == 0 || q.hwbd >= KR_MAX_HWBDS) return 1;
        kr_bd_t *bd = &kr_bd_table[q.hwbd];
        if (!kr_bd_is_live(bd)) {
            VT_ERR("BD_DR_NOBD %s: BD not found for hw_bd %d", "kr_increment_vtep_bd_dsn_batched", (int)q.hwbd);
            continue;
        }
        kr_word_set(bd->vtep_dsn, (uint8_t)(kr_word_get(bd->vtep_dsn) + 1));
    }
    return 0;
}

// ---- Notification 35 --------------------------------------------------------------------------------

void kr_send_vtep_list_notif(void)
{
    auto *payload = kr_datapath_heap != KR_HEAP_NULL
                        ? static_cast<uint8_t *>(kr_heap_alloc(kr_datapath_heap, KR_VTEP_NOTIFY_SIZE))
                        : nullptr;
    if (payload == nullptr) {
        VT_TRACE("%s -Insufficient memory in datapath heap to send vtep list to DOV", "kr_send_vtep_list_notif");
        return;
    }
    memset(payload, 0, KR_VTEP_NOTIFY_SIZE);
    if (kr_l2lisp_act_xface_lock != nullptr) vmk_SpinlockReadLock(kr_l2lisp_act_xface_lock);
    uint32_t n = kr_word_get(l2lisp_num_act_xfaces);
    if (n > KR_L2LISP_MAX_ACT_XFACES) n = KR_L2LISP_MAX_ACT_XFACES;
    kr_put_le32(payload, n);
    for (uint32_t i = 0; i < n; i++) {
        kr_put_le32(payload + 4 + 8 * i, kr_l2lisp_act_xfaces[i].ltl);
        kr_put_le32(payload + 8 + 8 * i, kr_l2lisp_act_xfaces[i].ip);
    }
    if (kr_l2lisp_act_xface_lock != nullptr) vmk_SpinlockReadUnlock(kr_l2lisp_act_xface_lock);
    kr_dp_send_notify(KR_DP_NOTIFY_VTEP_LIST, payload, KR_VTEP_NOTIFY_SIZE);
    kr_heap_free(kr_datapath_heap, payload);
}
