// The pending-attach list a supervisor asks for: the attaching records in
// interface order, in pages of the requested count, the detaching records it
// releases on the way, and a request for another module.
#include <cstring>
#include <vector>

#include "ack_env.h"
#include "krport_attach.h"
#include "krportagent.h"
#include "sup_msgs.h"

namespace {

using namespace ack_test;

std::vector<uint32_t> indexes(const std::vector<sup_peer::attach_info> &es)
{
    std::vector<uint32_t> out;
    for (const sup_peer::attach_info &e : es) out.push_back(e.local_ifindex);
    return out;
}

// A record that detaches with its acknowledgements in (or given up).
void detach_done(kr_attach_info *r)
{
    for (dov_att_info &s : r->slots) s.flags &= (uint16_t)~KR_ATT_ACK_PENDING;
}

using Pending = Acks;

TEST_F(Pending, CountZeroListsEveryAttachingRecordInOneAnswer)
{
    kr_attach_info *r0 = attach_vm(0);
    kr_attach_info *r1 = attach_vm(1);
    ack(kA, MTS_OPC_ATTACH_ACK, {entry(r1, kA, veth(21))});
    kr_attach_info *r2 = attach_vm(2);
    r2->desired_state |= KR_ATT_DS_MASKED;
    r2->slots[0].current_state = KR_ATT_CS_ATTACHED;
    kr_attach_info *r3 = attach_vm(3);
    accept(r3, veth(23));
    detach_vm(3);
    detach_done(r3);
    kr_attach_info *r4 = attach_vm(4);
    accept(r4, veth(24));
    detach_vm(4);
    attach_vm(4);
    kr_attach_info *queued = r4->pending_link;
    ASSERT_NE(queued, nullptr);
    detach_done(r4);
    ASSERT_EQ(attach_list_num, 5u);

    Pending::pending_page p = pending(kA, kCard, 0, 0);
    EXPECT_EQ(p.slot, kCard);
    EXPECT_EQ(p.more, 0);
    // The masked record and the detaching one are not listed; the record
    // queued behind the other detaching one took its place and is.
    EXPECT_EQ(indexes(p.entries), (std::vector<uint32_t>{lveth(0), lveth(1), lveth(4)}));
    ASSERT_EQ(p.entries.size(), 3u);
    EXPECT_EQ(p.entries[0].attach_cookie, r0->cookie);
    EXPECT_EQ(p.entries[1].global_ifindex, veth(21));
    EXPECT_EQ(p.entries[2].attach_cookie, queued->cookie);
    EXPECT_EQ(p.entries[0].mac[5], 0);
    EXPECT_EQ(p.entries[2].port_class, KR_PORT_KIND_VM);

    EXPECT_EQ(kr_find_attach_info(lveth(3)), nullptr) << "released";
    EXPECT_EQ(kr_find_attach_info(lveth(4)), queued);
    EXPECT_NE(queued->slots[0].timer, nullptr) << "the promoted attach is offered 5 s later";
    EXPECT_EQ(r2->slots[0].current_state, KR_ATT_CS_PENDING) << "the masked record's slot";
    EXPECT_EQ(attach_list_num, 4u);
}

// The asking supervisor awaits nothing of a detaching record any more: only
// the other supervisor's own pending detach keeps it.
TEST_F(Pending, TheAskingSupervisorsPendingDetachNoLongerKeepsARecord)
{
    kr_attach_info *kept = attach_vm(3);
    accept(kept, veth(23));
    detach_vm(3);
    kr_attach_info *freed = attach_vm(5);
    accept(freed, veth(25));
    detach_vm(5);
    freed->slots[1].flags &= (uint16_t)~KR_ATT_ACK_PENDING;   // B has acknowledged
    ASSERT_NE(freed->slots[0].flags & KR_ATT_ACK_PENDING, 0u);

    Pending::pending_page p = pending(kA, kCard, 0, 0);
    EXPECT_TRUE(p.entries.empty());
    EXPECT_EQ(kr_find_attach_info(lveth(5)), nullptr) << "released";
    ASSERT_EQ(kr_find_attach_info(lveth(3)), kept) << "B still awaits its detach";
    EXPECT_EQ(kept->slots[0].current_state, KR_ATT_CS_PENDING);
    EXPECT_EQ(kept->slots[0].flags & KR_ATT_ACK_PENDING, 0u);
    EXPECT_EQ(kept->slots[0].timer, nullptr);
    EXPECT_NE(kept->slots[1].flags & KR_ATT_ACK_PENDING, 0u);
}

TEST_F(Pending, CountOneReturnsOneRecordPerAnswerWithMoreWhileAnotherFollows)
{
    attach_vm(0);
    attach_vm(1);
    Pending::pending_page p = pending(kA, kCard, 1, 0);
    EXPECT_EQ(indexes(p.entries), (std::vector<uint32_t>{lveth(0)}));
    EXPECT_EQ(p.more, 1);
    p = pending(kA, kCard, 1, lveth(0));
    EXPECT_EQ(indexes(p.entries), (std::vector<uint32_t>{lveth(1)}));
    EXPECT_EQ(p.more, 0);
    p = pending(kA, kCard, 1, lveth(1));
    EXPECT_TRUE(p.entries.empty());
    EXPECT_EQ(p.more, 0);
}

TEST_F(Pending, ARequestForAnotherModuleIsAnsweredWithoutEntries)
{
    attach_vm(0);
    Pending::pending_page p = pending(kA, kCard + 1, 0, 0);
    EXPECT_EQ(p.slot, kCard);
    EXPECT_EQ(p.more, 0);
    EXPECT_TRUE(p.entries.empty());
    EXPECT_TRUE(logged("DPA_INTERNAL_ERR Bad slot in attach_pending_get_info req msg 6 "));
    EXPECT_NE(kr_find_attach_info(lveth(0)), nullptr);
}

TEST_F(Pending, WithoutRecordsTheAnswerIsEmpty)
{
    Pending::pending_page p = pending(kB, kCard, 0, 0);
    EXPECT_EQ(p.slot, kCard);
    EXPECT_TRUE(p.entries.empty());
}

}  // namespace
