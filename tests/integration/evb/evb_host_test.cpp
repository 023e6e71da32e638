// EVB switched on and off by the supervisor's status message on a running
// host, the station reading the real data path: uplink 17 (a trunk, the
// scripted bridge behind its veth) offered as relay candidate as the port
// agent offers it, a virtual port on a native segment domain handed to the
// station as the port agent hands it, associated with the VID the bridge
// assigns, which becomes the port's native VLAN, and de-associated when the
// supervisor switches EVB off; the supervisor test peer behind the uplink
// (on the control VLAN) hears the station's system-log messages. Root only.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ecp_host.h"
#include "kr_bytes.h"
#include "kr_upacket.h"
#include "kragent.h"
#include "krdovinfo_api.h"
#include "krdpa_indirect.h"
#include "krevb_agent.h"
#include "krlog.h"
#include "krvdp_api.h"
#include "mts.h"

namespace {

using ecp_host::host;

const char kMacText[] = "00:50:56:aa:bb:11";
constexpr uint32_t kSegment = 6100;

struct msg_from {
    explicit msg_from(const uint8_t *mac)
    {
        memcpy(frame + 6, mac, 6);
        pak.mac_start = frame;
        pak.network_start = frame + 14;
        msg = {MTS_MSG_MAGIC, &pak, 0, 0};
    }
    uint8_t frame[64] = {};
    kr_upacket_t pak{};
    mts_msg_t msg{};
};

int status(uint32_t word)
{
    msg_from m(ecp_host::sup_behind_uplink::MAC.data());
    uint8_t p[4];
    kr_put_be32(p, word);
    return kr_evb_handle_evb_status_notification(&m.msg, MTS_OPC_EVB_STATUS, p, sizeof p);
}

uint16_t native_vlan(uint32_t ltl)
{
    uint8_t info[KR_PORT_INFO_SIZE] = {};
    if (kr_dpa_call_indirect1(KR_OP_GET_PORT_INFO, ltl | (1u << 25), 1, info, sizeof info, nullptr) != 0) return 0xFFFF;
    return kr_get_le16(info + KR_PI_NATIVE_VLAN);
}

// One host for the program (its agent runtime starts once).
class EvbHost : public ::testing::Test {
protected:
    static void TearDownTestSuite() { shared.reset(); }
    void SetUp() override
    {
        if (std::string why = ecp_host::missing(); !why.empty()) GTEST_SKIP() << why;
        if (shared == nullptr) {
            shared = std::make_unique<host>("evbhost");
            h = shared.get();
            ASSERT_TRUE(h->ready()) << h->why();
            ASSERT_TRUE(ecp_host::carry_control_vlan(*h));
            vm_ltl = make_vm_port();
            ASSERT_NE(vm_ltl, 0u);
            ASSERT_TRUE(segment_bd());
            // The uplink administratively up as the supervisor's port command
            // leaves it: the election reads the supervisor's settings.
            uint8_t up[4];
            kr_put_le32(up, 1);
            ASSERT_EQ(kr_dpa_call_indirect1(30, host::UPLINK, 2, up, sizeof up, nullptr), 0);
        }
        h = shared.get();
        ASSERT_TRUE(h->ready()) << h->why();
        ASSERT_NE(vm_ltl, 0u);
        ASSERT_TRUE(h->bridge("ack auto"));
        ASSERT_TRUE(h->bridge("vdp silent"));
        ASSERT_TRUE(h->bridge("forget"));
        first_event = h->events().size();
        // The EVB agent starts ECP itself, as corvald runs it.
        kr_ecp_agent_exit(0);
        sup = std::make_unique<ecp_host::sup_behind_uplink>(*h);
        ASSERT_TRUE(sup->ready());
        ASSERT_EQ(kr_evb_agent_init(), 0);
        kr_debug_print_krvdp_stn_api = kr_debug_print_kr_vdp_agent = kr_debug_print_krvdp_stn_machine =
            KR_DEBUG_DEFAULT | KR_LVL_DEBUG;
    }
    void TearDown() override
    {
        if (h == nullptr || !h->ready()) return;
        if (evb_global.state == KR_EVB_STATE_ON) status(0);
        kr_evb_agent_exit();
        sup.reset();
        kr_debug_print_krvdp_stn_api = kr_debug_print_kr_vdp_agent = kr_debug_print_krvdp_stn_machine =
            KR_DEBUG_DEFAULT;
        evb_global.state = KR_EVB_STATE_ON;
    }
    static uint32_t make_vm_port()
    {
        host *h = shared.get();
        for (std::string cmd : {std::string("port add dvs0 vnic vm1.eth0 mac ") + kMacText,
                                std::string("port connect vm1.eth0"), std::string("port up vm1.eth0")})
            if (h->vmk().ctl(cmd).find("error") != std::string::npos) return 0;
        std::string out = krtest::run(std::string(KR_PORT_AGENT) + " --root " + h->vmk().root() + " access 1 " +
                                      kMacText + " 2>&1");
        size_t at = out.find(" ltl ");
        return at == std::string::npos ? 0 : (uint32_t)strtoul(out.c_str() + at + 5, nullptr, 10);
    }
    static bool segment_bd()
    {
        uint8_t r[KR_BD_INFO_SIZE] = {};
        kr_put_le16(r + KR_BDI_VDC, 1);
        kr_put_le32(r + KR_BDI_SWBD, kSegment - 4000);
        kr_put_le32(r + KR_BDI_SEGMENT_ID, kSegment);
        kr_put_le32(r + KR_BDI_ENCAP_MODE, 1);
        kr_put_le16(r + KR_BDI_BD_TYPE, 1);
        r[KR_BDI_SEGMENT_MODE] = 1;
        if (kr_dpa_call_indirect1(KR_OP_CREATE_BD, 0, 3, r, sizeof r, nullptr) != 0) return false;
        uint8_t w[4];
        kr_put_le32(w, vm_ltl);
        if (kr_dpa_call_indirect1(KR_OP_ADD_BD_PORT, kr_get_le32(r + KR_BDI_HWBD), 2, w, sizeof w, nullptr) != 0)
            return false;
        // The port moves into it as the port agent moves it (its segment with it).
        kr_put_le32(w, kSegment - 4000);
        return kr_dpa_call_indirect1(KR_OP_SET_PORT_SW_BD, vm_ltl, 2, w, sizeof w, nullptr) == 0;
    }
    std::vector<std::string> heard(const std::string &prefix) const
    {
        std::vector<std::string> out;
        for (size_t i = first_event; i < h->events().size(); i++) {
            const std::string &e = h->events()[i];
            if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e.substr(prefix.size()));
        }
        return out;
    }
    static std::unique_ptr<host> shared;
    static uint32_t vm_ltl;
    host *h = nullptr;
    size_t first_event = 0;
    std::unique_ptr<ecp_host::sup_behind_uplink> sup;
};

