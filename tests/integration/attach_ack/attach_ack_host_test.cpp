// The supervisor's side of an uplink's attach on a running host with corvald
// and the data path, the supervisor the test peer behind the control uplink:
// the peer finds the attaching uplink in the pending-attach list, accepts it
// with an attach acknowledgement (the uplink's index then resolves to its LTL
// in the data path and in "keltar show ltl-map"), and reads every answer
// field by field with its own message code: a duplicate, a wrong cookie, an
// unknown port, and the detach acknowledgement that releases the record. A
// virtual NIC accepted with a global index is found by it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "if_index.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "sup_host.h"
#include "sup_msgs.h"

namespace {

using suptest::sup_host;
using sup_link::sup_session;

const sup_link::mac_t SUP_A = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
constexpr uint32_t OPC_ATTACH_ACK = 141333, OPC_DETACH_ACK = 141335, OPC_PENDING = 141336;
constexpr uint32_t E_NOT_FOUND = 0x418f000a, E_NO_RECORD = 0x418f000c, E_BAD_COOKIE = 0x418f001b;

uint32_t uplink_if(uint32_t port)
{
    if_index_t i = 0;
    if_index_rix_eth_init(&i, suptest::CARD, port, 0);
    return i;
}

uint32_t dp_word(uint32_t op, uint32_t arg)
{
    uint8_t w[4] = {};
    if (kr_dpa_call_indirect1(op, arg, 1, w, 4, nullptr) != 0) return 0xFFFFFFFF;
    return kr_get_le32(w);
}

// The global LTL "keltar show ltl-map" lists for 'ltl', or "" when it lists none.
std::string listed_gltl(const std::string &root, uint32_t ltl)
{
    std::string out = krtest::run("KR_HOST_ROOT=" + root + " " + KR_KELTAR + " show ltl-map 2>&1");
    for (const std::string &line : krtest::lines(out)) {
        unsigned l = 0;
        char g[16] = {};
        if (sscanf(line.c_str(), "%u %15s", &l, g) == 2 && l == ltl) return g;
    }
    return "";
}

class AttachAckHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(h.ready()) << h.host().log("dravik");
        a = &h.add_peer(SUP_A);
        ASSERT_TRUE(h.start_agent()) << h.agent_log();
        ASSERT_TRUE(h.join(*a)) << h.agent_log();
        ASSERT_TRUE(h.insert(*a)) << h.agent_log();
    }

    // The uplink vmnic1 (LTL 18) added, connected and up; true once its
    // attach named it in the data path.
    bool add_uplink()
    {
        for (const char *cmd : {"port add dvs0 uplink vmnic1 speed 10000 link up", "port connect vmnic1",
                                "port up vmnic1"})
            if (h.host().ctl(cmd).find("error") != std::string::npos) return false;
        return h.until([&] { return dp_word(27, 18) == uplink_if(1); }, 20);
    }

    // The pending-attach list of this module as the peer reads it.
    bool pending(std::vector<sup_peer::attach_info> *out, uint8_t *more, uint8_t slot = suptest::CARD)
    {
        uint32_t token = ++token_;
        a->send_raw(OPC_PENDING, sup_peer::build_get_info_req(slot, 0, 0), token);
        std::optional<sup_session::answer> ans;
        if (!h.until([&] { return (ans = take(OPC_PENDING, token)).has_value(); }, 10)) return false;
        uint8_t got_slot = 0;
        return sup_peer::parse_get_info_rsp(ans->payload, &got_slot, more, out) && got_slot == suptest::CARD;
    }

    // One acknowledgement message and its entries' results.
    bool ack(uint32_t opcode, const std::vector<sup_peer::ack_entry> &entries, std::vector<sup_peer::ack_result> *out)
    {
        uint32_t token = ++token_;
        a->send_raw(opcode, sup_peer::build_att_ack_req(entries), token);
        std::optional<sup_session::answer> ans;
        if (!h.until([&] { return (ans = take(opcode, token)).has_value(); }, 10)) return false;
        return sup_peer::parse_att_ack_rsp(ans->payload, out);
    }

    // The answer carrying 'token' (an earlier answer of the opcode is dropped).
    std::optional<sup_session::answer> take(uint32_t opcode, uint32_t token)
    {
        while (auto ans = a->take_answer(opcode))
            if ((ans->rr_token & ~sup_link::RR_RESPONSE) == token) return ans;
        return std::nullopt;
    }

    static sup_peer::ack_entry entry(uint32_t ifindex, uint32_t cookie)
    {
        sup_peer::ack_entry e;
        e.local_ifindex = ifindex;
        e.attach_cookie = cookie;
        e.pinned_subgroup = 32;
        e.backup.fill(32);
        return e;
    }

    sup_host h{"attachack"};
    sup_session *a = nullptr;
    uint32_t token_ = 0x700;
};

