// The command handlers named by the five command tables (rix_cli.h), grouped
// by family. Every handler takes the text after its row's matched keywords
// (null when nothing follows), prints through kr_rcli_print and returns 0, or
// -1 for a refused argument unless its group says otherwise; the tools ignore
// the result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krdpa_contract.h"

// ---- Empty rows ----------------------------------------------------------------
// The single-keyword show rows: nothing printed, 0.
int kr_show_empty(const char *args);
int rix_log_cmd_show_empty(const char *args);
int rix_pkt_cmd_show_empty(const char *args);
// vdp start and vdp stop: nothing, 0.
int kr_vdp_start_stop_command(const char *args);

// ---- Memory views -----------------------------------------------------------------
// Each ignores its argument. kr_show_mempools and kr_show_heaps walk the
// data path's pools and heaps (ops 299 and 298) until a call fails and return
// 0. kr_show_dpa_heap_usage lists the agent's heap blocks in batches (op 610),
// pausing while the data path answers 3; 0 when the listing is complete, 1
// after another failed call.
int kr_show_mempools(const char *args);
int kr_show_heaps(const char *args);
int kr_show_dpa_heap_usage(const char *args);
// The pause between two heap-usage requests while the data path is busy;
// sleep() unless a test replaces it.
extern unsigned (*kr_dpa_heap_usage_sleep)(unsigned seconds);
constexpr unsigned KR_DPA_HEAP_USAGE_PAUSE_S = 10;

// ---- Scheduler views -----------------------------------------------------------------
// The four statistics views read the scheduler record once (op 274) and print
// nothing when that fails; each returns 0. kr_clear_sched_stats returns 0.
// kr_show_sched_ids_state returns -1 when the state cannot be read.
// kr_set_sched_ids_state takes "ena..." or "dis..."; -1 without an argument,
// else 0 (also for an unknown word, which changes nothing).
int kr_show_sched_stats(const char *args);
int kr_clear_sched_stats(const char *args);
int kr_show_sched_errors(const char *args);
int kr_show_sched_debug(const char *args);
int kr_show_dr_stats(const char *args);
int kr_show_sched_ids_state(const char *args);
int kr_set_sched_ids_state(const char *args);

// ---- Host card, version, uptime and profile views ----------------------------------------
// One data-path call per value; a failed call leaves its line out. Each
// ignores its argument and returns 0; all print everything in one call.
int kr_card_version(const char *args);
int kr_card_dump(const char *args);
int kr_show_dov_uptime(const char *args);
int kr_show_system_profile(const char *args);
// The profile table: its heading and one row per 600-byte profile record.
void display_profile(const uint8_t *records, uint32_t count);

// ---- VLAN, bridge-domain, segment and designated-receiver views ---------------------------
// For the supervisor (the _fromdpa variants, which the handlers run while
// rix_rcli_fromdpa is set) a word alone names one item and gives cookie 0;
// "cookie N" prints the next item after N and leaves it in the cookie. A
// refused argument (a number out of range, a missing name) gives -1 through
// rix_cmd_refuse; what no bridge domain has is no refusal (0).
int kr_vlan_list_dump(const char *args);
int kr_vlan_fromdpa_list_dump(const char *args);
int kr_bd_table_dump(const char *args);
int kr_bd_fromdpa_table_dump(const char *args);
int kr_bd_table_dump_bdname(const char *args);
int kr_segment_table_dump(const char *args);
int kr_segment_fromdpa_table_dump(const char *args);
int kr_bd_table_dump_dr(const char *args);
int kr_bd_fromdpa_table_dump_dr(const char *args);
// One bridge-domain block: 'number' is a VLAN (is_hwbd 0) or a bridge domain.
void kr_bd_vlan_dump(uint32_t number, int is_hwbd);
// One multicast group of 'vlan' and its members; *first is the caller's
// table-header flag (1 until the header is printed).
void kr_bd_vlan_mcast_group_dump(uint32_t vlan, uint32_t group, int *first);
// One bridge domain's designated receiver and its ports.
void kr_bd_dump_dr(uint32_t hwbd);

