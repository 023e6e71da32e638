// Static, sticky, private-VLAN and drop MACs from the supervisor (148498,
// 148499), checked in the host's MAC table, in the sender's cache and in the
// answers the supervisor peer reads.
#include <cstring>

#include "kr_bytes.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krpfmagent.h"
#include "krvlan_caches.h"
#include "l2_env.h"

namespace {

using namespace l2_test;
using sup_peer::l2_entry;

// Flags as the supervisor sends them in a request. They are not the flag bits of the host's table,
// which raw_entry holds: kDrop, 0x2000 here, ends up as 0x11 there.
constexpr uint32_t kStatic = 0x10, kSecure = 0x20, kPvlan = 0x200, kDrop = 0x2000;
constexpr uint32_t kPrimary = 30, kSecondary = 31, kSegSwbd = 5000;
// The status the agent answers for an entry it could not program, whether the bridge domain was
// missing or the data path refused the operation.
constexpr uint32_t kFailed = 0x4238000E;

struct raw_entry {
    bool found = false;
    uint32_t ltl = 0, svlan = 0;
    uint8_t flags = 0;
};

// Reads the entry from the data path's table and not from the agent's cache, so a test can tell
// the two apart. 'hwbd' is the hardware bridge domain that make_bd() returns, not the VLAN number.
// The buffer starts zeroed, and the other fields mean something only when 'found' is set.
raw_entry entry_of(uint32_t hwbd, const mac6 &mac)
{
    raw_entry r;
    uint8_t key[6], e[KR_BD_FT_ENTRY_BUF_SIZE] = {};
    memcpy(key, mac.data(), 6);
    uint32_t c1 = 0, c2 = 0;
    r.found = kr_dpa_call_indirect2(KR_OP_LOOKUP_BD_FT_ENTRY, hwbd, 0x0B, key, 6, &c1, e, sizeof e, &c2) == 0;
    r.ltl = kr_get_le32(e + KR_FTE_LTL);
    r.svlan = kr_get_le32(e + KR_FTE_SEC_VLAN);
    r.flags = e[KR_FTE_FLAGS];
    return r;
}

// 'vlan' also carries a segment's software bridge domain, such as 5000. It is narrowed to 16 bits,
// so values above 65535 would wrap.
l2_entry entry(const mac6 &mac, uint32_t vlan, uint32_t if_index, uint32_t flags)
{
    l2_entry e;
    e.mac = mac;
    e.vlan = uint16_t(vlan);
    e.if_index = if_index;
    e.flags = flags;
    return e;
}

class StaticMac : public Env {
protected:
    void SetUp() override
    {
        Env::SetUp();
        vlan_a_ = make_bd(kVlanA);
    }
    void TearDown() override
    {
        // The reconnect mode is held outside the fixture, and the test that enters it does not
        // leave it. It has to be left here, or the next test would find nothing programmed.
        if (kr_hr_mode_is_reconnect()) kr_hr_mode_exit_reconnect();
        Env::TearDown();
    }
    // Sends one request and returns its parsed answer, which has a head result and one row of
    // status and echoed entry for each entry sent. The handler must return 0 and an answer must
    // parse, so this helper suits requests that are expected to be answered, even when single
    // entries fail.
    sup_peer::static_mac_rsp request(uint32_t req_type, const std::vector<l2_entry> &entries, uint32_t token = 0x31)
    {
        sup_peer::static_mac_rsp r;
        EXPECT_EQ(call(kr_l2_agent_rix_static_mac_req, MTS_OPC_RIX_MGR_STATIC_MAC_REQ,
                       sup_peer::build_static_mac_req(req_type, token, entries)),
                  0);
        EXPECT_TRUE(parse_static_mac_rsp(answer(), &r));
        return r;
    }
    // A download is answered with one status for the whole list, unlike a request with its status
    // per entry. The version is fixed at 1 here; the test of bad downloads builds its own
    // payloads.
    sup_peer::status_rsp download(const std::vector<l2_entry> &entries, uint32_t token = 0x32)
    {
        sup_peer::status_rsp r;
        EXPECT_EQ(call(kr_l2_agent_rix_dnld_smlist_cfg, MTS_OPC_RIX_MGR_DNLD_SMLIST_CFG,
                       sup_peer::build_smlist_req(1, token, entries)),
                  0);
        EXPECT_TRUE(parse_smlist_rsp(answer(), &r));
        return r;
    }
    // Whether supervisor A's cache holds 'mac' under 'key'.
    bool cached(uint32_t key, const mac6 &mac)
    {
        // The cache is indexed by a VLAN-like key, not by the hardware bridge domain. A slot
        // without a node means that nothing is cached under that key, which counts as not found.
        kr_vlan_mac_node_t *n = a->cache.vlan_cache.mac[key];
        return n != nullptr && kr_mac_list_find(&n->cached, mac.data()) != 0;
    }
    uint32_t vlan_a_ = 0;
};

TEST_F(StaticMac, AddsAreProgrammedByTheirKind)
{
    // The pair of primary 30 and secondary 31 must be in the data path's table before the request,
    // since that is what leads an entry on VLAN 31 to VLAN 30's domain. No bridge domain is made
    // for 31 itself.
    uint8_t pv[KR_PVLAN_ENTRY_SIZE] = {};
    kr_put_le16(pv + KR_PVLAN_ENTRY_PRIMARY, kPrimary);
    kr_put_le16(pv + KR_PVLAN_ENTRY_VLAN, kSecondary);
    ASSERT_EQ(dp(KR_OP_INSERT_PVLAN_TABLE, 0, 2, pv, sizeof pv), 0);
    const uint32_t primary = make_bd(kPrimary);
    const uint32_t seg = make_segment_bd(kSegSwbd, "seg-s", 7000);
    const mac6 drop = mac_n(1, 0x70), st = mac_n(2, 0x70), sec2 = mac_n(3, 0x70), segm = mac_n(4, 0x70);
    sup_peer::static_mac_rsp r =
        request(1, {entry(drop, kVlanA, uplink_if(17), kDrop), entry(st, kSecondary, uplink_if(18), kStatic),
                    entry(sec2, kSecondary, uplink_if(17), kSecure), entry(segm, kSegSwbd, uplink_if(18), kStatic)});
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.token, 0x31u);
    ASSERT_EQ(r.rows.size(), 4u);
    for (const auto &row : r.rows) EXPECT_EQ(row.first, 0u);
    EXPECT_EQ(r.rows[1].second.mac, st) << "each entry is echoed";

