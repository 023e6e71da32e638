// The feature, service, tag, multi-MAC and LISP items with real supervisor
// records: an update from a replaying sender goes to the temporary value,
// from the owner or a sender not allowed to the cached value, with the
// answers the message handlers program by.
#include <cstring>
#include <string>
#include <vector>

#include "cache_env.h"
#include "krintf_cache.h"

namespace {

using namespace cache_test;

// One interface node serves the whole table. The number is the key that send() passes with each
// item and the index at which the node is then looked up in cache.intf.
constexpr uint32_t kVeth = 100;

// One item and where it lives in an interface node. The two offsets and the size let a single loop
// check fields of unlike types as raw bytes. The value sent and the bytes wanted are kept apart
// because they can differ in length.
struct update_case {
    const char *name;
    uint32_t sub_type;
    std::vector<uint8_t> value;   // as the handler passes it
    size_t off_cached, off_temp, size;
    std::vector<uint8_t> want;    // what the node keeps
};

// Copies the object as it lies in memory, padding included, so T has to be trivially copyable.
template <typename T>
std::vector<uint8_t> bytes(const T &v)
{
    std::vector<uint8_t> b(sizeof v);
    memcpy(b.data(), &v, sizeof v);
    return b;
}

// Expands to the last three positional initialisers before the wanted bytes: cached offset,
// temporary offset, size. The size is taken from the cached member alone and used for both, so the
// two members must be equally large.
#define AT(c, t) offsetof(intf_cache, c), offsetof(intf_cache, t), sizeof(intf_cache::c)

const std::vector<update_case> &update_cases()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const std::vector<update_case> v = [] {
        kr_loop_detect_cfg_t loop{};
        loop.proto_mask = 0x03;
        loop.port = 4000;
        kr_port_lisp_cfg_t lisp{0x201, 0x0a000001, 0xffffff00};
        kr_svcbind_cfg_t bind{};
        bind.ltl = kVeth;
        bind.valid = 1;
        bind.sp_tbl_indx = 12;
        return std::vector<update_case>{
            {"port LISP", 35, bytes(lisp), AT(port_lisp, temp_port_lisp), bytes(lisp)},
            {"iSCSI multipath", 36, bytes(7u), AT(iscsi_mp, temp_iscsi_mp), bytes(7u)},
            {"UUFB override", 37, bytes(1u), AT(uufb_override, temp_uufb_override), bytes(1u)},
            {"layer-2 LISP", 38, bytes(1u), AT(l2lisp_enable, temp_l2lisp_enable), bytes(1u)},
            {"layer-3 service", 52, bytes(1u), AT(l3vnservice_enable, temp_l3vnservice_enable), bytes(1u)},
            {"automatic static MAC learning", 50, bytes(1u), AT(auto_smac_learning, temp_auto_smac_learning), bytes(1u)},
            {"loop detection disable", 51, bytes(loop), AT(loop_detect, temp_loop_detect), bytes(loop)},
            {"service organisation", 57, {1}, AT(vns_org, temp_vns_org), {1}},
            {"service binding", 58, bytes(bind), AT(svcbind, temp_svcbind), bytes(bind)},
            {"security group tag", 61, bytes((uint16_t)4001), AT(sgt, temp_sgt), bytes((uint16_t)4001)},
            // 16 bits arrive; the low 8 are kept.
            {"multi-MAC capable", 64, bytes((uint16_t)0x1ff), AT(multi_mac_capable, temp_multi_mac_capable), {0xff}},
        };
    }();
    return v;
}
#undef AT

std::vector<uint8_t> at(const intf_cache *n, size_t off, size_t size)
{
    const auto *p = reinterpret_cast<const uint8_t *>(n) + off;
    return {p, p + size};
}

// The interface nodes of both supervisors are deleted before the base class tears down the objects
// that hold them.
class PortFeatRecords : public Cache {
protected:
    void TearDown() override
    {
        kr_intf_delete_cache(&a->cache);
        kr_intf_delete_cache(&b->cache);
        Cache::TearDown();
    }
};

TEST_F(PortFeatRecords, UpdatesGoToTheTemporaryValueWhileReplayingElseToTheCachedOne)
{
    for (const update_case &u : update_cases()) {
        for (const sender_case &s : kItemSenders) {
            SCOPED_TRACE(std::string(u.name) + ", " + s.name);
            // Both caches start empty in each round. Otherwise a value left by the previous sender
            // would spoil the comparison with zero.
            kr_intf_delete_cache(&a->cache);
            kr_intf_delete_cache(&b->cache);
            b->state = s.b_state;
            owner(s.replay ? kB : kA);
            // Compares addresses, not MAC bytes, so a sender row has to point at kA itself to be
            // checked in cache a.
            dov_info *d = s.from == &kA ? a : b;
            EXPECT_EQ(send(*s.from, KR_CFG_TYPE_INTF, u.value.data(), u.sub_type, kVeth), s.answer);
            intf_cache *n = d->cache.intf[kVeth];
            ASSERT_NE(n, nullptr);
            // The value that was not the target must still be all zero, which shows that an item
            // is stored in one place and not in both.
            std::vector<uint8_t> zero(u.size, 0);
            if (s.replay) {
                EXPECT_EQ(at(n, u.off_temp, u.size), u.want);
                EXPECT_EQ(at(n, u.off_cached, u.size), zero);
                // The item's sub-type is its bit number in the bitmap. The bit and the touched
                // flag are expected for a replaying sender only; the other branch wants both
                // clear.
                EXPECT_TRUE(bmp4096_is_bit_set(&n->processed, (int)u.sub_type));
                EXPECT_EQ(n->flags & KR_INTF_NODE_TOUCHED, KR_INTF_NODE_TOUCHED);
            } else {
                EXPECT_EQ(at(n, u.off_cached, u.size), u.want);
                EXPECT_EQ(at(n, u.off_temp, u.size), zero);
                EXPECT_FALSE(bmp4096_is_bit_set(&n->processed, (int)u.sub_type));
                EXPECT_EQ(n->flags, 0);
            }
        }
    }
    // The loops do not clear the call list, so one check at the end is enough.
    for (const dp_call &c : calls()) EXPECT_NE(c.op, 363u) << "recording an item programs nothing";
}

}  // namespace
