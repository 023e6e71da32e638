// The service-node agent's handlers, each message from supervisor A (which
// configures) or B (which may not) through the agent's opcode table, with
// the cache on and off: the data-path calls it makes, byte for byte, what the
// sender's cache then holds, what the data path holds (nodes, paths, ports)
// and the answer read field by field; its start and staged exit; the IP
// database's changes sent to both supervisors.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent_env.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krdpanotify.h"
#include "mts.h"
#include "krint32list.h"
#include "kripdbagent.h"
#include "krportagent.h"
#include "krtbl_caches.h"
#include "krvnsagent.h"
#include "sup_tlv.h"

namespace {

using agent_env::bytes;
using agent_env::kA;
using agent_env::kB;
using agent_env::mac6;
using sup_peer::tlv_view;
using sup_peer::tlv_writer;

::testing::Environment *const the_host = agent_env::use_host([] {
    agent_env::host_cfg c;
    c.name = "vnsagent";
    c.uplinks = 2;
    c.vnics = 2;
    c.handlers = true;
    // The probe tests move time on by whole 60 s periods with advance_us, which would take minutes
    // on a real clock.
    c.args = {"--virtual-clock"};
    return c;
}());

// The same constants select the handler in the agent's table and pick out the answers, because an
// answer comes back under the opcode of its request.
constexpr uint32_t OPC_GLOBAL = 0x27801, OPC_VSN = 0x27802, OPC_BIND = 0x27803, OPC_DEBUG = 0x27804,
                   OPC_ORG = 0x27816, OPC_PATH = 0x2781b;
// No bridge domain is created for 999 in these tests, so a lookup of it fails. 300 is the one that
// SetUp creates.
constexpr uint32_t kSwbd = 300, kVlan = 300, kUnknownSwbd = 999;
// The probe period in microseconds, 60 s. The tests step to just before and exactly onto its end,
// so a changed period in the agent shows up here.
constexpr uint32_t kProbeUs = 60000000;

// ---- The supervisor's messages, from the layouts of the family.
struct node_msg {
    // The defaults describe a valid layer-2 node, so a test sets only what it cares about. The
    // table of node cases fills these fields by position, so their order must not change without
    // changing that table.
    uint16_t indx = 0;
    uint32_t sw_bd = 0, ipaddr = 0;
    uint8_t fail_mode = 1, valid = 1, tcp_stchk = 1, l3_frag_chk = 1, type = 2, l3_mode = 0;
    uint16_t l3_port = 0x1234;
    uint8_t bypass = 1;
};
// Each call writes a type number and then the value. The 77 in type 2 is deliberately a value of
// its own: it appears in neither the data-path record nor the cache record the tests expect, so it
// would be noticed if it leaked into either.
bytes build(const node_msg &m)
{
    return tlv_writer()
        .u16(0, m.indx)
        .u16(2, 77)
        .u32(144, m.sw_bd)
        .u32(3, m.ipaddr)
        .u8(40, m.fail_mode)
        .u8(1, m.valid)
        .u8(168, m.tcp_stchk)
        .u8(169, m.l3_frag_chk)
        .u8(82, m.type)
        .u8(104, m.l3_mode)
        .u16(105, m.l3_port)
        .u8(166, m.bypass)
        .finish();
}
struct svc {
    uint8_t is_cluster;
    uint16_t vsn;
    uint32_t prof_type, prof_id;
};
// With count left at -1 the message states the real number of services. Any other value is sent as
// given, which lets a test promise more than it carries, such as 5 with four services or 3 with
// one.
bytes build_path(uint16_t indx, uint8_t valid, std::vector<svc> svcs, int count = -1)
{
    tlv_writer w;
    // The constants here come back in the expected 60-byte record: 3 at byte 3, 0x01020304 in
    // bytes 4 to 7 and 1 at byte 8. Changing one means changing the path test as well.
    w.u16(91, indx).u8(130, valid).u8(156, 3).u32(129, 0x01020304).u8(131, 1);
    w.u8(125, uint8_t(count < 0 ? svcs.size() : size_t(count))).u8(167, 2);
    // Type 91 is used twice with different meanings: at the top level it is the path's index,
    // inside a nested 117 it is the index of the service's node. Only the nesting tells them
    // apart.
    for (const svc &s : svcs)
        w.nested(117, tlv_writer().u8(132, s.is_cluster).u16(91, s.vsn).u32(108, s.prof_type).u32(110, s.prof_id));
    return w.finish();
}
// A ctrl of 1 binds the port to the path and 0 unbinds it. The node index travels in type 0 and is
// only echoed in the answer; the data-path record holds the path and the port.
bytes build_bind(uint16_t vsn, uint8_t ctrl, uint16_t path, uint32_t veth)
{
    return tlv_writer().u16(0, vsn).u16(91, 9).u8(6, ctrl).u16(133, path).u32(4, veth).u16(43, 0).u16(107, 0).finish();
}
bytes build_org(uint32_t veth, uint8_t valid) { return tlv_writer().u32(4, veth).u8(55, valid).finish(); }
bytes build_global(uint32_t sw_bd) { return tlv_writer().u32(144, sw_bd).finish(); }

// ---- Answers.
struct resp {
    // The fields start at 0xBAD because 0 is a meaningful result: a field that was never filled in
    // must not pass for success.
    uint32_t rc = 0xBAD, id = 0xBAD, extra = 0xBAD;
    uint16_t slot = 0xBAD;
};
// Reads the layout that the global, node, path and organisation answers share. A missing field
// gives nullopt. Binding answers carry types 0, 4 and 6 instead of 12 and 13, so the tests decode
// those by hand.
std::optional<resp> common_resp(const bytes &payload)
{
    tlv_view v;
    resp r;
    if (!v.load(payload) || !v.u32(10, &r.rc) || !v.u16(11, &r.slot) || !v.u32(12, &r.id) || !v.u32(13, &r.extra))
        return std::nullopt;
    return r;
}

// The caller must pass an offset with at least four bytes behind it; nothing is checked here.
uint32_t le(const bytes &b, size_t at) { return kr_get_le32(&b[at]); }

// Runs the agent with two connected supervisors, one of which is the configuring owner, and one
// bridge domain in the data path. A test sends a message, then compares the recorded data-path
// calls, the sender's cache, the data path's own state and the answer.
class VnsAgent : public agent_env::AgentTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(agent_env::channel_open());
        agent_env::record_agent();
        // Many tests assert on log text, so every level bit is switched on for the agent. TearDown
        // puts the default back.
        kr_debug_print_krsdpagent = 0xFF;
        ASSERT_EQ(kr_dov_api_init(), 0);
        ASSERT_EQ(kr_rix_api_init(), 0);
        supervisors(KR_DOV_STATE_MODINS_END, KR_DOV_STATE_MODINS_END);
        // This address is what makes A the configuring supervisor. B's messages are answered too,
        // but lead to no programming.
        memcpy(kr_rix_rt_info.cfg_owner_mac, kA.data(), 6);
        // Storing in the cache is the normal case here; the test of the four combinations switches
        // it off for itself.
        kr_rix_rt_info.cache_on = 1;
        ASSERT_EQ(kr_vns_sdp_agent_init(), 0);
        // The node's bridge domain.
        bytes bd(KR_BD_INFO_SIZE, 0);
        // This record gives the data path a VLAN, a VDC and the supervisor's bridge-domain number
        // 300. The data path picks its own number for it, which is why hwbd is asked for
        // afterwards and not assumed.
        kr_put_le16(&bd[KR_BDI_VLAN], kVlan);
        kr_put_le16(&bd[KR_BDI_VDC], 1);
        kr_put_le32(&bd[KR_BDI_SWBD], kSwbd);
        agent_env::dp(KR_OP_CREATE_BD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd.data(), (uint32_t)bd.size());
        hwbd = hwbd_of(kSwbd);
        ASSERT_NE(hwbd, 0u);
        veth0 = agent_env::lveth_ifindex(0);
        ltl0 = kr_ifindex_to_lltl(veth0);
        ASSERT_NE(ltl0, 0u);
        // Starting the agent and creating the bridge domain may have sent messages and made
        // data-path calls. Dropping both lets each test count from zero.
        agent_env::drop_sent();
        agent_env::clear_records();
    }
    void TearDown() override
    {
        // What the data path holds goes with the test.
        for (uint16_t i : {1, 2, 3, 4, 5, 6, 7, 8, 200}) {
            // A record holding only the index has its valid byte at 0, which deletes the node.
            // These are the same 24 bytes the agent sends for a delete.
            uint8_t rec[KR_VNS_VSN_CFG_SIZE] = {};
            kr_put_le16(rec, i);
            agent_env::dp(KR_OP_VNS_SDP_VSN_CFG, 0, KR_DPA_COPY_IN, rec, sizeof rec);
        }
        for (uint32_t ltl : {ltl0}) {
            // For a port the unbinding is chosen by the call's argument, so the record needs only
            // the port's LTL.
            uint8_t rec[KR_VNS_PPCFG_SIZE] = {};
            kr_put_le32(rec + KR_VNSB_LTL, ltl);
            agent_env::dp(KR_OP_VNS_SDP_PPCFG, KR_VNS_PPCFG_UNBIND, KR_DPA_COPY_IN, rec, sizeof rec);
        }
        // The stops run in the reverse order of the starts in SetUp: the agent first, then the two
        // interfaces initialised before it.
        kr_vns_sdp_agent_exit();
        agent_env::clear_answers();
        // These are process-wide globals. Left as they are, the owner and the cache switch would
        // carry over into the next test.
        kr_rix_rt_info.cache_on = 0;
        memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
        kr_rix_api_exit();
        kr_dov_api_exit();
        agent_env::release_agent();
        kr_debug_print_krsdpagent = KR_DEBUG_DEFAULT;
    }

    // Returns 0 both when the call fails and when no number comes back, so 0 stands for "no such
    // bridge domain" throughout the tests. The same buffer carries the question in and the answer
    // out.
    static uint32_t hwbd_of(uint32_t swbd)
    {
        bytes rec(KR_BD_INFO_SIZE, 0);
        kr_put_le32(&rec[KR_BDI_SWBD], swbd);
        if (agent_env::dp(KR_OP_GET_HWBD_FOR_SWBD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, rec.data(), KR_BD_INFO_SIZE) != 0)
            return 0;
        return le(rec, KR_BDI_HWBD);
    }

    // 'payload' of 'opcode' from 'sup', through the handler the agent
    // installed for it; the handler's result.
    int send(const mac6 &sup, uint32_t opcode, const bytes &payload)
    {
        kr_agent_handler_t h = nullptr;
        // Looking the handler up in the agent's table, instead of calling it directly, also checks
        // that the opcode is installed.
        EXPECT_EQ(kr_int32hash_tbl_read(kr_agent_hash, opcode, &h), 0) << std::hex << opcode;
        // -99 differs from the 0 and -1 that the tests expect of handlers, so a failure of the
        // harness is not mistaken for a handler's result.
        if (h == nullptr) return -99;
        // The token grows with each message, so no two messages of a test carry the same one.
        agent_env::send_from(sup, 1300, opcode, payload, ++token);
        agent_env::drain_agent();
        kr_upacket_t *pak = agent_env::next_received();
        EXPECT_NE(pak, nullptr);
        if (pak == nullptr) return -99;
        mts_msg_t m = {MTS_MSG_MAGIC, pak, 0, 0};
        // The handler gets a separate buffer of exactly the payload's size, so that a read past
        // its end can be noticed by a memory checker instead of landing in the rest of the packet.
        bytes copy(mts_payload_get(&m), mts_payload_get(&m) + mts_payload_size(&m));
        const int rc = h(&m, opcode, copy.data(), (uint32_t)copy.size());
        // The message is dropped only after the handler returns, because the handler is given m as
        // well as the copied payload. The pump that follows moves the answer on, so that answers()
        // can find it.
        mts_drop(0, &m);
        agent_env::pump();
        return rc;
    }
    // The answers 'sup' got to 'opcode' since the last look.
    std::vector<bytes> answers(const mac6 &sup, uint32_t opcode)
    {
        // Everything taken for a supervisor goes into its inbox and only the answers of the asked
        // opcode leave it. A test may therefore send several kinds of message first and collect
        // the answers in any order.
        std::vector<agent_env::sent_msg> &box = inbox[sup];
        for (agent_env::sent_msg &m : agent_env::take(sup)) box.push_back(m);
        std::vector<bytes> out;
        for (auto it = box.begin(); it != box.end();)
            if (it->opcode == opcode) {
                // erase returns the next element, so the iterator is advanced by hand only when
                // the message is kept. The order of the answers is preserved.
                out.push_back(it->payload);
                it = box.erase(it);
            } else {
                ++it;
            }
        return out;
    }
    std::optional<resp> answer(const mac6 &sup, uint32_t opcode)
    {
        std::vector<bytes> a = answers(sup, opcode);
        // Exactly one answer must be waiting; none and two are both failures. A test that sends
        // the same opcode again therefore has to collect the earlier answer first, which is what
        // the calls with an unused result are for.
        if (a.size() != 1) {
            ADD_FAILURE() << a.size() << " answers to 0x" << std::hex << opcode;
            return std::nullopt;
        }
        return common_resp(a[0]);
    }
    // The version probes of node 'indx' sent since the records were cleared
    // (op 699): each {bridge domain, address word as sent}.
    static std::vector<std::vector<uint32_t>> probes(uint32_t indx)
    {
        std::vector<std::vector<uint32_t>> out;
        for (const agent_env::dp_call &c : agent_env::calls_of(KR_OP_VNS_SDP_VSN_VERSION_PROBE)) {
            // Probes of other nodes are skipped, since theirs go on running while one node is
            // examined. The size is checked before any field is read.
            if (c.sent.size() != KR_VNS_PROBE_REQ_SIZE || kr_get_le16(&c.sent[KR_VNSV_INDEX]) != indx) continue;
            uint32_t ip = 0;
            // The address is copied as raw bytes and not converted, so it must be compared with a
            // word that was built from network-order bytes in the same way.
            memcpy(&ip, &c.sent[KR_VNSV_IP], 4);
            out.push_back({kr_get_le16(&c.sent[KR_VNSV_BD]), ip});
        }
        return out;
    }
    static bytes node_info(uint32_t indx)
    {
        // The buffer starts at zero and the result of the call is not looked at, so a call that
        // writes nothing reads as an unconfigured node.
        bytes b(KR_VNS_VSN_INFO_SIZE, 0);
        agent_env::dp(KR_OP_VNS_SDP_GET_VSN_INFO, indx, KR_DPA_COPY_OUT, b.data(), (uint32_t)b.size());
        return b;
    }
    static bytes path_info(uint32_t indx)
    {
        bytes b(KR_VNS_SVCPATH_INFO_SIZE, 0);
        agent_env::dp(KR_OP_VNS_GET_SVCPATH_INFO, indx, KR_DPA_COPY_OUT, b.data(), (uint32_t)b.size());
        return b;
    }
    static bytes port_info(uint32_t ltl)
    {
        bytes b(KR_PORT_INFO_SIZE, 0);
        kr_put_le32(&b[0], ltl);
        agent_env::dp(KR_OP_GET_PORT_INFO, ltl, KR_DPA_COPY_OUT, b.data(), (uint32_t)b.size());
        return b;
    }
    // Returns a copy, so what a test holds does not change with later messages. The index is not
    // checked; the caller keeps it within the table.
    kr_vns_vsn_cfg_t cached_node(dov_info *who, uint32_t indx) { return who->cache.vsn_cfg[indx]; }
    kr_vns_svcpath_cfg_t cached_path(dov_info *who, uint32_t indx) { return who->cache.svcpath_cfg[indx]; }

    uint32_t hwbd = 0, veth0 = 0, ltl0 = 0, token = 0x700;
    std::map<mac6, std::vector<agent_env::sent_msg>> inbox;
};

