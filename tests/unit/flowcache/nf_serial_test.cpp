// The readers of the agent's serialised flow definitions and builds, over
// records this test encodes from their published layouts: what each accepts
// and refuses (every refusal before a read past the record, which sits in a
// block of exactly its size), the queries of a definition and the release of
// both. Every case gives back every "netflow" block it took.
#include <gtest/gtest.h>

#include <string>

#include "krlist.h"
#include "nf_env.h"

namespace {

using namespace nf_test;

// blocks_ comes from the base fixture and holds the heap's block count to return to; a case
// compares kr_netflow_heap->objects with it after each refusal, so a reader that keeps a block
// shows up at once.
class Serial : public NfTest {
protected:
    Serial() : NfTest(1) {}
};

// The values stand in the order id, kind, size, offset, param. The offsets matter to the
// definition cases as well, where a lookup of 74 has to give 28 and one of 174 has to give 40.
const std::vector<Field> kThree = {{74, 1, 4, 28, 0}, {77, 1, 4, 32, 0}, {174, 2, 4, 40, 0}};

// ---- Field lists and fields --------------------------------------------------------------------------

TEST_F(Serial, FieldListsAsTheyArriveAndAsTheyAreRefused)
{
    struct Case {
        const char *name;
        Bytes rec;
        int expect;
        uint32_t fields;            // on success
        const char *message;        // on failure
        const char *not_logged;     // a message that would show a field was read
    };
    Bytes list2 = list_rec({kThree[0], kThree[1]});
    // The cut leaves the second field with 12 bytes fewer than it was encoded with. A check of the
    // record against 24 x count alone lets this through, so the refusal has to come from the
    // reading of the fields.
    Bytes header_short(list2.begin(), list2.end() - 12);   // covers 24 x 2, not the header as well
    // One field record of another tag after a header of count 2, then of count 1.
    Bytes short_of_two = cat({list_rec({}, {}, 2, 2), field_rec(kThree[0], 5)});
    // The same badly tagged field follows both headers. Behind a count of 1 it is reached and logs
    // "type mismatch"; behind a count of 2 the record is too short for its fields, and the absence
    // of that message proves the size was checked before a field was touched.
    Bytes bad_field = cat({list_rec({}, {}, 2, 1), field_rec(kThree[0], 5)});
    // Three of the expected messages differ only in wording: "serialized buffer corrupted" for the
    // count, "corrupted serialized buffer" for the tag and "serialize buffer corrupted" for the
    // short header. None contains another, so each case pins its own check.
    const Case cases[] = {
        {"count 0", list_rec({}), 0, 0, nullptr, nullptr},
        {"three fields", list_rec(kThree), 0, 3, nullptr, nullptr},
        {"below 24 x count", short_of_two, -1, 0, "serialized buffer corrupted", "type mismatch"},
        {"header not covered", header_short, -1, 0, "flow def field deserialize failed for field num 1",
         nullptr},
        {"a field of another tag", bad_field, -1, 0, "type mismatch", nullptr},
        {"tag 1 for 2", list_rec(kThree, {}, 1), -1, 0, "corrupted serialized buffer", nullptr},
        {"shorter than the header", Bytes(21, 0), -1, 0, "serialize buffer corrupted", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The counts below are exact, and "type mismatch" is wanted in one case and forbidden in
        // another, so messages must not carry over from the case before.
        dp_test::log_clear();
        Exact rec(c.rec);
        flow_def_field_list_st *list = nullptr;
        ASSERT_EQ(kr_nf_flow_def_field_list_deserialize(&list, rec.data.get(), rec.size), c.expect);
        if (c.expect != 0) {
            EXPECT_EQ(list, nullptr);
            EXPECT_EQ(dp_test::log_count(c.message), 1);
            if (c.not_logged != nullptr) {
                EXPECT_EQ(dp_test::log_count(c.not_logged), 0);
            }
            EXPECT_EQ(kr_netflow_heap->objects, blocks_) << "the list was not released";
            continue;
        }
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->count, c.fields);
        EXPECT_EQ(flow_def_field_list_get_size(list), c.fields);
        // A list that was read belongs to the caller. This one call has to give back the fields as
        // well as the list.
        flow_def_field_list_clear_destroy(list);
    }
}

TEST_F(Serial, AListKeepsItsOwnCountAndStateBits)
{
    // A sender's header may claim any count and flags: the list counts the
    // fields it is given and keeps its own state bits (an automatic or pooled
    // list would free the fields' own elements into the list pools).
    Exact rec(list_rec(kThree, {.id = 77, .flags = 0xFFFF, .elements = 1000, .max = 0}));
    flow_def_field_list_st *list = nullptr;
    ASSERT_EQ(kr_nf_flow_def_field_list_deserialize(&list, rec.data.get(), rec.size), 0);
    EXPECT_EQ(list->list.id, 77u);
    EXPECT_EQ(list->list.count, 3u);
    // Of the 0xFFFF sent, 0xFF00 survives under the user mask, while the automatic and pooled bits
    // checked next do not.
    EXPECT_EQ(list->list.flags & KR_LIST_USER_FLAGS, 0xFF00);
    EXPECT_EQ(list->list.flags & (KR_LIST_AUTOMATIC | KR_LIST_POOLED), 0);
    EXPECT_NE(list->list.flags & KR_LIST_VALID, 0);
    // The fields in arrival order, each with its five values.
    const flow_def_field_st *f = flow_def_field_list_walk(list, nullptr, 0);
    for (const Field &want : kThree) {
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->field, want.id);
        EXPECT_EQ(f->type, want.kind);
        EXPECT_EQ(f->size, want.size);
        EXPECT_EQ(f->offset, want.offset);
        f = flow_def_field_list_walk(list, f, 0);
    }
    EXPECT_EQ(f, nullptr);
    flow_def_field_list_clear_destroy(list);

