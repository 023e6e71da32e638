// The layer-2 agent's rows of its opcode table not built yet (the VTEP lists
// and updates), and the callback of the host's VTEP-list notification. Each
// logs that it is not built and answers nothing; tests watch them through
// kr_placeholder_hook.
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
int kr_process_vtep_list_notif(void *) { return kr_placeholder_call(__func__, 0); }
