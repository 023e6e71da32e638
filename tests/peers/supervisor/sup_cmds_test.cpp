// The supervisor's configuration commands against a scripted module: a
// malformed argument sends nothing and exits 2, a refused step undoes the
// steps before it in reverse and exits 1, and a removal sends the steps of
// what was made the other way round.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sup_cmds.h"
#include "sup_msgs_agents.h"
#include "sup_msgs_l2.h"
#include "sup_msgs_pc.h"
#include "sup_vsn.h"

namespace {

using sup_cmds::bytes;

// A side's LACP information as the module's uplink record carries it.
sup_peer::tlv_writer lacp_side(uint8_t state)
{
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x01};
    sup_peer::tlv_writer st;
    for (int k = 0; k < 8; k++) st.u8(uint16_t(107 + k), (state >> k) & 1);
    sup_peer::tlv_writer sys, port, element;
    sys.u16(116, 32768).byte_list(117, mac, 6);
    port.u16(119, 128).u16(120, 1);
    element.nested(118, sys).u32(122, 6).nested(121, port);
    sup_peer::tlv_writer side;
    side.nested(123, element).nested(115, st);
    return side;
}

// A member's LACP view: the host's flags, its state and its partner's.
struct lacp_rec {
    uint32_t flags = 0;
    uint8_t actor = 0, partner = 0;
};
constexpr lacp_rec kSelectedAlone = {0x4, 0x4d, 0x42};             // the host's flag, its partner on defaults
constexpr lacp_rec kInSyncNotCollecting = {0x4, 0x3d, 0x0d};       // the partner never collects
constexpr lacp_rec kAggregated = {0x4, 0x3d, 0x3d};

