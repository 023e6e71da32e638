// The SSH key library of both ends of the key exchange.
#include "sm_ssh.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "krheap.h"
#include "vmkdev.h"

extern kr_heap_t *kr_agent_heap;

uint32_t sm_ssh_cmd_timeout_ms = 10000;

namespace {

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}

// ---- Text fields ----

uint32_t text_to_tlv(const void *record, size_t offset, size_t field, void **value, uint32_t *length,
                     uint32_t *must_free)
{
    if (record == nullptr || value == nullptr || length == nullptr || must_free == nullptr) return TLVU_E_INVALID;
    const char *text = static_cast<const char *>(record) + offset;
    size_t n = strnlen(text, field - 1);
    *length = (uint32_t)n + 1;
    *must_free = 0;
    if (text[n] == 0) {
        *value = const_cast<char *>(text);
        return 0;
    }
    // A field filled to its end without its zero travels with one.
    char *copy = static_cast<char *>(kr_heap_alloc_internal(kr_agent_heap, n + 1, __func__, __LINE__));
    if (copy == nullptr) return TLVU_E_NOMEM;
    memcpy(copy, text, n);
    copy[n] = 0;
    *value = copy;
    *must_free = 1;
    return 0;
}

uint32_t text_size(const void *record, size_t offset, size_t field)
{
    if (record == nullptr) return 0;
    return (uint32_t)strnlen(static_cast<const char *>(record) + offset, field - 1) + 1;
}

uint32_t text_to_struct(void *record, size_t offset, size_t field, const void *value, uint32_t length)
{
    if (record == nullptr || value == nullptr) return TLVU_E_INVALID;
    char *text = static_cast<char *>(record) + offset;
    memset(text, 0, field);
    if (length == 0) return 0;
    size_t n = std::min<size_t>(strnlen(static_cast<const char *>(value), length), field - 1);
    memcpy(text, value, n);
    return 0;
}

constexpr size_t REQ_USER = offsetof(sm_ssh_sync_req_t, user_name), REQ_KEY = offsetof(sm_ssh_sync_req_t, ssh_userid),
                 RSP_KEY = offsetof(sm_ssh_sync_rsp_t, ssh_hostid);
constexpr size_t USER_FIELD = sizeof(sm_ssh_sync_req_t::user_name), KEY_FIELD = sizeof(sm_ssh_sync_req_t::ssh_userid);
static_assert(USER_FIELD == SM_SSH_USER_MAX + 1 && KEY_FIELD == SM_SSH_KEY_MAX + 1 &&
              sizeof(sm_ssh_sync_rsp_t::ssh_hostid) == KEY_FIELD);

void copy_text(char *dst, size_t field, const char *src)
{
    memset(dst, 0, field);
    if (src != nullptr) memcpy(dst, src, strnlen(src, field - 1));
}

// ---- Key lines ----

bool is_key_type(const std::string &t)
{
    static const char *const types[] = {"ssh-rsa",
                                        "ssh-dss",
                                        "ssh-ed25519",
                                        "ecdsa-sha2-nistp256",
                                        "ecdsa-sha2-nistp384",
                                        "ecdsa-sha2-nistp521",
                                        "sk-ssh-ed25519@openssh.com",
                                        "sk-ecdsa-sha2-nistp256@openssh.com"};
    for (const char *k : types)
        if (t == k) return true;
    return false;
}

int b64_value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict base64 with padding; false for anything else.
bool b64_decode(const std::string &s, std::vector<uint8_t> &out)
{
    if (s.empty() || s.size() % 4 != 0) return false;
    for (size_t i = 0; i < s.size(); i += 4) {
        int v[4];
        for (int k = 0; k < 4; k++) {
            char c = s[i + k];
            bool last = i + 4 == s.size();
            if (c == '=' && last && k >= 2 && (k == 3 || s[i + 3] == '=')) v[k] = -2;
            else if ((v[k] = b64_value(c)) < 0) return false;
        }
        out.push_back(uint8_t(v[0] << 2 | v[1] >> 4));
        if (v[2] != -2) out.push_back(uint8_t((v[1] & 15) << 4 | v[2] >> 2));
        if (v[3] != -2) out.push_back(uint8_t((v[2] & 3) << 6 | v[3]));
    }
    return true;
}