// ---- Service nodes ------------------------------------------------------------------------------

TEST_F(VnsAgent, NodeMessagesProgramTheDataPathStoreTheRecordAndStartOrStopTheProbe)
{
    struct Case {
        const char *name;
        node_msg m;
        bool resolves;           // a layer-2 node whose bridge domain is found
        bool probed;
    };
    // The fields follow node_msg in order. Between them the rows cover the two ways to be probed
    // (a resolved bridge domain, or layer 3 with an address) and the two ways not to be.
    const Case cases[] = {
        {"layer 2", {1, kSwbd, 0x0a000001, 1, 1, 1, 1, 2, 0, 0x1234, 1}, true, true},
        {"layer 2, unknown bridge domain", {2, kUnknownSwbd, 0x0a000002, 0, 1, 0, 0, 1, 0, 0, 0}, false, false},
        {"layer 3", {3, kSwbd, 0x0a000003, 1, 1, 1, 0, 3, 1, 6633, 0}, false, true},
        {"layer 3 without address", {4, 0, 0, 1, 1, 0, 0, 3, 1, 6633, 0}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        agent_env::clear_records();
        ASSERT_EQ(send(kA, OPC_VSN, build(c.m)), 0);
        // A bridge domain that cannot be found does not stop the programming: the node goes to the
        // data path with 0 in its place and is still answered 0. It is only left without a probe.
        const uint32_t want_hwbd = c.resolves ? hwbd : 0;
        // The lookup is made only for a layer-2 node that names a bridge domain. The layer-3 row
        // carries 300 as well and must cause no lookup.
        if (c.m.l3_mode == 0 && c.m.sw_bd != 0) {
            EXPECT_EQ(agent_env::count_calls(KR_OP_GET_HWBD_FOR_SWBD), 1u);
            if (!c.resolves) {
                EXPECT_TRUE(agent_env::logged("DPA_HWBD_ERR VSNCFG: failed to find hwbd for swbd 999"));
            }
        } else {
            EXPECT_EQ(agent_env::count_calls(KR_OP_GET_HWBD_FOR_SWBD), 0u);
        }
        // Op 697's 24 bytes.
        auto calls = agent_env::calls_of(KR_OP_VNS_SDP_VSN_CFG);
        ASSERT_EQ(calls.size(), 1u);
        bytes want(24, 0);
        kr_put_le16(&want[0], c.m.indx);
        want[2] = 1;
        want[3] = c.m.l3_mode;
        // The address is the one big-endian field of the record: 0x0a000001 becomes the bytes 0a
        // 00 00 01, while the index, port and bridge domain are little-endian.
        kr_put_be32(&want[4], c.m.ipaddr);
        want[8] = c.m.type;
        kr_put_le16(&want[10], c.m.l3_port);
        want[12] = c.m.fail_mode;
        want[13] = c.m.tcp_stchk;
        want[14] = c.m.l3_frag_chk;
        // The data path's record has 16 bits for the bridge domain, whereas the cache record below
        // keeps 32.
        kr_put_le16(&want[16], (uint16_t)want_hwbd);
        want[18] = c.m.bypass;
        EXPECT_EQ(calls[0].sent, want);
        // The 28-byte cache record.
        kr_vns_vsn_cfg_t n = cached_node(a, c.m.indx);
        uint8_t raw[28];
        // Comparing raw bytes pins the record's layout as well as its values, so a moved field
        // fails here even if it holds the right number.
        memcpy(raw, &n, sizeof raw);
        bytes want_rec(28, 0);
        kr_put_le16(&want_rec[0], c.m.indx);
        want_rec[2] = 1;
        want_rec[3] = c.m.l3_mode;
        kr_put_be32(&want_rec[4], c.m.ipaddr);
        // For a layer-3 node the cache stores 0 even when the message named a bridge domain, as
        // the third row does with 300.
        kr_put_le32(&want_rec[8], c.m.l3_mode == 0 ? c.m.sw_bd : 0);
        kr_put_le32(&want_rec[12], want_hwbd);
        want_rec[16] = c.m.type;
        kr_put_le16(&want_rec[18], c.m.l3_port);
        want_rec[20] = c.m.fail_mode;
        want_rec[21] = c.m.tcp_stchk;
        want_rec[22] = 0;   // the cache keeps no fragmentation check
        want_rec[23] = c.m.bypass;
        EXPECT_EQ(bytes(raw, raw + 28), want_rec);
        // The data path holds it.
        const bytes info = node_info(c.m.indx);
        EXPECT_EQ(info[KR_VSNI_CONFIGURED], 1);
        EXPECT_EQ(info[KR_VSNI_L3], c.m.l3_mode);
        EXPECT_EQ(kr_get_le16(&info[KR_VSNI_BD]), want_hwbd);
        // The probe.
        uint8_t ip[4];
        // Builds the expected word just as probes() reads it: network-order bytes copied into an
        // integer. The comparison then holds whatever the byte order of the host.
        kr_put_be32(ip, c.m.ipaddr);
        uint32_t ip_word;
        memcpy(&ip_word, ip, 4);
        // Probed at once, then every 60 s.
        const std::vector<std::vector<uint32_t>> once = {{want_hwbd, ip_word}};
        EXPECT_EQ(probes(c.m.indx), c.probed ? once : std::vector<std::vector<uint32_t>>{});
        // The first step ends 1 ms short of the period, so only the immediate probe may be there.
        // The second step completes the 60 s and brings the second probe, which fixes the period
        // from both sides.
        advance_us(kProbeUs - 1000);
        EXPECT_EQ(probes(c.m.indx).size(), c.probed ? 1u : 0u);
        advance_us(1000);
        EXPECT_EQ(probes(c.m.indx).size(), c.probed ? 2u : 0u);
        auto r = answer(kA, OPC_VSN);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->rc, 0u);
        EXPECT_EQ(r->slot, agent_env::kCard);
        EXPECT_EQ(r->id, c.m.indx);
        EXPECT_EQ(r->extra, 0u);
    }

    // A delete: only the index, in the record and to op 697; the probe stopped.
    agent_env::clear_records();
    // The delete message still carries an address and a bridge domain, so the checks below show
    // that the agent leaves them out and does not merely receive none.
    node_msg del;
    del.indx = 1;
    del.valid = 0;
    del.sw_bd = kSwbd;
    del.ipaddr = 0x0a000001;
    ASSERT_EQ(send(kA, OPC_VSN, build(del)), 0);
    EXPECT_EQ(agent_env::count_calls(KR_OP_GET_HWBD_FOR_SWBD), 0u);
    auto calls = agent_env::calls_of(KR_OP_VNS_SDP_VSN_CFG);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].sent, (bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    kr_vns_vsn_cfg_t n = cached_node(a, 1);
    // A value-initialised record with only the index set is what must remain: the delete
    // overwrites the earlier configuration and does not just clear the valid byte.
    kr_vns_vsn_cfg_t only{};
    only.indx = 1;
    EXPECT_EQ(memcmp(&n, &only, sizeof n), 0);
    EXPECT_EQ(node_info(1)[KR_VSNI_CONFIGURED], 0);
    // After two full periods node 1 must be silent while node 3, set up in the table above, still
    // probes. A stop that hit every timer would pass the first check and fail the second.
    advance_us(2 * kProbeUs);
    EXPECT_TRUE(probes(1).empty()) << "its probe stopped";
    EXPECT_FALSE(probes(3).empty()) << "the other nodes' go on";
    auto r = answer(kA, OPC_VSN);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->rc, 0u);
    EXPECT_EQ(r->id, 1u);
}

