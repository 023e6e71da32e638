// The service-node agent's five queries against the host's own data path:
// nodes, paths, port bindings and organisation flags are made there with its
// operations, the queries come from supervisor A over the agent's transport
// and their answers are decoded as A receives them. The connections listed
// are the data path's own: TCP SYNs injected at virtual port vm6 in VLAN 10,
// which stage 2 of the bound port hands to the flow manager; its flow
// counters and their clearing are the data path's too. What the data path
// does not do on its own (refuse a read or a clearing, claim more
// connections than asked) is answered by the test for that case alone.
// Requests and answers are written and read with the supervisor peer's own
// TLV code, from the family's wire layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent_env.h"
#include "aipc.h"
#include "kr_bytes.h"
#include "krdebug.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krportagent.h"
#include "krdov_cache.h"
#include "krint32list.h"
#include "krvnsagent.h"
#include "running_host.h"
#include "sup_tlv.h"

namespace {

using agent_env::bytes;
using agent_env::kA;

constexpr uint32_t kOpcInfo = 0x27814, kOpcVsvc = 0x2781d, kOpcStats = 0x27815, kOpcNodeConns = 0x27817,
                   kOpcPathConns = 0x2781e;
constexpr uint32_t kVnics = 8, kFirstVnic = 49;

::testing::Environment *const the_host = agent_env::use_host([] {
    agent_env::host_cfg c;
    c.name = "vnsquery";
    c.uplinks = 1;
    c.vnics = kVnics;
    c.peers = 1;
    c.handlers = true;
    return c;
}());

using handler_fn = int (*)(mts_msg_t *, uint32_t, uint8_t *, uint32_t);

// A's message handed to 'fn' as the dispatcher would; A's answer, if any.
std::unique_ptr<bytes> ask(handler_fn fn, uint32_t opcode, const bytes &payload, int *rc = nullptr)
{
    agent_env::drop_sent();
    agent_env::send_from(kA, 1300, opcode, payload, 0x5d1);
    agent_env::drain_agent();
    kr_upacket_t *pak = agent_env::next_received();
    EXPECT_NE(pak, nullptr);
    if (pak == nullptr) return nullptr;
    mts_msg_t h = {MTS_MSG_MAGIC, pak, 0, 0};
    const int r = fn(&h, (uint32_t)mts_opc_get(&h), mts_payload_get(&h), mts_payload_size(&h));
    if (rc != nullptr) *rc = r;
    mts_drop(0, &h);
    agent_env::pump(3);
    auto got = agent_env::take(kA, opcode);
    if (got.empty()) return nullptr;
    EXPECT_EQ(got.size(), 1u);
    return std::make_unique<bytes>(got.back().payload);
}

using sup_peer::tlv_view;
using sup_peer::tlv_writer;

// ---- The answers as the supervisor reads them.

// The nested arrays of 'type' in 'v', each loaded; false when one does not parse.
bool nested(const tlv_view &v, uint16_t type, std::vector<tlv_view> *out)
{
    for (const bytes *b : v.all(type)) {
        out->emplace_back();
        if (!out->back().load(*b)) return false;
    }
    return true;
}

// Six one-byte TLVs of type 45.
bool mac_of(const tlv_view &v, uint8_t *mac)
{
    auto parts = v.all(45);
    if (parts.size() != 6) return false;
    for (size_t i = 0; i < 6; i++) {
        if (parts[i]->size() != 1) return false;
        mac[i] = (*parts[i])[0];
    }
    return true;
}

struct veth_t {
    uint32_t veth = 0, word_e = 1;
    uint16_t prof_id = 0;
    uint8_t org = 0, prof_type = 0;
};
struct vsn_t {
    uint16_t indx = 0, vlan = 0, no_of_veth = 0;
    uint32_t sw_bd = 0, ipaddr = 0;
    uint8_t fail_mode = 0, valid = 0, l3_mode = 0, online = 0, mac[6] = {};
    std::vector<veth_t> veths;
};
struct info_t {
    uint8_t sdp_enable = 0, no_of_vsn = 0;
    std::vector<vsn_t> vsn;
};

std::unique_ptr<info_t> parse_info(const bytes &a)
{
    tlv_view top;
    std::vector<tlv_view> nodes;
    auto r = std::make_unique<info_t>();
    if (!top.load(a) || !top.u8(46, &r->sdp_enable) || !top.u8(47, &r->no_of_vsn) || !nested(top, 48, &nodes)) return nullptr;
    for (const tlv_view &n : nodes) {
        vsn_t v;
        std::vector<tlv_view> ports;
        if (!n.u16(0, &v.indx) || !n.u16(2, &v.vlan) || !n.u32(144, &v.sw_bd) || !n.u32(3, &v.ipaddr) ||
            !n.u8(40, &v.fail_mode) || !n.u8(1, &v.valid) || !mac_of(n, v.mac) || !n.u8(104, &v.l3_mode) ||
            !n.u8(106, &v.online) || !n.u16(49, &v.no_of_veth) || !nested(n, 50, &ports))
            return nullptr;
        for (const tlv_view &p : ports) {
            veth_t e;
            if (!p.u32(4, &e.veth) || !p.u16(43, &e.prof_id) || !p.u8(55, &e.org) || !p.u8(108, &e.prof_type) ||
                !p.u32(54, &e.word_e))
                return nullptr;
            v.veths.push_back(e);
        }
        r->vsn.push_back(v);
    }
    return r;
}

struct vnode_t {
    uint16_t indx = 0, l3_port = 1;
    uint8_t type = 0, l3_mode = 0, fail_mode = 0, tcp_stchk = 1, online = 0, version = 0, mac[6] = {};
    uint32_t sw_bd = 0, ipaddr = 0;
};
struct vsvc_t {
    uint8_t is_cluster = 0;
    uint16_t vsn_indx = 0;
    uint32_t prof_type = 0, prof_id = 0;
};
struct vpath_t {
    uint16_t indx = 0;
    uint8_t is_vsn = 0, no_of_svc = 0;
    uint32_t pp_id = 0;
    std::vector<vsvc_t> svc;
};
struct vport_t {
    uint32_t veth = 0;
    uint16_t qbcpath_indx = 0;
    uint8_t org = 0;
};
struct vsvc_info_t {
    uint16_t no_of_nodes = 0, no_of_paths = 0, no_of_ports = 0;
    std::vector<vnode_t> nodes;
    std::vector<vpath_t> paths;
    std::vector<vport_t> ports;
};

std::unique_ptr<vsvc_info_t> parse_vsvc(const bytes &a)
{
    tlv_view top;
    std::vector<tlv_view> nodes, paths, ports;
    auto r = std::make_unique<vsvc_info_t>();
    if (!top.load(a) || !top.u16(47, &r->no_of_nodes) || !top.u16(154, &r->no_of_paths) ||
        !top.u16(155, &r->no_of_ports) || !nested(top, 92, &nodes) || !nested(top, 133, &paths) ||
        !nested(top, 153, &ports))
        return nullptr;
    for (const tlv_view &n : nodes) {
        vnode_t v;
        if (!n.u16(0, &v.indx) || !n.u8(82, &v.type) || !n.u8(104, &v.l3_mode) || !n.u32(144, &v.sw_bd) ||
            !n.u32(3, &v.ipaddr) || !n.u8(40, &v.fail_mode) || !n.u16(105, &v.l3_port) || !n.u8(168, &v.tcp_stchk) ||
            !n.u8(106, &v.online) || !n.u8(142, &v.version) || !mac_of(n, v.mac))
            return nullptr;
        r->nodes.push_back(v);
    }
    for (const tlv_view &p : paths) {
        vpath_t v;
        std::vector<tlv_view> svcs;
        if (!p.u16(91, &v.indx) || !p.u8(131, &v.is_vsn) || !p.u8(125, &v.no_of_svc) || !p.u32(129, &v.pp_id) ||
            !nested(p, 117, &svcs))
            return nullptr;
        for (const tlv_view &x : svcs) {
            vsvc_t e;
            if (!x.u8(132, &e.is_cluster) || !x.u16(91, &e.vsn_indx) || !x.u32(108, &e.prof_type) ||
                !x.u32(110, &e.prof_id))
                return nullptr;
            v.svc.push_back(e);
        }
        r->paths.push_back(v);
    }
    for (const tlv_view &p : ports) {
        vport_t v;
        if (!p.u32(14, &v.veth) || !p.u16(133, &v.qbcpath_indx) || !p.u8(55, &v.org)) return nullptr;
        r->ports.push_back(v);
    }
    return r;
}

// A node's counters by slot of the data path's blocks: 44 packet, 62 flow.
struct stats_t {
    uint16_t indx = 0;
    uint64_t pkt[44] = {}, flow[62] = {};
    size_t pkt_tlvs = 0, flow_tlvs = 0;
};
struct stats_resp_t {
    uint8_t no_of_vsn = 0;
    std::vector<stats_t> vsn;
};

// The wire types of the slots: packet slots 0 to 36 types 4 to 40, 37 to 42
// types 102 to 107; flow slots 0 to 20 types 41 to 61, 21 to 30 types 65 to
// 74, 31 type 64, 32 type 62, 33 type 63, 34 to 60 types 75 to 101.
uint16_t pkt_type(uint32_t slot) { return (uint16_t)(slot <= 36 ? 4 + slot : 102 + (slot - 37)); }
uint16_t flow_type(uint32_t slot)
{
    if (slot <= 20) return (uint16_t)(41 + slot);
    if (slot <= 30) return (uint16_t)(65 + (slot - 21));
    if (slot == 31) return 64;
    if (slot == 32) return 62;
    if (slot == 33) return 63;
    return (uint16_t)(75 + (slot - 34));
}

std::unique_ptr<stats_resp_t> parse_stats(const bytes &a)
{
    tlv_view top;
    std::vector<tlv_view> entries;
    auto r = std::make_unique<stats_resp_t>();
    if (!top.load(a) || !top.u8(47, &r->no_of_vsn) || !nested(top, 0, &entries)) return nullptr;
    for (const tlv_view &e : entries) {
        stats_t st;
        std::vector<tlv_view> all, pkt, flow;
        if (!e.u16(0, &st.indx) || !nested(e, 1, &all) || all.size() != 1 || !nested(all[0], 2, &pkt) ||
            pkt.size() != 1 || !nested(all[0], 3, &flow) || flow.size() != 1)
            return nullptr;
        st.pkt_tlvs = pkt[0].items().size();
        st.flow_tlvs = flow[0].items().size();
        for (uint32_t i = 0; i < 43; i++)
            if (!pkt[0].u64(pkt_type(i), &st.pkt[i])) return nullptr;
        for (uint32_t i = 0; i < 61; i++)
            if (!flow[0].u64(flow_type(i), &st.flow[i])) return nullptr;
        r->vsn.push_back(st);
    }
    return r;
}

struct flow_t {
    uint32_t flow_id = 0, flags = 0, tcp_value_1 = 0, value_81 = 1;
    uint64_t bytes = 0;
    uint16_t tcp_value_2 = 0;
};
struct conn_t {
    uint32_t conn_id = 0, ip_1 = 0, ip_2 = 0, ltl_1 = 0, ltl_2 = 0, segment = 0;
    uint8_t proto = 0, kind = 0, action_1 = 0, action_2 = 0, offload_1 = 0, offload_2 = 0, list_len_1 = 0,
            list_len_2 = 0;
    uint16_t eth_type = 0, value_41 = 0, port_1 = 0, port_2 = 0;
    uint8_t lists[4][3] = {};   // types 162 to 165
    flow_t flows[2];
};
struct conns_t {
    uint64_t cursor = 0;
    uint32_t no_of_conns = 0;
    std::vector<conn_t> conns;
};

std::unique_ptr<conns_t> parse_conns(const bytes &a)
{
    tlv_view top;
    std::vector<tlv_view> entries;
    auto r = std::make_unique<conns_t>();
    if (!top.load(a) || !top.u64(64, &r->cursor) || !top.u32(65, &r->no_of_conns) || !nested(top, 66, &entries))
        return nullptr;
    for (const tlv_view &e : entries) {
        conn_t c;
        std::vector<tlv_view> flows;
        if (!e.u32(67, &c.conn_id) || !e.u8(68, &c.proto) || !e.u8(69, &c.kind) || !e.u16(70, &c.eth_type) ||
            !e.u16(41, &c.value_41) || !e.u32(103, &c.segment) || !e.u32(71, &c.ip_1) || !e.u32(72, &c.ip_2) ||
            !e.u16(73, &c.port_1) || !e.u16(74, &c.port_2) || !e.u32(75, &c.ltl_1) || !e.u32(76, &c.ltl_2) ||
            !e.u8(77, &c.action_1) || !e.u8(78, &c.action_2) || !e.u8(98, &c.offload_1) || !e.u8(99, &c.offload_2) ||
            !e.u8(143, &c.list_len_1) || !e.u8(157, &c.list_len_2) || !nested(e, 79, &flows) || flows.size() != 2)
            return nullptr;
        for (uint16_t t = 162; t <= 165; t++) {
            auto parts = e.all(t);
            if (parts.size() != 3) return nullptr;
            for (size_t i = 0; i < 3; i++) c.lists[t - 162][i] = parts[i]->empty() ? 0 : (*parts[i])[0];
        }
        for (size_t f = 0; f < 2; f++) {
            flow_t &x = c.flows[f];
            if (!flows[f].u32(67, &x.flow_id) || !flows[f].u32(41, &x.flags) || !flows[f].u64(101, &x.bytes) ||
                !flows[f].u32(80, &x.tcp_value_1) || !flows[f].u32(81, &x.value_81) || !flows[f].u16(100, &x.tcp_value_2))
                return nullptr;
        }
        r->conns.push_back(c);
    }
    return r;
}

// ---- The data path's nodes, paths and ports.

int dp_in(uint32_t op, uint32_t arg, bytes rec)
{
    return agent_env::dp(op, arg, KR_DPA_COPY_IN, rec.data(), (uint32_t)rec.size());
}

struct node_def {
    uint16_t indx;
    uint8_t l3;
    uint32_t ip;
    uint16_t hw_bd;
    uint8_t type = 2, fail_mode = 0;
};

int make_node(const node_def &n)
{
    bytes r(KR_VNS_VSN_CFG_SIZE, 0);
    kr_put_le16(&r[KR_VSNC_INDEX], n.indx);
    r[KR_VSNC_VALID] = 1;
    r[KR_VSNC_L3] = n.l3;
    kr_put_be32(&r[KR_VSNC_IP], n.ip);
    r[KR_VSNC_TYPE] = n.type;
    kr_put_le16(&r[KR_VSNC_L3_PORT], 0x1234);
    r[KR_VSNC_FAILMODE] = n.fail_mode;
    r[KR_VSNC_TCP_STATE_CHECK] = 1;
    kr_put_le16(&r[KR_VSNC_BD], n.hw_bd);
    return dp_in(KR_OP_VNS_SDP_VSN_CFG, 0, r);
}

void drop_node(uint16_t indx)
{
    bytes r(KR_VNS_VSN_CFG_SIZE, 0);
    kr_put_le16(&r[KR_VSNC_INDEX], indx);
    dp_in(KR_OP_VNS_SDP_VSN_CFG, 0, r);
}

struct svc_def {
    uint16_t vsn;
    uint8_t cluster;
    uint32_t prof_type, prof_id;
};

int make_path(uint16_t indx, const std::vector<svc_def> &svcs, uint32_t pp_id = 0x01020304)
{
    bytes r(KR_VNS_SVCPATH_CFG_SIZE, 0);
    kr_put_le16(&r[KR_SPC_INDEX], indx);
    r[KR_SPC_VALID] = 1;
    kr_put_le32(&r[KR_SPC_PROFILE_ID], pp_id);
    r[KR_SPC_SINGLE_NODE] = 1;
    r[KR_SPC_NUM_SVCS] = (uint8_t)svcs.size();
    for (size_t s = 0; s < svcs.size(); s++) {
        uint8_t *e = &r[KR_SPC_SVCS + s * KR_SPC_SVC_SIZE];
        e[KR_SPC_SVC_CLUSTER] = svcs[s].cluster;
        kr_put_le16(e + KR_SPC_SVC_VSN, svcs[s].vsn);
        kr_put_le32(e + KR_SPC_SVC_PROFILE_TYPE, svcs[s].prof_type);
        kr_put_le32(e + KR_SPC_SVC_PROFILE_ID, svcs[s].prof_id);
    }
    return dp_in(KR_OP_VNS_SDP_SVCPATH_CFG, 0, r);
}

void drop_path(uint16_t indx)
{
    bytes r(KR_VNS_SVCPATH_CFG_SIZE, 0);
    kr_put_le16(&r[KR_SPC_INDEX], indx);
    dp_in(KR_OP_VNS_SDP_SVCPATH_CFG, 0, r);
}

int bind(uint32_t ltl, uint16_t path)
{
    bytes r(KR_VNS_PPCFG_SIZE, 0);
    kr_put_le16(&r[KR_VNSB_SVCPATH], path);
    kr_put_le32(&r[KR_VNSB_LTL], ltl);
    return dp_in(KR_OP_VNS_SDP_PPCFG, path != 0 ? KR_VNS_PPCFG_BIND : KR_VNS_PPCFG_UNBIND, r);
}

int set_org(uint32_t ltl, uint8_t on)
{
    bytes r(KR_VNS_ORGCFG_SIZE, 0);
    kr_put_le32(&r[KR_VNSO_LTL], ltl);
    r[KR_VNSO_ENABLED] = on;
    return dp_in(KR_OP_VNS_SDP_ORGCFG, KR_VNS_ORGCFG_SET, r);
}

// The interface index the data path reports for a port.
uint32_t ifindex_of(uint32_t ltl)
{
    bytes pi(KR_PORT_INFO_SIZE, 0);
    EXPECT_EQ(agent_env::dp(KR_OP_GET_PORT_INFO, ltl, KR_DPA_COPY_OUT, pi.data(), (uint32_t)pi.size()), 0);
    return kr_get_le32(&pi[KR_PI_IF_INDEX]);
}

// The hardware bridge domain of VLAN 'vlan' with software number 'sw_bd', made once.
uint16_t bridge_domain(uint16_t vlan, uint32_t sw_bd)
{
    static std::vector<std::pair<uint16_t, uint16_t>> made;
    for (auto &m : made)
        if (m.first == vlan) return m.second;
    uint8_t bd[KR_BD_INFO_SIZE] = {};
    kr_put_le16(bd + KR_BDI_VLAN, vlan);
    kr_put_le16(bd + KR_BDI_VDC, 1);
    kr_put_le32(bd + KR_BDI_SWBD, sw_bd);
    EXPECT_EQ(agent_env::dp(KR_OP_CREATE_BD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd), 0);
    const uint16_t hw = (uint16_t)kr_get_le32(bd + KR_BDI_HWBD);
    made.push_back({vlan, hw});
    return hw;
}

// ---- Connections of real flows.

constexpr uint32_t kSender = 6, kReceiver = 7;   // vm6.eth0 and vm7.eth0
constexpr uint16_t kTrafficVlan = 10;
const uint8_t kSenderMac[6] = {0x00, 0x50, 0x56, 0xaa, 0x00, 0x06}, kReceiverMac[6] = {0x00, 0x50, 0x56, 0xaa, 0x00, 0x07};
constexpr uint32_t kHostA = 0x0a010005, kHostB = 0x0a010006;

// A TCP SYN from host A's port 'sport' to host B's port 80, as hex.
std::string syn_hex(uint16_t sport)
{
    bytes f(60, 0);
    memcpy(&f[0], kReceiverMac, 6);
    memcpy(&f[6], kSenderMac, 6);
    kr_put_be16(&f[12], 0x0800);
    uint8_t *ip = &f[14];
    ip[0] = 0x45;
    kr_put_be16(ip + 2, 40);
    ip[8] = 64;
    ip[9] = 6;
    kr_put_be32(ip + 12, kHostA);
    kr_put_be32(ip + 16, kHostB);
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += kr_get_be16(ip + i);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    kr_put_be16(ip + 10, (uint16_t)~sum);
    kr_put_be16(ip + 20, sport);
    kr_put_be16(ip + 22, 80);
    kr_put_be32(ip + 24, 1000);
    ip[32] = 0x50;
    ip[33] = 0x02;
    kr_put_be16(ip + 34, 8192);
    static const char *d = "0123456789abcdef";
    std::string hex;
    for (uint8_t x : f) {
        hex += d[x >> 4];
        hex += d[x & 15];
    }
    return hex;
}

// The connections the data path lists for path 'path' (at most 400), unrecorded.
uint32_t dp_conns(uint16_t path)
{
    bytes b(12 + 106 * 400, 0);
    kr_put_le32(&b[8], 400);
    uint32_t count = (uint32_t)b.size();
    if (kr_dpa_call_indirect1(KR_OP_VNS_SDP_GET_CONNS_V2, path, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_COUNTED,
                              b.data(), 0, &count) != 0)
        return 0;
    return kr_get_le32(&b[8]);
}

// Op 454 with 'code' and the record's first word 'value', unrecorded.
int dp_set(uint32_t code, uint32_t value)
{
    bytes r(KR_VNS_SET_REC_SIZE, 0);
    kr_put_le32(&r[0], value);
    return agent_env::dp(KR_OP_VNS_SDP_SET, code, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, r.data(), (uint32_t)r.size());
}

// A node's 61 flow counters as op 563 gives them, unrecorded.
std::vector<uint64_t> dp_flow_counters(uint32_t indx)
{
    bytes b(488, 0);
    uint32_t count = (uint32_t)b.size();
    std::vector<uint64_t> out(61, ~0ull);
    if (kr_dpa_call_indirect1(KR_OP_VNS_SDP_GET_FLOWSTATS, indx, KR_DPA_COPY_OUT | KR_DPA_COUNTED, b.data(), 0, &count) == 0)
        for (uint32_t i = 0; i < 61; i++) out[i] = kr_get_le64(&b[8 * i]);
    return out;
}

class VsnQuery : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(agent_env::channel_open()) << "the host's data path did not open";
        agent_env::record_agent();
        kr_debug_print_krsdpagent = 0xFF;
        // No connection left from an earlier case.
        ASSERT_EQ(dp_set(KR_VNS_SET_CLEAR_FLOWTABLE, 0), 0);
        for (uint32_t i = 0; i < kVnics; i++) {
            ltl_[i] = kFirstVnic + i;
            if_[i] = ifindex_of(ltl_[i]);
        }
        agent_env::drop_sent();
    }
    void TearDown() override
    {
        for (uint16_t i = 1; i < 256; i++) {
            drop_node(i);
            drop_path(i);
        }
        for (uint32_t l : ltl_) {
            bind(l, 0);
            set_org(l, 0);
        }
        agent_env::release_agent();
        kr_debug_print_krsdpagent = KR_DEBUG_DEFAULT;
        (void)dp_set(KR_VNS_SET_CLEAR_FLOWTABLE, 0);
    }

    // vm6 and vm7 forward in VLAN 10 (once for the program).
    void traffic_ports()
    {
        static bool made = false;
        if (made) return;
        bridge_domain(kTrafficVlan, kTrafficVlan);
        const std::string said = krtest::run(std::string(KR_PORT_AGENT) + " --root " + agent_env::host_root() +
                                             " access " + std::to_string(kTrafficVlan) + " " +
                                             std::to_string(ltl_[kSender]) + " " + std::to_string(ltl_[kReceiver]));
        ASSERT_EQ(said, std::to_string(ltl_[kSender]) + " ltl " + std::to_string(ltl_[kSender]) + "\n" +
                            std::to_string(ltl_[kReceiver]) + " ltl " + std::to_string(ltl_[kReceiver]) + "\n");
        made = true;
    }
    // Connections of host A's ports 'first' on, 'n' of them, opened by SYNs
    // sent at vm6 while it is bound to 'path' (its one node a layer-2 node
    // with a configured MAC); back once the data path lists them all.
    void open_connections(uint16_t path, uint16_t first, uint32_t n)
    {
        ASSERT_NO_FATAL_FAILURE(traffic_ports());
        ASSERT_EQ(bind(ltl_[kSender], path), 0);
        const uint32_t before = dp_conns(path);
        for (uint32_t k = 0; k < n; k += 64) {
            std::string list;
            for (uint32_t i = k; i < n && i < k + 64; i++) list += " " + syn_hex((uint16_t)(first + i));
            ASSERT_EQ(agent_env::ctl("port inject vm" + std::to_string(kSender) + ".eth0" + list), "ok\n");
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (dp_conns(path) < before + n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(dp_conns(path), before + n) << "every SYN made its connection";
    }
    // A layer-2 node in VLAN 10 with a configured MAC, on its own path.
    void traffic_node(uint16_t node, uint16_t path)
    {
        ASSERT_EQ(make_node({node, 0, 0x0a000000u + node, bridge_domain(kTrafficVlan, kTrafficVlan)}), 0);
        bytes m(KR_VNS_PPCFG_SIZE, 0);
        kr_put_le16(&m[KR_VNSB_VSN], node);
        const uint8_t mac[6] = {0x00, 0x0c, 0x29, 0x00, 0x00, (uint8_t)node};
        memcpy(&m[KR_VNSB_MAC], mac, 6);
        ASSERT_EQ(dp_in(KR_OP_VNS_SDP_PPCFG, KR_VNS_PPCFG_VSN_MAC, m), 0);
        ASSERT_EQ(make_path(path, {{node, 0, 1, 2}}), 0);
    }

    static std::unique_ptr<info_t> node_info(int *rc = nullptr)
    {
        auto got = ask(kr_vns_sdp_agent_vsninfo, kOpcInfo, tlv_writer().u32(44, 7).finish(), rc);
        if (got == nullptr) return nullptr;
        auto r = parse_info(*got);
        EXPECT_NE(r, nullptr) << "the answer parses";
        return r;
    }
    static std::unique_ptr<vsvc_info_t> full_info()
    {
        const bytes req =
            tlv_writer().u8(150, 1).u8(92, 0).u8(152, 0).u8(153, 0).u16(47, 1).u16(0, 9).u16(154, 0).finish();
        auto got = ask(kr_vns_sdp_agent_vsvc_info, kOpcVsvc, req);
        if (got == nullptr) return nullptr;
        auto r = parse_vsvc(*got);
        EXPECT_NE(r, nullptr) << "the answer parses";
        return r;
    }
    static std::unique_ptr<stats_resp_t> stats(uint8_t clear, uint8_t flow_table, uint16_t indx)
    {
        auto got = ask(kr_vns_sdp_agent_vsn_stats, kOpcStats,
                       tlv_writer().u8(51, clear).u8(56, flow_table).u16(0, indx).finish());
        if (got == nullptr) return nullptr;
        auto r = parse_stats(*got);
        EXPECT_NE(r, nullptr) << "the answer parses";
        return r;
    }
    static std::unique_ptr<conns_t> conns(bool by_path, uint16_t indx, uint64_t cursor, uint16_t want)
    {
        const bytes req = tlv_writer()
                              .u64(64, cursor)
                              .u16(0, by_path ? 0 : indx)
                              .u16(91, by_path ? indx : 0)
                              .u16(65, want)
                              .finish();
        auto got = ask(by_path ? kr_vns_sdp_agent_vsvc_conn : kr_vns_sdp_agent_vsn_conn,
                       by_path ? kOpcPathConns : kOpcNodeConns, req);
        if (got == nullptr) return nullptr;
        auto r = parse_conns(*got);
        EXPECT_NE(r, nullptr) << "the answer parses";
        return r;
    }
    // The codes of the agent's op 454 calls, and their records' first words.
    static std::vector<uint32_t> set_codes(std::vector<uint32_t> *values = nullptr)
    {
        std::vector<uint32_t> codes;
        for (const auto &c : agent_env::calls_of(KR_OP_VNS_SDP_SET)) {
            codes.push_back(c.arg);
            if (values != nullptr) values->push_back(c.sent.size() >= 4 ? kr_get_le32(c.sent.data()) : ~0u);
        }
        return codes;
    }

    uint32_t ltl_[kVnics] = {}, if_[kVnics] = {};
};

// ---- Node information ----------------------------------------------------------------------

TEST_F(VsnQuery, NodeInformationReportsNodesWithThePortsServedThroughThem)
{
    const uint16_t hw = bridge_domain(100, 7100);
    ASSERT_EQ(make_node({3, 0, 0x0a000003, hw}), 0);
    ASSERT_EQ(make_node({5, 1, 0x0a010203, 0, 3, 1}), 0);
    ASSERT_EQ(make_node({7, 0, 0, 0}), 0);                // layer 2 without bridge domain
    ASSERT_EQ(make_path(10, {{3, 1, 0x1234, 0x56789}, {5, 0, 0x2201, 0x10002}}), 0);
    ASSERT_EQ(make_path(11, {{200, 0, 1, 2}}), 0);        // its node is not configured
    ASSERT_EQ(make_path(12, {{7, 0, 0x77, 0x7777}}), 0);
    ASSERT_EQ(bind(ltl_[0], 10), 0);
    ASSERT_EQ(bind(ltl_[1], 11), 0);
    ASSERT_EQ(bind(ltl_[2], 10), 0);
    ASSERT_EQ(set_org(ltl_[2], 1), 0);
    ASSERT_EQ(bind(ltl_[3], 12), 0);
    // Port 3's path fails to read: the port is skipped, the others are not.
    agent_env::failing_at().insert({KR_OP_VNS_GET_SVCPATH_INFO, 12});

    uint8_t info[KR_VNS_INFO_SIZE] = {};
    ASSERT_EQ(agent_env::dp(KR_OP_VNS_SDP_GET_INFO, 1, KR_DPA_COPY_OUT, info, sizeof info), 0);
    auto r = node_info();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->sdp_enable, info[KR_VNS_INFO_ENABLE]);
    ASSERT_EQ(r->no_of_vsn, 3);
    ASSERT_EQ(r->vsn.size(), 3u);
    const vsn_t &n3 = r->vsn[0], &n5 = r->vsn[1], &n7 = r->vsn[2];
    EXPECT_EQ(n3.indx, 3);
    EXPECT_EQ(n3.vlan, 100) << "from op 48 of the node's bridge domain";
    EXPECT_EQ(n3.sw_bd, 7100u);
    EXPECT_EQ(n3.ipaddr, 0x0a000003u);
    EXPECT_EQ(n3.valid, 1);
    EXPECT_EQ(n3.l3_mode, 0);
    EXPECT_EQ(n5.indx, 5);
    EXPECT_EQ(n5.vlan, 0);
    EXPECT_EQ(n5.sw_bd, 0u);
    EXPECT_EQ(n5.ipaddr, 0x0a010203u);
    EXPECT_EQ(n5.fail_mode, 1);
    EXPECT_EQ(n5.l3_mode, 1);
    EXPECT_EQ(n7.indx, 7);
    EXPECT_EQ(n7.vlan, 0);
    EXPECT_EQ(n7.no_of_veth, 0) << "its only port's path could not be read";
    struct want_t {
        uint32_t veth;
        uint16_t prof_id;
        uint8_t org, prof_type;
    };
    auto same = [](const vsn_t &n, const std::vector<want_t> &w) {
        bool ok = n.no_of_veth == w.size() && n.veths.size() == w.size();
        for (size_t i = 0; ok && i < w.size(); i++)
            ok = n.veths[i].veth == w[i].veth && n.veths[i].prof_id == w[i].prof_id && n.veths[i].org == w[i].org &&
                 n.veths[i].prof_type == w[i].prof_type && n.veths[i].word_e == 0;
        return ok;
    };
    // The low 16 bits of the profile id and the low 8 of the profile type;
    // port 1's path names a node that is not reported and adds nothing.
    EXPECT_TRUE(same(n3, {{if_[0], 0x6789, 0, 0x34}, {if_[2], 0x6789, 1, 0x34}}));
    EXPECT_TRUE(same(n5, {{if_[0], 0x0002, 0, 0x01}, {if_[2], 0x0002, 1, 0x01}}));
    EXPECT_TRUE(agent_env::logged("SDP-VSNINFO: qbcpath not found, indx 12"));
    EXPECT_FALSE(agent_env::logged("number of VSNs is more than 64"));
}

