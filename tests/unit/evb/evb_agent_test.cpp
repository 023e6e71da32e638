// The EVB agent driven as the supervisor drives it: encoded 0x45C01 to
// 0x45C03 messages from supervisor records of the agent's own, replies read
// with the supervisor peer's readers, ECP and VDP started and stopped for
// real over the recording data path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ecp_env.h"
#include "kr_bytes.h"
#include "kr_upacket.h"
#include "kragent.h"
#include "krdovinfo_api.h"
#include "krdpanotify.h"
#include "krevb_agent.h"
#include "krint32list.h"
#include "krlog.h"
#include "krmempool.h"
#include "krvdp_api.h"
#include "sup_msgs_agents.h"
#include "unit/vdp/vdp_make_vsi.h"

namespace {

using ecp_env::bytes;
using ecp_env::logged;
using ecp_env::st;

const uint8_t kMaster[6] = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const uint8_t kSlave[6] = {0x00, 0x50, 0x56, 0x0b, 0x00, 0x02};
const uint8_t kStranger[6] = {0x00, 0x50, 0x56, 0x0c, 0x00, 0x03};

std::vector<bytes> replies;
int keep_reply(mts_msg_t *, const void *payload, uint32_t length)
{
    const auto *p = static_cast<const uint8_t *>(payload);
    replies.emplace_back(p, p + length);
    return (int)length;
}

// A message as the transport hands it over: its frame's source MAC only.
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

int dummy_notice(void *) { return 0; }

class EvbAgent : public ecp_env::Ecp {
protected:
    void SetUp() override
    {
        Ecp::SetUp();
        if (HasFatalFailure()) return;
        // The EVB agent starts ECP itself.
        kr_ecp_agent_exit(0);
        evb_global.state = 0;
        if (kr_agent_hash == nullptr) {
            kr_agent_pool = kr_int32hash_mempool_create("kr_agent", sizeof(kr_agent_handler_t));
            kr_agent_hash =
                kr_int32hash_tbl_create(kr_agent_heap, 33, nullptr, sizeof(kr_agent_handler_t), kr_agent_pool);
        }
        ASSERT_NE(kr_agent_hash, nullptr);
        ASSERT_EQ(kr_dov_api_init(), 0);
        dov_info *m = nullptr, *s = nullptr;
        ASSERT_EQ(kr_dov_info_create(kr_mac(kMaster), &m), 0);
        ASSERT_EQ(kr_dov_info_create(kr_mac(kSlave), &s), 0);
        m->state = s->state = KR_DOV_STATE_MODINS_END;
        m->role = KR_DOV_ROLE_MASTER;
        s->role = KR_DOV_ROLE_SLAVE;
        replies.clear();
        kr_evb_send_response = keep_reply;
        kr_debug_print_krevb_agent = kr_debug_print_krvdp_stn_api = kr_debug_print_kr_vdp_agent =
            KR_DEBUG_DEFAULT | KR_LVL_DEBUG;
        ASSERT_EQ(kr_evb_agent_init(), 0);
        st.log.clear();
        st.calls.clear();
    }
    void TearDown() override
    {
        if (evb_global.state == KR_EVB_STATE_ON) status(kMaster, 0);
        kr_evb_agent_exit();
        kr_evb_send_response = kr_agent_send_response;
        kr_debug_print_krevb_agent = kr_debug_print_krvdp_stn_api = kr_debug_print_kr_vdp_agent = KR_DEBUG_DEFAULT;
        EXPECT_EQ(kr_heap_find("VDP_Heap"), nullptr) << "VDP_Heap freed whole";
        kr_dov_api_exit();
        Ecp::TearDown();
    }
    static int status(const uint8_t *from, uint32_t word)
    {
        msg_from m(from);
        bytes p = sup_peer::build_evb_status(word);
        return kr_evb_handle_evb_status_notification(&m.msg, MTS_OPC_EVB_STATUS, p.data(), (uint32_t)p.size());
    }
    static int params(const uint8_t *from, const uint8_t p4[4], const uint8_t mac[6])
    {
        msg_from m(from);
        bytes p = sup_peer::build_evb_params(p4, mac);
        return kr_evb_params_set(&m.msg, MTS_OPC_EVB_PARAMS, p.data(), (uint32_t)p.size());
    }
    static int command(const uint8_t *from, uint32_t cmd, uint32_t ifindex = 0, uint8_t slot = 0)
    {
        msg_from m(from);
        bytes p = sup_peer::build_evb_cmd(cmd, ifindex, slot);
        return kr_evb_params_set(&m.msg, MTS_OPC_EVB_CMD, p.data(), (uint32_t)p.size());
    }
};

TEST_F(EvbAgent, StartClearsAndInstallsShutdownOnlyUninstalls)
{
    kr_evb_agent_exit();
    evb_global.state = KR_EVB_STATE_ON;
    memset(evb_urp_config_cache, 1, sizeof evb_urp_config_cache);
    ASSERT_EQ(kr_evb_agent_init(), 0);
    EXPECT_EQ(evb_global.state, KR_EVB_STATE_OFF);
    EXPECT_EQ(evb_global.vdp_store, nullptr);
    for (uint8_t b : evb_urp_config_cache) EXPECT_EQ(b, 0);
    for (uint32_t op : {MTS_OPC_EVB_STATUS, MTS_OPC_EVB_PARAMS, MTS_OPC_EVB_CMD}) {
        kr_agent_handler_t h = nullptr;
        EXPECT_EQ(kr_int32hash_tbl_read(kr_agent_hash, op, &h), 0) << op;
    }
    // Shutdown leaves ECP and VDP running as they are.
    ASSERT_EQ(status(kMaster, 1), 0);
    EXPECT_EQ(kr_evb_agent_exit(), 0);
    for (uint32_t op : {MTS_OPC_EVB_STATUS, MTS_OPC_EVB_PARAMS, MTS_OPC_EVB_CMD}) {
        kr_agent_handler_t h = nullptr;
        EXPECT_NE(kr_int32hash_tbl_read(kr_agent_hash, op, &h), 0) << op;
    }
    EXPECT_NE(kr_heap_find("ECP_Heap"), nullptr);
    EXPECT_NE(evb_global.vdp_store, nullptr);
    ASSERT_EQ(kr_evb_agent_init(), 0);
    evb_global.state = KR_EVB_STATE_ON;
    // A failing install fails the start.
    kr_int32hash_tbl_t *hash = kr_agent_hash;
    kr_agent_hash = nullptr;
    EXPECT_EQ(kr_evb_agent_init(), 1);
    EXPECT_EQ(logged("Error Installing Agent Handler for EVB Status"), 1);
    kr_agent_hash = hash;
    evb_global.state = KR_EVB_STATE_ON;
}

TEST_F(EvbAgent, EnableAndDisableSequences)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> words;
        const char *duplicate;   // traced once
        bool on;
    } cases[] = {
        {"enable, enable", {1, 1}, "Duplicate Notification, may be DOV started in a different Mode", true},
        {"disable right after start", {0}, "Duplicate Disable Notification", false},
        {"enable, disable, disable", {7, 0, 0}, "Duplicate Disable Notification", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        st.log.clear();
        for (uint32_t w : c.words) EXPECT_EQ(status(kMaster, w), 0);
        EXPECT_EQ(logged(c.duplicate), 1);
        EXPECT_EQ(kr_evb_status_is_enabled(), c.on ? 1 : 0);
        EXPECT_EQ(kr_heap_find("ECP_Heap") != nullptr, c.on);
        EXPECT_EQ(kr_heap_find("VDP_Heap") != nullptr, c.on);
        EXPECT_EQ(logged("VDP Agent is exiting"), c.words.size() == 3 ? 1 : 0) << "torn down once";
        status(kMaster, 0);
    }
}

