// Bridge-domain (148496) and segment (148538) configuration from supervisor
// A with the cache on, against the host's data path: requests built and
// answers read by the peer's own code, the results through keltar's
// bridge-domain views, the MAC-distribution state they drive.
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krsegment_cache.h"
#include "vxlan_env.h"

namespace {

using namespace vxlan_test;

class BdConfig : public VxEnv {
protected:
    void TearDown() override
    {
        vxlan_stop_macdistr_timers();
        destroy_bds();
        VxEnv::TearDown();
    }
    static sup_peer::bd_info segment(uint32_t swbd, uint32_t segid, uint32_t cfg_flags, const std::string &name)
    {
        sup_peer::bd_info b;
        b.swbd = swbd;
        b.type = 1;
        b.vdc = 1;
        b.segid = segid;
        b.mcast_ip = 0xEF010203;   // 239.1.2.3
        b.encap_mode = 0;
        b.vff_mode = 1;
        b.name = name;
        b.cfg_flags = cfg_flags;
        return b;
    }
    static sup_peer::bd_info vlan(uint16_t v, uint16_t pvlan_type)
    {
        sup_peer::bd_info b;
        b.swbd = v;
        b.vlan = v;
        b.vlan_type = pvlan_type;
        b.name = "vlan" + std::to_string(v);
        return b;
    }
    sup_peer::bd_config bd_config(uint8_t create, const std::vector<sup_peer::bd_info> &bds, const mac6 &sup = kA)
    {
        sup_peer::bd_config c;
        c.is_create = create;
        c.token = 5;
        c.bds = bds;
        EXPECT_EQ(call(kr_l2_agent_bd_config, MTS_OPC_RIX_MGR_BD_CONFIG, sup_peer::build_bd_config(c), sup), 0);
        sup_peer::bd_config out;
        EXPECT_TRUE(sup_peer::parse_bd_config(Env::answer(), &out));
        return out;
    }
    sup_peer::seg_bd_config seg_config(uint16_t oper, const std::vector<sup_peer::seg_bd> &bds, const mac6 &sup = kA)
    {
        sup_peer::seg_bd_config c;
        c.oper = oper;
        c.token = 6;
        c.bds = bds;
        EXPECT_EQ(call(kr_l2_agent_seg_bd_config, MTS_OPC_RIX_MGR_SEG_BD_CONFIG, sup_peer::build_seg_bd_config(c), sup),
                  0);
        sup_peer::seg_bd_config out;
        EXPECT_TRUE(sup_peer::parse_seg_bd_config(Env::answer(), &out));
        return out;
    }
    // A segment bridge domain made in the data path and held by A's cache, as
    // one A created earlier: a segment change needs the segment cached.
    void cached_segment_bd(uint32_t swbd, const std::string &name, uint32_t segid)
    {
        make_segment_bd(swbd, name, segid);
        kr_segment_cfg_t r{};
        r.swbd = swbd;
        r.segment_id = segid;
        snprintf(r.name, sizeof r.name, "%s", name.c_str());
        ASSERT_EQ(kr_segment_cfg_set(&a->cache, &r, 1, KR_SEG_ADD), 0);
    }
    uint32_t cached_segid(uint32_t swbd)
    {
        kr_segment_cfg_t r{};
        return kr_int32_list_get_data(&a->cache.segment, swbd, &r) == 0 ? r.segment_id : 0;
    }
    static sup_peer::seg_bd seg(uint32_t swbd, uint32_t segid, uint32_t cfg_flags)
    {
        sup_peer::seg_bd s;
        s.vdc = 1;
        s.swbd = swbd;
        s.segid = segid;
        s.mcast = 0xEF000009;
        s.encap_mode = 0;
        s.vff_mode = 1;
        s.cfg_flags = cfg_flags;
        return s;
    }
};

TEST_F(BdConfig, SegmentsAndVlansAreCreatedAnsweredInOrderAndShownByKeltar)
{
    auto out = bd_config(1, {segment(4700, 9001, 0x3, "seg-both"), vlan(40, 2), segment(4701, 9002, 0x2, "seg-macs"),
                             vlan(41, 4), segment(4702, 9003, 0x1, "seg-vteps")});
    ASSERT_EQ(out.bds.size(), 5u);
    const uint32_t order[] = {4700, 40, 4701, 41, 4702};
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(out.bds[i].swbd, order[i]);
        EXPECT_EQ(out.bds[i].status, 0u) << i;
    }
    // Private-VLAN types: 2 counts as 0, 4 is programmed.
    auto pv = calls_of(KR_OP_SET_PVLAN_TYPE);
    ASSERT_EQ(pv.size(), 2u);
    EXPECT_EQ(kr_get_le16(pv[0].sent.data()), 40);
    EXPECT_EQ(kr_get_le32(pv[0].sent.data() + 4), 0u);
    EXPECT_EQ(kr_get_le32(pv[1].sent.data() + 4), 4u);
    // cfg_flags 0x3 and 0x1 get version nodes, 0x2 does not; MAC distribution starts the timers.
    EXPECT_NE(vxlan_version_node_lookup(4700), nullptr);
    EXPECT_EQ(vxlan_version_node_lookup(4701), nullptr);
    EXPECT_NE(vxlan_version_node_lookup(4702), nullptr);
    EXPECT_EQ(is_macdistr_timers_running(), 1);

