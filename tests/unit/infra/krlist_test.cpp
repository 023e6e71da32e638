#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "krheap.h"
#include "krlist.h"
#include "krmempool.h"

namespace {

// A caller's record with its element embedded at the start.
struct Rec {
    kr_list_element_t el;
    int value;
};

int cmp_int(void *existing, void *data) { return *static_cast<int *>(existing) - *static_cast<int *>(data); }

class List : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(kr_heap_init(), 0);
        ASSERT_EQ(kr_mempool_init(), 0);
        ASSERT_EQ(kr_list_init(), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(kr_list_exit(), 0);
        EXPECT_EQ(kr_mempool_exit(), 0);
        kr_heap_exit(1);
    }

    static uint32_t avail() { return krlist_element_pool->avail_objects; }

    // The data of every element, head to tail, with the links checked both ways.
    static std::vector<void *> contents(kr_list_t *list)
    {
        std::vector<void *> out;
        kr_list_element_t *prev = nullptr;
        for (kr_list_element_t *e = list->head; e != nullptr; prev = e, e = e->next) {
            EXPECT_EQ(e->prev, prev);
            EXPECT_EQ(e->list, list);
            out.push_back(e->data);
        }
        EXPECT_EQ(list->tail, prev);
        EXPECT_EQ(out.size(), list->count);
        return out;
    }

    static std::vector<int> ints(kr_list_t *list)
    {
        std::vector<int> out;
        for (void *d : contents(list)) out.push_back(*static_cast<int *>(d));
        return out;
    }
};

TEST_F(List, InitCreatesPoolsAndMasterList)
{
    EXPECT_STREQ(krlist_element_pool->name, "krlist_elements");
    EXPECT_STREQ(krlist_header_pool->name, "krlist_headers");
    EXPECT_EQ(krlist_element_pool->max, 1000000u);
    EXPECT_EQ(krlist_header_pool->max, 1000000u);
    kr_list_t *q = kr_list_get_listQ();
    EXPECT_EQ(q->flags, KR_LIST_VALID | KR_LIST_INTERRUPT_SAFE);
    EXPECT_EQ(q->id, 0u);
    EXPECT_EQ(q->max, 0u);
    EXPECT_STREQ(q->name, "(unknown)");
    EXPECT_EQ(kr_list_get_kr_list_ID(), 1u);
}

TEST_F(List, CreateMasksFlagsNumbersAndRegistersNamedLists)
{
    kr_list_t *q = kr_list_get_listQ();
    kr_list_t a, b;
    const uint32_t id = kr_list_get_kr_list_ID();
    ASSERT_EQ(kr_list_create(&a, 0, "alpha", 0xFFFF), &a);
    ASSERT_EQ(kr_list_create(&b, 0, nullptr, 0), &b);
    EXPECT_EQ(a.id, id);
    EXPECT_EQ(b.id, id + 1);
    EXPECT_EQ(a.flags, 0xFF0C | KR_LIST_VALID);
    EXPECT_EQ(b.flags, KR_LIST_VALID);
    EXPECT_STREQ(b.name, "(unknown)");
    EXPECT_EQ(a.info, kr_list_info_default);
    EXPECT_EQ(kr_list_get_action(&a), &kr_list_action_vectors_default);

    EXPECT_EQ(contents(q), std::vector<void *>{&a});
    EXPECT_EQ(a.link.list, q);
    EXPECT_EQ(b.link.list, nullptr);

    kr_list_t *pooled = kr_list_create(nullptr, 10, "pooled", 0);
    ASSERT_NE(pooled, nullptr);
    EXPECT_EQ(pooled->flags, KR_LIST_VALID | KR_LIST_POOLED);
    EXPECT_EQ(contents(q), (std::vector<void *>{&a, pooled}));
    const uint32_t headers = krlist_header_pool->avail_objects;
    kr_list_destroy(pooled);
    EXPECT_EQ(krlist_header_pool->avail_objects, headers + 1);

    kr_list_destroy(&a);
    kr_list_destroy(&b);
    EXPECT_EQ(a.flags, 0);
    EXPECT_EQ(q->count, 0u);
    // An invalid list refuses and a second destroy does nothing.
    EXPECT_EQ(kr_list_action_vectors_default.enqueue(&a, nullptr, nullptr), 0);
    kr_list_destroy(&a);
    EXPECT_EQ(q->count, 0u);
}

