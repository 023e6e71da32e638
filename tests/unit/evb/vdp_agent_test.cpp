// The VDP agent over the ECP agent and the recording data path, on the
// agent's driven clock: started and stopped as EVB switches it, virtual ports
// coming up (with and without the VM's identity), detaching and coming back,
// the IP database's notices through the notification dispatch, and the VSI's
// show views.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krdpanotify.h"
#include "krevb_agent.h"
#include "krlog.h"
#include "mts.h"
#include "rix_cmd_handlers.h"
#include "vdp_env.h"

namespace {

using namespace vdp_env;
using ecp_env::logged;
using ecp_env::st;

const uint8_t kMacA[6] = {0x00, 0x50, 0x56, 0xaa, 0x00, 0x31};
const uint8_t kMacB[6] = {0x00, 0x50, 0x56, 0xaa, 0x00, 0x32};
const uint8_t kMacC[6] = {0x00, 0x50, 0x56, 0xaa, 0x00, 0x33};
const uint8_t kDataPath[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x08};
constexpr uint32_t kBdA = 40, kBdNoSeg = 41;
constexpr uint32_t kIp = 0x0A010205;

uint8_t type_of(const bytes &tlv) { return (uint8_t)(tlv[0] >> 1); }

class VdpAgent : public ecp_env::Ecp {
protected:
    void SetUp() override
    {
        Ecp::SetUp();
        if (HasFatalFailure()) return;
        port(49, SEG, kMacA, kBdA);
        port(50, SEG + 1, kMacB, kBdA + 1);
        port(51, 0, kMacC, kBdNoSeg);
        st.bd_segment[kBdA] = SEG;
        st.bd_segment[kBdA + 1] = SEG + 1;
        st.bd_segment[kBdNoSeg] = 0;
        kr_debug_print_kr_vdp_agent = kr_debug_print_krvdp_stn_api = KR_DEBUG_DEFAULT | KR_LVL_DEBUG;
        start();
    }
    void TearDown() override
    {
        if (evb_global.vdp_store != nullptr) {
            EXPECT_EQ(kr_vdp_agent_exit(0), 0);
        }
        EXPECT_EQ(kr_heap_find("VDP_Heap"), nullptr);
        kr_debug_print_kr_vdp_agent = kr_debug_print_krvdp_stn_api = KR_DEBUG_DEFAULT;
        Ecp::TearDown();
    }
    void start()
    {
        ASSERT_EQ(kr_vdp_agent_init(), 0);
        store_ = evb_global.vdp_store;
        ASSERT_NE(store_, nullptr);
        store_->active_urp = URP;
        store_->urp_rows[vdp_urp_row(URP)] = {URP, 1, 0, 0};
    }
    static void port(uint32_t ltl, uint32_t seg, const uint8_t *mac, uint32_t bd)
    {
        ecp_env::port &p = st.ports[ltl];
        p.segment = seg;
        p.swbd = bd;
        memcpy(p.mac, mac, 6);
    }
    void drain()
    {
        for (int i = 0; i < 1000 && ecp_global.tx_queue != nullptr && ecp_global.tx_queue->head != nullptr; i++)
            ecp_env::receive(ecp_env::rx_frame(0x1401, ecp_global.tx_seq, bytes(46, 0)),
                             kr_get_le32(static_cast<const uint8_t *>(ecp_global.tx_queue->head->data) + KR_ECP_REC_LTL));
    }
    void from_bridge(const bytes &tlvs)
    {
        bytes p = mgr_tlv();
        p.insert(p.end(), tlvs.begin(), tlvs.end());
        ecp_env::receive(ecp_env::rx_frame(0x1001, rx_seq_++, p), URP);
    }
    // The port comes up and its associate is answered with 'vid'.
    vdp_vsi_t *associated(uint32_t ltl, uint16_t vid)
    {
        EXPECT_EQ(kr_vdp_veth_comingup(ltl, nullptr, nullptr), 0);
        drain();
        vdp_vsi_t *v = vdp_get_vsi_from_veth_ltl(store_, ltl);
        if (v == nullptr) return nullptr;
        from_bridge(vsi_tlv(3, 0x40, v->segment_id, v->mac, vid, v->ipv4));
        EXPECT_EQ(v->state, VDP_STATION_WAIT_SYS_CMD);
        return v;
    }
    // A notice of the IP database as the data path's notification frame brings it.
    static void notice(uint32_t ip, uint32_t ltl, uint32_t bd, uint8_t opcode, size_t size = KR_IPDB_NOTIFY_SIZE)
    {
        uint8_t frame[128] = {};
        memcpy(frame + 6, kDataPath, 6);
        kr_put_be32(frame + 14 + MTS_OFF_SRC_SAP, KR_DP_NOTIFY_SAP);
        kr_upacket_t pak{};
        pak.mac_start = frame;
        pak.network_start = frame + 14;
        mts_msg_t msg = {MTS_MSG_MAGIC, &pak, 0, 0};
        bytes p(4 + KR_IPDB_NOTIFY_SIZE, 0);
        kr_put_be32(&p[0], KR_DP_NOTIFY_IPDB);
        kr_put_le32(&p[4 + KR_IPDB_NTF_IP], ip);
        kr_put_le32(&p[4 + KR_IPDB_NTF_LTL], ltl);
        kr_put_le32(&p[4 + KR_IPDB_NTF_BD], bd);
        p[4 + KR_IPDB_NTF_OPCODE] = opcode;
        p.resize(4 + size);
        kr_dp_notify_agent_handler(&msg, MTS_OPC_DP_NOTIFY, p.data(), (uint32_t)p.size());
    }
    static std::string captured(const std::function<void()> &f)
    {
        testing::internal::CaptureStdout();
        f();
        std::string out = testing::internal::GetCapturedStdout(), text;
        for (size_t at = 0; at < out.size();) {
            size_t end = out.find('\n', at);
            std::string line = out.substr(at, end - at);
            size_t colon = line.find(": ");
            text += (colon != std::string::npos && colon < 24 ? line.substr(colon + 2) : line) + "\n";
            at = end == std::string::npos ? out.size() : end + 1;
        }
        return text;
    }
    vdp_store_t *store_ = nullptr;
    uint16_t rx_seq_ = 300;
};

TEST_F(VdpAgent, SegmentPortsGetVsisThatAssociateAPortWithoutSegmentNone)
{
    vdp_vsi_t *a = associated(49, 200), *b = associated(50, 300);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->vlan, 200);
    EXPECT_EQ(b->vlan, 300);
    EXPECT_EQ(a->vsi_state, VDP_TLV_ASSOC);
    EXPECT_EQ(provisions(), (std::vector<prov>{{49, URP, SEG, 200}, {50, URP, SEG + 1, 300}}));
    st.calls.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(kr_vdp_veth_comingup(51, nullptr, nullptr), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("This is not a Segmentation port profile"), std::string::npos);
    EXPECT_EQ(logged("Error Creating VSI from the veth ltl 51", KR_LVL_ERROR), 1);
    EXPECT_TRUE(pdus().empty());
    // A port that cannot be read gets none either.
    EXPECT_EQ(kr_vdp_veth_comingup(52, nullptr, nullptr), -1);
    EXPECT_EQ(logged("Error (4) fetching port information for LTL(52)", KR_LVL_ERROR), 1);
}