// Answers every request with status 0 but the 'refuse'-th (from 1), and
// records each as (opcode, action): the SPAN messages' action is the first
// u32 of their array, TLV 1 or 3. With 'silent' set nothing is answered,
// as with the agent down. A report put in 'during' for an opcode arrives
// while the next request of it is out, as the module's reports come in
// while the served supervisor waits for an answer.
class scripted : public sup_cmds::link {
public:
    explicit scripted(int refuse = 0) : refuse_(refuse) {}
    std::optional<bytes> request(uint32_t opcode, const bytes &payload) override
    {
        if (auto d = during.find(opcode); d != during.end()) {
            const std::pair<uint32_t, bytes> report = d->second;
            during.erase(d);
            sup_cmds::notice(memory, report.first, report.second);
        }
        sup_peer::tlv_view v;
        uint32_t action = 99;
        const uint32_t st = ++n_ == refuse_ ? 0x42 : 0;
        if (silent) {
            sent.push_back(std::to_string(opcode) + " unanswered");
            return std::nullopt;
        }
        if (opcode == 148496) {
            // A bridge domain is echoed with its status.
            sup_peer::bd_config c;
            if (!sup_peer::parse_bd_config(payload, &c) || c.bds.size() != 1) return std::nullopt;
            sent.push_back("148496/" + std::to_string(c.is_create) + " " + std::to_string(c.bds[0].swbd));
            c.bds[0].status = st;
            return sup_peer::build_bd_config(c);
        }
        if (opcode == 56322) {
            // The QoS global settings: a 32-byte reply, its status first.
            sent.push_back("56322");
            bytes r(32, 0);
            r[3] = uint8_t(st);
            return r;
        }
        if (opcode >= sup_vsn::OPC_GLOBAL_CFG && opcode <= sup_vsn::OPC_SVCPATH_CFG) {
            // A service-node message is recorded as its opcode and first
            // fields (the bridge domain, the node's index and fail mode, the
            // path's index, the binding's control and port), answered with
            // its result code.
            std::string what = "vsn " + std::to_string(opcode - sup_vsn::OPC_GLOBAL_CFG + 1);
            uint32_t w = 0;
            uint16_t h = 0;
            uint8_t b = 0;
            if (v.load(payload)) {
                if (opcode == sup_vsn::OPC_GLOBAL_CFG && v.u32(144, &w)) what += " bd " + std::to_string(w);
                if (opcode == sup_vsn::OPC_VSN_CFG && v.u16(0, &h) && v.u8(1, &b)) {
                    what += " node " + std::to_string(h) + (b != 0 ? " on" : " off");
                    if (b != 0 && v.u8(40, &b)) what += " fail " + std::to_string(b);
                }
                if (opcode == sup_vsn::OPC_SVCPATH_CFG && v.u16(91, &h) && v.u8(130, &b))
                    what += " path " + std::to_string(h) + (b != 0 ? " on" : " off");
                if (opcode == sup_vsn::OPC_VSN_BIND && v.u8(6, &b) && v.u32(4, &w))
                    what += std::string(b != 0 ? " bind " : " unbind ") + std::to_string(w & 0xFF);
            }
            sent.push_back(what);
            if (opcode == sup_vsn::OPC_VSN_BIND)
                return sup_peer::tlv_writer().u32(10, st).u16(11, 5).u16(0, 1).u32(4, w).u32(6, b).finish();
            return sup_peer::tlv_writer().u32(10, st).u16(11, 5).u32(12, 1).u32(13, 0).finish();
        }
        if (opcode == 148493) {
            // A membership change is echoed with a status per member: the
            // last one refused when this request is. Recorded with the
            // channel's VLANs.
            uint8_t oper = 0;
            uint32_t token = 0;
            std::vector<sup_peer::pc_member> m;
            if (!sup_peer::parse_pc_memb(payload, &oper, &token, &m) || !v.load(payload) || v.get(5, 516) == nullptr)
                return std::nullopt;
            std::string who;
            for (const sup_peer::pc_member &e : m) who += " " + std::to_string(e.if_index & 0xFF);
            for (uint16_t vlan : sup_peer::vlan_set_members(*v.get(5, 516))) who += " v" + std::to_string(vlan);
            sent.push_back("148493/" + std::to_string(oper) + who);
            if (!m.empty()) m.back().status = st;
            return sup_peer::build_pc_memb(oper, token, m);
        }
        if (opcode == 148491) {
            // Forwarding states as interface:VLAN=state.
            uint32_t token = 0;
            std::vector<sup_peer::cbl_solo> solo;
            std::vector<sup_peer::cbl_list> list;
            if (!sup_peer::parse_cbl_req(payload, &token, &solo, &list)) return std::nullopt;
            std::string what = "148491";
            for (const sup_peer::cbl_solo &e : solo)
                what += " " + std::to_string(e.if_index & 0xFF) + ":" + std::to_string(e.vlan) + "=" + std::to_string(e.state);
            sent.push_back(what);
            return sup_peer::tlv_writer().u32(14, st).u32(9, token).finish();
        }
        if (opcode == 148527) {
            // The members' LACP records, those of 'lacp' only.
            uint32_t token = 0, n = 0;
            if (!v.load(payload) || !v.u32(140, &token) || !v.u32(57, &n)) return std::nullopt;
            sent.push_back("148527");
            sup_peer::tlv_writer w;
            std::vector<uint32_t> ifs;
            for (const bytes *e : v.all(106)) {
                sup_peer::tlv_view i;
                uint32_t idx = 0;
                if (i.load(*e) && i.u32(77, &idx) && lacp.count(idx) != 0) ifs.push_back(idx);
            }
            w.u32(140, token).u32(57, uint32_t(ifs.size()));
            for (uint32_t idx : ifs) {
                const lacp_rec &r = lacp[idx];
                sup_peer::tlv_writer rec, stats;
                stats.u64(124, 0);
                rec.u32(77, idx).u32(103, 6).nested(131, stats).u32(94, r.flags).text(99, "", 128).text(132, "", 26);
                rec.u64(141, 0).nested(133, lacp_side(r.actor)).nested(134, lacp_side(r.partner));
                w.nested(135, rec);
            }
            return w.finish();
        }
        if (opcode == 148523 || opcode == 148524 || opcode == 148525 || opcode == 148526) {
            uint32_t idx = 0;
            if (!v.load(payload) || !v.u32(92, &idx)) return std::nullopt;
            sent.push_back(std::to_string(opcode) + " " + std::to_string(idx & 0xFF));
            return sup_peer::tlv_writer().u32(98, st).u32(92, idx).finish();
        }
        if (opcode == 68614 || opcode == 68620) {
            // The algorithm and the modules' count; the flow as its fields.
            uint32_t algo = 0, pc = 0, sg = 0, flags = 0, ip = 0;
            uint16_t vlan = 0, sport = 0, dport = 0;
            sup_peer::tlv_view f;
            if (opcode == 68614) {
                const bytes *set = nullptr;
                if (!v.load(payload) || !v.u32(18, &algo) || (set = v.get(19, 36)) == nullptr) return std::nullopt;
                int modules = 0;
                for (size_t i = 4; i < set->size(); i++) modules += __builtin_popcount((*set)[i]);
                sent.push_back("68614 algo " + std::to_string(algo) + " modules " + std::to_string(modules));
                return sup_peer::build_pc_lb_cfg_rsp(st);
            }
            const bytes *smac = nullptr;
            if (!v.load(payload) || !v.u32(38, &pc) || !v.u32(40, &sg) || !f.load(*v.get_any(41)) || !f.u32(35, &flags) ||
                !f.u16(28, &vlan) || !f.u32(32, &ip) || !f.u16(33, &sport) || !f.u16(34, &dport) ||
                (smac = f.get(29, 6)) == nullptr)
                return std::nullopt;
            char t[160];
            snprintf(t, sizeof t, "68620 pc %x sg %u flags 0x%x vlan %u dst %08x sport %u dport %u smac %02x", pc, sg,
                     flags, vlan, ip, sport, dport, (*smac)[5]);
            sent.push_back(t);
            return sup_peer::build_pc_lb_fwd_rsp({pc, 0x25014080, 3, st});
        }
        if (opcode == 148501) {
            // A port command is recorded as its interface and codes=values,
            // echoed with the status on its interface.
            sup_peer::port_cmd_msg pc;
            if (!sup_peer::parse_port_cmd(payload, &pc) || pc.intfs.size() != 1) return std::nullopt;
            std::string what = "148501 " + std::to_string(pc.intfs[0].if_index & 0xFF);
            for (const sup_peer::port_cmd &c : pc.intfs[0].cmds) what += " " + std::to_string(c.code) + "=" + std::to_string(c.word);
            sent.push_back(what);
            pc.intfs[0].status = st;
            return sup_peer::build_port_cmd(pc);
        }
        if (v.load(payload) && !v.u32(1, &action)) v.u32(3, &action);
        sent.push_back(std::to_string(opcode) + "/" + std::to_string(action));
        if (opcode == 34834) return sup_peer::tlv_writer().u32(3, st).finish();
        if (opcode == 148491) return sup_peer::tlv_writer().u32(14, st).u32(9, 0x148491).finish();
        return sup_peer::tlv_writer().u32(0, st).finish();
    }
    uint32_t send(uint32_t opcode, const bytes &payload) override
    {
        last_ = request(opcode, payload);
        return 1;
    }
    std::optional<bytes> take(uint32_t, uint32_t) override { return std::exchange(last_, std::nullopt); }
    uint32_t if_index(const std::string &port) override
    {
        if (port == "vmnic1" || port == "vmnic2") return 0x25014000 | uint32_t(port.back() - '0') << 6;
        return port == "vm1" ? 0x1c000002 : port == "vm3" ? 0x1c000004 : port == "vmk2" ? 0x1c000010 : 0;
    }
    uint8_t port_class(const std::string &port) override
    {
        if (port.rfind("vmnic", 0) == 0) return sup_cmds::PORT_UPLINK;
        return port == "vmk2" ? sup_cmds::PORT_VMKNIC : if_index(port) != 0 ? sup_cmds::PORT_VM : 0;
    }
    void wait(int) override {}
    std::vector<std::string> sent;
    bool silent = false;
    std::map<uint32_t, lacp_rec> lacp;   // by member
    std::map<uint32_t, std::pair<uint32_t, bytes>> during;   // by the request's opcode: a report's opcode and payload

private:
    int refuse_, n_ = 0;
    std::optional<bytes> last_;
};

int cmd(const std::vector<std::string> &argv, sup_cmds::link *l, std::string *out = nullptr)
{
    std::string o;
    return sup_cmds::run(argv, l, out != nullptr ? out : &o);
}

// The module's link report (148502) of one port: state 1 up, 3 down.
bytes link_status(uint32_t if_index, uint8_t state)
{
    sup_peer::tlv_writer e;
    e.u32(2, if_index).u32(65, 10000).u8(66, 2).u8(68, state).u32(14, 0).u32(67, 0);
    return sup_peer::tlv_writer().u32(57, 1).nested(69, e).finish();
}