TEST_F(VsnQuery, NodeInformationFailuresInsideTheScan)
{
    const uint16_t hw = bridge_domain(101, 7101);
    ASSERT_EQ(make_node({4, 0, 0x0a000004, hw}), 0);
    ASSERT_EQ(make_node({6, 1, 0x0a000006, 0}), 0);
    agent_env::failing_at().insert({KR_OP_GET_BD_INFO, hw});
    agent_env::failing_at().insert({KR_OP_VNS_SDP_GET_VSN_INFO, 6});
    auto r = node_info();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->no_of_vsn, 1) << "node 6 could not be read";
    ASSERT_EQ(r->vsn.size(), 1u);
    EXPECT_EQ(r->vsn[0].indx, 4);
    EXPECT_EQ(r->vsn[0].vlan, 0);
    EXPECT_EQ(r->vsn[0].sw_bd, 0u);
    EXPECT_TRUE(agent_env::logged("DPA_HWBD_ERR SDP-VSNINFO: failed to find hwbd " + std::to_string(hw)));
    EXPECT_TRUE(agent_env::logged("SDP-VSNINFO: vns_sdp_get_vsn_info failed, indx: 6"));
    EXPECT_EQ(agent_env::count_calls(KR_OP_VNS_SDP_GET_VSN_INFO), 255u) << "one call per index";

    agent_env::failing_ops().insert(KR_OP_VNS_SDP_GET_INFO);
    int rc = 0;
    EXPECT_EQ(node_info(&rc), nullptr);
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(agent_env::logged("SDP-VSNINFO: vns_sdp_get_info failed"));
}

