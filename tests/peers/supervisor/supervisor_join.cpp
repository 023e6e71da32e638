// supervisor_join: a supervisor that a host joins, speaking through the
// host's uplink by its control socket (frames that left the port are
// collected, the supervisor's are injected), so it needs no root. It answers
// the module's node-id request with a slot, heartbeats once a second,
// inserts the module, and prints each step. With --attach S it then plays
// the supervisor's side of the attach lifecycle for S seconds, heartbeating
// on: every attach, detach and update the module announces is acknowledged
// (sup_attach.h), and every port whose attach the module accepted is
// configured by one port command that enables it. With --serve it plays
// that lifecycle until SIGTERM or SIGINT and runs the configuration commands
// of supervisor_config (sup_cmds.h) that come on its control socket (--control,
// else <root>/supervisor.ctl): one at a time, each answered with its exit code
// and what it printed.
//
//   supervisor_join [--root DIR] [--port NAME] [--mac M] [--slot N] [--heartbeats N] [--timeout S] [--attach S]
//                   [--serve] [--control PATH]
//
// The root is --root, else $KR_HOST_ROOT. Exit status 0 once the module was
// inserted and answered the heartbeats after it, 1 when a step did not come
// in time, 2 for bad usage.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "running_host.h"
#include "sup_attach.h"
#include "sup_cmds.h"
#include "sup_msgs_agents.h"
#include "sup_served.h"
#include "sup_session.h"

using namespace sup_link;

