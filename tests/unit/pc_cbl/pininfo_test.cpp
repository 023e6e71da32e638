// Pinning information (141344): pages of a supervisor's attached virtual
// ports with their sub-group and port channel, from the attach records and
// the data path, as the supervisor peer reads them.
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "cbl_env.h"
#include "kr_bytes.h"
#include "krportagent.h"
#include "running_host.h"
#include "sup_msgs.h"

namespace {

using namespace cbl_test;

constexpr uint32_t kChannel = 3;
constexpr uint32_t kAttached = 12;   // vnics 0..11 attached to A
constexpr uint32_t kOfB = 12;        // vnic 12 attached to B only

class PinningInfo : public Env {
protected:
    static inline uint32_t pc = 0;

    void SetUp() override
    {
        Env::SetUp();
        supervisors(KR_DOV_STATE_MODINS_END, KR_DOV_STATE_MODINS_END);
        if (pc == 0) pc = make_channel(kChannel, {17, 18}, {19});
        cache_channel(kChannel, pc, {17, 18}, {19});
        calls().clear();
    }

    // An attach record of vnic 'port' (LTL 49 + port) with global index
    // veth_if(100 + port), attached for the supervisors named.
    void attach(uint32_t port, bool to_a, bool to_b)
    {
        uint8_t notify[KR_ATTACH_NOTIFY_LEN] = {};
        kr_attach_info *r = kr_create_attach_info(lveth_if(port), notify);
        ASSERT_NE(r, nullptr);
        r->veth_ifindex = veth_if(100 + port);
        ASSERT_EQ(kr_update_dov_attach_info(r), 0);
        int sa = kr_get_dov_att_info_idx(r, kA.data()), sb = kr_get_dov_att_info_idx(r, kB.data());
        ASSERT_GE(sa, 0);
        ASSERT_GE(sb, 0);
        r->slots[sa].current_state = to_a ? KR_ATT_CS_ATTACHED : KR_ATT_CS_PENDING;
        r->slots[sb].current_state = to_b ? KR_ATT_CS_ATTACHED : KR_ATT_CS_PENDING;
        ASSERT_EQ(kr_add_attach_info(r), 0);
        ASSERT_EQ(kr_attach_veth(lveth_if(port), veth_if(100 + port)), 0);
    }

    // Vnic 'port' pinned in the data path: its sub-group and channel.
    static void pin(uint32_t port, uint32_t sgid, uint32_t channel_ltl)
    {
        ASSERT_EQ(dp_u32_in(594, 49 + port, channel_ltl), 0);
        ASSERT_EQ(dp_u32_in(318, 49 + port, sgid), 0);
    }

    std::vector<sup_peer::pinning> page(const mac6 &sup, uint32_t limit, uint32_t after)
    {
        EXPECT_EQ(request(sup, MTS_OPC_VETH_PINNING_INFO, sup_peer::build_pinning_req(limit, after)), 0);
        auto got = take(sup, MTS_OPC_VETH_PINNING_INFO);
        std::vector<sup_peer::pinning> out;
        EXPECT_EQ(got.size(), 1u) << "one answer";
        if (got.size() == 1) {
            EXPECT_TRUE(sup_peer::parse_pinning_rsp(got[0].payload, &out));
        }
        return out;
    }

