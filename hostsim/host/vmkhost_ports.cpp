// The control socket's commands for the host's distributed switch: portsets,
// the host's ports and their backends, injected and collected frames.
#include "vmkhost_ports.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "vmksim.h"
#include "vmksim_dvs.h"
#include "vmksim_port.h"

namespace {

// The class rq9v registers: the host's distributed switch.
const char *const kSwitchClass = "velmora_orvane_q7";
// Counts only the frames of one command: the 64th is taken, the 65th refuses them all.
constexpr size_t kInjectMax = 64;   // frames per inject command

// Splits on runs of white space, so no word is ever empty. That is why a value holding a space
// cannot be passed to these commands.
std::vector<std::string> split(const std::string &s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// Base 0 takes decimal, 0x hex and octal with a leading zero. '*v' is written only on success, so
// callers can preset a default and keep it when the word is left out.
bool number(const std::string &s, uint64_t *v)
{
    if (s.empty()) return false;
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    unsigned long long n = strtoull(s.c_str(), &end, 0);
    // strtoull takes "-1" without complaint and wraps it to the largest 64-bit value, so the sign
    // is refused here.
    if (*end != '\0' || errno != 0 || s[0] == '-') return false;
    *v = n;
    return true;
}

// A port by id (decimal or 0x hex) or by client name.
vmk_PortID port_arg(const std::string &s)
{
    uint64_t v;
    // Anything that reads as a number is an id and is not looked up as a name, so a port named
    // "12" is reached only by its id. A number beyond 32 bits gives 0, which the command handler
    // answers with "no port".
    if (number(s, &v)) return v <= 0xFFFFFFFFu ? static_cast<vmk_PortID>(v) : 0;
    return vmksim_PortFind("", s);
}

// Takes one or more hex digits per part, so "0:1:2:3:4:5" is good. 'mac' can be partly written on
// failure; the callers then give up the whole command.
bool mac_arg(const std::string &s, uint8_t mac[6])
{
    unsigned v[6];
    char extra;
    // The seventh conversion catches trailing text: "0:1:2:3:4:5x" converts seven items instead of
    // six.
    if (sscanf(s.c_str(), "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &extra) != 6) return false;
    for (int i = 0; i < 6; i++) {
        // %x has no upper limit of a byte, so "100" in one part arrives as 256 and is refused
        // here.
        if (v[i] > 0xff) return false;
        mac[i] = static_cast<uint8_t>(v[i]);
    }
    return true;
}

// Two digits make a byte: "0aff" gives 0x0a, 0xff. An odd count or an empty string is refused, and
// what 'out' held before is dropped.
bool hex_arg(const std::string &s, std::vector<uint8_t> &out)
{
    if (s.size() % 2 != 0 || s.empty()) return false;
    out.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        if (!isxdigit(static_cast<unsigned char>(s[i])) || !isxdigit(static_cast<unsigned char>(s[i + 1]))) return false;
        out.push_back(static_cast<uint8_t>(strtoul(s.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

// Names and ids end up in answers whose fields are split by spaces and lines, so white space and
// control characters are kept out. The cast matters: the ctype calls are undefined for negative
// char values.
bool text_ok(const std::string &s, size_t max)
{
    if (s.empty() || s.size() > max) return false;
    for (char c : s)
        if (!isprint(static_cast<unsigned char>(c)) || isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

// Turns a status into the answer text. 'ok' replaces the plain answer when a command has something
// to report, such as a new port's id.
std::string status(VMK_ReturnStatus st, const std::string &ok = "ok\n")
{
    if (st == VMK_OK) return ok;
    return std::string("error: ") + vmk_StatusToString(st) + "\n";
}

// Covers more kinds than "port add" accepts: module and mgmt ports can be listed but not made from
// here.
const char *kind_name(vmksim_PortKind k)
{
    switch (k) {
    case VMKSIM_PORT_VNIC: return "vnic";
    case VMKSIM_PORT_VMKNIC: return "vmknic";
    case VMKSIM_PORT_UPLINK: return "uplink";
    case VMKSIM_PORT_MODULE: return "module";
    case VMKSIM_PORT_MGMT: return "mgmt";
    }
    return "?";
}

std::string mac_text(const uint8_t m[6])
{
    // Six pairs of digits and five colons are 17 characters, and the NUL makes 18.
    char b[18];
    snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

// One key=value per line, then a "call=" line for each entry vmksim_PortCalls gives for the port.
std::string show(vmk_PortID id)
{
    vmksim_PortInfo i;
    if (!vmksim_PortGetInfo(id, &i)) return "error: no port\n";
    std::ostringstream o;
    // std::hex stays in force for the numbers after it, so std::dec is set again before the
    // counters; without it they would print in hex.
    o << "ok\nid=" << i.id << "\nportset=" << i.portset << "\nkind=" << kind_name(i.kind) << "\nname=" << i.clientName
      << "\nmac=" << mac_text(i.mac) << "\nconnected=" << i.connected << "\nenabled=" << i.enabled
      << "\nblocked=" << i.blocked << "\nlink=" << (i.link.state == VMK_LINK_STATE_UP ? "up" : "down")
      << "\nspeed=" << i.link.speed << "\nduplex=" << i.link.duplex << "\nmtu=" << i.mtu << "\nheadroom=" << i.headroom
      << "\ndevcaps=0x" << std::hex << i.devCaps << "\nfeatures=0x" << i.uplinkFeatures << std::dec
      << "\nbackend=" << i.backend << "\nrx_frames=" << i.rxFrames << "\nrx_bytes=" << i.rxBytes
      << "\nrx_dropped=" << i.rxDropped << "\ntx_frames=" << i.txFrames << "\ntx_bytes=" << i.txBytes
      << "\ntx_dropped=" << i.txDropped << "\ntx_nic_cut=" << i.txNicCut << "\ntx_nic_whole=" << i.txNicWhole
      << "\nrx_bad_vnet=" << i.rxBadVnet << "\ntx_sw_cut=" << i.txSwCut << "\n";
    for (const std::string &c : vmksim_PortCalls(id)) o << "call=" << c << "\n";
    return o.str();
}

std::string list_ports()
{
    std::ostringstream o;
    o << "ok\n";
    for (vmk_PortID id : vmksim_Ports()) {
        vmksim_PortInfo i;
        // A port listed a moment ago but without info now is left out and does not fail the whole
        // list.
        if (!vmksim_PortGetInfo(id, &i)) continue;
        // The state word is the furthest step reached: "made", then "connected", then "up", or
        // "blocked" for an enabled port that is blocked. Of the backend only the text before its
        // first space is shown; without a space, find gives npos and the whole text stays. An
        // empty name prints as "-" to keep the columns in place.
        o << id << " " << i.portset << " " << kind_name(i.kind) << " " << (i.clientName.empty() ? "-" : i.clientName)
          << " " << (i.connected ? (i.enabled ? (i.blocked ? "blocked" : "up") : "connected") : "made") << " "
          << i.backend.substr(0, i.backend.find(' ')) << " rx=" << i.rxFrames << " tx=" << i.txFrames << "\n";
    }
    return o.str();
}

// Fills a vmksim_PortSpec from the words and creates the port in one call at the end, so a bad
// setting leaves nothing behind. The port is only made: "port connect" and "port up" are separate
// commands.
std::string port_add(const std::vector<std::string> &a)
{
    // port add PORTSET KIND NAME [mac M] [dvport ID] [uuid U] [speed S] [duplex half|full] [link up|down]
    if (a.size() < 5 || a.size() % 2 == 0) return "error: usage: port add PORTSET vnic|vmknic|uplink NAME [KEY VALUE]...\n";
    vmksim_PortSpec desc;
    if (a[3] == "vnic")
        desc.kind = VMKSIM_PORT_VNIC;
    else if (a[3] == "vmknic")
        desc.kind = VMKSIM_PORT_VMKNIC;
    else if (a[3] == "uplink")
        desc.kind = VMKSIM_PORT_UPLINK;
    else
        return "error: port kind is vnic, vmknic or uplink\n";
    if (!text_ok(a[4], 63)) return "error: bad port name\n";
    desc.clientName = a[4];
    // After the five fixed words come KEY VALUE pairs, so a.size() is odd: 5 with none, 7 with
    // "mac M". A key given twice keeps the last value.
    for (size_t i = 5; i + 1 < a.size(); i += 2) {
        const std::string &k = a[i], &v = a[i + 1];
        uint64_t n;
        if (k == "mac") {
            if (!mac_arg(v, desc.mac)) return "error: bad MAC\n";
        } else if (k == "dvport") {
            if (!text_ok(v, 63)) return "error: bad dvport id\n";
            desc.dvPortID = v;
        } else if (k == "uuid") {
            if (!text_ok(v, 255)) return "error: bad uuid\n";
            desc.vmUUID = v;
        } else if (k == "speed") {
            if (!number(v, &n) || n > 1000000) return "error: bad speed\n";
            desc.link.speed = static_cast<uint32_t>(n);
        } else if (k == "duplex") {
            if (v != "half" && v != "full") return "error: duplex is half or full\n";
            desc.link.duplex = v == "half" ? VMK_LINK_DUPLEX_HALF : VMK_LINK_DUPLEX_FULL;
        } else if (k == "link") {
            if (v != "up" && v != "down") return "error: link is up or down\n";
            desc.link.state = v == "up" ? VMK_LINK_STATE_UP : VMK_LINK_STATE_DOWN;
        } else {
            return "error: unknown setting " + k + "\n";
        }
    }
    vmk_PortID id = 0;
    VMK_ReturnStatus st = vmksim_PortCreate(a[2], desc, &id);
    // The id text is built even when the create failed; status() then leaves it out.
    return status(st, "ok\n" + std::to_string(id) + "\n");
}

// Each setting checks its own word count, as the test above it only makes sure that a[4] exists.
// The setting goes to the port only after its value has been parsed in full.
std::string port_set(vmk_PortID id, const std::vector<std::string> &a)
{
    // port set ID mac M | dvport TEXT | uuid TEXT | caps DEVCAPS HWCAPS FEATURES UPLINKCAPS | prop NAME HEX |
    //   pooltag N
    if (a.size() < 5) return "error: usage: port set ID mac|dvport|uuid|caps|prop|pooltag VALUE...\n";
    const std::string &k = a[3];
    if (k == "pooltag") {
        uint64_t tag = 0;
        // The largest tag taken is 65534, so 65535 is refused although it would fit the 16-bit
        // argument.
        if (a.size() != 5 || !number(a[4], &tag) || tag > 0xFFFE) return "error: usage: port set ID pooltag 0..65534\n";
        return status(vmksim_PortSetPoolTag(id, static_cast<uint16_t>(tag)));
    }
    if (k == "prop") {
        // A port property as the management plane sets it (a port group's
        // name, with its NUL, for one): the value hex encoded.
        std::vector<uint8_t> value;
        // Six words in all: "port", "set", ID, "prop", NAME and HEX. An odd number of digits is
        // refused here, before the loop reads them in pairs.
        if (a.size() != 6 || !text_ok(a[4], 127) || a[5].size() % 2 != 0) return "error: usage: port set ID prop NAME HEX\n";
        for (size_t i = 0; i < a[5].size(); i += 2) {
            if (!isxdigit((unsigned char)a[5][i]) || !isxdigit((unsigned char)a[5][i + 1])) return "error: bad hex\n";
            value.push_back((uint8_t)strtoul(a[5].substr(i, 2).c_str(), nullptr, 16));
        }
        return status(vmksim_DVSPortPropSet(id, a[4], value));
    }
    if (k == "mac") {
        uint8_t mac[6];
        if (!mac_arg(a[4], mac)) return "error: bad MAC\n";
        return status(vmksim_PortSetMAC(id, mac));
    }
    if (k == "dvport") return text_ok(a[4], 63) ? status(vmksim_PortSetDVPortID(id, a[4])) : "error: bad dvport id\n";
    if (k == "uuid") return text_ok(a[4], 255) ? status(vmksim_PortSetVMUUID(id, a[4])) : "error: bad uuid\n";
    if (k == "caps") {
        uint64_t v[4];
        // DEVCAPS and HWCAPS use the full 64 bits. FEATURES and UPLINKCAPS go on as 32 bits, so
        // 0xFFFFFFFF is taken and 0x100000000 refused; without the test the cast would cut it to
        // 0.
        if (a.size() != 8 || !number(a[4], &v[0]) || !number(a[5], &v[1]) || !number(a[6], &v[2]) ||
            !number(a[7], &v[3]) || v[2] > 0xFFFFFFFFu || v[3] > 0xFFFFFFFFu)
            return "error: usage: port set ID caps DEVCAPS HWCAPS FEATURES UPLINKCAPS\n";
        return status(vmksim_PortSetCaps(id, v[0], v[1], static_cast<uint32_t>(v[2]), static_cast<uint32_t>(v[3])));
    }
    return "error: unknown setting " + k + "\n";
}

// Changes only what the command names. "port link ID down" on a port at 10000 full keeps both the
// speed and the duplex.
std::string port_link(vmk_PortID id, const std::vector<std::string> &a)
{
    // port link ID up|down [SPEED [half|full]]
    vmksim_PortInfo info;
    if (!vmksim_PortGetInfo(id, &info)) return "error: no port\n";
    if (a.size() < 4 || a.size() > 6 || (a[3] != "up" && a[3] != "down"))
        return "error: usage: port link ID up|down [SPEED [half|full]]\n";
    // Starts from the present link status, so words left out keep their values.
    vmk_LinkStatus ls = info.link;
    ls.state = a[3] == "up" ? VMK_LINK_STATE_UP : VMK_LINK_STATE_DOWN;
    uint64_t n;
    if (a.size() >= 5) {
        if (!number(a[4], &n) || n > 1000000) return "error: bad speed\n";
        ls.speed = static_cast<uint32_t>(n);
    }
    if (a.size() == 6) {
        if (a[5] != "half" && a[5] != "full") return "error: duplex is half or full\n";
        ls.duplex = a[5] == "half" ? VMK_LINK_DUPLEX_HALF : VMK_LINK_DUPLEX_FULL;
    }
    return status(vmksim_PortSetLink(id, ls));
}

// Takes "none" alone, or a backend kind with an interface name.
std::string port_attach(vmk_PortID id, const std::vector<std::string> &a)
{
    if (a.size() == 4 && a[3] == "none") return status(vmksim_PortAttach(id, VMKSIM_BACKEND_NONE, ""));
    static const std::map<std::string, vmksim_BackendKind> kinds = {
        {"tap", VMKSIM_BACKEND_TAP},
        {"tap-vnet", VMKSIM_BACKEND_TAP_VNET},
        {"afpacket", VMKSIM_BACKEND_AFPACKET},
        {"afpacket-ring", VMKSIM_BACKEND_AFPACKET_RING},
        {"afpacket-socket", VMKSIM_BACKEND_AFPACKET_SOCKET},
    };
    // A wrong word count gives the same end() as an unknown kind, so one test covers both, and
    // a[4] is read only when it exists.
    auto kind = a.size() == 5 ? kinds.find(a[3]) : kinds.end();
    if (kind == kinds.end())
        return "error: usage: port attach ID none | tap IFNAME | tap-vnet IFNAME | afpacket IFNAME | "
               "afpacket-ring IFNAME | afpacket-socket IFNAME\n";
    std::string error;
    VMK_ReturnStatus st = vmksim_PortAttach(id, kind->second, a[4], &error);
    // The backend's own message says more than the status, so it goes first when there is one.
    if (st != VMK_OK && !error.empty()) return "error: " + error + "\n";
    return status(st);
}

// Parses all the frames before injecting, so one bad frame means that none is sent. The VLAN
// belongs to the whole command: it may stand before, between or after the frames, and the last one
// given counts.
std::string port_inject(vmk_PortID id, const std::vector<std::string> &a)
{
    // port inject ID HEX... [vlan N]
    std::vector<std::vector<uint8_t>> frames;
    uint64_t vlan = 0;
    for (size_t i = 3; i < a.size(); i++) {
        if (a[i] == "vlan") {
            if (i + 1 >= a.size() || !number(a[i + 1], &vlan) || vlan > 4095) return "error: bad VLAN\n";
            // Steps over the VLAN's number, which would otherwise be read as a frame.
            i++;
            continue;
        }
        std::vector<uint8_t> f;
        // The lower limit of 14 bytes is an Ethernet header: two MAC addresses and the type.
        if (!hex_arg(a[i], f) || f.size() < 14 || f.size() > 9216) return "error: a frame is 14 to 9216 bytes of hex\n";
        frames.push_back(std::move(f));
        if (frames.size() > kInjectMax) return "error: too many frames\n";
    }
    if (frames.empty()) return "error: usage: port inject ID HEX... [vlan N]\n";
    return status(vmksim_PortInject(id, frames, static_cast<uint16_t>(vlan)));
}

// port pools ID: a line per pool of the port's switch, its name and the six
// counters on the port (packets and bytes in, out and dropped), then, for a
// pool configured on the port, "share N depth N".
// port pools ID add POOL N N N N N N: advances the six counters.
// port pools ID refuse stats|cfg COUNT [STATUS]: the host refuses the next
// COUNT counter reads or settings on the port (status VMK_FAILURE by default).
std::string port_pools(vmk_PortID id, const std::vector<std::string> &a)
{
    vmksim_PortInfo info;
    // Looked up only to answer "no port" for an id that does not exist; the info itself is not
    // used.
    if (!vmksim_PortGetInfo(id, &info)) return "error: no port\n";
    // Eleven words: "port", "pools", ID, "add", POOL and the six counters, which start at a[5].
    if (a.size() == 11 && a[3] == "add") {
        uint64_t v[6];
        // All six are parsed before any is added, so a bad one leaves the counters as they were.
        for (size_t k = 0; k < 6; k++)
            if (!number(a[5 + k], &v[k])) return "error: a counter is a number\n";
        const vmk_PortsetResPoolStats d{v[0], v[1], v[2], v[3], v[4], v[5]};
        return vmksim_ResPoolAddStats(id, a[4], d) ? "ok\n" : "error: no such pool\n";
    }
    if ((a.size() == 6 || a.size() == 7) && a[3] == "refuse" && (a[4] == "stats" || a[4] == "cfg")) {
        uint64_t count = 0, st = VMK_FAILURE;
        // A status of 0 is VMK_OK, which would be no refusal, so it is not accepted. Without the
        // seventh word 'st' keeps VMK_FAILURE.
        if (!number(a[5], &count) || count > 1000000 || (a.size() == 7 && (!number(a[6], &st) || st == 0)))
            return "error: usage: port pools ID refuse stats|cfg COUNT [STATUS]\n";
        vmksim_ResPoolRefuse(id, a[4] == "stats" ? VMKSIM_RP_STATS : VMKSIM_RP_CFG, static_cast<VMK_ReturnStatus>(st),
                             static_cast<uint32_t>(count));
        return "ok\n";
    }
    if (a.size() != 3) return "error: usage: port pools ID [add POOL N N N N N N | refuse stats|cfg COUNT [STATUS]]\n";
    std::string out = "ok\n";
    for (const auto &[name, s] : vmksim_ResPoolPortStats(id)) {
        out += name;
        for (uint64_t v : {s.pktsIn, s.bytesIn, s.pktsOut, s.bytesOut, s.pktsDropped, s.bytesDropped})
            out += " " + std::to_string(v);
        vmk_PortsetResPoolCfg cfg{};
        // Only a pool configured on this port gets the share and depth fields, so lines of one
        // answer can differ in length.
        if (vmksim_ResPoolPortCfg(id, name, &cfg))
            out += " share " + std::to_string(cfg.reservation) + " depth " + std::to_string(cfg.queueLength);
        out += "\n";
    }
    return out;
}

// One line per frame: its time in microseconds, VLAN, source port and then the bytes in hex. With
// no frames the answer is just "ok".
std::string port_collect(vmk_PortID id, const std::vector<std::string> &a)
{
    // Stands when MAX is left out, as number() writes only on success.
    uint64_t max = 4096;
    if (a.size() > 4 || (a.size() == 4 && (!number(a[3], &max) || max == 0))) return "error: usage: port collect ID [MAX]\n";
    vmksim_PortInfo info;
    if (!vmksim_PortGetInfo(id, &info)) return "error: no port\n";
    std::string out = "ok\n";
    static const char *hex = "0123456789abcdef";
    for (const vmksim_Frame &f : vmksim_PortCollect(id, static_cast<uint32_t>(max))) {
        out += std::to_string(f.uptimeUS) + " " + std::to_string(f.vlan) + " " + std::to_string(f.srcPort) + " ";
        for (uint8_t b : f.bytes) {
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 15]);
        }
        out += "\n";
    }
    return out;
}

}  // namespace

// Picks the handler by the first word and returns false only for a command that is not one of its
// own. A known command with bad arguments still returns true, with the usage or error text in
// 'out'.
bool vmkhost_ports_command(const std::string &cmd, const std::string &arg, std::string &out)
{
    std::vector<std::string> a = split(arg);
    // With the command at a[0] the indexes match the line as typed: for "port up 5", a[1] is "up"
    // and a[2] is "5". The handlers count their words on that basis.
    a.insert(a.begin(), cmd);
    if (cmd == "ports") {
        out = list_ports();
        return true;
    }
    if (cmd == "portsets") {
        out = "ok\n";
        for (const std::string &n : vmksim_Portsets()) out += n + "\n";
        return true;
    }
    if (cmd == "portset") {
        // The size when none is given; one that is given must be 1 to 4096.
        uint64_t size = 1024;
        if (a.size() >= 3 && a[1] == "create" && text_ok(a[2], 31) &&
            (a.size() == 3 || (a.size() == 4 && number(a[3], &size) && size > 0 && size <= 4096)))
            out = status(vmksim_PortsetCreate(a[2], kSwitchClass, static_cast<uint32_t>(size)));
        else if (a.size() == 3 && a[1] == "destroy")
            out = status(vmksim_PortsetDestroy(a[2]));
        else
            out = "error: usage: portset create NAME [SIZE] | portset destroy NAME\n";
        return true;
    }
    if (cmd != "port") return false;
    // Handled before the port lookup below, because here a[2] names a portset and not a port.
    if (a.size() >= 2 && a[1] == "add") {
        out = port_add(a);
        return true;
    }
    if (a.size() < 3) {
        out = "error: usage: port add|connect|up|down|link|set|attach|inject|collect|pools|show|disconnect|remove ...\n";
        return true;
    }
    // From here on a[2] is a port's id or name. 0 stands for no such port and is answered before
    // any operation sees it.
    vmk_PortID id = port_arg(a[2]);
    const std::string &op = a[1];
    if (id == 0) {
        out = "error: no port " + a[2] + "\n";
    } else if (op == "connect" && a.size() == 3) {
        out = status(vmksim_PortConnect(id));
    } else if (op == "up" && a.size() == 3) {
        out = status(vmksim_PortEnable(id));
    } else if (op == "down" && a.size() == 3) {
        out = status(vmksim_PortDisable(id));
    } else if (op == "disconnect" && a.size() == 3) {
        out = status(vmksim_PortDisconnect(id));
    } else if (op == "remove" && a.size() == 3) {
        out = status(vmksim_PortRemove(id));
    } else if (op == "show" && a.size() == 3) {
        out = show(id);
    } else if (op == "link") {
        out = port_link(id, a);
    } else if (op == "set") {
        out = port_set(id, a);
    } else if (op == "attach") {
        out = port_attach(id, a);
    } else if (op == "inject") {
        out = port_inject(id, a);
    } else if (op == "collect") {
        out = port_collect(id, a);
    } else if (op == "pools") {
        out = port_pools(id, a);
    } else {
        out = "error: unknown port command " + op + "\n";
    }
    return true;
}

void vmkhost_ports_stop(void)
{
    // Goes on to the next portset whatever the result of the one before, since at shutdown there
    // is nobody to answer.
    for (const std::string &n : vmksim_Portsets()) vmksim_PortsetDestroy(n);
}
