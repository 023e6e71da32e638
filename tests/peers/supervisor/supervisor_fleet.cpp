// supervisor_fleet: one supervisor of a pair serving every module of its
// domain over a real link (an AF_PACKET socket on IFNAME, so it needs root):
// it answers each module's node-id request with the module's card number as
// its slot, heartbeats every module and inserts it, acknowledging the attach
// lifecycle (sup_attach.h) with global indexes both supervisors of the pair
// derive alike. Between the insertion's start and end, while the module
// takes the configuration into the cache the end applies (the start empties
// it), it configures each uplink with one port command, and ends the
// insertion once half a second passed with no command unanswered; each
// virtual port it configures once the module is inserted, as the port's VLAN
// takes a port only from a live command while the VLANs themselves come from
// no supervisor message yet; a port acknowledged before its time waits for it;
// later attaches are configured as they come. A virtual port is made an access port of --vlan
// (1 by default) and enabled, an uplink an access port of the control VLAN
// (--control-vlan, 3969) it carries the link on. With --forward, each
// virtual port once configured is also set forwarding on those VLANs (one
// per-VLAN state request, 148491), by both supervisors alike. The master (--role master)
// and the slave (--role slave) of a pair run as two processes with the peer
// link up; they heartbeat in turn (the module answers one heartbeat per half
// second for all its supervisors), the master at even multiples of the
// period's half, the slave at odd ones. The slave inserts a module once its
// heartbeat answer says the module is online (state 5), so after the master.
//
//   supervisor_fleet --if IFNAME --mac M --node N --role master|slave|standalone
//                    [--domain D] [--vlan V] [--control-vlan V] [--hb-ms MS] [--stats-ms MS]
//                    [--forward V,V...] [--control FIFO] [--lacp SLOT]
//                    [--restart SLOT]
//
// It prints one line per event, stamped with the wall clock in milliseconds
// (scripts/fleet reads them): "T joined SLOT MAC", "T inserted SLOT",
// "T configured SLOT IFINDEX", "T stats modules M inserted I configured P
// hb_sent S hb_answered A hb_missed X" every --stats-ms and at SIGTERM, when
// it ends with status 0. A heartbeat is missed when the next one of that
// module is due and it has no answer. SIGUSR1 tells it that the other member
// of its pair is gone ("T peer lost"): its heartbeats then carry the peer
// link down. Its messages go again until acknowledged (every second, six
// times) and the module's repeats are dropped, as over a lossy link.
//
// With --control FIFO it reads commands a line each: "vlan V" makes every
// configured virtual port of every inserted module an access port of V
// ("T vlan V N" names how many commands went), "stats" prints the stats
// line now, "master" makes a slave whose peer is gone the pair's master
// with the peer link up again, beating at the master's turn ("T master"),
// as when the other member comes back as its slave. The stats line also counts "retransmitted R given_up G repeats
// D twice T stray S pending C": messages sent again, messages given up
// unacknowledged, the module's repeats dropped, answers to a command of its
// own answered before (a command applied twice), answers to commands of
// another process (its requests are numbered in a range of its own) and
// commands not answered yet, and "hb_rtt_mean
// MS hb_rtt_max MS" the time from a heartbeat to its answer. A module
// that asks for this supervisor again after it stopped answering is taken
// again ("T retaken SLOT") and its whole configuration is replayed: each
// port answered again prints "T reconfigured SLOT IFINDEX". So is it when an
// insertion step goes unanswered for 5 s and the insertion starts over ("T
// restarted SLOT"); --restart SLOT starts that module's first insertion over
// once right after its end is sent, as when the end's answer comes late.
//
// With --lacp SLOT, the control command "lacp" brings up a port channel of
// that module's uplinks 1 and 2 (channel 7, in --vlan): protocol up on
// both, the bundle once the module says both are selected, the channel's
// port command and forwarding states, the hardware enables until each
// member took the receive enable, which a member answers 0 only once its
// protocol up is answered and it waits for them; both taken, the members
// are aggregated ("T lacp-bundle SLOT ok", "T lacp-proto-up SLOT IFINDEX
// result R", "T lacp-hw-en SLOT IFINDEX", "T lacp-up SLOT"); it
// reads the members' records every 2 s and prints each that changed ("T
// lacp SLOT IFINDEX flags F state S channel C"). A module taken again gets
// the bundle in the replay, and the bring-up again when its members are not
// aggregated 5 s after the insertion ("T lacp-again SLOT").
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "sup_attach.h"
#include "sup_msgs_agents.h"
#include "sup_msgs_pc.h"
#include "sup_session.h"

using namespace sup_link;

