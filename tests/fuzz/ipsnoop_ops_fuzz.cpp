// libFuzzer target for the buffers that the agent and the tools hand IP
// snooping's operations: the tag records (709), the binding export and aging
// buffers (329, 330) and the IP database's records (432, 433, 751), over the
// real data path with ports, bindings and learnt addresses. Each buffer lies
// in a block of exactly the size the call interface gives the handler, so a
// read or write past it is a finding; after every input each data-path heap
// block is back.
//
// Input: a selector byte (mod 6: 709, 329, 330, 433, 751, 432), then the
// buffer; the counted operations get the rest as it is, the others that
// many bytes of their record (the rest zero).
#include <cstdint>
#include <cstring>
#include <memory>

#include "dp_fuzz_start.h"
#include "kr_bytes.h"
#include "krdhcps.h"
#include "krdhcps_binding_table.h"
#include "kripdb.h"
#include "krporttable.h"
#include "krwqs.h"

namespace {

constexpr uint32_t kFirst = 50, kPorts = 6;

void refill()
{
    vmk_SpinlockLock(dhcps_bt_lock);
    for (uint32_t i = 0; i < 24; i++) {
        kr_dhcps_be_t be{};
        const uint8_t ip[4] = {10, 7, 0, (uint8_t)i};
        memcpy(&be.ip_addr, ip, 4);
        be.vlan = (uint16_t)(10 + i % 3);
        const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x10, 0x00, (uint8_t)i};
        memcpy(be.mac, mac, 6);
        be.lltl = kFirst + i % kPorts;
        be.lease = i % 4 == 0 ? 0xFFFFFFFF : 1 + i;
        be.type = i % 5 == 0 ? 2 : 1;
        kr_dhcps_binding_entry_insert(&kr_dhcp_bt, &be, 0, nullptr);
    }
    vmk_SpinlockUnlock(dhcps_bt_lock);
}

void start()
{
    dp_fuzz_start("ipsnoop_ops_fuzz", "ipsnoop");
    if (kr_dhcps_init() != 0 || kr_ipdb_init() != 0 || kr_wqs_init() != 0) dp_fuzz_fail("IP snooping could not start");
    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_VIRT);
    for (uint32_t p = 0; p < kPorts; p++)
        if (kr_create_port(kFirst + p, type) != 0) dp_fuzz_fail("a virtual port could not be made");
    for (uint32_t i = 0; i < 30; i++) {
        kr_ipdb_entry_t r{};
        r.ip_addr = 0x0A080000 + i * 7;
        r.ltl = kFirst + i % kPorts;
        r.bd = 10 + i % 2;
        kr_ipdb_learn_ip(&r);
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
    if (size < 1) return 0;
    if (kr_dhcp_bt.cur_cnt < 8) refill();
    const dp_fuzz_held_t before = dp_fuzz_held();
    const uint8_t sel = data[0] % 6;
    const size_t n = size - 1;
    if (sel <= 2) {
        // Counted: the handler is told the buffer's length.
        std::unique_ptr<uint8_t[]> buf(new uint8_t[n != 0 ? n : 1]);
        memcpy(buf.get(), data + 1, n);
        uint32_t len = (uint32_t)n;
        if (sel == 0) kr_wqs_sxp_set_sgt(0, buf.get(), &len);
        else if (sel == 1) kr_dhcps_bulk_export_bind_table(0, buf.get(), &len);
        else kr_dhcps_bt_age(0, buf.get(), &len);
    } else {
        const size_t rec = sel == 4 ? KR_IPDB_PORT_TABLE_SIZE : KR_IPDB_RECORD_SIZE;
        std::unique_ptr<uint8_t[]> buf(new uint8_t[rec]());
        memcpy(buf.get(), data + 1, n < rec ? n : rec);
        uint32_t len = (uint32_t)rec;
        if (sel == 3) kr_ipdb_get_next_ip_table_entry(0, buf.get());
        else if (sel == 4) kr_ipdb_get_port_table(0, buf.get(), &len);
        else kr_ipdb_get_ip_table_info(0, buf.get());
    }
    dp_fuzz_check_returned(before, "a packet was left alive or freed twice");
    return 0;
}
