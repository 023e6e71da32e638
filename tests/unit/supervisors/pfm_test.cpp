// The module-manager agent without a link: the heartbeat check against the
// supervisor records, the node-id timer's count-down to a failure and the
// headless module, and the reconnect window's decision.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "krdemux_api.h"
#include "krdov_switchover.h"
#include "krpfmagent.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "kragent.h"
#include "krheap.h"
#include "rix_mgr_codecs.h"
#include "sup_env.h"

namespace {

const mac6 kPri{0x00, 0x50, 0x56, 0x10, 0x00, 0x01};
const mac6 kSec{0x00, 0x50, 0x56, 0x20, 0x00, 0x02};
const mac6 kOther{0x00, 0x50, 0x56, 0x30, 0x00, 0x03};

std::vector<std::string> sent;
const api_info recording = {0, [] { sent.push_back("nodeid"); }, [](uint32_t) { sent.push_back("hb"); },
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

rix_mgr_dpa_heartbeat_req_t heartbeat(const mac6 &named, std::vector<int> slots = {})
{
    rix_mgr_dpa_heartbeat_req_t r;
    memset(&r, 0, sizeof r);
    memcpy(r.supervisor.mac.address, named.data(), 6);
    r.supervisor.kind = 1;
    r.slot_bitmap[0] = 32;
    for (int s : slots) r.slot_bitmap[4 + s / 8] |= uint8_t(0x80 >> (s % 8));
    return r;
}

class Pfm : public Store {
protected:
    void SetUp() override
    {
        Store::SetUp();
        ASSERT_EQ(kr_rix_api_init(), 0);
        saved_ = api_info_tbl[0];
        api_info_tbl[0] = &recording;
        sent.clear();
        dp.pri = kPri;
        dp.sec = kSec;
        kr_hr_reset_state();
        rix_state = 0;
    }
    void TearDown() override
    {
        api_info_tbl[0] = saved_;
        Store::TearDown();
    }
    const api_info *saved_ = nullptr;
};

TEST_F(Pfm, HeartbeatIsTakenOnlyFromTheSupervisorItNames)
{
    dov_info *pri = make(kPri, KR_DOV_STATE_NODEID_RSP);
    pri->hb_credit = 1;
    struct tc {
        const char *name;
        mac6 frame_src, named;
        int rc;
        uint32_t credit, state;
    } cases[] = {
        {"another station naming the primary", kOther, kPri, -1, 1, KR_DOV_STATE_NODEID_RSP},
        {"the secondary naming the primary", kSec, kPri, -1, 1, KR_DOV_STATE_NODEID_RSP},
        {"a supervisor without a record", kSec, kSec, -1, 1, KR_DOV_STATE_NODEID_RSP},
        {"the primary itself", kPri, kPri, 0, 3, KR_DOV_STATE_HB},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.name);
        fake_msg m(c.frame_src);
        rix_mgr_dpa_heartbeat_req_t r = heartbeat(c.named);
        EXPECT_EQ(kr_check_heartbeat_req(&m.msg, &r), c.rc);
        EXPECT_EQ(pri->hb_credit, c.credit);
        EXPECT_EQ(pri->state, c.state);
    }
}

TEST_F(Pfm, HeartbeatThatDoesNotKnowTheSlotRemovesTheSupervisor)
{
    dov_info *pri = make(kPri, KR_DOV_STATE_HB);
    kr_rix_rt_info.slot_id_assigned = 5;
    fake_msg m(kPri);
    rix_mgr_dpa_heartbeat_req_t known = heartbeat(kPri, {5});
    EXPECT_EQ(kr_check_heartbeat_req(&m.msg, &known), 0);
    rix_mgr_dpa_heartbeat_req_t other = heartbeat(kPri, {4, 6});
    EXPECT_EQ(kr_check_heartbeat_req(&m.msg, &other), -1);
    EXPECT_EQ(pri->state, KR_DOV_STATE_UNREACHABLE) << "declared failed";
    EXPECT_EQ(pri->hb_credit, 0u);
    // With the slot unassigned the bitmap is not looked at.
    make(kPri, KR_DOV_STATE_HB);
    kr_rix_rt_info.slot_id_assigned = 255;
    EXPECT_EQ(kr_check_heartbeat_req(&m.msg, &other), 0);
}

TEST_F(Pfm, SilentSupervisorFailsOnTheFourthTickAndTheModuleGoesHeadless)
{
    dp.sec = {};   // one supervisor only
    dov_info *pri = make(kPri, KR_DOV_STATE_MODINS_END);
    pri->hb_credit = KR_DOV_HB_CREDIT;
    rix_state = KR_RIX_STATE_MODINS_END;
    for (int tick = 1; tick <= 3; tick++) {
        SCOPED_TRACE(tick);
        nodeid_timer_hdlr(nullptr);
        EXPECT_EQ(pri->state, KR_DOV_STATE_MODINS_END);
        EXPECT_EQ(dp.heartbeat_indicator, -1) << "not headless";
        EXPECT_TRUE(sent.empty()) << "no node-id request while the primary lives";
    }
    nodeid_timer_hdlr(nullptr);
    EXPECT_EQ(pri->state, KR_DOV_STATE_UNREACHABLE);
    EXPECT_EQ(rix_state, KR_RIX_STATE_NODEID);
    EXPECT_EQ(dp.heartbeat_indicator, 0);
    EXPECT_EQ(sent, std::vector<std::string>({"nodeid"})) << "the search resumes";
    EXPECT_NE(pfm_stats.conn_lost_time, 0u);

    // An empty list: every tick is headless.
    kr_dov_info_delete_all();
    sent.clear();
    rix_state = 5;
    nodeid_timer_hdlr(nullptr);
    EXPECT_EQ(rix_state, KR_RIX_STATE_NODEID);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(Pfm, AnUnreadableVersionTextStillSearchesForTheSupervisor)
{
    dp.fail_op = 284;
    nodeid_timer_hdlr(nullptr);
    EXPECT_FALSE(sent.empty());
    EXPECT_EQ(dp.heartbeat_indicator, 0) << "the rest of the tick ran";
}

TEST_F(Pfm, ReconnectWindowDecision)
{
    struct tc {
        const char *name;
        bool enabled;
        std::function<void()> before;
        uint32_t reason, inside;
    };
    // The first decision after the start always finds the versions differ.
    const tc cases[] = {
        {"handling off", false, [] {}, 1, 0},
        {"first insertion after the start", true, [] {}, 6, 0},
        {"versions equal, nothing pending", true, [] { kr_hr.gcv_rix = 0; kr_hr.async_config = 0; }, 0, 1},
        {"asynchronous configuration pending", true, [] { kr_hr.gcv_rix = 0; }, 7, 0},
        {"previous start had no end", true, [] { kr_hr.gcv_rix = 0; kr_hr.modins_end_pending = 1; }, 2, 0},
        {"the supervisor reloaded", true, [] { kr_hr.gcv_rix = 0; kr_hr.dov_reload = 1; }, 3, 0},
        {"configuration failure", true, [] { kr_hr.gcv_rix = 0; kr_hr_set_config_fail(); }, 8, 0},
        {"QoS on an LACP channel", true, [] { kr_hr.gcv_rix = 0; kr_hr_set_qos_lacp_config(); }, 9, 0},
        {"segment configuration", true, [] { kr_hr.gcv_rix = 0; kr_hr_set_vsim_config(); }, 10, 0},
        {"detach failure", true, [] { kr_hr.gcv_rix = 0; kr_hr_set_detach_fail(); }, 11, 0},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.name);
        kr_hr_reset_state();
        if (c.enabled) kr_hr_enable();
        else kr_hr_disable();
        c.before();
        dp.op_args.clear();
        kr_hr_mode_update();
        EXPECT_EQ(kr_hr.last_reconnect, c.reason);
        EXPECT_EQ(kr_hr_mode_is_reconnect(), (int)c.inside);
        // Leaving asks the data path to re-send its ports' connects; entering does not.
        bool resent = false;
        for (auto &[op, arg] : dp.op_args) resent |= op == 154 && arg == 2;
        EXPECT_EQ(resent, c.inside == 0);
    }
    // A forced exit consumes its flag: the next decision looks further.
    kr_hr_reset_state();
    kr_hr_enable();
    kr_hr.gcv_rix = 0;
    kr_hr.async_config = 0;
    kr_hr_set_detach_fail();
    kr_hr_mode_update();
    EXPECT_EQ(kr_hr.last_reconnect, 11u);
    kr_hr_mode_update();
    EXPECT_EQ(kr_hr.last_reconnect, 0u);
    kr_hr_disable();
}

}  // namespace

