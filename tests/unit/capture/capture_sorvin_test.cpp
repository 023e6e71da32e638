// sorvin against the data path as an operator drives it: this program acts as
// the module, serves the data path's device on a private root and switches
// the fixture's frames through the frame path; sorvin runs as a child process
// that sets capture settings and filters and exports the packet log. The
// frames its filters keep are compared with those tcpdump keeps on the same
// file, and its pcap files are read back with capinfos and tshark, a large
// packet among them.
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "capture_env.h"
#include "kr_bytes.h"
#include "krbd.h"
#include "krdpa_call.h"
#include "krpktcapture.h"
#include "krpktlog.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "unit/frame_in/frame_env.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"

extern char **environ;

using namespace capture_test;

namespace {

// Devices of this program appear below a root of its own, set before any
// device exists.
const std::string g_root = [] {
    char tmpl[] = "/tmp/capture_sorvin_test.XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (dir == nullptr) return std::string();
    vmksim_SetRoot(dir);
    return std::string(dir);
}();

// The devices' root goes with the program.
const struct root_remover {
    ~root_remover()
    {
        if (!g_root.empty()) std::filesystem::remove_all(g_root);
    }
} g_root_remover;

struct Result {
    int status = -1;
    std::string out;   // standard output
    std::string err;   // standard error
};

std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs 'prog' with 'args' (KR_HOST_ROOT set to this program's root), its
// standard output and error together.
Result run(const std::string &prog, const std::vector<std::string> &args)
{
    Result r;
    std::string out_path = g_root + "/child.out", err_path = g_root + "/child.err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env_text;
    for (char **e = environ; *e != nullptr; e++)
        if (strncmp(*e, "KR_HOST_ROOT=", 13) != 0) env_text.emplace_back(*e);
    env_text.push_back("KR_HOST_ROOT=" + g_root);
    std::vector<char *> envp;
    for (auto &e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_text = {prog};
    arg_text.insert(arg_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return r;
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    return r;
}

Result sorvin(const std::string &command)
{
    std::vector<std::string> words;
    std::istringstream in(command);
    for (std::string w; in >> w;) words.push_back(w);
    return run(KR_SORVIN, words);
}

bool have(const char *tool)
{
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

constexpr uint32_t kA = 50, kB = 51;
constexpr uint16_t kVlan = 10;

uint32_t discard(uint32_t, void *, vmk_PktList list)
{
    while (vmk_PktHandle *pkt = kr_platform_pktlist_dequeue(list, nullptr)) kr_platform_free_packet(pkt);
    return 0;
}

int g_device;

// The data path's device served, and two access ports of VLAN 10 for the
// frames to go between.
class SorvinEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_FALSE(g_root.empty());
        vmk_CharDevRegisterProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "dravik");
        props.ops = &kr_dpa_chardev_ops;
        ASSERT_EQ(vmk_CharDevRegister(&props, &dev_), VMK_OK);
        kr_pvlan_table_init(0, nullptr);
        uint32_t bd = frame_test::make_bd(kVlan, kVlan, 0);
        ASSERT_NE(bd, 0u);
        for (uint32_t ltl : {kA, kB}) {
            kr_port_entry_t *e = frame_test::make_port(ltl, KR_PORT_MODE_ACCESS, kVlan);
            ASSERT_NE(e, nullptr);
            e->cbl_state = 1;
            e->cp_info.cbl_state = 1;
            e->platform_device = &g_device;
            e->transmit_list = discard;
            uint8_t rec[4];
            kr_put_le32(rec, ltl);
            ASSERT_EQ(kr_add_bd_port(bd, rec), 0u);
        }
    }
    void TearDown() override
    {
        vmk_CharDevUnregister(dev_);
        std::string cmd = "rm -rf '" + g_root + "'";
        (void)system(cmd.c_str());
    }

private:
    vmk_CharDev dev_ = VMK_INVALID_CHARDEV;
};
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new SorvinEnv);

// Every fixture frame from port A through the whole frame path, each in a
// list of its own and with the caches emptied, so that each frame is judged
// by itself.
void send_fixture_frames()
{
    for (const pcap_rec_t &f : fixture_frames()) {
        kr_cache_cleanup();
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        kr_platform_pktlist_enqueue(list, frame_test::make_pkt(f.bytes), nullptr);
        kr_sched_packet_list(kA, list, 0, -1);
        vmk_PktListFree(list);
    }
    kr_cache_cleanup();
}

// Which fixture frames the bytes of 'frames' are, in order.
std::vector<size_t> which(const std::vector<std::vector<uint8_t>> &frames)
{
    std::vector<size_t> out;
    const auto &all = fixture_frames();
    for (const auto &b : frames) {
        size_t i = 0;
        while (i < all.size() && all[i].bytes != b) i++;
        out.push_back(i);   // all.size(): not a fixture frame
    }
    return out;
}

// The frames the packet log holds, read in this program.
std::vector<size_t> logged_frames()
{
    kr_pktlog_suspend();
    std::vector<std::vector<uint8_t>> frames;
    for (const auto &r : read_entries(1600)) {
        uint32_t n = kr_get_le32(&r[28]);
        frames.emplace_back(r.begin() + 194, r.begin() + 194 + n);
    }
    kr_pktlog_resume();
    return which(frames);
}

// The frames tcpdump keeps of the fixture for 'expr'.
std::vector<size_t> tcpdump_frames(const std::string &expr)
{
    std::string out = g_root + "/tcpdump.pcap";
    std::vector<std::string> args = {"-r", fixture_path(), "-w", out};
    // As root tcpdump would give up its rights before writing into this
    // program's private folder.
    if (geteuid() == 0) args.insert(args.begin(), {"-Z", "root"});
    std::istringstream in(expr);
    for (std::string w; in >> w;) args.push_back(w);
    Result r = run("tcpdump", args);
    EXPECT_EQ(r.status, 0) << r.err;
    pcap_file_t f = read_pcap(out);
    EXPECT_TRUE(f.ok);
    std::vector<std::vector<uint8_t>> frames;
    for (const auto &rec : f.recs) frames.push_back(rec.bytes);
    return which(frames);
}

class Sorvin : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_capture();
        ASSERT_EQ(kr_pktlog_set_capture_size(1600), 0);
    }
    void TearDown() override { reset_capture(); }
};

