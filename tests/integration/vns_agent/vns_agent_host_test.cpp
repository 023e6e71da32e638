// The service-node agent on a running host: corvald with a master (A) and a
// slave (B) supervisor peer behind the uplink, both inserted. Each row of a
// table is one message from one of them: the answer the peer reads back
// (result code, slot, object) and what the data path then holds, read with
// its own operations: nodes (459), paths (702), a port's service path and
// organisation flag (44 at 772 and 774) and the service bridge domain (458).
// The same with the configuration cache switched off through the agent's
// debug FIFO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "if_index.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "sup_host.h"
#include "sup_tlv.h"

namespace {

using suptest::bytes;
using suptest::CARD;
using suptest::sup_host;
using sup_link::sup_session;
using sup_peer::tlv_view;
using sup_peer::tlv_writer;

// Each test lists its messages as rows, and the fixture's run() sends them in order through one
// agent and host, so a row may rely on what earlier rows left behind. A row's payload is built by
// the small TLV writers below. ask() sends it with a fresh token and picks out the matching
// answer, and run() checks that answer before calling the row's own check. Those checks go through
// the dp_out() readers, straight to the data path, so they show what was really applied and not
// what the agent says. Setup fixes the port and VLAN numbers that the rows take for granted.
const sup_link::mac_t SUP_A = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const sup_link::mac_t SUP_B = {0x00, 0x50, 0x56, 0x0b, 0x00, 0x02};
constexpr uint32_t OPC_GLOBAL = 0x27801, OPC_VSN = 0x27802, OPC_BIND = 0x27803, OPC_DEBUG = 0x27804,
                   OPC_ORG = 0x27816, OPC_PATH = 0x2781b;
// The VLAN numbers also serve as software bridge domain numbers: SetUp() writes the same value
// into both fields of the record. The LTLs are those of vm0 and vm1, which SetUp() confirms before
// a test runs.
constexpr uint32_t kVlan = 300, kOtherVlan = 301, kLtl0 = 49, kLtl1 = 50;
// Marks a row that expects silence; run() compares it with the row's rc and never with a code read
// from an answer.
constexpr uint32_t kNoAnswer = 0xFFFFFFFF;

// The default card is the agent's own; another value gives an interface that has no port on this
// host, as the stranger in the first test.
uint32_t vnic_if(uint32_t n, uint32_t card = CARD)
{
    if_index_t i = 0;
    if_index_lveth_init(&i, card, n, 0);
    return i;
}

// ---- The supervisor's messages.
bytes node(uint16_t indx, uint8_t valid, uint8_t l3, uint32_t sw_bd, uint32_t ip, uint8_t type = 2)
{
    // With valid 0 the same message deletes the node. Tag 105 is filled for layer-3 nodes only,
    // and a layer-2 node is placed by sw_bd instead.
    return tlv_writer()
        .u16(0, indx).u16(2, 0).u32(144, sw_bd).u32(3, ip).u8(40, 1).u8(1, valid).u8(168, 0).u8(169, 0)
        .u8(82, type).u8(104, l3).u16(105, l3 != 0 ? 6633 : 0).u8(166, 0)
        .finish();
}
// A negative count announces as many services as there are nodes. A given count is sent as it is,
// so the header can disagree with the entries: path(6, 1, {1, 2, 1, 2}, 5) announces five and
// carries four.
bytes path(uint16_t indx, uint8_t valid, const std::vector<uint16_t> &nodes, int count = -1)
{
    tlv_writer w;
    w.u16(91, indx).u8(130, valid).u8(156, 1).u32(129, 0x4400 + indx).u8(131, 1);
    w.u8(125, uint8_t(count < 0 ? nodes.size() : size_t(count))).u8(167, 0);
    for (uint16_t n : nodes) w.nested(117, tlv_writer().u8(132, 0).u16(91, n).u32(108, 1).u32(110, 0x500 + n));
    return w.finish();
}
// ctrl 1 binds the port to path_indx and 0 unbinds it.
bytes bind(uint16_t vsn, uint8_t ctrl, uint16_t path_indx, uint32_t veth)
{
    return tlv_writer().u16(0, vsn).u16(91, 0).u8(6, ctrl).u16(133, path_indx).u32(4, veth).u16(43, 0).u16(107, 0)
        .finish();
}
bytes org(uint32_t veth, uint8_t valid) { return tlv_writer().u32(4, veth).u8(55, valid).finish(); }
bytes global(uint32_t sw_bd) { return tlv_writer().u32(144, sw_bd).finish(); }

// ---- The data path, read back.
bytes dp_out(uint32_t op, uint32_t arg, uint32_t size)
{
    bytes b(size, 0);
    // A failed read gives an empty vector, which the readers below must test before they index
    // into it.
    if (kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_OUT, b.data(), size, nullptr) != 0) return {};
    return b;
}
// False both for a node that is not valid and for a read that failed, so a negative check does not
// tell the two apart.
bool node_configured(uint32_t indx)
{
    bytes b = dp_out(459, indx, 44);
    return !b.empty() && b[0] != 0;
}
uint32_t node_bd(uint32_t indx)
{
    bytes b = dp_out(459, indx, 44);
    // 0xBAD stands for a failed read here and in the readers below. It differs from each value the
    // rows expect, 0 included, so a failed read cannot pass for an unbound port or a cleared flag.
    return b.empty() ? 0xBAD : kr_get_le16(&b[20]);
}
uint32_t node_ip(uint32_t indx)
{
    bytes b = dp_out(459, indx, 44);
    // The address is stored in network order, unlike the little-endian indexes and bridge domains
    // around it: bytes 0a 01 01 01 read as 0x0a010101.
    return b.empty() ? 0xBAD : kr_get_be32(&b[4]);
}
bool path_valid(uint32_t indx)
{
    bytes b = dp_out(702, indx, 72);
    return !b.empty() && b[0] != 0;
}
uint32_t port_path(uint32_t ltl)
{
    bytes b = dp_out(44, ltl, 1044);
    return b.empty() ? 0xBAD : kr_get_le16(&b[772]);
}
uint32_t port_org(uint32_t ltl)
{
    bytes b = dp_out(44, ltl, 1044);
    return b.empty() ? 0xBAD : b[774];
}
uint32_t service_bd()
{
    bytes b = dp_out(458, 0, 8);
    return b.empty() ? 0xBAD : kr_get_le16(&b[6]);
}
// The record goes in with the software number at offset 32 and comes back with the hardware one at
// offset 0. A failed lookup gives 0, which the first test rejects for kVlan before it compares
// anything with it.
uint32_t hwbd_of(uint32_t swbd)
{
    bytes rec(172, 0);
    kr_put_le32(&rec[32], swbd);
    if (kr_dpa_call_indirect1(623, 0, 3, rec.data(), 172, nullptr) != 0) return 0;
    return kr_get_le32(&rec[0]);
}

