// The LACP protocol on a running host against the scripted partner: each
// received PDU's event, the host's PDUs as they leave the uplinks (read by
// tshark), the rate limit, the partner's time-out bit, the actor's state at
// each stage, the silences and the partner-sync and partner-hardware timers,
// the headless bundles and the disaggregating PDU.
#include "lacp_partner_env.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include "kr_bytes.h"
#include "kr_lacp_fsm_ac.h"
#include "kr_lacp_proto.h"
#include "kr_lacp_utils.h"
#include "lacp_env.h"
#include "running_host.h"

namespace {

using namespace lacp_partner;
using agent_env::calls_of;

constexpr uint8_t ACT = 0x01, TMO = 0x02, AGG = 0x04, SYN = 0x08, COL = 0x10, DIS = 0x20;
constexpr uint32_t kCard = agent_env::kCard;
// The actor port number of an uplink on card 5.
constexpr uint16_t port_number(uint32_t ltl) { return (uint16_t)(((kCard + 1) << 8) | (ltl - 16)); }
// A MAC for the partner's port at the far end of 'ltl'.
agent_env::mac6 partner_mac(uint32_t ltl) { return {0x02, 0xbb, 0x00, 0x00, 0x01, (uint8_t)ltl}; }
std::string mac_text(const agent_env::mac6 &m)
{
    char t[18];
    snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

// The partner's fields for an echo of the host's actor on 'ltl', channel 7.
std::string echo(uint32_t ltl, uint8_t state, const std::string &extra = "")
{
    return "partner_system=02:a7:c3:00:00:3c partner_system_priority=32768 partner_key=7 partner_port_priority=128 "
           "partner_port_number=" + std::to_string(port_number(ltl)) + " partner_state=" + std::to_string(state) +
           (extra.empty() ? "" : " " + extra);
}

// The host PDUs of 'ltl' from 'from' on, their actor states with repeats dropped.
std::vector<uint8_t> states_of(uint32_t ltl, size_t from = 0)
{
    std::vector<uint8_t> out;
    std::vector<host_pdu> p = pdus_of(ltl);
    for (size_t i = from; i < p.size(); i++)
        if (out.empty() || out.back() != p[i].actor_state()) out.push_back(p[i].actor_state());
    return out;
}

// The host PDUs as a pcap file read by tshark: per frame, the actor's system
// priority, system, key and port number.
std::vector<std::string> tshark_actors(const std::vector<host_pdu> &frames)
{
    std::string path = agent_env::host_root() + "/host_pdus.pcap";
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return {};
    uint8_t gh[24] = {};
    kr_put_le32(gh, 0xa1b2c3d4);
    kr_put_le16(gh + 4, 2);
    kr_put_le16(gh + 6, 4);
    kr_put_le32(gh + 16, 65535);
    kr_put_le32(gh + 20, 1);
    fwrite(gh, 1, sizeof gh, f);
    for (const host_pdu &p : frames) {
        uint8_t rh[16] = {};
        kr_put_le32(rh, (uint32_t)(p.ms / 1000));
        kr_put_le32(rh + 4, (uint32_t)(p.ms % 1000) * 1000);
        kr_put_le32(rh + 8, (uint32_t)p.frame.size());
        kr_put_le32(rh + 12, (uint32_t)p.frame.size());
        fwrite(rh, 1, sizeof rh, f);
        fwrite(p.frame.data(), 1, p.frame.size(), f);
    }
    fclose(f);
    return krtest::lines(krtest::run("tshark -r '" + path +
                                     "' -T fields -E separator=, -e lacp.actor.sys_priority -e lacp.actor.sysid "
                                     "-e lacp.actor.key -e lacp.actor.port 2>/dev/null"));
}

class LacpPartner : public LacpPartnerTest {};

// Each PDU on a port that takes no event (state 3), its machine's history
// naming the event it raised; the actor as initialisation makes it.
TEST_F(LacpPartner, EachPduRaisesOneEvent)
{
    struct Case {
        const char *name;
        uint8_t actor;            // the host's actor state
        bool recorded, passive;   // a partner recorded; a passive port
        std::string pdu;          // the partner's fields
        uint16_t event;
        int sync;                 // Synchronization in the recorded partner state (-1: not checked)
        int timer;                // the periodic timer started (-1: not checked)
    };
    const Case cases[] = {
        {"aggregatable in sync, partner fields of another port", 0x07, false, false, "actor_state=0x0d", 22, 1, -1},
        {"collecting", 0x07, false, false, "actor_state=0x1d", 23, 1, -1},
        {"distributing", 0x07, false, false, "actor_state=0x2d", 24, 1, -1},
        {"collecting and distributing", 0x07, false, false, "actor_state=0x3d", 25, 1, -1},
        {"aggregatable, not in sync", 0x07, false, false, "actor_state=0x05", 21, 0, -1},
        {"passive, its echo passive", 0x07, false, false, "actor_state=0x0c " + echo(17, 0x06), 21, 0, -1},
        {"passive, echoing an active actor", 0x07, false, false, "actor_state=0x0c " + echo(17, 0x07), 22, 1, -1},
        {"individual describing the actor", 0x07, false, false, "actor_state=0x09 " + echo(17, 0x07), 20, 1, -1},
        {"individual describing another port", 0x07, false, false,
         "actor_state=0x09 " + echo(17, 0x07, "partner_port_number=1538"), 20, 0, -1},
        {"individual, the Aggregation bits differ", 0x07, false, false, "actor_state=0x09 " + echo(17, 0x03), 20, 0,
         -1},
        {"the actor individual", 0x03, false, false, "actor_state=0x3d", 20, 1, -1},
        {"recorded partner, another key", 0x07, true, false, "actor_state=0x3d actor_key=101", 19, -1, -1},
        {"recorded partner, another system", 0x07, true, false, "actor_state=0x3d actor_system=02:bb:00:00:00:fe", 19,
         -1, -1},
        {"recorded partner, another port priority", 0x07, true, false, "actor_state=0x3d actor_port_priority=64", 19,
         -1, -1},
        {"recorded partner, another port number", 0x07, true, false, "actor_state=0x3d actor_port_number=2", 19, -1,
         -1},
        {"recorded partner, no longer aggregatable", 0x07, true, false, "actor_state=0x39", 19, -1, -1},
        {"recorded partner, another time-out only", 0x07, true, false, "actor_state=0x3f", 25, 1, -1},
        {"passive port, active partner", 0x06, false, true, "actor_state=0x0d", 22, -1, 1},
        {"passive port, passive partner", 0x06, false, true, "actor_state=0x0c " + echo(17, 0x06), 21, -1, 0},
    };
    partner("port vmnic0 silent=1");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_lacp_db_port_delete(17, 0);
        kr_lacp_port_t *p = lacp_env::port(17, KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED, 7, c.passive ? 2 : 1);
        ASSERT_NE(p, nullptr);
        p->actor_oper = {32768, {0x02, 0xa7, 0xc3, 0x00, 0x00, 0x3c}, 7, 0x80, port_number(17), c.actor, 0};
        p->partner_oper = {};
        p->port_flags = KR_LACP_PF_ENABLED;
        if (c.passive) p->port_flags |= KR_LACP_PF_PASSIVE;
        if (c.recorded) {
            // What the partner port announces by default.
            p->partner_oper = {0x7000, {0x02, 0xbb, 0x00, 0x00, 0x00, 0xff}, 100, 0x80, 1, 0x3d, 0};
            p->port_flags |= KR_LACP_PF_PARTNER_RECORDED;
        }
        const uint16_t from = p->fsm.hist_next;
        ASSERT_NO_FATAL_FAILURE(inject_pdu(17, c.pdu));
        EXPECT_EQ(events_since(17, from), std::vector<uint16_t>{c.event});
        EXPECT_EQ(p->stats[KR_LACP_STAT_RX], 1u);
        EXPECT_NE(p->port_flags & KR_LACP_PF_NEW_PDU, 0u) << "kept for the next action that records";
        if (c.sync >= 0) {
            EXPECT_EQ((p->rx_partner_state & SYN) != 0, c.sync == 1);
        }
        if (c.timer >= 0) {
            EXPECT_EQ(kr_lacp_timer_running(&p->periodic_tx_timer), c.timer == 1);
        }
        EXPECT_EQ(p->fsm.cur_state, KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED);
    }
}

// Two uplinks of channel 3 and a passive one of channel 4 brought up against
// the partner: every PDU as it left, the actor at each stage, the receive
// time-outs on the way.
TEST_F(LacpPartner, ThePdusTheHostSends)
{
    for (uint32_t ltl : {17u, 18u, 19u}) system_vlan(ltl, 1);
    partner("port vmnic0 key=9");
    partner("port vmnic1 key=9");
    partner("port vmnic2 key=10");
    kr_lacp_port_t *a = start_port(17, 3);
    start_port(18, 3);
    kr_lacp_port_t *c = start_port(19, 4, KR_LACP_MODE_PASSIVE);
    ASSERT_TRUE(a && c);
    ASSERT_TRUE(run_until([&] { return state_of(17) == KR_LACP_ST_WAIT_CHANNEL_SELECT; }, 1000));
    EXPECT_EQ(a->partner_rx_timer.timeout, KR_LACP_SHORT_TIMEOUT_US) << "3 s once the first PDU came";
    ASSERT_TRUE(run_until([] {
        return state_of(17) == KR_LACP_ST_COLLECTING_AND_DISTRIBUTING &&
               state_of(18) == KR_LACP_ST_COLLECTING_AND_DISTRIBUTING &&
               state_of(19) == KR_LACP_ST_COLLECTING_AND_DISTRIBUTING;
    }, 6000));
    EXPECT_EQ(a->partner_rx_timer.timeout, KR_LACP_LONG_TIMEOUT_US) << "90 s after state 13";
    run(3000);

    ASSERT_FALSE(pdus().empty());
    for (const host_pdu &p : pdus()) {
        SCOPED_TRACE(std::to_string(p.ltl) + " at " + std::to_string(p.ms));
        ASSERT_EQ(p.frame.size(), 124u);
        EXPECT_EQ(lacp_link::hex(bytes(p.frame.begin(), p.frame.begin() + 6)), "0180c2000002");
        EXPECT_EQ(kr_get_be16(&p.frame[12]), 0x8809) << "no VLAN tag";
        EXPECT_EQ(p.vlan, 0u);
        EXPECT_EQ(p.ltl, 16u + (p.actor_port() & 0xFF)) << "the uplink its actor port number names";
        EXPECT_EQ(memcmp(&p.frame[6], uplink_mac(p.ltl).data(), 6), 0) << "with that uplink's own MAC";
    }
    std::vector<std::string> seen = tshark_actors(pdus());
    if (seen.empty()) {
        ADD_FAILURE() << "tshark read nothing (is it installed?)";
    } else {
        ASSERT_EQ(seen.size(), pdus().size());
        for (size_t i = 0; i < seen.size(); i++) {
            const uint32_t ltl = pdus()[i].ltl;
            const std::string key = ltl == 19 ? "4" : "3";
            EXPECT_EQ(seen[i], "32768,02:a7:c3:00:00:3c," + key + "," + std::to_string(port_number(ltl))) << i;
        }
    }
    // Initialised, selected, collecting, collecting and distributing (the PDU
    // that announces it still has the short time-out, which the next drops).
    for (uint32_t ltl : {17u, 18u}) {
        SCOPED_TRACE(ltl);
        EXPECT_EQ(states_of(ltl), (std::vector<uint8_t>{0x07, 0x0F, 0x1F, 0x3F, 0x3D}));
    }
    EXPECT_EQ(states_of(19), (std::vector<uint8_t>{0x06, 0x0E, 0x1E, 0x3E, 0x3C})) << "the passive port: no Activity";

    // The port goes down: its last PDU.
    const size_t before = pdus_of(18).size();
    kr_lacp_trigger_event(0, 18, KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN, 0, nullptr);
    pump();
    ASSERT_EQ(pdus_of(18).size(), before + 1);
    EXPECT_EQ(pdus_of(18).back().actor_state(), 0x07) << "the bring-down PDU";
    EXPECT_EQ(pdus_of(18).back().partner_state(), 0) << "with the partner forgotten";
}

// Four NTT requests 100 ms apart right after initialisation: three PDUs at
// once, the fourth when the periodic timer, restarted with the 700 ms left,
// expires (it would have waited a second after the third).
TEST_F(LacpPartner, FourRequestsInOneSecond)
{
    kr_lacp_port_t *p = start_port(17, 3);
    ASSERT_NE(p, nullptr);
    const uint64_t t0 = now_ms();
    for (int i = 0; i < 4; i++) {
        if (i > 0) run(100);
        kr_lacp_proto_set_ntt(p);
        pump();
    }
    EXPECT_EQ(p->periodic_tx_timer.timeout, 700000u);
    EXPECT_NE(p->port_flags & KR_LACP_PF_NTT, 0u);
    run(600);
    ASSERT_EQ(pdus_of(17).size(), 3u);
    for (int i = 0; i < 3; i++) EXPECT_EQ(pdus_of(17)[i].ms - t0, 100u * i);
    run(100);
    ASSERT_EQ(pdus_of(17).size(), 4u);
    EXPECT_EQ(pdus_of(17)[3].ms - t0, 1000u);
    EXPECT_EQ(p->port_flags & KR_LACP_PF_NTT, 0u);
}

// In state 13 the host sends once a second while the partner asks for short
// time-outs; 30 s apart after the next one once it stops; a second apart
// again once it asks again.
TEST_F(LacpPartner, ThePartnersTimeOutSetsTheRate)
{
    system_vlan(17, 1);
    partner("port vmnic0 key=9");
    start_port(17, 3);
    ASSERT_TRUE(run_until([] { return state_of(17) == KR_LACP_ST_COLLECTING_AND_DISTRIBUTING; }, 6000));
    auto gaps_from = [](size_t from) {
        std::vector<uint64_t> g;
        std::vector<host_pdu> p = pdus_of(17);
        for (size_t i = from + 1; i < p.size(); i++) g.push_back(p[i].ms - p[i - 1].ms);
        return g;
    };
    size_t mark = pdus_of(17).size();
    run(4000);
    EXPECT_EQ(gaps_from(mark), (std::vector<uint64_t>{1000, 1000, 1000}));

    partner("set vmnic0 rate=slow");
    mark = pdus_of(17).size();
    run(65000, 500);
    std::vector<uint64_t> slow = gaps_from(mark - 1);
    ASSERT_EQ(slow.size(), 3u);
    EXPECT_LE(slow[0], 1000u) << "the next one at the old rate";
    EXPECT_EQ(slow[1], 30000u);
    EXPECT_EQ(slow[2], 30000u);

    partner("set vmnic0 rate=fast");
    mark = pdus_of(17).size();
    run(3500);
    std::vector<uint64_t> fast = gaps_from(mark - 1);
    ASSERT_GE(fast.size(), 3u);
    EXPECT_LT(fast[0], 30000u) << "at once";
    EXPECT_EQ(fast[1], 1000u);
    EXPECT_EQ(state_of(17), KR_LACP_ST_COLLECTING_AND_DISTRIBUTING);
}

// No partner at all: the first wait is 25 s. A partner that goes silent
// during the bring-up: 3 s after its last PDU the port is defaulted (0x7D,
// state 5). One that goes silent in state 13: 90 s, and the port starts over.
TEST_F(LacpPartner, SilentPartnersExpire)
{
    start_port(17, 3);
    const uint64_t t0 = now_ms();
    run(24900);
    EXPECT_EQ(state_of(17), KR_LACP_ST_DETACHED_LAG_UNDETERMINED);
    run(100);
    EXPECT_EQ(now_ms() - t0, 25000u);
    EXPECT_EQ(state_of(17), KR_LACP_ST_INDIVIDUAL_OR_DEFAULT);
    EXPECT_EQ(pdus_of(17).back().actor_state(), 0x7D) << "defaulted, individual";
    EXPECT_EQ(pdus_of(17).back().partner_state(), TMO);

    system_vlan(18, 1);
    partner("port vmnic1 key=9");
    start_port(18, 3);
    ASSERT_TRUE(run_until([] { return state_of(18) == KR_LACP_ST_WAIT_CHANNEL_SELECT; }, 2000));
    partner("set vmnic1 silent=1");
    ASSERT_TRUE(run_until([] { return state_of(18) == KR_LACP_ST_INDIVIDUAL_OR_DEFAULT; }, 5000));
    EXPECT_EQ(now_ms() - last_rx_ms(18), 3000u);
    EXPECT_EQ(pdus_of(18).back().actor_state(), 0x7D);

    system_vlan(19, 1);
    partner("port vmnic2 key=9");
    start_port(19, 3);
    ASSERT_TRUE(run_until([] { return state_of(19) == KR_LACP_ST_COLLECTING_AND_DISTRIBUTING; }, 6000));
    run(2000);
    EXPECT_EQ(pdus_of(19).back().actor_state(), 0x3D) << "asking for long time-outs";
    partner("set vmnic2 silent=1");
    ASSERT_TRUE(run_until([] { return state_of(19) != KR_LACP_ST_COLLECTING_AND_DISTRIBUTING; }, 95000, 500));
    EXPECT_EQ(now_ms() - last_rx_ms(19), 90000u);
    EXPECT_EQ(last_events(19, 2), (std::vector<uint16_t>{KR_LACP_EV_PARTNER_TIMED_OUT, KR_LACP_EV_LACP_ENABLED_AND_PORT_UP}))
        << "brought down and, headless on a system uplink, up again";
    EXPECT_EQ(state_of(19), KR_LACP_ST_DETACHED_LAG_UNDETERMINED);
    ASSERT_TRUE(run_until([] { return state_of(19) == KR_LACP_ST_INDIVIDUAL_OR_DEFAULT; }, 26000, 500));
    EXPECT_EQ(pdus_of(19).back().actor_state(), 0x7D);
}

// A partner that holds back its synchronisation leaves the port attached
// until the 30 s partner-sync timer suspends it; one that holds back its
// collecting leaves it collecting until the 15 s partner-hardware timer
// takes it down.
TEST_F(LacpPartner, PartnerSyncAndHardwareTimers)
{
    partner("port vmnic0 key=9 sync=hold");
    kr_lacp_port_t *p = start_port(17, 3);
    ASSERT_TRUE(run_until([] { return state_of(17) == KR_LACP_ST_ATTACHED_TO_AGGREGATOR; }, 5000));
    uint64_t t = now_ms();
    ASSERT_TRUE(run_until([] { return state_of(17) != KR_LACP_ST_ATTACHED_TO_AGGREGATOR; }, 31000, 500));
    EXPECT_EQ(now_ms() - t, 30000u);
    EXPECT_EQ(state_of(17), KR_LACP_ST_SUSPENDED);
    EXPECT_NE(p->port_flags & KR_LACP_PF_PA_SYNC_TIMED_OUT, 0u);
    run(3000);
    EXPECT_EQ(state_of(17), KR_LACP_ST_SUSPENDED) << "its out-of-sync PDUs keep it there";

    system_vlan(18, 1);
    partner("port vmnic1 key=9 collect=hold");
    start_port(18, 3);
    ASSERT_TRUE(run_until([] { return state_of(18) == KR_LACP_ST_COLLECTING; }, 5000));
    t = now_ms();
    ASSERT_TRUE(run_until([] { return state_of(18) != KR_LACP_ST_COLLECTING; }, 16000, 500));
    EXPECT_EQ(now_ms() - t, 15000u);
    EXPECT_TRUE(in_turn(last_events(18, 8), KR_LACP_EV_PARTNER_HW_TIMED_OUT, KR_LACP_EV_LACP_ENABLED_AND_PORT_UP))
        << "down, and up again on a system uplink";
}

// An access port of 'vlan' forwarding in its bridge domain, as the port agent
// (or, for a channel, the supervisor) programs one.
void access_port(uint32_t ltl, uint32_t vlan)
{
    uint8_t bd_rec[KR_BD_INFO_SIZE] = {};
    kr_put_le16(bd_rec + KR_BDI_VLAN, (uint16_t)vlan);
    kr_put_le16(bd_rec + KR_BDI_VDC, 1);
    ASSERT_EQ(agent_env::dp(KR_OP_VLAN_LOOKUP_HWBD, 0, 3, bd_rec, sizeof bd_rec), 0);
    ASSERT_EQ(agent_env::dp_set32(43, ltl, vlan), 0) << "native VLAN";
    ASSERT_EQ(agent_env::dp_set32(KR_OP_ADD_BD_PORT, kr_get_le32(bd_rec + KR_BDI_HWBD), ltl), 0);
    uint8_t cbl[KR_PORT_CBL_STATE_SIZE] = {};
    kr_put_le16(cbl + KR_CBL_REC_VLAN_OFF, (uint16_t)vlan);
    cbl[KR_CBL_REC_STATE_OFF] = 1;
    ASSERT_EQ(agent_env::dp(KR_OP_SET_PORT_CBL_STATE, ltl, 2, cbl, sizeof cbl), 0);
}

// Headless, with a system VLAN on both uplinks: the first member allocates
// the channel's bundle and joins it without inheriting VLANs; once the
// channel forwards on VLAN 1 (as a supervisor left it), the second joins the
// same bundle and inherits that forwarding. Each aggregates within 5 s of its
// partner's first PDU (one 2 s selection delay included); the data path's
// channel holds both and forwards the partner side's frames from either to a
// virtual port of the VLAN.
TEST_F(LacpPartner, HeadlessBundles)
{
    constexpr uint32_t kVlan = 1;
    for (uint32_t ltl : {17u, 18u}) system_vlan(ltl, kVlan);
    ASSERT_NO_FATAL_FAILURE(access_port(kVmLtl, kVlan));

    start_port(17, 9);
    partner("port vmnic0 key=9 mac=" + mac_text(partner_mac(17)));
    uint64_t first = now_ms();
    ASSERT_TRUE(run_until([] { return state_of(17) == KR_LACP_ST_COLLECTING_AND_DISTRIBUTING; }, 5000));
    EXPECT_LE(now_ms() - first, 5000u);
    const uint32_t pc_ltl = agent_env::dp_read32(KR_OP_GET_LLTL_FOR_CHANNEL, 9);
    ASSERT_GE(pc_ltl, 561u);
    EXPECT_EQ(agent_env::dp_read32(126, 17), pc_ltl) << "17 is a member of the channel's port";
    std::vector<agent_env::dp_call> profile = calls_of(KR_OP_APPLY_MBR_PROFILE_TO_PC);
    ASSERT_EQ(profile.size(), 1u) << "the new bundle takes its system member's profile";
    EXPECT_EQ(profile[0].arg, 17u);
    EXPECT_TRUE(calls_of(KR_OP_GET_PORT_VLAN_LIST).empty()) << "and inherits no VLANs";

    ASSERT_NO_FATAL_FAILURE(access_port(pc_ltl, kVlan));
    agent_env::clear_records();
    start_port(18, 9);
    partner("port vmnic1 key=9 mac=" + mac_text(partner_mac(18)));
    first = now_ms();
    ASSERT_TRUE(run_until([] { return state_of(18) == KR_LACP_ST_COLLECTING_AND_DISTRIBUTING; }, 5000));
    EXPECT_LE(now_ms() - first, 5000u);
    EXPECT_EQ(agent_env::dp_read32(126, 18), pc_ltl) << "18 joined the same bundle";
    EXPECT_TRUE(calls_of(KR_OP_APPLY_MBR_PROFILE_TO_PC).empty());
    std::vector<agent_env::dp_call> vlan_reads = calls_of(KR_OP_GET_PORT_VLAN_LIST);
    ASSERT_EQ(vlan_reads.size(), 1u);
    EXPECT_EQ(vlan_reads[0].arg, pc_ltl);
    size_t forwarding = 0;
    for (const agent_env::dp_call &c : calls_of(KR_OP_SET_PORT_CBL_STATE))
        if (c.arg == 18 && c.sent.size() == KR_PORT_CBL_STATE_SIZE && kr_get_le16(&c.sent[KR_CBL_REC_VLAN_OFF]) == kVlan &&
            c.sent[KR_CBL_REC_STATE_OFF] == 1)
            forwarding++;
    EXPECT_EQ(forwarding, 1u) << "18 forwards on the channel's VLAN";
    EXPECT_EQ(calls_of(KR_OP_ADD_BD_PORT).size(), 1u) << "and joined its bridge domain";

    std::vector<uint32_t> members = keltar_members(pc_ltl);
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<uint32_t>{17, 18}));

    vm_frames();
    for (uint32_t ltl : {17u, 18u}) {
        SCOPED_TRACE(ltl);
        // IPv4 and UDP of 28 bytes, padded to the shortest frame.
        const std::string payload = "4500001c000100004011000" + std::string(1, (char)('0' + ltl - 16)) + "0a0000010a000063" +
                                    "0400040000080000" + std::string(36, '0');
        ASSERT_NO_FATAL_FAILURE(inject_frame(ltl, "00:50:56:aa:00:00", payload));
        bool seen = false;
        for (int i = 0; i < 200 && !seen; i++) {
            for (const bytes &f : vm_frames())
                if (f.size() > 14 && memcmp(&f[6], partner_mac(ltl).data(), 6) == 0) seen = true;
            if (!seen) usleep(5000);
        }
        EXPECT_TRUE(seen) << "the partner side's frame reached vm0.eth0";
    }
}