TEST_F(VsnQuery, NodeInformationStopsAtSixtyFourNodes)
{
    for (uint16_t i = 1; i <= 64; i++) ASSERT_EQ(make_node({i, 1, 0x0a000000u + i, 0}), 0);
    auto r = node_info();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->no_of_vsn, 64);
    EXPECT_FALSE(agent_env::logged("number of VSNs is more than 64")) << "exactly 64 is not more";
    for (uint16_t i = 65; i <= 70; i++) ASSERT_EQ(make_node({i, 1, 0x0a000000u + i, 0}), 0);
    agent_env::clear_records();
    r = node_info();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->no_of_vsn, 64);
    ASSERT_EQ(r->vsn.size(), 64u);
    for (uint32_t i = 0; i < 64; i++) EXPECT_EQ(r->vsn[i].indx, i + 1) << "the first 64 in index order";
    EXPECT_TRUE(agent_env::logged("SDP-VSNINFO: number of VSNs is more than 64"));
    EXPECT_LT(agent_env::count_calls(KR_OP_VNS_SDP_GET_VSN_INFO), 255u) << "the scan stopped";
}

// The port walk as the data path would give it with more ports than this
// host has: op 25 hands out 'ltls' in turn, op 44 the real record of the
// first virtual port with the interface index and service path of each.
struct many_ports {
    explicit many_ports(uint32_t n, uint16_t path, uint32_t first_if)
    {
        agent_env::script_fns()[KR_OP_GET_NEXT_VALID_PORT] = [n](uint32_t arg, uint8_t *buf, uint32_t size) {
            const uint32_t next = arg == 0xFFFFFFFF ? 1000 : arg + 1;
            if (next >= 1000 + n || size < 4) return 3;
            kr_put_le32(buf, next);
            return 0;
        };
        agent_env::script_fns()[KR_OP_GET_PORT_INFO] = [path, first_if](uint32_t arg, uint8_t *buf, uint32_t size) {
            const int st = agent_env::dp(KR_OP_GET_PORT_INFO, kFirstVnic | (arg & 0xFF000000), KR_DPA_COPY_OUT, buf, size);
            kr_put_le32(buf + KR_PI_IF_INDEX, first_if + (arg & 0xFFFFFF) - 1000);
            kr_put_le16(buf + KR_PI_SERVICE_PATH, path);
            return st;
        };
    }
    ~many_ports()
    {
        agent_env::script_fns().erase(KR_OP_GET_NEXT_VALID_PORT);
        agent_env::script_fns().erase(KR_OP_GET_PORT_INFO);
    }
};

