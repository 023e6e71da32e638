// The agent program's parts, with the data path's calls, the log's
// forwarding and the link devices replaced by recording stand-ins.
#include <gtest/gtest.h>

#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <atomic>
#include <map>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "kraclagent.h"
#include "kracllog_int.h"
#include "kracllogagent.h"
#include "krqosagent.h"
#include "krvnsagent.h"
#include "krvxlanagent.h"
#include "aipc.h"
#include "dpa_module.h"
#include "dpa_platform.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "kragent.h"
#include "krdpa_thread.h"
#include "krdpanotify.h"
#include "krevb_agent.h"
#include "krint32list.h"
#include "krvdp_api.h"
#include "krlacpagent.h"
#include "krspanagent.h"
#include "kripdbagent.h"
#include "krvsimagent.h"
#include "krwqsagent.h"
#include "krlog.h"
#include "mts.h"
#include "krpdlagent.h"

namespace {

// ---- Stand-ins --------------------------------------------------------------------

std::vector<std::string> lines;   // the agent's log lines, as forwarded
std::vector<uint32_t> calls;      // data-path operations, in order
std::map<uint32_t, int> refuse;   // operation -> status it answers
// What op 54 answers. SetUp does not reset it, so a test that changes it puts 3 back.
uint32_t card_number = 3;
// What op 770 answers for any NIC. The speed test writes the speed at offset 8 and the link state
// at offset 12, both little-endian.
uint8_t nic_params[20];
std::vector<std::string> pnic_names;   // op 755, in order
uint32_t pnic_count = 0;               // op 757
uint32_t l3_ltl = 0;                   // the port op 237 flags, 0: none
const char *l3_device = "";            // its device name (op 44)
// Must stay in ascending order, because op 25 returns the first entry above the LTL it is given.
const uint32_t used_ltls[] = {17, 50, 60, 70};   // what op 25 walks

// The ACL-log helper thread logs and calls the data path beside the main
// thread while the feature agents run.
std::recursive_mutex io_mu;

// Takes the lock because the helper thread may be adding a line through capture_log at the same
// moment.
void clear_lines()
{
    std::lock_guard<std::recursive_mutex> g(io_mu);
    lines.clear();
}

// Installed as the log's forwarder, it decodes each entry and keeps its text for logged() to
// search. It reports success even for an entry it ignores, so logging never fails in these tests.
int capture_log(uint32_t, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    std::lock_guard<std::recursive_mutex> g(io_mu);
    // A missing buffer or one shorter than a full entry is skipped, since the decoder reads a
    // whole entry.
    if (buffer != nullptr && size >= KR_LOG_ENTRY_SIZE) {
        kr_log_entry_t e;
        kr_log_entry_decode(static_cast<const uint8_t *>(buffer), &e);
        lines.push_back(e.text);
    }
    return 0;
}

// Stands in for every call the agent makes to the data path. An operation not in the switch
// succeeds and leaves the buffer as it was, so a test needs to set up only the answers it depends
// on.
int dp_call(uint32_t op, uint32_t ident, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    std::lock_guard<std::recursive_mutex> g(io_mu);
    // Recorded before the refusal check, so a refused operation still appears in calls. A test
    // that expects calls to be empty therefore proves that nothing was even asked.
    calls.push_back(op);
    auto r = refuse.find(op);
    // A refused operation returns the chosen status with the buffer untouched.
    if (r != refuse.end()) return r->second;
    uint8_t *b = static_cast<uint8_t *>(buffer);
    switch (op) {
    case 54:
        kr_put_le32(b, card_number);
        break;
    case 63:
        kr_put_le32(b, 42);
        break;
    // Makes an address that tells which index was asked for: index 1 gives 0x10, 0x11, 0x12 and so
    // on. The link test recognises the AIPC MAC by its first byte, 0x10.
    case 75:
        for (uint32_t i = 0; i < size; i++) b[i] = uint8_t(0x10 * ident + i);
        break;
    case 770:
        memcpy(b, nic_params, sizeof nic_params);
        break;
    // Walks the ports in use: ident is the last LTL seen, so 17 gives 50 and 60 gives 70. After 70
    // nothing is larger, next stays 0 and status 3 ends the walk.
    case 25: {
        uint32_t next = 0;
        for (uint32_t l : used_ltls)
            if (l > ident) {
                next = l;
                break;
            }
        if (next == 0) return 3;
        kr_put_le32(b, next);
        break;
    }
    // With l3_ltl at 0 no port is flagged, since 0 is not among the LTLs the walk hands out.
    case 237:
        kr_put_le32(b, ident == l3_ltl ? 1 : 0);
        break;
    case 44:
        memset(b, 0, size);
        snprintf(reinterpret_cast<char *>(b) + KR_PI_NAME_OFF, KR_PI_NAME_LEN, "%s", l3_device);
        break;
    case 755:
        // The name field is 32 bytes; strnlen keeps the read inside it even when no terminator is
        // present.
        pnic_names.push_back(std::string(reinterpret_cast<const char *>(b), strnlen(reinterpret_cast<const char *>(b), 32)));
        break;
    case 757:
        pnic_count = kr_get_le32(b);
        break;
    default:
        break;
    }
    return 0;
}

std::vector<std::string> opened;
int next_fd = 100;
// Answers numbers from 100 up instead of real descriptors, a new one for each open. Failures use
// the same refuse map as the data path, under keys that are not operations: 9001 for the tunnel
// device, 9000 for any other path. The status stored there does not matter, only that the key is
// present.
int dev_open(const char *path, int)
{
    opened.push_back(path);
    auto r = refuse.find(path == std::string(KR_STUN_DEVICE) ? 9001 : 9000);
    return r != refuse.end() ? -1 : next_fd++;
}
// These three only report success: the numbers from dev_open are not real descriptors, so nothing
// may be done with them.
int dev_close(int) { return 0; }
ssize_t dev_write(int, const void *, size_t len) { return (ssize_t)len; }
int dev_ioctl(int, uint32_t, const uint8_t *) { return 0; }

// Looks for the text anywhere in the lines captured since the last clear_lines, so a test clears
// them just before the step whose log it wants to judge.
bool logged(const std::string &needle)
{
    std::lock_guard<std::recursive_mutex> g(io_mu);
    for (const std::string &l : lines)
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

// mkdtemp replaces the X characters in place, so this must be a writable array. It lives for the
// whole suite because KR_HOST_ROOT points to it between tests.
char no_host[] = "/tmp/corvald_nohost.XXXXXX";

// The infrastructure starts once for the whole suite, while the recordings are cleared for each
// test. A test that stops the infrastructure, or changes a global which SetUp does not reset, must
// put it back for the tests after it.
class Agent : public ::testing::Test {
protected:
    static void TearDownTestSuite() { rmdir(no_host); }
    static void SetUpTestSuite()
    {
        // No host: the host's libraries find nothing to talk to.
        ASSERT_NE(mkdtemp(no_host), nullptr);
        setenv("KR_HOST_ROOT", no_host, 1);
        kr_log_forward = capture_log;
        kr_agent_dpa_call = dp_call;
        kr_dpa_dev_ops = {dev_open, dev_close, dev_write, dev_ioctl};
        // With a virtual clock time moves only when a test advances it, so timers expire at exact,
        // repeatable moments.
        kr_agent_clock_set_virtual(1000, 0);
        // All levels are opened because several tests recognise a step by its trace line.
        kr_debug_print_krdpanotify = kr_debug_print_dpa_init = kr_debug_print_dpa_aipc = 0xFF;
        ASSERT_EQ(infra_module_init(), 0);
    }
    // Clears what was recorded and every planned refusal, so a refusal left by one test cannot
    // fail the next. card_number, nic_params and l3_ltl are not reset here.
    void SetUp() override
    {
        clear_lines();
        calls.clear();
        refuse.clear();
        opened.clear();
    }
};

// ---- Options and log files --------------------------------------------------------

TEST_F(Agent, OptionTable)
{
    struct Case {
        const char *name;
        std::vector<const char *> argv;
        int result;
        bool foreground;
        const char *interface;   // null: none given
        uint32_t *word;          // a switch the case sets, and its value
        uint32_t value;
        uint32_t *untouched;     // a switch the case leaves at 0x87
    };
    // After "-d aipc" only 1 or 2 is consumed as a level. Another digit stays in the arguments and
    // becomes the interface name: 0 still selects level 0, while 7 sets no switch at all. "-d
    // agent" behaves alike with 5. A word after -d that is neither a known module nor missing is
    // itself the name, so in "-d x1 ifname" the second word is not used.
    const Case cases[] = {
        {"no arguments", {}, 0, false, nullptr, nullptr, 0, &kr_debug_print_aipc_send},
        {"foreground and a name", {"-f", "vmk1"}, 0, true, "vmk1", nullptr, 0, &kr_debug_print_aipc_send},
        {"a long name keeps 15 characters", {"abcdefghijklmnopqrstu"}, 0, false, "abcdefghijklmno", nullptr, 0, nullptr},
        {"-d aipc last: level 0", {"-d", "aipc"}, 0, false, nullptr, &kr_debug_print_aipc_recv, 0xFFFFFFFF,
         &kr_debug_print_aipc_init},
        {"-d aipc 0 leaves the 0 as the name", {"-d", "aipc", "0"}, 0, false, "0", &kr_debug_print_aipc_send,
         0xFFFFFFFF, &kr_debug_print_aipc_init},
        {"-d aipc 1 takes the level", {"-d", "aipc", "1", "eth1"}, 0, false, "eth1", &kr_debug_print_aipc_send,
         0xFFFFFFFF, &kr_debug_print_aipc_init},
        {"-d aipc 2", {"-d", "aipc", "2"}, 0, false, nullptr, &kr_debug_print_aipc_kr, 0xFFFFFFFF,
         &kr_debug_print_aipc_mts},
        {"-d aipc 7 sets nothing", {"-d", "aipc", "7"}, 0, false, "7", nullptr, 0, &kr_debug_print_aipc_send},
        {"-d agent 1", {"-d", "agent", "1"}, 0, false, nullptr, &kr_debug_print_krpfmagent, 0xFFFFFFFF, nullptr},
        {"-d agent 2", {"-d", "agent", "2"}, 0, false, nullptr, &kr_debug_print_krhulveyagent, 0xFFFFFFFF,
         &kr_debug_print_krpfmagent},
        {"-d agent 5 keeps 5", {"-d", "agent", "5"}, 0, false, "5", &kr_debug_print_kragent, 0xFFFFFFFF,
         &kr_debug_print_kragentmts},
        {"-d all", {"-d", "all"}, 0, false, nullptr, &kr_debug_print_aipc_mts, 0xFFFFFFFF, nullptr},
        {"-d x1 ifname: x1 is the name", {"-d", "x1", "ifname"}, 0, false, "x1", &kr_debug_print_aipc_recv, 0x10,
         &kr_debug_print_aipc_init},
        {"an unknown option", {"-x"}, -1, false, nullptr, nullptr, 0, nullptr},
        {"-d without its word", {"-d"}, -1, false, nullptr, nullptr, 0, nullptr},
    };
    // Each switch word that a case sets or expects untouched, except where the case names none.
    // They are global, so they return to the default before every case and once more at the end;
    // otherwise one case's -d would show in the next.
    uint32_t *all[] = {&kr_debug_print_aipc_send, &kr_debug_print_aipc_recv, &kr_debug_print_aipc_init,
                       &kr_debug_print_aipc_kr,   &kr_debug_print_aipc_mts,  &kr_debug_print_krpfmagent,
                       &kr_debug_print_kragent,   &kr_debug_print_kragentmts, &kr_debug_print_krhulveyagent};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t *w : all) *w = KR_DEBUG_DEFAULT;
        std::vector<char *> argv = {const_cast<char *>("corvald")};
        for (const char *a : c.argv) argv.push_back(const_cast<char *>(a));
        // The vector ends with a null pointer as a real argv does, and the count passed below
        // leaves that pointer out.
        argv.push_back(nullptr);
        dpa_options_t o;
        testing::internal::CaptureStdout();
        EXPECT_EQ(dpa_parse_options((int)argv.size() - 1, argv.data(), &o), c.result);
        std::string out = testing::internal::GetCapturedStdout();
        if (c.result != 0) {
            EXPECT_NE(out.find("usage: pekdpa"), std::string::npos);
            // After a refusal only the usage text is checked; the options structure is not looked
            // at.
            continue;
        }
        EXPECT_EQ(o.foreground, c.foreground);
        EXPECT_EQ(o.have_interface, c.interface != nullptr);
        if (c.interface != nullptr) {
            EXPECT_STREQ(o.interface, c.interface);
        }
        if (c.word != nullptr) {
            EXPECT_EQ(*c.word, c.value);
        }
        if (c.untouched != nullptr) {
            EXPECT_EQ(*c.untouched, KR_DEBUG_DEFAULT);
        }
    }
    for (uint32_t *w : all) *w = KR_DEBUG_DEFAULT;
}

