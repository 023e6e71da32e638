// The timer wheel, its heaps and the free list of identifiers. Wheels run on
// the host's virtual clock, their handlers on its timer queue; their memory
// comes from a counting allocator that can refuse a chosen request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "krplatform_vmk.h"
#include "unit/dp_env.h"
#include "vmksim.h"
#include "vns_utils.h"

namespace {

// A global environment is set up before the first test, so no wheel is created on the real clock.
// From then on time moves when a test advances it, which makes the tick numbers exact.
class ClockEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(vmksim_ClockUseVirtual(1000 * 1000000ull)); }
};
::testing::Environment *const clock_env = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

// Memory for the utilities: counted, refusing the request numbered 'fail_at'.
struct Memory {
    int live = 0;
    int requests = 0;
    // Compared with the zero-based number of the request; -1 matches none, so by default nothing
    // is refused.
    int fail_at = -1;
    static void *alloc(void *ctx, uint32_t size)
    {
        auto *m = static_cast<Memory *>(ctx);
        // The number goes up for a refused request too, so one 'fail_at' refuses one request and
        // those after it succeed. 'live' counts just the blocks handed out.
        if (m->requests++ == m->fail_at) return nullptr;
        m->live++;
        void *p = malloc(size);
        memset(p, 0xCD, size);   // the utilities clear what they need
        return p;
    }
    static void release(void *ctx, void *p)
    {
        static_cast<Memory *>(ctx)->live--;
        free(p);
    }
};

// What the handlers saw: the entry's number and the wheel's tick, in order.
struct Firing {
    int id;
    uint32_t tick;
    bool operator==(const Firing &o) const { return id == o.id && tick == o.tick; }
};
// Guards g_fired and g_rearms, which the handlers change from the timer queue while the test's own
// thread reads them.
std::mutex g_mutex;
std::vector<Firing> g_fired;
aid_timer_t *g_wheel = nullptr;
std::map<int, int> g_rearms;   // entry number -> re-arms with delta 0 still to do

// The entry's number travels in the pointer argument itself, so nothing has to be allocated for
// it. The tick is taken from g_wheel, which must therefore point at the wheel that is firing.
void on_expiry(aid_timer_entry_t *entry, void *arg)
{
    const int id = (int)reinterpret_cast<intptr_t>(arg);
    std::lock_guard<std::mutex> g(g_mutex);
    g_fired.push_back({id, g_wheel->tick});
    auto it = g_rearms.find(id);
    // Counts down before arming again, so an entry with 2 in g_rearms runs three times: once for
    // the test's arming and twice for its own.
    if (it != g_rearms.end() && it->second > 0) {
        it->second--;
        EXPECT_EQ(aid_timer_add(g_wheel, entry, 0, arg), 0);
    }
}

