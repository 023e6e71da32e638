// The port VLAN queries: answered from the asking supervisor's cache (its
// temporary lists while it replays), from the real data path when the cache
// is off or the sender, its record or the port's node is unknown, and -1 for
// bad arguments and for a data path that cannot answer.
#include <optional>

#include "kr_bytes.h"
#include "pv_env.h"

namespace {

using namespace pv_test;

// Ports 60, 61 and 62 differ in what is known of them: 60 has lists in the cache and VLANs in the
// data path, 61 only a native VLAN in the cache, 62 only VLANs in the data path. 555 is left
// unmade, so the data path refuses to answer for it.
constexpr uint32_t kVeth = 60, kListless = 61, kUnheld = 62, kNoPort = 555;
using vlist = std::vector<uint32_t>;

const uint8_t kZeros[6] = {}, kOnes[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const uint8_t kStranger[6] = {0x00, 0x50, 0x56, 0x33, 0x44, 0x09};

// The cache and the data path disagree about port 60: the cache lists 10, 20 and 30, the data path
// lists 40. The VLANs returned therefore show which of the two was read.
class VlanQueries : public PortVlan {
protected:
    void SetUp() override
    {
        PortVlan::SetUp();
        for (uint32_t ltl : {kVeth, kListless, kUnheld}) make_port(ltl);
        // The data path: ports 60 and 62 trunks forwarding on VLAN 40.
        create_vlans({40});
        for (uint32_t ltl : {kVeth, kUnheld}) {
            ASSERT_EQ(set32(32, ltl, 1), 0);
            forward(ltl, 40);
        }
        dp_vlans = members(vlan_bitmap(595, kVeth), 0);
        ASSERT_EQ(std::count(dp_vlans.begin(), dp_vlans.end(), 40u), 1);
        int st = 0;
        get32(670, kNoPort, &st);
        ASSERT_NE(st, 0) << "LTL " << kNoPort << " is no port";
        // The supervisor's cache: another view of port 60.
        s = record(1, KR_DOV_STATE_MODINS_END);
        ASSERT_NE(s, nullptr);
        memcpy(kr_rix_rt_info.cfg_owner_mac, s->mac, 6);
        native(s, kVeth, 10);
        // List kind 11 feeds the VLAN list query and 12 the private-VLAN query. VLAN 30 is in
        // both, which gives the single-VLAN query an overlap to decide; 35 is in the second alone.
        list(s, kVeth, 11, {10, 20, 30});
        list(s, kVeth, 12, {30, 35});
        // A native VLAN alone is enough to give port 61 a node, while its two lists stay unset.
        native(s, kListless, 10);
        clear_records();
    }
    void TearDown() override
    {
        kr_rix_rt_info.cache_on = 1;
        PortVlan::TearDown();
    }

    void replaying(std::initializer_list<uint32_t> vlans_resent, std::initializer_list<uint32_t> pvlans_resent)
    {
        // The state changes first, so that the two lists below land in the temporary lists; in the
        // other order they would replace the ones SetUp stored.
        s->state = KR_DOV_STATE_MODINS_START;
        list(s, kVeth, 11, vlans_resent);
        list(s, kVeth, 12, pvlans_resent);
        clear_records();
    }

    size_t dp_calls(uint32_t op) const
    {
        return (size_t)std::count_if(calls().begin(), calls().end(), [&](const dp_call &c) { return c.op == op; });
    }

    dov_info *s = nullptr;
    vlist dp_vlans;
};

// Who asks, as the queries see it.
enum class asker { sender, zeros, ones, stranger, no_frame };

struct asked {
    // A message without a frame takes the last branch and is built with the stranger's MAC; its
    // frame pointer is then cleared, so that address plays no part.
    explicit asked(asker who, const dov_info *s)
        : m(who == asker::sender     ? s->mac
            : who == asker::zeros    ? kZeros
            : who == asker::ones     ? kOnes
                                     : kStranger)
    {
        if (who == asker::no_frame) m.msg.pak = nullptr;
    }
    msg_from m;
};

TEST_F(VlanQueries, ListsComeFromTheSendersCacheOrElseTheDataPath)
{
    struct Case {
        const char *name;
        asker who;
        uint32_t ltl;
        bool cache_on;
        int result;
        std::optional<vlist> vlans, pvlans;   // none: the data path's answer
        const char *message;
    };
    // In the expected lists {} is an empty optional, meaning the data path's answer, while vlist{}
    // is a present but empty list that the query must return.
    const Case cases[] = {
        {"the sender's cached lists", asker::sender, kVeth, true, 0, vlist{10, 20, 30}, vlist{30, 35}, nullptr},
        {"a node that never held a list: empty, not the data path", asker::sender, kListless, true, 0, vlist{},
         vlist{}, nullptr},
        {"the cache off", asker::sender, kVeth, false, 0, {}, {}, nullptr},
        {"a frame from MAC zeros", asker::zeros, kVeth, true, 0, {}, {}, "mts_mac_saddr_get() failed"},
        {"a frame from MAC ones", asker::ones, kVeth, true, 0, {}, {}, "mts_mac_saddr_get() failed"},
        {"a message without a frame", asker::no_frame, kVeth, true, 0, {}, {}, "mts_mac_saddr_get() failed"},
        {"an unknown sender", asker::stranger, kVeth, true, 0, {}, {}, "DOV Info NULL for 00:50:56:33:44:09"},
        {"a port the sender holds no node for", asker::sender, kUnheld, true, 0, {}, {}, "intf cache NULL for ltl 62"},
        {"the data path cannot answer", asker::sender, kNoPort, false, -1, vlist{}, vlist{}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_rix_rt_info.cache_on = c.cache_on ? 1 : 0;
        asked q(c.who, s);
        std::vector<uint8_t> dp_pvlans;
        if (c.ltl != kNoPort) dp_pvlans = vlan_bitmap(533, c.ltl);
        clear_records();
        // Starts with VLAN 7, which is in none of the cached lists, so a query that only added
        // bits is noticed. The failing case expects an empty list: the buffer is cleared even when
        // the result is -1.
        bmp4096_t got = vlans({7});
        EXPECT_EQ(kr_get_port_cbl_state_list_cache(&q.m.msg, c.ltl, &got), c.result);
        // value_or evaluates its argument whether or not c.vlans is set, so vlan_bitmap runs in
        // every case. The count of operation 595 below still expects 0 for a cached answer, so
        // such a read is not among the recorded calls.
        EXPECT_EQ(members(&got), c.vlans.value_or(members(vlan_bitmap(595, c.ltl), 0)));
        const bool asks_dp = !c.vlans || c.result != 0;
        EXPECT_EQ(dp_calls(595), asks_dp ? 1u : 0u);
        bmp4096_t pgot = vlans({7});
        EXPECT_EQ(kr_get_port_pvlan_promiscuous_list_cache(&q.m.msg, c.ltl, &pgot), c.result);
        EXPECT_EQ(members(&pgot), c.pvlans.value_or(members(dp_pvlans, 0)));
        EXPECT_EQ(dp_calls(533), asks_dp ? 1u : 0u);
        for (const dp_call &k : calls()) {
            EXPECT_EQ(k.arg, c.ltl);
            EXPECT_EQ(k.flags, 7u);
            EXPECT_EQ(k.sent.size(), 516u);
        }
        if (c.message != nullptr) {
            EXPECT_EQ(count_logged(c.message), 2u);
        }
        EXPECT_EQ(count_logged("Cache Read bypassed, reading from DP"), asks_dp ? 2u : 0u);
    }
    // clear_records empties the log in each case, so these two lines can only come from the last
    // one. The case for port 555 has to stay at the end of the table.
    EXPECT_TRUE(logged("PORT_VLAN_LTL_ERROR Failed (4) to get LTL's (555) VLAN List"));
    EXPECT_TRUE(logged("PORT_PVLAN_LTL_ERROR Failed (4) to get LTL's (555) PVLAN TRUNK PROM List"));
}

// SetUp stored lists for this port, but during the replay only the re-sent ones count. An empty
// re-sent private list gives an empty answer; the older 30 and 35 do not fill the gap.
TEST_F(VlanQueries, AReplayingSenderIsAnsweredWithWhatItResentSoFar)
{
    replaying({20, 50}, {});
    msg_from m(s->mac);
    bmp4096_t got = vlans({}), pgot = vlans({7});
    EXPECT_EQ(kr_get_port_cbl_state_list_cache(&m.msg, kVeth, &got), 0);
    EXPECT_EQ(members(&got), (vlist{20, 50}));
    EXPECT_EQ(kr_get_port_pvlan_promiscuous_list_cache(&m.msg, kVeth, &pgot), 0);
    EXPECT_EQ(members(&pgot), vlist{});
    // State and flags start at 9 so that a written 0 can be seen. VLAN 30 was in both stored lists
    // and is in neither re-sent one, which is a successful answer of state 0 and not an error.
    kr_port_cbl_state_rec_t rec{30, 9, 0, 9};
    EXPECT_EQ(kr_get_port_cbl_state_cache(&m.msg, kVeth, &rec), 0);
    EXPECT_EQ(rec.state, 0) << "30 not re-sent yet";
    EXPECT_TRUE(calls().empty());
}

// A refused argument costs no data path call and leaves VLAN 7 in the buffer. A failing data path
// differs: there the caller gets -1 and a cleared buffer.
TEST_F(VlanQueries, BadArgumentsLeaveTheCallersBufferAlone)
{
    msg_from m(s->mac);
    bmp4096_t got = vlans({7});
    EXPECT_EQ(kr_get_port_cbl_state_list_cache(&m.msg, 569, &got), -1);
    EXPECT_EQ(members(&got), vlist{7});
    EXPECT_EQ(kr_get_port_pvlan_promiscuous_list_cache(&m.msg, 569, &got), -1);
    EXPECT_EQ(members(&got), vlist{7});
    EXPECT_EQ(kr_get_port_cbl_state_list_cache(nullptr, kVeth, &got), -1);
    EXPECT_EQ(kr_get_port_pvlan_promiscuous_list_cache(&m.msg, kVeth, nullptr), -1);
    EXPECT_EQ(members(&got), vlist{7});
    kr_port_cbl_state_rec_t rec{10, 9, 0, 9};
    EXPECT_EQ(kr_get_port_cbl_state_cache(&m.msg, 569, &rec), -1);
    EXPECT_EQ(kr_get_port_cbl_state_cache(nullptr, kVeth, &rec), -1);
    EXPECT_EQ(rec.state, 9);
    EXPECT_EQ(rec.flags, 9);
    EXPECT_EQ(kr_get_port_cbl_state_cache(&m.msg, kVeth, nullptr), -1);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(logged("kr_get_port_cbl_state_list_cache("));
    EXPECT_TRUE(logged(") : Invalid Interface RID : 569"));
    EXPECT_TRUE(logged("NULL Args"));
}

// The VLAN list wins over the private one: 30 is in both and comes back with flags 0, 35 is only
// in the private list and comes back with KR_PORT_CBL_PVLAN. A VLAN in neither is still a success,
// with state 0.
TEST_F(VlanQueries, OneVlansStateComesFromTheListsOrTheDataPath)
{
    struct Case {
        const char *name;
        asker who;
        uint32_t ltl;
        uint16_t vlan;
        bool cache_on;
        int result;
        uint8_t state;
        uint16_t flags;
        bool asks_dp;
    };
    // 4101 is the highest VLAN accepted and 4102 the first refused. A refusal leaves the 9s in the
    // record, whereas a data path failure returns -1 with state and flags set to 0.
    const Case cases[] = {
        {"in the VLAN list", asker::sender, kVeth, 10, true, 0, 1, 0, false},
        {"in the private-VLAN list only", asker::sender, kVeth, 35, true, 0, 1, KR_PORT_CBL_PVLAN, false},
        {"in both lists", asker::sender, kVeth, 30, true, 0, 1, 0, false},
        {"in neither", asker::sender, kVeth, 99, true, 0, 0, 0, false},
        {"VLAN 4101: in no list", asker::sender, kVeth, 4101, true, 0, 0, 0, false},
        {"VLAN 4102: refused", asker::sender, kVeth, 4102, true, -1, 9, 9, false},
        {"the cache off: forwarding in the data path", asker::sender, kVeth, 40, false, 0, 1, 0, true},
        {"the cache off: not forwarding in the data path", asker::sender, kVeth, 41, false, 0, 0, 0, true},
        {"an unknown sender: the data path", asker::stranger, kVeth, 40, true, 0, 1, 0, true},
        {"a port the sender holds no node for", asker::sender, kUnheld, 40, true, 0, 1, 0, true},
        {"the data path cannot answer", asker::sender, kNoPort, 40, true, -1, 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_rix_rt_info.cache_on = c.cache_on ? 1 : 0;
        asked q(c.who, s);
        clear_records();
        kr_port_cbl_state_rec_t rec{c.vlan, 9, 0, 9};
        EXPECT_EQ(kr_get_port_cbl_state_cache(&q.m.msg, c.ltl, &rec), c.result);
        EXPECT_EQ(rec.vlan, c.vlan);
        EXPECT_EQ(rec.state, c.state);
        EXPECT_EQ(rec.flags, c.flags);
        ASSERT_EQ(dp_calls(96), c.asks_dp ? 1u : 0u);
        if (c.asks_dp) {
            EXPECT_EQ(calls()[0].arg, c.ltl);
            EXPECT_EQ(calls()[0].flags, 3u);
            // The VLAN goes out low byte first, so 40 becomes 0x28, 0x00. The other four bytes are
            // 0: the 9s in the caller's state and flags are not sent.
            EXPECT_EQ(calls()[0].sent, (std::vector<uint8_t>{(uint8_t)(c.vlan & 0xff), (uint8_t)(c.vlan >> 8), 0, 0, 0, 0}));
        }
    }
    EXPECT_TRUE(logged("PORT_CBL_STATE_ERR Failed (4) to get LTL's (555) state on vlan 40"));
}

// This query takes a supervisor's MAC instead of a message and does not fall back on the data
// path: a missing record, a missing node or a bad LTL gives -1 and leaves the 777 in place.
TEST_F(VlanQueries, NativeVlanComesFromTheNamedSupervisorsCacheOnly)
{
    struct Case {
        const char *name;
        const uint8_t *mac;
        uint32_t ltl;
        bool cache_on;
        int result;
        uint16_t vlan;
    };
    const Case cases[] = {
        {"cached", s->mac, kVeth, true, 0, 10},
        {"cached, with the cache off all the same", s->mac, kVeth, false, 0, 10},
        {"an unknown supervisor", kStranger, kVeth, true, -1, 777},
        {"no node", s->mac, kUnheld, true, -1, 777},
        {"LTL 569", s->mac, 569, true, -1, 777},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_rix_rt_info.cache_on = c.cache_on ? 1 : 0;
        uint16_t vlan = 777;
        EXPECT_EQ(kr_get_interface_vlan_cache(kr_mac(c.mac), c.ltl, &vlan), c.result);
        EXPECT_EQ(vlan, c.vlan);
    }
    EXPECT_EQ(kr_get_interface_vlan_cache(kr_mac(s->mac), kVeth, nullptr), -1);
    // Replaying: what it re-sent, 0 before it did.
    s->state = KR_DOV_STATE_MODINS_START;
    uint16_t vlan = 777;
    EXPECT_EQ(kr_get_interface_vlan_cache(kr_mac(s->mac), kVeth, &vlan), 0);
    EXPECT_EQ(vlan, 0);
    // Sent during the replay, so it sets the temporary value; the 10 from SetUp stopped being
    // visible when the state changed.
    native(s, kVeth, 11);
    EXPECT_EQ(kr_get_interface_vlan_cache(kr_mac(s->mac), kVeth, &vlan), 0);
    EXPECT_EQ(vlan, 11);
    EXPECT_TRUE(calls().empty());
}

}  // namespace
