// MTS and the agent framework with the supervisor peer: the bind, dispatch by
// opcode, rejected and unknown messages, kept messages, replies and their
// tokens, notifications, the slow-handler line, and the framework's start
// and stop.
#include <cstring>

#include "agent_env.h"
#include "kr_bytes.h"
#include "krint32list.h"
#include "krlog.h"

using agent_env::dp;
using agent_env::Link;
using agent_env::parts;
using sup_link::bytes;

namespace {

// One message as record() saw it during dispatch. The payload is copied because the loop may
// release the message once the handler returns, and req_set is taken inside the handler because
// rix_mts_req is null again after the loop.
struct seen_t {
    uint32_t opcode;
    bytes payload;
    bool req_set;
};
// Handlers are plain function pointers and can capture nothing, so they report to the tests
// through these three variables. Framework::SetUp() clears them, which keeps one test's messages
// out of the next.
std::vector<seen_t> seen;
mts_msg_t kept = {};
uint64_t handler_us = 0;

// Advancing the virtual clock by handler_us makes the handler look slow to the loop without any
// real waiting. With handler_us at 0 the clock is left alone.
int record(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    seen.push_back({opcode, bytes(payload, payload + length), rix_mts_req == msg});
    if (handler_us != 0) kr_agent_clock_advance_us(handler_us);
    return 0;
}

// The copy is taken before the magic changes, so kept holds the message as it arrived while the
// loop sees the keep marker and leaves the packet alone. In the other order the copy would carry
// the marker into the later mts_opc_get() and mts_drop() calls. There is one slot, so a test keeps
// at most one message.
int keep(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    record(msg, opcode, payload, length);
    kept = *msg;
    msg->magic = KR_AGENT_KEEP_MSG;
    return 0;
}

int stop(mts_msg_t *, uint32_t, uint8_t *, uint32_t)
{
    kr_agent_shutdown();
    return 0;
}

// Two 32-bit values in the host's byte order, eight bytes in all, which is the request the sample
// agent adds up.
bytes words(uint32_t a, uint32_t b)
{
    bytes p(8);
    memcpy(p.data(), &a, 4);
    memcpy(p.data() + 4, &b, 4);
    return p;
}

class Framework : public Link {
protected:
    void SetUp() override
    {
        Link::SetUp();
        // Link::SetUp() has already made a heap for the bare transport, so it has to go before
        // kr_agent_init() below.
        kr_agent_heap_exit();       // the framework makes its own
        seen.clear();
        kept = {};
        handler_us = 0;
        ASSERT_EQ(kr_agent_init(), 0);
        // run() depends on this handler to get out of kr_agent_thread(), so a test that replaces
        // or removes opcode 4242 cannot use run().
        ASSERT_EQ(kr_install_agent_handler(4242, stop), 0);
    }
    void TearDown() override
    {
        // A kept message belongs to the test, since the loop did not drop it. It is released while
        // the framework is still up; a null packet means that nothing was kept.
        if (kept.pak != nullptr) mts_drop(0, &kept);
        kr_agent_exit();
        Link::TearDown();
    }
    // The defaults describe an ordinary request: to SAP 747, token 0, not rejected. The source SAP
    // is fixed at 100, which is where replies are expected to go.
    void send(uint32_t opcode, const bytes &payload, uint32_t token = 0, uint8_t reject = 0, uint32_t dst_sap = 747)
    {
        peer_->send_msg(agent_env::agent_mac, 0x0602, dst_sap, 100, opcode, payload, token, true, reject);
    }
    // Runs the agent's loop over what was sent, ended by opcode 4242.
    void run()
    {
        // The stop message goes last, so what the test sent earlier is handled before the loop
        // ends. The frames the agent wrote meanwhile reach the peer only in pump_to_peer(), so
        // answer() finds nothing before that.
        send(4242, {});
        kr_agent_thread();
        pump_to_peer();
    }
    // The token is the one in the reply, response bit included: a request with token 7 is looked
    // up as 0x80000007. The first match is returned, or null. The pointer leads into
    // peer_->messages and holds only until that vector changes.
    const sup_link::peer::message *answer(uint32_t opcode, uint32_t token)
    {
        for (const auto &m : peer_->messages)
            if (m.h.opcode == opcode && m.h.rr_token == token) return &m;
        return nullptr;
    }
};

TEST_F(Framework, BindsAtNodeOfItsCardAndDispatchesByOpcode)
{
    ASSERT_EQ(kr_install_agent_handler(5000, record), 0);
    ASSERT_EQ(kr_install_agent_handler(5001, keep), 0);
    ASSERT_EQ(kr_sample_agent_init(), 0);
    send(5000, {'a', 'b', 'c'}, 5);
    // Opcode 5000 has a handler, so the absence of this message from seen shows that the reject
    // flag is checked before the handler is called.
    send(5000, {'x'}, 0, 1);                     // the reject flag
    send(6000, {'y'});                           // no handler
    send(5001, {'k'});
    // The unusual destination SAP makes it visible where the reply takes its source SAP from. With
    // the default 747 the agent's own SAP and the request's could not be told apart.
    send(9001, words(3, 4), 7, 0, 0x3333);
    send(9001, words(3, 4), 0);
    send(9001, bytes(7, 1), 8);                  // too short to sum
    run();

    // The test never calls bind(), so the framework worked out this address itself from the card
    // number 5 that dp_answers gives by default.
    EXPECT_EQ(my_mts_addr.node, 0x0602u) << "card 5";
    EXPECT_EQ(my_mts_addr.sap, 747u);
    EXPECT_TRUE(aipc_my_addr_srch(0x0602));
    EXPECT_TRUE(is_in_aipc_mcast(0xFF000001, 0x0602));
    EXPECT_TRUE(is_in_aipc_mcast(0xFF00000D, 0x0602));
    EXPECT_EQ(agent_mts_queue, -1);
    EXPECT_EQ(kr_agent_running(), 0);

    // Only the accepted 5000 and the 5001 reach a recording handler. The rejected message and
    // opcode 6000 reach none, and the 9001 requests go to the sample agent.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].opcode, 5000u);
    EXPECT_EQ(seen[0].payload, (bytes{'a', 'b', 'c'}));
    EXPECT_TRUE(seen[0].req_set) << "rix_mts_req names the message being handled";
    EXPECT_EQ(rix_mts_req, nullptr);
    EXPECT_EQ(seen[1].opcode, 5001u);
    EXPECT_TRUE(agent_env::logged("Dropping MTS Message (5000) because of Reject"));
    EXPECT_TRUE(agent_env::logged("kr_agent_thread: Opcode 6000 not registered"));
    ASSERT_NE(kept.pak, nullptr) << "the kept message is left alone";
    EXPECT_EQ(mts_opc_get(&kept), 5001);

    const auto *sum = answer(9001, 0x80000007);
    ASSERT_NE(sum, nullptr);
    uint32_t v;
    ASSERT_EQ(sum->payload.size(), 4u);
    memcpy(&v, sum->payload.data(), 4);
    // The payload is the sum 3 + 4. That it equals the request's token, also 7, is chance; the
    // token was matched in answer().
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(sum->h.src_sap, 0x3333u) << "a response comes from the request's SAP";
    EXPECT_EQ(sum->h.dst_sap, 100u);
    EXPECT_EQ(sum->h.dst_node, 0x0601u);
    // The reply marks the request's token as answered before it is copied,
    // so a request with token 0 is answered with the response bit alone.
    const auto *plain = answer(9001, 0x80000000);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->h.src_sap, 747u);
    EXPECT_EQ(answer(9001, 0x80000008), nullptr) << "7 bytes get no reply";
    kr_sample_agent_exit();
}