class Wheel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "wheel tests", .check_clean = true}));
        vmk_TimerQueueCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
        // Has to exist before a test makes a wheel, whose handlers run on this queue.
        ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
        g_fired.clear();
        g_rearms.clear();
    }
    void TearDown() override
    {
        // The wheel goes first: its memory has to be back before 'live' is checked, and the queue
        // its handlers run on must outlast it.
        if (g_wheel != nullptr) aid_timer_destroy(g_wheel);
        g_wheel = nullptr;
        EXPECT_EQ(mem_.live, 0) << "the wheel left memory behind";
        vmk_TimerQueueDestroy(kr_timer_queue);
        kr_timer_queue = nullptr;
        dp_test::dp_stop();
    }
    // Keeps one wheel at a time: the previous one is destroyed first, so a loop over cases can
    // call this again and again. After a failed creation g_wheel is null and TearDown has nothing
    // to destroy.
    aid_timer_t *make(uint32_t size, uint32_t spokes)
    {
        if (g_wheel != nullptr) aid_timer_destroy(g_wheel);
        g_wheel = aid_timer_create(0, "test-wheel", size, spokes, on_expiry, Memory::alloc, &mem_, Memory::release,
                                   &mem_);
        return g_wheel;
    }
    static void *arg(int id) { return reinterpret_cast<void *>((intptr_t)id); }
    // Length of a tick in microseconds: 1000000 with one spoke, 250000 with four. A full
    // revolution takes one second whatever the number of spokes.
    static uint64_t period(const aid_timer_t *w) { return 1000000 / w->num_spokes; }
    static void ticks(const aid_timer_t *w, uint32_t n) { ASSERT_TRUE(vmksim_ClockAdvance(n * period(w))); }
    // Hands over the record and empties it, so each call returns what fired since the one before.
    static std::vector<Firing> fired()
    {
        std::lock_guard<std::mutex> g(g_mutex);
        std::vector<Firing> out = g_fired;
        g_fired.clear();
        return out;
    }
    static int32_t held(const aid_timer_t *w)
    {
        int32_t n = 0;
        for (uint32_t s = 0; s < w->num_spokes; s++) n += aid_heap_occupancy(&w->spokes[s].heap);
        return n;
    }
    // Arms entries until the wheel refuses; the number armed.
    static int fill(aid_timer_t *w, std::vector<aid_timer_entry_t> &entries, uint32_t delta)
    {
        int armed = 0;
        for (size_t i = 0; i < entries.size(); i++) {
            int rc = aid_timer_add(w, &entries[i], delta, arg(1000 + (int)i));
            if (rc != 0) {
                EXPECT_EQ(rc, AID_FULL);
                EXPECT_EQ(entries[i].flags & AID_TIMER_ARMED, 0) << "a refused entry stays unarmed";
                break;
            }
            armed++;
        }
        return armed;
    }

    Memory mem_;
};

TEST_F(Wheel, SpokesSlotsAndTicks)
{
    struct Case {
        uint32_t size, spokes_arg, spokes, slots;
    };
    // The argument is rounded down to a power of two, 3 to 2, 6 to 4 and 12 to 8, while 0 and 16
    // both give one spoke. The slots are the size divided by the spokes: 131072 / 8 = 16384. The
    // power of two is what lets spokes - 1 serve as a mask.
    const Case cases[] = {
        {256, 0, 1, 256},  {256, 1, 1, 256},  {256, 3, 2, 128},   {256, 4, 4, 64},     {256, 6, 4, 64},
        {256, 8, 8, 32},   {256, 12, 8, 32},  {256, 16, 1, 256},  {131072, 8, 8, 16384}, {512, 1, 1, 512},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " spokes argument " + std::to_string(c.spokes_arg));
        aid_timer_t *w = make(c.size, c.spokes_arg);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->num_spokes, c.spokes);
        EXPECT_EQ(w->spokemask, c.spokes - 1);
        EXPECT_EQ(w->max, c.slots);
        // A tick lasts one second over the number of spokes.
        ASSERT_TRUE(vmksim_ClockAdvance(period(w) - 1));
        EXPECT_EQ(w->tick, 0u);
        ASSERT_TRUE(vmksim_ClockAdvance(1));
        EXPECT_EQ(w->tick, 1u);
        ticks(w, 3);
        EXPECT_EQ(w->tick, 4u);
    }
}

