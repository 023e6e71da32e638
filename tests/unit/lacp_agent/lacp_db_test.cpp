// The LACP database against a running host's data path: the host's own LACP
// configuration read with operation 536 (written with 535) when the host
// joins the distributed switch, the restart of every configured port when
// the supervisor is lost, and notification 20, as the data path sends it
// and in its layout. Link state, the channel type and the port's LACP mark
// are the data path's own; the system VLAN is answered by the test where it
// says so.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <poll.h>

#include "agent_env.h"
#include "dpa_platform.h"
#include "unit/host_opaque/host_records.h"
#include "vmkdev.h"
#include "kr_bytes.h"
#include "kr_lacp_db.h"
#include "kr_lacp_fsm_ac.h"
#include "kr_lacp_proto.h"
#include "krdebug.h"
#include "lacp_env.h"

namespace {

using namespace agent_env;

host_cfg config()
{
    host_cfg c;
    c.name = "lacp_db";
    c.uplinks = 4;
    c.peers = 1;
    c.handlers = true;
    return c;
}
::testing::Environment *const host = use_host(config());

constexpr uint32_t OP_SET_HOST_CONFIG = 535, OP_GET_CHANNEL_TYPE = 580, OP_GET_PORT_IS_LACP = 394;
constexpr uint32_t OP_SET_HEARTBEAT = 194, OP_IS_PRIV_PORT = 209, OP_SET_PORT_IS_LACP = 393;
constexpr uint32_t OP_SET_CHANNEL_TYPE = 579, OP_GET_NEXT_VALID_PORT = 25;

// Notification 20 as the data path lays it out: u32 count, then {LTL,
// channel number plus one, mode, priority} entries, 516 bytes in all.
std::vector<uint8_t> host_data(std::initializer_list<std::array<uint32_t, 4>> entries, int32_t count = -1)
{
    std::vector<uint8_t> b(KR_LACP_HOST_DATA_SIZE, 0);
    kr_put_le32(b.data(), count >= 0 ? (uint32_t)count : (uint32_t)entries.size());
    size_t off = 4;
    for (const auto &e : entries) {
        for (uint32_t w : e) {
            kr_put_le32(&b[off], w);
            off += 4;
        }
    }
    return b;
}

// The agent's calls that turned the LACP offload on (operation 530 with 1).
size_t offload_on_calls()
{
    size_t n = 0;
    for (const dp_call &c : calls_of(530))
        if (c.sent.size() == 4 && kr_get_le32(c.sent.data()) == 1) n++;
    return n;
}

int notify(std::vector<uint8_t> b) { return kr_lacp_proc_host_data_update(b.data()); }

void host_config(uint32_t ltl, uint32_t channel_field, uint32_t mode, uint32_t priority)
{
    uint8_t rec[12];
    kr_put_le32(rec, channel_field);
    kr_put_le32(rec + 4, mode);
    kr_put_le32(rec + 8, priority);
    ASSERT_EQ(dp(OP_SET_HOST_CONFIG, ltl, 2, rec, sizeof rec), 0);
}

// The value the agent handed operation 'op' for 'ltl', or -1.
int64_t sent32(uint32_t op, uint32_t ltl)
{
    for (const dp_call &c : calls_of(op))
        if (c.arg == ltl && c.sent.size() >= 4) return kr_get_le32(c.sent.data());
    return -1;
}

class LacpDb : public AgentTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(channel_open()) << "the host did not start";
        record_agent();
        ASSERT_NO_FATAL_FAILURE(lacp_env::start(false));
        overrides()[OP_IS_PRIV_PORT] = {0, 1};             // every uplink carries a system VLAN
        saved_db_ = kr_debug_print_kr_lacp_db;
        saved_proto_ = kr_debug_print_kr_lacp_proto;
        kr_debug_print_kr_lacp_db |= KR_LVL_DEBUG | KR_LVL_INFO;
        kr_debug_print_kr_lacp_proto |= KR_LVL_DEBUG | KR_LVL_INFO;
        for (uint32_t ltl = 17; ltl <= 20; ltl++) ASSERT_NO_FATAL_FAILURE(host_config(ltl, 0, 0, 0));
        clear_records();
    }
    void TearDown() override
    {
        lacp_env::stop();
        kr_debug_print_kr_lacp_db = saved_db_;
        kr_debug_print_kr_lacp_proto = saved_proto_;
        dp_set32(OP_SET_HEARTBEAT, 0, 0);
        release_agent();
    }
    uint32_t saved_db_ = 0, saved_proto_ = 0;
};