TEST_F(Sorvin, FiltersKeepTheFramesTcpdumpKeeps)
{
    if (!have("tcpdump")) GTEST_SKIP() << "tcpdump is not installed (apt-get install tcpdump)";
    // Each sorvin expression beside the libpcap expression that means the
    // same: port terms read TCP and UDP over IPv4 only, address terms IPv4
    // only, "ether multicast" leaves broadcasts out, and of several terms the
    // first typed decides.
    struct Row {
        const char *sorvin;
        const char *tcpdump;
    };
    const Row rows[] = {
        {"src host 10.1.1.1", "ip src host 10.1.1.1"},
        {"dst host 10.1.1.1", "ip dst host 10.1.1.1"},
        {"host 10.1.1.1", "ip host 10.1.1.1"},
        {"src host 224.0.0.5", "ip src host 224.0.0.5"},
        {"ether src 02:00:00:00:00:0c", "ether src 02:00:00:00:00:0c"},
        {"ether dst 02:00:00:00:00:0c", "ether dst 02:00:00:00:00:0c"},
        {"ether host 02:00:00:00:00:0c", "ether host 02:00:00:00:00:0c"},
        {"ether proto 2054", "ether proto 2054"},
        {"ether proto 0x88b5", "ether proto 0x88b5"},
        {"ether broadcast", "ether broadcast"},
        {"ether multicast", "ether multicast and not ether broadcast"},
        {"ip broadcast", "ip and ether broadcast"},
        {"ip multicast", "ip multicast"},
        {"ip proto 1", "ip proto 1"},
        {"ip proto 17", "ip proto 17"},
        {"ip proto 47", "ip proto 47"},
        {"src port 2000", "ip and (tcp src port 2000 or udp src port 2000)"},
        {"dst port 80", "ip and (tcp dst port 80 or udp dst port 80)"},
        {"port 1000", "ip and (tcp port 1000 or udp port 1000)"},
        {"port 65535", "ip and (tcp port 65535 or udp port 65535)"},
        {"src portrange 1000 2000", "ip and (tcp src portrange 1000-2000 or udp src portrange 1000-2000)"},
        {"dst portrange 1 999", "ip and (tcp dst portrange 1-999 or udp dst portrange 1-999)"},
        {"portrange 1999 2001", "ip and (tcp portrange 1999-2001 or udp portrange 1999-2001)"},
        {"src hostrange 10.1.1.2 10.1.1.255", "ip and ip[12:4] >= 0x0a010102 and ip[12:4] <= 0x0a0101ff"},
        {"dst hostrange 10.1.1.0 10.1.2.0", "ip and ip[16:4] >= 0x0a010100 and ip[16:4] <= 0x0a010200"},
        {"hostrange 10.2.2.2 10.2.2.9",
         "ip and ((ip[12:4] >= 0x0a020202 and ip[12:4] <= 0x0a020209) or (ip[16:4] >= 0x0a020202 and ip[16:4] <= 0x0a020209))"},
        {"lesser 64", "len <= 64"},
        {"greater 100", "len > 100"},
        {"src host 10.1.1.1 dst port 80", "ip src host 10.1.1.1"},
        {"dst port 80 src host 10.1.1.1", "ip and (tcp dst port 80 or udp dst port 80)"},
        {"src foo host 10.2.2.2", "ip host 10.2.2.2"},
    };
    // Without a filter every frame reaches the ingress capture point.
    ASSERT_NE(sorvin("capture ingress vlan 10").out.find("Successfully set packet capture settings"),
              std::string::npos);
    kr_pktlog_clear();
    send_fixture_frames();
    std::vector<size_t> every;
    for (size_t i = 0; i < fixture_frames().size(); i++) every.push_back(i);
    ASSERT_EQ(logged_frames(), every) << "a frame did not reach the ingress capture point";

    for (const Row &r : rows) {
        SCOPED_TRACE(r.sorvin);
        Result s = sorvin(std::string("capture ingress vlan 10 filter ") + r.sorvin);
        EXPECT_EQ(s.status, 0) << s.out;
        EXPECT_NE(s.out.find("Successfully set packet capture settings"), std::string::npos) << s.out;
        kr_pktlog_clear();
        send_fixture_frames();
        EXPECT_EQ(logged_frames(), tcpdump_frames(r.tcpdump)) << "tcpdump: " << r.tcpdump;
        // What sorvin stored is what it lists.
        Result info = sorvin("show capture info");
        EXPECT_NE(info.out.find(std::string("    Filter : ") + r.sorvin + " \n"), std::string::npos) << info.out;
    }
}

