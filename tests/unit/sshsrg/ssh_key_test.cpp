// The SSH key request handler and the requesting side of the key library on
// a private host root, with the host's update script stand-in behind a
// wrapper that records every argument vector it was given.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "krbase64.h"
#include "krpfmagent.h"
#include "sm_ssh.h"
#include "sshsrg_env.h"

using namespace sshsrg;

namespace {

const mac6 SUP{0x00, 0x50, 0x56, 0xaa, 0xbb, 0x01};
const mac6 STRANGER{0x00, 0x50, 0x56, 0xaa, 0xbb, 0x02};
constexpr uint32_t NODE_SLOT5 = 0x0601;

// A public-key line whose blob names its type, as ssh-keygen writes one.
std::string key_line(const std::string &comment, uint8_t seed = 1, const std::string &type = "ssh-ed25519",
                     const std::string &blob_type = "")
{
    const std::string &bt = blob_type.empty() ? type : blob_type;
    bytes blob(4);
    kr_put_be32(blob.data(), (uint32_t)bt.size());
    blob.insert(blob.end(), bt.begin(), bt.end());
    blob.insert(blob.end(), {0, 0, 0, 32});
    for (int i = 0; i < 32; i++) blob.push_back(uint8_t(seed * 31 + i));
    std::string b64(4 * ((blob.size() + 2) / 3) + 1, 0);
    int n = kr_base64_encode(b64.data(), blob.data(), (int)blob.size());
    b64.resize((size_t)n);
    std::string line = type + " " + b64;
    if (!comment.empty()) line += " " + comment;
    return line;
}

// The request's TLV array as the supervisor sends it: type 1, the user name
// and the key, each text with its zero unless 'raw_key' (then last, without).
bytes request(const std::string &user, const std::string &key, bool raw_key = false)
{
    bytes b(4);
    uint32_t count = 0;
    auto tlv = [&](uint16_t type, const bytes &v) {
        size_t at = b.size();
        b.resize(at + 4);
        kr_put_be16(&b[at], type);
        kr_put_be16(&b[at + 2], (uint16_t)v.size());
        b.insert(b.end(), v.begin(), v.end());
        count++;
    };
    tlv(1, {0, 0, 0, 1});
    bytes u(user.begin(), user.end());
    u.push_back(0);
    tlv(2, u);
    bytes k(key.begin(), key.end());
    if (!raw_key) k.push_back(0);
    tlv(3, k);
    kr_put_be32(b.data(), count);
    return b;
}

struct answer_t {
    uint32_t status = 0xFFFFFFFF;
    std::string hostid;
    bytes raw;
};

class SshKey : public RootedStore {
protected:
    void SetUp() override
    {
        RootedStore::SetUp();
        make(SUP, KR_DOV_STATE_HB);
        saved_timeout = sm_ssh_cmd_timeout_ms;
        script = root + "/ulbo/bin/sm_ssh_update.sh";
        argv_log = root + "/argv.log";
        // The wrapper records the count and every element, then runs the stand-in.
        write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + argv_log + "'\nexec '" +
                               std::string(KR_SSH_UPDATE_STANDIN) + "' \"$@\"\n",
                   0755);
        write_file(root + "/ulbo/etc/ssh_host_rsa_key.pub", host_key + "\n");
    }
    void TearDown() override
    {
        sm_ssh_cmd_timeout_ms = saved_timeout;
        RootedStore::TearDown();
    }
    answer_t send(const bytes &payload, const mac6 &from = SUP, uint32_t node = NODE_SLOT5)
    {
        answers().clear();
        rx_msg m(from, node, 148551, payload);
        kr_pfm_handle_ssh_key_exchg_msg(&m.msg, 148551, m.payload(), m.payload_len());
        answer_t a;
        EXPECT_EQ(answers().size(), 1u);
        if (answers().size() != 1) return a;
        a.raw = answers()[0];
        sm_ssh_sync_rsp_t rsp{}, *p = &rsp;
        EXPECT_EQ(sm_ssh_sync_rsp_to_struct(&p, a.raw.data(), (int32_t)a.raw.size(), TLVU_CALLER_RECORD), 0u);
        a.status = rsp.status;
        a.hostid = reinterpret_cast<const char *>(rsp.ssh_hostid);
        return a;
    }
    std::string user_key_file(uint32_t slot = 5)
    {
        return root + "/tmp/sm/remote_user_keys/mod" + std::to_string(slot) + "_id_rsa.pub";
    }
    std::string authorized(const std::string &user) { return root + "/etc/ssh/keys-" + user + "/authorized_keys"; }