TEST_F(Framework, HandlerTableOperations)
{
    EXPECT_EQ(kr_install_agent_handler(7000, record), 0);
    EXPECT_EQ(kr_install_agent_handler(7000, keep), 0) << "a second handler replaces the first";
    kr_agent_handler_t h = nullptr;
    // Reads the table itself, because both installs return 0 and only the stored pointer shows
    // which handler won.
    ASSERT_EQ(kr_int32hash_tbl_read(kr_agent_hash, 7000, &h), 0);
    EXPECT_EQ(h, keep);
    EXPECT_EQ(kr_uninstall_agent_handler(7000), 0);
    EXPECT_EQ(kr_uninstall_agent_handler(7000), -1);
    EXPECT_TRUE(agent_env::logged("DPA_INTERNAL_ERR kr_uninstall_agent_handler failed 7000"));
}

// The slot byte is the card number plus one and the low byte is 2: card 5 gives 0x0602 and card 1
// gives 0x0202. Card 0 has its own result, 0xFF02. With the second argument false, card 9 gives
// 0x0202, so the card number does not show in the address.
TEST(AgentNode, AddressOfTheCard)
{
    EXPECT_EQ(kr_agent_node_addr(5, true), 0x0602u);
    EXPECT_EQ(kr_agent_node_addr(0, true), 0xFF02u);
    EXPECT_EQ(kr_agent_node_addr(1, true), 0x0202u);
    EXPECT_EQ(kr_agent_node_addr(9, false), 0x0202u);
}

