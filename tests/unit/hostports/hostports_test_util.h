// What the host switch tests share: the data path's tables started per case
// with the host port tables at their load values and the virtual ports made,
// the notifications sent to the agent, and the log lines of the module.
#pragma once

#include "plessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dravik.h"
#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "unit/dp_notify_tap.h"
#include "kr_host_ports.h"
#include "krswitchdata.h"
#include "krcard.h"
#include "krbd.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "rq9v.h"
#include "rq9v_internal.h"
#include "unit/dp_env.h"
#include "unit/helper_world.h"
#include "unit/dp_log_reader.h"
#include "vmksim.h"
#include "vmksim_port.h"

namespace hostports_test {

using dp_test::log_clear;
using dp_test::log_count;
using dp_test::log_lines;

// One notification to the agent as device 0 of the layer-2 device module
// queued it.
struct Notice {
    uint32_t type;
    std::vector<uint8_t> data;
};
// The notifications so far: what device 0 queued is moved in at every look.
inline std::vector<Notice> &notices()
{
    static std::vector<Notice> v;
    for (dp_test::notice_t &n : dp_test::notify_take()) v.push_back({n.type, std::move(n.data)});
    return v;
}

// Waits (at most 5 s) until rq9v's helper world has run what was queued on
// it: the frames the module injects, its MAC announcements among them, enter
// the switch there.
inline bool injected() { return dp_test::helper_world_drained(); }

// The profile applications traced since the last log_clear(), as "LTL NAME".
inline std::vector<std::string> profiles_applied()
{
    std::vector<std::string> out;
    const std::string key = "dravik_port_pg_data_update: Apply profile ";
    for (const std::string &line : log_lines()) {
        size_t at = line.find(key);
        if (at == std::string::npos) continue;
        std::string rest = line.substr(at + key.size());
        size_t on = rest.find(" on ltl ");
        if (on == std::string::npos) continue;
        std::string ltl = rest.substr(on + 8);
        while (!ltl.empty() && (ltl.back() == '\n' || ltl.back() == ' ')) ltl.pop_back();
        out.push_back(ltl + " " + rest.substr(0, on));
    }
    return out;
}

// What the agent does once a port attached, through the handlers of the
// data path's operations (43, 6, 74): the port becomes an access port of
// 'vlan', joins its bridge domain and forwards in it.
inline void agent_forward(uint32_t ltl, uint16_t vlan = 1)
{
    uint8_t word[4];
    kr_put_le32(word, vlan);
    ASSERT_EQ(kr_set_port_native_vlan(ltl, word), 0) << "ltl " << ltl;
    // The change announced the port's MAC: injected before the port changes
    // again, the announcement reaches no port (it forwards nowhere yet).
    ASSERT_TRUE(injected());
    uint32_t hwbd = kr_vlan_primary_to_hwbd(vlan);
    ASSERT_NE(hwbd, 0u) << "no bridge domain for VLAN " << vlan;
    kr_put_le32(word, ltl);
    ASSERT_EQ(kr_add_bd_port(hwbd, word), 0u) << "ltl " << ltl;
    kr_port_cbl_state_t state{};
    state.vlan = vlan;
    state.state = KR_CBL_FWD;
    uint8_t rec[KR_PORT_CBL_STATE_SIZE];
    kr_port_cbl_state_encode(&state, rec);
    ASSERT_EQ(kr_set_port_cbl_state(ltl, rec), 0) << "ltl " << ltl;
}

// The switch's announcement of a port's MAC address: a broadcast RARP
// request (opcode 3) sent as if from the port, the address as sender and
// target.
inline bool is_announcement(const std::vector<uint8_t> &f, const uint8_t mac[6])
{
    static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    return f.size() >= 42 && memcmp(f.data(), bcast, 6) == 0 && memcmp(f.data() + 6, mac, 6) == 0 &&
           kr_get_be16(f.data() + 12) == 0x8035 && kr_get_be16(f.data() + 20) == 3 &&
           memcmp(f.data() + 22, mac, 6) == 0 && memcmp(f.data() + 32, mac, 6) == 0;
}

class HostTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "host port tables", .heap_limit = 40960000,
                                                  .macs = true, .bds = true, .pvlans = true,
                                                  .destroy_ports = true}));
        kr_max_veth_ports = KR_MAX_VETH_PORTS_LIMIT;
        kr_host_port_tables_reset();
        ASSERT_EQ(kr_virtual_linecard_init(), 0);
        memset(&kr_veth_vns_plessor, 0, sizeof kr_veth_vns_plessor);
        memset(&kr_veth_arp_plessor, 0, sizeof kr_veth_arp_plessor);
        memset(kr_switch_uuid_cache, 0, sizeof kr_switch_uuid_cache);
        memset(kr_morrin_wadus, 0, sizeof kr_morrin_wadus);
        dp_test::notify_tap_start();
        notices().clear();
        kr_debug_print_dravik = KR_DEBUG_ALL;
        ASSERT_EQ(kr_switch_data_init(), 0);
        kr_debug_print_krswitchdata = KR_DEBUG_DEFAULT | KR_LVL_DEBUG;
        log_clear();
    }
    void TearDown() override
    {
        kr_debug_print_dravik = KR_DEBUG_DEFAULT;
        kr_debug_print_krswitchdata = KR_DEBUG_DEFAULT;
        kr_switch_data_exit();
        dp_test::dp_stop();
        kr_host_port_tables_reset();
    }
};

