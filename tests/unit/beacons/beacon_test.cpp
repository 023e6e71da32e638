// Beacons between the sub-groups of a port channel, as reception and the
// operations see them: the beacon frame byte by byte and as tshark reads it,
// which received beacons reset a miss counter (the sequence window with its
// wrap, other hosts, other channels, the own uplink and sub-group), the
// module's own beacons leaving on their member, the recognition of a beacon,
// the tracking VLAN of a port, the settings with their refusals and the
// state record.
#include <cstdio>

#include "krbeacon.h"
#include "unit/dp_host_tables.h"

namespace {

using namespace dp_host_test;
using Bytes = std::vector<uint8_t>;

// The test channels are numbered from slot 0 upwards: LTL 561 is kr_portchannel_table[0] and 562
// is slot 1. On the wire 561 is big-endian 0x0231, the 0x02, 0x31 pair in the expected frame.
constexpr uint32_t kPc = 561;
const char *kUuid = "4c4c4544-0042-3510-8052-b4c04f4e4e31";

// Fixture with one channel of two sub-groups whose uplinks all exist as ports. beacon() builds a
// genuine frame, which a case may damage, and deliver() pushes it through recognition and the
// handler as reception would; cases then compare the return code, the context and the counters of
// pce_.
class Beacons : public DataPath {
protected:
    void SetUp() override
    {
        DataPath::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the code below would go on with tables that were not set up.
        if (HasFatalFailure()) return;
        ASSERT_EQ(kr_packet_init(), 0);
        // The length passed includes the terminating zero.
        uint32_t len = (uint32_t)strlen(kUuid) + 1;
        ASSERT_EQ(kr_set_card_uuid(1, kUuid, &len), 0);
        kr_card.domain_id = 0x0123;
        bd20_ = make_vlan_bd(20);
        // Sub-group 0: uplinks 17 and 18; sub-group 1: uplinks 19 and 20.
        for (uint32_t ltl : {17u, 18u, 19u, 20u}) {
            kr_port_entry_t *e = make_port(ltl);
            e->pc_ltl = kPc;
            // The port's own sub-group must agree with the member lists given to make_channel
            // below, since the cases look up the expected counter through sub_grp_id.
            e->sub_grp_id = ltl < 19 ? 0 : 1;
        }
        pce_ = make_channel(0, {{17, 18}, {19, 20}});
        kr_set_trunk_cbl_state(kPc, 20, 1);
        ASSERT_EQ(kr_beacon_init(), 0);
        // This has to follow kr_beacon_init, which leaves beacons off. Writing the word directly
        // also bypasses kr_beacon_set_cfg.
        kr_word_set(kr_beacon_on, 1);   // no timer: these cases drive nothing
        kr_debug_print_krtracking = 0xFF;
        dp_test::log_clear();
    }
    void TearDown() override
    {
        kr_beacon_init();
        kr_packet_exit();
        DataPath::TearDown();
    }
    static Bytes beacon(uint32_t member, uint32_t seq, uint32_t vlan = 20)
    {
        Bytes f(KR_BEACON_FRAME_SIZE);
        EXPECT_EQ(kr_beacon_build(f.data(), member, seq, vlan), 0);
        return f;
    }
    // The frame as a context from 'src' (for a channel member: the channel,
    // with the member in orig_src_ltl), recognised and handled.
    static uint32_t deliver(const Bytes &f, uint32_t src, uint32_t member = 0, kr_packet_ctx_t *out = nullptr)
    {
        vmk_PktHandle *pkt = vmksim_PktCreate(f.data(), (uint32_t)f.size(), ~0u, 0);
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        kr_packet_setup_context(ctx, pkt, src);
        memcpy(ctx->dmac, f.data(), 6);
        ctx->orig_src_ltl = member;
        // 9 is a marker for "not recognised as a beacon". The handler itself answers 0 (the frame
        // goes on) or 1 (consumed) in these cases, so the three outcomes stay distinct.
        uint32_t rc = 9;
        if (kr_is_beacon_pkt(ctx) == 1) rc = kr_beacon_packet_handler(ctx);
        // The copy is taken before the context is released, so that a case can still read
        // dest_ltl, vlan and stage_mask. Its platform_pkt pointer is stale once deliver() returns
        // and must not be followed.
        if (out != nullptr) *out = *ctx;
        kr_platform_free_packet(ctx->platform_pkt);
        kr_free_packet(ctx);
        return rc;
    }
    uint32_t bd20_ = 0;
    kr_portchannel_entry_t *pce_ = nullptr;
};

TEST_F(Beacons, TheFrameByteByByte)
{
    Bytes f = beacon(18, 1234);
    // The length 78 counts what follows the 14-byte Ethernet header, giving a 92-byte frame. The
    // domain is little-endian, but the words after it are big-endian: member 18, sequence 1234 =
    // 0x04D2, channel 561 and VLAN 20.
    Bytes want = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x00, 18,   // addresses
                  0x00, 78, 0xAA, 0xAA, 0x03, 0x02, 0xA7, 0xC3, 0x01, 0x32,            // 802.3, LLC, SNAP
                  7,    0,  0x23, 0x01,                                                // tunnel header, domain LE
                  0, 0, 0, 1, 0, 0, 0, 18, 0, 0, 0x04, 0xD2, 0, 0, 0x02, 0x31, 0, 20};
    // Filling with zeros first makes the comparison cover the tail as well: apart from the UUID
    // text, every byte after the VLAN must be zero, including the UUID's terminator.
    want.resize(KR_BEACON_FRAME_SIZE, 0);
    memcpy(&want[KR_BEACON_UUID_OFF], kUuid, strlen(kUuid));
    EXPECT_EQ(f, want);

