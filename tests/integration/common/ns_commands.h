// The supervisor's configuration commands (sup_cmds.h, what
// supervisor_config hands a serving supervisor) run by the peer of a
// netns_ports host, so that a test configures the host as a user does:
//
//   krtest::ns_commands sc(n);
//   ASSERT_EQ(sc("segment add 5100 id 6600 vteps 10.214.0.3"), "");
//   ASSERT_EQ(sc("port vm1 segment 5100"), "");
//
// A port is named as the supervisor knows it: vmN or vmN.eth0, vmkN, an
// uplink vmnicN. Link with sup_cmds.
#pragma once

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "netns_ports.h"
#include "sup_cmds.h"

namespace krtest {

class ns_commands : public sup_cmds::link {
public:
    using bytes = sup_cmds::bytes;

    explicit ns_commands(netns_ports &n) : n_(n) {}

    // One command line: "" when the module took every step, else the
    // command's exit code and what it printed.
    std::string operator()(const std::string &line)
    {
        std::istringstream in(line);
        std::vector<std::string> argv;
        for (std::string w; in >> w;) argv.push_back(w);
        std::string out;
        const int rc = sup_cmds::run(argv, this, &out);
        return rc == 0 ? "" : line + ": exit " + std::to_string(rc) + "\n" + out;
    }

    std::optional<bytes> request(uint32_t opcode, const bytes &payload) override
    {
        const uint32_t token = send(opcode, payload);
        std::optional<bytes> got;
        n_.until([&] { return (got = take(opcode, token)).has_value(); }, 10);
        return got;
    }
    uint32_t send(uint32_t opcode, const bytes &payload) override
    {
        // Tokens of their own, apart from netns_ports's requests.
        const uint32_t token = 0x30000000 | (++token_ & 0x0FFFFFFF);
        n_.sup().send_raw(opcode, payload, token);
        return token;
    }
    std::optional<bytes> take(uint32_t opcode, uint32_t token) override
    {
        std::vector<sup_link::sup_session::answer> &as = n_.sup().answers;
        for (size_t k = 0; k < as.size(); k++) {
            if (as[k].opcode != opcode || (token != 0 && (as[k].rr_token & 0x7FFFFFFF) != token)) continue;
            bytes p = as[k].payload;
            as.erase(as.begin() + long(k));
            return p;
        }
        return std::nullopt;
    }
    uint32_t if_index(const std::string &port) override
    {
        for (const ns_port &p : n_.ports()) {
            const std::string vm = p.name.substr(0, p.name.find('.'));
            if (port == p.name || port == vm || port == p.mac) return p.ifindex;
        }
        return 0;
    }
    uint8_t port_class(const std::string &port) override
    {
        for (const ns_port &p : n_.ports()) {
            const std::string vm = p.name.substr(0, p.name.find('.'));
            if (port != p.name && port != vm && port != p.mac) continue;
            if (p.uplink) return sup_cmds::PORT_UPLINK;
            return p.name.rfind("vmk", 0) == 0 ? sup_cmds::PORT_VMKNIC : sup_cmds::PORT_VM;
        }
        return 0;
    }
    void wait(int ms) override
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        n_.until([&] { return std::chrono::steady_clock::now() >= end; }, ms / 1000 + 1);
    }

private:
    netns_ports &n_;
    uint32_t token_ = 0;
};

}  // namespace krtest
