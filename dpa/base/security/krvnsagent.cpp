// The service-node agent's start and staged exit, its handler table, the
// configuration handlers (service bridge domain, nodes, paths, port bindings
// and organisation flags), the common answer and the IP database's address
// changes sent to the supervisors (krvnsagent.h).
#include "krvnsagent.h"

#include <climits>
#include <cstring>

#include "kr_bytes.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krdpanotify.h"
#include "krheap.h"
#include "kripdbagent.h"
#include "krlog.h"
#include "krportagent.h"
#include "krtbl_caches.h"
#include "vns_agent_codecs.h"

#define VNS_ERR(...) KR_LOG(kr_debug_print_krsdpagent, KR_LVL_LOG, __VA_ARGS__)
#define VNS_DBG(...) KR_LOG(kr_debug_print_krsdpagent, KR_LVL_DEBUG, __VA_ARGS__)

const kr_agent_handler_entry_t kr_vns_sdp_agent_handler[] = {
    {0x27801, kr_vns_sdp_agent_globalcfg},
    {0x27802, kr_vns_sdp_agent_vsn_cfg},
    {0x27803, kr_vns_sdp_agent_port_qbcbind_cfg},
    {0x27804, kr_vns_sdp_agent_debug},
    {0x27814, kr_vns_sdp_agent_vsninfo},
    {0x2781d, kr_vns_sdp_agent_vsvc_info},
    {0x27815, kr_vns_sdp_agent_vsn_stats},
    {0x27816, kr_vns_sdp_agent_port_org_cfg},
    {0x27817, kr_vns_sdp_agent_vsn_conn},
    {0x2781e, kr_vns_sdp_agent_vsvc_conn},
    {0x27818, kr_vns_sdp_agent_vsn_ping},
    {0x2781b, kr_vns_sdp_agent_qbcpath_cfg},
    {0, nullptr},
};

namespace {

constexpr uint32_t kRcOk = 0, kRcNotAllowed = 1, kRcNodePath = 6, kRcPort = 7;
constexpr uint32_t kSubVsnAdd = 53, kSubVsnDel = 54, kSubPathAdd = 55, kSubPathDel = 56, kSubOrg = 57,
                   kSubBind = 58;
constexpr uint32_t kServicePortLtl = 6;
constexpr uint32_t kProbePeriodUs = 60000000;
constexpr uint32_t kMaxNode = 255, kMaxPath = 511;
constexpr uint16_t kTlvServices = 117, kTlvServiceCount = 125, kTlvPathIndex = 91;

bool ping_reply_registered = false;

int dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size)
{
    return kr_agent_dpa_call != nullptr ? kr_agent_dpa_call(op, arg, flags, buf, size, nullptr) : (int)KR_DPA_BAD_ARG;
}

uint32_t card_number(void)
{
    uint8_t w[4] = {};
    (void)dpa(KR_OP_GET_CARD_NUMBER, 0, KR_DPA_COPY_OUT, w, sizeof w);
    return kr_get_le32(w);
}

// The hardware bridge domain of a software one (op 623); false when it has none.
bool hwbd_of(uint32_t sw_bd, uint32_t *hw_bd)
{
    uint8_t rec[KR_BD_INFO_SIZE] = {};
    kr_put_le32(rec + KR_BDI_SWBD, sw_bd);
    if (dpa(KR_OP_GET_HWBD_FOR_SWBD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, rec, sizeof rec) != 0) return false;
    *hw_bd = kr_get_le32(rec + KR_BDI_HWBD);
    return true;
}

// The service bridge domain: the one of the service port's native VLAN.
void remove_service_bd(void)
{
    uint8_t v[4] = {};
    if (dpa(KR_OP_GET_PORT_NATIVE_VLAN, kServicePortLtl, KR_DPA_COPY_OUT, v, sizeof v) != 0) return;
    uint8_t bd[KR_BD_INFO_SIZE] = {};
    kr_put_le16(bd + KR_BDI_VLAN, (uint16_t)kr_get_le32(v));
    kr_put_le16(bd + KR_BDI_VDC, 1);
    if (dpa(KR_OP_VLAN_LOOKUP_HWBD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd) != 0) return;
    uint8_t zero[4] = {};
    (void)dpa(KR_OP_DESTROY_HWBD, kr_get_le32(bd + KR_BDI_HWBD), KR_DPA_COPY_IN, zero, sizeof zero);
}