// Two independent switches are crossed here: whether the sender is the configuring supervisor
// decides the data-path calls, and cache_on decides the storing. Whatever the combination, the
// supervisor is answered 0.
TEST_F(VnsAgent, WhatTheCacheOnlyStoresIsAnsweredZeroWithoutACall)
{
    struct Case {
        const char *name;
        bool cache_on;
        const mac6 *sup;
        bool programmed;
    };
    const Case cases[] = {
        {"cache on, A", true, &kA, true},
        {"cache on, B", true, &kB, false},
        {"cache off, A", false, &kA, true},
        {"cache off, B", false, &kB, false},
    };
    const uint32_t paths = 0;
    (void)paths;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_rix_rt_info.cache_on = c.cache_on ? 1 : 0;
        dov_info *who = c.sup == &kA ? a : b;
        // Both caches are emptied because a path left by the previous case would satisfy the check
        // for a stored one.
        kr_vns_svcpath_tbl_clear(a->cache.svcpath_cfg);
        kr_vns_svcpath_tbl_clear(b->cache.svcpath_cfg);
        // Node 5 already probed, as the configuring supervisor left it: a
        // delete only stored must not stop that.
        kr_sdp_verprobe_stop(5);
        // Started before the records are cleared, so its immediate first probe is not counted.
        // Only a probe that comes after a further full period will be.
        if (!c.programmed) kr_sdp_verprobe_start(5, hwbd, 0x05000a0a, kProbeUs);
        agent_env::clear_records();
        node_msg m;
        m.indx = 5;
        m.sw_bd = kSwbd;
        m.ipaddr = 0x0a000005;
        ASSERT_EQ(send(*c.sup, OPC_VSN, build(m)), 0);
        EXPECT_EQ(probes(5).size(), c.programmed ? 1u : 0u);
        node_msg del = m;
        del.valid = 0;
        ASSERT_EQ(send(*c.sup, OPC_VSN, build(del)), 0);
        advance_us(kProbeUs);
        // The count of 1 is reached in two ways. For A it is the probe made at once by the node
        // message, with none after the delete. For B the message made none, and the one seen is
        // the running timer's, one period later.
        EXPECT_EQ(probes(5).size(), 1u) << (c.programmed ? "stopped by the delete" : "still running");
        ASSERT_EQ(send(*c.sup, OPC_PATH, build_path(7, 1, {{0, 5, 1, 2}})), 0);
        ASSERT_EQ(send(*c.sup, OPC_BIND, build_bind(5, 1, 7, veth0)), 0);
        ASSERT_EQ(send(*c.sup, OPC_ORG, build_org(veth0, 1)), 0);
        // A node message was sent twice, to set and to delete, so its op is expected twice per
        // programming supervisor. The path, binding and organisation ops are expected once.
        const size_t n = c.programmed ? 1 : 0;
        EXPECT_EQ(agent_env::count_calls(KR_OP_VNS_SDP_VSN_CFG), 2 * n);
        EXPECT_EQ(agent_env::count_calls(KR_OP_VNS_SDP_SVCPATH_CFG), n);
        EXPECT_EQ(agent_env::count_calls(KR_OP_VNS_SDP_PPCFG), n);
        EXPECT_EQ(agent_env::count_calls(KR_OP_VNS_SDP_ORGCFG), n);
        // Stored only where the cache is on.
        EXPECT_EQ(cached_path(who, 7).valid, c.cache_on ? 1 : 0);
        // The binding is left out of this loop because its answer has another layout; it is
        // decoded separately below.
        for (uint32_t opc : {OPC_VSN, OPC_PATH, OPC_ORG})
            for (const bytes &p : answers(*c.sup, opc)) {
                auto r = common_resp(p);
                ASSERT_TRUE(r.has_value());
                EXPECT_EQ(r->rc, 0u);
            }
        auto bind = answers(*c.sup, OPC_BIND);
        ASSERT_EQ(bind.size(), 1u);
        uint32_t rc = 0xBAD;
        tlv_view v;
        ASSERT_TRUE(v.load(bind[0]) && v.u32(10, &rc));
        EXPECT_EQ(rc, 0u);
        // Unbind so that the next case starts from the same port.
        ASSERT_EQ(send(*c.sup, OPC_BIND, build_bind(5, 0, 7, veth0)), 0);
        answers(*c.sup, OPC_BIND);
    }
}

