// Named heaps: limits, block checks, the heap list, dumps and records.
#include "krheap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "kr_function_trace.h"
#include "krlog.h"

namespace {

// The heap's setting that records call stacks, on for a scope.
struct RecordStacks {
    uint32_t saved = kr_debug_print_krheap;
    // Adds the bit and leaves the other levels as they are. The destructor writes the whole saved
    // word back, so other changes made to it inside the scope are undone too.
    RecordStacks() { kr_debug_print_krheap |= KR_HEAP_RECORD_STACKS; }
    ~RecordStacks() { kr_debug_print_krheap = saved; }
};

// Collects the texts of the log entries forwarded to the data path.
std::mutex log_mutex;
// The list of the LogCapture now alive, or null when there is none. It is read and changed under
// log_mutex.
std::vector<std::string> *log_lines;

// Stands in for the forward function while a LogCapture lives. Buffers of another size than a log
// entry are ignored, and the result is 0 either way. It locks log_mutex, so no code may log while
// holding that mutex: one thread cannot lock a std::mutex twice.
int capture_forward(uint32_t, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    std::lock_guard<std::mutex> g(log_mutex);
    if (log_lines != nullptr && size == KR_LOG_ENTRY_SIZE) {
        kr_log_entry_t e;
        kr_log_entry_decode(static_cast<const uint8_t *>(buffer), &e);
        log_lines->push_back(e.text);
    }
    return 0;
}

class LogCapture {
public:
    // Remembers the current forward function and sets the list before installing the capture.
    // Captures must not be nested, because the destructor sets log_lines to null and would not
    // bring back the list of an outer one.
    LogCapture() : saved_(kr_log_forward)
    {
        std::lock_guard<std::mutex> g(log_mutex);
        log_lines = &lines_;
        kr_log_forward = capture_forward;
    }
    ~LogCapture()
    {
        std::lock_guard<std::mutex> g(log_mutex);
        kr_log_forward = saved_;
        log_lines = nullptr;
    }
    // Compares the whole text, so the expected string needs the newline at the end of the message.
    bool has(const std::string &text) const
    {
        std::lock_guard<std::mutex> g(log_mutex);
        for (const std::string &l : lines_) {
            if (l == text) return true;
        }
        return false;
    }
    // For messages that go on with something a test cannot predict, such as a pointer value.
    bool has_prefix(const std::string &text) const
    {
        std::lock_guard<std::mutex> g(log_mutex);
        for (const std::string &l : lines_) {
            if (l.compare(0, text.size(), text) == 0) return true;
        }
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(log_mutex);
        lines_.clear();
    }

private:
    kr_log_forward_fn_t saved_;
    std::vector<std::string> lines_;
};

// Puts the value together byte by byte, so it works at odd addresses such as a red zone at p + 5
// and on any host byte order. The top byte is widened first, since 0x80 or more shifted by 24
// would overflow an int.
uint32_t le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

uint64_t le64(const uint8_t *p)
{
    return le32(p) | ((uint64_t)le32(p + 4) << 32);
}

// The length is capped at n, so a field filled without a NUL does not run on into its neighbour.
std::string text_at(const uint8_t *p, size_t n) { return std::string((const char *)p, strnlen((const char *)p, n)); }

// The block header lies directly in front of the data, so stepping back one header from the user's
// pointer gives its start.
kr_heap_block_t *header_of(void *ptr) { return static_cast<kr_heap_block_t *>(ptr) - 1; }

// A test begins with "infra" as the only heap, and the forced exit releases whatever the test
// leaves behind. The log capture is a member, so it is in place before SetUp and stays until after
// TearDown.
class HeapTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kr_heap_init(), 0); }
    void TearDown() override { kr_heap_exit(1); }

    // Runs one dump call with 'count' in the record; returns the sizes reported.
    std::vector<uint32_t> dump(kr_heap_t *hp, uint32_t count)
    {
        // The first word of the record is the count going in and the number of entries coming out;
        // one byte is enough for the small counts used here. As the record is zeroed before each
        // call, the place to continue from can only be kept by the library.
        rec.assign(KR_HEAP_DUMP_REC_SIZE, 0);
        rec[0] = (uint8_t)count;
        kr_dump_heap_info(hp, rec.data());
        std::vector<uint32_t> sizes;
        for (uint32_t i = 0; i < le32(rec.data()); i++) sizes.push_back(le32(entry(i) + KR_HEAP_DUMP_E_SIZE));
        return sizes;
    }
    // The pointer is good until the next dump(), which rewrites the record.
    const uint8_t *entry(uint32_t i) const { return rec.data() + KR_HEAP_DUMP_HDR_SIZE + i * KR_HEAP_DUMP_ENTRY_SIZE; }

    std::vector<uint8_t> rec;
    LogCapture log;
};