// The handler interrupts whatever the agent does, the log included: it must
// not log (the log's lock may be held by the code it interrupted).
TEST_F(Agent, TheSigtermHandlerOnlyRaisesTheShutdownFlags)
{
    const uint32_t saved_mask = kr_debug_print_dpa_main, saved_only = kr_log_print_only;
    // Every level is on and printing goes to the stream below, so even a single log call in the
    // handler would leave text behind. An empty stream would prove nothing with the levels off.
    kr_debug_print_dpa_main = 0xFFFFFFFF;
    kr_log_print_only = 1;
    char *text = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&text, &len);
    ASSERT_NE(out, nullptr);
    kr_log_set_output(out);
    kr_dpa_sigterm_handler(SIGTERM);
    // The text and length of a memory stream are valid only after a flush or close, so the flush
    // must come before they are read.
    fflush(out);
    const std::string written(text, len);
    // The log goes back to stdout before the stream is closed; a line logged later would otherwise
    // be written to a closed stream. The text buffer belongs to the caller and is freed only after
    // the close.
    kr_log_set_output(stdout);
    fclose(out);
    free(text);
    kr_debug_print_dpa_main = saved_mask;
    kr_log_print_only = saved_only;
    EXPECT_EQ(written, "");
    EXPECT_EQ(kr_dpa_shutdown_flag_is_set(), 1);
    // The flag is global to the process and would otherwise still announce a shutdown to the tests
    // that follow.
    kr_agent_thread_shutdown = 0;
}

