// kr_port_agent: what the agent does to a host port once it has attached, for
// tests and scripts that run the switch without the agent. Through the data
// path's operations, as the agent calls them, each named port becomes an
// access port of the VLAN and forwards in the VLAN's bridge domain. With
// --system the VLAN also becomes a system VLAN of each port, as a port
// profile with that system VLAN makes it (the port's private view forwards
// it and holds the admin state up): the port then keeps it through a module
// reset of the agent.
//
//   kr_port_agent [--root DIR] access [--system] VLAN PORT...
//   kr_port_agent [--root DIR] trunk NATIVE VLAN PORT...
//   kr_port_agent [--root DIR] workers
//   kr_port_agent [--root DIR] acl RULES LTL[,LTL...] [NFT-FILE]
//   kr_port_agent [--root DIR] qos LTL[,LTL...]
//
// "trunk" makes each port a trunk whose native VLAN NATIVE carries untagged
// frames and whose VLAN VLAN carries 802.1Q-tagged ones, both forwarding
// (VLAN's bridge domain is made when it has none).
// PORT is an LTL, or the MAC address of a virtual port (aa:bb:cc:dd:ee:ff),
// which is looked for among the virtual LTLs for up to 10 seconds, the time
// a port takes to attach. Prints "PORT ltl N" per port. Exit status 0, 1
// when a port could not be set up, 2 for bad usage or no host. "workers"
// prints the data path's worker threads as the agent reads them (op 679):
// "workers: N", then "worker I: in A out B full C" per worker. "acl" downloads
// an ingress list of RULES random five-tuple rules (random prefixes and port
// ranges, every one permitting, then a permit of everything) from the
// supervisor peer's compiler onto each LTL as the agent would (a list of its
// own per port), and with NFT-FILE
// writes the same rules as an nftables bridge-family chain that judges the
// IPv4 frames arriving on the interface named by the environment's
// KR_NFT_IIF; it prints "acl: N rules on ltl L" per port. "qos" downloads an
// ingress policy of 8 classes whose last, of every frame, is policed (never
// dropping) and marked, onto each LTL; it prints "qos: ... on ltl L".
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <string>

#include "acl_download.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "qos_driver.h"