TEST_F(Wheel, CapacityIsEverySpokeLessOneSlot)
{
    struct Case {
        uint32_t size, spokes;
        int holds;
    };
    // Size 256 with four spokes: 4 x 63; size 512 with one (the ARP cache's): 511.
    for (const Case &c : {Case{256, 4, 252}, Case{512, 1, 511}}) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        aid_timer_t *w = make(c.size, c.spokes);
        ASSERT_NE(w, nullptr);
        std::vector<aid_timer_entry_t> entries(c.holds + 1);
        for (aid_timer_entry_t &e : entries) memset(&e, 0, sizeof e);
        // Every entry asks for the next tick, yet the whole wheel fills up, because a full spoke
        // passes entries on. With four spokes of 64 slots, 252 are armed and the 253rd is refused.
        EXPECT_EQ(fill(w, entries, 1), c.holds);
        EXPECT_EQ(held(w), c.holds);
        EXPECT_EQ(aid_timer_add(w, &entries.back(), 1, arg(1)), AID_FULL) << "the next entry is refused";
        // Destroyed here, while the armed entries still exist: the vector goes at the end of the
        // loop body and the wheel would be left pointing into it. g_wheel is cleared so that it is
        // not destroyed a second time.
        aid_timer_destroy(w);
        g_wheel = nullptr;
    }
}

TEST_F(Wheel, ArmingTwiceAndDisarmingUnarmedChangeNothing)
{
    aid_timer_t *w = make(256, 4);
    ASSERT_NE(w, nullptr);
    aid_timer_entry_t a{}, b{};
    EXPECT_EQ(aid_timer_del(w, &b), AID_WRONG_STATE);
    ASSERT_EQ(aid_timer_add(w, &a, 5, arg(1)), 0);
    const uint32_t expiry = a.expiry;
    // The second arming brings another delta and argument; the checks after it show that neither
    // replaced the first, so changing a deadline takes a disarm and a new arming.
    EXPECT_EQ(aid_timer_add(w, &a, 2, arg(2)), AID_WRONG_STATE);
    EXPECT_EQ(a.expiry, expiry);
    EXPECT_EQ(a.arg, arg(1));
    EXPECT_EQ(held(w), 1);
    EXPECT_EQ(aid_timer_add(nullptr, &a, 1, nullptr), AID_BAD_ARG);
    EXPECT_EQ(aid_timer_del(w, nullptr), AID_BAD_ARG);
    ASSERT_EQ(aid_timer_del(w, &a), 0);
    EXPECT_EQ(a.flags & AID_TIMER_ARMED, 0);
    EXPECT_EQ(a.position, 0);
    EXPECT_EQ(aid_timer_del(w, &a), AID_WRONG_STATE);
    EXPECT_EQ(held(w), 0);
    // Goes past tick 5, where the entry would have fired had the disarm left it in its spoke.
    ticks(w, 8);
    EXPECT_TRUE(fired().empty());
}

TEST_F(Wheel, DeltaZeroWaitsOneRevolutionAndDeltaOneTheNextFiring)
{
    aid_timer_t *w = make(256, 4);
    ASSERT_NE(w, nullptr);
    aid_timer_entry_t zero{}, one{};
    // At tick 0 a delta of 0 gives expiry 0 and so spoke 0, but the next tick serves spoke 1.
    // Spoke 0 comes round again at tick 4, whereas delta 1 lands in spoke 1 and fires at once on
    // tick 1.
    ASSERT_EQ(aid_timer_add(w, &zero, 0, arg(0)), 0);
    ASSERT_EQ(aid_timer_add(w, &one, 1, arg(1)), 0);
    ticks(w, 1);
    EXPECT_EQ(fired(), (std::vector<Firing>{{1, 1}}));
    ticks(w, 2);
    EXPECT_TRUE(fired().empty());
    ticks(w, 1);
    EXPECT_EQ(fired(), (std::vector<Firing>{{0, 4}})) << "one second after arming";
    EXPECT_EQ(zero.flags & (AID_TIMER_ARMED | AID_TIMER_FLAG1), 0);
}

