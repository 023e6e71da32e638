// The supervisor's configuration commands against a scripted module: a
// malformed argument sends nothing and exits 2, a refused step undoes the
// steps before it in reverse and exits 1, and a removal sends the steps of
// what was made the other way round.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sup_cmds.h"
#include "sup_msgs_agents.h"
#include "sup_msgs_pc.h"

namespace {

using sup_cmds::bytes;

// Answers every request with status 0 but the 'refuse'-th (from 1), and
// records each as (opcode, action): the SPAN messages' action is the first
// u32 of their array, TLV 1 or 3.
class scripted : public sup_cmds::link {
public:
    explicit scripted(int refuse = 0) : refuse_(refuse) {}
    std::optional<bytes> request(uint32_t opcode, const bytes &payload) override
    {
        sup_peer::tlv_view v;
        uint32_t action = 99;
        const uint32_t st = ++n_ == refuse_ ? 0x42 : 0;
        if (opcode == 148493) {
            // A membership change is echoed with a status per member: the
            // last one refused when this request is.
            uint8_t oper = 0;
            uint32_t token = 0;
            std::vector<sup_peer::pc_member> m;
            if (!sup_peer::parse_pc_memb(payload, &oper, &token, &m)) return std::nullopt;
            std::string who;
            for (const sup_peer::pc_member &e : m) who += " " + std::to_string(e.if_index & 0xFF);
            sent.push_back("148493/" + std::to_string(oper) + who);
            if (!m.empty()) m.back().status = st;
            return sup_peer::build_pc_memb(oper, token, m);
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
        return port == "vm1" ? 0x1c000002 : port == "vm3" ? 0x1c000004 : 0;
    }
    void wait(int) override {}
    std::vector<std::string> sent;

private:
    int refuse_, n_ = 0;
    std::optional<bytes> last_;
};

int cmd(const std::vector<std::string> &argv, sup_cmds::link *l, std::string *out = nullptr)
{
    std::string o;
    return sup_cmds::run(argv, l, out != nullptr ? out : &o);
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
        {"flowmon", "add", "8", "port", "vm1", "exporter", "127.0.0.1"},          // no collector port
        {"dhcps", "add", "10", "circuit", "vm1"},
        {"segment", "add", "5000", "id", "6500"},                                 // neither group nor VTEPs
        {"segment", "add", "5000", "id", "6500", "group", "10.0.0.1"},            // not multicast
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

TEST(SupCmds, AChannelMemberRefusedTakesTheOthersOutAgain)
{
    const std::vector<std::string> add = {"pc", "add", "5", "members", "vmnic1,vmnic2", "vlan", "10"};
    scripted refused(1);
    std::string out;
    EXPECT_EQ(cmd(add, &refused, &out), 1) << out;
    // vmnic1 (index ...40) was taken, vmnic2 (...80) refused: vmnic1 leaves again.
    EXPECT_EQ(refused.sent, (std::vector<std::string>{"148493/1 64 128", "148493/0 64"}));
    EXPECT_EQ(cmd({"pc", "del", "5"}, &refused), 1) << "nothing was made";

    scripted taken;
    ASSERT_EQ(cmd(add, &taken), 0);
    EXPECT_EQ(cmd(add, &taken), 1) << "a channel made already";
    taken.sent.clear();
    EXPECT_EQ(cmd({"pc", "del", "5"}, &taken), 0);
    EXPECT_EQ(taken.sent, (std::vector<std::string>{"148493/0 64 128"}));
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
        {{"vtep", "add", "vm3"}, "148501 4 27=1", "port vm3 (0x1c000004): VXLAN tunnel endpoint on: status 0x0\n"},
        {{"vtep", "del", "vm3"}, "148501 4 27=0", "port vm3 (0x1c000004): VXLAN tunnel endpoint off: status 0x0\n"},
        {{"port", "vmnic1", "access", "20", "mtu", "1500"}, "148501 64 8=9 7=20 6=1500 1=0",
         "port vmnic1 (0x25014040): access VLAN 20, MTU 1500, enabled: status 0x0\n"},
        {{"port", "vm1", "access", "10"}, "148501 2 8=9 7=10 1=0", "port vm1 (0x1c000002): access VLAN 10, enabled: status 0x0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sent);
        scripted m;
        std::string out;
        EXPECT_EQ(cmd(c.argv, &m, &out), 0) << out;
        ASSERT_FALSE(m.sent.empty());
        EXPECT_EQ(m.sent[0], c.sent);
        EXPECT_EQ(out.substr(0, out.find('\n') + 1), c.line);
    }
    scripted refused(1);
    std::string out;
    EXPECT_EQ(cmd({"vtep", "add", "vm3"}, &refused, &out), 1);
    EXPECT_EQ(out, "port vm3 (0x1c000004): VXLAN tunnel endpoint on: status 0x42\n");
}

}  // namespace
