// The consistency checker over a scripted data path: its pending flags and
// skip rules, one case per report with its log and syslog texts, the headless
// and syslog switches, and the two-second bound of a port walk.
#include <cstdarg>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "bitset.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "krccheck.h"
#include "krdebug.h"
#include "sup_env.h"

namespace {

// Where SetUp starts the virtual clock. fake_call moves it on by advance_us per port read, so the
// time bound is tested without waiting.
constexpr uint32_t T0 = 3000000;

// A port as operations 44, 595, 428, 386, 68 and 75 report it. The defaults are an access port
// that is up and forwarding; the tests use 2 for a link or admin state that is down. Modes in use
// are 0 access, 1 trunk, 2 promiscuous, 3 private VLAN host, and 5 as an invalid one.
struct fport {
    uint32_t ifindex = 0;
    uint8_t mode = 0, link = 1, admin = 1, fwd = 1;
    uint16_t vlan = 0, sec = 0, pri = 0;
    std::set<uint32_t> pvlan_bmp, vlan_list;
    uint32_t pinned_sgid = 0, pinned_pc = 0, iscsi = 0;
    std::set<uint32_t> hw_vlans;   // uplinks: the host port's VLAN bitmap
    uint8_t mac[6] = {};
};
// Stored by VLAN number but asked for by hwbd in operations 48, 589 and 590, so each VLAN needs
// its own hwbd; of two with the same one, the lower VLAN would answer.
struct fvlan {
    uint32_t hwbd = 0;
    uint32_t dr = 0;
    bool sane = true;
    std::set<uint32_t> flood;
    bool info_fails = false;
};
// A MAC table entry. The default flags suit an access port; the private VLAN host cases set 0x05
// and put the secondary VLAN in sec.
struct fentry {
    uint32_t ltl = 0, sec = 0;
    uint8_t flags = 0x01;
};
// The scripted switch that fake_call and fake_call2 answer from. An empty map means the lookup is
// refused or answered with a default, and operation 519 fails unless a test clears beacon_fails.
struct fdp {
    std::map<uint32_t, fport> ports;
    std::map<uint32_t, fvlan> vlans;
    std::map<std::pair<uint32_t, std::string>, fentry> macs;   // (hwbd, mac bytes)
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> pvlan;   // secondary -> (primary, type)
    std::map<uint32_t, uint32_t> pce_of, pc_ltl;              // LTL -> entry, entry -> LTL
    std::map<uint32_t, std::map<uint32_t, std::vector<uint32_t>>> members;   // entry -> sgid -> members
    std::set<uint32_t> inactive_sgid;
    bool beacon_fails = true;
    uint8_t beacon_action = 1;
    uint32_t dvs = 1, async = 0, hb = 1, tunnel = 0;
    uint32_t advance_us = 0;   // the clock moves this much per port read
    std::vector<uint32_t> pvlan_lookups;
    int port_reads = 0;
};
fdp f;
kr_agent_dpa_call_fn_t store_call;
std::vector<std::string> syslogs;

// Joins severity, tag and text into one string so that a test compares all three at once. Text
// beyond 511 characters is cut.
void capture_syslog(uint32_t severity, const char *tag, const char *fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    syslogs.push_back(std::to_string(severity) + " " + tag + " " + text);
}

// A buffer below four bytes is refused with 2 and left untouched.
int put32(void *buf, uint32_t size, uint32_t v)
{
    if (size < 4) return 2;
    kr_put_le32(static_cast<uint8_t *>(buf), v);
    return 0;
}

// Bits are only set here, not cleared, so the caller must have zeroed the area first.
void put_set(uint8_t *at, const std::set<uint32_t> &vlans)
{
    kr_put_le32(at, 512);
    for (uint32_t v : vlans) bitset_set_bit(reinterpret_cast<bitset_t *>(at), (int)v);
}

// Plays the data path from f; 0 is success, another value a refusal. Port operations use the low
// 16 bits of arg as the LTL, the others take arg whole. Several operations read their key from the
// same buffer they answer in, so the key has to be fetched before the answer is written.
int fake_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    uint8_t *b = static_cast<uint8_t *>(buf);
    uint32_t ltl = arg & 0xFFFF;
    switch (op) {
    case 44: {
        f.port_reads++;
        // Counted and timed before the lookup, so reading an unknown port costs a read and its
        // time too.
        if (f.advance_us) kr_agent_clock_advance_us(f.advance_us);
        auto it = f.ports.find(ltl);
        if (it == f.ports.end()) return 4;
        const fport &p = it->second;
        memset(b, 0, size);
        // Fields at fixed offsets; whatever is not written here reads as zero.
        kr_put_le32(b, ltl);
        kr_put_le32(b + 4, p.ifindex);
        b[24] = p.mode;
        b[26] = p.link;
        b[27] = p.admin;
        kr_put_le16(b + 30, p.vlan);
        kr_put_le16(b + 32, p.sec);
        kr_put_le16(b + 34, p.pri);
        put_set(b + 40, p.pvlan_bmp);
        b[588] = p.fwd;
        kr_put_le32(b + 596, p.pinned_sgid);
        kr_put_le32(b + 732, p.pinned_pc);
        return 0;
    }
    case 595: {
        auto it = f.ports.find(ltl);
        // The length is checked through count, not size, and a call without count is refused.
        if (it == f.ports.end() || count == nullptr || *count != 516) return 2;
        memset(b, 0, 516);
        put_set(b, it->second.vlan_list);
        return 0;
    }
    case 621: {
        // The VLAN number comes in at bytes 4 and 5, and its hwbd goes out at bytes 0 to 3.
        auto it = f.vlans.find(kr_get_le16(b + 4));
        if (it == f.vlans.end()) return 3;
        kr_put_le32(b, it->second.hwbd);
        return 0;
    }
    case 48:
        for (auto &[v, vl] : f.vlans)
            if (vl.hwbd == arg) {
                if (vl.info_fails) return 4;
                memset(b, 0, size);
                kr_put_le32(b, vl.hwbd);
                kr_put_le16(b + 4, (uint16_t)v);
                kr_put_le32(b + 8, vl.dr);
                return 0;
            }
        return 4;
    case 589:
        // The buffer holds the LTL to look for, and the result code is the whole answer: 0 if it
        // is in the flood list, 4 if not.
        for (auto &[v, vl] : f.vlans)
            if (vl.hwbd == arg) return vl.flood.count(kr_get_le32(b)) ? 0 : 4;
        return 4;
    case 590:
        // A VLAN that fails its sanity check is still a successful call; the verdict is the value
        // written.
        for (auto &[v, vl] : f.vlans)
            if (vl.hwbd == arg) return put32(buf, size, vl.sane ? 1 : 0);
        return 4;
    case 428: {
        auto it = f.ports.find(ltl);
        if (it == f.ports.end() || size != 705) return 1;
        memset(b, 0, size);
        // The bitmap starts at byte 193 with the lowest bit first: VLAN 10 sets bit 2 of byte 194.
        for (uint32_t v : it->second.hw_vlans) b[193 + v / 8] |= (uint8_t)(1u << (v % 8));
        return 0;
    }
    case 68:
    case 75: {
        // Operation 75 is asked by address index, not by LTL: index 4 reads port 10's MAC, another
        // index port 12's. Operation 68 names the port directly.
        uint32_t which = op == 75 ? (arg == 4 ? 10 : 12) : ltl;
        auto it = f.ports.find(which);
        if (it == f.ports.end()) return 4;
        memcpy(b, it->second.mac, 6);
        return 0;
    }
    case 148: {
        uint32_t sec = kr_get_le16(b + 2);
        // Recorded before the lookup, so refused secondaries are listed too.
        f.pvlan_lookups.push_back(sec);
        auto it = f.pvlan.find(sec);
        if (it == f.pvlan.end()) return 3;
        kr_put_le16(b, (uint16_t)it->second.first);
        kr_put_le32(b + 4, it->second.second);
        return 0;
    }
    // count() comes first because operator[] would create the port, and operation 25 would then
    // walk over it.
    case 386: return put32(buf, size, f.ports.count(ltl) ? f.ports[ltl].iscsi : 0);
    // 8 is the answer for an LTL that belongs to no entry.
    case 122: return put32(buf, size, f.pce_of.count(ltl) ? f.pce_of[ltl] : 8);
    case 124: return put32(buf, size, f.pc_ltl.count(arg) ? f.pc_ltl[arg] : 0);
    case 120:
        memset(b, 0, size);
        // Counts from byte 0, members from byte 128 with eight words per sub-group. With
        // members[1][0] = {20}, the word at 0 is 1 and the word at 128 is 20, while sub-group 1
        // keeps a count of 0.
        for (auto &[sg, ms] : f.members[arg]) {
            kr_put_le32(b + 4 * sg, (uint32_t)ms.size());
            for (size_t m = 0; m < ms.size(); m++) kr_put_le32(b + 128 + 4 * (sg * 8 + m), ms[m]);
        }
        return 0;
    case 519:
        if (f.beacon_fails) return 2;
        memset(b, 0, size);
        b[7] = f.beacon_action;
        return 0;
    // The sub-group is read from the first word, and the second becomes 1 if it is inactive.
    case 596: kr_put_le32(b + 4, f.inactive_sgid.count(kr_get_le32(b)) ? 1 : 0); return 0;
    case 397: return put32(buf, size, f.dvs);
    case 592: return put32(buf, size, f.async);
    case 193: return put32(buf, size, f.hb);
    case 390: return put32(buf, size, f.tunnel);
    case 25: {
        // Finds the first port above arg, so a caller feeding each result back in visits the ports
        // in LTL order until 3 ends the walk.
        auto it = f.ports.upper_bound(arg);
        if (it == f.ports.end()) return 3;
        return put32(buf, size, it->first);
    }
    default: return store_call(op, arg, flags, buf, size, count);
    }
}

