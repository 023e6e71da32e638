// The ARP cache through a running host's device, on the virtual clock: the
// operations' refusals, the listing one entry at a time, the aging of the
// layer-2 agent's minute call, the settings commands of dalmek as they send
// operations 420, 599 and 600, and keltar's ARP view of what they made,
// compared with golden files of tests/golden/ipsnoop. Every record is built
// here byte by byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "running_host.h"

namespace {

using Bytes = std::vector<uint8_t>;
using krtest::run;

constexpr uint32_t kVeth = 500;
constexpr uint16_t kVlan = 10;

std::string golden(const std::string &name) { return krtest::read_file(std::string(KR_GOLDEN_DIR) + "/" + name); }

class Host : public krtest::running_host {
public:
    Host() : running_host("arp_host", {"--virtual-clock"})
    {
        struct stat st;
        ready_ = running_host::ready() && stat((root() + KR_DPA_DEVICE_PATH).c_str(), &st) == 0 &&
                 kr_dpa_api_init() == 0;
    }
    ~Host() { kr_dpa_api_exit(); }
    bool ready() const { return ready_; }

private:
    bool ready_ = false;
};

struct Rec {
    int status;
    Bytes buf;
};
Rec call(uint32_t op, uint32_t arg, uint32_t form, Bytes buf)
{
    int st = kr_dpa_call_indirect1(op, arg, form, buf.empty() ? nullptr : buf.data(), (uint32_t)buf.size(), nullptr);
    return {st, buf};
}
Bytes entry(uint32_t ip, const Bytes &mac = {})
{
    Bytes b(KR_ARP_ENTRY_INFO_SIZE, 0);
    kr_put_le32(&b[KR_ARPE_IP], ip);
    for (size_t i = 0; i < mac.size(); i++) b[KR_ARPE_MAC + i] = mac[i];
    return b;
}

class ArpHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        host_ = new Host();
        if (!host_->ready()) return;
        // A VLAN bridge domain for VLAN 10 and a virtual port with a MAC.
        Bytes info(KR_BD_INFO_SIZE, 0);
        kr_put_le16(&info[KR_BDI_VLAN], kVlan);
        kr_put_le16(&info[KR_BDI_VDC], 1);
        kr_put_le32(&info[KR_BDI_SWBD], kVlan);
        Rec made = call(KR_OP_CREATE_BD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, info);
        bd_ = made.status == 0 ? kr_get_le32(&made.buf[KR_BDI_HWBD]) : 0;
        Bytes type(4, 0);
        kr_put_le32(type.data(), 2);
        ok_ = bd_ != 0 && call(KR_OP_CREATE_PORT, kVeth, KR_DPA_COPY_IN, type).status == 0;
        uint32_t six = 6;
        Bytes mac = {0x02, 0x00, 0x00, 0x00, 0x05, 0x00};
        ok_ = ok_ && kr_dpa_call_indirect1(KR_OP_SET_PORT_MAC_ADDR, kVeth, KR_DPA_COPY_IN | KR_DPA_COUNTED, mac.data(), 0,
                                           &six) == 0;
    }
    static void TearDownTestSuite()
    {
        delete host_;
        host_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(host_->ready()) << "vmkhost did not start";
        ASSERT_TRUE(ok_) << "the bridge domain or the port";
    }
    static std::string tool(const char *path, const std::string &args)
    {
        return run("KR_HOST_ROOT='" + host_->root() + "' " + path + " " + args + " 2>/dev/null");
    }
    // The address after 'prev' in the bridge domain: status and record.
    static Rec next(uint32_t bd, uint32_t prev)
    {
        Bytes key(4, 0), out(KR_ARP_ENTRY_INFO_SIZE, 0);
        kr_put_le32(key.data(), prev);
        uint32_t n1 = 4, n2 = (uint32_t)out.size();
        int st = kr_dpa_call_indirect2(KR_OP_ARP_GET_NEXT_ENTRY, bd, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_TWO_BUFFERS,
                                       key.data(), 4, &n1, out.data(), n2, &n2);
        return {st, out};
    }
    static Host *host_;
    static uint32_t bd_;
    static bool ok_;
};
Host *ArpHost::host_ = nullptr;
uint32_t ArpHost::bd_ = 0;
bool ArpHost::ok_ = false;

