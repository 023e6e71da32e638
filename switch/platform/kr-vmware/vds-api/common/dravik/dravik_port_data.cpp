// The port data hook (4): the host reads, writes or sizes a port property
// the data path owns (the interface-index text, the configuration and state
// opaque data, the VLAN view, the traffic statistics), or reports a virtual
// machine's new UUID, which the agent gets as an attach update record.
#include <cstdint>

#include "dravik_port_util.h"
#include "krporttable.h"
#include "rq9v.h"
#include "krpod.h"
#include "krport_data.h"
#include "krportvlan.h"

using namespace dravik_port;

namespace {

// One row per event number: wyr_port_data picks the row with kEvents[event] and takes from it the
// log name, the buffer check and the result of an early exit, so its switch handles only calls
// that passed both checks.
struct event_row_t {
    const char *name;
    // Not uniformly an error: the ifindex poll, the ifindex set and the statistics set answer 0
    // for a port without an LTL, the other rows -1.
    int no_ltl;          // the result when the port has no LTL
    uint32_t min_len;    // the buffer a get or set needs (0: none checked)
    // The format gets the row's name, the data pointer and the length as an int, in that order, so
    // a new message must take the same three arguments. It may be null only where min_len is 0,
    // because the check is then skipped.
    const char *bad_buf; // its message
    int bad_result;
};

const char *const kInvalidData = "%s: Invalid data %p datalen %d\n";
// The position of a row is its event number, so the rows must stay in the order of the
// KR_PORT_DATA_ constants. Swapping two rows would still compile but would give both events the
// wrong name, minimum length and results.
const event_row_t kEvents[] = {
    {"wyr_port_data_ifindex_poll", 0, 0, nullptr, 0},
    {"wyr_port_data_ifindex_get", -1, 1, kInvalidData, -1},
    {"wyr_port_data_ifindex_set", 0, 1, kInvalidData, 0},
    {"wyr_port_data_config_poll", -1, 0, nullptr, 0},
    {"wyr_port_data_config_get", -1, 1, kInvalidData, -1},
    {"wyr_port_data_config_set", -1, 1, kInvalidData, -1},
    {"wyr_port_data_state_poll", -1, 0, nullptr, 0},
    {"wyr_port_data_state_get", -1, 1, kInvalidData, -1},
    {"wyr_port_data_state_set", -1, 1, kInvalidData, -1},
    {"wyr_port_data_vlan_size", -1, 0, nullptr, 0},
    {"wyr_port_data_vlan_get", -1, 4, "%s: Invalid pointer %p datalen %d\n", -1},
    {"wyr_port_data_statistics_get", -1, KR_PORT_DATA_STATS_SIZE, "%s: Invalid pointer %p or length %d\n", -1},
    {"wyr_port_data_statistics_set", 0, KR_PORT_DATA_STATS_SIZE, "%s: Invalid pointer %p or length %d\n", -1},
    {"wyr_populate_attach_data_veth", -1, 0, nullptr, 0},
};
// Ties the number of rows to the last event. wyr_port_data rejects only events above
// KR_PORT_DATA_VM_UUID, so a missing row would let it index past the end. The order of the rows is
// not checked here.
static_assert(sizeof kEvents / sizeof kEvents[0] == KR_PORT_DATA_VM_UUID + 1);

// The port counters behind each statistics slot, read and written.
constexpr uint8_t kStatsGet[16] = {1, 5, 3, 6, 2, 7, 12, 16, 14, 17, 13, 18, 8, 19, 0, 0};
// Not the same mapping as kStatsGet: slots 6 and 7 are written to counters 11 and 15 but read from
// 12 and 16, so the two tables cannot be merged. Slots 14 and 15, which a read fills from counter
// 0, have no target here.
constexpr uint8_t kStatsSet[14] = {1, 5, 3, 6, 2, 7, 11, 15, 14, 17, 13, 18, 8, 19};

// The port ID travels in the pointer value itself, as pod_get packed it, so there is no memory to
// own or free between the request and the job.
void pod_notify_job(void *data) { wyr_pod_notify_helper((uint32_t)(uintptr_t)data); }

// Clears a pending change notice of the port's property ('virt_flag' among
// the first 300 virtual slots, 'phys_flag' among the uplinks, when given);
// the data path's threads set the flags at any time (relaxed atomic words).
bool take_pending_notice(uint32_t port_id, uint32_t virt_flag, int phys_flag)
{
    // The result covers both tables, and neither loop stops at the first match, so each in-use
    // entry holding this port ID has its flag cleared.
    bool pending = false;
    for (uint32_t i = 0; i < (uint32_t)KR_MAX_VETH_PORTS_LIMIT; i++) {
        kr_veth_port_entry_t &e = kr_veth_port_table[i];
        if (e.in_use != 1 || e.port_id != port_id) continue;
        // The exchange reads and clears in one step. With a separate load and store, a flag raised
        // between the two would be wiped without being seen.
        if (__atomic_exchange_n(&e.change_notify[virt_flag], 0u, __ATOMIC_RELAXED) != 0) pending = true;
    }
    // A negative phys_flag leaves the uplinks out; pod_get passes -1 for the state data and 3 for
    // the configuration.
    if (phys_flag >= 0) {
        for (kr_phys_port_entry_t &e : kr_phys_port_table) {
            if (e.in_use != 1 || e.port_id != port_id) continue;
            if (__atomic_exchange_n(&e.change_notify[phys_flag], 0u, __ATOMIC_RELAXED) != 0) pending = true;
        }
    }
    return pending;
}

int pod_get(uint32_t event, uint32_t port_id, uint32_t ltl, char *data, uint32_t size)
{
    const char *fn = kEvents[event].name;
    bool config = event == KR_PORT_DATA_CONFIG_GET;
    // The notice is taken before the data is read. A change flagged during the read then leaves
    // the flag set for a later get, whereas clearing afterwards would swallow it.
    bool pending = config ? take_pending_notice(port_id, 1, 3) : take_pending_notice(port_id, 2, -1);
    int rc = config ? krpod_config_get(ltl, data, size) : krpod_state_get(ltl, data, size);
    int result = 0;
    if (rc != 0) {
        PS_ERR("%s: ltl %d Could not get Port Opaque Data\n", fn, (int)ltl);
        result = -1;
    }
    // Runs even when the read failed: the flag is already cleared, so skipping the job here would
    // lose the notice. The notification itself is left to the helper instead of being done inside
    // the host's call.
    if (pending) {
        PS_TRACE("%s: Scheduling the helper to do the notify portID:0x%x\n", "wyr_port_data", port_id);
        wyr_submit_helper_request(pod_notify_job, (void *)(uintptr_t)port_id, "wyr_port_data");
    }
    return result;
}

int pod_set(uint32_t event, uint32_t port_id, uint32_t ltl, const char *data, uint32_t size)
{
    const char *fn = kEvents[event].name;
    bool config = event == KR_PORT_DATA_CONFIG_SET;
    // Used for the trace alone. The event table lets a buffer of one byte through, so the first
    // word is read only when four bytes are there; a datalen of 3 is logged as data 0.
    int first = size >= 4 ? (int)kr_get_le32(reinterpret_cast<const uint8_t *>(data)) : 0;
    if (config)
        PS_TRACE("%s : Setting port config data for portID 0x%x, ltl %d, datalen %d, data %d\n", fn, port_id, (int)ltl,
                 (int)size, first);
    else
        PS_TRACE("%s : Setting port state data for portID 0x%x, ltl %d, datalen %d, data %d\n", fn, port_id, (int)ltl,
                 (int)size, first);
    // The property flag (1 for configuration, 2 for state; the ifindex set uses 0) is raised
    // before the write and is not taken back if the write fails.
    wyr_set_port_prop_flag(ltl, config ? 1 : 2, 1);
    int rc = config ? krpod_config_set(ltl, data, size) : krpod_state_set(ltl, data, size);
    if (rc != 0) {
        PS_ERR("%s: ltl %d Could not set Port Opaque Data\n", fn, (int)ltl);
        return -1;
    }
    return 0;
}

// On failure *mode is left as it was, so callers must test the result before using it.
bool port_mode(uint32_t ltl, uint32_t *mode)
{
    uint8_t word[4] = {};
    if (kr_get_port_mode(ltl | KR_LTL_ACTUAL_FLAG, word) != 0) return false;
    *mode = kr_get_le32(word);
    return true;
}

// The answer is the fixed head plus four bytes per forwarding range, so a trunk with 3 ranges
// needs the head plus 12. Other modes have no ranges. A failed mode lookup still returns 0 with
// the head alone, while vlan_get returns -1 in that case.
int vlan_size(uint32_t port_id, uint32_t ltl, uint32_t *len)
{
    uint32_t mode = 0;
    if (!port_mode(ltl, &mode)) {
        PS_WARN("%s: get_port_mode failed for portID %d ltl %d\n", kEvents[KR_PORT_DATA_VLAN_SIZE].name, (int)port_id,
                (int)ltl);
        *len = KR_PORT_DATA_VLAN_HEAD;
        return 0;
    }
    uint32_t ranges = mode == KR_PORT_MODE_TRUNK ? kr_get_port_forwarding_vlan_ranges(ltl, nullptr, 0) : 0;
    *len = KR_PORT_DATA_VLAN_HEAD + 4 * ranges;
    return 0;
}

// Layout written, little-endian: the VLAN at byte 0, the range count at byte 2, then a first/last
// pair of 16-bit values per range from byte 4. Both failure exits come before the first write, so
// the host's buffer is then unchanged.
int vlan_get(uint32_t port_id, uint32_t ltl, uint8_t *data, uint32_t size)
{
    const char *fn = kEvents[KR_PORT_DATA_VLAN_GET].name;
    uint32_t mode = 0;
    if (!port_mode(ltl, &mode)) {
        PS_WARN("%s: get_port_mode failed for portID %d ltl %d\n", fn, (int)port_id, (int)ltl);
        return -1;
    }
    uint8_t word[4] = {};
    if (kr_get_port_native_vlan(ltl | KR_LTL_ACTUAL_FLAG, word) != 0) {
        PS_WARN("%s: get_port_native_vlan failed for portID %d ltl %d\n", fn, (int)port_id, (int)ltl);
        return -1;
    }
    uint16_t vlan = (uint16_t)kr_get_le32(word);
    uint16_t count = 0;
    if (mode == KR_PORT_MODE_TRUNK) {
        // Cannot wrap below zero, because the event table demands at least 4 bytes for this event.
        // A size of 20 leaves room for 4 ranges, a size of 4 for none.
        uint32_t room = (size - 4) / 4;
        uint32_t total = kr_get_port_forwarding_vlan_ranges(ltl, nullptr, 0);
        // The ranges may have changed since the host asked for the size, so the buffer decides.
        // With 6 ranges and room for 4, four are written, count says 4 and the call still
        // succeeds.
        uint32_t n = total < room ? total : room;
        // At most every other VLAN starts a range: 2048 of them.
        kr_vlan_range_t ranges[KR_VLAN_COUNT / 2];
        if (n > KR_VLAN_COUNT / 2) n = KR_VLAN_COUNT / 2;
        kr_get_port_forwarding_vlan_ranges(ltl, ranges, n);
        for (uint32_t i = 0; i < n; i++) {
            kr_put_le16(data + 4 + 4 * i, ranges[i].first);
            kr_put_le16(data + 6 + 4 * i, ranges[i].last);
        }
        count = (uint16_t)n;
    } else if (wyr_check_if_vmk_vlan_is_uplink_native_vlan(port_id) == 0) {
        // Reached only by a port that is not a trunk: an answer of 0 from the check replaces the
        // native VLAN with 0. A trunk reports its native VLAN unchanged.
        vlan = 0;
    }
    kr_put_le16(data, vlan);
    kr_put_le16(data + 2, count);
    return 0;
}

int stats_get(uint32_t port_id, uint32_t ltl, uint8_t *data)
{
    uint8_t stats[KR_PORT_STATS_SIZE];
    if (kr_get_port_stats(ltl, stats) != 0) {
        PS_WARN("%s: get_port_stats failed for portID %d ltl %d\n", kEvents[KR_PORT_DATA_STATS_GET].name,
                (int)port_id, (int)ltl);
        return -1;
    }
    memset(data, 0, KR_PORT_DATA_STATS_SIZE);
    // Slot 2, for instance, fills bytes 16 to 23 from counter 3, which lies at bytes 24 to 31.
    // Copying bytes puts no alignment demand on the host's buffer.
    for (uint32_t slot = 0; slot < 16; slot++) memcpy(data + 8 * slot, stats + 8 * kStatsGet[slot], 8);
    return 0;
}

void stats_set(uint32_t port_id, uint32_t ltl, const uint8_t *data)
{
    const char *fn = kEvents[KR_PORT_DATA_STATS_SET].name;
    // Zeroed because kStatsSet names only some of the counters; the others are handed over as 0
    // rather than as stack contents.
    uint8_t stats[KR_PORT_STATS_SIZE] = {};
    for (uint32_t slot = 0; slot < 14; slot++) memcpy(stats + 8 * kStatsSet[slot], data + 8 * slot, 8);
    if (kr_set_port_stats(ltl, stats) == 0)
        PS_TRACE("%s: Set stats OK for portID %d ltl %d\n", fn, (int)port_id, (int)ltl);
    else
        PS_WARN("%s: set_port_stats failed for portID %d ltl %d\n", fn, (int)port_id, (int)ltl);
}

int populate_attach_data_veth(uint32_t port_id, const void *data, uint32_t len)
{
    const char *fn = "wyr_populate_attach_data_veth";
    PS_TRACE("%s: Update VM UUID for portID[0x%x]\n", "wyr_port_data", port_id);
    if (data == nullptr) {
        PS_WARN("%s: Failed to get data from kernel", fn);
        return -1;
    }
    // The slot is needed twice: as the record's port index and, added to the virtual base, as the
    // LTL for the MAC lookup.
    uint32_t slot = kr_get_port_table_index(port_id, KR_PORT_KIND_VIRT);
    if (slot == KR_NO_SLOT) {
        PS_WARN("%s: Invalid portID(0x%x)\n", fn, 0xFFFFFFFFu);
        PS_WARN("%s: Failed populating attach data for portID[%d]\n", fn, (int)port_id);
        return -1;
    }
    uint32_t ltl = KR_VETH_LTL_BASE + slot;
    uint8_t rec[KR_ATTACH_REC_SIZE] = {};
    rec[KR_ATTACH_OP_OFF] = KR_ATTACH_OP_UPDATE;
    rec[KR_ATTACH_UUID_TYPE_OFF] = 1;
    rec[KR_ATTACH_ALIAS_TYPE_OFF] = 2;
    rec[KR_ATTACH_PARAM1_OFF] = 1;
    rec[KR_ATTACH_PARAM2_OFF] = 3;
    kr_put_le32(rec + KR_ATTACH_DS_PORT_OFF, kr_veth_port_get_dv_port(port_id));
    kr_put_le32(rec + KR_ATTACH_PORT_INDEX_OFF, slot);
    kr_attach_fill_switch_uuid(rec);
    uint8_t mac[6] = {};
    // A missing MAC does not stop the update; the field just stays all zero.
    if (get_mac(ltl, mac)) memcpy(rec + KR_ATTACH_MAC_OFF, mac, 6);
    kr_attach_parse_adapter_number(rec);
    // The host's text, no further than the host said it reaches.
    put_field(rec + KR_ATTACH_UUID_OFF, KR_ATTACH_UUID_SIZE, static_cast<const char *>(data),
              len < KR_ATTACH_UUID_SIZE ? len : KR_ATTACH_UUID_SIZE);
    char uuid[KR_ATTACH_UUID_SIZE], ds_uuid[KR_SWITCH_UUID_SIZE];
    kr_get_text(rec + KR_ATTACH_UUID_OFF, sizeof uuid, uuid);
    kr_get_text(rec + KR_ATTACH_DS_UUID_OFF, sizeof ds_uuid, ds_uuid);
    const uint8_t *m = rec + KR_ATTACH_MAC_OFF;
    PS_TRACE("%s: Sending update notif with the following data: \n \tds_uuid[%s] vm_uuid_type[%d] vm_uuid[%s] "
             "vm_name[%s] \n \tltl[%u] ls_port[%u] ds_port[%u] mac[%x:%x:%x:%x:%x:%x]\n",
             fn, ds_uuid, 1, uuid, "", ltl, slot, kr_get_le32(rec + KR_ATTACH_DS_PORT_OFF), m[0], m[1], m[2], m[3],
             m[4], m[5]);
    int rc = kr_dp_send_notify(KR_DP_NOTIFY_ATTACH_UPDATE, rec, KR_ATTACH_REC_SIZE);
    if (rc != 0) {
        PS_WARN("%s: Failed sending update attach notify\n", fn);
        return rc;
    }
    return 0;
}

}  // namespace

