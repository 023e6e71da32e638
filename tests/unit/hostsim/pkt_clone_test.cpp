// A clone shares the frame and carries the metadata, but starts read-only,
// unlisted and without the source's header invalidations, whatever the
// reused handle under it held before; a bad argument or an injected failure
// gives its status and leaves nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "vmkapi_pkt.h"
#include "vmksim.h"

namespace {

TEST(PacketClone, CarriesFrameAndMetadataButNotListOrInvalidations)
{
    const uint8_t frame[64] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0, 0, 0, 0, 1, 0x08, 0x00};
    uint64_t live = vmksim_PktLiveCount();
    // Leave handles with a list link and invalidations for reuse.
    for (int i = 0; i < 4; i++) {
        vmk_PktHandle *p = vmksim_PktCreate(frame, sizeof frame, sizeof frame, 16);
        ASSERT_NE(p, nullptr);
        vmk_PktHeaderInvalidateIndex(p, 0);
        vmk_PktRelease(p);
    }
    vmk_PktHandle *src = vmksim_PktCreate(frame, sizeof frame, 32, 16);
    ASSERT_NE(src, nullptr);
    vmk_PktVlanIDSet(src, 300);
    vmk_PktPrioritySet(src, 5);
    vmk_PktSrcPortIDSet(src, 77);
    vmk_PktSetMustCsum(src);
    vmk_PktSetLargeTcpPacket(src, 1400);
    vmk_PktSetEncapsulatedFrame(src);
    vmk_PktHeaderInvalidateIndex(src, 0);
    vmk_PktList list = nullptr;
    ASSERT_EQ(vmk_PktListAlloc(&list), VMK_OK);
    vmk_PktListInit(list);
    vmk_PktListAppendPkt(list, src);
    vmk_PktHandle *other = vmksim_PktCreate(frame, 60, 60, 0);
    vmk_PktListAppendPkt(list, other);   // src now links to it

    vmk_PktHandle *c = nullptr;
    ASSERT_EQ(vmk_PktClone(src, &c), VMK_OK);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(vmk_PktFrameLenGet(c), sizeof frame);
    EXPECT_EQ(vmk_PktFrameMappedLenGet(c), 32u);
    EXPECT_EQ(vmk_PktFrameMappedPointerGet(c), vmk_PktFrameMappedPointerGet(src));   // shared, not copied
    EXPECT_EQ(vmk_PktGetHeadroomLen(c), 16u);
    EXPECT_EQ(vmk_PktVlanIDGet(c), 300u);
    EXPECT_EQ(vmk_PktPriorityGet(c), 5u);
    EXPECT_EQ(vmk_PktSrcPortIDGet(c), 77u);
    EXPECT_TRUE(vmk_PktIsMustCsum(c));
    EXPECT_TRUE(vmk_PktIsLargeTcpPacket(c));
    EXPECT_EQ(vmk_PktGetLargeTcpPacketMss(c), 1400u);
    EXPECT_TRUE(vmk_PktIsEncapsulatedFrame(c));
    EXPECT_EQ(vmksim_PktHeaderInvalidations(c), 0u);
    EXPECT_EQ(vmk_PktIsBufDescWritable(c), VMK_FALSE);

    // Listed alone, the clone is the whole list: it took no link from src.
    vmk_PktList solo = nullptr;
    ASSERT_EQ(vmk_PktListAlloc(&solo), VMK_OK);
    vmk_PktListInit(solo);
    vmk_PktListAppendPkt(solo, c);
    EXPECT_EQ(vmk_PktListGetCount(solo), 1u);
    EXPECT_EQ(vmk_PktListPopFirstPkt(solo), c);
    EXPECT_EQ(vmk_PktListPopFirstPkt(solo), nullptr);

    // The pieces outlive the source while the clone holds them.
    vmk_PktListReleaseAllPkts(list);
    EXPECT_EQ(memcmp(vmk_PktFrameMappedPointerGet(c), frame, 32), 0);
    vmk_PktRelease(c);
    vmk_PktListFree(list);
    vmk_PktListFree(solo);
    EXPECT_EQ(vmksim_PktLiveCount(), live);
}

