// The layer-2 agent's rows of its opcode table whose Parts are not built yet
// (the VTEP lists and updates, private-VLAN association and VLAN-to-segment
// maps, aging, flood blocking, the VFF gateway and port-channel load
// balancing), and the callback of the
// host's VTEP-list notification. Each logs that it is not built and answers
// nothing; tests watch them through kr_placeholder_hook.
#include "krl2agent.h"
#include "placeholders_hook.h"

int kr_l2_agent_vtep_update(mts_msg_t *, uint32_t opcode, uint8_t *, uint32_t length)
{
    return kr_placeholder_call(__func__, 0, opcode, length);
}
int kr_l2_agent_vtep_get_update(mts_msg_t *, uint32_t opcode, uint8_t *, uint32_t length)
{
    return kr_placeholder_call(__func__, 0, opcode, length);
}
int kr_l2_agent_rix_mgr_vlan_vxlan_mapping_config(mts_msg_t *, uint32_t opcode, uint8_t *, uint32_t length)
{
    return kr_placeholder_call(__func__, 0, opcode, length);
}
int kr_l2_agent_pvlan_associate(mts_msg_t *, uint32_t opcode, uint8_t *, uint32_t length)
{
    return kr_placeholder_call(__func__, 0, opcode, length);
}
int kr_l2_agent_pc_set_load_balance(mts_msg_t *, uint32_t opcode, uint8_t *, uint32_t length)
{
    return kr_placeholder_call(__func__, 0, opcode, length);
}
int kr_l2_agent_aging_cfg(mts_msg_t *, uint32_t opcode, uint8_t *, uint32_t length)
{
    return kr_placeholder_call(__func__, 0, opcode, length);
}
int kr_l2_agent_uufb_cfg(mts_msg_t *, uint32_t opcode, uint8_t *, uint32_t length)
{
    return kr_placeholder_call(__func__, 0, opcode, length);
}
int kr_l2_agent_show_pc_ldbal_fwd(mts_msg_t *, uint32_t opcode, uint8_t *, uint32_t length)
{
    return kr_placeholder_call(__func__, 0, opcode, length);
}
int kr_l2_agent_set_vff_config(mts_msg_t *, uint32_t opcode, uint8_t *, uint32_t length)
{
    return kr_placeholder_call(__func__, 0, opcode, length);
}
int kr_process_vtep_list_notif(void *) { return kr_placeholder_call(__func__, 0); }
