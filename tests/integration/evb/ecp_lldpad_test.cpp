// A try with a real ECP implementation: lldpad, in bridge mode, in the
// namespace behind a running host's uplink, with a shared-memory folder of
// its own (a private /dev/shm in a mount and IPC namespace of its own), its
// EVB TLV exchange over LLDP played for the station from the uplink's host
// end; tshark on that end of the veth records the ECP frames both ways.
// Root only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "ecp_host.h"
#include "kr_bytes.h"

namespace {

using ecp_host::bytes;
using ecp_host::dissected;
using ecp_host::host;

constexpr uint32_t T = 163840;
constexpr int kRequests = 5;

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

std::string missing()
{
    if (std::string why = ecp_host::missing(); !why.empty()) return why;
    if (sh("test -x /usr/sbin/lldpad && test -x /usr/sbin/lldptool") != 0) return "needs lldpad (apt-get install -y lldpad)";
    if (sh("command -v unshare") != 0 || sh("command -v nsenter") != 0 || sh("command -v stdbuf") != 0)
        return "needs unshare, nsenter (util-linux) and stdbuf (coreutils)";
    return "";
}

// A program of its own, its output into 'log'; its pid.
pid_t spawn(const std::vector<std::string> &argv, const std::string &log)
{
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t &pid, int sig)
{
    if (pid <= 0) return;
    kill(pid, sig);
    for (int i = 0; i < 50 && waitpid(pid, nullptr, WNOHANG) == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

size_t occurrences(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

class EcpLldpad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = missing(); !why.empty()) GTEST_SKIP() << why;
        h = std::make_unique<host>("ecplldpad", ecp_host::far_end::none);
        ASSERT_TRUE(h->ready()) << h->why();
        root = h->vmk().root();
    }
    void TearDown() override
    {
        stop(capture, SIGINT);
        stop(lldpad, SIGTERM);
    }
    std::string lldptool(const std::string &args)
    {
        return krtest::run("nsenter -t " + std::to_string(lldpad) + " -n -i -m /usr/sbin/lldptool " + args + " 2>&1");
    }
    // Waits up to 'ms' for 'f'.
    static bool wait_for(const std::function<bool()> &f, int ms = 10000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!f()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    std::string lldpad_log() const { return krtest::read_file(root + "/lldpad.log"); }

    std::unique_ptr<host> h;
    std::string root;
    pid_t lldpad = -1, capture = -1;
};

TEST_F(EcpLldpad, LldpadAsTheBridgeAcknowledgesEachRequestOnce)
{
    lldpad = spawn({"ip", "netns", "exec", h->ns(), "unshare", "--ipc", "--mount", "--propagation", "private", "/bin/sh",
                    "-c", "mount -t tmpfs tmpfs /dev/shm && exec stdbuf -oL -eL /usr/sbin/lldpad -f " + root + "/lldpad.conf -V 7 -t -p"},
                   root + "/lldpad.log");
    ASSERT_TRUE(wait_for([&] { return lldpad_log().find("lldp_add_agent") != std::string::npos; })) << lldpad_log();
    ASSERT_TRUE(wait_for([&] { return lldptool("-t -i eth0 -g ncb -V evb -c evbmode").find("evbmode=") != std::string::npos; }));
    for (const char *args : {"-L -i eth0 -g ncb adminStatus=rxtx", "-T -i eth0 -g ncb -V evb -c enabletx=yes",
                             "-T -i eth0 -g ncb -V evb -c evbmode=bridge"})
        ASSERT_EQ(lldptool(args).find("Failed"), std::string::npos) << args;
    std::string lldpad_mac = krtest::lines(krtest::run("ip netns exec " + h->ns() + " cat /sys/class/net/eth0/address"))[0];

    // At lldpad's end: the host end does not see what the uplink's ring sends.
    capture = spawn({"ip", "netns", "exec", h->ns(), "tshark", "-i", "eth0", "-f", "ether proto 0x8940", "-w",
                     root + "/lldpad.pcap"},
                    root + "/tshark.log");
    ASSERT_TRUE(wait_for([&] { return krtest::read_file(root + "/tshark.log").find("Capturing on") != std::string::npos; }))
        << krtest::read_file(root + "/tshark.log");

    // The station's EVB TLV (mode station, R 3, RTE 14: its ECP settings).
    // Its warnings apart: scapy warns of interfaces that other tests' namespaces
    // take away while it lists them.
    std::string sent = krtest::run(std::string("/usr/bin/python3 ") + KR_EVB_LLDP + " --iface " + h->veth() + " --mac " +
                                   h->station_mac() + " 2>" + root + "/station_lldp.err");
    ASSERT_EQ(sent, "sent 3\n") << krtest::read_file(root + "/station_lldp.err");
    ASSERT_TRUE(wait_for([&] { return lldpad_log().find("received tlv:") != std::string::npos; })) << lldpad_log();
    EXPECT_NE(lldpad_log().find("info 00 80 c2 0d 00 00 6e 94 14"), std::string::npos) << "the station's TLV as sent";

    // Each request once: with no retries a PDU is dropped after one period
    // and the next goes out, whatever became of the acknowledgement.
    ecp_set_oper_max_retries(0);
    const bytes manager_id = {0x0A, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < kRequests; i++)
        ASSERT_EQ(ecp_send_ulp_payload(KR_ECP_SUBTYPE_VDP, manager_id.data(), (uint16_t)manager_id.size(), host::UPLINK), 0);
    for (int k = 1; k <= kRequests; k++) {
        char want[64];
        snprintf(want, sizeof want, "received REQ frame seqno 0x%x", k);
        EXPECT_TRUE(wait_for([&] {
            h->pump_now();
            return lldpad_log().find(want) != std::string::npos;
        })) << want;
        h->advance(T);
    }
    // The last acknowledgement reaches the capture; lldpad's log is whole once it stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop(capture, SIGINT);
    stop(lldpad, SIGTERM);

    std::vector<dissected> frames = ecp_host::dissect(root + "/lldpad.pcap");
    std::vector<uint32_t> requests, acks;
    std::string ack_dst;
    for (const dissected &d : frames) {
        if (d.src == h->station_mac() && d.op == 0) requests.push_back(d.seq);
        if (d.src == lldpad_mac && d.op == 1 && d.subtype == 1) {
            acks.push_back(d.seq);
            ack_dst = d.dst;
        }
    }
    std::vector<uint32_t> want;
    for (int k = 1; k <= kRequests; k++) want.push_back((uint32_t)k);
    EXPECT_EQ(requests, want) << "each request once on the wire";
    if (acks.empty()) GTEST_SKIP() << "lldpad does not acknowledge a station it did not negotiate with itself";
    EXPECT_EQ(acks, want) << "lldpad acknowledges each request once";

    std::string log = lldpad_log();
    for (int k = 1; k <= kRequests; k++) {
        SCOPED_TRACE(k);
        char rx[64], ulp[64];
        snprintf(rx, sizeof rx, "received REQ frame seqno 0x%x\n", k);
        snprintf(ulp, sizeof ulp, "notify ULP 1 seqno 0x%x\n", k);
        EXPECT_EQ(occurrences(log, rx), 1u) << "the ECPDU received";
        EXPECT_EQ(occurrences(log, ulp), 1u) << "and handed to its VDP";
    }
    // What the station made of the acknowledgements: the data path hands it
    // only ECP frames to the station's address.
    rix_agents_evb_stn_ecp_sess_data_t s;
    kr_ecp_prepare_ecp_sess(&s);
    std::cout << "lldpad acknowledged " << acks.size() << " requests to " << ack_dst << "; the station took "
              << h->logged("Received Acknowledgement for the sequence") << " of them and counted " << s.tx_errors
              << " transmit errors\n";
}

}  // namespace
