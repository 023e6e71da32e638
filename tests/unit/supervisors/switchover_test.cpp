// The active supervisor's switchover, the flow-table switch, the port-channel
// table cleanup and the module reset, over the real supervisor store.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "kr_platform.h"
#include "kragent.h"
#include "krdov_switchover.h"
#include "sup_env.h"

namespace {

const mac6 kOld{0x00, 0x50, 0x56, 0x10, 0x00, 0x01};
const mac6 kStby{0x00, 0x50, 0x56, 0x20, 0x00, 0x02};
const mac6 kStranger{0x00, 0x50, 0x56, 0x66, 0x66, 0x66};
// The virtual clock starts at this second, and heartbeat ages are subtracted from it.
constexpr int32_t T0 = 2000000;

struct answer {
    std::vector<uint8_t> bytes;
};
std::vector<answer> answers;

// Copies the payload, so a test can inspect it after the handler has returned. A zero length is
// kept as an answer with no bytes, which differs from no answer at all.
int record_answer(mts_msg_t *, const void *payload, uint32_t length)
{
    const uint8_t *p = static_cast<const uint8_t *>(payload);
    answers.push_back({std::vector<uint8_t>(p, p + length)});
    return (int)length;
}

class Switch : public Store {
protected:
    // The base SetUp comes first because it rebuilds the store; the answer hook and the clock are
    // then replaced on top of it. Both time stamps are globals that outlive a test, so they are
    // zeroed here.
    void SetUp() override
    {
        Store::SetUp();
        answers.clear();
        kr_pfm_send_response = record_answer;
        kr_agent_clock_set_virtual(T0, 0);
        heartbeat_last_time = {0, 0};
        sup_switched_last_time = {0, 0};
    }
    void TearDown() override
    {
        kr_pfm_send_response = kr_agent_send_response;
        kr_agent_clock_use_real();
        Store::TearDown();
    }
};

// The switchover notice: source MAC, new slot, the age of the last heartbeat
// answer; what happened to the record, the standby MAC and the answer.
TEST_F(Switch, ActiveSupervisorSwitchover)
{
    // The rows for the standby MAC pin the silence limit: an age of 1 second is refused and 2
    // seconds is accepted. The first row shows that the limit does not apply when the sender
    // already is the active MAC.
    struct Case {
        const char *name;
        mac6 src;
        uint32_t length;
        int32_t hb_age;   // seconds since the last heartbeat answer
        int rc;
        bool moved;       // the record now carries 'src' and the new node
        bool standby_is_old;
    } cases[] = {
        {"same MAC, heartbeats still flowing", kOld, 7, 0, 0, true, false},
        {"standby MAC, old active silent", kStby, 12, 2, 0, true, true},
        {"standby MAC, old active answered a second ago", kStby, 12, 1, -1, false, false},
        {"standby MAC, old active answered just now", kStby, 12, 0, -1, false, false},
        {"unknown MAC, old active silent", kStranger, 12, 30, -1, false, false},
        {"six bytes", kStby, 6, 30, -1, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once, so each case tears that down before building a
        // fresh store. The framework's own TearDown then pairs with the last SetUp of the loop.
        TearDown();
        SetUp();
        dp.pri = kOld;
        dp.stby = kStby;
        dov_info *d = make(kOld, 4);
        d->type = 1;
        kr_set_dov_nodeid_info(d, 0, 0x0301);
        memcpy(kr_rix_rt_info.cfg_owner_mac, kOld.data(), 6);
        heartbeat_last_time = {T0 - c.hb_age, 0};

        fake_msg m(c.src);
        std::array<uint8_t, 12> payload{};
        // The slot is the seventh byte, which is why a length of 7 passes and 6 is refused. Slot 4
        // is expected to give node id 0x0501, with slot plus one in the high byte.
        payload[6] = 4;   // the new active supervisor's slot
        EXPECT_EQ(kr_pfm_sup_switched_handler(&m.msg, 148508, payload.data(), c.length), c.rc);

        mac6 owner;
        memcpy(owner.data(), kr_rix_rt_info.cfg_owner_mac, 6);
        if (c.moved) {
            // The lookup must return the same pointer as before: the record is moved to the new
            // MAC, not replaced by a new one.
            EXPECT_EQ(kr_dov_info_lookup(c.src.data()), d);
            EXPECT_EQ(d->orig_slot_id, 0x0501u);
            EXPECT_EQ(owner, c.src);
            EXPECT_EQ(dp.pri, c.src);
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_EQ(answers[0].bytes, (std::vector<uint8_t>{0x00, 0x78, 0, 0, 0, 0, 0, 0, 0, 0}));
        } else {
            EXPECT_EQ(kr_dov_info_lookup(kOld.data()), d);
            EXPECT_EQ(d->orig_slot_id, 0x0301u);
            EXPECT_EQ(owner, kOld);
            EXPECT_EQ(dp.pri, kOld);
            EXPECT_TRUE(answers.empty());
        }
        // Only a real takeover swaps the roles, leaving the old active MAC as the standby, and
        // stamps the switch time. A notice from the same MAC succeeds but changes neither.
        EXPECT_EQ(dp.stby, c.standby_is_old ? kOld : kStby);
        EXPECT_EQ(sup_switched_last_time.sec, c.standby_is_old ? T0 : 0);
    }
}

TEST_F(Switch, UnknownSenderIsNamedAndNothingElseRuns)
{
    dp.pri = kOld;
    dov_info *d = make(kOld, 4);
    d->type = 1;
    heartbeat_last_time = {T0 - 30, 0};
    fake_msg m(kStranger);
    std::array<uint8_t, 8> payload{};
    EXPECT_EQ(kr_pfm_sup_switched_handler(&m.msg, 148508, payload.data(), 8), -1);
    EXPECT_TRUE(logged("switchover from unknown supervisor MAC 00:50:56:66:66:66 refused"));
    // The old active has been silent for 30 seconds, so age alone would allow the switch. The
    // missing age message shows that the sender is refused before the age is looked at.
    EXPECT_FALSE(logged("Last active dov hb time diff"));

    // Broadcast and zero sources are no supervisor, even when the data path
    // holds no standby MAC at all.
    for (const mac6 &bad : {mac6{}, mac6{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}}) {
        fake_msg b(bad);
        EXPECT_EQ(kr_pfm_sup_switched_handler(&b.msg, 148508, payload.data(), 8), -1);
    }
    EXPECT_TRUE(answers.empty());
}

TEST_F(Switch, RefusedWithoutSupervisorOrOnAnotherOpcode)
{
    std::array<uint8_t, 8> payload{};
    fake_msg m(kOld);
    dp.pri = kOld;
    EXPECT_EQ(kr_pfm_sup_switched_handler(&m.msg, 148507, payload.data(), 8), -1);
    EXPECT_EQ(kr_pfm_sup_switched_handler(&m.msg, 148508, payload.data(), 8), -1);   // no type-1 record
    EXPECT_TRUE(logged("DPA_DOV_ERR Could not get RQ9 DOV Info structure"));
    // A record now exists under the primary's MAC, but its type is 2, so the handler still finds
    // no supervisor to switch.
    make(kOld, 4)->type = 2;
    EXPECT_EQ(kr_pfm_sup_switched_handler(&m.msg, 148508, payload.data(), 8), -1);
    EXPECT_TRUE(answers.empty());
}

TEST_F(Switch, FlowTableSwitchAnswersOnlyItsAnsweredOpcode)
{
    fake_msg m(kOld);
    EXPECT_EQ(kr_nfm_switch_table_handler(&m.msg, 148517, nullptr, 0), 0);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(kr_nfm_switch_table_handler(&m.msg, 55302, nullptr, 0), 0);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].bytes.empty());
    EXPECT_EQ(kr_nfm_switch_table_handler(&m.msg, 148508, nullptr, 0), -1);
    // Answers accumulate within a test, so a count still at 1 proves that the refused opcode sent
    // nothing.
    EXPECT_EQ(answers.size(), 1u);
}

