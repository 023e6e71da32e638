// The in-band agent: its start against a recording data path (each call and
// its bytes, each failure and what the teardown undoes), its stop, and the
// supervisor's MAC announcement and capture requests over the link.
#include <cstring>

#include "feat_env.h"
#include "kr_bytes.h"
#include "krinbagent.h"

using feat_env::Agent;
using feat_env::bytes;
using feat_env::dpx;
using feat_env::le32;
using feat_env::nb;

namespace {

// The data path answers with eight bytes, but a MAC has six; the last two must not reach the port
// or the bridge-domain entry.
const bytes host_mac2 = {0x02, 0xC4, 0x19, 0x20, 0x2A, 0x05, 0, 0};
const bytes host_mac6 = {0x02, 0xC4, 0x19, 0x60, 0x2A, 0x05, 0, 0};

class Inband : public Agent {
protected:
    void SetUp() override
    {
        // Agent::SetUp empties dpx, so the answers have to come after it. VLAN 10 is given both
        // for the native VLAN read at the start and for the VLAN read at the stop, and 33 is the
        // bridge domain a lookup returns.
        Agent::SetUp();
        dpx.answer[{42, 1}] = le32(10);
        dpx.answer[{75, 2}] = host_mac2;
        dpx.answer[{75, 6}] = host_mac6;
        dpx.answer[{80, 0}] = le32(10);
        bytes hwbd(172);
        kr_put_le32(hwbd.data(), 33);
        dpx.answer[{621, 0}] = hwbd;
    }
    bool handler_installed(uint32_t opcode)
    {
        kr_agent_handler_t h = nullptr;
        return kr_int32hash_tbl_read(kr_agent_hash, opcode, &h) == 0 && h != nullptr;
    }
};

TEST_F(Inband, StartPreparesBothPorts)
{
    ASSERT_EQ(kr_inb_agent_init(), 0);
    // Later checks index into this order. The forwarding state of the two ports is recorded in nb
    // and so is not in the list. The last six calls are one run of 75, 67, 17 for each port, which
    // makes the bridge-domain entries calls 9 and 12.
    EXPECT_EQ(dpx.ops(), (std::vector<uint32_t>{66, 42, 79, 4, 54, 28, 28, 75, 67, 17, 75, 67, 17}));
    EXPECT_EQ(dpx.calls[0].in, bytes(6, 0xFF)) << "the supervisor's in-band MAC starts as broadcast";
    EXPECT_EQ(dpx.calls[1].ident, 1u);
    EXPECT_EQ(dpx.calls[2].in, le32(10));

    bytes bd(172);
    bd[4] = 10;   // VLAN
    bd[6] = 1;    // vdc
    bd[32] = 10;  // software bridge domain
    EXPECT_EQ(dpx.calls[3].in, bd);
    EXPECT_EQ(dpx.calls[3].flags, 3u);

    EXPECT_EQ(nb.cbl, (std::vector<std::array<uint32_t, 3>>{{1, 10, 1}, {5, 10, 1}}));
    const auto *i1 = dpx.find(28, 1), *i5 = dpx.find(28, 5);
    ASSERT_TRUE(i1 && i5);
    EXPECT_EQ(i1->in, le32(0x15F00510)) << "card 5, index 0x10";
    EXPECT_EQ(i5->in, le32(0x15F00540));

    const auto *m1 = dpx.find(67, 1), *m5 = dpx.find(67, 5);
    ASSERT_TRUE(m1 && m5);
    EXPECT_EQ(m1->in, bytes(host_mac2.begin(), host_mac2.begin() + 6));
    EXPECT_EQ(m5->in, bytes(host_mac6.begin(), host_mac6.begin() + 6));
    // An entry has 36 bytes, with the port at 0, the MAC at 16 to 21 and a 1 at 22. Only the port
    // and the MAC differ between the two entries.
    bytes fte(36);
    fte[0] = 1;
    memcpy(&fte[16], host_mac2.data(), 6);
    fte[22] = 1;
    EXPECT_EQ(dpx.calls[9].ident, 10u) << "the entry goes to the VLAN's bridge domain";
    EXPECT_EQ(dpx.calls[9].in, fte);
    fte[0] = 5;
    memcpy(&fte[16], host_mac6.data(), 6);
    EXPECT_EQ(dpx.calls[12].in, fte);

    for (uint32_t op : {9050u, 148509u, 9052u, 9053u}) EXPECT_TRUE(handler_installed(op)) << op;

    dpx.calls.clear();
    EXPECT_EQ(kr_inb_agent_exit(), 0);
    EXPECT_EQ(dpx.ops(), (std::vector<uint32_t>{80, 621, 5}));
    bytes look(172);
    look[4] = 10;
    look[6] = 1;
    EXPECT_EQ(dpx.calls[1].in, look);
    EXPECT_EQ(dpx.calls[2].ident, 33u) << "the bridge domain the lookup found";
    EXPECT_EQ(dpx.calls[2].in, le32(0));
    for (uint32_t op : {9050u, 148509u, 9052u, 9053u}) EXPECT_FALSE(handler_installed(op)) << op;

    // The VLAN has no bridge domain (0): nothing is destroyed.
    dpx.answer[{621, 0}] = bytes(172);
    dpx.calls.clear();
    EXPECT_EQ(kr_inb_agent_do_exit(4), 1);
    EXPECT_EQ(dpx.ops(), (std::vector<uint32_t>{80, 621}));
}

TEST_F(Inband, FailedStepsUnwindByTheirCode)
{
    // The bridge domain is destroyed when 54, 28, 75 or 67 fails and not in the other cases. A
    // failing bridge-domain entry is the one failure that still lets the start succeed, with its
    // handlers installed.
    struct tcase {
        const char *name;
        uint32_t fail_op;
        int cbl1, cbl5;
        int result;
        bool bd_torn_down;
    } cases[] = {
        {"broadcast MAC", 66, 0, 0, 1, false},
        {"in-band VLAN", 79, 0, 0, 1, false},
        {"bridge domain", 4, 0, 0, 1, false},
        {"forwarding state of LTL 1", 0, 1, 0, 1, false},
        {"forwarding state of LTL 5", 0, 0, 1, 1, false},
        {"card number", 54, 0, 0, 1, true},
        {"interface index", 28, 0, 0, 1, true},
        {"host MAC", 75, 0, 0, 1, true},
        {"port MAC", 67, 0, 0, 1, true},
        {"bridge-domain entry (only traced)", 17, 0, 0, 0, false},
    };
    for (const tcase &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is not rebuilt between cases, so the calls and forced statuses of the last
        // case are cleared first; otherwise find(5, 33) could see an older teardown.
        dpx.calls.clear();
        dpx.status.clear();
        if (c.fail_op != 0) dpx.status[c.fail_op] = 1;
        nb.cbl_rc_ltl1 = c.cbl1;
        nb.cbl_rc_ltl5 = c.cbl5;
        EXPECT_EQ(kr_inb_agent_init(), c.result);
        EXPECT_EQ(dpx.find(5, 33) != nullptr, c.bd_torn_down);
        EXPECT_EQ(handler_installed(9050), c.result == 0);
        if (c.result == 0) kr_inb_agent_exit();
    }

    // No native VLAN read: the default VLAN, which is not made the in-band VLAN.
    dpx.calls.clear();
    dpx.status.clear();
    dpx.status[42] = 1;
    nb.cbl_rc_ltl1 = nb.cbl_rc_ltl5 = 0;
    ASSERT_EQ(kr_inb_agent_init(), 0);
    EXPECT_EQ(dpx.find(79, 0), nullptr);
    EXPECT_TRUE(agent_env::logged("Cannot set Inband VLAN to default VLAN 1"));
    // With 79 left out, the bridge domain moves up to call 2, and its VLAN byte is the default 1.
    EXPECT_EQ(dpx.calls[2].op, 4u);
    EXPECT_EQ(dpx.calls[2].in[4], 1);
    kr_inb_agent_exit();
    EXPECT_EQ(kr_inb_agent_do_exit(8), 1);
    EXPECT_TRUE(agent_env::logged("DPA_INTERNAL_WARN Invalid failure code 8 given to kr_inb_agent_do_exit()"));
}

bytes announcement(const bytes &mac, uint32_t cookie, size_t size = 12)
{
    // The MAC stands at 0 and the cookie at 8. Below 12 bytes there is no room for the cookie, and
    // it is left out.
    bytes p(size);
    memcpy(p.data(), mac.data(), 6);
    if (size >= 12) kr_put_le32(p.data() + 8, cookie);
    return p;
}

TEST_F(Inband, MacAnnouncementIsAnswered)
{
    ASSERT_EQ(kr_inb_agent_init(), 0);
    const bytes local = {0x02, 0xC4, 0x19, 0x70, 0x2A, 0x05};
    dpx.answer[{65, 0}] = local;
    bytes name(256);
    memcpy(name.data(), "esx-17.lab", 10);
    dpx.answer[{52, 0}] = name;
    const bytes sup = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};