TEST_F(Sorvin, MalformedExpressionsAreRefusedWithTheirReason)
{
    struct Row {
        const char *expr;
        const char *message;
    };
    const Row rows[] = {
        {"src host 10.1.1.1 and dst port 80", "Invalid filter parameter specified \n"},
        {"not port 80", "Invalid filter parameter specified \n"},
        {"net 10.1.0.0/16", "Invalid filter parameter specified \n"},
        {"vlan 10", "Invalid filter parameter specified \n"},
        {"src host 10.1.1", "Wrong ip address format \n"},
        {"src host", " No argument after host \n"},
        {"src", " Invalid filter: src NULL \n"},
        {"port 0", "Invalid parameter 0 specified \n"},
        {"src portrange 100 50", "Format: Lower-port  Higher-port \n"},
        {"src portrange 10 65536", "Invalid port 65536 mentioned \n"},
        {"hostrange 10.0.1.0 10.0.0.255", "Format: lower_ip_address higher_ip_address \n"},
        {"ether proto 0", "Invalid parameter 0 specified \n"},
        {"ip proto 256", "Invalid parameter 256 specified \n"},
        {"ether src 00:1b:2c:3d:4e", " Invalid mac-address format\n"},
        {"lesser 0", "Invalid parameter 0 specified \n"},
        {"src foo", "No filter parameter specified \n"},
    };
    // A stamp ahead of each message: month, day, time and microseconds.
    const std::string stamp = "[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}: ";
    for (const Row &r : rows) {
        SCOPED_TRACE(r.expr);
        Result s = sorvin(std::string("capture ingress vlan 10 filter ") + r.expr);
        EXPECT_EQ(s.status, 0);
        std::string escaped = std::regex_replace(std::string(r.message), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
        EXPECT_TRUE(std::regex_search(s.out, std::regex(stamp + escaped))) << s.out;
        EXPECT_NE(s.out.find("Please type sorvin help to view syntax\n"), std::string::npos) << s.out;
        EXPECT_EQ(s.out.find("Successfully set"), std::string::npos) << s.out;
        // Read as the data path reads them: the device's threads wrote them.
        EXPECT_EQ(kr_word_get(kr_print_ingress), 0u) << "no capture settings were sent";
        uint8_t filter[KR_FILTER_STRING_SIZE] = {};
        uint32_t room = sizeof filter;
        ASSERT_EQ(kr_get_filter_string(KR_CAP_POINT_INGRESS, filter, &room), 0);
        EXPECT_STREQ(reinterpret_cast<const char *>(filter), "Unspecified");
    }
}

TEST_F(Sorvin, ExportedFramesPassCapinfosAndTsharkWithTheirBytesAndTimes)
{
    if (!have("tshark") || !have("capinfos")) GTEST_SKIP() << "tshark or capinfos is missing (apt-get install tshark)";
    ASSERT_EQ(sorvin("capture ingress vlan 10").status, 0);
    kr_pktlog_clear();
    send_fixture_frames();
    ASSERT_EQ(sorvin("capture egress ltl 51").status, 0);   // each frame again, leaving for B
    send_fixture_frames();
    const size_t frames = fixture_frames().size();

    // The log as this program reads it: the reference for bytes and times.
    kr_pktlog_suspend();
    std::vector<std::vector<uint8_t>> entries = read_entries(1600);
    kr_pktlog_resume();
    ASSERT_GE(entries.size(), frames);

    std::string base = g_root + "/cap1";
    Result e = sorvin("pcap export " + base);
    EXPECT_EQ(e.out, "Export Complete!\n");
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(kr_pktlog.ring.running, 1u) << "a running log runs again";
    pcap_file_t f = read_pcap(base + ".pcap");
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.snaplen, 1600u);
    EXPECT_EQ(f.linktype, 1u);
    ASSERT_EQ(f.recs.size(), entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
        SCOPED_TRACE(i);
        const std::vector<uint8_t> &r = entries[i];
        EXPECT_EQ(f.recs[i].sec, kr_get_le32(&r[0]));
        EXPECT_EQ(f.recs[i].usec, kr_get_le32(&r[4]));
        EXPECT_EQ(f.recs[i].orig_len, kr_get_le32(&r[24]));
        EXPECT_EQ(f.recs[i].bytes, std::vector<uint8_t>(r.begin() + 194, r.begin() + 194 + kr_get_le32(&r[28])));
    }

    Result ci = run("capinfos", {"-c", "-l", "-E", base + ".pcap"});
    EXPECT_EQ(ci.status, 0) << ci.out;
    EXPECT_TRUE(std::regex_search(ci.out, std::regex("Number of packets:\\s+" + std::to_string(entries.size())))) << ci.out;
    EXPECT_TRUE(std::regex_search(ci.out, std::regex("Packet size limit:\\s+file hdr: 1600 bytes"))) << ci.out;
    EXPECT_TRUE(std::regex_search(ci.out, std::regex("File encapsulation:\\s+Ethernet"))) << ci.out;
    // A name that already ends in .pcap is the file's whole name.
    std::string named = g_root + "/cap2.pcap";
    EXPECT_EQ(sorvin("pcap export " + named).status, 0);
    EXPECT_NE(access((named + ".pcap").c_str(), F_OK), 0);
    Result ci2 = run("capinfos", {"-c", named});
    EXPECT_TRUE(std::regex_search(ci2.out, std::regex("Number of packets:\\s+" + std::to_string(entries.size())))) << ci2.out;

    // tshark's own reading: each frame's time, lengths and bytes.
    Result ts = run("tshark", {"-r", base + ".pcap", "-T", "fields", "-e", "frame.time_epoch", "-e", "frame.cap_len",
                            "-e", "frame.len"});
    EXPECT_EQ(ts.status, 0) << ts.out;
    std::istringstream lines(ts.out);
    size_t i = 0;
    for (std::string line; std::getline(lines, line) && i < entries.size(); i++) {
        SCOPED_TRACE(i);
        const std::vector<uint8_t> &r = entries[i];
        char want[64];
        snprintf(want, sizeof want, "%u.%06u000\t%u\t%u", kr_get_le32(&r[0]), kr_get_le32(&r[4]), kr_get_le32(&r[28]),
                 kr_get_le32(&r[24]));
        EXPECT_EQ(line, want);
    }
    EXPECT_EQ(i, entries.size());
    Result hex = run("tshark", {"-r", base + ".pcap", "-x"});
    EXPECT_EQ(hex.status, 0);
    std::vector<std::vector<uint8_t>> dumped(1);
    std::istringstream hl(hex.out);
    for (std::string line; std::getline(hl, line);) {
        if (line.empty()) {
            if (!dumped.back().empty()) dumped.emplace_back();
            continue;
        }
        std::istringstream words(line.substr(line.find(' ') + 1, 16 * 3 + 1));
        for (std::string byte; words >> byte;) dumped.back().push_back((uint8_t)strtoul(byte.c_str(), nullptr, 16));
    }
    if (dumped.back().empty()) dumped.pop_back();
    ASSERT_EQ(dumped.size(), entries.size());
    for (size_t k = 0; k < entries.size(); k++) EXPECT_EQ(dumped[k], f.recs[k].bytes) << k;

    // A second export appends without a second header; "-" is refused.
    ASSERT_EQ(sorvin("pcap export " + base).status, 0);
    pcap_file_t twice = read_pcap(base + ".pcap");
    ASSERT_TRUE(twice.ok);
    EXPECT_EQ(twice.recs.size(), 2 * entries.size());
    Result dash = sorvin("pcap export -");
    EXPECT_EQ(dash.out, "Can't use '-' as name of file.");
}