// ---- MAC table views ---------------------------------------------------------------------
// A refused argument (a missing or out-of-range VLAN, name or segment id)
// gives -1 through rix_cmd_refuse; kr_show_l2_md_num returns 1 when a count
// call fails; all others 0. For the supervisor show l2 all prints two bridge
// domains per call, the cookie the second; a bridge domain that does not fit
// the piece goes on in the next one, its cookie above 4101.
int kr_l2_table_dump_vlan(const char *args);
int kr_l2_table_dump_all(const char *args);
int kr_l2_table_dump_bdname(const char *args);
int kr_l2_table_dump_segid(const char *args);
int kr_l2_table_dump_slotwise(const char *args);
int kr_l2_table_num_entries_dump(const char *args);
int kr_show_l2_md_num(const char *args);
// The MAC table of one bridge domain: 'number' (16 bits) is a VLAN (is_hwbd 0)
// or a bridge domain.
void kr_l2_table_dump(uint32_t number, int is_hwbd);
// The emergency aging counters.
void kr_l2_table_aging_stats(void);

// ---- IGMP snooping and private-VLAN views --------------------------------
int kr_mcast_dump(const char *args);
int dravik_cmd_pvlan_list(const char *args);
// One VLAN's snooping state and group table (detail: member lines).
void kr_mcast_dump_vlan(uint32_t vlan, int detail);
// "    Members: " and the members of a multi-destination LTL on one line.
void kr_mcast_print_ltl_members(uint32_t ltl);
// show pvlan for the supervisor: one row per call, paged by the cookie.
int kr_pvlan_list_fromdpa_dump(const char *args);

// ---- Port table, port VLAN/segment/security/flag, drop and device views ---------------------
// For the supervisor the port table, VLAN, segment, security, drop, dvport and
// port device views print one port per call, the cookie the last LTL shown.
// The from-supervisor show port-old returns -1 for words it cannot read, show
// port segments -1 for a cookie of 0 or all ones, show port
// disable-loop-detect -1 for an LTL whose exemptions cannot be read (all
// through rix_cmd_refuse); all others 0.
int kr_port_old_table_dump(const char *args);
int kr_port_fromdpa_table_dump(const char *args);
int kr_portdevice_type_fromdpa_table_dump(const char *args);
// The starting LTL of a paged port view: the last number after a word that
// begins with "cookie", 0xFFFFFFFF when there is none (or no text).
uint32_t kr_get_ltl_cookie_frm_args(const char *args);
// Prints one 24-byte loop-detection exemption record.
void kr_port_print_dis_loop_cfg(const uint8_t *record);
// The drop columns of the ingress (stages 0 to 18) or egress (19 to 30)
// stages of a 252-byte scheduler port record into 'line' of
// KR_PORT_DROPS_LINE_SIZE bytes; nothing for a null argument.
constexpr size_t KR_PORT_DROPS_LINE_SIZE = 16 * 9 + 1;
void kr_port_drops_in_row(char *line, const uint8_t *record);
void kr_port_drops_out_row(char *line, const uint8_t *record);
int kr_port_table_dump(const char *args);
int kr_port_vlan_table_dump(const char *args);
int kr_port_seg_table_dump(const char *args);
int kr_port_security_table_dump(const char *args);
int kr_port_dis_loop_detect_dump(const char *args);
int kr_port_uufb_override_dump(const char *args);
int kr_port_table_mac_dump(const char *args);
int kr_port_auto_static_mac_learning_dump(const char *args);
int kr_port_drops_in_table_dump(const char *args);
int kr_port_drops_out_table_dump(const char *args);
int kr_port_dvport_info_table_dump(const char *args);
int kr_show_ltl_range(const char *args);
int kr_show_port_device_type(const char *args);

