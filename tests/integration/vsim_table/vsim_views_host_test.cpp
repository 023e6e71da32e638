// The virtual-zone table in a running host: the heap "vsim" its start made in
// keltar's heap listing, and two zones made through the data path's device
// (records built field by field), listed by keltar's zone views and compared
// with golden files; the service-VM queries read the same zones back.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "running_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string golden(const std::string &name) { return krtest::read_file(std::string(KR_GOLDEN_DIR) + "/" + name); }

// An operation 338 record: header and members, every status word preset to 1.
Bytes zone(uint16_t id, uint32_t in, uint32_t out, uint8_t action, const std::vector<uint32_t> &members)
{
    // Member i sits at 16 + 4*i and its status word at 1040 + 4*i, so the second member uses bytes
    // 20 and 1044. The space between leaves room for 256 members, but the count at byte 14 is one
    // byte wide and holds at most 255.
    Bytes b(3104, 0);
    kr_put_le16(&b[0], id);
    kr_put_le32(&b[4], in);
    kr_put_le32(&b[8], out);
    b[12] = action;
    b[14] = (uint8_t)members.size();
    for (size_t i = 0; i < members.size(); i++) {
        kr_put_le32(&b[16 + 4 * i], members[i]);
        // Preset to a nonzero value so that a zero read back after the insert can only have been
        // written by the call.
        kr_put_le32(&b[1040 + 4 * i], 1);
    }
    kr_put_le32(&b[3096], 1);
    kr_put_le32(&b[3100], 1);
    return b;
}

