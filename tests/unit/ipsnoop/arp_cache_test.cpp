// The ARP cache on the driven clock: the address table's adds, listing,
// deletes, aging and frees; resolution with its requests, renewals and
// lifetimes; sticky entries on the wheel with their refreshes, alive
// answers and notifications 25 and 26; the operations 420 to 422, 442,
// 443, 599 and 600 as their handlers take the call's bytes.
#include <array>
#include <cstring>
#include <vector>

#include "ipsnoop_test_util.h"
#include "krarp.h"
#include "krdpa_contract.h"
#include "krplatform_vmk.h"

namespace {

using namespace snoop_test;

// The port every resolve in these tests comes from; requests recorded by the hook carry it as
// their ltl. The refreshes of sticky entries come from KR_LTL_SDP instead.
constexpr uint32_t kVm = 49;
constexpr uint16_t kVlan = 10;
constexpr uint32_t kSip = 0x0a000001;
const Mac kVmMac = {0x02, 0, 0, 0, 0, 0x49};
const Mac kSdpMac = {0x02, 0, 0, 0, 0, 0x06};

// One ARP request as the cache hands it to the hook. The defaulted comparison lets a whole request
// be checked in one EXPECT_EQ.
struct Sent {
    uint32_t ltl, sip, tip, bd;
    bool operator==(const Sent &) const = default;
};
std::vector<Sent> g_sent;
// Stands in for sending: with this hook set, a request ends up in g_sent and a test can count it.
// The two MAC pointers are not recorded.
void record_request(uint32_t ltl, uint32_t sip, uint32_t tip, uint32_t bd, const uint8_t *, const uint8_t *)
{
    g_sent.push_back({ltl, sip, tip, bd});
}

std::vector<void *> g_alive_asked;
bool g_alive_answer = false;
// The alive callback that a test registers for application 1. It notes the cookie it was asked
// about and returns whatever the test put in g_alive_answer.
bool alive(void *cookie)
{
    g_alive_asked.push_back(cookie);
    return g_alive_answer;
}

class ArpCache : public Snoop {
protected:
    void SetUp() override
    {
        // A failed ASSERT in the base SetUp returns from that function alone, so the wrapper is
        // needed to stop here as well.
        ASSERT_NO_FATAL_FAILURE(Snoop::SetUp());
        vmk_TimerQueueCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
        // The queue is created before the ARP state and the bridge domain; TearDown takes them
        // down in the opposite order.
        ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
        ASSERT_EQ(kr_arp_init_global_info(), 0);
        memcpy(port(kVm)->mac, kVmMac.data(), 6);
        memcpy(port(KR_LTL_SDP)->mac, kSdpMac.data(), 6);
        bd_ = vlan_bd(kVlan);
        ASSERT_NE(table(), nullptr);
        g_sent.clear();
        g_alive_asked.clear();
        g_alive_answer = false;
        kr_arp_request_hook = record_request;
        // Drops the notices queued during setup, so a test sees those it caused itself.
        dp_test::notify_take();
    }
    void TearDown() override
    {
        // The globals outlive the fixture, so the hook, and further down the alive callback and
        // the queue pointer, are reset for the next test.
        kr_arp_request_hook = nullptr;
        // The bridge domains go while the ARP state and the timer queue still exist, since their
        // tables may hold sticky entries with running timers.
        for (uint32_t hwbd : bds_) {
            uint32_t destroyer = KR_BD_CREATOR_AGENT;
            kr_bd_destroy(hwbd, &destroyer, 0);
        }
        bds_.clear();
        kr_arp_set_global_sticky_alive_callback(nullptr, 1);
        kr_arp_exit_global_info();
        vmk_TimerQueueDestroy(kr_timer_queue);
        kr_timer_queue = nullptr;
        Snoop::TearDown();
    }

