// PLACEHOLDER for the host switch integration's RARP announcement sender,
// until the frame injection layer is built. It records each call as
// "ltl vlan hw aa:bb:cc:dd:ee:ff" and sends nothing.
#include <cstdio>
#include <string>

#include "kr_placeholders.h"
#include "krinject_neighbours.h"

void dravik_send_mac_move_ltl(uint32_t ltl, const uint8_t *mac, uint32_t vlan, uint32_t hw_vlan_rx)
{
    char text[64];
    if (mac == nullptr)
        snprintf(text, sizeof text, "%u %u %u none", ltl, vlan, hw_vlan_rx);
    else
        snprintf(text, sizeof text, "%u %u %u %02x:%02x:%02x:%02x:%02x:%02x", ltl, vlan, hw_vlan_rx, mac[0], mac[1],
                 mac[2], mac[3], mac[4], mac[5]);
    kr_placeholder_call("dravik_send_mac_move_ltl", text);
}
