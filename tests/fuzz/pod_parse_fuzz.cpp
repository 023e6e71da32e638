// libFuzzer target for the parse of a port's stored opaque data over the real
// data path: each input is a stored property text that the host hands back at
// a port's connect, parsed into the features of one of the three properties.
// A crash or a sanitizer report is a finding; the text lies in a block of
// exactly its size, so a read past it is one too.
//
// Input: a selector byte, then the rest. Selector bits 0-1 pick the property
// (0 and 3 a virtual port's config, 1 its state, 2 an uplink's config); with
// bit 2 the rest is the blob itself, which the target encodes as the host
// keeps it ("len=%7d;", base64, a zero byte), so that the record walk is
// reached more often; with bit 3 the text loses its zero byte.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dp_fuzz_start.h"
#include "krbase64.h"
#include "krpod.h"

namespace {

constexpr size_t kMaxBlob = 1100;

void start()
{
    dp_fuzz_start("pod_parse_fuzz", "pod");
    static std::vector<uint8_t> config(KRPOD_VIRT_AREA_BYTES), state(KRPOD_VIRT_AREA_BYTES),
        uplink(KRPOD_UPLINK_AREA_BYTES);
    krpod_set_prop_buf_ptrs(config.data(), state.data(), uplink.data());
    krpod_register_features();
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
    uint8_t sel = data[0];
    std::string text;
    if ((sel & 4) != 0) {
        size_t n = size - 1 < kMaxBlob ? size - 1 : kMaxBlob;
        std::string b64(4 * ((n + 2) / 3) + 1, '\0');
        int e = kr_base64_encode(b64.data(), data + 1, static_cast<int>(n));
        char prefix[16];
        snprintf(prefix, sizeof prefix, "len=%7d;", e);
        text = std::string(prefix) + std::string(b64.data(), static_cast<size_t>(e)) + std::string(1, '\0');
    } else {
        text.assign(reinterpret_cast<const char *>(data + 1), size - 1);
    }
    if ((sel & 8) != 0 && !text.empty() && text.back() == '\0') text.pop_back();
    if (text.empty()) return 0;
    std::unique_ptr<char[]> exact(new char[text.size()]);
    memcpy(exact.get(), text.data(), text.size());
    uint32_t len = static_cast<uint32_t>(text.size());
    switch (sel & 3) {
    case 1:
        krpod_state_set(300, exact.get(), len);
        break;
    case 2:
        krpod_config_set(30, exact.get(), len);
        break;
    default:
        krpod_config_set(49, exact.get(), len);
        break;
    }
    return 0;
}