// The decoded request in a record of the agent heap, or null after logging
// 'fail'. Without a length the decoder would trust the array's own count.
template <typename T>
T *decode(const uint8_t *payload, uint32_t length, uint32_t (*to_struct)(T **, const tlv_array_t *, int32_t, uint32_t),
          const char *fail)
{
    T *rec = nullptr;
    uint32_t rc = TLVU_E_TRUNCATED;
    if (payload != nullptr && length != 0)
        rc = to_struct(&rec, reinterpret_cast<const tlv_array_t *>(payload),
                       length > INT32_MAX ? INT32_MAX : (int32_t)length, 0);
    if (rc != 0 || rec == nullptr) {
        VNS_ERR("%s", fail);
        if (rec != nullptr) kr_heap_free(kr_agent_heap, rec);
        return nullptr;
    }
    return rec;
}

void free_rec(void *rec)
{
    if (rec != nullptr) kr_heap_free(kr_agent_heap, rec);
}

template <typename T>
int send_record(mts_msg_t *msg, const T *resp, uint32_t (*to_tlv)(const T *, uint8_t **, uint32_t *, uint32_t,
                                                                  uint32_t *, uint32_t))
{
    uint8_t *buf = nullptr;
    uint32_t allocated = 0, used = 0;
    if (to_tlv(resp, &buf, &allocated, 0, &used, 0) != 0 || buf == nullptr) {
        VNS_ERR("SDP marshalling resp failed\n");
        free_rec(buf);
        return -1;
    }
    const int rc = kr_agent_send_response(msg, buf, used);
    free_rec(buf);
    if (rc < 0) {
        VNS_ERR("SDP resp send failed\n");
        return -1;
    }
    return 0;
}

// The cache's word on one item: 0 program now, 1 stored only (or not the
// sender's to configure), KR_CACHE_REFUSED not stored.
int offer(mts_msg_t *msg, uint32_t key, uint32_t type, uint32_t sub_type, const void *value)
{
    kr_cfg_spec_t item{};
    item.msg = msg;
    item.ltl_or_vlan = key;
    item.cfg_type = type;
    item.sub_type = sub_type;
    item.value = value;
    return kr_dov_cache_update(&item);
}

bool sender_configures(mts_msg_t *msg)
{
    uint8_t mac[6] = {};
    return msg != nullptr && mts_mac_saddr_get(msg, mac) == 0 && kr_dov_config_allowed(kr_mac(mac)) != 0;
}

// The services the payload carries (up to one more than a path holds): a
// count that promises more is not believed.
uint32_t services_carried(const uint8_t *payload, uint32_t length)
{
    tlvu_field_itr_t itr;
    if (vns_agent_dpa_sdp_svcpath_cfg_req_field_itr_init(&itr, reinterpret_cast<const tlv_array_t *>(payload),
                                                         length > INT32_MAX ? INT32_MAX : (int32_t)length, 0,
                                                         kTlvServices) != 0)
        return 0;
    uint32_t n = 0;
    vns_agent_dpa_sdp_svc_t one;
    while (n <= KR_VNS_MAX_SVCS && vns_agent_dpa_sdp_svcpath_cfg_req_field_get_next(&one, &itr) == 0) n++;
    return n;
}

}  // namespace

// ---- Start and stop ---------------------------------------------------------------------------

int kr_vns_sdp_agent_init(void)
{
    for (const kr_agent_handler_entry_t *h = kr_vns_sdp_agent_handler; h->opcode != 0; h++)
        if (kr_install_agent_handler(h->opcode, h->handler) != 0) {
            VNS_ERR("DPA_INTERNAL_ERR SDP agent: installing the handler of opcode 0x%x failed\n", (unsigned)h->opcode);
            kr_vns_sdp_agent_graceful_exit(10);
            return 1;
        }
    ping_reply_registered =
        kr_dpa_register_notification(KR_VNS_PING_REPLY_NOTIFY, kr_vns_sdp_agent_vsn_ping_reply, KR_VNS_PING_NOTIFY_SIZE) ==
        0;
    kr_sdp_verprobe_init();
    return 0;
}