TEST(SupCmds, AMalformedArgumentSendsNothing)
{
    const std::vector<std::vector<std::string>> bad = {
        {"span"},
        {"span", "add", "3", "src", "vm1", "dst", "vm3"},                        // no VLAN filter
        {"span", "add", "0", "src", "vm1", "dst", "vm3", "vlan", "10"},          // session out of range
        {"span", "add", "3", "src", "vm1", "dst", "vm3", "vlan", "10", "dir"},   // a key without its value
        {"span", "add", "3", "src", "vm1", "dst", "vm3", "vlan", "4095"},
        {"span", "add", "3", "src", "vm1", "src", "vm3", "dst", "vm3", "vlan", "10"},
        {"span", "add", "3", "src", ",", "dst", "vm3", "vlan", "10"},
        {"erspan", "add", "3", "src", "vm1", "vlan", "10", "dest-ip", "10.0.0.300", "id", "5"},
        {"erspan", "add", "3", "src", "vm1", "vlan", "10", "dest-ip", "10.0.0.3"},   // no id
        {"pc", "add", "5", "members", "vmnic1,vmnic2"},                            // no VLAN
        {"pc", "add", "5", "members", "vmnic1", "vlan", "10", "lacp", "passive"},
        {"acl", "add", "1", "port", "vm1", "rules", "deny tcp dport 80-70"},
        {"acl", "add", "1", "port", "vm1", "rules", "allow"},
        {"qos", "add", "7", "port", "vm1", "dport", "5000", "dscp", "64"},
        {"qos", "add", "7", "port", "vm1", "dport", "5000", "udp-dport", "5000", "dscp", "46"},   // both classes
        {"qos", "add", "7", "port", "vm1", "dscp", "46"},                                           // no class
        {"qos", "add", "7", "port", "vm1", "dport", "5000"},                                      // nothing done to it
        {"qos", "add", "7", "port", "vm1", "dport", "5000", "police", "1m"},                      // no burst, no exceed
        {"qos", "add", "7", "port", "vm1", "dport", "5000", "police", "1x", "burst", "15000", "exceed", "drop"},
        {"qos", "add", "7", "port", "vm1", "dport", "5000", "police", "1k", "burst", "15000", "exceed", "drop"},
        {"qos", "add", "7", "port", "vm1", "dport", "5000", "police", "1m", "burst", "100", "exceed", "drop"},
        {"qos", "add", "7", "port", "vm1", "dport", "5000", "police", "1m", "burst", "15000", "exceed", "later"},
        {"qos", "add", "70000", "port", "vm1", "dport", "5000", "dscp", "46"},
        {"qos", "add", "7", "port", "vm1", "dport", "5000", "police", "1m", "burst", "15000", "exceed", "drop", "markdown", "10"},
        {"qos", "add", "7", "port", "vm1", "dport", "5000", "police", "1m", "burst", "15000", "exceed", "markdown", "markdown", "64"},
        {"flowmon", "add", "8", "port", "vm1", "exporter", "127.0.0.1:9995", "active", "1"},   // below the collection
        {"vsn", "add", "1", "ip", "10.77.0.3", "vlan", "10", "path", "5", "port", "vm1", "fail", "maybe"},
        {"flowmon", "add", "8", "port", "vm1", "exporter", "127.0.0.1"},          // no collector port
        {"dhcps", "add", "10", "circuit", "vm1"},
        {"segment", "add", "5000", "id", "6500"},                                 // neither group nor VTEPs
        {"segment", "add", "5000", "id", "6500", "group", "10.0.0.1"},            // not multicast
        // A bridge domain a port's forwarding state cannot name (16 bits).
        {"segment", "add", "70000", "id", "6500", "group", "239.1.1.1"},
        {"port", "vm1", "segment", "70000"},
        {"vsn", "add", "1", "ip", "10.77.0.3", "vlan", "10", "path", "5"},       // no port
        {"vtep", "add"},                                                          // no port
        {"vtep", "on", "vm3"},
        {"port", "vmnic1", "access", "20", "mtu", "100"},
        {"vlan", "add", "ten"},
        {"port", "vm1", "trunk", "10"},
        {"nosuch"},
    };
    for (const auto &argv : bad) {
        scripted m;
        std::string out;
        EXPECT_EQ(cmd(argv, &m, &out), 2) << argv.size() << " " << out;
        EXPECT_NE(out.find("usage"), std::string::npos) << out;
        EXPECT_TRUE(m.sent.empty()) << out;
        EXPECT_EQ(cmd(argv, nullptr), 2);
    }
}

TEST(SupCmds, ARefusedStepUndoesTheStepsBeforeItInReverse)
{
    const std::vector<std::string> add = {"span", "add", "3", "src", "vm1", "dst", "vm3", "vlan", "10"};
    // session, destination, filter rx, filter tx, sources rx, sources tx
    const std::vector<std::string> made = {"34832/0", "34834/0", "34833/0", "34833/0", "34834/0", "34834/0"};
    for (int refuse = 1; refuse <= 6; refuse++) {
        SCOPED_TRACE(refuse);
        scripted m(refuse);
        std::string out;
        EXPECT_EQ(cmd(add, &m, &out), 1) << out;
        std::vector<std::string> want(made.begin(), made.begin() + refuse);
        for (int k = refuse - 2; k >= 0; k--) want.push_back(made[size_t(k)].substr(0, 6) + "1");
        EXPECT_EQ(m.sent, want);
        // Nothing stays for a removal to find, and the session may be made again.
        EXPECT_EQ(cmd({"span", "del", "3"}, &m), 1);
        m.sent.clear();
    }
    scripted m;
    ASSERT_EQ(cmd(add, &m), 0);
    m.sent.clear();
    EXPECT_EQ(cmd({"span", "del", "3"}, &m), 0);
    EXPECT_EQ(m.sent, (std::vector<std::string>{"34834/1", "34834/1", "34833/1", "34833/1", "34834/1", "34832/1"}));
}

TEST(SupCmds, AnUnknownPortSendsNothing)
{
    scripted m;
    std::string out;
    EXPECT_EQ(cmd({"span", "add", "3", "src", "vm9", "dst", "vm3", "vlan", "10"}, &m, &out), 1);
    EXPECT_EQ(out, "no port vm9 is attached to the supervisor\n");
    EXPECT_TRUE(m.sent.empty());
}

}  // namespace

