// The host joins its supervisor: corvald on a running host finds the test
// peer by node-id requests, answers its heartbeats, is inserted, goes
// headless when the peer falls silent and comes back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sup_host.h"

namespace {

using suptest::sup_host;
using sup_link::sup_session;

const sup_link::mac_t SUP_A = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const sup_link::mac_t SUP_B = {0x00, 0x50, 0x56, 0x0b, 0x00, 0x02};

class SupJoin : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(h.ready()) << h.host().log("dravik"); }
    void start()
    {
        ASSERT_TRUE(h.start_agent()) << h.agent_log();
    }
    // A command written into the agent's debug FIFO, as an operator would.
    bool debug_command(const std::string &cmd)
    {
        int fd = open((h.root() + "/tmp/dpafifo").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) return false;
        bool ok = write(fd, cmd.data(), cmd.size()) == ssize_t(cmd.size());
        close(fd);
        return ok;
    }
    // Asks the agent for its reconnect-window state until a fresh listing
    // holds 'text'.
    bool show_hr_until(const std::string &text)
    {
        size_t from = h.agent_log().size();
        auto last = std::chrono::steady_clock::now() - std::chrono::seconds(2);
        return h.until([&] {
            if (std::chrono::steady_clock::now() - last > std::chrono::seconds(1)) {
                debug_command("show hr\n");
                last = std::chrono::steady_clock::now();
            }
            std::string log = h.agent_log();
            return log.size() > from && log.find(text, from) != std::string::npos;
        }, 20);
    }
    sup_host h;
};

TEST_F(SupJoin, NodeIdRequestResponseAndHeartbeats)
{
    sup_session &a = h.add_peer(SUP_A);
    start();
    a.announce();
    ASSERT_TRUE(h.until([&] { return !a.nodeid_requests.empty(); }, 20)) << h.agent_log();
    const sup_peer::nodeid_req &req = a.nodeid_requests.front();
    EXPECT_EQ(req.release, "4.2(1)QB2(2.2)");
    EXPECT_EQ(req.card_number, suptest::CARD);
    ASSERT_GE(req.version.size(), 5u);
    EXPECT_EQ(req.version.substr(req.version.size() - 5), "(3.2)") << req.version;
    EXPECT_TRUE(a.heard_agent);

    // Before the response no heartbeat is taken.
    EXPECT_FALSE(h.heartbeat(a, suptest::CARD, 1).has_value());

    a.send_nodeid_resp(suptest::CARD, req.uuid);
    std::optional<sup_peer::heartbeat_resp> first;
    ASSERT_TRUE(h.until([&] { return (first = h.heartbeat(a, suptest::CARD, 1)).has_value(); }, 10)) << h.agent_log();
    EXPECT_EQ(first->module_state, 1);
    EXPECT_EQ(first->reset_request, 1) << "the first answer after the start asks for a reset";
    EXPECT_EQ(first->slot, suptest::CARD);
    EXPECT_EQ(h.card_number(), int(suptest::CARD));

    // Spacing: an answer at most every half second; a burst gets its first
    // heartbeat answered, the rest only refresh the credit.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    std::vector<uint64_t> burst;
    for (int i = 0; i < 5; i++) burst.push_back(a.send_heartbeat({int(suptest::CARD)}));
    ASSERT_TRUE(h.until([&] { return a.take_heartbeat_resp(burst[0]).has_value(); }, 5)) << h.agent_log();
    h.until([] { return false; }, 1);
    int answered = 0;
    for (size_t i = 1; i < burst.size(); i++) answered += a.take_heartbeat_resp(burst[i]).has_value();
    EXPECT_LT(answered, 4) << "heartbeats of one burst all answered";

    // A repeated request id is a duplicate; the reset request is over.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    std::optional<sup_peer::heartbeat_resp> next = h.heartbeat(a);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->reset_request, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    a.send_heartbeat({int(suptest::CARD)}, next->request_id);
    h.until([] { return false; }, 1);
    EXPECT_FALSE(a.take_heartbeat_resp(next->request_id).has_value());
}

