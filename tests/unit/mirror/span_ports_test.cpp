// Mirroring sources and destinations: the four slots of a port, the
// destination marks, the destination lists of local sessions, the list
// operations and their byte counts, the listings and the clean-up.
#include <gtest/gtest.h>

#include <string>

#include "kr_bytes.h"
#include "krporttable.h"
#include "krpc_pinning.h"
#include "krpixmtable.h"
#include "mirror_env.h"

using namespace mirror_test;

namespace {

// Calls the mirroring source and destination operations directly, without sending frames, and
// checks their return codes and the state they leave. The ports are created once for the suite,
// while sessions 1 to 5 are created before each test and cleaned up after it along with the ports'
// slots and marks. Results are read in two ways: from the port entry's slots, counts and mark, or
// through listing, which decodes the buffer a listing operation fills. A test that needs another
// session has to add it itself.
constexpr uint32_t kP = 50, kQ = 51, kR = 52, kUplink = 17, kChannel = 561;

class Sources : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        span_start();
        // Bridge domain 0 keeps these ports out of every domain, which is enough here because
        // nothing is switched.
        for (uint32_t l : {kP, kQ, kR, kUplink, kChannel}) access_port(l, 10, 0);
    }
    static void TearDownTestSuite() { span_stop(); }
    void SetUp() override
    {
        for (uint32_t s : {1u, 2u, 3u, 4u, 5u}) ASSERT_EQ(kr_add_span_data(0, span_data(s, 0, 0).data()), 0u);
    }
    // The port entries outlive each test, so without this a source or mark left on one would carry
    // over into the next test's slots and counts.
    void TearDown() override { kr_span_cleanup(0); }

    static kr_port_entry_t *port(uint32_t l) { return kr_get_ltl_port_entry(l); }
    static uint32_t add(uint32_t ssn, uint32_t ltl, uint32_t dir) { return kr_span_add_source(ssn, src_rec(ltl, dir).data()); }
    static uint32_t remove(uint32_t ssn, uint32_t ltl, uint32_t dir)
    {
        return kr_span_remove_source(ssn, src_rec(ltl, dir).data());
    }
    // The session must be in use: the lookup returns null for one that is not, and the result is
    // dereferenced unchecked.
    static uint32_t md_of(uint32_t ssn) { return kr_span_session_in_use(ssn)->dst_md_ltl; }
    // Runs a listing operation on a buffer of 'size' bytes and returns the entries that are not
    // 0xFFFFFFFF. The buffer starts as zeros, so an empty result also proves that the operation
    // filled the unused entries. For a refused call only rc has meaning, as an untouched buffer
    // would come back as a row of zeros.
    static std::vector<uint32_t> listing(uint32_t (*op)(uint32_t, void *, uint32_t *), uint32_t arg, uint32_t size,
                                         uint32_t *rc = nullptr)
    {
        std::vector<uint8_t> buf(size);
        uint32_t count = size;
        uint32_t r = op(arg, buf.data(), &count);
        if (rc != nullptr) *rc = r;
        std::vector<uint32_t> out;
        // Only whole words are decoded: a size of 511 gives 127 entries and leaves the last three
        // bytes unread.
        for (uint32_t i = 0; i < size / 4; i++)
            if (kr_get_le32(&buf[4 * i]) != 0xFFFFFFFF) out.push_back(kr_get_le32(&buf[4 * i]));
        return out;
    }
};