    // The skip leaves the test body at once, so it stands after the byte comparison, which
    // therefore runs on machines without tshark too.
    if (access("/usr/bin/tshark", X_OK) != 0) GTEST_SKIP() << "tshark is not installed: the dissector check is left out";
    std::string path = ::testing::TempDir() + "beacon_" + std::to_string(getpid()) + ".pcap";
    FILE *p = fopen(path.c_str(), "wb");
    ASSERT_NE(p, nullptr);
    // A minimal little-endian pcap header: magic, version 2.4, snapshot length 65535 and link type
    // 1 for Ethernet. The record header below keeps a zero timestamp and gives the same captured
    // and original length.
    uint8_t hdr[24] = {};
    kr_put_le32(hdr, 0xa1b2c3d4);
    kr_put_le16(hdr + 4, 2);
    kr_put_le16(hdr + 6, 4);
    kr_put_le32(hdr + 16, 65535);
    kr_put_le32(hdr + 20, 1);
    uint8_t rec[16] = {};
    kr_put_le32(rec + 8, KR_BEACON_FRAME_SIZE);
    kr_put_le32(rec + 12, KR_BEACON_FRAME_SIZE);
    fwrite(hdr, 1, sizeof hdr, p);
    fwrite(rec, 1, sizeof rec, p);
    fwrite(f.data(), 1, f.size(), p);
    fclose(p);
    std::string cmd = "tshark -r " + path + " -T fields -e eth.len -e llc.dsap -e llc.control -e llc.oui -e llc.pid 2>/dev/null";
    std::string out;
    if (FILE *t = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, t) != nullptr) out += buf;
        pclose(t);
    }
    unlink(path.c_str());
    // tshark prints the OUI in decimal: 0x02A7C3 = 174019. If popen fails, the output stays empty
    // and this comparison fails.
    EXPECT_EQ(out, "78\t0xaa\t0x0003\t174019\t0x0132\n") << "length, DSAP, control, OUI 02-a7-c3, PID";
}