// The same with the host around it: rq9v started with a hook table (the
// module's own unless a test gives another) and the switch's portset "dvs0"
// activated, whose ports the test makes; frames then go in and out through
// the host's ports.
class HostSwitch : public ::testing::Test {
protected:
    void start(const wyr_switch_hooks_t *hooks, const dp_test::dp_parts_t &parts)
    {
        vmksim_ModuleSetName(vmk_ModuleCurrentID, "dravik");
        ASSERT_EQ(vmk_ModuleRegister(&dravik_module_id, VMK_API_VERSION_2_2), VMK_OK);
        ASSERT_NO_FATAL_FAILURE(dp_test::plessor_start());   // its devices are the switch's device ports
        ASSERT_EQ(rq9v_module_start(), 0);
        rq9v_domain_ = kr_dp_lock_class;   // the data path's start makes a domain of its own
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start(parts));
        kr_max_veth_ports = KR_MAX_VETH_PORTS_LIMIT;
        kr_host_port_tables_reset();
        ASSERT_EQ(kr_virtual_linecard_init(), 0);
        memset(&kr_veth_vns_plessor, 0, sizeof kr_veth_vns_plessor);
        memset(&kr_veth_arp_plessor, 0, sizeof kr_veth_arp_plessor);
        memset(kr_veth_plessor_table, 0, sizeof kr_veth_plessor_table);
        ASSERT_EQ(wyr_register_switch_hooks(hooks), 0);
        ASSERT_EQ(vmksim_PortsetCreate("dvs0", RQ9V_PORTSET_CLASS), VMK_OK);
        dp_test::notify_tap_start();
        notices().clear();
        kr_debug_print_dravik = KR_DEBUG_ALL;
        ASSERT_EQ(kr_switch_data_init(), 0);
        kr_debug_print_krswitchdata = KR_DEBUG_DEFAULT | KR_LVL_DEBUG;
        log_clear();
    }
    void TearDown() override
    {
        kr_debug_print_krswitchdata = KR_DEBUG_DEFAULT;
        kr_switch_data_exit();
        // Requests still queued on rq9v's helper world would be cancelled at
        // its stop, whose waits for them do not end on a stopped clock.
        EXPECT_TRUE(injected());
        for (const std::string &ps : vmksim_Portsets()) vmksim_PortsetDestroy(ps);
        kr_debug_print_dravik = KR_DEBUG_DEFAULT;
        wyr_unregister_switch_hooks();
        dp_test::dp_stop();
        kr_host_port_tables_reset();
        kr_dp_lock_class = rq9v_domain_;
        EXPECT_EQ(rq9v_module_stop(), 0);
        dp_test::plessor_stop();
        while (dravik_switch_use_held > 0) {
            vmk_ModuleDecUseCount(dravik_module_id);
            dravik_switch_use_held--;
        }
        vmk_ModuleUnregister(dravik_module_id);
    }
    // A port of the host, connected and linked up unless told otherwise; with
    // agent_ set, a linked-up port is then configured as the agent would (on VLAN 1).
    vmk_PortID host_port(vmksim_PortKind kind, const char *name, const uint8_t mac[6], bool up = true)
    {
        vmksim_PortSpec desc;
        desc.kind = kind;
        desc.clientName = name;
        memcpy(desc.mac, mac, 6);
        vmk_PortID id = 0;
        EXPECT_EQ(vmksim_PortCreate("dvs0", desc, &id), VMK_OK);
        if (up) {
            EXPECT_EQ(vmksim_PortConnect(id), VMK_OK);
            EXPECT_EQ(vmksim_PortEnable(id), VMK_OK);
            EXPECT_TRUE(injected());   // the MAC announced at the connect: the port forwards nowhere yet
            if (agent_) {
                forward(id);
                announced(mac);
            }
        }
        return id;
    }

    // Takes what the ports collected while a port was set up: nothing but
    // announcements of its MAC.
    static void announced(const uint8_t mac[6])
    {
        EXPECT_TRUE(injected());
        for (vmk_PortID p : vmksim_Ports())
            for (const vmksim_Frame &f : vmksim_PortCollect(p))
                EXPECT_TRUE(is_announcement(f.bytes, mac)) << "port " << p << " got a frame that is no announcement";
    }
    // Lets the module's injections in flight enter the switch and takes
    // what the ports collected, before a case checks what is left behind.
    static void drain()
    {
        EXPECT_TRUE(injected());
        for (vmk_PortID p : vmksim_Ports()) vmksim_PortCollect(p);
    }

    // The agent's configuration of an attached host port (VLAN 1 unless told).
    static void forward(vmk_PortID port, uint16_t vlan = 1)
    {
        uint32_t ltl = kr_port_dev_to_ltl(port);
        ASSERT_NE(ltl, 0u) << "port " << port << " has no LTL";
        agent_forward(ltl, vlan);
    }

    vmk_LockDomainID rq9v_domain_ = VMK_LOCKDOMAIN_INVALID;
    bool agent_ = false;
};

}  // namespace hostports_test

