// The match of one packet against one access list: committed frames parsed by
// the frame path's own parse, judged by IPv4 and MAC lists with and without
// the control-traffic exemptions, with the used and parsed header masks that
// say which fields the lists' dimensions made the parse decode.
#include <memory>

#include "acl_env.h"
#include "kr_bytes.h"
#include "krparse.h"
#include "krport_inband.h"
#include "krporttable.h"
#include "krstun_hooks.h"
#include "unit/pcap_fixture.h"
#include "vmkapi_pkt.h"

#ifndef KR_ACL_FIXTURE_DIR
#error "KR_ACL_FIXTURE_DIR must name tests/fixtures/acl"
#endif

namespace {

using sup_acl::Range;

constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint32_t kPort = 60;       // a virtual port in VLAN 10
constexpr uint32_t kL3Ctrl = 61;     // the layer-3 control port, in VLAN 20
constexpr uint32_t kL2L3 = KR_HDR_L2 | KR_HDR_L3;   // what the basic parse decodes

// Lists: IPv4 over addresses and protocol, IPv4 over the transport fields,
// MAC over every MAC field.
constexpr uint32_t kIpAddr = 1, kIpL4 = 2, kMac = 3;

uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return (uint32_t)a << 24 | b << 16 | c << 8 | d; }

sup_acl::Rule rule(uint8_t action, uint8_t log, std::vector<Range> ranges)
{
    sup_acl::Rule r;
    r.id = 1;
    r.action = action;
    r.log = log;
    r.ranges = std::move(ranges);
    return r;
}

constexpr Range kAny32 = {0, 0xFFFFFFFF};
constexpr Range kAny16 = {0, 0xFFFF};
constexpr Range kAny1 = {0, 1};

sup_acl::RuleSet addr_rules()
{
    return {sup_acl::KeyKind::ipv4,
            {0, 1, 5},
            {rule(1, 1, {{ip(10, 1, 1, 1), ip(10, 1, 1, 1)}, kAny32, {6, 6}}),   // TCP from 10.1.1.1
             rule(2, 0, {kAny32, kAny32, {17, 17}}),                              // UDP
             rule(1, 0, {kAny32, {ip(10, 2, 2, 2), ip(10, 2, 2, 2)}, {1, 1}})}};  // ICMP to 10.2.2.2
}

// Source port, destination port, ACK, SYN, ICMP type.
sup_acl::RuleSet l4_rules()
{
    return {sup_acl::KeyKind::ipv4,
            {6, 7, 9, 12, 14},
            {rule(2, 0, {kAny16, {80, 80}, {0, 0}, {1, 1}, {0, 0}}),        // a SYN to port 80
             rule(1, 0, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {8, 8}}),          // an echo request, no ports
             rule(1, 1, {{5000, 5000}, {53, 53}, {0, 0}, {0, 0}, {0, 0}}),  // DNS, no flags
             rule(2, 0, {kAny16, {4785, 4785}, kAny1, kAny1, {0, 0xFF}})}}; // the supervisor link
}

// Ethertype (or SNAP protocol id) rules, over every MAC field.
sup_acl::RuleSet mac_rules()
{
    const Range a24 = {0, 0xFFFFFF};
    return {sup_acl::KeyKind::mac,
            {0, 1, 2, 3, 4, 5, 6},
            {rule(1, 0, {{0x020000, 0x020000}, {1, 1}, a24, a24, {0x0806, 0x0806}, {10, 20}, {0, 0}}),
             rule(2, 0, {a24, a24, a24, a24, {0x0120, 0x0120}, kAny16, {0, 7}}),
             rule(2, 1, {a24, a24, a24, a24, {0x0132, 0x0132}, kAny16, {0, 7}})}};
}

uint32_t g_mode = KR_STUN_MODE_L2_TUNNEL;