    const std::string host_key = key_line("root@host-17", 9, "ssh-rsa");
    std::string script, argv_log;
    uint32_t saved_timeout = 0;
};

mode_t mode_of(const std::string &p)
{
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST_F(SshKey, ActiveSupervisorsKeyIsInstalledAndAnsweredWithTheHostKey)
{
    const std::string key = key_line("alice@sup");
    answer_t a = send(request("alice", key));
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.hostid, host_key);   // without the file's final LF
    // Status first, then the host key.
    ASSERT_GE(a.raw.size(), 12u);
    EXPECT_EQ(kr_get_be32(&a.raw[0]), 2u);
    EXPECT_EQ(kr_get_be16(&a.raw[4]), 5u);
    EXPECT_EQ(kr_get_be16(&a.raw[12]), 4u);

    EXPECT_EQ(read_file(user_key_file()), key + "\n");
    EXPECT_EQ(mode_of(user_key_file()), 0644u);
    EXPECT_EQ(mode_of(root + "/tmp/sm"), 0700u);
    EXPECT_EQ(mode_of(root + "/tmp/sm/remote_user_keys"), 0700u);
    EXPECT_EQ(read_file(argv_log), "2\nauthorized_keys\nalice\n");
    EXPECT_EQ(read_file(authorized("alice")), key + "\n");

    // A host key file without a final newline is sent whole.
    write_file(root + "/ulbo/etc/ssh_host_rsa_key.pub", host_key);
    EXPECT_EQ(send(request("alice", key)).hostid, host_key);
}

TEST_F(SshKey, KeyLengthsAndRepeatedRequests)
{
    struct c {
        const char *what;
        size_t sent;    // characters of the key value
        size_t stored;  // characters in the file
        bool raw;       // no terminating zero in the value
    } cases[] = {
        {"511 characters are stored whole", 511, 511, false},
        {"a longer value is cut to 511", 600, 511, false},
        {"a value without its zero stops at its length", 200, 200, true},
    };
    for (const c &k : cases) {
        SCOPED_TRACE(k.what);
        std::string key = key_line("c");
        key += " " + std::string(k.sent - key.size() - 1, 'x');
        ASSERT_EQ(key.size(), k.sent);
        answer_t a = send(request("bob", key, k.raw));
        EXPECT_EQ(a.status, 0u);
        EXPECT_EQ(read_file(user_key_file()), key.substr(0, k.stored) + "\n");
    }
    // A second, shorter key from the same slot leaves only itself.
    const std::string short_key = key_line("", 3);
    EXPECT_EQ(send(request("bob", short_key)).status, 0u);
    EXPECT_EQ(read_file(user_key_file()), short_key + "\n");
    // Slot 0's node address (byte 1 = 0) names slot 65535.
    EXPECT_EQ(send(request("bob", short_key), SUP, 0x0002).status, 0u);
    EXPECT_EQ(read_file(user_key_file(65535)), short_key + "\n");
}