int kr_vns_sdp_agent_exit(void)
{
    kr_vns_sdp_agent_graceful_exit(11);
    return 0;
}

int kr_vns_sdp_agent_graceful_exit(uint32_t level)
{
    if (level == 11) kr_vns_sdp_agent_ping_flush();
    if (level == 10 || level == 11) {
        // A failed start never registered it; another owner's callback of
        // the type must not be taken in its place.
        if (ping_reply_registered)
            kr_dpa_unregister_notification(KR_VNS_PING_REPLY_NOTIFY, kr_vns_sdp_agent_vsn_ping_reply);
        ping_reply_registered = false;
        for (const kr_agent_handler_entry_t *h = kr_vns_sdp_agent_handler; h->opcode != 0; h++)
            kr_uninstall_agent_handler(h->opcode);
        kr_sdp_verprobe_graceful_exit();
    }
    if (level >= 3) remove_service_bd();
    return 0;
}

// ---- Answers ------------------------------------------------------------------------------------

int kr_vns_sdp_agent_send_common_resp(mts_msg_t *msg, uint32_t rc, uint32_t id, uint32_t extra)
{
    vns_agent_dpa_sdp_resp_t resp{};
    resp.rc = rc;
    resp.slot = (uint16_t)card_number();
    resp.id = id;
    resp.extra = extra;
    return send_record(msg, &resp, vns_agent_dpa_sdp_resp_to_tlv);
}

// ---- Configuration --------------------------------------------------------------------------------

int kr_vns_sdp_agent_globalcfg(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    vns_agent_dpa_sdp_globalcfg_req_t *req = decode(payload, length, vns_agent_dpa_sdp_globalcfg_req_to_struct,
                                                    "SDP global cfg unmarshalling failed\n");
    if (req == nullptr) return -1;
    const uint32_t sw_bd = req->sw_bd;
    free_rec(req);
    // Not cached: a supervisor that does not configure would move the
    // service bridge domain under the one that does.
    if (!sender_configures(msg)) {
        VNS_ERR("SDP global cfg: swbd %d refused, the sender does not configure this host\n", (int)sw_bd);
        return kr_vns_sdp_agent_send_common_resp(msg, kRcNotAllowed, 0, 0);
    }
    uint32_t hw_bd = 0;
    if (!hwbd_of(sw_bd, &hw_bd)) {
        VNS_ERR("DPA_HWBD_ERR SDP global cfg failed to find hwbd for swbd %d\n", (int)sw_bd);
        return -1;
    }
    uint8_t set[KR_VNS_SET_REC_SIZE] = {};
    kr_put_le32(set, hw_bd);
    (void)dpa(KR_OP_VNS_SDP_SET, KR_VNS_SET_GLOBAL_VALUE, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, set, sizeof set);
    return kr_vns_sdp_agent_send_common_resp(msg, kRcOk, 0, 0);
}

