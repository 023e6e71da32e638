// The module's text command interface, called as its entry would be: the
// interface names, the port, VLAN, card, attach, switch and private-VLAN
// commands on the real tables, and the entry's read and write.
#include <cstring>
#include <string>

#include "control_test_util.h"
#include "krbd.h"
#include "krdebug.h"
#include "krdatapath.h"
#include "krheap.h"
#include "krinband.h"
#include "krpktcapture.h"
#include "krpixmtable.h"
#include "krpontak.h"
#include "krport_ingress.h"
#include "krportvlan.h"
#include "kregress_neighbours.h"

namespace {

using namespace control_test;

// Every test gets its own data path here. Commands report errors only through the log, so the
// tests judge them by the tables they change and by log counts, which add up until the log is
// cleared.
class Pontak : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure inside dp_start would only return from dp_start; the macro makes SetUp
        // end there too, instead of going on with a half-built data path.
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start(
            {.lock_domain = "pontak tests", .bds = true, .pvlans = true, .destroy_ports = true}));
        dp_test::notify_tap_start();
        kr_notify_init();
        kr_pvlan_table_init(0, nullptr);
        kr_debug_print_pontak_proc |= KR_LVL_DEBUG;
        // Cleared last, so that lines logged by the start-up do not enter the exact counts the
        // tests expect.
        dp_test::log_clear();
    }
    void TearDown() override
    {
        kr_notify_init();
        dp_test::dp_stop();
    }
    // The write answers its full length even when a command in it is refused, so this check holds
    // for good and bad lines alike.
    static void run(const std::string &line) { EXPECT_EQ(pontak_write_proc(line.c_str(), (int)line.size()), (int)line.size()); }
    static kr_port_entry_t *vport(uint32_t ltl)
    {
        EXPECT_EQ(kr_create_port(ltl, u32(KR_PORT_TYPE_VIRT).data()), 0);
        return kr_get_valid_port_entry(ltl);
    }
};

TEST_F(Pontak, InterfaceNames)
{
    // Each kind of name has its own base: vmnicN and ethN give 17 + N, so eth5 is 22, and vethN
    // gives 49 + N, so veth511 is 560. Zero means no port: vmnic32 would be 49, which is tap0's
    // number. Leading blanks are skipped and a blank ends the name, while other characters after
    // the digits, as in veth3x, refuse it.
    struct Case {
        const char *name;
        uint32_t ltl;
    } cases[] = {
        {"vmnic0", 17},  {"vmnic31", 48},   {"vmnic32", 0}, {"eth5", 22},      {"tap0", 49},      {"veth511", 560},
        {"veth512", 0},  {"l28", 16},       {"l29", 0},     {"aipc", 2},       {"inband", 1},     {"span", 3},
        {"inband-ps", 5}, {"vmnic", 0},     {"vmnicx", 0},  {"veth3x", 0},     {"bogus", 0},      {"", 0},
        {"  vmnic1 trunk 43", 18},
    };
    for (const Case &c : cases) EXPECT_EQ(pontak_ifname_to_ltl(c.name), c.ltl) << c.name;
    EXPECT_EQ(pontak_ifname_to_ltl(nullptr), 0u);

    // Without heap for the port records the name means nothing, never the
    // in-band port.
    kr_heap_t *saved = kr_datapath_heap;
    // A 64-byte heap leaves no room for what the lookup allocates. With the real heap the same
    // name, veth2, would give 51.
    kr_datapath_heap = kr_heap_create("tiny", 64, 64);
    ASSERT_NE(kr_datapath_heap, nullptr);
    EXPECT_EQ(pontak_ifname_to_ltl("veth2"), 0u);
    EXPECT_EQ(dp_test::log_count("PONTAK_NO_MEM pontak_ifname_to_ltl: Error in alloc from datapath heap"), 1);
    kr_heap_destroy(kr_datapath_heap, 1);
    kr_datapath_heap = saved;
}