TEST_F(List, BoundedListRefusesPastMaxAndReturnsTheElementItTook)
{
    kr_list_t q;
    ASSERT_NE(kr_list_create(&q, 256, nullptr, KR_LIST_AUTOMATIC), nullptr);
    static int data[257];
    for (int i = 0; i < 256; i++) ASSERT_EQ(q.actions->enqueue(&q, nullptr, &data[i]), 1);
    const uint32_t before = avail();
    EXPECT_EQ(q.actions->enqueue(&q, nullptr, &data[256]), 0);
    EXPECT_EQ(q.actions->requeue(&q, nullptr, &data[256]), 0);
    EXPECT_EQ(avail(), before);
    EXPECT_EQ(q.count, 256u);

    // Draining an automatic list gives every element back.
    for (int i = 0; i < 256; i++) ASSERT_EQ(q.actions->dequeue(&q), &data[i]);
    EXPECT_EQ(q.actions->dequeue(&q), nullptr);
    EXPECT_EQ(avail(), krlist_element_pool->total_objects);
    kr_list_destroy(&q);
}

TEST_F(List, CallerElementsAreRefusedWhileOnAList)
{
    kr_list_t a, b;
    kr_list_create(&a, 0, nullptr, 0);
    kr_list_create(&b, 0, nullptr, 0);
    Rec r{};
    EXPECT_EQ(a.actions->enqueue(&a, &r.el, &r), 1);
    EXPECT_EQ(b.actions->enqueue(&b, &r.el, &r), 0);
    EXPECT_EQ(a.actions->enqueue(&a, nullptr, &r), 0);   // not automatic: an element is needed
    EXPECT_EQ(b.count, 0u);
    EXPECT_EQ(a.actions->dequeue(&a), &r);
    EXPECT_EQ(r.el.list, nullptr);
    EXPECT_EQ(r.el.next, nullptr);
    EXPECT_EQ(b.actions->enqueue(&b, &r.el, &r), 1);
    b.actions->dequeue(&b);
    kr_list_destroy(&a);
    kr_list_destroy(&b);
}