// Headless on an uplink without a system VLAN the bring-up stops at the
// hardware-programming step and the port goes back to state 3; with the
// supervisor link up that step starts the 100-second timer and chains
// nothing, and the timer's expiry takes the port down.
TEST_F(LacpPartner, TheHardwareProgrammingStep)
{
    partner("port vmnic0 key=9");
    kr_lacp_port_t *p = start_port(17, 3);
    const uint16_t from = p->fsm.hist_next;
    ASSERT_TRUE(run_until([] { return state_of(17) == KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED; }, 6000));
    EXPECT_TRUE(in_turn(events_since(17, from), KR_LACP_EV_PARTNER_PDU_SYNC_COLL_ENABLED_DIST_ENABLED,
                        KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN))
        << "collecting and distributing announced, then taken down";
    EXPECT_TRUE(calls_of(KR_OP_GET_LLTL_FOR_CHANNEL).empty()) << "no bundle";

    supervisor_link(true);
    partner("port vmnic1 key=9");
    kr_lacp_port_t *q = start_port(18, 3);
    ASSERT_TRUE(run_until([] { return state_of(18) == KR_LACP_ST_WAIT_HW_PROGRAMMING_RX; }, 6000));
    EXPECT_TRUE(kr_lacp_timer_running(&q->hw_prog_timer));
    EXPECT_EQ(q->hw_prog_timer.timeout, KR_LACP_HW_PROG_US);
    const uint64_t t = now_ms();
    const uint16_t mark = q->fsm.hist_next;
    run(5000, 500);
    EXPECT_EQ(state_of(18), KR_LACP_ST_WAIT_HW_PROGRAMMING_RX) << "waiting for the supervisor";
    for (uint16_t e : events_since(18, mark))
        EXPECT_TRUE(e == KR_LACP_EV_PARTNER_PDU_SYNC_COLL_ENABLED_DIST_ENABLED || e == KR_LACP_EV_TRANSMIT_TIMER_EXPIRED)
            << "nothing chained: " << e;
    EXPECT_TRUE(calls_of(KR_OP_GET_LLTL_FOR_CHANNEL).empty()) << "the supervisor programs the bundle";
    agent_env::calls().clear();
    ASSERT_TRUE(run_until([] { return state_of(18) != KR_LACP_ST_WAIT_HW_PROGRAMMING_RX; }, 96000, 1000));
    EXPECT_EQ(now_ms() - t, 100000u);
    EXPECT_EQ(state_of(18), KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED);
    // The state notification starts from the uplink's interface index.
    std::vector<agent_env::dp_call> told = calls_of(KR_OP_GET_PORT_IF_INDEX);
    ASSERT_EQ(told.size(), 1u) << "the supervisor hears of the port";
    EXPECT_EQ(told[0].arg, 18u);
}