// ---- The port-channel table ------------------------------------------------------------

struct pc_table {
    // One entry has 32 sub-groups of up to eight members. Counts and members are stored apart and
    // changed by different operations, so a cleanup has to reset both.
    struct entry {
        uint32_t ltl = 0;
        std::array<uint32_t, 32> count{};
        std::array<std::array<uint32_t, 8>, 32> members{};
    };
    std::array<entry, 8> e;
    std::map<uint32_t, uint32_t> pce_of;   // LTL -> entry index (8 when none)
    std::set<uint32_t> lacp;               // LTLs that run LACP
    uint32_t offload = 0;
    std::set<uint32_t> failing_members;    // entries whose member read fails
    std::map<uint32_t, uint32_t> port_pc_ltl, port_sgid;
    std::set<uint32_t> destroyed;
    std::vector<uint32_t> writes;          // operations that changed something
    std::vector<uint32_t> all;             // every operation, in order
};
pc_table pc;
kr_agent_dpa_call_fn_t store_call;

// Answers the port-channel operations from pc and hands the others to the hook it replaced. The
// operations handled here therefore never reach dp.calls; pc.all is the complete, ordered record.
int pc_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    pc.all.push_back(op);
    uint8_t *b = static_cast<uint8_t *>(buf);
    auto put = [&](uint32_t v) {
        if (size < 4) return 2;
        kr_put_le32(b, v);
        return 0;
    };
    switch (op) {
    case 124: return arg < 8 ? put(pc.e[arg].ltl) : 4;
    case 394: return put(pc.lacp.count(arg) ? 1 : 0);
    case 531: return put(pc.offload);
    case 122: return put(pc.pce_of.count(arg) ? pc.pce_of[arg] : 8);
    case 120:
        // The 1280-byte buffer holds 32 counts in its first 128 bytes, then 32 x 8 member words,
        // and the rest stays zero. Member 0 of sub-group 3 is at 128 + 4 * 24 = 224.
        if (arg >= 8 || size != 1280 || pc.failing_members.count(arg)) return 1;
        memset(b, 0, size);
        for (uint32_t sg = 0; sg < 32; sg++) {
            kr_put_le32(b + 4 * sg, pc.e[arg].count[sg]);
            for (uint32_t m = 0; m < 8; m++) kr_put_le32(b + 128 + 4 * (sg * 8 + m), pc.e[arg].members[sg][m]);
        }
        return 0;
    case 121:
        pc.writes.push_back(op);
        // Only the members are taken from the buffer. The counts in its first 128 bytes are
        // ignored here and change through operation 135 alone.
        for (uint32_t sg = 0; sg < 32; sg++)
            for (uint32_t m = 0; m < 8; m++) pc.e[arg].members[sg][m] = kr_get_le32(b + 128 + 4 * (sg * 8 + m));
        return 0;
    case 135:
        pc.writes.push_back(op);
        // The buffer carries two little-endian words: the sub-group, then its new count.
        pc.e[arg].count[kr_get_le32(b)] = kr_get_le32(b + 4);
        return 0;
    case 127: pc.writes.push_back(op); pc.port_pc_ltl[arg] = kr_get_le32(b); return 0;
    case 251: pc.writes.push_back(op); pc.port_sgid[arg] = kr_get_le32(b); return 0;
    case 95: pc.writes.push_back(op); pc.destroyed.insert(arg); return 0;
    default: return store_call(op, arg, flags, buf, size, count);
    }
}

