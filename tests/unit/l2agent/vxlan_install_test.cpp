// The supervisor's MAC pushes (148557, 148560) against the host's data path:
// remote MACs installed in batches of 50 with their VTEP and VM addresses
// and read back from the MAC table, the MAC versions, the native MACs the
// host does not hold answered with delete reports, and the VM addresses of
// local MACs from IP-database notices.
#include <cstring>
#include <string>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "vxlan_env.h"

namespace {

using namespace vxlan_test;

// The remote VTEP is 10.11.12.13. Its four octets all differ, so an address with its bytes in
// another order does not compare equal in the checks below.
constexpr uint32_t kSwbd = 4800, kRemoteVtep = 0x0A0B0C0D;
// With this bit in a segment's flags a push may move the stored MAC version. The version test
// shows a push without it leaving the version alone.
constexpr uint32_t kFlagsEnd = 2;

sup_peer::inet v4(uint32_t a)
{
    sup_peer::inet i;
    i.v4 = a;
    return i;
}

// A MAC of another host (its module another card) or of this one.
sup_peer::mac_entry entry(const mac6 &m, uint32_t op, bool native = false, uint32_t ifindex = 0)
{
    sup_peer::mac_entry e;
    e.op = op;
    // Zero stands for "not given" and becomes veth_if(1500), so an entry with index 0 cannot be
    // made through this helper.
    e.if_index = ifindex != 0 ? ifindex : veth_if(1500);
    e.module = native ? kCard : kCard + 3;
    std::copy(m.begin(), m.end(), e.mac.begin());
    // A native entry carries the remote VTEP as well; the module is what sets the two kinds apart.
    e.vtep_addr = v4(kRemoteVtep);
    return e;
}

// Each test starts with one distributing segment, its version entry and empty call records, so the
// counts it checks come from its own pushes. The helpers build a push, hand it straight to the
// agent's handler, then read back either the recorded data path calls or the MAC table itself.
class VxlanInstall : public VxEnv {
protected:
    void SetUp() override
    {
        VxEnv::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the segment would be built on a half-made environment.
        if (HasFatalFailure()) return;
        hwbd_ = make_distributing_bd(kSwbd, 9800);
        ASSERT_EQ(vxlan_add_bd_version_table(kSwbd), 0);
        // Cleared last, so that calls made while the segment was being set up are not counted as
        // the test's.
        agent_env::clear_records();
    }
    void TearDown() override
    {
        destroy_bds();
        VxEnv::TearDown();
    }
    // Encodes the segments as the supervisor would and passes the bytes to the handler as a
    // message from kA. The result is the handler's own: 0 also covers entries that were skipped
    // and pushes that were dropped, so tests check the table or the calls too.
    static int push(uint32_t opcode, const std::vector<sup_peer::swbd_macs> &bds)
    {
        sup_peer::mac_update u;
        u.msg_type = 1;
        u.bds = bds;
        bytes p = sup_peer::build_mac_update(u);
        agent_env::fake_msg m(kA);
        return vxlan_update_sw_installed_macs(&m.msg, opcode, p.data(), (uint32_t)p.size());
    }
    static sup_peer::swbd_macs bd(std::vector<sup_peer::mac_entry> macs, uint32_t flags = 0, uint32_t version = 0)
    {
        sup_peer::swbd_macs b;
        b.swbd = kSwbd;
        b.flags = flags;
        b.version = version;
        // Set even for an empty vector, so the segment then goes out with a list that has no
        // entries rather than with no list.
        b.has_list = true;
        b.macs = std::move(macs);
        return b;
    }
    // The first little-endian word of each bulk install buffer is its entry count. One element per
    // call, in call order, shows how a push was split, such as 50, 50, 20 for 120 MACs.
    static std::vector<uint32_t> batch_counts()
    {
        std::vector<uint32_t> out;
        for (const auto &c : calls_of(KR_OP_UPDATE_BULK_SWINSTALL_MACS)) out.push_back(kr_get_le32(c.sent.data()));
        return out;
    }
    // Asks the data path rather than the agent's own nodes. Zero means that the lookup failed or
    // that the entry has no remote VTEP, which is how the tests recognize a MAC that is not
    // installed.
    uint32_t remote_ip_of(const mac6 &m) const
    {
        uint8_t key[6], e[KR_BD_FT_ENTRY_BUF_SIZE] = {};
        memcpy(key, m.data(), 6);
        uint32_t c1 = 0, c2 = 0;
        if (kr_dpa_call_indirect2(KR_OP_LOOKUP_BD_FT_ENTRY, hwbd_, 0x0B, key, 6, &c1, e, sizeof e, &c2) != 0) return 0;
        return kr_get_le32(e + KR_FTE_REMOTE_VTEP);
    }
    // Counts delete entries over all messages and segments; each comparison adds 1 or 0.
    static size_t deletes_in(const std::vector<sup_peer::mac_update> &us)
    {
        size_t n = 0;
        for (const auto &u : us)
            for (const auto &b : u.bds)
                for (const auto &e : b.macs) n += e.op == VXLAN_MAC_OP_DELETE;
        return n;
    }
    uint32_t hwbd_ = 0;
};

TEST_F(VxlanInstall, RemoteMacsGoToTheDataPathInBatchesOf50ThenOneReport)
{
    std::vector<sup_peer::mac_entry> macs;
    for (uint32_t i = 0; i < 120; i++) macs.push_back(entry(mac_n(i, 0x51), VXLAN_MAC_OP_INSERT));
    macs.push_back(entry(mac_n(0, 0x52), VXLAN_MAC_OP_INSERT, true));   // placed here, unknown: a delete report
    EXPECT_EQ(push(MTS_OPC_RIX_MGR_DNLD_DOV_MAC_UPDATE, {bd(macs)}), 0);
    // 121 entries are pushed but the batches add up to 120, as the native one is left out of the
    // install calls.
    EXPECT_EQ(batch_counts(), (std::vector<uint32_t>{50, 50, 20}));
    for (uint32_t i = 0; i < 120; i++) EXPECT_EQ(remote_ip_of(mac_n(i, 0x51)), kRemoteVtep) << i;
    auto u = reports();
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(deletes_in(u), 1u);
}

// One address from the supervisor to the operator: a remote MAC's VTEP and a
// VTEP of the domain's list, pushed through the agent into the data path,
// are there as the same number (the tunnel destination the segment's frames
// take), answered to the supervisor as it, and printed in the usual form.
TEST_F(VxlanInstall, AVtepAddressIsTheSameAddressInEveryLayer)
{
    struct Case {
        const char *name, *dotted;
        uint32_t ip;
    };
    const Case cases[] = {
        {"private", "10.214.0.1", 0x0AD60001},
        {"every octet distinct", "192.168.7.201", 0xC0A807C9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same MAC, so the second round puts a new VTEP on an address the first
        // has withdrawn.
        const mac6 m = mac_n(0, 0x5A);
        auto e = entry(m, VXLAN_MAC_OP_INSERT);
        e.vtep_addr = v4(c.ip);
        ASSERT_EQ(push(MTS_OPC_RIX_MGR_DNLD_DOV_MAC_UPDATE, {bd({e})}), 0);
        EXPECT_EQ(remote_ip_of(m), c.ip) << "the data path's tunnel destination";

        sup_peer::get_mac_req r;
        r.token = 3;
        r.read_kind = 2;
        const sup_peer::get_mac_rsp p = get_mac(r);
        ASSERT_EQ(p.entries.size(), 1u);
        EXPECT_EQ(p.entries[0].value_157, c.ip) << "the supervisor's answer";
        EXPECT_NE(keltar("show l2 segment 9800").find(std::string(" ") + c.dotted + " "), std::string::npos);

        sup_peer::vtep v;
        v.notif_type = 1;
        v.ip.v4 = c.ip + 1;
        sup_peer::swbd_vteps list;
        list.swbd = kSwbd;
        list.update_type = 1;
        list.has_list = true;
        list.vteps = {v};
        ASSERT_EQ(call(kr_l2_agent_vtep_update, MTS_OPC_RIX_MGR_DNLD_SWBD_VTEP_INFO_UPDATE,
                       sup_peer::build_swbd_vtep_update(0x45, {list})),
                  0);
        uint8_t rec[12] = {};
        ASSERT_EQ(dp(KR_OP_VTEP_GET_NEXT, hwbd_, 3, rec, sizeof rec), 0);
        EXPECT_EQ(kr_get_le32(rec), c.ip + 1) << "the replication copies' destination";
        std::string next = c.dotted;
        next.back()++;
        EXPECT_NE(keltar("show vxlan-vteps").find(next + "(DSN: "), std::string::npos);

        // The MAC and then the VTEP are withdrawn before the next case, whose single read of the
        // VTEP list could otherwise return this round's address.
        e.op = VXLAN_MAC_OP_DELETE;
        ASSERT_EQ(push(MTS_OPC_RIX_MGR_DNLD_DOV_MAC_UPDATE, {bd({e})}), 0);
        v.notif_type = 2;
        list.vteps = {v};
        ASSERT_EQ(call(kr_l2_agent_vtep_update, MTS_OPC_RIX_MGR_DNLD_SWBD_VTEP_INFO_UPDATE,
                       sup_peer::build_swbd_vtep_update(0x46, {list})),
                  0);
    }
}

TEST_F(VxlanInstall, FiftyMacsWithTenVmAddressesEachAreInstalledWhole)
{
    std::vector<sup_peer::mac_entry> macs;
    for (uint32_t i = 0; i < 50; i++) {
        auto e = entry(mac_n(i, 0x53), VXLAN_MAC_OP_INSERT);
        e.vtep_addr = v4(kRemoteVtep + i);
        e.has_ip_list = true;
        // Each MAC has a block of 16 addresses, so even the 12 of the last one overlap no other.
        // For i = 49 they run from 0xC0A80310 to 0xC0A8031B.
        for (uint32_t k = 0; k < (i == 49 ? 12u : 10u); k++) e.vm_ips.push_back(v4(0xC0A80000 + i * 16 + k));
        macs.push_back(e);
    }
    EXPECT_EQ(push(MTS_OPC_RIX_MGR_DNLD_DOV_MAC_UPDATE, {bd(macs)}), 0);
    auto calls = calls_of(KR_OP_UPDATE_BULK_SWINSTALL_MACS);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].status, 0) << "the data path took the length word";
    // A count word and 50 records of 68 bytes, 3404 in all. A record is 28 bytes of fixed fields
    // and ten address slots of 4 bytes.
    ASSERT_EQ(calls[0].sent.size(), 4u + 50 * 68);
    for (uint32_t i = 0; i < 50; i++) {
        SCOPED_TRACE(i);
        // Record 49 starts at 4 + 68 * 49 = 3336 and ends at 3404, the end of the buffer.
        const uint8_t *r = calls[0].sent.data() + 4 + 68 * i;
        EXPECT_EQ(kr_get_le32(r), veth_if(1500));
        EXPECT_EQ(kr_get_le32(r + 4), 1u);
        EXPECT_EQ(kr_get_le32(r + 8), kSwbd);
        EXPECT_EQ(memcmp(r + 12, mac_n(i, 0x53).data(), 6), 0);
        // The count is 10 for the last MAC too, although 12 were pushed: the addresses past the
        // tenth are cut off and the MAC is still installed. The MAC ends at byte 18 and this word
        // starts at 20.
        EXPECT_EQ(kr_get_le32(r + 20), 10u);
        EXPECT_EQ(kr_get_le32(r + 24), kRemoteVtep + i);
        for (uint32_t k = 0; k < 10; k++) EXPECT_EQ(kr_get_le32(r + 28 + 4 * k), 0xC0A80000 + i * 16 + k);
        // The last entry too: the data path read it all.
        EXPECT_EQ(remote_ip_of(mac_n(i, 0x53)), kRemoteVtep + i);
    }
    // The 12 in the message matches the number of addresses pushed for the last MAC, not the ten
    // its record holds.
    EXPECT_TRUE(logged("VXLAN_IP_COUNT_EXCEED vxlan_update_sw_installed_macs: More VM-IP recieved than the supported "
                       "number 12"));
    // Deleted again by the supervisor.
    for (auto &e : macs) e.op = VXLAN_MAC_OP_DELETE;
    EXPECT_EQ(push(MTS_OPC_RIX_MGR_DOV_MAC_UPDATE, {bd(macs)}), 0);
    for (uint32_t i = 0; i < 50; i++) EXPECT_EQ(remote_ip_of(mac_n(i, 0x53)), 0u);
}

