// Supervisor-installed MACs: the pushes of the MACs that live behind other
// hosts (148557 incremental, 148560 download), installed into the data
// path's MAC table in batches of 50 with their VTEP and VM addresses; a MAC
// the supervisor places on this host but the host does not hold there is
// answered with a delete report. Each bridge domain's MAC version is
// recorded on the way.
#include <cstddef>
#include <cstring>

#include "kr_bytes.h"
#include "kragent.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krl2agent.h"
#include "krvxlanagent.h"
#include "rix_agents_dist_codecs.h"

namespace {

constexpr int ENOMEM_RC = -12;
constexpr uint32_t BD_FLAGS_END = 2;
constexpr uint32_t INSTALL_BATCH = 50, INSTALL_ENTRY = 68, INSTALL_IPS = 10;
constexpr uint32_t INSTALL_BUF = 4 + INSTALL_BATCH * INSTALL_ENTRY;
constexpr uint32_t DELETE_FLUSH = 300;
constexpr int NODE_EXISTS = 17;

#define MAC_FMT "%02x:%02x:%02x:%02x:%02x:%02x"
#define MAC_ARGS(m) (m)[0], (m)[1], (m)[2], (m)[3], (m)[4], (m)[5]

// The decoder leaves an IPv4 address as a number in the first word (as the
// report writes it, krvxlan_report.cpp); the batch carries it as that number.
uint32_t ipv4_of(const inet_addr_t &a) { return kr_get_le32(a.a); }

// Operation 725 with 'k' entries; its status.
int install(uint8_t *buf, uint32_t k)
{
    VXLAN_LOG(KR_LVL_DEBUG, "Inform DP of %d MACs \n", (int)k);
    kr_put_le32(buf, k);
    // The data path's length word counts the entries only, not the count word before them.
    uint32_t length = INSTALL_ENTRY * k;
    int st = kr_agent_dpa_call != nullptr
                 ? kr_agent_dpa_call(KR_OP_UPDATE_BULK_SWINSTALL_MACS, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_COUNTED,
                                     buf, 4, &length)
                 : (int)KR_DPA_BAD_ARG;
    if (st != 0) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_DP_API_FAIL %s Informing DP of sw installed MACS failed \n",
                  "vxlan_update_sw_installed_macs");
        return st;
    }
    VXLAN_LOG(KR_LVL_DEBUG, "Informing DP of sw installed MACS succeeded \n");
    memset(buf, 0, INSTALL_BUF);
    return 0;
}

void record_mac_version(const rix_agents_swbd_mac_list_t &e, uint32_t opcode)
{
    vxlan_version_node_t *v = (e.flags & BD_FLAGS_END) != 0 ? vxlan_version_node_lookup(e.swbd) : nullptr;
    if (v == nullptr) return;
    VXLAN_LOG(KR_LVL_DEBUG, "Found the swbd %u received in DOV MAC update in version hash \n", e.swbd);
    VXLAN_LOG(KR_LVL_DEBUG, "BD_FLAGS_END set \n");
    VXLAN_LOG(KR_LVL_DEBUG, "VXLAN node MAC version %u  \n", v->mac_version);
    VXLAN_LOG(KR_LVL_DEBUG, "Received MAC version %u \n", e.mac_version);
    if (opcode == MTS_OPC_RIX_MGR_DNLD_DOV_MAC_UPDATE || e.mac_version == v->mac_version + 1) {
        VXLAN_LOG(KR_LVL_DEBUG, "Updating the MAC version for swbd %u to %u\n", e.swbd, e.mac_version);
        v->mac_version = e.mac_version;
    }
}

}  // namespace

