// A joined supervisor test peer reads the host's SRG record and gives one of
// its users SSH access, through a running host and the agent; the SSH case
// ends with a real login into a private sshd on a loopback port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>
#include <random>

#include "sup_host.h"
#include "sup_srg_ssh.h"

namespace {

using suptest::sup_host;
using sup_link::bytes;
using sup_link::sup_session;

const sup_link::mac_t SUP_A = {0x00, 0x50, 0x56, 0x0c, 0x00, 0x01};
const char *const SRG_FILE = "/opt/velmora/r164/orvane/rix-r164/srg/srg-slc.sro";

bool write_bytes(const std::string &path, const bytes &b, mode_t mode = 0644)
{
    std::string cmd = "mkdir -p '" + path.substr(0, path.rfind('/')) + "'";
    if (system(cmd.c_str()) != 0) return false;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    f.close();
    return chmod(path.c_str(), mode) == 0;
}

bytes srg_record(uint32_t total, uint32_t seed)
{
    bytes r(total);
    std::mt19937 gen(seed);
    for (uint8_t &c : r) c = uint8_t(gen());
    const uint32_t words[] = {0x379CAF7B, 2, 0x01020304, total};
    for (int w = 0; w < 4; w++)
        for (int i = 0; i < 4; i++) r[size_t(4 * w + i)] = uint8_t(words[w] >> (24 - 8 * i));
    return r;
}

// Whatever answers 'opcode' within 'seconds'.
std::optional<sup_session::answer> await(sup_host &h, sup_session &a, uint32_t opcode, int seconds = 20)
{
    std::optional<sup_session::answer> got;
    h.until([&] { return (got = a.take_answer(opcode)).has_value(); }, seconds);
    return got;
}

class SupSrgSsh : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(h.ready()) << h.host().log("dravik");
        a = &h.add_peer(SUP_A);
    }
    void joined()
    {
        ASSERT_TRUE(h.start_agent()) << h.agent_log();
        ASSERT_TRUE(h.join(*a)) << h.agent_log();
    }
    sup_host h{"supsrg"};
    sup_session *a = nullptr;
};

TEST_F(SupSrgSsh, PeerReadsTheRecordUnchangedAndATooLargeOneIsNotCut)
{
    joined();
    // 20 KiB: about 100 KB of answer, inside one message.
    bytes rec = srg_record(20 * 1024, 1);
    ASSERT_TRUE(write_bytes(h.root() + SRG_FILE, rec));
    sup_link::send_srg_req(*a);
    auto got = await(h, *a, sup_link::OPC_SRG);
    ASSERT_TRUE(got.has_value()) << h.agent_log();
    auto back = sup_link::parse_srg_answer(got->payload);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, rec);

    // 24,000 bytes need 120,012 bytes, more than the transport's largest
    // message: the record is refused from its header, before it is read, and
    // answered empty as any refused file; no part of it goes out.
    ASSERT_TRUE(write_bytes(h.root() + SRG_FILE, srg_record(24000, 2)));
    sup_link::send_srg_req(*a);
    got = await(h, *a, sup_link::OPC_SRG);
    ASSERT_TRUE(got.has_value()) << h.agent_log();
    EXPECT_TRUE(got->payload.empty());
    // A later request is still answered.
    ASSERT_TRUE(write_bytes(h.root() + SRG_FILE, rec));
    sup_link::send_srg_req(*a);
    got = await(h, *a, sup_link::OPC_SRG);
    ASSERT_TRUE(got.has_value()) << h.agent_log();
    EXPECT_EQ(sup_link::parse_srg_answer(got->payload), rec);
    EXPECT_FALSE(a->take_answer(sup_link::OPC_SRG).has_value());
}

std::string sh(const std::string &cmd) { return krtest::run(cmd + " 2>&1"); }

uint16_t free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    uint16_t port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    close(s);
    return port;
}

std::string first_line(const std::string &s) { return s.substr(0, s.find('\n')); }

