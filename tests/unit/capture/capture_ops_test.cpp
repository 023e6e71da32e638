// The capture tool's operations on the data path: the capture settings of
// each point by mode, the packet log's commands, its information record and
// the reading of its entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_env.h"
#include "kr_bytes.h"
#include "krpktcapture.h"
#include "krpktlog.h"
#include "unit/dp_capture.h"
#include "unit/frame_in/frame_env.h"

using namespace capture_test;

namespace {

// Drives the capture operations directly and checks their results, the records they fill in and
// the log they leave behind. Settings go in through set_point and come back through read_point,
// where a word still holding kUntouched shows that the point has no such setting. Log tests push
// fixture frames through the packet printing with record_frames, then look at log_info or the
// entries. Entries can be read only once the log is suspended. The fixture resets the shared
// capture state around each test.
constexpr uint16_t kUntouched = 0xAAAA;   // what the caller sent in the words a point does not report

// The order here is state, LTL, VLAN, while the record holds field, LTL, VLAN, state, so
// read_point picks the words by offset.
struct Reading {
    uint16_t state, ltl, vlan;
    bool operator==(const Reading &) const = default;
};

// Lets gtest print a mismatch as named values instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Reading &r)
{
    return os << "{state " << r.state << ", ltl " << r.ltl << ", vlan " << r.vlan << "}";
}

// One record serves both ways: the field number goes in, and the operation overwrites the words
// the point reports.
Reading read_point(uint16_t field)
{
    auto rec = fields(field, kUntouched, kUntouched, kUntouched);
    EXPECT_EQ(kr_get_packet_capture_fields(0, rec.data()), 0) << field;
    return {kr_get_le16(&rec[6]), kr_get_le16(&rec[2]), kr_get_le16(&rec[4])};
}

// The operation's result is returned unchecked, so that tests can also expect refusals.
int set_point(uint32_t mode, uint16_t field, uint16_t ltl, uint16_t vlan, uint16_t state)
{
    auto rec = fields(field, ltl, vlan, state);
    return kr_set_packet_capture_fields(mode, rec.data());
}

// Records 'n' frames through the packet printing at capture point 1.
void record_frames(size_t n, size_t first = 0)
{
    const auto &frames = fixture_frames();
    for (size_t i = 0; i < n; i++) {
        // The index wraps, so n may exceed the number of fixture frames.
        kr_packet_ctx_t *ctx = frame_ctx(frames[(first + i) % frames.size()].bytes);
        // A failed ASSERT leaves only this helper; the calling test goes on and its own counts
        // then fail too.
        ASSERT_NE(ctx, nullptr);
        kr_packet_print(ctx, ctx->platform_pkt, nullptr, 1, KR_CAP_POINT_INGRESS, 0, nullptr);
        frame_test::drop_ctx(ctx);
    }
}

class CaptureOps : public ::testing::Test {
protected:
    void SetUp() override { reset_capture(); }
    void TearDown() override { reset_capture(); }
};

// ---- Capture settings ---------------------------------------------------------------------------------

TEST_F(CaptureOps, SettingAPointByModeKeepsWhatTheModeDoesNotGive)
{
    // Before each case the point is on with LTL 7 and VLAN 8 where it has
    // them; the case then sets it with LTL 20 and VLAN 30.
    struct Case {
        uint16_t point;
        uint32_t mode;
        Reading want;
    };
    const uint16_t U = kUntouched;
    // Mode 1 gives neither value, 2 the LTL, 3 the VLAN and 4 both. Point 1 with mode 2 goes from
    // LTL 7, VLAN 8 to LTL 20, VLAN 8.
    const Case cases[] = {
        {1, 1, {1, 7, 8}},  {1, 2, {1, 20, 8}},  {1, 3, {1, 7, 30}},  {1, 4, {1, 20, 30}},
        {2, 1, {1, 7, 8}},  {2, 2, {1, 20, 8}},  {2, 3, {1, 7, 30}},  {2, 4, {1, 20, 30}},
        {8, 1, {1, 7, 8}},  {8, 2, {1, 20, 8}},  {8, 3, {1, 7, 30}},  {8, 4, {1, 20, 30}},
        // The bad point takes an LTL with mode 2 only, and has no VLAN.
        {9, 1, {1, 7, U}},  {9, 2, {1, 20, U}},  {9, 3, {1, 7, U}},   {9, 4, {1, 7, U}},
        {3, 1, {1, U, U}},  {3, 2, {1, U, U}},   {3, 3, {1, U, U}},   {3, 4, {1, U, U}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("point " + std::to_string(c.point) + " mode " + std::to_string(c.mode));
        reset_capture();
        // Point 9 has to be prepared with mode 2, because mode 4 would not store its LTL 7.
        ASSERT_EQ(set_point(c.point == 9 ? 2 : 4, c.point, 7, 8, KR_CAPTURE_STATE_ON), 0);
        ASSERT_EQ(set_point(c.mode, c.point, 20, 30, KR_CAPTURE_STATE_ON), 0);
        EXPECT_EQ(read_point(c.point), c.want);
        // Off zeroes the point's LTL and VLAN.
        ASSERT_EQ(set_point(c.mode, c.point, 20, 30, KR_CAPTURE_STATE_OFF), 0);
        // The expected state after turning off is derived from the row: {1, 20, 8} becomes {3, 0,
        // 0}, while words the point does not report stay kUntouched.
        Reading off = c.want;
        off.state = KR_CAPTURE_STATE_OFF;
        if (off.ltl != U) off.ltl = 0;
        if (off.vlan != U) off.vlan = 0;
        EXPECT_EQ(read_point(c.point), off);
    }
    EXPECT_EQ(kr_print_ingress, 0u);
    EXPECT_EQ(kr_print_bad_ltl, 0u);
}

TEST_F(CaptureOps, AllStagesTurnsOnIngressEgressDropAndAipcWhateverTheMode)
{
    for (uint32_t mode = 1; mode <= 4; mode++) {
        SCOPED_TRACE(mode);
        // Point 9, point 3 and a filter on point 1 are set first, so the checks below show that
        // field 11 clears old settings before it turns its own points on.
        ASSERT_EQ(set_point(2, 9, 40, 0, KR_CAPTURE_STATE_ON), 0);
        ASSERT_EQ(set_point(1, 3, 0, 0, KR_CAPTURE_STATE_ON), 0);
        dp_test::set_capture_filter(1, "src host 10.1.1.1", {0x0a, 0x01, 0x01, 0x01, 0x20, 0x00});
        ASSERT_EQ(set_point(mode, 11, 5, 7, KR_CAPTURE_STATE_ON), 0);
        for (uint16_t p : {1, 2, 8}) EXPECT_EQ(read_point(p), (Reading{1, 5, 7})) << p;
        EXPECT_EQ(read_point(9), (Reading{3, 0, kUntouched}));
        EXPECT_EQ(read_point(10).state, 1);
        for (uint16_t p : {3, 4, 5, 6, 7}) EXPECT_EQ(read_point(p).state, 3) << p;
        for (uint32_t p : {1, 2, 8}) {
            uint8_t text[64];
            uint32_t n = sizeof text;
            ASSERT_EQ(kr_get_filter_string(p, text, &n), 0);
            EXPECT_STREQ(reinterpret_cast<char *>(text), "Unspecified") << p;
        }
        // State 3 clears everything and turns nothing on.
        ASSERT_EQ(set_point(mode, 11, 5, 7, KR_CAPTURE_STATE_OFF), 0);
        for (uint16_t p = 1; p <= 10; p++) EXPECT_EQ(read_point(p).state, 3) << p;
        EXPECT_EQ(read_point(1), (Reading{3, 0, 0}));
    }
}

TEST_F(CaptureOps, SettingsOutOfRangeOrUnknownStates)
{
    // Fields 1 to 11 can be set, so 0 and 12 are the nearest refused values on either side.
    EXPECT_EQ(set_point(1, 0, 0, 0, 1), 2);
    EXPECT_EQ(set_point(1, 12, 0, 0, 1), 2);
    auto rec = fields(0, 0, 0, 0);
    EXPECT_EQ(kr_get_packet_capture_fields(0, rec.data()), 2);
    // Field 11 stands for several points at once: it can be set but not read.
    rec = fields(11, 0, 0, 0);
    EXPECT_EQ(kr_get_packet_capture_fields(0, rec.data()), 2);
    EXPECT_EQ(kr_get_packet_capture_fields(0, nullptr), 2);
    EXPECT_EQ(kr_set_packet_capture_fields(1, nullptr), 2);
    // State 2 changes nothing and succeeds.
    ASSERT_EQ(set_point(1, 3, 0, 0, KR_CAPTURE_STATE_ON), 0);
    EXPECT_EQ(set_point(1, 3, 0, 0, 2), 0);
    EXPECT_EQ(read_point(3).state, 1);
    // The LTL and VLAN that come with state 2 are not stored either, so both read back as 0.
    EXPECT_EQ(set_point(4, 1, 9, 9, 2), 0);
    EXPECT_EQ(read_point(1), (Reading{3, 0, 0}));
}

// ---- The packet log --------------------------------------------------------------------------------------

TEST_F(CaptureOps, InformationRecordFollowsTheRing)
{
    record_frames(3);
    log_info_t i = log_info();
    // A slot is 88 frame bytes, 200 bytes of entry and 8 more: 4194304 / 296 gives 14169 whole
    // slots.
    EXPECT_EQ(i.slots, 14169u);   // 4 MiB of 296-byte slots
    EXPECT_EQ(i.capture_size, 88u);
    EXPECT_EQ(i.enabled, 1u);
    EXPECT_EQ(i.mode, 0u);
    EXPECT_EQ(i.total, 3u);
    EXPECT_EQ(i.lost, 0u);
    // All ones means that no stop mark is set.
    EXPECT_EQ(i.stop_at, ~0ull);
    kr_pktlog_suspend();
    record_frames(2);
    i = log_info();
    EXPECT_EQ(i.enabled, 0u);
    // Frames that arrive while the log is suspended are not stored, only counted.
    EXPECT_EQ(i.skipped, 2u);
}

TEST_F(CaptureOps, EntriesAreReadOnlyWhileTheLogIsStopped)
{
    const auto &frames = fixture_frames();
    record_frames(3);
    std::vector<uint8_t> rec(KR_PKT_ENTRY_REC_SIZE + 88, 0);
    kr_put_le64(&rec[8], ~0ull);
    uint32_t n = 88;
    EXPECT_EQ(kr_get_packet_entry(0, rec.data(), &n), 1);
    EXPECT_EQ(kr_get_le64(&rec[8]), ~0ull) << "the cursor is left";

    kr_pktlog_suspend();
    std::vector<std::vector<uint8_t>> got = read_entries(88);
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        const std::vector<uint8_t> &r = got[i];
        const std::vector<uint8_t> &f = frames[i].bytes;
        EXPECT_EQ(kr_get_le64(&r[8]), i) << "entry number";
        EXPECT_EQ(kr_get_le32(&r[16]), 2u) << "type";
        EXPECT_EQ(kr_get_le16(&r[20]), 1u) << "subtype";
        EXPECT_EQ(kr_get_le32(&r[24]), f.size()) << "packet length";
        uint32_t captured = kr_get_le32(&r[28]);
        // Short frames are captured whole, longer ones are cut at the capture size of 88.
        EXPECT_EQ(captured, std::min<size_t>(f.size(), 88));
        EXPECT_EQ(kr_get_le32(&r[76]), 50u) << "source LTL";
        EXPECT_EQ(kr_get_le16(&r[114]), 1u) << "capture point";
        EXPECT_EQ(kr_get_le16(&r[118]), 1u) << "print flags";
        // The entry holds the source address before the destination, the reverse of their order in
        // the frame.
        EXPECT_TRUE(std::equal(r.begin() + 100, r.begin() + 106, f.begin() + 6)) << "source MAC";
        EXPECT_TRUE(std::equal(r.begin() + 106, r.begin() + 112, f.begin())) << "destination MAC";
        // The frame has the ethertype in network order and the record has it little-endian, hence
        // the two different readers.
        EXPECT_EQ(kr_get_le16(&r[112]), kr_get_be16(&f[12])) << "ethertype";
        EXPECT_TRUE(std::equal(r.begin() + 194, r.begin() + 194 + captured, f.begin())) << "frame bytes";
    }
    // Frame 0 is UDP from 10.1.1.1 to 10.2.2.2.
    EXPECT_EQ(kr_get_le32(&got[0][120]), 0x0a010101u);
    EXPECT_EQ(kr_get_le32(&got[0][124]), 0x0a020202u);
    EXPECT_EQ(got[0][128], 17);
    EXPECT_EQ(got[0][129], 1);

    // A count of 0 copies the header only; a smaller count cuts the frame.
    std::vector<uint8_t> head(KR_PKT_ENTRY_REC_SIZE + 16, 0xEE);
    kr_put_le64(&head[8], ~0ull);
    n = 0;
    ASSERT_EQ(kr_get_packet_entry(0, head.data(), &n), 0);
    // The 0xEE filler at the first frame byte is intact, so nothing was copied there.
    EXPECT_EQ(head[194], 0xEE);
    // The read before wrote entry number 0 into the cursor. Without this line the next read would
    // move on to entry 1 and the bytes would not be those of frame 0.
    kr_put_le64(&head[8], ~0ull);
    n = 10;
    ASSERT_EQ(kr_get_packet_entry(0, head.data(), &n), 0);
    EXPECT_TRUE(std::equal(head.begin() + 194, head.begin() + 204, frames[0].bytes.begin()));
    // Ten bytes fill offsets 194 to 203, so 204 is the first that must keep its filler.
    EXPECT_EQ(head[204], 0xEE);
    EXPECT_EQ(n, 10u) << "the count is not changed";
    // Past the newest: 4.
    kr_put_le64(&head[8], 2);
    // The log holds entries 0 to 2; a cursor of 2 asks for entry 3, which does not exist.
    EXPECT_EQ(kr_get_packet_entry(0, head.data(), &n), 4);
    EXPECT_EQ(kr_get_packet_entry(0, nullptr, &n), 2);
    EXPECT_EQ(kr_get_packet_entries(0, head.data(), &n), 2);
}

TEST_F(CaptureOps, LogCommands)
{
    auto v = value(0);
    EXPECT_EQ(kr_set_packet_log(0, v.data()), 2);
    EXPECT_EQ(kr_set_packet_log(8, v.data()), 2);
    EXPECT_EQ(kr_set_packet_log(6, v.data()), 0);

    // Stop now: 1 while recording, 0 when already stopped.
    v = value(0);
    ASSERT_EQ(kr_set_packet_log(2, v.data()), 0);
    EXPECT_EQ(kr_get_le64(v.data()), 1u);
    // The value carries the stop count in and the former recording state out, so it has to be
    // filled again before each call.
    v = value(0);
    ASSERT_EQ(kr_set_packet_log(2, v.data()), 0);
    EXPECT_EQ(kr_get_le64(v.data()), 0u);
    // A stop count on a stopped log changes nothing.
    v = value(5);
    ASSERT_EQ(kr_set_packet_log(2, v.data()), 0);
    EXPECT_EQ(kr_get_le64(v.data()), 0u);
    EXPECT_EQ(log_info().enabled, 0u);
    EXPECT_EQ(kr_set_packet_log(2, nullptr), 0);

    // Start with a count records count + 1 entries; the rest are skipped.
    v = value(3);
    ASSERT_EQ(kr_set_packet_log(1, v.data()), 0);
    record_frames(6);
    log_info_t i = log_info();
    // A mark of 3 lets entries 0, 1, 2 and 3 in; the log then turns itself off and the last two of
    // the six frames are skipped.
    EXPECT_EQ(i.total, 4u);
    EXPECT_EQ(i.skipped, 2u);
    EXPECT_EQ(i.enabled, 0u);

    // Resume keeps the stop mark; clear forgets the entries and counters.
    ASSERT_EQ(kr_set_packet_log(3, v.data()), 0);
    EXPECT_EQ(log_info().enabled, 1u);
    ASSERT_EQ(kr_set_packet_log(4, v.data()), 0);
    i = log_info();
    EXPECT_EQ(i.total, 0u);
    EXPECT_EQ(i.skipped, 0u);
    // Clearing empties the log without stopping it.
    EXPECT_EQ(i.enabled, 1u);

    // A stop count on a recording log: that many more entries.
    v = value(0);
    // Starting with 0 removes the stop mark left from the start with 3, so that only the count
    // given next can end the recording.
    ASSERT_EQ(kr_set_packet_log(1, v.data()), 0);
    v = value(2);
    ASSERT_EQ(kr_set_packet_log(2, v.data()), 0);
    EXPECT_EQ(kr_get_le64(v.data()), 1u);
    record_frames(5);
    // Here the count is exact, 2 giving 2 entries, unlike the count given at the start, where 3
    // gave 4.
    EXPECT_EQ(log_info().total, 2u);
}

TEST_F(CaptureOps, CaptureSizeIsBoundedAndTakenWhole)
{
    // Entries are put in first, so that a total of 0 after the first resize shows that the ring
    // was replaced.
    record_frames(2);
    struct Case {
        const char *name;
        uint64_t value;
        int result;
        uint32_t size_after;
    };
    // The rows run in order on one log with no reset between them, so a refused row expects the
    // size the first row set. In 32 bits 0xFFFFFFF0 + 200 would wrap to 184 and look small, and
    // 0x100000058 cut to 32 bits would be 88; both must be refused.
    const Case cases[] = {
        {"the largest", KR_PKTLOG_MAX_CAPTURE_SIZE, 0, KR_PKTLOG_MAX_CAPTURE_SIZE},
        {"one above", KR_PKTLOG_MAX_CAPTURE_SIZE + 1, 2, KR_PKTLOG_MAX_CAPTURE_SIZE},
        {"wraps past 2^32 with the entry's 200 bytes", 0xFFFFFFF0ull, 2, KR_PKTLOG_MAX_CAPTURE_SIZE},
        {"2^32 + 88 is not 88", 0x100000058ull, 2, KR_PKTLOG_MAX_CAPTURE_SIZE},
        {"only the header", 0, 0, 0},
        {"66", 66, 0, 66},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto v = value(c.value);
        EXPECT_EQ(kr_set_packet_log(5, v.data()), c.result);
        log_info_t i = log_info();
        EXPECT_EQ(i.capture_size, c.size_after);
        EXPECT_EQ(i.enabled, 1u);
        // Every entry still fits its slot.
        EXPECT_GE(kr_pktlog.ring.element_size, kr_pktlog.capture_size + 200);
        if (c.result == 0) {
            EXPECT_EQ(i.total, 0u) << "a new ring";
            // Entry sizes are rounded up to a multiple of 4 before the 8 extra bytes are added.
            // For 66: 266 becomes 268, the slot is 276 bytes and 4194304 / 276 gives 15196 slots.
            EXPECT_EQ(i.slots, KR_PKTLOG_RING_SIZE / ((c.size_after + 200 + 3) / 4 * 4 + 8));
        }
        // Leaves an entry in the log for the next resize to drop, and after the last row the one
        // entry that is read below.
        record_frames(1, 8);   // 1400 bytes
    }
    // A null value is accepted but changes nothing: the size stays 66.
    EXPECT_EQ(kr_set_packet_log(5, nullptr), 0);
    EXPECT_EQ(log_info().capture_size, 66u);
    kr_pktlog_suspend();
    std::vector<std::vector<uint8_t>> got = read_entries(1600);
    ASSERT_EQ(got.size(), 1u);
    // Room for 1600 bytes was offered, but the captured length tells how many of them the entry
    // really holds.
    EXPECT_EQ(kr_get_le32(&got[0][28]), 66u);
}

TEST_F(CaptureOps, PrintSwitch)
{
    auto v = value(1);
    EXPECT_EQ(kr_control_hasbel_packet_capture(0, v.data()), 0);
    EXPECT_EQ(kr_pktlog.print, 1u);
    v = value(2);
    // Only 0 and 1 are taken; a refused value leaves the switch as it was.
    EXPECT_EQ(kr_control_hasbel_packet_capture(0, v.data()), 2);
    EXPECT_EQ(kr_pktlog.print, 1u);
    v = value(0);
    EXPECT_EQ(kr_control_hasbel_packet_capture(0, v.data()), 0);
    EXPECT_EQ(kr_pktlog.print, 0u);
    // Unlike the stop and size commands of the log, this operation refuses a null value.
    EXPECT_EQ(kr_control_hasbel_packet_capture(0, nullptr), 2);
}

}  // namespace
