// A peer of the benchmarks' own at the far end of a running host's uplink:
// it acknowledges every ECP request at once, from its interface's address to
// the request's source, on a thread of its own in the uplink veth's network
// namespace.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace bench {

// Acknowledges every ECP request on 'iface' of network namespace 'ns'.
class ecp_acker {
public:
    ~ecp_acker() { stop(); }
    bool start(const std::string &ns, const char *iface)
    {
        std::atomic<int> state{0};
        thread_ = std::thread([&, ns] {
            int nsfd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY);
            if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) != 0) {
                state = -1;
                return;
            }
            close(nsfd);
            fd_ = socket(AF_PACKET, SOCK_RAW, htons(0x8940));
            ifreq ifr{};
            snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", iface);
            sockaddr_ll sa{};
            sa.sll_family = AF_PACKET;
            sa.sll_protocol = htons(0x8940);
            sa.sll_ifindex = (int)if_nametoindex(iface);
            if (fd_ < 0 || ioctl(fd_, SIOCGIFHWADDR, &ifr) != 0 || bind(fd_, (sockaddr *)&sa, sizeof sa) != 0) {
                state = -1;
                return;
            }
            memcpy(mac_, ifr.ifr_hwaddr.sa_data, 6);
            state = 1;
            run();
        });
        while (state == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return state == 1;
    }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    uint64_t acks = 0;

private:
    void run()
    {
        uint8_t in[2048], ack[64];
        while (!stop_) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            sockaddr_ll from{};
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(fd_, in, sizeof in, 0, (sockaddr *)&from, &fl);
            // Requests only (operation bits 0), not what this socket sent.
            if (n < 18 || from.sll_pkttype == PACKET_OUTGOING || ((in[14] >> 2) & 3) != 0) continue;
            memset(ack, 0, sizeof ack);
            memcpy(ack, in + 6, 6);
            memcpy(ack + 6, mac_, 6);
            ack[12] = 0x89;
            ack[13] = 0x40;
            ack[14] = (uint8_t)((in[14] & 0xF3) | 0x04);
            ack[15] = in[15];
            ack[16] = in[16];
            ack[17] = in[17];
            if (send(fd_, ack, sizeof ack, 0) == (ssize_t)sizeof ack) acks++;
        }
    }
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int fd_ = -1;
    uint8_t mac_[6] = {};
};

}  // namespace bench
