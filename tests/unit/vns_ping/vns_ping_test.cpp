// Ping commands and version probes of the service-node agent on the agent's
// driven clock. The bridge domains, their lookups and the service-node
// references (op 454 codes 4 and 5, counted by op 575) are the running
// host's own; the pings' sending (op 606) is answered by the test, which
// plays the data path's replies (notification 29: late, stale, for another
// command, for a node not in the command) and reads every report that
// supervisor A receives.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "agent_env.h"
#include "dpa_timer.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krdpanotify.h"
#include "krheap.h"
#include "krtbl_caches.h"
#include "krvnsagent.h"
#include "vns_agent_codecs.h"

namespace {

using agent_env::bytes;
using agent_env::kA;

::testing::Environment *const the_host = agent_env::use_host([] {
    agent_env::host_cfg c;
    c.name = "vnsping";
    c.uplinks = 1;
    // The tests check silence one microsecond before a deadline and activity exactly on it, so
    // time has to move through agent_env::advance_us and not with the wall clock.
    c.args = {"--virtual-clock"};
    return c;
}());

// start() passes this opcode in with a command, and reports() picks supervisor A's messages by the
// same one.
constexpr uint32_t kOpcPing = 0x27818;
// SetUpTestSuite creates bridge domains for 10 and 20 but not for 999, whose lookup therefore
// fails.
constexpr uint32_t kSwBdA = 10, kSwBdB = 20, kSwBdNone = 999;

// An sw_bd of 0 stands for a node without bridge domain: it is pinged with hw_bd 0 and takes no
// reference. The ip is copied as raw bytes in both directions, so the value a test writes is the
// one it reads back.
struct node {
    uint16_t vlan;
    uint32_t ip;
    uint32_t sw_bd;
};

// One node's result in one sequence. With err_flag 0 the rtt counts; with err_flag 1 the reason is
// in err: 5 for a refused send or an unknown bridge domain, 6 for no reply in time, 7 for a send
// that failed.
struct status {
    uint8_t err_flag;
    uint64_t rtt;
    uint32_t err;
    bool operator==(const status &o) const { return err_flag == o.err_flag && rtt == o.rtt && err == o.err; }
};
std::ostream &operator<<(std::ostream &o, const status &s)
{
    // err_flag is a uint8_t, which a stream would print as a character; the cast makes it a number
    // in failure messages.
    return o << "{flag " << int(s.err_flag) << " rtt " << s.rtt << " err " << s.err << "}";
}
status ok(uint64_t rtt) { return {0, rtt, 0}; }
status failed(uint32_t err) { return {1, 0, err}; }

// A decoded reply message. nodes and st run in parallel: st[i] is the result of nodes[i], in the
// order the command listed them.
struct report {
    uint32_t cmd_id, tag, value, seq;
    std::vector<node> nodes;
    std::vector<status> st;
};

// Encodes a command as a supervisor would send it. The timeout is in seconds: with 3, a sequence
// still lacking a reply is reported 3000000 us after its pings went out. Tag, value and seq_start
// are fixed so that tests can recognise them in reports and pings.
bytes ping_cmd(uint16_t cmd_id, uint32_t no_of_seq, const std::vector<node> &nodes, uint8_t timeout = 2)
{
    vns_agent_dpa_sdp_ping_req_t req{};
    req.cmd_id = cmd_id;
    req.seq_start = 0x4321;
    req.timeout = timeout;
    req.ping_tag = 0x5a;
    req.ping_value = 0xC0FFEE01;
    req.no_of_seq = no_of_seq;
    req.no_of_vsn = (uint16_t)nodes.size();
    for (size_t i = 0; i < nodes.size(); i++) req.vsn[i] = {nodes[i].vlan, nodes[i].ip, nodes[i].sw_bd};
    uint8_t *arr = nullptr;
    uint32_t alloc = 0, used = 0;
    EXPECT_EQ(vns_agent_dpa_sdp_ping_req_to_tlv(&req, &arr, &alloc, 0, &used, 0), 0u);
    // The encoder's block may be larger than the message, so the copy stops at the bytes used. The
    // block itself belongs to the agent heap and must go back there, or TearDown would count it as
    // left over.
    bytes out(arr, arr + used);
    kr_heap_free(kr_agent_heap, arr);
    return out;
}

int start(const bytes &cmd)
{
    // The handler takes a writable buffer; working on a copy keeps the caller's command unchanged.
    // The result is 0 for an accepted command and -1 for a refused one.
    bytes b = cmd;
    return kr_vns_sdp_agent_vsn_ping(nullptr, kOpcPing, b.data(), (uint32_t)b.size());
}

// The data path's reply: the address as the ping carried it.
void reply(uint16_t cmd_id, uint32_t hw_bd, uint32_t ip, uint32_t seq, uint32_t rtt)
{
    uint8_t n[KR_VNS_PING_NOTIFY_SIZE] = {};
    kr_put_le16(n + KR_VNSN_CMD_ID, cmd_id);
    kr_put_le16(n + KR_VNSN_BD, (uint16_t)hw_bd);
    // No byte swap here: the address must match the bytes of the ping, which pings() and the
    // scripted op 606 also read with memcpy.
    memcpy(n + KR_VNSN_IP, &ip, 4);
    kr_put_le16(n + KR_VNSN_TEXT_LEN, 32);
    kr_put_le32(n + KR_VNSN_SEQ, seq);
    kr_put_le32(n + KR_VNSN_RTT, rtt);
    // The length is set for this one handler call. Resetting it afterwards keeps this record's
    // size from applying to handlers that later tests call directly, such as the version-probe
    // trigger.
    kr_dpa_notify_data_len = sizeof n;
    kr_vns_sdp_agent_vsn_ping_reply(n);
    kr_dpa_notify_data_len = UINT32_MAX;
}

uint32_t hwbd_of(uint32_t sw_bd)
{
    // The one record serves both ways: the software number goes in and the hardware number comes
    // back. A failed lookup gives 0, which callers read as "no such bridge domain".
    uint8_t rec[KR_BD_INFO_SIZE] = {};
    kr_put_le32(rec + KR_BDI_SWBD, sw_bd);
    if (agent_env::dp(KR_OP_GET_HWBD_FOR_SWBD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, rec, sizeof rec) != 0) return 0;
    return kr_get_le32(rec + KR_BDI_HWBD);
}

// Service-node references on 'hw_bd' as the data path counts them.
uint32_t vsn_count(uint32_t hw_bd)
{
    bytes counts(KR_VNS_VSNBD_SIZE, 0);
    uint32_t n = KR_VNS_VSNBD_SIZE;
    EXPECT_EQ(kr_dpa_call_indirect1(KR_OP_VNS_SDP_GET_GENERICDATA, KR_VNS_GENERICDATA_VSNBD,
                                    KR_DPA_COPY_OUT | KR_DPA_COUNTED, counts.data(), 0, &n),
              0);
    // The table holds one 16-bit counter per hardware bridge domain, so the index is doubled to
    // get a byte offset: hw_bd 3 is read from bytes 6 and 7.
    return kr_get_le16(&counts[2 * hw_bd]);
}

// Pending timers of the agent named 'name'.
size_t pending(const char *name)
{
    size_t n = 0;
    // The queue is circular and dpa_timer_q is its head, not a timer; when nothing is pending,
    // next points back at the head and the loop does not run.
    for (dpa_timer_t *t = dpa_timer_q.next; t != &dpa_timer_q; t = t->next)
        if (strcmp(t->name, name) == 0) n++;
    return n;
}

// The pings the agent handed the data path since the records were cleared:
// {cmd_id, seq_start, hw_bd, ip, seq}.
std::vector<std::vector<uint32_t>> pings()
{
    std::vector<std::vector<uint32_t>> out;
    for (const auto &c : agent_env::calls_of(KR_OP_VNS_SDP_VSN_PING)) {
        uint32_t ip;
        memcpy(&ip, &c.sent[KR_VNSP_IP], 4);
        // cmd_id takes 32 bits in a ping, while the reply notification built in reply() has 16
        // bits for it; seq_start follows at offset 4 with 16 bits.
        out.push_back({kr_get_le32(&c.sent[0]), kr_get_le16(&c.sent[4]), kr_get_le16(&c.sent[KR_VNSP_BD]), ip,
                       kr_get_le32(&c.sent[KR_VNSP_SEQ])});
    }
    return out;
}

// The version probes sent: {index, hw_bd, ip}.
std::vector<std::vector<uint32_t>> probes()
{
    std::vector<std::vector<uint32_t>> out;
    for (const auto &c : agent_env::calls_of(KR_OP_VNS_SDP_VSN_VERSION_PROBE)) {
        uint32_t ip;
        memcpy(&ip, &c.sent[KR_VNSV_IP], 4);
        out.push_back({kr_get_le16(&c.sent[KR_VNSV_INDEX]), kr_get_le16(&c.sent[KR_VNSV_BD]), ip});
    }
    return out;
}

// Fixture for pings and probes alike. The bridge domains live in the host and outlast a test,
// while the agent's tables, the supervisors and the scripted send are set up anew for each one.
// TearDown then checks that the test gave back its heap blocks and bridge-domain references.
class VnsPing : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // With no channel there is nothing to create; the assertion in SetUp then fails the test
        // with a clear message.
        if (!agent_env::channel_open()) return;
        for (uint32_t v : {kSwBdA, kSwBdB}) {
            // A bridge domain that already exists is kept, so a repeated run of the suite in the
            // same process does not create it twice.
            if (hwbd_of(v) != 0) continue;
            uint8_t bd[KR_BD_INFO_SIZE] = {};
            kr_put_le16(bd + KR_BDI_VLAN, (uint16_t)v);
            kr_put_le16(bd + KR_BDI_VDC, 1);
            kr_put_le32(bd + KR_BDI_SWBD, v);
            // The result is not looked at here: if the creation failed, hwbd_of gives 0 and
            // SetUp's ASSERT_NE stops the test.
            agent_env::dp(KR_OP_CREATE_BD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd);
        }
    }
    void SetUp() override
    {
        ASSERT_TRUE(agent_env::channel_open()) << "the host's data path did not open";
        hw_a_ = hwbd_of(kSwBdA);
        hw_b_ = hwbd_of(kSwBdB);
        ASSERT_NE(hw_a_, 0u);
        ASSERT_NE(hw_b_, 0u);
        agent_env::record_agent();
        // Full debug output for both parts of the agent, since many expectations search the log;
        // TearDown puts the defaults back.
        kr_debug_print_krsdpagent = 0xFF;
        kr_debug_print_krsdpverprobe = 0xFF;
        ASSERT_EQ(kr_dov_api_init(), 0);
        ASSERT_EQ(kr_rix_api_init(), 0);
        agent_env::supervisors(KR_DOV_STATE_MODINS_END, 0, &a_, &b_);
        // The map is read when a ping is sent, not now, so a test may fill send_status_ after
        // SetUp. An address without an entry gets 0, a successful send.
        agent_env::script_fns()[KR_OP_VNS_SDP_VSN_PING] = [this](uint32_t, uint8_t *buf, uint32_t) {
            uint32_t ip;
            memcpy(&ip, buf + KR_VNSP_IP, 4);
            auto it = send_status_.find(ip);
            return it != send_status_.end() ? it->second : 0;
        };
        // Taken after the tables and supervisors are set up, so their own blocks belong to the
        // baseline. TearDown must compare before it takes the tables down, for the same reason.
        objects_ = kr_agent_heap->objects;
        // Messages and calls caused by the set-up are discarded; tests compare whole lists and
        // would otherwise find them there.
        agent_env::drop_sent();
        agent_env::clear_records();
    }
    void TearDown() override
    {
        // Several tests end with commands or probes still running. They must be stopped before the
        // checks below, because they hold heap blocks, timers and references.
        kr_vns_sdp_agent_ping_flush();
        for (uint32_t i = 0; i < KR_VNS_PROBE_ENTRIES; i++) kr_sdp_verprobe_stop(i);
        EXPECT_EQ(kr_agent_heap->objects, objects_) << "agent heap blocks left";
        // The counts are kept by the host's data path, so a reference left here would show up in
        // the next test's figures.
        EXPECT_EQ(vsn_count(hw_a_), 0u);
        EXPECT_EQ(vsn_count(hw_b_), 0u);
        kr_rix_api_exit();
        kr_dov_api_exit();
        agent_env::release_agent();
        kr_debug_print_krsdpagent = KR_DEBUG_DEFAULT;
        kr_debug_print_krsdpverprobe = KR_DEBUG_DEFAULT;
    }
    // The reports supervisor A received since the last call; a repeat of
    // the transport (its message number seen before) is not a report.
    std::vector<report> reports()
    {
        agent_env::pump(4);
        std::vector<report> out;
        for (const auto &m : agent_env::take(kA, kOpcPing)) {
            // seen_ is a member and not a local because a repeat can arrive in a later call than
            // the first copy did.
            if (!seen_.insert(m.msg_id).second) continue;
            EXPECT_EQ(m.dst_sap, KR_VNS_SAP);
            vns_agent_dpa_sdp_ping_reply_t *r = nullptr;
            bytes p = m.payload;
            EXPECT_EQ(vns_agent_dpa_sdp_ping_reply_to_struct(&r, p.data(), (int32_t)p.size(), 0), 0u);
            if (r == nullptr) continue;
            report x{r->cmd_id, r->ping_tag, r->ping_value, r->seq_num, {}, {}};
            // The limit of 256 bounds the loop whatever node count the message states.
            for (uint32_t i = 0; i < r->no_of_vsn && i < 256; i++) {
                x.nodes.push_back({r->vsn[i].vlan, r->vsn[i].ipaddr, r->vsn[i].sw_bd});
                x.st.push_back({r->vsn[i].status.err_flag, r->vsn[i].status.rtt, r->vsn[i].status.err});
            }
            // The decoder allocates the struct from the agent heap, so it is released here to keep
            // the object count comparable with objects_.
            kr_heap_free(kr_agent_heap, r);
            out.push_back(x);
        }
        return out;
    }
    static std::vector<uint32_t> seqs(const std::vector<report> &r)
    {
        std::vector<uint32_t> s;
        for (const report &x : r) s.push_back(x.seq);
        return s;
    }

    // Message numbers already turned into reports during this test.
    std::set<uint32_t> seen_;
    std::map<uint32_t, int> send_status_;   // by node address: op 606's answer
    uint32_t hw_a_ = 0, hw_b_ = 0;
    uint32_t objects_ = 0;
    dov_info *a_ = nullptr, *b_ = nullptr;
};