TEST_F(Wheel, AFullSpokeSendsTheEntryOnAndAllFullRefuses)
{
    aid_timer_t *w = make(256, 4);
    ASSERT_NE(w, nullptr);
    std::vector<aid_timer_entry_t> spoke2(63);
    for (aid_timer_entry_t &e : spoke2) memset(&e, 0, sizeof e);
    // A spoke of 64 slots holds 63 entries, so this fills spoke 2 exactly, and the next arming for
    // tick 2 has to go elsewhere.
    ASSERT_EQ(fill(w, spoke2, 2), 63);
    EXPECT_EQ(aid_heap_occupancy(&w->spokes[2].heap), 63);
    aid_timer_entry_t moved{};
    ASSERT_EQ(aid_timer_add(w, &moved, 2, arg(7)), 0);
    EXPECT_EQ(moved.expiry, 3u) << "the next spoke, one tick later";
    EXPECT_EQ(aid_heap_occupancy(&w->spokes[3].heap), 1);
    ticks(w, 2);
    std::vector<Firing> f = fired();
    EXPECT_EQ(f.size(), 63u);
    ticks(w, 1);
    EXPECT_EQ(fired(), (std::vector<Firing>{{7, 3}}));

    // The wheel is empty again at tick 3. Arming 253 entries for the next tick fills the four
    // spokes in turn, 4 x 63 = 252, and the last finds no room anywhere.
    std::vector<aid_timer_entry_t> rest(253);
    for (aid_timer_entry_t &e : rest) memset(&e, 0, sizeof e);
    EXPECT_EQ(fill(w, rest, 1), 252);
    EXPECT_EQ(rest[252].flags & AID_TIMER_ARMED, 0);
}

TEST_F(Wheel, DueEntriesOfASpokeRunInOneFiringEarliestFirst)
{
    aid_timer_t *w = make(256, 4);
    ASSERT_NE(w, nullptr);
    aid_timer_entry_t a{}, b{}, c{}, later{};
    // All in spoke 0: 'a' due at tick 0, waits the revolution; 'b' and 'c' at 4.
    ASSERT_EQ(aid_timer_add(w, &b, 4, arg(2)), 0);
    // With four spokes the expiries 0, 4 and 8 share spoke 0, since the spoke is the expiry masked
    // with 3. Being in the spoke is not enough to fire: 'later' is there at tick 4 but due at 8,
    // so it stays armed.
    ASSERT_EQ(aid_timer_add(w, &c, 4, arg(3)), 0);
    ASSERT_EQ(aid_timer_add(w, &later, 8, arg(9)), 0);
    // Armed last but with the earliest expiry, so its place in front comes from the heap and not
    // from the order of arming.
    ASSERT_EQ(aid_timer_add(w, &a, 0, arg(1)), 0);
    ticks(w, 4);
    std::vector<Firing> f = fired();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0], (Firing{1, 4})) << "the earliest expiry first";
    // Entries with equal expiry have no promised order, so both are accepted.
    EXPECT_TRUE((f[1].id == 2 && f[2].id == 3) || (f[1].id == 3 && f[2].id == 2));
    EXPECT_EQ(later.flags & AID_TIMER_ARMED, AID_TIMER_ARMED);
    ticks(w, 4);
    EXPECT_EQ(fired(), (std::vector<Firing>{{9, 8}}));
}

TEST_F(Wheel, AHandlerArmingWithDeltaZeroRunsAgainInTheSameFiring)
{
    aid_timer_t *w = make(256, 4);
    ASSERT_NE(w, nullptr);
    aid_timer_entry_t e{};
    // When the handler arms with delta 0 at tick 1, the expiry is 1 and the spoke is the one being
    // served, so the entry is due at once: one firing plus two re-arms, all at tick 1. A handler
    // that did this without a limit would keep the firing from ending.
    g_rearms[5] = 2;
    ASSERT_EQ(aid_timer_add(w, &e, 1, arg(5)), 0);
    ticks(w, 1);
    EXPECT_EQ(fired(), (std::vector<Firing>{{5, 1}, {5, 1}, {5, 1}}));
}

