// The ARP cache and learnt-IP views against a scripted data path: the
// entries of a VLAN's, every and a named bridge domain (an unresolved entry,
// a static sticky one, a segment's), the supervisor's pieces of two bridge
// domains with their cookie, the learnt addresses and the per-port table
// (without an LTL every port of the walk, also those below 17), with their
// refusals, and a table's refused learns after its entries; outputs compared
// with golden files of tests/golden/tools/arp.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_dp.h"
#include "kr_bytes.h"
#include "rix_cmd_handlers.h"

namespace {

struct Arp {
    uint32_t ip;
    uint16_t flags;
    uint8_t mac5;
    uint32_t time;
};
struct Bd {
    uint16_t vlan;
    // Also decides the type reported for the bridge domain (1 for a segment, 0 for a VLAN) and
    // keeps segments out of the VLAN lookup.
    uint32_t segid;   // non-zero: a segment
    const char *name;
    std::vector<Arp> arps;
    // Wider than 32 bits on purpose: VLAN 10 has 0x100000005, which travels as a high word of 1
    // and a low word of 5.
    uint64_t refused = 0;   // learns its table refused
};
struct Learnt {
    uint32_t ip, ltl, bd;
    uint8_t mac5;
};

// Bridge domains 10 (VLAN 10), 20 (segment 5020, named "seg-a"), 30 (VLAN 30, empty).
std::map<uint32_t, Bd> g_bds = {
    {10, {10, 0, "vlan-10", {{0x0a010203, 0x0006, 0x33, 0}, {0x0a010204, 0x0000, 0, 17}, {0x0a010205, 0x0106, 0x35, 6},
                             {0x0a010206, 0x0004, 0x36, 1190}},
          0x100000005ull}},
    {20, {0, 5020, "seg-a", {{0xc0a80001, 0x0104, 0x41, 60}}}},
    {30, {30, 0, "vlan-30", {}}},
};
// A port with five addresses before a port with two; LTL 6 has one.
std::vector<Learnt> g_learnt = {{0x0a010210, 6, 10, 0x10},  {0x0a010211, 50, 10, 0x11}, {0x0a010212, 50, 10, 0x12},
                                {0x0a010213, 50, 10, 0x13}, {0x0a010214, 50, 20, 0x14}, {0x0a010215, 50, 10, 0x15},
                                {0x0a010216, 51, 10, 0x16}, {0x0a010217, 51, 30, 0x17}};
// In ascending order, because the port walk returns the first entry above the one it is given.
// Port 52 has no learnt address, and port 6 lies below the range a user may name.
const std::vector<uint32_t> kPorts = {6, 17, 50, 51, 52};

// Plays the data path for every operation with a single buffer. Several requests arrive in the
// same buffer that takes the reply, so their arguments are read before anything is written over
// them.
int answer1(const fake_call_t &c, uint8_t *buf, uint32_t)
{
    switch (c.opcode) {
    case KR_OP_VLAN_LOOKUP_HWBD: {
        const uint16_t vlan = kr_get_le16(buf + KR_BDI_VLAN);
        // The segment's VLAN is 0, so without the segid test a lookup of VLAN 0 would find it.
        for (const auto &[n, b] : g_bds)
            if (b.segid == 0 && b.vlan == vlan) {
                kr_put_le32(buf + KR_BDI_HWBD, n);
                return 0;
            }
        return 4;
    }
    case KR_OP_GET_BD_INFO: {
        auto it = g_bds.find(c.ident);
        if (it == g_bds.end()) return 4;
        kr_put_le16(buf + KR_BDI_VLAN, it->second.vlan);
        kr_put_le32(buf + KR_BDI_SEGMENT_ID, it->second.segid);
        kr_put_le16(buf + KR_BDI_BD_TYPE, it->second.segid != 0 ? 1 : 0);
        return 0;
    }
    case KR_OP_GET_NEXT_HWBD: {
        // Finds the first number strictly above the given one: 0 leads to 10, 10 to 20, and 30 to
        // result 3, which ends the walk.
        auto it = g_bds.upper_bound(c.ident);
        if (it == g_bds.end()) return 3;
        kr_put_le32(buf, it->first);
        return 0;
    }
    case KR_OP_GET_HWBD_FOR_BDNAME: {
        // An unknown name still succeeds, with number 0 as the sign that nothing was found. The
        // number is cleared first so that no old value in the buffer is taken for a match.
        kr_put_le32(buf + KR_BDI_HWBD, 0);
        for (const auto &[n, b] : g_bds)
            if (strcmp(b.name, reinterpret_cast<const char *>(buf + KR_BDI_NAME)) == 0) kr_put_le32(buf + KR_BDI_HWBD, n);
        return 0;
    }
    case KR_OP_IPDB_GET_NEXT_IP_TABLE_ENTRY: {
        // The previous address is both the request and the walk's position; it has to be read
        // before the buffer is cleared for the reply.
        const uint32_t prev = kr_get_le32(buf);
        size_t i = 0;
        // Address 0 starts at the first entry. Any other resumes after its match, and one that is
        // not in the table runs past the end and gets result 4.
        if (prev != 0) {
            while (i < g_learnt.size() && g_learnt[i].ip != prev) i++;
            i++;
        }
        memset(buf, 0, KR_IPDB_RECORD_SIZE);
        if (i >= g_learnt.size()) return 4;
        kr_put_le32(buf + KR_IPDB_REC_IP, g_learnt[i].ip);
        kr_put_le32(buf + KR_IPDB_REC_LTL, g_learnt[i].ltl);
        kr_put_le32(buf + KR_IPDB_REC_BD, g_learnt[i].bd);
        const uint8_t mac[6] = {0x00, 0x50, 0x56, 0, 0, g_learnt[i].mac5};
        memcpy(buf + KR_IPDB_REC_MAC, mac, 6);
        return 0;
    }
    case KR_OP_IPDB_GET_PORT_TABLE: {
        const uint32_t ltl = kr_get_le32(buf + KR_IPDB_PORT_REC_LTL);
        uint32_t k = 0;
        for (const Learnt &l : g_learnt) {
            // Addresses beyond the number of records the reply holds are dropped, so the buffer is
            // never overrun.
            if (l.ltl != ltl || k == KR_IPDB_PORT_RECORDS) continue;
            kr_put_le32(buf + k * KR_IPDB_PORT_RECORD_SIZE + KR_IPDB_PORT_REC_IP, l.ip);
            kr_put_le32(buf + k * KR_IPDB_PORT_RECORD_SIZE + KR_IPDB_PORT_REC_BD, l.bd);
            k++;
        }
        // The result is 4 even when records were written, so it does not tell a filled port from
        // an empty one; only the records do.
        return 4;
    }
    case KR_OP_GET_NEXT_VALID_PORT: {
        for (uint32_t p : kPorts)
            if (c.ident == 0xFFFFFFFF || p > c.ident) {
                kr_put_le32(buf, p);
                return 0;
            }
        return 3;
    }
    default:
        return 2;
    }
}

class ArpViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        dp_.answer = answer1;
        // Kept so that TearDown can put the real hook back; it must be read before the next
        // statement replaces it.
        saved_ = rix_dpa_call2;
        rix_dpa_call2 = [](uint32_t op, uint32_t bd, uint32_t, void *b1, uint32_t, uint32_t *, void *b2, uint32_t,
                           uint32_t *) -> int {
            if (op != KR_OP_ARP_GET_NEXT_ENTRY) return 2;
            auto it = g_bds.find(bd);
            // An unknown bridge domain gets 1, different from the 4 that ends the entries of a
            // known one.
            if (it == g_bds.end()) return 1;
            const uint32_t prev = kr_get_le32(static_cast<uint8_t *>(b1));
            const std::vector<Arp> &arps = it->second.arps;
            size_t i = 0;
            // The same walk as for the learnt addresses: 0 begins, and the previous entry's
            // address continues after it.
            if (prev != 0) {
                while (i < arps.size() && arps[i].ip != prev) i++;
                i++;
            }
            if (i >= arps.size()) return 4;
            uint8_t *rec = static_cast<uint8_t *>(b2);
            kr_put_le32(rec + KR_ARPE_IP, arps[i].ip);
            kr_put_le16(rec + KR_ARPE_FLAGS, arps[i].flags);
            const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, arps[i].mac5};
            memcpy(rec + KR_ARPE_MAC, mac, 6);
            kr_put_le32(rec + KR_ARPE_TIME, arps[i].time);
            // The table's total is repeated in every entry, split into two 32-bit words. An empty
            // table returns before this point and so reports no refusals.
            kr_put_le32(rec + KR_ARPE_REFUSED_HIGH, (uint32_t)(it->second.refused >> 32));
            kr_put_le32(rec + KR_ARPE_REFUSED_LOW, (uint32_t)it->second.refused);
            return 0;
        };
        rix_cmd_refused = 0;
    }
    void TearDown() override
    {
        rix_dpa_call2 = saved_;
        rix_rcli_fromdpa = 0;
        rix_rcli_more_output = 0;
    }
    // Captures a handler's output and, if rc is given, hands back its result. Callers preset rc to
    // a value they do not expect, so a result that was never stored would be noticed.
    static std::string show(int (*fn)(const char *), const char *args, int *rc = nullptr)
    {
        return capture_rcli([&] {
            const int r = fn(args);
            if (rc != nullptr) *rc = r;
        });
    }
    FakeDp dp_;
    rix_dpa_call2_fn_t saved_ = nullptr;
};