    const std::string shown = keltar("show segment 9001");
    EXPECT_NE(shown.find("segment id 9001, segment group IP 239.1.2.3, encap VXLAN, vff_mode Proxy,swbd 4700"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("Segment Mode: Unicast, Mac-Distribution"), std::string::npos) << shown;
    EXPECT_NE(keltar("show bd bd-name seg-vteps").find("segment id 9003"), std::string::npos);

    // A re-create sets both versions back to 0.
    vxlan_version_node_t *v = vxlan_version_node_lookup(4700);
    v->vtep_version = 7;
    v->mac_version = 8;
    bd_config(1, {segment(4700, 9001, 0x3, "seg-both")});
    EXPECT_EQ(v->vtep_version + v->mac_version, 0u);

    // Removal: the private-VLAN type back to 0, the version node gone, the domain too.
    agent_env::clear_records();
    out = bd_config(0, {vlan(41, 4), segment(4702, 9003, 0x1, "seg-vteps")});
    ASSERT_EQ(out.bds.size(), 2u);
    pv = calls_of(KR_OP_SET_PVLAN_TYPE);
    ASSERT_EQ(pv.size(), 1u);
    EXPECT_EQ(kr_get_le32(pv[0].sent.data() + 4), 0u);
    EXPECT_EQ(vxlan_version_node_lookup(4702), nullptr);
    EXPECT_EQ(hwbd_of(4702), 0u);
}

TEST_F(BdConfig, ADataPathFailureMarksOnlyItsEntryAndTheTimersFailureItsOwn)
{
    failing_ops().insert(KR_OP_CREATE_BD);
    auto out = bd_config(1, {segment(4710, 9010, 0x1, "a")});
    failing_ops().clear();
    ASSERT_EQ(out.bds.size(), 1u);
    EXPECT_EQ(out.bds[0].status, 0x4238000Au);
    EXPECT_NE(vxlan_version_node_lookup(4710), nullptr);   // added all the same
    // A request that does not decode and a wrong opcode are not answered.
    EXPECT_EQ(call(kr_l2_agent_bd_config, MTS_OPC_RIX_MGR_BD_CONFIG, {1, 2, 3}), 1);
    EXPECT_EQ(call(kr_l2_agent_bd_config, 7, {1, 2, 3}), 1);
    EXPECT_TRUE(replies().empty());
}

// A tunnel frame names its bridge domain only by its segment id: a second
// domain of an id in use is refused before anything of it is kept.
TEST_F(BdConfig, ASegmentIdAnotherBridgeDomainCarriesIsRefused)
{
    ASSERT_EQ(bd_config(1, {segment(4730, 9030, 0x1, "first")}).bds.at(0).status, 0u);
    agent_env::clear_records();
    auto out = bd_config(1, {segment(4731, 9030, 0x1, "second"), segment(4732, 9032, 0x1, "third")});
    ASSERT_EQ(out.bds.size(), 2u);
    EXPECT_EQ(out.bds[0].status, 0x42380011u);
    EXPECT_EQ(out.bds[1].status, 0u) << "the entries after it are made";
    EXPECT_EQ(calls_of(KR_OP_CREATE_BD).size(), 1u);
    EXPECT_EQ(hwbd_of(4731), 0u);
    EXPECT_EQ(cached_segid(4731), 0u) << "nothing of it is kept for a replay";
    EXPECT_EQ(vxlan_version_node_lookup(4731), nullptr);
    EXPECT_TRUE(logged("segment id 9030 of BD second is bridge domain 4730's"));
    // The domain that holds the id may be made again.
    EXPECT_EQ(bd_config(1, {segment(4730, 9030, 0x1, "first")}).bds.at(0).status, 0u);
    EXPECT_NE(keltar("show segment 9030").find("swbd 4730"), std::string::npos);
}

TEST_F(BdConfig, TwoHundredFiftySegmentsGoInBatchesOfOneHundredAndTheLeftover)
{
    std::vector<sup_peer::seg_bd> bds;
    for (uint32_t i = 0; i < 250; i++) {
        cached_segment_bd(5000 + i, "s" + std::to_string(i), 11000 + i);
        bds.push_back(seg(5000 + i, 12000 + i, 0x1));
    }
    agent_env::clear_records();
    auto out = seg_config(4, bds);
    ASSERT_EQ(out.bds.size(), 250u);
    for (size_t i = 0; i < 250; i++) EXPECT_EQ(out.bds[i].swbd, 5000 + i);
    auto batches = calls_of(KR_OP_UPDATE_SEG_SWBD);
    ASSERT_EQ(batches.size(), 3u);
    const uint32_t sizes[] = {100, 100, 50};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(batches[i].arg, 4u);
        EXPECT_EQ(kr_get_le32(batches[i].sent.data()), sizes[i]);
    }
    EXPECT_TRUE(logged("Sending 50 (leftover) BD config to the DP"));
    EXPECT_NE(keltar("show segment 12249").find("swbd 5249"), std::string::npos);
    // Each entry was cached with the sub type of operation 4 (all four fields).
    EXPECT_EQ(cached_segid(5000), 12000u);
    EXPECT_EQ(cached_segid(5249), 12249u);
}

