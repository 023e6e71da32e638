// VDP PDUs and TLVs: the station's system commands, de-associates and
// transmission through ECP, the demultiplexing of the bridge's PDUs to the
// VSIs, the matching of a response against its command, and VDP's
// registration with ECP.
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "krlog.h"
#include "krvdp_api.h"

// Turns the commands kept on a VSI into PDUs for the bridge and brings the bridge's answers back
// to that VSI. Outgoing, a built associate is parked in new_cmd and the state machine is run; the
// transmit functions put a manager ID TLV before a command and hand the PDU to ECP over the active
// relay port. Incoming, ECP calls the registered handler, which checks the ingress port, walks the
// TLVs and keeps each well-formed response on its VSI before running the state machine again.
// Payloads are dropped until the global store exists.
#define STN_ERR(...) KR_LOG(kr_debug_print_krvdp_station, KR_LVL_ERROR, __VA_ARGS__)
#define STN_TRACE(...) KR_LOG(kr_debug_print_krvdp_station, KR_LVL_DEBUG, __VA_ARGS__)
#define VECP_ERR(...) KR_LOG(kr_debug_print_krvdp_ecp, KR_LVL_ERROR, __VA_ARGS__)
#define VECP_TRACE(...) KR_LOG(kr_debug_print_krvdp_ecp, KR_LVL_DEBUG, __VA_ARGS__)

// Both registration calls read the address from this array through mac_hi and mac_lo. The initial
// value splits into 0x0180C200 and 0x0000.
uint8_t vdp_destination_mac[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};

static const uint8_t kOrgOui[3] = {0x02, 0xA7, 0xC3};

// Packs a 7-bit type over a 9-bit length, big-endian. The length leaves out these 2 header bytes
// and is masked, so 511 is the largest it can hold and 512 would become 0. Type 5 with length 25
// gives 0x0A19.
static void put_tlv_hdr(uint8_t *p, uint8_t type, uint16_t len)
{
    kr_put_be16(p, (uint16_t)((type << 9) | (len & 0x1FF)));
}

int vdp_prepare_vsi_manager_id_tlv(const vdp_vsi_t *vsi, uint8_t *out)
{
    kr_put_be16(out, VDP_MGR_ID_TLV_HDR);
    memcpy(out + 2, vsi->mgr_id, sizeof vsi->mgr_id);
    return VDP_MGR_ID_TLV_SIZE;
}

// The store may lower the limit but not raise it: callers fill stack buffers of VDP_PDU_LIMIT
// bytes, and a larger value would let them write past the end.
static uint16_t pdu_limit(const vdp_store_t *store)
{
    return store != nullptr && store->pdu_limit < VDP_PDU_LIMIT ? store->pdu_limit : VDP_PDU_LIMIT;
}

// ---- System commands -------------------------------------------------------------------------------

