/*
 * Runs the agent in the test's process against a separately started host, and lets tests act as
 * supervisor, as traffic source and as observer. A supervisor's request goes through the transport
 * into the policy-download handler, whose answers the session driver then picks up by opcode. The
 * agent's data-path calls are recorded on the way, and the lists and instances that result are
 * read back from the data path. Frames are injected and collected as hex text over the host's
 * control channel. The host serves the whole program, so each test must leave its data path empty.
 */
#include "acl_agent_env.h"

#include <random>

#include "kr_bytes.h"
#include "krdebug.h"
#include "krdpa_indirect.h"
#include "kragent.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krpdlagent.h"
#include "krtableagent.h"
#include "mts.h"
#include "running_host.h"
#include "unit/pcap_fixture.h"

namespace acl_test {

namespace {

agent_env::host_cfg host()
{
    agent_env::host_cfg c;
    c.name = "aclagent";
    c.uplinks = 2;
    c.vnics = 4;
    c.handlers = true;
    c.args = {"--virtual-clock"};
    return c;
}
::testing::Environment *const the_host = agent_env::use_host(host());

// The ranges are inclusive and go by opcode number: a new operation numbered inside one is counted
// at once, one outside must be added here.
bool is_acl_op(uint32_t op)
{
    return (op >= KR_OP_OPEN_ACL_SES && op <= KR_OP_REPLACE_ACL_NODE) ||
           (op >= KR_OP_SES_VERIFY && op <= KR_OP_SES_ABORT) || op == KR_OP_ACL_CLEANUP ||
           op == KR_OP_ACL_SEND_STATS_REQ || op == KR_OP_ACL_GET_STATS || op == KR_OP_ACL_INC_REF_CNT ||
           op == KR_OP_ACL_DEC_REF_CNT || (op >= KR_OP_GET_NUM_ACLS && op <= KR_OP_ACL_GET_PINST_INFO) ||
           (op >= KR_OP_CLEANUP_PACL_TABLE && op <= KR_OP_ACL_SWITCH_PINST_TABLE);
}

// Hands one request from 'sup' to the framework as the agent's loop would.
void deliver(const mac6 &sup, uint32_t opcode, const bytes &payload)
{
    // The request is handled completely before this returns, so answers can be looked up right
    // after a send. The message is dropped only after the handler, which is given a pointer to the
    // payload.
    agent_env::send_from(sup, 1300, opcode, payload, 0x5d1);
    agent_env::drain_agent();
    kr_upacket_t *pak = agent_env::next_received();
    ASSERT_NE(pak, nullptr);
    mts_msg_t h = {MTS_MSG_MAGIC, pak, 0, 0};
    kr_pdl_handler(&h, (uint32_t)mts_opc_get(&h), mts_payload_get(&h), mts_payload_size(&h));
    mts_drop(0, &h);
}

}  // namespace

uint32_t key_of(const mac6 &sup) { return kr_get_mac_hash(kr_mac(sup.data())); }

// Other data-path calls are filtered out, so expected sequences hold ACL operations only.
std::vector<uint32_t> acl_ops()
{
    std::vector<uint32_t> ops;
    for (const agent_env::dp_call &c : agent_env::calls())
        if (is_acl_op(c.op)) ops.push_back(c.op);
    return ops;
}

sup_acl::Trie five_tuple(uint32_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    return sup_acl::compile(sup_acl::five_tuple_rules(rng, n));
}

sup_acl::Trie deny_http()
{
    sup_acl::RuleSet set;
    set.kind = sup_acl::KeyKind::ipv4;
    set.dims = {0, 1, 5, 6, 7};
    auto any = [&](uint16_t f) { return sup_acl::Range{0, sup_acl::field_max(set.kind, f)}; };
    sup_acl::Rule deny;
    deny.id = 1;
    deny.action = 2;
    // The ranges stand in the order of 'dims': the third is field 5, the protocol, with 6 for TCP,
    // and the fifth is field 7, the destination port. A TCP frame to port 80 fits both rules and
    // is denied by the one listed first; a UDP frame to port 80 fits only the second.
    deny.ranges = {any(0), any(1), {6, 6}, any(6), {80, 80}};
    sup_acl::Rule permit;
    permit.id = 2;
    permit.ranges = {any(0), any(1), any(5), any(6), any(7)};
    set.rules = {deny, permit};
    return sup_acl::compile(set);
}

uint32_t uplink_if(uint32_t n) { return agent_env::uplink_ifindex(n); }
uint32_t vnic_if(uint32_t n) { return agent_env::lveth_ifindex(n); }

std::vector<uint32_t> dp_lists()
{
    std::vector<uint32_t> out;
    // The number is asked for first because it sizes the buffer; with none there is no second
    // call. Record i starts at i * KR_ACL_ID_INFO_SIZE and has the id in its first four bytes,
    // little-endian.
    const uint32_t n = agent_env::dp_read32(KR_OP_GET_NUM_ACLS, 0);
    if (n == 0) return out;
    bytes b(n * KR_ACL_ID_INFO_SIZE);
    uint32_t count = (uint32_t)b.size();
    EXPECT_EQ(kr_dpa_call_indirect1(KR_OP_ACL_GET_ID_INFO, 0, 5, b.data(), 0, &count), 0);
    for (uint32_t i = 0; i < n; i++) out.push_back(kr_get_le32(&b[i * KR_ACL_ID_INFO_SIZE]));
    return out;
}

std::vector<bytes> dp_instances(uint32_t tbl)
{
    std::vector<bytes> out;
    const uint32_t n = agent_env::dp_read32(KR_OP_GET_NUM_ACL_PINSTS, tbl);
    if (n == 0) return out;
    bytes b(n * KR_ACL_PINST_REC_SIZE);
    uint32_t count = (uint32_t)b.size();
    EXPECT_EQ(kr_dpa_call_indirect1(KR_OP_ACL_GET_PINST_INFO, tbl, 5, b.data(), 0, &count), 0);
    for (uint32_t i = 0; i < n; i++)
        out.emplace_back(b.begin() + i * KR_ACL_PINST_REC_SIZE, b.begin() + (i + 1) * KR_ACL_PINST_REC_SIZE);
    return out;
}

void vlan10_ports()
{
    uint8_t bd[KR_BD_INFO_SIZE] = {};
    kr_put_le16(bd + KR_BDI_VLAN, 10);
    kr_put_le16(bd + KR_BDI_VDC, 1);
    kr_put_le32(bd + KR_BDI_SWBD, 10);
    agent_env::dp(KR_OP_CREATE_BD, 0, 3, bd, sizeof bd);   // refused once it is there
    ASSERT_EQ(krtest::run(std::string(KR_PORT_AGENT) + " --root " + agent_env::host_root() + " access 10 49 50"),
              "49 ltl 49\n50 ltl 50\n");
}

bytes fixture(const char *name, int dport)
{
    bytes f = dp_test::pcap_first_frame(std::string(KR_ACL_FIXTURE_DIR) + "/" + name + ".pcap", true);
    // Ethernet, a 20-byte IPv4 header, then the ports.
    if (dport >= 0 && f.size() > 37) kr_put_be16(&f[36], (uint16_t)dport);
    return f;
}

// Lower-case digits, two per byte (0x0A gives "0a"); collected() compares this text with the
// host's output, so the case matters.
std::string hex_of(const bytes &f)
{
    static const char *d = "0123456789abcdef";
    std::string hex;
    for (uint8_t x : f) {
        hex += d[x >> 4];
        hex += d[x & 15];
    }
    return hex;
}

void inject(const std::string &port, const bytes &f, int times)
{
    // A port's next list joins the context its last one left for 1/32 s
    // and runs no ingress stage: each list here is judged afresh.
    const std::string hex = hex_of(f);
    // 1/32 s is 31250 microseconds, so a step of 40000 before each frame outlasts the context.
    for (int i = 0; i < times; i++) {
        ASSERT_EQ(agent_env::ctl("advance 40000"), "ok\n");
        ASSERT_EQ(agent_env::ctl("port inject " + port + " " + hex), "ok\n");
    }
}

size_t collected(const std::string &port, const bytes *only)
{
    // "ok", then a line per frame: uptime, VLAN, source port, the frame's hex.
    const std::vector<std::string> out = krtest::lines(agent_env::ctl("port collect " + port));
    const std::string want = only != nullptr ? hex_of(*only) : std::string();
    size_t n = 0;
    for (size_t i = 1; i < out.size(); i++)
        if (only == nullptr || out[i].substr(out[i].rfind(' ') + 1) == want) n++;
    return n;
}

void Env::SetUp()
{
    ASSERT_TRUE(agent_env::host_ready()) << "vmkhost did not start";
    ASSERT_TRUE(agent_env::channel_open()) << "the data path's device did not open";
    agent_env::record_agent();
    kr_debug_print_kraclagent = 0xFF;
    ASSERT_EQ(kr_pdl_agent_init(), 0);
    ASSERT_EQ(kr_tableagent_init(), 0);
    uint32_t t = 0;
    // Ids are given out in order of request, so A has to ask before B for kTblA and kTblB to hold.
    ASSERT_EQ(kr_tableagent_alloc_tbl_id(key_of(kA), &t), 0);
    ASSERT_EQ(t, kTblA);
    ASSERT_EQ(kr_tableagent_alloc_tbl_id(key_of(kB), &t), 0);
    ASSERT_EQ(t, kTblB);
    ASSERT_EQ(kr_acl_agent_init(), 0);
    // Whatever the start-up sent or recorded is thrown away here, so a test sees only its own
    // answers and calls.
    agent_env::take(kA);
    agent_env::take(kB);
    agent_env::clear_records();
}

void Env::TearDown()
{
    // Scripted answers go first, so that the closing calls below reach the real data path.
    agent_env::clear_answers();
    // Closes sessions a test left open; a dov_id of 0 marks an unused entry. The agents then stop
    // in the reverse of their starting order.
    for (kr_acl_dpa_ses_t &s : acl_dpa_ses_map)
        if (s.dov_id != 0) kr_aclagent_close(s.dov_id);
    kr_aclagent_cleanup_datapath();
    kr_acl_agent_exit();
    kr_tableagent_exit();
    kr_pdl_agent_exit();
    agent_env::release_agent();
    kr_debug_print_kraclagent = KR_DEBUG_DEFAULT;
}

sup_pdl::driver Env::driver(const mac6 &sup, uint32_t user, int width)
{
    sup_pdl::driver::link l;
    // 'sup' is captured by value, because the driver outlives this call.
    l.send = [sup](uint32_t opc, const bytes &payload) { deliver(sup, opc, payload); };
    l.answer = [sup](uint32_t opc) -> std::optional<bytes> {
        auto got = agent_env::take(sup, opc);
        if (got.empty()) return std::nullopt;
        return got.back().payload;
    };
    return sup_pdl::driver(l, user, width);
}

void Env::download(const mac6 &sup, uint32_t gid, uint32_t root, const sup_acl::Trie &t,
                   const std::vector<sup_pdl_acl::port_instance> &inst)
{
    // Each step needs the good answer to the one before: open, send, verify, commit. A missing
    // answer fails the check too and prints code 0.
    sup_pdl::driver d = driver(sup);
    auto r = d.open();
    ASSERT_TRUE(r && r->opcode == sup_pdl::OPEN_OK);
    sup_pdl_acl::send_list(d, gid, root, t, inst);
    r = d.verify();
    ASSERT_TRUE(r && r->opcode == sup_pdl::VERIFY_OK) << (r ? r->code : 0);
    r = d.commit();
    ASSERT_TRUE(r && r->opcode == sup_pdl::COMMIT_OK) << (r ? r->code : 0);
}

}  // namespace acl_test
