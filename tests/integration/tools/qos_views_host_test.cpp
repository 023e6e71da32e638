// The QoS and queue views against a running host whose data path was set up
// through its own operations: three policies downloaded by the test-side QoS
// driver (class maps with packet-length, protocol and ACL filters, policers,
// bandwidth and CoS actions), instances on virtual ports, queuing policies on
// two uplinks and on a port channel of two members, and the host's queue
// counters advanced through vmkhostctl. keltar's listings are compared with
// golden files; the supervisor's pages run in this process as the remote
// runner runs them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "if_index.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "qos_driver.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"
#include "running_host.h"

namespace {

using namespace qos_driver;

// Builds one QoS configuration on a running host and checks how it is shown, cleared, paged and
// turned into rates. build() creates and names the ports, then downloads nodes, policies and
// instances over the session ch_, commits them, and gives the uplinks' queue pools known counters
// through the host control. After that keltar() reads the result from a child process, and
// remote() runs a command in this process with the supervisor's flag set and returns its cookie.
// Host, session and counters are shared by the tests, so counter changes carry over from one to
// the next unless undone.
std::string golden(const std::string &name) { return krtest::read_file(std::string(KR_GOLDEN_DIR) + "/" + name); }

// Result of one keltar run; status stays -1 when the process could not be started or did not exit
// normally.
struct Tool {
    int status = -1;
    std::string out;
};

// Selects the host through KR_HOST_ROOT and discards standard error, so that 'out' can be compared
// exactly with a golden file.
Tool keltar(const std::string &root, const std::string &args)
{
    Tool t;
    const std::string cmd = "KR_HOST_ROOT='" + root + "' " KR_KELTAR " " + args + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return t;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) t.out.append(buf, n);
    // Called once the output has been read to its end, so the child is not cut off while writing;
    // it also collects the exit status.
    const int st = pclose(p);
    t.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return t;
}

// Sends one little-endian word as the whole record, with 'ident' naming the port it applies to in
// the calls below.
int call_u32(uint32_t op, uint32_t ident, uint32_t value)
{
    uint8_t rec[4];
    kr_put_le32(rec, value);
    return kr_dpa_call_indirect1(op, ident, 0x02, rec, 4, nullptr);
}

// A command run for the supervisor: its text and cookie.
std::string remote(const std::string &line, uint32_t *cookie)
{
    memset(rix_rcli_buffer, 0, sizeof rix_rcli_buffer);
    rix_rcli_buffer_ptr = rix_rcli_buffer;
    rix_rcli_fromdpa = 1;
    // Cleared before the run, so that a cookie read afterwards was set by this command and is not
    // left from an earlier one.
    rix_rcli_more_output = 0;
    krcmd_parse_single(dravik_cmd_list, line.c_str(), (int)line.size(), 1);
    // The text runs from the start of the buffer to where printing stopped. It has to be copied,
    // and the cookie read, before both are reset below.
    std::string out(rix_rcli_buffer, (size_t)(rix_rcli_buffer_ptr - rix_rcli_buffer));
    *cookie = rix_rcli_more_output;
    rix_rcli_buffer_ptr = nullptr;
    rix_rcli_print_len = 0;
    rix_rcli_more_output = 0;
    // Left set, the flag would make later commands in this process look like the supervisor's.
    rix_rcli_fromdpa = 0;
    return out;
}

constexpr uint64_t kNone = 0xFFFFFFFFull;   // a class without policer: all ones, high word 0
constexpr uint32_t kOpCreatePort = 94, kOpSetIfIndex = 28, kOpSetVethIfIndex = 283, kOpSetChannelMembers = 121,
                   kOpSetPcEntryIndex = 123, kOpSetNumPorts = 135, kOpSetPortPcLtl = 127;

