// VTEPs of MAC distribution: the host's VTEP interfaces as notification 35
// and the query 148554 give them (reported as 148552 and read with the
// supervisor peer's decoder), the local VTEP chosen for each MAC against the
// golden vectors of the independent script, the re-mapping of the nodes when
// the interfaces change, and the remote VTEPs of 148553 and 148561 with
// their list versions, the interfaces and remote VTEP lists those of the
// host's data path.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "kr_bytes.h"
#include "kr_hash_value.h"
#include "krdpa_contract.h"
#include "krdpanotify.h"
#include "vxlan_env.h"

namespace {

using namespace vxlan_test;

constexpr uint32_t kSwbd = 4700;
constexpr uint32_t kIps[4] = {0x0A000001, 0x0A000002, 0x0A000003, 0x0A000004};
constexpr uint32_t OPC_VTEP_INFO_UPDATE = 148552;

// The 36-byte list of notification 35.
std::vector<uint8_t> raw_list(const std::vector<std::pair<uint32_t, uint32_t>> &vteps, uint32_t count = UINT32_MAX)
{
    // A 4-byte count, then four pairs of port and address, 8 bytes each: 4 + 4 * 8 = 36. Pair 3
    // starts at byte 28 and ends the list. Unused pairs stay zero.
    std::vector<uint8_t> r(36, 0);
    // A count given by the caller overrides the number of pairs, so a list can claim more than it
    // holds, such as 9 with four pairs.
    kr_put_le32(r.data(), count != UINT32_MAX ? count : (uint32_t)vteps.size());
    for (size_t i = 0; i < vteps.size() && i < 4; i++) {
        kr_put_le32(&r[4 + 8 * i], vteps[i].first);
        kr_put_le32(&r[8 + 8 * i], vteps[i].second);
    }
    return r;
}

std::vector<std::pair<uint32_t, uint32_t>> first_vteps(uint32_t n)
{
    std::vector<std::pair<uint32_t, uint32_t>> v;
    // Ports are 60, 61 and on; n must not pass 4, the length of kIps.
    for (uint32_t i = 0; i < n; i++) v.push_back({60 + i, kIps[i]});
    return v;
}

std::string mac_text(const mac6 &m)
{
    char t[18];
    snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

// 'of' has five places so that n itself is the index; 0 and 1 are not read from the file and stay
// 0.
struct vector_line {
    mac6 mac;
    uint64_t key;
    uint32_t hash, of[5];   // of[n]: the index among n interfaces
};
std::vector<vector_line> golden()
{
    std::vector<vector_line> out;
    std::ifstream in(std::string(KR_VXLAN_FIXTURE_DIR) + "/vtep_vectors.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream w(line);
        std::string mac, key;
        vector_line v{};
        // A line without all six fields, such as a blank one, is skipped. The hash and the indexes
        // are read as decimal, the key below as hexadecimal.
        if (!(w >> mac >> key >> v.hash >> v.of[2] >> v.of[3] >> v.of[4])) continue;
        unsigned b[6];
        sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
        for (int i = 0; i < 6; i++) v.mac[i] = (uint8_t)b[i];
        v.key = std::stoull(key, nullptr, 16);
        out.push_back(v);
    }
    return out;
}

// Interfaces are given to the agent in the raw form of the notification, and the choice is then
// read back through vxlan_get_vtep_ip.
class VxlanVtep : public VxEnv {
protected:
    void TearDown() override
    {
        destroy_bds();
        VxEnv::TearDown();
    }
    static uint32_t chosen(const mac6 &m)
    {
        uint32_t a = 0;
        vxlan_get_vtep_ip(m.data(), &a);
        return a;
    }
    static void interfaces(uint32_t n) { ASSERT_EQ(vxlan_vtep_ip_update(raw_list(first_vteps(n)).data()), 0); }
};

TEST_F(VxlanVtep, TheChoiceIsTheDataPathsHashOfTheMacModuloTheInterfaces)
{
    const auto lines = golden();
    ASSERT_GE(lines.size(), 40u) << "vtep_vectors.txt";
    for (const vector_line &v : lines) {
        SCOPED_TRACE(mac_text(v.mac));
        EXPECT_EQ(kr_compute_hash_value(&v.key), v.hash);
        for (uint32_t n = 1; n <= 4; n++) {
            interfaces(n);
            // The expected index comes from the file instead of being worked out here. With one
            // interface it can only be 0, which is why the file has no column for n = 1.
            EXPECT_EQ(chosen(v.mac), kIps[n == 1 ? 0 : v.of[n]]) << n << " interfaces";
        }
    }
    interfaces(0);
    EXPECT_EQ(chosen(lines[0].mac), 0u);
    EXPECT_TRUE(logged("VXLAN_NO_ENCAP_XFACE vxlan_get_vtep_ip: No active L2 LISP interfaces"));
}

TEST_F(VxlanVtep, InterfaceChangesRemapTheNodesAndOnlyChangedLocalOnesAreReported)
{
    // Nodes made as the data path's export makes them.
    const auto lines = golden();
    std::vector<vxlan_mac_node_t *> local, remote;
    interfaces(2);
    // Of the 12 lines, 2, 5, 8 and 11 become remote nodes and the other eight local ones. Each
    // starts with the address that two interfaces give it, so the repeated list below has nothing
    // to change.
    for (size_t i = 0; i < 12; i++) {
        vxlan_mac_node_t *n = node(kSwbd, lines[i].mac, i % 3 == 2 ? VXLAN_NODE_DOV_ONLY : VXLAN_NODE_LOCAL,
                                   kIps[lines[i].of[2]]);
        ASSERT_NE(n, nullptr);
        (i % 3 == 2 ? remote : local).push_back(n);
    }
    auto flagged = [] { return flagged_nodes(); };

    // The same list again, and the same count with the same entries: nothing.
    interfaces(2);
    EXPECT_EQ(flagged(), 0u);

    // The second interface's address changes: the MACs on it move and are
    // reported again; those on the first keep their flags.
    auto changed = first_vteps(2);
    changed[1].second = 0x0A0000FE;
    ASSERT_EQ(vxlan_vtep_ip_update(raw_list(changed).data()), 0);
    uint32_t moved = 0;
    for (size_t i = 0; i < local.size(); i++) {
        const vxlan_mac_node_t *n = local[i];
        const bool on_second = lines[i + i / 2].of[2] == 1;   // local[i] is the line i + i / 2
        EXPECT_EQ(n->vtep_addr[0], on_second ? 0x0A0000FEu : kIps[0]);
        EXPECT_EQ((n->flags & VXLAN_NODE_REPORT) != 0, on_second);
        moved += on_second;
    }
    for (const vxlan_mac_node_t *n : remote) EXPECT_EQ(n->flags, VXLAN_NODE_DOV_ONLY) << "left alone";
    EXPECT_EQ(flagged(), moved);
    // Without at least one local MAC on the second interface the checks above would hold with
    // nothing moved.
    ASSERT_GT(moved, 0u);
    expect_counts_consistent();

    // The same two in the other order re-map every node.
    std::swap(changed[0], changed[1]);
    ASSERT_EQ(vxlan_vtep_ip_update(raw_list(changed).data()), 0);
    for (size_t i = 0; i < local.size(); i++) {
        const bool first = lines[i + i / 2].of[2] == 0;
        EXPECT_EQ(local[i]->vtep_addr[0], first ? changed[0].second : changed[1].second);
    }
    EXPECT_EQ(flagged(), (uint32_t)local.size()) << "every local MAC changed its VTEP";
    expect_counts_consistent();

    // Down to none: every address cleared, only local nodes withdrawn.
    ASSERT_EQ(vxlan_vtep_ip_update(raw_list({}).data()), 0);
    EXPECT_EQ(num_act_vtep_xfaces, 0u);
    for (const vxlan_mac_node_t *n : local) {
        EXPECT_EQ(n->vtep_addr[0], 0u);
        // Comparing the masked flags with both bits asks for the two together; a test for non-zero
        // would pass with one.
        EXPECT_EQ(n->flags & (VXLAN_NODE_WITHDRAW | VXLAN_NODE_REPORT), VXLAN_NODE_WITHDRAW | VXLAN_NODE_REPORT);
    }
    for (const vxlan_mac_node_t *n : remote) {
        EXPECT_EQ(n->vtep_addr[0], 0u);
        EXPECT_EQ(n->flags, VXLAN_NODE_DOV_ONLY);
    }
    expect_counts_consistent();

    // A count above four is taken as four.
    ASSERT_EQ(vxlan_vtep_ip_update(raw_list(first_vteps(4), 9).data()), 0);
    // The list has room for four pairs; taking 9 at its word would read past its 36 bytes.
    EXPECT_EQ(num_act_vtep_xfaces, 4u);
    EXPECT_EQ(vtep_entry[3].ip, kIps[3]);
}

TEST_F(VxlanVtep, Notification35IsReportedToEverySupervisorAndFollowedByTheAgent)
{
    supervisors(KR_DOV_STATE_MODINS_END, KR_DOV_STATE_MODINS_END);
    agent_env::pump();
    take(kA);
    take(kB);
    struct Case {
        const char *name;
        std::vector<uint8_t> list;
        uint32_t vteps;
    };
    const Case cases[] = {
        {"none", raw_list({}), 0},
        {"two", raw_list(first_vteps(2)), 2},
        {"four", raw_list(first_vteps(4)), 4},
        {"a count of 7", raw_list(first_vteps(4), 7), 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        agent_env::clear_answers();
        // The port of the second VTEP has no global index.
        agent_env::overrides()[KR_OP_GET_PORT_VETH_IF_INDEX] = {0, veth_if(800)};
        // Calls in turn: the first answers the little-endian bytes of 0x1c000321, the second fails
        // with status 4, and later ones fall back to the override above, veth_if(800). They are
        // set again for each case so that it starts at the first answer.
        agent_env::scripted()[KR_OP_GET_PORT_VETH_IF_INDEX] = {{0, {0x21, 0x03, 0, 0x1c}}, {4, {}}};
        agent_env::clear_records();
        std::vector<uint8_t> list = c.list;
        EXPECT_EQ(kr_process_vtep_list_notif(list.data()), 0);
        agent_env::pump(3);
        EXPECT_EQ(num_act_vtep_xfaces, c.vteps) << "the MAC-distribution agent follows";
        for (const mac6 &sup : {kA, kB}) {
            auto got = take(sup, OPC_VTEP_INFO_UPDATE);
            ASSERT_EQ(got.size(), 1u) << "one 148552 to each active supervisor";
            std::vector<std::pair<uint32_t, sup_peer::vtep>> vteps;
            ASSERT_TRUE(sup_peer::parse_vtep_info_update(got[0].payload, &vteps));
            ASSERT_EQ(vteps.size(), c.vteps);
            for (uint32_t i = 0; i < c.vteps; i++) {
                EXPECT_EQ(vteps[i].first, i == 0 ? 0x1c000321u : i == 1 ? 0u : veth_if(800)) << i;
                // Only the first interface is reported with type 1. The third and fourth get an
                // index too and still have type 0, so a found index alone does not decide it.
                EXPECT_EQ(vteps[i].second.notif_type, i == 0 ? 1u : 0u) << i;
                EXPECT_EQ(vteps[i].second.flags, 0u);
                EXPECT_EQ(vteps[i].second.ip.family, 1u);
                EXPECT_EQ(vteps[i].second.ip.v4, kIps[i]);
            }
        }
        if (c.vteps >= 2) {
            // 0x3d is 61, the port first_vteps gives the second interface; the failed lookup is
            // logged and that VTEP is still reported, with index 0.
            EXPECT_TRUE(logged("L2VTEP_AG_DP_CALL_FAILED Failed to get veth if_index for lveth if_index 0000003d"));
        }
    }
}

// The data path's own notification 35 as its interfaces come and go, read
// from the host's layer-2 device 0 and handed to the agent's handler: the
// agent keeps the data path's slots and reports them to the supervisor.
TEST_F(VxlanVtep, TheDataPathsNotification35IsFollowedAndReported)
{
    supervisors(KR_DOV_STATE_MODINS_END, 0);
    agent_env::pump();
    take(kA);
    const vmknics host(2);
    ASSERT_EQ(host.ltl.size(), 2u);
    // Read once with the result dropped, so notices from setting up the interfaces are not taken
    // for those of the first step.
    dp_notifications(KR_NOTIFY_VTEP_LIST);
    agent_env::overrides()[KR_OP_GET_PORT_VETH_IF_INDEX] = {0, veth_if(800)};
    // A step changes the data path and names the slots it should leave, in slot order. After the
    // first interface is taken out, interface 1 stands in slot 0: the list closes up.
    struct Step {
        const char *name;
        std::function<void()> act;
        std::vector<std::pair<size_t, uint32_t>> slots;   // interface, address
    };
    const Step steps[] = {
        {"the first gets its address", [&] { host.list(0, 1), host.address(0, kIps[0]); }, {{0, kIps[0]}}},
        {"the second", [&] { host.list(1, 1), host.address(1, kIps[1]); }, {{0, kIps[0]}, {1, kIps[1]}}},
        {"the first a new one", [&] { host.address(0, kIps[2]); }, {{0, kIps[2]}, {1, kIps[1]}}},
        {"the first taken out", [&] { host.list(0, 0); }, {{1, kIps[1]}}},
        {"none", [&] { host.list(1, 0); }, {}},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.name);
        st.act();
        const std::vector<bytes> notices = dp_notifications(KR_NOTIFY_VTEP_LIST);
        ASSERT_FALSE(notices.empty()) << "no notification 35";
        // A step can raise several notices, as listing an interface and giving it an address are
        // separate changes; only the last shows the state the step ends in.
        bytes last = notices.back();
        ASSERT_EQ(last.size(), 36u);
        EXPECT_EQ(kr_process_vtep_list_notif(last.data()), 0);
        agent_env::pump(3);
        ASSERT_EQ(num_act_vtep_xfaces, st.slots.size());
        for (size_t i = 0; i < st.slots.size(); i++) {
            EXPECT_EQ(vtep_entry[i].ltl, host.ltl[st.slots[i].first]) << i;
            EXPECT_EQ(vtep_entry[i].ip, st.slots[i].second) << i;
        }
        auto got = take(kA, OPC_VTEP_INFO_UPDATE);
        ASSERT_EQ(got.size(), 1u);
        std::vector<std::pair<uint32_t, sup_peer::vtep>> vteps;
        ASSERT_TRUE(sup_peer::parse_vtep_info_update(got.back().payload, &vteps));
        ASSERT_EQ(vteps.size(), st.slots.size());
        for (size_t i = 0; i < st.slots.size(); i++) EXPECT_EQ(vteps[i].second.ip.v4, st.slots[i].second) << i;
    }
    agent_env::clear_answers();
}

TEST_F(VxlanVtep, TheQueryAnswersTheDataPathsInterfacesInItsOrder)
{
    // The interfaces are made in the data path as the agent makes them.
    const vmknics host(5);
    ASSERT_EQ(host.ltl.size(), 5u);
    auto list = [&](size_t i, uint32_t on) { return host.list(i, on); };
    auto address = [&](size_t i, uint32_t ip) { return host.address(i, ip); };
    struct Case {
        const char *name;
        std::vector<uint32_t> given;   // the addresses of vmk1.., 0 for none
        size_t unreadable;             // the call of 614 that fails, or SIZE_MAX
        std::vector<uint32_t> ips;
    };
    // The end of a case takes interfaces off the list but resets no address, so the case that
    // leaves one out comes first, before interface 1 has been given one.
    const Case cases[] = {
        {"three, the second without an address", {kIps[0], 0, kIps[2]}, SIZE_MAX, {kIps[0], kIps[2]}},
        {"three, the second unreadable", {kIps[0], kIps[1], kIps[2]}, 1, {kIps[0], kIps[2]}},
        {"no interface", {}, SIZE_MAX, {}},
        {"five: the first four", {kIps[0], kIps[1], kIps[2], kIps[3], 0x0A000005}, SIZE_MAX,
         {kIps[0], kIps[1], kIps[2], kIps[3]}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < c.given.size(); i++) {
            ASSERT_EQ(list(i, 1), 0);
            if (c.given[i] != 0) {
                ASSERT_EQ(address(i, c.given[i]), 0);
            }
        }
        agent_env::clear_answers();
        agent_env::clear_records();
        // Armed after the interfaces are set up, so only the query meets the failure. The number
        // counts calls from 0: 1 drops the second interface and leaves the first and third.
        if (c.unreadable != SIZE_MAX) agent_env::failing_nth().insert({KR_OP_GET_L2LISP_XFACE_INFO, c.unreadable});
        replies().clear();
        EXPECT_EQ(call(kr_l2_agent_vtep_get_update, MTS_OPC_RIX_MGR_GET_VTEP_INFO_UPDATE, {}), 0);
        std::vector<std::pair<uint32_t, sup_peer::vtep>> vteps;
        ASSERT_TRUE(sup_peer::parse_vtep_info_update(Env::answer(), &vteps));
        std::vector<uint32_t> got;
        for (const auto &v : vteps) got.push_back(v.second.ip.v4);
        EXPECT_EQ(got, c.ips);
        auto walked = calls_of(KR_OP_GET_NEXT_L2LISP_XFACE);
        ASSERT_FALSE(walked.empty());
        EXPECT_EQ(walked[0].arg, UINT32_MAX) << "the walk starts at -1";
        // The query also leaves the agent's own count at what it answered: 2, 2, 0 and 4 over the
        // cases.
        EXPECT_EQ(num_act_vtep_xfaces, c.ips.size());
        agent_env::clear_answers();
        for (size_t i = 0; i < c.given.size(); i++) ASSERT_EQ(list(i, 0), 0);
    }
}

// One distributing bridge domain with a version node whose VTEP version is set to 5, the number
// the updates in these tests are measured against. Updates go in as encoded supervisor messages
// and are checked against the data path's own list as well as the recorded calls.
class VxlanRemoteVtep : public VxlanVtep {
protected:
    void SetUp() override
    {
        VxlanVtep::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so it has to be asked
        // for here before going on.
        if (HasFatalFailure()) return;
        ASSERT_NE(make_distributing_bd(kSwbd, 9700), 0u);
        ASSERT_EQ(vxlan_add_bd_version_table(kSwbd), 0);
        version()->vtep_version = 5;
    }
    // The addresses the data path lists for the domain (operation 719), as
    // the supervisor sent them, and their flags.
    static std::vector<std::pair<uint32_t, uint32_t>> listed()
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        uint8_t rec[12] = {};
        // The record is both cursor and answer: its first four bytes keep the last address and ask
        // for the entry after it, starting from 0, while the rest is zeroed for the next call. A
        // status other than 0 ends the walk, and 64 entries bound it.
        while (out.size() < 64 && dp(KR_OP_VTEP_GET_NEXT, hwbd_of(kSwbd), 3, rec, sizeof rec) == 0) {
            out.push_back({kr_get_le32(rec), kr_get_le32(rec + 4)});
            memset(rec + 4, 0, sizeof rec - 4);
        }
        // Sorted by address, so comparisons do not depend on the data path's own order.
        std::sort(out.begin(), out.end());
        return out;
    }
    static vxlan_version_node_t *version() { return vxlan_version_node_lookup(kSwbd); }
    static sup_peer::vtep vtep(uint32_t type, uint32_t ip, uint32_t flags = 0)
    {
        sup_peer::vtep v;
        v.notif_type = type;
        v.flags = flags;
        v.ip.v4 = ip;
        return v;
    }
    int update(uint32_t opcode, uint32_t ver, std::vector<sup_peer::vtep> vteps, uint32_t type = 1)
    {
        sup_peer::swbd_vteps e;
        e.swbd = kSwbd;
        e.version = ver;
        e.update_type = type;
        e.has_list = true;
        e.vteps = std::move(vteps);
        return call(kr_l2_agent_vtep_update, opcode, sup_peer::build_swbd_vtep_update(0x44, {e}));
    }
};

TEST_F(VxlanRemoteVtep, AnUpdateProgramsItsVtepsAndMovesTheVersionOnlyByOne)
{
    struct Case {
        const char *name;
        uint32_t opcode, version, type, expect_version;
        size_t programmed;
    };
    // Starting from 5, an incremental 7 programs its VTEP but the version stays 5, so the gap can
    // still be seen by a later comparison; 6 is 5 + 1 and is taken. A download to 7 is taken
    // despite the gap, and update type 2 changes neither list nor version.
    const Case cases[] = {
        {"incremental, skipping one", MTS_OPC_RIX_MGR_SWBD_VTEP_INFO_UPDATE, 7, 1, 5, 1},
        {"incremental, the next", MTS_OPC_RIX_MGR_SWBD_VTEP_INFO_UPDATE, 6, 1, 6, 1},
        {"download", MTS_OPC_RIX_MGR_DNLD_SWBD_VTEP_INFO_UPDATE, 7, 1, 7, 1},
        {"another type", MTS_OPC_RIX_MGR_DNLD_SWBD_VTEP_INFO_UPDATE, 9, 2, 5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        version()->vtep_version = 5;
        agent_env::clear_records();
        uint8_t gone[12] = {};
        kr_put_le32(gone, 0xC0A80A01);
        // Takes out what the case before programmed. The status is not looked at, as the first
        // case has nothing to remove.
        dp(KR_OP_VTEP_LIST_REMOVE_ENTRY, hwbd_of(kSwbd), 2, gone, sizeof gone);
        EXPECT_EQ(update(c.opcode, c.version, {vtep(1, 0xC0A80A01, 0x8)}, c.type), 0);
        using Listed = std::vector<std::pair<uint32_t, uint32_t>>;
        const Listed want = c.programmed != 0 ? Listed{{0xC0A80A01u, 0x8u}} : Listed{};
        EXPECT_EQ(listed(), want) << "the data path's list";
        EXPECT_EQ(version()->vtep_version, c.expect_version);
        auto adds = calls_of(KR_OP_VTEP_LIST_ADD_ENTRY);
        ASSERT_EQ(adds.size(), c.programmed);
        if (c.programmed == 0) continue;
        EXPECT_EQ(adds[0].arg, hwbd_of(kSwbd));
        ASSERT_EQ(adds[0].sent.size(), 12u);
        EXPECT_EQ(kr_get_le32(adds[0].sent.data()), 0xC0A80A01u);
        EXPECT_EQ(kr_get_le32(adds[0].sent.data() + 4), 0x8u);
        EXPECT_EQ(kr_get_le32(adds[0].sent.data() + 8), 0u);
        EXPECT_TRUE(replies().empty()) << "no answer";
    }
}

TEST_F(VxlanRemoteVtep, NotificationTypesOneAndThreeAddTwoRemovesTheOthersAreIgnored)
{
    agent_env::clear_records();
    // One message with types 0 to 4, each address ending in its type, so a recorded call shows
    // which entry caused it.
    EXPECT_EQ(update(MTS_OPC_RIX_MGR_SWBD_VTEP_INFO_UPDATE, 6,
                     {vtep(0, 0x0B000000), vtep(1, 0x0B000001), vtep(2, 0x0B000002), vtep(3, 0x0B000003),
                      vtep(4, 0x0B000004)}),
              0);
    auto adds = calls_of(KR_OP_VTEP_LIST_ADD_ENTRY), removes = calls_of(KR_OP_VTEP_LIST_REMOVE_ENTRY);
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(kr_get_le32(adds[0].sent.data()), 0x0B000001u);
    EXPECT_EQ(kr_get_le32(adds[1].sent.data()), 0x0B000003u);
    ASSERT_EQ(removes.size(), 1u);
    EXPECT_EQ(kr_get_le32(removes[0].sent.data()), 0x0B000002u);
    EXPECT_EQ(listed(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x0B000001u, 0}, {0x0B000003u, 0}}));
    // A remove reaches the data path's list.
    EXPECT_EQ(update(MTS_OPC_RIX_MGR_SWBD_VTEP_INFO_UPDATE, 7, {vtep(2, 0x0B000001)}), 0);
    EXPECT_EQ(listed(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x0B000003u, 0}}));

    // A failed operation is logged and the rest still goes.
    agent_env::clear_answers();
    agent_env::failing_ops().insert(KR_OP_VTEP_LIST_ADD_ENTRY);
    agent_env::clear_records();
    EXPECT_EQ(update(MTS_OPC_RIX_MGR_SWBD_VTEP_INFO_UPDATE, 8, {vtep(1, 0x0B000005), vtep(1, 0x0B000006)}), 0);
    EXPECT_EQ(count_calls(KR_OP_VTEP_LIST_ADD_ENTRY), 2u);
    EXPECT_EQ(log_count("L2INFRA_AG_DP_CALL_FAILED for VTEP 11.0.0."), 2u);
}

