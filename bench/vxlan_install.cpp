// The supervisor's MAC pushes and the VTEP re-mapping of the MAC-distribution
// agent against a running host's data path: a download of 5,000 remote MACs
// in messages of 1,000 (each decoded on the agent heap, installed in
// batches of 50 through operation 725), as data-path calls and agent
// processor time per MAC; and the re-mapping of 5,120 nodes after a change
// of the host's VTEP interfaces. Figures are reported, never enforced; the
// "target" lines say whether there is one operation 725 per 50 MACs, the
// agent spends under 50 us a MAC and the re-map stays under 20 ms. --quick:
// 1,000 MACs in messages of 500 and 1,000 nodes.
#include <time.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_env.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krl2agent.h"
#include "krvxlanagent.h"
#include "mts.h"
#include "sup_msgs_l2.h"

namespace {

constexpr uint32_t kCard = 5, kSwbd = 4091, kVtep = 0x0A000001;
const uint8_t kSup[6] = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};

size_t installs, reports;

int counting_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    if (op == KR_OP_UPDATE_BULK_SWINSTALL_MACS) installs++;
    return kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
}

int count_reports(uint32_t, uint32_t, const void *, uint32_t, uint32_t)
{
    reports++;
    return 0;
}

double cpu_ms()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

bool make_segment()
{
    uint8_t bd[KR_BD_INFO_SIZE] = {};
    kr_put_le16(bd + KR_BDI_VDC, 1);
    kr_put_le32(bd + KR_BDI_SEGMENT_ID, 21000);
    kr_put_le32(bd + KR_BDI_SWBD, kSwbd);
    kr_put_le16(bd + KR_BDI_BD_TYPE, 1);
    bd[KR_BDI_SEGMENT_MODE] = 1;
    bd[KR_BDI_SEGMENT_FEATURE] = 1;
    return kr_dpa_call_indirect1(KR_OP_CREATE_BD, 0, 3, bd, sizeof bd, nullptr) == 0;
}

sup_peer::mac_addr mac_of(uint32_t i, uint8_t tag)
{
    return {0x02, tag, (uint8_t)(i >> 16), (uint8_t)(i >> 8), (uint8_t)i, (uint8_t)(i * 7)};
}

// One message of remote MACs from 'first', each behind its own VTEP.
std::vector<uint8_t> push_of(uint32_t first, uint32_t n)
{
    sup_peer::swbd_macs bd;
    bd.swbd = kSwbd;
    bd.has_list = true;
    for (uint32_t i = first; i < first + n; i++) {
        sup_peer::mac_entry e;
        e.op = VXLAN_MAC_OP_INSERT;
        e.if_index = 0x1C000000 + i;
        e.module = kCard + 7;
        e.mac = mac_of(i, 0x70);
        e.vtep_addr.v4 = 0x0A100000 + i % 64;
        bd.macs.push_back(e);
    }
    sup_peer::mac_update u;
    u.msg_type = 1;
    u.bds = {bd};
    return sup_peer::build_mac_update(u);
}

std::vector<uint8_t> vtep_list(const std::vector<std::pair<uint32_t, uint32_t>> &vteps)
{
    std::vector<uint8_t> r(36, 0);
    kr_put_le32(r.data(), (uint32_t)vteps.size());
    for (size_t i = 0; i < vteps.size(); i++) {
        kr_put_le32(&r[4 + 8 * i], vteps[i].first);
        kr_put_le32(&r[8 + 8 * i], vteps[i].second);
    }
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const uint32_t macs = quick ? 1000 : 5000, per_message = quick ? 500 : 1000;
    const uint32_t nodes = quick ? 1000 : VXLAN_NODE_MAX;
    if (!bench::host_start({.program = "vxlan_install_bench", .root = "vxlan-install-bench", .card = kCard,
                            .dp_primary = kSup, .dpa_call = counting_call, .rix = true, .sup = kSup,
                            .sup_state = KR_DOV_STATE_MODINS_END}))
        return 1;
    kr_debug_print_krvxlanagent = 0;
    kr_debug_print_krl2agent = 0;
    rix_state = 5;
    kr_vxlan_send_notification = count_reports;
    if (kr_vxlan_init() > 0 || vxlan_set_mac_distribution_mode() != 0 || !make_segment()) {
        std::fprintf(stderr, "vxlan_install_bench: the agent or the segment did not start\n");
        return 1;
    }
    vxlan_stop_macdistr_timers();
    bool ok = true;

    // The download.
    std::vector<std::vector<uint8_t>> messages;
    for (uint32_t first = 0; first < macs; first += per_message) messages.push_back(push_of(first, per_message));
    installs = 0;
    double agent_ms = 0;
    for (auto &m : messages) {
        const double t0 = cpu_ms();
        int rc = vxlan_update_sw_installed_macs(nullptr, MTS_OPC_RIX_MGR_DNLD_DOV_MAC_UPDATE, m.data(), (uint32_t)m.size());
        agent_ms += cpu_ms() - t0;
        ok = ok && rc == 0;
    }
    const double per_mac_us = agent_ms * 1000 / macs;
    std::printf("download: %u remote MACs in %zu messages of %u (%zu bytes each): %zu calls of operation 725, "
                "%.1f us agent processor time a MAC\n",
                macs, messages.size(), per_message, messages[0].size(), installs, per_mac_us);
    std::printf("target one operation 725 per 50 MACs: %s\n", installs == macs / 50 ? "met" : "missed");
    std::printf("target under 50 us a MAC: %s\n", per_mac_us < 50 ? "met" : "missed");

    // The re-map: every node moves when the second interface's address changes order.
    const auto two = vtep_list({{49, kVtep}, {50, kVtep + 1}});
    const auto swapped = vtep_list({{50, kVtep + 1}, {49, kVtep}});
    vxlan_vtep_ip_update(two.data());
    for (uint32_t i = 0; i < nodes; i++) {
        vxlan_mac_node_t *n = vxlan_node_alloc();
        if (n == nullptr) break;
        auto m = mac_of(i, 0x71);
        memcpy(n->mac, m.data(), 6);
        n->flags = VXLAN_NODE_LOCAL;
        n->vtep_af = 1;
        vxlan_get_vtep_ip(n->mac, &n->vtep_addr[0]);
        if (vxlan_node_insert(n, 200 + i % 64) != 0) {
            vxlan_node_free(n);
            break;
        }
    }
    const double t0 = cpu_ms();
    vxlan_vtep_ip_update(swapped.data());
    const double remap_ms = cpu_ms() - t0;
    std::printf("re-map: %u nodes, %u to report again: %.2f ms processor\n", nodes, total_report_dov_count, remap_ms);
    std::printf("target re-map under 20 ms: %s\n", remap_ms < 20 ? "met" : "missed");
    ok = ok && total_report_dov_count == nodes;

    kr_vxlan_exit();
    bench::host_stop();
    if (!ok) std::fprintf(stderr, "vxlan_install_bench: a run did not complete\n");
    return ok ? 0 : 1;
}
