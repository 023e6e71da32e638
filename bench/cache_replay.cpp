// The replay of a full VLAN configuration through the cache, against a
// running host's data path (through its character device): 4094 VLANs with
// the three snooping sets, 1,000 private-VLAN pairs and 8,192 static MACs,
// over 512 interface nodes. Reports the recording and apply times, the
// data-path calls and bytes of the apply, and the same items programmed one
// by one with the single-item operations in the same run. Also the VLAN-overlap
// check of a 4094-VLAN trunk update with 32 uplinks and 8 port channels in
// the cache, against one LACP read per VLAN and uplink. Figures are reported,
// never enforced; --smoke runs every step on a few items.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "aipc.h"
#include "kr_bytes.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krint32list.h"
#include "krintf_cache.h"
#include "krlog.h"
#include "krmempool.h"
#include "krvlan_caches.h"
#include "krvlan_overlap.h"
#include "kr_upacket.h"
#include "if_index.h"
#include "running_host.h"

namespace {

uint64_t calls, bytes;

// --ops: the apply's calls, time and bytes per operation.
bool per_op;
// --apply-only: the apply alone, for profiling it.
bool apply_only;
struct op_figures {
    uint64_t calls, bytes;
    double ms;
};
op_figures ops[1024];

// The sizes of one run.
struct sizes {
    uint32_t vlans = 4094, pvlan_pairs = 1000, macs = KR_SMAC_POOL_MAX, ports = 512;
};
sizes n;

int counting_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    calls++;
    uint64_t b = size + (count != nullptr ? *count : 0);
    bytes += b;
    if (!per_op || op >= 1024) return kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
    auto t = std::chrono::steady_clock::now();
    int rc = kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
    ops[op].ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
    ops[op].calls++;
    ops[op].bytes += b;
    return rc;
}
int counting_call2(uint32_t op, uint32_t arg, uint32_t flags, void *b1, uint32_t s1, uint32_t *c1, void *b2,
                   uint32_t s2, uint32_t *c2)
{
    calls++;
    bytes += s1 + s2;
    if (!per_op || op >= 1024) return kr_dpa_call_indirect2(op, arg, flags, b1, s1, c1, b2, s2, c2);
    auto t = std::chrono::steady_clock::now();
    int rc = kr_dpa_call_indirect2(op, arg, flags, b1, s1, c1, b2, s2, c2);
    ops[op].ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
    ops[op].calls++;
    ops[op].bytes += s1 + s2;
    return rc;
}
int quiet_log(uint32_t, uint32_t, uint32_t, void *, uint32_t, uint32_t *) { return 0; }

