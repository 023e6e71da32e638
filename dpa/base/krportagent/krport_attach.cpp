// Attach records: creation, the sorted list and the hash, freeing with a
// queued successor, and the supervisor-side changes (MAC moves, failures).
#include "krport_attach.h"

#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "krheap.h"
#include "krint32list.h"
#include "krintf_cache.h"
#include "krlog.h"
#include "krportagent.h"
#include "krsyslogagent.h"

// Keeps each attach record reachable through a hash for lookups and an index-ordered list for
// walks, so adding and freeing must change both. A later attach for a port that is still detaching
// waits on that record's pending_link, outside the hash and the list. Freeing the detaching record
// moves the waiting one into its place and returns it, so a walk that frees records has to
// continue from the returned pointer. Walks that change supervisor slots visit the waiting record
// too. All of this rests on shared globals without a lock.
#define PA_LOG(level, ...) KR_LOG(kr_debug_print_krportagent, (level), __VA_ARGS__)

kr_attach_info *attach_list = nullptr;
uint32_t attach_list_num = 0;
uint32_t veth_attach_num = 0;
uint32_t attach_cookie_maker = 1;
uint32_t kr_free_attach_force = 0;
const uint8_t notify_all[6] = {};

uint32_t kr_attach_notify_t::ds_port() const { return kr_get_le32(b + KR_ATT_OFF_DS_PORT); }
uint32_t kr_attach_notify_t::ls_port() const { return kr_get_le32(b + KR_ATT_OFF_LS_PORT); }
uint32_t kr_attach_notify_t::pc_ltl() const { return kr_get_le32(b + KR_ATT_OFF_PC_LTL); }
uint32_t kr_attach_notify_t::segment() const { return kr_get_le32(b + KR_ATT_OFF_SEGMENT); }

kr_att_text::kr_att_text(const uint8_t *field, uint32_t width)
{
    // The width is cut to the buffer first, so the NUL has room. A field of 16 bytes gives at most
    // 15 characters, and a width of 0 gives an empty string without reading the field.
    if (width > sizeof s) width = sizeof s;
    size_t n = width > 0 ? strnlen(reinterpret_cast<const char *>(field), width - 1) : 0;
    memcpy(s, field, n);
    s[n] = '\0';
}

static bool is_lveth(uint32_t ifindex)
{
    uint8_t type = 0;
    if_index_get_type(ifindex, &type);
    return type == IF_TYPE_LVETH;
}

// The mask drops KR_ATT_DS_MASKED, so 0xC2 counts as queued just like 0x42, while a plain attach,
// 0x02, does not.
static bool is_queued(const kr_attach_info *r) { return (r->desired_state & 0x7F) == KR_ATT_DS_QUEUED; }

