/*
 * Runs a LACP conversation between a host's data path and a scripted partner in a child process,
 * without threads of its own. Text commands and answers travel over two pipes; host frames are
 * polled from the uplinks and partner frames injected there. Two queues hold what is in flight:
 * host_sent fills expected_, the partner's "tx" lines fill to_host_, and pump drains both until
 * neither moves. The agent must report a PDU through host_sent, or pump does not look for it.
 * Failures travel up as false with a text in 'error'.
 */
#include "lacp_link.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "vmkdev.h"

namespace lacp_link {

namespace {

constexpr const char *kPython = "/usr/bin/python3";
constexpr int kWaitMs = 3000;                               // for the data path's own threads
// The payload is 36 bytes from offset 110, so a frame must be at least 146 bytes long to hold it.
constexpr size_t kNotifyType = 106, kNotifyPayload = 110;   // of a notification frame on device 0
constexpr uint32_t kPduNotify = 19, kPduNotifySize = 36;
constexpr size_t kFrameSize = 124;

using clock_type = std::chrono::steady_clock;

uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

bool is_lacpdu(const bytes &f) { return f.size() == kFrameSize && f[12] == 0x88 && f[13] == 0x09 && f[14] == 1; }

}  // namespace

std::string hex(const bytes &b)
{
    static const char *d = "0123456789abcdef";
    std::string s;
    s.reserve(2 * b.size());
    for (uint8_t c : b) {
        s.push_back(d[c >> 4]);
        s.push_back(d[c & 15]);
    }
    return s;
}

bytes unhex(const std::string &s)
{
    bytes b;
    // Takes two digits at a time; an odd last digit is dropped, so "0a1" gives the one byte 0x0a.
    for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back((uint8_t)std::stoul(s.substr(i, 2), nullptr, 16));
    return b;
}

// ---- The partner process ----

partner_proc::~partner_proc()
{
    if (to_ != nullptr) {
        fputs("quit\n", to_);
        fclose(to_);
    }
    if (pid_ > 0) {
        for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; i++) usleep(20000);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (from_ != nullptr) fclose(from_);
}

bool partner_proc::start(const std::string &script, std::string *why)
{
    if (access(kPython, X_OK) != 0 || system("/usr/bin/python3 -c 'import scapy.contrib.lacp' >/dev/null 2>&1") != 0) {
        *why = "python3-scapy (its LACP module) is not installed under /usr/bin/python3";
        return false;
    }
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
        *why = "no pipes";
        return false;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The child must not keep the write end of its own input, or it would never see end of
        // file when the parent closes its side.
        close(in[1]);
        close(out[0]);
        execl(kPython, kPython, script.c_str(), (char *)nullptr);
        _exit(127);
    }
    // Likewise here: with the child's output end still open in the parent, fgets would not report
    // a dead child.
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    char line[64] = {};
    ready_ = from_ != nullptr && fgets(line, sizeof line, from_) != nullptr && strcmp(line, "ready\n") == 0;
    if (!ready_) *why = "the scripted partner did not start: " + script;
    return ready_;
}

bool partner_proc::cmd(const std::string &line, std::vector<std::string> *out, std::string *error)
{
    out->clear();
    if (!ready_) {
        *error = "no partner for: " + line;
        return false;
    }
    fprintf(to_, "%s\n", line.c_str());
    // Without the flush the command could stay in the stdio buffer while both sides wait to read.
    fflush(to_);
    char buf[4096];
    while (fgets(buf, sizeof buf, from_) != nullptr) {
        std::string l(buf);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        if (l == "ok") return true;
        // An error answer ends this command but leaves the partner usable; end of file, below,
        // clears ready_ so that later commands fail at once.
        if (l.rfind("error", 0) == 0) {
            *error = "partner: " + line + ": " + l;
            return false;
        }
        out->push_back(l);
    }
    ready_ = false;
    *error = "the partner went away at: " + line;
    return false;
}

// ---- The exchange ----

link::~link()
{
    if (fd_ >= 0) vmkdev_close(fd_);
}

int link::device0()
{
    if (fd_ < 0 && io_.device0 != nullptr) fd_ = vmkdev_open(io_.device0, O_RDWR | O_NONBLOCK);
    return fd_;
}

// Byte 31 is the low byte of the actor port: port 3 is expected at LTL 19. A frame of another
// length is noted as LTL 0 and still counts toward the PDUs awaited.
void link::host_sent(const uint8_t *frame, uint32_t len)
{
    // The data path sends it out of the uplink its actor port number names.
    expected_.push_back(len == kFrameSize ? 16 + frame[31] : 0);
}

void link::reset()
{
    std::vector<uint32_t> all;
    for (uint32_t i = 0; i < io_.uplinks; i++) all.push_back(io_.first_ltl + i);
    // Collecting takes the frames off the uplinks' queues; the list it returns is not needed here.
    collect(all);
    static uint8_t frame[65536];
    if (device0() >= 0)
        while (vmkdev_read(device0(), frame, sizeof frame) > 0) {
        }
    expected_.clear();
    to_host_.clear();
    pdus.clear();
    others.clear();
    notifications.clear();
}

std::vector<host_pdu> link::collect(const std::vector<uint32_t> &ltls)
{
    std::vector<host_pdu> out;
    for (uint32_t ltl : ltls) {
        std::istringstream in(io_.ctl("port collect " + uplink_name(io_.first_ltl, ltl)));
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line == "ok") continue;
            std::istringstream f(line);
            std::string up, vlan, src, frame;
            f >> up >> vlan >> src >> frame;
            out.push_back({io_.now_ms(), ltl, (uint32_t)std::stoul(vlan), unhex(frame)});
        }
    }
    return out;
}

