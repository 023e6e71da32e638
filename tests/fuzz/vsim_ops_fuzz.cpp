// libFuzzer target for the buffers that the agent hands the zone operations
// (338, 339, 340, 341, 350, 375, 377, 395, 396), over the real data path with
// the zone table started and a few ports: access and trunk ports that a
// record can name as members or as a service VM's inside or outside port.
// Each buffer lies in a block of exactly the size the call interface gives
// the handler (the 3,104-byte zone record for 338, 339 and 350), so a read or
// write past it is a finding, and so is a zone count that differs from the
// zones in use; the zones and port markings the inputs make stay for the
// next ones.
//
// Input: a selector byte (mod 9), a little-endian u32 argument (the
// operation's argument: the previous zone id of 350, the LTL of 375 and 377),
// then that many bytes of the buffer (the rest zero).
#include <cstdint>
#include <cstring>
#include <memory>

#include "dp_fuzz_start.h"
#include "kr_bytes.h"
#include "krporttable.h"
#include "krvsim.h"

namespace {

constexpr uint32_t kFirst = 50, kPorts = 6;

void start()
{
    dp_fuzz_start("vsim_ops_fuzz", "vsim");
    if (kr_vsim_init() != 0) dp_fuzz_fail("the zone table could not start");
    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_VIRT);
    for (uint32_t p = 0; p < kPorts; p++) {
        if (kr_create_port(kFirst + p, type) != 0) dp_fuzz_fail("a virtual port could not be made");
        kr_port_entry_t *e = kr_get_valid_port_entry(kFirst + p);
        // Two trunks, so that the service VMs' and members' VLAN walks run.
        e->port_mode = p % 3 == 2 ? KR_PORT_MODE_TRUNK : KR_PORT_MODE_ACCESS;
        e->native_vlan = 10;
        e->mac[5] = (uint8_t)(kFirst + p);
    }
}

struct Row {
    uint32_t size;
    uint32_t (*run)(uint32_t arg, uint8_t *buf);
};

const Row kRows[] = {
    {KR_VZONE_REC_SIZE, [](uint32_t a, uint8_t *b) { return kr_vsim_insert_vzone_entry(a, b); }},
    {KR_VZONE_REC_SIZE, [](uint32_t a, uint8_t *b) { return kr_vsim_modify_vzone_entry(a, b); }},
    {KR_VZONE_DELETE_REC_SIZE, [](uint32_t a, uint8_t *b) { return kr_vsim_delete_vzone_entry(a, b); }},
    {1, [](uint32_t, uint8_t *) { return kr_vsim_cleanup(); }},
    {KR_VZONE_REC_SIZE, [](uint32_t a, uint8_t *b) { return kr_vsim_get_next_vzone(a, b); }},
    {KR_VZONE_SVM_INFO_SIZE, [](uint32_t a, uint8_t *b) { return kr_vsim_get_svm_info(a, b); }},
    {KR_VZONE_IS_SVM_SIZE, [](uint32_t a, uint8_t *b) { return kr_vsim_is_vsim_port_lltl(a, b); }},
    {KR_VZONE_PC_REC_SIZE,
     [](uint32_t a, uint8_t *b) { return (uint32_t)kr_vsim_remove_pc(a, reinterpret_cast<const uint32_t *>(b)); }},
    {KR_VZONE_APPEND_REC_SIZE, [](uint32_t a, uint8_t *b) { return kr_vsim_add_member_ltl_to_vzone(a, b); }},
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
    std::unique_ptr<uint8_t[]> buf(new uint8_t[row.size]());
    memcpy(buf.get(), data + 5, n < row.size ? n : row.size);
    (void)row.run(arg, buf.get());
    uint32_t zones = 0;
    for (const kr_vzone_t *z : vzone_table) zones += z != nullptr && z->vzone_id != 0 ? 1 : 0;
    if (zones > KR_VZONE_MAX_ZONES) dp_fuzz_fail("more zones in use than the table allows");
    if (zones != kr_num_vzones) dp_fuzz_fail("the zone count differs from the zones in use");
    dp_fuzz_check_returned(before, "a packet was left alive or freed twice");
    return 0;
}
