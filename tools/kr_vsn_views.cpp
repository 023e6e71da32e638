// Service-node views of the inspection table: the nodes of each bound port's
// service path, the service-node table with the number of ports whose paths
// use each node, the layer-3 service interfaces, and the period of the data
// path's MAC-move refresh timer. The views have no supervisor paging: they
// print everything in one call.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "kr_bytes.h"
#include "krdebug.h"
#include "krdpa_contract.h"
#include "krlog.h"
#include "krstrings.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"
#include "kr_view_util.h"

namespace {

constexpr uint32_t KR_FLAGS_OUT = 0x01, KR_FLAGS_IN = 0x02, KR_FLAGS_IN_OUT = 0x03;

// The view selector of op 44.
constexpr uint32_t KR_VIEW_SUPERVISOR = 0;
constexpr uint32_t KR_VIEW_SYSTEM = 1u << 24;
constexpr uint32_t KR_VIEW_RESOLVED = 1u << 25;

constexpr uint32_t KR_WALK_START = 0xFFFFFFFF;

// Service-path record (op 702).
constexpr size_t QP_VALID = 0, QP_COUNT = 2, QP_ENTRIES = 8, QP_ENTRY_SIZE = 16;
constexpr size_t QPE_NODE = 0, QPE_TYPE = 8, QPE_ID = 12;
static_assert(QP_ENTRIES + KR_VNS_MAX_SVCS * QP_ENTRY_SIZE == KR_VNS_SVCPATH_INFO_SIZE);

// Layer-3 interface cursor (op 691): u32 slot, LTL and host-order address.
constexpr size_t L3C_LTL = 4, L3C_IP = 8, L3C_SIZE = 12;
constexpr uint32_t L3_SLOTS = 4;

constexpr unsigned long TIMER_MIN = 90, TIMER_MAX = 300;

int call_out(uint32_t op, uint32_t ident, uint8_t *rec, size_t size)
{
    memset(rec, 0, size);
    return rix_dpa_call1(op, ident, KR_FLAGS_OUT, rec, (uint32_t)size, nullptr);
}

// The node entries of a path record that the record can hold.
uint32_t path_nodes(const uint8_t *path)
{
    const uint32_t n = path[QP_COUNT];
    return n < KR_VNS_MAX_SVCS ? n : KR_VNS_MAX_SVCS;
}

const uint8_t *path_entry(const uint8_t *path, uint32_t i) { return path + QP_ENTRIES + QP_ENTRY_SIZE * i; }

// Calls 'fn(ltl, path index, path record)' for every port in use that is not
// idle, is bound to a service path and whose path reads back valid; a path
// that cannot be read or is not valid gets its line, tagged 'tag', instead.
template <typename Fn>
void each_bound_port(uint32_t view, const char *tag, Fn fn)
{
    for (uint32_t ltl = KR_WALK_START; kr_dpa_next_port(ltl, &ltl);) {
        uint8_t info[KR_PORT_INFO_SIZE];
        if (call_out(KR_OP_GET_PORT_INFO, view | ltl, info, sizeof info) != KR_DPA_STATUS_OK) continue;
        if (kr_port_is_idle(ltl, info)) continue;
        const uint32_t index = kr_get_le16(info + KR_PI_SERVICE_PATH);
        if (index == 0) continue;
        uint8_t path[KR_VNS_SVCPATH_INFO_SIZE];
        if (call_out(KR_OP_VNS_GET_SVCPATH_INFO, index, path, sizeof path) != KR_DPA_STATUS_OK) {
            kr_rcli_print("%s: qbcpath not found, indx %d", tag, (int)index);
            continue;
        }
        if (path[QP_VALID] == 0) {
            kr_rcli_print("%s: qbcpath not valid, indx %d", tag, (int)index);
            continue;
        }
        fn(ltl, index, path);
    }
}

// The node's software bridge domain: 0 for a node reached at layer 3 or
// without a bridge domain, and when the bridge domain cannot be read (after
// the line 'failed' with the hardware bridge domain).
uint32_t node_swbd(const uint8_t *node, const char *failed)
{
    const uint32_t hwbd = kr_get_le16(node + KR_VSNI_BD);
    if (node[KR_VSNI_L3] != 0 || hwbd == 0) return 0;
    uint8_t bd[KR_BD_INFO_SIZE];
    if (call_out(KR_OP_GET_BD_INFO, hwbd, bd, sizeof bd) != KR_DPA_STATUS_OK) {
        kr_rcli_print(failed, (int)hwbd);
        return 0;
    }
    return kr_get_le32(bd + KR_BDI_SWBD);
}

void node_ip_text(const uint8_t *node, char out[16])
{
    const uint8_t *a = node + KR_VSNI_IP;
    snprintf(out, 16, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
}

// "1,3" for a bitmap whose bits 1 and 3 are set; bit 0 is not a version.
void version_list(uint8_t bitmap, char out[16])
{
    size_t n = 0;
    out[0] = '\0';
    unsigned number = 1;
    for (unsigned bits = bitmap >> 1; bits != 0; bits >>= 1, number++)
        if ((bits & 1) != 0) n += (size_t)snprintf(out + n, 16 - n, n == 0 ? "%u" : ",%u", number);
}

// The first word of 'args' when it begins with none of 'known' (each
// matched on its whole length), else null: `show vsn WORD` reaches the
// binding view with WORD, so a view that is not there is only seen here.
const char *unknown_word(const char *args, std::initializer_list<const char *> known, char work[KR_ARG_WORK_SIZE])
{
    const char *w = nullptr;
    if (kr_split_args(args, work, &w, 1) == 0) return nullptr;
    for (const char *k : known)
        if (strncmp(w, k, strlen(k)) == 0) return nullptr;
    return w;
}

int refuse_view(const char *word)
{
    kr_rcli_print("Unknown view \"%s\": show vsn binding [priv|dov], show vsn config [unused] or show vsn interfaces\n",
                  word);
    return rix_cmd_refuse();
}

}  // namespace

int kr_vns_sdp_cfg(const char *args)
{
    char work[KR_ARG_WORK_SIZE];
    if (const char *w = unknown_word(args, {"priv", "dov"}, work)) return refuse_view(w);
    uint32_t view = KR_VIEW_RESOLVED;
    if (args != nullptr && strncmp(args, "priv", 4) == 0)
        view = KR_VIEW_SYSTEM;
    else if (args != nullptr && strncmp(args, "dov", 3) == 0)
        view = KR_VIEW_SUPERVISOR;
    kr_rcli_print("  %4s  %4s  %4s  %4s  %15s  %6s  %4s\n", "LTL", "PATH", " VSN", "SWBD", "IP", "P-TYPE", "P-ID");
    each_bound_port(view, "SDP-VSNINFO", [](uint32_t ltl, uint32_t index, const uint8_t *path) {
        for (uint32_t i = 0; i < path_nodes(path); i++) {
            const uint8_t *e = path_entry(path, i);
            const uint32_t vsn = kr_get_le16(e + QPE_NODE);
            uint8_t node[KR_VNS_VSN_INFO_SIZE];
            if (call_out(KR_OP_VNS_SDP_GET_VSN_INFO, vsn, node, sizeof node) != KR_DPA_STATUS_OK) {
                kr_rcli_print("SDP-VSNINFO: vsn not found, indx %d", (int)vsn);
                continue;
            }
            const uint32_t swbd = node_swbd(node, "SDP-VSNINFO: failed to find hwbd %d\n");
            char ip[16];
            node_ip_text(node, ip);
            if (node[KR_VSNI_CONFIGURED] == 0) {
                kr_rcli_print("SDP-VSNINFO: vsn not configured, indx %d", (int)vsn);
                continue;
            }
            kr_rcli_print("  %4d  %4d  %4d  %4d  %15s  %6d  %4d\n", (int)ltl, (int)index, (int)vsn, (int)swbd, ip,
                          (int)kr_get_le32(e + QPE_TYPE), (int)kr_get_le32(e + QPE_ID));
        }
    });
    return 0;
}

int kr_vns_sdp_dump_vsn_table(const char *args)
{
    char work[KR_ARG_WORK_SIZE];
    if (const char *w = unknown_word(args, {"unused"}, work)) return refuse_view(w);
    const bool unused = args != nullptr && strncmp(args, "unused", 6) == 0;
    // Up to 512 virtual ports may use one node: 16-bit counters.
    uint16_t ports[KR_VNS_MAX_VSN] = {};
    each_bound_port(KR_VIEW_RESOLVED, "SDP-QBCPATHINFO", [&ports](uint32_t, uint32_t index, const uint8_t *path) {
        for (uint32_t i = 0; i < path_nodes(path); i++) {
            const uint32_t vsn = kr_get_le16(path_entry(path, i) + QPE_NODE);
            if (vsn == 0)
                kr_rcli_print("ERROR: invalid qbc_tbl_indx, ii %d qbcpathtable_index %d\n", (int)i, (int)index);
            else if (vsn < KR_VNS_MAX_VSN)   // a path may name a node the table cannot hold
                ports[vsn]++;
        }
    });
    kr_rcli_print("  %4s  %4s  %15s  %17s  %4s %3s %14s\n", "VSN#", "SWBD", "IP", "MAC", "LTLs", "VER", "VER-BITMAP");
    for (uint32_t vsn = 0; vsn < KR_VNS_MAX_VSN; vsn++) {
        if (ports[vsn] == 0 && !unused) continue;
        uint8_t node[KR_VNS_VSN_INFO_SIZE];
        if (call_out(KR_OP_VNS_SDP_GET_VSN_INFO, vsn, node, sizeof node) != KR_DPA_STATUS_OK) continue;
        if (node[KR_VSNI_CONFIGURED] == 0) {
            if (ports[vsn] != 0)
                kr_rcli_print("ERROR: %d ports refer to VSN %d, which not exist\n", (int)ports[vsn], (int)vsn);
            continue;
        }
        const uint32_t swbd = node_swbd(node, "ERROR: failed to find hwbd %d\n");
        char ip[16], versions[16];
        node_ip_text(node, ip);
        const bool configured_mac = node[KR_VSNI_HAS_CONFIGURED_MAC] != 0;
        const uint8_t *m = node + (configured_mac ? KR_VSNI_CONFIGURED_MAC : KR_VSNI_RESOLVED_MAC);
        version_list(node[KR_VSNI_VERSION_BITMAP], versions);
        kr_rcli_print("  %4d  %4d  %15s  %02x:%02x:%02x:%02x:%02x:%02x%s %4d %3d %14s\n", (int)vsn, (int)swbd, ip, m[0],
                      m[1], m[2], m[3], m[4], m[5], configured_mac ? "*" : " ", (int)ports[vsn],
                      (int)node[KR_VSNI_VERSION], versions);
    }
    return 0;
}

int kr_vns_sdp_dump_interface_table(const char *)
{
    kr_rcli_print("LTL           IP\n");
    kr_rcli_print("(* Interface on which health probes are sent)\n");
    kr_rcli_print("---------------------------------------------\n");
    uint32_t probe = 0;
    (void)kr_dpa_get_u32(KR_OP_VNS_SDP_GET_PROBE_INTERFACE, 0, &probe);
    // The data path returns the cursor with its slot past the interface it
    // answered: the same cursor goes back for the next one. There are four
    // slots, so a cursor that does not move cannot keep the walk going.
    uint8_t cursor[L3C_SIZE] = {};
    for (uint32_t n = 0; n < L3_SLOTS && rix_dpa_call1(KR_OP_VNS_SDP_GET_NEXT_L3_INTERFACE, 0, KR_FLAGS_IN_OUT, cursor,
                                                       sizeof cursor, nullptr) == KR_DPA_STATUS_OK;
         n++) {
        const uint32_t ltl = kr_get_le32(cursor + L3C_LTL);
        char ip[16];
        snprintf_ip_address(ip, sizeof ip, htonl(kr_get_le32(cursor + L3C_IP)));
        kr_rcli_print("%3d %15s", (int)ltl, ip);
        kr_rcli_print("%s", ltl == probe ? " *\n" : "\n");
    }
    return 0;
}

int kr_vns_sdp_mac_refresh_timer(const char *args)
{
    if (args == nullptr) return 0;
    const unsigned long seconds = strtoul(args, nullptr, 0);
    if (seconds < TIMER_MIN || seconds > TIMER_MAX) {
        kr_rcli_print("Timer interval %d is not in the range [%d..%d]\n", (int)seconds, (int)TIMER_MIN, (int)TIMER_MAX);
        kr_rcli_print("Usage: keltar set VNS mac-move-timer <seconds> ([%d..%d] sec)\n", (int)TIMER_MIN, (int)TIMER_MAX);
        return 1;
    }
    KR_LOG(kr_debug_print_krdump, KR_LVL_DEBUG, "timer interval %u\n", (unsigned)seconds);
    uint8_t word[4];
    kr_put_le32(word, (uint32_t)seconds);
    if (rix_dpa_call1(KR_OP_SET_VNS_MAC_MOVE_REFRESH_TIMER_INTERVAL, 0, KR_FLAGS_IN, word, sizeof word, nullptr) ==
        KR_DPA_STATUS_OK)
        KR_LOG(kr_debug_print_krdump, KR_LVL_INFO, "Set VNS MAC Move timer interval %d\n", (int)seconds);
    return 0;
}