// Slot by slot: where each source lands, what its direction and the port's
// counts become, and what is refused.
TEST_F(Sources, SlotsFillFromTheTopAndHoldBothDirections)
{
    kr_port_entry_t *p = port(kP);
    // The steps build on one another: each starts from the slots the previous one left, so a row
    // cannot be moved, added or removed without reworking those after it.
    struct Step {
        const char *name;
        uint32_t ssn, dir;
        bool removal;
        // The operation's return value; 0xFFFFFFFD and 0xFFFFFFFE are -3 and -2 held in an
        // unsigned 32-bit result.
        uint32_t want;
        std::vector<uint32_t> dirs;   // span_dir[0..3] afterwards
        // The number of slots whose direction has bit 1 (receive) and bit 2 (transmit). Directions
        // {1, 1, 2, 3} give 3 and 2, the slot with 3 counting in both.
        uint8_t rx, tx;
    } steps[] = {
        {"first source in slot 3", 1, 1, false, 0, {0, 0, 0, 1}, 1, 0},
        {"the same direction again changes nothing", 1, 1, false, 0, {0, 0, 0, 1}, 1, 0},
        {"transmit joins the session's slot", 1, 2, false, 0, {0, 0, 0, 3}, 1, 1},
        {"direction 3 alone changes nothing", 2, 3, false, 0, {0, 0, 0, 3}, 1, 1},
        {"the next session in the highest free slot", 3, 2, false, 0, {0, 0, 2, 3}, 1, 2},
        {"and on down", 4, 1, false, 0, {0, 1, 2, 3}, 2, 2},
        {"the fourth session", 5, 1, false, 0, {1, 1, 2, 3}, 3, 2},
        {"a fifth session finds no slot", 6, 1, false, 0xFFFFFFFD, {1, 1, 2, 3}, 3, 2},
        {"removing receive leaves transmit", 1, 1, true, 0, {1, 1, 2, 2}, 2, 2},
        {"removing a direction the slot lacks", 1, 1, true, 0, {1, 1, 2, 2}, 2, 2},
        {"a session the port does not serve", 6, 1, true, 0xFFFFFFFE, {1, 1, 2, 2}, 2, 2},
        {"removal in both directions", 3, 0, true, 0, {1, 1, 0, 2}, 2, 1},
        {"the free slot is taken again", 6, 2, false, 0, {1, 1, 2, 2}, 2, 2},
        {"an unknown direction clears the slot", 6, 9, false, 0, {1, 1, 0, 2}, 2, 1},
    };
    // Session 6 exists for the steps that need it.
    ASSERT_EQ(kr_add_span_data(0, span_data(6, 0, 0).data()), 0u);
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.removal ? remove(s.ssn, kP, s.dir) : add(s.ssn, kP, s.dir), s.want);
        EXPECT_EQ(std::vector<uint32_t>(p->span_dir, p->span_dir + 4), s.dirs);
        EXPECT_EQ(p->span_rx_cnt, s.rx);
        EXPECT_EQ(p->span_tx_cnt, s.tx);
    }
    // Session 1 still owns slot 3 although its receive direction was removed: a slot stays with
    // its session while one direction remains.
    EXPECT_EQ(p->span_ssn[3], 1u);
    EXPECT_EQ(p->span_ssn[0], 5u);
}

TEST_F(Sources, SourceRequestsThatNameNoUsablePortOrSession)
{
    EXPECT_EQ(add(65, kP, 1), 2u);
    EXPECT_EQ(add(9, kP, 1), 2u) << "unused session";
    EXPECT_EQ(kr_span_add_source(1, nullptr), 2u);
    EXPECT_EQ(kr_span_remove_source(1, nullptr), 2u);
    // A return of 0 does not prove that a source was added, since a port number without a usable
    // entry gives it too.
    EXPECT_EQ(add(1, 569, 1), 0u) << "no port: nothing to do";
    EXPECT_EQ(add(1, 60, 1), 0u) << "an entry not in use";
    EXPECT_EQ(port(kP)->span_rx_cnt, 0);
}

TEST_F(Sources, ListingsWalkThePortsInOrder)
{
    ASSERT_EQ(add(1, kR, 1), 0u);
    // Direction 3 is accepted but adds nothing, so kP gets only the transmit direction of the next
    // request and is missing from the receive listing.
    ASSERT_EQ(add(1, kP, 3), 0u);
    ASSERT_EQ(add(1, kP, 2), 0u);
    ASSERT_EQ(add(1, kQ, 1), 0u);
    ASSERT_EQ(add(1, kQ, 2), 0u);
    ASSERT_EQ(add(2, kUplink, 1), 0u);
    // kR was added before kQ, yet kQ comes first: the order is that of the port numbers, not of
    // the requests.
    EXPECT_EQ(listing(kr_get_span_ssn_rx_sources, 1, 512), (std::vector<uint32_t>{kQ, kR}));
    EXPECT_EQ(listing(kr_get_span_ssn_tx_sources, 1, 512), (std::vector<uint32_t>{kP, kQ}));
    EXPECT_EQ(listing(kr_get_span_ssn_rx_sources, 2, 512), (std::vector<uint32_t>{kUplink}));
    EXPECT_EQ(listing(kr_get_span_ssn_rx_sources, 3, 512), (std::vector<uint32_t>{})) << "128 entries of 0xFFFFFFFF";

    uint32_t rc = 0;
    // One byte either side of 512, the size of 128 four-byte entries: both a shorter and a longer
    // buffer are refused.
    for (uint32_t size : {511u, 513u}) {
        listing(kr_get_span_ssn_rx_sources, 1, size, &rc);
        EXPECT_EQ(rc, 2u) << size;
    }
    listing(kr_get_span_ssn_tx_sources, KR_SPAN_SSN_UNUSED, 512, &rc);
    EXPECT_EQ(rc, 2u);
}