TEST_F(EvbAgent, EnableOffersTheCachedUplinksBeforeTheVirtualPortsStart)
{
    EXPECT_EQ(kr_evb_urp_cache_set(17, 1), 0);
    EXPECT_EQ(kr_evb_urp_cache_set(48, 1), 0);
    EXPECT_EQ(kr_evb_urp_cache_set(49, 1), 1);
    EXPECT_EQ(logged("Invalid Ltl 49 for setting URP config cache"), 1);
    EXPECT_EQ(evb_urp_config_cache[48], 1);
    ASSERT_EQ(status(kMaster, 1), 0);
    std::vector<std::string> order;
    for (const auto &l : st.log)
        for (const char *t : {"kr_vdp_URP_enabled : Invoked LTL 17", "kr_vdp_URP_enabled : Invoked LTL 48",
                              "kr_vdp_URP_init : Invoked"})
            if (l.text.find(t) != std::string::npos) order.push_back(t);
    EXPECT_EQ(order, (std::vector<std::string>{"kr_vdp_URP_enabled : Invoked LTL 17",
                                               "kr_vdp_URP_enabled : Invoked LTL 48", "kr_vdp_URP_init : Invoked"}));
}

TEST_F(EvbAgent, AFailingStartLeavesEvbOffAndEcpStopped)
{
    st.status[KR_OP_ECP_PROTOCOL_STATUS] = 1;
    EXPECT_EQ(status(kMaster, 1), 1);
    EXPECT_EQ(evb_global.state, KR_EVB_STATE_OFF);
    EXPECT_EQ(kr_heap_find("ECP_Heap"), nullptr);
    st.status.clear();
    // VDP cannot register for the IP database's notices: ECP goes again.
    std::vector<int> filled;
    while (kr_dpa_register_notification(KR_DP_NOTIFY_IPDB, dummy_notice, 0) == 0) filled.push_back(1);
    EXPECT_EQ(status(kMaster, 1), 1);
    EXPECT_EQ(logged("Error Registering with KR IP DB Notifications"), 1);
    EXPECT_EQ(evb_global.state, KR_EVB_STATE_OFF);
    EXPECT_EQ(kr_heap_find("ECP_Heap"), nullptr);
    EXPECT_EQ(kr_heap_find("VDP_Heap"), nullptr);
    for (size_t i = 0; i < filled.size(); i++) kr_dpa_unregister_notification(KR_DP_NOTIFY_IPDB, dummy_notice);
    EXPECT_EQ(status(kMaster, 1), 0);
}