TEST_F(VnsPing, ACommandWithoutNodesReportsEverySequenceASecondApart)
{
    // Three sequences without nodes are reported at 0 s, 1 s and 2 s; the first comes before the
    // clock has moved at all.
    ASSERT_EQ(start(ping_cmd(7, 3, {})), 0);
    auto r = reports();
    ASSERT_EQ(r.size(), 1u) << "the first sequence has nothing to wait for";
    EXPECT_EQ(r[0].cmd_id, 7u);
    EXPECT_EQ(r[0].tag, 0x5au);
    EXPECT_EQ(r[0].value, 0xC0FFEE01u);
    EXPECT_EQ(r[0].seq, 0u);
    EXPECT_TRUE(r[0].nodes.empty());
    agent_env::advance_us(999999);
    EXPECT_TRUE(reports().empty());
    agent_env::advance_us(1);
    EXPECT_EQ(seqs(reports()), (std::vector<uint32_t>{1}));
    agent_env::advance_us(1000000);
    EXPECT_EQ(seqs(reports()), (std::vector<uint32_t>{2}));
    // Sequence 2 was the last of three, so five more seconds bring nothing and no send timer may
    // remain.
    agent_env::advance_us(5000000);
    EXPECT_TRUE(reports().empty()) << "no_of_seq reports, then the command ends";
    EXPECT_EQ(pending("lanyx_ping_send_timer"), 0u);
    EXPECT_EQ(start(ping_cmd(7, 1, {})), 0) << "its cmd_id is free again";
    EXPECT_EQ(reports().size(), 1u);
    // This command has nearly all its sequences still to go when the test ends; the flush in
    // TearDown stops it.
    EXPECT_EQ(start(ping_cmd(8, KR_VNS_PING_SEQ_MAX, {})), 0) << "the most sequences a command may ask for";
    EXPECT_EQ(seqs(reports()), (std::vector<uint32_t>{0}));
}

