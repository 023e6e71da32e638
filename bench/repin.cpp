// Re-pinning after VLANs start forwarding on a port channel: a whole trunk of
// 4,094 VLANs set forwarding one by one on a channel with 50, 200 and 500
// unpinned trunk virtual ports that share none of them, each VLAN followed by
// the channel's pass for that VLAN, as the per-VLAN request runs it. The peer
// in the same run is the full pass, which tests every VLAN of every trunk
// port; it is timed on a few VLANs and its cost per VLAN reported beside the
// module's. The ports' locks are bare spinlocks, as on a host: the stand-in's
// lock checks are not the module's cost. Figures are reported, never
// enforced; the program fails only when a pass pins a port it should not.
//   repin_bench [--smoke]      (--smoke: 64 VLANs, for the test run)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_dp_env.h"
#include "kr_bytes.h"
#include "krpc_pinning.h"
#include "krportchannel.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "vmksim.h"

namespace {

using clk = std::chrono::steady_clock;
constexpr uint32_t kChannel = KR_LTL_PC_FIRST, kVlans = 4094, kPeerVlans = 8;

void fail(const char *what)
{
    fprintf(stderr, "repin_bench: %s failed\n", what);
    exit(1);
}

int set_u32(int (*op)(uint32_t, const void *), uint32_t arg, uint32_t v)
{
    uint8_t b[4];
    kr_put_le32(b, v);
    return op(arg, b);
}

kr_port_entry_t *make_port(uint32_t ltl, uint32_t type)
{
    uint8_t b[4];
    kr_put_le32(b, type);
    if (kr_create_port(ltl, b) != 0) fail("port creation");
    kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
    e->admin_state = KR_PORT_STATE_UP;
    if (set_u32(kr_set_port_mode, ltl | KR_LTL_PRIV_FLAG, KR_PORT_MODE_TRUNK) != 0 ||
        set_u32(kr_set_port_mode, ltl, KR_PORT_MODE_TRUNK) != 0)
        fail("trunk mode");
    return e;
}

// Channel 0 (LTL 561), a trunk with a member in each of two sub-groups.
void make_channel()
{
    kr_port_entry_t *pc = make_port(kChannel, KR_PORT_TYPE_CHAN);
    pc->pc_entry_index = 0;
    kr_portchannel_entry_t &pce = kr_portchannel_table[0];
    pce.pc_ltl = kChannel;
    pce.channel_number = 100;
    for (uint32_t sg = 0; sg < 2; sg++) {
        pce.num_ports[sg] = 1;
        for (uint32_t k = 0; k < KR_PC_MAX_MEMBERS; k++) pce.mem_lltl[sg][k] = 17 + sg;
    }
}

void channel_forwards_nothing()
{
    for (uint32_t v = 1; v <= kVlans; v++) kr_set_trunk_cbl_state(kChannel, (uint16_t)v, 0);
}

// Seconds to set 'vlans' forwarding on the channel, each with 'pass' after it.
template <typename Pass>
double run(uint32_t vlans, Pass pass)
{
    channel_forwards_nothing();
    auto t0 = clk::now();
    for (uint32_t v = 1; v <= vlans; v++) {
        kr_set_trunk_cbl_state(kChannel, (uint16_t)v, 1);
        pass(v);
    }
    return std::chrono::duration<double>(clk::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv)
{
    bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
    const uint32_t vlans = smoke ? 64 : kVlans;
    vmksim_SetLockChecking(false);
    bench::dp_start({.program = "repin_bench", .heap_limit = 40960000, .macs = true});
    make_channel();
    std::vector<kr_port_entry_t *> ports;
    printf("re-pinning passes over %u VLANs set forwarding on a channel (per VLAN: us)\n", vlans);
    printf("%8s %12s %14s %16s %10s\n", "ports", "module ms", "module us/VLAN", "full pass us/VLAN", "ratio");
    for (uint32_t count : {50u, 200u, 500u}) {
        // Unpinned trunk ports, native VLAN 1, forwarding none of the channel's VLANs.
        while (ports.size() < count) {
            kr_port_entry_t *e = make_port(KR_LTL_VIRT_FIRST + (uint32_t)ports.size(), KR_PORT_TYPE_VIRT);
            e->native_vlan = 1;
            ports.push_back(e);
        }
        double module = run(vlans, [](uint32_t v) { kr_pin_unpinned_virtual_ports_for_vlan(0, v); });
        double peer = run(kPeerVlans, [](uint32_t) { kr_pin_unpinned_virtual_ports(0); });
        for (kr_port_entry_t *e : ports)
            if (e->pc_ltl_used != 0) fail("a pass pinned a port that shares no VLAN with the channel");
        double per_vlan = module * 1e6 / vlans, peer_per_vlan = peer * 1e6 / kPeerVlans;
        printf("%8u %12.2f %14.3f %16.1f %10.0f\n", count, module * 1e3, per_vlan, peer_per_vlan,
               peer_per_vlan / per_vlan);
    }
    bench::dp_stop();
    return 0;
}
