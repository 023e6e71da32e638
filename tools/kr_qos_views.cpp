// QoS views of the inspection table: the policy nodes (class maps with their
// filters, policers), the policies with their classes and set actions, the
// statistics of the policy instances on each LTL, and the uplink class
// queues' counters and rates per uplink and port channel. Everything is read
// through numbered data-path operations and printed through the output rule.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "if_index.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "kr_view_util.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

constexpr uint32_t KR_FLAGS_OUT = 0x01;
constexpr uint32_t KR_FLAGS_IN = 0x02;
constexpr uint32_t KR_FLAGS_IN_OUT = 0x03;
constexpr uint32_t KR_FLAGS_GET_COUNTED = 0x05;
constexpr uint32_t KR_FLAGS_COUNTED_IN_OUT = 0x07;
constexpr uint32_t KR_FLAGS_TWO = 0x0B;
constexpr uint32_t KR_FLAGS_ARG = 0x10;
constexpr uint32_t KR_ALL_ONES = 0xFFFFFFFFu;

constexpr uint32_t KR_QOS_POLICY_LIMIT = 384;
constexpr uint32_t KR_QOS_LTL_LIMIT = 569;
constexpr uint32_t KR_QOS_FIRST_PINST_LTL = 17;

// ---- Argument forms ---------------------------------------------------------------------------------

enum class form_t { none, number, cookie, refused };

form_t parse_form(const char *args, uint32_t *value)
{
    char work[KR_ARG_WORK_SIZE];
    const char *words[2];
    const size_t n = kr_split_args(args, work, words, 2);
    if (n == 0) return form_t::none;
    if (strncmp(words[0], "cookie", 6) == 0) {
        if (n < 2) {
            kr_rcli_print("Error : no cookie param received \n");
            return form_t::refused;
        }
        *value = (uint32_t)strtoul(words[1], nullptr, 0);
        return form_t::cookie;
    }
    *value = (uint32_t)strtoul(words[0], nullptr, 0);
    return form_t::number;
}

// One paged view: its headings, its items below 'limit', the first item of
// the supervisor's walk and the item after an item (the next cookie).
struct paged_t {
    void (*headings)();
    void (*item)(uint32_t);
    uint32_t limit;
    uint32_t first;
    uint32_t (*next)(uint32_t);
    // A tool without argument walks every id from 0.
};

int run_paged(const paged_t &v, const char *args)
{
    uint32_t n = 0;
    const form_t f = parse_form(args, &n);
    if (f == form_t::refused) return rix_cmd_refuse();
    const bool sup = rix_rcli_fromdpa == 1;
    switch (f) {
    case form_t::none:
        v.headings();
        if (!sup) {
            for (uint32_t id = 0; id < v.limit; id++) v.item(id);
        } else {
            v.item(v.first);
            rix_rcli_more_output = v.next(v.first);
        }
        break;
    case form_t::number:
        v.headings();
        if (n < v.limit) v.item(n);
        break;
    case form_t::cookie:
        if (n >= v.limit) {
            rix_rcli_more_output = 0;
            break;
        }
        if (!sup) v.headings();
        v.item(n);
        if (sup) rix_rcli_more_output = v.next(n);
        break;
    case form_t::refused:
        break;
    }
    return 0;
}

// A record of 'size' bytes read by a counted get (flags 5); false on failure.
bool read_counted(uint32_t op, uint32_t id, uint32_t size, std::vector<uint8_t> *out)
{
    out->assign(size, 0);
    uint32_t count = size;
    return rix_dpa_call1(op, id, KR_FLAGS_GET_COUNTED, out->data(), 0, &count) == KR_DPA_STATUS_OK;
}

// ---- show qos node ----------------------------------------------------------------------------------

const char *op_text(uint8_t op)
{
    static const char *const t[] = {"op_DEFAULT", "op_OR", "op_AND"};
    return op < 3 ? t[op] : "unknown";
}

