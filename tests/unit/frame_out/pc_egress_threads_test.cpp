// A virtual machine's frames to a port channel on one processor while the
// channel's clean-up unpins the port on another and a tool reads the port's
// view: the egress stage pins the port lazily in the words the other two move.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "kr_bytes.h"
#include "krpc_pinning.h"
#include "krport_egress.h"
#include "krport_info.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "unit/frame_in/frame_env.h"
#include "vmksim.h"

using namespace frame_test;

namespace {

// All of these but the sub-group are LTLs in one port table. The channel has ports in sub-group 3
// alone, so 3 and KR_NO_SUB_GROUP are the two pinnings the reader accepts.
constexpr uint32_t kSrc = 50, kMember1 = 21, kMember2 = 22, kPc = 561;
constexpr uint32_t kSubGroup = 3;

int g_device;

// One thread sends frames, one runs the clean-up, and the test's own thread reads the source's
// port view. Each touches the source's pinning while the others run.
TEST(PcEgressThreads, PinningOfTheFramePathBesideCleanupAndThePortView)
{
    const uint64_t live = vmksim_PktLiveCount();
    kr_port_entry_t *src = make_port(kSrc, KR_PORT_MODE_ACCESS, 10);
    ASSERT_NE(src, nullptr);
    src->platform_device = &g_device;
    src->cbl_state = KR_CBL_FWD;
    for (uint32_t m : {kMember1, kMember2}) {
        kr_port_entry_t *e = make_port(m, KR_PORT_MODE_TRUNK, 1);
        ASSERT_NE(e, nullptr);
        e->platform_device = &g_device;
        e->cbl_state = KR_CBL_FWD;
        // Trunks admit by VLAN, so VLAN 10, in which the frames are sent, must forward on both
        // members.
        kr_set_trunk_cbl_state(m, 10, KR_CBL_FWD);
    }
    uint8_t type[4] = {KR_PORT_TYPE_CHAN, 0, 0, 0};
    ASSERT_EQ(kr_create_port(kPc, type), 0);
    kr_port_entry_t *pc = kr_get_ltl_port_entry(kPc);
    pc->port_mode = KR_PORT_MODE_TRUNK;
    pc->native_vlan = 1;
    pc->pc_entry_index = 0;
    kr_portchannel_entry_t &pce = kr_portchannel_table[0];
    pce.pc_ltl = kPc;
    pce.num_ports[kSubGroup] = 2;
    // Filling all slots lets any hash slot lead to a member: even slots give 21, odd ones 22.
    for (uint32_t k = 0; k < KR_PC_MAX_MEMBERS; k++) pce.mem_lltl[kSubGroup][k] = k % 2 == 0 ? kMember1 : kMember2;

    const std::vector<uint8_t> bytes = pcap_frame("egress_ucast");
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sent{0}, cleanups{0};
    std::atomic<uint32_t> wrong{0};   // the last member chosen that is none of the channel's
    std::thread frames([&] {
        while (!stop.load()) {
            kr_packet_ctx_t *ctx = ctx_for(make_pkt(bytes), kSrc);
            if (ctx == nullptr) continue;
            // An Ethernet frame starts with the destination MAC, then the source MAC, six bytes
            // each.
            memcpy(ctx->dmac, bytes.data(), 6);
            memcpy(ctx->smac, bytes.data() + 6, 6);
            ctx->dest_ltl = kPc;
            ctx->vlan = 10;
            if (kr_port_egress_stage(ctx) == 0 && ctx->dest_ltl != kMember1 && ctx->dest_ltl != kMember2)
                wrong.store(ctx->dest_ltl);
            drop_ctx(ctx);
            sent.fetch_add(1);
        }
    });
    std::thread cleanup([&] {
        uint8_t arg[4];
        kr_put_le32(arg, kPc);
        while (!stop.load()) {
            kr_cleanup_pinning_for_pc(0, arg);
            cleanups.fetch_add(1);
            std::this_thread::yield();
        }
    });
    uint8_t rec[KR_PORT_INFO_SIZE];
    uint32_t bad = 0;   // the last pinning shown that was none the channel has
    // Runs at least 2000 rounds, then until both threads have done 200 passes, with 200000 rounds
    // as the limit if one is starved.
    for (uint32_t round = 0; round < 200000 && (round < 2000 || sent.load() < 200 || cleanups.load() < 200); round++) {
        ASSERT_EQ(kr_get_port_info(kSrc, rec), KR_DPA_STATUS_OK);
        const uint32_t sg = kr_get_le32(rec + KR_PI_PINNED_SUB_GRP_ID);
        if (sg != kSubGroup && sg != KR_NO_SUB_GROUP) bad = sg;
    }
    // The threads end only on this flag, and both must be joined before the ports they use are
    // destroyed below.
    stop.store(true);
    frames.join();
    cleanup.join();
    // Without these two checks the test could pass with a thread that never ran.
    EXPECT_GT(sent.load(), 0u);
    EXPECT_GT(cleanups.load(), 0u);
    EXPECT_EQ(wrong.load(), 0u);
    EXPECT_EQ(bad, 0u);

    src->platform_device = nullptr;
    for (uint32_t m : {kMember1, kMember2}) {
        kr_get_ltl_port_entry(m)->platform_device = nullptr;
        kr_free_trunk_cbl_state(m);
        kr_destroy_port(m, nullptr);
    }
    // The channel gives up its table row before its port is destroyed; the row itself is reset
    // last.
    pc->pc_entry_index = KR_PC_INDEX_NONE;
    kr_destroy_port(kPc, nullptr);
    kr_destroy_port(kSrc, nullptr);
    kr_pc_table_entry_init(0);
    EXPECT_EQ(vmksim_PktLiveCount(), live) << "packets leaked";
}

}  // namespace
