// A measured frame keeps its group: the frames that join a group the input
// monitor measured are measured as they join. Lists of frames through the
// scheduler, into one port as one list and into a second port with the same
// monitor one frame per list: the two caches must hold the same records
// (packets, bytes, flags, first and last seen), in the same order, while the
// list's frames travel in fewer groups than frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "krnf_packet.h"
#include "krsched.h"
#include "nf_ops.h"
#include "unit/pcap_fixture.h"

using namespace nf_test;

namespace {

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new DeviceEnv);

constexpr uint32_t kGrouped = 80, kAlone = 81, kDest = 82;

Bytes frame(const char *name)
{
    return dp_test::pcap_first_frame(std::string(KR_NF_FIXTURE_DIR) + "/" + name + ".pcap", true);
}

std::vector<uint32_t> g_groups;   // packets per group as they leave

// The stages of a known unicast frame, with the monitor's stage from the
// port's own mask.
uint32_t decide(kr_packet_ctx_t *ctx)
{
    ctx->dest_ltl = kDest;
    ctx->stage_mask |= kr_word_get(kr_get_valid_port_entry(ctx->src_ltl)->ingress_stages) & (1u << 9);
    return 0;
}
uint32_t pass(kr_packet_ctx_t *) { return 0; }
uint32_t transmit(kr_packet_ctx_t *ctx)
{
    g_groups.push_back(ctx->list_pkts);
    kr_platform_pktlist_free(ctx->pktlist);
    ctx->platform_pkt = nullptr;
    return 0;
}

class NfGroups : public NfOpsTest {
protected:
    void SetUp() override
    {
        NfOpsTest::SetUp();
        vmksim_PCPUBindThread(0);
        for (uint32_t ltl : {kGrouped, kAlone, kDest}) make_port(ltl)->if_index = 0x1000050;
        ASSERT_EQ(install(1, kGrouped, 0), 0u);
        ASSERT_EQ(install(3, kAlone, 0), 0u);
        memcpy(saved_, kr_stages, sizeof saved_);
        for (uint32_t s = 0; s < KR_MAX_STAGES; s++)
            if (kr_stages[s].func != nullptr) kr_sched_deregister_stage(s);
        kr_sched_register_stage(7, "Decide", decide, nullptr, nullptr);
        kr_sched_register_stage(9, "Ingress Netflow", kr_port_ingress_netflow, nullptr, nullptr);
        kr_sched_register_stage(30, "Send", pass, transmit, nullptr);
        kr_sched_control.persist_enabled.store(0);
        g_groups.clear();
        ASSERT_TRUE(vmksim_ClockUseVirtual(7000000));
    }
    void TearDown() override
    {
        vmksim_ClockUseReal();
        for (uint32_t s = 0; s < KR_MAX_STAGES; s++)
            if (kr_stages[s].func != nullptr) kr_sched_deregister_stage(s);
        for (uint32_t s = 0; s < KR_MAX_STAGES; s++)
            if (saved_[s].func != nullptr)
                kr_sched_register_stage(s, saved_[s].name, saved_[s].func, saved_[s].listfunc, saved_[s].midfunc);
        kr_sched_control.persist_enabled.store(1);
        kr_sched_control.match_vacl_flow.store(0);
        NfOpsTest::TearDown();
    }
    static void send(uint32_t ltl, const std::vector<const Bytes *> &frames)
    {
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        for (const Bytes *f : frames)
            kr_platform_pktlist_enqueue(list, vmksim_PktCreate(f->data(), (uint32_t)f->size(), (uint32_t)f->size(), 0),
                                        nullptr);
        kr_sched_packet_list(ltl, list, 0, -1);
        vmk_PktListFree(list);
    }
    // The records of a cache from the key on, in the order of its list.
    static std::vector<Bytes> records(uint32_t id)
    {
        std::vector<Bytes> out;
        xty_cache_t *cache = kr_get_nf_mon(0, id)->cache;
        for (xty_cache_entry_t *e = cache->cpu_caches[0].anchor.list_link; e != nullptr; e = e->list_link)
            out.emplace_back(xty_entry_bytes(e) + KR_NF_ENTRY_KEY, xty_entry_bytes(e) + cache->total_entry_size);
        return out;
    }
    kr_stage_t saved_[KR_MAX_STAGES + 1];
};