// A version mismatch raises the domain's sequence number in the data path;
// the supervisor's resend restamps what it still holds, and its clear-stale
// notice removes exactly the VTEPs it left out.
TEST_F(VxlanRemoteVtep, TheResendAndClearStaleRemoveExactlyTheVtepsLeftOut)
{
    constexpr uint32_t kKept1 = 0x0B000011, kGone = 0x0B000012, kKept2 = 0x0B000013;
    EXPECT_EQ(update(MTS_OPC_RIX_MGR_DNLD_SWBD_VTEP_INFO_UPDATE, 6, {vtep(1, kKept1), vtep(1, kGone), vtep(1, kKept2)}),
              0);
    ASSERT_EQ(listed().size(), 3u);
    // With the MAC version equal to the published 0, only the VTEP version differs, 6 here against
    // 9, and just the VTEP side has a number to raise.
    version()->mac_version = 0;
    bytes publish = sup_peer::build_version_publish({{kSwbd, 0, 9}});
    agent_env::fake_msg pm(kA);
    agent_env::clear_records();
    EXPECT_EQ(vxlan_handle_swbd_version_publish_pld_msg(&pm.msg, MTS_OPC_RIX_MGR_SWBD_VERSION_PUBLISH_PLD,
                                                        publish.data(), (uint32_t)publish.size()),
              0);
    auto raised = calls_of(KR_OP_INCREMENT_VTEP_BD_DSN_BATCHED);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].status, 0);
    // Sent with two of the three addresses: these take the raised number, while kGone keeps the
    // old one and so can be told apart when the notice comes.
    EXPECT_EQ(update(MTS_OPC_RIX_MGR_DNLD_SWBD_VTEP_INFO_UPDATE, 9, {vtep(1, kKept1), vtep(1, kKept2)}), 0);
    EXPECT_EQ(listed().size(), 3u) << "nothing goes before the notice";
    // The token is read only after the publish, because the mismatch took a new id and a notice
    // with another one is ignored.
    bytes notice = sup_peer::build_clear_stale(VXLAN_CLEAR_STALE_DELETE, get_vtep_txnid);
    agent_env::fake_msg nm(kA);
    EXPECT_EQ(vxlan_handle_stale_swbd_vtep(&nm.msg, MTS_OPC_RIX_MGR_CLEAR_STALE_SWBD_VTEP,
                                           notice.data(), (uint32_t)notice.size()),
              0);
    EXPECT_EQ(listed(), (std::vector<std::pair<uint32_t, uint32_t>>{{kKept1, 0}, {kKept2, 0}}));
}

