// The service-node and service-path rows: what apply and switch send (ops
// 697 and 698, byte by byte), the bridge domain looked up for a layer-2 node
// until the agent has one, the version probes started and stopped, and the
// indexes and service counts refused.
#include <cstring>

#include "dpa_timer.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "krdpa_contract.h"
#include "krvnsagent.h"
#include "tc_env.h"

namespace tc_test {
namespace {

using agent_env::calls_of;
using agent_env::clear_records;
using agent_env::logged;

// Builds node and path records, sends them as supervisor A unless told otherwise, and decodes what
// the agent sent to the data path. The agent's clock is virtual here, so probe timers fire when a
// test advances the time and not while it runs.
class Vns : public TcEnv {
protected:
    // Fields get recognisable values so that a misplaced byte shows in the sent record: l3_port
    // 0x1234 must appear as 0x34, 0x12. The spare bytes are 0xEE to prove that they are not
    // carried along.
    static kr_vns_vsn_cfg_t node(uint16_t indx, uint8_t l3, uint32_t ip, uint32_t swbd, uint32_t hwbd)
    {
        kr_vns_vsn_cfg_t n{};
        n.indx = indx;
        n.valid = 1;
        n.l3 = l3;
        n.ipaddr = ip;
        n.sw_bd = swbd;
        n.hw_bd = hwbd;
        n.type = 2;
        n.flag = 0x5a;
        n.l3_port = 0x1234;
        n.fail_mode = 1;
        n.tcp_stchk = 1;
        n.l3_frag_chk = 1;
        n.bypass_pellamtraffic = 1;
        memset(n.spare, 0xEE, sizeof n.spare);
        return n;
    }
    static kr_vns_svcpath_cfg_t path(uint16_t indx, uint8_t nsvc)
    {
        kr_vns_svcpath_cfg_t p{};
        p.indx = indx;
        p.valid = 1;
        p.update_ver = 3;
        p.pp_id = 0x01020304;
        p.is_vservice_node = 1;
        p.no_of_svc = nsvc;
        p.pellam = 2;
        p.spare = 0xEE;
        // All four services are filled whatever nsvc says, so a test can see that entries beyond
        // the count are dropped.
        for (uint8_t s = 0; s < 4; s++) p.svc[s] = {1, 0xEE, (uint16_t)(10 + s), 0x100u + s, 0x200u + s};
        return p;
    }
    static int send(const kr_vns_vsn_cfg_t &n, const mac6 &who = kA)
    {
        // The valid field selects the sub-type, 53 to add and 54 to delete. The answer is 0 for an
        // item stored from A outside a replay, and 1 for one from B, one sent during a replay or
        // one refused.
        return feed(who, KR_CFG_TYPE_VNS_VSN_CFG, n.valid ? 53 : 54, n.indx, &n);
    }
    static int send(const kr_vns_svcpath_cfg_t &p, const mac6 &who = kA)
    {
        return feed(who, KR_CFG_TYPE_VNS_SVCPATH_CFG, p.valid ? 55 : 56, p.indx, &p);
    }
    // Indexes of the 697 (or 698) records sent, in order.
    static std::vector<uint32_t> sent(uint32_t op)
    {
        std::vector<uint32_t> out;
        // Both record kinds begin with the index as a 16-bit little-endian number, so one decoder
        // serves for either operation.
        for (auto &c : calls_of(op)) out.push_back(kr_get_le16(c.sent.data()));
        return out;
    }
    // The probes' schedule on the agent's clock, driven here.
    void SetUp() override
    {
        // The clock is switched before the base set-up so that nothing started there is scheduled
        // on real time.
        kr_agent_clock_set_virtual(1800000000, 0);
        TcEnv::SetUp();
    }
    void TearDown() override
    {
        // Probes are stopped for each possible index, running or not, while the virtual clock is
        // still in place; a timer left in the queue would show up in the next test's started().
        for (uint32_t i = 0; i < KR_VNS_PROBE_ENTRIES; i++) kr_sdp_verprobe_stop(i);
        kr_agent_clock_use_real();
        TcEnv::TearDown();
    }
    // The version probes started: each sends one at once (op 699) and runs
    // its timer; {index, hw_bd, address, the timer's delay}.
    static std::vector<std::vector<uint32_t>> started()
    {
        // Delays and probes are matched by position: the walk along prev has to meet the timers in
        // the order in which the probes were sent. A probe without a matching timer gets the delay
        // 0.
        std::vector<uint32_t> delays;
        for (dpa_timer_t *t = dpa_timer_q.prev; t != &dpa_timer_q; t = t->prev)
            if (strcmp(t->name, "lanyx_version_probe_timer") == 0) delays.push_back((uint32_t)t->period);
        std::vector<std::vector<uint32_t>> out;
        for (auto &c : calls_of(KR_OP_VNS_SDP_VSN_VERSION_PROBE)) {
            uint32_t ip;
            // The address is copied as it lies in memory, without the byte-order conversion the
            // index and bridge domain get, so it compares directly with a node's ipaddr.
            memcpy(&ip, &c.sent[KR_VNSV_IP], 4);
            out.push_back({kr_get_le16(&c.sent[KR_VNSV_INDEX]), kr_get_le16(&c.sent[KR_VNSV_BD]), ip,
                           out.size() < delays.size() ? delays[out.size()] : 0});
        }
        return out;
    }
    // The nodes still probed: those whose probe comes within the next minute.
    static std::vector<uint32_t> probed()
    {
        // Records are cleared before and after the minute, so look at earlier calls, started()
        // included, before calling this. A node probed twice within the minute would be listed
        // twice.
        clear_records();
        agent_env::advance_us(60000000);
        std::vector<uint32_t> out;
        for (auto &c : calls_of(KR_OP_VNS_SDP_VSN_VERSION_PROBE)) out.push_back(kr_get_le16(&c.sent[KR_VNSV_INDEX]));
        clear_records();
        return out;
    }
    // op 623 answers 'hwbd' (0: fails).
    static void hwbd_answer(uint32_t hwbd)
    {
        // The answer is captured by value and stays in force until the next call replaces it. For
        // 0 the function returns 1 and leaves the buffer alone.
        agent_env::script_fns()[KR_OP_GET_HWBD_FOR_SWBD] = [hwbd](uint32_t, uint8_t *buf, uint32_t) {
            if (hwbd == 0) return 1;
            kr_put_le32(buf + KR_BDI_HWBD, hwbd);
            return 0;
        };
    }
};

TEST_F(Vns, TheRecordsByteByByte)
{
    kr_vns_vsn_cfg_t n = node(4, 0, 0x0a0000fe, 5000, 0);
    ASSERT_EQ(send(n), 0);
    ASSERT_EQ(send(path(7, 2)), 0);
    EXPECT_EQ(a->cache.vsn_cfg[4].l3_frag_chk, 0) << "not kept";
    EXPECT_EQ(a->cache.vsn_cfg[4].spare[0], 0);
    hwbd_answer(77);
    clear_records();
    // The first argument is the table switched away from, the second the one switched to. B holds
    // nothing, so all of A's node 4 counts as new.
    ASSERT_EQ(kr_vns_vsn_cfg_switch_cache(&b->cache, &a->cache), 0);
    ASSERT_EQ(kr_vns_svcpath_cfg_switch_cache(&b->cache, &a->cache), 0);
    auto lookups = calls_of(KR_OP_GET_HWBD_FOR_SWBD);
    // One lookup is expected, for the layer-2 node that came with hw_bd 0.
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(kr_get_le32(&lookups[0].sent[KR_BDI_SWBD]), 5000u);
    auto v = calls_of(KR_OP_VNS_SDP_VSN_CFG);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].flags, 2u);
    // The 77 at byte 16 is the looked-up bridge domain, while the software one, 5000, does not
    // appear in the record. The address at byte 4 is patched in below because it is sent in memory
    // order.
    bytes want697 = {4, 0, 1, 0, 0, 0, 0, 0, 2, 0x5a, 0x34, 0x12, 1, 1, 0, 0, 77, 0, 1, 0, 0, 0, 0, 0};
    memcpy(&want697[4], &n.ipaddr, 4);
    EXPECT_EQ(v[0].sent, want697);
    EXPECT_EQ(v[0].status, 0) << "the data path took it";
    auto p = calls_of(KR_OP_VNS_SDP_SVCPATH_CFG);
    ASSERT_EQ(p.size(), 1u);
    // A 12-byte header and four services of 12 bytes each. pp_id 0x01020304 goes out as 4, 3, 2,
    // 1, and the second service's 0x101 and 0x201 as 1, 1, 0, 0 and 1, 2, 0, 0. The 0xEE fillers
    // arrive as zero.
    const bytes want698 = {7, 0, 1, 3, 4, 3, 2, 1, 1, 2, 2, 0,                      // header
                           1, 0, 10, 0, 0, 1, 0, 0, 0, 2, 0, 0,                     // service 1
                           1, 0, 11, 0, 1, 1, 0, 0, 1, 2, 0, 0,                     // service 2
                           0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   // services 3 and 4:
                           0, 0, 0,  0, 0, 0};                                     // not listed, zero
    EXPECT_EQ(p[0].sent, want698);
    // The first timed probe is due after 6000000 microseconds, that is six seconds.
    EXPECT_EQ(started(), (std::vector<std::vector<uint32_t>>{{4, 77, n.ipaddr, 6000000}}));