    struct Case {
        const char *name;
        uint32_t hwbd;
        mac6 mac;
        uint32_t ltl, svlan;
        uint8_t flags;
        uint32_t key;
    };
    // The table flags add up from parts seen across these tests: 0x01 static, 0x04 a secondary
    // VLAN is given, 0x08 secure, 0x10 drop. A static entry on VLAN 31 is thus 0x01 + 0x04 = 0x05,
    // a secure one 0x08 + 0x04 = 0x0C, and a drop entry 0x01 + 0x10 = 0x11.
    const Case cases[] = {
        {"drop: LTL 0 whatever the interface", vlan_a_, drop, 0, 0, 0x11, kVlanA},
        {"static on a secondary VLAN, in the primary's domain", primary, st, 18, kSecondary, 0x05, kPrimary},
        {"secure on a secondary VLAN", primary, sec2, 17, kSecondary, 0x0C, kPrimary},
        {"a segment's software bridge domain, cached under 4040", seg, segm, 18, 0, 0x01, 4040},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        raw_entry e = entry_of(c.hwbd, c.mac);
        ASSERT_TRUE(e.found);
        EXPECT_EQ(e.ltl, c.ltl);
        EXPECT_EQ(e.flags, c.flags);
        EXPECT_EQ(e.svlan, c.svlan);
        EXPECT_TRUE(cached(c.key, c.mac));
    }
    auto adds = agent_env::calls_of(KR_OP_ADD_BD_FT_ENTRY);
    ASSERT_EQ(adds.size(), 4u);
    // The add operations come in the order of the request, so index 3 is the segment's entry. The
    // operation is addressed to the hardware domain while its buffer names the software one.
    EXPECT_EQ(adds[3].arg, seg);
    EXPECT_EQ(kr_get_le32(adds[3].sent.data() + KR_FTE_BUF_SWBD), kSegSwbd) << "software bridge domain 5000";
}

