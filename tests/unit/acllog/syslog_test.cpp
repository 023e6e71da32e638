// The syslog client over its UDP transport, every datagram read back by the
// tests' listener on 127.0.0.1 and, for the header's fields, by tshark's
// syslog dissector from a capture of the same bytes and by rsyslogd, which
// files each field where its RFC 5424 parser finds it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "kr_bytes.h"
#include "kr_syslog.h"
#include "krheap.h"
#include "syslog_listener.h"

namespace {

// The four entries are open, close, send and the renderer of a message's time. The renderer may be
// null: OpenRefusals leaves it out of its good table and still gets past the check that answers
// -1.
const sl_ops_t kUdp = {sl_sock_open, sl_sock_close, sl_sock_send, sl_get_dov_timestamp};

// Each test gets its own listener, heap and open client, so datagram counts and heap totals start
// afresh.
class Syslog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The heap comes first because sl_open takes its memory from it.
        ASSERT_EQ(kr_agent_heap_init(), 0);
        ASSERT_TRUE(rx.ok());
        // Address and port are in host byte order, as INADDR_LOOPBACK is; the port is the one the
        // listener got.
        dest = {INADDR_LOOPBACK, rx.port()};
        // The null first and third names are the host and PROCID, which then appear as "-" in the
        // header.
        ASSERT_EQ(sl_open(nullptr, "rq9-acllog", nullptr, &kUdp, &agent), 0);
    }
    void TearDown() override
    {
        // The client must be closed before the heap is measured, and the measure taken before the
        // heap itself is torn down.
        sl_close(agent);
        EXPECT_EQ(kr_agent_heap->bytes, 0u) << "the client gave back what it took";
        kr_agent_heap_exit();
    }
    // One message through the agent's instance; the datagram that came, or
    // empty when none did.
    std::vector<uint8_t> send_one(uint32_t fac, uint8_t sev, const char *msgid, const char *text,
                                  const uint64_t *ms = nullptr, int expect = 0)
    {
        // The listener keeps all it has received, so a new datagram is recognised by the count
        // growing by one.
        size_t before = rx.poll().size();
        EXPECT_EQ(sl_send(agent, &dest, fac, sev, nullptr, msgid, text, ms), expect);
        if (expect != 0) {
            // Asking for one more datagram than there is makes the wait run out its short limit,
            // which gives a wrongly sent message time to show up.
            EXPECT_EQ(rx.wait(before + 1, 50).size(), before) << "a refused message sent nothing";
            return {};
        }
        const auto &got = rx.wait(before + 1);
        // A fatal ASSERT cannot be used in a function that returns a value, so the failure is
        // added by hand and an empty vector returned.
        if (got.size() != before + 1) {
            ADD_FAILURE() << "no datagram";
            return {};
        }
        EXPECT_EQ(got.back().src_addr, (uint32_t)INADDR_LOOPBACK);
        return got.back().data;
    }
    // Built from the iterators, not from a C string, so the closing NUL stays in the result and is
    // compared too.
    static std::string str(const std::vector<uint8_t> &d) { return std::string(d.begin(), d.end()); }

    syslog_rx::listener rx;
    sl_dest_t dest{};
    sl_obj *agent = nullptr;
};

TEST_F(Syslog, TheAgentsInstanceSendsTheHeaderTextAndNul)
{
    // Facility 4 and severity 6 give PRI 4 * 8 + 6 = 38.
    std::vector<uint8_t> d = send_one(4, 6, nullptr, "abc");
    // 27 characters of header, 3 of text and the closing NUL make 31.
    EXPECT_EQ(d.size(), 31u);
    // The explicit length keeps the NUL of the literal; without it the string would end before the
    // NUL and never match.
    EXPECT_EQ(str(d), std::string("<38>1 - - rq9-acllog - - - abc\0", 31));
    // The header alone is 27 characters: MSGID, then no structured data.
    EXPECT_EQ(std::string("<38>1 - - rq9-acllog - - - ").size(), 27u);
}

