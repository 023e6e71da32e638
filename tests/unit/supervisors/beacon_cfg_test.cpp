// The supervisor's beacon configuration and the beacon state answer over a
// scripted port-channel table, decoded back with the message codecs.
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "kr_bytes.h"
#include "krbeacon_cfg.h"
#include "krdov_switchover.h"
#include "kragent.h"
#include "krheap.h"
#include "rix_mgr_codecs.h"
#include "sup_env.h"
#include "tlv_utils.h"

namespace {

// One port channel as beacon_call plays it back: operations 120, 124 and 520 find it by its place
// in b.pc, operation 526 by its ltl. An ltl of 0 marks an entry no test has filled in.
struct channel {
    uint32_t ltl = 0;
    bool asym = true;
    std::map<uint32_t, std::vector<uint32_t>> slots;   // sub-group -> its 8 member words
    std::map<uint32_t, uint32_t> counts;                // sub-group -> member count
    uint32_t beacon_vlan = 0, state_word = 0;
    bool state_fails = false;
};
// The tests write their script here before calling a handler, and configs keeps the raw bytes the
// handler sent. SetUp replaces the whole object, so nothing scripted in one test reaches the next.
struct bdp {
    std::array<channel, 8> pc;
    std::map<uint32_t, uint32_t> ifindex;   // LTL -> interface index
    std::vector<std::vector<uint8_t>> configs;   // operation 521
    uint32_t vlan_525 = 0;
} b;
// The call that was installed before beacon_call; operations not scripted here are passed on to
// it.
kr_agent_dpa_call_fn_t store_call;
std::vector<std::vector<uint8_t>> answers;

// Stands in for the response sender. The payload is copied, so a test can decode it after the
// handler has returned, and the full length is reported as sent.
int answer(mts_msg_t *, const void *payload, uint32_t length)
{
    const uint8_t *p = static_cast<const uint8_t *>(payload);
    answers.emplace_back(p, p + length);
    return (int)length;
}

int put32(void *buf, uint32_t v)
{
    kr_put_le32(static_cast<uint8_t *>(buf), v);
    return 0;
}

// Answers from b: 0 is success, another value is the failure the handler gets to see. The meaning
// of arg depends on the operation: a table entry for 124, 120 and 520, an LTL for 526 and 27.
int beacon_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    uint8_t *p = static_cast<uint8_t *>(buf);
    auto by_ltl = [&](uint32_t ltl) -> channel * {
        // Unfilled entries all have LTL 0, so a search for 0 must find nothing rather than the
        // first of them.
        for (channel &c : b.pc)
            if (c.ltl == ltl && ltl != 0) return &c;
        return nullptr;
    };
    switch (op) {
    // An unfilled entry is a successful read of LTL 0; an index of 8 or more is refused with 4
    // before it can reach past the array.
    case 124: return arg < 8 ? put32(buf, b.pc[arg].ltl) : 4;
    case 526: {
        // An unknown LTL is answered as not asymmetric, not as an error.
        channel *c = by_ltl(arg);
        return put32(buf, c != nullptr && c->asym ? 1 : 0);
    }
    // count() comes first because operator[] would add the unknown LTL to the map.
    case 27: return b.ifindex.count(arg) ? put32(buf, b.ifindex[arg]) : 4;
    case 120:
        memset(p, 0, size);
        for (auto &[sg, n] : b.pc[arg].counts) kr_put_le32(p + 4 * sg, n);
        // The counts take one word per sub-group from byte 0, the members eight words per
        // sub-group from byte 128: sub-group 1, slot 0 lies at 128 + 4 * 8 = 160.
        for (auto &[sg, words] : b.pc[arg].slots)
            for (size_t w = 0; w < words.size(); w++) kr_put_le32(p + 128 + 4 * (sg * 8 + w), words[w]);
        return 0;
    case 520:
        if (b.pc[arg].state_fails) return 1;
        memset(p, 0, size);
        kr_put_le32(p, b.pc[arg].beacon_vlan);
        kr_put_le32(p + 4, b.pc[arg].state_word);
        // Each state word differs from its neighbours, so a shifted copy shows: sub-group 5 must
        // come back as 105.
        for (uint32_t sg = 0; sg < 32; sg++) kr_put_le32(p + 8 + 4 * sg, 100 + sg);
        return 0;
    case 525: return put32(buf, b.vlan_525);
    // The length comes from the call, so comparing the stored bytes also checks the size the
    // handler passed.
    case 521: b.configs.emplace_back(p, p + size); return 0;
    default: return store_call(op, arg, flags, buf, size, count);
    }
}

