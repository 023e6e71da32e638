// rq9v's start and stop, unwound at every stage; the helper world's limit;
// the data path's logging registration and what is left of it after the
// data path goes; the switch-hook table's rules; the client-name tests.
#include "rq9v_test_util.h"

using namespace rq9v_test;

namespace {

// Used after a stop and after a failed start alike. Both have to leave each of these globals at
// its invalid value, or a later start would work with handles that are gone.
void expect_nothing_left()
{
    EXPECT_EQ(rq9v::heap, VMK_INVALID_HEAP_ID);
    EXPECT_EQ(rq9v::mantaro_log, VMK_INVALID_LOG_HANDLE);
    EXPECT_EQ(rq9v::helper, VMK_INVALID_HELPER);
    EXPECT_EQ(kr_dp_lock_class, VMK_LOCKDOMAIN_INVALID);
    EXPECT_EQ(rq9v::cpuinfo_storage, VMK_PCPU_STORAGE_HANDLE_INVALID);
    EXPECT_EQ(rq9v::wyr_cpuinfo_lock, nullptr);
    EXPECT_EQ(rq9v::portmap_lock, nullptr);
    // The host's side: the class name is free again and no per-processor
    // storage stops the processor count from changing.
    EXPECT_EQ(vmk_PortsetClassUnregister(RQ9V_PORTSET_CLASS), VMK_NOT_FOUND);
    EXPECT_TRUE(vmksim_SetPCPUCount(vmk_NumPCPUs()));
}

// These are plain tests without the fixture, because they start and stop the module themselves.
TEST(Rq9vStart, AFailureAtEachStepUnwindsEverythingBeforeIt)
{
    vmksim_ModuleSetName(vmk_ModuleCurrentID, "rq9v");
    struct Case {
        const char *fail;
        VMK_ReturnStatus status;
        const char *logged;   // "" when the log itself is not there yet
    };
    // Each row refuses one host call once. The logged status takes two forms: VMK_EXISTS appears
    // as the text "Already exists", while the storage row prints VMK_NO_MEMORY in hex as bad0014.
    const Case cases[] = {
        {"vmk_HeapCreate", VMK_NO_MEMORY, ""},
        {"vmk_LogRegister", VMK_FAILURE, ""},
        {"vmk_PortsetClassRegister", VMK_EXISTS, "Failed to register portset ops: Already exists"},
        {"vmk_HelperCreate", VMK_NO_MEMORY, "Failed creating helper world"},
        {"vmk_LockDomainCreate", VMK_FAILURE, "Failed to create spinlock class: Failure"},
        {"vmk_SpinlockCreate", VMK_NO_MEMORY, "Failed to create RQ9V-CPUINFO-LOCK"},
        {"vmk_PCPUStorageCreate", VMK_NO_MEMORY, "vmk_PCPUStorageCreate failed status = bad0014"},
    };
    // The host's leak count runs across tests, so it is compared with its value here and not with
    // zero.
    uint64_t leaks = vmksim_HeapLeaksReported();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fail);
        // The log text keeps growing, so each row searches what was added after this point. A
        // message from an earlier row cannot satisfy a later one.
        size_t before = vmksim_LogText("rq9v").size();
        vmksim_FailNext(c.fail, c.status);
        EXPECT_NE(rq9v_module_start(), 0);
        // A failure still armed at this point would hit the clean start below and blame the wrong
        // step.
        vmksim_FailClear();
        expect_nothing_left();
        std::string text = vmksim_LogText("rq9v").substr(before);
        if (c.logged[0] != 0) {
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        }
        // And the module starts and stops cleanly after it.
        ASSERT_EQ(rq9v_module_start(), 0);
        // A full start and stop after the failure shows that the unwinding was complete. A class
        // name left registered, for example, would make the second registration fail.
        EXPECT_EQ(rq9v_module_stop(), 0);
        expect_nothing_left();
    }
    EXPECT_EQ(vmksim_HeapLeaksReported(), leaks);
}