// ---- Port-channel, trunk, LTL map and pinning views ---------------------------------------------
// kr_pc_table_dump and kr_trunk_table_dump page for the supervisor (one
// channel entry, or two counted ports, per call); kr_pc_table_dump returns -1
// for a cookie above 8, the from-supervisor trunk view -1 for words it cannot
// read, kr_show_multi_mac_capable_interfaces -1 for an argument in the tool or
// a bad cookie; all others 0.
int kr_pc_table_dump(const char *args);
int kr_pc_table_debug_dump(const char *args);
int kr_trunk_table_dump(const char *args);
int kr_trunk_fromdpa_table_dump(const char *args);
int kr_bd_trunk_table_dump(const char *args);
int kr_show_pinning(const char *args);
int kr_show_pinning_dov_cfg(const char *args);
int kr_show_ltl_map(const char *args);
int kr_show_pc_internal(const char *args);
int kr_show_multi_mac_capable_interfaces(const char *args);

// ---- Network-state tracking views --------------------------------------------------------------
// show tracking (-1 after an argument error, else 0; for the supervisor one
// asymmetric port channel per call, the cookie the next entry index) and
// show tracking config (0).
int kr_show_beacon_info(const char *args);
int kr_show_beacon_cfg(const char *args);
// The supervisor's form of show tracking with the 8-byte settings record.
int kr_show_beacon_info_remote(const char *args, const uint8_t *settings);
// Prints the tracking state of the channel of 'entry' ('ltl') and sets
// '*found' when it printed a sub-group line. 0.
int kr_show_beacon_info_ltl(uint32_t ltl, uint32_t entry, const uint8_t *settings, int *found);

// ---- Host port and port statistics views ----------------------------------------------------------
// kr_porttable_print_stats and kr_show_dravik_port_table/_vlan_table page
// for the supervisor: two ports, or one, per call, the cookie the last LTL
// shown. The port table views return -1 when the supervisor's cookie word has
// no number; kr_show_headroom -1 without an argument; kr_show_pd_pktstats 1
// when the counters cannot be read; all others 0.
int kr_porttable_print_stats(const char *args);
int kr_porttable_print_packet_stats(const char *args);
int kr_show_dravik_port_table(const char *args);
int kr_show_dravik_port_vlan_table(const char *args);
int kr_show_headroom(const char *args);
int kr_show_channel_type(const char *args);
int kr_show_pd_pktstats(const char *args);
int kr_clear_pd_pktstats(const char *args);

// The member record of port-channel entry 'index' (0 to 7) into 'members';
// the status of the data-path call.
int dpa_kr_get_channel_members(uint32_t index, uint8_t members[KR_CHANNEL_MEMBERS_SIZE]);

// 'seconds' since the epoch as local time in the form "Www Mmm dd hh:mm:ss"
// (ctime's layout without the year) in 'buf' of KR_LOCAL_CTIME_SIZE bytes,
// which is zeroed first. Returns 'buf', or null for a null 'buf'.
constexpr size_t KR_LOCAL_CTIME_SIZE = 32;
char *kr_local_ctime(uint32_t seconds, char *buf);

// ---- Adapter marks and iSCSI pinning ------------------------------------------
int kr_show_iscsi_pinning(const char *args);
int kr_show_iscsi_nics(const char *args);
int kr_set_iscsi_nics(const char *args);
int kr_clear_iscsi_nics(const char *args);
int kr_set_iscsi_pinning(const char *args);
int dravik_cmd_set_morrin_wadu(const char *args);
int dravik_cmd_clear_morrin_wadu(const char *args);
int dravik_cmd_show_morrin_wadu(const char *args);

// ---- Resource-pool test --------------------------------------------------------
int kr_test_respool(const char *args);

// ---- Host identity and port mode (inspection table) ------------------------------------------------
// The twins of dalmek's card and port-mode commands (below), with keltar's
// usage line and debug word.
int dravik_cmd_card_uuid_vmware(const char *args);
int dravik_cmd_card_name(const char *args);
int dravik_cmd_card_ip(const char *args);
int dravik_cmd_card_ipv6(const char *args);
int dravik_cmd_set_port_mode_and_native_vlan(const char *args);

