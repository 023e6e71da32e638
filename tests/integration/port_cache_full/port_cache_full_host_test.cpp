// A supervisor's per-port features through two replays, each applied to the
// real data path of a running host: after the second, a virtual port's
// features are what keltar's port views report, those not re-sent are back
// at their defaults, and an uplink that was sent the same items is given
// none of them. The DHCP snooping, ARP inspection and source guard settings
// are also read back through the data path's own queries.
#include <fcntl.h>
#include <sys/select.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "aipc.h"
#include "cache_env.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krintf_cache.h"
#include "krbd.h"
#include "krport_cfg_rec.h"
#include "krport_sec_cache.h"
#include "running_host.h"
#include "vmkdev.h"

namespace {

using namespace cache_test;

// The host's first virtual NIC and first uplink.
constexpr uint32_t kUplink = 17, kVeth = 49;

std::string root() { return getenv("KR_HOST_ROOT") != nullptr ? getenv("KR_HOST_ROOT") : ""; }
std::string ctl(const std::string &line) { return krtest::host_ctl(root(), line); }

// keltar with 'args' as an operator runs it: its output.
std::string keltar(const std::string &args)
{
    return krtest::run("KR_HOST_ROOT='" + root() + "' " KR_KELTAR " " + args + " 2>/dev/null");
}

// The host's port id of the virtual NIC.
std::string g_vm_port;

// A virtual NIC and an uplink made by the host, connected and up, once for
// the program.
bool made_ports(std::string *error)
{
    static bool done = false, ok = false;
    static std::string why;
    if (!done) {
        done = true;
        ok = false;
        std::vector<std::string> vm, up;
        if (ctl("portset create ps0") != "ok\n")
            why = "portset create";
        else if ((vm = krtest::lines(ctl("port add ps0 vnic vm1.eth0 mac 00:50:56:00:00:01"))).size() != 2)
            why = "port add vm1";
        else if ((up = krtest::lines(ctl("port add ps0 uplink vmnic0 mac 00:50:56:00:01:00"))).size() != 2)
            why = "port add vmnic0";
        else if (ctl("port connect " + vm[1]) != "ok\n" || ctl("port up " + vm[1]) != "ok\n" ||
                 ctl("port connect " + up[1]) != "ok\n" || ctl("port up " + up[1]) != "ok\n")
            why = "connect";
        else
            ok = true;
        if (ok) g_vm_port = vm[1];
    }
    *error = why;
    return ok;
}

// The line of a listing that starts with 'ltl' (right-aligned in five columns).
std::string line_of(const std::string &listing, uint32_t ltl)
{
    char head[16];
    snprintf(head, sizeof head, "%5u ", ltl);
    size_t at = listing.find(std::string("\n") + head);
    if (at == std::string::npos) return "";
    size_t end = listing.find('\n', at + 1);
    return listing.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// The words of that line.
std::vector<std::string> words_of(const std::string &listing, uint32_t ltl)
{
    std::istringstream in(line_of(listing, ltl));
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    return w;
}

bool listed(const std::string &listing, uint32_t ltl)
{
    return listing.find("\n" + std::to_string(ltl) + "\n") != std::string::npos;
}

kr_loop_detect_cfg_t exempt(uint32_t protocols)
{
    kr_loop_detect_cfg_t c{};
    c.proto_mask = protocols;
    return c;
}

// Flags of the items of virtual ports only (port security to the multi-MAC
// capability, except the two sub-group ones).
const std::vector<uint32_t> kVirtualOnlyFlags = {
    KR_PCFG_F_PSEC_ENABLE, KR_PCFG_F_PSEC_LEARN, KR_PCFG_F_PSEC_MAX_ADDR, KR_PCFG_F_PSEC_AGE_TIME,
    KR_PCFG_F_PSEC_AGE_TYPE, KR_PCFG_F_PSEC_STICKY, KR_PCFG_F_DHCPS_TRUST, KR_PCFG_F_DHCPS_RATE,
    KR_PCFG_F_DAI_TRUST, KR_PCFG_F_DAI_RATE, KR_PCFG_F_IPSG, KR_PCFG_F_VLAN_VXLAN_MAP, KR_PCFG_F_LISP,
    KR_PCFG_F_ISCSI_MP, KR_PCFG_F_UUFB_OVERRIDE, KR_PCFG_F_L2LISP, KR_PCFG_F_L3VNSERVICE,
    KR_PCFG_F_AUTO_SMAC_DISABLE, KR_PCFG_F_LOOP_DETECT, KR_PCFG_F_VNS_ORG, KR_PCFG_F_SVC_BIND, KR_PCFG_F_SGT,
    KR_PCFG_F_MULTI_MAC,
};

class PortCacheFull : public Cache {
protected:
    void SetUp() override
    {
        Cache::SetUp();
        if (HasFatalFailure()) return;
        std::string error;
        ASSERT_TRUE(made_ports(&error)) << error;
        for (uint32_t ltl : {kUplink, kVeth}) kr_cleanup_port_config(ltl);
        owner(kA);
    }
    void TearDown() override
    {
        kr_intf_delete_cache(&a->cache);
        Cache::TearDown();
    }
    // One item of a replay by A.
    void resend(uint32_t ltl, uint32_t sub_type, const void *value)
    {
        EXPECT_EQ(send(kA, KR_CFG_TYPE_INTF, value, sub_type, ltl), 1) << "sub type " << sub_type;
    }
    void begin_replay()
    {
        a->state = KR_DOV_STATE_MODINS_START;
        calls().clear();
    }
    void apply()
    {
        a->state = KR_DOV_STATE_MODINS_END;
        calls().clear();
        kr_intf_apply_cache(&a->cache);
    }
    // The record sent to 'ltl' by the last apply; empty when none was.
    static std::vector<uint8_t> record_of(uint32_t ltl)
    {
        std::vector<uint8_t> out;
        for (const dp_call &c : calls())
            if (c.op == 363 && c.arg == ltl) out = c.sent;
        return out;
    }
    static bool flagged(const std::vector<uint8_t> &rec, uint32_t flag) { return rec[KR_PCFG_FLAGS + flag] != 0; }
};

TEST_F(PortCacheFull, AfterTwoReplaysTheDataPathHoldsWhatTheSecondSentAndDefaultsForTheRest)
{
    // The first replay sets the features on both ports.
    const uint32_t on = 1;
    const uint16_t sgt = 3001, multi_mac = 1, mtu = 9000, mtu1500 = 1500;
    const kr_loop_detect_cfg_t vrrp = exempt(0x02), carp = exempt(0x04);
    begin_replay();
    for (uint32_t ltl : {kUplink, kVeth}) {
        resend(ltl, 37, &on);          // UUFB override
        resend(ltl, 50, &on);          // automatic static MAC learning off
        resend(ltl, 51, &vrrp);        // loop detection off for VRRP
        resend(ltl, 61, &sgt);         // security group tag
        resend(ltl, 64, &multi_mac);   // multi-MAC capable
        resend(ltl, 13, &on);          // port security
    }
    resend(kUplink, 4, &mtu);          // something the uplink does take
    apply();
    std::vector<uint8_t> veth = record_of(kVeth), uplink = record_of(kUplink);
    ASSERT_FALSE(veth.empty()) << "the virtual port's record was sent";
    for (uint32_t f : {KR_PCFG_F_UUFB_OVERRIDE, KR_PCFG_F_AUTO_SMAC_DISABLE, KR_PCFG_F_LOOP_DETECT, KR_PCFG_F_SGT,
                       KR_PCFG_F_MULTI_MAC})
        EXPECT_TRUE(flagged(veth, f)) << f;
    EXPECT_EQ(kr_get_le16(veth.data() + KR_PCFG_SGT), sgt);
    EXPECT_NE(line_of(keltar("show port uufb-override"), kVeth).find("ENABLED"), std::string::npos);
    EXPECT_NE(line_of(keltar("show port auto-smac-learning"), kVeth).find("ENABLED"), std::string::npos);
    EXPECT_NE(line_of(keltar("show port disable-loop-detect"), kVeth).find("VRRP"), std::string::npos);
    EXPECT_TRUE(listed(keltar("show multi-mac-capable interfaces"), kVeth));
    EXPECT_NE(line_of(keltar("show port security"), kVeth).find(" ON "), std::string::npos);

    // The second replay sends the UUFB override and the tag as cached, another
    // exemption, and neither the MAC learning switch, the multi-MAC
    // capability nor port security.
    begin_replay();
    for (uint32_t ltl : {kUplink, kVeth}) {
        resend(ltl, 37, &on);
        resend(ltl, 51, &carp);
        resend(ltl, 61, &sgt);
    }
    resend(kUplink, 4, &mtu1500);
    apply();
    veth = record_of(kVeth);
    uplink = record_of(kUplink);
    ASSERT_FALSE(veth.empty());
    EXPECT_FALSE(flagged(veth, KR_PCFG_F_UUFB_OVERRIDE)) << "re-sent as cached";
    EXPECT_FALSE(flagged(veth, KR_PCFG_F_SGT)) << "re-sent as cached";
    EXPECT_TRUE(flagged(veth, KR_PCFG_F_LOOP_DETECT));
    EXPECT_EQ(kr_get_le32(veth.data() + KR_PCFG_LOOP_DETECT), 0x04u);
    EXPECT_TRUE(flagged(veth, KR_PCFG_F_AUTO_SMAC_DISABLE)) << "not re-sent: back to the default";
    EXPECT_EQ(kr_get_le32(veth.data() + KR_PCFG_AUTO_SMAC_DISABLE), 0u);
    EXPECT_TRUE(flagged(veth, KR_PCFG_F_MULTI_MAC)) << "not re-sent: back to the default";
    EXPECT_EQ(veth[KR_PCFG_MULTI_MAC], 0);

    const std::string uufb = keltar("show port uufb-override"), smac = keltar("show port auto-smac-learning"),
                      loops = keltar("show port disable-loop-detect");
    EXPECT_NE(line_of(uufb, kVeth).find("ENABLED"), std::string::npos) << uufb;
    EXPECT_NE(line_of(smac, kVeth).find("DISABLED"), std::string::npos) << smac;
    EXPECT_NE(line_of(loops, kVeth).find("CARP"), std::string::npos) << loops;
    EXPECT_EQ(line_of(loops, kVeth).find("VRRP"), std::string::npos) << loops;
    EXPECT_FALSE(listed(keltar("show multi-mac-capable interfaces"), kVeth));

    // The uplink had the same items re-sent: none of them was sent to it.
    ASSERT_FALSE(uplink.empty()) << "the uplink's record was sent";
    EXPECT_TRUE(flagged(uplink, KR_PCFG_F_MTU));
    for (uint32_t f : kVirtualOnlyFlags) EXPECT_FALSE(flagged(uplink, f)) << "flag " << f << " on the uplink";
    const std::string psec = keltar("show port security");
    EXPECT_EQ(line_of(psec, kVeth).find(" ON "), std::string::npos) << "port security not re-sent: off\n" << psec;
    EXPECT_EQ(line_of(loops, kUplink).find("VRRP"), std::string::npos);
}

// A virtual port's VLAN-to-segment map through two replays, read back with
// keltar's mapping view: a VLAN mapped to a segment the data path holds shows
// its name, one mapped to a segment not made yet shows "*", a VLAN the
// second replay leaves out is gone, and a replay without the map empties it.
TEST_F(PortCacheFull, TheVlanToSegmentMapIsWhatTheMappingViewShows)
{
    uint8_t seg[KR_BD_INFO_SIZE] = {};
    kr_put_le16(seg + KR_BDI_VDC, 1);
    kr_put_le32(seg + KR_BDI_SWBD, 6000);
    kr_put_le16(seg + KR_BDI_BD_TYPE, 1);
    kr_put_le32(seg + KR_BDI_SEGMENT_ID, 6000);
    memcpy(seg + KR_BDI_NAME, "seg6000", 8);
    ASSERT_EQ(kr_dpa_call_indirect1(4, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, seg, sizeof seg, nullptr), 0);
    const uint32_t hwbd = kr_get_le32(seg + KR_BDI_HWBD);
    ASSERT_NE(hwbd, 0u);
    auto map_request = [](const std::vector<std::pair<uint32_t, uint32_t>> &entries) {
        std::vector<uint8_t> r(KR_VXLAN_MAP_REQ_ENTRIES + KR_VXLAN_MAP_REQ_ENTRY_SIZE * entries.size());
        r[KR_VXLAN_MAP_REQ_CREATE] = 1;
        kr_put_le32(r.data() + KR_VXLAN_MAP_REQ_COUNT, (uint32_t)entries.size());
        for (size_t i = 0; i < entries.size(); i++) {
            kr_put_le32(r.data() + KR_VXLAN_MAP_REQ_ENTRIES + KR_VXLAN_MAP_REQ_ENTRY_SIZE * i, entries[i].first);
            kr_put_le32(r.data() + KR_VXLAN_MAP_REQ_ENTRIES + KR_VXLAN_MAP_REQ_ENTRY_SIZE * i + 4, entries[i].second);
        }
        return r;
    };
    // The rows of the view under the port's LTL line, as "VLAN segment".
    auto mapped = [](const std::string &view, uint32_t ltl) {
        std::vector<std::string> rows;
        bool in_port = false;
        for (const std::string &l : krtest::lines(view)) {
            if (l[0] != ' ') {
                in_port = l.rfind(std::to_string(ltl), 0) == 0 && !isdigit((unsigned char)l[std::to_string(ltl).size()]);
                continue;
            }
            char name[64] = {};
            unsigned vlan = 0;
            if (in_port && sscanf(l.c_str(), "%u %63s", &vlan, name) == 2) rows.push_back(std::to_string(vlan) + " " + name);
        }
        return rows;
    };
    using rows = std::vector<std::string>;

    begin_replay();
    std::vector<uint8_t> both = map_request({{6000, 100}, {7000, 200}});
    resend(kVeth, 22, both.data());
    apply();
    std::vector<uint8_t> veth = record_of(kVeth);
    ASSERT_FALSE(veth.empty());
    EXPECT_TRUE(flagged(veth, KR_PCFG_F_VLAN_VXLAN_MAP));
    EXPECT_EQ(kr_get_le16(veth.data() + KR_PCFG_VLAN_VXLAN_MAP + 2 * 100), 6000);
    std::string view = keltar("show vlan-vxlan mapping");
    EXPECT_EQ(mapped(view, kVeth), (rows{"100 seg6000", "200 *"})) << view;

    begin_replay();
    std::vector<uint8_t> one = map_request({{6000, 100}});
    resend(kVeth, 22, one.data());
    apply();
    view = keltar("show vlan-vxlan mapping");
    EXPECT_EQ(mapped(view, kVeth), (rows{"100 seg6000"})) << view;

    begin_replay();
    apply();
    veth = record_of(kVeth);
    ASSERT_FALSE(veth.empty()) << "a map not re-sent goes back to the default";
    EXPECT_TRUE(flagged(veth, KR_PCFG_F_VLAN_VXLAN_MAP));
    EXPECT_EQ(kr_get_le16(veth.data() + KR_PCFG_VLAN_VXLAN_MAP + 2 * 100), 0);
    view = keltar("show vlan-vxlan mapping");
    EXPECT_TRUE(mapped(view, kVeth).empty()) << view;
    EXPECT_EQ(view.find("\n" + std::to_string(kVeth)), std::string::npos) << "the port maps nothing\n" << view;

    uint8_t destroyer[4] = {};
    EXPECT_EQ(kr_dpa_call_indirect1(5, hwbd, KR_DPA_COPY_IN, destroyer, sizeof destroyer, nullptr), 0);
}

// The security-group tag through the replay: the data path holds it (op 710,
// the port information record, keltar's tag view), and a changed tag sends
// the port's learnt addresses to the agent again as notification 16.
TEST_F(PortCacheFull, TheTagReachesTheDataPathAndReplaysTheAddresses)
{
    const int fd = vmkdev_open("/vmfs/devices/char/vmkdriver/_$none$l20", O_RDWR);
    ASSERT_GE(fd, 0) << "the agent's side of device 0";
    // The IP database's notices queued for the agent, until 'want' came or 10 s passed.
    auto notices = [fd](size_t want) {
        std::vector<std::vector<uint8_t>> out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.size() < want && std::chrono::steady_clock::now() < end) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fd, &set);
            struct timeval tv = {0, 50000};
            if (select(fd + 1, &set, nullptr, nullptr, &tv) != 1) continue;
            std::vector<uint8_t> b(4096);
            uint32_t st = 0;
            ssize_t n = vmkdev_read(fd, b.data(), b.size(), &st);
            if (n >= 110 + 26 && kr_get_be32(b.data() + 106) == KR_DP_NOTIFY_IPDB)
                out.emplace_back(b.begin() + 110, b.begin() + 110 + 26);
        }
        return out;
    };
    const uint16_t first = 3101, second = 3102;
    begin_replay();
    resend(kVeth, 61, &first);
    apply();
    // The virtual port on VLAN 1 (the replay sent none) so that its frames reach the lookup.
    ASSERT_EQ(krtest::run(std::string(KR_PORT_AGENT) + " --root " + root() + " access 1 " + std::to_string(kVeth) +
                          " 2>&1"),
              std::to_string(kVeth) + " ltl " + std::to_string(kVeth) + "\n");
    // Two addresses of the tagged port from its frames.
    for (const char *src : {"0a000005", "0a000006"}) {
        std::string f = std::string("ffffffffffff") + "005056000001" + "0800" + "450000560001000040110000" + src +
                        "0a0000ff" + "04d204d200420000";
        f.resize(200, '0');
        ASSERT_EQ(ctl("port inject " + g_vm_port + " " + f), "ok\n");
    }
    std::vector<std::vector<uint8_t>> learnt = notices(2);
    ASSERT_EQ(learnt.size(), 2u) << "the two addresses learnt";

    begin_replay();
    resend(kVeth, 61, &second);
    apply();
    std::vector<uint8_t> veth = record_of(kVeth);
    ASSERT_FALSE(veth.empty());
    EXPECT_TRUE(flagged(veth, KR_PCFG_F_SGT)) << "a changed tag is sent";
    std::vector<std::vector<uint8_t>> again = notices(2);
    ASSERT_EQ(again.size(), 2u) << "the port's addresses replayed";
    for (const std::vector<uint8_t> &n : again) {
        EXPECT_EQ(kr_get_le32(&n[4]), kVeth);
        EXPECT_EQ(n[18], 1) << "an add";
    }
    vmkdev_close(fd);

    uint8_t tag[2] = {};
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_WQS_SXP_GET_SGT, kVeth, KR_DPA_COPY_OUT, tag, sizeof tag, nullptr), 0);
    EXPECT_EQ(kr_get_le16(tag), second);
    std::vector<uint8_t> info(KR_PORT_INFO_SIZE);
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_GET_PORT_INFO, kVeth, KR_DPA_COPY_OUT, info.data(), (uint32_t)info.size(),
                                    nullptr),
              0);
    EXPECT_EQ(kr_get_le16(&info[KR_PI_SGT]), second);
    uint8_t tracking[2] = {0, 1};
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_WQS_SXP_SET_CONFIG_STATE, 0, KR_DPA_COPY_IN, tracking, 2, nullptr), 0);
    const std::string view = keltar("show wqs ipsgt");
    tracking[1] = 0;
    kr_dpa_call_indirect1(KR_OP_WQS_SXP_SET_CONFIG_STATE, 0, KR_DPA_COPY_IN, tracking, 2, nullptr);
    for (const char *ip : {"10.0.0.5", "10.0.0.6"}) {
        char row[80];
        snprintf(row, sizeof row, "%16s %3d  %5d %5d %5d", ip, (int)kVeth, 1, 1, (int)second);
        EXPECT_NE(view.find(row), std::string::npos) << row << "\n" << view;
    }
}

