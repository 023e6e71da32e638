// The DHCP snooping, ARP inspection and source guard views against a running
// host on the virtual clock whose data path was configured through its own
// operations: snooping and inspection on some VLANs, trust, limits and source
// guard on ports, option 82 strings, seven bindings. keltar's listings are
// compared with golden files; the handlers also run in this process behind a
// shim that records which operations they call, to show how the binding and
// counter walks page and which ports the trust views ask about.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"
#include "running_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Starts one host for the suite, configures its data path once in build(), and then reads that
// configuration back by two routes. keltar() runs the tool as a child process, while run_here()
// calls a view's handler inside the test with rix_dpa_call1 pointed at recording(), so the
// operations behind the text land in g_calls for idents_of() to pick out. The tests share the
// host, its clock, its counters and its bindings. A test that changes a setting therefore puts it
// back before it ends, and the order of the tests matters for the binding leases.
std::string golden(const std::string &name) { return krtest::read_file(std::string(KR_GOLDEN_DIR) + "/" + name); }

// What a finished keltar run leaves behind. A status of -1 stands for a run without an exit code:
// popen failed, or the process ended by a signal.
struct Tool {
    int status = -1;
    std::string out;
};

// KR_HOST_ROOT in the child's environment picks the host under test. Standard error is dropped, so
// 'out' holds standard output alone and can be compared byte for byte with a golden file.
Tool keltar(const std::string &root, const std::string &args)
{
    Tool t;
    const std::string cmd = "KR_HOST_ROOT='" + root + "' " KR_KELTAR " " + args + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return t;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) t.out.append(buf, n);
    // Comes after the pipe has been read to its end; closing earlier could cut the child off in
    // the middle of its output. The wait status is decoded because WEXITSTATUS means something
    // only after a normal exit.
    const int st = pclose(p);
    t.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return t;
}

// 'rec' is taken by value, so the caller may pass a temporary while the operation still gets a
// writable buffer. The size travels as an argument here, unlike in send_counted.
int send(uint32_t op, uint32_t ident, Bytes rec)
{
    return kr_dpa_call_indirect1(op, ident, KR_DPA_COPY_IN, rec.data(), (uint32_t)rec.size(), nullptr);
}

// A counted record: its whole length is the count, nothing beside it.
int send_counted(uint32_t op, Bytes rec)
{
    // With KR_DPA_COUNTED the length goes through the count pointer and the size argument is 0. A
    // record of 12 bytes is sent as size 0 and n = 12.
    uint32_t n = (uint32_t)rec.size();
    return kr_dpa_call_indirect1(op, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, rec.data(), 0, &n);
}

// For operations whose whole input is one little-endian word; ident is fixed at 0.
int send_u32(uint32_t op, uint32_t value)
{
    Bytes rec(4);
    kr_put_le32(rec.data(), value);
    return send(op, 0, rec);
}

// Words followed by a list of LTLs: {words..., n, ltls...}.
Bytes port_list(std::vector<uint32_t> words, const std::vector<uint32_t> &ltls)
{
    // Works on its own copy of 'words'. port_list({0}, {17, 49}) becomes the words 0, 2, 17, 49,
    // which is 16 bytes.
    words.push_back((uint32_t)ltls.size());
    words.insert(words.end(), ltls.begin(), ltls.end());
    Bytes rec(4 * words.size());
    for (size_t i = 0; i < words.size(); i++) kr_put_le32(&rec[4 * i], words[i]);
    return rec;
}

// A VLAN bitmap of 516 bytes at 'at' in 'rec'.
void put_vlans(Bytes &rec, size_t at, const std::vector<uint16_t> &vlans)
{
    // The size word comes first, then the 512 bitmap bytes that cover VLANs 0 to 4095; a larger
    // number would write past the block. Within a byte the lowest VLAN is the highest bit: VLAN 10
    // sets 0x20 in bitmap byte 1, VLAN 100 sets 0x08 in byte 12. Bits are only added, so 'rec' has
    // to arrive zeroed.
    kr_put_le32(&rec[at], 512);
    for (uint16_t v : vlans) rec[at + 4 + v / 8] |= (uint8_t)(0x80 >> (v % 8));
}

