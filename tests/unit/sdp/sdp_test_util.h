// What the service data path's tests share: the data path started per case
// with its port, bridge-domain and MAC tables, IP snooping (whose replays the
// organisation ports ask for) and a timer queue on the driven clock, then the
// service data path itself; the records of its operations built field by
// field from their layouts, not with its own code; the ARP cache with the
// addresses a case lets it know and the requests it sends; ARP notifications
// sent through the notification service.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "krarp.h"
#include "krbd.h"
#include "krl2table.h"
#include "krplatform_vmk.h"
#include "krporttable.h"
#include "krsdp.h"
#include "krsdp_l3.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "unit/dp_notify_tap.h"
#include "vmksim.h"

namespace sdp_test {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;
using Texts = std::vector<std::string>;

// Writes 'frames' as a pcap file (Ethernet, microseconds) for tshark; false
// when the file cannot be written.
inline bool write_pcap(const std::string &path, const std::vector<Bytes> &frames)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    uint8_t g[24] = {};
    kr_put_le32(g, 0xA1B2C3D4);
    kr_put_le16(g + 4, 2);
    kr_put_le16(g + 6, 4);
    kr_put_le32(g + 16, 65535);
    kr_put_le32(g + 20, 1);
    bool ok = fwrite(g, 1, sizeof g, f) == sizeof g;
    uint32_t t = 0;
    for (const Bytes &b : frames) {
        uint8_t r[16] = {};
        kr_put_le32(r, ++t);
        kr_put_le32(r + 8, (uint32_t)b.size());
        kr_put_le32(r + 12, (uint32_t)b.size());
        ok = ok && fwrite(r, 1, sizeof r, f) == sizeof r && fwrite(b.data(), 1, b.size(), f) == b.size();
    }
    return fclose(f) == 0 && ok;
}

inline uint32_t ip4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
inline Mac mac_of(uint32_t n) { return {0x00, 0x50, 0x56, (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n}; }
inline uint64_t mac_number(const Mac &m)
{
    uint64_t v = 0;
    for (uint8_t b : m) v = v << 8 | b;
    return v;
}
inline std::string hex(const uint8_t *p, size_t n)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(two, sizeof two, "%02x", p[i]);
        out += two;
    }
    return out;
}

constexpr uint64_t kTickUs = 250000;   // "vns-sdp-timer"
constexpr uint32_t kNodePeriodTicks = 24;

// Operation 697's record.
struct vsn_cfg {
    uint16_t index;
    uint8_t valid = 1;
    uint8_t l3 = 0;
    uint32_t ip = 0;   // host order; the record carries it in network order
    uint8_t type = 0;
    uint16_t l3_port = 0;
    uint8_t failmode = 0;
    uint8_t tcp = 0;
    uint8_t frag = 0;
    uint16_t bd = 0;
    uint8_t bypass = 0;
    Bytes bytes() const
    {
        Bytes b(24, 0);
        b[0] = (uint8_t)index;
        b[1] = (uint8_t)(index >> 8);
        b[2] = valid;
        b[3] = l3;
        for (int i = 0; i < 4; i++) b[4 + i] = (uint8_t)(ip >> (24 - 8 * i));
        b[8] = type;
        b[10] = (uint8_t)l3_port;
        b[11] = (uint8_t)(l3_port >> 8);
        b[12] = failmode;
        b[13] = tcp;
        b[14] = frag;
        b[16] = (uint8_t)bd;
        b[17] = (uint8_t)(bd >> 8);
        b[18] = bypass;
        return b;
    }
};