const char *filter_text(uint8_t type)
{
    static const char *const t[] = {"ANY",       "ACL",    "COS",     "DSCP",    "Prec",    "Discard",
                                    "QOS_GRP",   "QOS_Class", "PktLen", "RTP",  "queuing", "protocol"};
    return type < 12 ? t[type] : "unknown";
}

const char *protocol_text(uint16_t value)
{
    static const char *const t[] = {"rq9_cntrl", "rq9 mgmt",  "rq9 pkt",  "vmw ft",
                                    "vmw iscsi", "vmw mgmt", "vmw_nfs", "vmw vmotion"};
    return value >= 11 && value - 11 < 8 ? t[value - 11] : "unknown";
}

void node_headings()
{
    kr_rcli_print("nodeid   type     details\n");
    kr_rcli_print("-------- -------- --------\n");
}

void show_classmap(uint32_t id, const std::vector<uint8_t> &n)
{
    if (n.size() < KR_QOS_CM_NODE_HDR) return;
    kr_rcli_print("%8d %8s %8s\n", (int)id, "class", op_text(n[KR_QOS_NODE_BODY + KR_QOS_CM_OP]));
    const uint32_t count = n[KR_QOS_NODE_BODY + KR_QOS_CM_COUNT];
    size_t at = KR_QOS_CM_NODE_HDR;
    for (uint32_t printed = 0; printed < count && at + KR_QOS_FILTER_SIZE <= n.size(); printed++) {
        const uint8_t *f = &n[at];
        const uint8_t type = f[KR_QOS_FLT_TYPE];
        kr_rcli_print("%8s %8s %8s\n", " ", f[KR_QOS_FLT_NEGATE] != 0 ? "NOT" : " ", filter_text(type));
        if (type == KR_QOS_MATCH_ANY || type > KR_QOS_MATCH_PROTOCOL) break;
        size_t size = KR_QOS_FILTER_SIZE;
        if (type == KR_QOS_MATCH_PKTLEN || type == KR_QOS_MATCH_RTP) {
            const uint32_t ranges = kr_get_le32(f + KR_QOS_FLT_NRANGES);
            kr_rcli_print("%17s Range size: %d\n", " ", (int)ranges);
            for (uint32_t i = 0; i < ranges && at + KR_QOS_FLT_RANGES + 8 * (i + 1) <= n.size(); i++)
                kr_rcli_print("%17s %d-%d\n", " ", (int)kr_get_le32(f + KR_QOS_FLT_RANGES + 8 * i),
                              (int)kr_get_le32(f + KR_QOS_FLT_RANGES + 4 + 8 * i));
            size += (size_t)KR_QOS_RANGE_SIZE * ranges;
        } else if (type == KR_QOS_MATCH_PROTOCOL) {
            kr_rcli_print("%26s\n", protocol_text(kr_get_be16(f + KR_QOS_FLT_VALUE)));
        }
        at += size;
    }
}

void show_policer(uint32_t id, const std::vector<uint8_t> &n)
{
    if (n.size() < KR_QOS_POLICER_NODE_SIZE) return;
    auto w = [&](uint32_t off) { return (unsigned long)kr_get_le32(&n[off]); };
    kr_rcli_print("%8d %8s\n", (int)id, "policer");
    kr_rcli_print("%17s cir:%lu pir:%lu\n", " ", w(4), w(12));
    kr_rcli_print("%17s bc:%lu be:%lu\n", " ", w(20), w(28));
    kr_rcli_print("%17s cir/pir units %d bc/be units %d flags %x\n", " ", (int)w(36), (int)w(40), (unsigned)n[44]);
}

void kr_show_individual_qos_node(uint32_t id)
{
    uint32_t size = 0;
    if (!kr_dpa_get_u32(KR_OP_QOS_GET_PNODE_SZ, id, &size) || size == 0 || size > KR_DPA_MAX_COPY) return;
    std::vector<uint8_t> n;
    if (!read_counted(KR_OP_QOS_GET_PNODE, id, size, &n)) return;
    if (n[KR_QOS_NODE_TYPE] == KR_QOS_NODE_CLASSMAP)
        show_classmap(id, n);
    else if (n[KR_QOS_NODE_TYPE] == KR_QOS_NODE_POLICER)
        show_policer(id, n);
}

