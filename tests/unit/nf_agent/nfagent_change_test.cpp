// The monitor change messages from the supervisor's side, read in what the
// data path was sent and keeps: one configuration record per global id,
// the records of operation 188 by data type and size, the interface kinds,
// removals (unknown, after an addition, before one), a monitor waiting for
// its delayed deletion added again, and the ten-monitor limit.
#include <algorithm>
#include <cstring>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "nf_agent_env.h"

namespace {

using namespace nf_test;
using agent_env::logged;
namespace nf = sup_pdl_nf;

class Change : public Env {};

// A configuration record starts with the local id at byte 0 and the type at byte 4; its data
// begins at byte 8.
uint32_t type_of(const bytes &rec) { return kr_get_le32(&rec[4]); }

TEST_F(Change, OneGlobalIdOneRecordAndWhatEachNodeSends)
{
    sup_pdl::driver d = driver(kA);
    ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_OK);
    // Cleared after the open, so that the records read below come from the monitor's messages
    // alone.
    agent_env::clear_records();
    nf::send_monitor(d, nf::five_tuple_monitor(5, "mon5", {on_ltl(kLtl0)}));
    kr_nf_dpa_ses_t *s = ses_of(kA);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->state, KR_NF_SES_OPEN) << log_text();
    // Several nodes arrive for global id 5, yet they gather in one change record whose flags add
    // up the node kinds seen.
    ASSERT_EQ(s->change_list.count, 1u);
    const auto *rec = static_cast<const kr_nf_config_t *>(s->change_list.head->data);
    EXPECT_EQ(rec->flags, KR_NF_DPA_SES_TYPE_ADD_MON | KR_NF_DPA_SES_TYPE_ADD_NODE | KR_NF_DPA_SES_TYPE_ADD_MON_INST);
    EXPECT_STREQ(rec->name, "mon5");

    // Monitor, attributes, (master and template: nothing), definition,
    // build, interface.
    const std::vector<bytes> sent = conf_records();
    ASSERT_EQ(sent.size(), 5u);
    const uint32_t types[] = {11, 13, 7, 10, 12};
    for (size_t i = 0; i < sent.size(); i++) {
        EXPECT_EQ(kr_get_le32(&sent[i][0]), 5u) << i;   // the local id
        EXPECT_EQ(type_of(sent[i]), types[i]) << i;
    }
    EXPECT_EQ(sent[0].size(), 483u);
    EXPECT_EQ(sent[1].size(), 84u);
    EXPECT_EQ(sent[4].size(), 88u);
    // The monitor record goes whole with the local id in it.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&sent[0][8])), "mon5");
    // Past the 8-byte head, the id lies 128 bytes into the monitor's data, and it must equal the
    // one in the head.
    EXPECT_EQ(kr_get_le32(&sent[0][8 + 128]), 5u);
    // The data path's own count agrees with the five records the agent sent.
    EXPECT_EQ(dp_counter(C_ADD), 5);

    ASSERT_EQ(d.verify()->opcode, sup_pdl::VERIFY_OK) << log_text();
    ASSERT_EQ(d.commit()->opcode, sup_pdl::COMMIT_OK) << log_text();
    // Read after the commit, when the monitor must be in table A and bound to its port.
    EXPECT_EQ(dp_monitors(kTblA), std::vector<uint32_t>{5});
    EXPECT_EQ(dp_interface(kLtl0).in, "mon5");
}

TEST_F(Change, InterfaceKinds)
{
    struct Case {
        uint8_t kind;
        uint32_t value;
        uint8_t kind_sent;
        uint32_t value_sent;
    };
    // Each row gives the kind and value in the supervisor's message, then the kind and value
    // expected in the record. In the first row the interface index of port 1 must leave as kind 1
    // with LTL 50.
    const Case cases[] = {{0, vnic_if(1), 1, kLtl0 + 1},   // an interface index becomes the port's LTL
                          {1, kLtl0 + 2, 1, kLtl0 + 2},
                          {2, 100, 2, 100}};
    uint64_t gid = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.kind));
        sup_pdl::driver d = driver(kA);
        ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_OK);
        nf::binding b;
        b.kind = c.kind;
        b.value = c.value;
        nf::monitor_setup m = nf::five_tuple_monitor(gid, "kinds" + std::to_string(gid), {b});
        agent_env::clear_records();
        nf::send_monitor(d, m);
        const std::vector<bytes> sent = conf_records();
        ASSERT_FALSE(sent.empty());
        // The interface record is the last one sent for a monitor, as the order of types in the
        // test above shows.
        const bytes &rec = sent.back();
        ASSERT_EQ(rec.size(), 88u);
        EXPECT_EQ(type_of(rec), 12u);
        EXPECT_EQ(kr_get_le32(&rec[8]), c.value_sent);
        EXPECT_EQ(rec[12], c.kind_sent);
        // Nothing is committed: the abort ends the session so that the next row can open its own,
        // under a new id and name.
        ASSERT_EQ(d.abort()->opcode, sup_pdl::ABORT_OK);
        gid++;
    }
}

