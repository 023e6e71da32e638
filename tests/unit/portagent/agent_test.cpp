// The port agent's start and stop, its module reset and its shared routines.
#include "port_env.h"

#include <cstring>

#include "dpa_timer.h"
#include "kragent.h"
#include "krdpanotify.h"
#include "krheap.h"
#include "krport_attach.h"

namespace {

// The opcodes the start must install; 141333 and 141335 share one handler, and so do 141338 and
// 141339. The stop test empties the handler table through the same list.
const std::vector<std::pair<uint32_t, kr_agent_handler_t>> kHandlers = {
    {9101, kr_port_rixmgr_setup_handler},
    {148501, kr_port_cmd_handler},
    {9004, kr_port_stat_req_handler},
    {141336, kr_port_attach_pending_get_info_req_handler},
    {141333, kr_port_att_det_ack_handler},
    {141335, kr_port_att_det_ack_handler},
    {141346, kr_port_att_update_ack_handler},
    {141338, kr_port_veth_stats_req_handler},
    {141339, kr_port_veth_stats_req_handler},
    {141344, kr_port_veth_pinning_info_req_handler},
};

// The queue is a ring whose head is dpa_timer_q itself and not a timer, so the walk ends on coming
// back to it; an empty queue gives null at once.
const dpa_timer_t *queued_timer(const char *name)
{
    for (const dpa_timer_t *t = dpa_timer_q.next; t != &dpa_timer_q; t = t->next)
        if (strcmp(t->name, name) == 0) return t;
    return nullptr;
}

// Callback and length must match in the same slot, since the two arrays run in parallel. The type
// indexes the table directly and has to be a valid one.
bool registered(uint32_t type, kr_dpa_notify_cb_t cb, uint32_t length)
{
    const kr_notify_entry_t &e = kr_notify_table[type];
    for (uint32_t i = 0; i < e.count; i++)
        if (e.callbacks[i] == cb && e.lengths[i] == length) return true;
    return false;
}

kr_heap_t *no_heap(const char *, uint32_t, uint32_t) { return nullptr; }
kr_mempool_t *no_pool(const char *, uint32_t) { return nullptr; }

class Agent : public PortAgent {
protected:
    // Runs after every test here, even one that did not start the agent or has already stopped it,
    // so the exit must cope with having nothing to undo. The makers go back first because a test
    // may have replaced them and the next start would use them.
    void TearDown() override
    {
        kr_port_agent_makers = {kr_heap_create, kr_int32hash_mempool_create};
        kr_port_agent_exit();
        PortAgent::TearDown();
    }
};

TEST_F(Agent, StartInstallsTheTableRegistersTheNotificationsAndStartsTheRateTimer)
{
    // Preset so that the start is seen to fill the fields: reserved ends up 0 and the two types 27
    // and 37.
    kr_port_setup = {7, 0, 0};
    ASSERT_EQ(kr_port_agent_init(), 0);
    for (const auto &[op, fn] : kHandlers) {
        SCOPED_TRACE(op);
        kr_agent_handler_t h = nullptr;
        ASSERT_EQ(kr_int32hash_tbl_read(kr_agent_hash, op, &h), 0);
        EXPECT_EQ(h, fn);
    }
    EXPECT_TRUE(registered(1, process_link_state_update, 16));
    EXPECT_TRUE(registered(2, kr_port_process_attach_notify, 457));
    EXPECT_TRUE(registered(31, kr_process_attach_update, 457));
    std::vector<uint32_t> types;
    for (const dp_call &c : dp.calls_of(138)) types.push_back(c.value);
    EXPECT_EQ(types, (std::vector<uint32_t>{1, 2, 31}));
    const dpa_timer_t *t = queued_timer("kr_rate_timer");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->period, 5000000);
    EXPECT_EQ(t->periodic, 1u);
    EXPECT_EQ(t->callback, kr_rate_timer_handler);
    EXPECT_EQ(kr_port_setup.reserved, 0u);
    EXPECT_EQ(kr_port_setup.veth_type, 27);
    EXPECT_EQ(kr_port_setup.eth_type, 37);
    EXPECT_NE(kr_heap_find("Att_info"), nullptr);
    EXPECT_NE(attach_info_table, nullptr);
    EXPECT_NE(attach_mem_pool, nullptr);
}

