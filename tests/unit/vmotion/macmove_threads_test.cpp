// Port MAC addresses and MAC moves, with the host around the data path: the
// RARP frames as the switch gets them (byte for byte, and as tshark reads
// them), what each port kind announces, learning and unlearning of the port's
// own address with their exceptions, the operations that change the address
// or switch learning off, the supervisor-link ports, and the series schedule
// tick by tick, by the helper and on the driven clock through the timer.
#include <atomic>
#include <fstream>
#include <thread>

#include "kr_dp_notify.h"
#include "unit/dp_notify_tap.h"
#include "krl2_neighbours.h"
#include "krplatform_vmk.h"
#include "unit/dp_host_tables.h"

namespace {

using namespace dp_host_test;

static ::testing::Environment *const clock_env = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

// The notifications so far, as device 0 of the layer-2 device module queued
// them for the agent: what it holds is moved in at every look.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> &notices()
{
    static std::vector<std::pair<uint32_t, std::vector<uint8_t>>> list;
    for (dp_test::notice_t &n : dp_test::notify_take()) list.push_back({n.type, std::move(n.data)});
    return list;
}

class MacMove : public HostDataPath {
protected:
    void SetUp() override
    {
        HostDataPath::SetUp();
        dp_test::notify_tap_start();
        notices().clear();
    }
    void TearDown() override
    {
        memset(&kr_inb_phys_port_table, 0, sizeof kr_inb_phys_port_table);
        memset(kr_phys_port_table, 0, sizeof kr_phys_port_table);
        HostDataPath::TearDown();
        if (kr_timer_queue != nullptr) {
            vmk_TimerQueueDestroy(kr_timer_queue);
            kr_timer_queue = nullptr;
        }
    }
    // A port with a host port behind it; virtual ports take VLANs in the frame.
    kr_port_entry_t *port(uint32_t ltl, uint8_t mode = KR_PORT_MODE_ACCESS)
    {
        kr_port_entry_t *e = make_port(ltl, mode);
        e->hw_vlan_cap = 0;
        host_port(ltl);
        return e;
    }
    // A virtual trunk forwarding 'vlans' with native VLAN 'native'.
    kr_port_entry_t *vtrunk(uint32_t ltl, std::vector<uint16_t> vlans, uint16_t native)
    {
        kr_port_entry_t *e = port(ltl, KR_PORT_MODE_TRUNK);
        e->native_vlan = native;
        for (uint16_t v : vlans) kr_set_trunk_cbl_state(ltl, v, 1);
        return e;
    }
    // One tick of the MAC-move timer, as its helper runs it.
    static void tick()
    {
        static int cookie;
        kr_port_mac_move_timer_helper(&cookie);
    }
    // Runs 'ticks' ticks; the ticks (1 on) in which the port announced.
    static std::vector<uint32_t> sending_ticks(uint32_t ltl, uint32_t ticks)
    {
        std::vector<uint32_t> sent;
        for (uint32_t t = 1; t <= ticks; t++) {
            uint8_t before = entry(ltl)->mac_move_left;
            tick();
            if (entry(ltl)->mac_move_left < before) sent.push_back(t);
        }
        return sent;
    }
};

std::string hex(const std::vector<uint8_t> &bytes)
{
    std::string out;
    char b[4];
    for (uint8_t v : bytes) {
        snprintf(b, sizeof b, "%02x", v);
        out += b;
    }
    return out;
}

// tshark's reading of the frames, one line of fields per frame; "" without tshark.
std::string tshark_fields(const std::vector<Frame> &frames, const std::string &fields)
{
    if (access("/usr/bin/tshark", X_OK) != 0) return "";
    char path[] = "/tmp/kr_macmove_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "";
    close(fd);
    std::ofstream f(path, std::ios::binary);
    uint8_t hdr[24] = {};
    kr_put_le32(hdr, 0xa1b2c3d4);
    kr_put_le16(hdr + 4, 2);
    kr_put_le16(hdr + 6, 4);
    kr_put_le32(hdr + 16, 65535);
    kr_put_le32(hdr + 20, 1);
    f.write(reinterpret_cast<const char *>(hdr), sizeof hdr);
    for (const Frame &frame : frames) {
        uint8_t rec[16] = {};
        kr_put_le32(rec + 8, (uint32_t)frame.bytes.size());
        kr_put_le32(rec + 12, (uint32_t)frame.bytes.size());
        f.write(reinterpret_cast<const char *>(rec), sizeof rec);
        f.write(reinterpret_cast<const char *>(frame.bytes.data()), (std::streamsize)frame.bytes.size());
    }
    f.close();
    std::string cmd = "/usr/bin/tshark -r " + std::string(path) + " -T fields -E separator=, " + fields + " 2>/dev/null";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
        pclose(p);
    }
    unlink(path);
    return out;
}