// Operation 698's record; 'count' overrides the number of services sent.
struct svc {
    uint16_t vsn;
    uint32_t profile_id = 0;
    uint32_t profile_type = 0;
    uint8_t cluster = 0;
};
struct svcpath {
    uint16_t index;
    std::vector<svc> svcs;
    uint8_t single = 1;
    uint8_t pellam = 0;
    uint8_t valid = 1;
    uint8_t update = 0;
    uint32_t port_profile = 0;
    int count = -1;
    Bytes bytes() const
    {
        Bytes b(60, 0);
        kr_put_le16(&b[0], index);
        b[2] = valid;
        b[3] = update;
        kr_put_le32(&b[4], port_profile);
        b[8] = single;
        b[9] = (uint8_t)(count >= 0 ? count : (int)svcs.size());
        b[10] = pellam;
        for (size_t i = 0; i < svcs.size() && i < 4; i++) {
            uint8_t *s = &b[12 + 12 * i];
            s[0] = svcs[i].cluster;
            kr_put_le16(s + 2, svcs[i].vsn);
            kr_put_le32(s + 4, svcs[i].profile_type);
            kr_put_le32(s + 8, svcs[i].profile_id);
        }
        return b;
    }
};

// The driven clock for the whole program.
class ClockEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(vmksim_ClockUseVirtual(1000 * 1000000ull)); }
};
inline ::testing::Environment *const clock_environment = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