// The answers of op 363 since the last clear, by LTL; the calls still go
// through the recording of the cache's environment.
std::vector<std::pair<uint32_t, int>> g_port_config_answers;
kr_agent_dpa_call_fn_t g_recorded_call;
int answer_recording(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    int st = g_recorded_call(op, arg, flags, buf, size, count);
    if (op == KR_OP_SET_PORT_CONFIG) g_port_config_answers.emplace_back(arg, st);
    return st;
}

// What the data path reports of a port's DHCP snooping, ARP inspection and
// source guard settings (ops 332 to 334, 336, 337 and 347), beside what
// keltar's views print for it.
struct snoop_state {
    uint32_t dhcp_trust, dhcp_rate, dai_trust, dai_rate, dai_burst, ipsg;
    bool operator==(const snoop_state &) const = default;
};

std::ostream &operator<<(std::ostream &os, const snoop_state &s)
{
    return os << "{dhcp trust " << s.dhcp_trust << " rate " << s.dhcp_rate << ", dai trust " << s.dai_trust
              << " rate " << s.dai_rate << " burst " << s.dai_burst << ", ipsg " << s.ipsg << "}";
}

snoop_state data_path_state(uint32_t ltl)
{
    auto byte = [ltl](uint32_t op) {
        uint8_t b = 0xEE;
        EXPECT_EQ(kr_dpa_call_indirect1(op, ltl, KR_DPA_COPY_OUT, &b, 1, nullptr), 0) << "op " << op;
        return (uint32_t)b;
    };
    auto word = [ltl](uint32_t op) {
        uint8_t w[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(kr_dpa_call_indirect1(op, ltl, KR_DPA_COPY_OUT, w, 4, nullptr), 0) << "op " << op;
        return kr_get_le32(w);
    };
    return {byte(KR_OP_DHCPS_GET_DHCP_INTF_STATUS), word(KR_OP_DHCPS_GET_DHCP_INTF_RATE),
            byte(KR_OP_DHCPS_GET_DAI_INTF_STATUS),  word(KR_OP_DHCPS_GET_DAI_INTF_RATE),
            word(KR_OP_DHCPS_GET_DAI_INTF_BURST),   byte(KR_OP_DHCPS_GET_IPSG_INTF_STATUS)};
}

// The rows of the three views for 'ltl': "trust rate", "trust rate burst", "status".
std::vector<std::string> view_rows(uint32_t ltl)
{
    auto joined = [](const std::vector<std::string> &w) {
        std::string s;
        for (size_t i = 1; i < w.size(); i++) s += (i > 1 ? " " : "") + w[i];
        return s;
    };
    return {joined(words_of(keltar("show dhcps interfaces"), ltl)), joined(words_of(keltar("show dai interfaces"), ltl)),
            joined(words_of(keltar("show ipsg interfaces"), ltl))};
}

// A virtual port's DHCP snooping trust and rate, ARP inspection trust, rate
// and burst interval and source guard state through two replays, each applied
// to the data path with op 363, which answers 0: after the first the data path
// and keltar's views hold what was sent; the second re-sends the DHCP trust as
// cached and a new DHCP rate, and leaves out ARP inspection and source guard,
// which go back to their defaults (untrusted, 15 a second over 5 seconds, off).
TEST_F(PortCacheFull, SnoopingSettingsReachTheDataPathAndTheViewsAndThoseNotReSentGoBackToDefaults)
{
    g_recorded_call = kr_agent_dpa_call;
    kr_agent_dpa_call = answer_recording;
    struct restore {
        ~restore() { kr_agent_dpa_call = g_recorded_call; }
    } restore_call;
    auto dhcps = [this](uint32_t kind, uint32_t value) {
        const kr_port_dhcps_cfg_t v{kind, value};
        resend(kVeth, 19, &v);
    };
    auto dai = [this](uint32_t kind, uint32_t rate, uint32_t burst) {
        const kr_port_dai_cfg_t v{kind, rate, burst};
        resend(kVeth, 20, &v);
    };
    // The record of the last apply to the virtual port and op 363's answer to it.
    auto applied = [](std::vector<uint8_t> *rec) {
        *rec = record_of(kVeth);
        ASSERT_FALSE(rec->empty()) << "the virtual port's record was sent";
        ASSERT_EQ(rec->size(), KR_PORT_CFG_REC_SIZE);
        int answers = 0;
        for (const auto &[ltl, st] : g_port_config_answers)
            if (ltl == kVeth) {
                answers++;
                EXPECT_EQ(st, 0) << "op 363 for LTL " << ltl;
            }
        EXPECT_EQ(answers, 1);
        g_port_config_answers.clear();
    };
    const uint8_t ipsg_on = 1;
    std::vector<uint8_t> rec;

    begin_replay();
    g_port_config_answers.clear();
    dhcps(KR_PORT_SNOOP_KIND_TRUST, 1);
    dhcps(2, 100);
    dai(KR_PORT_SNOOP_KIND_TRUST, 1, 0);
    dai(2, 40, 4);
    resend(kVeth, 21, &ipsg_on);
    apply();
    ASSERT_NO_FATAL_FAILURE(applied(&rec));
    for (uint32_t f : {KR_PCFG_F_DHCPS_TRUST, KR_PCFG_F_DHCPS_RATE, KR_PCFG_F_DAI_TRUST, KR_PCFG_F_DAI_RATE,
                       KR_PCFG_F_IPSG})
        EXPECT_TRUE(flagged(rec, f)) << "flag " << f;
    EXPECT_EQ(data_path_state(kVeth), (snoop_state{1, 100, 1, 40, 4, 1}));
    EXPECT_EQ(view_rows(kVeth), (std::vector<std::string>{"Trusted 100", "Trusted 40 4", "Enabled"}));

    begin_replay();
    dhcps(KR_PORT_SNOOP_KIND_TRUST, 1);
    dhcps(2, 300);
    apply();
    ASSERT_NO_FATAL_FAILURE(applied(&rec));
    EXPECT_FALSE(flagged(rec, KR_PCFG_F_DHCPS_TRUST)) << "re-sent as cached";
    EXPECT_TRUE(flagged(rec, KR_PCFG_F_DHCPS_RATE));
    for (uint32_t f : {KR_PCFG_F_DAI_TRUST, KR_PCFG_F_DAI_RATE, KR_PCFG_F_IPSG})
        EXPECT_TRUE(flagged(rec, f)) << "flag " << f << ": not re-sent, back to the default";
    EXPECT_EQ(data_path_state(kVeth), (snoop_state{1, 300, 0, 15, 5, 0}));
    EXPECT_EQ(view_rows(kVeth), (std::vector<std::string>{"Trusted 300", "Untrusted 15 5", "Disabled"}));

    // A replay without the DHCP settings: untrusted and, for 10000, no limit.
    begin_replay();
    dai(2, 40, 4);
    apply();
    ASSERT_NO_FATAL_FAILURE(applied(&rec));
    EXPECT_EQ(rec[KR_PCFG_DHCPS_TRUST], 0);
    EXPECT_EQ(kr_get_le32(&rec[KR_PCFG_DHCPS_RATE]), KR_PORT_DHCPS_RATE_DEFAULT);
    EXPECT_EQ(data_path_state(kVeth), (snoop_state{0, 0, 0, 40, 4, 0}));
    EXPECT_EQ(view_rows(kVeth), (std::vector<std::string>{"Untrusted 0", "Untrusted 40 4", "Disabled"}));
}

}  // namespace