TEST_F(VdpAgent, TheVmIdentityGoesInTheSystemCommands)
{
    const std::string uuid = "4201a3b4-56c7-8d9e-f012-3456789abcde";
    ASSERT_EQ(kr_vdp_veth_comingup(49, uuid.c_str(), "web-01"), 0);
    drain();
    ASSERT_EQ(kr_vdp_veth_comingup(50, nullptr, nullptr), 0);
    std::vector<bytes> p = pdus();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(hex(p[0]), hex(mgr_tlv()) + hex(vsi_tlv(3, 0, SEG, kMacA, 0)) +
                             hex(org_tlv(SEG, kMacA, reinterpret_cast<const uint8_t *>(uuid.data()), "web-01")))
        << "the first 16 bytes of the UUID are the instance identifier";
    EXPECT_EQ(hex(p[1]), hex(mgr_tlv()) + hex(vsi_tlv(3, 0, SEG + 1, kMacB, 0)));
    // An identifier shorter than 16 bytes is read only to its end.
    drain();
    ASSERT_EQ(kr_vdp_agent_exit(0), 0);
    drain();
    start();
    st.calls.clear();
    ASSERT_EQ(kr_vdp_veth_comingup(49, "42", std::string(80, 'n').c_str()), 0);
    const uint8_t short_id[16] = {'4', '2'};
    ASSERT_EQ(pdus().size(), 1u);
    EXPECT_EQ(hex(pdus()[0]), hex(mgr_tlv()) + hex(vsi_tlv(3, 0, SEG, kMacA, 0)) +
                                  hex(org_tlv(SEG, kMacA, short_id, std::string(63, 'n'))))
        << "the name cut to 63 characters";
}

