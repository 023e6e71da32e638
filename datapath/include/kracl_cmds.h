// The ACL engine's inspection commands: the eight "acl" rows of the module's
// text command table and operation 310, the classifier printer for the
// tools. They write to the module's log and change nothing, except the
// statistics reset.
#pragma once

#include <cstdint>

// Each takes the text after its keywords (null or empty: nothing is done)
// and returns 0.
int dravik_cmd_list_acls(const char *args);
int dravik_cmd_print_acl(const char *args);
int dravik_cmd_install_pacl(const char *args);
int dravik_cmd_uninstall_pacl(const char *args);
int dravik_cmd_list_pacls(const char *args);
int dravik_cmd_acl_stats(const char *args);
int dravik_cmd_acl_enable_stats(const char *args);
// Zeroes the list's totals and rule counters under its statistics lock; the
// entry keeps its counter count.
int dravik_cmd_acl_clear_stats(const char *args);

// 310: u32 local id in; its classifier into the log. 2 without buffer, else 0.
uint32_t kr_print_acl(uint32_t arg, const void *buf);
