// The attach state machine and its retry timers, and the rebinding of the
// attach records at module insertion.
#include "krport_attach_sm.h"

#include <cstring>

#include "kr_platform.h"
#include "krdemux_api.h"
#include "krlog.h"
#include "krportagent.h"

#define SM_LOG(level, ...) KR_LOG(kr_debug_print_krportagent, (level), __VA_ARGS__)

// Callers pass their own __func__ and __LINE__, so the log names the timer call that got the bad
// index. The check returns false as well as asserting, and the caller then leaves without touching
// the slot array.
static bool slot_index_ok(const char *fn, int line, const kr_attach_info *record, uint32_t idx)
{
    if (record != nullptr && idx < KR_MAX_DOV_SLOTS) return true;
    kr_assert_bad("record != NULL && idx < KR_MAX_DOV_SLOTS", __FILE__, line);
    SM_LOG(KR_LVL_LOG, "DPA_INVALID_ARG %s %d KR_ASSERT FAILURE\n", fn, line);
    return false;
}

// The timer holds the address of a slot inside its record, so the record must not be freed while
// that slot's timer is pending.
static void attach_timer_cb(void *arg) { kr_port_attach_timer_hdlr(static_cast<dov_att_info *>(arg)); }

void kr_port_start_attach_timer(kr_attach_info *record, uint32_t idx)
{
    if (!slot_index_ok(__func__, __LINE__, record, idx)) return;
    dov_att_info &s = record->slots[idx];
    if (s.in_use == 0) {
        SM_LOG(KR_LVL_LOG, "DPA_INVALID_ARG DOV Attach Info Timer Arg ivalid for %s\n", kr_print_mac(s.dov_mac));
        return;
    }
    // A non-null handle means a shot is pending. Starting another would overwrite the handle and
    // leave the first one out of reach of the stop call.
    if (s.timer != nullptr) return;
    s.timer = kr_platform_timer_start(attach_timer_cb, &s, KR_PORT_ATTACH_TIMER_US, KR_PORT_ATTACH_TIMER_NAME);
}

void kr_port_stop_attach_timer(kr_attach_info *record, uint32_t idx)
{
    if (!slot_index_ok(__func__, __LINE__, record, idx)) return;
    dov_att_info &s = record->slots[idx];
    if (s.in_use == 0) {
        SM_LOG(KR_LVL_LOG, "DPA_INVALID_ARG DOV Attach Info Timer Arg ivalid for %s\n", kr_print_mac(s.dov_mac));
        return;
    }
    // Clearing the handle lets a later start arm the timer again and makes a second stop do
    // nothing.
    if (s.timer != nullptr) {
        kr_platform_timer_cancel(s.timer);
        s.timer = nullptr;
    }
}

int kr_port_attach_timer_hdlr(dov_att_info *slot)
{
    const char *fn = "kr_port_attach_timer_hdlr";
    if (slot == nullptr) {
        kr_assert_bad("dov_att_info != NULL", __FILE__, __LINE__);
        SM_LOG(KR_LVL_LOG, "DPA_NULL_ARG %s:dov_att_info is NULL", fn);
        return -1;
    }
    if (slot->attach == nullptr) {
        SM_LOG(KR_LVL_LOG, "DPA_NULL_ARG %s:kr_attach_info is NULL", fn);
        return -1;
    }
    if (slot->in_use == 0) {
        SM_LOG(KR_LVL_LOG, "DPA_INVALID_ARG DOV Attach Info Timer Arg ivalid for %s\n", kr_print_mac(slot->dov_mac));
        return -1;
    }
    // The timer has run and its record goes back to the queue.
    slot->timer = nullptr;
    // The MAC is copied because the run below may free the record, and the slot with it. The
    // handle is cleared before that run, otherwise the start at its end would see a running timer
    // and the retries would stop.
    uint8_t mac[6];
    memcpy(mac, slot->dov_mac, sizeof mac);
    return (int)kr_port_check_attach(slot->attach, mac);
}

// Whether kr_free_attach_info would let the record go now.
static bool freeable(const kr_attach_info *record)
{
    if (kr_free_attach_force != 0) return true;
    // Slots not in use are passed over, so flags left in them cannot hold the record.
    for (const dov_att_info &s : record->slots)
        if (s.in_use != 0 && (s.flags & KR_ATT_ACK_PENDING) != 0) return false;
    return true;
}

