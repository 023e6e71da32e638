// libFuzzer target for the buffers that the agent hands the overlay's
// operations (612 to 615, 626, 636, 637, 719 to 721, 728, 729, 752, 753) over
// the real data path with the overlay started, three segment bridge domains,
// a VLAN domain and four ports listed as encapsulation interfaces. Each
// buffer lies in a block of exactly the size the call interface gives the
// handler, so a read or write past it is a finding; the VTEPs, addresses and
// sequence numbers the inputs leave stay for the next ones. After each input
// the active table must be contiguous and every active slot's address known.
//
// Input: a selector byte (mod 14), a little-endian u32 argument (the LTL,
// domain or count), then the buffer: the counted operation gets the rest as it
// is, the others that many bytes of their record (the rest zero).
#include <cstdint>
#include <cstring>
#include <memory>

#include "dp_fuzz_start.h"
#include "kr_bytes.h"
#include "krbd.h"
#include "krheap.h"
#include "krlisp.h"
#include "krporttable.h"

namespace {

constexpr uint32_t kFirst = 100, kXfaces = 4;

void start()
{
    dp_fuzz_start("overlay_ops_fuzz", "overlay");
    if (kr_lisp_init() != 0) dp_fuzz_fail("the overlay could not start");
    for (uint32_t i = 0; i < 4; i++) {
        kr_bd_info_t r{};
        r.vdc = 1;
        r.swbd = 10 + i;
        r.segment_id = 5000 + i;
        r.vlan = i == 3 ? 20 : 0;
        r.bd_type = i == 3 ? KR_BD_TYPE_VLAN : KR_BD_TYPE_SEGMENT;
        r.segment_mode = i == 0 ? 0 : 1;
        if (kr_create_bd_info(KR_BD_CREATOR_AGENT, &r) != 0) dp_fuzz_fail("a bridge domain could not be made");
    }
    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_VIRT);
    // Ports listed as interfaces without the host's NICs behind them, up and
    // without addresses: operation 612 makes them active.
    for (uint32_t p = 0; p < kXfaces + 1; p++) {
        if (kr_create_port(kFirst + p, type) != 0) dp_fuzz_fail("a virtual port could not be made");
        kr_get_valid_port_entry(kFirst + p)->automac_learning_disable = 1;
        if (p == kXfaces) continue;
        auto *x = static_cast<kr_l2lisp_xface_t *>(kr_heap_alloc(kr_datapath_heap, sizeof(kr_l2lisp_xface_t)));
        if (x == nullptr) dp_fuzz_fail("no interface record");
        memset(x, 0, sizeof *x);
        x->ltl = kFirst + p;
        x->state = 1;
        x->next = kr_l2lisp_xfaces;
        if (x->next != nullptr) x->next->prev = x;
        kr_l2lisp_xfaces = x;
        kr_l2lisp_num_xfaces++;
    }
}

struct Row {
    uint32_t size;   // 0: counted
    uint32_t (*run)(uint32_t arg, uint8_t *buf, uint32_t *len);
};

const Row kRows[] = {
    {KR_L2LISP_SET_IP_SIZE, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_l2lisp_set_xface_ip(a, b); }},
    {4, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_get_next_l2lisp_xface(a, b); }},
    {KR_L2LISP_XFACE_INFO_SIZE, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_get_l2lisp_xface_info(a, b); }},
    {KR_L2LISP_STATS_SIZE, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_l2lisp_get_port_stats(a, b); }},
    {4, [](uint32_t a, uint8_t *b, uint32_t *) { return (uint32_t)kr_l2lisp_set_interface(a, b); }},
    {4, [](uint32_t a, uint8_t *b, uint32_t *) {
         uint8_t out[KR_L2LISP_STATS_SIZE];
         return kr_l2lisp_get_port_bd_stats(a, b, out);
     }},
    {KR_L2LISP_ENCAP_INFO_SIZE, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_l2lisp_get_encap_info(a, b); }},
    {KR_VTEP_REC_SIZE, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_vtep_get_next(a, b); }},
    {KR_VTEP_REC_SIZE, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_vtep_list_add_entry(a, b); }},
    {KR_VTEP_REC_SIZE, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_vtep_list_remove_entry(a, b); }},
    {4, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_vtep_list_set_dirty(a, b); }},
    {4, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_remove_dirty_vteps(a, b); }},
    {0, [](uint32_t a, uint8_t *b, uint32_t *l) { return kr_increment_vtep_bd_dsn_batched(a, b, l); }},
    {0, [](uint32_t a, uint8_t *, uint32_t *) { return kr_increment_vtep_bd_dsn(a); }},
};
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];

void check_table(void)
{
    const uint32_t n = l2lisp_num_act_xfaces;
    if (n > KR_L2LISP_MAX_ACT_XFACES) dp_fuzz_fail("more than four active interfaces");
    for (uint32_t i = 0; i < KR_L2LISP_MAX_ACT_XFACES; i++) {
        const kr_l2lisp_act_xface_t &s = kr_l2lisp_act_xfaces[i];
        if (i < n && (s.ltl == 0 || s.ip == 0)) dp_fuzz_fail("an active slot without its port or address");
        if (i >= n && (s.ltl != 0 || s.ip != 0)) dp_fuzz_fail("a slot past the count still filled");
        if ((kr_l2lisp_perbd_xface_stats[i] != nullptr) && i >= n) dp_fuzz_fail("a counter block past the count");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        start();
        started = true;
    }
    if (size < 5) return 0;
    const Row &row = kRows[data[0] % kRowCount];
    const uint32_t arg = kr_get_le32(data + 1);
    const size_t n = size - 5;
    const size_t len = row.size != 0 ? row.size : n;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[len != 0 ? len : 1]());
    memcpy(buf.get(), data + 5, n < len ? n : len);
    uint32_t count = (uint32_t)len;
    row.run(arg, row.size != 0 || len != 0 ? buf.get() : nullptr, &count);
    check_table();
    return 0;
}
