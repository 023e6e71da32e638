// The MAC table's and the bridge domains' view of the port table: the one
// place that knows the calling forms of the port-table getters they use.
#include <cstring>

#include "kr_bytes.h"
#include "krl2_neighbours.h"
#include "krpixmtable.h"
#include "krsdp_vsn.h"

// Turns the port table's getters into typed answers for the MAC table. Getters that fill a
// four-byte little-endian buffer are decoded into the caller's integer only after they return 0,
// so a failure passes their code back and leaves the output as it was. The functions keep no state
// and depend on no order of calls.
int kr_l2_port_if_index(uint32_t ltl, uint32_t *out)
{
    uint8_t b[4];
    int rc = kr_get_port_if_index(ltl, b);
    if (rc != 0) return rc;
    *out = kr_get_le32(b);
    return 0;
}

int kr_l2_port_automac_disabled(uint32_t ltl, uint32_t *out)
{
    uint8_t b[4];
    int rc = kr_get_port_automac_learning_disable(ltl, b);
    if (rc != 0) return rc;
    *out = kr_get_le32(b);
    return 0;
}

bool kr_l2_port_is_secure(uint32_t ltl) { return kr_is_port_secure(ltl) != 0; }

void kr_l2_portsec_flags(uint32_t ltl, uint8_t *out) { kr_get_portsec_flags(ltl, out); }

int kr_l2_secure_port_timeout(uint32_t ltl, uint32_t *out)
{
    uint8_t b[4];
    int rc = kr_get_secure_port_timeout(ltl, b);
    if (rc != 0) return rc;
    *out = kr_get_le32(b);
    return 0;
}

int kr_l2_port_pvlan_secondary(uint32_t ltl, uint16_t *out)
{
    uint16_t primary = 0, secondary = 0;
    int rc = kr_get_port_pvlan_host_info(ltl, &primary, &secondary);
    if (rc != 0) return rc;
    *out = secondary;
    return 0;
}

int kr_l2_port_own_mac(uint32_t ltl, uint8_t mac[6])
{
    // The entry lookup yields no failure code, so a null entry is reported as 4 and 'mac' stays
    // unwritten.
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return 4;
    memcpy(mac, entry->mac, 6);
    return 0;
}

void kr_l2_port_gltl(uint32_t ltl, uint32_t *gltl)
{
    // The call's result is not looked at; the zeroed buffer is what makes the answer 0.
    uint8_t b[4] = {0, 0, 0, 0};
    kr_pixm_lltl_get_gltl(ltl, b);
    *gltl = kr_get_le32(b);
}

bool kr_l2_is_service_node_mac(uint16_t bd, const uint8_t *mac) { return kr_vns_sdp_is_node_mac(bd, mac); }
