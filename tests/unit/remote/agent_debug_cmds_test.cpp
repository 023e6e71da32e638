// The agent debug commands as the debug FIFO runs them: the table's lines
// through the parser, against the agent's own state, with the agent's
// data-path calls stood in for.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "aipc.h"
#include "dpa_module.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlog.h"
#include "krmempool.h"
#include "krpdlagent.h"
#include "krpfmagent.h"
#include "krvxlanagent.h"
#include "pekdpa_debug_neighbours.h"
#include "rix_cli.h"

namespace {

// One data path call as dp_call saw it: the operation and a copy of the buffer as it was passed
// in.
struct dp_call_rec {
    uint32_t op;
    std::vector<uint8_t> in;
};
// Filled by dp_call and emptied by SetUp, so a test finds only the calls made since it began.
std::vector<dp_call_rec> calls;
// The host's card number, given as the answer to operation 54. Uplink names convert with it, and
// SetUp puts it back to 3.
uint32_t card = 3;

// Stands in for the agent's data path call and reports success for every operation. Only operation
// 54 gets an answer written to its buffer, and only if the buffer has room for the four bytes.
int dp_call(uint32_t op, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    auto *b = static_cast<uint8_t *>(buffer);
    // The copy is taken before an answer is written, so the record holds what the agent sent and
    // not what it got back.
    calls.push_back({op, std::vector<uint8_t>(b, b + size)});
    if (op == 54 && size >= 4) kr_put_le32(b, card);
    return 0;
}
int quiet_log(uint32_t, uint32_t, uint32_t, void *, uint32_t, uint32_t *) { return 0; }

// Runs one line through the command table and returns what it printed. It skips the FIFO, so the
// line needs no trailing newline and loses no last byte.
std::string fifo_line(const std::string &line)
{
    // Text still buffered from earlier would otherwise land in the capture. The flush after the
    // command pushes its own output into the capture before that is read.
    fflush(stdout);
    testing::internal::CaptureStdout();
    krcmd_parse_multiple(pekdpa_cmd_list, line.c_str(), (int)line.size(), 0);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

class AgentDebug : public ::testing::Test {
protected:
    // Heap, memory pools and integer lists are set up once for all tests of the suite. What the
    // tests change in the agent's globals therefore carries over unless they or TearDown put it
    // back.
    static void SetUpTestSuite()
    {
        kr_heap_init();
        kr_mempool_init();
        kr_int32_list_init();
    }
    void SetUp() override
    {
        calls.clear();
        card = 3;
        kr_agent_dpa_call = dp_call;
        kr_log_forward = quiet_log;
    }
    void TearDown() override
    {
        kr_agent_dpa_call = kr_dpa_call_indirect1;
        kr_debug_log_file = 0;
        kr_debug_log_to_dp = 0;
        aipc_error = 0;
    }
};

// Runs good and bad argument lines and compares the exact output, an empty string meaning that the
// command printed nothing.
TEST_F(AgentDebug, ArgumentsAreCheckedBeforeAnythingChanges)
{
    struct Case {
        const char *line;
        std::string out;
    };
    // The order of the rows matters. "ccheck syslog disable" and "ccheck syslog enabled" change a
    // setting, and the "ccheck show info" after each shows it, first as No and then as Yes.
    const Case cases[] = {
        {"ccheck trigger ltl 48", "Invalid LTL 48 specified\n"},   // uplinks are refused
        {"ccheck trigger ltl 561", "Invalid LTL 561 specified\n"},
        {"ccheck trigger ltl", "No LTL specified\n"},
        {"ccheck trigger veth 0", "Invalid Veth num 0 specified\n"},
        {"ccheck trigger veth 1048577", "Invalid Veth num 1048577 specified\n"},
        {"ccheck trigger veth", "No veth no specified\n"},
        {"ccheck syslog maybe", "Invalid arguments(maybe), should pass either enable or disable\n"},
        {"ccheck syslog", "Invalid Argument\n"},
        {"ccheck syslog disable", ""},
        {"ccheck show info",
         "Enabled              : No\nGlobal CCHECK Needed : No\nPorts CCHECK Needed  : No\nSyslog Enabled       : No\n"},
        {"ccheck syslog enabled", ""},   // a word that begins with enable
        {"ccheck show info",
         "Enabled              : No\nGlobal CCHECK Needed : No\nPorts CCHECK Needed  : No\nSyslog Enabled       : Yes\n"},
        {"vxlan retry-interval 14", "Timer interval 14 is not in the range [15..300]\n"},
        {"vxlan retry-interval 301", "Timer interval 301 is not in the range [15..300]\n"},
        {"show vdp vsi 48", "LTL 48 is not a virtual LTL\n"},
        {"show vdp vsi", ""},
        {"show dov cache", "Invalid Argument specified\n"},
        {"show dov cache zz:zz cookie 1", "Failed to parse MAC Address from zz:zz cookie 1\n"},
        {"upgrade dov mac nonsense", "Failed to parse MAC Address from nonsense\n"},
        {"upgrade dov mac", ""},
        {"netflow show_mon mon1", ""},
        {"netflow show_mon mon1 everything", ""},
        {"writelogs", "Warning: Command \"corvald writelogs\" deprecated, please use \"hasbel show all\"\n"},
        {"show vxlan mac-table",
         "Flags:  R - Report to DOV  I - DOV Informed \nDel* - Stale entry in DOV\nNo VTEP - NO VTEP. Entry to be "
         "removed from DOV\n     BD       MAC Address       Ifindex          Id          VTEP           Flags    "
         "VM-IP Count    Retry Count\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(fifo_line(c.line), c.out);
    }
    // None of them reached the supervisor MACs.
    for (const dp_call_rec &c : calls) EXPECT_NE(c.op, 402u);
}

TEST_F(AgentDebug, SwitchesAndStatesTakeOnlyTheirValues)
{
    // Starts from a known state, so that the 3 and the 5 below must come from the commands.
    rix_state = 1;
    EXPECT_EQ(fifo_line("rix_state 3"), "");
    EXPECT_EQ(rix_state, 3u);
    // 261 is 0x105, and only the low byte is kept: the value checked and stored is 5, so the
    // command is accepted.
    EXPECT_EQ(fifo_line("rix_state 261"), "");   // its low byte, 5
    EXPECT_EQ(rix_state, 5u);
    EXPECT_EQ(fifo_line("rix_state 4"), "Trying to set invalid rix state 4\n");
    // A refused value leaves the state as it was, here the 5 set two commands earlier.
    EXPECT_EQ(rix_state, 5u);
    EXPECT_EQ(fifo_line("show rix_state"), "RIX state is 5\n");
    rix_state = 1;

    EXPECT_EQ(fifo_line("aipc error 1"), "Set AIPC error to 1\n");
    EXPECT_EQ(aipc_error, 1u);
    aipc_error = 0;

    struct Case {
        const char *line;
        uint32_t *flag;
        uint32_t want;
    };
    const Case cases[] = {
        {"logfile enable", &kr_debug_log_file, 1},
        {"logfile enable ", &kr_debug_log_file, 0},   // only the word itself, nothing after it
        {"logfile enable now", &kr_debug_log_file, 0},
        {"log2dp enable", &kr_debug_log_to_dp, 1},
        {"log2dp disable", &kr_debug_log_to_dp, 0},
        {"log2dp", &kr_debug_log_to_dp, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        *c.flag = 7;
        // The flag was just set to 7, which is neither expected value, so a row with 0 passes only
        // if the command really wrote 0. Anything but the exact word "enable", even a trailing
        // blank or no word, switches off.
        fifo_line(c.line);
        EXPECT_EQ(*c.flag, c.want);
    }
}

// The words after "set pdl" are found wherever they stand: the second line puts the user first and
// the operation last, and "junk" between them is ignored.
TEST_F(AgentDebug, PdlInstrumentationTakesItsWordsAnywhere)
{
    EXPECT_EQ(fifo_line("set pdl commit retry qos"), "PDL instrumentation called with opcode: 19, status: -2, user: 4\n");
    // The status is kept per operation: "commit" sets element 1, "verify" element 0. "retry" is
    // stored as -2 and "error" as -1.
    EXPECT_EQ(instrumented_status[1], -2);
    EXPECT_EQ(instrumented_user, 4u);
    EXPECT_EQ(fifo_line("set pdl dhcp junk error verify"),
              "PDL instrumentation called with opcode: 16, status: -1, user: 7\n");
    EXPECT_EQ(instrumented_status[0], -1);
    // No operation word: everything back to the default answers.
    EXPECT_EQ(fifo_line("set pdl default"), "PDL instrumentation called with opcode: 0, status: 0, user: 0\n");
    EXPECT_EQ(instrumented_status[0], 0);
    EXPECT_EQ(instrumented_status[1], 0);
    // With no word at all the command prints nothing, unlike "default", which reports zeros and
    // resets both operations.
    EXPECT_EQ(fifo_line("set pdl"), "");
}

TEST_F(AgentDebug, ReconnectWindowLines)
{
    kr_hr_reset_state();
    // Does not fit in 32 bits: 0x100000005 is 4294967296 + 5, printed below as 4294967301. A value
    // cut to 32 bits would show as 5.
    kr_hr.gcv_rix = 0x100000005ull;
    kr_hr.gcv_dov = 7;
    kr_hr.dov_reload = 1;
    kr_hr.async_config = 1;
    kr_hr.ignore_gcv_notif = 0;
    // A last change in the future would give a negative age, and the listing is expected to show 0
    // secs instead.
    kr_hr.gcv_last_time = {0x7FFFFFFF, 0};   // ahead of now: no time since
    struct Case {
        uint32_t code;
        const char *reason;
    };
    // Three codes with a text of their own, then three without: 5 lies between known ones, 12
    // comes right after 11, and 40 is far above. All three must give "Unknown" and not read some
    // other entry.
    const Case cases[] = {{0, "Hitless"}, {6, "Non-Hitless, GCV Mismatch"}, {11, "Non-Hitless, Port Detach Failed"},
                          {5, "Unknown"}, {12, "Unknown"}, {40, "Unknown"}};
    EXPECT_EQ(fifo_line("hr enable"), "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        kr_hr.last_reconnect = c.code;
        EXPECT_EQ(fifo_line("show hr"), std::string("HR Status                               : Enabled\n"
                                                    "Current GCV on this Module              : 4294967301\n"
                                                    "DOV GCV received on Module Insertion    : 7\n"
                                                    "DOV Reload received on Module Insertion : 1\n"
                                                    "Last Module Reconnect                   : ") +
                                            c.reason +
                                            "\nAsync configuration present             : TRUE\n"
                                            "Ignore GCV update                       : FALSE\n"
                                            "Number of GCVs updates received         : 0\n"
                                            "Time since Last Config change           : 0 secs\n");
    }
    EXPECT_EQ(fifo_line("hr disable"), "");
    // rfind with start position 0 matches only at the very beginning, so this tests the first line
    // and ignores the rest.
    EXPECT_EQ(fifo_line("show hr").rfind("HR Status                               : Disabled\n", 0), 0u);
    // The window's state is global and TearDown does not touch it, so the test resets it itself.
    kr_hr_reset_state();
}

TEST_F(AgentDebug, UpgradeMacIsProgrammedOnlyWhenItParses)
{
    fifo_line("upgrade dov mac 00:50:56:aa:bb:cc");
    std::vector<uint8_t> mac;
    // The vector stays empty if no call with operation 402 was recorded, so the comparison below
    // checks both that the address was sent and that the buffer was exactly its six bytes.
    for (const dp_call_rec &c : calls)
        if (c.op == 402) mac = c.in;
    EXPECT_EQ(mac, (std::vector<uint8_t>{0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc}));
}

TEST_F(AgentDebug, InterfaceNames)
{
    if_index_t uplink2 = 0, uplink0 = 0, eth35 = 0, veth10 = 0;
    // The 3 is the card number that dp_call answers, and the next argument is the uplink's number,
    // so this is the index "vmnic2" must convert to.
    ASSERT_EQ(if_index_rix_eth_init(&uplink2, 3, 2, 0), 0);
    ASSERT_EQ(if_index_rix_eth_init(&uplink0, 3, 0, 0), 0);
    // This parser returns 1 on success, while if_index_rix_eth_init above returns 0.
    ASSERT_EQ(vsh_interface_name_to_ifindex("ethernet3/5", &eth35), 1);
    ASSERT_EQ(vsh_interface_name_to_ifindex("veth10", &veth10), 1);
    struct Case {
        const char *name;
        bool ok;
        if_index_t index;
    };
    const Case cases[] = {
        {"vmnic2", true, uplink2},          // an uplink of the host's card
        {"eth0", true, uplink0},
        {"  Ethernet3/5", true, eth35},     // leading blanks, any case
        {"ethernet 3/5", true, eth35},      // a blank after the type counts as its end
        {"veth10", true, veth10},
        {"ethernet3/5/7", false, 0},        // a third number makes the name unusable
        {"vmnicx", false, 0},
        {"bogus7", false, 0},
        {"", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if_index_t got = 0;
        EXPECT_EQ(ifname_to_ifindex(c.name, &got), c.ok);
        // The index is compared only for names that convert. For the others the return value alone
        // counts.
        if (c.ok) {
            EXPECT_EQ(got, c.index);
        }
    }
    // Without the card number no uplink name converts.
    card = 0;
    kr_agent_dpa_call = [](uint32_t op, uint32_t, uint32_t, void *, uint32_t, uint32_t *) { return op == 54 ? 1 : 0; };
    if_index_t got = 0;
    EXPECT_FALSE(ifname_to_ifindex("vmnic2", &got));
}

// A power of two, so that one less, 127, can serve as the mask that the version table takes as its
// third field.
constexpr uint32_t KR_VXLAN_TEST_BUCKETS = 128;

TEST_F(AgentDebug, VxlanTablesAreListedEntryByEntry)
{
    // The nodes are built from the tail, because e1 points to e2. Each shows another flag text:
    // e1, known to DOV only, gives I(Del*), e2 without a VTEP address gives -(No VTEP), and e3
    // gives R.
    vxlan_mac_node_t e2{nullptr, 0x1c000020, 12, 0, {0, 0, 0, 0}, 7, VXLAN_NODE_LOCAL | VXLAN_NODE_WITHDRAW,
                        {0, 0x50, 0x56, 1, 2, 3}, 0, 1, nullptr};
    vxlan_mac_node_t e1{&e2, 0x1c000010, 11, 1, {0x0A000001, 0, 0, 0}, 5, VXLAN_NODE_DOV_ONLY,
                        {0, 0x50, 0x56, 9, 8, 7}, 2, 0, nullptr};
    vxlan_mac_node_t e3{nullptr, 0x1c000030, 13, 1, {0x0A000002, 0, 0, 0}, 9, VXLAN_NODE_LOCAL | VXLAN_NODE_REPORT,
                        {2, 0, 0, 0, 0, 1}, 1, 3, nullptr};
    // A chain of two, an empty bucket and a chain of one. The listing must follow the chain, step
    // over the empty bucket and still reach the last one, giving 11, 12, 13.
    vxlan_bucket_t buckets[3] = {{2, 0, &e1}, {0, 0, nullptr}, {1, 1, &e3}};
    const vxlan_table_t saved = dov_report_tbl;
    dov_report_tbl.buckets = buckets;
    dov_report_tbl.bucket_count = 3;
    std::string out = fifo_line("show vxlan mac-table");
    // Restored before the first assertion: a failed ASSERT leaves the function, and the global
    // table would then still point at buckets on this stack frame.
    dov_report_tbl = saved;
    size_t head = out.find("Retry Count\n");
    ASSERT_NE(head, std::string::npos);
    // "Retry Count" and its newline make 12 characters, so the comparison starts at the first row
    // after the heading.
    EXPECT_EQ(out.substr(head + 12),
              "    11   00:50:56:09:08:07   0x1c000010         5     10.0.0.1  I(Del*)        2     0\n"
              "    12   00:50:56:01:02:03   0x1c000020         7      0.0.0.0 -(No VTEP)        0     1\n"
              "    13   02:00:00:00:00:01   0x1c000030         9     10.0.0.2        R        1     3\n");

    vxlan_version_node_t n2{nullptr, 40, 3, 4};
    vxlan_version_node_t n1{&n2, 8, 1, 2};
    vxlan_version_bucket_t versions[KR_VXLAN_TEST_BUCKETS] = {};
    // Both nodes hang in bucket 8, and the first column of the listing shows that slot for each of
    // them, whatever its SWBD, 8 or 40.
    versions[8] = {2, &n1};
    const vxlan_version_table_t saved_versions = vtep_mac_version_tbl;
    vtep_mac_version_tbl = {versions, KR_VXLAN_TEST_BUCKETS, KR_VXLAN_TEST_BUCKETS - 1};
    out = fifo_line("show vxlan version-table");
    vtep_mac_version_tbl = saved_versions;
    // The agent's state comes between the two headings, on the log output.
    EXPECT_EQ(out.rfind("Global Variables \n", 0), 0u);
    EXPECT_NE(out.find("vxlan_retry_intvl 600 \n"), std::string::npos);
    const std::string table = "Slot      SWBD      VTEP Version      MAC Version \n"
                              "      8            8            1            2 \n"
                              "      8           40            3            4 \n";
    // Without this check a shorter output would make the unsigned subtraction below wrap round,
    // and substr would throw instead of the test failing with a message.
    ASSERT_GE(out.size(), table.size());
    EXPECT_EQ(out.substr(out.size() - table.size()), table);
}

// The FIFO as its reader takes it: one read of at most 128 bytes per
// readiness, its last byte dropped, then closed and opened again. Each write
// here is whole before the read, as a shell's echo is.
TEST_F(AgentDebug, TheFifoRunsWhatOneReadTakes)
{
    // An array and not a pointer to a literal, since mkdtemp writes the chosen name over the X's.
    char root[] = "/tmp/kr-fifo.XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    const char *was = getenv("KR_HOST_ROOT");
    // The text is copied because setenv may invalidate the string that getenv returned. Afterwards
    // "was" is only compared with null.
    std::string saved = was != nullptr ? was : "";
    setenv("KR_HOST_ROOT", root, 1);
    ASSERT_EQ(pekdpa_debug_init(), 0);
    std::string path = std::string(root) + "/tmp/dpafifo";
    auto write_and_read = [&](const std::string &text) {
        // With O_NONBLOCK, opening a FIFO for writing fails at once if nobody has it open for
        // reading. Success therefore also shows that the agent reopened its end after the previous
        // read.
        int w = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        EXPECT_GE(w, 0);
        EXPECT_EQ(write(w, text.data(), text.size()), (ssize_t)text.size());
        // The writer can close before the read because the agent's end is still open, which keeps
        // the bytes in the pipe.
        close(w);
        fflush(stdout);
        testing::internal::CaptureStdout();
        pekdpa_fifo_read();
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    };
    rix_state = 1;
    EXPECT_EQ(write_and_read("show rix_state\n"), "RIX state is 1\n");
    // Without a newline the last character is lost all the same.
    EXPECT_EQ(write_and_read("rix_state 33"), "");
    // The dropped byte turns "rix_state 33" into "rix_state 3", which is a valid state.
    EXPECT_EQ(rix_state, 3u);
    EXPECT_EQ(write_and_read("rix_state 5;show rix_state\n"), "RIX state is 5\n");
    // Of a 200-byte write only what lies in its first 128 bytes runs; the
    // rest goes with the reader's close.
    std::string first = "rix_state 1;";
    // Padded to exactly 128 bytes, so the first read ends just before the semicolon that starts
    // the second part. The byte the reader drops is one of these blanks.
    first += std::string(128 - first.size(), ' ');
    std::string rest = ";rix_state 3;show rix_state\n";
    // 128 + 72 makes the 200 bytes. If any of this part ran, the state would be 3 and the show
    // command would have printed something.
    rest += std::string(72 - rest.size(), ' ');
    EXPECT_EQ(write_and_read(first + rest), "");
    EXPECT_EQ(rix_state, 1u);
    EXPECT_GE(dpa_fifo_fd, 0) << "open again for the next writer";
    // Prints just the one expected line, so nothing of the cut-off part was left in the FIFO to
    // run ahead of it.
    EXPECT_EQ(write_and_read("show rix_state\n"), "RIX state is 1\n");
    pekdpa_debug_exit();
    EXPECT_EQ(dpa_fifo_fd, -1);
    // rmdir removes only empty directories, so the FIFO goes first, then the tmp directory around
    // it, then the root.
    unlink(path.c_str());
    rmdir((std::string(root) + "/tmp").c_str());
    rmdir(root);
    // A variable that was not set before is removed rather than set to an empty string, so later
    // tests see the environment unchanged.
    if (was != nullptr) setenv("KR_HOST_ROOT", saved.c_str(), 1);
    else unsetenv("KR_HOST_ROOT");
}

}  // namespace
