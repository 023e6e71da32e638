// The data path as the port-channel, pinning, MAC-move and segment-map tests
// need it, started per case: the platform, the log ring, the infrastructure,
// the data-path heap and a lock domain, the port table with its LTL maps,
// the MAC table, the bridge domains, the private-VLAN table and the MAC-move
// list (its timer on the virtual clock, which these programs only advance
// where they say so). Helpers make ports, channels and bridge domains and
// read the announcements back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_placeholders.h"
#include "krbd.h"
#include "krcard.h"
#include "krl2table.h"
#include "krpc_members.h"
#include "krpc_pinning.h"
#include "krport_macmove.h"
#include "krport_segmap.h"
#include "krport_stats.h"
#include "krportchannel.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "krsched.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "vmksim.h"

namespace pcwork_test {

constexpr uint32_t P = KR_LTL_PRIV_FLAG;
constexpr uint32_t NONE = KR_NO_SUB_GROUP;

// The virtual clock for the whole program: the MAC-move timer ticks only when
// a test advances it.
class ClockEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(vmksim_ClockUseVirtual(100 * 1000000ull)); }
};

class DataPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        kr_placeholder_reset();
        kr_sched_control.word8.store(1);   // the static-learning switch, on from start
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "pcwork tests", .heap_limit = 40960000,
                                                  .macs = true, .bds = true, .pvlans = true, .mac_moves = true,
                                                  .destroy_ports = true, .check_clean = true}));
        kr_card.packet_vlan = KR_BAD_VLAN;
        kr_card.control_vlan = KR_BAD_VLAN;
        saved_debug_ = kr_debug_print_krporttable;
        dp_test::log_clear();
    }

    void TearDown() override
    {
        kr_debug_print_krporttable = saved_debug_;
        kr_split_action = 2;
        for (uint32_t i = 0; i < KR_MAX_PC; i++) kr_pc_table_entry_init(i);
        dp_test::dp_stop();
        kr_placeholder_reset();
    }

    // ---- Ports -----------------------------------------------------------------------

    // Creates 'ltl' with the MAC 02:00:00:00:<ltl>, administratively up, in
    // 'mode' (a trunk gets its actual forwarding set).
    static kr_port_entry_t *make_port(uint32_t ltl, uint8_t mode = KR_PORT_MODE_ACCESS)
    {
        uint8_t buf[4];
        uint32_t type = kr_ltl_is_phys(ltl) ? KR_PORT_TYPE_PHYS : kr_ltl_is_pc(ltl) ? KR_PORT_TYPE_CHAN : KR_PORT_TYPE_VIRT;
        kr_put_le32(buf, type);
        EXPECT_EQ(kr_create_port(ltl, buf), 0) << ltl;
        kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
        const uint8_t mac[6] = {0x02, 0, 0, 0, (uint8_t)(ltl >> 8), (uint8_t)ltl};
        memcpy(e->mac, mac, 6);
        e->admin_state = KR_PORT_STATE_UP;
        if (mode == KR_PORT_MODE_TRUNK) {
            EXPECT_EQ(set_u32(kr_set_port_mode, ltl | P, mode), 0);
            EXPECT_EQ(set_u32(kr_set_port_mode, ltl, mode), 0);
        } else if (mode != KR_PORT_MODE_ACCESS) {
            EXPECT_EQ(set_u32(kr_set_port_mode, ltl, mode), 0);
        }
        return e;
    }
    static kr_port_entry_t *entry(uint32_t ltl) { return kr_get_ltl_port_entry(ltl); }

    // A port channel on entry 'index' (LTL 561 + index), a trunk, with each
    // sub-group of 'groups' holding its members (slots filled in turn).
    static kr_portchannel_entry_t *make_channel(uint32_t index, const std::vector<std::vector<uint32_t>> &groups)
    {
        kr_port_entry_t *pc = make_port(KR_LTL_PC_FIRST + index, KR_PORT_MODE_TRUNK);
        pc->pc_entry_index = (uint8_t)index;
        kr_portchannel_entry_t *pce = &kr_portchannel_table[index];
        pce->pc_ltl = KR_LTL_PC_FIRST + index;
        pce->channel_number = 100 + index;
        for (uint32_t sg = 0; sg < groups.size(); sg++) set_members(index, sg, groups[sg]);
        return pce;
    }
    static void set_members(uint32_t index, uint32_t sg, const std::vector<uint32_t> &members)
    {
        kr_portchannel_entry_t &pce = kr_portchannel_table[index];
        pce.num_ports[sg] = (uint32_t)members.size();
        for (uint32_t k = 0; k < KR_PC_MAX_MEMBERS; k++)
            pce.mem_lltl[sg][k] = members.empty() ? 0 : members[k % members.size()];
    }

    // ---- Bridge domains -------------------------------------------------------------------

    static uint32_t make_vlan_bd(uint32_t vlan)
    {
        kr_bd_info_t r{};
        r.vdc = 1;
        r.swbd = vlan;
        r.vlan = (uint16_t)vlan;
        r.bd_type = KR_BD_TYPE_VLAN;
        EXPECT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &r), 0u) << vlan;
        return r.hwbd;
    }
    // A segment domain of software domain 'swbd' with 'group' (0: none).
    static uint32_t make_segment_bd(uint32_t swbd, uint32_t segment, uint32_t group, const char *name = "",
                                    uint8_t feature = 0)
    {
        kr_bd_info_t r{};
        r.vdc = 1;
        r.swbd = swbd;
        r.segment_id = segment;
        r.group_ip = group;
        r.bd_type = KR_BD_TYPE_SEGMENT;
        r.segment_feature = feature;
        snprintf(r.name, sizeof r.name, "%s", name);
        EXPECT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &r), 0u) << swbd;
        return r.hwbd;
    }
    static bool bd_has_port(uint32_t hwbd, uint32_t ltl)
    {
        uint8_t cursor[4];
        kr_put_le32(cursor, 0xFFFFFFFF);
        while (kr_get_next_bd_port(hwbd, cursor) == 0)
            if (kr_get_le32(cursor) == ltl) return true;
        return false;
    }
    // Whether the port's own MAC is in 'hwbd' on the port.
    static bool learned_in(uint32_t hwbd, uint32_t ltl)
    {
        const kr_port_entry_t *e = entry(ltl);
        return hwbd != 0 && bridge_rtexist(&ft, e->mac, (uint16_t)hwbd) != 0 &&
               bridge_rtlookup(&ft, e->mac, hwbd) == ltl;
    }

    // ---- Calls -------------------------------------------------------------------------------

    template <typename Fn>
    static int set_u32(Fn fn, uint32_t arg, uint32_t value)
    {
        uint8_t buf[4];
        kr_put_le32(buf, value);
        return (int)fn(arg, buf);
    }
    // Status and value of a u32 getter (0xDEADBEEF when not written).
    template <typename Fn>
    static std::pair<int, uint32_t> get_u32(Fn fn, uint32_t arg)
    {
        uint8_t buf[4];
        kr_put_le32(buf, 0xDEADBEEF);
        int rc = (int)fn(arg, buf);
        return {rc, kr_get_le32(buf)};
    }
    static std::vector<std::string> details(const char *fn) { return kr_placeholder_details(fn); }

    // The announcements made since the last placeholder reset, as "ltl vlan hw mac".
    static std::vector<std::string> announced() { return details("dravik_send_mac_move_ltl"); }
    static std::string mac_text(uint32_t ltl)
    {
        const uint8_t *m = entry(ltl)->mac;
        char t[18];
        snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
        return t;
    }
    static std::string ann(uint32_t ltl, uint32_t vlan, uint32_t hw)
    {
        return std::to_string(ltl) + " " + std::to_string(vlan) + " " + std::to_string(hw) + " " + mac_text(ltl);
    }
    // Announcements still due in the port's series (0 when none is pending).
    static uint32_t series(uint32_t ltl)
    {
        const kr_port_entry_t *e = entry(ltl);
        return kr_int32_list_find(&kr_mac_move_port_list, ltl) ? e->mac_move_left : 0;
    }

    uint32_t saved_debug_ = 0;
};

}  // namespace pcwork_test