int vxlan_check_local_mac(uint32_t swbd, const rix_agents_mac_entry_t *e, uint32_t card, uint32_t *deletes,
                          uint32_t *native)
{
    const char *fn = "vxlan_check_local_mac";
    VXLAN_LOG(KR_LVL_DEBUG, "Entered %s \n", fn);
    *native = 1;
    uint32_t ltl = 0;
    int st = kr_l2_dpa_get32(KR_OP_PIXM_GLTL_GET_LLTL, e->if_index, &ltl);
    if (st != 0) return st;
    VXLAN_LOG(KR_LVL_DEBUG, "ltl %d \n", (int)ltl);
    if (ltl == 0) {
        VXLAN_LOG(KR_LVL_DEBUG, "%s MAC is not native to this RIX. \n", fn);
        if (e->module != card) {
            *native = 0;
            return 0;
        }
    }
    if (e->op == VXLAN_MAC_OP_DELETE) return 0;
    const vxlan_mac_node_t *held = vxlan_node_lookup(e->mac, swbd);
    if (held != nullptr && held->ifindex == e->if_index) return 0;
    VXLAN_LOG(KR_LVL_DEBUG, "Inform DOV to delete MAC " MAC_FMT " bd %d\n", MAC_ARGS(e->mac), (int)swbd);
    vxlan_mac_node_t *n = vxlan_node_alloc();
    if (n == nullptr) {
        VXLAN_LOG(KR_LVL_DEBUG, "Node Alloc failed for MAC " MAC_FMT " bd %d\n", MAC_ARGS(e->mac), (int)swbd);
        return ENOMEM_RC;
    }
    n->swbd = swbd;
    n->ifindex = e->if_index;
    memcpy(n->mac, e->mac, 6);
    n->flags = VXLAN_NODE_DOV_ONLY;
    int rc = vxlan_node_insert(n, swbd);
    if (rc != 0) {
        vxlan_node_free(n);
        return rc;
    }
    vxlan_set_report_dov_flag(n);
    rc = vxlan_add_node_report_list(n);
    if (rc != 0) {
        vxlan_node_delete(e->mac, swbd);
        return rc;
    }
    (*deletes)++;
    return 0;
}