kr_attach_info *kr_port_free_attach_and_announce(kr_attach_info *record)
{
    kr_attach_info *promoted = kr_free_attach_info(record);
    // A null result means either that the record was kept or that it went without a successor, so
    // the caller cannot tell from it whether its record still exists.
    if (promoted != nullptr) kr_port_check_attach(promoted, notify_all);
    return promoted;
}

// One slot's run; '*freed' tells whether the record is gone.
static uint32_t check_slot(kr_attach_info *r, uint32_t idx, bool *freed)
{
    // The wanted state and the slot's state choose the run. Wanted and attached sends an update
    // while a flag is pending, otherwise it ends the retries; wanted and not attached sends the
    // attach. Not wanted and not attached has nothing to undo; what remains sends a detach.
    const char *fn = "kr_port_check_attach";
    dov_att_info &s = r->slots[idx];
    const bool attach_wanted = r->desired_state == KR_ATT_DS_ATTACH;
    bool update = false;
    if (attach_wanted && s.current_state == KR_ATT_CS_ATTACHED) {
        if ((s.flags & (KR_ATT_STATS_PENDING | KR_ATT_ACK_PENDING)) == 0) {
            kr_port_stop_attach_timer(r, idx);
            return 0;
        }
        update = true;
    } else if (!attach_wanted && s.current_state == KR_ATT_CS_PENDING) {
        kr_port_stop_attach_timer(r, idx);
        return 0;
    }
    // Counted before the send, so the first one is logged as attempt 1. Only the detach side tests
    // the count; attach offers are repeated without a limit.
    s.attempts++;
    uint8_t mac[6];
    memcpy(mac, s.dov_mac, sizeof mac);

    if (attach_wanted) {
        // The send calls get the record, not the slot, so the slot's cookie is first put in the
        // record's single cookie field, which then holds that of the slot served last.
        r->cookie = s.cookie;
        SM_LOG(KR_LVL_DEBUG, "%s: DOV Attach %sfor %s cookie %u attempt %u\n", fn, update ? "Update " : "",
               kr_print_mac(mac), s.cookie, s.attempts);
        if (update)
            kr_send_attach_update_pending_notify(r, kr_get_dest_dov_nodeid(nullptr, mac));
        else
            kr_demux_send_attach_pending_notify(r, kr_mac(mac));
        kr_port_start_attach_timer(r, idx);
        return 0;
    }

    // Counting from 0, runs 1 to 6 send; the 7th gives up, 30 s after the first when only the
    // timer drives them.
    if (s.attempts > KR_PORT_DETACH_MAX_SENDS) {
        SM_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR Too many detach notify retries for %s\n", r->name);
        // This must come before the freeable test, or the slot's own flag would still hold the
        // record.
        s.flags &= (uint16_t)~KR_ATT_ACK_PENDING;
        // The slot has given up: no timer of its own stays behind when
        // another slot still holds the record.
        kr_port_stop_attach_timer(r, idx);
        // Asked beforehand because the result of the free does not tell. Once the record is freed,
        // neither 'r' nor 's' may be used, and '*freed' carries that to the loop over the slots.
        if (freeable(r)) {
            *freed = true;
            kr_port_free_attach_and_announce(r);
        }
        return 0;
    }
    r->cookie = s.cookie;
    SM_LOG(KR_LVL_DEBUG, "%s: DOV Dettach for %s cookie %u attempt %u\n", fn, kr_print_mac(mac), s.cookie,
           s.attempts);
    kr_demux_send_detach_pending_notify(r, kr_mac(mac));
    kr_port_start_attach_timer(r, idx);
    return 0;
}

uint32_t kr_port_check_attach(kr_attach_info *record, const uint8_t *dov_mac)
{
    if (record == nullptr || dov_mac == nullptr) return KR_PORT_E_INVALID_ARGS;
    bool freed = false;
    if (kr_is_mac_zero(dov_mac)) {
        // '!freed' is tested before the next slot is read: if slot 0 gives up and the record goes,
        // slot 1 no longer exists.
        for (uint32_t i = 0; i < KR_MAX_DOV_SLOTS && !freed; i++)
            if (record->slots[i].in_use != 0) check_slot(record, i, &freed);
        return 0;
    }
    int idx = kr_get_dov_att_info_idx(record, dov_mac);
    if (idx < 0) {
        SM_LOG(KR_LVL_LOG, "DPA_DOV_ERR DOV Attach Info NULL for %s\n", kr_print_mac(dov_mac));
        return KR_PORT_E_NO_SLOT;
    }
    return check_slot(record, (uint32_t)idx, &freed);
}

