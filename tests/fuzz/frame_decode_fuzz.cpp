// libFuzzer target for the frame decoders and the frame path. Each input is
// a frame as a port received it: its header decoders run on it with and
// without their checks, the basic parse with and without its quick path
// (which must agree), then a list of its copies goes through
// kr_sched_packet_list and every real stage on a small switch (two bridge
// domains, access ports, a virtual trunk that tags in hardware, an uplink
// trunk that tags in software). A crash, a sanitizer report, a packet, a
// context or a data-path heap block not given back after the input is a
// finding. The stages of every subsystem are registered, as the module's
// data-path start leaves them, and the features are configured on VLAN 10's
// access port 50 and its VLAN: an ingress ACL of 1,000 IPv4 rules from the
// supervisor peer's compiler, a QoS policy of 8 classes whose class is
// marked and policed, DHCP snooping and ARP inspection with the port guarded,
// a zone with its service VM whose member the port is, a five-tuple input
// flow monitor, and a service path of one layer-2 node the port is bound to.
// A segment's VM port is the fourth source: its frames to the segment's
// remote address leave encapsulated through the VXLAN interface on VLAN 10
// to the remote VTEP behind the uplink, whose tunnel frames to the interface
// are decapsulated into the segment.
//
// Input: a selector byte, two bytes of tag control information, one byte of
// mapped length, then the frame. Selector bits 0-1 pick the receiving port,
// bit 2 puts the tag in the packet's metadata, bits 3-4 give the number of
// copies less one, bit 5 maps only as many bytes as the length byte says,
// bit 6 makes every other copy one byte shorter, bit 7 hands the two tag
// bytes to the basic parse as the scheduler's tag too, where the parse with
// its quick path is held against the full parse.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "dp_fuzz_start.h"
#include "unit/parse_record.h"
#include "kr_bytes.h"
#include "kr_lacp_pdu_utils.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krbd_multimac.h"
#include "krl2table.h"
#include "krpacket.h"
#include "krparse.h"
#include "krport_ingress.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"
#include "kr_l3_module.h"
#include "kracl.h"
#include "kracl_flow.h"
#include "kracl_pinst.h"
#include "krarp.h"
#include "krdhcps.h"
#include "krdhcps_binding_table.h"
#include "krdpa_call.h"
#include "kripdb.h"
#include "krlisp.h"
#include "krnf_parser.h"
#include "krplatform_vmk.h"
#include "krqos.h"
#include "krqos_table.h"
#include "if_llatbl.h"
#include "krl2_lookup.h"
#include "krnf_config.h"
#include "krpixmtable.h"
#include "krsdp.h"
#include "krsdp_vsn.h"
#include "krvsim.h"
#include "qos_driver.h"
#include "sup_acl_compiler.h"

