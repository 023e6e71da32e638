// The link-layer address table: the container and its entries, the generic
// functions that run the table's operations under its lock.
#include "if_llatbl.h"

#include <cstdio>
#include <cstring>

#include "krarp.h"
#include "krbd.h"
#include "krdpa_call.h"
#include "krheap.h"
#include "krlog.h"

#define LLT_ERR(...) KR_LOG(kr_debug_print_krarp, KR_LVL_LOG, __VA_ARGS__)
#define LLT_TRACE(...) KR_LOG(kr_debug_print_krarp, KR_LVL_DEBUG, __VA_ARGS__)

lltable *lltable_init(uint32_t bd)
{
    void *mem = kr_heap_alloc(kr_datapath_heap, sizeof(lltable));
    if (mem == nullptr) {
        LLT_ERR("ARP_NO_MEM %s: ARP Table allocation failed for bd %d\n", __func__, (int)bd);
        return nullptr;
    }
    lltable *t = new (mem) lltable{};
    t->bd = bd;
    if (kr_bd_lock_create(&t->lock, __func__, VMK_SPINLOCK_RW, LLTABLE_LOCK_RANK) != 0) {
        LLT_ERR("ARP_NO_MEM %s: ARP Table allocation failed for bd %d\n", __func__, (int)bd);
        kr_heap_free(kr_datapath_heap, t);
        return nullptr;
    }
    vmk_SpinlockWriteLock(t->lock);
    for (llentry *&head : t->buckets) head = nullptr;
    vmk_SpinlockWriteUnlock(t->lock);
    return t;
}

int llentry_free(llentry *e)
{
    if (e->prev != nullptr)
        e->prev->next = e->next;
    else
        *e->bucket = e->next;
    if (e->next != nullptr) e->next->prev = e->prev;
    e->next = e->prev = nullptr;
    lltable *t = e->table;
    t->free_entry(t, e);
    return 1;
}

void lltable_free(lltable *t, uint32_t mode)
{
    if (t == nullptr) {
        kr_assert_bad("llt != NULL", "datapath/krbase/if_llatbl", __LINE__);
        LLT_ERR("ARP_INVALID_ARGS %s: Table null\n", __func__);
        return;
    }
    vmk_SpinlockWriteLock(t->lock);
    for (llentry *&head : t->buckets) {
        while (llentry *e = head) {
            if ((e->flags & LLE_STICKY) != 0) {
                LLT_TRACE("%s: Delete arp entry vlan[%d] ip[%x]\n", __func__, (int)t->bd, e->addr);
                if (mode != 1) kr_arp_entry_deleted_notify(e);
                if (t->stop_sticky_timer != nullptr) t->stop_sticky_timer(e);
            }
            llentry_free(e);
        }
    }
    vmk_SpinlockWriteUnlock(t->lock);
    vmk_SpinlockDestroy(t->lock);
    t->~lltable();
    kr_heap_free(kr_datapath_heap, t);
}

int lltable_add_entry(lltable *t, uint32_t addr, const uint8_t *mac)
{
    if (t == nullptr || addr == 0 || mac == nullptr) return 0;
    vmk_SpinlockWriteLock(t->lock);
    if (t->lookup(t, 0, addr) != nullptr) {
        LLT_TRACE("%s: Entry already exists\n", __func__);
        vmk_SpinlockWriteUnlock(t->lock);
        return 0;
    }
    llentry *e = t->lookup(t, LLE_CREATE | LLE_STATIC, addr);
    if (e == nullptr) {
        LLT_TRACE("%s: can't allocate llinfo for %d\n", __func__, (int)addr);
        vmk_SpinlockWriteUnlock(t->lock);
        return 0;
    }
    e->flags |= LLE_VALID;
    memcpy(e->mac, mac, 6);
    vmk_SpinlockWriteUnlock(t->lock);
    return 1;
}

int lltable_del_entry(lltable *t, uint32_t addr, uint32_t app, uint64_t ctxt)
{
    if (t == nullptr) return 0;
    vmk_SpinlockWriteLock(t->lock);
    llentry *e = t->lookup(t, 0, addr);
    if (e == nullptr) {
        LLT_TRACE("%s: IP %x does not exist\n", __func__, addr);
        vmk_SpinlockWriteUnlock(t->lock);
        return 0;
    }
    if ((e->flags & LLE_STICKY) != 0) {
        if (app == 0 || e->app_ctxt != ctxt) {
            LLT_TRACE("%s: IP %x not owned by app %d ctxt %p (%p)\n", __func__, addr, (int)app,
                      reinterpret_cast<void *>(ctxt), reinterpret_cast<void *>(e->app_ctxt));
            vmk_SpinlockWriteUnlock(t->lock);
            return 0;
        }
        t->stop_sticky_timer(e);
    }
    llentry_free(e);
    vmk_SpinlockWriteUnlock(t->lock);
    return 1;
}

int lltable_resolve(lltable *t, uint32_t addr, uint32_t ltl, uint32_t sip, uint32_t app, uint64_t ctxt, uint8_t *mac)
{
    if (t == nullptr) return 0;
    vmk_SpinlockWriteLock(t->lock);
    const int rc = t->resolve(t, addr, ltl, sip, app, ctxt, mac);
    vmk_SpinlockWriteUnlock(t->lock);
    return rc;
}

static void copy_out(const llentry *e, llentry_copy *out)
{
    out->addr = e->addr;
    out->flags = e->flags;
    memcpy(out->mac, e->mac, 6);
    out->expire = e->expire;
    out->app = e->app;
}

int lltable_next_entry(lltable *t, uint32_t addr, llentry_copy *out)
{
    if (t == nullptr || out == nullptr) return 0;
    vmk_SpinlockReadLock(t->lock);
    const llentry *e = t->next(t, 0, addr);
    if (e != nullptr) copy_out(e, out);
    vmk_SpinlockReadUnlock(t->lock);
    return e != nullptr ? 1 : 0;
}

int lltable_get_entry(lltable *t, uint32_t addr, llentry_copy *out)
{
    if (t == nullptr || out == nullptr) return 0;
    vmk_SpinlockReadLock(t->lock);
    const llentry *e = t->lookup(t, 0, addr);
    if (e != nullptr) copy_out(e, out);
    vmk_SpinlockReadUnlock(t->lock);
    return e != nullptr ? 1 : 0;
}

void lltable_age(lltable *t)
{
    if (t == nullptr) return;
    vmk_SpinlockWriteLock(t->lock);
    t->age(t);
    vmk_SpinlockWriteUnlock(t->lock);
}
