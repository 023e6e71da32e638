// Learning, configured insertion, lookups, removals, aging and listings on
// several threads at once over a few slots' worth of addresses: the table
// keeps its counts and lists whole (run under ThreadSanitizer as "threads").
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "macs_test_util.h"

using namespace macs_test;

static ::testing::Environment *const clock_env = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

class MacTableStress : public DataPath {};

TEST_F(MacTableStress, InsertLookupDestroyOnManyThreads)
{
    const uint32_t a = make_vlan_bd(100), b = make_vlan_bd(200);
    for (uint32_t ltl : {50u, 51u}) make_port(ltl);
    make_uplink(17);
    constexpr uint32_t kMacs = 600;      // a few entries in many slots, many in some
    constexpr uint32_t kOps = 10000;     // per thread
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::atomic<bool> late{false};
    auto mac_of = [](std::mt19937 &rng) {
        uint32_t n = rng() % kMacs;
        // Bytes 0 and 1 do not reach the hash: put part of the range in one slot.
        return n < 100 ? mac_t{(uint8_t)n, 0x01, 0, 0, 0, 7} : mac(n);
    };
    auto run = [&](uint32_t seed, auto &&op) {
        std::mt19937 rng(seed);
        for (uint32_t i = 0; i < kOps; i++) {
            if ((i & 255) == 0 && std::chrono::steady_clock::now() > deadline) {
                late = true;
                return;
            }
            op(rng);
        }
    };
    std::vector<std::thread> threads;
    // Learning on two virtual ports and an uplink.
    threads.emplace_back(run, 1, [&](std::mt19937 &rng) {
        mac_t m = mac_of(rng);
        uint32_t ltl = rng() % 3 == 0 ? 17 : 50 + rng() % 2;
        bridge_rtupdate(&ft, m.data(), 0, IFBAF_MOVE, ltl, nullptr, 0, (uint16_t)(rng() % 2 ? a : b));
    });
    // The agent's insertions and removals.
    threads.emplace_back(run, 2, [&](std::mt19937 &rng) {
        mac_t m = mac_of(rng);
        uint32_t bd = rng() % 2 ? a : b;
        std::vector<uint8_t> rec = fte(m, 50, rng() % 4 == 0 ? KR_FTE_F_STATIC : 0, rng() % 3);
        if (rng() % 2) kr_add_bd_ft_entry(bd, rec.data());
        else kr_remove_bd_ft_entry(bd, rec.data());
    });
    // Lookups and copies.
    threads.emplace_back(run, 3, [&](std::mt19937 &rng) {
        mac_t m = mac_of(rng);
        uint16_t bd = (uint16_t)(rng() % 2 ? a : b);
        uint8_t out[KR_BD_FT_ENTRY_SIZE];
        uint32_t ltl = bridge_rtlookup(&ft, m.data(), bd);
        EXPECT_TRUE(ltl == 0 || ltl == 17 || ltl == 50 || ltl == 51 || ltl == KR_BD_FLOOD_LTL(bd));
        kr_lookup_bd_ft_entry(bd, m.data(), out);
    });
    // Removal, aging passes, flushes and listings.
    threads.emplace_back(run, 4, [&](std::mt19937 &rng) {
        mac_t m = mac_of(rng);
        uint16_t bd = (uint16_t)(rng() % 2 ? a : b);
        // Whole-table walks are rarer than single removals.
        switch (rng() % 64) {
        case 0:
            bridge_rtage(&ft, 0);
            break;
        case 1: {
            const uint8_t mask = 0;
            kr_flush_bd_ft(bd, &mask);
            break;
        }
        case 2: {
            std::vector<uint8_t> buf(KR_FT_BATCH_HDR_SIZE + 8 * KR_FT_BATCH_STRIDE, 0);
            kr_put_le32(buf.data() + KR_FT_BATCH_COUNT, 8);
            uint32_t count = 8 * KR_FT_BATCH_STRIDE;
            EXPECT_EQ(kr_get_next_bd_ft_entries(bd, buf.data(), &count), 0u);
            break;
        }
        default:
            bridge_rtdaddr(&ft, m.data(), rng() % 2, bd);
        }
    });
    for (std::thread &t : threads) t.join();
    EXPECT_FALSE(late) << "the run was cut at its time limit";
    // Every count agrees with the lists.
    uint64_t listed = count_slots();
    EXPECT_EQ(listed, kr_ft_total_l2_entries(&ft));
    EXPECT_EQ(listed, (uint64_t)kr_bd_table[a].ft_entry_count + kr_bd_table[b].ft_entry_count);
    EXPECT_EQ(walk((uint16_t)a).size(), kr_bd_table[a].ft_entry_count);
    EXPECT_EQ(kr_ft_vnic_l2_entries(&ft), 0u);
    EXPECT_TRUE(slots_in_order());
}