    // The list's maximum is the sender's: two fields over a maximum of one fail.
    Exact capped(list_rec(kThree, {.max = 1}));
    // The destroy call took the pointer by value, so the variable still holds the old address and
    // has to be emptied before it serves as an out record again.
    list = nullptr;
    // The header above sent a maximum of 0 and its three fields were accepted, so 0 sets no limit;
    // a maximum of 1 does.
    EXPECT_EQ(kr_nf_flow_def_field_list_deserialize(&list, capped.data.get(), capped.size), -1);
    EXPECT_EQ(dp_test::log_count("flow def field deserialize failed for field num 2"), 1);
}

TEST_F(Serial, OneField)
{
    Exact ok(field_rec({175, 3, 4, 44, 9}));
    flow_def_field_st *f = nullptr;
    ASSERT_EQ(kr_nf_flow_def_field_deserialize(&f, ok.data.get(), (int)ok.size), 0);
    EXPECT_EQ(f->field, 175u);
    EXPECT_EQ(f->type, 3u);
    EXPECT_EQ(f->param, 9u);
    // The out record must be empty, and the field at least 24 bytes.
    EXPECT_EQ(kr_nf_flow_def_field_deserialize(&f, ok.data.get(), (int)ok.size), -1);
    EXPECT_EQ(dp_test::log_count("DESERIALIZATION_INV_ARGS kr_nf_flow_def_field_deserialize"), 1);
    // Deleting takes the address of the pointer and clears it, which is why a second delete finds
    // nothing and answers 2 instead of freeing twice. It also empties the out record, so that the
    // next two calls are refused for their buffer and not for an occupied pointer.
    EXPECT_EQ(flow_def_field_delete(&f), 0u);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(flow_def_field_delete(&f), 2u);
    EXPECT_EQ(kr_nf_flow_def_field_deserialize(&f, ok.data.get(), 23), -1);
    EXPECT_EQ(kr_nf_flow_def_field_deserialize(&f, nullptr, 24), -1);
    // Two refusals stand above and the message is counted once, so the short length and the null
    // buffer do not end in the same check.
    EXPECT_EQ(dp_test::log_count("serialize buffer corrupted"), 1);
}

// ---- Flow definitions ------------------------------------------------------------------------------------

