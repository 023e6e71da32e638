// PLACEHOLDERS for what the port egress stage calls of the supervisor
// encapsulation, port-channel pinning, MAC moves and the text commands'
// switches, until they are built.
#include "kr_placeholders.h"
#include "kregress_neighbours.h"

#include <string>

uint32_t kr_drop_egress;
uint32_t kr_drop_cpu;

int kr_dbus_decap(kr_packet_ctx_t *ctx, uint32_t mode)
{
    std::string detail = std::to_string(ctx != nullptr ? ctx->dest_ltl : 0) + " " + std::to_string(mode);
    return (int)kr_placeholder_fail("kr_dbus_decap", -1, detail.c_str());
}

void kr_get_avail_pinned_dov_sgid(kr_port_entry_t *source, kr_portchannel_entry_t *, uint32_t *)
{
    kr_placeholder_call("kr_get_avail_pinned_dov_sgid", std::to_string(source != nullptr ? source->ltl : 0).c_str());
}

int kr_get_avail_sgid_and_update(uint32_t pc_ltl, kr_port_entry_t *source)
{
    std::string detail = std::to_string(pc_ltl) + " " + std::to_string(source != nullptr ? source->ltl : 0);
    if (kr_placeholder_call("kr_get_avail_sgid_and_update", detail.c_str()) == -1) return -1;
    if (source == nullptr || !kr_ltl_is_pc(pc_ltl)) return -1;
    const kr_portchannel_entry_t &pce = kr_portchannel_table[pc_ltl - KR_LTL_PC_FIRST];
    uint32_t best = KR_NO_SUB_GROUP;
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) {
        if (pce.num_ports[sg] == 0) continue;
        if (best == KR_NO_SUB_GROUP || pce.num_pinned[sg] < pce.num_pinned[best]) best = sg;
    }
    if (best == KR_NO_SUB_GROUP) return -1;
    source->pinned_sub_grp_id = best;
    return 0;
}

void kr_port_mac_move_cancel(uint32_t ltl)
{
    kr_placeholder_call("kr_port_mac_move_cancel", std::to_string(ltl).c_str());
}

uint32_t kr_get_l2_or_l3_inb_ltl(void)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_get_l2_or_l3_inb_ltl");
    return 12;
}
