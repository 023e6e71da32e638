// The DHCP snooping agent's binding exports, port shutdowns and syslog
// messages as supervisor A reads them with the supervisor peer's own
// readers. The data path's export (operation 329) answers from a table the
// test keeps, walked as the data path walks its list: static entries
// skipped, a full page ending at the position after its last entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "agent_env.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "kr_dhcps_defs.h"
#include "krdebug.h"
#include "krdhcpsagent.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "kragent.h"
#include "krdpa_contract.h"
#include "krdpanotify.h"
#include "krpdlagent.h"
#include "sup_pdl_dhcps.h"

namespace {

using agent_env::bytes;
using agent_env::kA;
namespace ds = sup_pdl_dhcps;

::testing::Environment *const the_host = agent_env::use_host([] {
    agent_env::host_cfg c;
    c.name = "dhcpsexport";
    c.uplinks = 2;
    c.vnics = 2;
    c.handlers = true;
    c.args = {"--virtual-clock"};
    return c;
}());

struct binding {
    bool dynamic;
    uint32_t n;   // makes the address 10.0.n/256.n%256 and the MAC
};

// The 29 bytes of an entry as the data path writes them.
bytes entry_bytes(uint32_t n, bool dynamic, uint32_t state)
{
    // Starting from zeros leaves the second address byte and anything not set below at 0.
    bytes e(29, 0);
    e[0] = 10;
    // The high and low bytes of n become the last two address bytes: 300 gives 1 and 44, so
    // 10.0.1.44.
    e[2] = uint8_t(n >> 8);
    e[3] = uint8_t(n);
    kr_put_le16(&e[KR_DHCPS_BE_VLAN], 10);
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x00, uint8_t(n >> 8), uint8_t(n)};
    memcpy(&e[KR_DHCPS_BE_MAC], mac, 6);
    // Port and lease both move with n, so a mixed-up entry shows in either: 7 gives port
    // 0x1A000017 and lease 607.
    kr_put_le32(&e[KR_DHCPS_BE_LTL], 0x1A000010 + n);
    kr_put_le32(&e[KR_DHCPS_BE_LEASE], 600 + n);
    kr_put_le32(&e[KR_DHCPS_BE_LEARN_TIME], 77);
    e[KR_DHCPS_BE_TYPE] = dynamic ? 1 : 2;
    kr_put_le32(&e[KR_DHCPS_BE_STATE], state);
    return e;
}

// The value a dynamic entry_bytes(n) should have once the peer has parsed it. Both functions use
// the same formulas for address, MAC, port and lease, so a change in one needs the same change in
// the other. State is a parameter because a bulk export does not pass on the state found in the
// table.
ds::binding peer_binding(uint32_t n, uint32_t state)
{
    ds::binding b;
    b.ip = ds::wire_ip(10, 0, uint8_t(n >> 8), uint8_t(n));
    b.vlan = 10;
    b.mac = {0x00, 0x50, 0x56, 0x00, uint8_t(n >> 8), uint8_t(n)};
    b.port = 0x1A000010 + n;
    b.lease = 600 + n;
    b.type = 1;
    b.state = state;
    return b;
}

// Kept at file scope because export_page is a plain function and has no other way to reach the
// test's rows. SetUp empties it for each test.
std::vector<binding> table;

// Answers one page request in place: the header in buf carries the request in and the result out,
// with the entries packed 29 bytes apart behind it.
int export_page(uint32_t, uint8_t *buf, uint32_t)
{
    // Both fields are read before the walk because the reply overwrites them in the same buffer.
    const uint32_t want = kr_get_le32(buf + KR_DHCPS_EXP_NUM_ENTRIES), start = kr_get_le32(buf + KR_DHCPS_EXP_START_INDEX);
    EXPECT_EQ(buf[KR_DHCPS_EXP_MODE], 0) << "dynamic entries with their interface indexes";
    EXPECT_GE(want, 1u);
    EXPECT_LE(want, 20u);
    uint32_t p = 0, k = 0;
    bool full = false;
    for (; p < table.size(); p++) {
        // The start index is a position among all rows, static ones included, and not a count of
        // dynamic entries.
        if (p < start || !table[p].dynamic) continue;
        // State 4 is written on purpose: the tests expect 1 or 2 at the supervisor, which shows
        // that the agent sets the state itself.
        const bytes e = entry_bytes(table[p].n, true, 4);
        memcpy(buf + KR_DHCPS_EXPORT_HDR + 29 * k, e.data(), 29);
        // Stopping here leaves p on the last entry copied, which the next start index is built
        // from.
        if (++k == want) {
            full = true;
            break;
        }
    }
    if (!full) {
        // A short page means the walk reached the end, so the count drops to what was copied and
        // nothing remains. With 45 dynamic rows the third page starts at 40, copies 5 and ends
        // here.
        kr_put_le32(buf + KR_DHCPS_EXP_NUM_ENTRIES, k);
        kr_put_le32(buf + KR_DHCPS_EXP_REMAINING, 0);
    } else {
        // The entry count already equals the number asked for, so it stays. With 10 static rows
        // before 25 dynamic ones, the first page of 20 ends at position 29, giving start 30 and 5
        // remaining. The remainder counts rows of both kinds.
        kr_put_le32(buf + KR_DHCPS_EXP_START_INDEX, p + 1);
        kr_put_le32(buf + KR_DHCPS_EXP_REMAINING, uint32_t(table.size() - p - 1));
    }
    return 0;
}

class DhcpsExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(agent_env::channel_open());
        agent_env::record_agent();
        kr_debug_print_krdhcpsagent = 0xFF;
        ASSERT_EQ(kr_dov_api_init(), 0);
        ASSERT_EQ(kr_rix_api_init(), 0);
        kr_dov_cache_control(1);
        agent_env::supervisors(4, 0, &a_, &b_);
        table.clear();
        agent_env::script_fns()[KR_OP_DHCPS_BULK_EXPORT_BIND_TABLE] = export_page;
        agent_env::status_of()[KR_OP_DHCPS_CLEAR_DYNAMIC_BE] = 0;
        // Counted after the caches and supervisors are set up, so their blocks belong to the
        // baseline and only what a test leaves behind shows as a difference.
        objects_ = kr_agent_heap->objects;
        // Discards what setup itself sent, so that a test sees just its own messages.
        agent_env::drop_sent();
    }
    void TearDown() override
    {
        // Compared before the exit calls below, since the baseline was taken with both APIs
        // initialised. EXPECT lets the rest of the cleanup run after a mismatch.
        EXPECT_EQ(kr_agent_heap->objects, objects_) << "agent heap blocks left";
        // Some tests shorten this global to have a payload dropped. Left short, it would make the
        // handlers drop the next test's payloads too.
        kr_dpa_notify_data_len = UINT32_MAX;
        kr_dov_cache_control(1);
        kr_rix_api_exit();
        kr_dov_api_exit();
        agent_env::release_agent();
        kr_debug_print_krdhcpsagent = KR_DEBUG_DEFAULT;
    }
    // The binding lists A received, each read by the peer.
    static std::vector<std::vector<ds::binding>> lists()
    {
        // The agent's messages must be pumped through before they can be taken.
        agent_env::pump(4);
        std::vector<std::vector<ds::binding>> out;
        // One inner list per message, so that a test can check how the entries were split as well
        // as what they hold.
        for (const auto &m : agent_env::take(kA, KR_DHCPS_OPC_BINDINGS)) {
            EXPECT_EQ(m.dst_sap, KR_DHCPS_SAP);
            std::vector<ds::binding> l;
            EXPECT_TRUE(ds::parse_bindings(m.payload, &l));
            out.push_back(l);
        }
        return out;
    }
    static std::vector<ds::syslog_msg> syslogs()
    {
        agent_env::pump(4);
        std::vector<ds::syslog_msg> out;
        // Takes all of A's messages and filters by SAP, unlike lists(), which picks by opcode.
        // Messages for other SAPs are dropped here.
        for (const auto &m : agent_env::take(kA)) {
            if (m.dst_sap != ds::kSyslogSap) continue;
            ds::syslog_msg s;
            EXPECT_TRUE(ds::parse_syslog(std::string(m.payload.begin(), m.payload.end()), &s));
            out.push_back(s);
        }
        return out;
    }
    // Appends the static rows first and numbers on through the dynamic ones: fill(10, 25) makes
    // statics 1 to 10 and dynamics 11 to 35. Numbering restarts at 1 on each call, so a second
    // fill needs the table cleared first.
    void fill(uint32_t statics, uint32_t dynamics)
    {
        uint32_t n = 1;
        for (uint32_t i = 0; i < statics; i++) table.push_back({false, n++});
        for (uint32_t i = 0; i < dynamics; i++) table.push_back({true, n++});
    }

    dov_info *a_ = nullptr, *b_ = nullptr;
    uint32_t objects_ = 0;
};