TEST_F(StaticMac, APlainStaticEntryIsSkippedInADownloadAndProgrammedByARequest)
{
    const mac6 m = mac_n(5, 0x70);
    // The download comes first, while the table does not hold the address yet. The same entry sent
    // as a request then shows that the skipping belongs to the download and not to the entry.
    sup_peer::status_rsp d = download({entry(m, kVlanA, uplink_if(17), kStatic)});
    EXPECT_EQ(d.status, 0u);
    EXPECT_EQ(d.token, 0x32u);
    EXPECT_FALSE(entry_of(vlan_a_, m).found);
    EXPECT_EQ(agent_env::count_calls(KR_OP_ADD_BD_FT_ENTRY), 0u);
    request(1, {entry(m, kVlanA, uplink_if(17), kStatic)});
    raw_entry e = entry_of(vlan_a_, m);
    EXPECT_TRUE(e.found);
    EXPECT_EQ(e.flags, 0x01);
    EXPECT_EQ(e.ltl, 17u);
}

TEST_F(StaticMac, ADownloadInstallsSecurePvlanAndDropEntries)
{
    const mac6 sec = mac_n(6, 0x70), pv = mac_n(7, 0x70), drop = mac_n(8, 0x70);
    // The private-VLAN and drop entries carry interface index 0 and are installed all the same.
    // The private-VLAN entry gets its own VLAN as the secondary one, hence 0x05, and the secure
    // entry is static as well, 0x01 + 0x08 = 0x09.
    sup_peer::status_rsp d =
        download({entry(sec, kVlanA, uplink_if(17), kSecure), entry(pv, kVlanA, 0, kPvlan), entry(drop, kVlanA, 0, kDrop)});
    EXPECT_EQ(d.status, 0u);
    raw_entry s = entry_of(vlan_a_, sec), p = entry_of(vlan_a_, pv), x = entry_of(vlan_a_, drop);
    EXPECT_EQ(s.flags, 0x09);
    EXPECT_EQ(s.ltl, 17u);
    EXPECT_EQ(p.flags, 0x05);
    EXPECT_EQ(p.svlan, kVlanA);
    EXPECT_EQ(x.flags, 0x11);
}

TEST_F(StaticMac, ADownloadWhoseFirstEntryFailsAnswersTheFailure)
{
    const mac6 bad = mac_n(9, 0x70), good = mac_n(10, 0x70);
    // No bridge domain exists for 77. The failing entry stands first, so the test shows that a
    // later success does not overwrite the failure in the single status.
    sup_peer::status_rsp d =
        download({entry(bad, 77, uplink_if(17), kSecure), entry(good, kVlanA, uplink_if(17), kSecure)});
    EXPECT_EQ(d.status, kFailed);
    EXPECT_TRUE(entry_of(vlan_a_, good).found) << "the second entry is still programmed";
    EXPECT_TRUE(logged("L2INFRA_AG_NO_BD Failed to get HWBD for SWBD 77"));
}

