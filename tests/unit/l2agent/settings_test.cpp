// The host-wide layer-2 settings from the supervisor against the host's data
// path: the MAC aging time (148514), unknown-unicast flood blocking (148537),
// the VFF gateway MAC (284674), port-channel load balancing (68614, 68620),
// private-VLAN association (148503) and VLAN-to-segment maps (148562).
// Requests are built and answers read by the supervisor peer's own code.
#include <algorithm>
#include <cstring>

#include "kr_bytes.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krpfmagent.h"
#include "l2_env.h"
#include "sup_msgs_pc.h"

namespace {

using namespace l2_test;

constexpr uint32_t kPcFirst = 561, kPcFree = 4096;   // the data path's first channel LTL; a free entry's channel
// Eight channel LTLs count, 561 to 568. A free entry's 4096 lies outside that range, so a lookup
// that found no channel fails this test.
bool is_pc(uint32_t ltl) { return ltl >= kPcFirst && ltl < kPcFirst + 8; }

// Status words the answers carry when the data path refuses the operation. The handler still
// returns 0 in those cases, so the tests have to look inside the answer to see the failure.
constexpr uint32_t kAgingFailed = 0x4238000D, kUufbFailed = 0x4238000C, kPvlanFailed = 0x4238000B;

// Fixture for all the tests below. Each one starts with the initial tick period, aging enabled and
// one bridge domain on kVlanA. Channels built by make_channel are remembered in channels_ and
// members_, so that TearDown can take them out of the data path again.
class Settings : public Env {
protected:
    void SetUp() override
    {
        Env::SetUp();
        // Both are globals that outlive a test. Left alone, an aging time or an "off" from one
        // test would change what the next one expects.
        l2_age = KR_L2_AGE_INITIAL_S;
        kr_global_aging_disabled = 0;
        hwbd_ = make_bd(kVlanA);
    }
    // The global aging time, read through any bridge domain.
    uint32_t global_aging() const { return dp_read32(KR_OP_GET_BD_FT_TIMEOUT, hwbd_); }
    void TearDown() override
    {
        // Tests may end inside the reconnect window, as the private-VLAN one does, and the mode
        // would otherwise leak into the next test.
        if (kr_hr_mode_is_reconnect()) kr_hr_mode_exit_reconnect();
        // Forced results go first: drop_channels works through data-path operations too, and a
        // leftover failure could hit its own cleaning calls.
        agent_env::clear_answers();
        drop_channels();
        Env::TearDown();
    }

    // Sends one global aging request without VLANs and hands back the parsed answer. It already
    // checks that the handler returned 0, that an answer came and that the token was echoed, so
    // callers only look at the status.
    sup_peer::status_rsp aging(uint32_t type, uint32_t seconds, uint32_t token = 0x51)
    {
        sup_peer::status_rsp r;
        EXPECT_EQ(call(kr_l2_agent_aging_cfg, MTS_OPC_RIX_MGR_AGING_TIME_SET,
                       sup_peer::build_aging_req(token, 1, seconds, type)),
                  0);
        EXPECT_TRUE(parse_aging_rsp(answer(), &r));
        EXPECT_EQ(r.token, token);
        return r;
    }
    // Returns the word sent to the data path and expects exactly one such call since the records
    // were last cleared. With no call it returns ~0u, which avoids indexing an empty vector.
    static uint32_t aging_programmed()
    {
        auto c = calls_of(KR_OP_SET_BD_FT_TIMEOUT);
        EXPECT_EQ(c.size(), 1u);
        return c.empty() ? ~0u : kr_get_le32(c[0].sent.data());
    }