TEST_F(Agent, LogRotationKeepsNineOlderCopies)
{
    char tmpl[] = "/tmp/corvald_rot.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string root = tmpl;
    // Copied into a string because the setenv on the next line may invalidate the pointer that
    // getenv returned.
    std::string host_root_before = getenv("KR_HOST_ROOT");
    setenv("KR_HOST_ROOT", root.c_str(), 1);
    ASSERT_EQ(system(("mkdir -p " + root + "/var/log").c_str()), 0);
    std::string base = root + "/var/log/corvald.log";
    // Generation 0 is the log itself, without a suffix; generation n has ".n" after the name.
    auto name = [&](int n) { return n == 0 ? base : base + "." + std::to_string(n); };
    auto read = [](const std::string &p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    // Ten earlier logs, each naming its generation; copy 4 is missing.
    for (int n = 0; n <= 9; n++)
        if (n != 4) std::ofstream(name(n)) << "log " << n << "\n";
    // Each file moves up by one: the log becomes .1 and .8 becomes .9, whose earlier content is
    // lost. No new log is created, which the next check relies on.
    dpa_log_rotate();
    EXPECT_NE(access(base.c_str(), F_OK), 0);
    for (int n = 1; n <= 9; n++) {
        SCOPED_TRACE(n);
        if (n == 5) {
            EXPECT_NE(access(name(5).c_str(), F_OK), 0);   // 4 was missing
            continue;
        }
        // The content names the old generation, so .6 must hold "log 5". That catches a rotation
        // in the wrong order, where one file would overwrite the next before it had moved.
        EXPECT_EQ(read(name(n)), "log " + std::to_string(n - 1) + "\n");
    }
    EXPECT_NE(access(name(10).c_str(), F_OK), 0);
    EXPECT_EQ(system(("rm -rf " + root).c_str()), 0);
    setenv("KR_HOST_ROOT", host_root_before.c_str(), 1);
}

// ---- Notification dispatch ------------------------------------------------------------

std::vector<std::pair<int, const void *>> got;
// The callbacks note their own number and the pointer they got, so a test can check who was
// called, in which order and with what data.
int cb_a(void *d) { got.push_back({1, d}); return 0; }
int cb_b(void *d) { got.push_back({2, d}); return 0; }

// The third argument of a registration is the number of bytes the callback reads. The table is
// emptied before and after, because it is global and later tests count its entries.
TEST_F(Agent, NotificationRegistry)
{
    kr_notify_init();
    got.clear();
    EXPECT_EQ(kr_dpa_register_notification(38, cb_a, 4), 0);
    calls.clear();
    // 38 is the last type accepted. A type beyond it and a missing callback are both refused.
    EXPECT_EQ(kr_dpa_register_notification(39, cb_a, 4), -1);
    EXPECT_EQ(kr_dpa_register_notification(5, nullptr, 4), -1);
    EXPECT_TRUE(calls.empty());   // refused without asking the data path
    // Registering also asks the data path through op 138. When that is refused, the table must not
    // keep a callback for notifications that will not come.
    refuse[138] = 1;
    EXPECT_EQ(kr_dpa_register_notification(7, cb_a, 8), -1);
    EXPECT_EQ(kr_notify_table[7].count, 0u);
    refuse.clear();
    // The same callback may be registered repeatedly and takes a slot each time; a type has 16
    // slots.
    for (int i = 0; i < 16; i++) EXPECT_EQ(kr_dpa_register_notification(9, cb_a, 13), 0);
    EXPECT_EQ(kr_dpa_register_notification(9, cb_a, 13), -1);   // the 17th
    EXPECT_EQ(kr_notify_table[9].count, 16u);

    // Two callbacks of one type: both, in order; unregistration takes the last.
    ASSERT_EQ(kr_dpa_register_notification(16, cb_a, 26), 0);
    ASSERT_EQ(kr_dpa_register_notification(16, cb_b, 26), 0);
    uint8_t data[26] = {};
    EXPECT_EQ(kr_send_dpa_notify(16, data), 0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, 1);
    EXPECT_EQ(got[1].first, 2);
    EXPECT_EQ(kr_dpa_unregister_notification(16, cb_a), 0);   // LIFO: cb_b goes
    got.clear();
    kr_send_dpa_notify(16, data);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, 1);
    EXPECT_EQ(kr_send_dpa_notify(16, nullptr), -1);
    // A type with no callback and a type far beyond the table are both answered with 0; only
    // missing data is an error.
    EXPECT_EQ(kr_send_dpa_notify(3, data), 0);    // no callback: dropped
    EXPECT_EQ(kr_send_dpa_notify(200, data), 0);
    kr_notify_init();
}

// A received opcode-9040 message as the loop hands it on: frame bytes with
// the source MAC, the MTS header with its source SAP, the payload behind.
struct dp_message {
    // The parts add up to 170 bytes. The MTS header begins at 14 + 8 + 40 = 62 and the payload at
    // 106, which leaves 64 bytes for the type word and its data.
    uint8_t frame[14 + 8 + 40 + 44 + 64] = {};
    kr_upacket_t pak{};
    mts_msg_t msg{};
    // pak points into frame and msg points to pak, all within the same object. A copy would still
    // point into the original, so build the message where it is used and do not copy it.
    dp_message(const uint8_t *src_mac, uint32_t sap)
    {
        memcpy(frame + 6, src_mac, 6);
        pak.mac_start = frame;
        pak.network_start = frame + 62;
        // The MTS header is in network byte order, unlike the little-endian records exchanged with
        // the data path.
        kr_put_be32(frame + 62 + MTS_OFF_SRC_SAP, sap);
        kr_put_be32(frame + 62 + MTS_OFF_OPCODE, MTS_OPC_DP_NOTIFY);
        msg.magic = MTS_MSG_MAGIC;
        msg.pak = &pak;
    }
    uint8_t *payload() { return frame + 62 + 44; }
};

