// What the host switch tests share: the data path's tables started per case
// with the host port tables at their load values and the virtual ports made,
// the notifications sent to the agent, and the log lines of the module.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dravik.h"
#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kr_host_ports.h"
#include "kr_placeholders.h"
#include "krcard.h"
#include "krporttable.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"

namespace hostports_test {

using dp_test::log_clear;
using dp_test::log_count;
using dp_test::log_lines;

// One notification to the agent as the sending entry got it.
struct Notice {
    uint32_t type;
    std::vector<uint8_t> data;
};
inline std::vector<Notice> g_notices;
inline int record_notice(uint32_t type, const void *data, uint32_t len)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    g_notices.push_back({type, std::vector<uint8_t>(p, p + len)});
    return 0;
}

class HostTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        kr_placeholder_reset();
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "host port tables", .heap_limit = 40960000,
                                                  .macs = true, .bds = true, .pvlans = true,
                                                  .destroy_ports = true}));
        kr_max_veth_ports = KR_MAX_VETH_PORTS_LIMIT;
        kr_host_port_tables_reset();
        ASSERT_EQ(kr_virtual_linecard_init(), 0);
        memset(&kr_veth_vns_plessor, 0, sizeof kr_veth_vns_plessor);
        memset(&kr_veth_arp_plessor, 0, sizeof kr_veth_arp_plessor);
        memset(kr_switch_uuid_cache, 0, sizeof kr_switch_uuid_cache);
        kr_placeholder_reset();
        g_notices.clear();
        kr_dp_notify_hook = record_notice;
        kr_debug_print_dravik = KR_DEBUG_ALL;
        log_clear();
    }
    void TearDown() override
    {
        kr_dp_notify_hook = nullptr;
        kr_debug_print_dravik = KR_DEBUG_DEFAULT;
        dp_test::dp_stop();
        kr_host_port_tables_reset();
        kr_placeholder_reset();
    }
};

}  // namespace hostports_test
