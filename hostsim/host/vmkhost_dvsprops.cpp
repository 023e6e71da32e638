// The management plane's writes of the switch's configuration text and the
// host-state text.
#include "vmkhost_dvsprops.h"

#include <cstdint>
#include <sstream>
#include <vector>

#include "vmkapi.h"
#include "vmksim_dvs.h"

namespace {

constexpr size_t kTextMax = 8192;   // what the switch takes, the NUL included

bool unhex(const std::string &hex, std::vector<uint8_t> &out)
{
    if (hex.size() % 2 != 0) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

}  // namespace

bool vmkhost_dvsprops_command(const std::string &cmd, const std::string &arg, std::string &out)
{
    const char *prop = cmd == "switch-config" ? "com.velmora.wyr.switch.config"
                       : cmd == "host-state"  ? "com.velmora.wyr.host.state"
                                              : nullptr;
    if (prop == nullptr) return false;
    std::istringstream in(arg);
    std::string portset, hex, extra;
    std::vector<uint8_t> text;
    if (!(in >> portset >> hex) || (in >> extra) || !unhex(hex, text)) {
        out = "error: usage: " + cmd + " PORTSET HEX\n";
        return true;
    }
    text.push_back(0);
    if (text.size() > kTextMax) {
        out = "error: text longer than " + std::to_string(kTextMax - 1) + " characters\n";
        return true;
    }
    VMK_ReturnStatus st = vmksim_DVSSwitchPropSet(portset, prop, text);
    out = st == VMK_OK ? "ok\n" : std::string("error: ") + vmk_StatusToString(st) + "\n";
    return true;
}