// ---- Port security views ------------------------------------------------------------------------------
// The settings rows of the ports of bridge domain 'hwbd', without header. 0.
int kr_show_portsec_stats_bd(uint32_t hwbd);
// The secure MAC list of bridge domain 'hwbd'. 0, or -1 when it cannot be read.
int kr_show_portsec_macs(uint32_t hwbd);
int kr_show_portsec_stats(const char *args);
int kr_show_portsec_stats_vlan(const char *args);
int kr_show_portsec_stats_bd_name(const char *args);
int kr_show_portsec_macs_vlan(const char *args);
int kr_show_portsec_macs_bd_name(const char *args);
int kr_show_portsec_macs_all(const char *args);
int kr_clear_portsec_entry(const char *args);

// ---- DHCP snooping, ARP inspection and IP source guard views -------------------------
int kr_dhcps_show_dhcp_vlan(const char *args);
int kr_dhcps_show_dhcp_intf(const char *args);
int kr_dhcps_show_binding(const char *args);
int kr_dhcps_show_dai_vlan(const char *args);
int kr_dhcps_show_dai_intf(const char *args);
int kr_dhcps_show_ipsg_intf(const char *args);
int kr_dhcps_show_dhcp_opt82_intf(const char *args);
int kr_dhcps_show_dhcp_stats(const char *args);
int kr_dhcps_clear_dhcp_stats(const char *args);
int kr_dhcps_show_dai_stats(const char *args);
int kr_dhcps_clear_dai_stats(const char *args);
int kr_dhcps_show_log_level(const char *args);
int kr_dhcps_show_filter_mode(const char *args);
int kr_dhcps_set_log_level(const char *args);

// ---- Virtual service domain and VLAN-to-segment mapping views ------------------------------------------
// For the supervisor, show vsd ports and show vlan-vxlan mapping print one port
// per call, the cookie its LTL; they return -1 for a missing or bad cookie (and
// show vlan-vxlan mapping for any argument in the tool); all others 0.
int kr_vsim_show_vsds(const char *args);
int kr_vsim_show_vsd_ports(const char *args);
int kr_port_fromdpa_vsd_ports(const char *args);
int kr_show_vlan_vxlan_mapping(const char *args);

// ---- VXLAN interface, encapsulation, VTEP, statistics and thread views ------------------------------------
int kr_show_vxlan_xfaces(const char *args);
int kr_show_vxlan_encap_ltl(const char *args);
int kr_show_vxlan_encap_mac(const char *args);
int kr_vxlan_show_vteps(const char *args);
int kr_vxlan_show_vteps_bd(const char *args);
// What the VXLAN views share: one port's encapsulation, one source MAC's, one
// bridge domain's VTEPs.
void kr_show_vxlan_encap_dump_ltl(uint32_t ltl);
int kr_show_vxlan_encap_info(const uint8_t *mac);
void kr_vxlan_dump_bd_vteps(uint32_t hwbd);
// The counter views print a 224-byte counter row as labelled lines; from the
// supervisor, show vxlan-stats pages by two rows and the others by one item,
// the cookie the last LTL, (interface LTL << 16 | domain), or the domain.
void kr_vxlan_stats_dump(const uint8_t *rec);
int kr_vxlan_stats_dump_ltl_bd_all(uint32_t ltl, const char *rest);
int kr_vxlan_stats_dump_ltl_bd_dpa_all(uint32_t ltl, const char *rest);
int kr_vxlan_stats_dump_ltl_bd(uint32_t ltl, const char *name);
int kr_vxlan_stats_dump_all(const char *args);
int kr_vxlan_stats_dump_bd_all(const char *args);
int kr_vxlan_stats_dump_ltl(const char *args);
int kr_vxlan_stats_dump_ltl_all(const char *args);
int kr_show_vxlan_threads(const char *args);
int kr_clear_vxlan_threads(const char *args);

// ---- IP LISP views (kr_lisp_views.cpp) -------------------------------------------------------------------
// The configuration, the counters (from the supervisor in two halves, the
// second asked for with cookie 1) and the map cache; the supervisor's
// map-cache listing shows one entry per call, its cookie the next entry's EID.
int kr_show_ip_lisp(const char *args);
int kr_show_ip_lisp_stats(const char *args);
int kr_show_ip_lisp_mapcache(const char *args);
int kr_show_ip_lisp_mapcache_fromdpa(const char *args);
int kr_show_ip_lisp_mapcache_stats(const char *args);
int kr_clear_ip_lisp_stats(const char *args);
int kr_clear_ip_lisp_mapcache(const char *args);

