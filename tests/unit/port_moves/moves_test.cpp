// A port's moves between bridge domains and the port-mode setters, against
// the real data path: the removes, native VLAN and adds the agent calls, and
// where the port is afterwards.
#include <set>

#include "pm_env.h"

namespace {

using namespace pm_test;

constexpr uint32_t LTL = 50;   // a virtual port of the environment
// These five are the operations that steps() reports. The list below also holds 148 and 621, which
// are lookups, so a test can tell a move that changes nothing from one that does not even ask.
constexpr uint32_t OP_ADD = 6, OP_REMOVE = 7, OP_MODE = 32, OP_NATIVE = 43, OP_SET_SWBD = 625;
// Every operation a move may call.
const std::vector<uint32_t> kMoveOps = {OP_ADD, OP_REMOVE, OP_NATIVE, 148, 621, 623, OP_SET_SWBD};

// One bridge-domain call: the domain for adds and removes, the value for the others.
struct dp_step {
    uint32_t op, key;
    bool operator==(const dp_step &o) const { return op == o.op && key == o.key; }
};

// Lets a failed comparison print readable steps, for example 43:30 for native VLAN 30.
std::ostream &operator<<(std::ostream &os, const dp_step &s) { return os << s.op << ":" << s.key; }

// Turns the calls since the last clear into a list that can be compared in order. Adds and removes
// are keyed by the call's argument, which is the bridge domain. The others are keyed by the first
// little-endian word sent, or 0 when fewer than four bytes were sent. Other operations are left
// out.
std::vector<dp_step> steps()
{
    std::vector<dp_step> out;
    for (const dp_call &c : calls()) {
        uint32_t word = c.sent.size() >= 4 ? kr_get_le32(c.sent.data()) : 0;
        if (c.op == OP_ADD || c.op == OP_REMOVE) out.push_back({c.op, c.arg});
        if (c.op == OP_NATIVE || c.op == OP_SET_SWBD || c.op == OP_MODE) out.push_back({c.op, word});
    }
    return out;
}

// Provides three bridge domains, with VLANs 101 and 102 as secondaries of 100. The hardware
// numbers come from the data path, so the tests refer to the stored members and not to fixed
// numbers.
class Moves : public PortMoves {
protected:
    void SetUp() override
    {
        PortMoves::SetUp();
        bd10 = make_bd(10, 10);
        bd20 = make_bd(20, 20);
        bd100 = make_bd(100, 100);
        // 0 stands for no domain, and place() and member_of() would be meaningless with it.
        ASSERT_NE(bd10, 0u);
        ASSERT_NE(bd20, 0u);
        ASSERT_NE(bd100, 0u);
        ASSERT_EQ(make_pvlan(100, 101, 4), 0);
        ASSERT_EQ(make_pvlan(100, 102, 5), 0);
        ASSERT_EQ(hwbd_of_vlan(101), bd100) << "a secondary VLAN is in its primary's bridge domain";
        // VLAN 30 has to stay without a domain, because one of the moves below depends on it.
        ASSERT_EQ(hwbd_of_vlan(30), 0u);
    }
    // The port on 'vlan' in its bridge domain, and in no other of the tests'.
    void place(uint32_t vlan)
    {
        uint8_t w[4];
        kr_put_le32(w, LTL);
        // The results are ignored on purpose, since the port need not be a member of all three.
        for (uint32_t bd : {bd10, bd20, bd100}) kr_dpa_call_indirect1(OP_REMOVE, bd, 2, w, 4, nullptr);
        // A fatal failure here leaves only this helper; the calling test carries on.
        ASSERT_EQ(dp_u32(OP_NATIVE, LTL, vlan), 0);
        // For a VLAN without a domain only the native VLAN is set, and the port ends up in none of
        // the three.
        if (uint32_t bd = hwbd_of_vlan(vlan); bd != 0) {
            ASSERT_EQ(dp_u32(OP_ADD, bd, LTL), 0);
        }
        // Cleared last, so that the lists hold only what the move under test does.
        calls().clear();
        log_lines().clear();
        nb_calls().clear();
    }
    // Asks the data path about each domain instead of deriving membership from the recorded calls,
    // so it also shows a domain the port was wrongly left in or never removed from.
    std::set<uint32_t> member_of()
    {
        std::set<uint32_t> out;
        for (uint32_t bd : {bd10, bd20, bd100})
            if (in_bd(bd, LTL)) out.insert(bd);
        return out;
    }
    uint32_t bd10 = 0, bd20 = 0, bd100 = 0;
};

// A normal move runs in a fixed order: remove from the old domain, set the native VLAN, add to the
// new domain. Each row checks the calls in that order and then the state they leave behind, both
// membership and VLAN.
TEST_F(Moves, AccessVlanMoves)
{
    struct Case {
        const char *name;
        uint32_t from, to;
        bool no_swbd;             // the record names no software bridge domain
        bool stored_only;         // from the supervisor that may not configure
        std::vector<dp_step> steps;
        std::set<uint32_t> member_of;
        uint32_t native;          // the port's VLAN afterwards
        const char *log = nullptr;
    };
    // VLAN 101 and its primary 100 share bd100. Leaving 101 therefore removes the port from bd100
    // twice, once for the VLAN itself and once for its primary.
    const Case cases[] = {
        {"VLAN 4095: removed, no native VLAN, added nowhere", 10, 4095, false, false, {{OP_REMOVE, bd10}}, {}, 10},
        {"a VLAN without a bridge domain: removed, native VLAN set, added nowhere", 10, 30, false, false,
         {{OP_REMOVE, bd10}, {OP_NATIVE, 30}}, {}, 30},
        {"two VLANs of one bridge domain: nothing removed, added again", 100, 101, false, false,
         {{OP_NATIVE, 101}, {OP_ADD, bd100}}, {bd100}, 101},
        {"from an isolated VLAN: also leaves its primary's domain", 101, 10, false, false,
         {{OP_REMOVE, bd100}, {OP_REMOVE, bd100}, {OP_NATIVE, 10}, {OP_ADD, bd10}}, {bd10}, 10,
         "kr_port_cfg_move_vlan: remove from primary vlan 100"},
        {"from a community VLAN: also leaves its primary's domain", 102, 20, false, false,
         {{OP_REMOVE, bd100}, {OP_REMOVE, bd100}, {OP_NATIVE, 20}, {OP_ADD, bd20}}, {bd20}, 20,
         "kr_port_cfg_move_vlan: remove from primary vlan 100"},
        {"no software bridge domain: never removed", 10, 20, true, false, {{OP_NATIVE, 20}, {OP_ADD, bd20}},
         {bd10, bd20}, 20},
        {"stored only: the data path is not touched", 10, 20, false, true, {}, {bd10}, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        place(c.from);
        kr_port_rec_t rec = port_rec(LTL);
        // Confirms the starting point, because the move works out the old VLAN from this record.
        ASSERT_EQ(kr_port_rec_vlan(&rec), c.from);
        // Only the local copy of the record is changed; the port is still in bd10. The move then
        // finds no old domain to leave, which is why that row ends with the port in both bd10 and
        // bd20.
        if (c.no_swbd) kr_put_le32(rec.info + KR_PIR_SW_BD, 0);
        EXPECT_EQ(kr_port_cfg_move_vlan(c.stored_only ? &from_b.msg : &from_a.msg, LTL, &rec, c.to), 0);
        EXPECT_EQ(steps(), c.steps);
        // steps() does not show lookups, so an empty list there would not prove that the data path
        // was left alone.
        if (c.stored_only) {
            EXPECT_TRUE(ops_called(kMoveOps).empty()) << "not even a lookup";
        }
        EXPECT_EQ(member_of(), c.member_of);
        kr_port_rec_t after = port_rec(LTL);
        EXPECT_EQ(kr_port_rec_vlan(&after), c.native);
        if (c.log != nullptr) {
            EXPECT_TRUE(logged(c.log)) << c.log;
        }
    }
}

// The lookup only tells whether the old VLAN has a primary to leave as well. Its failure must not
// stop the ordinary remove and add.
TEST_F(Moves, OldPrivateVlanLookupFailureIsLoggedAndTheMoveGoesOn)
{
    place(10);
    kr_port_rec_t rec = port_rec(LTL);
    // The first number is the status the operation is made to return.
    overrides()[148] = {1, 0};
    EXPECT_EQ(kr_port_cfg_move_vlan(&from_a.msg, LTL, &rec, 20), 0);
    EXPECT_TRUE(logged("DPA_PVLAN_ERR kr_port_cfg_move_vlan: pvlan lookup failed 10"));
    EXPECT_EQ(member_of(), std::set<uint32_t>{bd20});
}

// The add is the last step, so when it fails the port has already left its old domain. Both ways
// of moving a port return the data path's status, 4 here.
TEST_F(Moves, AFailedAddIsReturnedAndLeavesThePortInNoDomain)
{
    place(10);
    kr_port_rec_t rec = port_rec(LTL);
    overrides()[OP_ADD] = {4, 0};
    EXPECT_EQ(kr_port_cfg_move_vlan(&from_a.msg, LTL, &rec, 20), 4);
    EXPECT_TRUE(logged("DPA_BD_ERR add port to BD failed "));
    EXPECT_TRUE(member_of().empty()) << "nothing is rolled back";

    // The failed move took the port out of bd10, so it is put back and its record read again
    // before the second attempt.
    place(10);
    rec = port_rec(LTL);
    EXPECT_EQ(kr_port_cfg_swbd(&from_a.msg, &rec, 20), 4);
    EXPECT_TRUE(logged("DPA_PORT_ERR add port 50 to BD " + std::to_string(bd20) + " failed "));
    EXPECT_TRUE(ops_called({44}).empty()) << "a failed add ends the move before station discovery reads the port";
}

// A null record is logged and answered with 0, so the caller sees no error.
TEST_F(Moves, NoRecordProgramsNothing)
{
    EXPECT_EQ(kr_port_cfg_move_vlan(&from_a.msg, LTL, nullptr, 20), 0);
    EXPECT_TRUE(logged("DPA_NULL_ARG port_entry NULL LTL : 50"));
    EXPECT_TRUE(calls().empty());
}

// Here the port is known only through the record, as the function takes no LTL. The new number is
// stored between the remove and the add, and station discovery is started at the end.
TEST_F(Moves, SoftwareBridgeDomainMoves)
{
    struct Case {
        const char *name;
        uint32_t from, to;
        bool stored_only;
        std::vector<dp_step> steps;
        std::set<uint32_t> member_of;
        uint32_t swbd;            // the port's software bridge domain afterwards
        bool vdp;                 // station discovery asked for
        const char *log = nullptr;
    };
    // 5000 has no hardware domain, yet it is stored as the port's software bridge domain and the
    // move returns 0; only the log tells. Moving to the same domain skips the remove but still
    // stores and adds.
    const Case cases[] = {
        {"to another domain", 10, 20, false, {{OP_REMOVE, bd10}, {OP_SET_SWBD, 20}, {OP_ADD, bd20}}, {bd20}, 20, true},
        {"to the same domain: stored and added again", 10, 10, false, {{OP_SET_SWBD, 10}, {OP_ADD, bd10}}, {bd10}, 10,
         true},
        {"to one without a hardware domain: removed, added nowhere", 10, 5000, false,
         {{OP_REMOVE, bd10}, {OP_SET_SWBD, 5000}}, {}, 10, true, "DPA_SWBD_ERR Setting SWBD 5000 failed for 50"},
        {"stored only", 10, 20, true, {}, {bd10}, 10, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        place(c.from);
        kr_port_rec_t rec = port_rec(LTL);
        EXPECT_EQ(kr_port_cfg_swbd(c.stored_only ? &from_b.msg : &from_a.msg, &rec, c.to), 0);
        EXPECT_EQ(steps(), c.steps);
        if (c.stored_only) {
            EXPECT_TRUE(ops_called(kMoveOps).empty());
        }
        EXPECT_EQ(member_of(), c.member_of);
        // port_rec() also reads by operation 44. The count below expects at most one such call, so
        // these reads by the test itself are not part of the recorded list.
        kr_port_rec_t after = port_rec(LTL);
        EXPECT_EQ(kr_port_rec_swbd(&after), c.swbd);
        // Station discovery reads the port's record.
        EXPECT_EQ(ops_called({44}).size(), c.vdp ? 1u : 0u);
        if (c.log != nullptr) {
            EXPECT_TRUE(logged(c.log)) << c.log;
        }
    }
}

// Discovery comes after the add. Its failure is logged only, and the move still returns 0.
TEST_F(Moves, AStationDiscoveryFailureIsLogged)
{
    place(10);
    kr_port_rec_t rec = port_rec(LTL);
    overrides()[44] = {1, 0};   // station discovery cannot read the port
    EXPECT_EQ(kr_port_cfg_swbd(&from_a.msg, &rec, 20), 0);
    EXPECT_TRUE(logged("Error starting VDP on the LTL 50"));
}

// The setters share one signature, so the table can hold them as function pointers. Each must make
// a single mode call and leave that mode in the port's record.
TEST_F(Moves, ModeSetters)
{
    struct Case {
        const char *name;
        int (*setter)(kr_port_rec_t *, uint32_t);
        uint32_t mode;
        bool logs;
    };
    // Only the two private-VLAN setters write a log line of their own.
    const Case cases[] = {
        {"access", kr_port_cfg_access_mode, 0, false},
        {"trunk", kr_port_cfg_trunk_mode, 1, false},
        {"private-VLAN promiscuous", kr_port_cfg_pvlan_prom_mode, 2, true},
        {"private-VLAN host", kr_port_cfg_pvlan_host_mode, 3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Read before the call because the expected log line takes the port's name from it.
        kr_port_rec_t rec = port_rec(LTL);
        calls().clear();
        log_lines().clear();
        EXPECT_EQ(c.setter(&rec, LTL), 0);
        EXPECT_EQ(steps(), (std::vector<dp_step>{{OP_MODE, c.mode}}));
        EXPECT_EQ(port_rec(LTL).info[KR_PIR_PORT_MODE], c.mode);
        // 0x00000032 is LTL 50 in hexadecimal. The name is read as a C string, so it has to end
        // with a zero byte inside the record.
        const std::string line = "dpa_kr_set_port_mode(" + std::string(reinterpret_cast<char *>(rec.info + KR_PIR_NAME)) +
                                 ", 0x00000032, " + std::to_string(c.mode) + ")";
        // Also checks the reverse: a setter that does not log must not have produced the line.
        EXPECT_EQ(logged(line), c.logs) << line;
    }
    // Only requires that the call returns with a null record; its result is not looked at.
    kr_port_cfg_access_mode(nullptr, LTL);
}

}  // namespace