TEST_F(VsnQuery, AnswersStopAddingPortsAt256)
{
    ASSERT_EQ(make_node({9, 1, 0x0a000009, 0}), 0);
    ASSERT_EQ(make_path(20, {{9, 0, 1, 0x10}, {9, 0, 2, 0x20}}), 0);
    many_ports ports(300, 20, 0x1c000000);
    auto r = node_info();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->vsn.size(), 1u);
    ASSERT_EQ(r->vsn[0].no_of_veth, 256) << "600 entries qualify";
    ASSERT_EQ(r->vsn[0].veths.size(), 256u);
    EXPECT_EQ(r->vsn[0].veths[0].veth, 0x1c000000u);
    EXPECT_EQ(r->vsn[0].veths[0].prof_id, 0x10) << "one entry per service naming the node";
    EXPECT_EQ(r->vsn[0].veths[1].prof_id, 0x20);
    EXPECT_EQ(r->vsn[0].veths[255].veth, 0x1c000000u + 127);
    auto f = full_info();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->no_of_ports, 256);
    ASSERT_EQ(f->ports.size(), 256u);
    EXPECT_EQ(f->ports[255].veth, 0x1c000000u + 255);
    EXPECT_EQ(f->ports[255].qbcpath_indx, 20);
}

TEST_F(VsnQuery, PortsInTheDefaultStateAreSkipped)
{
    ASSERT_EQ(make_node({9, 1, 0x0a000009, 0}), 0);
    ASSERT_EQ(make_path(20, {{9, 0, 1, 0x10}}), 0);
    ASSERT_EQ(bind(ltl_[0], 20), 0);
    ASSERT_EQ(bind(ltl_[1], 20), 0);
    // Port 1 reads as a port nobody configured: access, down, VLAN 1, no name.
    const uint32_t quiet = ltl_[1];
    agent_env::script_fns()[KR_OP_GET_PORT_INFO] = [quiet](uint32_t arg, uint8_t *buf, uint32_t size) {
        const int st = agent_env::dp(KR_OP_GET_PORT_INFO, arg, KR_DPA_COPY_OUT, buf, size);
        if ((arg & 0xFFFFFF) == quiet) {
            kr_put_le16(buf + KR_PI_PORT_MODE, 512);
            buf[KR_PI_PORT_STATE] = 2;
            buf[KR_PI_ADMIN_STATE] = 2;
            kr_put_le32(buf + KR_PI_PC_LTL, 0);
            buf[KR_PI_CBL_STATE] = 0;
            buf[KR_PI_DEVICE_NAME] = 0;
            kr_put_le16(buf + KR_PI_NATIVE_VLAN, 1);
        }
        return st;
    };
    auto r = node_info();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->vsn.size(), 1u);
    ASSERT_EQ(r->vsn[0].veths.size(), 1u);
    EXPECT_EQ(r->vsn[0].veths[0].veth, if_[0]);
    auto f = full_info();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->ports.size(), 1u);
    EXPECT_EQ(f->ports[0].veth, if_[0]);
    for (const auto &c : agent_env::calls_of(KR_OP_GET_PORT_INFO))
        EXPECT_EQ(c.arg & 0xFF000000, 0x2000000u) << "the ports' resolved view";
}