TEST_F(Serial, FlowDefinitionsAndTheirQueries)
{
    // The words agree with kThree: two key fields of 4 bytes from offset 28 make a key size of 8,
    // and the third field gives the non-key size of 4. The table width of 99 matches nothing else,
    // so finding it again shows the word was carried over as sent.
    DefWords w;
    w.key_offset = 28;
    w.key_fields = 2;
    w.non_key_fields = 1;
    w.internal_fields = 0;
    w.key_size = 8;
    w.non_key_size = 4;
    w.internal_size = 0;
    w.record_size = 48;
    w.table_width = 99;
    // Another tag than 7 is read all the same.
    Exact rec(def_rec(w, list_rec(kThree), 8));
    flow_def *fd = nullptr;
    ASSERT_EQ(kr_nf_flow_def_deserialize(&fd, rec.data.get(), rec.size), 0);
    EXPECT_EQ(fd->key_fields, 2u);
    EXPECT_EQ(fd->non_key_size, 4u);
    EXPECT_EQ(fd->table_width, 99u);
    uint64_t v = 0;
    EXPECT_EQ(flow_def_get_record_size(fd, &v), 0u);
    EXPECT_EQ(v, 48u);
    EXPECT_EQ(flow_def_get_key_size(fd, &v), 0u);
    EXPECT_EQ(v, 8u);
    EXPECT_EQ(flow_def_get_key_size(nullptr, &v), 2u);
    EXPECT_EQ(flow_def_get_record_size(fd, nullptr), 2u);

    struct Case {
        int id;
        uint32_t expect;
        uint32_t offset;
    };
    // Status 2 means the id itself is refused, as for 0, 177 and -1. Status 4 means the id is
    // acceptable but the definition has no such field, as for 175 and 1.
    const Case finds[] = {{74, 0, 28}, {174, 0, 40}, {0, 2, 0}, {177, 2, 0}, {-1, 2, 0}, {175, 4, 0}, {1, 4, 0}};
    for (const Case &c : finds) {
        SCOPED_TRACE(c.id);
        // The pointer starts as a non-null dummy, so that a null afterwards proves the lookup
        // cleared it even when it failed. It must not be dereferenced before the status is
        // checked.
        flow_def_field_st *f = reinterpret_cast<flow_def_field_st *>(0x1);
        EXPECT_EQ(flow_def_find_field(&f, fd, c.id), c.expect);
        if (c.expect == 0) {
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->offset, c.offset);
        } else {
            EXPECT_EQ(f, nullptr);
        }
        // The offset query follows the opposite rule: on failure it leaves the caller's value
        // alone, so 0xABCD has to survive. The id -1 arrives here as 0xFFFFFFFF and is still
        // refused with 2.
        uint32_t off = 0xABCD;
        EXPECT_EQ(flow_def_get_field_offset(fd, (uint32_t)c.id, &off), c.expect);
        EXPECT_EQ(off, c.expect == 0 ? c.offset : 0xABCDu);
    }
    flow_def_field_st *f = reinterpret_cast<flow_def_field_st *>(0x1);
    EXPECT_EQ(flow_def_find_field(&f, nullptr, 74), 2u);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(flow_def_find_field(nullptr, fd, 74), 2u);

    // The out record must be empty.
    EXPECT_EQ(kr_nf_flow_def_deserialize(&fd, rec.data.get(), rec.size), -1);
    EXPECT_EQ(flow_def_delete(&fd), 0u);
    EXPECT_EQ(fd, nullptr);
    EXPECT_EQ(flow_def_delete(&fd), 2u);
    EXPECT_EQ(flow_def_delete(nullptr), 2u);
}

