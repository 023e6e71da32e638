// The host configuration processed from two sides at once, as on a host: the
// host-state hook hands a new value of the property to the data path in the
// host's property-change context while read jobs of the helper world process
// the stored one, and update jobs rebuild it. The host opaque-data lock
// serialises them: every run succeeds and every LACP entry ends as one of
// the texts gave it, never mixed. Also the order of the two locks, which the
// stand-in's lock ranks check: host opaque-data lock, then LACP table lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dravik.h"
#include "host_records.h"
#include "kr_bytes.h"
#include "kr_host_ports.h"
#include "krcard.h"
#include "krhost_od.h"
#include "krhostdata.h"
#include "krlacp.h"
#include "krporttable.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "unit/dp_notify_tap.h"
#include "unit/helper_world.h"
#include "unit/host_env.h"
#include "vmksim.h"
#include "vmksim_dvs.h"

namespace {

using namespace host_records;

constexpr uint32_t kUplinks[] = {17, 18, 19, 20};

class HostOdThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        dp_test::dp_parts_t parts;
        parts.destroy_ports = true;
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start(parts));
        ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
        vmksim_DVSStoreClear();
        ASSERT_EQ(kr_host_od_lock_init(), 0);
        area_.assign(KR_HOST_OD_AREA_SIZE, 0);
        kr_host_od_set_prop_buf_ptrs(area_.data());
        kr_host_od_register_features();
        dp_test::notify_tap_start();
        uint32_t len = 5;
        ASSERT_EQ(kr_set_card_switch_alias(0, "dvs0", &len), 0);
        for (uint32_t ltl : kUplinks) {
            uint8_t t[4];
            kr_put_le32(t, KR_PORT_TYPE_PHYS);
            ASSERT_EQ(kr_create_port(ltl, t), 0);
        }
        dp_test::log_clear();
    }
    void TearDown() override
    {
        EXPECT_TRUE(dp_test::helper_world_drained());
        dp_test::notify_take();
        kr_host_od_set_prop_buf_ptrs(nullptr);
        kr_host_od_lock_exit();
        vmksim_DVSStoreClear();
        dp_test::host_stop();
        dp_test::dp_stop();
    }
    // A host text giving every uplink (channel, mode, priority) = (ch, ch + 1, ch + 2).
    static std::string text_for(uint32_t ch)
    {
        Bytes entries;
        for (uint32_t ltl : kUplinks) {
            Bytes e = lacp_entry(ltl, kr_get_dv_port_id(ltl), ch, ch + 1, ch + 2);
            entries.insert(entries.end(), e.begin(), e.end());
        }
        return host_text(entries, 4);
    }
    std::vector<uint8_t> area_;
};

TEST_F(HostOdThreads, TheHostStateHookAndReadJobsProcessThePropertyAtOnce)
{
    const std::string stored = text_for(10), delivered = text_for(20);
    ASSERT_EQ(vmk_DVSHostPropSet("dvs0", "com.velmora.wyr.host.config", stored.c_str(),
                                 static_cast<uint32_t>(stored.size() + 1)),
              VMK_OK);
    constexpr int kRounds = 200;
    std::atomic<int> hook_failures{0};
    std::thread hook([&] {
        for (int i = 0; i < kRounds; i++) {
            wyr_host_rec_t rec{"dvs0", delivered.c_str(), static_cast<uint32_t>(delivered.size() + 1)};
            if (wyr_host_state(WYR_HOST_DATA, &rec) != 0) hook_failures++;
        }
    });
    int refused = 0;
    for (int i = 0; i < kRounds; i++) {
        if (krplatform_read_and_process_host_data() != 0) refused++;
        // Now and then a rebuild from the table as it is, which the next read parses.
        if (i % 20 == 0 && krplatform_update_host_data() != 0) refused++;
    }
    hook.join();
    ASSERT_TRUE(dp_test::helper_world_drained());
    EXPECT_EQ(hook_failures.load(), 0);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(dp_test::log_count("Error in processing host data"), 0);
    EXPECT_EQ(dp_test::log_count("Failed to get host data"), 0);
    for (uint32_t ltl : kUplinks) {
        SCOPED_TRACE(ltl);
        const kr_lacp_port_t *row = kr_lacp_get_port(ltl);
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(row->channel_no == 10 || row->channel_no == 20) << row->channel_no;
        EXPECT_EQ(row->channel_mode, row->channel_no + 1) << "an entry mixed from two texts";
        EXPECT_EQ(row->port_priority, row->channel_no + 2) << "an entry mixed from two texts";
    }
}

TEST_F(HostOdThreads, LockRanksCheckHostDataThenLacpTable)
{
    ASSERT_NE(kr_host_od_lock, nullptr);
    ASSERT_NE(kr_lacp_config_table_lock, nullptr);
    for (uint32_t ltl : kUplinks) kr_lacp_get_port(ltl)->channel_no = 3;
    const uint64_t before = vmksim_LockViolations();
    // Building and parsing take the LACP table lock inside the host data lock.
    std::string text(KR_HOST_OD_AREA_SIZE, '\0');
    ASSERT_EQ(kr_host_od_config_get(text.data(), KR_HOST_OD_AREA_SIZE), 0);
    ASSERT_EQ(kr_process_host_data(0, text_for(30).c_str(), static_cast<uint32_t>(text_for(30).size() + 1)), 0);
    EXPECT_EQ(kr_lacp_get_port(17)->channel_no, 30u);
    EXPECT_EQ(vmksim_LockViolations(), before) << vmksim_LastLockViolation();
    // The other order is what the ranks refuse.
    vmk_SpinlockLock(kr_lacp_config_table_lock);
    vmk_SpinlockLock(kr_host_od_lock);
    vmk_SpinlockUnlock(kr_host_od_lock);
    vmk_SpinlockUnlock(kr_lacp_config_table_lock);
    EXPECT_EQ(vmksim_LockViolations(), before + 1);
    const std::string report = vmksim_LastLockViolation();
    EXPECT_NE(report.find("lock rank violation"), std::string::npos) << report;
    EXPECT_NE(report.find("rix_kr_host_od_lock_init"), std::string::npos) << report;
}

}  // namespace
