// The per-port feature settings: one value (or the loop-detection exemption
// record) per command, recorded in the sender's configuration cache and
// programmed into the data path when the cache says so.
#include <cstring>

#include "krdov_cache.h"
#include "krportagent.h"

namespace {

constexpr uint32_t SUB_ISCSI_MP = 36, SUB_UUFB = 37, SUB_L2LISP = 38, SUB_SMAC_LEARN = 50, SUB_LOOP_DET = 51,
                   SUB_L3VNS = 52, SUB_MULTI_MAC = 64;
constexpr uint32_t LOOP_CUSTOM = 0x1, LOOP_VRRP = 0x2, LOOP_CARP = 0x4, LOOP_HSRP = 0x8, LOOP_QUMA = 0x10;

int cache_feature(mts_msg_t *msg, uint32_t ltl, uint32_t sub_type, const void *value)
{
    kr_cfg_spec_t item = {};
    item.msg = msg;
    item.ltl_or_vlan = ltl;
    item.cfg_type = KR_CFG_TYPE_INTF;
    item.sub_type = sub_type;
    item.value = value;
    return kr_dov_cache_update(&item);
}

int cache_enable(mts_msg_t *msg, uint32_t ltl, uint32_t sub_type, uint32_t value)
{
    int rc = cache_feature(msg, ltl, sub_type, &value);
    PORT_LOG(KR_LVL_DEBUG, "After cache update: ltl %u enable %u retval %u\n", (unsigned)ltl, (unsigned)value,
             (unsigned)rc);
    return rc;
}

const char *on_off(uint32_t value) { return value != 0 ? "ENABLED" : "DISABLED"; }
const char *off_on(uint32_t value) { return value != 0 ? "DISABLED" : "ENABLED"; }

struct feature_t {
    uint32_t cmd;
    int (*cache)(mts_msg_t *, uint32_t, uint32_t);
    uint32_t op;
    const char *failed;   // with the value and the LTL
};

const feature_t features[] = {
    {RIX_PORT_CMD_ISCSI_MULTIPATH, kr_update_port_iscsi_multipath_cache, 385,
     "DPA_INTERNAL_WARN Setting iscsi-multipath %d failed for %d\n"},
    {RIX_PORT_CMD_VN_SEGMENT, kr_update_port_l2lisp_cache, 626, "DPA_INTERNAL_WARN Setting L2 LISP %d failed for %d\n"},
    {RIX_PORT_CMD_UUFB_DISABLE, kr_update_port_uufb_override, 644,
     "DPA_INTERNAL_WARN Setting UUFB override %d failed for %d\n"},
    {RIX_PORT_CMD_AUTO_SMAC_LEARN_DISABLE, kr_update_port_disable_smac_learning_cache, 634,
     "DPA_INTERNAL_WARN Setting auto_smac_learning %d failed for %d\n"},
    {RIX_PORT_CMD_L3VNSERVICE, kr_update_port_l3vnservice_cache, 681,
     "DPA_INTERNAL_WARN Setting L3 VNSERVICE %d failed for %d\n"},
    {RIX_PORT_CMD_MULTI_MAC, kr_update_port_multimac_cache, 735, "DPA_INTERNAL_WARN Setting Multi-MAC %d failed for %d\n"},
};

const feature_t *feature_of(uint32_t cmd)
{
    for (const feature_t &f : features)
        if (f.cmd == cmd) return &f;
    return nullptr;
}

int dpa_set(uint32_t op, uint32_t ltl, void *buf, uint32_t size)
{
    if (kr_agent_dpa_call == nullptr) return 2;
    return kr_agent_dpa_call(op, ltl, 2, buf, size, nullptr);
}

void log_command(uint32_t if_index, uint32_t cmd, uint32_t value, uint32_t ltl)
{
    const char *fn = "kr_port_cfg_interface";
    switch (cmd) {
    case RIX_PORT_CMD_ISCSI_MULTIPATH:
        PORT_LOG(KR_LVL_DEBUG, "%s: if_index 0x%x, RIX_PORT_CMD_ISCSI_MULTIPATH, enable %u, ltl %d\n", fn,
                 (unsigned)if_index, (unsigned)value, (int)ltl);
        break;
    case RIX_PORT_CMD_VN_SEGMENT:
        PORT_LOG(KR_LVL_DEBUG, "%s: if_index 0x%x, RIX_PORT_CMD_VN_SEGMENT, enable %u, ltl %d\n", fn,
                 (unsigned)if_index, (unsigned)value, (int)ltl);
        break;
    case RIX_PORT_CMD_UUFB_DISABLE:
        PORT_LOG(KR_LVL_DEBUG, "%s: if_index 0x%x, RIX_PORT_CMD_UUFB_DISABLE, UUFB override %s, ltl %d\n", fn,
                 (unsigned)if_index, on_off(value), (int)ltl);
        break;
    case RIX_PORT_CMD_AUTO_SMAC_LEARN_DISABLE:
        PORT_LOG(KR_LVL_DEBUG,
                 "%s: if_index 0x%x, RIX_PORT_CMD_AUTO_SMAC_LEARN_DISABLE,auto static mac learning %s, ltl %d\n", fn,
                 (unsigned)if_index, off_on(value), (int)ltl);
        break;
    case RIX_PORT_CMD_DISABLE_LOOP_DETECT:
        PORT_LOG(KR_LVL_DEBUG, "%s: if_index 0x%x,RIX_PORT_CMD_DISABLE_LOOP_DETECT\n", fn, (unsigned)if_index);
        break;
    case RIX_PORT_CMD_L3VNSERVICE:
        PORT_LOG(KR_LVL_DEBUG, "%s: if_index 0x%x, RIX_PORT_CMD_L3VNSERVICE, enable %u, ltl %d\n", fn,
                 (unsigned)if_index, (unsigned)value, (int)ltl);
        break;
    case RIX_PORT_CMD_MULTI_MAC:
        PORT_LOG(KR_LVL_DEBUG, "%s: if_index 0x%x, RIX_PORT_CMD_MULTI_MAC, enable %u, ltl %d\n", fn, (unsigned)if_index,
                 (unsigned)value, (int)ltl);
        break;
    default: break;
    }
}

}  // namespace