uint32_t next_node(uint32_t id)
{
    uint32_t size = 0;
    for (uint32_t n = id + 1; n <= KR_QOS_MAX_NODES_PER_LC; n++)
        if (kr_dpa_get_u32(KR_OP_QOS_GET_PNODE_SZ, n, &size)) return n;
    return KR_QOS_MAX_NODES_PER_LC;
}

// ---- show qos policy --------------------------------------------------------------------------------

void policy_headings()
{
    kr_rcli_print("policyid classid policerid set_type value\n");
    kr_rcli_print("-------- -------- -------- -------- --------\n");
}

const char *set_text(uint32_t type)
{
    static const char *const t[] = {"dscp", "discard", "cos", "ip_prec", "qos_grp", "bw", "q-len"};
    return type < 7 ? t[type] : "default";
}

// One line of the policy view: the first three columns (numbers, or blank
// when 'show' says so; the policer "N/A" when there is none), the fourth a
// text, the fifth a number when given.
void policy_line(bool show_policy, uint32_t policy, bool show_class, uint32_t cls, bool has_policer, uint32_t policer,
                 const char *what, const char *value)
{
    char c1[16], c2[16], c3[16];
    if (show_policy)
        snprintf(c1, sizeof c1, "%8d", (int)policy);
    else
        snprintf(c1, sizeof c1, "%8s", " ");
    if (show_class) {
        snprintf(c2, sizeof c2, "%8d", (int)cls);
        if (has_policer)
            snprintf(c3, sizeof c3, "%8d", (int)policer);
        else
            snprintf(c3, sizeof c3, "%8s", "N/A");
    } else {
        snprintf(c2, sizeof c2, "%8s", " ");
        snprintf(c3, sizeof c3, "%8s", " ");
    }
    if (value != nullptr)
        kr_rcli_print("%s %s %s %8s %s\n", c1, c2, c3, what, value);
    else
        kr_rcli_print("%s %s %s %8s\n", c1, c2, c3, what);
}

void show_individual_policy(uint32_t id)
{
    uint32_t size = 0;
    if (!kr_dpa_get_u32(KR_OP_QOS_GET_POLICY_SIZE, id, &size) || size == 0 || size > KR_DPA_MAX_COPY) return;
    std::vector<uint8_t> p;
    if (!read_counted(KR_OP_QOS_GET_POLICY, id, size, &p) || p.size() < KR_QOS_POLICY_HDR) return;
    const uint32_t classes = kr_get_le32(&p[0]);
    bool first_of_policy = true;
    for (uint32_t i = 0; i < classes && KR_QOS_POLICY_HDR + KR_QOS_AG_SIZE * (size_t)(i + 1) <= p.size(); i++) {
        const uint8_t *g = &p[KR_QOS_POLICY_HDR + KR_QOS_AG_SIZE * i];
        const uint32_t cls = kr_get_le32(g + 0);
        const uint32_t policer = kr_get_le32(g + 8);
        const bool has_policer = !(policer == KR_ALL_ONES && kr_get_le32(g + 12) == 0);
        const uint32_t nset = kr_get_le32(g + 24);
        if (nset == 0) {
            policy_line(first_of_policy, id, true, cls, has_policer, policer, "count", nullptr);
            first_of_policy = false;
            continue;
        }
        for (uint32_t k = 0; k < nset && k < KR_QOS_AG_MAX_SET; k++) {
            const uint8_t *a = g + KR_QOS_AG_SET + KR_QOS_SA_SIZE * k;
            const uint32_t type = kr_get_le32(a);
            char value[32];
            if (type == KR_QOS_SET_BW)
                snprintf(value, sizeof value, "%8llu", (unsigned long long)kr_get_le64(a + KR_QOS_SA_BW));
            else if (type == KR_QOS_SET_QLIMIT)
                snprintf(value, sizeof value, "%8llu", (unsigned long long)kr_get_le64(a + KR_QOS_SA_QLIMIT));
            else
                snprintf(value, sizeof value, "%8d", (int)kr_get_le32(a + KR_QOS_SA_VALUE));
            policy_line(first_of_policy, id, k == 0, cls, has_policer, policer, set_text(type), value);
            first_of_policy = false;
        }
    }
}

