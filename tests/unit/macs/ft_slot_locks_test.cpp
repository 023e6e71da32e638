// The MAC table's locking rule: no call holds two slot locks at once. This
// program puts itself between the table and the kernel API's spin locks (its
// own definitions of the lock calls come before the stand-in's, which they
// call on) and counts the slot locks each thread holds while every kind of
// walk and update runs over a full table.
#include <dlfcn.h>

#include <atomic>
#include <functional>
#include <unordered_set>

#include "macs_test_util.h"

using namespace macs_test;

static ::testing::Environment *const clock_env = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

namespace {

// The slot locks of 'ft', filled while the table exists and only the test's
// thread runs; watched only while 'g_watch' is set.
std::unordered_set<vmk_Lock> g_slot_locks;
std::atomic<bool> g_watch{false};
thread_local int t_slots_held = 0;
std::atomic<int> g_most_held{0};

bool is_slot_lock(vmk_Lock lock) { return g_watch.load(std::memory_order_acquire) && g_slot_locks.count(lock) != 0; }

void taking(vmk_Lock lock)
{
    if (!is_slot_lock(lock)) return;
    int held = ++t_slots_held;
    int most = g_most_held.load();
    while (held > most && !g_most_held.compare_exchange_weak(most, held)) {
    }
}

void released(vmk_Lock lock)
{
    if (is_slot_lock(lock)) --t_slots_held;
}

typedef void (*lock_fn_t)(vmk_Lock);

lock_fn_t next_definition(const char *name)
{
    auto fn = reinterpret_cast<lock_fn_t>(dlsym(RTLD_NEXT, name));
    if (fn == nullptr) abort();
    return fn;
}

}  // namespace

VMK_API void vmk_SpinlockReadLock(vmk_Lock lock)
{
    static const lock_fn_t real = next_definition("vmk_SpinlockReadLock");
    taking(lock);
    real(lock);
}

VMK_API void vmk_SpinlockReadUnlock(vmk_Lock lock)
{
    static const lock_fn_t real = next_definition("vmk_SpinlockReadUnlock");
    real(lock);
    released(lock);
}

VMK_API void vmk_SpinlockWriteLock(vmk_Lock lock)
{
    static const lock_fn_t real = next_definition("vmk_SpinlockWriteLock");
    taking(lock);
    real(lock);
}

VMK_API void vmk_SpinlockWriteUnlock(vmk_Lock lock)
{
    static const lock_fn_t real = next_definition("vmk_SpinlockWriteUnlock");
    real(lock);
    released(lock);
}

class SlotLocks : public DataPath {
protected:
    void SetUp() override
    {
        DataPath::SetUp();
        if (HasFatalFailure()) return;
        for (uint32_t vlan : {10u, 11u, 12u}) {
            uint32_t hwbd = make_vlan_bd(vlan);
            ASSERT_NE(hwbd, 0u);
            bds_.push_back((uint16_t)hwbd);
        }
        make_port(50);
        make_uplink(17);
        // 9,000 entries, so that listings stop on their budget of visits too.
        for (uint16_t bd : bds_) {
            for (uint32_t n = 0; n < 3000; n++) {
                uint8_t flags = n % 5 == 0 ? IFBAF_STATIC : n % 7 == 0 ? IFBAF_SECURE : 0;
                ASSERT_EQ(insert(bd, mac(n), n % 2 == 0 ? 50 : 17, flags), 0);
            }
        }
        g_slot_locks.clear();
        for (uint32_t s = 0; s < ft.rt_nslots; s++) g_slot_locks.insert(ft.rt_slots[s].lock);
        g_most_held.store(0);
        g_watch.store(true, std::memory_order_release);
    }
    void TearDown() override
    {
        g_watch.store(false, std::memory_order_release);
        g_slot_locks.clear();
        DataPath::TearDown();
    }

    // Lists 'bd' to its end with room for 'room' entries a call.
    static void list_all(uint16_t bd, uint32_t room)
    {
        uint32_t cookie_bd = 0;
        uint8_t cookie_mac[6] = {};
        std::vector<uint8_t> buf((size_t)room * KR_FT_BATCH_STRIDE);
        for (int calls = 0; calls < 10000; calls++) {
            uint32_t n = room;
            uint8_t done = 0;
            ASSERT_EQ(bridge_rtnode_list(&ft, bd, &cookie_bd, cookie_mac, &n, buf.data(), KR_FT_BATCH_STRIDE, &done),
                      0);
            if (done) return;
        }
        ADD_FAILURE() << "the listing did not end";
    }

    std::vector<uint16_t> bds_;
};

TEST_F(SlotLocks, NoCallHoldsTwoSlotLocks)
{
    const uint16_t bd = bds_[0];
    struct Case {
        const char *name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"listing, one entry a call", [&] { list_all(bd, 1); }},
        {"listing, seven entries a call", [&] { list_all(bd, 7); }},
        {"listing, stopped by its budget", [&] { list_all(bd, 5000); }},
        {"walk by domain", [&] { walk(bd); }},
        {"walk by slot",
         [&] {
             kr_bridge_rtnode_t e;
             uint32_t s = 0;
             for (int ok = bridge_rtnode_first_slotwise(&ft, &s, &e); ok;
                  ok = bridge_rtnode_next_slotwise(&ft, e.brt_addr, e.bd, &s, &e)) {
             }
         }},
        {"learning",
         [&] {
             for (uint32_t n = 2990; n < 3010; n++)
                 bridge_rtupdate(&ft, mac(n).data(), 0, 0, 50, nullptr, 0, bd);
         }},
        {"configured insertion and removal",
         [&] {
             mac_t m = mac(4000);
             bridge_rtinsert(&ft, m.data(), IFBAF_STATIC, 50, nullptr, bd);
             bridge_rtdaddr(&ft, m.data(), 0, bd);
         }},
        {"secure report", [&] { kr_send_batched_smac_new_learn_notif(); }},
        {"incremental aging", [&] { bridge_rtage(&ft, 0); }},
        {"removal by LTL", [&] { bridge_rtdelete(&ft, 17, bds_[1], 0); }},
        {"flush", [&] { bridge_rtflush(&ft, 0, bds_[2]); }},
        {"full aging", [&] {
             advance(KR_FT_DEFAULT_AGING_TIME + 1);
             bridge_rtage(&ft, 1);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_most_held.store(0);
        c.run();
        EXPECT_EQ(t_slots_held, 0);
        EXPECT_EQ(g_most_held.load(), 1);
    }
}