uint32_t kr_port_check_attach_now(kr_attach_info *record, uint32_t idx)
{
    if (record == nullptr || idx >= KR_MAX_DOV_SLOTS || record->slots[idx].in_use == 0) return KR_PORT_E_NO_SLOT;
    // Stopped first so that the start after the send arms a full 5 s; a timer still running would
    // be kept with its old expiry.
    kr_port_stop_attach_timer(record, idx);
    uint8_t mac[6];
    memcpy(mac, record->slots[idx].dov_mac, sizeof mac);
    bool freed = false;
    return check_slot(record, idx, &freed);
}

void kr_port_reoffer_attach(kr_attach_info *record, uint32_t idx)
{
    if (record == nullptr || idx >= KR_MAX_DOV_SLOTS || record->slots[idx].in_use == 0) return;
    dov_att_info &s = record->slots[idx];
    // With this state and both flags down, the next run sends a plain attach instead of an update.
    // The cookie and the attempt count stay as they are.
    s.current_state = KR_ATT_CS_PENDING;
    s.flags &= (uint16_t)~(KR_ATT_STATS_PENDING | KR_ATT_ACK_PENDING);
    if ((record->desired_state & KR_ATT_DS_MASKED) == 0) kr_port_start_attach_timer(record, idx);
}

// The slot of 'mac' in the record, bound to it when the record has a free
// slot; -1 when both slots belong to other supervisors.
static int insertion_slot(kr_attach_info *r, const uint8_t *mac)
{
    int idx = kr_get_dov_att_info_idx(r, mac);
    if (idx >= 0) return idx;
    for (uint32_t i = 0; i < KR_MAX_DOV_SLOTS; i++) {
        dov_att_info &s = r->slots[i];
        if (s.in_use != 0) continue;
        // Zeroing drops what an earlier holder left, so the count begins at 0 and the null handle
        // lets the timer start.
        memset(&s, 0, sizeof s);
        memcpy(s.dov_mac, mac, 6);
        s.in_use = 1;
        // The timer handler finds the record through this pointer and refuses a slot without it.
        s.attach = r;
        return (int)i;
    }
    return -1;
}

kr_attach_info *kr_port_drop_detach_wait(kr_attach_info *r, uint32_t idx)
{
    // The timer points into the record, so it is cancelled before the record may be freed.
    kr_port_stop_attach_timer(r, idx);
    r->slots[idx].current_state = KR_ATT_CS_PENDING;
    r->slots[idx].flags &= (uint16_t)~KR_ATT_ACK_PENDING;
    return kr_free_attach_info(r);
}

void kr_port_cleanup(kr_mac_t mac)
{
    kr_attach_info *r = attach_list;
    while (r != nullptr) {
        // Read now because 'r' may be freed below.
        kr_attach_info *next = r->next;
        int idx = insertion_slot(r, mac.b);
        if (idx < 0) {
            SM_LOG(KR_LVL_LOG, "DPA_MAC_ERR No empty slot for dov mac %s\n", kr_print_mac(mac.b));
            SM_LOG(KR_LVL_LOG, "DPA_DOV_ERR Could not get an empty dov att info idx for %s\n", kr_print_mac(mac.b));
            kr_assert_bad("idx >= 0", __FILE__, __LINE__);
            return;
        }
        dov_att_info &s = r->slots[idx];
        if ((r->desired_state & KR_ATT_DS_MASKED) != 0) {
            s.current_state = KR_ATT_CS_PENDING;
        } else if (r->desired_state == KR_ATT_DS_DETACH) {
            kr_attach_info *promoted = kr_port_drop_detach_wait(r, (uint32_t)idx);
            if (promoted != nullptr) {
                // The record now in its place is offered to the others too.
                for (uint32_t i = 0; i < KR_MAX_DOV_SLOTS; i++)
                    if (promoted->slots[i].in_use != 0 && memcmp(promoted->slots[i].dov_mac, mac.b, 6) != 0)
                        kr_port_start_attach_timer(promoted, i);
                // The promoted record goes through the loop itself, so this supervisor gets its
                // slot and timer there, and the walk goes on from that record's own 'next'.
                r = promoted;
                continue;
            }
        } else {
            s.current_state = KR_ATT_CS_PENDING;
            s.cookie = r->cookie;
            s.flags &= (uint16_t)~(KR_ATT_STATS_PENDING | KR_ATT_ACK_PENDING);
            s.attempts = 0;
            kr_port_start_attach_timer(r, (uint32_t)idx);
        }
        r = next;
    }
}