// One host and one QoS session serve the whole suite, hence the static members. The session stays
// open after build() because later tests issue operations through it.
class QosViews : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        host_ = new krtest::running_host("qos_views_host_test");
        if (host_->ready()) {
            setup_ok_ = build(&error_);
        }
    }
    static void TearDownTestSuite()
    {
        // Taken down in reverse order of creation: the session first, then this process's API,
        // then the host. ch_ is still null if build() failed early, and deleting null does
        // nothing.
        delete ch_;
        ch_ = nullptr;
        kr_dpa_api_exit();
        if (host_ != nullptr) {
            EXPECT_EQ(host_->stop(), 0);
        }
        delete host_;
        host_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(host_->ready()) << "vmkhost did not start";
        // Stops a test before its body when build() failed, and names the step.
        ASSERT_TRUE(setup_ok_) << error_;
    }
    static std::string ctl(const std::string &line) { return host_->ctl(line); }

    // Adds the same counters to every pool of the host port 'port'.
    static bool count_all(const std::string &port, const std::string &six)
    {
        // The reply is "ok" and then one line a pool, starting with the pool's id. 'six' goes on
        // top of what the pools hold, so calling this twice doubles the amounts. A port that lists
        // no pools gives true with nothing added.
        std::vector<std::string> l = krtest::lines(ctl("port pools " + port));
        if (l.empty() || l[0] != "ok") return false;
        for (size_t i = 1; i < l.size(); i++)
            if (ctl("port pools " + port + " add " + l[i].substr(0, l[i].find(' ')) + " " + six) != "ok\n") return false;
        return true;
    }

    // Each stage uses ids set up by the one before: ports, names, channel, then QoS nodes,
    // policies that name the nodes, and instances that name the policies. The first failure ends
    // it with the step's name in *error.
    static bool build(std::string *error)
    {
        auto fail = [&](const std::string &what) {
            *error = what;
            return false;
        };
        if (ctl("portset create ps0") != "ok\n") return fail("portset");
        // Two virtual NICs (LTLs 49, 50) and three uplinks (17 to 19).
        for (int i = 1; i <= 2; i++) {
            std::vector<std::string> out = krtest::lines(ctl("port add ps0 vnic vm" + std::to_string(i) + ".eth0"));
            if (out.size() != 2 || ctl("port connect " + out[1]) != "ok\n" || ctl("port up " + out[1]) != "ok\n")
                return fail("vnic");
        }
        for (int i = 0; i < 3; i++) {
            std::vector<std::string> out = krtest::lines(ctl("port add ps0 uplink vmnic" + std::to_string(i)));
            if (out.size() != 2 || ctl("port connect " + out[1]) != "ok\n" || ctl("port up " + out[1]) != "ok\n" ||
                ctl("port link " + out[1] + " up 10000 full") != "ok\n")
                return fail("uplink");
            // Keeps the host's port ids for the "port pools" commands. They are indexed from 0, so
            // uplinks_[0] belongs to LTL 17, and [1] and [2] to the channel members 18 and 19.
            uplinks_.push_back(out[1]);
        }
        if (kr_dpa_api_init() != 0) return fail("device");
        for (uint32_t i = 0; i < 3; i++) {
            if_index_t idx = 0;
            // Gives LTLs 17 to 19 the interface indexes made from 3 and the port numbers 1 to 3,
            // so that the uplinks have names to be listed by.
            if (if_index_phy_eth_port_cli_init(&idx, 3, i + 1, 0, 0) != 0 || call_u32(kOpSetIfIndex, 17 + i, idx) != 0)
                return fail("uplink names");
        }
        for (uint32_t i = 0; i < 2; i++) {
            if_index_t idx = 0;
            if (if_index_veth_cli_init(&idx, i + 1, 0) != 0 || call_u32(kOpSetVethIfIndex, 49 + i, idx) != 0)
                return fail("vnic names");
        }
        // LTL 48, an uplink of the data path without a host port; channel 561
        // (Po1) of the uplinks 18 and 19.
        if (call_u32(kOpCreatePort, 48, 1) != 0 || call_u32(kOpCreatePort, 561, 3) != 0) return fail("ports");
        if_index_t po = 0;
        if (if_index_eth_port_channel_cli_init(&po, 1, 0) != 0 || call_u32(kOpSetIfIndex, 561, po) != 0)
            return fail("channel name");
        std::vector<uint8_t> members(1280, 0);
        kr_put_le32(&members[128], 18);
        kr_put_le32(&members[132], 19);
        uint8_t sg[8] = {0, 0, 0, 0, 2, 0, 0, 0};
        // Membership is set from both sides: the member record holds 18 and 19, and each of these
        // two is then given 561 as its channel.
        if (call_u32(kOpSetPcEntryIndex, 561, 0) != 0 ||
            kr_dpa_call_indirect1(kOpSetChannelMembers, 0, 0x02, members.data(), 1280, nullptr) != 0 ||
            kr_dpa_call_indirect1(kOpSetNumPorts, 0, 0x02, sg, 8, nullptr) != 0 || call_u32(kOpSetPortPcLtl, 18, 561) != 0 ||
            call_u32(kOpSetPortPcLtl, 19, 561) != 0)
            return fail("channel members");

        ch_ = new channel();
        if (!ch_->ok() || ch_->open(1, 0) != 0) return fail("QoS session");
        // Policy 1: class map 10 (match-any: packet length of two ranges, a
        // DSCP value) policed by 3071, setting CoS 5 and a bandwidth; class
        // map 12 (match-all: protocols 13 and 10, an ACL) counted only.
        bytes dscp(20, 0);   // a 64-bit bitmap, its size word first: DSCP 46
        dscp[0] = 8;
        // The bitmap starts behind the size word, with the lowest value in the lowest bit. DSCP 46
        // is bit 6 of bitmap byte 5, so byte 9 becomes 0x40.
        dscp[4 + 46 / 8] = 1 << (46 % 8);
        // The protocol numbers are two bytes with the high one first, while the ACL's number is a
        // four-byte word with the low one first.
        bytes p13 = {0x00, 0x0D}, p10 = {0x00, 0x0A}, acl = {0x07, 0x00, 0x00, 0x00};
        policer_cfg pc;
        pc.cir = 2000;
        pc.pir = 4000;
        pc.bc = 1500;
        pc.be = 3000;
        pc.rate_unit = 1;
        pc.burst_unit = 2;
        pc.flags = 0x02;
        // The ids are what policies refer to later. The queuing classes also get a pool of 1000
        // plus their id, while the class maps 10 and 12 and the policer have pool 0.
        const struct {
            uint32_t id, pool;
            bytes node;
        } nodes[] = {
            {10, 0, classmap(1, {range_filter(8, {{64, 128}, {1000, 1500}}, 101), filter(3, dscp, 102)})},
            {12, 0, classmap(2, {filter(11, p13, 103), filter(11, p10, 104, 1), filter(1, acl, 105)})},
            {3071, 0, policer(pc)},
            // Queuing classes 0, 1, 5 (uplink 17), 6 and 7 (the channel), 8 (LTL 48).
            {0, 1000, classmap(0, {queue_filter(200)})},
            {1, 1001, classmap(0, {queue_filter(201)})},
            {5, 1005, classmap(0, {queue_filter(205)})},
            {6, 1006, classmap(0, {queue_filter(206)})},
            {7, 1007, classmap(0, {queue_filter(207)})},
            {8, 1008, classmap(0, {queue_filter(208)})},
        };
        // Nodes go in before the policies, whose groups name them by id.
        for (const auto &n : nodes)
            if (ch_->add_node(1, n.id, n.pool, n.node) != 0) return fail("node " + std::to_string(n.id));
        struct P {
            uint32_t id;
            std::vector<group> g;
        };
        // A group is a class, its policer or kNone, and its actions. In policy 2 only class 1 has
        // a queue limit, so uplink 17 later shows depth 64 for the share of 30 and the no-limit
        // value for the other two.
        const P policies[] = {
            {1, {{10, 3071, {mark_action(2, 5), bw_action(40)}}, {12, kNone}}},
            {2, {{0, kNone, {bw_action(20)}}, {1, kNone, {bw_action(30), qlimit_action(64)}}, {5, kNone, {bw_action(40)}}}},
            {3, {{6, kNone, {bw_action(30)}}, {7, kNone, {bw_action(50)}}}},
            {4, {{8, kNone, {bw_action(10)}}}},
        };
        for (const P &p : policies)
            if (ch_->add_policy(1, p.id, policy(p.g)) != 0) return fail("policy " + std::to_string(p.id));
        // Policy 1 is attached twice, to 49 and 50, with different use and flags, so one policy is
        // seen both with and without counters. The instance on channel 561 also carries its member
        // LTLs.
        const struct {
            uint32_t id, policy;
            uint8_t use, flags;
            uint32_t ltl;
            std::vector<uint32_t> members;
        } insts[] = {
            {1, 1, 1, 0, 49, {}},    // ingress with counters
            {2, 1, 2, 1, 50, {}},    // egress without
            {3, 2, 5, 0, 17, {}},
            {4, 3, 5, 0, 561, {18, 19}},
            {5, 4, 5, 0, 48, {}},
        };
        for (const auto &i : insts)
            if (ch_->add_inst(1, inst_req(i.id, pinst(i.policy, i.id, i.use, 0, i.flags, i.ltl), i.members)).status != 0)
                return fail("instance " + std::to_string(i.id));
        // Verification has to succeed before the commit is tried. Counters are added after it,
        // because count_all reaches only the pools a port lists at that moment.
        if (ch_->verify(1).status != 0 || ch_->commit(1).status != 0) return fail("commit");

        // Queue counters: every class of uplink 17 the same, the channel's
        // members each their own.
        if (!count_all(uplinks_[0], "10 1000 9 900 1 100") || !count_all(uplinks_[1], "5 500 5 500 0 0") ||
            !count_all(uplinks_[2], "7 700 6 600 1 100"))
            return fail("counters");
        return true;
    }

    static krtest::running_host *host_;
    static channel *ch_;
    static bool setup_ok_;
    static std::string error_;
    static std::vector<std::string> uplinks_;
};

