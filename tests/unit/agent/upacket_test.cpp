#include <gtest/gtest.h>

#include <cstring>

#include "agent_env.h"
#include "kr_upacket.h"

namespace {

class Packets : public ::testing::Test {
protected:
    void SetUp() override
    {
        agent_env::infra_once();
        ASSERT_EQ(kr_platform_packet_heap_init(), 0);
        ASSERT_EQ(kr_upacket_pool_init(), 0);
        for (auto &p : p_) {
            p = kr_alloc_upacket();
            ASSERT_NE(p, nullptr);
        }
        kr_upacket_queue_init(&q_);
        kr_upacket_queue_init(&other_);
    }
    void TearDown() override
    {
        for (auto *p : p_)
            if (p != nullptr && p->nxt == nullptr && !in(q_, p) && !in(other_, p)) kr_free_upacket(p);
        kr_upacket_queue_purge(&q_);
        kr_upacket_queue_purge(&other_);
        EXPECT_EQ(kr_upacket_pool->total_objects, kr_upacket_pool->avail_objects);
        kr_upacket_pool_exit();
        kr_platform_packet_heap_exit();
    }
    static bool in(const kr_upacket_queue_t &q, const kr_upacket_t *p)
    {
        for (kr_upacket_t *x = q.head; x != nullptr; x = x->nxt)
            if (x == p) return true;
        return false;
    }
    std::vector<kr_upacket_t *> order(const kr_upacket_queue_t &q)
    {
        std::vector<kr_upacket_t *> v;
        for (kr_upacket_t *x = q.head; x != nullptr; x = x->nxt) v.push_back(x);
        EXPECT_EQ(v.size(), q.count);
        EXPECT_EQ(q.tail, v.empty() ? nullptr : v.back());
        return v;
    }
    kr_upacket_t *p_[4] = {};
    kr_upacket_queue_t q_, other_;
};

TEST_F(Packets, QueuesRefuseLinkedDescriptorsAndKeepHeadTailCount)
{
    kr_upacket_t *a = p_[0], *b = p_[1], *c = p_[2], *d = p_[3];
    EXPECT_EQ(a->refcount, 1u);
    kr_upacket_enqueue(&q_, a);
    kr_upacket_enqueue(&q_, b);
    kr_upacket_enqueue(&q_, b);              // the tail again
    kr_upacket_enqueue(&other_, a);          // linked in q_
    EXPECT_EQ(order(q_), (std::vector<kr_upacket_t *>{a, b}));
    EXPECT_TRUE(kr_upacket_queue_empty(&other_));

    kr_upacket_insqueue(a, c, &q_);          // before the head
    EXPECT_EQ(order(q_), (std::vector<kr_upacket_t *>{c, a, b}));
    kr_upacket_insqueue(d, d, &q_);          // before one that is not queued
    EXPECT_EQ(order(q_), (std::vector<kr_upacket_t *>{c, a, b}));
    kr_upacket_insqueue(b, d, &q_);
    EXPECT_EQ(order(q_), (std::vector<kr_upacket_t *>{c, a, d, b}));

    EXPECT_EQ(kr_upacket_dequeue(&q_), c);
    EXPECT_EQ(c->nxt, nullptr);
    kr_upacket_requeue(c, &q_);
    EXPECT_EQ(order(q_), (std::vector<kr_upacket_t *>{c, a, d, b}));
    for (int i = 0; i < 4; i++) kr_upacket_dequeue(&q_);
    EXPECT_EQ(q_.head, nullptr);
    EXPECT_EQ(q_.tail, nullptr);
    EXPECT_EQ(q_.count, 0u);
    EXPECT_EQ(kr_upacket_dequeue(&q_), nullptr);
    EXPECT_EQ(kr_upacket_dequeue(nullptr), nullptr);
}

TEST_F(Packets, ReplicaPointsAtTheSameOffsetsOfALongerBuffer)
{
    kr_upacket_t *a = p_[0];
    a->pkt = kr_platform_alloc_packet(200);
    a->pkt_size = 200;
    for (int i = 0; i < 200; i++) a->pkt[i] = uint8_t(i);
    a->data_start = a->pkt + 10;
    a->network_start = a->pkt + 32;
    a->mac_start = a->pkt + 10;
    a->length = 150;
    kr_upacket_t *r = kr_replicate_upacket(a);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->pkt, a->pkt);
    EXPECT_EQ(r->replica, 1);
    EXPECT_EQ(r->refcount, 1u);
    EXPECT_EQ(r->data_start - r->pkt, 10);
    EXPECT_EQ(r->network_start - r->pkt, 32);
    EXPECT_EQ(r->mac_start - r->pkt, 10);
    EXPECT_EQ(r->length, 150u);
    EXPECT_EQ(memcmp(r->pkt, a->pkt, 200), 0);
    for (int i = 200; i < 216; i++) EXPECT_EQ(r->pkt[i], 0) << "16 zero bytes behind the copy";
    kr_upacket_release(r);
    kr_platform_free_packet(a->pkt);
    a->pkt = nullptr;
}

TEST_F(Packets, PoolStopsAtItsLimit)
{
    std::vector<kr_upacket_t *> taken;
    for (;;) {
        kr_upacket_t *p = kr_alloc_upacket();
        if (p == nullptr) break;
        taken.push_back(p);
        ASSERT_LT(taken.size(), 3000u);
    }
    EXPECT_GE(taken.size() + 4, KR_UPACKET_POOL_MAX);
    for (kr_upacket_t *p : taken) kr_free_upacket(p);
    kr_upacket_t *again = kr_alloc_upacket();
    EXPECT_NE(again, nullptr) << "free descriptors are taken again";
    kr_free_upacket(again);
}

}  // namespace