TEST(AgentSlowHandler, WholeDurationsAreCompared)
{
    // This test has no fixture, so it starts the infrastructure layers itself.
    agent_env::infra_once();
    struct Case { const char *name; timespec a, b; int logged; const char *text; };
    // The rows pin the limit between 1.004 s, which passes, and 1.005 s, which is logged. The
    // later ones need a borrow from the seconds: from 10.6 to 12.5 is 2 s less 100000000 ns, so
    // 1.9 s, and from 10 s 900 ns to 20 s 100 ns is 10 s less 800 ns, so 9.999999200 s.
    const Case cases[] = {
        {"1.000 s", {10, 0}, {11, 0}, 0, nullptr},
        {"1.004 s", {10, 0}, {11, 4000000}, 0, nullptr},
        {"1.005 s", {10, 0}, {11, 5000000}, 1, "1.005000000 seconds"},
        {"2.01 s from a whole second", {10, 0}, {12, 10000000}, 1, "2.010000000 seconds"},
        {"1.9 s from x.6 s", {10, 600000000}, {12, 500000000}, 1, "1.900000000 seconds"},
        {"10 s with the nanoseconds behind", {10, 900}, {20, 100}, 1, "9.999999200 seconds"},
        {"0.5 s", {10, 0}, {10, 500000000}, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        agent_env::log_lines().clear();
        kr_log_forward = [](uint32_t, uint32_t, uint32_t, void *b, uint32_t n, uint32_t *) {
            // The text starts 16 bytes into the buffer and need not end in a zero byte, so its
            // length is bounded by the n - 16 bytes left. The buffer must therefore hold at least
            // 16 bytes.
            agent_env::log_lines().emplace_back(static_cast<const char *>(b) + 16, strnlen(static_cast<const char *>(b) + 16, n - 16));
            return 0;
        };
        EXPECT_EQ(kr_agent_check_handler_time(9, &c.a, &c.b), c.logged);
        if (c.text != nullptr) {
            EXPECT_TRUE(agent_env::logged(c.text));
        }
    }
}

TEST_F(Framework, SlowHandlerInTheLoopIsLogged)
{
    ASSERT_EQ(kr_install_agent_handler(5000, record), 0);
    // Starting at .6 s and adding 1.9 s ends two seconds later at .5 s. The sub-second part runs
    // backwards, so the loop's own time stamps go through the same borrow as in the table above.
    kr_agent_clock_set_virtual(T0, 600000);
    handler_us = 1900000;                          // 1.9 s, ending at x.5 s
    send(5000, {});
    run();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(agent_env::logged("MTS Opcode 5000 used too much time: 1.900000000 seconds"));
}

TEST_F(Framework, NotificationsGoToActiveSupervisors)
{
    mts_bind(4, KR_AGENT_SAP, nullptr, "RECV");
    mts_set_my_addr(0, 0x0602);
    mts_set_state();
    // Throws away whatever the binding wrote, so that the list of destinations below begins with
    // the first notification.
    take_frames();
    uint32_t word = 1;
    EXPECT_EQ(kr_agent_send_notification(5555, 100, &word, 4, 0), -99) << "no supervisor";
    EXPECT_GT(kr_agent_send_notification(148505, 100, &word, 4, 0), 0) << "broadcast all the same";
    // From here on the agent's parts report two active supervisors, in the order the notifications
    // are expected to follow. Node 0x0501 also needs a destination MAC, which is set below.
    parts.active_connections = 2;
    parts.active_nodes = {0x0601, 0x0501};
    aipc_set_dest_mac_addrs(0x0501, 1, agent_env::sup_mac.data());
    EXPECT_GT(kr_agent_send_notification(5555, 100, &word, 4, 0), 0);
    EXPECT_GT(kr_agent_send_notification(5556, 100, &word, 4, 0x0601), 0);
    std::vector<uint32_t> dests;
    for (const bytes &f : take_frames()) {
        sup_link::frame p;
        ASSERT_TRUE(sup_link::parse_frame(f, &p));
        // Only frames of type 0 count here; other types the transport may send are skipped.
        if (p.h.type == 0) dests.push_back(p.h.daddr);
    }
    // The refused first send left no frame. Then come the broadcast of 148505, the two copies of
    // 5555 whose node argument 0 means both active supervisors, and the single copy of 5556 for
    // the node it names.
    EXPECT_EQ(dests, (std::vector<uint32_t>{0xFFFFFFFF, 0x0601, 0x0501, 0x0601}));
    // Nobody acknowledged these sends, so the retransmissions still waiting for them are cleared
    // before the fixture goes down.
    cleanup_ack_timers();
}

TEST_F(Framework, PingIsEchoedWithTheHostAddress)
{
    kr_mping_agent_init();
    // The two requests sit on either side of a boundary: 30 bytes are echoed as they are, while 31
    // come back with text written over part of them.
    bytes p30(30, 'z'), p31(31, 'z');
    send(1810, p30, 1);
    send(1809, p31, 2);
    run();
    const auto *a = answer(1810, 0x80000001);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->payload, p30) << "30 bytes come back unchanged";
    const auto *b = answer(1809, 0x80000002);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->payload.size(), 31u);
    EXPECT_EQ(std::string(b->payload.begin() + 12, b->payload.begin() + 16), "MSG ");
    // The address is read as a C string, so the agent must have ended it with a zero byte. Eight
    // characters and the terminator from offset 16 take bytes 16 to 24, inside the 31.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b->payload[16])), "10.1.2.3");
    EXPECT_EQ(std::string(b->payload.begin(), b->payload.begin() + 12), std::string(12, 'z'));
    kr_mping_agent_exit();
}