// The handler itself succeeds in each row: the refusal travels in the answer's result field, 6 for
// nodes and paths and 7 for the two port messages.
TEST_F(VnsAgent, DataPathRefusalsAreAnsweredSixForNodesAndPathsAndSevenForPorts)
{
    struct Case {
        uint32_t opcode, op;
        bytes payload;
        uint32_t rc;
        const char *text;
    };
    node_msg m;
    m.indx = 6;
    m.sw_bd = kSwbd;
    const Case cases[] = {
        {OPC_VSN, KR_OP_VNS_SDP_VSN_CFG, build(m), 6, "VNS_VSN_CFG: failed 1"},
        {OPC_PATH, KR_OP_VNS_SDP_SVCPATH_CFG, build_path(8, 1, {{0, 6, 1, 2}}), 6, "VNS_QBCPATH_CFG: failed 1"},
        {OPC_ORG, KR_OP_VNS_SDP_ORGCFG, build_org(veth0, 1), 7, "VNS_PORT_ORG_CFG: failed  1"},
        {OPC_BIND, KR_OP_VNS_SDP_PPCFG, build_bind(6, 1, 8, veth0), 7, "VNS_PORT_QBCBIND_CFG: failed  1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        agent_env::clear_records();
        // The op fails only during this one send. It must be removed before the next row, or later
        // calls of the same op would be refused too.
        agent_env::failing_ops().insert(c.op);
        ASSERT_EQ(send(kA, c.opcode, c.payload), 0);
        agent_env::failing_ops().erase(c.op);
        // A refused call is recorded like any other, so a count of 1 also shows that the agent
        // does not try again.
        EXPECT_EQ(agent_env::count_calls(c.op), 1u);
        EXPECT_TRUE(agent_env::logged(c.text));
        // For the node row this shows that a probe starts only after the data path has accepted
        // the node.
        EXPECT_TRUE(probes(6).empty());
        auto a = answers(kA, c.opcode);
        ASSERT_EQ(a.size(), 1u);
        uint32_t rc = 0xBAD;
        tlv_view v;
        ASSERT_TRUE(v.load(a[0]) && v.u32(10, &rc));
        EXPECT_EQ(rc, c.rc);
    }
}

// ---- Service paths ------------------------------------------------------------------------------

TEST_F(VnsAgent, APathHoldsItsServiceCountAtNineAndPellamAtTen)
{
    ASSERT_EQ(send(kA, OPC_PATH, build_path(9, 1, {{1, 4, 0x100, 0x200}, {0, 5, 0x101, 0x201}})), 0);
    auto calls = agent_env::calls_of(KR_OP_VNS_SDP_SVCPATH_CFG);
    ASSERT_EQ(calls.size(), 1u);
    // The record is a 12-byte head and room for four services of 12 bytes each, 12 + 4 * 12 = 60.
    // Here the services start at bytes 12 and 24, and the unused two stay zero.
    bytes want(60, 0);
    kr_put_le16(&want[0], 9);
    want[2] = 1;
    want[3] = 3;
    kr_put_le32(&want[4], 0x01020304);
    want[8] = 1;
    want[9] = 2;
    want[10] = 2;
    // Within a service the cluster flag is at 0, the node index at 2, the profile type at 4 and
    // the profile id at 8. The first one starting at 12, its fields are at 12, 14, 16 and 20.
    want[12] = 1;
    kr_put_le16(&want[14], 4);
    kr_put_le32(&want[16], 0x100);
    kr_put_le32(&want[20], 0x200);
    want[24] = 0;
    kr_put_le16(&want[26], 5);
    kr_put_le32(&want[28], 0x101);
    kr_put_le32(&want[32], 0x201);
    EXPECT_EQ(calls[0].sent, want);
    kr_vns_svcpath_cfg_t p = cached_path(a, 9);
    uint8_t raw[60];
    memcpy(raw, &p, sizeof raw);
    EXPECT_EQ(bytes(raw, raw + 60), want) << "the cache holds the same record";
    const bytes info = path_info(9);
    EXPECT_EQ(info[KR_SPI_VALID], 1);
    EXPECT_EQ(info[KR_SPI_NUM_SVCS], 2);
    EXPECT_EQ(le(info, KR_SPI_PROFILE_ID), 0x01020304u);
    // Reads the node index of the second service, to show that the entries are stepped by their
    // full size.
    EXPECT_EQ(kr_get_le16(&info[KR_SPI_SVCS + KR_SPI_SVC_SIZE + KR_SPI_SVC_VSN]), 5);
    auto r = answer(kA, OPC_PATH);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->rc, 0u);
    EXPECT_EQ(r->id, 9u);

    // Cleared: only the index and valid 0.
    agent_env::clear_records();
    // The message still lists a service, which must not reach the record when the path is cleared.
    ASSERT_EQ(send(kA, OPC_PATH, build_path(9, 0, {{1, 4, 0x100, 0x200}})), 0);
    calls = agent_env::calls_of(KR_OP_VNS_SDP_SVCPATH_CFG);
    ASSERT_EQ(calls.size(), 1u);
    bytes cleared(60, 0);
    cleared[0] = 9;
    EXPECT_EQ(calls[0].sent, cleared);
    EXPECT_EQ(path_info(9)[KR_SPI_VALID], 0);
    answer(kA, OPC_PATH);
}