namespace {

constexpr uint32_t kAccess10 = 50, kAccessOther10 = 51, kVtrunk = 52, kAccess20 = 53, kUplink = 20;
constexpr uint32_t kZoneInside = 54, kZoneOutside = 55;
constexpr uint32_t kXface = 56, kSegVm = 57, kNodePort = 58;
constexpr uint32_t kSources[4] = {kAccess10, kVtrunk, kUplink, kSegVm};
constexpr uint32_t kMaxFrame = 2048;
constexpr uint32_t kAllHeaders = 0x7ffff;

constexpr uint32_t kLocalIp = 0x0A000001, kVtepIp = 0x0A010001;
const uint8_t kXfaceMac[6] = {0x02, 0, 0, 0, 0, 0x38};
const uint8_t kHopMac[6] = {0x00, 0x11, 0x22, 0, 0, 0x01};
const uint8_t kRemoteMac[6] = {0x00, 0x50, 0x56, 0x80, 0, 0x01};

int g_device;
uint32_t g_bd10 = 0, g_bd20 = 0, g_seg_bd = 0;
dp_fuzz_held_t g_held{};

// Every port sends what it is given at once.
uint32_t send_all(uint32_t, void *, vmk_PktList list)
{
    kr_platform_pktlist_free(list);
    return 0;
}

uint32_t make_bd(uint16_t vlan)
{
    kr_bd_info_t r{};
    r.vdc = 1;
    r.swbd = vlan;
    r.vlan = vlan;
    r.bd_type = KR_BD_TYPE_VLAN;
    if (kr_create_bd_info(KR_BD_CREATOR_AGENT, &r) != 0 || r.hwbd == 0) dp_fuzz_fail("kr_create_bd_info failed");
    return r.hwbd;
}

void join(uint32_t ltl, uint32_t hwbd)
{
    uint8_t rec[4];
    kr_put_le32(rec, ltl);
    if (kr_add_bd_port(hwbd, rec) != 0) dp_fuzz_fail("kr_add_bd_port failed");
}

kr_port_entry_t *make_port(uint32_t ltl, uint32_t type, uint8_t mode, uint16_t native)
{
    uint8_t rec[4];
    kr_put_le32(rec, type);
    if (kr_create_port(ltl, rec) != 0) dp_fuzz_fail("kr_create_port failed");
    kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
    e->port_mode = mode;
    e->cp_info.port_mode = mode;
    e->native_vlan = native;
    e->platform_device = &g_device;
    e->transmit_list = send_all;
    if (mode == KR_PORT_MODE_TRUNK) {
        if (type == KR_PORT_TYPE_VIRT && kr_ltl_set_port_mode(ltl, KR_PORT_MODE_TRUNK) != 0)
            dp_fuzz_fail("kr_ltl_set_port_mode failed");
        e->port_mode = mode;
        kr_set_trunk_cbl_state(ltl, 10, 1);
        kr_set_trunk_cbl_state(ltl, 20, 1);
    } else {
        e->cbl_state = 1;
        e->cp_info.cbl_state = 1;
    }
    return e;
}

// The addresses of the committed frames that the switch knows in advance.
void known_addresses(bool flush)
{
    const struct {
        uint8_t mac[6];
        uint32_t ltl;
    } known[] = {
        {{0x02, 0, 0, 0, 0, 0x02}, kAccessOther10},
        {{0x02, 0, 0, 0, 0, 0x0b}, kAccessOther10},
        {{0x02, 0, 0, 0, 0, 0x0c}, kVtrunk},
        {{0x02, 0, 0, 0, 0, 0x22}, kUplink},
        {{0x02, 0, 0, 0, 0, 0x38}, kXface},
        {{0x00, 0x11, 0x22, 0, 0, 0x01}, kUplink},
        {{0x02, 0, 0x0c, 0, 0, 30}, kNodePort},
        {{0x02, 0, 0, 0, 0, 0x06}, KR_LTL_SDP},
    };
    for (uint32_t hwbd : {g_bd10, g_bd20}) {
        if (flush) bridge_rtflush(&ft, 0xff, (uint16_t)hwbd);
        for (const auto &k : known) bridge_rtinsert(&ft, k.mac, IFBAF_STATIC, k.ltl, nullptr, (uint16_t)hwbd);
    }
}

// With an interface or the service port on VLAN 10, ARP learns its senders
// there and the node's resolution comes and goes: all but the VTEP's next hop
// go, sticky or not.
void forget_arp()
{
    auto *t = static_cast<lltable *>(kr_bd_table[g_bd10].arp_table);
    struct entry_t {
        uint32_t addr, app;
        uint64_t ctxt;
    };
    std::vector<entry_t> learned;
    for (const llentry *head : t->buckets)
        for (const llentry *e = head; e != nullptr; e = e->next)
            if (e->addr != kVtepIp) learned.push_back({e->addr, e->app, e->app_ctxt});
    for (const entry_t &e : learned) lltable_del_entry(t, e.addr, e.app, e.ctxt);
}

// Unlearns what an input may have taught the switch: the frame's source
// address, and that of the frame inside an injected one. Cheaper than a
// flush, and every input meets the same table.
void forget(const uint8_t *frame, uint32_t len)
{
    for (uint32_t off : {6u, 6u + KR_INJECT_HDR_LEN, 6u + KR_INJECT_HDR_LEN_TAGGED, 6u + KR_VXLAN_OUTER_HDR}) {
        if (off + 6 > len) continue;
        for (uint32_t hwbd : {g_bd10, g_bd20, g_seg_bd}) bridge_rtdaddr(&ft, frame + off, 0, (uint16_t)hwbd);
    }
    known_addresses(false);
    if (kr_l2_seg_update((uint16_t)g_seg_bd, kRemoteMac, kUplink, kVtepIp, 1) != 0)
        dp_fuzz_fail("the remote address was refused");
    forget_arp();
}

// ---- Every stage and every feature -----------------------------------------------------------

uint32_t acl_op(uint16_t number, uint32_t ident, void *buf1, void *arg3)
{
    const kr_dpa_op_t *row = kr_dpa_op_table_lookup(number);
    if (row == nullptr) dp_fuzz_fail("an ACL operation has no row");
    return row->handler(ident, buf1, arg3);
}

// An ingress list of 1,000 five-tuple rules and a last permit of everything,
// through the operations as the agent downloads it.
void acl_on(uint32_t ltl)
{
    std::mt19937 rng(1000);
    sup_acl::RuleSet set = sup_acl::five_tuple_rules(rng, 1000);
    sup_acl::Rule all;
    all.id = 1001;
    for (uint16_t f : set.dims) all.ranges.push_back({0, sup_acl::field_max(set.kind, f)});
    set.rules.push_back(all);
    const sup_acl::Trie t = sup_acl::compile(set, {.bucket = 8, .spfac = 4, .max_nodes = 30000});
    uint8_t open[KR_ACL_OPEN_REC_SIZE] = {};
    if (acl_op(KR_OP_OPEN_ACL_SES, 0, open, nullptr) != 0) dp_fuzz_fail("the ACL session did not open");
    const uint32_t ses = kr_get_le32(open);
    std::vector<uint8_t> plcy(KR_ACL_PLCY_REC_SIZE, 0);
    kr_put_le32(&plcy[KR_ACL_PLCY_ID], 1);
    plcy[KR_ACL_PLCY_STATS] = 1;
    kr_put_le32(&plcy[KR_ACL_PLCY_NUMRULES], (uint32_t)t.rules.size());
    kr_put_le32(&plcy[KR_ACL_PLCY_ROOT], 101);
    plcy[KR_ACL_PLCY_KIND] = KR_ACL_KIND_IPV4;
    uint32_t count = (uint32_t)plcy.size() - KR_ACL_PLCY_FIXED_SIZE;
    if (acl_op(KR_OP_ADD_ACL, ses, plcy.data(), &count) != 0) dp_fuzz_fail("the ACL was refused");
    for (const sup_acl::bytes &p : sup_acl::pieces(t)) {
        std::vector<uint8_t> req(KR_ACL_NODE_REQ_FIXED_SIZE, 0);
        kr_put_le32(&req[KR_ACL_NODE_REQ_ID], 1);
        req.insert(req.end(), p.begin(), p.end());
        count = (uint32_t)req.size() - KR_ACL_NODE_REQ_FIXED_SIZE;
        if (acl_op(KR_OP_ADD_ACL_NODE, ses, req.data(), &count) != 0) dp_fuzz_fail("a classifier piece was refused");
    }
    uint8_t inst[KR_ACL_PINST_REC_SIZE] = {};
    kr_put_le32(&inst[KR_ACL_PINST_LTL], ltl);
    inst[KR_ACL_PINST_DIR] = KR_ACL_DIR_INGRESS;
    kr_put_le32(&inst[KR_ACL_PINST_ACL_ID], 1);
    if (acl_op(KR_OP_ADD_ACL_PINST, ses, inst, nullptr) != 0) dp_fuzz_fail("the ACL instance was refused");
    uint8_t resp[KR_PDL_RESP_SIZE];
    if (acl_op(KR_OP_SES_VERIFY, ses, resp, nullptr) != 0 || acl_op(KR_OP_SES_COMMIT, ses, resp, nullptr) != 0)
        dp_fuzz_fail("the ACL was not committed");
}

qos_driver::bytes with_words(std::initializer_list<uint32_t> words, const qos_driver::bytes &rec)
{
    qos_driver::bytes b;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++) b.push_back((uint8_t)(w >> (8 * i)));
    b.insert(b.end(), rec.begin(), rec.end());
    return b;
}

