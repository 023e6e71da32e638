// Spinlocks: rank order inside a lock domain, misuse reports, reader/writer
// sharing, and the hand-over of a lock to vmk_WorldWait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "vmksim.h"

namespace {

vmk_LockDomainID make_domain(const char *name)
{
    vmk_Name n;
    vmk_NameInitialize(&n, name);
    vmk_LockDomainID d = VMK_LOCKDOMAIN_INVALID;
    EXPECT_EQ(vmk_LockDomainCreate(vmk_ModuleCurrentID, VMK_INVALID_HEAP_ID, &n, &d), VMK_OK);
    return d;
}

vmk_Lock make_lock(const char *name, vmk_LockDomainID domain, vmk_LockRank rank, uint32_t type = VMK_SPINLOCK)
{
    vmk_SpinlockCreateProps p{};
    p.moduleID = vmk_ModuleCurrentID;
    p.heapID = VMK_INVALID_HEAP_ID;
    vmk_NameInitialize(&p.name, name);
    p.type = type;
    p.domain = domain;
    p.rank = rank;
    vmk_Lock l = nullptr;
    EXPECT_EQ(vmk_SpinlockCreate(&p, &l), VMK_OK);
    return l;
}

TEST(Spinlock, RankOrderInsideADomain)
{
    vmk_LockDomainID dp = make_domain("RQ9V Lock");
    vmk_LockDomainID other = make_domain("l2_lock");
    struct Case {
        const char *name;
        vmk_LockDomainID first_domain;
        vmk_LockRank first_rank;
        vmk_LockDomainID second_domain;
        vmk_LockRank second_rank;
        bool violation;
    };
    const Case cases[] = {
        {"record 2 then slot 4", dp, 2, dp, 4, false},
        {"count 5 then slot 4", dp, 5, dp, 4, true},
        {"vnic 6 then record 2", dp, 6, dp, 2, true},
        {"equal ranks", dp, 4, dp, 4, false},
        {"higher rank in another domain", other, 6, dp, 2, false},
        {"unranked first", dp, VMK_SPINLOCK_UNRANKED, dp, 2, false},
        {"no domain first", VMK_LOCKDOMAIN_INVALID, 9, dp, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vmk_Lock a = make_lock("rix_first", c.first_domain, c.first_rank);
        vmk_Lock b = make_lock("rix_second", c.second_domain, c.second_rank, VMK_SPINLOCK_RW);
        uint64_t before = vmksim_LockViolations();
        vmk_SpinlockLock(a);
        vmk_SpinlockReadLock(b);  // the shared side is checked the same way
        vmk_SpinlockReadUnlock(b);
        vmk_SpinlockUnlock(a);
        EXPECT_EQ(vmksim_LockViolations() - before, c.violation ? 1u : 0u);
        if (c.violation) {
            EXPECT_NE(vmksim_LastLockViolation().find("taking rix_second"), std::string::npos)
                << vmksim_LastLockViolation();
        }
        vmk_SpinlockDestroy(a);
        vmk_SpinlockDestroy(b);
    }
    EXPECT_EQ(vmk_LockDomainDestroy(dp), VMK_OK);
    EXPECT_EQ(vmk_LockDomainDestroy(other), VMK_OK);
}

// The rank held below a lock released from the middle of the held set still
// counts for the next lock taken.
TEST(Spinlock, ReleaseFromTheMiddleKeepsTheRankOfWhatIsStillHeld)
{
    vmk_LockDomainID dp = make_domain("RQ9V Lock");
    vmk_Lock low = make_lock("rix_low", dp, 2);
    vmk_Lock high = make_lock("rix_high", dp, 6);
    vmk_Lock top = make_lock("rix_top", dp, 8);
    vmk_Lock mid = make_lock("rix_mid", dp, 4);
    uint64_t before = vmksim_LockViolations();
    vmk_SpinlockLock(low);
    vmk_SpinlockLock(high);
    vmk_SpinlockLock(top);
    vmk_SpinlockUnlock(high);  // out of order: top stays held
    EXPECT_EQ(vmksim_LockViolations() - before, 0u);
    vmk_SpinlockLock(mid);     // below top
    EXPECT_EQ(vmksim_LockViolations() - before, 1u);
    EXPECT_NE(vmksim_LastLockViolation().find("taking rix_mid"), std::string::npos) << vmksim_LastLockViolation();
    vmk_SpinlockUnlock(mid);
    vmk_SpinlockUnlock(top);
    vmk_SpinlockLock(mid);     // only low (2) is held now
    EXPECT_EQ(vmksim_LockViolations() - before, 1u);
    vmk_SpinlockUnlock(mid);
    vmk_SpinlockUnlock(low);
    for (vmk_Lock l : {low, high, top, mid}) vmk_SpinlockDestroy(l);
    EXPECT_EQ(vmk_LockDomainDestroy(dp), VMK_OK);
}

TEST(Spinlock, MisuseIsReported)
{
    vmk_Lock l = make_lock("rix_misuse", VMK_LOCKDOMAIN_INVALID, 2);
    uint64_t before = vmksim_LockViolations();
    vmk_SpinlockUnlock(l);  // not held
    EXPECT_EQ(vmksim_LockViolations() - before, 1u);
    vmk_SpinlockLock(l);
    vmk_SpinlockDestroy(l);  // held: refused
    EXPECT_EQ(vmksim_LockViolations() - before, 2u);
    vmk_WorldSleep(0);       // sleeping with a lock held
    EXPECT_EQ(vmksim_LockViolations() - before, 3u);
    EXPECT_NE(vmksim_LastLockViolation().find("vmk_WorldSleep while holding lock rix_misuse"), std::string::npos);
    vmk_SpinlockUnlock(l);
    vmk_SpinlockDestroy(l);
    EXPECT_EQ(vmksim_LockViolations() - before, 3u);
}

TEST(SpinlockDeathTest, RetakingAHeldLockStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            vmk_Lock l = make_lock("rix_again", VMK_LOCKDOMAIN_INVALID, 2);
            vmk_SpinlockLock(l);
            vmk_SpinlockLock(l);
        },
        "taken again by the thread that holds it");
    EXPECT_DEATH(
        {
            vmk_Lock l = make_lock("rix_again_rw", VMK_LOCKDOMAIN_INVALID, 2, VMK_SPINLOCK_RW);
            vmk_SpinlockReadLock(l);
            vmk_SpinlockReadLock(l);
        },
        "taken again by the thread that holds it");
}