class PcTable : public Switch {
protected:
    void SetUp() override
    {
        Switch::SetUp();
        pc = pc_table{};
        // The saved hook must be the one the base SetUp installed, so this comes after it. No
        // TearDown is needed in this class: the store's TearDown overwrites the hook, and pc_call
        // stays in place until then.
        store_call = kr_agent_dpa_call;
        kr_agent_dpa_call = pc_call;
        dp.pri = kOld;
        dp.version = "4.0(4)QB1(3a) build";   // the primary speaks message version 1
        // Entry 1: LTL 562 with members 20 and 21 in sub-group 0 and 22 in
        // sub-group 3; entry 4: LTL 565, member 30, LACP on it.
        pc.e[1].ltl = 562;
        pc.e[1].count[0] = 2;
        pc.e[1].members[0] = {20, 21};
        pc.e[1].count[3] = 1;
        pc.e[1].members[3] = {22};
        pc.e[4].ltl = 565;
        pc.e[4].count[5] = 1;
        pc.e[4].members[5] = {30};
        pc.pce_of = {{562, 1}, {565, 4}, {567, 6}};   // 567 keeps an entry index with no LTL in it
        pc.lacp = {565};
    }
    void expect_cleaned() const
    {
        for (uint32_t i = 0; i < 8; i++)
            for (uint32_t sg = 0; sg < 32; sg++) {
                EXPECT_EQ(pc.e[i].count[sg], 0u) << i << "/" << sg;
                for (uint32_t m : pc.e[i].members[sg]) EXPECT_EQ(m, 0u);
            }
        // No entry holds LTL 567, so it can be destroyed only if the cleanup also goes by the LTL
        // to entry-index lookup and not just by the entries' own LTLs.
        EXPECT_EQ(pc.destroyed, (std::set<uint32_t>{562, 565, 567}));
    }
};