TEST_F(SupSrgSsh, SupervisorsUserLogsInWithTheKeyItSent)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the private sshd logs in the test's user";
    if (access("/usr/sbin/sshd", X_OK) != 0 || access("/usr/bin/ssh", X_OK) != 0 ||
        access("/usr/bin/ssh-keygen", X_OK) != 0)
        GTEST_SKIP() << "needs openssh-server and openssh-client (sshd, ssh, ssh-keygen)";
    const std::string dir = h.root() + "/sshd";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(sh("ssh-keygen -q -t ed25519 -N '' -C sup-user -f '" + dir + "/id' && ssh-keygen -q -t rsa -b 2048 "
                 "-N '' -C host-key -f '" + dir + "/ssh_host_rsa_key' && echo ok"),
              "ok\n");
    // The host's own public host key, where the agent reads it.
    const std::string host_pub = krtest::read_file(dir + "/ssh_host_rsa_key.pub");
    ASSERT_TRUE(write_bytes(h.root() + "/ulbo/etc/ssh_host_rsa_key.pub", bytes(host_pub.begin(), host_pub.end())));
    // The update script stand-in at its path below the root; it installs into
    // the private sshd's authorized-keys file.
    ASSERT_EQ(system(("mkdir -p '" + h.root() + "/ulbo/bin'").c_str()), 0);
    ASSERT_EQ(symlink(KR_SSH_UPDATE_STANDIN, (h.root() + "/ulbo/bin/sm_ssh_update.sh").c_str()), 0);
    const std::string authorized = dir + "/authorized_keys";
    setenv("SM_SSH_AUTHORIZED_KEYS", authorized.c_str(), 1);

    const uint16_t port = free_port();
    ASSERT_NE(port, 0);
    {
        std::ofstream cfg(dir + "/sshd_config");
        cfg << "ListenAddress 127.0.0.1\nPort " << port << "\nHostKey " << dir << "/ssh_host_rsa_key\n"
            << "AuthorizedKeysFile " << authorized << "\nPidFile " << dir << "/sshd.pid\n"
            << "StrictModes no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
            << "PermitRootLogin prohibit-password\n";
    }
    mkdir("/run/sshd", 0755);   // sshd's privilege separation folder
    pid_t sshd = fork();
    if (sshd == 0) {
        int fd = open((dir + "/sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", (dir + "/sshd_config").c_str(), nullptr);
        _exit(127);
    }
    ASSERT_GT(sshd, 0);
    struct stop_sshd {
        pid_t pid;
        ~stop_sshd()
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            unsetenv("SM_SSH_AUTHORIZED_KEYS");
        }
    } stopper{sshd};

    joined();
    const std::string user = getpwuid(geteuid())->pw_name;
    const std::string key = first_line(krtest::read_file(dir + "/id.pub"));
    sup_link::send_ssh_key_req(*a, user, key);
    auto got = await(h, *a, sup_link::OPC_SSH_KEY);
    ASSERT_TRUE(got.has_value()) << h.agent_log();
    auto ans = sup_link::parse_ssh_key_answer(got->payload);
    ASSERT_TRUE(ans.has_value());
    EXPECT_EQ(ans->status, 0u) << h.agent_log();
    EXPECT_EQ(ans->host_key, first_line(host_pub));

    const std::string stored = h.root() + "/tmp/sm/remote_user_keys/mod5_id_rsa.pub";
    EXPECT_EQ(krtest::read_file(stored), key + "\n");
    EXPECT_EQ(sh("ssh-keygen -l -f '" + stored + "' >/dev/null && echo valid"), "valid\n");
    EXPECT_NE(krtest::read_file(authorized).find(key), std::string::npos);

    // Logs in once sshd listens.
    const std::string login = "ssh -i '" + dir + "/id' -p " + std::to_string(port) +
                              " -o BatchMode=yes -o IdentitiesOnly=yes -o StrictHostKeyChecking=no"
                              " -o UserKnownHostsFile=/dev/null -o ConnectTimeout=5 -o LogLevel=ERROR " +
                              user + "@127.0.0.1 echo logged-in";
    std::string said;
    EXPECT_TRUE(h.until([&] { return (said = sh(login)) == "logged-in\n"; }, 30))
        << said << krtest::read_file(dir + "/sshd.log");
}

}  // namespace