int wyr_port_data(uint32_t event, uint32_t port_id, void *data, uint32_t *data_len)
{
    if (data_len == nullptr) {
        PS_WARN("%s: event=%d portID=%d: datalen NULL\n", "wyr_port_data", (int)event, (int)port_id);
        return -1;
    }
    // Must come before the table is indexed. An unknown event counts as success, so the host sees
    // no error for it.
    if (event > KR_PORT_DATA_VM_UUID) {
        PS_TRACE("%s: unsupported event %d\n", "wyr_port_data", (int)event);
        return 0;
    }
    const event_row_t &row = kEvents[event];
    if (event == KR_PORT_DATA_STATS_SET) PS_TRACE("%s: Setting port stats for port ID %d\n", row.name, (int)port_id);
    // Checked before the LTL lookup, so a bad buffer gives bad_result even when the port has no
    // LTL.
    if (row.min_len != 0 && (data == nullptr || *data_len < row.min_len)) {
        PS_WARN(row.bad_buf, row.name, data, (int)*data_len);
        return row.bad_result;
    }
    uint32_t ltl = kr_port_dev_to_ltl(port_id);
    if (ltl == 0) {
        PS_WARN("%s: portID %d not an ltl\n", row.name, (int)port_id);
        return row.no_ltl;
    }
    char *text = static_cast<char *>(data);
    switch (event) {
    case KR_PORT_DATA_IFINDEX_POLL:
        *data_len = KR_PORT_DATA_IFINDEX_SIZE;
        return 0;
    case KR_PORT_DATA_IFINDEX_GET:
        if (kr_format_per_port_data(ltl, text, *data_len) != 0) {
            PS_WARN("%s: Failed formatting ifindex for ltl %d\n", row.name, (int)ltl);
            return -1;
        }
        return 0;
    case KR_PORT_DATA_IFINDEX_SET:
        // The precision limits the print to the given length, since the text need not end in a
        // zero byte.
        PS_TRACE("%s : Setting port ifindex data for portID 0x%x, ltl %d, datalen %d, data %.*s\n", row.name, port_id,
                 (int)ltl, (int)*data_len, (int)*data_len, text);
        wyr_set_port_prop_flag(ltl, 0, 1);
        wyr_set_pod_seq_flag(ltl, 1);
        if (kr_update_per_port_data(ltl, text, *data_len) != 0)
            PS_WARN("%s: Failed updating ifindex for ltl %d\n", row.name, (int)ltl);
        return 0;
    case KR_PORT_DATA_CONFIG_POLL:
    case KR_PORT_DATA_STATE_POLL:
        *data_len = KR_PORT_DATA_POD_SIZE;
        return 0;
    case KR_PORT_DATA_CONFIG_GET:
    case KR_PORT_DATA_STATE_GET:
        return pod_get(event, port_id, ltl, text, *data_len);
    case KR_PORT_DATA_CONFIG_SET:
    case KR_PORT_DATA_STATE_SET:
        return pod_set(event, port_id, ltl, text, *data_len);
    case KR_PORT_DATA_VLAN_SIZE:
        return vlan_size(port_id, ltl, data_len);
    case KR_PORT_DATA_VLAN_GET:
        return vlan_get(port_id, ltl, static_cast<uint8_t *>(data), *data_len);
    case KR_PORT_DATA_STATS_GET:
        return stats_get(port_id, ltl, static_cast<uint8_t *>(data));
    case KR_PORT_DATA_STATS_SET:
        stats_set(port_id, ltl, static_cast<const uint8_t *>(data));
        return 0;
    // Only KR_PORT_DATA_VM_UUID gets here. Its row checks no buffer, so the callee tests data for
    // null itself.
    default:
        return populate_attach_data_veth(port_id, data, *data_len);
    }
}