TEST_F(LacpDb, HostDataEntries)
{
    const std::string fn = "kr_lacp_proc_host_data_update";
    // A non-uplink entry is logged and the next one applied: headless, link
    // up, system VLAN, so the protocol starts.
    ASSERT_EQ(notify(host_data({{50, 3, 1, 100}, {17, 3, 1, 100}})), 0);
    EXPECT_TRUE(logged("LACP_AGENT_INTERNAL_ERR " + fn + ": Rcvd Host data update for non-phy LTL 50"));
    kr_lacp_port_t *p = kr_lacp_db_get_port(17);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->config.channel_no, 2u);
    EXPECT_EQ(p->config.mode, 1);
    EXPECT_EQ(p->config.priority, 100);
    EXPECT_EQ(p->config.state, KR_LACP_PORT_STATE_UP);
    EXPECT_EQ(p->fsm.cur_state, KR_LACP_ST_DETACHED_LAG_UNDETERMINED);
    EXPECT_TRUE(logged(fn + ":Started protocol for LTL 17"));
    EXPECT_EQ(offload_on_calls(), 1u);
    EXPECT_EQ(dp_read32(OP_GET_PORT_IS_LACP, 17), 1u);
    EXPECT_EQ(dp_read32(OP_GET_CHANNEL_TYPE, 17), 5u) << "mode 1";

    // The same entry again changes nothing.
    clear_records();
    ASSERT_EQ(notify(host_data({{17, 3, 1, 100}})), 0);
    EXPECT_TRUE(logged(fn + ":No change in LACP Config for LTL 17"));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(p->fsm.cur_state, KR_LACP_ST_DETACHED_LAG_UNDETERMINED);
    const uint16_t hist = p->fsm.hist_next;

    // A changed priority takes the port down and, headless, starts it again.
    clear_records();
    ASSERT_EQ(notify(host_data({{17, 3, 1, 200}})), 0);
    EXPECT_TRUE(logged(fn + ":LTL(17) :: Priority changed (100 --> 200)"));
    EXPECT_TRUE(logged(fn + ": Re initializing protocol on LTL 17"));
    EXPECT_EQ(p->config.priority, 200);
    ASSERT_EQ(p->fsm.hist_next, hist + 2);
    EXPECT_EQ(p->fsm.history[hist].event, KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN);
    EXPECT_EQ(p->fsm.history[hist + 1].event, KR_LACP_EV_LACP_ENABLED_AND_PORT_UP);
    EXPECT_EQ(p->fsm.cur_state, KR_LACP_ST_DETACHED_LAG_UNDETERMINED);
    EXPECT_EQ(sent32(OP_SET_PORT_IS_LACP, 17), 1);

    // With the supervisor link up only the stored configuration changes.
    ASSERT_EQ(dp_set32(OP_SET_HEARTBEAT, 0, 1), 0);
    clear_records();
    ASSERT_EQ(notify(host_data({{17, 3, 2, 200}})), 0);
    EXPECT_TRUE(logged(fn + ":LTL(17) :: Mode changed (1 --> 2)"));
    EXPECT_TRUE(logged(fn + ":RIX in headfull mode, Not proceeding with LACP proto bringup for LTL 17"));
    EXPECT_EQ(p->config.mode, 2);
    EXPECT_EQ(p->fsm.cur_state, KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED);
    EXPECT_EQ(calls_of(OP_SET_CHANNEL_TYPE).size(), 0u);
    ASSERT_EQ(dp_set32(OP_SET_HEARTBEAT, 0, 0), 0);

    // Channel field 0 deletes the entry and its stored host configuration; a
    // second one finds no entry.
    clear_records();
    ASSERT_EQ(notify(host_data({{17, 0, 2, 200}})), 0);
    EXPECT_TRUE(logged(fn + ": LTL 17 with invalid channel no"));
    EXPECT_EQ(kr_lacp_db_get_port(17), nullptr);
    auto cleared = calls_of(OP_SET_HOST_CONFIG);
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0].arg, 17u);
    EXPECT_EQ(cleared[0].sent, bytes(12, 0)) << "cleared";
    clear_records();
    ASSERT_EQ(notify(host_data({{17, 0, 2, 200}})), 0);
    EXPECT_TRUE(logged("LACP Port Entry NULL for LTL 17 during Port Delete"));
    EXPECT_TRUE(calls_of(OP_SET_HOST_CONFIG).empty());
}

