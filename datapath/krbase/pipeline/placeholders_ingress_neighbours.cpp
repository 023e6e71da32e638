// PLACEHOLDERS for what the port ingress stage calls of subsystems not built
// yet. Per-frame calls note once that they are not built and let the frame
// go on; rare calls are recorded so tests can see and steer them.
#include <string>

#include "kr_placeholders.h"
#include "kringress_neighbours.h"

void kr_vsim_turn_on_stages(kr_packet_ctx_t *) { KR_PLACEHOLDER_NOTE_ONCE("kr_vsim_turn_on_stages"); }

void kr_vsim_set_actual_src_ltl(kr_packet_ctx_t *) { KR_PLACEHOLDER_NOTE_ONCE("kr_vsim_set_actual_src_ltl"); }