TEST_F(VxlanInstall, TheMacVersionFollowsTheOpcodeAndTheEndFlag)
{
    struct Case {
        const char *name;
        uint32_t opcode, flags, version, expect;
    };
    const Case cases[] = {
        {"download, any version", MTS_OPC_RIX_MGR_DNLD_DOV_MAC_UPDATE, kFlagsEnd, 9, 9},
        {"incremental, one more", MTS_OPC_RIX_MGR_DOV_MAC_UPDATE, kFlagsEnd, 5, 5},
        {"incremental, a gap", MTS_OPC_RIX_MGR_DOV_MAC_UPDATE, kFlagsEnd, 7, 4},
        {"without the end flag", MTS_OPC_RIX_MGR_DNLD_DOV_MAC_UPDATE, 0, 9, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set back to 4 for each case, since an accepted push changes it. From 4, an incremental 5
        // is the next version and is taken, while 7 leaves a gap and the 4 stays; a download takes
        // 9 without regard to the old value.
        vxlan_version_node_lookup(kSwbd)->mac_version = 4;
        // A version that is not taken does not fail the push: the handler returns 0 in all four
        // cases.
        EXPECT_EQ(push(c.opcode, {bd({entry(mac_n(1, 0x54), VXLAN_MAC_OP_INSERT)}, c.flags, c.version)}), 0);
        EXPECT_EQ(vxlan_version_node_lookup(kSwbd)->mac_version, c.expect);
    }
}

TEST_F(VxlanInstall, NativeMacsTheHostDoesNotHoldThereAreAnsweredWithDeletes)
{
    // Held on the port the supervisor names: nothing. Unknown: a node
    // reported as a delete and gone on the answer. Held on another port: the
    // entry is skipped and the rest of the push still goes.
    vxlan_mac_node_t *same = node(kSwbd, mac_n(1, 0x55));
    same->ifindex = veth_if(1501);
    vxlan_mac_node_t *other = node(kSwbd, mac_n(2, 0x55));
    other->ifindex = veth_if(1502);
    EXPECT_EQ(push(MTS_OPC_RIX_MGR_DOV_MAC_UPDATE,
                   {bd({entry(mac_n(1, 0x55), VXLAN_MAC_OP_INSERT, true, veth_if(1501)),
                        entry(mac_n(2, 0x55), VXLAN_MAC_OP_INSERT, true, veth_if(1503)),
                        entry(mac_n(3, 0x55), VXLAN_MAC_OP_INSERT, true, veth_if(1504)),
                        entry(mac_n(4, 0x55), VXLAN_MAC_OP_INSERT)})}),
              0);
    EXPECT_EQ(batch_counts(), (std::vector<uint32_t>{1})) << "the remote MAC after the skipped one";
    EXPECT_EQ(remote_ip_of(mac_n(4, 0x55)), kRemoteVtep);
    EXPECT_TRUE(logged("is on another local port, skipped"));
    // Compared whole, not masked: a match on the port must not leave a report flag on the node.
    EXPECT_EQ(same->flags, VXLAN_NODE_LOCAL);
    EXPECT_EQ(other->ifindex, veth_if(1502));
    const vxlan_mac_node_t *made = vxlan_node_lookup(mac_n(3, 0x55).data(), kSwbd);
    ASSERT_NE(made, nullptr);
    // Masked against the whole constant, so every bit in it has to be set while other flags may be
    // set as well.
    EXPECT_EQ(made->flags & VXLAN_NODE_DOV_ONLY, VXLAN_NODE_DOV_ONLY);
    EXPECT_EQ(made->ifindex, veth_if(1504));
    auto u = reports();
    ASSERT_EQ(u.size(), 1u);
    ASSERT_EQ(u[0].bds.size(), 1u);
    ASSERT_EQ(u[0].bds[0].macs.size(), 1u);
    EXPECT_EQ(u[0].bds[0].macs[0].op, VXLAN_MAC_OP_DELETE);
    EXPECT_EQ(u[0].bds[0].macs[0].mac, (sup_peer::mac_addr{0x02, 0, 0x55, 0, 0, 3}));
    // The answer to the delete report is what removes the node, so the pointer in made must not be
    // used from here on.
    EXPECT_EQ(answer(u[0]), 0);
    EXPECT_EQ(vxlan_node_lookup(mac_n(3, 0x55).data(), kSwbd), nullptr);
    expect_counts_consistent();
}

TEST_F(VxlanInstall, DeleteReportsAreFlushedAt300AndAnEmptyPushOnlySendsTheList)
{
    std::vector<sup_peer::mac_entry> macs;
    // 301 unknown native MACs, one more than a full report: the first message takes 300 and the
    // second the one left over.
    for (uint32_t i = 0; i < 301; i++) macs.push_back(entry(mac_n(i, 0x56), VXLAN_MAC_OP_INSERT, true, veth_if(2000 + i)));
    EXPECT_EQ(push(MTS_OPC_RIX_MGR_DOV_MAC_UPDATE, {bd(macs)}), 0);
    auto u = reports();
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(deletes_in({u[0]}), 300u);
    EXPECT_EQ(deletes_in({u[1]}), 1u);
    EXPECT_EQ(count_calls(KR_OP_UPDATE_BULK_SWINSTALL_MACS), 0u) << "native MACs are not installed";

    vxlan_destroy_list();
    vxlan_mac_node_t *n = node(kSwbd, mac_n(7, 0x57));
    vxlan_set_report_dov_flag(n);
    ASSERT_EQ(vxlan_add_node_report_list(n), 0);
    agent_env::clear_records();
    // With no segments in it the push installs nothing, yet it still sends the node put on the
    // report list above.
    EXPECT_EQ(push(MTS_OPC_RIX_MGR_DOV_MAC_UPDATE, {}), 0);
    EXPECT_EQ(reports().size(), 1u);
    EXPECT_EQ(count_calls(KR_OP_UPDATE_BULK_SWINSTALL_MACS), 0u);

    // Refused: a wrong opcode, a payload that does not decode; dropped off the connection.
    agent_env::fake_msg m(kA);
    uint8_t junk[3] = {1, 2, 3};
    EXPECT_EQ(vxlan_update_sw_installed_macs(&m.msg, MTS_OPC_RIX_MGR_RIX_MAC_UPDATE, junk, 3), 1);
    EXPECT_EQ(vxlan_update_sw_installed_macs(&m.msg, MTS_OPC_RIX_MGR_DOV_MAC_UPDATE, junk, 3), 1);
    rix_state = 4;
    // A push dropped in this state returns 0, unlike the refused ones above, so the table lookup
    // is what shows that nothing was installed.
    EXPECT_EQ(push(MTS_OPC_RIX_MGR_DOV_MAC_UPDATE, {bd({entry(mac_n(9, 0x57), VXLAN_MAC_OP_INSERT)})}), 0);
    EXPECT_EQ(remote_ip_of(mac_n(9, 0x57)), 0u);
}

// ---- VM addresses from IP-database notices ----

class VxlanVmIp : public VxlanInstall {
protected:
    void SetUp() override
    {
        VxlanInstall::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(data_path_vtep());
        // A notice names its port by LTL, and the node must get the global index. The port
        // therefore needs its local index in the data path and an acknowledged attach: LTL 50
        // gives lveth_if(50), and the attach ties that to veth_if(610).
        ASSERT_EQ(dp_set32(KR_OP_SET_PORT_IF_INDEX, kLtl, lveth_if(kLtl)), 0);
        attach_acked(kLtl, veth_if(610));
    }
    static constexpr uint32_t kLtl = 50;
    // Builds the 26-byte notice by offset: address at 0, LTL at 4, bridge domain at 12, operation
    // at 18, MAC at 20, the rest zero. Operations 1 and 3 add an address in these tests and 2
    // removes one. A bridge domain of 0 means the fixture's own segment.
    int notice(uint32_t ip, uint8_t op, const mac6 &m, uint32_t hwbd = 0, uint32_t ltl = kLtl) const
    {
        uint8_t n[26] = {};
        kr_put_le32(n, ip);
        kr_put_le32(n + 4, ltl);
        kr_put_le32(n + 12, hwbd != 0 ? hwbd : hwbd_);
        n[18] = op;
        memcpy(n + 20, m.data(), 6);
        return vxlan_ipdbagent_notify_handler(n);
    }
};

TEST_F(VxlanVmIp, NoticesKeepUpToTenAddressesAndReportAtOnce)
{
    const mac6 m = mac_n(1, 0x58);
    EXPECT_EQ(notice(0xC0A80101, 1, m), 0);
    const vxlan_mac_node_t *n = vxlan_node_lookup(m.data(), kSwbd);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->flags & VXLAN_NODE_LOCAL, VXLAN_NODE_LOCAL);
    EXPECT_EQ(n->ifindex, veth_if(610));
    auto u = reports();
    ASSERT_EQ(u.size(), 1u);
    ASSERT_EQ(u[0].bds[0].macs.size(), 1u);
    EXPECT_EQ(u[0].bds[0].macs[0].vm_ips.size(), 1u);
    EXPECT_EQ(answer(u[0]), 0);

    for (uint32_t k = 2; k <= 11; k++) EXPECT_EQ(notice(0xC0A80100 + k, 3, m), 0);
    EXPECT_EQ(n->num_ips, 10u) << "an eleventh is ignored";
    for (const auto &r : reports()) EXPECT_EQ(answer(r), 0);
    EXPECT_EQ(notice(0xC0A80101, 1, m), 0);
    EXPECT_TRUE(reports().empty()) << "a duplicate changes nothing";
    EXPECT_EQ(n->num_ips, 10u);

    // Removing every address: pending, and the next retry tick reports it without addresses.
    for (uint32_t k = 1; k <= 10; k++) EXPECT_EQ(notice(0xC0A80100 + k, 2, m), 0);
    EXPECT_EQ(n->num_ips, 0u);
    EXPECT_EQ(n->flags & VXLAN_NODE_REPORT, VXLAN_NODE_REPORT);
    EXPECT_TRUE(reports().empty()) << "a removal sends nothing itself";
    EXPECT_EQ(vxlan_retry_timer_handler(), 0);
    u = reports();
    ASSERT_EQ(u.size(), 1u);
    ASSERT_EQ(u[0].bds[0].macs.size(), 1u);
    // Losing its addresses does not withdraw the MAC: it is reported as an insert with an empty
    // address list.
    EXPECT_EQ(u[0].bds[0].macs[0].op, VXLAN_MAC_OP_INSERT);
    EXPECT_TRUE(u[0].bds[0].macs[0].vm_ips.empty());
    expect_counts_consistent();
}