TEST_F(ArpHost, OperationsThroughTheDevice)
{
    const Bytes mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(call(KR_OP_ARP_ADD_ENTRY, 11, KR_DPA_COPY_IN, entry(0x0a000001, mac)).status, 1) << "VLAN 11 has no bridge domain";
    EXPECT_EQ(call(KR_OP_ARP_DEL_ENTRY, 11, KR_DPA_COPY_IN, entry(0x0a000001)).status, 1);
    for (uint32_t ip : {0x0a000001u, 0x0a000002u, 0x0a000003u})
        ASSERT_EQ(call(KR_OP_ARP_ADD_ENTRY, kVlan, KR_DPA_COPY_IN, entry(ip, mac)).status, 0);
    std::vector<uint32_t> listed;
    Rec r{};
    for (uint32_t prev = 0; (r = next(bd_, prev)).status == 0 && listed.size() < 10; prev = listed.back())
        listed.push_back(kr_get_le32(&r.buf[KR_ARPE_IP]));
    EXPECT_EQ(r.status, 4);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<uint32_t>{0x0a000001, 0x0a000002, 0x0a000003}));
    Rec missing = call(KR_OP_ARP_GET_ENTRY, bd_, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, entry(0x0a0000ff, Bytes(6, 0xEE)));
    EXPECT_EQ(missing.status, 4);
    EXPECT_EQ(Bytes(missing.buf.begin() + KR_ARPE_MAC, missing.buf.begin() + KR_ARPE_MAC + 6), Bytes(6, 0));
    EXPECT_EQ(call(KR_OP_ARP_AGE, 4000, KR_DPA_ARG_ONLY, {}).status, 4) << "a bridge domain not in use";
    for (uint32_t ip : {0x0a000001u, 0x0a000002u, 0x0a000003u})
        EXPECT_EQ(call(KR_OP_ARP_DEL_ENTRY, kVlan, KR_DPA_COPY_IN, entry(ip)).status, 0);
}

// The layer-2 agent's minute call (its own code: op 443 for every bridge
// domain, argument only) ages away an entry left unresolved past its 20 s.
TEST_F(ArpHost, TheAgentsMinuteCallAgesAnUnresolvedEntry)
{
    Bytes req(KR_ARP_TEST_REQ_SIZE, 0);
    kr_put_le32(&req[KR_ARPT_LTL], kVeth);
    kr_put_le16(&req[KR_ARPT_BD], (uint16_t)bd_);
    kr_put_le32(&req[KR_ARPT_IP], 0x0a000050);
    uint32_t len = (uint32_t)req.size();
    EXPECT_EQ(kr_dpa_call_indirect1(KR_OP_ARP_TEST_STICKY_RESOLVE, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_COUNTED,
                                    req.data(), 0, &len),
              1);
    EXPECT_EQ(call(KR_OP_ARP_GET_ENTRY, bd_, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, entry(0x0a000050)).status, 0);
    ASSERT_EQ(host_->ctl("advance 19000000"), "ok\n");
    EXPECT_EQ(kr_dpa_call_indirect1(KR_OP_ARP_AGE, KR_ARP_AGE_ALL_BDS, KR_DPA_ARG_ONLY, nullptr, 0, nullptr), 0);
    EXPECT_EQ(call(KR_OP_ARP_GET_ENTRY, bd_, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, entry(0x0a000050)).status, 0);
    ASSERT_EQ(host_->ctl("advance 1000000"), "ok\n");
    EXPECT_EQ(kr_dpa_call_indirect1(KR_OP_ARP_AGE, KR_ARP_AGE_ALL_BDS, KR_DPA_ARG_ONLY, nullptr, 0, nullptr), 0);
    EXPECT_EQ(call(KR_OP_ARP_GET_ENTRY, bd_, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, entry(0x0a000050)).status, 4);
}

// dalmek's ARP commands against the data path, keltar's view of the result.
TEST_F(ArpHost, SettingsCommandsAndTheView)
{
    EXPECT_EQ(tool(KR_DALMEK, "arp add 10 10.1.2.3 00:11:22:33:44:55"), "");
    EXPECT_EQ(tool(KR_DALMEK, "arp add 10 10.1.2.300 00:11:22:33:44:55"), "");
    EXPECT_NE(tool(KR_DALMEK, "arp add 0 10.1.2.3 00:11:22:33:44:55").find("Error adding entry"), std::string::npos);
    EXPECT_EQ(tool(KR_DALMEK, "arp age 6"), "");
    // The test resolve sends from the service port: without it the address is not resolved.
    EXPECT_NE(tool(KR_DALMEK, "arp resolve " + std::to_string(bd_) + " 10.1.2.9").find("Entry not resolved!"),
              std::string::npos);
    EXPECT_EQ(tool(KR_KELTAR, "show arp 10"), golden("show_arp_10.txt"));
    EXPECT_EQ(tool(KR_KELTAR, "show arp 4095"), "");
    EXPECT_EQ(tool(KR_DALMEK, "arp del 10 10.1.2.3"), "");
    EXPECT_EQ(call(KR_OP_ARP_GET_ENTRY, bd_, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, entry(0x0a010203)).status, 4);
    Bytes app(4, 0);
    kr_put_le32(app.data(), 1);
    EXPECT_EQ(call(KR_OP_ARP_SET_STICKY_AGE, 60, KR_DPA_COPY_IN, app).status, 0);
    kr_put_le32(app.data(), 2);
    EXPECT_EQ(call(KR_OP_ARP_SET_STICKY_AGE, 60, KR_DPA_COPY_IN, app).status, 1);
}

}  // namespace
