// The capture settings of the ten capture points and the operations of the
// capture tool: the settings, the packet log's control and information, and
// the reading of its entries.
#include "krpktcapture.h"

#include <cstring>

#include "kr_bytes.h"
#include "krcbuf.h"
#include "krpktlog.h"

uint32_t kr_print_ingress = 0, kr_print_ingress_ltl = 0, kr_print_ingress_vlan = 0;
uint32_t kr_print_egress = 0, kr_print_egress_ltl = 0, kr_print_egress_vlan = 0;
uint32_t kr_print_flood = 0;
uint32_t kr_print_span = 0;
uint32_t kr_print_dbus = 0;
uint32_t kr_print_cpu = 0;
uint32_t kr_print_inband = 0;
uint32_t kr_print_drop = 0, kr_print_drop_ltl = 0, kr_print_drop_vlan = 0;
uint32_t kr_print_bad = 0, kr_print_bad_ltl = 0;
uint32_t kr_print_aipc = 0;

static constexpr auto relaxed = std::memory_order_relaxed;

namespace {

// One capture point: its switch and, where it has them, its LTL and VLAN
// settings. The stages and these accessors read and write the words as
// relaxed atomics (kr_word_get), so that a stage sees either the old or the
// new value.
struct point_t {
    uint32_t *on;
    uint32_t *ltl;    // null: the point has none
    uint32_t *vlan;   // null: the point has none
};

const point_t kr_capture_points[] = {
    {nullptr, nullptr, nullptr},   // 0 is no point
    {&kr_print_ingress, &kr_print_ingress_ltl, &kr_print_ingress_vlan},
    {&kr_print_egress, &kr_print_egress_ltl, &kr_print_egress_vlan},
    {&kr_print_flood, nullptr, nullptr},
    {&kr_print_span, nullptr, nullptr},
    {&kr_print_dbus, nullptr, nullptr},
    {&kr_print_cpu, nullptr, nullptr},
    {&kr_print_inband, nullptr, nullptr},
    {&kr_print_drop, &kr_print_drop_ltl, &kr_print_drop_vlan},
    {&kr_print_bad, &kr_print_bad_ltl, nullptr},
    {&kr_print_aipc, nullptr, nullptr},
};
constexpr uint32_t KR_LAST_POINT = KR_CAP_POINT_AIPC;

uint32_t get_word(const uint32_t *w) { return std::atomic_ref<uint32_t>(*const_cast<uint32_t *>(w)).load(relaxed); }
void set_word(uint32_t *w, uint32_t v)
{
    if (w != nullptr) std::atomic_ref<uint32_t>(*w).store(v, relaxed);
}

// Every switch, LTL and VLAN setting back to 0.
void clear_all_points(void)
{
    for (uint32_t p = 1; p <= KR_LAST_POINT; p++) {
        set_word(kr_capture_points[p].on, 0);
        set_word(kr_capture_points[p].ltl, 0);
        set_word(kr_capture_points[p].vlan, 0);
    }
}

}  // namespace

// ---- Capture settings (265, 266) -------------------------------------------------------------

int kr_get_packet_capture_fields(uint32_t, uint8_t *rec)
{
    if (rec == nullptr) return 2;
    uint16_t field = kr_get_le16(rec);
    if (field == 0 || field > KR_LAST_POINT) return 2;
    const point_t &p = kr_capture_points[field];
    kr_put_le16(rec + 6, get_word(p.on) == 1 ? KR_CAPTURE_STATE_ON : KR_CAPTURE_STATE_OFF);
    if (p.ltl != nullptr) kr_put_le16(rec + 2, (uint16_t)get_word(p.ltl));
    if (p.vlan != nullptr) kr_put_le16(rec + 4, (uint16_t)get_word(p.vlan));
    return 0;
}

int kr_set_packet_capture_fields(uint32_t mode, uint8_t *rec)
{
    if (rec == nullptr) return 2;
    uint16_t field = kr_get_le16(rec);
    uint16_t ltl = kr_get_le16(rec + 2);
    uint16_t vlan = kr_get_le16(rec + 4);
    uint16_t state = kr_get_le16(rec + 6);
    if (field == 0 || field > KR_CAP_POINT_ALL) return 2;
    if (state != KR_CAPTURE_STATE_ON && state != KR_CAPTURE_STATE_OFF) return 0;

    if (field == KR_CAP_POINT_ALL) {
        clear_all_points();
        kr_clear_all_filters();
        if (state == KR_CAPTURE_STATE_ON) {
            for (uint32_t p : {KR_CAP_POINT_INGRESS, KR_CAP_POINT_EGRESS, KR_CAP_POINT_DROP}) {
                set_word(kr_capture_points[p].ltl, ltl);
                set_word(kr_capture_points[p].vlan, vlan);
                set_word(kr_capture_points[p].on, 1);
            }
            set_word(&kr_print_aipc, 1);
        }
        return 0;
    }

    const point_t &p = kr_capture_points[field];
    if (state == KR_CAPTURE_STATE_OFF) {
        set_word(p.on, 0);
        set_word(p.ltl, 0);
        set_word(p.vlan, 0);
        return 0;
    }
    // The bad point takes an LTL only with mode 2; the others with 2 or 4.
    bool take_ltl = field == KR_CAP_POINT_BAD ? mode == 2 : (mode == 2 || mode == 4);
    bool take_vlan = mode == 3 || mode == 4;
    if (take_ltl) set_word(p.ltl, ltl);
    if (take_vlan) set_word(p.vlan, vlan);
    set_word(p.on, 1);
    return 0;
}

