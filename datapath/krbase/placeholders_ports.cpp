// PLACEHOLDERS for the port-table features that the MAC table and the bridge
// domains call and that are not built yet: port security, port-channel
// membership counts, in-band uplinks and supervisor VLANs, iSCSI pinning, MAC
// moves and VLAN-to-segment mappings. The getters answer as their contracts say
// from the port-table entries, the port-channel table and the card record
// that exist; the actions record their calls and answer 0 unless a test sets
// a result.
#include <cstring>
#include <string>

#include "kr_bytes.h"
#include "kr_placeholders.h"
#include "krbd_neighbours.h"
#include "krcard.h"
#include "krl2_neighbours.h"
#include "krl2table.h"
#include "krporttable.h"

int kr_inb_phys_find_first_port(uint32_t *ltl)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_inb_phys_find_first_port");
    if (ltl == nullptr) return -1;
    for (uint32_t i = 0; i < 8; i++) {
        uint32_t l = kr_inb_phys_port_table.ltl[i];
        if (l != 0 && kr_get_uplink_link_state(l) == 1 && kr_get_port_platform_device(l) != nullptr) {
            *ltl = l;
            return 0;
        }
    }
    *ltl = 0;
    return -1;
}

// Layer-2 mode: the card record's VLANs.
uint32_t kr_get_l2_or_l3_packet_vlan(void)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_get_l2_or_l3_packet_vlan");
    return kr_card.packet_vlan;
}

uint32_t kr_get_l2_or_l3_control_vlan(void)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_get_l2_or_l3_control_vlan");
    return kr_card.control_vlan;
}

