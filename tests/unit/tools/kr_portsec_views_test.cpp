// The port security views against a scripted data path: the settings rows
// and their columns, the VLAN and name forms, the secure MAC list with its
// header, labels and age, and the secure entry removal with each of its
// messages.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake_dp.h"
#include "kr_bytes.h"
#include "kr_mac_age.h"
#include "rix_cmd_handlers.h"

namespace {

// A scripted data path for both call forms: 'one' answers one-buffer calls,
// 'two' the two-buffer walk of op 15 (cursor in, entry out).
struct Script {
    std::function<int(uint32_t op, uint32_t ident, uint8_t *buf, uint32_t size)> one;
    std::vector<std::vector<uint8_t>> entries;   // op 15 answers these in turn, then 3
    std::vector<std::vector<uint8_t>> cursors;   // the cursors op 15 was sent
};
Script *g_script = nullptr;

int two_buffers(uint32_t op, uint32_t, uint32_t flags, void *b1, uint32_t s1, uint32_t *, void *b2, uint32_t s2,
                uint32_t *)
{
    EXPECT_EQ(op, 15u);
    EXPECT_EQ(flags, 0x0Bu);
    EXPECT_EQ(s1, 6u);
    EXPECT_EQ(s2, 36u);
    auto *c = static_cast<uint8_t *>(b1);
    g_script->cursors.emplace_back(c, c + 6);
    if (g_script->entries.empty()) return 3;
    memcpy(b2, g_script->entries.front().data(), 36);
    memcpy(b1, g_script->entries.front().data() + 16, 6);
    g_script->entries.erase(g_script->entries.begin());
    return 0;
}

class PortsecViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_script = &script_;
        saved_ = rix_dpa_call2;
        rix_dpa_call2 = two_buffers;
        dp_.answer = [this](const fake_call_t &c, uint8_t *buf, uint32_t size) {
            return script_.one ? script_.one(c.opcode, c.ident, buf, size) : 2;
        };
    }
    void TearDown() override
    {
        rix_dpa_call2 = saved_;
        g_script = nullptr;
    }
    std::vector<uint32_t> ops() const { return dp_.opcodes(); }
    FakeDp dp_;
    Script script_;
    rix_dpa_call2_fn_t saved_ = nullptr;
};

// Op 222 records by LTL: interface index, maximum, aging time, flags, name.
struct Psec {
    uint32_t ltl, if_index;
    uint16_t max;
    uint32_t aging;
    uint8_t flags;
    const char *name;
};
void put_psec(const Psec &p, uint8_t *buf)
{
    memset(buf, 0, 84);
    kr_put_le32(buf, p.ltl);
    kr_put_le32(buf + 4, p.if_index);
    strncpy(reinterpret_cast<char *>(buf + 10), p.name, 63);
    kr_put_le16(buf + 74, p.max);
    kr_put_le32(buf + 76, p.aging);
    buf[80] = p.flags;
}

const char kHeader[] = "  LTL   if_index  Max         Aging   Aging     DSM  Sticky   VM\n"
                       "                  Secure      Time    Type      Bit  Enabled  Name\n"
                       "                  Addresses\n";

TEST_F(PortsecViews, StatsRowsOfSecurePortsOnly)
{
    const std::vector<Psec> secure = {
        {49, 0x1c000010, 5, 300, 0x0F, "vm-one.eth0"},   // both aging bits: Absolute; DSM set
        {52, 0x1c000040, 1, 0, 0x31, ""},                // aging off, sticky, no name
        {60, 0x1c0000b0, 2, 60, 0x09, "db"},             // inactivity aging
    };
    std::vector<uint32_t> ports = {17, 49, 52, 60};
    script_.one = [&](uint32_t op, uint32_t ident, uint8_t *buf, uint32_t) {
        if (op == 25) {
            for (size_t i = 0; i < ports.size(); i++)
                if (ident == 0xFFFFFFFF ? i == 0 : (i > 0 && ports[i - 1] == ident)) {
                    kr_put_le32(buf, ports[i]);
                    return 0;
                }
            return 3;
        }
        if (op == 222) {
            EXPECT_EQ(ident & 0x2000000, 0x2000000u) << "the actual view";
            for (const Psec &p : secure)
                if (p.ltl == (ident & 0xFFFFFF)) {
                    put_psec(p, buf);
                    return 0;
                }
            return 4;
        }
        return 2;
    };
    std::string out = capture_rcli([] { EXPECT_EQ(kr_show_portsec_stats(nullptr), 0); });
    EXPECT_EQ(out, std::string(kHeader) +
                       "   49   1c000010          5     300   Absolute  Set       No  vm-one.eth0\n"
                       "   52   1c000040          1       0       None  Clr      Yes     None\n"
                       "   60   1c0000b0          2      60   Inactive  Clr       No       db\n");

    ports = {17};
    out = capture_rcli([] { EXPECT_EQ(kr_show_portsec_stats(nullptr), 0); });
    EXPECT_EQ(out, kHeader) << "no port security on the host: the header only";
}

