// The VSI station machine on a running host through its uplink (LTL 17, the
// active relay port) to the scripted bridge, which answers the station's VSI
// TLVs by scenario; the agent's clock driven. A virtual port on VLAN 1
// (LTL 49) sits on a native segment domain, so that the VLAN the bridge
// assigns is provisioned in the data path for real; the uplink carries the
// control VLAN too, so that a supervisor test peer behind it hears the
// agent's syslog messages. Root only.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aipc.h"
#include "ecp_host.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "krlog.h"
#include "krvdp_api.h"
#include "unit/vdp/vdp_make_vsi.h"

namespace {

using ecp_host::bytes;
using ecp_host::host;

constexpr uint32_t RWD_US = 17448960;
constexpr uint32_t TICK_US = 10485760;
const uint8_t kMac[6] = {0x00, 0x50, 0x56, 0xaa, 0xbb, 0x01};
const char kMacText[] = "00:50:56:aa:bb:01";

struct prov {
    uint32_t vsi, urp, seg, vlan;
    int status;
};
std::vector<prov> provisions;
kr_agent_dpa_call_fn_t host_call = nullptr;

// The host's recording call, with operation 765's requests and answers kept.
int recording_765(uint32_t op, uint32_t ident, uint32_t flags, void *buffer, uint32_t size, uint32_t *count)
{
    int rc = host_call(op, ident, flags, buffer, size, count);
    if (op == KR_OP_VDP_PROVISION_RESOURCES && buffer != nullptr && size == KR_VDP_REQ_SIZE) {
        const auto *b = static_cast<const uint8_t *>(buffer);
        provisions.push_back({kr_get_le32(b), kr_get_le32(b + 4), kr_get_le32(b + 8), kr_get_le32(b + 12), rc});
    }
    return rc;
}

uint16_t native_vlan(uint32_t ltl)
{
    uint8_t info[KR_PORT_INFO_SIZE] = {};
    // The resolved view: the VLAN the port uses.
    if (kr_dpa_call_indirect1(KR_OP_GET_PORT_INFO, ltl | (1u << 25), 1, info, sizeof info, nullptr) != 0) return 0xFFFF;
    return kr_get_le16(info + KR_PI_NATIVE_VLAN);
}

// One host for the program; each test a fresh store and VSI on a segment
// domain of its own, the bridge acknowledging every request.
class VdpHost : public ::testing::Test {
protected:
    static void TearDownTestSuite() { shared.reset(); }
    void SetUp() override
    {
        if (std::string why = ecp_host::missing(); !why.empty()) GTEST_SKIP() << why;
        if (shared == nullptr) {
            shared = std::make_unique<host>("vdphost");
            if (shared->ready()) vm_ltl = make_vm_port(*shared);
        }
        h = shared.get();
        ASSERT_TRUE(h->ready()) << h->why();
        ASSERT_NE(vm_ltl, 0u) << "no virtual port";
        ASSERT_TRUE(h->bridge("ack auto"));
        ASSERT_TRUE(h->bridge("vdp silent"));
        ASSERT_TRUE(h->bridge("forget"));
        ASSERT_TRUE(h->restart());
        ASSERT_EQ(kr_vdp_register_with_ecp(), 0);
        host_call = kr_agent_dpa_call;
        kr_agent_dpa_call = recording_765;
        provisions.clear();
        seg = next_seg++;
        ASSERT_NE(segment_bd(seg), 0u);
        vdp_heap = kr_heap_create("VDP_Heap", 2097152, 4194304);
        ASSERT_NE(vdp_heap, nullptr);
        store = vdp_store_create();
        ASSERT_NE(store, nullptr);
        vdp_store_init(store);
        store->active_urp = host::UPLINK;
        store->urp_rows[vdp_urp_row(host::UPLINK)] = {host::UPLINK, 1, 0, 0};
        kr_debug_print_krvdp_station = kr_debug_print_krvdp_ecp = kr_debug_print_krvdp_stn_machine =
            kr_debug_print_krvdp_stn_api = KR_DEBUG_DEFAULT | KR_LVL_DEBUG;
        v = vdp_test::make_vsi(store, vm_ltl, seg, kMac, "vm1.eth0");
        ASSERT_NE(v, nullptr);
        first_event = h->events().size();
    }
    void TearDown() override
    {
        if (h == nullptr || !h->ready()) return;
        if (store != nullptr) {
            for (vdp_vsi_t *head : store->vsi_table)
                for (vdp_vsi_t *x = head, *next; x != nullptr; x = next) {
                    next = x->next;
                    vdp_vsi_terminate(x, 0);
                }
            vdp_store_destroy(&store);
        }
        if (vdp_heap != nullptr) {
            EXPECT_EQ(vdp_heap->objects, 0u);
            kr_heap_destroy(vdp_heap, 1);
            vdp_heap = nullptr;
        }
        kr_agent_dpa_call = host_call;
        kr_debug_print_krvdp_station = kr_debug_print_krvdp_ecp = kr_debug_print_krvdp_stn_machine =
            kr_debug_print_krvdp_stn_api = KR_DEBUG_DEFAULT;
        kr_ecp_agent_exit(0);
    }