// The supervisor's heartbeat as this test answers it: a reply of 44 bytes.
int answer_heartbeat(mts_msg_t *msg, uint32_t, uint8_t *, uint32_t)
{
    static const uint8_t reply[44] = {1};
    return kr_agent_send_response(msg, reply, sizeof reply);
}

std::vector<bytes> wire;   // what the agent wrote to its device

// A node that never acknowledges floods the ping agent with requests, each
// answered by a reliable reply; the supervisor heartbeats all along. Its
// heartbeats are all answered (and acknowledged), the pending table stays
// within its caps, the flooding node's own oldest replies going first, and no
// send of the agent fails for lack of memory.
TEST_F(Framework, AFloodFromOneNodeLeavesTheSupervisorItsRoom)
{
    kr_mping_agent_init();
    ASSERT_EQ(kr_install_agent_handler(148504, answer_heartbeat), 0);
    bind(0x0602);
    wire.clear();
    // Each write now succeeds and lands in wire instead of the socket, so a full socket buffer
    // cannot disturb the send error counters checked at the end.
    aipc_dev_write = [](int, const void *b, size_t n) -> ssize_t {
        const uint8_t *p = static_cast<const uint8_t *>(b);
        wire.emplace_back(p, p + n);
        return (ssize_t)n;
    };
    // Hands one frame to the transport and dispatches what it delivered, as
    // the agent's loop does.
    auto dispatch = [&](const bytes &frame) {
        rcv(frame);
        while (kr_upacket_t *pak = kr_upacket_dequeue(&mts_recv_q)) {
            // The dequeued packet is wrapped by hand in the message header that handlers expect.
            // The loop below always drops it, so handlers used here must not keep their message.
            mts_msg_t h = {MTS_MSG_MAGIC, pak, 0, 0};
            int32_t op = mts_opc_get(&h);
            kr_agent_handler_t fn = nullptr;
            if (kr_int32hash_tbl_read(kr_agent_hash, (uint32_t)op, &fn) == 0 && fn != nullptr) {
                rix_mts_req = &h;
                fn(&h, (uint32_t)op, mts_payload_get(&h), mts_payload_size(&h));
                rix_mts_req = nullptr;
            }
            mts_drop(0, &h);
        }
    };
    std::vector<bytes> from_sup, from_flooder;
    sup_link::peer sup(sup_cfg_, [&](const bytes &f) { return from_sup.push_back(f), true; });
    sup_link::peer_cfg fc;
    fc.mac = {0x00, 0x50, 0x56, 0x07, 0x07, 0x02};
    fc.node = 0x0702;
    sup_link::peer flooder(fc, [&](const bytes &f) { return from_flooder.push_back(f), true; });
    // The supervisor sees what is sent to it; the flooder never answers.
    auto deliver = [&] {
        // Replies to the flooder are thrown away here, which is what leaves them unacknowledged.
        // Only frames for 0x0601 reach the supervisor, whose answers collect in from_sup.
        for (const bytes &f : wire) {
            sup_link::frame pf;
            if (sup_link::parse_frame(f, &pf) && pf.h.daddr == 0x0601) sup.on_frame(f);
        }
        wire.clear();
        std::vector<bytes> acks;
        // The answers are moved out and wire is already empty at this point, because dispatching
        // can make the agent write new frames. Those wait for the next deliver().
        acks.swap(from_sup);
        for (const bytes &a : acks) dispatch(a);
    };
    constexpr uint32_t kFlood = 2000, kEvery = 100;
    uint32_t heartbeats = 0;
    for (uint32_t i = 0; i < kFlood; i++) {
        flooder.send_msg(agent_env::agent_mac, 0x0602, 747, 100, 1810, bytes(30, 'f'), i + 1);
        for (const bytes &f : from_flooder) dispatch(f);
        from_flooder.clear();
        // True at i = 99, 199 and so on up to 1999, so 20 heartbeats are sent. Their tokens start
        // above 0x10000, clear of the flood's 1 to 2000.
        if (i % kEvery == kEvery - 1) {
            sup.send_msg(agent_env::agent_mac, 0x0602, 747, 744, 148504, bytes(8, 'h'), 0x10000 + i);
            std::vector<bytes> hb;
            hb.swap(from_sup);
            for (const bytes &f : hb) dispatch(f);
            heartbeats++;
        }
        deliver();
        // Checked in every round, because a table that went over its cap only for a moment would
        // look right at the end.
        ASSERT_LE(aipc_ack_pending_count(), AIPC_ACK_PEND_MAX_ENTRIES);
        ASSERT_LE(aipc_ack_pending_frames(), AIPC_ACK_PEND_MAX_FRAMES);
    }
    uint32_t answered = 0;
    for (const auto &m : sup.messages)
        if (m.h.opcode == 148504 && (m.h.rr_token & 0x80000000u) != 0) answered++;
    EXPECT_EQ(answered, heartbeats) << "every heartbeat answered";
    EXPECT_EQ(aipc_stats[AIPC_STAT_TX_ENOMEM_ERRORS], 0u);
    EXPECT_EQ(aipc_stats[AIPC_STAT_TX_ERRORS], 0u);
    // The flooder's replies fill the table and then give way to each other;
    // the supervisor's were acknowledged.
    EXPECT_EQ(aipc_ack_pending_count(), AIPC_ACK_PEND_MAX_ENTRIES - 1);
    // Each of the 2000 replies is either still pending or was evicted. The sum comes out only if
    // no heartbeat reply was evicted or is still waiting.
    EXPECT_EQ(aipc_guard_stats.ack_evicted, kFlood - aipc_ack_pending_count());
    EXPECT_TRUE(agent_env::logged("too many unacknowledged messages to one node"));
    kr_mping_agent_exit();
    kr_uninstall_agent_handler(148504);
}