    void host(uint32_t n_a)
    {
        for (uint32_t p = 0; p < n_a; p++) {
            attach(p, true, false);
            pin(p, p % 2 == 0 ? 0 : 1, p % 3 == 0 ? 0 : pc);   // a sub-group only counts on a channel
        }
        attach(kOfB, false, true);
        pin(kOfB, 0, pc);
    }
};

std::vector<uint32_t> locals(const std::vector<sup_peer::pinning> &p)
{
    std::vector<uint32_t> out;
    for (const auto &e : p) out.push_back(e.local_ifindex);
    return out;
}

std::vector<uint32_t> lveths(uint32_t from, uint32_t to)
{
    std::vector<uint32_t> out;
    for (uint32_t p = from; p < to; p++) out.push_back(lveth_if(p));
    return out;
}

TEST_F(PinningInfo, MaximumZeroListsEveryAttachedPortOfTheSupervisor)
{
    host(kAttached);
    auto all = page(kA, 0, 0);
    EXPECT_EQ(locals(all), lveths(0, kAttached)) << "B's port is not listed";
    for (const auto &e : all) {
        uint32_t p = 0;
        for (uint32_t k = 0; k < kAttached; k++)
            if (lveth_if(k) == e.local_ifindex) p = k;
        SCOPED_TRACE(p);
        EXPECT_EQ(e.global_ifindex, veth_if(100 + p));
        EXPECT_EQ(e.subgroup, p % 3 == 0 ? 32u : p % 2 == 0 ? 0u : 1u);
        EXPECT_EQ(e.port, p % 3 == 0 ? 0u : pc_if(kChannel)) << "0 without a port channel";
    }
    EXPECT_FALSE(logged("Count has exceeded"));
    // B sees only its own.
    EXPECT_EQ(locals(page(kB, 0, 0)), lveths(kOfB, kOfB + 1));
}

TEST_F(PinningInfo, PagesOfFiveFollowOnFromTheLastIndex)
{
    host(kAttached);
    auto first = page(kA, 5, 0);
    EXPECT_EQ(locals(first), lveths(0, 5));
    EXPECT_TRUE(logged("Count has exceeded the max limit that can fit in a single message"));
    auto second = page(kA, 5, first.back().local_ifindex);
    EXPECT_EQ(locals(second), lveths(5, 10));
    auto last = page(kA, 5, second.back().local_ifindex);
    EXPECT_EQ(locals(last), lveths(10, kAttached));
}

TEST_F(PinningInfo, AHostWithoutRecordsAnswersNoEntries)
{
    EXPECT_TRUE(page(kA, 0, 0).empty());
    EXPECT_TRUE(page(kA, 5, 0).empty());
}

TEST_F(PinningInfo, MalformedRequestsAreNotAnsweredOrAnswerEmpty)
{
    host(2);
    // Undecodable: answered with no entries.
    EXPECT_TRUE(page(kA, 0, 0).size() == 2u);
    EXPECT_EQ(request(kA, MTS_OPC_VETH_PINNING_INFO, bytes(7, 0xEE)), 0);
    auto got = take(kA, MTS_OPC_VETH_PINNING_INFO);
    ASSERT_EQ(got.size(), 1u);
    std::vector<sup_peer::pinning> none;
    EXPECT_TRUE(sup_peer::parse_pinning_rsp(got[0].payload, &none));
    EXPECT_TRUE(none.empty());
    // A wrong opcode or no payload: no answer.
    bytes req = sup_peer::build_pinning_req(0, 0);
    EXPECT_EQ(kr_port_veth_pinning_info_req_handler(nullptr, MTS_OPC_VETH_PINNING_INFO + 1, req.data(), (uint32_t)req.size()),
              -1);
    EXPECT_EQ(kr_port_veth_pinning_info_req_handler(nullptr, MTS_OPC_VETH_PINNING_INFO, nullptr, 0), -1);
    EXPECT_TRUE(take(kA, MTS_OPC_VETH_PINNING_INFO).empty());
}

// What the supervisor is told agrees with the operator's view of the data path.
TEST_F(PinningInfo, EntriesAgreeWithKeltarsPinningView)
{
    host(kAttached);
    auto all = page(kA, 0, 0);
    std::string out = krtest::run("KR_HOST_ROOT=" + host_root() + " " + KR_KELTAR + " show pinning 2>&1");
    // Rows: LTL IfIndex PC_LTL DOV_SGID Eff_SGID iSCSI_LTL* Name.
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> view;   // LTL -> {PC LTL, effective sub-group}
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned ltl, pcl, dov, eff, iscsi, ifx;
        if (sscanf(line.c_str(), " %u %x %u %u %u %u", &ltl, &ifx, &pcl, &dov, &eff, &iscsi) == 6) view[ltl] = {pcl, eff};
    }
    ASSERT_EQ(view.size(), 9u) << out;   // A's eight pinned ports and B's
    for (const auto &e : all) {
        SCOPED_TRACE(e.local_ifindex);
        auto v = view.find(kr_ifindex_to_lltl(e.global_ifindex));
        if (v == view.end()) {
            // keltar lists only pinned ports.
            EXPECT_EQ(e.subgroup, 32u) << out;
            EXPECT_EQ(e.port, 0u);
            continue;
        }
        EXPECT_EQ(e.subgroup, v->second.second);
        EXPECT_EQ(e.port, v->second.first == 0 ? 0u : pc_if(kChannel));
        EXPECT_EQ(v->second.first == 0, e.port == 0);
    }
}

}  // namespace