// The three nodes fail in three ways: a send failure, a refused send and an unknown bridge domain.
// No reply is left to wait for, so the report comes without a time-out timer.
TEST_F(VnsPing, ASequenceWhoseSendsAllFailIsReportedAtOnce)
{
    const node n1{1, 0x0a000001, 0}, n2{2, 0x0a000002, kSwBdA}, n3{3, 0x0a000003, kSwBdNone};
    send_status_[n1.ip] = KR_DPA_FAIL;
    send_status_[n2.ip] = KR_DPA_BAD_ARG;
    ASSERT_EQ(start(ping_cmd(8, 2, {n1, n2, n3})), 0);
    auto r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(pending("lanyx_ping_timeout_timer"), 0u);
    // 7: the data path could not send it; 5: it refused, or the node's bridge domain is unknown.
    EXPECT_EQ(r[0].st, (std::vector<status>{failed(7), failed(5), failed(5)}));
    EXPECT_EQ(r[0].nodes[1].sw_bd, kSwBdA);
    EXPECT_EQ(r[0].nodes[2].ip, n3.ip);
    EXPECT_EQ(pings(), (std::vector<std::vector<uint32_t>>{{8, 0x4321, 0, n1.ip, 0}, {8, 0x4321, hw_a_, n2.ip, 0}}))
        << "the node whose bridge domain is unknown is not pinged";
    EXPECT_TRUE(agent_env::logged("DPA_HWBD_ERR ping_send_req: failed to find hwbd for swbd 999"));
    // The pause is the usual second after the report, not the command's time-out of 2 s. The
    // second sequence tries the nodes afresh and gives the same three results.
    agent_env::advance_us(1000000);
    r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].seq, 1u);
    EXPECT_EQ(r[0].st, (std::vector<status>{failed(7), failed(5), failed(5)}));
}

