// PLACEHOLDERS for the handlers of text commands that belong to parts not
// built yet: the switch-data commands, the access lists' commands and the
// privileged port profiles. Each logs once and answers -1.
#include "kr_placeholders.h"
#include "krcontrol_neighbours.h"

#define PONTAK_NOT_BUILT(fn) \
    int fn(const char *args) { return (int)kr_placeholder_fail(#fn, -1, args); }

PONTAK_NOT_BUILT(switch_cmd_cp_version)
PONTAK_NOT_BUILT(dravik_cmd_list_acls)
PONTAK_NOT_BUILT(dravik_cmd_print_acl)
PONTAK_NOT_BUILT(dravik_cmd_install_pacl)
PONTAK_NOT_BUILT(dravik_cmd_uninstall_pacl)
PONTAK_NOT_BUILT(dravik_cmd_list_pacls)
PONTAK_NOT_BUILT(dravik_cmd_acl_stats)
PONTAK_NOT_BUILT(dravik_cmd_acl_enable_stats)
PONTAK_NOT_BUILT(dravik_cmd_acl_clear_stats)
PONTAK_NOT_BUILT(dravik_cmd_profile_print)
PONTAK_NOT_BUILT(switch_cmd_profile)
PONTAK_NOT_BUILT(dravik_cmd_profile_install)
PONTAK_NOT_BUILT(switch_cmd_inband_vlan)
PONTAK_NOT_BUILT(switch_cmd_control_vlan)
