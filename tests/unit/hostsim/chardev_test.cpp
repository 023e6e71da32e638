// Character devices over sockets, driven through the client library: the
// device's operations, user copies limited to the shipped ranges, select()
// readiness, concurrent open files, refusals and malformed messages.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vmkdev.h"
#include "temp_root.h"
#include "vmksim.h"

namespace {

// GoogleTest takes ownership of the environment object and runs its SetUp before the first test
// and its TearDown after the last. The variable exists so that the registration happens during
// static initialization, ahead of the test run.
const auto *g_env = ::testing::AddGlobalTestEnvironment(new TempRootEnv);
// This expands to a call, so temp_root() is evaluated where a test uses it and not while globals
// are being initialized.
#define g_root temp_root()

// The test device: an echo buffer, a copy probe and a rendezvous.
struct Dev {
    // Guards the fields below it except token. The device callbacks can run on threads other than
    // the test's, so tests also take it, either directly or through counter().
    std::mutex m;
    std::condition_variable cv;
    std::string buffer;
    int opens = 0;
    int closes = 0;
    // Counts arrivals at the rendezvous and is not lowered on leaving, so a waiter still sees 2
    // after its partner has returned. SetUp puts it back to 0.
    int inside = 0;
    bool refuse_open = false;
    // Its value is not used. Its address is the key that ties the pollers registered in t_poll to
    // the wake in t_write.
    int token;
};
Dev g_dev;

// A refusal returns before the counter moves, so opens counts successful opens alone. The tests
// connect from the process they run in, which is why the peer's user must equal geteuid().
VMK_ReturnStatus t_open(vmk_CharDevFdAttr *attr)
{
    std::lock_guard<std::mutex> g(g_dev.m);
    if (g_dev.refuse_open) return VMK_BUSY;
    EXPECT_EQ(attr->peerUID, geteuid());
    g_dev.opens++;
    return VMK_OK;
}

VMK_ReturnStatus t_close(vmk_CharDevFdAttr *)
{
    std::lock_guard<std::mutex> g(g_dev.m);
    g_dev.closes++;
    return VMK_OK;
}

enum : uint32_t { CMD_INCREMENT = 1, CMD_PROBE = 2, CMD_RENDEZVOUS = 3 };

// The return value is the status of the ioctl itself, while *result is a separate number handed
// back to the caller. CMD_PROBE uses the pair to report a failed copy in *result and still return
// VMK_OK.
VMK_ReturnStatus t_ioctl(vmk_CharDevFdAttr *, uint32_t cmd, vmk_UserVA arg, int32_t *result)
{
    if (cmd == CMD_INCREMENT) {
        // Reads and writes the same user address, so the caller has to ship the range with both
        // VMKDEV_IN and VMKDEV_OUT. A sent 41 comes back as 42.
        uint32_t v;
        VMK_ReturnStatus st = vmk_CopyFromUser(&v, arg, sizeof v);
        if (st != VMK_OK) return st;
        v++;
        return vmk_CopyToUser(arg, &v, sizeof v);
    }
    if (cmd == CMD_PROBE) {
        // 'arg' holds {u32 direction (0 from, 1 to), u32 address, u32 length}.
        uint32_t rec[3];
        VMK_ReturnStatus st = vmk_CopyFromUser(rec, arg, sizeof rec);
        if (st != VMK_OK) return st;
        static uint8_t scratch[1 << 16];
        // Gives the bytes a known value for copies to the user. A length above 65,536 skips the
        // fill, and the 0xFFFFFFFF case then depends on the copy call refusing the range, since
        // scratch could not hold that much.
        if (rec[2] <= sizeof scratch) memset(scratch, 0x5c, rec[2]);
        *result = static_cast<int32_t>(rec[0] == 0 ? vmk_CopyFromUser(scratch, rec[1], rec[2])
                                                   : vmk_CopyToUser(rec[1], scratch, rec[2]));
        return VMK_OK;
    }
    if (cmd == CMD_RENDEZVOUS) {
        // wait_for gives up this lock while it sleeps, which lets the second caller in to raise
        // inside to 2. That caller finds the condition already true and returns 1 at once; a
        // caller left alone returns 0 after five seconds.
        std::unique_lock<std::mutex> lk(g_dev.m);
        g_dev.inside++;
        g_dev.cv.notify_all();
        *result = g_dev.cv.wait_for(lk, std::chrono::seconds(5), [] { return g_dev.inside >= 2; }) ? 1 : 0;
        return VMK_OK;
    }
    return VMK_NOT_SUPPORTED;
}

// The emptiness check and the registration of the poll context happen under one lock. t_write
// appends under that same lock and wakes afterwards, so data either shows up in the mask or
// arrives after the context is set, and no wake is lost in between.
VMK_ReturnStatus t_poll(vmk_CharDevFdAttr *, vmk_PollContext ctx, uint32_t *mask)
{
    std::lock_guard<std::mutex> g(g_dev.m);
    *mask = g_dev.buffer.empty() ? 0u : static_cast<uint32_t>(VMK_POLLIN);
    if (*mask == 0) vmk_CharDevSetPollContext(ctx, &g_dev.token);
    return VMK_OK;
}

// Hands out at most what is buffered: after "hello", a read of 3 gives "hel", the next gives "lo",
// and one on the empty buffer succeeds with 0 bytes. The file offset is ignored.
VMK_ReturnStatus t_read(vmk_CharDevFdAttr *, vmk_UserVA buf, vmk_ByteCount n, int64_t *, int64_t *nread)
{
    std::lock_guard<std::mutex> g(g_dev.m);
    size_t k = std::min<size_t>(n, g_dev.buffer.size());
    VMK_ReturnStatus st = vmk_CopyToUser(buf, g_dev.buffer.data(), k);
    if (st != VMK_OK) return st;
    // Bytes are dropped once the copy has succeeded, so a read into a bad range loses no data.
    g_dev.buffer.erase(0, k);
    *nread = static_cast<int64_t>(k);
    return VMK_OK;
}

VMK_ReturnStatus t_write(vmk_CharDevFdAttr *, vmk_UserVA buf, vmk_ByteCount n, int64_t *, int64_t *nwritten)
{
    // The user data goes into a local string first, so a failed copy leaves the shared buffer
    // unchanged and the lock is not held during the copy.
    std::string data(n, '\0');
    VMK_ReturnStatus st = vmk_CopyFromUser(data.data(), buf, n);
    if (st != VMK_OK) return st;
    {
        std::lock_guard<std::mutex> g(g_dev.m);
        g_dev.buffer += data;
    }
    *nwritten = static_cast<int64_t>(n);
    // Runs after the lock's scope has ended, because a poll that follows the wake needs g_dev.m.
    // The wake's status becomes the status of the write.
    return vmk_CharDevWakePollers(&g_dev.token);
}

// Initialized by position, so the order must match the fields of vmk_CharDevOps. It has static
// storage because the registration is given a pointer to it.
const vmk_CharDevOps kOps = {t_open, t_close, t_ioctl, t_poll, t_read, t_write};
// The name a client opens. The socket itself lies at g_root + kPath, and the last component must
// match the name registered in SetUp.
const char *const kPath = "/vmfs/devices/char/vmkdriver/t_dev";

// Registers the device afresh for each test, so a test begins with an empty buffer and zero
// counters even though g_dev is a global that outlives the tests.
class CharDev : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            // The state is reset before registration, because from that moment a client could open
            // the device and move the counters.
            std::lock_guard<std::mutex> g(g_dev.m);
            g_dev.buffer.clear();
            g_dev.opens = g_dev.closes = g_dev.inside = 0;
            g_dev.refuse_open = false;
        }
        vmk_CharDevRegisterProps p{};
        p.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&p.name, "t_dev");
        p.ops = &kOps;
        ASSERT_EQ(vmk_CharDevRegister(&p, &dev_), VMK_OK);
    }
    void TearDown() override
    {
        // A test that unregisters the device itself sets dev_ to VMK_INVALID_CHARDEV, which keeps
        // this from unregistering it a second time.
        if (dev_ != VMK_INVALID_CHARDEV) {
            EXPECT_EQ(vmk_CharDevUnregister(dev_), VMK_OK);
        }
    }
    // Takes a pointer to member, as in counter(&Dev::opens), so one function reads any of the int
    // fields under the lock.
    int counter(int Dev::*field)
    {
        std::lock_guard<std::mutex> g(g_dev.m);
        return g_dev.*field;
    }
    vmk_CharDev dev_ = VMK_INVALID_CHARDEV;
};