TEST_F(Framework, MessagesInOneFrameAndInFragments)
{
    mts_receiving = 1;
    bind(0x0602);
    for (uint32_t size : {100u, 5000u}) {
        SCOPED_TRACE(size);
        bytes payload(size, 0x5A);
        send(5000, payload);
        // The last frames sent are the ones of this message: one for 100 bytes, four for 5000. The
        // 5000 bytes and the 44-byte MTS header make 5044, cut into 3 * 1364 + 952.
        std::vector<bytes> frames(peer_->sent.end() - (size == 100 ? 1 : 4), peer_->sent.end());
        if (size == 100) {
            EXPECT_EQ(frames[0].size(), 206u);
        } else {
            const uint32_t data[] = {1364, 1364, 1364, 952};
            for (size_t i = 0; i < 4; i++) EXPECT_EQ(frames[i].size(), 62 + data[i]);
        }
        mts_msg_t h;
        ASSERT_EQ(mts_recv(0, &h), 0);
        EXPECT_EQ(h.magic, MTS_MSG_MAGIC);
        EXPECT_EQ(mts_payload_size(&h), size);
        EXPECT_EQ(memcmp(mts_payload_get(&h), payload.data(), size), 0);
        if (size == 100) {
            // 22 bytes of link header, 40 of AIPC header and 44 of MTS header come before the
            // payload. For the reassembled message only the length is checked, 5000 + 44.
            EXPECT_EQ(mts_payload_get(&h) - h.pak->data_start, 106) << "106 bytes into the frame";
        } else {
            EXPECT_EQ(h.pak->length, 5044u);
        }
        uint8_t mac[6];
        EXPECT_EQ(mts_mac_saddr_get(&h, mac), 0);
        EXPECT_EQ(memcmp(mac, agent_env::sup_mac.data(), 6), 0);
        mts_drop(0, &h);
        EXPECT_EQ(h.pak, nullptr);
    }
    EXPECT_EQ(register_aipc_client(0, mts_rx), nullptr) << "protocol 0 is taken";
    uint32_t local[2] = {0xFF000002, 0x0602};
    take_frames();
    EXPECT_EQ(aipc_ioctl(MTSIOC_AIPC_ADDMEMBER, 0, local), 0);
    EXPECT_TRUE(take_frames().empty()) << "no announcement for a local member";
    mts_receiving = 0;
}

