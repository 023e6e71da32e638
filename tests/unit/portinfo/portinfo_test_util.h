// The data path as the port-information, whole-port, stored-data, in-band and
// iSCSI tests need it, started per case: the port table with its LTL maps,
// the MAC table, the bridge domains and the private-VLAN table, and the host
// with its portset so that ports have host devices and names.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_host_ports.h"
#include "krbd.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "unit/dp_env.h"
#include "unit/host_env.h"

namespace portinfo_test {

constexpr uint32_t P = KR_LTL_PRIV_FLAG;
constexpr uint32_t A = KR_LTL_ACTUAL_FLAG;

class DataPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "portinfo tests", .heap_limit = 40960000,
                                                  .macs = true, .bds = true, .pvlans = true, .ipsnoop = true,
                                                  .check_clean = true}));
        ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
    }
    void TearDown() override
    {
        for (uint32_t ltl = 0; ltl <= KR_MAX_LTL; ltl++)
            if (kr_port_entry_t *e = kr_get_ltl_port_entry(ltl)) e->platform_device = nullptr;
        dp_test::host_stop();
        dp_test::dp_stop();
    }

    // Creates 'ltl' with 'type' (in the private view when 'priv'); valid.
    static kr_port_entry_t *create(uint32_t ltl, uint32_t type, bool priv = false)
    {
        uint8_t buf[4];
        kr_put_le32(buf, type);
        EXPECT_EQ(kr_create_port(ltl | (priv ? P : 0), buf), 0) << ltl;
        return kr_get_valid_port_entry(ltl);
    }
    // Gives 'entry' a connected host port named 'name' as its device.
    void attach(kr_port_entry_t *entry, vmksim_PortKind kind, const std::string &name)
    {
        devices_.push_back((int)dp_test::host_port(kind, name));
        entry->platform_device = &devices_.back();
    }
    template <typename Fn>
    static int put(Fn fn, uint32_t arg, uint32_t value)
    {
        uint8_t buf[4];
        kr_put_le32(buf, value);
        return fn(arg, buf);
    }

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
    static void join(uint32_t hwbd, uint32_t ltl)
    {
        uint8_t buf[4];
        kr_put_le32(buf, ltl);
        EXPECT_EQ(kr_add_bd_port(hwbd, buf), 0u) << ltl;
    }
    static bool in_bd(uint32_t hwbd, uint32_t ltl)
    {
        uint8_t cursor[4];
        kr_put_le32(cursor, 0xFFFFFFFF);
        while (kr_get_next_bd_port(hwbd, cursor) == 0)
            if (kr_get_le32(cursor) == ltl) return true;
        return false;
    }

private:
    std::deque<int> devices_;   // the devices' ids, at stable addresses
};

}  // namespace portinfo_test