// ---- The packet log (261 to 264, 267) --------------------------------------------------------------

int kr_get_packet_log_info(uint32_t, uint8_t *info)
{
    if (info == nullptr) return 2;
    kr_pktlog_info_t r;
    kr_pktlog_read_info(&r);
    kr_put_le32(info + 0, r.entries);
    kr_put_le32(info + 4, r.capture_size);
    kr_put_le32(info + 8, r.running);
    kr_put_le32(info + 12, 0);
    kr_put_le64(info + 16, r.written);
    kr_put_le64(info + 24, r.wrap_base);
    kr_put_le64(info + 32, r.overflows);
    kr_put_le64(info + 40, r.suspended_drops);
    kr_put_le64(info + 48, r.stop_at);
    return 0;
}

namespace {

struct entry_copy_t {
    uint8_t *rec;
    uint32_t room;   // frame bytes the caller takes
};

// One entry into the tool's record, while the log holds the ring still.
void copy_entry(const uint8_t *e, void *arg)
{
    auto *c = static_cast<entry_copy_t *>(arg);
    uint8_t *rec = c->rec;
    kr_put_le32(rec + 0, kr_get_le32(e + KR_PLE_SEC));
    kr_put_le32(rec + 4, kr_get_le32(e + KR_PLE_USEC));
    kr_put_le32(rec + 16, kr_get_le32(e + KR_PLE_TYPE));
    kr_put_le16(rec + 20, kr_get_le16(e + KR_PLE_SUBTYPE));
    kr_put_le16(rec + 22, kr_get_le16(e + KR_PLE_CPU));
    // From the lengths on, the record's header has the entry's layout.
    memcpy(rec + KR_PLE_LENGTH, e + KR_PLE_LENGTH, KR_PLE_FRAME - KR_PLE_LENGTH);
    uint32_t captured = kr_get_le32(e + KR_PLE_CAPTURED);
    uint32_t cap = kr_pktlog.capture_size.load(relaxed);
    if (captured > cap) captured = cap;
    uint32_t n = c->room < captured ? c->room : captured;
    memcpy(rec + KR_PKT_ENTRY_FRAME_OFFSET, e + KR_PLE_FRAME, n);
}

}  // namespace

int kr_get_packet_entry(uint32_t, uint8_t *rec, uint32_t *count)
{
    if (rec == nullptr || count == nullptr) return 2;
    uint64_t cursor = kr_get_le64(rec + 8);
    entry_copy_t c{rec, *count};
    int rc = kr_pktlog_read_next(&cursor, copy_entry, &c);
    if (rc == 0) kr_put_le64(rec + 8, cursor);
    return rc;
}

int kr_get_packet_entries(uint32_t, void *, uint32_t *) { return 2; }

int kr_set_packet_log(uint32_t command, uint8_t *value)
{
    const bool given = value != nullptr;
    const uint64_t v = given ? kr_get_le64(value) : 0;
    switch (command) {
    case 1:
        kr_pktlog_start(v == 0 ? 0 : (uint32_t)v);
        return 0;
    case 2: {
        if (!given) {
            kr_pktlog_suspend();
            return 0;
        }
        int r = v == 0 ? kr_pktlog_suspend() : kr_pktlog_stop_after((uint32_t)v);
        kr_put_le64(value, (uint64_t)r);
        return 0;
    }
    case 3:
        kr_pktlog_resume();
        return 0;
    case 4:
        kr_pktlog_clear();
        return 0;
    case 5:
        if (!given) return 0;
        // Entries of the new size must fit their slots, and the value is
        // taken whole: 2^32 + 88 is no capture size of 88.
        if (v > KR_PKTLOG_MAX_CAPTURE_SIZE) return 2;
        return kr_pktlog_set_capture_size((uint32_t)v) == 0 ? 0 : 1;
    case 6:
        return 0;
    case 7:
        // A failed enlargement is told to the caller, who says so.
        if (given && kr_pktlog_set_buf_size(v) < 0) return 1;
        return 0;
    default:
        return 2;
    }
}

int kr_control_hasbel_packet_capture(uint32_t, uint8_t *value)
{
    if (value == nullptr) return 2;
    uint64_t v = kr_get_le64(value);
    if (v > 1) return 2;
    kr_pktlog.print.store((uint32_t)v, relaxed);
    return 0;
}