// Ops 320 and 323: the VLANs to enable and those to disable.
int vlan_feature(uint32_t op, const std::vector<uint16_t> &on, const std::vector<uint16_t> &off)
{
    // Two blocks of 516 bytes back to back, 'on' at 0 and 'off' at 516. An empty list still sends
    // its size word and an empty bitmap, which leaves that half without any VLAN to change.
    Bytes rec(1032, 0);
    put_vlans(rec, 0, on);
    put_vlans(rec, 516, off);
    return send(op, 0, rec);
}

// One binding in host form. The addresses are kept as bytes in the order they are written; the
// numbers are turned to little-endian in bindings(), which copies field by field because the
// record is packed differently from this struct.
struct Binding {
    uint8_t ip[4];
    uint16_t vlan;
    uint8_t mac[6];
    uint32_t ltl, lease;
    uint8_t type;
};

// The set mixes both types, finite and all-ones leases, three ports and four VLANs. The first
// entry is also the sender of the ARP request that must pass on VLAN 10, so its address, MAC, VLAN
// and port have to stay in step with that test.
const Binding kBindings[] = {
    {{10, 0, 1, 1}, 10, {0x00, 0x01, 0x02, 0x0a, 0x0b, 0x0c}, 49, 0xFFFFFFFF, 1},
    {{10, 0, 1, 2}, 10, {0x00, 0x50, 0x56, 0x00, 0x00, 0x31}, 49, 3600, 1},
    {{10, 0, 2, 3}, 20, {0x00, 0x50, 0x56, 0x00, 0x00, 0x33}, 51, 86400, 1},
    {{10, 0, 2, 4}, 20, {0x00, 0x50, 0x56, 0x00, 0x00, 0x34}, 51, 600, 2},
    {{10, 0, 3, 5}, 30, {0x00, 0x50, 0x56, 0x00, 0x00, 0x35}, 52, 120, 1},
    {{10, 0, 3, 6}, 30, {0x02, 0xab, 0xcd, 0xef, 0x01, 0x23}, 52, 7200, 1},
    {{192, 168, 100, 7}, 100, {0x00, 0x50, 0x56, 0x00, 0x00, 0x37}, 49, 0xFFFFFFFF, 2},
};

// Op 328 with the entries of 'list', each with 'action' (1 add, 2 delete).
int bindings(const std::vector<Binding> &list, uint32_t action)
{
    // A count word and 29 bytes an entry: the seven bindings make 4 + 203 = 207 bytes. Bytes not
    // written below stay zero.
    Bytes rec(4 + 29 * list.size(), 0);
    kr_put_le32(rec.data(), (uint32_t)list.size());
    for (size_t i = 0; i < list.size(); i++) {
        uint8_t *e = &rec[4 + 29 * i];
        memcpy(e, list[i].ip, 4);
        kr_put_le16(e + 4, list[i].vlan);
        memcpy(e + 6, list[i].mac, 6);
        kr_put_le32(e + 12, list[i].ltl);
        kr_put_le32(e + 16, list[i].lease);
        // Bytes 20 to 23 of the entry are left at zero. The type is a single byte at 24, so the
        // action word follows at the odd offset 25 and ends the entry at 29.
        e[24] = list[i].type;
        kr_put_le32(e + 25, action);
    }
    return send_counted(KR_OP_DHCPS_UPDATE_BIND_ENTRY, rec);
}

// The operations (and their arguments) the handlers call in this process.
std::vector<std::pair<uint32_t, uint32_t>> g_calls;
// Stands in for rix_dpa_call1 while run_here is active. The call is noted before it is forwarded,
// so an operation that fails is recorded as well, and the handler gets the real result and data
// unchanged.
int recording(uint32_t op, uint32_t ident, uint32_t flags, void *buffer, uint32_t size, uint32_t *count)
{
    g_calls.emplace_back(op, ident);
    return kr_dpa_call_indirect1(op, ident, flags, buffer, size, count);
}