qos_driver::bytes bitmap(uint32_t size, uint32_t bit)
{
    qos_driver::bytes v(20, 0);
    kr_put_le32(v.data(), size);
    v[4 + bit / 8] = (uint8_t)(1u << (bit % 8));
    return v;
}

// 8 classes of DSCP 40, CoS 7 or a UDP port range; the 5th (port 2000) is
// policed (transmitting) and marked DSCP 46.
void qos_on(uint32_t ltl)
{
    uint8_t open[4] = {};
    if (kr_qos_open(1, open) != 0) dp_fuzz_fail("the QoS session did not open");
    auto node = [](uint32_t id, const qos_driver::bytes &rec) {
        qos_driver::bytes b = with_words({id, 0}, rec);
        uint32_t n = (uint32_t)b.size();
        if (kr_qos_add_pnode(1, b.data(), &n) != 0) dp_fuzz_fail("a QoS node was refused");
    };
    qos_driver::policer_cfg p;
    p.cir = p.pir = 100;
    p.rate_unit = KR_QOS_RATE_PERCENT;
    p.bc = p.be = 20000;
    p.burst_unit = KR_QOS_BURST_USEC;
    node(3000, qos_driver::policer(p));
    std::vector<qos_driver::group> groups;
    for (uint32_t i = 0; i < 8; i++) {
        const uint32_t lo = i == 4 ? 2000 : 3000 + i;
        node(100 + i, qos_driver::classmap(1, {qos_driver::filter(3, bitmap(8, 40)), qos_driver::filter(2, bitmap(4, 7)),
                                                qos_driver::range_filter(9, {{lo, lo}})}));
        groups.push_back(i == 4 ? qos_driver::group{100 + i, 3000, {qos_driver::mark_action(0, 46)}}
                                : qos_driver::group{100 + i});
    }
    qos_driver::bytes b = with_words({1}, qos_driver::policy(groups));
    uint32_t n = (uint32_t)b.size();
    if (kr_qos_add_policy(1, b.data(), &n) != 0) dp_fuzz_fail("the QoS policy was refused");
    qos_driver::bytes req = qos_driver::inst_req(1, qos_driver::pinst(1, 1, KR_QOS_USE_INGRESS, 0, 0, ltl));
    uint8_t res[KR_QOS_RESULT_SIZE];
    if (kr_qos_add_inst(1, req.data(), res) != 0) dp_fuzz_fail("the QoS instance was refused");
    if (kr_qos_verify(1, res) != 0 || kr_qos_commit(1, res) != 0) dp_fuzz_fail("the QoS policy was not committed");
}

