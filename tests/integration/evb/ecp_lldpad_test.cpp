// A try with a real ECP implementation: lldpad, in bridge mode, in the
// namespace behind a running host's uplink, with a shared-memory folder of
// its own (a private /dev/shm in a mount and IPC namespace of its own), its
// EVB TLV exchange over LLDP played for the station from the uplink's host
// end; tshark on that end of the veth records the ECP frames both ways.
// lldpad answers to the group address the station sends to: the station
// takes its acknowledgements and reads its VDP's answer to the station's own
// VSI associate. Root only.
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
#include "krlog.h"
#include "krvdp_api.h"
#include "unit/vdp/vdp_make_vsi.h"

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

    // lldpad as the bridge in the namespace, tshark at its end, and the
    // station's EVB TLV (mode station, R 3, RTE 14: its ECP settings) taken
    // by it. Its warnings apart: scapy warns of interfaces that other tests'
    // namespaces take away while it lists them.
    void start_lldpad()
    {
        lldpad = spawn({"ip", "netns", "exec", h->ns(), "unshare", "--ipc", "--mount", "--propagation", "private",
                        "/bin/sh", "-c",
                        "mount -t tmpfs tmpfs /dev/shm && exec stdbuf -oL -eL /usr/sbin/lldpad -f " + root +
                            "/lldpad.conf -V 7 -t -p"},
                       root + "/lldpad.log");
        ASSERT_TRUE(wait_for([&] { return lldpad_log().find("lldp_add_agent") != std::string::npos; })) << lldpad_log();
        ASSERT_TRUE(wait_for(
            [&] { return lldptool("-t -i eth0 -g ncb -V evb -c evbmode").find("evbmode=") != std::string::npos; }));
        for (const char *args : {"-L -i eth0 -g ncb adminStatus=rxtx", "-T -i eth0 -g ncb -V evb -c enabletx=yes",
                                 "-T -i eth0 -g ncb -V evb -c evbmode=bridge"})
            ASSERT_EQ(lldptool(args).find("Failed"), std::string::npos) << args;
        lldpad_mac = krtest::lines(krtest::run("ip netns exec " + h->ns() + " cat /sys/class/net/eth0/address"))[0];
        // At lldpad's end: the host end does not see what the uplink's ring sends.
        capture = spawn({"ip", "netns", "exec", h->ns(), "tshark", "-i", "eth0", "-f", "ether proto 0x8940", "-w",
                         root + "/lldpad.pcap"},
                        root + "/tshark.log");
        ASSERT_TRUE(wait_for(
            [&] { return krtest::read_file(root + "/tshark.log").find("Capturing on") != std::string::npos; }))
            << krtest::read_file(root + "/tshark.log");
        std::string sent = krtest::run(std::string("/usr/bin/python3 ") + KR_EVB_LLDP + " --iface " + h->veth() +
                                       " --mac " + h->station_mac() + " 2>" + root + "/station_lldp.err");
        ASSERT_EQ(sent, "sent 3\n") << krtest::read_file(root + "/station_lldp.err");
        ASSERT_TRUE(wait_for([&] { return lldpad_log().find("received tlv:") != std::string::npos; })) << lldpad_log();
        EXPECT_NE(lldpad_log().find("info 00 80 c2 0d 00 00 6e 94 14"), std::string::npos) << "the station's TLV as sent";
        // lldpad starts its ECP only once the TLVs are exchanged, after the
        // line above: a request sent before would find no receiver, and
        // with no retries and no clock moving, none follows it.
        ASSERT_TRUE(wait_for([&] { return lldpad_log().find("ECP22_RX_WAIT") != std::string::npos; })) << lldpad_log();
    }
    // The capture once lldpad and tshark stopped (lldpad's log is whole then).
    std::vector<dissected> stop_and_dissect()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop(capture, SIGINT);
        stop(lldpad, SIGTERM);
        return ecp_host::dissect(root + "/lldpad.pcap");
    }
    static rix_agents_evb_stn_ecp_sess_data_t session()
    {
        rix_agents_evb_stn_ecp_sess_data_t s{};
        kr_ecp_prepare_ecp_sess(&s);
        return s;
    }

    std::unique_ptr<host> h;
    std::string root;
    pid_t lldpad = -1, capture = -1;
    std::string lldpad_mac;
};

