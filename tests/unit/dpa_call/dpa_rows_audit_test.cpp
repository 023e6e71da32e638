// Every wired row of the operation table against what its handler really
// touches. Handlers are not told their buffers' lengths, so a row that
// declares less than its handler reads or writes lets a caller's call run off
// the kernel buffer. Each handler runs in a child process of its own, from the
// same state, with every buffer exactly the size its row declares and ending
// at a page that may not be touched; a read or write beyond the record faults
// there (in every build, and ASan names it in the sanitizer build). Buffers
// the caller does not fill (buffer 1 without copy-in, buffer 2) are run once
// cleared and once full of a pattern: a handler whose answer differs read
// bytes it was never given.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kracl.h"
#include "krbd.h"
#include "krdpa_call.h"
#include "krl2table.h"
#include "krporttable.h"
#include "unit/dp_env.h"
#include "vmksim.h"

namespace {

constexpr uint32_t kVeth = 60;   // a virtual port made for the run
constexpr uint32_t kActual = 0x2000000;
constexpr int kChildTimeoutMs = 5000;

// ---- Buffers that end at an untouchable page ------------------------------------------

class Guarded {
public:
    Guarded(uint32_t len, uint8_t fill) : len_(len)
    {
        const size_t page = (size_t)sysconf(_SC_PAGESIZE);
        const size_t body = (len + page - 1) / page * page;
        map_len_ = body + page;
        void *m = mmap(nullptr, map_len_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        map_ = static_cast<uint8_t *>(m);
        mprotect(map_ + body, page, PROT_NONE);
        data_ = map_ + body - len;
        memset(data_, fill, len);
    }
    ~Guarded()
    {
        if (map_ != nullptr) munmap(map_, map_len_);
    }
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;
    uint8_t *data() const { return data_; }
    uint32_t len() const { return len_; }
    bool ok() const { return map_ != nullptr; }

private:
    uint8_t *map_ = nullptr;
    size_t map_len_ = 0;
    uint8_t *data_ = nullptr;
    uint32_t len_;
};

// ---- One handler run in a child -----------------------------------------------------------

struct HandlerRun {
    uint32_t form;
    uint32_t ident;
    uint32_t count;        // the count word (the element count in the counted forms)
    uint32_t len1, len2;   // exactly the row's record sizes
    bool null1;            // buffer 1 absent (an optional record not given)
    uint8_t fill;          // what the buffers hold before the handler
};

struct Outcome {
    std::string failure;   // empty: it returned
    uint32_t status = 0;
    uint32_t count = 0;
    std::vector<uint8_t> b1, b2;
};

struct Job {
    const kr_dpa_op_t *op;
    HandlerRun run;
};

// In the child: runs the handler and writes its status, count and buffers.
[[noreturn]] void child_main(const Job &j, int fd)
{
    const HandlerRun &r = j.run;
    Guarded b1(r.len1, r.fill), b2(r.len2, r.fill);
    if (!b1.ok() || !b2.ok()) _exit(90);
    uint32_t count = r.count;
    uint32_t status;
    if ((r.form & KR_DPA_COUNTED) != 0 || (r.form & (KR_DPA_TWO_BUFFERS | KR_DPA_ARG_ONLY)) == 0)
        status = j.op->handler(r.ident, r.null1 ? nullptr : b1.data(), &count);
    else if ((r.form & KR_DPA_TWO_BUFFERS) != 0)
        status = j.op->handler(r.ident, b1.data(), b2.data());
    else
        status = j.op->handler(r.ident, nullptr, nullptr);
    std::vector<uint8_t> out(8 + r.len1 + r.len2);
    memcpy(out.data(), &status, 4);
    memcpy(out.data() + 4, &count, 4);
    if (r.len1 != 0) memcpy(out.data() + 8, b1.data(), r.len1);
    if (r.len2 != 0) memcpy(out.data() + 8 + r.len1, b2.data(), r.len2);
    for (size_t done = 0; done < out.size();) {
        ssize_t n = write(fd, out.data() + done, out.size() - done);
        if (n <= 0) _exit(91);
        done += (size_t)n;
    }
    _exit(0);
}

struct Running {
    pid_t pid;
    int fd;
    size_t job;
    std::vector<uint8_t> got;
    std::chrono::steady_clock::time_point started;
};

Outcome finish(const Job &j, Running &c, bool timed_out)
{
    Outcome out;
    if (timed_out) kill(c.pid, SIGKILL);
    close(c.fd);
    int st = 0;
    waitpid(c.pid, &st, 0);
    const size_t want = 8 + (size_t)j.run.len1 + j.run.len2;
    if (timed_out) {
        out.failure = "did not return within 5 s";
    } else if (WIFSIGNALED(st)) {
        out.failure = std::string("died of signal ") + strsignal(WTERMSIG(st));
    } else if (!WIFEXITED(st) || WEXITSTATUS(st) != 0 || c.got.size() != want) {
        out.failure = "exited with " + std::to_string(WIFEXITED(st) ? WEXITSTATUS(st) : -1) +
                      " (a sanitizer report above)";
    } else {
        memcpy(&out.status, c.got.data(), 4);
        memcpy(&out.count, c.got.data() + 4, 4);
        out.b1.assign(c.got.begin() + 8, c.got.begin() + 8 + j.run.len1);
        out.b2.assign(c.got.begin() + 8 + j.run.len1, c.got.end());
    }
    return out;
}

// Runs every job in a child of its own, a few at a time, each from the
// state this process is in.
std::vector<Outcome> run_all(const std::vector<Job> &jobs)
{
    constexpr size_t kInFlight = 4;
    std::vector<Outcome> out(jobs.size());
    std::vector<Running> running;
    size_t next = 0;
    while (next < jobs.size() || !running.empty()) {
        while (running.size() < kInFlight && next < jobs.size()) {
            int p[2];
            if (pipe(p) != 0) {
                out[next++].failure = "no pipe";
                continue;
            }
            fflush(nullptr);
            pid_t pid = fork();
            if (pid == 0) {
                close(p[0]);
                child_main(jobs[next], p[1]);
            }
            close(p[1]);
            if (pid < 0) {
                close(p[0]);
                out[next++].failure = "no child";
                continue;
            }
            running.push_back({pid, p[0], next++, {}, std::chrono::steady_clock::now()});
        }
        std::vector<struct pollfd> fds;
        for (const Running &c : running) fds.push_back({c.fd, POLLIN, 0});
        poll(fds.data(), fds.size(), 100);
        for (size_t i = running.size(); i-- > 0;) {
            Running &c = running[i];
            bool ended = false;
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                uint8_t buf[65536];
                ssize_t n = read(c.fd, buf, sizeof buf);
                if (n > 0)
                    c.got.insert(c.got.end(), buf, buf + n);
                else
                    ended = true;
            }
            const bool late = std::chrono::steady_clock::now() - c.started > std::chrono::milliseconds(kChildTimeoutMs);
            if (ended || late) {
                out[c.job] = finish(jobs[c.job], c, !ended);
                running.erase(running.begin() + (std::ptrdiff_t)i);
            }
        }
    }
    return out;
}

// Bytes of a buffer that the handler left as they were in both runs (0 and
// 0xA5) are not answers; every other byte must be the same in both.
bool same_answer(const std::vector<uint8_t> &cleared, const std::vector<uint8_t> &patterned)
{
    for (size_t i = 0; i < cleared.size(); i++)
        if (cleared[i] != patterned[i] && !(cleared[i] == 0 && patterned[i] == 0xA5)) return false;
    return true;
}

// ---- The data path the handlers find ---------------------------------------------------------

class RowAudit : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/dpa_rows_audit.XXXXXX";
        const char *dir = mkdtemp(tmpl);
        ASSERT_NE(dir, nullptr);
        root_ = dir;
        vmksim_SetRoot(dir);
        setenv("KR_HOST_ROOT", dir, 1);
        // Time stands still, so that two runs of a handler read the same clock.
        vmksim_ClockUseVirtual(5000000);
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "row audit", .heap_limit = 40960000, .macs = true,
                                                  .bds = true, .pvlans = true, .packets = true, .ipsnoop = true,
                                                  .acls = true, .qos = true, .sdp = true,
                                                  .destroy_ports = true}));
        // A virtual port in a VLAN domain with one MAC entry, so that handlers
        // taking a port, a domain or an entry find one.
        uint8_t word[4];
        kr_put_le32(word, 2);
        ASSERT_EQ(kr_create_port(kVeth, word), 0);
        std::vector<uint8_t> bd(KR_BD_INFO_SIZE, 0);
        kr_put_le16(&bd[4], 10);
        kr_put_le16(&bd[6], 1);
        kr_put_le32(&bd[32], 10);
        ASSERT_EQ(kr_create_bd(0, bd.data()), 0u);
        hwbd_ = kr_get_le32(bd.data());
        kr_put_le32(word, kVeth);
        ASSERT_EQ(kr_add_bd_port(hwbd_, word), 0u);
        uint8_t entry[KR_BD_FT_ENTRY_SIZE] = {};
        kr_put_le32(entry, kVeth);
        const uint8_t mac[6] = {0x00, 0x50, 0x56, 0xAA, 0xBB, 0xCC};
        memcpy(entry + KR_FTE_MAC, mac, 6);
        entry[KR_FTE_FLAGS] = 0x01;
        ASSERT_EQ(kr_add_bd_ft_entry(hwbd_, entry), 0u);
        // An access list under the port's number, for the ACL rows that take an id.
        uint8_t plcy[KR_ACL_PLCY_REC_SIZE] = {};
        acl_struct *acl = nullptr;
        ASSERT_EQ(kr_add_acl_guts(0, plcy, sizeof plcy, &acl, nullptr), 0u);
        acl->ref_cnt = 1;
        ASSERT_EQ(kr_acl_install_in_db(kVeth, acl), 0u);
    }
    static void TearDownTestSuite()
    {
        dp_test::dp_stop();
        (void)!system(("rm -rf '" + root_ + "'").c_str());
    }

    static std::string root_;
    static uint32_t hwbd_;
};
std::string RowAudit::root_;
uint32_t RowAudit::hwbd_ = 0;