uint32_t next_policy(uint32_t id)
{
    uint32_t size = 0;
    for (uint32_t n = id + 1; n <= KR_QOS_POLICY_LIMIT; n++)
        if (kr_dpa_get_u32(KR_OP_QOS_GET_POLICY_SIZE, n, &size)) return n;
    return KR_QOS_POLICY_LIMIT;
}

// ---- show qos pinst ---------------------------------------------------------------------------------

void pinst_headings()
{
    kr_rcli_print("\n");
    kr_rcli_print("id       type\n");
    kr_rcli_print("-------- --------\n");
}

void display_stats(const uint8_t *entries, uint32_t count)
{
    kr_rcli_print("%8s %8s %20s %20s\n", " ", "class", "bytes matched", "pkts matched");
    kr_rcli_print("%8s %8s %20s %20s\n", " ", "--------", "--------------------", "--------------------");
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *e = entries + KR_QOS_CS_SIZE * i;
        kr_rcli_print("%8s %8d %20llu %20llu\n", " ", (int)kr_get_le32(e + KR_QOS_CS_CLASSMAP),
                      (unsigned long long)kr_get_le64(e + KR_QOS_CS_BYTES),
                      (unsigned long long)kr_get_le64(e + KR_QOS_CS_PKTS));
        const uint32_t policer = kr_get_le32(e + KR_QOS_CS_POLICER);
        if (policer == KR_ALL_ONES) continue;
        auto c = [&](uint32_t off) { return (unsigned long long)kr_get_le64(e + off); };
        kr_rcli_print("%8s %8d\n", " ", (int)policer);
        kr_rcli_print("%17s policer stats: conforming (%llu, %llu)\n", " ", c(KR_QOS_CS_CONFORM_BYTES),
                      c(KR_QOS_CS_CONFORM_PKTS));
        kr_rcli_print("%17s policer stats: exceeding (%llu, %llu)\n", " ", c(KR_QOS_CS_EXCEED_BYTES),
                      c(KR_QOS_CS_EXCEED_PKTS));
        kr_rcli_print("%17s policer stats: violating (%llu, %llu)\n", " ", c(KR_QOS_CS_VIOLATE_BYTES),
                      c(KR_QOS_CS_VIOLATE_PKTS));
    }
    kr_rcli_print("\n");
}