TEST_F(BdConfig, TheSegmentRecordIsLaidOutByteByByteAndSubOperationZeroUpdatesThePorts)
{
    cached_segment_bd(4720, "one", 9020);
    agent_env::clear_records();
    sup_peer::seg_bd s = seg(4720, 9021, 0x7);
    s.vdc = 0x0102;
    s.encap_mode = 0x11223344;
    s.vff_mode = 0x55667788;
    seg_config(0, {s});
    auto batches = calls_of(KR_OP_UPDATE_SEG_SWBD);
    ASSERT_EQ(batches.size(), 1u);
    const bytes want = {1, 0, 0, 0,                 // one record
                        0x02, 0x01, 0, 0,           // vdc, reserved
                        0x3d, 0x23, 0, 0,           // segid 9021
                        0x09, 0x00, 0x00, 0xEF,     // the group as the data path keeps it
                        0x44, 0x33, 0x22, 0x11,     // encapsulation
                        0x88, 0x77, 0x66, 0x55,     // flood mode
                        0x70, 0x12, 0, 0,           // swbd 4720
                        1, 0x3, 0, 0};              // segment mode, MAC distribution and the second feature
    EXPECT_EQ(batches[0].sent, want);
    EXPECT_EQ(count_calls(KR_OP_UPDATE_PORT_SEGMENT_ID), 1u);
    EXPECT_EQ(cached_segid(4720), 9021u) << "sub-operation 0 sets the segment id";
    // A code above 9 is cached with sub type 0: the record stays as it was.
    seg_config(12, {seg(4720, 7777, 0x1)});
    EXPECT_EQ(cached_segid(4720), 9021u);
}

