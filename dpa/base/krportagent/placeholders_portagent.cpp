// The port agent's parts that are not built yet. Each logs that it is not
// built and answers its failure code: a handler sends no answer, a record
// that cannot be found is not found, a sender sends nothing.
#include "krportagent.h"
#include "placeholders_hook.h"

static void not_built(const char *fn) { kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "%s: not built yet", fn); }

static int not_built_handler(const char *fn)
{
    not_built(fn);
    return -1;
}

// The attach acknowledgements, the pending list and the debug commands.
int kr_port_att_det_ack_handler(mts_msg_t *, uint32_t, uint8_t *, uint32_t) { return not_built_handler(__func__); }
int kr_port_att_update_ack_handler(mts_msg_t *, uint32_t, uint8_t *, uint32_t) { return not_built_handler(__func__); }
int kr_port_attach_pending_get_info_req_handler(mts_msg_t *, uint32_t, uint8_t *, uint32_t)
{
    return not_built_handler(__func__);
}
int kr_port_debug_attach_dump(if_index_t) { return not_built_handler(__func__); }
int kr_port_debug_attach_mask(if_index_t) { return not_built_handler(__func__); }
int kr_port_debug_attach_unmask(if_index_t) { return not_built_handler(__func__); }

// Sub-groups.
// Tests watch these through kr_placeholder_hook.
void kr_port_cfg_sgid_cmd(mts_msg_t *, rix_agents_port_cmd_intf_entry_t *, uint32_t ltl, const rix_agents_port_cmd_t *c,
                          kr_port_entry_info_t *, uint32_t entry_index, uint32_t)
{
    kr_placeholder_call(__func__, 0, ltl, c != nullptr ? c->cmd : 0, entry_index);
}

// Port channels and per-VLAN forwarding.
// The sub-group cache of a port: nothing recorded, so nothing to program.
int kr_update_port_sgid_cache(mts_msg_t *, uint32_t ltl, uint32_t sgid)
{
    return kr_placeholder_call(__func__, -1, ltl, sgid);
}

