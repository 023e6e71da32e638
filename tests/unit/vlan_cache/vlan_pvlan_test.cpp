// The private-VLAN row against the real data path: node life by the values it
// holds, the differences apply and switch program, refused items, and the
// layer-2 agent's primary lookup.
#include <cstring>

#include "kr_bytes.h"
#include "kr_upacket.h"
#include "krdpa_indirect.h"
#include "vlan_env.h"

namespace {

using namespace vlan_test;

// The 8-byte records of 360 and 149 as sent, in order.
struct sent_rec {
    uint32_t op;
    uint16_t a, b;
    uint32_t c;
    bool operator==(const sent_rec &) const = default;
};
std::vector<sent_rec> pvlan_calls()
{
    std::vector<sent_rec> out;
    for (const dp_call &c : calls())
        if ((c.op == 360 || c.op == 149) && c.sent.size() == 8)
            out.push_back({c.op, kr_get_le16(&c.sent[0]), kr_get_le16(&c.sent[2]), kr_get_le32(&c.sent[4])});
    return out;
}

class PrivateVlans : public VlanRows {};

TEST_F(PrivateVlans, ItemsAndNodeLife)
{
    struct Case {
        const char *name;
        uint32_t state;
        uint32_t vlan;
        uint32_t sub;      // 1 type, 2 association, 3 unknown
        uint16_t value;
        int answer;
        bool node_kept;
    };
    const Case cases[] = {
        {"association 0 from the owner: stored, the node holds only defaults and goes", KR_DOV_STATE_MODINS_END, 200, 2,
         0, 0, false},
        {"the same while replaying: the node stays", KR_DOV_STATE_MODINS_START, 200, 2, 0, 1, true},
        {"a type from the owner", KR_DOV_STATE_MODINS_END, 200, 1, 4, 0, true},
        {"an unknown sub type", KR_DOV_STATE_MODINS_END, 200, 3, 9, -1, false},
        {"a VLAN past the node table is refused", KR_DOV_STATE_MODINS_END, 4102, 1, 4, 1, false},
        {"so is one far past it", KR_DOV_STATE_MODINS_END, 60000, 2, 5, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dov_info *s = record(1, c.state);
        kr_cfg_spec_t item{};
        item.cfg_type = KR_CFG_TYPE_PVLAN;
        item.ltl_or_vlan = c.vlan;
        item.sub_type = c.sub;
        uint8_t type = (uint8_t)c.value;
        uint16_t primary = c.value;
        item.value = c.sub == 1 ? static_cast<const void *>(&type) : &primary;
        memcpy(item.mac, s->mac, 6);
        EXPECT_EQ(kr_pvlan_update_cache(&s->cache, &item), c.answer);
        bool kept = c.vlan < KR_VLAN_CACHE_NODES && s->cache.vlan_cache.pvlan[c.vlan] != nullptr;
        EXPECT_EQ(kept, c.node_kept);
        if (c.vlan > KR_VLAN_CACHE_MAX_INDEX) {
            EXPECT_TRUE(logged("refused"));
        }
        drop(s);
    }
}

TEST_F(PrivateVlans, ApplyProgramsTheDifferencesOfTheReplay)
{
    dov_info *s = record(1, KR_DOV_STATE_MODINS_END);
    // Before the replay: 301 isolated in primary 300; 400 a primary; 500 community of 300.
    pvlan_type(s, 301, 4);
    pvlan_assoc(s, 301, 300);
    pvlan_type(s, 400, 3);
    pvlan_type(s, 500, 5);
    pvlan_assoc(s, 500, 300);
    // Insertion start drops whatever an earlier replay left.
    kr_dov_cache_temp_cleanup(&s->cache, 0);
    s->state = KR_DOV_STATE_MODINS_START;
    // 301 not re-sent; 400 only its type; 500 the same as before.
    pvlan_type(s, 400, 3);
    pvlan_type(s, 500, 5);
    pvlan_assoc(s, 500, 300);
    s->state = KR_DOV_STATE_MODINS_END;
    clear_records();
    EXPECT_EQ(kr_pvlan_apply_cache(&s->cache), 0);
    EXPECT_EQ(pvlan_calls(), (std::vector<sent_rec>{
                                 {360, 301, 301, 0},
                                 {149, 301, 301, 0},   // back to its own primary
                                 {149, 400, 400, 0},   // only the type re-sent: temporary primary 0
                             }));
    EXPECT_EQ(s->cache.vlan_cache.pvlan[301], nullptr);
    ASSERT_NE(s->cache.vlan_cache.pvlan[500], nullptr);
    EXPECT_EQ(s->cache.vlan_cache.pvlan[500]->primary, 300);
    uint32_t primary = 0, type = 0;
    pvlan_entry(301, primary, type);
    EXPECT_EQ(primary, 301u);
}

TEST_F(PrivateVlans, SwitchProgramsWhatTheNewOwnerHasAndNothingForVlansNeitherHas)
{
    dov_info *a = record(1, KR_DOV_STATE_MODINS_END);
    dov_info *b = record(2, KR_DOV_STATE_MODINS_END);
    pvlan_type(b, 10, 4);
    pvlan_assoc(b, 10, 5);
    clear_records();
    EXPECT_EQ(kr_pvlan_switch_cache(&a->cache, &b->cache), 0);
    EXPECT_EQ(pvlan_calls(), (std::vector<sent_rec>{{360, 10, 10, 4}, {149, 5, 10, 0}}));
    uint32_t primary = 0, type = 0;
    pvlan_entry(10, primary, type);
    EXPECT_EQ(primary, 5u);
    EXPECT_EQ(type, 4u);
}

TEST_F(PrivateVlans, ThePrimaryLookupAnswersFromTheSendersCacheElseFromTheDataPath)
{
    dov_info *s = record(1, KR_DOV_STATE_MODINS_END);
    pvlan_type(s, 30, 4);
    pvlan_assoc(s, 30, 20);
    // The data path maps 40 to primary 20, 50 to itself.
    uint8_t rec[8] = {};
    kr_put_le16(rec, 20);
    kr_put_le16(rec + 2, 40);
    ASSERT_EQ(kr_dpa_call_indirect1(149, 0, KR_DPA_COPY_IN, rec, 8, nullptr), 0);
    kr_put_le16(rec, 50);
    kr_put_le16(rec + 2, 50);
    ASSERT_EQ(kr_dpa_call_indirect1(149, 0, KR_DPA_COPY_IN, rec, 8, nullptr), 0);

    uint8_t frame[14] = {};
    memcpy(frame + 6, s->mac, 6);
    kr_upacket_t pak{};
    pak.mac_start = frame;
    mts_msg_t msg{};
    msg.pak = &pak;
    // A supervisor whose MAC differs only in the last byte is another one.
    uint8_t stranger_frame[14] = {};
    memcpy(stranger_frame + 6, s->mac, 6);
    stranger_frame[11] ^= 0x80;
    kr_upacket_t stranger_pak{};
    stranger_pak.mac_start = stranger_frame;
    mts_msg_t stranger{};
    stranger.pak = &stranger_pak;

    struct Case {
        const char *name;
        mts_msg_t *msg;
        bool cache_on;
        uint32_t vlan;
        uint32_t primary;
        uint8_t secondary;
        bool asks_dp;
    };
    const Case cases[] = {
        {"in the sender's cache", &msg, true, 30, 20, 1, false},
        {"not in the cache: the data path's mapping", &msg, true, 40, 20, 1, true},
        {"the data path maps it to itself: the caller's value stays", &msg, true, 50, 50, 0, true},
        {"another supervisor's message: the data path", &stranger, true, 30, 30, 0, true},
        {"cache off: always the data path", &msg, false, 30, 30, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_rix_rt_info.cache_on = c.cache_on ? 1 : 0;
        clear_records();
        uint32_t primary = c.vlan;
        uint8_t secondary = 7;
        kr_get_primary_vlan_info_cache(c.msg, c.vlan, &primary, &secondary);
        EXPECT_EQ(primary, c.primary);
        EXPECT_EQ(secondary, c.secondary);
        EXPECT_EQ(!ops_of({148}).empty(), c.asks_dp);
    }
    kr_rix_rt_info.cache_on = 1;
}

}  // namespace