// The management plane pushes the host configuration text (its records as
// another host would have stored them): the data path parses it, finds LTL
// 18's configuration changed and sends notification 20 on layer-2 device 0,
// which the test reads as the agent would and hands to the handler.
TEST_F(LacpDb, NotificationTwentyAsTheDataPathSendsIt)
{
    int fd = vmkdev_open(KR_AIPC_DEVICE, O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0) << "layer-2 device 0";
    static uint8_t frame[65536];
    while (vmkdev_read(fd, frame, sizeof frame) > 0) {
    }
    using namespace host_records;
    // The uplink's distributed port as the data path knows it (operation 428).
    static uint8_t info[705];
    ASSERT_EQ(dp(428, 18, 1, info, sizeof info), 0);
    const uint32_t dvport = kr_get_le32(info + 157);
    const Bytes text = [dvport] {
        std::string t = b64(blob(cat({kInfra, lacp_record(1, lacp_entry(18, dvport, 3, 1, 100))})));
        return Bytes(t.begin(), t.end());
    }();
    std::string hex;
    for (uint8_t c : text) {
        char h[3];
        snprintf(h, sizeof h, "%02x", c);
        hex += h;
    }
    ASSERT_EQ(ctl("host-config dvs0 " + hex), "ok\n");
    std::vector<uint8_t> payload;
    // Device 0 carries the module's other frames too.
    for (int tries = 0; tries < 2000 && payload.empty(); tries++) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = vmkdev_read(fd, frame, sizeof frame);
        if (n >= 110 && kr_get_be32(frame + 106) == 20) payload.assign(frame + 110, frame + n);
    }
    vmkdev_close(fd);
    ASSERT_EQ(payload.size(), KR_LACP_HOST_DATA_SIZE) << "notification 20 from the data path";
    EXPECT_EQ(kr_get_le32(payload.data()), 1u) << "one entry";
    ASSERT_EQ(kr_lacp_proc_host_data_update(payload.data()), 0);
    kr_lacp_port_t *p = kr_lacp_db_get_port(18);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->config.channel_no, 2u);
    EXPECT_EQ(p->config.mode, 1);
    EXPECT_EQ(p->config.priority, 100);
    EXPECT_EQ(p->fsm.cur_state, KR_LACP_ST_DETACHED_LAG_UNDETERMINED) << "headless on an up system uplink";
    uint8_t rec[12] = {};
    ASSERT_EQ(dp(536, 18, 1, rec, sizeof rec), 0);
    EXPECT_EQ(kr_get_le32(rec), 3u) << "the data path's own row took the text";
}