TEST_F(EvbAgent, ParametersApplyOnlyWhileOnAndEveryEnableStartsFromTheDefaults)
{
    const uint8_t p[4] = {22, 21, 10, 5}, mac[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
    EXPECT_EQ(params(kMaster, p, mac), 0);
    EXPECT_EQ(logged("Received EVB Parameters from DOV while EVB is disabled"), 1);
    EXPECT_TRUE(replies.empty());
    const uint8_t first[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
    EXPECT_EQ(memcmp(vdp_destination_mac, first, 6), 0) << "nothing applied";

    ASSERT_EQ(status(kMaster, 1), 0);
    EXPECT_EQ(params(kMaster, p, mac), 0);
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(ecp_get_oper_ack_timeout_val(), 10);
    EXPECT_EQ(ecp_get_oper_max_retries(), 5);
    EXPECT_EQ(evb_global.vdp_store->rwd, 22u);
    EXPECT_EQ(evb_global.vdp_store->rka, 21u);
    ASSERT_EQ(status(kMaster, 0), 0);
    ASSERT_EQ(status(kMaster, 1), 0);
    EXPECT_EQ(ecp_get_oper_ack_timeout_val(), KR_ECP_DEFAULT_ACK_EXP);
    EXPECT_EQ(ecp_get_oper_max_retries(), KR_ECP_DEFAULT_MAX_RETRIES);
    EXPECT_EQ(evb_global.vdp_store->rwd, VDP_DEFAULT_RWD);
    EXPECT_EQ(evb_global.vdp_store->rka, VDP_DEFAULT_RKA);
    // The destination stays the last configured: a PDU goes to it.
    vdp_store_t *s = evb_global.vdp_store;
    s->active_urp = 20;
    s->urp_rows[vdp_urp_row(20)] = {20, 1, 0, 0};
    vdp_vsi_t *v = vdp_test::make_vsi(s, 49, 5000, kStranger);
    st.calls.clear();
    ASSERT_EQ(vdp_vsi_build_and_schedule_associate(v), 0);
    std::vector<bytes> recs = ecp_env::sent();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(bytes(recs[0].begin() + KR_ECP_REC_DMAC, recs[0].begin() + KR_ECP_REC_DMAC + 6), bytes(mac, mac + 6));
}

TEST_F(EvbAgent, CommandsAnswerWithTheRecordsThePeerReads)
{
    EXPECT_EQ(command(kMaster, 1), 0);
    EXPECT_TRUE(replies.empty()) << "nothing while EVB is off";
    ASSERT_EQ(status(kMaster, 1), 0);

    // Command 0 for an interface index without LTL: an all-zero record.
    EXPECT_EQ(command(kMaster, 0, 0x1a000005), 0);
    ASSERT_EQ(replies.size(), 1u);
    sup_peer::evb_vsi_info v;
    ASSERT_TRUE(sup_peer::parse_evb_vsi(replies[0], &v));
    EXPECT_EQ(v.ltl, 0u);
    EXPECT_EQ(v.segment, 0u);
    EXPECT_EQ(v.cmd_type, 0u);
    EXPECT_EQ(logged("kr_evb_params_set : Invaid IFINDEX 0x1a000005"), 1);

    // Command 1: the session as it stands.
    EXPECT_EQ(command(kMaster, 1, 0, 3), 0);
    ASSERT_EQ(replies.size(), 2u);
    sup_peer::evb_ecp_sess e;
    ASSERT_TRUE(sup_peer::parse_evb_ecp(replies[1], &e));
    EXPECT_EQ(e.ack_timeout, KR_ECP_DEFAULT_ACK_EXP);
    EXPECT_EQ(e.max_retries, KR_ECP_DEFAULT_MAX_RETRIES);
    EXPECT_EQ(e.enabled, ecp_global.enabled);
    EXPECT_EQ(e.tx_seq, ecp_global.tx_seq);
    EXPECT_EQ(logged("kr_evb_params_set Received show ecp Cmd - slot=3"), 1);

    // Command 2: logged, no reply.
    EXPECT_EQ(command(kMaster, 2), 0);
    EXPECT_EQ(replies.size(), 2u);
    EXPECT_EQ(logged("kr_evb_params_set : Unsupported EVB Command [cmd=0x2]"), 1);
}

// Switching and parameters are configuration; a show command any known
// supervisor may send; a stranger none.
TEST_F(EvbAgent, OnlyTheSupervisorAllowedToConfigureSwitchesAndSetsParameters)
{
    const uint8_t p[4] = {22, 21, 10, 5}, mac[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
    struct Case {
        const char *name;
        const uint8_t *from;
        int status_rc;
        bool on;
    } cases[] = {
        {"a stranger", kStranger, 1, false},
        {"the slave of a pair", kSlave, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        st.log.clear();
        EXPECT_EQ(status(c.from, 1), c.status_rc);
        EXPECT_EQ(kr_evb_status_is_enabled(), c.on ? 1 : 0);
        EXPECT_EQ(logged("from a supervisor that may not send it: dropped"), 1);
    }
    ASSERT_EQ(status(kMaster, 1), 0);
    EXPECT_EQ(status(kStranger, 0), 1);
    EXPECT_EQ(kr_evb_status_is_enabled(), 1);
    EXPECT_EQ(params(kSlave, p, mac), 1);
    EXPECT_EQ(ecp_get_oper_max_retries(), KR_ECP_DEFAULT_MAX_RETRIES);
    EXPECT_EQ(command(kStranger, 1), 1);
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(command(kSlave, 1), 0);
    EXPECT_EQ(replies.size(), 1u);
}

}  // namespace