class Match : public acl_test::Engine {
protected:
    void SetUp() override
    {
        Engine::SetUp();
        port(kPort, 10);
        port(kL3Ctrl, 20);
        ASSERT_NE(acl_test::install(kIpAddr, KR_ACL_KIND_IPV4, sup_acl::compile(addr_rules())), nullptr);
        ASSERT_NE(acl_test::install(kIpL4, KR_ACL_KIND_IPV4, sup_acl::compile(l4_rules())), nullptr);
        ASSERT_NE(acl_test::install(kMac, KR_ACL_KIND_MAC, sup_acl::compile(mac_rules())), nullptr);
        for (uint32_t id : {kIpAddr, kIpL4, kMac}) kr_acl_slot(id)->gen = (uint8_t)(40 + id);
    }
    void TearDown() override
    {
        switch_cmd_stun_clear_registered_hooks();
        kr_ltl_l3_ctrl = 0;
        Engine::TearDown();
    }
    static void port(uint32_t ltl, uint16_t vlan)
    {
        uint8_t buf[4];
        kr_put_le32(buf, KR_PORT_TYPE_VIRT);
        ASSERT_EQ(kr_create_port(ltl, buf), 0);
        kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
        e->port_mode = KR_PORT_MODE_ACCESS;
        e->cp_info.port_mode = KR_PORT_MODE_ACCESS;
        e->native_vlan = vlan;
    }
    // Layer-3 tunnel mode with 'ltl' the control port, through the tunnel module.
    static void layer3(uint32_t ltl)
    {
        g_mode = KR_STUN_MODE_L3_TUNNEL;
        kr_stun_hooks_t hooks{};
        hooks.get_tunnel_mode = [](uint32_t) { return g_mode; };
        switch_cmd_stun_register_hooks(&hooks);
        kr_ltl_l3_ctrl = ltl;
    }
    // The fixture's frame from 'src' as the frame path's parse leaves it.
    static kr_packet_ctx_t *frame(const std::string &name, uint32_t src)
    {
        const std::vector<uint8_t> f = dp_test::pcap_first_frame(std::string(KR_ACL_FIXTURE_DIR) + "/" + name + ".pcap", true);
        if (f.empty()) return nullptr;
        vmk_PktHandle *pkt = vmksim_PktCreate(f.data(), (uint32_t)f.size(), ~0u, 0);
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        kr_packet_setup_context(ctx, pkt, src);
        EXPECT_EQ(kr_packet_parse_basic(ctx, kr_get_ltl_port_entry(src), 0, -1), 0u) << name;
        EXPECT_EQ(ctx->hdrs_used, 0u);
        return ctx;
    }
    static void drop(kr_packet_ctx_t *ctx)
    {
        kr_platform_free_packet(ctx->platform_pkt);
        kr_free_packet(ctx);
    }
};

struct Outcome {
    uint32_t status, action, match_id;
    uint8_t log, gen;
    uint32_t used, parsed;
};

Outcome judge(kr_packet_ctx_t *ctx, uint32_t acl, uint8_t exempt)
{
    Outcome o{0, 77, 77, 0xEE, 0xEE, 0, 0};
    o.status = kr_dp_acl_lookup_guts(ctx, acl, &o.match_id, &o.action, &o.gen, &o.log, exempt);
    o.used = ctx->hdrs_used;
    o.parsed = ctx->hdrs_parsed;
    return o;
}

