// The VDP agent: the station's start and stop with EVB, and its face toward
// the rest of the agent: virtual ports coming up and detaching (the port
// agent), addresses learnt and withdrawn (the IP database's notification
// 16), and the state of one VSI for the supervisor and the operator.
#include <cstdio>
#include <cstring>

#include "dpa_timer.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpanotify.h"
#include "krevb_agent.h"
#include "krlog.h"
#include "krsyslogagent.h"
#include "krvdp_api.h"

// Keeps one VSI per virtual port on a segment and schedules its association or deassociation as
// ports and addresses change. kr_vdp_agent_init builds the heap, the ECP registration, the store
// and the IP database subscription, and kr_vdp_agent_exit takes down the subscription, VSIs,
// timer, store and heap in that order. Port events find a VSI by LTL or by segment and MAC,
// address notices by segment and MAC. The event entry points return 0 without effect while EVB is
// off. The VSIs hang in the store's hash table, reached through evb_global.vdp_store.
uint32_t kr_debug_print_kr_vdp_agent = KR_DEBUG_DEFAULT;

#define AG_ERR(...) KR_LOG(kr_debug_print_kr_vdp_agent, KR_LVL_ERROR, __VA_ARGS__)
#define AG_TRACE(...) KR_LOG(kr_debug_print_kr_vdp_agent, KR_LVL_DEBUG, __VA_ARGS__)

// 2 MiB and 4 MiB, the second being the limit passed to kr_heap_create. VSIs are allocated from
// this heap.
constexpr uint32_t VDP_HEAP_SIZE = 2097152, VDP_HEAP_MAX = 4194304;

namespace {

// Tells kr_vdp_agent_exit whether there is a subscription to remove, as a start can fail before
// one was made.
bool notify_registered = false;

int read_port(uint32_t ltl, uint8_t info[KR_PORT_INFO_SIZE])
{
    // Cleared first, so a caller sees zeros in whatever the data path does not fill.
    memset(info, 0, KR_PORT_INFO_SIZE);
    return kr_agent_dpa_call(KR_OP_GET_PORT_INFO, ltl, 1, info, KR_PORT_INFO_SIZE, nullptr);
}

int read_mac(uint32_t ltl, uint8_t mac[6])
{
    // The buffer size travels by pointer in the count argument for this operation, where read_port
    // passes it by value.
    uint32_t n = 6;
    memset(mac, 0, 6);
    return kr_agent_dpa_call(KR_OP_GET_PORT_MAC_ADDR, ltl, 5, mac, 0, &n);
}

void destroy_heap()
{
    if (vdp_heap != nullptr) kr_heap_destroy(vdp_heap, 1);
    // Clearing the pointer makes a second call do nothing, which matters because exit also runs
    // after a failed start.
    vdp_heap = nullptr;
}

// The IPv4 address the IP database holds for the port on its bridge domain, 0 for none.
uint32_t port_ipv4(uint32_t ltl, uint32_t bd)
{
    // One record carries both question and answer: LTL and bridge domain go in, and the address is
    // read back from the same buffer.
    uint8_t rec[KR_IPDB_RECORD_SIZE] = {};
    kr_put_le32(rec + KR_IPDB_REC_LTL, ltl);
    kr_put_le32(rec + KR_IPDB_REC_BD, bd);
    const int rc = kr_agent_dpa_call(KR_OP_IPDB_GET_IP_TABLE_INFO, 0, 3, rec, sizeof rec, nullptr);
    if (rc != 0) {
        AG_ERR(" %s : Error Getting IP Address for the LTL %d Bd %d", __func__, (int)ltl, (int)bd);
        return 0;
    }
    return kr_get_le32(rec + KR_IPDB_REC_IP);
}

uint32_t age_s(const vdp_time_t &t)
{
    timespec ts{};
    // Age is measured on the real-time clock, so setting the system time shifts the seconds
    // reported.
    kr_agent_clock_gettime(CLOCK_REALTIME, &ts);
    const dpa_time_t now = {(int32_t)ts.tv_sec, (int32_t)ts.tv_nsec}, then = {(int32_t)t.sec, (int32_t)t.nsec};
    return (uint32_t)dpa_time_diff(&now, &then)->sec;
}

}  // namespace