TEST_F(Wheel, AfterDestroyNoHandlerRunsAndArmedEntriesStayMarked)
{
    aid_timer_t *w = make(256, 4);
    ASSERT_NE(w, nullptr);
    std::vector<aid_timer_entry_t> entries(10);
    for (size_t i = 0; i < entries.size(); i++) {
        memset(&entries[i], 0, sizeof entries[i]);
        ASSERT_EQ(aid_timer_add(w, &entries[i], (uint32_t)i + 1, arg((int)i)), 0);
    }
    EXPECT_EQ(aid_timer_destroy(w), 0);
    g_wheel = nullptr;
    EXPECT_EQ(mem_.live, 0);
    EXPECT_EQ(vmksim_LocksLive("rix_vns_spin_lock_init"), 0u);
    // Three seconds are twelve ticks of this wheel, beyond the last expiry of 10, so a timer still
    // running would have shown itself.
    ASSERT_TRUE(vmksim_ClockAdvance(3000000));
    EXPECT_TRUE(fired().empty());
    // Destroying the wheel does not touch the entries. Their owner has to clear the flag before
    // using them again, as arming an entry marked armed is refused with AID_WRONG_STATE.
    for (const aid_timer_entry_t &e : entries) EXPECT_EQ(e.flags & AID_TIMER_ARMED, AID_TIMER_ARMED);
    EXPECT_EQ(aid_timer_destroy(nullptr), AID_BAD_ARG);
}

TEST_F(Wheel, ACreationThatCannotHaveItsMemoryLeavesNothing)
{
    // Request 0 is the wheel's block, 1 to 4 the spokes' heaps: 3 is the third spoke's.
    for (int fail_at : {0, 1, 3}) {
        SCOPED_TRACE("request " + std::to_string(fail_at) + " refused");
        // Starts the request numbers at 0 again, so that 'fail_at' counts from this creation.
        mem_ = Memory{};
        mem_.fail_at = fail_at;
        EXPECT_EQ(make(256, 4), nullptr);
        // What was obtained before the refusal has to be given back: with request 3 refused, that
        // is the wheel's block and two heaps, along with the locks set up so far.
        EXPECT_EQ(mem_.live, 0);
        EXPECT_EQ(vmksim_LocksLive("rix_vns_spin_lock_init"), 0u);
    }
    EXPECT_EQ(aid_timer_create(0, nullptr, 256, 4, on_expiry, Memory::alloc, &mem_, Memory::release, &mem_), nullptr);
    mem_ = Memory{};
    ASSERT_NE(make(256, 4), nullptr);
    EXPECT_EQ(vmksim_LocksLive("rix_vns_spin_lock_init"), 4u);
}

// ---- The heap --------------------------------------------------------------------------------------

struct Element {
    // Kept up to date by the heap: the element's slot while it is in, 0 once it is out. Deletion
    // relies on it to find the element without a search.
    int32_t position;
    uint32_t key;
};

// Positive when 'a' has the smaller key, the reverse of a qsort comparison. The heap keeps the
// greatest by this measure at the top, so the smallest key comes out first.
int earlier(const void *a, const void *b)
{
    const uint32_t ka = static_cast<const Element *>(a)->key, kb = static_cast<const Element *>(b)->key;
    return ka < kb ? 1 : ka > kb ? -1 : 0;
}

class Heap : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(aid_heap_init(&h_, 64, 0, earlier, nullptr, "h", Memory::alloc, &mem_, Memory::release, &mem_), 0); }
    void TearDown() override
    {
        aid_heap_destroy(&h_);
        EXPECT_EQ(mem_.live, 0);
    }
    // Every element's position is its slot, and no child is due before its parent.
    void check_shape()
    {
        // Slots run from 1 to 'last', and the parent of slot i is i / 2: slot 5 hangs under slot
        // 2. Equal keys are allowed between parent and child, hence the "not less than 0".
        for (int32_t i = 1; i <= h_.last; i++) {
            ASSERT_EQ(static_cast<Element *>(h_.element[i])->position, i) << "slot " << i;
            if (i > 1) {
                ASSERT_GE(earlier(h_.element[i / 2], h_.element[i]), 0) << "slot " << i;
            }
        }
    }
    Memory mem_;
    aid_heap_t h_{};
};

