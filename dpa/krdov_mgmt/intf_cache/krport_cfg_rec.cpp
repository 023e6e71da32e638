// Sending, tracing and the reset of a port through the port configuration
// record.
#include "krport_cfg_rec.h"

#include "aipc.h"
#include "krdovinfo_api.h"
#include "krintf_log.h"

namespace {

constexpr uint32_t kOpSetPortConfig = 363;
constexpr uint32_t kOpPcRemovePrivConfig = 364;
constexpr uint32_t kCopyIn = 2;
constexpr uint32_t kFirstPcLtl = 561, kLastPcLtl = 568;
constexpr uint32_t kAdminDown = 2;   // the data path takes 1 up, 2 down; 0 is no state

int dpa(uint32_t op, uint32_t arg, void *buf, uint32_t size)
{
    if (kr_agent_dpa_call == nullptr) return 2;
    return kr_agent_dpa_call(op, arg, kCopyIn, buf, size, nullptr);
}

// The trace lines of a record, in the order they are printed; width 0 has
// no value.
struct trace_line {
    const char *fmt;
    uint32_t flag, offset, width;
};
constexpr trace_line trace_lines[] = {
    {"Port mode = flag(%d), val(%d)\n", KR_PCFG_F_PORT_MODE, KR_PCFG_PORT_MODE, 4},
    {"Port MTU = flag(%d), val(%d)\n", KR_PCFG_F_MTU, KR_PCFG_MTU, 4},
    {"Port autoneg = flag(%d), val(%d)\n", KR_PCFG_F_AUTONEG, KR_PCFG_AUTONEG, 4},
    {"Port speed = flag(%d), val(%d)\n", KR_PCFG_F_SPEED, KR_PCFG_SPEED, 4},
    {"Port duplex = flag(%d), val(%d)\n", KR_PCFG_F_DUPLEX, KR_PCFG_DUPLEX, 4},
    {"Port admin state = flag(%d), val(%d)\n", KR_PCFG_F_ADMIN_STATE, KR_PCFG_ADMIN_STATE, 4},
    {"Port PC LTL = flag(%d), val(%d)\n", KR_PCFG_F_PC_LTL, KR_PCFG_PC_LTL, 4},
    {"Port VLAN = flag(%d), val(%d)\n", KR_PCFG_F_PORT_VLAN, KR_PCFG_PORT_VLAN, 4},
    {"Port VLAN List = flag(%d)\n", KR_PCFG_F_VLAN_LIST, 0, 0},
    {"Port PVLAN List = flag(%d)\n", KR_PCFG_F_PVLAN_LIST, 0, 0},
    {"sgid = flag(%d), val(%d)\n", KR_PCFG_F_SGID, KR_PCFG_SGID, 4},
    {"pinned sgid = flag(%d)\n", KR_PCFG_F_PINNED_SGIDS, 0, 0},
    {"Psec enable = flag(%d), val(%d)\n", KR_PCFG_F_PSEC_ENABLE, KR_PCFG_PSEC_ENABLE, 4},
    {"Psec learn = flag(%d), val(%d)\n", KR_PCFG_F_PSEC_LEARN, KR_PCFG_PSEC_LEARN, 4},
    {"Psec max address = flag(%d), val(%d)\n", KR_PCFG_F_PSEC_MAX_ADDR, KR_PCFG_PSEC_MAX_ADDR, 4},
    {"Psec aging time = flag(%d), val(%d)\n", KR_PCFG_F_PSEC_AGE_TIME, KR_PCFG_PSEC_AGE_TIME, 4},
    {"Psec aging type = flag(%d), val(%d)\n", KR_PCFG_F_PSEC_AGE_TYPE, KR_PCFG_PSEC_AGE_TYPE, 4},
    {"Psec sticky = flag(%d), val(%d)\n", KR_PCFG_F_PSEC_STICKY, KR_PCFG_PSEC_STICKY, 4},
    {"dhcps_trust = flag(%d), val(%d)\n", KR_PCFG_F_DHCPS_TRUST, KR_PCFG_DHCPS_TRUST, 1},
    {"dhcps_rate = flag(%d), val(%d)\n", KR_PCFG_F_DHCPS_RATE, KR_PCFG_DHCPS_RATE, 4},
    {"dai_trust = flag(%d), val(%d)\n", KR_PCFG_F_DAI_TRUST, KR_PCFG_DAI_TRUST, 1},
    {"dai_rate = flag(%d), val(%d)\n", KR_PCFG_F_DAI_RATE, KR_PCFG_DAI_RATE, 4},
    {"ipsg_state = flag(%d), val(%d)\n", KR_PCFG_F_IPSG, KR_PCFG_IPSG, 1},
    {"iscsi mp = flag(%d), val(%d)\n", KR_PCFG_F_ISCSI_MP, KR_PCFG_ISCSI_MP, 4},
    {"UUFB Override = flag(%d), val(%d)\n", KR_PCFG_F_UUFB_OVERRIDE, KR_PCFG_UUFB_OVERRIDE, 4},
    {"Auto static mac learning disable = flag(%d), val(%d)\n", KR_PCFG_F_AUTO_SMAC_DISABLE,
     KR_PCFG_AUTO_SMAC_DISABLE, 4},
    {"Port SGT = flag(%d), val(%d)\n", KR_PCFG_F_SGT, KR_PCFG_SGT, 2},
    {"Port Multi Mac capable = flag(%d), val(%d)\n", KR_PCFG_F_MULTI_MAC, KR_PCFG_MULTI_MAC, 1},
};

uint32_t value_of(const kr_port_config_t *rec, const trace_line &l)
{
    switch (l.width) {
    case 1: return kr_pcfg_u8(rec, l.offset);
    case 2: return kr_pcfg_u16(rec, l.offset);
    default: return kr_pcfg_u32(rec, l.offset);
    }
}

void pinned_none(kr_port_config_t *rec)
{
    uint32_t none[KR_PORT_CFG_PINNED_SGIDS];
    for (uint32_t &id : none) id = KR_PORT_CFG_NO_SGID;
    kr_pcfg_put_pinned_sgids(rec, none);
}

}  // namespace

