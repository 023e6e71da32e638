// Secure MACs learned and aged, from the data path's notification records to
// the messages each supervisor peer reads: the fan-out over two supervisors,
// the batch, and the entries that send nothing.
#include <cstring>

#include "kr_bytes.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "l2_env.h"

namespace {

using namespace l2_test;
using sup_peer::secure_mac;

// These opcodes pick the messages out of what a supervisor received. read() also chooses its
// parser by them: kLearn goes to the learn parser and any other value to the aged one.
constexpr uint32_t kLearn = 21597, kAged = 25605;

// Builds one learn record as the data path lays it out: little-endian fields at the contract's
// offsets, with zero in the bytes not set here. The interface index put in is the host's own one;
// the agent has to translate it before it reports.
bytes learn_rec(uint32_t ltl, uint32_t if_index, uint16_t vlan, const mac6 &mac)
{
    bytes r(KR_SMAC_LEARN_REC_SIZE, 0);
    kr_put_le32(&r[KR_SMAC_LEARN_LTL], ltl);
    kr_put_le32(&r[KR_SMAC_LEARN_IF_INDEX], if_index);
    kr_put_le16(&r[KR_SMAC_LEARN_VLAN], vlan);
    memcpy(&r[KR_SMAC_LEARN_MAC], mac.data(), 6);
    return r;
}

// The aged record has its own size and offset constants, so it is built apart from learn_rec()
// even though it takes the same four values.
bytes aged_rec(uint32_t ltl, uint32_t if_index, uint16_t vlan, const mac6 &mac)
{
    bytes r(KR_MAC_AGED_NOTIF_SIZE, 0);
    kr_put_le32(&r[KR_MAC_AGED_LTL], ltl);
    kr_put_le32(&r[KR_MAC_AGED_IF_INDEX], if_index);
    kr_put_le16(&r[KR_MAC_AGED_VLAN], vlan);
    memcpy(&r[KR_MAC_AGED_MAC], mac.data(), 6);
    return r;
}

class Smac : public Env {
protected:
    // Port 50 gets both things a report depends on: port security, and an acknowledged attach that
    // gives it the global index veth_if(21). The records are cleared last, so that messages from
    // this preparation are not counted by a test.
    void SetUp() override
    {
        Env::SetUp();
        dov_info *none = nullptr;
        agent_env::supervisors(0, KR_DOV_STATE_MODINS_END, &none, &b);
        psec_on(50);
        attach_acked(50, veth_if(21), true);
        agent_env::clear_records();
    }
    // The messages of 'opcode' each supervisor read, parsed.
    std::vector<secure_mac> read(const mac6 &sup, uint32_t opcode, uint32_t node)
    {
        std::vector<secure_mac> out;
        for (const agent_env::sent_msg &m : take(sup, opcode)) {
            secure_mac s;
            // EXPECT is used because ASSERT cannot stand in a function that returns a value. A
            // message that does not parse is still appended, so the size of the result stays the
            // number of messages taken.
            EXPECT_TRUE(opcode == kLearn ? parse_secure_new_learn(m.payload, &s) : parse_dyn_sec_mac_aged(m.payload, &s));
            EXPECT_EQ(m.dst_node, node);
            EXPECT_EQ(m.dst_sap, 0u);
            out.push_back(s);
        }
        return out;
    }
};

TEST_F(Smac, ALearnGoesToEachSupervisorUnderTheGlobalIndex)
{
    // The record names lveth_if(50) and the message must name veth_if(21), so an index passed
    // through untranslated fails the test.
    bytes r = learn_rec(50, lveth_if(50), 4094, mac_n(1, 0x90));
    EXPECT_EQ(kr_process_smac_new_learn_notif(r.data()), 0);
    for (const auto &[sup, node] : {std::pair{kA, kNodeA}, std::pair{kB, kNodeB}}) {
        std::vector<secure_mac> got = read(sup, kLearn, node);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].if_index, veth_if(21));
        EXPECT_EQ(got[0].vlan, 4094u) << "the VLAN as 32 bits";
        EXPECT_EQ(got[0].mac, mac_n(1, 0x90));
    }
}