TEST(Rq9vStart, AnUnknownStageIsLoggedAndUndoesNothing)
{
    vmksim_ModuleSetName(vmk_ModuleCurrentID, "rq9v");
    ASSERT_EQ(rq9v_module_start(), 0);
    // Stage 7 is not one the unwinding knows. It must answer -1 and leave the module running, so
    // heap and helper world are still valid and the ordinary stop afterwards has everything to
    // undo.
    EXPECT_EQ(rq9v::wyr_module_exit(7), -1);
    EXPECT_NE(vmksim_LogText("rq9v").find("Invalid failure code 7 given to infra_module_do_exit()"),
              std::string::npos);
    EXPECT_NE(rq9v::heap, VMK_INVALID_HEAP_ID);
    EXPECT_NE(rq9v::helper, VMK_INVALID_HELPER);
    EXPECT_EQ(rq9v_module_stop(), 0);
    expect_nothing_left();
}

TEST(Rq9vStart, EveryProcessorGetsItsOwnIndexAndTheStackComesBack)
{
    ASSERT_EQ(rq9v_module_start(), 0);
    uint32_t n = vmk_NumPCPUs();
    EXPECT_EQ(wyr_get_cpucnt(), n);
    // An index need not equal the processor number. Being below n and not seen before is enough:
    // with 4 processors, the indexes 2, 0, 3, 1 would pass and 2, 0, 2, 1 would not.
    std::vector<bool> seen(n, false);
    for (uint32_t p = 0; p < n; p++) {
        void *obj = nullptr;
        ASSERT_EQ(vmk_PCPUStorageLookUp(rq9v::cpuinfo_storage, p, &obj), VMK_OK);
        auto *rec = static_cast<rq9v::wyr_cpuinfo_t *>(obj);
        // Starting on a 64-byte boundary keeps a record from beginning in the middle of a cache
        // line that another processor may be writing.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(obj) % 64, 0u);
        EXPECT_EQ(rec->processor, p);
        EXPECT_EQ(rec->hdl_type, rq9v::HDL_NONE);
        ASSERT_LT(rec->index, n);
        EXPECT_FALSE(seen[rec->index]) << "index " << rec->index << " given twice";
        seen[rec->index] = true;
        // Each successful lookup is paired with a release before the next processor's record is
        // taken.
        vmk_PCPUStorageRelease(rq9v::cpuinfo_storage, p);
    }
    // The start value is far above a real index, so the check against n fails if the call reports
    // success without writing.
    uint32_t mine = 0xFFFF;
    EXPECT_EQ(wyr_get_cpuid(&mine), 0u);
    EXPECT_LT(mine, n);
    EXPECT_EQ(rq9v_module_stop(), 0);
    // After the stop the index stack is as it was before the start: the top is 0 and none of the
    // first n slots holds 0xFFFFFFFF. The next start can then hand out all the indexes again.
    EXPECT_EQ(rq9v::cpu_index_top, 0u);
    for (uint32_t i = 0; i < n; i++) EXPECT_NE(rq9v::cpu_index_stack[i], 0xFFFFFFFFu);
}

// The fixture starts and stops the module around each of the tests below, unlike the plain
// Rq9vStart tests above.
class Rq9v : public Rq9vTest {};

TEST_F(Rq9v, TheHelperWorldTakesRequestsUpTo8192)
{
    // The counter is static so that the job needs no capture and converts to a plain function
    // pointer. Being static it outlives a run of the test, hence the reset on the next line.
    static std::atomic<uint32_t> ran{0};
    ran = 0;
    auto job = [](void *) { ran.fetch_add(1); };
    // While the helper world is stalled nothing leaves the queue, so the number of queued requests
    // is exact.
    vmksim_HelperStall(rq9v::helper, true);
    for (uint32_t i = 0; i < rq9v::kHelperMax; i++) {
        // With 8191 queued the 8192nd is still accepted.
        ASSERT_EQ(wyr_submit_helper_request(job, nullptr, "test"), 0) << i;
    }
    EXPECT_EQ(wyr_submit_helper_request(job, nullptr, "test"), -1);
    EXPECT_NE(vmksim_LogText("rq9v").find("Too many helpers running (8192). Caller=test"), std::string::npos);
    EXPECT_EQ(wyr_submit_helper_request(nullptr, nullptr, "test"), -1);
    vmksim_HelperStall(rq9v::helper, false);
    // Reaching the limit costs no accepted request: all 8192 run once the stall ends.
    EXPECT_TRUE(eventually([] { return ran.load() == rq9v::kHelperMax; }));
}