TEST_F(Framework, ResponseTokenOfMtsSend)
{
    mts_receiving = 1;
    bind(0x0602);
    struct Case { const char *name; uint32_t token, expect_token, expect_sap; };
    // Both requests go to SAP 0x4444. With token 5 the send counts as a response and takes over
    // the token with the response bit and that SAP. With token 0 it goes out as an ordinary
    // message, token 0 from the agent's own SAP 747.
    const Case cases[] = {
        {"token 5", 5, 0x80000005, 0x4444},
        {"token 0", 0, 0, 747},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        send(5000, {1}, c.token, 0, 0x4444);
        mts_msg_t req;
        ASSERT_EQ(mts_recv(0, &req), 0);
        EXPECT_EQ(mts_rrtoken_get(&req), c.token);
        take_frames();
        mts_send_opt_t opt = {};
        // A nonzero second option word asks for a send without acknowledgement, so no
        // retransmission is left over for the next case.
        opt.words[1] = 1;
        mts_msg_t out;
        ASSERT_GT(mts_send(0, 0x0601, 100, 5000, nullptr, 0, &out, &req, &opt), 0);
        mts_drop(0, &req);
        pump_to_peer();
        ASSERT_FALSE(peer_->messages.empty());
        const auto &m = peer_->messages.back();
        EXPECT_EQ(m.h.rr_token, c.expect_token);
        EXPECT_EQ(m.h.src_sap, c.expect_sap);
        peer_->messages.clear();
    }
    mts_receiving = 0;
}

TEST_F(Framework, StopChainUndoesWhatStarted)
{
    // The fixture has already started the framework, and each case needs to start it from nothing.
    kr_agent_exit();
    struct Case { const char *name; int code; std::vector<std::string> exits; };
    // The stop calls come in the reverse order of the start and leave out the part that failed.
    // With code 3 dov_init fails after the notification table and the control port came up, so the
    // control port stops first and the table second.
    const std::vector<Case> cases = {
        {"notification table", 6, {}},
        {"control port", 5, {"notify"}},
        {"supervisor store", 3, {"platform_aipc", "notify"}},
        {"notification senders", 2, {"dov", "platform_aipc", "notify"}},
        {"host-event glue", 10, {"allplatform", "rix", "dov", "platform_aipc", "notify"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        parts = agent_env::standins{};
        dp.status.clear();
        if (c.code == 6) parts.notify_init = -1;
        if (c.code == 5) dp.status[30] = 1;
        if (c.code == 3) parts.dov_init = -1;
        if (c.code == 2) parts.rix_init = -1;
        if (c.code == 10) parts.allplatform_init = -1;
        agent_env::log_lines().clear();
        EXPECT_EQ(kr_agent_init(), 1);
        EXPECT_EQ(parts.exits, c.exits);
        EXPECT_TRUE(agent_env::logged("kr_agent_init failed code " + std::to_string(c.code)));
        // A failed start must also give back the heap it made, or the next round would begin with
        // the old one.
        EXPECT_EQ(kr_agent_heap, KR_HEAP_NULL);
    }
    parts = agent_env::standins{};
    dp.status.clear();
    // The framework is started once more because TearDown() stops it.
    ASSERT_EQ(kr_agent_init(), 0);
    ASSERT_EQ(kr_install_agent_handler(4242, stop), 0);
}

}  // namespace