// One host and one set of zones serve all the tests, so the tests only read them. The state is
// static because gtest constructs a new fixture object for each test.
class VzoneHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        host_ = new krtest::running_host("vsim_views_host_test");
        // A failure here is stored, not asserted; SetUp then reports it in each test with the text
        // that build left in error_.
        if (host_->ready()) setup_ok_ = build(&error_);
    }
    static void TearDownTestSuite()
    {
        // The device is closed while the host still runs, before stop() is expected to return 0.
        kr_dpa_api_exit();
        if (host_ != nullptr) {
            EXPECT_EQ(host_->stop(), 0) << "the modules unload cleanly";
        }
        delete host_;
        host_ = nullptr;
    }
    void SetUp() override
    {
        // Checked first because build never ran on a host that isn't ready, which would leave
        // error_ empty and the second message blank.
        ASSERT_TRUE(host_->ready()) << "vmkhost did not start";
        ASSERT_TRUE(setup_ok_) << error_;
    }
    static std::string ctl(const std::string &line) { return host_->ctl(line); }
    static std::string keltar(const std::string &args)
    {
        // Stderr is dropped, so the comparisons with golden files see standard output alone.
        return krtest::run("KR_HOST_ROOT='" + host_->root() + "' " KR_KELTAR " " + args + " 2>/dev/null");
    }
    // The same buffer goes in and comes back, so the caller's record is overwritten with the
    // answer; keep a copy if the input is needed afterwards.
    static int inout(uint32_t op, uint32_t arg, Bytes &rec)
    {
        return kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, rec.data(), (uint32_t)rec.size(),
                                     nullptr);
    }
    static int out(uint32_t op, uint32_t arg, Bytes &rec)
    {
        return kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_OUT, rec.data(), (uint32_t)rec.size(), nullptr);
    }

    // Four virtual ports (LTLs 49 to 52) on VLAN 10; zone 3 with 49 and 50
    // behind the service VM on 51 (inside) and 52 (outside), denying while
    // not enabled; zone 200 with one member only, the port channel 561.
    static bool build(std::string *error)
    {
        // Stores the message and returns false, so that a failing step can leave build in one
        // statement.
        auto fail = [&](const std::string &what) {
            *error = what;
            return false;
        };
        if (ctl("portset create ps0") != "ok\n") return fail("portset");
        for (int i = 1; i <= 4; i++) {
            std::vector<std::string> out = krtest::lines(ctl("port add ps0 vnic vm" + std::to_string(i) + ".eth0"));
            // The reply to "port add" must have two lines; the second names the port in the
            // connect and up commands.
            if (out.size() != 2 || ctl("port connect " + out[1]) != "ok\n" || ctl("port up " + out[1]) != "ok\n")
                return fail("vnic");
        }
        if (kr_dpa_api_init() != 0) return fail("device");
        Bytes pc(4);
        kr_put_le32(pc.data(), 3);
        if (kr_dpa_call_indirect1(KR_OP_CREATE_PORT, 561, KR_DPA_COPY_IN, pc.data(), 4, nullptr) != 0)
            return fail("port channel");
        Bytes bd(KR_BD_INFO_SIZE, 0);
        kr_put_le16(&bd[KR_BDI_VLAN], 10);
        kr_put_le16(&bd[KR_BDI_VDC], 1);
        kr_put_le32(&bd[KR_BDI_SWBD], 10);
        if (inout(KR_OP_CREATE_BD, 0, bd) != 0) return fail("bridge domain 10");
        for (int ltl = 49; ltl <= 52; ltl++) {
            const std::string said = krtest::run(std::string(KR_PORT_AGENT) + " --root " + host_->root() + " access 10 " +
                                                 std::to_string(ltl) + " 2>&1");
            // Stderr is merged into the output, so any complaint breaks the exact match and shows
            // up in the failure text. For port 49 the expected line is "49 ltl 49".
            if (said != std::to_string(ltl) + " ltl " + std::to_string(ltl) + "\n")
                return fail("kr_port_agent " + std::to_string(ltl) + ": " + said);
        }
        // Each port's own MAC 02:00:00:00:00:<ltl>, learned on VLAN 10.
        for (uint8_t ltl = 49; ltl <= 52; ltl++) {
            // For this counted call the size argument is 0 and the length travels through the
            // pointer to six. Port 49 gets the address 02:00:00:00:00:31.
            uint32_t six = 6;
            Bytes mac = {0x02, 0x00, 0x00, 0x00, 0x00, ltl};
            if (kr_dpa_call_indirect1(KR_OP_SET_PORT_MAC_ADDR, ltl, KR_DPA_COPY_IN | KR_DPA_COUNTED, mac.data(), 0,
                                      &six) != 0)
                return fail("MAC of " + std::to_string(ltl));
        }
        // Taken after the addresses are learned and before zone 3 exists;
        // ServiceVmMacsLeaveTheMacTable needs this earlier state to show what the zone changes.
        l2_before_ = keltar("show l2 10");
        Bytes three = zone(3, 51, 52, 1, {49, 50});
        if (inout(KR_OP_VSIM_INSERT_VZONE_ENTRY, 0, three) != 0) return fail("zone 3");
        // Two members mean status words at 1040 and 1044, plus the two at the end of the record.
        // All four went in as 1, so each zero is an answer.
        if (kr_get_le32(&three[1040]) != 0 || kr_get_le32(&three[1044]) != 0 || kr_get_le32(&three[3096]) != 0 ||
            kr_get_le32(&three[3100]) != 0)
            return fail("zone 3's status words");
        Bytes two_hundred = zone(200, 0, 0, 0, {561});
        if (inout(KR_OP_VSIM_INSERT_VZONE_ENTRY, 0, two_hundred) != 0) return fail("zone 200");
        return true;
    }

    static krtest::running_host *host_;
    static bool setup_ok_;
    static std::string error_;
    static std::string l2_before_;
};
krtest::running_host *VzoneHost::host_ = nullptr;
bool VzoneHost::setup_ok_ = false;
std::string VzoneHost::error_;
std::string VzoneHost::l2_before_;