// ---- Full information ----------------------------------------------------------------------

TEST_F(VsnQuery, FullInformationCoversNodesPathsAndPortsOneTo255)
{
    const uint16_t hw = bridge_domain(102, 7102);
    ASSERT_EQ(make_node({1, 0, 0x0a000001, hw, 4, 1}), 0);
    ASSERT_EQ(make_node({255, 1, 0x0a0000ff, 0, 3}), 0);
    ASSERT_EQ(make_path(1, {{1, 1, 0x11, 0x111}, {255, 0, 0x22, 0x222}, {1, 0, 0x33, 0x333}, {255, 1, 0x44, 0x444}},
                        0xabcdef01),
              0);
    ASSERT_EQ(make_path(255, {{1, 0, 5, 6}}), 0);
    ASSERT_EQ(make_path(256, {{1, 0, 5, 6}}), 0);         // above 255: not reported
    ASSERT_EQ(bind(ltl_[4], 255), 0);
    ASSERT_EQ(bind(ltl_[1], 1), 0);
    ASSERT_EQ(set_org(ltl_[4], 1), 0);
    auto f = full_info();
    drop_path(256);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->no_of_nodes, 2);
    ASSERT_EQ(f->nodes.size(), 2u);
    uint8_t raw[KR_VNS_VSN_INFO_SIZE] = {};
    ASSERT_EQ(agent_env::dp(KR_OP_VNS_SDP_GET_VSN_INFO, 255, KR_DPA_COPY_OUT, raw, sizeof raw), 0);
    const vnode_t &a = f->nodes[0], &b = f->nodes[1];
    EXPECT_EQ(a.indx, 1);
    EXPECT_EQ(a.type, 4);
    EXPECT_EQ(a.l3_mode, 0);
    EXPECT_EQ(a.sw_bd, 7102u);
    EXPECT_EQ(a.ipaddr, 0x0a000001u);
    EXPECT_EQ(a.fail_mode, 1);
    EXPECT_EQ(b.indx, 255);
    EXPECT_EQ(b.type, 3);
    EXPECT_EQ(b.l3_mode, 1);
    EXPECT_EQ(b.sw_bd, 0u);
    EXPECT_EQ(b.version, raw[KR_VSNI_VERSION]);
    EXPECT_EQ(b.online, raw[1]);
    EXPECT_EQ(memcmp(b.mac, raw + KR_VSNI_RESOLVED_MAC, 6), 0);
    for (const auto &n : {a, b}) {
        EXPECT_EQ(n.l3_port, 0) << "configured as 0x1234";
        EXPECT_EQ(n.tcp_stchk, 0) << "configured as 1";
    }
    ASSERT_EQ(f->no_of_paths, 2);
    ASSERT_EQ(f->paths.size(), 2u);
    const vpath_t &p1 = f->paths[0], &p255 = f->paths[1];
    EXPECT_EQ(p1.indx, 1);
    EXPECT_EQ(p1.is_vsn, 1);
    EXPECT_EQ(p1.pp_id, 0xabcdef01u);
    ASSERT_EQ(p1.no_of_svc, 4);
    ASSERT_EQ(p1.svc.size(), 4u);
    EXPECT_EQ(p1.svc[3].vsn_indx, 255);
    EXPECT_EQ(p1.svc[3].is_cluster, 1);
    EXPECT_EQ(p1.svc[3].prof_type, 0x44u);
    EXPECT_EQ(p1.svc[3].prof_id, 0x444u);
    EXPECT_EQ(p1.svc[1].vsn_indx, 255);
    EXPECT_EQ(p1.svc[2].prof_id, 0x333u);
    EXPECT_EQ(p255.indx, 255);
    EXPECT_EQ(p255.no_of_svc, 1);
    ASSERT_EQ(f->no_of_ports, 2);
    ASSERT_EQ(f->ports.size(), 2u);
    EXPECT_EQ(f->ports[0].veth, if_[1]) << "in LTL order";
    EXPECT_EQ(f->ports[0].qbcpath_indx, 1);
    EXPECT_EQ(f->ports[0].org, 0);
    EXPECT_EQ(f->ports[1].veth, if_[4]);
    EXPECT_EQ(f->ports[1].qbcpath_indx, 255);
    EXPECT_EQ(f->ports[1].org, 1);
    EXPECT_EQ(agent_env::count_calls(KR_OP_VNS_GET_SVCPATH_INFO), 255u);
}

