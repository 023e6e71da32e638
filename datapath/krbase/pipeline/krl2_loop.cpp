// Loop-detection exemptions: which frames from the physical network may carry
// a source address learned on a local port (first-hop redundancy, appliances,
// an operator's own rule); and the learning of overlay-decapsulated sources.
#include <cstring>

#include "kr_bytes.h"
#include "krl2_lookup.h"
#include "krl2_lookup_neighbours.h"
#include "krlog.h"
#include "krporttable.h"

#define L2_ERR(...) KR_LOG(kr_debug_print_krlayer2, KR_LVL_LOG, __VA_ARGS__)
#define L2_DEBUG(...) KR_LOG(kr_debug_print_krlayer2, KR_LVL_DEBUG, __VA_ARGS__)

void kr_dis_loop_cfg_encode(const kr_dis_loop_cfg_t *cfg, uint8_t out[KR_DIS_LOOP_CFG_SIZE])
{
    kr_put_le32(out + KR_DLC_PROTOCOLS, cfg->protocols);
    memcpy(out + KR_DLC_MAC_LOW, cfg->mac_low, 6);
    memcpy(out + KR_DLC_MAC_HIGH, cfg->mac_high, 6);
    kr_put_le16(out + KR_DLC_PORT_NO, cfg->port_no);
    kr_put_le16(out + KR_DLC_IP_PROTO, cfg->ip_proto);
    memcpy(out + KR_DLC_DEST_IP, cfg->dest_ip, 4);
}

void kr_dis_loop_cfg_decode(const uint8_t in[KR_DIS_LOOP_CFG_SIZE], kr_dis_loop_cfg_t *cfg)
{
    cfg->protocols = kr_get_le32(in + KR_DLC_PROTOCOLS);
    memcpy(cfg->mac_low, in + KR_DLC_MAC_LOW, 6);
    memcpy(cfg->mac_high, in + KR_DLC_MAC_HIGH, 6);
    cfg->port_no = kr_get_le16(in + KR_DLC_PORT_NO);
    cfg->ip_proto = kr_get_le16(in + KR_DLC_IP_PROTO);
    memcpy(cfg->dest_ip, in + KR_DLC_DEST_IP, 4);
}

namespace {

constexpr uint8_t kVrrpMac[5] = {0x00, 0x00, 0x5E, 0x00, 0x01};
constexpr uint8_t kHsrpMac[5] = {0x02, 0xA7, 0xC3, 0x07, 0xAC};
constexpr uint8_t kQumaMac[5] = {0x02, 0x6D, 0xE4, 0xFE, 0x1B};
constexpr uint32_t kVrrpGroup = 0xE0000012;   // 224.0.0.18
constexpr uint32_t kHsrpGroup = 0xE0000002;   // 224.0.0.2
constexpr uint16_t kHsrpPort = 1985;
constexpr uint8_t kProtoUdp = 17;
constexpr uint8_t kProtoVrrp = 112;
constexpr uint32_t kNetworkHeaders = 0xA0;
constexpr uint32_t kTransportHeader = 0x400;

bool mac_prefix(const uint8_t *mac, const uint8_t (&prefix)[5]) { return memcmp(mac, prefix, 5) == 0; }

bool is_zero(const uint8_t *b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (b[i] != 0) return false;
    }
    return true;
}