TEST_F(Sources, DestinationsJoinTheListAndMarkTheirPorts)
{
    const uint32_t md = md_of(1);
    EXPECT_EQ(kr_span_add_dest(1, dst_rec(kP).data()), 0u);
    EXPECT_EQ(kr_span_add_dest(1, dst_rec(kUplink).data()), 0u);
    EXPECT_EQ(kr_span_add_dest(1, dst_rec(kChannel).data()), 0u);
    EXPECT_EQ(kr_span_add_dest(1, dst_rec(600).data()), 0u) << "no port: still a member";
    EXPECT_EQ(port(kP)->span_dest, 1);
    EXPECT_EQ(port(kUplink)->span_dest, 0) << "an uplink is no marked destination";
    EXPECT_EQ(port(kChannel)->span_dest, 1);
    // Again in port order, with 17 ahead of 50 although 50 joined first. The uplink is a member
    // without being marked, so membership cannot be read from span_dest.
    EXPECT_EQ(listing(kr_get_span_ssn_dests, md, 128), (std::vector<uint32_t>{kUplink, kP, kChannel, 600}));
    uint32_t rc = 0;
    listing(kr_get_span_ssn_dests, md, 127, &rc);
    EXPECT_EQ(rc, 2u);
    EXPECT_EQ(listing(kr_get_span_ssn_dests, 9000, 128), (std::vector<uint32_t>{})) << "a list never used";

    EXPECT_EQ(kr_span_add_dest(9, dst_rec(kQ).data()), 2u) << "unused session";
    EXPECT_EQ(kr_span_add_dest(65, dst_rec(kQ).data()), 2u);
    EXPECT_EQ(kr_span_add_dest(1, nullptr), 2u);

    EXPECT_EQ(kr_span_remove_dest(1, dst_rec(kP).data()), 0u);
    EXPECT_EQ(port(kP)->span_dest, 0);
    // Set by hand, as kQ never joined the list: the removal below fails, yet it must still have
    // cleared the mark.
    port(kQ)->span_dest = 1;
    EXPECT_EQ(kr_span_remove_dest(1, dst_rec(kQ).data()), 2u) << "not a member";
    EXPECT_EQ(port(kQ)->span_dest, 0) << "but its mark is gone already";
    EXPECT_EQ(listing(kr_get_span_ssn_dests, md, 128), (std::vector<uint32_t>{kUplink, kChannel, 600}));

    // Operation 671 takes a port out of every local session's list.
    ASSERT_EQ(kr_span_add_dest(2, dst_rec(kChannel).data()), 0u);
    EXPECT_EQ(kr_is_span_dest_remove(kChannel), 0u);
    EXPECT_EQ(listing(kr_get_span_ssn_dests, md, 128), (std::vector<uint32_t>{kUplink, 600}));
    EXPECT_EQ(listing(kr_get_span_ssn_dests, md_of(2), 128), (std::vector<uint32_t>{}));
    EXPECT_EQ(kr_is_span_dest_remove(kChannel), 2u) << "in no list any more";
}

