#include "ecp_env.h"

#include <cstring>

#include "aipc.h"
#include "dpa_timer.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "krheap.h"
#include "krlist.h"
#include "krlog.h"
#include "placeholders_hook.h"

namespace ecp_env {

const uint8_t station_mac[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x08};
const uint8_t bridge_mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t vdp_mac[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
state st;

static int dp_call(uint32_t op, uint32_t ident, uint32_t flags, void *buffer, uint32_t size, uint32_t *count)
{
    uint32_t n = size + ((flags & 4) != 0 && count != nullptr ? *count : 0);
    auto *b = static_cast<uint8_t *>(buffer);
    st.calls.push_back({op, ident, flags, b != nullptr ? bytes(b, b + n) : bytes()});
    auto it = st.status.find(op);
    if (it != st.status.end() && it->second != 0) return it->second;
    if (op == KR_OP_GET_PORT_MAC_ADDR && ident == KR_ECP_STATION_LTL && n >= 6) memcpy(b, station_mac, 6);
    return 0;
}

static int capture_log(uint32_t, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    if (buffer != nullptr && size >= KR_LOG_ENTRY_SIZE) {
        kr_log_entry_t e;
        kr_log_entry_decode(static_cast<const uint8_t *>(buffer), &e);
        st.log.push_back({e.level, e.text});
    }
    return 0;
}

static int hook(const char *fn, const uint32_t *, uint32_t, int answer)
{
    return strcmp(fn, "kr_evb_status_is_enabled") == 0 ? st.evb_on : answer;
}

static void infra_once()
{
    static bool done = false;
    if (done) return;
    done = true;
    kr_heap_init();
    kr_mempool_init();
    kr_int32_list_init();
    kr_list_init();
    kr_agent_heap_init();
    kr_agent_clock_set_virtual(1000000, 0);
}

std::vector<bytes> sent()
{
    std::vector<bytes> out;
    for (const dp_rec &c : st.calls)
        if (c.op == KR_OP_ECP_TX_PDU) out.push_back(c.data);
    return out;
}

int logged(const std::string &needle, uint32_t level)
{
    int n = 0;
    for (const log_line &l : st.log)
        if (l.text.find(needle) != std::string::npos && (level == 0 || l.level == level)) n++;
    return n;
}

rix_agents_evb_stn_ecp_sess_data_t sess()
{
    rix_agents_evb_stn_ecp_sess_data_t r;
    memset(&r, 0xAA, sizeof r);
    kr_ecp_prepare_ecp_sess(&r);
    return r;
}

bytes piece(const bytes &data, bool last, uint32_t ltl)
{
    bytes p(KR_ECP_REC_HEAD + data.size() + (last ? 1 : 0), 0);
    kr_put_le32(&p[0], ltl);
    kr_put_le16(&p[4], VLAN);
    kr_put_le16(&p[6], (uint16_t)((data.size() << 1) | (last ? 1 : 0)));
    if (!data.empty()) memcpy(&p[8], data.data(), data.size());
    return p;
}

bytes rx_frame(uint16_t hdr, uint16_t seq, const bytes &payload, const uint8_t *src)
{
    bytes f(KR_ECP_FRAME_HDR + payload.size(), 0);
    memcpy(&f[0], station_mac, 6);
    memcpy(&f[6], src, 6);
    kr_put_be16(&f[14], hdr);
    kr_put_le16(&f[16], seq);
    if (!payload.empty()) memcpy(&f[18], payload.data(), payload.size());
    return f;
}

void receive(const bytes &frame, uint32_t ltl)
{
    size_t at = 0;
    do {
        size_t n = std::min<size_t>(1015, frame.size() - at);
        bool last = at + n == frame.size();
        bytes p = piece(bytes(frame.begin() + (long)at, frame.begin() + (long)(at + n)), last, ltl);
        kr_ecp_rx_piece(p.data(), (uint32_t)p.size());
        at += n;
    } while (at < frame.size());
}

void advance(uint64_t us)
{
    kr_agent_clock_advance_us(us);
    dpa_timer_read_clock();
    dpa_timer_run_expired();
}

void indicate(const ecp_ulp_ind_t *ind, const uint8_t *payload)
{
    st.delivered.push_back({ind->payload_len, ind->ingress_ltl, bytes(payload, payload + ind->payload_len)});
}

void Ecp::SetUp()
{
    infra_once();
    st = state{};
    kr_agent_dpa_call = dp_call;
    kr_log_forward = capture_log;
    kr_placeholder_hook = hook;
    kr_debug_print_krecp = kr_debug_print_krecp_sess = kr_debug_print_krecp_pkt = kr_debug_print_krecp_plugin =
        KR_DEBUG_DEFAULT;
    ASSERT_EQ(kr_ecp_agent_init(), 0);
    started_ = true;
    ASSERT_EQ(ecp_register_ulp(1, kr_get_be32(vdp_mac), kr_get_be16(vdp_mac + 4), 0, indicate, KR_ECP_SUBTYPE_VDP), 0);
    st.calls.clear();
    st.log.clear();
}

void Ecp::TearDown()
{
    if (started_) kr_ecp_agent_exit(0);
    started_ = false;
    EXPECT_EQ(kr_heap_find("ECP_Heap"), nullptr) << "the agent's heap is gone";
    EXPECT_EQ(kr_mempool_find("ECP ULP"), nullptr);
    kr_placeholder_hook = nullptr;
}

}  // namespace ecp_env
