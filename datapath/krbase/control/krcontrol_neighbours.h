// What the control interfaces (notification senders, in-band ports) call of
// other subsystems: the IP database's attach hook and the tunnel module's
// in-band MAC forwarders (krstun_hooks.h).
#pragma once

#include <cstdint>

// Built: the IP database's attach hook (kr_ipdb_attach_notify, kripdb.h).
#include "kripdb.h"

#include "krstun_hooks.h"

// Handlers of text commands whose parts are not built yet (the switch-data
// commands, the access lists, the privileged port profiles): each takes the
// rest of its command line. Placeholders in placeholders_control.cpp: -1.
int switch_cmd_cp_version(const char *args);
int dravik_cmd_list_acls(const char *args);
int dravik_cmd_print_acl(const char *args);
int dravik_cmd_install_pacl(const char *args);
int dravik_cmd_uninstall_pacl(const char *args);
int dravik_cmd_list_pacls(const char *args);
int dravik_cmd_acl_stats(const char *args);
int dravik_cmd_acl_enable_stats(const char *args);
int dravik_cmd_acl_clear_stats(const char *args);
int dravik_cmd_profile_print(const char *args);
int switch_cmd_profile(const char *args);
int dravik_cmd_profile_install(const char *args);
int switch_cmd_inband_vlan(const char *args);
int switch_cmd_control_vlan(const char *args);
