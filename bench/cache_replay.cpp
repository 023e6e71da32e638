// The replay of a full configuration through the cache, against a running
// host's data path (through its character device): 4094 VLANs with the three
// snooping sets, 1,000 private-VLAN pairs and 8,192 static MACs, then the same
// with 512 ports (480 virtual ports and 32 uplinks) with every per-port item
// of their class set, then the same again with 8 port channels of 4 uplinks
// and 4,000 segments beside it (its apply against the one without them, and
// the longest stretch the apply ran without a heartbeat check: a supervisor
// sees at most one second plus that between two heartbeats). Reports the
// recording and apply times, the data-path
// calls and bytes of the apply, the agent's resident memory the supervisor's
// cache takes, and the same items programmed one by one with the single-item
// operations in the same run (each port item as its own one-field record). Also the VLAN-overlap
// check of a 4094-VLAN trunk update with 32 uplinks and 8 port channels in
// the cache, against one LACP read per VLAN and uplink. Figures are reported,
// never enforced; --smoke runs every step on a few items.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "aipc.h"
#include "kr_bytes.h"
#include "krdemux_api.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krint32list.h"
#include "krintf_cache.h"
#include "krport_cfg_rec.h"
#include "krport_sec_cache.h"
#include "krlog.h"
#include "krmempool.h"
#include "krpc_cfg_cache.h"
#include "krsegment_cache.h"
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
    uint32_t vlans = 4094, pvlan_pairs = 1000, macs = KR_SMAC_POOL_MAX, ports = 480, uplinks = 32;
    uint32_t channels = 8, segments = 4000;   // 4 uplinks a channel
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

// The longest stretch between two heartbeat checks of an apply (or its start
// and its first, its last and its end), in ms.
std::chrono::steady_clock::time_point last_check;
double longest_ms;

int timed_heartbeat_check(uint32_t *last)
{
    auto now = std::chrono::steady_clock::now();
    longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(now - last_check).count());
    last_check = now;
    return kr_demux_check_n_send_dov_heartbeat(last);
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