TEST_F(SupJoin, InsertionWithAndWithoutTimeout)
{
    sup_session &a = h.add_peer(SUP_A);
    start();
    ASSERT_TRUE(h.join(a)) << h.agent_log();

    a.send_modins_start();
    std::optional<sup_peer::modins_resp> r;
    ASSERT_TRUE(h.until([&] { return (r = a.take_modins_resp(sup_link::OPC_MODINS_START)).has_value(); }, 10))
        << h.agent_log();
    EXPECT_EQ(r->slot, suptest::CARD);
    EXPECT_EQ(r->beacon.flags, 0u);
    // The reconnect window is off: the decision leaves it and the data path
    // has its heartbeat indicator back.
    EXPECT_EQ(h.dp_heartbeat(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    std::optional<sup_peer::heartbeat_resp> hb = h.heartbeat(a);
    ASSERT_TRUE(hb.has_value());
    EXPECT_EQ(hb->module_state, 3);

    a.send_modins_end(0);
    ASSERT_TRUE(h.until([&] { return (r = a.take_modins_resp(sup_link::OPC_MODINS_END)).has_value(); }, 10));
    EXPECT_EQ(r->slot, suptest::CARD);
    EXPECT_NE(r->beacon.flags & 0x60u, 0u) << "the beacon configuration's outcome";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    hb = h.heartbeat(a);
    ASSERT_TRUE(hb.has_value());
    EXPECT_EQ(hb->module_state, 5);
    EXPECT_EQ(hb->reset_request, 0);

    // An insertion end without a start: acknowledged, nothing applied.
    a.send_modins_end(0);
    ASSERT_TRUE(h.until([&] { return (r = a.take_modins_resp(sup_link::OPC_MODINS_END)).has_value(); }, 10));
    EXPECT_EQ(r->beacon.flags, 0x20u);

    // A timed-out insertion: the next answer asks for a reset.
    ASSERT_TRUE(h.insert(a, 1)) << h.agent_log();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    hb = h.heartbeat(a);
    ASSERT_TRUE(hb.has_value());
    EXPECT_EQ(hb->module_state, 5);
    EXPECT_EQ(hb->reset_request, 1);
}

// The slot the supervisor gives re-addresses the module: its card number,
// its agent's MAC and node address follow, and the heartbeats of that slot
// are answered from there.
TEST_F(SupJoin, SlotFromTheSupervisorReaddressesTheModule)
{
    sup_session &a = h.add_peer(SUP_A);
    start();
    a.announce();
    ASSERT_TRUE(h.until([&] { return !a.nodeid_requests.empty(); }, 20)) << h.agent_log();
    sup_link::mac_t old_mac = a.agent_mac;
    a.send_nodeid_resp(7, a.nodeid_requests.back().uuid);
    ASSERT_TRUE(h.until([&] { return h.card_number() == 7; }, 10));
    uint8_t mac[6] = {};
    ASSERT_EQ(kr_dpa_call_indirect1(75, 4, 1, mac, 6, nullptr), 0);
    sup_link::mac_t new_mac;
    memcpy(new_mac.data(), mac, 6);
    EXPECT_NE(new_mac, old_mac);
    EXPECT_EQ(new_mac[5], 7) << "the card's MAC carries the card number";
    a.agent_mac = new_mac;
    a.agent_node = ((7 + 1) << 8) + 2;
    std::optional<sup_peer::heartbeat_resp> hb;
    ASSERT_TRUE(h.until([&] { return (hb = h.heartbeat(a, 7, 1)).has_value(); }, 10)) << h.agent_messages();
    EXPECT_EQ(hb->slot, 7u);
    EXPECT_EQ(a.agent_mac, new_mac) << "the answer came from the agent's new MAC";
    EXPECT_EQ(a.agent_node, uint32_t((7 + 1) << 8) + 2);
}

// Silent for four node-id timer ticks, the supervisor is declared failed and
// the module goes headless: the data path's indicator drops and node-id
// requests resume; the supervisor answers one and is back. Another station
// that goes on sending heartbeats in the silent supervisor's name meanwhile
// keeps nothing alive and gets no answer.
TEST_F(SupJoin, HeadlessAfterSilenceAndBackOnReconnect)
{
    sup_session &a = h.add_peer(SUP_A);
    sup_session &b = h.add_peer(SUP_B, 0x0701, 0, false);
    start();
    ASSERT_TRUE(h.join(a)) << h.agent_log();
    ASSERT_TRUE(h.insert(a)) << h.agent_log();
    EXPECT_EQ(h.dp_heartbeat(), 1);
    a.nodeid_requests.clear();
    b.agent_mac = a.agent_mac;
    b.agent_node = a.agent_node;
    auto last = std::chrono::steady_clock::now();
    ASSERT_TRUE(h.until([&] {
        if (std::chrono::steady_clock::now() - last > std::chrono::seconds(1)) {
            b.send_heartbeat_as(SUP_A, {int(suptest::CARD)});
            last = std::chrono::steady_clock::now();
        }
        return !a.nodeid_requests.empty() && h.dp_heartbeat() == 0;
    }, 40)) << "the supervisor was never declared failed";
    EXPECT_TRUE(b.answers.empty()) << "a heartbeat in another supervisor's name was answered";
    EXPECT_EQ(h.dp_heartbeat(), 0);
    EXPECT_FALSE(h.heartbeat(a, suptest::CARD, 1).has_value()) << "a failed supervisor's heartbeat is not taken";

    a.send_nodeid_resp(suptest::CARD, a.nodeid_requests.back().uuid);
    std::optional<sup_peer::heartbeat_resp> hb;
    ASSERT_TRUE(h.until([&] { return (hb = h.heartbeat(a, suptest::CARD, 1)).has_value(); }, 10)) << h.agent_log();
    EXPECT_EQ(hb->module_state, 1);
    ASSERT_TRUE(h.insert(a)) << h.agent_log();
    EXPECT_EQ(h.dp_heartbeat(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    hb = h.heartbeat(a);
    ASSERT_TRUE(hb.has_value());
    EXPECT_EQ(hb->module_state, 5);
}

// With the reconnect window on, a module that reconnects to the supervisor
// that configured it keeps its data path: the insertion after the silence
// enters the window (heartbeat indicator 0) instead of
// reprogramming, as the first insertion did.
TEST_F(SupJoin, AReconnectInsideTheWindowKeepsTheDataPath)
{
    sup_session &a = h.add_peer(SUP_A);
    start();
    ASSERT_TRUE(h.join(a)) << h.agent_log();
    ASSERT_TRUE(h.insert(a)) << h.agent_log();
    EXPECT_EQ(h.dp_heartbeat(), 1);

    ASSERT_TRUE(debug_command("hr enable\n"));
    ASSERT_TRUE(show_hr_until("HR Status                               : Enabled")) << h.agent_log();
    EXPECT_NE(h.agent_log().find("Last Module Reconnect                   : Non-Hitless, HR Disabled"),
              std::string::npos)
        << h.agent_log();

    a.nodeid_requests.clear();
    ASSERT_TRUE(h.until([&] { return !a.nodeid_requests.empty() && h.dp_heartbeat() == 0; }, 40))
        << "the silent supervisor was never declared failed";
    a.send_nodeid_resp(suptest::CARD, a.nodeid_requests.back().uuid);
    std::optional<sup_peer::heartbeat_resp> hb;
    ASSERT_TRUE(h.until([&] { return (hb = h.heartbeat(a, suptest::CARD, 1)).has_value(); }, 10)) << h.agent_log();
    ASSERT_TRUE(h.insert(a)) << h.agent_log();
    EXPECT_EQ(h.dp_heartbeat(), 0) << "inside the window the indicator stays 0";
    EXPECT_TRUE(show_hr_until("Last Module Reconnect                   : Hitless")) << h.agent_log();
}

}  // namespace
