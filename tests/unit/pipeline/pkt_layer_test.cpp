// The packet layer over the stand-in's packets: private and shared bytes of
// clones and copies, headroom moves, writability, VLAN metadata, list
// operations and list clones with injected failures, the debug prints.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kr_platform_pkt.h"
#include "pipeline_env.h"
#include "vmksim.h"

using namespace pipeline_test;

namespace {

std::vector<uint8_t> numbered(uint32_t len)
{
    std::vector<uint8_t> f(len);
    for (uint32_t i = 0; i < len; i++) f[i] = (uint8_t)(i * 7 + 1);
    return f;
}

std::vector<uint8_t> bytes_of(vmk_PktHandle *pkt)
{
    std::vector<uint8_t> out(kr_platform_packet_length(pkt));
    EXPECT_EQ(kr_platform_copy_unmapped(pkt, (uint32_t)out.size(), 0, out.data()), 0);
    return out;
}

class PktLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        vmksim_PktFailClear();
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        vmksim_PktFailClear();
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked";
    }
    uint64_t live_ = 0;
};

TEST_F(PktLayer, CloneOwnsItsFirstBytesAndSharesTheRest)
{
    struct Case {
        const char *name;
        uint32_t frame, length, headroom, expect_private;
    };
    const Case cases[] = {
        {"default 96 of 200", 200, 0, 0, 96},
        {"default of a 60-byte frame", 60, 0, 0, 60},
        {"150 of 200 with room", 200, 150, 32, 150},
        {"more than the frame", 80, 500, 0, 80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> f = numbered(c.frame);
        vmk_PktHandle *src = make_pkt(f, 40);
        vmk_PktHandle *clone = kr_platform_clone_packet(src, c.length, c.headroom);
        ASSERT_NE(clone, nullptr);
        EXPECT_EQ(kr_platform_packet_length(clone), c.frame);
        EXPECT_EQ(kr_platform_packet_mapped_length(clone), c.expect_private);
        EXPECT_EQ(vmk_PktGetHeadroomLen(clone), c.headroom);
        EXPECT_EQ(bytes_of(clone), f);
        EXPECT_EQ(vmksim_PktSharesData(src, clone), c.expect_private < c.frame);
        EXPECT_EQ(kr_platform_packet_mapped_length(src), 40u) << "the source is not changed";
        EXPECT_GE(vmksim_PktHeaderInvalidations(clone), 1u);
        // The private head is the clone's own: writing it leaves the source alone.
        kr_platform_packet_mac_header(clone)[0] ^= 0xFF;
        EXPECT_EQ(bytes_of(src), f);
        kr_platform_free_packet(clone);
        kr_platform_free_packet(src);
    }
}

TEST_F(PktLayer, CopiesAndTheirFailures)
{
    std::vector<uint8_t> f = numbered(100);
    vmk_PktHandle *src = make_pkt(f);

    // A whole duplicate for 0 and for the frame length.
    for (uint32_t extra : {0u, 100u}) {
        vmk_PktHandle *dup = kr_platform_copy_packet(src, extra);
        ASSERT_NE(dup, nullptr);
        EXPECT_EQ(bytes_of(dup), f);
        EXPECT_FALSE(vmksim_PktSharesData(src, dup));
        EXPECT_EQ(kr_platform_packet_is_writable(dup), 1u);
        kr_platform_free_packet(dup);
    }
    // Any other extra: the frame grows by 'extra' bytes at its front.
    vmk_PktHandle *room = kr_platform_copy_packet(src, 50);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(kr_platform_packet_length(room), 150u);
    std::vector<uint8_t> got = bytes_of(room);
    EXPECT_TRUE(std::equal(f.begin(), f.end(), got.begin() + 50));
    kr_platform_free_packet(room);

    // A 50-byte frame with 50 extra is a plain duplicate, not a copy with room.
    vmk_PktHandle *small = make_pkt(numbered(50));
    vmk_PktHandle *dup = kr_platform_copy_packet(small, 50);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(kr_platform_packet_length(dup), 50u);
    kr_platform_free_packet(dup);
    kr_platform_free_packet(small);

    // Failures leave nothing behind.
    vmksim_PktFailAfter("vmk_PktPartialCopyWithHeadroom", 0, 1);
    EXPECT_EQ(kr_platform_clone_packet(src, 0, 0), nullptr);
    vmksim_PktFailAfter("vmk_PktPullHeadroom", 0, 1);
    EXPECT_EQ(kr_platform_packet_alloc_copy(src, 36), nullptr);
    vmksim_PktFailAfter("vmk_PktDup", 0, 1);
    EXPECT_EQ(kr_platform_copy_packet(src, 0), nullptr);
    vmksim_PktFailAfter("vmk_PktAlloc", 0, 1);
    EXPECT_EQ(kr_platform_packet_alloc(64), nullptr);
    kr_platform_free_packet(src);
}

TEST_F(PktLayer, HeadroomMovesAndWritability)
{
    std::vector<uint8_t> f = numbered(64);
    vmk_PktHandle *pkt = make_pkt(f, ~0u, 8);

    vmk_PktHandle *bare = make_pkt(f);
    EXPECT_EQ(kr_platform_packet_pull(bare, 0), 0) << "a pull of 0 needs no headroom";
    EXPECT_EQ(kr_platform_packet_pull(bare, 1), -1);
    kr_platform_free_packet(bare);

    EXPECT_EQ(kr_platform_packet_pull(pkt, 9), -1);
    EXPECT_EQ(kr_platform_packet_length(pkt), 64u) << "a refused pull changes nothing";
    uint32_t inval = vmksim_PktHeaderInvalidations(pkt);
    EXPECT_EQ(kr_platform_packet_pull(pkt, 8), 0);
    EXPECT_EQ(kr_platform_packet_length(pkt), 72u);
    EXPECT_EQ(vmk_PktGetHeadroomLen(pkt), 0);
    EXPECT_GT(vmksim_PktHeaderInvalidations(pkt), inval);
    EXPECT_EQ(kr_platform_packet_push(pkt, 8), 0);
    EXPECT_EQ(bytes_of(pkt), f);
    EXPECT_EQ(kr_platform_set_pkt_len(pkt, 60), 0);
    EXPECT_EQ(kr_platform_packet_length(pkt), 60u);

    // A clone shares every byte and may not be changed.
    vmk_PktList list = nullptr;
    ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
    vmk_PktList clones = nullptr;
    ASSERT_EQ(kr_platform_pktlist_init(&clones), 0);
    kr_platform_pktlist_enqueue(list, pkt, nullptr);
    ASSERT_EQ(kr_platform_pktlist_clone(clones, list), 0);
    vmk_PktHandle *clone = kr_platform_pktlist_head(clones);
    EXPECT_TRUE(vmksim_PktSharesData(pkt, clone));
    EXPECT_EQ(kr_platform_packet_is_writable(clone), 0u);
    EXPECT_EQ(kr_platform_set_pkt_len(clone, 10), -1);
    EXPECT_EQ(kr_platform_packet_push(clone, 4), -1);
    EXPECT_EQ(kr_platform_packet_pull(clone, 0), -1);
    kr_platform_pktlist_free(clones);
    kr_platform_pktlist_free(list);
    vmk_PktListFree(clones);
    vmk_PktListFree(list);
}

TEST_F(PktLayer, VlanMetadata)
{
    vmk_PktHandle *pkt = make_pkt(numbered(60));
    uint16_t tag = 0;
    EXPECT_EQ(kr_platform_set_hw_vlan_tag(pkt, 0x6005), 0);
    EXPECT_EQ(vmk_PktPriorityGet(pkt), 3);
    EXPECT_EQ(vmk_PktVlanIDGet(pkt), 5);
    EXPECT_EQ(kr_platform_get_hw_vlan_tag(pkt, &tag, nullptr, nullptr), 0u);
    EXPECT_EQ(tag, 0x6005);

    uint32_t result = 9;
    EXPECT_EQ(kr_platform_vlan_decap(pkt, 0, &tag, &result), pkt);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(tag, 0x6005);
    EXPECT_EQ(vmk_PktVlanIDGet(pkt), 0) << "the decap clears the metadata";
    EXPECT_EQ(vmk_PktPriorityGet(pkt), 0);

    // Untagged: only the priority bits, and 1.
    vmk_PktPrioritySet(pkt, 5);
    EXPECT_EQ(kr_platform_get_hw_vlan_tag(pkt, &tag, nullptr, nullptr), 1u);
    EXPECT_EQ(tag, 5 << 13);

    log_clear();
    EXPECT_EQ(kr_platform_get_hw_vlan_tag(nullptr, &tag, nullptr, nullptr), 1u);
    EXPECT_EQ(log_count("PLFMESX_INV_PARAMS kr_platform_get_hw_vlan_tag: Invalid frame"), 1);

    EXPECT_EQ(kr_platform_vlan_encap(pkt, 0, 0xE00A), pkt);
    EXPECT_EQ(vmk_PktVlanIDGet(pkt), 10);
    EXPECT_EQ(vmk_PktPriorityGet(pkt), 7);

    uint32_t port = 0;
    EXPECT_EQ(kr_platform_set_pkt_dev(pkt, &port), -1);
    port = 77;
    EXPECT_EQ(kr_platform_set_pkt_dev(pkt, &port), 0);
    EXPECT_EQ(vmk_PktSrcPortIDGet(pkt), 77u);

    // Removing a frame tag: the addresses move over the four tag bytes, which rq9v's strip takes off.
    std::vector<uint8_t> expect = numbered(60);
    expect.erase(expect.begin() + 12, expect.begin() + 16);
    ASSERT_EQ(kr_platform_strip_vlan_encap(pkt), pkt);
    ASSERT_EQ(vmk_PktFrameLenGet(pkt), 56u);
    std::vector<uint8_t> got(56);
    vmk_PktCopyBytesOut(got.data(), 56, 0, pkt);
    EXPECT_EQ(got, expect);
    vmk_PktRelease(pkt);
}

TEST_F(PktLayer, TruncatedCopyAndMetadataCopy)
{
    std::vector<uint8_t> f = numbered(80);
    vmk_PktHandle *src = make_pkt(f, 30);
    vmk_PktSrcPortIDSet(src, 1234);
    vmk_PktHandle *t = kr_platform_packet_alloc_trunc_copy(src, 10, 50);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(kr_platform_packet_length(t), 50u);
    EXPECT_EQ(vmk_PktSrcPortIDGet(t), 1234u);
    std::vector<uint8_t> got = bytes_of(t);
    EXPECT_TRUE(std::equal(f.begin(), f.begin() + 40, got.begin() + 10)) << "unmapped source bytes copied too";
    kr_platform_free_packet(t);
    EXPECT_EQ(kr_platform_packet_alloc_trunc_copy(src, 60, 50), nullptr) << "offset beyond the length";
    EXPECT_EQ(kr_platform_packet_alloc_trunc_copy(src, 0, 200), nullptr) << "source shorter than asked";
    EXPECT_EQ(kr_platform_packet_alloc_trunc_copy(nullptr, 0, 10), nullptr);

    vmk_PktHandle *to = make_pkt(numbered(20));
    vmk_PktVlanIDSet(src, 42);
    EXPECT_EQ(kr_platform_copy_packet_meta_data(src, to), 0);
    EXPECT_EQ(vmk_PktVlanIDGet(to), 42);
    EXPECT_EQ(kr_platform_copy_packet_meta_data(nullptr, to), 1);
    kr_platform_free_packet(to);
    kr_platform_free_packet(src);

    log_clear();
    kr_platform_free_packet(nullptr);
    EXPECT_EQ(log_count("PLFMESX_INV_PARAMS kr_platform_free_packet Attempting to free NULL packet"), 1);
}

TEST_F(PktLayer, ListOperations)
{
    vmk_PktList list = nullptr;
    vmk_PktList other = nullptr;
    ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
    ASSERT_EQ(kr_platform_pktlist_init(&other), 0);
    vmk_Lock lock = nullptr;
    vmk_SpinlockCreateProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    vmk_NameInitialize(&props.name, "test_list");
    props.type = VMK_SPINLOCK;
    props.domain = VMK_LOCKDOMAIN_INVALID;
    props.rank = VMK_SPINLOCK_UNRANKED;
    ASSERT_EQ(vmk_SpinlockCreate(&props, &lock), VMK_OK);

    // An empty list gives null and leaves the lock free.
    EXPECT_EQ(kr_platform_pktlist_dequeue(list, &lock), nullptr);
    vmk_SpinlockLock(lock);
    vmk_SpinlockUnlock(lock);

    vmk_PktHandle *p[4];
    for (auto &x : p) {
        x = make_pkt(numbered(60));
        kr_platform_pktlist_enqueue(list, x, &lock);
    }
    EXPECT_EQ(kr_platform_pktlist_size(list), 4u);
    EXPECT_EQ(kr_platform_pktlist_next(list, p[3]), nullptr);
    EXPECT_EQ(kr_platform_pktlist_next(list, p[1]), p[2]);

    kr_platform_pktlist_split(list, other, p[2]);
    EXPECT_EQ(kr_platform_pktlist_size(list), 2u);
    EXPECT_EQ(kr_platform_pktlist_size(other), 2u);
    EXPECT_EQ(kr_platform_pktlist_head(other), p[2]);
    EXPECT_EQ(kr_platform_pktlist_check(nullptr, list), 1u);
    EXPECT_EQ(kr_platform_pktlist_check(nullptr, other), 1u);

    // A packet not in the list: the walk ends, nothing moves, 'other' emptied.
    vmk_PktList third = nullptr;
    ASSERT_EQ(kr_platform_pktlist_init(&third), 0);
    kr_platform_pktlist_split(list, third, p[3]);
    EXPECT_EQ(kr_platform_pktlist_size(list), 2u);
    EXPECT_EQ(kr_platform_pktlist_size(third), 0u);

    EXPECT_EQ(kr_platform_pktlist_dequeue(other, nullptr), p[2]);
    EXPECT_EQ(kr_platform_pktlist_dequeue(other, nullptr), p[3]);
    kr_platform_pktlist_insert_before(list, p[1], p[2]);
    kr_platform_pktlist_insert_before(list, nullptr, p[3]);   // not found: at the end
    EXPECT_EQ(kr_platform_pktlist_head(list), p[0]);
    EXPECT_EQ(kr_platform_pktlist_next(list, p[0]), p[2]);
    EXPECT_EQ(kr_platform_pktlist_next(list, p[1]), p[3]);
    EXPECT_EQ(kr_platform_pktlist_dequeue(list, &lock), p[0]);
    kr_platform_free_packet(p[0]);

    char info[120];
    kr_platform_pktlist_info(list, info, sizeof info);
    EXPECT_NE(std::string(info).find("packets 3  empty 0"), std::string::npos) << info;

    kr_platform_pktlist_free(list);
    EXPECT_EQ(kr_platform_pktlist_is_empty(list), 1u);
    vmk_SpinlockDestroy(lock);
    for (vmk_PktList l : {list, other, third}) vmk_PktListFree(l);
}

TEST_F(PktLayer, Iterators)
{
    vmk_PktList list = nullptr;
    ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
    vmk_PktHandle *a = make_pkt(numbered(20));
    vmk_PktHandle *b = make_pkt(numbered(20));
    vmk_PktHandle *c = make_pkt(numbered(20));
    vmk_PktHandle *d = make_pkt(numbered(20));
    kr_platform_pktlist_enqueue(list, a, nullptr);
    kr_platform_pktlist_enqueue(list, c, nullptr);

    alignas(16) uint8_t storage[VMK_PKTLIST_ITER_STACK_SIZE];
    ASSERT_LE(vmk_PktListIterSizeOf(), sizeof storage);
    auto *it = reinterpret_cast<vmk_PktListIter>(storage);
    ASSERT_EQ(kr_platform_iter_start(it, list), VMK_OK);
    EXPECT_EQ(kr_platform_iter_get_pkt(it), a);
    EXPECT_EQ(kr_platform_iter_insert_after(it, b), VMK_OK);   // a b c, on b
    EXPECT_EQ(kr_platform_iter_get_pkt(it), b);
    EXPECT_EQ(kr_platform_iter_move(it), VMK_OK);
    vmk_PktHandle *old = nullptr;
    EXPECT_EQ(kr_platform_iter_replace(it, d, &old), VMK_OK);   // a b d
    EXPECT_EQ(old, c);
    vmk_PktHandle *removed = nullptr;
    EXPECT_EQ(kr_platform_iter_remove_pkt(it, &removed), VMK_OK);   // a b, at the end
    EXPECT_EQ(removed, d);
    EXPECT_EQ(kr_platform_iter_get_pkt(it), nullptr);
    EXPECT_NE(kr_platform_iter_move(it), VMK_OK);
    EXPECT_EQ(kr_platform_pktlist_size(list), 2u);
    EXPECT_EQ(kr_platform_pktlist_check(nullptr, list), 1u);
    EXPECT_EQ(kr_platform_pktlist_next(list, a), b);
    EXPECT_EQ(kr_platform_pktlist_next(list, b), nullptr);
    kr_platform_free_packet(c);
    kr_platform_free_packet(d);
    kr_platform_pktlist_free(list);
    vmk_PktListFree(list);
}

TEST_F(PktLayer, ListClones)
{
    vmk_PktList src = nullptr;
    vmk_PktList dst = nullptr;
    ASSERT_EQ(kr_platform_pktlist_init(&src), 0);
    ASSERT_EQ(kr_platform_pktlist_init(&dst), 0);
    EXPECT_EQ(kr_platform_pktlist_clone(dst, src), 0) << "an empty source";
    EXPECT_EQ(kr_platform_pktlist_size(dst), 0u);
    for (int i = 0; i < 4; i++) kr_platform_pktlist_enqueue(src, make_pkt(numbered(200)), nullptr);

    // The third clone fails: the first two are released again.
    vmksim_PktFailAfter("vmk_PktClone", 2, 1);
    EXPECT_EQ(kr_platform_pktlist_clone(dst, src), -1);
    EXPECT_EQ(kr_platform_pktlist_size(dst), 0u);
    EXPECT_EQ(vmksim_PktLiveCount(), live_ + 4);

    EXPECT_EQ(kr_platform_pktlist_clone_by_pktlen(dst, src, 0, 16), 0);
    EXPECT_EQ(kr_platform_pktlist_size(dst), 4u);
    vmk_PktHandle *copy = kr_platform_pktlist_head(dst);
    EXPECT_EQ(kr_platform_packet_mapped_length(copy), 96u);
    EXPECT_EQ(vmk_PktGetHeadroomLen(copy), 16);
    EXPECT_EQ(kr_platform_packet_is_writable(copy), 1u);

    kr_platform_pktlist_free(dst);
    kr_platform_pktlist_free(src);
    vmk_PktListFree(src);
    vmk_PktListFree(dst);
}

TEST_F(PktLayer, HostLogDumps)
{
    const std::string before = vmksim_LogText("dravik");
    vmk_PktHandle *p14 = make_pkt(numbered(14));
    printk_platform_packet_mac_header(p14, 64, 0);
    vmk_PktHandle *p13 = make_pkt(numbered(13));
    printk_platform_packet_mac_header(p13, 64, 0);
    printk_platform_packet_mac_header(nullptr, 64, 0);
    std::string text = vmksim_LogText("dravik").substr(before.size());
    EXPECT_NE(text.find("DA 01:08:0f:16:1d:24  SA 2b:32:39:40:47:4e  type 555c"), std::string::npos) << text;
    EXPECT_NE(text.find("    00000: 01 08 0f 16 1d 24 2b 32 39 40 47 4e 55 5c \n"), std::string::npos) << text;
    EXPECT_NE(text.find("length 13 too small"), std::string::npos) << text;
    EXPECT_NE(text.find("BUG: printk_platform_packet_mac_header(NULL)"), std::string::npos);
    EXPECT_EQ(text.find("00000: 01 08 0f 16 1d 24 2b 32 39 40 47 4e 55\n"), std::string::npos)
        << "the 13-byte frame gets no dump";

    char info[160];
    kr_platform_pkt_info(p14, info, sizeof info);
    EXPECT_NE(std::string(info).find("len (14), buflen (14), mapped (14)"), std::string::npos) << info;
    kr_platform_free_packet(p14);
    kr_platform_free_packet(p13);
}

}  // namespace
