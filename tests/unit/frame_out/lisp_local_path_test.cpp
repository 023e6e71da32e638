// A virtual machine on a LISP port, its frames (make_lisp_frames.py) run
// through kr_sched_packet_list and every stage: the IP database learns the
// sender from its traffic and the map cache holds its local mapping, found
// by lisp_find_mapping and told by a registration; a sender outside the
// port's EID subnet is learnt but mapped nowhere. LISP off (op 434) deletes
// the mappings, on again replays them from the IP database.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krporttable.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "kripdb.h"
#include "krlisp.h"
#include "krlisp_mapcache.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "unit/dp_lisp_notices.h"
#include "unit/dp_overlay.h"
#include "unit/frame_in/frame_env.h"
#include "vmksim.h"

using namespace frame_test;

namespace {

using V = std::vector<std::string>;

constexpr uint32_t ip4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
constexpr uint32_t kVm = 70;
constexpr uint32_t kRloc = ip4(192, 168, 1, 10);
constexpr uint32_t kGateway = ip4(10, 214, 0, 1);
int g_device;
uint32_t g_sent = 0;

// Transmit callback of the port. It takes over the packets and must free each one, because
// TearDown compares the number of live packets.
uint32_t discard(uint32_t, void *, vmk_PktList list)
{
    while (vmk_PktHandle *pkt = kr_platform_pktlist_dequeue(list, nullptr)) {
        g_sent++;
        kr_platform_free_packet(pkt);
    }
    return 0;
}

std::string num(uint32_t v) { return std::to_string(v); }

class LispLocalPath : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        kr_pvlan_table_init(0, nullptr);
        // A failed ASSERT inside a helper only leaves that helper; the macro makes the failure end
        // the suite's setup too.
        ASSERT_NO_FATAL_FAILURE(dp_test::overlay_start());
    }
    static void TearDownTestSuite() { dp_test::overlay_stop(); }
    void SetUp() override
    {
        kr_port_entry_t *e = make_port(kVm, KR_PORT_MODE_ACCESS, 1);
        ASSERT_NE(e, nullptr);
        e->platform_device = &g_device;
        e->transmit_list = discard;
        // A usable locator, as the agent's locator pool leaves it.
        kr_lisp_cfg.rloc_ip = kRloc;
        kr_lisp_cfg.rloc_ltl = 30;
        kr_lisp_cfg.rloc_link_state = kr_lisp_cfg.rloc_admin_state = KR_PORT_STATE_UP;
        ASSERT_EQ(kr_lisp_set_enable(1), 0u);
        // Operation 439 as the agent sends it for one port.
        uint8_t req[20];
        kr_put_le32(req, 1);
        kr_put_le32(req + 4, kGateway);
        kr_put_le32(req + 8, 0xFFFFFF00);
        kr_put_le32(req + 12, 1);
        kr_put_le32(req + 16, kVm);
        uint32_t len = sizeof req;
        ASSERT_EQ(kr_lisp_set_ipv4_port_config(0, req, &len), 0);
        ASSERT_EQ(kr_is_port_lisp(kVm), 1);
        dp_test::notify_tap_start();
        dp_test::lisp_calls_reset();
        // Both baselines are taken last, so that whatever the setup itself allocates or locks does
        // not count against the test.
        live_ = vmksim_PktLiveCount();
        violations_ = vmksim_LockViolations();
    }
    // Checks first, then undoes SetUp. The scheduler cache and the queued notifications have to
    // let go of their packets before the live count is compared.
    void TearDown() override
    {
        kr_cache_cleanup();
        dp_test::notify_take();   // the queued notifications are packets too
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked";
        // The IP database's bucket locks, then the map cache's and the record's, in rank order.
        EXPECT_EQ(vmksim_LockViolations(), violations_) << vmksim_LastLockViolation();
        kr_lisp_set_enable(0);
        lisp_delete_all_mappings(lisp_mapcache, 1);
        kr_lisp_cfg.rloc_ip = kr_lisp_cfg.rloc_ltl = 0;
        kr_lisp_cfg.rloc_link_state = kr_lisp_cfg.rloc_admin_state = KR_PORT_STATE_DOWN;
        kr_get_ltl_port_entry(kVm)->platform_device = nullptr;
        kr_destroy_port(kVm, nullptr);
        // Restarting the IP database forgets the learnt senders. Otherwise the next test would
        // find them in learnt(), and switching LISP on would replay them.
        kr_ipdb_exit();
        ASSERT_EQ(kr_ipdb_init(), 0);
    }
    static void send(const char *name)
    {
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        kr_platform_pktlist_enqueue(list, make_pkt(pcap_frame(name)), nullptr);
        kr_sched_packet_list(kVm, list, 0, -1);
        vmk_PktListFree(list);
    }
    // The exact mapping of 'ip' as "L <ltl>", "R" or "none".
    static std::string mapping(uint32_t ip)
    {
        // Zeroed first, so that no field or address byte left unset below holds stack garbage. A
        // length of 32 asks for the single host.
        lisp_prefix p{};
        p.family = LISP_AF_IPV4;
        p.address.ip4 = ip;
        p.length = 32;
        lisp_mapping *m = lisp_find_mapping(lisp_mapcache, &p, 1);
        if (m == nullptr) return "none";
        const std::string s = m->local ? "L " + num(m->ltl) : "R";
        // A mapping that is found comes back locked. Its fields are therefore read into the string
        // before this call, and every path with a non-null mapping has to reach it.
        lisp_unlock_cache_entry(m, 1);
        return s;
    }
    // Walks the IP database. The record is both cursor and result: zeroed it starts the walk, and
    // each call moves it on to the next entry, whose address is in the first four bytes. A
    // non-zero return or a zero address ends the loop. Sorting removes the table's own order.
    static std::vector<uint32_t> learnt()
    {
        std::vector<uint32_t> out;
        uint8_t rec[KR_IPDB_RECORD_SIZE] = {};
        while (kr_ipdb_get_next_ip_table_entry(0, rec) == 0 && kr_get_le32(rec) != 0) out.push_back(kr_get_le32(rec));
        std::sort(out.begin(), out.end());
        return out;
    }
    // For calls made while a whole table is walked, whose order is not part of what is tested.
    // Repeated calls stay in the list and still show.
    static V sorted_calls(const char *fn)
    {
        V v = dp_test::lisp_calls(fn);
        std::sort(v.begin(), v.end());
        return v;
    }
    // Live packets and lock violations at the end of SetUp, compared in TearDown.
    uint64_t live_ = 0, violations_ = 0;
};