    // Looked up afresh at each use: kr_arp_bd_in_exit sets the pointer to null and
    // kr_arp_bd_in_init puts a new table there, so a saved pointer would go stale.
    lltable *table() const { return static_cast<lltable *>(kr_bd_table[bd_].arp_table); }
    // The clock counts microseconds. The ull factor makes the product 64 bits wide; in 32 bits it
    // would wrap from 4295 seconds on. Timers that fall due have run by the time this returns, so
    // tests check their effects directly afterwards.
    static void seconds(uint32_t n) { ASSERT_TRUE(vmksim_ClockAdvance(n * 1000000ull)); }
    static uint32_t now() { return kr_platform_uptime(); }
    // The public resolve's status, with application and cookie.
    int resolve(uint32_t ip, uint32_t app = 0, void *cookie = nullptr, Mac *out = nullptr) const
    {
        Mac mac{};
        const int rc = kr_arp_sticky_resolve(kVm, kSip, bd_, ip, app, cookie, mac.data());
        if (out != nullptr) *out = mac;
        return rc;
    }
    // The internal result of a resolve without application.
    int internal(uint32_t ip) const
    {
        uint8_t mac[6];
        return lltable_resolve(table(), ip, kVm, kSip, 0, 0, mac);
    }
    void answer(uint32_t ip, const Mac &mac) const { kr_arp_in_learn(bd_, ip, mac.data()); }
    // Operation 442's record of 'ip': status, flags, time, application.
    struct Info {
        uint32_t status;
        uint16_t flags;
        Mac mac;
        uint32_t time, app;
        uint64_t refused;   // the table's refused learns
    };
    // The record is both request and answer: the address goes in at offset 4 and the other fields
    // come back around it. Status 4 means the address has no entry.
    Info info(uint32_t ip) const
    {
        uint8_t rec[KR_ARP_ENTRY_INFO_SIZE] = {};
        kr_put_le32(rec + 4, ip);
        Info i{};
        i.status = kr_arp_get_entry(bd_, rec);
        i.flags = kr_get_le16(rec + 8);
        memcpy(i.mac.data(), rec + 10, 6);
        i.time = kr_get_le32(rec + 16);
        i.app = kr_get_le32(rec + 20);
        // The cast comes before the shift, because a 32-bit value shifted by 32 is undefined.
        i.refused = (uint64_t)kr_get_le32(rec + KR_ARPE_REFUSED_HIGH) << 32 | kr_get_le32(rec + KR_ARPE_REFUSED_LOW);
        return i;
    }
    // Every address operation 422 lists, in its order, and the last status.
    std::vector<uint32_t> listing(uint32_t *last = nullptr) const
    {
        std::vector<uint32_t> out;
        uint8_t prev[4] = {}, rec[KR_ARP_ENTRY_INFO_SIZE];
        uint32_t st;
        // The bound of 100 ends a listing that runs in circles. In that case the last status is 0
        // rather than 4, which a caller checking 'last' will notice.
        while ((st = kr_arp_get_next_entry(bd_, prev, rec)) == 0 && out.size() < 100) {
            out.push_back(kr_get_le32(rec + 4));
            memcpy(prev, rec + 4, 4);
        }
        if (last != nullptr) *last = st;
        return out;
    }
    // Taking the notices empties the whole queue, so those of other types are lost too. Ask for
    // one type per step of a test; a second call for another type would find nothing.
    static std::vector<Bytes> notices(uint32_t type)
    {
        std::vector<Bytes> out;
        for (const dp_test::notice_t &n : dp_test::notify_take())
            if (n.type == type) out.push_back(n.data);
        return out;
    }
    // Goes through the operation's handler, which takes a VLAN and not a bridge domain. It returns
    // 0 when added and 1 when the address exists or the VLAN has no bridge domain.
    static uint32_t add(uint16_t vlan, uint32_t ip, const Mac &mac)
    {
        uint8_t rec[KR_ARP_ENTRY_INFO_SIZE] = {};
        kr_put_le32(rec + 4, ip);
        memcpy(rec + 10, mac.data(), 6);
        return kr_arp_add_entry(vlan, rec);
    }
    static uint32_t del(uint16_t vlan, uint32_t ip)
    {
        uint8_t rec[KR_ARP_ENTRY_INFO_SIZE] = {};
        kr_put_le32(rec + 4, ip);
        return kr_arp_del_entry(vlan, rec);
    }
    // The notification's 32 bytes as its layout gives them, field by field.
    static Bytes arp_notice(uint32_t bd, uint32_t ip, const Mac &mac, uint32_t app, const void *cookie)
    {
        // Bytes 14 to 15 and 20 to 23 belong to no field and must be zero, which comparing the
        // whole buffer checks as well.
        Bytes b(32, 0);
        kr_put_le32(&b[0], bd);
        kr_put_le32(&b[4], ip);
        memcpy(&b[8], mac.data(), 6);
        kr_put_le32(&b[16], app);
        kr_put_le64(&b[24], (uint64_t)(uintptr_t)cookie);
        return b;
    }
    std::vector<Sent> sent_for(uint32_t ip) const
    {
        std::vector<Sent> out;
        for (const Sent &s : g_sent)
            if (s.tip == ip) out.push_back(s);
        return out;
    }

