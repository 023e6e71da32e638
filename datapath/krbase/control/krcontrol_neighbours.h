// What the control interfaces (notification senders, in-band ports) call of
// other subsystems: the IP database's attach hook and the tunnel module's
// in-band MAC forwarders (krstun_hooks.h).
#pragma once

#include <cstdint>

// Built: the IP database's attach hook (kr_ipdb_attach_notify, kripdb.h).
#include "kripdb.h"

#include "krstun_hooks.h"

// Built: the access lists' commands (kracl_cmds.h).
#include "kracl_cmds.h"

// Handlers of text commands of the switch data (krswitchdata.cpp) and the
// privileged port profiles (krprofile.cpp): each takes the rest of its
// command line.
int switch_cmd_cp_version(const char *args);
int dravik_cmd_profile_print(const char *args);
int switch_cmd_profile(const char *args);
int dravik_cmd_profile_install(const char *args);
int switch_cmd_inband_vlan(const char *args);
int switch_cmd_control_vlan(const char *args);