// Waits for something another thread brings about. The condition is tested before the first sleep,
// so one that already holds costs no delay; otherwise it gives up after 2,000 sleeps of 1 ms,
// about two seconds or somewhat more.
template <typename F>
bool eventually(F f)
{
    for (int i = 0; i < 2000; i++) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Splits the timeout into seconds and microseconds: 300 ms becomes {0, 300000} and 2,000 ms
// becomes {2, 0}. Both a timeout (0) and an error (-1) from select() come out as false. The
// descriptor must be below FD_SETSIZE.
bool readable(int fd, int timeout_ms)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval tv = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    return select(fd + 1, &set, nullptr, nullptr, &tv) == 1;
}

TEST_F(CharDev, OperationsReachTheDevice)
{
    struct stat st;
    ASSERT_EQ(stat((g_root + kPath).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    int fd = vmkdev_open(kPath, O_RDWR);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_TRUE(eventually([&] { return counter(&Dev::opens) == 1; }));
    EXPECT_EQ(vmksim_CharDevOpenCount("t_dev"), 1u);

    uint32_t v = 41;
    vmkdev_range r{&v, sizeof v, VMKDEV_IN | VMKDEV_OUT};
    int32_t result = -1;
    uint32_t status = 1;
    // The return value says whether the call was carried out, and status holds what the device
    // answered. The command 99 below shows the difference: it returns 0 with status
    // VMK_NOT_SUPPORTED.
    ASSERT_EQ(vmkdev_ioctl(fd, CMD_INCREMENT, vmkdev_user_address(0), &r, 1, &result, &status), 0);
    EXPECT_EQ(status, VMK_OK);
    EXPECT_EQ(v, 42u);
    ASSERT_EQ(vmkdev_ioctl(fd, 99, 0, nullptr, 0, &result, &status), 0);
    EXPECT_EQ(status, VMK_NOT_SUPPORTED);

    EXPECT_EQ(vmkdev_write(fd, "hello", 5), 5);
    // Zero-filled, so the three bytes read next are followed by a terminator and can be compared
    // as a string.
    char buf[16] = {};
    EXPECT_EQ(vmkdev_read(fd, buf, 3), 3);
    EXPECT_STREQ(buf, "hel");
    EXPECT_EQ(vmkdev_read(fd, buf, sizeof buf), 2);
    EXPECT_EQ(vmkdev_read(fd, buf, sizeof buf), 0);

    EXPECT_EQ(vmkdev_close(fd), 0);
    // The device's close has to be counted by the time vmkdev_close returns, so this is checked
    // directly, whereas the host's count of open files is polled.
    EXPECT_EQ(counter(&Dev::closes), 1);
    EXPECT_TRUE(eventually([] { return vmksim_CharDevOpenCount("t_dev") == 0; }));
}

// Both ways an ioctl travels: through the region the library shares with the
// host, and on the socket.
TEST_F(CharDev, UserCopiesReachOnlyTheShippedRanges)
{
  for (const char *socket_calls : {"0", "1"}) {
    SCOPED_TRACE(socket_calls);
    // Set just around the open, so the choice of path has to be made there and holds for the later
    // calls on fd.
    setenv("VMKDEV_SOCKET_CALLS", socket_calls, 1);
    int fd = vmkdev_open(kPath, O_RDWR);
    unsetenv("VMKDEV_SOCKET_CALLS");
    ASSERT_GE(fd, 0);
    uint8_t in[64], out[64], both[64];
    // The argument of vmkdev_user_address is the index of the range in the array r below: 0 is the
    // probe record, 1 is in, 2 is out and 3 is both. Index 9 in the cases therefore matches none
    // of the four.
    const uint32_t A_IN = vmkdev_user_address(1), A_OUT = vmkdev_user_address(2), A_BOTH = vmkdev_user_address(3);
    struct Case {
        const char *name;
        uint32_t dir;  // 0 copy from user, 1 copy to user
        uint32_t addr;
        uint32_t len;
        VMK_ReturnStatus expect;
    };
    // The ranges are 64 bytes long, so 8 + 56 = 64 just fits, while 8 + 57 = 65 and 62 + 4 = 66
    // run over. In the wrapping case A_IN + 8 + 0xFFFFFFFF is A_IN + 7 in 32 bits, which would
    // pass a check that compared only the wrapped end.
    const Case cases[] = {
        {"from inside a sent range", 0, A_IN + 8, 56, VMK_OK},
        {"from across its end", 0, A_IN + 8, 57, VMK_INVALID_ADDRESS},
        {"from just before it", 0, A_IN - 1, 4, VMK_INVALID_ADDRESS},
        {"from an address nothing was shipped at", 0, vmkdev_user_address(9), 4, VMK_INVALID_ADDRESS},
        {"from a range only asked back", 0, A_OUT, 4, VMK_INVALID_ADDRESS},
        {"from a range both ways", 0, A_BOTH, 64, VMK_OK},
        {"to a range only sent", 1, A_IN, 4, VMK_INVALID_ADDRESS},
        {"to inside a range asked back", 1, A_OUT + 10, 4, VMK_OK},
        {"to past its end", 1, A_OUT + 62, 4, VMK_INVALID_ADDRESS},
        {"a length that wraps", 0, A_IN + 8, 0xFFFFFFFFu, VMK_INVALID_ADDRESS},
        {"zero bytes anywhere", 0, 0x12345678, 0, VMK_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The filler differs from the 0x5c the device writes, so each byte of out shows whether it
        // was overwritten.
        memset(out, 0xaa, sizeof out);
        uint32_t rec[3] = {c.dir, c.addr, c.len};
        vmkdev_range r[4] = {{rec, sizeof rec, VMKDEV_IN},
                             {in, sizeof in, VMKDEV_IN},
                             {out, sizeof out, VMKDEV_OUT},
                             {both, sizeof both, VMKDEV_IN | VMKDEV_OUT}};
        int32_t result = -1;
        uint32_t status = 1;
        ASSERT_EQ(vmkdev_ioctl(fd, CMD_PROBE, vmkdev_user_address(0), r, 4, &result, &status), 0);
        // The probe ioctl succeeds even when the copy it tries is refused. The outcome of that
        // copy is in result.
        EXPECT_EQ(status, VMK_OK);
        EXPECT_EQ(static_cast<VMK_ReturnStatus>(result), c.expect);
        // Only the bytes the device wrote come back; the rest is untouched.
        for (uint32_t i = 0; i < sizeof out; i++) {
            // The one successful copy to out starts at offset 10 and is 4 bytes long, so bytes 10
            // to 13 change.
            bool written = c.expect == VMK_OK && c.dir == 1 && c.addr == A_OUT + 10 && i >= 10 && i < 14;
            ASSERT_EQ(out[i], written ? 0x5c : 0xaa) << "byte " << i;
        }
    }
    uint8_t b;
    // Made on the test's own thread with no call in progress, so an address that was valid during
    // the probes must now be refused.
    EXPECT_EQ(vmk_CopyFromUser(&b, A_IN, 1), VMK_INVALID_ADDRESS) << "outside any device call";
    EXPECT_EQ(vmkdev_close(fd), 0);
  }
}

TEST_F(CharDev, SelectFollowsTheDevicePoll)
{
    int fd = vmkdev_open(kPath, O_RDWR);
    ASSERT_GE(fd, 0);
    // With the buffer empty this runs into its 50 ms timeout.
    EXPECT_FALSE(readable(fd, 50));
    // Data arrives from another open file: the device wakes its pollers.
    int other = vmkdev_open(kPath, O_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_EQ(vmkdev_write(other, "abcd", 4), 4);
    EXPECT_TRUE(readable(fd, 2000));
    char buf[8];
    EXPECT_EQ(vmkdev_read(fd, buf, 2), 2);
    // Readiness follows the state of the buffer and not the arrival of data, so a partial read
    // leaves the file readable without another write.
    EXPECT_TRUE(readable(fd, 2000)) << "two bytes are still there";
    EXPECT_EQ(vmkdev_read(fd, buf, 8), 2);
    EXPECT_FALSE(readable(fd, 300));
    EXPECT_EQ(vmkdev_close(other), 0);
    EXPECT_EQ(vmkdev_close(fd), 0);
}

// Each ioctl waits inside the device for the other. If the host served one file at a time, the
// first would time out after five seconds with 0 and one of the two results would not be 1.
TEST_F(CharDev, OpenFilesAreServedAtTheSameTime)
{
    int a = vmkdev_open(kPath, O_RDWR);
    int b = vmkdev_open(kPath, O_RDWR);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    int32_t ra = 0, rb = 0;
    uint32_t sa = 1, sb = 1;
    std::thread t([&] { vmkdev_ioctl(b, CMD_RENDEZVOUS, 0, nullptr, 0, &rb, &sb); });
    ASSERT_EQ(vmkdev_ioctl(a, CMD_RENDEZVOUS, 0, nullptr, 0, &ra, &sa), 0);
    // rb and sb are written by the thread, so they may be read only after the join.
    t.join();
    EXPECT_EQ(ra, 1);
    EXPECT_EQ(rb, 1);
    EXPECT_EQ(vmkdev_close(a), 0);
    EXPECT_EQ(vmkdev_close(b), 0);
}

TEST_F(CharDev, RefusalsAndUnregisterWhileOpen)
{
    {
        std::lock_guard<std::mutex> g(g_dev.m);
        g_dev.refuse_open = true;
    }
    uint32_t status = 0;
    // One refusal is visible in two ways, as errno EBUSY and as the device's own VMK_BUSY in
    // status. A device that does not exist gives ENOENT instead.
    EXPECT_EQ(vmkdev_open(kPath, O_RDWR, &status), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(status, VMK_BUSY);
    EXPECT_EQ(vmkdev_open("/vmfs/devices/char/vmkdriver/no_such", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    {
        std::lock_guard<std::mutex> g(g_dev.m);
        g_dev.refuse_open = false;
    }
    int fd = vmkdev_open(kPath, O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(vmk_CharDevUnregister(dev_), VMK_OK);
    // Tells TearDown that the device is already gone.
    dev_ = VMK_INVALID_CHARDEV;
    struct stat st;
    EXPECT_NE(stat((g_root + kPath).c_str(), &st), 0) << "the socket is gone";
    uint32_t v = 0;
    vmkdev_range r{&v, sizeof v, VMKDEV_IN | VMKDEV_OUT};
    // The descriptor outlives the registration, but a call on it now fails outright with -1.
    EXPECT_EQ(vmkdev_ioctl(fd, CMD_INCREMENT, vmkdev_user_address(0), &r, 1, nullptr, &status), -1);
    EXPECT_EQ(counter(&Dev::closes), 0) << "a device going away does not run its close";
    vmkdev_close(fd);
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Connects without the client library, so that tests can send bytes the library would not produce.
// The caller closes the descriptor. The path with its terminator has to fit sun_path, 108 bytes on
// Linux.
int raw_connect()
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un sa {};
    sa.sun_family = AF_UNIX;
    std::string p = g_root + kPath;
    memcpy(sa.sun_path, p.c_str(), p.size() + 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa), 0);
    return fd;
}

// Reads until the host hangs up (a reset when it left bytes unread); false
// when it does not within 5 s.
bool hangs_up(int fd)
{
    // The timeout applies to each read. Bytes that do arrive, such as the reply to a valid open,
    // are discarded and the wait starts anew.
    struct timeval tv = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char b[256];
    for (;;) {
        ssize_t n = read(fd, b, sizeof b);
        if (n > 0) continue;
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

TEST_F(CharDev, MalformedMessagesEndTheConnectionWithALogLine)
{
    // Writes each word as four bytes, lowest first, so 28 becomes 1c 00 00 00.
    auto le = [](std::initializer_list<uint32_t> words) {
        std::string s;
        for (uint32_t w : words)
            for (int i = 0; i < 4; i++) s.push_back(static_cast<char>(w >> (8 * i)));
        return s;
    };
    // Eleven words, 44 bytes: a 16-byte header whose first two words are the type and the body
    // length, then a body of 28 bytes. The last body word is the number of ranges.
    const std::string open = le({1, 28, 1, 0, 0, 0, 0, 0, 0, 0, 0});
    struct Case {
        const char *name;
        bool after_open;
        std::string bytes;
    };
    // Each range adds three words (address, length, direction) to the body, so one makes it 28 +
    // 12 = 40 and three make it 64. The lengths are kept consistent so that a case fails for the
    // reason it names: three ranges of 0x40000 add up to 786,432 bytes, and the write claims 8
    // bytes while its range holds 4.
    const Case cases[] = {
        {"a body longer than any allowed", false, le({1, 0x7fffffff, 0, 0})},
        {"an ioctl before the open", false, le({5, 28, 1, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"an open with a short body", false, le({1, 4, 1, 0, 0})},
        {"an open with 17 ranges", false, le({1, 28, 1, 0, 0, 0, 0, 0, 0, 0, 17})},
        {"an open with a range", false, le({1, 40, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x01000000, 0, 2})},
        {"a second open", true, open},
        {"a type no program sends", true, le({0x81, 0, 2, 0})},
        {"a range longer than its bytes", true, le({5, 40, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0x01000000, 100, 1})},
        {"a range at address 0", true, le({5, 40, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 2})},
        {"ranges longer in all than a call carries", true,
         le({5, 64, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0x01000000, 0x40000, 2, 0x02000000, 0x40000, 2, 0x03000000, 0x40000,
             2})},
        {"a write whose range is shorter than its count", true,
         le({4, 44, 2, 0, 0, 0, 8, 0, 0, 0, 1, 0x01000000, 4, 1, 0x64636261})},
    };
    const std::string pid_text = "malformed message from pid " + std::to_string(getpid()) + " (";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Counters and log carry over from one case to the next, so each case compares against
        // values taken just before it.
        int opens = counter(&Dev::opens);
        size_t lines = count_of(vmksim_LogText("vmkernel"), pid_text);
        int fd = raw_connect();
        // For the later cases a valid open travels in the same send, directly ahead of the bad
        // message.
        std::string bytes = (c.after_open ? open : "") + c.bytes;
        // MSG_NOSIGNAL turns a send to a closed peer into an error return. Without it SIGPIPE
        // would end the whole test program.
        ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        EXPECT_TRUE(hangs_up(fd));
        close(fd);
        EXPECT_EQ(counter(&Dev::opens), opens + (c.after_open ? 1 : 0));
        // Waits until the host has let go of the file, since the comparison of closes and opens
        // below holds only after that.
        EXPECT_TRUE(eventually([&] { return vmksim_CharDevOpenCount("t_dev") == 0; }));
        EXPECT_EQ(counter(&Dev::closes), counter(&Dev::opens)) << "an open file still closes";
        EXPECT_EQ(count_of(vmksim_LogText("vmkernel"), pid_text), lines + 1) << vmksim_LogText("vmkernel");
    }
    // The device still serves a well-formed client.
    int fd = vmkdev_open(kPath, O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(vmkdev_close(fd), 0);
}

int64_t response(int fd);

// A region offer with 'mfd' attached (none: -1); the response's status, or -1
// when the host hung up instead.
int64_t offer(int fd, int mfd)
{
    // Type 6 with a body length of 28 in byte 4. The remaining bytes are zero, which gives the 16
    // + 28 = 44 bytes of a whole message.
    uint8_t b[44] = {6, 0, 0, 0, 28};
    struct iovec iov = {b, sizeof b};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr m {};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    // Without a descriptor the control fields stay null and the message goes out as plain bytes.
    // SCM_RIGHTS gives the receiver a descriptor of its own, so the caller still has to close mfd.
    if (mfd >= 0) {
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        struct cmsghdr *c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &mfd, sizeof mfd);
    }
    if (sendmsg(fd, &m, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof b)) return -1;
    return response(fd);
}

// The next response's status, doorbells skipped; -1 when the host hung up.
int64_t response(int fd)
{
    uint8_t r[16 + 28];
    for (;;) {
        size_t got = 0;
        // A stream socket may deliver a message in pieces, so both header and body are read until
        // complete.
        while (got < 16) {
            ssize_t n = read(fd, r + got, 16 - got);
            if (n <= 0) return -1;
            got += static_cast<size_t>(n);
        }
        uint32_t len = r[4] | r[5] << 8;
        // Keeps the body within the 44-byte buffer.
        if (len > 28) return -1;
        while (got < 16 + len) {
            ssize_t n = read(fd, r + got, 16 + len - got);
            if (n <= 0) return -1;
            got += static_cast<size_t>(n);
        }
        // Skipped after its body has been read, so that the next read starts at a message
        // boundary.
        if (r[0] == 0x82) continue;  // a doorbell
        // The status is the first body word, lowest byte first. The top byte is made unsigned
        // before the shift, so the result is never negative and cannot be mistaken for the -1 of a
        // hangup.
        return static_cast<int64_t>(r[16] | r[17] << 8 | r[18] << 16 | static_cast<uint32_t>(r[19]) << 24);
    }
}

// A memfd of 'len' bytes, sealed against shrinking when 'sealed'.
int region_fd(size_t len, bool sealed)
{
    // Without MFD_ALLOW_SEALING the memfd starts out sealed against further seals, and F_ADD_SEALS
    // would fail.
    int mfd = memfd_create("t-region", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_GE(mfd, 0);
    // The size has to be set before sealing, as F_SEAL_GROW forbids growing the file afterwards.
    EXPECT_EQ(ftruncate(mfd, static_cast<off_t>(len)), 0);
    if (sealed) {
        EXPECT_EQ(fcntl(mfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
    }
    return mfd;
}

// The region is the program's memory: the host maps only one that cannot
// shrink under its reads, and a request in it that a socket request could not
// be ends the connection as one would.
TEST_F(CharDev, TheHostTakesOnlyASealedRegionAndChecksWhatIsInIt)
{
    // The literal holds zero bytes, so its length of 8 is given explicitly; otherwise the string
    // would stop after the first byte. With 8 more header bytes and the 28-byte body it comes to
    // 44.
    const std::string open = std::string("\x01\0\0\0\x1c\0\0\0", 8) + std::string(8 + 28, '\0');
    // The region: a 64-byte head and the longest response body (its fixed part,
    // 4,096 span heads and the largest call), in whole pages.
    const size_t kLen = (64 + 28 + 4096 * 8 + 48 + 2 * 262144 + 4095) / 4096 * 4096;
    struct Case {
        const char *name;
        int mfd;
        int64_t status;
    };
    // kLen rounds 557,196 bytes up to 137 pages, or 561,152 bytes, so the 4,096 of the last case
    // fall well short. The descriptors are created here, with the table, and closed one by one in
    // the loop.
    const Case cases[] = {
        {"no descriptor", -1, VMK_BAD_PARAM},
        {"not sealed", region_fd(kLen, false), VMK_BAD_PARAM},
        {"too short", region_fd(4096, true), VMK_BAD_PARAM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int fd = raw_connect();
        ASSERT_EQ(send(fd, open.data(), open.size(), MSG_NOSIGNAL), static_cast<ssize_t>(open.size()));
        ASSERT_EQ(response(fd), VMK_OK);
        // A region that is turned down gets an ordinary response with a status, not a hangup,
        // which would show up as -1.
        EXPECT_EQ(offer(fd, c.mfd), c.status);
        if (c.mfd >= 0) close(c.mfd);
        close(fd);
    }
    // A region the host takes, holding a request longer than any ioctl's body.
    int fd = raw_connect();
    ASSERT_EQ(send(fd, open.data(), open.size(), MSG_NOSIGNAL), static_cast<ssize_t>(open.size()));
    ASSERT_EQ(response(fd), VMK_OK);
    const size_t len = kLen;
    int mfd = region_fd(len, true);
    ASSERT_EQ(offer(fd, mfd), VMK_OK);
    // MAP_SHARED makes what is stored here visible through other mappings of the same memfd. A
    // private mapping would keep the writes to itself.
    auto *region = static_cast<uint8_t *>(mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, mfd, 0));
    ASSERT_NE(region, MAP_FAILED);
    const std::string pid_text = "malformed message from pid " + std::to_string(getpid()) + " (a region body";
    const uint32_t too_long = 0x7fffffff;
    // The length at offset 4 is stored before the word at offset 0, and the message of type 7 goes
    // out last, so the oversized request is complete by the time the host is told of it.
    memcpy(region + 4, &too_long, 4);
    const uint32_t request = 1;
    memcpy(region, &request, 4);
    const std::string kick = std::string("\x07\0\0\0\x1c\0\0\0", 8) + std::string(8 + 28, '\0');
    ASSERT_EQ(send(fd, kick.data(), kick.size(), MSG_NOSIGNAL), static_cast<ssize_t>(kick.size()));
    EXPECT_TRUE(hangs_up(fd));
    EXPECT_TRUE(eventually([&] { return count_of(vmksim_LogText("vmkernel"), pid_text) == 1; }))
        << vmksim_LogText("vmkernel");
    munmap(region, len);
    close(mfd);
    close(fd);
    EXPECT_TRUE(eventually([&] { return vmksim_CharDevOpenCount("t_dev") == 0; }));
}

TEST_F(CharDev, ACallCarriesAtMostTheLargestCallOfAModule)
{
    int fd = vmkdev_open(kPath, O_RDWR);
    ASSERT_GE(fd, 0);
    uint32_t v = 1;
    vmkdev_range counter_range{&v, sizeof v, VMKDEV_IN | VMKDEV_OUT};
    int32_t result = 0;
    uint32_t status = 1;
    for (uint32_t over : {0u, 1u}) {
        SCOPED_TRACE(over);
        // Together with the 4-byte counter the call comes to VMKDEV_MAX_CALL_LEN + over bytes:
        // exactly the limit first, then one byte more.
        std::vector<uint8_t> rest(VMKDEV_MAX_CALL_LEN - sizeof v + over);
        vmkdev_range r[2] = {counter_range, {rest.data(), static_cast<uint32_t>(rest.size()), VMKDEV_IN}};
        int rc = vmkdev_ioctl(fd, CMD_INCREMENT, vmkdev_user_address(0), r, 2, &result, &status);
        if (over == 0) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(status, VMK_OK);
            EXPECT_EQ(v, 2u);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(errno, EINVAL) << "refused before anything is sent";
        }
    }
    // A read or write asking for more moves at most that much.
    std::vector<uint8_t> big(VMKDEV_MAX_CALL_LEN + 100, 'x');
    EXPECT_EQ(vmkdev_write(fd, big.data(), big.size()), static_cast<ssize_t>(VMKDEV_MAX_CALL_LEN));
    EXPECT_EQ(vmkdev_read(fd, big.data(), big.size()), static_cast<ssize_t>(VMKDEV_MAX_CALL_LEN));
    // v goes from 2 to 3, which also shows that the refused call did not increment it.
    EXPECT_EQ(vmkdev_ioctl(fd, CMD_INCREMENT, vmkdev_user_address(0), &counter_range, 1, &result, &status), 0);
    EXPECT_EQ(v, 3u) << "the file still serves";
    EXPECT_EQ(vmkdev_close(fd), 0);
}

}  // namespace