// VLAN 10 snooped and inspected, 'ltl' guarded, its client 10.1.1.1 bound.
void snooping_on(uint32_t ltl)
{
    kr_bd_t &bd = kr_bd_table[g_bd10];
    bd.stage_mask |= 1u << 3;
    bd.list_stage_mask |= 1u << 3;
    kr_dhcps_vlan_policy_table_t *vt = kr_dhcps_vlan_policy_table_ptr;
    vt->dhcp_snoop_enable = 1;
    vt->dhcp_vlan_enable[10] = 1;
    vt->dai_vlan[10].dai_enable = 1;
    kr_get_ltl_port_entry(ltl)->dhcps_flags = KR_DHCPS_PORT_IPSG;
    kr_dhcps_be_t be{};
    const uint8_t ip[4] = {10, 1, 1, 1};
    memcpy(&be.ip_addr, ip, 4);
    be.vlan = 10;
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x01};
    memcpy(be.mac, mac, 6);
    be.lltl = ltl;
    be.lease = KR_DHCPS_LEASE_INFINITE;
    be.type = KR_DHCPS_BE_DYNAMIC;
    vmk_SpinlockLock(dhcps_bt_lock);
    const uint32_t rc = kr_dhcps_binding_entry_insert(&kr_dhcp_bt, &be, 0, nullptr);
    vmk_SpinlockUnlock(dhcps_bt_lock);
    if (rc != 0) dp_fuzz_fail("the binding was refused");
}

// Zone 1: its service VM's inside and outside ports, and 'member'.
void zone_on(uint32_t inside, uint32_t outside, uint32_t member)
{
    std::vector<uint8_t> rec(KR_VZONE_REC_SIZE, 0);
    kr_put_le16(&rec[KR_VZONE_OFF_ID], 1);
    kr_put_le32(&rec[KR_VZONE_OFF_INSIDE], inside);
    kr_put_le32(&rec[KR_VZONE_OFF_OUTSIDE], outside);
    rec[KR_VZONE_OFF_ACTION] = KR_VZONE_ACTION_DENY;
    kr_put_le32(&rec[KR_VZONE_OFF_MEMBERS], member);
    rec[KR_VZONE_OFF_COUNT] = 1;
    if (kr_vsim_insert_vzone_entry(0, rec.data()) != 0) dp_fuzz_fail("the zone was refused");
}

void nf_add(uint32_t session, uint32_t id, uint32_t type, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> rec(8);
    kr_put_le32(&rec[0], id);
    kr_put_le32(&rec[4], type);
    rec.insert(rec.end(), payload.begin(), payload.end());
    uint32_t len = (uint32_t)rec.size();
    if (kr_nf_add_monitor_config(session, rec.data(), &len) != 0) dp_fuzz_fail("a flow monitoring record was refused");
}

void nf_put(std::vector<uint8_t> &b, std::initializer_list<uint32_t> words)
{
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++) b.push_back((uint8_t)(w >> (8 * i)));
}