TEST_F(NfGroups, AListMeasuresAsItsFramesOneByOne)
{
    constexpr size_t kTcpFlags = 14 + 20 + 13;
    const Bytes syn = frame("tcp_synack"), ack = frame("tcp_second"), udp = frame("udp"), mcast = frame("mcast");
    Bytes push = ack, fin = ack, longer = frame("tcp_second");
    push[kTcpFlags] = 0x18;
    fin[kTcpFlags] = 0x11;
    struct Row {
        const char *name;
        std::vector<const Bytes *> frames;
        uint32_t flows;
    };
    const Row rows[] = {
        {"one flow, its flags and sizes changing", {&syn, &ack, &push, &ack, &fin, &syn}, 1},
        {"two flows taking turns", {&syn, &udp, &ack, &udp, &push, &udp}, 2},
        {"a new flow in the middle of a group", {&ack, &ack, &mcast, &ack, &udp}, 3},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        g_groups.clear();
        send(kGrouped, r.frames);
        const size_t groups = g_groups.size();
        for (const Bytes *f : r.frames) {
            send(kAlone, {f});
            vmksim_ClockAdvance(0);
        }
        EXPECT_EQ(g_groups.size(), groups + r.frames.size()) << "every frame left";
        EXPECT_LT(groups, r.frames.size()) << "the list's frames kept their groups";
        EXPECT_EQ(records(1).size(), r.flows);
        EXPECT_EQ(records(1), records(3));
        // The next row's first and last seen are later.
        vmksim_ClockAdvance(3000);
    }
}

// Which frames keep their groups: with the fourth control word at 0 the
// input stage marks the frame's group for its members to be measured,
// unless a monitor's input programs write the output interface, which the
// stages after it may change: that frame stays unmatchable. With the word
// at 1 frames group as the headers the programs read allow, unmeasured.
TEST_F(NfGroups, TheFourthWordAndTheOutputInterfaceDecideTheGroup)
{
    constexpr uint32_t kReadsDest = 83;
    std::vector<Cmd> first = input_first();
    for (Cmd &c : first)
        if (c[0] == 77) c[0] = 78;   // the output interface instead of the input one
    make_port(kReadsDest);
    ASSERT_NO_FATAL_FAILURE(install_build(5, kReadsDest, build_with(first, input_last(), {}, output_last())));
    const Bytes f = frame("tcp_synack");
    struct Row {
        uint32_t ltl, word;
        uint8_t unmatchable;
        bool marked;
    };
    const Row rows[] = {{kGrouped, 0, 0, true}, {kReadsDest, 0, 1, false}, {kGrouped, 1, 0, false},
                        {kReadsDest, 1, 0, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.ltl) + " word " + std::to_string(r.word));
        kr_sched_control.match_vacl_flow.store(r.word);
        vmk_PktHandle *pkt = vmksim_PktCreate(f.data(), (uint32_t)f.size(), (uint32_t)f.size(), 0);
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        ASSERT_NE(ctx, nullptr);
        kr_packet_setup_context(ctx, pkt, r.ltl);
        ctx->dest_ltl = kDest;
        EXPECT_EQ(kr_port_ingress_netflow(ctx), 0u);
        EXPECT_EQ(ctx->unmatchable, r.unmatchable);
        EXPECT_EQ((ctx->hdrs_used & KR_HDR_NF_MEMBERS) != 0, r.marked);
        // Marked, the group need not agree on the fields the programs read.
        if (r.marked) {
            EXPECT_EQ(ctx->hdrs_used & (KR_HDR_L3 | KR_HDR_L4), 0u);
        }
        kr_platform_free_packet(ctx->platform_pkt);
        kr_free_packet(ctx);
    }
}

}  // namespace
