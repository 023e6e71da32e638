// The VDP store: the VSI table, the keep-alive that proves every association
// once per period in as few PDUs as fit, de-associations, termination, the
// restart after a relay port change, and the VLANs the bridge assigns,
// provisioned in the data path with operation 765.
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krlog.h"
#include "krvdp_api.h"

// Owns the table of VSIs and drives what happens to them over time. A repeating tick counts down
// to the keep-alive, which packs the operational commands of idle VSIs into PDUs and runs the
// state machine on each VSI it packs. De-association copies a command into new_cmd and lets the
// state machine act on it; termination does so at once and then frees whatever is left. VLANs from
// responses are written to the operational command, the VSI and the data path together. The state
// machine may free a VSI, so callers save what they need before running it.
#define API_ERR(...) KR_LOG(kr_debug_print_krvdp_stn_api, KR_LVL_ERROR, __VA_ARGS__)
#define API_TRACE(...) KR_LOG(kr_debug_print_krvdp_stn_api, KR_LVL_DEBUG, __VA_ARGS__)

kr_heap_t *vdp_heap = nullptr;
evb_global_t evb_global;

// Ports 17 to 48 map to rows 0 to 31 and port channels 561 to 568 to rows 32 to 39. Any other LTL
// also lands in the first 32 rows, for example 49 in row 0 beside 17, so the index stays in range
// but the row's ltl must be compared before it is believed.
uint32_t vdp_urp_row(uint32_t ltl)
{
    if (ltl >= 561 && ltl <= 568) return 32 + (ltl - 561);
    return (ltl - 17) % 32;
}

// Takes the address of the pointer so that it can be cleared, which makes a second call on the
// same slot harmless.
void vdp_free_tlv(uint8_t **tlv)
{
    if (*tlv == nullptr) return;
    kr_heap_free(vdp_heap, *tlv);
    *tlv = nullptr;
}

// The caller owns the copy and releases it with vdp_free_tlv. The size comes from the TLV's own
// header, so the source must be whole. Null means the allocation failed.
uint8_t *vdp_copy_tlv(const uint8_t *tlv)
{
    const uint32_t size = vdp_tlv_size(tlv);
    auto *t = static_cast<uint8_t *>(kr_heap_alloc(vdp_heap, size));
    if (t != nullptr) memcpy(t, tlv, size);
    return t;
}

static uint32_t bucket(uint32_t segment) { return segment % VDP_VSI_BUCKETS; }

// ---- The store -------------------------------------------------------------------------------------

vdp_store_t *vdp_store_create(void)
{
    auto *s = static_cast<vdp_store_t *>(kr_heap_alloc(vdp_heap, sizeof(vdp_store_t)));
    if (s == nullptr) {
        API_ERR("Error allocating the VDP Store");
        return nullptr;
    }
    *s = vdp_store_t{};
    // The store is reachable from the global before vdp_store_init has set its limits, so init
    // should follow without delay.
    evb_global.vdp_store = s;
    return s;
}

int vdp_store_init(vdp_store_t *store)
{
    // The exponent has to be set before the timer starts below, because the tick count is worked
    // out from it.
    store->rka = VDP_DEFAULT_RKA;
    store->rwd = VDP_DEFAULT_RWD;
    store->pdu_limit = VDP_PDU_LIMIT;
    store->deassoc_delay = VDP_DEASSOC_DELAY_S;
    store->active = 1;
    vdp_store_start_rka_timer(store);
    return 0;
}

static void free_vsi(vdp_vsi_t *vsi)
{
    // Both timers carry the VSI as their argument, so they are cancelled before its memory goes.
    // The caller must already have unlinked it from the table.
    vdp_vsi_cancel_rwd_timer(vsi);
    if (vsi->deassoc_timer != nullptr) kr_platform_timer_cancel(vsi->deassoc_timer);
    vsi->deassoc_timer = nullptr;
    vdp_free_tlv(&vsi->cur_cmd);
    vdp_free_tlv(&vsi->new_cmd);
    vdp_free_tlv(&vsi->oper_cmd);
    vdp_free_tlv(&vsi->response);
    kr_heap_free(vdp_heap, vsi);
}

