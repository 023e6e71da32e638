// The VXLAN interface, encapsulation and VTEP views against a scripted data
// path with three active interfaces, three segments (one VTEP flagged
// publish-incapable, one segment without VTEPs) and a VLAN domain: golden
// listings, the edge cases of their arguments, and the supervisor's pieces
// put together by cookie.
#include <arpa/inet.h>

#include <map>
#include <string>
#include <vector>

#include "fake_dp.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

constexpr uint32_t kStatusEnd = 3;

struct Xface {
    uint32_t ltl, ip, secs;
};
struct Port {
    uint32_t if_index, seg, eff_sgid, dov_sgid, pc_ltl;
    const char *dev;
    uint8_t mac[6];
};
struct Bd {
    uint32_t hwbd;
    uint16_t type;   // 1 segment
    uint32_t seg, group;
    const char *name;
    std::vector<std::vector<uint32_t>> vteps;   // address, flags, DSN
};

// The data path the views read.
struct Model {
    std::vector<Xface> xfaces = {{100, 0x0A0A0001, 5}, {101, 0x0A0A0002, 12}, {102, 0x0A0A0003, 0}};
    std::map<uint32_t, Port> ports = {
        {100, {0x1C000000, 0, 3, 2, 0, "vmk1", {0, 0x50, 0x56, 0, 1, 0}}},
        {101, {0x1C000010, 0, 32, 32, 0, "vmk2", {0, 0x50, 0x56, 0, 1, 1}}},
        {102, {0x1C000020, 0, 32, 32, 0, "", {0, 0x50, 0x56, 0, 1, 2}}},
        {150, {0x1C000040, 5000, 32, 32, 0, "web01.eth0", {0, 0x50, 0x56, 0, 0, 0x51}}},
        {151, {0x1C000050, 0, 32, 32, 0, "db01.eth0", {0, 0x50, 0x56, 0, 0, 0x52}}},
        {152, {0x1C000060, 5001, 32, 32, 0, "db02.eth0", {0, 0x50, 0x56, 0, 0, 0x53}}},
    };
    std::vector<Bd> bds = {
        {5, 1, 5000, 0xEF010101, "web", {{0x0A010102, 0x2, 3}, {0x0A010101, 0, 3}}},
        {6, 0, 0, 0, "vlan20", {}},
        {7, 1, 5001, 0xEF010102, "db", {{0x0A020202, 0, 7}}},
        {8, 1, 5002, 0xEF010103, "empty", {}},
    };
    const Bd *bd(uint32_t hwbd) const
    {
        for (const Bd &b : bds)
            if (b.hwbd == hwbd) return &b;
        return nullptr;
    }
    void bd_record(const Bd &b, uint8_t *r) const
    {
        memset(r, 0, KR_BD_INFO_SIZE);
        kr_put_le32(r + KR_BDI_HWBD, b.hwbd);
        kr_put_le32(r + KR_BDI_SEGMENT_ID, b.seg);
        kr_put_le32(r + KR_BDI_GROUP_IP, b.group);
        kr_put_le16(r + KR_BDI_BD_TYPE, b.type);
        strncpy(reinterpret_cast<char *>(r + KR_BDI_NAME), b.name, 127);
    }