std::vector<uint8_t> file_bytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

// A classic little-endian pcap file written again with every header field
// big-endian, as a machine of the other byte order writes it.
std::vector<uint8_t> big_endian_copy(const std::vector<uint8_t> &le)
{
    std::vector<uint8_t> be = le;
    if (be.size() < 24) return be;
    kr_put_be32(&be[0], kr_get_le32(&le[0]));
    kr_put_be16(&be[4], kr_get_le16(&le[4]));
    kr_put_be16(&be[6], kr_get_le16(&le[6]));
    for (size_t off = 8; off < 24; off += 4) kr_put_be32(&be[off], kr_get_le32(&le[off]));
    for (size_t pos = 24; pos + 16 <= le.size();) {
        for (size_t off = 0; off < 16; off += 4) kr_put_be32(&be[pos + off], kr_get_le32(&le[pos + off]));
        pos += 16 + kr_get_le32(&le[pos + 8]);
    }
    return be;
}

// An export appends only to a classic pcap file of its own byte order,
// time-stamp resolution, link type and snap length. Any other file is
// refused with a line that says why, keeps every byte it had and still
// reads in capinfos; a file of the export's own shape takes the records.
TEST_F(Sorvin, AnExportAppendsOnlyToAPcapFileOfItsOwnShape)
{
    if (!have("tshark") || !have("editcap") || !have("capinfos"))
        GTEST_SKIP() << "tshark, editcap or capinfos is missing (apt-get install tshark)";
    ASSERT_EQ(sorvin("capture ingress vlan 10").status, 0);
    kr_pktlog_clear();
    send_fixture_frames();
    const std::string own = g_root + "/own.pcap";
    ASSERT_EQ(sorvin("pcap export " + own).status, 0);
    const pcap_file_t first = read_pcap(own);
    ASSERT_TRUE(first.ok);
    const size_t n = first.recs.size();
    ASSERT_GT(n, 0u);

    struct Row {
        const char *name;
        std::vector<std::string> editcap;   // the file from the export; empty: made below
        const char *line;                   // what sorvin says, after the file's name
        bool analysers_read;                // capinfos reads the file
    };
    const Row rows[] = {
        {"pcapng", {}, " is not a classic pcap file: not appending to it\n", true},
        {"nanosecond pcap", {"-F", "nsecpcap"}, " is not a classic pcap file: not appending to it\n", true},
        {"modified pcap", {"-F", "modpcap"}, " is not a classic pcap file: not appending to it\n", true},
        {"raw IP", {"-F", "pcap", "-T", "rawip"}, " has link type 101, not Ethernet (1): not appending to it\n", true},
        {"snap length 88", {"-F", "pcap", "-s", "88"},
         " has snap length 88, the capture size is 1600: not appending to it\n", true},
        {"big-endian", {}, " is a pcap file of the other byte order: not appending to it\n", true},
        {"text", {}, " is not a classic pcap file: not appending to it\n", false},
        {"empty", {}, " is not a classic pcap file: not appending to it\n", false},
    };
    int k = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = g_root + "/other" + std::to_string(k++) + ".pcap";
        if (!r.editcap.empty()) {
            std::vector<std::string> args = r.editcap;
            args.push_back(own);
            args.push_back(path);
            ASSERT_EQ(run("editcap", args).status, 0);
        } else if (std::string(r.name) == "pcapng") {
            ASSERT_EQ(run("tshark", {"-r", own, "-w", path}).status, 0);
        } else if (std::string(r.name) == "big-endian") {
            write_file(path, big_endian_copy(file_bytes(own)));
        } else if (std::string(r.name) == "text") {
            write_file(path, {'n', 'o', 't', 'e', 's', '\n'});
        } else {
            write_file(path, {});
        }
        const std::vector<uint8_t> before = file_bytes(path);
        Result e = sorvin("pcap export " + path);
        EXPECT_NE(e.status, 0);
        EXPECT_EQ(e.out, path + r.line);
        EXPECT_TRUE(file_bytes(path) == before) << "the file was changed";
        if (r.analysers_read) {
            Result ci = run("capinfos", {"-c", path});
            EXPECT_EQ(ci.status, 0) << ci.out;
            EXPECT_TRUE(std::regex_search(ci.out, std::regex("Number of packets:\\s+" + std::to_string(n)))) << ci.out;
        }
    }

    // The export's own shape takes the records, and tshark reads them all.
    ASSERT_EQ(sorvin("pcap export " + own).status, 0);
    EXPECT_EQ(read_pcap(own).recs.size(), 2 * n);
    Result ts = run("tshark", {"-r", own, "-T", "fields", "-e", "frame.number"});
    EXPECT_EQ(ts.status, 0) << ts.out;
    EXPECT_EQ((size_t)std::count(ts.out.begin(), ts.out.end(), '\n'), 2 * n);

    // Another capture size is another snap length: the file stays as it
    // was, and a new file takes the new size.
    ASSERT_EQ(sorvin("size capture").out, "Set Packet Capture Size to 88 bytes\n");
    const std::vector<uint8_t> before = file_bytes(own);
    Result e = sorvin("pcap export " + own);
    EXPECT_NE(e.status, 0);
    EXPECT_EQ(e.out, own + " has snap length 1600, the capture size is 88: not appending to it\n");
    EXPECT_TRUE(file_bytes(own) == before) << "the file was changed";
    const std::string small = g_root + "/small.pcap";
    ASSERT_EQ(sorvin("pcap export " + small).status, 0);
    Result ci = run("capinfos", {"-c", "-l", small});
    EXPECT_TRUE(std::regex_search(ci.out, std::regex("Packet size limit:\\s+file hdr: 88 bytes"))) << ci.out;
}