void vdp_store_destroy(vdp_store_t **store)
{
    if (store == nullptr || *store == nullptr) return;
    vdp_store_t *s = *store;
    // The tick timer holds the store as its argument and has to stop before the store is freed.
    vdp_store_cancel_rka_timer(s);
    // The caller terminated every VSI; what is left is freed, not de-associated.
    for (vdp_vsi_t *&head : s->vsi_table)
        while (vdp_vsi_t *v = head) {
            // The loop variable refers to the bucket itself, so this unlinks the VSI before it is
            // freed.
            head = v->next;
            free_vsi(v);
        }
    // Once this is cleared, the receive handler and the port agent's calls find no store instead
    // of freed memory.
    if (evb_global.vdp_store == s) evb_global.vdp_store = nullptr;
    kr_heap_free(vdp_heap, s);
    *store = nullptr;
}

void vdp_store_set_evb_parameters(vdp_store_t *store, uint32_t rwd, uint32_t rka)
{
    // Clearing the countdown makes a new exponent take effect at the next tick: 0 minus 1 gives
    // -1, which counts as expired, so a keep-alive runs and the restart loads the new count. An
    // unchanged value leaves the countdown alone.
    if (store->rka != rka) {
        store->rka = rka;
        store->rka_ticks = 0;
    }
    store->rwd = rwd;
}

// ---- The VSI table ------------------------------------------------------------------------------------

vdp_vsi_t *vdp_get_vsi_from_seg_mac(vdp_store_t *store, uint32_t segment, const uint8_t *mac)
{
    // Buckets are chosen by segment only, so VSIs of one segment share a chain and the MAC tells
    // them apart.
    for (vdp_vsi_t *v = store->vsi_table[bucket(segment)]; v != nullptr; v = v->next)
        if (v->segment_id == segment && memcmp(v->mac, mac, 6) == 0) return v;
    return nullptr;
}

// The table is keyed by segment and MAC, not by LTL, so both are fetched from the data path first.
// Null can mean a failed query as well as an unknown VSI.
vdp_vsi_t *vdp_get_vsi_from_veth_ltl(vdp_store_t *store, uint32_t ltl)
{
    uint8_t info[KR_PORT_INFO_SIZE] = {};
    if (kr_agent_dpa_call(KR_OP_GET_PORT_INFO, ltl, 1, info, sizeof info, nullptr) != 0) {
        API_ERR("Error fetching port information for LTL(%d)", (int)ltl);
        return nullptr;
    }
    uint8_t mac[6] = {};
    uint32_t n = sizeof mac;
    if (kr_agent_dpa_call(KR_OP_GET_PORT_MAC_ADDR, ltl, 5, mac, 0, &n) != 0) {
        API_ERR("Error Getting Mac Address for LTL(%d) veth_ltl", (int)ltl);
        return nullptr;
    }
    return vdp_get_vsi_from_seg_mac(store, kr_get_le32(info + KR_PI_SEG_ID), mac);
}

int vdp_del_vsi_from_table(vdp_store_t *store, vdp_vsi_t *vsi)
{
    // Walks the links rather than the records, so removing the first entry needs no special case.
    // The entry is found by segment and MAC and is only unlinked; freeing it is left to the
    // caller.
    for (vdp_vsi_t **at = &store->vsi_table[bucket(vsi->segment_id)]; *at != nullptr; at = &(*at)->next)
        if ((*at)->segment_id == vsi->segment_id && memcmp((*at)->mac, vsi->mac, 6) == 0) {
            *at = (*at)->next;
            return 1;
        }
    return 0;
}