void kr_qos_process_pinst_ltl_specific_direction(uint8_t *key, uint32_t ltl, const char *label)
{
    uint8_t reply[KR_QOS_STATS_PREP_SIZE] = {};
    uint32_t c1 = 0, c2 = 0;
    if (rix_dpa_call2(KR_OP_QOS_GET_STATS_PREP, 0, KR_FLAGS_TWO, key, KR_QOS_PINST_SIZE, &c1, reply, sizeof reply,
                      &c2) != KR_DPA_STATUS_OK)
        return;
    const uint32_t classes = kr_get_le32(reply + KR_QOS_PREP_CLASSES);
    const uint32_t filters = kr_get_le32(reply + KR_QOS_PREP_FILTERS);
    if (classes == 0 || classes > KR_QOS_MAX_NODES_PER_LC) return;
    std::vector<uint8_t> b(KR_QOS_PINST_SIZE + (size_t)KR_QOS_CS_SIZE * classes, 0);
    memcpy(b.data(), key, KR_QOS_PINST_SIZE);
    uint32_t count = KR_QOS_CS_SIZE * classes;
    const int st =
        rix_dpa_call1(KR_OP_QOS_GET_STATS_DATA, KR_QOS_STATS_MODE_DROPS, KR_FLAGS_COUNTED_IN_OUT, b.data(), KR_QOS_PINST_SIZE, &count);
    if (st == 1) return;
    if (st == 4) {
        kr_rcli_print("%8d %8s (stats disabled)\n", (int)ltl, label);
        return;
    }
    kr_rcli_print("%8d %8s\n", (int)ltl, label);
    display_stats(b.data() + KR_QOS_PINST_SIZE, classes);
    if (filters == 0 || filters > KR_QOS_MAX_NODES_PER_LC) return;
    std::vector<uint8_t> f(KR_QOS_PINST_SIZE + (size_t)40 * filters, 0);
    memcpy(f.data(), key, KR_QOS_PINST_SIZE);
    count = 40 * filters;
    if (rix_dpa_call1(KR_OP_QOS_GET_MATCHANY_DATA, KR_QOS_STATS_MODE_OWN, KR_FLAGS_COUNTED_IN_OUT, f.data(),
                      KR_QOS_PINST_SIZE, &count) != KR_DPA_STATUS_OK)
        return;
    for (uint32_t k = 0; k < filters; k++) {
        const uint8_t *e = f.data() + KR_QOS_PINST_SIZE + KR_QOS_MA_SIZE * k;
        kr_rcli_print("%8s filter id %8d\n", " ", (int)kr_get_le32(e + KR_QOS_MA_ID));
        kr_rcli_print("%8s %20llu %20llu\n", " ", (unsigned long long)kr_get_le64(e + KR_QOS_MA_BYTES),
                      (unsigned long long)kr_get_le64(e + KR_QOS_MA_PKTS));
    }
}

void kr_qos_process_individual_pinst_ltl(uint32_t ltl)
{
    static const struct {
        uint8_t kind;
        const char *label;
    } kinds[] = {{1, "Ingress"}, {2, "Egress"}, {4, "Ingress_q"}, {5, "Egress_q"}};
    for (const auto &k : kinds) {
        uint8_t key[KR_QOS_PINST_SIZE] = {};
        key[12] = k.kind;
        kr_put_le32(key + 15, ltl);
        kr_qos_process_pinst_ltl_specific_direction(key, ltl, k.label);
    }
}

uint32_t next_ltl(uint32_t ltl)
{
    uint32_t next = 0;
    return kr_dpa_next_port(ltl, &next) ? next : 0;
}

int kr_show_qos_pinst_processing(const char *args, int)
{
    static const paged_t v = {pinst_headings, kr_qos_process_individual_pinst_ltl, KR_QOS_LTL_LIMIT,
                              KR_QOS_FIRST_PINST_LTL, next_ltl};
    return run_paged(v, args);
}

// ---- Uplink queues ----------------------------------------------------------------------------------

constexpr uint32_t KR_OP_PORT_INFO = 44;
constexpr uint32_t KR_OP_PC_ENTRY_INDEX = 122;
constexpr uint32_t KR_OP_CHANNEL_MEMBERS = 120;
constexpr uint32_t KR_PORT_INFO_BIT = 1u << 25;
constexpr uint32_t KR_PORT_INFO_REC = 1044;

bool is_uplink(uint32_t ltl) { return ltl >= 17 && ltl <= 48; }
bool is_channel(uint32_t ltl) { return ltl >= 561 && ltl <= 568; }

void equals_line() { kr_rcli_print("%s\n", std::string(85, '=').c_str()); }

