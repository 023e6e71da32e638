// The EVB station inside corvald on a running host, as the supervisor runs
// it: the supervisor test peer behind vmnic0 takes the host, acknowledges the
// virtual ports' attaches, configures uplinks 20, 25 and 30 as trunks and
// relay candidates and bundles 25 into port channel 561, and switches EVB on
// and off, sets its parameters and reads its show records over the link.
// The scripted bridge stands behind uplink 20 (its namespace's eth0) and
// answers the station's VDP; four namespaces behind virtual ports sit on two
// segments, two on each, and ping across their segment. Every ECP frame the
// bridge saw is read again by tshark. Root only.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "if_index.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"
#include "sup_msgs_agents.h"
#include "sup_msgs_pc.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;
using suptest::bytes;

constexpr uint32_t OPC_EVB_STATUS = 0x45C01, OPC_EVB_PARAMS = 0x45C02, OPC_EVB_CMD = 0x45C03;
constexpr uint32_t OPC_PC_MEMB = 148493, SAP_SYSLOG = 52;
constexpr uint32_t CMD_ENABLE = 1, CMD_MODE = 8, MODE_ACCESS = 9, CMD_SWBD = 26, CMD_RELAY = 34;
constexpr uint32_t OP_ADD_BD = 4, OP_GET_MAC = 68, OP_PC_OF_IFINDEX = 271;
constexpr uint32_t BRIDGE_UPLINK = 3, MEMBER_UPLINK = 8, OTHER_UPLINK = 13;   // LTLs 20, 25, 30
constexpr uint32_t STATION_LTL = 8;
constexpr uint16_t ASSIGNED_VID = 300;
const char kVmUuid[] = "4201a3b4-56c7-8d9e-f012-3456789abcde";
const char kLost[] = "Uplink Relay Port Lost, VDP Packets will not be going to the bridge";

struct segment_def {
    uint32_t swbd, id;
    const char *name;
};
constexpr segment_def kSegments[2] = {{5100, 7100, "evb-seg-a"}, {5200, 7200, "evb-seg-b"}};

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

std::string missing()
{
    if (std::string why = netns_ports::missing(); !why.empty()) return why;
    if (sh("/usr/bin/python3 -c 'import scapy'") != 0)
        return "needs the system's python3-scapy (apt-get install -y python3-scapy)";
    if (sh("command -v tshark") != 0) return "needs tshark (apt-get install -y tshark)";
    return "";
}

std::string hex(const std::string &s) { return suptest::hex(bytes(s.begin(), s.end())); }

std::string mac_text(const uint8_t *m)
{
    char t[18];
    snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

// The value of 'key=' in an event line ("" when absent).
std::string field(const std::string &line, const std::string &key)
{
    size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 2;
    return line.substr(at, line.find(' ', at) - at);
}

// A segment bridge domain carried with encapsulation mode 1, so that its
// ports are the station's to associate.
bool make_vdp_segment(const segment_def &s)
{
    uint8_t bd[KR_BD_INFO_SIZE] = {};
    kr_put_le16(bd + KR_BDI_VDC, 1);
    kr_put_le32(bd + KR_BDI_SEGMENT_ID, s.id);
    kr_put_le32(bd + KR_BDI_ENCAP_MODE, 1);
    kr_put_le32(bd + KR_BDI_SWBD, s.swbd);
    kr_put_le16(bd + KR_BDI_BD_TYPE, 1);
    bd[KR_BDI_SEGMENT_MODE] = 1;
    memcpy(bd + KR_BDI_NAME, s.name, strlen(s.name));
    return kr_dpa_call_indirect1(OP_ADD_BD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd, nullptr) == 0;
}

uint16_t native_vlan(uint32_t ltl)
{
    uint8_t info[KR_PORT_INFO_SIZE] = {};
    // The resolved view: the VLAN the port uses.
    if (kr_dpa_call_indirect1(KR_OP_GET_PORT_INFO, ltl | (1u << 25), 1, info, sizeof info, nullptr) != 0) return 0xFFFF;
    return kr_get_le16(info + KR_PI_NATIVE_VLAN);
}

uint32_t dp_u32(uint32_t op, uint32_t arg)
{
    uint8_t w[4] = {};
    if (kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_OUT, w, sizeof w, nullptr) != 0) return 0xFFFFFFFF;
    return kr_get_le32(w);
}

