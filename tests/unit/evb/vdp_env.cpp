#include "vdp_env.h"

#include <cstdio>

#include "kr_bytes.h"
#include "krlog.h"

namespace vdp_env {

using namespace ecp_env;

const uint8_t MAC[6] = {0x00, 0x50, 0x56, 0xaa, 0xbb, 0x01};

bytes mgr_tlv()
{
    bytes b = {0x0A, 0x10};
    b.resize(18, 0);
    return b;
}

static void be32(bytes &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t)(v >> s));
}

static void vsi_id(bytes &b, uint32_t seg, const uint8_t *mac)
{
    b.insert(b.end(), 6, 0);
    be32(b, seg);
    b.insert(b.end(), mac, mac + 6);
}

bytes vsi_tlv(uint8_t type, uint8_t status, uint32_t seg, const uint8_t *mac, uint16_t vid, uint32_t ip, uint8_t fmt)
{
    if (fmt == 0) fmt = ip != 0 ? 244 : 4;
    const uint16_t len = fmt == 244 ? 44 : 37;
    bytes b = {(uint8_t)(type << 1 | len >> 8), (uint8_t)len, status, 0, 0, 0, 0, 4};
    vsi_id(b, seg, mac);
    b.push_back(fmt);
    b.push_back(0);
    b.push_back(1);
    be32(b, seg);
    b.insert(b.end(), mac, mac + 6);
    b.push_back((uint8_t)(vid >> 8));
    b.push_back((uint8_t)vid);
    if (fmt == 244) {
        b.push_back(0);
        b.push_back(1);
        b.push_back(4);
        be32(b, ip);
    }
    return b;
}

bytes org_tlv(uint32_t seg, const uint8_t *mac, const uint8_t *instance, const std::string &name)
{
    const size_t len = 38 + name.size();
    bytes b = {(uint8_t)(127 << 1 | len >> 8), (uint8_t)len, 0x02, 0xA7, 0xC3, 0xF1, 4};
    vsi_id(b, seg, mac);
    b.push_back(5);
    for (int i = 0; i < 16; i++) b.push_back(instance != nullptr ? instance[i] : 0);
    b.insert(b.end(), name.begin(), name.end());
    return b;
}

std::string hex(const bytes &b)
{
    std::string s;
    char x[3];
    for (uint8_t c : b) {
        snprintf(x, sizeof x, "%02x", c);
        s += x;
    }
    return s;
}

std::vector<bytes> pdus()
{
    std::vector<bytes> out;
    for (const bytes &rec : sent()) {
        if (kr_ecp_hdr_op(kr_get_be16(&rec[KR_ECP_REC_HDR])) != KR_ECP_OP_REQUEST) continue;
        const uint32_t frame = kr_get_le16(&rec[KR_ECP_REC_LEN]) >> 1;
        const uint32_t n = frame - KR_ECP_FRAME_HDR - KR_ECP_TRAILER;
        out.emplace_back(rec.begin() + KR_ECP_REC_PAYLOAD, rec.begin() + KR_ECP_REC_PAYLOAD + n);
    }
    return out;
}

std::vector<prov> provisions()
{
    std::vector<prov> out;
    for (const dp_rec &c : st.calls)
        if (c.op == KR_OP_VDP_PROVISION_RESOURCES && c.data.size() == KR_VDP_REQ_SIZE)
            out.push_back({kr_get_le32(&c.data[0]), kr_get_le32(&c.data[4]), kr_get_le32(&c.data[8]),
                           kr_get_le32(&c.data[12])});
    return out;
}

void Vdp::SetUp()
{
    Ecp::SetUp();
    if (HasFatalFailure()) return;
    vdp_heap = kr_heap_create("VDP_Heap", 2097152, 4194304);
    ASSERT_NE(vdp_heap, nullptr);
    store_ = vdp_store_create();
    ASSERT_NE(store_, nullptr);
    ASSERT_EQ(vdp_store_init(store_), 0);
    ASSERT_EQ(kr_vdp_register_with_ecp(), 0);
    store_->active_urp = URP;
    store_->urp_rows[vdp_urp_row(URP)] = {URP, 1, 0, 0};
    kr_debug_print_krvdp_station = kr_debug_print_krvdp_ecp = kr_debug_print_krvdp_stn_machine =
        kr_debug_print_krvdp_stn_api = KR_DEBUG_DEFAULT | KR_LVL_DEBUG;
    st.calls.clear();
    st.log.clear();
}

void Vdp::TearDown()
{
    vdp_store_destroy(&store_);
    EXPECT_EQ(evb_global.vdp_store, nullptr);
    if (vdp_heap != nullptr) {
        EXPECT_EQ(vdp_heap->objects, 0u) << "blocks left in VDP_Heap";
        kr_heap_destroy(vdp_heap, 1);
        vdp_heap = nullptr;
    }
    kr_debug_print_krvdp_station = kr_debug_print_krvdp_ecp = kr_debug_print_krvdp_stn_machine =
        kr_debug_print_krvdp_stn_api = KR_DEBUG_DEFAULT;
    Ecp::TearDown();
}

void Vdp::drain()
{
    for (int i = 0; i < 1000 && ecp_global.tx_queue != nullptr && ecp_global.tx_queue->head != nullptr; i++)
        receive(rx_frame(0x1401, ecp_global.tx_seq, bytes(46, 0)),
                kr_get_le32(static_cast<const uint8_t *>(ecp_global.tx_queue->head->data) + KR_ECP_REC_LTL));
}

void Vdp::from_bridge(const bytes &tlvs, uint32_t ltl)
{
    bytes p = mgr_tlv();
    p.insert(p.end(), tlvs.begin(), tlvs.end());
    receive(rx_frame(0x1001, rx_seq_++, p), ltl);
}

vdp_vsi_t *Vdp::vsi(uint32_t ltl, uint32_t seg, const uint8_t *mac, const char *name)
{
    return vdp_test::make_vsi(store_, ltl, seg, mac, name);
}

void Vdp::associate(vdp_vsi_t *v, uint16_t vid)
{
    ASSERT_EQ(vdp_vsi_build_and_schedule_associate(v), 0);
    drain();
    from_bridge(vsi_tlv(3, 0x40, v->segment_id, v->mac, vid, v->ipv4));
    ASSERT_EQ(v->state, VDP_STATION_WAIT_SYS_CMD);
}

}  // namespace vdp_env
