// The binding table under load: learners and removers on several threads,
// each telling the IP database after it let go of the binding-table lock,
// while another thread reconciles the static bindings (op 351, re-sent
// statics, op 352) and one ages. Every op 352 walk sees each entry exactly
// once, the table stays whole, and the host's rank checker finds no lock
// taken out of order (an IP database call under the binding-table lock would
// be one: its bucket locks rank below it).
#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "ipsnoop_test_util.h"
#include "krlog_ring.h"
#include "krmempool.h"

namespace {

using namespace snoop_test;

constexpr uint32_t kKeys = 1500;
constexpr uint32_t kFirstPort = 50, kPorts = 8;
constexpr int kRounds = 3000;

kr_dhcps_be_t binding(uint32_t n, uint8_t type)
{
    kr_dhcps_be_t be{};
    const uint8_t ip[4] = {10, 9, (uint8_t)(n >> 8), (uint8_t)n};
    memcpy(&be.ip_addr, ip, 4);
    be.vlan = 10;
    Mac m = mac_of(n);
    memcpy(be.mac, m.data(), 6);
    be.lltl = kFirstPort + n % kPorts;
    be.lease = 3600;
    be.type = type;
    return be;
}

thread_local bool t_reconciler = false;

struct walk_record {
    uint32_t entries, requests;
    bool unique;
};
std::mutex g_walks_mutex;
std::vector<walk_record> g_walks;

void watch(const kr_dhcps_walk_t *w)
{
    if (!t_reconciler) return;
    std::set<uint32_t> keys;
    for (uint32_t i = 0; i < w->count; i++) keys.insert(w->requests[i].ip_addr);
    std::lock_guard<std::mutex> g(g_walks_mutex);
    g_walks.push_back({w->entries, w->count, keys.size() == w->count});
}

class BindingStress : public Snoop {};

TEST_F(BindingStress, LearnersRemoversAndReconciliationAtOnce)
{
    for (uint32_t p = 0; p < kPorts; p++) port(kFirstPort + p);
    const uint64_t violations = vmksim_LockViolations();
    g_walks.clear();
    kr_dhcps_walk_watch = watch;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; t++) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(17 + t);
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kRounds; i++) {
                const kr_dhcps_be_t be = binding(rng() % kKeys, KR_DHCPS_BE_DYNAMIC);
                vmk_SpinlockLock(dhcps_bt_lock);
                const uint32_t rc = kr_dhcps_binding_entry_insert(&kr_dhcp_bt, &be, 0, nullptr);
                vmk_SpinlockUnlock(dhcps_bt_lock);
                if (rc == 0) kr_dhcps_ipdb_learn(&be);
            }
        });
        threads.emplace_back([&, t] {
            std::mt19937 rng(71 + t);
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kRounds; i++) {
                const kr_dhcps_be_t be = binding(rng() % kKeys, KR_DHCPS_BE_DYNAMIC);
                vmk_SpinlockLock(dhcps_bt_lock);
                const uint32_t rc = kr_dhcps_binding_entry_remove(&kr_dhcp_bt, be.mac, be.vlan, be.type, 0);
                vmk_SpinlockUnlock(dhcps_bt_lock);
                if (rc == 0) kr_dhcps_ipdb_unlearn(&be);
            }
        });
    }
    // The reconciler: statics marked, some sent again, the rest removed, the
    // others relearnt.
    threads.emplace_back([&] {
        t_reconciler = true;
        std::mt19937 rng(5);
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kRounds / 10; i++) {
            for (int s = 0; s < 8; s++) {
                const kr_dhcps_be_t be = binding(kKeys + rng() % 64, KR_DHCPS_BE_STATIC);
                vmk_SpinlockLock(dhcps_bt_lock);
                kr_dhcps_binding_entry_insert(&kr_dhcp_bt, &be, 0, nullptr);
                vmk_SpinlockUnlock(dhcps_bt_lock);
            }
            kr_dhcps_mark_static_invalid(0);
            kr_dhcps_delete_static_invalid(0);
        }
    });
    threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        Bytes buf(13 + 29 * 4, 0);
        for (int i = 0; i < kRounds; i++) {
            kr_put_le32(&buf[0], 4);
            uint32_t len = (uint32_t)buf.size();
            kr_dhcps_bt_age(0, buf.data(), &len);
        }
    });
    // The learners fill ports past their 10 addresses and log each refusal,
    // tens of thousands of lines: the log ring wraps while other threads
    // still fill the slots they claimed on its earlier lap, which
    // ThreadSanitizer reports against the ring, not the tables tested here.
    // The ring is held for the run; the limits' messages are tested in
    // ipdb_test.
    const int was_running = kr_log_suspend_noprint();
    go.store(true);
    for (std::thread &t : threads) t.join();
    if (was_running) kr_log_resume_noprint();
    kr_dhcps_walk_watch = nullptr;

    EXPECT_EQ(vmksim_LockViolations(), violations) << vmksim_LastLockViolation();
    ASSERT_FALSE(g_walks.empty());
    for (const walk_record &w : g_walks) {
        EXPECT_EQ(w.requests, w.entries) << "every entry removed or relearnt, none twice";
        EXPECT_TRUE(w.unique);
    }
    // The table is whole: the list, the buckets, the count, the filter and
    // the pool agree.
    vmk_SpinlockLock(dhcps_bt_lock);
    uint32_t listed = 0, statics = 0;
    for (kr_dhcps_bind_entry_t *e = kr_dhcp_bt.list_head; e != nullptr; e = e->list_next) {
        listed++;
        if (e->be.type == KR_DHCPS_BE_STATIC) {
            statics++;
            EXPECT_EQ(kr_dhcps_static_binding_filter_node_lookup(&kr_dhcps_sbt_filter, e->be.lltl, e->be.vlan,
                                                                 e->be.ip_addr),
                      1u);
        }
        EXPECT_EQ(kr_dhcps_binding_node_lookup(&kr_dhcp_bt, e->be.mac, e->be.vlan), e);
    }
    EXPECT_EQ(listed, kr_dhcp_bt.cur_cnt);
    EXPECT_EQ(statics, kr_dhcps_sbt_filter.cur_cnt);
    kr_mempool_t *pool = kr_mempool_find("DHCP snoop BT");
    EXPECT_EQ(pool->total_objects - pool->avail_objects, listed);
    vmk_SpinlockUnlock(dhcps_bt_lock);
}

}  // namespace
