// A running host with the agent corvald and supervisor test peers behind its
// uplink, for tests of the host joining its supervisors.
//
// The host's uplink vmnic0 has no backend: what the switch sends out of it is
// collected through the host's control socket and handed to every peer, and
// what a peer sends is injected into it. The agent's device port (LTL 8) and
// the uplink (LTL 17) are access ports of the control VLAN 3969, as the port
// agent makes them, and it is their system VLAN, as the host's port profiles
// make it, so that they keep it through the module's resets. The data path holds peer MACs as the primary and
// secondary supervisor MACs before the agent starts, as the supervisor
// settings would. No root is needed; everything runs on the test's thread.
//
//   sup_host h;                                  // host, switch, domain 42, card 5
//   auto &a = h.add_peer(mac_a);                 // the primary supervisor
//   h.start_agent();                             // corvald -f -d agent 1, link up
//   ASSERT_TRUE(h.join(a));                      // node-id request answered, slot 5
//   auto r = h.heartbeat(a);                     // one heartbeat and its answer
//   ASSERT_TRUE(h.insert(a));                    // insertion start and end answered
//
// Waits poll with deadlines in seconds (the agent's node-id timer ticks every
// 5 s of the agent's wall clock).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "running_host.h"
#include "sup_session.h"

namespace suptest {

using sup_link::bytes;
using sup_link::mac_t;
using sup_link::sup_session;

constexpr uint32_t DOMAIN = 42, CARD = 5, CONTROL_VLAN = 3969;

inline std::string hex(const bytes &b)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

inline bytes unhex(const std::string &s)
{
    bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    return b;
}

inline std::string mac_text(const mac_t &m)
{
    char t[18];
    snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

class sup_host {
public:
    explicit sup_host(const char *prefix = "suphost", const std::vector<std::string> &host_args = {})
        : host_(prefix, host_args)
    {
        // A host that does not come up says why, for a run nobody can repeat.
        auto fail = [&](const std::string &why) {
            fprintf(stderr, "sup_host: not ready: %s\n", why.c_str());
        };
        if (!host_.ready()) { fail("vmkhost did not get ready"); return; }
        if (kr_dpa_api_init() != 0) { fail("no data path device"); return; }
        for (const char *cmd : {"portset create dvs0", "port add dvs0 uplink vmnic0 speed 10000 link up",
                                "port connect vmnic0", "port up vmnic0"}) {
            const std::string said = host_.ctl(cmd);
            if (said.find("error") != std::string::npos) { fail(std::string(cmd) + ": " + said); return; }
        }
        // The control VLAN's bridge domain with the agent's device port and the uplink.
        std::vector<uint8_t> bd(172, 0);
        kr_put_le16(&bd[4], CONTROL_VLAN);
        kr_put_le16(&bd[6], 1);
        kr_put_le32(&bd[32], CONTROL_VLAN);
        if (kr_dpa_call_indirect1(4, 0, 3, bd.data(), (uint32_t)bd.size(), nullptr) != 0) {
            fail("the control VLAN's bridge domain");
            return;
        }
        std::string said;
        if (!eventually([&] {
                said = krtest::run(std::string(KR_PORT_AGENT) + " --root " + host_.root() + " access --system " +
                                   std::to_string(CONTROL_VLAN) + " 8 17 2>&1");
                return said == "8 ltl 8\n17 ltl 17\n";
            })) {
            fail("kr_port_agent access: " + said);
            return;
        }
        // The tunnel's external port (LTL 10) leaves the control VLAN for one
        // of its own, as the switch text's control VLAN line takes it: in one
        // VLAN with its internal port (LTL 9) it would tunnel the flooded
        // frames back into the VLAN they came from.
        const std::string text = "control-vlan " + std::to_string(CONTROL_VLAN + 1) + ";profile sup-test access 1";
        std::string hex_text;
        for (unsigned char c : text) {
            static const char d[] = "0123456789abcdef";
            hex_text += d[c >> 4];
            hex_text += d[c & 15];
        }
        if (const std::string said = host_.ctl("switch-config dvs0 " + hex_text); said != "ok\n") {
            fail("switch-config: " + said);
            return;
        }
        uint8_t w[4];
        kr_put_le32(w, DOMAIN);
        if (kr_dpa_call_indirect1(64, 0, 2, w, 4, nullptr) != 0) { fail("the switch domain"); return; }
        kr_put_le32(w, CARD);
        if (kr_dpa_call_indirect1(55, 0, 2, w, 4, nullptr) != 0) { fail("the card number"); return; }
        ready_ = true;
    }
    ~sup_host()
    {
        stop_agent();
        // The agent's output sits beside the root, which the host removes.
        unlink((root() + ".agent").c_str());
        kr_dpa_api_exit();
    }
    sup_host(const sup_host &) = delete;
    sup_host &operator=(const sup_host &) = delete;

    bool ready() const { return ready_; }
    krtest::running_host &host() { return host_; }
    const std::string &root() const { return host_.root(); }

    // A supervisor behind the uplink. The first two 'known' ones become the
    // primary and secondary supervisor MACs of the data path (before the
    // agent starts); another station is not known.
    sup_session &add_peer(const mac_t &mac, uint32_t node = 0x0601, uint32_t role = 0, bool known = true)
    {
        sup_session::settings s;
        s.link.mac = mac;
        s.link.node = node;
        s.link.domain = DOMAIN;
        s.role = role;
        peers_.push_back(std::make_unique<sup_session>(s, [this](const bytes &f) { return inject(f); }));
        uint8_t m[6];
        memcpy(m, mac.data(), 6);
        if (known && known_ == 0) kr_dpa_call_indirect1(400, 0, 3, m, 6, nullptr);
        if (known && known_ == 1) kr_dpa_call_indirect1(402, 0, 3, m, 6, nullptr);
        if (known) known_++;
        return *peers_.back();
    }

    // corvald -f with the agent's traces on; true once its link is up. With
    // 'netns' it runs in that network namespace (ip netns add), as the host's
    // own stack would be the one behind a vmknic there.
    bool start_agent(const std::vector<std::string> &extra = {"-d", "agent", "1"}, const std::string &netns = "")
    {
        std::vector<std::string> args = {KR_CORVALD, "-f"};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::string ns_path = netns.empty() ? "" : "/var/run/netns/" + netns;
        fflush(stdout);   // the child's redirection would write out what is buffered
        agent_ = fork();
        if (agent_ == 0) {
            FILE *f = freopen((root() + ".agent").c_str(), "w", stdout);
            (void)f;
            dup2(1, 2);
            if (!ns_path.empty()) {
                int fd = open(ns_path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
                    printf("cannot enter network namespace %s\n", ns_path.c_str());
                    _exit(126);
                }
            }
            std::vector<char *> argv;
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        // Up once it listens to the host's events for good.
        return eventually([&] {
            for (int i = 0; i < 3; i++) {
                if (host_.ctl("event 0 0") != "ok\n1\n") return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return agent_alive();
        }, 30);
    }
    pid_t agent_pid() const { return agent_; }
    bool agent_alive() const { return agent_ > 0 && waitpid(agent_, nullptr, WNOHANG) == 0; }
    // SIGTERM; the agent's exit code, -1 when it had to be killed.
    int stop_agent()
    {
        if (agent_ <= 0) return -1;
        kill(agent_, SIGTERM);
        int code = -1;
        for (int i = 0; i < 200; i++) {
            int st = 0;
            if (waitpid(agent_, &st, WNOHANG) == agent_) {
                code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (code == -1) {
            kill(agent_, SIGKILL);
            waitpid(agent_, nullptr, 0);
        }
        agent_ = -1;
        return code;
    }
    // SIGKILL, as a crash leaves it: true once it is gone.
    bool kill_agent()
    {
        if (agent_ <= 0) return false;
        kill(agent_, SIGKILL);
        waitpid(agent_, nullptr, 0);
        agent_ = -1;
        return true;
    }
    std::string agent_log() const { return krtest::read_file(root() + "/var/log/corvald.log"); }
    // The agent's log statements, as it forwards them to the data path's
    // log ring (hasbel show all).
    std::string agent_messages() const { return krtest::run(std::string(KR_HASBEL) + " show all 2>&1"); }

    // Sees every frame that left the uplink, before the peers do.
    std::function<void(const bytes &)> tap;

    // Hands every frame that left the uplink since the last look to the peers.
    void pump()
    {
        std::string out = host_.ctl("port collect vmnic0");
        for (const std::string &line : krtest::lines(out)) {
            size_t sp = line.rfind(' ');
            if (sp == std::string::npos || line.compare(0, 2, "ok") == 0) continue;
            // A busy host's "no answer" is no frame.
            if (line.find_first_not_of("0123456789abcdef", sp + 1) != std::string::npos) continue;
            bytes f = unhex(line.substr(sp + 1));
            if (f.size() < 14) continue;
            if (tap) tap(f);
            for (auto &p : peers_) p->on_frame(f);
        }
    }

    // Pumps until 'f' holds or 'seconds' pass.
    bool until(const std::function<bool()> &f, int seconds = 20)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (true) {
            pump();
            if (f()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Waits for the module's next node-id request to 'p' and answers it; true
    // once the module took the slot (its first heartbeat is answered).
    bool join(sup_session &p, uint32_t slot = CARD)
    {
        p.nodeid_requests.clear();
        p.announce();
        if (!until([&] { return !p.nodeid_requests.empty(); }, 20)) return false;
        p.send_nodeid_resp(slot, p.nodeid_requests.back().uuid);
        // The response has no answer; the record shows in the next heartbeat's.
        return until([&] {
            uint64_t id = p.send_heartbeat({int(slot)});
            return until([&] { return p.take_heartbeat_resp(id).has_value(); }, 2);
        }, 10);
    }

    // One heartbeat naming 'slot' and its answer within 'seconds' (none when
    // the module gave none).
    std::optional<sup_peer::heartbeat_resp> heartbeat(sup_session &p, uint32_t slot = CARD, int seconds = 3)
    {
        uint64_t id = p.send_heartbeat({int(slot)});
        std::optional<sup_peer::heartbeat_resp> r;
        until([&] { return (r = p.take_heartbeat_resp(id)).has_value(); }, seconds);
        return r;
    }

    // Insertion start and end, both answered.
    bool insert(sup_session &p, uint32_t timed_out = 0)
    {
        p.send_modins_start();
        if (!until([&] { return p.answers.size() > 0 && p.take_modins_resp(sup_link::OPC_MODINS_START); }, 10))
            return false;
        p.send_modins_end(timed_out);
        return until([&] { return p.take_modins_resp(sup_link::OPC_MODINS_END).has_value(); }, 10);
    }

    // The data path's heartbeat indicator (0 while the module is headless).
    int dp_heartbeat()
    {
        uint8_t w[4] = {};
        if (kr_dpa_call_indirect1(193, 0, 1, w, 4, nullptr) != 0) return -1;
        return int(kr_get_le32(w));
    }
    int card_number()
    {
        uint8_t w[4] = {};
        if (kr_dpa_call_indirect1(54, 0, 1, w, 4, nullptr) != 0) return -1;
        return int(kr_get_le32(w));
    }

private:
    static bool eventually(const std::function<bool()> &f, int seconds = 15)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (f()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return f();
    }
    bool inject(const bytes &f) { return host_.ctl("port inject vmnic0 " + hex(f)).compare(0, 2, "ok") == 0; }

    krtest::running_host host_;
    bool ready_ = false;
    pid_t agent_ = -1;
    int known_ = 0;
    std::vector<std::unique_ptr<sup_session>> peers_;
};

}  // namespace suptest