TEST_F(Match, FramesByListKindAndExemptions)
{
    constexpr uint32_t kIpBase = 0x1 | 0x2 | 0x200;
    constexpr uint32_t kAddr = 0x40 | 0x20 | 0x80;
    constexpr uint32_t kL4 = 0x800 | 0x400 | 0x1000 | 0x80 | 0x2000;
    constexpr uint32_t kL4Parsed = kL2L3 | KR_HDR_L4;
    constexpr uint32_t kMacUsed = 0x1 | 0x2 | 0x4;
    struct Case {
        const char *frame;
        uint32_t acl;
        uint8_t exempt;
        uint32_t action, match_id;
        uint8_t log;    // 0xEE: untouched
        uint32_t used, parsed;
    };
    const Case cases[] = {
        // IPv4 over addresses and protocol: the transport header is left alone.
        {"ipv4_tcp", kIpAddr, 0, 1, 0, 1, kIpBase | kAddr, kL2L3},
        {"ipv4_tcp", kIpAddr, 1, 1, 0, 1, kIpBase | kAddr, kL2L3},
        {"ipv4_udp", kIpAddr, 0, 2, 1, 0, kIpBase | kAddr, kL2L3},
        {"ipv4_udp", kIpAddr, 1, 2, 1, 0, kIpBase | kAddr | 0x400, kL4Parsed},   // the exemption looks at the port
        {"ipv4_icmp", kIpAddr, 1, 1, 2, 0, kIpBase | kAddr, kL2L3},
        {"frag_first", kIpAddr, 0, 1, 0, 1, kIpBase | kAddr, kL2L3},
        {"frag_later", kIpAddr, 0, 0, kNone, 0xEE, kIpBase, kL2L3},
        {"arp", kIpAddr, 0, 0, kNone, 0xEE, kIpBase, kL2L3},
        {"snap_0120", kIpAddr, 1, 0, kNone, 0xEE, kIpBase, kL2L3},
        // IPv4 over the transport fields.
        {"ipv4_tcp", kIpL4, 0, 2, 0, 0, kIpBase | kL4, kL4Parsed},
        {"ipv4_udp", kIpL4, 0, 1, 2, 1, kIpBase | kL4, kL4Parsed},
        {"ipv4_icmp", kIpL4, 0, 1, 1, 0, kIpBase | kL4, kL4Parsed},
        {"frag_first", kIpL4, 0, 3, kNone, 0xEE, kIpBase | kL4, kL4Parsed},   // its payload read as TCP: no rule
        {"udp_4785", kIpL4, 1, 0, kNone, 0xEE, kIpBase | 0x80 | 0x400, kL4Parsed},
        {"udp_4785", kIpL4, 0, 2, 3, 0, kIpBase | kL4, kL4Parsed},
        // MAC over every field.
        {"arp", kMac, 0, 1, 0, 0, kMacUsed, kL2L3},
        {"arp", kMac, 1, 1, 0, 0, kMacUsed, kL2L3},
        {"snap_0120", kMac, 0, 2, 1, 0, kMacUsed, kL2L3},
        {"snap_0120", kMac, 1, 0, kNone, 0xEE, 0x1 | 0x2, kL2L3},
        {"snap_0132", kMac, 0, 2, 2, 1, kMacUsed, kL2L3},
        {"snap_0132", kMac, 1, 0, kNone, 0xEE, 0x1 | 0x2, kL2L3},
        {"ipv4_udp", kMac, 1, 0, kNone, 0xEE, 0x1 | 0x2, kL2L3},
        {"frag_later", kMac, 0, 0, kNone, 0xEE, 0x1 | 0x2, kL2L3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.frame) + " list " + std::to_string(c.acl) + " exemptions " + std::to_string(c.exempt));
        kr_packet_ctx_t *ctx = frame(c.frame, kPort);
        ASSERT_NE(ctx, nullptr);
        const Outcome o = judge(ctx, c.acl, c.exempt);
        EXPECT_EQ(o.status, 0u);
        EXPECT_EQ(o.action, c.action);
        EXPECT_EQ(o.match_id, c.match_id);
        EXPECT_EQ(o.log, c.log);
        EXPECT_EQ(o.gen, c.action == 0 ? 0xEE : 40 + c.acl) << "the generation of a list that judged";
        EXPECT_EQ(o.used, c.used) << std::hex << o.used;
        EXPECT_EQ(o.parsed, c.parsed) << std::hex << o.parsed;
        drop(ctx);
    }
}