TEST_F(Rq9v, StopCancelsQueuedRequestsBeforeItDestroysTheHelperWorld)
{
    static std::atomic<uint32_t> ran{0};
    ran = 0;
    // The stall makes sure that all five requests are still waiting when the helper world is
    // removed. Otherwise some might already have run and the zero below would depend on timing.
    vmksim_HelperStall(rq9v::helper, true);
    for (int i = 0; i < 5; i++) ASSERT_EQ(wyr_submit_helper_request([](void *) { ran++; }, nullptr, "test"), 0);
    EXPECT_EQ(rq9v::wyr_remove_helper_world(), 0);
    EXPECT_EQ(rq9v::helper, VMK_INVALID_HELPER);
    EXPECT_EQ(ran.load(), 0u);
    ASSERT_EQ(rq9v::wyr_create_helper_world(), 0);   // for the fixture's stop
}

// ---- Logging ------------------------------------------------------------------------------------

struct PrintLog {
    // One string for each message, made of the module number, the level and the formatted text.
    std::vector<std::string> lines;
    // One string for each debug entry that registration announces, made of its name and its
    // available bits.
    std::vector<std::string> entries;
};
// The two fakes below are plain functions with no context argument, so they reach the running
// test's PrintLog through this pointer. It has to be set before the record is registered, and it
// is dropped at the end because the PrintLog is a local of the test.
PrintLog *g_print = nullptr;

// Stands in for the data path's print function. It formats the message on the spot, cut to 255
// characters, and stores it where the test can compare it.
kr_log_entry_t *fake_print(uint32_t module, uint32_t level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char text[256];
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    g_print->lines.push_back(std::to_string(module) + " " + std::to_string(level) + " " + text);
    // Static, because the pointer is returned and must stay valid after the call.
    static kr_log_entry_t entry;
    return &entry;
}

// Stands in for the data path's function that takes a debug entry; 0 reports success.
int fake_add(const krdebug_entry_t *e)
{
    g_print->entries.push_back(std::string(e->name) + " " + std::to_string(e->available));
    return 0;
}

TEST_F(Rq9v, MessagesGoThroughTheDataPathWhileItIsRegisteredAndNeverTouchItsCountersAfter)
{
    vmksim_ModuleSetName(vmk_ModuleCurrentID, "rq9v");
    PrintLog plog;
    g_print = &plog;
    // The data path's counters live in memory that goes away with it.
    auto *counters = new uint32_t[3]{0, 0, 0};
    // The 2 in the record is the module number, and it comes back as the first number of each
    // printed line.
    wyr_logreg_t rec{&counters[0], &counters[1], &counters[2], 2, fake_print, fake_add};
    // A copy with a single null pointer. One missing pointer is enough to refuse the whole record,
    // so the check afterwards still reports no registration.
    wyr_logreg_t missing = rec;
    missing.ts_usec = nullptr;
    wyr_rq9v_log_registration(nullptr);
    wyr_rq9v_log_registration(&missing);
    EXPECT_EQ(wyr_rq9v_log_check(), 0u);
    EXPECT_NE(vmksim_LogText("rq9v").find("NULL values in registration"), std::string::npos);

    wyr_rq9v_log_registration(&rec);
    EXPECT_EQ(wyr_rq9v_log_check(), 1u);
    // Registration itself hands over the four debug entries, in this order, before any message is
    // printed.
    EXPECT_EQ(plog.entries,
              (std::vector<std::string>{"wyr_portset 223", "wyr_intf 223", "krdvsprop 223", "krrespool 223"}));
    // The first call takes out the table the fixture registered and the second finds none, which
    // produces the error wanted here. The table is then put back, since the fixture expects it.
    EXPECT_EQ(wyr_unregister_switch_hooks(), 0);
    EXPECT_EQ(wyr_unregister_switch_hooks(), -1);   // logged through the data path
    ASSERT_EQ(wyr_register_switch_hooks(&kHooks), 0);
    ASSERT_EQ(plog.lines.size(), 1u);
    EXPECT_EQ(plog.lines[0], "2 128 PLFMESX_INTERNAL_WARN wyr_unregister_switch_hooks: ERROR: No switch hooks "
                             "currently registered\n");
    EXPECT_EQ(counters[2], 1u);   // the error was echoed, counted in the shared window
    // Traces stay in the data path's log unless the log file switch is on.
    rq9v::kr_debug_print_wyr_portset = 0x97;
    wyr_get_curr_hdl_type(0x1234);
    EXPECT_EQ(counters[2], 1u);
    rq9v::kr_debug_print_wyr_portset = 0x87;
    size_t printed = plog.lines.size();
    // The trace did reach the data path's print function, although the echo counter stayed at 1.
    // The size is kept to show later that nothing more is printed there.
    EXPECT_GT(printed, 1u);

    EXPECT_EQ(wyr_set_rq9v_logging(0), 0u);
    // A non-zero argument switches the log file on and comes back as 1, not as the 5 passed in. It
    // stays on for the rest of the test.
    EXPECT_EQ(wyr_set_rq9v_logging(5), 1u);
    // Deregistration has to come before the counters are freed. From then on a message that still
    // used the record would touch freed memory and would also add a line to plog.
    wyr_rq9v_log_deregistration();
    EXPECT_EQ(wyr_rq9v_log_check(), 0u);
    delete[] counters;
    size_t before = vmksim_LogText("rq9v").size();
    // The same pair of calls as before produces the same error, so the two routes for a message
    // can be compared.
    EXPECT_EQ(wyr_unregister_switch_hooks(), 0);
    EXPECT_EQ(wyr_unregister_switch_hooks(), -1);
    ASSERT_EQ(wyr_register_switch_hooks(&kHooks), 0);
    // Straight to the module's own log now; the gone counters are not read.
    EXPECT_NE(vmksim_LogText("rq9v").substr(before).find("No switch hooks currently registered"), std::string::npos);
    EXPECT_EQ(plog.lines.size(), printed);
    g_print = nullptr;
}