TEST_F(Agent, StopUnregistersRemovesInItsOrderAndCancelsTheTimer)
{
    ASSERT_EQ(kr_port_agent_init(), 0);
    // With the handlers already gone every removal is logged: the log gives the order.
    for (const auto &h : kHandlers) kr_int32hash_tbl_remove(kr_agent_hash, h.first);
    // Forgets the start and the removals above, so that what is read below comes from the stop
    // alone.
    dp.calls.clear();
    log_lines().clear();
    EXPECT_EQ(kr_port_agent_exit(), 0);
    std::vector<uint32_t> removed;
    // A failed removal logs its opcode right after the tag, and stoul reads just the digits there.
    // The order found is not the reverse of kHandlers: 141344 comes last in both. The stop returns
    // 0 although none of the ten removals succeeded.
    for (const std::string &l : log_lines()) {
        const std::string tag = "kr_uninstall_agent_handler failed ";
        size_t at = l.find(tag);
        if (at != std::string::npos) removed.push_back((uint32_t)std::stoul(l.substr(at + tag.size())));
    }
    EXPECT_EQ(removed, (std::vector<uint32_t>{141339, 141338, 141335, 141333, 141346, 141336, 9004, 148501, 9101,
                                              141344}));
    std::vector<uint32_t> types;
    for (const dp_call &c : dp.calls_of(139)) types.push_back(c.value);
    EXPECT_EQ(types, (std::vector<uint32_t>{1, 2, 31}));
    EXPECT_EQ(kr_notify_table[2].count, 0u);
    EXPECT_EQ(queued_timer("kr_rate_timer"), nullptr);
    EXPECT_EQ(kr_heap_find("Att_info"), nullptr);
    EXPECT_EQ(attach_info_table, nullptr);
    // A second start after the stop starts afresh.
    ASSERT_EQ(kr_port_agent_init(), 0);
    EXPECT_NE(queued_timer("kr_rate_timer"), nullptr);
}

