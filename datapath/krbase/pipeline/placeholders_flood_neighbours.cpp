// PLACEHOLDERS for what flooding reads of the virtual zones, until they are built.
#include "kr_placeholders.h"
#include "krflood_neighbours.h"

#include <string>

uint32_t kr_vsim_is_vzone_enabled(uint32_t zone, uint16_t)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_vsim_is_vzone_enabled");
    if (zone > 7) return 0;
    const kr_vzone_t *z = vzone_table[zone];
    return z != nullptr && z->enabled == 1 ? 1 : 0;
}

