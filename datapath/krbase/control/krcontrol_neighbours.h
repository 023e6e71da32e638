// What the control interfaces (notification senders, in-band ports) call of
// subsystems not built yet: the IP database's attach hook (a placeholder in
// placeholders_ipsnoop.cpp until its subsystem builds it). The tunnel
// module's in-band MAC forwarders are in krstun_hooks.h.
#pragma once

#include <cstdint>

// Learns or forgets the addresses kept for the port of a 457-byte attach
// record; called only once the attach notification was queued.
void kr_ipdb_attach_notify(const uint8_t *record);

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