TEST_F(PortsecViews, StatsOfAVlanOrANamedBridgeDomain)
{
    script_.one = [](uint32_t op, uint32_t ident, uint8_t *buf, uint32_t) {
        switch (op) {
        case 621:   // VLAN 10 -> bridge domain 5
            if (kr_get_le16(buf + 4) != 10 || kr_get_le16(buf + 6) != 1 || ident != 10) return 2;
            kr_put_le32(buf, 5);
            return 0;
        case 629:   // "web" -> bridge domain 6
            if (strcmp(reinterpret_cast<const char *>(buf + 40), "web") != 0) {
                kr_put_le32(buf, 0);
                return 0;
            }
            kr_put_le32(buf, 6);
            return 0;
        case 9: {   // bridge domain 5: ports 50, 51; 6: port 70
            const std::vector<uint32_t> ports = ident == 5 ? std::vector<uint32_t>{50, 51} : std::vector<uint32_t>{70};
            uint32_t prev = kr_get_le32(buf);
            for (size_t i = 0; i < ports.size(); i++)
                if (prev == 0xFFFFFFFF ? i == 0 : (i > 0 && ports[i - 1] == prev)) {
                    kr_put_le32(buf, ports[i]);
                    return 0;
                }
            return 3;
        }
        case 222:
            put_psec({ident & 0xFFFFFF, 0x100 + (ident & 0xFF), 1, 0, 0x15, "vm"}, buf);
            return 0;
        }
        return 2;
    };
    std::string out = capture_rcli([] { EXPECT_EQ(kr_show_portsec_stats_vlan("10"), 0); });
    EXPECT_EQ(out, "   50        132          1       0   Absolute  Clr       No       vm\n"
                   "   51        133          1       0   Absolute  Clr       No       vm\n")
        << "no header";
    out = capture_rcli([] { EXPECT_EQ(kr_show_portsec_stats_vlan("0xb"), -1); });
    EXPECT_EQ(out, "Unable to lookup HWBD for vlan 11\n");
    out = capture_rcli([] { EXPECT_EQ(kr_show_portsec_stats_vlan(nullptr), -1); });
    EXPECT_EQ(out, "Insufficient arguments provided to the command\n");

    out = capture_rcli([] { EXPECT_EQ(kr_show_portsec_stats_bd_name("web extra"), 0); });
    EXPECT_EQ(out, "   70        146          1       0   Absolute  Clr       No       vm\n");
    out = capture_rcli([] { EXPECT_EQ(kr_show_portsec_stats_bd_name("app"), -1); });
    EXPECT_EQ(out, "Unable to lookup HWBD for bd-name app\n");
    out = capture_rcli([] { EXPECT_EQ(kr_show_portsec_stats_bd_name(nullptr), -1); });
    EXPECT_EQ(out, "Insufficient arguments provided to the command\n");
}

// A MAC entry: LTL, private VLAN, last seen, now, address, flags.
std::vector<uint8_t> ft_entry(uint32_t ltl, uint32_t pvlan, uint32_t seen, uint32_t now, uint8_t last, uint8_t flags)
{
    std::vector<uint8_t> e(36, 0);
    kr_put_le32(&e[0], ltl);
    kr_put_le32(&e[4], pvlan);
    kr_put_le32(&e[8], seen);
    kr_put_le32(&e[12], now);
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, last};
    memcpy(&e[16], mac, 6);
    e[22] = flags;
    return e;
}