    uint32_t bd_ = 0;
};

const uint32_t kA = ip4(10, 0, 0, 2), kB = ip4(10, 0, 0, 3);
// Two addresses of one bucket: the hash folds the four bytes together.
const uint32_t kSame1 = ip4(10, 0, 0, 7), kSame2 = ip4(10, 0, 7, 0);

// ---- The address table ----

TEST_F(ArpCache, AddingAnExistingAddressChangesNothing)
{
    struct Case {
        const char *what;
        bool learnt;
    };
    for (const Case c : {Case{"static", false}, Case{"learnt", true}}) {
        if (c.learnt)
            answer(kA, mac_of(1));
        else
            ASSERT_EQ(add(kVlan, kA, mac_of(1)), 0u) << c.what;
        const Info before = info(kA);
        // The two layers report a duplicate differently: the table returns 0 for nothing added,
        // the operation returns status 1.
        EXPECT_EQ(lltable_add_entry(table(), kA, mac_of(2).data()), 0) << c.what;
        EXPECT_EQ(add(kVlan, kA, mac_of(2)), 1u) << c.what;
        const Info after = info(kA);
        EXPECT_EQ(after.mac, mac_of(1)) << c.what;
        EXPECT_EQ(after.flags, before.flags) << c.what;
        EXPECT_EQ(before.flags, c.learnt ? LLE_VALID : LLE_STATIC | LLE_VALID) << c.what;
        // Removes learnt and static entries alike, and leaves the address free for the next case.
        EXPECT_EQ(del(kVlan, kA), 0u);
    }
}

TEST_F(ArpCache, ListingGoesInBucketOrderNewestFirstAndEndsWith4)
{
    ASSERT_EQ(lltable_hash(kSame1), lltable_hash(kSame2));
    ASSERT_NE(lltable_hash(kSame1), lltable_hash(kB));
    uint32_t last = 0;
    EXPECT_TRUE(listing(&last).empty());
    EXPECT_EQ(last, 4u);
    llentry_copy c{};
    // At table level 0 means no further entry, both for an empty table and for a start address
    // that is not in it. A listing whose last address was deleted meanwhile therefore stops
    // instead of starting over.
    EXPECT_EQ(lltable_next_entry(table(), 0, &c), 0);
    answer(kSame1, mac_of(1));
    answer(kSame2, mac_of(2));
    answer(kB, mac_of(3));
    EXPECT_EQ(lltable_next_entry(table(), kA, &c), 0) << "after an address not in the table";
    std::vector<uint32_t> want = {kSame2, kSame1, kB};
    // The order of the two buckets depends on the hash, so the expected list is built from it.
    // Within the shared bucket kSame2 comes first because it was learnt later.
    if (lltable_hash(kB) < lltable_hash(kSame1)) want = {kB, kSame2, kSame1};
    EXPECT_EQ(listing(&last), want);
    EXPECT_EQ(last, 4u);
}

TEST_F(ArpCache, StickyEntriesGoOnlyToTheirOwnerRegularOnesToAnyone)
{
    // The cookies are addresses of local variables; they are compared as identities, and two
    // variables give two different owners.
    int owner = 0, other = 0;
    EXPECT_EQ(resolve(kA, 1, &owner), 1);
    answer(kB, mac_of(2));
    struct Case {
        uint32_t ip, app;
        const void *cookie;
        int deleted;
    };
    // The first case has the right cookie but the wrong application, the second the reverse. Both
    // must match before a sticky entry goes; the regular entry in the third needs neither.
    for (const Case c : {Case{kA, 0, &owner, 0}, Case{kA, 1, &other, 0}, Case{kB, 0, nullptr, 1}}) {
        dp_test::notify_take();
        EXPECT_EQ(lltable_del_entry(table(), c.ip, c.app, (uint64_t)(uintptr_t)c.cookie), c.deleted) << c.ip;
        EXPECT_EQ(info(c.ip).status, c.deleted != 0 ? 4u : 0u);
    }
    EXPECT_EQ(del(kVlan, kA), 1u) << "operation 421 never removes a sticky entry";
    uint8_t key[KR_ARP_STICKY_KEY_SIZE] = {};
    kr_put_le32(key + KR_ARP_STICKY_KEY_IP, kA);
    EXPECT_EQ(kr_arp_sticky_del_entry(bd_, key, 1, &owner), 0);
    EXPECT_EQ(info(kA).status, 4u);
    EXPECT_TRUE(notices(KR_DP_NOTIFY_ARP_DELETED).empty()) << "the owner's delete tells nobody";
}

TEST_F(ArpCache, AgingFreesAnUnresolvedEntryAtItsExpirySecondNeverStaticOrSticky)
{
    int owner = 0;
    EXPECT_EQ(resolve(kA), 1);
    ASSERT_EQ(add(kVlan, kB, mac_of(2)), 0u);
    EXPECT_EQ(resolve(kSame1, 1, &owner), 1);
    // With a life of 20 seconds the entry survives aging at second 19 and is freed at second 20,
    // so the expiry second itself counts as expired.
    seconds(KR_ARP_UNRESOLVED_LIFE - 1);
    EXPECT_EQ(kr_arp_age(bd_), 0u);
    EXPECT_EQ(info(kA).status, 0u) << "a second before its expiry";
    seconds(1);
    EXPECT_EQ(kr_arp_age(KR_ARP_AGE_ALL_BDS), 0u);
    EXPECT_EQ(info(kA).status, 4u);
    EXPECT_EQ(info(kB).status, 0u) << "static";
    EXPECT_EQ(info(kSame1).status, 0u) << "sticky";
    EXPECT_EQ(kr_arp_age(4000), 4u) << "a bridge domain not in use";
}

TEST_F(ArpCache, FreeingATableTellsOfItsStickyEntriesExceptAtShutdown)
{
    int owner = 0;
    // Mode 0 is an ordinary removal and mode 1 the shutdown. Of the three entries the two sticky
    // ones give a notice in mode 0; the learnt one gives none.
    for (uint32_t mode : {0u, 1u}) {
        EXPECT_EQ(resolve(kA, 1, &owner), 1);
        EXPECT_EQ(resolve(kB, 1, &owner), 1);
        answer(kSame1, mac_of(3));
        dp_test::notify_take();
        ASSERT_EQ(kr_arp_bd_in_exit(bd_, mode), 0);
        EXPECT_EQ(table(), nullptr);
        EXPECT_EQ(notices(KR_DP_NOTIFY_ARP_DELETED).size(), mode == 0 ? 2u : 0u) << mode;
        // Puts a table back for the next round and for the teardown.
        ASSERT_EQ(kr_arp_bd_in_init(bd_), 0);
        EXPECT_TRUE(listing().empty());
    }
}

// ---- Resolution ----

TEST_F(ArpCache, AnUnknownAddressIsAskedForAndGivesUpAtTheSixthCall)
{
    // Giving up changes the result and not the behaviour: the sixth and seventh calls return -2
    // but still send a request, hence seven requests for seven calls.
    const std::vector<int> want = {-1, -1, -1, -1, -1, -2, -2};
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(internal(kA), want[i]) << "call " << i + 1;
        seconds(1);
    }
    EXPECT_EQ(sent_for(kA).size(), want.size());
    EXPECT_EQ(sent_for(kA)[0], (Sent{kVm, kSip, kA, bd_}));
    // This eighth call sends once more and restarts the life, which is why the time read below is
    // the full one.
    EXPECT_EQ(resolve(kA), 1) << "the status stays 1";
    const Info i = info(kA);
    EXPECT_EQ(i.flags, 0) << "unresolved";
    EXPECT_EQ(i.time, KR_ARP_UNRESOLVED_LIFE) << "an unanswered entry lives 20 s after its last request";
}