namespace {

constexpr uint32_t kOpSetNativeVlan = 43, kOpAddBdPort = 6, kOpSetCblState = 74, kOpGetMac = 68;
constexpr uint32_t kOpAddBd = 4, kOpSetPortMode = 32, kOpAddTrunkVlan = 97, kModeTrunk = 1;
constexpr uint32_t kOpVlanLookupHwbd = 621, kOpWorkerInfo = 679, kOpSetAdminState = 30;
constexpr uint32_t kPrivateView = 0x1000000, kStateUp = 1;
constexpr uint32_t kWorkerInfoSize = 212;
constexpr uint32_t kBdInfoSize = 172, kBdVlanOff = 4, kBdVdcOff = 6;
constexpr uint32_t kVirtFirst = 49, kVirtLast = 560;
constexpr uint8_t kForwarding = 1;
constexpr uint32_t kRatePercent = 1, kBurstMicroseconds = 3;   // the policer record's units

int usage()
{
    fprintf(stderr, "usage: kr_port_agent [--root DIR] access [--system] VLAN PORT...  (PORT: an LTL or a virtual port's MAC)\n"
                    "       kr_port_agent [--root DIR] trunk NATIVE VLAN PORT...\n"
                    "       kr_port_agent [--root DIR] workers\n"
                    "       kr_port_agent [--root DIR] acl RULES LTL[,LTL...] [NFT-FILE]\n"
                    "       kr_port_agent [--root DIR] qos LTL[,LTL...]\n");
    return 2;
}

bool parse_mac(const char *text, uint8_t mac[6])
{
    unsigned v[6];
    char tail;
    if (sscanf(text, "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6) return false;
    for (int i = 0; i < 6; i++) {
        if (v[i] > 0xff) return false;
        mac[i] = (uint8_t)v[i];
    }
    return true;
}

bool parse_number(const char *text, uint32_t max, uint32_t *out)
{
    char *end = nullptr;
    unsigned long v = strtoul(text, &end, 10);
    if (end == text || *end != 0 || v > max) return false;
    *out = (uint32_t)v;
    return true;
}

uint32_t ltl_of_mac(const uint8_t mac[6])
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        for (uint32_t ltl = kVirtFirst; ltl <= kVirtLast; ltl++) {
            uint8_t got[6] = {};
            uint32_t count = sizeof got;
            if (kr_dpa_call_indirect1(kOpGetMac, ltl, KR_DPA_COPY_OUT | KR_DPA_COUNTED, got, 0, &count) == 0 &&
                memcmp(got, mac, 6) == 0)
                return ltl;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return 0;
}

int set32(uint32_t op, uint32_t arg, uint32_t value)
{
    uint8_t rec[4];
    kr_put_le32(rec, value);
    return kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_IN, rec, sizeof rec, nullptr);
}

// The access port of 'vlan', forwarding in its bridge domain; with 'system'
// the VLAN is a system VLAN of the port as well. A message and false on failure.
bool make_access(uint32_t ltl, uint32_t vlan, uint32_t hwbd, bool system)
{
    int st;
    if ((st = set32(kOpSetNativeVlan, ltl, vlan)) != 0) {
        fprintf(stderr, "kr_port_agent: ltl %u: the native VLAN was refused (%d)\n", ltl, st);
        return false;
    }
    if ((st = set32(kOpAddBdPort, hwbd, ltl)) != 0) {
        fprintf(stderr, "kr_port_agent: ltl %u: bridge domain %u refused the port (%d)\n", ltl, hwbd, st);
        return false;
    }
    uint8_t cbl[6] = {};
    kr_put_le16(cbl, (uint16_t)vlan);
    cbl[2] = kForwarding;
    if ((st = kr_dpa_call_indirect1(kOpSetCblState, ltl, KR_DPA_COPY_IN, cbl, sizeof cbl, nullptr)) != 0) {
        fprintf(stderr, "kr_port_agent: ltl %u: forwarding on VLAN %u was refused (%d)\n", ltl, vlan, st);
        return false;
    }
    if (system) {
        // A system port: its private view forwards the VLAN and holds the
        // admin state up.
        cbl[2] = kForwarding;
        if ((st = kr_dpa_call_indirect1(kOpSetCblState, ltl | kPrivateView, KR_DPA_COPY_IN, cbl, sizeof cbl, nullptr)) != 0 ||
            (st = set32(kOpSetAdminState, ltl | kPrivateView, kStateUp)) != 0) {
            fprintf(stderr, "kr_port_agent: ltl %u: VLAN %u was refused as a system VLAN (%d)\n", ltl, vlan, st);
            return false;
        }
    }
    return true;
}

// The hardware bridge domain of 'vlan', made first when 'make' and it has none; 0 when none.
uint32_t hwbd_of(uint32_t vlan, bool make)
{
    uint8_t bd[kBdInfoSize] = {};
    kr_put_le16(bd + kBdVlanOff, (uint16_t)vlan);
    kr_put_le16(bd + kBdVdcOff, 1);
    if (kr_dpa_call_indirect1(kOpVlanLookupHwbd, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd, nullptr) == 0)
        return kr_get_le32(bd);
    if (!make) return 0;
    uint8_t add[kBdInfoSize] = {};
    kr_put_le16(add + kBdVlanOff, (uint16_t)vlan);
    kr_put_le16(add + kBdVdcOff, 1);
    kr_put_le32(add + 32, vlan);   // the software bridge domain
    if (kr_dpa_call_indirect1(kOpAddBd, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, add, sizeof add, nullptr) != 0) return 0;
    return hwbd_of(vlan, false);
}

// The trunk of 'native' (untagged) and 'vlan' (tagged), forwarding on both.
bool make_trunk(uint32_t ltl, uint32_t native, uint32_t vlan, uint32_t hwbd)
{
    int st;
    if ((st = set32(kOpSetNativeVlan, ltl, native)) != 0 || (st = set32(kOpSetPortMode, ltl, kModeTrunk)) != 0) {
        fprintf(stderr, "kr_port_agent: ltl %u: the trunk mode was refused (%d)\n", ltl, st);
        return false;
    }
    for (uint32_t v : {native, vlan}) {
        uint8_t cbl[6] = {};
        kr_put_le16(cbl, (uint16_t)v);
        cbl[2] = kForwarding;
        if ((st = set32(kOpAddTrunkVlan, ltl, v)) != 0 ||
            (st = kr_dpa_call_indirect1(kOpSetCblState, ltl, KR_DPA_COPY_IN, cbl, sizeof cbl, nullptr)) != 0) {
            fprintf(stderr, "kr_port_agent: ltl %u: trunk VLAN %u was refused (%d)\n", ltl, v, st);
            return false;
        }
    }
    // A domain made here has no members yet: the port joins its flood list.
    if ((st = set32(kOpAddBdPort, hwbd, ltl)) != 0) {
        fprintf(stderr, "kr_port_agent: ltl %u: bridge domain %u refused the port (%d)\n", ltl, hwbd, st);
        return false;
    }
    return true;
}

int show_workers()
{
    uint8_t rec[kWorkerInfoSize] = {};
    int st = kr_dpa_call_indirect1(kOpWorkerInfo, 0, KR_DPA_COPY_OUT, rec, sizeof rec, nullptr);
    if (st != 0) {
        fprintf(stderr, "kr_port_agent: the worker threads' counters were refused (%d)\n", st);
        return 1;
    }
    uint32_t n = kr_get_le32(rec);
    printf("workers: %u\n", n);
    for (uint32_t w = 0; w < n && 8 + 12 * w + 12 <= sizeof rec; w++)
        printf("worker %u: in %u out %u full %u\n", w, kr_get_le32(rec + 8 + 12 * w), kr_get_le32(rec + 12 + 12 * w),
               kr_get_le32(rec + 16 + 12 * w));
    return 0;
}

std::string ip_text(uint32_t a)
{
    in_addr in{htonl(a)};
    return inet_ntoa(in);
}
// "low-high", or the one value.
std::string span(const sup_acl::Range &r, bool ip)
{
    auto text = [ip](uint32_t v) { return ip ? ip_text(v) : std::to_string(v); };
    return r.low == r.high ? text(r.low) : text(r.low) + "-" + text(r.high);
}

// The rules as an nftables bridge chain: what does not come in on the
// interface, or is no IPv4, is not judged; every rule accepts; the rest drops.
bool write_nft(const char *path, const sup_acl::RuleSet &set, const char *iif)
{
    FILE *f = fopen(path, "w");
    if (f == nullptr) return false;
    fprintf(f, "table bridge kracl {\n  chain judge {\n    type filter hook forward priority 0; policy drop;\n");
    fprintf(f, "    iifname != \"%s\" accept\n    meta protocol != ip accept\n", iif);
    for (const sup_acl::Rule &r : set.rules) {
        // Dimensions: source, destination, protocol, source port, destination port.
        std::string rule = "    ip saddr " + span(r.ranges[0], true) + " ip daddr " + span(r.ranges[1], true);
        const bool any_proto = r.ranges[2].low == 0 && r.ranges[2].high >= 255;
        const bool ports = !(r.ranges[3].low == 0 && r.ranges[3].high >= 65535) ||
                           !(r.ranges[4].low == 0 && r.ranges[4].high >= 65535);
        if (!any_proto) rule += " ip protocol " + span(r.ranges[2], false);
        if (ports) {
            if (any_proto) rule += " meta l4proto { tcp, udp }";
            rule += " th sport " + span(r.ranges[3], false) + " th dport " + span(r.ranges[4], false);
        }
        fprintf(f, "%s accept\n", rule.c_str());
    }
    fprintf(f, "  }\n}\n");
    return fclose(f) == 0;
}

// "49,50": each LTL of the list, none 0 or past 568.
bool parse_ltls(const char *text, std::vector<uint32_t> *ltls)
{
    std::string t(text);
    for (size_t at = 0; at <= t.size();) {
        size_t end = t.find(',', at);
        if (end == std::string::npos) end = t.size();
        uint32_t ltl = 0;
        if (!parse_number(t.substr(at, end - at).c_str(), 568, &ltl) || ltl == 0) return false;
        ltls->push_back(ltl);
        at = end + 1;
    }
    return !ltls->empty();
}

// An ingress policy of 8 classes on each port: 7 that the frames of a TCP
// flow match none of (DSCP 40 and CoS 7 or a UDP port range each) and a last
// one of everything, policed at the port's rate (transmitting what exceeds
// it) and marked DSCP 46, in one session on the lookup table.
int download_qos(const std::vector<uint32_t> &ltls)
{
    using namespace qos_driver;
    channel ch;
    if (!ch.ok()) {
        fprintf(stderr, "kr_port_agent: cannot open the data path's device (is the host running?)\n");
        return 2;
    }
    uint32_t table = 0;
    if (ch.lookup_table(&table) != 0 || ch.open(1, table) != 0) {
        fprintf(stderr, "kr_port_agent: the QoS session did not open\n");
        return 1;
    }
    policer_cfg p;
    p.cir = p.pir = 100;
    p.rate_unit = kRatePercent;
    p.bc = p.be = 20000;
    p.burst_unit = kBurstMicroseconds;
    bool ok = ch.add_node(1, 3000, 0, policer(p)) == 0;
    std::vector<group> groups;
    for (uint32_t i = 0; ok && i < 7; i++) {
        bytes dscp(20, 0), cos(20, 0);
        kr_put_le32(dscp.data(), 8);
        dscp[4 + 40 / 8] = (uint8_t)(1u << (40 % 8));
        kr_put_le32(cos.data(), 4);
        cos[4] = 1u << 7;
        ok = ch.add_node(1, 100 + i, 0,
                         classmap(1, {filter(3, dscp), filter(2, cos), range_filter(9, {{3000 + i, 3000 + i}})})) == 0;
        groups.push_back(group{100 + i});
    }
    ok = ok && ch.add_node(1, 107, 0, classmap(2, {})) == 0;
    groups.push_back(group{107, 3000, {mark_action(0, 46)}});
    ok = ok && ch.add_policy(1, 1, policy(groups)) == 0;
    for (uint32_t i = 0; ok && i < ltls.size(); i++)
        ok = ch.add_inst(1, inst_req(i + 1, pinst(1, i + 1, KR_QOS_USE_INGRESS, 0, 0, ltls[i]))).status == 0;
    ok = ok && ch.verify(1).status == 0 && ch.commit(1).status == 0;
    if (!ok) {
        fprintf(stderr, "kr_port_agent: the QoS policy's download failed\n");
        ch.abort(1);
        return 1;
    }
    for (uint32_t ltl : ltls) printf("qos: 8 classes, the last policed and marked, on ltl %u\n", ltl);
    return 0;
}

int download_acl(uint32_t rules, const std::vector<uint32_t> &ltls, const char *nft)
{
    std::mt19937 rng(rules);
    sup_acl::RuleSet set = sup_acl::five_tuple_rules(rng, rules);
    for (sup_acl::Rule &r : set.rules) {
        r.action = 1;
        r.log = 0;
    }
    sup_acl::Rule all;
    all.id = rules + 1;
    for (uint16_t d : set.dims) all.ranges.push_back({0, sup_acl::field_max(set.kind, d)});
    set.rules.push_back(all);
    if (nft != nullptr) {
        const char *iif = getenv("KR_NFT_IIF");
        if (!write_nft(nft, set, iif != nullptr ? iif : "*")) {
            fprintf(stderr, "kr_port_agent: cannot write %s\n", nft);
            return 1;
        }
    }
    const sup_acl::Trie t = sup_acl::compile(set, {.bucket = 8, .spfac = 4, .max_nodes = 30000});
    // A list of its own per port, with its own counters.
    for (uint32_t i = 0; i < ltls.size(); i++) {
        if (int rc = sup_acl::download_ipv4(i + 1, t, ltls[i], 1); rc != 0) {
            fprintf(stderr, "kr_port_agent: the list's download failed with status %d\n", rc);
            return 1;
        }
        printf("acl: %u rules on ltl %u\n", (unsigned)set.rules.size(), ltls[i]);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    int i = 1;
    if (i + 1 < argc && strcmp(argv[i], "--root") == 0) {
        setenv("KR_HOST_ROOT", argv[i + 1], 1);
        i += 2;
    }
    if (argc - i == 1 && strcmp(argv[i], "workers") == 0) {
        if (kr_dpa_api_init() != 0) {
            fprintf(stderr, "kr_port_agent: cannot open the data path's device (is the host running?)\n");
            return 2;
        }
        int status = show_workers();
        kr_dpa_api_exit();
        return status;
    }
    if ((argc - i == 3 || argc - i == 4) && strcmp(argv[i], "acl") == 0) {
        uint32_t rules = 0;
        std::vector<uint32_t> ltls;
        if (!parse_number(argv[i + 1], 65000, &rules) || rules == 0 || !parse_ltls(argv[i + 2], &ltls)) return usage();
        if (kr_dpa_api_init() != 0) {
            fprintf(stderr, "kr_port_agent: cannot open the data path's device (is the host running?)\n");
            return 2;
        }
        int status = download_acl(rules, ltls, argc - i == 4 ? argv[i + 3] : nullptr);
        kr_dpa_api_exit();
        return status;
    }
    if (argc - i == 2 && strcmp(argv[i], "qos") == 0) {
        std::vector<uint32_t> ltls;
        if (!parse_ltls(argv[i + 1], &ltls)) return usage();
        return download_qos(ltls);
    }
    uint32_t vlan = 0, native = 0;
    if (argc - i < 3 || (strcmp(argv[i], "access") != 0 && strcmp(argv[i], "trunk") != 0)) return usage();
    const bool trunk = strcmp(argv[i], "trunk") == 0;
    i++;
    bool system = false;
    if (!trunk && strcmp(argv[i], "--system") == 0) {
        system = true;
        i++;
    }
    if (trunk) {
        if (argc - i < 3 || !parse_number(argv[i], 4094, &native) || native == 0) return usage();
        i++;
    }
    if (argc - i < 2 || !parse_number(argv[i], 4094, &vlan) || vlan == 0) return usage();
    i++;
    if (kr_dpa_api_init() != 0) {
        fprintf(stderr, "kr_port_agent: cannot open the data path's device (is the host running?)\n");
        return 2;
    }
    uint32_t hwbd = hwbd_of(vlan, trunk);
    if (hwbd == 0 || (trunk && hwbd_of(native, false) == 0)) {
        fprintf(stderr, "kr_port_agent: VLAN %u has no bridge domain\n", hwbd == 0 ? vlan : native);
        kr_dpa_api_exit();
        return 1;
    }
    int status = 0;
    for (; i < argc; i++) {
        uint8_t mac[6];
        uint32_t ltl = 0;
        if (parse_mac(argv[i], mac)) {
            ltl = ltl_of_mac(mac);
            if (ltl == 0) {
                fprintf(stderr, "kr_port_agent: no virtual port has the MAC %s\n", argv[i]);
                status = 1;
                continue;
            }
        } else if (!parse_number(argv[i], 568, &ltl) || ltl == 0) {
            kr_dpa_api_exit();
            return usage();
        }
        if (trunk ? !make_trunk(ltl, native, vlan, hwbd) : !make_access(ltl, vlan, hwbd, system)) {
            status = 1;
            continue;
        }
        printf("%s ltl %u\n", argv[i], ltl);
    }
    kr_dpa_api_exit();
    return status;
}
