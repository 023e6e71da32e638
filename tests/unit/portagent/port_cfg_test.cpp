// One interface entry of a port command: the port it resolves to and what
// each command records and programs.
#include "port_env.h"

#include <cstring>

#include "krdov_cache.h"
#include "krevb_agent.h"
#include "krport_link_cache.h"

namespace {

struct cmd {
    uint32_t code, value;
};

// An interface entry as the decoder lays it out in memory.
struct entry_buf {
    // The commands follow the entry header directly, so one zeroed block is sized for both: two
    // commands take the header plus two command sizes. With no commands the block is the header
    // alone.
    entry_buf(uint32_t ifindex, const std::vector<cmd> &cmds)
        : mem(sizeof(rix_agents_port_cmd_intf_entry_t) + cmds.size() * sizeof(rix_agents_port_cmd_t), 0)
    {
        auto *e = get();
        e->if_index = ifindex;
        e->num_cmds = (uint32_t)cmds.size();
        for (size_t i = 0; i < cmds.size(); i++) {
            e->cmds[i].cmd = cmds[i].code;
            memcpy(e->cmds[i].param, &cmds[i].value, 4);
        }
    }
    // Points into mem, so it is valid only while this entry_buf lives and the vector is not
    // resized.
    rix_agents_port_cmd_intf_entry_t *get() { return reinterpret_cast<rix_agents_port_cmd_intf_entry_t *>(mem.data()); }
    std::vector<uint8_t> mem;
};

// The numbers follow from the ports given in SetUp: uplink 3 is 17 + 3, uplink 4 is 17 + 4 and
// local virtual port 11 is 49 + 11.
constexpr uint32_t LTL_A = 20, LTL_T = 21, LTL_V = 60;   // an access uplink, a trunk uplink, a virtual port

class PortCfg : public PortAgent {
protected:
    void SetUp() override
    {
        PortAgent::SetUp();
        a_ = add_supervisor(SUP_A);
        ASSERT_NE(a_, nullptr);
        dp_add_port(LTL_A, uplink_ifindex(3), 0, 10);
        dp_add_port(LTL_T, uplink_ifindex(4), 1, 10);
        dp_add_port(LTL_V, lveth_ifindex(11), 0, 10);
        // Many tests look for lines in the log, so the debug mask is opened up here; TearDown
        // restores the default.
        kr_debug_print_krportagent = 0xFF;
    }
    void TearDown() override
    {
        kr_debug_print_krportagent = KR_DEBUG_DEFAULT;
        // Undoes add_standby; a leftover owner would carry over into the next test.
        memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
        PortAgent::TearDown();
    }
    // Sends one entry as the only one of its message, at index 0 of 1, and returns the status. A
    // status of 0 does not mean that anything was programmed: a standby's commands return 0 too.
    uint32_t apply(const mac6 &from, uint32_t ifindex, const std::vector<cmd> &cmds)
    {
        entry_buf e(ifindex, cmds);
        fake_msg m(from);
        kr_port_entry_info_t info[1] = {};
        return kr_port_cfg_interface(&m.msg, e.get(), info, 0, 1);
    }
    // A second supervisor that may not configure the host: SUP_A owns the configuration.
    void add_standby()
    {
        ASSERT_NE(add_supervisor(SUP_B), nullptr);
        memcpy(kr_rix_rt_info.cfg_owner_mac, SUP_A.data(), 6);
    }
    std::vector<uint32_t> set_ops() const
    {
        // Keeps to operations that change something, so reads such as 44 and 96 do not disturb the
        // comparisons. A new setting operation has to be added here or the tests will not see it.
        return dp.ops_called({30, 34, 36, 38, 41, 125, 137, 251, 429, 560, 561, 625, 626});
    }
    dov_info *a_ = nullptr;
};

TEST_F(PortCfg, ResolvingThePort)
{
    struct Case {
        const char *name;
        uint32_t ifindex;
        std::vector<cmd> cmds;
        uint32_t status;
        std::vector<uint32_t> ops;   // the setting operations run
    };
    // A disable is forgiven for an unknown interface only if it is the entry's single command;
    // with a second command, or with none, the status is 0x418f000a. For a known interface an
    // empty entry succeeds.
    const Case cases[] = {
        {"a lone disable of an unknown interface", uplink_ifindex(9), {{2, 0}}, 0, {}},
        {"no commands for an unknown interface", uplink_ifindex(9), {}, 0x418f000a, {}},
        {"a disable and more for an unknown interface", uplink_ifindex(9), {{2, 0}, {6, 9000}}, 0x418f000a, {}},
        {"no commands for a known interface", uplink_ifindex(3), {}, 0, {}},
        {"local virtual port 11", lveth_ifindex(11), {{1, 0}}, 0x418f000a, {}},
        {"local virtual port 10 is LTL 10", lveth_ifindex(10), {{6, 1600}}, 0, {41}},
        {"local virtual port 12 is LTL 12", lveth_ifindex(12), {{6, 1600}}, 0, {41}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp.calls.clear();
        EXPECT_EQ(apply(SUP_A, c.ifindex, c.cmds), c.status);
        EXPECT_EQ(set_ops(), c.ops);
    }
    EXPECT_TRUE(logged("DPA_INTERNAL_WARN Ignoring disable for if_index"));
    EXPECT_TRUE(logged("DPA_PORT_ERR Unknown port number [11], cannot find local LTL"));
    EXPECT_EQ(dp.calls_of(41).back().arg, 12u);
    EXPECT_TRUE(dp.calls_of(44).empty() || dp.calls_of(44).back().arg != 12u) << "no record read for LTL 10 or 12";

    entry_buf e(uplink_ifindex(3), {{1, 0}});
    fake_msg m(SUP_A);
    // The four calls below are refused with 0x418f0001: no info array, a count of 0, an index of 3
    // in an array of 2, and no message.
    kr_port_entry_info_t info[2] = {};
    EXPECT_EQ(kr_port_cfg_interface(&m.msg, e.get(), nullptr, 0, 1), 0x418f0001u);
    EXPECT_EQ(kr_port_cfg_interface(&m.msg, e.get(), info, 0, 0), 0x418f0001u);
    EXPECT_EQ(kr_port_cfg_interface(&m.msg, e.get(), info, 3, 2), 0x418f0001u);
    EXPECT_EQ(kr_port_cfg_interface(nullptr, e.get(), info, 0, 1), 0x418f0001u);
}

TEST_F(PortCfg, EnableAndDisableWithPortBlocking)
{
    struct Case {
        const char *name;
        bool standby;        // the sender may not configure: the cache answers 1
        uint32_t reasons;    // port-block reason mask before (bit 1 << reason)
        std::vector<cmd> cmds;
        uint32_t reasons_after;
        std::vector<uint32_t> admin_ops;
    };
    // The mask holds one bit per reason: 0x6 is reasons 1 and 2, and an enable takes out 0x2 and
    // leaves 0x4. A disable adds 0x2 only when its value is 1. The mask also changes for a
    // standby, whose operations 30 and 137 are withheld.
    const Case cases[] = {
        {"enable clears reason 1 and keeps 2", false, 0x6, {{1, 0}}, 0x4, {137}},
        {"enable with reason 1 only leaves none", false, 0x2, {{1, 0}}, 0, {137}},
        {"disable with value 1 blocks for reason 1", false, 0, {{2, 1}}, 0x2, {30}},
        {"disable with value 0 blocks nothing", false, 0, {{2, 0}}, 0, {30}},
        {"a standby's disable with value 1 still blocks", true, 0, {{2, 1}}, 0x2, {}},
        {"a standby's enable still clears", true, 0x2, {{1, 0}}, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first standby case adds SUP_B and the second finds it already there; the lookup
        // avoids adding the record twice.
        if (c.standby && kr_dov_info_lookup(SUP_B.data()) == nullptr) add_standby();
        dp.calls.clear();
        dp.portblock[LTL_A] = c.reasons;
        EXPECT_EQ(apply(c.standby ? SUP_B : SUP_A, uplink_ifindex(3), c.cmds), 0u);
        EXPECT_EQ(dp.portblock[LTL_A], c.reasons_after);
        EXPECT_EQ(dp.ops_called({30, 137}), c.admin_ops);
        EXPECT_TRUE(station_called("kr_vdp_URP_state_update(20)"));
    }
}

TEST_F(PortCfg, EnableWithoutThePortBlockReadClearsEveryReason)
{
    dp.fail_ops = {562};
    // The same mask leaves 0x4 when it can be read. With the read failing, reason 2 cannot be told
    // apart and is cleared as well, and the command still succeeds.
    dp.portblock[LTL_A] = 0x6;
    EXPECT_EQ(apply(SUP_A, uplink_ifindex(3), {{1, 0}}), 0u);
    EXPECT_EQ(dp.portblock[LTL_A], 0u);
    EXPECT_TRUE(logged("DPA_INTERNAL_WARN kr_port_cfg_interface: Error fetching portblock configuration onltl 20"));
}

TEST_F(PortCfg, DisableOfAVirtualPortDeassociatesItsStations)
{
    dp_add_port(LTL_V, veth_ifindex(5), 0, 10);
    // With EVB on the station refuses a port it has no VSI for.
    agent_env::evb_on_scope evb;
    // The attach records that global port 5 is local port 11, which lets the command for the
    // global index resolve to LTL 60. It needs the index agent running.
    ASSERT_EQ(kr_pixm_agent_init(), 0);
    ASSERT_EQ(kr_attach_veth(lveth_ifindex(11), veth_ifindex(5)), 0);
    // Returns 0 even though the detach at the station fails; that error is only logged.
    EXPECT_EQ(apply(SUP_A, veth_ifindex(5), {{2, 0}}), 0u);
    kr_pixm_agent_exit();
    EXPECT_TRUE(station_called("kr_vdp_veth_detaching(60,0)"));
    EXPECT_TRUE(logged("VDP invoked for unknown vETH LTL (60)") || logged("Error fetching port information for LTL(60)"));
    EXPECT_TRUE(logged("Error Detaching VDP VSI for  VETH LTL 60"));
    EXPECT_FALSE(station_called("kr_vdp_URP_state_update(60)")) << "only uplinks and channels";
}

TEST_F(PortCfg, LinkSettingsRecordThenProgram)
{
    struct Case {
        uint32_t code, value, op;
        bool rediscover;
    };
    const Case cases[] = {{3, 10000, 36, true}, {4, 2, 38, true}, {5, 1, 34, true}, {6, 9000, 41, false}};
    kr_dov_cache_control(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        dp.calls.clear();
        EXPECT_EQ(apply(SUP_A, uplink_ifindex(3), {{c.code, c.value}}), 0u);
        ASSERT_EQ(dp.calls_of(c.op).size(), 1u);
        EXPECT_EQ(dp.calls_of(c.op)[0].arg, LTL_A);
        EXPECT_EQ(dp.calls_of(c.op)[0].value, c.value);
    }
    // From the standby nothing is programmed.
    add_standby();
    dp.calls.clear();
    // Four commands in one entry, accepted with status 0 but none reaching the data path.
    EXPECT_EQ(apply(SUP_B, uplink_ifindex(3), {{3, 1000}, {4, 1}, {5, 0}, {6, 1500}}), 0u);
    EXPECT_TRUE(dp.ops_called({34, 36, 38, 41}).empty());
}

TEST_F(PortCfg, PortModes)
{
    struct Case {
        const char *name;
        uint32_t ltl;
        uint32_t ifindex;
        uint32_t value;
        int cached;                       // the mode the cache holds after, -1 nothing recorded
        std::vector<uint32_t> tag_native; // values written by op 429, in order
        const char *setter;               // the mode setter called, or null
    };
    // Value 22 clears tag-native and then sets it, giving 0, 1, while the others only clear it. On
    // an access port it programs plain trunk, as 10 does, but the cache keeps 4 for it and 1 for
    // 10, so the two can be told apart later.
    const Case cases[] = {
        {"9 on an access port only clears tag-native", LTL_A, uplink_ifindex(3), 9, 0, {0}, nullptr},
        {"9 on a trunk port sets access", LTL_T, uplink_ifindex(4), 9, 0, {0}, "kr_port_cfg_access_mode(21)"},
        {"10 on an access port sets trunk", LTL_A, uplink_ifindex(3), 10, 1, {0}, "kr_port_cfg_trunk_mode(20)"},
        {"10 on a trunk port changes nothing", LTL_T, uplink_ifindex(4), 10, 1, {0}, nullptr},
        {"11 sets promiscuous", LTL_A, uplink_ifindex(3), 11, 2, {0}, "kr_port_cfg_pvlan_prom_mode(20)"},
        {"12 sets host", LTL_A, uplink_ifindex(3), 12, 3, {0}, "kr_port_cfg_pvlan_host_mode(20)"},
        {"22 sets trunk and tags the native VLAN", LTL_A, uplink_ifindex(3), 22, 4, {0, 1}, "kr_port_cfg_trunk_mode(20)"},
        {"22 on a trunk port only tags", LTL_T, uplink_ifindex(4), 22, 4, {0, 1}, nullptr},
        {"15 clears tag-native and records nothing", LTL_A, uplink_ifindex(3), 15, -1, {0}, nullptr},
    };
    kr_dov_cache_control(1);
    // The cases rely on the ports keeping their modes from SetUp: value 10 on port 21 expects no
    // setter although an earlier case set that port to access.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the cache for each case, so that a mode recorded by the one before cannot pass
        // for this one's. The init has to follow the delete before the cache is used again.
        kr_dov_cache_delete(&a_->cache);
        kr_dov_cache_init(&a_->cache);
        dp.calls.clear();
        EXPECT_EQ(apply(SUP_A, c.ifindex, {{8, c.value}}), 0u);
        std::vector<uint32_t> tags;
        for (const dp_call &d : dp.calls_of(429)) tags.push_back(d.value);
        EXPECT_EQ(tags, c.tag_native);
        // The setter, by the mode it writes (operation 32).
        static const char *const setter_of[] = {"kr_port_cfg_access_mode", "kr_port_cfg_trunk_mode",
                                                "kr_port_cfg_pvlan_prom_mode", "kr_port_cfg_pvlan_host_mode"};
        std::vector<std::string> setters;
        for (const dp_call &d : dp.calls_of(32))
            setters.push_back(std::string(d.value < 4 ? setter_of[d.value] : "?") + "(" + std::to_string(d.arg) + ")");
        EXPECT_EQ(setters, c.setter != nullptr ? std::vector<std::string>{c.setter} : std::vector<std::string>{});
        intf_cache *node = a_->cache.intf[c.ltl];
        if (c.cached < 0) {
            // Access is also mode 0, so an untouched node looks the same as one set to access; a
            // missing node and a zero mode both count as nothing recorded.
            EXPECT_TRUE(node == nullptr || node->port_mode == 0);
        } else {
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->port_mode, (uint16_t)c.cached);
        }
    }
    EXPECT_TRUE(logged("DPA_PORT_WARN Need to handle Port Mode type 15 "));

    // From the standby the cache answers 1: a known mode stops there, any other value still clears tag-native.
    add_standby();
    dp.calls.clear();
    EXPECT_EQ(apply(SUP_B, uplink_ifindex(3), {{8, 10}}), 0u);
    EXPECT_TRUE(dp.calls_of(429).empty());
    EXPECT_EQ(apply(SUP_B, uplink_ifindex(3), {{8, 15}}), 0u);
    // One write in total: the known mode 10 added none, and 15 added this one.
    EXPECT_EQ(dp.calls_of(429).size(), 1u);
}

TEST_F(PortCfg, AccessVlanOfThePortOnTheControlVlanIsDeferred)
{
    struct Case {
        const char *name;
        uint32_t control_vlan;
        bool on_control;
        std::vector<cmd> cmds;
        std::vector<std::string> moves;
    };
    // A move is put off only when the control VLAN is not 0 and the port forwards on it. The
    // pending VLAN is then settled by the last enable or disable of the entry: 30, down moves
    // nothing, but 30, down, up moves to 30. A second command 7 replaces the pending VLAN, so 30
    // then 31 gives one move, to 31.
    const Case cases[] = {
        {"control VLAN 0: moved at once", 0, true, {{7, 30}, {6, 1500}}, {"kr_port_cfg_move_vlan(20,30)"}},
        {"not forwarding on the control VLAN: at once", 3969, false, {{7, 30}, {2, 0}}, {"kr_port_cfg_move_vlan(20,30)"}},
        {"deferred, then dropped by a disable", 3969, true, {{7, 30}, {2, 0}}, {}},
        {"deferred, moved after an enable", 3969, true, {{7, 30}, {1, 0}}, {"kr_port_cfg_move_vlan(20,30)"}},
        {"a later command 7 replaces the deferred VLAN", 3969, true, {{7, 30}, {7, 31}}, {"kr_port_cfg_move_vlan(20,31)"}},
        {"an enable after a disable moves it", 3969, true, {{7, 30}, {2, 0}, {1, 0}}, {"kr_port_cfg_move_vlan(20,30)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp.control_vlan = c.control_vlan;
        // Emptied first because the set keeps the port from the case before.
        dp.on_control_vlan.clear();
        if (c.on_control) dp.on_control_vlan.insert(LTL_A);
        dp.calls.clear();
        EXPECT_EQ(apply(SUP_A, uplink_ifindex(3), c.cmds), 0u);
        // A move sets the port's native VLAN (operation 43).
        std::vector<std::string> moves;
        for (const dp_call &d : dp.calls_of(43))
            moves.push_back("kr_port_cfg_move_vlan(" + std::to_string(d.arg) + "," + std::to_string(d.value) + ")");
        EXPECT_EQ(moves, c.moves);
    }
    EXPECT_TRUE(logged("bring down aipc_port ifindex"));
    // The forwarding state is asked in the port's private view.
    EXPECT_EQ(dp.calls_of(96).back().arg, LTL_A | 0x1000000u);
}

TEST_F(PortCfg, SmallCommands)
{
    struct Case {
        const char *name;
        cmd c;
        std::vector<uint32_t> ops;
        std::vector<std::string> station;
        const char *log;   // null: nothing logged for the command
    };
    const Case cases[] = {
        {"0 is skipped", {0, 5}, {}, {}, "port cmd 0 param 5"},
        {"19 is skipped", {19, 5}, {}, {}, "port cmd 19 param 5"},
        {"35 is skipped", {35, 5}, {}, {}, "port cmd 35 param 5"},
        {"32 is skipped silently", {32, 5}, {}, {}, nullptr},
        {"34 with 0 withdraws the relay port", {34, 0}, {}, {"kr_vdp_URP_disabled(20)"},
         "Trunk Mode Dynamic Port Command for LTL 20 val 0"},
        {"34 with 1 offers it", {34, 1}, {}, {"kr_vdp_URP_enabled(20)"},
         "Trunk Mode Dynamic Port Command for LTL 20 val 1"},
        {"14 goes to the sub-group commands", {14, 3}, {251}, {}, nullptr},
        {"27 goes to the feature commands", {27, 1}, {626}, {}, nullptr},
        {"26 moves the bridge domain", {26, 4100}, {625}, {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp.calls.clear();
        agent_env::clear_records();
        // 7 is a value no case writes, so command 34 is seen to store its 0 or 1 and the others
        // are seen to leave the entry alone.
        evb_urp_config_cache[20] = 7;
        EXPECT_EQ(apply(SUP_A, uplink_ifindex(3), {c.c}), 0u);
        EXPECT_EQ(set_ops(), c.ops);
        EXPECT_EQ(station_calls(), c.station);
        // The relay flag lands in the station's cache of candidates.
        if (c.c.code == 34) {
            EXPECT_EQ(evb_urp_config_cache[20], c.c.value);
        } else {
            EXPECT_EQ(evb_urp_config_cache[20], 7);
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(logged(c.log));
        } else {
            // Holds only because the records were cleared for this case; the skipped commands
            // earlier in the table do log such lines.
            EXPECT_FALSE(logged("port cmd"));
        }
    }
}

TEST_F(PortCfg, ChannelIndexCommandNamesTheTableEntry)
{
    dp_add_port(562, pc_ifindex(2));
    dp.pc_ltl_of_ifindex[pc_ifindex(2)] = 562;
    EXPECT_EQ(apply(SUP_A, pc_ifindex(2), {{13, 1}}), 0u);
    ASSERT_EQ(dp.calls_of(125).size(), 1u);
    // Here the table index is the argument and the LTL the value, the other way round from the
    // link settings, where the port's LTL is the argument.
    EXPECT_EQ(dp.calls_of(125)[0].arg, 1u) << "the table index";
    EXPECT_EQ(dp.calls_of(125)[0].value, 562u) << "the channel's LTL";
    // Index 9 is refused by the data path with 4, which is logged but does not change the entry's
    // status of 0.
    EXPECT_EQ(apply(SUP_A, pc_ifindex(2), {{13, 9}}), 0u);
    EXPECT_TRUE(logged("DPA_INTERNAL_WARN Setting channel port index 9 to ltl 562 failed (4)"));
}

}  // namespace