int kr_vns_sdp_agent_vsn_cfg(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    vns_agent_dpa_sdp_vsncfg_req_t *req =
        decode(payload, length, vns_agent_dpa_sdp_vsncfg_req_to_struct, "VSNCFG : unmarshalling failed\n");
    if (req == nullptr) return -1;
    kr_vns_vsn_cfg_t node{};
    node.indx = req->indx;
    if (req->valid != 0) {
        node.valid = req->valid;
        node.l3 = req->l3_mode;
        // The address goes on as it came: in network byte order.
        uint8_t ip[4];
        kr_put_be32(ip, req->ipaddr);
        memcpy(&node.ipaddr, ip, 4);
        node.type = req->type;
        node.l3_port = req->l3_port;
        node.fail_mode = req->fail_mode;
        node.tcp_stchk = req->tcp_stchk;
        node.l3_frag_chk = req->l3_frag_chk;
        node.bypass_pellamtraffic = req->bypass_pellamtraffic;
        if (req->l3_mode == 0) {
            node.sw_bd = req->sw_bd;
            if (node.sw_bd != 0 && !hwbd_of(node.sw_bd, &node.hw_bd)) {
                VNS_ERR("DPA_HWBD_ERR VSNCFG: failed to find hwbd for swbd %d\n", (int)node.sw_bd);
                node.hw_bd = 0;
            }
        }
    }
    free_rec(req);

    uint32_t rc = kRcOk;
    // The index addresses the cache's and the data path's tables.
    if (node.indx == 0 || node.indx > kMaxNode) {
        VNS_ERR("VNS_VSN_CFG: indx %d outside 1 to %d, refused\n", (int)node.indx, (int)kMaxNode);
        return kr_vns_sdp_agent_send_common_resp(msg, kRcNodePath, node.indx, 0);
    }
    const int cached = offer(msg, node.indx, KR_CFG_TYPE_VNS_VSN_CFG, node.valid != 0 ? kSubVsnAdd : kSubVsnDel, &node);
    if (cached == KR_CACHE_REFUSED) {
        VNS_ERR("VNS_VSN_CFG: indx %d not stored, the cache refused it\n", (int)node.indx);
        rc = kRcNodePath;
    } else if (cached != 0) {
        VNS_DBG("VNS_VSN_CFG: don't apply now.\n");
    } else {
        VNS_DBG("VNS_VSN_CFG: apply now.\n");
        uint8_t rec[KR_VNS_VSN_CFG_SIZE] = {};
        kr_put_le16(rec + KR_VSNC_INDEX, node.indx);
        rec[KR_VSNC_VALID] = node.valid;
        if (node.valid != 0) {
            rec[KR_VSNC_L3] = node.l3;
            memcpy(rec + KR_VSNC_IP, &node.ipaddr, 4);
            rec[KR_VSNC_TYPE] = node.type;
            kr_put_le16(rec + KR_VSNC_L3_PORT, node.l3_port);
            rec[KR_VSNC_FAILMODE] = node.fail_mode;
            rec[KR_VSNC_TCP_STATE_CHECK] = node.tcp_stchk;
            rec[KR_VSNC_L3_FRAG_CHECK] = node.l3_frag_chk;
            kr_put_le16(rec + KR_VSNC_BD, (uint16_t)node.hw_bd);
            rec[KR_VSNC_BYPASS_PELLAM] = node.bypass_pellamtraffic;
        }
        const int st = dpa(KR_OP_VNS_SDP_VSN_CFG, 0, KR_DPA_COPY_IN, rec, sizeof rec);
        if (st != 0) {
            VNS_ERR("VNS_VSN_CFG: failed %d\n", st);
            rc = kRcNodePath;
        } else if (node.valid == 0) {
            VNS_DBG("VNS_VSN_CFG: Stop version probe from DPA\n");
            kr_sdp_verprobe_stop(node.indx);
        } else if (node.hw_bd != 0 || (node.l3 != 0 && node.ipaddr != 0)) {
            VNS_DBG("VNS_VSN_CFG: Start version probe from DPA\n");
            kr_sdp_verprobe_start(node.indx, node.hw_bd, node.ipaddr, kProbePeriodUs);
        }
    }
    return kr_vns_sdp_agent_send_common_resp(msg, rc, node.indx, 0);
}