class Beacon : public Store {
protected:
    void SetUp() override
    {
        Store::SetUp();
        if (kr_agent_heap == nullptr) {
            ASSERT_EQ(kr_agent_heap_init(), 0);
        }
        b = bdp{};
        answers.clear();
        // Saved before the next line replaces it; in the other order store_call would be
        // beacon_call itself and its default case would recurse without end.
        store_call = kr_agent_dpa_call;
        kr_agent_dpa_call = beacon_call;
        kr_pfm_send_response = answer;
    }
    void TearDown() override
    {
        kr_pfm_send_response = kr_agent_send_response;
        Store::TearDown();
    }
    // Channels at entries 1, 4 and 6 are asymmetric; entry 2 is not.
    void three_channels()
    {
        const uint32_t idx[] = {1, 4, 6};
        for (uint32_t k = 0; k < 3; k++) {
            // For k = 1 this fills entry 4: LTL 565, index 0x16000004, member 21 in sub-group 0
            // and 31 in sub-group 1, beacon VLAN 11.
            channel &c = b.pc[idx[k]];
            c.ltl = 561 + idx[k];
            b.ifindex[c.ltl] = 0x16000000 + idx[k];
            c.counts = {{0, 1}, {1, 1}};
            c.slots = {{0, {20 + k}}, {1, {30 + k}}};
            b.ifindex[20 + k] = 0x1a000000 + 20 + k;
            b.ifindex[30 + k] = 0x1a000000 + 30 + k;
            c.beacon_vlan = 10 + k;
        }
        // Entry 2 has a valid LTL and index, so its asym flag is what must keep it out of the
        // answers.
        b.pc[2].ltl = 563;
        b.pc[2].asym = false;
        b.ifindex[563] = 0x16000002;
    }
    // Encodes a request, runs the handler and decodes its answer; index 0 asks for all asymmetric
    // channels. Returns null unless exactly one answer was sent. The caller frees the result on
    // kr_agent_heap.
    rix_mgr_beacon_state_resp_t *query(uint32_t ifindex)
    {
        rix_mgr_beacon_state_req_t q{ifindex};
        uint8_t *buf = nullptr;
        uint32_t alloc = 0, used = 0;
        EXPECT_EQ(rix_mgr_beacon_state_req_to_tlv(&q, &buf, &alloc, 0, &used, 0), 0u);
        fake_msg m(mac6{0x00, 0x50, 0x56, 1, 1, 1});
        EXPECT_EQ(kr_beacon_get_state_handler(&m.msg, 148529, buf, used), 0);
        kr_heap_free(kr_agent_heap, buf);
        if (answers.size() != 1) return nullptr;
        rix_mgr_beacon_state_resp_t *r = nullptr;
        EXPECT_EQ(rix_mgr_beacon_state_resp_to_struct(&r, answers[0].data(), (int32_t)answers[0].size(), 0), 0u);
        answers.clear();
        return r;
    }
};

TEST_F(Beacon, ConfigurationIsProgrammedAndAnsweredWithItsStatus)
{
    rix_mgr_beacon_cfg_t cfg{0x3, 1, 5, 4, 1};
    uint8_t *buf = nullptr;
    uint32_t alloc = 0, used = 0;
    ASSERT_EQ(rix_mgr_beacon_cfg_to_tlv(&cfg, &buf, &alloc, 0, &used, 0), 0u);
    fake_msg m(mac6{0x00, 0x50, 0x56, 1, 1, 1});
    make(mac6{0x00, 0x50, 0x56, 1, 1, 1}, 4);   // the only active supervisor configures
    EXPECT_EQ(kr_beacon_cfg_handler(&m.msg, 148521, buf, used), 0);
    ASSERT_EQ(b.configs.size(), 1u);
    // The first field goes out as four little-endian bytes, the other four as one byte each.
    EXPECT_EQ(b.configs[0], (std::vector<uint8_t>{0x3, 0, 0, 0, 1, 5, 4, 1}));
    ASSERT_EQ(answers.size(), 1u);
    rix_mgr_beacon_cfg_t *got = nullptr;
    ASSERT_EQ(rix_mgr_beacon_cfg_to_struct(&got, answers[0].data(), (int32_t)answers[0].size(), 0), 0u);
    // The request's flags return with the success status added: 0x3 | 0x20 = 0x23.
    EXPECT_EQ(got->flags, 0x23u);
    EXPECT_EQ(got->interval, 5);
    kr_heap_free(kr_agent_heap, got);
    got = nullptr;

    // The data path refusing it: status 0x40 and its result.
    answers.clear();
    // fail_op is read by the store's call, but beacon_call answers 521 itself, so the hook has to
    // be swapped as well.
    dp.fail_op = 521;
    kr_agent_dpa_call = store_call;   // the store's stand-in answers 1 for the failing operation
    EXPECT_EQ(kr_beacon_cfg_handler(&m.msg, 148521, buf, used), 1);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(rix_mgr_beacon_cfg_to_struct(&got, answers[0].data(), (int32_t)answers[0].size(), 0), 0u);
    EXPECT_EQ(got->flags, 0x43u);
    kr_heap_free(kr_agent_heap, got);
    got = nullptr;
    kr_heap_free(kr_agent_heap, buf);

    // A payload that does not decode: status 0x40, the data path untouched.
    answers.clear();
    kr_agent_dpa_call = beacon_call;
    const uint8_t bad[] = {0, 0, 0, 1, 0x00, 0x25, 0x00, 0x09, 1};   // a TLV longer than the payload
    EXPECT_NE(kr_beacon_cfg_handler(&m.msg, 148521, const_cast<uint8_t *>(bad), sizeof bad), 0);
    EXPECT_EQ(kr_beacon_cfg_handler(&m.msg, 148521, nullptr, 0), (int)TLVU_E_INVALID);
    // Still the one from the first call: neither bad payload got as far as operation 521.
    EXPECT_EQ(b.configs.size(), 1u);
    ASSERT_EQ(answers.size(), 2u);
    ASSERT_EQ(rix_mgr_beacon_cfg_to_struct(&got, answers[0].data(), (int32_t)answers[0].size(), 0), 0u);
    // The mask limits the check to the two status bits: 0x40 set, 0x20 clear.
    EXPECT_EQ(got->flags & 0x60u, 0x40u);
    kr_heap_free(kr_agent_heap, got);
    got = nullptr;
}