// ---- Files ----

// The folder of a key file: made owner-only when missing; an existing one
// must be a folder of the agent's user that nobody else can write.
uint32_t ensure_key_dir(const std::string &dir)
{
    std::string sm = dir.substr(0, dir.rfind('/'));
    std::string tmp = sm.substr(0, sm.rfind('/'));
    if (mkdir(tmp.c_str(), 0700) != 0 && errno != EEXIST) return sm_ssh_errno(errno);
    for (const std::string &d : {sm, dir}) {
        if (mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) return sm_ssh_errno(errno);
        struct stat st;
        if (lstat(d.c_str(), &st) != 0) return sm_ssh_errno(errno);
        if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
            say("%s: Refusing key folder %s: not the agent's own or writable by others\n", "sm_ssh_write_ssh_file",
                d.c_str());
            return sm_ssh_errno(EACCES);
        }
    }
    return SM_SSH_OK;
}

bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

std::string command_text(const char *const *argv)
{
    std::string s;
    for (const char *const *a = argv; *a != nullptr; a++) {
        if (!s.empty()) s += ' ';
        s += *a;
    }
    return s;
}

uint32_t run_script(const char *const *args)
{
    std::string script = sm_ssh_script_path();
    std::vector<const char *> argv = {script.c_str()};
    for (const char *const *a = args; *a != nullptr; a++) argv.push_back(*a);
    argv.push_back(nullptr);
    say("%s: Running command '%s'\n", "sm_ssh_system_cmd", command_text(argv.data()).c_str());
    return sm_ssh_system_cmd(argv.data()) == 0 ? SM_SSH_OK : SM_SSH_E_CMD;
}

// The slot host's address for the prefix of its host key file: none is kept
// in this system.
const char *slot_host_address(uint16_t) { return ""; }

}  // namespace

// ---- Paths and checks ----

std::string sm_ssh_host_path(const char *path) { return vmkdev_host_root() + path; }

std::string sm_ssh_script_path(void)
{
    const char *set = getenv(SM_SSH_UPDATE_SETTING);
    return set != nullptr && set[0] != 0 ? std::string(set) : sm_ssh_host_path(SM_SSH_UPDATE_SCRIPT);
}

std::string sm_ssh_user_key_path(uint16_t slot)
{
    return sm_ssh_host_path(SM_SSH_USER_KEY_DIR) + "/mod" + std::to_string(slot) + "_id_rsa.pub";
}

std::string sm_ssh_host_key_path(uint16_t slot)
{
    return sm_ssh_host_path(SM_SSH_HOST_KEY_DIR) + "/mod" + std::to_string(slot) + "_host_rsa_key.pub";
}

bool sm_ssh_valid_user_name(const char *name)
{
    if (name == nullptr || name[0] == 0 || name[0] == '-') return false;
    size_t n = 0;
    for (; name[n] != 0; n++) {
        char c = name[n];
        if (n >= SM_SSH_USER_MAX) return false;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return false;
    }
    return true;
}

bool sm_ssh_valid_key_line(const char *key)
{
    if (key == nullptr) return false;
    size_t n = strnlen(key, SM_SSH_KEY_MAX + 1);
    if (n == 0 || n > SM_SSH_KEY_MAX) return false;
    std::string line(key, n);
    for (unsigned char c : line)
        if (c < 0x20 && c != '\t') return false;
        else if (c == 0x7F) return false;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t t_end = 0;
    while (t_end < line.size() && !blank(line[t_end])) t_end++;
    std::string type = line.substr(0, t_end);
    if (!is_key_type(type)) return false;   // options would come first
    size_t b = t_end;
    while (b < line.size() && blank(line[b])) b++;
    if (b == t_end) return false;
    size_t b_end = b;
    while (b_end < line.size() && !blank(line[b_end])) b_end++;
    std::vector<uint8_t> blob;
    if (!b64_decode(line.substr(b, b_end - b), blob) || blob.size() < 4) return false;
    uint32_t tl = (uint32_t)blob[0] << 24 | (uint32_t)blob[1] << 16 | (uint32_t)blob[2] << 8 | blob[3];
    return tl == type.size() && blob.size() >= 4 + tl && memcmp(blob.data() + 4, type.data(), tl) == 0;
}

