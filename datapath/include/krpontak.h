// The module's text command interface "pontak": a command table for
// bringing the switch up and looking into it without the agent (bridge
// domains, ports, the host card's identity, fake attach notifications, packet
// print and drop switches, table dumps). The module's start does not create
// its entry, so it is reached only by calling the functions below.
//
// Commands run in the caller's context, one line after another; each
// operation they call takes its own locks.
#pragma once

#include <cstdint>

#include "kr_infra_module.h"
#include "krcmd.h"

extern uint32_t kr_debug_print_pontak_proc;

constexpr uint32_t PONTAK_CMD_ROWS = 80;
extern const krcmd_entry_t pontak_cmd_table[];

// Creates the text entry "pontak" with the handlers below: 0, or -1.
int pontak_procfs_init(void);
// Destroys the entry when one was created.
void pontak_procfs_exit(void);
// The entry's read: the table's help, bounded by 'length'; sets '*eof'.
int pontak_read_proc(char *buffer, int length, int *eof);
// The entry's write: every command line of the buffer run; the whole length taken.
int pontak_write_proc(const char *buffer, int length);

// The LTL an interface name means (its first word), or 0.
uint32_t pontak_ifname_to_ltl(const char *name);