TEST_F(PortsecViews, SecureMacListOfASegmentAndOfAVlanBridgeDomain)
{
    bool segment = true;
    script_.one = [&](uint32_t op, uint32_t ident, uint8_t *buf, uint32_t) {
        switch (op) {
        case 48:
            if (ident != 9) return 2;
            kr_put_le32(buf, 9);
            kr_put_le16(buf + 4, 300);
            kr_put_le16(buf + 36, segment ? 1 : 0);
            strcpy(reinterpret_cast<char *>(buf + 40), "tenant-a");
            return 0;
        case 222:   // port 50 ages absolutely, port 51 does not age
            put_psec({ident, 0, 1, 100, (uint8_t)(ident == 50 ? 0x05 : 0x15), ""}, buf);
            return 0;
        case 287:
            kr_put_le32(buf, 100);
            return 0;
        }
        return 2;
    };
    script_.entries = {
        ft_entry(50, 0, 1000, 1040, 0x01, 0x08),   // secure, ages: timeout 40
        ft_entry(40, 0, 10, 20, 0x02, 0x00),       // neither secure nor cp: skipped
        ft_entry(51, 7, 1000, 1040, 0x03, 0x08),   // secure on a port that does not age
        ft_entry(52, 0, 1000, 1040, 0x04, 0x20),   // cp, not secure: its age
    };
    std::string out = capture_rcli([] { EXPECT_EQ(kr_show_portsec_macs(9), 0); });
    EXPECT_EQ(out, "HWBD 9[SEG tenant-a]'s Secure MAC list:\n"
                   "     Secure MAC 00:11:22:33:44:01  LTL    50 timeout        40 \n"
                   "     Secure MAC 00:11:22:33:44:03  LTL    51 timeout         0  pvlan     7 \n"
                   "         cp MAC 00:11:22:33:44:04  LTL    52 timeout        40 \n");
    // The cursor follows every entry, the skipped one included.
    ASSERT_EQ(script_.cursors.size(), 5u);
    EXPECT_EQ(script_.cursors[0], std::vector<uint8_t>(6, 0));
    EXPECT_EQ(script_.cursors[2], (std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x02}));

    segment = false;
    script_.entries = {ft_entry(50, 0, 1000, 1040, 0x01, 0x08)};
    out = capture_rcli([] { EXPECT_EQ(kr_show_portsec_macs(9), 0); });
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "HWBD 9[VLAN 300]'s Secure MAC list:\n");
    script_.entries = {ft_entry(40, 0, 10, 20, 0x02, 0x00)};
    out = capture_rcli([] { EXPECT_EQ(kr_show_portsec_macs(9), 0); });
    EXPECT_EQ(out, "") << "no secure entries: nothing";
    out = capture_rcli([] { EXPECT_EQ(kr_show_portsec_macs(8), -1); });
    EXPECT_EQ(out, "Unable to get BD info for BD 8\n");
}

TEST_F(PortsecViews, MacsOfEveryBridgeDomainAndByVlanOrName)
{
    std::vector<uint32_t> info_asked;
    script_.one = [&](uint32_t op, uint32_t ident, uint8_t *buf, uint32_t) {
        switch (op) {
        case 619:   // bridge domains 1, 4, then 0
            kr_put_le32(buf, ident == 0 ? 1 : ident == 1 ? 4 : 0);
            return 0;
        case 48:
            info_asked.push_back(ident);
            return 2;
        case 621:
            kr_put_le32(buf, 4);
            return ident == 20 ? 0 : 2;
        case 629:
            kr_put_le32(buf, 0);
            return 0;
        }
        return 2;
    };
    capture_rcli([] { EXPECT_EQ(kr_show_portsec_macs_all(nullptr), 0); });
    EXPECT_EQ(info_asked, (std::vector<uint32_t>{1, 4}));
    capture_rcli([] { EXPECT_EQ(kr_show_portsec_macs_vlan("20"), -1); });   // bridge domain 4 unreadable
    EXPECT_EQ(info_asked.back(), 4u);
    std::string out = capture_rcli([] { EXPECT_EQ(kr_show_portsec_macs_vlan("21"), -1); });
    EXPECT_EQ(out, "Unable to lookup HWBD for vlan 21\n");
    out = capture_rcli([] { EXPECT_EQ(kr_show_portsec_macs_vlan(nullptr), -1); });
    EXPECT_EQ(out, "");
    out = capture_rcli([] { EXPECT_EQ(kr_show_portsec_macs_bd_name("nosuch"), 0); });
    EXPECT_EQ(out, "") << "an unknown name prints nothing";
    out = capture_rcli([] { EXPECT_EQ(kr_show_portsec_macs_bd_name(nullptr), -1); });
    EXPECT_EQ(out, "Insufficient arguments provided to the command\n");
}

