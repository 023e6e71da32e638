// The ARP cache: the tables of the bridge domains with their IPv4
// operations, resolution, sticky entries on the wheel "kr_arp_timer", the
// notifications, the operations, and the cache's contact with the wire: the
// ARP input of stage 1 and the requests it sends.
#include "krarp.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "dravik_inject.h"
#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kr_host_ports.h"
#include "kr_platform.h"
#include "krbd.h"
#include "krdebug.h"
#include "krdpa_call.h"
#include "krdpa_contract.h"
#include "krheap.h"
#include "krlog.h"
#include "krpacket.h"
#include "krporttable.h"
#include "krsched.h"
#include "krsdp_vsn.h"
#include "krsnoop_neighbours.h"
#include "krstrings.h"

uint32_t kr_debug_print_krarp = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krarp_api = KR_DEBUG_DEFAULT;

uint32_t kr_arp_sticky_age[KR_ARP_APPS] = {KR_ARP_STICKY_AGE_DEFAULT, KR_ARP_STICKY_AGE_DEFAULT};
kr_arp_sticky_alive_cb_t kr_arp_sticky_alive_cb[KR_ARP_APPS] = {nullptr, nullptr};
aid_timer_t *kr_arp_sticky_timer = nullptr;
kr_arp_request_hook_t kr_arp_request_hook = nullptr;
kr_arp_reply_hook_t kr_arp_reply_hook = nullptr;

#define ARP_ERR(...) KR_LOG(kr_debug_print_krarp, KR_LVL_LOG, __VA_ARGS__)
#define ARP_TRACE(...) KR_LOG(kr_debug_print_krarp, KR_LVL_DEBUG, __VA_ARGS__)
#define API_ERR(...) KR_LOG(kr_debug_print_krarp_api, KR_LVL_LOG, __VA_ARGS__)
#define API_TRACE(...) KR_LOG(kr_debug_print_krarp_api, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t KR_ARP_OWNER = 2;          // the wheel's owner code
constexpr uint32_t KR_PORT_MODE_RESOLVED = 0x2000000;
constexpr uint32_t KR_ARP_AGE_ALL = KR_ARP_AGE_ALL_BDS;

const char *app_name(uint32_t app) { return app == KR_ARP_APP_VNS ? "vns" : "none"; }