// Monitor 1 of 1,024 entries a processor on the input of 'ltl': the five
// tuple as key, bytes, packets and the last time as its counters.
void monitor_on(uint32_t ltl)
{
    uint8_t open[8];
    kr_put_le32(open, 1);
    kr_put_le32(open + 4, 0);
    if (kr_nf_ses_open(0, open) != 0) dp_fuzz_fail("the flow monitoring session did not open");
    const uint32_t ses = kr_get_le32(open);

    std::vector<uint8_t> mon(475, 0);
    memcpy(mon.data(), "fuzz1", 5);
    kr_put_le32(&mon[128], 1);
    kr_put_le32(&mon[132], 1024);
    kr_put_le32(&mon[136], 1);
    nf_add(ses, 1, 11, mon);
    nf_add(ses, 1, 13, std::vector<uint8_t>(76, 0));

    struct field_t {
        uint32_t id, kind, size, offset;
    };
    const field_t fields[] = {{74, 1, 4, 28},  {77, 1, 4, 32},  {28, 1, 1, 36},  {25, 1, 1, 37},
                              {111, 1, 2, 38}, {112, 1, 2, 40}, {159, 2, 4, 44}, {157, 2, 4, 48}, {175, 2, 4, 52}};
    std::vector<uint8_t> def;
    nf_put(def, {7, 28, 6, 3, 0, 16, 12, 0, 56, 0, 2, 0});
    def.push_back(0);
    def.push_back(0);
    nf_put(def, {0, 0, (uint32_t)std::size(fields)});
    for (const field_t &f : fields) nf_put(def, {1, f.id, f.kind, f.size, f.offset, 0});
    nf_add(ses, 1, 7, def);

    using cmd_t = std::array<uint32_t, 4>;
    const std::vector<cmd_t> first = {{36, 28, 4, 0},  {0, 32, 4, 0},   {0, 36, 1, 0},  {0, 37, 1, 0},  {38, 0, 0, 0},
                                      {41, 38, 2, 0},  {0, 40, 2, 0},   {37, 0, 0, 0},  {133, 0, 0, 4}, {98, 44, 4, 0},
                                      {0, 48, 4, 0},   {122, 52, 4, 0}, {135, 0, 0, 0}, {116, 44, 4, 0}, {0, 48, 4, 0},
                                      {122, 52, 4, 0}, {135, 0, 0, 0}};
    const std::vector<cmd_t> last = {{134, 0, 0, 1}, {136, 0, 0, 0}, {137, 0, 0, 0}};
    std::vector<uint8_t> body;
    for (int slot = 0; slot < 12; slot++) {
        const std::vector<cmd_t> &cmds = slot == 4 ? first : slot == 5 ? last : std::vector<cmd_t>{};
        nf_put(body, {9, (uint32_t)(16 * cmds.size())});
        for (const cmd_t &c : cmds) nf_put(body, {c[0], c[1], c[2], c[3]});
    }
    std::vector<uint8_t> build;
    nf_put(build, {10, (uint32_t)(8 + body.size())});
    build.insert(build.end(), body.begin(), body.end());
    nf_add(ses, 1, 10, build);

    std::vector<uint8_t> intf(80, 0);
    kr_put_le32(&intf[0], ltl);
    intf[4] = 1;
    kr_put_le32(&intf[12], 1);
    nf_add(ses, 1, 12, intf);
    if (kr_nf_ses_verify(ses) != 0 || kr_nf_ses_commit(ses) != 0) dp_fuzz_fail("the flow monitor was not committed");
}

// Segment 0x5000 (VLAN 30) with the VM port 'vm' and a remote address behind
// the VTEP, reached through the interface on VLAN 10 and the uplink.
void overlay_on(uint32_t vm)
{
    kr_bd_info_t r{};
    r.vdc = 1;
    r.swbd = 5000;
    r.vlan = 30;
    r.segment_id = 0x5000;
    r.bd_type = KR_BD_TYPE_SEGMENT;
    if (kr_create_bd_info(KR_BD_CREATOR_AGENT, &r) != 0 || r.hwbd == 0) dp_fuzz_fail("the segment was refused");
    g_seg_bd = r.hwbd;
    make_port(kXface, KR_PORT_TYPE_VIRT, KR_PORT_MODE_ACCESS, 10);
    memcpy(kr_get_ltl_port_entry(kXface)->mac, kXfaceMac, 6);
    join(kXface, g_bd10);
    kr_port_entry_t *e = make_port(vm, KR_PORT_TYPE_VIRT, KR_PORT_MODE_ACCESS, 30);
    join(vm, g_seg_bd);
    e->seg_id = 0x5000;
    e->hw_bd = g_seg_bd;
    if (kr_l2_seg_update((uint16_t)g_seg_bd, kRemoteMac, kUplink, kVtepIp, 0) != 0)
        dp_fuzz_fail("the remote address was refused");
    kr_arp_in_learn(g_bd10, kVtepIp, kHopMac);
    // The encapsulation takes the uplink's MTU for the tunnel's.
    kr_port_entry_t *up = kr_get_ltl_port_entry(kUplink);
    up->mtu = 9000;
    up->cp_info.port_state = KR_PORT_STATE_UP;
    kr_l2lisp_act_xfaces[0] = {kXface, kLocalIp, 0, 0, 0};
    l2lisp_num_act_xfaces = 1;
}