// lldpad acknowledges to the group address the station sends to; the
// station takes each acknowledgement (its ECP session moves on at once, no
// PDU waits for its timer) and lldpad hands each request to its VDP once.
TEST_F(EcpLldpad, LldpadAsTheBridgeAcknowledgesEachRequestOnce)
{
    ASSERT_NO_FATAL_FAILURE(start_lldpad());
    ecp_set_oper_max_retries(0);
    const bytes manager_id = {0x0A, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < kRequests; i++)
        ASSERT_EQ(ecp_send_ulp_payload(KR_ECP_SUBTYPE_VDP, manager_id.data(), (uint16_t)manager_id.size(), host::UPLINK), 0);
    for (int k = 1; k <= kRequests; k++) {
        SCOPED_TRACE(k);
        char want[64], took[64];
        snprintf(want, sizeof want, "received REQ frame seqno 0x%x", k);
        snprintf(took, sizeof took, "Received Acknowledgement for the sequence %d", k);
        EXPECT_TRUE(h->until([&] { return lldpad_log().find(want) != std::string::npos; })) << want;
        // No clock moves: only the acknowledgement sends the next request.
        EXPECT_TRUE(h->until([&] { return h->logged(took) > 0; })) << "the station took lldpad's acknowledgement";
    }
    const rix_agents_evb_stn_ecp_sess_data_t s = session();
    EXPECT_EQ(s.tx_errors, 0u) << "no request given up for want of its acknowledgement";
    EXPECT_EQ(s.tx_queue, 0u);

    std::vector<uint32_t> requests, acks;
    std::string ack_dst;
    for (const dissected &d : stop_and_dissect()) {
        if (d.src == h->station_mac() && d.op == 0) requests.push_back(d.seq);
        if (d.src == lldpad_mac && d.op == 1 && d.subtype == 1) {
            acks.push_back(d.seq);
            ack_dst = d.dst;
        }
    }
    std::vector<uint32_t> want;
    for (int k = 1; k <= kRequests; k++) want.push_back((uint32_t)k);
    EXPECT_EQ(requests, want) << "each request once on the wire";
    EXPECT_EQ(acks, want) << "lldpad acknowledges each request once";
    EXPECT_EQ(ack_dst, "01:80:c2:00:00:00") << "to the nearest bridge's address, which the station sends to";
    const std::string log = lldpad_log();
    for (int k = 1; k <= kRequests; k++) {
        SCOPED_TRACE(k);
        char rx[64], ulp[64];
        snprintf(rx, sizeof rx, "received REQ frame seqno 0x%x\n", k);
        snprintf(ulp, sizeof ulp, "notify ULP 1 seqno 0x%x\n", k);
        EXPECT_EQ(occurrences(log, rx), 1u) << "the ECPDU received";
        EXPECT_EQ(occurrences(log, ulp), 1u) << "and handed to its VDP";
    }
    EXPECT_EQ(h->logged("Received Acknowledgement for the sequence"), kRequests) << "each taken once";
}

