// The data path as the MAC-table and bridge-domain tests need it: the
// platform on the virtual clock, the log ring, the infrastructure, the
// data-path heap and a lock domain, the port table and its LTL maps, then the
// MAC entry pool, the bridge-domain layer (which makes the MAC table) and the
// private-VLAN table, in the order of the data path's start. Notifications to
// the agent are captured.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kr_host_ports.h"
#include "kr_infra_module.h"
#include "krbd.h"
#include "krcard.h"
#include "krheap.h"
#include "krl2_neighbours.h"
#include "krl2table.h"
#include "krlog_ring.h"
#include "krpixmtable.h"
#include "krplatform_vmk.h"
#include "krporttable.h"
#include "krsched.h"
#include "vmksim.h"

#include "unit/dp_env.h"
#include "unit/dp_notify_tap.h"

namespace macs_test {

typedef std::array<uint8_t, 6> mac_t;

// 02:00:<bd byte>:<n as three bytes>: distinct MACs in distinct slots mostly.
inline mac_t mac(uint32_t n, uint8_t hi = 0x02)
{
    return mac_t{hi, 0x00, (uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
}

struct notification_t {
    uint32_t type;
    std::vector<uint8_t> data;
};

// The notifications so far, as device 0 of the layer-2 device module queued
// them for the agent: what it holds is moved in at every look.
inline std::vector<notification_t> &notifications()
{
    static std::vector<notification_t> list;
    for (dp_test::notice_t &n : dp_test::notify_take()) list.push_back({n.type, std::move(n.data)});
    return list;
}

// The virtual clock for the whole program: MAC aging runs on the module's uptime.
class ClockEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(vmksim_ClockUseVirtual(100 * 1000000ull)); }
};

class DataPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        dp_test::notify_tap_start();
        notifications().clear();
        kr_sched_stats_clear();
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "macs tests", .heap_limit = 40960000,
                                                  .macs = true, .bds = true, .pvlans = true, .check_clean = true}));
        kr_card.packet_vlan = KR_BAD_VLAN;
        kr_card.control_vlan = KR_BAD_VLAN;
    }

    void TearDown() override
    {
        dp_test::dp_stop();
        memset(kr_phys_port_table, 0, sizeof kr_phys_port_table);
    }

    // ---- Ports ----

    // Creates 'ltl' (uplink, virtual port or port channel by its range) in
    // 'mode' with its host port marked present.
    static kr_port_entry_t *make_port(uint32_t ltl, uint32_t mode = KR_PORT_MODE_ACCESS)
    {
        uint8_t buf[4];
        uint32_t type = kr_ltl_is_phys(ltl) ? KR_PORT_TYPE_PHYS : kr_ltl_is_pc(ltl) ? KR_PORT_TYPE_CHAN : KR_PORT_TYPE_VIRT;
        kr_put_le32(buf, type);
        EXPECT_EQ(kr_create_port(ltl, buf), 0) << ltl;
        kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
        e->port_mode = (uint8_t)mode;
        e->cp_info.port_mode = (uint8_t)mode;
        e->platform_device = &host_port_ids()[ltl];
        host_port_ids()[ltl] = 1000 + ltl;
        return e;
    }
    // An uplink whose link is up in the host's physical port table.
    static kr_port_entry_t *make_uplink(uint32_t ltl, uint32_t mode = KR_PORT_MODE_ACCESS)
    {
        kr_port_entry_t *e = make_port(ltl, mode);
        kr_phys_port_entry_t &p = kr_phys_port_table[ltl - KR_PHYS_LTL_BASE];
        p.in_use = 1;
        p.ltl = ltl;
        p.port_id = 1000 + ltl;
        p.link_state = 1;
        return e;
    }
    static kr_port_entry_t *make_secure_port(uint32_t ltl, uint8_t psec, uint32_t timeout)
    {
        kr_port_entry_t *e = make_port(ltl);
        e->portsec_flags = psec;
        e->ps_aging_time = timeout;
        return e;
    }
    static std::array<uint32_t, KR_PORT_TABLE_SIZE> &host_port_ids()
    {
        static std::array<uint32_t, KR_PORT_TABLE_SIZE> ids{};
        return ids;
    }

    // ---- Bridge domains ----

    static kr_bd_info_t vlan_request(uint32_t swbd, uint32_t vlan)
    {
        kr_bd_info_t r{};
        r.vdc = 1;
        r.swbd = swbd;
        r.vlan = (uint16_t)vlan;
        r.bd_type = KR_BD_TYPE_VLAN;
        return r;
    }
    static kr_bd_info_t segment_request(uint32_t swbd, uint32_t segid, uint8_t feature = 0, uint8_t mode = 1)
    {
        kr_bd_info_t r{};
        r.vdc = 1;
        r.swbd = swbd;
        r.segment_id = segid;
        r.bd_type = KR_BD_TYPE_SEGMENT;
        r.segment_feature = feature;
        r.segment_mode = mode;
        return r;
    }
    // Creates a domain by the agent and gives its hwbd (0 on failure).
    static uint32_t make_bd(kr_bd_info_t r, uint32_t creator = KR_BD_CREATOR_AGENT)
    {
        if (kr_create_bd_info(creator, &r) != 0) return 0;
        return r.hwbd;
    }
    static uint32_t make_vlan_bd(uint32_t vlan) { return make_bd(vlan_request(vlan, vlan)); }

    // ---- The MAC table ----

    // Inserts (bd, mac) with 'flags' on 'ltl' straight into the table.
    static int insert(uint16_t bd, const mac_t &m, uint32_t ltl, uint8_t flags = 0, uint8_t macflags = 0)
    {
        kr_bridge_rtnode_t *n = kr_rtnode_alloc();
        if (n == nullptr) return 12;
        memcpy(n->brt_addr, m.data(), 6);
        n->bd = bd;
        n->brt_ltl = ltl;
        n->brt_flags = flags;
        n->brt_macflags = macflags;
        n->brt_seen = kr_platform_uptime();
        int rc = bridge_rtnode_insert(&ft, n, bd);
        if (rc != 0) kr_rtnode_free(n);
        return rc;
    }
    static bool find(uint16_t bd, const mac_t &m, kr_bridge_rtnode_t *out = nullptr)
    {
        kr_bridge_rtnode_t copy;
        bool ok = kr_ft_copy_entry(&ft, m.data(), bd, &copy) == 1;
        if (ok && out != nullptr) *out = copy;
        return ok;
    }
    // Entries of 'bd' walked with first and next.
    static std::vector<mac_t> walk(uint16_t bd)
    {
        std::vector<mac_t> out;
        kr_bridge_rtnode_t e;
        for (int ok = bridge_rtnode_first(&ft, bd, &e); ok; ok = bridge_rtnode_next(&ft, e.brt_addr, bd, &e)) {
            mac_t m;
            memcpy(m.data(), e.brt_addr, 6);
            out.push_back(m);
        }
        return out;
    }
    // Whether every slot's list keeps its order (domain upwards, then MAC
    // downwards, no key twice) and its back links.
    static ::testing::AssertionResult slots_in_order()
    {
        for (uint32_t s = 0; s < ft.rt_nslots; s++) {
            const kr_bridge_rtnode_t *prev = ft.rt_slots[s].head;
            for (const kr_bridge_rtnode_t *e = prev->brt_next; e != nullptr; prev = e, e = e->brt_next) {
                if (e->brt_prev != prev) return ::testing::AssertionFailure() << "slot " << s << ": broken back link";
                if (prev == ft.rt_slots[s].head) continue;
                int cmp = bridge_rtnode_addr_cmp(prev->brt_addr, e->brt_addr);
                if (prev->bd > e->bd || (prev->bd == e->bd && cmp <= 0))
                    return ::testing::AssertionFailure() << "slot " << s << ": out of order at domain " << e->bd;
            }
        }
        return ::testing::AssertionSuccess();
    }
    // Counts the table's entries slot by slot, checking every slot's count.
    static uint64_t count_slots()
    {
        uint64_t total = 0;
        for (uint32_t s = 0; s < ft.rt_nslots; s++) {
            uint32_t n = 0;
            for (kr_bridge_rtnode_t *e = ft.rt_slots[s].head->brt_next; e != nullptr; e = e->brt_next) n++;
            EXPECT_EQ(n, ft.rt_slots[s].count) << "slot " << s;
            total += n;
        }
        return total;
    }

    // ---- Time and records ----

    static void advance(uint32_t seconds) { ASSERT_TRUE(vmksim_ClockAdvance((uint64_t)seconds * 1000000ull)); }
    static uint32_t now() { return kr_platform_uptime(); }

    static std::vector<uint8_t> fte(const mac_t &m, uint32_t ltl = 0, uint8_t flags = 0, uint32_t kind = 0,
                                    uint32_t svlan = 0)
    {
        kr_bd_ft_entry_t e{};
        memcpy(e.mac, m.data(), 6);
        e.ltl = ltl;
        e.flags = flags;
        e.remove_kind = kind;
        e.sec_vlan = svlan;
        std::vector<uint8_t> b(KR_BD_FT_ENTRY_SIZE);
        kr_bd_ft_entry_encode(&e, b.data());
        return b;
    }
    static std::vector<uint8_t> u32(uint32_t v)
    {
        std::vector<uint8_t> b(4);
        kr_put_le32(b.data(), v);
        return b;
    }

    static std::vector<notification_t> of_type(uint32_t type)
    {
        std::vector<notification_t> out;
        for (const notification_t &n : notifications())
            if (n.type == type) out.push_back(n);
        return out;
    }
};

}  // namespace macs_test
