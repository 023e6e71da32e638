// A supervisor's per-port configuration end to end: replayed through the
// cache after module insertion, applied to the real data path of a running
// host with two uplinks and three virtual NICs, and read back through the
// data path's own operations (the port information record, the MTU, speed,
// duplex, VLAN-list and forwarding-state operations) and keltar's port views
// of the supervisor's settings. A port nothing was re-sent for is back at its
// defaults; a switchover to a second supervisor leaves that supervisor's
// values. This is where an offset or flag that the agent and the data path
// read differently in the port configuration record shows.
#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cache_env.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "krintf_cache.h"
#include "krport_cfg_rec.h"
#include "krport_info.h"
#include "running_host.h"

namespace {

using namespace cache_test;
using vlist = std::vector<uint32_t>;

constexpr uint32_t kUp1 = 17, kUp2 = 18, kVm1 = 49, kVm2 = 50, kVm3 = 51;
const uint32_t kPorts[] = {kUp1, kUp2, kVm1, kVm2, kVm3};
enum : uint32_t { kMode = 3, kMtu = 4, kDuplex = 6, kSpeed = 7, kAdmin = 8, kNative = 10, kVlans = 11,
                  kPvlans = 12, kSgid = 23, kPinned = 24 };
constexpr uint16_t kTrunk = 1, kAccess = 0, kUpState = 1, kDown = 2;
constexpr uint16_t kSpeed1000 = 8, kFull = 2;   // the data path's link codes

std::string root() { return getenv("KR_HOST_ROOT") != nullptr ? getenv("KR_HOST_ROOT") : ""; }

std::string ctl(const std::string &line) { return krtest::host_ctl(root(), line); }

// keltar with 'args' as an operator runs it: its output.
std::string keltar(const std::string &args)
{
    return krtest::run("KR_HOST_ROOT='" + root() + "' " KR_KELTAR " " + args + " 2>/dev/null");
}

// The words of the row of 'ltl' in a keltar listing.
std::vector<std::string> row_of(const std::string &listing, uint32_t ltl)
{
    for (const std::string &l : krtest::lines(listing)) {
        std::istringstream in(l);
        std::vector<std::string> w;
        for (std::string t; in >> t;) w.push_back(t);
        if (!w.empty() && w[0] == std::to_string(ltl)) return w;
    }
    return {};
}

std::string vlan_text(const vlist &v)
{
    std::string s;
    for (uint32_t x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
    return s;
}

// Ports and bridge domains made once for the program.
bool made_ports(std::string *error)
{
    static bool done = false, ok = false;
    static std::string why;
    if (done) {
        *error = why;
        return ok;
    }
    done = true;
    auto fail = [&](const std::string &what) {
        why = what;
        *error = why;
        return false;
    };
    if (ctl("portset create ps0") != "ok\n") return fail("portset create");
    std::vector<std::string> ids;
    for (int i = 1; i <= 3; i++) {
        std::vector<std::string> out = krtest::lines(
            ctl("port add ps0 vnic vm" + std::to_string(i) + ".eth0 mac 00:50:56:00:00:0" + std::to_string(i)));
        if (out.size() != 2) return fail("port add vm" + std::to_string(i));
        ids.push_back(out[1]);
    }
    for (int i = 0; i < 2; i++) {
        std::vector<std::string> out = krtest::lines(
            ctl("port add ps0 uplink vmnic" + std::to_string(i) + " mac 00:50:56:00:01:0" + std::to_string(i)));
        if (out.size() != 2) return fail("port add vmnic" + std::to_string(i));
        ids.push_back(out[1]);
    }
    for (size_t i = 0; i < ids.size(); i++) {
        if (ctl("port connect " + ids[i]) != "ok\n" || ctl("port up " + ids[i]) != "ok\n") return fail("connect");
        if (i >= 3 && ctl("port link " + ids[i] + " up 10000 full") != "ok\n") return fail("link");
    }
    // The bridge domains of the VLANs the supervisors use.
    std::vector<uint8_t> w(516, 0);
    kr_put_le32(w.data(), 512);
    for (uint32_t v : {10, 20, 30, 31, 40}) w[4 + v / 8] |= (uint8_t)(0x80 >> (v % 8));
    uint32_t len = 516;
    if (kr_dpa_call_indirect1(361, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_COUNTED, w.data(), 0, &len) != 0)
        return fail("bridge domains");
    // VLAN 31 a community VLAN of primary 30, for the uplink's promiscuous trunk.
    auto pvlan = [](uint32_t op, uint16_t a, uint16_t b, uint32_t c) {
        uint8_t rec[8];
        kr_put_le16(rec, a);
        kr_put_le16(rec + 2, b);
        kr_put_le32(rec + 4, c);
        return kr_dpa_call_indirect1(op, 0, KR_DPA_COPY_IN, rec, sizeof rec, nullptr);
    };
    if (pvlan(360, 30, 30, 3) != 0 || pvlan(360, 31, 31, 5) != 0 || pvlan(149, 30, 31, 0) != 0)
        return fail("private VLANs");
    ok = true;
    return true;
}

class PortCacheHost : public Cache {
protected:
    void SetUp() override
    {
        Cache::SetUp();
        std::string error;
        ASSERT_TRUE(made_ports(&error)) << error;
        // Every port from its defaults, whatever a test before left.
        for (uint32_t ltl : kPorts) kr_cleanup_port_config(ltl);
        calls().clear();
    }

    // One item of 'from' for 'ltl', as a port handler sends it.
    static int item(const mac6 &from, uint32_t ltl, uint32_t sub, const void *value)
    {
        fake_msg m(from);
        kr_cfg_spec_t it{};
        it.msg = &m.msg;
        it.cfg_type = KR_CFG_TYPE_INTF;
        it.ltl_or_vlan = ltl;
        it.sub_type = sub;
        it.value = value;
        it.bitmap_op = 1;
        return kr_dov_cache_update(&it);
    }
    static int u16(const mac6 &from, uint32_t ltl, uint32_t sub, uint16_t v) { return item(from, ltl, sub, &v); }
    static int u32(const mac6 &from, uint32_t ltl, uint32_t sub, uint32_t v) { return item(from, ltl, sub, &v); }
    static int vlans(const mac6 &from, uint32_t ltl, uint32_t sub, const vlist &l)
    {
        bmp4096_t b;
        bmp4096_init(&b);
        for (uint32_t v : l) bmp4096_set_bit(&b, (int)v);
        return item(from, ltl, sub, &b);
    }
    static int pinned(const mac6 &from, uint32_t ltl, const vlist &first)
    {
        std::array<uint32_t, 32> ids;
        ids.fill(KR_SGID_NONE);
        for (size_t i = 0; i < first.size(); i++) ids[i] = first[i];
        return item(from, ltl, kPinned, ids.data());
    }

    // What a port's whole configuration is, as the test states and reads it.
    struct port_cfg {
        uint16_t mode, admin, native_vlan;
        vlist vlans, pvlans;
        uint32_t mtu = 0, sgid = KR_SGID_NONE;   // uplinks
        vlist pinned;                            // virtual ports: the first entries, the rest none
    };
    static const port_cfg &defaults()
    {
        static const port_cfg d{kAccess, kDown, 1, {}, {}, 1500, KR_SGID_NONE, {}};
        return d;
    }

    // Every item of 'c' for 'ltl' from a supervisor that replays or may not
    // configure: each stored only. Uplinks get their link settings and
    // sub-group, virtual ports their pinned sub-groups.
    static void send_port(const mac6 &from, uint32_t ltl, const port_cfg &c)
    {
        EXPECT_EQ(u16(from, ltl, kMode, c.mode), 1);
        EXPECT_EQ(u16(from, ltl, kAdmin, c.admin), 1);
        EXPECT_EQ(u16(from, ltl, kNative, c.native_vlan), 1);
        EXPECT_EQ(vlans(from, ltl, kVlans, c.vlans), 1);
        if (!c.pvlans.empty()) {
            EXPECT_EQ(vlans(from, ltl, kPvlans, c.pvlans), 1);
        }
        if (ltl <= 48) {
            EXPECT_EQ(u16(from, ltl, kMtu, (uint16_t)c.mtu), 1);
            EXPECT_EQ(u16(from, ltl, kSpeed, kSpeed1000), 1);
            EXPECT_EQ(u16(from, ltl, kDuplex, kFull), 1);
            EXPECT_EQ(u32(from, ltl, kSgid, c.sgid), 1);
        } else {
            EXPECT_EQ(pinned(from, ltl, c.pinned), 1);
        }
    }

    // A's configuration: A configured port 18 before, then replays 17, 49,
    // 50 and 51 after its insertion and not 18; the apply programs it.
    std::map<uint32_t, port_cfg> replay_a()
    {
        std::map<uint32_t, port_cfg> want = {
            {kUp1, {kTrunk, kUpState, 10, {10, 20}, {31}, 9000, 3, {}}},
            {kVm1, {kAccess, kUpState, 20, {20}, {}, 0, KR_SGID_NONE, {1, 2}}},
            {kVm2, {kTrunk, kUpState, 10, {10, 40}, {}, 0, KR_SGID_NONE, {0}}},
            {kVm3, {kAccess, kDown, 30, {30}, {}, 0, KR_SGID_NONE, {}}},
        };
        // Outside a replay A may configure: the handler programs it at once.
        EXPECT_EQ(u16(kA, kUp2, kMode, kTrunk), 0);
        EXPECT_EQ(u16(kA, kUp2, kMtu, 9000), 0);
        EXPECT_EQ(u16(kA, kUp2, kAdmin, kUpState), 0);
        EXPECT_EQ(set(32, kUp2, kTrunk) | set(41, kUp2, 9000) | set(30, kUp2, kUpState), 0);
        // Insertion start: the open replay dropped, the uplinks re-read.
        kr_dov_cache_temp_cleanup(&a->cache, 0);
        a->state = KR_DOV_STATE_MODINS_START;
        kr_feature_notify_op(a, 3, 0);
        calls().clear();
        for (const auto &[ltl, c] : want) send_port(kA, ltl, c);
        EXPECT_TRUE(calls().empty()) << "nothing reaches the data path while A replays";
        EXPECT_EQ(kr_dov_cache_apply(a, 0), 0);
        want[kUp2] = defaults();
        return want;
    }

    static int set(uint32_t op, uint32_t ltl, uint32_t v)
    {
        uint8_t w[4];
        kr_put_le32(w, v);
        return kr_dpa_call_indirect1(op, ltl, KR_DPA_COPY_IN, w, 4, nullptr);
    }
    static uint32_t get(uint32_t op, uint32_t ltl)
    {
        uint8_t w[4] = {};
        EXPECT_EQ(kr_dpa_call_indirect1(op, ltl, KR_DPA_COPY_OUT, w, 4, nullptr), 0) << "op " << op;
        return kr_get_le32(w);
    }
    static vlist dp_vlans(uint32_t ltl) { return dp_list(595, ltl); }
    static vlist dp_list(uint32_t op, uint32_t ltl)
    {
        std::vector<uint8_t> bm(516, 0);
        kr_put_le32(bm.data(), 512);
        uint32_t count = 516;
        EXPECT_EQ(kr_dpa_call_indirect1(op, ltl, KR_DPA_COPY_OUT | KR_DPA_COPY_IN | KR_DPA_COUNTED, bm.data(), 0,
                                        &count),
                  0);
        vlist out;
        for (uint32_t v = 1; v < 4096; v++)
            if ((bm[4 + v / 8] & (0x80 >> (v % 8))) != 0) out.push_back(v);
        return out;
    }
    // Each port as the data path and keltar report it equals 'want'.
    static void expect_ports(const std::map<uint32_t, port_cfg> &want)
    {
        const std::string vlan_view = keltar("show port vlans dov"), port_view = keltar("show port dov");
        for (const auto &[ltl, c] : want) {
            SCOPED_TRACE("LTL " + std::to_string(ltl));
            std::vector<uint8_t> info(KR_PORT_INFO_SIZE, 0);
            ASSERT_EQ(kr_dpa_call_indirect1(44, ltl, KR_DPA_COPY_OUT, info.data(), (uint32_t)info.size(), nullptr), 0);
            EXPECT_EQ(info[KR_PI_PORT_MODE], c.mode);
            EXPECT_EQ(info[KR_PI_ADMIN_STATE], c.admin);
            EXPECT_EQ(kr_get_le16(&info[KR_PI_NATIVE_VLAN]), c.native_vlan);
            EXPECT_EQ(dp_vlans(ltl), c.vlans);
            EXPECT_EQ(dp_list(533, ltl), c.pvlans) << "private VLANs";
            if (ltl <= 48) {
                EXPECT_EQ(get(1, ltl), c.mtu) << "MTU";
                EXPECT_EQ(kr_get_le32(&info[KR_PI_SUB_GRP_ID]), c.sgid);
            } else {
                for (uint32_t i = 0; i < 32; i++)
                    EXPECT_EQ(kr_get_le32(&info[KR_PI_PINNED_SGIDS_DOV + 4 * i]),
                              i < c.pinned.size() ? c.pinned[i] : KR_SGID_NONE)
                        << "pinned " << i;
            }
            // keltar: mode, native VLAN and allowed VLANs; the admin state.
            std::vector<std::string> v = row_of(vlan_view, ltl), p = row_of(port_view, ltl);
            ASSERT_GE(v.size(), 5u) << vlan_view;
            // A port without an interface name has no name column.
            size_t m = v[1] == "T" || v[1] == "A" ? 1 : 2;
            ASSERT_GE(v.size(), m + 3) << vlan_view;
            EXPECT_EQ(v[m], c.mode == kTrunk ? "T" : "A");
            EXPECT_EQ(v[m + 1], std::to_string(c.native_vlan));
            // An access port allows its native VLAN.
            EXPECT_EQ(v.size() > m + 3 ? v[m + 3] : "",
                      c.mode == kTrunk ? vlan_text(c.vlans) : std::to_string(c.native_vlan));
            size_t a = p.size() > 1 && (p[1] == "UP" || p[1] == "DOWN") ? 1 : 2;
            ASSERT_GT(p.size(), a) << port_view;
            EXPECT_EQ(p[a], c.admin == kUpState ? "UP" : "DOWN");
        }
    }
};

TEST_F(PortCacheHost, AnApplyLeavesEachPortWithWhatWasReplayedAndAPortNotResentAtItsDefaults)
{
    std::map<uint32_t, port_cfg> want = replay_a();
    expect_ports(want);
    // The uplink's link settings reached its NIC.
    EXPECT_EQ(get(35, kUp1), 1000u) << "speed";
    EXPECT_EQ(get(37, kUp1), (uint32_t)kFull) << "duplex";
    // Every record the apply sent was taken whole.
    for (const dp_call &k : calls())
        if (k.op == 363) {
            EXPECT_EQ(k.sent.size(), 20792u);
        }
    // The port nothing was re-sent for left A's cache.
    EXPECT_EQ(a->cache.intf[kUp2], nullptr);
}

// The data path refuses the first port record for 'g_refused' with status 2
// and takes everything else as the recording call does.
uint32_t g_refused = 0;
int g_refusals = 0;
int (*g_forward)(uint32_t, uint32_t, uint32_t, void *, uint32_t, uint32_t *) = nullptr;
int refuse_once(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    if (op == 363 && arg == g_refused && g_refusals == 0) {
        g_refusals++;
        return 2;
    }
    return g_forward(op, arg, flags, buf, size, count);
}

// "Port up, MTU 9000" refused once: the next replay of the same values
// programs the port, though the cache already holds them as its copy.
TEST_F(PortCacheHost, ARecordRefusedOnceIsSentWholeAtTheNextReplay)
{
    const port_cfg up9000{kAccess, kUpState, 10, {10}, {}, 9000, KR_SGID_NONE, {}};
    auto replay = [&] {
        kr_dov_cache_temp_cleanup(&a->cache, 0);
        a->state = KR_DOV_STATE_MODINS_START;
        kr_feature_notify_op(a, 3, 0);
        send_port(kA, kUp1, up9000);
        calls().clear();
        kr_dov_cache_apply(a, 0);
    };
    g_forward = kr_agent_dpa_call;
    g_refused = kUp1;
    g_refusals = 0;
    kr_agent_dpa_call = refuse_once;
    replay();
    kr_agent_dpa_call = g_forward;
    ASSERT_EQ(g_refusals, 1);
    EXPECT_TRUE(logged("\"kr_set_port_config\" returned 2 for LTL 17"));
    EXPECT_EQ(get(1, kUp1), 1500u) << "nothing applied yet";

    replay();
    std::vector<uint8_t> rec;
    for (const dp_call &k : calls())
        if (k.op == 363 && k.arg == kUp1) rec = k.sent;
    ASSERT_FALSE(rec.empty()) << "the port's record was sent again";
    EXPECT_NE(rec[(size_t)KR_PCFG_FLAGS + KR_PCFG_F_MTU], 0);
    EXPECT_NE(rec[(size_t)KR_PCFG_FLAGS + KR_PCFG_F_ADMIN_STATE], 0);
    expect_ports({{kUp1, up9000}});

    // Taken this time: a third replay of the same values sends nothing new.
    replay();
    for (const dp_call &k : calls())
        if (k.op == 363 && k.arg == kUp1) {
            EXPECT_EQ(k.sent[(size_t)KR_PCFG_FLAGS + KR_PCFG_F_MTU], 0);
        }
    expect_ports({{kUp1, up9000}});
}

TEST_F(PortCacheHost, ASwitchoverLeavesTheNewOwnersValues)
{
    std::map<uint32_t, port_cfg> was = replay_a();
    // B, which may not configure while A owns, records its own view.
    std::map<uint32_t, port_cfg> want = {
        {kUp1, {kAccess, kUpState, 40, {40}, {}, 1500, 3, {}}},
        {kVm1, {kAccess, kDown, 30, {30}, {}, 0, KR_SGID_NONE, {5}}},
        {kVm3, was[kVm3]},
    };
    for (const auto &[ltl, c] : want) send_port(kB, ltl, c);
    calls().clear();
    ASSERT_EQ(kr_dov_switchover_cache(b, 1), 0);
    // The port only A knew is back at its defaults; the one both hold alike
    // is not sent again.
    want[kVm2] = defaults();
    expect_ports(want);
    size_t sent_for_vm3 = 0;
    for (const dp_call &k : calls())
        if (k.op == 363 && k.arg == kVm3) sent_for_vm3++;
    EXPECT_EQ(sent_for_vm3, 0u);
    EXPECT_EQ(memcmp(kr_rix_rt_info.cfg_owner_mac, kB.data(), 6), 0);
}

// A, the owner, fails; B, the one supervisor left, configures the uplink's
// MTU and so takes the configuration over. When A comes back and replays its
// own MTU, its apply switches from B's cache and the data path holds A's
// value again, not B's left behind by a comparison with A's stale copy.
TEST_F(PortCacheHost, ALoneSupervisorThatConfiguresBecomesTheOwner)
{
    const port_cfg a9000{kAccess, kUpState, 10, {10}, {}, 9000, KR_SGID_NONE, {}};
    auto replay_by_a = [&] {
        kr_dov_cache_temp_cleanup(&a->cache, 0);
        a->state = KR_DOV_STATE_MODINS_START;
        kr_feature_notify_op(a, 3, 0);
        send_port(kA, kUp1, a9000);
        a->state = KR_DOV_STATE_MODINS_END;
        EXPECT_EQ(kr_dov_cache_apply(a, 0), 0);
    };
    replay_by_a();
    ASSERT_EQ(memcmp(kr_rix_rt_info.cfg_owner_mac, kA.data(), 6), 0);
    ASSERT_EQ(get(1, kUp1), 9000u);

    // B holds A's configuration as its own, as a standby does.
    b->role = KR_DOV_ROLE_SLAVE;
    send_port(kB, kUp1, a9000);
    a->state = KR_DOV_STATE_UNREACHABLE;
    // The port handler programs what the cache says to.
    ASSERT_EQ(u16(kB, kUp1, kMtu, 1500), 0) << "the lone supervisor may configure";
    EXPECT_EQ(set(41, kUp1, 1500), 0);
    EXPECT_EQ(memcmp(kr_rix_rt_info.cfg_owner_mac, kB.data(), 6), 0) << "B owns the configuration";
    EXPECT_EQ(get(1, kUp1), 1500u);

    // A returns and replays.
    a->state = KR_DOV_STATE_NODEID_RSP;
    a->role = KR_DOV_ROLE_MASTER;
    b->role = KR_DOV_ROLE_SLAVE;
    replay_by_a();
    EXPECT_EQ(memcmp(kr_rix_rt_info.cfg_owner_mac, kA.data(), 6), 0);
    expect_ports({{kUp1, a9000}});
}

}  // namespace