void mac_text(const uint8_t *mac, char (&out)[20])
{
    snprintf(out, sizeof out, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

uint32_t now_sec() { return kr_platform_uptime(); }

// A bridge-domain number of the table; 4102 and above are reported.
bool bd_number_ok(uint32_t hwbd)
{
    if (hwbd < KR_MAX_HWBDS) return true;
    kr_assert_bad("hwbd < KR_MAX_HWBDS", __FILE__, __LINE__);
    return false;
}

// Holds a live bridge domain's lock while its table is used, so that the
// domain's destruction, which frees the table under the same lock, waits.
class bd_hold {
public:
    explicit bd_hold(uint32_t hwbd)
    {
        bd_ = bd_number_ok(hwbd) ? &kr_bd_table[hwbd] : nullptr;
        if (bd_ != nullptr && kr_bd_ft_lock_ptr(bd_, &held_) == 0) bd_ = nullptr;
    }
    ~bd_hold() { release(); }
    bd_hold(const bd_hold &) = delete;
    bd_hold &operator=(const bd_hold &) = delete;
    bool live() const { return bd_ != nullptr; }
    lltable *table() const { return bd_ != nullptr ? static_cast<lltable *>(bd_->arp_table) : nullptr; }
    kr_bd_t *record() const { return bd_; }
    void release()
    {
        if (bd_ != nullptr && held_ != 0) kr_bd_ft_unlock_ptr(bd_, &held_);
        bd_ = nullptr;
    }

private:
    kr_bd_t *bd_ = nullptr;
    uint32_t held_ = 0;
};

bool port_mac(uint32_t ltl, uint8_t *mac) { return kr_get_port_mac_addr(ltl, mac, nullptr) == 0; }

// ---- The IPv4 operations of a table ----

llentry *in_new(uint32_t addr, uint32_t flags)
{
    void *mem = kr_heap_alloc(kr_datapath_heap, sizeof(llentry));
    if (mem == nullptr) {
        ARP_ERR("ARP_NO_MEM %s: Malloc failure on ll entry\n", __func__);
        return nullptr;
    }
    llentry *e = new (mem) llentry{};
    e->addr = addr;
    e->flags = (uint16_t)flags;
    e->expire = now_sec();
    return e;
}

void in_free(lltable *, llentry *e)
{
    e->~llentry();
    kr_heap_free(kr_datapath_heap, e);
}

llentry *in_lookup(lltable *t, uint32_t flags, uint32_t addr)
{
    llentry **head = &t->buckets[lltable_hash(addr)];
    for (llentry *e = *head; e != nullptr; e = e->next)
        if (e->addr == addr && (e->flags & LLE_DELETED) == 0) return e;
    if ((flags & LLE_CREATE) == 0) return nullptr;
    llentry *e = t->new_entry(addr, flags & ~LLE_CREATE);
    if (e == nullptr) {
        ARP_ERR("ARP_NO_MEM %s: new lle malloc failed\n", __func__);
        return nullptr;
    }
    e->table = t;
    e->bucket = head;
    e->next = *head;
    e->prev = nullptr;
    if (*head != nullptr) (*head)->prev = e;
    *head = e;
    return e;
}

llentry *in_next(lltable *t, uint32_t, uint32_t addr)
{
    bool passed = addr == 0;
    for (uint32_t b = addr == 0 ? 0 : lltable_hash(addr); b < LLTABLE_BUCKETS; b++) {
        for (llentry *e = t->buckets[b]; e != nullptr; e = e->next) {
            if ((e->flags & LLE_DELETED) != 0) continue;
            if (passed) return e;
            if (e->addr == addr) passed = true;
        }
    }
    return nullptr;
}

bool bucket_full(const lltable *t, uint32_t addr)
{
    uint32_t n = 0;
    for (const llentry *e = t->buckets[lltable_hash(addr)]; e != nullptr && n < KR_ARP_LEARN_BUCKET_MAX; e = e->next) n++;
    return n >= KR_ARP_LEARN_BUCKET_MAX;
}

void in_age(lltable *t)
{
    const uint32_t now = now_sec();
    for (llentry *&head : t->buckets) {
        llentry *next = nullptr;
        for (llentry *e = head; e != nullptr; e = next) {
            next = e->next;
            if ((e->flags & (LLE_STATIC | LLE_STICKY)) != 0 || e->expire > now) continue;
            ARP_TRACE("%s: Aging IP[%x] VLAN[%d]\n", __func__, e->addr, (int)t->bd);
            llentry_free(e);
        }
    }
}

void take_context(llentry *e, uint64_t ctxt)
{
    if (e->app_ctxt == ctxt) return;
    ARP_TRACE("%s: app_ctxt replaced %p -> %p\n", "kr_arp_in_lltable_resolve", reinterpret_cast<void *>(e->app_ctxt),
              reinterpret_cast<void *>(ctxt));
    e->app_ctxt = ctxt;
}

// Makes the entry sticky for 'app' with 'ctxt', its timer stopped.
void make_sticky(llentry *e, uint32_t app, uint64_t ctxt, uint16_t asked)
{
    e->app = app;
    e->flags |= LLE_STICKY;
    e->asked = asked;
    kr_arp_in_lltable_sticky_timer_stop(e);
    e->app_ctxt = ctxt;
}

int in_resolve(lltable *t, uint32_t addr, uint32_t ltl, uint32_t sip, uint32_t app, uint64_t ctxt, uint8_t *mac)
{
    uint8_t smac[6];
    if (!port_mac(ltl, smac)) return KR_ARP_FAILED;
    llentry *e = t->lookup(t, LLE_CREATE, addr);
    if (e == nullptr) {
        ARP_TRACE("%s: can't allocate llinfo for %x\n", __func__, addr);
        return KR_ARP_FAILED;
    }
    const uint32_t now = now_sec();
    const bool valid = (e->flags & LLE_VALID) != 0;
    const bool sticky = (e->flags & LLE_STICKY) != 0;
    const bool is_static = (e->flags & LLE_STATIC) != 0;

    if (!valid && app != 0) {
        if (sticky) {
            take_context(e, ctxt);
            if (e->expire == kr_arp_sticky_age[app]) return KR_ARP_STICKY_PENDING;
        }
        make_sticky(e, app, ctxt, 2);
        arprequest(ltl, sip, addr, t->bd, smac);
        if (kr_arp_in_lltable_sticky_timer_start(e) != 0) return KR_ARP_STICKY_PENDING;
        ARP_ERR("ARP_START_TSTICKY Sticky timer not started\n");
        return KR_ARP_NO_STICKY_TIMER;
    }
    if (valid && sticky) {
        if (app != 0) take_context(e, ctxt);
        memcpy(mac, e->mac, 6);
        return KR_ARP_RESOLVED;
    }
    if (valid && (is_static || e->expire > now)) {
        memcpy(mac, e->mac, 6);
        if (app == 0) {
            if (!is_static && e->preempt > 0 && now + e->preempt > e->expire) {
                arprequest(ltl, sip, addr, t->bd, smac);
                e->preempt--;
            }
            return KR_ARP_RESOLVED;
        }
        ARP_TRACE("%s: Entry already in table. %s sticky. %s age\n", __func__, sticky ? "Already" : "Set it as",
                  e->expire == kr_arp_sticky_age[app] ? "Same" : "New");
        make_sticky(e, app, ctxt, KR_ARP_STICKY_REFRESHES);
        if (kr_arp_in_lltable_sticky_timer_start(e) != 0) return KR_ARP_RESOLVED;
        ARP_ERR("ARP_START_TSTICKY Sticky timer not started\n");
        return KR_ARP_NO_STICKY_TIMER;
    }
    if (is_static || sticky) {
        ARP_TRACE("%s: ouch, empty %s llinfo for %x\n", __func__, is_static ? "static" : "special", addr);
        return KR_ARP_FAILED;
    }
    const int rc = e->asked < KR_ARP_MAX_ASKED ? KR_ARP_PENDING : KR_ARP_NOT_ANSWERING;
    if (!(e->asked != 0 && e->expire == now)) {
        if (e->asked != UINT16_MAX) e->asked++;
        e->expire = now + KR_ARP_UNRESOLVED_LIFE;
        ARP_TRACE("Renew ARP entry for another %d secs\n", (int)KR_ARP_UNRESOLVED_LIFE);
        arprequest(ltl, sip, addr, t->bd, smac);
    }
    return rc;
}

// ---- Records of the operations ----

// The table's refused learns, read under its lock as learning counts them.
uint64_t learn_refused_of(lltable *t)
{
    vmk_SpinlockReadLock(t->lock);
    const uint64_t n = t->learn_refused;
    vmk_SpinlockReadUnlock(t->lock);
    return n;
}

void put_entry_info(uint8_t *rec, const llentry_copy &c, uint64_t refused)
{
    kr_put_le32(rec + KR_ARPE_REFUSED_HIGH, (uint32_t)(refused >> 32));
    kr_put_le32(rec + KR_ARPE_REFUSED_LOW, (uint32_t)refused);
    kr_put_le32(rec + KR_ARPE_IP, c.addr);
    kr_put_le16(rec + KR_ARPE_FLAGS, c.flags);
    memcpy(rec + KR_ARPE_MAC, c.mac, 6);
    uint32_t time = 0;
    if ((c.flags & LLE_STICKY) != 0) {
        time = c.expire;
    } else {
        const uint32_t now = now_sec();
        time = c.expire > now ? c.expire - now : 0;
    }
    kr_put_le32(rec + KR_ARPE_TIME, time);
    kr_put_le32(rec + KR_ARPE_APP, c.app);
}

}  // namespace

// ---- Learning from the wire ----------------------------------------------------------------------

void kr_arp_in_learn(uint32_t hwbd, uint32_t sip, const uint8_t *sha)
{
    if (hwbd >= KR_MAX_HWBDS || !kr_bd_is_live(&kr_bd_table[hwbd])) {
        ARP_TRACE("%s: Unable to find BD[%d]\n", "kr_arp_input", (int)hwbd);
        return;
    }
    bd_hold hold(hwbd);
    if (!hold.live()) {
        ARP_ERR("ARP_CANNOT_LOCK_ENTRY %s: Unable to lock bd %d\n", "kr_arp_input", (int)hwbd);
        return;
    }
    lltable *t = hold.table();
    if (t == nullptr) return;
    vmk_SpinlockWriteLock(t->lock);
    llentry *e = t->lookup(t, 0, sip);
    // Any station may send ARPs from any address: past the cap only the
    // addresses this host resolves or knows get entries.
    if (e == nullptr && bucket_full(t, sip)) {
        t->learn_refused++;
        ARP_TRACE("%s: ARP table of bd %d: bucket full, %x not learnt\n", "kr_arp_input", (int)hwbd, sip);
        vmk_SpinlockWriteUnlock(t->lock);
        return;
    }
    if (e == nullptr) e = t->lookup(t, LLE_CREATE, sip);
    if (e == nullptr) {
        vmk_SpinlockWriteUnlock(t->lock);
        return;
    }
    char old_mac[20], new_mac[20];
    mac_text(e->mac, old_mac);
    mac_text(sha, new_mac);
    const bool sticky = (e->flags & LLE_STICKY) != 0;
    if ((e->flags & LLE_VALID) != 0 && memcmp(e->mac, sha, 6) != 0) {
        if ((e->flags & LLE_STATIC) != 0) {
            if (sticky) {
                e->asked = KR_ARP_STICKY_REFRESHES;
                kr_arp_in_lltable_sticky_timer_start(e);
                ARP_TRACE("%s: Timer started for sticky entry\n", "kr_arp_input");
            }
            ARP_TRACE("%s: attempt to modify permanent entry for %x\n", "kr_arp_input", sip);
            vmk_SpinlockWriteUnlock(t->lock);
            return;
        }
        ARP_TRACE("%s: %x moved from %s to %s\n", "kr_arp_input", sip, old_mac, new_mac);
    }
    memcpy(e->mac, sha, 6);
    e->asked = 0;
    e->preempt = KR_ARP_PREEMPT;
    e->flags = (uint16_t)((e->flags | LLE_VALID) & ~LLE_REFRESH);
    if (sticky) {
        // A static sticky entry's neighbour answered as well: its countdown
        // starts again, or its next refresh would be its last.
        e->asked = KR_ARP_STICKY_REFRESHES;
        kr_arp_in_lltable_sticky_timer_start(e);
        ARP_TRACE("%s: Timer start for sticky entry IP[%x] MAC[%s]\n", "kr_arp_input", sip, new_mac);
    } else if ((e->flags & LLE_STATIC) == 0) {
        e->expire = now_sec() + KR_ARP_LEARNT_LIFE;
    }
    if (sticky) kr_arp_entry_resolved_notify(e);
    ARP_TRACE("%s: Added new ARP entry for IP %x, MAC %s\n", "kr_arp_input", sip, new_mac);
    vmk_SpinlockWriteUnlock(t->lock);
}

// ---- Start and stop ----------------------------------------------------------------------------------

static void *kr_arp_heap_alloc(void *, uint32_t size)
{
    void *mem = kr_heap_alloc(kr_datapath_heap, size);
    if (mem != nullptr) memset(mem, 0, size);
    return mem;
}

static void kr_arp_heap_free(void *, void *mem) { kr_heap_free(kr_datapath_heap, mem); }

int kr_arp_init_global_info(void)
{
    kr_arp_sticky_age[KR_ARP_APP_VNS] = KR_ARP_STICKY_AGE_DEFAULT;
    kr_arp_sticky_alive_cb[KR_ARP_APP_VNS] = nullptr;
    kr_arp_sticky_timer = aid_timer_create(KR_ARP_OWNER, "kr_arp_timer", KR_ARP_TIMER_CAPACITY, 1,
                                           kr_arp_in_sticky_timer_handler, kr_arp_heap_alloc, nullptr,
                                           kr_arp_heap_free, nullptr);
    if (kr_arp_sticky_timer == nullptr) {
        ARP_ERR("ARP_NO_MEM %s: Malloc failure on tmr\n", __func__);
        ARP_ERR("ARP_INVALID_TIMER %s: Unable to create timer\n", __func__);
        return 1;
    }
    return 0;
}

int kr_arp_exit_global_info(void)
{
    if (kr_arp_sticky_timer != nullptr) {
        aid_timer_destroy(kr_arp_sticky_timer);
        kr_arp_sticky_timer = nullptr;
    }
    kr_arp_sticky_age[KR_ARP_APP_VNS] = KR_ARP_STICKY_AGE_DEFAULT;
    return 0;
}

int kr_arp_bd_in_init(uint32_t hwbd)
{
    if (!bd_number_ok(hwbd)) return 2;
    kr_bd_t *bd = &kr_bd_table[hwbd];
    if (!kr_bd_is_live(bd)) return 2;
    lltable *t = lltable_init(hwbd);
    if (t == nullptr) return 1;
    t->new_entry = in_new;
    t->free_entry = in_free;
    t->lookup = in_lookup;
    t->next = in_next;
    t->resolve = in_resolve;
    t->age = in_age;
    t->stop_sticky_timer = kr_arp_in_lltable_sticky_timer_stop;
    bd_hold hold(hwbd);
    if (!hold.live()) {
        ARP_ERR("ARP_CANNOT_LOCK_ENTRY %s: Unable to lock bd %d\n", __func__, (int)hwbd);
        lltable_free(t, 1);
        return 1;
    }
    if (bd->arp_table != nullptr) {
        // A second creation keeps the table and its entries.
        hold.release();
        lltable_free(t, 1);
        return 0;
    }
    bd->arp_table = t;
    return 0;
}

int kr_arp_bd_in_exit(uint32_t hwbd, uint32_t mode)
{
    if (!bd_number_ok(hwbd)) return 2;
    kr_bd_t *bd = &kr_bd_table[hwbd];
    if (!kr_bd_is_live(bd)) return 2;
    bd_hold hold(hwbd);
    if (!hold.live()) {
        ARP_ERR("ARP_CANNOT_LOCK_ENTRY %s: Unable to lock bd %d\n", __func__, (int)hwbd);
        return 1;
    }
    lltable *t = static_cast<lltable *>(bd->arp_table);
    lltable_free(t, mode);
    bd->arp_table = nullptr;
    return 0;
}

// ---- Applications ------------------------------------------------------------------------------------

int kr_arp_set_global_sticky_alive_callback(kr_arp_sticky_alive_cb_t callback, uint32_t application)
{
    if (application != KR_ARP_APP_VNS) {
        ARP_ERR("ARP_INVALID_ARGS %s: Invalid arguments\n", __func__);
        return 0;
    }
    ARP_TRACE("%s: Poll app[%s] before refreshing ARP entry\n", __func__, app_name(application));
    kr_arp_sticky_alive_cb[application] = callback;
    return 1;
}

int kr_arp_set_global_sticky_age(uint32_t seconds, uint32_t application)
{
    if (application != KR_ARP_APP_VNS) {
        ARP_ERR("ARP_INVALID_ARGS %s: Invalid arguments\n", __func__);
        return 0;
    }
    ARP_TRACE("%s: New entries for app[%s] will timeout every %d secs\n", __func__, app_name(application),
              (int)seconds);
    kr_arp_sticky_age[application] = seconds;
    return 1;
}

int kr_arp_sticky_resolve(uint32_t ltl, uint32_t sip, uint32_t bd, uint32_t ip, uint32_t application, void *cookie,
                          uint8_t *mac)
{
    if (mac == nullptr) {
        API_ERR("ARP_INVALID_ARGS %s: Invalid args\n", __func__);
        return 2;
    }
    // The timeout and callback tables have applications 0 and 1 only.
    if (application >= KR_ARP_APPS) {
        API_ERR("ARP_INVALID_ARGS %s: Invalid args\n", __func__);
        return 2;
    }
    bd_hold hold(bd);
    if (!hold.live()) {
        API_ERR("ARP_INVALID_BD %s: Unable to find BD\n", __func__);
        return 1;
    }
    const int rc = lltable_resolve(hold.table(), ip, ltl, sip, application,
                                   (uint64_t)reinterpret_cast<uintptr_t>(cookie), mac);
    return rc == KR_ARP_RESOLVED ? 0 : 1;
}

int kr_arp_resolve(uint32_t ltl, uint32_t sip, uint16_t vlan, uint32_t tip, uint8_t *mac)
{
    if (mac == nullptr) {
        API_ERR("ARP_INVALID_ARGS %s: pointer is NULL\n", __func__);
        return 2;
    }
    const uint32_t bd = kr_vlan_live_hwbd(vlan);
    if (bd == 0) {
        API_ERR("ARP_INVALID_BD %s: Can't get HWBD for vlan %d\n", __func__, (int)vlan);
        return 1;
    }
    return kr_arp_sticky_resolve(ltl, sip, bd, tip, 0, nullptr, mac);
}

int kr_arp_sticky_del_entry(uint32_t bd, const uint8_t *key, uint32_t application, void *cookie)
{
    if (key == nullptr) {
        API_ERR("ARP_INVALID_ARGS %s: Invalid args\n", __func__);
        return 2;
    }
    bd_hold hold(bd);
    if (!hold.live()) {
        API_ERR("ARP_INVALID_BD %s: Unable to find BD\n", __func__);
        return 1;
    }
    const uint32_t ip = kr_get_le32(key + KR_ARP_STICKY_KEY_IP);
    return lltable_del_entry(hold.table(), ip, application, (uint64_t)reinterpret_cast<uintptr_t>(cookie)) == 1 ? 0
                                                                                                               : 1;
}

void kr_arp_notify_encode(const llentry *e, uint8_t out[KR_ARP_NOTIFY_SIZE])
{
    memset(out, 0, KR_ARP_NOTIFY_SIZE);
    kr_put_le32(out + KR_ARPN_BD, e->table != nullptr ? e->table->bd : 0);
    kr_put_le32(out + KR_ARPN_IP, e->addr);
    memcpy(out + KR_ARPN_MAC, e->mac, 6);
    kr_put_le32(out + KR_ARPN_APP, e->app);
    kr_put_le64(out + KR_ARPN_COOKIE, e->app_ctxt);
}

int kr_arp_entry_resolved_notify(const llentry *entry)
{
    if (entry == nullptr) {
        API_ERR("ARP_INVALID_ARGS %s: invalid args", __func__);
        return 2;
    }
    uint8_t n[KR_ARP_NOTIFY_SIZE];
    kr_arp_notify_encode(entry, n);
    kr_dp_send_notify(KR_DP_NOTIFY_ARP_RESOLVED, n, sizeof n);
    return 0;
}

int kr_arp_entry_deleted_notify(const llentry *entry)
{
    if (entry == nullptr) {
        API_ERR("ARP_INVALID_ARGS %s: invalid args\n", __func__);
        return 2;
    }
    uint8_t n[KR_ARP_NOTIFY_SIZE];
    kr_arp_notify_encode(entry, n);
    kr_dp_send_notify(KR_DP_NOTIFY_ARP_DELETED, n, sizeof n);
    return 0;
}

// ---- The sticky timer ---------------------------------------------------------------------------------

// The wheel's thread clears the armed bit atomically when the timer fires.
static bool sticky_armed(llentry *e)
{
    return (std::atomic_ref<uint16_t>(e->sticky_timer.flags).load(std::memory_order_acquire) & AID_TIMER_ARMED) != 0;
}

int kr_arp_in_lltable_sticky_timer_start(llentry *e)
{
    if (e == nullptr) {
        ARP_ERR("ARP_INVALID_ARGS %s: Invalid args\n", __func__);
        return 0;
    }
    if (e->app != KR_ARP_APP_VNS) return 1;
    if (e->table == nullptr || e->table->bd == 0) {
        ARP_ERR("ARP_INVALID_ARGS %s: Invalid key\n", __func__);
        return 0;
    }
    aid_timer_t *wheel = kr_arp_sticky_timer;
    if (wheel != nullptr && sticky_armed(e)) aid_timer_del(wheel, &e->sticky_timer);
    const uint64_t key = (uint64_t)e->table->bd << 32 | e->addr;
    e->expire = kr_arp_sticky_age[e->app];
    if (wheel == nullptr ||
        aid_timer_add(wheel, &e->sticky_timer, e->expire, reinterpret_cast<void *>((uintptr_t)key)) != AID_OK) {
        ARP_ERR("ARP_START_TSTICKY %s: Couldn't start the sticky timer\n", __func__);
        e->sticky_key = 0;
        return 0;
    }
    e->sticky_key = key;
    return 1;
}

int kr_arp_in_lltable_sticky_timer_stop(llentry *e)
{
    if (e == nullptr) {
        ARP_ERR("ARP_INVALID_ARGS %s: Invalid args\n", __func__);
        return 0;
    }
    aid_timer_t *wheel = kr_arp_sticky_timer;
    if (e->app == KR_ARP_APP_VNS && wheel != nullptr && sticky_armed(e))
        aid_timer_del(wheel, &e->sticky_timer);
    e->sticky_key = 0;
    return 1;
}

void kr_arp_in_sticky_timer_handler(aid_timer_entry_t *, void *arg)
{
    const uint64_t key = (uint64_t)reinterpret_cast<uintptr_t>(arg);
    if (key == 0) {
        ARP_ERR("ARP_INVALID_ARGS %s: Invalid arg\n", __func__);
        return;
    }
    const uint32_t hwbd = (uint32_t)(key >> 32);
    const uint32_t ip = (uint32_t)key;
    if (hwbd == 0 || ip == 0) {
        ARP_ERR("ARP_TIMER_HDLR_KEY %s: Invalid key[%lx] - bd[%d] ip[%x]\n", __func__, (unsigned long)key, (int)hwbd,
                ip);
        return;
    }
    if (hwbd >= KR_MAX_HWBDS) {
        ARP_ERR("ARP_CANNOT_LOCK_ENTRY %s: Unable to lock bd[%d] key[%lx]\n", __func__, (int)hwbd,
                (unsigned long)key);
        return;
    }
    bd_hold hold(hwbd);
    if (!hold.live()) {
        ARP_ERR("ARP_CANNOT_LOCK_ENTRY %s: Unable to lock bd[%d] key[%lx]\n", __func__, (int)hwbd,
                (unsigned long)key);
        return;
    }
    lltable *t = hold.table();
    if (t == nullptr) return;
    vmk_SpinlockWriteLock(t->lock);
    llentry *e = t->lookup(t, 0, ip);
    if (e == nullptr || e->app == 0) {
        if (e == nullptr)
            ARP_TRACE("%s: Entry bd[%d] ip[%x] key[%lx] already deleted\n", __func__, (int)hwbd, ip,
                      (unsigned long)key);
        else
            ARP_ERR("ARP_INVALID_APP %s: Regular ARP entry [%d-%x] shouldn't age here!\n", __func__, (int)hwbd, ip);
        vmk_SpinlockWriteUnlock(t->lock);
        return;
    }
    if ((e->flags & LLE_REFRESH) != 0 && e->asked == 0) {
        ARP_TRACE("%s: Expired arp entry bd[%d] ip[%x]\n", __func__, (int)hwbd, ip);
        kr_arp_entry_deleted_notify(e);
        kr_arp_in_lltable_sticky_timer_stop(e);
        llentry_free(e);
        vmk_SpinlockWriteUnlock(t->lock);
        return;
    }
    kr_arp_sticky_alive_cb_t alive = e->app < KR_ARP_APPS ? kr_arp_sticky_alive_cb[e->app] : nullptr;
    if (alive != nullptr && alive(reinterpret_cast<void *>((uintptr_t)e->app_ctxt))) {
        ARP_TRACE("%s: Skip refreshing %p\n", __func__, reinterpret_cast<void *>((uintptr_t)e->app_ctxt));
        e->asked = KR_ARP_STICKY_REFRESHES;
        kr_arp_in_lltable_sticky_timer_start(e);
        vmk_SpinlockWriteUnlock(t->lock);
        return;
    }
    e->flags |= LLE_REFRESH;
    if (e->asked > 0) e->asked--;
    ARP_TRACE("%s: Send ARP request #%d for bd[%d] ip[%x]\n", __func__, (int)(KR_ARP_STICKY_REFRESHES - e->asked),
              (int)hwbd, ip);
    const uint32_t sip = hwbd == kr_lisp_get_rloc_vlan() ? kr_lisp_get_rloc_ip() : 0;
    kr_arp_in_lltable_sticky_timer_start(e);
    vmk_SpinlockWriteUnlock(t->lock);
    hold.release();
    uint8_t smac[6];
    if (!port_mac(KR_LTL_SDP, smac)) {
        ARP_TRACE("%s: Unable to get mac address for ltl[%d]\n", __func__, (int)KR_LTL_SDP);
        return;
    }
    arprequest(KR_LTL_SDP, sip, ip, hwbd, smac);
}

// ---- Operations --------------------------------------------------------------------------------------

uint32_t kr_arp_add_entry(uint32_t vlan, const void *buf)
{
    if (buf == nullptr) {
        API_ERR("ARP_INVALID_ARGS %s: Invalid args\n", __func__);
        return 2;
    }
    const uint8_t *rec = static_cast<const uint8_t *>(buf);
    const uint32_t bd = kr_vlan_live_hwbd(vlan);
    if (bd == 0) {
        API_ERR("ARP_INVALID_LOOKUP %s: Can't get HWBD for vlan %d\n", __func__, (int)vlan);
        return 1;
    }
    bd_hold hold(bd);
    if (!hold.live()) {
        API_ERR("ARP_INVALID_BD %s: Unable to find BD\n", __func__);
        return 1;
    }
    return lltable_add_entry(hold.table(), kr_get_le32(rec + KR_ARPE_IP), rec + KR_ARPE_MAC) == 1 ? 0 : 1;
}

uint32_t kr_arp_del_entry(uint32_t vlan, const void *buf)
{
    if (buf == nullptr) {
        API_ERR("ARP_INVALID_ARGS %s: Invalid args\n", __func__);
        return 2;
    }
    const uint8_t *rec = static_cast<const uint8_t *>(buf);
    const uint32_t bd = kr_vlan_live_hwbd(vlan);
    if (bd == 0) {
        API_ERR("ARP_INVALID_LOOKUP %s: Can't get HWBD for vlan %d\n", __func__, (int)vlan);
        return 1;
    }
    bd_hold hold(bd);
    if (!hold.live()) return 1;
    return lltable_del_entry(hold.table(), kr_get_le32(rec + KR_ARPE_IP), 0, 0) == 1 ? 0 : 1;
}

uint32_t kr_arp_get_next_entry(uint32_t bd, const void *in, void *out)
{
    if (in == nullptr || out == nullptr) return 2;
    bd_hold hold(bd);
    if (!hold.live()) {
        API_ERR("ARP_INVALID_ARGS %s: Unable to find BD\n", __func__);
        return 1;
    }
    llentry_copy c{};
    if (lltable_next_entry(hold.table(), kr_get_le32(static_cast<const uint8_t *>(in)), &c) == 0) return 4;
    put_entry_info(static_cast<uint8_t *>(out), c, learn_refused_of(hold.table()));
    return 0;
}

uint32_t kr_arp_get_entry(uint32_t bd, void *buf)
{
    if (buf == nullptr) return 2;
    uint8_t *rec = static_cast<uint8_t *>(buf);
    bd_hold hold(bd);
    if (!hold.live()) {
        API_ERR("ARP_INVALID_BD %s: Unable to find BD\n", __func__);
        return 1;
    }
    llentry_copy c{};
    if (lltable_get_entry(hold.table(), kr_get_le32(rec + KR_ARPE_IP), &c) == 0) {
        memset(rec + KR_ARPE_MAC, 0, 6);
        return 4;
    }
    put_entry_info(rec, c, learn_refused_of(hold.table()));
    return 0;
}

uint32_t kr_arp_age(uint32_t bd)
{
    if (bd != KR_ARP_AGE_ALL) {
        API_TRACE("%s: Age Vlan: %d\n", __func__, (int)bd);
        bd_hold hold(bd);
        if (!hold.live()) return 4;
        lltable_age(hold.table());
        return 0;
    }
    API_TRACE("%s: Age vlan all\n", __func__);
    uint8_t next[4];
    for (uint32_t prev = 0; kr_get_next_hwbd(prev, next) == 0;) {
        prev = kr_get_le32(next);
        bd_hold hold(prev);
        if (!hold.live()) return 4;
        lltable_age(hold.table());
    }
    return 0;
}

uint32_t kr_arp_test_sticky_resolve(uint32_t, void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr) {
        API_ERR("ARP_INVALID_ARGS %s: pointer[%s] is NULL", __func__, buf == nullptr ? "in" : "size");
        return 2;
    }
    uint8_t *rec = static_cast<uint8_t *>(buf);
    const uint32_t app = kr_get_le32(rec + KR_ARPT_APP);
    if (app >= KR_ARP_APPS) {
        API_ERR("ARP_INVALID_ARGS %s: Invalid args\n", __func__);
        return 2;
    }
    uint8_t mac[6] = {};
    const int rc = kr_arp_sticky_resolve(kr_get_le32(rec + KR_ARPT_LTL), 0, kr_get_le16(rec + KR_ARPT_BD),
                                         kr_get_le32(rec + KR_ARPT_IP), app, rec + KR_ARPT_CONTEXT, mac);
    if (rc == 0) memcpy(rec + KR_ARPT_MAC, mac, 6);
    return (uint32_t)rc;
}