// The port's short name (empty without interface index); false when its
// information cannot be read.
bool port_name(uint32_t ltl, char name[16])
{
    std::vector<uint8_t> info(KR_PORT_INFO_REC, 0);
    if (rix_dpa_call1(KR_OP_PORT_INFO, ltl | KR_PORT_INFO_BIT, KR_FLAGS_OUT, info.data(), KR_PORT_INFO_REC, nullptr) !=
        KR_DPA_STATUS_OK)
        return false;
    memset(name, 0, 16);
    const uint32_t idx = kr_get_le32(&info[4]);
    if (idx != 0) snprintf_if_index_short(name, 16, idx);
    name[15] = '\0';
    return true;
}

struct qcounts {
    uint64_t pkts_in = 0, pkts_out = 0, bytes_in = 0, bytes_out = 0, drop_pkts = 0, drop_bytes = 0;
};

bool read_qstats(uint32_t ltl, uint32_t cls, qcounts *q)
{
    uint8_t rec[KR_QOS_QSTATS_SIZE] = {};
    kr_put_le32(rec + KR_QOS_QS_CLASS, cls);
    if (rix_dpa_call1(KR_OP_QOS_GET_QSTATS, ltl, KR_FLAGS_IN_OUT, rec, sizeof rec, nullptr) != KR_DPA_STATUS_OK)
        return false;
    q->pkts_in = kr_get_le64(rec + KR_QOS_QS_PKTS_IN);
    q->pkts_out = kr_get_le64(rec + KR_QOS_QS_PKTS_OUT);
    q->bytes_in = kr_get_le64(rec + KR_QOS_QS_BYTES_IN);
    q->bytes_out = kr_get_le64(rec + KR_QOS_QS_BYTES_OUT);
    q->drop_pkts = kr_get_le64(rec + KR_QOS_QS_PKTS_DROP);
    q->drop_bytes = kr_get_le64(rec + KR_QOS_QS_BYTES_DROP);
    return true;
}

void counter_line(uint32_t cls, const qcounts &q)
{
    kr_rcli_print("%4d %12llu %12llu %12llu %12llu %12llu %12llu\n", (int)cls, (unsigned long long)q.drop_pkts,
                  (unsigned long long)q.drop_bytes, (unsigned long long)q.pkts_in, (unsigned long long)q.bytes_in,
                  (unsigned long long)q.pkts_out, (unsigned long long)q.bytes_out);
}

uint32_t queue_policy(uint32_t ltl)
{
    return (uint32_t)rix_dpa_call1(KR_OP_GET_QOS_QUEUE_POLICYID, ltl, KR_FLAGS_ARG, nullptr, 0, nullptr);
}

// The channel's member uplinks in sub-group and list order; false when its
// index or members cannot be read.
bool channel_members(uint32_t pc_ltl, std::vector<uint32_t> *members)
{
    uint32_t index = 0;
    if (!kr_dpa_get_u32(KR_OP_PC_ENTRY_INDEX, pc_ltl, &index)) return false;
    std::vector<uint8_t> rec(KR_CHANNEL_MEMBERS_SIZE, 0);
    if (rix_dpa_call1(KR_OP_CHANNEL_MEMBERS, index, KR_FLAGS_OUT, rec.data(), KR_CHANNEL_MEMBERS_SIZE, nullptr) !=
        KR_DPA_STATUS_OK)
        return false;
    members->clear();
    for (uint32_t j = 0; j < KR_PC_MAX_SUB_GROUPS; j++) {
        uint32_t n = kr_get_le32(&rec[KR_CHANNEL_MEMBERS_NUM_PORTS_OFF + 4 * j]);
        if (n > KR_PC_MAX_MEMBERS) n = KR_PC_MAX_MEMBERS;
        for (uint32_t k = 0; k < n; k++) members->push_back(kr_get_le32(&rec[KR_CHANNEL_MEMBERS_MEM_LLTL_OFF + 32 * j + 4 * k]));
    }
    return true;
}