// The request answers a failed entry's own status (the head stays 0), so
// that the supervisor knows which of its entries did not take.
TEST_F(StaticMac, ARequestAnswersAFailedEntryInItsOwnStatus)
{
    const mac6 a1 = mac_n(11, 0x70), a2 = mac_n(12, 0x70), a3 = mac_n(13, 0x70);
    sup_peer::static_mac_rsp r = request(1, {entry(a1, kVlanA, uplink_if(17), kStatic),
                                             entry(a2, 77, uplink_if(17), kStatic),
                                             entry(a3, kVlanA, uplink_if(18), kStatic)});
    EXPECT_EQ(r.result, 0u);
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(r.rows[0].first, 0u);
    EXPECT_EQ(r.rows[1].first, kFailed) << "no bridge domain";
    EXPECT_EQ(r.rows[2].first, 0u);
    // A refused operation counts as well.
    status_of()[KR_OP_ADD_BD_FT_ENTRY] = 1;
    sup_peer::static_mac_rsp f = request(1, {entry(mac_n(14, 0x70), kVlanA, uplink_if(17), kStatic)});
    // Taken out before the ASSERT below, which leaves the test at once when it fails and would
    // keep the refusal in place.
    status_of().erase(KR_OP_ADD_BD_FT_ENTRY);
    ASSERT_EQ(f.rows.size(), 1u);
    EXPECT_EQ(f.rows[0].first, kFailed);
}

TEST_F(StaticMac, ADeleteRemovesTheEntryAsTheRequester)
{
    const mac6 m = mac_n(15, 0x70);
    request(1, {entry(m, kVlanA, uplink_if(17), kStatic)});
    // Without this check the entry's absence after the delete would prove nothing.
    ASSERT_TRUE(entry_of(vlan_a_, m).found);
    request(2, {entry(m, kVlanA, uplink_if(17), kStatic)});
    EXPECT_FALSE(entry_of(vlan_a_, m).found);
    auto del = agent_env::calls_of(KR_OP_REMOVE_BD_FT_ENTRY);
    ASSERT_EQ(del.size(), 1u);
    // The remove operation has to carry kind 1, and the address must leave the agent's cache as
    // well as the host's table.
    EXPECT_EQ(kr_get_le32(del[0].sent.data() + KR_FTE_REMOVE_KIND), 1u);
    EXPECT_FALSE(cached(kVlanA, m));
}

TEST_F(StaticMac, ConversionsSetTheStickySettingThenTheEntry)
{
    psec_on(50);
    const mac6 m = mac_n(16, 0x70);
    // The entry starts as secure but not static, 0x08, on LTL 50, the port that lveth_if(50) in
    // the requests stands for.
    add_mac(vlan_a_, m, 50, KR_FTE_F_SECURE);
    struct Case {
        uint32_t req_type, sticky, op;
        uint8_t flags;
    };
    // The rows build on each other and must stay in this order: type 5 turns 0x08 into 0x09 with
    // sticky setting 1, then type 6 turns that entry back into 0x08 with setting 2.
    const Case cases[] = {{5, 1, KR_OP_CONVERT_DYNAMIC_TO_STATIC, 0x09}, {6, 2, KR_OP_CONVERT_STATIC_TO_DYNAMIC, 0x08}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.req_type);
        agent_env::clear_records();
        sup_peer::static_mac_rsp r = request(c.req_type, {entry(m, kVlanA, lveth_if(50), kSecure)});
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_EQ(r.rows[0].first, 0u);
        std::vector<uint32_t> ops;
        // Other operations are filtered out, so the comparison checks the order of these two and
        // that each is issued once.
        for (const auto &call : calls())
            if (call.op == KR_OP_PS_ENABLE_DISABLE_STICKY_SEC_ADDR_PORT || call.op == c.op) ops.push_back(call.op);
        EXPECT_EQ(ops, (std::vector<uint32_t>{KR_OP_PS_ENABLE_DISABLE_STICKY_SEC_ADDR_PORT, c.op}));
        auto sticky = agent_env::calls_of(KR_OP_PS_ENABLE_DISABLE_STICKY_SEC_ADDR_PORT);
        EXPECT_EQ(sticky[0].arg, 50u);
        EXPECT_EQ(kr_get_le32(sticky[0].sent.data()), c.sticky);
        EXPECT_EQ(entry_of(vlan_a_, m).flags, c.flags);
        // A port without a cache node reads as 0, which matches neither 1 nor 2, so the check
        // fails without following a null pointer.
        EXPECT_EQ(a->cache.intf[50] != nullptr ? a->cache.intf[50]->ps_sticky : 0u, c.sticky) << "cached";
    }
}