// Only the replies of the command's own nodes to the sequence awaited
// count, each once; what else arrives changes nothing.
TEST_F(VnsPing, RepliesCountOncePerNodeAndSequence)
{
    const node l3{1, 0x0a000001, 0}, l2{2, 0x0a000002, kSwBdA};
    ASSERT_EQ(start(ping_cmd(9, 2, {l3, l2}, 3)), 0);
    EXPECT_EQ(pending("lanyx_ping_timeout_timer"), 1u);
    // Drops the first sequence's two pings, so that the count of 2 further down is the second
    // sequence alone.
    agent_env::clear_records();

    // Each case differs in one field from a reply that would count, and names the log line
    // expected for it. With no_of_seq 2 the valid sequences are 0 and 1, so 2 is out of range and
    // 1 is merely too early.
    struct stray {
        const char *name;
        uint16_t cmd_id;
        uint32_t bd, ip, seq;
        const char *logged;
    };
    const stray strays[] = {
        {"another command", 10, 0, l3.ip, 0, "SDP-VSNPING: ping ctx not exist, cmd_id 10"},
        {"a sequence past no_of_seq", 9, 0, l3.ip, 2, "SDP-VSNPING: invalid seq indx, cmd_id 9 indx 2"},
        {"a sequence not sent yet", 9, 0, l3.ip, 1, "SDP-VSNPING: invalid seq indx, cmd_id 9 indx 1"},
        {"a node not in the command", 9, 0, 0x0a0000ee, 0, "SDP-VSNPING: no pending vsn for reply"},
        {"the right address in another bridge domain", 9, hw_b_, l2.ip, 0, "SDP-VSNPING: no pending vsn for reply"},
        {"an unknown bridge domain", 9, 4000, l2.ip, 0, "failed to find hwbd for 4000"},
    };
    for (const stray &s : strays) {
        SCOPED_TRACE(s.name);
        reply(s.cmd_id, s.bd, s.ip, s.seq, 5);
        EXPECT_TRUE(agent_env::logged(s.logged));
        EXPECT_TRUE(reports().empty());
    }
    reply(9, 0, l3.ip, 0, 1500);
    // The first reply stands: the report below shows 1500 for this node, not 1600.
    reply(9, 0, l3.ip, 0, 1600);
    EXPECT_TRUE(reports().empty()) << "a second reply of one node does not stand in for the other";
    reply(9, hw_a_, l2.ip, 0, 2500);
    auto r = reports();
    ASSERT_EQ(r.size(), 1u) << "all replies in: reported before the time-out";
    EXPECT_EQ(r[0].seq, 0u);
    EXPECT_EQ(r[0].st, (std::vector<status>{ok(1500), ok(2500)}));
    EXPECT_EQ(r[0].nodes[1].vlan, 2u);
    EXPECT_EQ(pending("lanyx_ping_timeout_timer"), 0u);

    // Between the sequences: the finished one's number is stale, the next
    // one's has not been sent.
    reply(9, 0, l3.ip, 0, 7);
    reply(9, 0, l3.ip, 1, 7);
    agent_env::advance_us(1000000);
    EXPECT_EQ(pings().size(), 2u) << "the next sequence";
    reply(9, hw_a_, l2.ip, 1, 900);
    EXPECT_TRUE(reports().empty());
    // The 3 s run from the sending of the sequence; the reply from the other node neither ends nor
    // extends the wait.
    agent_env::advance_us(2999999);
    EXPECT_TRUE(reports().empty());
    agent_env::advance_us(1);
    r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].seq, 1u);
    EXPECT_EQ(r[0].st, (std::vector<status>{failed(6), ok(900)})) << "the node without reply is reported so";
    // Sequence 1 was the last, so the command is gone and the log names a missing context, not an
    // invalid sequence.
    reply(9, 0, l3.ip, 1, 7);
    EXPECT_TRUE(agent_env::logged("SDP-VSNPING: ping ctx not exist, cmd_id 9")) << "a late reply";
    EXPECT_TRUE(reports().empty());
}

