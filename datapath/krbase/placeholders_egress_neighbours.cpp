// PLACEHOLDERS for what the port egress stage calls of the text commands'
// switches and the mode's in-band LTL, until they are built.
#include "kr_placeholders.h"
#include "kregress_neighbours.h"


uint32_t kr_get_l2_or_l3_inb_ltl(void)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_get_l2_or_l3_inb_ltl");
    return 12;
}
