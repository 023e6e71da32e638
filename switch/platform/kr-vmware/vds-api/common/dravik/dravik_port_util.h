// What the port hooks share: their log lines, the port table's record-style
// calls made plain, and the fields of the attach record.
#pragma once

#include <cstring>

#include "dravik.h"
#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kr_host_ports.h"
#include "kr_port_state.h"
#include "krcard.h"
#include "krport_macmove.h"
#include "krlog_ring.h"
#include "krport_stats.h"
#include "krporttable.h"

#define PS_ERR(...) KR_LOG(kr_debug_print_dravik, KR_LVL_ERROR, __VA_ARGS__)
#define PS_WARN(...) KR_LOG(kr_debug_print_dravik, KR_LVL_WARNING, __VA_ARGS__)
#define PS_INFO(...) KR_LOG(kr_debug_print_dravik, KR_LVL_INFO, __VA_ARGS__)
#define PS_TRACE(...) KR_LOG(kr_debug_print_dravik, KR_LVL_DEBUG, __VA_ARGS__)

// The states whose steps live in the link-up and port-group files.
int kr_uplink_link_up(wyr_port_state_t *rec);
int kr_virtual_link_up(wyr_port_state_t *rec);
int kr_phys_port_update_pg_info(wyr_port_state_t *rec);
int kr_veth_port_update_pg_info(wyr_port_state_t *rec);

namespace dravik_port {

constexpr const char *kStateFn = "wyr_netif_port_state_cb";

inline bool mac_is_zero(const uint8_t *mac)
{
    static const uint8_t zero[6] = {};
    return memcmp(mac, zero, 6) == 0;
}

inline bool get_mac(uint32_t ltl, uint8_t mac[6])
{
    uint32_t len = 6;
    return kr_get_port_mac_addr(ltl, mac, &len) == 0;
}

inline bool set_mac(uint32_t ltl, const uint8_t mac[6])
{
    uint32_t len = 6;
    return kr_set_port_mac_addr(ltl, mac, &len) == 0;
}

// The virtual slots every scan of the virtual table looks at.
inline uint32_t veth_limit()
{
    int32_t max = kr_max_veth_ports;
    if (max < 0) return 0;
    return (uint32_t)max < KR_VETH_PORTS ? (uint32_t)max : KR_VETH_PORTS;
}

// The in-use physical entry holding 'port_id', or null.
inline kr_phys_port_entry_t *phys_slot(uint32_t port_id)
{
    uint32_t slot = kr_get_port_table_index(port_id, KR_PORT_KIND_PHYS);
    return slot == KR_NO_SLOT ? nullptr : &kr_phys_port_table[slot];
}

inline uint32_t notify_u32(uint32_t type, uint32_t value)
{
    uint8_t rec[4];
    kr_put_le32(rec, value);
    return (uint32_t)kr_dp_send_notify(type, rec, sizeof rec);
}

// The host's UUID into the record (uuid_type 'type'), or uuid_type 0 when it
// cannot be read.
inline void put_host_uuid(uint8_t *rec, uint8_t type)
{
    char uuid[KR_ATTACH_UUID_SIZE] = {};
    uint32_t len = sizeof uuid;
    if (kr_get_card_uuid(0, uuid, &len) == 0) {
        rec[KR_ATTACH_UUID_TYPE_OFF] = type;
        kr_put_text(rec + KR_ATTACH_UUID_OFF, KR_ATTACH_UUID_SIZE, uuid);
    } else {
        rec[KR_ATTACH_UUID_TYPE_OFF] = 0;
    }
}

// The 23 counters of 'ltl' into the record; zero (false) when they cannot be read.
inline bool put_port_stats(uint8_t *rec, uint32_t ltl)
{
    static_assert(KR_PORT_STATS_SIZE == KR_ATTACH_STATS_SIZE);
    uint8_t stats[KR_PORT_STATS_SIZE] = {};
    bool ok = kr_get_port_stats(ltl, stats) == 0;
    if (!ok) memset(stats, 0, sizeof stats);
    memcpy(rec + KR_ATTACH_STATS_OFF, stats, KR_ATTACH_STATS_SIZE);
    return ok;
}

// An all-zero rate record for 'ltl' (the rates start again).
inline void reset_rates(uint32_t ltl)
{
    uint8_t zero[KR_PORT_STATS_SIZE] = {};
    kr_set_port_rate_stats(ltl, zero);
}

// A text field of the host port tables (not always terminated) into a record field.
inline void put_field(uint8_t *dst, size_t dst_size, const char *src, size_t src_size)
{
    char text[256] = {};
    size_t n = strnlen(src, src_size < sizeof text - 1 ? src_size : sizeof text - 1);
    memcpy(text, src, n);
    kr_put_text(dst, dst_size, text);
}

inline void clear_pod_flags(uint32_t ltl)
{
    for (uint32_t flag = 0; flag < 4; flag++) wyr_set_port_prop_flag(ltl, flag, 0);
    wyr_clear_pod_seq_flag(ltl);
}

}  // namespace dravik_port