std::unique_ptr<host> EvbHost::shared;
uint32_t EvbHost::vm_ltl = 0;

TEST_F(EvbHost, TheSupervisorSwitchesTheStationOnAndOffAndThePortTakesTheBridgesVlan)
{
    ASSERT_EQ(kr_evb_urp_cache_set(host::UPLINK, 1), 0);
    ASSERT_EQ(status(1), 0);
    ASSERT_EQ(kr_evb_status_is_enabled(), 1);
    ASSERT_NE(evb_global.vdp_store, nullptr);
    EXPECT_EQ(evb_global.vdp_store->active_urp, host::UPLINK) << "the trunk uplink is eligible";

    ASSERT_TRUE(h->bridge("vdp clean 200"));
    ASSERT_EQ(kr_vdp_veth_comingup(vm_ltl, "4201a3b4-56c7-8d9e-f012", "vm1"), 0);
    vdp_vsi_t *v = vdp_get_vsi_from_veth_ltl(evb_global.vdp_store, vm_ltl);
    ASSERT_NE(v, nullptr) << "the port's segment and MAC as the data path holds them";
    EXPECT_EQ(v->segment_id, kSegment);
    ASSERT_TRUE(h->until([&] { return v->state == VDP_STATION_WAIT_SYS_CMD; })) << vdp_station_states[v->state];
    EXPECT_EQ(v->vlan, 200);
    EXPECT_EQ(native_vlan(vm_ltl), 200) << "the VID the bridge assigned is the port's native VLAN";
    std::vector<std::string> tlvs = heard("vdp tlv ");
    ASSERT_FALSE(tlvs.empty());
    EXPECT_NE(tlvs[0].find("type=3 status=0x00 seg=" + std::to_string(kSegment) + " mac=" + kMacText),
              std::string::npos)
        << tlvs[0];

    ASSERT_TRUE(h->bridge("vdp clean"));
    ASSERT_EQ(status(0), 0);
    EXPECT_EQ(kr_evb_status_is_enabled(), 0);
    EXPECT_EQ(evb_global.vdp_store, nullptr);
    EXPECT_EQ(kr_heap_find("VDP_Heap"), nullptr);
    EXPECT_EQ(native_vlan(vm_ltl), 0) << "the VLAN withdrawn";
    // The de-associate left before ECP stopped.
    ASSERT_TRUE(h->until([&] {
        for (const std::string &t : heard("vdp tlv "))
            if (t.find("type=4") == 0) return true;
        return false;
    })) << "no de-associate at the bridge";
}

// The port agent withdraws the only relay candidate: the station has no way
// to the bridge any more, tells the supervisor once, and drops its PDUs.
TEST_F(EvbHost, LosingTheOnlyRelayPortIsToldToTheSupervisor)
{
    ASSERT_EQ(kr_evb_urp_cache_set(host::UPLINK, 1), 0);
    ASSERT_EQ(status(1), 0);
    ASSERT_EQ(evb_global.vdp_store->active_urp, host::UPLINK);
    ASSERT_EQ(kr_evb_urp_cache_set(host::UPLINK, 0), 0);
    ASSERT_EQ(kr_vdp_URP_disabled(host::UPLINK), 0);
    EXPECT_EQ(evb_global.vdp_store->active_urp, 0u);
    const std::string text = "vdp_store_disable_urp : Uplink Relay Port Lost, VDP Packets will not be going to the bridge";
    std::vector<std::string> got;
    EXPECT_TRUE(h->until([&] { return !(got = sup->syslogs(text)).empty(); }, 3000)) << "no syslog at the supervisor";
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("-4-RIX_SYSLOG_WARNING>> VDP_STATION : " + text), std::string::npos) << got[0];
    // A VSI's associate goes nowhere.
    const size_t before = heard("vdp pdu ").size();
    EXPECT_EQ(kr_vdp_veth_comingup(vm_ltl, nullptr, nullptr), 0);
    h->settle(300);
    EXPECT_EQ(heard("vdp pdu ").size(), before);
}

}  // namespace
