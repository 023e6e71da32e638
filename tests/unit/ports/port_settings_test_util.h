// The data path as the port-settings and port-channel tests need it, started
// per case: the platform, the log ring, the infrastructure, the data-path
// heap and a lock domain, the port table with its LTL maps, the MAC table and
// the bridge domains. Helpers make ports and channels, call the u32
// operations and read back the syslog notifications.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "unit/dp_notify_tap.h"
#include "krbd.h"
#include "krcard.h"
#include "krpc_loadbal.h"
#include "krport_link.h"
#include "krport_sec.h"
#include "krport_stats.h"
#include "krportchannel.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"

namespace port_settings_test {

constexpr uint32_t P = KR_LTL_PRIV_FLAG;
constexpr uint32_t A = KR_LTL_ACTUAL_FLAG;
constexpr uint32_t UP = KR_PORT_STATE_UP;
constexpr uint32_t DOWN = KR_PORT_STATE_DOWN;

// The syslog notifications sent since the last clear: facility and text.
struct Syslog {
    uint32_t severity;
    std::string tag;
    std::string text;
};

class DataPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        dp_test::notify_tap_start();
        syslogs().clear();
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "port settings tests", .heap_limit = 40960000,
                                                  .macs = true, .bds = true, .pvlans = true, .check_clean = true}));
    }

    void TearDown() override
    {
        dp_test::dp_stop();
        kr_card.uufb_enabled = 0;
    }

    // Creates 'ltl' with 'type' (in the private view when 'priv'); valid.
    static kr_port_entry_t *create(uint32_t ltl, uint32_t type, bool priv = false)
    {
        uint8_t buf[4];
        kr_put_le32(buf, type);
        EXPECT_EQ(kr_create_port(ltl | (priv ? P : 0), buf), 0) << ltl;
        return kr_get_valid_port_entry(ltl);
    }
    static kr_port_entry_t *entry(uint32_t ltl) { return kr_get_ltl_port_entry(ltl); }

    template <typename Fn>
    static int put(Fn fn, uint32_t arg, uint32_t value)
    {
        uint8_t buf[4];
        kr_put_le32(buf, value);
        return fn(arg, buf);
    }
    // Status and value of a u32 getter (0xDEADBEEF when not written).
    template <typename Fn>
    static std::pair<int, uint32_t> get(Fn fn, uint32_t arg)
    {
        uint8_t buf[4];
        kr_put_le32(buf, 0xDEADBEEF);
        int rc = fn(arg, buf);
        return {rc, kr_get_le32(buf)};
    }

    // A port channel of entry 'index' (LTL 561 + index) recording its entry.
    static kr_port_entry_t *make_channel(uint32_t index)
    {
        kr_port_entry_t *pc = create(KR_LTL_PC_FIRST + index, KR_PORT_TYPE_CHAN);
        EXPECT_EQ(put(kr_set_port_pc_entry_index, KR_LTL_PC_FIRST + index, index), 0);
        EXPECT_EQ(put(kr_set_channel_port_index, index, KR_LTL_PC_FIRST + index), 0);
        return pc;
    }
    // Sub-group 'sg' of channel 'index' holds 'members', the slots filled in turn.
    static void set_members(uint32_t index, uint32_t sg, const std::vector<uint32_t> &members)
    {
        kr_portchannel_entry_t &pce = kr_portchannel_table[index];
        pce.num_ports[sg] = (uint32_t)members.size();
        for (uint32_t k = 0; k < KR_PC_MAX_MEMBERS; k++)
            pce.mem_lltl[sg][k] = members.empty() ? 0 : members[k % members.size()];
    }

    // The syslog notifications device 0 queued so far (moved in at every look).
    static std::vector<Syslog> &syslogs()
    {
        static std::vector<Syslog> s;
        for (const dp_test::notice_t &n : dp_test::notify_take()) {
            if (n.type != 8 || n.data.size() != KR_SYSLOG_NOTIFY_SIZE) continue;
            const uint8_t *rec = n.data.data();
            char tag[KR_SYSLOG_TAG_SIZE + 1] = {};
            char text[KR_SYSLOG_TEXT_SIZE + 1] = {};
            memcpy(tag, rec + KR_SYSLOG_TAG_OFF, KR_SYSLOG_TAG_SIZE);
            memcpy(text, rec + KR_SYSLOG_TEXT_OFF, KR_SYSLOG_TEXT_SIZE);
            s.push_back({kr_get_le32(rec), tag, text});
        }
        return s;
    }
};

}  // namespace port_settings_test