// A large TCP packet as a namespace with the default offloads hands it over
// is one record marked with its real length: tshark reads the length the
// wire's segments add up to, the headers and the first bytes.
TEST_F(Sorvin, ALargePacketIsOneRecordWithItsRealLength)
{
    if (!have("tshark") || !have("capinfos")) GTEST_SKIP() << "tshark or capinfos is missing (apt-get install tshark)";
    constexpr uint32_t kPayload = 4000;
    std::vector<uint8_t> f(54 + kPayload);
    const uint8_t head[54] = {0x02, 0, 0, 0, 0, 0x0b, 0x02, 0, 0, 0, 0, 0x0a, 0x08, 0x00,
                              0x45, 0, (40 + kPayload) >> 8, (40 + kPayload) & 0xFF, 0x12, 0x34, 0x40, 0, 64, 6, 0, 0,
                              10, 1, 0, 1, 10, 1, 0, 2,
                              0x9c, 0x40, 0x14, 0x51, 0, 0, 0x10, 0, 0, 0, 0, 77, 0x50, 0x18, 2, 0, 0, 0, 0, 0};
    memcpy(f.data(), head, sizeof head);
    for (uint32_t i = 0; i < kPayload; i++) f[54 + i] = (uint8_t)i;
    ASSERT_EQ(sorvin("capture ingress vlan 10").status, 0);
    kr_pktlog_clear();
    kr_cache_cleanup();
    vmk_PktHandle *pkt = frame_test::make_pkt(f);
    ASSERT_EQ(vmk_PktSetLargeTcpPacket(pkt, 1448), VMK_OK);
    ASSERT_EQ(vmk_PktSetMustCsum(pkt), VMK_OK);
    vmk_PktList list = nullptr;
    ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
    kr_platform_pktlist_enqueue(list, pkt, nullptr);
    kr_sched_packet_list(kA, list, 0, -1);
    vmk_PktListFree(list);
    kr_cache_cleanup();

    const std::string base = g_root + "/large";
    ASSERT_EQ(sorvin("pcap export " + base).status, 0);
    Result ci = run("capinfos", {"-c", base + ".pcap"});
    EXPECT_EQ(ci.status, 0) << ci.out;
    EXPECT_TRUE(std::regex_search(ci.out, std::regex("Number of packets:\\s+1\\b"))) << ci.out;
    Result ts = run("tshark", {"-r", base + ".pcap", "-T", "fields", "-e", "frame.len", "-e", "frame.cap_len", "-e",
                               "ip.len", "-e", "tcp.srcport", "-e", "tcp.dstport", "-e", "tcp.len"});
    EXPECT_EQ(ts.status, 0) << ts.out;
    EXPECT_EQ(ts.out, std::to_string(f.size()) + "\t1600\t" + std::to_string(40 + kPayload) + "\t40000\t5201\t" +
                          std::to_string(kPayload) + "\n");
}