class Sdp : public ::testing::Test {
protected:
    void SetUp() override
    {
        vmksim_ModuleSetName(vmk_ModuleCurrentID, "dravik");
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "sdp tests", .heap_limit = 40960000, .macs = true,
                                                  .bds = true, .pvlans = true, .packets = packets_, .ipsnoop = true,
                                                  .destroy_ports = true, .check_clean = true}));
        vmk_TimerQueueCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
        ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
        ASSERT_EQ(kr_arp_init_global_info(), 0);
        arp_requests().clear();
        kr_arp_request_hook = [](uint32_t ltl, uint32_t, uint32_t tip, uint32_t bd, const uint8_t *, const uint8_t *) {
            // The node timer and the operations ask from different threads.
            std::lock_guard<std::mutex> g(arp_requests_lock());
            arp_requests().push_back(std::to_string(ltl) + " " + std::to_string(bd) + " " + std::to_string(tip));
        };
        dp_test::notify_tap_start();
        saved_lanyx_ = kr_debug_print_lanyx;
        saved_api_ = kr_debug_print_lanyxapi;
        // Errors and configuration changes; the traces stay off.
        kr_debug_print_lanyx = kr_debug_print_lanyxapi = KR_DEBUG_DEFAULT | KR_LVL_INFO;
        if (start_) {
            ASSERT_EQ(kr_vns_sdp_init(), 0);
            started_ = true;
        }
        dp_test::log_clear();
    }
    void TearDown() override
    {
        if (started_) kr_vns_sdp_exit();
        started_ = false;
        kr_arp_request_hook = nullptr;
        for (uint32_t hwbd = 1; hwbd < KR_MAX_HWBDS; hwbd++) {
            if (!kr_bd_is_live(&kr_bd_table[hwbd])) continue;
            uint32_t destroyer = KR_BD_CREATOR_AGENT;
            kr_bd_destroy(hwbd, &destroyer, 0);
        }
        kr_arp_exit_global_info();
        if (kr_timer_queue != nullptr) vmk_TimerQueueDestroy(kr_timer_queue);
        kr_timer_queue = nullptr;
        dp_test::notify_take();
        dp_test::dp_stop();
        kr_debug_print_lanyx = saved_lanyx_;
        kr_debug_print_lanyxapi = saved_api_;
    }

    static kr_vns_sdp_vsn_t &vsn(uint32_t index) { return kr_vns_sdp_vsn_table->vsn[index]; }
    static uint32_t cfg(const vsn_cfg &c) { return kr_vns_sdp_vsn_cfg(0, c.bytes().data()); }
    static uint32_t define(const svcpath &p) { return kr_vns_sdp_svcpath_cfg(0, p.bytes().data()); }
    static uint32_t vsn_mac(uint16_t index, const Mac &mac)
    {
        uint8_t rec[16] = {};
        kr_put_le16(rec, index);
        memcpy(rec + 8, mac.data(), 6);
        return (uint32_t)kr_vns_sdp_ppcfg(6, rec);
    }
    static int bind(uint32_t ltl, uint16_t path, uint32_t operation = 7)
    {
        uint8_t rec[16] = {};
        kr_put_le16(rec + 2, path);
        kr_put_le32(rec + 8, ltl);
        return kr_vns_sdp_ppcfg(operation, rec);
    }
    // A port in use.
    static kr_port_entry_t *port(uint32_t ltl)
    {
        uint8_t type[4];
        kr_put_le32(type, kr_ltl_is_virt(ltl) ? KR_PORT_TYPE_VIRT : KR_PORT_TYPE_PHYS);
        EXPECT_EQ(kr_create_port(ltl, type), 0) << ltl;
        return kr_get_valid_port_entry(ltl);
    }
    // Operation 459's reply.
    static Bytes info(uint32_t index)
    {
        Bytes b(44, 0xEE);
        EXPECT_EQ(kr_vns_sdp_get_vsn_info(index, b.data()), 0u);
        return b;
    }
    // The node count of 'bd' as operation 575 gives it.
    static uint16_t bd_count(uint32_t bd)
    {
        Bytes b(8204, 0);
        uint32_t len = (uint32_t)b.size();
        EXPECT_EQ(kr_vns_sdp_get_genericdata(15, b.data(), &len), 0u);
        return kr_get_le16(&b[2 * bd]);
    }
    // The 43 counters of a node through operation 564.
    static std::vector<uint64_t> counters(uint32_t index)
    {
        Bytes b(344, 0);
        uint32_t len = 344;
        EXPECT_EQ(vns_sdp_get_pktstats(index, b.data(), &len), 0u);
        std::vector<uint64_t> out(43);
        for (size_t i = 0; i < 43; i++) out[i] = kr_get_le64(&b[8 * i]);
        return out;
    }
    static std::string cookie(uint32_t index)
    {
        char text[24];
        snprintf(text, sizeof text, "%p", static_cast<void *>(&vsn(index)));
        return text;
    }
    // The ARP cache knows 'ip' in hardware bridge domain 'bd' at 'mac': VLAN
    // bridge domains are made until 'bd' has its table, and the address is
    // learnt as an ARP answer (a sticky entry of a node tells the node). The
    // service port, whose MAC the nodes' resolves send from, is made too.
    static void arp_knows(uint32_t bd, uint32_t ip, const Mac &mac)
    {
        if (kr_get_valid_port_entry(KR_LTL_SDP) == nullptr) memset(port(KR_LTL_SDP)->mac, 0x06, 6);
        ASSERT_NO_FATAL_FAILURE(make_bd(bd));
        kr_arp_in_learn(bd, ip, mac.data());
    }
    static void make_bd(uint32_t bd)
    {
        for (uint16_t vlan = 100; kr_bd_table[bd].arp_table == nullptr && vlan < 4000; vlan++) {
            kr_bd_info_t info{};
            info.vdc = 1;
            info.vlan = vlan;
            info.swbd = vlan;
            info.bd_type = KR_BD_TYPE_VLAN;
            ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &info), 0u);
        }
    }
    // Frames to 'mac' in bridge domain 'bd' leave by the port of 'ltl': the
    // port a node with that MAC sends from.
    static void mac_on_port(uint32_t bd, const Mac &mac, uint32_t ltl)
    {
        ASSERT_NO_FATAL_FAILURE(make_bd(bd));
        if (kr_get_valid_port_entry(ltl) == nullptr) {
            ASSERT_NE(port(ltl), nullptr);
        }
        uint32_t sv = 0;
        ASSERT_EQ(bridge_rtinsert(&ft, mac.data(), 0, ltl, &sv, (uint16_t)bd), 0);
    }
    // A layer-3 node at 'ip' is reached from service interface 'intf'
    // through 'mac' on port 'ltl': the interface's VLAN is that of bridge
    // domain 'bd', where the ARP cache knows 'ip' at 'mac' and frames to
    // 'mac' leave by 'ltl'.
    static void next_hop(uint32_t intf, uint32_t bd, uint32_t ip, const Mac &mac, uint32_t ltl)
    {
        ASSERT_NO_FATAL_FAILURE(arp_knows(bd, ip, mac));
        ASSERT_NO_FATAL_FAILURE(mac_on_port(bd, mac, ltl));
        kr_port_entry_t *e = kr_get_valid_port_entry(intf);
        if (e == nullptr) e = port(intf);
        ASSERT_NE(e, nullptr);
        e->native_vlan = e->cp_info.native_vlan = kr_bd_table[bd].vlan;
    }
    // A layer-3 service interface on 'ltl' with the address 'ip', as the
    // agent's operations leave it.
    static void service_interface(uint32_t ltl, uint32_t ip)
    {
        ASSERT_NE(kr_vns_sdp_l3_xface_table, nullptr);
        if (kr_get_valid_port_entry(ltl) == nullptr) {
            ASSERT_NE(port(ltl), nullptr);
        }
        for (kr_vns_sdp_l3_xface_t &x : kr_vns_sdp_l3_xface_table->xface)
            if (x.ltl == 0 || x.ltl == ltl) {
                if (x.ltl == 0) kr_vns_sdp_l3_xface_table->count++;
                x.ltl = ltl;
                x.ip = ip;
                return;
            }
        FAIL() << "no free service interface";
    }
    // Nothing to do: the cache knows what a case taught it, and a bridge
    // domain that does not exist resolves nothing.
    static void arp_unknown() {}
    // The cache's entry of 'ip' in 'bd' as operation 442 reads it: sticky
    // for the service data path (application 1).
    static bool arp_sticky(uint32_t bd, uint32_t ip)
    {
        uint8_t rec[KR_ARP_ENTRY_INFO_SIZE] = {};
        kr_put_le32(rec + KR_ARPE_IP, ip);
        return kr_arp_get_entry(bd, rec) == 0 && (kr_get_le16(rec + KR_ARPE_FLAGS) & LLE_STICKY) != 0 &&
               kr_get_le32(rec + KR_ARPE_APP) == 1;
    }
    static bool arp_has(uint32_t bd, uint32_t ip)
    {
        uint8_t rec[KR_ARP_ENTRY_INFO_SIZE] = {};
        kr_put_le32(rec + KR_ARPE_IP, ip);
        return kr_arp_get_entry(bd, rec) == 0;
    }
    // The requests the cache sent ("LTL bd address"), oldest first.
    static Texts &arp_requests()
    {
        static Texts sent;
        return sent;
    }
    static std::mutex &arp_requests_lock()
    {
        static std::mutex m;
        return m;
    }
    // Notification 26 or 25 with its 32-byte record.
    static void arp_notify(uint32_t type, uint32_t bd, uint32_t ip, const Mac &mac, uint32_t app, const void *cookie)
    {
        uint8_t rec[32] = {};
        kr_put_le32(rec, bd);
        kr_put_le32(rec + 4, ip);
        memcpy(rec + 8, mac.data(), 6);
        kr_put_le32(rec + 16, app);
        kr_put_le64(rec + 24, (uint64_t)(uintptr_t)cookie);
        kr_dp_send_notify(type, rec, sizeof rec);
    }
    // Moves the driven clock on by 'n' ticks of the wheel.
    static void ticks(uint32_t n) { ASSERT_TRUE(vmksim_ClockAdvance(n * kTickUs)); }

    bool start_ = true;   // a case may start the service data path itself
    bool packets_ = false;   // the packet pool and the scheduler, for lists through every stage
    bool started_ = false;
    uint32_t saved_lanyx_ = 0, saved_api_ = 0;
};

}  // namespace sdp_test
