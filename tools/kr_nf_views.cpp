// The flow-monitoring views of the inspection table: the monitors of the
// table in force with their timeouts and cache state, the monitors bound to
// each port, and the counters of the configuration sessions and the packet
// path; from the supervisor, one monitor, one port or one section of
// counters per call, paged by the cookie.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kr_bytes.h"
#include "kr_view_util.h"
#include "krdpa_contract.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"
#include "xty_status.h"

namespace {

constexpr uint32_t FLAGS_OUT = 0x01, FLAGS_IN_OUT = 0x03;
constexpr uint32_t ALL_ONES = 0xFFFFFFFFu;

// Operation 291's record.
constexpr uint32_t MON_ID = 4, MON_NAME = 8, MON_USE = 72, MON_TYPE = 76, MON_SIZE = 80, MON_ALLOCATED = 84,
                   MON_DELETING = 88, MON_INACTIVE = 92, MON_ACTIVE = 96;
// Operation 292's record.
constexpr uint32_t IF_LTL = 4, IF_BOUND = 8, IF_IN_NAME = 16, IF_OUT_NAME = 84, NAME_SIZE = 64;

enum class arg_t { none, cookie, other, refused };

arg_t parse(const char *args, uint32_t *value)
{
    char work[KR_ARG_WORK_SIZE];
    const char *words[2];
    const size_t n = kr_split_args(args, work, words, 2);
    if (n == 0) return arg_t::none;
    if (strncmp(words[0], "cookie", 6) != 0) return arg_t::other;
    if (n < 2) {
        kr_rcli_print("Error : no cookie param received \n");
        return arg_t::refused;
    }
    *value = (uint32_t)strtoul(words[1], nullptr, 0);
    return arg_t::cookie;
}

bool from_sup() { return rix_rcli_fromdpa == 1; }

// A name field of a record: at most its 64 bytes.
int name_len(const uint8_t *p) { return (int)strnlen(reinterpret_cast<const char *>(p), NAME_SIZE); }

const char *cache_type(uint32_t t)
{
    static const char *const names[] = {"INVALID", "normal", "permanent", "immediate", "workspace", "MAX"};
    return t < 6 ? names[t] : "INVALID";
}

const char *cache_state(const uint8_t *rec)
{
    if (kr_get_le32(rec + MON_ALLOCATED) == 0) return "not allocated";
    return kr_get_le32(rec + MON_DELETING) != 0 ? "being_deleted" : "allocated";
}

void counter(const uint8_t *block, const char *label, uint32_t offset)
{
    kr_rcli_print("%36s: %lld\n", label, (long long)kr_get_le64(block + offset));
}

struct row_t {
    const char *label;
    uint32_t offset;
};

constexpr row_t kSession[] = {{"Session Opens", 4},       {"Session Verify", 12},     {"Session Commit", 20},
                              {"Session Abort", 28},      {"Session Add Monitor", 36}, {"Session Del Monitor", 44},
                              {"Get Cache stats", 52},    {"Get CPU stats", 60},      {"Show Cache", 68},
                              {"Ager Polls", 76},         {"Module Cleanup", 84}};
constexpr row_t kSessionFail[] = {{"Opens Failures", 92},           {"Verify Failures", 100},
                                  {"Commit Failures", 108},         {"Abort Failures", 116},
                                  {"Add Monitor Failures", 124},    {"Del Monitor Failures", 132},
                                  {"Get Cache stats Failures", 140}, {"Get CPU stats Failures", 148},
                                  {"Show Cache Failures", 156},     {"Ager Polls Failures", 164}};
constexpr uint32_t kStatusBase = 172;
constexpr row_t kPacketPath[] = {
    {"No Free Flows", 500},                   {"Lost Flows", 508},
    {"Ingress Pak Store Missing", 516},       {"Ingress Feature Store Missing", 524},
    {"Ingress Permanent Full", 532},          {"Ingress Memory Failure", 540},
    {"Ingress Multicast Packets", 548},       {"Ingress Non-IP Packets", 556},
    {"Ingress Lock Failure", 564},            {"Ingress Policy not found", 572},
    {"Post Ingress Pak Store Missing", 580},  {"Post Ingress Feature Store Missing", 588},
    {"Post Ingress Permanent Full", 596},     {"Post Ingress Multicast Packets", 604},
    {"Post Ingress Non-IP Packets", 612},     {"Post Ingress Lock Failure", 620},
    {"Post Ingress Policy not found", 628},   {"Egress Permanent Full", 636},
    {"Egress Memory Failure", 644},           {"Egress Multicast Packets", 652},
    {"Egress Non-IP Packets", 660},           {"Egress Lock Failure", 668},
    {"Egress Policy not found", 676}};
constexpr row_t kPakStore[] = {{"Client Ref In Use", 684},     {"Client Ref Null", 692},
                               {"Pak Ref Null", 700},          {"Alloc Client Ref Null", 708},
                               {"Clear Client Ref Null", 716}, {"Alloc Fail", 724},
                               {"Central Info Mismatch", 732}};
// The last two in this order, the later offset first.
constexpr row_t kCache[] = {{"No Free Entry", 740},
                            {"Being Deleted", 748},
                            {"Emergency Age Failure", 756},
                            {"Normal Ager Failure", 772},
                            {"No Ager Offset", 764}};

template <size_t N> void rows(const uint8_t *block, const row_t (&r)[N])
{
    for (const row_t &x : r) counter(block, x.label, x.offset);
}

}  // namespace

