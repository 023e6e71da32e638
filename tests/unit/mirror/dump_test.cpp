// The table dumps and consistency checks of the text commands, run through
// their command rows on a small fixture and compared with golden text
// (tests/golden/mirror; KR_UPDATE_GOLDEN=1 rewrites the files).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kr_bytes.h"
#include "krporttable.h"
#include "krbd.h"
#include "krcard.h"
#include "krcmd.h"
#include "krdump.h"
#include "krflood.h"
#include "krl2mcasttable.h"
#include "krl2table.h"
#include "krpixmtable.h"
#include "krportchannel.h"
#include "krportvlan.h"
#include "mirror_env.h"
#include "vmksim.h"

#ifndef KR_GOLDEN_DIR
#error "KR_GOLDEN_DIR must name tests/golden/mirror"
#endif

using namespace mirror_test;

extern uint32_t kr_drop_flood;   // the text commands' switch

namespace {

uint32_t g_bd10 = 0, g_bd20 = 0;

void mac_entry(uint32_t bd, const uint8_t *mac, uint32_t ltl, uint8_t flags, uint32_t pvlan)
{
    kr_bd_ft_entry_t e{};
    memcpy(e.mac, mac, 6);
    e.ltl = ltl;
    e.flags = flags;
    e.sec_vlan = pvlan;
    uint8_t rec[KR_BD_FT_ENTRY_SIZE];
    kr_bd_ft_entry_encode(&e, rec);
    ASSERT_EQ(kr_add_bd_ft_entry(bd, rec), 0u);
}

class Dumps : public ::testing::Test {
protected:
    // Two VLAN domains, the first with eleven ports and three MAC entries;
    // one port channel with two members; a card with a name and addresses.
    // The group tables' locks are the host's, outside the data path's heaps.
    static void TearDownTestSuite() { kr_l2mcasttable_exit(); }

    static void SetUpTestSuite()
    {
        kr_pvlan_table_init(0, nullptr);
        // The snooping table, so that the domains' group tables can be read.
        static kr_l2mcast_bd_t mcast_table[KR_MAX_HWBDS];
        kr_l2mcasttable_set_group_ptr(mcast_table);
        ASSERT_EQ(kr_l2mcasttable_init(), 0);
        g_bd10 = make_bd(10, 10, 0);
        g_bd20 = make_bd(20, 20, 0);
        ASSERT_NE(g_bd10, 0u);
        for (uint32_t l = 50; l <= 59; l++) access_port(l, 10, g_bd10);
        access_port(17, 10, g_bd10);
        access_port(18, 10, 0);
        const uint8_t m1[6] = {0x02, 0, 0, 0, 0, 0x01}, m2[6] = {0x02, 0, 0, 0, 0, 0x02},
                      m3[6] = {0x02, 0, 0, 0, 0, 0x03};
        mac_entry(g_bd10, m1, 50, 0x00, 0);
        mac_entry(g_bd10, m2, 51, 0x01, 0);
        mac_entry(g_bd10, m3, 52, 0x05, 101);

        uint8_t w[4];
        kr_put_le32(w, 561);
        ASSERT_EQ(kr_set_channel_port_index(0, w), 0);
        kr_put_le32(w, 4);
        ASSERT_EQ(kr_set_channel_number(0, w), 0);
        uint8_t members[KR_CHANNEL_MEMBERS_SIZE] = {};
        kr_put_le32(members + KR_CHANNEL_MEMBERS_NUM_PORTS_OFF, 2);
        kr_put_le32(members + KR_CHANNEL_MEMBERS_MEM_LLTL_OFF, 17);
        kr_put_le32(members + KR_CHANNEL_MEMBERS_MEM_LLTL_OFF + 4, 18);
        kr_put_le32(members + KR_CHANNEL_MEMBERS_NUM_PORTS_OFF + 4 * 3, 1);
        kr_put_le32(members + KR_CHANNEL_MEMBERS_MEM_LLTL_OFF + 4 * 3 * KR_PC_MAX_MEMBERS, 18);
        ASSERT_EQ(kr_set_channel_members(0, members), 0);
        kr_portchannel_table[0].num_ports[0] = 2;   // the channel's member counts
        kr_portchannel_table[0].num_ports[3] = 1;
        access_port(561, 10, 0);
        kr_put_le32(w, 0);
        ASSERT_EQ(kr_set_port_pc_entry_index(561, w), 0);

        const char name[] = "host-7";
        uint32_t len = sizeof name;
        ASSERT_EQ(kr_set_card_name(0, name, &len), 0);
        kr_put_le32(w, 3);
        ASSERT_EQ(kr_set_card_domain(0, w), 0);

        for (uint32_t l = 50; l <= 52; l++) {
            kr_port_entry_t *e = kr_get_ltl_port_entry(l);
            e->rx_packets = 10 * l;
            e->rx_bytes = 640 * l;
            e->tx_packets = l;
            e->tx_bytes = 64 * l;
            e->tx_flood_packets = 2;
            e->rx_drops = 1;
            e->mac[0] = 0x02;
            e->mac[5] = (uint8_t)l;
        }
        // Each view's first run, before any output is compared.
        run("dump bd");
        run("ccheck port");
    }

