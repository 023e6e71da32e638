// Remote commands from the supervisor peer: its requests, built from the
// message's byte layout, cross a socket pair in AIPC frames to the agent's
// runtime, which runs them through the command tables with the remote
// command agent and the real supervisor records; the peer reads the answers
// with its own reader.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "aipc.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "kr_upacket.h"
#include "kragent.h"
#include "krdovdbgagent.h"
#include "krdovinfo_api.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlog.h"
#include "krmempool.h"
#include "mts.h"
#include "rix_cli.h"
#include "sup_link.h"
#include "sup_msgs.h"

namespace {

using sup_link::bytes;
using sup_link::mac_t;
using sup_peer::remote_cli_rsp;

constexpr uint32_t REMOTE_CLI = 148485;

// A request whose length word may differ from its text.
bytes request(const std::string &command, uint32_t length, uint32_t type = 0)
{
    sup_peer::tlv_writer w;
    w.u32(19, type).u32(22, 0).u32(20, length).text(21, command, 240);
    return w.finish();
}

constexpr uint32_t AGENT_NODE = 0x0602, PEER_SAP = 100, STOP = 4242;
const mac_t agent_mac = {0x02, 0xC4, 0x19, 0x10, 0x2A, 0x05};
const mac_t sup_mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

std::vector<std::string> &log_lines()
{
    static std::vector<std::string> lines;
    return lines;
}
bool logged(const std::string &needle)
{
    for (const std::string &l : log_lines())
        if (l.find(needle) != std::string::npos) return true;
    return false;
}
int capture_log(uint32_t, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    if (size >= 16)
        log_lines().emplace_back(static_cast<const char *>(buffer) + 16,
                                 strnlen(static_cast<const char *>(buffer) + 16, size - 16));
    return 0;
}
// The agent's own data-path calls: the domain, card 5 (node 0x0602), the
// device port's MAC, else success.
int dp_call(uint32_t op, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    if (op == 63 && size >= 4) kr_put_le32(static_cast<uint8_t *>(buffer), 42);
    if (op == 54 && size >= 4) kr_put_le32(static_cast<uint8_t *>(buffer), 5);
    if (op == 75 && size >= 6) memcpy(buffer, agent_mac.data(), 6);
    return 0;
}
std::string capture_stdout(const std::function<void()> &fn)
{
    fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}
int stop(mts_msg_t *, uint32_t, uint8_t *, uint32_t)
{
    kr_agent_shutdown();
    return 0;
}

// The agent's transport and framework over a socket pair, the supervisor
// records with the peer's record, and the remote command agent started.
class RemoteCli : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        kr_heap_init();
        kr_mempool_init();
        kr_int32_list_init();
        static std::vector<uint8_t> block(KR_LOG_BLOCK_SIZE);
        kr_log_set_buffer_ptr(block.data());
        ASSERT_EQ(kr_log_init(), 0);
    }
    void SetUp() override
    {
        log_lines().clear();
        kr_log_forward = capture_log;
        uint8_t arg[8] = {};
        ASSERT_EQ(kr_set_log(1, arg), 0);   // running, as the agent starts it
        kr_agent_dpa_call = dp_call;
        kr_agent_clock_set_virtual(1000000, 0);
        ASSERT_EQ(kr_platform_packet_heap_init(), 0);
        ASSERT_EQ(kr_upacket_pool_init(), 0);
        ASSERT_EQ(aipc_init(), 0);
        ASSERT_EQ(mts_init(), 0);
        snprintf(dev_.name, sizeof dev_.name, "l2dev0");
        dev_.hard_header_len = 102;
        dev_.mtu = 1412;
        memcpy(dev_.mac, agent_mac.data(), 6);
        ASSERT_EQ(aipc_kr_set_device(&dev_), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv_), 0);
        aipc_socket = sv_[0];
        aipc_dev_write = [](int fd, const void *b, size_t n) { return ::write(fd, b, n); };
        aipc_dev_read = [](int fd, void *b, size_t n) { return ::read(fd, b, n); };
        aipc_set_dest_mac_addrs(0x0601, 1, sup_mac.data());
        peer_ = new sup_link::peer(cfg_, [this](const bytes &f) {
            return ::write(sv_[1], f.data(), f.size()) == (ssize_t)f.size();
        });
        ASSERT_EQ(kr_agent_init(), 0);
        ASSERT_EQ(kr_install_agent_handler(STOP, stop), 0);
        ASSERT_EQ(kr_dov_info_create(kr_mac(sup_mac.data()), &sup_), 0);
        sup_->state = KR_DOV_STATE_HB;
        ASSERT_EQ(kr_dovdbg_agent_init(), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(kr_dovdbg_agent_exit(), 0);
        EXPECT_EQ(kr_dovdbg_heap, nullptr);
        EXPECT_EQ(rix_rcli_buffer_ptr, nullptr) << "the output state is idle between requests";
        EXPECT_EQ(rix_rcli_fromdpa, 0u);
        EXPECT_EQ(rix_rcli_dpa_loga_log, 0u);
        kr_agent_exit();   // the supervisor records go with it
        delete peer_;
        mts_exit();
        aipc_exit();
        aipc_socket = -1;
        close(sv_[0]);
        close(sv_[1]);
        EXPECT_EQ(kr_upacket_pool->total_objects, kr_upacket_pool->avail_objects) << "every descriptor returned";
        kr_upacket_pool_exit();
        kr_platform_packet_heap_exit();
        kr_agent_dpa_call = kr_dpa_call_indirect1;
        kr_agent_clock_use_real();
    }

    std::vector<bytes> take_frames()
    {
        std::vector<bytes> out;
        for (;;) {
            uint8_t buf[4096];
            ssize_t n = recv(sv_[1], buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            out.emplace_back(buf, buf + n);
        }
        return out;
    }
    // The agent reads what waits on its device and the peer what the agent
    // wrote, until neither has anything left.
    void settle()
    {
        uint32_t was = mts_receiving;
        mts_receiving = 1;
        for (bool moved = true; moved;) {
            moved = false;
            for (const bytes &f : take_frames()) {
                peer_->on_frame(f);
                moved = true;
            }
            pollfd p = {sv_[0], POLLIN, 0};
            while (poll(&p, 1, 0) > 0) {
                aipc_process_recv_queue();
                moved = true;
            }
        }
        mts_receiving = was;
    }
    // Sends one request as the supervisor and runs the agent's loop over it;
    // the answers to it, each read by the peer's reader.
    std::vector<remote_cli_rsp> ask_raw(const bytes &payload)
    {
        peer_->messages.clear();
        uint32_t token = ++token_;
        peer_->send_msg(agent_mac, AGENT_NODE, KR_AGENT_SAP, PEER_SAP, REMOTE_CLI, payload, token);
        peer_->send_msg(agent_mac, AGENT_NODE, KR_AGENT_SAP, PEER_SAP, STOP, {});
        kr_agent_thread_shutdown = 0;
        kr_agent_thread();
        settle();
        std::vector<remote_cli_rsp> out;
        for (const auto &m : peer_->messages) {
            if (m.h.opcode != REMOTE_CLI) continue;
            EXPECT_EQ(token | 0x80000000u, m.h.rr_token);
            remote_cli_rsp r;
            EXPECT_TRUE(sup_peer::parse_remote_cli_rsp(m.payload, &r));
            EXPECT_EQ(r.length, r.output.size()) << "the length word counts the text";
            out.push_back(r);
        }
        EXPECT_EQ(0u, peer_->bad()) << "the peer refused a frame";
        return out;
    }
    remote_cli_rsp ask(const std::string &line)
    {
        std::vector<remote_cli_rsp> got = ask_raw(sup_peer::build_remote_cli_req(0, line));
        EXPECT_EQ(got.size(), 1u) << line;
        return got.empty() ? remote_cli_rsp{} : got[0];
    }

    static std::string help_of(const krcmd_entry_t *table, int size)
    {
        std::vector<char> b((size_t)size, 0);
        krcmd_snprintf_help(table, b.data(), size);
        return std::string(b.data());
    }

    int sv_[2] = {-1, -1};
    aipc_physical_dev_t dev_{};
    sup_link::peer_cfg cfg_;
    sup_link::peer *peer_ = nullptr;
    dov_info *sup_ = nullptr;
    uint32_t token_ = 0x70;
};