TEST_F(VnsAgent, MoreThanFourServicesOrIndexesOutOfRangeAreAnsweredSixAndNotProgrammed)
{
    struct Case {
        const char *name;
        bytes payload;
        uint32_t id;
    };
    // Layer 3 with an address is a node that would be probed if it were accepted, so the check for
    // no probe means something here.
    node_msg bad_node;
    bad_node.indx = 256;
    bad_node.l3_mode = 1;
    bad_node.ipaddr = 0x0a000009;
    // The first row states five services and carries four, and is answered 6 because of the count
    // alone. A count within the limit that the message does not fulfil, such as 3 with one
    // service, is undecodable instead and gets no answer.
    const Case cases[] = {
        {"five services", build_path(10, 1, {{0, 1, 1, 1}, {0, 2, 1, 1}, {0, 3, 1, 1}, {0, 4, 1, 1}}, 5), 10},
        {"path 512", build_path(512, 1, {{0, 1, 1, 1}}), 512},
        {"path 0", build_path(0, 1, {{0, 1, 1, 1}}), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        agent_env::clear_records();
        ASSERT_EQ(send(kA, OPC_PATH, c.payload), 0);
        EXPECT_EQ(agent_env::count_calls(KR_OP_VNS_SDP_SVCPATH_CFG), 0u);
        // Path 512 may not be used as an index into the cache, so the check is limited to ids
        // within the table. For path 10 and path 0 it shows that nothing was stored.
        if (c.id < KR_VNS_SVCPATH_ENTRIES) {
            EXPECT_EQ(cached_path(a, c.id).valid, 0);
        }
        auto r = answer(kA, OPC_PATH);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->rc, 6u);
        EXPECT_EQ(r->id, c.id);
    }
    agent_env::clear_records();
    ASSERT_EQ(send(kA, OPC_VSN, build(bad_node)), 0);
    EXPECT_EQ(agent_env::count_calls(KR_OP_VNS_SDP_VSN_CFG), 0u);
    EXPECT_EQ(cached_node(a, 256).valid, 0);
    EXPECT_TRUE(agent_env::calls_of(KR_OP_VNS_SDP_VSN_VERSION_PROBE).empty());
    auto r = answer(kA, OPC_VSN);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->rc, 6u);
}

// ---- Ports --------------------------------------------------------------------------------------

TEST_F(VnsAgent, ABindingAndAnOrganisationFlagReachThePortAndItsCache)
{
    // The path is programmed first, so that the binding below names a path which the data path
    // holds. Its answer is collected to leave the inbox empty.
    ASSERT_EQ(send(kA, OPC_PATH, build_path(11, 1, {{0, 1, 1, 1}})), 0);
    answers(kA, OPC_PATH);
    agent_env::clear_records();
    ASSERT_EQ(send(kA, OPC_BIND, build_bind(3, 1, 11, veth0)), 0);
    auto calls = agent_env::calls_of(KR_OP_VNS_SDP_PPCFG);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arg, KR_VNS_PPCFG_BIND);
    // Only the path, at byte 2, and the port's LTL, at byte 8, are filled in. The node index 3 of
    // the message is not passed on, so the first two bytes stay zero.
    bytes want(16, 0);
    kr_put_le16(&want[2], 11);
    kr_put_le32(&want[8], ltl0);
    EXPECT_EQ(calls[0].sent, want);
    EXPECT_EQ(kr_get_le16(&port_info(ltl0)[KR_PI_SERVICE_PATH]), 11);
    // Points into A's cache and is read again after the organisation message and the unbinding, so
    // those must update this entry in place.
    intf_cache *node = a->cache.intf[ltl0];
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->svcbind.valid, 1);
    EXPECT_EQ(node->svcbind.ltl, ltl0);
    EXPECT_EQ(node->svcbind.sp_tbl_indx, 11);
    auto a1 = answers(kA, OPC_BIND);
    ASSERT_EQ(a1.size(), 1u);
    tlv_view v;
    uint32_t rc = 0xBAD, veth = 0, ctrl = 0;
    uint16_t slot = 0, vsn = 0;
    // The binding's own layout: result, slot, node index, port and control value. The node index
    // and the control value echo the request.
    ASSERT_TRUE(v.load(a1[0]) && v.u32(10, &rc) && v.u16(11, &slot) && v.u16(0, &vsn) && v.u32(4, &veth) &&
                v.u32(6, &ctrl));
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(slot, agent_env::kCard);
    EXPECT_EQ(vsn, 3);
    EXPECT_EQ(veth, veth0);
    EXPECT_EQ(ctrl, 1u);

    agent_env::clear_records();
    ASSERT_EQ(send(kA, OPC_ORG, build_org(veth0, 1)), 0);
    calls = agent_env::calls_of(KR_OP_VNS_SDP_ORGCFG);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arg, KR_VNS_ORGCFG_SET);
    // The LTL takes the first four bytes, lowest byte first, and the flag follows at byte 4.
    EXPECT_EQ(calls[0].sent, (bytes{uint8_t(ltl0), uint8_t(ltl0 >> 8), 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(port_info(ltl0)[KR_PI_VNS_ORG], 1);
    EXPECT_EQ(node->vns_org, 1);
    auto r = answer(kA, OPC_ORG);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->rc, 0u);
    EXPECT_EQ(r->id, veth0);
    // For this opcode the extra field returns the flag that was asked for, where node answers have
    // 0.
    EXPECT_EQ(r->extra, 1u);

    // Unbound: code 8, the path 0 in the cache.
    agent_env::clear_records();
    // The message names path 11 again, yet the cached binding must end with path 0: the control
    // value decides, not the path in the message.
    ASSERT_EQ(send(kA, OPC_BIND, build_bind(3, 0, 11, veth0)), 0);
    calls = agent_env::calls_of(KR_OP_VNS_SDP_PPCFG);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arg, KR_VNS_PPCFG_UNBIND);
    EXPECT_EQ(kr_get_le16(&port_info(ltl0)[KR_PI_SERVICE_PATH]), 0);
    EXPECT_EQ(node->svcbind.valid, 0);
    EXPECT_EQ(node->svcbind.sp_tbl_indx, 0);
    answers(kA, OPC_BIND);
    // TearDown unbinds the port but does not touch its organisation flag, so the flag is taken
    // back here.
    ASSERT_EQ(send(kA, OPC_ORG, build_org(veth0, 0)), 0);
    answers(kA, OPC_ORG);
}