TEST_F(LacpDb, HostDataStartsOnlyOnAnUpSystemUplink)
{
    const std::string fn = "kr_lacp_proc_host_data_update";
    ctl("port link vmnic1 down");
    ASSERT_EQ(notify(host_data({{18, 2, 2, 7}})), 0);
    EXPECT_TRUE(logged(fn + ":Link not UP for LTL 18"));
    ctl("port link vmnic1 up");
    overrides().erase(OP_IS_PRIV_PORT);   // the data path's answer: no system VLAN
    ASSERT_EQ(notify(host_data({{19, 2, 2, 7}})), 0);
    EXPECT_TRUE(logged(fn + ":LTL 19 not System Port"));
    for (uint32_t ltl : {18u, 19u}) {
        ASSERT_NE(kr_lacp_db_get_port(ltl), nullptr) << "the configuration is kept";
        EXPECT_EQ(kr_lacp_db_get_port(ltl)->fsm.cur_state, KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED);
    }
    EXPECT_TRUE(calls_of(OP_SET_CHANNEL_TYPE).empty());
    EXPECT_TRUE(offload_on_calls() == 0);
}

TEST_F(LacpDb, HostDataBoundsItsCountAndRefusesNoPayload)
{
    std::vector<std::array<uint32_t, 4>> all(32, {50, 1, 1, 1});
    std::vector<uint8_t> b = host_data({}, 40);
    for (size_t i = 0; i < all.size(); i++)
        for (size_t k = 0; k < 4; k++) kr_put_le32(&b[4 + 16 * i + 4 * k], all[i][k]);
    ASSERT_EQ(b.size(), 516u) << "a read past the payload shows under AddressSanitizer";
    ASSERT_EQ(notify(b), 0);
    EXPECT_TRUE(logged("LACP_AGENT_INV_ARGS kr_lacp_proc_host_data_update: Host data count 40 above 32, taking 32"));
    EXPECT_EQ(log_count("Rcvd Host data update for non-phy LTL 50"), 32u);
    EXPECT_EQ(notify(host_data({}, 0)), 0);
    EXPECT_EQ(kr_lacp_proc_host_data_update(nullptr), -1);
    EXPECT_TRUE(logged("LACP_AGENT_INV_ARGS kr_lacp_proc_host_data_update: NULL Arg !!"));
}

TEST_F(LacpDb, ProcessDbRestartsEveryConfiguredPortButAnAggregatedOne)
{
    kr_lacp_port_t *up = lacp_env::port(17, KR_LACP_ST_COLLECTING_AND_DISTRIBUTING, 1, 1);
    kr_lacp_port_t *mid = lacp_env::port(18, KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED, 1, 1);
    kr_lacp_port_t *down = lacp_env::port(19, KR_LACP_ST_WAIT_CHANNEL_SELECT, 1, 2);
    kr_lacp_port_t *bad = lacp_env::port(20, KR_LACP_ST_WAIT_CHANNEL_SELECT, 1, 0);
    ASSERT_TRUE(up && mid && down && bad);
    // A bring-up of 18 still waits: it is purged with status 5.
    ASSERT_EQ(kr_lacp_trigger_event(0, 18, KR_LACP_EV_LACP_ENABLED_AND_PORT_UP, KR_FSM_EV_START_TXN, nullptr), 1);
    mid->fsm.cur_state = KR_LACP_ST_WAIT_CHANNEL_SELECT;
    ctl("port link vmnic2 down");
    clear_records();
    kr_lacp_process_db();
    EXPECT_TRUE(logged("Proc LACP DB:LTL 17's Protocol State already UP"));
    EXPECT_EQ(up->fsm.cur_state, KR_LACP_ST_COLLECTING_AND_DISTRIBUTING);
    EXPECT_TRUE(logged("TXN_Entry Completed: EVENTID(15), USER(0), RID(18), Status (5)"));
    EXPECT_TRUE(logged("Proc LACP DB:Started protocol for LTL 18"));
    EXPECT_EQ(mid->fsm.cur_state, KR_LACP_ST_DETACHED_LAG_UNDETERMINED) << "down (16), then up (15)";
    EXPECT_NE(mid->fsm.txn_head, nullptr) << "the new bring-up's transaction";
    EXPECT_EQ(dp_read32(OP_GET_CHANNEL_TYPE, 18), 5u);
    EXPECT_EQ(dp_read32(OP_GET_PORT_IS_LACP, 18), 1u);
    EXPECT_TRUE(logged("Proc LACP DB:Link not UP for LTL 19"));
    EXPECT_EQ(down->fsm.cur_state, KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED) << "taken down, not started";
    EXPECT_TRUE(logged("Proc LACP DB:LTL 20 Channel(1) Mode(0) invalid"));
    EXPECT_EQ(bad->fsm.cur_state, KR_LACP_ST_WAIT_CHANNEL_SELECT);
    EXPECT_EQ(sent32(OP_SET_CHANNEL_TYPE, 19), -1);
    ctl("port link vmnic2 up");

    // Without a system VLAN the restart stops after the down event.
    overrides().erase(OP_IS_PRIV_PORT);
    clear_records();
    kr_lacp_process_db();
    EXPECT_TRUE(logged("Proc LACP DB:LTL 18 not System Port"));
    EXPECT_EQ(mid->fsm.cur_state, KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED);
    EXPECT_EQ(sent32(OP_SET_CHANNEL_TYPE, 18), -1);
}