int kr_vns_sdp_agent_port_qbcbind_cfg(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    vns_agent_dpa_sdp_vsnbind_req_t *req = decode(payload, length, vns_agent_dpa_sdp_vsnbind_req_to_struct,
                                                  "VNS_PORT_QBCBIND_CFG: unmarshalling failed\n");
    if (req == nullptr) return -1;
    const uint16_t vsn = req->vsn;
    const uint8_t ctrl = req->ctrl;
    const uint16_t path = req->qbcpath_indx;
    const uint32_t veth = req->veth;
    free_rec(req);

    uint32_t rc = kRcOk;
    const uint32_t ltl = kr_ifindex_to_lltl(veth);
    if (ltl == 0) {
        VNS_ERR("VNS_PORT_QBCBIND_CFG: no ltl, veth 0x%x ctrl %d\n", (unsigned)veth, (int)ctrl);
        rc = kRcPort;
    } else if (ctrl != 0 && (ltl < KR_LTL_VETH_FIRST || ltl > KR_LTL_VETH_LAST)) {
        // An uplink's or a channel's traffic is the host's own, the
        // supervisor's link among it: a path takes only a virtual port's.
        VNS_ERR("VNS_PORT_QBCBIND_CFG: ltl %d is not a virtual port, veth 0x%x refused\n", (int)ltl, (unsigned)veth);
        rc = kRcPort;
    } else {
        kr_svcbind_cfg_t bind{};
        bind.ltl = ltl;
        bind.valid = ctrl;
        bind.sp_tbl_indx = ctrl != 0 ? path : 0;
        const int cached = offer(msg, ltl, KR_CFG_TYPE_INTF, kSubBind, &bind);
        if (cached == KR_CACHE_REFUSED) {
            VNS_ERR("VNS_PORT_QBCBIND_CFG: ltl %d not stored, the cache refused it\n", (int)ltl);
            rc = kRcPort;
        } else if (cached != 0) {
            VNS_DBG("VNS_PORT_QBCBIND_CFG: don't apply now.\n");
        } else {
            VNS_DBG("VNS_PORT_QBCBIND_CFG: apply now.\n");
            uint8_t rec[KR_VNS_PPCFG_SIZE] = {};
            kr_put_le16(rec + KR_VNSB_SVCPATH, path);
            kr_put_le32(rec + KR_VNSB_LTL, ltl);
            const int st = dpa(KR_OP_VNS_SDP_PPCFG, ctrl != 0 ? KR_VNS_PPCFG_BIND : KR_VNS_PPCFG_UNBIND,
                               KR_DPA_COPY_IN, rec, sizeof rec);
            if (st != 0) {
                VNS_ERR("VNS_PORT_QBCBIND_CFG: failed  %d\n", st);
                rc = kRcPort;
            }
        }
    }
    vns_agent_dpa_sdp_bindresp_t resp{};
    resp.rc = rc;
    resp.slot = (uint16_t)card_number();
    resp.vsn = vsn;
    resp.veth = veth;
    resp.ctrl = ctrl;
    if (send_record(msg, &resp, vns_agent_dpa_sdp_bindresp_to_tlv) != 0) return -1;
    VNS_DBG("SDP resp send successful rc:%d, slot:%d, vsn:0x%x,veth:0x%x, ctrl:0x%x\n", (int)resp.rc, (int)resp.slot,
            (unsigned)vsn, (unsigned)veth, (unsigned)ctrl);
    return 0;
}

int kr_vns_sdp_agent_debug(mts_msg_t *, uint32_t, uint8_t *, uint32_t) { return 0; }

int kr_vns_sdp_agent_port_org_cfg(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    vns_agent_dpa_sdp_org_req_t *req =
        decode(payload, length, vns_agent_dpa_sdp_org_req_to_struct, "VNS_PORT_ORG_CFG: unmarshalling failed\n");
    if (req == nullptr) return -1;
    const uint32_t veth = req->veth;
    const uint8_t valid = req->valid;
    free_rec(req);

    uint32_t rc = kRcOk;
    const uint32_t ltl = kr_ifindex_to_lltl(veth);
    if (ltl == 0) {
        VNS_ERR("VNS_PORT_ORG_CFG: no ltl, veth 0x%x valid %d\n", (unsigned)veth, (int)valid);
        rc = kRcPort;
    } else {
        const int cached = offer(msg, ltl, KR_CFG_TYPE_INTF, kSubOrg, &valid);
        if (cached == KR_CACHE_REFUSED) {
            VNS_ERR("VNS_PORT_ORG_CFG: ltl %d not stored, the cache refused it\n", (int)ltl);
            rc = kRcPort;
        } else if (cached != 0) {
            VNS_DBG("VNS_PORT_ORG_CFG: don't apply now.\n");
        } else {
            VNS_DBG("VNS_PORT_ORG_CFG: apply now.\n");
            uint8_t rec[KR_VNS_ORGCFG_SIZE] = {};
            kr_put_le32(rec + KR_VNSO_LTL, ltl);
            kr_put_le32(rec + KR_VNSO_ENABLED, valid);
            const int st = dpa(KR_OP_VNS_SDP_ORGCFG, KR_VNS_ORGCFG_SET, KR_DPA_COPY_IN, rec, sizeof rec);
            if (st != 0) {
                VNS_ERR("VNS_PORT_ORG_CFG: failed  %d\n", st);
                rc = kRcPort;
            }
        }
    }
    return kr_vns_sdp_agent_send_common_resp(msg, rc, veth, valid);
}