// The agent's resident memory, in bytes.
long resident()
{
    long pages = 0, rss = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    if (fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
    fclose(f);
    return rss * sysconf(_SC_PAGESIZE);
}

// One per-port item: its sub type, its value as the handler passes it, and
// the one record field that programs it alone.
struct port_item {
    uint32_t sub_type;
    std::vector<uint8_t> value;
    uint32_t rec_flag, rec_off, rec_width;
};

template <typename T>
std::vector<uint8_t> bytes_of(const T &v)
{
    std::vector<uint8_t> b(sizeof v);
    memcpy(b.data(), &v, sizeof v);
    return b;
}

bmp4096_t all_vlans;

// Every item of an uplink or of a virtual port, set to something other than
// its default. The VLAN lists carry a bitmap (bitmap operation 1).
std::vector<port_item> items_of(uint32_t ltl)
{
    auto u16 = [](uint16_t v) { return bytes_of(v); };
    auto u32 = [](uint32_t v) { return bytes_of(v); };
    std::vector<port_item> v = {
        {3, u16(1), KR_PCFG_F_PORT_MODE, KR_PCFG_PORT_MODE, 4},
        {8, u16(1), KR_PCFG_F_ADMIN_STATE, KR_PCFG_ADMIN_STATE, 4},
        {10, u16(10), KR_PCFG_F_PORT_VLAN, KR_PCFG_PORT_VLAN, 4},
        {11, {}, KR_PCFG_F_VLAN_LIST, KR_PCFG_VLAN_LIST, 0},
    };
    if (ltl <= 48) {
        for (port_item i : std::vector<port_item>{{4, u16(9000), KR_PCFG_F_MTU, KR_PCFG_MTU, 4},
                                                   {5, u16(2), KR_PCFG_F_AUTONEG, KR_PCFG_AUTONEG, 4},
                                                   {6, u16(2), KR_PCFG_F_DUPLEX, KR_PCFG_DUPLEX, 4},
                                                   {7, u16(100), KR_PCFG_F_SPEED, KR_PCFG_SPEED, 4},
                                                   {23, u32(ltl % 8), KR_PCFG_F_SGID, KR_PCFG_SGID, 4}})
            v.push_back(i);
        return v;
    }
    std::vector<uint8_t> map(KR_VXLAN_MAP_REQ_ENTRIES + 8 * KR_VXLAN_MAP_REQ_ENTRY_SIZE, 0);
    map[KR_VXLAN_MAP_REQ_CREATE] = 1;
    kr_put_le32(map.data() + KR_VXLAN_MAP_REQ_COUNT, 8);
    for (uint32_t e = 0; e < 8; e++) {
        kr_put_le32(map.data() + KR_VXLAN_MAP_REQ_ENTRIES + 8 * e, 4096 + e);
        kr_put_le32(map.data() + KR_VXLAN_MAP_REQ_ENTRIES + 8 * e + 4, 100 + e);
    }
    std::vector<uint8_t> pinned(128);
    for (uint32_t i = 0; i < 32; i++) kr_put_le32(pinned.data() + 4 * i, i < 2 ? i : 32);
    kr_loop_detect_cfg_t loop{};
    loop.proto_mask = 0x02;
    kr_port_lisp_cfg_t lisp{1, 0x0a000001, 0xffffff00};
    kr_svcbind_cfg_t bind{};
    bind.ltl = ltl;
    bind.valid = 1;
    bind.sp_tbl_indx = 3;
    for (port_item i : std::vector<port_item>{
             {13, u32(1), KR_PCFG_F_PSEC_ENABLE, KR_PCFG_PSEC_ENABLE, 4},
             {14, u32(0), KR_PCFG_F_PSEC_LEARN, KR_PCFG_PSEC_LEARN, 4},
             {15, u32(8), KR_PCFG_F_PSEC_MAX_ADDR, KR_PCFG_PSEC_MAX_ADDR, 4},
             {16, u32(30), KR_PCFG_F_PSEC_AGE_TIME, KR_PCFG_PSEC_AGE_TIME, 4},
             {17, u32(1), KR_PCFG_F_PSEC_AGE_TYPE, KR_PCFG_PSEC_AGE_TYPE, 4},
             {18, u32(1), KR_PCFG_F_PSEC_STICKY, KR_PCFG_PSEC_STICKY, 4},
             {19, bytes_of(kr_port_dhcps_cfg_t{KR_PORT_SNOOP_KIND_TRUST, 1}), KR_PCFG_F_DHCPS_TRUST,
              KR_PCFG_DHCPS_TRUST, 1},
             {19, bytes_of(kr_port_dhcps_cfg_t{2, 500}), KR_PCFG_F_DHCPS_RATE, KR_PCFG_DHCPS_RATE, 4},
             {20, bytes_of(kr_port_dai_cfg_t{KR_PORT_SNOOP_KIND_TRUST, 1, 0}), KR_PCFG_F_DAI_TRUST, KR_PCFG_DAI_TRUST,
              1},
             {20, bytes_of(kr_port_dai_cfg_t{2, 30, 3}), KR_PCFG_F_DAI_RATE, KR_PCFG_DAI_RATE, 4},
             {21, u32(1), KR_PCFG_F_IPSG, KR_PCFG_IPSG, 1},
             {22, map, KR_PCFG_F_VLAN_VXLAN_MAP, KR_PCFG_VLAN_VXLAN_MAP, 0},
             {24, pinned, KR_PCFG_F_PINNED_SGIDS, KR_PCFG_PINNED_SGIDS, 0},
             {35, bytes_of(lisp), KR_PCFG_F_LISP, KR_PCFG_LISP_ENABLE, 1},
             {36, u32(1), KR_PCFG_F_ISCSI_MP, KR_PCFG_ISCSI_MP, 4},
             {37, u32(1), KR_PCFG_F_UUFB_OVERRIDE, KR_PCFG_UUFB_OVERRIDE, 4},
             {38, u32(1), KR_PCFG_F_L2LISP, KR_PCFG_L2LISP, 4},
             {52, u32(1), KR_PCFG_F_L3VNSERVICE, KR_PCFG_L3VNSERVICE, 4},
             {50, u32(1), KR_PCFG_F_AUTO_SMAC_DISABLE, KR_PCFG_AUTO_SMAC_DISABLE, 4},
             {51, bytes_of(loop), KR_PCFG_F_LOOP_DETECT, KR_PCFG_LOOP_DETECT, 0},
             {57, {1}, KR_PCFG_F_VNS_ORG, KR_PCFG_VNS_ORG, 1},
             {58, bytes_of(bind), KR_PCFG_F_SVC_BIND, KR_PCFG_SVC_BIND, 0},
             {61, u16(3001), KR_PCFG_F_SGT, KR_PCFG_SGT, 2},
             {64, u16(1), KR_PCFG_F_MULTI_MAC, KR_PCFG_MULTI_MAC, 1}})
        v.push_back(i);
    return v;
}

// The LTLs of the ports: the uplinks from 17, the virtual ports from 49.
std::vector<uint32_t> port_ltls()
{
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < n.uplinks; i++) v.push_back(17 + i);
    for (uint32_t i = 0; i < n.ports; i++) v.push_back(49 + i);
    return v;
}