TEST_F(Serial, FlowDefinitionsRefusedLeaveNothing)
{
    const Bytes whole = def_rec({}, list_rec(kThree));
    struct Case {
        const char *name;
        Bytes rec;
        const char *message;
    };
    // The definition's own part is 40 bytes long. Cut at 39, the record fails the definition's
    // length check; cut at 40, it passes that check and hands the list reader nothing. A failure
    // inside the list is reported once more by the definition reader, which is the message counted
    // here.
    const Case cases[] = {
        {"shorter than its 40 bytes", Bytes(whole.begin(), whole.begin() + 39), "serialize buffer corrupted"},
        {"no field list", Bytes(whole.begin(), whole.begin() + 40), "field list deserialize failed"},
        {"a list cut in its last field", Bytes(whole.begin(), whole.end() - 1), "field list deserialize failed"},
        {"a list of another tag", def_rec({}, list_rec(kThree, {}, 7)), "field list deserialize failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::log_clear();
        Exact rec(c.rec);
        flow_def *fd = nullptr;
        EXPECT_EQ(kr_nf_flow_def_deserialize(&fd, rec.data.get(), rec.size), -1);
        EXPECT_EQ(fd, nullptr);
        EXPECT_EQ(dp_test::log_count(c.message), 1);
        EXPECT_EQ(kr_netflow_heap->objects, blocks_);
    }
    // And without memory at each of its allocations in turn.
    Exact rec(whole);
    // With skip = 0 the first allocation fails, with skip = 1 the second, and so on. The loop ends
    // at the first skip that is not smaller than the number of allocations made, because then the
    // read succeeds.
    for (uint32_t skip = 0;; skip++) {
        SCOPED_TRACE(skip);
        vmksim_FailAfter("vmk_HeapAlloc", skip, VMK_NO_MEMORY);
        flow_def *fd = nullptr;
        const int rc = kr_nf_flow_def_deserialize(&fd, rec.data.get(), rec.size);
        // The armed failure may not have fired, so it is cleared before anything else runs on the
        // heap.
        vmksim_FailClear();
        if (rc == 0) {
            // Five allocations mean that skips 0 to 4 must have failed, so a success before 5
            // would show an allocation whose failure went unnoticed.
            EXPECT_GE(skip, 5u) << "the definition, its list and three fields";
            flow_def_delete(&fd);
            break;
        }
        EXPECT_EQ(fd, nullptr);
        EXPECT_EQ(kr_netflow_heap->objects, blocks_);
    }
}

// ---- Builds ------------------------------------------------------------------------------------------------

std::vector<Bytes> twelve(std::initializer_list<std::pair<uint32_t, Bytes>> set)
{
    // An empty program is still a record with its own 8-byte header, so the slots not named in the
    // set are encoded too. A slot in the set must be below 12, as the index is not checked.
    std::vector<Bytes> p(12, prog_rec({}));
    for (const auto &[slot, rec] : set) p[slot] = rec;
    return p;
}

// Each command is four 32-bit words, 16 bytes, so the three make 48 bytes of code. The second
// command's offset, 32, starts at byte 16 + 4.
const std::vector<std::array<uint32_t, 4>> kCode = {{1, 28, 4, 0}, {2, 32, 4, 0}, {133, 0, 0, 0}};

TEST_F(Serial, BuildsAndTheirPrograms)
{
    Exact rec(build_rec(twelve({{XTY_INP_L3_FIRST, prog_rec(kCode)}, {XTY_OUT_L3_LAST, prog_rec(kCode)}})));
    // The build has to come from this heap because kr_nf_build_delete gives back the record itself
    // along with its programs.
    auto *b = static_cast<xty_build *>(kr_heap_alloc(kr_netflow_heap, sizeof(xty_build)));
    memset(b, 0, sizeof *b);
    ASSERT_EQ(kr_nf_xty_build_deserialize(b, rec.data.get(), rec.size), 0);
    for (uint32_t slot = 0; slot < XTY_BUILD_SLOTS; slot++) {
        SCOPED_TRACE(slot);
        const xty_build_program_st &p = b->program[slot];
        ASSERT_NE(p.code, nullptr) << "an empty program still has its block";
        const bool full = slot == XTY_INP_L3_FIRST || slot == XTY_OUT_L3_LAST;
        EXPECT_EQ(p.code_size, full ? 48u : 0u);
        // The serialised length is the 8-byte header plus the code: 8 + 48 = 56 for a full slot
        // and 8 for an empty one.
        EXPECT_EQ(kr_nf_xty_build_program_serialized_len(&p), full ? 56u : 8u);
    }
    // The code is as it travelled: the second command's offset.
    EXPECT_EQ(b->program[XTY_INP_L3_FIRST].code[16 + 4], 32);
    EXPECT_EQ(kr_nf_build_delete(&b), 0u);
    EXPECT_EQ(b, nullptr);
    // A pointer that is already null counts as deleted and gives 0, unlike flow_def_delete, which
    // answers 2. Only a missing address of the pointer is an error here.
    EXPECT_EQ(kr_nf_build_delete(&b), 0u);
    EXPECT_EQ(kr_nf_build_delete(nullptr), 3u);
}

// A refused build is not undone by its reader. The programs read before the failure stay in the
// record, so a caller has to delete the build after a failed read as well.
TEST_F(Serial, BuildsRefusedKeepOnlyWhatTheirDeleteFrees)
{
    const Bytes good = build_rec(twelve({}));
    // The stated total is lowered by one together with the byte taken off, so the length check
    // agrees with the record and the failure moves to the last program, whose header is one byte
    // short.
    Bytes cut = build_rec(twelve({}), 10, (int)good.size() - 1);
    cut.pop_back();
    struct Case {
        const char *name;
        Bytes rec;
        const char *message;
        uint32_t programs_read;
    };
    const Case cases[] = {
        {"shorter than its 8 bytes", Bytes(good.begin(), good.begin() + 7), "serialize buffer corrupted", 0},
        {"tag 9 for 10", build_rec(twelve({}), 9), "Type error", 0},
        {"total above the bytes given", build_rec(twelve({}), 10, (int)good.size() + 1), "length error", 0},
        {"fifth program of another tag", build_rec(twelve({{4, prog_rec(kCode, 10)}})), "return error", 4},
        {"fifth program's code past the end", build_rec(twelve({{4, prog_rec(kCode, 9, 1000)}})), "size error", 4},
        {"last program cut in its header", cut, "serialize buffer corrupted", 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::log_clear();
        Exact rec(c.rec);
        auto *b = static_cast<xty_build *>(kr_heap_alloc(kr_netflow_heap, sizeof(xty_build)));
        // Slots the reader never reaches must hold null code pointers, since both the count below
        // and the delete go by what is in the record.
        memset(b, 0, sizeof *b);
        EXPECT_EQ(kr_nf_xty_build_deserialize(b, rec.data.get(), rec.size), 1);
        EXPECT_EQ(dp_test::log_count(c.message), 1);
        uint32_t read = 0;
        // An empty program has a block too, so a non-null code pointer marks a slot that was read,
        // whatever its size. A failure in slot 4 therefore counts 4, and one in the last slot
        // counts 11.
        for (const xty_build_program_st &p : b->program) read += p.code != nullptr ? 1 : 0;
        EXPECT_EQ(read, c.programs_read);
        EXPECT_EQ(kr_nf_build_delete(&b), 0u);
        EXPECT_EQ(kr_netflow_heap->objects, blocks_);
    }
}

TEST_F(Serial, ProgramsOfAnyCodeSize)
{
    struct Case {
        const char *name;
        Bytes rec;
        int expect;
        uint32_t code_size;
    };
    // The code size need not be a multiple of the 16-byte command: 5 bytes are accepted as they
    // are. The bound is exact, as a claim of 6 over the same 5 bytes is refused.
    const Case cases[] = {
        {"code size 0", prog_rec({}), 0, 0},
        {"three commands", prog_rec(kCode), 0, 48},
        {"a part command", cat({prog_rec({}, 9, 5), Bytes(5, 0xAA)}), 0, 5},
        {"code size one past the end", cat({prog_rec({}, 9, 6), Bytes(5, 0xAA)}), 1, 0},
        {"header only 7 bytes", Bytes(7, 9), 1, 0},
        {"tag 8 for 9", prog_rec(kCode, 8), 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Exact rec(c.rec);
        xty_build_program_st p{};
        EXPECT_EQ(kr_nf_xty_build_program_deserialize(&p, rec.data.get(), rec.size), c.expect);
        EXPECT_EQ(p.code_size, c.code_size);
        if (c.expect == 0) {
            ASSERT_NE(p.code, nullptr);
            if (c.code_size > 0) {
                EXPECT_EQ(memcmp(p.code, rec.data.get() + 8, c.code_size), 0);
            }
            // No build owns this program, so its block is freed by hand.
            kr_heap_free(kr_netflow_heap, p.code);
        } else {
            EXPECT_EQ(p.code, nullptr);
        }
    }
    xty_build_program_st p{};
    EXPECT_EQ(kr_nf_xty_build_program_deserialize(&p, nullptr, 8), 1);
    // The temporary record lives until the end of the full expression, so its bytes are still
    // there during the call and only the null program can be the cause of the refusal.
    EXPECT_EQ(kr_nf_xty_build_program_deserialize(nullptr, Exact(prog_rec({})).data.get(), 8), 1);
}

// A build whose output programs are all empty: its delete frees the input
// code and the record, and nothing else is touched.
TEST_F(Serial, DeletingABuildWithEmptyOutputPrograms)
{
    auto *b = static_cast<xty_build *>(kr_heap_alloc(kr_netflow_heap, sizeof(xty_build)));
    memset(b, 0, sizeof *b);
    for (uint32_t slot = XTY_INP_L2_FIRST; slot <= XTY_INP_L3_LAST; slot++) {
        b->program[slot].code = static_cast<uint8_t *>(kr_heap_alloc(kr_netflow_heap, 16));
        b->program[slot].code_size = 16;
    }
    // Seven blocks are the build record and six input programs. The output slots keep the null
    // code pointers of the memset, which a build read from a record would not have.
    EXPECT_EQ(kr_netflow_heap->objects, blocks_ + 7);
    EXPECT_EQ(kr_nf_build_delete(&b), 0u);
    EXPECT_EQ(b, nullptr);
}

}  // namespace
