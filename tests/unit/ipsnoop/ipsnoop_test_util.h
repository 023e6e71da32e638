// What the tests of IP snooping's tables share: the data path started per
// case with its port, bridge-domain and MAC tables and IP snooping, the
// layer-2 device module in the program so that notifications are queued on
// its device 0, ports and bridge domains made for a case, and the IP
// database's notices built field by field from their layout (not with the
// data path's encoder).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krbd.h"
#include "krdhcps.h"
#include "krdhcps_binding_table.h"
#include "kripdb.h"
#include "krlisp_mapcache.h"
#include "krporttable.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "unit/dp_notify_tap.h"
#include "vmksim.h"

namespace snoop_test {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

inline uint32_t ip4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

inline Mac mac_of(uint32_t n) { return {0x00, 0x50, 0x56, (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n}; }

// The 26 bytes of an IP database notice.
struct notice {
    uint8_t opcode;
    uint32_t ip, ltl, old_ltl, bd;
    uint8_t reason;
    Mac mac;
    uint8_t detach = 0;
    Bytes bytes() const
    {
        Bytes b(26, 0);
        for (int i = 0; i < 4; i++) {
            b[0 + i] = (uint8_t)(ip >> (8 * i));
            b[4 + i] = (uint8_t)(ltl >> (8 * i));
            b[8 + i] = (uint8_t)(old_ltl >> (8 * i));
            b[12 + i] = (uint8_t)(bd >> (8 * i));
        }
        b[16] = detach;
        b[18] = opcode;
        b[19] = reason;
        memcpy(&b[20], mac.data(), 6);
        return b;
    }
};
inline notice add(uint32_t ip, uint32_t ltl, uint32_t bd, uint8_t reason, Mac mac) { return {1, ip, ltl, 0, bd, reason, mac}; }
inline notice del(uint32_t ip, uint32_t ltl, uint32_t bd, uint8_t reason, Mac mac, uint8_t detach = 0)
{
    return {2, ip, ltl, 0, bd, reason, mac, detach};
}
inline notice change(uint32_t ip, uint32_t ltl, uint32_t old, uint32_t bd, uint8_t reason, Mac mac)
{
    return {3, ip, ltl, old, bd, reason, mac};
}

inline std::vector<Bytes> bytes_of(const std::vector<notice> &ns)
{
    std::vector<Bytes> out;
    for (const notice &n : ns) out.push_back(n.bytes());
    return out;
}

inline Bytes unhex(const std::string &hex)
{
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    return b;
}

// The driven clock for the whole program: time moves only when a test says.
class ClockEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(vmksim_ClockUseVirtual(1000 * 1000000ull)); }
};
inline ::testing::Environment *const clock_environment = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

class Snoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        vmksim_ModuleSetName(vmk_ModuleCurrentID, "dravik");
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "ipsnoop tests", .heap_limit = 40960000, .macs = true,
                                                  .bds = true, .pvlans = true, .ipsnoop = true, .destroy_ports = true,
                                                  .check_clean = true}));
        dp_test::notify_tap_start();
        overlay_seen().clear();
        lisp_notify_local_ip_tap = [](const kr_ipdb_notify_t *n) {
            Bytes b(KR_IPDB_NOTIFY_SIZE);
            kr_ipdb_notify_encode(n, b.data());
            std::lock_guard<std::mutex> g(overlay_seen_lock());
            overlay_seen().push_back(b);
        };
        dp_test::log_clear();
    }
    void TearDown() override
    {
        for (uint32_t hwbd : bds_) {
            uint32_t destroyer = KR_BD_CREATOR_AGENT;
            kr_bd_destroy(hwbd, &destroyer, 0);
        }
        bds_.clear();
        kr_dhcps_walk_watch = nullptr;
        lisp_notify_local_ip_tap = nullptr;
        dp_test::notify_refuse(false);
        dp_test::notify_take();
        dp_test::dp_stop();
    }

    // A port in use; a virtual one gets the virtual interface index 0x1c000000 + LTL.
    static kr_port_entry_t *port(uint32_t ltl, const char *uuid = nullptr)
    {
        uint8_t type[4];
        kr_put_le32(type, kr_ltl_is_virt(ltl) ? KR_PORT_TYPE_VIRT : KR_PORT_TYPE_PHYS);
        EXPECT_EQ(kr_create_port(ltl, type), 0) << ltl;
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        if (e != nullptr && kr_ltl_is_virt(ltl)) e->veth_if_index = 0x1c000000 + ltl;
        if (e != nullptr && uuid != nullptr) {
            memset(e->vm_uuid, 0, sizeof e->vm_uuid);
            strncpy(e->vm_uuid, uuid, sizeof e->vm_uuid - 1);
        }
        return e;
    }
    // A bridge domain for VLAN 'vlan'; its hardware number.
    uint32_t vlan_bd(uint16_t vlan)
    {
        kr_bd_info_t info{};
        info.vdc = 1;
        info.vlan = vlan;
        info.swbd = vlan;
        info.bd_type = KR_BD_TYPE_VLAN;
        EXPECT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &info), 0u);
        bds_.push_back(info.hwbd);
        return info.hwbd;
    }

    static void learn(uint32_t ip, uint32_t ltl, uint32_t bd, uint8_t reason = 0, Mac mac = mac_of(1))
    {
        kr_ipdb_entry_t r{};
        r.ip_addr = ip;
        r.ltl = ltl;
        r.bd = bd;
        r.reason = reason;
        memcpy(r.mac, mac.data(), 6);
        kr_ipdb_learn_ip(&r);
    }
    static void unlearn(uint32_t ip, uint32_t ltl, uint32_t bd, uint8_t reason = 0, Mac mac = {})
    {
        kr_ipdb_entry_t r{};
        r.ip_addr = ip;
        r.ltl = ltl;
        r.bd = bd;
        r.reason = reason;
        memcpy(r.mac, mac.data(), 6);
        kr_ipdb_unlearn_ip(&r);
    }

    // The notices queued since the last look: notification 16's data, and the
    // overlay's calls, which must carry the same bytes.
    static std::vector<Bytes> notices()
    {
        std::vector<Bytes> out;
        for (const dp_test::notice_t &n : dp_test::notify_take())
            if (n.type == KR_DP_NOTIFY_IPDB) out.push_back(n.data);
        return out;
    }
    // The overlay's notices seen since the last look (the map cache itself
    // is not started here).
    static std::vector<Bytes> &overlay_seen()
    {
        static std::vector<Bytes> seen;
        return seen;
    }
    // Notices come from every thread of a stress test.
    static std::mutex &overlay_seen_lock()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<Bytes> overlay_calls()
    {
        std::vector<Bytes> out;
        std::lock_guard<std::mutex> g(overlay_seen_lock());
        out.swap(overlay_seen());
        return out;
    }
    // Both views of the notices since the last look, checked equal to 'want'.
    static void expect_notices(const std::vector<notice> &want)
    {
        const std::vector<Bytes> w = bytes_of(want);
        EXPECT_EQ(notices(), w) << "notification 16";
        EXPECT_EQ(overlay_calls(), w) << "the overlay's calls";
    }

    // Every entry of the IP table through operation 433 from a zeroed record.
    static std::vector<Bytes> walk_433(uint32_t *last_status = nullptr)
    {
        std::vector<Bytes> out;
        uint8_t rec[KR_IPDB_RECORD_SIZE] = {};
        uint32_t st;
        while ((st = kr_ipdb_get_next_ip_table_entry(0, rec)) == 0 && kr_get_le32(rec) != 0 && out.size() < 4096)
            out.emplace_back(rec, rec + sizeof rec);
        if (last_status != nullptr) *last_status = st;
        return out;
    }

    std::vector<uint32_t> bds_;
};

}  // namespace snoop_test