TEST_F(Beacon, StateOfEveryAsymmetricChannelInIndexOrder)
{
    three_channels();
    b.pc[4].beacon_vlan = 0;   // the channel's own beacon VLAN stands in
    b.vlan_525 = 77;
    rix_mgr_beacon_state_resp_t *r = query(0);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->num_entries, 3u);
    const uint32_t pcs[] = {0x16000001, 0x16000004, 0x16000006};
    const uint32_t vlans[] = {10, 77, 12};
    for (uint32_t k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        const rix_mgr_beacon_state_t &e = r->entries[k];
        EXPECT_EQ(e.port_channel, pcs[k]);
        EXPECT_EQ(e.beacon_vlan, vlans[k]);
        EXPECT_EQ(e.first_members[0], 0x1a000000 + 20 + k);
        // The answer has 16 slots per sub-group where operation 120 has 8, so sub-group 1 starts
        // at 16.
        EXPECT_EQ(e.members[16], 0x1a000000 + 30 + k);   // sub-group 1, slot 0
        EXPECT_EQ(e.first_members[1], 0x1a000000 + 30 + k);
        EXPECT_EQ(e.subgroup_state[5], 105u);
        EXPECT_EQ(e.member_counts[4], 1);   // the counts as bytes: sub-group 1's word
    }
    kr_heap_free(kr_agent_heap, r);

    // One channel asked for by its interface index; one that is no asymmetric
    // channel gets an answer without entries.
    r = query(0x16000004);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->num_entries, 1u);
    EXPECT_EQ(r->entries[0].port_channel, 0x16000004u);
    kr_heap_free(kr_agent_heap, r);
    r = query(0x16000002);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->num_entries, 0u);
    kr_heap_free(kr_agent_heap, r);
}

TEST_F(Beacon, MembersKeepTheirSlotAndUnreadableChannelsAreLeftOut)
{
    three_channels();
    // Sub-group 0 of entry 1: the first slot empty, members in slots 2 and 3.
    b.pc[1].counts[0] = 2;
    b.pc[1].slots[0] = {0, 0, 40, 41};
    b.ifindex[40] = 0x1a000040;
    b.ifindex[41] = 0x1a000041;
    // Operation 520 now fails for entry 6, which leaves entries 1 and 4.
    b.pc[6].state_fails = true;
    rix_mgr_beacon_state_resp_t *r = query(0);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->num_entries, 2u);   // room was made for three
    const rix_mgr_beacon_state_t &e = r->entries[0];
    // The first member is what slot 0 holds, not the first occupied slot: it stays 0 although slot
    // 2 has a member.
    EXPECT_EQ(e.first_members[0], 0u);
    EXPECT_EQ(e.members[0], 0u);
    EXPECT_EQ(e.members[2], 0x1a000040u);
    EXPECT_EQ(e.members[3], 0x1a000041u);
    EXPECT_EQ(r->entries[1].port_channel, 0x16000004u);
    kr_heap_free(kr_agent_heap, r);

    rix_mgr_beacon_state_resp_t *none = nullptr;
    // Without a request the call fails and leaves the result pointer null.
    EXPECT_EQ(kr_beacon_get_state_req(nullptr, 148529, nullptr, &none), -1);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
