// libFuzzer target for the ECP agent's reassembly of the data path's pieces
// of notification 34 and the handling of the frames they make, and for VDP's
// demultiplexing of the bridge's PDUs (subtype 1) to the VSIs of a store.
// The input is a run of pieces, each a little-endian u16 notification size
// and that many bytes (cut at the input's end); each piece is handed over in
// a buffer of its exact size, the session's reassembly and queue starting
// afresh per input, as does the store with VSIs in WAIT_SYS_CMD, PROCESSING
// and INIT (uplink 20 the relay port); after the input the store is torn
// down and "VDP_Heap" must be empty. The other subtypes' upper layer reads
// every payload byte it is given and checks the length.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "aipc.h"
#include "kr_bytes.h"
#include "krecp_api.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlist.h"
#include "krlog.h"
#include "krmempool.h"
#include "krevb_agent.h"
#include "krvdp_api.h"
#include "unit/vdp/vdp_make_vsi.h"

namespace {

int dp_call(uint32_t op, uint32_t ident, uint32_t, void *buffer, uint32_t, uint32_t *count)
{
    static const uint8_t station[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x08};
    if (op == KR_OP_GET_PORT_MAC_ADDR && ident == KR_ECP_STATION_LTL && count != nullptr && *count >= 6)
        memcpy(buffer, station, 6);
    return 0;
}

int quiet(uint32_t, uint32_t, uint32_t, void *, uint32_t, uint32_t *) { return 0; }

volatile uint8_t sink;

void indicate(const ecp_ulp_ind_t *ind, const uint8_t *payload)
{
    if (ind->payload_len > KR_ECP_REASM_SIZE - KR_ECP_REC_PAYLOAD) abort();
    uint8_t x = 0;
    for (uint32_t i = 0; i < ind->payload_len; i++) x ^= payload[i];
    sink = x;
}

bool start()
{
    kr_heap_init();
    kr_mempool_init();
    kr_int32_list_init();
    kr_list_init();
    kr_agent_heap_init();
    kr_agent_dpa_call = dp_call;
    kr_log_forward = quiet;
    evb_global.state = KR_EVB_STATE_ON;
    kr_debug_print_krecp = kr_debug_print_krecp_sess = kr_debug_print_krecp_pkt = kr_debug_print_krecp_plugin = 0;
    kr_debug_print_krvdp_station = kr_debug_print_krvdp_ecp = kr_debug_print_krvdp_stn_machine =
        kr_debug_print_krvdp_stn_api = 0;
    if (kr_ecp_agent_init() != 0) abort();
    for (uint16_t subtype = 0; subtype < 4; subtype++)
        if (subtype != KR_ECP_SUBTYPE_VDP && ecp_register_ulp(1, 0x0180C200, 0, 0, indicate, subtype) != 0) abort();
    if (kr_vdp_register_with_ecp() != 0) abort();
    vdp_heap = kr_heap_create("VDP_Heap", 2097152, 4194304);
    if (vdp_heap == nullptr) abort();
    return true;
}

constexpr uint32_t kUplink = 20;

// The store of one input: VSIs of segments 5000 to 5002 (MACs 00:50:56:aa:bb:0N)
// in WAIT_SYS_CMD with VLAN 200 (the bridge's answer taken), PROCESSING and INIT.
vdp_store_t *store_up()
{
    vdp_store_t *s = vdp_store_create();
    if (s == nullptr || vdp_store_init(s) != 0) abort();
    s->active_urp = kUplink;
    s->urp_rows[vdp_urp_row(kUplink)] = {kUplink, 1, 0, 0};
    uint8_t mac[6] = {0x00, 0x50, 0x56, 0xaa, 0xbb, 0x01};
    vdp_vsi_t *w = vdp_test::make_vsi(s, 49, 5000, mac, "vm1");
    mac[5] = 2;
    vdp_vsi_t *p = vdp_test::make_vsi(s, 50, 5001, mac);
    p->ipv4 = 0x0A000001;
    mac[5] = 3;
    vdp_test::make_vsi(s, 51, 5002, mac);
    for (vdp_vsi_t *v : {w, p})
        if (vdp_vsi_build_and_schedule_associate(v) != 0) abort();
    uint8_t resp[39] = {};
    memcpy(resp, w->cur_cmd, sizeof resp);
    resp[VDP_VSI_STATUS] = VDP_STATUS_RESPONSE;
    kr_put_be16(resp + VDP_VSI_VID, 200);
    uint8_t pdu[VDP_MGR_ID_TLV_SIZE + sizeof resp];
    vdp_prepare_vsi_manager_id_tlv(w, pdu);
    memcpy(pdu + VDP_MGR_ID_TLV_SIZE, resp, sizeof resp);
    vdp_store_demux_vdpdu(s, sizeof pdu, pdu);
    if (w->state != VDP_STATION_WAIT_SYS_CMD) abort();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = start();
    (void)started;
    ecp_sess_teardown();
    if (ecp_sess_init() != 0) abort();
    ecp_global.reasm_offset = 0;
    vdp_store_t *store = store_up();
    size_t at = 0;
    while (at + 2 <= size) {
        size_t n = kr_get_le16(data + at);
        at += 2;
        if (n > size - at) n = size - at;
        std::vector<uint8_t> piece(data + at, data + at + n);
        kr_ecp_rx_piece(piece.empty() ? nullptr : piece.data(), (uint32_t)piece.size());
        at += n;
    }
    vdp_store_destroy(&store);
    if (vdp_heap->objects != 0) abort();
    return 0;
}
