// The MAC flush (148516) over the host's MAC table: what goes and what
// stays in which bridge domains, and which requests are answered.
#include <algorithm>
#include <map>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "l2_env.h"

namespace {

using namespace l2_test;

constexpr uint32_t kSegSwbd = 5000;
const mac6 kNone{};
const char *const kSegName = "seg-flush";

// One domain's entries: a learned one and one of each kind that stays.
struct domain_macs {
    uint32_t hwbd;
    // The third kept entry differs by domain: a private-VLAN one in the two VLAN domains, a remote
    // endpoint's one in the segment.
    mac6 learned, kept[3];
};

class Flush : public Env {
protected:
    void SetUp() override
    {
        Env::SetUp();
        fill_table();
    }
    // Runs from SetUp and again for each case of a table-driven test, so it first forgets the old
    // handles; the caller must have destroyed the old domains. Each domain gets its own tag, 0x80
    // and 0x81 for the VLANs and 0x82 for the segment, which keeps the address sets of the domains
    // apart.
    void fill_table()
    {
        bds_.clear();
        uint8_t tag = 0x80;
        for (uint32_t vlan : {kVlanA, kVlanB}) {
            domain_macs d{make_bd(vlan), mac_n(0, tag), {mac_n(1, tag), mac_n(2, tag), mac_n(3, tag)}};
            add_mac(d.hwbd, d.learned, 50);
            add_mac(d.hwbd, d.kept[0], 50, KR_FTE_F_STATIC);
            add_mac(d.hwbd, d.kept[1], 51, KR_FTE_F_SECURE);
            add_mac(d.hwbd, d.kept[2], 0, KR_FTE_F_PVLAN);
            bds_[vlan] = d;
            tag++;
        }
        domain_macs s{make_distributing_bd(kSegSwbd, 8000, kSegName), mac_n(0, tag),
                      {mac_n(1, tag), mac_n(2, tag), mac_n(3, tag)}};
        add_mac(s.hwbd, s.learned, 52);
        add_mac(s.hwbd, s.kept[0], 52, KR_FTE_F_STATIC);
        add_mac(s.hwbd, s.kept[1], 53, KR_FTE_F_SECURE);
        install_remote_mac(kSegSwbd, s.kept[2], 0x0a000001);
        bds_[kSegSwbd] = s;
    }
    // Returns the handler's own result: 0 where the request was answered, -1 where it was dropped.
    // The default token 0x61 is what the answer has to echo.
    int flush(uint32_t flags, uint32_t vlan, const std::string &name, uint32_t token = 0x61)
    {
        return call(kr_l2_agent_flush_mac, MTS_OPC_L2FMC_FLUSH_BD_MULTI_PORT,
                    sup_peer::build_flush_mac_req(token, flags, 0x1234, vlan, kNone, name));
    }
    std::map<uint32_t, domain_macs> bds_;
};

TEST_F(Flush, TheLearnedEntriesOfTheNamedDomainsGoAndTheOthersStay)
{
    struct Case {
        const char *name;
        uint32_t flags, vlan;
        std::string bd_name;
        std::vector<uint32_t> flushed;
    };
    // With flags 0 the flush covers every domain. With flags 2 it covers only what the VLAN or the
    // name selects, and selecting nothing is still a success with status 0.
    const Case cases[] = {
        {"every domain", 0, 0, "", {kVlanA, kVlanB, kSegSwbd}},
        {"VLAN 10", 2, kVlanA, "", {kVlanA}},
        {"the segment by its name", 2, 0, kSegName, {kSegSwbd}},
        {"a name no domain has", 2, 0, "no-such-bd", {}},
        {"neither VLAN nor name", 2, 0, "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The pass before has removed learned entries, so each row needs a newly built table, and
        // clean records so that its answer is the only one looked at.
        destroy_bds();
        fill_table();
        agent_env::clear_records();
        EXPECT_EQ(flush(c.flags, c.vlan, c.bd_name), 0);
        sup_peer::status_rsp r;
        ASSERT_TRUE(parse_flush_mac_rsp(answer(), &r));
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.token, 0x61u);
        for (const auto &[key, d] : bds_) {
            bool gone = std::find(c.flushed.begin(), c.flushed.end(), key) != c.flushed.end();
            EXPECT_EQ(lookup_mac(d.hwbd, d.learned), !gone) << "learned entry of " << key;
            for (const mac6 &k : d.kept) EXPECT_TRUE(lookup_mac(d.hwbd, k)) << "kept entry of " << key;
        }
    }
    // Read after the loop, so it speaks for the row that ran last; the row with neither VLAN nor
    // name has to stay at the end.
    EXPECT_TRUE(logged("but neither received")) << "the last case";
}

TEST_F(Flush, AVlanWithoutBridgeDomainIsNotAnswered)
{
    // Unlike an unknown name, which is answered with status 0, an unknown VLAN makes the handler
    // fail and send nothing.
    EXPECT_EQ(flush(2, 99, ""), -1);
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(logged("L2INFRA_AG_NO_BD Failed to get HWBD for SWBD 99"));
    for (const auto &[key, d] : bds_) EXPECT_TRUE(lookup_mac(d.hwbd, d.learned)) << key;
}

TEST_F(Flush, AWrongOpcodeIsNotAnswered)
{
    EXPECT_EQ(call(kr_l2_agent_flush_mac, 148515, sup_peer::build_flush_mac_req(1, 0, 0, 0, kNone, "")), -1);
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(logged("L2INFRA_AG_WRONG_OPCODE not MTS_OPC_RIX_MGR_FLUSH_MAC 148515"));
}

}  // namespace