double ms_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void mac_of(uint32_t n, uint8_t m[6])
{
    const uint8_t b[6] = {0x02, 0x00, 0, (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
    memcpy(m, b, 6);
}

// The MAC record of MAC n, in VLAN 1 + n % 4094.
void mac_rec(uint32_t n, uint8_t r[KR_SMAC_REC_SIZE])
{
    memset(r, 0, KR_SMAC_REC_SIZE);
    kr_put_le32(r + KR_SMAC_OFF_LTL, 49 + n % 512);
    mac_of(n, r + KR_SMAC_OFF_MAC);
    r[KR_SMAC_OFF_FLAGS] = 1;
    kr_put_le32(r + KR_SMAC_OFF_SWBD, 1 + n % 4094);
}

void print_ops()
{
    if (!per_op) return;
    for (uint32_t op = 0; op < 1024; op++) {
        if (ops[op].calls == 0) continue;
        printf("      op %4u %8llu calls %9.1f ms %8.1f us/call %10llu bytes\n", op,
               (unsigned long long)ops[op].calls, ops[op].ms, 1000 * ops[op].ms / (double)ops[op].calls,
               (unsigned long long)ops[op].bytes);
    }
    memset(ops, 0, sizeof ops);
}

void record_all(dov_info *s, bool ports)
{
    bmp4096_t all;
    bmp4096_init(&all);
    for (uint32_t v = 1; v <= n.vlans; v++) bmp4096_set_bit(&all, (int)v);
    auto spec_for = [&](uint32_t type, uint32_t index, const void *value) {
        kr_cfg_spec_t item{};
        item.cfg_type = type;
        item.ltl_or_vlan = index;
        item.value = value;
        item.bitmap_op = 1;
        memcpy(item.mac, s->mac, 6);
        return item;
    };
    kr_cfg_spec_t v = spec_for(KR_CFG_TYPE_VLAN, 0, &all);
    kr_vlan_update_cache(&s->cache, &v);
    kr_cfg_spec_t ig = spec_for(KR_CFG_TYPE_IGMP_VLAN, 0, &all);
    kr_igmp_vlan_update_cache(&s->cache, &ig);
    kr_cfg_spec_t dh = spec_for(KR_CFG_TYPE_DHCPS_VLAN, 0, &all);
    kr_dhcps_vlan_update_cache(&s->cache, &dh);
    kr_cfg_spec_t da = spec_for(KR_CFG_TYPE_DAI_VLAN, 0, &all);
    kr_dai_vlan_update_cache(&s->cache, &da);
    for (uint32_t p = 0; p < n.pvlan_pairs; p++) {
        uint32_t primary = 2 + 2 * p, secondary = primary + 1;
        uint8_t t3 = 3, t4 = 4;
        uint16_t pr = (uint16_t)primary;
        kr_cfg_spec_t a = spec_for(KR_CFG_TYPE_PVLAN, primary, &t3);
        a.sub_type = 1;
        kr_pvlan_update_cache(&s->cache, &a);
        kr_cfg_spec_t b = spec_for(KR_CFG_TYPE_PVLAN, secondary, &t4);
        b.sub_type = 1;
        kr_pvlan_update_cache(&s->cache, &b);
        kr_cfg_spec_t c = spec_for(KR_CFG_TYPE_PVLAN, secondary, &pr);
        c.sub_type = 2;
        kr_pvlan_update_cache(&s->cache, &c);
    }
    uint8_t r[KR_SMAC_REC_SIZE];
    for (uint32_t k = 0; k < n.macs; k++) {
        mac_rec(k, r);
        kr_cfg_spec_t m = spec_for(KR_CFG_TYPE_MAC, 1 + k % 4094, r);
        m.sub_type = KR_SMAC_SUB_ADD;
        kr_mac_update_cache(&s->cache, &m);
    }
    uint32_t one = 1;
    for (uint32_t ltl = 49; ports && ltl < 49 + n.ports; ltl++) {
        kr_cfg_spec_t p = spec_for(KR_CFG_TYPE_INTF, ltl, &one);
        p.sub_type = 3;
        kr_intf_update_cache(&s->cache, &p);
    }
}

void one_by_one()
{
    for (uint32_t v = 1; v <= n.vlans; v++) {
        uint8_t bd[172] = {};
        kr_put_le16(bd + 4, (uint16_t)v);
        kr_put_le16(bd + 6, 1);
        kr_put_le32(bd + 32, v);
        counting_call(4, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd, nullptr);
        uint8_t w[4];
        kr_put_le32(w, 0);
        counting_call(157, v, KR_DPA_COPY_IN, w, 4, nullptr);   // IGMP snooping off
        kr_put_le32(w, 1);
        counting_call(320, v, KR_DPA_COPY_IN, w, 4, nullptr);   // DHCP snooping on
        counting_call(323, v, KR_DPA_COPY_IN, w, 4, nullptr);   // ARP inspection on
    }
    for (uint32_t p = 0; p < n.pvlan_pairs; p++) {
        uint16_t primary = (uint16_t)(2 + 2 * p), secondary = (uint16_t)(primary + 1);
        uint8_t rec[8];
        for (auto [vlan, type] : {std::pair<uint16_t, uint32_t>{primary, 3}, {secondary, 4}}) {
            kr_put_le16(rec, vlan);
            kr_put_le16(rec + 2, vlan);
            kr_put_le32(rec + 4, type);
            counting_call(360, 0, KR_DPA_COPY_IN, rec, 8, nullptr);
        }
        kr_put_le16(rec, primary);
        kr_put_le16(rec + 2, secondary);
        kr_put_le32(rec + 4, 0);
        counting_call(149, 0, KR_DPA_COPY_IN, rec, 8, nullptr);
    }
    uint8_t r[KR_SMAC_REC_SIZE];
    for (uint32_t k = 0; k < n.macs; k++) {
        mac_rec(k, r);
        uint8_t bd[172] = {};
        kr_put_le32(bd + 32, 1 + k % 4094);
        counting_call(623, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd, nullptr);
        counting_call(17, kr_get_le32(bd), KR_DPA_COPY_IN, r, sizeof r, nullptr);
    }
}

void destroy_all()
{
    uint8_t w[516] = {};
    kr_put_le32(w, 512);
    memset(w + 4, 0xFF, 512);
    uint32_t len = 516;
    kr_dpa_call_indirect1(362, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_COUNTED, w, 0, &len);
}

// The overlap check of a trunk update carrying every VLAN, by a supervisor
// whose cache holds 32 uplinks and 8 port channels all carrying them, then
// the five-second processing of what it found; against one LACP read per
// VLAN and uplink made alone (what the check costs when it asks per VLAN).
void overlap_check()
{
    for (uint32_t ltl = 17; ltl <= 568; ltl = ltl == 48 ? 561 : ltl + 1) {
        uint8_t w[4];
        kr_put_le32(w, ltl <= 48 ? 1 : 3);
        kr_dpa_call_indirect1(94, ltl, KR_DPA_COPY_IN, w, 4, nullptr);
        if_index_t ifx = 0;
        if (ltl <= 48)
            if_index_phy_eth_port_init(&ifx, 3, ltl - 16, 0);
        else
            if_index_port_channel_init(&ifx, ltl - 560);
        kr_put_le32(w, ifx);
        kr_dpa_call_indirect1(28, ltl, KR_DPA_COPY_IN, w, 4, nullptr);
    }
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x77, 0x00, 0x09};
    dov_info *s = nullptr;
    kr_dov_info_create(kr_mac(mac), &s);
    s->state = KR_DOV_STATE_MODINS_END;
    bmp4096_t trunk;
    bmp4096_init(&trunk);
    for (uint32_t v = 1; v <= n.vlans; v++) bmp4096_set_bit(&trunk, (int)v);
    uint32_t one = 1;
    for (uint32_t ltl = 17; ltl <= 568; ltl = ltl == 48 ? 561 : ltl + 1) {
        kr_cfg_spec_t p{};
        p.cfg_type = KR_CFG_TYPE_INTF;
        p.ltl_or_vlan = ltl;
        p.sub_type = 3;
        p.value = &one;
        kr_intf_update_cache(&s->cache, &p);
        intf_cache *node = s->cache.intf[ltl];
        if (node == nullptr || kr_alloc_bmp(KR_BMP4096_SIZE, &node->vlan_list.cached) != 0) continue;
        bmp4096_copy(node->vlan_list.cached, &trunk);
    }
    uint8_t frame[14] = {};
    memcpy(frame + 6, mac, 6);
    kr_upacket_t pak{};
    pak.mac_start = frame;
    mts_msg_t msg{};
    msg.pak = &pak;

    kr_agent_dpa_call = counting_call;
    calls = bytes = 0;
    auto t0 = std::chrono::steady_clock::now();
    kr_vlan_list_check_and_syslog_multi_pipes(&msg, &trunk, 561, 1);
    double check_ms = ms_since(t0);
    uint64_t check_calls = calls;
    calls = 0;
    t0 = std::chrono::steady_clock::now();
    kr_process_vlan_overlap_info();
    double process_ms = ms_since(t0);
    uint64_t process_calls = calls;
    kr_agent_dpa_call = kr_dpa_call_indirect1;

    calls = 0;
    t0 = std::chrono::steady_clock::now();
    for (uint32_t v = 1; v <= n.vlans; v++)
        for (uint32_t ltl = 17; ltl <= 48; ltl++) {
            uint8_t w[4] = {};
            counting_call(394, ltl, KR_DPA_COPY_OUT, w, 4, nullptr);
        }
    double bare_ms = ms_since(t0);
    printf("  overlap check, %u-VLAN trunk update, 32 uplinks and 8 port channels\n", n.vlans);
    printf("    check              %9.1f ms  %8llu calls\n", check_ms, (unsigned long long)check_calls);
    printf("    processing         %9.1f ms  %8llu calls  (39 syslogs)\n", process_ms,
           (unsigned long long)process_calls);
    printf("    one LACP read per VLAN and uplink, alone %8.1f ms  %8llu calls\n", bare_ms, (unsigned long long)calls);
    printf("  check / one LACP read per VLAN and uplink %6.2f\n", bare_ms > 0 ? check_ms / bare_ms : 0.0);
    kr_int32_list_remove(&dov_list, kr_get_mac_hash(kr_mac(mac)));
    kr_dov_info_delete(s);
    for (uint32_t ltl = 17; ltl <= 568; ltl = ltl == 48 ? 561 : ltl + 1)
        kr_dpa_call_indirect1(95, ltl, KR_DPA_COPY_IN, nullptr, 0, nullptr);
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--smoke") == 0) n = sizes{16, 4, 16, 4};
        if (strcmp(argv[i], "--ops") == 0) per_op = true;
        if (strcmp(argv[i], "--apply-only") == 0) apply_only = true;
    }
    kr_heap_init();
    kr_mempool_init();
    kr_int32_list_init();
    krtest::running_host host("cachereplay", {"--virtual-clock"});
    struct stat st;
    if (!host.ready() || stat((host.root() + KR_DPA_DEVICE_PATH).c_str(), &st) != 0 || kr_dpa_api_init() != 0) {
        fprintf(stderr, "cache_replay: the host did not start\n");
        return 1;
    }
    kr_log_forward = quiet_log;
    for (uint32_t ltl = 49; ltl < 49 + n.ports; ltl++) {
        uint8_t w[4];
        kr_put_le32(w, 2);
        kr_dpa_call_indirect1(94, ltl, KR_DPA_COPY_IN, w, 4, nullptr);
    }
    kr_dov_api_init();
    kr_rix_rt_info.cache_on = 1;
    printf("cache_replay: %u VLANs, 3 snooping sets, %u private-VLAN pairs, %u static MACs, %u interface nodes\n",
           n.vlans, n.pvlan_pairs, n.macs, n.ports);
    double items_ms = 0;
    for (bool ports : {false, true}) {
        const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x77, 0x00, (uint8_t)(ports ? 2 : 1)};
        dov_info *s = nullptr;
        kr_dov_info_create(kr_mac(mac), &s);
        s->state = KR_DOV_STATE_MODINS_START;
        auto t0 = std::chrono::steady_clock::now();
        record_all(s, ports);
        double record_ms = ms_since(t0);
        s->state = KR_DOV_STATE_MODINS_END;
        kr_agent_dpa_call = counting_call;
        kr_smac_dpa_call2 = counting_call2;
        calls = bytes = 0;
        t0 = std::chrono::steady_clock::now();
        kr_dov_cache_apply(s, 0);
        double apply_ms = ms_since(t0);
        kr_agent_dpa_call = kr_dpa_call_indirect1;
        kr_smac_dpa_call2 = kr_dpa_call_indirect2;
        if (!ports) items_ms = apply_ms;
        printf("  %s\n", ports ? "with the interface nodes" : "without interface nodes");
        printf("    recording          %9.1f ms\n", record_ms);
        printf("    apply              %9.1f ms  %8llu calls  %10llu bytes  (target: at most 1000 ms)\n", apply_ms,
               (unsigned long long)calls, (unsigned long long)bytes);
        print_ops();
        destroy_all();
        memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
        kr_int32_list_remove(&dov_list, kr_get_mac_hash(kr_mac(mac)));
        kr_dov_info_delete(s);
    }
    if (apply_only) {
        kr_dov_api_exit();
        kr_dpa_api_exit();
        return 0;
    }
    calls = bytes = 0;
    auto t0 = std::chrono::steady_clock::now();
    one_by_one();
    double single_ms = ms_since(t0);
    destroy_all();
    printf("  the same items one by one %9.1f ms  %8llu calls  %10llu bytes\n", single_ms,
           (unsigned long long)calls, (unsigned long long)bytes);
    print_ops();
    printf("  apply without interface nodes / one by one %6.2f\n", single_ms > 0 ? items_ms / single_ms : 0.0);
    overlap_check();
    kr_dov_api_exit();
    kr_dpa_api_exit();
    return 0;
}