// ---- Converters ----

uint32_t sm_ssh_sync_req_user_name_to_tlv(const void *r, uint32_t, void **v, uint32_t *l, uint32_t *f)
{
    return text_to_tlv(r, REQ_USER, USER_FIELD, v, l, f);
}
uint32_t sm_ssh_sync_req_user_name_get_tlv_sz(const void *r) { return text_size(r, REQ_USER, USER_FIELD); }
uint32_t sm_ssh_sync_req_user_name_to_struct(void *r, const void *v, uint32_t l, uint32_t)
{
    // A login name cut to the field would name another login.
    if (v != nullptr && strnlen(static_cast<const char *>(v), l) > SM_SSH_USER_MAX) return SM_SSH_E_INVALID;
    return text_to_struct(r, REQ_USER, USER_FIELD, v, l);
}
uint32_t sm_ssh_sync_req_ssh_userid_to_tlv(const void *r, uint32_t, void **v, uint32_t *l, uint32_t *f)
{
    return text_to_tlv(r, REQ_KEY, KEY_FIELD, v, l, f);
}
uint32_t sm_ssh_sync_req_ssh_userid_get_tlv_sz(const void *r) { return text_size(r, REQ_KEY, KEY_FIELD); }
uint32_t sm_ssh_sync_req_ssh_userid_to_struct(void *r, const void *v, uint32_t l, uint32_t)
{
    return text_to_struct(r, REQ_KEY, KEY_FIELD, v, l);
}
uint32_t sm_ssh_sync_rsp_ssh_hostid_to_tlv(const void *r, uint32_t, void **v, uint32_t *l, uint32_t *f)
{
    return text_to_tlv(r, RSP_KEY, KEY_FIELD, v, l, f);
}
uint32_t sm_ssh_sync_rsp_ssh_hostid_get_tlv_sz(const void *r) { return text_size(r, RSP_KEY, KEY_FIELD); }
uint32_t sm_ssh_sync_rsp_ssh_hostid_to_struct(void *r, const void *v, uint32_t l, uint32_t)
{
    return text_to_struct(r, RSP_KEY, KEY_FIELD, v, l);
}

// ---- Files ----

uint32_t sm_ssh_write_ssh_file(const char *path, const char *prefix, uint32_t prefix_length, const char *data,
                               uint32_t data_length)
{
    static const char *fn = "sm_ssh_write_ssh_file";
    if (data == nullptr || data_length == 0 || path == nullptr) return sm_ssh_errno(EINVAL);
    say("%s: Writing key to %s\n", fn, path);
    // A planted link or device must not turn the write onto another file.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        uint32_t rc = sm_ssh_errno(errno);
        say("%s: Failed to open %s\n", fn, path);
        return rc;
    }
    struct stat st;
    int bad = fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : fchmod(fd, 0644) != 0 ? errno : 0;
    if (bad != 0) {
        say("%s: Failed to open %s\n", fn, path);
        close(fd);
        return sm_ssh_errno(bad);
    }
    uint32_t rc = SM_SSH_OK;
    if (prefix != nullptr && prefix_length != 0 && !write_all(fd, prefix, prefix_length)) {
        rc = sm_ssh_errno(errno);
        say("%s: Failed to write host info to %s\n", fn, path);
    } else if (!write_all(fd, data, data_length)) {
        rc = sm_ssh_errno(errno);
        say("%s: Failed to write key info to %s\n", fn, path);
    } else if (!write_all(fd, "\n", 1)) {
        rc = sm_ssh_errno(errno);
        say("%s: Failed to add new line to %s\n", fn, path);
    } else if (fsync(fd) != 0) {
        rc = sm_ssh_errno(errno);
    }
    close(fd);
    return rc;
}

