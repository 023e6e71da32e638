// Port traffic counters and rates.
#include "krport_stats.h"

#include "kr_bytes.h"
#include "krbd.h"
#include "krlog.h"

#define PT_INFO(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_INFO, __VA_ARGS__)

namespace {

// The record's fields in record order; null for the rates, which only
// operation 315 writes.
uint64_t kr_port_entry_t::*const kStatsFields[KR_PORT_STATS_FIELDS] = {
    &kr_port_entry_t::rx_packets,       &kr_port_entry_t::rx_ucast_packets, &kr_port_entry_t::rx_bcast_packets,
    &kr_port_entry_t::rx_mcast_packets, &kr_port_entry_t::rx_bytes,         &kr_port_entry_t::rx_ucast_bytes,
    &kr_port_entry_t::rx_mcast_bytes,   &kr_port_entry_t::rx_bcast_bytes,   &kr_port_entry_t::rx_drops,
    &kr_port_entry_t::rx_byte_rate,     &kr_port_entry_t::rx_packet_rate,   &kr_port_entry_t::tx_packets,
    &kr_port_entry_t::tx_ucast_packets, &kr_port_entry_t::tx_bcast_packets, &kr_port_entry_t::tx_mcast_packets,
    &kr_port_entry_t::tx_bytes,         &kr_port_entry_t::tx_ucast_bytes,   &kr_port_entry_t::tx_mcast_bytes,
    &kr_port_entry_t::tx_bcast_bytes,   &kr_port_entry_t::tx_drops,         &kr_port_entry_t::tx_flood_packets,
    &kr_port_entry_t::tx_byte_rate,     &kr_port_entry_t::tx_packet_rate,
};

bool is_rate_field(size_t off)
{
    return off == KR_PORT_STATS_RX_BYTE_RATE_OFF || off == KR_PORT_STATS_RX_PACKET_RATE_OFF ||
           off == KR_PORT_STATS_TX_BYTE_RATE_OFF || off == KR_PORT_STATS_TX_PACKET_RATE_OFF;
}

// (counter, sample, rate) of the four rates.
struct rate_triple_t {
    uint64_t kr_port_entry_t::*counter;
    uint64_t kr_port_entry_t::*sample;
    uint64_t kr_port_entry_t::*rate;
};
constexpr rate_triple_t kRates[] = {
    {&kr_port_entry_t::rx_packets, &kr_port_entry_t::rx_packets_sample, &kr_port_entry_t::rx_packet_rate},
    {&kr_port_entry_t::rx_bytes, &kr_port_entry_t::rx_bytes_sample, &kr_port_entry_t::rx_byte_rate},
    {&kr_port_entry_t::tx_packets, &kr_port_entry_t::tx_packets_sample, &kr_port_entry_t::tx_packet_rate},
    {&kr_port_entry_t::tx_bytes, &kr_port_entry_t::tx_bytes_sample, &kr_port_entry_t::tx_byte_rate},
};

void update_rates(kr_port_entry_t *e)
{
    for (const rate_triple_t &r : kRates) {
        // The whole counters: an uplink moves 2^32 bytes in 5 s at about
        // 6.9 Gbit/s, so the low 32 bits may wrap more than once between two
        // samples. Modulo 2^64, a clear's lowered sample still gives what came.
        const uint64_t counter = kr_word_get(e->*r.counter);
        const uint64_t delta = counter - e->*r.sample;
        e->*r.sample = counter;
        kr_word_set(e->*r.rate,
                    rate_calculation_decay_average(delta / KR_RATE_INTERVAL_SEC, kr_word_get(e->*r.rate), e->rate_weight));
    }
}

}  // namespace

uint64_t rate_calculation_decay_average(uint64_t sample, uint64_t old, uint32_t weight)
{
    if (weight > 100) weight = 100;
    unsigned __int128 v = ((unsigned __int128)(100 - weight) * old + (unsigned __int128)100 * weight * sample) / 100;
    return v > UINT64_MAX ? UINT64_MAX : (uint64_t)v;
}

int kr_get_port_stats(uint32_t ltl, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    uint8_t *out = static_cast<uint8_t *>(buf);
    for (uint32_t i = 0; i < KR_PORT_STATS_FIELDS; i++) kr_put_le64(out + 8 * i, kr_word_get(e->*kStatsFields[i]));
    return KR_DPA_STATUS_OK;
}

int kr_set_port_stats(uint32_t ltl, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    PT_INFO("Setting port stats for ltl %d", ltl);
    const uint8_t *in = static_cast<const uint8_t *>(buf);
    for (uint32_t i = 0; i < KR_PORT_STATS_FIELDS; i++)
        if (!is_rate_field(8 * i)) kr_word_set(e->*kStatsFields[i], kr_get_le64(in + 8 * i));
    // The lanes count on beside the restore.
    for (const rate_triple_t &r : kRates) e->*r.sample = kr_word_get(e->*r.counter);
    return KR_DPA_STATUS_OK;
}

int kr_clear_port_stats(uint32_t ltl, const void *)
{
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    PT_INFO("Clearing port stats for ltl %d", ltl);
    // The samples move below zero by what was counted, so that the next delta
    // (taken modulo 2^32) is what arrived since the last computation.
    for (const rate_triple_t &r : kRates) e->*r.sample -= kr_word_get(e->*r.counter);
    const uint64_t rx = kr_word_get(e->rx_packets);
    if (rx != 0) kr_word_set(e->rx_packets_before_clear, rx);   // the beacon tick reads it
    for (uint32_t i = 0; i < KR_PORT_STATS_FIELDS; i++)
        if (!is_rate_field(8 * i)) kr_word_set(e->*kStatsFields[i], 0);
    kr_l2lisp_clear_port_stats(ltl);
    return KR_DPA_STATUS_OK;
}

int kr_update_rate_eth_veth_all(uint32_t)
{
    if (kr_port_table_p == nullptr) return KR_DPA_STATUS_BAD_ARG;
    for (kr_ltl_t ltl = 0; ltl <= KR_MAX_LTL; ltl++) {
        kr_port_entry_t *e = &kr_port_table_p[ltl];
        if (!e->valid) continue;
        if (e->port_type != KR_PORT_TYPE_PHYS && e->port_type != KR_PORT_TYPE_VIRT) continue;
        if (e->port_state != KR_PORT_STATE_UP) continue;
        int rc = kr_update_rate_eth_veth(ltl);
        if (rc != KR_DPA_STATUS_OK) return rc;
    }
    return KR_DPA_STATUS_OK;
}

int kr_set_port_rate_stats(uint32_t ltl, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    const uint8_t *in = static_cast<const uint8_t *>(buf);
    kr_word_set(e->rx_byte_rate, kr_get_le64(in + KR_PORT_STATS_RX_BYTE_RATE_OFF));
    kr_word_set(e->rx_packet_rate, kr_get_le64(in + KR_PORT_STATS_RX_PACKET_RATE_OFF));
    kr_word_set(e->tx_byte_rate, kr_get_le64(in + KR_PORT_STATS_TX_BYTE_RATE_OFF));
    kr_word_set(e->tx_packet_rate, kr_get_le64(in + KR_PORT_STATS_TX_PACKET_RATE_OFF));
    return KR_DPA_STATUS_OK;
}

int kr_update_rate_eth_veth(uint32_t ltl)
{
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    update_rates(e);
    return KR_DPA_STATUS_OK;
}