krtest::running_host *QosViews::host_ = nullptr;
channel *QosViews::ch_ = nullptr;
bool QosViews::setup_ok_ = false;
std::string QosViews::error_;
std::vector<std::string> QosViews::uplinks_;

// A listing command, the golden file for its text and the exit status it must give, which is not 0
// for each case.
struct GoldenCase {
    const char *args;
    const char *file;
    int status;
};

// Some cases ask for what was not set up, such as policy 400 or port 51; they must end with status
// 0. The word "cookie" given to pinst on the command line must end with status 3. As empty golden
// files are refused below, these cases need text as well.
const GoldenCase kGoldens[] = {
    {"show qos node", "show_qos_node.txt", 0},
    {"show qos node 10", "show_qos_node_10.txt", 0},
    {"show qos policy", "show_qos_policy.txt", 0},
    {"show qos policy 400", "show_qos_policy_400.txt", 0},
    {"show qos pinst 49", "show_qos_pinst_49.txt", 0},
    {"show qos pinst 50", "show_qos_pinst_50.txt", 0},
    {"show qos pinst 51", "show_qos_pinst_51.txt", 0},
    {"show qos pinst cookie", "show_qos_pinst_cookie.txt", 3},
    {"show qos queue-stats 49", "show_qos_queue_stats_49.txt", 0},
    {"show qos queue-stats 17", "show_qos_queue_stats_17.txt", 0},
    {"show qos queue-stats 561", "show_qos_queue_stats_561.txt", 0},
};

