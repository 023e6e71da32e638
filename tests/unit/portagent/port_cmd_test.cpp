// The port command message as the supervisor peer builds it, and the answer
// as the peer reads it.
#include "port_env.h"

#include "kr_bytes.h"
#include "krdov_cache.h"
#include "krheap.h"
#include "krpfmagent.h"
#include "rix_agents_port_codecs.h"
#include "sup_msgs_agents.h"
#include "sup_tlv.h"

namespace {

using sup_peer::build_port_cmd;
using sup_peer::parse_port_cmd;
using sup_peer::port_cmd_intf;
using sup_peer::port_cmd_msg;

// Fixture for the port command handler with two ports in the model: LTL 20 at uplink 3 and LTL 21
// at uplink 4. Tests name ports by interface index in the message and find them by LTL in the
// recorded data path calls, so these pairs tie the two sides together.
class PortCmd : public PortAgent {
protected:
    void SetUp() override
    {
        // The base set-up replaces the whole port model, so the two ports have to be added after
        // it.
        PortAgent::SetUp();
        ASSERT_NE(add_supervisor(SUP_A), nullptr);
        dp_add_port(20, uplink_ifindex(3));
        dp_add_port(21, uplink_ifindex(4));
    }
    // Sends 'req' as the supervisor; the answer the peer reads.
    port_cmd_msg send(const port_cmd_msg &req, bytes *raw = nullptr)
    {
        bytes payload = build_port_cmd(req);
        return send_raw(payload, raw);
    }
    // Hands the payload to the handler under the port command's opcode and decodes the reply. It
    // expects exactly one kept reply, so a test that sends twice has to clear replies() in
    // between. The checks here don't stop the test: with no reply the caller gets a default
    // message, so it must assert the number of entries before it indexes into intfs.
    port_cmd_msg send_raw(bytes payload, bytes *raw = nullptr)
    {
        fake_msg m(SUP_A);
        EXPECT_EQ(kr_port_cmd_handler(&m.msg, 148501, payload.data(), (uint32_t)payload.size()), 0);
        port_cmd_msg back;
        EXPECT_EQ(replies().size(), 1u);
        if (replies().empty()) return back;
        if (raw != nullptr) *raw = replies().back();
        EXPECT_TRUE(parse_port_cmd(replies().back(), &back));
        return back;
    }
    // Gives op numbers in call order. Code 1 shows up here as op 137 and code 2 as op 30; which
    // port was meant is in the arg that calls_of returns.
    std::vector<uint32_t> admin_calls() const { return dp.ops_called({30, 137}); }
};

// Commands start with all fields but the code at zero or empty, so a test that needs a value for
// code 6 sets word afterwards.
port_cmd_intf entry(uint32_t ifindex, std::vector<uint32_t> codes)
{
    port_cmd_intf e;
    e.if_index = ifindex;
    for (uint32_t c : codes) e.cmds.push_back({c, 0, 0, {}});
    return e;
}

TEST_F(PortCmd, NoEntriesIsAnsweredWithTheHeadAlone)
{
    bytes raw;
    port_cmd_msg back = send({}, &raw);
    // Guards the four-byte read of the TLV count that opens the payload.
    ASSERT_GE(raw.size(), 4u);
    EXPECT_EQ(kr_get_be32(raw.data()), 1u) << "one TLV: the head";
    EXPECT_EQ(back.status, 0u);
    EXPECT_TRUE(back.intfs.empty());
    EXPECT_TRUE(admin_calls().empty());
}

TEST_F(PortCmd, ASecondEntryThatFailsIsReportedAndTheOthersApplied)
{
    struct Case {
        const char *name;
        uint32_t middle;
    };
    const Case cases[] = {
        {"an interface without a port", uplink_ifindex(9)},
        {"local virtual port 11", lveth_ifindex(11)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both records span the whole test: leftover calls would spoil the op sequence, and a
        // leftover reply would break the single-reply check in send_raw.
        dp.calls.clear();
        replies().clear();
        port_cmd_msg req;
        req.intfs = {entry(uplink_ifindex(3), {1}), entry(c.middle, {1, 6}), entry(uplink_ifindex(4), {2})};
        port_cmd_msg back = send(req);
        ASSERT_EQ(back.intfs.size(), 3u);
        EXPECT_EQ(back.intfs[0].status, 0u);
        EXPECT_EQ(back.intfs[1].status, 0x418f000au);
        EXPECT_EQ(back.intfs[2].status, 0u);
        // The head keeps the middle entry's failure even though the entry after it succeeded.
        EXPECT_EQ(back.status, 0x418f000au);
        EXPECT_EQ(back.intfs[1].if_index, c.middle);
        ASSERT_EQ(back.intfs[1].cmds.size(), 2u) << "the entry is echoed whole";
        EXPECT_EQ(back.intfs[1].cmds[1].code, 6u);
        // One call per good entry: the enable for port 20, then the disable for port 21. The
        // middle entry also asks for code 1, so a second 137 would mean that it had been applied.
        EXPECT_EQ(admin_calls(), (std::vector<uint32_t>{137, 30}));
        EXPECT_EQ(dp.calls_of(137)[0].arg, 20u);
        EXPECT_EQ(dp.calls_of(30)[0].arg, 21u);
    }
}

// A command the configuration cache has no room for is neither cached nor
// programmed, and the supervisor reads a failure for its entry; the other
// entries apply, and with room again the same message applies whole.
TEST_F(PortCmd, AnEntryWhoseItemTheCacheHasNoRoomForFails)
{
    // SetUp puts this at 0 for each test, so a test about the cache has to switch it itself.
    kr_dov_cache_control(1);
    port_cmd_intf mtu21 = entry(uplink_ifindex(4), {6});
    mtu21.cmds[0].word = 9000;
    port_cmd_msg first;
    first.intfs = {mtu21};
    ASSERT_EQ(send(first).status, 0u) << "port 21 has its cache node before the heap fills";
    std::vector<void *> hogs;
    // Takes blocks of 64 KB until one is refused, then halves the size, down to 8 bytes. Ending
    // with the small sizes fills the gaps the large ones leave, so a new node finds no room while
    // the one port 21 already has stays in place.
    for (uint32_t size = 65536; size >= 8; size /= 2)
        while (void *p = kr_heap_alloc(kr_dov_info_heap, size)) hogs.push_back(p);

    port_cmd_msg req;
    // Port 20 has no node yet and asks for an MTU and an enable; port 21 has one from the first
    // message. mtu21 is copied into the request, and that copy goes from 9000 to 1500, a new value
    // for a node that already exists.
    req.intfs = {entry(uplink_ifindex(3), {6, 1}), mtu21};
    req.intfs[0].cmds[0].word = 9000;
    req.intfs[1].cmds[0].word = 1500;
    // The counter may already be above zero, so the checks compare with its value just before the
    // message.
    const uint32_t refused = kr_dov_cache_refused;
    dp.calls.clear();
    replies().clear();
    log_lines().clear();
    port_cmd_msg back = send(req);
    ASSERT_EQ(back.intfs.size(), 2u);
    EXPECT_EQ(back.intfs[0].status, 0x418f000au) << "port 20 could not get a node";
    EXPECT_EQ(back.intfs[1].status, 0u);
    EXPECT_EQ(back.status, 0x418f000au);
    EXPECT_EQ(kr_dov_cache_refused, refused + 2) << "the MTU and the enable";
    EXPECT_TRUE(logged("DPADOV_CACHE_FULL Item of cfg type 14 sub type"));
    EXPECT_TRUE(logged("DPA_PORT_ERR kr_port_cfg_interface: if_index"));
    // Op 41 carries the MTU. A single call, for port 21, shows that the failure of the first entry
    // neither stopped the second nor let port 20's MTU through.
    ASSERT_EQ(dp.calls_of(41).size(), 1u);
    EXPECT_EQ(dp.calls_of(41)[0].arg, 21u);
    EXPECT_TRUE(dp.calls_of(137).empty()) << "the refused enable is not programmed";

    // With the blocks given back, the same request goes out unchanged: op 41 now runs for 20 and
    // then 21, op 137 runs once, and the refusal counter stays at the two from before.
    for (void *p : hogs) kr_heap_free(kr_dov_info_heap, p);
    dp.calls.clear();
    replies().clear();
    back = send(req);
    EXPECT_EQ(back.status, 0u);
    EXPECT_EQ(back.intfs[0].status, 0u);
    EXPECT_EQ(kr_dov_cache_refused, refused + 2);
    ASSERT_EQ(dp.calls_of(41).size(), 2u);
    EXPECT_EQ(dp.calls_of(41)[0].arg, 20u);
    EXPECT_EQ(dp.calls_of(137).size(), 1u);
}

TEST_F(PortCmd, InsideTheReconnectWindowEntriesAreEchoedAndNothingProgrammed)
{
    ASSERT_EQ(kr_hr_mode_enter_reconnect(), 0);
    ASSERT_EQ(kr_hr_mode_is_reconnect(), 1);
    port_cmd_msg req;
    req.intfs = {entry(uplink_ifindex(3), {2, 3}), entry(uplink_ifindex(9), {1})};
    req.intfs[0].cmds[1].word = 1000;
    dp.calls.clear();
    // The mask is opened for the link update trace checked at the end. The default is put back
    // right after the send and before the next ASSERT, because a failed one leaves the test and
    // would keep the mask open for later tests.
    kr_debug_print_krportagent = 0xFF;
    port_cmd_msg back = send(req);
    kr_debug_print_krportagent = KR_DEBUG_DEFAULT;
    ASSERT_EQ(back.intfs.size(), 2u);
    EXPECT_EQ(back.status, 0u);
    EXPECT_EQ(back.intfs[0].status, 0u);
    EXPECT_EQ(back.intfs[1].status, 0u) << "not even the unknown interface is looked at";
    EXPECT_EQ(back.intfs[0].cmds[1].word, 1000u);
    // The first entry carries codes 2 and 3 for a known port, so an empty list here comes from the
    // window and not from a failed lookup.
    EXPECT_TRUE(dp.ops_called({30, 36, 137, 560, 561, 562}).empty());
    EXPECT_TRUE(logged("send_link_update_to_ethpm: Found entry for LTL 20")) << "the link update still runs";
}

TEST_F(PortCmd, ForeignOpcodeOrMissingPayloadIsDroppedWithoutAnswer)
{
    // The handler is called directly, since send_raw expects a return of 0 and one reply. The
    // first call pairs a good payload with another opcode, the second the right opcode with no
    // payload, so each rejection has a single cause.
    bytes payload = build_port_cmd({});
    fake_msg m(SUP_A);
    EXPECT_EQ(kr_port_cmd_handler(&m.msg, 9101, payload.data(), (uint32_t)payload.size()), -1);
    EXPECT_EQ(kr_port_cmd_handler(&m.msg, 148501, nullptr, 0), -1);
    EXPECT_TRUE(replies().empty());
}

TEST_F(PortCmd, UndecodablePayloadIsAnsweredWithTheDecodersCode)
{
    port_cmd_msg two;
    two.intfs = {entry(uplink_ifindex(3), {1}), entry(uplink_ifindex(4), {1})};
    // Both entries ask for an enable on a known port, so a handler that applied entries of a
    // damaged message before checking it would show up in admin_calls.
    const bytes good = build_port_cmd(two);
    struct Case {
        const char *name;
        bytes payload;
    };
    bytes short_one(good.begin(), good.begin() + good.size() / 2);
    bytes more_tlvs = good;
    kr_put_be32(more_tlvs.data(), kr_get_be32(more_tlvs.data()) + 1);   // a TLV count beyond what follows
    bytes fewer_tlvs = good;
    kr_put_be32(fewer_tlvs.data(), 1);   // the head says two entries, the count one TLV
    const Case cases[] = {
        {"cut in the middle", short_one},
        {"a TLV count larger than the TLVs", more_tlvs},
        {"entries the TLV count leaves out", fewer_tlvs},
        {"three bytes", bytes{0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        replies().clear();
        dp.calls.clear();
        port_cmd_msg back = send_raw(c.payload);
        // A nonzero code is enough here; the exact codes are compared with the decoder's in
        // TheMessageDecodersVerdictHoldsForEveryMessage.
        EXPECT_NE(back.status, 0u);
        EXPECT_TRUE(back.intfs.empty());
        EXPECT_TRUE(admin_calls().empty());
        EXPECT_TRUE(logged("DPA_INTERNAL_ERR payload to struct returned error"));
    }
}

// Decoded whole, 512 entries of five commands would take 1.36 MB, more than
// the agent heap's 1,024,000 bytes.
TEST_F(PortCmd, EveryPortInOneMessageFitsTheAgentHeap)
{
    // LTL 17 + p belongs to uplink p, which keeps SetUp's pairs: p = 3 gives 20 and p = 4 gives
    // 21. With 32 ports and 512 entries, each port is addressed 16 times.
    for (uint32_t p = 0; p < 32; p++) dp_add_port(17 + p, uplink_ifindex(p));
    port_cmd_msg req;
    for (uint32_t i = 0; i < 512; i++) {
        req.intfs.push_back(entry(uplink_ifindex(i % 32), {6, 2, 6, 1, 6}));
        // Positions 0, 2 and 4 hold code 6. The value 1500 + i differs from entry to entry, so an
        // echo or a call can be traced to its entry: entry 511 sends 2011 to LTL 17 + 31 = 48.
        for (uint32_t c : {0, 2, 4}) req.intfs.back().cmds[c].word = 1500 + i;
    }
    dp.calls.clear();
    // Read before the send and compared afterwards, because the tests of one process share this
    // heap.
    const uint32_t denied = kr_agent_heap->denied, in_use = kr_agent_heap->bytes;
    port_cmd_msg back = send(req);
    EXPECT_EQ(kr_agent_heap->denied, denied) << "no allocation was refused";
    EXPECT_EQ(kr_agent_heap->bytes, in_use) << "everything went back to the heap";
    EXPECT_EQ(back.status, 0u);
    ASSERT_EQ(back.intfs.size(), 512u);
    // A step of 97 samples entries 0, 97, 194, 291, 388 and 485, which fall on uplinks 0 to 5.
    for (uint32_t i = 0; i < 512; i += 97) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back.intfs[i].if_index, uplink_ifindex(i % 32));
        EXPECT_EQ(back.intfs[i].status, 0u);
        ASSERT_EQ(back.intfs[i].cmds.size(), 5u);
        EXPECT_EQ(back.intfs[i].cmds[4].word, 1500 + i);
    }
    // Three MTUs, a disable and an enable for each entry, in the message's order.
    std::vector<dp_call> mtu = dp.calls_of(41);
    ASSERT_EQ(mtu.size(), 3u * 512u);
    EXPECT_EQ(mtu.back().arg, 17u + 511 % 32);
    EXPECT_EQ(mtu.back().value, 1500u + 511);
    EXPECT_EQ(dp.calls_of(30).size(), 512u);
    EXPECT_EQ(dp.calls_of(137).size(), 512u);
}

// The entries are decoded one at a time, after the message passed the
// message decoder's checks: what that decoder refuses is refused with its
// code and nothing applied, what it accepts is applied as it reads it.
TEST_F(PortCmd, TheMessageDecodersVerdictHoldsForEveryMessage)
{
    using sup_peer::tlv_writer;
    // These builders write the TLVs one by one, so that counts and order can contradict what is
    // really carried. Tag 57 holds a count: of entries in a head, of commands in an entry.
    auto head = [](uint32_t n) { return tlv_writer().u32(57, n).u32(14, 0); };
    auto cmd = [](uint32_t code) {
        const uint8_t param[] = {0x00, 64, 0x00, 0x04, 0, 0, 0, 0};
        return tlv_writer().u32(61, code).u32(14, 0).raw(62, param, sizeof param);
    };
    // count is what the entry claims and carried is what it holds: intf(4, 3, 2) announces three
    // commands and brings two.
    auto intf = [&](uint32_t port, uint32_t count, uint32_t carried) {
        tlv_writer e;
        e.u32(2, uplink_ifindex(port)).u32(14, 0).u32(57, count);
        for (uint32_t c = 0; c < carried; c++) e.nested(60, cmd(1));
        return e;
    };
    struct Case {
        const char *name;
        bytes payload;
    };
    std::vector<Case> cases = {
        {"a second head", tlv_writer().nested(58, head(1)).nested(59, intf(3, 1, 1)).nested(58, head(1)).finish()},
        {"an entry before the head", tlv_writer().nested(59, intf(3, 1, 1)).nested(58, head(1)).finish()},
        {"no head", tlv_writer().nested(59, intf(3, 1, 1)).finish()},
        {"the head counts more entries than follow", tlv_writer().nested(58, head(3)).nested(59, intf(3, 1, 1)).finish()},
        {"an entry counts more commands than it carries",
         tlv_writer().nested(58, head(2)).nested(59, intf(3, 1, 1)).nested(59, intf(4, 3, 2)).finish()},
        {"an entry's value too short for its count word",
         tlv_writer().nested(58, head(1)).raw(59, "\0\0", 2).finish()},
        {"the head counts fewer entries than follow: the first applied",
         tlv_writer().nested(58, head(1)).nested(59, intf(3, 1, 1)).nested(59, intf(4, 1, 1)).finish()},
        {"unknown TLVs between them are passed over",
         tlv_writer().u32(7, 1).nested(58, head(2)).u32(8, 2).nested(59, intf(3, 1, 1)).nested(59, intf(4, 1, 1)).finish()},
    };
    // And a good message cut at every length.
    const bytes good = tlv_writer().nested(58, head(2)).nested(59, intf(3, 1, 1)).nested(59, intf(4, 2, 2)).finish();
    // Lengths run from 1 to one byte short of the whole, so the shortest cuts end inside the
    // four-byte TLV count.
    for (size_t n = 1; n < good.size(); n++) cases.push_back({"cut", bytes(good.begin(), good.begin() + n)});

    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.payload.size()) + " bytes");
        // The decoder reads a received array by its length; one of 0 it would
        // trust by its own count, which a received one never is.
        rix_agents_port_cmd_payld_t *rec = nullptr;
        // The expected result comes from decoding the whole message up front. A payload under four
        // bytes can't hold the TLV count and is expected to be refused as truncated, without
        // asking the decoder.
        uint32_t want = c.payload.size() < 4 ? TLVU_E_TRUNCATED
                                             : rix_agents_port_cmd_payld_to_struct(&rec, c.payload.data(),
                                                                                   (int32_t)c.payload.size(), 0);
        std::vector<uint32_t> applied;
        if (want == 0) {
            // Entries lie back to back and may differ in size, so the walk steps by each entry's
            // own size instead of indexing.
            const uint8_t *at = rec->entries;
            for (uint32_t i = 0; i < rec->data.num_intf; i++) {
                auto *e = reinterpret_cast<const rix_agents_port_cmd_intf_entry_t *>(at);
                applied.push_back(e->if_index);
                at += rix_agents_port_cmd_intf_entry_size(e);
            }
        }
        // Freed after the walk, which points into this block, and before the handler runs, so the
        // reference copy takes no heap room from it.
        if (rec != nullptr) kr_heap_free(kr_agent_heap, rec);
        replies().clear();
        dp.calls.clear();
        bytes copy = c.payload;   // the handler gets exactly these bytes
        port_cmd_msg back = send_raw(copy);
        // For a refused message the handler has to give the decoder's exact code and leave the
        // ports alone, even where a good entry came before the bad one.
        if (want != 0) {
            EXPECT_EQ(back.status, want);
            EXPECT_TRUE(back.intfs.empty());
            EXPECT_TRUE(admin_calls().empty());
            continue;
        }
        EXPECT_EQ(back.status, 0u);
        std::vector<uint32_t> answered;
        for (const port_cmd_intf &i : back.intfs) answered.push_back(i.if_index);
        EXPECT_EQ(answered, applied);
        // The count relies on accepted entries carrying one command of code 1 each, which gives
        // one op 137 per entry.
        EXPECT_EQ(dp.calls_of(137).size(), applied.size());
    }
}

}  // namespace