// The disaggregating PDU: once, on the first in-band physical uplink, with
// the actor the data path last saw there from the supervisor (Activity and
// Aggregation only) and a zero partner; without such an uplink nothing.
TEST_F(LacpPartner, TheDisaggregatingPdu)
{
    bytes &info = lacp_port_info();
    info.assign(KR_LACP_PORT_INFO_SIZE, 0);
    kr_put_le32(&info[KR_LACP_PORT_INFO_REC_PRIORITY], 0x1000);
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0xcc, 0x00, 0x01};
    memcpy(&info[KR_LACP_PORT_INFO_REC_MAC], mac, 6);
    kr_put_le32(&info[KR_LACP_PORT_INFO_REC_KEY], 0x21);
    kr_put_le32(&info[KR_LACP_PORT_INFO_REC_PORT_PRIORITY], 0x80);
    kr_put_le32(&info[KR_LACP_PORT_INFO_REC_PORT_NUMBER], port_number(18));
    kr_put_le32(&info[KR_LACP_PORT_INFO_REC_STATE], 0x3f);
    agent_env::overrides()[KR_OP_INB_PHYS_GET_FIRST_PORT] = {0, 18};
    EXPECT_EQ(kr_lacp_disaggregate_upstream(), 0);
    pump();
    ASSERT_EQ(pdus().size(), 1u);
    const host_pdu &p = pdus()[0];
    EXPECT_EQ(p.ltl, 18u);
    EXPECT_EQ(memcmp(&p.frame[6], uplink_mac(18).data(), 6), 0);
    EXPECT_EQ(lacp_link::hex(bytes(p.frame.begin() + 18, p.frame.begin() + 33)),
              "1000005056cc0001002100800602" "05") << "the actor, Activity and Aggregation";
    EXPECT_EQ(lacp_link::hex(bytes(p.frame.begin() + 38, p.frame.begin() + 53)), std::string(30, '0'))
        << "a zero partner";
    EXPECT_EQ(calls_of(KR_OP_INB_PHYS_GET_FIRST_PORT).size(), 1u);

    struct Case {
        const char *name;
        uint32_t first;   // operation 546's answer
        int info_status;  // operation 484's
    };
    for (const Case &c : {Case{"no in-band physical uplink", 0, 0}, Case{"a virtual port", 49, 0},
                          Case{"the uplink's information unreadable", 18, 1}}) {
        SCOPED_TRACE(c.name);
        agent_env::overrides()[KR_OP_INB_PHYS_GET_FIRST_PORT] = {0, c.first};
        if (c.info_status != 0) {
            info.clear();
            agent_env::status_of()[KR_OP_GET_LACP_PORT_INFO] = c.info_status;
        }
        pdus().clear();
        EXPECT_EQ(kr_lacp_disaggregate_upstream(), 0);
        pump();
        EXPECT_TRUE(pdus().empty());
    }
}