TEST_F(QosViews, ListingsMatchTheirGoldenFiles)
{
    for (const GoldenCase &c : kGoldens) {
        SCOPED_TRACE(c.args);
        const Tool t = keltar(host_->root(), c.args);
        EXPECT_EQ(t.status, c.status);
        // With KR_WRITE_GOLDEN set, the output is stored as a .new file next to the golden one and
        // not compared; the status check above has already run.
        if (getenv("KR_WRITE_GOLDEN") != nullptr) {
            std::ofstream(std::string(KR_GOLDEN_DIR) + "/" + c.file + ".new", std::ios::binary) << t.out;
            continue;
        }
        const std::string g = golden(c.file);
        // Keeps a missing or empty file from matching a command that printed nothing.
        ASSERT_FALSE(g.empty()) << c.file;
        EXPECT_EQ(t.out, g);
    }
}

TEST_F(QosViews, TheSupervisorPagesNodesByCookie)
{
    uint32_t cookie = 99;
    const std::string first = remote("show qos node", &cookie);
    // rfind with position 0 looks for the text at the start only, so this checks how the page
    // begins without fixing the filter line.
    EXPECT_EQ(first.rfind("nodeid   type     details\n-------- -------- --------\n       0    class op_DEFAULT\n", 0), 0u)
        << first;
    // Two header lines, the node and its filter. One call returns one node.
    EXPECT_EQ(krtest::lines(first).size(), 4u) << "node 0 and its one filter";
    EXPECT_EQ(cookie, 1u) << "the next existing node";
    const std::string last = remote("show qos node cookie 3071", &cookie);
    // A page asked for by cookie starts straight with the node's line, without the two header
    // lines, so pages can be joined into one listing.
    EXPECT_EQ(last.rfind("    3071  policer\n", 0), 0u) << last;
    // Node 3071 is the last, and the cookie is then one past it. The page for 3072 is empty and
    // returns 0, which is what ends the walk.
    EXPECT_EQ(cookie, 3072u);
    EXPECT_EQ(remote("show qos node cookie 3072", &cookie), "");
    EXPECT_EQ(cookie, 0u);
    EXPECT_NE(remote("show qos node 10", &cookie).find("Range size: 2"), std::string::npos);
    EXPECT_EQ(cookie, 0u) << "a number keeps the cookie at 0";
}

