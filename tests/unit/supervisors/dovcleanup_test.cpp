// Stale records deleted, protected ones kept, and a record moved to a new MAC.
#include <cstring>

#include "aipc.h"
#include "sup_env.h"

namespace {

const mac6 kPri{0x00, 0x50, 0x56, 0x10, 0x00, 0x01};
const mac6 kSec{0x00, 0x50, 0x56, 0x20, 0x00, 0x02};
const mac6 kOwner{0x00, 0x50, 0x56, 0x30, 0x00, 0x03};
const mac6 kStale{0x00, 0x50, 0x56, 0x40, 0x00, 0x04};
const mac6 kLive{0x00, 0x50, 0x56, 0x50, 0x00, 0x05};
const mac6 kNew{0x00, 0x50, 0x56, 0x60, 0x00, 0x06};

using Cleanup = Store;

TEST_F(Cleanup, OnlyUnprotectedUnreachableRecordsGo)
{
    dp.pri = kPri;
    dp.sec = kSec;
    // Four records in state 0, of which three are protected: by being the primary, the secondary
    // or the configuration owner. Only kStale has no protection, so five records become four.
    for (const mac6 *m : {&kPri, &kSec, &kOwner, &kStale}) make(*m, 0);
    make(kLive, 2);
    memcpy(kr_rix_rt_info.cfg_owner_mac, kOwner.data(), 6);
    kr_cleanup_unused_dovs();
    EXPECT_EQ(kr_int32_list_count(&dov_list), 4u);
    EXPECT_EQ(kr_dov_info_lookup(kStale.data()), nullptr);
    for (const mac6 *m : {&kPri, &kSec, &kOwner, &kLive}) EXPECT_NE(kr_dov_info_lookup(m->data()), nullptr);

    // Removing the owner's configuration declares it failed but keeps it.
    dov_info *live = kr_dov_info_lookup(kLive.data());
    kr_remove_dov_config(kr_dov_info_lookup(kOwner.data()));
    EXPECT_NE(kr_dov_info_lookup(kOwner.data()), nullptr);
    // This frees the record, so the pointer must not be used afterwards; the check looks the MAC
    // up again.
    kr_remove_dov_config(live);
    EXPECT_EQ(kr_dov_info_lookup(kLive.data()), nullptr);
}

TEST_F(Cleanup, MoveCarriesTheRecordToTheNewMac)
{
    dov_info *d = make(kPri, 4, 1);
    kr_set_dov_nodeid_info(d, 1, 0x0301);
    d->hb_credit = 2;
    d->cache.pc_lb.cached = 11;
    // Same MAC and 0xE901, the node id already in use, so the call returns early: the credit stays
    // 2 and no owner is recorded.
    EXPECT_EQ(kr_dov_info_move(d, kr_mac(kPri.data()), 0xE901), 0);   // nothing to change
    EXPECT_EQ(d->hb_credit, 2u);
    EXPECT_TRUE(kr_is_mac_zero(kr_rix_rt_info.cfg_owner_mac));

    // The record itself is kept and only rekeyed, so pointers to it and its cache stay valid. The
    // reported id becomes 0x0401, but role 1 keeps 0xE901 in use, which must now lead to the new
    // MAC. The reachable record gets its credit refilled from 2 to 7.
    ASSERT_EQ(kr_dov_info_move(d, kr_mac(kNew.data()), 0x0401), 0);
    EXPECT_EQ(kr_dov_info_lookup(kPri.data()), nullptr);
    EXPECT_EQ(kr_dov_info_lookup(kNew.data()), d);
    EXPECT_EQ(d->cache.pc_lb.cached, 11u);
    EXPECT_EQ(d->hb_credit, 7u);
    EXPECT_EQ(d->slot_id, 0xE901u);
    EXPECT_EQ(d->orig_slot_id, 0x0401u);
    mac6 dest;
    aipc_get_dest_mac_addrs(0xE901, dest.data());
    EXPECT_EQ(dest, kNew);
    EXPECT_EQ(0, memcmp(kr_rix_rt_info.cfg_owner_mac, kNew.data(), 6));
    EXPECT_EQ(dp.pri, kNew);
    EXPECT_EQ(kr_int32_list_count(&dov_list), 1u);

    // An unreachable record keeps its credit; a record the new MAC had goes.
    dov_info *other = make(kSec, 0, 0);
    d->state = 0;
    d->hb_credit = 1;
    (void)other;
    // The record made for kSec is deleted to free the key, so its pointer is dead after this call.
    ASSERT_EQ(kr_dov_info_move(d, kr_mac(kSec.data()), 0x0501), 0);
    EXPECT_EQ(kr_dov_info_lookup(kSec.data()), d);
    EXPECT_EQ(d->hb_credit, 1u);
    EXPECT_EQ(kr_int32_list_count(&dov_list), 1u);
    EXPECT_EQ(kr_dov_info_move(nullptr, kr_mac(kSec.data()), 1), -1);
}

}  // namespace
