#include "sup_cmds.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "sup_msgs_agents.h"
#include "sup_msgs_l2.h"
#include "sup_msgs_pc.h"

namespace sup_cmds {

namespace {

constexpr int OK = 0, REFUSED = 1, USAGE = 2;

constexpr uint32_t OPC_PORT_CMD = 148501, OPC_SET_CBL = 148491, OPC_BD_CONFIG = 148496;
constexpr uint32_t CMD_ENABLE = 1, CMD_ACCESS_VLAN = 7, CMD_MODE = 8, MODE_ACCESS = 9;
constexpr uint32_t OPC_ERSPAN = 34826, OPC_SPAN_SSN = 34832, OPC_SPAN_FILTER = 34833, OPC_SPAN_IF = 34834;
constexpr uint32_t SPAN_ADD = 0, SPAN_REMOVE = 1, SPAN_SOURCE = 1, SPAN_DEST = 2;
constexpr uint32_t DIR_RX = 1, DIR_TX = 2, DIR_BOTH = 3;

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// ---- Arguments ------------------------------------------------------------------------------

// The arguments as fixed words, then KEY VALUE pairs of the keys a command
// knows; false for a missing value, an unknown key or a key given twice.
struct args_t {
    std::vector<std::string> words;
    std::map<std::string, std::string> kv;
    std::string why;
    bool has(const std::string &k) const { return kv.count(k) != 0; }
    std::string get(const std::string &k, const std::string &d = "") const
    {
        auto it = kv.find(k);
        return it == kv.end() ? d : it->second;
    }
};

bool split(const std::vector<std::string> &a, size_t nwords, const std::set<std::string> &keys, args_t *out)
{
    if (a.size() < nwords) {
        out->why = "missing arguments";
        return false;
    }
    out->words.assign(a.begin(), a.begin() + long(nwords));
    for (size_t i = nwords; i < a.size(); i += 2) {
        if (keys.count(a[i]) == 0) {
            out->why = "unknown argument " + a[i];
            return false;
        }
        if (i + 1 >= a.size() || a[i + 1].empty()) {
            out->why = a[i] + " needs a value";
            return false;
        }
        if (!out->kv.emplace(a[i], a[i + 1]).second) {
            out->why = a[i] + " given twice";
            return false;
        }
    }
    return true;
}

bool number(const std::string &s, uint64_t lo, uint64_t hi, uint64_t *v)
{
    if (s.empty() || s.size() > 20) return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long n = strtoull(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || s[0] == '-' || n < lo || n > hi) return false;
    *v = n;
    return true;
}

bool u32_arg(const std::string &s, uint64_t lo, uint64_t hi, uint32_t *v)
{
    uint64_t n = 0;
    if (!number(s, lo, hi, &n)) return false;
    *v = uint32_t(n);
    return true;
}

std::vector<std::string> list(const std::string &s)
{
    std::vector<std::string> out;
    size_t b = 0;
    while (b <= s.size()) {
        size_t e = s.find(',', b);
        if (e == std::string::npos) e = s.size();
        out.push_back(s.substr(b, e - b));
        b = e + 1;
    }
    return out;
}

bool vlans_arg(const std::string &s, std::vector<uint16_t> *out)
{
    for (const std::string &v : list(s)) {
        uint32_t n = 0;
        if (!u32_arg(v, 1, 4094, &n)) return false;
        out->push_back(uint16_t(n));
    }
    return !out->empty();
}

bool ipv4_arg(const std::string &s, uint32_t *out)
{
    in_addr a{};
    if (inet_pton(AF_INET, s.c_str(), &a) != 1) return false;
    *out = ntohl(a.s_addr);
    return true;
}

bool dir_arg(const std::string &s, uint32_t *out)
{
    if (s == "rx") *out = DIR_RX;
    else if (s == "tx") *out = DIR_TX;
    else if (s == "both") *out = DIR_BOTH;
    else return false;
    return true;
}

bool ports_arg(const std::string &s, std::vector<std::string> *out)
{
    for (const std::string &p : list(s)) {
        if (p.empty()) return false;
        out->push_back(p);
    }
    return !out->empty();
}

int bad(std::string *out, const std::string &why)
{
    *out += "supervisor_config: " + why + "\n";
    return USAGE;
}

constexpr uint32_t IF_TYPE_ETH_PORT_CHANNEL = 22;

uint32_t channel_if(uint32_t channel) { return (IF_TYPE_ETH_PORT_CHANNEL << 24) | channel; }

// The interface indexes of the ports (pcN: port channel N), or the one the
// supervisor does not know.
bool resolve(link *l, const std::vector<std::string> &ports, std::vector<uint32_t> *ifs, std::string *out)
{
    for (const std::string &p : ports) {
        unsigned channel = 0;
        char tail = 0;
        if (sscanf(p.c_str(), "pc%u%c", &channel, &tail) == 1 && channel >= 1 && channel <= 4095) {
            ifs->push_back(channel_if(channel));
            continue;
        }
        uint32_t i = l->if_index(p);
        if (i == 0) {
            *out += "no port " + p + " is attached to the supervisor\n";
            return false;
        }
        ifs->push_back(i);
    }
    return true;
}

std::string hex32(uint32_t v) { return fmt("0x%x", v); }

// The steps a command made so far, undone in reverse when a later one is refused.
struct undo_list {
    std::vector<std::function<void()>> steps;
    void add(std::function<void()> f) { steps.push_back(std::move(f)); }
    void run(std::string *out)
    {
        if (steps.empty()) return;
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
        *out += fmt("undone: the %zu step(s) before it\n", steps.size());
        steps.clear();
    }
};

// ---- Bridge domains ----------------------------------------------------------------------------

// One bridge domain made or removed (148496): the entry's status, 0xFFFFFFFF when no answer came.
uint32_t bd_config(link *l, bool create, const sup_peer::bd_info &b)
{
    sup_peer::bd_config c;
    c.is_create = create ? 1 : 0;
    c.token = 0x148496;
    c.bds.push_back(b);
    std::optional<bytes> r = l->request(OPC_BD_CONFIG, sup_peer::build_bd_config(c));
    sup_peer::bd_config back;
    if (!r || !sup_peer::parse_bd_config(*r, &back) || back.bds.size() != 1) return 0xFFFFFFFF;
    return back.bds[0].status;
}

int vlan_cmd(const std::vector<std::string> &a, link *l, std::string *out)
{
    args_t x;
    uint32_t vlan = 0;
    if (!split(a, 2, {}, &x) || (x.words[0] != "add" && x.words[0] != "del") || !u32_arg(x.words[1], 1, 3967, &vlan))
        return bad(out, "vlan add|del VLAN (1 to 3967)");
    if (l == nullptr) return OK;
    sup_peer::bd_info b;
    b.swbd = vlan;
    b.vlan = uint16_t(vlan);
    b.vdc = 1;
    const bool create = x.words[0] == "add";
    const uint32_t st = bd_config(l, create, b);
    *out += fmt("VLAN %u %s: status %s\n", vlan, create ? "made" : "removed", hex32(st).c_str());
    return st == 0 ? OK : REFUSED;
}

// ---- Ports ------------------------------------------------------------------------------------------

int port_cmd(const std::vector<std::string> &a, link *l, std::string *out)
{
    args_t x;
    uint32_t vlan = 0;
    if (!split(a, 3, {}, &x)) return bad(out, x.why);
    if (x.words[1] != "access" || !u32_arg(x.words[2], 1, 4094, &vlan)) return bad(out, "bad port arguments");
    if (l == nullptr) return OK;
    std::vector<uint32_t> ifs;
    if (!resolve(l, {x.words[0]}, &ifs, out)) return REFUSED;
    sup_peer::port_cmd_intf e;
    e.if_index = ifs[0];
    for (auto [code, value] : {std::pair{CMD_MODE, MODE_ACCESS}, {CMD_ACCESS_VLAN, vlan}, {CMD_ENABLE, 0u}})
        e.cmds.push_back({code, 0, value, {}});
    sup_peer::port_cmd_msg m;
    m.intfs.push_back(e);
    std::optional<bytes> r = l->request(OPC_PORT_CMD, sup_peer::build_port_cmd(m));
    sup_peer::port_cmd_msg back;
    if (!r || !sup_peer::parse_port_cmd(*r, &back)) {
        *out += "port " + x.words[0] + ": no answer from the module\n";
        return REFUSED;
    }
    uint32_t st = back.status;
    for (const sup_peer::port_cmd_intf &i : back.intfs) {
        for (const sup_peer::port_cmd &c : i.cmds) st = st != 0 ? st : c.status;
        st = st != 0 ? st : i.status;
    }
    *out += fmt("port %s (%s): access VLAN %u, enabled: status %s\n", x.words[0].c_str(), hex32(ifs[0]).c_str(), vlan,
                hex32(st).c_str());
    if (st != 0) return REFUSED;
    // Forwarding in the VLAN, as the supervisor's spanning tree would set it.
    std::optional<bytes> c =
        l->request(OPC_SET_CBL, sup_peer::build_cbl_req(0x148491, {{ifs[0], uint16_t(vlan), 1}}, {}));
    uint32_t cst = 0xBAD, token = 0;
    if (!c || !sup_peer::parse_status_token(*c, &cst, &token)) {
        *out += "forwarding state: no answer from the module\n";
        return REFUSED;
    }
    *out += fmt("port %s: forwarding on VLAN %u: status %s\n", x.words[0].c_str(), vlan, hex32(cst).c_str());
    return cst == 0 ? OK : REFUSED;
}

// ---- Mirroring ------------------------------------------------------------------------------------

uint32_t span_status(const std::optional<bytes> &r)
{
    uint32_t s = 0xFFFFFFFF;
    if (!r || !sup_peer::parse_span_result(*r, &s)) return 0xFFFFFFFF;
    return s;
}

// One interface message's status: its result, else the first item's error.
uint32_t span_if_status(const std::optional<bytes> &r)
{
    uint32_t s = 0xFFFFFFFF;
    std::vector<sup_peer::span_if_item> items;
    if (!r || !sup_peer::parse_span_if_items(*r, &s, &items)) return 0xFFFFFFFF;
    for (const sup_peer::span_if_item &i : items)
        if (s == 0) s = i.error;
    return s;
}

std::vector<uint32_t> source_dirs(uint32_t dir)
{
    if (dir == DIR_BOTH) return {DIR_RX, DIR_TX};
    return {dir};
}

// Each step of a session in the supervisor's order (the session, its
// destination, the filters, the sources); 'remove' sends them the other way round.
struct span_step {
    std::string what;
    uint32_t opcode;
    std::function<bytes(uint32_t action)> build;
    bool per_item;   // an interface message, answered per interface
};

std::vector<span_step> span_steps(uint32_t ssn, const state::span_session &s, const sup_peer::erspan *remote)
{
    std::vector<span_step> st;
    if (remote != nullptr) {
        sup_peer::erspan e = *remote;
        st.push_back({"remote session " + std::to_string(ssn), OPC_ERSPAN,
                      [e](uint32_t action) {
                          sup_peer::erspan x = e;
                          x.action = action;
                          return sup_peer::build_erspan(x);
                      },
                      false});
    } else {
        st.push_back({"session " + std::to_string(ssn), OPC_SPAN_SSN,
                      [ssn](uint32_t action) { return sup_peer::build_span_ssn(action, ssn, 0); }, false});
        uint32_t d = s.dest;
        st.push_back({"destination " + hex32(d), OPC_SPAN_IF,
                      [ssn, d](uint32_t action) { return sup_peer::build_span_if(action, SPAN_DEST, 0, ssn, {d}); },
                      true});
    }
    for (uint32_t fdir : {0u, 1u}) {
        std::vector<uint16_t> v = s.vlans;
        st.push_back({std::string("filter ") + (fdir == 0 ? "rx" : "tx"), OPC_SPAN_FILTER,
                      [ssn, fdir, v](uint32_t action) { return sup_peer::build_span_filter(action, ssn, fdir, v); },
                      false});
    }
    for (uint32_t dir : source_dirs(s.dir)) {
        std::vector<uint32_t> src = s.sources;
        st.push_back({std::string("sources ") + (dir == DIR_RX ? "rx" : "tx"), OPC_SPAN_IF,
                      [ssn, dir, src](uint32_t action) { return sup_peer::build_span_if(action, SPAN_SOURCE, dir, ssn, src); },
                      true});
    }
    return st;
}

uint32_t span_send(link *l, const span_step &s, uint32_t action)
{
    std::optional<bytes> r = l->request(s.opcode, s.build(action));
    return s.per_item ? span_if_status(r) : span_status(r);
}

int span_add(link *l, uint32_t ssn, const state::span_session &s, const sup_peer::erspan *remote, std::string *out)
{
    if (l->memory.span.count(ssn) != 0) {
        *out += fmt("session %u is configured already (remove it first)\n", ssn);
        return REFUSED;
    }
    undo_list undo;
    for (const span_step &step : span_steps(ssn, s, remote)) {
        uint32_t st = span_send(l, step, SPAN_ADD);
        *out += fmt("%s: status %s\n", step.what.c_str(), hex32(st).c_str());
        if (st != 0) {
            *out += "refused by the module\n";
            undo.run(out);
            return REFUSED;
        }
        undo.add([l, step] { span_send(l, step, SPAN_REMOVE); });
    }
    l->memory.span[ssn] = s;
    return OK;
}

bool span_common(const args_t &x, state::span_session *s, std::vector<std::string> *sources, std::string *why)
{
    if (!ports_arg(x.get("src"), sources)) {
        *why = "src needs PORT[,PORT...]";
        return false;
    }
    if (x.has("dir") && !dir_arg(x.get("dir"), &s->dir)) {
        *why = "dir is rx, tx or both";
        return false;
    }
    // The data path mirrors only the VLANs of the session's filter.
    if (!vlans_arg(x.get("vlan"), &s->vlans)) {
        *why = "vlan needs VLAN[,VLAN...] of 1 to 4094, the VLANs mirrored";
        return false;
    }
    return true;
}

int span_cmd(const std::vector<std::string> &a, link *l, std::string *out)
{
    args_t x;
    if (!a.empty() && a[0] == "del") {
        uint32_t ssn = 0;
        if (!split(a, 2, {}, &x) || !u32_arg(x.words[1], 1, 64, &ssn)) return bad(out, "span del needs SESSION (1 to 64)");
        if (l == nullptr) return OK;
        auto it = l->memory.span.find(ssn);
        if (it == l->memory.span.end()) {
            *out += fmt("session %u was not configured by this supervisor\n", ssn);
            return REFUSED;
        }
        // The remote session's record is rebuilt from what it was made with:
        // its removal reads only the session number.
        sup_peer::erspan e;
        e.ssn = ssn;
        std::vector<span_step> steps = span_steps(ssn, it->second, it->second.remote ? &e : nullptr);
        int rc = OK;
        for (auto s = steps.rbegin(); s != steps.rend(); ++s) {
            uint32_t st = span_send(l, *s, SPAN_REMOVE);
            *out += fmt("%s removed: status %s\n", s->what.c_str(), hex32(st).c_str());
            if (st != 0) rc = REFUSED;
        }
        l->memory.span.erase(it);
        return rc;
    }
    if (a.empty() || a[0] != "add") return bad(out, "span add ... or span del SESSION");
    uint32_t ssn = 0;
    if (!split(a, 2, {"src", "dst", "dir", "vlan"}, &x)) return bad(out, x.why);
    if (!u32_arg(x.words[1], 1, 64, &ssn)) return bad(out, "bad session " + x.words[1] + " (1 to 64)");
    state::span_session s;
    std::vector<std::string> sources;
    std::string why;
    if (!span_common(x, &s, &sources, &why)) return bad(out, why);
    if (!x.has("dst")) return bad(out, "dst needs a PORT");
    if (l == nullptr) return OK;
    std::vector<uint32_t> dst;
    if (!resolve(l, sources, &s.sources, out) || !resolve(l, {x.get("dst")}, &dst, out)) return REFUSED;
    s.dest = dst[0];
    return span_add(l, ssn, s, nullptr, out);
}

int erspan_cmd(const std::vector<std::string> &a, link *l, std::string *out)
{
    args_t x;
    if (a.empty() || a[0] != "add") return bad(out, "erspan add ...; span del SESSION removes it");
    uint32_t ssn = 0;
    if (!split(a, 2, {"src", "dir", "vlan", "dest-ip", "id", "ttl", "dscp", "mtu", "version"}, &x)) return bad(out, x.why);
    if (!u32_arg(x.words[1], 1, 64, &ssn)) return bad(out, "bad session " + x.words[1] + " (1 to 64)");
    state::span_session s;
    std::vector<std::string> sources;
    std::string why;
    if (!span_common(x, &s, &sources, &why)) return bad(out, why);
    sup_peer::erspan e;
    e.ssn = ssn;
    e.ttl = 64;
    e.mtu = 1500;
    if (!ipv4_arg(x.get("dest-ip"), &e.dst_ip)) return bad(out, "dest-ip needs an IPv4 address");
    if (!u32_arg(x.get("id"), 1, 1023, &e.erspan_id)) return bad(out, "id needs the ERSPAN id (1 to 1023)");
    if (x.has("ttl") && !u32_arg(x.get("ttl"), 1, 255, &e.ttl)) return bad(out, "ttl is 1 to 255");
    if (x.has("dscp") && !u32_arg(x.get("dscp"), 0, 63, &e.dscp)) return bad(out, "dscp is 0 to 63");
    if (x.has("mtu") && !u32_arg(x.get("mtu"), 64, 9000, &e.mtu)) return bad(out, "mtu is 64 to 9000");
    if (x.has("version")) {
        uint32_t v = 0;
        if (!u32_arg(x.get("version"), 2, 3, &v)) return bad(out, "version is 2 or 3");
        e.hdr_version = v == 2 ? 2 : 3;
    }
    if (l == nullptr) return OK;
    if (!resolve(l, sources, &s.sources, out)) return REFUSED;
    s.remote = true;
    return span_add(l, ssn, s, &e, out);
}


// ---- Port channels ----------------------------------------------------------------------------

constexpr uint32_t OPC_PC_MEMB = 148493, OPC_PROTO_UP = 148523, OPC_RX_HW_EN = 148524, OPC_TX_HW_EN = 148525,
                   OPC_LACP_ETH_INFO = 148527;
constexpr uint32_t OPC_CHANNEL_CONFIG = 148526;
constexpr uint32_t LACP_ACTIVE = 5, LACP_PRIORITY = 0x80, LACP_SELECTED = 0x4, LACP_SECONDS = 30;
constexpr uint32_t CC_STATE = 0x20, PORT_STATE_DOWN = 2;

// LACP off on a member again: its port state down in a channel
// configuration (no answer comes).
void lacp_down(link *l, uint32_t member)
{
    const uint32_t v[9] = {member, 0, 0, 0, 0, 0, PORT_STATE_DOWN, CC_STATE, 0};
    l->send(OPC_CHANNEL_CONFIG, sup_peer::build_channel_config(v));
}

// A membership change (1 add, 0 remove) of 'members' in 'channel': each
// member's status, empty when no answer came.
std::vector<uint32_t> pc_memb(link *l, uint8_t oper, uint32_t channel, const std::vector<uint16_t> &vlans,
                              const std::vector<uint32_t> &members)
{
    std::vector<sup_peer::pc_member> m;
    for (uint32_t i : members) m.push_back({i, channel_if(channel), 0});
    std::optional<bytes> r = l->request(OPC_PC_MEMB, sup_peer::build_pc_memb_vlans(oper, 0x148493, vlans, m));
    uint8_t o = 0;
    uint32_t t = 0;
    std::vector<sup_peer::pc_member> back;
    std::vector<uint32_t> st;
    if (!r || !sup_peer::parse_pc_memb(*r, &o, &t, &back) || back.size() != members.size()) return st;
    for (const sup_peer::pc_member &b : back) st.push_back(b.status);
    return st;
}

bool all_taken(const std::vector<uint32_t> &st, size_t n)
{
    if (st.size() != n) return false;
    for (uint32_t v : st)
        if (v != 0) return false;
    return true;
}

// The LACP bring-up the supervisor drives: protocol up on each member, the
// members bundled once the partner selected them all, then the hardware
// enables until each member took them. False (with why) when the partner
// did not select them in time.
bool lacp_up(link *l, uint32_t channel, const std::vector<uint16_t> &vlans, const std::vector<uint32_t> &members,
             std::string *out)
{
    std::map<uint32_t, uint32_t> up;   // member -> its protocol-up token
    for (uint32_t m : members)
        up[m] = l->send(OPC_PROTO_UP, sup_peer::build_lacp_proto_up(m, channel_if(channel), 0, LACP_PRIORITY, LACP_ACTIVE));
    *out += fmt("LACP active on %zu member(s), waiting up to %u s for the partner\n", members.size(), LACP_SECONDS);
    bool bundled = false;
    std::set<uint32_t> enabled;
    for (uint32_t round = 0; round < LACP_SECONDS * 2; round++) {
        l->wait(500);
        std::optional<bytes> r = l->request(OPC_LACP_ETH_INFO, sup_peer::build_lacp_info_req(0x148527, 37, members));
        uint32_t token = 0;
        std::vector<sup_peer::lacp_port> ports;
        if (!r || !sup_peer::parse_lacp_eth_info(*r, &token, &ports) || ports.size() != members.size()) continue;
        bool selected = true;
        for (const sup_peer::lacp_port &p : ports) selected = selected && (p.flags & LACP_SELECTED) != 0;
        if (!selected) continue;
        if (!bundled) {
            std::vector<uint32_t> st = pc_memb(l, 1, channel, vlans, members);
            *out += fmt("the partner selected every member; membership: %s\n",
                        st.empty() ? "no answer" : all_taken(st, members.size()) ? "status 0x0" : "refused");
            if (!all_taken(st, members.size())) return false;
            bundled = true;
        }
        for (uint32_t m : members) {
            if (enabled.count(m) != 0) continue;
            std::optional<bytes> rx = l->request(OPC_RX_HW_EN, sup_peer::build_lacp_hw_en(m, channel_if(channel)));
            uint32_t result = 1, idx = 0;
            if (rx && sup_peer::parse_two_words(*rx, 98, 92, &result, &idx) && result == 0) {
                l->send(OPC_TX_HW_EN, sup_peer::build_lacp_hw_en(m, channel_if(channel)));
                enabled.insert(m);
                *out += fmt("member %s: collecting and distributing\n", hex32(m).c_str());
            }
        }
        if (enabled.size() == members.size()) return true;
    }
    for (const auto &[m, token] : up) (void)l->take(OPC_PROTO_UP, token);
    *out += bundled ? "the members took no hardware enable in time\n" : "no partner selected the members in time\n";
    if (bundled) pc_memb(l, 0, channel, vlans, members);
    for (uint32_t m : members) lacp_down(l, m);
    *out += fmt("undone: LACP off on the %zu member(s)%s\n", members.size(), bundled ? ", the members out of the channel" : "");
    return false;
}

int pc_cmd(const std::vector<std::string> &a, link *l, std::string *out)
{
    args_t x;
    uint32_t channel = 0;
    if (a.size() < 2 || (a[0] != "add" && a[0] != "del") || !u32_arg(a[1], 1, 4095, &channel))
        return bad(out, "pc add|del CHANNEL (1 to 4095) ...");
    if (a[0] == "del") {
        if (!split(a, 2, {}, &x)) return bad(out, x.why);
        if (l == nullptr) return OK;
        auto it = l->memory.channels.find(channel);
        if (it == l->memory.channels.end()) {
            *out += fmt("channel %u was not made by this supervisor\n", channel);
            return REFUSED;
        }
        std::vector<uint32_t> st = pc_memb(l, 0, channel, it->second.vlans, it->second.members);
        if (it->second.lacp)
            for (uint32_t m : it->second.members) lacp_down(l, m);
        for (size_t i = 0; i < st.size(); i++)
            *out += fmt("member %s left channel %u: status %s\n", hex32(it->second.members[i]).c_str(), channel, hex32(st[i]).c_str());
        if (st.empty()) *out += "no answer from the module\n";
        l->memory.channels.erase(it);
        return !st.empty() && all_taken(st, st.size()) ? OK : REFUSED;
    }
    if (!split(a, 2, {"members", "vlan", "lacp"}, &x)) return bad(out, x.why);
    std::vector<std::string> names;
    state::channel c;
    if (!ports_arg(x.get("members"), &names)) return bad(out, "members needs PORT[,PORT...]");
    if (!vlans_arg(x.get("vlan"), &c.vlans)) return bad(out, "vlan needs VLAN[,VLAN...] of 1 to 4094");
    const std::string mode = x.get("lacp", "on");
    if (mode != "on" && mode != "active") return bad(out, "lacp is on or active");
    c.lacp = mode == "active";
    if (l == nullptr) return OK;
    if (l->memory.channels.count(channel) != 0) {
        *out += fmt("channel %u is made already (remove it first)\n", channel);
        return REFUSED;
    }
    if (!resolve(l, names, &c.members, out)) return REFUSED;
    if (c.lacp) {
        if (!lacp_up(l, channel, c.vlans, c.members, out)) {
            *out += "refused: the channel is not made\n";
            return REFUSED;
        }
    } else {
        std::vector<uint32_t> st = pc_memb(l, 1, channel, c.vlans, c.members);
        if (st.empty()) {
            *out += "no answer from the module\n";
            return REFUSED;
        }
        std::vector<uint32_t> taken;
        for (size_t i = 0; i < st.size(); i++) {
            *out += fmt("member %s (%s) joined channel %u: status %s\n", names[i].c_str(), hex32(c.members[i]).c_str(),
                        channel, hex32(st[i]).c_str());
            if (st[i] == 0) taken.push_back(c.members[i]);
        }
        if (taken.size() != st.size()) {
            *out += "refused by the module\n";
            if (!taken.empty()) {
                pc_memb(l, 0, channel, c.vlans, taken);
                *out += fmt("undone: the %zu member(s) it took left again\n", taken.size());
            }
            return REFUSED;
        }
    }
    *out += fmt("channel %u (%s) made\n", channel, hex32(channel_if(channel)).c_str());
    l->memory.channels[channel] = c;
    return OK;
}

const std::vector<command> table = {
    {"vlan", "add|del VLAN", "makes or removes the bridge domain of VLAN", vlan_cmd},
    {"port", "PORT access VLAN", "makes PORT an access port of VLAN, enabled and forwarding", port_cmd},
    {"span", "add SESSION src PORT[,PORT...] dst PORT vlan VLAN[,VLAN...] [dir rx|tx|both] | del SESSION",
     "a local mirroring session: copies of the sources' frames leave the destination; del removes a session of either kind",
     span_cmd},
    {"erspan", "add SESSION src PORT[,PORT...] dest-ip A.B.C.D id ID vlan VLAN[,VLAN...] [dir rx|tx|both] [ttl N] [dscp N] [mtu N] [version 2|3]",
     "a remote (ERSPAN) mirroring session: copies go to dest-ip in GRE; span del SESSION removes it", erspan_cmd},
    {"pc", "add CHANNEL members PORT,PORT... vlan VLAN[,VLAN...] [lacp on|active] | del CHANNEL",
     "a port channel over uplinks, bundled at once (lacp on) or once an LACP partner selects the members; "
     "pcCHANNEL names it to the other commands",
     pc_cmd},
};

}  // namespace

const std::vector<command> &commands() { return table; }

bool known(const std::string &name)
{
    for (const command &c : table)
        if (name == c.name) return true;
    return false;
}

std::string usage()
{
    std::string u;
    for (const command &c : table) u += std::string("  supervisor_config ") + c.name + " " + c.usage + "\n      " + c.what + "\n";
    return u;
}

int run(const std::vector<std::string> &argv, link *l, std::string *out)
{
    if (argv.empty()) return bad(out, "no command");
    for (const command &c : table) {
        if (argv[0] != c.name) continue;
        const int rc = c.run(std::vector<std::string>(argv.begin() + 1, argv.end()), l, out);
        if (rc == USAGE) *out += std::string("usage: supervisor_config ") + c.name + " " + c.usage + "\n";
        return rc;
    }
    bad(out, "unknown command " + argv[0]);
    *out += "usage:\n" + usage();
    return USAGE;
}

}  // namespace sup_cmds
