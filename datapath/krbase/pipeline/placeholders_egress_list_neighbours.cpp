// PLACEHOLDERS for what the egress list and rewrite stages call of the
// overlay, until it is built: no late segmentation.
#include "kr_placeholders.h"
#include "kregress_list_neighbours.h"

uint32_t vxlan_late_tso(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("vxlan_late_tso");
    return 0;
}