TEST_F(HeapTest, LimitGrantsBelowMaxAndCountsRefusals)
{
    // The total has to stay below the maximum: 600 + 399 = 999 is granted, but one more byte would
    // make 1000 and is refused.
    kr_heap_t *hp = kr_heap_create("lim", 100, 1000);
    ASSERT_NE(hp, nullptr);
    void *a = kr_heap_alloc(hp, 600);
    void *b = kr_heap_alloc(hp, 399);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    kr_debug_print_krheap = KR_DEBUG_ALL;   // the refusal is a Debug message
    EXPECT_EQ(kr_heap_alloc(hp, 1), nullptr);
    kr_debug_print_krheap = KR_DEBUG_DEFAULT;
    EXPECT_TRUE(log.has("Can't allocate any more bytes on heap lim\n"));
    EXPECT_EQ(hp->objects, 2u);
    EXPECT_EQ(hp->bytes, 999u);
    EXPECT_EQ(hp->denied, 1u);
    EXPECT_EQ(hp->denied_bytes, 1u);

    // A size near 2^32 must not wrap past the limit into a tiny block.
    kr_heap_free(hp, b);
    // With 600 bytes in use, a 32-bit sum with 0xFFFFFFF0 comes to 584, which would pass for less
    // than 1000.
    EXPECT_EQ(kr_heap_alloc(hp, 0xFFFFFFF0u), nullptr);
    EXPECT_EQ(kr_heap_alloc_wait(hp, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(hp->denied, 3u);

    // Freed bytes can be taken again.
    b = kr_heap_alloc(hp, 399);
    EXPECT_NE(b, nullptr);
    kr_heap_free(hp, a);
    kr_heap_free(hp, b);
    EXPECT_EQ(hp->objects, 0u);
    EXPECT_EQ(hp->bytes, 0u);
    EXPECT_EQ(kr_heap_destroy(hp, 0), 0);
}

TEST_F(HeapTest, BlockRecordsCallerAndRedZoneFollowsData)
{
    RecordStacks stacks;
    kr_heap_t *hp = kr_heap_create("blk", 0, 10000);
    ASSERT_NE(hp, nullptr);
    // The allocation has to follow on the very next source line, because the block records the
    // line of the call. Nothing may be inserted between the two, here or at the other places that
    // use __LINE__ + 1.
    const uint32_t line = __LINE__ + 1;
    auto *p = static_cast<uint8_t *>(kr_heap_alloc(hp, 5));
    ASSERT_NE(p, nullptr);
    kr_heap_block_t *base = header_of(p);
    EXPECT_EQ(base->magic, KR_HEAP_BLOCKMAGIC);
    EXPECT_EQ(base->size, 5u);
    EXPECT_EQ(base->heap, hp);
    EXPECT_EQ(base->caller_line, line);
    EXPECT_STREQ(base->caller_pc, "TestBody");
    // At least three addresses are needed, since the third is the one that leads to the allocating
    // function's caller.
    EXPECT_GT(base->trace_count, 2u);
    EXPECT_EQ(le32(p + 5), KR_HEAP_REDZONE);   // unaligned, right behind the data
    EXPECT_EQ(hp->blocks, base);

    // The waiting call records neither caller nor stack, even while stack recording is on.
    auto *w = static_cast<uint8_t *>(kr_heap_alloc_wait(hp, 8));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(header_of(w)->caller_line, 0u);
    EXPECT_STREQ(header_of(w)->caller_pc, "");
    EXPECT_EQ(header_of(w)->trace_count, 0u);
    EXPECT_EQ(le32(w + 8), KR_HEAP_REDZONE);
    EXPECT_EQ(hp->blocks, header_of(w));   // newest first

    // A caller name longer than the field is cut, NUL-terminated.
    std::string longname(100, 'f');
    // Size 0 is a valid request. Such a block has no data, so its red zone starts at the returned
    // pointer itself.
    void *q = kr_heap_alloc_internal(hp, 0, longname.c_str(), 7);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::string(header_of(q)->caller_pc), longname.substr(0, KR_HEAP_CALLER_PC_SIZE - 1));
    EXPECT_EQ(le32(static_cast<uint8_t *>(q)), KR_HEAP_REDZONE);

    EXPECT_EQ(kr_heap_pointer_check(hp, p), 0);
    kr_heap_free(hp, q);
    kr_heap_free(hp, w);
    kr_heap_free(hp, p);
    EXPECT_EQ(hp->objects, 0u);
    EXPECT_EQ(hp->blocks, nullptr);
}

// Each damage is counted once per free or check in the heap passed, the block
// is kept, and repairing it lets the free go through.
TEST_F(HeapTest, DamagedAndForeignBlocksAreCountedAndKept)
{
    // The counter is a pointer to member, which lets one loop read the counter a row is about on
    // either heap. The lambdas capture nothing and therefore convert to plain function pointers.
    struct Case {
        const char *name;
        void (*damage)(uint8_t *p);
        void (*repair)(uint8_t *p);
        bool via_other_heap;
        uint64_t kr_heap_t::*counter;
        const char *report;       // first message, a prefix
        const char *caller_line;  // second message, or null
    };
    // A block of 5 bytes has its red zone in p[5] to p[8], so a single byte too many already
    // damages it. The repair puts back the low byte, which is stored first.
    static const Case cases[] = {
        {"red zone overwritten by a sixth byte", [](uint8_t *p) { p[5] = 0x55; },
         [](uint8_t *p) { p[5] = (uint8_t)KR_HEAP_REDZONE; }, false, &kr_heap_t::bad_redzone,
         "Bad red zone for pointer ", "Bad red zone - caller_line %u caller_pc TestBody \n"},
        {"magic word damaged", [](uint8_t *p) { header_of(p)->magic = 0x12345678; },
         [](uint8_t *p) { header_of(p)->magic = KR_HEAP_BLOCKMAGIC; }, false, &kr_heap_t::bad_magic,
         "Bad magic for pointer ", "Allocation done at - caller_line %u caller_pc TestBody \n"},
        {"block of another heap", [](uint8_t *) {}, [](uint8_t *) {}, true, &kr_heap_t::wrong_heap,
         "Wrong heap for pointer ", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_heap_t *owner = kr_heap_create("owner", 0, 10000);
        kr_heap_t *other = kr_heap_create("other", 0, 10000);
        ASSERT_NE(owner, nullptr);
        ASSERT_NE(other, nullptr);
        const unsigned line = __LINE__ + 1;
        auto *p = static_cast<uint8_t *>(kr_heap_alloc(owner, 5));
        ASSERT_NE(p, nullptr);
        c.damage(p);
        // Drops the messages of the row before, which could otherwise satisfy the checks below.
        log.clear();
        // The heap handed to the call does the counting, not the heap that owns the block. The
        // bystander is the other of the two, and its counter must stay 0.
        kr_heap_t *passed = c.via_other_heap ? other : owner;
        kr_heap_t *bystander = c.via_other_heap ? owner : other;

        kr_heap_free(passed, p);
        EXPECT_EQ(passed->*c.counter, 1u);
        EXPECT_TRUE(log.has_prefix(c.report));
        if (c.caller_line != nullptr) {
            // The line is known only at run time, so the table holds a format and the expected
            // message is made here.
            char text[128];
            snprintf(text, sizeof text, c.caller_line, line);
            EXPECT_TRUE(log.has(text)) << text;
        }
        // The check finds the same damage as the free and counts it too, which brings the counter
        // to 2.
        EXPECT_EQ(kr_heap_pointer_check(passed, p), 1);
        EXPECT_EQ(passed->*c.counter, 2u);
        EXPECT_EQ(bystander->*c.counter, 0u);
        EXPECT_EQ(owner->objects, 1u);
        EXPECT_EQ(owner->bytes, 5u);
        EXPECT_EQ(owner->blocks, header_of(p));
        EXPECT_EQ(other->objects, 0u);

        // Only the first failing check counts.
        const uint64_t total = passed->bad_magic + passed->bad_redzone + passed->wrong_heap;
        // The free and the check have added one count each. More than 2 would mean that one call
        // went on after its first finding.
        EXPECT_EQ(total, 2u);

        c.repair(p);
        // Once repaired, the block is accepted by its owner, so the refused free has left it
        // usable.
        EXPECT_EQ(kr_heap_pointer_check(owner, p), 0);
        kr_heap_free(owner, p);
        EXPECT_EQ(owner->objects, 0u);
        EXPECT_EQ(kr_heap_destroy(owner, 0), 0);
        EXPECT_EQ(kr_heap_destroy(other, 0), 0);
    }
}

TEST_F(HeapTest, NullPointersAndNullHeaps)
{
    kr_heap_t *hp = kr_heap_create("nul", 0, 100);
    ASSERT_NE(hp, nullptr);
    kr_heap_free(hp, nullptr);
    EXPECT_EQ(hp->null_frees, 1u);
    // A null pointer fails the check with 1, just as a damaged block does.
    EXPECT_EQ(kr_heap_pointer_check(hp, nullptr), 1);
    EXPECT_EQ(hp->null_frees, 1u);   // the check does not count

    EXPECT_EQ(kr_heap_alloc(KR_HEAP_NULL, 4), nullptr);
    // hp is merely some non-null pointer here and not the data of a block, so the null heap has to
    // be refused before any header is looked at.
    EXPECT_EQ(kr_heap_pointer_check(KR_HEAP_NULL, hp), 1);
    kr_heap_free(KR_HEAP_NULL, hp);
    EXPECT_EQ(kr_heap_destroy(KR_HEAP_NULL, 1), -1);
    EXPECT_EQ(kr_heap_find(nullptr), nullptr);
}

TEST_F(HeapTest, CreateRefusesBadNamesAndDuplicates)
{
    EXPECT_EQ(kr_heap_find("infra"), kr_infra_heap);
    EXPECT_EQ(kr_heap_create("infra", 10, 100), nullptr);
    EXPECT_TRUE(log.has("Heap infra already exists; can't create\n"));
    // 16 characters leave no room for the NUL in the name field, while the 15 characters further
    // down just fit.
    EXPECT_EQ(kr_heap_create("sixteen-chars-xx", 10, 100), nullptr);
    EXPECT_EQ(kr_heap_create(nullptr, 10, 100), nullptr);
    EXPECT_EQ(kr_heap_create("zero", 10, 0), nullptr);
    // A refused create must not leave an entry in the list.
    EXPECT_EQ(kr_heap_find("zero"), nullptr);

    kr_heap_t *hp = kr_heap_create("fifteen-chars-x", 10, 100);
    ASSERT_NE(hp, nullptr);
    EXPECT_STREQ(hp->name, "fifteen-chars-x");
    EXPECT_EQ(hp->max_bytes, 100u);
    // The create call has no argument for the number of objects; the limit takes the same value as
    // the byte limit.
    EXPECT_EQ(hp->max_obj, 100u);
    EXPECT_EQ(hp->min_bytes, 10u);
    EXPECT_EQ(kr_heap_find("fifteen-chars-x"), hp);
    EXPECT_EQ(kr_heap_find_next(KR_HEAP_NULL), hp);   // newest first
    EXPECT_EQ(kr_heap_find_next(hp), kr_infra_heap);
    EXPECT_EQ(kr_heap_find_next(kr_infra_heap), nullptr);

    // This heap was never put on the list, so it has no successor there.
    kr_heap_t stranger{};
    EXPECT_EQ(kr_heap_find_next(&stranger), nullptr);
}

TEST_F(HeapTest, DestroyWithLiveBlockNeedsForce)
{
    kr_heap_t *hp = kr_heap_create("live", 0, 1000);
    ASSERT_NE(hp, nullptr);
    void *a = kr_heap_alloc(hp, 10);
    const int line = __LINE__ + 1;
    ASSERT_NE(kr_heap_alloc(hp, 20), nullptr);
    // Without force, a heap with live blocks is refused and stays as it was: listed, with its
    // counts, and able to free.
    EXPECT_EQ(kr_heap_destroy(hp, 0), -1);
    EXPECT_TRUE(log.has("Heap live has 2 unfreed objects, 30 bytes\n"));
    EXPECT_EQ(kr_heap_find("live"), hp);
    EXPECT_EQ(hp->objects, 2u);
    kr_heap_free(hp, a);   // still usable
    EXPECT_EQ(hp->objects, 1u);

    EXPECT_EQ(kr_heap_destroy(hp, 1), 0);   // its blocks go with it (the leak check sees)
    // The block of 10 was freed above, so the one of 20 is left to report, with the function and
    // line that allocated it.
    EXPECT_TRUE(log.has("Heap live, bytes 20 caller TestBody line " + std::to_string(line) + "\n"));
    EXPECT_EQ(kr_heap_find("live"), nullptr);
    EXPECT_EQ(kr_heap_find_next(KR_HEAP_NULL), kr_infra_heap);
}

TEST_F(HeapTest, ExitKeepsHeapsUnlessForced)
{
    kr_heap_t *hp = kr_heap_create("left", 0, 1000);
    ASSERT_NE(hp, nullptr);
    ASSERT_NE(kr_heap_alloc(hp, 10), nullptr);
    // Without force, the exit reports the remaining heap and leaves it listed, yet "infra" is
    // already gone afterwards. The forced call takes the rest, and a further call finds an empty
    // list and returns 0, so the exit in TearDown has nothing left to do.
    EXPECT_EQ(kr_heap_exit(0), -1);
    EXPECT_TRUE(log.has("heap_exit: Heaps still exist!\n"));
    EXPECT_TRUE(log.has("Heap left, objects 1, bytes 10\n"));
    EXPECT_EQ(kr_infra_heap, KR_HEAP_NULL);   // "infra" goes in any case
    EXPECT_EQ(kr_heap_find("infra"), nullptr);
    EXPECT_EQ(kr_heap_find("left"), hp);
    EXPECT_EQ(kr_heap_exit(1), 0);
    EXPECT_EQ(kr_heap_find_next(KR_HEAP_NULL), nullptr);
    EXPECT_EQ(kr_heap_exit(0), 0);
}

TEST_F(HeapTest, DumpWalksInBatchesOf25AndSurvivesAFreeUnderTheCursor)
{
    for (bool free_under_cursor : {false, true}) {
        SCOPED_TRACE(free_under_cursor ? "block under the cursor freed" : "no free");
        kr_heap_t *hp = kr_heap_create("dump", 0, 100000);
        ASSERT_NE(hp, nullptr);
        std::vector<void *> blocks;
        // blocks[i] has size i + 1, so the size in a dump entry tells which block it is.
        for (uint32_t size = 1; size <= 60; size++) blocks.push_back(kr_heap_alloc(hp, size));

        // A count of 0 starts at the newest block, and sizes 60 down to 36 make 25 entries. A
        // count of 25 asks for the next batch, which without a free is 35 to 11 and then 10 to 1.
        std::vector<uint32_t> seen = dump(hp, 0);
        ASSERT_EQ(seen.size(), 25u);
        EXPECT_EQ(seen.front(), 60u);   // newest first
        EXPECT_EQ(seen.back(), 36u);
        // The cursor stands on this block, so freeing it has to move the cursor on to size 34. The
        // second batch then runs from 34 to 10, and 9 blocks are left for the third.
        if (free_under_cursor) kr_heap_free(hp, blocks[34]);   // the next block to report: size 35

        std::vector<uint32_t> second = dump(hp, 25);
        ASSERT_EQ(second.size(), 25u);
        std::vector<uint32_t> third = dump(hp, 25);
        EXPECT_EQ(third.size(), free_under_cursor ? 9u : 10u);
        seen.insert(seen.end(), second.begin(), second.end());
        seen.insert(seen.end(), third.begin(), third.end());

        std::vector<uint32_t> expect;
        // size is unsigned, and the loop ends when it reaches 0, before it could wrap.
        for (uint32_t size = 60; size >= 1; size--) {
            if (!(free_under_cursor && size == 35)) expect.push_back(size);
        }
        EXPECT_EQ(seen, expect);

        // A count below 25 starts the heap again.
        EXPECT_EQ(dump(hp, 10).front(), 60u);
        EXPECT_EQ(kr_heap_destroy(hp, 1), 0);
    }
}

TEST_F(HeapTest, DumpEntryFields)
{
    RecordStacks stacks;
    kr_heap_t *hp = kr_heap_create("fields", 0, 1000);
    ASSERT_NE(hp, nullptr);
    const uint32_t line = __LINE__ + 1;
    void *p = kr_heap_alloc(hp, 77);
    ASSERT_EQ(dump(hp, 0).size(), 1u);
    // This points into the record that the next dump rewrites, which is why the checks after that
    // dump call entry(0) again.
    const uint8_t *e = entry(0);
    EXPECT_EQ(le32(e + KR_HEAP_DUMP_E_SIZE), 77u);
    EXPECT_EQ(le32(e + KR_HEAP_DUMP_E_LINE), line);
    EXPECT_EQ(text_at(e + KR_HEAP_DUMP_E_PC, 64), "TestBody");
    EXPECT_EQ(text_at(e + KR_HEAP_DUMP_E_HEAP, 16), "fields");
    // The allocating function's caller and the one above it, as the platform
    // names them; each text stays within its field with a NUL.
    EXPECT_FALSE(text_at(e + KR_HEAP_DUMP_E_SYM3, 128).empty());
    EXPECT_FALSE(text_at(e + KR_HEAP_DUMP_E_SYM4, 128).empty());
    EXPECT_EQ(e[KR_HEAP_DUMP_E_SYM3 + 127], 0);
    EXPECT_EQ(e[KR_HEAP_DUMP_E_SYM4 + 127], 0);
    // The record was zeroed before the call, so any other value would mean that the dump wrote
    // past its last field.
    EXPECT_EQ(le32(e + 344), 0u);   // not written
    EXPECT_EQ(le32(rec.data() + 4), 0u);

    // A block that recorded no stack carries no symbol texts.
    kr_heap_free(hp, p);
    // The waiting call records no caller either, so the name field is empty along with the
    // symbols.
    kr_heap_alloc_wait(hp, 3);
    ASSERT_EQ(dump(hp, 0).size(), 1u);
    EXPECT_EQ(text_at(entry(0) + KR_HEAP_DUMP_E_SYM3, 128), "");
    EXPECT_EQ(text_at(entry(0) + KR_HEAP_DUMP_E_PC, 64), "");

    // A null heap reports no entries, and a null record simply makes the call return.
    EXPECT_EQ(dump(KR_HEAP_NULL, 0).size(), 0u);
    kr_dump_heap_info(hp, nullptr);
    EXPECT_EQ(kr_heap_destroy(hp, 1), 0);
}

// A forced destroy or exit releases blocks the cursor may stand on: a
// continued dump must not walk into them (the sanitizer build sees it).
TEST_F(HeapTest, DumpCursorForgetsReleasedBlocks)
{
    struct Case {
        const char *name;
        bool via_exit;
    };
    const Case cases[] = {{"forced destroy", false}, {"forced exit", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_heap_t *a = kr_heap_create("cursor", 0, 100000);
        ASSERT_NE(a, nullptr);
        // Of 30 blocks the first dump reports 25, which leaves the cursor on one of the remaining
        // 5 when the heap goes away.
        for (int i = 0; i < 30; i++) kr_heap_alloc(a, 8);
        ASSERT_EQ(dump(a, 0).size(), 25u);

        if (c.via_exit) {
            EXPECT_EQ(kr_heap_exit(1), 0);
            // The forced exit took "infra" as well; this brings back the state that SetUp made.
            ASSERT_EQ(kr_heap_init(), 0);
        } else {
            EXPECT_EQ(kr_heap_destroy(a, 1), 0);
        }
        kr_heap_t *b = kr_heap_create("after", 0, 100000);
        ASSERT_NE(b, nullptr);
        for (int i = 0; i < 3; i++) kr_heap_alloc(b, 16);
        // A count of 25 asks to continue, but there is no place left to continue from. The new
        // heap's blocks are reported only after a start with 0.
        EXPECT_EQ(dump(b, 25).size(), 0u);
        EXPECT_EQ(dump(b, 0).size(), 3u);
        EXPECT_EQ(kr_heap_destroy(b, 1), 0);
    }
}

// Two dumps at once disturb each other, but a cursor on another heap's blocks
// is never walked under this heap's lock.
TEST_F(HeapTest, DumpCursorOnAnotherHeapEndsTheDump)
{
    kr_heap_t *a = kr_heap_create("first", 0, 100000);
    kr_heap_t *b = kr_heap_create("second", 0, 100000);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Both heaps get more than 25 blocks, so each of them would have entries left for a second
    // batch.
    for (int i = 0; i < 30; i++) {
        kr_heap_alloc(a, 8);
        kr_heap_alloc(b, 8);
    }
    ASSERT_EQ(dump(a, 0).size(), 25u);
    // The cursor stands in the first heap, so continuing on the second one yields nothing and
    // leaves the cursor where it is. The first heap can then still deliver its other 30 - 25 = 5
    // blocks.
    EXPECT_EQ(dump(b, 25).size(), 0u);
    EXPECT_EQ(dump(a, 25).size(), 5u);
    EXPECT_EQ(text_at(entry(0) + KR_HEAP_DUMP_E_HEAP, 16), "first");
}

TEST_F(HeapTest, StatisticsRecordAndWalk)
{
    kr_heap_t *hp = kr_heap_create("stats", 300, 1000);
    ASSERT_NE(hp, nullptr);
    void *a = kr_heap_alloc(hp, 700);
    ASSERT_NE(a, nullptr);
    // 700 + 500 exceeds the limit of 1000. This is the one refusal, with its 500 bytes, that the
    // record has to show.
    EXPECT_EQ(kr_heap_alloc(hp, 500), nullptr);
    kr_heap_free(hp, nullptr);

    // The 0xEE filling reveals any counter, or any byte behind the name, that the call leaves
    // unwritten.
    std::vector<uint8_t> r(KR_HEAP_STATS_SIZE, 0xEE);
    kr_heap_fill_stats(hp, r.data());
    // Eleven 64-bit words, low byte first, take bytes 0 to 87: objects, bytes, refusals and
    // refused bytes come first, and the 16-byte name follows at 88. The 1 behind the 300 is the
    // null free above.
    const uint64_t expect[] = {1, 700, 1, 500, 1000, 1000, 300, 1, 0, 0, 0};
    for (size_t i = 0; i < std::size(expect); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(le64(&r[8 * i]), expect[i]);
    }
    EXPECT_EQ(std::string((const char *)&r[88]), "stats");
    for (size_t i = 88 + 5; i < 104; i++) EXPECT_EQ(r[i], 0) << i;

    // Walk by names: newest first, then 3; the names come from outside, so a
    // name without a NUL must not run off the record.
    std::vector<uint8_t> walk(KR_HEAP_STATS_SIZE, 0);
    std::vector<std::string> names;
    int rc;
    while ((rc = kr_heap_stats_next(walk.data())) == 0) names.push_back(text_at(&walk[88], 16));
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(names, (std::vector<std::string>{"stats", "infra"}));
    EXPECT_EQ(kr_heap_stats_next(nullptr), 2);
    memset(&walk[88], 'x', 16);
    EXPECT_EQ(kr_heap_stats_next(walk.data()), 0);   // unknown name: the first heap
    EXPECT_EQ(text_at(&walk[88], 16), "stats");
    kr_heap_free(hp, a);
}

TEST_F(HeapTest, ListPrintsEveryHeapWithItsDamage)
{
    kr_heap_t *hp = kr_heap_create("shown", 50, 500);
    ASSERT_NE(hp, nullptr);
    void *a = kr_heap_alloc(hp, 40);
    // Two null frees give this heap a line of its own below its row. "infra" has no damage, so its
    // row stands alone, and it comes last because the list runs from newest to oldest.
    kr_heap_free(hp, nullptr);
    kr_heap_free(hp, nullptr);
    ::testing::internal::CaptureStdout();
    kr_heap_list_heaps();
    std::string out = ::testing::internal::GetCapturedStdout();
    const std::string prefix = "[A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6}: ";
    const std::regex expected(prefix + "      Heap Name   Objs  ObjBytes Denied  DenBytes    Min    Max MaxObj\n" +
                              prefix + "          shown      1        40      0         0     50    500    500\n" +
                              prefix + "Attempted to check or free 2 null pointers\n" +
                              prefix + "          infra      0         0      0         0  20480 102400 102400\n");
    EXPECT_TRUE(std::regex_match(out, expected)) << out;
    kr_heap_free(hp, a);
}

// The ACL-logging helper frees on its own thread what the main thread took.
TEST_F(HeapTest, ThreadsShareAHeap)
{
    kr_heap_t *hp = kr_heap_create("shared", 0, 1u << 30);
    ASSERT_NE(hp, nullptr);
    // A round takes one block of 0 to 63 bytes and gives it back, so at most 126 bytes are in use
    // at once, far below the limit, and no refusal is expected. Both threads change the same
    // counters and block list; a lost update would leave the totals off zero.
    auto work = [hp] {
        for (int i = 0; i < 2000; i++) {
            void *p = kr_heap_alloc(hp, (uint32_t)(i % 64));
            kr_heap_free(hp, p);
        }
    };
    std::thread t1(work), t2(work);
    t1.join();
    t2.join();
    EXPECT_EQ(hp->objects, 0u);
    EXPECT_EQ(hp->bytes, 0u);
    EXPECT_EQ(hp->denied, 0u);
}

TEST_F(HeapTest, AgentHeap)
{
    ASSERT_EQ(kr_agent_heap_init(), 0);
    ASSERT_NE(kr_agent_heap, KR_HEAP_NULL);
    EXPECT_STREQ(kr_agent_heap->name, "agent");
    EXPECT_EQ(kr_agent_heap->min_bytes, 102400u);
    EXPECT_EQ(kr_agent_heap->max_bytes, 1024000u);
    ASSERT_NE(kr_heap_alloc(kr_agent_heap, 100), nullptr);   // released by the forced destroy
    // The exit destroys the heap by force, although a block is still live, and sets the pointer to
    // null. A second exit therefore finds no heap and returns -1.
    EXPECT_EQ(kr_agent_heap_exit(), 0);
    EXPECT_EQ(kr_agent_heap, KR_HEAP_NULL);
    EXPECT_EQ(kr_heap_find("agent"), nullptr);
    EXPECT_EQ(kr_agent_heap_exit(), -1);

    // A forced exit that takes the agent heap leaves no dangling pointer.
    ASSERT_EQ(kr_agent_heap_init(), 0);
    EXPECT_EQ(kr_heap_exit(1), 0);
    EXPECT_EQ(kr_agent_heap, KR_HEAP_NULL);
}

// The agent makes its heap before the library's start-up runs: the heap stays
// listed, and destroying it later leaves the other heaps in the list.
TEST_F(HeapTest, AgentHeapMadeBeforeInit)
{
    // Undoes what SetUp did, so that the agent heap is made while the list is empty.
    ASSERT_EQ(kr_heap_exit(1), 0);
    ASSERT_EQ(kr_agent_heap_init(), 0);
    ASSERT_EQ(kr_heap_init(), 0);
    // The list is now "later", "infra", "agent". Removing the last one must leave "later" linked
    // to "infra" and nothing after "infra".
    kr_heap_t *later = kr_heap_create("later", 0, 100);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(kr_heap_find("agent"), kr_agent_heap);
    EXPECT_EQ(kr_agent_heap_exit(), 0);
    EXPECT_EQ(kr_heap_find("later"), later);
    EXPECT_EQ(kr_heap_find("infra"), kr_infra_heap);
    EXPECT_EQ(kr_heap_find_next(later), kr_infra_heap);
    EXPECT_EQ(kr_heap_find_next(kr_infra_heap), nullptr);
    kr_heap_t *infra = kr_infra_heap;
    // The second start-up fails on the name, and the pointer must go on naming the existing heap
    // instead of becoming null.
    EXPECT_EQ(kr_heap_init(), -1);   // "infra" exists already
    EXPECT_EQ(kr_infra_heap, infra);
}

// ---- Call-stack capture ---------------------------------------------------

struct Taken {
    void **trace;
    uint32_t count;
    // The address that take_trace returns to, which lies in its caller and is compared with an
    // entry of the trace.
    void *own_return;
};

// noinline keeps this a real call with a frame of its own, so the return address taken here lies
// in the test that called it.
__attribute__((noinline)) Taken take_trace()
{
    Taken t{};
    t.trace = kr_get_function_trace(&t.count);
    t.own_return = __builtin_return_address(0);
    return t;
}

struct Allocated {
    void *ptr;
    void *own_return;
};

// A separate frame again, this time for the trace taken by the allocator: entry 0 lies in the
// allocator, entry 1 in this function and entry 2 in its caller, which is own_return. The
// function's name is also what the block records as caller_pc.
__attribute__((noinline)) Allocated alloc_here(kr_heap_t *hp)
{
    Allocated a{};
    a.ptr = kr_heap_alloc(hp, 4);
    a.own_return = __builtin_return_address(0);
    return a;
}

TEST(FunctionTrace, InnermostFirstStartingWithTheCaller)
{
    Taken t = take_trace();
    ASSERT_NE(t.trace, nullptr);
    ASSERT_GE(t.count, 2u);
    EXPECT_LE(t.count, KR_FUNCTION_TRACE_DEPTH);
    EXPECT_EQ(t.trace[1], t.own_return);   // entry 0 is inside take_trace

    char **texts = kr_get_function_trace_symbols(t.trace, t.count);
    ASSERT_NE(texts, nullptr);
    for (uint32_t i = 0; i < t.count; i++) EXPECT_NE(texts[i], nullptr);
    // Freeing the array is enough; the texts in it are not freed one by one.
    free(texts);
    // An empty or a null trace gives null and not an empty array, so there is nothing to free.
    EXPECT_EQ(kr_get_function_trace_symbols(t.trace, 0), nullptr);
    EXPECT_EQ(kr_get_function_trace_symbols(nullptr, 3), nullptr);
}

// The third recorded address is the allocating function's caller: the one
// the dump names.
TEST_F(HeapTest, BlockTraceStartsInTheAllocator)
{
    kr_heap_t *hp = kr_heap_create("trace", 0, 1000);
    ASSERT_NE(hp, nullptr);
    {
        // The inner scope ends the setting before the second half of the test, which needs it off.
        RecordStacks stacks;
        Allocated a = alloc_here(hp);
        ASSERT_NE(a.ptr, nullptr);
        kr_heap_block_t *base = header_of(a.ptr);
        EXPECT_STREQ(base->caller_pc, "alloc_here");
        ASSERT_GT(base->trace_count, 2u);
        EXPECT_EQ(base->trace[2], a.own_return);
        kr_heap_free(hp, a.ptr);
    }
    // Without the setting no stack is walked: the caller's name and line
    // stay, the dump's caller texts are empty.
    ASSERT_EQ(kr_debug_print_krheap & KR_HEAP_RECORD_STACKS, 0u) << "off by default";
    Allocated a = alloc_here(hp);
    ASSERT_NE(a.ptr, nullptr);
    EXPECT_STREQ(header_of(a.ptr)->caller_pc, "alloc_here");
    EXPECT_EQ(header_of(a.ptr)->trace_count, 0u);
    kr_heap_free(hp, a.ptr);
}

}  // namespace