uint32_t sm_ssh_write_usr_key(uint16_t slot, const char *key, uint32_t length)
{
    if (key == nullptr || length == 0) return sm_ssh_errno(EINVAL);
    uint32_t rc = ensure_key_dir(sm_ssh_host_path(SM_SSH_USER_KEY_DIR));
    if (rc != SM_SSH_OK) return rc;
    return sm_ssh_write_ssh_file(sm_ssh_user_key_path(slot).c_str(), nullptr, 0, key, length);
}

uint32_t sm_ssh_write_host_key(uint16_t slot, const char *key, uint32_t length)
{
    if (key == nullptr || length == 0) return sm_ssh_errno(EINVAL);
    const char *ip = slot_host_address(slot);
    say("%s: Slot [%d] IP: %s\n", "sm_ssh_write_host_key", (int)slot, ip);
    char prefix[SM_SSH_PREFIX_MAX + 1];
    int n = snprintf(prefix, sizeof prefix, "%s ", ip);
    if (n < 0 || (size_t)n >= sizeof prefix) return sm_ssh_errno(ENOMEM);
    uint32_t rc = ensure_key_dir(sm_ssh_host_path(SM_SSH_HOST_KEY_DIR));
    if (rc != SM_SSH_OK) return rc;
    return sm_ssh_write_ssh_file(sm_ssh_host_key_path(slot).c_str(), prefix, (uint32_t)n, key, length);
}

