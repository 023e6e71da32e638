// Access lists on a running host (root; netns_ports.h): two network
// namespaces behind two virtual ports of VLAN 10, and lists from the
// supervisor peer's compiler installed through the data-path device as the
// agent installs them (session, list, classifier pieces, instance, verify,
// commit). An ingress list on the first port and an egress list on the
// second each deny TCP to port 80 and permit the rest: ping and TCP to port
// 8080 pass, TCP to port 80 does not.
#include <gtest/gtest.h>

#include <string>

#include "netns_ports.h"
#include "acl_download.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

// Deny TCP to 80, permit everything else, over the five-tuple fields.
sup_acl::Trie deny_http()
{
    sup_acl::RuleSet set;
    set.kind = sup_acl::KeyKind::ipv4;
    set.dims = {0, 1, 5, 6, 7};
    auto any = [&](uint16_t f) { return sup_acl::Range{0, sup_acl::field_max(set.kind, f)}; };
    sup_acl::Rule deny;
    deny.id = 1;
    deny.action = 2;
    deny.ranges = {any(0), any(1), {6, 6}, any(6), {80, 80}};
    sup_acl::Rule permit;
    permit.id = 2;
    permit.action = 1;
    permit.ranges = {any(0), any(1), any(5), any(6), any(7)};
    set.rules = {deny, permit};
    return sup_acl::compile(set);
}

int install(uint32_t id, uint32_t ltl, uint8_t dir) { return sup_acl::download_ipv4(id, deny_http(), ltl, dir); }

class AclHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
        for (const char *tool : {"timeout", "ethtool"})
            if (sh(std::string("command -v ") + tool) != 0) GTEST_SKIP() << tool << " is not installed";
        n_ = std::make_unique<netns_ports>("acl");
        ASSERT_TRUE(n_->ready());
        ASSERT_TRUE(n_->start()) << n_->host().agent_messages();
        a_ = &n_->add_vnic();
        b_ = &n_->add_vnic();
        ASSERT_NE(a_->ltl, 0u);
        ASSERT_NE(b_->ltl, 0u);
        // The neighbours known without ARP; the agent's port part as the
        // port agent peer plays it.
        for (const ns_port *p : {a_, b_}) {
            const ns_port *q = p == a_ ? b_ : a_;
            ASSERT_EQ(sh("ip netns exec " + p->ns + " ip neigh replace " + q->ip + " lladdr " + q->mac +
                         " dev eth0 nud permanent"), 0);
        }
        const std::string said =
            krtest::run(std::string(KR_PORT_AGENT) + " --root " + n_->host().root() + " access " +
                        std::to_string(netns_ports::VLAN_A) + " " + std::to_string(a_->ltl) + " " +
                        std::to_string(b_->ltl) + " 2>&1");
        ASSERT_EQ(said, std::to_string(a_->ltl) + " ltl " + std::to_string(a_->ltl) + "\n" + std::to_string(b_->ltl) +
                            " ltl " + std::to_string(b_->ltl) + "\n");
        ASSERT_TRUE(n_->until_ping(*a_, *b_)) << "the switch carries the ping";
        // Listeners on 80 and 8080 in both namespaces.
        for (const ns_port *p : {a_, b_})
        for (int port : {80, 8080}) {
            const std::string py = "import socket,time\ns=socket.socket()\ns.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                                   "s.bind(('0.0.0.0'," + std::to_string(port) + "))\ns.listen(8)\n"
                                   "while True:\n  c,_=s.accept(); c.close()\n";
            ASSERT_EQ(sh("(ip netns exec " + p->ns + " /usr/bin/python3 -c \"" + py + "\" >/dev/null 2>&1 &); sleep 0.5"), 0);
        }
    }
    void TearDown() override
    {
        if (n_ == nullptr) return;
        for (const ns_port *p : {a_, b_})
            if (p != nullptr) sh("ip netns pids " + p->ns + " | xargs -r kill");
    }
    // A TCP connection from 'from' to 'to' on 'port' within 3 s.
    bool connects(const ns_port &from, const ns_port &to, int port)
    {
        return sh("ip netns exec " + from.ns + " timeout 3 bash -c 'exec 3<>/dev/tcp/" + to.ip + "/" +
                  std::to_string(port) + "'") == 0;
    }
    void expect_filtered(const ns_port &from, const ns_port &to)
    {
        EXPECT_TRUE(n_->ping(from, to));
        EXPECT_TRUE(connects(from, to, 8080));
        EXPECT_FALSE(connects(from, to, 80));
    }
    std::unique_ptr<netns_ports> n_;
    ns_port *a_ = nullptr, *b_ = nullptr;
};

TEST_F(AclHost, AnIngressListOnOnePortDeniesHttpOnly)
{
    ASSERT_TRUE(connects(*a_, *b_, 80)) << "no list yet";
    ASSERT_EQ(install(1, a_->ltl, 1), 0);
    expect_filtered(*a_, *b_);
    EXPECT_TRUE(connects(*b_, *a_, 80)) << "frames into A are not its ingress";
}

TEST_F(AclHost, AnEgressListOnTheOtherPortDeniesHttpOnly)
{
    ASSERT_EQ(install(2, a_->ltl, 2), 0);
    expect_filtered(*b_, *a_);
}

}  // namespace