// The element counts tried in rows with a counted part: the sizes the
// handlers check for (MAC 6, names 16 and 48, a batch of one 36-byte entry,
// the VLAN set 516) and none at all.
constexpr uint32_t kCounts[] = {0, 1, 6, 16, 36, 48, 516};

TEST_F(RowAudit, NoHandlerTouchesMoreThanItsRowDeclares)
{
    const uint32_t idents[] = {0, kVeth, kVeth | kActual, hwbd_, 0xFFFFFFFFu};
    // Each case runs twice, cleared and full of the pattern: jobs 2k and 2k + 1.
    std::vector<Job> jobs;
    std::vector<std::string> where;
    for (uint32_t n = 0; n <= KR_DPA_MAX_OPCODE; n++) {
        const kr_dpa_op_t &op = kr_dpa_op_table[n];
        if (op.handler == nullptr) continue;
        const kr_dpa_sizes_t &s = op.sizes;
        const bool counted = (op.form & KR_DPA_COUNTED) != 0;
        std::vector<uint32_t> counts = {0};
        if (s.elem1 != 0) counts.assign(std::begin(kCounts), std::end(kCounts));
        for (uint32_t ident : idents) {
            for (uint32_t count : counts) {
                // An optional record is tried both given and absent.
                for (bool absent : s.optional1 ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
                    HandlerRun r{op.form, ident, count, absent ? 0 : s.rec1 + count * s.elem1,
                                 (op.form & KR_DPA_TWO_BUFFERS) != 0 ? s.rec2 : 0, absent, 0};
                    if (!counted && s.elem1 == 0) r.count = 0;
                    jobs.push_back({&op, r});
                    r.fill = 0xA5;
                    jobs.push_back({&op, r});
                    where.push_back("op " + std::to_string(n) + " " + op.name + " ident " + std::to_string(ident) +
                                    " buffers " + std::to_string(r.len1) + "/" + std::to_string(r.len2) +
                                    (absent ? " (absent)" : "") + ": ");
                }
            }
        }
    }
    const std::vector<Outcome> outcomes = run_all(jobs);
    std::vector<std::string> findings;
    for (size_t k = 0; k < where.size(); k++) {
        const Outcome &cleared = outcomes[2 * k];
        const Outcome &patterned = outcomes[2 * k + 1];
        const uint32_t form = jobs[2 * k].run.form;
        for (const Outcome *o : {&cleared, &patterned})
            if (!o->failure.empty()) findings.push_back(where[k] + o->failure);
        if (!cleared.failure.empty() || !patterned.failure.empty()) continue;
        // What the caller does not fill must not change the answer.
        const bool b1_unfilled = (form & KR_DPA_COPY_IN) == 0 && (form & KR_DPA_ARG_ONLY) == 0;
        if ((b1_unfilled && (cleared.status != patterned.status || cleared.count != patterned.count ||
                             !same_answer(cleared.b1, patterned.b1))) ||
            !same_answer(cleared.b2, patterned.b2))
            findings.push_back(where[k] + "answers depend on bytes it was not given");
    }
    EXPECT_GT(jobs.size(), 1000u);
    for (const std::string &f : findings) ADD_FAILURE() << f;
}

}  // namespace