uint32_t sm_ssh_read_ssh_key(const char *path, char **buffer, uint32_t *length)
{
    if (buffer == nullptr || length == nullptr || path == nullptr) return sm_ssh_errno(EINVAL);
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return sm_ssh_errno(errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        uint32_t rc = sm_ssh_errno(errno);
        close(fd);
        return rc;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return sm_ssh_errno(EINVAL);
    }
    size_t size = (size_t)st.st_size;
    bool mine = *buffer == nullptr;
    char *buf = *buffer;
    if (!mine && size >= *length) {
        close(fd);
        return sm_ssh_errno(ENOSPC);
    }
    if (mine && (buf = static_cast<char *>(malloc(size + 1))) == nullptr) {
        close(fd);
        return sm_ssh_errno(ENOMEM);
    }
    memset(buf, 0, mine ? size + 1 : *length);
    size_t got = 0;
    while (got < size) {
        ssize_t r = read(fd, buf + got, size - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += (size_t)r;
    }
    int e = errno;
    close(fd);
    if (got != size) {
        if (mine) free(buf);
        return sm_ssh_errno(got < size && e != 0 ? e : EIO);
    }
    if (size > 0 && (buf[size - 1] == '\n' || buf[size - 1] == '\r')) buf[size - 1] = 0;
    *buffer = buf;
    *length = (uint32_t)size + 1;
    return SM_SSH_OK;
}

uint32_t sm_ssh_read_local_host_key(char **b, uint32_t *l)
{
    return sm_ssh_read_ssh_key(sm_ssh_host_path(SM_SSH_LOCAL_HOST_KEY).c_str(), b, l);
}
uint32_t sm_ssh_read_local_root_key(char **b, uint32_t *l)
{
    return sm_ssh_read_ssh_key(sm_ssh_host_path(SM_SSH_LOCAL_ROOT_KEY).c_str(), b, l);
}
uint32_t sm_ssh_read_local_admin_key(char **b, uint32_t *l)
{
    return sm_ssh_read_ssh_key(sm_ssh_host_path(SM_SSH_LOCAL_ADMIN_KEY).c_str(), b, l);
}

// ---- The update script ----

namespace {

// ---- The keeper of the update script ----
//
// The script runs under a keeper process of its own that is the subreaper of
// everything the script starts: a descendant that leaves the script's
// session and loses its parent comes back to the keeper, so a script past
// its time is killed with all it started, however it tried to leave. The
// keeper is a fork of the agent, which has other threads: it calls only what
// is safe after a fork (no allocation, no standard I/O) until the script
// itself is executed.

long long now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void nap_us(long us)
{
    struct timespec nap = {us / 1000000, (us % 1000000) * 1000};
    nanosleep(&nap, nullptr);
}

// The parent of process 'pid' from /proc, or -1.
pid_t parent_of(const char *pid_text)
{
    char path[64] = "/proc/";
    size_t n = 6;
    for (const char *c = pid_text; *c != 0 && n < sizeof path - 6; c++) path[n++] = *c;
    memcpy(path + n, "/stat", 6);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[512];
    ssize_t got = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (got <= 0) return -1;
    buf[got] = 0;
    // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
    char *p = nullptr;
    for (char *c = buf; *c != 0; c++)
        if (*c == ')') p = c;
    if (p == nullptr || p[1] != ' ' || p[2] == 0 || p[3] != ' ') return -1;
    pid_t ppid = 0;
    for (p += 4; *p >= '0' && *p <= '9'; p++) ppid = ppid * 10 + (*p - '0');
    return ppid;
}

struct linux_dirent64_t {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Kills every child of 'self' that is alive now; the count found.
int kill_children(pid_t self)
{
    int fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int found = 0;
    char buf[4096] __attribute__((aligned(8)));
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            auto *d = reinterpret_cast<linux_dirent64_t *>(buf + off);
            off += d->d_reclen;
            if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
            if (parent_of(d->d_name) != self) continue;
            pid_t pid = 0;
            for (const char *c = d->d_name; *c >= '0' && *c <= '9'; c++) pid = pid * 10 + (*c - '0');
            kill(pid, SIGKILL);
            found++;
        }
    }
    close(fd);
    return found;
}

// The keeper's body: runs the script, waits for it within the time bound,
// and past it kills and reaps every process under the keeper. It reports the
// script's wait status and whether it had to be killed, and ends.
[[noreturn]] void keeper(const char *const *argv, const char *out_file, const char *err_file, int report,
                         pid_t agent)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != agent) _exit(1);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int32_t rep[2] = {-1, 0};
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (out_file != nullptr) {
            int fd = open(out_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) dup2(fd, 1);
        }
        if (err_file != nullptr) {
            int fd = open(err_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) dup2(fd, 2);
        }
        // The script gets none of the agent's devices, sockets or files.
        close_range(3, ~0U, 0);
        execv(argv[0], const_cast<char *const *>(argv));
        _exit(127);
    }
    if (pid > 0) {
        long long until = now_ms() + (long long)sm_ssh_cmd_timeout_ms;
        long nap = 200;
        bool done = false;
        while (!done) {
            int st = 0;
            pid_t w;
            // Orphans that came back to the keeper are reaped on the way.
            while ((w = waitpid(-1, &st, WNOHANG)) > 0)
                if (w == pid) {
                    rep[0] = st;
                    done = true;
                }
            if (done) break;
            if (w < 0 && errno != EINTR) break;
            if (now_ms() >= until) {
                rep[1] = 1;
                pid_t self = getpid();
                // Layer by layer: the children of a killed process come back
                // to the keeper, and are killed in the next round.
                for (;;) {
                    kill(-pid, SIGKILL);
                    kill_children(self);
                    nap_us(1000);
                    while ((w = waitpid(-1, &st, WNOHANG)) > 0)
                        if (w == pid) rep[0] = st;
                    if (w < 0 && errno == ECHILD) break;
                }
                break;
            }
            nap_us(nap);
            nap = nap * 2 < 10000 ? nap * 2 : 10000;
        }
    }
    ssize_t ignored = write(report, rep, sizeof rep);
    (void)ignored;
    _exit(0);
}

}  // namespace

