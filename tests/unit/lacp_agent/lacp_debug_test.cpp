// The LACP agent's debug commands on the agent's test environment: the show
// commands' golden text, local with the transition history and from the
// supervisor without, their argument errors and continuations, and the local
// commands that start and stop LACP on one uplink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "kr_lacp_fsm_ac.h"
#include "kr_lacp_proto.h"
#include "krlacpagent.h"
#include "lacp_env.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

// Reads the file in binary mode, so the comparison with a command's output is byte for byte,
// newlines included. A file that cannot be opened gives an empty string and no error of its own,
// so a wrong name shows up as a failed comparison with whatever the command printed.
std::string golden(const std::string &name)
{
    std::ifstream f(std::string(KR_LACP_GOLDEN_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// What 'fn' printed through the output rule; 'from_supervisor' as the remote
// command agent runs it, with the continuation it left.
template <typename F>
std::pair<std::string, uint32_t> run(F fn, bool from_supervisor)
{
    // The commands print through these globals, so the write pointer has to stand at the start of
    // the buffer before fn runs. 12345 is a continuation no test expects: a command that does not
    // write rix_rcli_more_output leaves it there, and a test that expects 0 then fails.
    memset(rix_rcli_buffer, 0, sizeof rix_rcli_buffer);
    rix_rcli_buffer_ptr = rix_rcli_buffer;
    rix_rcli_fromdpa = from_supervisor ? 1 : 0;
    rix_rcli_more_output = 12345;
    fn();
    // The length is how far fn moved the write pointer, not the distance to the first NUL, so the
    // pointer must be read before it is reset to null below.
    std::string out(rix_rcli_buffer, (size_t)(rix_rcli_buffer_ptr - rix_rcli_buffer));
    rix_rcli_buffer_ptr = nullptr;
    rix_rcli_fromdpa = 0;
    return {out, rix_rcli_more_output};
}
// Keeps the text and drops the continuation as well as the command's return value; a test that
// needs the return value captures it inside its own lambda passed to run().
std::string local(int (*cmd)(const char *), const char *args) { return run([&] { cmd(args); }, false).first; }
std::pair<std::string, uint32_t> remote(int (*cmd)(const char *), const char *args)
{
    return run([&] { cmd(args); }, true);
}

void set_info(kr_lacp_port_info_t *i, uint16_t prio, const uint8_t (&mac)[6], uint16_t key, uint16_t port_prio,
              uint16_t port, uint8_t state)
{
    i->sys_priority = prio;
    memcpy(i->sys_mac, mac, 6);
    i->key = key;
    i->port_priority = port_prio;
    i->port_number = port;
    i->state = state;
}

class LacpDebug : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The history records carry absolute seconds, so the time zone is pinned to make local
        // time conversion the same on each machine. tzset() has to follow setenv() for the C
        // library to take up the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_NO_FATAL_FAILURE(lacp_env::start());
    }
    void TearDown() override { lacp_env::stop(); }

    // Uplink 17 aggregated in channel 7 (internal 6), its history two records.
    static kr_lacp_port_t *aggregated_17()
    {
        static const uint8_t host[6] = {0x02, 0xa7, 0xc3, 0x00, 0x00, 0x3c};
        static const uint8_t partner[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
        kr_lacp_port_t *p = lacp_env::port(17, KR_LACP_ST_COLLECTING_AND_DISTRIBUTING, 6, 1);
        // lacp_env::port() writes one state into both cur_state and prev_state, so the earlier
        // state is set afterwards to make the two differ in the printed text.
        p->fsm.prev_state = KR_LACP_ST_WAIT_HW_PROGRAMMING_TX;
        p->config.priority = 128;
        p->stats[KR_LACP_STAT_TX] = 12;
        p->stats[KR_LACP_STAT_RX] = 11;
        p->sel_info = {LACP_SEL_TYPE_NOT_PROCESSED, LACP_SEL_TYPE_SELECTED};
        // The two halves of the LAG id repeat the priority, MAC, key, port priority and port
        // number given to actor_oper (low) and partner_oper (high) below. Change them together,
        // and the golden files with them.
        p->lag_id.low = {32768, {0x02, 0xa7, 0xc3, 0x00, 0x00, 0x3c}, 6, 0x80, 0x601};
        p->lag_id.high = {65535, {0x52, 0x54, 0x00, 0x12, 0x34, 0x56}, 17, 0xff, 0x2};
        p->fsm.txn_cookie = 5;
        p->fsm.history[0] = {1800000000, 250, 0, KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED,
                             KR_LACP_EV_LACP_ENABLED_AND_PORT_UP, KR_LACP_ST_DETACHED_LAG_UNDETERMINED};
        p->fsm.history[1] = {1800000002, 0, 0, KR_LACP_ST_WAIT_HW_PROGRAMMING_TX, KR_LACP_EV_HW_PROGRAMMING_TX_DONE,
                             KR_LACP_ST_COLLECTING_AND_DISTRIBUTING};
        // With hist_wrapped 0 the valid records are those below hist_next, here slots 0 and 1; a
        // third transition would go to slot 2.
        p->fsm.hist_next = 2;
        p->fsm.hist_wrapped = 0;
        p->port_flags = KR_LACP_PF_ENABLED | KR_LACP_PF_NTT | KR_LACP_PF_NEW_PDU;
        set_info(&p->actor_oper, 32768, host, 6, 0x80, 0x601, 0x3d);
        set_info(&p->partner_oper, 65535, partner, 17, 0xff, 0x2, 0x3f);
        return p;
    }
};

TEST_F(LacpDebug, ShowLtlGoldenLocalWithHistoryRemoteWithout)
{
    aggregated_17();
    EXPECT_EQ(local(pekdpa_cmd_show_lacp_ltl, "17"), golden("show_lacp_ltl_local.txt"));
    EXPECT_EQ(local(pekdpa_cmd_show_lacp_ltl, nullptr), golden("show_lacp_ltl_local.txt")) << "every uplink with an entry";
    EXPECT_EQ(remote(pekdpa_cmd_show_lacp_ltl, "17"), std::make_pair(golden("show_lacp_ltl_remote.txt"), 0u));

    // A wrapped history is shown oldest first, from the next write position.
    kr_lacp_port_t *p = kr_lacp_db_get_port(17);
    // Each slot gets its own index as the microseconds, so the printed text tells which slot a
    // record came from. With hist_next 3 and the wrap mark set, slot 3 is the oldest: the order
    // expected is 3 up to 63, then 0, 1 and 2.
    for (uint16_t i = 0; i < KR_FSM_HIST_SIZE; i++)
        p->fsm.history[i] = {1800000000, i, 0, KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED, KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN,
                             KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED};
    p->fsm.hist_next = 3;
    p->fsm.hist_wrapped = 1;
    const std::string out = local(pekdpa_cmd_show_lacp_ltl, "17");
    EXPECT_LT(out.find("Transition at 3 usecs"), out.find("Transition at 63 usecs"));
    EXPECT_LT(out.find("Transition at 63 usecs"), out.find("Transition at 0 usecs"));
    EXPECT_LT(out.find("Transition at 0 usecs"), out.find("Transition at 2 usecs"));
}

TEST_F(LacpDebug, ShowArgumentsAndContinuations)
{
    // The upper bound from both sides: 48 is accepted and merely has no entry, 49 is refused as
    // out of range. 0x30 is 48 again, which shows that the number's prefix selects its base.
    EXPECT_EQ(local(pekdpa_cmd_show_lacp_ltl, "48"), "No LACP info for LTL 48\n");
    EXPECT_EQ(local(pekdpa_cmd_show_lacp_ltl, "49"), "Invalid LTL, LTL has to be less than 48\n");
    EXPECT_EQ(local(pekdpa_cmd_show_lacp_ltl, "0x30"), "No LACP info for LTL 48\n") << "automatic base";

    aggregated_17();
    lacp_env::port(20, KR_LACP_ST_DETACHED_LAG_UNDETERMINED, 6, 1);
    // From the supervisor one call prints one entry and leaves the LTL to go on from. Entry 17
    // leaves 18; "cookie 18" skips to the next entry, 20, and leaves 21; "cookie 21" finds
    // nothing, prints nothing and leaves 0, which ends the sequence. A cookie beyond the range,
    // 49, ends it the same quiet way, without the error text a typed 49 gets.
    auto [first, c1] = remote(pekdpa_cmd_show_lacp_ltl, nullptr);
    EXPECT_EQ(first, golden("show_lacp_ltl_remote.txt"));
    EXPECT_EQ(c1, 18u);
    auto [second, c2] = remote(pekdpa_cmd_show_lacp_ltl, "cookie 18");
    EXPECT_EQ(second.rfind("LACP Information for LTL 20\n", 0), 0u);
    EXPECT_EQ(c2, 21u);
    EXPECT_EQ(remote(pekdpa_cmd_show_lacp_ltl, "cookie 21"), std::make_pair(std::string(), 0u));
    EXPECT_EQ(remote(pekdpa_cmd_show_lacp_ltl, "cookie 49"), std::make_pair(std::string(), 0u));
    EXPECT_EQ(remote(pekdpa_cmd_show_lacp_ltl, " \n"), std::make_pair(std::string("Invalid arg\n"), 0u));

    // Channels: 1-based outside, 0-based inside. Uplinks 17 and 20 joined
    // channel 7 (internal 6); internal 0 has an entry of its own.
    kr_lacp_channel_t *c = kr_lacp_db_pc_create(6);
    ASSERT_NE(c, nullptr);
    c->num_ifs = 2;
    kr_lacp_channel_t *zero = kr_lacp_db_pc_create(0);
    ASSERT_NE(zero, nullptr);
    zero->num_ifs = 2;
    // Channel 1 outside is internal 0, the entry just made. The accepted numbers are 1 to 4096, so
    // 0 and 4097 are the nearest refused on either side.
    EXPECT_EQ(local(pekdpa_cmd_show_lacp_channel, "1"), golden("show_lacp_channel.txt"));
    for (const char *bad : {"0", "4097"})
        EXPECT_EQ(local(pekdpa_cmd_show_lacp_channel, bad), "Invalid Channel, Channel Number has to be less than 4096\n")
            << bad;
    EXPECT_EQ(local(pekdpa_cmd_show_lacp_channel, "2"), "No LACP Channel entry for channel 2\n");
    // Channel cookies count internal numbers, not the ones shown. Internal 0 is printed first and
    // leaves 1; "cookie 1" goes on to internal 6, headed as Channel 7, and leaves 7; "cookie 7"
    // finds no further entry and leaves 0.
    auto [ch, n1] = remote(pekdpa_cmd_show_lacp_channel, nullptr);
    EXPECT_EQ(ch, golden("show_lacp_channel.txt"));
    EXPECT_EQ(n1, 1u);
    auto [ch7, n2] = remote(pekdpa_cmd_show_lacp_channel, "cookie 1");
    EXPECT_EQ(ch7.find("Channel Information for Channel 7\n"), 35u);
    EXPECT_EQ(n2, 7u);
    EXPECT_EQ(remote(pekdpa_cmd_show_lacp_channel, "cookie 7"), std::make_pair(std::string(), 0u));
    // The supervisor's path words this error differently from the local one above, so the two
    // texts cannot share a constant.
    EXPECT_EQ(remote(pekdpa_cmd_show_lacp_channel, "4097").first,
              "Invalid Channel, Channel no: has to be less than 4096\n");
    // Both channels were made by hand here, so they are removed by hand before TearDown checks
    // that the LACP heap holds no blocks.
    kr_lacp_db_pc_delete(0);
    kr_lacp_db_pc_delete(6);
}

TEST_F(LacpDebug, EnableAndDisableOnOneUplink)
{
    // An existing entry is overwritten and started; priority 0 is 32768.
    kr_lacp_port_t *p = lacp_env::port(18, KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED, 2, 2);
    p->config.priority = 7;
    // The slot the next transition record will go to. It is read before the enable so that the
    // record the enable writes can be found again.
    const uint16_t hist = p->fsm.hist_next;
    // The arguments are LTL, channel, mode and priority. This function takes the channel as
    // stored, so 9 stays 9, unlike the command line, which counts from 1. The return value is
    // checked inside the lambda because run() passes on just the output.
    const auto [out, cookie] = run([] { EXPECT_EQ(kr_lacp_debug_enable_lacp(18, 9, 1, 0), 0); }, false);
    (void)cookie;
    EXPECT_EQ(kr_lacp_db_get_port(18), p);
    EXPECT_EQ(p->config.channel_no, 9u);
    EXPECT_EQ(p->config.mode, 1);
    EXPECT_EQ(p->config.priority, 32768);
    // Fatal, because the next check reads the slot at hist, which holds no new record if the
    // position has not moved.
    ASSERT_NE(p->fsm.hist_next, hist);
    EXPECT_EQ(p->fsm.history[hist].event, KR_LACP_EV_LACP_ENABLED_AND_PORT_UP);
    EXPECT_EQ(out.rfind("LACP ENABLED Event returned ", 0), 0u);
    EXPECT_EQ(lacp_env::count("kr_lacp_agent_set_config"), 0u) << "the host configuration is not written";
    EXPECT_EQ(run([] { EXPECT_EQ(kr_lacp_debug_enable_lacp(49, 9, 1, 0), -1); }, false).first,
              "Could not create LACP Port for LTL 49\n");

    // Mode 0 is no configuration to stop: the entry stays.
    p->config.mode = 0;
    EXPECT_EQ(run([] { EXPECT_EQ(kr_lacp_debug_disable_lacp(18), -1); }, false).first,
              "Invalid LACP config for LTL 18\n");
    EXPECT_EQ(kr_lacp_db_get_port(18), p);
    EXPECT_EQ(run([] { EXPECT_EQ(kr_lacp_debug_disable_lacp(19), -1); }, false).first,
              "Could not get LACP Port for LTL 19\n");
    p->config.mode = 2;
    // Forgets the calls recorded so far, so the count of 1 below belongs to this disable alone.
    lacp_env::clear();
    const std::string down = run([] { kr_lacp_debug_disable_lacp(18); }, false).first;
    EXPECT_EQ(down.rfind("LACP DOWN Event returned ", 0), 0u);
    // The disable deleted the entry, so p dangles from here on and must not be read again.
    EXPECT_EQ(kr_lacp_db_get_port(18), nullptr);
    ASSERT_EQ(lacp_env::count("kr_lacp_agent_set_config"), 1u) << "deleted with its host configuration";
}

// The debug command line as the FIFO hands it over: what it stores in the
// uplink's entry, counting the channel from 1 as the views show it.
TEST_F(LacpDebug, EnableCommandLinesAndWhatTheyStore)
{
    struct Case {
        const char *args;
        bool stored;
        uint32_t channel;   // the entry's, counted from 0
        uint16_t mode, priority;
        const char *out;    // what it prints first
    };
    // The accepted rows store the channel less one: 7 becomes 6, 4096 becomes 4095, and 010 is
    // read as decimal ten and becomes 9. Keywords may come in another order, and a trailing word
    // is ignored. 4294967297 is 2^32 + 1, which would pass as channel 1 if it were cut to 32 bits.
    // The row with a bare "channel" lacks a mode too, yet gets the channel's error, so the channel
    // is checked first.
    const Case cases[] = {
        {"ltl 18 channel 7 priority 100 mode active", true, 6, 1, 100, "LACP ENABLED Event returned "},
        {"mode passive channel 1 ltl 18", true, 0, 2, 32768, "LACP ENABLED Event returned "},
        {"ltl 18 channel 4096 mode active", true, 4095, 1, 32768, "LACP ENABLED Event returned "},
        {"ltl 18 channel 010 mode active junk", true, 9, 1, 32768, "LACP ENABLED Event returned "},
        {"ltl 18 channel 0x10 mode active", false, 0, 0, 0, "Invalid channel '0x10': has to be 1 to 4096\n"},
        {"ltl 18 channel +7 mode active", false, 0, 0, 0, "Invalid channel '+7': has to be 1 to 4096\n"},
        {"ltl 18 channel 0 mode active", false, 0, 0, 0, "Invalid channel '0': has to be 1 to 4096\n"},
        {"ltl 18 channel 4097 mode active", false, 0, 0, 0, "Invalid channel '4097': has to be 1 to 4096\n"},
        {"ltl 18 channel 4294967297 mode active", false, 0, 0, 0,
         "Invalid channel '4294967297': has to be 1 to 4096\n"},
        {"ltl 18 channel 7x mode active", false, 0, 0, 0, "Invalid channel '7x': has to be 1 to 4096\n"},
        {"ltl 18 mode active", false, 0, 0, 0, "Invalid channel '': has to be 1 to 4096\n"},
        {"ltl 18 channel 7", false, 0, 0, 0, "Invalid mode: has to be active or passive\n"},
        {"ltl 18 channel 7 mode standby", false, 0, 0, 0, "Invalid mode: has to be active or passive\n"},
        {"ltl 18 channel", false, 0, 0, 0, "Invalid channel '': has to be 1 to 4096\n"},
        {"ltl 49 channel 7 mode active", false, 0, 0, 0, "Could not create LACP Port for LTL 49\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // Each row starts without an entry for 18; otherwise one stored by an earlier row would
        // make a refused command look as if it had stored something.
        kr_lacp_db_port_delete(18, 0);
        int rc = 0;
        const std::string out = run([&] { rc = pekdpa_cmd_enable_lacp(c.args); }, false).first;
        // Compares just the beginning, since the accepted commands print more after the text given
        // in the row.
        EXPECT_EQ(out.substr(0, strlen(c.out)), c.out);
        kr_lacp_port_t *p = kr_lacp_db_get_port(18);
        // A refused command has to leave nothing behind: no entry is created first and then
        // abandoned. The row for LTL 49 is held to the same lookup of 18.
        if (!c.stored) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(p, nullptr);
            continue;
        }
        EXPECT_EQ(rc, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->config.channel_no, c.channel);
        EXPECT_EQ(p->config.mode, c.mode);
        EXPECT_EQ(p->config.priority, c.priority);
    }
    kr_lacp_db_port_delete(18, 0);
}

}  // namespace
