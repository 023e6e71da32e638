// libFuzzer target for the records that move with a virtual port (IP
// database, iSCSI, VXLAN), over the real data path with one virtual port.
// Each record lies in a block of exactly its size and its handler is told
// that the whole block is readable, so a read past it is a finding.
//
// Input: a selector byte, then the record. Selector (mod 6): 0 the IP
// database record, 1 its show form, 2 the iSCSI record, 3 the VXLAN record,
// 4 its show form, 5 a whole state property blob that the target encodes as
// the host keeps it, 6 a host configuration text as it stands, 7 a host blob
// that the target encodes as the host keeps it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dp_fuzz_start.h"
#include "kr_bytes.h"
#include "krbase64.h"
#include "krcard.h"
#include "krhost_od.h"
#include "kripdb.h"
#include "krpod.h"
#include "krpod_features.h"
#include "krporttable.h"

namespace {

constexpr uint32_t kLtl = 300;
constexpr size_t kMaxBlob = 1100;

void start()
{
    dp_fuzz_start("podrec_fuzz", "podrec");
    if (kr_ipdb_init() != 0) dp_fuzz_fail("the IP database could not start");
    static std::vector<uint8_t> config(KRPOD_VIRT_AREA_BYTES), state(KRPOD_VIRT_AREA_BYTES),
        uplink(KRPOD_UPLINK_AREA_BYTES);
    krpod_set_prop_buf_ptrs(config.data(), state.data(), uplink.data());
    krpod_register_features();
    uint8_t buf[4];
    kr_put_le32(buf, KR_PORT_TYPE_VIRT);
    if (kr_create_port(kLtl, buf) != 0) dp_fuzz_fail("the virtual port could not be made");
    kr_put_le32(buf, 5);
    kr_set_card_number(0, buf);
    static std::vector<uint8_t> host_area(KR_HOST_OD_AREA_SIZE);
    if (kr_host_od_lock_init() != 0) dp_fuzz_fail("the host opaque data could not start");
    kr_host_od_set_prop_buf_ptrs(host_area.data());
    kr_host_od_register_features();
    kr_put_le32(buf, KR_PORT_TYPE_PHYS);
    kr_create_port(17, buf);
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
    const uint8_t sel = data[0] % 8;
    const size_t n = size - 1;
    kr_ipdb_port_pod_table_cleanup(kLtl);
    if (sel == 6 || sel == 7) {
        std::string text;
        if (sel == 6) {
            text.assign(reinterpret_cast<const char *>(data + 1), n);
        } else {
            size_t m = n < 4 * kMaxBlob ? n : 4 * kMaxBlob;
            std::string b64(4 * ((m + 2) / 3) + 1, '\0');
            int e = kr_base64_encode(b64.data(), data + 1, static_cast<int>(m));
            text.assign(b64.data(), static_cast<size_t>(e));
            text.push_back('\0');
        }
        if (text.empty()) return 0;
        std::unique_ptr<char[]> exact(new char[text.size()]);
        memcpy(exact.get(), text.data(), text.size());
        kr_process_host_data(0, exact.get(), static_cast<uint32_t>(text.size()));
        return 0;
    }
    if (sel == 5) {
        size_t m = n < kMaxBlob ? n : kMaxBlob;
        std::string b64(4 * ((m + 2) / 3) + 1, '\0');
        int e = kr_base64_encode(b64.data(), data + 1, static_cast<int>(m));
        char prefix[16];
        snprintf(prefix, sizeof prefix, "len=%7d;", e);
        std::string text = std::string(prefix) + std::string(b64.data(), static_cast<size_t>(e)) + std::string(1, '\0');
        std::unique_ptr<char[]> exact(new char[text.size()]);
        memcpy(exact.get(), text.data(), text.size());
        krpod_state_set(kLtl, exact.get(), static_cast<uint32_t>(text.size()));
        return 0;
    }
    if (n < 8) return 0;
    std::unique_ptr<uint8_t[]> exact(new uint8_t[n]);
    memcpy(exact.get(), data + 1, n);
    const auto *rec = reinterpret_cast<const krpod_tlv_t *>(exact.get());
    const uint32_t len = static_cast<uint32_t>(n - 8);
    switch (sel) {
    case 0: krpod_ipdb_state_set(kLtl, rec, len); break;
    case 1: kripdb_set_internal(kLtl, rec, len, 1); break;
    case 2: krpod_iscsi_state_set(kLtl, rec, len); break;
    case 3: krpod_vxlan_state_set(kLtl, rec, len); break;
    default: krvxlan_set_internal(kLtl, rec, len, 1); break;
    }
    return 0;
}