TEST_F(Agent, NotificationsAreTakenOnlyFromTheDataPath)
{
    kr_notify_init();
    got.clear();
    ASSERT_EQ(kr_dpa_register_notification(30, cb_a, 36), 0);
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const uint8_t other[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x56};
    memcpy(kr_dp_notify_src_mac, mac, 6);
    // Set by hand here; in the running agent the link bring-up learns the address and raises this
    // flag. Both are lowered or cleared at the end so that other tests start without a known
    // source.
    kr_dp_notify_src_known = 1;
    struct Case {
        const char *name;
        const uint8_t *mac;
        uint32_t sap;
        bool taken;
    };
    const Case cases[] = {
        {"the data path's SAP and port MAC", mac, 800, true},
        {"another SAP", mac, 747, false},
        {"another source MAC", other, 800, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        got.clear();
        dp_message m(c.mac, c.sap);
        kr_put_be32(m.payload(), 30);
        // The 40 bytes are the four-byte type and exactly the 36 bytes the callback registered
        // for. The handler answers 0 for dropped messages as well, so only got shows whether one
        // was delivered.
        EXPECT_EQ(kr_dp_notify_agent_handler(&m.msg, 9040, m.payload(), 40), 0);
        ASSERT_EQ(got.size(), c.taken ? 1u : 0u);
        if (c.taken) {
            // The callback sees the data behind the type word, as a pointer into the message and
            // not to a copy.
            EXPECT_EQ(got[0].second, m.payload() + 4);
        }
    }
    dp_message m(mac, 800);
    EXPECT_EQ(kr_dp_notify_agent_handler(&m.msg, 9041, m.payload(), 40), -1);
    got.clear();
    // Three bytes cannot hold the four-byte type, so nothing is dispatched, yet the message counts
    // as handled.
    EXPECT_EQ(kr_dp_notify_agent_handler(&m.msg, 9040, m.payload(), 3), 0);   // no type
    EXPECT_TRUE(got.empty());
    kr_dp_notify_src_known = 0;
    kr_notify_init();
}

// The data comes from another process: each callback gets a notification
// only when it holds what the callback registered to read. The buffer is the
// notification's own size, so a callback reading past it shows under ASan.
int cb_reads_457(void *d)
{
    // The copy reads all 457 bytes, so a notification that is too short would be overrun here if
    // it were handed over.
    uint8_t copy[457];
    memcpy(copy, d, sizeof copy);
    got.push_back({3, d});
    return 0;
}

TEST_F(Agent, ANotificationShorterThanItsCallbackReadsIsNotHandedToIt)
{
    kr_notify_init();
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(kr_dp_notify_src_mac, mac, 6);
    kr_dp_notify_src_known = 1;
    ASSERT_EQ(kr_dpa_register_notification(2, cb_reads_457, 457), 0);
    ASSERT_EQ(kr_dpa_register_notification(2, cb_a, 4), 0);
    struct Case {
        uint32_t data;
        std::vector<int> called;
    };
    // The size is checked for each callback by itself. 457 bytes are enough for both; 456 miss the
    // first by one byte but still serve the second, which needs 4; 3 bytes reach neither. A longer
    // notification, as with 600, is accepted.
    const Case cases[] = {{457, {3, 1}}, {600, {3, 1}}, {456, {1}}, {4, {1}}, {3, {}}, {0, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data);
        got.clear();
        dp_message m(mac, 800);
        // The payload lies outside the message object, in a block of exactly its own size. The
        // message serves only to pass the check of SAP and source address.
        std::vector<uint8_t> payload(4 + c.data, 0);
        kr_put_be32(payload.data(), 2);
        EXPECT_EQ(kr_dp_notify_agent_handler(&m.msg, 9040, payload.data(), (uint32_t)payload.size()), 0);
        std::vector<int> called;
        for (const auto &g : got) called.push_back(g.first);
        EXPECT_EQ(called, c.called);
    }
    kr_dp_notify_src_known = 0;
    kr_notify_init();
}

// ---- Link device ---------------------------------------------------------------------

TEST_F(Agent, LinkBringUpBindsAtTheCardsNodeAddress)
{
    ASSERT_EQ(kr_agent_init(), 0);
    struct Case {
        uint32_t card;
        uint32_t node;
    };
    // The node address is built from the card number plus one: card 3 gives 0x04 in the upper
    // byte. Card 0 does not give 0x01 but the special value 0xFF02.
    for (Case c : {Case{3, 0x0402}, Case{0, 0xFF02}}) {
        SCOPED_TRACE(c.card);
        card_number = c.card;
        // -1 means that no device is open, so each round opens one afresh instead of finding the
        // socket of the round before.
        aipc_socket = -1;
        opened.clear();
        ASSERT_EQ(kr_dpa_platform_aipc_init(), 0);
        EXPECT_EQ(my_mts_addr.node, c.node);
        EXPECT_EQ(aipc_socket >= 0, true);
        EXPECT_EQ(kr_dp_notify_src_known, 1u);
        EXPECT_EQ(kr_dp_notify_src_mac[0], 0x10);   // the AIPC MAC, index 1
    }
    EXPECT_EQ(l3_timer_started, 1u);
    EXPECT_EQ(stunfd >= 0, true);
    kr_dpa_platform_aipc_exit();
    EXPECT_EQ(l3_timer_started, 0u);
    EXPECT_EQ(stunfd, -1);

    // No layer-2 device: no data-path call; no tunnel device: the link still comes up.
    aipc_socket = -1;
    refuse[9000] = 1;
    calls.clear();
    EXPECT_EQ(kr_dpa_platform_aipc_init(), -1);
    // The device is opened before the data path is asked for anything, so a failed open leaves no
    // call behind.
    EXPECT_TRUE(calls.empty());
    refuse.clear();
    refuse[9001] = 1;
    EXPECT_EQ(kr_dpa_platform_aipc_init(), 0);
    // The layer-3 timer writes to the tunnel device, so it is not started when that device did not
    // open.
    EXPECT_EQ(l3_timer_started, 0u);
    // A failed device step closes it again.
    aipc_socket = -1;
    refuse.clear();
    // This step comes after the device was opened, so the failure must also set the socket back to
    // -1; otherwise a later attempt would take the link for open.
    refuse[152] = 1;
    EXPECT_EQ(kr_dpa_platform_aipc_init(), -1);
    EXPECT_EQ(aipc_socket, -1);
    refuse.clear();
    card_number = 3;
    kr_agent_exit();
    // Starting once more shows that the framework can be used again after a failed bring-up and a
    // stop.
    EXPECT_EQ(kr_agent_init(), 0);
    kr_agent_exit();
}

TEST_F(Agent, SwitchUuidText)
{
    uint8_t u[16];
    // Every byte differs, so a swapped or repeated position would show in the text.
    for (int i = 0; i < 16; i++) u[i] = uint8_t(0xa0 + i);
    // Exactly enough room: 16 bytes of two digits make 32 characters, with 15 separators and the
    // terminator that is 48.
    char text[48];
    kr_dpa_format_dvs_uuid(u, text, sizeof text);
    EXPECT_STREQ(text, "a0 a1 a2 a3 a4 a5 a6 a7-a8 a9 aa ab ac ad ae af");
}

// ---- Host glue -----------------------------------------------------------------------

TEST_F(Agent, SpeedDiscoveryPollsEveryThreeSecondsAndSettles)
{
    // The link-up notification shows as the demultiplexer's trace.
    const uint32_t demux_mask = kr_debug_print_krdemux_api;
    kr_debug_print_krdemux_api |= KR_LVL_DEBUG;
    // The states are global; a count or state left from an earlier run would shift the expiry at
    // which polling ends.
    memset(port_timer_state, 0, sizeof port_timer_state);
    kr_put_le32(nic_params + 12, 2);   // link state undetermined
    kr_put_le32(nic_params + 8, 0);
    uint32_t ltl = 20;
    process_kr_initialize_port_speed(&ltl);
    EXPECT_EQ(kr_platform_get_speed_timer_state(20), KR_SPEED_POLLING);
    // The order matters: the timer code works on the time it last read, so the clock is advanced,
    // then read, and only then are expired timers run.
    auto step = [](uint64_t us) {
        kr_agent_clock_advance_us(us);
        dpa_timer_read_clock();
        dpa_timer_run_expired();
    };
    // The expiries at 3, 6, 9 and 12 seconds find the link undetermined and keep polling. The one
    // after the loop, the fifth, gives up and settles.
    for (int expiry = 1; expiry <= 4; expiry++) {
        SCOPED_TRACE(expiry);
        step(3000000);
        EXPECT_EQ(kr_platform_get_speed_timer_state(20), KR_SPEED_POLLING);
        // The states are indexed from the first physical port, LTL 17, so LTL 20 is entry 3.
        EXPECT_EQ(port_timer_state[3].tries, expiry);
    }
    clear_lines();
    step(3000000);
    EXPECT_EQ(kr_platform_get_speed_timer_state(20), KR_SPEED_SETTLED);
    EXPECT_TRUE(logged("hasn't come up in 12 seconds"));
    EXPECT_FALSE(logged("kr_demux_send_link_notif"));   // no link-up notification

    // Known at the second expiry: settled, one link-up notification.
    kr_stop_speed_timer(21, 0);
    ltl = 21;
    process_kr_initialize_port_speed(&ltl);
    // The first expiry still finds the undetermined state set above. The NIC's answer changes only
    // afterwards, so the second expiry is the one that sees link state 1 and speed 10000.
    step(3000000);
    kr_put_le32(nic_params + 12, 1);
    kr_put_le32(nic_params + 8, 10000);
    clear_lines();
    step(3000000);
    EXPECT_EQ(kr_platform_get_speed_timer_state(21), KR_SPEED_SETTLED);
    // No receiver is registered, so this trace from the demultiplexer is the proof that the
    // notification reached it.
    EXPECT_TRUE(logged("kr_demux_send_link_notif : No DOVS to notify"));
    kr_debug_print_krdemux_api = demux_mask;

    EXPECT_EQ(kr_platform_get_speed_timer_state(5), 4u);
    calls.clear();
    // LTL 50 is a virtual port: there is no NIC to ask, so discovery must not start and nothing is
    // called. LTL 10 below lies under the physical range and is refused in the same way.
    ltl = 50;
    process_kr_initialize_port_speed(&ltl);
    EXPECT_TRUE(calls.empty());
    uint8_t buf[64];
    EXPECT_EQ(kr_port_get_drv_settings(10, buf), 1);
    EXPECT_TRUE(calls.empty());
}

// ---- Feature agents --------------------------------------------------------------------

// The port agent is the first to register data-path notifications: one it
// cannot register stops the start-up there, and the chain unwinds.
TEST_F(Agent, APortAgentThatCannotRegisterItsNotificationsStopsTheStartUp)
{
    ASSERT_EQ(kr_agent_init(), 0);
    clear_lines();
    // Op 138 is the data path's side of a registration, so the first agent that registers a
    // notification fails.
    refuse[138] = 1;
    EXPECT_EQ(dpa_module_do_init(), 1);
    refuse.clear();
    EXPECT_TRUE(logged("dpa_module_init failed code 30"));
    EXPECT_FALSE(logged("kr_l2_agent_init"));
    EXPECT_EQ(kr_dpa_mod_init_done, 0u);
    // The unwinding goes all the way down and stops the framework too. That is why kr_agent_init
    // must run again before each new start.
    EXPECT_EQ(kr_agent_hash, nullptr);
}

// Start-up is judged by what each agent leaves in shared tables: handlers by opcode, callbacks by
// notification type, and pools or maps. Stopping must take the same things away again, and
// afterwards the failure codes are tried, each entering the stop chain at its own place.
TEST_F(Agent, FeatureAgentsStartInOrderAndStopByTheChain)
{
    // Creates the handler table that the agents enter their opcodes into; without it their start
    // would have nowhere to register.
    ASSERT_EQ(kr_agent_init(), 0);
    clear_lines();
    // The layer-2 agent is built: its start and stop show in its own traces.
    const uint32_t l2_mask = kr_debug_print_krl2agent;
    kr_debug_print_krl2agent |= KR_LVL_DEBUG;
    ASSERT_EQ(dpa_module_do_init(), 0);
    EXPECT_EQ(kr_dpa_mod_init_done, 1u);
    EXPECT_EQ(kr_notify_table[30].count, 1u);   // the heap agent's registration
    EXPECT_TRUE(logged("kr_l2_agent_init"));
    // The service-node agent is built: its handlers and its ping replies.
    kr_agent_handler_t vsn = nullptr;
    EXPECT_EQ(kr_int32hash_tbl_read(kr_agent_hash, 0x27802, &vsn), 0);
    EXPECT_EQ(vsn, &kr_vns_sdp_agent_vsn_cfg);
    EXPECT_EQ(kr_notify_table[29].count, 1u);
    // The EVB agent is built: it starts off, with its three opcodes installed.
    EXPECT_EQ(evb_global.state, KR_EVB_STATE_OFF);
    for (uint32_t opcode : {MTS_OPC_EVB_STATUS, MTS_OPC_EVB_PARAMS, MTS_OPC_EVB_CMD}) {
        kr_agent_handler_t h = nullptr;
        EXPECT_EQ(kr_int32hash_tbl_read(kr_agent_hash, opcode, &h), 0) << opcode;
        EXPECT_NE(h, nullptr) << opcode;
    }
    // The MAC-distribution agent is built: its pools live while the module runs.
    EXPECT_NE(vxlan_mempool, nullptr);
    // So is the ACL agent: its maps live while the module runs.
    EXPECT_NE(acl_map.tbl_hash[0], nullptr);
    // So is the LACP agent: its heap and handlers, and its two notifications.
    EXPECT_NE(kr_lacp_heap, KR_HEAP_NULL);
    kr_agent_handler_t lacp_up = nullptr;
    EXPECT_EQ(kr_int32hash_tbl_read(kr_agent_hash, KR_LACP_OPC_PROTO_UP, &lacp_up), 0);
    EXPECT_EQ(lacp_up, &kr_lacp_agent_protocol_up);
    EXPECT_EQ(kr_notify_table[19].count, 1u);
    EXPECT_EQ(kr_notify_table[20].count, 1u);
    // So is the SPAN agent: its handlers live while the module runs.
    kr_agent_handler_t span = nullptr;
    EXPECT_EQ(kr_int32hash_tbl_read(kr_agent_hash, MTS_OPC_SPAN_SSN_HW_PRG, &span), 0);
    EXPECT_EQ(span, &kr_span_handle_ssn_hw_prg);
    // And the QoS agent: its table-map handler and its two notifications.
    kr_agent_handler_t tmaps = nullptr;
    EXPECT_EQ(kr_int32hash_tbl_read(kr_agent_hash, 56322, &tmaps), 0);
    EXPECT_EQ(tmaps, &kr_qos_process_global_info);
    EXPECT_EQ(kr_notify_table[21].count, 1u);
    EXPECT_EQ(kr_notify_table[24].count, 1u);
    // And the flow-monitoring agent: its show handler and its aged-record and
    // delayed-deletion notifications.
    kr_agent_handler_t nf_show = nullptr;
    EXPECT_EQ(kr_int32hash_tbl_read(kr_agent_hash, 9100, &nf_show), 0);
    EXPECT_EQ(kr_notify_table[5].count, 1u);
    EXPECT_EQ(kr_notify_table[7].count, 1u);
    // And the DHCP snooping agent: its four notifications and user 7.
    for (uint32_t t : {9u, 10u, 11u, 22u}) EXPECT_EQ(kr_notify_table[t].count, 1u) << t;
    kr_pdl_registration_t *dhcp = nullptr;
    EXPECT_EQ(kr_int32hash_tbl_read(kr_pdl_agent_hash, PDL_USER_DHCP, &dhcp), 0);
    ASSERT_NE(dhcp, nullptr);
    EXPECT_EQ(dhcp->rows, 6u);
    // The zone, security-group and IP database agents: their handlers, user 8,
    // the aging timer and notifications 16 and 18.
    for (uint32_t opcode : {MTS_OPC_VSIM_ADD, MTS_OPC_VSIM_MOD, MTS_OPC_VSIM_DEL, MTS_OPC_RIX_MGR_WQS_SXP_CONFIG_RIX,
                            KR_WQS_OPC_SGT_CONFIG, KR_WQS_OPC_CMD}) {
        kr_agent_handler_t h = nullptr;
        EXPECT_EQ(kr_int32hash_tbl_read(kr_agent_hash, opcode, &h), 0) << opcode;
    }
    kr_pdl_registration_t *vsim = nullptr;
    EXPECT_EQ(kr_int32hash_tbl_read(kr_pdl_agent_hash, PDL_USER_VSIM, &vsim), 0);
    ASSERT_NE(vsim, nullptr);
    EXPECT_EQ(vsim->rows, 5u);
    EXPECT_NE(kr_ipdbagent_timer, nullptr);
    // Searches by callback instead of comparing the count, so it stays true when other agents
    // listen to the same type.
    auto registered = [](uint32_t type, kr_dpa_notify_cb_t cb) {
        for (uint32_t i = 0; i < kr_notify_table[type].count; i++)
            if (kr_notify_table[type].callbacks[i] == cb) return true;
        return false;
    };
    EXPECT_TRUE(registered(16, kr_ipdbagent_notify_handler));
    EXPECT_TRUE(registered(18, kr_ipdbagent_query_port_info_handler));
    EXPECT_EQ(wqs_sxp_conf[0], 1);
    EXPECT_EQ(wqs_sxp_conf[1], 0);
    clear_lines();
    // Code 0 is the ordinary stop and answers 0; any failure code runs the same chain but answers
    // 1.
    EXPECT_EQ(dpa_module_do_exit(0), 0);
    EXPECT_EQ(kr_ipdbagent_timer, nullptr);
    EXPECT_FALSE(registered(18, kr_ipdbagent_query_port_info_handler));
    vsim = nullptr;
    // The stop may have removed the whole table, in which case the user is gone with it and there
    // is nothing to read.
    if (kr_pdl_agent_hash != nullptr) {
        EXPECT_NE(kr_int32hash_tbl_read(kr_pdl_agent_hash, PDL_USER_VSIM, &vsim), 0);
    }
    EXPECT_EQ(kr_notify_table[29].count, 0u);
    for (uint32_t t : {9u, 10u, 11u, 22u}) EXPECT_EQ(kr_notify_table[t].count, 0u) << t;
    EXPECT_EQ(kr_notify_table[5].count, 0u);
    EXPECT_EQ(kr_notify_table[7].count, 0u);
    EXPECT_EQ(vxlan_mempool, nullptr);
    EXPECT_EQ(acl_map.tbl_hash[0], nullptr);
    EXPECT_EQ(kr_lacp_heap, KR_HEAP_NULL);
    EXPECT_TRUE(logged("L2 agent exit"));
    EXPECT_EQ(kr_dpa_mod_init_done, 0u);
    EXPECT_FALSE(logged("dpa_module_init failed"));

    struct Case {
        int code;
        bool l2_stops;
    };
    // The code decides where the unwinding begins, and what had not started yet is not stopped.
    // Codes 40 and 24 pass through the layer-2 agent's stop; 34 enters the chain beyond it.
    const Case cases[] = {
        {40, true},
        {24, true},
        {34, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // Each pass of the chain also removes the framework, so it is built again for every code.
        ASSERT_EQ(kr_agent_init(), 0);
        clear_lines();
        EXPECT_EQ(dpa_module_do_exit(c.code), 1);
        EXPECT_EQ(logged("L2 agent exit"), c.l2_stops);
        EXPECT_TRUE(logged("dpa_module_init failed code " + std::to_string(c.code)));
        EXPECT_EQ(kr_agent_hash, nullptr);   // the framework went too
    }
    clear_lines();
    // Nothing is running any more, so an ordinary stop is skipped and still succeeds. An unknown
    // code, in contrast, is logged and answers 1.
    EXPECT_EQ(dpa_module_do_exit(0), 0);
    EXPECT_TRUE(logged("DPA Exit Sequence skipped"));
    EXPECT_EQ(dpa_module_do_exit(99), 1);
    EXPECT_TRUE(logged("Invalid failure code 99 given to dpa_module_do_exit()"));
    EXPECT_EQ(infra_module_do_exit(13), 1);
    EXPECT_TRUE(logged("Invalid failure code 13 given to infra_module_do_exit()"));
    kr_debug_print_krl2agent = l2_mask;
}

// A message still awaiting the supervisor's acknowledgement holds user
// packets when the infrastructure stops: they go back before their pool,
// and the infrastructure starts again in the same process.
TEST_F(Agent, TheInfrastructureStopsWithAMessageAwaitingItsAcknowledgementAndStartsAgain)
{
    ASSERT_EQ(pontak_aipc_setup("control0"), 0);
    ASSERT_EQ(kr_agent_init(), 0);
    aipc_socket = -1;
    ASSERT_EQ(kr_dpa_platform_aipc_init(), 0);
    constexpr uint32_t kSupNode = 0x0301;
    const uint8_t sup_mac[6] = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
    // Gives the link layer a destination for the supervisor's node, so that the notification can
    // be sent and then wait for its acknowledgement. No one answers here, which keeps it pending.
    ASSERT_EQ(aipc_set_dest_mac_addrs(kSupNode, 1, sup_mac), 0);
    const uint8_t payload[64] = {1, 2, 3};
    ASSERT_GT(kr_mts_send_notif(kSupNode, 0, 148502, payload, sizeof payload), 0);
    ASSERT_EQ(aipc_ack_pending_count(), 1u) << "the message awaits its acknowledgement";
    // The link and the framework stop first, because both use the infrastructure and its packet
    // pool.
    kr_dpa_platform_aipc_exit();
    kr_agent_exit();
    clear_lines();
    EXPECT_EQ(infra_module_exit(), 0);
    // The pool's name in the log would mean that the pool was given up with packets still outside
    // it.
    EXPECT_FALSE(logged("Memory pool name uspace packet")) << "every user packet back in its pool";
    aipc_socket = -1;
    // Needed for the suite as well as for this test: SetUpTestSuite starts the infrastructure only
    // once, and later tests depend on it.
    ASSERT_EQ(infra_module_init(), 0);
    EXPECT_EQ(aipc_ack_pending_count(), 0u);
    EXPECT_EQ(kr_agent_init(), 0) << "the framework starts on the new infrastructure";
    kr_agent_exit();
}

// ---- Host facts ------------------------------------------------------------------------

TEST_F(Agent, HostFactsTakeAtMost32NicNamesFromTheHostsUtility)
{
    char tmpl[] = "/tmp/corvald_tools.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    struct Case {
        int lines;
        uint32_t names;
    };
    for (Case c : {Case{40, 32}, Case{3, 3}, Case{0, 0}}) {
        SCOPED_TRACE(c.lines);
        {
            // The inner block closes the file before it is run. An open stream could leave part of
            // the script unwritten, and a file still open for writing cannot be executed.
            std::ofstream s(dir + "/esxcli");
            // The script fails unless it is called with exactly these arguments, so a changed
            // command line shows up as missing names. The speed lines check that only the name
            // lines are taken.
            s << "#!/bin/sh\n[ \"$*\" = \"--formatter=keyvalue network nic list\" ] || exit 1\n"
              << "i=0; while [ $i -lt " << c.lines << " ]; do echo \"NicList.Nic.Name.string=vmnic$i\"; "
              << "echo \"NicList.Nic.Speed.integer=1000\"; i=$((i+1)); done\n";
        }
        chmod((dir + "/esxcli").c_str(), 0700);
        setenv("KR_HOST_TOOLS", dir.c_str(), 1);
        calls.clear();
        pnic_names.clear();
        // A value no case expects, so the case without NICs proves that a count of 0 was really
        // sent.
        pnic_count = 99;
        EXPECT_EQ(dpa_platform_init(), 0);
        EXPECT_EQ(pnic_names.size(), c.names);
        // front and back may not be called on an empty vector. With 40 lines the last name is
        // vmnic31: the first 32 are kept, in order.
        if (c.names > 0) {
            EXPECT_EQ(pnic_names.front(), "vmnic0");
            EXPECT_EQ(pnic_names.back(), "vmnic" + std::to_string(c.names - 1));
        }
        EXPECT_EQ(pnic_count, c.names);
    }
    unsetenv("KR_HOST_TOOLS");
    EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

// ---- Select loop -------------------------------------------------------------------------

int link_inits = 0, module_inits = 0;
// Counts the attempts and always fails, so the loop never gets as far as starting the agents.
int fake_link_init(void)
{
    link_inits++;
    return -1;   // the device does not open: the loop tries again next turn
}
int fake_module_init(void)
{
    module_inits++;
    return 0;
}

TEST_F(Agent, TheLinkIsBroughtUpOnlyOnceTheDomainIsKnown)
{
    aipc_loop_ops_t saved = aipc_loop_ops;
    // All loop operations are cleared and only the two under test are filled in, so no real
    // bring-up can run from here.
    aipc_loop_ops = {};
    aipc_loop_ops.link_init = fake_link_init;
    aipc_loop_ops.module_init = fake_module_init;
    int saved_socket = aipc_socket;
    uint32_t saved_domain = aipc_domain_id;
    aipc_socket = -1;
    aipc_domain_id = 0;
    uint32_t was = mts_receiving;
    // With receiving off, one call of the loop makes a single pass and returns, which lets the
    // test count attempts pass by pass.
    mts_receiving = 0;   // a time-out turn ends the pass
    link_inits = module_inits = 0;
    // Domain 0 means not known yet. The loop asks op 63 on each pass and leaves the link alone
    // while that is refused; once it answers 42, the same pass stores the domain and tries the
    // link.
    refuse[63] = 1;      // the data path does not know the domain
    aipc_process_recv_queue();
    EXPECT_EQ(link_inits, 0);
    refuse.clear();      // now it answers 42
    aipc_process_recv_queue();
    EXPECT_EQ(aipc_domain_id, 42u);
    EXPECT_EQ(link_inits, 1);
    EXPECT_EQ(module_inits, 0);   // a failed bring-up starts no feature agent
    mts_receiving = was;
    aipc_socket = saved_socket;
    aipc_domain_id = saved_domain;
    aipc_loop_ops = saved;
}

// ---- Layer-3 address timer ----------------------------------------------------------------

// A host's control socket that answers one question: the address of vmk1.
struct fake_host {
    int fd = -1;
    std::thread t;
    std::atomic<bool> stop{false};
    // The socket is already listening when the thread starts, so a client that connects at once is
    // queued until the thread accepts it.
    explicit fake_host(const std::string &root)
    {
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un sa {};
        sa.sun_family = AF_UNIX;
        std::string path = root + "/vmkhost.ctl";
        // The extra byte copies the terminator. The path has to fit into the small sun_path field,
        // which the short directory names under /tmp ensure.
        memcpy(sa.sun_path, path.c_str(), path.size() + 1);
        bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa);
        listen(fd, 4);
        t = std::thread([this] {
            while (!stop) {
                struct pollfd p = {fd, POLLIN, 0};
                // The wait ends after 50 milliseconds at most, so the thread notices stop soon
                // even when no client comes.
                if (poll(&p, 1, 50) != 1) continue;
                int c = accept(fd, nullptr, nullptr);
                char buf[128] = {};
                ssize_t n = read(c, buf, sizeof buf - 1);
                std::string q(buf, n > 0 ? (size_t)n : 0);
                std::string a = q == "vmknic-ip vmk1\n" ? "ok\n10.1.2.3\n" : "error: no address\n";
                if (write(c, a.data(), a.size()) < 0) {
                }
                close(c);
            }
        });
    }
    // The thread polls this descriptor, so it must have ended before the descriptor is closed.
    // stop is atomic because two threads use it.
    ~fake_host()
    {
        stop = true;
        t.join();
        close(fd);
    }
};

std::vector<std::string> stun_writes;
ssize_t record_write(int, const void *buf, size_t len)
{
    stun_writes.push_back(std::string(static_cast<const char *>(buf), len));
    return (ssize_t)len;
}

TEST_F(Agent, TheLayer3TimerWritesTheControlInterfacesAddressToTheTunnel)
{
    char tmpl[] = "/tmp/corvald_l3.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string root = tmpl;
    std::string before = getenv("KR_HOST_ROOT");
    setenv("KR_HOST_ROOT", root.c_str(), 1);
    {
        // The inner block ends the host, and with it the thread and its socket, before the
        // directory that holds the socket is removed.
        fake_host host(root);
        kr_dpa_dev_ops.write = record_write;
        // Any number that is not negative will do: it only says that the tunnel is open, and the
        // writes go to record_write.
        stunfd = 7;
        struct Case {
            const char *name;
            uint32_t l3_ltl;   // the port with the flag; 0: none
            const char *device;
            size_t writes;
        };
        const Case cases[] = {
            {"no layer-3 control port", 0, "vmk1", 0},
            {"vmk1 at LTL 60", 60, "vmk1", 1},
            {"an interface without an address", 60, "vmk9", 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            l3_ltl = c.l3_ltl;
            l3_device = c.device;
            stun_writes.clear();
            // Walks the ports in use, asks for the flag and the device name, has the host look up
            // the address and writes it to the tunnel. In the cases without a flagged port or
            // without an address the chain breaks off and nothing is written.
            kr_dpa_get_l3_ip_addr(nullptr);
            ASSERT_EQ(stun_writes.size(), c.writes);
            if (c.writes == 1) {
                std::string want = "L3IP 10.1.2.3";
                // The tunnel gets a record of fixed length: 13 characters of text here, then 85
                // zero bytes.
                want.resize(98, '\0');
                EXPECT_EQ(stun_writes[0], want);
            }
        }
        l3_ltl = 0;
        stunfd = -1;
        kr_dpa_dev_ops.write = dev_write;
    }
    setenv("KR_HOST_ROOT", before.c_str(), 1);
    EXPECT_EQ(system(("rm -rf " + root).c_str()), 0);
}

// ---- IGMP membership ------------------------------------------------------------------------

bool igmp_member(const char *group_hex)
{
    std::ifstream in("/proc/net/igmp");
    std::stringstream s;
    s << in.rdbuf();
    return s.str().find(group_hex) != std::string::npos;
}

TEST_F(Agent, IgmpNotificationsJoinAndLeaveOnTheInterface)
{
    // The membership is read from the kernel's own table, so without that file the result could
    // not be seen.
    if (access("/proc/net/igmp", R_OK) != 0) GTEST_SKIP() << "needs /proc/net/igmp";
    // op, group 239.1.1.1, interface 127.0.0.1, in the data path's host order.
    uint32_t rec[3] = {0, 0xEF010101, 0x7F000001};
    close(igmpsocket);
    igmpsocket = -1;   // as after a failed creation at start: the handler makes it
    EXPECT_EQ(kr_notify_igmp_handler(rec), 0);
    EXPECT_GE(igmpsocket, 1);
    EXPECT_TRUE(igmp_member("010101EF"));
    rec[0] = 1;   // any other operation leaves
    EXPECT_EQ(kr_notify_igmp_handler(rec), 0);
    // The socket is still open here, so the membership can only have ended through the leave;
    // closing the socket would end it as well.
    EXPECT_FALSE(igmp_member("010101EF"));
    close(igmpsocket);
    igmpsocket = -1;
}

// ---- Frames that are not AIPC frames --------------------------------------------------------

ssize_t plain_read(int fd, void *buf, size_t len) { return read(fd, buf, len); }

TEST_F(Agent, HelperFramesFromTheDeviceGoToTheirHelper)
{
    int sv[2];
    // This socket type keeps message boundaries, so one read returns one whole frame, as the
    // device would.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    ASSERT_EQ(kr_agent_init(), 0);
    ASSERT_EQ(kr_acllog_agent_init(), 0);
    int saved_socket = aipc_socket;
    uint32_t saved_domain = aipc_domain_id;
    aipc_dev_read_fn_t saved_read = aipc_dev_read;
    aipc_loop_ops_t saved_ops = aipc_loop_ops;
    aipc_loop_ops = {};
    // An open socket and a known domain let the loop go straight to reading, without a bring-up.
    aipc_socket = sv[0];
    aipc_domain_id = 42;
    aipc_dev_read = plain_read;
    uint32_t was = mts_receiving;
    mts_receiving = 0;   // the pass ends at the time-out that follows
    std::vector<uint8_t> helper(272, 0);
    helper[2] = 80;
    helper[16] = 2;
    helper[14] = 0x11;
    helper[15] = 0x20;
    struct Case {
        const char *name;
        uint8_t id;
        uint8_t source;   // last byte of a source address, 0 for none
        uint32_t taken;
    };
    // The first case alone is taken. An id outside the table must not be used as an index, an id
    // without a helper has no receiver, and a frame with a source address comes from a station on
    // the network, whatever marker it carries.
    for (Case c : {Case{"helper 1", 1, 0, 1}, Case{"an id beyond the table", 200, 0, 0},
                   Case{"helper 3, not there", 3, 0, 0}, Case{"a station's frame with the marker", 1, 0x42, 0}}) {
        SCOPED_TRACE(c.name);
        // The counter keeps running across cases, so each case is judged by the difference.
        uint32_t before = kr_acllog_ntfy_taken();
        helper[0] = c.id;
        // Bytes 6 to 11 are the source address of an Ethernet frame. With 0x42 it becomes
        // 02:00:00:00:00:42; in the other cases it stays all zero, which marks a frame from a
        // helper.
        helper[6] = c.source != 0 ? 0x02 : 0;
        helper[11] = c.source;
        ASSERT_EQ(write(sv[1], helper.data(), helper.size()), (ssize_t)helper.size());
        aipc_process_recv_queue();
        EXPECT_EQ(kr_acllog_ntfy_taken() - before, c.taken);
    }
    mts_receiving = was;
    aipc_dev_read = saved_read;
    aipc_loop_ops = saved_ops;
    aipc_socket = saved_socket;
    aipc_domain_id = saved_domain;
    // Stopped in the reverse order of the start, since the ACL-log agent runs on the framework.
    // The socket pair is closed last, when the loop no longer refers to it.
    EXPECT_EQ(kr_acllog_agent_exit(), 0);
    kr_agent_exit();
    close(sv[0]);
    close(sv[1]);
}

}  // namespace