// The scripted bridge (evb_bridge.py) in a namespace, on its interface eth0.
class bridge_proc {
public:
    bridge_proc(const std::string &ns, const std::string &station, const std::string &pcap) : pcap_(pcap)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execlp("ip", "ip", "netns", "exec", ns.c_str(), "/usr/bin/python3", KR_EVB_BRIDGE, "--iface", "eth0",
                   "--station", station.c_str(), "--pcap", pcap.c_str(), (char *)nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        fcntl(from_, F_SETFL, O_NONBLOCK);
    }
    ~bridge_proc()
    {
        if (to_ >= 0) {
            if (write(to_, "quit\n", 5) != 5) {}
            close(to_);
        }
        if (pid_ > 0) {
            for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; i++) usleep(100000);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (from_ >= 0) close(from_);
    }
    bridge_proc(const bridge_proc &) = delete;
    bridge_proc &operator=(const bridge_proc &) = delete;

    void read()
    {
        char buf[4096];
        ssize_t n;
        while (from_ >= 0 && (n = ::read(from_, buf, sizeof buf)) > 0) {
            partial_.append(buf, (size_t)n);
            size_t at;
            while ((at = partial_.find('\n')) != std::string::npos) {
                events.push_back(partial_.substr(0, at));
                partial_.erase(0, at + 1);
            }
        }
    }
    bool send(const std::string &command)
    {
        std::string line = command + "\n";
        return to_ >= 0 && write(to_, line.data(), line.size()) == (ssize_t)line.size();
    }
    // The events since 'from' that start with 'prefix'.
    std::vector<std::string> seen(const std::string &prefix, size_t from = 0) const
    {
        std::vector<std::string> out;
        for (size_t i = from; i < events.size(); i++)
            if (events[i].compare(0, prefix.size(), prefix) == 0) out.push_back(events[i]);
        return out;
    }
    const std::string &pcap() const { return pcap_; }
    std::vector<std::string> events;

private:
    std::string pcap_, partial_;
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

class EvbStation : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = missing(); !why.empty()) GTEST_SKIP() << why;
        n = std::make_unique<netns_ports>("evbst");
        ASSERT_TRUE(n->ready());
        ASSERT_TRUE(n->start()) << n->host().agent_messages();
        for (uint32_t u : {BRIDGE_UPLINK, MEMBER_UPLINK, OTHER_UPLINK}) uplinks.push_back(&n->add_uplink(u));
        ASSERT_FALSE(HasFailure());
        ASSERT_NO_FATAL_FAILURE(configure());

        // Two virtual ports on each segment, their attaches acknowledged.
        // The first port of each segment's VM has a BIOS UUID.
        for (int i = 0; i < 4; i++) vms.push_back(&n->add_vnic(i % 2 == 0 ? kVmUuid : ""));
        ASSERT_FALSE(HasFailure());
        for (ns_port *v : vms) ASSERT_TRUE(n->acknowledged(*v)) << v->name;

        uint8_t mac[6] = {};
        uint32_t count = sizeof mac;
        ASSERT_EQ(kr_dpa_call_indirect1(OP_GET_MAC, STATION_LTL, KR_DPA_COPY_OUT | KR_DPA_COUNTED, mac, 0, &count), 0);
        station = mac_text(mac);
        bridge = std::make_unique<bridge_proc>(uplinks[0]->ns, station, n->host().root() + "/bridge.pcap");
        ASSERT_TRUE(until([&] { return !bridge->seen("ready").empty(); }, 20)) << "the bridge did not start";
        ASSERT_TRUE(to_bridge("ack auto"));
        ASSERT_TRUE(to_bridge("vdp clean " + std::to_string(ASSIGNED_VID)));
    }
    // The supervisor's configuration: the two segments; the uplinks trunks on
    // native VLAN 1, enabled and offered as relay candidates by its port
    // commands; 25 bundled into the host's first port channel.
    void configure()
    {
        for (const segment_def &s : kSegments) ASSERT_TRUE(make_vdp_segment(s)) << s.name;
        std::string list;
        for (ns_port *u : uplinks) list += " " + std::to_string(u->ltl);
        std::string said = krtest::run(std::string(KR_PORT_AGENT) + " --root " + n->host().root() + " trunk 1 100" +
                                       list + " 2>&1");
        for (ns_port *u : uplinks) ASSERT_NE(said.find(std::to_string(u->ltl) + " ltl"), std::string::npos) << said;
        for (ns_port *u : uplinks) ASSERT_TRUE(port_cmd(*u, {{CMD_ENABLE, 0}, {CMD_RELAY, 1}})) << u->name;
        ASSERT_TRUE(membership(1, *uplinks[1])) << n->host().agent_messages();
        ASSERT_EQ(dp_u32(OP_PC_OF_IFINDEX, channel_if(1)), 561u);
    }
    void TearDown() override
    {
        bridge.reset();
        n.reset();
    }

    static uint32_t channel_if(uint32_t channel)
    {
        if_index_t i = 0;
        if_index_eth_port_channel_init(&i, channel);
        return i;
    }
    // Uplink 'u' added to (1) or removed from (0) the first channel; true
    // once the module answered 0 for it.
    bool membership(uint8_t oper, const ns_port &u)
    {
        const uint32_t token = ++token_;
        n->sup().send_raw(OPC_PC_MEMB, sup_peer::build_pc_memb_vlans(oper, token, {1}, {{u.ifindex, channel_if(1), 0}}),
                          token);
        bytes answer;
        if (!n->until([&] {
                for (const sup_link::sup_session::answer &a : n->sup().answers)
                    if (a.opcode == OPC_PC_MEMB && (a.rr_token & 0x7FFFFFFF) == token) {
                        answer = a.payload;
                        return true;
                    }
                return false;
            }, 10))
            return false;
        uint8_t o = 0;
        uint32_t t = 0;
        std::vector<sup_peer::pc_member> back;
        return sup_peer::parse_pc_memb(answer, &o, &t, &back) && back.size() == 1 && back[0].status == 0;
    }
    bool port_cmd(const ns_port &p, const std::vector<std::pair<uint32_t, uint32_t>> &cmds)
    {
        sup_peer::port_cmd_msg req;
        req.intfs = {netns_ports::entry(p, cmds)};
        std::optional<sup_peer::port_cmd_msg> back = n->command(req);
        if (!back || back->status != 0) return false;
        for (const sup_peer::port_cmd_intf &e : back->intfs)
            if (e.status != 0) return false;
        return true;
    }
    // The port into segment 's' as the supervisor moves it: an access port of
    // its software bridge domain, enabled, forwarding on it.
    bool into_segment(const ns_port &p, const segment_def &s)
    {
        return port_cmd(p, {{CMD_MODE, MODE_ACCESS}, {CMD_SWBD, s.swbd}, {CMD_ENABLE, 0}}) &&
               netns_ports::forward_vlan(p, s.swbd);
    }
    // Keeps the exchange and the bridge going until 'f' holds.
    bool until(const std::function<bool()> &f, int seconds = 20)
    {
        return n->until([&] {
            bridge->read();
            return f();
        }, seconds);
    }
    void settle(int seconds)
    {
        until([] { return false; }, seconds);
    }
    bool to_bridge(const std::string &command)
    {
        size_t before = bridge->seen("ok " + command).size();
        return bridge->send(command) && until([&] { return bridge->seen("ok " + command).size() > before; }, 10);
    }
    void status(uint32_t word) { n->sup().send_raw(OPC_EVB_STATUS, sup_peer::build_evb_status(word), ++token_); }
    void params(const uint8_t p[4], const uint8_t mac[6])
    {
        n->sup().send_raw(OPC_EVB_PARAMS, sup_peer::build_evb_params(p, mac), ++token_);
    }
    // Command 'cmd' and its reply, none when none came within 'seconds'.
    std::optional<bytes> command(uint32_t cmd, uint32_t ifindex, int seconds = 10)
    {
        const uint32_t token = ++token_;
        n->sup().send_raw(OPC_EVB_CMD, sup_peer::build_evb_cmd(cmd, ifindex, 1), token);
        bytes answer;
        if (!until([&] {
                for (const sup_link::sup_session::answer &a : n->sup().answers)
                    if (a.opcode == OPC_EVB_CMD && (a.rr_token & 0x7FFFFFFF) == token) {
                        answer = a.payload;
                        return true;
                    }
                return false;
            }, seconds))
            return std::nullopt;
        return answer;
    }
    // The VSI TLVs of 'type' the bridge heard since event 'from', by MAC.
    std::map<std::string, std::vector<std::string>> tlvs(uint32_t type, size_t from) const
    {
        std::map<std::string, std::vector<std::string>> out;
        for (const std::string &t : bridge->seen("vdp tlv ", from))
            if (field(t, "type") == std::to_string(type)) out[field(t, "mac")].push_back(t);
        return out;
    }
    bool heard_all(uint32_t type, size_t from) const
    {
        std::map<std::string, std::vector<std::string>> got = tlvs(type, from);
        for (const ns_port *v : vms)
            if (got.count(v->mac) == 0) return false;
        return true;
    }
    std::vector<std::string> syslogs() const
    {
        std::vector<std::string> out;
        for (const auto &m : n->sup().notifications) {
            std::string text(m.payload.begin(), m.payload.end());
            if (m.h.dst_sap == SAP_SYSLOG && text.find(kLost) != std::string::npos) out.push_back(text);
        }
        return out;
    }
    const segment_def &segment_of(size_t i) const { return kSegments[i / 2]; }

    std::unique_ptr<netns_ports> n;
    std::unique_ptr<bridge_proc> bridge;
    std::vector<ns_port *> uplinks, vms;
    std::string station;
    uint32_t token_ = 0x45000;
};