TEST_F(VdpAgent, APortThatComesBackWithinTheDelayKeepsItsVsi)
{
    vdp_vsi_t *v = associated(49, 200);
    ASSERT_NE(v, nullptr);
    st.calls.clear();
    EXPECT_EQ(kr_vdp_veth_detaching(49, 0, nullptr), 0);
    EXPECT_EQ(v->invalid, 1);
    EXPECT_EQ(kr_vdp_veth_detaching(49, SEG, kMacA), 0) << "an invalid VSI is left alone";
    ecp_env::advance(4000000);
    EXPECT_EQ(kr_vdp_veth_comingup(49, nullptr, nullptr), 0);
    EXPECT_EQ(vdp_get_vsi_from_veth_ltl(store_, 49), v);
    EXPECT_EQ(v->invalid, 0);
    EXPECT_EQ(v->deassoc_timer, nullptr);
    drain();
    ecp_env::advance(2000000);
    drain();
    std::vector<bytes> p = pdus();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(type_of(bytes(p[0].begin() + 18, p[0].end())), VDP_TLV_ASSOC);
    EXPECT_TRUE(provisions().empty()) << "the VLAN stays";
    EXPECT_EQ(kr_vdp_veth_detaching(60, SEG, kMacC), 4);
    EXPECT_EQ(logged("VDP invoked for unknown vETH LTL (60)"), 1);
}