// ---- ARP cache and learnt-IP views (kr_arp_views.cpp) ---------------------------------------------------
int kr_show_arp_bd(const char *args);
// From the supervisor two bridge domains a call; the cookie is the last.
int kr_show_arp_all(const char *args);
int kr_show_arp_bdname(const char *args);
int kr_show_learnt_ip(const char *args);
int kr_show_learnt_ip_port(const char *args);
// The ARP entries of one bridge domain; the last status of operation 422.
int kr_arp_dump_bd(uint16_t bd);
// One LTL's learnt addresses from the 120-byte table (the LTL in each row):
// '*found' set when a row was printed; the status of operation 751.
int kr_show_get_port_data(uint8_t *table, uint32_t *count, int *found);

// ---- Security-group tag views -----------------------------------------------------------------
int kr_show_wqs_config(const char *args);
int kr_show_wqs_ipsgt(const char *args);

// ---- LACP view (kr_lacp_views.cpp) ----------------------------------------------------------------------------
int kr_show_lacp(const char *args);
// The offload state and, when not offloaded, the LACP carrier list.
void kr_show_lacp_offload_state(void);
// One uplink: its offloaded configuration or its PDU cache; nothing when they cannot be read. 0.
int kr_show_lacp_ltl(uint32_t ltl);
// One 28-byte block of the PDU cache.
void kr_show_lacp_internal(const uint8_t *block, uint8_t state);

// ---- ACL views ------------------------------------------------------------------------------------
int kr_show_acl(const char *args);
int kr_show_acl_pinst(const char *args);
int kr_show_acl_policy(const char *args);
int kr_acl_show_pinst_tbl(const char *args);
int kr_acl_show_pacl_entry(const char *args);

// ---- QoS policy views -------------------------------------------------------------------------------
int kr_show_qos_node(const char *args);
int kr_show_qos_policy(const char *args);
int kr_show_qos_pinst(const char *args);
int kr_dump_qos_pinst_tbls_cmd(const char *args);

// ---- Uplink queue views -------------------------------------------------------------------------------
// kr_clear_qos_queue_stats is also called by the QoS agent with a null argument.
int kr_show_qos_queue_stats(const char *args);
int kr_clear_qos_queue_stats(const char *args);
int kr_show_qos_queue_rate(const char *args);
int show_show_queue_nodes(const char *args);

// ---- Flow monitoring views -------------------------------------------------------------------------------
int kr_nf_show_monitor(const char *args);
int kr_nf_show_interface(const char *args);
int kr_nf_show_stats(const char *args);

// ---- Service-node views -------------------------------------------------------------------------------------
int kr_vns_sdp_cfg(const char *args);
int kr_vns_sdp_dump_vsn_table(const char *args);
int kr_vns_sdp_dump_interface_table(const char *args);
int kr_vns_sdp_mac_refresh_timer(const char *args);

// ---- SPAN view -----------------------------------------------------------------------------------------------------------------
// The source address for encapsulated mirroring and every session in use
// with its destination, sources and VLAN filters (ops 305, 576, 632, 633,
// 631, 706). The argument is ignored; 0.
int kr_show_span_info(const char *args);

// ---- ACL-flow and ACL-log views --------------------------------------------------------------------------------
int kr_show_aclflow_stats(const char *args);
int kr_show_aclflow_detail(const char *args);
int kr_flush_aclflows(const char *args);
int kr_show_acllog_config(const char *args);
int kr_show_aclflow_dbgstats(const char *args);
int kr_clear_aclflow_dbgstats(const char *args);