int vdp_vsi_build_and_schedule_associate(vdp_vsi_t *vsi)
{
    // An IPv4 address of 0 means the VSI has none, and this alone picks the shorter filter without
    // the address part. The format byte, the length and the address block below must all follow
    // the same choice, as vdp_vsi_tlv_complete checks length against format.
    const bool ip = vsi->ipv4 != 0;
    const uint16_t len = ip ? VDP_GMVIP_LEN : VDP_GMV_LEN;
    if (ip)
        STN_TRACE("Contents of the prepared filter Segment 0x%x vlan 0x%x IP 0x%x\n", (unsigned)vsi->segment_id,
                  (unsigned)vsi->vlan, (unsigned)vsi->ipv4);
    else
        STN_TRACE("Contents of the prepared filter Segment 0x%x vlan 0x%x\n", (unsigned)vsi->segment_id,
                  (unsigned)vsi->vlan);
    // The 2 extra bytes are the TLV header, which len leaves out. The TLV is built whole before
    // new_cmd is touched, so a failed allocation leaves an earlier pending command in place.
    auto *t = static_cast<uint8_t *>(kr_heap_alloc(vdp_heap, len + 2u));
    if (t == nullptr) {
        STN_ERR("Error allocating the associate TLV for VSI %d", (int)vsi->ltl);
        return -1;
    }
    memset(t, 0, len + 2u);
    put_tlv_hdr(t, VDP_TLV_ASSOC, len);
    t[VDP_VSI_ID_FMT] = VDP_VSIID_FMT_LOCAL;
    memcpy(t + VDP_VSI_ID, vsi->vsi_id, VDP_VSI_ID_SIZE);
    t[VDP_VSI_FILTER_FMT] = ip ? VDP_FILTER_GMVIP : VDP_FILTER_GMV;
    kr_put_be16(t + VDP_VSI_FILTER_COUNT, 1);
    kr_put_be32(t + VDP_VSI_GROUP_ID, vsi->segment_id);
    memcpy(t + VDP_VSI_MAC, vsi->mac, 6);
    kr_put_be16(t + VDP_VSI_VID, vdp_vid_of(vsi->vlan));
    if (ip) {
        // Address family 1, which is IPv4, in two bytes, then the address length of 4. The address
        // itself follows at offset 3.
        t[VDP_VSI_ADDR] = 0x00;
        t[VDP_VSI_ADDR + 1] = 0x01;
        t[VDP_VSI_ADDR + 2] = 4;
        kr_put_be32(t + VDP_VSI_ADDR + 3, vsi->ipv4);
    }
    // One slot holds the pending command, so the latest request wins. The older TLV is freed here
    // because new_cmd owns it and the pointer is about to be replaced.
    if (vsi->new_cmd != nullptr) {
        STN_TRACE("There is a System Command that has not been sent out, Free it and over write with new system "
                  "command\n");
        vdp_free_tlv(&vsi->new_cmd);
    }
    vsi->new_cmd = t;
    // The state machine can delete a VSI, as vdp_vsi_terminate allows for, so the VSI must not be
    // used after this call.
    vdp_store_vsi_machine(vsi->store, vsi);
    return 0;
}

// Sends cur_cmd, not new_cmd, and returns 1 when the PDU was handed on and 0 otherwise. A command
// still waiting in new_cmd blocks the send, since cur_cmd is then about to be outdated.
int vdp_vsi_xmit_new_sysCmd(vdp_vsi_t *vsi)
{
    if (vsi->new_cmd != nullptr) {
        STN_TRACE("Invalid call to Transmit System Command There is a NEW system command currently pending\n");
        return 0;
    }
    if (vsi->cur_cmd == nullptr) {
        STN_ERR("No System Command to transmit for VSI %d", (int)vsi->ltl);
        return 0;
    }
    const uint16_t limit = pdu_limit(vsi->store);
    uint8_t pdu[VDP_PDU_LIMIT];
    uint32_t n = (uint32_t)vdp_prepare_vsi_manager_id_tlv(vsi, pdu);
    const uint32_t cmd = vdp_tlv_size(vsi->cur_cmd);
    STN_TRACE("System Command Type Length Value 0x%x and TLV Len is %d\n", (unsigned)kr_get_be16(vsi->cur_cmd),
              (int)cmd);
    // The manager ID TLV already takes part of the limit, so the check covers both. It must come
    // before the copy, which has no bound of its own.
    if (n + cmd > limit) {
        STN_ERR("Too BIG TLV in the new System Command to send\n");
        return 0;
    }
    memcpy(pdu + n, vsi->cur_cmd, cmd);
    n += cmd;
    const size_t name = strnlen(vsi->name, sizeof vsi->name - 1);
    // The organization TLV with the VSI's name is optional: with an empty name, or too little room
    // left, the command goes out without it rather than failing.
    if (name != 0 && n + VDP_ORG_FIXED + name <= limit) {
        uint8_t *o = pdu + n;
        // The fixed part counts its own 2 header bytes, which the length field must leave out,
        // hence the subtraction. The name follows the fixed part without a terminating zero, so
        // its size shows only in this length.
        put_tlv_hdr(o, VDP_TLV_ORG, (uint16_t)(VDP_ORG_FIXED - 2 + name));
        memcpy(o + 2, kOrgOui, 3);
        o[5] = VDP_ORG_SUBTYPE;
        o[6] = 4;
        memcpy(o + 7, vsi->vsi_id, VDP_VSI_ID_SIZE);
        o[23] = 5;
        memcpy(o + 24, vsi->instance_id, 16);
        memcpy(o + VDP_ORG_FIXED, vsi->name, name);
        n += VDP_ORG_FIXED + (uint32_t)name;
    }
    if (vdp_transmit_pdu_to_bridge(vsi->store, pdu, (uint16_t)n) != 0) {
        STN_ERR("Transmission of the VDP KeepAlive TLV failed\n");
        return 0;
    }
    STN_TRACE("System Command for VSI %d, %d Bytes, Transmitted\n", (int)vsi->ltl, (int)n);
    return 1;
}