// ---- The frames ------------------------------------------------------------------------------------

TEST_F(MacMove, AnnouncementsAreSixtyByteRarpFrames)
{
    const uint32_t bd100 = make_vlan_bd(100);
    kr_port_entry_t *e = port(50);
    kr_port_mac_move_and_learn(50, e->mac, 100, 1, 0);   // tagged
    kr_port_mac_move_and_learn(50, e->mac, 100, 0, 0);   // untagged
    kr_port_mac_move_and_learn(50, e->mac, 100, 1, 1);   // the VLAN as metadata
    std::vector<Frame> got = frames(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(learned_in(bd100, 50));
    // Sorted by text: untagged without metadata, untagged with VLAN 100 as
    // metadata, tagged 100.
    const std::string mac = "020000000032";
    const std::string body = "0001080006040003" + mac + "00000000" + mac + "00000000";
    const std::string untagged = "ffffffffffff" + mac + "8035" + body + std::string(36, '0');
    const std::string tagged = "ffffffffffff" + mac + "81000064" + "8035" + body + std::string(28, '0');
    EXPECT_EQ(got[0].text(), ann(50, 0, 0));
    EXPECT_EQ(hex(got[0].bytes), untagged);
    EXPECT_EQ(got[1].text(), ann(50, 0, 100));
    EXPECT_EQ(hex(got[1].bytes), untagged);
    EXPECT_EQ(got[2].text(), ann(50, 100, 0));
    EXPECT_EQ(hex(got[2].bytes), tagged);
    for (const Frame &f : got) EXPECT_EQ(f.bytes.size(), 60u);

    const std::string dissected = tshark_fields(
        {got[0], got[2]}, "-e frame.len -e vlan.id -e arp.opcode -e arp.src.hw_mac -e arp.dst.hw_mac -e arp.src.proto_ipv4");
    if (dissected.empty()) GTEST_SKIP() << "tshark is not installed: the frames were checked byte by byte only";
    EXPECT_EQ(dissected, "60,,3,02:00:00:00:00:32,02:00:00:00:00:32,0.0.0.0\n"
                         "60,100,3,02:00:00:00:00:32,02:00:00:00:00:32,0.0.0.0\n");
    EXPECT_EQ(tshark_fields({got[0], got[2]}, "-e _ws.col.Protocol"), "RARP\nRARP\n");
}

TEST_F(MacMove, EveryVlanAnnouncementByPortKind)
{
    struct Case {
        const char *name;
        uint32_t ltl;
        bool trunk;
        uint8_t hw;
        std::vector<std::pair<uint32_t, uint32_t>> want;   // (tag, metadata), sorted
    };
    const Case cases[] = {
        {"access port: once, untagged", 50, false, 0, {{0, 0}}},
        {"access port taking the VLAN as metadata", 50, false, 1, {{0, 0}}},
        {"trunk: every forwarded VLAN tagged, the native one too", 51, true, 0, {{10, 0}, {20, 0}, {30, 0}}},
        {"trunk with hardware VLAN receive: untagged, VLANs as metadata", 51, true, 1, {{0, 10}, {0, 20}, {0, 30}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_port_entry_t *e = c.trunk ? vtrunk(c.ltl, {10, 20, 30}, 30) : port(c.ltl);
        e->hw_vlan_cap = c.hw;
        EXPECT_EQ(kr_port_mac_move_send_all_vlans(e), 0);
        std::vector<std::string> want;
        for (auto [tag, meta] : c.want) want.push_back(ann(c.ltl, tag, meta));
        EXPECT_EQ(texts(want.size()), want);
        kr_destroy_port(c.ltl, nullptr);
    }
    // Learning switched off on the port, or no port: nothing.
    kr_port_entry_t *e = port(50);
    e->automac_learning_disable = 1;
    EXPECT_EQ(kr_port_mac_move_send_all_vlans(e), 0);
    EXPECT_EQ(kr_port_mac_move_send_all_vlans(nullptr), 0);
    EXPECT_TRUE(texts(0).empty());
}

TEST_F(MacMove, AccessPortWithMappingsIsAnnouncedInEveryMappedDomain)
{
    make_segment_bd(5000, 9000, 0);
    make_segment_bd(6000, 9100, 0);
    kr_port_entry_t *e = port(50);
    std::vector<uint8_t> map(KR_SEGMAP_WHOLE_MAP_BYTES, 0);
    kr_put_le16(&map[2 * 100], 5000);
    kr_put_le16(&map[2 * 200], 6000);
    ASSERT_EQ(kr_set_port_vlan_vxlan_map(50, map.data()), 0);
    texts(2);
    kr_port_mac_move_send_all_vlans(e);
    EXPECT_EQ(texts(3), (std::vector<std::string>{ann(50, 0, 0), ann(50, 0, 100), ann(50, 0, 200)}));
}

TEST_F(MacMove, SupervisorLinkPortsAnnounceTheHostMacs)
{
    ASSERT_EQ(set_u32(kr_set_card_domain, 0, 0x123), 0);
    ASSERT_EQ(set_u32(kr_set_card_number, 0, 5), 0);
    port(10);
    port(12);
    texts(0);
    kr_port_mac_move_send_all_vlans(entry(10));
    kr_port_mac_move_send_all_vlans(entry(12));
    EXPECT_EQ(texts(2), (std::vector<std::string>{"10 0 0 02:c4:19:41:23:05", "12 0 0 02:c4:19:21:23:05"}));
}

TEST_F(MacMove, AfterASubGroupChangeTheNativeVlanGoesUntagged)
{
    vtrunk(51, {10, 20, 30}, 30);
    make_channel(0, {{17}});
    kr_port_entry_t *pc = entry(561);
    for (uint16_t v : {20, 30, 40}) kr_set_trunk_cbl_state(561, v, 1);
    watch_queries();
    EXPECT_EQ(kr_send_post_sgid_chg_mac_move(entry(51), pc), 0);
    EXPECT_EQ(texts(2), (std::vector<std::string>{ann(51, 0, 0), ann(51, 20, 0)}));
    EXPECT_EQ(queries(), (std::vector<std::string>{"20 51", "30 51"}));
    EXPECT_EQ(series(51), kr_mac_move_max_count);
    // With learning switched off the queries still go, the announcements not.
    entry(51)->automac_learning_disable = 1;
    kr_send_post_sgid_chg_mac_move(entry(51), pc);
    EXPECT_TRUE(texts(0).empty());
    EXPECT_EQ(queries().size(), 2u);
    // A private-VLAN host port is queried on its primary VLAN.
    kr_port_entry_t *host = port(52, KR_PORT_MODE_PVLAN_HOST);
    host->native_vlan = 201;
    host->pvlan_primary = 200;
    kr_send_post_sgid_chg_mac_move(host, pc);
    EXPECT_EQ(texts(1), std::vector<std::string>{ann(52, 0, 0)});
    EXPECT_EQ(queries(), std::vector<std::string>{"200 52"});
    EXPECT_EQ(kr_send_post_sgid_chg_mac_move(nullptr, pc), -1);
}

// ---- Learning, unlearning and the operations ---------------------------------------------------------

TEST_F(MacMove, LearnAndUnlearnTheOwnAddress)
{
    const uint32_t bd10 = make_vlan_bd(10);
    struct Case {
        const char *name;
        uint32_t ltl;
        uint8_t automac, vzone;
        uint32_t tagged;
        bool learned, announced, series;
    };
    const Case cases[] = {
        {"virtual port: learned, announced tagged, a series", 50, 0, 2, 1, true, true, true},
        {"learning switched off on the port: nothing", 50, 1, 2, 1, false, false, false},
        {"service VM port inside a zone: nothing", 50, 0, 0, 1, false, false, false},
        {"service VM port outside: nothing", 50, 0, 1, 1, false, false, false},
        {"layer-2 device port: learned, announced, no series", 12, 0, 2, 0, true, true, false},
        {"uplink: nothing", 17, 0, 2, 1, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_port_entry_t *e = kr_ltl_is_phys(c.ltl) ? make_port(c.ltl) : port(c.ltl);
        e->automac_learning_disable = c.automac;
        e->vzone_side = c.vzone;
        kr_port_mac_move_and_learn(c.ltl, e->mac, 10, c.tagged, 0);
        EXPECT_EQ(learned_in(bd10, c.ltl), c.learned);
        std::vector<std::string> want;
        if (c.announced) want.push_back(ann(c.ltl, c.tagged ? 10 : 0, 0));
        EXPECT_EQ(texts(want.size()), want);
        EXPECT_EQ(series(c.ltl), c.series ? kr_mac_move_max_count : 0u);
        // Unlearning removes the address whatever the port's learning switch.
        e->automac_learning_disable = 1;
        if (c.learned) {
            kr_port_mac_unlearn(c.ltl, e->mac, 10);
            EXPECT_FALSE(learned_in(bd10, c.ltl));
            EXPECT_EQ(series(c.ltl), 0u);
        }
        kr_destroy_port(c.ltl, nullptr);
    }
    // An all-zero MAC is neither learned nor announced.
    port(50);
    const uint8_t zero[6] = {};
    kr_port_mac_move_and_learn(50, zero, 10, 0, 0);
    EXPECT_TRUE(texts(0).empty());
    // A VLAN without a domain is still announced after the failed learn.
    dp_test::log_clear();
    kr_port_mac_move_and_learn(50, entry(50)->mac, 77, 1, 0);
    EXPECT_EQ(dp_test::log_count("Dropping mac_learn, for ltl 50 vlan 77"), 1);
    EXPECT_EQ(texts(1), std::vector<std::string>{ann(50, 77, 0)});
    // The segment of a port decides the domain.
    const uint32_t seg = make_segment_bd(5000, 7000, 0);
    entry(50)->seg_id = 7000;
    kr_port_mac_move_and_learn(50, entry(50)->mac, 10, 0, 0);
    EXPECT_TRUE(learned_in(seg, 50));
    EXPECT_FALSE(learned_in(bd10, 50));
}

TEST_F(MacMove, ChangingThePortsMac)
{
    const uint32_t bd10 = make_vlan_bd(10), bd20 = make_vlan_bd(20), bd30 = make_vlan_bd(30);
    kr_port_entry_t *e = vtrunk(51, {20, 30}, 10);
    kr_port_mac_move_and_learn(51, e->mac, 10, 0, 0);
    for (uint16_t v : {20, 30}) kr_port_mac_move_and_learn(51, e->mac, v, 1, 0);
    kr_port_mac_move_cancel(51);
    texts(3);
    const uint8_t old_mac[6] = {e->mac[0], e->mac[1], e->mac[2], e->mac[3], e->mac[4], e->mac[5]};
    const uint8_t new_mac[6] = {0x02, 0xAA, 0, 0, 0, 0x51};
    // The same MAC again: nothing.
    uint32_t count6 = 6;
    EXPECT_EQ(kr_set_port_mac_addr(51, old_mac, &count6), 0);
    EXPECT_TRUE(texts(0).empty());
    // A new MAC: the old one leaves every domain, the new one is learned in the
    // native VLAN's and in every forwarded VLAN's domain, announced in each.
    ASSERT_EQ(kr_set_port_mac_addr(51, new_mac, &count6), 0);
    for (uint32_t hwbd : {bd10, bd20, bd30}) {
        SCOPED_TRACE(hwbd);
        EXPECT_EQ(bridge_rtexist(&ft, old_mac, (uint16_t)hwbd), 0);
        EXPECT_EQ(bridge_rtlookup(&ft, new_mac, hwbd), 51u);
    }
    EXPECT_EQ(texts(3), (std::vector<std::string>{"51 0 0 02:aa:00:00:00:51", "51 20 0 02:aa:00:00:00:51",
                                                  "51 30 0 02:aa:00:00:00:51"}));
    EXPECT_EQ(series(51), kr_mac_move_max_count);
    EXPECT_EQ(kr_set_port_mac_addr(51, nullptr, &count6), 2);
    EXPECT_EQ(kr_set_port_mac_addr(52, new_mac, &count6), 4);
    EXPECT_EQ(kr_set_port_mac_addr(600, new_mac, &count6), 4);
}

TEST_F(MacMove, SwitchingLearningOffClearsTheAddressesAndReportsSecureOnes)
{
    const uint32_t bd10 = make_vlan_bd(10), bd20 = make_vlan_bd(20);
    make_vlan_bd(30);
    kr_port_entry_t *e = vtrunk(51, {10, 20}, 10);
    e->if_index = 0x1c000033;
    e->portsec_flags = 0x01;
    for (uint16_t v : {10, 20}) kr_port_mac_move_and_learn(51, e->mac, v, 1, 0);
    ASSERT_TRUE(learned_in(bd10, 51));
    EXPECT_EQ(set_u32(kr_set_port_automac_learning_disable, 51, 0x101), 0);
    EXPECT_EQ(e->automac_learning_disable, 1u) << "the low byte";
    EXPECT_FALSE(learned_in(bd10, 51));
    EXPECT_FALSE(learned_in(bd20, 51));
    // One secure-MAC aged record for every domain in use, forwarded or not.
    std::vector<uint16_t> vlans;
    for (const auto &[type, data] : notices()) {
        if (type != 6) continue;
        ASSERT_EQ(data.size(), 16u);
        EXPECT_EQ(kr_get_le32(&data[0]), 51u);
        EXPECT_EQ(kr_get_le32(&data[4]), 0x1c000033u);
        EXPECT_EQ(memcmp(&data[10], e->mac, 6), 0);
        vlans.push_back(kr_get_le16(&data[8]));
    }
    EXPECT_EQ(vlans, (std::vector<uint16_t>{10, 20, 30}));
    // An access port reports its native VLAN.
    notices().clear();
    kr_port_entry_t *a = port(52);
    a->native_vlan = 20;
    a->portsec_flags = 0x01;
    EXPECT_EQ(set_u32(kr_set_port_automac_learning_disable, 52, 1), 0);
    std::vector<uint16_t> access_vlans;
    for (const auto &[type, data] : notices())
        if (type == 6) access_vlans.push_back(kr_get_le16(&data[8]));
    EXPECT_EQ(access_vlans, std::vector<uint16_t>{20});
    // Refusals.
    EXPECT_EQ(kr_set_port_automac_learning_disable(51, nullptr), 2);
    EXPECT_EQ(set_u32(kr_set_port_automac_learning_disable, 17, 1), 2);
    EXPECT_EQ(set_u32(kr_set_port_automac_learning_disable, 53, 1), 4);
    EXPECT_EQ(kr_port_mac_clear_all(53), 4);
    // Switching it on again clears nothing.
    notices().clear();
    EXPECT_EQ(set_u32(kr_set_port_automac_learning_disable, 52, 0), 0);
    for (const auto &n : notices()) EXPECT_NE(n.first, 6u);
}

TEST_F(MacMove, SupervisorLinkPortsFollowTheCardNumber)
{
    const uint32_t ctl = make_vlan_bd(100), pkt = make_vlan_bd(200), one = make_vlan_bd(1);
    port(10);
    port(12);
    kr_card.control_vlan = 100;
    kr_card.packet_vlan = 200;
    uint8_t mac4[6], mac2[6];
    kr_card_build_mac(4, mac4);
    kr_card_build_mac(2, mac2);
    kr_update_stun_ltl_mac_addr(0xFFFFFFFF);   // "old" of -1: nothing to unlearn
    EXPECT_EQ(bridge_rtlookup(&ft, mac4, ctl), 10u);
    EXPECT_EQ(bridge_rtlookup(&ft, mac2, pkt), 12u);
    EXPECT_EQ(texts(2), (std::vector<std::string>{"10 100 0 02:c4:19:40:00:00", "12 200 0 02:c4:19:20:00:00"}));
    // A new card number: new MACs learned, the old number's unlearned.
    ASSERT_EQ(set_u32(kr_set_card_number, 0, 9), 0);
    uint8_t new4[6];
    kr_card_build_mac(4, new4);
    EXPECT_EQ(bridge_rtlookup(&ft, new4, ctl), 10u);
    EXPECT_EQ(bridge_rtexist(&ft, mac4, (uint16_t)ctl), 0);
    // The domain id changing unlearns both ports' MACs first.
    ASSERT_EQ(set_u32(kr_set_card_domain, 0, 0x66), 0);
    kr_update_stun_ltl_mac_addr(0xFFFFFFFF);
    kr_card_build_mac(4, new4);
    ASSERT_EQ(bridge_rtlookup(&ft, new4, ctl), 10u);
    ASSERT_EQ(set_u32(kr_set_card_domain, 0, 0x77), 0);
    EXPECT_EQ(bridge_rtexist(&ft, new4, (uint16_t)ctl), 0);
    // The control port in VLAN 1 is removed from VLAN 1's domain first.
    kr_card.control_vlan = 1;
    kr_card_build_mac(4, mac4);
    uint32_t held = 0;
    ASSERT_TRUE(kr_bd_ft_lock(one, &held));
    bridge_rtupdate(&ft, mac4, 0, 1, 10, nullptr, 1, (uint16_t)one);
    kr_bd_ft_unlock(one, &held);
    dp_test::log_clear();
    kr_debug_print_krporttable |= KR_PORT_LVL_TRACE;
    kr_update_one_stun_ltl_mac_addr(10, -1);
    EXPECT_EQ(dp_test::log_count("Deleting DPA MAC addr from VLAN 1."), 1);
    EXPECT_EQ(bridge_rtlookup(&ft, mac4, one), 10u) << "learned again in its VLAN";
    kr_update_one_stun_ltl_mac_addr(11, -1);
    EXPECT_EQ(dp_test::log_count("PORTTABLE_INTERNAL_ERR kr_update_one_stun_ltl_mac_addr: Unknown ltl 11"), 1);
    kr_unlearn_one_stun_ltl_mac_addr(13);
    EXPECT_EQ(dp_test::log_count("PORTTABLE_INTERNAL_ERR kr_unlearn_one_stun_ltl_mac_addr: Unknown ltl 13"), 1);
}

// ---- The series, tick by tick -------------------------------------------------------------------------

TEST_F(MacMove, SeriesScheduleTickByTick)
{
    struct Case {
        const char *name;
        uint32_t immediate;
        std::vector<uint32_t> ticks;   // the ticks that announce
    };
    const Case cases[] = {
        {"started after an announcement: 12, from the 6th tick", 0, {6, 11, 16, 21, 26, 31, 36, 41, 46, 51, 56, 61}},
        {"immediate: 13, from the next tick", 1, {1, 6, 11, 16, 21, 26, 31, 36, 41, 46, 51, 56, 61}},
    };
    port(50);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_port_mac_move_start(50, c.immediate);
        std::vector<uint32_t> sent;
        for (uint32_t t = 1; t <= 70; t++) {
            uint8_t before = entry(50)->mac_move_left;
            tick();
            if (entry(50)->mac_move_left < before) sent.push_back(t);
            // The port leaves the list in the tick of its last announcement.
            EXPECT_EQ(kr_int32_list_find(&kr_mac_move_port_list, 50) == 1, t < c.ticks.back()) << t;
        }
        EXPECT_EQ(sent, c.ticks);
        EXPECT_EQ(texts(c.ticks.size()).size(), c.ticks.size()) << "one frame per announcement";
    }
}

TEST_F(MacMove, SeriesRestartsCancelsAndForgetsFreedPorts)
{
    port(50);
    port(51);
    kr_port_mac_move_start(50, 0);
    kr_port_mac_move_start(51 | P, 0);   // the low 24 bits
    for (int t = 0; t < 4; t++) tick();
    // A second start resets the counters; the list holds the port once.
    kr_port_mac_move_start(50, 0);
    EXPECT_EQ(kr_int32_list_count(&kr_mac_move_port_list), 2u);
    std::vector<std::string> sent;
    for (uint32_t t = 1; t <= 6; t++) {
        uint8_t before50 = entry(50)->mac_move_left, before51 = entry(51)->mac_move_left;
        tick();
        if (entry(50)->mac_move_left < before50) sent.push_back(std::to_string(t) + ": 50");
        if (entry(51)->mac_move_left < before51) sent.push_back(std::to_string(t) + ": 51");
        if (t == 1) kr_port_mac_move_cancel(51);
    }
    EXPECT_EQ(sent, std::vector<std::string>{"6: 50"}) << "51, due at tick 2, was cancelled after tick 1";
    EXPECT_EQ(texts(1), std::vector<std::string>{ann(50, 0, 0)});
    // A port freed while pending is dropped at the next tick.
    kr_port_mac_move_start(51, 0);
    kr_destroy_port(51, nullptr);
    dp_test::log_clear();
    kr_debug_print_krporttable |= KR_PORT_LVL_TRACE;
    tick();
    EXPECT_EQ(dp_test::log_count("mac_move timer: removing NULL LTL 51"), 1);
    EXPECT_EQ(kr_int32_list_find(&kr_mac_move_port_list, 51), 0);
    // A start for a port not in use does nothing.
    kr_port_mac_move_start(52, 0);
    EXPECT_EQ(kr_int32_list_find(&kr_mac_move_port_list, 52), 0);
    // A tick without data is refused.
    dp_test::log_clear();
    kr_port_mac_move_timer_helper(nullptr);
    EXPECT_EQ(dp_test::log_count("PORTTABLE_INV_ARGS Invalid Data"), 1);
}

// The tick announces a port with mappings in each mapped domain, reading the
// port's VLAN-to-segment map without a lock, while the agent may destroy the
// port, which frees the map: the destruction waits for the tick (under
// ThreadSanitizer the tick's reads of the map race the free otherwise).
TEST_F(MacMove, DestructionWaitsForATickReadingThePortsMap)
{
    const uint32_t bd = make_segment_bd(5000, 9000, 0);
    kr_port_entry_t *e = port(50);
    std::vector<uint8_t> map(KR_SEGMAP_WHOLE_MAP_BYTES, 0);
    kr_put_le16(&map[2 * 100], 5000);
    ASSERT_EQ(kr_set_port_vlan_vxlan_map(50, map.data()), 0);
    // The tick's learn in VLAN 100's domain shows that it reads the map: the
    // address the mapping learned goes first.
    kr_port_mac_unlearn_for_mapped_bd(50, e->mac, bd);
    ASSERT_FALSE(learned_in(bd, 50));
    frames(0);
    kr_port_mac_move_start(50, 1);
    std::thread ticker([] { tick(); });
    // Past VLAN 100 the tick still reads the rest of the map.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!learned_in(bd, 50) && std::chrono::steady_clock::now() < end) usleep(100);
    EXPECT_TRUE(learned_in(bd, 50)) << "the tick did not announce the port in the mapped domain";
    EXPECT_EQ(kr_destroy_port(50, nullptr), 0);
    ticker.join();
    EXPECT_EQ(e->d2b_table, nullptr);
    frames(0);
}

TEST_F(MacMove, InbandPortAnnouncedWhileItsUplinkRunsLacp)
{
    port(12);
    kr_port_entry_t *up = make_port(17);
    static uint32_t device = 1017;
    up->platform_device = &device;
    kr_phys_port_entry_t &p = kr_phys_port_table[17 - KR_PHYS_LTL_BASE];
    p.in_use = 1;
    p.ltl = 17;
    p.link_state = 1;
    kr_inb_phys_port_table.ltl[3] = 17;
    struct Case {
        const char *name;
        uint32_t pc_ltl;
        uint8_t lacp;
        std::vector<uint32_t> sent;
    };
    const Case cases[] = {
        // Re-armed in the first tick, announced six ticks later and every five from then.
        {"LACP uplink, no in-band channel: without end", 0, 1, {7, 12, 17, 22, 27, 32, 37}},
        {"with an in-band channel: never by the timer", 561, 1, {}},
        {"uplink without LACP: never", 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_inb_phys_port_table.pc_ltl = c.pc_ltl;
        up->is_lacp = c.lacp;
        kr_port_mac_move_cancel(12);
        EXPECT_EQ(sending_ticks(12, 40), c.sent);
        texts(c.sent.size());
    }
    up->platform_device = nullptr;
}

TEST_F(MacMove, SecuredDynamicMacsAreSentAtTheNextTickOnce)
{
    kr_request_dynamic_secured_entries = 1;
    tick();
    EXPECT_EQ(kr_request_dynamic_secured_entries, 0u);
}

// ---- The timer -------------------------------------------------------------------------------------

class MacMoveTimer : public MacMove {
protected:
    void SetUp() override
    {
        MacMove::SetUp();
        vmk_TimerQueueCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
        ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
    }
};

// The one-second timer on the driven clock: each expiry hands a tick to rq9v's
// helper world, which announces through the injection queue.
TEST_F(MacMoveTimer, SeriesOnTheDrivenClock)
{
    port(50);
    kr_port_mac_move_start(50, 0);   // the data path's start found no timer queue: the series starts the timer
    ASSERT_NE(kr_mac_move_timer, nullptr);
    // The counters the helper's tick moves (one byte each, written on its world).
    const kr_port_entry_t *e = entry(50);
    auto counters = [e]() {
        auto byte = [](const uint8_t &b) {
            return std::atomic_ref<uint8_t>(const_cast<uint8_t &>(b)).load(std::memory_order_relaxed);
        };
        return (uint32_t)byte(e->mac_move_left) << 8 | byte(e->mac_move_ticks);
    };
    std::vector<uint32_t> sent;
    for (uint32_t t = 1; t <= 61; t++) {
        const uint32_t before = counters();
        ASSERT_TRUE(vmksim_ClockAdvance(1000000));
        // Every tick of a pending series moves them.
        for (int i = 0; i < 400 && counters() == before; i++) usleep(5000);
        ASSERT_NE(counters(), before) << "tick " << t << " did not run";
        if ((counters() >> 8) < (before >> 8)) {
            sent.push_back(t);
            EXPECT_EQ(texts(1), std::vector<std::string>{ann(50, 0, 0)}) << t;
        }
    }
    EXPECT_EQ(sent, (std::vector<uint32_t>{6, 11, 16, 21, 26, 31, 36, 41, 46, 51, 56, 61}));
    EXPECT_EQ(kr_int32_list_find(&kr_mac_move_port_list, 50), 0);
}

TEST_F(MacMoveTimer, FailedTimerStartIsRetriedByTheNextSeries)
{
    kr_port_mac_move_exit();
    ASSERT_EQ(kr_port_mac_move_init(), 0);
    EXPECT_NE(kr_mac_move_timer, nullptr) << "the timer runs from the start";
    kr_port_mac_move_exit();

    vmksim_FailNext("vmk_TimerSchedule", VMK_NO_RESOURCES);
    ASSERT_EQ(kr_port_mac_move_init(), 0);
    EXPECT_EQ(kr_mac_move_timer, nullptr);
    EXPECT_EQ(kr_mac_move_timer_running, 0u) << "not left marked running";
    port(50);
    kr_port_mac_move_start(50, 0);
    EXPECT_NE(kr_mac_move_timer, nullptr);
    EXPECT_EQ(kr_mac_move_timer_running, 1u);
    // After the exit nothing is started.
    kr_port_mac_move_exit();
    EXPECT_EQ(kr_mac_move_timer_initialized, 0u);
    EXPECT_EQ(kr_mac_move_timer_running, 0u);
    kr_port_mac_move_start(50, 0);
    EXPECT_EQ(kr_mac_move_timer, nullptr);
    ASSERT_EQ(kr_port_mac_move_init(), 0);
}

}  // namespace