TEST_F(Sorvin, ControlCommandsAgainstTheLog)
{
    struct Step {
        const char *command;
        const char *output;
    };
    const Step steps[] = {
        {"stop", "Suspended log\n"},
        {"show info",
         "                 Enabled  : No\n    Total Packet Entries  : 0\n  Wrapped Packet Entries  : 0\n"
         "     Lost Packet Entries  : 0\n  Skipped Packet Entries  : 0\nAvailable Packet Entries  : 2319\n"
         "     Packet Capture Size  : 1600\n     Packet Capture Mode  : Un Reliable\n"
         " Stop After Packet Entry  : Not Specified\n"},
        {"start 9", "Started log\n"},
        {"stop 100", "Will suspend log after next 100 entries\n"},
        {"resume", "Resumed log\n"},
        {"clear", "Cleared log\n"},
        {"size capture", "Set Packet Capture Size to 88 bytes\n"},
        {"size capture 70000", "Could not set packet size\n"},
        {"size buffer 100", "Set to minimum size - 0x400000\nCould not re-size circ buffer\n"},
        {"logging enable", " Packet Logging to hasbel Enabled successfully\n"},
        {"logging on", "Invalid Syntax. Please type sorvin help to view syntax\n"},
        {"logging", " Packet Logging to hasbel Disabled successfully\n"},
        {"capture aipc", "Successfully set packet capture settings \n"},
        {"capture egress ltl 20", "Successfully set packet capture settings \n"},
        {"show capture info",
         " Stage : Egress\n     LTL : 20\n    VLAN : Unspecified \n    Filter : Unspecified \n Stage : Aipc\n"
         "     LTL : Unspecified \n    VLAN : Unspecified \n"},
        {"cancel capture all", "Cancelling all the filters. Successfully disabled packet Capture Settings \n"},
        {"show capture info", ""},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.command);
        Result r = sorvin(s.command);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, s.output);
    }
    // The buffer size needs the module's capture heap, which this program
    // does not have: the failure is told, and the log keeps its buffer (read
    // after the log's control lock, as its readers do).
    log_info();
    EXPECT_EQ(kr_pktlog.ring.buffer_size, KR_PKTLOG_RING_SIZE);
}

}  // namespace
