// supervisor_peer: a supervisor's end of the agent's link on a network
// interface (an AF_PACKET socket, root). It announces itself with a node
// configuration frame, sends the sample agent's request (opcode 9001, two
// words to sum) to the agent's node, acknowledges what the agent sends, and
// prints the answer.
//
//   supervisor_peer IFNAME AGENT_MAC AGENT_NODE DOMAIN [A B] [--timeout S]
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sup_link.h"

using namespace sup_link;

static bool parse_mac(const char *text, mac_t *mac)
{
    unsigned v[6];
    if (sscanf(text, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return false;
    for (int i = 0; i < 6; i++) (*mac)[size_t(i)] = uint8_t(v[i]);
    return true;
}

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: supervisor_peer IFNAME AGENT_MAC AGENT_NODE DOMAIN [A B] [--timeout S]\n");
        return 2;
    }
    mac_t agent{};
    if (!parse_mac(argv[2], &agent)) {
        fprintf(stderr, "supervisor_peer: bad MAC %s\n", argv[2]);
        return 2;
    }
    uint32_t node = uint32_t(strtoul(argv[3], nullptr, 0));
    peer_cfg cfg;
    cfg.domain = uint16_t(strtoul(argv[4], nullptr, 0));
    uint32_t a = argc > 6 ? uint32_t(strtoul(argv[5], nullptr, 0)) : 3;
    uint32_t b = argc > 6 ? uint32_t(strtoul(argv[6], nullptr, 0)) : 4;
    int timeout = 10;
    for (int i = 5; i + 1 < argc; i++)
        if (strcmp(argv[i], "--timeout") == 0) timeout = atoi(argv[i + 1]);

    int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (fd < 0) {
        perror("supervisor_peer: socket");
        return 1;
    }
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = int(if_nametoindex(argv[1]));
    if (sll.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll) != 0) {
        perror("supervisor_peer: bind");
        return 1;
    }
    peer p(cfg, [fd](const bytes &f) { return send(fd, f.data(), f.size(), 0) == ssize_t(f.size()); });
    bytes cfgf = build_node_cfg(cfg, mac_t{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, BCAST);
    send(fd, cfgf.data(), cfgf.size(), 0);
    bytes req(8);
    memcpy(req.data(), &a, 4);
    memcpy(req.data() + 4, &b, 4);
    uint32_t id = p.send_msg(agent, node, 747, 0x1234, 9001, req, 0x77);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    while (std::chrono::steady_clock::now() < until) {
        pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 200) <= 0) continue;
        uint8_t buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) continue;
        p.on_frame(bytes(buf, buf + n));
        for (const auto &m : p.messages) {
            if (m.h.opcode == 9001 && (m.h.rr_token & 0x7FFFFFFF) == 0x77 && m.payload.size() == 4) {
                uint32_t sum;
                memcpy(&sum, m.payload.data(), 4);
                printf("answer to %u: %u (token 0x%08x, from node 0x%04x)\n", id, sum, m.h.rr_token, m.h.src_node);
                return 0;
            }
        }
    }
    fprintf(stderr, "supervisor_peer: no answer within %d s\n", timeout);
    return 1;
}
