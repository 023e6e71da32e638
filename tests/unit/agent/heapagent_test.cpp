#include <cstring>

#include "agent_env.h"
#include "kr_bytes.h"
#include "krheapagent.h"

using agent_env::dp;
using agent_env::Link;
using agent_env::parts;

namespace {

class HeapAgent : public Link {
protected:
    struct page {
        uint32_t count, end;
        uint64_t id;
        std::string heap;
    };
    page ask(uint32_t count, const char *name, uint64_t id = 0x1122334455667788ULL)
    {
        uint8_t req[KR_HEAP_REQ_SIZE] = {};
        kr_put_le32(req, count);
        kr_put_le64(req + 8, id);
        strncpy(reinterpret_cast<char *>(req + 16), name, 15);
        dp.last_611.clear();
        kr_heap_hndl(req);
        EXPECT_EQ(dp.last_611.size(), KR_HEAP_USAGE_SIZE);
        page p{};
        if (dp.last_611.size() != KR_HEAP_USAGE_SIZE) return p;
        p.count = kr_get_le32(&dp.last_611[0]);
        p.end = kr_get_le32(&dp.last_611[4]);
        p.id = kr_get_le64(&dp.last_611[8]);
        p.heap = reinterpret_cast<const char *>(&dp.last_611[KR_HEAP_USAGE_NAME_OFF]);
        return p;
    }
};

TEST_F(HeapAgent, PagesThroughTheHeaps)
{
    EXPECT_EQ(kr_heap_agent_init(), 0);
    ASSERT_EQ(parts.registered.size(), 1u);
    EXPECT_EQ(parts.registered[0], (std::pair<uint32_t, uint32_t>{30, 36}));

    kr_heap_t *first = kr_heap_find_next(nullptr);
    ASSERT_NE(first, nullptr);
    page p = ask(0, "");
    EXPECT_EQ(p.heap, std::string(first->name)) << "the first heap";
    EXPECT_EQ(p.end, 0u);
    EXPECT_EQ(p.id, 0x1122334455667788ULL);

    kr_heap_t *h = kr_heap_create("hatest", 4096, 1 << 20);
    ASSERT_NE(h, nullptr);
    std::vector<void *> blocks;
    for (int i = 0; i < 60; i++) blocks.push_back(kr_heap_alloc(h, 32));
    kr_heap_t *before = nullptr;
    for (kr_heap_t *x = kr_heap_find_next(nullptr); x != nullptr && x != h; x = kr_heap_find_next(x)) before = x;

    page p1 = before != nullptr ? ask(0, before->name) : ask(0, "");
    EXPECT_EQ(p1.heap, "hatest");
    EXPECT_EQ(p1.count, 25u);
    page p2 = ask(25, "hatest");
    EXPECT_EQ(p2.heap, "hatest") << "a full page goes on with the same heap";
    EXPECT_EQ(p2.count, 25u);
    page p3 = ask(25, "hatest");
    EXPECT_EQ(p3.count, 10u);

    kr_heap_t *last = h;
    while (kr_heap_find_next(last) != nullptr) last = kr_heap_find_next(last);
    page end = ask(3, last->name);
    EXPECT_EQ(end.end, 1u) << "after the last heap";
    EXPECT_EQ(end.count, 0u);

    for (void *b : blocks) kr_heap_free(h, b);
    kr_heap_destroy(h, 0);
    kr_heap_hndl(nullptr);
    EXPECT_EQ(kr_heap_agent_exit(), 0);
}

}  // namespace