TEST_F(RemoteCli, HelpPiecesAndTheirErrors)
{
    const std::string keltar = help_of(dravik_cmd_list, 20480);
    const std::string dalmek = help_of(dalmek_cmd_list, 2048);
    ASSERT_EQ(dalmek.size(), 2047u) << "the settings help does not fit its buffer";
    const std::string pad(233, ' ');
    struct Case {
        std::string line;
        std::string output;
        uint32_t more;
    };
    const Case cases[] = {
        {"keltar", keltar, 0},
        {"keltar help", keltar, 0},
        {"dalmek help", dalmek, 0},
        {"corvald", help_of(pekdpa_cmd_list, 4096), 0},
        {"corvaldlog help", help_of(rix_cmd_list, 2048), 0},
        {"keltar help cookie 0x10", keltar.substr(16), 0},
        {"keltar cookie 16", keltar.substr(16), 0},
        {"keltar help cookie 99999", "", 0},
        {"keltarx help", keltar, 0},
        {"keltar help please", "Error : Invalid cookie param sent from DOV\n", 0},
        {"keltar help cookie", "Error : no cookie param sent from DOV\n", 0},
        {"keltar cookie", "Error : no cookie param sent from DOV\n", 0},
        {"ssh show all", "Illegal/Unsupported command sent from DOV \n", 0},
        // Only the first 239 characters count: the words after them are lost.
        {"keltar" + pad + "help please", keltar, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.substr(0, 40));
        remote_cli_rsp r = ask(c.line);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.more, c.more);
    }
}

