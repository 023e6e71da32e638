// The management plane's writes of the switch's configuration text, the
// host-state and host configuration texts and the switch's alias, and a virtual port leaving this
// host or arriving from another one with the properties the distributed
// switch carries along.
#include "vmkhost_dvsprops.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "vmkapi.h"
#include "vmksim_dvs.h"
#include "vmksim_port.h"

namespace {

constexpr size_t kTextMax = 8192;   // what the switch takes, the NUL included

bool unhex(const std::string &hex, std::vector<uint8_t> &out)
{
    if (hex.size() % 2 != 0) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

std::string hex(const std::vector<uint8_t> &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool word_ok(const std::string &s, size_t max)
{
    if (s.empty() || s.size() > max) return false;
    for (char c : s)
        if (!isgraph(static_cast<unsigned char>(c))) return false;
    return true;
}

bool mac_arg(const std::string &s, uint8_t mac[6])
{
    unsigned v[6];
    char extra;
    if (sscanf(s.c_str(), "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &extra) != 6) return false;
    for (int i = 0; i < 6; i++) {
        if (v[i] > 0xff) return false;
        mac[i] = static_cast<uint8_t>(v[i]);
    }
    return true;
}

std::string mac_text(const uint8_t m[6])
{
    char b[18];
    snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

std::string status(VMK_ReturnStatus st) { return st == VMK_OK ? "ok\n" : std::string("error: ") + vmk_StatusToString(st) + "\n"; }

// "port-leave PORT": a virtual machine's or host kernel NIC with a
// distributed port leaves this host. It disconnects (the host keeps its
// properties), goes away, and the kept properties leave the stores. The
// answer is one line: PORTSET KIND NAME MAC DVPORT UUID|- [PROP HEX]...
std::string port_leave(const std::string &arg)
{
    std::istringstream in(arg);
    std::string which, extra;
    if (!(in >> which) || (in >> extra)) return "error: usage: port-leave PORT\n";
    char *end = nullptr;
    unsigned long n = strtoul(which.c_str(), &end, 0);
    vmk_PortID id = end != which.c_str() && *end == '\0' ? static_cast<vmk_PortID>(n) : vmksim_PortFind("", which);
    vmksim_PortInfo info;
    if (id == 0 || !vmksim_PortGetInfo(id, &info)) return "error: no port " + which + "\n";
    if (info.kind != VMKSIM_PORT_VNIC && info.kind != VMKSIM_PORT_VMKNIC)
        return "error: only a virtual port (vnic or vmknic) moves\n";
    if (info.dvPortID.empty()) return "error: the port has no distributed port\n";
    if (info.connected) {
        VMK_ReturnStatus st = vmksim_PortDisconnect(id);
        if (st != VMK_OK) return status(st);
    }
    vmksim_DVSPortProps props = vmksim_DVSPortPropsTake(info.portset, info.dvPortID);
    VMK_ReturnStatus st = vmksim_PortRemove(id);
    if (st != VMK_OK) {
        vmksim_DVSPortPropsPut(info.portset, info.dvPortID, props);
        return status(st);
    }
    std::string line = info.portset + " " + (info.kind == VMKSIM_PORT_VNIC ? "vnic" : "vmknic") + " " + info.clientName + " " +
                       mac_text(info.mac) + " " + info.dvPortID + " " + (info.vmUUID.empty() ? "-" : info.vmUUID);
    for (const auto &p : props) line += " " + p.first + " " + (p.second.empty() ? "-" : hex(p.second));
    return "ok\n" + line + "\n";
}

// "port-arrive PORTSET KIND NAME MAC DVPORT UUID|- [PROP HEX]...": the
// properties go into the stores for the distributed port, then the port is
// made, connected (its module gets them) and brought up. Answers its id.
std::string port_arrive(const std::string &arg)
{
    std::istringstream in(arg);
    std::string portset, kind, name, mac, dvport, uuid;
    if (!(in >> portset >> kind >> name >> mac >> dvport >> uuid))
        return "error: usage: port-arrive PORTSET vnic|vmknic NAME MAC DVPORT UUID|- [PROP HEX]...\n";
    vmksim_PortSpec desc;
    if (kind == "vnic")
        desc.kind = VMKSIM_PORT_VNIC;
    else if (kind == "vmknic")
        desc.kind = VMKSIM_PORT_VMKNIC;
    else
        return "error: port kind is vnic or vmknic\n";
    if (!word_ok(name, 63) || !word_ok(dvport, 63) || !word_ok(uuid, 255) || !mac_arg(mac, desc.mac))
        return "error: bad port name, MAC, dvport or uuid\n";
    desc.clientName = name;
    desc.dvPortID = dvport;
    if (uuid != "-") desc.vmUUID = uuid;
    vmksim_DVSPortProps props;
    std::string prop, value;
    while (in >> prop) {
        std::vector<uint8_t> bytes;
        if (!(in >> value) || !word_ok(prop, 127) || (value != "-" && !unhex(value, bytes)))
            return "error: properties are NAME HEX pairs\n";
        props.emplace_back(prop, bytes);
    }
    if (vmksim_PortFind(portset, name) != 0) return "error: a port " + name + " is there already\n";
    VMK_ReturnStatus st = vmksim_DVSPortPropsPut(portset, dvport, props);
    if (st != VMK_OK) return status(st);
    vmk_PortID id = 0;
    st = vmksim_PortCreate(portset, desc, &id);
    if (st == VMK_OK) st = vmksim_PortConnect(id);
    if (st == VMK_OK) st = vmksim_PortEnable(id);
    if (st != VMK_OK) {
        // Nothing half-done: no port, and the properties leave again for the caller to give back.
        if (id != 0) vmksim_PortRemove(id);
        vmksim_DVSPortPropsTake(portset, dvport);
        return status(st);
    }
    return "ok\n" + std::to_string(id) + "\n";
}

// "switch-alias PORTSET NAME": the switch's alias, as the management plane
// gives it when the switch is made.
std::string switch_alias(const std::string &arg)
{
    std::istringstream in(arg);
    std::string portset, name, extra;
    if (!(in >> portset >> name) || (in >> extra) || !word_ok(name, 1023))
        return "error: usage: switch-alias PORTSET NAME\n";
    std::vector<uint8_t> text(name.begin(), name.end());
    text.push_back(0);
    return status(vmksim_DVSSwitchPropSet(portset, "com.vmware.common.alias", text));
}

}  // namespace

bool vmkhost_dvsprops_command(const std::string &cmd, const std::string &arg, std::string &out)
{
    if (cmd == "port-leave") {
        out = port_leave(arg);
        return true;
    }
    if (cmd == "port-arrive") {
        out = port_arrive(arg);
        return true;
    }
    if (cmd == "switch-alias") {
        out = switch_alias(arg);
        return true;
    }
    const char *prop = cmd == "switch-config" ? "com.velmora.wyr.switch.config"
                       : cmd == "host-state"  ? "com.velmora.wyr.host.state"
                       : cmd == "host-config" ? "com.velmora.wyr.host.config"
                                              : nullptr;
    if (prop == nullptr) return false;
    std::istringstream in(arg);
    std::string portset, hex, extra;
    std::vector<uint8_t> text;
    if (!(in >> portset >> hex) || (in >> extra) || !unhex(hex, text)) {
        out = "error: usage: " + cmd + " PORTSET HEX\n";
        return true;
    }
    text.push_back(0);
    if (text.size() > kTextMax) {
        out = "error: text longer than " + std::to_string(kTextMax - 1) + " characters\n";
        return true;
    }
    VMK_ReturnStatus st = vmksim_DVSSwitchPropSet(portset, prop, text);
    out = st == VMK_OK ? "ok\n" : std::string("error: ") + vmk_StatusToString(st) + "\n";
    return true;
}