TEST_F(Syslog, PriAndMsgidLimits)
{
    // The highest facility and severity give 23 * 8 + 7 = 191. One step beyond either is refused,
    // and so is facility 32, whose 32 * 8 = 256 would be 0 in a byte. A MSGID may have 32
    // characters but not 33.
    struct Case {
        uint32_t fac;
        uint8_t sev;
        std::string msgid;
        int rc;
        const char *head;   // start of the datagram when sent
    } cases[] = {
        {23, 7, "", 0, "<191>1 - - rq9-acllog - - - "},
        {24, 0, "", -1, nullptr},
        {23, 8, "", -1, nullptr},
        {32, 0, "", -1, nullptr},   // would wrap to PRI 0 in 8 bits
        {0, 0, std::string(32, 'M'), 0, nullptr},
        {0, 0, std::string(33, 'M'), -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.fac) + "/" + std::to_string(c.sev) + " msgid " + std::to_string(c.msgid.size()));
        // An empty msgid in the table stands for a null pointer, so the header shows "-" in its
        // place.
        std::vector<uint8_t> d = send_one(c.fac, c.sev, c.msgid.empty() ? nullptr : c.msgid.c_str(), "x", nullptr, c.rc);
        if (c.rc != 0) continue;
        std::string s = str(d);
        if (c.head != nullptr) {
            // rfind with position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(s.rfind(c.head, 0), 0u) << s;
        }
        if (!c.msgid.empty()) {
            // After the MSGID come the "-" of absent structured data and then the text "x".
            EXPECT_NE(s.find(" " + c.msgid + " - x"), std::string::npos) << s;
        }
    }
}