uint32_t kr_arp_set_sticky_age(uint32_t seconds, const void *buf)
{
    if (buf == nullptr) {
        API_ERR("ARP_INVALID_ARGS %s: Age is null\n", __func__);
        return 2;
    }
    const uint32_t app = kr_get_le32(static_cast<const uint8_t *>(buf));
    return kr_arp_set_global_sticky_age(seconds, app) == 1 ? 0 : 1;
}

// ---- The wire -----------------------------------------------------------------------------------------

void kr_arp_encap_req_build(uint8_t *buf, uint32_t sip, uint32_t tip, const uint8_t *smac, const uint8_t *dmac)
{
    static constexpr uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    uint8_t *f = buf + KR_ARP_ENCAP_HDR;
    memcpy(f, dmac != nullptr ? dmac : bcast, 6);
    memcpy(f + 6, smac, 6);
    kr_put_be16(f + 12, 0x0806);
    kr_put_be16(f + 14, 1);
    kr_put_be16(f + 16, 0x0800);
    f[18] = 6;
    f[19] = 4;
    kr_put_be16(f + 20, 1);
    memcpy(f + 22, smac, 6);
    kr_put_be32(f + 28, sip);
    memset(f + 32, 0, 6);
    kr_put_be32(f + 38, tip);
}