TEST_F(EvbStation, TheSupervisorSwitchesTheStationAndItsSegmentPortsAssociateAtTheBridge)
{
    // Segment ports while EVB is off: nothing reaches the bridge, and the
    // parameters are not taken.
    for (size_t i = 0; i < vms.size(); i++) ASSERT_TRUE(into_segment(*vms[i], segment_of(i))) << vms[i]->name;
    const uint8_t p[4] = {22, 21, 12, 5}, dmac[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
    params(p, dmac);
    EXPECT_FALSE(command(1, 0, 2).has_value()) << "no show answer while EVB is off";
    EXPECT_TRUE(bridge->seen("rx ").empty());

    // On: every attached segment port associates through uplink 20, to the
    // station discovery group address, and takes the VID the bridge assigns.
    size_t from = bridge->events.size();
    status(1);
    ASSERT_TRUE(until([&] { return heard_all(3, from); })) << n->host().agent_messages();
    for (const auto &[mac, got] : tlvs(3, from)) {
        size_t i = 0;
        while (i < vms.size() && vms[i]->mac != mac) i++;
        ASSERT_LT(i, vms.size()) << mac;
        EXPECT_EQ(field(got[0], "seg"), std::to_string(segment_of(i).id)) << got[0];
    }
    // Each port's VM identity from its attach record: the VM's name, and the
    // first 16 bytes of its UUID as the instance where it has one.
    std::map<std::string, std::string> org;
    for (const std::string &o : bridge->seen("vdp org ", from)) org[field(o, "mac")] = o;
    for (size_t i = 0; i < vms.size(); i++) {
        ASSERT_EQ(org.count(vms[i]->mac), 1u) << vms[i]->name;
        const std::string &o = org[vms[i]->mac];
        EXPECT_EQ(field(o, "name"), hex("vm" + std::to_string(i + 1))) << o;
        EXPECT_EQ(field(o, "instance"), i % 2 == 0 ? hex(std::string(kVmUuid, 16)) : std::string(32, '0')) << o;
    }
    for (const std::string &rx : bridge->seen("rx op=0", from)) EXPECT_EQ(field(rx, "dst"), "01:80:c2:00:00:00") << rx;
    for (const std::string &rx : bridge->seen("rx ", from)) EXPECT_EQ(field(rx, "src"), station) << rx;
    for (ns_port *v : vms) EXPECT_TRUE(until([&] { return native_vlan(v->ltl) == ASSIGNED_VID; }, 10)) << v->name;
    EXPECT_TRUE(n->until_ping(*vms[0], *vms[1])) << "segment a";
    EXPECT_TRUE(n->until_ping(*vms[2], *vms[3])) << "segment b";
    // Kept alive: each associate proved again on the keep-alive timer (2^20 x 10 us).
    from = bridge->events.size();
    EXPECT_TRUE(until([&] { return heard_all(3, from); }, 15)) << "a keep-alive";
    EXPECT_TRUE(n->ping(*vms[0], *vms[1]));

    // The show records over the link, as the peer reads them.
    std::optional<bytes> r = command(0, vms[2]->ifindex);
    ASSERT_TRUE(r.has_value());
    sup_peer::evb_vsi_info vsi;
    ASSERT_TRUE(sup_peer::parse_evb_vsi(*r, &vsi));
    EXPECT_EQ(vsi.ltl, vms[2]->ltl);
    EXPECT_EQ(vsi.segment, kSegments[1].id);
    EXPECT_EQ(mac_text(vsi.mac), vms[2]->mac);
    EXPECT_EQ(vsi.cmd_type, 3u) << "the associate";
    r = command(1, 0);
    ASSERT_TRUE(r.has_value());
    sup_peer::evb_ecp_sess ecp;
    ASSERT_TRUE(sup_peer::parse_evb_ecp(*r, &ecp));
    EXPECT_EQ(ecp.enabled, 1u);
    EXPECT_EQ(ecp.ack_timeout, 14);
    EXPECT_EQ(ecp.max_retries, 3);
    EXPECT_GE(ecp.tx_seq, 4u) << "an associate each";
    EXPECT_FALSE(command(2, 0, 2).has_value()) << "an unknown command has no answer";

    // Parameters while on; the next enable starts from the default timers but
    // sends to the destination configured last.
    params(p, dmac);
    ASSERT_TRUE(until([&] {
        std::optional<bytes> s = command(1, 0, 2);
        return s && sup_peer::parse_evb_ecp(*s, &ecp) && ecp.max_retries == 5;
    }, 10));
    EXPECT_EQ(ecp.ack_timeout, 12);

    // Off: each port de-associates, the VLAN withdrawn.
    from = bridge->events.size();
    status(0);
    EXPECT_TRUE(until([&] { return heard_all(4, from); })) << "de-associates at the bridge";
    for (ns_port *v : vms) EXPECT_TRUE(until([&] { return native_vlan(v->ltl) == 0; }, 10)) << v->name;
    EXPECT_FALSE(command(1, 0, 2).has_value());

    from = bridge->events.size();
    status(1);
    ASSERT_TRUE(until([&] { return heard_all(3, from); }));
    for (const std::string &rx : bridge->seen("rx op=0", from)) EXPECT_EQ(field(rx, "dst"), "01:80:c2:00:00:0e") << rx;
    r = command(1, 0);
    ASSERT_TRUE(r.has_value() && sup_peer::parse_evb_ecp(*r, &ecp));
    EXPECT_EQ(ecp.max_retries, 3);
    EXPECT_EQ(ecp.ack_timeout, 14);
    from = bridge->events.size();
    status(0);
    EXPECT_TRUE(until([&] { return heard_all(4, from); }));

    // tshark reads every ECP frame the bridge heard from the station, in order.
    settle(1);
    std::vector<std::string> rx = bridge->seen("rx ");
    std::string cmd = "tshark -r '" + bridge->pcap() + "' -Y 'eth.type==0x8940 && eth.src==" + station +
                      "' -T fields -E separator=' ' -e ecp.op -e ecp.subtype -e ecp.seqno -e eth.dst 2>/dev/null";
    std::vector<std::string> read = krtest::lines(krtest::run(cmd));
    ASSERT_EQ(read.size(), rx.size());
    for (size_t i = 0; i < rx.size(); i++) {
        unsigned op = 0, subtype = 0, seq = 0;
        char dst[18] = {};
        ASSERT_EQ(sscanf(read[i].c_str(), "%x %x %u %17s", &op, &subtype, &seq, dst), 4) << read[i];
        EXPECT_EQ(std::to_string(op) + " " + std::to_string(subtype) + " " + std::to_string(seq) + " " + dst,
                  field(rx[i], "op") + " " + field(rx[i], "subtype") + " " + field(rx[i], "seq") + " " +
                      field(rx[i], "dst"))
            << i;
    }
}

TEST_F(EvbStation, LosingTheRelayPortWithoutCandidateIsToldToTheSupervisor)
{
    for (size_t i = 0; i < 2; i++) ASSERT_TRUE(into_segment(*vms[i], segment_of(i)));
    size_t from = bridge->events.size();
    status(1);
    ASSERT_TRUE(until([&] { return tlvs(3, from).size() == 2; })) << n->host().agent_messages();
    // Uplinks 25 and 30 stop being candidates and 25 leaves the channel,
    // which has no candidate member then; 20 goes down.
    ASSERT_TRUE(port_cmd(*uplinks[1], {{CMD_RELAY, 0}}));
    ASSERT_TRUE(port_cmd(*uplinks[2], {{CMD_RELAY, 0}}));
    ASSERT_TRUE(membership(0, *uplinks[1]));
    EXPECT_TRUE(syslogs().empty());
    ASSERT_EQ(n->host().host().ctl("port link " + uplinks[0]->name + " down").find("error"), std::string::npos);
    EXPECT_TRUE(until([&] { return !syslogs().empty(); }, 10)) << n->host().agent_messages();
    settle(2);
    std::vector<std::string> got = syslogs();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("VDP_STATION"), std::string::npos) << got[0];
    // Back up: the relay port again, its VSIs sent again through it.
    from = bridge->events.size();
    ASSERT_EQ(n->host().host().ctl("port link " + uplinks[0]->name + " up").find("error"), std::string::npos);
    EXPECT_TRUE(until([&] { return !bridge->seen("vdp tlv ", from).empty(); }, 20)) << n->host().agent_messages();
    status(0);
}

