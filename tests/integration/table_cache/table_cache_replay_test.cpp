// Port channels and segments through the configuration cache on a running
// host with corvald: the supervisor test peer configures two channels of two
// uplinks and 300 segments inside its module insertion, the module is
// inserted again with the same configuration replayed, then once more with
// one member moved and 50 segments left out. After each insertion the data
// path is read back and compared with what the peer sent (config_checker.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>

#include "config_checker.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "sup_host.h"
#include "sup_msgs_l2.h"
#include "sup_msgs_pc.h"

namespace {

using suptest::bytes;
using suptest::CARD;
using suptest::sup_host;
using sup_link::sup_session;
using sup_peer::pc_member;

const sup_link::mac_t MASTER = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
constexpr uint32_t OPC_PC_MEMB = 148493, OPC_BD_CONFIG = 148496;
constexpr uint32_t kSegments = 300, kLeftOut = 50, kFirstSwbd = 6000;
constexpr uint32_t kChanA = 100, kChanB = 101;

uint32_t uplink(uint32_t ltl)
{
    if_index_t i = 0;
    if_index_rix_eth_init(&i, CARD, ltl - 17, 0);
    return i;
}

uint32_t channel_if(uint32_t channel)
{
    if_index_t i = 0;
    if_index_eth_port_channel_init(&i, channel);
    return i;
}

uint32_t dp_u32(uint32_t op, uint32_t arg)
{
    uint8_t w[4] = {};
    if (kr_dpa_call_indirect1(op, arg, 1, w, sizeof w, nullptr) != 0) return 0xFFFFFFFF;
    return kr_get_le32(w);
}

class Replay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(h.ready());
        sup = &h.add_peer(MASTER);
        ASSERT_TRUE(h.start_agent({})) << h.agent_log();
        // The port-channel row's traces, which tell whether it programmed.
        {
            std::string path = h.root() + "/tmp/dpafifo";
            int fd = -1;
            ASSERT_TRUE(h.until([&] { return (fd = open(path.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 10));
            const char t[] = "debug krpc_cfg_cache all\n";
            ASSERT_EQ(write(fd, t, sizeof t - 1), (ssize_t)(sizeof t - 1));
            close(fd);
        }
        ASSERT_TRUE(h.join(*sup)) << h.agent_messages();
        for (uint32_t ltl = 18; ltl <= 21; ltl++) {
            const std::string n = "vmnic" + std::to_string(ltl - 17);
            for (const std::string &cmd :
                 {"port add dvs0 uplink " + n + " speed 10000 link up", "port connect " + n, "port up " + n})
                ASSERT_EQ(h.host().ctl(cmd).find("error"), std::string::npos) << cmd;
        }
    }
    // The control plane's view of the uplinks' links, which the agent's link
    // reporting sets once an uplink's attach is acknowledged (the insertion
    // start resets it).
    static void links_up()
    {
        for (uint32_t ltl = 18; ltl <= 21; ltl++) {
            uint8_t w[4];
            kr_put_le32(w, 1);
            ASSERT_EQ(kr_dpa_call_indirect1(113, ltl, 2, w, 4, nullptr), 0);
        }
    }

    // Waits for the answer to 'token' of 'opcode'.
    bool answered(uint32_t opcode, uint32_t token)
    {
        return h.until([&] {
            for (const sup_session::answer &a : sup->answers)
                if (a.opcode == opcode && (a.rr_token & 0x7FFFFFFF) == token) return true;
            return false;
        }, 20);
    }
    void send_channels(const std::map<uint32_t, std::vector<uint32_t>> &channels)
    {
        for (const auto &[channel, members] : channels) {
            std::vector<pc_member> m;
            for (uint32_t ltl : members) m.push_back({uplink(ltl), channel_if(channel), 0});
            const uint32_t token = ++token_;
            sup->send_raw(OPC_PC_MEMB, sup_peer::build_pc_memb_vlans(1, token, {10}, m), token);
            ASSERT_TRUE(answered(OPC_PC_MEMB, token)) << "membership of channel " << channel;
            krtest::expected_channel &e = want.channels[channel];
            e.ifindex = channel_if(channel);
            for (uint32_t ltl : members) e.members[0].insert(ltl);
        }
    }
    static sup_peer::bd_info segment(uint32_t n)
    {
        sup_peer::bd_info b;
        b.swbd = kFirstSwbd + n;
        b.type = 1;
        b.vdc = 1;
        b.segid = 30000 + n;
        b.mcast_ip = 0xEF020000 + n;
        b.encap_mode = 0;
        b.vff_mode = 1;
        b.name = "seg" + std::to_string(n);
        b.cfg_flags = 1;
        return b;
    }
    void send_segments(uint32_t first, uint32_t count)
    {
        for (uint32_t n = first; n < first + count; n += 50) {
            sup_peer::bd_config c;
            c.is_create = 1;
            c.token = ++token_;
            for (uint32_t k = n; k < n + 50 && k < first + count; k++) {
                c.bds.push_back(segment(k));
                const sup_peer::bd_info &b = c.bds.back();
                want.segments[b.swbd] = {b.segid, b.mcast_ip, b.encap_mode, b.vff_mode, b.cfg_flags, b.name};
            }
            sup->send_raw(OPC_BD_CONFIG, sup_peer::build_bd_config(c), c.token);
            ASSERT_TRUE(answered(OPC_BD_CONFIG, c.token)) << "segments from " << n;
        }
    }
    // One module insertion whose replay is 'channels' and 'segments' segments.
    void insertion(const std::map<uint32_t, std::vector<uint32_t>> &channels, uint32_t segments)
    {
        want = {};
        sup->send_modins_start();
        ASSERT_TRUE(h.until([&] { return sup->take_modins_resp(sup_link::OPC_MODINS_START).has_value(); }, 10));
        ASSERT_NO_FATAL_FAILURE(links_up());
        ASSERT_NO_FATAL_FAILURE(send_channels(channels));
        ASSERT_NO_FATAL_FAILURE(send_segments(0, segments));
        sup->send_modins_end(0);
        ASSERT_TRUE(h.until([&] { return sup->take_modins_resp(sup_link::OPC_MODINS_END).has_value(); }, 30))
            << h.agent_messages();
    }
    std::string differences()
    {
        std::string t;
        for (const std::string &d : krtest::config_differences(want)) t += d + "\n";
        return t;
    }
    // A channel's received-packet total: its base and its members.
    static uint64_t rx_total(uint32_t channel)
    {
        const uint32_t slot = dp_u32(255, channel), ltl = dp_u32(124, slot);
        uint8_t rec[1280] = {}, st[184] = {};
        EXPECT_EQ(kr_dpa_call_indirect1(120, slot, 1, rec, sizeof rec, nullptr), 0);
        EXPECT_EQ(kr_dpa_call_indirect1(45, ltl, 1, st, sizeof st, nullptr), 0);
        uint64_t total = kr_get_le64(st);
        std::set<uint32_t> members;
        for (uint32_t k = 0; k < 32 * 8; k++)
            if (uint32_t m = kr_get_le32(rec + 128 + 4 * k)) members.insert(m);
        for (uint32_t m : members) {
            EXPECT_EQ(kr_dpa_call_indirect1(45, m, 1, st, sizeof st, nullptr), 0);
            total += kr_get_le64(st);
        }
        return total;
    }
    // How many of the agent's log statements hold 'text'.
    size_t traces(const std::string &text)
    {
        size_t n = 0;
        for (const std::string &l : krtest::lines(h.agent_messages())) n += l.find(text) != std::string::npos;
        return n;
    }
    static void set_rx(uint32_t ltl, uint64_t packets)
    {
        uint8_t st[184] = {};
        ASSERT_EQ(kr_dpa_call_indirect1(45, ltl, 1, st, sizeof st, nullptr), 0);
        kr_put_le64(st, packets);
        ASSERT_EQ(kr_dpa_call_indirect1(136, ltl, 2, st, sizeof st, nullptr), 0);
    }

    sup_host h;
    sup_session *sup = nullptr;
    krtest::expected_config want;
    uint32_t token_ = 0x3000;
};

TEST_F(Replay, AnEqualReplayProgramsNothingAndAChangedOneOnlyTheDifferences)
{
    const std::map<uint32_t, std::vector<uint32_t>> first = {{kChanA, {18, 19}}, {kChanB, {20, 21}}};
    ASSERT_NO_FATAL_FAILURE(insertion(first, kSegments));
    EXPECT_EQ(differences(), "") << h.agent_messages();

    // The same again: the channels stand and every segment keeps its
    // bridge domain.
    const uint32_t pc_a = dp_u32(124, dp_u32(255, kChanA));
    const size_t made = traces("created new PC port_entry");
    ASSERT_EQ(made, 2u);
    std::map<uint32_t, uint32_t> hwbd;
    for (uint32_t n = 0; n < kSegments; n++) {
        uint8_t bd[172] = {};
        kr_put_le32(bd + 32, kFirstSwbd + n);
        ASSERT_EQ(kr_dpa_call_indirect1(623, 0, 3, bd, sizeof bd, nullptr), 0);
        hwbd[kFirstSwbd + n] = kr_get_le32(bd);
    }
    ASSERT_NO_FATAL_FAILURE(insertion(first, kSegments));
    EXPECT_EQ(differences(), "");
    EXPECT_EQ(traces("created new PC port_entry"), made) << "no channel was created again";
    EXPECT_EQ(traces("Cache and Temp PC Cache are equal"), 1u);
    for (const auto &[swbd, hw] : hwbd) {
        uint8_t bd[172] = {};
        kr_put_le32(bd + 32, swbd);
        ASSERT_EQ(kr_dpa_call_indirect1(623, 0, 3, bd, sizeof bd, nullptr), 0);
        EXPECT_EQ(kr_get_le32(bd), hw) << swbd;
    }

    // 19 moves to channel B and the last 50 segments are not replayed: the
    // channels are rebuilt with their totals kept, exactly those 50 go.
    for (uint32_t ltl : {18u, 19u, 20u, 21u}) set_rx(ltl, 1000 * ltl);
    set_rx(pc_a, 7);
    set_rx(dp_u32(124, dp_u32(255, kChanB)), 9);
    const uint64_t total_a = rx_total(kChanA), total_b = rx_total(kChanB);
    ASSERT_NO_FATAL_FAILURE(insertion({{kChanA, {18}}, {kChanB, {19, 20, 21}}}, kSegments - kLeftOut));
    EXPECT_EQ(differences(), "") << h.agent_messages();
    EXPECT_EQ(rx_total(kChanA), total_a);
    EXPECT_EQ(rx_total(kChanB), total_b);
    uint32_t destroyed = 0;
    for (uint32_t n = kSegments - kLeftOut; n < kSegments; n++) {
        uint8_t bd[172] = {};
        kr_put_le32(bd + 32, kFirstSwbd + n);
        destroyed += kr_dpa_call_indirect1(623, 0, 3, bd, sizeof bd, nullptr) != 0;
    }
    EXPECT_EQ(destroyed, kLeftOut);
}

}  // namespace