// Runs a handler here; its output, with g_calls holding its operations.
std::string run_here(const std::function<int()> &handler)
{
    // Cleared at the start and not at the end, so the calls of the latest run can be examined
    // after run_here has returned, and those of an earlier run cannot be mistaken for them.
    g_calls.clear();
    const rix_dpa_call1_fn_t saved = rix_dpa_call1;
    rix_dpa_call1 = recording;
    memset(rix_rcli_buffer, 0, sizeof rix_rcli_buffer);
    // The handler prints at this pointer and moves it on, so the distance from the start of the
    // buffer is the length of its text. Its return value is not looked at; the tests judge the
    // text and the recorded calls.
    rix_rcli_buffer_ptr = rix_rcli_buffer;
    handler();
    std::string out(rix_rcli_buffer, (size_t)(rix_rcli_buffer_ptr - rix_rcli_buffer));
    // Reset only after the text has been copied out, since the length was taken from this pointer.
    // Putting the print state and the saved call function back keeps one run from affecting the
    // next.
    rix_rcli_buffer_ptr = nullptr;
    rix_rcli_print_len = 0;
    rix_dpa_call1 = saved;
    return out;
}

// Keeps the order of the calls and any repeats, so comparing with a full vector checks which ports
// were asked, in which order and how often.
std::vector<uint32_t> idents_of(uint32_t op)
{
    std::vector<uint32_t> out;
    for (const auto &c : g_calls)
        if (c.first == op) out.push_back(c.second);
    return out;
}

