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

uint32_t kr_get_l2_or_l3_inb_ltl(void)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_get_l2_or_l3_inb_ltl");
    return 12;
}