TEST_F(Match, LayerThreeControlTrafficInTunnelMode)
{
    layer3(kL3Ctrl);
    struct Case {
        const char *frame;
        uint32_t src, acl;
        uint8_t exempt;
        uint32_t action, match_id;
    };
    const Case cases[] = {
        {"ipv4_icmp", kL3Ctrl, kIpAddr, 0, 0, kNone},   // a ping on the control VLAN, either way
        {"ipv4_icmp", kL3Ctrl, kIpAddr, 1, 0, kNone},
        {"ipv4_tcp", kL3Ctrl, kIpAddr, 1, 1, 0},        // not ICMP
        {"ipv4_icmp", kPort, kIpAddr, 1, 1, 2},         // another port
        {"arp", kL3Ctrl, kMac, 1, 0, kNone},            // ARP on the control VLAN, with exemptions only
        {"arp", kL3Ctrl, kMac, 0, 1, 0},
        {"arp", kPort, kMac, 1, 1, 0},                  // the port's VLAN is not the control one
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.frame) + " from " + std::to_string(c.src) + " exemptions " +
                     std::to_string(c.exempt));
        kr_packet_ctx_t *ctx = frame(c.frame, c.src);
        ASSERT_NE(ctx, nullptr);
        const Outcome o = judge(ctx, c.acl, c.exempt);
        EXPECT_EQ(o.status, 0u);
        EXPECT_EQ(o.action, c.action);
        EXPECT_EQ(o.match_id, c.match_id);
        drop(ctx);
    }
    // Layer-2 tunnel mode knows no control port.
    g_mode = KR_STUN_MODE_L2_TUNNEL;
    kr_packet_ctx_t *ctx = frame("ipv4_icmp", kL3Ctrl);
    EXPECT_EQ(judge(ctx, kIpAddr, 1).action, 1u);
    drop(ctx);
}