// Node 30 (header version 1) in VLAN 10 behind its own port, alone on path
// 10, to which 'ltl' is bound.
void service_on(uint32_t ltl)
{
    const uint8_t service_mac[6] = {0x02, 0, 0, 0, 0, 0x06};
    const uint8_t node_mac[6] = {0x02, 0, 0x0c, 0, 0, 30};
    make_port(KR_LTL_SDP, KR_PORT_TYPE_VIRT, KR_PORT_MODE_ACCESS, 10);
    memcpy(kr_get_ltl_port_entry(KR_LTL_SDP)->mac, service_mac, 6);
    make_port(kNodePort, KR_PORT_TYPE_VIRT, KR_PORT_MODE_ACCESS, 10);
    memcpy(kr_get_ltl_port_entry(kNodePort)->mac, node_mac, 6);
    for (uint32_t l : {(uint32_t)KR_LTL_SDP, kNodePort}) join(l, g_bd10);

    uint8_t rec[KR_VNS_VSN_CFG_SIZE] = {};
    kr_put_le16(rec + KR_VSNC_INDEX, 30);
    rec[KR_VSNC_VALID] = 1;
    kr_put_be32(rec + KR_VSNC_IP, 0x0A0C001E);
    rec[KR_VSNC_TYPE] = 2;
    kr_put_le16(rec + KR_VSNC_BD, (uint16_t)g_bd10);
    if (kr_vns_sdp_vsn_cfg(0, rec) != 0) dp_fuzz_fail("the service node was refused");
    uint8_t word[4];
    for (uint32_t l : {ltl, kAccessOther10}) {
        kr_port_entry_t *e = kr_get_ltl_port_entry(l);
        e->if_index = e->veth_if_index = 0x1A000000u | l;
        kr_put_le32(word, l);
        if (kr_pixm_gltl_set_lltl(0x1A000000u | l, word) != 0) dp_fuzz_fail("a global port number was refused");
    }
    uint8_t bind[KR_VNS_PPCFG_SIZE] = {};
    kr_put_le16(bind + KR_VNSB_VSN, 30);
    memcpy(bind + KR_VNSB_MAC, node_mac, 6);
    if (kr_vns_sdp_ppcfg(KR_VNS_PPCFG_VSN_MAC, bind) != 0) dp_fuzz_fail("the node's MAC was refused");
    uint8_t path[KR_VNS_SVCPATH_CFG_SIZE] = {};
    kr_put_le16(path + KR_SPC_INDEX, 10);
    path[KR_SPC_VALID] = 1;
    path[KR_SPC_SINGLE_NODE] = 1;
    path[KR_SPC_NUM_SVCS] = 1;
    kr_put_le16(path + KR_SPC_SVCS + KR_SPC_SVC_VSN, 30);
    if (kr_vns_sdp_svcpath_cfg(0, path) != 0) dp_fuzz_fail("the service path was refused");
    memset(bind, 0, sizeof bind);
    kr_put_le16(bind + KR_VNSB_SVCPATH, 10);
    kr_put_le32(bind + KR_VNSB_LTL, ltl);
    if (kr_vns_sdp_ppcfg(KR_VNS_PPCFG_BIND, bind) != 0) dp_fuzz_fail("the port's binding was refused");
}

// The starts of the module's data-path start that register stages.
void every_stage()
{
    vmk_TimerQueueCreateProps tq{};
    tq.moduleID = vmk_ModuleCurrentID;
    vmk_NameInitialize(&tq.name, "kr_platform_timer_queue");
    if (kr_timer_queue == nullptr && vmk_TimerQueueCreate(&tq, &kr_timer_queue) != VMK_OK)
        dp_fuzz_fail("no timer queue");
    if (kr_acl_init() != 0 || kr_aclflow_init() != 0 || kr_qos_table_init() != 0 || kr_netflow_init() != 0 ||
        kr_dhcps_init() != 0 || kr_vsim_init() != 0 || kr_arp_init_global_info() != 0 || kr_ipdb_init() != 0 ||
        kr_lisp_init() != 0 || kr_l3_init() != 0 || kr_vns_sdp_init() != 0)
        dp_fuzz_fail("a subsystem's start failed");
}