TEST_F(Change, RemovalsUnknownAfterAndBeforeAnAddition)
{
    // This committed binding is what the last line of the test looks for again, after three
    // sessions that touched mon7 or its port were aborted.
    install(kA, 7, "mon7", {on_ltl(kLtl0)});
    // Unknown: a success that sends nothing and leaves the session open.
    {
        sup_pdl::driver d = driver(kA);
        ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_OK);
        agent_env::clear_records();
        nf::binding b = on_ltl(kLtl0);
        // Neither the name nor id 99 belongs to a monitor, so there is nothing for the agent to
        // remove.
        b.name = "ghost";
        nf::send_bindings(d, 99, {b}, true);
        EXPECT_EQ(ses_of(kA)->state, KR_NF_SES_OPEN);
        EXPECT_TRUE(nf_ops().empty());
        ASSERT_EQ(d.abort()->opcode, sup_pdl::ABORT_OK);
    }
    // After an addition in the same session: logged, and still sent.
    {
        sup_pdl::driver d = driver(kA);
        ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_OK);
        nf::binding b = on_ltl(kLtl0 + 1);
        b.name = "mon7";
        nf::send_bindings(d, 7, {b});
        // Cleared between the two messages, so the single call counted below belongs to the
        // removal and not to the addition.
        agent_env::clear_records();
        nf::send_bindings(d, 7, {b}, true);
        EXPECT_TRUE(logged("Add and delete for same monitor id 7")) << log_text();
        EXPECT_EQ(agent_env::count_calls(KR_OP_NF_DEL_MONITOR_FROM_INTF), 1u);
        ASSERT_EQ(d.abort()->opcode, sup_pdl::ABORT_OK);
    }
    // An addition after a removal fails the session, and verify says so.
    {
        sup_pdl::driver d = driver(kA);
        ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_OK);
        nf::binding b = on_ltl(kLtl0);
        b.name = "mon7";
        nf::send_bindings(d, 7, {b}, true);
        agent_env::clear_records();
        nf::send_bindings(d, 7, {b});
        // The session fails as soon as the addition arrives, before verify is asked, and nothing
        // is sent to the data path for it. The supervisor learns of it from the answer to verify,
        // and can still abort the failed session.
        EXPECT_EQ(ses_of(kA)->state, KR_NF_SES_FAILED);
        EXPECT_EQ(ses_of(kA)->error, 1);
        EXPECT_EQ(agent_env::count_calls(KR_OP_NF_ADD_MONITOR_CONFIG), 0u);
        EXPECT_EQ(d.verify()->opcode, sup_pdl::VERIFY_FAIL);
        ASSERT_EQ(d.abort()->opcode, sup_pdl::ABORT_OK);
    }
    // The removal in the last session was sent but aborted, so the port must still name its
    // monitor.
    EXPECT_EQ(dp_interface(kLtl0).in, "mon7");
}

TEST_F(Change, AMonitorWaitingForDelayedDeletionIsDeletedAtOnceWhenAddedAgain)
{
    install(kA, 8, "mon8", {on_ltl(kLtl0)});
    remove(kA, 8, "mon8", {on_ltl(kLtl0)});
    kr_nf_dpa_mon_t *old = agent_monitor("mon8");
    ASSERT_NE(old, nullptr);
    // A committed removal leaves the agent's object in place and marked, to wait for the data
    // path's report that the cache is drained. No such report is handed over in this test, so the
    // mark is still set when the monitor is added again.
    ASSERT_EQ(old->delayed_deletion, 1u);

    sup_pdl::driver d = driver(kA);
    ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_OK);
    agent_env::clear_records();
    nf::send_monitor(d, nf::five_tuple_monitor(8, "mon8", {on_ltl(kLtl0 + 1)}));
    const std::vector<uint32_t> ops = nf_ops();
    ASSERT_GE(ops.size(), 3u);
    // The agent asks for the table in force, then has the waiting monitor deleted at once, and
    // then sends the new one under the same id. With the last two swapped, the deletion by id 8
    // would hit the new monitor.
    EXPECT_EQ(ops[0], KR_OP_NF_GET_LOOKUP_TABLE);
    EXPECT_EQ(ops[1], KR_OP_NF_MONITOR_IMMEDIATE_DELETE);
    EXPECT_EQ(ops[2], KR_OP_NF_ADD_MONITOR_CONFIG);
    EXPECT_EQ(agent_env::calls_of(KR_OP_NF_MONITOR_IMMEDIATE_DELETE)[0].arg, 8u);
    // The old object went before the new monitor was sent.
    const auto &log = agent_env::log_lines();
    // Gives the index of the first line that contains the text, or the number of lines if none
    // does, so a missing deletion line fails the comparison below.
    const auto at = [&](const std::string &needle) {
        return std::find_if(log.begin(), log.end(), [&](const std::string &l) { return l.find(needle) != l.npos; }) -
               log.begin();
    };
    EXPECT_LT(at("deleting monitor mon8 as Delayed export is done"), at("going to call add monitor config"));
    ASSERT_EQ(d.verify()->opcode, sup_pdl::VERIFY_OK) << log_text();
    ASSERT_EQ(d.commit()->opcode, sup_pdl::COMMIT_OK);
    ASSERT_NE(agent_monitor("mon8"), nullptr);
    // The object found under the name is now the new one, without the mark of the old.
    EXPECT_EQ(agent_monitor("mon8")->delayed_deletion, 0u);
    EXPECT_EQ(dp_interface(kLtl0 + 1).in, "mon8");
}