int my_system(const char *const *argv, const char *out_file, const char *err_file)
{
    if (argv == nullptr || argv[0] == nullptr) return -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    fflush(stdout);
    pid_t agent = getpid();
    pid_t k = fork();
    if (k < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (k == 0) {
        close(fds[0]);
        keeper(argv, out_file, err_file, fds[1], agent);
    }
    close(fds[1]);
    int32_t rep[2] = {-1, 0};
    size_t got = 0;
    while (got < sizeof rep) {
        ssize_t n = read(fds[0], reinterpret_cast<char *>(rep) + got, sizeof rep - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(fds[0]);
    while (waitpid(k, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (got != sizeof rep) return -1;
    if (rep[1] != 0)
        say("%s: command '%s' still running after %u ms, killed with everything it started\n", "my_system", argv[0],
            (unsigned)sm_ssh_cmd_timeout_ms);
    return rep[0];
}

int sm_ssh_system_cmd(const char *const *argv)
{
    static const char *fn = "sm_ssh_system_cmd";
    std::string cmd = argv != nullptr ? command_text(argv) : std::string();
    int st = my_system(argv, nullptr, nullptr);
    if (st == -1 || st == 127) {
        say("%s: call for command '%s' failed\n", fn, cmd.c_str());
        return st;
    }
    if ((st & 0x7F) == 0 && ((st >> 8) & 0xFF) == 0) return 0;
    say("%s: command %s failed with return code %d\n", fn, cmd.c_str(), st);
    return st;
}

uint32_t sm_ssh_update_ssh_authorized_keys(const char *user_name)
{
    const char *args[] = {"authorized_keys", user_name, nullptr};
    // An empty name is left out.
    if (user_name != nullptr && user_name[0] == 0) args[1] = nullptr;
    return run_script(args);
}

uint32_t sm_ssh_update_ssh_known_hosts(void)
{
    const char *args[] = {"known_hosts", nullptr};
    return run_script(args);
}

// ---- The answering side ----

uint32_t sm_ssh_update_ssh_info(uint16_t slot, const char *user_name, const char *user_key, const char *host_key)
{
    static const char *fn = "sm_ssh_update_ssh_info";
    uint32_t rc;
    if (host_key != nullptr) {
        if ((rc = sm_ssh_write_host_key(slot, host_key, (uint32_t)strlen(host_key))) != SM_SSH_OK) {
            say("%s: Failed to save host key for module %d. err 0x%x\n", fn, (int)slot, rc);
            return rc;
        }
        if ((rc = sm_ssh_update_ssh_known_hosts()) != SM_SSH_OK) {
            say("%s: Failed to update known_hosts for root. err 0x%x\n", fn, rc);
            return rc;
        }
    }
    if (user_key != nullptr) {
        if ((rc = sm_ssh_write_usr_key(slot, user_key, (uint32_t)strlen(user_key))) != SM_SSH_OK) {
            say("%s: Failed to save root user key for module %d. err 0x%x\n", fn, (int)slot, rc);
            return rc;
        }
    }
    if (user_name != nullptr) {
        if ((rc = sm_ssh_update_ssh_authorized_keys(user_name)) != SM_SSH_OK) {
            say("%s: Failed to update authorized_keys for %s. err 0x%x\n", fn, user_name, rc);
            return rc;
        }
    }
    return SM_SSH_OK;
}

uint32_t sm_ssh_process_req_n_get_resp(uint16_t slot, const sm_ssh_sync_req_t *request, sm_ssh_sync_rsp_t *answer)
{
    static const char *fn = "sm_ssh_process_req_n_get_resp";
    if (request == nullptr || answer == nullptr) return SM_SSH_E_INVALID;
    char user[USER_FIELD], key[KEY_FIELD];
    copy_text(user, sizeof user, reinterpret_cast<const char *>(request->user_name));
    copy_text(key, sizeof key, reinterpret_cast<const char *>(request->ssh_userid));
    copy_text(reinterpret_cast<char *>(answer->ssh_hostid), KEY_FIELD, nullptr);
    // The supervisor names a login that the host then grants: only a plain
    // login name and one public-key line are taken, or nothing is done.
    if (!sm_ssh_valid_user_name(user) || !sm_ssh_valid_key_line(key)) {
        say("%s: Refusing the key request for slot %d: not a login name and one public key\n", fn, (int)slot);
        answer->status = SM_SSH_E_INVALID;
        return SM_SSH_E_INVALID;
    }
    answer->status = sm_ssh_update_ssh_info(slot, user, key, nullptr);
    say("%s: SSH_KEY_EXCHG status: 0x%x\n", fn, answer->status);
    char *host = nullptr;
    uint32_t len = 0;
    uint32_t rc = sm_ssh_read_local_host_key(&host, &len);
    if (rc != SM_SSH_OK) {
        say("%s: Failed to read local host key: 0x%x\n", fn, rc);
        return rc;
    }
    copy_text(reinterpret_cast<char *>(answer->ssh_hostid), KEY_FIELD, host);
    free(host);
    return SM_SSH_OK;
}

// ---- The requesting side ----

uint32_t sm_ssh_init_ssh_sync_req(sm_ssh_sync_req_t *request, const char *user_name)
{
    static const char *fn = "sm_ssh_init_ssh_sync_req";
    if (request == nullptr) {
        say("%s: Invalid arguments passed\n", fn);
        return SM_SSH_E_INVALID;
    }
    char *key = nullptr;
    uint32_t len = 0;
    bool root = user_name != nullptr && strcmp(user_name, "tolva") == 0;
    uint32_t rc = root ? sm_ssh_read_local_root_key(&key, &len) : sm_ssh_read_local_admin_key(&key, &len);
    if (rc == SM_SSH_OK) {
        request->type = 1;
        copy_text(reinterpret_cast<char *>(request->user_name), USER_FIELD, user_name);
        copy_text(reinterpret_cast<char *>(request->ssh_userid), KEY_FIELD, key);
    }
    free(key);
    return rc;
}

uint32_t sm_ssh_process_ssh_key_exchg_response(uint16_t slot, const sm_ssh_sync_rsp_t *answer)
{
    static const char *fn = "sm_ssh_process_ssh_key_exchg_response";
    if (answer == nullptr) {
        say("%s: Invalid arguments passed\n", fn);
        return SM_SSH_E_INVALID;
    }
    char host[KEY_FIELD];
    copy_text(host, sizeof host, reinterpret_cast<const char *>(answer->ssh_hostid));
    // The peer's text becomes a line of root's known hosts: as on the
    // answering side, only one public-key line is taken.
    if (!sm_ssh_valid_key_line(host)) {
        say("%s: Refusing the host key of slot %d: not one public key\n", fn, (int)slot);
        return SM_SSH_E_INVALID;
    }
    uint32_t status = sm_ssh_update_ssh_info(slot, nullptr, nullptr, host);
    say("%s: SSH_KEY_EXCHG status: 0x%x\n", fn, status);
    return status;
}

uint32_t sm_ssh_update_host_ip(uint16_t slot, const char *address)
{
    static const char *fn = "sm_ssh_update_host_ip";
    char prefix[SM_SSH_PREFIX_MAX + 1];
    int n = snprintf(prefix, sizeof prefix, "%s ", address != nullptr ? address : "");
    if (n < 0 || (size_t)n >= sizeof prefix) return sm_ssh_errno(ENOMEM);
    std::string path = sm_ssh_host_key_path(slot);
    char *text = nullptr;
    uint32_t len = 0;
    uint32_t rc = sm_ssh_read_ssh_key(path.c_str(), &text, &len);
    if (rc != SM_SSH_OK) {
        say("%s: Failed to read host key for slot %d: 0x%x\n", fn, (int)slot, rc);
        return rc;
    }
    const char *blank = strchr(text, ' ');
    if (blank == nullptr) {
        say("%s: Invalid host key entry, no IP found for slot %d\n", fn, (int)slot);
        free(text);
        return SM_SSH_E_INVALID;
    }
    say("%s: Slot [%d] IP: %s\n", fn, (int)slot, prefix);
    const char *key = blank + 1;
    if ((rc = ensure_key_dir(sm_ssh_host_path(SM_SSH_HOST_KEY_DIR))) == SM_SSH_OK)
        rc = sm_ssh_write_ssh_file(path.c_str(), prefix, (uint32_t)n, key, (uint32_t)strlen(key));
    if (rc != SM_SSH_OK) {
        say("%s: Failed to write to the host file for slot %d, err 0x%x\n", fn, (int)slot, rc);
    } else if ((rc = sm_ssh_update_ssh_known_hosts()) != SM_SSH_OK) {
        say("%s: Failed to update known hosts for module %d, err 0x%x\n", fn, (int)slot, rc);
    }
    free(text);
    return rc;
}