int vdp_vsi_build_and_xmit_deassoc(vdp_vsi_t *vsi)
{
    // The operational command is what the bridge last agreed to, so it is preferred; cur_cmd
    // serves a VSI that has not got that far. With neither there is nothing to withdraw and the
    // call fails.
    const uint8_t *src = vsi->oper_cmd != nullptr ? vsi->oper_cmd : vsi->cur_cmd;
    if (src == nullptr) {
        STN_ERR("There is no Operational command on the VSI to prepare Deassociate Message");
        return -1;
    }
    uint8_t pdu[VDP_PDU_LIMIT];
    uint32_t n = (uint32_t)vdp_prepare_vsi_manager_id_tlv(vsi, pdu);
    const uint32_t size = vdp_tlv_size(src);
    if (n + size > pdu_limit(vsi->store)) {
        STN_ERR("Too BIG TLV in the new System Command to send\n");
        return -1;
    }
    memcpy(pdu + n, src, size);
    // Only the copy in the PDU gets the de-associate type. The stored command keeps its own
    // header, and the length stays as it was because the body is unchanged.
    put_tlv_hdr(pdu + n, VDP_TLV_DEASSOC, vdp_tlv_len(src));
    n += size;
    if (vdp_transmit_pdu_to_bridge(vsi->store, pdu, (uint16_t)n) != 0) {
        STN_ERR("Error Transporting VDP payload over ECP");
        return -1;
    }
    return 0;
}

// Returns 0 without sending when there is no active relay port, so callers go on as if the PDU had
// left. Only an error from ECP gives -1.
int vdp_transmit_pdu_to_bridge(vdp_store_t *store, const uint8_t *pdu, uint16_t len)
{
    if (store == nullptr || store->active_urp == 0) {
        VECP_TRACE("There is no valid Active UPlink Relay port yet\n");
        return 0;
    }
    const uint32_t urp = store->active_urp;
    VECP_TRACE("VDP Request ECP Transmit Payload of Size %d over UPlink %d\n", (int)len, (int)urp);
    if (ecp_send_ulp_payload(KR_ECP_SUBTYPE_VDP, pdu, len, urp) != 0) {
        VECP_ERR("Error Transporting VDP payload size %d over LTL %d\n", (int)len, (int)urp);
        return -1;
    }
    vdp_relay_row_t &row = store->urp_rows[vdp_urp_row(urp)];
    // Different LTLs can map to one row, so the count is raised only if the row belongs to the
    // port that was used.
    if (row.ltl == urp) row.tx_count++;
    return 0;
}

// ---- Reception ---------------------------------------------------------------------------------------