namespace {

// A node-id response as the agent's dispatch hands it over: the frame from
// 'frame_src', the MTS header from supervisor node 'node', the payload
// encoded by the module's codec.
struct nodeid_msg {
    nodeid_msg(const mac6 &frame_src, uint32_t node, const mac6 &named, uint32_t role) : m(frame_src)
    {
        kr_put_be32(hdr + 8, node);
        m.pak.network_start = hdr;
        rix_mgr_dpa_nodeid_resp_t r;
        memset(&r, 0, sizeof r);
        r.slot = __builtin_bswap32(5);
        memcpy(r.supervisor.mac.address, named.data(), 6);
        r.supervisor.kind = 1;
        r.supervisor.role = role;
        uint32_t alloc = 0;
        EXPECT_EQ(rix_mgr_dpa_nodeid_resp_to_tlv(&r, &payload, &alloc, 0, &length, 0), 0u);
    }
    ~nodeid_msg() { kr_heap_free(kr_agent_heap, payload); }
    fake_msg m;
    uint8_t hdr[44] = {};
    uint8_t *payload = nullptr;
    uint32_t length = 0;
};

class NodeId : public Pfm {
protected:
    void SetUp() override
    {
        Pfm::SetUp();
        if (kr_agent_heap == nullptr) kr_agent_heap = kr_heap_create("agent", 0x10000, 0x1000000);
        ASSERT_NE(kr_agent_heap, nullptr);
    }
};

// A supervisor record is made only for a supervisor whose own frame carried
// its response, from a supervisor node.
TEST_F(NodeId, RecordOnlyForTheSupervisorThatSentTheResponse)
{
    struct tc {
        const char *name;
        mac6 frame_src;
        uint32_t node;
        mac6 named;
        bool taken;
    } cases[] = {
        {"another station naming the primary", kOther, 0x0601, kPri, false},
        {"the secondary naming the primary", kSec, 0x0601, kPri, false},
        {"not from a supervisor node", kPri, 0x0602, kPri, false},
        {"a MAC the module does not know", kOther, 0x0601, kOther, false},
        {"the primary itself", kPri, 0x0601, kPri, true},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.name);
        nodeid_msg n(c.frame_src, c.node, c.named, 0);
        EXPECT_EQ(kr_nodeid_resp_handler(&n.m.msg, MTS_OPC_RIX_MGR_NODEID, n.payload, n.length), 0);
        dov_info *info = kr_dov_info_lookup(c.named.data());
        EXPECT_EQ(info != nullptr, c.taken);
        if (info != nullptr) {
            EXPECT_EQ(info->state, KR_DOV_STATE_NODEID_RSP);
            EXPECT_EQ(info->hb_credit, KR_DOV_HB_CREDIT);
            EXPECT_EQ(rix_state, KR_RIX_STATE_NODEID);
            EXPECT_EQ(kr_rix_rt_info.slot_id_assigned, 5u);
        }
    }
}

