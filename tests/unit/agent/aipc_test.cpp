// The AIPC transport against the supervisor peer over a socket pair: frames
// byte for byte, fragmentation and reassembly, acknowledgement and
// retransmission on the driven clock, and hostile input.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "agent_env.h"
#include "kr_bytes.h"
#include "krlog.h"
#include "link_vectors.h"

using agent_env::dp;
using agent_env::Link;
using agent_env::parts;
using sup_link::bytes;

namespace {

// The bytes step by 13 and wrap at 256: pattern(3) is 0, 13, 26, and seed 5 begins 5, 18, 31. As
// 13 is odd, a value returns only after 256 bytes, so a fragment copied to the wrong place shows
// up in a comparison unless it is off by a multiple of 256.
bytes pattern(size_t n, uint8_t seed = 0)
{
    bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(seed + i * 13);
    return b;
}

// 56 bytes, which with the 44-byte MTS header make a message of exactly 100.
bytes payload56()
{
    bytes p;
    for (uint8_t i = 0; i < 56; i++) p.push_back(i);
    return p;
}

// An MTS message of 'payload' from the peer to the agent at 0x0602.
bytes sup_msg(const bytes &payload, uint32_t opcode = 9001, uint32_t total_fix = 0)
{
    sup_link::mts_hdr h;
    h.dst_node = 0x0602;
    h.src_node = 0x0601;
    h.dst_sap = 747;
    h.src_sap = 100;
    h.opcode = opcode;
    h.msg_id = 7;
    bytes m = sup_link::build_mts(h, payload);
    // Overwrites the total length in the last four bytes of the 44-byte header, so that the
    // message contradicts its real size. The value 0 leaves the header as built.
    if (total_fix != 0) kr_put_be32(&m[40], total_fix);
    return m;
}

std::vector<bytes> sup_frames(const bytes &msg, uint32_t msg_id, bool reliable = true)
{
    sup_link::peer_cfg cfg;
    // The sequence number starts at 1 on every call, so callers give different messages different
    // values of msg_id.
    uint32_t seq = 1;
    return sup_link::build_message(cfg, agent_env::agent_mac, 0x0602, msg, msg_id, reliable, &seq);
}

class Aipc : public Link {
protected:
    void SetUp() override
    {
        Link::SetUp();
        bind(0x0602);
    }
    int send_mts(const bytes &payload, bool reliable = true)
    {
        // The second option word is the switch: 0 asks for acknowledgement and retransmission, 1
        // sends once. The result counts the MTS header too, so 56 bytes of payload return 100.
        mts_send_opt_t opt = {};
        opt.words[1] = reliable ? 0 : 1;
        mts_msg_t out;
        return mts_send(0, 0x0601, 100, 9001, payload.data(), (uint32_t)payload.size(), &out, nullptr, &opt);
    }
    sup_link::frame parse(const bytes &raw)
    {
        sup_link::frame f;
        std::string why;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // that return void. After a failure the test goes on with the frame as far as it was
        // filled in.
        EXPECT_TRUE(sup_link::parse_frame(raw, &f, &why)) << why;
        return f;
    }
};

TEST_F(Aipc, DataFrameOfOneHundredBytesIsTheGoldenFrame)
{
    EXPECT_EQ(send_mts(payload56()), 100);
    std::vector<bytes> frames = take_frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], link_vectors::data_frame_100());
    EXPECT_EQ(aipc_ack_pending_count(), 1u);
    // The queue is circular: a head that points to itself means no timer. The check must stop the
    // test, since the next line reads the first timer.
    ASSERT_NE(dpa_timer_q.next, &dpa_timer_q);
    EXPECT_EQ(dpa_timer_q.next->period, 1000000) << "retransmission after 1 s";

    // The acknowledgement is a fixed frame and so names a fixed message number. It settles this
    // message only because it is the first one the agent sent after binding.
    inject(link_vectors::ack_of_data_frame_100);
    EXPECT_EQ(aipc_ack_pending_count(), 0u) << "the acknowledgement settles the message";
    EXPECT_EQ(aipc_stats[AIPC_STAT_RX_ACKS], 1u);
    advance(10000000);
    EXPECT_TRUE(take_frames().size() <= 1) << "no retransmission after the acknowledgement";
}