int kr_vns_sdp_agent_qbcpath_cfg(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    vns_agent_dpa_sdp_qbcpath_cfg_req_t *req = decode(payload, length, vns_agent_dpa_sdp_svcpath_cfg_req_to_struct,
                                                      "VNS_QBCPATH_CFG : unmarshalling failed\n");
    if (req == nullptr) {
        // The record's four services would not hold what a count above four
        // announces, so the decode refuses it: such a path is answered all
        // the same.
        uint16_t indx = 0;
        uint8_t count = 0;
        if (payload != nullptr && length != 0 &&
            vns_agent_dpa_sdp_svcpath_cfg_req_get_field(&count, reinterpret_cast<const tlv_array_t *>(payload),
                                                        length > INT32_MAX ? INT32_MAX : (int32_t)length,
                                                        kTlvServiceCount, 0) == 0 &&
            count > KR_VNS_MAX_SVCS &&
            vns_agent_dpa_sdp_svcpath_cfg_req_get_field(&indx, reinterpret_cast<const tlv_array_t *>(payload),
                                                        length > INT32_MAX ? INT32_MAX : (int32_t)length,
                                                        kTlvPathIndex, 0) == 0) {
            VNS_ERR("VNS_QBCPATH_CFG: indx %d lists %d services, at most %d, refused\n", (int)indx, (int)count,
                    (int)KR_VNS_MAX_SVCS);
            return kr_vns_sdp_agent_send_common_resp(msg, kRcNodePath, indx, 0);
        }
        return -1;
    }
    kr_vns_svcpath_cfg_t path{};
    path.indx = req->indx;
    path.valid = req->valid;
    bool refused = false;
    if (path.valid != 0) {
        // The record has room for four services.
        if (req->no_of_qbc > KR_VNS_MAX_SVCS) {
            VNS_ERR("VNS_QBCPATH_CFG: indx %d lists %d services, at most %d, refused\n", (int)req->indx,
                    (int)req->no_of_qbc, (int)KR_VNS_MAX_SVCS);
            refused = true;
        } else if (req->no_of_qbc > services_carried(payload, length)) {
            VNS_ERR("VNS_QBCPATH_CFG : unmarshalling failed\n");
            free_rec(req);
            return -1;
        } else {
            path.update_ver = req->update_ver;
            path.pp_id = req->pp_id;
            path.is_vservice_node = req->is_vsn;
            path.no_of_svc = req->no_of_qbc;
            path.pellam = req->pellam;
            for (uint32_t s = 0; s < path.no_of_svc; s++) {
                const vns_agent_dpa_sdp_qbc_t &q = req->qbc[s];
                path.svc[s].is_cluster = q.is_cluster;
                path.svc[s].vsn_indx = q.vsn_indx;
                path.svc[s].prof_type = q.prof_type;
                path.svc[s].prof_id = q.prof_id;
                VNS_DBG("VNS_QBCPATH_CFG:   Ser: is_cluster %d vsn_indx %d prof_type %d prof_id %d\n",
                        (int)q.is_cluster, (int)q.vsn_indx, (int)q.prof_type, (int)q.prof_id);
            }
        }
    }
    free_rec(req);
    if (path.indx == 0 || path.indx > kMaxPath) {
        VNS_ERR("VNS_QBCPATH_CFG: indx %d outside 1 to %d, refused\n", (int)path.indx, (int)kMaxPath);
        refused = true;
    }
    if (refused) return kr_vns_sdp_agent_send_common_resp(msg, kRcNodePath, path.indx, 0);

    uint32_t rc = kRcOk;
    const int cached =
        offer(msg, path.indx, KR_CFG_TYPE_VNS_SVCPATH_CFG, path.valid != 0 ? kSubPathAdd : kSubPathDel, &path);
    if (cached == KR_CACHE_REFUSED) {
        VNS_ERR("VNS_QBCPATH_CFG: indx %d not stored, the cache refused it\n", (int)path.indx);
        rc = kRcNodePath;
    } else if (cached != 0) {
        VNS_DBG("VNS_QBCPATH_CFG: don't apply now.\n");
    } else {
        VNS_DBG("VNS_QBCPATH_CFG: apply now.\n");
        uint8_t rec[KR_VNS_SVCPATH_CFG_SIZE] = {};
        kr_put_le16(rec + KR_SPC_INDEX, path.indx);
        rec[KR_SPC_VALID] = path.valid;
        if (path.valid != 0) {
            rec[KR_SPC_UPDATE_VER] = path.update_ver;
            kr_put_le32(rec + KR_SPC_PROFILE_ID, path.pp_id);
            rec[KR_SPC_SINGLE_NODE] = path.is_vservice_node;
            rec[KR_SPC_NUM_SVCS] = path.no_of_svc;
            rec[KR_SPC_PELLAM_POS] = path.pellam;
            for (uint32_t s = 0; s < path.no_of_svc; s++) {
                uint8_t *e = rec + KR_SPC_SVCS + s * KR_SPC_SVC_SIZE;
                e[KR_SPC_SVC_CLUSTER] = path.svc[s].is_cluster;
                kr_put_le16(e + KR_SPC_SVC_VSN, path.svc[s].vsn_indx);
                kr_put_le32(e + KR_SPC_SVC_PROFILE_TYPE, path.svc[s].prof_type);
                kr_put_le32(e + KR_SPC_SVC_PROFILE_ID, path.svc[s].prof_id);
            }
        }
        const int st = dpa(KR_OP_VNS_SDP_SVCPATH_CFG, 0, KR_DPA_COPY_IN, rec, sizeof rec);
        if (st != 0) {
            VNS_ERR("VNS_QBCPATH_CFG: failed %d\n", st);
            rc = kRcNodePath;
        }
    }
    return kr_vns_sdp_agent_send_common_resp(msg, rc, path.indx, 0);
}
// ---- The IP database's changes ------------------------------------------------------------------