namespace {

// Each member first takes the channel's VLANs (an access port of the one
// VLAN, forwarding on it), then the membership: a step refused undoes the
// ones before it, the members taken leaving and every member given back
// its own VLAN (1, or what 'port' gave it), and nothing stays to remove. A
// VLAN the supervisor did not make is refused before anything is sent.
TEST(SupCmds, AChannelsMembersTakeItsVlansFirstAndARefusalUndoesEveryStep)
{
    const std::vector<std::string> add = {"pc", "add", "5", "members", "vmnic1,vmnic2", "vlan", "10"};
    const std::vector<std::string> made = {"148501 64 8=9 7=10", "148491 64:10=1", "148501 128 8=9 7=10",
                                           "148491 128:10=1", "148493/1 64 128 v10"};
    // vmnic1 (index ...40) and vmnic2 (...80) back on VLAN 1, blocked on 10.
    const std::vector<std::string> restored = {"148501 64 8=9 7=1", "148491 64:10=0", "148501 128 8=9 7=1",
                                               "148491 128:10=0"};
    for (int refuse = 1; refuse <= 5; refuse++) {
        SCOPED_TRACE(refuse);
        scripted m(refuse);
        m.memory.vlans = {10, 20, 30};   // made by vlan add
        std::string out;
        EXPECT_EQ(cmd(add, &m, &out), 1) << out;
        // The membership refused for vmnic2, the last: vmnic1 leaves again.
        std::vector<std::string> want(made.begin(), made.begin() + refuse);
        if (refuse == 5) want.push_back("148493/0 64 v10");
        // The members configured so far (a refused port command counts: it
        // may have been applied in part) get their own VLAN back.
        const size_t configured = refuse <= 2 ? 1 : 2;
        want.insert(want.end(), restored.begin(), restored.begin() + long(2 * configured));
        EXPECT_EQ(m.sent, want) << out;
        EXPECT_EQ(cmd({"pc", "del", "5"}, &m), 1) << "nothing was made";
    }

    scripted taken;
    taken.memory.vlans = {10, 20, 30};   // made by vlan add
    ASSERT_EQ(cmd({"port", "vmnic2", "access", "30"}, &taken), 0);
    ASSERT_EQ(cmd(add, &taken), 0);
    EXPECT_EQ(cmd(add, &taken), 1) << "a channel made already";
    taken.sent.clear();
    std::string out;
    EXPECT_EQ(cmd({"pc", "del", "5"}, &taken, &out), 0) << out;
    EXPECT_EQ(taken.sent, (std::vector<std::string>{"148493/0 64 128 v10", "148501 64 8=9 7=1", "148491 64:10=0",
                                                     "148501 128 8=9 7=30", "148491 128:10=0"}));
    EXPECT_NE(out.find("member vmnic2 (0x25014080): access VLAN 30 again: status 0x0\n"), std::string::npos) << out;

    // A VLAN the supervisor did not make would cut the members off: nothing is sent.
    taken.sent.clear();
    out.clear();
    EXPECT_EQ(cmd({"pc", "add", "5", "members", "vmnic1,vmnic2", "vlan", "10,40"}, &taken, &out), 1);
    EXPECT_EQ(out, "refused: VLAN 40 was not made by this supervisor (vlan add 40 first)\n");
    EXPECT_TRUE(taken.sent.empty());
}

// A member goes back to what the host took of it: 'port' keeps a port's
// VLAN only once the host took its forwarding there, and a pc del that
// cannot give a member its own VLAN back fails, having still done the rest
// and forgotten the channel.
TEST(SupCmds, AMemberGoesBackToWhatTheHostTookOfIt)
{
    const std::vector<std::string> add = {"pc", "add", "5", "members", "vmnic1,vmnic2", "vlan", "10"};
    const std::vector<std::string> del = {"148493/0 64 128 v10", "148501 64 8=9 7=1", "148491 64:10=0",
                                          "148501 128 8=9 7=20", "148491 128:10=0"};
    // vmnic2 into VLAN 20 (requests 1 and 2), then into 30 with its
    // forwarding refused (request 4).
    scripted kept(4);
    kept.memory.vlans = {10, 20, 30};   // made by vlan add
    ASSERT_EQ(cmd({"port", "vmnic2", "access", "20"}, &kept), 0);
    std::string out;
    EXPECT_EQ(cmd({"port", "vmnic2", "access", "30"}, &kept, &out), 1) << out;
    ASSERT_EQ(cmd(add, &kept), 0);
    kept.sent.clear();
    EXPECT_EQ(cmd({"pc", "del", "5"}, &kept, &out), 0) << out;
    EXPECT_EQ(kept.sent, del) << out;

    // pc add takes requests 3 to 7; pc del's are 8 to 12, the first the membership.
    for (int refuse = 9; refuse <= 12; refuse++) {
        SCOPED_TRACE(refuse);
        scripted m(refuse);
        m.memory.vlans = {10, 20, 30};   // made by vlan add
        ASSERT_EQ(cmd({"port", "vmnic2", "access", "20"}, &m), 0);
        ASSERT_EQ(cmd(add, &m), 0);
        m.sent.clear();
        out.clear();
        EXPECT_EQ(cmd({"pc", "del", "5"}, &m, &out), 1) << out;
        EXPECT_EQ(m.sent, del) << out;
        EXPECT_NE(out.find(refuse <= 10 ? "member vmnic1 (0x25014040): access VLAN 1 again: status 0x42\n"
                                        : "member vmnic2 (0x25014080): access VLAN 20 again: status 0x42\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(cmd({"pc", "del", "5"}, &m), 1) << "the channel is gone";
        EXPECT_EQ(cmd(add, &m), 0);
    }
}

// What 'port' gives a channel it gives its members, and a member that
// joins again carries the channel's VLAN of now.
TEST(SupCmds, APortCommandOnAChannelGoesToItsMembers)
{
    scripted m;
    m.memory.vlans = {10, 20, 30};   // made by vlan add
    ASSERT_EQ(cmd({"pc", "add", "5", "members", "vmnic1,vmnic2", "vlan", "10"}, &m), 0);
    m.sent.clear();
    std::string out;
    ASSERT_EQ(cmd({"port", "pc5", "access", "20"}, &m, &out), 0) << out;
    // The members and the channel stop forwarding on the channel's old VLAN.
    EXPECT_EQ(m.sent, (std::vector<std::string>{"148501 5 8=9 7=20 1=0", "148501 64 8=9 7=20 1=0", "148491 64:10=0 64:20=1",
                                                 "148501 128 8=9 7=20 1=0", "148491 128:10=0 128:20=1",
                                                 "148491 5:10=0 5:20=1"}));
    m.sent.clear();
    sup_cmds::notice(m.memory, 148502, link_status(0x25014040, 3));
    sup_cmds::notice(m.memory, 148502, link_status(0x25014040, 1));
    sup_cmds::keep_channels(&m, &out);
    EXPECT_EQ(m.sent, (std::vector<std::string>{"148493/1 64 v20"}));
}

// A port, a channel and its members end forwarding on what the last 'port'
// gave them and on nothing they had before (blocked first), a VLAN or a
// segment's bridge domain alike; a channel put in a segment carries no VLAN
// to a member that joins again.
TEST(SupCmds, APortForwardsOnlyOnWhatTheLastPortCommandGaveIt)
{
    using cmds = std::vector<std::vector<std::string>>;
    const std::vector<std::string> pc = {"pc", "add", "5", "members", "vmnic1,vmnic2", "vlan", "10"};
    const struct {
        cmds before;
        std::vector<std::string> last;
        std::vector<std::string> sent;   // by 'last'
    } cases[] = {
        {{{"port", "vmnic1", "access", "10"}},
         {"port", "vmnic1", "access", "20"},
         {"148501 64 8=9 7=20 1=0", "148491 64:10=0 64:20=1"}},
        {{{"port", "vm1", "access", "10"}}, {"port", "vm1", "segment", "5000"}, {"148501 2 8=9 26=5000 1=0", "148491 2:10=0 2:5000=1"}},
        {{{"port", "vm1", "segment", "5000"}}, {"port", "vm1", "access", "20"}, {"148501 2 8=9 7=20 1=0", "148491 2:5000=0 2:20=1"}},
        {{{"port", "vm1", "access", "10"}}, {"port", "vm1", "access", "10"}, {"148501 2 8=9 7=10 1=0", "148491 2:10=1"}},
        {{pc},
         {"port", "pc5", "segment", "5000"},
         {"148501 5 8=9 26=5000 1=0", "148501 64 8=9 26=5000 1=0", "148491 64:10=0 64:5000=1", "148501 128 8=9 26=5000 1=0",
          "148491 128:10=0 128:5000=1", "148491 5:10=0 5:5000=1"}},
        {{pc, {"port", "pc5", "segment", "5000"}},
         {"port", "pc5", "access", "20"},
         {"148501 5 8=9 7=20 1=0", "148501 64 8=9 7=20 1=0", "148491 64:5000=0 64:20=1", "148501 128 8=9 7=20 1=0",
          "148491 128:5000=0 128:20=1", "148491 5:5000=0 5:20=1"}},
        {{{"pc", "add", "5", "members", "vmnic1,vmnic2", "vlan", "10,20"}},
         {"port", "pc5", "access", "30"},
         {"148501 5 8=9 7=30 1=0", "148501 64 8=9 7=30 1=0", "148491 64:10=0 64:20=0 64:30=1", "148501 128 8=9 7=30 1=0",
          "148491 128:10=0 128:20=0 128:30=1", "148491 5:10=0 5:20=0 5:30=1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.last[1] + " " + c.last[3]);
        scripted m;
        m.memory.vlans = {10, 20, 30};   // made by vlan add
        m.memory.segments[5000] = {};     // made by segment add
        std::string out;
        for (const auto &b : c.before) ASSERT_EQ(cmd(b, &m, &out), 0) << out;
        m.sent.clear();
        EXPECT_EQ(cmd(c.last, &m, &out), 0) << out;
        EXPECT_EQ(m.sent, c.sent) << out;
    }

    scripted seg;
    seg.memory.vlans = {10};
    seg.memory.segments[5000] = {};
    ASSERT_EQ(cmd(pc, &seg), 0);
    ASSERT_EQ(cmd({"port", "pc5", "segment", "5000"}, &seg), 0);
    seg.sent.clear();
    sup_cmds::notice(seg.memory, 148502, link_status(0x25014040, 3));
    sup_cmds::notice(seg.memory, 148502, link_status(0x25014040, 1));
    std::string out;
    sup_cmds::keep_channels(&seg, &out);
    EXPECT_EQ(seg.sent, (std::vector<std::string>{"148493/1 64"})) << out;
}

// A 'port' on a channel refused part way exits 1 and leaves the channel
// recorded as the host has it: members the host moved carry the new VLAN,
// the others the old, and pc del takes both off them.
TEST(SupCmds, APortCommandRefusedOnAMemberKeepsTheChannelAsTheHostHasIt)
{
    // pc add takes requests 1 to 5; port pc5 access 20 sends 6 (the channel),
    // 7 and 8 (vmnic1), 9 and 10 (vmnic2), 11 (the channel's forwarding).
    const struct {
        int refuse;
        std::string vlans;   // pc del's membership
    } cases[] = {{7, " v10"}, {8, " v10 v20"}, {9, " v10 v20"}, {10, " v10 v20"}, {11, " v20"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.refuse);
        scripted m(c.refuse);
        m.memory.vlans = {10, 20};   // made by vlan add
        ASSERT_EQ(cmd({"pc", "add", "5", "members", "vmnic1,vmnic2", "vlan", "10"}, &m), 0);
        std::string out;
        EXPECT_EQ(cmd({"port", "pc5", "access", "20"}, &m, &out), 1) << out;
        m.sent.clear();
        out.clear();
        EXPECT_EQ(cmd({"pc", "del", "5"}, &m, &out), 0) << out;
        ASSERT_FALSE(m.sent.empty()) << out;
        EXPECT_EQ(m.sent[0], "148493/0 64 128" + c.vlans) << out;
    }
}

// The module's reports, as the supervisor acts on them: a member whose link
// went down (the module took it out) joins again when its link is back; a
// link-up of a member that never went down, or of a port in no channel,
// changes nothing. With LACP, the member starts it again and joins once its
// partner selected it; a member whose LACP the module brought down (its
// partner timed out) first leaves the channel.
TEST(SupCmds, AMemberJoinsItsChannelAgainWhenTheModuleReportsItBack)
{
    constexpr uint32_t VMNIC1 = 0x25014040, VMNIC2 = 0x25014080;
    scripted on;
    on.memory.vlans = {10, 20, 30};   // made by vlan add
    ASSERT_EQ(cmd({"pc", "add", "5", "members", "vmnic1,vmnic2", "vlan", "10"}, &on), 0);
    on.sent.clear();
    std::string out;
    const struct {
        uint32_t opcode;
        bytes payload;
        std::vector<std::string> sent;   // by the step after it
    } steps[] = {
        {148502, link_status(VMNIC2, 1), {}},          // up, never down
        {148502, link_status(0x25014100, 3), {}},      // no member
        {148502, link_status(VMNIC1, 3), {}},          // down: out, the link waited for
        {148502, link_status(VMNIC1, 1), {"148493/1 64 v10"}},
        {148502, link_status(VMNIC1, 1), {}},          // in again
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(on.sent.size());
        on.sent.clear();
        sup_cmds::notice(on.memory, st.opcode, st.payload);
        sup_cmds::keep_channels(&on, &out);
        sup_cmds::keep_channels(&on, &out);
        EXPECT_EQ(on.sent, st.sent) << out;
    }

    scripted lacp;
    lacp.memory.vlans = {10, 20, 30};   // made by vlan add
    lacp.lacp = {{VMNIC1, kAggregated}, {VMNIC2, kAggregated}};
    ASSERT_EQ(cmd({"pc", "add", "6", "members", "vmnic1,vmnic2", "vlan", "10", "lacp", "active"}, &lacp, &out), 0) << out;
    lacp.sent.clear();
    const bytes timed_out = sup_peer::tlv_writer().u32(92, VMNIC2).u32(93, 0x16000006).u32(94, 0).finish();
    sup_cmds::notice(lacp.memory, 148522, timed_out);
    lacp.lacp[VMNIC2] = kSelectedAlone;
    for (int i = 0; i < 4; i++) sup_cmds::keep_channels(&lacp, &out);
    EXPECT_EQ(lacp.sent, (std::vector<std::string>{"148493/0 128 v10", "148523 128", "148527", "148527"})) << out;
    lacp.sent.clear();
    lacp.lacp[VMNIC2] = kAggregated;
    for (int i = 0; i < 3; i++) sup_cmds::keep_channels(&lacp, &out);
    EXPECT_EQ(lacp.sent, (std::vector<std::string>{"148527", "148493/1 128 v10", "148524 128", "148525 128"})) << out;
    EXPECT_NE(out.find("member vmnic2 (0x25014080): collecting and distributing again\n"), std::string::npos) << out;

    // A report that comes while a step's own request is out holds over the
    // step's older view: a member whose link went down as it joined again
    // waits for its link, one whose LACP went down as it took the enables
    // leaves again.
    on.sent.clear();
    sup_cmds::notice(on.memory, 148502, link_status(VMNIC1, 3));
    sup_cmds::notice(on.memory, 148502, link_status(VMNIC1, 1));
    on.during[148493] = {148502, link_status(VMNIC1, 3)};
    sup_cmds::keep_channels(&on, &out);
    sup_cmds::notice(on.memory, 148502, link_status(VMNIC1, 1));
    sup_cmds::keep_channels(&on, &out);
    EXPECT_EQ(on.sent, (std::vector<std::string>{"148493/1 64 v10", "148493/1 64 v10"})) << out;
    lacp.sent.clear();
    sup_cmds::notice(lacp.memory, 148522, timed_out);
    lacp.during[148524] = {148522, timed_out};
    for (int i = 0; i < 5; i++) sup_cmds::keep_channels(&lacp, &out);
    EXPECT_EQ(lacp.sent, (std::vector<std::string>{"148493/0 128 v10", "148523 128", "148527", "148493/1 128 v10",
                                                    "148524 128", "148525 128", "148493/0 128 v10"}))
        << out;
}

// LACP bundles the members only once their partner, as the host sees it,
// selected them (the host's own flag is not the partner's word), and the
// channel is made only once both sides of every member collect and
// distribute; else the command fails with everything undone.
TEST(SupCmds, AnLacpChannelIsMadeOnlyWhenItCarriesFramesBothWays)
{
    const std::vector<std::string> add = {"pc", "add", "6", "members", "vmnic1,vmnic2", "vlan", "10", "lacp", "active"};
    const struct {
        lacp_rec rec;
        int rc;
        const char *line;
        bool bundled;
    } cases[] = {
        {kSelectedAlone, 1, "no partner selected the members in time\n", false},
        {kInSyncNotCollecting, 1, "the channel carries no frames both ways in time\n", true},
        {kAggregated, 0, "member vmnic2 (0x25014080): collecting and distributing, and its partner\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        scripted m;
        m.memory.vlans = {10, 20, 30};   // made by vlan add
        m.lacp = {{0x25014040, c.rec}, {0x25014080, c.rec}};
        std::string out;
        EXPECT_EQ(cmd(add, &m, &out), c.rc) << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        auto sent = [&](const std::string &what) { return std::count(m.sent.begin(), m.sent.end(), what); };
        EXPECT_EQ(sent("148493/1 64 128 v10"), c.bundled ? 1 : 0);
        if (c.rc == 0) continue;
        EXPECT_EQ(sent("148493/0 64 128 v10"), c.bundled ? 1 : 0) << "the members out of the channel again";
        EXPECT_EQ(sent("148526 64") + sent("148526 128"), 2) << "LACP off on both";
        EXPECT_EQ(sent("148501 64 8=9 7=1") + sent("148501 128 8=9 7=1"), 2) << "both members as they were";
        EXPECT_EQ(cmd({"pc", "del", "6"}, &m), 1) << "nothing was made";
    }
}

// The hash every channel spreads its flows by, by name or number, for every
// module; and the member a described flow takes, named as the command
// named it.
TEST(SupCmds, TheHashAndAFlowsMemberAreAskedOfTheModule)
{
    scripted m;
    m.memory.vlans = {10, 20, 30};   // made by vlan add
    ASSERT_EQ(cmd({"pc", "add", "5", "members", "vmnic1,vmnic2", "vlan", "10"}, &m), 0);
    const struct {
        std::vector<std::string> argv;
        std::string sent;
        const char *line;
    } cases[] = {
        {{"pc", "hash", "src-dst-ip"}, "68614 algo 18 modules 256", "channels hash by src-dst-ip (18): status 0x0\n"},
        {{"pc", "hash", "12"}, "68614 algo 12 modules 256", "channels hash by src-dst-ip-port (12): status 0x0\n"},
        {{"pc", "flow", "5", "dst-ip", "10.0.0.9", "dport", "80", "vlan", "10", "src-mac", "02:00:00:00:00:07"},
         "68620 pc 16000005 sg 0 flags 0xb2 vlan 10 dst 0a000009 sport 0 dport 80 smac 07",
         "channel 5, sub-group 0: the flow leaves on vmnic2 (0x25014080), hash 3\n"},
        {{"pc", "flow", "5", "sub-group", "2", "dst-mac", "01:00:5e:00:00:01"},
         "68620 pc 16000005 sg 2 flags 0x1 vlan 0 dst 00000000 sport 0 dport 0 smac 00",
         "channel 5, sub-group 2: the flow leaves on vmnic2 (0x25014080), hash 3\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sent);
        m.sent.clear();
        std::string out;
        EXPECT_EQ(cmd(c.argv, &m, &out), 0) << out;
        EXPECT_EQ(m.sent, std::vector<std::string>{c.sent});
        EXPECT_EQ(out, c.line);
    }
    for (const std::vector<std::string> &bad : std::vector<std::vector<std::string>>{
             {"pc", "hash", "21"}, {"pc", "hash", "src-ltl"}, {"pc", "hash"}, {"pc", "flow", "5", "sport", "70000"},
             {"pc", "flow", "5", "src-mac", "02:00:00"}, {"pc", "flow", "0"}}) {
        m.sent.clear();
        EXPECT_EQ(cmd(bad, &m), 2) << bad.back();
        EXPECT_TRUE(m.sent.empty());
    }
}

// The host's tunnel endpoint is the VN segment setting (27) of its NIC, and
// an uplink's MTU goes before the port is enabled.
TEST(SupCmds, PortSettingsGoInOnePortCommand)
{
    const struct {
        std::vector<std::string> argv;
        std::string sent;
        const char *line;
    } cases[] = {
        {{"vtep", "add", "vmk2"}, "148501 16 27=1", "port vmk2 (0x1c000010): VXLAN tunnel endpoint on: status 0x0\n"},
        {{"vtep", "del", "vmk2"}, "148501 16 27=0", "port vmk2 (0x1c000010): VXLAN tunnel endpoint off: status 0x0\n"},
        {{"port", "vmnic1", "access", "20", "mtu", "1500"}, "148501 64 8=9 7=20 6=1500 1=0",
         "port vmnic1 (0x25014040): access VLAN 20, MTU 1500, enabled: status 0x0\n"},
        {{"port", "vm1", "access", "10"}, "148501 2 8=9 7=10 1=0", "port vm1 (0x1c000002): access VLAN 10, enabled: status 0x0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sent);
        scripted m;
        ASSERT_EQ(cmd({"vlan", "add", "10"}, &m), 0);
        ASSERT_EQ(cmd({"vlan", "add", "20"}, &m), 0);
        m.sent.clear();
        std::string out;
        EXPECT_EQ(cmd(c.argv, &m, &out), 0) << out;
        ASSERT_FALSE(m.sent.empty());
        EXPECT_EQ(m.sent[0], c.sent);
        EXPECT_EQ(out.substr(0, out.find('\n') + 1), c.line);
    }
    scripted refused(1);
    std::string out;
    EXPECT_EQ(cmd({"vtep", "add", "vmk2"}, &refused, &out), 1);
    EXPECT_EQ(out, "port vmk2 (0x1c000010): VXLAN tunnel endpoint on: status 0x42\n");
}

}  // namespace

namespace {

// What the supervisor itself refuses: exit 1 with its reason, nothing sent.
TEST(SupCmds, WhatWouldCutAPortOffIsRefusedBeforeAnythingIsSent)
{
    const struct {
        std::vector<std::string> argv;
        const char *line;
    } cases[] = {
        {{"port", "vm1", "access", "77"}, "refused: VLAN 77 was not made by this supervisor (vlan add 77 first)\n"},
        {{"port", "vm1", "segment", "9999"},
         "refused: segment bridge domain 9999 was not made by this supervisor (segment add first)\n"},
        {{"port", "vm1", "access", "1", "mtu", "1500"}, "refused: vm1 is not an uplink; only an uplink's MTU applies\n"},
        {{"vlan", "del", "1"}, "VLAN 1 was not made by this supervisor\n"},
        {{"vlan", "del", "999"}, "VLAN 999 was not made by this supervisor\n"},
        {{"vlan", "add", "1"}, "VLAN 1 is made already (remove it first)\n"},
        {{"span", "add", "5", "src", "vm1", "dst", "vm1", "vlan", "10"},
         "refused: the destination vm1 is also a source (it would get copies instead of its own frames)\n"},
        {{"span", "add", "5", "src", "vm3,vm1", "dst", "vm1", "vlan", "10"},
         "refused: the destination vm1 is also a source (it would get copies instead of its own frames)\n"},
        {{"vtep", "add", "vm1"}, "refused: vm1 is not a host kernel NIC\n"},
        {{"vtep", "add", "vmnic1"}, "refused: vmnic1 is not a host kernel NIC\n"},
        {{"vsn", "add", "1", "ip", "10.77.0.3", "vlan", "10", "path", "5", "port", "vmnic1"},
         "refused: vmnic1 is not a virtual machine's port\n"},
        {{"vsn", "add", "1", "ip", "10.77.0.3", "vlan", "10", "path", "5", "port", "vmk2"},
         "refused: vmk2 is not a virtual machine's port\n"},
        {{"vsn", "add", "1", "ip", "10.77.0.3", "vlan", "10", "path", "5", "port", "pc5"},
         "refused: pc5 is not a virtual machine's port\n"},
        {{"vsn", "del", "1"}, "service node 1 was not made by this supervisor\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        scripted m;
        std::string out;
        EXPECT_EQ(cmd(c.argv, &m, &out), 1);
        EXPECT_EQ(out, c.line);
        EXPECT_TRUE(m.sent.empty());
    }
}

// A second copy, and a path or port another node holds, are refused: each
// would be undone by the first's removal.
TEST(SupCmds, WhatIsMadeAlreadyOrHeldByAnotherNodeIsRefused)
{
    scripted m;
    std::string out;
    ASSERT_EQ(cmd({"vlan", "add", "10"}, &m, &out), 0) << out;
    EXPECT_EQ(out, "VLAN 10 made: status 0x0\n");
    ASSERT_EQ(cmd({"vsn", "add", "1", "ip", "10.77.0.3", "vlan", "10", "path", "5", "port", "vm1"}, &m, &out), 0) << out;
    m.sent.clear();
    const struct {
        std::vector<std::string> argv;
        const char *line;
    } cases[] = {
        {{"vlan", "add", "10"}, "VLAN 10 is made already (remove it first)\n"},
        {{"vsn", "add", "2", "ip", "10.77.0.3", "vlan", "10", "path", "6", "port", "vm1"},
         "refused: vm1 is bound to service node 1's path 5\n"},
        {{"vsn", "add", "3", "ip", "10.77.0.3", "vlan", "10", "path", "5", "port", "vm3"},
         "refused: path 5 is service node 1's\n"},
        {{"vsn", "add", "1", "ip", "10.77.0.3", "vlan", "10", "path", "7", "port", "vm3"},
         "service node 1 is made already (remove it first)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        out.clear();
        EXPECT_EQ(cmd(c.argv, &m, &out), 1);
        EXPECT_EQ(out, c.line);
        EXPECT_TRUE(m.sent.empty());
    }
    // Removed, the VLAN may be made again.
    EXPECT_EQ(cmd({"vlan", "del", "10"}, &m), 0);
    EXPECT_EQ(cmd({"vlan", "add", "10"}, &m), 0);
}

// A refusal names the agent's answer; an unanswered request says so, and
// nothing of what it asked for is kept.
TEST(SupCmds, ARefusalNamesItsStatusAndNoAnswerIsSaidAsSuch)
{
    const struct {
        std::vector<std::string> argv;
        const char *refused, *unanswered;
    } cases[] = {
        {{"vlan", "add", "20"}, "VLAN 20 not made: refused with status 0x42\n", "VLAN 20 not made: no answer\n"},
        {{"segment", "add", "5000", "id", "6500", "group", "239.1.1.3"},
         "segment 6500 (bridge domain 5000) not made: refused with status 0x42\n",
         "segment 6500 (bridge domain 5000) not made: no answer\n"},
        {{"span", "add", "3", "src", "vm1", "dst", "vm3", "vlan", "10"}, "session 3: status 0x42\nrefused by the module\n",
         "session 3: no answer\nno answer from the module\n"},
        {{"vsn", "add", "1", "ip", "10.77.0.3", "vlan", "10", "path", "5", "port", "vm1"},
         "service bridge domain: result 0x42\nrefused by the module\n", "service bridge domain: no answer\nno answer from the module\n"},
        {{"vtep", "add", "vmk2"}, "port vmk2 (0x1c000010): VXLAN tunnel endpoint on: status 0x42\n",
         "port vmk2: no answer from the module\n"},
        // The markdown maps go first; refused, no policy follows.
        {{"qos", "add", "7", "port", "vm1", "udp-dport", "5000", "police", "1m", "burst", "15000", "exceed", "markdown"},
         "the host's markdown maps, every DSCP to 0: status 0x42\n", "the host's markdown maps, every DSCP to 0: no answer\n"},
    };
    for (const auto &c : cases) {
        for (bool silent : {false, true}) {
            SCOPED_TRACE(c.argv[0] + (silent ? " unanswered" : " refused"));
            scripted m(1);
            m.silent = silent;
            std::string out;
            EXPECT_EQ(cmd(c.argv, &m, &out), 1);
            EXPECT_EQ(out, silent ? c.unanswered : c.refused);
            if (c.argv[0] == "qos") {
                EXPECT_EQ(m.sent.size(), 1u) << "no policy after refused maps";
                continue;
            }
            // Nothing stays: the same command is taken afresh.
            m.silent = false;
            out.clear();
            EXPECT_EQ(cmd(c.argv, &m, &out), 0) << out;
        }
    }
    // A removal the agent refuses keeps the VLAN, and says so.
    scripted m(2);
    ASSERT_EQ(cmd({"vlan", "add", "30"}, &m), 0);
    std::string out;
    EXPECT_EQ(cmd({"vlan", "del", "30"}, &m, &out), 1);
    EXPECT_EQ(out, "VLAN 30 not removed: refused with status 0x42\n");
    EXPECT_EQ(cmd({"vlan", "del", "30"}, &m), 0);
}

// A node is forgotten only once its removal was answered with success, and
// the command sends the fail mode it was given.
TEST(SupCmds, AServiceNodeIsForgottenOnlyOnceItsRemovalSucceeded)
{
    scripted m;
    std::string out;
    ASSERT_EQ(cmd({"vsn", "add", "1", "ip", "10.77.0.3", "vlan", "10", "path", "5", "port", "vm1", "fail", "closed"}, &m, &out), 0)
        << out;
    EXPECT_EQ(m.sent, (std::vector<std::string>{"vsn 1 bd 10", "vsn 2 node 1 on fail 0", "vsn 27 path 5 on", "vsn 3 bind 2"}));
    m.silent = true;
    out.clear();
    EXPECT_EQ(cmd({"vsn", "del", "1"}, &m, &out), 1);
    EXPECT_EQ(out, "port unbound: no answer\npath removed: no answer\nnode removed: no answer\n"
                   "service node 1 is kept: vsn del 1 again\n");
    m.silent = false;
    m.sent.clear();
    EXPECT_EQ(cmd({"vsn", "del", "1"}, &m, &out), 0) << out;
    EXPECT_EQ(m.sent, (std::vector<std::string>{"vsn 3 unbind 2", "vsn 27 path 5 off", "vsn 2 node 1 off"}));
    EXPECT_EQ(cmd({"vsn", "del", "1"}, &m), 1) << "forgotten now";
}

// The service bridge domain is set only when it changes, and a refused
// later step gives back the one it replaced.
TEST(SupCmds, TheServiceBridgeDomainIsUndoneToTheOneBefore)
{
    scripted m(6);   // the second node's own message
    ASSERT_EQ(cmd({"vsn", "add", "1", "ip", "10.77.0.3", "vlan", "10", "path", "5", "port", "vm1"}, &m), 0);
    m.sent.clear();
    std::string out;
    EXPECT_EQ(cmd({"vsn", "add", "2", "ip", "10.77.0.4", "vlan", "20", "path", "6", "port", "vm3"}, &m, &out), 1);
    EXPECT_EQ(m.sent, (std::vector<std::string>{"vsn 1 bd 20", "vsn 2 node 2 on fail 1", "vsn 1 bd 10"})) << out;
    m.sent.clear();
    ASSERT_EQ(cmd({"vsn", "add", "3", "ip", "10.77.0.4", "vlan", "10", "path", "6", "port", "vm3"}, &m, &out), 0) << out;
    EXPECT_EQ(m.sent.at(0), "vsn 2 node 3 on fail 1") << "the bridge domain is the one set already";
}

}  // namespace