namespace {

std::string root, port = "vmnic0";

std::string hex(const bytes &b)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

bool parse_mac(const char *text, mac_t *mac)
{
    unsigned v[6];
    if (sscanf(text, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return false;
    for (int i = 0; i < 6; i++) (*mac)[size_t(i)] = uint8_t(v[i]);
    return true;
}

std::string mac_text(const mac_t &m)
{
    char t[18];
    snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

void pump(sup_session &s)
{
    for (const std::string &line : krtest::lines(krtest::host_ctl(root, "port collect " + port))) {
        size_t sp = line.rfind(' ');
        if (sp == std::string::npos || line.compare(0, 2, "ok") == 0) continue;
        bytes f;
        for (size_t i = sp + 1; i + 1 < line.size(); i += 2) f.push_back(uint8_t(std::stoul(line.substr(i, 2), nullptr, 16)));
        s.on_frame(f);
    }
}

bool until(sup_session &s, const std::function<bool()> &f, int seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (true) {
        pump(s);
        if (f()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool heartbeat(sup_session &s, uint32_t slot, int k)
{
    uint64_t id = s.send_heartbeat({int(slot)});
    std::optional<sup_peer::heartbeat_resp> r;
    if (!until(s, [&] { return (r = s.take_heartbeat_resp(id)).has_value(); }, 3)) {
        printf("heartbeat %d (request %llu): no answer\n", k, (unsigned long long)id);
        return false;
    }
    printf("heartbeat %d (request %llu) answered: module state %u, reset request %u, slot %u, in-band MAC request %u\n",
           k, (unsigned long long)id, r->module_state, r->reset_request, r->slot, r->inband_mac_request);
    return true;
}

constexpr uint32_t OPC_PORT_CMD = 148501, PORT_CMD_ENABLE = 1;

// The attach lifecycle for 'seconds': acknowledgements, then one enabling
// port command per accepted port. The number of ports the module accepted.
int attach_lifecycle(sup_session &s, uint32_t slot, int seconds)
{
    sup_attach att(s);
    std::map<uint32_t, uint32_t> configured;   // port -> the command's token
    uint32_t token = 0x148501;
    int accepted = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    auto next_hb = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        pump(s);
        for (const sup_attach::event &e : att.poll()) {
            printf("%s\n", sup_attach::describe(e).c_str());
            if (e.kind != sup_attach::event::ATTACH_ANSWER || e.status != 0 || configured.count(e.local_ifindex) != 0)
                continue;
            accepted++;
            // The supervisor names a virtual port by the global index it gave.
            bool uplink = att.kinds.count(e.local_ifindex) != 0 && att.kinds[e.local_ifindex] == 1;
            sup_peer::port_cmd_intf i;
            i.if_index = uplink ? e.local_ifindex : e.global_ifindex;
            i.cmds.push_back({PORT_CMD_ENABLE, 0, 0, {}});
            sup_peer::port_cmd_msg m;
            m.intfs.push_back(i);
            configured[e.local_ifindex] = ++token;
            s.send_raw(OPC_PORT_CMD, sup_peer::build_port_cmd(m), token);
            printf("port command to 0x%08x: enable\n", i.if_index);
        }
        for (auto &[port, tok] : configured) {
            if (tok == 0) continue;
            for (size_t k = 0; k < s.answers.size(); k++) {
                const sup_session::answer &a = s.answers[k];
                if (a.opcode != OPC_PORT_CMD || (a.rr_token & 0x7FFFFFFF) != tok) continue;
                sup_peer::port_cmd_msg back;
                if (sup_peer::parse_port_cmd(a.payload, &back) && !back.intfs.empty())
                    printf("the module answered the port command for 0x%08x: status 0x%x\n", back.intfs[0].if_index,
                           back.intfs[0].status);
                s.answers.erase(s.answers.begin() + long(k));
                tok = 0;
                break;
            }
        }
        if (std::chrono::steady_clock::now() >= next_hb) {
            s.send_heartbeat({int(slot)});
            next_hb += std::chrono::seconds(1);
        }
        while (s.take_answer(OPC_HEARTBEAT)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    printf("%d port(s) attached to the supervisor and configured by it\n", accepted);
    return accepted;
}


constexpr uint32_t OPC_NFM_SWITCH_TABLE = 55302;

volatile sig_atomic_t stopping = 0;

void on_stop(int) { stopping = 1; }

// The control socket: only the host's user (or root) may send commands.
int listen_on(const std::string &path)
{
    sockaddr_un sa{};
    if (path.size() >= sizeof sa.sun_path) return -1;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    mode_t old = umask(077);
    int rc = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    umask(old);
    if (rc != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void serve_one(int lfd, sup_served::served &sv)
{
    int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    ucred cred{};
    socklen_t cl = sizeof cred;
    if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0 || (cred.uid != 0 && cred.uid != geteuid())) {
        close(c);
        return;
    }
    timeval tv{2, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::vector<char> buf(16384);
    ssize_t n = recv(c, buf.data(), buf.size(), 0);
    std::vector<std::string> argv;
    if (n > 0) {
        // NUL-terminated arguments.
        size_t b = 0;
        for (size_t i = 0; i < size_t(n); i++)
            if (buf[i] == '\0') {
                argv.emplace_back(buf.data() + b, i - b);
                b = i + 1;
            }
    }
    std::string out;
    int rc = argv.empty() ? 2 : sup_cmds::run(argv, &sv, &out);
    std::string cmdline;
    for (const std::string &a : argv) cmdline += " " + a;
    printf("command%s: exit %d\n", cmdline.c_str(), rc);
    std::string reply(1, char(rc));
    reply += out;
    send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(c);
}

int serve(sup_session &s, uint32_t slot, const std::string &path)
{
    int lfd = listen_on(path);
    if (lfd < 0) {
        printf("cannot listen on %s\n", path.c_str());
        return 1;
    }
    struct sigaction sa{};
    sa.sa_handler = on_stop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sup_served::served sv(s, slot, [&] { pump(s); }, [](const std::string &line) {
        printf("%s\n", line.c_str());
        fflush(stdout);
    });
    // The flow monitors' lookup table switches when the supervisor's flow
    // manager says so after the insertion, as the access lists' and QoS
    // policies' did at its end.
    std::optional<bytes> sw = sv.request(OPC_NFM_SWITCH_TABLE, {});
    printf("flow monitoring's table switch: %s\n", sw ? "answered" : "no answer");
    printf("serving the configuration commands on %s\n", path.c_str());
    fflush(stdout);
    while (stopping == 0) {
        sv.idle();
        pollfd p = {lfd, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) serve_one(lfd, sv);
    }
    close(lfd);
    unlink(path.c_str());
    printf("stopped\n");
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    sup_session::settings cfg;
    cfg.link.mac = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
    cfg.link.node = 0x0601;
    cfg.link.domain = 42;
    uint32_t slot = 5;
    int heartbeats = 3, timeout = 20, attach_seconds = 0;
    bool serving = false;
    std::string control;
    if (const char *r = getenv("KR_HOST_ROOT")) root = r;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--serve") {
            serving = true;
            continue;
        }
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (v == nullptr) {
            fprintf(stderr, "supervisor_join: %s needs a value\n", a.c_str());
            return 2;
        }
        if (a == "--root") root = v;
        else if (a == "--port") port = v;
        else if (a == "--mac") {
            if (!parse_mac(v, &cfg.link.mac)) {
                fprintf(stderr, "supervisor_join: bad MAC %s\n", v);
                return 2;
            }
        } else if (a == "--slot") slot = uint32_t(strtoul(v, nullptr, 0));
        else if (a == "--heartbeats") heartbeats = atoi(v);
        else if (a == "--timeout") timeout = atoi(v);
        else if (a == "--attach") attach_seconds = atoi(v);
        else if (a == "--control") control = v;
        else {
            fprintf(stderr, "usage: supervisor_join [--root DIR] [--port NAME] [--mac M] [--slot N] [--heartbeats N] "
                            "[--timeout S] [--attach S] [--serve] [--control PATH]\n");
            return 2;
        }
        i++;
    }
    if (root.empty()) {
        fprintf(stderr, "supervisor_join: no host root (--root or KR_HOST_ROOT)\n");
        return 2;
    }
    sup_session s(cfg, [](const bytes &f) {
        return krtest::host_ctl(root, "port inject " + port + " " + hex(f)).compare(0, 2, "ok") == 0;
    });
    s.announce();
    printf("supervisor %s (node 0x%04x) behind %s waits for the module's node-id request\n",
           mac_text(cfg.link.mac).c_str(), cfg.link.node, port.c_str());
    if (!until(s, [&] { return !s.nodeid_requests.empty(); }, timeout)) {
        printf("no node-id request within %d s\n", timeout);
        return 1;
    }
    const sup_peer::nodeid_req &q = s.nodeid_requests.front();
    printf("node-id request from %s (node 0x%04x): card %u, host \"%s\", version \"%s\", release \"%s\"\n",
           mac_text(s.agent_mac).c_str(), s.agent_node, q.card_number, q.host_name.c_str(), q.version.c_str(),
           q.release.c_str());
    s.send_nodeid_resp(slot, q.uuid);
    printf("node-id response: slot %u\n", slot);
    bool taken = false;
    for (int i = 0; i < 10 && !taken; i++) {
        taken = heartbeat(s, slot, 1);
        if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (!taken) return 1;
    printf("slot %u taken\n", slot);
    for (int k = 2; k <= heartbeats; k++) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (!heartbeat(s, slot, k)) return 1;
    }
    s.send_modins_start();
    std::optional<sup_peer::modins_resp> r;
    if (!until(s, [&] { return (r = s.take_modins_resp(OPC_MODINS_START)).has_value(); }, 10)) {
        printf("insertion start: no answer\n");
        return 1;
    }
    printf("insertion start answered: slot %u\n", r->slot);
    s.send_modins_end(0);
    if (!until(s, [&] { return (r = s.take_modins_resp(OPC_MODINS_END)).has_value(); }, 10)) {
        printf("insertion end: no answer\n");
        return 1;
    }
    printf("insertion end answered: slot %u, beacon status 0x%02x\n", r->slot, r->beacon.flags);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (!heartbeat(s, slot, heartbeats + 1)) return 1;
    printf("inserted\n");
    if (attach_seconds > 0 && !serving) {
        printf("the attach lifecycle for %d s\n", attach_seconds);
        fflush(stdout);
        attach_lifecycle(s, slot, attach_seconds);
    }
    if (serving) return serve(s, slot, control.empty() ? root + "/supervisor.ctl" : control);
    return 0;
}