uint64_t port_items_recorded;

void record_ports(dov_info *s)
{
    for (uint32_t ltl : port_ltls())
        for (const port_item &i : items_of(ltl)) {
            kr_cfg_spec_t item{};
            item.cfg_type = KR_CFG_TYPE_INTF;
            item.ltl_or_vlan = ltl;
            item.sub_type = i.sub_type;
            item.bitmap_op = 1;
            // The VLAN list is passed as the bitmap itself.
            item.value = i.sub_type == 11 ? (const void *)&all_vlans : (const void *)i.value.data();
            memcpy(item.mac, s->mac, 6);
            kr_intf_update_cache(&s->cache, &item);
            port_items_recorded++;
        }
}

// The port items one by one: each item of each port as a record of its one
// field (what a handler programs when the cache answers 0).
void ports_one_by_one()
{
    kr_port_config_t rec;
    for (uint32_t ltl : port_ltls())
        for (const port_item &i : items_of(ltl)) {
            kr_pcfg_zero(&rec);
            kr_pcfg_put_u32(&rec, KR_PCFG_LTL, ltl);
            const uint8_t *v = i.value.data();
            // DHCP snooping and ARP inspection values follow their kind word.
            if (i.sub_type == 19 || i.sub_type == 20) v += 4;
            uint32_t word = i.value.empty() ? 0 : i.value.size() == 2 ? kr_get_le16(v) : i.value.size() >= 4 ? kr_get_le32(v) : v[0];
            if (i.sub_type == 11) {
                kr_pcfg_put_vlans(&rec, KR_PCFG_VLAN_LIST, &all_vlans);
            } else if (i.sub_type == 22) {
                for (uint32_t e = 0; e < kr_get_le32(v + KR_VXLAN_MAP_REQ_COUNT); e++) {
                    const uint8_t *at = v + KR_VXLAN_MAP_REQ_ENTRIES + KR_VXLAN_MAP_REQ_ENTRY_SIZE * e;
                    kr_pcfg_put_u16(&rec, KR_PCFG_VLAN_VXLAN_MAP + 2 * kr_get_le32(at + 4), (uint16_t)kr_get_le32(at));
                }
            } else if (i.sub_type == 35) {
                kr_pcfg_put_u8(&rec, KR_PCFG_LISP_ENABLE, v[0]);
                kr_pcfg_put_u32(&rec, KR_PCFG_LISP_GATEWAY, kr_get_le32(v + 4));
                kr_pcfg_put_u32(&rec, KR_PCFG_LISP_MASK, kr_get_le32(v + 8));
            } else if (i.sub_type == 20 && i.rec_flag == KR_PCFG_F_DAI_RATE) {
                kr_pcfg_put_u32(&rec, KR_PCFG_DAI_RATE, word);
                kr_pcfg_put_u32(&rec, KR_PCFG_DAI_BURST, kr_get_le32(v + 4));
            } else if (i.rec_width == 0) {
                kr_pcfg_put_bytes(&rec, i.rec_off, v, (uint32_t)i.value.size());   // host order is the record's
            } else if (i.rec_width == 4) {
                kr_pcfg_put_u32(&rec, i.rec_off, word);
            } else if (i.rec_width == 2) {
                kr_pcfg_put_u16(&rec, i.rec_off, (uint16_t)word);
            } else {
                kr_pcfg_put_u8(&rec, i.rec_off, (uint8_t)word);
            }
            kr_pcfg_set_flag(&rec, i.rec_flag);
            counting_call(363, ltl, 2, rec.bytes, sizeof rec.bytes, nullptr);
        }
}

// The replay's port channels (channel 100 + c of uplinks 17 + 4c to 20 + 4c)
// and segments, as their handlers store them.
void record_tables(dov_info *s)
{
    kr_pc_cache_entry_t *t = s->cache.temp_pc_cfg;
    kr_pc_tbl_init(t);
    for (uint32_t c = 0; c < n.channels; c++) {
        if_index_t ifx = 0;
        if_index_eth_port_channel_init(&ifx, 100 + c);
        t[c].channel = 100 + c;
        t[c].ltl = KR_PC_FIRST_LTL + c;
        t[c].ifindex = t[c].global_ltl = ifx;
        for (uint32_t k = 0; k < 4; k++) bmp32_set_bit(&t[c].sg_members[0], (int)(4 * c + k));
    }
    for (uint32_t k = 0; k < n.segments; k++) {
        kr_segment_cfg_t r{};
        r.swbd = 5000 + k;
        r.segment_id = 20000 + k;
        r.group_ip = 0xEF010000 + k;
        r.cfg_flags = 1;
        r.encap_mode = 1;
        r.flood_mode = 1;
        snprintf(r.name, sizeof r.name, "replay-seg-%u", (unsigned)k);
        kr_segment_cfg_set(&s->cache, &r, 2, KR_SEG_ADD);
    }
}

