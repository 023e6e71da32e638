// A tunnel module that only records what the data path tells it: the hook
// table is registered while the recorder lives, and each call is kept as
// {forwarder, argument}.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "krstun_hooks.h"

namespace ports_test {

class StunRecorder {
public:
    using Call = std::pair<std::string, std::string>;
    StunRecorder()
    {
        calls().clear();
        kr_stun_hooks_t hooks{};
        hooks.set_domain_id = [](uint32_t id) { return record("dravik_stun_set_domain_id", std::to_string(id)); };
        hooks.set_cp_aipc_mac_addr = [](const uint8_t *m) { return record("switch_cmd_stun_set_cp_aipc_mac", mac(m)); };
        hooks.set_cp_aipc_mac_addr_secondary = [](const uint8_t *m) {
            return record("switch_cmd_stun_set_cp_aipc_mac_secondary", mac(m));
        };
        hooks.set_l3control_if = [](const char *name) {
            record("dravik_stun_set_l3control_if", name != nullptr ? name : "(none)");
        };
        switch_cmd_stun_register_hooks(&hooks);
    }
    ~StunRecorder() { switch_cmd_stun_clear_registered_hooks(); }
    StunRecorder(const StunRecorder &) = delete;
    StunRecorder &operator=(const StunRecorder &) = delete;

    static std::vector<Call> &calls()
    {
        static std::vector<Call> c;
        return c;
    }
    // The arguments of the calls of 'name', in order.
    static std::vector<std::string> details(const std::string &name)
    {
        std::vector<std::string> out;
        for (const Call &c : calls())
            if (c.first == name) out.push_back(c.second);
        return out;
    }

private:
    static int record(const char *name, const std::string &arg)
    {
        calls().emplace_back(name, arg);
        return 0;
    }
    static std::string mac(const uint8_t *m)
    {
        char text[18];
        snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
        return text;
    }
};

}  // namespace ports_test
