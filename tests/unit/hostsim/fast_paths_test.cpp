// The stand-in's per-frame calls: a deep held-lock set keeps its checks,
// reused packet handles come back cleared, a list release lets go of every
// kind of packet, the live-packet count holds across threads, and the real
// clock's cycles stay on the clock's own time base.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vmkapi_pkt.h"
#include "vmksim.h"

namespace {

vmk_Lock make_lock(const char *name, vmk_LockDomainID domain, vmk_LockRank rank)
{
    vmk_SpinlockCreateProps p{};
    p.moduleID = vmk_ModuleCurrentID;
    p.heapID = VMK_INVALID_HEAP_ID;
    vmk_NameInitialize(&p.name, name);
    p.type = VMK_SPINLOCK;
    p.domain = domain;
    p.rank = rank;
    vmk_Lock l = nullptr;
    EXPECT_EQ(vmk_SpinlockCreate(&p, &l), VMK_OK);
    return l;
}

TEST(HeldLocks, ManyHeldAtOnceKeepOrderChecksAndReleaseInAnyOrder)
{
    vmk_Name n;
    vmk_NameInitialize(&n, "deep");
    vmk_LockDomainID d = VMK_LOCKDOMAIN_INVALID;
    ASSERT_EQ(vmk_LockDomainCreate(vmk_ModuleCurrentID, VMK_INVALID_HEAP_ID, &n, &d), VMK_OK);
    std::vector<vmk_Lock> locks;
    for (int i = 0; i < 40; i++) locks.push_back(make_lock("rix_many", VMK_LOCKDOMAIN_INVALID, VMK_SPINLOCK_UNRANKED));
    vmk_Lock high = make_lock("rix_high", d, 5);
    vmk_Lock low = make_lock("rix_low", d, 2);

    uint64_t before = vmksim_LockViolations();
    for (int round = 0; round < 2; round++) {   // the second round starts from an emptied set
        SCOPED_TRACE(round);
        vmk_SpinlockLock(locks[0]);
        vmk_SpinlockLock(high);                   // deep in the set once the rest are taken
        for (size_t i = 1; i < locks.size(); i++) vmk_SpinlockLock(locks[i]);
        vmk_SpinlockLock(low);                    // below a held rank of its domain
        EXPECT_EQ(vmksim_LockViolations() - before, static_cast<uint64_t>(round + 1));
        EXPECT_NE(vmksim_LastLockViolation().find("taking rix_low (rank 2) while holding rix_high (rank 5)"),
                  std::string::npos)
            << vmksim_LastLockViolation();
        vmk_SpinlockUnlock(high);
        for (size_t i = 0; i < locks.size(); i += 2) vmk_SpinlockUnlock(locks[i]);
        vmk_SpinlockUnlock(low);
        for (size_t i = 1; i < locks.size(); i += 2) vmk_SpinlockUnlock(locks[i]);
    }
    EXPECT_EQ(vmksim_LockViolations() - before, 2u);
    vmk_SpinlockUnlock(locks[3]);   // released already
    EXPECT_EQ(vmksim_LockViolations() - before, 3u);
    for (vmk_Lock l : locks) vmk_SpinlockDestroy(l);
    vmk_SpinlockDestroy(high);
    vmk_SpinlockDestroy(low);
    EXPECT_EQ(vmksim_LockViolations() - before, 3u);
    EXPECT_EQ(vmk_LockDomainDestroy(d), VMK_OK);
}

TEST(PacketReuse, AHandleMadeAfterReleasesStartsCleared)
{
    uint64_t live = vmksim_PktLiveCount();
    const uint8_t frame[64] = {1, 2, 3, 4, 5, 6};
    std::vector<vmk_PktHandle *> used;
    for (int i = 0; i < 4200; i++) {   // more than a thread keeps for reuse
        vmk_PktHandle *p = vmksim_PktCreate(frame, sizeof frame, sizeof frame, 16);
        ASSERT_NE(p, nullptr);
        vmk_PktVlanIDSet(p, 300);
        vmk_PktPrioritySet(p, 5);
        vmk_PktSrcPortIDSet(p, 77);
        vmk_PktSetMustCsum(p);
        vmk_PktSetLargeTcpPacket(p, 1400);
        vmk_PktSetEncapsulatedFrame(p);
        vmk_PktHeaderInvalidateIndex(p, 0);
        used.push_back(p);
    }
    for (vmk_PktHandle *p : used) vmk_PktRelease(p);
    EXPECT_EQ(vmksim_PktLiveCount(), live);

    struct Case {
        const char *name;
        bool clone;
    };
    const Case cases[] = {{"alloc", false}, {"clone", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vmk_PktHandle *src = nullptr;
        ASSERT_EQ(vmk_PktAlloc(128, &src), VMK_OK);
        vmk_PktHandle *p = src;
        if (c.clone) {
            ASSERT_EQ(vmk_PktClone(src, &p), VMK_OK);
        }
        EXPECT_EQ(vmk_PktFrameLenGet(p), 0u);
        EXPECT_EQ(vmk_PktGetHeadroomLen(p), 0u);
        EXPECT_EQ(vmk_PktVlanIDGet(p), 0u);
        EXPECT_EQ(vmk_PktPriorityGet(p), 0u);
        EXPECT_EQ(vmk_PktSrcPortIDGet(p), 0u);
        EXPECT_FALSE(vmk_PktIsMustCsum(p));
        EXPECT_FALSE(vmk_PktIsLargeTcpPacket(p));
        EXPECT_EQ(vmk_PktGetLargeTcpPacketMss(p), 0u);
        EXPECT_FALSE(vmk_PktIsEncapsulatedFrame(p));
        EXPECT_EQ(vmksim_PktHeaderInvalidations(p), 0u);
        EXPECT_EQ(vmk_PktIsBufDescWritable(p), c.clone ? VMK_FALSE : VMK_TRUE);
        EXPECT_EQ(vmksim_PktLiveCount(), live + (c.clone ? 2 : 1));
        if (c.clone) vmk_PktRelease(p);
        vmk_PktRelease(src);
        EXPECT_EQ(vmksim_PktLiveCount(), live);
    }
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Whatever a list holds, its release gives back every packet and every piece
// reference it had, no more: pieces whose last packet went are reused by the
// next packets, the piece a kept packet still holds is not; a bad handle is
// reported and stepped over.
TEST(PacketReuse, AListReleaseLetsGoOfEveryKindOfPacket)
{
    uint8_t frame[60];
    for (uint32_t i = 0; i < sizeof frame; i++) frame[i] = (uint8_t)(i + 1);
    const char *const kBad = "vmk_PktListReleaseAllPkts: bad packet";
    struct Case {
        const char *name;
        const char *kinds;   // c: a clone of the kept packet, o: one piece of its own,
                             // m: two pieces of its own, b: no live packet's handle
        int repeat;          // of 'kinds'
        bool fresh_thread;   // released on a thread that has made no packet
    };
    const Case cases[] = {
        {"shared clones", "ccc", 1, false},
        {"own pieces around a clone", "oco", 1, false},
        {"two pieces between clones", "cmc", 1, false},
        {"a bad handle between", "cbo", 1, false},
        {"a bad handle first", "bcc", 1, false},
        {"more than a thread keeps for reuse", "co", 2100, false},
        {"on a thread that has made none", "cobmc", 1, true},
    };
    vmk_PktHandle *kept = vmksim_PktCreate(frame, sizeof frame, sizeof frame, 16);
    ASSERT_NE(kept, nullptr);
    const uint64_t live = vmksim_PktLiveCount();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<vmk_PktHandle *> order;
        std::vector<uint8_t *> own;   // where the own packets' pieces start
        const size_t bad = std::count(c.kinds, c.kinds + strlen(c.kinds), 'b') * c.repeat;
        std::vector<vmk_PktHandle> forged(bad);   // zeroed: no live packet's magic
        size_t forged_used = 0;
        for (int r = 0; r < c.repeat; r++) {
            for (const char *k = c.kinds; *k != 0; k++) {
                vmk_PktHandle *p = nullptr;
                if (*k == 'c') {
                    ASSERT_EQ(vmk_PktClone(kept, &p), VMK_OK);
                } else if (*k == 'b') {
                    p = &forged[forged_used++];
                } else {
                    p = vmksim_PktCreate(frame, sizeof frame, *k == 'm' ? 20 : sizeof frame, 16);
                    ASSERT_NE(p, nullptr);
                    own.push_back(vmk_PktFrameMappedPointerGet(p) - 16);
                    vmk_PktFrag frag{};
                    if (vmk_PktFragGet(p, &frag, 1) == VMK_OK) own.push_back(frag.addr);
                }
                order.push_back(p);
            }
        }
        // Linked by hand: no list call takes a handle that is not a live packet.
        vmk_PktList list = nullptr;
        ASSERT_EQ(vmk_PktListAlloc(&list), VMK_OK);
        vmk_PktListInit(list);
        for (size_t i = 0; i + 1 < order.size(); i++) order[i]->next = order[i + 1];
        order.back()->next = nullptr;
        list->head = order.front();
        list->tail = order.back();
        list->count = (uint32_t)order.size();

        const size_t reports = count_of(vmksim_LogText("vmkernel"), kBad);
        if (c.fresh_thread) {
            std::thread t([&] { EXPECT_EQ(vmk_PktListReleaseAllPkts(list), VMK_OK); });
            t.join();
        } else {
            EXPECT_EQ(vmk_PktListReleaseAllPkts(list), VMK_OK);
        }
        EXPECT_EQ(vmk_PktListGetCount(list), 0u);
        EXPECT_EQ(vmk_PktListGetFirstPkt(list), nullptr);
        EXPECT_EQ(vmksim_PktLiveCount(), live);
        EXPECT_EQ(count_of(vmksim_LogText("vmkernel"), kBad), reports + bad);

        // The pieces given back here are the next ones made (a fresh thread's
        // went with it); the kept packet's bytes are not among them.
        const uint8_t zeros[sizeof frame] = {};
        std::vector<vmk_PktHandle *> next;
        std::vector<uint8_t *> reused;
        for (size_t i = 0; i < own.size(); i++) {
            next.push_back(vmksim_PktCreate(zeros, sizeof zeros, sizeof zeros, 16));
            ASSERT_NE(next.back(), nullptr);
            reused.push_back(vmk_PktFrameMappedPointerGet(next.back()) - 16);
        }
        if (!c.fresh_thread) {
            for (uint8_t *m : own) EXPECT_NE(std::find(reused.begin(), reused.end(), m), reused.end());
        }
        EXPECT_EQ(memcmp(vmk_PktFrameMappedPointerGet(kept), frame, sizeof frame), 0);
        for (vmk_PktHandle *p : next) vmk_PktRelease(p);
        vmk_PktListFree(list);
        EXPECT_EQ(vmksim_PktLiveCount(), live);
    }
    vmk_PktRelease(kept);
}

TEST(PacketReuse, LiveCountFollowsPacketsAcrossThreads)
{
    uint64_t live = vmksim_PktLiveCount();
    std::vector<vmk_PktHandle *> made;
    std::thread maker([&] {
        for (int i = 0; i < 10; i++) made.push_back(vmksim_PktCreate(nullptr, 60, 60, 0));
        vmk_PktRelease(made.back());   // one released where it was made
        made.pop_back();
    });
    maker.join();   // ended with its packets still alive
    EXPECT_EQ(vmksim_PktLiveCount(), live + 9);

    std::thread releaser([&] {
        for (size_t i = 0; i < 4; i++) vmk_PktRelease(made[i]);
        EXPECT_EQ(vmksim_PktLiveCount(), live + 5);
    });
    releaser.join();
    EXPECT_EQ(vmksim_PktLiveCount(), live + 5);
    for (size_t i = 4; i < made.size(); i++) vmk_PktRelease(made[i]);
    EXPECT_EQ(vmksim_PktLiveCount(), live);
}

TEST(RealClock, CyclesFollowTheClockUptime)
{
    ASSERT_FALSE(vmksim_ClockIsVirtual());
    uint64_t last = 0;
    for (int i = 0; i < 1000; i++) {
        uint64_t before_us = vmksim_ClockNowUS();
        uint64_t cycles = vmk_GetTimerCycles();
        uint64_t after_us = vmksim_ClockNowUS();
        ASSERT_GE(cycles, last);
        ASSERT_LE(before_us, vmk_TimerTCToUS(cycles));
        ASSERT_LE(vmk_TimerTCToUS(cycles), after_us);
        last = cycles;
    }
}

}  // namespace
