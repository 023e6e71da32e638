// The clean frames of a multi-MAC port that arrived by vMotion: one burst per
// forwarding transition and two retries 3 seconds apart, each burst one frame
// per VLAN the port maps to a segment (and one untagged when none of them is
// the port's own domain), with the local clean requests of the first burst.
#include <atomic>
#include <cstring>

#include "dravik.h"
#include "dravik_inject.h"
#include "kr_bytes.h"
#include "kr_platform_dp.h"
#include "krbd.h"
#include "krbd_multimac.h"
#include "krcard.h"
#include "krheap.h"
#include "krlog.h"
#include "krporttable.h"

#define CL_TRACE(...) KR_LOG(kr_debug_print_dravik, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t CLEAN_RANK = 1;
constexpr uint32_t LTL_MASK = 0xFFFFFF;
constexpr uint32_t MAPPED_VLANS = 4096;

// Guards every port's record pointer, retry count and retry timer handle. A
// burst runs whole under it; the retry timer's callback and port destruction
// take it too, so that one series runs per port and a record is freed once.
vmk_Lock clean_lock = nullptr;
// Callers inside the clean lock's use, and whether it may be used: the stop
// closes it and waits for them before the lock goes (the same order as the
// request cache's producers).
uint32_t clean_users = 0;
uint32_t clean_open = 0;

bool clean_enter()
{
    __atomic_add_fetch(&clean_users, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&clean_open, __ATOMIC_SEQ_CST) == 1) return true;
    __atomic_sub_fetch(&clean_users, 1, __ATOMIC_SEQ_CST);
    return false;
}
void clean_leave() { __atomic_sub_fetch(&clean_users, 1, __ATOMIC_SEQ_CST); }

bool timer_armed(kr_timer_handle_t t) { return t != nullptr && t != KR_TIMER_FAILED; }

void retry_trampoline(void *entry) { kr_multi_mac_vmotion_retry_hdlr(entry); }

void free_record(kr_port_entry_t *e)
{
    kr_heap_free(kr_datapath_heap, e->multi_mac_clean);
    e->multi_mac_clean = nullptr;
}

void enter_request(uint32_t hwbd, const uint8_t *frame, const kr_multi_mac_vmotion_rec_t *rec, uint32_t n)
{
    kr_multi_mac_vmotion_cache_node_t *r = kr_multi_mac_vmotion_cache_node_alloc();
    if (r == nullptr) return;
    r->hwbd = hwbd;
    r->state = KR_MM_UNPROCESSED;
    r->module = rec->module;
    r->vtep_count = n;
    // The addresses as the frame carries them, which is what receivers take.
    for (uint32_t i = 0; i < n; i++) memcpy(&r->vtep_ip[i], frame + KR_MM_CLEAN_VTEPS + 4 * i, 4);
    kr_multi_mac_vmotion_cache_node_process(r);
}