// The rows share one database and one map cache, so expectations accumulate. After the third row
// three senders are learnt but only two are mapped. The off and on steps then work on exactly that
// state.
TEST_F(LispLocalPath, TheSenderGetsALocalMappingThatLispOffAndOnDeletesAndReplays)
{
    struct Case {
        const char *name, *frame;
        uint32_t sender;
        bool mapped;
    } cases[] = {
        {"an IPv4 frame to a remote EID", "lisp_vm_ipv4", ip4(10, 214, 0, 5), true},
        {"a TCP segment from its second address", "lisp_vm_tcp", ip4(10, 214, 0, 6), true},
        {"a sender outside the port's EID subnet", "lisp_vm_outside", ip4(10, 215, 0, 7), false},
    };
    std::vector<uint32_t> all;
    V registered;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::lisp_calls_reset();
        send(c.frame);
        all.push_back(c.sender);
        std::sort(all.begin(), all.end());
        EXPECT_EQ(learnt(), all) << "the IP database learns every sender";
        EXPECT_EQ(mapping(c.sender), c.mapped ? "L " + num(kVm) : "none");
        const V reg = c.mapped ? V{"0 " + num(c.sender) + " " + num(kRloc)} : V{};
        EXPECT_EQ(dp_test::lisp_calls("kr_lisp_register_ipv4_eid"), reg);
        if (c.mapped) registered.push_back(num(c.sender) + " " + num(kRloc));
    }
    EXPECT_EQ(lisp_mapcache->ipv4.count, 2u);
    // Sorted as text, like sorted_calls(). Putting the same operation in front of each string
    // later does not change their order, so the two lists can be compared directly.
    std::sort(registered.begin(), registered.end());
    auto with_op = [&](const char *op) {
        V v;
        for (const std::string &r : registered) v.push_back(op + (" " + r));
        // The inner parentheses matter in the loop above: op is a plain char pointer, and adding
        // it to the literal " " first would not compile.
        return v;
    };

    // Forgets the registrations made by the traffic, so that only those caused by switching LISP
    // off are compared.
    dp_test::lisp_calls_reset();
    ASSERT_EQ(kr_lisp_set_enable(0), 0u);
    EXPECT_EQ(lisp_mapcache->ipv4.count, 0u) << "LISP off";
    for (const Case &c : cases) EXPECT_EQ(mapping(c.sender), "none") << c.name;
    EXPECT_EQ(sorted_calls("kr_lisp_register_ipv4_eid"), with_op("1"));

    dp_test::lisp_calls_reset();
    // No frame is sent after this, so the mappings can only come from the IP database. The outside
    // sender is still in there and must again be left unmapped, which shows that the replay
    // applies the subnet check as well.
    ASSERT_EQ(kr_lisp_set_enable(1), 0u);
    for (const Case &c : cases) EXPECT_EQ(mapping(c.sender), c.mapped ? "L " + num(kVm) : "none") << c.name;
    EXPECT_EQ(lisp_mapcache->ipv4.count, 2u) << "replayed";
    EXPECT_EQ(sorted_calls("kr_lisp_register_ipv4_eid"), with_op("0"));
    EXPECT_EQ(learnt(), all) << "the IP database keeps them throughout";
}

}  // namespace