int vxlan_update_sw_installed_macs(mts_msg_t *, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "vxlan_update_sw_installed_macs";
    VXLAN_LOG(KR_LVL_DEBUG, "%s:(opcode %d, reqlen %d)\n", fn, (int)opcode, (int)length);
    if (opcode != MTS_OPC_RIX_MGR_DOV_MAC_UPDATE && opcode != MTS_OPC_RIX_MGR_DNLD_DOV_MAC_UPDATE) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_WRONG_OPCODE %s Not DOV_MAC_UPDATE, opcode %d\n", fn, (int)opcode);
        return 1;
    }
    uint32_t card = 0;
    int st = kr_l2_dpa_get32(KR_OP_GET_CARD_NUMBER, 0, &card);
    if (st != 0) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_DP_API_FAIL %s Unable to retrieve RIX card number\n", fn);
        return st;
    }
    if (!vxlan_is_module_connected()) return 0;
    rix_agents_mac_update_t *push = nullptr;
    uint32_t rc = payload != nullptr && length >= 4 && length <= INT32_MAX
                      ? rix_agents_mac_update_to_struct(&push, payload, (int32_t)length, 0)
                      : TLVU_E_INVALID;
    if (rc != 0) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_TLV_ERR %s Failed to get struct from TLV\n", fn);
        vxlan_free_mac_update(push);
        return 1;
    }
    if (push == nullptr) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_TLV_ERR %s Failed to get struct from TLV, NULL req\n", fn);
        return 1;
    }
    VXLAN_LOG(KR_LVL_DEBUG, "Num of swbds received in %s %d \n", fn, (int)push->swbd_count);
    auto *buf = kr_agent_heap != nullptr ? static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, INSTALL_BUF)) : nullptr;
    if (buf == nullptr) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_NO_MEM %s krvxlan heap alloc failed, size %d\n", fn, (int)INSTALL_BUF);
        vxlan_destroy_list();
        vxlan_free_mac_update(push);
        return ENOMEM_RC;
    }
    memset(buf, 0, INSTALL_BUF);
    uint32_t k = 0, deletes = 0;
    int result = 0;
    bool finished = false;   // an error ended the push: the report list is not sent
    const uint32_t bds = vxlan_held(push, offsetof(rix_agents_mac_update_t, swbd_mac_list),
                                    sizeof(rix_agents_swbd_mac_list_t));
    for (uint32_t i = 0; i < push->swbd_count && i < bds && !finished; i++) {
        const rix_agents_swbd_mac_list_t &bd = push->swbd_mac_list[i];
        record_mac_version(bd, opcode);
        if (bd.mac_list == nullptr) {
            VXLAN_LOG(KR_LVL_LOG, "VXLAN_MAC_ERR %s swbd detail sent without any MAC list for swbd %d\n", fn,
                      (int)bd.swbd);
            continue;
        }
        const uint32_t macs = vxlan_held(bd.mac_list, offsetof(rix_agents_mac_list_t, mac_entry),
                                         sizeof(rix_agents_mac_entry_t));
        for (uint32_t j = 0; j < bd.mac_list->mac_count && j < macs && !finished; j++) {
            const rix_agents_mac_entry_t &e = bd.mac_list->mac_entry[j];
            uint32_t native = 1;
            int chk = vxlan_check_local_mac(bd.swbd, &e, card, &deletes, &native);
            if (chk == NODE_EXISTS) {
                // The MAC is held on another port of this host: the rest of
                // the push is not to be lost over it.
                VXLAN_LOG(KR_LVL_LOG, "VXLAN_MAC_ERR %s MAC " MAC_FMT " bd %d is on another local port, skipped\n", fn,
                          MAC_ARGS(e.mac), (int)bd.swbd);
                continue;
            }
            if (chk != 0) {
                VXLAN_LOG(KR_LVL_LOG, "VXLAN_DP_API_FAIL %s Informing DP of sw installed MACS failed \n", fn);
                result = chk;
                finished = true;
                break;
            }
            if (native != 0) {
                if (e.op == VXLAN_MAC_OP_DELETE) continue;
                if (e.op == VXLAN_MAC_OP_INSERT) {
                    VXLAN_LOG(KR_LVL_DEBUG, "num_macs %d \n", (int)deletes);
                    if (deletes == DELETE_FLUSH) {
                        int sent = vxlan_inform_mac_dov();
                        if (sent != 0) {
                            VXLAN_LOG(KR_LVL_DEBUG, "Value returned by vxlan_infom_mac %d \n", sent);
                            result = sent;
                            finished = true;
                            break;
                        }
                        deletes = 0;
                    }
                    continue;
                }
            }
            uint32_t ips = 0;
            const rix_agents_ip_list_t *vm = e.vm_ip_list;
            if (vm != nullptr) {
                const uint32_t room = vxlan_held(vm, offsetof(rix_agents_ip_list_t, ip), sizeof(inet_addr_t));
                ips = vm->ip_count < room ? vm->ip_count : room;
                if (vm->ip_count > INSTALL_IPS)
                    VXLAN_LOG(KR_LVL_LOG, "VXLAN_IP_COUNT_EXCEED %s: More VM-IP recieved than the supported number %d\n",
                              fn, (int)vm->ip_count);
                if (ips > INSTALL_IPS) ips = INSTALL_IPS;
            }
            uint8_t *out = buf + 4 + (size_t)k * INSTALL_ENTRY;
            uint32_t add = 0;
            if (e.op == VXLAN_MAC_OP_INSERT) {
                VXLAN_LOG(KR_LVL_DEBUG, "MAC to be added to DP \n");
                add = 1;
            } else if (e.op == VXLAN_MAC_OP_DELETE) {
                VXLAN_LOG(KR_LVL_DEBUG, "MAC to be deleted from DP \n");
            }
            kr_put_le32(out, e.if_index);
            kr_put_le32(out + 4, add);
            kr_put_le32(out + 8, bd.swbd);
            memcpy(out + 12, e.mac, 6);
            kr_put_le32(out + 20, INSTALL_IPS);
            kr_put_le32(out + 24, ipv4_of(e.vtep_addr));
            for (uint32_t n = 0; n < ips; n++) kr_put_le32(out + 28 + 4 * n, ipv4_of(vm->ip[n]));
            VXLAN_LOG(KR_LVL_DEBUG, "MAC pushed by DOV  " MAC_FMT " bd %d\n", MAC_ARGS(e.mac), (int)bd.swbd);
            if (++k == INSTALL_BATCH) {
                int ist = install(buf, k);
                k = 0;
                if (ist != 0) {
                    result = ist;
                    finished = true;
                }
            }
        }
    }
    if (!finished) {
        int ist = k != 0 ? install(buf, k) : 0;
        result = ist != 0 ? ist : vxlan_inform_mac_dov();
    }
    vxlan_destroy_list();
    kr_heap_free(kr_agent_heap, buf);
    vxlan_free_mac_update(push);
    return result;
}