// ---- The hook table --------------------------------------------------------------------------------

TEST_F(Rq9v, ASecondTableIsRefusedAndTheFirstKeepsWorking)
{
    // The fixture has already registered kHooks, so even the same table is refused a second time.
    EXPECT_EQ(wyr_register_switch_hooks(&kHooks), -1);
    EXPECT_EQ(wyr_register_switch_hooks(nullptr), -1);
    wyr_link_rec_t link{};
    rq9v::wyr_call_link_change_hook(&link);
    // The link hook runs between "async 1" and "async 0", the bracket made by the table's
    // async_event slot.
    EXPECT_EQ(log.take_calls(), (std::vector<std::string>{"async 1", "link", "async 0"}));
    EXPECT_EQ(wyr_unregister_switch_hooks(), 0);
    // No table: the callers' empty-slot answers, and no bracket.
    wyr_switch_rec_t sw{};
    sw.switch_name = "dvs0";
    wyr_mac_update_t up{};
    wyr_port_state_t ps{};
    uint32_t len = 0;
    // The answer for an empty slot depends on the hook. Switch state, port state, port data and
    // the port count give -1, while a MAC update and a syslog message give 0 and so do not fail
    // their caller.
    EXPECT_EQ(rq9v::wyr_call_switch_state_hook(0, &sw), -1);
    EXPECT_EQ(rq9v::wyr_call_mac_update_hook(&up), 0);
    EXPECT_EQ(wyr_call_port_state_hook(0, &ps), -1);
    EXPECT_EQ(wyr_call_port_data_hook(0, 1, nullptr, &len), -1);
    EXPECT_EQ(rq9v::wyr_call_set_max_ports_hook(300), -1);
    EXPECT_EQ(rq9v::wyr_call_send_syslog_hook(1, "RIX", "x"), 0);
    EXPECT_EQ(wyr_packet_receive_hook_registered(), 0u);
    rq9v::wyr_call_link_change_hook(&link);
    EXPECT_TRUE(log.take_calls().empty());
    // A table without slot 12 still reaches the bracketed slots.
    wyr_switch_hooks_t no_async = kHooks;
    // With this slot empty the bracket is left out and the hook inside it still runs.
    no_async.async_event = nullptr;
    ASSERT_EQ(wyr_register_switch_hooks(&no_async), 0);
    EXPECT_EQ(rq9v::wyr_call_switch_state_hook(0, &sw), 0);
    EXPECT_EQ(log.take_calls(), (std::vector<std::string>{"switch 0 dvs0"}));
    // The table just used is a local of this test, so it is unregistered before it goes out of
    // scope and the fixture's table takes its place again.
    EXPECT_EQ(wyr_unregister_switch_hooks(), 0);
    ASSERT_EQ(wyr_register_switch_hooks(&kHooks), 0);
}