void kr_arp_send_hwbd_arp_req(uint32_t ltl, uint32_t sip, uint32_t tip, uint32_t bd, const uint8_t *smac,
                              const uint8_t *dmac)
{
    if (smac == nullptr) return;
    if (kr_arp_request_hook != nullptr) kr_arp_request_hook(ltl, sip, tip, bd, smac, dmac);
    ARP_TRACE("%s: arp_ltl[%d] sip[%x] tip[%x] BD[%d]\n", __func__, (int)ltl, sip, tip, (int)bd);
    uint8_t buf[KR_ARP_ENCAP_BUF_SIZE] = {};
    kr_arp_encap_req_build(buf, sip, tip, smac, dmac);
    if (wyr_send_bd_packet((uint16_t)bd, ltl, buf, sizeof buf) != 1) {
        ARP_ERR("ARP_ERR_SEND_ARP %s: Error: in wyr_send_bd_packet: bd[%d]\n", __func__, (int)bd);
        return;
    }
    ARP_TRACE("%s: Sent[ltl:%d] ARP encap in a BD[%d] pkt[%u-%u]\n", __func__, (int)ltl, (int)bd,
              KR_ARP_ENCAP_BUF_SIZE, KR_ARP_FRAME_LEN);
}

void arprequest(uint32_t ltl, uint32_t sip, uint32_t tip, uint32_t bd, const uint8_t *smac)
{
    ARP_TRACE("%s: LTL[%d] SIP[%x] TIP[%x] BD[%d]\n", __func__, (int)ltl, sip, tip, (int)bd);
    uint8_t mode_buf[4];
    if (kr_get_port_mode(ltl | KR_PORT_MODE_RESOLVED, mode_buf) != 0) {
        ARP_TRACE("%s: get_port_mode failed\n", __func__);
        return;
    }
    if (!bd_number_ok(bd)) return;
    kr_bd_t *b = &kr_bd_table[bd];
    if (!kr_bd_is_live(b)) {
        ARP_TRACE("%s: bdp of bd[%d] is null\n", __func__, (int)bd);
        return;
    }
    if (kr_word_get(b->bd_type) == KR_BD_TYPE_SEGMENT) {
        ARP_TRACE("--- Sending ARP request to bd[%d]\n", (int)bd);
        kr_arp_send_hwbd_arp_req(ltl, sip, tip, bd, smac, nullptr);
        return;
    }
    if (kr_arp_request_hook != nullptr) kr_arp_request_hook(ltl, sip, tip, bd, smac, nullptr);
    const uint32_t vlan = kr_get_le32(mode_buf) == 1 ? kr_word_get(b->vlan) : 0;
    dravik_send_arp_request(ltl, sip, tip, vlan, smac, 0, nullptr);
}