    // A deleted node carries its index and valid 0 only.
    kr_vns_vsn_cfg_t gone{};
    gone.indx = 4;
    // B now has entry 4 marked as not valid, so switching from A to B has to take the node out of
    // the data path.
    ASSERT_EQ(send(gone, kB), 1);
    clear_records();
    ASSERT_EQ(kr_vns_vsn_cfg_switch_cache(&a->cache, &b->cache), 0);
    ASSERT_EQ(calls_of(KR_OP_VNS_SDP_VSN_CFG).size(), 1u);
    EXPECT_EQ(calls_of(KR_OP_VNS_SDP_VSN_CFG)[0].sent, (bytes{4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                              0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(probed().empty()) << "its probe stopped";
}

TEST_F(Vns, AReplayProgramsWhatChangedAndProbesFollow)
{
    ASSERT_EQ(send(node(4, 1, 0x0a000004, 0, 0)), 0);
    ASSERT_EQ(send(node(6, 1, 0x0a000006, 0, 0)), 0);
    ASSERT_EQ(send(path(3, 2)), 0);
    // This switch also starts the probes of 4 and 6; without it the later check that they stop
    // would prove nothing.
    ASSERT_EQ(kr_vns_vsn_cfg_switch_cache(&b->cache, &a->cache), 0) << "the data path holds A's nodes";
    EXPECT_EQ(probed(), (std::vector<uint32_t>{4, 6}));

    // Node 4 deleted, node 6 not re-sent, the path re-sent unchanged, a
    // layer-3 node without an address added.
    replay_start(a);
    // Items sent during a replay go to the temporary tables, and the cached ones keep the old
    // state until apply compares the two.
    kr_vns_vsn_cfg_t gone{};
    gone.indx = 4;
    ASSERT_EQ(send(gone), 1);
    ASSERT_EQ(send(path(3, 2)), 1);
    ASSERT_EQ(send(node(8, 1, 0, 0, 0)), 1);
    replay_end(a);
    clear_records();
    ASSERT_EQ(kr_vns_vsn_cfg_apply_cache(&a->cache), 0);
    ASSERT_EQ(kr_vns_svcpath_cfg_apply_cache(&a->cache), 0);
    // 4 goes out because its deletion was replayed, 6 because the replay did not mention it, and 8
    // because it is new.
    EXPECT_EQ(sent(KR_OP_VNS_SDP_VSN_CFG), (std::vector<uint32_t>{4, 6, 8}));
    EXPECT_TRUE(sent(KR_OP_VNS_SDP_SVCPATH_CFG).empty()) << "the path re-sent unchanged";
    EXPECT_TRUE(started().empty()) << "a layer-3 node without an address has no probe";
    EXPECT_TRUE(probed().empty()) << "the probes of 4 and 6 stopped";
    EXPECT_EQ(a->cache.svcpath_cfg[3].valid, 1) << "the cached path as it was";
    EXPECT_EQ(a->cache.vsn_cfg[6].valid, 0);
    EXPECT_EQ(a->cache.temp_vsn_cfg[8].valid, 0) << "the temporary table is emptied";

    // A stop is sent only when the data path took the deletion.
    ASSERT_EQ(send(node(9, 1, 0x0a000009, 0, 0)), 0);
    ASSERT_EQ(kr_vns_vsn_cfg_switch_cache(&b->cache, &a->cache), 0);
    // An empty replay means that every cached node is to be deleted.
    replay_start(a);
    replay_end(a);
    // The forced failure hits the node records alone; probes use another operation. Apply still
    // returns 0, so the refusal shows in the log and in the probe of node 9 that goes on.
    agent_env::status_of()[KR_OP_VNS_SDP_VSN_CFG] = 1;
    clear_records();
    ASSERT_EQ(kr_vns_vsn_cfg_apply_cache(&a->cache), 0);
    EXPECT_TRUE(logged("DPADOV_INTERNAL_ERR VNS_VSN_CACHE: DP api failed 1"));
    agent_env::status_of().erase(KR_OP_VNS_SDP_VSN_CFG);
    EXPECT_EQ(probed(), (std::vector<uint32_t>{9}));
}

TEST_F(Vns, ALayer2NodeWithoutABridgeDomainIsSentUntilItHasOne)
{
    ASSERT_EQ(send(node(5, 0, 0x0a000005, 5000, 0)), 0);
    // B gets the same nodes as A, so a difference between the tables can't be the reason for
    // anything sent below. Node 2, at layer 3, is the control that must stay unsent.
    ASSERT_EQ(send(node(5, 0, 0x0a000005, 5000, 0), kB), 1);
    ASSERT_EQ(send(node(2, 1, 0x0a000002, 0, 0)), 0);
    ASSERT_EQ(send(node(2, 1, 0x0a000002, 0, 0), kB), 1);
    hwbd_answer(0);
    // The second round shows that a node sent without a bridge domain does not count as done: its
    // cached hw_bd is still 0, so it is looked up and sent again.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        replay_start(a);
        ASSERT_EQ(send(node(5, 0, 0x0a000005, 5000, 0)), 1);
        ASSERT_EQ(send(node(2, 1, 0x0a000002, 0, 0)), 1);
        replay_end(a);
        clear_records();
        ASSERT_EQ(kr_vns_vsn_cfg_apply_cache(&a->cache), 0);
        EXPECT_EQ(sent(KR_OP_VNS_SDP_VSN_CFG), (std::vector<uint32_t>{5}));
        EXPECT_TRUE(logged("failed tofind hwbd for swbd 5000"));
        clear_records();
        ASSERT_EQ(kr_vns_vsn_cfg_switch_cache(&a->cache, &b->cache), 0);
        EXPECT_EQ(sent(KR_OP_VNS_SDP_VSN_CFG), (std::vector<uint32_t>{5})) << "a switch sends it again too";
        EXPECT_TRUE(started().empty());
        ASSERT_EQ(calls_of(KR_OP_VNS_SDP_VSN_CFG).size(), 1u);
        EXPECT_EQ(calls_of(KR_OP_VNS_SDP_VSN_CFG)[0].sent[KR_VSNC_BD], 0);
    }
    // The bridge domain resolves: the probe starts; once the agent has it, nothing is sent.
    hwbd_answer(40);
    clear_records();
    ASSERT_EQ(kr_vns_vsn_cfg_switch_cache(&b->cache, &a->cache), 0);
    EXPECT_EQ(started(), (std::vector<std::vector<uint32_t>>{{5, 40, 0x0a000005, KR_VNS_PROBE_FIRST_US}}));
    // Both supervisors now supply bridge domain 40 themselves, so the entries are equal and
    // complete and there is nothing left to look up or send.
    ASSERT_EQ(send(node(5, 0, 0x0a000005, 5000, 40), kB), 1);
    ASSERT_EQ(send(node(5, 0, 0x0a000005, 5000, 40)), 0);
    clear_records();
    ASSERT_EQ(kr_vns_vsn_cfg_switch_cache(&a->cache, &b->cache), 0);
    EXPECT_TRUE(sent(KR_OP_VNS_SDP_VSN_CFG).empty()) << "the same nodes on both sides";
    EXPECT_TRUE(started().empty());
    // The probe seen here is the one started by the switch from B to A above.
    EXPECT_EQ(probed(), (std::vector<uint32_t>{5})) << "neither stopped nor started again";
    EXPECT_EQ(kr_vns_vsn_cfg_switch_cache(&a->cache, &a->cache), -1);
    EXPECT_TRUE(logged("both from and to tbl are same"));
}

TEST_F(Vns, APathWithoutServicesComparesItsHeaderOnly)
{
    ASSERT_EQ(send(path(3, 0)), 0);
    EXPECT_EQ(a->cache.svcpath_cfg[3].svc[0].vsn_indx, 0) << "no service is taken";
    kr_vns_svcpath_cfg_t other = path(3, 0);
    other.svc[0].prof_id = 99;
    ASSERT_EQ(send(other, kB), 1);
    // Written straight into B's cache: with a service count of 0 the update takes no service, so
    // the 99 sent above never arrived there.
    b->cache.svcpath_cfg[3].svc[0].prof_id = 99;
    clear_records();
    ASSERT_EQ(kr_vns_svcpath_cfg_switch_cache(&a->cache, &b->cache), 0);
    EXPECT_TRUE(sent(KR_OP_VNS_SDP_SVCPATH_CFG).empty());
    // A difference in the header is enough to send the path.
    b->cache.svcpath_cfg[3].pp_id = 5;
    ASSERT_EQ(kr_vns_svcpath_cfg_switch_cache(&a->cache, &b->cache), 0);
    ASSERT_EQ(calls_of(KR_OP_VNS_SDP_SVCPATH_CFG).size(), 1u);
    const bytes r = calls_of(KR_OP_VNS_SDP_SVCPATH_CFG)[0].sent;
    EXPECT_EQ(r[KR_SPC_NUM_SVCS], 0);
    EXPECT_EQ(bytes(r.begin() + KR_SPC_SVCS, r.end()), bytes(48, 0)) << "the header alone";
}

TEST_F(Vns, IndexesOutsideTheTablesAndOverlongPathsAreRefused)
{
    // The limits are inclusive, so 257 and 513 are the first indexes refused. The answer 1 is also
    // what an accepted replay item gets, which is why the log line is checked as well.
    kr_vns_vsn_cfg_t n = node(257, 1, 1, 0, 0);
    EXPECT_EQ(send(n), 1);
    EXPECT_TRUE(logged("VNS_VSN_CACHE: indx 257 outside the table (at most 256), not cached"));
    EXPECT_EQ(send(path(513, 1)), 1);
    EXPECT_TRUE(logged("VNS_SVCPATH_CACHE: indx 513 outside the table (at most 512), not cached"));
    // The count claims five services while the record has room for four; it is refused as a whole,
    // and entry 9 stays not valid.
    EXPECT_EQ(send(path(9, 5)), 1);
    EXPECT_TRUE(logged("VNS_SVCPATH_CACHE: indx 9 lists 5 services, at most 4, not cached"));
    EXPECT_EQ(a->cache.svcpath_cfg[9].valid, 0);

    // The last entries are stored but never compared; index 0 is sent and refused.
    EXPECT_EQ(send(node(256, 1, 1, 0, 0)), 0);
    EXPECT_EQ(send(path(512, 1)), 0);
    EXPECT_EQ(send(node(0, 1, 0x0a000001, 0, 0)), 0);
    clear_records();
    ASSERT_EQ(kr_vns_vsn_cfg_switch_cache(&b->cache, &a->cache), 0);
    ASSERT_EQ(kr_vns_svcpath_cfg_switch_cache(&b->cache, &a->cache), 0);
    // Index 0 alone shows that node 256, though stored, was passed over by the comparison.
    EXPECT_EQ(sent(KR_OP_VNS_SDP_VSN_CFG), (std::vector<uint32_t>{0}));
    EXPECT_TRUE(sent(KR_OP_VNS_SDP_SVCPATH_CFG).empty());
    EXPECT_TRUE(logged("DPADOV_INTERNAL_ERR VNS_VSN_CACHE: DP api failed 2"));
}

}  // namespace
}  // namespace tc_test