TEST_F(Heap, LimitsAndRefusals)
{
    std::vector<Element> e(64);
    aid_heap_t bad{};
    EXPECT_EQ(aid_heap_init(&bad, 64, 0, nullptr, nullptr, "x", Memory::alloc, &mem_, Memory::release, &mem_), AID_BAD_ARG);
    EXPECT_EQ(aid_heap_init(&bad, 64, 0, earlier, nullptr, nullptr, Memory::alloc, &mem_, Memory::release, &mem_), AID_BAD_ARG);
    // Makes the very next request the refused one, whatever number the count has reached.
    mem_.fail_at = mem_.requests;
    EXPECT_EQ(aid_heap_init(&bad, 64, 0, earlier, nullptr, "x", Memory::alloc, &mem_, Memory::release, &mem_), AID_NO_MEMORY);
    EXPECT_EQ(aid_heap_extract(&h_), nullptr);
    EXPECT_EQ(aid_heap_get(&h_), nullptr);
    // An empty heap answers AID_EMPTY before the element matters. Further down the heap is not
    // empty, and an element outside it gets AID_BAD_ARG instead.
    EXPECT_EQ(aid_heap_delete(&h_, &e[0]), AID_EMPTY);
    EXPECT_EQ(aid_heap_insert(&h_, nullptr), AID_BAD_ARG);
    for (int i = 0; i < 63; i++) {
        // The keys fall from 100 to 38, so each new element is the earliest yet and must rise from
        // the last slot to the top, moving the positions of those it passes.
        e[i] = {0, (uint32_t)(100 - i)};
        ASSERT_EQ(aid_heap_insert(&h_, &e[i]), 0) << i;
    }
    e[63] = {0, 1};
    EXPECT_EQ(aid_heap_insert(&h_, &e[63]), AID_FULL) << "64 slots hold 63";
    EXPECT_EQ(aid_heap_occupancy(&h_), 63);
    EXPECT_EQ(aid_heap_delete(&h_, &e[63]), AID_BAD_ARG) << "an element at position 0";
    EXPECT_EQ(aid_heap_occupancy(nullptr), 0);
    check_shape();
}

TEST_F(Heap, PositionsStayRightAgainstAModel)
{
    // A fixed seed repeats the same 20000 steps on each run, so a failing step number can be
    // reached again.
    std::mt19937 rng(94);
    // As many elements as the heap can hold, so an insertion here cannot meet a full heap.
    std::vector<Element> pool(63);
    std::vector<Element *> in;       // what the model holds
    std::vector<Element *> out;      // free elements
    for (Element &e : pool) out.push_back(&e);
    for (int step = 0; step < 20000; step++) {
        // An insertion with no free element falls through to the extraction, and so does nothing
        // harmful to the balance; with the model empty, a step that is not an insertion does
        // nothing.
        const uint32_t what = rng() % 3;
        if (what == 0 && !out.empty()) {
            Element *e = out.back();
            out.pop_back();
            e->key = rng() % 50;   // many equal keys
            ASSERT_EQ(aid_heap_insert(&h_, e), 0);
            in.push_back(e);
        } else if (what == 1 && !in.empty()) {
            const size_t k = rng() % in.size();
            Element *e = in[k];
            ASSERT_EQ(aid_heap_delete(&h_, e), 0);
            EXPECT_EQ(e->position, 0);
            in.erase(in.begin() + (long)k);
            out.push_back(e);
        } else if (!in.empty()) {
            auto *e = static_cast<Element *>(aid_heap_extract(&h_));
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->position, 0);
            // Compares keys and not elements: with 50 possible keys there are ties, and the heap
            // may give out whichever of them it likes.
            const uint32_t least = (*std::min_element(in.begin(), in.end(), [](Element *a, Element *b) {
                                       return a->key < b->key;
                                   }))->key;
            ASSERT_EQ(e->key, least) << "step " << step;
            in.erase(std::find(in.begin(), in.end(), e));
            out.push_back(e);
        }
        ASSERT_EQ(aid_heap_occupancy(&h_), (int32_t)in.size());
        ASSERT_NO_FATAL_FAILURE(check_shape()) << "step " << step;
    }
}

