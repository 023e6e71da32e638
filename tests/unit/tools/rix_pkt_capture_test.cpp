// sorvin's capture commands over a model of the data path's capture side:
// the filter compiler's streams and refusals, the capture command lines and
// the settings they send, the display's selections and forms, and the pcap
// export's edge cases.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capture_fake_dp.h"
#include "fake_dp.h"
#include "kr_bytes.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"
#include "rix_pkt_capture.h"

namespace {

std::string hex(const std::vector<uint8_t> &b)
{
    std::string s;
    char t[4];
    for (size_t i = 0; i < b.size(); i++) {
        snprintf(t, sizeof t, i == 0 ? "%02x" : " %02x", b[i]);
        s += t;
    }
    return s;
}

// The stream and text a capture of 'expr' at ingress sent, or "" when none.
struct Compiled {
    std::string stream;
    std::string text;
    std::string out;
    int result;
};

Compiled compile(const std::string &expr)
{
    CaptureDp dp;
    std::string line = "filter " + expr;
    Compiled c{};
    c.out = capture_stdout([&] { c.result = filter(RIX_STAGE_INGRESS, line.c_str()); });
    for (const capture_call_t &call : dp.calls) {
        if (call.opcode == KR_OP_SET_PACKET_FILTER) c.stream = hex(call.sent);
        if (call.opcode == KR_OP_SET_FILTER_STRING) c.text = reinterpret_cast<const char *>(call.sent.data());
    }
    return c;
}

TEST(FilterCompiler, ExpressionsAndTheirStreams)
{
    struct Case {
        const char *expr;
        const char *stream;   // null: refused, nothing sent
        const char *message;  // printed after the time stamp, or ""
    };
    const Case cases[] = {
        {"src host 10.1.1.1", "0a 01 01 01 20 00", ""},
        {"port 80", "50 00 2b 00", ""},
        {"src host 10.1.1.1 dst port 80", "0a 01 01 01 20 00 50 00 2a 00", ""},
        {"ether proto 2054", "06 08 30 00", ""},
        {"ether proto 0", nullptr, "Invalid parameter 0 specified \n"},
        {"ip proto 300", "2c 2f 00", ""},
        {"ip proto 256", nullptr, "Invalid parameter 256 specified \n"},
        {"src host 224.0.0.5", "e0 00 00 05 20 00",
         "Warning: Source address in filter is set as Broadcast/ Multicast address \n"},
        {"dst host 224.0.0.5", "e0 00 00 05 21 00", ""},
        {"src host 255.255.255.255", "ff ff ff ff 20 00",
         "Warning: Source address in filter is set as Broadcast/ Multicast address \n"},
        {"hostrange 10.0.0.255 10.0.1.0", "0a 00 01 00 0a 00 00 ff 39 00", ""},
        {"hostrange 10.0.1.0 10.0.0.255", nullptr, "Format: lower_ip_address higher_ip_address \n"},
        {"src portrange 0 50", "32 00 00 00 2c 00", ""},
        {"src portrange 100 50", nullptr, "Format: Lower-port  Higher-port \n"},
        {"src portrange 10 65536", nullptr, "Invalid port 65536 mentioned \n"},
        {"lesser 0", nullptr, "Invalid parameter 0 specified \n"},
        {"lesser 64", "40 00 00 00 34 00", ""},
        {"greater 64", "40 00 00 00 35 00", ""},
        {"ether src 00:1b:2c:3d:4e:5f", "00 1b 2c 3d 4e 5f 26 00", ""},
        {"ether host 001b.2c3d.4e5f", "00 1b 2c 3d 4e 5f 28 00", ""},
        {"ether broadcast ip multicast ether multicast ip broadcast", "3a 00 32 00 33 00 31 00", ""},
        {"src foo", nullptr, "No filter parameter specified \n"},
        {"src foo host 1.2.3.4", "01 02 03 04 22 00", ""},
        {"ether foo", nullptr, "No filter parameter specified \n"},
        {"src", nullptr, " Invalid filter: src NULL \n"},
        {"dst", nullptr, " Invalid filter: dst NULL \n"},
        {"ether", nullptr, " Invalid filter: ether NULL \n"},
        {"ip", nullptr, " Invalid filter: ip NULL \n"},
        {"ether proto", nullptr, "Ether protocol-type is not specified \n"},
        {"ip proto", nullptr, "IP protocol-type is not specified \n"},
        {"host", nullptr, " No argument after host \n"},
        {"host 10.1.1", nullptr, "Wrong ip address format \n"},
        {"portrange 5", nullptr, " Missing second parameter of portrange \n"},
        {"hostrange 1.1.1.1", nullptr, "Missing higher ip-address value \n"},
        {"ether src 00:1b:2c:3d:4e", nullptr, " Invalid mac-address format\n"},
        {"greater", nullptr, "Missing parameter - packet-length after the keyword \n"},
        {"src host 10.1.1.1 and port 80", nullptr, "Invalid filter parameter specified \n"},
        {"", nullptr, "No filter parameter specified \n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expr);
        Compiled got = compile(c.expr);
        EXPECT_EQ(got.result, c.stream != nullptr ? 0 : -1);
        EXPECT_EQ(got.stream, c.stream != nullptr ? c.stream : "");
        // The stamp is 24 characters: "Mmm dd hh:mm:ss.uuuuuu: ".
        if (*c.message == '\0') {
            EXPECT_EQ(got.out, "");
        } else {
            ASSERT_GE(got.out.size(), 24u) << got.out;
            EXPECT_EQ(got.out.substr(24), c.message);
        }
        EXPECT_EQ(got.text, c.stream != nullptr ? std::string(c.expr) : "");
    }
}

TEST(FilterCompiler, RefusalsAtTheLimits)
{
    EXPECT_EQ(compile("src host 10.1.1.1").result, 0);
    CaptureDp dp;
    std::string out = capture_stdout([] { EXPECT_EQ(filter(RIX_STAGE_ALL, "filter port 80"), -1); });
    EXPECT_EQ(out.substr(24), "Filter cannot be set on all-stages\n");
    out = capture_stdout([] { EXPECT_EQ(filter(RIX_STAGE_INGRESS, nullptr), -1); });
    EXPECT_EQ(out.substr(24), "Invalid filter parameter specified \n");

    // 256 terms: the limit, and the stage's text back to none.
    std::string many = "filter";
    for (int i = 0; i < 256; i++) many += " ether broadcast";
    out = capture_stdout([&] { EXPECT_EQ(filter(RIX_STAGE_EGRESS, many.c_str()), -1); });
    EXPECT_EQ(out.substr(24), "Maximum limit of the filter-string exceeded \n");
    EXPECT_EQ(dp.opcodes(), std::vector<uint32_t>{KR_OP_SET_FILTER_STRING});
    EXPECT_EQ(dp.filter_text[RIX_STAGE_EGRESS], "Unspecified");

    // 26 address ranges make 260 bytes, more than the data path keeps.
    dp.calls.clear();
    std::string ranges = "filter";
    for (int i = 0; i < 26; i++) ranges += " hostrange 10.0.0.1 10.0.0.2";
    out = capture_stdout([&] { EXPECT_EQ(filter(RIX_STAGE_EGRESS, ranges.c_str()), -1); });
    EXPECT_EQ(out.substr(24), "Filter expression too long: it compiles to 260 bytes, at most 256 are kept \n");
    EXPECT_TRUE(dp.calls.empty());
    // 25 of them fit exactly.
    ranges = "filter";
    for (int i = 0; i < 25; i++) ranges += " hostrange 10.0.0.1 10.0.0.2";
    EXPECT_EQ(filter(RIX_STAGE_EGRESS, ranges.c_str()), 0);
    ASSERT_NE(dp.last(KR_OP_SET_PACKET_FILTER), nullptr);
    EXPECT_EQ(dp.last(KR_OP_SET_PACKET_FILTER)->sent.size(), 250u);
}

// ---- Capture command lines -------------------------------------------------------------------------------

TEST(CaptureCommand, LinesAndTheSettingsTheySend)
{
    struct Case {
        const char *args;
        bool sent;                // op 266 sent
        uint16_t stage, ltl, vlan;
        uint32_t selector;
        bool filter_reset;        // 662 and 661 reset the stage's filter first
        const char *out;
    };
    const Case cases[] = {
        {"flood vlan 5", true, 3, 0, 0, 1, false, "Successfully set packet capture settings \n"},
        {"ingress vlan 10 ltl 20", true, 1, 20, 10, 4, true, "Successfully set packet capture settings \n"},
        {"ingress ltl 20 vlan 10", false, 0, 0, 0, 0, true,
         "vlan argument unexpected after ltl.\nPlease type sorvin help to view syntax\n"},
        {"ingress filter src host 10.1.1.1", false, 0, 0, 0, 0, true,
         "Filter cannot be set only on a stage. Mention either of ltl or vlan arguments. \n"
         "Please type sorvin help to view syntax\n"},
        {"bad ltl 20 filter port 80", true, 9, 20, 0, 2, false,
         "Filter not supported on this stage \nSuccessfully set packet capture settings \n"},
        {"ingress interface vmnic3", true, 1, 20, 0, 2, true, "Successfully set packet capture settings \n"},
        {"ingress interface vmnic40", true, 1, 0, 0, 1, true, "Successfully set packet capture settings \n"},
        {"egress vlan 231 interface vmnic1", true, 2, 18, 231, 4, true,
         "Successfully set packet capture settings \n"},
        {"flood interface vmnic1", false, 0, 0, 0, 0, false,
         "Interface cannot be mentioned on this stage \nPlease type sorvin help to view syntax\n"},
        {"drop vlan 7 port 80", true, 8, 0, 7, 3, true,
         "Incorrect Syntax. Could not recognize the argument port \nSuccessfully set packet capture settings \n"},
        {"debug", false, 0, 0, 0, 0, false,
         "Packet Capture cannot be enabled for Debug Packets.Debug packets can only be displayed\n"
         "Please type sorvin help to view syntax\n"},
        {"nosuch", false, 0, 0, 0, 0, false,
         "Stage \"nosuch\" could not be identified \nPlease type sorvin help to view syntax\n"},
        {"ingress ltl", false, 0, 0, 0, 0, true, "Please type sorvin help to view syntax\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        CaptureDp dp;
        std::string out = capture_stdout([&] { rix_pkt_cmd_capture(c.args); });
        EXPECT_EQ(out, c.out);
        const capture_call_t *set = dp.last(KR_OP_SET_PACKET_CAPTURE_FIELDS);
        ASSERT_EQ(set != nullptr, c.sent);
        if (set != nullptr) {
            EXPECT_EQ(set->ident, c.selector);
            EXPECT_EQ(hex(set->sent), hex({(uint8_t)c.stage, 0, (uint8_t)c.ltl, (uint8_t)(c.ltl >> 8), (uint8_t)c.vlan,
                                           (uint8_t)(c.vlan >> 8), 1, 0}));
        }
        bool reset = dp.calls.size() >= 2 && dp.calls[0].opcode == KR_OP_SET_FILTER_STRING &&
                     dp.calls[1].opcode == KR_OP_SET_PACKET_FILTER;
        EXPECT_EQ(reset, c.filter_reset);
        if (reset) {
            EXPECT_EQ(dp.calls[0].sent.size(), 1024u);
            EXPECT_STREQ(reinterpret_cast<const char *>(dp.calls[0].sent.data()), "Unspecified");
            EXPECT_EQ(dp.calls[1].sent.size(), 256u);
            EXPECT_EQ(dp.calls[1].sent[0], 0);
        }
    }
}

TEST(CaptureCommand, AipcNeedsTheWholeSupervisorHeader)
{
    CaptureDp dp;
    dp.capture_size = 66;
    std::string out = capture_stdout([] { rix_pkt_cmd_capture("aipc"); });
    EXPECT_EQ(out,
              "Warning : Packet Capture Size is less than 88 bytes\nAIPC Capture Not Started. Please set capture size to a \n"
              "value greater than or equal to 88 bytes so as to capture AIPC packets .\n");
    EXPECT_EQ(dp.last(KR_OP_SET_PACKET_CAPTURE_FIELDS), nullptr);
    dp.capture_size = 88;
    out = capture_stdout([] { rix_pkt_cmd_capture("aipc"); });
    EXPECT_EQ(out, "Successfully set packet capture settings \n");
}

TEST(CaptureCommand, CancelAndShowCaptureInfo)
{
    CaptureDp dp;
    std::string out = capture_stdout([] { rix_pkt_cmd_cancel_capture("all"); });
    EXPECT_EQ(out, "Cancelling all the filters. Successfully disabled packet Capture Settings \n");
    const capture_call_t *set = dp.last(KR_OP_SET_PACKET_CAPTURE_FIELDS);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(hex(set->sent), "0b 00 00 00 00 00 03 00");
    EXPECT_EQ(set->ident, 1u);

    dp.calls.clear();
    out = capture_stdout([] { rix_pkt_cmd_show_capture_info(nullptr); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(dp.calls.size(), 10u);
    dp.fields[2] = {2, 0, 20, 0, 0, 0, 1, 0};
    dp.filter_text[2] = "Unspecified";
    out = capture_stdout([] { rix_pkt_cmd_show_capture_info(nullptr); });
    EXPECT_EQ(out, " Stage : Egress\n     LTL : 20\n    VLAN : Unspecified \n    Filter : Unspecified \n");
}

// ---- Display -----------------------------------------------------------------------------------------------

// A log of 'n' ingress entries from LTL 50 on VLAN 10, each a 64-byte frame.
void fill_log(CaptureDp &dp, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        CaptureDp::entry_t e;
        e.src_ltl = 50;
        e.vlan = 10;
        e.length = 64;
        e.frame.assign(64, (uint8_t)i);
        dp.entries.push_back(e);
    }
}

// The entry numbers of the brief lines printed.
std::vector<int> entries_shown(const std::string &out)
{
    std::vector<int> got;
    size_t pos = 0;
    const std::string head = " Entry  Src-LTL  VLAN  Length  Payload\n";
    while ((pos = out.find(head, pos)) != std::string::npos) {
        pos += head.size();
        got.push_back(atoi(out.c_str() + pos));
    }
    return got;
}

std::vector<int> range(int from, int to)
{
    std::vector<int> v;
    for (int i = from; i <= to; i++) v.push_back(i);
    return v;
}

TEST(Display, LastEntriesFromTheToolAndFromTheSupervisor)
{
    CaptureDp dp;
    fill_log(dp, 100);
    std::string out = capture_stdout([] { rix_pkt_cmd_display("brief last 10"); });
    EXPECT_EQ(entries_shown(out), range(90, 99));
    EXPECT_TRUE(dp.running) << "a running log runs again";
    EXPECT_EQ(entries_shown(capture_stdout([] { rix_pkt_cmd_display("brief last"); })), range(75, 99));
    EXPECT_EQ(entries_shown(capture_stdout([] { rix_pkt_cmd_display("brief last 0"); })), range(99, 99));
    EXPECT_EQ(entries_shown(capture_stdout([] { rix_pkt_cmd_display("brief ingress"); })), range(99, 99));
    // More than were ever written: from the oldest.
    EXPECT_EQ(entries_shown(capture_stdout([] { rix_pkt_cmd_display("brief last 200"); })), range(0, 99));

    // The supervisor reads a stopped log in pieces of five.
    dp.running = false;
    rix_rcli_fromdpa = 1;
    out = capture_rcli([] { rix_pkt_cmd_display("brief last 10"); });
    EXPECT_EQ(entries_shown(out), range(90, 94));
    EXPECT_EQ(rix_rcli_more_output, 5u);
    out = capture_rcli([] { rix_pkt_cmd_display("brief last 10 cookie 5"); });
    EXPECT_EQ(entries_shown(out), range(95, 99));
    dp.running = true;
    out = capture_rcli([] { rix_pkt_cmd_display("brief last 10"); });
    EXPECT_EQ(out, "Need to stop sorvin before show all/show last n\n");
    rix_rcli_fromdpa = 0;
    rix_rcli_more_output = 0;
}

TEST(Display, EntriesByNumberAndBySelection)
{
    CaptureDp dp;
    dp.slots = 50;
    fill_log(dp, 100);   // entries 51 to 99 held
    EXPECT_EQ(capture_stdout([] { rix_pkt_cmd_display("brief entry 0"); }), "") << "entry 0 was overwritten";
    EXPECT_EQ(entries_shown(capture_stdout([] { rix_pkt_cmd_display("brief entry 60"); })), range(60, 60));
    EXPECT_EQ(capture_stdout([] { rix_pkt_cmd_display("brief entry 5"); }), "");
    EXPECT_EQ(capture_stdout([] { rix_pkt_cmd_display("brief entry 2147483648"); }),
              "Invalid Entry specified\nInvalid Syntax. Please type sorvin help to view syntax\n");
    EXPECT_EQ(entries_shown(capture_stdout([] { rix_pkt_cmd_display("brief all"); })), range(51, 99));

    // Drop records never match a VLAN; debug records always show, uncounted.
    dp.entries.clear();
    dp.slots = 1000;
    fill_log(dp, 6);
    dp.entries[1].stage = 8;
    dp.entries[2].stage = 12;
    dp.entries[3].stage = 8;
    dp.entries[3].src_ltl = 20;
    dp.entries[4].stage = 2;
    dp.entries[4].dest_ltl = 20;
    // (After "vlan 10" an unknown word, then "all" for every entry.)
    EXPECT_EQ(entries_shown(capture_stdout([] { rix_pkt_cmd_display("brief drop vlan 10 x all"); })), range(2, 2));
    EXPECT_EQ(entries_shown(capture_stdout([] { rix_pkt_cmd_display("brief drop ltl 20 all"); })),
              (std::vector<int>{2, 3}));
    EXPECT_EQ(entries_shown(capture_stdout([] { rix_pkt_cmd_display("brief egress ltl 20 all"); })),
              (std::vector<int>{2, 4}));
    EXPECT_EQ(capture_stdout([] { rix_pkt_cmd_display(nullptr); }),
              "Invalid Syntax. Please type sorvin help to view syntax.\n");
}

TEST(Display, BriefAndDetailedForms)
{
    CaptureDp dp;
    // Entry 0: a supervisor frame on LTL 8 with the heartbeat opcode, 2000
    // bytes captured (the payload dump stops at 1600). Entry 1: 13 bytes.
    CaptureDp::entry_t e;
    e.sec = 1600000000;
    e.usec = 42;
    e.stage = 2;
    e.src_ltl = 8;
    e.dest_ltl = 49;
    e.vlan = 3972;
    e.length = 2000;
    e.frame.resize(2000);
    for (size_t i = 0; i < e.frame.size(); i++) e.frame[i] = (uint8_t)(i * 7);
    uint8_t mts[12];
    kr_put_be32(mts, 800);       // destination SAP
    kr_put_be32(mts + 4, 1234);  // source SAP: no name
    kr_put_be32(mts + 8, 9005);  // opcode
    memcpy(&e.frame[74], mts, sizeof mts);
    e.frame[12] = 0x08;
    e.frame[13] = 0x00;
    e.patches = {{72, {49, 0, 0, 0}}, {80, {0x31, 0x02, 0, 0}}, {98, {5}}, {116, {1, 0}}, {118, {1, 0}},
                 {120, {1, 1, 1, 10}},  {124, {2, 2, 2, 10}},   {128, {17, 1}},
                 {130, {'O', 'r', 'i', 'g', 'i', 'n', 'a', 'l', ' ', 'P', 'a', 'c', 'k', 'e', 't', 0}}};
    dp.entries.push_back(e);
    CaptureDp::entry_t short_one;
    short_one.length = 60;
    short_one.src_ltl = 50;
    short_one.frame.assign(13, 0xab);
    dp.entries.push_back(short_one);
    dp.capture_size = 2000;
    setenv("TZ", "UTC", 1);
    tzset();
    std::string brief = capture_stdout([] { rix_pkt_cmd_display("brief all"); });
    EXPECT_EQ(brief, read_golden("sorvin_display_brief.txt"));
    std::string detail = capture_stdout([] { rix_pkt_cmd_display("detail all"); });
    EXPECT_EQ(detail, read_golden("sorvin_display_detail.txt"));
}

// ---- Export ----------------------------------------------------------------------------------------------------

std::vector<uint8_t> file_bytes(const std::string &path)
{
    std::vector<uint8_t> out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        int c;
        while ((c = fgetc(f)) != EOF) out.push_back((uint8_t)c);
        fclose(f);
    }
    return out;
}

TEST(PcapExport, RecordsOfTheLogInAClassicFile)
{
    char dir[] = "/tmp/rix_pcap_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string base = std::string(dir) + "/cap1";
    CaptureDp dp;

    // An empty log: the header alone.
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(rix_pkt_cmd_pcap(base.c_str()), 0); }), "Export Complete!\n");
    std::vector<uint8_t> f = file_bytes(base + ".pcap");
    EXPECT_EQ(hex(f), "d4 c3 b2 a1 02 00 04 00 00 00 00 00 00 00 00 00 58 00 00 00 01 00 00 00");