TEST_F(VnsAgent, APortWithoutLocalLtlIsAnsweredSevenAndNothingStored)
{
    const uint32_t stranger = agent_env::lveth_ifindex(0, 9);   // a port of another card
    // The test depends on this: the interface index is well formed but has no LTL on this host.
    ASSERT_EQ(kr_ifindex_to_lltl(stranger), 0u);
    // The handler returns 0 even though it refuses the port. A return of -1 is kept for messages
    // that get no answer.
    ASSERT_EQ(send(kA, OPC_BIND, build_bind(4, 1, 12, stranger)), 0);
    ASSERT_EQ(send(kA, OPC_ORG, build_org(stranger, 1)), 0);
    EXPECT_EQ(agent_env::count_calls(KR_OP_VNS_SDP_PPCFG), 0u);
    EXPECT_EQ(agent_env::count_calls(KR_OP_VNS_SDP_ORGCFG), 0u);
    // Without an LTL there is no single entry to look at, so the whole cache is searched. This
    // also catches a record stored by mistake under LTL 0.
    for (uint32_t ltl = 0; ltl < KR_INTF_CACHE_LTLS; ltl++)
        if (a->cache.intf[ltl] != nullptr) {
            EXPECT_EQ(a->cache.intf[ltl]->svcbind.valid, 0) << ltl;
            EXPECT_EQ(a->cache.intf[ltl]->vns_org, 0) << ltl;
        }
    EXPECT_TRUE(agent_env::logged("VNS_PORT_QBCBIND_CFG: no ltl, veth 0x"));
    EXPECT_TRUE(agent_env::logged("VNS_PORT_ORG_CFG: no ltl, veth 0x"));
    auto bind = answers(kA, OPC_BIND);
    ASSERT_EQ(bind.size(), 1u);
    tlv_view v;
    // Starting at 0 is enough here because the expected result is 7, so a field left unread fails
    // the check.
    uint32_t rc = 0, veth = 0, ctrl = 0;
    uint16_t vsn = 0;
    ASSERT_TRUE(v.load(bind[0]) && v.u32(10, &rc) && v.u16(0, &vsn) && v.u32(4, &veth) && v.u32(6, &ctrl));
    EXPECT_EQ(rc, 7u);
    EXPECT_EQ(vsn, 4);
    EXPECT_EQ(veth, stranger);
    EXPECT_EQ(ctrl, 1u);
    auto r = answer(kA, OPC_ORG);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->rc, 7u);
    EXPECT_EQ(r->id, stranger);
    EXPECT_EQ(r->extra, 1u);
}

// An uplink's or a channel's traffic is the host's own, its supervisor's
// link among it: a path bound there would steer that link to the node.
TEST_F(VnsAgent, APathIsBoundOnlyToAVirtualPort)
{
    const uint32_t uplink = agent_env::uplink_ifindex(0);
    const uint32_t ltl = kr_ifindex_to_lltl(uplink);
    // Unlike the port of another card, the uplink does have an LTL. The refusal below can then
    // only come from the kind of port.
    ASSERT_NE(ltl, 0u);
    ASSERT_EQ(send(kA, OPC_BIND, build_bind(4, 1, 12, uplink)), 0);
    EXPECT_EQ(agent_env::count_calls(KR_OP_VNS_SDP_PPCFG), 0u);
    // Either outcome is accepted: no cache entry for the uplink at all, or one without a valid
    // binding.
    EXPECT_TRUE(a->cache.intf[ltl] == nullptr || a->cache.intf[ltl]->svcbind.valid == 0);
    EXPECT_TRUE(agent_env::logged("is not a virtual port"));
    auto bind = answers(kA, OPC_BIND);
    ASSERT_EQ(bind.size(), 1u);
    tlv_view v;
    uint32_t rc = 0;
    ASSERT_TRUE(v.load(bind[0]) && v.u32(10, &rc));
    EXPECT_EQ(rc, 7u);
    // Its unbinding is still taken: it takes away what an older host bound.
    ASSERT_EQ(send(kA, OPC_BIND, build_bind(4, 0, 12, uplink)), 0);
    // The records were not cleared after the refused binding, so the single call counted here is
    // the unbinding's.
    EXPECT_EQ(agent_env::count_calls(KR_OP_VNS_SDP_PPCFG), 1u);
    answers(kA, OPC_BIND);
}

// ---- The service bridge domain ------------------------------------------------------------------

TEST_F(VnsAgent, TheServiceBridgeDomainIsSetOnlyForTheConfiguringSupervisor)
{
    ASSERT_EQ(send(kA, OPC_GLOBAL, build_global(kSwbd)), 0);
    auto set = agent_env::calls_of(KR_OP_VNS_SDP_SET);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].arg, KR_VNS_SET_GLOBAL_VALUE);
    // The 8-byte record holds the data path's number for the bridge domain, lowest byte first, and
    // not the supervisor's 300.
    EXPECT_EQ(set[0].sent, (bytes{uint8_t(hwbd), uint8_t(hwbd >> 8), 0, 0, 0, 0, 0, 0}));
    auto r = answer(kA, OPC_GLOBAL);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->rc, 0u);
    EXPECT_EQ(r->slot, agent_env::kCard);
    EXPECT_EQ(r->id, 0u);
    EXPECT_EQ(r->extra, 0u);

    // B does not configure: nothing asked of the data path, answer 1.
    agent_env::clear_records();
    // B's node and port messages are answered 0 although nothing is programmed. Here the answer is
    // 1, since there is no cache record that the message could at least have been stored in.
    ASSERT_EQ(send(kB, OPC_GLOBAL, build_global(kSwbd)), 0);
    EXPECT_EQ(agent_env::count_calls(KR_OP_GET_HWBD_FOR_SWBD), 0u);
    EXPECT_EQ(agent_env::count_calls(KR_OP_VNS_SDP_SET), 0u);
    r = answer(kB, OPC_GLOBAL);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->rc, 1u);

    // A bridge domain that does not resolve: no answer.
    agent_env::clear_records();
    // An unknown bridge domain ends the message with -1 and silence, whereas a node that names one
    // is still programmed with 0 and answered.
    EXPECT_EQ(send(kA, OPC_GLOBAL, build_global(kUnknownSwbd)), -1);
    EXPECT_EQ(agent_env::count_calls(KR_OP_VNS_SDP_SET), 0u);
    EXPECT_TRUE(agent_env::logged("DPA_HWBD_ERR SDP global cfg failed to find hwbd for swbd 999"));
    EXPECT_TRUE(answers(kA, OPC_GLOBAL).empty());
}

// ---- Undecodable and ignored messages -------------------------------------------------------------

TEST_F(VnsAgent, APayloadThatDoesNotDecodeIsLoggedAndNotAnswered)
{
    struct Case {
        uint32_t opcode;
        const char *text;
    };
    const Case cases[] = {
        {OPC_GLOBAL, "SDP global cfg unmarshalling failed"},
        {OPC_VSN, "VSNCFG : unmarshalling failed"},
        {OPC_BIND, "VNS_PORT_QBCBIND_CFG: unmarshalling failed"},
        {OPC_ORG, "VNS_PORT_ORG_CFG: unmarshalling failed"},
        {OPC_PATH, "VNS_QBCPATH_CFG : unmarshalling failed"},
    };
    const bytes shapes[] = {
        {},                                // nothing
        {0, 0, 0, 3, 0, 1},                // counts three TLVs, holds less than a header
        {0, 1, 0, 144, 0, 200, 1, 2},      // a length past the payload
    };
    // Every opcode gets every shape, fifteen sends in all, because each handler decodes its own
    // message and has its own log text.
    for (const Case &c : cases)
        for (const bytes &p : shapes) {
            SCOPED_TRACE(c.text);
            agent_env::clear_records();
            EXPECT_EQ(send(kA, c.opcode, p), -1);
            EXPECT_TRUE(agent_env::logged(c.text));
            EXPECT_TRUE(answers(kA, c.opcode).empty());
            // The counts cannot be negative, so a sum of 0 proves that none of the five
            // programming ops was called.
            EXPECT_EQ(agent_env::count_calls(KR_OP_VNS_SDP_VSN_CFG) + agent_env::count_calls(KR_OP_VNS_SDP_SVCPATH_CFG) +
                          agent_env::count_calls(KR_OP_VNS_SDP_PPCFG) + agent_env::count_calls(KR_OP_VNS_SDP_ORGCFG) +
                          agent_env::count_calls(KR_OP_VNS_SDP_SET),
                      0u);
        }
    // A path whose count promises more services than it carries.
    agent_env::clear_records();
    // The count 3 is within the limit of four, so the message passes as a plausible path and fails
    // only when the second service is looked for.
    EXPECT_EQ(send(kA, OPC_PATH, build_path(13, 1, {{0, 1, 1, 1}}, 3)), -1);
    EXPECT_EQ(agent_env::count_calls(KR_OP_VNS_SDP_SVCPATH_CFG), 0u);
    EXPECT_TRUE(answers(kA, OPC_PATH).empty());

    agent_env::clear_records();
    // Three bytes that form no message are accepted with 0, unlike for the other opcodes, and no
    // answer is sent.
    EXPECT_EQ(send(kA, OPC_DEBUG, {1, 2, 3}), 0);
    EXPECT_TRUE(agent_env::calls().empty() || agent_env::count_calls(KR_OP_GET_CARD_NUMBER) == 0);
    EXPECT_TRUE(answers(kA, OPC_DEBUG).empty());
}

