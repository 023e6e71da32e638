// The port-information record of an uplink or virtual port, rq9v's refused
// packet statistics and the sibling modules' host-log switch, as the agent and
// the tools read them through their operations.
#include "dravik_port_info.h"

#include <cstring>

#include "dravik.h"
#include "kr_bytes.h"
#include "kr_host_ports.h"
#include "krlog.h"
#include "krporttable.h"
#include "plessor.h"
#include "rq9v.h"

#define PI_WARN(...) KR_LOG(kr_debug_print_dravik, KR_LVL_WARNING, __VA_ARGS__)
#define PI_TRACE(...) KR_LOG(kr_debug_print_dravik, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// Cuts the text so that the zero byte stays inside the field: with size 16, a text of 20
// characters keeps 15 and the terminator goes to off + 15. The size must be at least 1, since size
// - 1 would wrap at 0.
void put_text(uint8_t *rec, size_t off, uint32_t size, const char *text)
{
    size_t n = strnlen(text, size - 1);
    memcpy(rec + off, text, n);
    rec[off + n] = 0;
}

// Goes from the LTL to a port ID by scanning the table, then from the port ID to a slot through
// the index, and fills the record from that slot. Each failure exit comes before the first write
// to the record.
int fill_uplink(uint32_t ltl, const kr_port_entry_t *entry, uint8_t *rec)
{
    const kr_phys_port_entry_t *first = nullptr;
    for (const kr_phys_port_entry_t &p : kr_phys_port_table) {
        if (p.in_use == 1 && p.ltl == ltl) {
            first = &p;
            break;
        }
    }
    // A matching entry with port ID 0 counts as no port, just like no match.
    if (first == nullptr || first->port_id == 0) {
        PI_WARN("%s: Error getting local phys port for LTL %d\n", "kr_get_dravik_port_info", ltl);
        return -1;
    }
    uint32_t slot = kr_get_port_table_index(first->port_id, KR_PORT_KIND_PHYS);
    // The second test keeps an index beyond the uplink table from being used as a subscript.
    if (slot == KR_NO_SLOT || slot >= KR_PHYS_PORTS) {
        PI_WARN("%s: Error getting local port ID for phys LTL %d port %d\n", "kr_get_dravik_port_info", ltl,
                first->port_id);
        return -1;
    }
    const kr_phys_port_entry_t &p = kr_phys_port_table[slot];
    kr_put_le32(rec + KR_DPI_PORT_TYPE, KR_PORT_KIND_PHYS);
    kr_put_le32(rec + KR_DPI_PORT_ID, p.port_id);
    kr_put_le32(rec + KR_DPI_LTL, p.ltl);
    put_text(rec, KR_DPI_NAME, KR_DPI_NAME_SIZE, p.nic_name);
    put_text(rec, KR_DPI_PG_NAME, KR_DPI_PG_NAME_SIZE, p.pg_name);
    kr_put_le32(rec + KR_DPI_DV_PORT_ID, p.dv_port_id);
    kr_put_le32(rec + KR_DPI_ATTACH_STATUS, p.attach_status);
    kr_put_le32(rec + KR_DPI_ATTACH_SENT, p.attach_sent);
    kr_put_le32(rec + KR_DPI_FLAGS2, p.flags2);
    kr_put_le32(rec + KR_DPI_MORRIN_WADU, p.morrin_wadu);
    kr_put_le32(rec + KR_DPI_DUPLEX, kr_word_get(p.duplex));
    kr_put_le32(rec + KR_DPI_SPEED, kr_word_get(p.speed));
    kr_put_le32(rec + KR_DPI_LINK_STATE, kr_word_get(p.link_state));
    // The bitmap is copied only when the row exists and its size is exactly that of the record's
    // field; otherwise the field keeps the zeros set by the caller.
    const kr_vlan_set_t *vlans = kr_uplink_row(ltl);
    if (vlans != nullptr && vlans->size == KR_DPI_VLAN_BITMAP_SIZE)
        wyr_portset_get_vlans(p.port_id, vlans->bits, rec + KR_DPI_VLAN_BITMAP);
    // The offload flags are held in the switch's port entry and not in the uplink table, which is
    // why this function takes entry and fill_virtual does not.
    uint32_t offload = entry->uplink_offload_flags;
    PI_TRACE("%s: Copying offload flags 0x%x to rixcd pd-port info\n", "kr_get_dravik_port_info", offload);
    kr_put_le32(rec + KR_DPI_OFFLOAD_FLAGS, offload);
    return 0;
}