TEST_F(Aipc, ThreeThousandBytesGoInThreeFragmentsAndComeBackWhole)
{
    bytes payload = pattern(3000 - 44);
    EXPECT_EQ(send_mts(payload), 3000);
    std::vector<bytes> frames = take_frames();
    ASSERT_EQ(frames.size(), 3u);
    // The 3000 bytes are cut into 1364, 1364 and 272, and each total includes the 40-byte AIPC
    // header. The offsets advance by these totals, not by the data alone, so the second fragment
    // says 1404 and the third 2808. The bit 0x20 is set on the fragments that have another one
    // behind them.
    const uint32_t totals[] = {1404, 1404, 312}, offsets[] = {0, 1404, 2808};
    const uint8_t flags[] = {0x21, 0x21, 0x01};
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        sup_link::frame f = parse(frames[i]);
        EXPECT_EQ(f.h.total_len, totals[i]);
        EXPECT_EQ(f.h.offset, offsets[i]);
        EXPECT_EQ(f.h.flags, flags[i]);
        EXPECT_EQ(f.h.msg_id, 1u) << "one message number on every fragment";
        EXPECT_EQ(frames[i].size(), 22 + totals[i]);
        // The link header's length field covers 8 bytes of its own besides the AIPC total, while
        // the whole frame has 22 bytes in front of it.
        EXPECT_EQ(f.length_field, 8 + totals[i]);
    }
    for (const bytes &f : frames) peer_->on_frame(f);
    ASSERT_EQ(peer_->messages.size(), 1u);
    EXPECT_EQ(peer_->messages[0].payload, payload);
    // The peer acknowledged while it took the frames above, but the agent learns of it only when
    // it reads its device.
    drain();
    EXPECT_EQ(aipc_ack_pending_count(), 0u) << "the peer's acknowledgement";

    // And the other way, out of order.
    bytes msg = sup_msg(pattern(2956, 5));
    std::vector<bytes> in = sup_frames(msg, 77);
    ASSERT_EQ(in.size(), 3u);
    // The last fragment comes first, so the end of the message is known before its beginning.
    // Nothing may be delivered until the middle one closes the gap.
    inject(in[2]);
    inject(in[0]);
    EXPECT_EQ(mts_recv_q.count, 0u);
    inject(in[1]);
    ASSERT_EQ(mts_recv_q.count, 1u);
    mts_msg_t h = {MTS_MSG_MAGIC, kr_upacket_dequeue(&mts_recv_q), 0, 0};
    EXPECT_EQ(mts_payload_size(&h), 2956u);
    EXPECT_EQ(memcmp(mts_payload_get(&h), msg.data() + 44, 2956), 0);
    mts_drop(0, &h);
    EXPECT_EQ(aipc_reasm_count(), 0u);
    std::vector<bytes> acks = take_frames();
    bool acked = false;
    for (const bytes &a : acks) {
        sup_link::frame f = parse(a);
        // The message number is compared as well, because the frames taken may include others than
        // the acknowledgement of message 77.
        if ((f.h.flags & sup_link::F_ACK) != 0 && f.h.msg_id == 77) acked = true;
    }
    EXPECT_TRUE(acked);
}

TEST_F(Aipc, UnansweredMessageIsSentSevenTimesThenAbandoned)
{
    EXPECT_EQ(send_mts(payload56()), 100);
    EXPECT_EQ(take_frames().size(), 1u);
    // One microsecond short of the period. The first round of the loop adds the missing one, which
    // fixes the retransmission at exactly 1 s; the later rounds take a full second each.
    advance(999999);
    EXPECT_TRUE(take_frames().empty());
    for (int i = 1; i <= 6; i++) {
        SCOPED_TRACE(i);
        advance(i == 1 ? 1 : 1000000);
        std::vector<bytes> again = take_frames();
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(parse(again[0]).h.msg_id, 1u);
    }
    EXPECT_EQ(aipc_ack_pending_count(), 1u);
    // The seventh period sends nothing and removes the entry: one original and six retransmissions
    // are all the message gets.
    advance(1000000);
    EXPECT_TRUE(take_frames().empty());
    EXPECT_EQ(aipc_ack_pending_count(), 0u) << "abandoned after the sixth retransmission";
    EXPECT_EQ(aipc_stats[AIPC_STAT_TX_RETRANS], 6u);
    EXPECT_EQ(aipc_stats[AIPC_STAT_TX_UCAST_RETRANS], 6u);
}

// A burst to one supervisor beyond the node's share of the table (a host's
// port attaches at insertion) keeps every message until acknowledged: on a
// lossy link the oldest of them may be the one lost.
TEST_F(Aipc, BurstToOneNodeWithRoomInTheTableIsRetransmittedWhole)
{
    // Eight more than one node's share, but within the table as a whole. The share alone must not
    // cost a message its place while there is still room.
    constexpr uint32_t kBurst = AIPC_ACK_PEND_MAX_PER_NODE + 8;
    for (uint32_t i = 0; i < kBurst; i++) send_mts(payload56());
    EXPECT_EQ(take_frames().size(), kBurst) << "the whole burst lost on the link";
    EXPECT_EQ(aipc_ack_pending_count(), kBurst);
    EXPECT_EQ(aipc_guard_stats.ack_evicted, 0u);
    // All messages were sent at the same virtual time, so one step just past 1 s makes all their
    // timers due together.
    advance(1000001);
    EXPECT_EQ(take_frames().size(), kBurst) << "each message goes again";
}

