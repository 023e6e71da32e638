// The operator tools end to end: keltar, sorvin, dalmek and hasbel started as
// child processes against a vmkhost on a private root, their standard output
// and exit status compared with what an operator must see.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "temp_root.h"

extern char **environ;

namespace {

const auto *g_env = ::testing::AddGlobalTestEnvironment(new TempRootEnv);

const char *const kDravikDevice = "/vmfs/devices/char/vmkdriver/dravik";
constexpr auto kToolWait = std::chrono::seconds(20);

std::string read_file(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string golden(const std::string &name) { return read_file(std::string(KR_GOLDEN_DIR) + "/" + name); }

struct Result {
    int status = -1;  // exit status, 128+signal, or -1 when it did not end in time
    std::string out;
    std::string err;
};

// Runs 'prog' with 'args' and KR_HOST_ROOT=root, collecting both output
// streams; a child still running after kToolWait is killed.
Result run_tool(const std::string &prog, const std::vector<std::string> &args, const std::string &root)
{
    Result r;
    int out[2], err[2];
    if (pipe(out) != 0) return r;
    if (pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    posix_spawn_file_actions_addclose(&fa, out[1]);
    posix_spawn_file_actions_addclose(&fa, err[1]);

    std::vector<std::string> env_text;
    for (char **e = environ; *e != nullptr; e++)
        if (strncmp(*e, "KR_HOST_ROOT=", 13) != 0) env_text.emplace_back(*e);
    env_text.push_back("KR_HOST_ROOT=" + root);
    std::vector<char *> envp;
    for (auto &e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_text = {prog};
    arg_text.insert(arg_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        return r;
    }

    auto deadline = std::chrono::steady_clock::now() + kToolWait;
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sink[2] = {&r.out, &r.err};
    int open_fds = 2;
    while (open_fds > 0 && std::chrono::steady_clock::now() < deadline) {
        if (poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sink[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_fds--;
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0) close(f.fd);
    while (true) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return r;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return r;
}

// vmkhost with the data-path module on the program's private root. Its
// standard output and error go to a file beside the root, so that nothing it
// prints late is lost; stop() ends it with SIGTERM and answers its exit status.
class Host {
public:
    explicit Host(const std::string &root) : root_(root)
    {
        static int count = 0;
        out_path_ = root_ + ".host" + std::to_string(++count) + ".out";
        int fd = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        pid_t pid = fork();
        if (pid == 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<std::string> args = {KR_VMKHOST, "--root", root_};
            std::vector<char *> argv;
            for (auto &a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fd);
        pid_ = pid;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (output().find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                status_ = exit_status(st);
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Host()
    {
        stop();
        unlink(out_path_.c_str());
    }
    bool ready() const
    {
        struct stat st;
        return pid_ > 0 && output().rfind("vmkhost: ready", 0) == 0 &&
               stat((root_ + kDravikDevice).c_str(), &st) == 0;
    }
    // Waits up to 20 s for the host to end by itself; answers its exit status,
    // 128+signal when a signal ended it, or -1 while it runs.
    int wait_exit()
    {
        for (int i = 0; i < 2000 && pid_ > 0; i++) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                status_ = exit_status(st);
                pid_ = -1;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return status_;
    }
    // Ends the host with SIGTERM (once) and answers its exit status; -1 when
    // it had to be killed.
    int stop()
    {
        if (pid_ <= 0) return status_;
        kill(pid_, SIGTERM);
        if (wait_exit() == -1) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        return status_;
    }
    // All the host printed, its banner first.
    std::string output() const { return read_file(out_path_); }

private:
    static int exit_status(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

    std::string root_;
    std::string out_path_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// The host ended cleanly: status 0 and no sanitizer report in what it printed.
void expect_clean_stop(Host &host)
{
    EXPECT_EQ(host.stop(), 0) << host.output();
    std::string out = host.output();
    for (const char *report : {"runtime error", "ERROR: AddressSanitizer", "WARNING: ThreadSanitizer",
                               "ERROR: LeakSanitizer"})
        EXPECT_EQ(out.find(report), std::string::npos) << out;
}

// How a case's standard output is checked.
enum class Expect { kText, kGolden, kPattern };

constexpr int kAnyFailure = -1;  // any exit status but 0

struct Case {
    const char *tool;
    std::vector<std::string> args;
    int status;
    Expect how;
    const char *expected;  // the text, the golden file's name, or an ECMAScript pattern
};

// The parser's stamp ahead of its "No match found" line.
#define STAMP "[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}: \n"
// The time stamp of a message printed straight to standard output.
#define STAMPED "[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}: "
#define STATS_HEAD "  LTL  Received        Bytes      Sent        Bytes   Txflood    Rxdrop    Txdrop  Name\n"
#define PACKETS_HEAD \
    "  LTL   RxUcast   TxUcast   RxMcast   TxMcast   RxBcast   TxBcast   Txflood    Rxdrop    Txdrop  Name\n"
#define PD_PORT_HEAD \
    "LTL     Port     DVport Type NS NN Link Duplex Speed         PG-Name    Attach-Status  Flags Client  \n"
#define PD_PORT_FOOT "\n NS = Notify Sent, NN = Notify Needed\n Flags: V == VXLAN Offload\n"
#define ANY_LINES "([^\n]*\n)*"
#define HEAP_ROW(name) " *" name "( +[0-9]+){7}\n"
#define HEAP_HEAD "      Heap Name   Objs  ObjBytes Denied  DenBytes      Min      Max   MaxObj\n"
#define POOL_HEAD "      Pool Name  OSize  Pages    Min      Max    LWM    HWM  Total  Avail\n"
#define LOG_HEAD "Timestamp                  Entry CPU  Mod Lv         Message\n"
#define STAMP_LOG "[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}"

// In order: the IDS cases depend on the ones before them.
const Case kCases[] = {
    // Help: no argument, the word help, and dalmek's wider help word.
    {KR_KELTAR, {}, 0, Expect::kGolden, "keltar_help.txt"},
    {KR_KELTAR, {"help"}, 0, Expect::kGolden, "keltar_help.txt"},
    {KR_KELTAR, {"help", "show", "vlan"}, 0, Expect::kGolden, "keltar_help.txt"},
    {KR_SORVIN, {}, 0, Expect::kGolden, "sorvin_help.txt"},
    {KR_SORVIN, {"help"}, 0, Expect::kGolden, "sorvin_help.txt"},
    {KR_DALMEK, {}, 0, Expect::kGolden, "dalmek_help.txt"},
    {KR_DALMEK, {"helpme"}, 0, Expect::kGolden, "dalmek_help.txt"},
    {KR_HASBEL, {}, 0, Expect::kGolden, "hasbel_help.txt"},
    {KR_HASBEL, {"help"}, 0, Expect::kGolden, "hasbel_help.txt"},

    // Memory views of the data path. Byte counts and limits vary.
    {KR_KELTAR, {"show", "heap"}, 0, Expect::kPattern,
     HEAP_HEAD "(" HEAP_ROW("[-_A-Za-z0-9 ]+") ")*" HEAP_ROW("datapath") "(" HEAP_ROW("[-_A-Za-z0-9 ]+") ")*"},
    {KR_KELTAR, {"show", "heap"}, 0, Expect::kPattern,
     HEAP_HEAD "(" HEAP_ROW("[-_A-Za-z0-9 ]+") ")*" HEAP_ROW("infra") "(" HEAP_ROW("[-_A-Za-z0-9 ]+") ")*"},
    {KR_KELTAR, {"show", "heap"}, 0, Expect::kPattern,
     HEAP_HEAD "(" HEAP_ROW("[-_A-Za-z0-9 ]+") ")*" HEAP_ROW("FSM Infra") "(" HEAP_ROW("[-_A-Za-z0-9 ]+") ")*"},
    // Flow monitoring's heap with its minimum and maximum (any other line
    // around it: the row pattern's own repetitions would make a miss
    // backtrack for ever).
    {KR_KELTAR, {"show", "heap"}, 0, Expect::kPattern,
     HEAP_HEAD "([^\n]*\n)* *netflow( +[0-9]+){4} +20480 +134217728 +[0-9]+\n([^\n]*\n)*"},
    {KR_KELTAR, {"show", "mempool"}, 0, Expect::kPattern, POOL_HEAD "( *[-_A-Za-z0-9 ]+( +[0-9]+){8}\n)+"},

    // Scheduler views and the IDS switch on a host that has run no frames.
    {KR_KELTAR, {"show", "sched", "errors"}, 0, Expect::kText, "No errors found!\n"},
    {KR_KELTAR, {"set", "ids", "disable"}, 0, Expect::kText, ""},
    {KR_KELTAR, {"show", "ids", "state"}, 0, Expect::kText,
     "Intrusion Detection System (IDS) state: Disabled\n"},
    {KR_KELTAR, {"set", "ids", "enable"}, 0, Expect::kText, ""},
    {KR_KELTAR, {"show", "ids", "state"}, 0, Expect::kText,
     "Intrusion Detection System (IDS) state: Enabled\n"},

    // Host port views on a host whose switch has no ports yet.
    {KR_KELTAR, {"show", "stats"}, 0, Expect::kPattern, STATS_HEAD ANY_LINES "\n"},
    {KR_KELTAR, {"show", "packets"}, 0, Expect::kPattern, PACKETS_HEAD ANY_LINES "\n"},
    {KR_KELTAR, {"show", "pd-port"}, 0, Expect::kPattern, PD_PORT_HEAD ANY_LINES PD_PORT_FOOT},
    {KR_KELTAR, {"show", "pd-port", "vlans"}, 0, Expect::kPattern,
     "LTL       Port DVport            PG-Name Client-Name  Vlans\n" ANY_LINES},
    {KR_KELTAR, {"show", "pd-port-headroom", "ltl", "20"}, 0, Expect::kText, "Failed to get headroom for ltl 20\n"},
    {KR_KELTAR, {"show", "pd-port-headroom", "ltl"}, 0, Expect::kText,
     "kr_show_headroom: Usage: rixdebug show headroom <ltl> \n"},

    // Settings the data path refuses for a port it does not have, and the
    // checks before any call.
    {KR_DALMEK, {"port-mode", "trunk", "ltl", "20"}, 0, Expect::kPattern,
     STAMPED "Failed to set port mode and/or native VLAN\\.\n"},
    {KR_KELTAR, {"set", "port-mode", "access", "ltl", "20"}, 0, Expect::kPattern,
     STAMPED "Need to specify native \\(access\\) VLAN\n" STAMPED
             "Usage: keltar set port-mode \\{trunk\\|access\\} \\[native-vlan <vlan>\\] ltl <ltl-num>\n"},
    {KR_DALMEK, {"system-vlan", "10", "ltl", "20"}, 0, Expect::kPattern,
     STAMPED "Failed to make VLAN 10 a system VLAN on ltl 20\\.\n"},
    {KR_DALMEK, {"card", "ip", "10.1.2"}, 0, Expect::kPattern, STAMPED "card ip \\(10\\.1\\.2\\) parsing failed\n"},
    {KR_DALMEK, {"clear", "port-drops"}, 0, Expect::kText, ""},

    // Joining: words become one buffer with single blanks, and ';' splits it
    // into commands whether it stands in a word or alone.
    {KR_KELTAR, {"show ids state; show sched errors"}, 0, Expect::kText,
     "Intrusion Detection System (IDS) state: Enabled\nNo errors found!\n"},
    {KR_KELTAR, {"set", "ids", "disable", ";", "show", "ids", "state;show", "ids", "state"}, 0, Expect::kText,
     "Intrusion Detection System (IDS) state: Disabled\n"
     "Intrusion Detection System (IDS) state: Disabled\n"},
    {KR_KELTAR, {"set", "ids", "enable"}, 0, Expect::kText, ""},

    // Errors an operator meets: unknown command, missing argument.
    {KR_KELTAR, {"helpme"}, 0, Expect::kPattern, STAMP "No match found for helpme\n"},
    {KR_KELTAR, {"nosuch", "word"}, 0, Expect::kPattern, STAMP "No match found for nosuch word\n"},
    {KR_KELTAR, {"nosuch;", "show", "sched", "errors"}, 0, Expect::kPattern,
     STAMP "No match found for nosuch\nNo errors found!\n"},
    {KR_KELTAR, {"set", "ids"}, 0, Expect::kText, "Enable/disable missing from the command\n"},
    // A host without layer-3 service interfaces lists none.
    {KR_KELTAR, {"show", "vsn", "interfaces"}, 0, Expect::kText,
     "LTL           IP\n(* Interface on which health probes are sent)\n"
     "---------------------------------------------\n"},
    // A host without overlay interfaces lists none.
    {KR_KELTAR, {"show", "vxlan", "interfaces"}, 0, Expect::kText,
     "LTL     DOV Port      IP       Seconds since Last   Rix Port\n"
     "                               IGMP Query Received\n"
     "(* = IGMP Join Interface/Designated VTEP)\n"
     "-----------------------------------------------------------\n\n"},

    // Packet capture: the log as the module starts it, a capture with a
    // filter and its listing, a larger ring and the capture size.
    {KR_SORVIN, {"show", "info"}, 0, Expect::kText,
     "                 Enabled  : Yes\n    Total Packet Entries  : 0\n  Wrapped Packet Entries  : 0\n"
     "     Lost Packet Entries  : 0\n  Skipped Packet Entries  : 0\nAvailable Packet Entries  : 14169\n"
     "     Packet Capture Size  : 88\n     Packet Capture Mode  : Un Reliable\n"
     " Stop After Packet Entry  : Not Specified\n"},
    {KR_SORVIN, {"capture", "ingress", "vlan", "10", "filter", "src", "host", "10.1.1.1"}, 0, Expect::kText,
     "Successfully set packet capture settings \n"},
    {KR_SORVIN, {"show", "capture", "info"}, 0, Expect::kText,
     " Stage : Ingress\n     LTL : Unspecified \n    VLAN : 10\n    Filter : src host 10.1.1.1 \n"},
    {KR_SORVIN, {"cancel", "capture", "all"}, 0, Expect::kText,
     "Cancelling all the filters. Successfully disabled packet Capture Settings \n"},
    {KR_SORVIN, {"show", "capture", "info"}, 0, Expect::kText, ""},
    {KR_SORVIN, {"size", "buffer", "0x800000"}, 0, Expect::kText, ""},
    {KR_SORVIN, {"size", "capture", "1600"}, 0, Expect::kText, "Set Packet Capture Size to 1600 bytes\n"},
    {KR_SORVIN, {"show", "info"}, 0, Expect::kPattern,
     "(.|\n)*Available Packet Entries  : 4639\n     Packet Capture Size  : 1600\n(.|\n)*"},
    {KR_SORVIN, {"capture", "debug"}, 0, Expect::kText,
     "Packet Capture cannot be enabled for Debug Packets.Debug packets can only be displayed\n"
     "Please type sorvin help to view syntax\n"},

    // The module's log ring and debug levels through hasbel.
    {KR_HASBEL, {"show", "info"}, 0, Expect::kPattern,
     "          Enabled: Yes\n    Total Entries: [0-9]+\n" ANY_LINES " Stop After Entry: Not Specified\n"},
    {KR_HASBEL, {"show", "last", "3"}, 0, Expect::kPattern,
     LOG_HEAD "([^\n]*\n){2}" STAMP_LOG " +[0-9]+ +[0-9]+ +0 +0 +Suspending log\n"},
    {KR_HASBEL, {"debug", "krheap", "none", "e", "d"}, 0, Expect::kText, ""},
    {KR_HASBEL, {"show", "debug"}, 0, Expect::kPattern,
     ANY_LINES "              krheap  [ A-Z]{12} \\( *[0-9]+\\)      E   D    \\( 17\\)\n" ANY_LINES},
    {KR_HASBEL, {"debug", "krheap", "default"}, 0, Expect::kText, ""},
    {KR_HASBEL, {"debug", "nosuch"}, 0, Expect::kText, "Module nosuch does not exist.\n"},
};

std::string describe(const Case &c)
{
    std::string s = c.tool;
    for (auto &a : c.args) s += " '" + a + "'";
    return s;
}

// The library's matcher recurses once per character a repetition takes, so
// a long listing needs more stack than a sanitizer build's thread has.
bool deep_regex_match(const std::string &text, const std::string &pattern)
{
    struct Job {
        const std::string *text, *pattern;
        bool matched = false;
    } job{&text, &pattern};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t(1) << 30);
    pthread_t t;
    auto run = [](void *arg) -> void * {
        auto *j = static_cast<Job *>(arg);
        j->matched = std::regex_match(*j->text, std::regex(*j->pattern));
        return nullptr;
    };
    bool started = pthread_create(&t, &attr, run, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return std::regex_match(text, std::regex(pattern));
    pthread_join(t, nullptr);
    return job.matched;
}

void check_output(const Case &c, const Result &r)
{
    switch (c.how) {
    case Expect::kText:
        EXPECT_EQ(r.out, c.expected);
        break;
    case Expect::kGolden: {
        std::string g = golden(c.expected);
        ASSERT_FALSE(g.empty()) << c.expected;
        EXPECT_EQ(r.out, g);
        break;
    }
    case Expect::kPattern:
        EXPECT_TRUE(deep_regex_match(r.out, c.expected)) << "output:\n" << r.out
                                                                       << "pattern:\n" << c.expected;
        break;
    }
    // A sanitizer build of a tool reports undefined behaviour here without
    // changing the exit status.
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    if (c.status == kAnyFailure)
        EXPECT_NE(r.status, 0);
    else
        EXPECT_EQ(r.status, c.status);
}

TEST(ToolsTest, CommandLinesAgainstRunningHost)
{
    Host host(temp_root());
    ASSERT_TRUE(host.ready()) << host.output();
    for (const Case &c : kCases) {
        SCOPED_TRACE(describe(c));
        Result r = run_tool(c.tool, c.args, temp_root());
        ASSERT_NE(r.status, -1) << "did not end in time";
        check_output(c, r);
    }
    expect_clean_stop(host);
}

// What the settings commands set, read back from the data path through its
// own operations (not through the tools' views).
TEST(ToolsTest, SettingsReachTheDataPath)
{
    Host host(temp_root());
    ASSERT_TRUE(host.ready()) << host.output();
    const std::vector<std::pair<const char *, std::vector<std::string>>> lines = {
        {KR_DALMEK, {"card", "name", "host-a"}},
        {KR_KELTAR, {"card", "uuid", "vmware", "4c4c4544-0031"}},
        {KR_KELTAR, {"card", "ip", "10.1.2.3"}},
        {KR_DALMEK, {"card", "ipv6", "fe80::1:2"}},
        {KR_DALMEK, {"port", "link-up", "delay", "7"}},
    };
    for (const auto &l : lines) {
        Case c = {l.first, l.second, 0, Expect::kText, ""};
        SCOPED_TRACE(describe(c));
        check_output(c, run_tool(c.tool, c.args, temp_root()));
    }
    ASSERT_EQ(kr_dpa_api_init(), 0);
    char text[48] = {};
    uint32_t len = sizeof text;
    EXPECT_EQ(kr_dpa_call_indirect1(52, 0, 0x05, text, 0, &len), 0);
    EXPECT_STREQ(text, "host-a");
    memset(text, 0, sizeof text);
    EXPECT_EQ(kr_dpa_call_indirect1(49, 0, 0x05, text, 0, &len), 0);
    EXPECT_STREQ(text, "4c4c4544-0031");
    uint8_t word[4] = {};
    EXPECT_EQ(kr_dpa_call_indirect1(50, 0, 0x01, word, 4, nullptr), 0);
    EXPECT_EQ(kr_get_le32(word), 2u) << "the kind of UUID";
    EXPECT_EQ(kr_dpa_call_indirect1(56, 0, 0x01, word, 4, nullptr), 0);
    EXPECT_EQ(std::vector<uint8_t>(word, word + 4), (std::vector<uint8_t>{10, 1, 2, 3}));
    uint8_t v6[16] = {};
    EXPECT_EQ(kr_dpa_call_indirect1(382, 0, 0x01, v6, 16, nullptr), 0);
    EXPECT_EQ(std::vector<uint8_t>(v6, v6 + 16),
              (std::vector<uint8_t>{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}));
    EXPECT_EQ(kr_dpa_call_indirect1(453, 0, 0x01, word, 4, nullptr), 0);
    EXPECT_EQ(kr_get_le32(word), 7u);

    // A UUID command without its text changes nothing.
    Case c = {KR_DALMEK, {"card", "uuid", "vmware"}, 0, Expect::kText, ""};
    check_output(c, run_tool(c.tool, c.args, temp_root()));
    memset(text, 0, sizeof text);
    EXPECT_EQ(kr_dpa_call_indirect1(49, 0, 0x05, text, 0, &len), 0);
    EXPECT_STREQ(text, "4c4c4544-0031");
    kr_dpa_api_exit();
    expect_clean_stop(host);
}

// The packet log exported from a running host: the module's log holds no
// frame yet (the host has no ports), so the file is the header alone, which
// capinfos reads as an empty Ethernet capture.
TEST(ToolsTest, PacketLogExportFromRunningHost)
{
    Host host(temp_root());
    ASSERT_TRUE(host.ready()) << host.output();
    std::string base = temp_root() + "/export";
    Result r = run_tool(KR_SORVIN, {"pcap", "export", base}, temp_root());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Export Complete!\n");
    std::string file = read_file(base + ".pcap");
    ASSERT_EQ(file.size(), 24u);
    EXPECT_EQ(file.substr(0, 8), std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00", 8));
    if (system("command -v capinfos >/dev/null 2>&1") == 0) {
        std::string cmd = "capinfos -c '" + base + ".pcap' > '" + base + ".txt' 2>&1";
        EXPECT_EQ(system(cmd.c_str()), 0) << read_file(base + ".txt");
        EXPECT_NE(read_file(base + ".txt").find("Number of packets:   0"), std::string::npos) << read_file(base + ".txt");
    }
    unlink((base + ".pcap").c_str());
    unlink((base + ".txt").c_str());
    expect_clean_stop(host);
}

// The host port views over ports the host made: two virtual machines' NICs
// and an uplink, connected and up, and frames from the first NIC.
TEST(ToolsTest, HostPortViewsOverHostPorts)
{
    Host host(temp_root());
    ASSERT_TRUE(host.ready()) << host.output();
    auto ctl = [](std::vector<std::string> args) {
        Result r = run_tool(KR_VMKHOSTCTL, args, temp_root());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::string last = r.out;
        while (!last.empty() && last.back() == '\n') last.pop_back();
        return last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    };
    ctl({"portset", "create", "ps0"});
    std::string vm1 = ctl({"port", "add", "ps0", "vnic", "vm1.eth0", "mac", "00:50:56:00:00:01"});
    std::string vm2 = ctl({"port", "add", "ps0", "vnic", "vm2.eth0", "mac", "00:50:56:00:00:02"});
    std::string up = ctl({"port", "add", "ps0", "uplink", "vmnic0", "mac", "00:50:56:00:01:00"});
    for (const std::string &id : {vm1, vm2, up}) {
        ctl({"port", "connect", id});
        ctl({"port", "up", id});
    }
    ctl({"port", "link", up, "up", "10000", "full"});
    // An ARP request for 10.0.0.2 and a UDP frame to the second NIC.
    ctl({"port", "inject", vm1, "ffffffffffff005056000001080600010800060400010050560000010a000001000000000000000a000002"});
    ctl({"port", "inject", vm1,
         "005056000002005056000001080045000020000000004011000000000a0000010a000002000000000000000000000000"});

    const Case cases[] = {
        // The first virtual port is LTL 49; its two frames show in its counters.
        {KR_KELTAR, {"show", "stats"}, 0, Expect::kPattern,
         STATS_HEAD ANY_LINES "   49 ( +[0-9]+){7}  [^\n]*\n" ANY_LINES "\n"},
        {KR_KELTAR, {"show", "packets"}, 0, Expect::kPattern,
         PACKETS_HEAD ANY_LINES "   49 ( +[0-9]+){9}  [^\n]*\n" ANY_LINES "\n"},
        {KR_KELTAR, {"show", "pd-port-headroom", "ltl", "49"}, 0, Expect::kPattern, "Headroom for ltl 49 is \\([0-9]+\\)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(describe(c));
        check_output(c, run_tool(c.tool, c.args, temp_root()));
    }
    expect_clean_stop(host);
}

// A capture from a real port of a running host: frames injected into a
// virtual NIC's port, the ingress capture of its LTL narrowed by a filter,
// and the export read back: the frame the filter keeps, byte for byte, and
// only it.
TEST(ToolsTest, CaptureFromAHostPort)
{
    Host host(temp_root());
    ASSERT_TRUE(host.ready()) << host.output();
    auto ctl = [](std::vector<std::string> args) {
        Result r = run_tool(KR_VMKHOSTCTL, args, temp_root());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::string last = r.out;
        while (!last.empty() && last.back() == '\n') last.pop_back();
        return last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    };
    ctl({"portset", "create", "ps0"});
    std::string vm1 = ctl({"port", "add", "ps0", "vnic", "vm1.eth0", "mac", "00:50:56:00:00:01"});
    std::string vm2 = ctl({"port", "add", "ps0", "vnic", "vm2.eth0", "mac", "00:50:56:00:00:02"});
    for (const std::string &id : {vm1, vm2}) {
        ctl({"port", "connect", id});
        ctl({"port", "up", id});
    }
    // The agent's part once the ports attached: both on VLAN 1 (LTLs 49 and 50).
    Result agent = run_tool(KR_PORT_AGENT, {"--root", temp_root(), "access", "1", "49", "50"}, temp_root());
    ASSERT_EQ(agent.status, 0) << agent.out << agent.err;
    const std::vector<std::pair<std::vector<std::string>, std::string>> steps = {
        {{"size", "capture", "1600"}, "Set Packet Capture Size to 1600 bytes\n"},
        {{"capture", "ingress", "ltl", "49", "filter", "src", "port", "1000"},
         "Successfully set packet capture settings \n"},
    };
    for (const auto &s : steps) {
        Result r = run_tool(KR_SORVIN, s.first, temp_root());
        EXPECT_EQ(r.out, s.second);
    }
    // UDP from port 1000 (kept), TCP from port 2000 (not kept).
    const std::string udp = "00505600000200505600000108004500003200010000401166b80a0000010a00000203e80035001eba65"
                            "78787878787878787878787878787878787878787878";
    ctl({"port", "inject", vm1, udp});
    ctl({"port", "inject", vm1,
         "00505600000200505600000108004500002e00010000400666c70a0000010a00000207d00050000000000000000050022000074e0000"
         "797979797979"});
    std::string base = temp_root() + "/ingress";
    Result e = run_tool(KR_SORVIN, {"pcap", "export", base}, temp_root());
    EXPECT_EQ(e.out, "Export Complete!\n");
    std::string file = read_file(base + ".pcap");
    ASSERT_EQ(file.size(), 24u + 16 + udp.size() / 2) << "one record of 64 bytes";
    std::string bytes;
    for (size_t i = 0; i < udp.size(); i += 2) bytes.push_back((char)strtoul(udp.substr(i, 2).c_str(), nullptr, 16));
    EXPECT_EQ(file.substr(40), bytes);
    if (system("command -v tshark >/dev/null 2>&1") == 0) {
        std::string cmd = "tshark -r '" + base + ".pcap' -T fields -e ip.src -e udp.srcport -e frame.len > '" + base +
                          ".txt' 2>/dev/null";
        EXPECT_EQ(system(cmd.c_str()), 0);
        EXPECT_EQ(read_file(base + ".txt"), "10.0.0.1\t1000\t64\n");
    }
    unlink((base + ".pcap").c_str());
    unlink((base + ".txt").c_str());
    expect_clean_stop(host);
}

// A reader that stops reading (a pipe into head or grep -q) no longer ends a
// tool between the log's suspension for a listing and its resumption: the
// log goes on.
TEST(ToolsTest, ReaderThatStopsEarlyLeavesTheLogOn)
{
    Host host(temp_root());
    ASSERT_TRUE(host.ready()) << host.output();
    // Each listing logs its suspension and resumption: enough lines that the
    // listing's output leaves the tool before it ends.
    for (int i = 0; i < 100; i++) ASSERT_EQ(run_tool(KR_HASBEL, {"show", "last", "1"}, temp_root()).status, 0);
    const std::string cmd = "KR_HOST_ROOT='" + temp_root() + "' " + KR_HASBEL + " show all | true";
    ASSERT_NE(system(cmd.c_str()), -1);
    Result r = run_tool(KR_HASBEL, {"show", "info"}, temp_root());
    EXPECT_NE(r.out.find("Enabled: Yes"), std::string::npos) << r.out;
    expect_clean_stop(host);
}

// The harness sees how a host ended: a second host on a taken root refuses
// to start and ends with status 1, while the first goes on.
TEST(ToolsTest, HostExitStatusIsSeen)
{
    Host first(temp_root());
    ASSERT_TRUE(first.ready()) << first.output();
    Host second(temp_root());
    EXPECT_FALSE(second.ready());
    EXPECT_EQ(second.wait_exit(), 1) << second.output();
    EXPECT_NE(second.output().find("another host runs on"), std::string::npos) << second.output();
    EXPECT_TRUE(first.ready());
    expect_clean_stop(first);
}

// An empty root has no data-path device: every tool refuses before any
// command or help runs.
TEST(ToolsTest, NoHostRunning)
{
    std::string empty = temp_root() + "/empty";
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    const std::vector<std::vector<std::string>> arg_lists = {{}, {"help"}, {"show", "heap"}};
    for (const char *tool : {KR_KELTAR, KR_SORVIN, KR_DALMEK, KR_HASBEL}) {
        for (const auto &args : arg_lists) {
            Case c = {tool, args, 255, Expect::kText, "Error initializing kr_dpa_api_init()\n"};
            SCOPED_TRACE(describe(c));
            Result r = run_tool(tool, args, empty);
            check_output(c, r);
        }
    }
}

}  // namespace