TEST_F(SshKey, FailuresOfTheScriptAndOfTheHostKey)
{
    const std::string key = key_line("carol@sup");
    // Exits non-zero, or is missing (status 127).
    write_file(script, "#!/bin/sh\nexit 3\n", 0755);
    answer_t a = send(request("carol", key));
    EXPECT_EQ(a.status, 0x4238000Fu);
    EXPECT_EQ(a.hostid, host_key);
    unlink(script.c_str());
    EXPECT_EQ(send(request("carol", key)).status, 0x4238000Fu);

    // Runs past the bound: killed with its children, also one that left the
    // script's session and lost its parent on the way (setsid from a
    // subshell that ends at once).
    std::string pids = root + "/pids";
    bool have_setsid = system("command -v setsid >/dev/null 2>&1") == 0;
    write_file(script,
               "#!/bin/sh\nsleep 60 &\necho $! > '" + pids + "'\necho $$ >> '" + pids + "'\n" +
                   (have_setsid ? "(setsid sh -c 'echo $$ >> \"" + pids + "\"; exec sleep 60' &)\n" : "") + "sleep 60\n",
               0755);
    // Long enough for the shell to have written both ids on a loaded machine.
    sm_ssh_cmd_timeout_ms = 3000;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send(request("carol", key)).status, 0x4238000Fu);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    std::istringstream ids(read_file(pids));
    int pid, n = 0;
    while (ids >> pid) {
        n++;
        SCOPED_TRACE(pid);
        // Gone, or a zombie waiting for its new parent.
        bool gone = false;
        for (int i = 0; i < 500 && !gone; i++) {
            std::string st = read_file("/proc/" + std::to_string(pid) + "/stat");
            size_t paren = st.rfind(')');
            gone = st.empty() || (paren != std::string::npos && st.compare(paren + 2, 1, "Z") == 0);
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(gone);
    }
    EXPECT_EQ(n, have_setsid ? 3 : 2);

    // The agent's own descriptors stay out of the script.
    int nul = open("/dev/null", O_RDONLY);
    int probe = dup2(nul, 47);
    close(nul);
    ASSERT_EQ(probe, 47);
    std::string seen = root + "/fd47";
    write_file(script, "#!/bin/sh\nif [ -e /proc/$$/fd/47 ]; then echo open; else echo closed; fi > '" + seen + "'\n",
               0755);
    EXPECT_EQ(send(request("carol", key)).status, 0u);
    EXPECT_EQ(read_file(seen), "closed\n");
    close(probe);

    // No host key file: its read error and an empty host key, the user key installed.
    write_file(script, "#!/bin/sh\nexit 0\n", 0755);
    unlink((root + "/ulbo/etc/ssh_host_rsa_key.pub").c_str());
    unlink(user_key_file().c_str());
    a = send(request("carol", key));
    EXPECT_EQ(a.status, 0x82380002u);
    EXPECT_EQ(a.hostid, "");
    EXPECT_EQ(read_file(user_key_file()), key + "\n");
}