TEST_F(Pontak, VlansAndPorts)
{
    // A newline separates commands within one write, and one vlan command takes several numbers.
    run("vlan 100 101\nvlan 102");
    for (uint32_t v : {100u, 101u, 102u}) EXPECT_NE(kr_vlan_to_hwbd(v), 0u) << v;
    uint32_t bd100 = kr_vlan_to_hwbd(100);

    kr_port_entry_t *p = vport(50);
    // veth1 is LTL 50, the port just created. The access command also enables the port, which the
    // admin state of 1 shows; disable below turns it to 2.
    run("port veth1 access 100");
    // The private view: the commands stand for the host's own setting.
    EXPECT_EQ(p->priv_info.port_mode, KR_PORT_MODE_ACCESS);
    EXPECT_EQ(p->priv_info.native_vlan, 100);
    EXPECT_EQ(p->priv_info.admin_state, 1);
    uint8_t count[4] = {};
    ASSERT_EQ(kr_get_bd_port_count(bd100, count), 0u);
    // The count comes back as four little-endian bytes. It is 1 because veth1 is the only port put
    // into VLAN 100 so far.
    EXPECT_EQ(kr_get_le32(count), 1u);

    run("port veth1 disable");
    EXPECT_EQ(p->priv_info.admin_state, 2);
    run("port nosuch access 100");   // nothing to do
    // 5000 does not fit the 12-bit VLAN range. The count of 1 that follows also proves that the
    // unknown port name before it logged no such error.
    run("port veth1 access 5000");
    EXPECT_EQ(dp_test::log_count("PONTAK_INV_ARGS Invalid argument"), 1);

    // A trunk: native VLAN 1, each listed VLAN forwarding.
    kr_port_entry_t *t = vport(51);
    run("port veth2 trunk 100 102");
    EXPECT_EQ(t->priv_info.port_mode, KR_PORT_MODE_TRUNK);
    EXPECT_EQ(t->priv_info.native_vlan, 1);
    EXPECT_EQ(t->priv_info.admin_state, 1);
    // Both results matter: the return value 1 is the forwarding state, and found tells that the
    // VLAN has an entry for this port.
    for (uint16_t v : {100, 102}) {
        int found = 0;
        EXPECT_EQ(kr_get_trunk_cbl_state(51, v, &found), 1u) << v;
        EXPECT_EQ(found, 1) << v;
    }
    int found = 0;
    EXPECT_NE(kr_get_trunk_cbl_state(51, 101, &found), 1u) << "not listed: not forwarding";

    // A bad word in the list refuses the whole command: the port stays as it
    // was and no VLAN is added, not every VLAN as for a missing list.
    kr_port_entry_t *u = vport(52);
    run("port veth3 trunk 100 1o2");
    EXPECT_EQ(dp_test::log_count("PONTAK_INV_ARGS Invalid argument"), 2);
    EXPECT_NE(u->priv_info.port_mode, KR_PORT_MODE_TRUNK);
    // VLAN 100 would show a list applied up to its bad word; 200 and 4000 would show a fall-back
    // to all VLANs.
    for (uint16_t v : {100, 200, 4000}) EXPECT_NE(kr_get_trunk_cbl_state(52, v, &found), 1u) << v;

    // A semicolon separates commands just as a newline does. VLAN 101 exists and goes; 300 was
    // never made and is only logged.
    run("no vlan 101; no vlan 300");
    EXPECT_EQ(kr_vlan_to_hwbd(101), 0u);
    EXPECT_EQ(dp_test::log_count("PONTAK_NO_VLAN Can't find vlan 300"), 1);
    run("vlan 0");
    // The third refusal since SetUp, after access 5000 and the list with 1o2.
    EXPECT_EQ(dp_test::log_count("PONTAK_INV_ARGS Invalid argument"), 3);
}