void show_uplink_queue_stats(uint32_t ltl)
{
    char name[16];
    if (!port_name(ltl, name)) return;
    bool heading = false;
    for (uint32_t c = 0; c < KR_QOS_MAX_NODES_PER_LC; c++) {
        qcounts q;
        if (!read_qstats(ltl, c, &q)) continue;
        const uint32_t policy = queue_policy(ltl);
        if (policy == KR_ALL_ONES) continue;
        if (!heading) kr_rcli_print("LTL:%d DOV Port:%s Policyid:%d\n", (int)ltl, name, (int)policy);
        heading = true;
        counter_line(c, q);
    }
}

void show_channel_queue_stats(uint32_t pc_ltl)
{
    char name[16];
    if (!port_name(pc_ltl, name)) return;
    uint32_t index = 0;
    if (!kr_dpa_get_u32(KR_OP_PC_ENTRY_INDEX, pc_ltl, &index)) return;
    const uint32_t policy = queue_policy(pc_ltl);
    if (policy == KR_ALL_ONES) return;
    std::vector<uint32_t> members;
    if (!channel_members(pc_ltl, &members)) return;
    for (uint32_t c = 0; c < KR_QOS_MAX_NODES_PER_LC; c++) {
        qcounts sum;
        bool any = false;
        for (uint32_t m : members) {
            qcounts q;
            if (!read_qstats(m, c, &q)) continue;
            any = true;
            sum.pkts_in += q.pkts_in;
            sum.pkts_out += q.pkts_out;
            sum.bytes_in += q.bytes_in;
            sum.bytes_out += q.bytes_out;
            sum.drop_pkts += q.drop_pkts;
            sum.drop_bytes += q.drop_bytes;
            char mname[16];
            if (!port_name(m, mname)) continue;
            kr_rcli_print("LTL:%d DOV Port:%s Policyid: %d\n", (int)m, mname, (int)policy);
            counter_line(c, q);
        }
        if (!any) continue;
        kr_rcli_print("LTL:%d DOV Port:%s Policyid: %d\n", (int)pc_ltl, name, (int)policy);
        counter_line(c, sum);
    }
}

void kr_show_individual_queue_stats(uint32_t ltl)
{
    if (is_uplink(ltl))
        show_uplink_queue_stats(ltl);
    else if (is_channel(ltl))
        show_channel_queue_stats(ltl);
}

void kr_clear_individual_queue_stats(uint32_t ltl)
{
    std::vector<uint32_t> targets;
    if (is_uplink(ltl)) {
        targets.push_back(ltl);
    } else if (!is_channel(ltl) || !channel_members(ltl, &targets)) {
        return;
    }
    for (uint32_t t : targets)
        for (uint32_t c = 0; c < KR_QOS_MAX_NODES_PER_LC; c++) {
            uint8_t rec[KR_QOS_QCLEAR_SIZE];
            kr_put_le32(rec, c);
            rix_dpa_call1(KR_OP_QOS_CLEAR_QSTATS, t, KR_FLAGS_IN, rec, sizeof rec, nullptr);
        }
}

// Every uplink and port channel in use, uplinks first.
void walk_queue_ports(void (*fn)(uint32_t))
{
    uint32_t cursor = 16, ltl = 0;
    while (kr_dpa_next_port(cursor, &ltl)) {
        if (is_uplink(ltl) || is_channel(ltl)) fn(ltl);
        cursor = ltl == 48 ? 560 : ltl;
    }
}

// The argument as one number; false without one.
bool one_number(const char *args, uint32_t *ltl)
{
    char work[KR_ARG_WORK_SIZE];
    const char *words[1];
    if (kr_split_args(args, work, words, 1) == 0) return false;
    *ltl = (uint32_t)strtoul(words[0], nullptr, 0);
    return true;
}