TEST_F(BdConfig, SubOperationFiveFollowsMacDistributionOnAndOff)
{
    bd_config(1, {segment(4730, 9030, 0x3, "macd")});
    ASSERT_EQ(is_macdistr_timers_running(), 1);
    vxlan_version_node_lookup(4730)->mac_version = 5;
    node(4730, mac_n(1));
    vxlan_set_report_dov_flag(node(4730, mac_n(2)));
    node(4731, mac_n(3));
    agent_env::clear_records();

    // MAC distribution off, segment mode still on: the last one distributing.
    auto out = seg_config(5, {seg(4730, 9030, 0x1)});
    ASSERT_EQ(out.bds.size(), 1u);
    EXPECT_EQ(nodes_in_table(), 1u);
    EXPECT_EQ(total_report_dov_count, 0u);
    ASSERT_NE(vxlan_version_node_lookup(4730), nullptr);
    EXPECT_EQ(vxlan_version_node_lookup(4730)->mac_version, 0u);
    EXPECT_EQ(is_macdistr_timers_running(), 0);
    EXPECT_TRUE(logged("Stop the mac-distribution timers"));
    // A single entry marks only its own bridge domain.
    auto marks = calls_of(KR_OP_MARK_AND_DELETE);
    ASSERT_GE(marks.size(), 1u);
    for (const auto &m : marks) EXPECT_EQ(m.arg, 4730u);

    // On again: the timers start; segment mode 0 removes the version node.
    seg_config(5, {seg(4730, 9030, 0x3)});
    EXPECT_EQ(is_macdistr_timers_running(), 1);
    seg_config(5, {seg(4730, 9030, 0x0)});
    EXPECT_EQ(vxlan_version_node_lookup(4730), nullptr);
    EXPECT_EQ(is_macdistr_timers_running(), 0);
    expect_counts_consistent();
}

TEST_F(BdConfig, ASupervisorThatMayNotConfigureGetsItsAnswersAndProgramsNothing)
{
    // A pair: A the master, B the standby, which may not configure.
    supervisors(KR_DOV_STATE_MODINS_END, KR_DOV_STATE_MODINS_END);
    a->role = KR_DOV_ROLE_MASTER;
    b->role = KR_DOV_ROLE_SLAVE;
    kr_set_dov_nodeid_info(a, KR_DOV_ROLE_MASTER, kNodeA);
    kr_set_dov_nodeid_info(b, KR_DOV_ROLE_SLAVE, kNodeB);
    ASSERT_EQ(kr_dov_config_allowed(kr_mac(kB.data())), 0);
    make_segment_bd(4740, "held", 9040);
    agent_env::clear_records();
    auto bd = bd_config(1, {segment(4741, 9041, 0x3, "new")}, kB);
    ASSERT_EQ(bd.bds.size(), 1u);
    auto out = seg_config(5, {seg(4740, 9042, 0x3)}, kB);
    ASSERT_EQ(out.bds.size(), 1u);
    EXPECT_EQ(out.bds[0].status, 0u);
    seg_config(0, {seg(4740, 9042, 0x3)}, kB);
    for (uint32_t op : {KR_OP_CREATE_BD, KR_OP_UPDATE_SEG_SWBD, KR_OP_MARK_AND_DELETE, KR_OP_UPDATE_PORT_SEGMENT_ID})
        EXPECT_EQ(count_calls(op), 0u) << op;
    EXPECT_EQ(hwbd_of(4741), 0u);
    EXPECT_EQ(vxlan_version_node_lookup(4740), nullptr);
    EXPECT_EQ(is_macdistr_timers_running(), 0);
}

}  // namespace