TEST_F(Pontak, PacketSwitches)
{
    // The rows run in order on shared globals, so a later row depends on what earlier ones left:
    // "print -ingress" must clear the LTL 7 set before it. A line appears twice where two words
    // are checked, because a row looks at one word.
    struct Case {
        const char *line;
        uint32_t *word;
        uint32_t want;
    } cases[] = {
        {"print ingress vlan 10", &kr_print_ingress, 1},   {"print ingress vlan 10", &kr_print_ingress_vlan, 10},
        {"print ingress ltl 7", &kr_print_ingress_ltl, 7}, {"print egress veth2", &kr_print_egress_ltl, 51},
        {"print egress veth2", &kr_print_egress_vlan, 0},  {"print -ingress", &kr_print_ingress_ltl, 0},
        {"print -ingress", &kr_print_ingress, 0},          {"print dbus", &kr_print_dbus, 1},
        {"print -dbus", &kr_print_dbus, 0},                {"print bad ltl 9", &kr_print_bad_ltl, 9},
        {"drop cpu", &kr_drop_cpu, 1},                     {"drop -cpu", &kr_drop_cpu, 0},
        {"drop ingress", &kr_drop_ingress, 1},             {"drop -ingress", &kr_drop_ingress, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        run(c.line);
        EXPECT_EQ(*c.word, c.want);
    }
    kr_print_ingress_vlan = 10;
    run("print ingress ltl 3");
    EXPECT_EQ(kr_print_ingress_vlan, 10u) << "an LTL filter keeps the VLAN filter";
    // The table left the egress LTL filter at 51 from veth2. On egress a VLAN filter replaces the
    // LTL filter, whereas the ingress check above shows the two standing together.
    run("print egress vlan 20");
    EXPECT_EQ(kr_print_egress_ltl, 0u);
    // dbus is a stage that print knows but drop does not, so the print switch must stay at the 0
    // the table left.
    run("print bogus; drop dbus");   // unknown stages change nothing
    EXPECT_EQ(kr_print_dbus, 0u);
    run("print -egress; print -bad");
}

TEST_F(Pontak, PvlanTable)
{
    run("pvlan set 201 200 4");
    EXPECT_EQ(kr_pvlan_table[201].primary_vlan, 200);
    EXPECT_EQ(kr_pvlan_table[201].pvlan_type, 4u);
    // Two different refusals: a VLAN number beyond the usable range, then a command without its
    // type.
    run("pvlan set 4095 1 4");
    run("pvlan set 10 1");
    EXPECT_EQ(dp_test::log_count("PONTAK_INV_ARGS Invalid argument"), 2);
    dp_test::log_clear();
    run("pvlan list 200 3");
    run("pvlan table");
    // "list 200 3" prints three rows from 200 on, and a VLAN never set shows as its own primary
    // with type NORMAL. "table" prints the set row 201 alone, under a second header.
    std::vector<std::string> want = {"svlan pvlan      type", "  200   200    NORMAL", "  201   200  ISOLATED",
                                     "  202   202    NORMAL", "svlan pvlan      type", "  201   200  ISOLATED"};
    // Wanted texts are collected in log order, one at most for each log line, so the comparison
    // checks order and repetition while unrelated log lines are passed over.
    std::vector<std::string> got;
    for (const std::string &l : dp_test::log_lines())
        for (const std::string &w : want)
            if (l.find(w) != std::string::npos) {
                got.push_back(w);
                break;
            }
    EXPECT_EQ(got, want);
    run("pvlan list 4094 10");   // the rows beyond the table are not read
}

TEST_F(Pontak, CardAndAttach)
{
    run("card slot 7; card domain 300; card ip 10.1.2.3; card name host-a; card switch dvs1");
    EXPECT_EQ(kr_card.card_number, 7u);
    EXPECT_EQ(kr_card.domain_id, 300u);
    EXPECT_EQ(kr_card.management_ip, 0x0A010203u);
    EXPECT_STREQ(kr_card.name, "host-a");
    EXPECT_STREQ(kr_card.switch_name, "dvs1");
    run("card ip 10.1.2");
    EXPECT_EQ(dp_test::log_count("PONTAK_INV_ARGS Invalid argument"), 1);

    // Empties the queue, so the two notices counted below can only come from the attach and the
    // detach.
    dp_test::notify_take();
    run("attach vm 4211-aa 77 vm-one 00:50:56:00:00:01 pg-ten veth3");
    run("detach vm 4211-aa 77 veth3");
    std::vector<dp_test::notice_t> n = dp_test::notify_take();
    ASSERT_EQ(n.size(), 2u);
    // Attach and detach share one notification type; the operation byte, 1 or 2, tells them apart.
    // The detach command names no client, MAC or profile, so those fields must be empty in the
    // second record.
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(n[i].type, (uint32_t)KR_DP_NOTIFY_ATTACH);
        ASSERT_GE(n[i].data.size(), KR_ATTACH_REC_SIZE);
        const uint8_t *r = n[i].data.data();
        EXPECT_EQ(r[KR_ATTACH_OP_OFF], i == 0 ? 1 : 2);
        EXPECT_EQ(r[1], 1);
        EXPECT_EQ(r[2], 1);
        EXPECT_EQ(r[3], 1);
        EXPECT_EQ(r[26], 4);
        EXPECT_EQ(kr_get_le32(r + 8), 77u);
        // The record carries the index from the name veth3, not the port's LTL, which would be 52.
        EXPECT_EQ(kr_get_le32(r + KR_ATTACH_PORT_INDEX_OFF), 3u);
        EXPECT_STREQ((const char *)r + KR_ATTACH_UUID_OFF, "4211-aa");
        EXPECT_STREQ((const char *)r + KR_ATTACH_CLIENT_NAME_OFF, i == 0 ? "vm-one" : "");
        EXPECT_STREQ((const char *)r + KR_ATTACH_PROFILE_OFF, i == 0 ? "pg-ten" : "");
        const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x01}, none[6] = {};
        EXPECT_EQ(memcmp(r + KR_ATTACH_MAC_OFF, i == 0 ? mac : none, 6), 0);
    }
}