TEST_F(DhcpsExport, BulkExportPagesTheDynamicBindings)
{
    EXPECT_EQ(kr_dhcp_bt_bulk_export_handler(), 0);
    EXPECT_TRUE(lists().empty()) << "an empty table sends nothing";

    // 45 entries at 20 a page make messages of 20, 20 and 5, which takes the handler through two
    // full pages and a short one.
    fill(0, 45);
    EXPECT_EQ(kr_dhcp_bt_bulk_export_handler(), 0);
    auto got = lists();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].size(), 20u);
    EXPECT_EQ(got[1].size(), 20u);
    EXPECT_EQ(got[2].size(), 5u);
    EXPECT_EQ(got[0][0], peer_binding(1, 1)) << "each entry as an add";
    EXPECT_EQ(got[2][4], peer_binding(45, 1));

    // 25 dynamic behind 10 static: each once, in two messages.
    table.clear();
    fill(10, 25);
    EXPECT_EQ(kr_dhcp_bt_bulk_export_handler(), 0);
    got = lists();
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(got[0].size(), 20u);
    ASSERT_EQ(got[1].size(), 5u);
    // The first dynamic row is number 11, after the ten statics, and the second message carries on
    // at 31. A skipped or repeated row at the page border would shift these ports.
    for (uint32_t i = 0; i < 20; i++) EXPECT_EQ(got[0][i].port, 0x1A000010 + 11 + i);
    for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(got[1][i].port, 0x1A000010 + 31 + i);

    // A failing export is its result; nothing goes.
    agent_env::script_fns().erase(KR_OP_DHCPS_BULK_EXPORT_BIND_TABLE);
    // With the scripted function erased, the operation answers with this fixed status instead, and
    // the handler has to return it.
    agent_env::status_of()[KR_OP_DHCPS_BULK_EXPORT_BIND_TABLE] = 5;
    EXPECT_EQ(kr_dhcp_bt_bulk_export_handler(), 5);
    EXPECT_TRUE(lists().empty());
}

TEST_F(DhcpsExport, ClearingExportsAsItsValueSaysThenFlushes)
{
    struct Case {
        uint32_t which, state;
        bool flush;
    };
    fill(0, 3);
    // Of the values tried, 0 exports with state 2 and flushes, 1 exports with state 1, and 5
    // exports with state 2 without a flush.
    for (const Case c : {Case{0, 2, true}, Case{1, 1, false}, Case{5, 2, false}}) {
        SCOPED_TRACE(c.which);
        // Resets the recorded calls so that the flush count below belongs to this case alone. The
        // scripted flush leaves the table as it is, so each case exports the same three rows.
        agent_env::clear_records();
        uint8_t v[4];
        kr_put_le32(v, c.which);
        kr_dhcp_clear_bt_bulk_export_handler(v);
        const auto got = lists();
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].size(), 3u);
        for (const ds::binding &b : got[0]) EXPECT_EQ(b.state, c.state);
        EXPECT_EQ(agent_env::count_calls(KR_OP_DHCPS_CLEAR_DYNAMIC_BE), c.flush ? 1u : 0u);
        // The flush comes after the export.
        if (c.flush) {
            EXPECT_EQ(agent_env::calls().back().op, uint32_t(KR_OP_DHCPS_CLEAR_DYNAMIC_BE));
        }
    }
    // A failing export sends nothing but still flushes.
    agent_env::clear_records();
    agent_env::script_fns().erase(KR_OP_DHCPS_BULK_EXPORT_BIND_TABLE);
    agent_env::status_of()[KR_OP_DHCPS_BULK_EXPORT_BIND_TABLE] = 1;
    uint8_t zero[4] = {};
    kr_dhcp_clear_bt_bulk_export_handler(zero);
    EXPECT_TRUE(lists().empty());
    EXPECT_EQ(agent_env::count_calls(KR_OP_DHCPS_CLEAR_DYNAMIC_BE), 1u);
    // Too short a payload is dropped.
    agent_env::clear_records();
    // The same zero payload flushed a moment ago, so a count of 0 now comes from the length alone.
    kr_dpa_notify_data_len = 3;
    kr_dhcp_clear_bt_bulk_export_handler(zero);
    EXPECT_EQ(agent_env::count_calls(KR_OP_DHCPS_CLEAR_DYNAMIC_BE), 0u);
}

