// Secure MACs learned and aged on the host's ports, from the data path's
// notifications 14, 17 and 6 to messages 21597 and 25605 for each connected
// supervisor, the port named by the global index its acknowledged attach gave.
#include <cstring>

#include "kr_bytes.h"
#include "kragent.h"
#include "krdemux_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krl2agent.h"
#include "krportagent.h"
#include "rix_agents_mac_codecs.h"

namespace {

// The demultiplexer's selectors: every supervisor whose version has a sender
// table, or those of version 0 only.
constexpr uint32_t DEMUX_ALL_VERSIONS = 2;
constexpr uint32_t DEMUX_VERSION_0 = 0;

struct learn_t {
    uint32_t ltl, if_index;
    uint16_t vlan;
    uint8_t mac[6];
};

learn_t read_learn(const uint8_t *e)
{
    learn_t l{};
    l.ltl = kr_get_le32(e + KR_SMAC_LEARN_LTL);
    l.if_index = kr_get_le32(e + KR_SMAC_LEARN_IF_INDEX);
    l.vlan = kr_get_le16(e + KR_SMAC_LEARN_VLAN);
    memcpy(l.mac, e + KR_SMAC_LEARN_MAC, 6);
    return l;
}

// Sends the encoding of one message to 'node' and frees it.
void send_tlv(const char *fn, uint32_t opcode, uint32_t rc, uint8_t *tlv, uint32_t used, uint32_t node,
              const char *bytes_fmt, const char *null_fmt)
{
    if (rc != 0) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERR %s(struct to tlv failed)\n", fn);
    } else {
        L2_LOG(KR_LVL_DEBUG, bytes_fmt, (int)used);
        if (tlv == nullptr)
            L2_LOG(KR_LVL_LOG, null_fmt, fn);
        else
            kr_agent_send_notification(opcode, 0, tlv, used, node);
    }
    if (tlv != nullptr) kr_heap_free(kr_agent_heap, tlv);
}

}  // namespace

int kr_process_smac_new_learn_notif(void *entry)
{
    return kr_demux_send_smac_new_learn_notify(entry, DEMUX_ALL_VERSIONS);
}

int kr_process_batched_smac_new_learn_notif(void *batch)
{
    L2_LOG(KR_LVL_INFO, "Got Batched Secure NEW Learn notif from DP\n");
    if (batch == nullptr) return 0;
    const auto *b = static_cast<const uint8_t *>(batch);
    uint32_t count = kr_get_le32(b);
    // The payload holds ten entries; a count above that names nothing more.
    if (count > KR_SMAC_LEARN_BATCH_RECS) count = KR_SMAC_LEARN_BATCH_RECS;
    for (uint32_t i = 0; i < count; i++) {
        uint8_t record[KR_SMAC_LEARN_REC_SIZE];
        memcpy(record, b + 4 + i * KR_SMAC_LEARN_REC_SIZE, sizeof record);
        kr_demux_send_smac_new_learn_notify(record, DEMUX_VERSION_0);
    }
    return 0;
}

int kr_process_smac_aged_notfn(void *entry)
{
    L2_LOG(KR_LVL_INFO, "age notification\n");
    return kr_demux_send_smac_aged_notify(entry);
}

void kr_send_smac_new_learn_notify(const void *entry, uint32_t dest_node)
{
    const char *fn = "kr_send_smac_new_learn_notify";
    if (entry == nullptr) return;
    const learn_t l = read_learn(static_cast<const uint8_t *>(entry));
    L2_LOG(KR_LVL_INFO,
           "Got Secure NEW Learn notif from DP : ifdx (%08x), vlan (%d), mac(%02x:%02x:%02x:%02x:%02x:%02x)\n",
           l.if_index, (int)l.vlan, l.mac[0], l.mac[1], l.mac[2], l.mac[3], l.mac[4], l.mac[5]);
    uint8_t psec[KR_PORT_SEC_INFO_SIZE] = {};
    if (kr_l2_dpa_call(KR_OP_GET_PORT_SEC_INFO, l.ltl, KR_DPA_COPY_OUT, psec, sizeof psec) != 0) {
        L2_LOG(KR_LVL_INFO, "ignoring sec new learn notif for ltl %d\n", (int)l.ltl);
        return;
    }
    uint32_t veth = 0;
    if (kr_lveth_to_veth(l.if_index, &veth) != 0) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_DP_CALL_FAILED Failed to get veth ifdx for lveth ifdx %08x\n", l.if_index);
        return;
    }
    rix_agents_secure_new_learn_notif_t n{};
    n.if_index = veth;
    n.vlan = l.vlan;
    memcpy(n.mac, l.mac, 6);
    uint8_t *tlv = nullptr;
    uint32_t allocated = 0, used = 0;
    uint32_t rc = rix_agents_secure_new_learn_notif_to_tlv(&n, &tlv, &allocated, 0, &used, 0);
    send_tlv(fn, MTS_OPC_SECURE_NEW_LEARN_NOTIF, rc, tlv, used, dest_node,
             "Num of bytes filled for Secure MAC New learn notification: %d \n",
             "L2INFRA_AG_TLV_ERR %s:tlv_array is NULL\n");
}

void kr_send_smac_aged_notify(const void *entry, uint32_t dest_node)
{
    const char *fn = "kr_send_smac_aged_notify";
    L2_LOG(KR_LVL_INFO, "kr_send_smac_aged_notify \n");
    if (entry == nullptr) return;
    const auto *e = static_cast<const uint8_t *>(entry);
    uint32_t if_index = kr_get_le32(e + KR_MAC_AGED_IF_INDEX);
    uint32_t veth = 0;
    int rc_veth = kr_lveth_to_veth(if_index, &veth);
    L2_LOG(KR_LVL_DEBUG, "kr_send_smac_aged_notify: kr_lveth_to_veth %x\n", (unsigned)rc_veth);
    if (rc_veth != 0) return;
    rix_agents_dyn_sec_mac_aged_notif_t n{};
    n.num_entries = 1;
    n.if_index = veth;
    n.vlan = kr_get_le16(e + KR_MAC_AGED_VLAN);
    memcpy(n.mac, e + KR_MAC_AGED_MAC, 6);
    uint8_t *tlv = nullptr;
    uint32_t allocated = 0, used = 0;
    uint32_t rc = rix_agents_dyn_sec_mac_aged_notif_to_tlv(&n, &tlv, &allocated, 0, &used, 0);
    send_tlv(fn, MTS_OPC_DYN_SEC_MAC_AGED_NOTIF, rc, tlv, used, dest_node,
             "Num of bytes filled for MAC Aged notification: %d \n", "L2INFRA_AG_TLV_ERR %s: tlv_array is NULL\n");
}
