// qos_police: puts an ingress policer on a port of a running host through
// the data path's device, as the QoS agent would download it (the test-side
// download driver): one class for every frame, committed and peak rate in
// bits per second, both bursts in bytes, frames above the rate dropped; into
// the QoS table in force. bench/qos_policer_rate runs it.
//
// usage: qos_police --root DIR LTL RATE_BPS BURST_BYTES
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qos_driver.h"

namespace {

int usage()
{
    fprintf(stderr, "usage: qos_police --root DIR LTL RATE_BPS BURST_BYTES\n");
    return 2;
}

bool number(const char *s, unsigned long long *v)
{
    char *end = nullptr;
    *v = strtoull(s, &end, 10);
    return s[0] != '\0' && *end == '\0';
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 6 || strcmp(argv[1], "--root") != 0) return usage();
    unsigned long long ltl, rate, burst;
    if (!number(argv[3], &ltl) || !number(argv[4], &rate) || !number(argv[5], &burst) || ltl > 568 || rate == 0 ||
        burst == 0)
        return usage();
    setenv("KR_HOST_ROOT", argv[2], 1);
    using namespace qos_driver;
    channel ch;
    if (!ch.ok()) {
        fprintf(stderr, "qos_police: no data-path device below %s\n", argv[2]);
        return 1;
    }
    uint32_t table = 0;
    policer_cfg p;
    p.cir = p.pir = rate;
    p.rate_unit = 3;    // bits per second
    p.bc = p.be = burst;
    p.burst_unit = 1;   // bytes
    p.flags = 0x02;     // exceed and violate: drop
    const uint32_t id = (uint32_t)ltl;
    if (ch.lookup_table(&table) != 0 || table > 3 || ch.open(1, table) != 0 ||
        ch.add_node(1, 10, 0, classmap(2, {})) != 0 || ch.add_node(1, 11, 0, policer(p)) != 0 ||
        ch.add_policy(1, 1, policy({{10, 11}})) != 0 || ch.add_inst(1, inst_req(id, pinst(1, id, 1, 0, 0, id))).code != 1000 ||
        ch.verify(1).status != 0 || ch.commit(1).status != 0) {
        fprintf(stderr, "qos_police: the download was refused\n");
        ch.abort(1);
        return 1;
    }
    printf("policer on ltl %llu: %llu bit/s, bursts of %llu bytes, table %u\n", ltl, rate, burst, table);
    return 0;
}