void link::queue_tx(const std::vector<std::string> &lines)
{
    for (const std::string &l : lines) {
        std::istringstream in(l);
        std::string tx, name, frame;
        in >> tx >> name >> frame;
        // With first LTL 17, a "tx vmnic2" line is queued for LTL 19; other lines are passed over
        // here and stay with the caller.
        if (tx == "tx" && name.rfind("vmnic", 0) == 0)
            to_host_.emplace_back(io_.first_ltl + (uint32_t)std::stoul(name.substr(5)), unhex(frame));
    }
}

bool link::partner(const std::string &line, std::vector<std::string> *out, std::string *error)
{
    if (!partner_.cmd(line, out, error)) return false;
    queue_tx(*out);
    return true;
}

bool link::take_host_pdus(std::string *error)
{
    if (expected_.empty()) return true;
    std::vector<uint32_t> ltls = expected_;
    std::sort(ltls.begin(), ltls.end());
    ltls.erase(std::unique(ltls.begin(), ltls.end()), ltls.end());
    // Duplicates count here but are polled once: 18, 17, 18 gives a want of 3 and the LTLs 17 and
    // 18.
    const size_t want = expected_.size();
    expected_.clear();
    // The uplinks flood other frames too (a virtual port's announcements).
    std::vector<host_pdu> got;
    auto keep = [&](std::vector<host_pdu> &&more) {
        for (host_pdu &p : more) (is_lacpdu(p.frame) ? got : others).push_back(std::move(p));
    };
    auto until = clock_type::now() + std::chrono::milliseconds(kWaitMs);
    while (got.size() < want && clock_type::now() < until) {
        size_t had = got.size();
        keep(collect(ltls));
        if (got.size() == had) usleep(500);
    }
    if (got.size() < want) {
        // Perhaps elsewhere: every uplink once more.
        std::vector<uint32_t> all;
        for (uint32_t i = 0; i < io_.uplinks; i++) all.push_back(io_.first_ltl + i);
        keep(collect(all));
    }
    std::vector<std::string> lines;
    for (host_pdu &p : got) {
        pdus.push_back(p);
        if (!partner("rx " + uplink_name(io_.first_ltl, p.ltl) + " " + hex(p.frame), &lines, error)) return false;
    }
    // Checked only after delivery, so on a mismatch the PDUs that did come are in 'pdus' and known
    // to the partner. Too many fail as well as too few.
    if (got.size() != want) {
        *error = std::to_string(want) + " host PDUs handed to the data path, " + std::to_string(got.size()) +
                 " left its uplinks";
        return false;
    }
    return true;
}

bool link::next_notification(bytes *n)
{
    static uint8_t frame[65536];
    auto until = clock_type::now() + std::chrono::milliseconds(kWaitMs);
    while (device0() >= 0 && clock_type::now() < until) {
        ssize_t got = vmkdev_read(device0(), frame, sizeof frame);
        if (got <= 0) {
            // Waits at most 10 ms at a time, so that the deadline is still checked.
            pollfd p = {device0(), POLLIN, 0};
            poll(&p, 1, 10);
            continue;
        }
        // Device 0 carries the module's other frames too.
        if ((size_t)got >= kNotifyPayload + kPduNotifySize && be32(frame + kNotifyType) == kPduNotify) {
            n->assign(frame + kNotifyPayload, frame + kNotifyPayload + kPduNotifySize);
            return true;
        }
    }
    return false;
}

bool link::inject(uint32_t ltl, const bytes &frame, bool lacp, std::string *error)
{
    std::string answer = io_.ctl("port inject " + uplink_name(io_.first_ltl, ltl) + " " + hex(frame));
    if (answer != "ok\n") {
        *error = "port inject: " + answer;
        return false;
    }
    if (!lacp) return true;
    bytes n;
    if (!next_notification(&n)) {
        *error = "the PDU injected at " + uplink_name(io_.first_ltl, ltl) + " made no notification 19";
        return false;
    }
    // Copied before delivery, since deliver gets a writable pointer to these bytes.
    if (record_notifications) notifications.push_back(n);
    io_.deliver(n.data());
    return true;
}

bool link::pump(std::string *error)
{
    for (int round = 0; round < 1000; round++) {
        bool moved = !expected_.empty();
        if (!take_host_pdus(error)) return false;
        while (!to_host_.empty()) {
            // A copy, since the entry is erased next and the partner's answers may grow the queue
            // meanwhile.
            auto [ltl, frame] = to_host_.front();
            to_host_.erase(to_host_.begin());
            moved = true;
            if (!inject(ltl, frame, true, error) || !take_host_pdus(error)) return false;
        }
        if (!moved) return true;
    }
    *error = "the exchange does not settle";
    return false;
}

bool link::run(uint64_t ms, uint64_t step_ms, std::string *error)
{
    std::vector<std::string> lines;
    // Steps are whole: 2500 ms in steps of 1000 advances the clock by 3000. 'step_ms' must not be
    // 0, or the loop makes no progress. The first pump settles what the agent's timers sent, the
    // second what the tick brought out of the partner.
    for (uint64_t t = 0; t < ms; t += step_ms) {
        io_.advance(step_ms * 1000);
        if (!pump(error) || !partner("tick " + std::to_string(io_.now_ms()), &lines, error) || !pump(error))
            return false;
    }
    return true;
}

}  // namespace lacp_link