    int answer(const fake_call_t &c, uint8_t *buf, uint32_t size)
    {
        const uint32_t ltl = c.ident & 0xFFFFFF;
        switch (c.opcode) {
        case KR_OP_GET_NEXT_L2LISP_XFACE:
            for (size_t i = 0; i < xfaces.size(); i++)
                if (c.ident == 0xFFFFFFFF ? i == 0 : (i > 0 && xfaces[i - 1].ltl == c.ident)) {
                    kr_put_le32(buf, xfaces[i].ltl);
                    return 0;
                }
            return kStatusEnd;
        case KR_OP_GET_L2LISP_XFACE_INFO:
            for (const Xface &x : xfaces)
                if (x.ltl == c.ident) {
                    memset(buf, 0, size);
                    kr_put_le32(buf, x.ltl);
                    kr_put_le32(buf + 4, x.ip);
                    kr_put_le32(buf + 8, x.secs);
                    return 0;
                }
            return kStatusEnd;
        case KR_OP_GET_PORT_INFO: {
            auto it = ports.find(ltl);
            if (it == ports.end()) return 4;
            memset(buf, 0, size);
            kr_put_le32(buf + KR_PI_IF_INDEX, it->second.if_index);
            kr_put_le32(buf + KR_PI_SEG_ID, it->second.seg);
            kr_put_le32(buf + KR_PI_PINNED_SUB_GRP_ID, it->second.eff_sgid);
            kr_put_le32(buf + KR_PI_PINNED_SGIDS_DOV, it->second.dov_sgid);
            kr_put_le32(buf + KR_PI_PC_LTL_USED, it->second.pc_ltl);
            strncpy(reinterpret_cast<char *>(buf + KR_PI_DEVICE_NAME), it->second.dev, 63);
            return 0;
        }
        case KR_OP_GET_PORT_MAC_ADDR: {
            auto it = ports.find(ltl);
            if (it == ports.end()) return 4;
            memcpy(buf, it->second.mac, 6);
            return 0;
        }
        case KR_OP_GET_NEXT_VALID_PORT:
            for (const auto &[l, p] : ports)
                if (c.ident == 0xFFFFFFFF || l > c.ident) {
                    kr_put_le32(buf, l);
                    return 0;
                }
            return kStatusEnd;
        case KR_OP_GET_HWBD_FOR_SEGID:
            for (const Bd &b : bds)
                if (b.type == 1 && b.seg == kr_get_le32(buf + KR_BDI_SEGMENT_ID)) {
                    bd_record(b, buf);
                    return 0;
                }
            kr_put_le32(buf, 0);
            return kStatusEnd;
        case KR_OP_GET_HWBD_FOR_BDNAME:
            for (const Bd &b : bds)
                if (strcmp(b.name, reinterpret_cast<const char *>(buf + KR_BDI_NAME)) == 0) {
                    bd_record(b, buf);
                    return 0;
                }
            kr_put_le32(buf, 0);
            return kStatusEnd;
        case KR_OP_GET_BD_INFO:
            if (const Bd *b = bd(c.ident)) {
                bd_record(*b, buf);
                return 0;
            }
            return 4;
        case KR_OP_GET_NEXT_HWBD:
            for (const Bd &b : bds)
                if (b.hwbd > c.ident) {
                    kr_put_le32(buf, b.hwbd);
                    return 0;
                }
            return kStatusEnd;
        case KR_OP_VTEP_GET_NEXT: {
            const Bd *b = bd(c.ident);
            if (b == nullptr) return 4;
            const uint32_t prev = kr_get_le32(buf);
            for (size_t i = 0; i < b->vteps.size(); i++)
                if (prev == 0 ? i == 0 : (i > 0 && b->vteps[i - 1][0] == prev)) {
                    kr_put_le32(buf, b->vteps[i][0]);
                    kr_put_le32(buf + 4, b->vteps[i][1]);
                    buf[8] = (uint8_t)b->vteps[i][2];
                    return 0;
                }
            return 4;
        }
        case KR_OP_L2LISP_GET_ENCAP_INFO: {
            if (xfaces.empty()) {
                kr_put_le32(buf + 8, 0);
                kr_put_le32(buf + 12, 0);
                return 0;
            }
            // MAC ...:20 stands for a flow whose interface is the uplink LTL 20.
            const uint32_t pick = buf[5] == 0x20 ? 20 : xfaces[buf[5] % xfaces.size()].ltl;
            uint32_t ip = 0x0A0A0020;
            for (const Xface &x : xfaces)
                if (x.ltl == pick) ip = x.ip;
            if (auto it = ports.find(pick); it != ports.end()) memcpy(buf, it->second.mac, 6);
            kr_put_le32(buf + 8, pick);
            kr_put_le32(buf + 12, ip);
            return 0;
        }
        case KR_OP_GET_PORT_VETH_TO_PHYS_PINNING:
            if (ltl != 100) return 2;
            kr_put_le32(buf, 17);
            return 0;
        default:
            ADD_FAILURE() << "op " << c.opcode;
            return 2;
        }
    }
};

class VxlanViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        dp_.answer = [this](const fake_call_t &c, uint8_t *b, uint32_t s) { return model_.answer(c, b, s); };
    }
    void TearDown() override
    {
        rix_rcli_fromdpa = 0;
        rix_rcli_more_output = 0;
    }
    static std::string local(const std::function<int()> &fn, int rc = 0)
    {
        return capture_rcli([&] { EXPECT_EQ(fn(), rc); });
    }
    // From the supervisor: the printed piece and the cookie it left.
    static std::pair<std::string, uint32_t> remote(const std::function<int()> &fn, int rc = 0)
    {
        rix_rcli_fromdpa = 1;
        rix_rcli_more_output = 12345;
        std::string out = capture_rcli([&] { EXPECT_EQ(fn(), rc); });
        rix_rcli_fromdpa = 0;
        return {out, rix_rcli_more_output};
    }
    // The supervisor's pieces from the first call on, each resumed by the cookie before.
    static std::string paged(int (*fn)(const char *), int *calls)
    {
        auto [all, cookie] = remote([&] { return fn(nullptr); });
        *calls = 1;
        while (cookie != 0 && *calls < 100) {
            const std::string arg = "cookie " + std::to_string(cookie);
            auto [piece, next] = remote([&] { return fn(arg.c_str()); });
            all += piece;
            cookie = next;
            ++*calls;
        }
        return all;
    }
    FakeDp dp_;
    Model model_;
};

TEST_F(VxlanViews, GoldenListings)
{
    struct Case {
        const char *golden;
        int (*fn)(const char *);
        const char *args;
    } cases[] = {
        {"vxlan/show_vxlan_interfaces.txt", kr_show_vxlan_xfaces, nullptr},
        {"vxlan/show_vxlan_encap_ltl_150.txt", kr_show_vxlan_encap_ltl, "150"},
        {"vxlan/show_vxlan_encap_mac.txt", kr_show_vxlan_encap_mac, "0050.5600.0003"},
        {"vxlan/show_vxlan_vteps.txt", kr_vxlan_show_vteps, nullptr},
        {"vxlan/show_vxlan_vteps_bd_web.txt", kr_vxlan_show_vteps_bd, "web"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.golden);
        const std::string out = local([&] { return c.fn(c.args); });
        if (getenv("KR_WRITE_GOLDEN") != nullptr) {
            std::ofstream(std::string(KR_TEST_SOURCE_DIR) + "/golden/tools/" + c.golden, std::ios::binary) << out;
            continue;
        }
        EXPECT_EQ(out, read_golden(c.golden));
    }
}