TEST_F(ArpViews, ShowArpOfAVlan)
{
    int rc = 1;
    // The argument is a VLAN number, which the view first has to turn into a bridge domain; here
    // both happen to be 10.
    EXPECT_EQ(show(kr_show_arp_bd, "10", &rc), read_golden("arp/show_arp_10.txt"));
    EXPECT_EQ(rc, 0);
    // 4095 passes the range test; the data path has no bridge domain for it.
    EXPECT_EQ(show(kr_show_arp_bd, "4095", &rc), "");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(show(kr_show_arp_bd, "4096", &rc), "vlan 4096 is out of range \n");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(show(kr_show_arp_bd, "0", &rc), "vlan 0 is out of range \n");
    EXPECT_EQ(show(kr_show_arp_bd, nullptr, &rc), "");
    EXPECT_EQ(rc, -1);
}

TEST_F(ArpViews, ShowArpAllAndByName)
{
    EXPECT_EQ(show(kr_show_arp_all, nullptr), read_golden("arp/show_arp_all.txt"));
    EXPECT_EQ(show(kr_show_arp_bdname, "seg-a"), read_golden("arp/show_arp_bdname.txt"));
    // The data path answers this name with success and number 0, so the message depends on the
    // number and not on the result.
    EXPECT_EQ(show(kr_show_arp_bdname, "nothing"), "No BD found with name nothing \n");
    int rc = 0;
    EXPECT_EQ(show(kr_show_arp_bdname, nullptr, &rc), "Insufficient arguments provided to the command\n");
    EXPECT_EQ(rc, -1);
}