bool kr_show_individual_queue_rates(uint32_t ltl, uint32_t cls, bool first)
{
    uint8_t rec[KR_QOS_QRATE_SIZE] = {};
    kr_put_le32(rec + KR_QOS_QR_CLASS, cls);
    if (rix_dpa_call1(KR_OP_QOS_GET_QRATE, ltl, KR_FLAGS_IN_OUT, rec, sizeof rec, nullptr) != KR_DPA_STATUS_OK)
        return first;
    if (first) kr_rcli_print("LTL:%d\n", (int)ltl);
    const uint32_t pin = kr_get_le32(rec + KR_QOS_QR_PKTS_IN), bin = kr_get_le32(rec + KR_QOS_QR_BYTES_IN);
    const uint32_t pout = kr_get_le32(rec + KR_QOS_QR_PKTS_OUT), bout = kr_get_le32(rec + KR_QOS_QR_BYTES_OUT);
    const uint32_t pdrop = kr_get_le32(rec + KR_QOS_QR_PKTS_DROP), bdrop = kr_get_le32(rec + KR_QOS_QR_BYTES_DROP);
    kr_rcli_print("%4d %12d    %12d %12d %12d %12d %12d\n", (int)cls, (int)pin, (int)(bin / 1000 * 8), (int)pout,
                  (int)(bout / 1000 * 8), (int)pdrop, (int)(bdrop * 8 / 1000));
    return false;
}

void show_ltl_rates(uint32_t ltl)
{
    bool first = true;
    for (uint32_t c = 0; c < KR_QOS_MAX_NODES_PER_LC; c++) first = kr_show_individual_queue_rates(ltl, c, first);
}

}  // namespace

int kr_show_qos_node(const char *args)
{
    static const paged_t v = {node_headings, kr_show_individual_qos_node, KR_QOS_MAX_NODES_PER_LC, 0, next_node};
    return run_paged(v, args);
}

int kr_show_qos_policy(const char *args)
{
    static const paged_t v = {policy_headings, show_individual_policy, KR_QOS_POLICY_LIMIT, 0, next_policy};
    return run_paged(v, args);
}

int kr_show_qos_pinst(const char *args) { return kr_show_qos_pinst_processing(args, 0); }

int kr_dump_qos_pinst_tbls_cmd(const char *)
{
    rix_dpa_call1(KR_OP_QOS_DUMP_PINST_TBLS, 0, KR_FLAGS_ARG, nullptr, 0, nullptr);
    return 0;
}

int kr_show_qos_queue_stats(const char *args)
{
    equals_line();
    kr_rcli_print("classid    pkts           bytes       pktsIn      bytesIn      pktsOut      bytesOut\n");
    kr_rcli_print("          taildrop       taildrop      \n");
    equals_line();
    uint32_t ltl = 0;
    if (one_number(args, &ltl))
        kr_show_individual_queue_stats(ltl);
    else
        walk_queue_ports(kr_show_individual_queue_stats);
    kr_rcli_print("queueing stats display done\n");
    if (rix_rcli_fromdpa == 1) rix_rcli_more_output = 0;
    return 0;
}

int kr_clear_qos_queue_stats(const char *args)
{
    uint32_t ltl = 0;
    if (one_number(args, &ltl))
        kr_clear_individual_queue_stats(ltl);
    else
        walk_queue_ports(kr_clear_individual_queue_stats);
    return 0;
}

int kr_show_qos_queue_rate(const char *args)
{
    equals_line();
    kr_rcli_print("classid   pktsIn        KbitsIn        pktsOut     KbitsOut     pktsDrop     KbitsDrop\n");
    kr_rcli_print("           /sec         Kbits/sec       /sec       Kbits/sec      /sec       Kbits/sec\n");
    equals_line();
    uint32_t ltl = 0;
    if (one_number(args, &ltl)) {
        show_ltl_rates(ltl);
    } else {
        for (ltl = 17; ltl <= 48; ltl++) show_ltl_rates(ltl);
    }
    kr_rcli_print("queueing stats display done\n");
    if (rix_rcli_fromdpa == 1) rix_rcli_more_output = 0;
    return 0;
}

int show_show_queue_nodes(const char *)
{
    rix_dpa_call1(KR_OP_QOS_DUMP_QUEUE_INFO, 0, KR_FLAGS_ARG, nullptr, 0, nullptr);
    return 0;
}
