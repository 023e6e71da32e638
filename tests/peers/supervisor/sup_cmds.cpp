/*
 * Turns a supervisor's configuration commands into messages to the host module and reports the
 * answers as text. run() picks a command from the table; the command checks its arguments, returns
 * OK there when the link is null, and otherwise resolves port names, checks the link's memory,
 * sends its steps and reads the statuses. That memory is shared by the commands: it lets them
 * refuse duplicates, rebuild removals and demand that a VLAN or segment exists before a port joins
 * it. Port channels outlive their command: notice() records reports about members there and
 * keep_channels() brings them back.
 */
#include "sup_cmds.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <functional>
#include <initializer_list>

#include "sup_msgs_agents.h"
#include "sup_msgs_l2.h"
#include "sup_msgs_pc.h"
#include "sup_pdl_acl.h"
#include "sup_pdl_dhcps.h"
#include "sup_pdl_nf.h"
#include "sup_pdl_qos.h"
#include "sup_vsn.h"

namespace sup_cmds {

namespace {

// A command's result. OK also stands for arguments that passed the check with no link to send them
// on; REFUSED is a refusal by the module, by this code's own checks or for want of an answer;
// USAGE makes run() add the command's usage line to the text.
constexpr int OK = 0, REFUSED = 1, USAGE = 2;

constexpr uint32_t OPC_PORT_CMD = 148501, OPC_SET_CBL = 148491, OPC_BD_CONFIG = 148496;
// The codes inside a port command message, each sent with one value: CMD_MODE takes MODE_ACCESS or
// MODE_TRUNK, CMD_ACCESS_VLAN and CMD_SWBD take the VLAN or bridge domain number, and CMD_ENABLE
// is sent with 0.
constexpr uint32_t CMD_ENABLE = 1, CMD_MTU = 6, CMD_ACCESS_VLAN = 7, CMD_MODE = 8, MODE_ACCESS = 9, CMD_SWBD = 26;
// A port's forwarding state names its bridge domain in 16 bits: a port in a
// larger one could never be set forwarding.
constexpr uint32_t SEGMENT_BD_FIRST = 4096, SEGMENT_BD_LAST = 0xFFFF;
constexpr uint32_t OPC_ERSPAN = 34826, OPC_SPAN_SSN = 34832, OPC_SPAN_FILTER = 34833, OPC_SPAN_IF = 34834;
// SPAN_ADD and SPAN_REMOVE are the action of a mirroring message, so one builder serves both ways;
// SPAN_SOURCE and SPAN_DEST tell an interface message which end of the session its ports are.
constexpr uint32_t SPAN_ADD = 0, SPAN_REMOVE = 1, SPAN_SOURCE = 1, SPAN_DEST = 2;
// DIR_BOTH is kept in a session but not sent in a source message: source_dirs() splits it into one
// message for each direction.
constexpr uint32_t DIR_RX = 1, DIR_TX = 2, DIR_BOTH = 3;

// The format attribute, written after the parameter list, needs a declaration of its own, since
// GCC does not take it there on a definition. It lets the compiler check each call's arguments
// against its format string.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    // The result holds at most 511 characters: vsnprintf cuts a longer text and still ends it with
    // a zero byte. A text with no such bound, the usage for one, is joined with + instead.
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
    // The leading arguments as they were given: split() does not look at what they say, so the
    // command tests them itself.
    std::vector<std::string> words;
    std::map<std::string, std::string> kv;
    // Set when split() fails, for the caller to print as the reason.
    std::string why;
    bool has(const std::string &k) const { return kv.count(k) != 0; }
    // The default comes back only for a key that was not given. split() refuses empty values, so
    // an empty result means an absent key, and the parsers below fail on an empty string: a
    // required key therefore needs no has() before it is parsed.
    std::string get(const std::string &k, const std::string &d = "") const
    {
        auto it = kv.find(k);
        return it == kv.end() ? d : it->second;
    }
};

// Takes the first nwords as words and the rest two at a time: {add, 5, src, p1, dir, rx} with two
// words gives the words add and 5 and the pairs src=p1 and dir=rx. An empty key set makes any
// argument past the words an error, which is how the del forms refuse extras. After a failure out
// may hold part of the arguments, so only why is of use.
bool split(const std::vector<std::string> &a, size_t nwords, const std::set<std::string> &keys, args_t *out)
{
    if (a.size() < nwords) {
        out->why = "missing arguments";
        return false;
    }
    out->words.assign(a.begin(), a.begin() + long(nwords));
    for (size_t i = nwords; i < a.size(); i += 2) {
        // The key is checked before its value, so a misspelt key is reported as unknown even when
        // it comes last with nothing after it.
        if (keys.count(a[i]) == 0) {
            out->why = "unknown argument " + a[i];
            return false;
        }
        if (i + 1 >= a.size() || a[i + 1].empty()) {
            out->why = a[i] + " needs a value";
            return false;
        }
        // emplace leaves an existing entry alone and says so, which catches a repeated key instead
        // of letting the last one win.
        if (!out->kv.emplace(a[i], a[i + 1]).second) {
            out->why = a[i] + " given twice";
            return false;
        }
    }
    return true;
}

// Reads a whole number from lo to hi, both included. Base 0 lets strtoull take decimal,
// hexadecimal after 0x and octal after a leading 0: 16 and 0x10 are the same number, 010 is 8. v
// is written only on success, so a caller's default survives a failure.
bool number(const std::string &s, uint64_t lo, uint64_t hi, uint64_t *v)
{
    // 20 characters hold the largest 64-bit decimal, 18446744073709551615; a longer string is
    // refused before it is parsed.
    if (s.empty() || s.size() > 20) return false;
    char *end = nullptr;
    // strtoull reports an overflow through errno and does not clear it on success, so a value left
    // by an earlier call would look like a failure here.
    errno = 0;
    unsigned long long n = strtoull(s.c_str(), &end, 0);
    // A character left after the digits fails the test on *end. The minus sign is refused by
    // itself because strtoull accepts it and wraps the value: -1 would read as the largest 64-bit
    // number.
    if (errno != 0 || *end != '\0' || s[0] == '-' || n < lo || n > hi) return false;
    *v = n;
    return true;
}

// The narrowing below loses nothing as long as hi fits in 32 bits, as the callers' ranges do. A
// new caller must keep to that.
bool u32_arg(const std::string &s, uint64_t lo, uint64_t hi, uint32_t *v)
{
    uint64_t n = 0;
    if (!number(s, lo, hi, &n)) return false;
    *v = uint32_t(n);
    return true;
}

// Splits at commas and keeps empty pieces so that the callers can refuse them: "a,,b" gives a, an
// empty piece and b, and an empty string gives one empty piece, not none.
std::vector<std::string> list(const std::string &s)
{
    std::vector<std::string> out;
    size_t b = 0;
    // The test is <= so that a comma at the very end still yields its empty last piece: for "a," b
    // becomes 2, the size, and one more round runs. After that b is 3 and the loop ends.
    while (b <= s.size()) {
        size_t e = s.find(',', b);
        if (e == std::string::npos) e = s.size();
        out.push_back(s.substr(b, e - b));
        b = e + 1;
    }
    return out;
}

// Appends to out and stops at the first bad VLAN, so out may be partly filled after a false. 4094
// is the highest VLAN id that an 802.1Q tag can use, and the bound keeps the cast to 16 bits
// exact.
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

// Writes out only for a known word. span_common() calls it only when dir was given, so a session
// without one keeps the default that its state starts with.
bool dir_arg(const std::string &s, uint32_t *out)
{
    if (s == "rx") *out = DIR_RX;
    else if (s == "tx") *out = DIR_TX;
    else if (s == "both") *out = DIR_BOTH;
    else return false;
    return true;
}

// Checks only that no name is empty. Whether a port exists is asked later by resolve(), which
// needs the link; this keeps the argument check possible without one.
bool ports_arg(const std::string &s, std::vector<std::string> *out)
{
    for (const std::string &p : list(s)) {
        if (p.empty()) return false;
        out->push_back(p);
    }
    return !out->empty();
}

// Adds the reason and returns USAGE, so a command can report a bad argument in one return
// statement and run() knows to print the usage.
int bad(std::string *out, const std::string &why)
{
    *out += "supervisor_config: " + why + "\n";
    return USAGE;
}

constexpr uint32_t IF_TYPE_ETH_PORT_CHANNEL = 22;

// A channel's interface index is computed, not asked for: the type 22 in the top 8 bits and the
// channel number below them, so channel 5 is 0x16000005. Commands take channels up to 4095, so the
// number never reaches the type.
uint32_t channel_if(uint32_t channel) { return (IF_TYPE_ETH_PORT_CHANNEL << 24) | channel; }

// The interface indexes of the ports (pcN: port channel N), or the one the
// supervisor does not know.
bool resolve(link *l, const std::vector<std::string> &ports, std::vector<uint32_t> *ifs, std::string *out)
{
    // The indexes are appended in the order of the names, which callers rely on to pair the two.
    // After a false, ifs may hold the ports before the failing one.
    for (const std::string &p : ports) {
        unsigned channel = 0;
        char tail = 0;
        // The %c after the number makes sscanf return 2 when a character follows, so pc5 is
        // channel 5 while pc5x is looked up as an ordinary port name, as are pc0 and pc4096.
        // Whether the channel was made is not asked here.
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

// Shares the 32-bit range with the module's statuses. An answer that does not parse is given this
// value as well, so "no answer" in the output covers both cases.
constexpr uint32_t NO_ANSWER = 0xFFFFFFFF;

// A step's answer as printed: its status, or that none came.
std::string status_text(uint32_t st) { return st == NO_ANSWER ? "no answer" : "status " + hex32(st); }

// The port kind a command needs, or why not (the supervisor's own refusal, nothing sent).
bool port_is(link *l, const std::string &port, std::initializer_list<uint8_t> kinds, const char *what, std::string *out)
{
    // Any pcN counts as an uplink, since channels are made over uplinks; port_class() is asked
    // only about other names. Looking at the first digit is enough because the callers have passed
    // the name through resolve() before.
    const uint8_t k = port.rfind("pc", 0) == 0 && port.size() > 2 && isdigit((unsigned char)port[2]) ? PORT_UPLINK
                                                                                                    : l->port_class(port);
    for (uint8_t want : kinds)
        if (k == want) return true;
    *out += fmt("refused: %s is not %s\n", port.c_str(), what);
    return false;
}

// The steps a command made so far, undone in reverse when a later one is refused.
struct undo_list {
    // The functions run after the loop round that made them is over, so they must capture what
    // they need by value.
    std::vector<std::function<void()>> steps;
    void add(std::function<void()> f) { steps.push_back(std::move(f)); }
    void run(std::string *out)
    {
        // With nothing to undo not even the line is printed, as when a command's first step is the
        // one refused.
        if (steps.empty()) return;
        // Later steps build on earlier ones, so the last one made is undone first. The answers to
        // the undo messages are not looked at here, and the count printed is that of the steps
        // run.
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
        *out += fmt("undone: the %zu step(s) before it\n", steps.size());
        // Cleared so that a second run() neither repeats the steps nor prints.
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
    // One entry was sent, so the answer must hold one entry; anything else counts as no answer,
    // and bds[0] below is sure to exist.
    if (!r || !sup_peer::parse_bd_config(*r, &back) || back.bds.size() != 1) return 0xFFFFFFFF;
    return back.bds[0].status;
}

// Makes or removes one VLAN's bridge domain and keeps memory.vlans in step with the host: the VLAN
// is added or dropped only after status 0. The port and pc commands read that set to refuse VLANs
// that were not made here.
int vlan_cmd(const std::vector<std::string> &a, link *l, std::string *out)
{
    args_t x;
    uint32_t vlan = 0;
    // split() gets no keys, so it fails on anything after the two words. The tests on the words
    // are reached only when it succeeded, which is what makes the indexing valid.
    if (!split(a, 2, {}, &x) || (x.words[0] != "add" && x.words[0] != "del") || !u32_arg(x.words[1], 1, 3967, &vlan))
        return bad(out, "vlan add|del VLAN (1 to 3967)");
    if (l == nullptr) return OK;
    const bool create = x.words[0] == "add";
    // VLAN 1 is the host's own, there from its start.
    if (create && (vlan == 1 || l->memory.vlans.count(vlan) != 0)) {
        *out += fmt("VLAN %u is made already (remove it first)\n", vlan);
        return REFUSED;
    }
    if (!create && l->memory.vlans.count(vlan) == 0) {
        *out += fmt("VLAN %u was not made by this supervisor\n", vlan);
        return REFUSED;
    }
    sup_peer::bd_info b;
    // A VLAN's bridge domain carries the VLAN's own number, so VLAN 10 is bridge domain 10.
    // Segments take theirs from 4096 up, above the VLAN numbers, so the two kinds do not meet.
    b.swbd = vlan;
    b.vlan = uint16_t(vlan);
    b.vdc = 1;
    const uint32_t st = bd_config(l, create, b);
    if (st != 0) {
        *out += fmt("VLAN %u not %s: %s\n", vlan, create ? "made" : "removed",
                    st == NO_ANSWER ? "no answer" : ("refused with status " + hex32(st)).c_str());
        return REFUSED;
    }
    *out += fmt("VLAN %u %s: status 0x0\n", vlan, create ? "made" : "removed");
    if (create) l->memory.vlans.insert(vlan);
    else l->memory.vlans.erase(vlan);
    return OK;
}

// ---- Ports ------------------------------------------------------------------------------------------

// One port command message for one interface, {code, value} each: the
// answer's first non-zero status, NO_ANSWER when none came.
uint32_t port_cmds(link *l, uint32_t if_index, const std::vector<std::pair<uint32_t, uint32_t>> &cmds)
{
    sup_peer::port_cmd_intf e;
    e.if_index = if_index;
    // All the commands travel in one message, in the order the caller listed them.
    for (auto [code, value] : cmds) e.cmds.push_back({code, 0, value, {}});
    sup_peer::port_cmd_msg m;
    m.intfs.push_back(e);
    std::optional<bytes> r = l->request(OPC_PORT_CMD, sup_peer::build_port_cmd(m));
    sup_peer::port_cmd_msg back;
    if (!r || !sup_peer::parse_port_cmd(*r, &back)) return NO_ANSWER;
    // Finds the first non-zero of the message's status, then each command's and then the
    // interface's own: with message 0, commands 0 and 5 and interface 7 the result is 5. One
    // refused command thus makes the whole step count as refused.
    uint32_t st = back.status;
    for (const sup_peer::port_cmd_intf &i : back.intfs) {
        for (const sup_peer::port_cmd &c : i.cmds) st = st != 0 ? st : c.status;
        st = st != 0 ? st : i.status;
    }
    return st;
}

// The VLAN forwarding states of 'e' (148491): the answer's status.
uint32_t cbl_states(link *l, const std::vector<sup_peer::cbl_solo> &e)
{
    // One status is read for all the entries together, so a caller cannot tell which VLAN of a
    // list was refused.
    std::optional<bytes> c = l->request(OPC_SET_CBL, sup_peer::build_cbl_req(0x148491, e, {}));
    uint32_t st = NO_ANSWER, token = 0;
    if (!c || !sup_peer::parse_status_token(*c, &st, &token)) return NO_ANSWER;
    return st;
}

// Forwarding on 'now' and on none of 'before', blocked first: an access
// port keeps one state, which a block after the forwarding would clear.
// The answer's status.
uint32_t forward_only(link *l, uint32_t if_index, uint16_t now, const std::vector<uint16_t> &before)
{
    // For now 20 and before {10, 20} this sends 10 blocked and then 20 forwarding, in one message.
    // now is left out of the blocks, so a port set again to the VLAN it already has is not blocked
    // there first.
    std::vector<sup_peer::cbl_solo> e;
    for (uint16_t v : before)
        if (v != now) e.push_back({if_index, v, 0});
    e.push_back({if_index, now, 1});
    return cbl_states(l, e);
}

// The channel this supervisor made that 'if_index' names, else none.
state::channel *made_channel(link *l, uint32_t if_index);

// What a channel's members forward on: its VLANs and its segment.
std::vector<uint16_t> channel_forwarding(const state::channel &c);

// The same commands to the channel's members, and their forwarding on 'now'
// (a VLAN, or the bridge domain with 'segment') and on nothing of 'before'.
// 0, or the first refused status. (With the port channels, below.)
uint32_t port_to_members(link *l, state::channel &c, const std::vector<std::pair<uint32_t, uint32_t>> &cmds,
                         uint16_t now, bool segment, const std::vector<uint16_t> &before, std::string *out);

// Moves a port, or a whole channel, to a VLAN or a segment's bridge domain: the port commands
// first, then the members when the port is a channel, then the forwarding states. A refusal
// returns at once and leaves the steps before it in place. Memory is written at the end, except
// for a channel's own record, which port_to_members() keeps.
int port_cmd(const std::vector<std::string> &a, link *l, std::string *out)
{
    args_t x;
    uint32_t vlan = 0, mtu = 0;
    if (!split(a, 3, {"mtu"}, &x)) return bad(out, x.why);
    const bool segment = x.words[1] == "segment";
    // The second word decides the range of the third: 5000 is refused after access and taken after
    // segment, and 10 the other way round.
    if ((x.words[1] != "access" && !segment) ||
        !u32_arg(x.words[2], segment ? SEGMENT_BD_FIRST : 1, segment ? SEGMENT_BD_LAST : 4094, &vlan))
        return bad(out, "PORT access VLAN or PORT segment BRIDGE_DOMAIN (4096 to 65535)");
    if (x.has("mtu") && !u32_arg(x.get("mtu"), 576, 9216, &mtu)) return bad(out, "mtu is 576 to 9216");
    if (l == nullptr) return OK;
    // The name may be pcN; ifs[0] is then the channel's computed index, by which made_channel()
    // finds its record below.
    std::vector<uint32_t> ifs;
    if (!resolve(l, {x.words[0]}, &ifs, out)) return REFUSED;
    // A port put in a bridge domain the host does not have is cut off.
    if (!segment && vlan != 1 && l->memory.vlans.count(vlan) == 0) {
        *out += fmt("refused: VLAN %u was not made by this supervisor (vlan add %u first)\n", vlan, vlan);
        return REFUSED;
    }
    if (segment && l->memory.segments.count(vlan) == 0) {
        *out += fmt("refused: segment bridge domain %u was not made by this supervisor (segment add first)\n", vlan);
        return REFUSED;
    }
    // Only an uplink's MTU is read: the tunnel's frames leave by it.
    if (mtu != 0 && !port_is(l, x.words[0], {PORT_UPLINK}, "an uplink; only an uplink's MTU applies", out)) return REFUSED;
    // For access VLAN 10 with MTU 9000 the list becomes mode access, access VLAN 10, MTU 9000,
    // enable. The enable is put last, behind the settings the port is to come up with.
    std::vector<std::pair<uint32_t, uint32_t>> cmds = {{CMD_MODE, MODE_ACCESS}, {segment ? CMD_SWBD : CMD_ACCESS_VLAN, vlan}};
    if (mtu != 0) cmds.push_back({CMD_MTU, mtu});
    cmds.push_back({CMD_ENABLE, 0});
    // What the port leaves: the supervisor blocks it there.
    state::channel *c = made_channel(l, ifs[0]);
    // Read before any command is sent: port_to_members() rewrites the channel's record, after
    // which the old VLANs could no longer be told and blocked. A port without a record in port_fwd
    // has nothing to block.
    std::vector<uint16_t> before;
    if (c != nullptr) before = channel_forwarding(*c);
    else if (auto f = l->memory.port_fwd.find(ifs[0]); f != l->memory.port_fwd.end()) before = {f->second};
    const uint32_t st = port_cmds(l, ifs[0], cmds);
    if (st == NO_ANSWER) {
        *out += "port " + x.words[0] + ": no answer from the module\n";
        return REFUSED;
    }
    *out += fmt("port %s (%s): %s %u,%s enabled: status %s\n", x.words[0].c_str(), hex32(ifs[0]).c_str(),
                segment ? "in bridge domain" : "access VLAN", vlan, mtu != 0 ? fmt(" MTU %u,", mtu).c_str() : "",
                hex32(st).c_str());
    if (st != 0) return REFUSED;
    // The members get the same commands themselves, and their forwarding moves before the
    // channel's own. A member's refusal ends the command here, with the channel's own forwarding
    // not yet touched.
    if (c != nullptr && port_to_members(l, *c, cmds, uint16_t(vlan), segment, before, out) != 0) return REFUSED;
    // Forwarding in the VLAN and no longer where it was, as the supervisor's
    // spanning tree would set it.
    const uint32_t cst = forward_only(l, ifs[0], uint16_t(vlan), before);
    if (cst == NO_ANSWER) {
        *out += "forwarding state: no answer from the module\n";
        return REFUSED;
    }
    *out += fmt("port %s: forwarding on %s %u: %s\n", x.words[0].c_str(), segment ? "bridge domain" : "VLAN", vlan,
                status_text(cst).c_str());
    if (cst != 0) return REFUSED;
    // Only what the host took: where the port forwards, and the VLAN it
    // returns to from a channel.
    if (c == nullptr) {
        // A channel's place is kept in its own record, so only a plain port is noted here.
        // Segments are left out of port_vlans because member_restore() returns a port to an access
        // VLAN and to nothing else.
        l->memory.port_fwd[ifs[0]] = uint16_t(vlan);
        if (!segment) l->memory.port_vlans[ifs[0]] = uint16_t(vlan);
    }
    return OK;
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
    // A message can be taken as a whole while one of its interfaces is refused, so a result of 0
    // is not enough: result 0 with item errors 0 and 3 gives 3. A result that is not 0 is returned
    // as it is.
    for (const sup_peer::span_if_item &i : items)
        if (s == 0) s = i.error;
    return s;
}

// A source message carries one direction, so a session mirroring both needs two of them.
std::vector<uint32_t> source_dirs(uint32_t dir)
{
    if (dir == DIR_BOTH) return {DIR_RX, DIR_TX};
    return {dir};
}

// Each step of a session in the supervisor's order (the session, its
// destination, the filters, the sources); 'remove' sends them the other way round.
struct span_step {
    // The step's name in the output, with its status printed after it on the same line.
    std::string what;
    uint32_t opcode;
    // Makes the message for SPAN_ADD or SPAN_REMOVE, so one list of steps serves making, undoing
    // and removing a session.
    std::function<bytes(uint32_t action)> build;
    bool per_item;   // an interface message, answered per interface
};

// The list depends only on the arguments, so a removal can rebuild it from the remembered session.
// A local session mirroring both directions has six steps: session, destination, two filters, two
// source messages. A remote one has five, as its destination is part of the session record.
std::vector<span_step> span_steps(uint32_t ssn, const state::span_session &s, const sup_peer::erspan *remote)
{
    std::vector<span_step> st;
    if (remote != nullptr) {
        // The builders capture copies, here and in the steps below, so a step stays usable after
        // this function has returned and its arguments are gone.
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
    // Both filter directions are sent whatever the session's dir is; dir chooses only which source
    // messages follow.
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

// The two kinds of mirroring message are answered in different layouts, and per_item picks the
// reader. Either way 0 means taken and NO_ANSWER that nothing readable came.
uint32_t span_send(link *l, const span_step &s, uint32_t action)
{
    std::optional<bytes> r = l->request(s.opcode, s.build(action));
    return s.per_item ? span_if_status(r) : span_status(r);
}

// Sends the steps one at a time and remembers the session only after the last one was taken. Each
// step joins the undo list after its status 0, so the refused step itself is not among those taken
// back.
int span_add(link *l, uint32_t ssn, const state::span_session &s, const sup_peer::erspan *remote, std::string *out)
{
    if (l->memory.span.count(ssn) != 0) {
        *out += fmt("session %u is configured already (remove it first)\n", ssn);
        return REFUSED;
    }
    undo_list undo;
    for (const span_step &step : span_steps(ssn, s, remote)) {
        uint32_t st = span_send(l, step, SPAN_ADD);
        *out += fmt("%s: %s\n", step.what.c_str(), status_text(st).c_str());
        if (st != 0) {
            *out += st == NO_ANSWER ? "no answer from the module\n" : "refused by the module\n";
            undo.run(out);
            return REFUSED;
        }
        // Captures a copy of the step: the list being walked is a temporary, and the undo must not
        // refer into it.
        undo.add([l, step] { span_send(l, step, SPAN_REMOVE); });
    }
    l->memory.span[ssn] = s;
    return OK;
}

// The arguments that span and erspan share. No link is needed, so the source names are handed back
// for resolve() to look up later. The VLAN list is required even though dir is not.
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
        // These are the steps span_add() sent, rebuilt with the destination, filters and sources
        // from memory. Whether the remote pointer is null decides which kind of session they
        // remove.
        std::vector<span_step> steps = span_steps(ssn, it->second, it->second.remote ? &e : nullptr);
        int rc = OK;
        // Walked backwards, so the sources and filters go before the session they belong to. A
        // refusal does not stop the loop, it only turns the result into REFUSED, and each step's
        // status is printed.
        for (auto s = steps.rbegin(); s != steps.rend(); ++s) {
            uint32_t st = span_send(l, *s, SPAN_REMOVE);
            *out += fmt("%s removed: %s\n", s->what.c_str(), status_text(st).c_str());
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
    // Both ends must be known before anything is sent, so an unknown port leaves the module
    // untouched. dst has exactly one entry after this, as one name was given.
    if (!resolve(l, sources, &s.sources, out) || !resolve(l, {x.get("dst")}, &dst, out)) return REFUSED;
    s.dest = dst[0];
    for (uint32_t src : s.sources)
        if (src == s.dest) {
            *out += fmt("refused: the destination %s is also a source (it would get copies instead of its own frames)\n",
                        x.get("dst").c_str());
            return REFUSED;
        }
    return span_add(l, ssn, s, nullptr, out);
}

// Takes the same path as span add, with an IP address and tunnel settings in place of a
// destination port. The session numbers of both kinds share memory.span, so a number used by one
// cannot be added by the other.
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
    // The defaults stand when ttl and mtu are not given, as u32_arg() is then not called at all.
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
    // Remembered so that span del rebuilds a remote session's steps and not a local one's. dest
    // has no role in such a session.
    s.remote = true;
    return span_add(l, ssn, s, &e, out);
}


// ---- Port channels ----------------------------------------------------------------------------

constexpr uint32_t OPC_PC_MEMB = 148493, OPC_PROTO_UP = 148523, OPC_RX_HW_EN = 148524, OPC_TX_HW_EN = 148525,
                   OPC_LACP_ETH_INFO = 148527;
constexpr uint32_t OPC_CHANNEL_CONFIG = 148526, OPC_LINK_STATUS = 148502, OPC_LACP_STATE = 148522;
constexpr uint32_t OPC_LB_CFG = 68614, OPC_LB_FWD = 68620;
// LACP_SELECTED is a bit of the flags and is read both in the members' records and in the state
// change reports. LACP_SECONDS bounds the wait in lacp_up(), which looks twice a second.
constexpr uint32_t LACP_ACTIVE = 5, LACP_PRIORITY = 0x80, LACP_SELECTED = 0x4, LACP_SECONDS = 30;
constexpr uint32_t CC_STATE = 0x20, PORT_STATE_DOWN = 2, MODE_TRUNK = 10;
constexpr uint8_t LINK_UP = 1, LINK_DOWN = 3;
// A side's LACP state: in sync with its partner, collecting, distributing,
// on defaults (it heard no partner).
constexpr uint8_t ST_SYNC = 0x08, ST_COLLECTING = 0x10, ST_DISTRIBUTING = 0x20, ST_DEFAULTED = 0x40;
// The three bits that a side needs at once to carry frames: 0x08, 0x10 and 0x20 together are 0x38.
constexpr uint8_t ST_CARRIES = ST_SYNC | ST_COLLECTING | ST_DISTRIBUTING;
// Where a member out of its channel stands (state::channel::out).
enum : uint32_t {
    OUT_LINK_DOWN,   // its link is down: the module took it out; it waits for the link
    OUT_LACP_DOWN,   // LACP brought it down while in the channel: it leaves, then starts again
    OUT_REJOIN,      // its link is up: it joins again (LACP: protocol up first)
    OUT_LACP_WAIT,   // protocol up sent: it waits for its partner to select it
    OUT_LACP_BUNDLED,   // in the channel again: it waits for the hardware enables
};

// LACP off on a member again: its port state down in a channel
// configuration (no answer comes).
void lacp_down(link *l, uint32_t member)
{
    // Sent without a wait, so the callers go on as if it was taken and have no status to print for
    // it.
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
    // The statuses are matched to the members by position, so an answer of another length is
    // treated as none. A caller must check for an empty result before it indexes by member.
    if (!r || !sup_peer::parse_pc_memb(*r, &o, &t, &back) || back.size() != members.size()) return st;
    for (const sup_peer::pc_member &b : back) st.push_back(b.status);
    return st;
}

// The length is compared first, so the empty list that stands for no answer does not pass as a
// list without refusals, provided n is not 0.
bool all_taken(const std::vector<uint32_t> &st, size_t n)
{
    if (st.size() != n) return false;
    for (uint32_t v : st)
        if (v != 0) return false;
    return true;
}

// {10, 20} becomes "10,20".
std::string vlan_list(const std::vector<uint16_t> &vlans)
{
    std::string s;
    for (uint16_t v : vlans) s += (s.empty() ? "" : ",") + std::to_string(v);
    return s;
}

std::string member_name(const state::channel &c, uint32_t member)
{
    // Gives the name the user typed beside the index, or the index alone for a port that is not a
    // member. names is filled in the order of members, and the second bound keeps the loop inside
    // it if it is the shorter.
    for (size_t i = 0; i < c.members.size() && i < c.names.size(); i++)
        if (c.members[i] == member) return c.names[i] + " (" + hex32(member) + ")";
    return hex32(member);
}

// What a channel gives each member before the membership, as the
// supervisor configures every uplink it bundles (a frame that comes in on
// a member takes the member's VLAN): the channel's mode, an access port of
// its one VLAN or else a trunk of its VLANs, and forwarding on them.
uint32_t member_config(link *l, uint32_t member, const std::vector<uint16_t> &vlans)
{
    // For VLAN 10 alone the commands are mode access and access VLAN 10. For 10 and 20 there is
    // only mode trunk, and the forwarding states below name the VLANs. A refusal of the port
    // commands returns before any forwarding is sent.
    std::vector<std::pair<uint32_t, uint32_t>> cmds = {{CMD_MODE, vlans.size() == 1 ? MODE_ACCESS : MODE_TRUNK}};
    if (vlans.size() == 1) cmds.push_back({CMD_ACCESS_VLAN, vlans[0]});
    const uint32_t st = port_cmds(l, member, cmds);
    if (st != 0) return st;
    std::vector<sup_peer::cbl_solo> fwd;
    for (uint16_t v : vlans) fwd.push_back({member, v, 1});
    return cbl_states(l, fwd);
}

// A member as it was before the channel: an access port of the VLAN that
// 'port' gave it (1 when none), not forwarding on the channel's other VLANs.
uint32_t member_restore(link *l, uint32_t member, const std::vector<uint16_t> &vlans, uint16_t *own)
{
    // port_vlans holds the access VLAN that a port command last gave this port. With 10 there and
    // channel VLANs {10, 20}, the port returns to access VLAN 10 and only 20 is blocked.
    auto it = l->memory.port_vlans.find(member);
    *own = it == l->memory.port_vlans.end() ? 1 : it->second;
    const uint32_t st = port_cmds(l, member, {{CMD_MODE, MODE_ACCESS}, {CMD_ACCESS_VLAN, *own}});
    std::vector<sup_peer::cbl_solo> off;
    for (uint16_t v : vlans)
        if (v != *own) off.push_back({member, v, 0});
    // Skipped when the channel had no VLAN but the port's own, as there is then nothing to block.
    // It is sent even if the port commands were refused, so as much as possible is put back; the
    // first refusal is what the caller gets.
    const uint32_t fst = off.empty() ? 0 : cbl_states(l, off);
    return st != 0 ? st : fst;
}

// The members given back what they had, a line each: false when one was
// refused (the others are still given theirs).
bool restore_members(link *l, const state::channel &c, size_t n, std::string *out)
{
    // n limits the work to the members already touched: when the third member's configuration is
    // refused, pc_cmd() passes 3, so the refused one is put back as well and the later ones are
    // left alone.
    bool all = true;
    for (size_t i = 0; i < n && i < c.members.size(); i++) {
        uint16_t own = 1;
        const uint32_t st = member_restore(l, c.members[i], c.vlans, &own);
        *out += fmt("member %s: access VLAN %u again: %s\n", member_name(c, c.members[i]).c_str(), own,
                    status_text(st).c_str());
        all = all && st == 0;
    }
    return all;
}

// The members' LACP records as the host keeps them, in their order; empty
// without an answer or while a member has none.
std::vector<sup_peer::lacp_port> lacp_view(link *l, const std::vector<uint32_t> &members)
{
    std::optional<bytes> r = l->request(OPC_LACP_ETH_INFO, sup_peer::build_lacp_info_req(0x148527, 37, members));
    uint32_t token = 0;
    std::vector<sup_peer::lacp_port> ports;
    // The records are paired with the members by position, so an answer with more or fewer is
    // given back as empty. The callers take that as a reason to ask again, not as a failure.
    if (!r || !sup_peer::parse_lacp_eth_info(*r, &token, &ports) || ports.size() != members.size()) return {};
    return ports;
}

// The host selected the member and its partner is in sync with it (the
// partner's own word, from the host's view of it, not the host's flag).
bool partner_selected(const sup_peer::lacp_port &p)
{
    // The mask takes two bits and the comparison wants one set and the other clear: a partner
    // state of 0x3D has 0x08 without 0x40 and passes, while 0x7D has the defaulted bit as well and
    // does not.
    return (p.flags & LACP_SELECTED) != 0 && (p.partner_state & (ST_SYNC | ST_DEFAULTED)) == ST_SYNC;
}

// Both sides collect and distribute on the member: it carries frames both ways.
bool carries(const sup_peer::lacp_port &p)
{
    // Adding the defaulted bit to the mask lets one comparison demand the three carrying bits and
    // forbid that one. With the mask 0x78, a state of 0x3D leaves 0x38 and passes; 0x0D leaves
    // 0x08 and fails.
    return (p.flags & LACP_SELECTED) != 0 && (p.actor_state & (ST_CARRIES | ST_DEFAULTED)) == ST_CARRIES &&
           (p.partner_state & (ST_CARRIES | ST_DEFAULTED)) == ST_CARRIES;
}

// The hardware enables of a bundled member: true once it took the receive
// enable (the transmit one is never answered).
bool hw_enable(link *l, uint32_t member, uint32_t channel)
{
    // Receive goes first and its answer is waited for; transmit is sent only after receive was
    // taken. On false the callers try again, lacp_up() in its next round and keep_channels() at
    // its next call.
    std::optional<bytes> rx = l->request(OPC_RX_HW_EN, sup_peer::build_lacp_hw_en(member, channel_if(channel)));
    // result starts as a refusal, so only an answer that parses and says 0 lets the transmit
    // enable go out.
    uint32_t result = 1, idx = 0;
    if (!rx || !sup_peer::parse_two_words(*rx, 98, 92, &result, &idx) || result != 0) return false;
    l->send(OPC_TX_HW_EN, sup_peer::build_lacp_hw_en(member, channel_if(channel)));
    return true;
}

// The LACP bring-up the supervisor drives: protocol up on each member, the
// members bundled once their partner selected them all, then the hardware
// enables until each member took them and both sides of every member
// collect and distribute. False (with why, everything undone) when that
// did not come in time.
bool lacp_up(link *l, uint32_t channel, const state::channel &c, std::string *out)
{
    // Nothing waits for the answers to protocol up. Their tokens are kept so that the answers can
    // be taken off the queue if the bring-up fails.
    std::map<uint32_t, uint32_t> up;   // member -> its protocol-up token
    for (uint32_t m : c.members)
        up[m] = l->send(OPC_PROTO_UP, sup_peer::build_lacp_proto_up(m, channel_if(channel), 0, LACP_PRIORITY, LACP_ACTIVE));
    *out += fmt("LACP active on %zu member(s), waiting up to %u s for the partner\n", c.members.size(), LACP_SECONDS);
    std::vector<uint32_t> bundled;
    bool refused = false;
    std::set<uint32_t> enabled;
    std::vector<sup_peer::lacp_port> ports;
    // 60 rounds of 500 ms make the 30 s, with the time of the requests on top. bundled tells the
    // phase: while it is empty a round looks for the partner's selection, and once it is filled a
    // round works on the hardware enables.
    for (uint32_t round = 0; round < LACP_SECONDS * 2 && !refused; round++) {
        l->wait(500);
        ports = lacp_view(l, c.members);
        // Without a view nothing can be judged, so the round is spent and the next one asks again.
        if (ports.empty()) continue;
        if (bundled.empty()) {
            // Every member must be selected before any is bundled, so one slow partner port holds
            // back the whole channel until the time runs out.
            bool selected = true;
            for (const sup_peer::lacp_port &p : ports) selected = selected && partner_selected(p);
            if (!selected) continue;
            std::vector<uint32_t> st = pc_memb(l, 1, channel, c.vlans, c.members);
            *out += fmt("the partner selected every member; membership: %s\n",
                        st.empty() ? "no answer" : all_taken(st, c.members.size()) ? "status 0x0" : "refused");
            // Keeps just the members whose status was 0, since these are what the undo below must
            // take out again. With no answer the list stays empty, all_taken() fails and the loop
            // ends as refused.
            for (size_t i = 0; i < st.size(); i++)
                if (st[i] == 0) bundled.push_back(c.members[i]);
            refused = !all_taken(st, c.members.size());
            continue;
        }
        // A member that took its enables is not asked again; the others are tried in every round
        // until the time is up.
        for (uint32_t m : c.members)
            if (enabled.count(m) == 0 && hw_enable(l, m, channel)) enabled.insert(m);
        // The view in ports was read before this round's enables, so the states they lead to are
        // normally seen a round later. Success needs both: every member enabled and every record
        // carrying frames on both sides.
        bool both_ways = enabled.size() == c.members.size();
        for (const sup_peer::lacp_port &p : ports) both_ways = both_ways && carries(p);
        if (!both_ways) continue;
        for (uint32_t m : c.members)
            *out += fmt("member %s: collecting and distributing, and its partner\n", member_name(c, m).c_str());
        return true;
    }
    // Takes off the answers to protocol up that have come, so that they do not stay queued after
    // the failed command.
    for (const auto &[m, token] : up) (void)l->take(OPC_PROTO_UP, token);
    // refused is tested first because a refused membership can leave bundled empty as well. The
    // others follow the order of the phases, so the message names the first one that was not
    // reached.
    if (refused) *out += "refused by the module\n";
    else if (bundled.empty()) *out += "no partner selected the members in time\n";
    else if (enabled.size() != c.members.size()) *out += "the members took no hardware enable in time\n";
    else *out += "the channel carries no frames both ways in time\n";
    // Names the members that held the channel back, from the last view read. Only worth printing
    // once the members were bundled, since before that no member is expected to carry frames.
    for (const sup_peer::lacp_port &p : ports)
        if (!refused && !bundled.empty() && !carries(p))
            *out += fmt("member %s: LACP state 0x%02x, its partner's 0x%02x\n", member_name(c, p.if_index).c_str(),
                        p.actor_state, p.partner_state);
    // Only the members that joined are taken out, but LACP goes off on all of them, as protocol up
    // was sent to all. The order is that of pc del: out of the channel first, LACP off after.
    if (!bundled.empty()) pc_memb(l, 0, channel, c.vlans, bundled);
    for (uint32_t m : c.members) lacp_down(l, m);
    *out += fmt("undone: LACP off on the %zu member(s)%s\n", c.members.size(),
                bundled.empty() ? "" : ", the members out of the channel");
    return false;
}

// Gives the record itself and not a copy, because port_to_members() changes what the channel
// carries. The result is null for a plain port and also for a pcN that was not made here, which is
// then handled like a plain port.
state::channel *made_channel(link *l, uint32_t if_index)
{
    for (auto &[n, ch] : l->memory.channels)
        if (channel_if(n) == if_index) return &ch;
    return nullptr;
}

std::vector<uint16_t> channel_forwarding(const state::channel &c)
{
    // A segment of 0 means none; real ones start at 4096.
    std::vector<uint16_t> f = c.vlans;
    if (c.segment != 0) f.push_back(c.segment);
    return f;
}

uint32_t port_to_members(link *l, state::channel &c, const std::vector<std::pair<uint32_t, uint32_t>> &cmds,
                         uint16_t now, bool segment, const std::vector<uint16_t> &before, std::string *out)
{
    // True once a member took the port commands, even if its forwarding is then refused. From
    // there on the channel's record has to name the new place beside the old ones.
    bool moved = false;
    for (uint32_t m : c.members) {
        uint32_t st = port_cmds(l, m, cmds);
        moved = moved || st == 0;
        if (st == 0) st = forward_only(l, m, now, before);
        *out += fmt("member %s: the same: %s\n", member_name(c, m).c_str(), status_text(st).c_str());
        if (st == 0) continue;
        // The members the host moved carry the new, the others the old: the
        // channel is kept as carrying both.
        if (moved && segment) c.segment = now;
        else if (moved && std::find(c.vlans.begin(), c.vlans.end(), now) == c.vlans.end()) c.vlans.push_back(now);
        // A channel of VLAN 10 sent to 20, whose first member moves and whose second refuses, is
        // kept with {10, 20}, so a later port command blocks both. The first refusal ends the
        // loop, and the members after it are not tried.
        return st;
    }
    // A member that joins again carries what the channel carries now.
    c.vlans.clear();
    // Every member moved, so the record is replaced and not extended: after a port command the
    // channel carries either one VLAN or one segment.
    if (!segment) c.vlans.push_back(now);
    c.segment = segment ? now : 0;
    return 0;
}

int pc_hash_cmd(const std::vector<std::string> &a, link *l, std::string *out);
int pc_flow_cmd(const std::vector<std::string> &a, link *l, std::string *out);

// Adds or removes a channel; hash and flow branch off first because their arguments differ. An add
// configures the members, bundles them and records the channel only at the end, and a failure on
// the way gives the members their earlier access VLANs back. The record is what notice() and
// keep_channels() work on afterwards.
int pc_cmd(const std::vector<std::string> &a, link *l, std::string *out)
{
    if (!a.empty() && a[0] == "hash") return pc_hash_cmd(a, l, out);
    if (!a.empty() && a[0] == "flow") return pc_flow_cmd(a, l, out);
    args_t x;
    uint32_t channel = 0;
    // The size test comes first so that a[0] and a[1] exist. The number is checked here, before
    // split(), because add and del share it and differ in the rest.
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
        // The members leave the channel first, then LACP goes off, then the old access VLANs
        // return. Each of these is done even if one before it was refused, and the result is OK
        // only if the module answered, every member left and every port was restored.
        std::vector<uint32_t> st = pc_memb(l, 0, channel, it->second.vlans, it->second.members);
        if (it->second.lacp)
            for (uint32_t m : it->second.members) lacp_down(l, m);
        for (size_t i = 0; i < st.size(); i++)
            *out += fmt("member %s left channel %u: status %s\n", hex32(it->second.members[i]).c_str(), channel, hex32(st[i]).c_str());
        if (st.empty()) *out += "no answer from the module\n";
        const bool restored = restore_members(l, it->second, it->second.members.size(), out);
        l->memory.channels.erase(it);
        return restored && !st.empty() && all_taken(st, st.size()) ? OK : REFUSED;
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
    // Fills c.members in the order of names, which member_name() relies on to label a member.
    if (!resolve(l, names, &c.members, out)) return REFUSED;
    // Checked before any member is configured, so this refusal leaves the ports as they were.
    for (uint16_t v : c.vlans)
        if (v != 1 && l->memory.vlans.count(v) == 0) {
            *out += fmt("refused: VLAN %u was not made by this supervisor (vlan add %u first)\n", v, v);
            return REFUSED;
        }
    c.names = names;
    for (size_t i = 0; i < c.members.size(); i++) {
        const uint32_t st = member_config(l, c.members[i], c.vlans);
        *out += fmt("member %s: %s %s, forwarding: %s\n", member_name(c, c.members[i]).c_str(),
                    c.vlans.size() == 1 ? "access VLAN" : "trunk of VLANs", vlan_list(c.vlans).c_str(),
                    status_text(st).c_str());
        if (st == 0) continue;
        // i + 1 takes in the refused member too, since it may have accepted part of its
        // configuration before the refusal.
        restore_members(l, c, i + 1, out);
        *out += "refused: the channel is not made\n";
        return REFUSED;
    }
    if (c.lacp) {
        if (!lacp_up(l, channel, c, out)) {
            restore_members(l, c, c.members.size(), out);
            *out += "refused: the channel is not made\n";
            return REFUSED;
        }
    } else {
        std::vector<uint32_t> st = pc_memb(l, 1, channel, c.vlans, c.members);
        if (st.empty()) *out += "no answer from the module\n";
        std::vector<uint32_t> taken;
        for (size_t i = 0; i < st.size(); i++) {
            *out += fmt("member %s (%s) joined channel %u: status %s\n", names[i].c_str(), hex32(c.members[i]).c_str(),
                        channel, hex32(st[i]).c_str());
            if (st[i] == 0) taken.push_back(c.members[i]);
        }
        // A partial success is not kept: if one of three members is refused, the two that joined
        // leave again and all three get their earlier access VLAN back. LACP was never started on
        // this path, so there is none to switch off.
        if (st.empty() || taken.size() != st.size()) {
            if (!st.empty()) *out += "refused by the module\n";
            if (!taken.empty()) {
                pc_memb(l, 0, channel, c.vlans, taken);
                *out += fmt("undone: the %zu member(s) it took left again\n", taken.size());
            }
            restore_members(l, c, c.members.size(), out);
            return REFUSED;
        }
    }
    *out += fmt("channel %u (%s) made\n", channel, hex32(channel_if(channel)).c_str());
    // From here on notice() follows the reports about these members, and later commands find the
    // channel as pcN with its VLANs.
    l->memory.channels[channel] = c;
    return OK;
}

// ---- Load balancing ----

// The hashes by their names (the algorithm is the position plus 1).
constexpr const char *kHashes[] = {"dst-mac",          "src-mac",          "src-dst-mac",          "dst-ip-vlan",
                                   "src-ip-vlan",      "src-dst-ip-vlan",  "dst-port",             "src-port",
                                   "src-dst-port",     "dst-ip-port",      "src-ip-port",          "src-dst-ip-port",
                                   "dst-ip-port-vlan", "src-ip-port-vlan", "src-dst-ip-port-vlan", "dst-ip",
                                   "src-ip",           "src-dst-ip",       "vlan-only",            "src-virtual-port"};
// Follows the table, 20 names now, so the name search and the number range grow with it. The order
// of the names is what is sent, so a new one belongs at the end.
constexpr uint32_t kHashCount = sizeof kHashes / sizeof kHashes[0];

// 'pc hash NAME|N': the hash of every channel's members, for every module.
int pc_hash_cmd(const std::vector<std::string> &a, link *l, std::string *out)
{
    uint32_t algo = 0;
    // algo stays 0 when no name matches, and the word is then read as a number: src-dst-ip gives
    // 18, and so does 18 itself. Either way it ends between 1 and 20, which keeps kHashes[algo -
    // 1] in range.
    for (uint32_t i = 0; a.size() == 2 && i < kHashCount; i++)
        if (a[1] == kHashes[i]) algo = i + 1;
    if (a.size() != 2 || (algo == 0 && !u32_arg(a[1], 1, kHashCount, &algo)))
        return bad(out, "pc hash NAME or 1 to 20 (src-mac, src-dst-ip, src-dst-ip-port, ...)");
    if (l == nullptr) return OK;
    std::vector<uint32_t> modules;
    for (uint32_t m = 0; m < 256; m++) modules.push_back(m);
    std::optional<bytes> r = l->request(OPC_LB_CFG, sup_peer::build_pc_lb_cfg_req(algo, modules));
    uint32_t st = NO_ANSWER;
    if (!r || !sup_peer::parse_pc_lb_cfg_rsp(*r, &st)) st = NO_ANSWER;
    *out += fmt("channels hash by %s (%u): %s\n", kHashes[algo - 1], algo, status_text(st).c_str());
    return st == 0 ? OK : REFUSED;
}

// %x can read more than a byte, hence the test against 255 on each part. The %c catches text after
// the address: a plain MAC gives 6 matches, one with something behind it 7.
bool mac_arg(const std::string &s, std::array<uint8_t, 6> *mac)
{
    unsigned v[6];
    char tail = 0;
    if (sscanf(s.c_str(), "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6) return false;
    for (int i = 0; i < 6; i++) {
        if (v[i] > 255) return false;
        (*mac)[size_t(i)] = uint8_t(v[i]);
    }
    return true;
}

// 'pc flow CHANNEL ...': the member the module's hash gives a flow of that
// description, in the channel's sub-group.
int pc_flow_cmd(const std::vector<std::string> &a, link *l, std::string *out)
{
    // The flags tell which fields of the flow are given. A flow with a VLAN, an IPv4 address and a
    // port has 0x80, 0x22 and 0x10, together 0xB2.
    constexpr uint32_t F_MCAST = 0x01, F_IPV4 = 0x02, F_L4 = 0x10, F_L3 = 0x20, F_VLAN = 0x80;
    args_t x;
    uint32_t channel = 0, sgid = 0, v = 0;
    sup_peer::pc_flow f;
    const char *use = "pc flow CHANNEL [sub-group N] [vlan N] [src-mac M] [dst-mac M] [src-ip A] [dst-ip A] [sport N] [dport N]";
    if (!split(a, 2, {"sub-group", "vlan", "src-mac", "dst-mac", "src-ip", "dst-ip", "sport", "dport"}, &x))
        return bad(out, x.why);
    if (!u32_arg(x.words[1], 1, 4095, &channel)) return bad(out, use);
    if (x.has("sub-group") && !u32_arg(x.get("sub-group"), 0, 31, &sgid)) return bad(out, "sub-group is 0 to 31");
    if (x.has("vlan")) {
        if (!u32_arg(x.get("vlan"), 1, 4094, &v)) return bad(out, "vlan is 1 to 4094");
        f.vlan = uint16_t(v);
        f.flags |= F_VLAN;
    }
    if (x.has("src-mac") && !mac_arg(x.get("src-mac"), &f.src_mac)) return bad(out, "src-mac is a MAC");
    if (x.has("dst-mac") && !mac_arg(x.get("dst-mac"), &f.dst_mac)) return bad(out, "dst-mac is a MAC");
    // The lowest bit of a MAC's first byte marks a group address: 01:00:5e:00:00:01 sets the
    // multicast flag, 00:00:5e:00:00:01 does not.
    if ((f.dst_mac[0] & 1) != 0) f.flags |= F_MCAST;
    // One address is enough to mark the flow as IPv4; the one not given keeps the value the flow
    // starts with.
    if (x.has("src-ip") || x.has("dst-ip")) {
        if ((x.has("src-ip") && !ipv4_arg(x.get("src-ip"), &f.src_ip)) ||
            (x.has("dst-ip") && !ipv4_arg(x.get("dst-ip"), &f.dst_ip)))
            return bad(out, "src-ip and dst-ip are IPv4 addresses");
        f.flags |= F_IPV4 | F_L3;
    }
    // Both ports are parsed by the same code, and the key's first letter picks the field. v can be
    // reused because the VLAN it held is already stored in the flow.
    for (const char *k : {"sport", "dport"}) {
        if (!x.has(k)) continue;
        if (!u32_arg(x.get(k), 0, 65535, &v)) return bad(out, "sport and dport are 0 to 65535");
        (k[0] == 's' ? f.src_port : f.dst_port) = uint16_t(v);
        f.flags |= F_L4;
    }
    if (l == nullptr) return OK;
    std::optional<bytes> r = l->request(OPC_LB_FWD, sup_peer::build_pc_lb_fwd_req(channel_if(channel), sgid, f));
    sup_peer::pc_lb_fwd_rsp back;
    if (!r || !sup_peer::parse_pc_lb_fwd_rsp(*r, &back)) {
        *out += fmt("channel %u: no answer from the module\n", channel);
        return REFUSED;
    }
    if (back.status != 0) {
        *out += fmt("channel %u, sub-group %u: no member takes the flow: status %s\n", channel, sgid,
                    hex32(back.status).c_str());
        return REFUSED;
    }
    // The question can be asked about a channel that is not in memory; a known one only lets the
    // member be printed by the name the user gave it.
    auto it = l->memory.channels.find(channel);
    const std::string who = it != l->memory.channels.end() ? member_name(it->second, back.mem_if_index) : hex32(back.mem_if_index);
    *out += fmt("channel %u, sub-group %u: the flow leaves on %s, hash %u\n", channel, sgid, who.c_str(), back.rbh);
    return OK;
}

// ---- Policy downloads ----------------------------------------------------------------------------

// The session driver over the supervisor: items go without waiting, a
// request's reply is the next answer of the download opcode.
sup_pdl::driver::link pdl_link(link *l)
{
    sup_pdl::driver::link k;
    // Both functions hold the link's pointer, so the link must outlive the driver that uses them.
    // pdl_session() sees to that by keeping the driver within one call.
    k.send = [l](uint32_t opc, const bytes &payload) {
        // Replies left from an earlier session are not this one's.
        while (l->take(opc, 0)) {
        }
        l->send(opc, payload);
    };
    k.answer = [l](uint32_t opc) -> std::optional<bytes> {
        // 2000 tries with 10 ms between them bound the wait at about 20 s. After that the empty
        // result tells the driver that no answer came.
        for (int i = 0; i < 2000; i++) {
            if (std::optional<bytes> a = l->take(opc, 0)) return a;
            l->wait(10);
        }
        return std::nullopt;
    };
    return k;
}

// Names an answer for the output only. Whether it means success is decided in pdl_session(), which
// compares the opcode with the one it wants.
const char *pdl_name(uint32_t opcode)
{
    switch (opcode) {
    case sup_pdl::OPEN_OK: return "open: taken";
    case sup_pdl::OPEN_FAIL: return "open: refused";
    case sup_pdl::VERIFY_OK: return "verify: taken";
    case sup_pdl::VERIFY_FAIL: return "verify: refused";
    case sup_pdl::VERIFY_RECOVERABLE: return "verify: refused (recoverable)";
    case sup_pdl::COMMIT_OK: return "commit: taken";
    case sup_pdl::COMMIT_FAIL: return "commit: refused";
    case sup_pdl::ABORT_OK: return "abort: taken";
    case sup_pdl::ABORT_FAIL: return "abort: refused";
    default: return "an answer";
    }
}

// One download session of policy user 'user': open, 'items', verify,
// commit; a refused verify or commit is aborted, so nothing of it stays.
bool pdl_session(link *l, uint32_t user, int width, const std::function<void(sup_pdl::driver &)> &items,
                 std::string *out, bool verify = true)
{
    // The counter in memory is raised before it is used, so a session gets a new number even when
    // the one before it failed.
    sup_pdl::driver d(pdl_link(l), user, width, ++l->memory.pdl_session);
    // Prints one answer and tells whether it is the wanted one. No answer counts as a failure like
    // a refusal does, so at the verify or the commit both lead to the abort below.
    auto step = [&](std::optional<sup_pdl::reply> r, uint32_t want) {
        if (!r) {
            *out += "no answer from the module\n";
            return false;
        }
        *out += fmt("%s (%u)", pdl_name(r->opcode), r->opcode);
        if (r->has_record) *out += fmt(", code %u", r->code);
        *out += "\n";
        return r->opcode == want;
    };
    // Returns without an abort: that is for a session that was opened.
    if (!step(d.open(), sup_pdl::OPEN_OK)) return false;
    // The items bring no result back here, so a fault in them shows at the verify, or at the
    // commit when verify is false.
    items(d);
    if ((!verify || step(d.verify(), sup_pdl::VERIFY_OK)) && step(d.commit(), sup_pdl::COMMIT_OK)) return true;
    *out += "refused by the module\n";
    // The abort's result is printed but changes nothing, as the session has failed either way.
    // Callers can therefore treat false as "do not remember it".
    step(d.abort(), sup_pdl::ABORT_OK);
    *out += "undone: the session aborted\n";
    return false;
}

// dir is written only for a known word; the number is what is kept in the instance and sent again
// when it is removed.
bool dir_in_out(const std::string &s, uint8_t *dir)
{
    if (s == "in") *dir = 1;
    else if (s == "out") *dir = 2;
    else return false;
    return true;
}

// ---- Access lists --------------------------------------------------------------------------------

// IPv4 key fields: source, destination, protocol, source port, destination port.
const std::vector<uint16_t> ACL_DIMS = {0, 1, 5, 6, 7};

bool prefix_arg(const std::string &s, sup_acl::Range *r)
{
    const size_t slash = s.find('/');
    uint32_t ip = 0, len = 32;
    if (!ipv4_arg(s.substr(0, slash), &ip)) return false;
    if (slash != std::string::npos && !u32_arg(s.substr(slash + 1), 0, 32, &len)) return false;
    // Length 0 is set apart because shifting a 32-bit value by 32 is undefined in C++. Its mask of
    // 0 gives the whole address range.
    const uint32_t mask = len == 0 ? 0 : 0xFFFFFFFFu << (32 - len);
    *r = {ip & mask, (ip & mask) | ~mask};
    return true;
}

// 80 gives the range 80 to 80, and 80-90 gives 80 to 90. The second number is read with the first
// as its lower bound, so 90-80 is refused and low never exceeds high.
bool port_range_arg(const std::string &s, sup_acl::Range *r)
{
    const size_t dash = s.find('-');
    uint32_t lo = 0, hi = 0;
    if (!u32_arg(s.substr(0, dash), 0, 65535, &lo)) return false;
    hi = lo;
    if (dash != std::string::npos && !u32_arg(s.substr(dash + 1), lo, 65535, &hi)) return false;
    *r = {lo, hi};
    return true;
}

// "permit|deny [ip|tcp|udp|icmp|PROTO] [src PREFIX] [dst PREFIX] [sport N[-M]] [dport N[-M]]"
bool acl_rule(const std::string &text, uint32_t id, sup_acl::Rule *rule, std::string *why)
{
    std::vector<std::string> w;
    for (size_t b = 0; b < text.size();) {
        size_t e = text.find(' ', b);
        if (e == std::string::npos) e = text.size();
        // Nothing lies between two neighbouring spaces, so repeated and leading blanks add no
        // word.
        if (e > b) w.push_back(text.substr(b, e - b));
        b = e + 1;
    }
    *why = "bad rule \"" + text + "\"";
    // why already holds the message at this point, so each failure below only has to return false.
    // After a success the caller does not read it.
    if (w.empty() || (w[0] != "permit" && w[0] != "deny")) return false;
    rule->id = id;
    rule->action = w[0] == "permit" ? 1 : 2;
    rule->ranges.clear();
    // One full range for each entry of ACL_DIMS, so a field the rule does not name matches
    // anything. The code below counts on the positions: 0 source, 1 destination, 2 protocol, 3
    // source port, 4 destination port.
    for (uint16_t f : ACL_DIMS) rule->ranges.push_back({0, sup_acl::field_max(sup_acl::KeyKind::ipv4, f)});
    size_t i = 1;
    // The protocol may be left out: a second word that is none of the four keys is taken as one.
    // "permit dport 80" and "permit ip dport 80" therefore give the same rule.
    if (i < w.size() && w[i] != "src" && w[i] != "dst" && w[i] != "sport" && w[i] != "dport") {
        uint32_t proto = 0;
        if (w[i] == "tcp") proto = 6;
        else if (w[i] == "udp") proto = 17;
        else if (w[i] == "icmp") proto = 1;
        else if (w[i] != "ip" && !u32_arg(w[i], 0, 255, &proto)) return false;
        // ip keeps the full range set above; any other protocol narrows it to one value, and 0
        // given as a number means protocol 0, not all of them.
        if (w[i] != "ip") rule->ranges[2] = {proto, proto};
        i++;
    }
    std::set<std::string> seen;
    for (; i < w.size(); i += 2) {
        if (i + 1 >= w.size() || !seen.insert(w[i]).second) return false;
        bool ok = w[i] == "src"     ? prefix_arg(w[i + 1], &rule->ranges[0])
                  : w[i] == "dst"   ? prefix_arg(w[i + 1], &rule->ranges[1])
                  : w[i] == "sport" ? port_range_arg(w[i + 1], &rule->ranges[3])
                  : w[i] == "dport" ? port_range_arg(w[i + 1], &rule->ranges[4])
                                    : false;
        if (!ok) return false;
    }
    return true;
}

// Removes one instance that a download made, in a session of its own.
int remove_instance(link *l, const char *what, std::map<uint32_t, state::instance> &made, uint32_t id, uint64_t policy,
                    uint32_t user, int width, const std::function<bytes(const state::instance &)> &item, std::string *out,
                    const std::function<void(sup_pdl::driver &)> &more = {})
{
    // made is one of the memory's maps and is changed in place: the entry goes only when the
    // session committed, so a refused removal can be tried again. item builds the instance from
    // what was remembered, and more adds its items to the same session, so they are committed or
    // aborted with it.
    auto it = made.find(id);
    if (it == made.end()) {
        *out += fmt("%s %u was not downloaded by this supervisor\n", what, id);
        return REFUSED;
    }
    // A copy, because the line printed after the erase still needs the interface.
    const state::instance inst = it->second;
    const bool ok = pdl_session(l, user, width, [&](sup_pdl::driver &d) { 
        d.item(sup_pdl::DEL_INST, policy, 0, item(inst));
        if (more) more(d);
    }, out);
    if (!ok) return REFUSED;
    made.erase(it);
    *out += fmt("%s %u removed from %s\n", what, id, hex32(inst.if_index).c_str());
    return OK;
}

// Downloads one access list bound to one port and direction, or removes it. All the rules are
// parsed before the link is used, so one bad rule leaves the module untouched. The memory keeps
// only the port and direction, which is what the removal's message is built from.
int acl_cmd(const std::vector<std::string> &a, link *l, std::string *out)
{
    args_t x;
    uint32_t id = 0;
    if (a.size() < 2 || (a[0] != "add" && a[0] != "del") || !u32_arg(a[1], 1, 0xFFFFFF, &id))
        return bad(out, "acl add|del ID (1 to 16777215) ...");
    if (a[0] == "del") {
        if (!split(a, 2, {}, &x)) return bad(out, x.why);
        if (l == nullptr) return OK;
        // The list is its own policy, so the id is passed twice: once as the key in memory, once
        // as the policy number.
        return remove_instance(l, "access list", l->memory.acls, id, id, sup_pdl_acl::kAclUser, 16,
                               [id](const state::instance &i) { return sup_pdl_acl::instance(i.if_index, i.dir, id); }, out);
    }
    if (!split(a, 2, {"port", "dir", "rules"}, &x)) return bad(out, x.why);
    sup_acl::RuleSet set;
    set.kind = sup_acl::KeyKind::ipv4;
    set.dims = ACL_DIMS;
    std::string why;
    uint32_t n = 0;
    // Rules are separated by ';'.
    const std::string rules = x.get("rules");
    // An empty rules text skips the loop and is reported after it. Otherwise every piece must be a
    // rule: a ';' at the end leaves b at the size, one more round runs and its empty piece is
    // refused.
    for (size_t b = 0; b <= rules.size() && !rules.empty();) {
        size_t e = rules.find(';', b);
        if (e == std::string::npos) e = rules.size();
        std::string text = rules.substr(b, e - b);
        while (!text.empty() && text.front() == ' ') text.erase(0, 1);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        sup_acl::Rule rule;
        // The rules are numbered from 1 in the order they were given.
        if (!acl_rule(text, ++n, &rule, &why)) return bad(out, why);
        set.rules.push_back(rule);
        b = e + 1;
    }
    if (set.rules.empty()) return bad(out, "rules needs 'permit|deny ...[; ...]'");
    state::instance inst;
    if (!x.has("port")) return bad(out, "port needs a PORT");
    if (!dir_in_out(x.get("dir", "in"), &inst.dir)) return bad(out, "dir is in or out");
    if (l == nullptr) return OK;
    if (l->memory.acls.count(id) != 0) {
        *out += fmt("access list %u is downloaded already (remove it first)\n", id);
        return REFUSED;
    }
    std::vector<uint32_t> ifs;
    if (!resolve(l, {x.get("port")}, &ifs, out)) return REFUSED;
    inst.if_index = ifs[0];
    // The module gets the rules in this compiled form, made before the session opens.
    const sup_acl::Trie trie = sup_acl::compile(set);
    const bool ok = pdl_session(l, sup_pdl_acl::kAclUser, 16, [&](sup_pdl::driver &d) {
        // The list's root is its id plus 1000, so list 5 has root 1005. The list and its binding
        // to the port go in one session, so a refusal leaves neither behind.
        sup_pdl_acl::send_list(d, id, 1000 + id, trie, {{inst.if_index, inst.dir}});
    }, out);
    if (!ok) return REFUSED;
    l->memory.acls[id] = inst;
    *out += fmt("access list %u: %zu rule(s) %s on %s\n", id, set.rules.size(), inst.dir == 1 ? "in" : "out",
                x.get("port").c_str());
    return OK;
}

// ---- QoS policies --------------------------------------------------------------------------------

constexpr uint64_t QOS_GID = 1ull << 32;
// The data path's port-range class reads only UDP (its RTP match); a class of
// TCP and UDP ports is an access list's match, as the supervisor builds it.
constexpr uint8_t QOS_UDP_DPORT_RANGE = 9, QOS_MATCH_ACL = 1, QOS_SET_DSCP = 0;
// Policer units: the rate in bits a second, the burst in bytes; on
// exceeding (and violating) traffic: 0x01 mark down, 0x02 drop.
constexpr uint32_t POLICE_BPS = 3, BURST_BYTES = 1;
constexpr uint8_t POLICE_MARKDOWN = 0x01, POLICE_DROP = 0x02, POLICE_CONFORM_SET = 0x08;
// The class's access list: an id and root of its own beside the acl command's.
constexpr uint32_t QOS_ACL_GID = 0x1000000, QOS_ACL_ROOT = 0x1800000;

// Both add and del build the instance here, so a removal names the same interface and direction
// that were downloaded.
sup_pdl_qos::qos_instance qos_instance_of(const state::instance &i) { return {1, i.dir, i.if_index, 0, 0}; }

// For policy 5 the class map is 0x10000050A and the policer 0x10000050B. The id is widened before
// the shift, and even 65535 ends at bit 23, clear of the bit that QOS_GID sets.
uint64_t qos_classmap(uint32_t id) { return QOS_GID | (uint64_t(id) << 8) | 0x0A; }
uint64_t qos_policer(uint32_t id) { return QOS_GID | (uint64_t(id) << 8) | 0x0B; }

// "N[k|m|g]": bits a second.
bool rate_arg(const std::string &s, uint64_t *bps)
{
    // An empty string must be refused before s.back() is used below. The suffixes are decimal
    // factors: 10m is 10000000.
    if (s.empty()) return false;
    uint64_t scale = 1;
    std::string n = s;
    switch (s.back()) {
    case 'k': scale = 1000; break;
    case 'm': scale = 1000000; break;
    case 'g': scale = 1000000000; break;
    default: break;
    }
    // Only a known suffix is cut off. Another letter stays in the text and makes number() fail.
    if (scale != 1) n.pop_back();
    uint64_t v = 0;
    // The upper bound is divided by the factor first, so the product is at most 100000000000 and
    // cannot overflow: with g the number is at most 100. The lower limit is tested on the product,
    // so 8k passes and 7999 does not.
    if (!number(n, 1, 100000000000ull / scale, &v) || v * scale < 8000) return false;
    *bps = v * scale;
    return true;
}

// The host's markdown maps of exceeding and violating traffic (map types 1
// and 2) as the supervisor sends them: every DSCP to 'dscp'. Until they come
// the host's maps keep every DSCP as it is, and a markdown changes nothing.
constexpr uint16_t MAP_EXCEED = 1, MAP_VIOLATE = 2;

bool markdown_maps(link *l, uint32_t dscp, std::string *out)
{
    // The maps are the host's and not one policy's, so sending them also changes what policies
    // downloaded earlier mark down to. Each has 64 entries, one for every value of the 6-bit DSCP.
    std::vector<sup_pdl_qos::table_map> maps(2);
    maps[0].type = MAP_EXCEED;
    maps[1].type = MAP_VIOLATE;
    for (sup_pdl_qos::table_map &m : maps) m.map.assign(64, uint8_t(dscp));
    std::optional<bytes> r = l->request(sup_pdl_qos::kGlobalInfo, sup_pdl_qos::global_info(0x148, 0x56322, maps));
    sup_pdl_qos::global_info_reply back;
    const uint32_t st = r && sup_pdl_qos::parse_global_info_reply(*r, &back) ? back.status : NO_ANSWER;
    *out += fmt("the host's markdown maps, every DSCP to %u: %s\n", dscp, status_text(st).c_str());
    return st == 0;
}

// The class's access list, downloaded by itself first: TCP and UDP to the ports.
bool qos_acl(link *l, uint32_t id, const sup_acl::Range &ports, std::string *out)
{
    sup_acl::RuleSet set;
    set.kind = sup_acl::KeyKind::ipv4;
    set.dims = ACL_DIMS;
    uint32_t n = 0;
    // One rule for TCP (6) and one for UDP (17), both with the class's destination ports. A single
    // rule from 6 to 17 would also take in the protocols between them.
    for (uint32_t proto : {6u, 17u}) {
        sup_acl::Rule r;
        r.id = ++n;
        r.action = 1;
        for (uint16_t f : ACL_DIMS) r.ranges.push_back({0, sup_acl::field_max(sup_acl::KeyKind::ipv4, f)});
        r.ranges[2] = {proto, proto};
        r.ranges[4] = ports;
        set.rules.push_back(r);
    }
    const sup_acl::Trie trie = sup_acl::compile(set);
    *out += "the class's access list (TCP and UDP):\n";
    return pdl_session(l, sup_pdl_acl::kAclUser, 16, [&](sup_pdl::driver &d) {
        // The acl command's ids end at 0xFFFFFF and its roots at 0x10003E7, so these ids, from
        // 0x1000001 up, and roots, from 0x1800001 up, do not meet them. The list of bindings is
        // empty because the policy's filter refers to the list and no port does.
        sup_pdl_acl::send_list(d, QOS_ACL_GID | id, QOS_ACL_ROOT | id, trie, {});
    }, out);
}

// Downloads a policy with one class on one port, or removes it. An add can take three exchanges:
// the markdown maps, the class's access list in a session of its own, then the policy that refers
// to the list. Each must succeed before the next. A list already taken stays when the policy is
// refused, and qos_lists remembers it for the next try.
int qos_cmd(const std::vector<std::string> &a, link *l, std::string *out)
{
    args_t x;
    uint32_t id = 0;
    if (a.size() < 2 || (a[0] != "add" && a[0] != "del") || !u32_arg(a[1], 1, 0xFFFF, &id))
        return bad(out, "qos add|del ID (1 to 65535) ...");
    if (a[0] == "del") {
        if (!split(a, 2, {}, &x)) return bad(out, x.why);
        if (l == nullptr) return OK;
        // The policy goes with its instance: its node, its class map's (and
        // with it the reference on the class's access list, which goes with
        // its last), its policer's, then itself.
        const uint64_t gid = QOS_GID | id;
        // Read before the removal and captured by value, so that a policer's node is deleted only
        // when one was downloaded.
        const bool policed = l->memory.qos_policed.count(id) != 0;
        const int rc = remove_instance(l, "QoS policy", l->memory.qos, id, gid, sup_pdl_qos::kQosUser, 32,
                                       [gid](const state::instance &i) {
                                           return sup_pdl_qos::instance_item(gid, qos_instance_of(i), false);
                                       },
                                       out, [gid, id, policed](sup_pdl::driver &d) {
                                           d.item(sup_pdl::DEL_NODE, gid, gid, {});
                                           d.item(sup_pdl::DEL_NODE, gid, qos_classmap(id), {});
                                           if (policed) d.item(sup_pdl::DEL_NODE, gid, qos_policer(id), {});
                                           d.item(sup_pdl::DEL_POLICY, gid, 0, {});
                                       });
        if (rc == OK) {
            l->memory.qos_policed.erase(id);
            l->memory.qos_lists.erase(id);
        }
        return rc;
    }
    if (!split(a, 2, {"port", "dir", "dport", "udp-dport", "dscp", "police", "burst", "exceed", "markdown"}, &x))
        return bad(out, x.why);
    state::instance inst;
    sup_acl::Range ports{0, 0};
    uint32_t dscp = 0, burst = 0;
    uint64_t rate = 0;
    if (!x.has("port")) return bad(out, "port needs a PORT");
    if (!dir_in_out(x.get("dir", "in"), &inst.dir)) return bad(out, "dir is in or out");
    const bool udp_only = x.has("udp-dport");
    // Equality means that both keys were given or neither, and the class needs exactly one.
    if (x.has("dport") == udp_only) return bad(out, "give the class dport N[-M] (TCP and UDP) or udp-dport N[-M], one of them");
    if (!port_range_arg(x.get(udp_only ? "udp-dport" : "dport"), &ports))
        return bad(out, "dport and udp-dport take N[-M], the class's destination ports");
    if (x.has("dscp") && !u32_arg(x.get("dscp"), 0, 63, &dscp)) return bad(out, "dscp needs the DSCP (0 to 63) the class marks");
    const bool police = x.has("police");
    // All three or none: burst and exceed must each be given exactly when police is.
    if (police != x.has("burst") || police != x.has("exceed"))
        return bad(out, "police RATE takes burst BYTES and exceed drop|markdown with it");
    if (police && !rate_arg(x.get("police"), &rate)) return bad(out, "police is the rate in bits a second (N, Nk, Nm or Ng; 8k at least)");
    if (police && !u32_arg(x.get("burst"), 1500, 100000000, &burst)) return bad(out, "burst is 1500 to 100000000 bytes");
    const std::string exceed = x.get("exceed");
    if (police && exceed != "drop" && exceed != "markdown") return bad(out, "exceed is drop or markdown");
    uint32_t markdown = 0;
    // exceed is empty when it was not given, so a markdown without a policer is refused here as
    // well.
    if (x.has("markdown") && (exceed != "markdown" || !u32_arg(x.get("markdown"), 0, 63, &markdown)))
        return bad(out, "markdown DSCP (0 to 63, by default 0) goes with exceed markdown");
    if (!x.has("dscp") && !police) return bad(out, "give the class a dscp to mark, a police rate, or both");
    if (l == nullptr) return OK;
    if (l->memory.qos.count(id) != 0) {
        *out += fmt("QoS policy %u is downloaded already (remove it first)\n", id);
        return REFUSED;
    }
    std::vector<uint32_t> ifs;
    if (!resolve(l, {x.get("port")}, &ifs, out)) return REFUSED;
    inst.if_index = ifs[0];
    // The maps must be in place before a policer starts to mark down, so they go first, and a
    // refusal here means that no policy is sent.
    if (police && exceed == "markdown" && !markdown_maps(l, markdown, out)) return REFUSED;
    // A list that a refused policy left unreferenced is taken again, for the same ports.
    auto left = l->memory.qos_lists.find(id);
    // No policy of this id is in memory at this point, so an entry here comes from an add that was
    // refused. With 80-90 left behind, a new try for 80-90 goes straight on to the policy, while
    // one for 443 is refused.
    if (!udp_only && left != l->memory.qos_lists.end() &&
        left->second != std::make_pair(ports.low, ports.high)) {
        *out += fmt("refused: QoS policy %u's access list, left by its refused download, holds ports %u-%u\n", id,
                    left->second.first, left->second.second);
        return REFUSED;
    }
    if (!udp_only && left == l->memory.qos_lists.end()) {
        if (!qos_acl(l, id, ports, out)) return REFUSED;
        // Noted before the policy is tried, so that the list is known even if the policy is then
        // refused.
        l->memory.qos_lists[id] = {ports.low, ports.high};
    }
    sup_pdl_qos::policy p;
    p.gid = QOS_GID | id;
    sup_pdl_qos::qos_class c;
    c.classmap = qos_classmap(id);
    if (udp_only) {
        // A UDP class carries its port range in the filter itself, so it needs no access list and
        // leaves none behind when it is refused.
        c.filters = {sup_qos::ranges(QOS_UDP_DPORT_RANGE, {{ports.low, ports.high}})};
    } else {
        // The filter only names the access list, which is why the list has to be on the host
        // before this policy arrives.
        sup_qos::filter f;
        f.type = QOS_MATCH_ACL;
        f.id = QOS_ACL_GID | id;
        c.filters = {f};
    }
    // A class's set actions come after its policer and would overwrite a
    // markdown: a policed class is marked by its policer's conform action.
    if (x.has("dscp") && !police) {
        sup_qos::set_action mark;
        mark.type = QOS_SET_DSCP;
        mark.value = dscp;
        c.sets = {mark};
    }
    if (police) {
        c.policer = qos_policer(id);
        // The command takes one rate and one burst, and each fills both the committed and the peak
        // field.
        c.policer_cfg.cir = c.policer_cfg.pir = rate;
        c.policer_cfg.bc = c.policer_cfg.be = burst;
        c.policer_cfg.rate_unit = POLICE_BPS;
        c.policer_cfg.burst_unit = BURST_BYTES;
        c.policer_cfg.flags = exceed == "drop" ? POLICE_DROP : POLICE_MARKDOWN;
        if (x.has("dscp")) {
            // The conform action as the module lays it out: u32 type, u32 value, least significant byte first.
            c.policer_cfg.flags |= POLICE_CONFORM_SET;
            // The block is 28 bytes of zeros with the type at byte 0 and the value at byte 4. Both
            // fit in one byte, as a DSCP is at most 63, so the higher bytes of each word stay 0:
            // DSCP 46 puts 0x2E in byte 4.
            c.policer_cfg.block.assign(28, 0);
            c.policer_cfg.block[0] = QOS_SET_DSCP;
            c.policer_cfg.block[4] = uint8_t(dscp);
        }
    }
    p.classes = {c};
    p.instances = {qos_instance_of(inst)};
    const bool ok = pdl_session(l, sup_pdl_qos::kQosUser, 32, [&](sup_pdl::driver &d) { sup_pdl_qos::send_policy(d, p); }, out);
    if (!ok) {
        if (!udp_only) *out += fmt("the class's access list stays unused until qos add %u is tried again\n", id);
        return REFUSED;
    }
    // inst is what qos del rebuilds the instance from, and qos_policed tells it whether there is a
    // policer to delete.
    l->memory.qos[id] = inst;
    if (police) l->memory.qos_policed.insert(id);
    std::string what = udp_only ? fmt("UDP to ports %u-%u", ports.low, ports.high)
                                : fmt("TCP and UDP to ports %u-%u", ports.low, ports.high);
    if (x.has("dscp")) what += fmt(" marked DSCP %u", dscp);
    if (police)
        what += fmt("%s policed to %llu bit/s, burst %u bytes, the excess %s", x.has("dscp") ? "," : "",
                    (unsigned long long)rate, burst,
                    exceed == "drop" ? "dropped" : fmt("marked down to DSCP %u", markdown).c_str());
    *out += fmt("QoS policy %u: %s, %s on %s (IPv4 only)\n", id, what.c_str(), inst.dir == 1 ? "in" : "out",
                x.get("port").c_str());
    return OK;
}

// ---- Flow monitors ---------------------------------------------------------------------------------

bool endpoint_arg(const std::string &s, uint32_t *ip, uint16_t *port)
{
    const size_t colon = s.rfind(':');
    uint32_t p = 0;
    if (colon == std::string::npos || !ipv4_arg(s.substr(0, colon), ip) || !u32_arg(s.substr(colon + 1), 1, 65535, &p))
        return false;
    *port = uint16_t(p);
    return true;
}

// Derived from the id alone, so add and del arrive at the same name: mon7 for 7.
std::string monitor_name(uint32_t id) { return "mon" + std::to_string(id); }

// Both add and del use this, so the unbinding names the same interface, direction and monitor as
// the binding did.
sup_pdl_nf::binding monitor_binding(uint32_t id, uint32_t if_index)
{
    sup_pdl_nf::binding b;
    b.kind = 0;   // by interface index
    b.value = if_index;
    b.direction = 0;
    b.name = monitor_name(id);
    return b;
}

// Makes a monitor bound to one port, or unbinds it. A monitor's entry in memory lives longer than
// its binding: it is there before the download starts and stays, marked removed, after the
// unbinding.
int flowmon_cmd(const std::vector<std::string> &a, link *l, std::string *out)
{
    args_t x;
    uint32_t id = 0;
    if (a.size() < 2 || (a[0] != "add" && a[0] != "del") || !u32_arg(a[1], 1, 0xFFFF, &id))
        return bad(out, "flowmon add|del ID (1 to 65535) ...");
    if (a[0] == "del") {
        if (!split(a, 2, {}, &x)) return bad(out, x.why);
        if (l == nullptr) return OK;
        auto it = l->memory.monitors.find(id);
        // An entry marked removed counts as not there: the monitor cannot be removed twice, and an
        // add may take its id again.
        if (it == l->memory.monitors.end() || it->second.removed) {
            *out += fmt("flow monitor %u was not made by this supervisor\n", id);
            return REFUSED;
        }
        const uint32_t ifx = it->second.if_index;
        const bool ok = pdl_session(l, sup_pdl_nf::kNfUser, 16, [&](sup_pdl::driver &d) {
            sup_pdl_nf::send_bindings(d, id, {monitor_binding(id, ifx)}, true);
        }, out);
        if (!ok) return REFUSED;
        // A monitor that leaves its last port is deleted once the data path
        // has exported what its cache still holds.
        *out += fmt("flow monitor %u unbound from %s (%u record(s) exported); it goes once its flows are exported\n",
                    id, hex32(ifx).c_str(), it->second.records);
        // What the drain exports still goes to the collector.
        it->second.removed = true;
        return OK;
    }
    if (!split(a, 2, {"port", "exporter", "active", "inactive"}, &x)) return bad(out, x.why);
    state::monitor m;
    uint32_t active = 60, inactive = 15;
    if (!x.has("port")) return bad(out, "port needs a PORT");
    if (!endpoint_arg(x.get("exporter"), &m.ip, &m.port)) return bad(out, "exporter needs the collector's A.B.C.D:PORT");
    // The agent collects what the data path aged every 5 s: a flow is not cut more often.
    if (x.has("active") && !u32_arg(x.get("active"), 5, 604800, &active))
        return bad(out, "active is 5 to 604800 s (the agent collects the records every 5 s)");
    if (x.has("inactive") && !u32_arg(x.get("inactive"), 1, 604800, &inactive)) return bad(out, "inactive is 1 to 604800 s");
    if (l == nullptr) return OK;
    if (l->memory.monitors.count(id) != 0 && !l->memory.monitors[id].removed) {
        *out += fmt("flow monitor %u is made already (remove it first)\n", id);
        return REFUSED;
    }
    std::vector<uint32_t> ifs;
    if (!resolve(l, {x.get("port")}, &ifs, out)) return REFUSED;
    m.if_index = ifs[0];
    sup_pdl_nf::monitor_setup setup = sup_pdl_nf::five_tuple_monitor(id, monitor_name(id), {monitor_binding(id, m.if_index)});
    setup.mon.exporter = "exp" + std::to_string(id);
    // NetFlow v9 keeps the numbers below 256 for other uses, so this is the first that a data
    // template can have.
    setup.mon.template_id = 256;
    setup.timers.active = active;
    setup.timers.inactive = inactive;
    // The exports are forwarded from the first one on.
    l->memory.monitors[id] = m;
    const bool ok = pdl_session(l, sup_pdl_nf::kNfUser, 16, [&](sup_pdl::driver &d) { sup_pdl_nf::send_monitor(d, setup); }, out);
    if (!ok) {
        // Takes back the entry made ahead of the session; left there, a refused monitor would make
        // the next add of this id fail as made already.
        l->memory.monitors.erase(id);
        return REFUSED;
    }
    *out += fmt("flow monitor %u (%s): IPv4 five-tuples entering from %s, NetFlow v9 to %s (active %u s, inactive %u s)\n",
                id, monitor_name(id).c_str(), x.get("port").c_str(), x.get("exporter").c_str(), active, inactive);
    return OK;
}

// ---- DHCP snooping ---------------------------------------------------------------------------------

constexpr uint32_t SNOOP_ON = 0, SNOOP_OFF = 1, TRUSTED = 1, UNTRUSTED = 0;

// One download of policy user 7: each item an add-policy message of its
// own, committed without a verify, as the supervisor's snooping sends them.
bool dhcps_download(link *l, const std::vector<sup_pdl_dhcps::item> &items, std::string *out)
{
    return pdl_session(l, sup_pdl_dhcps::kUser, 16, [&](sup_pdl::driver &d) {
        // The policy numbers run from 1 within the session, one for each item in the order of the
        // list.
        uint64_t policy = 1;
        for (const sup_pdl_dhcps::item &i : items) d.item(sup_pdl::ADD_POLICY, policy++, 0, sup_pdl_dhcps::node(i.first, i.second));
    }, out, false);
}

// Collects the settings of one VLAN as a list of items and downloads them in one session, so a
// refusal leaves none of them in place. The memory keeps which VLANs are snooped and which ports
// got a circuit with each, and the removal is built from both.
int dhcps_cmd(const std::vector<std::string> &a, link *l, std::string *out)
{
    args_t x;
    uint32_t vlan = 0;
    if (a.size() < 2 || (a[0] != "add" && a[0] != "del") || !u32_arg(a[1], 1, 4094, &vlan))
        return bad(out, "dhcps add|del VLAN ...");
    if (a[0] == "del") {
        if (!split(a, 2, {}, &x)) return bad(out, x.why);
        if (l == nullptr) return OK;
        if (l->memory.snooped.count(vlan) == 0) {
            *out += fmt("DHCP snooping on VLAN %u was not set by this supervisor\n", vlan);
            return REFUSED;
        }
        std::vector<sup_pdl_dhcps::item> items = {{sup_pdl_dhcps::SNOOP_VLAN, sup_pdl_dhcps::vlan_cfg({uint16_t(vlan)}, SNOOP_OFF)}};
        // The circuits its snooping gave go with it.
        const std::vector<uint32_t> circuits = l->memory.circuits[vlan];
        // The leading 0 takes the circuits of these ports away, where the add sends 1 with the
        // text. One item covers all the ports, since no text differs between them any more.
        if (!circuits.empty()) items.push_back({sup_pdl_dhcps::OPT82_STR, sup_pdl_dhcps::opt82_str(0, "", circuits)});
        // The last VLAN takes snooping and option 82 off for the switch.
        if (l->memory.snooped.size() == 1) {
            // vlan was found in the set above, so a size of 1 means that it is the last one there.
            // While other VLANs are snooped these two stay on, since they apply to the whole
            // switch.
            items.push_back({sup_pdl_dhcps::GLOBAL_OPT82, sup_pdl_dhcps::one_value(0)});
            items.push_back({sup_pdl_dhcps::STATE, sup_pdl_dhcps::one_value(0)});
        }
        if (!dhcps_download(l, items, out)) return REFUSED;
        l->memory.snooped.erase(vlan);
        l->memory.circuits.erase(vlan);
        *out += fmt("DHCP snooping off on VLAN %u%s\n", vlan,
                    circuits.empty() ? "" : fmt(", the circuit of %zu port(s) removed", circuits.size()).c_str());
        return OK;
    }
    if (!split(a, 2, {"trusted", "untrusted", "rate", "circuit"}, &x)) return bad(out, x.why);
    std::vector<std::string> trusted, untrusted, circuits;
    uint32_t rate = 0;
    if (x.has("trusted") && !ports_arg(x.get("trusted"), &trusted)) return bad(out, "trusted needs PORT[,PORT...]");
    if (x.has("untrusted") && !ports_arg(x.get("untrusted"), &untrusted)) return bad(out, "untrusted needs PORT[,PORT...]");
    if (x.has("rate") && !u32_arg(x.get("rate"), 1, 2048, &rate)) return bad(out, "rate is 1 to 2048 DHCP frames a second");
    // Option 82: PORT=CIRCUIT for each port whose requests carry it.
    std::vector<std::pair<std::string, std::string>> opt82;
    if (x.has("circuit"))
        for (const std::string &c : list(x.get("circuit"))) {
            const size_t eq = c.find('=');
            // The first '=' ends the port name, so the text may hold others; it cannot hold a
            // comma, since list() has split there already. Refused are a missing '=', an empty
            // name, an empty text and a text of more than 63 characters.
            if (eq == std::string::npos || eq == 0 || eq + 1 >= c.size() || c.size() - eq - 1 > 63)
                return bad(out, "circuit needs PORT=TEXT[,PORT=TEXT...] (up to 63 characters)");
            opt82.push_back({c.substr(0, eq), c.substr(eq + 1)});
        }
    if (l == nullptr) return OK;
    std::vector<uint32_t> tr, un;
    // The names are all resolved before the download starts, the circuits' ports further down
    // included, so an unknown port means that nothing is sent.
    if (!resolve(l, trusted, &tr, out) || !resolve(l, untrusted, &un, out)) return REFUSED;
    std::vector<sup_pdl_dhcps::item> items = {{sup_pdl_dhcps::STATE, sup_pdl_dhcps::one_value(1)},
                                              {sup_pdl_dhcps::SNOOP_VLAN, sup_pdl_dhcps::vlan_cfg({uint16_t(vlan)}, SNOOP_ON)}};
    if (!tr.empty()) items.push_back({sup_pdl_dhcps::TRUST, sup_pdl_dhcps::port_setting(TRUSTED, tr)});
    if (!un.empty()) items.push_back({sup_pdl_dhcps::TRUST, sup_pdl_dhcps::port_setting(UNTRUSTED, un)});
    // The rate goes to the untrusted ports only; trusted ones get no such item.
    if (rate != 0 && !un.empty()) items.push_back({sup_pdl_dhcps::RATE, sup_pdl_dhcps::port_setting(rate, un)});
    // One circuit is enough to switch option 82 on, and the switch-wide item stands ahead of the
    // circuits in the list.
    if (!opt82.empty()) items.push_back({sup_pdl_dhcps::GLOBAL_OPT82, sup_pdl_dhcps::one_value(1)});
    std::vector<uint32_t> circuit_ports;
    for (const auto &[port, text] : opt82) {
        std::vector<uint32_t> i;
        if (!resolve(l, {port}, &i, out)) return REFUSED;
        items.push_back({sup_pdl_dhcps::OPT82_STR, sup_pdl_dhcps::opt82_str(1, text, i)});
        circuit_ports.push_back(i[0]);
    }
    if (!dhcps_download(l, items, out)) return REFUSED;
    l->memory.snooped.insert(vlan);
    l->memory.circuits[vlan] = circuit_ports;
    *out += fmt("DHCP snooping on VLAN %u: %zu trusted, %zu untrusted port(s), option 82 on %zu\n", vlan, tr.size(),
                un.size(), opt82.size());
    return OK;
}

// ---- VXLAN segments --------------------------------------------------------------------------------

constexpr uint32_t OPC_VTEP_DOWNLOAD = 148561, VTEP_LIST = 1, VTEP_ADD = 1;
constexpr uint16_t BD_SEGMENT = 1;
constexpr uint32_t SEG_UNICAST = 0x1, SEG_FLOOD_REPLICATE = 1;
constexpr uint32_t SEGMENT_ID_IN_USE = 0x42380011;

sup_peer::bd_info segment_bd(uint32_t swbd, const state::segment &g)
{
    // Used for making and for removing, so the removal describes the bridge domain just as it was
    // made. A group address of 0 is how a segment with a VTEP list is told from one with a
    // multicast group.
    sup_peer::bd_info b;
    b.swbd = swbd;
    b.type = BD_SEGMENT;
    b.vdc = 1;
    b.segid = g.id;
    b.mcast_ip = g.group;
    b.encap_mode = 0;
    b.vff_mode = SEG_FLOOD_REPLICATE;
    b.name = g.name;
    // Without a group the segment floods by head-end replication to its VTEPs.
    b.cfg_flags = g.group == 0 ? SEG_UNICAST : 0;
    return b;
}

// The segment's remote VTEPs as the supervisor's MAC distribution
// downloads them (no answer comes).
void send_vteps(link *l, uint32_t swbd, state::segment &g)
{
    sup_peer::swbd_vteps v;
    v.swbd = swbd;
    // Raised in the caller's record, so each list sent has a higher version than the one before
    // it. The caller must keep the record after this call, or the next list would repeat the
    // number.
    v.version = ++g.version;
    v.update_type = VTEP_LIST;
    v.has_list = true;
    // The whole list goes in one update, each VTEP marked as added.
    for (uint32_t ip : g.vteps) {
        sup_peer::vtep t;
        t.notif_type = VTEP_ADD;
        t.ip.v4 = ip;
        v.vteps.push_back(t);
    }
    l->send(OPC_VTEP_DOWNLOAD, sup_peer::build_swbd_vtep_update(0x148561, {v}));
}

// Makes or removes a segment's bridge domain. The port command looks in memory.segments before it
// puts a port in one, so the entry is added only after the host took the bridge domain and dropped
// only after the host removed it.
int segment_cmd(const std::vector<std::string> &a, link *l, std::string *out)
{
    args_t x;
    uint32_t swbd = 0;
    if (a.size() < 2 || (a[0] != "add" && a[0] != "del") || !u32_arg(a[1], SEGMENT_BD_FIRST, SEGMENT_BD_LAST, &swbd))
        return bad(out, "segment add|del BRIDGE_DOMAIN (4096 to 65535) ...");
    if (a[0] == "del") {
        if (!split(a, 2, {}, &x)) return bad(out, x.why);
        if (l == nullptr) return OK;
        auto it = l->memory.segments.find(swbd);
        if (it == l->memory.segments.end()) {
            *out += fmt("segment bridge domain %u was not made by this supervisor\n", swbd);
            return REFUSED;
        }
        // The message is rebuilt from the remembered segment, so the user needs to give only the
        // bridge domain.
        const uint32_t st = bd_config(l, false, segment_bd(swbd, it->second));
        *out += fmt("segment %u (bridge domain %u) removed: %s\n", it->second.id, swbd, status_text(st).c_str());
        if (st != 0) return REFUSED;
        l->memory.segments.erase(it);
        return OK;
    }
    if (!split(a, 2, {"id", "group", "vteps", "name"}, &x)) return bad(out, x.why);
    state::segment g;
    if (!u32_arg(x.get("id"), 4096, 0xFFFFFF, &g.id)) return bad(out, "id needs the segment id (4096 to 16777215)");
    // Equality means both or neither; a segment floods in exactly one of the two ways.
    if (x.has("group") == x.has("vteps")) return bad(out, "give the segment a multicast group or a VTEP list, one of them");
    if (x.has("group") && (!ipv4_arg(x.get("group"), &g.group) || (g.group >> 28) != 0xE))
        return bad(out, "group needs an IPv4 multicast address");
    if (x.has("vteps"))
        for (const std::string &v : list(x.get("vteps"))) {
            uint32_t ip = 0;
            if (!ipv4_arg(v, &ip)) return bad(out, "vteps needs A.B.C.D[,A.B.C.D...]");
            g.vteps.push_back(ip);
        }
    g.name = x.get("name", "segment" + std::to_string(g.id));
    if (g.name.size() > 128) return bad(out, "name has at most 128 characters");
    if (l == nullptr) return OK;
    if (l->memory.segments.count(swbd) != 0) {
        *out += fmt("segment bridge domain %u is made already (remove it first)\n", swbd);
        return REFUSED;
    }
    const uint32_t st = bd_config(l, true, segment_bd(swbd, g));
    if (st != 0) {
        *out += fmt("segment %u (bridge domain %u) not made: %s\n", g.id, swbd,
                    st == NO_ANSWER                  ? "no answer"
                    : st == SEGMENT_ID_IN_USE ? "refused with status 0x42380011 (another bridge domain carries the segment id)"
                                                     : ("refused with status " + hex32(st)).c_str());
        return REFUSED;
    }
    *out += fmt("segment %u (bridge domain %u, \"%s\") made: status 0x0\n", g.id, swbd, g.name.c_str());
    if (!g.vteps.empty()) {
        // Sent after the bridge domain exists and before g is stored below, so the stored copy
        // holds the version just used.
        send_vteps(l, swbd, g);
        *out += fmt("VTEP list of %zu sent (version %u)\n", g.vteps.size(), g.version);
    }
    l->memory.segments[swbd] = g;
    return OK;
}

// The host's end of the segments' tunnels: a host kernel NIC whose address
// the frames of every segment leave from and arrive at, made one by the
// per-port VN segment setting.
constexpr uint32_t CMD_VN_SEGMENT = 27;

int vtep_cmd(const std::vector<std::string> &a, link *l, std::string *out)
{
    args_t x;
    // The port is a fixed word and not a key, so split() with no keys refuses anything behind it.
    if (!split(a, 2, {}, &x) || (x.words[0] != "add" && x.words[0] != "del"))
        return bad(out, "vtep add|del PORT (a host kernel NIC, vmkN)");
    if (l == nullptr) return OK;
    std::vector<uint32_t> ifs;
    if (!resolve(l, {x.words[1]}, &ifs, out)) return REFUSED;
    const bool on = x.words[0] == "add";
    // The kind of port matters only for add; a del is sent for any port the supervisor knows.
    if (on && !port_is(l, x.words[1], {PORT_VMKNIC}, "a host kernel NIC", out)) return REFUSED;
    // Nothing about the endpoint is kept in memory, so a repeated add or del is simply sent again
    // and the module decides.
    const uint32_t st = port_cmds(l, ifs[0], {{CMD_VN_SEGMENT, on ? 1u : 0u}});
    if (st == NO_ANSWER) {
        *out += "port " + x.words[1] + ": no answer from the module\n";
        return REFUSED;
    }
    *out += fmt("port %s (%s): VXLAN tunnel endpoint %s: status %s\n", x.words[1].c_str(), hex32(ifs[0]).c_str(),
                on ? "on" : "off", hex32(st).c_str());
    return st == 0 ? OK : REFUSED;
}

// ---- Service nodes ----------------------------------------------------------------------------------

constexpr uint8_t VSN_LAYER2 = 2, VSN_FAIL_OPEN = 1, VSN_FAIL_CLOSED = 0;

// The answer's result code, NO_ANSWER when none came.
uint32_t vsn_rc(const std::optional<bytes> &r, bool bind)
{
    // A binding is answered in a layout of its own, so the caller says which one to read. An
    // answer that does not parse counts as none.
    if (!r) return NO_ANSWER;
    if (bind) {
        sup_vsn::bind_resp b;
        return sup_vsn::parse_bindresp(*r, &b) ? b.rc : NO_ANSWER;
    }
    sup_vsn::resp v;
    return sup_vsn::parse_resp(*r, &v) ? v.rc : NO_ANSWER;
}

std::string result_text(uint32_t st) { return st == NO_ANSWER ? "no answer" : "result " + hex32(st); }

// valid is 1 to make the node and 0 to remove it, the rest of the message being equal. vsn_path()
// and vsn_bind() take their last argument in the same way, so making, undoing and removing share
// these three builders.
bytes vsn_node(uint32_t indx, const state::service_node &n, uint8_t valid)
{
    sup_vsn::vsn_cfg c;
    c.indx = uint16_t(indx);
    c.sw_bd = n.vlan;
    c.ipaddr = n.ip;
    c.fail_mode = n.fail_mode;
    c.valid = valid;
    c.type = VSN_LAYER2;
    return sup_vsn::build_vsncfg(c);
}

bytes vsn_path(uint32_t indx, const state::service_node &n, uint8_t valid)
{
    sup_vsn::svcpath_cfg p;
    p.indx = uint16_t(n.path);
    p.valid = valid;
    p.update_ver = 1;
    // These ids are derived and not asked for: paths 1 to 511 give 0x4401 to 0x45FF here, and
    // nodes 1 to 255 give 0x501 to 0x5FF in the service entry below, so the two ranges do not
    // meet. The node is the path's only service.
    p.pp_id = 0x4400 + n.path;
    p.is_vsn = 1;
    p.services = {{0, uint16_t(indx), 1, 0x500 + indx}};
    return sup_vsn::build_svcpath(p);
}

bytes vsn_bind(uint32_t indx, const state::service_node &n, uint8_t ctrl)
{
    sup_vsn::vsn_bind b;
    b.vsn = uint16_t(indx);
    b.ctrl = ctrl;
    b.qbcpath_indx = uint16_t(n.path);
    b.veth = n.port;
    return sup_vsn::build_vsnbind(b);
}

// Takes a node apart in the reverse of the order in which vsn_cmd() built it: the binding before
// the path it uses, the path before its node. A refused step does not stop the ones after it, so a
// new try sends all three again.
int vsn_del(uint32_t indx, link *l, std::string *out)
{
    auto it = l->memory.nodes.find(indx);
    if (it == l->memory.nodes.end()) {
        *out += fmt("service node %u was not made by this supervisor\n", indx);
        return REFUSED;
    }
    const state::service_node n = it->second;
    int rc = OK;
    const struct {
        const char *what;
        uint32_t opcode;
        bytes payload;
    } steps[] = {{"port unbound", sup_vsn::OPC_VSN_BIND, vsn_bind(indx, n, 0)},
                 {"path removed", sup_vsn::OPC_SVCPATH_CFG, vsn_path(indx, n, 0)},
                 {"node removed", sup_vsn::OPC_VSN_CFG, vsn_node(indx, n, 0)}};
    for (const auto &s : steps) {
        const uint32_t st = vsn_rc(l->request(s.opcode, s.payload), s.opcode == sup_vsn::OPC_VSN_BIND);
        *out += fmt("%s: %s\n", s.what, result_text(st).c_str());
        if (st != 0) rc = REFUSED;
    }
    // Forgotten only once gone: a removal that was not answered can be tried again.
    if (rc != OK) {
        *out += fmt("service node %u is kept: vsn del %u again\n", indx, indx);
        return rc;
    }
    l->memory.nodes.erase(it);
    // The service bridge domain stays: its message has no value for none.
    return OK;
}

// Makes a node, a path through it and the binding of one port to that path, or hands a del to
// vsn_del(). All the refusals that need only the memory or the port's kind come before the first
// message, so they leave the module untouched.
int vsn_cmd(const std::vector<std::string> &a, link *l, std::string *out)
{
    args_t x;
    uint32_t indx = 0;
    if (a.size() < 2 || (a[0] != "add" && a[0] != "del") || !u32_arg(a[1], 1, 255, &indx))
        return bad(out, "vsn add|del NODE (1 to 255) ...");
    if (a[0] == "del") {
        if (!split(a, 2, {}, &x)) return bad(out, x.why);
        if (l == nullptr) return OK;
        return vsn_del(indx, l, out);
    }
    if (!split(a, 2, {"ip", "vlan", "path", "port", "fail"}, &x)) return bad(out, x.why);
    state::service_node n;
    if (!ipv4_arg(x.get("ip"), &n.ip)) return bad(out, "ip needs the node's IPv4 address");
    if (!u32_arg(x.get("vlan"), 1, 3967, &n.vlan)) return bad(out, "vlan needs the node's VLAN, the service bridge domain");
    if (!u32_arg(x.get("path"), 1, 511, &n.path)) return bad(out, "path needs the service path's index (1 to 511)");
    if (!x.has("port")) return bad(out, "port needs the PORT whose traffic the path takes");
    const std::string fail = x.get("fail", "open");
    if (fail != "open" && fail != "closed") return bad(out, "fail is open or closed");
    n.fail_mode = fail == "open" ? VSN_FAIL_OPEN : VSN_FAIL_CLOSED;
    if (l == nullptr) return OK;
    if (l->memory.nodes.count(indx) != 0) {
        *out += fmt("service node %u is made already (remove it first)\n", indx);
        return REFUSED;
    }
    std::vector<uint32_t> ifs;
    if (!resolve(l, {x.get("port")}, &ifs, out)) return REFUSED;
    n.port = ifs[0];
    // An uplink's traffic is the host's own, its supervisor's link among it.
    if (!port_is(l, x.get("port"), {PORT_VM}, "a virtual machine's port", out)) return REFUSED;
    // One node's path or port taken by another would go with that one's removal.
    for (const auto &[other, o] : l->memory.nodes) {
        if (o.path == n.path) {
            *out += fmt("refused: path %u is service node %u's\n", n.path, other);
            return REFUSED;
        }
        if (o.port == n.port) {
            *out += fmt("refused: %s is bound to service node %u's path %u\n", x.get("port").c_str(), other, o.path);
            return REFUSED;
        }
    }
    // The service bridge domain (when it changes), the node, its path and the
    // port's binding; a refused step takes back the ones before it.
    undo_list undo;
    // There is one service bridge domain for all the nodes, so it is sent only when this node's
    // VLAN differs from it. 0 means that this supervisor has set none yet.
    const uint32_t was_bd = l->memory.service_bd;
    struct step {
        const char *what;
        uint32_t opcode;
        // payload makes the step and back reverses it; an empty back marks a step that cannot be
        // undone.
        bytes payload, back;
    };
    std::vector<step> steps;
    // The first service bridge domain has no earlier value to return to. If a later step is
    // refused it stays set, on the host and in memory, and a new try with the same VLAN skips this
    // step.
    if (was_bd != n.vlan)
        steps.push_back({"service bridge domain", sup_vsn::OPC_GLOBAL_CFG, sup_vsn::build_globalcfg(n.vlan),
                         was_bd != 0 ? sup_vsn::build_globalcfg(was_bd) : bytes{}});
    steps.push_back({"node", sup_vsn::OPC_VSN_CFG, vsn_node(indx, n, 1), vsn_node(indx, n, 0)});
    steps.push_back({"path", sup_vsn::OPC_SVCPATH_CFG, vsn_path(indx, n, 1), vsn_path(indx, n, 0)});
    steps.push_back({"binding", sup_vsn::OPC_VSN_BIND, vsn_bind(indx, n, 1), vsn_bind(indx, n, 0)});
    for (const step &s : steps) {
        const bool bind = s.opcode == sup_vsn::OPC_VSN_BIND;
        const uint32_t st = vsn_rc(l->request(s.opcode, s.payload), bind);
        *out += fmt("%s: %s\n", s.what, result_text(st).c_str());
        if (st != 0) {
            *out += st == NO_ANSWER ? "no answer from the module\n" : "refused by the module\n";
            undo.run(out);
            return REFUSED;
        }
        // Noted at once and not at the end, so that the memory is right even when a later step is
        // refused.
        if (s.opcode == sup_vsn::OPC_GLOBAL_CFG) l->memory.service_bd = n.vlan;
        if (!s.back.empty()) {
            const uint32_t opcode = s.opcode;
            const bytes back = s.back;
            const bool global = opcode == sup_vsn::OPC_GLOBAL_CFG;
            undo.add([l, opcode, back, global, was_bd] {
                // The earlier bridge domain is put back on the host and in memory together. With
                // the memory left as it was, a new try would find the VLAN already set and skip
                // the message the host needs.
                l->request(opcode, back);
                if (global) l->memory.service_bd = was_bd;
            });
        }
    }
    l->memory.nodes[indx] = n;
    *out += fmt("service node %u (%s, VLAN %u, fail %s): path %u takes the traffic of %s\n", indx, x.get("ip").c_str(),
                n.vlan, fail.c_str(), n.path, x.get("port").c_str());
    return OK;
}

// Each entry holds the name run() looks for, the arguments and the help that usage() prints, and
// the function to call. The help follows this order. Names must differ, as the first match is the
// one that runs.
const std::vector<command> table = {
    {"vlan", "add|del VLAN", "makes or removes the bridge domain of VLAN (VLAN 1 is the host's own)", vlan_cmd},
    {"port", "PORT access VLAN [mtu N] | PORT segment BRIDGE_DOMAIN",
     "makes PORT an access port of VLAN (or of a segment's bridge domain), enabled and forwarding; the VLAN or bridge "
     "domain must be made first; mtu, an uplink's only, is what the VXLAN tunnel endpoint's frames leave by (the "
     "host's NIC list, esxcfg-nics -l, shows it)",
     port_cmd},
    {"span", "add SESSION src PORT[,PORT...] dst PORT vlan VLAN[,VLAN...] [dir rx|tx|both] | del SESSION",
     "a local mirroring session: copies of the sources' frames leave the destination, which is not a source; del "
     "removes a session of either kind",
     span_cmd},
    {"erspan", "add SESSION src PORT[,PORT...] dest-ip A.B.C.D id ID vlan VLAN[,VLAN...] [dir rx|tx|both] [ttl N] [dscp N] [mtu N] [version 2|3]",
     "a remote (ERSPAN) mirroring session: copies go to dest-ip in GRE; span del SESSION removes it", erspan_cmd},
    {"pc", "add CHANNEL members PORT,PORT... vlan VLAN[,VLAN...] [lacp on|active] | del CHANNEL | hash NAME|N | "
           "flow CHANNEL [sub-group N] [vlan N] [src-mac M] [dst-mac M] [src-ip A] [dst-ip A] [sport N] [dport N]",
     "a port channel over uplinks, each given the channel's VLANs (an access port of one, else a trunk) and bundled "
     "at once (lacp on) or once its LACP partner selects the members; a member whose link comes back joins again; "
     "pcCHANNEL names it to the other commands; hash sets how every channel spreads its flows (src-mac, dst-mac, "
     "src-dst-mac, src-ip, dst-ip, src-dst-ip, src-dst-port, src-dst-ip-port, ..., 1 to 20), flow names the member "
     "a flow of that description leaves on",
     pc_cmd},
    {"acl", "add ID port PORT rules 'permit|deny [ip|tcp|udp|icmp|PROTO] [src PREFIX] [dst PREFIX] [sport N[-M]] [dport N[-M]]; ...' [dir in|out] | del ID",
     "an IPv4 access list on a port, its rules in order (the first that matches decides; none: denied)", acl_cmd},
    {"qos", "add ID port PORT dport N[-M]|udp-dport N[-M] [dscp N] [police RATE burst BYTES exceed drop|markdown [markdown DSCP]] [dir in|out] | del ID",
     "a QoS policy on a port with one class of IPv4 frames: TCP and UDP to those destination ports (dport, an access "
     "list's match) or UDP alone (udp-dport); the class is marked with the DSCP and/or policed to RATE bits a second "
     "(N, Nk, Nm, Ng) with a burst of BYTES, what exceeds it dropped or marked down: exceed markdown sets the host's "
     "markdown maps, for every policy, to DSCP (0 by default)",
     qos_cmd},
    {"flowmon", "add ID port PORT exporter A.B.C.D:PORT [active S] [inactive S] | del ID",
     "a flow monitor of the IPv4 five-tuples entering the switch from a port; the supervisor forwards its NetFlow v9 "
     "exports to the collector; active is 5 s at least, since the agent collects the records every 5 s",
     flowmon_cmd},
    {"dhcps", "add VLAN [trusted PORT,...] [untrusted PORT,...] [rate N] [circuit PORT=TEXT,...] | del VLAN",
     "DHCP snooping on a VLAN: servers answer only from trusted ports (uplinks are), requests from the ports with a "
     "circuit carry option 82",
     dhcps_cmd},
    {"segment", "add BRIDGE_DOMAIN id SEGMENT_ID group A.B.C.D|vteps A.B.C.D,... [name NAME] | del BRIDGE_DOMAIN",
     "a VXLAN segment's bridge domain (4096 to 65535), flooding to its multicast group or to its VTEPs; port PORT "
     "segment BRIDGE_DOMAIN puts a port in it",
     segment_cmd},
    {"vtep", "add|del PORT",
     "makes a host kernel NIC (vmkN, with its address; no other kind of port) the host's VXLAN tunnel endpoint, "
     "which carries the segments' frames to their VTEPs, or no longer",
     vtep_cmd},
    {"vsn", "add NODE ip A.B.C.D vlan VLAN path PATH port PORT [fail open|closed] | del NODE",
     "a layer-2 service node on VLAN (the service bridge domain) and a service path through it bound to a virtual "
     "machine's port that no other node's path takes; while the node is dead its traffic passes unserviced (fail "
     "open, the default) or is dropped (fail closed); the service bridge domain stays set after del",
     vsn_cmd},
};

}  // namespace

// Turns the module's reports into positions in state::channel::out and sends nothing itself, so a
// report can be taken in while a step waits for its answer; keep_channels() does the sending
// later. Other opcodes, payloads that do not parse and ports that are in no channel change
// nothing.
void notice(state &memory, uint32_t opcode, const bytes &payload)
{
    auto each_member = [&](uint32_t member, const std::function<void(state::channel &)> &f) {
        for (auto &[n, c] : memory.channels)
            if (std::find(c.members.begin(), c.members.end(), member) != c.members.end()) f(c);
    };
    // moves counts the changes. A member that goes down and comes up again during a step may stand
    // where it stood before, and only the count shows that it moved.
    auto move = [](state::channel &c, uint32_t member, uint32_t where) {
        c.out[member] = where;
        c.moves[member]++;
    };
    if (opcode == OPC_LINK_STATUS) {
        std::vector<sup_peer::link_state> es;
        if (!sup_peer::parse_link_status(payload, &es)) return;
        for (const sup_peer::link_state &e : es)
            each_member(e.if_index, [&](state::channel &c) {
                // A link that comes up matters only to a member that a link down took out. One
                // that is in service, or on its way back through LACP, is left where it stands.
                auto it = c.out.find(e.if_index);
                // Down, the module took the member out of the channel.
                if (e.state == LINK_DOWN) move(c, e.if_index, OUT_LINK_DOWN);
                else if (e.state == LINK_UP && it != c.out.end() && it->second == OUT_LINK_DOWN) move(c, e.if_index, OUT_REJOIN);
            });
    } else if (opcode == OPC_LACP_STATE) {
        uint32_t member = 0, pc = 0, flags = 0;
        // A report with the selected bit still set means no loss for the member, so it is ignored.
        if (!sup_peer::parse_lacp_state_change(payload, &member, &pc, &flags) || (flags & LACP_SELECTED) != 0) return;
        // The module brought the member's LACP down (its partner timed out):
        // headfull, it leaves the bundle to the supervisor.
        each_member(member, [&](state::channel &c) {
            if (!c.lacp) return;
            // No entry means a member in service. That one, like a bundled one, is still in the
            // channel and has to leave it first; one that waits for its partner is not, so it only
            // starts again. A member whose link is down goes on waiting for the link, whatever
            // LACP reports.
            auto it = c.out.find(member);
            if (it == c.out.end() || it->second == OUT_LACP_BUNDLED) move(c, member, OUT_LACP_DOWN);
            else if (it->second == OUT_LACP_WAIT) move(c, member, OUT_REJOIN);
        });
    }
}

// Takes each member that is out one step further per call. With LACP, OUT_REJOIN sends protocol
// up, OUT_LACP_WAIT joins once the partner selects the member, and OUT_LACP_BUNDLED enables the
// hardware and drops the entry; without LACP the join alone does it. A step that does not succeed
// is repeated at the next call, except the leaving from OUT_LACP_DOWN, which moves on whatever the
// answer.
void keep_channels(link *l, std::string *out)
{
    for (auto &[n, c] : l->memory.channels) {
        // No increment here, because the body either erases the entry or steps past it.
        for (auto it = c.out.begin(); it != c.out.end();) {
            const uint32_t m = it->first;
            const std::string name = member_name(c, m);
            // Read before the step sends anything and compared after it, so that a report taken in
            // meanwhile is not overwritten by the step's own result.
            const uint32_t moves = c.moves[m];
            uint32_t next = it->second;
            bool back = false;
            switch (it->second) {
            case OUT_LACP_DOWN: {
                const std::vector<uint32_t> st = pc_memb(l, 0, n, c.vlans, {m});
                *out += fmt("member %s: LACP down, out of channel %u: %s\n", name.c_str(), n,
                            status_text(st.empty() ? NO_ANSWER : st[0]).c_str());
                next = OUT_REJOIN;
                break;
            }
            case OUT_REJOIN:
                if (c.lacp) {
                    l->send(OPC_PROTO_UP, sup_peer::build_lacp_proto_up(m, channel_if(n), 0, LACP_PRIORITY, LACP_ACTIVE));
                    *out += fmt("member %s: LACP active again, waiting for its partner\n", name.c_str());
                    next = OUT_LACP_WAIT;
                } else {
                    const std::vector<uint32_t> st = pc_memb(l, 1, n, c.vlans, {m});
                    *out += fmt("member %s: link up, joined channel %u again: %s\n", name.c_str(), n,
                                status_text(st.empty() ? NO_ANSWER : st[0]).c_str());
                    back = all_taken(st, 1);   // else tried again at the next call
                }
                break;
            case OUT_LACP_WAIT: {
                const std::vector<sup_peer::lacp_port> p = lacp_view(l, {m});
                // Asked once in each call with no limit on the calls, so a member waits as long as
                // its partner takes. The position is unchanged until then.
                if (p.empty() || !partner_selected(p[0])) break;
                const std::vector<uint32_t> st = pc_memb(l, 1, n, c.vlans, {m});
                *out += fmt("member %s: selected by its partner, joined channel %u again: %s\n", name.c_str(), n,
                            status_text(st.empty() ? NO_ANSWER : st[0]).c_str());
                if (all_taken(st, 1)) next = OUT_LACP_BUNDLED;
                break;
            }
            case OUT_LACP_BUNDLED:
                // back drops the member's entry from out, and having no entry there is what marks
                // a member as in service.
                back = hw_enable(l, m, n);
                if (back) *out += fmt("member %s: collecting and distributing again\n", name.c_str());
                break;
            default: break;   // OUT_LINK_DOWN: waits for the link
            }
            // A report that came during the step moved the member on: it
            // stands where the report put it, for the next call.
            if (c.moves[m] != moves) {
                ++it;
                continue;
            }
            // Where the next call goes on from. When back is set the entry is erased right after,
            // and erase gives the iterator to continue with.
            it->second = next;
            it = back ? c.out.erase(it) : std::next(it);
        }
    }
}

const std::vector<command> &commands() { return table; }

// Compares with the same table that run() uses, so a name accepted here is one that run() finds.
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

// Hands the command the arguments after its name. With a null link the command only checks them,
// and OK then means that they are well formed, not that anything was done. The text is added
// behind what out already holds.
int run(const std::vector<std::string> &argv, link *l, std::string *out)
{
    if (argv.empty()) return bad(out, "no command");
    for (const command &c : table) {
        if (argv[0] != c.name) continue;
        const int rc = c.run(std::vector<std::string>(argv.begin() + 1, argv.end()), l, out);
        // Only bad arguments bring the usage line; a refusal has already printed its own reason.
        if (rc == USAGE) *out += std::string("usage: supervisor_config ") + c.name + " " + c.usage + "\n";
        return rc;
    }
    // bad() is called for its text alone here, as the full usage still has to follow it.
    bad(out, "unknown command " + argv[0]);
    *out += "usage:\n" + usage();
    return USAGE;
}

}  // namespace sup_cmds