TEST_F(QosViews, ClearingRestartsEveryQueueFromZero)
{
    EXPECT_EQ(keltar(host_->root(), "clear qos queue-stats 600").status, 0);
    // Clearing 600, which has no queues here, is accepted and leaves uplink 17 as it was. Its
    // pools got 10 packets of 1000 bytes and 1 dropped of 100 bytes; dropped ones count as in,
    // hence 11 and 1100.
    EXPECT_NE(keltar(host_->root(), "show qos queue-stats 17").out.find("           11         1100"), std::string::npos);
    EXPECT_EQ(keltar(host_->root(), "clear qos queue-stats").status, 0);
    const std::string after = keltar(host_->root(), "show qos queue-stats").out;
    // A counter line is the class number and six counters, seven numbers in all. This keeps
    // headings out of the count.
    std::regex counters("^ *[0-9]+( +[0-9]+){6}$");
    size_t lines = 0;
    for (const std::string &l : krtest::lines(after)) {
        if (!std::regex_match(l, counters)) continue;
        lines++;
        // The class may be any number, but the six values after it must each be exactly 0.
        EXPECT_TRUE(std::regex_match(l, std::regex("^ *[0-9]+( +0){6}$"))) << l;
    }
    EXPECT_EQ(lines, 3u + 2u * 3u) << after;   // uplink 17's three; two members and the channel per class of two
    // The pools are at zero here, so adding the amounts from build() again restores the state it
    // left.
    ASSERT_TRUE(count_all(uplinks_[0], "10 1000 9 900 1 100"));
    ASSERT_TRUE(count_all(uplinks_[1], "5 500 5 500 0 0"));
    ASSERT_TRUE(count_all(uplinks_[2], "7 700 6 600 1 100"));
}

TEST_F(QosViews, RatesInKilobits)
{
    // Two 8-second readings: 15,992 bytes dropped (counted in too) are
    // 1,999 bytes a second each way.
    ASSERT_TRUE(count_all(uplinks_[0], "8 0 0 0 0 0"));
    ASSERT_EQ(ch_->call(695, 0, 0x10, nullptr), 0u);
    // Between the two readings the last pair, the dropped packets, grows by 8 packets and 15,992
    // bytes. Over 8 seconds that is 1,999 bytes or 15,992 bits a second, just under 16 kilobits,
    // so the golden file also fixes how the figure is rounded.
    ASSERT_TRUE(count_all(uplinks_[0], "0 0 0 0 8 15992"));
    ASSERT_EQ(ch_->call(695, 0, 0x10, nullptr), 0u);
    const Tool t = keltar(host_->root(), "show qos queue-rate");
    EXPECT_EQ(t.status, 0);
    if (getenv("KR_WRITE_GOLDEN") != nullptr) {
        std::ofstream(std::string(KR_GOLDEN_DIR) + "/show_qos_queue_rate.txt.new", std::ios::binary) << t.out;
        return;
    }
    EXPECT_EQ(t.out, golden("show_qos_queue_rate.txt"));
    // Asked for the channel, the rate view must print no port block.
    EXPECT_EQ(keltar(host_->root(), "show qos queue-rate 561").out.find("LTL:"), std::string::npos);
}