// The record's count must fit the bytes that came with it.
TEST_F(Sources, ListOperationsKeepInsideTheBytesReceived)
{
    // Builds a record of session, direction, count and ports. The count is passed apart from the
    // ports so that it can disagree with the bytes that really follow the 12-byte header.
    auto src_list = [](uint32_t ssn, uint32_t dir, uint32_t n, std::vector<uint32_t> ltls) {
        std::vector<uint8_t> b(12 + 4 * ltls.size());
        kr_put_le32(&b[0], ssn);
        kr_put_le32(&b[4], dir);
        kr_put_le32(&b[8], n);
        for (size_t i = 0; i < ltls.size(); i++) kr_put_le32(&b[12 + 4 * i], ltls[i]);
        return b;
    };
    // The destination record has no direction word, so its header is 8 bytes and the ports start
    // there.
    auto dst_list = [](uint32_t ssn, uint32_t n, std::vector<uint32_t> ltls) {
        std::vector<uint8_t> b(8 + 4 * ltls.size());
        kr_put_le32(&b[0], ssn);
        kr_put_le32(&b[4], n);
        for (size_t i = 0; i < ltls.size(); i++) kr_put_le32(&b[8 + 4 * i], ltls[i]);
        return b;
    };
    struct Case {
        const char *name;
        bool dest;
        // The count written into the record. The huge values are picked to wrap in 32 bits: 12 + 4
        // * 0x40000001 comes out as 16, exactly the size of a record with one port, and 8 + 4 *
        // 0x3FFFFFFF comes out as 4, less than the 12 bytes sent. A length check done in 32 bits
        // would let both through.
        uint32_t n;
        std::vector<uint32_t> ltls;
        uint32_t want;
        std::vector<uint32_t> listed;
    } cases[] = {
        {"sources as counted", false, 2, {kP, kQ}, 0, {kP, kQ}},
        {"a count past the bytes is refused whole", false, 3, {kP, kQ}, 2, {}},
        {"a count near 2^32", false, 0x40000001, {kP}, 2, {}},
        {"a count of 0", false, 0, {kP}, 0, {}},
        {"destinations as counted", true, 2, {kP, kR}, 0, {kP, kR}},
        {"a destination count past the bytes", true, 0x3FFFFFFF, {kP}, 2, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a new session 1 and no sources, so what is listed comes from that
        // case alone; a refused record must leave the listing empty, not partly filled.
        kr_span_cleanup(0);
        ASSERT_EQ(kr_add_span_data(0, span_data(1, 0, 0).data()), 0u);
        std::vector<uint8_t> b = c.dest ? dst_list(1, c.n, c.ltls) : src_list(1, 1, c.n, c.ltls);
        uint32_t count = (uint32_t)b.size();
        uint32_t got = c.dest ? kr_span_add_rem_dest_list(0, b.data(), &count) : kr_span_add_rem_src_list(0, b.data(), &count);
        EXPECT_EQ(got, c.want);
        if (c.dest)
            EXPECT_EQ(listing(kr_get_span_ssn_dests, md_of(1), 128), c.listed);
        else
            EXPECT_EQ(listing(kr_get_span_ssn_rx_sources, 1, 512), c.listed);
    }
    uint32_t count = 12;
    // A missing buffer returns 1, distinct from the 2 given for a record whose count does not fit.
    EXPECT_EQ(kr_span_add_rem_src_list(0, nullptr, &count), 1u);
    EXPECT_EQ(kr_span_add_rem_dest_list(0, nullptr, &count), 1u);

    // Removal through the lists.
    std::vector<uint8_t> b = src_list(1, 1, 1, {kP});
    ASSERT_EQ(kr_add_span_data(0, span_data(1, 0, 0).data()), 0u);
    count = (uint32_t)b.size();
    ASSERT_EQ(kr_span_add_rem_src_list(0, b.data(), &count), 0u);
    // The same record serves for removal; only the first argument changes, 0 to add and 1 to
    // remove.
    ASSERT_EQ(kr_span_add_rem_src_list(1, b.data(), &count), 0u);
    EXPECT_EQ(port(kP)->span_rx_cnt, 0);
}

TEST_F(Sources, CleanupFreesEverySlotAndSession)
{
    ASSERT_EQ(add(1, kP, 1), 0u);
    ASSERT_EQ(add(2, kP, 2), 0u);
    ASSERT_EQ(kr_span_add_dest(3, dst_rec(kQ).data()), 0u);
    // Read before the clean-up, because afterwards the session can no longer be looked up and its
    // list could not be checked.
    const uint32_t md = md_of(3);
    EXPECT_EQ(kr_span_cleanup(0), 0u);
    for (uint32_t l : {kP, kQ}) {
        SCOPED_TRACE(l);
        kr_port_entry_t *e = port(l);
        EXPECT_EQ(e->span_rx_cnt + e->span_tx_cnt + e->span_dest, 0);
        EXPECT_EQ(std::vector<uint32_t>(e->span_dir, e->span_dir + 4), (std::vector<uint32_t>{0, 0, 0, 0}));
    }
    for (uint32_t s = 0; s <= KR_SPAN_MAX_SSN_NO; s++) EXPECT_EQ(kr_span_session_in_use(s), nullptr) << s;
    EXPECT_EQ(kr_pixm_count_list_entry(md), 0u) << "the destination list is released";

    // A re-created port is no source until it is added again.
    ASSERT_EQ(kr_add_span_data(0, span_data(1, 0, 0).data()), 0u);
    ASSERT_EQ(add(1, kR, 1), 0u);
    // Makes the port again over an entry whose slot 3 has just been filled, the slot a first
    // source takes. Both the count and that slot's direction must come back as 0, otherwise the
    // new port would inherit the old one's mirroring.
    access_port(kR, 10, 0);
    EXPECT_EQ(port(kR)->span_rx_cnt, 0);
    EXPECT_EQ(port(kR)->span_dir[3], 0u);
}

}  // namespace