TEST_F(VzoneHost, TheHeapOfTheStart)
{
    // Objs ObjBytes Denied DenBytes Min Max MaxObj
    for (const std::string &r : krtest::lines(keltar("show heap"))) {
        std::istringstream in(r);
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        if (words.empty() || words[0] != "vsim") continue;
        // Guards the indexing below: the heap's name plus the seven columns listed above. Words 1,
        // 5 and 6 are therefore Objs, Min and Max.
        ASSERT_EQ(words.size(), 8u) << r;
        EXPECT_EQ(words[5], "819200");
        EXPECT_EQ(words[6], "1048576");
        EXPECT_EQ(words[1], "258") << "one record per zone id";
        return;
    }
    // Reached only when no row starts with "vsim", since the matching row returns from inside the
    // loop.
    ADD_FAILURE() << "no heap vsim:\n" << keltar("show heap");
}

TEST_F(VzoneHost, ZoneViewsListTheTwoZones)
{
    const struct {
        const char *args, *file;
    } views[] = {{"show vsd", "show_vsd.txt"}, {"show vsd ports", "show_vsd_ports.txt"}};
    for (const auto &v : views) {
        SCOPED_TRACE(v.args);
        const std::string text = keltar(v.args);
        // With this variable set, the output replaces the golden file and nothing is compared, so
        // the new files need reading before they are relied on.
        if (getenv("KR_WRITE_GOLDEN") != nullptr) {
            std::ofstream(std::string(KR_GOLDEN_DIR) + "/" + v.file, std::ios::binary) << text;
            continue;
        }
        EXPECT_EQ(text, golden(v.file));
    }
}

TEST_F(VzoneHost, ServiceVmMacsLeaveTheMacTable)
{
    // The LTL column of a MAC table listing.
    auto ltls = [](const std::string &listing) {
        std::vector<std::string> out;
        for (const std::string &line : krtest::lines(listing)) {
            std::istringstream w(line);
            std::string type, mac, ltl;
            // Headings and other text fall out here: a row counts only if its second word has the
            // shape of a MAC address, 17 characters with a colon at index 2.
            if (w >> type >> mac >> ltl && mac.size() == 17 && mac[2] == ':') out.push_back(ltl);
        }
        return out;
    };
    // The order is compared too: the listing has the last learned port first. This check runs even
    // when golden files are being written.
    EXPECT_EQ(ltls(l2_before_), (std::vector<std::string>{"52", "51", "50", "49"}));
    const std::string after = keltar("show l2 10");
    if (getenv("KR_WRITE_GOLDEN") != nullptr) {
        std::ofstream(std::string(KR_GOLDEN_DIR) + "/show_l2_10.txt", std::ios::binary) << after;
        return;
    }
    EXPECT_EQ(after, golden("show_l2_10.txt")) << "the service VM's ports 51 and 52 are gone";
}

TEST_F(VzoneHost, TheServiceVmQueriesThroughTheDevice)
{
    struct Case {
        uint32_t ltl;
        uint32_t zone, in, out;
        uint8_t svm;
    };
    // The service VM's own ports 51 and 52 report zone 3 just as member 49 does, and only the
    // second query tells them apart. Port 561 covers a zone with no service VM, where both port
    // fields read 0.
    const Case cases[] = {{49, 3, 51, 52, 0}, {51, 3, 51, 52, 1}, {52, 3, 51, 52, 1}, {561, 200, 0, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ltl);
        // Filled with 0xEE so that a field the call leaves untouched can't pass for the zeros
        // expected of port 561.
        Bytes info(12, 0xEE);
        ASSERT_EQ(out(KR_OP_VSIM_GET_QBM_INFO, c.ltl, info), 0);
        EXPECT_EQ(kr_get_le32(&info[0]), c.zone);
        EXPECT_EQ(kr_get_le32(&info[4]), c.in);
        EXPECT_EQ(kr_get_le32(&info[8]), c.out);
        Bytes svm(1, 0xEE);
        ASSERT_EQ(out(KR_OP_VSIM_IS_VSIM_PORT_LLTL, c.ltl, svm), 0);
        EXPECT_EQ(svm[0], c.svm);
    }
}

}  // namespace