// One burst. 'retry': run by the retry timer. The caller holds the clean lock.
void send_burst(uint32_t ltl, bool retry)
{
    const char *fn = "wyr_send_multi_mac_clean_pkt";
    CL_TRACE("%s: src_ltl[%d] ", fn, ltl);
    kr_port_entry_t *e = ltl <= KR_MAX_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
    if (e == nullptr) {
        CL_TRACE("%s: Port_Entry is NULL for ltl [%d] ", fn, ltl);
        return;
    }
    const uint32_t *map = std::atomic_ref<uint32_t *>(e->d2b_table).load(std::memory_order_acquire);
    if (!e->multi_mac_capable || kr_word_get(e->vlan_vxlan_flag) == 0 || map == nullptr) {
        CL_TRACE("%s: Not Multi mac for ltl /No vxlan-vlan mappings [%d] ", fn, ltl);
        return;
    }
    uint8_t card[4];
    if (kr_get_card_number(0, card) != 0) {
        CL_TRACE("%s Unable to retrieve RIX card number", fn);
        return;
    }
    auto *rec = static_cast<kr_multi_mac_vmotion_rec_t *>(e->multi_mac_clean);
    if (rec == nullptr) return;
    // A forwarding transition while a series runs leaves it to finish its
    // bursts: a second chain on the same record would free it twice.
    if (!retry && timer_armed(static_cast<kr_timer_handle_t>(e->multi_mac_retry_timer))) {
        CL_TRACE("%s: Retries pending for ltl [%d], not starting again", fn, ltl);
        return;
    }
    if (rec->module == kr_get_le32(card)) {
        CL_TRACE("%s Not sending pkts since Multi-Mac port not vmotioned!", fn);
        free_record(e);
        return;
    }
    const bool first = e->multi_mac_retry_count == 0;
    uint8_t frame[KR_MM_CLEAN_FRAME_SIZE];
    kr_multi_mac_build_clean_frame(frame, ltl, rec);
    const uint32_t n = rec->vtep_count < KR_MM_MAX_VTEPS ? rec->vtep_count : KR_MM_MAX_VTEPS;
    CL_TRACE("%s: Num vteps sending in packet %d", fn, n);
    for (uint32_t i = 0; i < n; i++) CL_TRACE("%s: vtep_ip[%d] : %x ", fn, i, kr_get_be32(frame + KR_MM_CLEAN_VTEPS + 4 * i));
    CL_TRACE("Num Mappings:%d", e->vlan_vxlan_flag);
    const uint32_t own = e->hw_bd;
    bool own_sent = false;
    for (uint32_t vlan = 1; vlan < MAPPED_VLANS; vlan++) {
        uint32_t swbd = std::atomic_ref<const uint32_t>(map[vlan]).load(std::memory_order_relaxed);
        if (swbd == 0) continue;
        dravik_send_packet(frame, KR_MM_CLEAN_FRAME_SIZE, ltl, KR_SEND_PORT_VIRT, vlan);
        CL_TRACE("%s: Sent[ltl:%d] CSR encap in a vlan[%d] pkt[%u-%u]", fn, ltl, vlan, KR_MM_CLEAN_FRAME_SIZE, 22);
        uint32_t hwbd = kr_swbd_to_hwbd(swbd);
        if (first) enter_request(hwbd, frame, rec, n);
        if (hwbd == own) own_sent = true;
    }
    if (!own_sent) {
        dravik_send_packet(frame, KR_MM_CLEAN_FRAME_SIZE, ltl, KR_SEND_PORT_VIRT, 0);
        if (first) enter_request(own, frame, rec, n);
        CL_TRACE("%s:Pkt sent[ltl:%d] from Access port [%u-%u]", fn, ltl, KR_MM_CLEAN_FRAME_SIZE, 22);
    }
    e->multi_mac_retry_count++;
    if (e->multi_mac_retry_count < KR_MM_BURSTS) {
        CL_TRACE("%s:Pkts sent[ltl:%d] from Access port in Retry Attempt:%d ", fn, ltl, e->multi_mac_retry_count);
        kr_timer_handle_t t = kr_platform_timer_start(retry_trampoline, e, KR_MM_RETRY_USEC, "kr_multi_mac_vmotion_retry_hdlr");
        // A failed start ends the series after this burst; the record stays.
        e->multi_mac_retry_timer = timer_armed(t) ? t : nullptr;
    } else {
        free_record(e);
        e->multi_mac_retry_count = 0;
        CL_TRACE("%s: Packets Retry sent successfully!! Exiting!!", fn);
    }
}

}  // namespace

void kr_multi_mac_build_clean_frame(uint8_t frame[KR_MM_CLEAN_FRAME_SIZE], uint32_t src_ltl,
                                    const kr_multi_mac_vmotion_rec_t *rec)
{
    static constexpr uint8_t head[22] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x32, 0xAA, 0xAA, 0x03, 0x02, 0xA7, 0xC3, 0x00, 0x20};
    memset(frame, 0, KR_MM_CLEAN_FRAME_SIZE);
    memcpy(frame, head, sizeof head);
    const uint32_t n = rec->vtep_count < KR_MM_MAX_VTEPS ? rec->vtep_count : KR_MM_MAX_VTEPS;
    kr_put_le32(frame + KR_MM_CLEAN_SRC_LTL, src_ltl);
    kr_put_le32(frame + KR_MM_CLEAN_MODULE, rec->module);
    kr_put_le16(frame + KR_MM_CLEAN_VTEP_COUNT, (uint16_t)n);
    for (uint32_t i = 0; i < n; i++) kr_put_be32(frame + KR_MM_CLEAN_VTEPS + 4 * i, rec->vtep_ip[i]);
}

