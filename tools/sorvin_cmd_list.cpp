// The packet capture table of sorvin, and its entry operations. Every row may
// be run by the supervisor.
#include "krlog.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"
#include "rix_cmd_rows.h"

using namespace rix_rows;

uint32_t kr_debug_print_rix_pktlog = KR_DEBUG_DEFAULT;

constexpr krcmd_entry_t sorvin_cmd_list[] = {
    heading("sorvin help:"),
    heading(""),
    cmd({"show"}, nullptr, "", 1, rix_pkt_cmd_show_empty),
    cmd({"show", "info"}, nullptr, "Show packet log info", 1, rix_pkt_cmd_show_info),
    heading(""),
    cmd({"start"}, "<entries>", "Start capturing packets", 1, rix_pkt_cmd_start),
    more("if <entries> is specified, stop after next <n> packets"),
    cmd({"stop"}, "<entries>", "Stop capturing after next <n> packets", 1, rix_pkt_cmd_suspend),
    more("or immediately if <entries> is unspecified."),
    cmd({"resume"}, nullptr, "Resume capturing packets", 1, rix_pkt_cmd_resume),
    more("Any <entries> value from previous start or stop"),
    more("is preserved."),
    cmd({"clear"}, nullptr, "Clear the log", 1, rix_pkt_cmd_clear),
    cmd({"size", "capture"}, "<capture size>", "Set the Capture size for the packets", 1, rix_pkt_cmd_capture_size),
    more("If capture size is unspecified,default size will be used"),
    more("(minimum 0 (Only Packet Info), Default 66, Maximum 1600)"),
    cmd({"size", "buffer"}, "<buffer size>", "Set the size of circular capture buffer", 1, rix_pkt_cmd_buffer_size),
    more("<buffer size> - 4MB(Min-Default),8MB,16MB,32MB(Max)"),
    more("If memory unavailable, lower byte options are auto-attempted"),
    cmd({"logging"}, "enable", "Enable Packet Logging to hasbel", 1, rix_pkt_cmd_logging_control),
    cmd({"logging"}, "disable", "Disable Packet Logging to hasbel", 1, rix_pkt_cmd_logging_control),
    cmd({"capture"}, "<stage>", "Capture all packets at given stage", 1, rix_pkt_cmd_capture),
    more("Stages: ingress, egress, flood, aipc"),
    more("Stages: inband, dbus, bad, drop"),
    more("Stages: cpu, span, all-stages"),
    more("At ingress, egress and drop (all-stages included) a packet"),
    more("is captured only with an ltl or a vlan given: see below"),
    cmd({"capture"}, "<stage> {vlan <id>} {ltl <num> |interface <name>} {filter <string>}",
        "Capture packets at given stage, ltl and/or vlan", 1, rix_pkt_cmd_capture),
    more("Stages: ingress, egress, drop"),
    more("With neither ltl nor vlan these stages capture nothing"),
    more("Ltl: If Ltl is not specified, packet capture on given stage"),
    more("will not be specific to any interface"),
    more("Vlan: If Vlan is not specified, packet capture on given stage"),
    more("will not be specific to any vlan"),
    more("filter: src host <ip-address>, dst host <ip-address>,"),
    more(" ether src <mac-address>, ether dst <mac-address>,"),
    more(" ether proto <protocol-number>, ether multicast"),
    more(" ether broadcast, ip broadcast, ip multicast"),
    more(" src port <port-number>, dst port <port-number>"),
    more(" src portrange <low-port> <high-port>, dst portrange"),
    more(" <low-port> <high-port>, ip proto <protocol-number>"),
    more(" Generic filters: host <ip-address>, here the ip-address"),
    more(" could be either source ip or destination ip,"),
    more(" ether host <mac-address>, port <port-number>,"),
    more(" portrange <low-port> <high-port>"),
    more("Examples : "),
    more("sorvin capture ingress ltl 16 filter src host 10.1.1.1"),
    more("sorvin capture ingress vlan 65 filter src host 10.1.1.1"),
    more("sorvin capture ingress interfaceVeth1 filter src host 10.1.1.1"),
    more("sorvin capture egress vlan 231 interface vmnic1filter ether proto 2054"),
    cmd({"cancel", "capture"}, "all", "Stop Capturing all the packets", 1, rix_pkt_cmd_cancel_capture),
    cmd({"pcap", "export"}, "<filename>", "Log captured packets from buffer to Pcap file", 1, rix_pkt_cmd_pcap),
    cmd({"show", "capture", "info"}, nullptr, "Show capture info", 1, rix_pkt_cmd_show_capture_info),
    cmd({"display"}, "{brief | detail} {all | last <packet entries> } cookie <num>",
        "Show all or last 'n' packet entries ", 1, rix_pkt_cmd_display),
    more("in the packet log"),
    more("If <packet entries> is unspecified, last 25 packets captured"),
    more("will be displayed"),
    cmd({"display"}, "{brief | detail} entry <entry no>", "Show the specified packet entry in the log", 1,
        rix_pkt_cmd_display),
    end(),
};

int rix_pkt_cmd_show_empty(const char *) { return 0; }

int rix_pktlog_init(void) { return 0; }
void rix_pktlog_exit(void) {}

int rix_pktlog_run(const char *buffer, int length)
{
    KR_LOG(kr_debug_print_rix_pktlog, KR_LVL_DEBUG, "rix_pktlog_run(buffer %p, length %d)\n", (const void *)buffer,
           length);
    KR_LOG(kr_debug_print_rix_pktlog, KR_LVL_DEBUG, "buff:%.*s\n", length, buffer);
    krcmd_parse_multiple(sorvin_cmd_list, buffer, length, 0);
    return length;
}

int rix_pktlog_help(char *buffer, int size)
{
    KR_LOG(kr_debug_print_rix_pktlog, KR_LVL_DEBUG, "rix_pktlog_help(buffer %p, size %d)\n", (void *)buffer, size);
    return krcmd_snprintf_help(sorvin_cmd_list, buffer, size);
}