TEST_F(PcTable, PartialCleanupOnlyWithLacpAndNoneOfItsExceptions)
{
    struct Case {
        const char *name;
        bool lacp;
        uint32_t offload;
        mac6 dov;   // the inserting supervisor; another than the primary during an old-release upgrade is a slave
        bool cleans;
    } cases[] = {
        {"no LACP channel", false, 0, kOld, false},
        {"LACP offload", true, 1, kOld, false},
        {"slave during upgrade", true, 0, kStby, false},
        {"LACP channel", true, 0, kOld, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // SetUp puts LACP on 565, so the first case has to remove it. Each later refusal keeps
        // LACP and adds a single exception, which ties the result to that exception.
        if (!c.lacp) pc.lacp.clear();
        pc.offload = c.offload;
        kr_pfm_cleanup_pc(0, kr_mac(c.dov.data()));
        if (c.cleans) {
            expect_cleaned();
            // The disaggregation asks for the first in-band uplink.
            EXPECT_EQ(std::count(pc.all.begin(), pc.all.end(), 546u), 1);
        } else {
            EXPECT_TRUE(pc.writes.empty());
            EXPECT_EQ(pc.e[1].count[0], 2u);
            EXPECT_EQ(std::count(pc.all.begin(), pc.all.end(), 546u), 0);
        }
    }
}

TEST_F(PcTable, FullCleanupEmptiesEveryEntryAndReleasesTheMembers)
{
    // Either of these two settings would stop a partial cleanup; the full one must ignore both.
    pc.lacp.clear();
    pc.offload = 1;
    kr_pfm_cleanup_pc(1, kr_mac(kOld.data()));
    expect_cleaned();
    for (uint32_t m : {20u, 21u, 22u, 30u}) {
        // A released port gets LTL 0 and sub-group 32, one past the last valid index of 31.
        EXPECT_EQ(pc.port_pc_ltl.at(m), 0u) << m;
        EXPECT_EQ(pc.port_sgid.at(m), 32u) << m;
    }
    // Empty member slots read as 0, so exactly four ports also shows that port 0 was not released
    // by mistake.
    EXPECT_EQ(pc.port_pc_ltl.size(), 4u);
    EXPECT_EQ(std::count(pc.all.begin(), pc.all.end(), 546u), 0);   // nothing is remembered for a full cleanup
}

TEST_F(PcTable, UnreadableMembersAreLeftButTheirCountsStillReset)
{
    // With the read of entry 1 failing, its ports can't be learned, so port 20 gets no release.
    // The entry must still be emptied, and port 30 of entry 4 shows that the loop carries on after
    // the failure.
    pc.failing_members = {1};
    kr_pfm_cleanup_pc(1, kr_mac_t{});
    expect_cleaned();
    EXPECT_EQ(pc.port_pc_ltl.count(20), 0u);
    EXPECT_EQ(pc.port_pc_ltl.at(30), 0u);
}

TEST_F(PcTable, ModuleResetCleansEverythingAndKeepsTheSupervisors)
{
    dov_info *a = make(kOld, 4);
    dov_info *b = make(kStby, 2);
    a->cache.pc_lb.cached = 5;
    b->cache.pc_lb.cached = 9;
    // A partial cleanup would write nothing without LACP, so a cleaned table here proves that the
    // full one ran.
    pc.lacp.clear();   // the reset's cleanup is a full one
    EXPECT_EQ(kr_rix_reset(), 0);
    expect_cleaned();
    EXPECT_EQ(kr_dov_info_lookup(kOld.data()), a);
    EXPECT_EQ(kr_dov_info_lookup(kStby.data()), b);
    EXPECT_EQ(a->cache.pc_lb.cached, 0u);
    EXPECT_EQ(b->cache.pc_lb.cached, 0u);
    EXPECT_EQ(std::count(pc.all.begin(), pc.all.end(), 474u), 1);
    // The snooping configuration goes after the port channels, then the
    // policy tables are told of the reset.
    auto at_474 = std::find(pc.all.begin(), pc.all.end(), 474u);
    // Here at_474 is also the end of the searched range, so getting it back would mean that no
    // channel was destroyed before operation 474. The next check allows no entry LTL read after
    // it.
    EXPECT_NE(std::find(pc.all.begin(), at_474, 95u), at_474);
    EXPECT_EQ(std::find(at_474, pc.all.end(), 124u), pc.all.end());
    EXPECT_NE(std::find(at_474, pc.all.end(), (uint32_t)KR_OP_ACL_CLEANUP), pc.all.end());
}

}  // namespace