    // What one command line writes to the host log.
    static std::string run(const char *cmd)
    {
        size_t before = vmksim_LogText("dravik").size();
        krcmd_parse_single(kr_dump_cmd_rows, cmd, (int)strlen(cmd), 0);
        return vmksim_LogText("dravik").substr(before);
    }
    static void expect_golden(const char *file, const std::string &got)
    {
        std::string path = std::string(KR_GOLDEN_DIR) + "/" + file;
        if (getenv("KR_UPDATE_GOLDEN") != nullptr) {
            std::ofstream(path, std::ios::binary) << got;
            return;
        }
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in.good()) << path;
        std::stringstream want;
        want << in.rdbuf();
        EXPECT_EQ(got, want.str()) << path;
    }
};

TEST_F(Dumps, TablesMatchTheGoldenText)
{
    struct Case {
        const char *cmd, *golden;
    } cases[] = {
        {"dump l2 all", "dump_l2_all.txt"},
        {"dump bd", "dump_bd.txt"},
        {"ccheck bd", "ccheck_bd.txt"},
        {"dump pc", "dump_pc.txt"},
        {"dump portmac", "dump_portmac.txt"},
        {"dump stats", "dump_stats.txt"},
        {"dump card", "dump_card.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cmd);
        expect_golden(c.golden, run(c.cmd));
    }
}

TEST_F(Dumps, CommandWordsAndArguments)
{
    std::string one = run((std::string("dump l2 ") + std::to_string(g_bd10)).c_str());
    EXPECT_EQ(run("dump l2 all").rfind(one, 0), 0u) << "the first domain, then the others";
    EXPECT_EQ(run((std::string("dump l2 0x") + std::to_string(g_bd10)).c_str()).empty(), g_bd10 > 9)
        << "hexadecimal after 0x";
    EXPECT_EQ(run("dump l2"), "") << "no number: nothing";
    EXPECT_EQ(run("dump l2 4000"), "") << "a domain not in use";
    uint8_t max[4], timeout[4];
    ASSERT_EQ(kr_get_bd_ft_entry_max(g_bd20, max), 0u);
    ASSERT_EQ(kr_get_bd_ft_timeout(g_bd20, timeout), 0u);
    EXPECT_EQ(run((std::string("dump l2 ") + std::to_string(g_bd20)).c_str()),
              "Bridge domain " + std::to_string(g_bd20) + " brtmax " + std::to_string(kr_get_le32(max)) +
                  ", brtcnt 0, timeout " + std::to_string(kr_get_le32(timeout)) + "\n\n")
        << "an empty domain: its heading";

    EXPECT_EQ(run("ccheck port 0"), "Invalid LTL\n\n");
    EXPECT_EQ(run("ccheck port abc"), "Invalid LTL\n\n");
    EXPECT_EQ(run("ccheck port 600"), "\n\n");
    std::string ccheck = run("ccheck port");
    EXPECT_EQ(ccheck.rfind("Running consisteny checker on ports...\n\ninconsistencies are printed as (real, priv, cp)\n\n", 0),
              0u);
    EXPECT_NE(ccheck.find("LTL              : 17\n\nif_index         : 0\n\nvlan             : 10, 4097, 4097\n\n"),
              std::string::npos)
        << ccheck;
    EXPECT_NE(ccheck.find("LTL              : 561\n\n"), std::string::npos) << "one block a valid port";

    kr_drop_flood = 1;
    std::string stats = run("dump datapath");
    kr_drop_flood = 0;
    EXPECT_NE(stats.find("   Drop all flood: 1\n\n"), std::string::npos) << stats;
    EXPECT_EQ(stats.find("Data path enabled: "), 0u);

    std::string ports = run("dump port");
    EXPECT_EQ(ports.rfind("  LTL   if_index   vlan    bndl    device  type  admin state cbl   mode      VM, vmknic, or "
                          "vswif name\n\n",
                          0),
              0u);
    EXPECT_NE(ports.find("\n   17          0     10       0  00000000  PHYS   DOWN    UP   1 ACCESS "), std::string::npos)
        << ports;
    EXPECT_EQ(run("dump trunk cp"), "");
}

TEST_F(Dumps, StatsListAListOnlyOnceItWasFetched)
{
    uint8_t w[4];
    ASSERT_EQ(kr_pixm_list_ltl_alloc(0, w), 0);
    const uint32_t flood = kr_get_le32(w);
    std::string before = run("dump stats");
    EXPECT_EQ(before.find(std::to_string(flood) + " "), std::string::npos);
    kr_pixm_get_md_list(flood);
    std::string after = run("dump stats");
    char line[32];
    snprintf(line, sizeof line, "%5d %9ld\n\n", (int)flood, 1L);
    EXPECT_NE(after.find(line), std::string::npos) << after;
    kr_pixm_list_ltl_free(flood, nullptr);
}

}  // namespace
