// The data path as the port-channel, pinning, MAC-move, multi-MAC and
// segment-map tests need it, started per case: the platform, the log ring, the
// infrastructure, the data-path heap and a lock domain, the port table with its
// LTL maps, the MAC table, the bridge domains, the private-VLAN table and the
// MAC-move list (its timer on the virtual clock, which these programs only
// advance where they say so). Helpers make ports, channels and bridge domains.
// The host fixture adds rq9v and a portset whose ports stand behind the
// module's ports, so that the frames injected into the switch are captured.
#pragma once

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dravik.h"
#include "kr_bytes.h"
#include "kr_host_ports.h"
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
#include "unit/helper_world.h"
#include "unit/dp_notify_tap.h"
#include "rq9v.h"
#include "unit/dp_log_reader.h"
#include "krl2mcasttable.h"
#include "vmksim.h"
#include "vmksim_port.h"

namespace dp_host_test {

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
        kr_sched_control.word8.store(1);   // the static-learning switch, on from start
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "host tables tests", .heap_limit = 40960000,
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
    // The IGMP general queries sent since the last look, as "VLAN LTL", by
    // the snooping table's trace (switched on for the look-back).
    static std::vector<std::string> queries()
    {
        std::vector<std::string> out;
        const std::string mark = "send_query: for VLAN ";
        for (const std::string &line : dp_test::log_lines()) {
            size_t at = line.find(mark);
            if (at == std::string::npos) continue;
            unsigned vlan = 0, ltl = 0;
            if (sscanf(line.c_str() + at + mark.size(), "%u, LTL %u", &vlan, &ltl) == 2)
                out.push_back(std::to_string(vlan) + " " + std::to_string(ltl));
        }
        dp_test::log_clear();
        return out;
    }
    static void watch_queries()
    {
        kr_debug_print_krl2mcasttable |= KR_LVL_DEBUG;
        dp_test::log_clear();
    }

    // Announcements still due in the port's series (0 when none is pending).
    static uint32_t series(uint32_t ltl)
    {
        const kr_port_entry_t *e = entry(ltl);
        return kr_int32_list_find(&kr_mac_move_port_list, ltl) ? e->mac_move_left : 0;
    }

    uint32_t saved_debug_ = 0;
};

// ---- The host around the data path ---------------------------------------------------------

// One injected frame as the switch got it: the LTL of its source port, the
// VLAN of its 802.1Q tag (0 untagged), its VLAN metadata and its bytes.
struct Frame {
    uint32_t ltl;
    uint16_t tag_vlan;
    uint16_t meta_vlan;
    std::vector<uint8_t> bytes;
    // "ltl tag meta aa:bb:cc:dd:ee:ff" (the source MAC).
    std::string text() const
    {
        char t[64];
        const uint8_t *m = bytes.size() >= 12 ? &bytes[6] : nullptr;
        if (m == nullptr) return "short";
        snprintf(t, sizeof t, "%u %u %u %02x:%02x:%02x:%02x:%02x:%02x", ltl, tag_vlan, meta_vlan, m[0], m[1], m[2],
                 m[3], m[4], m[5]);
        return t;
    }
};

inline std::mutex g_frames_mutex;
inline std::vector<Frame> g_frames;
inline std::map<uint32_t, uint32_t> g_port_ltl;   // host port id -> LTL

inline int record_frames(uint32_t port, void *list, uint32_t)
{
    std::lock_guard<std::mutex> g(g_frames_mutex);
    while (vmk_PktHandle *pkt = vmk_PktListPopFirstPkt(static_cast<vmk_PktList>(list))) {
        auto it = g_port_ltl.find(port);
        Frame f{it != g_port_ltl.end() ? it->second : 0, 0, vmk_PktVlanIDGet(pkt),
                std::vector<uint8_t>(vmk_PktFrameLenGet(pkt))};
        vmk_PktCopyBytesOut(f.bytes.data(), (uint32_t)f.bytes.size(), 0, pkt);
        if (f.bytes.size() >= 16 && kr_get_be16(&f.bytes[12]) == 0x8100)
            f.tag_vlan = kr_get_be16(&f.bytes[14]) & 0xFFF;
        g_frames.push_back(std::move(f));
        vmk_PktRelease(pkt);
    }
    return 0;
}
inline int record_switch(uint32_t, wyr_switch_rec_t *) { return 0; }
inline int record_port(uint32_t, wyr_port_state_t *) { return 0; }
inline uint32_t record_max(int32_t) { return 0; }
inline const wyr_switch_hooks_t kRecordingHooks = {
    nullptr, record_switch, nullptr, record_port, nullptr, nullptr, nullptr, nullptr,
    record_frames, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, record_max};