// With one supervisor active, a second is taken only as the other half of a
// pair whose peer link is up.
TEST_F(NodeId, SecondSupervisorOnlyAsTheOtherHalfOfAPair)
{
    struct tc {
        const char *name;
        uint32_t peer_link, active_role, role;
        bool taken;
    } cases[] = {
        {"peer link down", 0, 1, 2, false},
        {"two masters", 1, 1, 1, false},
        {"standalone beside a master", 1, 1, 0, false},
        {"slave beside the master", 1, 1, 2, true},
        {"master beside the slave", 1, 2, 1, true},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.name);
        kr_dov_info_delete_all();
        make(kPri, KR_DOV_STATE_HB, c.active_role);
        kr_rix_rt_info.mct_state = c.peer_link;
        nodeid_msg n(kSec, 0x0701, kSec, c.role);
        kr_nodeid_resp_handler(&n.m.msg, MTS_OPC_RIX_MGR_NODEID, n.payload, n.length);
        EXPECT_EQ(kr_dov_info_lookup(kSec.data()) != nullptr, c.taken);
    }
}

}  // namespace

namespace {

int answered = 0;
int count_answer(mts_msg_t *, const void *, uint32_t length)
{
    answered++;
    return (int)length;
}

// A heartbeat as the dispatch hands it over: from 'frame_src', naming
// 'named', with its request id and peer-link state, encoded by the codec.
struct heartbeat_msg {
    heartbeat_msg(const mac6 &frame_src, const mac6 &named, uint64_t id, uint32_t peer_link) : m(frame_src)
    {
        rix_mgr_dpa_heartbeat_req_t r = heartbeat(named);
        r.request_id = id;
        r.peer_link_state = peer_link;
        uint32_t alloc = 0;
        EXPECT_EQ(rix_mgr_dpa_heartbeat_req_to_tlv(&r, &payload, &alloc, 0, &length, 0), 0u);
    }
    ~heartbeat_msg() { kr_heap_free(kr_agent_heap, payload); }
    int handle() { return kr_pfm_heartbeat_handler(&m.msg, MTS_OPC_RIX_MGR_HEARTBEAT, payload, length); }
    fake_msg m;
    uint8_t *payload = nullptr;
    uint32_t length = 0;
};

class Heartbeat : public NodeId {
protected:
    static constexpr int32_t T0 = 3000000;
    void SetUp() override
    {
        NodeId::SetUp();
        answered = 0;
        kr_pfm_send_response = count_answer;
        kr_agent_clock_set_virtual(T0, 0);
        heartbeat_last_time = {0, 0};
        first_time = 0;
        kr_rix_rt_info.slot_id_assigned = 255;
    }
    void TearDown() override
    {
        kr_pfm_send_response = kr_agent_send_response;
        kr_agent_clock_use_real();
        NodeId::TearDown();
    }
};

// A station on the supervisor's wire sends the request id the supervisor
// will use next, naming itself or the supervisor, with the peer link up: it
// is not answered, and the supervisor's own heartbeat with that id is still
// answered and credited. Each supervisor's ids are its own.
TEST_F(Heartbeat, AStationCannotSpendTheSupervisorsNextHeartbeat)
{
    dov_info *pri = make(kPri, KR_DOV_STATE_HB);
    pri->hb_credit = 1;
    kr_rix_rt_info.mct_state = 0;
    uint64_t dups = pfm_stats.hb_dup;
    const struct {
        const char *name;
        mac6 frame_src, named;
    } stations[] = {{"a station naming itself", kOther, kOther}, {"a station naming the primary", kOther, kPri}};
    for (const auto &st : stations) {
        SCOPED_TRACE(st.name);
        heartbeat_msg hb(st.frame_src, st.named, 77, 1);
        EXPECT_EQ(hb.handle(), 0);
        EXPECT_EQ(answered, 0);
        EXPECT_EQ(pri->hb_credit, 1u);
        EXPECT_EQ(kr_rix_rt_info.mct_state, 0u) << "a refused heartbeat leaves the peer-link state";
        EXPECT_EQ(kr_dov_info_lookup(kOther.data()), nullptr);
    }
    heartbeat_msg own(kPri, kPri, 77, 1);
    EXPECT_EQ(own.handle(), 0);
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(pri->hb_credit, KR_DOV_HB_CREDIT);
    EXPECT_EQ(kr_rix_rt_info.mct_state, 1u);
    EXPECT_EQ(pfm_stats.hb_dup, dups);
    // Its repeat is the duplicate.
    kr_agent_clock_advance_us(1000000);
    EXPECT_EQ(own.handle(), 0);
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(pfm_stats.hb_dup, dups + 1);
    // The secondary's heartbeat with the same id is its own, not a repeat.
    dov_info *sec = make(kSec, KR_DOV_STATE_HB);
    heartbeat_msg other(kSec, kSec, 77, 1);
    EXPECT_EQ(other.handle(), 0);
    EXPECT_EQ(pfm_stats.hb_dup, dups + 1);
    EXPECT_EQ(sec->last_hb_req_id, 77u);
}

}  // namespace