int kr_vns_sdp_agent_ipdb_info(const kr_ipdb_notify_t *notice)
{
    if (notice == nullptr) return -1;
    auto ifindex_of = [](uint32_t ltl) {
        uint8_t w[4] = {};
        return dpa(KR_OP_GET_PORT_VETH_IF_INDEX, ltl, KR_DPA_COPY_OUT, w, sizeof w) == 0 ? kr_get_le32(w) : 0u;
    };
    vns_agent_dpa_sdp_ipdb_info_t info{};
    info.cmd = notice->opcode;
    info.ifindex = ifindex_of(notice->ltl);
    info.ifindex_old = notice->old_ltl != 0 ? ifindex_of(notice->old_ltl) : 0;
    info.slot = (uint16_t)card_number();
    info.ipaddr = notice->ip_addr;
    VNS_DBG("SDP-IPDB : ifindex 0x%x, ipv4 0x%x, cmd %d, ifindex-old 0x%x\n", (unsigned)info.ifindex,
            (unsigned)info.ipaddr, (int)info.cmd, (unsigned)info.ifindex_old);
    uint8_t *buf = nullptr;
    uint32_t allocated = 0, used = 0;
    const uint32_t enc = vns_agent_dpa_sdp_ipdb_info_to_tlv(&info, &buf, &allocated, 0, &used, 0);
    if (enc != 0 || buf == nullptr) {
        VNS_ERR("SDP-IPDB : struct to tlv  failed, error %d\n", (int)enc);
        free_rec(buf);
        return -1;
    }
    const int rc = kr_agent_send_notification(KR_VNS_NTF_IPDB, KR_VNS_SAP, buf, used, 0);
    free_rec(buf);
    if (rc < 0) {
        VNS_ERR("SDP-IPDB : sending nodeid request failed, error %d\n", rc);
        return -1;
    }
    VNS_DBG("SDP-IPDB : sent to CP\n");
    return 0;
}