TEST_F(VxlanViews, EdgeCases)
{
    // The star is on the first row only.
    const std::string listing = local([] { return kr_show_vxlan_xfaces(nullptr); });
    size_t stars = 0;
    for (const char *p = listing.c_str(); (p = strstr(p, "*\n")) != nullptr; p++) stars++;
    EXPECT_EQ(stars, 1u);
    struct Case {
        const char *what;
        int (*fn)(const char *);
        const char *args;
        int rc;
        std::string out;
    } cases[] = {
        {"LTL 0 typed locally runs the port display", kr_show_vxlan_encap_ltl, "0", 0, "Can't get MAC for LTL 0\n"},
        {"a port in no segment", kr_show_vxlan_encap_ltl, "151", 0, "Port is not in a segment\n"},
        {"no LTL", kr_show_vxlan_encap_ltl, nullptr, -1, "Syntax Error\n"},
        {"broadcast refused", kr_show_vxlan_encap_mac, "ffff.ffff.ffff", 0,
         "MAC cannot be multicast or broadcast: ffff.ffff.ffff\n"},
        {"not a MAC", kr_show_vxlan_encap_mac, "zz", 0, "Incorrect MAC Address zz\n"},
        {"no MAC", kr_show_vxlan_encap_mac, nullptr, 0, "Syntax: show vxlan-encap mac <MAC.MAC.MAC>\n"},
        {"an interface on an uplink shows no pinning", kr_show_vxlan_encap_mac, "0050.5600.0020", 0,
         "Encapsulation details for MAC: 0050.5600.0020\n\nEncapsulating VXLAN Interface LTL: 20\n"
         "Encapsulating Source IP: 10.10.0.32\nEncapsulating Source MAC: 00:50:56:00:00:20\n\n"},
        {"a segment with no VTEPs", kr_vxlan_show_vteps_bd, "empty", 0,
         "Bridge-Domain: empty Segment ID: 5002\nDesignated Remote VTEP IPs (*=forwarding publish incapable):\n\n\n"},
        {"a domain that is not a segment", kr_vxlan_show_vteps_bd, "vlan20", 0, ""},
        {"no such name", kr_vxlan_show_vteps_bd, "nope", 1, "BD-name nope does not exist\n"},
        {"no name", kr_vxlan_show_vteps_bd, nullptr, 0, "Syntax: show vxlan-vteps bd-name <bd-name>\n"},
        {"interfaces with an argument", kr_show_vxlan_xfaces, "x", -1, "Syntax Error\n"},
        {"VTEPs with an argument", kr_vxlan_show_vteps, "x", -1, "Syntax error\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(local([&] { return c.fn(c.args); }, c.rc), c.out) << c.what;

    struct Remote {
        const char *what;
        int (*fn)(const char *);
        const char *args;
        int rc;
        std::string out;
    } remotes[] = {
        {"LTL 0 from the supervisor", kr_show_vxlan_encap_ltl, "0", -1, "Invalid LTL\n"},
        {"cookie 0", kr_show_vxlan_xfaces, "cookie 0", -1, "Invalid LTL\n"},
        {"cookie without a value", kr_show_vxlan_xfaces, "cookie", -1, "Error : no cookie param received\n"},
        {"cookie and no value", kr_vxlan_show_vteps, "cookie ", -1, "Error : no cookie param received\n"},
        {"a BD cookie of 0", kr_vxlan_show_vteps, "cookie 0", -1, "Invalid BD\n"},
        {"other text", kr_vxlan_show_vteps, "bd-all", -1, "Syntax Error\n"},
    };
    for (const Remote &c : remotes) EXPECT_EQ(remote([&] { return c.fn(c.args); }, c.rc).first, c.out) << c.what;

    model_.xfaces.clear();
    EXPECT_EQ(local([] { return kr_show_vxlan_xfaces(nullptr); }),
              "LTL     DOV Port      IP       Seconds since Last   Rix Port\n"
              "                               IGMP Query Received\n"
              "(* = IGMP Join Interface/Designated VTEP)\n"
              "-----------------------------------------------------------\n\n");
}

// The supervisor's pieces, put together, are the whole listings; the star is
// printed only by the call without a cookie.
TEST_F(VxlanViews, SupervisorPagesRebuildTheListings)
{
    int calls = 0;
    EXPECT_EQ(paged(kr_show_vxlan_xfaces, &calls), local([] { return kr_show_vxlan_xfaces(nullptr); }));
    EXPECT_EQ(calls, 4);
    auto [second, cookie] = remote([] { return kr_show_vxlan_xfaces("cookie 100"); });
    EXPECT_EQ(cookie, 101u);
    EXPECT_EQ(second.find('*'), std::string::npos) << "a resumed call prints no star";

    std::string vteps = local([] { return kr_vxlan_show_vteps(nullptr); }) + "\n";
    EXPECT_EQ(paged(kr_vxlan_show_vteps, &calls), vteps);
    EXPECT_EQ(calls, 5) << "one call per domain and the end";

    std::string ports;
    for (const char *ltl : {"150", "152"}) ports += local([&] { return kr_show_vxlan_encap_ltl(ltl); });
    EXPECT_EQ(paged(kr_show_vxlan_encap_ltl, &calls), ports + "\n");
    EXPECT_EQ(calls, 3) << "one call per port in a segment and the end";
}

}  // namespace