TEST_F(AttachAckHost, TheSupervisorAcceptsAnAttachingUplinkAndReleasesItOnDetach)
{
    ASSERT_TRUE(add_uplink()) << h.agent_log();
    std::vector<sup_peer::attach_info> list;
    uint8_t more = 9;
    const sup_peer::attach_info *mine = nullptr;
    // The record shows in the list once the attach notification was handled.
    ASSERT_TRUE(h.until(
        [&] {
            if (!pending(&list, &more)) return false;
            for (const sup_peer::attach_info &i : list)
                if (i.local_ifindex == uplink_if(1)) mine = &i;
            return mine != nullptr;
        },
        20))
        << h.agent_log();
    EXPECT_EQ(more, 0);
    EXPECT_EQ(mine->port_class, 1) << "an uplink";
    EXPECT_EQ(mine->global_ifindex, 0u);
    const uint32_t cookie = mine->attach_cookie;
    ASSERT_NE(cookie, 0u);

    // Accepted: the uplink's index resolves to its LTL.
    std::vector<sup_peer::ack_result> res;
    ASSERT_TRUE(ack(OPC_ATTACH_ACK, {entry(uplink_if(1), cookie)}, &res)) << h.agent_log();
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].local_ifindex, uplink_if(1));
    EXPECT_EQ(res[0].attach_cookie, cookie);
    EXPECT_EQ(res[0].result, 0u);
    EXPECT_EQ(dp_word(145, uplink_if(1)), 18u);
    char g[16];
    snprintf(g, sizeof g, "%x", uplink_if(1));
    EXPECT_EQ(listed_gltl(h.root(), 18), g);

    // A duplicate, a stale cookie and an unknown port in one message.
    ASSERT_TRUE(ack(OPC_ATTACH_ACK,
                    {entry(uplink_if(1), cookie), entry(uplink_if(1), cookie + 1000), entry(uplink_if(9), 1)}, &res));
    ASSERT_EQ(res.size(), 3u);
    EXPECT_EQ(res[0].result, 0u);
    EXPECT_EQ(res[1].result, E_BAD_COOKIE);
    EXPECT_EQ(res[1].attach_cookie, cookie + 1000);
    EXPECT_EQ(res[2].result, E_NO_RECORD);
    EXPECT_EQ(dp_word(145, uplink_if(1)), 18u);

    // The host takes the uplink away; the supervisor's detach acknowledgement
    // releases the record, and a second one finds none.
    ASSERT_EQ(h.host().ctl("port disconnect vmnic1"), "ok\n");
    ASSERT_TRUE(h.until(
        [&] {
            std::vector<sup_peer::ack_result> r;
            return ack(OPC_ATTACH_ACK, {entry(uplink_if(1), cookie)}, &r) && r.size() == 1 &&
                   r[0].result == E_NOT_FOUND;
        },
        20))
        << "the record detaches\n"
        << h.agent_log();
    ASSERT_TRUE(ack(OPC_DETACH_ACK, {entry(uplink_if(1), cookie)}, &res));
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].result, 0u);
    ASSERT_TRUE(ack(OPC_DETACH_ACK, {entry(uplink_if(1), cookie)}, &res));
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].result, E_NO_RECORD);
    ASSERT_TRUE(pending(&list, &more));
    for (const sup_peer::attach_info &i : list) EXPECT_NE(i.local_ifindex, uplink_if(1));
}

TEST_F(AttachAckHost, AListRequestForAnotherModuleHasNoEntries)
{
    ASSERT_TRUE(add_uplink()) << h.agent_log();
    std::vector<sup_peer::attach_info> list{sup_peer::attach_info{}};
    uint8_t more = 9;
    ASSERT_TRUE(pending(&list, &more, suptest::CARD + 1)) << h.agent_log();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(more, 0);
}

TEST_F(AttachAckHost, AnAcceptedVirtualPortIsFoundByItsGlobalIndex)
{
    // A virtual NIC of a port group attaches (the host sends its attach once
    // the port, with its group, comes up).
    // "pg-ack" with its NUL, as the management plane sets the property.
    for (const char *cmd : {"port add dvs0 vnic vm1.eth0 mac 02:00:00:00:0a:01", "port connect vm1.eth0",
                            "port set vm1.eth0 prop com.vmware.common.port.portgroupid 70672d61636b00",
                            "port down vm1.eth0", "port up vm1.eth0"})
        ASSERT_EQ(h.host().ctl(cmd).compare(0, 2, "ok"), 0) << cmd;
    std::vector<sup_peer::attach_info> list;
    uint8_t more = 9;
    sup_peer::attach_info vnic;
    ASSERT_TRUE(h.until(
        [&] {
            if (!pending(&list, &more)) return false;
            for (const sup_peer::attach_info &i : list)
                if (i.port_class == 4) vnic = i;
            return vnic.local_ifindex != 0;
        },
        20))
        << h.agent_log();
    EXPECT_EQ(vnic.port_group, "pg-ack");
    uint16_t port = 0;
    ASSERT_EQ(if_index_lveth_get_port(vnic.local_ifindex, &port), 0);
    const uint32_t ltl = 49 + port;
    if_index_t global = 0;
    if_index_veth_init(&global, 0x321, 0);

    sup_peer::ack_entry e = entry(vnic.local_ifindex, vnic.attach_cookie);
    e.global_ifindex = global;
    std::vector<sup_peer::ack_result> res;
    ASSERT_TRUE(ack(OPC_ATTACH_ACK, {e}, &res)) << h.agent_log();
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].local_ifindex, vnic.local_ifindex);
    EXPECT_EQ(res[0].result, 0u);
    // The global index resolves to the port's LTL, the port carries it, and
    // keltar's map lists it.
    EXPECT_EQ(dp_word(145, global), ltl);
    EXPECT_EQ(dp_word(281, ltl), global);
    char g[16];
    snprintf(g, sizeof g, "%x", global);
    EXPECT_EQ(listed_gltl(h.root(), ltl), g);
    // The pending list now names the port by it.
    ASSERT_TRUE(pending(&list, &more));
    bool found = false;
    for (const sup_peer::attach_info &i : list)
        if (i.local_ifindex == vnic.local_ifindex) {
            found = true;
            EXPECT_EQ(i.global_ifindex, global);
        }
    EXPECT_TRUE(found);
}

}  // namespace