// The MAC table lookup: bd and the six key bytes select the entry, and a miss returns 1 without
// writing to it.
int fake_call2(uint32_t, uint32_t bd, uint32_t, void *key, uint32_t, uint32_t *, void *entry, uint32_t, uint32_t *)
{
    // The length is given because a MAC is binary: 00:00:00:00:00:50 taken as a C string would be
    // empty.
    auto it = f.macs.find({bd, std::string(static_cast<char *>(key), 6)});
    if (it == f.macs.end()) return 1;
    uint8_t *e = static_cast<uint8_t *>(entry);
    memset(e, 0, 32);
    kr_put_le32(e, it->second.ltl);
    kr_put_le32(e + 4, it->second.sec);
    e[22] = it->second.flags;
    return 0;
}

std::string mac_key(const fport &p) { return std::string(reinterpret_cast<const char *>(p.mac), 6); }

// Each test starts from a switch with nothing to report, so a report comes from the fault the test
// adds. EachMismatchIsReported calls SetUp and TearDown itself, so the two must stay repeatable
// and undo each other.
class Ccheck : public Store {
protected:
    void SetUp() override
    {
        Store::SetUp();
        f = fdp{};
        syslogs.clear();
        store_call = kr_agent_dpa_call;
        kr_agent_dpa_call = fake_call;
        kr_ccheck_dpa_call2 = fake_call2;
        kr_ccheck_syslog = capture_syslog;
        kr_agent_clock_set_virtual(T0, 0);
        kr_rix_rt_info.ccheck_enabled = 1;
        skip_syslog = 0;
        ASSERT_EQ(kr_ccheck_init(), 0);
        // A healthy access port 50 on VLAN 10, whose DR is uplink 20.
        f.vlans[10] = {.hwbd = 3, .dr = 20, .sane = true, .flood = {50, 20}};
        fport &v = f.ports[50];
        v.ifindex = 0x1c000010;
        v.vlan = 10;
        v.mac[5] = 0x50;
        // The key joins VLAN 10's hwbd with the port's MAC, so it can only be built once the MAC
        // is set.
        f.macs[{3, mac_key(v)}] = {50, 0, 0x01};
        fport &up = f.ports[20];
        up.ifindex = 0x1a000000;
        up.mode = 1;
        up.vlan = 10;
        // Two separate sources: the hardware bitmap is compared for a DR uplink, the VLAN list for
        // an iSCSI pinned one.
        up.hw_vlans = {10};
        up.vlan_list = {10};
        ASSERT_EQ(kr_ccheck_add_veth(50), 0);
    }
    void TearDown() override
    {
        // The checker exits while the scripted calls are still installed.
        EXPECT_EQ(kr_ccheck_exit(), 0);
        kr_ccheck_dpa_call2 = nullptr;
        kr_ccheck_syslog = nullptr;
        kr_agent_clock_use_real();
        Store::TearDown();
    }
    // Byte 0 follows ccheck_enabled, byte 2 stays 1 while work is pending and byte 3 follows the
    // syslog switch.
    std::array<uint8_t, 4> info()
    {
        std::array<uint8_t, 4> i{};
        kr_ccheck_get_info(i.data());
        return i;
    }
};