TEST_F(Match, FieldsAPacketDoesNotHaveReadZero)
{
    std::vector<uint16_t> dims = {6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    sup_acl::RuleSet set{sup_acl::KeyKind::ipv4, dims, {rule(1, 0, std::vector<Range>(dims.size(), kAny16))}};
    ASSERT_NE(acl_test::install(9, KR_ACL_KIND_IPV4, sup_acl::compile(set)), nullptr);
    struct Case {
        const char *frame;
        std::vector<uint32_t> key;
    };
    const Case cases[] = {
        {"ipv4_icmp", {0, 0, 0, 0, 0, 0, 0, 0, 8, 0}},         // no ports, no flags
        {"ipv4_udp", {5000, 53, 0, 0, 0, 0, 0, 0, 0, 0}},       // no flags, no ICMP type
        {"ipv4_tcp", {40000, 80, 0, 0, 0, 0, 1, 0, 0, 0}},      // SYN, no ICMP type
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        kr_packet_ctx_t *ctx = frame(c.frame, kPort);
        std::vector<uint32_t> key(15, 0xEEEEEEEE);
        EXPECT_EQ(kr_dp_get_ipv4_lookup_key(ctx, key.data(), 9), 0u);
        key.resize(c.key.size());
        EXPECT_EQ(key, c.key);
        drop(ctx);
    }
}

TEST_F(Match, KeysAndListsTheMatchRefuses)
{
    const Range a24 = {0, 0xFFFFFF};
    // A MAC field id of 7, a classifier of 16 dimensions, one of none.
    sup_acl::RuleSet bad_field{sup_acl::KeyKind::mac, {4, 7}, {rule(1, 0, {kAny16, a24})}};
    ASSERT_NE(acl_test::install(10, KR_ACL_KIND_MAC, sup_acl::compile(bad_field)), nullptr);
    std::vector<uint16_t> all(16);
    for (uint16_t f = 0; f < 16; f++) all[f] = f;
    sup_acl::RuleSet wide{sup_acl::KeyKind::ipv4, all, {rule(1, 0, std::vector<Range>(16, kAny32))}};
    ASSERT_NE(acl_test::install(11, KR_ACL_KIND_IPV4, sup_acl::compile(wide)), nullptr);
    ASSERT_NE(acl_test::install(12, KR_ACL_KIND_MAC, sup_acl::compile(wide)), nullptr);
    sup_acl::RuleSet none{sup_acl::KeyKind::ipv4, {}, {rule(2, 1, {})}};
    ASSERT_NE(acl_test::install(13, KR_ACL_KIND_IPV4, sup_acl::compile(none)), nullptr);
    ASSERT_NE(acl_test::install_trie(14, KR_ACL_KIND_IPV4, nullptr), nullptr) << "no classifier yet";
    ASSERT_NE(acl_test::install_trie(15, 1, nullptr), nullptr) << "an unknown kind";

    kr_packet_ctx_t *arp = frame("arp", kPort);
    kr_packet_ctx_t *udp = frame("ipv4_udp", kPort);
    std::vector<uint32_t> key(15, 0);
    EXPECT_EQ(kr_dp_get_mac_lookup_key(arp, key.data(), 10), 0xFFFFFFFFu);
    EXPECT_EQ(key[0], 0x0806u) << "values before the bad field stay written";
    EXPECT_EQ(kr_dp_get_mac_lookup_key(arp, key.data(), 12), 1u);
    EXPECT_EQ(kr_dp_get_ipv4_lookup_key(udp, key.data(), 11), 1u);
    EXPECT_EQ(kr_dp_get_ipv4_lookup_key(udp, key.data(), 14), 1u);
    EXPECT_EQ(kr_dp_get_ipv4_lookup_key(udp, key.data(), 3072), 1u);
    EXPECT_EQ(kr_dp_get_ipv4_lookup_key(udp, key.data(), 20), 1u) << "no list";
    EXPECT_EQ(kr_dp_get_ipv4_lookup_key(udp, key.data(), 13), 0u) << "no dimensions";

    struct Case {
        const char *name;
        kr_packet_ctx_t *ctx;
        uint32_t acl, status, action, match_id;
    };
    const Case cases[] = {
        {"a MAC field id of 7", arp, 10, 0xFFFFFFFF, 0, kNone},
        {"16 dimensions", udp, 11, 1, 0, kNone},
        {"no dimensions: the classifier decides alone", udp, 13, 0, 2, 0},
        {"no classifier", udp, 14, 1, 0, kNone},
        {"an unknown kind", udp, 15, KR_ACL_EINVAL, 0, kNone},
        {"ACL id 3072: the outputs untouched", udp, 3072, KR_ACL_EINVAL, 77, 77},
        {"no list: the outputs untouched", udp, 20, KR_ACL_EINVAL, 77, 77},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = judge(c.ctx, c.acl, 1);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.action, c.action);
        EXPECT_EQ(o.match_id, c.match_id);
    }
    drop(arp);
    drop(udp);
}

TEST_F(Match, QosClassMatch)
{
    struct Case {
        const char *frame;
        uint32_t acl, matched;
    };
    const Case cases[] = {
        {"ipv4_udp", kIpAddr, 1},    // a deny rule matches the class
        {"ipv4_tcp", kIpAddr, 1},    // a permit rule
        {"frag_first", kIpL4, 0},    // no rule
        {"udp_4785", kIpL4, 1},      // judged for QoS, exempt at the port stages
        {"snap_0132", kMac, 1},
        {"arp", kIpAddr, 0},         // not judged
        {"ipv4_tcp", 3072, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        kr_packet_ctx_t *ctx = frame(c.frame, kPort);
        EXPECT_EQ(kr_dp_acl_qos_match(ctx, c.acl), c.matched);
        drop(ctx);
    }
    EXPECT_EQ(kr_dp_action_capture_forwarded_packet(nullptr), 0u);
    EXPECT_EQ(kr_dp_action_redirect_packet(nullptr), 0u);
    EXPECT_EQ(kr_dp_action_log_dropped_packet(nullptr), 0u);
}

}  // namespace