int kr_nf_show_monitor(const char *args)
{
    const bool sup = from_sup();
    uint32_t after = KR_NF_FIRST_MONITOR;
    if (sup) {
        uint32_t v = 0;
        switch (parse(args, &v)) {
        case arg_t::none: break;
        case arg_t::cookie: after = v; break;
        case arg_t::other: return -1;
        case arg_t::refused: return rix_cmd_refuse();
        }
        rix_rcli_more_output = 0;
    }
    uint32_t table = 0;
    if (!kr_dpa_get_u32(KR_OP_NF_GET_LOOKUP_TABLE, 0, &table)) return -1;
    for (uint32_t id = after;;) {
        uint8_t w[4];
        kr_put_le32(w, id);
        if (rix_dpa_call1(KR_OP_NF_GET_NEXT_VALID_MONITOR_ID, table, FLAGS_IN_OUT, w, sizeof w, nullptr) !=
            KR_DPA_STATUS_OK)
            break;
        id = kr_get_le32(w);
        uint8_t rec[KR_NF_MONITOR_REPLY_SIZE] = {};
        kr_put_le32(rec + MON_ID, id);
        if (rix_dpa_call1(KR_OP_NF_GET_MONITOR, table, FLAGS_IN_OUT, rec, sizeof rec, nullptr) != KR_DPA_STATUS_OK)
            continue;
        kr_rcli_print("Flow Monitor %.*s:\n", name_len(rec + MON_NAME), reinterpret_cast<const char *>(rec + MON_NAME));
        kr_rcli_print("\tTable ID  : %d\n", (int)table);
        kr_rcli_print("\tMonitor ID: %d\n", (int)kr_get_le32(rec + MON_ID));
        kr_rcli_print("\tUse Count: %d\n", (int)kr_get_le32(rec + MON_USE));
        kr_rcli_print("\tInactive Timeout: %d\n", (int)kr_get_le32(rec + MON_INACTIVE));
        kr_rcli_print("\tActive Timeout: %d\n", (int)kr_get_le32(rec + MON_ACTIVE));
        kr_rcli_print("\tCache Size: %d\n", (int)kr_get_le32(rec + MON_SIZE));
        kr_rcli_print("\tCache Type: %s\n", cache_type(kr_get_le32(rec + MON_TYPE)));
        kr_rcli_print("\tCache State: %s\n", cache_state(rec));
        if (sup) {
            rix_rcli_more_output = kr_get_le32(rec + MON_ID);
            return 0;
        }
    }
    if (sup) rix_rcli_more_output = 0;
    return 0;
}