TEST_F(Ccheck, HealthyPortIsCheckedOnceAndReportsNothing)
{
    // The trigger runs the check before it returns, so the results can be read at once.
    kr_ccheck_trigger(50);
    EXPECT_EQ(f.port_reads, 1 + 1);   // the port, and the DR uplink for its hardware VLANs
    EXPECT_TRUE(syslogs.empty());
    EXPECT_TRUE(logged("Consistency check ended: started at ltl 50, ended at ltl 50, checked 1 ltls"));
    EXPECT_EQ(info(), (std::array<uint8_t, 4>{1, 0, 0, 1}));
    // The node-id timer's run only finishes pending work.
    f.port_reads = 0;
    kr_ccheck_run();
    EXPECT_EQ(f.port_reads, 0);
}

TEST_F(Ccheck, PendingFlagsAndSkipRules)
{
    EXPECT_EQ(kr_ccheck_add_veth(48), 0);    // no virtual port: no entry
    EXPECT_EQ(kr_ccheck_add_veth(561), 0);
    // The table is indexed by LTL minus 49: port 50 has entry 1, and entry 0 would belong to LTL
    // 49.
    EXPECT_EQ(kr_ccheck_port_table[0], nullptr);
    ASSERT_NE(kr_ccheck_port_table[1], nullptr);

    // Disabled: triggers still leave the work pending, nothing is read.
    kr_rix_rt_info.ccheck_enabled = 0;
    // LTL 0 asks for a check of everything, not of one port.
    kr_ccheck_trigger(0);
    EXPECT_EQ(f.port_reads, 0);
    EXPECT_EQ(info(), (std::array<uint8_t, 4>{0, 1, 1, 1}));

    // A supervisor in the middle of module insertion holds the run back.
    kr_rix_rt_info.ccheck_enabled = 1;
    make({0x00, 0x50, 0x56, 1, 2, 3}, 3);
    kr_ccheck_run();
    EXPECT_EQ(f.port_reads, 0);
    EXPECT_EQ(info()[2], 1);
    // So do a host outside the switch and an asynchronous data-path event.
    kr_dov_info_delete_all();
    // No supervisor is left by now, so this flag alone holds the run back. It is restored before
    // async is set, so that each reason is tested on its own.
    f.dvs = 0;
    kr_ccheck_run();
    f.dvs = 1;
    f.async = 1;
    kr_ccheck_run();
    EXPECT_EQ(f.port_reads, 0);

    // A global reset forgets the work; a repeated attach clears the flag.
    kr_ccheck_reset_info(0);
    // The pending bytes are clear although nothing was read: the work was dropped, not done.
    EXPECT_EQ(info(), (std::array<uint8_t, 4>{1, 0, 0, 1}));
    f.async = 0;
    *kr_ccheck_port_table[1] = 1;
    // Attaching a port that already has an entry keeps the entry and resets its flag.
    kr_ccheck_add_veth(50);
    EXPECT_EQ(*kr_ccheck_port_table[1], 0u);

    // A trigger for a port without entry is refused and runs the pending work.
    kr_ccheck_trigger(51);
    EXPECT_TRUE(logged("DPA_INVALID_ARG Couldn't get C-Check port info for ltl 51"));
    EXPECT_EQ(kr_ccheck_delete_veth(50), 0);
    EXPECT_EQ(kr_ccheck_port_table[1], nullptr);
    // Deleting a port that has no entry is a success as well.
    EXPECT_EQ(kr_ccheck_delete_veth(50), 0);

    EXPECT_EQ(kr_ccheck_do_exit(7), 1);
    EXPECT_TRUE(logged("DPA_INTERNAL_ERR Invalid failure code 7 given to kr_ccheck_do_exit()"));
    // 2 is a code it knows, yet the return value is the same 1; the log line is what tells the two
    // apart.
    EXPECT_EQ(kr_ccheck_do_exit(2), 1);
}

