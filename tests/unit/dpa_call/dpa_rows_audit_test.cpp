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

#include <cstring>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_placeholders.h"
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

bool read_all(int fd, void *dst, size_t len)
{
    uint8_t *p = static_cast<uint8_t *>(dst);
    while (len > 0) {
        ssize_t n = read(fd, p, len);
        if (n <= 0) return false;
        p += n;
        len -= (size_t)n;
    }
    return true;
}

Outcome run_child(const kr_dpa_op_t &op, const HandlerRun &r)
{
    Outcome out;
    int p[2];
    if (pipe(p) != 0) {
        out.failure = "no pipe";
        return out;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        Guarded b1(r.len1, r.fill), b2(r.len2, r.fill);
        if (!b1.ok() || !b2.ok()) _exit(90);
        uint32_t count = r.count;
        uint32_t status;
        if ((r.form & KR_DPA_COUNTED) != 0 || (r.form & (KR_DPA_TWO_BUFFERS | KR_DPA_ARG_ONLY)) == 0)
            status = op.handler(r.ident, r.null1 ? nullptr : b1.data(), &count);
        else if ((r.form & KR_DPA_TWO_BUFFERS) != 0)
            status = op.handler(r.ident, b1.data(), b2.data());
        else
            status = op.handler(r.ident, nullptr, nullptr);
        (void)!write(p[1], &status, sizeof status);
        (void)!write(p[1], &count, sizeof count);
        if (r.len1 != 0) (void)!write(p[1], b1.data(), r.len1);
        if (r.len2 != 0) (void)!write(p[1], b2.data(), r.len2);
        _exit(0);
    }
    close(p[1]);
    struct pollfd pfd = {p[0], POLLIN, 0};
    if (poll(&pfd, 1, kChildTimeoutMs) != 1) {
        kill(pid, SIGKILL);
        out.failure = "did not return within 5 s";
    } else {
        out.b1.resize(r.len1);
        out.b2.resize(r.len2);
        if (!read_all(p[0], &out.status, sizeof out.status) || !read_all(p[0], &out.count, sizeof out.count) ||
            !read_all(p[0], out.b1.data(), r.len1) || !read_all(p[0], out.b2.data(), r.len2))
            out.failure = "died";
    }
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (!out.failure.empty() && WIFSIGNALED(st) && WTERMSIG(st) != SIGKILL)
        out.failure = std::string("died of signal ") + strsignal(WTERMSIG(st));
    else if (out.failure == "died" && WIFEXITED(st))
        out.failure = "exited with " + std::to_string(WEXITSTATUS(st)) + " (a sanitizer report above)";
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
                                                  .bds = true, .pvlans = true, .packets = true,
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
    const uint32_t idents[] = {0, 1, kVeth, kVeth | kActual, hwbd_, 4102, 0xFFFFFFFFu};
    std::vector<std::string> findings;
    int runs = 0;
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
                    Outcome cleared = run_child(op, r);
                    r.fill = 0xA5;
                    Outcome patterned = run_child(op, r);
                    runs += 2;
                    const std::string where = "op " + std::to_string(n) + " " + op.name + " ident " +
                                              std::to_string(ident) + " buffers " + std::to_string(r.len1) + "/" +
                                              std::to_string(r.len2) + (absent ? " (absent)" : "") + ": ";
                    for (const Outcome *o : {&cleared, &patterned})
                        if (!o->failure.empty()) findings.push_back(where + o->failure);
                    if (!cleared.failure.empty() || !patterned.failure.empty()) continue;
                    // What the caller does not fill must not change the answer.
                    const bool b1_unfilled = (op.form & KR_DPA_COPY_IN) == 0 && (op.form & KR_DPA_ARG_ONLY) == 0;
                    if ((b1_unfilled && (cleared.status != patterned.status || cleared.count != patterned.count ||
                                         !same_answer(cleared.b1, patterned.b1))) ||
                        !same_answer(cleared.b2, patterned.b2))
                        findings.push_back(where + "answers depend on bytes it was not given");
                }
            }
        }
    }
    EXPECT_GT(runs, 0);
    for (const std::string &f : findings) ADD_FAILURE() << f;
}

}  // namespace