TEST_F(Aipc, LostAcknowledgementIsMadeUpByTheRetransmission)
{
    peer_->ack_enabled = false;
    send_mts(payload56());
    pump_to_peer();
    ASSERT_EQ(peer_->messages.size(), 1u);
    EXPECT_EQ(aipc_ack_pending_count(), 1u) << "the acknowledgement was lost";
    peer_->ack_enabled = true;
    advance(1000000);
    pump_to_peer();            // the retransmission, answered this time
    // The peer has seen this message before and still acknowledges the second copy. Its last frame
    // is that acknowledgement, which is handed to the agent here.
    std::vector<bytes> ack = {peer_->sent.back()};
    inject(ack[0]);
    EXPECT_EQ(aipc_ack_pending_count(), 0u);
    advance(3000000);
    EXPECT_TRUE(take_frames().size() <= 1);
    EXPECT_EQ(aipc_stats[AIPC_STAT_TX_RETRANS], 1u);
}

TEST_F(Aipc, DuplicateMessageIsDeliveredOnceAndAcknowledgedTwice)
{
    // One frame is used throughout, so the copies carry the same message number, which is what the
    // duplicate check has to recognise.
    bytes frame = sup_frames(sup_msg(payload56()), 33)[0];
    inject(frame);
    inject(frame);
    EXPECT_EQ(mts_recv_q.count, 1u);
    EXPECT_EQ(aipc_stats[AIPC_STAT_RX_DUP], 1u);
    int acks = 0;
    for (const bytes &f : take_frames())
        if ((parse(f).h.flags & sup_link::F_ACK) != 0) acks++;
    // The second copy is acknowledged too, because a sender repeats itself when the first
    // acknowledgement did not arrive.
    EXPECT_EQ(acks, 2);
    // Empties the queue, so that the count of 1 further down can only come from the frame injected
    // after the record has expired.
    kr_upacket_queue_purge(&mts_recv_q);
    // Twelve seconds on, the record is gone and the message counts as new.
    advance(12000001);
    EXPECT_EQ(aipc_dup_count(), 0u);
    inject(frame);
    EXPECT_EQ(mts_recv_q.count, 1u);
}