TEST(Spinlock, ReadersShareAndAWriterExcludes)
{
    vmk_Lock l = make_lock("rix_rw", VMK_LOCKDOMAIN_INVALID, 2, VMK_SPINLOCK_RW);
    vmk_SpinlockReadLock(l);
    std::atomic<bool> reader_in{false};
    std::thread reader([&] {
        vmk_SpinlockReadLock(l);
        reader_in = true;
        vmk_SpinlockReadUnlock(l);
    });
    reader.join();  // returned while this thread still holds the read side
    EXPECT_TRUE(reader_in);

    std::atomic<bool> writer_in{false};
    std::thread writer([&] {
        vmk_SpinlockWriteLock(l);
        writer_in = true;
        vmk_SpinlockWriteUnlock(l);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(writer_in);
    vmk_SpinlockReadUnlock(l);
    writer.join();
    EXPECT_TRUE(writer_in);
    vmk_SpinlockDestroy(l);
}

TEST(Spinlock, WorldWaitHandsTheLockOverAndReturnsWithoutIt)
{
    vmk_Lock l = make_lock("rix_wait", VMK_LOCKDOMAIN_INVALID, 2);
    int event;
    vmk_WorldEventID ev = reinterpret_cast<vmk_WorldEventID>(&event);
    uint64_t before = vmksim_LockViolations();
    std::atomic<bool> waiting{false};
    std::thread waker([&] {
        while (!waiting) std::this_thread::yield();
        vmk_SpinlockLock(l);  // free only once the waiter sleeps
        vmk_WorldWakeup(ev);
        vmk_SpinlockUnlock(l);
    });
    vmk_SpinlockLock(l);
    waiting = true;
    EXPECT_EQ(vmk_WorldWait(ev, l, VMK_TIMEOUT_UNLIMITED_US, VMK_WORLD_WAIT_MISC), VMK_OK);
    waker.join();
    vmk_SpinlockLock(l);  // not held any more: no self-deadlock
    vmk_SpinlockUnlock(l);
    EXPECT_EQ(vmksim_LockViolations(), before);
    vmk_SpinlockDestroy(l);
}

// Locks made with checking off: still locks (writers exclude each other and
// readers, readers share), but no rank, hold or sleep reports; destroying a
// held one is still refused. Locks made once checking is back on report again.
TEST(Spinlock, UncheckedLocksExcludeButReportNothing)
{
    vmk_LockDomainID dp = make_domain("unchecked");
    bool was = vmksim_SetLockChecking(false);
    vmk_Lock high = make_lock("rix_light_high", dp, 6);
    vmk_Lock low = make_lock("rix_light_low", dp, 2, VMK_SPINLOCK_RW);
    EXPECT_FALSE(vmksim_SetLockChecking(true));
    EXPECT_TRUE(was);

    uint64_t before = vmksim_LockViolations();
    vmk_SpinlockLock(high);
    vmk_SpinlockReadLock(low);   // against the rank order
    vmk_WorldSleep(0);           // with locks held
    vmk_SpinlockUnlock(low);     // the plain unlock of a read side
    vmk_SpinlockUnlock(high);
    EXPECT_EQ(vmksim_LockViolations(), before);

    // Each thread takes the lock a different way; the plain counter is right
    // only if every holder of the exclusive side was alone.
    constexpr int kRounds = 20000;
    uint64_t counter = 0;
    auto writer = [&](bool write_side) {
        for (int i = 0; i < kRounds; i++) {
            if (write_side) vmk_SpinlockWriteLock(low); else vmk_SpinlockLock(low);
            counter++;
            if (write_side) vmk_SpinlockWriteUnlock(low); else vmk_SpinlockUnlock(low);
        }
    };
    // Reads under the read side: the race detector sees any writer inside.
    auto reader = [&] {
        uint64_t last = 0;
        for (int i = 0; i < kRounds; i++) {
            vmk_SpinlockReadLock(low);
            uint64_t now = counter;
            vmk_SpinlockReadUnlock(low);
            EXPECT_GE(now, last);
            last = now;
        }
    };
    // The read side of an exclusive lock is exclusive too.
    uint64_t high_counter = 0;
    auto on_high = [&](bool read_side) {
        for (int i = 0; i < kRounds; i++) {
            if (read_side) vmk_SpinlockReadLock(high); else vmk_SpinlockLock(high);
            high_counter++;
            if (read_side) vmk_SpinlockReadUnlock(high); else vmk_SpinlockUnlock(high);
        }
    };
    std::thread a(writer, true), b(writer, false), c(reader), d(on_high, true), e(on_high, false);
    a.join();
    b.join();
    c.join();
    d.join();
    e.join();
    EXPECT_EQ(counter, 2u * kRounds);
    EXPECT_EQ(high_counter, 2u * kRounds);

    // Readers share: a second thread gets the read side this one holds.
    vmk_SpinlockReadLock(low);
    std::thread other([&] {
        vmk_SpinlockReadLock(low);
        vmk_SpinlockReadUnlock(low);
    });
    other.join();
    vmk_SpinlockDestroy(low);    // held: refused
    EXPECT_EQ(vmksim_LockViolations() - before, 1u);
    vmk_SpinlockReadUnlock(low);

    vmk_Lock checked_high = make_lock("rix_checked_high", dp, 6);
    vmk_Lock checked_low = make_lock("rix_checked_low", dp, 2);
    vmk_SpinlockLock(checked_high);
    vmk_SpinlockLock(checked_low);
    EXPECT_EQ(vmksim_LockViolations() - before, 2u);
    vmk_SpinlockUnlock(checked_low);
    vmk_SpinlockUnlock(checked_high);
    for (vmk_Lock l : {high, low, checked_high, checked_low}) vmk_SpinlockDestroy(l);
    EXPECT_EQ(vmksim_LockViolations() - before, 2u);
    EXPECT_EQ(vmk_LockDomainDestroy(dp), VMK_OK);
}

}  // namespace
