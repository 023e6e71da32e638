// The data path as the port-VLAN tests need it: the platform, the log ring,
// the infrastructure, the data-path heap and a lock domain, the port table
// with its LTL maps, the MAC table, the bridge domains and the private-VLAN
// table, in the order of the data path's start. effects() reads back the
// receive-filter decisions a change of state makes.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "unit/dravik/dravik_test_util.h"
#include "kr_bytes.h"
#include "kr_host_ports.h"
#include "kr_infra_module.h"
#include "krbd.h"
#include "krcard.h"
#include "krheap.h"
#include "krl2table.h"
#include "krlog_ring.h"
#include "krpixmtable.h"
#include "krplatform_vmk.h"
#include "krporttable.h"
#include "krport_macmove.h"
#include "krportvlan.h"
#include "krsched.h"
#include "vmksim.h"

#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "unit/host_env.h"

namespace portvlans_test {

constexpr uint32_t P = KR_LTL_PRIV_FLAG;
constexpr uint32_t A = KR_LTL_ACTUAL_FLAG;

class DataPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_calls();
        kr_sched_control.word8.store(1);   // the static-learning switch, on from start
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "portvlans tests", .heap_limit = 40960000,
                                                  .macs = true, .bds = true, .pvlans = true, .mac_moves = true,
                                                  .check_clean = true}));
        ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
        kr_card.packet_vlan = KR_BAD_VLAN;
        kr_card.control_vlan = KR_BAD_VLAN;
        // The uplinks' receive-filter decisions are read back from their messages.
        saved_debug_ = kr_debug_print_krporttable;
        kr_debug_print_krporttable |= KR_PORT_LVL_INFO;
    }

    void TearDown() override
    {
        kr_debug_print_krporttable = saved_debug_;
        memset(&kr_inb_phys_port_table, 0, sizeof kr_inb_phys_port_table);
        dp_test::host_stop();
        dp_test::dp_stop();
        memset(kr_phys_port_table, 0, sizeof kr_phys_port_table);
    }

    // ---- Neighbours' calls ----

    // Forgets the recorded calls.
    static void clear_calls()
    {
        dp_test::log_clear();
    }
    // The receive-filter decisions since the last clear_calls, as
    // "kr_set_or_clear_netqueue_filter <arg> <vlan> <set>".
    static std::vector<std::string> filter_calls()
    {
        const std::string mark = "kr_set_or_clear_netqueue_filter: LTL=";
        std::vector<std::string> out;
        for (const std::string &l : dp_test::log_lines()) {
            unsigned ltl = 0, vlan = 0, set = 0;
            size_t at = l.find(mark);
            if (at == std::string::npos ||
                sscanf(l.c_str() + at + mark.size(), "%u VLAN=%u set_flag=%u", &ltl, &vlan, &set) != 3)
                continue;
            out.push_back("kr_set_or_clear_netqueue_filter " + std::to_string(ltl) + " " + std::to_string(vlan) +
                          " " + std::to_string(set));
        }
        return out;
    }

    // The receive-filter decisions when 'only' is empty or names them, else nothing.
    static std::vector<std::string> effects(const std::set<std::string> &only = {})
    {
        if (only.empty() || only.count("kr_set_or_clear_netqueue_filter") != 0) return filter_calls();
        return {};
    }

    // ---- Ports ----

    static uint8_t ltl_type(uint32_t ltl)
    {
        return kr_ltl_is_phys(ltl) ? KR_PORT_TYPE_PHYS : kr_ltl_is_pc(ltl) ? KR_PORT_TYPE_CHAN : KR_PORT_TYPE_VIRT;
    }

    // Creates 'ltl' by the agent with a host port and the MAC 02:00:00:00:<ltl>
    // and gives it 'mode'; a trunk is a trunk in both views, as a port profile
    // and the agent make it. An uplink's link is up in the host's table.
    kr_port_entry_t *make_port(uint32_t ltl, uint8_t mode = KR_PORT_MODE_ACCESS)
    {
        uint8_t buf[4];
        kr_put_le32(buf, ltl_type(ltl));
        EXPECT_EQ(kr_create_port(ltl, buf), 0) << ltl;
        kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
        // The port's host port: an uplink of the host for an uplink's LTL,
        // so that its NIC's VLAN filter is the host's.
        e->platform_device = &host_ids_[ltl];
        host_ids_[ltl] = kr_ltl_is_phys(ltl) && host_ids_[ltl] == 0
                             ? dp_test::host_port(VMKSIM_PORT_UPLINK, "vmnic" + std::to_string(ltl - 17))
                             : host_ids_[ltl] != 0 ? host_ids_[ltl] : 1000 + ltl;
        const uint8_t mac[6] = {0x02, 0, 0, 0, (uint8_t)(ltl >> 8), (uint8_t)ltl};
        memcpy(e->mac, mac, 6);
        if (kr_ltl_is_phys(ltl)) {
            kr_phys_port_entry_t &p = kr_phys_port_table[ltl - KR_PHYS_LTL_BASE];
            p.in_use = 1;
            p.ltl = ltl;
            p.port_id = host_ids_[ltl];
            p.link_state = 1;
        }
        if (mode == KR_PORT_MODE_TRUNK) {
            EXPECT_EQ(set_mode(ltl | P, mode), 0);
        }
        if (mode != KR_PORT_MODE_ACCESS) {
            EXPECT_EQ(set_mode(ltl, mode), 0);
        }
        return e;
    }
    static int set_mode(uint32_t arg, uint32_t mode)
    {
        uint8_t buf[4];
        kr_put_le32(buf, mode);
        return kr_set_port_mode(arg, buf);
    }
    static kr_port_entry_t *entry(uint32_t ltl) { return kr_get_ltl_port_entry(ltl); }
    // The host's VLAN filter of the uplink 'ltl' and how often it was pushed.
    bool nic_has_vlan(uint32_t ltl, uint16_t vlan) const { return dp_test::host_port_vlan(host_ids_[ltl], vlan); }
    uint32_t nic_updates(uint32_t ltl) const { return dp_test::host_port_vlan_updates(host_ids_[ltl]); }

    // ---- Bridge domains and private VLANs ----

    // A VLAN bridge domain of the agent with swbd = VLAN; its hwbd.
    static uint32_t make_bd(uint32_t vlan)
    {
        kr_bd_info_t r{};
        r.vdc = 1;
        r.swbd = vlan;
        r.vlan = (uint16_t)vlan;
        r.bd_type = KR_BD_TYPE_VLAN;
        EXPECT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &r), 0u) << vlan;
        return r.hwbd;
    }
    // 'secondary' becomes a secondary VLAN of 'primary' with 'type' (4 isolated, 5 community).
    static void make_secondary(uint16_t primary, uint16_t secondary, uint32_t type)
    {
        kr_pvlan_entry_t e{primary, secondary, type};
        uint8_t rec[KR_PVLAN_ENTRY_SIZE];
        kr_pvlan_entry_encode(&e, rec);
        ASSERT_EQ(kr_insert_pvlan_table(0, rec), 0u);
        ASSERT_EQ(kr_set_pvlan_type(0, rec), 0u);
    }
    // Whether the port's own MAC is learned on it in the VLAN's bridge domain.
    static bool learned(uint32_t ltl, uint32_t vlan)
    {
        uint32_t hwbd = kr_vlan_primary_to_hwbd(vlan);
        const kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
        return hwbd != 0 && e != nullptr && bridge_rtexist(&ft, e->mac, (uint16_t)hwbd) != 0 &&
               bridge_rtlookup(&ft, e->mac, hwbd) == ltl;
    }
    // Announcements still due in the port's MAC-move series (0: none pending).
    static uint32_t series(uint32_t ltl)
    {
        const kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
        return e != nullptr && kr_int32_list_find(&kr_mac_move_port_list, ltl) ? e->mac_move_left : 0;
    }
    static bool bd_has_port(uint32_t hwbd, uint32_t ltl)
    {
        for (uint32_t m = kr_pixm_next_list_entry(KR_BD_FLOOD_LTL(hwbd), 0); m != 0;
             m = kr_pixm_next_list_entry(KR_BD_FLOOD_LTL(hwbd), m))
            if (m == ltl) return true;
        return false;
    }

    // ---- Operations ----

    static int set_cbl(uint32_t arg, uint16_t vlan, uint8_t state, uint16_t flags = 0)
    {
        kr_port_cbl_state_t r{vlan, state, 0, flags};
        uint8_t rec[KR_PORT_CBL_STATE_SIZE];
        kr_port_cbl_state_encode(&r, rec);
        return kr_set_port_cbl_state(arg, rec);
    }
    // Status and state (0xEE when not written back).
    static std::pair<int, uint8_t> get_cbl(uint32_t arg, uint16_t vlan)
    {
        kr_port_cbl_state_t r{vlan, 0xEE, 0, 0};
        uint8_t rec[KR_PORT_CBL_STATE_SIZE];
        kr_port_cbl_state_encode(&r, rec);
        int rc = kr_get_port_cbl_state(arg, rec);
        return {rc, rec[KR_CBL_REC_STATE_OFF]};
    }
    // The actual state, 0xEE when it cannot be read.
    static uint8_t actual(uint32_t ltl, uint16_t vlan)
    {
        auto [rc, state] = get_cbl(ltl | A, vlan);
        return rc == 0 ? state : 0xEE;
    }
    template <typename Fn>
    static int u32_op(Fn fn, uint32_t arg, uint32_t value)
    {
        uint8_t buf[4];
        kr_put_le32(buf, value);
        return fn(arg, buf);
    }
    static int set_native(uint32_t arg, uint32_t vlan) { return u32_op(kr_set_port_native_vlan, arg, vlan); }
    static int add_trunk(uint32_t ltl, uint32_t vlan) { return u32_op(kr_add_trunk_vlan, ltl, vlan); }
    static int remove_trunk(uint32_t ltl, uint32_t vlan) { return u32_op(kr_remove_trunk_vlan, ltl, vlan); }
    static std::pair<int, uint32_t> get_native(uint32_t arg)
    {
        uint8_t buf[4];
        kr_put_le32(buf, 0xDEADBEEF);
        int rc = kr_get_port_native_vlan(arg, buf);
        return {rc, kr_get_le32(buf)};
    }
    static int sys_vlan(uint32_t set, uint32_t ltl, uint32_t vlan)
    {
        uint8_t rec[KR_SYS_VLAN_REC_SIZE];
        kr_put_le32(rec + KR_SYS_VLAN_VLAN_OFF, vlan);
        kr_put_le32(rec + KR_SYS_VLAN_LTL_OFF, ltl);
        return kr_set_sys_vlan(set, rec);
    }

    // The VLANs set in a 516-byte operation bitmap.
    static std::vector<uint32_t> bitmap_vlans(const uint8_t *bm)
    {
        std::vector<uint32_t> out;
        for (uint32_t v = 0; v < 4096; v++)
            if (bm[4 + v / 8] & (0x80u >> (v % 8))) out.push_back(v);
        return out;
    }

    static bool ring_contains(const std::string &part)
    {
        for (const std::string &t : dravik_test::ring_texts())
            if (t.find(part) != std::string::npos) return true;
        return false;
    }

    std::array<uint32_t, KR_PORT_TABLE_SIZE> host_ids_{};
    uint32_t saved_debug_ = 0;
};

}  // namespace portvlans_test