TEST_F(Pontak, TheEntryReadsHelpAndTakesWholeWrites)
{
    char buf[65536];
    int eof = 0;
    int n = pontak_read_proc(buf, sizeof buf, &eof);
    EXPECT_EQ(eof, 1);
    ASSERT_GT(n, 0);
    std::string help(buf, (size_t)n);
    // rfind with position 0 can match at the start only, so this is a prefix test.
    EXPECT_EQ(help.rfind("dravik help - write the following commands to /proc/dravik:\n", 0), 0u) << help.substr(0, 200);
    EXPECT_NE(help.find("Send an attach notification for a VM port"), std::string::npos);
    EXPECT_NE(help.find("Control VLAN"), std::string::npos);
    EXPECT_EQ(pontak_read_proc(buf, 10, &eof), 10) << "bounded by the length";

    // Every line of one write is taken, a bogus one among them.
    std::string line = "acl list\nvlan 130\nbogus words\n";
    EXPECT_EQ(pontak_write_proc(line.c_str(), (int)line.size()), (int)line.size());
    EXPECT_NE(kr_vlan_to_hwbd(130), 0u);

    EXPECT_EQ(pontak_procfs_init(), 0);
    pontak_procfs_exit();
    // A second exit must be harmless when the entry is already gone.
    pontak_procfs_exit();
}

}  // namespace

namespace {

// Every multi-destination LTL in use with its members, to the module's log.
TEST_F(Pontak, MulticastTable)
{
    uint8_t b[4];
    ASSERT_EQ(kr_pixm_list_ltl_alloc(0, b), 0);
    uint32_t ltl = kr_get_le32(b);
    ASSERT_NE(ltl, 0u);
    // 51 is added before 50, yet the expected line shows 50 first: the print does not follow the
    // order of adding.
    ASSERT_EQ(kr_pixm_add_list_entry(ltl, 51), 0);
    ASSERT_EQ(kr_pixm_add_list_entry(ltl, 50), 0);
    dp_test::log_clear();
    run("multicast table");
    char want[64];
    snprintf(want, sizeof want, "%10d     50    51", (int)ltl);
    EXPECT_EQ(dp_test::log_count(want), 1) << want;
    kr_pixm_list_ltl_free(ltl, nullptr);
    // Without this the line from the first print would still be counted and hide whether the freed
    // LTL is gone.
    dp_test::log_clear();
    run("multicast table");
    EXPECT_EQ(dp_test::log_count(want), 0);
}

}  // namespace