// Whether 'ingress' is the active relay port or, for a port channel, one of
// its members: only the bridge the station speaks to may answer it.
static bool from_relay_port(const vdp_store_t *store, uint32_t ingress)
{
    if (store->active_urp == 0) return false;
    if (ingress == store->active_urp) return true;
    // Below 561 the active port is a single uplink with no members, so the port query to the data
    // path is spared.
    if (store->active_urp < 561) return false;
    uint8_t info[KR_PORT_INFO_SIZE] = {};
    if (kr_agent_dpa_call(KR_OP_GET_PORT_INFO, ingress, 1, info, sizeof info, nullptr) != 0) return false;
    return kr_get_le32(info + KR_PI_PC_LTL) == store->active_urp;
}

void kr_vdp_process_vdp_payload(const ecp_ulp_ind_t *ind, const uint8_t *payload)
{
    // ECP passes no store to its handler, so it is taken from the global, which vdp_store_destroy
    // clears.
    vdp_store_t *store = evb_global.vdp_store;
    if (store == nullptr) {
        VECP_ERR("Unexpected VDP packet Delivered, when VDP is not enabled\n");
        return;
    }
    // Counted before the port check, so the figure includes PDUs that are then dropped.
    store->urp_rows[vdp_urp_row(ind->ingress_ltl)].rx_count++;
    if (!from_relay_port(store, ind->ingress_ltl)) {
        VECP_ERR("VDP PDU from LTL %d, which is not the Active Uplink Relay port %d: dropped", (int)ind->ingress_ltl,
                 (int)store->active_urp);
        return;
    }
    vdp_store_demux_vdpdu(store, (uint16_t)ind->payload_len, payload);
}

// Tells whether a VSI TLV can be read at the fixed offsets of its format: exactly one filter entry
// and, for the two known formats, exactly the matching size. Other formats pass with no size
// check, so a reader of the VID must still check the length, as vdp_vsi_provision_resources does.
bool vdp_vsi_tlv_complete(const uint8_t *tlv, uint32_t size)
{
    if (size < VDP_VSI_GROUP_ID) return false;
    if (kr_get_be16(tlv + VDP_VSI_FILTER_COUNT) != 1) return false;
    switch (tlv[VDP_VSI_FILTER_FMT]) {
    case VDP_FILTER_GMV:
        return size == VDP_GMV_LEN + 2u;
    case VDP_FILTER_GMVIP:
        return size == VDP_GMVIP_LEN + 2u;
    default:
        return true;
    }
}

static void vsi_tlv_received(vdp_store_t *store, const uint8_t *tlv, uint32_t size)
{
    if (size < VDP_VSI_MIN_SIZE) {
        STN_ERR("VSI TLV of %u bytes is shorter than its VSI ID: ignored", (unsigned)size);
        return;
    }
    // The station acts only on answers. A TLV without the response bit is a request from the
    // bridge and is dropped before any lookup.
    if ((tlv[VDP_VSI_STATUS] & VDP_STATUS_RESPONSE) == 0) {
        STN_TRACE("Associate Request received at the station\n");
        return;
    }
    // The key comes from the VSI ID, whose presence the size check above has shown. The filter
    // holds a segment and MAC too, but it has not been checked yet at this point.
    const uint32_t seg = kr_get_be32(tlv + VDP_VSI_ID_SEG);
    vdp_vsi_t *vsi = vdp_get_vsi_from_seg_mac(store, seg, tlv + VDP_VSI_ID_MAC);
    if (vsi == nullptr) {
        STN_ERR("Associate Response received on Interface LTL(%d)with no VSI", (int)store->active_urp);
        return;
    }
    // Read at fixed offsets later: only a whole filter of one entry is kept.
    if (!vdp_vsi_tlv_complete(tlv, size)) {
        STN_ERR("VSI TLV of %u bytes for VSI %d: filter format %d with %d entries is malformed: ignored",
                (unsigned)size, (int)vsi->ltl, (int)tlv[VDP_VSI_FILTER_FMT],
                size >= VDP_VSI_GROUP_ID ? (int)kr_get_be16(tlv + VDP_VSI_FILTER_COUNT) : -1);
        return;
    }
    // Just the newest response is kept. If the copy fails, response stays null and the state
    // machine still runs, so readers of it must test for null.
    vdp_free_tlv(&vsi->response);
    vsi->response = vdp_copy_tlv(tlv);
    if (vsi->response == nullptr) {
        STN_ERR("Error Allocating Buffer the storing the response to VSI %d", (int)vsi->ltl);
        STN_ERR("Associate Response received on Interface LTL(%d) could not be stored", (int)store->active_urp);
    }
    timespec ts{};
    kr_agent_clock_gettime(CLOCK_REALTIME, &ts);
    vsi->last_rsp_time = {(uint32_t)ts.tv_sec, (uint32_t)ts.tv_nsec};
    vdp_store_vsi_machine(store, vsi);
}

