// Host resource pools over rq9v and the host stand-in's portset: adding and
// deleting, the 64-pool limit and the host's refusals, the hold and reuse
// across a table switch, the deletion by status, operations 461, 553 and 604,
// the tags that egress queuing gives the frames of its classes, and the
// classes of frames that reach the stages in one scheduler call.
#include <gtest/gtest.h>

#include <cstring>

#include "kr_bytes.h"
#include "krpktlist_walk.h"
#include "krqos.h"
#include "krsched.h"
#include "qos_env.h"
#include "rq9v.h"
#include "unit/host_env.h"
#include "unit/dp_log_reader.h"
#include "vmkapi_dvs.h"
#include "vmksim.h"
#include "vmksim_dvs.h"
#include "vmksim_port.h"

namespace {

using namespace qos_test;
using namespace qos_driver;

const auto *const env = add_environment();

constexpr uint32_t kVeth = 50;
constexpr uint32_t kUplink = 20;

class Pools : public QosTest {
protected:
    static size_t host_pools() { return vmksim_ResPools("dvs0").size(); }
    static std::string name(uint32_t id)
    {
        const char *n = kr_qos_get_respool_name(id);
        return n != nullptr ? n : "";
    }
    // The name's counter ("kr_respool.N"), -1 without a pool. The counter
    // runs through the program: cases compare numbers with their first.
    static int num(uint32_t id)
    {
        const std::string n = name(id);
        return n.rfind("kr_respool.", 0) == 0 ? std::stoi(n.substr(11)) : -1;
    }
    // The host's tag of a pool by its name.
    static uint16_t host_tag(const std::string &pool)
    {
        for (const vmksim_ResPoolInfo &p : vmksim_ResPools("dvs0"))
            if (p.name == pool) return p.tag;
        return 0;
    }
    // Queuing class maps 'ids' (pool id = class id + 1000) committed into 'table'.
    void queuing(uint32_t session, uint32_t table, const std::vector<uint32_t> &ids)
    {
        ASSERT_EQ(ch().open(session, table), 0u);
        for (uint32_t id : ids) ASSERT_EQ(ch().add_node(session, id, id + 1000, classmap(0, {queue_filter(1)})), 0u);
        ASSERT_EQ(ch().commit(session).status, 0u);
    }
};

TEST_F(Pools, AddKeepsAPoolAndTheSixtyFifthIsRefused)
{
    ASSERT_EQ(kr_qos_add_plat_respool(7, 70, 0), 0);
    const int base = num(7);
    ASSERT_GT(base, 0);
    const std::string first = name(7);
    EXPECT_EQ(kr_qos_add_plat_respool(7, 71, 1), 0);
    EXPECT_EQ(name(7), first);
    EXPECT_EQ(kr_qos_respool_table.respool[7]->gclassid, 70u);
    EXPECT_EQ(kr_qos_respool_table.respool[7]->status, 0u);
    EXPECT_EQ(kr_qos_respool_table.respool[7]->mapped_classid, 3073u);
    EXPECT_EQ(dp_test::log_count("Respool(" + first + ") for lclassid (7), already present"), 1);
    EXPECT_EQ(kr_qos_add_plat_respool(3072, 0, 0), -1);
    for (uint32_t id = 100; id < 163; id++) ASSERT_EQ(kr_qos_add_plat_respool(id, id, 0), 0) << id;
    EXPECT_EQ(kr_qos_respool_count, 64u);
    EXPECT_EQ(num(162), base + 63);
    EXPECT_EQ(kr_qos_add_plat_respool(200, 0, 0), -1);
    EXPECT_EQ(dp_test::log_count("Per LC resource pool count cannot exceed 64"), 1);
    EXPECT_EQ(host_pools(), 64u);

    // The host keeps a pool it refused to delete: the record goes all the
    // same, and the host module, full, refuses the next one.
    vmksim_FailNext("vmk_PortsetRemoveResPool", VMK_BUSY);
    EXPECT_EQ(kr_qos_del_plat_respool(100), 0);
    EXPECT_EQ(dp_test::log_count("Failed to delete the resource pool"), 1);
    EXPECT_EQ(kr_qos_respool_count, 63u);
    EXPECT_EQ(host_pools(), 64u);
    EXPECT_EQ(kr_qos_add_plat_respool(200, 0, 0), -1);
    EXPECT_EQ(dp_test::log_count("Failed to create a new resource pool for id 200"), 1);
    EXPECT_EQ(name(200), "");
    // A name is never given twice: the refused creation used up one.
    ASSERT_EQ(kr_qos_del_plat_respool(101), 0);
    ASSERT_EQ(kr_qos_add_plat_respool(200, 0, 0), 0);
    EXPECT_EQ(num(200), base + 65);
}

TEST_F(Pools, DeletionByClassAndByStatus)
{
    EXPECT_EQ(kr_qos_del_plat_respool(9), 0) << "no pool";
    EXPECT_EQ(kr_qos_del_plat_respool(3072), -1);
    ASSERT_EQ(kr_qos_add_plat_respool(9, 1, 0), 0);
    kr_qos_respool_count = 0;   // a table that lost count
    EXPECT_EQ(kr_qos_del_plat_respool(9), -1);
    EXPECT_EQ(dp_test::log_count("Current resource pool count is 0."), 1);
    kr_qos_respool_count = 1;
    EXPECT_EQ(kr_qos_del_plat_respool(9), 0);
    EXPECT_EQ(kr_qos_respool_count, 0u);
    EXPECT_EQ(host_pools(), 0u);

    // Tagging for a class without a pool: -1, silently.
    vmk_PktHandle *pkt = vmksim_PktCreate("0123456789abcdef", 16, 16, 0);
    dp_test::log_clear();
    EXPECT_EQ(kr_qos_tag_packet(9, pkt), -1);
    EXPECT_EQ(dp_test::log_count(""), 0);
    vmk_PktRelease(pkt);

    // Every entry: own pools of the pool table's table stay; another table's go.
    ASSERT_EQ(kr_qos_add_plat_respool(10, 1, 0), 0);
    ASSERT_EQ(kr_qos_add_plat_respool(11, 2, 0), 0);
    kr_qos_q_set_respool_tblid(2);
    EXPECT_EQ(kr_qos_delete_plat_respool_entry(0xFFFFFFFFu, 2), 0);
    EXPECT_EQ(kr_qos_respool_count, 2u);
    // A remapped pool: the class that took it over skips, the giver is cleared only.
    const int given = num(11);
    ASSERT_EQ(kr_qos_update_plat_respool_entry(12, 2), 0);
    EXPECT_EQ(kr_qos_respool_table.status[11], KR_QOS_RP_GIVEN);
    EXPECT_EQ(kr_qos_respool_table.respool[12]->mapped_classid, 11u);
    EXPECT_EQ(kr_qos_update_plat_respool_entry(13, 99), 255);
    EXPECT_EQ(kr_qos_delete_plat_respool_entry(0xFFFFFFFFu, 1), 0);
    EXPECT_EQ(name(10), "");
    EXPECT_EQ(num(12), given);
    EXPECT_EQ(host_pools(), 1u);
    EXPECT_EQ(kr_qos_delete_plat_respool_entry(10, 1), -1) << "already gone";
    EXPECT_EQ(kr_qos_delete_plat_respool_entry(12, 1), 0);
    EXPECT_EQ(host_pools(), 0u);
}

TEST_F(Pools, ATableSwitchReusesHeldPools)
{
    ASSERT_NO_FATAL_FAILURE(queuing(1, 0, {30, 31, 32, 33, 34}));
    EXPECT_EQ(kr_qos_respool_count, 5u);
    const int base = num(30);
    ASSERT_GT(base, 0);
    EXPECT_EQ(num(34), base + 4);
    EXPECT_EQ(kr_qos_respool_table.respool[31]->gclassid, 1031u);
    ASSERT_NO_FATAL_FAILURE(queuing(2, 1, {31, 32, 33}));
    EXPECT_EQ(kr_qos_respool_count, 5u) << "another table's commit adds none";
    ASSERT_EQ(ch().switch_table(1, 0), 0u);
    // The last three held (classes 32, 33, 34) go to 31, 32 and 33, last first.
    EXPECT_EQ(num(31), base + 4);
    EXPECT_EQ(num(32), base + 3);
    EXPECT_EQ(num(33), base + 2);
    EXPECT_EQ(name(30), "");
    EXPECT_EQ(name(34), "");
    EXPECT_EQ(kr_qos_respool_count, 3u);
    EXPECT_EQ(kr_qosq_rp_hold_count, 0u);
    EXPECT_EQ(host_pools(), 3u) << "the two not taken again are deleted";
    EXPECT_EQ(kr_qos_respool_table.tblid, 1u);
    ASSERT_EQ(kr_qos_add_plat_respool(40, 0, 0), 0);
    EXPECT_EQ(num(40), base + 5) << "no host creation in between";
}

TEST_F(Pools, Operations)
{
    bytes req(KR_QOS_TEST_REQ_SIZE, 0);
    kr_put_le32(&req[KR_QOS_TEST_REQ_CLASS], 77);
    EXPECT_EQ(ch().call(KR_OP_TEST_QOS_ADD_PLAT_RESPOOL, 0, 7, &req), 0u);
    EXPECT_GT(num(77), 0);
    EXPECT_EQ(ch().call(KR_OP_QOS_IS_QUEUE_SUPPORTED, 0, 16, nullptr), 0u);
    EXPECT_EQ(ch().call(KR_OP_QOS_DEL_PLAT_RESPOOL, 77, 16, nullptr), 0u);
    EXPECT_EQ(name(77), "");
    EXPECT_EQ(ch().call(KR_OP_QOS_DEL_PLAT_RESPOOL, 5000, 16, nullptr), 0xFFFFFFFFu);
}

TEST_F(Pools, EgressQueuingTagsEveryFrameWithItsClassPool)
{
    make_port(kVeth);
    make_port(kUplink);
    ASSERT_EQ(ch().open(1, 0), 0u);
    ASSERT_EQ(ch().add_node(1, 200, 1, classmap(0, {queue_filter(1)})), 0u);     // CoS 0
    ASSERT_EQ(ch().add_node(1, 201, 2, classmap(0, {cos_filter(2, 1u << 5)})), 0u);
    ASSERT_EQ(ch().add_policy(1, 10, policy({{201, kNoPolicer, {bw_action(40)}}, {200, kNoPolicer, {bw_action(60)}}})),
              0u);
    ASSERT_EQ(install(1, 1, 10, KR_QOS_USE_EGRESS_Q, kUplink), 0u);
    const uint16_t tag = host_tag(name(200));
    ASSERT_NE(tag, 0u);
    kr_packet_ctx_t *ctx = list_ctx(pcap_frame("q_udp_tos01"), kVeth, 5);
    ctx->dest_ltl = kUplink;
    EXPECT_EQ(kr_port_egress_qos_list(ctx), 0u);
    uint32_t tagged = 0;
    kr_pktlist_walk walk(ctx->pktlist);
    for (vmk_PktHandle *p = walk.pkt(); p != nullptr; p = walk.next()) tagged += vmk_PktResPoolTagGet(p) == tag ? 1 : 0;
    EXPECT_EQ(tagged, 5u);
    EXPECT_EQ(kr_qos_slot(0, kUplink, KR_QOS_SLOT_EGRESS_Q)->pinst->class_stats[1].packets, 5u);
    // Sent by a host uplink, the frames are counted in their pool's queue there.
    const vmk_PortID up = dp_test::host_port(VMKSIM_PORT_UPLINK, "vmnic1");
    ASSERT_NE(up, 0u);
    const uint64_t bytes = ctx->list_bytes;
    ASSERT_EQ(vmk_PortOutput(up, ctx->pktlist, VMK_FALSE), VMK_OK);
    kr_respool_stats_t st{};
    ASSERT_EQ(kr_platform_get_queue_statistics(up, kr_qos_respool_table.respool[200]->poolid, &st), 0);
    EXPECT_EQ(st.pkts_out, 5u);
    EXPECT_EQ(st.bytes_out, bytes);
    EXPECT_EQ(st.pkts_in, 5u);
    EXPECT_EQ(st.pkts_dropped, 0u);
    vmksim_PortCollect(up);
    free_ctx(ctx);
    // The egress queuing stage's last tag is its result: no pool, -1.
    ASSERT_EQ(kr_qos_del_plat_respool(200), 0);
    ctx = list_ctx(pcap_frame("q_udp_tos01"), kVeth, 2);
    ctx->dest_ltl = kUplink;
    EXPECT_EQ(kr_dp_qos_lookup(ctx, KR_QOS_DIR_EGRESS_Q), 0xFFFFFFFFu);
    free_ctx(ctx);
}

// The frame path cut down to the QoS stages: every frame from the virtual
// port goes to the uplink, whose egress list stage records each frame's TOS
// and pool tag.
std::vector<std::pair<uint8_t, uint16_t>> g_sent;

uint32_t to_uplink(kr_packet_ctx_t *ctx)
{
    ctx->dest_ltl = kUplink;
    ctx->stage_mask = kr_get_valid_port_entry(kVeth)->ingress_stages | kr_get_valid_port_entry(kUplink)->egress_stages;
    return KR_STAGE_CONTINUE;
}

uint32_t sent(kr_packet_ctx_t *ctx)
{
    kr_pktlist_walk walk(ctx->pktlist);
    for (vmk_PktHandle *p = walk.pkt(); p != nullptr; p = walk.next()) {
        uint8_t tos = 0;
        EXPECT_EQ(vmk_PktCopyBytesOut(&tos, 1, 15, p), VMK_OK);
        g_sent.emplace_back(tos, vmk_PktResPoolTagGet(p));
    }
    kr_platform_pktlist_free(ctx->pktlist);
    ctx->platform_pkt = nullptr;
    return 0;
}

// q_udp_tos01 (IP length 68) with DSCP 'dscp', 'more' bytes of payload
// added, and its lengths and header checksum made again (no UDP checksum).
bytes udp_with_dscp(uint32_t dscp, uint32_t more = 0)
{
    bytes f = pcap_frame("q_udp_tos01");
    f.insert(f.end(), more, 0x71);
    f[15] = (uint8_t)(dscp << 2);
    kr_put_be16(&f[16], (uint16_t)(f.size() - 14));
    kr_put_be16(&f[38], (uint16_t)(f.size() - 34));
    f[40] = f[41] = 0;
    f[24] = f[25] = 0;
    uint32_t sum = 0;
    for (uint32_t i = 14; i < 34; i += 2) sum += (uint32_t)f[i] << 8 | f[i + 1];
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    kr_put_be16(&f[24], (uint16_t)~sum);
    return f;
}

bytes dscp_filter(uint32_t id, uint32_t dscp)
{
    bytes v(20, 0);
    kr_put_le32(&v[0], 8);
    v[4 + dscp / 8] = (uint8_t)(1u << (dscp % 8));
    return filter(3, v, id);
}

// Frames of one source, destination and flow but of other DSCPs meet in one
// scheduler call: each must be classed as itself, though the scheduler
// groups frames whose stage decisions agree and the stages class a group once.
TEST_F(Pools, FramesOfOneCallKeepTheirOwnClasses)
{
    make_port(kVeth)->port_mode = KR_PORT_MODE_TRUNK;
    make_port(kUplink);
    ASSERT_EQ(ch().open(1, 0), 0u);
    // Egress queuing on the uplink: DSCP 8 in class map 30, DSCP 16 in 31, the rest in none.
    ASSERT_EQ(ch().add_node(1, 30, 130, classmap(2, {queue_filter(1), dscp_filter(1, 8)})), 0u);
    ASSERT_EQ(ch().add_node(1, 31, 131, classmap(2, {queue_filter(2), dscp_filter(3, 16)})), 0u);
    ASSERT_EQ(ch().add_policy(1, 9, policy({{30, kNoPolicer, {bw_action(40)}}, {31, kNoPolicer, {bw_action(60)}}})),
              0u);
    // An ingress service policy on the virtual port counts DSCP 8, then IP
    // lengths up to 68, apart from the rest; the length is no header field
    // that frames are grouped by.
    ASSERT_EQ(ch().add_node(1, 40, 0, classmap(1, {dscp_filter(4, 8)})), 0u);
    ASSERT_EQ(ch().add_node(1, 41, 0, classmap(1, {range_filter(8, {{0, 68}}, 5)})), 0u);
    ASSERT_EQ(ch().add_node(1, 42, 0, classmap(2, {})), 0u);
    ASSERT_EQ(ch().add_policy(1, 10, policy({{40, kNoPolicer}, {41, kNoPolicer}, {42, kNoPolicer}})), 0u);
    ASSERT_EQ(ch().add_inst(1, inst_req(2, pinst(10, 2, KR_QOS_USE_INGRESS, 0, 0, kVeth))).code, 1000u);
    ASSERT_EQ(install(1, 1, 9, KR_QOS_USE_EGRESS_Q, kUplink), 0u);
    const uint16_t tag8 = host_tag(name(30)), tag16 = host_tag(name(31));
    ASSERT_NE(tag8, 0u);
    ASSERT_NE(tag16, 0u);

    ASSERT_EQ(kr_sched_deregister_stage(0), 0);
    ASSERT_EQ(kr_sched_deregister_stage(30), 0);
    ASSERT_EQ(kr_sched_register_stage(0, "To uplink", to_uplink, nullptr, nullptr), 0);
    ASSERT_EQ(kr_sched_register_stage(30, "Sent", nullptr, sent, nullptr), 0);
    g_sent.clear();
    vmk_PktList list = nullptr;
    ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
    for (const auto &[d, more] : {std::pair{0u, 0u}, {8u, 0u}, {16u, 0u}, {8u, 0u}, {0u, 0u}, {0u, 32u}}) {
        const bytes f = udp_with_dscp(d, more);
        kr_platform_pktlist_enqueue(list, vmksim_PktCreate(f.data(), (uint32_t)f.size(), (uint32_t)f.size(), 0), nullptr);
    }
    kr_sched_packet_list(kVeth, list, 0, -1);
    vmk_PktListFree(list);

    ASSERT_EQ(g_sent.size(), 6u);
    for (const auto &[tos, tag] : g_sent) {
        SCOPED_TRACE("DSCP " + std::to_string(tos >> 2));
        EXPECT_EQ(tag, tos >> 2 == 8 ? tag8 : tos >> 2 == 16 ? tag16 : 0);
    }
    const kr_qos_dp_pinst_t *q = kr_qos_slot(0, kUplink, KR_QOS_SLOT_EGRESS_Q)->pinst;
    EXPECT_EQ(q->class_stats[0].packets, 2u);
    EXPECT_EQ(q->class_stats[1].packets, 1u);
    const kr_qos_dp_pinst_t *in = kr_qos_slot(0, kVeth, KR_QOS_SLOT_INGRESS)->pinst;
    EXPECT_EQ(in->class_stats[0].packets, 2u);
    EXPECT_EQ(in->class_stats[1].packets, 3u);
    EXPECT_EQ(in->class_stats[2].packets, 1u);
}

}  // namespace