TEST_F(DhcpsExport, ABindingChangeGoesAsAOneEntryList)
{
    bytes n(KR_DHCPS_NOTIFY_SIZE, 0);
    kr_dhcp_bt_dynamic_export_handler(n.data());
    EXPECT_TRUE(lists().empty()) << "num_entries 0";

    kr_put_le32(&n[0], 1);
    const bytes e = entry_bytes(7, true, 2);
    // The entry sits at offset 13 of the notification, whose first four bytes hold the number of
    // entries.
    memcpy(&n[13], e.data(), 29);
    kr_dhcp_bt_dynamic_export_handler(n.data());
    auto got = lists();
    ASSERT_EQ(got.size(), 1u);
    // State 2 arrives as it was written, whereas the bulk export replaces the state.
    EXPECT_EQ(got[0], std::vector<ds::binding>{peer_binding(7, 2)});

    // Announcing three, it carries one: only that one goes.
    kr_put_le32(&n[0], 3);
    kr_dhcp_bt_dynamic_export_handler(n.data());
    got = lists();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 1u);
    // Shorter than its record: dropped.
    kr_dpa_notify_data_len = 54;
    // The record still announces three entries, so only the length can keep it from being sent.
    kr_dhcp_bt_dynamic_export_handler(n.data());
    EXPECT_TRUE(lists().empty());
}

TEST_F(DhcpsExport, APortShutGoesToTheSupervisor)
{
    uint8_t n[8];
    // Two little-endian words, the port and then a second value, which the supervisor must read
    // back unchanged. The 8 bytes are the least the handler accepts: with 7 it sends nothing.
    kr_put_le32(n, 0x1A000010);
    kr_put_le32(n + 4, 1);
    kr_dhcps_port_shut_handler(n);
    agent_env::pump(4);
    const auto got = agent_env::take(kA, KR_DHCPS_OPC_ERR_DISABLE);
    ASSERT_EQ(got.size(), 1u);
    ds::err_disable e;
    ASSERT_TRUE(ds::parse_err_disable(got[0].payload, &e));
    EXPECT_EQ(e, (ds::err_disable{0x1A000010, 1}));
    kr_dpa_notify_data_len = 7;
    kr_dhcps_port_shut_handler(n);
    agent_env::pump(4);
    EXPECT_TRUE(agent_env::take(kA, KR_DHCPS_OPC_ERR_DISABLE).empty());
}