// The fixture keeps its state in static members because one host serves the whole suite: build()
// runs once, and each test finds what the previous one left.
class DhcpsViews : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        host_ = new krtest::running_host("dhcps_views_host_test", {"--virtual-clock"});
        // A host that did not come up is not configured. setup_ok_ then stays false, and SetUp
        // reports the failure in each test.
        if (host_->ready()) setup_ok_ = build(&error_);
    }
    static void TearDownTestSuite()
    {
        // This process lets go of the data path API before the host is stopped, and the exit code
        // of stop() then tells whether the modules came out.
        kr_dpa_api_exit();
        if (host_ != nullptr) {
            EXPECT_EQ(host_->stop(), 0) << "the modules unload cleanly";
        }
        delete host_;
        host_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(host_->ready()) << "vmkhost did not start";
        // A fatal failure in SetUp keeps the test body from running on a half-built data path;
        // error_ names the step of build() that failed.
        ASSERT_TRUE(setup_ok_) << error_;
    }
    static std::string ctl(const std::string &line) { return host_->ctl(line); }

    // Runs the steps in dependency order and stops at the first that fails. Ports are created
    // first, because their order of creation gives the LTLs the later records name; bindings come
    // near the end, so that the clock advance ages them.
    static bool build(std::string *error)
    {
        auto fail = [&](const std::string &what) {
            *error = what;
            return false;
        };
        if (ctl("portset create ps0") != "ok\n") return fail("portset");
        // Four virtual NICs (LTLs 49 to 52) and two uplinks (17, 18).
        for (int i = 1; i <= 4; i++) {
            std::vector<std::string> out = krtest::lines(ctl("port add ps0 vnic vm" + std::to_string(i) + ".eth0"));
            // The reply has to be two lines, the second being the port's id for the commands that
            // follow. The size test stands first so that out[1] is not read from a shorter reply.
            if (out.size() != 2 || ctl("port connect " + out[1]) != "ok\n" || ctl("port up " + out[1]) != "ok\n")
                return fail("vnic");
        }
        for (int i = 0; i < 2; i++) {
            std::vector<std::string> out = krtest::lines(ctl("port add ps0 uplink vmnic" + std::to_string(i)));
            if (out.size() != 2 || ctl("port connect " + out[1]) != "ok\n" || ctl("port up " + out[1]) != "ok\n")
                return fail("uplink");
        }
        if (kr_dpa_api_init() != 0) return fail("device");
        // Port channel 561; VLAN bridge domains 10, 20, 30, 100 and 200.
        Bytes pc(4);
        kr_put_le32(pc.data(), 3);
        if (send(KR_OP_CREATE_PORT, 561, pc) != 0) return fail("port channel");
        for (uint16_t vlan : {10, 20, 30, 100, 200}) {
            Bytes bd(KR_BD_INFO_SIZE, 0);
            kr_put_le16(&bd[KR_BDI_VLAN], vlan);
            kr_put_le16(&bd[KR_BDI_VDC], 1);
            kr_put_le32(&bd[KR_BDI_SWBD], vlan);
            // The record is copied both ways, so the call may write into 'bd'; a fresh zeroed one
            // is built for each VLAN.
            if (kr_dpa_call_indirect1(KR_OP_CREATE_BD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd.data(), KR_BD_INFO_SIZE,
                                      nullptr) != 0)
                return fail("bridge domain " + std::to_string(vlan));
        }
        // The ports that send ARP below: 49 on VLAN 10, 52 on VLAN 100.
        for (const char *line : {"access 10 49", "access 100 52"}) {
            // The LTL is the last word of the command, "49" in "access 10 49", and the agent has
            // to answer "49 ltl 49". Standard error is merged in, so its message ends up in the
            // failure text.
            const std::string ltl = std::string(line).substr(std::string(line).rfind(' ') + 1);
            const std::string said = krtest::run(std::string(KR_PORT_AGENT) + " --root " + host_->root() + " " + line + " 2>&1");
            if (said != ltl + " ltl " + ltl + "\n") return fail(std::string("kr_port_agent ") + line + ": " + said);
        }
        Bytes on(4);
        kr_put_le32(on.data(), 1);
        if (send(KR_OP_DHCPS_ENABLE_DHCP_SNOOP, 0, on) != 0) return fail("snooping on");
        if (vlan_feature(KR_OP_DHCPS_ENABLE_DHCP_VLAN, {10, 20, 30}, {}) != 0) return fail("snooping VLANs");
        // The two VLAN sets overlap without being equal: 20 is snooped only, 100 is inspected
        // only, 200 is neither. A view that read the other feature's set would not match its
        // golden file.
        if (vlan_feature(KR_OP_DHCPS_ENABLE_DAI_VLAN, {10, 30, 100}, {}) != 0) return fail("inspection VLANs");
        // DHCP: 50 trusted, 49 and the uplink 17 untrusted by setting (17 still
        // shows trusted), 51 and 52 never set; limits of which 2049 is refused.
        const struct {
            uint32_t op;
            Bytes rec;
        } kSettings[] = {
            {KR_OP_DHCPS_SET_DHCP_TRUST_STATE, port_list({1}, {50})},
            {KR_OP_DHCPS_SET_DHCP_TRUST_STATE, port_list({0}, {17, 49})},
            {KR_OP_DHCPS_SET_DHCP_RATE_LIMIT, port_list({10}, {49})},
            {KR_OP_DHCPS_SET_DHCP_RATE_LIMIT, port_list({2048}, {51, 17})},
            {KR_OP_DHCPS_SET_DHCP_RATE_LIMIT, port_list({2049}, {52})},
            {KR_OP_DHCPS_SET_DAI_TRUST_STATE, port_list({1}, {51})},
            {KR_OP_DHCPS_SET_DAI_RATE_LIMIT, port_list({15, 3}, {49})},
            {KR_OP_DHCPS_SET_DAI_RATE_LIMIT, port_list({100, 16}, {52})},
            {KR_OP_DHCPS_ENABLE_IPSG_INTF, port_list({1}, {49, 52})},
        };
        // A result of 0 does not show that a value was taken. The record with limit 2049 for port
        // 52 has to return 0 too, so its refusal is visible only in the listing.
        for (const auto &s : kSettings)
            if (send_counted(s.op, s.rec) != 0) return fail("port setting " + std::to_string(s.op));
        // Option 82 on, with circuit strings on 49 and 51.
        for (const auto &[ltl, text] : {std::pair<uint32_t, const char *>{49, "Vethernet1"}, {51, "rack 4 port 51"}}) {
            // The text has the 80 bytes from 4 to 83, its closing zero included, so a string may
            // be 79 characters at most. The words 1 and the LTL end the record at 92.
            Bytes rec(92, 0);
            kr_put_le32(rec.data(), 1);
            strcpy(reinterpret_cast<char *>(&rec[4]), text);
            kr_put_le32(&rec[84], 1);
            kr_put_le32(&rec[88], ltl);
            if (send_counted(KR_OP_DHCPS_UPDATE_DHCP_RELAY_OPT82_STR, rec) != 0) return fail("option 82 string");
        }
        // This operation's record is a single byte, not a word as for switching snooping on.
        if (send(KR_OP_DHCPS_ENABLE_GLOBAL_OPT82, 0, Bytes{1}) != 0) return fail("option 82");
        if (send_u32(KR_OP_DHCPS_SET_FILTER_MODE, 1) != 0 || send_u32(KR_OP_DHCPS_SET_SYSLOG_LEVEL, 4) != 0)
            return fail("filter mode or log level");
        if (bindings(std::vector<Binding>(std::begin(kBindings), std::end(kBindings)), 1) != 0) return fail("bindings");
        // 100 s later the finite leases have 100 s less to run.
        if (ctl("advance 100000000") != "ok\n") return fail("clock");
        return true;
    }

    static krtest::running_host *host_;
    static bool setup_ok_;
    static std::string error_;
};