int kr_vdp_ipdb_notify_handler(void *data);

// Reads everything it needs from the data path before it allocates, so those failures leave
// nothing to release. It does not look for an existing VSI with this LTL; the caller must have
// done so.
vdp_vsi_t *vdp_create_vsi_from_ltl(vdp_store_t *store, uint32_t ltl, const uint8_t *instance, const char *name)
{
    uint8_t info[KR_PORT_INFO_SIZE], mac[6];
    int rc = read_port(ltl, info);
    if (rc != 0) {
        AG_ERR("Error (%d) fetching port information for LTL(%d)", rc, (int)ltl);
        return nullptr;
    }
    rc = read_mac(ltl, mac);
    if (rc != 0) {
        AG_ERR("Error (%d) Getting Mac Address for LTL(%d) veth_ltl", rc, (int)ltl);
        return nullptr;
    }
    const uint32_t segment = kr_get_le32(info + KR_PI_SEG_ID);
    // Segment 0 means the port is not on a segment, and such a port gets no VSI.
    if (segment == 0) {
        kr_log_file_printf("This is not a Segmentation port profile\n");
        return nullptr;
    }
    auto *v = static_cast<vdp_vsi_t *>(kr_heap_alloc(vdp_heap, sizeof(vdp_vsi_t)));
    if (v == nullptr) {
        AG_ERR("Memory Allocation for VSI failed, LTL (%d)", (int)ltl);
        return nullptr;
    }
    *v = vdp_vsi_t{};
    v->store = store;
    v->ltl = ltl;
    v->segment_id = segment;
    memcpy(v->mac, mac, 6);
    // Names longer than 63 characters are cut, and snprintf always terminates the copy.
    if (name != nullptr) snprintf(v->name, sizeof v->name, "%.63s", name);
    // Copies the full size of instance_id, so the caller must supply a buffer of that size and not
    // a shorter string.
    if (instance != nullptr) memcpy(v->instance_id, instance, sizeof v->instance_id);
    // Bytes 6 to 9 of the identifier hold the segment in big-endian order and bytes 10 to 15 the
    // MAC, while the first six stay zero. Segment 5000 is written as 00 00 13 88.
    kr_put_be32(v->vsi_id + 6, segment);
    memcpy(v->vsi_id + 10, mac, 6);
    v->state = VDP_STATION_INIT;
    v->vsi_state = VDP_TLV_DEASSOC;
    v->prev_state = 0;
    v->prev_vsi_state = VDP_TLV_DEASSOC;
    // An address learnt before the VSI existed would not be notified again, so it is fetched here;
    // 0 stands for none.
    v->ipv4 = port_ipv4(ltl, kr_get_le32(info + KR_PI_SW_BD));
    // The bucket head is taken by reference, so the new VSI goes to the front of its chain. The
    // bucket depends on the segment alone, and ports of one segment share a chain.
    vdp_vsi_t *&head = store->vsi_table[segment % VDP_VSI_BUCKETS];
    v->next = head;
    head = v;
    AG_TRACE("Created a new VSI entry with LTL(%d) ", (int)ltl);
    AG_TRACE("VSI segment(%d) Vlan(%d) MAC(%02x.%02x.%02x.%02x.%02x.%02x", (int)segment, (int)v->vlan, mac[0], mac[1],
             mac[2], mac[3], mac[4], mac[5]);
    return v;
}