int vdp_store_demux_vdpdu(vdp_store_t *store, uint16_t len, const uint8_t *pdu)
{
    if (store == nullptr || (pdu == nullptr && len != 0)) {
        STN_ERR("invalid input %s", "store");
        return -1;
    }
    // A PDU must open with the manager ID TLV, and the length test comes first so that the header
    // is not read from a shorter buffer. It also keeps len - at below from wrapping around.
    if (len <= 17 || kr_get_be16(pdu) != VDP_MGR_ID_TLV_HDR) {
        STN_ERR("Invalid manager_id tlv");
        return -2;
    }
    uint32_t at = VDP_MGR_ID_TLV_SIZE;
    while (len - at >= 2) {
        const uint8_t *tlv = pdu + at;
        const uint32_t size = vdp_tlv_size(tlv);
        // A TLV that claims more bytes than remain ends the walk. Those before it have been
        // handled already, and the function still returns 0.
        if (size > len - at) break;
        const uint8_t type = vdp_tlv_type(tlv);
        STN_TRACE("Received VDP TLV type:%u len:%u\n", (unsigned)type, (unsigned)vdp_tlv_len(tlv));
        switch (type) {
        case VDP_TLV_PREASSOC:
        case VDP_TLV_PREASSOC_RR:
        case VDP_TLV_ASSOC:
        case VDP_TLV_DEASSOC:
            vsi_tlv_received(store, tlv, size);
            break;
        case VDP_TLV_MGR_ID:
        case 33:
        case VDP_TLV_ORG:
            break;
        default:
            STN_ERR("UNKNOWN VDP tlv type %d\n", (int)type);
            break;
        }
        at += size;
    }
    return 0;
}

// ---- Matching -------------------------------------------------------------------------------------------