TEST_F(LacpDb, JoiningTheSwitchBuildsEntriesFromTheHostConfiguration)
{
    // No uplink has host configuration: no entry is made, and the database
    // still runs (the entry made beforehand is started).
    kr_lacp_port_t *before = lacp_env::port(20, KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED, 2, 1);
    ASSERT_NE(before, nullptr);
    kr_lacp_handle_dvs_add();
    for (uint32_t ltl : {17u, 18u, 19u}) {
        EXPECT_EQ(kr_lacp_db_get_port(ltl), nullptr);
        EXPECT_TRUE(logged("kr_lacp_handle_dvs_add: Skipping LTL " + std::to_string(ltl) + " for LACP Channel config"));
    }
    EXPECT_TRUE(offload_on_calls() == 0);
    EXPECT_TRUE(logged("Proc LACP DB:Started protocol for LTL 20"));
    EXPECT_EQ(before->fsm.cur_state, KR_LACP_ST_DETACHED_LAG_UNDETERMINED);
    EXPECT_EQ(calls_of(OP_GET_NEXT_VALID_PORT).front().arg, 16u) << "the walk starts after LTL 16";

    // Uplink 18 carries a configuration; reading 19's fails.
    ASSERT_NO_FATAL_FAILURE(host_config(18, 3, 1, 100));
    failing_at().insert({536, 19});
    clear_records();
    kr_lacp_handle_dvs_add();
    kr_lacp_port_t *p = kr_lacp_db_get_port(18);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->config.channel_no, 2u);
    EXPECT_EQ(p->config.mode, 1);
    EXPECT_EQ(p->config.priority, 100);
    EXPECT_EQ(p->config.state, KR_LACP_PORT_STATE_UP);
    EXPECT_TRUE(logged("kr_lacp_handle_dvs_add: Constructed LACP Port (DPA) for LTL 18 :: Channel(2), Mode(1), Priority(100)"));
    EXPECT_TRUE(logged("LACP_AGENT_INTERNAL_ERR kr_lacp_handle_dvs_add: Failed to get LACP Host config for LTL 19"));
    EXPECT_EQ(kr_lacp_db_get_port(19), nullptr);
    EXPECT_EQ(offload_on_calls(), 1u);
    EXPECT_TRUE(logged("Proc LACP DB:Started protocol for LTL 18"));

    // The switch's removal deletes every entry and keeps the host configuration.
    clear_records();
    kr_lacp_handle_dvs_remove();
    EXPECT_TRUE(logged("LACP Handle called for DVS Remove Event"));
    EXPECT_EQ(kr_lacp_db_get_port(18), nullptr);
    EXPECT_EQ(kr_lacp_db_get_port(20), nullptr);
    EXPECT_TRUE(calls_of(OP_SET_HOST_CONFIG).empty());
    uint8_t rec[12] = {};
    ASSERT_EQ(dp(536, 18, 1, rec, sizeof rec), 0);
    EXPECT_EQ(kr_get_le32(rec), 3u);
}

}  // namespace
