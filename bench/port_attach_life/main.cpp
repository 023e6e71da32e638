// The host of the attach-lifecycle rows, the unit (one bare data-path call,
// the card number) and the table of figures.

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_env.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "kr_upacket.h"
#include "kragent.h"
#include "krdovinfo_api.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlog.h"
#include "krmempool.h"
#include "krport_attach.h"
#include "krportagent.h"
#include "life_bench.h"

namespace life {

const uint8_t kSupA[6] = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
// main zeroes both between a row's prepare step and its run, and keep_answer adds to them, so they
// cover the timed part alone.
uint32_t answers, answer_bytes;

// The vector is a local static because rows register from static initialisers in other source
// files, whose order against this one is unspecified; the first call constructs it, whichever file
// makes it.
std::vector<row> &rows()
{
    static std::vector<row> r;
    return r;
}

namespace {

constexpr uint32_t kRounds = 20000;
uint64_t calls;
uint8_t frame[64];
kr_upacket_t pak;
mts_msg_t msg;

int counting_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    calls++;
    return kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
}
int keep_answer(mts_msg_t *, const void *, uint32_t length)
{
    // The answer is only tallied, its bytes are dropped, and its full length is returned.
    answers++;
    answer_bytes += length;
    return (int)length;
}

void notify(uint8_t op, uint32_t p)
{
    uint8_t b[KR_ATTACH_NOTIFY_LEN] = {};
    b[KR_ATT_OFF_OP] = op;
    b[KR_ATT_OFF_UUID_TYPE] = 1;
    b[KR_ATT_OFF_PORT_KIND] = KR_PORT_KIND_VM;
    b[KR_ATT_OFF_NIC_NUM] = 255;
    kr_put_le32(b + KR_ATT_OFF_LS_PORT, p);
    snprintf(reinterpret_cast<char *>(b + KR_ATT_OFF_VM_UUID), KR_ATT_UUID_LEN, "4211-%04u", p);
    snprintf(reinterpret_cast<char *>(b + KR_ATT_OFF_VM_NAME), KR_ATT_VM_NAME_LEN, "vm%u", p);
    // The port number's low 16 bits end the MAC address, so each of the 512 ports has its own:
    // port 300 gives 0x01, 0x2c.
    b[KR_ATT_OFF_MAC + 4] = (uint8_t)(p >> 8);
    b[KR_ATT_OFF_MAC + 5] = (uint8_t)p;
    kr_port_process_attach_notify(b);
}

}  // namespace

mts_msg_t *msg_from_a(void) { return &msg; }

uint32_t lveth(uint32_t p)
{
    if_index_t i = 0;
    if_index_lveth_init(&i, kCard, p, 0);
    return i;
}

uint32_t veth(uint32_t p)
{
    if_index_t i = 0;
    if_index_veth_init(&i, 0x100 + p, 0);
    return i;
}

uint32_t uplink(uint32_t p)
{
    if_index_t i = 0;
    if_index_rix_eth_init(&i, kCard, p, 0);
    return i;
}

void attach_vm(uint32_t p) { notify(KR_ATTACH_OP_ATTACH, p); }
void detach_vm(uint32_t p) { notify(KR_ATTACH_OP_DETACH, p); }

}  // namespace life

int main()
{
    using namespace life;
    if (!bench::host_start({.program = "port_attach_life_bench", .root = "attachlife-bench", .card = kCard,
                            .dp_primary = kSupA, .uplinks = kUplinks, .vnics = kPorts, .dpa_call = counting_call,
                            .port_answers = keep_answer, .rix = true, .sup = kSupA,
                            .sup_state = KR_DOV_STATE_MODINS_END, .attach_table = true, .veth_map = true}))
        return 1;
    kr_port_setup = {0, KR_IFTYPE_LVETH, KR_IFTYPE_RIX_ETH};
    // Bytes 6 to 11 of an Ethernet frame are the source MAC, and the network header follows the
    // 14-byte Ethernet header. Rows share this one message through msg_from_a, so it must be
    // linked up before the first row runs.
    memcpy(frame + 6, kSupA, 6);
    pak.mac_start = frame;
    pak.network_start = frame + 14;
    msg.pak = &pak;

    double bare = bench::bare_call_us(kRounds);
    printf("bare data-path call (op 54): %.2f us\n", bare);

    for (const row &r : rows()) {
        if (r.prepare != nullptr) r.prepare();
        // Cleared only after prepare, whose own data-path calls, such as attaching missing ports,
        // must not count towards the row.
        calls = 0;
        answers = answer_bytes = 0;
        double us = r.run();
        uint64_t c = calls;
        // With 512 entries, 5120 us and a bare call of 2 us, this prints 5.1 ms, 10.0 us per entry
        // and 5.0 bare calls.
        printf("%s: %.1f ms; per entry %.1f us, %.2f data-path calls (%.1f bare calls)", r.name, us / 1000,
               us / r.entries, (double)c / r.entries, us / r.entries / bare);
        if (answers != 0) printf("; %u answer(s), %u bytes", answers, answer_bytes);
        printf("\n");
    }
    printf("records left: %u\n", attach_list_num);

    bench::host_stop();
    return 0;
}
