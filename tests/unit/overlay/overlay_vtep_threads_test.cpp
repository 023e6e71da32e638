// A segment bridge domain destroyed and made again while other threads add
// VTEPs and walk its list, by op 719 and by head-end replication: a walker
// that took the list just before the destruction keeps it until it lets go,
// so no walk meets a freed list. And replication walks whose next hops
// resolve while endpoints are removed and added and the sweep of op 729
// runs: every copy goes to an endpoint, and no lock is taken out of order.
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krarp.h"
#include "krbd.h"
#include "krlisp.h"
#include "krlisp_neighbours.h"
#include "krpacket.h"
#include "krporttable.h"
#include "vmkapi_pkt.h"
#include "unit/dp_env.h"
#include "vmksim.h"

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

TEST(VtepThreads, ReplicationWalksRaceListChanges)
{
    ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.heap_limit = 40960000, .macs = true, .bds = true, .pvlans = true,
                                               .packets = true, .ipsnoop = true, .destroy_ports = true, .check_clean = true,
                                               .overlay = true}));
    ASSERT_EQ(kr_arp_init_global_info(), 0);
    constexpr uint16_t kOuterVlan = 100;
    constexpr uint32_t kEndpoints = 64;
    kr_bd_info_t outer{};
    outer.vdc = 1;
    outer.swbd = 1100;
    outer.vlan = kOuterVlan;
    outer.bd_type = KR_BD_TYPE_VLAN;
    ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &outer), 0u);
    kr_bd_info_t seg{};
    seg.vdc = 1;
    seg.swbd = 700;
    seg.segment_id = 7000;
    seg.bd_type = KR_BD_TYPE_SEGMENT;
    seg.segment_mode = 1;
    ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &seg), 0u);
    auto ep = [](uint32_t i) { return 0x0A000100 + i; };
    for (uint32_t i = 0; i < kEndpoints; i++) {
        uint8_t r[KR_VTEP_REC_SIZE] = {};
        kr_put_le32(r, ep(i));
        ASSERT_EQ(kr_vtep_list_add_entry(seg.hwbd, r), 0u);
        const uint8_t mac[6] = {0x00, 0xAA, 0, 0, 0, (uint8_t)i};
        kr_arp_in_learn(outer.hwbd, ep(i), mac);
    }
    // The interface the next hops are resolved through.
    constexpr uint32_t kXface = 520;
    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_VIRT);
    ASSERT_EQ(kr_create_port(kXface, type), 0);
    kr_port_entry_t *x = kr_get_ltl_port_entry(kXface);
    const uint8_t xmac[6] = {0x02, 0, 0, 0, 0x02, 0x08};
    memcpy(x->mac, xmac, 6);
    uint8_t m[6];
    ASSERT_EQ(kr_arp_resolve(kXface, 0x0A000001, kOuterVlan, ep(1), m), 0) << "the next hops are known";
    const uint64_t violations = vmksim_LockViolations();
    const uint64_t live = vmksim_PktLiveCount();
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> copies{0}, strays{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < 2; t++) {
        threads.emplace_back([&] {
            static const uint8_t frame[64] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0, 1, 0x08, 0x00, 0x45};
            while (!stop.load()) {
                kr_packet_ctx_t *ctx = kr_alloc_packet_context();
                if (ctx == nullptr) continue;
                vmk_PktHandle *p = vmksim_PktCreate(frame, sizeof frame, sizeof frame, 0);
                kr_packet_setup_context(ctx, p, 60);
                kr_platform_pktlist_enqueue(ctx->pktlist, p, nullptr);
                ctx->orig_bd = (uint16_t)seg.hwbd;
                ctx->encap_ltl = kXface;
                ctx->encap_sip = 0x0A000001;
                ctx->encap_vlan = kOuterVlan;
                kr_ctx_list_t out{};
                kr_lisp_repl_list_stage(ctx, &out);
                for (kr_packet_ctx_t *c = out.head; c != nullptr;) {
                    kr_packet_ctx_t *next = c->next;
                    const uint8_t *o = kr_platform_packet_data_header(kr_platform_pktlist_head(c->pktlist));
                    const uint32_t to = kr_get_be32(o + 30);
                    if (to < ep(0) || to >= ep(kEndpoints) || o[5] != (uint8_t)(to - ep(0))) strays++;
                    copies++;
                    kr_platform_pktlist_free(c->pktlist);
                    c->platform_pkt = nullptr;
                    kr_free_packet(c);
                    c = next;
                }
            }
        });
    }
    // Endpoints leave and come back, one by one and by the sweep.
    threads.emplace_back([&] {
        for (uint32_t n = 0; !stop.load(); n++) {
            uint8_t r[KR_VTEP_REC_SIZE] = {};
            kr_put_le32(r, ep(n * 7 % kEndpoints));
            kr_vtep_list_remove_entry(seg.hwbd, r);
            kr_vtep_list_add_entry(seg.hwbd, r);
            if (n % 16 == 0) {
                uint8_t cursor[4] = {};
                kr_increment_vtep_bd_dsn(0);
                kr_vtep_list_set_dirty(KR_MAX_HWBDS, cursor);
                for (uint32_t i = 0; i < kEndpoints; i += 2) {
                    kr_put_le32(r, ep(i));
                    kr_vtep_list_add_entry(seg.hwbd, r);
                }
                memset(cursor, 0, sizeof cursor);
                kr_remove_dirty_vteps(KR_MAX_HWBDS, cursor);
                for (uint32_t i = 1; i < kEndpoints; i += 2) {
                    kr_put_le32(r, ep(i));
                    kr_vtep_list_add_entry(seg.hwbd, r);
                }
            }
        }
    });
    for (int i = 0; i < 200 && copies.load() < 200000; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    for (std::thread &t : threads) t.join();
    EXPECT_GT(copies.load(), 0u);
    EXPECT_EQ(strays.load(), 0u);
    EXPECT_EQ(vmksim_PktLiveCount(), live);
    EXPECT_EQ(vmksim_LockViolations(), violations) << vmksim_LastLockViolation();
    uint8_t destroyer[4];
    kr_put_le32(destroyer, KR_BD_CREATOR_AGENT);
    kr_destroy_hwbd(seg.hwbd, destroyer);
    kr_destroy_hwbd(outer.hwbd, destroyer);
    kr_arp_exit_global_info();
    dp_test::dp_stop();
}

}  // namespace