TEST_F(Smac, ALearnThatCannotBeReportedSendsNothing)
{
    struct Case {
        const char *name;
        uint32_t ltl, if_index;
        const char *log;
    };
    // Each row fails for one reason. LTL 600 comes with port 50's valid index, and the last row
    // uses the secured port 50 with the index of 52, which has no attach, so it gets past the port
    // check and fails at the translation.
    const Case cases[] = {
        {"a port without port security", 51, lveth_if(51), "ignoring sec new learn notif for ltl 51"},
        {"an LTL above 568", 600, lveth_if(50), "ignoring sec new learn notif for ltl 600"},
        {"no acknowledged attach", 50, lveth_if(52), "Failed to get veth ifdx for lveth ifdx"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        agent_env::clear_records();
        bytes r = learn_rec(c.ltl, c.if_index, 10, mac_n(2, 0x90));
        // The result is not checked; what counts is that neither supervisor gets a message and
        // that the expected log line appears.
        kr_process_smac_new_learn_notif(r.data());
        EXPECT_TRUE(take(kA, kLearn).empty());
        EXPECT_TRUE(take(kB, kLearn).empty());
        EXPECT_TRUE(logged(c.log));
    }
}

TEST_F(Smac, ABatchReportsItsEntriesInOrderAndNoMoreThanTen)
{
    struct Case {
        uint32_t count;
        size_t sent;
    };
    for (Case c : {Case{3, 3}, Case{0, 0}, Case{12, 10}}) {
        SCOPED_TRACE(c.count);
        bytes batch(KR_SMAC_LEARN_BATCH_SIZE, 0);
        kr_put_le32(batch.data(), c.count);
        // All record slots are filled whatever the count says. With a count of 3 or 0 the
        // remaining slots therefore hold valid records, which would show up as extra messages if
        // the count were ignored.
        for (uint32_t i = 0; i < KR_SMAC_LEARN_BATCH_RECS; i++) {
            bytes r = learn_rec(50, lveth_if(50), uint16_t(100 + i), mac_n(i, 0x91));
            // The records follow the 4-byte count without gaps, so record i starts at 4 + i *
            // KR_SMAC_LEARN_REC_SIZE.
            memcpy(&batch[4 + i * KR_SMAC_LEARN_REC_SIZE], r.data(), r.size());
        }
        EXPECT_EQ(kr_process_batched_smac_new_learn_notif(batch.data()), 0);
        for (const auto &[sup, node] : {std::pair{kA, kNodeA}, std::pair{kB, kNodeB}}) {
            std::vector<secure_mac> got = read(sup, kLearn, node);
            ASSERT_EQ(got.size(), c.sent);
            for (size_t i = 0; i < got.size(); i++) {
                // VLAN and MAC are both derived from the slot number, which proves the order: for
                // a count of 12 the ten messages run from VLAN 100 to VLAN 109.
                EXPECT_EQ(got[i].vlan, 100 + i);
                EXPECT_EQ(got[i].mac, mac_n(uint32_t(i), 0x91));
            }
        }
    }
}

TEST_F(Smac, AnAgedEntryIsReportedOnceAsOneEntryUnlessItsPortHasNoAcknowledgedAttach)
{
    bytes r = aged_rec(50, lveth_if(50), 20, mac_n(3, 0x90));
    EXPECT_EQ(kr_process_smac_aged_notfn(r.data()), 0);
    for (const auto &[sup, node] : {std::pair{kA, kNodeA}, std::pair{kB, kNodeB}}) {
        std::vector<secure_mac> got = read(sup, kAged, node);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].count, 1u);
        EXPECT_EQ(got[0].if_index, veth_if(21));
        EXPECT_EQ(got[0].vlan, 20u);
        EXPECT_EQ(got[0].mac, mac_n(3, 0x90));
    }
    // LTL 52 was never attached. The loop above has already taken the first entry's messages, so
    // an empty result here speaks for this record alone.
    bytes none = aged_rec(52, lveth_if(52), 20, mac_n(4, 0x90));
    kr_process_smac_aged_notfn(none.data());
    EXPECT_TRUE(take(kA, kAged).empty());
    EXPECT_TRUE(take(kB, kAged).empty());
}

}  // namespace