// Speed, duplex, VLAN bitmap and offload flags are not filled for a virtual port and stay 0.
int fill_virtual(uint32_t ltl, uint8_t *rec)
{
    uint32_t port_id = kr_veth_ltl_to_port_dev(ltl);
    if (port_id == 0) {
        PI_WARN("%s: Error getting local veth port for LTL %d\n", "kr_get_dravik_port_info", ltl);
        return -1;
    }
    uint32_t slot = kr_get_port_table_index(port_id, KR_PORT_KIND_VIRT);
    if (slot == KR_NO_SLOT || slot >= KR_VETH_PORTS) {
        PI_WARN("%s: Error getting local port ID for virtual LTL %d port %d\n", "kr_get_dravik_port_info", ltl,
                port_id);
        return -1;
    }
    const kr_veth_port_entry_t &v = kr_veth_port_table[slot];
    kr_put_le32(rec + KR_DPI_PORT_TYPE, KR_PORT_KIND_VIRT);
    kr_put_le32(rec + KR_DPI_PORT_ID, v.port_id);
    kr_put_le32(rec + KR_DPI_LTL, v.ltl);
    put_text(rec, KR_DPI_NAME, KR_DPI_NAME_SIZE, v.client_name);
    put_text(rec, KR_DPI_PG_NAME, KR_DPI_PG_NAME_SIZE, v.pg_name);
    kr_put_le32(rec + KR_DPI_DV_PORT_ID, v.dv_port_id);
    kr_put_le32(rec + KR_DPI_ATTACH_STATUS, v.attach_status);
    kr_put_le32(rec + KR_DPI_ATTACH_SENT, v.attach_sent);
    // The same field has another source for each kind of port: vm_info_set here, flags2 for an
    // uplink. Likewise the link state below is the entry's enabled value. A reader has to look at
    // the port type first.
    kr_put_le32(rec + KR_DPI_FLAGS2, v.vm_info_set);
    kr_put_le32(rec + KR_DPI_LINK_STATE, v.enabled);
    return 0;
}

}  // namespace

int kr_get_dravik_port_info(uint32_t ltl, void *out)
{
    PI_TRACE("%s: ltl %d\n", __func__, ltl);
    // The range test comes first, so an LTL above KR_MAX_LTL is not passed to the lookup.
    const kr_port_entry_t *entry = ltl <= KR_MAX_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
    if (entry == nullptr || out == nullptr) return -1;
    auto *rec = static_cast<uint8_t *>(out);
    // The caller must supply KR_DRAVIK_PORT_INFO_SIZE bytes. They are cleared before the kind of
    // port is known, so a later -1 leaves a zeroed record and not the caller's old contents.
    memset(rec, 0, KR_DRAVIK_PORT_INFO_SIZE);
    if (kr_ltl_is_phys(ltl)) return fill_uplink(ltl, entry, rec);
    if (kr_ltl_is_virt(ltl)) return fill_virtual(ltl, rec);
    PI_TRACE("%s: Not a phy/veth ltl %d\n", __func__, ltl);
    return -1;
}

// The first argument is ignored, as the counters are not kept per unit here. A null buffer gives
// 1, not the -1 of the port record.
int kr_get_pd_pktstats(uint32_t, void *out)
{
    if (out == nullptr) {
        PI_TRACE("%s: NULL stats parameter\n", __func__);
        return 1;
    }
    wyr_pkt_stats_t stats{};
    wyr_get_pkt_stats(&stats);
    auto *rec = static_cast<uint8_t *>(out);
    const uint64_t counters[KR_PD_PKTSTATS_COUNTERS] = {
        stats.tx_port_disabled, stats.tx_port_invalid, stats.tx_no_resources, stats.tx_out_of_slots,
        stats.tx_other,         stats.in_port_disabled, stats.in_port_invalid, stats.in_other};
    // Entry 0 is the time of the last clearing, so the time that belongs to counter i is entry i +
    // 1. Reordering the counters means reordering these as well.
    const vmk_TimeVal *times[KR_PD_PKTSTATS_COUNTERS + 1] = {
        &stats.cleared,   &stats.tx_last[0], &stats.tx_last[1], &stats.tx_last[2], &stats.tx_last[3],
        &stats.tx_last[4], &stats.in_last[0], &stats.in_last[1], &stats.in_last[2]};
    for (uint32_t i = 0; i < KR_PD_PKTSTATS_COUNTERS; i++) kr_put_le64(rec + 8 * i, counters[i]);
    // Runs one step further than the counters because of that extra entry. Only the seconds are
    // stored, cut to 32 bits.
    for (uint32_t i = 0; i <= KR_PD_PKTSTATS_COUNTERS; i++)
        kr_put_le32(rec + KR_PD_PKTSTATS_TIMES + 4 * i, static_cast<uint32_t>(times[i]->sec));
    return 0;
}

int kr_clear_pd_pktstats(uint32_t)
{
    wyr_clear_pkt_stats();
    return 0;
}

int kr_get_pd_logging(uint32_t, void *out)
{
    if (out == nullptr) return 1;
    // One answer for two modules: 1 only when both checks return exactly 1, so a single module
    // logging reads as 0.
    uint32_t on = wyr_l2_log_check() == 1 && wyr_rq9v_log_check() == 1 ? 1 : 0;
    kr_put_le32(static_cast<uint8_t *>(out), on);
    return 0;
}

int kr_set_pd_logging(uint32_t, const void *in)
{
    if (in == nullptr) return 1;
    uint32_t on = kr_get_le32(static_cast<const uint8_t *>(in));
    // Both modules get the same word as the caller gave it, which keeps them in step for the
    // combined answer of kr_get_pd_logging.
    wyr_set_l2_logging(on);
    wyr_set_rq9v_logging(on);
    return 0;
}