// A data-path notification as the agent's loop hands it on: the frame from
// the data path's SAP and control port MAC, the payload in a buffer of its
// own size, so that a callback reading past it shows under ASan.
struct dp_notice {
    // The MTS header starts at byte 62, which is 14 + 8 + 40, and the last 44 bytes are its room.
    uint8_t frame[14 + 8 + 40 + 44] = {};
    kr_upacket_t pak{};
    mts_msg_t msg{};
    bytes payload;
    // The payload is the 4-byte notification type and then data_len zero bytes. The length that
    // the handler checks is data_len, without the type.
    dp_notice(uint32_t type, uint32_t data_len) : payload(4 + data_len, 0)
    {
        // The source address is taken from the global when the object is built, so a test must set
        // kr_dp_notify_src_mac beforehand.
        memcpy(frame + 6, kr_dp_notify_src_mac, 6);
        // The packet points into this object's own frame and the message to its own packet. The
        // object must therefore stay where it was built: a copy would still point at the first
        // one.
        pak.mac_start = frame;
        pak.network_start = frame + 62;
        kr_put_be32(frame + 62 + MTS_OFF_SRC_SAP, KR_DP_NOTIFY_SAP);
        kr_put_be32(frame + 62 + MTS_OFF_OPCODE, MTS_OPC_DP_NOTIFY);
        msg.magic = MTS_MSG_MAGIC;
        msg.pak = &pak;
        kr_put_be32(payload.data(), type);
    }
};

TEST_F(VnsAgent, PingRepliesAndProbeTriggersShorterThanTheirRecordsNeverReachTheAgent)
{
    const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x77};
    // The expected sender address and its known flag are globals that other tests rely on, so both
    // are saved here and restored at the end.
    const uint8_t saved[6] = {kr_dp_notify_src_mac[0], kr_dp_notify_src_mac[1], kr_dp_notify_src_mac[2],
                              kr_dp_notify_src_mac[3], kr_dp_notify_src_mac[4], kr_dp_notify_src_mac[5]};
    const uint32_t known = kr_dp_notify_src_known;
    memcpy(kr_dp_notify_src_mac, mac, 6);
    kr_dp_notify_src_known = 1;
    struct Case {
        uint32_t type, len, registered;
    };
    // Each type is tried with no data and with one byte less than its handler registered: 19 of 20
    // and 7 of 8. The second catches a comparison that is off by one.
    const Case cases[] = {{KR_VNS_PING_REPLY_NOTIFY, 0, 20}, {KR_VNS_PING_REPLY_NOTIFY, 19, 20},
                          {KR_VNS_PROBE_NOTIFY, 0, 8}, {KR_VNS_PROBE_NOTIFY, 7, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.len));
        agent_env::clear_records();
        dp_notice n(c.type, c.len);
        // A dropped notification still returns 0, so the drop shows only in the log line and in
        // the missing probe call.
        EXPECT_EQ(kr_dp_notify_agent_handler(&n.msg, MTS_OPC_DP_NOTIFY, n.payload.data(), (uint32_t)n.payload.size()),
                  0);
        EXPECT_TRUE(agent_env::logged("notification " + std::to_string(c.type) + " of " + std::to_string(c.len) +
                                      " bytes is shorter than the " + std::to_string(c.registered) +
                                      " its handler reads: dropped"));
        EXPECT_TRUE(agent_env::calls_of(KR_OP_VNS_SDP_VSN_VERSION_PROBE).empty());
    }
    memcpy(kr_dp_notify_src_mac, saved, 6);
    kr_dp_notify_src_known = known;
}

// ---- Start and stop -------------------------------------------------------------------------------

kr_int32hash_fn_t saved_hash = nullptr;

// Hands each test a stopped agent, so that the test itself starts and stops it. The rest of the
// fixture, from the supervisors to the bridge domain, stays up.
class VnsAgentLife : public VnsAgent {
protected:
    void SetUp() override
    {
        VnsAgent::SetUp();
        kr_vns_sdp_agent_exit();
        agent_env::clear_records();
    }
    void TearDown() override
    {
        // The base TearDown stops the agent once more, so it is started again first to keep starts
        // and stops paired.
        kr_vns_sdp_agent_init();
        VnsAgent::TearDown();
    }
    static bool installed(uint32_t opcode)
    {
        kr_agent_handler_t h = nullptr;
        return kr_int32hash_tbl_read(kr_agent_hash, opcode, &h) == 0 && h != nullptr;
    }
    // Lists the calls of the bridge-domain removal as "op/argument" in the order they were made
    // and leaves out all others. The removal reads the port's VLAN, looks its bridge domain up and
    // destroys it, so the order is part of the check.
    static std::vector<std::string> bd_sequence()
    {
        std::vector<std::string> out;
        for (const agent_env::dp_call &c : agent_env::calls())
            if (c.op == KR_OP_GET_PORT_NATIVE_VLAN || c.op == KR_OP_VLAN_LOOKUP_HWBD || c.op == KR_OP_DESTROY_HWBD)
                out.push_back(std::to_string(c.op) + "/" + std::to_string(c.arg));
        return out;
    }
};

TEST_F(VnsAgentLife, StartInstallsTheTwelveHandlersAndRegistersThePingReplyAndTheProbeTrigger)
{
    const uint32_t order[] = {0x27801, 0x27802, 0x27803, 0x27804, 0x27814, 0x2781d,
                              0x27815, 0x27816, 0x27817, 0x2781e, 0x27818, 0x2781b};
    size_t rows = 0;
    for (; kr_vns_sdp_agent_handler[rows].opcode != 0; rows++) {
        // The table ends at opcode 0. Stopping at twelve keeps a longer table from indexing past
        // the end of order.
        ASSERT_LT(rows, 12u);
        EXPECT_EQ(kr_vns_sdp_agent_handler[rows].opcode, order[rows]) << rows;
    }
    EXPECT_EQ(rows, 12u);
    for (uint32_t opc : order) EXPECT_FALSE(installed(opc)) << std::hex << opc;
    // Other parts of the agent may have registered for the same notifications, so the tests
    // compare with the count before the start and not with a fixed number.
    const uint32_t before = kr_notify_table[KR_VNS_PING_REPLY_NOTIFY].count;
    const uint32_t probe_before = kr_notify_table[KR_VNS_PROBE_NOTIFY].count;
    ASSERT_EQ(kr_vns_sdp_agent_init(), 0);
    for (uint32_t opc : order) EXPECT_TRUE(installed(opc)) << std::hex << opc;
    const kr_notify_entry_t &e = kr_notify_table[KR_VNS_PING_REPLY_NOTIFY];
    ASSERT_EQ(e.count, before + 1);
    // The new registration is the last entry. Its length, 20 here and 8 below, is the minimum that
    // the dispatcher enforces before it calls the handler.
    EXPECT_EQ(e.callbacks[e.count - 1], kr_vns_sdp_agent_vsn_ping_reply);
    EXPECT_EQ(e.lengths[e.count - 1], 20u);
    const kr_notify_entry_t &p = kr_notify_table[KR_VNS_PROBE_NOTIFY];
    ASSERT_EQ(p.count, probe_before + 1);
    EXPECT_EQ(p.callbacks[p.count - 1], kr_vns_sdp_agent_vsn_trigger_ver_probe);
    EXPECT_EQ(p.lengths[p.count - 1], 8u);
    kr_vns_sdp_agent_exit();
    for (uint32_t opc : order) EXPECT_FALSE(installed(opc)) << std::hex << opc;
    EXPECT_EQ(kr_notify_table[KR_VNS_PING_REPLY_NOTIFY].count, before);
    EXPECT_EQ(kr_notify_table[KR_VNS_PROBE_NOTIFY].count, probe_before);
}