// ---- Statistics ----------------------------------------------------------------------------

TEST_F(VsnQuery, StatisticsClearing)
{
    ASSERT_NO_FATAL_FAILURE(traffic_node(3, 31));
    ASSERT_NO_FATAL_FAILURE(traffic_node(8, 38));
    struct Case {
        const char *name;
        uint8_t clear, flow_table;
        uint16_t indx;
        std::vector<uint32_t> codes, values;   // op 454 in call order
        bool scans;
        bool table_empty;                      // no connection left
        std::set<uint32_t> counters_cleared;   // nodes whose lookup counters went to 0
    };
    const Case cases[] = {
        {"flow table", 1, 1, 0, {14}, {0}, false, true, {}},
        {"flow table of one node: still the whole table", 1, 1, 8, {14}, {0}, false, true, {}},
        {"every node's counters", 1, 0, 0, {13, 12, 13, 12}, {3, 3, 8, 8}, true, false, {3, 8}},
        {"one node's counters", 1, 0, 8, {13, 12}, {8, 8}, true, false, {8}},
        {"a node that is not there", 1, 0, 9, {}, {}, true, false, {}},
    };
    uint16_t sport = 20000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A connection through each node, counted in the node's lookups.
        ASSERT_NO_FATAL_FAILURE(open_connections(31, sport, 1));
        ASSERT_NO_FATAL_FAILURE(open_connections(38, (uint16_t)(sport + 1), 1));
        sport = (uint16_t)(sport + 2);
        for (uint32_t n : {3u, 8u}) ASSERT_GT(dp_flow_counters(n)[19], 0u) << "node " << n << " looked a flow up";
        agent_env::clear_records();
        auto r = stats(c.clear, c.flow_table, c.indx);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->no_of_vsn, 0);
        EXPECT_TRUE(r->vsn.empty());
        std::vector<uint32_t> values;
        EXPECT_EQ(set_codes(&values), c.codes);
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(agent_env::count_calls(KR_OP_VNS_SDP_GET_VSN_INFO) > 0, c.scans);
        EXPECT_EQ(agent_env::count_calls(KR_OP_VNS_SDP_GET_PKTSTATS), 0u);
        EXPECT_EQ(dp_conns(31) + dp_conns(38) == 0, c.table_empty);
        for (uint32_t n : {3u, 8u}) {
            const std::vector<uint64_t> f = dp_flow_counters(n);
            EXPECT_EQ(f[19] == 0, c.counters_cleared.count(n) != 0) << "node " << n;
            if (c.counters_cleared.count(n) != 0) {
                EXPECT_EQ(f[0], 2 * (uint64_t)dp_conns(n == 3 ? 31 : 38)) << "the live TCP flows kept";
            }
        }
    }
    // A refused clearing (which the data path never does on its own) is
    // logged and the scan goes on.
    for (uint32_t code : {KR_VNS_SET_CLEAR_FLOWSTATS, KR_VNS_SET_CLEAR_PKTSTATS, KR_VNS_SET_CLEAR_FLOWTABLE})
        agent_env::status_at()[{KR_OP_VNS_SDP_SET, code}] = 1;
    agent_env::clear_records();
    ASSERT_NE(stats(1, 0, 0), nullptr);
    EXPECT_EQ(set_codes().size(), 4u);
    EXPECT_TRUE(agent_env::logged("SDP-VSNSTATS: clear_pktstats failed, rc 1"));
    EXPECT_TRUE(agent_env::logged("SDP-VSNSTATS: clear_flowstats failed, rc 1"));
    ASSERT_NE(stats(1, 1, 0), nullptr);
    EXPECT_TRUE(agent_env::logged("SDP-VSNSTATS: clear flow table failed, rc 1"));
}

TEST_F(VsnQuery, StatisticsReportBothCounterBlocksOfEachNode)
{
    ASSERT_NO_FATAL_FAILURE(traffic_node(3, 31));
    ASSERT_NO_FATAL_FAILURE(traffic_node(8, 38));
    for (uint32_t n : {3u, 8u}) ASSERT_EQ(dp_set(KR_VNS_SET_CLEAR_FLOWSTATS, n), 0);
    ASSERT_NO_FATAL_FAILURE(open_connections(31, 21000, 2));
    ASSERT_NO_FATAL_FAILURE(open_connections(38, 21100, 3));
    // The frames' own packet counts aside.
    for (uint32_t n : {3u, 8u}) ASSERT_EQ(dp_set(KR_VNS_SET_CLEAR_PKTSTATS, n), 0);
    // The real op 564, with counters of the node added to what it wrote.
    agent_env::script_fns()[KR_OP_VNS_SDP_GET_PKTSTATS] = [](uint32_t arg, uint8_t *buf, uint32_t) {
        uint32_t count = 352;
        const int st = kr_dpa_call_indirect1(KR_OP_VNS_SDP_GET_PKTSTATS, arg, KR_DPA_COPY_OUT | KR_DPA_COUNTED, buf, 0, &count);
        for (uint32_t i = 0; i < 43 && st == 0; i++) kr_put_le64(buf + 8 * i, kr_get_le64(buf + 8 * i) + 1000 * arg + i);
        return st;
    };
    auto r = stats(0, 0, 0);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->no_of_vsn, 2);
    ASSERT_EQ(r->vsn.size(), 2u);
    for (uint32_t e = 0; e < 2; e++) {
        const uint32_t indx = e == 0 ? 3 : 8;
        SCOPED_TRACE(indx);
        const stats_t &st = r->vsn[e];
        EXPECT_EQ(st.indx, indx);
        // Every slot under its own type; the last slot of each block never travels.
        EXPECT_EQ(st.pkt_tlvs, 43u);
        EXPECT_EQ(st.flow_tlvs, 61u);
        for (uint32_t i = 0; i < 43; i++) EXPECT_EQ(st.pkt[i], 1000u * indx + i) << "packet slot " << i;
        const std::vector<uint64_t> want = dp_flow_counters(indx);
        for (uint32_t i = 0; i < 61; i++) EXPECT_EQ(st.flow[i], want[i]) << "flow slot " << i;
        EXPECT_EQ(st.flow[0], indx == 3 ? 4u : 6u) << "the TCP flows made, two a connection";
    }
    std::vector<uint32_t> read;
    for (const auto &c : agent_env::calls_of(KR_OP_VNS_SDP_GET_FLOWSTATS)) read.push_back(c.arg);
    EXPECT_EQ(read, (std::vector<uint32_t>{3, 8}));
    EXPECT_TRUE(set_codes().empty());

    // One node selected.
    r = stats(0, 0, 8);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->vsn.size(), 1u);
    EXPECT_EQ(r->vsn[0].indx, 8);

    // One failed read of either block: no answer at all. The data path's op
    // 563 fails only for a node without counter block, which no node of 1 to
    // 255 is: the read is refused here.
    agent_env::failing_at().insert({KR_OP_VNS_SDP_GET_FLOWSTATS, 8});
    EXPECT_EQ(stats(0, 0, 0), nullptr);
    EXPECT_TRUE(agent_env::logged("SDP-VSNSTATS: dpa_vns_sdp_get_flowstats failed"));
    agent_env::failing_at().clear();
    agent_env::script_fns().erase(KR_OP_VNS_SDP_GET_PKTSTATS);
    agent_env::failing_at().insert({KR_OP_VNS_SDP_GET_PKTSTATS, 3});
    EXPECT_EQ(stats(0, 0, 0), nullptr);
    EXPECT_TRUE(agent_env::logged("SDP-VSNSTATS: dpa_vns_sdp_get_pkt_stats failed"));
}