    // vm1.eth0 on VLAN 1 as the port agent puts it; its LTL, or 0. The
    // uplink carries the control VLAN for the supervisor peer.
    static uint32_t make_vm_port(host &x)
    {
        if (!ecp_host::carry_control_vlan(x)) return 0;
        for (std::string cmd : {std::string("port add dvs0 vnic vm1.eth0 mac ") + kMacText,
                                std::string("port connect vm1.eth0"), std::string("port up vm1.eth0")})
            if (x.vmk().ctl(cmd).find("error") != std::string::npos) return 0;
        std::string out = krtest::run(std::string(KR_PORT_AGENT) + " --root " + x.vmk().root() + " access 1 " +
                                      kMacText + " 2>&1");
        size_t at = out.find(" ltl ");
        return at == std::string::npos ? 0 : (uint32_t)strtoul(out.c_str() + at + 5, nullptr, 10);
    }
    // A native segment domain of 'segment' holding the virtual port; its hwbd.
    uint32_t segment_bd(uint32_t segment)
    {
        uint8_t r[KR_BD_INFO_SIZE] = {};
        kr_put_le16(r + KR_BDI_VDC, 1);
        kr_put_le32(r + KR_BDI_SWBD, segment - 4000);
        kr_put_le32(r + KR_BDI_SEGMENT_ID, segment);
        kr_put_le32(r + KR_BDI_ENCAP_MODE, 1);
        kr_put_le16(r + KR_BDI_BD_TYPE, 1);
        r[KR_BDI_SEGMENT_MODE] = 1;
        if (kr_dpa_call_indirect1(KR_OP_CREATE_BD, 0, 3, r, sizeof r, nullptr) != 0) return 0;
        const uint32_t hwbd = kr_get_le32(r + KR_BDI_HWBD);
        uint8_t w[4];
        kr_put_le32(w, vm_ltl);
        if (kr_dpa_call_indirect1(KR_OP_ADD_BD_PORT, hwbd, 2, w, sizeof w, nullptr) != 0) return 0;
        return hwbd;
    }
    // The bridge's "vdp tlv" events since the test began.
    std::vector<std::string> heard() const
    {
        std::vector<std::string> out;
        for (size_t i = first_event; i < h->events().size(); i++)
            if (h->events()[i].compare(0, 8, "vdp tlv ") == 0) out.push_back(h->events()[i].substr(8));
        return out;
    }
    bool until_state(uint8_t s, int ms = 5000)
    {
        return h->until([&] { return v != nullptr && v->state == s && ecp_global.tx_queue->head == nullptr; }, ms);
    }
    bool until_heard(size_t n) { return h->until([&] { return heard().size() >= n; }); }
    // Associated with 'vid' by a clean answer.
    void associate(uint16_t vid)
    {
        ASSERT_TRUE(h->bridge("vdp clean " + std::to_string(vid)));
        ASSERT_EQ(vdp_vsi_build_and_schedule_associate(v), 0);
        ASSERT_TRUE(until_state(VDP_STATION_WAIT_SYS_CMD)) << vdp_station_states[v->state];
        ASSERT_TRUE(h->bridge("vdp silent"));
    }
    std::string tlv(uint32_t type, uint32_t vid, uint32_t fmt = 4) const
    {
        char b[160];
        snprintf(b, sizeof b, "type=%u status=0x00 seg=%u mac=%s format=%u vid=0x%04x len=%u", type, seg, kMacText,
                 fmt, vid, fmt == 4 ? 39 : 46);
        return b;
    }