// From the supervisor: two bridge domains a call, the second's number the
// cookie; the header only in the first piece; cookie 0 after the last.
TEST_F(ArpViews, TheSupervisorsPiecesWithTheCookie)
{
    rix_rcli_fromdpa = 1;
    std::string all;
    std::vector<uint32_t> cookies;
    // Declared outside the loop because the handler receives a pointer into it.
    std::string args;
    // Two calls are expected; the limit keeps a cookie that never becomes 0 from looping forever.
    for (int call = 0; call < 4; call++) {
        all += show(kr_show_arp_all, args.empty() ? nullptr : args.c_str());
        cookies.push_back(rix_rcli_more_output);
        if (rix_rcli_more_output == 0) break;
        args = std::to_string(rix_rcli_more_output);
    }
    // The first piece covers bridge domains 10 and 20 and leaves 20 as the cookie; the second
    // resumes after it with 30 and finds no more.
    EXPECT_EQ(cookies, (std::vector<uint32_t>{20, 0}));
    // The comparison needs the undivided listing, so the supervisor's mode is turned off before
    // the command runs again.
    rix_rcli_fromdpa = 0;
    EXPECT_EQ(all, show(kr_show_arp_all, nullptr)) << "the pieces together are the tool's output";
}

TEST_F(ArpViews, LearntAddresses)
{
    EXPECT_EQ(show(kr_show_learnt_ip, nullptr), read_golden("arp/show_learnt_ip.txt"));
    EXPECT_EQ(show(kr_show_learnt_ip_port, nullptr), read_golden("arp/show_learnt_ip_port.txt"));
    EXPECT_EQ(show(kr_show_learnt_ip_port, "51"), read_golden("arp/show_learnt_ip_port_51.txt"));
    // Port 52 is valid but has learnt nothing, so the headers are followed by a message instead of
    // rows.
    EXPECT_EQ(show(kr_show_learnt_ip_port, "52"),
              "IP Learnt entries on POD:\n       LTL   VLAN/SegID     BD       IP Address\n"
              "No port table entries found in the POD for LTL 52\n");
    int rc = 1;
    // The range applies to an LTL given by the user; the walk over all ports has no such limit and
    // includes port 6. A refused LTL still returns 0, unlike a refused VLAN, which returns -1.
    EXPECT_EQ(show(kr_show_learnt_ip_port, "16", &rc), "Invalid Param: LTL number must be between 17 and 568 inclusive.\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(show(kr_show_learnt_ip_port, "569"), "Invalid Param: LTL number must be between 17 and 568 inclusive.\n");
}

}  // namespace