krtest::running_host *DhcpsViews::host_ = nullptr;
bool DhcpsViews::setup_ok_ = false;
std::string DhcpsViews::error_;

struct GoldenCase {
    const char *args;
    const char *file;
};

// These files describe the state build() leaves: zero counters, log level 4 and leases aged by 100
// s. Tests that change any of this affect whether the comparison holds.
const GoldenCase kGoldens[] = {
    {"show dhcps vlan", "show_dhcps_vlan.txt"},
    {"show dai vlan", "show_dai_vlan.txt"},
    {"show dhcps interfaces", "show_dhcps_interfaces.txt"},
    {"show dai interfaces", "show_dai_interfaces.txt"},
    {"show ipsg interfaces", "show_ipsg_interfaces.txt"},
    {"show dhcps opt82", "show_dhcps_opt82.txt"},
    {"show dhcps binding", "show_dhcps_binding.txt"},
    {"show dhcps stats", "show_dhcps_stats.txt"},
    {"show dai stats", "show_dai_stats.txt"},
    {"show dhcps log level", "show_dhcps_log_level.txt"},
    {"show dhcps filter-mode", "show_dhcps_filter_mode.txt"},
};

TEST_F(DhcpsViews, ListingsMatchTheirGoldenFiles)
{
    for (const GoldenCase &c : kGoldens) {
        SCOPED_TRACE(c.args);
        const Tool t = keltar(host_->root(), c.args);
        EXPECT_EQ(t.status, 0);
        // With KR_WRITE_GOLDEN set, the output goes to a .new file beside the golden one, and the
        // comparison is skipped. The exit status is still checked.
        if (getenv("KR_WRITE_GOLDEN") != nullptr) {
            std::ofstream(std::string(KR_GOLDEN_DIR) + "/" + c.file + ".new", std::ios::binary) << t.out;
            continue;
        }
        const std::string g = golden(c.file);
        // Without this, a missing or empty golden file could match a listing that printed nothing.
        ASSERT_FALSE(g.empty()) << c.file;
        EXPECT_EQ(t.out, g);
    }
}

TEST_F(DhcpsViews, OnlyVirtualPortsAreAskedTheirTrust)
{
    const std::string dhcp = run_here([] { return kr_dhcps_show_dhcp_intf(nullptr); });
    EXPECT_EQ(dhcp, golden("show_dhcps_interfaces.txt"));
    // The uplinks 17 and 18 and the channel 561 must not appear here, although build() stored a
    // trust setting for 17.
    EXPECT_EQ(idents_of(KR_OP_DHCPS_GET_DHCP_INTF_STATUS), (std::vector<uint32_t>{49, 50, 51, 52}));
    EXPECT_EQ(idents_of(KR_OP_VSIM_IS_VSIM_PORT_LLTL), (std::vector<uint32_t>{49, 50, 51, 52}));
    run_here([] { return kr_dhcps_show_dai_intf(nullptr); });
    EXPECT_EQ(idents_of(KR_OP_DHCPS_GET_DAI_INTF_STATUS), (std::vector<uint32_t>{49, 50, 51, 52}));
    // run_here has cleared the earlier calls, so this shows that the inspection view does not
    // touch the snooping view's status operation.
    EXPECT_TRUE(idents_of(KR_OP_DHCPS_GET_DHCP_INTF_STATUS).empty());
}