// The channels and segments of 's' out of the data path again.
void drop_tables(dov_info *s)
{
    kr_pc_tbl_init(s->cache.temp_pc_cfg);
    kr_pc_cfg_apply_cache(&s->cache);
    kr_segment_apply_cache(&s->cache);
    kr_mac_apply_cache(&s->cache);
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
    if (ports) record_ports(s);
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
        // Uplinks the host did not make are made here, as data-path ports only.
        if (ltl >= 17 + n.uplinks) {
            kr_put_le32(w, ltl <= 48 ? 1 : 3);
            kr_dpa_call_indirect1(94, ltl, KR_DPA_COPY_IN, w, 4, nullptr);
        }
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
        if (ltl >= 17 + n.uplinks) kr_dpa_call_indirect1(95, ltl, KR_DPA_COPY_IN, nullptr, 0, nullptr);
}

// The uplinks are the host's own, connected and up, so that their NICs take
// the trunk VLANs; the data path gives them LTLs 17 on in order.
bool host_uplinks(const krtest::running_host &host)
{
    if (host.ctl("portset create ps0") != "ok\n") return false;
    for (uint32_t i = 0; i < n.uplinks; i++) {
        char line[96];
        snprintf(line, sizeof line, "port add ps0 uplink vmnic%u mac 00:50:56:00:01:%02x", i, i);
        std::string made = host.ctl(line);
        if (made.rfind("ok\n", 0) != 0) return false;
        std::string id = made.substr(3, made.find('\n', 3) - 3);
        if (host.ctl("port connect " + id) != "ok\n" || host.ctl("port up " + id) != "ok\n") return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--smoke") == 0) n = sizes{16, 4, 16, 4, 8, 2, 20};
        if (strcmp(argv[i], "--ops") == 0) per_op = true;
        if (strcmp(argv[i], "--apply-only") == 0) apply_only = true;
    }
    kr_heap_init();
    kr_mempool_init();
    kr_int32_list_init();
    kr_agent_heap_init();   // the segment batches' buffers
    krtest::running_host host("cachereplay", {"--virtual-clock"});
    struct stat st;
    if (!host.ready() || stat((host.root() + KR_DPA_DEVICE_PATH).c_str(), &st) != 0 || kr_dpa_api_init() != 0) {
        fprintf(stderr, "cache_replay: the host did not start\n");
        return 1;
    }
    kr_log_forward = quiet_log;
    if (!host_uplinks(host)) {
        fprintf(stderr, "cache_replay: the host did not make its uplinks\n");
        return 1;
    }
    for (uint32_t ltl : port_ltls()) {
        if (ltl <= 48) continue;
        uint8_t w[4];
        kr_put_le32(w, 2);
        kr_dpa_call_indirect1(94, ltl, KR_DPA_COPY_IN, w, 4, nullptr);
    }
    bmp4096_init(&all_vlans);
    for (uint32_t v = 1; v <= n.vlans; v++) bmp4096_set_bit(&all_vlans, (int)v);
    kr_dov_api_init();
    kr_rix_rt_info.cache_on = 1;
    printf("cache_replay: %u VLANs, 3 snooping sets, %u private-VLAN pairs, %u static MACs; then %u virtual ports "
           "and %u uplinks with every item\n",
           n.vlans, n.pvlan_pairs, n.macs, n.ports, n.uplinks);
    double items_ms = 0, ports_apply_ms = 0, tables_longest_ms = 0;
    kr_dov_cache_hb_check = timed_heartbeat_check;
    kr_segment_heartbeat_check = timed_heartbeat_check;
    // The passes with and without the tables alternate, each apply's time
    // taken at its best of the rounds (the shared machine's load moves them
    // far more than what they differ in), the first with the interface nodes
    // left out: its ports are programmed there for the first time.
    const int rounds = n.vlans > 100 ? 3 : 1;
    std::vector<int> passes = {0, 1};
    for (int r = 0; r < rounds; r++) passes.insert(passes.end(), {2, 1});
    double ports_best_ms = 0, tables_best_ms = 0;
    bool first_ports = true;
    for (int pass : passes) {
        const bool ports = pass > 0, tables = pass == 2;
        const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x77, 0x00, (uint8_t)(pass + 1)};
        dov_info *s = nullptr;
        kr_dov_info_create(kr_mac(mac), &s);
        s->state = KR_DOV_STATE_MODINS_START;
        long rss0 = resident();
        port_items_recorded = 0;
        auto t0 = std::chrono::steady_clock::now();
        record_all(s, ports);
        if (tables) record_tables(s);
        double record_ms = ms_since(t0);
        long rss1 = resident();
        uint32_t nodes = 0;
        for (intf_cache *node : s->cache.intf) nodes += node != nullptr ? 1 : 0;
        s->state = KR_DOV_STATE_MODINS_END;
        kr_agent_dpa_call = counting_call;
        kr_smac_dpa_call2 = counting_call2;
        calls = bytes = 0;
        longest_ms = 0;
        t0 = std::chrono::steady_clock::now();
        last_check = t0;
        kr_dov_cache_apply(s, 0);
        double apply_ms = ms_since(t0);
        longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(
                                              std::chrono::steady_clock::now() - last_check).count());
        kr_agent_dpa_call = kr_dpa_call_indirect1;
        kr_smac_dpa_call2 = kr_dpa_call_indirect2;
        if (pass == 0) items_ms = apply_ms;
        else if (pass == 1) ports_apply_ms = apply_ms;
        else if (pass == 2) tables_longest_ms = std::max(tables_longest_ms, longest_ms);
        if (pass == 2 && (tables_best_ms == 0 || apply_ms < tables_best_ms)) tables_best_ms = apply_ms;
        if (pass == 1 && !first_ports && (ports_best_ms == 0 || apply_ms < ports_best_ms)) ports_best_ms = apply_ms;
        if (pass == 1) first_ports = false;
        uint32_t channels = 0;
        for (uint32_t c = 0; c < KR_PC_CACHE_ENTRIES; c++) channels += s->cache.pc_cfg[c].ltl != 0 ? 1 : 0;
        printf("  %s\n", tables  ? "with the interface nodes, the port channels and the segments"
                         : ports ? "with the interface nodes"
                                 : "without interface nodes");
        if (tables)
            printf("    %u port channels and %u segments cached after the apply\n", channels,
                   (unsigned)kr_int32_list_count(&s->cache.segment));
        printf("    recording          %9.1f ms  %8llu port items, %u interface nodes of %u ports\n", record_ms,
               (unsigned long long)port_items_recorded, nodes, ports ? n.ports + n.uplinks : 0);
        printf("    resident memory of the supervisor's cache %8.1f MB\n", (double)(rss1 - rss0) / 1e6);
        printf("    apply              %9.1f ms  %8llu calls  %10llu bytes  (target: at most 1000 ms)\n", apply_ms,
               (unsigned long long)calls, (unsigned long long)bytes);
        printf("    longest stretch without a heartbeat check %8.1f ms: a supervisor waits at most %.2f s "
               "(target 1.5 s)\n",
               longest_ms, 1.0 + longest_ms / 1000);
        print_ops();
        if (tables) drop_tables(s);
        t0 = std::chrono::steady_clock::now();
        destroy_all();
        printf("    then every VLAN destroyed (op 362) %9.1f ms\n", ms_since(t0));
        memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
        kr_int32_list_remove(&dov_list, kr_get_mac_hash(kr_mac(mac)));
        kr_dov_info_delete(s);
    }
    kr_dov_cache_hb_check = kr_demux_check_n_send_dov_heartbeat;
    kr_segment_heartbeat_check = kr_demux_check_n_send_dov_heartbeat;
    printf("  apply with %u port channels and %u segments / the same without them %6.2f (best of %d: %.1f ms / %.1f ms; "
           "target at most 1.5); heartbeat gap at most %.2f s (target 1.5 s)\n",
           n.channels, n.segments, ports_best_ms > 0 ? tables_best_ms / ports_best_ms : 0.0, rounds, tables_best_ms,
           ports_best_ms, 1.0 + tables_longest_ms / 1000);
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
    calls = bytes = 0;
    t0 = std::chrono::steady_clock::now();
    one_by_one();
    ports_one_by_one();
    double all_single_ms = ms_since(t0);
    destroy_all();
    printf("  the same items and the port items one by one %9.1f ms  %8llu calls  %10llu bytes\n", all_single_ms,
           (unsigned long long)calls, (unsigned long long)bytes);
    printf("  apply with the interface nodes / one by one %6.2f\n",
           all_single_ms > 0 ? ports_apply_ms / all_single_ms : 0.0);
    overlap_check();
    kr_dov_api_exit();
    kr_dpa_api_exit();
    return 0;
}