int kr_update_port_iscsi_multipath_cache(mts_msg_t *msg, uint32_t ltl, uint32_t enable)
{
    int rc = cache_feature(msg, ltl, SUB_ISCSI_MP, &enable);
    PORT_LOG(KR_LVL_DEBUG, "After cache update: ltl %u iscsi_mp_enable %u retval %u\n", (unsigned)ltl, (unsigned)enable,
             (unsigned)rc);
    return rc;
}

int kr_update_port_l2lisp_cache(mts_msg_t *msg, uint32_t ltl, uint32_t enable)
{
    return cache_enable(msg, ltl, SUB_L2LISP, enable);
}

int kr_update_port_uufb_override(mts_msg_t *msg, uint32_t ltl, uint32_t override)
{
    int rc = cache_feature(msg, ltl, SUB_UUFB, &override);
    PORT_LOG(KR_LVL_DEBUG, "After cache update: ltl %u uufb_override %s retval %u\n", (unsigned)ltl, on_off(override),
             (unsigned)rc);
    return rc;
}

int kr_update_port_disable_smac_learning_cache(mts_msg_t *msg, uint32_t ltl, uint32_t disable)
{
    int rc = cache_feature(msg, ltl, SUB_SMAC_LEARN, &disable);
    PORT_LOG(KR_LVL_DEBUG, "After cache update: ltl %u static mac learning %s retval %u\n", (unsigned)ltl,
             off_on(disable), (unsigned)rc);
    return rc;
}

int kr_update_port_dis_loop_detect_cache(mts_msg_t *msg, uint32_t ltl, rix_agents_loop_dis_cfg_t *record)
{
    int rc = cache_feature(msg, ltl, SUB_LOOP_DET, record);
    PORT_LOG(KR_LVL_DEBUG, "After cache update: ltl %u, retval %u:\n", (unsigned)ltl, (unsigned)rc);
    kr_print_dis_loop_cfg(record);
    return rc;
}

int kr_update_port_l3vnservice_cache(mts_msg_t *msg, uint32_t ltl, uint32_t enable)
{
    return cache_enable(msg, ltl, SUB_L3VNS, enable);
}

int kr_update_port_multimac_cache(mts_msg_t *msg, uint32_t ltl, uint32_t enable)
{
    return cache_enable(msg, ltl, SUB_MULTI_MAC, enable);
}

void kr_print_dis_loop_cfg(const rix_agents_loop_dis_cfg_t *record)
{
    if (record == nullptr) return;
    const uint32_t mask = record->protocols;
    PORT_LOG(KR_LVL_DEBUG, "Protocols: %s%s%s%s%s\n", (mask & LOOP_VRRP) != 0 ? "VRRP " : "",
             (mask & LOOP_CARP) != 0 ? "CARP " : "", (mask & LOOP_HSRP) != 0 ? "HSRP " : "",
             (mask & LOOP_QUMA) != 0 ? "QUMA " : "", (mask & LOOP_CUSTOM) != 0 ? "CUST-RP:" : "");
    if ((mask & LOOP_CUSTOM) == 0) return;
    const uint8_t *a = record->mac_start, *b = record->mac_end;
    PORT_LOG(KR_LVL_DEBUG, "\tmac_range: %02x:%02x:%02x:%02x:%02x:%02x-%02x:%02x:%02x:%02x:%02x:%02x\n", a[0], a[1], a[2],
             a[3], a[4], a[5], b[0], b[1], b[2], b[3], b[4], b[5]);
    uint8_t ip[4];
    memcpy(ip, &record->dst_ipv4, sizeof ip);   // network order: the bytes as they lie
    PORT_LOG(KR_LVL_DEBUG, "\tdest_ip: %d.%d.%d.%d\n", ip[0], ip[1], ip[2], ip[3]);
    PORT_LOG(KR_LVL_DEBUG, "\tip_proto: %d, port_no: %d\n", (int)record->ip_protocol, (int)record->port_number);
}

void kr_port_cfg_feature_cmd(mts_msg_t *msg, uint32_t if_index, uint32_t ltl, const rix_agents_port_cmd_t *c)
{
    if (c == nullptr) return;
    const uint32_t value = kr_port_cmd_value(c);
    log_command(if_index, c->cmd, value, ltl);
    if (c->cmd == RIX_PORT_CMD_DISABLE_LOOP_DETECT) {
        rix_agents_loop_dis_cfg_t record;
        static_assert(sizeof record <= sizeof c->param);
        memcpy(&record, c->param, sizeof record);
        kr_print_dis_loop_cfg(&record);
        if (kr_update_port_dis_loop_detect_cache(msg, ltl, &record) == 0 && dpa_set(665, ltl, &record, sizeof record) != 0)
            PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN Setting dis-loop-det cfg failed for %d\n", (int)ltl);
        return;
    }
    const feature_t *f = feature_of(c->cmd);
    if (f == nullptr) return;
    if (f->cache(msg, ltl, value) != 0) return;
    uint8_t b[4];
    kr_put_le32(b, value);
    if (dpa_set(f->op, ltl, b, sizeof b) != 0) PORT_LOG(KR_LVL_LOG, f->failed, (int)value, (int)ltl);
}
