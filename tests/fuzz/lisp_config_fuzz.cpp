// libFuzzer target for the buffers that the agent hands the LISP
// configuration's operations (434 to 440, 444, 472, 473, 488, 489, 495, 496,
// 508, 509), for the map cache's operations (441's cache messages, 460's
// lookup and walk, 471's deletes, 482's registration, 485's ageing) and for
// the IP database's notices the map cache takes, over the
// real data path with the overlay and the IP database started, LISP ports
// and a locator interface. Each buffer lies in a block of exactly the size
// the call interface gives the handler, so a read or write past it is a
// finding; the configuration and mappings the inputs leave stay for the
// next ones. After each input the map cache's count, its trie's data nodes
// and its used slots must agree, within the limit.
//
// Input: a selector byte (mod 24), a little-endian u32 argument, then the
// buffer: the counted operation gets the rest as it is, the others that many
// bytes of their record (the rest zero).
#include <cstdint>
#include <cstring>
#include <memory>

#include "dp_fuzz_start.h"
#include "kr_bytes.h"
#include "krbd.h"
#include "kripdb.h"
#include "krlisp.h"
#include "krlisp_ctrl.h"
#include "krlisp_mapcache.h"
#include "krporttable.h"

namespace {

constexpr uint32_t kFirst = 100, kPorts = 4, kUplink = 20;

void start()
{
    dp_fuzz_start("lisp_config_fuzz", "lisp");
    if (kr_ipdb_init() != 0) dp_fuzz_fail("the IP database could not start");
    if (kr_lisp_init() != 0) dp_fuzz_fail("the overlay could not start");
    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_VIRT);
    for (uint32_t p = 0; p < kPorts; p++)
        if (kr_create_port(kFirst + p, type) != 0) dp_fuzz_fail("a virtual port could not be made");
    kr_put_le32(type, KR_PORT_TYPE_PHYS);
    if (kr_create_port(kUplink, type) != 0) dp_fuzz_fail("an uplink could not be made");
}

struct Row {
    uint32_t size;   // 0: counted
    uint32_t (*run)(uint32_t arg, uint8_t *buf, uint32_t *len);
};

const Row kRows[] = {
    {0, [](uint32_t a, uint8_t *, uint32_t *) { return kr_lisp_set_enable(a); }},
    {6, [](uint32_t a, uint8_t *b, uint32_t *l) { return kr_lisp_set_rloc_ip_mac(a, b, l); }},
    {0, [](uint32_t a, uint8_t *, uint32_t *) { return kr_lisp_set_rloc_vlan(a); }},
    {0, [](uint32_t a, uint8_t *, uint32_t *) { return kr_lisp_set_rloc_defgw(a); }},
    {KR_LISP_CFG_SIZE, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_lisp_get_config(a, b); }},
    {0, [](uint32_t a, uint8_t *b, uint32_t *l) { return (uint32_t)kr_lisp_set_ipv4_port_config(a, b, l); }},
    {KR_LISP_GLOBAL_CFG_SIZE, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_lisp_set_global_config(a, b); }},
    {0, [](uint32_t a, uint8_t *, uint32_t *) { return kr_lisp_set_rloc_ltl(a % 600); }},
    {0, [](uint32_t a, uint8_t *, uint32_t *) { return kr_lisp_set_rloc_netmask(a); }},
    {KR_LISP_DPSTATS_SIZE, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_lisp_get_stats(a, b); }},
    {0, [](uint32_t a, uint8_t *, uint32_t *) { return kr_lisp_set_lisp_int_vlan(a); }},
    {0, [](uint32_t a, uint8_t *, uint32_t *) { return kr_lisp_clear_stats(a); }},
    {0, [](uint32_t a, uint8_t *, uint32_t *) { return kr_lisp_set_itr_etr_enabled(a); }},
    {0, [](uint32_t a, uint8_t *, uint32_t *) { return kr_lisp_set_ipv4_petr(a); }},
    {KR_LISP_RLOC_SIZE, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_lisp_set_rloc_ip_pool_cfg(a, b); }},
    {KR_LISP_RLOC_SIZE, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_lisp_del_rloc_ip_pool_cfg(a, b); }},
    // An IP database notice: u32 address, the argument's low bits the port and operation.
    {4, [](uint32_t a, uint8_t *b, uint32_t *) {
         kr_ipdb_notify_t n{};
         n.ip_addr = kr_get_le32(b);
         n.ltl = kFirst + a % kPorts;
         n.opcode = (uint8_t)(a >> 8);
         n.bd = (a >> 16) & 1 ? kr_vlan_primary_to_hwbd(KR_LISP_VLAN) : (a >> 17) % KR_MAX_HWBDS;
         lisp_notify_local_ip(&n);
         return 0u;
     }},
    // An address learnt by the IP database: u32 address on the argument's port and domain.
    {4, [](uint32_t a, uint8_t *b, uint32_t *) {
         kr_ipdb_entry_t r{};
         r.ip_addr = kr_get_le32(b);
         r.ltl = kFirst + a % kPorts;
         r.bd = (a >> 16) & 1 ? kr_vlan_primary_to_hwbd(KR_LISP_VLAN) : 1;
         r.mac[5] = (uint8_t)a;
         return (uint32_t)kr_ipdb_learn_ip(&r);
     }},
    // A port's state change.
    {0, [](uint32_t a, uint8_t *, uint32_t *) {
         kr_lisp_set_lisp_port_state(a & 0x3FF, a >> 16);
         return 0u;
     }},
    {KR_LISP_CACHE_OP_SIZE, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_lisp_process_cache_op(a, b); }},
    {60, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_get_lisp_mapcache(a, b); }},
    {8, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_delete_lisp_mapcache(a, b); }},
    {1, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_lisp_reg_local_eids(a, b); }},
    {1, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_age_lisp_mapcache(a, b); }},
};
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];

int count_data(pt_node *, void *arg)
{
    ++*static_cast<uint32_t *>(arg);
    return 0;
}

void check_cache(void)
{
    const lisp_mapcache_half &h = lisp_mapcache->ipv4;
    uint32_t nodes = 0, slots = 0;
    pt_walk(h.root, count_data, &nodes);
    for (lisp_lockcachetype *e : iplispcacheptr_array) slots += e != nullptr;
    if (h.count > h.limit) dp_fuzz_fail("the map cache past its limit");
    if (nodes != h.count || slots != h.count) dp_fuzz_fail("count, trie and slots disagree");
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
    check_cache();
    return 0;
}