uint32_t kr_arp_input(kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr) {
        ARP_TRACE("%s: Null packet\n", __func__);
        return KR_STAGE_CONTINUE;
    }
    // Every frame comes here: a frame whose link layer is parsed and that is
    // not ARP costs two tests.
    if (ctx->rx_type != KR_RX_TYPE_ARP) {
        if ((ctx->hdrs_parsed & KR_HDR_L2) == KR_HDR_L2 || kr_packet_request_headers(ctx, KR_HDR_L2) == 0 ||
            ctx->rx_type != KR_RX_TYPE_ARP)
            return KR_STAGE_CONTINUE;
    }
    kr_packet_request_headers(ctx, KR_HDR_L2 | KR_HDR_L3);
    if (ctx->l3_valid != KR_L3_VALID_ARP) return KR_STAGE_CONTINUE;
    const uint32_t bd = ctx->bd;
    const uint32_t vlan = ctx->vlan;
    const bool vsn_bd = kr_vns_sdp_vsnbd(bd) != 0;
    if (vlan == 0 && !vsn_bd) {
        ARP_TRACE("%s: ARP packet on segment %d bridge-domain %d, ignoring\n", __func__, (int)ctx->segment_id,
                  (int)bd);
        return KR_STAGE_CONTINUE;
    }
    const uint32_t rloc_vlan = kr_lisp_get_rloc_vlan();
    const bool own_vlan = vlan == rloc_vlan || vlan == KR_ARP_OVERLAY_VLAN;
    const bool overlay = !own_vlan && kr_l2lisp_match_arp(ctx) != 0;
    const bool l3_service = kr_l3vnservice_match_arp(ctx) != 0;
    if (!own_vlan && !overlay && !l3_service && !vsn_bd) {
        ARP_TRACE("%s: ARP packet on vlan %d bd %d, ignoring\n", __func__, (int)vlan, (int)bd);
        return KR_STAGE_CONTINUE;
    }
    const uint32_t sip = kr_get_be32(reinterpret_cast<const uint8_t *>(&ctx->arp_spa));
    const uint32_t tip = kr_get_be32(reinterpret_cast<const uint8_t *>(&ctx->arp_tpa));
    if (sip == 0) {
        ARP_TRACE("%s: ARP: Source IP is zero, op[%d] dip[%x] bd[%d] vlan[%d]\n", __func__, (int)ctx->arp_op, tip,
                  (int)bd, (int)vlan);
        return KR_STAGE_CONTINUE;
    }
    bool learn_it = false;
    if (ctx->arp_op == 1) {
        if (kr_is_port_lisp(ctx->src_ltl) != 0) {
            if (sip != tip) {
                uint8_t int_mac[6] = {};
                kr_lisp_get_rloc_int_mac(int_mac);
                if (kr_arp_reply_hook != nullptr)
                    kr_arp_reply_hook(dravik_get_l2arp_ltl(), tip, sip, KR_ARP_OVERLAY_VLAN, int_mac, ctx->arp_sha);
                dravik_send_arp_reply(dravik_get_l2arp_ltl(), tip, sip, KR_ARP_OVERLAY_VLAN, int_mac, ctx->arp_sha,
                                      0);
            } else {
                ARP_TRACE("%s: Ignoring GARP\n", __func__);
            }
            return KR_STAGE_DROP;
        }
        if ((vsn_bd || l3_service) && sip == tip) {
            ARP_TRACE("%s: GARP Request on VSN VLAN %d BD %d\n", __func__, (int)vlan, (int)bd);
            learn_it = true;
        } else if (overlay) {
            ARP_TRACE("%s: ARP Request on VXLAN Transport VLAN %d\n", __func__, (int)vlan);
            learn_it = true;
        } else {
            ARP_TRACE("%s: ARP Request on non-LISP/VSN interface\n", __func__);
        }
    } else if (ctx->arp_op == 2) {
        learn_it = vsn_bd || overlay || l3_service || vlan == rloc_vlan;
        if (!learn_it) ARP_TRACE("%s: ARP Reply from non-VSN/RLOC VLAN\n", __func__);
    } else {
        ARP_TRACE("%s: Unknown ARP opcode\n", __func__);
    }
    if (learn_it) kr_arp_in_learn(bd, sip, ctx->arp_sha);
    return KR_STAGE_CONTINUE;
}