// The "share N depth N" endings of vmkhostctl's pool lines, sorted.
std::vector<std::string> queue_settings(const std::string &listing)
{
    std::vector<std::string> out;
    for (const std::string &l : krtest::lines(listing))
        if (const size_t at = l.find(" share "); at != std::string::npos) out.push_back(l.substr(at + 1));
    // Sorted so that the comparison does not depend on the order in which the host lists its
    // pools.
    std::sort(out.begin(), out.end());
    return out;
}

// The classes of the counter lines of a queue-stats listing.
std::vector<std::string> counted_classes(const std::string &listing)
{
    std::vector<std::string> out;
    std::smatch m;
    // Takes the first number of each line made of seven numbers. The listing's order is kept,
    // which lets the test see which class is missing.
    for (const std::string &l : krtest::lines(listing))
        if (std::regex_match(l, m, std::regex("^ *([0-9]+)( +[0-9]+){6}$"))) out.push_back(m[1]);
    return out;
}

TEST_F(QosViews, TheHostControlShowsQueueSettingsAndRefusesOnRequest)
{
    // The host prints 4294967295 as the depth of a queue without a limit.
    const std::string none = std::to_string(0xFFFFFFFFu);
    // Uplink 0 carries the three classes of policy 2. Uplinks 1 and 2 each carry both classes of
    // policy 3, which was attached to their channel.
    const struct {
        size_t uplink;
        std::vector<std::string> settings;
    } kSettings[] = {
        {0, {"share 20 depth " + none, "share 30 depth 64", "share 40 depth " + none}},
        {1, {"share 30 depth " + none, "share 50 depth " + none}},
        {2, {"share 30 depth " + none, "share 50 depth " + none}},
    };
    for (const auto &c : kSettings) {
        SCOPED_TRACE("uplink " + uplinks_[c.uplink]);
        EXPECT_EQ(queue_settings(ctl("port pools " + uplinks_[c.uplink])), c.settings);
    }

    // A malformed refusal is answered with the usage line and arms nothing.
    const std::string up = "port pools " + uplinks_[0] + " refuse ";
    for (const char *bad : {"stats", "load 1", "cfg 1 0", "stats x"}) {
        SCOPED_TRACE(bad);
        // The usage line must start the reply. That none of these requests armed a refusal shows
        // in the listing below, which still has its three classes.
        EXPECT_EQ(ctl(up + bad).rfind("error: usage: port pools ID ", 0), 0u);
    }
    const std::vector<std::string> all = {"0", "1", "5"};
    EXPECT_EQ(counted_classes(keltar(host_->root(), "show qos queue-stats 17").out), all);

    // One refused counter read: the first class of uplink 17 is missing once.
    ASSERT_EQ(ctl(up + "stats 1"), "ok\n");
    EXPECT_EQ(counted_classes(keltar(host_->root(), "show qos queue-stats 17").out),
              (std::vector<std::string>{"1", "5"}));
    EXPECT_EQ(counted_classes(keltar(host_->root(), "show qos queue-stats 17").out), all);

    // One refused setting: reprogramming the uplink loses its first class's
    // setting (removed, then refused); the next reprogramming restores it.
    ASSERT_EQ(ctl(up + "cfg 1 3"), "ok\n");
    // Reprogramming returns 0 even though one setting was refused, so the loss is visible only in
    // the host's pool listing, where the share of 20 is gone.
    ASSERT_EQ(ch_->call(694, 17, 0x10, nullptr), 0u);
    EXPECT_EQ(queue_settings(ctl("port pools " + uplinks_[0])),
              (std::vector<std::string>{"share 30 depth 64", "share 40 depth " + none}));
    ASSERT_EQ(ch_->call(694, 17, 0x10, nullptr), 0u);
    // The second run sets the queues anew and brings class 0 back, leaving the uplink as the test
    // found it.
    EXPECT_EQ(queue_settings(ctl("port pools " + uplinks_[0])), kSettings[0].settings);
}

}  // namespace