void wyr_send_multi_mac_clean_pkt(uint32_t ltl)
{
    if (!clean_enter()) return;
    vmk_SpinlockLock(clean_lock);
    send_burst(ltl & LTL_MASK, false);
    vmk_SpinlockUnlock(clean_lock);
    clean_leave();
}

int kr_multi_mac_vmotion_retry_hdlr(void *cookie)
{
    if (cookie == nullptr) {
        CL_TRACE("%s: NULL Argument in retry handler! Exiting!!", __func__);
        return -1;
    }
    auto *e = static_cast<kr_port_entry_t *>(cookie);
    if (!clean_enter()) return 0;
    vmk_SpinlockLock(clean_lock);
    // A timer already stopped (port destruction, the module's stop) has
    // nothing left to send.
    if (e->multi_mac_retry_timer != nullptr) {
        e->multi_mac_retry_timer = nullptr;
        send_burst(e->ltl & LTL_MASK, true);
    }
    vmk_SpinlockUnlock(clean_lock);
    clean_leave();
    return 0;
}

void kr_multi_mac_clean_release(kr_port_entry_t *e)
{
    // Without the lock (stopped, or never started) no burst or retry runs.
    const bool locked = clean_enter();
    if (locked) vmk_SpinlockLock(clean_lock);
    auto t = static_cast<kr_timer_handle_t>(e->multi_mac_retry_timer);
    e->multi_mac_retry_timer = nullptr;
    e->multi_mac_retry_count = 0;
    if (e->multi_mac_clean != nullptr) free_record(e);
    if (locked) {
        vmk_SpinlockUnlock(clean_lock);
        clean_leave();
    }
    // Outside the lock: a retry that is running waits for it, and the cancel
    // waits for that retry, which then finds no timer and sends nothing.
    if (t != nullptr && kr_platform_timer_cancel(t) == -1)
        CL_TRACE("%s: Couldn't stop Multi_mac_port_retry_timer, Might already expired", __func__);
}

// The clean lock lives with the request cache (the bridge-domain layer).
int kr_multi_mac_clean_init(void)
{
    vmk_SpinlockCreateProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    props.heapID = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
    vmk_NameInitialize(&props.name, "rix_wyr_send_multi_mac_clean");
    props.type = VMK_SPINLOCK;
    props.domain = kr_dp_lock_class;
    props.rank = CLEAN_RANK;
    if (vmk_SpinlockCreate(&props, &clean_lock) != VMK_OK) {
        clean_lock = nullptr;
        return -1;
    }
    __atomic_store_n(&clean_open, 1, __ATOMIC_SEQ_CST);
    return 0;
}

void kr_multi_mac_clean_exit(void)
{
    if (clean_lock == nullptr) return;
    __atomic_store_n(&clean_open, 0, __ATOMIC_SEQ_CST);
    while (__atomic_load_n(&clean_users, __ATOMIC_SEQ_CST) != 0) vmk_WorldYield();
    // Every armed retry is stopped before the lock goes; one that runs
    // meanwhile finds the lock closed and sends nothing.
    kr_timer_handle_t armed[KR_MAX_LTL + 1] = {};
    vmk_SpinlockLock(clean_lock);
    for (uint32_t ltl = 0; ltl <= KR_MAX_LTL; ltl++) {
        kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
        if (e == nullptr) continue;
        armed[ltl] = static_cast<kr_timer_handle_t>(e->multi_mac_retry_timer);
        e->multi_mac_retry_timer = nullptr;
    }
    vmk_SpinlockUnlock(clean_lock);
    for (kr_timer_handle_t t : armed)
        if (t != nullptr) kr_platform_timer_cancel(t);
    vmk_SpinlockDestroy(clean_lock);
    clean_lock = nullptr;
}