void vdp_store_delete_vsi(vdp_store_t *store, vdp_vsi_t *vsi)
{
    // A VSI that is not in the table is left alone and not freed.
    if (vdp_del_vsi_from_table(store, vsi) == 0) {
        API_ERR("Unknown VSI entry %d in the VSI table", (int)vsi->ltl);
        return;
    }
    // A timer left running would fire on the freed record.
    free_vsi(vsi);
}

// ---- The keep-alive ------------------------------------------------------------------------------------

int16_t vdp_rka_ticks(uint32_t rka) { return (int16_t)(uint16_t)(1u << ((rka - 20) % 32)); }

void vdp_store_start_rka_timer(vdp_store_t *store)
{
    // A countdown still running is kept, and only a spent or cleared one is reloaded. An exponent
    // of 23 gives 1 << 3, or 8 ticks.
    if (store->rka_ticks < 1) store->rka_ticks = vdp_rka_ticks(store->rka);
    API_TRACE("Starting VDP RKA for %llu micro seconds\n",
              (unsigned long long)((long long)store->rka_ticks * VDP_RKA_TICK_US));
    // An earlier timer is cancelled first, so that no two ticks run for one store.
    if (store->rka_timer != nullptr) kr_platform_timer_cancel(store->rka_timer);
    store->rka_timer = kr_platform_timer_start(vdp_store_rka_tick, store, VDP_RKA_TICK_US, "VDP RKA Timer");
    if (store->rka_timer == nullptr) API_ERR("Failed to start the VDP RKA Timer");
}

void vdp_store_cancel_rka_timer(vdp_store_t *store)
{
    if (store->rka_timer != nullptr) kr_platform_timer_cancel(store->rka_timer);
    store->rka_timer = nullptr;
    // With the count cleared, the next start begins a full period instead of resuming the old one.
    store->rka_ticks = 0;
}

void vdp_store_rka_tick(void *arg)
{
    auto *store = static_cast<vdp_store_t *>(arg);
    API_TRACE("Reinit Keep Alive timer Expired - reInitKeepAliveTime=%d\n", (int)store->rka_ticks);
    // This timer has just fired, so its handle is dropped before the restart, which would
    // otherwise cancel it.
    store->rka_timer = nullptr;
    store->rka_ticks = (int16_t)(uint16_t)((uint16_t)store->rka_ticks - 1);
    if (store->rka_ticks >= 1) {
        vdp_store_start_rka_timer(store);
        return;
    }
    vdp_vsi_rka_timer_exp_hdlr(store);
}

static void send_keepalive(vdp_store_t *store, const uint8_t *pdu, uint32_t len, int count)
{
    if (vdp_transmit_pdu_to_bridge(store, pdu, (uint16_t)len) == 0)
        API_TRACE("Sent VDP Keep Alive with %d VSIS in the Message\n", count);
    else
        API_ERR("Transmission of the VDP KeepAlive TLV failed\n");
}

