// The layer-3 module's frame path against its configuration on other
// threads: stage 19 and the interface choice run while a client registers,
// adds, deletes and leaves with its interfaces, whose records are freed at
// once. Meant for the sanitizer builds: a reader that reached a freed record
// or a torn interface fails there, and here by an address that does not
// belong to its LTL.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "kr_l3_module.h"
#include "krbd.h"
#include "krpacket.h"
#include "unit/dp_env.h"

namespace {

constexpr uint32_t kFirstLtl = 520, kIpBase = 0x0A000000;
constexpr uint32_t kPort = 19999;

std::atomic<uint64_t> g_calls{0};
int count_cb(kr_packet_ctx_t *)
{
    g_calls.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// A UDP frame to 'ltl' on port 19999 as the parser leaves it.
void parsed_udp(kr_packet_ctx_t *c, uint32_t ltl)
{
    memset(c, 0, sizeof *c);
    c->dest_ltl = ltl;
    c->hdrs_parsed = KR_HDR_L2 | KR_HDR_L3 | KR_HDR_L4;
    c->l3_valid = KR_L3_VALID_IPV4;
    c->l4_valid = KR_L4_VALID_TCP_UDP;
    c->ip_proto = 17;
    c->l4_dport = kPort;
}

TEST(L3Threads, FramePathReadsWhileClientsComeAndGo)
{
    ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({}));
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> torn{0}, found{0};
    std::atomic<uint32_t> ready{0};
    std::vector<std::thread> readers;
    for (uint32_t t = 0; t < 3; t++) {
        readers.emplace_back([&, t] {
            auto *c = new kr_packet_ctx_t;
            const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x00, 0x00, (uint8_t)t};
            ready.fetch_add(1);
            while (!stop.load(std::memory_order_relaxed)) {
                for (uint32_t i = 0; i < 4; i++) {
                    parsed_udp(c, kFirstLtl + i);
                    kr_l3_decap_receive_stage(c);
                }
                for (uint32_t id = 1; id <= KR_L3_MAX_CLIENTS; id++) {
                    kr_l3_intf_t out{};
                    if (kr_l3_get_act_intf(id, mac, &out) == 0 || kr_l3_get_first_intf(id, &out) == 0) {
                        found.fetch_add(1, std::memory_order_relaxed);
                        if (out.ip != kIpBase + out.ltl) torn.fetch_add(1, std::memory_order_relaxed);
                    }
                }
            }
            delete c;
        });
    }
    while (ready.load() < readers.size()) std::this_thread::yield();
    // The configuration side, one call at a time as the clients make them.
    for (uint32_t round = 0; round < 20000; round++) {
        if (kr_word_get(kr_next_appid) == KR_L3_MAX_CLIENTS) kr_word_set(kr_next_appid, 0);
        const int id = kr_l3_mod_init(count_cb, kPort);
        ASSERT_GT(id, 0);
        for (uint32_t i = 0; i < 4; i++) {
            const kr_l3_intf_t x{kFirstLtl + i, kIpBase + kFirstLtl + i, 0};
            ASSERT_EQ(kr_l3_add_intf((uint32_t)id, &x), 0);
        }
        const kr_l3_intf_t first{kFirstLtl, 0, 0};
        ASSERT_EQ(kr_l3_del_intf((uint32_t)id, &first), 0);
        const kr_l3_intf_t again{kFirstLtl, kIpBase + kFirstLtl, 0};
        ASSERT_EQ(kr_l3_add_intf((uint32_t)id, &again), 0);
        ASSERT_EQ(kr_l3_mod_exit((uint32_t)id), 0);
    }
    stop.store(true);
    for (std::thread &r : readers) r.join();
    EXPECT_EQ(torn.load(), 0u) << "an interface read half old, half new";
    EXPECT_EQ(kr_l3_total_intfs, 0u);
    EXPECT_EQ(kr_current_users, 0u);
    // Not a requirement of the module, only that the race was run at all.
    RecordProperty("callbacks", std::to_string(g_calls.load()));
    RecordProperty("interfaces_found", std::to_string(found.load()));
    dp_test::dp_stop();
}

}  // namespace