// ---- Packet capture control, display and export (sorvin) ----------------------------------------------------------
int rix_pkt_cmd_show_info(const char *args);
int rix_pkt_cmd_start(const char *args);
int rix_pkt_cmd_suspend(const char *args);
int rix_pkt_cmd_resume(const char *args);
int rix_pkt_cmd_clear(const char *args);
int rix_pkt_cmd_capture_size(const char *args);
int rix_pkt_cmd_buffer_size(const char *args);
int rix_pkt_cmd_logging_control(const char *args);
int rix_pkt_cmd_capture(const char *args);
int rix_pkt_cmd_cancel_capture(const char *args);
int rix_pkt_cmd_pcap(const char *args);
int rix_pkt_cmd_show_capture_info(const char *args);
int rix_pkt_cmd_display(const char *args);

// ---- Settings commands (dalmek) ---------------------------------------------------------------------
// Each makes one data-path change after its checks and prints its messages
// straight to standard output with the log's time stamp, never through the
// output rule. 0, or -1 after a refused argument or a failed change.
int dalmek_card_uuid_vmware(const char *args);
int dalmek_card_name(const char *args);
int dalmek_card_ip(const char *args);
int dalmek_card_ipv6(const char *args);
int dalmek_sys_vlan(const char *args);
int dalmek_clear_sys_vlan(const char *args);
int dalmek_mtu(const char *args);
int dalmek_port_link_up_timer_interval(const char *args);
int dalmek_iscsi_nics(const char *args);
int dalmek_clear_iscsi_nics(const char *args);
int dalmek_iscsi_pinning(const char *args);
int dalmek_ltl_pinning(const char *args);
int dalmek_port_drops_clear(const char *args);
int dalmek_port_mode_and_native_vlan(const char *args);
int dalmek_hostprof_iscsipinning(const char *args);
int dalmek_pc_desig_sg(const char *args);

// ---- ARP cache, IGMP snooping, tracking and worker-thread settings (dalmek, rix_settings_arp.cpp) ----------
int dalmek_add_arp_entry(const char *args);
int dalmek_del_arp_entry(const char *args);
int dalmek_resolve_sticky_arp_entry(const char *args);
int dalmek_change_sticky_age(const char *args);
int dalmek_igmp_state(const char *args);
int dalmek_beacon_cfg(const char *args);
int dalmek_beacon_defaults(const char *args);
int dalmek_beacon_clear_state(const char *args);
int dalmek_beacon_set_vlan(const char *args);
int kr_vxlan_thread_throttle_limit(const char *args);
int kr_vxlan_threadlb_cmd(const char *args);

// ---- Log commands (hasbel; the supervisor's hasbel and corvaldlog) -----------------------------------------------------------------
// With rix_rcli_dpa_loga_log set they act on the agent's own log ring and
// debug table, else on the data path's.
int rix_log_cmd_show_info(const char *args);
int rix_log_cmd_show_all(const char *args);
int rix_log_cmd_show_last(const char *args);
int rix_log_cmd_show_tail(const char *args);
int rix_log_cmd_start(const char *args);
int rix_log_cmd_suspend(const char *args);
int rix_log_cmd_resume(const char *args);
int rix_log_cmd_clear(const char *args);
int rix_log_cmd_debug(const char *args);
int rix_log_cmd_show_debug(const char *args);
// Stops the log (with its "Suspending log" line when 'with_line' is set); 1
// when it was running and is now stopped.
int rix_log_suspend_internal(int with_line);
// Resumes the log (with its "Resumed log" line) when 'was_running' is set.
void rix_log_resume_internal(int was_running, int with_line);
// What show tail does while no entry follows: sleeps 2 seconds and answers 0
// to go on; tests replace it, and a non-zero answer ends the command.
extern int (*rix_log_tail_wait)(void);