TEST_F(PortsecViews, ClearSecureEntry)
{
    script_.one = [](uint32_t op, uint32_t ident, uint8_t *buf, uint32_t) {
        switch (op) {
        case 621:
            if (ident != 0 || kr_get_le16(buf + 6) != 1) return 2;
            kr_put_le32(buf, kr_get_le16(buf + 4) == 10 ? 7 : 0);
            return 0;
        case 629:
            kr_put_le32(buf, strcmp(reinterpret_cast<const char *>(buf + 40), "web") == 0 ? 8 : 0);
            return 0;
        case 18: {
            const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
            return (ident == 7 || ident == 8) && memcmp(buf + 16, mac, 6) == 0 ? 0 : 4;
        }
        }
        return 2;
    };
    struct Case {
        const char *args;
        const char *out;
        uint32_t cleared_in;   // the bridge domain of op 18, 0 when not called
    };
    const Case cases[] = {
        {"0011.2233.4455 vlan 10", "Secure mac entry cleared\n", 7},
        {"00:11:22:33:44:55 bd-name web", "Secure mac entry cleared\n", 8},
        {"0011.2233.4455 bd-name", "Missing bd-name\n", 0},
        {"0011.2233.4455 bd-name app", "Could not find bd app. Command failed\n", 0},
        {"0011.2233.4455 vlan", "Missing vlan id. Command failed\n", 0},
        {"0011.2233.4455 vlan 11", "Could not find vlan 11. Command failed\n", 0},
        {"0011.2233.4455 segment 5000", "Specify a vlan or bd-name\n", 0},
        {"0011.2233.4455", "Specify a vlan or bd-name\n", 0},
        {"0011.2233.44zz vlan 10", "Incorrect MAC Address \n", 0},
        {"0011.2233.4456 vlan 10", "Command failed\n", 7},
        {nullptr, "Command failed\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args != nullptr ? c.args : "no argument");
        dp_.calls.clear();
        std::string out = capture_rcli([&] { EXPECT_EQ(kr_clear_portsec_entry(c.args), 0); });
        EXPECT_EQ(out, c.out);
        const bool removal = !dp_.calls.empty() && dp_.calls.back().opcode == 18;
        EXPECT_EQ(removal, c.cleared_in != 0 || c.args == nullptr);
        if (removal) {
            EXPECT_EQ(dp_.calls.back().ident, c.cleared_in);
            EXPECT_EQ(dp_.calls.back().flags, 2u) << "sent only";
        }
    }
}

TEST_F(PortsecViews, MacAge)
{
    uint8_t psec_flags = 0;
    int timeout_status = 0;
    script_.one = [&](uint32_t op, uint32_t, uint8_t *buf, uint32_t) {
        if (op == 222) {
            put_psec({50, 0, 1, 100, psec_flags, ""}, buf);
            return 0;
        }
        if (op == 287) return timeout_status;
        return 2;
    };
    struct Case {
        const char *name;
        uint8_t entry_flags;
        uint8_t psec;
        int timeout;
        uint32_t age;
    };
    const Case cases[] = {
        {"static", 0x09, 0x05, 0, 0},
        {"dynamic", 0x00, 0x00, 0, 40},
        {"secure, port without timeout", 0x08, 0x05, 4, 0},
        {"secure, aging off", 0x08, 0x15, 0, 0},
        {"secure, no aging type", 0x08, 0x01, 0, 0},
        {"secure, absolute aging", 0x08, 0x05, 0, 40},
        {"secure, inactivity aging", 0x08, 0x09, 0, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        psec_flags = c.psec;
        timeout_status = c.timeout;
        EXPECT_EQ(kr_get_mac_age(rix_dpa_call1, 50, c.entry_flags, 1000, 1040), c.age);
    }
}

}  // namespace