// Returns the given code on success, so callers choose what a clean stop reports: disable() passes
// 0, a failed start -1.
int kr_vdp_agent_exit(int code)
{
    AG_TRACE("VDP Agent is exiting Cleaning up the Content\n");
    vdp_store_t *store = evb_global.vdp_store;
    if (store == nullptr) {
        // A start that failed before its store leaves at most the heap.
        destroy_heap();
        return code;
    }
    // The subscription is removed before any VSI is freed, as the handler looks VSIs up in the
    // store. If that fails, exit stops here and leaves store and heap in place.
    if (notify_registered) {
        if (kr_dpa_unregister_notification(KR_DP_NOTIFY_IPDB, kr_vdp_ipdb_notify_handler) != 0) {
            AG_ERR("Error Un Registering with KR IP DB Notifications");
            AG_ERR("Error Starting VDP on the RIX ");
            return -1;
        }
        notify_registered = false;
    }
    AG_TRACE("VDP Station API Deinitialised, Now clearing VSI Content\n");
    // head refers to the table slot itself. The loop relies on vdp_vsi_terminate taking the VSI
    // off its chain, so that each round sees the next one.
    for (vdp_vsi_t *&head : store->vsi_table)
        while (head != nullptr) vdp_vsi_terminate(head, 1);
    AG_TRACE("All VSIs have been cleaned up, Stopping KeepAlive timer\n");
    // Cancelled while the store still exists, so the keepalive cannot fire on a destroyed store.
    vdp_store_cancel_rka_timer(store);
    vdp_store_destroy(&store);
    evb_global.vdp_store = nullptr;
    // The heap goes last, because the VSIs freed above were allocated from it.
    destroy_heap();
    return code;
}

int kr_vdp_agent_init(void)
{
    vdp_heap = kr_heap_create("VDP_Heap", VDP_HEAP_SIZE, VDP_HEAP_MAX);
    if (vdp_heap == nullptr) {
        AG_ERR("Error Creating HEAP for VDP operations\n");
        return 1;
    }
    // A failed registration with ECP is logged but does not stop the start, unlike a missing store
    // or subscription.
    if (kr_vdp_register_with_ecp() != 0) AG_ERR("Error Registering VDP with ECP");
    vdp_store_t *store = vdp_store_create();
    // ok carries the outcome through the remaining steps, so that all later failures meet in one
    // cleanup branch.
    bool ok = store != nullptr;
    if (!ok) AG_ERR("Error creating VDP Store");
    if (ok) vdp_store_init(store);
    if (ok && kr_dpa_register_notification(KR_DP_NOTIFY_IPDB, kr_vdp_ipdb_notify_handler, KR_IPDB_NOTIFY_SIZE) != 0) {
        AG_ERR("Error Registering with KR IP DB Notifications");
        AG_ERR("Error Starting VDP on the RIX ");
        ok = false;
    } else if (ok) {
        notify_registered = true;
    }
    if (!ok) {
        AG_ERR("Error starting VDP \n");
        kr_vdp_agent_exit(-1);
        // Any non-zero result makes enable() stop ECP again and leave EVB off.
        return -1;
    }
    AG_TRACE("Successfully started the VDP Agent");
    return 0;
}