void start()
{
    // Timers fire only between inputs, when the clock is moved: one that ran
    // beside an input's clean-up held its blocks for seconds, and the check
    // after the input found them missing.
    if (!vmksim_ClockUseVirtual()) dp_fuzz_fail("the virtual clock was refused");
    dp_fuzz_start("frame_decode_fuzz", "frame");
    every_stage();
    g_bd10 = make_bd(10);
    g_bd20 = make_bd(20);
    make_port(kAccess10, KR_PORT_TYPE_VIRT, KR_PORT_MODE_ACCESS, 10);
    make_port(kAccessOther10, KR_PORT_TYPE_VIRT, KR_PORT_MODE_ACCESS, 10);
    make_port(kVtrunk, KR_PORT_TYPE_VIRT, KR_PORT_MODE_TRUNK, 1)->hw_vlan_tx_cap = 1;
    make_port(kAccess20, KR_PORT_TYPE_VIRT, KR_PORT_MODE_ACCESS, 20);
    make_port(kUplink, KR_PORT_TYPE_PHYS, KR_PORT_MODE_TRUNK, 10);
    for (uint32_t ltl : {kAccess10, kAccessOther10, kVtrunk, kUplink}) join(ltl, g_bd10);
    for (uint32_t ltl : {kVtrunk, kAccess20, kUplink}) join(ltl, g_bd20);
    known_addresses(true);
    make_port(kZoneInside, KR_PORT_TYPE_VIRT, KR_PORT_MODE_ACCESS, 10);
    make_port(kZoneOutside, KR_PORT_TYPE_VIRT, KR_PORT_MODE_ACCESS, 10);
    for (uint32_t ltl : {kZoneInside, kZoneOutside}) join(ltl, g_bd10);
    acl_on(kAccess10);
    qos_on(kAccess10);
    snooping_on(kAccess10);
    zone_on(kZoneInside, kZoneOutside, kAccess10);
    monitor_on(kAccess10);
    overlay_on(kSegVm);
    service_on(kAccess10);
    known_addresses(false);
    forget_arp();
    g_held = dp_fuzz_held();
}

vmk_PktHandle *packet(const uint8_t *frame, uint32_t len, uint32_t mapped, int32_t tci)
{
    vmk_PktHandle *pkt = vmksim_PktCreate(frame, len, mapped, 0);
    if (pkt == nullptr) dp_fuzz_fail("no packet");
    if (tci != -1) kr_platform_set_hw_vlan_tag(pkt, (uint16_t)tci);
    return pkt;
}

// Every decoder on one context: with the checks, then every header group;
// and the LACPDU decoder on the frame as it came.
void decode_alone(const uint8_t *frame, uint32_t len, uint32_t mapped, uint32_t src)
{
    kr_lacp_info_t lacp[2];
    kr_lacp_decode_pdu(src, 0, frame, len, lacp);
    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    if (ctx == nullptr) dp_fuzz_fail("no context");
    kr_packet_setup_context(ctx, packet(frame, len, mapped, -1), src);
    if (kr_eth_decode_n_check_encap(ctx, 1) == 0 && kr_nh_decode_n_check_encap(ctx, 1) == 0) {
        kr_packet_parse_header(ctx, kAllHeaders);
        ctx->ingress_parse = 0x7;
        kr_parse_n_check_packet(ctx);
    }
    if (ctx->platform_pkt != nullptr) kr_platform_free_packet(ctx->platform_pkt);
    kr_free_packet(ctx);
}

// What one basic parse leaves that the other parse must leave too: the
// result, the context (its pointers as offsets into its own frame), the
// counters it moved, the port's drops, and the packet's tag and bytes.
struct parse_outcome_t {
    uint32_t result;
    std::vector<uint8_t> record;
    std::vector<uint64_t> counted;
    uint64_t drops;
    std::vector<uint8_t> packet;
    bool operator==(const parse_outcome_t &) const = default;
};