// ---- Connections ---------------------------------------------------------------------------

// A connection as the data path holds it, read unrecorded from op 714's
// records of a node: its id and its flows' ids, in table order.
struct real_conn {
    uint32_t conn_id = 0, fid0 = 0, fid1 = 0;
};
std::vector<real_conn> dp_listing(uint16_t node)
{
    std::vector<real_conn> out;
    uint64_t at = 0;
    do {
        bytes b(12 + 106 * 64, 0);
        kr_put_le64(&b[0], at);
        kr_put_le32(&b[8], 64);
        uint32_t count = (uint32_t)b.size();
        EXPECT_EQ(kr_dpa_call_indirect1(KR_OP_VNS_SDP_GET_CONNS, node, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_COUNTED,
                                        b.data(), 0, &count),
                  0);
        for (uint32_t i = 0; i < kr_get_le32(&b[8]); i++) {
            const uint8_t *c = &b[12 + 106 * i];
            out.push_back({kr_get_le32(c), kr_get_le32(c + 52), kr_get_le32(c + 78)});
        }
        at = kr_get_le64(&b[0]);
    } while (at != 0 && out.size() < 100000);
    return out;
}

// What a connection opened by syn_hex('sport') must read as in the answer.
void expect_conn(const conn_t &o, const real_conn &want, uint16_t sport)
{
    SCOPED_TRACE(sport);
    EXPECT_EQ(o.conn_id, want.conn_id);
    EXPECT_EQ(o.proto, 6);
    EXPECT_EQ(o.kind, 4) << "a layer-4 flow";
    EXPECT_EQ(o.eth_type, 0x0800);
    EXPECT_EQ(o.value_41, 0x3000) << "both flows bound";
    EXPECT_EQ(o.ip_1, kHostA);
    EXPECT_EQ(o.ip_2, kHostB);
    EXPECT_EQ(o.port_1, sport);
    EXPECT_EQ(o.port_2, 80);
    EXPECT_EQ(o.ltl_1, kFirstVnic + kSender);
    EXPECT_EQ(o.ltl_2, 0u) << "stage 2 runs before the destination is looked up";
    EXPECT_EQ(o.segment, kTrafficVlan) << "the flow's context: its VLAN";
    EXPECT_EQ(o.flows[0].flow_id, want.fid0);
    EXPECT_EQ(o.flows[1].flow_id, want.fid1);
    EXPECT_EQ(o.flows[1].tcp_value_1, 1001u) << "the SYN's sequence number and one";
    EXPECT_EQ(o.flows[1].value_81, 0u);
    EXPECT_EQ(o.list_len_1, 1);
    EXPECT_EQ(o.list_len_2, 0);
}

TEST_F(VsnQuery, ConnectionsPageThroughMoreThan256WithTheReturnedPosition)
{
    ASSERT_NO_FATAL_FAILURE(traffic_node(6, 30));
    constexpr uint16_t kFirst = 30000;
    constexpr uint32_t kMany = 300;
    ASSERT_NO_FATAL_FAILURE(open_connections(30, kFirst, kMany));
    const std::vector<real_conn> held = dp_listing(6);
    ASSERT_EQ(held.size(), kMany);
    ASSERT_GT(held.back().conn_id >> 8, 256u) << "table positions past 255";
    for (bool by_path : {false, true}) {
        SCOPED_TRACE(by_path ? "path 30" : "node 6");
        agent_env::clear_records();
        uint64_t cursor = 0;
        uint32_t seen = 0, pages = 0;
        do {
            auto r = conns(by_path, by_path ? 30 : 6, cursor, 128);
            ASSERT_NE(r, nullptr);
            ASSERT_EQ(r->no_of_conns, std::min(128u, kMany - seen));
            ASSERT_EQ(r->conns.size(), r->no_of_conns);
            for (uint32_t i = 0; i < r->no_of_conns; i++)
                expect_conn(r->conns[i], held[seen + i], (uint16_t)(kFirst + seen + i));
            seen += r->no_of_conns;
            cursor = r->cursor;
            EXPECT_EQ(cursor, seen < kMany ? held[seen].conn_id >> 8 : 0) << "the table position where the data path stopped";
            pages++;
        } while (cursor != 0 && pages < 10);
        EXPECT_EQ(seen, kMany);
        EXPECT_EQ(pages, 3u);
        const auto calls = agent_env::calls_of(by_path ? KR_OP_VNS_SDP_GET_CONNS_V2 : KR_OP_VNS_SDP_GET_CONNS);
        ASSERT_EQ(calls.size(), 3u);
        for (const auto &c : calls) {
            EXPECT_EQ(c.arg, by_path ? 30u : 6u);
            EXPECT_EQ(c.sent.size(), 12u + 106 * 128) << "12 + 106 x the count asked";
        }
        EXPECT_EQ(kr_get_le64(calls[1].sent.data()), held[128].conn_id >> 8) << "the position passed back";
    }
}

TEST_F(VsnQuery, ConnectionRequestsThatGetNoAnswer)
{
    ASSERT_NO_FATAL_FAILURE(traffic_node(6, 30));
    ASSERT_NO_FATAL_FAILURE(open_connections(30, 31000, 3));
    struct Case {
        const char *name;
        bool by_path;
        uint16_t indx, want;
        bool asks_dp;
        const char *log;
    };
    const Case cases[] = {
        {"node 0", false, 0, 10, false, nullptr},
        {"path 0", true, 0, 10, false, "SDP-VSNCONN: invalid indx"},
        {"a node not configured", false, 7, 10, false, nullptr},
        {"a path not defined", true, 31, 10, false, "SDP-VSNCONN: qbcpath not valid, indx 31"},
        {"no connections wanted, by node", false, 6, 0, true, "DPA_INTERNAL_ERR SDP-VSNCONN: dpa_kr_vns_sdp_get_conns failed"},
        {"no connections wanted, by path", true, 30, 0, true, "SDP-VSVCCONN: dpa_kr_vns_sdp_get_conns_v2 failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        agent_env::clear_records();
        EXPECT_EQ(conns(c.by_path, c.indx, 0, c.want), nullptr);
        const uint32_t op = c.by_path ? KR_OP_VNS_SDP_GET_CONNS_V2 : KR_OP_VNS_SDP_GET_CONNS;
        EXPECT_EQ(agent_env::count_calls(op) != 0, c.asks_dp);
        for (const auto &k : agent_env::calls_of(op)) EXPECT_EQ(k.status, 2) << "the data path refuses count 0";
        if (c.log != nullptr) {
            EXPECT_TRUE(agent_env::logged(c.log));
        }
    }
    agent_env::failing_at().insert({KR_OP_VNS_SDP_GET_VSN_INFO, 6});
    EXPECT_EQ(conns(false, 6, 0, 10), nullptr);
    EXPECT_TRUE(agent_env::logged("DPA_INTERNAL_ERR SDP-VSNCONN: vns_sdp_get_vsn_info failed, indx: 6"));
    agent_env::failing_at().insert({KR_OP_VNS_GET_SVCPATH_INFO, 30});
    EXPECT_EQ(conns(true, 30, 0, 10), nullptr);
    EXPECT_TRUE(agent_env::logged("SDP-VSVCCONN: kr_vns_get_qbcpath_info failed, indx: 30"));
}

// The data path never claims more connections than asked for; the agent cuts
// such a count to its buffer all the same. The claim is the test's, over the
// data path's real answer.
TEST_F(VsnQuery, AConnectionCountAboveTheAskedOneIsCut)
{
    ASSERT_NO_FATAL_FAILURE(traffic_node(6, 30));
    ASSERT_NO_FATAL_FAILURE(open_connections(30, 32000, 10));
    const std::vector<real_conn> held = dp_listing(6);
    ASSERT_EQ(held.size(), 10u);
    agent_env::script_fns()[KR_OP_VNS_SDP_GET_CONNS] = [](uint32_t arg, uint8_t *buf, uint32_t) {
        uint32_t count = 12 + 106 * kr_get_le32(buf + 8);
        const int st = kr_dpa_call_indirect1(KR_OP_VNS_SDP_GET_CONNS, arg, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_COUNTED,
                                             buf, 0, &count);
        if (st == 0) kr_put_le32(buf + 8, kr_get_le32(buf + 8) + 1000);
        return st;
    };
    auto r = conns(false, 6, 0, 4);
    agent_env::script_fns().erase(KR_OP_VNS_SDP_GET_CONNS);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->no_of_conns, 4u) << "the buffer holds four";
    ASSERT_EQ(r->conns.size(), 4u);
    expect_conn(r->conns[3], held[3], 32003);
}

// ---- Undecodable requests ------------------------------------------------------------------

