// What kr_dov_cache_update answers and stores, row by row, over the two
// supervisors: the replaying one, the one allowed to configure and the one
// that is not; and the senders and items that get 1 with nothing stored.
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

#include "cache_env.h"

namespace cache_test {
namespace {

// One cache row with the item to send and the means to read it back. The readers return plain
// bytes, so a single test loop can compare words, LISP values and beacon structures alike.
struct row_case {
    const char *name;
    uint32_t type;
    std::vector<uint8_t> value;
    // The cached and temporary value as bytes, and the re-sent flag.
    std::function<std::vector<uint8_t>(const kr_dov_cache_t &)> cached, temp;
    std::function<bool(const kr_dov_cache_t &)> resent;
};

// Copies the object as it lies in memory, padding included, so it suits plain structures compared
// byte by byte.
template <typename T> std::vector<uint8_t> bytes_of(const T &v)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
    return {p, p + sizeof v};
}

// Builds a case for a row that holds one 32-bit value. The lambdas capture the member pointer by
// value, because they are called after this function has returned. Bit 0 of the flags marks a
// value as re-sent.
row_case glb(const char *name, uint32_t type, kr_glb_cache_t kr_dov_cache_t::*m, uint32_t v)
{
    return {name, type, le32(v), [m](const kr_dov_cache_t &c) { return le32((c.*m).cached); },
            [m](const kr_dov_cache_t &c) { return le32((c.*m).temp); },
            [m](const kr_dov_cache_t &c) { return ((c.*m).flags & 1) != 0; }};
}

std::vector<row_case> rows()
{
    // The first word selects the LISP setting, 0 for ITR/ETR and 1 for PETR, and the second is its
    // value. Both are sent as type 15 and share one flags field, hence the common lisp_flag.
    kr_lisp_glb_value_t itr{0, 1}, petr{1, 0x0100000a};
    rix_mgr_beacon_cfg_t bcn{0x3, 1, 5, 4, 1};
    auto lisp_flag = [](const kr_dov_cache_t &c) { return (c.lisp_glb.flags & 1) != 0; };
    return {
        glb("load balancing", 0, &kr_dov_cache_t::pc_lb, 5),
        glb("MAC aging", 1, &kr_dov_cache_t::l2aging, 600),
        glb("flood blocking", 2, &kr_dov_cache_t::l2_uufb, 1),
        glb("IGMP", 3, &kr_dov_cache_t::igmp_glb, 1),
        glb("DHCP snooping", 4, &kr_dov_cache_t::dhcps_glb, 1),
        {"LISP ITR/ETR", 15, bytes_of(itr), [](const kr_dov_cache_t &c) { return le32(c.lisp_glb.itr_etr); },
         [](const kr_dov_cache_t &c) { return le32(c.lisp_glb.temp_itr_etr); }, lisp_flag},
        {"LISP PETR", 15, bytes_of(petr), [](const kr_dov_cache_t &c) { return le32(c.lisp_glb.petr); },
         [](const kr_dov_cache_t &c) { return le32(c.lisp_glb.temp_petr); }, lisp_flag},
        {"beacon", 16, bytes_of(bcn), [](const kr_dov_cache_t &c) { return bytes_of(c.beacon.cached); },
         [](const kr_dov_cache_t &c) { return bytes_of(c.beacon.temp); },
         [](const kr_dov_cache_t &c) { return (c.beacon.flags & 1) != 0; }},
    };
}

// The value the row stores for the item (LISP stores the value word).
std::vector<uint8_t> stored(const row_case &r)
{
    // Drops the 4-byte selector of the 8-byte LISP item, leaving the value word that the cache
    // keeps.
    if (r.type == 15) return {r.value.begin() + 4, r.value.end()};
    return r.value;
}

// Takes the raw bytes of the whole cache, so a change in a row that the test does not name shows
// too. Where the cache holds pointers, such as the interface nodes, the address is compared and
// not what it points to.
std::vector<uint8_t> snapshot(const dov_info *d)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&d->cache);
    return {p, p + sizeof d->cache};
}

using RowContract = Cache;

TEST_F(RowContract, ReplayingAllowedAndNotAllowedSenders)
{
    struct sender_case {
        const char *name;
        uint32_t b_state;
        const mac6 *from;
        int answer;
        bool to_temp;
    };
    // The answer 1 covers both a replaying sender and a refused one, so the answer alone does not
    // tell them apart. Where the value was stored does.
    const sender_case senders[] = {
        {"replaying", KR_DOV_STATE_MODINS_START, &kB, 1, true},
        {"allowed (the owner)", KR_DOV_STATE_MODINS_END, &kA, 0, false},
        {"not allowed (not the owner, not master)", KR_DOV_STATE_MODINS_END, &kB, 1, false},
    };
    owner(kA);
    for (const row_case &r : rows()) {
        for (const sender_case &s : senders) {
            SCOPED_TRACE(std::string(r.name) + ", " + s.name);
            dov_info *d = s.from == &kA ? a : b;
            dov_info *other = d == a ? b : a;
            // Each pair of row and sender starts from default caches, or a value stored by the
            // previous sender would make the next check pass by itself.
            kr_dov_cache_init(&a->cache);
            kr_dov_cache_init(&b->cache);
            b->state = s.b_state;
            // Taken after the init and before the send. The starting value is not zero in every
            // row, as aging begins at 300.
            std::vector<uint8_t> c0 = r.cached(d->cache), o0 = snapshot(other);
            EXPECT_EQ(send(*s.from, r.type, r.value.data()), s.answer);
            if (s.to_temp) {
                EXPECT_EQ(r.temp(d->cache), stored(r));
                // A replay leaves the cached value alone until the insertion ends and the
                // temporary one is committed.
                EXPECT_EQ(r.cached(d->cache), c0);
                EXPECT_TRUE(r.resent(d->cache));
            } else {
                // This branch also covers the refused sender: its value is still recorded as
                // cached in its own record, although the answer tells the caller not to program
                // it.
                EXPECT_EQ(r.cached(d->cache), stored(r));
                EXPECT_FALSE(r.resent(d->cache));
            }
            EXPECT_EQ(snapshot(other), o0) << "the other supervisor's cache";
        }
    }
    EXPECT_TRUE(calls().empty()) << "recording an item programs nothing";
}

