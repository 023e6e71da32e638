// Longest-match lookups on several processors while LISP is switched off and on
// (a delete of everything, then a replay of the IP database) and the IP
// database learns addresses and moves them between two LISP ports. Every
// lookup finds a whole mapping of the right subnet, the lock order is kept
// (the stop checks it) and the cache ends consistent with the trie. The
// enable switch read by every frame while the module reset clears the roles.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "kr_bytes.h"
#include "krbd.h"
#include "kripdb.h"
#include "krlisp.h"
#include "krlisp_mapcache.h"
#include "krporttable.h"
#include "unit/dp_env.h"
#include "vmkapi.h"

namespace {

constexpr uint32_t kBase = 0x0A090000;   // 10.9.0.0/16, the ports' EID subnet
constexpr uint32_t kPorts[] = {100, 101, 102, 103};
constexpr uint32_t kAddrs = 20;   // ten a port at most, as the IP database keeps them
// The port address i is on after the IP database's round r.
constexpr uint32_t port_of(uint32_t r, uint32_t i) { return kPorts[(r / kAddrs % 2) * 2 + i % 2]; }

TEST(MapCacheThreads, LookupsWhileTheConfigurationAndTheIpDatabaseChange)
{
    ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.heap_limit = 40960000, .macs = true, .bds = true, .pvlans = true,
                                               .ipsnoop = true, .destroy_ports = true, .check_clean = true,
                                               .overlay = true}));
    const uint32_t bd = kr_vlan_primary_to_hwbd(KR_LISP_VLAN);
    ASSERT_NE(bd, 0u);
    uint8_t t[4];
    kr_put_le32(t, KR_PORT_TYPE_VIRT);
    for (uint32_t ltl : kPorts) {
        ASSERT_EQ(kr_create_port(ltl, t), 0);
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        e->is_lisp = 1;
        e->lisp_info[0] = kBase;
        e->lisp_info[1] = 0xFFFF0000;
    }
    kr_lisp_cfg.rloc_ip = 0xC0A8010A;
    kr_lisp_cfg.rloc_ltl = 30;
    kr_lisp_cfg.rloc_link_state = kr_lisp_cfg.rloc_admin_state = 1;
    kr_lisp_set_enable(1);
    // Remote mappings, until the first switch-off deletes them with the rest.
    const lisp_locator peer = {LISP_AF_IPV4, {0xC0A80214}};
    for (uint32_t i = 0; i < 64; i++) {
        const lisp_prefix p = {LISP_AF_IPV4, {0x0B000000 + (i << 16)}, 16};
        ASSERT_EQ(lisp_add_mapping_remote(lisp_mapcache, &p, &peer, LISP_STATE_COMPLETE, 0, 1, 1500, 0, 0), 1);
    }

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> found{0}, wrong{0};
    std::vector<std::thread> readers;
    // Four readers at most: a reader the machine preempts inside the read
    // lock holds every writer off, and more readers than free processors
    // (other tests run beside this one) leave the writers almost no moment.
    const uint32_t n = std::min(4u, std::max(2u, std::thread::hardware_concurrency()));
    for (uint32_t r = 0; r < n; r++) {
        readers.emplace_back([&, r] {
            uint32_t x = r * 7919 + 1;
            while (!stop.load(std::memory_order_relaxed)) {
                // The cache's lock lets readers in while no writer holds it:
                // readers that came straight back would starve the writers, so
                // each spends most of its time outside, as a frame's other
                // stages would, and now and then all are out at once.
                const auto out_until = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
                while (std::chrono::steady_clock::now() < out_until) {
                }
                x = x * 1103515245 + 12345;
                const bool local = (x >> 16) & 1;
                const uint32_t addr = local ? kBase + ((x >> 8) % kAddrs) : 0x0B000000 + (((x >> 8) & 63) << 16) + 5;
                const lisp_prefix p = {LISP_AF_IPV4, {addr}, 32};
                lisp_mapping *m = lisp_find_mapping(lisp_mapcache, &p, 0);
                if (m == nullptr) continue;   // between a delete of everything and its replay
                const uint32_t mask = ip_bits2mask(m->prefix.length);
                if (((m->prefix.address.ip4 ^ addr) & mask) != 0 || (m->local != 0) != local) wrong++;
                m->flags |= LISP_FLAG_USED;
                found++;
                lisp_unlock_cache_entry(m, 1);
            }
        });
    }
    std::thread ipdb([&] {
        for (uint32_t round = 0; round < 200; round++) {
            kr_ipdb_entry_t req{};
            req.ip_addr = kBase + round % kAddrs;
            req.ltl = port_of(round, round % kAddrs);
            req.bd = bd;
            req.mac[5] = (uint8_t)req.ltl;
            kr_ipdb_learn_ip(&req);
        }
    });
    for (int round = 0; round < 20; round++) {
        kr_lisp_set_enable((uint32_t)(round % 2));
        kr_lisp_set_itr_etr_enabled((uint32_t)(round % 3 == 0));
    }
    kr_lisp_set_itr_etr_enabled(0);
    kr_lisp_set_enable(1);
    ipdb.join();
    stop = true;
    for (std::thread &r : readers) r.join();
    EXPECT_GT(found.load(), 0u);
    EXPECT_EQ(wrong.load(), 0u);

    // Once quiet, a replay gives one local mapping per learnt address, on the
    // port the IP database last saw it on.
    kr_lisp_set_enable(0);
    kr_lisp_set_enable(1);
    EXPECT_EQ(lisp_mapcache->ipv4.count, kAddrs);
    for (uint32_t i = 0; i < kAddrs; i++) {
        const lisp_prefix p = {LISP_AF_IPV4, {kBase + i}, 32};
        lisp_mapping *m = lisp_find_mapping(lisp_mapcache, &p, 1);
        ASSERT_NE(m, nullptr) << i;
        EXPECT_EQ(m->ltl, port_of(199, i)) << i;
        lisp_unlock_cache_entry(m, 1);
    }
    pt_stats s;
    pt_get_stats(lisp_mapcache->ipv4.root, &s);
    EXPECT_EQ(s.data_nodes, lisp_mapcache->ipv4.count);
    uint32_t used = 0;
    for (lisp_lockcachetype *e : iplispcacheptr_array) used += e != nullptr;
    EXPECT_EQ(used, lisp_mapcache->ipv4.count);
    lisp_delete_all_mappings(lisp_mapcache, 1);
    EXPECT_EQ(lisp_mapcache->ipv4.count, 0u);
    dp_test::dp_stop();
}

// The module reset's clear of the roles (op 497) against the frames'
// unlocked read of the enable switch.
TEST(MapCacheThreads, TheEnableSwitchReadByFramesWhileTheResetClearsTheRoles)
{
    ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.heap_limit = 40960000, .macs = true, .bds = true, .pvlans = true,
                                               .ipsnoop = true, .destroy_ports = true, .check_clean = true,
                                               .overlay = true}));
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> odd{0};
    std::vector<std::thread> frames;
    const uint32_t n = std::max(2u, std::thread::hardware_concurrency());
    for (uint32_t r = 0; r < n; r++) {
        frames.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                const int on = kr_lisp_get_enable();
                if (on != 0 && on != 1) odd++;
            }
        });
    }
    for (int round = 0; round < 500; round++) {
        kr_lisp_set_itr_etr_enabled(1);
        EXPECT_EQ(kr_lisp_cleanup(), 0u);
    }
    stop = true;
    for (std::thread &t : frames) t.join();
    EXPECT_EQ(odd.load(), 0u);
    EXPECT_EQ(kr_lisp_get_enable(), 0);
    EXPECT_EQ(kr_lisp_cfg.itr_etr_enabled, 0);
    dp_test::dp_stop();
}

}  // namespace
