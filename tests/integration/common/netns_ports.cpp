/*
 * Wires network namespaces to the ports of a test host's switch, with one or two simulated
 * supervisor peers driving its agent. start() joins the peers and makes the bridge domains; add()
 * then builds a veth pair, attaches its outer end to a port and finds that port's LTL.
 * acknowledged() fills in the interface index that access() and segment() need for their commands.
 * Commands travel as messages matched by token, while the switch's tables are read and set by
 * direct indirect calls. Waits for switch state go through until(), whose calls to tick() keep the
 * host pumped and the heartbeats going.
 */
#include "netns_ports.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "if_index.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"

namespace krtest {

namespace {

constexpr uint32_t OPC_ATTACH_PENDING = 141332, OPC_PORT_CMD = 148501, OPC_HEARTBEAT = 148504;
constexpr uint32_t CMD_ENABLE = 1, CMD_ACCESS_VLAN = 7, CMD_MODE = 8, MODE_ACCESS = 9;
constexpr uint32_t OP_ADD_BD = 4, OP_PORT_INFO = 44, OP_GET_MAC = 68, OP_SET_CBL = 74, OP_LTL_GLTL = 163;
constexpr uint32_t OP_BD_CHECK_PORT = 589, OP_VLAN_HWBD = 621, OP_SWBD_HWBD = 623;
constexpr uint32_t BD_REC = 172, PORT_REC = 1044;
// Virtual ports are searched for in LTLs 49 to 560. Uplink n sits at 17 + n, so vmnic2 has LTL 19.
constexpr uint32_t VIRT_FIRST = 49, VIRT_LAST = 560, UPLINK_FIRST = 17;
const sup_link::mac_t SUPERVISOR = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const sup_link::mac_t SLAVE = {0x00, 0x50, 0x56, 0x0b, 0x00, 0x02};
constexpr uint32_t CMD_SWBD = 26;
constexpr uint32_t OP_SET_INBAND_VLAN = 79, OP_INBAND_MUX = 701;
const char *const PORT_GROUP = "netns-ports", *const PORT_GROUP_PROP = "com.vmware.common.port.portgroupid";

// Gives system()'s raw wait status, where an exit code of 1 reads as 256, so callers compare it
// with 0 only.
int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

// Asks each virtual LTL for its MAC, since the switch picks the LTL itself. 0 means no port has
// the MAC yet, and add() polls on that.
uint32_t ltl_of_mac(const uint8_t mac[6])
{
    for (uint32_t ltl = VIRT_FIRST; ltl <= VIRT_LAST; ltl++) {
        uint8_t got[6] = {};
        uint32_t count = sizeof got;
        if (kr_dpa_call_indirect1(OP_GET_MAC, ltl, KR_DPA_COPY_OUT | KR_DPA_COUNTED, got, 0, &count) == 0 &&
            memcmp(got, mac, 6) == 0)
            return ltl;
    }
    return 0;
}

// Fills a bridge domain record with the keys make_bd() writes (VLAN at byte 4, software domain at
// 32) and reads the hardware domain from the first two bytes the call writes back. A caller sets
// the key it does not search by to 0. A failed call also gives 0, so 0 stands for no domain.
uint32_t bd_lookup(uint32_t op, uint32_t vlan, uint32_t swbd)
{
    uint8_t bd[BD_REC] = {};
    kr_put_le16(bd + 4, (uint16_t)vlan);
    kr_put_le16(bd + 6, 1);
    kr_put_le32(bd + 32, swbd);
    if (kr_dpa_call_indirect1(op, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd, nullptr) != 0) return 0;
    return kr_get_le16(bd);
}

}  // namespace

std::string netns_ports::missing()
{
    if (geteuid() != 0) return "needs root: network namespaces, veths and AF_PACKET sockets";
    if (sh("command -v ip") != 0 || sh("command -v ping") != 0)
        return "needs ip and ping (apt-get install -y iproute2 iputils-ping)";
    return "";
}

// The process id in id_ keeps the names of two test processes on one machine apart. When the
// harness is not ready this returns before ready_ is set, and start() and tick() go by that flag.
netns_ports::netns_ports(const char *prefix, bool pair)
    : h_(prefix, {"--virtual-clock"}), id_(std::to_string(getpid()))
{
    if (!h_.ready()) return;
    if (pair) {
        sup_ = &h_.add_peer(SUPERVISOR, 0x0601, 1);
        sup_b_ = &h_.add_peer(SLAVE, 0x0701, 2);
        sup_->set_peer_link(1);
        sup_b_->set_peer_link(1);
    } else {
        sup_ = &h_.add_peer(SUPERVISOR);
    }
    // Attaches are handled for the first peer alone, with a pair too.
    att_ = std::make_unique<sup_link::sup_attach>(*sup_);
    ready_ = true;
}

// Ports whose setup broke off are in ports_ as well, so their leftovers go too. Deleting a
// namespace takes eth0 and with it the outer veth; the second command catches a veth left without
// its namespace, and its failure does not matter.
netns_ports::~netns_ports()
{
    for (const ns_port &p : ports_) {
        sh("ip netns del " + p.ns);
        sh("ip link del " + p.veth);
    }
}

// The order is fixed: agent, joins, insertions, bridge domains. Each step needs the one before,
// and the first failure ends the start with false.
bool netns_ports::start(const std::string &agent_ns)
{
    if (!ready_ || !h_.start_agent({"-d", "agent", "1"}, agent_ns) || !h_.join(*sup_)) return false;
    if (sup_b_ != nullptr && !h_.join(*sup_b_)) return false;
    if (!h_.insert(*sup_)) return false;
    // The module answers one heartbeat each half second: the slave's insertion waits its turn.
    if (sup_b_ != nullptr) {
        // 600 ms is just over the half second between two heartbeat answers.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        if (!h_.insert(*sup_b_)) return false;
    }
    // From here on tick() sends heartbeats.
    joined_ = true;
    // The module reset at the join clears the bridge domains: they are made after it.
    return make_bd(VLAN_A, VLAN_A) && make_bd(VLAN_B, VLAN_B) && hwbd_of_vlan(VLAN_A) != 0 && hwbd_of_vlan(VLAN_B) != 0 &&
           make_segment_bd(SEGMENT_SWBD, SEGMENT_ID, SEGMENT_NAME) && hwbd_of_swbd(SEGMENT_SWBD) != 0;
}

// One turn of the test's event loop. Pumping and polling happen on each call, heartbeats at most
// once a second and only after the join, so it may be called as often as wanted.
void netns_ports::tick()
{
    if (!ready_) return;
    h_.pump();
    att_->poll();
    if (!joined_ || std::chrono::steady_clock::now() < next_heartbeat_) return;
    // sup_b_ is null without a pair.
    for (sup_link::sup_session *s : {sup_, sup_b_}) {
        if (s == nullptr) continue;
        s->send_heartbeat({int(suptest::CARD)});
        // Takes every heartbeat answer that has come by now, which may belong to an earlier
        // heartbeat, so that they do not pile up.
        while (std::optional<sup_link::sup_session::answer> a = s->take_answer(OPC_HEARTBEAT)) {
            sup_peer::heartbeat_resp r;
            // Only the first peer announces the inband MAC, and only once inband() has set
            // inband_; requests before that are passed over.
            if (inband_ && s == sup_ && sup_peer::parse_heartbeat_resp(a->payload, &r) && r.inband_mac_request != 0) {
                // The counter is shared with request(), so an announcement never carries the token
                // of a pending request.
                const uint32_t token = ++token_;
                s->send_raw(sup_peer::OPC_INBAND_MAC, sup_peer::build_inband_mac_notify(INBAND_MAC, token), token);
            }
        }
    }
    next_heartbeat_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
}

// Looks at least once, even with 'seconds' at 0, and checks the deadline after the look, so a
// condition met late still counts. A slow 'f' can run past the deadline, and no tick happens while
// it runs.
bool netns_ports::until(const std::function<bool()> &f, int seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (true) {
        tick();
        if (f()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ns_port &netns_ports::add_vnic(const std::string &vm_uuid) { return add(false, ++vnics_, vm_uuid); }

ns_port &netns_ports::add_uplink(uint32_t n) { return add(true, n); }

// The host is told the same address add() gave eth0 in the namespace. An LTL of 0 means add() has
// already reported its failure, so no second one is raised.
ns_port &netns_ports::add_vmknic(uint32_t n)
{
    ns_port &p = add(false, n, "", true);
    if (p.ltl != 0 && !vmknic_ip(p, p.ip)) ADD_FAILURE() << p.name << ": the host did not take its address";
    return p;
}

bool netns_ports::vmknic_ip(const ns_port &p, const std::string &ip)
{
    return h_.host().ctl("vmknic-ip " + p.name + " " + (ip.empty() ? "none" : ip)).compare(0, 2, "ok") == 0;
}

bool netns_ports::link(const ns_port &p, bool up)
{
    return h_.host().ctl(std::string("port ") + (up ? "up " : "down ") + p.name).compare(0, 2, "ok") == 0;
}

bool netns_ports::detach(const ns_port &p)
{
    return h_.host().ctl("port disconnect " + p.name).compare(0, 2, "ok") == 0;
}

// Returns the port's record whether or not the setup worked: a failure is reported to the test,
// and p.ltl is set only at the very end, so callers tell success by it.
ns_port &netns_ports::add(bool uplink, uint32_t n, const std::string &vm_uuid, bool vmknic)
{
    const size_t i = ports_.size() + 1;
    // The record goes in before anything is created, so the destructor finds what a broken setup
    // left.
    ports_.emplace_back();
    ns_port &p = ports_.back();
    p.uplink = uplink;
    p.ns = "krnp" + id_ + "n" + std::to_string(i);
    // Linux allows 15 characters in an interface name: 4 for the prefix, up to 7 for the process
    // id, 1 for the n, which leaves 3 for the port's number.
    p.veth = "krnv" + id_ + "n" + std::to_string(i);
    p.ip = "10.214.0." + std::to_string(i);
    char mac[18];
    snprintf(mac, sizeof mac, "02:00:00:d6:%02x:%02x", (unsigned)((i >> 8) & 0xff), (unsigned)(i & 0xff));
    p.mac = mac;
    p.name = uplink ? "vmnic" + std::to_string(n) : vmknic ? "vmk" + std::to_string(n) : "vm" + std::to_string(n) + ".eth0";
    // The namespace must exist before the veth, whose inner end is created straight inside it;
    // that way each can be called eth0 without clashing on the host.
    const std::vector<std::string> linux_steps = {
        "ip netns add " + p.ns,
        "ip link add " + p.veth + " type veth peer name eth0 netns " + p.ns,
        "ip netns exec " + p.ns + " ip link set eth0 address " + p.mac,
        "ip netns exec " + p.ns + " ip addr add " + p.ip + "/24 dev eth0",
        "ip netns exec " + p.ns + " ip link set eth0 up",
        "ip link set " + p.veth + " up",
    };
    for (const std::string &cmd : linux_steps)
        if (sh(cmd) != 0) {
            ADD_FAILURE() << "failed: " << cmd;
            return p;
        }
    std::vector<std::string> host_steps;
    if (uplink) {
        host_steps = {"port add dvs0 uplink " + p.name + " speed 10000 link up", "port attach " + p.name + " afpacket " + p.veth,
                      "port connect " + p.name, "port up " + p.name};
    } else {
        // A virtual machine's port is in a port group, as the management
        // plane sets it: without one the switch offers no attach.
        std::string group;
        // The value goes over as hex with its closing NUL: 11 characters and the NUL make 24
        // digits, ending in 7300.
        for (unsigned char ch : std::string(PORT_GROUP) + '\0') {
            char h[3];
            snprintf(h, sizeof h, "%02x", ch);
            group += h;
        }
        // The port group is set before the port goes up.
        host_steps = {"port add dvs0 " + std::string(vmknic ? "vmknic " : "vnic ") + p.name + " mac " + p.mac +
                          (vm_uuid.empty() ? "" : " uuid " + vm_uuid),
                      "port attach " + p.name + " afpacket " + p.veth,
                      "port connect " + p.name, "port set " + p.name + " prop " + PORT_GROUP_PROP + " " + group,
                      "port up " + p.name};
    }
    for (const std::string &cmd : host_steps) {
        std::string out = h_.host().ctl(cmd);
        if (out.compare(0, 2, "ok") != 0) {
            ADD_FAILURE() << cmd << ": " << out;
            return p;
        }
    }
    uint32_t ltl = 0;
    if (uplink) {
        // An uplink's LTL follows from its number, so the wait is only for its port record to
        // appear; a timeout turns the LTL back to 0.
        ltl = UPLINK_FIRST + n;
        if_index_t ifx = 0;
        // An uplink's interface index is computed here, which is why acknowledged() has nothing to
        // wait for on one.
        if_index_rix_eth_init(&ifx, suptest::CARD, n, 0);
        p.ifindex = ifx;
        if (!until([&] { return !port_record(ltl).empty(); }, 10)) ltl = 0;
    } else {
        uint8_t m[6];
        unsigned v[6];
        sscanf(p.mac.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        for (int k = 0; k < 6; k++) m[k] = (uint8_t)v[k];
        // The lambda leaves its find in ltl, so until()'s own result is not needed: after a
        // timeout ltl is still 0.
        until([&] { return (ltl = ltl_of_mac(m)) != 0; }, 10);
    }
    if (ltl == 0) {
        ADD_FAILURE() << p.name << " has no LTL";
        return p;
    }
    p.ltl = ltl;
    return p;
}

bool netns_ports::forward_vlans(const ns_port &p) { return forward_vlan(p, VLAN_A) && forward_vlan(p, VLAN_B); }

// Sets the port's forwarding state for one VLAN. The number goes in as 16 bits; segment() passes a
// software bridge domain here, which has to fit too.
bool netns_ports::forward_vlan(const ns_port &p, uint32_t vlan)
{
    uint8_t cbl[6] = {};
    kr_put_le16(cbl, (uint16_t)vlan);
    cbl[2] = 1;
    return kr_dpa_call_indirect1(OP_SET_CBL, p.ltl, KR_DPA_COPY_IN, cbl, sizeof cbl, nullptr) == 0;
}

// Waits until the switch maps the port's LTL to a nonzero interface index and stores it in
// p.ifindex. Call it before access() or segment(), whose commands are addressed by that index. A
// port without an LTL waits out the whole time and gives false.
bool netns_ports::acknowledged(ns_port &p, int seconds)
{
    if (p.uplink) return p.ifindex != 0;
    return until([&] {
        uint8_t w[4] = {};
        if (p.ltl == 0 || kr_dpa_call_indirect1(OP_LTL_GLTL, p.ltl, KR_DPA_COPY_OUT, w, 4, nullptr) != 0) return false;
        p.ifindex = kr_get_le32(w);
        return p.ifindex != 0;
    }, seconds);
}

// Looks through the attach notices the first peer has received for this port with its port group.
// Notices stay in the list, so one that came before the call counts as well.
bool netns_ports::offered(const ns_port &p, int seconds)
{
    if (p.uplink || p.ltl < VIRT_FIRST) return false;
    if_index_t local = 0;
    // The local index counts from the first virtual LTL: LTL 52 is 3.
    if_index_lveth_init(&local, suptest::CARD, p.ltl - VIRT_FIRST, 0);
    return until([&] {
        for (const sup_link::peer::message &m : sup_->notifications) {
            std::vector<sup_peer::attach_info> es;
            if (m.h.opcode != OPC_ATTACH_PENDING || !sup_peer::parse_attach_pending_notify(m.payload, &es)) continue;
            for (const sup_peer::attach_info &a : es)
                if (a.local_ifindex == local && a.port_group == PORT_GROUP) return true;
        }
        return false;
    }, seconds);
}

// Sends one message and waits up to 10 seconds for the answer with the same opcode and token.
// nullopt means that none came; an empty payload is still an answer.
std::optional<suptest::bytes> netns_ports::request(uint32_t opcode, const suptest::bytes &payload)
{
    const uint32_t token = ++token_;
    sup_->send_raw(opcode, payload, token);
    suptest::bytes answer;
    if (!until([&] {
            // Old answers stay in the list, and the fresh token keeps them from matching. The top
            // bit is masked off: for token 5, both 5 and 0x80000005 match.
            for (const sup_link::sup_session::answer &a : sup_->answers)
                if (a.opcode == opcode && (a.rr_token & 0x7FFFFFFF) == token) {
                    answer = a.payload;
                    return true;
                }
            return false;
        }, 10))
        return std::nullopt;
    return answer;
}

// nullopt covers both no answer and one that does not parse. The status inside is left to the
// caller.
std::optional<sup_peer::port_cmd_msg> netns_ports::command(const sup_peer::port_cmd_msg &req)
{
    std::optional<suptest::bytes> payload = request(OPC_PORT_CMD, sup_peer::build_port_cmd(req));
    sup_peer::port_cmd_msg back;
    if (!payload || !sup_peer::parse_port_cmd(*payload, &back)) return std::nullopt;
    return back;
}

sup_peer::port_cmd_intf netns_ports::entry(const ns_port &p, const std::vector<std::pair<uint32_t, uint32_t>> &cmds)
{
    sup_peer::port_cmd_intf e;
    e.if_index = p.ifindex;
    for (const auto &[code, value] : cmds) e.cmds.push_back({code, 0, value, {}});
    return e;
}

// Sends mode, VLAN and enable as one entry in that order. The answer must be clean twice over, as
// a whole and for each interface. Forwarding is then set on both VLAN_A and VLAN_B, whichever
// 'vlan' is.
bool netns_ports::access(const ns_port &p, uint32_t vlan)
{
    sup_peer::port_cmd_msg req;
    req.intfs = {entry(p, {{CMD_MODE, MODE_ACCESS}, {CMD_ACCESS_VLAN, vlan}, {CMD_ENABLE, 0}})};
    std::optional<sup_peer::port_cmd_msg> back = command(req);
    if (!back || back->status != 0) return false;
    for (const sup_peer::port_cmd_intf &e : back->intfs)
        if (e.status != 0) return false;
    return forward_vlans(p);
}

// Works as access() does, with the software bridge domain in place of the access VLAN.
bool netns_ports::segment(const ns_port &p)
{
    sup_peer::port_cmd_msg req;
    req.intfs = {entry(p, {{CMD_MODE, MODE_ACCESS}, {CMD_SWBD, SEGMENT_SWBD}, {CMD_ENABLE, 0}})};
    std::optional<sup_peer::port_cmd_msg> back = command(req);
    if (!back || back->status != 0) return false;
    for (const sup_peer::port_cmd_intf &e : back->intfs)
        if (e.status != 0) return false;
    // A segment's forwarding state is kept under its software bridge domain.
    return forward_vlan(p, SEGMENT_SWBD);
}

// True when at least one of the two echoes is answered. It blocks without calling tick() until
// ping ends, so until_ping() ticks only between tries.
bool netns_ports::ping(const ns_port &from, const ns_port &to)
{
    return sh("ip netns exec " + from.ns + " ping -c 2 -i 0.3 -W 1 " + to.ip) == 0;
}

bool netns_ports::until_ping(const ns_port &from, const ns_port &to, int seconds)
{
    return until([&] { return ping(from, to); }, seconds);
}

uint32_t netns_ports::hwbd_of_vlan(uint32_t vlan) { return bd_lookup(OP_VLAN_HWBD, vlan, 0); }

uint32_t netns_ports::hwbd_of_swbd(uint32_t swbd) { return bd_lookup(OP_SWBD_HWBD, 0, swbd); }

// Byte 4 holds the VLAN and byte 32 the software domain, the offsets bd_lookup() searches by;
// change them together.
bool netns_ports::make_bd(uint32_t vlan, uint32_t swbd)
{
    std::vector<uint8_t> bd(BD_REC, 0);
    kr_put_le16(&bd[4], (uint16_t)vlan);
    kr_put_le16(&bd[6], 1);
    kr_put_le32(&bd[32], swbd);
    return kr_dpa_call_indirect1(OP_ADD_BD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd.data(), (uint32_t)bd.size(),
                                 nullptr) == 0;
}

bool netns_ports::make_segment_bd(uint32_t swbd, uint32_t segid, const std::string &name)
{
    std::vector<uint8_t> bd(BD_REC, 0);
    kr_put_le16(&bd[6], 1);
    kr_put_le32(&bd[16], segid);
    kr_put_le32(&bd[32], swbd);
    kr_put_le16(&bd[36], 1);
    // At most 128 bytes are copied, so the name ends by byte 168 of the 172 and zeros follow it.
    memcpy(&bd[40], name.c_str(), std::min<size_t>(name.size(), 128));
    return kr_dpa_call_indirect1(OP_ADD_BD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd.data(), (uint32_t)bd.size(),
                                 nullptr) == 0;
}

// The hardware domain is the call's argument and the LTL its payload; a return of 0 means the port
// is a member.
bool netns_ports::in_bd(uint32_t hwbd, uint32_t ltl)
{
    uint8_t w[4];
    kr_put_le32(w, ltl);
    return kr_dpa_call_indirect1(OP_BD_CHECK_PORT, hwbd, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, w, sizeof w, nullptr) == 0;
}

// Empty when the call fails, which add() reads as the uplink not being there yet.
std::vector<uint8_t> netns_ports::port_record(uint32_t ltl)
{
    std::vector<uint8_t> r(PORT_REC, 0);
    if (kr_dpa_call_indirect1(OP_PORT_INFO, ltl, KR_DPA_COPY_OUT, r.data(), (uint32_t)r.size(), nullptr) != 0) r.clear();
    return r;
}

namespace {

// 'lines' through one 'ip -batch' run (in 'ns' when given).
bool ip_batch(const std::string &ns, const std::vector<std::string> &lines)
{
    // One ip process for all the lines is much quicker than one for each. A short write skips the
    // run, and the file is removed either way.
    char file[] = "/tmp/krnetns_batch_XXXXXX";
    int fd = mkstemp(file);
    if (fd < 0) return false;
    std::string text;
    for (const std::string &l : lines) text += l + "\n";
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    ok = ok && sh("ip " + (ns.empty() ? std::string() : "-n " + ns + " ") + "-batch " + file) == 0;
    unlink(file);
    return ok;
}

}  // namespace

// The outer batch must run first, since it creates the interfaces the inner one sets up. '*why' is
// written only on failure, and what was made by then stays until remove_links().
bool netns_ports::make_links(const std::string &ns, const std::vector<ns_link> &links, std::string *why)
{
    if (sh("ip netns add " + ns) != 0) {
        *why = "ip netns add " + ns;
        return false;
    }
    std::vector<std::string> outside, inside;
    for (const ns_link &l : links) {
        outside.push_back("link add " + l.veth + " type veth peer name " + l.ifname + " address " + l.mac + " netns " + ns);
        outside.push_back("link set " + l.veth + " up");
        inside.push_back("link set " + l.ifname + " up");
    }
    if (!ip_batch("", outside) || !ip_batch(ns, inside)) {
        *why = "the veths of " + ns;
        return false;
    }
    return true;
}

void netns_ports::remove_links(const std::string &ns, const std::vector<ns_link> &links)
{
    sh("ip netns del " + ns);
    std::vector<std::string> del;
    for (const ns_link &l : links) del.push_back("link del " + l.veth);
    ip_batch("", del);   // most went with their namespace
}

bool netns_ports::send_from(const std::string &ns, const std::vector<std::string> &ifnames, const std::string &src)
{
    const std::string file = "/tmp/krnetns_send_" + std::to_string(getpid()) + ".py";
    FILE *f = fopen(file.c_str(), "w");
    if (f == nullptr) return false;
    // Each interface sends one broadcast frame of 74 bytes: 14 of header and 60 of payload. With
    // no 'src' it carries the interface's own MAC, read from the /sys that ip netns exec mounts
    // for the namespace. The doubled percent signs reach Python as single ones.
    fprintf(f, "import socket, sys\n"
               "src = sys.argv[1]\n"
               "for name in sys.argv[2:]:\n"
               "    mac = src if src else open('/sys/class/net/%%s/address' %% name).read().strip()\n"
               "    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)\n"
               "    s.bind((name, 0))\n"
               "    s.send(b'\\xff' * 6 + bytes.fromhex(mac.replace(':', '')) + b'\\x88\\xb5' + b'netns' * 12)\n"
               "    s.close()\n");
    fclose(f);
    // The quotes keep an empty 'src' as an argument of its own; without them the first interface
    // name would be taken for the MAC.
    std::string cmd = "ip netns exec " + ns + " python3 " + file + " '" + src + "'";
    for (const std::string &n : ifnames) cmd += " " + n;
    int rc = sh(cmd);
    unlink(file.c_str());
    return rc == 0;
}

// Sends the switch configuration as hex, then waits until the switch has taken the first peer's
// inband MAC.
bool netns_ports::inband(uint32_t vlan)
{
    const std::string text = "control-vlan " + std::to_string(suptest::CONTROL_VLAN + 1) + ";inband-vlan " +
                             std::to_string(vlan) + ";profile sup-test access 1";
    std::string hex_text;
    for (unsigned char c : text) {
        char h[3];
        snprintf(h, sizeof h, "%02x", c);
        hex_text += h;
    }
    if (h_.host().ctl("switch-config dvs0 " + hex_text) != "ok\n") return false;
    // Must come before the wait: tick(), called from until(), announces the MAC only with this
    // set.
    inband_ = true;
    // The module asks in its next heartbeat answer; the mux entry turns valid
    // once the announcement is taken.
    return until([] {
        // Bytes 0 to 5 of the entry are the MAC and byte 6 tells whether it is valid.
        uint8_t e[8] = {};
        return kr_dpa_call_indirect1(OP_INBAND_MUX, 0, KR_DPA_COPY_OUT, e, sizeof e, nullptr) == 0 && e[6] != 0 &&
               memcmp(e, INBAND_MAC.data(), 6) == 0;
    }, 10);
}

// The host runs on a virtual clock, which this command moves. The waits in until() use the real
// one and are not shortened by it.
bool netns_ports::advance(uint64_t us) { return h_.host().ctl("advance " + std::to_string(us)) == "ok\n"; }

}  // namespace krtest
