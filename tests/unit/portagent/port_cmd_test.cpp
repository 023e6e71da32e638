// The port command message as the supervisor peer builds it, and the answer
// as the peer reads it.
#include "port_env.h"

#include "kr_bytes.h"
#include "krpfmagent.h"
#include "sup_msgs_agents.h"

namespace {

using sup_peer::build_port_cmd;
using sup_peer::parse_port_cmd;
using sup_peer::port_cmd_intf;
using sup_peer::port_cmd_msg;

class PortCmd : public PortAgent {
protected:
    void SetUp() override
    {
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
    std::vector<uint32_t> admin_calls() const { return dp.ops_called({30, 137}); }
};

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
        dp.calls.clear();
        replies().clear();
        port_cmd_msg req;
        req.intfs = {entry(uplink_ifindex(3), {1}), entry(c.middle, {1, 6}), entry(uplink_ifindex(4), {2})};
        port_cmd_msg back = send(req);
        ASSERT_EQ(back.intfs.size(), 3u);
        EXPECT_EQ(back.intfs[0].status, 0u);
        EXPECT_EQ(back.intfs[1].status, 0x418f000au);
        EXPECT_EQ(back.intfs[2].status, 0u);
        EXPECT_EQ(back.status, 0x418f000au);
        EXPECT_EQ(back.intfs[1].if_index, c.middle);
        ASSERT_EQ(back.intfs[1].cmds.size(), 2u) << "the entry is echoed whole";
        EXPECT_EQ(back.intfs[1].cmds[1].code, 6u);
        EXPECT_EQ(admin_calls(), (std::vector<uint32_t>{137, 30}));
        EXPECT_EQ(dp.calls_of(137)[0].arg, 20u);
        EXPECT_EQ(dp.calls_of(30)[0].arg, 21u);
    }
}

TEST_F(PortCmd, InsideTheReconnectWindowEntriesAreEchoedAndNothingProgrammed)
{
    ASSERT_EQ(kr_hr_mode_enter_reconnect(), 0);
    ASSERT_EQ(kr_hr_mode_is_reconnect(), 1);
    port_cmd_msg req;
    req.intfs = {entry(uplink_ifindex(3), {2, 3}), entry(uplink_ifindex(9), {1})};
    req.intfs[0].cmds[1].word = 1000;
    dp.calls.clear();
    kr_debug_print_krportagent = 0xFF;
    port_cmd_msg back = send(req);
    kr_debug_print_krportagent = KR_DEBUG_DEFAULT;
    ASSERT_EQ(back.intfs.size(), 2u);
    EXPECT_EQ(back.status, 0u);
    EXPECT_EQ(back.intfs[0].status, 0u);
    EXPECT_EQ(back.intfs[1].status, 0u) << "not even the unknown interface is looked at";
    EXPECT_EQ(back.intfs[0].cmds[1].word, 1000u);
    EXPECT_TRUE(dp.ops_called({30, 36, 137, 560, 561, 562}).empty());
    EXPECT_TRUE(logged("send_link_update_to_ethpm: Found entry for LTL 20")) << "the link update still runs";
}

TEST_F(PortCmd, ForeignOpcodeOrMissingPayloadIsDroppedWithoutAnswer)
{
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
        EXPECT_NE(back.status, 0u);
        EXPECT_TRUE(back.intfs.empty());
        EXPECT_TRUE(admin_calls().empty());
        EXPECT_TRUE(logged("DPA_INTERNAL_ERR payload to struct returned error"));
    }
}

}  // namespace
