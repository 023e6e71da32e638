// supervisor_config: what the supervisor connection sets on a host before the
// agent's link can come up, set through the data path's call channel: the
// switch domain and the card number (KR_HOST_ROOT names the host).
//
//   supervisor_config DOMAIN CARD [SUPERVISOR_MAC [SECONDARY_MAC]]
// With a MAC, that supervisor becomes the host's primary supervisor, with a
// second one the other of its pair the secondary. It prints them and the MAC
// address the agent's device port takes (the card's MAC of index 4), where a
// supervisor sends the agent's frames.
//
//   supervisor_config --vlan VLAN [PORT_MAC]...
// makes the bridge domain of VLAN (software bridge domain VLAN) unless it has
// one and sets the
// virtual port of each MAC forwarding on it, as the layer-2 agents would once
// built.
//
//   supervisor_config [--control PATH] COMMAND ARGS...
// runs one of the supervisor's configuration commands (sup_cmds.h; --help
// lists them) in the supervisor a host joined (supervisor_join --serve),
// through its control socket: --control, else $KR_SUP_CONTROL, else
// supervisor.ctl below the host root. The arguments are checked here
// first, so a malformed one sends nothing.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "sup_cmds.h"

namespace {

const char *const kUsage = "usage: supervisor_config DOMAIN CARD [SUPERVISOR_MAC [SECONDARY_MAC]]\n"
                           "       supervisor_config --vlan VLAN [PORT_MAC]...\n"
                           "       supervisor_config [--control PATH] COMMAND ARGS...\n";

std::string control_path(const char *given)
{
    if (given != nullptr) return given;
    if (const char *c = getenv("KR_SUP_CONTROL"); c != nullptr && *c != '\0') return c;
    if (const char *r = getenv("KR_HOST_ROOT"); r != nullptr && *r != '\0') return std::string(r) + "/supervisor.ctl";
    return "/tmp/kr-host-" + std::to_string(getuid()) + "/supervisor.ctl";
}

// One command through the serving supervisor: its exit code, its output printed.
int command_main(int argc, char **argv)
{
    const char *control = nullptr;
    int first = 1;
    if (argc >= 3 && strcmp(argv[1], "--control") == 0) {
        control = argv[2];
        first = 3;
    }
    std::vector<std::string> args(argv + first, argv + argc);
    std::string out;
    if (args.empty() || sup_cmds::run(args, nullptr, &out) != 0) {
        fputs(out.c_str(), stderr);
        if (args.empty()) fputs(kUsage, stderr);
        return 2;
    }
    const std::string path = control_path(control);
    sockaddr_un sa{};
    if (path.size() >= sizeof sa.sun_path) {
        fprintf(stderr, "supervisor_config: control path too long: %s\n", path.c_str());
        return 2;
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        fprintf(stderr, "supervisor_config: no supervisor serves %s (supervisor_join --serve)\n", path.c_str());
        if (fd >= 0) close(fd);
        return 1;
    }
    std::string req;
    for (const std::string &a : args) req += a + '\0';
    if (req.size() > 16384 || send(fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) {
        fprintf(stderr, "supervisor_config: cannot send the command\n");
        close(fd);
        return 1;
    }
    std::vector<char> buf(1 << 20);
    ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    close(fd);
    if (n < 1) {
        fprintf(stderr, "supervisor_config: the supervisor gave no answer\n");
        return 1;
    }
    const int rc = (unsigned char)buf[0];
    fwrite(buf.data() + 1, 1, size_t(n - 1), rc == 0 ? stdout : stderr);
    return rc;
}

bool parse_mac(const char *text, uint8_t mac[6])
{
    unsigned v[6];
    char extra;
    if (sscanf(text, "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &extra) != 6) return false;
    for (int i = 0; i < 6; i++) mac[i] = (uint8_t)v[i];
    return true;
}

int vlan_main(int argc, char **argv)
{
    char *end = nullptr;
    unsigned long vlan = strtoul(argv[2], &end, 0);
    if (*end != '\0' || vlan == 0 || vlan > 4094) {
        fprintf(stderr, "supervisor_config: bad VLAN %s\n", argv[2]);
        return 2;
    }
    if (kr_dpa_api_init() != 0) {
        fprintf(stderr, "supervisor_config: no data path on this host\n");
        return 1;
    }
    uint8_t bd[172] = {};
    kr_put_le16(bd + 4, (uint16_t)vlan);
    kr_put_le16(bd + 6, 1);
    kr_put_le32(bd + 32, (uint32_t)vlan);
    // A VLAN that has its bridge domain already (VLAN 1) keeps it.
    (void)kr_dpa_call_indirect1(4, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd, nullptr);
    int rc = 0;
    for (int i = 3; i < argc && rc == 0; i++) {
        uint8_t mac[6];
        uint32_t ltl = 0;
        if (!parse_mac(argv[i], mac)) {
            fprintf(stderr, "supervisor_config: bad MAC %s\n", argv[i]);
            rc = 2;
            break;
        }
        for (uint32_t l = 49; l <= 560 && ltl == 0; l++) {
            uint8_t got[6] = {};
            uint32_t count = sizeof got;
            if (kr_dpa_call_indirect1(68, l, KR_DPA_COPY_OUT | KR_DPA_COUNTED, got, 0, &count) == 0 && memcmp(got, mac, 6) == 0) ltl = l;
        }
        if (ltl == 0) {
            fprintf(stderr, "supervisor_config: no virtual port has MAC %s\n", argv[i]);
            rc = 1;
            break;
        }
        uint8_t cbl[6] = {};
        kr_put_le16(cbl, (uint16_t)vlan);
        cbl[2] = 1;
        rc = kr_dpa_call_indirect1(74, ltl, KR_DPA_COPY_IN, cbl, sizeof cbl, nullptr);
    }
    kr_dpa_api_exit();
    if (rc != 0) {
        fprintf(stderr, "supervisor_config: the data path refused the VLAN (%d)\n", rc);
        return rc == 2 ? 2 : 1;
    }
    printf("vlan %lu forwarding on %d port(s)\n", vlan, argc - 3);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("%sthe commands of the supervisor a host joined (supervisor_join --serve):\n%s", kUsage,
               sup_cmds::usage().c_str());
        return 0;
    }
    if (argc >= 2 && (strcmp(argv[1], "--control") == 0 || sup_cmds::known(argv[1]))) return command_main(argc, argv);
    if (argc >= 3 && strcmp(argv[1], "--vlan") == 0) return vlan_main(argc, argv);
    if (argc < 3 || argc > 5) {
        fputs(kUsage, stderr);
        return 2;
    }
    char *end = nullptr;
    unsigned long domain = strtoul(argv[1], &end, 0);
    if (*end != '\0' || domain == 0 || domain > 0xFFFF) {
        fprintf(stderr, "supervisor_config: bad domain %s\n", argv[1]);
        return 2;
    }
    unsigned long card = strtoul(argv[2], &end, 0);
    if (*end != '\0' || card > 255) {
        fprintf(stderr, "supervisor_config: bad card %s\n", argv[2]);
        return 2;
    }
    uint8_t sup[6] = {}, sec[6] = {};
    for (int i = 3; i < argc; i++)
        if (!parse_mac(argv[i], i == 3 ? sup : sec)) {
            fprintf(stderr, "supervisor_config: bad MAC %s\n", argv[i]);
            return 2;
        }
    if (kr_dpa_api_init() != 0) {
        fprintf(stderr, "supervisor_config: no data path on this host\n");
        return 1;
    }
    uint8_t w[4];
    kr_put_le32(w, (uint32_t)domain);
    int a = kr_dpa_call_indirect1(64, 0, 2, w, 4, nullptr);
    kr_put_le32(w, (uint32_t)card);
    int b = kr_dpa_call_indirect1(55, 0, 2, w, 4, nullptr);
    uint8_t mac[6] = {};
    int c = kr_dpa_call_indirect1(75, 4, 1, mac, 6, nullptr);
    int d = argc >= 4 ? kr_dpa_call_indirect1(400, 0, 3, sup, 6, nullptr) : 0;
    int e = argc == 5 ? kr_dpa_call_indirect1(402, 0, 3, sec, 6, nullptr) : 0;
    kr_dpa_api_exit();
    if (a != 0 || b != 0 || d != 0 || e != 0) {
        fprintf(stderr, "supervisor_config: the data path refused (%d, %d, %d, %d)\n", a, b, d, e);
        return 1;
    }
    printf("domain %lu, card %lu", domain, card);
    if (c == 0) printf(", agent MAC %02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    if (argc >= 4) printf(", primary supervisor %s", argv[3]);
    if (argc == 5) printf(", secondary supervisor %s", argv[4]);
    printf("\n");
    return 0;
}