// One case per report: the fault set up on port 50 (or on the uplink for the
// global checks) and the text that reaches syslog.
TEST_F(Ccheck, EachMismatchIsReported)
{
    // The faults are lambdas without captures that change the global f, so they must run after
    // SetUp has replaced it.
    struct Case {
        const char *name;
        void (*fault)();
        bool global;
        const char *syslog;   // without the tag; null: nothing reported
    } cases[] = {
        {"no bridge domain", [] { f.vlans.erase(10); }, false, "VLAN 10 not created on RIX"},
        {"blocking but flooded", [] { f.ports[50].fwd = 0; }, false,
         "Blocking on VLAN (10), but still present in flood list of VLAN"},
        {"blocking and not flooded", [] { f.ports[50].fwd = 0; f.vlans[10].flood.erase(50); }, false, nullptr},
        {"forwarding but not flooded", [] { f.vlans[10].flood.erase(50); }, false,
         "Forwarding on VLAN (10), but not present in flood list of VLAN"},
        {"no DR", [] { f.vlans[10].dr = 0; }, false, "VLAN (10) has no DR"},
        {"DR sanity", [] { f.vlans[10].sane = false; }, false, "VLAN (10) has failed the sanity checks for DR Election"},
        {"DR uplink without the VLAN", [] { f.ports[20].hw_vlans.clear(); }, false,
         "DR Eth1/1(0x1a000000) for VLAN 10 does not have vlan setup in hardware VLAN table"},
        {"DR channel without members",
         [] {
             // The DR becomes channel 563 at entry 2, for which no members are scripted, so
             // operation 120 answers with zero counts.
             f.vlans[10].dr = 563;
             f.ports[563].ifindex = 0x16000002;
             f.pce_of[563] = 2;
         },
         false, "DR Po3(0x16000002) for VLAN 10 does not have member ports programmed"},
        {"MAC not static", [] { f.macs.begin()->second.flags = 0; }, false,
         "Burnt in MAC 00:00:00:00:00:50 incorrectly programmed on VLAN 10"},
        {"MAC on another port", [] { f.macs.begin()->second.ltl = 51; }, false,
         "Burnt in MAC 00:00:00:00:00:50 incorrectly programmed on VLAN 10"},
        {"MAC entry flag 0x08", [] { f.macs.begin()->second.flags = 0x08; }, false, nullptr},
        {"pinned sub-group out of range", [] { f.ports[50].pinned_pc = 562; f.ports[50].pinned_sgid = 40; }, false,
         "Pinned to Po2(0x16000001), but no SGID available"},
        {"pinned sub-group empty",
         [] {
             f.ports[50].pinned_pc = 562;
             // The port is pinned to sub-group 1, but the only member, 20, is in sub-group 0.
             f.ports[50].pinned_sgid = 1;
             f.pce_of[562] = 1;
             f.pc_ltl[1] = 562;
             f.members[1][0] = {20};
         },
         false, "Pinned to Po2(0x16000001) on SGID 1, but no ethernet port part of this SGID"},
        {"pinned sub-group inactive, beacon unreadable",
         [] {
             f.ports[50].pinned_pc = 562;
             f.ports[50].pinned_sgid = 0;
             f.pce_of[562] = 1;
             f.pc_ltl[1] = 562;
             f.members[1][0] = {20};
             // The sub-group has a member but is inactive. beacon_fails is still true, so the
             // recovery action in the text cannot have come from operation 519.
             f.inactive_sgid = {0};
         },
         false, "Pinned to Po2(0x16000001) on Inactive SGID 0(Recovery Action configured:Repin)"},
        {"private VLAN host, secondary without domain",
         [] {
             fport &p = f.ports[50];
             p.mode = 3, p.pri = 10, p.sec = 11;
             // The MAC entry is made right for a private VLAN host, so that VLAN 11 without a
             // domain stays the only report.
             f.macs.begin()->second.flags = 0x05;
             f.macs.begin()->second.sec = 11;
         },
         false, "Secondary VLAN 11 not created on RIX"},
        {"private VLAN association of type 3",
         [] {
             fport &p = f.ports[50];
             p.mode = 3, p.pri = 10, p.sec = 11;
             f.vlans[11] = {.hwbd = 4, .dr = 0, .sane = true, .flood = {}};
             // The association names the right primary, but its type 3 is not accepted; types 4
             // and 5 pass in the promiscuous port test.
             f.pvlan[11] = {10, 3};
             f.macs.begin()->second.flags = 0x05;
             f.macs.begin()->second.sec = 11;
         },
         false, "Primary VLAN 10 - Secondary VLAN 11 association not setup correctly on RIX"},
        {"private VLAN host MAC without its flag",
         [] {
             fport &p = f.ports[50];
             p.mode = 3, p.pri = 10, p.sec = 11;
             f.vlans[11] = {.hwbd = 4, .dr = 0, .sane = true, .flood = {}};
             // Domain and association are right here, which leaves the MAC entry, still with flags
             // 0x01 and secondary 0, as the one fault.
             f.pvlan[11] = {10, 4};
         },
         false, "Burnt in MAC 00:00:00:00:00:50 incorrectly programmed on VLAN 10"},
        {"invalid mode", [] { f.ports[50].mode = 5; }, false, "has an invalid port mode"},
        {"iSCSI uplink without the VLAN", [] { f.ports[50].iscsi = 20; f.ports[20].vlan_list = {30}; }, false,
         "ISCSI Pinned Uplink Eth1/1(0x1a000000) programmed incorrectly"},
        {"uplink down", [] { f.ports[20].admin = 2; }, true,
         "is administratively down. If this is not an LACP link, upstream switch will continue to forward traffic on "
         "this link which will be dropped by RIX"},
        {"uplink native VLAN without domain", [] { f.ports[20].vlan = 30; }, true,
         "Native VLAN 30 not created. All LACP and HVR PDUs on this link will be dropped"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case. The first pass tears down the fixture's own SetUp, and the
        // last SetUp is matched by the fixture's TearDown.
        TearDown();
        SetUp();
        // The pinned cases name their channel by this index: 0x16000001 is printed as Po2.
        f.ports[562].ifindex = 0x16000001;
        f.tunnel = 3;   // the internal ports stay out of these cases
        c.fault();
        kr_ccheck_trigger(c.global ? 0 : 50);
        if (c.syslog == nullptr) {
            // The message is built only when the check fails, so front() is not called on an empty
            // list.
            EXPECT_TRUE(syslogs.empty()) << syslogs.front();
            continue;
        }
        // This check can fail with the list empty, hence the guard in its message.
        ASSERT_EQ(syslogs.size(), 1u) << (syslogs.empty() ? "" : syslogs.front());
        const std::string who = c.global ? "Eth1/1(0x1a000000): " : "Veth2(0x1c000010): ";
        EXPECT_EQ(syslogs[0], "2 CONSISTENCY_CHECK " + who + c.syslog + "\n");
        // Only the first 40 characters are looked for in the log; the full text is compared for
        // syslog above.
        EXPECT_TRUE(logged(who + std::string(c.syslog).substr(0, 40))) << "the log line";
    }
}

TEST_F(Ccheck, TrunkAndPromiscuousPortsCheckTheirVlans)
{
    // A trunk whose link is down is passed over and its flag cleared.
    fport &p = f.ports[50];
    // As a trunk the port is checked against vlan_list rather than its single vlan.
    p.mode = 1;
    p.link = 2;
    p.vlan_list = {10, 12};
    kr_ccheck_trigger(50);
    EXPECT_TRUE(syslogs.empty());
    EXPECT_EQ(*kr_ccheck_port_table[1], 0u);
    // Up, it checks every VLAN of its list: 12 has no domain.
    p.link = 1;
    kr_ccheck_trigger(50);
    // VLAN 10 of the same list passes, so there is one report and not two.
    ASSERT_EQ(syslogs.size(), 1u);
    EXPECT_NE(syslogs[0].find("VLAN 12 not created on RIX"), std::string::npos);

    // A promiscuous port checks each secondary of its bitmap but its own primary.
    syslogs.clear();
    p.mode = 2;
    p.pri = 10;
    p.pvlan_bmp = {10, 11, 13};
    // Neither secondary has a DR or a flood list, and still no report is expected for them here.
    f.vlans[11] = {.hwbd = 4, .dr = 0, .sane = true, .flood = {}};
    f.vlans[13] = {.hwbd = 5, .dr = 0, .sane = true, .flood = {}};
    f.pvlan[11] = {10, 4};
    f.pvlan[13] = {10, 5};
    kr_ccheck_trigger(50);
    EXPECT_TRUE(syslogs.empty()) << syslogs.front();
    // The primary 10 is in the bitmap too but is not looked up. The trunk runs before this made no
    // such lookups, so the list is this run's alone.
    EXPECT_EQ(f.pvlan_lookups, (std::vector<uint32_t>{11, 13}));
}

TEST_F(Ccheck, HeadlessRunsAndTheSyslogSwitchKeepReportsInTheLog)
{
    // The fault stays for all three runs; only the switches around it change.
    f.vlans[10].dr = 0;
    // Operation 193 now answers 0, which makes the run headless.
    f.hb = 0;
    kr_ccheck_trigger(50);
    EXPECT_TRUE(syslogs.empty());
    EXPECT_TRUE(logged("DPA_INTERNAL_ERR Veth2(0x1c000010): VLAN (10) has no DR"));
    f.hb = 1;
    kr_ccheck_syslog_control(0);
    EXPECT_EQ(info()[3], 0);
    kr_ccheck_trigger(50);
    EXPECT_TRUE(syslogs.empty());
    kr_ccheck_syslog_control(1);
    kr_ccheck_trigger(50);
    // One report, not three: those held back in the earlier runs are not sent later.
    EXPECT_EQ(syslogs.size(), 1u);
}

TEST_F(Ccheck, InternalPortWithoutIndexIsNamed)
{
    // This creates port 10 with interface index 0, so the name and the index in the report cannot
    // come from the port's own record.
    f.ports[10].vlan = 99;   // the control port on a VLAN without domain
    kr_ccheck_trigger(0);
    // More reports may follow, so only the first one is compared.
    ASSERT_FALSE(syslogs.empty());
    EXPECT_EQ(syslogs[0], "2 CONSISTENCY_CHECK Internal Ctrl Port(0x1b000001): VLAN 99 not created on RIX\n");
    // With tunnel mode 3 the internal ports are not checked.
    syslogs.clear();
    f.tunnel = 3;
    kr_ccheck_trigger(0);
    EXPECT_TRUE(syslogs.empty());
}

TEST_F(Ccheck, PortWalkStopsAfterTwoSecondsAndResumes)
{
    f.ports[50].link = 2;   // each port is one read
    for (uint32_t ltl = 51; ltl <= 60; ltl++) {
        // The copies keep the link down, so they too cost one read each.
        f.ports[ltl] = f.ports[50];
        kr_ccheck_add_veth(ltl);
    }
    f.tunnel = 3;
    f.advance_us = 1000000;   // each port read takes a second
    kr_ccheck_trigger(0);
    // Ports 50, 51 and 52 bring the clock to 1, 2 and 3 seconds. Exactly two seconds still lets
    // the walk go on; at three it stops, with 3 ports checked.
    EXPECT_TRUE(logged("Consistency check ended(time_exceeded): started at ltl 50, ended at ltl 52, checked 3 ltls"));
    EXPECT_EQ(info()[2], 1);
    // Entry 3 is LTL 52, the last port checked; entry 4 is LTL 53, whose flag stays set for the
    // next run to find.
    EXPECT_EQ(*kr_ccheck_port_table[3], 0u);
    EXPECT_EQ(*kr_ccheck_port_table[4], 1u);
    // With the clock standing still the next run is not cut short: it takes the 8 ports from 53 to
    // 60 and leaves nothing pending.
    f.advance_us = 0;
    kr_ccheck_run();
    EXPECT_TRUE(logged("Consistency check ended: started at ltl 53, ended at ltl 60, checked 8 ltls"));
    EXPECT_EQ(info()[2], 0);
}

}  // namespace