TEST_F(VsnQuery, RequestsThatDoNotDecodeGetNoAnswer)
{
    ASSERT_EQ(make_node({6, 1, 0x0a000006, 0}), 0);
    // A TLV whose length runs past the payload.
    const bytes cut = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x40, 0x01};
    // A full-information request listing 257 node indexes, one past its room.
    tlv_writer many;
    many.u16(47, 257);
    for (uint16_t i = 0; i < 257; i++) many.u16(0, i);
    struct Case {
        handler_fn fn;
        uint32_t opcode;
        bytes payload;
        const char *log;
    };
    const Case cases[] = {
        {kr_vns_sdp_agent_vsninfo, kOpcInfo, cut, "SDP-VSNINFO: unmarshalling failed"},
        {kr_vns_sdp_agent_vsvc_info, kOpcVsvc, cut, "DPA_INTERNAL_ERR VSVC-INFO: unmarshalling failed"},
        {kr_vns_sdp_agent_vsvc_info, kOpcVsvc, many.finish(), "DPA_INTERNAL_ERR VSVC-INFO: unmarshalling failed"},
        {kr_vns_sdp_agent_vsn_stats, kOpcStats, cut, "SDP-VSNSTATS: unmarshalling failed"},
        {kr_vns_sdp_agent_vsn_conn, kOpcNodeConns, cut, "DPA_INTERNAL_ERR SDP-VSNCONN: unmarshalling failed"},
        {kr_vns_sdp_agent_vsvc_conn, kOpcPathConns, cut, "SDP-VSNCONN: unmarshalling failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log);
        agent_env::clear_records();
        int rc = 0;
        EXPECT_EQ(ask(c.fn, c.opcode, c.payload, &rc), nullptr);
        EXPECT_EQ(rc, -1);
        EXPECT_TRUE(agent_env::logged(c.log));
        EXPECT_TRUE(agent_env::calls().empty()) << "no data-path call";
    }
}

// ---- Over what the agent's own handlers configured ------------------------------------------

// Supervisor A, which configures, sends nodes, a path, bindings and an
// organisation flag through the agent's opcode table; the queries, through
// the same table, answer what the data path then holds.
class VsnQueryOfTheAgentsOwn : public VsnQuery {
protected:
    void SetUp() override
    {
        VsnQuery::SetUp();
        ASSERT_EQ(kr_dov_api_init(), 0);
        ASSERT_EQ(kr_rix_api_init(), 0);
        agent_env::supervisors(KR_DOV_STATE_MODINS_END, 0, &a_, &b_);
        memcpy(kr_rix_rt_info.cfg_owner_mac, kA.data(), 6);
        kr_rix_rt_info.cache_on = 1;
        ASSERT_EQ(kr_vns_sdp_agent_init(), 0);
        agent_env::clear_records();
    }
    void TearDown() override
    {
        kr_vns_sdp_agent_exit();
        kr_rix_rt_info.cache_on = 0;
        memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
        kr_rix_api_exit();
        kr_dov_api_exit();
        VsnQuery::TearDown();
    }
    // The message handed to the handler the table holds for 'opcode'; its answer.
    static std::unique_ptr<bytes> send(uint32_t opcode, const bytes &payload)
    {
        kr_agent_handler_t h = nullptr;
        EXPECT_EQ(kr_int32hash_tbl_read(kr_agent_hash, opcode, &h), 0) << std::hex << opcode;
        if (h == nullptr) return nullptr;
        return ask(h, opcode, payload);
    }
    static uint32_t rc_of(const std::unique_ptr<bytes> &answer)
    {
        tlv_view v;
        uint32_t rc = 99;
        if (answer != nullptr && v.load(*answer)) v.u32(10, &rc);
        return rc;
    }
    dov_info *a_ = nullptr, *b_ = nullptr;
};

TEST_F(VsnQueryOfTheAgentsOwn, QueriesShowWhatTheHandlersProgrammed)
{
    const uint16_t hw = bridge_domain(103, 7103);
    ASSERT_NE(hw, 0);
    // A layer-2 node in software bridge domain 7103, a layer-3 node.
    auto node = [](uint16_t indx, uint8_t l3, uint32_t ip, uint32_t sw_bd) {
        return tlv_writer()
            .u16(0, indx)
            .u16(2, 103)
            .u32(144, sw_bd)
            .u32(3, ip)
            .u8(40, 1)
            .u8(1, 1)
            .u8(168, 1)
            .u8(169, 0)
            .u8(82, 3)
            .u8(104, l3)
            .u16(105, 0x4321)
            .u8(166, 0)
            .finish();
    };
    ASSERT_EQ(rc_of(send(0x27802, node(11, 0, 0x0a0b0c0b, 7103))), 0u);
    ASSERT_EQ(rc_of(send(0x27802, node(12, 1, 0x0a0b0c0c, 0))), 0u);
    tlv_writer s1, s2;
    s1.u8(132, 0).u16(91, 11).u32(108, 0x1a5).u32(110, 0x12345);
    s2.u8(132, 1).u16(91, 12).u32(108, 0x2b6).u32(110, 0x6789a);
    const bytes path = tlv_writer()
                           .u16(91, 40)
                           .u8(130, 1)
                           .u8(156, 1)
                           .u32(129, 0x0c0ffee)
                           .u8(131, 1)
                           .u8(125, 2)
                           .u8(167, 0)
                           .nested(117, s1)
                           .nested(117, s2)
                           .finish();
    ASSERT_EQ(rc_of(send(0x2781b, path)), 0u);
    for (uint32_t p : {0u, 2u}) {
        const bytes bind =
            tlv_writer().u16(0, 11).u16(91, 0).u8(6, 1).u16(133, 40).u32(4, agent_env::lveth_ifindex(p)).u16(43, 0).u16(107, 0).finish();
        ASSERT_EQ(rc_of(send(0x27803, bind)), 0u);
    }
    ASSERT_EQ(rc_of(send(0x27816, tlv_writer().u32(4, agent_env::lveth_ifindex(2)).u8(55, 1).finish())), 0u);

    auto got = send(0x2781d, tlv_writer().u8(150, 0).u8(92, 0).u8(152, 0).u8(153, 0).u16(47, 0).u16(154, 0).finish());
    ASSERT_NE(got, nullptr);
    auto f = parse_vsvc(*got);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->nodes.size(), 2u);
    EXPECT_EQ(f->nodes[0].indx, 11);
    EXPECT_EQ(f->nodes[0].sw_bd, 7103u) << "through the hardware bridge domain and back";
    EXPECT_EQ(f->nodes[0].ipaddr, 0x0a0b0c0bu);
    EXPECT_EQ(f->nodes[0].type, 3);
    EXPECT_EQ(f->nodes[0].fail_mode, 1);
    EXPECT_EQ(f->nodes[1].l3_mode, 1);
    EXPECT_EQ(f->nodes[1].ipaddr, 0x0a0b0c0cu);
    ASSERT_EQ(f->paths.size(), 1u);
    EXPECT_EQ(f->paths[0].indx, 40);
    EXPECT_EQ(f->paths[0].pp_id, 0x0c0ffeeu);
    ASSERT_EQ(f->paths[0].svc.size(), 2u);
    EXPECT_EQ(f->paths[0].svc[1].vsn_indx, 12);
    EXPECT_EQ(f->paths[0].svc[1].is_cluster, 1);
    EXPECT_EQ(f->paths[0].svc[1].prof_id, 0x6789au);
    ASSERT_EQ(f->ports.size(), 2u);
    EXPECT_EQ(f->ports[0].veth, if_[0]);
    EXPECT_EQ(f->ports[0].qbcpath_indx, 40);
    EXPECT_EQ(f->ports[1].veth, if_[2]);
    EXPECT_EQ(f->ports[1].org, 1);

    got = send(0x27814, tlv_writer().u32(44, 0).finish());
    ASSERT_NE(got, nullptr);
    auto r = parse_info(*got);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->vsn.size(), 2u);
    EXPECT_EQ(r->vsn[0].vlan, 103);
    EXPECT_EQ(r->vsn[0].sw_bd, 7103u);
    for (const vsn_t &n : r->vsn) {
        SCOPED_TRACE(n.indx);
        ASSERT_EQ(n.veths.size(), 2u);
        EXPECT_EQ(n.veths[0].veth, if_[0]);
        EXPECT_EQ(n.veths[1].veth, if_[2]);
        EXPECT_EQ(n.veths[1].org, 1);
        EXPECT_EQ(n.veths[0].prof_id, n.indx == 11 ? 0x2345 : 0x789a);
        EXPECT_EQ(n.veths[0].prof_type, n.indx == 11 ? 0xa5 : 0xb6);
    }
}

}  // namespace