TEST_F(VdpAgent, APortThatStaysAwayIsDeassociatedAndDeleted)
{
    struct Case {
        const char *name;
        bool answered;
    } cases[] = {{"by the response", true}, {"at the response-wait time", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vdp_vsi_t *v = associated(49, 300);
        ASSERT_NE(v, nullptr);
        st.calls.clear();
        ASSERT_EQ(kr_vdp_veth_detaching(49, 0, nullptr), 0);
        ecp_env::advance(4999999);
        EXPECT_TRUE(pdus().empty());
        ecp_env::advance(1);
        drain();
        EXPECT_EQ(provisions(), (std::vector<prov>{{49, URP, SEG, 0}}));
        ASSERT_EQ(pdus().size(), 1u);
        EXPECT_EQ(hex(pdus()[0]), hex(mgr_tlv()) + hex(vsi_tlv(4, 0, SEG, kMacA, 0)));
        if (c.answered)
            from_bridge(vsi_tlv(4, 0x40, SEG, kMacA, 0));
        else
            ecp_env::advance(RWD_US);
        EXPECT_EQ(vdp_get_vsi_from_veth_ltl(store_, 49), nullptr);
    }
}

TEST_F(VdpAgent, AddressNoticesChooseTheFilterFormat)
{
    vdp_vsi_t *v = associated(49, 200);
    ASSERT_NE(v, nullptr);
    kr_dp_notify_src_known = 1;
    memcpy(kr_dp_notify_src_mac, kDataPath, 6);
    struct Case {
        const char *name;
        uint32_t ip, ltl, bd;
        uint8_t opcode;
        size_t size;
        int sent_len;   // TLV length of the associate sent, 0 for none
        uint32_t ip_after;
        const char *log;
    } cases[] = {
        {"a new address", kIp, 49, kBdA, 1, 26, VDP_GMVIP_LEN, kIp, "Received NEW ARP entry resolution on VSI Segment 5000"},
        {"the address it has", kIp, 49, kBdA, 1, 26, 0, kIp, nullptr},
        {"a change to another", kIp + 1, 49, kBdA, 3, 26, VDP_GMVIP_LEN, kIp + 1, nullptr},
        {"withdrawn, not its own", kIp, 49, kBdA, 2, 26, 0, kIp + 1, nullptr},
        {"withdrawn", kIp + 1, 49, kBdA, 2, 26, VDP_GMV_LEN, 0, nullptr},
        {"a bridge domain without segment", kIp, 49, kBdNoSeg, 1, 26, 0, 0,
         "Received NEW ARP entry resolution on unknown VSI Segment 0 MAC 0050.56aa.0031"},
        {"a delete for no VSI", kIp, 49, kBdNoSeg, 2, 26, 0, 0,
         "Received MAC-IP Binding delete on unknown VSI with Segment 0"},
        {"another opcode", kIp, 49, kBdA, 4, 26, 0, 0, nullptr},
        {"a short notice", kIp, 49, kBdA, 1, 20, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        st.calls.clear();
        st.log.clear();
        notice(c.ip, c.ltl, c.bd, c.opcode, c.size);
        drain();
        std::vector<bytes> p = pdus();
        if (c.sent_len == 0) {
            EXPECT_TRUE(p.empty());
        } else {
            ASSERT_EQ(p.size(), 1u);
            EXPECT_EQ(vdp_tlv_len(&p[0][18]), c.sent_len);
            from_bridge(vsi_tlv(3, 0x40, SEG, kMacA, 200, v->ipv4));
        }
        EXPECT_EQ(v->ipv4, c.ip_after);
        if (c.log != nullptr) {
            EXPECT_EQ(logged(c.log), 1);
        }
    }
    kr_dp_notify_src_known = 0;
}

TEST_F(VdpAgent, StoppingDeassociatesEveryVsiAndFreesTheHeap)
{
    for (uint32_t ltl : {49u, 50u}) ASSERT_NE(associated(ltl, 100), nullptr);
    port(52, SEG + 2, kMacC, kBdA);
    ASSERT_NE(associated(52, 100), nullptr);
    st.calls.clear();
    ASSERT_EQ(kr_vdp_agent_exit(0), 0);
    EXPECT_EQ(evb_global.vdp_store, nullptr);
    EXPECT_EQ(kr_heap_find("VDP_Heap"), nullptr);
    EXPECT_EQ(provisions().size(), 3u) << "each VLAN withdrawn";
    // The ECP stop that follows still sends what is queued.
    kr_ecp_agent_exit(0);
    // The one in flight goes again with the rest: three VSIs de-associated.
    std::set<bytes> deassoc;
    for (const bytes &p : pdus())
        for (size_t at = 18; at + 2 <= p.size(); at += vdp_tlv_size(&p[at]))
            if (type_of(bytes(p.begin() + (long)at, p.end())) == VDP_TLV_DEASSOC)
                deassoc.insert(bytes(p.begin() + (long)at + VDP_VSI_ID, p.begin() + (long)at + VDP_VSI_MIN_SIZE));
    EXPECT_EQ(deassoc.size(), 3u);
    ASSERT_EQ(kr_ecp_agent_init(), 0);
    // Ten starts and stops with a VSI each leave nothing behind.
    for (int i = 0; i < 10; i++) {
        start();
        ASSERT_EQ(kr_vdp_veth_comingup(49, "id", "vm"), 0);
        ASSERT_EQ(kr_vdp_agent_exit(0), 0);
        ASSERT_EQ(kr_heap_find("VDP_Heap"), nullptr);
    }
    EXPECT_EQ(kr_notify_table[KR_DP_NOTIFY_IPDB].count, 0u);
}

TEST_F(VdpAgent, ShowVdpVsi)
{
    vdp_vsi_t *v = associated(49, 200);
    ASSERT_NE(v, nullptr);
    v->ipv4 = kIp;
    ecp_env::advance(3000000);
    EXPECT_EQ(captured([] { EXPECT_EQ(krvdp_show_vsi_info(49), 0); }),
              "VDP VSI Information\n"
              "\t LTL 49 Segment 5000 MAC 0050:56AA:0031 IP:0xa010205\n"
              "\t VSI State 3 State Machine State 7\n"
              "\t Last CMD Time : 3 seconds ago\n"
              "\t CMD TLV Type: 3 TLV Len 37\n"
              "\t Last RSP Time : 3 seconds ago\n"
              "\t RSP TLV Type: 3 TLV Len 37\n");
    rix_agents_evb_stn_vsi_info_data_t r;
    ASSERT_EQ(kr_vdp_prepare_vsi_info(49, &r), 0);
    EXPECT_EQ(r.ltl, 49u);
    EXPECT_EQ(r.segment, SEG);
    EXPECT_EQ(r.value_290, kIp);
    EXPECT_EQ(r.vdp_state, VDP_STATION_WAIT_SYS_CMD);
    EXPECT_EQ(r.since_cmd, 3u);
    EXPECT_EQ(r.cmd_type, 3u);
    EXPECT_EQ(r.rsp_len, 37u);
    EXPECT_EQ(kr_vdp_prepare_vsi_info(50, &r), 1);
    EXPECT_EQ(r.ltl, 0u);
    EXPECT_EQ(captured([] { EXPECT_EQ(krvdp_show_vsi_info(50), 0); }), "No Such VSI(50) present\n");
    EXPECT_EQ(captured([] { EXPECT_EQ(pekdpa_show_vdp_vsi("48"), -1); }), "LTL 48 is not a virtual LTL\n");
    evb_global.state = KR_EVB_STATE_OFF;
    EXPECT_EQ(captured([] { EXPECT_EQ(krvdp_show_vsi_info(49), 0); }), "EVB is not enabled\n");
    evb_global.state = KR_EVB_STATE_ON;
}

}  // namespace
