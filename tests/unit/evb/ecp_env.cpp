#include "ecp_env.h"

#include <cstdio>
#include <cstring>

#include "aipc.h"
#include "dpa_timer.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "krheap.h"
#include "krlist.h"
#include "krlog.h"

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
    if (auto a = st.status_at.find(op); a != st.status_at.end())
        if (auto s = a->second.find(ident); s != a->second.end() && s->second != 0) return s->second;
    if (op == KR_OP_GET_PORT_MAC_ADDR && ident == KR_ECP_STATION_LTL && n >= 6) {
        memcpy(b, station_mac, 6);
        return 0;
    }
    auto p = st.ports.find(ident);
    if (op == KR_OP_GET_PORT_MAC_ADDR && b != nullptr) {
        if (p == st.ports.end() || n < 6) return 4;
        memcpy(b, p->second.mac, 6);
    }
    if (op == KR_OP_GET_PORT_INFO && b != nullptr) {
        if (p == st.ports.end() || n < KR_PORT_INFO_SIZE) return 4;
        memset(b, 0, KR_PORT_INFO_SIZE);
        kr_put_le32(b + KR_PI_LTL, ident);
        kr_put_le32(b + KR_PI_PC_LTL, p->second.bundle);
        b[KR_PI_PORT_MODE] = p->second.mode;
        b[KR_PI_ADMIN_STATE] = p->second.admin;
        b[KR_PI_PORT_STATE] = p->second.link;
        kr_put_le32(b + KR_PI_SEG_ID, p->second.segment);
        kr_put_le32(b + KR_PI_SW_BD, p->second.swbd);
        snprintf(reinterpret_cast<char *>(b + KR_PI_DEVICE_NAME), KR_PI_DEVICE_NAME_SIZE, "%s", p->second.name.c_str());
    }
    if (op == KR_OP_GET_PORT_PC_ENTRY_INDEX && b != nullptr && n >= 4) {
        if (st.members.count(ident) == 0) return 4;
        kr_put_le32(b, ident - 561);
    }
    if (op == KR_OP_GET_CHANNEL_MEMBERS && b != nullptr && n >= KR_CHANNEL_MEMBERS_SIZE) {
        auto m = st.members.find(ident + 561);
        if (m == st.members.end()) return 4;
        memset(b, 0, KR_CHANNEL_MEMBERS_SIZE);
        // All in sub-group 0.
        kr_put_le32(b + KR_CHANNEL_MEMBERS_NUM_PORTS_OFF, (uint32_t)m->second.size());
        for (size_t i = 0; i < m->second.size() && i < KR_PC_MAX_MEMBERS; i++)
            kr_put_le32(b + KR_CHANNEL_MEMBERS_MEM_LLTL_OFF + 4 * i, m->second[i]);
    }
    if (op == KR_OP_GET_BD_INFO && b != nullptr && n >= KR_BD_INFO_SIZE) {
        auto s = st.bd_segment.find(ident);
        if (s == st.bd_segment.end()) return 4;
        memset(b, 0, KR_BD_INFO_SIZE);
        kr_put_le32(b + KR_BDI_SEGMENT_ID, s->second);
    }
    if (op == KR_OP_IPDB_GET_IP_TABLE_INFO && b != nullptr && n >= KR_IPDB_RECORD_SIZE) {
        auto i = st.ipv4.find(kr_get_le32(b + KR_IPDB_REC_LTL));
        if (i == st.ipv4.end()) return 4;
        kr_put_le32(b + KR_IPDB_REC_IP, i->second);
    }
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
    evb_global.state = KR_EVB_STATE_ON;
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
    evb_global.state = 0;
}

}  // namespace ecp_env