parse_outcome_t parse_once(const uint8_t *frame, uint32_t len, uint32_t mapped, uint32_t src, int32_t meta_tci,
                           int32_t sched_tci)
{
    parse_outcome_t out{};
    kr_port_entry_t *port = kr_get_ltl_port_entry(src);
    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    if (port == nullptr || ctx == nullptr) dp_fuzz_fail("no port or context");
    std::vector<uint64_t> before(KR_STAT_COUNT);
    for (uint32_t i = 0; i < KR_STAT_COUNT; i++) before[i] = kr_sched_stat((kr_sched_stat_t)i);
    uint64_t drops = port->rx_drops;
    // Fields no step writes keep one pattern in both parses.
    memset(static_cast<void *>(ctx), 0xA5, sizeof *ctx);
    kr_init_packet_context(ctx);
    kr_packet_setup_context(ctx, packet(frame, len, mapped, meta_tci), src);
    out.result = kr_packet_parse_basic(ctx, port, 0, sched_tci);

    out.record = kr_test_parse_record(ctx);
    vmk_PktHandle *pkt = ctx->platform_pkt;
    for (uint32_t i = 0; i < KR_STAT_COUNT; i++) out.counted.push_back(kr_sched_stat((kr_sched_stat_t)i) - before[i]);
    out.drops = port->rx_drops - drops;
    if (pkt != nullptr) {
        uint16_t tag = 0;
        kr_platform_get_hw_vlan_tag(pkt, &tag, nullptr, nullptr);
        out.packet = {(uint8_t)(tag >> 8), (uint8_t)tag};
        std::vector<uint8_t> got(kr_platform_packet_length(pkt));
        if (!got.empty() && vmk_PktCopyBytesOut(got.data(), (uint32_t)got.size(), 0, pkt) != VMK_OK)
            dp_fuzz_fail("the parsed packet cannot be read");
        out.packet.insert(out.packet.end(), got.begin(), got.end());
        kr_platform_free_packet(pkt);
    }
    kr_free_packet(ctx);
    return out;
}

// The basic parse with its quick path and without it (with the VLAN trace
// on, every frame takes the full parse): the two must agree.
void parse_both(const uint8_t *frame, uint32_t len, uint32_t mapped, uint32_t src, int32_t meta_tci,
                int32_t sched_tci)
{
    const uint32_t saved = kr_debug_print_krvlan;
    kr_debug_print_krvlan = saved & ~KR_LVL_DEBUG;
    parse_outcome_t quick = parse_once(frame, len, mapped, src, meta_tci, sched_tci);
    kr_debug_print_krvlan = saved | KR_LVL_DEBUG;
    parse_outcome_t full = parse_once(frame, len, mapped, src, meta_tci, sched_tci);
    kr_debug_print_krvlan = saved;
    if (!(quick == full)) dp_fuzz_fail("the quick and the full basic parse differ");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size - 4 > kMaxFrame) return 0;
    const uint8_t sel = data[0];
    const uint32_t src = kSources[sel & 3];
    const int32_t tci = (sel & 0x04) != 0 ? (int32_t)kr_get_be16(data + 1) : -1;
    const uint32_t copies = ((sel >> 3) & 3) + 1;
    const uint8_t *frame = data + 4;
    const uint32_t len = (uint32_t)(size - 4);
    const uint32_t mapped = (sel & 0x20) != 0 ? data[3] : len;

    // A millisecond an input: rates refill and the timers due run, between inputs.
    vmksim_ClockAdvance(1000);
    decode_alone(frame, len, mapped, src);
    parse_both(frame, len, mapped, src, tci, (sel & 0x80) != 0 ? (int32_t)kr_get_be16(data + 1) : -1);

    vmk_PktList list = nullptr;
    if (kr_platform_pktlist_init(&list) != 0) dp_fuzz_fail("no list");
    for (uint32_t i = 0; i < copies; i++) {
        uint32_t l = (sel & 0x40) != 0 && (i & 1) != 0 && len > 0 ? len - 1 : len;
        kr_platform_pktlist_enqueue(list, packet(frame, l, mapped < l ? mapped : l, tci), nullptr);
    }
    kr_sched_packet_list(src, list, 0, -1);
    if (kr_platform_pktlist_size(list) != 0) dp_fuzz_fail("packets left in the list handed in");
    vmk_PktListFree(list);

    // What the input left behind: nothing once the caches are emptied.
    kr_cache_cleanup();
    forget(frame, len);
    // A multi-MAC clean request is kept until its expiry, which the walker
    // world arms once it has done the request: the walker is let finish and
    // the clock moved past the expiry (the node's timer resolving its
    // address again on the way, which is forgotten again).
    for (int i = 0; i < 50 && dp_fuzz_held().heap_blocks != g_held.heap_blocks; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        vmksim_ClockAdvance(KR_MM_EXPIRY_USEC);
        forget(frame, len);
    }
    dp_fuzz_check_returned(g_held, "a packet was neither sent nor freed");
    return 0;
}