// A MAC of the same hash as 'm', found by search.
mac6 colliding_with(mac6 &m)
{
    // Maps each hash to the counter that produced it. The counter fills bytes 2 to 4 of the
    // address, so 0x010203 gives 02:11:01:02:03:42, and the first hash seen twice ends the search.
    std::unordered_map<uint32_t, uint32_t> seen;
    for (uint32_t i = 1;; i++) {
        mac6 x{0x02, 0x11, (uint8_t)(i >> 16), (uint8_t)(i >> 8), (uint8_t)i, 0x42};
        uint32_t h = kr_get_mac_hash(kr_mac(x.data()));
        auto [it, fresh] = seen.emplace(h, i);
        if (!fresh) {
            uint32_t j = it->second;
            // The earlier address is rebuilt from its counter and handed back through m, while the
            // later one is the return value.
            m = mac6{0x02, 0x11, (uint8_t)(j >> 16), (uint8_t)(j >> 8), (uint8_t)j, 0x42};
            return x;
        }
    }
}

TEST_F(RowContract, ItemsAndSendersThatGetOneWithNothingStored)
{
    owner(kA);
    mac6 holder{};
    mac6 collider = colliding_with(holder);
    dov_info *h = nullptr;
    // Only the holder gets a record. The collider hashes to the same place, so its item must be
    // refused by comparing the full address.
    ASSERT_EQ(kr_dov_info_create(kr_mac(holder.data()), &h), 0);
    // The holder is made fit to configure, so an item credited to it by mistake would be stored
    // and would show in its snapshot.
    h->state = KR_DOV_STATE_MODINS_END;
    h->role = KR_DOV_ROLE_MASTER;
    const uint32_t v = 5;
    const mac6 stranger{0x00, 0x50, 0x56, 0x0c, 0x00, 0x03};
    struct bad_case {
        const char *name;
        std::function<int()> run;
    };
    const bad_case cases[] = {
        {"a type without a row", [&] { return send(kA, 18, &v); }},
        {"a sender without a record", [&] { return send(stranger, 0, &v); }},
        {"a MAC whose hash another supervisor's record holds", [&] { return send(collider, 0, &v); }},
        {"a sender in state 0",
         [&] {
             a->state = KR_DOV_STATE_UNREACHABLE;
             int r = send(kA, 0, &v);
             // Restored inside the case because the ones after it send from A again, and there the
             // null must be the sole reason for the refusal.
             a->state = KR_DOV_STATE_MODINS_END;
             return r;
         }},
        {"a null item", [&] { return kr_dov_cache_update(nullptr); }},
        {"a null value", [&] { return send(kA, 0, nullptr); }},
        {"a null value (LISP)", [&] { return send(kA, 15, nullptr); }},
        {"a null value (beacon)", [&] { return send(kA, 16, nullptr); }},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The holder is watched as well as A and B, since the colliding sender's item could end up
        // in its cache.
        std::vector<uint8_t> sa = snapshot(a), sb = snapshot(b), sh = snapshot(h);
        EXPECT_EQ(c.run(), 1);
        EXPECT_EQ(snapshot(a), sa);
        EXPECT_EQ(snapshot(b), sb);
        EXPECT_EQ(snapshot(h), sh);
    }
    EXPECT_TRUE(calls().empty());
}

TEST_F(RowContract, CacheOffStoresNothingAndStillChecksTheRightToConfigure)
{
    owner(kA);
    ASSERT_EQ(kr_dov_cache_control(0), 0);
    const uint32_t v = 7;
    const mac6 stranger{0x00, 0x50, 0x56, 0x0c, 0x00, 0x03};
    struct off_case {
        const char *name;
        const mac6 *from;
        int answer;
    };
    // These are the same answers as with the cache on: the right to configure is checked either
    // way, and only the storing stops.
    const off_case cases[] = {
        {"the owner", &kA, 0},
        {"a supervisor not allowed to configure", &kB, 1},
        {"a sender without a record", &stranger, 1},
    };
    for (const off_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> sa = snapshot(a), sb = snapshot(b);
        EXPECT_EQ(send(*c.from, 0, &v), c.answer);
        EXPECT_EQ(snapshot(a), sa);
        EXPECT_EQ(snapshot(b), sb);
    }
    // The switch is global to the agent, so it is turned on again before the test ends.
    EXPECT_EQ(kr_dov_cache_control(1), 0);
}

}  // namespace
}  // namespace cache_test