// ---- The port state hook's tests ----------------------------------------------------------------

#include <fstream>
#include <sstream>

#include "kr_port_state.h"
#include "krplatform_vmk.h"

namespace hostports_test {

// The values the attach records of tests/golden/attach were made with.
inline const char kHostUuid[] = "4c4c4544-0042-3510-8052-b7c04f4e3132";
inline const char kSwitchUuid[] = "50 2b 7c 3a 91 0e 4d 6f-a8 12 3c 5e 7d 9b 0a 11";
inline const char kVmUuid[] = "4211a8c2-5e7f-4c1d-b9a0-3e6f2d8c7b15";

// A record of tests/golden/attach (16 bytes of hex a line).
inline std::vector<uint8_t> golden_record(const std::string &name)
{
    std::ifstream in(std::string(KR_GOLDEN_DIR) + "/attach/" + name + ".hex");
    std::vector<uint8_t> out;
    std::string line;
    while (std::getline(in, line))
        for (size_t i = 0; i + 1 < line.size(); i += 2) out.push_back((uint8_t)std::stoi(line.substr(i, 2), nullptr, 16));
    return out;
}

// The offsets where two records differ, for a readable failure.
inline std::string record_diff(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want)
{
    std::ostringstream s;
    if (got.size() != want.size()) s << "size " << got.size() << " != " << want.size() << "; ";
    for (size_t i = 0; i < got.size() && i < want.size(); i++)
        if (got[i] != want[i]) s << "[" << i << "] " << (int)got[i] << "!=" << (int)want[i] << " ";
    return s.str();
}

// The host switch with what the port hooks need around them: the module's
// heap and timer queue on the virtual clock (the uplink timer fires only
// when a test moves time on), the agent up, the host's and the switch's UUIDs.
class PortHooks : public HostSwitch {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vmksim_ClockUseVirtual());
        ASSERT_NO_FATAL_FAILURE(start(&dravik_wyr_switch_hooks,
                                      {.lock_domain = "port hooks", .heap_limit = 40960000, .macs = true,
                                       .bds = true, .pvlans = true, .packets = true, .destroy_ports = true}));
        void *heap = kr_platform_heap_create("dravik_default_heap", 1024, 0x100000);
        ASSERT_NE(heap, nullptr);
        dravik_default_heap = static_cast<vmk_HeapID>(heap);
        vmk_TimerQueueCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        props.heapID = dravik_default_heap;
        vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
        ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
        agent(true);
        uint32_t len = sizeof kHostUuid;
        ASSERT_EQ(kr_set_card_uuid(2, kHostUuid, &len), 0);
        kr_put_text(reinterpret_cast<uint8_t *>(kr_switch_uuid_cache), sizeof kr_switch_uuid_cache, kSwitchUuid);
        log_clear();
        notices().clear();
    }
    void TearDown() override
    {
        kr_uplink_timer_stop();
        for (const std::string &ps : vmksim_Portsets()) vmksim_PortsetDestroy(ps);
        vmk_TimerQueueDestroy(kr_timer_queue);
        kr_timer_queue = nullptr;
        HostSwitch::TearDown();
        kr_platform_heap_destroy(dravik_default_heap);
        dravik_default_heap = VMK_INVALID_HEAP_ID;
        iscsi_pinn_info = {};
        vmksim_ClockUseReal();
    }
    static void agent(bool up)
    {
        uint8_t word[4];
        kr_put_le32(word, up ? 1 : 0);
        kr_set_dpa_heartbeat(0, word);
    }
    // A port of the host, not connected yet.
    static vmk_PortID make(vmksim_PortKind kind, const char *name, const char *mac, const char *dv = "",
                           const char *uuid = "")
    {
        vmksim_PortSpec desc;
        desc.kind = kind;
        desc.clientName = name;
        unsigned m[6];
        EXPECT_EQ(sscanf(mac, "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]), 6);
        for (int i = 0; i < 6; i++) desc.mac[i] = (uint8_t)m[i];
        desc.dvPortID = dv;
        desc.vmUUID = uuid;
        vmk_PortID id = 0;
        EXPECT_EQ(vmksim_PortCreate("dvs0", desc, &id), VMK_OK);
        return id;
    }
    // The hook called as rq9v calls it.
    static int state(uint32_t st, uint32_t port, uint32_t type, const char *client = "", const char *pg = "",
                     const uint8_t *mac = nullptr)
    {
        wyr_port_state_t rec{};
        rec.port_id = port;
        rec.port_type = type;
        snprintf(rec.client_name, sizeof rec.client_name, "%s", client);
        snprintf(rec.pg_name, sizeof rec.pg_name, "%s", pg);
        if (mac != nullptr) memcpy(rec.mac, mac, 6);
        return wyr_netif_port_state_cb(st, &rec);
    }
    // The port table's MAC of a connected port, as the MAC update of its
    // frame-routing filter leaves it.
    static void port_mac(vmk_PortID port)
    {
        ASSERT_TRUE(injected());   // the frames in flight read the entry
        uint32_t ltl = kr_port_dev_to_ltl(port);
        vmksim_PortInfo info;
        ASSERT_TRUE(vmksim_PortGetInfo(port, &info));
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        ASSERT_NE(e, nullptr);
        memcpy(e->mac, info.mac, 6);
    }
    // The types of the notifications since the list was last cleared.
    static std::vector<uint32_t> notice_types()
    {
        std::vector<uint32_t> out;
        for (const Notice &n : notices()) out.push_back(n.type);
        return out;
    }
    static std::vector<uint8_t> last(uint32_t type)
    {
        std::vector<Notice> &all = notices();
        for (size_t i = all.size(); i-- > 0;)
            if (all[i].type == type) return all[i].data;
        return {};
    }
};

}  // namespace hostports_test