static char *mac_text(const uint8_t *mac, char buf[18])
{
    snprintf(buf, 18, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return buf;
}

kr_attach_info *kr_find_attach_info(uint32_t ifindex)
{
    kr_attach_info *r = nullptr;
    if (kr_int32hash_tbl_read(attach_info_table, ifindex, &r) != 0) return nullptr;
    return r;
}

// The record comes back zeroed, with no slot in use, and in neither the hash nor the list; that is
// left to kr_add_attach_info.
kr_attach_info *kr_create_attach_info(uint32_t ifindex, const uint8_t *notify)
{
    auto *r = static_cast<kr_attach_info *>(kr_heap_alloc(kr_attach_info_heap, sizeof(kr_attach_info)));
    if (r == nullptr) return nullptr;
    memset(r, 0, sizeof *r);
    // Slots take over this number and acknowledgements must repeat it, which tells an answer to an
    // earlier attach of the same port from a current one.
    r->cookie = attach_cookie_maker++;
    snprintf_if_index_short(r->name, sizeof r->name, (if_index_t)ifindex);
    r->ifindex = ifindex;
    r->desired_state = KR_ATT_DS_ATTACH;
    if (notify != nullptr) memcpy(r->notify.b, notify, KR_ATTACH_NOTIFY_LEN);
    return r;
}

int kr_add_attach_info(kr_attach_info *record)
{
    // Walks the link fields instead of the records, so the head needs no special case. Adding 7 to
    // a list of 5 and 9 stops at the next field of 5; an equal index goes behind those already
    // present.
    kr_attach_info **link = &attach_list;
    while (*link != nullptr && (*link)->ifindex <= record->ifindex) link = &(*link)->next;
    record->next = *link;
    if (*link != nullptr) (*link)->prev_link = &record->next;
    record->prev_link = link;
    *link = record;
    attach_list_num++;
    if (is_lveth(record->ifindex)) {
        veth_attach_num++;
        // 270 itself is silent; the first warning comes at 275, then at 280 and so on.
        if (veth_attach_num > KR_VETH_USAGE_WARN_FROM && veth_attach_num % 5 == 0)
            dpa_syslog_print(4, "VETH_USAGE",
                             "Number of veths on the host has reached %d while the total number of veths supported "
                             "by the host is %d. (0x%x-%d)",
                             (int)veth_attach_num, (int)KR_VETH_SUPPORTED, record->ifindex, (int)IF_TYPE_LVETH);
    }
    return kr_int32hash_tbl_add(attach_info_table, record->ifindex, &record);
}

// prev_link is the address of the pointer that leads here, so no walk is needed. The record must
// be in the list, since that address is written through.
static void unlink_record(kr_attach_info *r)
{
    *r->prev_link = r->next;
    if (r->next != nullptr) r->next->prev_link = r->prev_link;
    r->next = nullptr;
    r->prev_link = nullptr;
}

// 'with' takes the place of 'r' in the list.
static void replace_record(kr_attach_info *r, kr_attach_info *with)
{
    // The list is not sorted again, so the newcomer must have an index that fits this position, as
    // one waiting for the same port does.
    with->next = r->next;
    with->prev_link = r->prev_link;
    *r->prev_link = with;
    if (r->next != nullptr) r->next->prev_link = &with->next;
    r->next = nullptr;
    r->prev_link = nullptr;
}

// Has to run before the record is given back to the heap, since the only handles shown for these
// timers are in its slots.
static void stop_slot_timers(kr_attach_info *r)
{
    for (dov_att_info &s : r->slots) {
        if (s.in_use != 0 && s.timer != nullptr) kr_platform_timer_cancel(s.timer);
        s.timer = nullptr;
    }
}

// Returns the promoted successor or, when a queued record is freed, the record it was waiting for.
// Null covers both a refusal and a free that left nothing behind.
kr_attach_info *kr_free_attach_info(kr_attach_info *record)
{
    if (record == nullptr) return nullptr;
    if (kr_free_attach_force == 0) {
        for (const dov_att_info &s : record->slots) {
            // One supervisor that still owes an acknowledgement keeps the whole record alive,
            // unless kr_free_attach_force is set.
            if (s.in_use != 0 && (s.flags & KR_ATT_ACK_PENDING) != 0) {
                char m[18];
                PA_LOG(KR_LVL_INFO, "Not freeing attach record as detach_pending for %s\n", mac_text(s.dov_mac, m));
                return nullptr;
            }
        }
    }
    kr_attach_info *result = nullptr;
    if (is_queued(record)) {
        // A queued record is in neither the hash nor the list, so only the link between the two
        // records has to be cut, on both sides.
        result = record->pending_link;
        if (result != nullptr) result->pending_link = nullptr;
        record->pending_link = nullptr;
        stop_slot_timers(record);
    } else {
        stop_slot_timers(record);
        // The old entry leaves the hash before the successor enters it, because both normally have
        // the same key.
        kr_int32hash_tbl_remove(attach_info_table, record->ifindex);
        kr_attach_info *q = record->pending_link;
        if (q != nullptr && is_queued(q)) {
            record->pending_link = nullptr;
            q->pending_link = nullptr;
            // From now on the waiting record is an ordinary attach. The counters stay as they are,
            // since one record takes the place of another.
            q->desired_state = KR_ATT_DS_ATTACH;
            kr_int32hash_tbl_add(attach_info_table, q->ifindex, &q);
            replace_record(record, q);
            result = q;
        } else {
            unlink_record(record);
            attach_list_num--;
            if (is_lveth(record->ifindex)) veth_attach_num--;
        }
    }
    PA_LOG(KR_LVL_DEBUG, "%s: Freeing attach info for %s\n", "kr_free_attach_info", record->name);
    kr_heap_free(kr_attach_info_heap, record);
    return result;
}

void kr_attach_rix_reset(void)
{
    kr_free_attach_force = 1;
    kr_attach_info *r = attach_list;
    while (r != nullptr) {
        // Read before the free, which may release r. A promoted record is visited next, so it is
        // freed as well: with A (Q waiting) and then B, the order is A, Q, B.
        kr_attach_info *next = r->next;
        kr_attach_info *promoted = kr_free_attach_info(r);
        r = promoted != nullptr ? promoted : next;
    }
    kr_free_attach_force = 0;
}

int kr_update_dov_attach_info(kr_attach_info *record)
{
    uint8_t macs[KR_MAX_DOV_SLOTS][6];
    uint32_t count = 0;
    if (kr_get_dov_mac_info(macs, &count) != 0) return -1;
    for (uint32_t i = 0; i < count && i < KR_MAX_DOV_SLOTS; i++) {
        dov_att_info &s = record->slots[i];
        s.in_use = 1;
        s.current_state = KR_ATT_CS_PENDING;
        s.attempts = 0;
        s.cookie = record->cookie;
        s.attach = record;
        // Makes the first answer to this supervisor report the counters held in the notification
        // instead of the port's own.
        s.flags |= KR_ATT_STATS_PENDING;
        memcpy(s.dov_mac, macs[i], 6);
    }
    return 0;
}

int kr_get_dov_att_info_idx(kr_attach_info *record, const uint8_t *dov_mac)
{
    if (record == nullptr || dov_mac == nullptr) return -1;
    for (uint32_t i = 0; i < KR_MAX_DOV_SLOTS; i++)
        if (record->slots[i].in_use != 0 && memcmp(record->slots[i].dov_mac, dov_mac, 6) == 0) return (int)i;
    return -1;
}

// The record and the one queued behind it (a queued record links back to the
// record it waits for, so the walk stops there).
template <typename F> static void with_queued(kr_attach_info *r, const char *what, F &&visit)
{
    // The visitor must not free the record, because its pending_link is read right afterwards.
    visit(r);
    kr_attach_info *q = r->pending_link;
    if (q != nullptr && !is_queued(r) && is_queued(q)) {
        PA_LOG(KR_LVL_DEBUG, "%s:Attach Record for %s has pending record in attach_active state\n", what, r->name);
        visit(q);
    }
}

void kr_update_dov_att_info_switchover(kr_mac_t old_mac, kr_mac_t new_mac)
{
    for (kr_attach_info *r = attach_list, *next; r != nullptr; r = next) {
        next = r->next;
        with_queued(r, "SW HELPER", [&](kr_attach_info *x) {
            // Only the address changes. Cookie, state and timer stay, so acknowledgements from the
            // new address find the same slot.
            for (dov_att_info &s : x->slots)
                if (s.in_use != 0 && memcmp(s.dov_mac, old_mac.b, 6) == 0) memcpy(s.dov_mac, new_mac.b, 6);
        });
    }
}

void kr_cleanup_dov_attach_info(kr_mac_t mac)
{
    for (kr_attach_info *r = attach_list, *next; r != nullptr; r = next) {
        next = r->next;
        with_queued(r, "CLEANUP HELPER", [&](kr_attach_info *x) {
            for (dov_att_info &s : x->slots) {
                if (s.in_use == 0 || memcmp(s.dov_mac, mac.b, 6) != 0) continue;
                // The timer is cancelled before the slot is cleared, as clearing wipes its handle.
                // A cleared slot also no longer blocks kr_free_attach_info.
                if (s.timer != nullptr) kr_platform_timer_cancel(s.timer);
                memset(&s, 0, sizeof s);
            }
            // Applies to each detaching record visited, whether or not one of its slots had this
            // address.
            if ((x->desired_state & KR_ATT_DS_DETACH) != 0 && !is_queued(x)) {
                uint32_t ltl = kr_ifindex_to_lltl(x->ifindex);
                if (ltl != 0) kr_delete_intf_cache_config(ltl, mac.b);
            }
        });
    }
}

int kr_lveth_to_veth(uint32_t lveth_ifindex, uint32_t *veth_out)
{
    if (veth_out == nullptr) return 2;
    const kr_attach_info *r = kr_find_attach_info(lveth_ifindex);
    if (r != nullptr && r->veth_ifindex != 0) {
        for (const dov_att_info &s : r->slots) {
            // One attached supervisor is enough. Until then the global index is not handed out,
            // even if the record already has it.
            if (s.in_use != 0 && s.current_state == KR_ATT_CS_ATTACHED) {
                *veth_out = r->veth_ifindex;
                return 0;
            }
        }
    }
    PA_LOG(KR_LVL_DEBUG, "No attach info for LVEth %x\n", lveth_ifindex);
    return 1;
}