    send(9050, announcement(sup, 0x0BADCAFE, 11), 1);       // too short
    send(9050, announcement(bytes(6, 0), 0x11, 12), 2);      // zero MAC
    send(148509, announcement(sup, 0x22, 40), 3);
    run();
    // A reply carries the request's token with the top bit set, so token 1 would come back as
    // 0x80000001. The 11-byte message, one byte short, gets no reply.
    EXPECT_EQ(answer(9050, 0x80000001), nullptr);
    ASSERT_EQ(nb.programmed.size(), 1u) << "a zero MAC is not stored";
    EXPECT_EQ(bytes(nb.programmed[0].begin(), nb.programmed[0].end()), sup);

    // The reply holds the status at 0, the local MAC at 4, the cookie at 24 and 256 bytes of host
    // name at 28, 284 in all. The zero MAC gets the same full reply as the valid one.
    bytes want(284);
    memcpy(&want[4], local.data(), 6);
    kr_put_le32(&want[24], 0x11);
    memcpy(&want[28], name.data(), 256);
    const auto *a = answer(9050, 0x80000002);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->payload, want);
    const auto *b = answer(148509, 0x80000003);
    ASSERT_NE(b, nullptr);
    kr_put_le32(&want[24], 0x22);
    EXPECT_EQ(b->payload, want);

    // Failures: the status word tells, the reply still goes.
    struct tcase {
        const char *name;
        int program_rc;
        uint32_t fail_op;
        uint32_t status;
        bool local_mac, host_name;
    } cases[] = {
        {"MAC not stored", -1, 0, 0xFFFFFFFF, false, false},
        {"local MAC unreadable", 0, 65, 0xFFFFFFFF, false, false},
        {"no host name", 0, 52, 0, true, false},
    };
    // Tokens go on past those used above, since answer() returns the first match among all
    // messages the peer has kept.
    uint32_t token = 10;
    for (const tcase &c : cases) {
        SCOPED_TRACE(c.name);
        nb.program_mac_rc = c.program_rc;
        dpx.status.clear();
        if (c.fail_op != 0) dpx.status[c.fail_op] = 1;
        send(9050, announcement(sup, 7), ++token);
        run();
        const auto *r = answer(9050, 0x80000000 | token);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->payload.size(), 284u);
        // An error status goes with an empty MAC and host name, while a missing host name alone
        // still counts as success. The cookie comes back in each case.
        EXPECT_EQ(kr_get_le32(r->payload.data()), c.status);
        EXPECT_EQ(bytes(r->payload.begin() + 4, r->payload.begin() + 10), c.local_mac ? local : bytes(6, 0));
        EXPECT_EQ(r->payload[28] != 0, c.host_name);
        EXPECT_EQ(kr_get_le32(&r->payload[24]), 7u);
    }

    uint8_t p[12] = {};
    EXPECT_EQ(kr_inb_handle_mac_notify(nullptr, 9052, p, sizeof p), -1) << "another opcode";
    kr_inb_agent_exit();
}

TEST_F(Inband, CaptureRequestsSetTheFlag)
{
    ASSERT_EQ(kr_inb_agent_init(), 0);
    dpx.calls.clear();
    bytes req(528);
    kr_put_le32(&req[516], 4);
    send(9052, req, 1);
    send(9053, req, 2);
    // The agent handles the messages only in run(), so this status holds for all three requests.
    // dp_call records a call before it returns the status, which is why the flags can still be
    // read below.
    dpx.status[76] = 1;   // not reported to the supervisor
    send(9052, {}, 3);
    run();
    std::vector<bytes> flags;
    for (const auto &c : dpx.calls)
        if (c.op == 76) flags.push_back(c.in);
    EXPECT_EQ(flags, (std::vector<bytes>{le32(1), le32(0), le32(1)}));
    for (uint32_t t : {1u, 2u, 3u}) {
        const auto *r = answer(t == 2 ? 9053 : 9052, 0x80000000 | t);
        ASSERT_NE(r, nullptr) << t;
        // The reply is 528 zero bytes whatever came in: the 4 written at 516 is not echoed, and
        // the empty request gets the full size too.
        EXPECT_EQ(r->payload, bytes(528, 0));
    }
    kr_inb_agent_exit();
}

}  // namespace
