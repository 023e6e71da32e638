// libFuzzer target for the ECP agent's reassembly of the data path's pieces
// of notification 34 and the handling of the frames they make. The input is
// a run of pieces, each a little-endian u16 notification size and that many
// bytes (cut at the input's end); each piece is handed over in a buffer of
// its exact size, the session's reassembly starting afresh per input. The
// upper layer reads every payload byte it is given and checks the length.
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
#include "placeholders_hook.h"

namespace {

int dp_call(uint32_t op, uint32_t ident, uint32_t, void *buffer, uint32_t, uint32_t *count)
{
    static const uint8_t station[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x08};
    if (op == KR_OP_GET_PORT_MAC_ADDR && ident == KR_ECP_STATION_LTL && count != nullptr && *count >= 6)
        memcpy(buffer, station, 6);
    return 0;
}

int quiet(uint32_t, uint32_t, uint32_t, void *, uint32_t, uint32_t *) { return 0; }

int evb_on(const char *, const uint32_t *, uint32_t, int) { return 1; }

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
    kr_placeholder_hook = evb_on;
    kr_debug_print_krecp = kr_debug_print_krecp_sess = kr_debug_print_krecp_pkt = kr_debug_print_krecp_plugin = 0;
    if (kr_ecp_agent_init() != 0) abort();
    for (uint16_t subtype = 0; subtype < 4; subtype++)
        if (ecp_register_ulp(1, 0x0180C200, 0, 0, indicate, subtype) != 0) abort();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = start();
    (void)started;
    ecp_global.reasm_offset = 0;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t n = kr_get_le16(data + at);
        at += 2;
        if (n > size - at) n = size - at;
        std::vector<uint8_t> piece(data + at, data + at + n);
        kr_ecp_rx_piece(piece.empty() ? nullptr : piece.data(), (uint32_t)piece.size());
        at += n;
    }
    return 0;
}