// Uplink 20, the relay port, joins the channel in place of 25: the channel
// takes the relay role from its member and its PDUs leave by that member,
// which the bridge's acknowledgements and answers enter by.
TEST_F(EvbStation, AChannelTakesTheRelayRoleFromItsMember)
{
    for (size_t i = 0; i < 2; i++) ASSERT_TRUE(into_segment(*vms[i], segment_of(i)));
    status(1);
    ASSERT_TRUE(until([&] { return tlvs(3, 0).size() == 2; })) << n->host().agent_messages();
    ASSERT_TRUE(membership(0, *uplinks[1]));
    const size_t from = bridge->events.size();
    ASSERT_TRUE(membership(1, *uplinks[0])) << n->host().agent_messages();
    EXPECT_TRUE(until([&] { return tlvs(3, from).size() == 2; })) << n->host().agent_messages();
    // Acknowledged once each: nothing sent again, nothing left waiting.
    settle(2);
    EXPECT_TRUE(bridge->seen("repeat ", from).empty());
    std::optional<bytes> r = command(1, 0);
    sup_peer::evb_ecp_sess ecp;
    ASSERT_TRUE(r.has_value() && sup_peer::parse_evb_ecp(*r, &ecp));
    EXPECT_EQ(ecp.tx_queue, 0u);
    EXPECT_EQ(ecp.tx_errors, 0u);
    r = command(0, vms[0]->ifindex);
    sup_peer::evb_vsi_info vsi;
    ASSERT_TRUE(r.has_value() && sup_peer::parse_evb_vsi(*r, &vsi));
    EXPECT_EQ(vsi.rsp_type, 3u) << "the bridge's answer through the channel's member taken";
    EXPECT_EQ(native_vlan(vms[0]->ltl), ASSIGNED_VID);
    status(0);
}