    static std::unique_ptr<host> shared;
    static uint32_t vm_ltl;
    static uint32_t next_seg;
    host *h = nullptr;
    vdp_store_t *store = nullptr;
    vdp_vsi_t *v = nullptr;
    uint32_t seg = 0;
    size_t first_event = 0;
};
std::unique_ptr<host> VdpHost::shared;
uint32_t VdpHost::vm_ltl = 0;
uint32_t VdpHost::next_seg = 5000;

TEST_F(VdpHost, ACleanAssociateWithVid200ProvisionsTheVlanAndTheKeepAlivesCarryIt)
{
    ASSERT_TRUE(h->bridge("vdp clean 200"));
    ASSERT_EQ(vdp_vsi_build_and_schedule_associate(v), 0);
    ASSERT_TRUE(until_state(VDP_STATION_WAIT_SYS_CMD)) << vdp_station_states[v->state];
    std::vector<std::string> states;
    for (const auto &l : h->log)
        if (l.text.find(" Current VSI State") == 0)
            states.push_back(l.text.substr(l.text.find("VDP_STATION_"), l.text.find('\n') - l.text.find("VDP_STATION_")));
    EXPECT_EQ(states, (std::vector<std::string>{"VDP_STATION_INIT", "VDP_STATION_PROCESSING", "VDP_STATION_ASSOC_NEW",
                                                "VDP_STATION_ASSOC_COMPLETE", "VDP_STATION_WAIT_SYS_CMD"}));
    ASSERT_EQ(provisions.size(), 1u);
    EXPECT_EQ(provisions[0].vsi, vm_ltl);
    EXPECT_EQ(provisions[0].urp, host::UPLINK);
    EXPECT_EQ(provisions[0].seg, seg);
    EXPECT_EQ(provisions[0].vlan, 200u);
    EXPECT_EQ(provisions[0].status, 0);
    EXPECT_EQ(native_vlan(vm_ltl), 200);
    std::string vlans = krtest::run(std::string(KR_KELTAR) + " show port vlans 2>&1");
    // The port's row: LTL, mode, native VLAN, ...
    bool row = false;
    for (const std::string &line : krtest::lines(vlans)) {
        std::vector<std::string> w;
        for (size_t at = 0; (at = line.find_first_not_of(' ', at)) != std::string::npos;) {
            size_t end = line.find(' ', at);
            w.push_back(line.substr(at, end - at));
            at = end;
        }
        if (w.size() >= 3 && w[0] == std::to_string(vm_ltl)) row = w[1] == "A" && w[2] == "200";
    }
    EXPECT_TRUE(row) << vlans;
    EXPECT_EQ(heard(), (std::vector<std::string>{tlv(3, 0)}));
    // The keep-alive, answered by the bridge, carries VID 200.
    ASSERT_TRUE(h->bridge("vdp clean"));
    h->advance(TICK_US);
    ASSERT_TRUE(until_heard(2));
    EXPECT_EQ(heard()[1], tlv(3, 200));
    ASSERT_TRUE(until_state(VDP_STATION_WAIT_SYS_CMD));
}

TEST_F(VdpHost, TheKeepFlagCompletesWithoutANewOperationalCommand)
{
    associate(200);
    const uint8_t *oper = v->oper_cmd;
    ASSERT_TRUE(h->bridge("vdp keep 200"));
    v->ipv4 = 0x0A010205;
    ASSERT_EQ(vdp_vsi_build_and_schedule_associate(v), 0);
    ASSERT_TRUE(h->until([&] { return h->logged("Keep Bit value is non zero") > 0; }));
    ASSERT_TRUE(until_state(VDP_STATION_WAIT_SYS_CMD));
    EXPECT_EQ(v->oper_cmd, oper);
    EXPECT_EQ(vdp_tlv_size(v->oper_cmd), 39u) << "the format-4 command stays the operational one";
    EXPECT_EQ(v->vsi_state, 3);
    EXPECT_EQ(heard().back(), tlv(3, 200, 244));
}

TEST_F(VdpHost, ADeassociateInWaitSysCmdWithdrawsTheVlanAndRestarts)
{
    associate(300);
    ASSERT_EQ(native_vlan(vm_ltl), 300);
    ASSERT_TRUE(h->bridge("vdp-push 4 0x40"));
    ASSERT_TRUE(h->until([&] { return v->state == VDP_STATION_PROCESSING; }));
    ASSERT_TRUE(until_heard(2));
    ASSERT_EQ(provisions.size(), 2u);
    EXPECT_EQ(provisions[1].vlan, 0u);
    EXPECT_EQ(provisions[1].status, 0);
    EXPECT_EQ(native_vlan(vm_ltl), 0) << "the VLAN the bridge gave is gone";
    EXPECT_EQ(heard()[1], tlv(3, 0)) << "restarted with its operational command";
}

TEST_F(VdpHost, AVlanTheDataPathRefusesIsLoggedAndTheVsiGoesOn)
{
    associate(4095);
    ASSERT_EQ(provisions.size(), 1u);
    EXPECT_EQ(provisions[0].vlan, 4095u);
    EXPECT_EQ(provisions[0].status, 2);
    EXPECT_EQ(h->logged("VLAN 4095 of VSI " + std::to_string(vm_ltl) + " on URP 17 was refused by the data path: status 2",
                        KR_LVL_ERROR),
              1);
    EXPECT_EQ(v->state, VDP_STATION_WAIT_SYS_CMD);
    EXPECT_EQ(v->vlan, 4095);
}

TEST_F(VdpHost, WithoutAnswerTheCommandGoesOutAtEveryResponseWait)
{
    ASSERT_EQ(vdp_vsi_build_and_schedule_associate(v), 0);
    ASSERT_TRUE(until_heard(1));
    for (uint32_t i = 1; i <= 3; i++) {
        h->advance(RWD_US - 1);
        h->settle(100);
        EXPECT_EQ(heard().size(), i);
        h->advance(1);
        ASSERT_TRUE(until_heard(i + 1));
        EXPECT_EQ(v->rwd_expiries, i);
    }
    EXPECT_EQ(heard(), std::vector<std::string>(4, tlv(3, 0)));
}

TEST_F(VdpHost, AModeOneErrorWaitsForTheExpiry)
{
    ASSERT_TRUE(h->bridge("vdp error 1"));
    ASSERT_EQ(vdp_vsi_build_and_schedule_associate(v), 0);
    ASSERT_TRUE(h->until([&] { return v->state == VDP_STATION_INIT && v->response != nullptr; }));
    ASSERT_TRUE(h->bridge("vdp silent"));
    h->settle(200);
    EXPECT_EQ(heard().size(), 1u);
    EXPECT_NE(v->rwd_timer, nullptr);
    h->advance(RWD_US);
    ASSERT_TRUE(until_heard(2));
    EXPECT_EQ(v->state, VDP_STATION_PROCESSING);
}

TEST_F(VdpHost, AnUnansweredKeepAliveIsReportedAndTheVsiRestarts)
{
    ecp_host::sup_behind_uplink sup(*h);
    ASSERT_TRUE(sup.ready());
    associate(200);
    h->advance(TICK_US);
    ASSERT_TRUE(until_heard(2));
    ASSERT_EQ(v->state, VDP_STATION_XMIT_KEEPALIVE);
    h->advance(RWD_US);
    ASSERT_TRUE(until_heard(3));
    EXPECT_EQ(h->logged("There is no Valid Response for VSI with LTL " + std::to_string(vm_ltl)), 1);
    EXPECT_EQ(v->state, VDP_STATION_PROCESSING);
    EXPECT_EQ(heard()[2], tlv(3, 0));
    EXPECT_EQ(native_vlan(vm_ltl), 0);
    const std::string text = "VSI with LTL " + std::to_string(vm_ltl) + " Segment " + std::to_string(seg) +
                             " has timed out: No Valid Response from Leaf on URP 17";
    std::vector<std::string> got;
    EXPECT_TRUE(h->until([&] { return !(got = sup.syslogs(text)).empty(); }, 3000)) << "no syslog at the supervisor";
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("-4-RIX_SYSLOG_WARNING>> VDP_STATION : " + text), std::string::npos) << got[0];
}