TEST_F(Aipc, HostileFramesGiveAClearErrorAndNoMessage)
{
    bytes whole = sup_frames(sup_msg(payload56()), 40)[0];
    std::vector<bytes> frags = sup_frames(sup_msg(pattern(2956)), 41);
    // The three numbers are how far each counter must rise during the case, not its absolute
    // value. A null line means no log text is checked.
    struct Case {
        const char *name;
        std::vector<bytes> frames;
        uint32_t aipc_rx_errors, frag_bad, mts_bad;
        const char *line;
    };
    bytes past = frags[1];
    // The first 22 bytes are the link header; behind it the AIPC header keeps its total length at
    // byte 4 and its fragment offset at byte 28. The patched fields are big-endian.
    kr_put_be32(&past[22 + 28], 200000);            // offset beyond any message
    bytes long_len = whole;
    kr_put_be32(&long_len[22 + 4], 400);            // total_len past the frame
    bytes overlap = frags[1];
    // The first fragment covers offsets 0 to 1403, so one that starts at 1000 runs into it.
    kr_put_be32(&overlap[22 + 28], 1000);
    bytes beyond_last = frags[1];
    // The last fragment starts at 2808 and is 312 long, so 3120 is the first offset behind it.
    // This fragment overlaps nothing and can only be refused because the end is already known.
    kr_put_be32(&beyond_last[22 + 28], 3120);       // behind the fragment that says it is the last
    // The message is 3000 bytes long and announces 5044. Its fragments are sound, so the AIPC
    // counters stay still and the refusal comes from MTS after reassembly.
    std::vector<bytes> wrong_total = sup_frames(sup_msg(pattern(2956), 9001, 5044), 42);
    std::vector<Case> cases = {
        {"truncated to the AIPC header", {bytes(whole.begin(), whole.begin() + 40)}, 1, 0, 0, "truncated frame"},
        {"one byte short of the headers", {bytes(whole.begin(), whole.begin() + 61)}, 1, 0, 0, "truncated frame"},
        {"length past the frame", {long_len}, 1, 0, 0, "length past the frame"},
        {"fragment offset past the message", {frags[0], past}, 1, 0, 0, "fragment offset past the message"},
        {"duplicated fragment", {frags[0], frags[0]}, 1, 0, 0, "duplicate fragment"},
        {"overlapping fragments", {frags[0], overlap}, 1, 1, 0, "fragments overlap"},
        {"a fragment past the last", {frags[0], frags[2], beyond_last}, 1, 1, 0, "fragment past the last one"},
        {"a hole", {frags[0], frags[2]}, 0, 0, 0, nullptr},
        {"total the first fragment announces", wrong_total, 0, 0, 1, "total length differs"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t errors = aipc_stats[AIPC_STAT_RX_ERRORS], bad = aipc_guard_stats.frag_bad, mbad = mts_rx_bad;
        agent_env::log_lines().clear();
        for (const bytes &f : c.frames) inject(f);
        EXPECT_EQ(mts_recv_q.count, 0u) << "nothing delivered";
        EXPECT_EQ(aipc_stats[AIPC_STAT_RX_ERRORS] - errors, c.aipc_rx_errors);
        EXPECT_EQ(aipc_guard_stats.frag_bad - bad, c.frag_bad);
        EXPECT_EQ(mts_rx_bad - mbad, c.mts_bad);
        if (c.line != nullptr) {
            EXPECT_TRUE(agent_env::logged(c.line));
        }
        // Most cases reuse the fragments of message 41. Without the clean-up a fragment left over
        // from one case would count as a duplicate or fill a gap in the next.
        cleanup_reassembly_timers();
    }
    // The message whose total disagreed was refused with a negative acknowledgement.
    bool nack = false;
    for (const bytes &f : take_frames()) {
        // The frames of all cases are still waiting here, so the refusal is picked out by its flag
        // and message number 42.
        sup_link::frame p = parse(f);
        if ((p.h.flags & sup_link::F_NACK) != 0 && p.h.msg_id == 42) nack = true;
    }
    EXPECT_TRUE(nack);

    // A hole never completes; the clean-up drops it twelve seconds on.
    inject(frags[0]);
    inject(frags[2]);
    EXPECT_EQ(aipc_reasm_count(), 1u);
    uint32_t cleanups = aipc_stats[AIPC_STAT_FRAG_CLEANUP_ERRORS];
    // Just past the twelve seconds. The clean-up counts as one error for the message, not one for
    // each of its two fragments.
    advance(12000001);
    EXPECT_EQ(aipc_reasm_count(), 0u);
    EXPECT_EQ(aipc_stats[AIPC_STAT_FRAG_CLEANUP_ERRORS], cleanups + 1);
}

// The second field of statm is the resident size in pages; with pages of 4096 bytes each counts as
// 4 KiB. The result is 0 when the file cannot be read.
long resident_kib()
{
    FILE *f = fopen("/proc/self/statm", "r");
    long pages = 0, rss = 0;
    if (f != nullptr) {
        if (fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
        fclose(f);
    }
    return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST_F(Aipc, FloodOfUnfinishedMessagesKeepsMemoryBounded)
{
    bytes first = sup_frames(sup_msg(pattern(2956)), 1)[0];
    auto flood = [&](uint32_t from, uint32_t n) {
        for (uint32_t id = from; id < from + n; id++) {
            // Only the message number changes. The frame is the first of three fragments, so each
            // new number opens another unfinished message.
            kr_put_be32(&first[22 + 24], id);
            inject(first);
        }
    };
    // Twice the entry cap fills the table before the first measurement. Growth up to the caps is
    // allowed and should not count against the limit below.
    flood(1000, 2 * AIPC_REASM_MAX_ENTRIES);      // the tables at their caps
    long before = resident_kib();
    uint32_t evicted = aipc_guard_stats.frag_evicted;
    flood(5000, 10000);
    long after = resident_kib();
    EXPECT_LE(aipc_reasm_count(), AIPC_REASM_MAX_ENTRIES);
    EXPECT_LE(aipc_reasm_bytes(), AIPC_REASM_MAX_BYTES);
    // The table is full when the second flood starts, so making room for each of its 10000
    // messages costs exactly one old entry.
    EXPECT_EQ(aipc_guard_stats.frag_evicted - evicted, 10000u) << "each new message drops the oldest";
    EXPECT_TRUE(agent_env::logged("too many unfinished messages"));
    // AddressSanitizer keeps freed memory in quarantine: the figure means
    // nothing there.
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(after - before, 2048) << "resident memory before " << before << " KiB, after " << after << " KiB";
#else
    (void)before;
    (void)after;
#endif
    // A real message still gets through.
    std::vector<bytes> real = sup_frames(sup_msg(pattern(2956, 9)), 99999);
    for (const bytes &f : real) inject(f);
    EXPECT_EQ(mts_recv_q.count, 1u);
    kr_upacket_queue_purge(&mts_recv_q);
}

TEST_F(Aipc, DomainAndDestinationChecks)
{
    // The frame is sent as unreliable because several cases expect the same message number to be
    // delivered. As a reliable message it would be dropped as a duplicate from the second time on.
    bytes frame = sup_frames(sup_msg(payload56()), 50, false)[0];
    struct Case { const char *name; uint16_t domain; uint32_t local; uint32_t daddr; bool delivered; };
    const Case cases[] = {
        {"own domain", 42, 42, 0x0602, true},
        {"domain 0", 0, 42, 0x0602, false},
        {"domain 0 while the local one is 0 too", 0, 0, 0x0602, false},
        {"another domain", 43, 42, 0x0602, false},
        {"another node", 42, 42, 0x0702, false},
        {"every node", 42, 42, 0xFFFFFFFF, true},
        {"any local", 42, 42, 0x0000FFFF, true},
        {"a group", 42, 42, 0xFF000001, true},
        {"a group beyond 256", 42, 42, 0xFF000101, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bytes f = frame;
        kr_put_be16(&f[22 + 34], c.domain);
        kr_put_be32(&f[22 + 12], c.daddr);
        uint32_t drops = aipc_stats[AIPC_STAT_RX_WRONG_DOMAIN];
        aipc_domain_id = c.local;
        rcv(f);
        EXPECT_EQ(mts_recv_q.count, c.delivered ? 1u : 0u);
        // The domain counter rises for a mismatch and for domain 0, even when the local domain is
        // 0 as well. A frame refused for its destination alone leaves it unchanged.
        EXPECT_EQ(aipc_stats[AIPC_STAT_RX_WRONG_DOMAIN] - drops, c.domain != c.local || c.domain == 0 ? 1u : 0u);
        kr_upacket_queue_purge(&mts_recv_q);
    }
}

TEST_F(Aipc, SendRefusalsAndBroadcasts)
{
    auto packet = [](uint32_t n) {
        kr_upacket_t *p = kr_alloc_upacket();
        // The data starts 150 bytes into the buffer, which leaves room in front for the headers
        // that sending puts there, and 50 bytes behind it.
        p->pkt = kr_platform_alloc_packet(n + 200);
        p->pkt_size = n + 200;
        p->data_start = p->network_start = p->pkt + 150;
        p->length = n;
        p->dev = aipc_physical_dev;
        return p;
    };
    // The slot is the second lowest byte of the address: 0x0002 is slot 0 and 0xEB01 is slot 235.
    // Both are refused before anything is written.
    EXPECT_EQ(aipc_send(0, 0, 0x0002, packet(10), nullptr, 1), -107) << "slot 0";
    EXPECT_EQ(aipc_send(0, 0, 0xEB01, packet(10), nullptr, 1), -107) << "slot 235";
    EXPECT_EQ(aipc_send(3, 0, 0x0601, packet(10), nullptr, 1), -22) << "no client of protocol 3";
    EXPECT_EQ(aipc_send(0, 0, 0x0601, packet(116661), nullptr, 1), -22) << "longer than the largest message";
    EXPECT_EQ(aipc_stats[AIPC_STAT_TX_ERRORS], 4u) << "every refused send is counted";
    EXPECT_EQ(aipc_stats[AIPC_STAT_TX_UCAST_ERRORS], 4u);
    EXPECT_EQ(aipc_send(0, 0, 0xFFFFFFFF, packet(100), nullptr, 1), 1) << "one frame";
    std::vector<bytes> frames = take_frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(parse(frames[0]).h.flags, 0) << "a broadcast is never reliable";
    EXPECT_EQ(frames[0][0], 0xFF);
    EXPECT_EQ(aipc_ack_pending_count(), 0u);
    aipc_set_eobc_status(1);
    EXPECT_EQ(aipc_send(0, 0, 0x0601, packet(10), nullptr, 1), -107);
    // This refusal has a counter of its own and also adds to the general one, which goes from 4 to
    // 5. The earlier -107 results for bad slots did not touch the specific counter.
    EXPECT_EQ(aipc_stats[AIPC_STAT_TX_ENOTCONN_ERRORS], 1u);
    EXPECT_EQ(aipc_stats[AIPC_STAT_TX_ERRORS], 5u);
    // The status is global and would go on blocking sends after this test.
    aipc_set_eobc_status(0);
}

TEST_F(Aipc, FailedOrShortWriteIsReported)
{
    struct Case { const char *name; aipc_dev_write_fn_t w; };
    const Case cases[] = {
        {"failed", [](int, const void *, size_t) -> ssize_t { errno = EIO; return -1; }},
        {"short", [](int fd, const void *b, size_t n) -> ssize_t { return ::write(fd, b, n / 2); }},
        {"nothing written", [](int, const void *, size_t) -> ssize_t { return 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        aipc_dev_write = c.w;
        // Nothing will repeat an unacknowledged send, so the failed write has to reach the caller.
        // The reliable one reports its 100 bytes, because the pending entry will try again.
        EXPECT_LT(send_mts(payload56(), false), 0) << "an unacknowledged send that was not written";
        EXPECT_EQ(send_mts(payload56(), true), 100) << "a reliable one is retransmitted";
        // The working write returns before the clock moves, so that the retransmission can go out.
        // The frames taken next are discarded, since the short write did put half frames on the
        // link.
        aipc_dev_write = [](int fd, const void *b, size_t n) { return ::write(fd, b, n); };
        take_frames();
        aipc_domain_id = 42;
        advance(1000000);
        EXPECT_EQ(take_frames().size(), 1u) << "the retransmission goes out";
        // Drops the message before the next case, where its further retransmissions would be
        // counted along with the new ones.
        cleanup_ack_timers();
    }
}

// Device 0 at its end or broken (its host gone) stays readable: the pass
// closes it for good, says so once and hands back with the receive loop
// ended. A read that finds nothing after all only starts the next turn.
int dev_reads = 0, dev_closes = 0, link_inits = 0, timers_run = 0;

TEST_F(Aipc, DeviceZeroAtItsEndClosesTheLinkForGood)
{
    struct Case { const char *name; aipc_dev_read_fn_t read; bool peer_closed, lost; int reads; };
    const Case cases[] = {
        {"end of file", [](int fd, void *b, size_t n) { dev_reads++; return ::read(fd, b, n); }, true, true, 1},
        {"broken", [](int, void *, size_t) -> ssize_t { dev_reads++; errno = EPIPE; return -1; }, false, true, 1},
        {"nothing after all",
         [](int fd, void *b, size_t n) -> ssize_t {
             // The first read finds nothing and the second gets the waiting frame, which gives the
             // two reads the row expects without closing the device.
             if (dev_reads++ == 0) {
                 errno = EAGAIN;
                 return -1;
             }
             return ::read(fd, b, n);
         },
         false, false, 2},
    };
    aipc_dev_read_fn_t saved_read = aipc_dev_read;
    aipc_dev_close_fn_t saved_close = aipc_dev_close;
    aipc_dev_close = [](int fd) { dev_closes++; return ::close(fd); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int sv[2];
        // Each case has a socket pair of its own, because losing the link closes the descriptor.
        // The fixture's pair stays open and is put back at the end.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
        if (c.peer_closed) {
            close(sv[1]);
            sv[1] = -1;
        } else {
            bytes f = link_vectors::node_cfg_0601;
            // The waiting frame makes the device readable, so the pass comes to the read function
            // whose result the case decides.
            ASSERT_EQ(::write(sv[1], f.data(), f.size()), (ssize_t)f.size());
        }
        aipc_socket = sv[0];
        aipc_dev_read = c.read;
        aipc_link_lost = 0;
        dev_reads = dev_closes = 0;
        agent_env::log_lines().clear();
        // Set to 1 so that the fall to 0 on a lost link can be seen; in the last case it has to
        // stay at 1.
        mts_receiving = 1;
        aipc_process_recv_queue();
        EXPECT_EQ(dev_reads, c.reads);
        EXPECT_EQ(aipc_link_lost, c.lost ? 1u : 0u);
        EXPECT_EQ(dev_closes, c.lost ? 1 : 0);
        EXPECT_EQ(aipc_socket, c.lost ? -1 : sv[0]);
        EXPECT_EQ(mts_receiving, c.lost ? 0u : 1u) << "the receive loop ends";
        EXPECT_EQ(agent_env::logged("layer-2 device 0"), c.lost);
        // When the link was lost the runtime has already closed this end, and the number may
        // belong to another file by now.
        if (!c.lost) close(sv[0]);
        if (sv[1] >= 0) close(sv[1]);
    }
    // Once lost, the link is not brought up again.
    aipc_link_lost = 1;
    aipc_socket = -1;
    // A function that counts its calls, so that any attempt to bring the link up again would show
    // in link_inits.
    aipc_loop_ops.link_init = [] { return link_inits++, -1; };
    // A timer due at once gives the pass something to do without a device, and its counter shows
    // that the pass ran.
    kr_platform_timer_start([](void *) { timers_run++; }, nullptr, 0, "due");
    mts_receiving = 0;
    aipc_process_recv_queue();
    EXPECT_EQ(timers_run, 1) << "the pass ran its timer and handed back";
    EXPECT_EQ(link_inits, 0);
    aipc_loop_ops = {};
    aipc_dev_read = saved_read;
    aipc_dev_close = saved_close;
    // TearDown() has to find the fixture's own socket again.
    aipc_socket = sv_[0];
}

TEST_F(Aipc, DestinationMacAndSourceCheck)
{
    // The index is the slot less one, with 234 as its upper limit: slot 0x12 gives 0x11, and slot
    // 250 is cut to 234. For slot 0 the subtraction has no valid result, so it ends at the cap
    // too.
    EXPECT_EQ(aipc_dest_mac_index(0x1234), 0x11u);
    EXPECT_EQ(aipc_dest_mac_index(0xFA01), 234u);
    EXPECT_EQ(aipc_dest_mac_index(0x0002), 234u) << "slot 0 is capped, not folded onto slot 1";
    // A sender in slot 0 leaves slot 1's supervisor its own entry.
    const uint8_t slot1[6] = {0x00, 0x50, 0x56, 0x00, 0x01, 0x01}, slot0[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x02};
    aipc_set_dest_mac_addrs(0x0101, 1, slot1);
    // Written after slot 1, so that an index shared by the two slots would overwrite the entry
    // read back below.
    aipc_set_dest_mac_addrs(0x0002, 1, slot0);
    uint8_t got[6];
    aipc_get_dest_mac_addrs(0x0101, got);
    EXPECT_EQ(memcmp(got, slot1, 6), 0);
    // A frame whose source MAC does not end in its slot - 1 resets the module.
    struct Case { const char *name; uint32_t saddr; uint8_t rml, mac_last; int resets; };
    // A frame from slot 5 must carry a source MAC ending in 4. The other rows use the wrong ending
    // 5 and show what switches the check off: learning in the header, or a sender in slot 2 or
    // 131.
    const Case cases[] = {
        {"slot 5, MAC ends in 4", 0x0502, 0, 0x04, 0},
        {"slot 5, MAC ends in 5", 0x0502, 0, 0x05, 1},
        {"learning on", 0x0502, 1, 0x05, 0},
        {"slot 2", 0x0202, 0, 0x05, 0},
        {"slot 131", 0x8302, 0, 0x05, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        parts.resets = 0;
        kr_upacket_t *p = kr_alloc_upacket();
        p->pkt = kr_platform_alloc_packet(200);
        p->pkt_size = 200;
        p->dev = aipc_physical_dev;
        p->data_start = p->network_start = p->pkt + 100;
        aipc_hdr_t h = {};
        h.total_len = 40;
        h.saddr = c.saddr;
        h.daddr = 0x0601;
        h.remote_mac_learning = c.rml;
        hton_aipc_hdr(&h, p->data_start);
        p->length = 40;
        compose_aipc_datalink_hdr(p, 0x0601);
        // Composing the link header moves data_start back to its first byte. Byte 11 is then the
        // end of the source MAC, behind six bytes of destination; set any earlier, it would land
        // in the AIPC header.
        p->data_start[11] = c.mac_last;
        EXPECT_EQ(aipc_xmt(p), c.resets != 0 ? -1 : 0);
        EXPECT_EQ(parts.resets, c.resets);
    }
    take_frames();
}

TEST_F(Aipc, NodeTablesAndGroups)
{
    aipc_my_addr_add(0x0302);
    EXPECT_EQ(aipc_my_addr_first(), 0x0302u);
    EXPECT_TRUE(aipc_is_node_active(0x0302));
    EXPECT_TRUE(aipc_is_node_active(0x0402)) << "its pair";
    EXPECT_EQ(aipc_add_node(0x0302), -22);
    EXPECT_EQ(aipc_del_node(0x0999), -22);

    // Each pair is a group and a member. The number 0x21 is group 33 and ends up in the same
    // record as group 1, while 0x101 is group 257 and out of range.
    uint32_t a[2] = {0xFF000001, 0x0701}, b[2] = {0xFF000021, 0x0801}, bad[2] = {0xFF000101, 1};
    EXPECT_EQ(aipc_add_mcast_member(a), 0);
    EXPECT_EQ(aipc_add_mcast_member(a), -98);
    EXPECT_EQ(aipc_add_mcast_member(b), 0);
    EXPECT_TRUE(is_in_aipc_mcast(0xFF000001, 0x0801)) << "0x21 shares record 1";
    EXPECT_EQ(aipc_add_mcast_member(bad), -22);
    // The record is not empty here, so the loop fills it from its present count. The members
    // 0x1000 + m are all different, because a repeated one would be refused with -98.
    uint32_t n = aipc_mcast_groups[1].num_mcast_members;
    for (uint32_t m = n; m < AIPC_MCAST_MAX_MEMBERS; m++) {
        uint32_t p[2] = {0xFF000001, 0x1000 + m};
        ASSERT_EQ(aipc_add_mcast_member(p), 0);
    }
    uint32_t one_more[2] = {0xFF000001, 0x9999};
    EXPECT_EQ(aipc_add_mcast_member(one_more), -22) << "the 233rd";
    EXPECT_EQ(aipc_remove_mcast_member(a), 0);
    EXPECT_EQ(aipc_remove_mcast_member(a), -22);
    EXPECT_EQ(aipc_ioctl(0x12345678, 0, a), -95);
}

TEST_F(Aipc, NodeConfigurationIsAnsweredOnce)
{
    inject(link_vectors::node_cfg_0601);
    std::vector<bytes> out = take_frames();
    ASSERT_EQ(out.size(), 2u) << "our node frame and our group join";
    sup_link::frame node = parse(out[0]);
    EXPECT_EQ(node.h.type, 16);
    EXPECT_EQ(node.h.total_len, 40u);
    EXPECT_EQ(node.h.daddr, 0x0601u);
    // The size is 22 + 40 + 16. The header's total leaves out the address bytes, so a reader that
    // trusts it alone would miss them.
    EXPECT_EQ(out[0].size(), 78u) << "16 address bytes behind a header that counts 40";
    sup_link::frame group = parse(out[1]);
    // In a group command the header fields change their roles: the offset holds the command, the
    // source address the group and the destination address the member.
    EXPECT_EQ(group.h.offset, AIPC_CMD_ADD_MEMBER);
    EXPECT_EQ(group.h.saddr, 0xFF000001u);
    EXPECT_EQ(group.h.daddr, 0x0602u);
    inject(link_vectors::node_cfg_0601);
    EXPECT_TRUE(take_frames().empty()) << "a second one is not answered";
    mts_set_remote_mac_learning(0, 1);
    inject(link_vectors::node_cfg_0601);
    EXPECT_EQ(take_frames().size(), 2u) << "until learning is set to 1 again";
}

TEST_F(Aipc, RedundantPairRewrite)
{
    // Pairs the virtual address 0xE901 with the node 0x0601 behind it. Incoming messages must then
    // seem to come from the virtual address, and outgoing ones to it must go to the real node.
    kr_set_aipc_mux_sup_node_id(0, agent_env::sup_mac.data(), 0xE901, 0x0601);
    bytes frame = sup_frames(sup_msg(payload56()), 60, false)[0];
    inject(frame);
    ASSERT_EQ(mts_recv_q.count, 1u);
    mts_msg_t h = {MTS_MSG_MAGIC, kr_upacket_dequeue(&mts_recv_q), 0, 0};
    mts_addr_t from;
    mts_saddr_get(&h, &from);
    EXPECT_EQ(from.node, 0xE901u) << "the MTS source is the virtual address";
    mts_drop(0, &h);
    take_frames();

    mts_send_opt_t opt = {};
    opt.words[1] = 1;
    mts_msg_t out;
    // The virtual address needs a destination MAC of its own before the send.
    aipc_set_dest_mac_addrs(0xE901, 1, agent_env::sup_mac.data());
    ASSERT_GT(mts_send(0, 0xE901, 100, 1, nullptr, 0, &out, nullptr, &opt), 0);
    std::vector<bytes> sent = take_frames();
    ASSERT_EQ(sent.size(), 1u);
    sup_link::frame f = parse(sent[0]);
    EXPECT_EQ(f.h.daddr, 0x0601u);
    // The MTS header at the start of the data keeps its destination node at byte 4. It has to be
    // rewritten along with the AIPC header, or the two would name different nodes.
    EXPECT_EQ(kr_get_be32(&f.data[4]), 0x0601u) << "the MTS destination too";
}

}  // namespace

namespace {

// The transport's debug print against its golden text, the time prefix of
// each line left out.
TEST_F(Aipc, DebugPrintMatchesItsGoldenText)
{
    // Global and not tied to the traffic below, so it is set to 0 to keep its printed value from
    // varying. One acknowledged message and one address pair then make up the rest of the state.
    dpa_max_aipc_message_processed = 0;
    send_mts(payload56());
    inject(link_vectors::ack_of_data_frame_100);
    kr_set_aipc_mux_sup_node_id(0, agent_env::sup_mac.data(), 0xE901, 0x0601);
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    kr_log_set_output(f);
    aipc_dump_debug();
    // The log lets go of the file before it is read and closed, so that no later line goes to a
    // closed stream.
    kr_log_set_output(nullptr);
    rewind(f);
    std::string text;
    char line[512];
    while (fgets(line, sizeof line, f) != nullptr) {
        const char *colon = strstr(line, ": ");
        // The text after the first ": " is kept, and a line without one is kept whole.
        text += colon != nullptr ? colon + 2 : line;
    }
    fclose(f);
    std::string path = std::string(KR_TEST_SOURCE_DIR) + "/golden/agent/aipc_dump_debug.txt";
    FILE *g = fopen(path.c_str(), "r");
    ASSERT_NE(g, nullptr) << path;
    std::string golden;
    while (fgets(line, sizeof line, g) != nullptr) golden += line;
    fclose(g);
    EXPECT_EQ(text, golden);
}

}  // namespace
