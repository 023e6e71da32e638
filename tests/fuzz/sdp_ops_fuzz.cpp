// libFuzzer target for the buffers that the agent hands the service data
// path's operations (454, 456, 458, 459, 552, 564, 575, 606, 697 to 699, 702)
// and for the ARP cache's notifications 25 and 26 with their cookie, over the
// real data path with the service data path started and a few ports (the
// notifications' handlers are called as the notification service calls them). Each
// buffer lies in a block of exactly the size the call interface gives the
// handler, so a read or write past it is a finding; the nodes, paths and
// bindings the inputs make stay for the next ones.
//
// Input: a selector byte (mod 14), a little-endian u32 argument (the
// operation or index), then the buffer: the counted operations get the rest
// as it is, the others that many bytes of their record (the rest zero).
#include <cstdint>
#include <cstring>
#include <memory>

#include "dp_fuzz_start.h"
#include "kr_bytes.h"
#include "krporttable.h"
#include "krsdp.h"

namespace {

constexpr uint32_t kFirst = 50, kPorts = 4;

void start()
{
    dp_fuzz_start("sdp_ops_fuzz", "sdp");
    if (kr_vns_sdp_init() != 0) dp_fuzz_fail("the service data path could not start");
    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_VIRT);
    for (uint32_t p = 0; p < kPorts; p++)
        if (kr_create_port(kFirst + p, type) != 0) dp_fuzz_fail("a virtual port could not be made");
}

struct Row {
    uint32_t size;   // 0: counted
    uint32_t (*run)(uint32_t arg, uint8_t *buf, uint32_t *len);
};

const Row kRows[] = {
    {KR_VNS_SET_REC_SIZE, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_vns_sdp_set(a, b); }},
    {KR_VNS_PPCFG_SIZE, [](uint32_t a, uint8_t *b, uint32_t *) { return (uint32_t)kr_vns_sdp_ppcfg(a, b); }},
    {KR_VNS_INFO_SIZE, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_vns_sdp_get_info(a, b); }},
    {KR_VNS_VSN_INFO_SIZE, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_vns_sdp_get_vsn_info(a, b); }},
    {KR_VNS_ORGCFG_SIZE, [](uint32_t a, uint8_t *b, uint32_t *) { return (uint32_t)kr_vns_sdp_orgcfg(a, b); }},
    {0, [](uint32_t a, uint8_t *b, uint32_t *l) { return vns_sdp_get_pktstats(a, b, l); }},
    {0, [](uint32_t a, uint8_t *b, uint32_t *l) { return kr_vns_sdp_get_genericdata(a, b, l); }},
    {KR_VNS_PING_REQ_SIZE, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_vns_sdp_vsn_ping_op(a, b); }},
    {KR_VNS_VSN_CFG_SIZE, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_vns_sdp_vsn_cfg(a, b); }},
    {KR_VNS_SVCPATH_CFG_SIZE, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_vns_sdp_svcpath_cfg(a, b); }},
    {KR_VNS_PROBE_REQ_SIZE, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_vns_sdp_vsn_version_probe(a, b); }},
    {KR_VNS_SVCPATH_INFO_SIZE, [](uint32_t a, uint8_t *b, uint32_t *) { return kr_vns_get_svcpath_info(a, b); }},
    // The notifications' handlers, as the notification service calls them.
    {KR_ARP_NOTIFY_SIZE, [](uint32_t, uint8_t *b, uint32_t *) { return (kr_vns_sdp_arp_entry_resolved(b), 0u); }},
    {KR_ARP_NOTIFY_SIZE, [](uint32_t, uint8_t *b, uint32_t *) { return (kr_vns_sdp_arp_entry_deleted(b), 0u); }},
};
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];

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
    const dp_fuzz_held_t before = dp_fuzz_held();
    const size_t len = row.size != 0 ? row.size : n;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[len != 0 ? len : 1]());
    memcpy(buf.get(), data + 5, n < len ? n : len);
    uint32_t count = (uint32_t)len;
    const uint32_t rc = row.run(arg, buf.get(), &count);
    if (row.size == 0 && rc == 0 && count > len) dp_fuzz_fail("a counted answer longer than its buffer");
    dp_fuzz_check_returned(before, "a packet was left alive or freed twice");
    return 0;
}