TEST_F(ArpCache, NoRequestInTheSecondOfTheEntrysExpiry)
{
    EXPECT_EQ(resolve(kA), 1);
    // Exactly at the expiry second the resolve still reports 1 but stays silent; one second later
    // the same call asks again.
    seconds(KR_ARP_UNRESOLVED_LIFE);
    g_sent.clear();
    EXPECT_EQ(resolve(kA), 1);
    EXPECT_TRUE(g_sent.empty());
    seconds(1);
    EXPECT_EQ(resolve(kA), 1);
    EXPECT_EQ(g_sent.size(), 1u);
}

TEST_F(ArpCache, ALearntEntryLivesTwentyMinutesAndIsRenewedEarlyAtMostFiveTimes)
{
    answer(kA, mac_of(7));
    EXPECT_EQ(info(kA).time, KR_ARP_LEARNT_LIFE);
    // Leaves ten seconds of life, so the loop below counts 'left' down to the last second before
    // expiry.
    seconds(KR_ARP_LEARNT_LIFE - 10);
    // Resolves every second, two in each: a renewal goes out while the life
    // left is below the renewals left, which each renewal lowers.
    std::vector<uint32_t> renewed_at;
    for (uint32_t left = 10; left >= 1; left--) {
        for (int i = 0; i < 2; i++) {
            Mac mac{};
            g_sent.clear();
            EXPECT_EQ(resolve(kA, 0, nullptr, &mac), 0) << left;
            EXPECT_EQ(mac, mac_of(7));
            if (!g_sent.empty()) renewed_at.push_back(left);
        }
        seconds(1);
    }
    // The renewals left start at 5. At 5 seconds 5 < 5 fails; at 4 seconds 4 < 5 sends and lowers
    // the count to 4, so the second resolve of that second, 4 < 4, stays silent. The same happens
    // at 3, 2 and 1, giving four renewals.
    EXPECT_EQ(renewed_at, (std::vector<uint32_t>{4, 3, 2, 1}));
    EXPECT_EQ(resolve(kA), 1) << "expired";
    answer(kB, mac_of(8));
    seconds(KR_ARP_LEARNT_LIFE);
    EXPECT_EQ(kr_arp_age(bd_), 0u);
    EXPECT_EQ(info(kB).status, 4u);
}