// A syslog record of the data path.
bytes syslog_rec(uint32_t type, uint8_t arp_opcode = 1)
{
    bytes r(KR_DHCPS_SYSLOG_SIZE, 0);
    kr_put_le32(&r[KR_DHCPS_SYS_TYPE], type);
    // The same severity goes into each record, yet the texts are expected with 3 to 6, so the
    // message's severity must come from the record type.
    kr_put_le32(&r[KR_DHCPS_SYS_SEVERITY], 6);
    kr_put_le32(&r[KR_DHCPS_SYS_COUNT], 3);
    kr_put_le32(&r[KR_DHCPS_SYS_IF_INDEX], agent_env::lveth_ifindex(0));
    const uint8_t ip[4] = {10, 0, 0, 5}, mac[6] = {0x00, 0x50, 0x56, 0xab, 0xcd, 0xef},
                  mac2[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
    memcpy(&r[KR_DHCPS_SYS_IP], ip, 4);
    // One four-byte field has two uses: lease seconds for types 2 and 3, the target address for
    // the others.
    if (type == 2 || type == 3) {
        kr_put_le32(&r[KR_DHCPS_SYS_IP2], 3600);
    } else {
        const uint8_t ip2[4] = {10, 0, 0, 1};
        memcpy(&r[KR_DHCPS_SYS_IP2], ip2, 4);
    }
    memcpy(&r[KR_DHCPS_SYS_MAC], mac, 6);
    memcpy(&r[KR_DHCPS_SYS_MAC2], mac2, 6);
    r[KR_DHCPS_SYS_ARP_OPCODE] = arp_opcode;
    kr_put_le32(&r[KR_DHCPS_SYS_TIME], 1767225600);   // 2026-01-01 00:00:00 UTC
    kr_put_le16(&r[KR_DHCPS_SYS_VLAN], 10);
    return r;
}

TEST_F(DhcpsExport, SyslogTextsPerRecordType)
{
    const char *tz = getenv("TZ");
    // Copied because a later setenv may invalidate what getenv returned. The pointer itself is
    // afterwards only compared with null, to tell an unset TZ from an empty one.
    const std::string old_tz = tz != nullptr ? tz : "";
    // The INVALID_ARP text contains a formatted local time, so the zone is fixed to make the
    // expected string hold on any machine.
    setenv("TZ", "UTC", 1);
    tzset();
    char name[16] = "";
    // The name is looked up from the same interface index that syslog_rec stores, so the expected
    // texts do not depend on how the host names its ports.
    snprintf_if_index_short(name, sizeof name, agent_env::lveth_ifindex(0));
    const std::string in = name;
    struct Case {
        uint32_t type;
        uint8_t arp;
        uint32_t severity;
        std::string name, body;
    };
    // Bodies are compared whole, so spacing and the newline that ends the time text count. Type 6
    // appears twice because the ARP opcode picks the word: 1 gives req, 2 gives res.
    const Case cases[] = {
        {2, 1, 5, "DHCPHOSTADD",
         "A new Host is 00:50:56:ab:cd:ef connected to interface " + in +
             " in VLAN 10 and is allocated IP address 10.0.0.5 for 3600 secs."},
        {3, 1, 5, "DHCPLEASEEXPIRE",
         "Lease expired for host 00:50:56:ab:cd:ef having IP address 10.0.0.5 connected to interface " + in +
             " in VLAN 10 for lease 3600 secs."},
        {4, 1, 3, "DHCPDENIEDARP",
         "ARP frame denied due to DHCP snooping bindingon interface " + in +
             " vlan 10 sender mac 00:50:56:ab:cd:ef sender ip 10.0.0.5target mac 00:50:56:01:02:03 target ip 10.0.0.1."},
        {5, 1, 6, "DHCPPERMITTEDARP",
         "ARP frame permitted due to DHCP snooping bindingon interface " + in +
             " vlan 10 sender mac 00:50:56:ab:cd:ef sender ip 10.0.0.5target mac 00:50:56:01:02:03 target ip 10.0.0.1."},
        {6, 2, 4, "INVALID_ARP",
         "3 Invalid ARP messages (res) on " + in +
             ", vlan 10. ([00:50:56:ab:cd:ef/10.0.0.5/00:50:56:01:02:03/10.0.0.1/Thu Jan  1 00:00:00 2026\n])"},
        {6, 1, 4, "INVALID_ARP",
         "3 Invalid ARP messages (req) on " + in +
             ", vlan 10. ([00:50:56:ab:cd:ef/10.0.0.5/00:50:56:01:02:03/10.0.0.1/Thu Jan  1 00:00:00 2026\n])"},
        {7, 1, 3, "DHCPDYNBINDNOTLEARNT",
         "Dynamic entry with mac 00:50:56:ab:cd:ef and IP address 10.0.0.5 on interface " + in +
             " in vlan 10 not updated in the binding table as a static entry exists"},
        {1, 1, 3, "INVDHCPPKTS",
         "Validation errors while processing DHCP packet received on interface " + in +
             " vlan 10 Reason:unknown. Dropping the packet"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bytes r = syslog_rec(c.type, c.arp);
        kr_dhcps_syslog_notify_handler(r.data());
        const auto got = syslogs();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].facility, "DHCP_SNOOP");
        EXPECT_EQ(got[0].severity, c.severity);
        // The severity fills the low bits of the priority: 5 gives 0xA35 and 3 gives 0xA33.
        EXPECT_EQ(got[0].priority, 0xA30u | c.severity);
        EXPECT_EQ(got[0].name, c.name);
        EXPECT_EQ(got[0].body, c.body);
    }
    // Type 8 and type 0 are only logged.
    for (uint32_t t : {0u, 8u}) {
        // 0 and 8 lie just outside the types 1 to 7 covered by the table above.
        agent_env::clear_records();
        bytes r = syslog_rec(t);
        kr_dhcps_syslog_notify_handler(r.data());
        EXPECT_TRUE(syslogs().empty()) << t;
        EXPECT_TRUE(agent_env::logged("DHCPS_INVALID_SYSLOG kr_dhcps_syslog_notify_handler: syslog notification rxed "
                                      "with type " + std::to_string(t)));
    }
    if (tz != nullptr)
        setenv("TZ", old_tz.c_str(), 1);
    else
        unsetenv("TZ");
    // Needed after either branch, so that the C library picks up the restored zone.
    tzset();
}

}  // namespace