namespace {

constexpr uint32_t OPC_PORT_CMD = 148501, OPC_CBL = 148491, CMD_ENABLE = 1, CMD_ACCESS_VLAN = 7, CMD_MODE = 8, MODE_ACCESS = 9;
constexpr uint8_t CLASS_UPLINK = 1;
constexpr uint32_t OPC_PC_MEMB = 148493, OPC_PROTO_UP = 148523, OPC_RX_HW_EN = 148524, OPC_TX_HW_EN = 148525,
                   OPC_ETH_INFO = 148527;
// The --lacp module's channel 7 (interface type 22) of its uplinks 1 and 2
// (interface type 37: module in bits 14 up, port in bits 6 up).
constexpr uint32_t LACP_CHANNEL_IF = 22u << 24 | 7;
uint32_t uplink_if(uint32_t slot, uint32_t port) { return 37u << 24 | slot << 14 | port << 6; }

volatile sig_atomic_t stop_asked = 0, peer_lost = 0;
void on_stop(int) { stop_asked = 1; }
void on_peer_lost(int) { peer_lost = 1; }

int64_t now_ms()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::string mac_text(const mac_t &m)
{
    char t[18];
    snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

bool parse_mac(const char *text, mac_t *mac)
{
    unsigned v[6];
    char extra;
    if (sscanf(text, "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &extra) != 6) return false;
    for (int i = 0; i < 6; i++) (*mac)[size_t(i)] = uint8_t(v[i]);
    return true;
}

uint64_t key_of(const mac_t &m)
{
    uint64_t k = 0;
    for (uint8_t b : m) k = k << 8 | b;
    return k;
}

struct module {
    std::unique_ptr<sup_session> s;
    std::unique_ptr<sup_attach> att;
    uint32_t slot = 0;
    enum { TAKING, STARTING, REPLAYING, ENDING, INSERTED } state = TAKING;
    int64_t next_hb = 0, step_sent = 0, last_activity = 0;
    uint64_t hb_pending = 0;   // the request id awaiting its answer, 0 when none
    int64_t hb_sent_at = 0;
    int misses = 0;            // heartbeats in a row without an answer
    bool joined = false;
    int64_t joined_at = 0;
    std::set<uint32_t> commanded;             // local indexes sent a command since the module was taken
    std::map<uint32_t, uint32_t> outstanding; // a port command's token -> its local index, until answered
    std::set<uint32_t> configured;            // local indexes whose command was answered 0
    std::vector<uint32_t> held;               // ports acknowledged before their time (see above)
    std::map<uint32_t, std::pair<int64_t, int>> retry;   // refused ports: when to try again, tries so far
    std::set<uint32_t> forwarded;             // virtual ports whose forwarding states this supervisor set
    std::map<uint32_t, uint32_t> cbl_outstanding;   // a forwarding request's token -> its local index
    // The port channel of the --lacp module: protocol up on both members,
    // bundled once the module says both are selected, the hardware-enable
    // messages until each member's protocol up is answered.
    struct lacp_state {
        bool proto_sent = false, bundled = false, up = false;
        uint32_t memb_token = 0;
        int64_t next_info = 0, inserted_at = 0;   // inserted again, until up
        std::map<uint32_t, uint32_t> proto_tokens;   // protocol up token -> member
        std::map<uint32_t, uint32_t> result;         // member -> its protocol up's result
        std::set<uint32_t> hw_done;                  // members that took the receive enable (answered 0)
        std::map<uint32_t, std::string> shown;       // member -> its state as printed last
    } lacp;
};

struct fleet {
    int fd = -1;
    int ifindex = 0;
    sup_session::settings cfg;
    uint32_t vlan = 1, control_vlan = 3969;
    std::vector<uint16_t> forward;   // VLANs every virtual port forwards on (--forward)
    uint32_t lacp_slot = 0;          // the module whose uplinks 1 and 2 form a channel (--lacp)
    bool lacp_go = false;            // its bring-up asked for ("lacp")
    std::set<uint32_t> restart_once;  // modules whose insertion starts over once its end is sent (--restart)
    int64_t hb_ms = 2000, phase_ms = 0;
    std::map<uint64_t, module> modules;
    uint64_t hb_sent = 0, hb_answered = 0, hb_missed = 0, configured = 0, twice = 0, stray = 0;
    int64_t rtt_sum = 0, rtt_max = 0;   // heartbeat to its answer, ms
    // Each process numbers its requests in a range of its own: after a
    // switchover the module sends what it still owed the dead master to the
    // master's address, now the survivor's, and a restarted member gets what
    // was owed to the slave; alike numbers would read as this one's answered twice.
    uint32_t first_token = 0x100000 * (1 + uint32_t(getpid()) % 2000);
    uint32_t token = first_token;

    // An answer of 'tok' that is no longer awaited: this process's own
    // (answered before: applied twice) or another's.
    void unawaited(const module &m, uint32_t tok, int64_t t)
    {
        if (tok > first_token && tok <= token) {
            twice++;
            printf("%lld twice %u 0x%x\n", (long long)t, m.slot, tok);
        } else {
            stray++;
        }
    }
    // The agents' repeats come within seconds; 512 message numbers a module
    // cover that and fill within minutes, after which a peer stays flat.
    sup_link::peer::reliability rel{1000, 6, 512, true};

    bool send(const bytes &f)
    {
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = ifindex;
        to.sll_halen = 6;
        memcpy(to.sll_addr, f.data(), 6);
        return sendto(fd, f.data(), f.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) == ssize_t(f.size());
    }

    // The next heartbeat time of this supervisor's turn at or after 't'.
    int64_t next_turn(int64_t t) const
    {
        int64_t base = t - t % hb_ms + phase_ms;
        return base >= t ? base : base + hb_ms;
    }

    void on_frame(const bytes &raw)
    {
        if (raw.size() < ETH_LEN) return;
        mac_t src;
        memcpy(src.data(), raw.data() + 6, 6);
        if (src == cfg.link.mac) return;
        auto it = modules.find(key_of(src));
        if (it == modules.end()) {
            // A station is a module once it asks for its supervisor.
            module m;
            m.s = std::make_unique<sup_session>(cfg, [this](const bytes &f) { return send(f); });
            m.s->set_reliability(rel);
            m.s->on_frame(raw);
            if (m.s->nodeid_requests.empty()) return;
            it = modules.emplace(key_of(src), std::move(m)).first;
            module &n = it->second;
            n.att = std::make_unique<sup_attach>(*n.s);
            // The low 24 bits of a local index hold its module and port: the
            // pair gives a port one global index without asking each other.
            n.att->index = [](const sup_peer::attach_info &a) { return GLOBAL_VETH_BASE | (a.local_ifindex & 0xFFFFFF); };
        } else {
            it->second.s->on_frame(raw);
        }
        step(it->second);
    }

    void answer_nodeid(module &m)
    {
        if (m.s->nodeid_requests.empty()) return;
        const sup_peer::nodeid_req q = m.s->nodeid_requests.back();
        m.s->nodeid_requests.clear();
        // A module that answers this supervisor's heartbeats asks for its
        // other supervisor; one that stopped answering lost this one.
        if (m.slot != 0 && m.state != module::TAKING && m.misses == 0) return;
        // The module's card number is its slot; slot 255 means none.
        if (q.card_number == 0 || q.card_number >= 255) return;
        if (m.slot != 0 && m.state != module::TAKING) {
            // Taken again: the module's insertion start empties this
            // supervisor's configuration there, so all of it goes again.
            printf("%lld retaken %u\n", (long long)now_ms(), m.slot);
            send_all_again(m);
            m.outstanding.clear();
            m.cbl_outstanding.clear();
            // The channel the replay sends again is up once aggregated.
            m.lacp.up = false;
            m.lacp.result.clear();
            m.lacp.hw_done.clear();
            m.lacp.proto_tokens.clear();
            m.lacp.memb_token = 0;
            m.lacp.next_info = 0;
        }
        m.slot = q.card_number;
        m.s->send_nodeid_resp(m.slot, q.uuid);
        m.state = module::TAKING;
        m.joined = false;
        m.hb_pending = 0;
        m.next_hb = now_ms();
    }

    // The module's insertion start empties what it kept of this
    // supervisor's configuration, and its end drops what the replay did not
    // send again: every port commanded goes again, the uplinks in the
    // replay, the others once inserted, each with its forwarding states.
    static void send_all_again(module &m)
    {
        for (uint32_t port : m.commanded)
            if (std::find(m.held.begin(), m.held.end(), port) == m.held.end()) m.held.push_back(port);
        m.commanded.clear();
        m.retry.clear();
        m.forwarded.clear();
    }

    static bool is_uplink(module &m, uint32_t port)
    {
        return m.att->kinds.count(port) != 0 && m.att->kinds[port] == CLASS_UPLINK;
    }

    std::vector<uint32_t> lacp_members(const module &m) const
    {
        if (lacp_slot == 0 || m.slot != lacp_slot) return {};
        return {uplink_if(m.slot, 1), uplink_if(m.slot, 2)};
    }
    bool is_member(const module &m, uint32_t port) const
    {
        std::vector<uint32_t> v = lacp_members(m);
        return std::find(v.begin(), v.end(), port) != v.end();
    }

    // One port command configuring the port of local index 'port'; its token.
    uint32_t send_port_cmd(module &m, uint32_t port)
    {
        // A channel's members and the channel carry the virtual ports' VLAN.
        bool channel = port == LACP_CHANNEL_IF || is_member(m, port);
        bool uplink = is_uplink(m, port) && !channel;
        m.commanded.insert(port);
        sup_peer::port_cmd_intf i;
        i.if_index = uplink || channel ? port : m.att->attached[port];
        // The uplink stays in the control VLAN it carries the link on:
        // configured without it, it would cut the module off.
        i.cmds.push_back({CMD_MODE, 0, MODE_ACCESS, {}});
        i.cmds.push_back({CMD_ACCESS_VLAN, 0, uplink ? control_vlan : vlan, {}});
        i.cmds.push_back({CMD_ENABLE, 0, 0, {}});
        sup_peer::port_cmd_msg msg;
        msg.intfs.push_back(i);
        m.s->send_raw(OPC_PORT_CMD, sup_peer::build_port_cmd(msg), ++token);
        m.outstanding[token] = port;
        return token;
    }

    // The virtual port of local index 'port' forwarding on the --forward
    // VLANs, as the layer-2 agents of a supervisor would set it: each
    // supervisor's cache on the module then holds it, so that the port
    // keeps forwarding when the module switches to the other's cache.
    void send_forwarding(module &m, uint32_t port)
    {
        if (forward.empty() || !m.forwarded.insert(port).second) return;
        ++token;
        const uint32_t ifindex = port == LACP_CHANNEL_IF ? port : m.att->attached[port];
        m.s->send_raw(OPC_CBL, sup_peer::build_cbl_req(token, {}, {{ifindex, forward, forward}}), token);
        m.cbl_outstanding[token] = port;
    }

    static bool commands_pending(const module &m) { return !m.outstanding.empty(); }

    // Both members into the channel, the channel's VLAN the virtual ports'.
    void send_bundle(module &m)
    {
        std::vector<sup_peer::pc_member> members;
        for (uint32_t u : lacp_members(m)) members.push_back({u, LACP_CHANNEL_IF, 0});
        m.lacp.memb_token = ++token;
        m.s->send_raw(OPC_PC_MEMB, sup_peer::build_pc_memb_vlans(1, token, {uint16_t(vlan)}, members), token);
    }

    // Selected, collecting and distributing with a partner of its own.
    static bool aggregated(const sup_peer::lacp_port &p)
    {
        constexpr uint8_t sync = 0x08, collecting = 0x10, distributing = 0x20, defaulted = 0x40;
        return (p.flags & 0x4) != 0 &&
               (p.actor_state & (sync | collecting | distributing | defaulted)) == (sync | collecting | distributing);
    }

    // The channel's bring-up on the inserted --lacp module once both members
    // are configured; afterwards the members' records every 2 s, each
    // printed when it changed ("T lacp SLOT IFINDEX flags F state S"). A
    // module taken again keeps the channel the replay sent again: it is up
    // again once both members are aggregated.
    void lacp_step(module &m, int64_t t)
    {
        std::vector<uint32_t> members = lacp_members(m);
        if (!lacp_go || members.empty() || m.state != module::INSERTED || m.misses != 0) return;
        for (uint32_t u : members)
            if (m.configured.count(u) == 0) return;
        module::lacp_state &l = m.lacp;
        if (!l.proto_sent) {
            l.proto_sent = true;
            for (uint32_t u : members) {
                l.proto_tokens[++token] = u;
                m.s->send_raw(OPC_PROTO_UP, sup_peer::build_lacp_proto_up(u, LACP_CHANNEL_IF, 0, 0x80, 5), token);
            }
        }
        if (t < l.next_info) return;
        l.next_info = t + (l.up ? 2000 : 500);
        ++token;
        m.s->send_raw(OPC_ETH_INFO, sup_peer::build_lacp_info_req(token, 37, members), token);
    }

    // Up once both protocol ups are answered 0 and both members took the
    // hardware enables: aggregated, which a supervisor loss leaves running.
    void lacp_check_up(module &m, int64_t t)
    {
        module::lacp_state &l = m.lacp;
        if (l.up || l.result.size() != 2 || l.hw_done.size() != 2) return;
        for (const auto &r : l.result)
            if (r.second != 0) return;
        l.up = true;
        printf("%lld lacp-up %u\n", (long long)t, m.slot);
    }

    void lacp_answer(module &m, const sup_session::answer &a, int64_t t)
    {
        module::lacp_state &l = m.lacp;
        const uint32_t tok = a.rr_token & 0x7FFFFFFF;
        if (a.opcode == OPC_PROTO_UP) {
            sup_peer::lacp_proto_up_rsp r;
            auto it = l.proto_tokens.find(tok);
            if (it == l.proto_tokens.end() || !sup_peer::parse_lacp_proto_up_rsp(a.payload, &r)) return;
            l.result[it->second] = r.result;
            printf("%lld lacp-proto-up %u 0x%08x result %u\n", (long long)t, m.slot, it->second, r.result);
            lacp_check_up(m, t);
        } else if (a.opcode == OPC_RX_HW_EN) {
            uint32_t result = 1, if_index = 0;
            if (sup_peer::parse_two_words(a.payload, 98, 92, &result, &if_index) && result == 0 && is_member(m, if_index) &&
                l.hw_done.insert(if_index).second) {
                printf("%lld lacp-hw-en %u 0x%08x\n", (long long)t, m.slot, if_index);
                lacp_check_up(m, t);
            }
        } else if (a.opcode == OPC_PC_MEMB && tok == l.memb_token) {
            uint8_t oper = 0;
            uint32_t t2 = 0;
            std::vector<sup_peer::pc_member> back;
            bool ok = sup_peer::parse_pc_memb(a.payload, &oper, &t2, &back) && t2 == tok && back.size() == 2;
            for (const sup_peer::pc_member &b : back) ok = ok && b.status == 0;
            printf("%lld lacp-bundle %u %s\n", (long long)t, m.slot, ok ? "ok" : "refused");
            if (ok && !l.bundled && m.state == module::INSERTED) {
                l.bundled = true;
                m.forwarded.erase(LACP_CHANNEL_IF);
                send_port_cmd(m, LACP_CHANNEL_IF);
            }
        } else if (a.opcode == OPC_ETH_INFO) {
            uint32_t t2 = 0;
            std::vector<sup_peer::lacp_port> ports;
            if (!sup_peer::parse_lacp_eth_info(a.payload, &t2, &ports)) return;
            if (ports.size() != 2) {
                char text[32];
                snprintf(text, sizeof text, "records %zu", ports.size());
                if (l.shown[0] != text) printf("%lld lacp %u %s\n", (long long)t, m.slot, text);
                l.shown[0] = text;
                ports.clear();
            }
            // A module taken again whose members are not aggregated 5 s
            // after its insertion (its insertion start ended their
            // protocol) gets the channel's whole bring-up again.
            if (!l.up && l.proto_tokens.empty() && l.inserted_at != 0 && t - l.inserted_at > 5000) {
                printf("%lld lacp-again %u\n", (long long)t, m.slot);
                l.proto_sent = l.bundled = false;
                l.hw_done.clear();
                l.memb_token = 0;
                l.inserted_at = 0;
            }
            if (ports.empty()) return;
            bool selected = true, all_aggregated = true;
            for (const sup_peer::lacp_port &p : ports) {
                selected &= (p.flags & 0x4) != 0;
                all_aggregated &= aggregated(p);
                char text[64];
                snprintf(text, sizeof text, "flags 0x%x state 0x%02x channel %u", p.flags, p.actor_state, p.channel);
                if (l.shown[p.if_index] != text) {
                    l.shown[p.if_index] = text;
                    printf("%lld lacp %u 0x%08x %s\n", (long long)t, m.slot, p.if_index, text);
                }
            }
            if (selected && !l.bundled && l.memb_token == 0) send_bundle(m);
            if (!l.up && l.bundled && l.result.empty() && all_aggregated && l.proto_tokens.empty()) {
                l.up = true;
                printf("%lld lacp-up %u\n", (long long)t, m.slot);
            }
            // A member that does not wait for them takes no transition, and
            // its protocol up is answered once it waits for them: each gets
            // them until it takes the receive enable, the transmit enable
            // right behind it.
            if (l.bundled && !l.up && !l.proto_tokens.empty())
                for (const sup_peer::lacp_port &p : ports)
                    if (l.hw_done.count(p.if_index) == 0)
                        for (uint32_t opc : {OPC_RX_HW_EN, OPC_TX_HW_EN})
                            m.s->send_raw(opc, sup_peer::build_lacp_hw_en(p.if_index, LACP_CHANNEL_IF), ++token);
        }
    }

    // Every configured virtual port of every inserted module into 'v'.
    void move_vlan(uint32_t v)
    {
        vlan = v;
        size_t n = 0;
        for (auto &[key, m] : modules) {
            if (m.state != module::INSERTED) continue;
            for (uint32_t port : m.configured)
                if (!is_uplink(m, port) && m.att->attached.count(port) != 0) {
                    send_port_cmd(m, port);
                    n++;
                }
        }
        printf("%lld vlan %u %zu\n", (long long)now_ms(), v, n);
    }

    void step(module &m)
    {
        int64_t t = now_ms();
        answer_nodeid(m);
        if (m.slot == 0) return;
        if (m.hb_pending != 0) {
            if (std::optional<sup_peer::heartbeat_resp> r = m.s->take_heartbeat_resp(m.hb_pending)) {
                m.hb_pending = 0;
                m.misses = 0;
                hb_answered++;
                rtt_sum += t - m.hb_sent_at;
                rtt_max = std::max(rtt_max, t - m.hb_sent_at);
                if (m.state == module::TAKING && r->slot == m.slot && !m.joined) {
                    printf("%lld joined %u %s\n", (long long)t, m.slot, mac_text(m.s->agent_mac).c_str());
                    m.joined = true;
                    m.joined_at = t;
                }
                // The slave inserts a module its master holds already (module
                // state 5): inserted while the master replays its configuration,
                // its own apply would come first.
                if (m.state == module::TAKING && m.joined &&
                    (cfg.role != 2 || r->module_state == 5 || t - m.joined_at > 20000)) {
                    m.s->send_modins_start();
                    m.state = module::STARTING;
                    m.step_sent = t;
                }
            }
        }
        while (m.s->take_answer(sup_link::OPC_HEARTBEAT)) {
        }
        if (m.state == module::STARTING && m.s->take_modins_resp(OPC_MODINS_START)) {
            // Between the start and the end the module takes the supervisor's
            // configuration into its cache, which the end applies.
            m.state = module::REPLAYING;
            m.last_activity = t;
            // The start empties what the module kept of this supervisor's
            // configuration: the uplinks' commands go again, and a channel's
            // membership and its own command, else the insertion's end takes
            // the members out of it.
            if (m.lacp.bundled) send_bundle(m);
            for (auto it = m.held.begin(); it != m.held.end();) {
                if (!is_uplink(m, *it)) {
                    ++it;
                    continue;
                }
                send_port_cmd(m, *it);
                it = m.held.erase(it);
            }
        } else if (m.state == module::REPLAYING && t - m.last_activity > 500 && !commands_pending(m)) {
            m.s->send_modins_end(0);
            m.state = module::ENDING;
            m.step_sent = t;
        } else if (m.state == module::ENDING && m.s->take_modins_resp(OPC_MODINS_END)) {
            m.state = module::INSERTED;
            printf("%lld inserted %u\n", (long long)t, m.slot);
            if (m.lacp.proto_sent && !m.lacp.up) m.lacp.inserted_at = t;
            for (uint32_t port : m.held)
                if (m.att->attached.count(port) != 0 || port == LACP_CHANNEL_IF) send_port_cmd(m, port);
            m.held.clear();
        } else if ((m.state == module::STARTING || m.state == module::ENDING) &&
                   (t - m.step_sent > 5000 || (m.state == module::ENDING && restart_once.erase(m.slot) != 0))) {
            // An insertion step without its answer starts over, and with it
            // the whole configuration: the uplinks' commands of the first
            // replay would be dropped at the new end, and the switchover to
            // this supervisor would take the module's link down with them.
            printf("%lld restarted %u\n", (long long)t, m.slot);
            send_all_again(m);
            m.s->send_modins_start();
            m.state = module::STARTING;
            m.step_sent = t;
        }
        for (auto it = m.retry.begin(); m.state == module::INSERTED && it != m.retry.end();) {
            auto &[port, r] = *it;
            if (t < r.first || r.second > 10) {
                ++it;
                continue;
            }
            if (m.commanded.count(port) == 0 && (m.att->attached.count(port) != 0 || port == LACP_CHANNEL_IF))
                send_port_cmd(m, port);
            r.first = INT64_MAX;   // until refused again
            ++it;
        }
        for (const sup_attach::event &e : m.att->poll()) {
            m.last_activity = t;
            // A port attached again before the module answered its detach:
            // what this supervisor did for the old attachment is void, and
            // the late answer no longer concerns the port.
            if (e.kind == sup_attach::event::ATTACH && e.again) {
                m.commanded.erase(e.local_ifindex);
                m.configured.erase(e.local_ifindex);
                m.forwarded.erase(e.local_ifindex);
                m.held.erase(std::remove(m.held.begin(), m.held.end(), e.local_ifindex), m.held.end());
                continue;
            }
            if (e.kind == sup_attach::event::DETACH_ANSWER && e.status == 0 && m.att->attached.count(e.local_ifindex) != 0)
                continue;
            if (e.kind == sup_attach::event::DETACH_ANSWER && e.status == 0) {
                // A detached port is configured afresh when it comes back.
                m.commanded.erase(e.local_ifindex);
                m.configured.erase(e.local_ifindex);
                m.forwarded.erase(e.local_ifindex);
                m.held.erase(std::remove(m.held.begin(), m.held.end(), e.local_ifindex), m.held.end());
                continue;
            }
            if (e.kind != sup_attach::event::ATTACH_ANSWER || e.status != 0 || m.commanded.count(e.local_ifindex) != 0)
                continue;
            if (m.state == module::INSERTED || (m.state == module::REPLAYING && is_uplink(m, e.local_ifindex))) {
                send_port_cmd(m, e.local_ifindex);
            } else if (std::find(m.held.begin(), m.held.end(), e.local_ifindex) == m.held.end()) {
                m.held.push_back(e.local_ifindex);
            }
        }
        lacp_step(m, t);
        for (size_t k = 0; k < m.s->answers.size();) {
            const sup_session::answer &a = m.s->answers[k];
            if (a.opcode == OPC_PROTO_UP || a.opcode == OPC_PC_MEMB || a.opcode == OPC_ETH_INFO || a.opcode == OPC_RX_HW_EN ||
                a.opcode == OPC_TX_HW_EN) {
                lacp_answer(m, a, t);
                m.s->answers.erase(m.s->answers.begin() + long(k));
                continue;
            }
            if (a.opcode == OPC_CBL) {
                uint32_t status = 1, tok = 0;
                bool ok = sup_peer::parse_status_token(a.payload, &status, &tok) && status == 0;
                tok = a.rr_token & 0x7FFFFFFF;
                auto o = m.cbl_outstanding.find(tok);
                if (o == m.cbl_outstanding.end()) {
                    unawaited(m, tok, t);
                } else {
                    // Refused: set again with the port's next configuration.
                    if (!ok) {
                        m.forwarded.erase(o->second);
                        printf("%lld refused-forwarding %u 0x%08x\n", (long long)t, m.slot, o->second);
                    }
                    m.cbl_outstanding.erase(o);
                }
                m.s->answers.erase(m.s->answers.begin() + long(k));
                continue;
            }
            if (a.opcode != OPC_PORT_CMD) {
                k++;
                continue;
            }
            m.last_activity = t;
            sup_peer::port_cmd_msg back;
            bool ok = sup_peer::parse_port_cmd(a.payload, &back) && back.status == 0 && !back.intfs.empty();
            for (const sup_peer::port_cmd_intf &i : back.intfs) ok = ok && i.status == 0;
            uint32_t tok = a.rr_token & 0x7FFFFFFF;
            auto o = m.outstanding.find(tok);
            if (o == m.outstanding.end()) {
                unawaited(m, tok, t);
            } else {
                uint32_t port = o->second;
                m.outstanding.erase(o);
                if (ok && ((!is_uplink(m, port) && m.att->attached.count(port) != 0) || port == LACP_CHANNEL_IF))
                    send_forwarding(m, port);
                if (ok && m.configured.insert(port).second) {
                    configured++;
                    printf("%lld configured %u 0x%08x\n", (long long)t, m.slot, back.intfs[0].if_index);
                } else if (ok) {
                    printf("%lld reconfigured %u 0x%08x\n", (long long)t, m.slot, back.intfs[0].if_index);
                } else {
                    // Refused before the port was attached again (a module
                    // taken again): its attach answer, or a second later
                    // this, sends the command again, ten times at most.
                    m.commanded.erase(port);
                    auto &r = m.retry[port];
                    r = {t + 1000, r.second + 1};
                    printf("%lld refused %u 0x%08x\n", (long long)t, m.slot, port);
                }
            }
            m.s->answers.erase(m.s->answers.begin() + long(k));
        }
    }

    // The pair's other member is gone: this one's heartbeats carry the peer
    // link down, so that each module designates a master of the two itself.
    void peer_link_down()
    {
        cfg.peer_link = 0;
        printf("%lld peer lost\n", (long long)now_ms());
        for (auto &[key, m] : modules) m.s->set_peer_link(0);
    }

    void become_master()
    {
        cfg.role = 1;
        cfg.peer_link = 1;
        phase_ms = 0;
        printf("%lld master\n", (long long)now_ms());
        for (auto &[key, m] : modules) {
            m.s->set_role(1);
            m.s->set_peer_link(1);
            m.next_hb = next_turn(now_ms() + 1);
        }
    }

    void tick()
    {
        int64_t t = now_ms();
        for (auto &[key, m] : modules) {
            m.s->tick(t);
            step(m);
            m.att->forget_read();
            if (m.slot == 0 || t < m.next_hb) continue;
            if (m.hb_pending != 0 && m.state != module::TAKING) {
                hb_missed++;
                m.misses++;
            }
            m.hb_pending = m.s->send_heartbeat({int(m.slot)});
            m.hb_sent_at = t;
            hb_sent++;
            // Each waits for this supervisor's turn: the module answers one
            // heartbeat per half second, whichever supervisor sent it.
            m.next_hb = next_turn(t + 1);
        }
    }

    void stats()
    {
        size_t inserted = 0, pending = 0;
        uint64_t re = 0, gone = 0, rep = 0;
        for (auto &[key, m] : modules) {
            inserted += m.state == module::INSERTED;
            pending += m.outstanding.size() + m.cbl_outstanding.size();
            re += m.s->link().retransmitted();
            gone += m.s->link().given_up();
            rep += m.s->link().repeats();
        }
        printf("%lld stats modules %zu inserted %zu configured %llu hb_sent %llu hb_answered %llu hb_missed %llu "
               "retransmitted %llu given_up %llu repeats %llu twice %llu stray %llu pending %zu hb_rtt_mean %lld hb_rtt_max %lld\n",
               (long long)now_ms(), modules.size(), inserted, (unsigned long long)configured,
               (unsigned long long)hb_sent, (unsigned long long)hb_answered, (unsigned long long)hb_missed,
               (unsigned long long)re, (unsigned long long)gone, (unsigned long long)rep, (unsigned long long)twice,
               (unsigned long long)stray, pending, (long long)(hb_answered != 0 ? rtt_sum / int64_t(hb_answered) : 0), (long long)rtt_max);
        fflush(stdout);
    }
};

int usage()
{
    fprintf(stderr, "usage: supervisor_fleet --if IFNAME --mac M --node N --role master|slave|standalone [--domain D] "
                    "[--vlan V] [--forward V,V...] [--control-vlan V] [--hb-ms MS] [--stats-ms MS] [--control FIFO] [--lacp SLOT] "
                    "[--restart SLOT]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    fleet f;
    f.cfg.link.domain = 42;
    std::string ifname, control;
    bool have_mac = false, have_node = false, have_role = false;
    int64_t stats_ms = 10000;
    for (int i = 1; i < argc; i += 2) {
        std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        const char *v = argv[i + 1];
        if (a == "--if") ifname = v;
        else if (a == "--mac") have_mac = parse_mac(v, &f.cfg.link.mac);
        else if (a == "--node") {
            f.cfg.link.node = uint32_t(strtoul(v, nullptr, 0));
            have_node = (f.cfg.link.node & 3) == 1;   // a supervisor node ends in binary 01
        } else if (a == "--role") {
            std::string r = v;
            have_role = r == "master" || r == "slave" || r == "standalone";
            f.cfg.role = r == "master" ? 1 : r == "slave" ? 2 : 0;
        } else if (a == "--domain") f.cfg.link.domain = uint16_t(strtoul(v, nullptr, 0));
        else if (a == "--vlan") f.vlan = uint32_t(strtoul(v, nullptr, 0));
        else if (a == "--control-vlan") f.control_vlan = uint32_t(strtoul(v, nullptr, 0));
        else if (a == "--hb-ms") f.hb_ms = atoll(v);
        else if (a == "--stats-ms") stats_ms = atoll(v);
        else if (a == "--control") control = v;
        else if (a == "--lacp") f.lacp_slot = uint32_t(strtoul(v, nullptr, 0));
        else if (a == "--restart") f.restart_once.insert(uint32_t(strtoul(v, nullptr, 0)));
        else if (a == "--forward") {
            for (const char *p = v; *p != '\0';) {
                char *end = nullptr;
                unsigned long n = strtoul(p, &end, 10);
                if (end == p || n == 0 || n > 4094 || (*end != ',' && *end != '\0')) return usage();
                f.forward.push_back(uint16_t(n));
                p = *end == ',' ? end + 1 : end;
            }
        } else return usage();
    }
    if (ifname.empty() || !have_mac || !have_node || !have_role || f.hb_ms < 200 || stats_ms < 100 || f.vlan == 0 ||
        f.vlan > 4094 || f.control_vlan == 0 || f.control_vlan > 4094 || f.lacp_slot > 254)
        return usage();
    // A pair's members beat in turn; a lone supervisor with its peer link down.
    f.cfg.peer_link = f.cfg.role != 0 ? 1 : 0;
    f.phase_ms = f.cfg.role == 2 ? f.hb_ms / 2 : 0;
    f.ifindex = int(if_nametoindex(ifname.c_str()));
    f.fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (f.ifindex == 0 || f.fd < 0) {
        fprintf(stderr, "supervisor_fleet: no AF_PACKET socket on %s: %s\n", ifname.c_str(), strerror(errno));
        return 1;
    }
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = f.ifindex;
    int one = 1;
    if (bind(f.fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
        setsockopt(f.fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one) != 0) {
        fprintf(stderr, "supervisor_fleet: %s: %s\n", ifname.c_str(), strerror(errno));
        return 1;
    }
    // The control FIFO, open for writing too so that a writer's close is no end.
    int ctl = -1;
    if (!control.empty() && (ctl = open(control.c_str(), O_RDWR | O_NONBLOCK)) < 0) {
        fprintf(stderr, "supervisor_fleet: %s: %s\n", control.c_str(), strerror(errno));
        return 1;
    }
    std::string ctl_line;
    signal(SIGTERM, on_stop);
    signal(SIGINT, on_stop);
    signal(SIGUSR1, on_peer_lost);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printf("%lld supervisor %s node 0x%04x role %u on %s\n", (long long)now_ms(), mac_text(f.cfg.link.mac).c_str(),
           f.cfg.link.node, f.cfg.role, ifname.c_str());
    // The node's announcement, which each module learns the supervisor's node from.
    sup_session announcer(f.cfg, [&f](const bytes &b) { return f.send(b); });
    int64_t next_announce = 0, next_stats = now_ms() + stats_ms;
    std::vector<uint8_t> buf(65536);
    while (!stop_asked) {
        int64_t t = now_ms();
        if (t >= next_announce) {
            announcer.announce();
            next_announce = t + 5000;
        }
        if (t >= next_stats) {
            f.stats();
            next_stats += stats_ms;
        }
        if (peer_lost) {
            peer_lost = 0;
            f.peer_link_down();
        }
        f.tick();
        pollfd p[2] = {{f.fd, POLLIN, 0}, {ctl, POLLIN, 0}};
        if (poll(p, ctl >= 0 ? 2 : 1, 20) <= 0) continue;
        char cb[256];
        ssize_t cn = ctl >= 0 && (p[1].revents & POLLIN) != 0 ? read(ctl, cb, sizeof cb) : 0;
        for (ssize_t i = 0; i < cn; i++) {
            if (cb[i] != '\n') {
                if (ctl_line.size() < 200) ctl_line += cb[i];
                continue;
            }
            unsigned v = 0;
            char extra;
            if (sscanf(ctl_line.c_str(), "vlan %u%c", &v, &extra) == 1 && v >= 1 && v <= 4094) f.move_vlan(v);
            else if (ctl_line == "stats") f.stats();
            else if (ctl_line == "master") f.become_master();
            else if (ctl_line == "lacp") f.lacp_go = true;
            else fprintf(stderr, "supervisor_fleet: unknown command '%s'\n", ctl_line.c_str());
            ctl_line.clear();
        }
        for (int k = 0; k < 256; k++) {
            ssize_t n = recv(f.fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n <= 0) break;
            f.on_frame(bytes(buf.begin(), buf.begin() + n));
        }
    }
    f.stats();
    return 0;
}