    // A channel of 'sub_groups' (member LTLs) named 'ifindex', made in the
    // data path's tables directly.
    uint32_t make_channel(uint32_t ifindex, const std::vector<std::vector<uint32_t>> &sub_groups)
    {
        uint32_t pc = dp_read32(253, 1);
        EXPECT_TRUE(is_pc(pc));
        // EXPECT does not stop the function, so this return does. With a value below 561 the
        // unsigned subtraction below would wrap, and the huge entry would index far outside
        // pc_cfg.
        if (!is_pc(pc)) return 0;
        const uint32_t entry = pc - kPcFirst;
        EXPECT_EQ(dp_set32(94, pc, 3), 0);
        // Noted before the remaining steps, so that drop_channels cleans up even if one of them
        // fails.
        channels_.push_back(pc);
        EXPECT_EQ(dp_set32(28, pc, ifindex), 0);
        EXPECT_EQ(dp_set32(123, pc, entry), 0);
        EXPECT_EQ(dp_set32(125, entry, pc), 0);
        // Sub-group sg has its eight 4-byte slots at 0x80 + 32 * sg, so 32 sub-groups end at byte
        // 1152 and fit in the record.
        uint8_t rec[1280] = {};
        // The hash picks one of a sub-group's 8 slots: the members fill them in turn.
        for (uint32_t sg = 0; sg < sub_groups.size(); sg++) {
            const auto &g = sub_groups[sg];
            // Members {17, 18} give the slots 17, 18, 17, 18 and so on up to eight. An empty
            // sub-group keeps its zeros, and the check on g.empty() also prevents a modulo by
            // zero.
            for (uint32_t k = 0; k < 8 && !g.empty(); k++) kr_put_le32(rec + 0x80 + 4 * (8 * sg + k), g[k % g.size()]);
            for (uint32_t m : g) {
                EXPECT_EQ(dp_set32(28, m, uplink_if(m)), 0);
                EXPECT_EQ(dp_set32(127, m, pc), 0);
                EXPECT_EQ(dp_set32(123, m, entry), 0);
                members_.push_back(m);
            }
        }
        EXPECT_EQ(kr_dpa_call_indirect1(121, entry, 2, rec, sizeof rec, nullptr), 0);
        // The member counts go in separately from the slots, one record per sub-group. For {{17,
        // 18}, {}} these are (0, 2) and (1, 0), which is how sub-group 1 comes to exist without
        // members.
        for (uint32_t sg = 0; sg < sub_groups.size(); sg++) {
            uint8_t r[8];
            kr_put_le32(r, sg);
            kr_put_le32(r + 4, (uint32_t)sub_groups[sg].size());
            EXPECT_EQ(kr_dpa_call_indirect1(135, entry, 2, r, sizeof r, nullptr), 0);
        }
        // And as the supervisors' caches hold a channel they configured: the
        // agent's channel queries answer from there while the cache is on.
        for (dov_info *d : {a, b}) {
            // Either supervisor may be absent in a test's setup.
            if (d == nullptr) continue;
            kr_pc_cache_entry_t &e = d->cache.pc_cfg[entry];
            e.channel = 1;
            e.ltl = pc;
            e.ifindex = e.global_ltl = ifindex;
            // The bitmap counts from the first uplink LTL: 17 is bit 0 and 18 is bit 1. A member
            // below 17 would give a negative bit number.
            for (uint32_t sg = 0; sg < sub_groups.size(); sg++)
                for (uint32_t m : sub_groups[sg]) bmp32_set_bit(&e.sg_members[sg], (int)(m - 17));
        }
        return pc;
    }
    // Undoes make_channel: members are detached first, then the channel's slots and counts are
    // zeroed, and only then is the channel given up and its entry marked free. The lists are
    // emptied at the end, so a second call does nothing.
    void drop_channels()
    {
        for (uint32_t m : members_) {
            dp_set32(127, m, 0);
            dp_set32(123, m, 0);
        }
        for (uint32_t pc : channels_) {
            const uint32_t entry = pc - kPcFirst;
            uint8_t none[1280] = {};
            kr_dpa_call_indirect1(121, entry, 2, none, sizeof none, nullptr);
            // Which sub-groups make_channel filled is not remembered, so the counts of all 32 are
            // zeroed.
            for (uint32_t sg = 0; sg < 32; sg++) {
                uint8_t r[8];
                kr_put_le32(r, sg);
                kr_put_le32(r + 4, 0);
                kr_dpa_call_indirect1(135, entry, 2, r, sizeof r, nullptr);
            }
            kr_dpa_call_indirect1(95, pc, 2, nullptr, 0, nullptr);
            // Puts the entry back to 4096, the value that marks it free, so that a later
            // make_channel can get it again.
            dp_set32(254, entry, kPcFree);
        }
        channels_.clear();
        members_.clear();
    }

