// A new switch text whose trunk profile carries 4094 VLANs, re-applied to
// every connected port as the switch hook does after an applied text: the
// wall time from the text's arrival until every port is programmed (its
// private mode, native VLAN and the forwarding state of each VLAN). Run as
// root it also times a Linux bridge taking the same VLAN set on 64 veth
// ports with one `bridge -batch` (in a network namespace of its own), against
// 64 ports of the switch in the same run, and reports the ratio. Figures are
// reported, never enforced; the program fails only when a port was not
// programmed.
//   switch_profiles_bench [--ports N] [--vlans N] [--rounds N] [--peer 0|1]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_dp_env.h"
#include "kr_bytes.h"
#include "kr_platform_dp.h"
#include "krbd.h"
#include "krl2table.h"
#include "krpixmtable.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "krswitchdata.h"
#include "vmkapi.h"
#include "vmksim.h"

namespace {

using Clock = std::chrono::steady_clock;

void fail(const char *what)
{
    fprintf(stderr, "switch_profiles_bench: %s\n", what);
    exit(1);
}

std::string trunk_text(uint32_t vlans, uint32_t round)
{
    // A new text each round: the switch applies only a text that changed.
    return "data-version 1.0\nswitch-name bench-" + std::to_string(round) + "\nprofile trunk-all trunk 1-" +
           std::to_string(vlans) + "\nend-version 1.0\n";
}

// Applies a new text and the profile to 'ports' virtual ports; seconds.
double apply_round(uint32_t ports, uint32_t vlans, uint32_t round)
{
    const std::string t = trunk_text(vlans, round);
    Clock::time_point t0 = Clock::now();
    if (dravik_switch_data_update(1, t.c_str(), (uint32_t)t.size() + 1) != 0) fail("the text was not applied");
    for (uint32_t i = 0; i < ports; i++) dravik_port_pg_data_update(KR_LTL_VIRT_FIRST + i, "trunk-all");
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    for (uint32_t i = 0; i < ports; i++) {
        uint32_t ltl = KR_LTL_VIRT_FIRST + i;
        int found = 0;
        const kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
        if (e->priv_info.port_mode != KR_PORT_MODE_TRUNK || kr_get_priv_trunk_cbl_state(ltl, 1, &found) != 1 ||
            kr_get_priv_trunk_cbl_state(ltl, (uint16_t)vlans, &found) != 1)
            fail("a port was not programmed");
    }
    return s;
}

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

// A Linux bridge in a namespace of its own taking VLANs 1 to 'vlans' on
// 'ports' veth ports with one bridge -batch; seconds, or a negative value
// when the bridge cannot be set up.
double linux_bridge(uint32_t ports, uint32_t vlans)
{
    const std::string ns = "krbench" + std::to_string(getpid());
    if (sh("ip netns add " + ns) != 0) return -1;
    std::string setup = "ip -n " + ns + " link add br0 type bridge vlan_filtering 1 && ip -n " + ns +
                        " link set br0 up";
    bool ok = sh(setup) == 0;
    for (uint32_t i = 0; ok && i < ports; i++) {
        std::string a = "v" + std::to_string(i) + "a", b = "v" + std::to_string(i) + "b";
        ok = sh("ip -n " + ns + " link add " + a + " type veth peer name " + b + " && ip -n " + ns + " link set " + a +
                " master br0 && ip -n " + ns + " link set " + a + " up") == 0;
    }
    double s = -1;
    if (ok) {
        const std::string batch = "/tmp/" + ns + ".batch";
        FILE *f = fopen(batch.c_str(), "w");
        if (f != nullptr) {
            for (uint32_t i = 0; i < ports; i++) fprintf(f, "vlan add vid 1-%u dev v%ua\n", vlans, i);
            fclose(f);
            Clock::time_point t0 = Clock::now();
            if (sh("ip netns exec " + ns + " bridge -batch " + batch) == 0)
                s = std::chrono::duration<double>(Clock::now() - t0).count();
            // The VLANs really arrived on the last port.
            std::string check = "ip netns exec " + ns + " bridge vlan show dev v" + std::to_string(ports - 1) +
                                "a | grep -qw " + std::to_string(vlans);
            if (s >= 0 && sh(check) != 0) s = -1;
            unlink(batch.c_str());
        }
    }
    sh("ip netns del " + ns);
    return s;
}

}  // namespace

int main(int argc, char **argv)
{
    uint32_t ports = 512, vlans = 4094, rounds = 3, peer = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        uint32_t v = (uint32_t)strtoul(argv[i + 1], nullptr, 10);
        if (strcmp(argv[i], "--ports") == 0) ports = v;
        else if (strcmp(argv[i], "--vlans") == 0) vlans = v;
        else if (strcmp(argv[i], "--rounds") == 0) rounds = v;
        else if (strcmp(argv[i], "--peer") == 0) peer = v;
    }
    if (ports < 1 || ports > 512 || vlans < 1 || vlans > 4094 || rounds < 1) fail("ports 1-512, vlans 1-4094");
    bench::dp_start({.program = "switch_profiles_bench", .lock_domain = "switch profiles bench",
                     .heap_limit = 409600000, .ltl_maps = true, .macs = true, .switch_data = true});
    for (uint32_t i = 0; i < ports; i++) {
        uint8_t rec[4];
        kr_put_le32(rec, KR_PORT_TYPE_VIRT);
        if (kr_create_port(KR_LTL_VIRT_FIRST + i, rec) != 0) fail("port creation");
    }
    kr_debug_print_krswitchdata = 0x80;   // errors only, as on a running host
    uint32_t round = 0;
    double best = 1e9;
    for (uint32_t r = 0; r < rounds; r++) {
        double s = apply_round(ports, vlans, round++);
        best = s < best ? s : best;
    }
    printf("switch: trunk profile of %u VLANs to %u ports: %.3f s (best of %u), %.1f us per port and VLAN\n", vlans,
           ports, best, rounds, best * 1e6 / ((double)ports * vlans));

    const uint32_t peer_ports = ports < 64 ? ports : 64;
    if (peer == 0) {
        bench::dp_stop();
        return 0;
    }
    if (geteuid() != 0) {
        printf("linux bridge: skipped (needs root for a network namespace)\n");
        bench::dp_stop();
        return 0;
    }
    double sw = 1e9;
    for (uint32_t r = 0; r < rounds; r++) {
        double s = apply_round(peer_ports, vlans, round++);
        sw = s < sw ? s : sw;
    }
    double br = linux_bridge(peer_ports, vlans);
    if (br < 0) {
        printf("linux bridge: skipped (could not be set up)\n");
        bench::dp_stop();
        return 0;
    }
    printf("same run, %u ports: switch %.3f s, linux bridge (bridge -batch) %.3f s, ratio switch/bridge %.2f\n",
           peer_ports, sw, br, sw / br);
    bench::dp_stop();
    return 0;
}