// A clone takes every piece of a frame made of several: the same bytes in
// the same order, still there once the packets it was cloned from are gone.
TEST(PacketClone, SharesEveryPieceByteForByte)
{
    uint8_t frame[200];
    for (uint32_t i = 0; i < sizeof frame; i++) frame[i] = (uint8_t)(i * 7 + 3);
    struct Case {
        const char *name;
        uint32_t mapped;   // of the packet made first
        uint32_t head;     // >0: clone a partial copy of it with this many own bytes
        uint32_t pieces;   // of the packet cloned
    };
    const Case cases[] = {
        {"one piece", sizeof frame, 0, 1},
        {"mapped part and rest", 60, 0, 2},
        {"own head and two shared pieces", 60, 20, 3},
    };
    uint64_t live = vmksim_PktLiveCount();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vmk_PktHandle *made = vmksim_PktCreate(frame, sizeof frame, c.mapped, 8);
        ASSERT_NE(made, nullptr);
        vmk_PktHandle *src = made;
        if (c.head != 0) {
            ASSERT_EQ(vmk_PktPartialCopyWithHeadroom(made, c.head, 4, &src), VMK_OK);
        }
        vmk_PktFrag frag{};
        ASSERT_EQ(vmk_PktFragGet(src, &frag, (uint16_t)(c.pieces - 1)), VMK_OK);
        ASSERT_EQ(vmk_PktFragGet(src, &frag, (uint16_t)c.pieces), VMK_NOT_FOUND);

        vmk_PktHandle *clone = nullptr;
        ASSERT_EQ(vmk_PktClone(src, &clone), VMK_OK);
        if (src != made) vmk_PktRelease(src);
        vmk_PktRelease(made);
        // Pieces given back would be reused (and zeroed) by the next packets.
        vmk_PktHandle *reuse[2] = {vmksim_PktCreate(nullptr, sizeof frame, c.mapped, 8),
                                   vmksim_PktCreate(nullptr, sizeof frame, 20, 4)};
        EXPECT_EQ(vmk_PktFrameLenGet(clone), sizeof frame);
        EXPECT_EQ(vmk_PktFragGet(clone, &frag, (uint16_t)(c.pieces - 1)), VMK_OK);
        EXPECT_EQ(vmk_PktFragGet(clone, &frag, (uint16_t)c.pieces), VMK_NOT_FOUND);
        uint8_t out[sizeof frame] = {};
        ASSERT_EQ(vmk_PktCopyBytesOut(out, sizeof out, 0, clone), VMK_OK);
        EXPECT_EQ(memcmp(out, frame, sizeof frame), 0);
        vmk_PktRelease(clone);
        for (vmk_PktHandle *p : reuse) vmk_PktRelease(p);
    }
    EXPECT_EQ(vmksim_PktLiveCount(), live);
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST(PacketClone, BadArgumentsAndInjectedFailuresGiveTheirStatusAndLeaveNothing)
{
    const uint8_t frame[60] = {0x02, 0, 0, 0, 0, 9};
    vmk_PktHandle *src = vmksim_PktCreate(frame, sizeof frame, sizeof frame, 0);
    ASSERT_NE(src, nullptr);
    // No live packet's magic. (A released handle would do too, but under
    // AddressSanitizer the cache keeps it poisoned: reading it is the fault.)
    vmk_PktHandle forged{};
    vmk_PktHandle *gone = &forged;
    vmk_PktHandle *const kUntouched = reinterpret_cast<vmk_PktHandle *>(uintptr_t{0x10});
    struct Case {
        const char *name;
        vmk_PktHandle *pkt;
        bool no_result;        // a null result pointer
        int inject;            // 1: vmksim_FailNext, 2: vmksim_PktFailAfter
        VMK_ReturnStatus status;
        vmk_PktHandle *result;   // what *clone holds afterwards
        const char *report;      // a line the host log gains, or null
    };
    const Case cases[] = {
        {"null packet", nullptr, false, 0, VMK_BAD_PARAM, kUntouched, "vmk_PktClone: null packet"},
        {"no live packet", gone, false, 0, VMK_BAD_PARAM, kUntouched, "vmk_PktClone: bad packet"},
        {"null result", src, true, 0, VMK_BAD_PARAM, kUntouched, nullptr},
        {"failure injected for the next call", src, false, 1, VMK_NO_MEMORY, nullptr, nullptr},
        {"failure injected after no pass", src, false, 2, VMK_NO_MEMORY, nullptr, nullptr},
    };
    uint64_t live = vmksim_PktLiveCount();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        size_t reports = c.report != nullptr ? count_of(vmksim_LogText("vmkernel"), c.report) : 0;
        if (c.inject == 1) vmksim_FailNext("vmk_PktClone", VMK_NO_MEMORY);
        if (c.inject == 2) vmksim_PktFailAfter("vmk_PktClone", 0, 1);
        vmk_PktHandle *out = kUntouched;
        EXPECT_EQ(vmk_PktClone(c.pkt, c.no_result ? nullptr : &out), c.status);
        EXPECT_EQ(out, c.result);
        EXPECT_EQ(vmksim_PktLiveCount(), live);
        if (c.report != nullptr) {
            EXPECT_EQ(count_of(vmksim_LogText("vmkernel"), c.report), reports + 1);
        }
        // Whatever was injected is used up: the next clone is made.
        vmk_PktHandle *next = nullptr;
        ASSERT_EQ(vmk_PktClone(src, &next), VMK_OK);
        EXPECT_EQ(vmksim_PktLiveCount(), live + 1);
        vmk_PktRelease(next);
    }

    // A thread that has released nothing yet clones into a new handle.
    std::thread fresh([&] {
        vmk_PktHandle *c = nullptr;
        ASSERT_EQ(vmk_PktClone(src, &c), VMK_OK);
        EXPECT_TRUE(vmksim_PktSharesData(c, src));
        EXPECT_EQ(vmk_PktFrameLenGet(c), sizeof frame);
        EXPECT_EQ(vmksim_PktLiveCount(), live + 1);
        vmk_PktRelease(c);
    });
    fresh.join();
    EXPECT_EQ(vmksim_PktLiveCount(), live);
    vmk_PktRelease(src);
}

}  // namespace