TEST_F(Change, TheEleventhMonitorIdOfATableFailsWithTwo)
{
    sup_pdl::driver d = driver(kA);
    ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_OK);
    // Ten ids fill the table. The state is checked after each, so a limit that strikes too early
    // is reported with the id that met it.
    for (uint64_t gid = 1; gid <= 10; gid++) {
        nf::monitor m;
        m.name = "m" + std::to_string(gid);
        // Sent as a bare policy item, without definition or bindings: the limit counts monitor
        // ids, so nothing more is needed to reach it.
        d.item(sup_pdl::ADD_POLICY, gid, 0, nf::encode_monitor(m));
        ASSERT_EQ(ses_of(kA)->state, KR_NF_SES_OPEN) << gid << log_text();
    }
    agent_env::clear_records();
    nf::monitor m;
    m.name = "m11";
    d.item(sup_pdl::ADD_POLICY, 11, 0, nf::encode_monitor(m));
    EXPECT_EQ(ses_of(kA)->state, KR_NF_SES_FAILED);
    EXPECT_EQ(ses_of(kA)->error, 2);
    EXPECT_TRUE(logged("Add monitor failed, 11 monitor already exits")) << log_text();
    // The limit is applied in the agent, before the data path hears of the eleventh monitor.
    EXPECT_EQ(agent_env::count_calls(KR_OP_NF_ADD_MONITOR_CONFIG), 0u);
    ASSERT_EQ(d.abort()->opcode, sup_pdl::ABORT_OK);
    // A local id of 0 means that the global id has no entry in the table's map.
    EXPECT_EQ(kr_nf_map_get_lmon_id(1, kTblA), 0u) << "the aborted session's ids are free again";
}

TEST_F(Change, AGlobalIdWithAHighWordKeepsOneRecord)
{
    sup_pdl::driver d = driver(kA);
    ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_OK);
    nf::send_monitor(d, nf::five_tuple_monitor(0x100000005ull, "high", {on_ltl(kLtl0)}));
    // All of the monitor's nodes must find the same record by the full 64-bit id. A search by the
    // low word, 5, would not match the stored id, and each node could add a record of its own.
    ASSERT_EQ(ses_of(kA)->change_list.count, 1u) << log_text();
    const auto *rec = static_cast<const kr_nf_config_t *>(ses_of(kA)->change_list.head->data);
    EXPECT_EQ(rec->global_id, 0x100000005ull);
    EXPECT_EQ(kr_get_le32(&conf_records().back()[0]), 5u) << "the local id is the low word";
    ASSERT_EQ(d.verify()->opcode, sup_pdl::VERIFY_OK) << log_text();
    ASSERT_EQ(d.commit()->opcode, sup_pdl::COMMIT_OK);
    EXPECT_EQ(dp_interface(kLtl0).in, "high");
}

TEST_F(Change, NamesWithoutANulStayWithinTheirBytes)
{
    // 64 characters leave no room for a NUL in a 64-byte name. The agent has to keep the first 63
    // and end them itself, otherwise reading the name as a string would run on into the bytes
    // after it.
    const std::string name(64, 'q');
    sup_pdl::driver d = driver(kA);
    ASSERT_EQ(d.open()->opcode, sup_pdl::OPEN_OK);
    nf::send_monitor(d, nf::five_tuple_monitor(9, name, {on_ltl(kLtl0)}));
    ASSERT_EQ(ses_of(kA)->state, KR_NF_SES_OPEN) << log_text();
    const auto *rec = static_cast<const kr_nf_config_t *>(ses_of(kA)->change_list.head->data);
    EXPECT_EQ(std::string(rec->name), name.substr(0, 63));
    ASSERT_EQ(d.verify()->opcode, sup_pdl::VERIFY_OK) << log_text();
    ASSERT_EQ(d.commit()->opcode, sup_pdl::COMMIT_OK);
    // The shortened name is also the one the monitor is found by after the commit.
    ASSERT_NE(agent_monitor(name.substr(0, 63)), nullptr);
}

}  // namespace