int vdp_tlv_match_fields(const uint8_t *rsp, const uint8_t *cmd, int mode)
{
    if (rsp == nullptr || cmd == nullptr) return 0;
    const uint32_t rsize = vdp_tlv_size(rsp), csize = vdp_tlv_size(cmd);
    // The count and format bytes lie before the group ID, so both TLVs must reach that far before
    // either is read.
    if (rsize < VDP_VSI_GROUP_ID || csize < VDP_VSI_GROUP_ID) return 0;
    const uint8_t fmt = cmd[VDP_VSI_FILTER_FMT];
    if (vdp_tlv_type(rsp) != vdp_tlv_type(cmd) || rsp[VDP_VSI_FILTER_FMT] != fmt) {
        STN_TRACE("TLV types %d:%d or filter formats %d:%d differ\n", (int)vdp_tlv_type(rsp), (int)vdp_tlv_type(cmd),
                  (int)rsp[VDP_VSI_FILTER_FMT], (int)fmt);
        return 0;
    }
    const char *name = fmt == VDP_FILTER_GMV ? "GROUP_MAC_VID" : "GROUP_MAC_VID_IP";
    // Even after the formats agree, both TLVs must be whole, since the comparisons below read at
    // fixed offsets with no further length checks.
    if ((fmt != VDP_FILTER_GMV && fmt != VDP_FILTER_GMVIP) || !vdp_vsi_tlv_complete(rsp, rsize) ||
        !vdp_vsi_tlv_complete(cmd, csize)) {
        STN_ERR("Response filter format %d of %u bytes cannot be matched", (int)fmt, (unsigned)rsize);
        return 0;
    }
    if (memcmp(rsp + VDP_VSI_GROUP_ID, cmd + VDP_VSI_GROUP_ID, 4) != 0 ||
        memcmp(rsp + VDP_VSI_MAC, cmd + VDP_VSI_MAC, 6) != 0 ||
        (fmt == VDP_FILTER_GMVIP && memcmp(rsp + VDP_VSI_ADDR, cmd + VDP_VSI_ADDR, 3) != 0)) {
        STN_TRACE("%s : filter mismatch\n", name);
        return 0;
    }
    const uint16_t r = kr_get_be16(rsp + VDP_VSI_VID), c = kr_get_be16(cmd + VDP_VSI_VID);
    STN_TRACE("%s : PBIT %d:%d PCP %d:%d VID %d:%d\n", name, (int)vdp_ps_of(r), (int)vdp_ps_of(c), (int)vdp_pcp_of(r),
              (int)vdp_pcp_of(c), (int)vdp_vid_of(r), (int)vdp_vid_of(c));
    bool ok;
    // Mode 1 wants the whole 16-bit word equal. Otherwise the PS bit is ignored and a PCP or VID
    // of 0 on either side matches anything. A command with word 0 and a response with 0x0064 match
    // in mode 0, as the bridge has filled in VLAN 100, but not in mode 1.
    if (mode == 1) {
        ok = r == c;
    } else {
        const bool pcp = vdp_pcp_of(r) == 0 || vdp_pcp_of(c) == 0 || vdp_pcp_of(r) == vdp_pcp_of(c);
        const bool vid = vdp_vid_of(r) == 0 || vdp_vid_of(c) == 0 || vdp_vid_of(r) == vdp_vid_of(c);
        ok = pcp && vid;
    }
    STN_TRACE("%s : mode %d %s\n", name, mode, ok ? "matched" : "did not match");
    return ok ? 1 : 0;
}

int vdp_tlv_match_exceptStatusVidPs(const uint8_t *rsp, const uint8_t *cmd) { return vdp_tlv_match_fields(rsp, cmd, 0); }
int vdp_tlv_match_exceptStatus(const uint8_t *rsp, const uint8_t *cmd) { return vdp_tlv_match_fields(rsp, cmd, 1); }

// ---- Registration -----------------------------------------------------------------------------------------

static uint32_t mac_hi(void) { return kr_get_be32(vdp_destination_mac); }
static uint16_t mac_lo(void) { return kr_get_be16(vdp_destination_mac + 4); }

int kr_vdp_register_with_ecp(void)
{
    if (ecp_register_ulp(1, mac_hi(), mac_lo(), 0, kr_vdp_process_vdp_payload, KR_ECP_SUBTYPE_VDP) != 0) {
        VECP_ERR("Error Registering with ECP for received VDP Payloads");
        return 1;
    }
    return 0;
}

int kr_vdp_set_ecp_destmac(const uint8_t *mac)
{
    // The array must change first, because mac_hi and mac_lo read it for the update below. It
    // keeps the new address even if ECP refuses.
    memcpy(vdp_destination_mac, mac, 6);
    if (ecp_update_ulp(1, mac_hi(), mac_lo(), 0, kr_vdp_process_vdp_payload, KR_ECP_SUBTYPE_VDP) < 0) {
        VECP_ERR("Error Registering with ECP for received VDP Payloads");
        return 1;
    }
    return 0;
}