TEST_F(VxlanVmIp, NoticesOutsideDistributingSegmentsOrLocalVirtualPortsChangeNothing)
{
    const uint32_t vlan_bd = make_bd(30, 30), plain_seg = make_segment_bd(4801, "plain", 9801);
    // The uplink port gets a valid index, so that its notice is ignored for the kind of port and
    // not for a failed conversion.
    ASSERT_EQ(dp_set32(KR_OP_SET_PORT_IF_INDEX, 17, uplink_if(17)), 0);
    struct Case {
        const char *name;
        uint32_t hwbd, ltl;
    };
    const Case cases[] = {
        {"a VLAN bridge domain", vlan_bd, kLtl},
        {"a segment without MAC distribution", plain_seg, kLtl},
        {"an uplink", 0, 17},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A notice that does not concern the agent is not an error: it returns 0 and makes no
        // node.
        EXPECT_EQ(notice(0xC0A80201, 1, mac_n(5, 0x59), c.hwbd, c.ltl), 0);
        EXPECT_EQ(nodes_in_table(), 0u);
    }
    // A failed notice leaves the node as it was: no address entry left.
    vxlan_mac_node_t *n = node(kSwbd, mac_n(6, 0x59));
    n->ifindex = veth_if(610);
    // The handler needs this call to turn the LTL into an interface index. When it fails the
    // notice returns 1, and the address must not stay on the node that was there before.
    agent_env::failing_ops().insert(KR_OP_GET_PORT_IF_INDEX);
    EXPECT_EQ(notice(0xC0A80202, 1, mac_n(6, 0x59)), 1);
    EXPECT_EQ(n->num_ips, 0u);
    EXPECT_EQ(n->flags, VXLAN_NODE_LOCAL);
    EXPECT_TRUE(logged("VXLAN_LTL_CONV_FAIL vxlan_ipdbagent_notify_handler Conversion of ltl 50 to if index failed"));
}

}  // namespace
