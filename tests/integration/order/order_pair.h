// The two-host order tests' exchange (host_pair.h): the second host, in a
// child process, says "ready" with what the test needs of it as NAME=VALUE
// words, then answers one order a line:
//   sc ARGS       a supervisor command on its host (ns_commands.h): "ok", or
//                 "fail" and what it printed
//   match 0|1     the scheduler's group matching off or on: "ok" or "fail"
//   keltar ARGS   keltar's output
//   port NAME     the host's counters of port NAME (vmkhostctl port show)
// Every answer is one line (a multi-line text with '|' for its line ends).
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "host_pair.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"
#include "ns_commands.h"

namespace order_test {

inline std::string one_line(std::string s)
{
    while (!s.empty() && s.back() == '\n') s.pop_back();
    for (char &c : s)
        if (c == '\n') c = '|';
    return s;
}

// The scheduler's group matching (operation 276, sub-command 3) off or on.
// No tool a user has sets it: it is only the comparison for the order
// the switch keeps with matching on.
inline bool set_matching(bool on)
{
    constexpr uint32_t OP_SET_SCHED = 276, SCHED_MATCH = 3;
    uint8_t value[8] = {uint8_t(on ? 1 : 0)};
    return kr_dpa_call_indirect1(OP_SET_SCHED, SCHED_MATCH, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, value, sizeof value,
                                 nullptr) == 0;
}

inline std::string keltar(krtest::netns_ports &n, const std::string &what)
{
    return krtest::run("KR_HOST_ROOT=" + n.host().root() + " " + KR_KELTAR + " " + what + " 2>&1");
}

// The child's side once its host is up: 'ready' (NAME=VALUE words), then
// the orders until "done" or the parent's end; 'sc' is the supervisor that
// configured the host (it remembers what it made).
inline int serve_orders(overlay_test::channel c, krtest::netns_ports &n, krtest::ns_commands &sc, const std::string &ready)
{
    c.say("ready " + ready);
    for (;;) {
        // The supervisor stays heard while the orders are awaited.
        n.until([&] { return c.readable(); }, 1);
        if (!c.readable()) continue;
        std::string l;
        if (!c.line(l) || l == "done") return 0;
        std::istringstream in(l);
        std::string what, rest;
        in >> what;
        std::getline(in >> std::ws, rest);
        if (what == "sc") {
            const std::string said = sc(rest);
            c.say(said.empty() ? "ok" : "fail " + one_line(said));
        } else if (what == "match") {
            c.say(set_matching(rest == "1") ? "ok" : "fail");
        } else if (what == "keltar") {
            c.say(one_line(keltar(n, rest)));
        } else if (what == "port") {
            c.say(one_line(n.host().host().ctl("port show " + rest)));
        } else {
            c.say("fail unknown order " + l);
        }
    }
}

// The NAME=VALUE words of a ready line; "word" holds its first word.
inline std::map<std::string, std::string> ready_words(const std::string &line)
{
    std::map<std::string, std::string> w;
    std::istringstream in(line);
    in >> w["word"];
    for (std::string kv; in >> kv;)
        if (size_t eq = kv.find('='); eq != std::string::npos) w[kv.substr(0, eq)] = kv.substr(eq + 1);
    return w;
}

}  // namespace order_test
