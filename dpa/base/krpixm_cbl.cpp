// A port's forwarding (CBL) state on one VLAN, as the agent's own ports need
// it at start (no supervisor message, so nothing is cached): the state
// written to the data path, with the trunk membership it implies.
#include <cstring>

#include "kr_bytes.h"
#include "kragent.h"
#include "krinbagent.h"
#include "krlog.h"

constexpr uint32_t CBL_REC_LEN = 6;
constexpr uint32_t PORT_MODE_TRUNK = 1;
constexpr uint32_t CBL_NO_TRUNK_UPDATE = 0x10;

#define PIXM_LOG(level, ...) KR_LOG(kr_debug_print_krpixmagent, level, __VA_ARGS__)

static int get_cbl(uint32_t ltl, uint32_t vlan, uint8_t *rec)
{
    memset(rec, 0, CBL_REC_LEN);
    kr_put_le16(rec, (uint16_t)vlan);
    return kr_agent_dpa_call(96, ltl, 3, rec, CBL_REC_LEN, nullptr);
}

int kr_pixm_set_cbl_state(uint32_t, uint32_t ltl, uint32_t vlan, uint32_t state, uint32_t flags)
{
    const char *fn = "kr_pixm_set_cbl_state";
    PIXM_LOG(KR_LVL_DEBUG, "%s(ltl %d, vlan %d, state %d)\n", fn, (int)ltl, (int)vlan, (int)state);
    uint8_t mode[4] = {};
    if (kr_agent_dpa_call(31, ltl, 1, mode, sizeof mode, nullptr) != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_PORTMODE_ERR %s(pixm failed to get port mode ltl %d\n", fn, (int)ltl);
        return 2;
    }
    uint8_t rec[CBL_REC_LEN];
    if (get_cbl(ltl, vlan, rec) != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_CBL_ERR %s: get_cbl failed vlan %d ltl %d\n", fn, (int)vlan, (int)ltl);
        return 2;
    }
    uint8_t old = rec[2];
    if (kr_get_le32(mode) == PORT_MODE_TRUNK && (flags & CBL_NO_TRUNK_UPDATE) == 0 && (old == 0) != (state == 0)) {
        uint8_t v[4];
        kr_put_le32(v, vlan);
        kr_agent_dpa_call(old == 0 ? 97 : 98, ltl, 2, v, sizeof v, nullptr);
    }
    // Access and private-VLAN membership concerns ports from LTL 17 on, which
    // the port agent owns; the agent's own ports lie below.
    if (get_cbl(ltl, vlan, rec) != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_PORTMODE_ERR %s(pixm failed to get cbl state ltl %d \n", fn, (int)ltl);
        return 2;
    }
    rec[2] = (uint8_t)state;
    kr_put_le16(rec + 4, (uint16_t)flags);
    if (kr_agent_dpa_call(74, ltl, 2, rec, CBL_REC_LEN, nullptr) != 0) {
        PIXM_LOG(KR_LVL_LOG, "DPA_CBL_ERR %s(pixm failed to set cbl state ltl %d \n", fn, (int)ltl);
        return 2;
    }
    return 0;
}