TEST_F(StaticMac, AnOtherRequestTypeChangesNothingAndIsAnswered)
{
    const mac6 m = mac_n(17, 0x70);
    // The other tests use types 1 and 2 to add and delete and 5 and 6 to convert. Type 3 is none
    // of these, yet its entry is answered with status 0.
    sup_peer::static_mac_rsp r = request(3, {entry(m, kVlanA, uplink_if(17), kStatic)});
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].first, 0u);
    for (uint32_t op : {17u, 18u, 213u, 214u, 221u}) EXPECT_EQ(agent_env::count_calls(op), 0u) << op;
    EXPECT_FALSE(cached(kVlanA, m));
    // An empty list is answered too, with no rows; request() itself checks that the answer arrives
    // and parses.
    sup_peer::static_mac_rsp empty = request(1, {});
    EXPECT_TRUE(empty.rows.empty());
}

TEST_F(StaticMac, InTheReconnectWindowNothingIsProgrammedAndBothAreAnswered)
{
    ASSERT_EQ(kr_hr_mode_enter_reconnect(), 0);
    const mac6 m = mac_n(18, 0x70), s = mac_n(19, 0x70);
    sup_peer::static_mac_rsp r = request(1, {entry(m, kVlanA, uplink_if(17), kStatic)});
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].first, 0u);
    // The entry is secure on purpose: a plain static one is skipped in a download at any time and
    // would show nothing about the reconnect window. Both answers report success, so only the
    // table and the operation count reveal that nothing was programmed.
    sup_peer::status_rsp d = download({entry(s, kVlanA, uplink_if(17), kSecure)});
    EXPECT_EQ(d.status, 0u);
    EXPECT_FALSE(entry_of(vlan_a_, m).found);
    EXPECT_FALSE(entry_of(vlan_a_, s).found);
    EXPECT_EQ(agent_env::count_calls(KR_OP_ADD_BD_FT_ENTRY), 0u);
}

TEST_F(StaticMac, ABadDownloadIsDroppedWithoutAnswer)
{
    struct Case {
        const char *name;
        uint32_t opcode;
        bytes payload;
        const char *log;
    };
    const l2_entry e = entry(mac_n(20, 0x70), kVlanA, uplink_if(17), kSecure);
    // Each row breaks one check and leaves the rest valid: a whole version 1 payload under the
    // other opcode, 6 bytes under the right opcode, and a whole payload that says version 2.
    const Case cases[] = {
        {"another opcode", 148498, sup_peer::build_smlist_req(1, 1, {e}), "not MTS_OPC_RIX_MGR_DNLD_SMLIST_CFG 148498"},
        {"shorter than 12 bytes", 148499, {0, 0, 0, 1, 0, 54}, "L2INFRA_AG_WRONG_MSG_SIZE Error l2 DPA request, size 6"},
        {"version 2", 148499, sup_peer::build_smlist_req(2, 1, {e}), "Invalid version 2, must be 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        agent_env::clear_records();
        // The handler is called directly because download() expects a result of 0 and an answer,
        // and here there must be neither.
        EXPECT_EQ(call(kr_l2_agent_rix_dnld_smlist_cfg, c.opcode, c.payload), -1);
        EXPECT_TRUE(replies().empty());
        EXPECT_TRUE(logged(c.log));
    }
}

}  // namespace
