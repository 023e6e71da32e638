// A QoS class map's access-list filter (type 1) against a list installed
// through the ACL download operations: a frame that a permit or a deny rule
// of the list matches is in the class, one that no rule matches (or that the
// list does not judge) is not; negation turns both round.
#include <gtest/gtest.h>

#include <string>

#include "acl_env.h"
#include "kr_bytes.h"
#include "krpacket.h"
#include "krparse.h"
#include "krqos.h"
#include "unit/pcap_fixture.h"

namespace {

using sup_acl::Range;

constexpr uint32_t kPort = 60;
constexpr uint32_t kList = 7;

sup_acl::Rule rule(uint8_t action, std::vector<Range> ranges)
{
    sup_acl::Rule r;
    r.id = 1;
    r.action = action;
    r.ranges = std::move(ranges);
    return r;
}

class AclFilter : public acl_test::Engine {
protected:
    void SetUp() override
    {
        Engine::SetUp();
        uint8_t buf[4];
        kr_put_le32(buf, KR_PORT_TYPE_VIRT);
        ASSERT_EQ(kr_create_port(kPort, buf), 0);
        // Source, destination, protocol: TCP from 10.1.1.1 permitted, UDP to
        // 10.2.2.2 port-less denied.
        const Range any = {0, 0xFFFFFFFF};
        const sup_acl::RuleSet set{sup_acl::KeyKind::ipv4,
                                   {0, 1, 5},
                                   {rule(1, {{0x0a010101, 0x0a010101}, any, {6, 6}}), rule(2, {any, any, {17, 17}})}};
        ASSERT_EQ(acl_test::download(kList, KR_ACL_KIND_IPV4, sup_acl::compile(set), 0), 0u);
    }
    static kr_packet_ctx_t *frame(const std::string &name)
    {
        const std::vector<uint8_t> f = dp_test::pcap_first_frame(std::string(KR_QOS_FIXTURE_DIR) + "/" + name + ".pcap", true);
        if (f.empty()) return nullptr;
        vmk_PktHandle *pkt = vmksim_PktCreate(f.data(), (uint32_t)f.size(), ~0u, 0);
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        kr_packet_setup_context(ctx, pkt, kPort);
        EXPECT_EQ(kr_packet_parse_basic(ctx, kr_get_ltl_port_entry(kPort), 0, -1), 0u) << name;
        return ctx;
    }
};

std::vector<uint8_t> acl_filter(uint32_t list, uint8_t negate)
{
    std::vector<uint8_t> f(26, 0);
    f[4] = negate;
    f[5] = KR_QOS_MATCH_ACL;
    kr_put_le32(&f[6], list);
    return f;
}

TEST_F(AclFilter, TheListsMatchDecides)
{
    struct Case {
        const char *frame;
        uint32_t list;
        uint32_t match;
    };
    const Case cases[] = {
        {"q_tcp_rtp_port", kList, 1},   // the permit rule
        {"q_udp_tos01", kList, 1},      // the deny rule
        {"q_other", kList, 0},          // not IP: not judged
        {"q_udp_tos01", 8, 0},          // no such list
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        kr_packet_ctx_t *ctx = frame(c.frame);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(kr_filter_match(ctx, acl_filter(c.list, 0).data()), c.match);
        EXPECT_EQ(kr_filter_match(ctx, acl_filter(c.list, 1).data()), 1 - c.match) << "negated";
        kr_platform_free_packet(ctx->platform_pkt);
        kr_free_packet(ctx);
    }
}

}  // namespace
