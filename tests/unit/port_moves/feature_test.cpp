// The per-port feature commands against the real data path: each reaches its
// operation and, where keltar has a per-port view of the flag, shows there; a
// refused one is logged and the entry goes on; the loop-detection record's
// printout; stored only.
#include "pm_env.h"

#include "if_index.h"
#include "running_host.h"

namespace {

using namespace pm_test;

// UPLINK - 17 is the port number put into an interface index, so LTL 18 is port 1.
constexpr uint32_t VETH = 50, UPLINK = 18;

// A feature command with a plain value, or with the loop-detection record.
rix_agents_port_cmd_t command(uint32_t code, uint32_t value)
{
    rix_agents_port_cmd_t c;
    // The parameter area is longer than the four bytes written below. Clearing it first keeps
    // stack contents out of the command.
    memset(&c, 0, sizeof c);
    c.cmd = code;
    memcpy(c.param, &value, sizeof value);
    return c;
}

// The record is copied over the start of the parameter area, replacing the placeholder value 0.
// Bytes after the record stay zero.
rix_agents_port_cmd_t loop_command(const rix_agents_loop_dis_cfg_t &r)
{
    rix_agents_port_cmd_t c = command(RIX_PORT_CMD_DISABLE_LOOP_DETECT, 0);
    memcpy(c.param, &r, sizeof r);
    return c;
}

// keltar's line for 'ltl' in the output of 'view' ("" when none).
std::string keltar_line(const std::string &view, uint32_t ltl)
{
    // Standard error is merged in, so a keltar failure shows up as text without a matching line.
    // Headings are passed over because they do not begin with a number.
    for (const std::string &line : krtest::lines(krtest::run(std::string(KR_KELTAR) + " " + view + " 2>&1"))) {
        unsigned l = 0;
        if (sscanf(line.c_str(), "%u", &l) == 1 && l == ltl) return line;
    }
    return "";
}

class Features : public PortMoves {};

// Each row must end in exactly one call of its operation, for port 50, carrying the value as four
// little-endian bytes. Where a view exists, the result is then read back through keltar, which
// does not depend on the recorded calls.
TEST_F(Features, EachCommandReachesItsOperation)
{
    struct Case {
        const char *name;
        uint32_t code, value, op;
        // An empty 'shown' means that the port must have no line in the view.
        const char *view;      // keltar's per-port view of the flag, or null
        const char *shown;     // what the port's line of it holds
    };
    // The learning command carries a disable flag, so value 1 turns learning off. keltar shows the
    // flag itself, hence ENABLED in the row named disabled.
    const Case cases[] = {
        {"iSCSI multipath", 23, 1, 385, nullptr, nullptr},
        {"VN segment", 27, 1, 626, nullptr, nullptr},
        {"UUFB override on", 28, 1, 644, "show port uufb-override", "ENABLED"},
        {"UUFB override off", 28, 0, 644, "show port uufb-override", "DISABLED"},
        {"automatic static-MAC learning disabled", 29, 1, 634, "show port auto-smac-learning", "ENABLED"},
        {"automatic static-MAC learning enabled", 29, 0, 634, "show port auto-smac-learning", "DISABLED"},
        {"L3 service node", 31, 1, 681, nullptr, nullptr},
        {"multi-MAC on", 33, 1, 735, "show multi-mac-capable interfaces", "50"},
        {"multi-MAC off", 33, 0, 735, "show multi-mac-capable interfaces", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The count checked below must cover this row alone, since several rows share an
        // operation.
        calls().clear();
        rix_agents_port_cmd_t cmd = command(c.code, c.value);
        kr_port_cfg_feature_cmd(&from_a.msg, 0x1234, VETH, &cmd);
        std::vector<dp_call> got = calls_of(c.op);
        // Fatal on a mismatch, because the lines below index the first call.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].arg, VETH);
        EXPECT_EQ(got[0].flags, 2u);
        ASSERT_EQ(got[0].sent.size(), 4u);
        EXPECT_EQ(kr_get_le32(got[0].sent.data()), c.value);
        if (c.view != nullptr) {
            std::string line = keltar_line(c.view, VETH);
            // Needs its own branch: searching for an empty text succeeds on every line, so the
            // multi-MAC off row would pass even with the port still listed.
            if (*c.shown == 0) {
                EXPECT_EQ(line, "");
            } else {
                EXPECT_NE(line.find(c.shown), std::string::npos) << line;
            }
        }
    }
    // The loop-detection exemptions: the 24-byte record.
    rix_agents_loop_dis_cfg_t r{};
    // 0x12 sets bits 1 and 4, the pair that keltar names VRRP and QUMA below.
    r.protocols = 0x12;
    calls().clear();
    rix_agents_port_cmd_t cmd = loop_command(r);
    kr_port_cfg_feature_cmd(&from_a.msg, 0x1234, VETH, &cmd);
    // Unlike the flags in the table, this command has to pass on the whole record and not just its
    // first four bytes.
    ASSERT_EQ(calls_of(665).size(), 1u);
    EXPECT_EQ(calls_of(665)[0].sent, bytes(reinterpret_cast<uint8_t *>(&r), reinterpret_cast<uint8_t *>(&r) + 24));
    EXPECT_NE(keltar_line("show port disable-loop-detect", VETH).find("VRRP QUMA"), std::string::npos);
}

TEST_F(Features, ARefusedCommandIsLoggedAndTheNextStillRuns)
{
    // The data path has no VN-segment operation yet: it refuses it.
    std::vector<uint8_t> mem(sizeof(rix_agents_port_cmd_intf_entry_t) + 2 * sizeof(rix_agents_port_cmd_t), 0);
    // The commands trail the entry header in the same buffer. It is sized for two of them, so
    // num_cmds must not exceed 2.
    auto *e = reinterpret_cast<rix_agents_port_cmd_intf_entry_t *>(mem.data());
    if_index_t ifx = 0;
    if_index_rix_eth_init(&ifx, kCard, UPLINK - 17, 0);
    e->if_index = ifx;
    e->num_cmds = 2;
    e->cmds[0] = command(RIX_PORT_CMD_VN_SEGMENT, 1);
    e->cmds[1] = command(RIX_PORT_CMD_MULTI_MAC, 1);
    kr_port_entry_info_t info[1] = {};
    // The entry returns 0 although its first command is refused; the refusal is visible only in
    // the call's status and the log.
    EXPECT_EQ(kr_port_cfg_interface(&from_a.msg, e, info, 0, 1), 0u);
    ASSERT_EQ(calls_of(626).size(), 1u);
    EXPECT_NE(calls_of(626)[0].status, 0);
    EXPECT_TRUE(logged("DPA_INTERNAL_WARN Setting L2 LISP 1 failed for 18"));
    // This is the proof that the entry went on: the second command was called once and accepted.
    ASSERT_EQ(calls_of(735).size(), 1u);
    EXPECT_EQ(calls_of(735)[0].status, 0);
    // The interface index is computed at run time, so its hexadecimal text is built here to match
    // the log line.
    EXPECT_TRUE(logged("kr_port_cfg_interface: if_index 0x" + [&] {
        char t[16];
        snprintf(t, sizeof t, "%x", ifx);
        return std::string(t);
    }() + ", RIX_PORT_CMD_VN_SEGMENT, enable 1, ltl 18"));
}

// The range, address and port fields are filled in for each case. The mask alone therefore decides
// whether their lines are printed, and a case without bit 0 must print the protocol line only.
TEST_F(Features, LoopDetectionRecordPrintout)
{
    struct Case {
        const char *name;
        uint32_t mask;
        std::vector<std::string> lines;   // what kr_print_dis_loop_cfg logs, in order
    };
    // The named protocols take bits 1 to 4, so 0x1e gives all four. Bit 0 is the custom protocol
    // and brings the three extra lines.
    const Case cases[] = {
        {"VRRP and QUMA: no range lines", 0x12, {"Protocols: VRRP QUMA \n"}},
        {"all four protocols", 0x1e, {"Protocols: VRRP CARP HSRP QUMA \n"}},
        {"nothing", 0, {"Protocols: \n"}},
        {"the custom range", 0x01,
         {"Protocols: CUST-RP:\n", "\tmac_range: 00:11:22:33:44:55-00:11:22:33:44:ff\n", "\tdest_ip: 10.1.2.3\n",
          "\tip_proto: 17, port_no: 4789\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rix_agents_loop_dis_cfg_t r{};
        r.protocols = c.mask;
        const uint8_t lo[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, hi[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0xff};
        memcpy(r.mac_start, lo, 6);
        memcpy(r.mac_end, hi, 6);
        // The port is stored as a plain host number, while the address below is copied byte by
        // byte.
        r.port_number = 4789;
        r.ip_protocol = 17;
        const uint8_t ip[4] = {10, 1, 2, 3};   // network order
        memcpy(&r.dst_ipv4, ip, 4);
        log_lines().clear();
        kr_print_dis_loop_cfg(&r);
        // Compares the complete log, so an extra line fails as well as a missing one.
        EXPECT_EQ(log_lines(), c.lines);
    }
}

TEST_F(Features, OnOffTextsOfUufbAndLearning)
{
    // The value 5 shows that anything but 0 counts as set, not just 1. For UUFB that reads
    // ENABLED, for the learning command DISABLED.
    rix_agents_port_cmd_t uufb = command(RIX_PORT_CMD_UUFB_DISABLE, 5), learn = command(RIX_PORT_CMD_AUTO_SMAC_LEARN_DISABLE, 5);
    // The second argument is only echoed in the log as the interface index; the port is chosen by
    // the third.
    kr_port_cfg_feature_cmd(&from_a.msg, 0xab, VETH, &uufb);
    kr_port_cfg_feature_cmd(&from_a.msg, 0xab, VETH, &learn);
    EXPECT_TRUE(logged("kr_port_cfg_interface: if_index 0xab, RIX_PORT_CMD_UUFB_DISABLE, UUFB override ENABLED, ltl 50"));
    EXPECT_TRUE(logged("After cache update: ltl 50 uufb_override ENABLED retval 0"));
    EXPECT_TRUE(logged("kr_port_cfg_interface: if_index 0xab, RIX_PORT_CMD_AUTO_SMAC_LEARN_DISABLE,auto static mac "
                       "learning DISABLED, ltl 50"));
    EXPECT_TRUE(logged("After cache update: ltl 50 static mac learning DISABLED retval 0"));
}

TEST_F(Features, StoredOnlyProgramsNothing)
{
    const uint32_t ops[] = {385, 626, 644, 634, 665, 681, 735};
    // All the commands are sent before the single check below, so a call made by one of them would
    // still be in the list.
    for (uint32_t code : {23u, 27u, 28u, 29u, 30u, 31u, 33u}) {
        SCOPED_TRACE(code);
        rix_agents_port_cmd_t cmd = command(code, 1);
        kr_port_cfg_feature_cmd(&from_b.msg, 0x1234, VETH, &cmd);
    }
    EXPECT_TRUE(ops_called(std::vector<uint32_t>(std::begin(ops), std::end(ops))).empty());
    // The retval of 1 marks an item that was cached but is not to be programmed; the configuring
    // supervisor's messages log 0 here.
    EXPECT_TRUE(logged("After cache update: ltl 50 iscsi_mp_enable 1 retval 1"));
    EXPECT_TRUE(logged("After cache update: ltl 50, retval 1:"));
}

}  // namespace
