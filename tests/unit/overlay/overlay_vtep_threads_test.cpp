// A segment bridge domain destroyed and made again while other threads add
// VTEPs and walk its list, by op 719 and by head-end replication: a walker
// that took the list just before the destruction keeps it until it lets go,
// so no walk meets a freed list.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "kr_bytes.h"
#include "krbd.h"
#include "krlisp.h"
#include "krlisp_neighbours.h"
#include "krpacket.h"
#include "vmkapi_pkt.h"
#include "unit/dp_env.h"

namespace {

TEST(VtepThreads, DestroyRacesListWalks)
{
    ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.heap_limit = 40960000, .macs = true, .bds = true, .pvlans = true,
                                               .packets = true, .check_clean = true, .overlay = true}));
    kr_bd_info_t seg{};
    seg.vdc = 1;
    seg.swbd = 700;
    seg.segment_id = 7000;
    seg.bd_type = KR_BD_TYPE_SEGMENT;
    seg.segment_mode = 1;
    ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &seg), 0u);
    std::atomic<uint32_t> hwbd{seg.hwbd};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> walked{0};

    std::vector<std::thread> walkers;
    for (int t = 0; t < 3; t++) {
        walkers.emplace_back([&, t] {
            uint32_t n = 0;
            while (!stop.load()) {
                const uint32_t h = hwbd.load();
                uint8_t r[KR_VTEP_REC_SIZE] = {};
                kr_put_le32(r, 0x0A000000 + (uint32_t)t * 64 + n++ % 64);
                kr_vtep_list_add_entry(h, r);
                // A whole walk, as op 719 gives it.
                memset(r, 0, sizeof r);
                uint32_t steps = 0;
                while (kr_vtep_get_next(h, r) == 0 && steps++ < 1000) {
                }
                // And a reference held across a lookup, as the frame path would.
                if (kr_vtep_list_t *l = kr_vtep_bd_get_list(h)) {
                    kr_vtep_list_find_entry(l, 0x0A000001);
                    kr_vtep_list_put(l);
                }
                // A replication walk over every endpoint (none resolves: the
                // frame ends in the drop path once the walk is done).
                static const uint8_t frame[64] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0, 1, 0x08, 0x00, 0x45};
                if (kr_packet_ctx_t *ctx = kr_alloc_packet_context()) {
                    vmk_PktHandle *p = vmksim_PktCreate(frame, sizeof frame, sizeof frame, 0);
                    kr_packet_setup_context(ctx, p, 60);
                    kr_platform_pktlist_enqueue(ctx->pktlist, p, nullptr);
                    ctx->orig_bd = (uint16_t)h;
                    kr_ctx_list_t out{};
                    kr_lisp_repl_list_stage(ctx, &out);
                    EXPECT_EQ(out.head, nullptr);
                }
                walked++;
            }
        });
    }
    uint8_t destroyer[4];
    kr_put_le32(destroyer, KR_BD_CREATOR_AGENT);
    for (int round = 0; round < 300; round++) {
        kr_destroy_hwbd(hwbd.load(), destroyer);
        kr_bd_info_t again = seg;
        again.hwbd = 0;
        ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &again), 0u);
        hwbd.store(again.hwbd);
    }
    stop = true;
    for (std::thread &w : walkers) w.join();
    EXPECT_GT(walked.load(), 0u);
    kr_destroy_hwbd(hwbd.load(), destroyer);
    dp_test::dp_stop();
}

}  // namespace