TEST_F(Agent, EachFailingStartStepFailsTheStart)
{
    struct Case {
        const char *name;
        void (*arrange)();
        const char *log;   // level 128 unless null
    };
    // Static because the arrange functions are plain pointers, to which only a lambda without
    // captures converts; such a lambda can still reach a static local.
    static kr_int32hash_tbl_t *saved_hash;
    const Case cases[] = {
        {"a handler cannot be installed", [] { saved_hash = kr_agent_hash, kr_agent_hash = nullptr; },
         "kr_install_agent_handler failed 9101"},
        {"the heap cannot be made", [] { kr_port_agent_makers.heap = no_heap; },
         "DPA_NO_MEMORY Failed to create Attach info heap"},
        {"the entry pool cannot be made", [] { kr_port_agent_makers.pool = no_pool; },
         "DPA_NO_MEMORY Failed to create PORT_ATTACH pool"},
        {"link-state notification refused", [] { dp.refused_types = {1}; }, nullptr},
        {"attach notification refused", [] { dp.refused_types = {2}; }, nullptr},
        {"attach-update notification refused", [] { dp.refused_types = {31}; }, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        saved_hash = nullptr;
        log_lines().clear();
        c.arrange();
        EXPECT_EQ(kr_port_agent_init(), -1);
        if (c.log != nullptr) {
            EXPECT_TRUE(logged(c.log));
        }
        EXPECT_EQ(queued_timer("kr_rate_timer"), nullptr) << "no timer after a failed start";
        // The handler table, the makers and the accepted types are put back before the exit, which
        // then clears away what the failed start had already done. Otherwise the next case would
        // begin on a half-started agent.
        if (saved_hash != nullptr) kr_agent_hash = saved_hash;
        kr_port_agent_makers = {kr_heap_create, kr_int32hash_mempool_create};
        dp.refused_types.clear();
        kr_port_agent_exit();
    }
}

TEST_F(Agent, ModuleResetClearsThePinningAndDropsEveryAttachRecord)
{
    ASSERT_EQ(kr_port_agent_init(), 0);
    for (uint32_t port : {4u, 9u, 2u}) {
        kr_attach_info *r = kr_create_attach_info(lveth_ifindex(port), nullptr);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(kr_add_attach_info(r), 0);
    }
    ASSERT_EQ(attach_list_num, 3u);
    dp.calls.clear();
    kr_port_agent_cleanup();
    // One call with argument and value 0 clears the pinning, not one call per record: three
    // records were added.
    ASSERT_EQ(dp.calls_of(578).size(), 1u);
    EXPECT_EQ(dp.calls_of(578)[0].arg, 0u);
    EXPECT_EQ(dp.calls_of(578)[0].value, 0u);
    EXPECT_EQ(attach_list_num, 0u);
    EXPECT_EQ(attach_list, nullptr);
    // Checks the lookup as well as the list, because a record must be gone from both.
    EXPECT_EQ(kr_find_attach_info(lveth_ifindex(9)), nullptr);
}

TEST_F(Agent, PortRecordOfAnInterfaceIndex)
{
    dp_add_port(20, uplink_ifindex(3), 1, 44);
    dp.pc_ltl_of_ifindex[pc_ifindex(9)] = 600;   // a multi-destination LTL
    struct Case {
        const char *name;
        uint32_t ifindex;
        uint32_t ltl;   // the record's LTL word
    };
    const Case cases[] = {
        {"an uplink with a record", uplink_ifindex(3), 20},
        {"an uplink the data path has no record of", uplink_ifindex(4), 0},
        {"no LTL at all", uplink_ifindex(40), 0},
        {"a multi-destination LTL", pc_ifindex(9), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_port_rec_t r;
        // The 0xAB fill proves that a zero LTL was written by the routine: the three cases without
        // a record must return a cleared LTL word, not the old content.
        memset(&r, 0xAB, sizeof r);
        kr_get_tbl_entry_from_ifindex(c.ifindex, &r);
        EXPECT_EQ(kr_port_rec_ltl(&r), c.ltl);
        if (c.ltl != 0) {
            EXPECT_EQ(r.mapped_ltl, c.ltl);
            EXPECT_EQ(kr_port_rec_mode(&r), 1);
            EXPECT_EQ(kr_port_rec_vlan(&r), 44);
        }
    }
    // Uplinks 3 and 4 have LTLs 20 and 21 and cause one read each, though only 20 has a record.
    // Port 40 has no LTL and 600 is multi-destination, so neither adds a read.
    EXPECT_TRUE(dp.calls_of(44).size() == 2) << "no record read for a multi-destination LTL";
    kr_get_tbl_entry_from_ifindex(uplink_ifindex(3), nullptr);
    EXPECT_TRUE(logged("DPA_NULL_ARG entries pointer is NULL"));
}

// Each call overwrites the text of the one before: after the second call first shows b's address.
// A caller that needs two addresses at once, for instance in one log line, has to copy the first.
TEST_F(Agent, PrintMacReusesOneBuffer)
{
    const uint8_t a[6] = {0x00, 0x50, 0x56, 0xAB, 0xCD, 0xEF}, b[6] = {1, 2, 3, 4, 5, 6};
    const char *first = kr_print_mac(a);
    EXPECT_STREQ(first, "00:50:56:ab:cd:ef");
    const char *second = kr_print_mac(b);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "01:02:03:04:05:06");
}

TEST_F(Agent, SetupMessageIsAcceptedWithoutAnAnswer)
{
    fake_msg m(SUP_A);
    uint8_t payload[4] = {};
    EXPECT_EQ(kr_port_rixmgr_setup_handler(&m.msg, 9101, payload, sizeof payload), 0);
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(dp.calls.empty());
}

}  // namespace