TEST_F(List, RequeuedDataComesOutFirst)
{
    kr_list_t q;
    kr_list_create(&q, 0, nullptr, KR_LIST_AUTOMATIC);
    int x = 1, y = 2, z = 3;
    q.actions->enqueue(&q, nullptr, &x);
    q.actions->requeue(&q, nullptr, &y);
    q.actions->enqueue(&q, nullptr, &z);
    EXPECT_EQ(ints(&q), (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(q.actions->dequeue(&q), &y);
    EXPECT_EQ(q.actions->dequeue(&q), &x);
    EXPECT_EQ(q.actions->dequeue(&q), &z);
    kr_list_destroy(&q);
}

TEST_F(List, SortedInsertRefusesDuplicates)
{
    struct Case {
        const char *name;
        bool automatic;
    };
    for (const Case &c : {Case{"caller elements", false}, Case{"automatic", true}}) {
        SCOPED_TRACE(c.name);
        kr_list_t l;
        kr_list_create(&l, 0, nullptr, c.automatic ? KR_LIST_AUTOMATIC : 0);
        Rec r[6] = {};
        int v[6] = {5, 1, 3, 4, 3, 0};
        auto el = [&](int i) { return c.automatic ? nullptr : &r[i].el; };
        for (int i = 0; i < 3; i++) ASSERT_EQ(l.actions->insert(&l, el(i), &v[i], cmp_int), 1);
        EXPECT_EQ(ints(&l), (std::vector<int>{1, 3, 5}));
        EXPECT_EQ(l.actions->insert(&l, el(3), &v[3], cmp_int), 1);
        EXPECT_EQ(ints(&l), (std::vector<int>{1, 3, 4, 5}));
        const uint32_t before = avail();
        EXPECT_EQ(l.actions->insert(&l, el(4), &v[4], cmp_int), 0);
        EXPECT_EQ(l.actions->insert(&l, el(5), &v[5], nullptr), 0);
        EXPECT_EQ(avail(), before);
        EXPECT_EQ(r[4].el.list, nullptr);
        EXPECT_EQ(l.actions->insert(&l, el(5), &v[5], cmp_int), 1);   // new head
        EXPECT_EQ(ints(&l), (std::vector<int>{0, 1, 3, 4, 5}));
        while (l.actions->dequeue(&l) != nullptr) {}
        kr_list_destroy(&l);
    }
    EXPECT_EQ(avail(), krlist_element_pool->total_objects);
}

TEST_F(List, RemoveByElementOrData)
{
    kr_list_t a, b;
    kr_list_create(&a, 0, nullptr, 0);
    kr_list_create(&b, 0, nullptr, 0);
    Rec r[3] = {};
    for (Rec &x : r) a.actions->enqueue(&a, &x.el, &x);
    Rec other{};
    b.actions->enqueue(&b, &other.el, &other);
    int stranger = 0;

    EXPECT_EQ(a.actions->remove(&a, nullptr, &stranger), nullptr);
    EXPECT_EQ(a.actions->remove(&a, nullptr, nullptr), nullptr);
    EXPECT_EQ(a.actions->remove(&a, &other.el, nullptr), nullptr);   // on another list
    EXPECT_EQ(contents(&a), (std::vector<void *>{&r[0], &r[1], &r[2]}));

    EXPECT_EQ(a.actions->remove(&a, nullptr, &r[1]), &r[1]);
    EXPECT_EQ(r[1].el.list, nullptr);
    EXPECT_EQ(a.actions->remove(&a, &r[2].el, nullptr), &r[2]);
    EXPECT_EQ(contents(&a), (std::vector<void *>{&r[0]}));
    EXPECT_EQ(a.actions->remove(&a, &r[0].el, nullptr), &r[0]);
    EXPECT_EQ(a.actions->remove(&a, &r[0].el, nullptr), nullptr);   // empty
    b.actions->dequeue(&b);
    kr_list_destroy(&a);
    kr_list_destroy(&b);
}

TEST_F(List, LookupUsesATemporaryElementOnAutomaticLists)
{
    kr_list_t l;
    kr_list_create(&l, 0, nullptr, KR_LIST_AUTOMATIC);
    int v[3] = {10, 20, 30};
    for (int &x : v) l.actions->enqueue(&l, nullptr, &x);
    const uint32_t before = avail();
    int key = 20, missing = 25;
    EXPECT_EQ(l.actions->lookup(&l, nullptr, &key, nullptr), nullptr);
    EXPECT_EQ(avail(), before);
    EXPECT_EQ(l.actions->lookup(&l, nullptr, &key, cmp_int), &v[1]);
    EXPECT_EQ(l.actions->lookup(&l, nullptr, &missing, cmp_int), nullptr);
    EXPECT_EQ(avail(), before);
    EXPECT_EQ(l.count, 3u);

    // A plain list needs the caller's element to carry the key.
    kr_list_t p;
    kr_list_create(&p, 0, nullptr, 0);
    Rec r{};
    p.actions->enqueue(&p, &r.el, &v[2]);
    kr_list_element_t keyel{};
    int k30 = 30;
    EXPECT_EQ(p.actions->lookup(&p, nullptr, &k30, cmp_int), nullptr);
    EXPECT_EQ(p.actions->lookup(&p, &keyel, &k30, cmp_int), &v[2]);
    p.actions->dequeue(&p);
    kr_list_destroy(&p);
    while (l.actions->dequeue(&l) != nullptr) {}
    kr_list_destroy(&l);
}

// A replacement enqueue that counts, keeping the other default actions.
int counted_enqueues = 0;
int counting_enqueue(kr_list_t *list, kr_list_element_t *element, void *data)
{
    counted_enqueues++;
    return kr_list_action_vectors_default.enqueue(list, element, data);
}

TEST_F(List, OwnActionVectorKeepsDefaultsInEmptySlots)
{
    kr_list_t l;
    kr_list_create(&l, 0, nullptr, KR_LIST_AUTOMATIC);
    kr_list_actions_t mine = {};
    mine.enqueue = counting_enqueue;
    EXPECT_EQ(kr_list_set_action(&l, &mine), 1);
    EXPECT_EQ(kr_list_get_action(&l), &mine);
    EXPECT_EQ(mine.dequeue, kr_list_action_vectors_default.dequeue);
    EXPECT_EQ(mine.lookup, kr_list_action_vectors_default.lookup);
    int x = 1;
    counted_enqueues = 0;
    EXPECT_EQ(l.actions->enqueue(&l, nullptr, &x), 1);
    EXPECT_EQ(counted_enqueues, 1);
    EXPECT_EQ(l.actions->dequeue(&l), &x);

    EXPECT_EQ(kr_list_set_action(&l, nullptr), 1);
    EXPECT_EQ(kr_list_get_action(&l), &kr_list_action_vectors_default);
    EXPECT_EQ(kr_list_set_action(nullptr, &mine), 0);
    EXPECT_EQ(kr_list_get_action(nullptr), nullptr);
    kr_list_destroy(&l);
}

TEST_F(List, MergeAppendsAndRehomes)
{
    kr_list_t to, from;
    kr_list_create(&to, 5, nullptr, 0);
    kr_list_create(&from, 0, nullptr, 0);
    Rec r[5] = {};
    to.actions->enqueue(&to, &r[0].el, &r[0]);
    for (int i = 1; i < 4; i++) from.actions->enqueue(&from, &r[i].el, &r[i]);
    EXPECT_EQ(kr_list_merge(&to, &from), 1);
    EXPECT_EQ(contents(&to), (std::vector<void *>{&r[0], &r[1], &r[2], &r[3]}));
    EXPECT_EQ(from.count, 0u);
    EXPECT_EQ(from.head, nullptr);
    EXPECT_EQ(from.tail, nullptr);
    EXPECT_EQ(kr_list_merge(&to, &from), 1);   // empty from

    // Into an empty list the chain becomes the whole list.
    kr_list_t empty;
    kr_list_create(&empty, 0, nullptr, 0);
    EXPECT_EQ(kr_list_merge(&empty, &to), 1);
    EXPECT_EQ(contents(&empty), (std::vector<void *>{&r[0], &r[1], &r[2], &r[3]}));
    while (empty.actions->dequeue(&empty) != nullptr) {}
    kr_list_destroy(&empty);
    kr_list_destroy(&to);
    kr_list_destroy(&from);
}

TEST_F(List, MergeRefusals)
{
    kr_list_actions_t own = {};
    struct Case {
        const char *name;
        uint16_t to_flags, from_flags;
        uint16_t to_max;
        bool own_vector;
    };
    const Case cases[] = {
        {"one automatic", 0, KR_LIST_AUTOMATIC, 0, false},
        {"the other automatic", KR_LIST_AUTOMATIC, 0, 0, false},
        {"max below both counts", 0, 0, 3, false},
        {"own action vector", 0, 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_list_t to, from;
        kr_list_create(&to, c.to_max, nullptr, c.to_flags);
        kr_list_create(&from, 0, nullptr, c.from_flags);
        if (c.own_vector) kr_list_set_action(&from, &own);
        int v[4] = {0, 1, 2, 3};
        Rec tr[2] = {}, fr[2] = {};
        auto el = [](Rec &r, uint16_t flags) { return (flags & KR_LIST_AUTOMATIC) ? nullptr : &r.el; };
        for (int i = 0; i < 2; i++) {
            ASSERT_EQ(to.actions->enqueue(&to, el(tr[i], c.to_flags), &v[i]), 1);
            ASSERT_EQ(from.actions->enqueue(&from, el(fr[i], c.from_flags), &v[2 + i]), 1);
        }
        const std::vector<void *> to_before = contents(&to), from_before = contents(&from);
        EXPECT_EQ(kr_list_merge(&to, &from), 0);
        EXPECT_EQ(contents(&to), to_before);
        EXPECT_EQ(contents(&from), from_before);
        while (to.actions->dequeue(&to) != nullptr) {}
        while (from.actions->dequeue(&from) != nullptr) {}
        kr_list_destroy(&to);
        kr_list_destroy(&from);
    }
}

TEST_F(List, DestroyingANonEmptyListLeavesItsElements)
{
    kr_list_t *l = kr_list_create(nullptr, 0, "busy", 0);
    ASSERT_NE(l, nullptr);
    Rec r[3] = {};
    for (Rec &x : r) l->actions->enqueue(l, &x.el, &x);
    kr_list_destroy(l);
    EXPECT_EQ(kr_list_get_listQ()->count, 0u);
    EXPECT_EQ(r[0].el.next, &r[1].el);
    EXPECT_EQ(r[1].el.prev, &r[0].el);
    EXPECT_EQ(r[2].el.next, nullptr);
    EXPECT_EQ(r[1].el.data, &r[1]);
    EXPECT_EQ(r[1].el.list, l);
}

TEST_F(List, CheckedWalk)
{
    kr_list_t l;
    kr_list_create(&l, 0, nullptr, 0);
    Rec r[3] = {};
    for (Rec &x : r) l.actions->enqueue(&l, &x.el, &x);

    std::vector<void *> seen;
    kr_list_element_t *e = l.head, *next = e->next;
    void *data = e->data;
    int ok = 1;
    while (e != nullptr && ok) {
        seen.push_back(data);
        ok = kr_list_check(&e, &next, &data);
    }
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(seen, (std::vector<void *>{&r[0], &r[1], &r[2]}));

    // The current element is dequeued by someone else between two steps.
    e = l.head;
    next = e->next;
    data = e->data;
    EXPECT_EQ(l.actions->dequeue(&l), &r[0]);
    EXPECT_EQ(kr_list_check(&e, &next, &data), 0);
    EXPECT_EQ(e, nullptr);

    // The next element moved to another list.
    kr_list_t other;
    kr_list_create(&other, 0, nullptr, 0);
    e = l.head;
    next = e->next;
    data = e->data;
    kr_list_move(&other, next);
    EXPECT_EQ(kr_list_check(&e, &next, &data), 0);
    other.actions->dequeue(&other);
    l.actions->dequeue(&l);
    kr_list_destroy(&other);
    kr_list_destroy(&l);
}

TEST_F(List, MoveAndElementPrimitives)
{
    kr_list_t a, b;
    kr_list_create(&a, 0, nullptr, 0);
    kr_list_create(&b, 1, nullptr, 0);
    Rec r[4] = {};
    for (Rec &x : r) x.el.data = &x;
    kr_list_insert_element(&a, nullptr, &r[1].el);    // only element
    kr_list_insert_element(&a, nullptr, &r[0].el);    // new head
    kr_list_insert_element(&a, &r[1].el, &r[3].el);   // new tail
    kr_list_insert_element(&a, &r[1].el, &r[2].el);   // middle
    EXPECT_EQ(contents(&a), (std::vector<void *>{&r[0], &r[1], &r[2], &r[3]}));

    Rec b0{};
    b.actions->enqueue(&b, &b0.el, &b0);
    kr_list_move(&b, &r[2].el);   // b's max is not checked
    EXPECT_EQ(contents(&a), (std::vector<void *>{&r[0], &r[1], &r[3]}));
    EXPECT_EQ(contents(&b), (std::vector<void *>{&b0, &r[2]}));

    Rec loose{};
    kr_list_move(&b, &loose.el);   // on no list: nothing
    EXPECT_EQ(b.count, 2u);

    kr_list_remove_element(&a, &r[0].el);
    EXPECT_EQ(r[0].el.list, nullptr);
    EXPECT_EQ(contents(&a), (std::vector<void *>{&r[1], &r[3]}));
    kr_list_remove_element(&a, &r[3].el);
    kr_list_remove_element(&a, &r[1].el);
    EXPECT_EQ(contents(&a), std::vector<void *>{});
    kr_list_remove_element(&b, &r[2].el);
    kr_list_remove_element(&b, &b0.el);
    kr_list_destroy(&a);
    kr_list_destroy(&b);
}

TEST_F(List, ExciseIgnoresTheElementsOwnLinks)
{
    struct Case {
        const char *name;
        int victim;
        std::vector<int> left;
    };
    const Case cases[] = {
        {"head", 0, {1, 2, 3}},
        {"middle", 2, {0, 1, 3}},
        {"tail", 3, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_list_t l;
        kr_list_create(&l, 0, nullptr, 0);
        Rec r[4] = {};
        for (int i = 0; i < 4; i++) {
            r[i].value = i;
            l.actions->enqueue(&l, &r[i].el, &r[i].value);
        }
        kr_list_element_t garbage{};
        r[c.victim].el.next = &garbage;
        r[c.victim].el.prev = &garbage;
        kr_list_excise(&l, &r[c.victim].el);
        EXPECT_EQ(ints(&l), c.left);
        EXPECT_EQ(r[c.victim].el.next, &garbage);   // untouched
        Rec stranger{};
        kr_list_excise(&l, &stranger.el);
        EXPECT_EQ(l.count, 3u);
        while (l.actions->dequeue(&l) != nullptr) {}
        kr_list_destroy(&l);
    }
}

TEST_F(List, FlagSettersChangeOnlyTheirBits)
{
    kr_list_t l;
    kr_list_create(&l, 0, nullptr, 0);
    EXPECT_EQ(kr_list_set_flags_user(&l, 0x0300), 0x0300);
    EXPECT_EQ(kr_list_clear_flags_user(&l, 0x0100), 0x0200);
    const uint16_t flags = l.flags;
    EXPECT_EQ(kr_list_set_flags_user(&l, 0x00FF), 0x0200);
    EXPECT_EQ(kr_list_clear_flags_user(&l, 0x00FF), 0x0200);
    EXPECT_EQ(l.flags, flags);
    EXPECT_EQ(kr_list_get_flags_user(&l, 0x0F00), 0x0200);
    EXPECT_EQ(kr_list_get_flags_user(&l, 0x0100), 0);

    kr_list_set_automatic(&l, 1);
    EXPECT_EQ(kr_list_is_automatic(&l), 1);
    kr_list_set_interrupt_safe(&l, 1);
    EXPECT_EQ(l.flags, KR_LIST_VALID | KR_LIST_AUTOMATIC | KR_LIST_INTERRUPT_SAFE | 0x0200);
    // Changed on a non-empty list too (with a warning).
    int x = 0;
    l.actions->enqueue(&l, nullptr, &x);
    kr_list_set_interrupt_safe(&l, 0);
    EXPECT_EQ(l.flags & KR_LIST_INTERRUPT_SAFE, 0);
    l.actions->dequeue(&l);

    EXPECT_EQ(kr_list_is_automatic(nullptr), 0);
    EXPECT_EQ(kr_list_set_flags_user(nullptr, 0x0100), 0);
    EXPECT_EQ(kr_list_set_info(&l, nullptr), 1);
    EXPECT_EQ(kr_list_get_info(&l), kr_list_info_default);
    EXPECT_EQ(kr_list_info_default(&l, nullptr), 0);
    EXPECT_EQ(kr_list_set_info(nullptr, nullptr), 0);
    EXPECT_EQ(kr_list_get_info(nullptr), nullptr);
    kr_list_destroy(&l);
}

}  // namespace