TEST_F(VnsPing, ALateReplyIsStale)
{
    const node n{1, 0x0a000001, 0};
    ASSERT_EQ(start(ping_cmd(11, 2, {n}, 1)), 0);
    // Time-out at 1 s, report, then sequence 1 goes out at 2 s. The reply to sequence 0 thus meets
    // a command that is still running but has moved on.
    agent_env::advance_us(1000000);
    auto r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].st, (std::vector<status>{failed(6)}));
    agent_env::advance_us(1000000);
    agent_env::clear_records();
    reply(11, 0, n.ip, 0, 40);
    EXPECT_TRUE(agent_env::logged("SDP-VSNPING: invalid seq indx, cmd_id 11 indx 0"));
    // The stale reply has not used up the node's turn: the right one still completes the sequence.
    reply(11, 0, n.ip, 1, 41);
    r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].seq, 1u);
    EXPECT_EQ(r[0].st, (std::vector<status>{ok(41)}));
}

TEST_F(VnsPing, NodesWithABridgeDomainHoldAReferenceWhileTheCommandRuns)
{
    // a1 and a2 share a bridge domain and take one reference each, which makes 2 for it; l3 has no
    // bridge domain and lost has an unknown one, so neither takes any.
    const node a1{1, 0x0a000001, kSwBdA}, a2{1, 0x0a000002, kSwBdA}, b{2, 0x0a000003, kSwBdB}, l3{0, 0x0a000004, 0},
        lost{3, 0x0a000005, kSwBdNone};
    ASSERT_EQ(start(ping_cmd(12, 2, {a1, a2, b, l3, lost}, 1)), 0);
    EXPECT_EQ(vsn_count(hw_a_), 2u);
    EXPECT_EQ(vsn_count(hw_b_), 1u);
    std::vector<std::vector<uint32_t>> refs;
    // Pairs of code and bridge domain: 4 takes a reference, 5 drops one. The records are cleared
    // in between, so the second list holds the drops alone.
    for (const auto &c : agent_env::calls_of(KR_OP_VNS_SDP_SET)) refs.push_back({c.arg, kr_get_le32(c.sent.data())});
    EXPECT_EQ(refs, (std::vector<std::vector<uint32_t>>{{4, hw_a_}, {4, hw_a_}, {4, hw_b_}}));
    EXPECT_TRUE(agent_env::logged("DPA_HWBD_ERR SDP-VSNPING: failed to find hwbd for swbd 999"));
    agent_env::clear_records();
    // With a time-out of 1 s, sequence 0 ends at 1 s, sequence 1 is sent at 2 s and ends at 3 s.
    // The references are checked at 2 s and again after the command has ended.
    agent_env::advance_us(1000000);
    agent_env::advance_us(1000000);
    EXPECT_EQ(vsn_count(hw_a_), 2u) << "held through the sequences";
    agent_env::advance_us(1000000);
    auto r = reports();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].st.back(), failed(5)) << "the node without bridge domain, in every sequence";
    EXPECT_EQ(vsn_count(hw_a_), 0u);
    EXPECT_EQ(vsn_count(hw_b_), 0u);
    refs.clear();
    for (const auto &c : agent_env::calls_of(KR_OP_VNS_SDP_SET)) refs.push_back({c.arg, kr_get_le32(c.sent.data())});
    EXPECT_EQ(refs, (std::vector<std::vector<uint32_t>>{{5, hw_a_}, {5, hw_a_}, {5, hw_b_}}));
}