// The station's own VSI associate for a virtual port, through the uplink to
// lldpad: lldpad acknowledges it, its VDP answers, and the station reads the
// answer (an ECP request from the bridge, acknowledged in turn), its VSI
// leaving the state that waits for it.
TEST_F(EcpLldpad, TheStationsAssociateIsAnsweredByLldpadsVdp)
{
    ASSERT_NO_FATAL_FAILURE(start_lldpad());
    ASSERT_TRUE(h->restart());
    ASSERT_EQ(kr_vdp_register_with_ecp(), 0);
    const uint8_t vm_mac[6] = {0x00, 0x50, 0x56, 0xaa, 0xbb, 0x02};
    vdp_heap = kr_heap_create("VDP_Heap", 2097152, 4194304);
    ASSERT_NE(vdp_heap, nullptr);
    vdp_store_t *store = vdp_store_create();
    ASSERT_NE(store, nullptr);
    vdp_store_init(store);
    store->active_urp = host::UPLINK;
    store->urp_rows[vdp_urp_row(host::UPLINK)] = {host::UPLINK, 1, 0, 0};
    kr_debug_print_krvdp_station = kr_debug_print_krvdp_ecp = kr_debug_print_krvdp_stn_machine =
        kr_debug_print_krvdp_stn_api = KR_DEBUG_DEFAULT | KR_LVL_DEBUG;
    vdp_vsi_t *v = vdp_test::make_vsi(store, 60, 5001, vm_mac, "vm2.eth0");
    ASSERT_NE(v, nullptr);
    struct Cleanup {
        vdp_store_t *&store;
        ~Cleanup()
        {
            for (vdp_vsi_t *head : store->vsi_table)
                for (vdp_vsi_t *x = head, *next; x != nullptr; x = next) {
                    next = x->next;
                    vdp_vsi_terminate(x, 0);
                }
            vdp_store_destroy(&store);
            kr_heap_destroy(vdp_heap, 1);
            vdp_heap = nullptr;
            kr_debug_print_krvdp_station = kr_debug_print_krvdp_ecp = kr_debug_print_krvdp_stn_machine =
                kr_debug_print_krvdp_stn_api = KR_DEBUG_DEFAULT;
            kr_ecp_agent_exit(0);
        }
    } cleanup{store};

    ASSERT_EQ(vdp_vsi_build_and_schedule_associate(v), 0);
    ASSERT_TRUE(h->until([&] { return lldpad_log().find("received REQ frame seqno 0x1") != std::string::npos; }))
        << lldpad_log();
    EXPECT_TRUE(h->until([&] { return h->logged("Received Acknowledgement for the sequence 1") > 0; }))
        << "the station took lldpad's acknowledgement";
    // lldpad's VDP answers; the station reads the answer into its VSI and
    // acknowledges it.
    ASSERT_TRUE(h->until([&] { return v->response != nullptr; }, 10000)) << "the station read no VDP answer";
    ASSERT_TRUE(h->until([&] { return lldpad_log().find("received ACK frame seqno 0x1") != std::string::npos; }))
        << "lldpad got no acknowledgement of its answer";
    const uint8_t status = v->response[VDP_VSI_STATUS];
    const bool refused = (status & (VDP_STATUS_ERROR | VDP_STATUS_HARD)) != 0;
    EXPECT_EQ(vdp_tlv_type(v->response), VDP_TLV_ASSOC) << "the answer to the associate";
    // Taken: the VSI completes; refused: it waits to send its command again.
    EXPECT_TRUE(h->until([&] { return v->state == (refused ? VDP_STATION_INIT : VDP_STATION_WAIT_SYS_CMD); }))
        << vdp_station_states[v->state];
    const std::vector<dissected> frames = stop_and_dissect();
    size_t answers = 0;
    for (const dissected &d : frames)
        if (d.src == lldpad_mac && d.op == 0 && d.subtype == 1) answers++;
    EXPECT_GE(answers, 1u) << "lldpad's answer on the wire";
    std::string vdp_said;
    for (const std::string &l : krtest::lines(lldpad_log()))
        if (l.find("vdp22") != std::string::npos) vdp_said += l + "\n";
    std::cout << "lldpad answered the associate with status 0x" << std::hex << (int)status << std::dec << " ("
              << (refused ? "refused" : "taken") << "), sent " << answers << " time(s); its VDP logged:\n"
              << vdp_said;
}

}  // namespace