TEST_F(Syslog, TimestampsInLocalTimeWithMillisecondsAndZone)
{
    // The value is copied at once, since the setenv calls below may invalidate the pointer that
    // getenv returned.
    const char *saved = getenv("TZ");
    std::string old = saved != nullptr ? saved : "";
    // 2013-05-01T12:34:56 UTC.
    const uint64_t base = 1367411696000ull;
    // POSIX zone strings count hours west of UTC as positive, so "XYZ-2" is +02:00 and "XYZ+3:30"
    // is -03:30: 12:34:56 less 3:30 is 09:04:56. With "XYZ-14" the local date moves on to 2 May.
    // 253402300799999 is the last millisecond of the year 9999 in UTC; the row 43 ms later is in
    // the year 10000, which has no four-digit form and is sent as "-".
    struct Case {
        const char *tz;
        uint64_t ms;
        const char *ts;
    } cases[] = {
        {"XYZ-2", base + 789, "2013-05-01T14:34:56.789+02:00"},   // two hours east of UTC
        {"XYZ-2", base + 5, "2013-05-01T14:34:56.005+02:00"},
        {"XYZ-2", 981165906007ull, "2001-02-03T04:05:06.007+02:00"},        // every field padded
        {"XYZ-2", 253402300800042ull, "-"},                                 // a fifth year digit
        {"UTC", 253402300799999ull, "9999-12-31T23:59:59.999Z"},
        {"UTC", base + 789, "2013-05-01T12:34:56.789Z"},
        {"XYZ+3:30", base, "2013-05-01T09:04:56.000-03:30"},
        {"XYZ-14", base, "2013-05-02T02:34:56.000+14:00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + c.ts);
        // setenv alone does not make the C library re-read the zone; tzset does, so the two go
        // together at each change.
        setenv("TZ", c.tz, 1);
        tzset();
        std::string s = str(send_one(4, 6, nullptr, "t", &c.ms));
        EXPECT_EQ(s, std::string("<38>1 ") + c.ts + " - rq9-acllog - - - t" + std::string(1, '\0'));
    }
    // With no time given the field is "-", whatever the zone.
    EXPECT_EQ(str(send_one(4, 6, nullptr, "t", nullptr)).substr(0, 8), "<38>1 - ");
    // The transport's own renderer: seconds and the zone.
    char own[SL_TIMESTAMP_SIZE] = {};
    // The zone of the last case, XYZ-14, is still set here. Nineteen characters of date and time
    // plus the six of "+14:00" make 25, with no milliseconds.
    const int n = sl_get_timestamp(own, sizeof own);
    EXPECT_EQ(n, 25) << own;
    EXPECT_EQ(std::string(own).substr(19), "+14:00") << own;
    // An unset TZ is put back by unsetting it, because an empty TZ means UTC and not the system's
    // zone.
    if (saved != nullptr) setenv("TZ", old.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST_F(Syslog, TextsGoUnchangedOrCutToTheDatagramLimit)
{
    // The text is data and never a format: the percent signs must arrive as they were given.
    std::string pct = "100% of %s %d %n";
    EXPECT_EQ(str(send_one(4, 6, nullptr, pct.c_str())), "<38>1 - - rq9-acllog - - - " + pct + std::string(1, '\0'));
    std::string big(5000, 'z');
    std::vector<uint8_t> d = send_one(4, 6, nullptr, big.c_str());
    // The limit of 2048 includes the closing NUL, so 27 characters of header leave room for 2020
    // of the 5000 z's.
    ASSERT_EQ(d.size(), 2048u);
    EXPECT_EQ(d.back(), 0);
    EXPECT_EQ(str(d).substr(27, 10), std::string(10, 'z'));
    // A missing text is "-".
    EXPECT_EQ(str(send_one(4, 6, "ID", nullptr)), std::string("<38>1 - - rq9-acllog - ID - -\0", 30));
}

TEST_F(Syslog, OpenRefusals)
{
    // Static because the member functions of a local class cannot use the automatic variables of
    // the function around it.
    static bool open_called;
    struct T {
        // The 5 must not reach the caller: sl_open reports any failed transport open as -3, as
        // checked below.
        static int bad_open(void **) { return 5; }
        static void nop_close(void *) {}
        static int nop_send(void *, const void *, const uint8_t *, uint32_t) { return 0; }
        static int good_open(void **d)
        {
            open_called = true;
            *d = nullptr;
            return 0;
        }
    };
    // Starts as a non-null value that is never dereferenced, so the check for null proves that
    // sl_open cleared it on refusal.
    sl_obj *o = reinterpret_cast<sl_obj *>(1);
    const sl_ops_t missing[] = {{nullptr, T::nop_close, T::nop_send, nullptr},
                                {T::good_open, nullptr, T::nop_send, nullptr},
                                {T::good_open, T::nop_close, nullptr, nullptr}};
    for (const sl_ops_t &ops : missing) {
        EXPECT_EQ(sl_open("h", "a", "p", &ops, &o), -1);
        EXPECT_EQ(o, nullptr);
    }
    // The fixture's own client already holds memory, so the comparison is with this figure and not
    // with zero.
    uint32_t in_use = kr_agent_heap->bytes;
    const sl_ops_t failing = {T::bad_open, T::nop_close, T::nop_send, nullptr};
    EXPECT_EQ(sl_open("h", "a", "p", &failing, &o), -3);
    EXPECT_EQ(kr_agent_heap->bytes, in_use) << "a failed open frees what it took";

    // The heap refuses the object, then each of the three names in turn.
    const sl_ops_t good = {T::good_open, T::nop_close, T::nop_send, nullptr};
    uint32_t limit = kr_agent_heap->max_bytes;
    // The names alone need 560 characters (300 + 60 + 200), so a growing room lets more of the
    // allocations through before one fails. Which one fails is not checked, only that each refusal
    // looks the same from outside.
    for (uint32_t room : {0u, 200u, 330u, 400u, 600u}) {
        SCOPED_TRACE(room);
        open_called = false;
        kr_agent_heap->max_bytes = kr_agent_heap->bytes + room + 1;
        int rc = sl_open(std::string(300, 'h').c_str(), std::string(60, 'a').c_str(), std::string(200, 'p').c_str(),
                         &good, &o);
        // The limit goes back before anything is checked, so that only sl_open runs short of
        // memory.
        kr_agent_heap->max_bytes = limit;
        // A room that proves large enough is no failure; the client is closed so that the next
        // round starts from the same total.
        if (rc == 0) {
            sl_close(o);
            continue;
        }
        EXPECT_EQ(rc, -2);
        // The names are copied before the transport is opened, so running out of memory leaves no
        // transport to close.
        EXPECT_FALSE(open_called);
        EXPECT_EQ(kr_agent_heap->bytes, in_use);
    }
    // With two names null and a short third, one byte of room still gives -2.
    kr_agent_heap->max_bytes = kr_agent_heap->bytes + 1;
    EXPECT_EQ(sl_open(nullptr, "rq9-acllog", nullptr, &good, &o), -2);
    kr_agent_heap->max_bytes = limit;
}

// A pcap of one UDP datagram from 'src' to 127.0.0.1:'dport' (Ethernet link type).
void write_pcap(const std::string &path, const syslog_rx::datagram &d, uint16_t dport)
{
    // Ethernet, IPv4 and UDP headers take 14 + 20 + 8 bytes ahead of the data. Fields not set
    // below stay zero, among them the UDP checksum, where zero means that none was computed.
    std::vector<uint8_t> f(14 + 20 + 8 + d.data.size(), 0);
    // The EtherType of IPv4 is 0x0800; its low byte is already zero.
    f[12] = 0x08;
    uint8_t *ip = f.data() + 14;
    ip[0] = 0x45;
    kr_put_be16(ip + 2, (uint16_t)(20 + 8 + d.data.size()));
    ip[8] = 64;
    ip[9] = 17;
    kr_put_be32(ip + 12, d.src_addr);
    kr_put_be32(ip + 16, INADDR_LOOPBACK);
    // Summed while the checksum field is still zero, as the algorithm requires. Carries are folded
    // back into 16 bits, for example 0x1A2B3 becomes 0xA2B3 + 1 = 0xA2B4, and the complement is
    // stored.
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += kr_get_be16(ip + i);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    kr_put_be16(ip + 10, (uint16_t)~sum);
    uint8_t *udp = ip + 20;
    kr_put_be16(udp, d.src_port);
    kr_put_be16(udp + 2, dport);
    kr_put_be16(udp + 4, (uint16_t)(8 + d.data.size()));
    std::copy(d.data.begin(), d.data.end(), udp + 8);
    // The byte order of the magic number tells the reader that the file is little-endian, hence
    // the kr_put_le32 calls, while the packet's own fields are big-endian.
    uint8_t gh[24] = {0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0};
    kr_put_le32(gh + 16, 65535);
    kr_put_le32(gh + 20, 1);
    // The record's time stays zero, and the captured and original lengths are equal because
    // nothing was cut.
    uint8_t rh[16] = {};
    kr_put_le32(rh + 8, (uint32_t)f.size());
    kr_put_le32(rh + 12, (uint32_t)f.size());
    // The stream is flushed and closed when the function returns, so the file is complete before
    // tshark is started on it.
    std::ofstream o(path, std::ios::binary);
    o.write(reinterpret_cast<const char *>(gh), sizeof gh);
    o.write(reinterpret_cast<const char *>(rh), sizeof rh);
    o.write(reinterpret_cast<const char *>(f.data()), (std::streamsize)f.size());
}

// Returns the command's standard output, or an empty string if it could not be started. The exit
// status is dropped, so a failing command shows only through its output.
std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
    return out;
}

TEST_F(Syslog, TsharkReadsFacilityLevelAndText)
{
    if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
    send_one(23, 7, "ACLLOG-DENY-FLOW-CREATE", "Source IP: 10.0.0.1");
    // A copy, taken once send_one has seen the datagram arrive.
    const syslog_rx::datagram d = rx.got().back();
    char dir[] = "/tmp/kr_syslog_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string pcap = std::string(dir) + "/one.pcap";
    write_pcap(pcap, d, rx.port());
    std::string port = std::to_string(rx.port());
    // The listener's port is not the standard syslog port, so tshark is told to decode it as
    // syslog.
    std::string fields = run("tshark -r " + pcap + " -d udp.port==" + port +
                             ",syslog -T fields -e syslog.facility -e syslog.level -e syslog.msg 2>/dev/null");
    // rmdir removes only an empty directory, so the capture has to go first.
    remove(pcap.c_str());
    rmdir(dir);
    EXPECT_EQ(fields.rfind("23\t7\t", 0), 0u) << fields;
    EXPECT_NE(fields.find("Source IP: 10.0.0.1"), std::string::npos) << fields;
}

// rsyslogd in the foreground on a private configuration: imudp on 'port' of
// 127.0.0.1 and nothing else (the system log is left alone), every field its
// parser files written to 'dir'/fields, one line a message.
class rsyslogd {
public:
    rsyslogd(const std::string &dir, uint16_t port) : dir_(dir)
    {
        std::ofstream conf(dir + "/rsyslog.conf");
        conf << "global(workDirectory=\"" << dir << "\")\n"
             << "module(load=\"imudp\")\n"
             << "template(name=\"all\" type=\"string\" string=\"%HOSTNAME%|%APP-NAME%|%PROCID%|%MSGID%|"
                "%STRUCTURED-DATA%|%TIMESTAMP:::date-rfc3339%|%msg%\\n\")\n"
             << "ruleset(name=\"in\") { action(type=\"omfile\" file=\"" << dir << "/fields\" template=\"all\") }\n"
             << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << port << "\" ruleset=\"in\")\n";
        // Closed before the fork, so that the daemon finds the whole configuration on disk and the
        // child inherits no unwritten buffer.
        conf.close();
        pid_ = fork();
        if (pid_ == 0) {
            const std::string out = dir + "/rsyslogd.out";
            // Standard output and then standard error go to one file, which output() shows when
            // the daemon never gets ready.
            freopen(out.c_str(), "w", stdout);
            dup2(fileno(stdout), 2);
            const std::string cf = dir + "/rsyslog.conf", pf = dir + "/rsyslogd.pid";
            // With -n the daemon stays in the foreground, so pid_ remains the process that the
            // destructor signals. The private pid file keeps it apart from a system rsyslogd.
            execlp("rsyslogd", "rsyslogd", "-n", "-f", cf.c_str(), "-i", pf.c_str(), (char *)nullptr);
            // Reached only if exec fails. _exit skips the exit handlers and stdio buffers that the
            // child copied from the test process.
            _exit(127);
        }
    }
    ~rsyslogd()
    {
        // After a failed fork pid_ is -1, and kill(-1) would signal every process this user may
        // signal.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        // Waiting reaps the child and makes sure it has stopped writing before its directory is
        // removed.
        waitpid(pid_, nullptr, 0);
    }
    // Reads the whole file again on each call. A file not yet created gives an empty list, so this
    // can be polled while the daemon starts.
    std::vector<std::string> lines() const
    {
        std::ifstream f(dir_ + "/fields");
        std::vector<std::string> out;
        for (std::string l; std::getline(f, l);) out.push_back(l);
        return out;
    }
    std::string output() const
    {
        std::ifstream f(dir_ + "/rsyslogd.out");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

private:
    std::string dir_;
    pid_t pid_ = -1;
};

// A UDP port of 127.0.0.1 that was free a moment ago.
uint16_t free_udp_port()
{
    // Binding to port 0 lets the kernel choose, and getsockname reads the choice. The socket is
    // closed so that the daemon can bind the port; 0 is returned on failure.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    close(fd);
    return port;
}

// Splits into at most 'fields' pieces, the last keeping any further separators: "a|b|c|d" in 3
// gives "a", "b" and "c|d". A message text containing '|' therefore stays whole.
std::vector<std::string> split(const std::string &line, char sep, size_t fields)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (out.size() + 1 < fields) {
        const size_t next = line.find(sep, at);
        if (next == std::string::npos) break;
        out.push_back(line.substr(at, next - at));
        at = next + 1;
    }
    out.push_back(line.substr(at));
    return out;
}

// Each message as the ACL-logging agent sends it, in several zones and at a
// supervisor time past the year 9999, filed by rsyslogd field by field: the
// host, APP-NAME, PROCID and MSGID where they were sent, no structured data,
// the time with its zone (a time that cannot be written is the arrival's),
// and the text whole, even one that looks like structured data.
TEST_F(Syslog, RsyslogdFilesEveryFieldWhereItWasSent)
{
    if (system("command -v rsyslogd >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "rsyslogd is not installed (apt-get install rsyslog)";
    char dir[] = "/tmp/kr_rsyslog_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // Declared before the daemon and so destroyed after it: even when an ASSERT returns early, the
    // daemon is stopped before its directory is deleted.
    struct gone {
        std::string dir;
        ~gone() { (void)!system(("rm -rf " + dir).c_str()); }
    } cleanup{dir};
    const uint16_t port = free_udp_port();
    ASSERT_NE(port, 0);
    const sl_dest_t to = {INADDR_LOOPBACK, port};
    std::unique_ptr<rsyslogd> daemon = std::make_unique<rsyslogd>(dir, port);
    // Ready once a probe is filed; the probes are left out below.
    bool ready = false;
    // Datagrams sent before the daemon has bound its port are lost, so the probe is repeated, for
    // about ten seconds at most. Several may be filed in the end, which is why they carry the host
    // name "probe" to be filtered by.
    for (int i = 0; i < 100 && !ready; i++) {
        ASSERT_EQ(sl_send(agent, &to, 4, 6, "probe", "PROBE", "p", nullptr), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ready = !daemon->lines().empty();
    }
    ASSERT_TRUE(ready) << daemon->output();

    const char *saved = getenv("TZ");
    const std::string old = saved != nullptr ? saved : "";
    const uint64_t base = 1367411696789ull;   // 2013-05-01T12:34:56.789 UTC
    struct Case {
        const char *tz;
        uint64_t ms;
        const char *msgid;       // null: none
        const char *text;
        const char *msgid_filed;
        const char *ts;          // null: the time of arrival
    } cases[] = {
        {"XYZ-2", base, "ACLLOG-PERMIT-FLOW-CREATE", "DOV ID: 10.0.0.1, RIX ID: 7", "ACLLOG-PERMIT-FLOW-CREATE",
         "2013-05-01T14:34:56.789+02:00"},
        {"UTC", base, "ACLLOG-DENY-FLOW-CREATE", "Source IP: 10.0.0.2", "ACLLOG-DENY-FLOW-CREATE",
         "2013-05-01T12:34:56.789Z"},
        {"XYZ+3:30", base, "ACLLOG-DENY-FLOW-INTERVAL", "[not=\"sd\"] Hit-count = 3", "ACLLOG-DENY-FLOW-INTERVAL",
         "2013-05-01T09:04:56.789-03:30"},
        {"XYZ-14", base, nullptr, "no id", "-", "2013-05-02T02:34:56.789+14:00"},
        {"XYZ-2", 253402300800042ull, "ACLLOG-PERMIT-FLOW-INTERVAL", "past 9999", "ACLLOG-PERMIT-FLOW-INTERVAL",
         nullptr},
        {"UTC", 253402300800042ull, "ACLLOG-DENY-FLOW-INTERVAL", "past 9999 in UTC", "ACLLOG-DENY-FLOW-INTERVAL",
         nullptr},
    };
    // Used only in the message of a failed count.
    const size_t probes = daemon->lines().size();
    for (const Case &c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        // The host given here takes the place of the null one from sl_open. The messages go out in
        // table order, and the checks below match them to the filed lines by position.
        ASSERT_EQ(sl_send(agent, &to, 4, 6, "10.0.0.1", c.msgid, c.text, &c.ms), 0);
    }
    if (saved != nullptr) setenv("TZ", old.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    std::vector<std::string> filed;
    // Filing lags behind sending, so the file is read again for up to about five seconds. The list
    // is rebuilt each time because lines() returns everything.
    for (int i = 0; i < 100; i++) {
        filed.clear();
        for (const std::string &l : daemon->lines())
            if (l.rfind("probe|", 0) != 0) filed.push_back(l);
        if (filed.size() >= std::size(cases)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    daemon.reset();
    ASSERT_EQ(filed.size(), std::size(cases)) << probes << " probes";
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    // A case without a timestamp is filed under its time of arrival, of which only the year can be
    // predicted.
    const std::string this_year = std::to_string(utc.tm_year + 1900);
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(std::string(c.tz) + " " + c.text);
        // Seven pieces, as the template writes seven fields and the text is the last.
        const std::vector<std::string> f = split(filed[i], '|', 7);
        ASSERT_EQ(f.size(), 7u) << filed[i];
        EXPECT_EQ(f[0], "10.0.0.1");
        EXPECT_EQ(f[1], "rq9-acllog");
        EXPECT_EQ(f[2], "-");
        EXPECT_EQ(f[3], c.msgid_filed);
        EXPECT_EQ(f[4], "-");
        if (c.ts != nullptr) {
            // rsyslogd writes UTC as "Z" or "+00:00".
            std::string want = c.ts;
            if (f[5].size() > 6 && f[5].compare(f[5].size() - 6, 6, "+00:00") == 0 && want.back() == 'Z')
                want = want.substr(0, want.size() - 1) + "+00:00";
            EXPECT_EQ(f[5], want);
        } else {
            EXPECT_EQ(f[5].substr(0, 4), this_year) << f[5];
        }
        // Only the start is compared, because the datagram's closing NUL may leave something after
        // the text.
        EXPECT_EQ(f[6].substr(0, strlen(c.text)), c.text) << f[6];
    }
}

}  // namespace