TEST_F(VnsPing, CommandsRefused)
{
    // Eight commands fill the agent's room for them. The clock stands still in this test, so all
    // eight keep waiting for their first reply.
    for (uint16_t id = 1; id <= 8; id++) ASSERT_EQ(start(ping_cmd(id, 5, {{1, 0x0a000001, 0}})), 0) << id;
    bytes junk = {0x00, 0x43, 0xff, 0xff, 0x01};
    struct refusal {
        const char *name;
        bytes cmd;
        const char *logged;
    };
    // The no_of_seq cases expect their own log line even though all eight places are taken, so the
    // number is checked before a context is added.
    const refusal refusals[] = {
        {"a running cmd_id", ping_cmd(3, 1, {}), "SDP-VSNPING: add ping ctx failed, rc -1"},
        {"a ninth command", ping_cmd(9, 1, {}), "SDP-VSNPING: add ping ctx failed, rc -1"},
        {"no_of_seq 0", ping_cmd(10, 0, {}), "SDP-VSNPING: invalid ping cmd, cmd_id 10 no_of_seq 0"},
        {"no_of_seq 1001", ping_cmd(10, 1001, {}), "SDP-VSNPING: invalid ping cmd, cmd_id 10 no_of_seq 1001"},
        {"no_of_seq 2^32 - 1", ping_cmd(10, 0xFFFFFFFF, {{1, 0x0a000001, 0}}),
         "SDP-VSNPING: invalid ping cmd, cmd_id 10 no_of_seq 4294967295"},
        {"a payload that does not decode", junk, "SDP-VSNPING: unmarshalling failed"},
    };
    for (const refusal &f : refusals) {
        SCOPED_TRACE(f.name);
        // Two cases expect the same log line; without clearing, the second could be satisfied by
        // the first one's.
        agent_env::clear_records();
        EXPECT_EQ(start(f.cmd), -1);
        EXPECT_TRUE(agent_env::logged(f.logged));
        EXPECT_TRUE(pings().empty());
    }
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(pending("lanyx_ping_timeout_timer"), 8u) << "the running commands go on";
    // Command 3 still answers to its own reply, so the refused duplicate has not replaced or ended
    // it.
    reply(3, 0, 0x0a000001, 0, 77);
    auto r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].cmd_id, 3u);
    EXPECT_EQ(r[0].st, (std::vector<status>{ok(77)}));
}