class HostDataPath : public DataPath {
protected:
    void SetUp() override
    {
        vmksim_ModuleSetName(vmk_ModuleCurrentID, "dravik");
        ASSERT_EQ(vmk_ModuleRegister(&dravik_module_id, VMK_API_VERSION_2_2), VMK_OK);
        ASSERT_NO_FATAL_FAILURE(dp_test::plessor_start());   // its devices are the switch's device ports
        ASSERT_EQ(rq9v_module_start(), 0);
        rq9v_domain_ = kr_dp_lock_class;   // the data path's start makes a domain of its own
        ASSERT_NO_FATAL_FAILURE(DataPath::SetUp());
        kr_max_veth_ports = KR_MAX_VETH_PORTS_LIMIT;
        kr_host_port_tables_reset();
        ASSERT_EQ(wyr_register_switch_hooks(&kRecordingHooks), 0);
        ASSERT_EQ(vmksim_PortsetCreate("dvs0", RQ9V_PORTSET_CLASS), VMK_OK);
        std::lock_guard<std::mutex> g(g_frames_mutex);
        g_frames.clear();
    }
    void TearDown() override
    {
        for (const std::string &ps : vmksim_Portsets()) vmksim_PortsetDestroy(ps);
        wyr_unregister_switch_hooks();
        DataPath::TearDown();
        kr_host_port_tables_reset();
        kr_dp_lock_class = rq9v_domain_;
        // rq9v's stop sleeps while its helper world still holds requests (the
        // card's filter changes hand it some); the clock is virtual here, so
        // it moves on until the stop is through.
        std::atomic<bool> stopped{false};
        int rc = -1;
        std::thread stop([&] {
            rc = rq9v_module_stop();
            stopped = true;
        });
        while (!stopped) vmksim_ClockAdvance(100000);
        stop.join();
        EXPECT_EQ(rc, 0);
        dp_test::plessor_stop();
        vmk_ModuleUnregister(dravik_module_id);
    }
    // A host port behind LTL 'ltl' (a virtual port, or the device ports 10 and 12).
    static void host_port(uint32_t ltl)
    {
        vmksim_PortSpec desc;
        desc.kind = VMKSIM_PORT_VNIC;
        std::string name = "port" + std::to_string(ltl);
        desc.clientName = name.c_str();
        vmk_PortID id = 0;
        ASSERT_EQ(vmksim_PortCreate("dvs0", desc, &id), VMK_OK);
        ASSERT_EQ(vmksim_PortConnect(id), VMK_OK);
        ASSERT_EQ(vmksim_PortEnable(id), VMK_OK);
        {
            std::lock_guard<std::mutex> g(g_frames_mutex);
            g_port_ltl[id] = ltl;
        }
        if (kr_ltl_is_virt(ltl)) {
            kr_veth_port_entry_t &r = kr_veth_port_table[ltl - KR_LTL_VIRT_FIRST];
            r.port_id = id;
            r.ltl = ltl;
            r.in_use = 1;
        } else {
            kr_veth_plessor_entry_t &r = kr_veth_plessor_table[ltl - KR_LTL_L2DEV_FIRST];
            r.port_id = id;
            r.ltl = ltl;
            r.in_use = 1;
        }
    }
    // The frames injected so far, once 'n' have come (or five seconds
    // passed) and the helper world holds no more; sorted by their text.
    static std::vector<Frame> frames(size_t n)
    {
        dp_test::helper_world_delivered([n] {
            std::lock_guard<std::mutex> g(g_frames_mutex);
            return g_frames.size() >= n;
        });
        std::lock_guard<std::mutex> g(g_frames_mutex);
        std::vector<Frame> out = std::move(g_frames);
        g_frames.clear();
        std::sort(out.begin(), out.end(), [](const Frame &a, const Frame &b) { return a.text() < b.text(); });
        return out;
    }
    static std::vector<std::string> texts(size_t n)
    {
        std::vector<std::string> out;
        for (const Frame &f : frames(n)) out.push_back(f.text());
        return out;
    }
    static std::string mac_text(uint32_t ltl)
    {
        const uint8_t *m = entry(ltl)->mac;
        char t[18];
        snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
        return t;
    }
    // The text of an announcement of 'ltl' with its own MAC.
    static std::string ann(uint32_t ltl, uint32_t tag, uint32_t meta)
    {
        return std::to_string(ltl) + " " + std::to_string(tag) + " " + std::to_string(meta) + " " + mac_text(ltl);
    }

    vmk_LockDomainID rq9v_domain_ = VMK_LOCKDOMAIN_INVALID;
};

}  // namespace dp_host_test
