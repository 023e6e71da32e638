/*
 * Runs rq9v and plessor inside the test program and records what rq9v tells the data path. The
 * hooks are plain functions, so they reach the running test's HookLog through g, which SetUp sets
 * before a module starts and TearDown clears last. Hooks that write the log's records hold its
 * mutex; add() takes the same mutex, which is not recursive, so a hook calls add() before it
 * locks. What the hooks answer comes from fields that a test sets beforehand.
 */
#include "rq9v_test_util.h"

#include "plessor.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace rq9v_test {

HookLog *g = nullptr;

namespace {

// A host root of this program's own: test programs run side by side, and the
// host keeps files (properties, logs) below its root.
struct OwnRoot {
    // Stays empty when no directory could be made; the host's root is then left as it was and
    // nothing is removed at exit.
    std::string dir;
    OwnRoot()
    {
        // An array and not a literal pointer, because mkdtemp writes the chosen name over the X
        // characters.
        char tmpl[] = "/tmp/rq9v-test-XXXXXX";
        if (mkdtemp(tmpl) != nullptr) dir = tmpl;
        if (!dir.empty()) vmksim_SetRoot(dir.c_str());
    }
    ~OwnRoot()
    {
        // With an error code, remove_all reports a failed removal here and does not throw out of
        // the destructor.
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
} g_own_root;

int switch_state(uint32_t state, wyr_switch_rec_t *rec)
{
    g->add("switch " + std::to_string(state) + " " + rec->switch_name);
    std::lock_guard<std::mutex> l(g->m);
    // The data is bounded by data_len and need not be terminated, so it is read with strnlen; a
    // null pointer is recorded as empty text.
    std::string data = rec->data != nullptr ? std::string(rec->data, strnlen(rec->data, rec->data_len)) : "";
    g->switch_recs.push_back(std::to_string(state) + " " + rec->switch_name + " " + rec->switch_uuid + " " + data);
    return g->switch_result;
}
int host_state(uint32_t state, wyr_host_rec_t *rec)
{
    g->add("host " + std::to_string(state));
    std::lock_guard<std::mutex> l(g->m);
    g->host_states.push_back(std::to_string(state) + " " + std::string(rec->data, strnlen(rec->data, rec->data_len)));
    return g->data_result;
}
int port_state(uint32_t state, wyr_port_state_t *rec)
{
    g->add("port " + std::to_string(state));
    // Read before in_port_hook runs, so the recorded type is the one rq9v called with. The test's
    // hook runs without the log's mutex and may therefore use the log's own methods.
    uint32_t type = wyr_get_curr_hdl_type(rec->port_id);
    if (g->in_port_hook) g->in_port_hook(state, rec);
    std::lock_guard<std::mutex> l(g->m);
    g->states.push_back(*rec);
    g->hdl_types.push_back(type);
    return g->port_result;
}
// Operations 0, 3, 6 and 9 ask for a length, and 1, 4, 7, 10 and 11 have a value written into
// their buffer. Operations 2, 5, 8 and 12 bring text bounded by *len, and 13 brings a terminated
// string.
int port_data(uint32_t op, uint32_t port, void *data, uint32_t *len)
{
    g->add("data " + std::to_string(op));
    std::lock_guard<std::mutex> l(g->m);
    std::string detail = std::to_string(op) + " " + std::to_string(port);
    if (op == 13 && data != nullptr) detail += " " + std::string(static_cast<const char *>(data));
    if ((op == 2 || op == 5 || op == 8 || op == 12) && data != nullptr)
        detail += " " + std::string(static_cast<const char *>(data), strnlen(static_cast<const char *>(data), *len));
    if (op == 0 || op == 3 || op == 6 || op == 9) *len = g->data_len;
    // Skipped for an empty buffer. snprintf cuts the text to fit: with *len at 8 the buffer gets
    // "value o" and the terminator.
    if ((op == 1 || op == 4 || op == 7 || op == 10 || op == 11) && data != nullptr && *len > 0)
        snprintf(static_cast<char *>(data), *len, "value of op %u", op);
    g->data_ops.push_back(detail);
    return g->data_result;
}
void link_change(wyr_link_rec_t *rec)
{
    g->add("link");
    std::lock_guard<std::mutex> l(g->m);
    g->links.push_back(*rec);
}
int notify_up(wyr_mac_update_t *rec)
{
    g->add("up");
    std::lock_guard<std::mutex> l(g->m);
    g->macs.push_back(*rec);
    return 0;
}
int veth_recv(uint32_t, void *pkt, uint32_t)
{
    std::lock_guard<std::mutex> l(g->m);
    g->per_packet++;
    // A refused frame is counted but not kept, so it stays with rq9v.
    if (g->list_result != 0) return g->list_result;
    vmk_PktListAppendPkt(&g->kept, static_cast<vmk_PktHandle *>(pkt));
    return 0;
}
int list_receive(uint32_t port, void *list, uint32_t kind)
{
    // The handle type is part of the text, so a test that compares calls checks it as well.
    g->add("list " + std::to_string(kind) + " " + std::to_string(wyr_get_curr_hdl_type(port)));
    if (g->in_list_hook) g->in_list_hook(port);
    std::lock_guard<std::mutex> l(g->m);
    if (g->list_result == 0) vmk_PktListAppend(&g->kept, static_cast<vmk_PktList>(list));
    return g->list_result;
}
// Adds nothing to calls, so a status request does not disturb a compared sequence.
void port_status(uint32_t, uint32_t *admin, uint32_t *link)
{
    *admin = g->admin_state;
    *link = 1;
}
void send_syslog(uint32_t severity, const char *tag, const char *text)
{
    std::lock_guard<std::mutex> l(g->m);
    g->syslogs.push_back(std::to_string(severity) + " " + tag + " " + text);
}
uint32_t port_query(uint32_t port, void *query, uint32_t len)
{
    // Logs the length but does not check it, so the query buffer must be at least a
    // wyr_port_query_t.
    g->add("query " + std::to_string(port) + " " + std::to_string(len));
    static_cast<wyr_port_query_t *>(query)->uplink_count = 2;
    return 0;
}
int async_event(uint32_t v)
{
    g->add("async " + std::to_string(v));
    return 0;
}
void zero_mac(uint32_t) { g->add("zero mac"); }
void non_zero_mac(uint32_t) { g->add("mac"); }
uint32_t set_max(int32_t n)
{
    g->add("max " + std::to_string(n));
    return g->max_ports_result;
}

}  // namespace

// Filled by position; slot 0 is the one left empty.
const wyr_switch_hooks_t kHooks = {nullptr,     switch_state, host_state,  port_state, port_data,    link_change,
                                   notify_up,   veth_recv,    list_receive, port_status, send_syslog, port_query,
                                   async_event, zero_mac,     non_zero_mac, set_max};

void Rq9vTest::SetUp()
{
    vmk_PktListInit(&log.kept);
    g = &log;
    vmksim_ModuleSetName(vmk_ModuleCurrentID, "rq9v");
    // plessor's devices become the switch's device ports.
    ASSERT_EQ(plessor_module_start(), 0);
    ASSERT_EQ(rq9v_module_start(), 0);
    // A fixture that wants rq9v without hooks has to clear this before SetUp runs, for instance in
    // its constructor.
    if (hooks_registered) {
        ASSERT_EQ(wyr_register_switch_hooks(&kHooks), 0);
    }
}

void Rq9vTest::TearDown()
{
    // TearDown runs after the test body has ended, so functions that captured its locals must go
    // before destroying the portsets calls the hooks again.
    log.in_port_hook = nullptr;
    log.in_list_hook = nullptr;
    for (const std::string &ps : vmksim_Portsets()) vmksim_PortsetDestroy(ps);
    // Failures that a test left armed must not reach the stops below.
    vmksim_FailClear();
    vmk_PktListReleaseAllPkts(&log.kept);
    if (hooks_registered) {
        EXPECT_EQ(wyr_unregister_switch_hooks(), 0);
    }
    EXPECT_EQ(rq9v_module_stop(), 0);
    EXPECT_EQ(plessor_module_stop(), 0);
    EXPECT_EQ(vmksim_PktLiveCount(), 0u);
    wyr_scheduler_per_packetlist();
    wyr_rq9v_log_deregistration();
    g = nullptr;
}

// Needs portset dvs0. A null dvport gives the port an empty id, and virtual NICs alone get a VM
// UUID.
vmk_PortID Rq9vTest::port(vmksim_PortKind kind, const char *name, uint8_t last, bool up, const char *dvport)
{
    vmksim_PortSpec desc;
    desc.kind = kind;
    desc.clientName = name;
    desc.mac[1] = 0x50;
    desc.mac[5] = last;
    desc.dvPortID = dvport != nullptr ? dvport : "";
    if (kind == VMKSIM_PORT_VNIC) desc.vmUUID = "4211aa";
    vmk_PortID id = 0;
    EXPECT_EQ(vmksim_PortCreate("dvs0", desc, &id), VMK_OK);
    if (up) {
        EXPECT_EQ(vmksim_PortConnect(id), VMK_OK);
        EXPECT_EQ(vmksim_PortEnable(id), VMK_OK);
    }
    return id;
}

// Takes the calls out of the log, so a second use returns just what came in between. The filter
// matches "async" at the start of a call.
std::vector<std::string> Rq9vTest::plain_calls()
{
    std::vector<std::string> out;
    for (const std::string &c : log.take_calls())
        if (c.rfind("async", 0) != 0) out.push_back(c);
    return out;
}

std::vector<uint8_t> frame(uint8_t fill, size_t len) { return std::vector<uint8_t>(len, fill); }

// The whole frame is mapped. The packet must be handed on or released, or the live count in
// TearDown fails.
vmk_PktHandle *packet(uint8_t fill, size_t len)
{
    std::vector<uint8_t> f = frame(fill, len);
    return vmksim_PktCreate(f.data(), static_cast<uint32_t>(len), static_cast<uint32_t>(len), 0);
}

}  // namespace rq9v_test