// Stops the agent with one command in each waiting state, one holding a time-out timer and the
// other a send timer, plus two probes.
TEST_F(VnsPing, TheAgentStoppedMidCommandLeavesNoTimer)
{
    ASSERT_EQ(kr_sdp_verprobe_init(), 0);
    ASSERT_EQ(start(ping_cmd(1, 4, {{1, 0x0a000001, kSwBdA}})), 0);   // waiting for its reply
    ASSERT_EQ(start(ping_cmd(2, 4, {})), 0);                          // between two sequences
    ASSERT_EQ(kr_sdp_verprobe_start(5, hw_a_, 0x0a000005, 60000000), 0);
    ASSERT_EQ(kr_sdp_verprobe_start(6, 0, 0x0a000006, 6000000), 0);
    EXPECT_EQ(pending("lanyx_ping_timeout_timer") + pending("lanyx_ping_send_timer"), 2u);
    EXPECT_EQ(pending("lanyx_version_probe_timer"), 2u);
    kr_vns_sdp_agent_ping_flush();
    kr_sdp_verprobe_graceful_exit();
    EXPECT_EQ(pending("lanyx_ping_timeout_timer") + pending("lanyx_ping_send_timer") +
                  pending("lanyx_version_probe_timer"),
              0u);
    EXPECT_EQ(kr_agent_heap->objects, objects_);
    EXPECT_EQ(vsn_count(hw_a_), 0u) << "the running command's reference dropped";
    // Command 2 reported its first sequence before the stop; reading that here leaves the last
    // check to what arrives afterwards.
    reports();
    agent_env::clear_records();
    // Longer than any wait started above, the longest being the probe's 60 s, so a timer left
    // behind would have fired.
    agent_env::advance_us(120000000);
    EXPECT_TRUE(pings().empty());
    EXPECT_TRUE(probes().empty());
    EXPECT_TRUE(reports().empty());
}

// ---- Version probes -----------------------------------------------------------------------------

TEST_F(VnsPing, AProbeNowAndEverySixtySeconds)
{
    // The last argument is the delay in microseconds before the second probe: one goes out now,
    // one after 6 s, and from then on one every 60 s.
    ASSERT_EQ(kr_sdp_verprobe_start(5, hw_a_, 0x0a000005, 6000000), 0);
    const std::vector<uint32_t> p5 = {5, hw_a_, 0x0a000005};
    EXPECT_EQ(probes(), (std::vector<std::vector<uint32_t>>{p5})) << "one at once";
    agent_env::clear_records();
    agent_env::advance_us(5999999);
    EXPECT_TRUE(probes().empty());
    agent_env::advance_us(1);
    EXPECT_EQ(probes().size(), 1u) << "the given delay first";
    for (int i = 0; i < 3; i++) {
        agent_env::clear_records();
        agent_env::advance_us(59999999);
        EXPECT_TRUE(probes().empty());
        agent_env::advance_us(1);
        EXPECT_EQ(probes(), (std::vector<std::vector<uint32_t>>{p5})) << "then every 60 s";
    }

    // A second start probes at once and restarts the schedule from there.
    agent_env::advance_us(10000000);
    agent_env::clear_records();
    ASSERT_EQ(kr_sdp_verprobe_start(5, hw_b_, 0x0a000055, 60000000), 0);
    const std::vector<uint32_t> p5b = {5, hw_b_, 0x0a000055};
    EXPECT_EQ(probes(), (std::vector<std::vector<uint32_t>>{p5b}));
    EXPECT_EQ(pending("lanyx_version_probe_timer"), 1u) << "the pending timer cancelled";
    agent_env::clear_records();
    agent_env::advance_us(50000000);
    EXPECT_TRUE(probes().empty()) << "not on the old schedule";
    agent_env::advance_us(10000000);
    EXPECT_EQ(probes(), (std::vector<std::vector<uint32_t>>{p5b}));

    // Deleted: no further probe.
    EXPECT_EQ(kr_sdp_verprobe_stop(5), 0);
    EXPECT_EQ(pending("lanyx_version_probe_timer"), 0u);
    // Stopping an index that has no probe succeeds, which lets TearDown stop every index without
    // knowing which are in use.
    EXPECT_EQ(kr_sdp_verprobe_stop(7), 0) << "a node without probe";
    agent_env::clear_records();
    agent_env::advance_us(180000000);
    EXPECT_TRUE(probes().empty());
}