// ---- Client names ------------------------------------------------------------------------------------

TEST(Rq9vNames, LayerTwoDeviceOldDeviceAndInternalNames)
{
    struct Case {
        const char *name;
        uint32_t plessor, old, internal;
    };
    // The first kind is "_$none$l2" followed by nothing or by a number up to 8, in at most 30
    // characters; 9, 10 and "a" fail. The old kind is "l2" with one digit, as in "l27", or exactly
    // "L2VNS". The internal kind accepts whatever follows "_$none$l2", but "_$none$L2VNS" and
    // "Management" have to match in full.
    const Case cases[] = {
        {"_$none$l2", 1, 0, 1},
        {"_$none$l28", 1, 0, 1},
        {"_$none$l29", 0, 0, 1},
        {"_$none$l210", 0, 0, 1},
        {"_$none$l2a", 0, 0, 1},
        {"_$none$L2VNS", 0, 0, 1},
        {"_$none$L2VNSx", 0, 0, 0},
        {"_$none$l2000000000000000000000", 1, 0, 1},    // 30 characters
        {"_$none$l20000000000000000000000", 0, 0, 1},   // 31
        {"l27", 0, 1, 0},
        {"l2", 0, 0, 0},
        {"l271", 0, 0, 0},
        {"L2VNS", 0, 1, 0},
        {"L2VNSx", 0, 0, 0},
        {"Management", 0, 0, 1},
        {"Managementx", 0, 0, 0},
        {"vmnic0", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wyr_is_plessor(c.name), c.plessor);
        EXPECT_EQ(wyr_is_old_plessor(c.name), c.old);
        EXPECT_EQ(wyr_is_internal_port(c.name), c.internal);
    }
    // A null name is none of the three kinds, so callers may pass one without testing it first.
    EXPECT_EQ(wyr_is_plessor(nullptr), 0u);
    EXPECT_EQ(wyr_is_old_plessor(nullptr), 0u);
    EXPECT_EQ(wyr_is_internal_port(nullptr), 0u);
}

TEST(Rq9vNames, LongNamesKeepTheirHeadAndTail)
{
    std::string seventy;
    // The letters run through the alphabet, so the head and the tail of the shortened name can be
    // told apart.
    for (int i = 0; i < 70; i++) seventy += static_cast<char>('a' + i % 26);
    struct Case {
        std::string in;
        uint32_t n;
        std::string out;
        uint32_t written;
    };
    // The last 14 characters and three dots are kept, and the head gets n - 18. For n = 64 that is
    // 46 + 3 + 14 = 63 plus the terminator, and for n = 19 it is 1 + 3 + 14 = 18. At n = 18 no
    // head is left and the result is empty. A name of 17 characters still fits in 18 bytes
    // untrimmed, one of 18 does not.
    const Case cases[] = {
        {"vmnic0", 64, "vmnic0", 6},
        {seventy, 64, seventy.substr(0, 46) + "..." + seventy.substr(56), 63},
        {seventy, 19, seventy.substr(0, 1) + "..." + seventy.substr(56), 18},
        {seventy, 18, "", 0},
        {"eighteen-chars-xyz", 18, "", 0},
        {"seventeen-chars-x", 18, "seventeen-chars-x", 17},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in + " " + std::to_string(c.n));
        // Zeroed, so that the rows expecting an empty result read a terminated string whether or
        // not the call writes to the buffer.
        char out[80] = {};
        EXPECT_EQ(rq9v::wyr_trim_port_cname(c.in.c_str(), out, c.n), c.written);
        EXPECT_EQ(std::string(out), c.out);
    }
    char out[8];
    EXPECT_EQ(rq9v::wyr_trim_port_cname(nullptr, out, 8), 0u);
    // A size of zero leaves no room even for a terminator, so 0 is returned as for a null name.
    EXPECT_EQ(rq9v::wyr_trim_port_cname("x", out, 0), 0u);
}

}  // namespace