// The custom rule; each unmet condition is reported where it fails.
bool custom_rule_hit(const kr_dis_loop_cfg_t &cfg, kr_packet_ctx_t *ctx)
{
    if (cfg.ip_proto != 0 && cfg.ip_proto != ctx->ip_proto) {
        L2_DEBUG("IP Proto does not match %d != %d", (int)cfg.ip_proto, (int)ctx->ip_proto);
        return false;
    }
    if (!is_zero(cfg.dest_ip, 4) && kr_get_be32(cfg.dest_ip) != ctx->ip_da) {
        uint32_t stored;
        memcpy(&stored, cfg.dest_ip, 4);
        L2_DEBUG("IP does not match 0x%x != 0x%x", stored, ctx->ip_da);
        return false;
    }
    // Without a readable transport header the port condition cannot be judged: skipped.
    if (cfg.port_no != 0 && kr_packet_request_headers(ctx, kTransportHeader) != 0 &&
        cfg.port_no != ctx->l4_dport) {
        L2_DEBUG("IP/UDP dest port does not match %d != %d", (int)cfg.port_no, (int)ctx->l4_dport);
        return false;
    }
    if (!is_zero(cfg.mac_high, 6) &&
        (memcmp(ctx->smac, cfg.mac_low, 6) < 0 || memcmp(ctx->smac, cfg.mac_high, 6) > 0)) {
        L2_DEBUG("MAC addr is not in range.");
        return false;
    }
    return true;
}

}  // namespace

uint32_t kr_check_disable_loop_detect(uint32_t ltl, kr_packet_ctx_t *ctx)
{
    uint8_t rec[KR_DIS_LOOP_CFG_SIZE];
    if (kr_get_port_dis_loop_cfg(ltl, rec) != 0) {
        L2_ERR("L2INFRA_CANNOT_GET_DIS_LOOP_DETECT_CFG %s: Can't get cfg for %d", __func__, (int)ltl);
        return 0;
    }
    kr_dis_loop_cfg_t cfg;
    kr_dis_loop_cfg_decode(rec, &cfg);
    if (cfg.protocols == 0) {
        L2_DEBUG("%s: dis-loop-detect is not enabled on %d", __func__, (int)ltl);
        return 0;
    }
    if (kr_packet_request_headers(ctx, kNetworkHeaders) == 0) {
        L2_ERR("L2INFRA_PACKET_PARSE_ERROR %s: Can't parse packet.", __func__);
        return 0;
    }

    if ((cfg.protocols & (KR_DIS_LOOP_VRRP | KR_DIS_LOOP_CARP)) != 0 && ctx->ip_proto == kProtoVrrp &&
        ctx->ip_da == kVrrpGroup && mac_prefix(ctx->smac, kVrrpMac)) {
        L2_DEBUG("%s: VRRP/CARP Packet hit.", __func__);
        return 1;
    }
    if ((cfg.protocols & KR_DIS_LOOP_HSRP) != 0 && ctx->ip_proto == kProtoUdp &&
        kr_packet_request_headers(ctx, kTransportHeader) != 0 && ctx->l4_dport == kHsrpPort &&
        ctx->ip_da == kHsrpGroup && mac_prefix(ctx->smac, kHsrpMac)) {
        L2_DEBUG("%s: HSRP Packet hit.", __func__);
        return 1;
    }
    if ((cfg.protocols & KR_DIS_LOOP_QUMA) != 0 && mac_prefix(ctx->smac, kQumaMac)) {
        L2_DEBUG("%s: QUMA Packet hit.", __func__);
        return 1;
    }
    if ((cfg.protocols & KR_DIS_LOOP_CUSTOM) != 0 && custom_rule_hit(cfg, ctx)) {
        L2_DEBUG("%s: CUSTOM-RP Packet hit.", __func__);
        return 1;
    }
    return 0;
}

int kr_l2_seg_update(uint16_t hwbd, const uint8_t *mac, uint32_t ltl, uint32_t remote_ip, uint32_t allow_move)
{
    if (kr_bd_get_if_in_use(hwbd) == nullptr) {
        L2_ERR("L2INFRA_BD_NOT_FOUND %s: Can't get BD for %d", __func__, (int)hwbd);
        return 0;
    }
    if (kr_get_valid_port_entry(ltl) == nullptr) {
        L2_ERR("L2INFRA_CANNOT_GET_PORT_ENTRY %s: kr_get_ltl_port_entry_valid(%d) = NULL", __func__, (int)ltl);
        return 0;
    }
    uint8_t flags = allow_move != 0 ? IFBAF_MOVE : 0;
    return bridge_rtupdate_with_ip(&ft, mac, 0, flags, ltl, nullptr, 0, hwbd, remote_ip);
}