TEST_F(SshKey, RefusedRequestsWriteAndRunNothing)
{
    const std::string key = key_line("dave@sup");
    make(mac6{0x00, 0x50, 0x56, 0xaa, 0xbb, 0x03}, KR_DOV_STATE_UNREACHABLE);
    struct c {
        const char *what;
        std::string user, key;
        mac6 from;
    } cases[] = {
        {"a station that is no supervisor", "dave", key, STRANGER},
        {"a supervisor that is not active", "dave", key, mac6{0x00, 0x50, 0x56, 0xaa, 0xbb, 0x03}},
        {"a user name with blanks", "dave x", key, SUP},
        {"a user name with shell characters", "dave;id", key, SUP},
        {"a command substitution", "$(id)", key, SUP},
        {"a path in the user name", "../dave", key, SUP},
        {"a user name that is an option", "-dave", key, SUP},
        {"an empty user name", "", key, SUP},
        {"a user name of 32 characters", std::string(32, 'd'), key, SUP},
        {"an empty key", "dave", "", SUP},
        {"authorized_keys options", "dave", "command=\"/bin/sh\" " + key, SUP},
        {"a second line", "dave", key + "\n" + key_line("x", 2), SUP},
        {"a carriage return", "dave", key + "\r", SUP},
        {"a blob of another type", "dave", key_line("", 1, "ssh-rsa", "ssh-ed25519"), SUP},
        {"no base64 blob", "dave", "ssh-ed25519", SUP},
        {"broken base64", "dave", "ssh-ed25519 AAAA$AAA", SUP},
        {"an unknown key type", "dave", key_line("", 1, "ssh-foo"), SUP},
    };
    for (const c &k : cases) {
        SCOPED_TRACE(k.what);
        answer_t a = send(request(k.user, k.key), k.from);
        EXPECT_EQ(a.status, 0x42380003u);
        EXPECT_EQ(a.hostid, "");
        EXPECT_FALSE(exists(root + "/tmp/sm"));
        EXPECT_FALSE(exists(argv_log));
    }
    // A payload that does not decode is answered with the decoder's code.
    bytes bad = request("dave", key);
    bad.resize(bad.size() - 3);
    answer_t a = send(bad);
    EXPECT_EQ(a.status, 0x48u);
    EXPECT_FALSE(exists(argv_log));
}

TEST_F(SshKey, PlantedLinksAndForeignFoldersAreRefused)
{
    const std::string key = key_line("erin@sup");
    std::string victim = root + "/victim";
    write_file(victim, "precious\n");
    ASSERT_EQ(system(("mkdir -p -m 0700 '" + root + "/tmp/sm/remote_user_keys'").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), user_key_file().c_str()), 0);
    EXPECT_EQ(send(request("erin", key)).status, 0x82380000u + ELOOP);
    EXPECT_EQ(read_file(victim), "precious\n");
    EXPECT_FALSE(exists(argv_log));
    unlink(user_key_file().c_str());

    ASSERT_EQ(chmod((root + "/tmp/sm/remote_user_keys").c_str(), 0777), 0);
    EXPECT_EQ(send(request("erin", key)).status, 0x82380000u + EACCES);
    EXPECT_FALSE(exists(user_key_file()));
    ASSERT_EQ(chmod((root + "/tmp/sm/remote_user_keys").c_str(), 0700), 0);

    if (geteuid() == 0) {   // a folder of another user
        ASSERT_EQ(chown((root + "/tmp/sm").c_str(), 65534, 65534), 0);
        EXPECT_EQ(send(request("erin", key)).status, 0x82380000u + EACCES);
        EXPECT_FALSE(exists(user_key_file()));
        ASSERT_EQ(chown((root + "/tmp/sm").c_str(), 0, 0), 0);
    }
    EXPECT_EQ(send(request("erin", key)).status, 0u);
    EXPECT_EQ(read_file(user_key_file()), key + "\n");
}