TEST_F(RemoteCli, RequestFieldsAreBoundedAndChecked)
{
    const std::string keltar = help_of(dravik_cmd_list, 20480);
    // Only the characters the length word counts: "keltar".
    std::vector<remote_cli_rsp> got = ask_raw(request("keltar help please", 6));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].output, keltar);
    // A length beyond the field stops at its 239th character.
    got = ask_raw(request("keltar help please", 100000));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].output, "Error : Invalid cookie param sent from DOV\n");
    got = ask_raw(request("keltar", 6, 1));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].output, "Illegal request type from DOV \n");
    // A payload that is no request gets no answer.
    uint32_t objects = kr_agent_heap->objects;
    EXPECT_TRUE(ask_raw(bytes{0, 0, 0, 1, 0, 99, 0, 1}).empty());
    EXPECT_EQ(kr_agent_heap->objects, objects) << "the record of a failed decode is released";
}

TEST_F(RemoteCli, CommandsRunThroughTheirTableOnlyAsTheRowsAllow)
{
    const std::string deprecated = "Warning: Command \"corvald writelogs\" deprecated, please use \"hasbel show all\"\n";
    struct Case {
        std::string line;
        std::string output;
    };
    const Case cases[] = {
        {"corvald writelogs", deprecated},
        {"corvaldx writelogs", deprecated},   // the line only has to begin with the tool's name
        // One command per request: a ';' separates nothing.
        {"corvald writelogs;writelogs", deprecated},
        // Rows the supervisor may not run answer empty.
        {"corvald dump aipc", ""},
        {"corvald rix_state 3", ""},
        {"keltar show l2-num-entries", ""},
        // A line that matches no row answers empty too.
        {"corvald nothing here", ""},
    };
    uint32_t state = rix_state;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        remote_cli_rsp r = ask(c.line);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.more, 0u);
    }
    EXPECT_EQ(rix_state, state) << "a refused row does not run";
}

TEST_F(RemoteCli, OnlyAKnownSupervisorIsServed)
{
    const std::string deprecated = "Warning: Command \"corvald writelogs\" deprecated, please use \"hasbel show all\"\n";
    uint32_t refused = kr_dovdbg_refused_senders;
    sup_->state = KR_DOV_STATE_UNREACHABLE;
    const bytes req = sup_peer::build_remote_cli_req(0, "corvald writelogs");
    EXPECT_TRUE(ask_raw(req).empty()) << "a supervisor declared failed is not served";
    EXPECT_EQ(kr_dovdbg_refused_senders, refused + 1);
    EXPECT_TRUE(logged("remote command from 00:11:22:33:44:55, no known supervisor, refused")) << log_lines().size();
    kr_dov_info_delete_all();
    sup_ = nullptr;
    EXPECT_TRUE(ask_raw(req).empty()) << "a sender without a record is not served";
    EXPECT_EQ(kr_dovdbg_refused_senders, refused + 2);
    // Once the sender is a known supervisor the same request is answered.
    ASSERT_EQ(kr_dov_info_create(kr_mac(sup_mac.data()), &sup_), 0);
    sup_->state = KR_DOV_STATE_NODEID_RSP;
    EXPECT_EQ(ask("corvald writelogs").output, deprecated);
}

// A listing longer than one answer comes back in pieces of at most 49,999
// characters, each asked for with the cookie of the one before, and the
// pieces joined are the listing the agent prints for itself.
TEST_F(RemoteCli, ALongListingComesBackInPiecesThatJoinToTheWhole)
{
    EXPECT_EQ(ask("corvaldlog clear").output, "Cleared log\n");
    for (int i = 0; i < 1500; i++) {
        kr_log_entry_t e{};
        e.sec = 1700000000u + (uint32_t)i;
        e.level = 8;
        e.module = 1;
        snprintf(e.text, sizeof e.text, "entry %04d of a listing that runs well past one answer\n", i);
        ASSERT_EQ(kr_log_ring_append(&e), 0);
    }
    // The supervisor's listing wants the log stopped, which also keeps it as it is.
    EXPECT_EQ(ask("corvaldlog stop").output, "Suspended log\n");
    rix_rcli_dpa_loga_log = 1;
    std::string whole = capture_stdout([] { krcmd_parse_single(rix_cmd_list, "show all", 8, 0); });
    rix_rcli_dpa_loga_log = 0;
    ASSERT_GT(whole.size(), 100000u);

    std::string joined;
    int pieces = 0;
    remote_cli_rsp r = ask("corvaldlog show all");
    for (;;) {
        pieces++;
        EXPECT_LE(r.output.size(), 49999u);
        joined += r.output;
        if (r.more == 0 || pieces > 1000) break;
        r = ask("corvaldlog show all cookie " + std::to_string(r.more));
    }
    EXPECT_EQ(r.more, 0u);
    EXPECT_GT(pieces, 1);
    EXPECT_EQ(joined, whole);
}

}  // namespace