// Module insertion's end hands every attached segment port to the station:
// nothing goes out while EVB is off, each associates while it is on. The
// insertion's start clears the module's configuration, which the supervisor
// sends again before its end.
TEST_F(EvbStation, AnInsertionsEndHandsTheAttachedSegmentPortsToTheStation)
{
    auto insertion = [&](size_t *from) {
        sup_link::sup_session &sup = n->sup();
        sup.send_modins_start();
        ASSERT_TRUE(until([&] { return sup.take_modins_resp(sup_link::OPC_MODINS_START).has_value(); }, 10));
        ASSERT_NO_FATAL_FAILURE(configure());
        for (size_t i = 0; i < 2; i++) ASSERT_TRUE(into_segment(*vms[i], segment_of(i)));
        settle(1);
        *from = bridge->events.size();
        sup.send_modins_end(0);
        ASSERT_TRUE(until([&] { return sup.take_modins_resp(sup_link::OPC_MODINS_END).has_value(); }, 10));
    };
    size_t from = 0;
    ASSERT_NO_FATAL_FAILURE(insertion(&from));
    settle(1);
    EXPECT_TRUE(bridge->seen("rx ").empty()) << "nothing while EVB is off";
    status(1);
    ASSERT_TRUE(until([&] { return tlvs(3, 0).size() == 2; })) << n->host().agent_messages();
    ASSERT_NO_FATAL_FAILURE(insertion(&from));
    EXPECT_TRUE(until([&] { return tlvs(3, from).size() == 2; })) << n->host().agent_messages();
    status(0);
}

}  // namespace