TEST_F(VdpHost, FortyVsisReachTheBridgeInAKeepAliveOf32AndOneOf8)
{
    // 39 more VSIs of the same port's segment with their own MACs and
    // addresses (format 244): the station does not ask the data path for them.
    ASSERT_TRUE(h->bridge("vdp clean 0"));
    std::vector<vdp_vsi_t *> all = {v};
    v->ipv4 = 0x0A000001;
    for (uint32_t i = 1; i < 40; i++) {
        const uint8_t mac[6] = {0x00, 0x50, 0x56, 0xaa, 0xbc, (uint8_t)i};
        all.push_back(vdp_test::make_vsi(store, vm_ltl, seg, mac));
        all.back()->ipv4 = 0x0A000001 + i;
    }
    for (vdp_vsi_t *x : all) ASSERT_EQ(vdp_vsi_build_and_schedule_associate(x), 0);
    ASSERT_TRUE(h->until([&] {
        for (vdp_vsi_t *x : all)
            if (x->state != VDP_STATION_WAIT_SYS_CMD) return false;
        return ecp_global.tx_queue->head == nullptr;
    }, 20000));
    ASSERT_TRUE(h->bridge("vdp silent"));
    const size_t before = h->count("vdp pdu ");
    h->advance(TICK_US);
    ASSERT_TRUE(h->until([&] { return h->count("vdp pdu ") >= before + 2; }, 10000));
    std::vector<std::string> pdus;
    for (const std::string &e : h->events())
        if (e.compare(0, 8, "vdp pdu ") == 0) pdus.push_back(e.substr(e.find("len=")));
    ASSERT_GE(pdus.size(), 2u);
    EXPECT_EQ(pdus[pdus.size() - 2], "len=1490 vsis=32");
    EXPECT_EQ(pdus[pdus.size() - 1], "len=386 vsis=8");
}

}  // namespace