TEST_F(Beacons, WhichReceivedBeaconsResetAMissCounter)
{
    // The sequence runs from 0 to 1500, so the age of a beacon is taken modulo 1501, and ages 0 to
    // 2 reset the counter. At tick 0, beacon 1499 has age 0 - 1499 + 1501 = 2 and counts, while
    // 1498 has age 3 and does not. A beacon one ahead of the tick would have age 1500 and is
    // refused as well.
    struct Case {
        const char *name;
        uint32_t now;          // the tick's sequence number
        uint32_t seq;          // the beacon's
        uint32_t sender, receiver;
        bool reset;
        uint32_t rx_pc = kPc;
        const char *uuid = nullptr;   // another host's
    } cases[] = {
        {"this tick", 10, 10, 17, 19, true},
        {"one tick old", 10, 9, 17, 19, true},
        {"two ticks old", 10, 8, 17, 19, true},
        {"three ticks old", 10, 7, 17, 19, false},
        {"from a tick not yet run", 10, 11, 17, 19, false},
        {"just after the wrap: 1500", 0, 1500, 17, 19, true},
        {"just after the wrap: 1499", 0, 1499, 17, 19, true},
        {"just after the wrap: 1498", 0, 1498, 17, 19, false},
        {"one after the wrap: 0 and 1500", 1, 1500, 17, 19, true},
        {"one after the wrap: 1499", 1, 1499, 17, 19, false},
        {"stale after the wrap", 0, 700, 17, 19, false},
        {"beyond the numbering", 10, 1501, 17, 19, false},
        {"the other way", 10, 10, 20, 18, true},
        {"its own uplink", 10, 10, 17, 17, false},
        {"its own sub-group", 10, 10, 17, 18, false},
        {"another channel's", 10, 10, 17, 19, false, 562},
        {"another host's", 10, 10, 17, 19, false, kPc, "4c4c4544-0042-3510-8052-b4c04f4e4e32"},
    };
    // The case with rx_pc 562 needs this second channel to exist; its counter is watched too, so a
    // reset that lands on the wrong channel shows.
    make_channel(1, {{21}, {22}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_word_set(kr_beacon_seq, c.now);
        for (uint32_t s : {0u, 1u})
            for (uint32_t r : {0u, 1u}) pce_->beacon_miss[s][r] = 3;
        kr_portchannel_table[1].beacon_miss[0][1] = 3;
        Bytes f = beacon(c.sender, c.seq);
        if (c.uuid != nullptr) memcpy(&f[KR_BEACON_UUID_OFF], c.uuid, strlen(c.uuid));
        // A beacon is consumed even when it resets nothing: stale, foreign and own beacons all
        // answer 1, and only the counters tell the cases apart.
        EXPECT_EQ(deliver(f, c.rx_pc, c.receiver), 1u) << "consumed";
        uint32_t s = entry(c.sender)->sub_grp_id, r = entry(c.receiver)->sub_grp_id;
        for (uint32_t i : {0u, 1u})
            for (uint32_t j : {0u, 1u}) {
                // Counters are indexed by sending, then receiving sub-group. For 17 to 19 only
                // [0][1] may drop to 0; for 20 to 18 only [1][0]. The other entries must keep
                // their 3.
                bool cleared = c.reset && i == s && j == r;
                EXPECT_EQ(pce_->beacon_miss[i][j], cleared ? 0u : 3u) << i << " to " << j;
            }
        EXPECT_EQ(kr_portchannel_table[1].beacon_miss[0][1], 3u);
    }
}

TEST_F(Beacons, OwnBeaconsLeaveOnTheirMemberInTheTrackingVlan)
{
    kr_packet_ctx_t seen{};
    EXPECT_EQ(deliver(beacon(19, 4, 20), KR_BEACON_PORT, 0, &seen), 0u) << "goes on";
    EXPECT_EQ(seen.dest_ltl, 19u);
    EXPECT_EQ(seen.vlan, 20u);
    EXPECT_EQ(seen.stage_mask, 1u << 30) << "egress only";
    // A writer of the beacon port cannot pick another egress.
    for (uint32_t member : {0u, 60u, 600u, 25u}) {
        SCOPED_TRACE(member);
        Bytes f = beacon(19, 4, 20);
        // The channel's members are 17 to 20, so none of these values names one. The handler
        // answers 1 instead of 0, and the frame does not go on.
        kr_put_be32(&f[KR_BEACON_MEMBER_OFF], member);
        EXPECT_EQ(deliver(f, KR_BEACON_PORT), 1u);
    }
    // Not beacons: transport 6 at byte 22, a short frame, a unicast; nor while beacons are off.
    Bytes other = beacon(19, 4);
    other[22] = 6;
    EXPECT_EQ(deliver(other, kPc, 17), 9u);
    Bytes shorter = beacon(19, 4);
    // One byte less than the full 92 is already enough for the frame not to be recognised.
    shorter.resize(91);
    EXPECT_EQ(deliver(shorter, kPc, 17), 9u);
    Bytes unicast = beacon(19, 4);
    unicast[0] = 0x02;
    EXPECT_EQ(deliver(unicast, kPc, 17), 9u);
    kr_word_set(kr_beacon_on, 0);
    // The answer is 1, not the marker 9: with beacons off the frame is still recognised, but it is
    // consumed instead of sent on.
    EXPECT_EQ(deliver(beacon(19, 4), KR_BEACON_PORT), 1u);
}

TEST_F(Beacons, TrackingVlanOfAPort)
{
    // The buffer starts as 0xEE bytes, so an answer of 0 proves that the VLAN was written and not
    // merely left alone. A port without a forwarding VLAN is a success with VLAN 0; a bad LTL
    // gives code 2.
    auto vlan_of = [](uint32_t ltl) {
        uint8_t b[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        int rc = kr_get_beacon_vlan(ltl, b);
        return std::make_pair(rc, kr_get_le32(b));
    };
    kr_set_trunk_cbl_state(kPc, 10, 1);
    EXPECT_EQ(vlan_of(kPc), std::make_pair(0, 10u)) << "the lowest forwarding VLAN";
    kr_port_entry_t *trunk = make_port(23, KR_PORT_MODE_TRUNK);
    (void)trunk;
    EXPECT_EQ(vlan_of(23), std::make_pair(0, 0u)) << "forwarding in no VLAN";
    kr_port_entry_t *acc = make_port(50);
    acc->native_vlan = 30;
    acc->cbl_state = 0;
    EXPECT_EQ(vlan_of(50), std::make_pair(0, 0u)) << "blocked";
    acc->cbl_state = 1;
    EXPECT_EQ(vlan_of(50), std::make_pair(0, 30u));
    // A secondary private VLAN gives its primary.
    uint8_t pv[KR_PVLAN_ENTRY_SIZE];
    kr_pvlan_entry_t e{};
    e.primary_vlan = 300;
    e.vlan = 30;
    kr_pvlan_entry_encode(&e, pv);
    ASSERT_EQ(kr_insert_pvlan_table(30, pv), 0u);
    EXPECT_EQ(vlan_of(50), std::make_pair(0, 300u));
    EXPECT_EQ(vlan_of(0).first, 2);
    EXPECT_EQ(vlan_of(600).first, 2);
    EXPECT_EQ(vlan_of(99).first, 2) << "no port";
}

TEST_F(Beacons, SettingsTheirRefusalsAndTheHistoryFill)
{
    // The mask selects which bytes take effect: 0x2 the interval, 0x4 the threshold, 0x8 the
    // action. Unselected bytes are ignored, which is why rows can pass 0 for them without a
    // refusal.
    auto cfg = [](uint32_t mask, uint8_t on, uint8_t interval, uint8_t threshold, uint8_t action) {
        Bytes b(KR_BEACON_CFG_SIZE, 0);
        kr_put_le32(b.data(), mask);
        b[4] = on;
        b[5] = interval;
        b[6] = threshold;
        b[7] = action;
        return b;
    };
    auto now = [] {
        Bytes b(KR_BEACON_CFG_SIZE, 0xEE);
        EXPECT_EQ(kr_beacon_get_config(0, b.data()), 0);
        return Bytes(b.begin() + 4, b.end());
    };
    kr_beacon_init();
    EXPECT_EQ(now(), (Bytes{0, 5, 5, 2})) << "off, 5 s, threshold 5, re-pin";
    // The rows build on each other and must stay in order: the interval 10 set by the third row is
    // still expected until the last one. Intervals 0 and 11 and thresholds 2 and 8 are refused,
    // while action 7 is logged as given but stored as 2.
    struct Case {
        uint32_t mask;
        uint8_t interval, threshold, action;
        Bytes after;
        const char *log;
    } cases[] = {
        {0x2, 0, 0, 0, {0, 5, 5, 2}, "NST_INVALID_BEACON_INTERVAL Beacon timer value is invalid. Cannot set to 0"},
        {0x2, 11, 0, 0, {0, 5, 5, 2}, "Cannot set to 11"},
        {0x2, 10, 0, 0, {0, 10, 5, 2}, "Beacon timer interval is set to 10"},
        {0x4, 0, 2, 0, {0, 10, 5, 2}, "NST_INVALID_BEACON_MISS_THRESHOLD Beacon threshold miss count cannot be set to 2"},
        {0x4, 0, 8, 0, {0, 10, 5, 2}, "cannot be set to 8"},
        {0x4, 0, 3, 0, {0, 10, 3, 2}, "Max beacon miss count value set to 3"},
        {0x8, 0, 0, 1, {0, 10, 3, 1}, "Setting the beacon miss action flag to 1"},
        {0x8, 0, 0, 7, {0, 10, 3, 2}, "Setting the beacon miss action flag to 7"},
        {0xE, 1, 7, 1, {0, 1, 7, 1}, "Max beacon miss count value set to 7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log);
        dp_test::log_clear();
        // A refused value also answers 0, so the refusal can be seen only in the log and the
        // unchanged settings.
        EXPECT_EQ(kr_beacon_set_cfg(0, cfg(c.mask, 0, c.interval, c.threshold, c.action).data()), 0);
        EXPECT_EQ(now(), c.after);
        EXPECT_EQ(dp_test::log_count(c.log), 1);
    }
    dp_test::log_clear();
    EXPECT_EQ(kr_beacon_set_cfg(0, cfg(0x4, 0, 0, 7, 0).data()), 0);
    EXPECT_EQ(dp_test::log_count("Max beacon miss count value set"), 0) << "the same threshold changes nothing";

    // Raising the threshold from 5 to 7 fills slots 5 and 6 with slot 4.
    kr_beacon_set_cfg_defaults(0);
    // Slots 5 and 6 get values of their own (105 and 106), so the check below proves that they are
    // overwritten with slot 4's 104.
    for (uint32_t k = 0; k < 7; k++) pce_->rx_hist[1][k] = 100 + k;
    EXPECT_EQ(kr_beacon_set_cfg(0, cfg(0x4, 0, 0, 7, 0).data()), 0);
    EXPECT_EQ(std::vector<uint64_t>(pce_->rx_hist[1], pce_->rx_hist[1] + 7),
              (std::vector<uint64_t>{100, 101, 102, 103, 104, 104, 104}));
    EXPECT_EQ(kr_beacon_hist_len, 7u);
    EXPECT_EQ(kr_beacon_set_cfg(0, nullptr), 2);
    EXPECT_EQ(kr_beacon_get_config(0, nullptr), 2);
}

TEST_F(Beacons, StateRecordBeaconVlanAndReset)
{
    Bytes st(KR_BEACON_STATE_SIZE, 0xEE);
    pce_->tracking_vlan = 20;
    pce_->split_mode = 1;
    pce_->sg_inactive[1] = 1;
    pce_->beacon_miss[0][1] = 6;
    pce_->rx_hist[1][4] = 0x1122334455ull;
    ASSERT_EQ(kr_beacon_get_state(0, st.data()), 0);
    EXPECT_EQ(kr_get_le32(&st[0]), 20u);
    EXPECT_EQ(kr_get_le32(&st[4]), 1u);
    EXPECT_EQ(kr_get_le32(&st[8 + 4]), 1u);
    // Miss counters start at 136 with 128 bytes per sending sub-group, so [0][1] lies at 140. The
    // receive history starts at 4232 with 56 bytes, seven 64-bit slots, per sub-group: [1][4] lies
    // at 4232 + 56 + 32 = 4320.
    EXPECT_EQ(kr_get_le32(&st[136 + 128 * 0 + 4 * 1]), 6u);
    EXPECT_EQ(kr_get_le64(&st[4232 + 56 * 1 + 8 * 4]), 0x1122334455ull);
    EXPECT_EQ(st[6024], 0) << "automatic VLAN";
    EXPECT_EQ(st[6025], 0xEE) << "padding not written";
    EXPECT_EQ(kr_beacon_get_state(8, st.data()), 2);
    EXPECT_EQ(kr_beacon_get_state(1, st.data()), 2) << "no channel";
    EXPECT_EQ(kr_beacon_get_state(0, nullptr), 2);

    uint8_t v[4];
    kr_put_le32(v, 20);
    EXPECT_EQ(kr_beacon_set_beacon_vlan(kPc, v), 0);
    EXPECT_EQ(pce_->beacon_vlan, 20u);
    EXPECT_EQ(pce_->split_mode, 0u) << "a new VLAN clears the channel's state";
    // Setting the VLAN has just cleared the running state, so the tracking VLAN is put back by
    // hand to make the configured VLAN the one in use.
    pce_->tracking_vlan = 20;
    ASSERT_EQ(kr_beacon_get_state(0, st.data()), 0);
    EXPECT_EQ(st[6024], 1) << "configured and in use";
    EXPECT_EQ(kr_beacon_set_beacon_vlan(17, v), 2);
    // A channel with one populated sub-group is refused, but answers 0.
    make_channel(1, {{21, 22}});
    EXPECT_EQ(kr_beacon_set_beacon_vlan(562, v), 0);
    EXPECT_EQ(kr_portchannel_table[1].beacon_vlan, 0u);

    pce_->beacon_miss[1][0] = 4;
    uint8_t idx[4];
    kr_put_le32(idx, 9);
    EXPECT_EQ(kr_beacon_reset_state(0, idx), 0);
    EXPECT_EQ(pce_->beacon_miss[1][0], 4u) << "index 9 clears nothing";
    // Index 8 is refused by the state query above, but here it is accepted and clears the channel
    // in slot 0. Index 9 answers 0 as well, so only the counter shows the difference.
    kr_put_le32(idx, 8);
    EXPECT_EQ(kr_beacon_reset_state(0, idx), 0);
    EXPECT_EQ(pce_->beacon_miss[1][0], 0u);
    EXPECT_EQ(pce_->tracking_vlan, 0u);
    EXPECT_EQ(pce_->beacon_vlan, 20u) << "kept";
    EXPECT_EQ(kr_beacon_reset_state(0, nullptr), 2);
    // The defaults forget the configured VLAN too.
    EXPECT_EQ(kr_beacon_set_cfg_defaults(0), 0);
    EXPECT_EQ(pce_->beacon_vlan, 0u);
}

}  // namespace