// ---- The free list ------------------------------------------------------------------------------------

TEST(FreeList, HandsOutAndTakesBackByMode)
{
    Memory mem;
    struct Case {
        int32_t mode;
        std::vector<uint32_t> after_freeing_2_then_1;
    };
    // Both modes hand out 1, 2, 3 at first and differ in reuse. After 2 and then 1 are freed, mode
    // 1 returns them oldest first (2, 1), mode 2 the latest first (1, 2).
    for (const Case &c : {Case{1, {2, 1}}, Case{2, {1, 2}}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        aid_fl_t *fl = aid_fl_create(4, "test-list", c.mode, Memory::alloc, &mem, Memory::release, &mem);
        ASSERT_NE(fl, nullptr);
        EXPECT_STREQ(fl->name, "test-list");
        EXPECT_EQ(aid_fl_alloc(fl), 1u);
        EXPECT_EQ(aid_fl_alloc(fl), 2u);
        EXPECT_EQ(aid_fl_alloc(fl), 3u);
        // A list of size 4 holds the identifiers 1 to 3. 0 is not handed out, and 0xFFFFFFFF
        // reports that none is left.
        EXPECT_EQ(aid_fl_alloc(fl), 0xFFFFFFFFu);
        EXPECT_EQ(aid_fl_free(fl, 2), 0);
        EXPECT_EQ(aid_fl_free(fl, 1), 0);
        EXPECT_EQ(aid_fl_alloc(fl), c.after_freeing_2_then_1[0]);
        EXPECT_EQ(aid_fl_alloc(fl), c.after_freeing_2_then_1[1]);
        EXPECT_EQ(aid_fl_free(fl, 3), 0);
        // 0 and 4 lie outside 1 to 3 and give -1, while -2 is kept for an identifier in range that
        // is free already.
        EXPECT_EQ(aid_fl_free(fl, 0), -1);
        EXPECT_EQ(aid_fl_free(fl, 4), -1);
        EXPECT_EQ(aid_fl_free(fl, 3), -2) << "already free, alone on the list";
        EXPECT_EQ(aid_fl_free(fl, 1), 0);
        EXPECT_EQ(aid_fl_free(fl, 3), -2) << "already free, with another";
        EXPECT_EQ(aid_fl_free(fl, 1), -2);
        // The list is a single block of memory, so giving back that pointer releases all of it;
        // the check of 'live' below confirms it.
        Memory::release(&mem, fl);
    }
    EXPECT_EQ(mem.live, 0);
    mem.fail_at = mem.requests;
    EXPECT_EQ(aid_fl_create(4, "x", 1, Memory::alloc, &mem, Memory::release, &mem), nullptr);
    // A long name is cut to fit.
    aid_fl_t *fl = aid_fl_create(2, std::string(100, 'n').c_str(), 1, Memory::alloc, &mem, Memory::release, &mem);
    ASSERT_NE(fl, nullptr);
    // The last byte is kept for the terminator. The string passed in was a temporary that is gone
    // by now, so the list has to own its copy of the name.
    EXPECT_EQ(strlen(fl->name), AID_FL_NAME_SIZE - 1);
    EXPECT_EQ(aid_fl_alloc(fl), 1u);
    EXPECT_EQ(aid_fl_alloc(fl), 0xFFFFFFFFu);
    Memory::release(&mem, fl);
}

}  // namespace