TEST_F(DhcpsViews, SevenBindingsComeInCallsOfThreeThreeAndOne)
{
    const std::string out = run_here([] { return kr_dhcps_show_binding(nullptr); });
    EXPECT_EQ(out, golden("show_dhcps_binding.txt"));
    // Seven entries at three to a call are 3 + 3 + 1. The short last block ends the walk; a fourth
    // call to find the table empty would fail this check.
    EXPECT_EQ(idents_of(KR_OP_DHCPS_BULK_EXPORT_BIND_TABLE).size(), 3u);
    EXPECT_EQ(krtest::lines(out).size(), 1u + 7u);

    // Leases count down with the host's clock; infinite ones stay all ones.
    ASSERT_EQ(ctl("advance 20000000"), "ok\n");
    const std::vector<std::string> later = krtest::lines(keltar(host_->root(), "show dhcps binding").out);
    const std::vector<std::string> before = krtest::lines(out);
    ASSERT_EQ(later.size(), before.size());
    for (size_t i = 1; i < later.size(); i++) {
        SCOPED_TRACE(before[i]);
        unsigned long was = 0, now = 0;
        char type_was[16] = {}, type_now[16] = {};
        // Skips the first two columns, then reads the lease and the type. The width of 15 leaves
        // room for the closing zero in the 16-byte arrays.
        ASSERT_EQ(sscanf(before[i].c_str(), "%*s %*s %lu %15s", &was, type_was), 2);
        ASSERT_EQ(sscanf(later[i].c_str(), "%*s %*s %lu %15s", &now, type_now), 2);
        // Entries of another type and all-ones leases must read the same as before. A Dynamic
        // entry showing 3500 must show 3480 now, and one showing 20 must show 0 while still being
        // listed, since the line counts were required to be equal.
        const bool finite = strcmp(type_was, "Dynamic") == 0 && was != 4294967295ul;
        EXPECT_EQ(now, finite ? was - 20 : was);
    }

    // Without bindings only the header is left, from one call.
    std::vector<Binding> all(std::begin(kBindings), std::end(kBindings));
    ASSERT_EQ(bindings(all, 2), 0);
    EXPECT_EQ(run_here([] { return kr_dhcps_show_binding(nullptr); }), before[0] + "\n");
    EXPECT_EQ(idents_of(KR_OP_DHCPS_BULK_EXPORT_BIND_TABLE).size(), 1u);
    // The bindings return with their full leases, not the aged ones, so comparisons with
    // show_dhcps_binding.txt have to come before this point.
    ASSERT_EQ(bindings(all, 1), 0);
}

TEST_F(DhcpsViews, InspectedVlansComeTwoToACall)
{
    // Three VLANs: two blocks, then one that ends it.
    std::string out = run_here([] { return kr_dhcps_show_dai_stats(nullptr); });
    EXPECT_EQ(out, golden("show_dai_stats.txt"));
    // VLANs 10 and 30 fill the first call and 100 comes alone in the second, which is not full and
    // so ends the walk.
    EXPECT_EQ(idents_of(KR_OP_DHCPS_GET_DAI_STATS).size(), 2u);
    // Exactly two: the second call comes back empty.
    ASSERT_EQ(vlan_feature(KR_OP_DHCPS_ENABLE_DAI_VLAN, {}, {100}), 0);
    out = run_here([] { return kr_dhcps_show_dai_stats(nullptr); });
    // The line breaks on both sides make this match a whole heading line, so that one VLAN number
    // cannot match inside another.
    EXPECT_EQ(out.find("\nVlan : 100\n"), std::string::npos);
    EXPECT_NE(out.find("\nVlan : 30\n"), std::string::npos);
    // A full first block does not tell whether more follows, hence the second call even with two
    // VLANs.
    EXPECT_EQ(idents_of(KR_OP_DHCPS_GET_DAI_STATS).size(), 2u);
    ASSERT_EQ(vlan_feature(KR_OP_DHCPS_ENABLE_DAI_VLAN, {100}, {}), 0);
}