void vdp_vsi_rka_timer_exp_hdlr(void *arg)
{
    auto *store = static_cast<vdp_store_t *>(arg);
    const uint32_t limit = store->pdu_limit < VDP_PDU_LIMIT ? store->pdu_limit : VDP_PDU_LIMIT;
    uint8_t pdu[VDP_PDU_LIMIT];
    // room is what remains of the PDU, and room equal to limit means that none is open. With a
    // limit of 100, a manager ID TLV of 18 and commands of 27 bytes it goes 100, 82, 55, 28, 1:
    // the fourth command does not fit, so 99 bytes are sent and a new PDU is opened for it.
    uint32_t room = limit;
    int count = 0;
    for (uint32_t b = 0; b < VDP_VSI_BUCKETS; b++) {
        vdp_vsi_t *next;
        for (vdp_vsi_t *v = store->vsi_table[b]; v != nullptr; v = next) {
            // Saved first because the state machine run below may free this VSI.
            next = v->next;
            if (v->invalid != 0 || v->state != VDP_STATION_WAIT_SYS_CMD) continue;
            if (v->oper_cmd == nullptr) {
                API_ERR("VSI %d state machine error, Operation Command NULL while waiting in system Command state",
                        (int)v->ltl);
                continue;
            }
            v->waiting = 0;
            // A VSI tied to another relay port is not vouched for through this one. The state
            // machine is run instead, so that the VSI can react to the change.
            if (v->relay_port != store->active_urp) {
                API_TRACE("Not Including VSI %d in the KeepAlive as VSI URP %d is different from VDP Store urp %d\n",
                          (int)v->ltl, (int)v->relay_port, (int)store->active_urp);
                vdp_store_vsi_machine(store, v);
                continue;
            }
            const uint32_t size = vdp_tlv_size(v->oper_cmd);
            for (;;) {
                if (room == limit) {
                    vdp_prepare_vsi_manager_id_tlv(v, pdu);
                    room -= VDP_MGR_ID_TLV_SIZE;
                }
                if (size <= room) {
                    // The command is copied before the state machine runs, as that may replace the
                    // command or free the VSI.
                    memcpy(pdu + (limit - room), v->oper_cmd, size);
                    room -= size;
                    count++;
                    vdp_store_vsi_machine(store, v);
                    break;
                }
                // The PDU holds only the manager ID here, so sending it would gain nothing and the
                // loop would not end. It stays open for the next VSI.
                if (count == 0) {
                    // Not even alone with the manager ID: this VSI only is left out.
                    API_ERR("Inclusion of Just ONE VSI in Keep Alive Exceeds MTUHave to skip this VSI %d\n",
                            (int)v->ltl);
                    break;
                }
                send_keepalive(store, pdu, limit - room, count);
                // Marks the PDU as empty, and the loop then tries the same VSI again in a fresh
                // one.
                room = limit;
                count = 0;
                API_TRACE("%s:Will comeback over the loop to Add LTL %d\n", __func__, (int)v->ltl);
            }
        }
    }
    if (count != 0) send_keepalive(store, pdu, limit - room, count);
    // Reached on each run, even with no VSIs, since nothing else keeps the period going.
    vdp_store_start_rka_timer(store);
}

void vdp_store_vsi_urp_lost(vdp_store_t *store)
{
    // Stops the countdown so that the run below starts a full new period, not the rest of the old
    // one.
    vdp_store_cancel_rka_timer(store);
    vdp_vsi_rka_timer_exp_hdlr(store);
}

// ---- De-association and termination -----------------------------------------------------------------

void vdp_vsi_schedule_deassociate(vdp_vsi_t *vsi, int immediate)
{
    if (vsi->oper_cmd == nullptr && vsi->cur_cmd == nullptr) {
        API_ERR("There is no Operational command on the VSI to prepare Deassociate TLV\n");
        return;
    }
    // No answer is awaited any more, and a late expiry would act on a VSI that is being withdrawn.
    vdp_vsi_cancel_rwd_timer(vsi);
    vsi->waiting = 0;
    if (immediate != 0) {
        vdp_vsi_deassoc_delay_tmr_exp_hdlr(vsi);
        return;
    }
    if (vsi->deassoc_timer != nullptr) kr_platform_timer_cancel(vsi->deassoc_timer);
    // The delay is kept in seconds and the timer takes microseconds, so 5 becomes 5000000.
    vsi->deassoc_timer = kr_platform_timer_start(vdp_vsi_deassoc_delay_tmr_exp_hdlr, vsi,
                                                 vsi->store->deassoc_delay * 1000000u, "VDP Deassoc Delay Timer");
    if (vsi->deassoc_timer == nullptr) API_ERR("Failed to start the VDP Deassoc Delay Timer");
}

