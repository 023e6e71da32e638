// The table dumps and consistency checks of the data path's text commands:
// the MAC table, bridge domains, port table (in one of its three settings
// views), trunk ports, port MAC addresses, port channels, the host card, the
// drop and print switches, port counters and the use of the
// multi-destination lists, all written straight to the host log, and the
// mirroring sessions' dump. The handlers only read; they take no lock of
// their own (each table read takes its table's lock), so one dump may show
// states of different moments.
#pragma once

#include <cstdint>

#include "krcmd.h"

// Debug word of the dumps' own messages: 0x10.
extern uint32_t kr_debug_print_krdump;

// The command rows of the dumps, "dump span" included, ended by a
// KRCMD_END row; the module's text command table takes them in this order.
extern const krcmd_entry_t kr_dump_cmd_rows[];

// Handlers: 'text' is what follows the command's words, or null.
int kr_l2_table_dump_bd(const char *text);   // -1 without text
int kr_l2_table_dump_all(const char *text);
int kr_card_dump(const char *text);
int kr_port_table_dump(const char *text);    // 1 when the record cannot be allocated
int kr_pc_table_dump(const char *text);
int kr_port_table_mac_dump(const char *text);
int kr_trunk_table_dump(const char *text);   // 1 when the record cannot be allocated
int kr_bd_table_dump(const char *text);
int kr_datapath_print_stats(const char *text);
int kr_porttable_print_stats(const char *text);
int kr_ccheck_port(const char *text);
int kr_ccheck_bd(const char *text);

// One domain's MAC table; one domain with its ports and groups (the domain
// read's error, else the group walk's ending result); one port's three
// views, in full (ccheck 0) or in the check form (1).
void kr_l2_table_dump(uint16_t bd);
int kr_bd_dump(uint32_t bd);
void kr_dump_port_info(uint32_t ltl, uint32_t ccheck);