TEST_F(SshKey, RequestingSide)
{
    const std::string root_key = key_line("root@here", 4), admin_key = key_line("admin@here", 5);
    write_file(root + "/root/.ssh/id_rsa.pub", root_key + "\n");
    write_file(root + "/var/home/admin/.ssh/id_rsa.pub", admin_key + "\n");
    struct c {
        const char *user;
        const std::string &key;
    } users[] = {{"tolva", root_key}, {"fred", admin_key}};
    for (const c &u : users) {
        SCOPED_TRACE(u.user);
        sm_ssh_sync_req_t req{};
        ASSERT_EQ(sm_ssh_init_ssh_sync_req(&req, u.user), 0u);
        EXPECT_EQ(req.type, 1u);
        EXPECT_STREQ(reinterpret_cast<const char *>(req.user_name), u.user);
        EXPECT_EQ(reinterpret_cast<const char *>(req.ssh_userid), u.key);
    }
    EXPECT_EQ(sm_ssh_init_ssh_sync_req(nullptr, "tolva"), 0x42380003u);

    // An answer's host key is kept after the (empty) address and a blank.
    const std::string peer_key = key_line("root@peer", 6, "ssh-rsa");
    sm_ssh_sync_rsp_t rsp{};
    memcpy(rsp.ssh_hostid, peer_key.c_str(), peer_key.size() + 1);
    std::string file = root + "/tmp/sm/remote_host_keys/mod7_host_rsa_key.pub";
    std::string known = root + "/root/.ssh/known_hosts";
    EXPECT_EQ(sm_ssh_process_ssh_key_exchg_response(7, &rsp), 0u);
    EXPECT_EQ(read_file(file), " " + peer_key + "\n");
    EXPECT_EQ(mode_of(root + "/tmp/sm/remote_host_keys"), 0700u);
    EXPECT_EQ(read_file(argv_log), "1\nknown_hosts\n");
    EXPECT_EQ(read_file(known), " " + peer_key + "\n");
    EXPECT_EQ(sm_ssh_process_ssh_key_exchg_response(7, nullptr), 0x42380003u);
    // What is not one public-key line is refused: nothing written, nothing run.
    const std::string bad_keys[] = {
        "",
        "hello world",
        "command=\"/bin/sh\" " + peer_key,
        peer_key + "\n@cert-authority * " + peer_key,
        "ssh-rsa not-base64!",
    };
    for (const std::string &bad : bad_keys) {
        SCOPED_TRACE(bad);
        sm_ssh_sync_rsp_t b{};
        memcpy(b.ssh_hostid, bad.c_str(), bad.size() + 1);
        EXPECT_EQ(sm_ssh_process_ssh_key_exchg_response(7, &b), 0x42380003u);
        EXPECT_EQ(read_file(file), " " + peer_key + "\n");
        EXPECT_EQ(read_file(argv_log), "1\nknown_hosts\n");
    }

    // A new address replaces the old one and keeps the key.
    EXPECT_EQ(sm_ssh_update_host_ip(7, "192.0.2.7"), 0u);
    EXPECT_EQ(read_file(file), "192.0.2.7 " + peer_key + "\n");
    EXPECT_EQ(sm_ssh_update_host_ip(7, "192.0.2.8"), 0u);
    EXPECT_EQ(read_file(file), "192.0.2.8 " + peer_key + "\n");
    EXPECT_EQ(read_file(known), "192.0.2.8 " + peer_key + "\n");
    EXPECT_EQ(sm_ssh_update_host_ip(7, std::string(127, '1').c_str()), 0x8238000Cu);
    // A line without a blank has no address to replace.
    write_file(file, "nothing-here\n");
    EXPECT_EQ(sm_ssh_update_host_ip(7, "192.0.2.9"), 0x42380003u);
    EXPECT_EQ(read_file(file), "nothing-here\n");
    EXPECT_EQ(sm_ssh_update_host_ip(8, "192.0.2.9"), 0x82380002u);
}

TEST_F(SshKey, TextConvertersWithoutARecord)
{
    void *v = nullptr;
    uint32_t len = 0, must_free = 0;
    EXPECT_EQ(sm_ssh_sync_req_user_name_to_tlv(nullptr, 0, &v, &len, &must_free), 73u);
    EXPECT_EQ(sm_ssh_sync_rsp_ssh_hostid_get_tlv_sz(nullptr), 0u);
    sm_ssh_sync_req_t req{};
    EXPECT_EQ(sm_ssh_sync_req_ssh_userid_to_struct(&req, nullptr, 3, 0), 73u);
    memset(req.user_name, 'z', sizeof req.user_name);
    EXPECT_EQ(sm_ssh_sync_req_user_name_to_struct(&req, "abc", 0, 0), 0u);   // length 0: empty
    EXPECT_EQ(req.user_name[0], 0);
    EXPECT_EQ(sm_ssh_sync_req_user_name_get_tlv_sz(&req), 1u);
}

}  // namespace
