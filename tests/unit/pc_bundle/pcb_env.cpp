/*
 * Prepares the data path for each bundle test and reads channels back from the text that keltar
 * prints. SetUp frees the channel entries and uplinks, then starts the agent's recording and
 * creates one supervisor record, which TearDown takes down again. Tests build channels with
 * make_channel, whose index is what keltar_pc needs to pick an entry out of the dump.
 */
#include "pcb_env.h"

#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "kragent.h"
#include "krdov_cache.h"
#include "krlog.h"
#include "running_host.h"

namespace pcb {

namespace {

// Nothing reads this pointer; its initialiser registers the host configuration before the tests
// run.
[[maybe_unused]] ::testing::Environment *const host_environment = agent_env::use_host([] {
    agent_env::host_cfg c;
    c.name = "pcbundle";
    c.uplinks = kUplinks;
    c.transport = false;
    return c;
}());

// Every channel entry back to free and every uplink out of its channel, so
// that each case starts from the data path's own start state.
void reset_channels()
{
    for (uint32_t index = 0; index < KR_PC_ENTRIES; index++) {
        uint8_t rec[KR_PC_MEMBERS_REC_LEN] = {};
        raw(121, index, 2, rec, sizeof rec);
        for (uint32_t sg = 0; sg < KR_PC_SUB_GROUPS; sg++) {
            // The first word picks the sub-group and the second, left at zero, is its port count:
            // {3, 0} empties sub-group 3.
            uint8_t c[8] = {};
            kr_put_le32(c, sg);
            raw(135, index, 2, c, sizeof c);
        }
        uint8_t none[4] = {};
        raw(95, KR_LTL_PC_FIRST + index, 2, none, 4);
        raw_set(125, index, 0);
        raw_set(254, index, KR_PC_CHANNEL_FREE);
    }
    for (uint32_t ltl = 17; ltl < 17 + kUplinks; ltl++) {
        raw_set(127, ltl, 0);
        raw_set(132, ltl, KR_PC_BUNDLE_SLOT_NONE);
        raw_set(251, ltl, KR_PC_SGID_NONE);
        raw_set(32, ltl, 0);
        raw_set(43, ltl, 1);
        raw_set(113, ltl, 1);
        uint8_t stats[184] = {};
        raw(136, ltl, 2, stats, sizeof stats);
    }
}

}  // namespace

pc_view keltar_pc(uint32_t index)
{
    pc_view v;
    std::string keltar = std::string(KR_KELTAR);
    std::string root = agent_env::host_root();
    std::string dump = krtest::run("KR_HOST_ROOT=" + root + " " + keltar + " dump pc 2>&1");
    bool in = false;
    for (const std::string &line : krtest::lines(dump)) {
        unsigned a = 0, b = 0;
        // Each entry header switches the flag: for index 2, entry 2 turns it on and entry 3 turns
        // it off.
        if (sscanf(line.c_str(), "Port_channel Table Entry %u", &a) == 1) in = a == index;
        if (!in) continue;
        if (sscanf(line.c_str(), "PC LTL: %u", &a) == 1) v.ltl = a;
        if (sscanf(line.c_str(), "Channel number: %u", &a) == 1) v.channel = a;
        if (sscanf(line.c_str(), "Num ports in sub-group %u: %u", &a, &b) == 2 && a < 32) v.count[a] = b;
        const char *tag = "Member LTLs for sub-group ";
        if (line.compare(0, strlen(tag), tag) == 0 && sscanf(line.c_str() + strlen(tag), "%u", &a) == 1 && a < 32) {
            const char *p = strchr(line.c_str(), ':');
            // strtoul leaves end just past the number, and stepping back one makes the loop's ++p
            // land there again. In ": 17 18" the last number ends at the terminator, which ++p
            // then meets; without the step back it would be jumped over.
            for (char *end = nullptr; p != nullptr && *++p != '\0'; p = end) {
                unsigned long m = strtoul(p, &end, 10);
                if (end == p) break;
                v.slots[a].push_back((uint32_t)m);
                --end;
            }
        }
    }
    std::string shown = krtest::run("KR_HOST_ROOT=" + root + " " + keltar + " show pc 2>&1");
    bool mine = false;
    for (const std::string &line : krtest::lines(shown)) {
        unsigned a = 0;
        // A number within the first eight columns starts a row; deeper-indented lines leave the
        // flag alone, so continuation lines stay with their channel.
        if (sscanf(line.c_str(), "%u", &a) == 1 && line.find_first_not_of(' ') < 8) mine = a == index;
        else if (line.find_first_not_of(' ') < 8 || line[0] == '*') mine = false;
        if (mine) v.shown += line + "\n";
    }
    return v;
}

void Bundles::SetUp()
{
    ASSERT_TRUE(agent_env::host_ready()) << "vmkhost did not start";
    ASSERT_TRUE(agent_env::channel_open()) << "the data path's device did not open";
    reset_channels();
    agent_env::record_agent();
    kr_pixm_send_response = agent_env::keep_reply;
    kr_debug_print_krportagent = 0xFF;
    kr_debug_print_krpixmagent = 0xFF;
    ASSERT_EQ(kr_dov_api_init(), 0);
    ASSERT_EQ(kr_rix_api_init(), 0);
    kr_dov_cache_control(1);
    ASSERT_EQ(kr_dov_info_create(kr_mac(kSup.data()), &sup), 0);
    sup->state = KR_DOV_STATE_HB;
    // Cleared last, so that a case does not find the calls of this set-up among its own.
    agent_env::clear_records();
    agent_env::clear_answers();
    replies().clear();
}

void Bundles::TearDown()
{
    kr_dov_cache_control(1);
    kr_dov_api_exit();
    kr_pixm_send_response = kr_agent_send_response;
    agent_env::release_agent();
}

void Bundles::make_channel(uint32_t channel, uint32_t *pc_ltl, uint32_t *index)
{
    *pc_ltl = kr_port_channel_to_lltl(channel);
    ASSERT_NE(*pc_ltl, 0u);
    ASSERT_EQ(alloc_new_bundle(pc_if(channel), *pc_ltl, channel, 17, pc_if(channel)), 0);
    int st = 0;
    *index = raw_get(122, *pc_ltl, &st);
    // Index 0 is a valid entry, so only the status can tell a failed read.
    ASSERT_EQ(st, 0);
    ASSERT_LT(*index, KR_PC_ENTRIES);
}

}  // namespace pcb