// Finds or creates the VSI of the port and schedules its association. It can be called repeatedly
// for one LTL: a known VSI is kept, with its name and instance as first given, and only associated
// again.
int kr_vdp_veth_comingup(uint32_t ltl, const char *vm_uuid, const char *vm_name)
{
    if (vm_uuid != nullptr && vm_name != nullptr)
        AG_TRACE("%s : Invoked LTL %d VM UUID \"%s\" name \"%s\"\n", __func__, (int)ltl, vm_uuid, vm_name);
    else
        AG_TRACE("%s : Invoked LTL %d without VM identity\n", __func__, (int)ltl);
    vdp_store_t *store = kr_evb_status_is_enabled() != 0 ? evb_global.vdp_store : nullptr;
    if (store == nullptr) return 0;
    // The instance identifier is the first 16 bytes of the VM's UUID text,
    // read only up to its end.
    uint8_t instance[16] = {};
    // A text shorter than 16 characters leaves zeros behind it. From a longer one such as
    // 123e4567-e89b-12d3 the characters 123e4567-e89b-12 are taken, as text and not as decoded
    // hex.
    if (vm_uuid != nullptr) memcpy(instance, vm_uuid, strnlen(vm_uuid, sizeof instance));
    vdp_vsi_t *v = vdp_get_vsi_from_veth_ltl(store, ltl);
    if (v == nullptr) v = vdp_create_vsi_from_ltl(store, ltl, vm_uuid != nullptr ? instance : nullptr, vm_name);
    if (v == nullptr) {
        AG_ERR("Error Creating VSI from the veth ltl %d", (int)ltl);
        return -1;
    }
    // The port had detached and has now returned. Its pending deassociation timer is cancelled, or
    // it could still act on a VSI that is in use again.
    if (v->invalid != 0) {
        v->invalid = 0;
        if (v->deassoc_timer != nullptr) kr_platform_timer_cancel(v->deassoc_timer);
        v->deassoc_timer = nullptr;
    }
    return vdp_vsi_build_and_schedule_associate(v) == 0 ? 0 : -1;
}

// Schedules the deassociation of a port's VSI. A zero segment or a null MAC means the caller does
// not know it, and it is read from the port, which must then still be readable.
int kr_vdp_veth_detaching(uint32_t ltl, uint32_t segment, const uint8_t *mac)
{
    AG_TRACE("%s : Veth %d Segment %d is detaching, Schedle DeAssoc TLV\n", __func__, (int)ltl, (int)segment);
    vdp_store_t *store = kr_evb_status_is_enabled() != 0 ? evb_global.vdp_store : nullptr;
    if (store == nullptr) return 0;
    // own is declared at function level because mac may point to it until the lookup below.
    uint8_t info[KR_PORT_INFO_SIZE], own[6];
    if (segment == 0) {
        if (read_port(ltl, info) != 0) {
            AG_ERR("Error fetching port information for LTL(%d)", (int)ltl);
            return -1;
        }
        segment = kr_get_le32(info + KR_PI_SEG_ID);
    }
    if (mac == nullptr) {
        if (read_mac(ltl, own) != 0) {
            AG_ERR("Error fetching port information for LTL(%d)", (int)ltl);
            return -1;
        }
        mac = own;
    }
    AG_TRACE("%s : Looking for VSI with MAC %02x:%02x:%02x:%02x:%02x:%02x SEG %d\n", __func__, mac[0], mac[1], mac[2],
             mac[3], mac[4], mac[5], (int)segment);
    // The lookup goes by segment and MAC, not LTL, so the values a caller passes in decide which
    // VSI is meant.
    vdp_vsi_t *v = vdp_get_vsi_from_seg_mac(store, segment, mac);
    if (v == nullptr) {
        AG_TRACE("VDP invoked for unknown vETH LTL (%d)\n", (int)ltl);
        // 4 marks a port that has no VSI, distinct from the -1 of a failed read.
        return 4;
    }
    // A VSI already marked is being withdrawn, so a repeated detach does not schedule a second
    // deassociation.
    if (v->invalid != 0) return 0;
    vdp_vsi_schedule_deassociate(v, 0);
    // The VSI is only marked and stays in the table, which lets kr_vdp_veth_comingup find it and
    // bring it back.
    v->invalid = 1;
    return 0;
}

int kr_vdp_set_evb_parameter(uint8_t rwd, uint8_t rka)
{
    vdp_store_t *store = kr_evb_status_is_enabled() != 0 ? evb_global.vdp_store : nullptr;
    if (store == nullptr) return 0;
    AG_TRACE("%s : Configuring new EVB parameters RWD %d RKA %d\n", __func__, (int)rwd, (int)rka);
    vdp_store_set_evb_parameters(store, rwd, rka);
    return 0;
}