    std::vector<uint32_t> channels_, members_;
    // Only a handle for reading the global aging time.
    uint32_t hwbd_ = 0;
};

// ---- Aging --------------------------------------------------------------------------------------

TEST_F(Settings, AgingTypesProgramTheDataPathAndSetTheTimer)
{
    // The expected period is a tenth of the programmed time in whole seconds: 300 gives 30, 600
    // gives 60, and 45 is cut to 4.
    struct Case {
        uint32_t type, field, programmed;
        int32_t period;      // l2_age afterwards
        uint32_t disabled;   // kr_global_aging_disabled afterwards
    } cases[] = {
        {2, 100, 300, 30, 0},                    // the default, whatever the field says
        {4, 100, 0, KR_L2_AGE_INITIAL_S, 1},     // off: 0, the timer left alone
        {0, 600, 600, 60, 0},                    // any other type: the field
        {7, 45, 45, 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        agent_env::clear_records();
        // Reset for each case. Without it the "off" row would see the 30 left by the row before
        // and could not show that the timer is left alone.
        l2_age = KR_L2_AGE_INITIAL_S;
        kr_global_aging_disabled = 0;
        EXPECT_EQ(aging(c.type, c.field).status, 0u);
        // The first check looks at the value sent, the next one at the value the data path then
        // holds.
        EXPECT_EQ(aging_programmed(), c.programmed);
        EXPECT_EQ(global_aging(), c.programmed);
        EXPECT_EQ(l2_age, c.period);
        EXPECT_EQ(kr_global_aging_disabled, c.disabled);
    }
}

TEST_F(Settings, RejectedAgingRequestsAreNotAnswered)
{
    // All five refusals return -1 and send nothing, so the log text is what shows that each
    // request was stopped by the intended check and not by another one.
    struct Case {
        const char *what;
        uint32_t opcode;
        bytes payload;
        const char *log;
    } cases[] = {
        {"one VLAN", MTS_OPC_RIX_MGR_AGING_TIME_SET, sup_peer::build_aging_req(1, 1, 300, 0, {10}),
         "Number of VLANs in Req should be 0 1"},
        {"no global flag", MTS_OPC_RIX_MGR_AGING_TIME_SET, sup_peer::build_aging_req(1, 0, 300, 0),
         "Global Flag not set"},
        {"short", MTS_OPC_RIX_MGR_AGING_TIME_SET, bytes(19, 0), "L2INFRA_AG_WRING_MSG_SIZE"},
        {"undecodable", MTS_OPC_RIX_MGR_AGING_TIME_SET, bytes(24, 0xFF), "L2INFRA_AG_TLV_ERR"},
        {"wrong opcode", MTS_OPC_RIX_MGR_UUFB_SET, sup_peer::build_aging_req(1, 1, 300, 0), "WRONG_OPCODE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        agent_env::clear_records();
        EXPECT_EQ(call(kr_l2_agent_aging_cfg, c.opcode, c.payload), -1);
        EXPECT_TRUE(replies().empty());
        EXPECT_TRUE(logged(c.log));
        EXPECT_EQ(count_calls(KR_OP_SET_BD_FT_TIMEOUT), 0u);
    }
}

TEST_F(Settings, AgingInTheReconnectWindowOrStoredOnlyAnswersZeroAndChangesNothing)
{
    // Taken before either request, so that the final comparison covers both the reconnect window
    // and the stored-only case.
    const uint32_t before = global_aging();
    ASSERT_EQ(kr_hr_mode_enter_reconnect(), 0);
    EXPECT_EQ(aging(0, 900).status, 0u);
    EXPECT_TRUE(logged("HR_MODE: kr_l2_agent_aging_cfg: ignoring aging timer config"));
    EXPECT_EQ(count_calls(KR_OP_SET_BD_FT_TIMEOUT), 0u);
    // The window has to be closed here, or the next request would be ignored for that reason and
    // never reach the cache.
    kr_hr_mode_exit_reconnect();

    // Insertion under way: the cache keeps the item for later.
    supervisors(KR_DOV_STATE_MODINS_START, 0);
    agent_env::clear_records();
    EXPECT_EQ(aging(0, 900).status, 0u);
    EXPECT_TRUE(logged("Not KR_APPLY_CONFIG"));
    EXPECT_EQ(count_calls(KR_OP_SET_BD_FT_TIMEOUT), 0u);
    EXPECT_EQ(global_aging(), before);
    EXPECT_EQ(l2_age, KR_L2_AGE_INITIAL_S);
}

TEST_F(Settings, AFailedAgingTimeIsReportedAndStillRestartsTheTimer)
{
    failing_ops().insert(KR_OP_SET_BD_FT_TIMEOUT);
    EXPECT_EQ(aging(0, 200).status, kAgingFailed);
    // 200 / 10 = 20: the period follows the requested time even though the data path did not take
    // it.
    EXPECT_EQ(l2_age, 20);
    EXPECT_TRUE(logged("Aging configuration failed"));
}

// Every aging time the message can carry gets a tick on the agent's clock:
// none missing, none racing, and each no longer than a tenth of the aging
// time (a second at least), so a MAC ages within about 1.1 times its time.
TEST_F(Settings, EveryAgingTimeGetsATickThatAgesWithinIt)
{
    // The large values sit around the limits of 32-bit microsecond counts. A tenth of 21470 s and
    // of 21480 s lie on either side of 2^31 us (about 2147.5 s), and a tenth of 42950 s is just
    // above 2^32 us (about 4294.97 s). A tick computed in too narrow a type would come far too
    // early or not at all.
    const uint32_t ages[] = {1, 9, 10, 25, 300, 21470, 21480, 30000, 42950, 43000, 100000, 1000000, UINT32_MAX};
    for (uint32_t age : ages) {
        SCOPED_TRACE(age);
        EXPECT_EQ(aging(0, age).status, 0u);
        EXPECT_EQ(global_aging(), age);
        // Allowed: up to a tenth (at least a second; the queue re-arms a
        // 1 s timer after 1.024 s). Wanted: no much shorter tick than the
        // timer could hold.
        const uint64_t most_us = std::max<uint64_t>((uint64_t)age * 100000u, 1000000u) * 105 / 100;
        // The lower bound is 0.9 of the expected tick, which is capped at KR_L2_AGE_MAX_TICK_S.
        // For an age of 1 s the bounds are 0.9 s and 1.05 s, so the 1.024 s re-arm time fits
        // between them.
        const uint64_t least_us = std::min<uint64_t>(std::max<uint64_t>(age / 10, 1), KR_L2_AGE_MAX_TICK_S) * 900000u;
        // Time moves in twentieths of the lower bound, so a measured gap is at most one step
        // longer than the real one. The upper check below adds step_us for that.
        const uint64_t step_us = least_us / 20;
        agent_env::clear_records();
        std::vector<uint64_t> gaps;
        uint64_t since = 0, waited = 0;
        // The limit on the waiting time ends the loop when no ticks come. The ASSERT after it then
        // reports the missing ticks.
        while (gaps.size() < 3 && waited < 4 * most_us) {
            advance_us(step_us);
            since += step_us;
            waited += step_us;
            // One AGE_BD call per tick is assumed. A second call right behind the first would be
            // counted in the next step as a gap of a single step and fail the lower bound.
            if (count_calls(KR_OP_AGE_BD) > gaps.size()) {
                gaps.push_back(since);
                since = 0;
            }
        }
        ASSERT_EQ(gaps.size(), 3u) << "no tick in " << waited << " us";
        for (uint64_t g : gaps) {
            EXPECT_LE(g, most_us + step_us);
            EXPECT_GE(g, least_us);
        }
    }
}

TEST_F(Settings, TheTicksFollowTheAgingTimeTheDataPathHolds)
{
    // Both supervisors are fully inserted and A's MAC is the configuration owner's. Requests from
    // A are applied, while B's are answered but only kept in B's cache.
    supervisors(KR_DOV_STATE_MODINS_END, KR_DOV_STATE_MODINS_END);
    memcpy(kr_rix_rt_info.cfg_owner_mac, kA.data(), 6);
    b->role = 0;
    // Clears the records first, so the count covers just these seconds. Time advances one second
    // at a time.
    auto ticks_in = [this](uint32_t seconds) {
        agent_env::clear_records();
        for (uint32_t s = 0; s < seconds; s++) advance_us(1000000);
        return count_calls(KR_OP_AGE_BD);
    };
    // A refused "off" from B leaves A's 120 s and its ticks.
    EXPECT_EQ(aging(0, 120).status, 0u);
    sup_peer::status_rsp r;
    ASSERT_EQ(call(kr_l2_agent_aging_cfg, MTS_OPC_RIX_MGR_AGING_TIME_SET, sup_peer::build_aging_req(7, 1, 0, 4), kB),
              0);
    ASSERT_TRUE(parse_aging_rsp(answer(), &r));
    EXPECT_EQ(global_aging(), 120u);
    EXPECT_EQ(kr_global_aging_disabled, 0u);
    // 120 s means a tick every 12 s, about five in a minute. Four are enough, since the first may
    // fall anywhere in its period.
    EXPECT_GE(ticks_in(60), 4u);
    // The flag reads 0 although B's "off" is held. The switch to B's cache further down finds it
    // and applies it.
    EXPECT_EQ(b->cache.l2aging.cached, 0u) << "kept for B's turn";

    // A's "off", then its replay with 600 s: applied, the ticks come back.
    EXPECT_EQ(aging(4, 0).status, 0u);
    EXPECT_EQ(ticks_in(60), 0u);
    // In this state the request is only stored in A's cache. The state is then set back so that
    // kr_l2aging_apply_cache can replay the stored item as a real change.
    a->state = KR_DOV_STATE_MODINS_START;
    EXPECT_EQ(aging(0, 600).status, 0u);
    a->state = KR_DOV_STATE_MODINS_END;
    ASSERT_EQ(kr_l2aging_apply_cache(&a->cache), 0);
    EXPECT_EQ(global_aging(), 600u);
    // The earlier "off" had set this flag. The replay has to clear it along with programming the
    // time, or no tick would reach the data path.
    EXPECT_EQ(kr_global_aging_disabled, 0u);
    EXPECT_EQ(l2_age, 60);
    // 600 s gives a tick every 60 s, so 130 s hold exactly two, at about 60 s and 120 s.
    EXPECT_EQ(ticks_in(130), 2u);

    // A switch to B's "off": 0 in the data path and no tick reaches it.
    ASSERT_EQ(kr_l2aging_switch_cache(&a->cache, &b->cache), 0);
    EXPECT_EQ(global_aging(), 0u);
    EXPECT_EQ(ticks_in(130), 0u);
    // And back to A's 600 s.
    ASSERT_EQ(kr_l2aging_switch_cache(&b->cache, &a->cache), 0);
    EXPECT_EQ(global_aging(), 600u);
    EXPECT_EQ(ticks_in(130), 2u);
    // The owner MAC is global and the fixture does not reset it, so the test clears it itself.
    memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
}

// ---- Unknown-unicast flood blocking -------------------------------------------------------------

TEST_F(Settings, FloodBlockingIsProgrammedAndAnswered)
{
    // On comes before off: the 0 read in the second pass then proves that the second request was
    // programmed, and is not just the starting value.
    for (uint32_t on : {1u, 0u}) {
        SCOPED_TRACE(on);
        agent_env::clear_records();
        EXPECT_EQ(call(kr_l2_agent_uufb_cfg, MTS_OPC_RIX_MGR_UUFB_SET, sup_peer::build_uufb_req(0x61, on)), 0);
        sup_peer::status_rsp r;
        ASSERT_TRUE(parse_uufb_rsp(answer(), &r));
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.token, 0x61u);
        EXPECT_TRUE(logged(on != 0 ? "set to ENABLED" : "set to DISABLED"));
        EXPECT_EQ(dp_read32(KR_OP_CARD_GET_UUFB_ENABLED, 0), on);
    }
    // Refused by the data path: reported, still answered.
    failing_ops().insert(KR_OP_CARD_SET_UUFB_ENABLED);
    // The handler returns 0 because it answered. The refusal shows only in the answer's status.
    EXPECT_EQ(call(kr_l2_agent_uufb_cfg, MTS_OPC_RIX_MGR_UUFB_SET, sup_peer::build_uufb_req(0x62, 1)), 0);
    sup_peer::status_rsp r;
    ASSERT_TRUE(parse_uufb_rsp(answer(), &r));
    EXPECT_EQ(r.status, kUufbFailed);
    // Short: not answered.
    EXPECT_EQ(call(kr_l2_agent_uufb_cfg, MTS_OPC_RIX_MGR_UUFB_SET, bytes(7, 0)), -1);
    EXPECT_TRUE(replies().empty());
}

// ---- VFF gateway MAC ---------------------------------------------------------------------------

TEST_F(Settings, TheGatewayMacIsSetAndClearedOnlyForTheConfiguringSupervisor)
{
    const sup_peer::mac_addr gw{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(call(kr_l2_agent_set_vff_config, MTS_OPC_VFF_SET_CONFIG, sup_peer::build_vff_config(gw, 1)), 0);
    auto set = calls_of(KR_OP_SET_DORSEL_GW_MAC);
    ASSERT_EQ(set.size(), 1u);
    // The record is 10 bytes long and starts with the six MAC bytes.
    ASSERT_EQ(set[0].sent.size(), 10u);
    EXPECT_EQ(bytes(set[0].sent.begin(), set[0].sent.begin() + 6), bytes(gw.begin(), gw.end()));
    // Flag 0 clears, whatever MAC it carries.
    EXPECT_EQ(call(kr_l2_agent_set_vff_config, MTS_OPC_VFF_SET_CONFIG,
                   sup_peer::build_vff_config({9, 9, 9, 9, 9, 9}, 0)),
              0);
    EXPECT_EQ(count_calls(KR_OP_CLEAR_DORSEL_GW_MAC), 1u);
    // The records were not cleared in between, so one set in total shows that the second request
    // did not program its 9:9:9:9:9:9 address as well.
    EXPECT_EQ(count_calls(KR_OP_SET_DORSEL_GW_MAC), 1u);
    EXPECT_TRUE(replies().empty());

    // B configures nothing here: refused, logged, nothing reaches the data path.
    agent_env::clear_records();
    // B's refusal also returns 0 and sends no answer. The two log entries, one for the set and one
    // for the clear, are its only trace.
    EXPECT_EQ(call(kr_l2_agent_set_vff_config, MTS_OPC_VFF_SET_CONFIG, sup_peer::build_vff_config(gw, 1), kB), 0);
    EXPECT_EQ(call(kr_l2_agent_set_vff_config, MTS_OPC_VFF_SET_CONFIG, sup_peer::build_vff_config(gw, 0), kB), 0);
    EXPECT_EQ(count_calls(KR_OP_SET_DORSEL_GW_MAC) + count_calls(KR_OP_CLEAR_DORSEL_GW_MAC), 0u);
    EXPECT_EQ(log_count("L2INFRA_AG_NOT_ALLOWED"), 2u);
    EXPECT_TRUE(replies().empty());

    // The two bad requests end differently: 1 for a payload of five bytes, -1 for the wrong
    // opcode.
    EXPECT_EQ(call(kr_l2_agent_set_vff_config, MTS_OPC_VFF_SET_CONFIG, bytes{0, 0, 0, 9, 1}), 1);
    EXPECT_EQ(call(kr_l2_agent_set_vff_config, MTS_OPC_RIX_MGR_UUFB_SET, sup_peer::build_vff_config(gw, 1)), -1);
}

// ---- Port-channel load balancing ------------------------------------------------------------------

TEST_F(Settings, TheAlgorithmChangesOnlyOnTheModulesItNames)
{
    dp_set32(KR_OP_SET_PORT_PC_LOAD_BALANCE_ALGO, 0, 2);
    struct Case {
        const char *what;
        bool card_readable;
        uint32_t card;
        std::vector<uint32_t> modules;
        uint32_t algo_after;
    } cases[] = {
        {"card 3 named", true, 3, {3}, 9},
        {"card 4 not named", true, 4, {3}, 2},
        {"card 255 named", true, 255, {0, 255}, 9},
        {"card beyond the set", true, 300, {3}, 2},
        {"card unreadable", false, 0, {0, 1, 2, 3}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the card number or the failure forced by the previous case, which would otherwise
        // decide this one too.
        agent_env::clear_answers();
        agent_env::clear_records();
        // Every case starts from algorithm 2, so reading 9 afterwards can only come from this
        // request.
        dp_set32(KR_OP_SET_PORT_PC_LOAD_BALANCE_ALGO, 0, 2);
        if (c.card_readable)
            agent_env::overrides()[KR_OP_GET_CARD_NUMBER] = {0, c.card};
        else
            failing_ops().insert(KR_OP_GET_CARD_NUMBER);
        EXPECT_EQ(call(kr_l2_agent_pc_set_load_balance, MTS_OPC_PFMCFG_PORTCH_LDSHR_CFG,
                       sup_peer::build_pc_lb_cfg_req(9, c.modules)),
                  0);
        // 99 is a value no case expects, so a status that was never filled in cannot pass for
        // success.
        uint32_t status = 99;
        ASSERT_TRUE(sup_peer::parse_pc_lb_cfg_rsp(answer(), &status));
        // Being left out of the module list is no error. Neither is a card number that cannot be
        // read: the request is answered with 0 and the algorithm stays as it was.
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(dp_read32(KR_OP_GET_PORT_PC_LOAD_BALANCE_ALGO, 0), c.algo_after);
    }
    agent_env::clear_answers();
}

TEST_F(Settings, AFailedAlgorithmIsReportedAndTheReconnectWindowChangesNothing)
{
    agent_env::overrides()[KR_OP_GET_CARD_NUMBER] = {0, kCard};
    agent_env::status_of()[KR_OP_SET_PORT_PC_LOAD_BALANCE_ALGO] = 2;
    uint32_t status = 99;
    EXPECT_EQ(call(kr_l2_agent_pc_set_load_balance, MTS_OPC_PFMCFG_PORTCH_LDSHR_CFG,
                   sup_peer::build_pc_lb_cfg_req(3, {kCard})),
              0);
    ASSERT_TRUE(sup_peer::parse_pc_lb_cfg_rsp(answer(), &status));
    // The data path's own result is passed on as it is, unlike aging and flood blocking, which
    // answer with a fixed code.
    EXPECT_EQ(status, 2u);
    // Has to come before the dp_set32 below, which uses the very operation that is being forced to
    // fail.
    agent_env::clear_answers();

    dp_set32(KR_OP_SET_PORT_PC_LOAD_BALANCE_ALGO, 0, 2);
    ASSERT_EQ(kr_hr_mode_enter_reconnect(), 0);
    agent_env::clear_records();
    EXPECT_EQ(call(kr_l2_agent_pc_set_load_balance, MTS_OPC_PFMCFG_PORTCH_LDSHR_CFG,
                   sup_peer::build_pc_lb_cfg_req(9, {kCard})),
              0);
    ASSERT_TRUE(sup_peer::parse_pc_lb_cfg_rsp(answer(), &status));
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(dp_read32(KR_OP_GET_PORT_PC_LOAD_BALANCE_ALGO, 0), 2u);

    sup_peer::pc_flow f;
    f.src_ip = 0x0A000001;
    EXPECT_EQ(call(kr_l2_agent_show_pc_ldbal_fwd, MTS_OPC_PFMCFG_PORTCH_LDBAL_FWD,
                   sup_peer::build_pc_lb_fwd_req(agent_env::pc_ifindex(1), 0, f)),
              0);
    sup_peer::pc_lb_fwd_rsp r;
    ASSERT_TRUE(sup_peer::parse_pc_lb_fwd_rsp(answer(), &r));
    // In the window a flow query is answered with status 1 and zeros for the rest, and the data
    // path is not asked.
    EXPECT_EQ(r, (sup_peer::pc_lb_fwd_rsp{0, 0, 0, 1}));
    EXPECT_TRUE(calls().empty());

    // 39 bytes: refused, not answered.
    kr_hr_mode_exit_reconnect();
    bytes shorter = sup_peer::build_pc_lb_cfg_req(9, {kCard});
    shorter.resize(39);
    EXPECT_EQ(call(kr_l2_agent_pc_set_load_balance, MTS_OPC_PFMCFG_PORTCH_LDSHR_CFG, shorter), -1);
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(logged("L2INFRA_AG_SEND_ERR Error l2 DPA request, size 39"));
}

TEST_F(Settings, AFlowQueryAnswersTheMemberTheDataPathChooses)
{
    const uint32_t pc_if = agent_env::pc_ifindex(1);
    // Sub-group 0 has two members and sub-group 1 has none. With the out-of-range 40 this gives
    // the three outcomes in the table: a member chosen, nothing to choose from, and no such
    // sub-group.
    const uint32_t pc = make_channel(pc_if, {{17, 18}, {}});
    ASSERT_NE(pc, 0u);
    dp_set32(KR_OP_SET_PORT_PC_LOAD_BALANCE_ALGO, 0, 2);   // source MAC
    sup_peer::pc_flow f;
    f.vlan = 10;
    f.src_ip = 0x0A000001;
    f.dst_ip = 0x0A000002;
    f.src_port = 1000;
    f.dst_port = 80;
    f.flags = 0;
    f.src_mac = {0x02, 0, 0, 0, 0, 0x11};
    f.dst_mac = {0x02, 0, 0, 0, 0, 0x22};
    struct Case {
        uint32_t sgid;
        uint32_t status;
    } cases[] = {{0, 0}, {1, 1}, {40, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sgid);
        agent_env::clear_records();
        EXPECT_EQ(call(kr_l2_agent_show_pc_ldbal_fwd, MTS_OPC_PFMCFG_PORTCH_LDBAL_FWD,
                       sup_peer::build_pc_lb_fwd_req(pc_if, c.sgid, f)),
                  0);
        sup_peer::pc_lb_fwd_rsp r;
        ASSERT_TRUE(sup_peer::parse_pc_lb_fwd_rsp(answer(), &r));
        EXPECT_EQ(r.status, c.status);
        auto q = calls_of(KR_OP_PC_GET_RBH_FWD);
        // The query goes to the data path even for the empty and the out-of-range sub-group.
        // ASSERT is needed because q[0] is read next.
        ASSERT_EQ(q.size(), 1u);
        // The record handed in, byte by byte: the flow as the request
        // carried it, then the sub-group and the channel's LTL.
        const bytes &in = q[0].sent;
        ASSERT_EQ(in.size(), (size_t)KR_PC_RBH_FWD_SIZE);
        EXPECT_EQ(kr_get_le16(in.data() + KR_RBH_VLAN_OFF), 10);
        EXPECT_EQ(kr_get_le32(in.data() + KR_RBH_SRC_IP_OFF), 0x0A000001u);
        EXPECT_EQ(kr_get_le32(in.data() + KR_RBH_DST_IP_OFF), 0x0A000002u);
        EXPECT_EQ(kr_get_le16(in.data() + KR_RBH_SRC_PORT_OFF), 1000);
        EXPECT_EQ(kr_get_le16(in.data() + KR_RBH_DST_PORT_OFF), 80);
        EXPECT_EQ(bytes(in.begin() + KR_RBH_SRC_MAC_OFF, in.begin() + KR_RBH_SRC_MAC_OFF + 6),
                  bytes(f.src_mac.begin(), f.src_mac.end()));
        EXPECT_EQ(bytes(in.begin() + KR_RBH_DST_MAC_OFF, in.begin() + KR_RBH_DST_MAC_OFF + 6),
                  bytes(f.dst_mac.begin(), f.dst_mac.end()));
        EXPECT_EQ(kr_get_le32(in.data() + KR_RBH_SG_ID_OFF), c.sgid);
        EXPECT_EQ(kr_get_le32(in.data() + KR_RBH_PC_LTL_OFF), pc);
        // The output part, the last 12 bytes, goes in as zeros.
        EXPECT_EQ(bytes(in.begin() + KR_RBH_OUT_LTL_OFF, in.end()), bytes(12, 0));
        if (c.status == 0) {
            EXPECT_EQ(r.pc_if_index, pc_if);
            // Either member will do: the test does not fix which one the hash picks.
            EXPECT_TRUE(r.mem_if_index == uplink_if(17) || r.mem_if_index == uplink_if(18)) << r.mem_if_index;
        } else {
            // On failure no interface is reported, not even the channel's own.
            EXPECT_EQ(r, (sup_peer::pc_lb_fwd_rsp{0, 0, 0, c.status}));
        }
    }
}

// ---- Private VLANs --------------------------------------------------------------------------------

std::pair<uint16_t, uint16_t> pvlan_rec(const agent_env::dp_call &c)
{
    // Returns (primary, VLAN), the order used in the programmed column of the table below.
    return {kr_get_le16(c.sent.data() + KR_PVLAN_ENTRY_PRIMARY), kr_get_le16(c.sent.data() + KR_PVLAN_ENTRY_VLAN)};
}

TEST_F(Settings, PrivateVlanAssociationsAreProgrammedEntryByEntry)
{
    using sec = std::vector<std::pair<uint32_t, uint32_t>>;
    // The programmed column lists the calls attempted, including those forced to fail. A dissolved
    // association is written as the VLAN being its own primary, hence {201, 201}. VLANs 0, 4095
    // and 70000 cause no call but still make the status a failure, and 203 after them is
    // programmed all the same.
    struct Case {
        const char *what;
        uint32_t type, primary;
        sec entries;
        // Counted from 0, so {1, 2} means the second and the third call.
        std::vector<int> fail_at;   // the n-th operation 149 fails
        uint32_t status;
        std::vector<std::pair<uint16_t, uint16_t>> programmed;
    } cases[] = {
        {"none", 0, 200, {}, {}, 0, {}},
        {"operational", 0, 200, {{201, 2}, {202, 3}}, {}, 0, {{200, 201}, {200, 202}}},
        {"dissolved", 1, 200, {{201, 2}}, {}, 0, {{201, 201}}},
        {"unknown update type", 5, 200, {{201, 2}}, {}, 0, {}},
        {"second and third fail", 0, 300, {{301, 2}, {302, 2}, {303, 2}}, {1, 2}, kPvlanFailed,
         {{300, 301}, {300, 302}, {300, 303}}},
        {"outside the table", 0, 200, {{0, 2}, {4095, 2}, {70000, 2}, {203, 2}}, {}, kPvlanFailed, {{200, 203}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the failures planned for the previous case. What the data path stores is kept on
        // purpose, because the check after the loop looks at the sum of all cases.
        agent_env::clear_answers();
        agent_env::clear_records();
        for (int n : c.fail_at) agent_env::failing_nth().insert({KR_OP_INSERT_PVLAN_TABLE, (size_t)n});
        EXPECT_EQ(call(kr_l2_agent_pvlan_associate, MTS_OPC_RIX_MGR_PVLAN_ASSOCIATION_UPDATE,
                       sup_peer::build_pvlan_assoc_req(c.type, 0, c.primary, 0x77, c.entries)),
                  0);
        sup_peer::status_rsp r;
        ASSERT_TRUE(parse_pvlan_assoc_rsp(answer(), &r));
        EXPECT_EQ(r.token, 0x77u);
        auto got = calls_of(KR_OP_INSERT_PVLAN_TABLE);
        // ASSERT, since the loop below indexes both lists with the same i.
        ASSERT_EQ(got.size(), c.programmed.size());
        for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(pvlan_rec(got[i]), c.programmed[i]) << i;
        EXPECT_EQ(r.status, c.status);
    }
    // What the data path keeps, through keltar's private-VLAN view (which
    // lists the VLANs that have a private-VLAN type): 200's
    // secondaries 202 and 203, 201 its own primary again, of 300's three
    // only the first (303 stays its own primary).
    for (uint16_t v : {201, 202, 203, 301, 303}) {
        // Gives each VLAN a private-VLAN type, without which the view would leave it out and the
        // rows could not be checked.
        uint8_t t[8] = {};
        kr_put_le16(t + KR_PVLAN_ENTRY_VLAN, v);
        kr_put_le32(t + KR_PVLAN_ENTRY_TYPE, 2);
        ASSERT_EQ(dp(KR_OP_SET_PVLAN_TYPE, 0, 2, t, sizeof t), 0);
    }
    const std::string shown = keltar("show pvlan");
    for (const char *row : {"  201   201", "  202   200", "  203   200", "  301   300", "  303   303"})
        EXPECT_NE(shown.find(row), std::string::npos) << row << "\n" << shown;
    EXPECT_EQ(shown.find(" 4095 "), std::string::npos) << shown;
}

TEST_F(Settings, PrivateVlansInTheReconnectWindowAreAnsweredAndNotProgrammed)
{
    ASSERT_EQ(kr_hr_mode_enter_reconnect(), 0);
    EXPECT_EQ(call(kr_l2_agent_pvlan_associate, MTS_OPC_RIX_MGR_PVLAN_ASSOCIATION_UPDATE,
                   sup_peer::build_pvlan_assoc_req(0, 0, 200, 0x78, {{201, 2}})),
              0);
    sup_peer::status_rsp r;
    ASSERT_TRUE(parse_pvlan_assoc_rsp(answer(), &r));
    EXPECT_EQ(r.status, 0u);
    // Ignoring the request must not lose the token, which ties the answer to its request. TearDown
    // leaves the window.
    EXPECT_EQ(r.token, 0x78u);
    EXPECT_EQ(count_calls(KR_OP_INSERT_PVLAN_TABLE), 0u);
    EXPECT_TRUE(logged("HR_MODE: kr_l2_agent_pvlan_associate: Ignoring PVLAN associate"));
}

// ---- VLAN-to-segment maps -------------------------------------------------------------------------

sup_peer::mapping_config mapping(uint8_t create, const std::vector<uint32_t> &ifs,
                                 const std::vector<std::pair<uint32_t, uint32_t>> &vlan_swbd)
{
    // Builds a request with one named segment per pair: (10, 5001) becomes the name "seg5001" with
    // VLAN 10. The fixed token lets the echo be checked.
    sup_peer::mapping_config c;
    c.create = create;
    c.token = 0x91;
    c.if_index = ifs;
    for (auto [vlan, swbd] : vlan_swbd) {
        sup_peer::mapping m;
        m.name = "seg" + std::to_string(swbd);
        m.vlan = vlan;
        m.value_207 = swbd;
        c.mappings.push_back(m);
    }
    return c;
}

TEST_F(Settings, AMappingReachesTheDataPathAsOneRecordAndIsAnsweredWithItsEcho)
{
    struct Case {
        const char *what;
        std::vector<uint32_t> ltls;
    } cases[] = {{"no interfaces", {}}, {"two interfaces", {49, 50}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        agent_env::clear_records();
        std::vector<uint32_t> ifs;
        // The request names interfaces by ifindex, while the record below must hold their LTLs.
        // The agent has to translate between them.
        for (uint32_t ltl : c.ltls) ifs.push_back(lveth_if(ltl));
        const auto req = mapping(1, ifs, {{10, 5001}, {11, 5002}, {12, 5003}});
        EXPECT_EQ(call(kr_l2_agent_rix_mgr_vlan_vxlan_mapping_config, MTS_OPC_RIX_MGR_VLAN_VXLAN_MAPPING_CONFIG,
                       sup_peer::build_mapping_config(req)),
                  0);
        sup_peer::mapping_config echo;
        ASSERT_TRUE(parse_mapping_config(answer(), &echo));
        EXPECT_EQ(echo.token, req.token);
        EXPECT_EQ(echo.mappings, req.mappings);
        auto dp_calls = calls_of(KR_OP_SET_PORT_VLAN_VXLAN_MAPPING);
        ASSERT_EQ(dp_calls.size(), 1u);
        // The 216 + 8n record, byte by byte.
        bytes want(216 + 8 * 3, 0);
        // Layout: the create flag at byte 0, the number of mappings at 8, the number of interfaces
        // at 12, the LTLs from 16 on and the pairs from 216 on. Three mappings make 216 + 24 = 240
        // bytes.
        want[0] = 1;
        kr_put_le32(want.data() + 8, 3);
        kr_put_le32(want.data() + 12, (uint32_t)c.ltls.size());
        for (size_t j = 0; j < c.ltls.size(); j++) kr_put_le32(want.data() + 16 + 4 * j, c.ltls[j]);
        // Each pair is swapped against the request: the segment comes first, then the VLAN.
        const uint32_t pairs[3][2] = {{5001, 10}, {5002, 11}, {5003, 12}};
        for (size_t i = 0; i < 3; i++) {
            kr_put_le32(want.data() + 216 + 8 * i, pairs[i][0]);
            kr_put_le32(want.data() + 216 + 8 * i + 4, pairs[i][1]);
        }
        // Comparing the whole record also proves that the unused interface slots and the gaps are
        // zero.
        EXPECT_EQ(dp_calls[0].sent, want);
    }
    // keltar's view: both ports, each VLAN forward-referenced (no domain yet).
    const std::string shown = keltar("show vlan-vxlan mapping");
    char row[64];
    // Builds the expected row with the view's column widths, since the spacing is part of the
    // match. The star stands where a domain would be shown.
    snprintf(row, sizeof row, "%22d %12s\n", 11, "*");
    EXPECT_NE(shown.find(row), std::string::npos) << shown;
    EXPECT_NE(shown.find("\n49"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\n50"), std::string::npos) << shown;
}

TEST_F(Settings, MappingsThatAreStoredRefusedOrTooWideAreNotAnswered)
{
    // More interfaces than the record holds: refused before anything happens.
    std::vector<uint32_t> many(51, lveth_if(49));
    EXPECT_EQ(call(kr_l2_agent_rix_mgr_vlan_vxlan_mapping_config, MTS_OPC_RIX_MGR_VLAN_VXLAN_MAPPING_CONFIG,
                   sup_peer::build_mapping_config(mapping(1, many, {{10, 5001}}))),
              1);
    EXPECT_TRUE(logged("L2INFRA_AG_TOO_MANY_INTF"));
    // The data path refuses: its result, no answer.
    agent_env::status_of()[KR_OP_SET_PORT_VLAN_VXLAN_MAPPING] = 2;
    EXPECT_EQ(call(kr_l2_agent_rix_mgr_vlan_vxlan_mapping_config, MTS_OPC_RIX_MGR_VLAN_VXLAN_MAPPING_CONFIG,
                   sup_peer::build_mapping_config(mapping(1, {}, {{10, 5001}}))),
              2);
    // The size in the log is that of a record with one mapping, 216 + 8 = 224.
    EXPECT_TRUE(logged("VLAN VXLAN mapping Config Failed. Dp_size(224)"));
    // Lifts the forced refusal, so that the last part depends on the supervisor's state alone.
    agent_env::clear_answers();
    // Stored only (insertion under way): nothing programmed or answered.
    supervisors(KR_DOV_STATE_MODINS_START, 0);
    agent_env::clear_records();
    EXPECT_EQ(call(kr_l2_agent_rix_mgr_vlan_vxlan_mapping_config, MTS_OPC_RIX_MGR_VLAN_VXLAN_MAPPING_CONFIG,
                   sup_peer::build_mapping_config(mapping(1, {lveth_if(49)}, {{10, 5001}}))),
              0);
    // The return value 0 looks like success, so the missing call and the missing answer are what
    // show that the mapping was only stored.
    EXPECT_EQ(count_calls(KR_OP_SET_PORT_VLAN_VXLAN_MAPPING), 0u);
    EXPECT_TRUE(replies().empty());
}

}  // namespace
