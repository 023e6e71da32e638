// The frame-path ACL tests' shared helpers.
#include "acl_frames_env.h"

#include <cstring>

#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "kracl_pinst.h"
#include "krbd.h"
#include "krl2table.h"
#include "krparse.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "unit/pcap_fixture.h"
#include "vmksim.h"

namespace acl_frames {

// Zero until the first suite creates the bridge domain. It then keeps its value for the whole
// process, which tells later suites that the domain and its ports exist.
uint32_t g_bd = 0;

namespace {

const uint8_t kMacA[6] = {0x02, 0, 0, 0, 0, 0x01};   // the fixtures' source
const uint8_t kMacB[6] = {0x02, 0, 0, 0, 0, 0x02};   // and destination

sup_acl::Range any(sup_acl::KeyKind kind, uint16_t field) { return {0, sup_acl::field_max(kind, field)}; }

// A negative value stands for any: -1 gives the field's full range, 6 gives {6, 6}. The range is
// always that of an IPv4 key.
sup_acl::Range exact_or_any(int32_t v, uint16_t field)
{
    return v < 0 ? any(sup_acl::KeyKind::ipv4, field) : sup_acl::Range{(uint32_t)v, (uint32_t)v};
}

// Keeps the cookie's raw bytes, so a test can hand them back to probe() or detail() for the next
// page. The remaining count stays 0 here; only new_flows() fills it.
Reply read_updmsg(uint32_t status, const bytes &reply)
{
    Reply r{status, {}, 0, bytes(reply.begin() + KR_ACLFLOW_UPD_COOKIE, reply.begin() + KR_ACLFLOW_UPD_FLOWS)};
    const uint32_t n = kr_get_le32(&reply[KR_ACLFLOW_UPD_COUNT]);
    // The count comes from the reply itself. If a refused call left probe()'s 0xEE fill in place,
    // it would read 0xEEEEEEEE, and the second bound stops the loop.
    for (uint32_t i = 0; i < n && i < KR_ACLFLOW_REPLY_MAX; i++) {
        const uint8_t *d = &reply[KR_ACLFLOW_UPD_FLOWS + i * KR_ACLFLOW_DATA_SIZE];
        Flow f{};
        kr_aclflow_ctx_decode(d, &f.key);
        f.packets = kr_get_le64(d + KR_ACLFLOW_DATA_PACKETS);
        f.time = kr_get_le64(d + KR_ACLFLOW_DATA_TIME);
        f.if_index = kr_get_le32(d + KR_ACLFLOW_DATA_IF_INDEX);
        r.flows.push_back(f);
    }
    return r;
}

}  // namespace

sup_acl::Trie ipv4_list(const std::vector<R> &rules)
{
    sup_acl::RuleSet set;
    set.kind = sup_acl::KeyKind::ipv4;
    // The ranges of each rule below must follow this order, one for each dimension: protocol is
    // third, destination port fifth, the others match anything.
    set.dims = {0, 1, 5, 6, 7};
    // Rule ids follow the position in the list, starting at 1. rule_counts() returns its map under
    // rule ids, so the second rule's hits are found under 2.
    uint32_t id = 1;
    for (const R &r : rules) {
        sup_acl::Rule rule;
        rule.id = id++;
        rule.action = r.action;
        rule.log = r.log;
        rule.ranges = {any(set.kind, 0), any(set.kind, 1), exact_or_any(r.proto, 5), any(set.kind, 6),
                       exact_or_any(r.dport, 7)};
        set.rules.push_back(rule);
    }
    return sup_acl::compile(set);
}

sup_acl::Trie mac_list(uint8_t action, int32_t ethertype, uint8_t log)
{
    sup_acl::RuleSet set;
    set.kind = sup_acl::KeyKind::mac;
    set.dims = {4};
    sup_acl::Rule rule;
    rule.id = 1;
    rule.action = action;
    rule.log = log;
    // A single dimension, so a single range; a negative ethertype matches every frame type.
    rule.ranges = {ethertype < 0 ? any(set.kind, 4) : sup_acl::Range{(uint32_t)ethertype, (uint32_t)ethertype}};
    set.rules.push_back(rule);
    return sup_acl::compile(set);
}

// Binds one list to each of the ports in the same direction. The ASSERT leaves only this function,
// so a caller goes on after a failed download, with the failure recorded.
void install(uint32_t id, uint8_t kind, const sup_acl::Trie &trie, const std::vector<uint32_t> &ports, uint8_t dir,
             uint8_t stats)
{
    std::vector<bytes> inst;
    for (uint32_t p : ports) inst.push_back(acl_test::pinst(p, dir, id));
    // 100 + id must stay the same as in rule_counts(), which asks for the counters by that number:
    // list 3 is 103 in both.
    ASSERT_EQ(acl_test::download(id, kind, trie, 0, inst, 100 + id, stats), 0u) << "list " << id;
}

void remove_all() { EXPECT_EQ(kr_acl_cleanup(0), 0u); }

bytes frame(const char *name, int32_t sport, int32_t dport, const uint8_t *dmac)
{
    bytes f = dp_test::pcap_first_frame(std::string(KR_ACL_FIXTURE_DIR) + "/" + name + ".pcap", true);
    // Ethernet, a 20-byte IPv4 header, then the ports.
    if (sport >= 0) kr_put_be16(&f[34], (uint16_t)sport);
    // The destination port lies two bytes after the source port. A negative argument leaves the
    // fixture's own port in place.
    if (dport >= 0) kr_put_be16(&f[36], (uint16_t)dport);
    if (dmac != nullptr) memcpy(f.data(), dmac, 6);
    return f;
}

void send_list(uint32_t src, const bytes &f, uint32_t n)
{
    vmk_PktList list = nullptr;
    ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
    for (uint32_t i = 0; i < n; i++) kr_platform_pktlist_enqueue(list, frame_test::make_pkt(f), nullptr);
    kr_sched_packet_list(src, list, 0, -1);
    // The scheduler has to take every packet off the list, whether it forwards or drops it; the
    // empty list is then freed here.
    EXPECT_EQ(kr_platform_pktlist_size(list), 0u);
    vmk_PktListFree(list);
}

// Destination ports in the order of sending, since sent() was last cleared. A port that got two
// packets appears twice.
std::vector<uint32_t> delivered()
{
    std::vector<uint32_t> out;
    for (const mirror_test::Sent &s : mirror_test::sent()) out.push_back(s.ltl);
    return out;
}

// The caller has to release both the context and its packet, or the live count in Env::TearDown
// will not match.
kr_packet_ctx_t *ctx_of(const bytes &f, uint32_t src, uint32_t dest, uint32_t n)
{
    kr_packet_ctx_t *ctx = frame_test::ctx_for(frame_test::make_pkt(f), src);
    EXPECT_NE(ctx, nullptr);
    // ASSERT cannot be used in a function returning a value, so the failure is recorded above and
    // the null is returned before the parse could use it.
    if (ctx == nullptr) return nullptr;
    EXPECT_EQ(kr_packet_parse_basic(ctx, kr_get_ltl_port_entry(src), 0, -1), 0u);
    ctx->dest_ltl = dest;
    ctx->list_pkts = n;
    return ctx;
}

Totals totals(uint32_t id)
{
    const acl_struct *acl = kr_acl_slot(id);
    const kr_acl_stats_ent_t *e = acl != nullptr ? kr_acl_stats_entry(acl->stat_id) : nullptr;
    // A missing list and one without a statistics entry both read as zeros, so zero totals alone
    // do not show that a list is installed.
    if (e == nullptr) return {0, 0, 0};
    return {e->permit, e->deny, e->no_match};
}

// Works in two steps: the first operation collects and leaves the reply's size at the start of the
// request buffer, the second fetches a reply of that size. A refused collection fails the test and
// gives an empty map.
std::map<uint32_t, uint32_t> rule_counts(uint32_t id)
{
    bytes req(KR_ACL_STATS_REQ_FIXED_SIZE + 9, 0);
    kr_put_le32(&req[4], 1);
    req[8] = KR_ACL_STATS_COLLECT;
    kr_put_le32(&req[9], 100 + id);
    uint32_t count = 9;
    std::map<uint32_t, uint32_t> out;
    if (acl_test::op(KR_OP_ACL_SEND_STATS_REQ, 0, req.data(), &count) != 0) {
        ADD_FAILURE() << "collect of list " << id << " refused";
        return out;
    }
    const uint32_t size = kr_get_le32(req.data());
    bytes resp(size, 0);
    uint32_t len = size;
    EXPECT_EQ(acl_test::op(KR_OP_ACL_GET_STATS, 0, resp.data(), &len), 0u);
    // Header, the entry, its block, then counters {rule id, high, low}.
    const uint32_t at = KR_ACL_STATS_RESP_HDR_SIZE + KR_ACL_STATS_ENTRY_HDR_SIZE;
    // Too short to hold a block of counters, so no rule has a count.
    if (size < at + KR_ACL_STATS_BLOCK_HDR_SIZE) return out;
    const uint32_t c = kr_get_le32(&resp[at + 4]);
    for (uint32_t i = 0; i < c; i++) {
        const uint8_t *w = &resp[at + KR_ACL_STATS_BLOCK_HDR_SIZE + i * KR_ACL_STATS_COUNTER_SIZE];
        // The number of counters is read from the reply, so each record is checked against the
        // buffer's end before use.
        if (w + KR_ACL_STATS_COUNTER_SIZE > resp.data() + resp.size()) break;
        // Rules with a zero count get no entry: a test looks for a missing key, not for a 0.
        // Repeated ids are added up.
        if (const uint32_t n = kr_get_le32(w + 8)) out[kr_get_le32(w)] += n;
    }
    return out;
}

Reply new_flows(uint32_t count)
{
    uint8_t req[4];
    kr_put_le32(req, count);
    // Filled with 0xEE so that a field the operation does not write shows up as a strange value
    // and not as a plausible zero.
    bytes reply(KR_ACLFLOW_RESP_NEW_SIZE, 0xEE);
    const uint32_t rc = acl_test::op(KR_OP_GET_ACLFLOWS_NEW, 0, req, reply.data());
    Reply r{rc, {}, kr_get_le32(&reply[KR_ACLFLOW_NEW_REMAINING]), {}};
    const uint32_t n = kr_get_le32(&reply[KR_ACLFLOW_NEW_COUNT]);
    for (uint32_t i = 0; i < n && i < KR_ACLFLOW_REPLY_MAX; i++) {
        const uint8_t *d = &reply[KR_ACLFLOW_NEW_FLOWS + i * KR_ACLFLOW_DATA_SIZE];
        Flow f{};
        kr_aclflow_ctx_decode(d, &f.key);
        f.packets = kr_get_le64(d + KR_ACLFLOW_DATA_PACKETS);
        f.time = kr_get_le64(d + KR_ACLFLOW_DATA_TIME);
        f.if_index = kr_get_le32(d + KR_ACLFLOW_DATA_IF_INDEX);
        r.flows.push_back(f);
    }
    return r;
}

// The cookie must hold at least KR_ACLFLOW_COOKIE_SIZE bytes, as the memcpy reads that many. One
// from an earlier probe will do; a reply of new_flows() carries an empty one and will not.
Reply probe(uint32_t count, const bytes &cookie)
{
    bytes req(KR_ACLFLOW_PROBE_REQ_SIZE, 0);
    kr_put_le32(&req[KR_ACLFLOW_PROBE_COUNT], count);
    memcpy(&req[KR_ACLFLOW_PROBE_COOKIE], cookie.data(), KR_ACLFLOW_COOKIE_SIZE);
    bytes reply(KR_ACLFLOW_UPDMSG_SIZE, 0xEE);
    const uint32_t rc = acl_test::op(KR_OP_GET_ACLFLOWS_ACTIVE, 0, req.data(), reply.data());
    return read_updmsg(rc, reply);
}

Reply detail(uint32_t filter, uint32_t count, const bytes &cookie)
{
    bytes req(KR_ACLFLOW_DETAIL_REQ_SIZE, 0);
    kr_put_le32(&req[KR_ACLFLOW_DETAIL_FILTER], filter);
    kr_put_le32(&req[KR_ACLFLOW_DETAIL_COUNT], count);
    memcpy(&req[KR_ACLFLOW_DETAIL_COOKIE], cookie.data(), KR_ACLFLOW_COOKIE_SIZE);
    // Zeroed, unlike in probe(): if a refused call writes nothing, the count reads 0 and no flows
    // are returned.
    bytes reply(KR_ACLFLOW_UPDMSG_SIZE, 0);
    const uint32_t rc = acl_test::op(KR_OP_GET_ACLFLOWS_DETAIL, 0, req.data(), reply.data());
    return read_updmsg(rc, reply);
}

uint64_t dbg(uint32_t index)
{
    bytes out(KR_ACLFLOW_DBGSTATS_SIZE, 0);
    EXPECT_EQ(acl_test::op(KR_OP_GET_ACLFLOW_DBGSTATS, 0, out.data()), 0u);
    // The counters are 64 bits wide, so index 3 starts at byte 24.
    return kr_get_le64(&out[8 * index]);
}

void config(uint8_t disable, uint16_t max_allow, uint16_t max_deny, uint8_t fill)
{
    // Every byte outside the three fields set below takes the fill value, which lets a test send a
    // configuration with nonzero bytes there.
    bytes cfg(KR_ACLLOG_CONFIG_SIZE, fill);
    cfg[KR_ACLLOG_CFG_DISABLE] = disable;
    kr_put_le16(&cfg[KR_ACLLOG_CFG_MAX_DENY], max_deny);
    kr_put_le16(&cfg[KR_ACLLOG_CFG_MAX_ALLOW], max_allow);
    EXPECT_EQ(acl_test::op(KR_OP_SET_ACLLOG_CONFIG, 0, cfg.data()), 0u);
}

void Env::SetUpTestSuite()
{
    kr_pvlan_table_init(0, nullptr);
    ASSERT_EQ(kr_acl_init(), 0);
    ASSERT_EQ(kr_aclflow_init(), 0);
    // TearDownTestSuite leaves the domain and ports alone, so a second suite in the same process
    // must not create them again.
    if (g_bd == 0) {
        g_bd = frame_test::make_bd(kVlan, kVlan, 0);
        ASSERT_NE(g_bd, 0u);
        mirror_test::access_port(kA, kVlan, g_bd);
        mirror_test::access_port(kB, kVlan, g_bd);
        mirror_test::access_port(kC, kVlan, g_bd);
    }
}

void Env::TearDownTestSuite()
{
    // Taken down in the reverse order of the setup: the flow table first, then the lists.
    kr_aclflow_exit();
    kr_acl_exit();
}

void Env::SetUp()
{
    // Addresses, caches, lists and flows from an earlier test are removed before the limits and
    // debug counters are reset, so that each test starts from the same state.
    bridge_rtflush(&ft, 0xff, (uint16_t)g_bd);
    kr_cache_cleanup();
    remove_all();
    kr_flush_aclflows(0);
    config(0, KR_ACLFLOW_DEFAULT_LIMIT, KR_ACLFLOW_DEFAULT_LIMIT);
    kr_clear_aclflow_dbgstats(0);
    // B's address is known: the fixtures' frames to it go to B alone.
    mirror_test::send(kB, mirror_test::eth_frame(kMacA, kMacB, 64));
    // Sending the frame that teaches B's address may itself be recorded, so the record is emptied
    // and delivered() starts with nothing.
    mirror_test::sent().clear();
    frame_test::log_clear();
    // Taken last, so packets still alive after the setup are part of the baseline and only the
    // test's own are counted as leaks.
    live_ = vmksim_PktLiveCount();
}

void Env::TearDown()
{
    remove_all();
    kr_flush_aclflows(0);
    kr_cache_cleanup();
    mirror_test::sent().clear();
    // Compared only after lists, flows, caches and recorded sends are cleared, so that a packet
    // still held by one of them is not taken for a leak.
    EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked";
}

}  // namespace acl_frames