void vdp_vsi_deassoc_delay_tmr_exp_hdlr(void *arg)
{
    auto *vsi = static_cast<vdp_vsi_t *>(arg);
    if (vsi == nullptr) {
        API_ERR("De Associate Delay Timer Expired, VSI not passed to handler");
        return;
    }
    API_TRACE("De Associate Delay Timer Expired for VSI %d\n", (int)vsi->ltl);
    vsi->deassoc_timer = nullptr;
    // Deprovisioning comes before the copy below on purpose of order: it sets the VID word of
    // oper_cmd to 0, and the copied de-associate TLV carries that value.
    if (vsi->oper_cmd != nullptr && vsi->vlan != 0)
        vdp_vsi_deprovision_resources(vsi);
    else
        API_TRACE("%s:VSI LTL(%d) has NO valid vlan to deprovision operCmd %p Vlan %d\n", __func__, (int)vsi->ltl,
                  (void *)vsi->oper_cmd, (int)vsi->vlan);
    const uint8_t *src = vsi->oper_cmd != nullptr ? vsi->oper_cmd : vsi->cur_cmd;
    if (src == nullptr) {
        API_ERR("There is no Operational command on the VSI to prepare Deassociate TLV\n");
        return;
    }
    uint8_t *d = vdp_copy_tlv(src);
    if (d == nullptr) {
        API_ERR("Error allocating memory for the VDP Deassoc TLV PDU");
        return;
    }
    kr_put_be16(d, (uint16_t)((VDP_TLV_DEASSOC << 9) | vdp_tlv_len(src)));
    // The pending command is freed only once the copy exists, so a failed allocation leaves it as
    // it was.
    vdp_free_tlv(&vsi->new_cmd);
    vsi->new_cmd = d;
    vdp_store_vsi_machine(vsi->store, vsi);
}

void vdp_vsi_terminate(vdp_vsi_t *vsi, int flag)
{
    vdp_store_t *store = vsi->store;
    // Kept aside because the state machine may free the VSI; these values are then all that is
    // left to look it up and to log.
    const uint32_t segment = vsi->segment_id, ltl = vsi->ltl;
    uint8_t mac[6];
    memcpy(mac, vsi->mac, 6);
    if (flag == 1) {
        if (vsi->invalid == 0) {
            // Set before the de-association, so that the keep-alive, the refresh and provisioning
            // pass over this VSI from now on. It also shows a second call that the withdrawal has
            // begun.
            vsi->invalid = 1;
            vdp_vsi_schedule_deassociate(vsi, 1);
        } else if (vsi->deassoc_timer != nullptr) {
            kr_platform_timer_cancel(vsi->deassoc_timer);
            vsi->deassoc_timer = nullptr;
            vdp_vsi_deassoc_delay_tmr_exp_hdlr(vsi);
        } else {
            API_TRACE("VSI with Vnic Invalid, Detach Delay Not running\n");
        }
        // The old pointer may be stale after the state machine ran, so the table decides whether
        // the VSI still exists.
        vsi = vdp_get_vsi_from_seg_mac(store, segment, mac);
        if (vsi == nullptr) {
            API_TRACE("%s: VSI(%d) Was deleted within the statemachine\n", __func__, (int)ltl);
            return;
        }
    }
    if (vsi->deassoc_timer != nullptr) kr_platform_timer_cancel(vsi->deassoc_timer);
    vsi->deassoc_timer = nullptr;
    vdp_vsi_cancel_rwd_timer(vsi);
    if (vsi->vlan != 0) vdp_vsi_deprovision_resources(vsi);
    vdp_store_delete_vsi(store, vsi);
}

void vdp_store_refresh_vsis(vdp_store_t *store)
{
    for (vdp_vsi_t *head : store->vsi_table) {
        vdp_vsi_t *next;
        for (vdp_vsi_t *v = head; v != nullptr; v = next) {
            next = v->next;
            // Only VSIs with a running response timer are waiting for the bridge. Their timer is
            // cancelled and its expiry handler called directly, so they need not sit out the rest
            // of the wait.
            if (v->invalid != 0 || v->rwd_timer == nullptr) continue;
            if (v->state != VDP_STATION_PROCESSING && v->state != VDP_STATION_XMIT_KEEPALIVE) continue;
            vdp_vsi_cancel_rwd_timer(v);
            vdp_vsi_rwd_timer_exp_hdlr(v);
        }
    }
}