TEST_F(VnsAgentLife, AFailingFifthInstallationLeavesNothingInstalled)
{
    // The table refuses the fifth opcode: it hashes outside the buckets.
    saved_hash = kr_agent_hash->hash;
    // A lambda used as a plain function pointer cannot capture, so the real hash is kept in a
    // global. nbuckets is one past the last valid bucket, and 0x27814 is the fifth row, so four
    // handlers are already in when the failure comes.
    kr_agent_hash->hash = [](kr_int32hash_tbl_t *t, uint32_t key) {
        return key == 0x27814 ? t->nbuckets : saved_hash(t, key);
    };
    const uint32_t before = kr_notify_table[KR_VNS_PING_REPLY_NOTIFY].count;
    // Port 6 gets VLAN 300 as its native VLAN, so the removal can find the bridge domain by way of
    // it. Without this the sequence below would not lead to hwbd.
    agent_env::dp_set32(KR_OP_SET_PORT_NATIVE_VLAN, 6, kVlan);
    agent_env::clear_records();
    EXPECT_EQ(kr_vns_sdp_agent_init(), 1);
    // The real hash must be back before the lookups below, which use the same table.
    kr_agent_hash->hash = saved_hash;
    for (const kr_agent_handler_entry_t *h = kr_vns_sdp_agent_handler; h->opcode != 0; h++)
        EXPECT_FALSE(installed(h->opcode)) << std::hex << h->opcode;
    EXPECT_EQ(kr_notify_table[KR_VNS_PING_REPLY_NOTIFY].count, before);
    EXPECT_TRUE(agent_env::logged("installing the handler of opcode 0x27814 failed"));
    // Level 10 also takes the service bridge domain down.
    EXPECT_EQ(bd_sequence(), (std::vector<std::string>{"42/6", "621/0", "5/" + std::to_string(hwbd)}));
    EXPECT_EQ(hwbd_of(kSwbd), 0u);
}

// Each step needs the result of the one before, so a failure ends the sequence there. The failing
// call itself is still recorded, which is why the destroy row lists all three.
TEST_F(VnsAgentLife, ExitRemovesTheServiceBridgeDomainStoppingAtTheFirstFailure)
{
    struct Case {
        const char *name;
        uint32_t failing;
        std::vector<std::string> want;   // with H the bridge domain
    };
    const Case cases[] = {
        {"all", 0, {"42/6", "621/0", "5/H"}},
        {"native VLAN", KR_OP_GET_PORT_NATIVE_VLAN, {"42/6"}},
        {"lookup", KR_OP_VLAN_LOOKUP_HWBD, {"42/6", "621/0"}},
        {"destroy", KR_OP_DESTROY_HWBD, {"42/6", "621/0", "5/H"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(kr_vns_sdp_agent_init(), 0);
        // The bridge domain is created again for each case because a complete run removes it. Its
        // number may differ each time, hence the H in the expected lists.
        bytes bd(KR_BD_INFO_SIZE, 0);
        kr_put_le16(&bd[KR_BDI_VLAN], kVlan);
        kr_put_le16(&bd[KR_BDI_VDC], 1);
        kr_put_le32(&bd[KR_BDI_SWBD], kSwbd);
        agent_env::dp(KR_OP_CREATE_BD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd.data(), (uint32_t)bd.size());
        const uint32_t h = hwbd_of(kSwbd);
        ASSERT_NE(h, 0u);
        agent_env::dp_set32(KR_OP_SET_PORT_NATIVE_VLAN, 6, kVlan);
        agent_env::clear_records();
        if (c.failing != 0) agent_env::failing_ops().insert(c.failing);
        // The exit reports 0 even when a step of the bridge-domain removal fails.
        EXPECT_EQ(kr_vns_sdp_agent_exit(), 0);
        agent_env::failing_ops().clear();
        std::vector<std::string> want;
        for (std::string s : c.want) {
            if (s.back() == 'H') s = s.substr(0, s.size() - 1) + std::to_string(h);
            want.push_back(s);
        }
        EXPECT_EQ(bd_sequence(), want);
        // The bridge domain is gone exactly when no op was made to fail. In the other three cases
        // it is still there after the exit.
        EXPECT_EQ(hwbd_of(kSwbd) == 0, c.failing == 0);
        // The handlers are removed in each case, whether or not the bridge domain could be taken
        // down.
        EXPECT_FALSE(installed(0x27801));
    }
    // Level 2 does nothing; level 3 only the bridge domain.
    agent_env::clear_records();
    EXPECT_EQ(kr_vns_sdp_agent_graceful_exit(2), 0);
    EXPECT_TRUE(agent_env::calls().empty());
    EXPECT_EQ(kr_vns_sdp_agent_graceful_exit(3), 0);
    EXPECT_EQ(bd_sequence().front(), "42/6");
}

// ---- The IP database's changes --------------------------------------------------------------------

TEST_F(VnsAgent, AnAddressChangeReachesBothSupervisorsWithThePortsInterfaceIndexes)
{
    const uint32_t ltl1 = kr_ifindex_to_lltl(agent_env::lveth_ifindex(1));
    // The expected indexes come from the data path through the same op that the agent uses, and
    // are read before any case makes that op fail.
    const uint32_t if0 = agent_env::dp_read32(KR_OP_GET_PORT_VETH_IF_INDEX, ltl0);
    const uint32_t if1 = agent_env::dp_read32(KR_OP_GET_PORT_VETH_IF_INDEX, ltl1);
    struct Case {
        const char *name;
        uint32_t ltl, old_ltl;
        uint8_t opcode;
        bool fail_281;
        uint32_t ifindex, ifindex_old;
        size_t calls_281;
    };
    // An old LTL of 0 means there was no earlier port: no lookup is made for it and 0 is sent, so
    // "add" needs one call. When the op fails, both lookups are still tried and the change goes
    // out with 0 for each index.
    const Case cases[] = {
        {"change", ltl1, ltl0, 3, false, if1, if0, 2},
        {"add", ltl0, 0, 1, false, if0, 0, 1},
        {"op 281 failing", ltl0, ltl1, 2, true, 0, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        agent_env::clear_records();
        if (c.fail_281) agent_env::failing_ops().insert(KR_OP_GET_PORT_VETH_IF_INDEX);
        kr_ipdb_notify_t n{};
        n.ip_addr = 0x0a0b0c0d;
        n.ltl = c.ltl;
        n.old_ltl = c.old_ltl;
        n.opcode = c.opcode;
        EXPECT_EQ(kr_vns_sdp_agent_ipdb_info(&n), 0);
        agent_env::failing_ops().clear();
        EXPECT_EQ(agent_env::count_calls(KR_OP_GET_PORT_VETH_IF_INDEX), c.calls_281);
        agent_env::pump();
        for (const mac6 *sup : {&kA, &kB}) {
            auto got = agent_env::take(*sup, KR_VNS_NTF_IPDB);
            // Each supervisor gets its own single copy. Unlike programming, notifying does not
            // depend on which one configures.
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].dst_sap, KR_VNS_SAP);
            tlv_view v;
            uint32_t cmd = 0, ip = 0, ifx = 0, ifx_old = 0xBAD;
            uint16_t slot = 0;
            ASSERT_TRUE(v.load(got[0].payload) && v.u32(9, &cmd) && v.u16(102, &slot) && v.u32(3, &ip) &&
                        v.u32(4, &ifx) && v.u32(5, &ifx_old));
            EXPECT_EQ(cmd, c.opcode);
            EXPECT_EQ(slot, agent_env::kCard);
            EXPECT_EQ(ip, 0x0a0b0c0du);
            EXPECT_EQ(ifx, c.ifindex);
            EXPECT_EQ(ifx_old, c.ifindex_old);
        }
    }

    // No supervisor connected: logged and dropped.
    a->state = KR_DOV_STATE_UNREACHABLE;
    // With both supervisors unreachable nothing can be sent, and the caller gets -1. SetUp puts
    // both back into the connected state for the next test.
    b->state = KR_DOV_STATE_UNREACHABLE;
    agent_env::clear_records();
    kr_ipdb_notify_t n{};
    n.ltl = ltl0;
    n.opcode = 1;
    EXPECT_EQ(kr_vns_sdp_agent_ipdb_info(&n), -1);
    EXPECT_TRUE(agent_env::logged("SDP-IPDB : sending nodeid request failed, error"));
}

}  // namespace