// The host, agent and both peers are members, so each test starts from a new set and nothing
// configured in one test reaches the next.
class VnsAgentHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(h.ready());
        a = &h.add_peer(SUP_A, 0x0601, 1);
        b = &h.add_peer(SUP_B, 0x0701, 2);
        a->set_peer_link(1);
        b->set_peer_link(1);
        ASSERT_TRUE(h.start_agent()) << h.agent_log();
        ASSERT_TRUE(h.join(*a)) << h.agent_messages();
        ASSERT_TRUE(h.join(*b)) << h.agent_messages();
        // Must be filled before the first wait(), which takes next_beat modulo the size of this
        // list and would divide by zero on an empty one.
        beating = {a, b};
        ASSERT_TRUE(h.insert(*a)) << h.agent_messages();
        ASSERT_TRUE(h.insert(*b)) << h.agent_messages();
        // vm0 is connected before vm1, and the LTLs follow that order: 49 for vm0 and 50 for vm1.
        // Only the start of each reply is compared, as some commands may say more than ok.
        for (const char *p : {"vm0.eth0", "vm1.eth0"})
            for (const std::string &cmd : {std::string("port add dvs0 vnic ") + p, std::string("port connect ") + p,
                                           std::string("port up ") + p})
                ASSERT_EQ(h.host().ctl(cmd).compare(0, 2, "ok"), 0) << cmd;
        // Both domains exist before any message is sent, so B's request for kOtherVlan names a
        // real domain and its refusal has to come from who sent it.
        for (uint32_t v : {kVlan, kOtherVlan}) {
            bytes bd(172, 0);
            kr_put_le16(&bd[4], (uint16_t)v);
            kr_put_le16(&bd[6], 1);
            kr_put_le32(&bd[32], v);
            ASSERT_EQ(kr_dpa_call_indirect1(4, 0, 3, bd.data(), 172, nullptr), 0);
        }
        // The command spells out kVlan, kLtl0 and kLtl1 as literals, so a change to those
        // constants has to be made here too. The exact output also proves the LTL numbering the
        // rows use.
        ASSERT_EQ(krtest::run(std::string(KR_PORT_AGENT) + " --root " + h.root() + " access 300 49 50 2>&1"),
                  "49 ltl 49\n50 ltl 50\n");
    }

    // h.until with the supervisors' heartbeats going.
    bool wait(const std::function<bool()> &f, int seconds)
    {
        return h.until([&] {
            auto now = std::chrono::steady_clock::now();
            // One beat goes out per 600 ms at most, from the two peers in turn, so each peer beats
            // about every 1.2 s. Beats are sent from here only while something is waiting, so a
            // long step outside wait() leaves both peers silent.
            if (now - last_beat > std::chrono::milliseconds(600)) {
                beating[next_beat++ % beating.size()]->send_heartbeat({int(CARD)});
                last_beat = now;
            }
            return f();
        }, seconds);
    }
    // 'payload' of 'opcode' from 's'; the answer's payload, or none within 'seconds'.
    std::optional<bytes> ask(sup_session &s, uint32_t opcode, const bytes &payload, int seconds = 10)
    {
        const uint32_t t = ++token;
        s.send_raw(opcode, payload, t);
        std::optional<bytes> got;
        wait([&] {
            // Opcode and token must both match, and the token's top bit is masked off, so an
            // answer matches whether or not it is set. Other answers stay queued. The matched one
            // is erased and the loop left at once, since the erase shifts the indexes.
            for (size_t i = 0; i < s.answers.size(); i++)
                if (s.answers[i].opcode == opcode && (s.answers[i].rr_token & 0x7FFFFFFF) == t) {
                    got = s.answers[i].payload;
                    s.answers.erase(s.answers.begin() + long(i));
                    return true;
                }
            return false;
        }, seconds);
        return got;
    }
    // The debug FIFO of the agent, one whole line.
    void fifo(const std::string &line)
    {
        const std::string p = h.root() + "/tmp/dpafifo";
        int fd = -1;
        // A non-blocking open for writing fails until the FIFO exists and has a reader, so it is
        // retried until the agent has opened its end.
        ASSERT_TRUE(wait([&] { return (fd = open(p.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 20)) << "no FIFO";
        ASSERT_EQ(write(fd, line.data(), line.size()), (ssize_t)line.size());
        close(fd);
    }

    struct row {
        const char *what;
        sup_session *from;
        uint32_t opcode;
        bytes payload;
        // A row that expects no answer has its id ignored, and so does a bind row, whose answer is
        // not checked for an object.
        uint32_t rc;       // kNoAnswer: none
        uint32_t id;       // the answer's object (common answers)
        // May be null when there is nothing to read back.
        std::function<bool()> holds;
    };
    // A missing or unreadable answer ends the table, because later rows may build on it; a wrong
    // code or state is reported and the rows go on.
    void run(const std::vector<row> &rows)
    {
        for (const row &r : rows) {
            SCOPED_TRACE(r.what);
            // Silence can only be shown by letting the whole wait run out, so it gets 2 s where an
            // expected answer may take up to 10.
            auto got = ask(*r.from, r.opcode, r.payload, r.rc == kNoAnswer ? 2 : 10);
            if (r.rc == kNoAnswer) {
                EXPECT_FALSE(got.has_value());
            } else {
                ASSERT_TRUE(got.has_value()) << h.agent_messages();
                tlv_view v;
                uint32_t rc = 0xBAD;
                uint16_t slot = 0;
                ASSERT_TRUE(v.load(*got) && v.u32(10, &rc) && v.u16(11, &slot));
                EXPECT_EQ(rc, r.rc);
                EXPECT_EQ(slot, CARD);
                uint32_t id = 0;
                if (r.opcode != OPC_BIND) {
                    ASSERT_TRUE(v.u32(12, &id));
                    EXPECT_EQ(id, r.id);
                }
            }
            if (r.holds) {
                // Read once, with no retry, so the data path must already hold the change when the
                // answer arrives.
                EXPECT_TRUE(r.holds()) << h.agent_messages();
            }
        }
    }

    sup_host h{"vnsagent"};
    sup_session *a = nullptr, *b = nullptr;
    std::vector<sup_session *> beating;
    size_t next_beat = 0;
    std::chrono::steady_clock::time_point last_beat{};
    uint32_t token = 0x6100;
};

TEST_F(VnsAgentHost, TheMasterConfiguresTheSlaveIsOnlyStoredAndRefusalsAreAnswered)
{
    const uint32_t hw = hwbd_of(kVlan), other = hwbd_of(kOtherVlan);
    ASSERT_NE(hw, 0u);
    const uint32_t stranger = vnic_if(0, 9);
    // Order matters: path 5 needs node 1, and both bindings need path 5. When B binds vm1 to that
    // valid path and the port still reads 0, the cause is the sender and not a missing path.
    // Unbinding vm0 expects 0 after the earlier row showed 5, so it proves a change.
    run({
        {"A's service bridge domain", a, OPC_GLOBAL, global(kVlan), 0, 0, [&] { return service_bd() == hw; }},
        {"B's is refused", b, OPC_GLOBAL, global(kOtherVlan), 1, 0, [&] { return service_bd() == hw && other != 0; }},
        {"an unknown bridge domain is not answered", a, OPC_GLOBAL, global(999), kNoAnswer, 0,
         [&] { return service_bd() == hw; }},
        {"a layer-3 node", a, OPC_VSN, node(1, 1, 1, 0, 0x0a010101), 0, 1,
         [] { return node_configured(1) && node_ip(1) == 0x0a010101; }},
        {"a layer-2 node", a, OPC_VSN, node(2, 1, 0, kVlan, 0x0a010102), 0, 2,
         [&] { return node_configured(2) && node_bd(2) == hw; }},
        {"B's node is only stored", b, OPC_VSN, node(3, 1, 1, 0, 0x0a010103), 0, 3,
         [] { return !node_configured(3); }},
        {"a node type the data path refuses", a, OPC_VSN, node(4, 1, 1, 0, 0x0a010104, 9), 6, 4,
         [] { return !node_configured(4); }},
        {"node index 256", a, OPC_VSN, node(256, 1, 1, 0, 0x0a010105), 6, 256, nullptr},
        {"a path through node 1", a, OPC_PATH, path(5, 1, {1}), 0, 5, [] { return path_valid(5); }},
        {"five services", a, OPC_PATH, path(6, 1, {1, 2, 1, 2}, 5), 6, 6, [] { return !path_valid(6); }},
        {"B's path is only stored", b, OPC_PATH, path(7, 1, {1}), 0, 7, [] { return !path_valid(7); }},
        {"vm0 bound to path 5", a, OPC_BIND, bind(1, 1, 5, vnic_if(0)), 0, 0, [] { return port_path(kLtl0) == 5; }},
        {"B binds vm1: stored only", b, OPC_BIND, bind(1, 1, 5, vnic_if(1)), 0, 0,
         [] { return port_path(kLtl1) == 0; }},
        {"a port of another card", a, OPC_BIND, bind(1, 1, 5, stranger), 7, 0, nullptr},
        {"vm0 in an organisation", a, OPC_ORG, org(vnic_if(0), 1), 0, vnic_if(0), [] { return port_org(kLtl0) == 1; }},
        {"B's organisation flag", b, OPC_ORG, org(vnic_if(1), 1), 0, vnic_if(1), [] { return port_org(kLtl1) == 0; }},
        {"no local port", a, OPC_ORG, org(stranger, 1), 7, stranger, nullptr},
        {"the debug message", a, OPC_DEBUG, {0, 0}, kNoAnswer, 0, nullptr},
        {"a node that does not decode", a, OPC_VSN, {0, 5, 0, 0}, kNoAnswer, 0, nullptr},
        {"vm0 unbound", a, OPC_BIND, bind(1, 0, 5, vnic_if(0)), 0, 0, [] { return port_path(kLtl0) == 0; }},
        {"node 2 deleted", a, OPC_VSN, node(2, 0, 0, 0, 0), 0, 2, [] { return !node_configured(2); }},
    });
    // The undecodable node got no answer, so the agent's log is the only sign that it arrived and
    // was rejected.
    EXPECT_NE(h.agent_messages().find("VSNCFG : unmarshalling failed"), std::string::npos);
}

TEST_F(VnsAgentHost, WithTheCacheOffTheMasterStillConfiguresAndTheSlaveDoesNot)
{
    // A fatal failure inside fifo() returns only from fifo(); this wrapper makes it end the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(fifo("cache disable\n"));
    // The log line confirms that the switch took effect; without this wait the first rows could
    // still run with the cache on.
    ASSERT_TRUE(wait([&] { return h.agent_log().find("Disabled cache") != std::string::npos; }, 20)) << h.agent_log();
    // B's flag row names vm0, the port A has just bound, so even a port already in use by the
    // master stays untouched by the slave.
    run({
        {"A's node", a, OPC_VSN, node(10, 1, 1, 0, 0x0a010110), 0, 10, [] { return node_configured(10); }},
        {"B's node", b, OPC_VSN, node(11, 1, 1, 0, 0x0a010111), 0, 11, [] { return !node_configured(11); }},
        {"A's path", a, OPC_PATH, path(12, 1, {10}), 0, 12, [] { return path_valid(12); }},
        {"B's path", b, OPC_PATH, path(13, 1, {10}), 0, 13, [] { return !path_valid(13); }},
        {"A binds vm0", a, OPC_BIND, bind(10, 1, 12, vnic_if(0)), 0, 0, [] { return port_path(kLtl0) == 12; }},
        {"B binds vm1", b, OPC_BIND, bind(10, 1, 12, vnic_if(1)), 0, 0, [] { return port_path(kLtl1) == 0; }},
        {"B's organisation flag", b, OPC_ORG, org(vnic_if(0), 1), 0, vnic_if(0), [] { return port_org(kLtl0) == 0; }},
        {"a path the data path refuses", a, OPC_PATH, path(600, 1, {10}), 6, 600, nullptr},
    });
}

}  // namespace