// ---- The agent's debug commands -------------------------------------------------------------------------------------
int pekdpa_cmd_attach_mask(const char *args);
int pekdpa_cmd_attach_unmask(const char *args);
int pekdpa_cmd_debug(const char *args);
int pekdpa_cmd_dump_attach(const char *args);
int pekdpa_cmd_dump_aipc_info(const char *args);
int pekdpa_cmd_show_mempool(const char *args);
int pekdpa_cmd_show_heap(const char *args);
int pekdpa_cmd_show_hr(const char *args);
int pekdpa_cmd_dump_debug(const char *args);
int kr_nf_show_monitor_command(const char *args);
int kr_nf_show_monitor_all_command(const char *args);
int pekdpa_cmd_disable_hr(const char *args);
int pekdpa_cmd_enable_hr(const char *args);
int pekdpa_cmd_logfile(const char *args);
int pekdpa_cmd_log2dp(const char *args);
int kr_aclagent_dump_gid_cmd(const char *args);
int kr_aclagent_clear_table_acls_cmd(const char *args);
int kr_qosagent_dump_pnode_id_cmd(const char *args);
int kr_qosagent_dump_pid_cmd(const char *args);
int kr_tableagnet_dump_tables_cmd(const char *args);
int kr_ipdbagent_send_dov_query_resp_cmd(const char *args);
int pekdpa_cmd_show_dov_info(const char *args);
int pekdpa_cmd_show_dov_cache(const char *args);
int pekdpa_cmd_enable_cache(const char *args);
int pekdpa_cmd_disable_cache(const char *args);
int pekdpa_cmd_disable_cache_debug(const char *args);
int pekdpa_cmd_enable_cache_debug(const char *args);
int pekdpa_cmd_write_logfile(const char *args);
int pekdpa_cmd_delete_dov_info(const char *args);
int pekdpa_cmd_upgrade_start(const char *args);
int pekdpa_cmd_upgrade_dov_mac(const char *args);
int pekdpa_cmd_upgrade_complete(const char *args);
int pekdpa_cmd_set_lisp_mapcache_timer(const char *args);
int kr_show_pfm_stats(const char *args);
int pekdpa_cmd_show_lacp_ltl(const char *args);
int pekdpa_cmd_show_lacp_channel(const char *args);
int pekdpa_cmd_enable_lacp(const char *args);
int pekdpa_cmd_disable_lacp(const char *args);
int pekdpa_cmd_enable_lacp_offload(const char *args);
int pekdpa_cmd_disable_lacp_offload(const char *args);
int pekdpa_cmd_rix_state(const char *args);
int pekdpa_show_rix_state(const char *args);
int pekdpa_aipc_set_error(const char *args);
int pekdpa_set_slot(const char *args);
int pekdpa_ccheck_trigger(const char *args);
int pekdpa_ccheck_trigger_veth(const char *args);
int pekdpa_ccheck_trigger_ltl(const char *args);
int pekdpa_ccheck_syslog_control(const char *args);
int pekdpa_ccheck_show_info(const char *args);
int pekdpa_show_hb_log(const char *args);
// The agent's ring of the last heartbeat requests (each decoded request as the
// agent holds it, in a 100-byte slot) and the report written once when every
// supervisor is lost. Main thread only.
constexpr uint32_t KR_HB_LOG_ENTRIES = 50;
constexpr uint32_t KR_HB_LOG_MSG_SIZE = 100;
// The decoded request (rix_mgr_dpa_heartbeat_req_t): its size and where the
// supervisor's MAC, its role and the request id lie.
constexpr uint32_t KR_HB_REQ_SIZE = 62, KR_HB_REQ_MAC = 0, KR_HB_REQ_ROLE = 10, KR_HB_REQ_ID = 54;
static_assert(KR_HB_REQ_SIZE <= KR_HB_LOG_MSG_SIZE && KR_HB_REQ_ID + 8 == KR_HB_REQ_SIZE);
void kr_dpa_log_hb(const void *message);
void kr_dpa_log_headless(void);
void kr_dpa_print_hb_logs(int count);
// The heap (pool) after the one named in 'record', or the first for an
// empty name: 0, 3 when there is none, 2 for a null record.
int kr_dpa_get_heap_info(uint8_t *record);
int kr_dpa_get_mempool_info(uint8_t *record);
int pekdpa_set_pdl_returncode(const char *args);
int pekdpa_show_vdp_vsi(const char *args);
int pekdpa_show_evb_ecp_info(const char *args);
int pekdpa_show_evb_urp_info(const char *args);
int kr_show_vxlan_table(const char *args);
int kr_show_vxlan_version_table(const char *args);
int dalmek_vxlan_retry_interval(const char *args);