// One neighbour sending ARPs from ever new addresses: 100,000 senders
// spread over the buckets, then 20,000 aimed at the bucket of the addresses
// in use. Each bucket takes no more learnt entries past its cap, so the
// heap and a resolve's walk stay bounded; what is known or being resolved
// goes on as before, and a new address is still resolved.
TEST_F(ArpCache, AFloodOfSendersFillsNoMoreThanTheCapAndResolvingGoesOn)
{
    // These two entries exist before the flood. They take up places in their buckets, but the cap
    // must not disturb them.
    answer(kA, mac_of(7));
    EXPECT_EQ(resolve(kB), 1) << "being resolved";
    const uint32_t hot = lltable_hash(kA);
    auto bucket_len = [&](uint32_t b) {
        uint32_t n = 0;
        for (const llentry *e = table()->buckets[b]; e != nullptr; e = e->next) n++;
        return n;
    };
    // Each entry is one heap object, so the growth from this mark is the number of entries the
    // flood added.
    const uint32_t objects = kr_datapath_heap->objects;
    // None of the flood's addresses repeats or matches kA or kB, so each answer either adds an
    // entry or is refused, and the two numbers must add up to 120000.
    for (uint32_t i = 0; i < 100000; i++) answer(ip4(172, 16, 0, 0) + i, mac_of(i));
    uint32_t aimed = 0;
    for (uint32_t ip = ip4(192, 168, 0, 0); aimed < 20000; ip++)
        if (lltable_hash(ip) == hot) {
            answer(ip, mac_of(ip));
            aimed++;
        }
    const uint32_t cap = LLTABLE_BUCKETS * KR_ARP_LEARN_BUCKET_MAX;
    // The buckets end up full, and the cap counts every entry in them. kA and kB already held two
    // places, which leaves cap - 2 for the flood.
    EXPECT_EQ(kr_datapath_heap->objects - objects, cap - 2) << "the two entries made before count";
    EXPECT_EQ(table()->learn_refused, 120000u - (cap - 2));
    // The records of 442 and 422 carry the count out, high and low words.
    EXPECT_EQ(info(kA).refused, 120000u - (cap - 2));
    // The two halves differ, 1 and 7, so swapped or truncated words would show. The real count is
    // put back afterwards.
    table()->learn_refused = 0x100000007ull;
    uint8_t prev[4] = {}, rec[KR_ARP_ENTRY_INFO_SIZE] = {};
    ASSERT_EQ(kr_arp_get_next_entry(bd_, prev, rec), 0u);
    EXPECT_EQ(kr_get_le32(rec + KR_ARPE_REFUSED_HIGH), 1u);
    EXPECT_EQ(kr_get_le32(rec + KR_ARPE_REFUSED_LOW), 7u);
    table()->learn_refused = 120000u - (cap - 2);
    for (uint32_t b = 0; b < LLTABLE_BUCKETS; b++) EXPECT_EQ(bucket_len(b), KR_ARP_LEARN_BUCKET_MAX) << b;

    Mac mac{};
    EXPECT_EQ(resolve(kA, 0, nullptr, &mac), 0);
    EXPECT_EQ(mac, mac_of(7)) << "the known neighbour";
    answer(kA, mac_of(9));
    EXPECT_EQ(resolve(kA, 0, nullptr, &mac), 0);
    EXPECT_EQ(mac, mac_of(9)) << "a known address still moves";
    // kB already has an entry from its resolve, so the answer fills that in and needs no new place
    // in the full bucket.
    answer(kB, mac_of(8));
    EXPECT_EQ(resolve(kB, 0, nullptr, &mac), 0) << "the address being resolved takes its answer";
    EXPECT_EQ(mac, mac_of(8));
    const uint32_t fresh = ip4(10, 9, 9, 9);
    g_sent.clear();
    // The cap holds for learning from senders; a resolve may add an entry beyond it. This is how
    // the bucket comes to one more than the maximum below.
    EXPECT_EQ(resolve(fresh), 1);
    EXPECT_EQ(sent_for(fresh).size(), 1u) << "a new address is asked for";
    answer(fresh, mac_of(10));
    EXPECT_EQ(resolve(fresh, 0, nullptr, &mac), 0);
    EXPECT_EQ(mac, mac_of(10));
    EXPECT_EQ(bucket_len(lltable_hash(fresh)), KR_ARP_LEARN_BUCKET_MAX + 1) << "its resolve made the entry";

    // Aged out, the learnt entries make room for new senders again.
    seconds(KR_ARP_LEARNT_LIFE);
    EXPECT_EQ(kr_arp_age(bd_), 0u);
    answer(ip4(172, 16, 0, 1), mac_of(1));
    EXPECT_EQ(info(ip4(172, 16, 0, 1)).status, 0u);
}

