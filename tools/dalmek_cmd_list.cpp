// The settings table of dalmek, and its entry operations.
#include "krlog.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"
#include "rix_cmd_rows.h"

using namespace rix_rows;

// Turns text commands into handler calls through one constant table: dalmek_run hands the buffer
// and the table to the parser, and rix_set_help renders the help text from the same table. No
// handler is called directly from here. Both entry points first log their arguments under the
// debug setting below, which is an ordinary global and so can be changed while the program runs.
// The table itself is constant, so starting and stopping have nothing to build or release.
uint32_t kr_debug_print_rix_sets = KR_DEBUG_DEFAULT;

// The parser and the help formatter receive this table without a length, so end() has to stay the
// last row and new rows go above it. A row gives the command words, the argument text, the
// description, a number and the handler. The argument text is null in the two rows that have no
// arguments to describe, "clear port-drops" and "tracking default".
constexpr krcmd_entry_t dalmek_cmd_list[] = {
    heading("dalmek help:"),
    heading(""),
    heading("--- Set commands - be careful! ---"),
    heading(" Please note, following commands are for debug purpose only."),
    heading(" The changes made through these cmds are not persistent on the"),
    heading(" rix and are not a substitute for configuration."),
    heading(""),
    cmd({"card", "uuid", "vmware"}, "<string>", "Set the host UUID string", 0, dalmek_card_uuid_vmware),
    cmd({"card", "name"}, "<string>", "Set the host name string", 0, dalmek_card_name),
    cmd({"card", "ip"}, "ddd.ddd.ddd.ddd", "Set the management IPv4 address", 0, dalmek_card_ip),
    cmd({"card", "ipv6"}, "xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:xxxx", "Set the management IPv6 address", 0, dalmek_card_ipv6),
    cmd({"system-vlan"}, "<vlan-id> ltl <ltl-num>", "Set a VLAN as system VLAN on a port", 0, dalmek_sys_vlan),
    cmd({"clear", "system-vlan"}, "<vlan-id> ltl <ltl-num>", "Clear a VLAN as system VLAN on a port", 0, dalmek_clear_sys_vlan),
    cmd({"mtu"}, "<integer> ltl <ltl-num>", "Set MTU on an uplink", 0, dalmek_mtu),
    cmd({"arp", "add"}, "<vlan> <IP.IP.IP.IP> <MAC.MAC.MAC>", "Add entry to ARP cache", 0, dalmek_add_arp_entry),
    cmd({"arp", "del"}, "<vlan> <IP.IP.IP.IP>", "Delete entry from ARP cache", 0, dalmek_del_arp_entry),
    cmd({"arp", "resolve"}, "<bd> <IP.IP.IP.IP>", "Given IP address, returns ARP mac", 0, dalmek_resolve_sticky_arp_entry),
    cmd({"arp", "age"}, "<num_secs>", "Sets the sticky age", 0, dalmek_change_sticky_age),
    cmd({"port", "link-up", "delay"}, "<integer>", "Set time interval (sec) to delay port link-up processing", 0,
        dalmek_port_link_up_timer_interval),
    cmd({"iscsi", "nic"}, "<vmnicN>", "Set vmnics that are iSCSI HW capable", 0, dalmek_iscsi_nics),
    cmd({"clear", "iscsi", "nic"}, "<vmnicN>", "Clear iSCSI HW capability of a vmnic", 0, dalmek_clear_iscsi_nics),
    cmd({"iscsi", "pinning"}, "<vmk-ltl> <vmnic-ltl>", "Manually pin vmknic to vmnic, overrides auto", 1, dalmek_iscsi_pinning),
    cmd({"ltl"}, "<ltl-num> pinning <group-id>", "Manually set pinning group id for ltl", 1, dalmek_ltl_pinning),
    cmd({"igmp"}, "<vlan> <enable|disable>", "Set IGMP snooping state on a VLAN", 1, dalmek_igmp_state),
    cmd({"clear", "port-drops"}, nullptr, "Clear stats on all ports, all stages", 0, dalmek_port_drops_clear),
    cmd({"tracking"}, "<enable|disable>", "enable/disable network-state tracking", 0, dalmek_beacon_cfg),
    cmd({"tracking", "default"}, nullptr, "Set network-state tracking configuration defaults", 0, dalmek_beacon_defaults),
    cmd({"clear", "tracking", "stats"}, "[ltl]", "Reset network-state tracking related state", 0, dalmek_beacon_clear_state),
    cmd({"tracking", "vlan"}, "<vlan-id> ltl <ltl-num>", "Set network-state tracking vlan given port-channel", 1,
        dalmek_beacon_set_vlan),
    cmd({"port-mode"}, "{trunk|access} [native-vlan <vlan>] ltl <ltl-num>",
        "Set port mode and native VLAN as system properties", 1, dalmek_port_mode_and_native_vlan),
    cmd({"hostprof", "iscsipinning"}, "<vmk1-vmnic1, vmk2-vmnic2>", "Set the iscsi pinning stored in host-profile ", 0,
        dalmek_hostprof_iscsipinning),
    cmd({"vxlan", "thread-throttle-limit"}, "<limit [1000-5000]>", "Modify vxlan thread throttle limit", 1,
        kr_vxlan_thread_throttle_limit),
    cmd({"vxlan", "thread-lb"}, "disable|enable|force", "Modify vxlan thread load balance", 1, kr_vxlan_threadlb_cmd),
    cmd({"desig", "sub-group"}, "<sg-id> ltl <ltl-num>", "Set designated sub-group for port-channel", 0, dalmek_pc_desig_sg),
    end(),
};

// Returns 0 at once because the table is a constant expression and is ready before any call.
int dalmek_init(void) { return 0; }
void dalmek_exit(void) {}

// Returns the given length whatever the parser made of the text: a 12-byte buffer gives 12 even if
// no row matches. The caller therefore cannot read the success of a command from the result.
int dalmek_run(const char *buffer, int length, int from_remote)
{
    KR_LOG(kr_debug_print_rix_sets, KR_LVL_DEBUG, "rix_set_run(buffer %p, length %d)\n", (const void *)buffer, length);
    // The precision limits the text to the given length, so the log line needs no terminating zero
    // in the buffer; a zero byte earlier in it ends the text sooner.
    KR_LOG(kr_debug_print_rix_sets, KR_LVL_DEBUG, "buff:%.*s\n", length, buffer);
    krcmd_parse_multiple(dalmek_cmd_list, buffer, length, from_remote);
    return length;
}

// Works from the table that dalmek_run parses with, so a new row needs no second help entry. The
// result is the formatter's own, passed on unchanged.
int rix_set_help(char *buffer, int size)
{
    KR_LOG(kr_debug_print_rix_sets, KR_LVL_DEBUG, "rix_set_help(buffer %p, size %d)\n", (void *)buffer, size);
    return krcmd_snprintf_help(dalmek_cmd_list, buffer, size);
}
