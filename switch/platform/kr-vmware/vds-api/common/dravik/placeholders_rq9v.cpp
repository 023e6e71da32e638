// PLACEHOLDERS for what the module imports from rq9v, until rq9v is built.
// The processor getters answer what the host says; the hook table is kept
// the way rq9v keeps it, so that a second registration is refused.
#include "dravik.h"
#include "kr_placeholders.h"

static const wyr_switch_hooks_t *registered_hooks = nullptr;

int wyr_register_switch_hooks(const wyr_switch_hooks_t *hooks)
{
    int rc = (int)kr_placeholder_call("wyr_register_switch_hooks");
    if (rc != 0) return rc;
    if (hooks == nullptr || registered_hooks != nullptr) return -1;
    registered_hooks = hooks;
    return 0;
}

int wyr_unregister_switch_hooks(void)
{
    int rc = (int)kr_placeholder_call("wyr_unregister_switch_hooks");
    if (rc != 0) return rc;
    if (registered_hooks == nullptr) return -1;
    registered_hooks = nullptr;
    return 0;
}

void wyr_rq9v_log_registration(const wyr_logreg_t *) { kr_placeholder_call("wyr_rq9v_log_registration"); }
void wyr_rq9v_log_deregistration(void) { kr_placeholder_call("wyr_rq9v_log_deregistration"); }

uint32_t wyr_get_cpucnt(void)
{
    KR_PLACEHOLDER_NOTE_ONCE("wyr_get_cpucnt");
    return vmk_NumPCPUs();
}

void wyr_get_cpuid(uint32_t *cpu)
{
    KR_PLACEHOLDER_NOTE_ONCE("wyr_get_cpuid");
    if (cpu != nullptr) *cpu = vmk_PCPUGetCurrent();
}

int wyr_set_dvs_host_status(uint32_t status, const char *text)
{
    std::string detail = std::to_string(status) + " " + (text != nullptr ? text : "");
    return (int)kr_placeholder_call("wyr_set_dvs_host_status", detail.c_str());
}

// No helper world exists yet: nothing is queued, so the caller keeps its data.
int wyr_submit_helper_request(void (*)(void *), void *, const char *)
{
    int rc = (int)kr_placeholder_call("wyr_submit_helper_request");
    return rc != 0 ? rc : -1;
}

// rq9v's lock-count hook does nothing; on the hot path it keeps no call record.
void wyr_platform_incr_rq9_lock_count(int, const char *, int) { KR_PLACEHOLDER_NOTE_ONCE("wyr_platform_incr_rq9_lock_count"); }

// The lock domain rq9v exports; invalid (no rank checks) until rq9v is built.
extern "C" vmk_LockDomainID kr_dp_lock_class;
vmk_LockDomainID kr_dp_lock_class = VMK_LOCKDOMAIN_INVALID;

// No port map exists yet, so no handle can be held.
void kr_platform_assert_portmap_lock(void) { KR_PLACEHOLDER_NOTE_ONCE("kr_platform_assert_portmap_lock"); }

// The headroom the host reserves on a virtual port.
int kr_platform_set_headroom_on_veth(void *port, uint32_t headroom)
{
    std::string detail = (port != nullptr ? std::to_string(*static_cast<uint32_t *>(port)) : std::string("none")) +
                         " " + std::to_string(headroom);
    return port != nullptr ? (int)kr_placeholder_call("kr_platform_set_headroom_on_veth", detail.c_str()) : 1;
}

int kr_platform_get_headroom_on_veth(void *port, uint32_t *headroom)
{
    int rc = (int)kr_placeholder_call("kr_platform_get_headroom_on_veth");
    if (port == nullptr || headroom == nullptr) return 1;
    if (rc == 0) *headroom = 0;
    return rc;
}

// Lists are scheduled as lists from load.
uint32_t wyr_do_packet_list = 1;

int kr_strip_packet(vmk_PktHandle *, uint32_t count)
{
    return (int)kr_placeholder_fail("kr_strip_packet", -1, std::to_string(count).c_str());
}