// ---- Provisioning ---------------------------------------------------------------------------------------

static uint32_t provision(const vdp_vsi_t *vsi, uint32_t vlan)
{
    uint8_t req[KR_VDP_REQ_SIZE];
    // Requests to the data path are little-endian, while the TLVs sent to the bridge are
    // big-endian. A VLAN of 0 withdraws the current one.
    kr_put_le32(req + KR_VDP_REQ_VSI_LTL, vsi->ltl);
    kr_put_le32(req + KR_VDP_REQ_URP_LTL, vsi->relay_port);
    kr_put_le32(req + KR_VDP_REQ_SEGMENT_ID, vsi->segment_id);
    kr_put_le32(req + KR_VDP_REQ_VLAN, vlan);
    return (uint32_t)kr_agent_dpa_call(KR_OP_VDP_PROVISION_RESOURCES, 0, 2, req, sizeof req, nullptr);
}

void vdp_vsi_provision_resources(vdp_vsi_t *vsi)
{
    if (vsi->invalid != 0) {
        API_TRACE("VSI %d has been invalidated while response was pending Ignore provisioning resources", (int)vsi->ltl);
        return;
    }
    // Completeness alone lets unknown filter formats through, so the two size checks make sure
    // that the VID word can be read from one TLV and written to the other.
    if (vsi->oper_cmd == nullptr || vsi->response == nullptr || !vdp_vsi_tlv_complete(vsi->response, vdp_tlv_size(vsi->response)) ||
        vdp_tlv_size(vsi->response) < VDP_VSI_VID + 2 || vdp_tlv_size(vsi->oper_cmd) < VDP_VSI_VID + 2) {
        API_ERR("VSI %d has no operational command or response to provision from", (int)vsi->ltl);
        return;
    }
    // The assigned word goes into the operational command, so later keep-alives carry the bridge's
    // VLAN. A word of 0x0064 makes the VSI's VLAN 100.
    memcpy(vsi->oper_cmd + VDP_VSI_VID, vsi->response + VDP_VSI_VID, 2);
    const uint16_t word = kr_get_be16(vsi->oper_cmd + VDP_VSI_VID);
    vsi->vlan = vdp_vid_of(word);
    API_TRACE("Contents of the New Filter after Associate Complete Segment 0x%x vlan 0x%x vlan_id 0x%x\n",
              (unsigned)vsi->segment_id, (unsigned)word, (unsigned)vsi->vlan);
    if (vsi->vlan == 0) return;
    const uint32_t rc = provision(vsi, vsi->vlan);
    // The VSI keeps its VLAN as the bridge assigned it; the refusal is said.
    if (rc != 0)
        API_ERR("VLAN %d of VSI %d on URP %d was refused by the data path: status %u", (int)vsi->vlan, (int)vsi->ltl,
                (int)vsi->relay_port, (unsigned)rc);
}

void vdp_vsi_deprovision_resources(vdp_vsi_t *vsi)
{
    if (vsi->oper_cmd != nullptr && vdp_tlv_size(vsi->oper_cmd) >= VDP_VSI_VID + 2)
        kr_put_be16(vsi->oper_cmd + VDP_VSI_VID, 0);
    API_TRACE("%s:VSI LTL(%d) DeProvisioning VLAN %d URP %d\n", __func__, (int)vsi->ltl, (int)vsi->vlan,
              (int)vsi->relay_port);
    // Cleared before the request and whatever its outcome, so a later terminate does not withdraw
    // the VLAN again.
    vsi->vlan = 0;
    const uint32_t rc = provision(vsi, 0);
    if (rc != 0)
        API_ERR("Withdrawing the VLAN of VSI %d on URP %d was refused by the data path: status %u", (int)vsi->ltl,
                (int)vsi->relay_port, (unsigned)rc);
    // Comes last, since the request and the log lines above still need the relay port.
    vsi->relay_port = 0;
}