int kr_nf_show_interface(const char *args)
{
    const bool sup = from_sup();
    uint32_t ltl = ALL_ONES;
    if (sup) {
        uint32_t v = 0;
        const arg_t a = parse(args, &v);
        if (a == arg_t::refused) return rix_cmd_refuse();
        if (a == arg_t::cookie) ltl = v;
        rix_rcli_more_output = 0;
    }
    while (kr_dpa_next_port(ltl, &ltl)) {
        uint8_t rec[KR_NF_INTERFACE_REPLY_SIZE] = {};
        if (rix_dpa_call1(KR_OP_NF_GET_INTERFACE, ltl, FLAGS_OUT, rec, sizeof rec, nullptr) != KR_DPA_STATUS_OK ||
            kr_get_le32(rec + IF_BOUND) != 1)
            continue;
        kr_rcli_print("Interface: LTL%d\n", (int)kr_get_le32(rec + IF_LTL));
        if (rec[IF_IN_NAME] != 0) {
            kr_rcli_print("\tMonitor: %.*s\n", name_len(rec + IF_IN_NAME), reinterpret_cast<const char *>(rec + IF_IN_NAME));
            kr_rcli_print("\tDirection: Input\n");
        }
        if (rec[IF_OUT_NAME] != 0) {
            kr_rcli_print("\tMonitor: %.*s\n", name_len(rec + IF_OUT_NAME),
                          reinterpret_cast<const char *>(rec + IF_OUT_NAME));
            kr_rcli_print("\tDirection: Output\n");
        }
        if (sup) {
            rix_rcli_more_output = ltl;
            return 0;
        }
    }
    if (sup) rix_rcli_more_output = 0;
    return 0;
}

int kr_nf_show_stats(const char *args)
{
    const bool sup = from_sup();
    uint32_t section = 5;
    if (sup) {
        uint32_t v = 0;
        const arg_t a = parse(args, &v);
        if (a == arg_t::refused) return rix_cmd_refuse();
        section = a == arg_t::cookie ? v : 1;
        rix_rcli_more_output = 0;
    }
    uint8_t block[KR_NF_STATS_SIZE] = {};
    if (rix_dpa_call1(KR_OP_NF_GET_SESSION_STATS, 0, FLAGS_OUT, block, sizeof block, nullptr) != KR_DPA_STATUS_OK)
        return 0;
    const bool all = section == 5;
    if (all || section == 1) {
        kr_rcli_print("Netflow DPA-DP Session statistics:\n");
        rows(block, kSession);
        kr_rcli_print("\nNetflow DPA-DP Session Failure statistics:\n");
        rows(block, kSessionFail);
        if (sup) {
            rix_rcli_more_output = 2;
            return 0;
        }
    }
    if (all || section == 2) {
        for (uint32_t k = 0; k < XTY_STATUS_MAX; k++)
            if (kr_get_le64(block + kStatusBase + 8 * k) != 0) counter(block, xty_status_get_name(k), kStatusBase + 8 * k);
        if (sup) {
            rix_rcli_more_output = 3;
            return 0;
        }
    }
    if (all || section == 3) {
        kr_rcli_print("\nNetflow Packet Path Failure statistics:\n");
        rows(block, kPacketPath);
        if (sup) {
            rix_rcli_more_output = 4;
            return 0;
        }
    }
    if (all || section == 4) {
        kr_rcli_print("\nNetflow Packet Store Failure statistics:\n");
        rows(block, kPakStore);
        kr_rcli_print("\nNetflow Cache failure statistics:\n");
        rows(block, kCache);
    }
    if (sup) rix_rcli_more_output = 0;
    return 0;
}