TEST_F(ArpCache, AStickyEntryStillUnresolvedAnswersAResolveWithoutApplicationAtOnce)
{
    int owner = 0;
    EXPECT_EQ(resolve(kA, 1, &owner), 1);
    g_sent.clear();
    // The internal result is 0 although no MAC is known, while the public call turns the missing
    // MAC into status 1. Neither sends a request.
    EXPECT_EQ(internal(kA), 0);
    EXPECT_EQ(resolve(kA), 1);
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(ArpCache, ASecondContextTakesAStickyEntryOver)
{
    int first = 0, second = 0;
    EXPECT_EQ(resolve(kA, 1, &first), 1);
    answer(kA, mac_of(5));
    EXPECT_EQ(notices(KR_DP_NOTIFY_ARP_RESOLVED), (std::vector<Bytes>{arp_notice(bd_, kA, mac_of(5), 1, &first)}));
    Mac mac{};
    // Same application, other cookie: the resolve succeeds at once and the ownership passes to the
    // new cookie, as the two deletes below show.
    EXPECT_EQ(resolve(kA, 1, &second, &mac), 0);
    EXPECT_EQ(mac, mac_of(5));
    uint8_t key[KR_ARP_STICKY_KEY_SIZE] = {};
    kr_put_le32(key + KR_ARP_STICKY_KEY_IP, kA);
    EXPECT_EQ(kr_arp_sticky_del_entry(bd_, key, 1, &first), 1) << "no longer the owner";
    EXPECT_EQ(kr_arp_sticky_del_entry(bd_, key, 1, &second), 0);
}

TEST_F(ArpCache, PublicResolveRefusals)
{
    uint8_t mac[6];
    struct Case {
        const char *what;
        uint16_t vlan;
        uint8_t *out;
        int want;
    };
    // VLANs 0 and 4095 are reserved in 802.1Q, and VLAN 11 is valid but the fixture made no bridge
    // domain for it. All three give 1 with a log line, whereas a null output gives 2.
    for (const Case c : {Case{"VLAN 0", 0, mac, 1}, Case{"VLAN 4095", 4095, mac, 1}, Case{"no output", kVlan, nullptr, 2},
                         Case{"a VLAN without bridge domain", 11, mac, 1}}) {
        dp_test::log_clear();
        EXPECT_EQ(kr_arp_resolve(kVm, kSip, c.vlan, kA, c.out), c.want) << c.what;
        if (c.want == 1) {
            EXPECT_EQ(dp_test::log_count("ARP_INVALID_BD kr_arp_resolve: Can't get HWBD for vlan"), 1) << c.what;
        }
    }
    EXPECT_EQ(kr_arp_resolve(kVm, kSip, kVlan, kA, mac), 1) << "asked";
    EXPECT_EQ(g_sent.size(), 1u);
    // The valid applications are 0, for none, and 1, so 2 is the first one refused.
    EXPECT_EQ(kr_arp_sticky_resolve(kVm, kSip, bd_, kA, 2, nullptr, mac), 2) << "an application beyond the tables";
    EXPECT_EQ(kr_arp_sticky_resolve(kVm, kSip, 4000, kA, 0, nullptr, mac), 1);
}

// ---- Sticky entries ----

TEST_F(ArpCache, AnAlwaysAliveEntryIsKeptWithoutRequests)
{
    int owner = 0;
    ASSERT_EQ(kr_arp_set_global_sticky_alive_callback(alive, 1), 1);
    g_alive_answer = true;
    EXPECT_EQ(resolve(kA, 1, &owner), 1);
    answer(kA, mac_of(5));
    g_sent.clear();
    // Ten timeouts pass, far beyond the four that would delete an unanswered entry. The callback's
    // yes replaces the request each time.
    seconds(10 * KR_ARP_STICKY_AGE_DEFAULT + 1);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_GE(g_alive_asked.size(), 9u);
    EXPECT_EQ(g_alive_asked[0], &owner);
    EXPECT_EQ(info(kA).status, 0u);
    EXPECT_TRUE(notices(KR_DP_NOTIFY_ARP_DELETED).empty());
}

TEST_F(ArpCache, AnUnansweredEntryGetsThreeRefreshesThenIsDeleted)
{
    int owner = 0;
    EXPECT_EQ(resolve(kA, 1, &owner), 1);
    answer(kA, mac_of(5));
    dp_test::notify_take();
    g_sent.clear();
    // With a timeout of T the requests go out at T, 2T and 3T, and the entry is deleted at 4T
    // without a fourth request. No alive callback is registered here, so each timeout leads to a
    // refresh.
    for (int refresh = 1; refresh <= 3; refresh++) {
        seconds(KR_ARP_STICKY_AGE_DEFAULT);
        EXPECT_EQ(g_sent.size(), (size_t)refresh);
        EXPECT_EQ(g_sent.back(), (Sent{KR_LTL_SDP, 0, kA, bd_})) << "from the service port";
        EXPECT_EQ(info(kA).flags & LLE_REFRESH, LLE_REFRESH);
    }
    EXPECT_TRUE(notices(KR_DP_NOTIFY_ARP_DELETED).empty());
    seconds(KR_ARP_STICKY_AGE_DEFAULT);
    EXPECT_EQ(g_sent.size(), 3u);
    // The notice still carries the last MAC known and the owner's cookie, so the owner can tell
    // which entry it lost.
    EXPECT_EQ(notices(KR_DP_NOTIFY_ARP_DELETED), (std::vector<Bytes>{arp_notice(bd_, kA, mac_of(5), 1, &owner)}));
    EXPECT_EQ(info(kA).status, 4u);
}

TEST_F(ArpCache, AReplyClearsTheRefreshRestartsTheTimerAndTellsTheOwner)
{
    int owner = 0;
    EXPECT_EQ(resolve(kA, 1, &owner), 1);
    answer(kA, mac_of(5));
    seconds(KR_ARP_STICKY_AGE_DEFAULT);
    ASSERT_EQ(info(kA).flags & LLE_REFRESH, LLE_REFRESH);
    // Drops the notice of the first answer; otherwise two would be found below.
    dp_test::notify_take();
    // The answer arrives halfway through the period. Had the timer kept running, the next request
    // would come half a period later and break the silence checked below.
    seconds(KR_ARP_STICKY_AGE_DEFAULT / 2);
    answer(kA, mac_of(6));
    EXPECT_EQ(info(kA).flags, LLE_VALID | LLE_STICKY);
    const std::vector<Bytes> got = notices(KR_DP_NOTIFY_ARP_RESOLVED);
    ASSERT_EQ(got.size(), 1u);
    // Read field by field here rather than through arp_notice, so the layout is checked a second
    // way.
    const Bytes &n = got[0];
    ASSERT_EQ(n.size(), 32u);
    EXPECT_EQ(kr_get_le32(&n[0]), bd_);
    EXPECT_EQ(kr_get_le32(&n[4]), kA);
    EXPECT_EQ(Mac({n[8], n[9], n[10], n[11], n[12], n[13]}), mac_of(6));
    EXPECT_EQ(kr_get_le16(&n[14]), 0);
    EXPECT_EQ(kr_get_le32(&n[16]), 1u);
    EXPECT_EQ(kr_get_le32(&n[20]), 0u);
    EXPECT_EQ(kr_get_le64(&n[24]), (uint64_t)(uintptr_t)&owner);
    g_sent.clear();
    seconds(KR_ARP_STICKY_AGE_DEFAULT - 1);
    EXPECT_TRUE(g_sent.empty()) << "the timer started again at the answer";
    seconds(1);
    EXPECT_EQ(g_sent.size(), 1u);
}

TEST_F(ArpCache, ANewTimeoutReachesAnEntryAtItsNextTimerStart)
{
    int owner = 0;
    EXPECT_EQ(resolve(kA, 1, &owner), 1);
    answer(kA, mac_of(5));
    uint8_t app[4];
    kr_put_le32(app, 1);
    EXPECT_EQ(kr_arp_set_sticky_age(6, app), 0u);
    kr_put_le32(app, 0);
    // A refused call changes nothing: the timeout seen below is 6 and not 9.
    EXPECT_EQ(kr_arp_set_sticky_age(9, app), 1u) << "only application 1";
    EXPECT_EQ(kr_arp_set_sticky_age(9, nullptr), 2u);
    EXPECT_EQ(info(kA).time, KR_ARP_STICKY_AGE_DEFAULT) << "the running timer keeps its timeout";
    g_sent.clear();
    // The old timeout runs out first; its expiry sends a refresh and starts the timer again, now
    // with 6 seconds.
    seconds(KR_ARP_STICKY_AGE_DEFAULT);
    EXPECT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(info(kA).time, 6u);
    seconds(6);
    EXPECT_EQ(g_sent.size(), 2u);
}

TEST_F(ArpCache, AFullWheelIsReported)
{
    int owner = 0;
    for (uint32_t i = 1; i <= 511; i++) ASSERT_EQ(resolve(ip4(10, 1, i >> 8, i & 0xFF), 1, &owner), 1) << i;
    dp_test::log_clear();
    const uint32_t last = ip4(10, 2, 0, 1);
    uint8_t mac[6];
    // Asks the internal resolve, whose result names the reason.
    EXPECT_EQ(lltable_resolve(table(), last, kVm, kSip, 1, (uint64_t)(uintptr_t)&owner, mac), KR_ARP_NO_STICKY_TIMER);
    EXPECT_EQ(dp_test::log_count("ARP_START_TSTICKY"), 2);
}

// ---- Operations ----

TEST_F(ArpCache, OperationsWithoutBridgeDomainOrBufferAndTheTestResolve)
{
    EXPECT_EQ(add(11, kA, mac_of(1)), 1u);
    EXPECT_EQ(dp_test::log_count("ARP_INVALID_LOOKUP kr_arp_add_entry: Can't get HWBD for vlan 11"), 1);
    EXPECT_EQ(del(11, kA), 1u);
    EXPECT_EQ(dp_test::log_count("ARP_INVALID_LOOKUP kr_arp_del_entry: Can't get HWBD for vlan 11"), 1);
    EXPECT_EQ(kr_arp_add_entry(kVlan, nullptr), 2u);
    EXPECT_EQ(kr_arp_del_entry(kVlan, nullptr), 2u);
    EXPECT_EQ(kr_arp_get_entry(bd_, nullptr), 2u);
    // The fields of a missing entry come back as zeros, not as leftovers.
    const Info missing = info(kA);
    EXPECT_EQ(missing.status, 4u);
    EXPECT_EQ(missing.mac, Mac{});

    // The request holds port, bridge domain, address, application and cookie at offsets 0, 4, 8,
    // 12 and 16; the MAC comes back in the same buffer at offset 20.
    uint8_t req[KR_ARP_TEST_REQ_SIZE] = {};
    uint32_t len = sizeof req;
    kr_put_le32(req + 0, KR_LTL_SDP);
    kr_put_le16(req + 4, (uint16_t)bd_);
    kr_put_le32(req + 8, kA);
    kr_put_le32(req + 12, 1);
    kr_put_le32(req + 16, 0xcacabeef);
    EXPECT_EQ(kr_arp_test_sticky_resolve(0, req, &len), 1u);
    // Sticky without LLE_VALID: the first call made the entry, and it waits for an answer.
    EXPECT_EQ(info(kA).flags, LLE_STICKY);
    answer(kA, mac_of(4));
    EXPECT_EQ(kr_arp_test_sticky_resolve(0, req, &len), 0u);
    EXPECT_EQ(Mac({req[20], req[21], req[22], req[23], req[24], req[25]}), mac_of(4));
    // Changes the application alone, so the status 2 below can come from nothing else in the
    // request.
    kr_put_le32(req + 12, 2);
    EXPECT_EQ(kr_arp_test_sticky_resolve(0, req, &len), 2u) << "an application beyond the two tables";
    EXPECT_EQ(kr_arp_test_sticky_resolve(0, nullptr, &len), 2u);
    EXPECT_EQ(kr_arp_test_sticky_resolve(0, req, nullptr), 2u);
}

}  // namespace
