// The settings commands of dalmek and their twins in keltar, run through the
// tables' own run operations over a scripted data path: each command line
// gives either the data-path requests (operation, argument, flags and the
// bytes sent) or its stamped messages, and never anything through the output
// rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_dp.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "krlog.h"
#include "rix_cmd_handlers.h"

namespace {

// 1,700,000,000 is Tue Nov 14 22:13:20 2023 in UTC; the clock stands at 42 us past it.
#define STAMP "Nov 14 22:13:20.000042: "

std::vector<uint8_t> hex(const char *text)
{
    std::vector<uint8_t> out(strlen(text) / 2 + 1);
    size_t n = 0;
    std::istringstream in(text);
    unsigned v;
    while (in >> std::hex >> v) out[n++] = (uint8_t)v;
    out.resize(n);
    return out;
}

// 'text' in a zeroed area of 'size' bytes.
std::vector<uint8_t> area(const std::string &text, size_t size)
{
    std::vector<uint8_t> out(size, 0);
    memcpy(out.data(), text.data(), std::min(text.size(), size));
    return out;
}

struct Request {
    uint32_t op;
    uint32_t ident;
    uint32_t flags;
    std::vector<uint8_t> sent;
};

enum Table { DALMEK, KELTAR };

struct Case {
    Table table;
    const char *line;
    std::vector<Request> requests;
    const char *out;                          // standard output
    std::map<uint32_t, int> status = {};      // per operation; 0 when absent
};

const std::string kLong60(60, 'u');
const std::string kLong64(64, 'n');

std::vector<uint8_t> hostprof(std::vector<std::pair<int, int>> pairs)
{
    std::vector<uint8_t> rec(132, 0);
    kr_put_le32(rec.data(), (uint32_t)pairs.size());
    for (size_t i = 0; i < pairs.size(); i++) {
        rec[4 + i] = (uint8_t)pairs[i].first;
        rec[4 + 64 + i] = (uint8_t)pairs[i].second;
    }
    return rec;
}

#define SYSVLAN_USAGE STAMP "Usage: dalmek  system-vlan <vlan-id> ltl <port-num>\n"
#define CLEAR_SYSVLAN_USAGE STAMP "Usage: dalmek clear system-vlan <vlan-id> ltl <port-num>\n"
#define MTU_USAGE STAMP "Usage: dalmek mtu <integer> ltl <ltl-num>\n"
#define PORT_MODE_USAGE STAMP "Usage: dalmek port-mode {trunk|access} [native-vlan <vlan>] ltl <ltl-num>\n"
#define KELTAR_PORT_MODE_USAGE STAMP "Usage: keltar set port-mode {trunk|access} [native-vlan <vlan>] ltl <ltl-num>\n"
#define DESIG_USAGE                                                                                   \
    STAMP "Usage: designated sub-group <sgid> ltl <port-num>.\n[designated sub-group should be between " \
          "0 and 31 and ltl (between 561 and 568) has to be a vPC-HM port-channel]\n"

#define TRACKING_USAGE                                                                                             \
    STAMP "Usage: tracking vlan <vlan-id> ltl <port-num>.\n(ltl has to be vPC-HM port-channel (between 561 and "     \
          "568) and vlan has to be from its configured allowed vlan list. Use 0 as vlan to clear existing tracking " \
          "vlan)\n"

// The 28-byte entry record of operations 420 and 421: the address at 4, the MAC at 10.
std::vector<uint8_t> arp_entry(uint32_t ip, const char *mac)
{
    std::vector<uint8_t> rec(28, 0);
    kr_put_le32(&rec[4], ip);
    const std::vector<uint8_t> m = hex(mac);
    std::copy(m.begin(), m.end(), rec.begin() + 10);
    return rec;
}

std::vector<Case> cases()
{
    static std::string long_uuid = "card uuid vmware " + kLong60;
    static std::string long_nic = "iscsi nic " + kLong64;
    return {
        // Card identity: texts go as counted inputs of their fixed sizes, cut
        // from a zeroed copy of the argument; addresses in their wire bytes.
        {DALMEK, "card uuid vmware 4c4c4544-0031", {{51, 2, 6, area("4c4c4544-0031", 48)}}, ""},
        {DALMEK, long_uuid.c_str(), {{51, 2, 6, area(kLong60, 48)}}, ""},
        {DALMEK, "card uuid vmware", {}, ""},
        {DALMEK, "card name host-a", {{53, 0, 6, area("host-a", 256)}}, ""},
        {DALMEK, "card name", {}, ""},
        {DALMEK, "card ip 10.1.2.3", {{57, 0, 2, hex("0a 01 02 03")}}, ""},
        {DALMEK, "card ip 10.1.2", {}, STAMP "card ip (10.1.2) parsing failed\n"},
        {DALMEK, "card ip", {}, ""},
        {DALMEK, "card ipv6 fe80::1:2", {{383, 0, 2, hex("fe 80 00 00 00 00 00 00 00 00 00 00 00 01 00 02")}}, ""},
        {DALMEK, "card ipv6 fe80::zz", {}, STAMP "card ipv6 (fe80::zz) parsing failed\n"},
        {KELTAR, "card uuid vmware 4c4c4544-0031", {{51, 2, 6, area("4c4c4544-0031", 48)}}, ""},
        {KELTAR, "card name host-a", {{53, 0, 6, area("host-a", 256)}}, ""},
        {KELTAR, "card ip 10.1.2.3", {{57, 0, 2, hex("0a 01 02 03")}}, ""},
        {KELTAR, "card ip 300.1.2.3", {}, STAMP "card ip (300.1.2.3) parsing failed\n"},
        {KELTAR, "card ipv6 ::1", {{383, 0, 2, hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01")}}, ""},

        // System VLANs.
        {DALMEK, "system-vlan 10 ltl 20", {{426, 1, 2, hex("0a 00 00 00 14 00 00 00")}}, ""},
        {DALMEK, "clear system-vlan 10 ltl 20", {{426, 0, 2, hex("0a 00 00 00 14 00 00 00")}}, ""},
        {DALMEK, "system-vlan 0x10 ltl 568", {{426, 1, 2, hex("10 00 00 00 38 02 00 00")}}, ""},
        {DALMEK, "system-vlan 10 port 20", {}, SYSVLAN_USAGE},
        {DALMEK, "system-vlan 4096 ltl 20", {}, STAMP "VLAN 4096 is out of range 1-4095.\n"},
        {DALMEK, "system-vlan 10 ltl 16", {}, STAMP "LTL number must be between 17 and 568 inclusive.\n"},
        {DALMEK, "system-vlan 10 ltl 20 30", {}, STAMP "Too many parameters to the command.\n" SYSVLAN_USAGE},
        {DALMEK, "system-vlan 10", {}, STAMP "VLAN or LTL not specified.\n" SYSVLAN_USAGE},
        {DALMEK, "system-vlan", {}, STAMP "No valid parameters specified.\n" SYSVLAN_USAGE},
        {DALMEK, "clear system-vlan 10 ltl", {}, STAMP "VLAN or LTL not specified.\n" CLEAR_SYSVLAN_USAGE},
        {DALMEK, "system-vlan 10 ltl 20", {{426, 1, 2, hex("0a 00 00 00 14 00 00 00")}},
         STAMP "Failed to make VLAN 10 a system VLAN on ltl 20.\n", {{426, 1}}},
        {DALMEK, "clear system-vlan 10 ltl 20", {{426, 0, 2, hex("0a 00 00 00 14 00 00 00")}},
         STAMP "Failed to make VLAN 10 a non-system VLAN on ltl 20.\n", {{426, 1}}},

        // Uplink MTU: its result is not reported.
        {DALMEK, "mtu 9000 ltl 17", {{430, 17, 2, hex("28 23 00 00")}}, "", {{430, 1}}},
        {DALMEK, "mtu 9216 ltl 48", {{430, 48, 2, hex("00 24 00 00")}}, ""},
        {DALMEK, "mtu 9000 ltl 49", {}, STAMP "LTL 49 is not an uplink.\n" MTU_USAGE},
        {DALMEK, "mtu 575 ltl 17", {}, STAMP "MTU 575 is not in the range 576..9216\n" MTU_USAGE},
        {DALMEK, "mtu 9000", {}, STAMP "Too few parameters to the command.\n" MTU_USAGE},
        {DALMEK, "mtu 9000 port 17", {}, MTU_USAGE},
        {DALMEK, "mtu 9000 ltl 17 x", {}, STAMP "Too many parameters to the command.\n" MTU_USAGE},
        {DALMEK, "mtu", {}, STAMP "No valid parameters specified.\n" MTU_USAGE},

        // Link-up delay.
        {DALMEK, "port link-up delay 10", {{452, 0, 2, hex("0a 00 00 00")}}, ""},
        {DALMEK, "port link-up delay 1", {{452, 0, 2, hex("01 00 00 00")}}, ""},
        {DALMEK, "port link-up delay 0", {},
         STAMP "Timer interval 0 is not in the range [1..10]\n" STAMP
               "Usage: dalmek port link-up delay <integer> ([1..10] sec)\n"},
        {DALMEK, "port link-up delay 11", {},
         STAMP "Timer interval 11 is not in the range [1..10]\n" STAMP
               "Usage: dalmek port link-up delay <integer> ([1..10] sec)\n"},
        {DALMEK, "port link-up delay", {}, ""},

        // Hardware iSCSI NICs: 64-byte names, a failure only logged.
        {DALMEK, "iscsi nic vmnic2", {{490, 0, 6, area("vmnic2", 64)}}, ""},
        {DALMEK, "clear iscsi nic vmnic2", {{567, 0, 6, area("vmnic2", 64)}}, "", {{567, 1}}},
        {DALMEK, "iscsi nic", {}, STAMP "vmnic argument missing or incorrect\n"},
        {DALMEK, long_nic.c_str(), {}, STAMP "vmnic argument missing or incorrect\n"},

        // iSCSI pinning: an existing pinning is warned about, then replaced.
        {DALMEK, "iscsi pinning 50 17", {{386, 50, 1, hex("00 00 00 00")}, {491, 50, 2, hex("11 00 00 00 03 00 00")}},
         STAMP "WARNING: Vmknic 50 was already pinned to Phys port 18, Make sure to manually remove vmknic to vmhba "
               "binding for Phys port 18\n"},
        {DALMEK, "iscsi pinning 50 17", {{386, 50, 1, hex("00 00 00 00")}, {491, 50, 2, hex("11 00 00 00 03 00 00")}},
         STAMP "Manual pinning of 50 to 17 failed\n", {{386, 1}, {491, 4}}},
        {DALMEK, "iscsi pinning", {}, STAMP "vmknic and vmnic arguments missing\n"},
        {DALMEK, "iscsi pinning 50", {}, STAMP "vmnic argument missing\n"},

        // Pinning group: the port must exist; the second word is not read.
        {DALMEK, "ltl 50 pinning 3", {{44, 50, 1, std::vector<uint8_t>(1044, 0)}, {318, 50, 2, hex("03 00 00 00")}}, ""},
        {DALMEK, "ltl 50 anything 3", {{44, 50, 1, std::vector<uint8_t>(1044, 0)}, {318, 50, 2, hex("03 00 00 00")}}, ""},
        {DALMEK, "ltl 50 pinning 3", {{44, 50, 1, std::vector<uint8_t>(1044, 0)}}, STAMP "LTL info not found\n", {{44, 4}}},
        {DALMEK, "ltl 50 pinning 33", {{44, 50, 1, std::vector<uint8_t>(1044, 0)}, {318, 50, 2, hex("21 00 00 00")}},
         STAMP "Setting pinned sub grp id failed\n", {{318, 2}}},
        {DALMEK, "ltl 50 pinning", {}, STAMP "GRP id  argument missing\n"},
        {DALMEK, "ltl", {}, STAMP "LTL and group-id arguments missing\n"},

        // Drop counters of every port.
        {DALMEK, "clear port-drops", {{276, 11, 3, hex("00 00 00 00 00 00 00 00")}}, "", {{276, 2}}},

        // Port mode.
        {DALMEK, "port-mode trunk ltl 50", {{556, 50, 2, hex("01 00 00 00 00 10 00 00")}}, ""},
        {DALMEK, "port-mode access native-vlan 10 ltl 50", {{556, 50, 2, hex("00 00 00 00 0a 00 00 00")}}, ""},
        {DALMEK, "port-mode trunk native-vlan 4095 ltl 568", {{556, 568, 2, hex("01 00 00 00 ff 0f 00 00")}}, ""},
        {DALMEK, "port-mode trunkline ltl 50", {{556, 50, 2, hex("01 00 00 00 00 10 00 00")}}, ""},
        {DALMEK, "port-mode access ltl 50", {}, STAMP "Need to specify native (access) VLAN\n" PORT_MODE_USAGE},
        {DALMEK, "port-mode trunk ltl 50 native-vlan 10", {},
         STAMP "Specify the native-vlan before the LTL.\n" PORT_MODE_USAGE},
        // A number is read whole: 12345 is not taken for 1234, nor 0x300 for 0x30.
        {DALMEK, "port-mode trunk native-vlan 12345 ltl 50", {}, STAMP "VLAN 12345 is out of range 1-4095.\n" PORT_MODE_USAGE},
        {DALMEK, "port-mode trunk ltl 0x300", {},
         STAMP "LTL number must be between 17 and 568 inclusive.\n" PORT_MODE_USAGE},
        {DALMEK, "port-mode trunk native-vlan 0 ltl 50", {}, STAMP "VLAN 0 is out of range 1-4095.\n" PORT_MODE_USAGE},
        {DALMEK, "port-mode hybrid ltl 50", {}, STAMP "Invalid port mode hybrid\n" PORT_MODE_USAGE},
        {DALMEK, "port-mode trunk vlan 10", {}, STAMP "Unknown argument vlan\n" PORT_MODE_USAGE},
        {DALMEK, "port-mode trunk", {}, STAMP "You need to specify an LTL.\n" PORT_MODE_USAGE},
        {DALMEK, "port-mode trunk native-vlan 10 ltl 50 again", {},
         STAMP "Too many parameters to the command.\n" PORT_MODE_USAGE},
        {DALMEK, "port-mode", {}, STAMP "No valid parameters specified.\n" PORT_MODE_USAGE},
        {DALMEK, "port-mode trunk ltl 50", {{556, 50, 2, hex("01 00 00 00 00 10 00 00")}},
         STAMP "Failed to set port mode and/or native VLAN.\n", {{556, 1}}},
        {KELTAR, "set port-mode trunk ltl 20", {{556, 20, 2, hex("01 00 00 00 00 10 00 00")}}, ""},
        {KELTAR, "set port-mode access ltl 20", {}, STAMP "Need to specify native (access) VLAN\n" KELTAR_PORT_MODE_USAGE},
        {KELTAR, "set port-mode", {}, STAMP "No valid parameters specified.\n" KELTAR_PORT_MODE_USAGE},

        // Host-profile iSCSI pinning.
        {DALMEK, "hostprof iscsipinning 1-2,3-4", {{607, 2, 2, hostprof({{1, 2}, {3, 4}})}}, ""},
        {DALMEK, "hostprof iscsipinning 1-2, 3- 4", {{607, 2, 2, hostprof({{1, 2}, {3, 4}})}}, ""},
        {DALMEK, "hostprof iscsipinning 257-2", {{607, 2, 2, hostprof({{1, 2}})}}, ""},
        {DALMEK, "hostprof iscsipinning 1-2;3", {{607, 2, 2, hostprof({{1, 2}})}}, STAMP "\nNo match found for 3\n"},
        {DALMEK, "hostprof iscsipinning vmk1-vmnic2", {}, STAMP "Failed to convert to integer\n"},
        {DALMEK, "hostprof iscsipinning 1-x", {}, STAMP "Failed to convert to integer\n"},
        {DALMEK, "hostprof iscsipinning 1-99999999999", {}, STAMP "Failed to convert to integer\n"},
        {DALMEK, "hostprof iscsipinning 1-2,3", {}, STAMP "dalmek_hostprof_iscsipinning: Could not find delim - \n"},
        {DALMEK, "hostprof iscsipinning 1-2 3-4", {},
         STAMP "dalmek_hostprof_iscsipinning: Could not find delimter \n"},
        {DALMEK, "hostprof iscsipinning", {}, ""},

        // Designated sub-group of a port channel.
        {DALMEK, "desig sub-group 3 ltl 561", {{696, 561, 2, hex("03 00 00 00")}}, ""},
        {DALMEK, "desig sub-group 0 ltl 568", {{696, 568, 2, hex("00 00 00 00")}}, ""},
        {DALMEK, "desig sub-group 32 ltl 561", {}, STAMP "Sub-group ID should be between 0 and 31.\n"},
        {DALMEK, "desig sub-group 3 ltl 560", {}, STAMP "LTL number must be pc-ltl between 561 and 568.\n"},
        {DALMEK, "desig sub-group 3 port 561", {}, STAMP "Invalid string in command.\n" DESIG_USAGE},
        {DALMEK, "desig sub-group 3", {}, STAMP "LTL not specified.\n" DESIG_USAGE},
        {DALMEK, "desig sub-group 3 ltl 561 x", {}, STAMP "Too many arguments to the command.\n" DESIG_USAGE},
        {DALMEK, "desig sub-group", {}, STAMP "No valid parameters specified.\n" DESIG_USAGE},
        {DALMEK, "desig sub-group 3 ltl 561", {{696, 561, 2, hex("03 00 00 00")}},
         STAMP "Error: Failed to set 3 as designated sub-group on ltl 561.\n" DESIG_USAGE, {{696, 2}}},

        // The ARP cache: the address as a number whose first octet is its
        // highest byte; a word that does not parse ends the command quietly.
        {DALMEK, "arp add 10 10.1.2.3 00:11:22:33:44:55", {{420, 10, 2, arp_entry(0x0a010203, "00 11 22 33 44 55")}}, ""},
        {DALMEK, "arp add 10 10.1.2.300 00:11:22:33:44:55", {}, ""},
        {DALMEK, "arp add 10 10.1.2.3 00:11:22", {}, ""},
        {DALMEK, "arp add 10 10.1.2.3", {}, ""},
        {DALMEK, "arp add", {}, ""},
        {DALMEK, "arp add 0 10.1.2.3 00:11:22:33:44:55", {{420, 0, 2, arp_entry(0x0a010203, "00 11 22 33 44 55")}},
         STAMP "Error adding entry\n", {{420, 1}}},
        {DALMEK, "arp del 10 10.1.2.3", {{421, 10, 2, arp_entry(0x0a010203, "")}}, ""},
        {DALMEK, "arp del 10 10.1.2.3", {{421, 10, 2, arp_entry(0x0a010203, "")}}, STAMP "Error deleting entry\n",
         {{421, 1}}},
        {DALMEK, "arp del 10", {}, ""},
        {DALMEK, "arp resolve 5 10.1.2.3",
         {{599, 0, 7, hex("06 00 00 00 05 00 00 00 03 02 01 0a 01 00 00 00 ef be ca ca 00 00 00 00 00 00 00 00")}}, ""},
        {DALMEK, "arp resolve 5 10.1.2.3",
         {{599, 0, 7, hex("06 00 00 00 05 00 00 00 03 02 01 0a 01 00 00 00 ef be ca ca 00 00 00 00 00 00 00 00")}},
         STAMP "Entry not resolved!\n", {{599, 1}}},
        {DALMEK, "arp resolve 5", {}, ""},
        {DALMEK, "arp age 6", {{600, 6, 2, hex("01 00 00 00")}}, ""},
        {DALMEK, "arp age 6", {{600, 6, 2, hex("01 00 00 00")}}, STAMP "Error setting age[6]\n", {{600, 1}}},
        {DALMEK, "arp age", {}, ""},

        // IGMP snooping: the first six or seven characters decide; the status is not looked at.
        {DALMEK, "igmp 10 enabled", {{157, 10, 2, hex("01 00 00 00")}}, STAMP "IGMP Snooping is enabled on VLAN 10.\n",
         {{157, 1}}},
        {DALMEK, "igmp 10 disable", {{157, 10, 2, hex("00 00 00 00")}}, STAMP "IGMP Snooping is disabled on VLAN 10.\n"},
        {DALMEK, "igmp 10 on", {}, STAMP "Invalid option for: \"igmp <vlan> <enable|disable>\".\n"},
        {DALMEK, "igmp 10", {}, STAMP "Invalid option for: \"igmp <vlan> <enable|disable>\".\n"},
        {DALMEK, "igmp", {}, ""},

        // Network-state tracking.
        {DALMEK, "tracking disable", {{521, 0, 2, hex("01 00 00 00 00 00 00 00")}}, ""},
        {DALMEK, "tracking enable", {{521, 0, 2, hex("01 00 00 00 01 00 00 00")}}, STAMP "Error: api failed to set(721)\n\n",
         {{521, 1}}},
        {DALMEK, "tracking", {}, STAMP "enable/disable missing\n"},
        {DALMEK, "tracking on", {}, STAMP "Invalid option for: \"tracking <enable|disable>\".\n"},
        {DALMEK, "tracking default", {{522, 0, 0, {}}}, ""},
        {DALMEK, "tracking default", {{522, 0, 0, {}}},
         STAMP "Error: Failed to set the default network-state tracking configuration\n\n", {{522, 1}}},
        {DALMEK, "clear tracking stats", {{523, 0, 2, hex("08 00 00 00")}}, ""},
        {DALMEK, "clear tracking stats 562", {{122, 562, 1, hex("00 00 00 00")}, {523, 0, 2, hex("03 00 00 00")}}, ""},
        {DALMEK, "clear tracking stats 562", {{122, 562, 1, hex("00 00 00 00")}},
         STAMP "Failed to get the port-channel index for ltl 562\n", {{122, 4}}},
        {DALMEK, "clear tracking stats 560", {}, STAMP "LTL number must be pc-ltl between 561 and 568 inclusive.\n"},
        {DALMEK, "clear tracking stats", {{523, 0, 2, hex("08 00 00 00")}}, STAMP "Error: api failed to set(764)\n\n",
         {{523, 1}}},
        {DALMEK, "tracking vlan 4096 ltl 561", {}, STAMP "VLAN 4096 can be set with 0 or 1-4095.\n"},
        {DALMEK, "tracking vlan 0 ltl 561", {{524, 561, 2, hex("00 00 00 00")}}, ""},
        {DALMEK, "tracking vlan 10 ltl 568", {{524, 568, 2, hex("0a 00 00 00")}},
         STAMP "Error: Failed to set 10 as tracking vlan on ltl 568\n\n" TRACKING_USAGE, {{524, 1}}},
        {DALMEK, "tracking vlan 10", {}, STAMP "LTL not specified.\n" TRACKING_USAGE},
        {DALMEK, "tracking vlan 10 port 561", {}, TRACKING_USAGE},
        {DALMEK, "tracking vlan 10 ltl 569", {}, STAMP "LTL number must be pc-ltl between 561 and 568 inclusive.\n"},
        {DALMEK, "tracking vlan 10 ltl 561 x", {}, STAMP "Too many parameters to the command.\n" TRACKING_USAGE},
        {DALMEK, "tracking vlan", {}, STAMP "No valid parameters specified.\n" TRACKING_USAGE},

        // Worker threads: the value goes in the argument word.
        {DALMEK, "vxlan thread-throttle-limit 999", {}, STAMP "Invalid limit! limit valid range is [1000-5000]\r\n"},
        {DALMEK, "vxlan thread-throttle-limit 5001", {}, STAMP "Invalid limit! limit valid range is [1000-5000]\r\n"},
        {DALMEK, "vxlan thread-throttle-limit", {}, STAMP "Invalid limit! limit valid range is [1000-5000]\r\n"},
        {DALMEK, "vxlan thread-throttle-limit 1000", {{771, 1000, 0, {}}}, STAMP "Done!\n"},
        {DALMEK, "vxlan thread-throttle-limit 5000", {{771, 5000, 0, {}}}, STAMP "Error executing command\n", {{771, 1}}},
        {DALMEK, "vxlan thread-lb enabled", {{680, 1, 0, {}}}, STAMP "Done!\n"},
        {DALMEK, "vxlan thread-lb disable", {{680, 0, 0, {}}}, STAMP "Done!\n"},
        {DALMEK, "vxlan thread-lb force", {{680, 2, 0, {}}}, STAMP "Error executing command\n", {{680, 1}}},
        {DALMEK, "vxlan thread-lb on", {}, STAMP "Unrecognized argument\n"},
        {DALMEK, "vxlan thread-lb", {}, ""},
    };
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        kr_agent_clock_set_virtual(1700000000, 42);
        kr_log_print_only = 1;   // as the tools run
    }
    void TearDown() override
    {
        kr_log_print_only = 0;
        kr_debug_print_rix_sets = KR_DEBUG_DEFAULT;
        kr_debug_print_krdump = KR_DEBUG_DEFAULT;
        kr_agent_clock_use_real();
    }

    // Runs 'line' through its table as a supervisor's command would run
    // (output rule into the remote buffer) and returns standard output; the
    // remote buffer must stay empty.
    static std::string run(Table table, const std::string &line)
    {
        std::string remote;
        std::string out = capture_stdout([&] {
            remote = capture_rcli([&] {
                if (table == DALMEK)
                    dalmek_run(line.c_str(), (int)line.size(), 0);
                else
                    rix_cmd_run(line.c_str(), (int)line.size(), 0);
            });
        });
        EXPECT_EQ(remote, "") << "settings messages bypass the output rule";
        return out;
    }
};

TEST_F(SettingsTest, CommandLines)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(std::string(c.table == DALMEK ? "dalmek " : "keltar ") + c.line);
        FakeDp dp;
        dp.answer = [&c](const fake_call_t &call, uint8_t *buf, uint32_t) {
            if (call.opcode == 386 && buf != nullptr) kr_put_le32(buf, 18);
            if (call.opcode == 122 && buf != nullptr) kr_put_le32(buf, 3);
            auto s = c.status.find(call.opcode);
            return s == c.status.end() ? 0 : s->second;
        };
        EXPECT_EQ(run(c.table, c.line), c.out);
        ASSERT_EQ(dp.calls.size(), c.requests.size());
        for (size_t i = 0; i < c.requests.size(); i++) {
            SCOPED_TRACE("request " + std::to_string(i));
            EXPECT_EQ(dp.calls[i].opcode, c.requests[i].op);
            EXPECT_EQ(dp.calls[i].ident, c.requests[i].ident);
            EXPECT_EQ(dp.calls[i].flags, c.requests[i].flags);
            EXPECT_EQ(dp.calls[i].sent, c.requests[i].sent);
        }
    }
}

// A command line cannot hold 64 pairs; a longer list handed to the handler
// stops after them.
TEST_F(SettingsTest, HostProfileListStopsAfter64Pairs)
{
    std::vector<std::pair<int, int>> pairs;
    std::string text;
    for (int i = 1; i <= 65; i++) {
        if (i <= 64) pairs.push_back({i, i + 100});
        text += (i > 1 ? "," : "") + std::to_string(i) + "-" + std::to_string(i + 100);
    }
    FakeDp dp;
    EXPECT_EQ(capture_stdout([&] { dalmek_hostprof_iscsipinning(text.c_str()); }), "");
    ASSERT_EQ(dp.calls.size(), 1u);
    EXPECT_EQ(dp.calls[0].sent, hostprof(pairs));
}

// The debug lines follow each table's own word: keltar's krdump, dalmek's
// rix_sets; they are no output unless that word asks for them.
TEST_F(SettingsTest, DebugLinesFollowTheTablesWord)
{
    FakeDp dp;
    kr_debug_print_krdump = KR_DEBUG_DEFAULT | KR_LVL_DEBUG;
    std::string keltar = run(KELTAR, "set port-mode trunk ltl 20");
    EXPECT_NE(keltar.find("dravik_cmd_set_port_mode_and_native_vlan: argc=0 args=(trunk)\n"), std::string::npos) << keltar;
    EXPECT_NE(keltar.find("argc=2 args=(20)\n"), std::string::npos) << keltar;
    std::string dalmek = run(DALMEK, "port-mode trunk ltl 20");
    EXPECT_EQ(dalmek.find("port_mode"), std::string::npos) << dalmek;

    kr_debug_print_krdump = KR_DEBUG_DEFAULT;
    kr_debug_print_rix_sets = KR_DEBUG_DEFAULT | KR_LVL_INFO;
    EXPECT_EQ(run(DALMEK, "card name host-a"), STAMP "Set card name host-a\n");
    EXPECT_EQ(run(KELTAR, "card name host-a"), "");
    kr_debug_print_rix_sets = KR_DEBUG_DEFAULT;
    EXPECT_EQ(run(DALMEK, "card name host-a"), "");
}

}  // namespace