    // A 1500-byte frame captured with 66 bytes: 66 and 1500, 66 bytes; the
    // second export appends to the same file without a header.
    CaptureDp::entry_t e;
    e.sec = 7;
    e.usec = 9;
    e.length = 1500;
    e.frame.assign(66, 0x5c);
    dp.entries.push_back(e);
    EXPECT_EQ(rix_pkt_cmd_pcap(base.c_str()), 0);
    f = file_bytes(base + ".pcap");
    ASSERT_EQ(f.size(), 24u + 16 + 66);
    EXPECT_EQ(hex(std::vector<uint8_t>(f.begin() + 24, f.begin() + 40)),
              "07 00 00 00 09 00 00 00 42 00 00 00 dc 05 00 00");
    EXPECT_TRUE(dp.running) << "a running log runs again";

    // Capture size 0: each record its header alone, with 0 bytes included.
    dp.capture_size = 0;
    dp.entries[0].frame.clear();
    std::string zero = std::string(dir) + "/zero";
    EXPECT_EQ(rix_pkt_cmd_pcap(zero.c_str()), 0);
    f = file_bytes(zero + ".pcap");
    ASSERT_EQ(f.size(), 24u + 16);
    EXPECT_EQ(kr_get_le32(&f[24 + 8]), 0u);
    const capture_call_t *read = dp.last(KR_OP_GET_PACKET_ENTRY);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->sent.size(), 197u) << "196 bytes and one more: the data path refuses a count of 0";

    // A name that ends in ".pcap" is the file's whole name (here the one
    // of capture size 0 written above, appended to); "-" and no name are
    // refused.
    std::string named = zero + ".pcap";
    const size_t before = file_bytes(named).size();
    EXPECT_EQ(rix_pkt_cmd_pcap(named.c_str()), 0);
    EXPECT_NE(access((named + ".pcap").c_str(), F_OK), 0);
    EXPECT_EQ(file_bytes(named).size(), before + 16);
    EXPECT_EQ(capture_stdout([] { EXPECT_EQ(rix_pkt_cmd_pcap("-"), -1); }), "Can't use '-' as name of file.");
    EXPECT_EQ(capture_stdout([] { EXPECT_EQ(rix_pkt_cmd_pcap(nullptr), -1); }),
              "filename expected as part of the command. Please type sorvin to see the syntax \n");
    // A folder that does not exist: nothing said, -1.
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(rix_pkt_cmd_pcap((std::string(dir) + "/no/such").c_str()), -1); }), "");
    std::string cmd = std::string("rm -rf '") + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