// Nine candidates in one channel: eight Selected, the one that ranks last
// (on the partner's port numbers, its system ranking first) Hot-Standby, as
// the partner keeps it; when a Selected member goes down, the run two seconds
// later selects the Hot-Standby one.
TEST_F(LacpPartner, NineCandidates)
{
    for (uint32_t ltl = 17; ltl <= 25; ltl++) {
        system_vlan(ltl, 1);
        partner("port " + uplink(ltl) + " key=9");
        start_port(ltl, 5);
    }
    ASSERT_TRUE(run_until([] {
        for (uint32_t ltl = 17; ltl <= 24; ltl++)
            if (state_of(ltl) != KR_LACP_ST_COLLECTING_AND_DISTRIBUTING) return false;
        return state_of(25) == KR_LACP_ST_HOT_STANDBY;
    }, 8000));
    kr_lacp_port_t *standby = kr_lacp_db_get_port(25);
    EXPECT_EQ(standby->sel_info.curr_sel, LACP_SEL_TYPE_HOT_STANDBY);
    run(1000);
    EXPECT_EQ(pdus_of(25).back().actor_state(), 0x05) << "hot standby";
    uint32_t flags = 0;
    EXPECT_EQ(kr_lacp_proto_set_flags(standby, &flags), 0);
    EXPECT_EQ(flags, 0x2u);

    // 17's link goes down at both ends.
    const uint16_t mark = standby->fsm.hist_next;
    partner("down vmnic0");
    kr_lacp_trigger_event(0, 17, KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN, 0, nullptr);
    const uint64_t t = now_ms();
    pump();
    auto selected = [&] {
        std::vector<uint16_t> ev = events_since(25, mark);
        return std::find(ev.begin(), ev.end(), KR_LACP_EV_PORT_SELECTED_MEMBER_FOR_AGGREGATION) != ev.end();
    };
    ASSERT_TRUE(run_until(selected, 2500));
    EXPECT_EQ(now_ms() - t, 2000u);
    ASSERT_TRUE(run_until([] { return state_of(25) == KR_LACP_ST_COLLECTING_AND_DISTRIBUTING; }, 6000));
    std::vector<uint32_t> members = keltar_members(agent_env::dp_read32(KR_OP_GET_LLTL_FOR_CHANNEL, 5));
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<uint32_t>{18, 19, 20, 21, 22, 23, 24, 25}));
}

}  // namespace