TEST_F(VnsPing, TriggersAndIndexBounds)
{
    uint8_t t[8] = {};
    kr_put_le16(t + KR_VNSV_INDEX, 9);
    kr_put_le16(t + KR_VNSV_BD, (uint16_t)hw_a_);
    const uint32_t ip = 0x0a000009;
    memcpy(t + KR_VNSV_IP, &ip, 4);
    kr_vns_sdp_agent_vsn_trigger_ver_probe(t);
    EXPECT_EQ(probes(), (std::vector<std::vector<uint32_t>>{{9, hw_a_, ip}}));
    agent_env::clear_records();
    // A trigger carries no delay of its own, so the second probe comes after the full period.
    agent_env::advance_us(60000000);
    EXPECT_EQ(probes().size(), 1u) << "the next one 60 s later";

    // Indexes 257 on have no entry: refused from the cache's calls and from the data path.
    agent_env::clear_records();
    // The entries run from 0 to 256. Stopping an index past the end is an error, unlike stopping
    // an unused one within range.
    EXPECT_EQ(kr_sdp_verprobe_start(257, 0, ip, 6000000), -1);
    EXPECT_EQ(kr_sdp_verprobe_stop(300), -1);
    kr_put_le16(t + KR_VNSV_INDEX, 0xFFFF);
    kr_vns_sdp_agent_vsn_trigger_ver_probe(t);
    EXPECT_TRUE(agent_env::logged("DPA SEND-PROBE: invalid vsn id 65535"));
    EXPECT_TRUE(probes().empty());
    // The pending timer is the one for index 9, started by the first trigger; the refused calls
    // added none.
    EXPECT_EQ(pending("lanyx_version_probe_timer"), 1u);
    EXPECT_EQ(kr_sdp_verprobe_start(256, 0, ip, 6000000), 0) << "the last entry";

    // An entry with index 0 is a stopped one: its expiry probes no more.
    EXPECT_EQ(kr_sdp_verprobe_start(0, 0, ip, 1000000), 0);
    // Starting 256 probes at once, so the records are cleared before the expiries are watched.
    agent_env::clear_records();
    agent_env::advance_us(1000000);
    EXPECT_TRUE(probes().empty());
    // Counted from the starts above, index 256 is due at 6 s and next at 66 s, and index 9 at 60
    // s. The 1 s and 60 s advances end at 61 s, which gives 256 and then 9, once each, and nothing
    // for 0.
    agent_env::advance_us(60000000);
    std::vector<uint32_t> idx;
    for (const auto &p : probes()) idx.push_back(p[0]);
    EXPECT_EQ(idx, (std::vector<uint32_t>{256, 9}));
}

TEST_F(VnsPing, TheTriggerIsRegisteredForNotification33)
{
    ASSERT_EQ(kr_sdp_verprobe_init(), 0);
    const kr_notify_entry_t &e = kr_notify_table[KR_VNS_PROBE_NOTIFY];
    ASSERT_EQ(e.count, 1u);
    EXPECT_EQ(e.callbacks[0], &kr_vns_sdp_agent_vsn_trigger_ver_probe);
    // The registered length matches the 8-byte record of index, bridge domain and address that the
    // previous test hands to the trigger.
    EXPECT_EQ(e.lengths[0], 8u);
    ASSERT_EQ(kr_sdp_verprobe_graceful_exit(), 0);
    // The exit takes the callback out again, so a later init finds an empty entry and the count is
    // 1 once more.
    EXPECT_EQ(kr_notify_table[KR_VNS_PROBE_NOTIFY].count, 0u);
}

}  // namespace