TEST_F(VxlanRemoteVtep, UpdatesAreDroppedOffTheConnectionAndRefusedWhenBroken)
{
    // In state 4 the update is dropped with status 0, as if it had been taken; the version and the
    // recorded calls show that it was not.
    rix_state = 4;
    agent_env::clear_records();
    EXPECT_EQ(update(MTS_OPC_RIX_MGR_DNLD_SWBD_VTEP_INFO_UPDATE, 8, {vtep(1, 0x0B000001)}), 0);
    EXPECT_EQ(version()->vtep_version, 5u);
    EXPECT_EQ(count_calls(KR_OP_VTEP_LIST_ADD_ENTRY), 0u);
    rix_state = 5;
    EXPECT_EQ(call(kr_l2_agent_vtep_update, MTS_OPC_RIX_MGR_SWBD_VTEP_INFO_UPDATE, {1, 2, 3}), 1);
    EXPECT_EQ(call(kr_l2_agent_vtep_update, MTS_OPC_RIX_MGR_GET_VTEP_INFO_UPDATE, {}), 1);
    // A bridge domain the data path does not know is skipped.
    destroy_bds();
    agent_env::clear_records();
    EXPECT_EQ(update(MTS_OPC_RIX_MGR_SWBD_VTEP_INFO_UPDATE, 6, {vtep(1, 0x0B000001)}), 0);
    // The version node outlives the data path's bridge domain, and 6 follows 5, so the version
    // moves though nothing could be programmed.
    EXPECT_EQ(version()->vtep_version, 6u);
    EXPECT_EQ(count_calls(KR_OP_VTEP_LIST_ADD_ENTRY), 0u);
    EXPECT_TRUE(logged("L2INFRA_AG_NO_BD kr_l2_agent_vtep_update: Get hwbd failed for swbd 4700"));
}

}  // namespace