// Keeps the IPv4 address of a VSI in step with the IP database and associates again when it
// changes. Every path returns 0; errors are only logged.
int kr_vdp_ipdb_notify_handler(void *data)
{
    vdp_store_t *store = kr_evb_status_is_enabled() != 0 ? evb_global.vdp_store : nullptr;
    if (store == nullptr) return 0;
    if (data == nullptr) {
        AG_ERR("Notify msg from DP is NULL\n");
        return 0;
    }
    // The dispatch hands this callback only notices of at least the 26 bytes
    // it registered; a caller that says how long its notice is is held to it.
    if (kr_dpa_notify_data_len != UINT32_MAX && kr_dpa_notify_data_len < KR_IPDB_NOTIFY_SIZE) {
        AG_ERR("IP DB notice of %u bytes is shorter than %u: dropped", (unsigned)kr_dpa_notify_data_len,
               (unsigned)KR_IPDB_NOTIFY_SIZE);
        return 0;
    }
    const auto *n = static_cast<const uint8_t *>(data);
    const uint32_t ip = kr_get_le32(n + KR_IPDB_NTF_IP), ltl = kr_get_le32(n + KR_IPDB_NTF_LTL),
                   old_ltl = kr_get_le32(n + KR_IPDB_NTF_OLD_LTL), bd = kr_get_le32(n + KR_IPDB_NTF_BD);
    const uint8_t opcode = n[KR_IPDB_NTF_OPCODE];
    AG_TRACE("kripdbagent: Received notify msg opcode %d IP %#08x ltl %u old_ltl %u bd %u \n", (int)opcode,
             (unsigned)ip, (unsigned)ltl, (unsigned)old_ltl, (unsigned)bd);
    uint8_t mac[6];
    // The notice names a port and a bridge domain, but VSIs are found by MAC and segment, so both
    // are looked up in the data path first.
    if (read_mac(ltl, mac) != 0) {
        AG_ERR("Error fetching port information for LTL(%d)", (int)ltl);
        return 0;
    }
    uint8_t bdi[KR_BD_INFO_SIZE] = {};
    if (kr_agent_dpa_call(KR_OP_GET_BD_INFO, bd, 1, bdi, sizeof bdi, nullptr) != 0) {
        AG_ERR("Error Fetching BD information for the new ARP entry\n");
        return 0;
    }
    const uint32_t segment = kr_get_le32(bdi + KR_BDI_SEGMENT_ID);
    vdp_vsi_t *v = vdp_get_vsi_from_seg_mac(store, segment, mac);
    if (opcode == 2) {
        if (v == nullptr) {
            AG_TRACE("Received MAC-IP Binding delete on unknown VSI with Segment %d MAC %02x%02x.%02x%02x.%02x%02x",
                     (int)segment, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
            return 0;
        }
        // Only the address currently held is withdrawn. If the port moved from A to B and the
        // delete of A arrives late, B stays and nothing is sent.
        if (v->ipv4 == ip) {
            v->ipv4 = 0;
            vdp_vsi_build_and_schedule_associate(v);
        }
        return 0;
    }
    // Opcodes 1 and 3 are treated alike: both bring an address that replaces the one held.
    if (opcode == 1 || opcode == 3) {
        AG_TRACE("Received NEW ARP entry resolution on VSI Segment %d MAC %02x%02x.%02x%02x.%02x%02x", (int)segment,
                 mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        if (v == nullptr) {
            AG_ERR("Received NEW ARP entry resolution on unknown VSI Segment %d MAC %02x%02x.%02x%02x.%02x%02x",
                   (int)segment, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
            return 0;
        }
        // A notice repeating the known address changes nothing, so no new association is scheduled
        // for it.
        if (v->ipv4 != ip) {
            v->ipv4 = ip;
            vdp_vsi_build_and_schedule_associate(v);
        }
    }
    return 0;
}

int kr_vdp_prepare_vsi_info(uint32_t ltl, rix_agents_evb_stn_vsi_info_data_t *out)
{
    // Cleared before the first return, so the caller can send the record even when the result is
    // 1.
    memset(out, 0, sizeof *out);
    vdp_store_t *store = evb_global.vdp_store;
    vdp_vsi_t *v = store != nullptr ? vdp_get_vsi_from_veth_ltl(store, ltl) : nullptr;
    if (v == nullptr) {
        AG_ERR("No Such VSI(%d) present\n", (int)ltl);
        return 1;
    }
    out->ltl = v->ltl;
    out->segment = v->segment_id;
    memcpy(out->mac, v->mac, 6);
    out->value_290 = v->ipv4;
    out->vdp_state = v->state;
    out->vsi_state = v->vsi_state;
    out->value_293 = v->rwd_expiries;
    // The command in progress is preferred; without one, the last operative command is described.
    const uint8_t *cmd = v->cur_cmd != nullptr ? v->cur_cmd : v->oper_cmd;
    if (cmd == nullptr) {
        AG_TRACE("\t There is no valid command on this VSI");
        // The port, address and state fields are already filled at this point; only the command
        // and response fields stay zero.
        return 1;
    }
    out->since_cmd = age_s(v->last_cmd_time);
    out->cmd_type = vdp_tlv_type(cmd);
    out->cmd_len = vdp_tlv_len(cmd);
    // Without a response its three fields remain zero, which is how the reader can tell that none
    // came.
    if (v->response != nullptr) {
        out->since_rsp = age_s(v->last_rsp_time);
        out->rsp_type = vdp_tlv_type(v->response);
        out->rsp_len = vdp_tlv_len(v->response);
    }
    return 0;
}

// Writes the state of one VSI to the log file. It returns 0 in all cases, including EVB off and an
// unknown LTL, and the text tells them apart.
int krvdp_show_vsi_info(uint32_t ltl)
{
    if (kr_evb_status_is_enabled() == 0 || evb_global.vdp_store == nullptr) {
        kr_log_file_printf("EVB is not enabled\n");
        return 0;
    }
    vdp_vsi_t *v = vdp_get_vsi_from_veth_ltl(evb_global.vdp_store, ltl);
    if (v == nullptr) {
        kr_log_file_printf("No Such VSI(%d) present\n", (int)ltl);
        return 0;
    }
    const uint8_t *m = v->mac;
    kr_log_file_printf("VDP VSI Information\n");
    kr_log_file_printf("\t LTL %d Segment %d MAC %02x%02x:%02X%02X:%02X%02X IP:0x%x\n", (int)v->ltl, (int)v->segment_id,
                       m[0], m[1], m[2], m[3], m[4], m[5], (unsigned)v->ipv4);
    kr_log_file_printf("\t VSI State %d State Machine State %d\n", (int)v->vsi_state, (int)v->state);
    if (v->rwd_expiries != 0) kr_log_file_printf("\t Rwd Expiry Count %d\n", (int)v->rwd_expiries);
    // The same choice as in kr_vdp_prepare_vsi_info, so operator and supervisor are shown the same
    // command.
    const uint8_t *cmd = v->cur_cmd != nullptr ? v->cur_cmd : v->oper_cmd;
    if (cmd != nullptr) {
        kr_log_file_printf("\t Last CMD Time : %u seconds ago\n", (unsigned)age_s(v->last_cmd_time));
        kr_log_file_printf("\t CMD TLV Type: %d TLV Len %d\n", (int)vdp_tlv_type(cmd), (int)vdp_tlv_len(cmd));
    } else {
        kr_log_file_printf("\t There is no valid command on this VSI\n");
    }
    if (v->response != nullptr) {
        kr_log_file_printf("\t Last RSP Time : %u seconds ago\n", (unsigned)age_s(v->last_rsp_time));
        kr_log_file_printf("\t RSP TLV Type: %d TLV Len %d\n", (int)vdp_tlv_type(v->response),
                           (int)vdp_tlv_len(v->response));
    }
    return 0;
}
