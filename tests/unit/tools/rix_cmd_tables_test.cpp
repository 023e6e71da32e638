// The five command tables: their shape as counted rows, their heading lines,
// which row a typed line runs, the refusal of local-only rows to the
// supervisor, and the exact help text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fake_dp.h"
#include "kr_platform.h"
#include "rix_cmd_handlers.h"

namespace {

struct Shape {
    const char *name;
    const krcmd_entry_t *table;
    size_t rows, commands, remote, continuations, headings;
};

const Shape shapes[] = {
    {"pekdpa_cmd_list", pekdpa_cmd_list, 60, 57, 19, 0, 2},
    {"dravik_cmd_list", dravik_cmd_list, 164, 155, 127, 2, 6},
    {"rix_cmd_list", rix_cmd_list, 19, 11, 10, 5, 2},
    {"sorvin_cmd_list", sorvin_cmd_list, 59, 17, 17, 38, 3},
    {"dalmek_cmd_list", dalmek_cmd_list, 35, 27, 7, 0, 7},
};

TEST(CmdTables, ShapeOfEachTable)
{
    for (const Shape &s : shapes) {
        SCOPED_TRACE(s.name);
        size_t rows = 0, commands = 0, remote = 0, continuations = 0, headings = 0;
        for (const krcmd_entry_t *r = s.table;; r++) {
            rows++;
            if (r->kind == KRCMD_END) break;
            switch (r->kind) {
            case KRCMD_CMD:
                commands++;
                remote += r->remote;
                EXPECT_NE(r->handler, nullptr) << r->help;
                EXPECT_NE(r->keyword[0], nullptr) << r->help;
                EXPECT_EQ(r->keyword[KRCMD_MAX_KEYWORDS], nullptr);
                break;
            case KRCMD_HELP: continuations++; break;
            case KRCMD_HEADING: headings++; break;
            default: ADD_FAILURE() << "row kind " << r->kind;
            }
            if (r->kind != KRCMD_CMD) {
                EXPECT_EQ(r->handler, nullptr);
                EXPECT_EQ(r->remote, 0u);
            }
            EXPECT_EQ(r->help_fn, nullptr);
        }
        EXPECT_EQ(rows, s.rows);
        EXPECT_EQ(commands, s.commands);
        EXPECT_EQ(remote, s.remote);
        EXPECT_EQ(continuations, s.continuations);
        EXPECT_EQ(headings, s.headings);
    }
}

TEST(CmdTables, HeadingLinesInTableOrder)
{
    struct Case {
        const krcmd_entry_t *table;
        std::vector<std::string> headings;
    };
    const Case cases[] = {
        {pekdpa_cmd_list, {"pekdpa help - write the following commands to the DPA fifo:", ""}},
        {dravik_cmd_list, {"keltar help:", "", "", "", "--- Set commands - be careful! ---", ""}},
        {rix_cmd_list, {"hasbel help:", ""}},
        {sorvin_cmd_list, {"sorvin help:", "", ""}},
        {dalmek_cmd_list,
         {"dalmek help:", "", "--- Set commands - be careful! ---",
          " Please note, following commands are for debug purpose only.",
          " The changes made through these cmds are not persistent on the",
          " rix and are not a substitute for configuration.", ""}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> got;
        for (const krcmd_entry_t *r = c.table; r->kind != KRCMD_END; r++)
            if (r->kind == KRCMD_HEADING) got.push_back(r->help);
        EXPECT_EQ(got, c.headings);
    }
    // The set-commands heading stands right before the first set command.
    EXPECT_EQ(dravik_cmd_list[134].kind, KRCMD_HEADING);
    EXPECT_STREQ(dravik_cmd_list[135].keyword[0], "clear");
    EXPECT_STREQ(dravik_cmd_list[135].keyword[1], "portsec");
}

// The numbered rows, at their places.
TEST(CmdTables, NumberedInspectionRows)
{
    struct Case {
        size_t row;
        krcmd_handler_t handler;
    };
    const Case cases[] = {
        {2, kr_show_empty},          {51, kr_show_mempools},         {57, kr_show_heaps},
        {84, kr_test_respool},       {123, kr_show_sched_stats},     {124, kr_clear_sched_stats},
        {125, kr_show_sched_errors}, {126, kr_show_sched_debug},     {127, kr_show_dr_stats},
        {128, kr_show_sched_ids_state}, {149, kr_set_sched_ids_state}, {150, kr_show_dpa_heap_usage},
        {162, kr_vdp_start_stop_command},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(dravik_cmd_list[c.row].handler, c.handler);
    }
}

enum Tab { KELTAR, SORVIN, DALMEK, HASBEL, PEKDPA };

std::string run_line(Tab t, const char *line)
{
    int n = (int)strlen(line);
    return capture_stdout([&] {
        switch (t) {
        case KELTAR: rix_cmd_run(line, n, 0); break;
        case SORVIN: rix_pktlog_run(line, n); break;
        case DALMEK: dalmek_run(line, n, 0); break;
        case HASBEL: rix_log_run(line, n); break;
        case PEKDPA: krcmd_parse_multiple(pekdpa_cmd_list, line, n, 0); break;
        }
    });
}

TEST(CmdTables, TypedLineRunsTheDeepestEarliestRow)
{
    const std::string heap_head = "      Heap Name   Objs  ObjBytes Denied  DenBytes      Min      Max   MaxObj\n";
    const std::string pool_head = "      Pool Name  OSize  Pages    Min      Max    LWM    HWM  Total  Avail\n";
    struct Case {
        Tab table;
        const char *line;
        std::string out;            // every data-path call fails with 2
        std::vector<uint32_t> ops;
    };
    const Case cases[] = {
        {KELTAR, "show acl pinst tables",
         "Table 1\n--------------\nLTL   Acl-id\tDir\nTable 2\n--------------\nLTL   Acl-id\tDir\n"
         "Table 3\n--------------\nLTL   Acl-id\tDir\n",
         {308, 308, 308}},
        {KELTAR, "show acl pinst", "", {366}},
        {KELTAR, "show acl anything", "Acl-id Ref-cnt  Type  Numrules\tStats    Stat-id\n", {306}},
        {KELTAR, "show vxlan-stats ltl 20 bd-all cookie 5", "", {619}},
        {KELTAR, "show vxlan-stats ltl-detail", "\n", {25}},
        {KELTAR, "show port vlans",
         "                          Native  VLAN   Allowed\n  LTL   DOV Port  Mode    VLAN    State* Vlans\n"
         "\n* VLAN State: VLAN State represents the state of allowed vlans. \n",
         {25}},
        {KELTAR, "show port internal cookie 55", "  LTL   DOV Port  Admin Link  State  PC-LTL  SGID  Rix Port  Type\n", {25}},
        {KELTAR, "show l2 all", "", {619}},
        {KELTAR, "show l2 10", "Can't find BD for VLAN 10\n", {689}},
        {KELTAR, "show tracking config", "Network-state tracking configuration\nError: api failed to get info\n\n", {519}},
        {KELTAR, "show tracking 561", "Error: api failed to get info\n\n", {519}},
        {KELTAR, "show dr 10", "", {623}},
        {KELTAR, "show ip lisp stats cookie 1", "Could not retrieve LISP RIX stats\n", {473}},
        {KELTAR, "show dr stats", "", {274}},
        {KELTAR, "show heap", heap_head, {298}},
        {KELTAR, "show heap extra words", heap_head, {298}},
        {KELTAR, "show mempool", pool_head, {299}},
        {KELTAR, "show dpa heap usage", "dpa_kr_get_dpa_usage ERROR\n", {610}},
        {KELTAR, "show dpa", "dpa_kr_get_dpa_usage ERROR\n", {610}},
        {KELTAR, "clear sched stats", "", {276}},
        {KELTAR, "set ids disable", "", {276}},
        {KELTAR, "vdp start", "", {}},
        {KELTAR, "show", "", {}},
        {SORVIN, "logging disable", "Could not Disable packet logging to hasbel\n", {267}},
        {SORVIN, "show capture info", "Unable to get capture info \n", {265}},
        {SORVIN, "show something", "", {}},
        {DALMEK, "clear iscsi nic vmnic1", "", {567}},
        // A refusal of the data path is a stamped message; the clock stands at 42 us past 1,700,000,000.
        {DALMEK, "tracking default",
         "Nov 14 22:13:20.000042: Error: Failed to set the default network-state tracking configuration\n\n", {522}},
        {DALMEK, "tracking enable", "Nov 14 22:13:20.000042: Error: api failed to set(721)\n\n", {521}},
        {HASBEL, "show last 10", "Could not suspend log\nCan't get log info\n", {236, 233}},
        {HASBEL, "show debug cookie 7", "              Module           Available            Printing\n", {311}},
        {PEKDPA, "show bogus", pool_head, {}},
        {PEKDPA, "ccheck trigger veth 3", "No valid port bound to Veth 3(0x1c000020)\n", {}},
    };
    setenv("TZ", "UTC", 1);
    tzset();
    kr_agent_clock_set_virtual(1700000000, 42);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        FakeDp dp;
        dp.answer = [](const fake_call_t &, uint8_t *, uint32_t) { return 2; };
        EXPECT_EQ(run_line(c.table, c.line), c.out);
        EXPECT_EQ(dp.opcodes(), c.ops);
    }
    kr_agent_clock_use_real();
}

TEST(CmdTables, SupervisorIsRefusedLocalOnlyRows)
{
    FakeDp dp;
    dp.answer = [](const fake_call_t &, uint8_t *, uint32_t) { return 2; };
    std::string out = capture_stdout([] { EXPECT_EQ(krcmd_parse_single(dravik_cmd_list, "show l2-num-entries", 0, 1), -1); });
    EXPECT_NE(out.find("Cmd not permitted from DPA"), std::string::npos) << out;
    // A remote-allowed row runs for the supervisor.
    capture_stdout([] { krcmd_parse_single(dravik_cmd_list, "show heap", 0, 1); });
    EXPECT_EQ(dp.opcodes(), std::vector<uint32_t>{298});
}

TEST(CmdTables, HelpTextsMatchGoldens)
{
    struct Case {
        const char *golden;
        int (*help)(char *, int);
        int size;
    };
    const Case cases[] = {
        {"keltar_help.txt", rix_cmd_help, KELTAR_CMDBUFFER_SIZE},
        {"sorvin_help.txt", rix_pktlog_help, RIX_TOOL_CMDBUFFER_SIZE},
        {"dalmek_help.txt", rix_set_help, RIX_TOOL_CMDBUFFER_SIZE},
        {"hasbel_help.txt", rix_log_help, RIX_TOOL_CMDBUFFER_SIZE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.golden);
        std::vector<char> buf((size_t)c.size);
        int n = c.help(buf.data(), c.size);
        EXPECT_LT(n, c.size) << "the help fits its tool's buffer";
        EXPECT_EQ(std::string(buf.data()), read_golden(c.golden));
    }
    std::vector<char> buf(4096);
    krcmd_snprintf_help(pekdpa_cmd_list, buf.data(), 4096);
    EXPECT_EQ(std::string(buf.data()), read_golden("corvald_help.txt"));
}

}  // namespace