// An ARP request of 60 bytes from 'mac' and 'sender' asking for 'target'.
std::string arp_request(const std::string &mac, const std::string &sender, const std::string &target)
{
    // Addresses are passed as hex digits, 12 for a MAC and 8 for an IPv4 address. Ethernet and ARP
    // headers make 42 bytes, or 84 digits, and the loop pads with zeros to 120 digits.
    std::string f = "ffffffffffff" + mac + "0806" + "000108000604" + "0001" + mac + sender + "000000000000" + target;
    while (f.size() < 120) f += "00";
    return f;
}

TEST_F(DhcpsViews, ClearingOneVlansCountersLeavesTheOthers)
{
    // VLAN 10: a request of the bound 10.0.1.1 from its port passes; VLAN
    // 100: one from an address bound to nobody is dropped.
    ASSERT_EQ(ctl("port inject vm1.eth0 " + arp_request("0001020a0b0c", "0a000101", "0a0001fe")), "ok\n");
    ASSERT_EQ(ctl("port inject vm4.eth0 " + arp_request("005056000099", "c0a86409", "c0a864fe")), "ok\n");
    auto counters_of = [](const std::string &listing, const std::string &vlan) {
        const size_t at = listing.find("\nVlan : " + vlan + "\n");
        // Cuts from the VLAN's heading to the next one. For the last VLAN the second find gives
        // npos, and substr then stops at the end of the text. A VLAN not listed gives an empty
        // string.
        return at == std::string::npos ? std::string() : listing.substr(at, listing.find("\nVlan", at + 1) - at);
    };
    std::string before;
    // The counters may show up some time after the injection is answered, so this polls for up to
    // 200 rounds of 10 ms, about two seconds of real time. The assertions after the loop turn a
    // timeout into a failure that prints the listing.
    for (int i = 0; i < 200; i++) {
        before = keltar(host_->root(), "show dai stats").out;
        if (counters_of(before, "10").find("ARP Req Forwarded  = 1\n") != std::string::npos &&
            counters_of(before, "100").find("ARP Req Dropped    = 1\n") != std::string::npos)
            break;
        usleep(10000);
    }
    ASSERT_NE(counters_of(before, "10").find("ARP Req Forwarded  = 1\n"), std::string::npos) << before;
    ASSERT_NE(counters_of(before, "100").find("ARP Req Dropped    = 1\n"), std::string::npos) << before;
    const Tool cleared = keltar(host_->root(), "clear dai stats 100");
    EXPECT_EQ(cleared.status, 0);
    EXPECT_EQ(cleared.out, "");
    const std::string after = keltar(host_->root(), "show dai stats").out;
    EXPECT_EQ(counters_of(after, "10"), counters_of(before, "10"));
    EXPECT_EQ(counters_of(after, "30"), counters_of(before, "30"));
    EXPECT_EQ(counters_of(after, "100"), counters_of(golden("show_dai_stats.txt"), "100")) << "all zero again";
    // The first number beyond the VLAN range of 0 to 4095 must be refused with status 3.
    EXPECT_EQ(keltar(host_->root(), "clear dai stats 4096").status, 3);
    // Clears the request counted on VLAN 10 too, so the suite's counters are back at zero.
    ASSERT_EQ(keltar(host_->root(), "clear dai stats 10").status, 0);
}

TEST_F(DhcpsViews, TheLogLevelTakesZeroToSix)
{
    Tool t = keltar(host_->root(), "set dhcps log level 7");
    EXPECT_EQ(t.out, "Provide a value between 0-6\n");
    // The level set in build() is still in force: the refused 7 changed nothing.
    EXPECT_EQ(keltar(host_->root(), "show dhcps log level").out, "DHCP snooping feature log level : 4\n");
    t = keltar(host_->root(), "set dhcps log level 6");
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(keltar(host_->root(), "show dhcps log level").out, "DHCP snooping feature log level : 6\n");
    EXPECT_EQ(keltar(host_->root(), "set dhcps log level").status, 3) << "no level: refused";
    // Puts back level 4, which show_dhcps_log_level.txt expects, through the operation itself.
    ASSERT_EQ(send_u32(KR_OP_DHCPS_SET_SYSLOG_LEVEL, 4), 0);
}

}  // namespace