// ---- The record ----------------------------------------------------------------------

int kr_send_port_config(kr_port_config_t *rec, uint32_t ltl)
{
    if (rec == nullptr) return 2;
    return dpa(kOpSetPortConfig, ltl, rec->bytes, KR_PORT_CFG_REC_SIZE);
}

void kr_debug_print_port_config(const kr_port_config_t *rec, uint32_t ltl)
{
    if (rec == nullptr) return;
    if ((kr_debug_print_krintf_cache & KR_LVL_DEBUG) == 0 && kr_rix_rt_info.cache_debug == 0) return;
    INTF_TRACE("Pushing down port config for ltl %d\n", (int)ltl);
    for (const trace_line &l : trace_lines) {
        if (l.width == 0)
            kr_cache_trace(kr_debug_print_krintf_cache, __func__, __LINE__, l.fmt, kr_pcfg_flag(rec, l.flag));
        else
            kr_cache_trace(kr_debug_print_krintf_cache, __func__, __LINE__, l.fmt, kr_pcfg_flag(rec, l.flag),
                           (int)value_of(rec, l));
    }
}

void kr_cleanup_port_config(uint32_t ltl)
{
    INTF_TRACE("Cleaning up config for ltl %d\n", (int)ltl);
    if (ltl >= kFirstPcLtl && ltl <= kLastPcLtl) {
        INTF_TRACE("Removing priv config for pc lltl %d\n", (int)ltl);
        uint8_t zero[4] = {};
        dpa(kOpPcRemovePrivConfig, ltl, zero, sizeof zero);
    }

    kr_port_config_t rec;
    // The lists, the pinning and the bindings go while the port keeps its mode.
    kr_pcfg_zero(&rec);
    kr_pcfg_put_u32(&rec, KR_PCFG_LTL, ltl);
    kr_pcfg_put_u32(&rec, KR_PCFG_SGID, KR_PORT_CFG_NO_SGID);
    pinned_none(&rec);
    for (uint32_t flag : {KR_PCFG_F_VLAN_LIST, KR_PCFG_F_PVLAN_LIST, KR_PCFG_F_SGID, KR_PCFG_F_PINNED_SGIDS,
                          KR_PCFG_F_ISCSI_MP, KR_PCFG_F_L2LISP, KR_PCFG_F_L3VNSERVICE, KR_PCFG_F_VNS_ORG,
                          KR_PCFG_F_SVC_BIND})
        kr_pcfg_set_flag(&rec, flag);
    if (kr_send_port_config(&rec, ltl) != 0)
        INTF_FAIL("Error in cleaning up VLAN LIST, PVLAN List and Pinned SGID for LTL %d\n", (int)ltl);

    // Then every field to its default; every flag byte is set.
    kr_pcfg_zero(&rec);
    memset(rec.bytes + KR_PCFG_FLAGS, 1, KR_PORT_CFG_VLANS);
    kr_pcfg_put_u32(&rec, KR_PCFG_LTL, ltl);
    kr_pcfg_put_u32(&rec, KR_PCFG_PORT_MODE, 0);
    kr_pcfg_put_u32(&rec, KR_PCFG_MTU, 1500);
    kr_pcfg_put_u32(&rec, KR_PCFG_AUTONEG, 1);
    kr_pcfg_put_u32(&rec, KR_PCFG_DUPLEX, 1);
    kr_pcfg_put_u32(&rec, KR_PCFG_SPEED, 1000);
    kr_pcfg_put_u32(&rec, KR_PCFG_ADMIN_STATE, kAdminDown);
    kr_pcfg_put_u32(&rec, KR_PCFG_PC_LTL, 0);
    kr_pcfg_put_u32(&rec, KR_PCFG_PORT_VLAN, 1);
    kr_pcfg_put_u32(&rec, KR_PCFG_SGID, KR_PORT_CFG_NO_SGID);
    pinned_none(&rec);
    if (kr_send_port_config(&rec, ltl) != 0) INTF_FAIL("Error in cleaning up port config for ltl %d\n", (int)ltl);
}
