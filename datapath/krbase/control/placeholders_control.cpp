// PLACEHOLDERS for the handlers of text commands that belong to parts not
// built yet: the access lists' commands. Each logs once and answers -1.
#include "kr_placeholders.h"
#include "krcontrol_neighbours.h"

#define PONTAK_NOT_BUILT(fn) \
    int fn(const char *args) { return (int)kr_placeholder_fail(#fn, -1, args); }

PONTAK_NOT_BUILT(dravik_cmd_list_acls)
PONTAK_NOT_BUILT(dravik_cmd_print_acl)
PONTAK_NOT_BUILT(dravik_cmd_install_pacl)
PONTAK_NOT_BUILT(dravik_cmd_uninstall_pacl)
PONTAK_NOT_BUILT(dravik_cmd_list_pacls)
PONTAK_NOT_BUILT(dravik_cmd_acl_stats)
PONTAK_NOT_BUILT(dravik_cmd_acl_enable_stats)
PONTAK_NOT_BUILT(dravik_cmd_acl_clear_stats)
