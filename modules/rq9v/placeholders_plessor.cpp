// PLACEHOLDERS for what rq9v imports from plessor, until the layer-2 device
// module is built (its build deletes this file and links rq9v with plessor).
// The switch needs its nine device ports to come up, so these connect and
// disconnect them with the slot names plessor gives them; the frames the
// switch delivers to them are dropped, as no device exists to read them.
#include <atomic>
#include <cstdio>

#include "plessor_imports.h"
#include "rq9v_internal.h"

namespace {

constexpr uint32_t kSlots = 9;
std::atomic<uint32_t> g_slot_port[kSlots];
std::atomic<vmk_Portset *> g_slot_ps[kSlots];
std::atomic<bool> g_said{false};

void say_not_built(const char *function)
{
    if (!g_said.exchange(true))
        RQ9V_LOG(kr_debug_print_wyr_portset, rq9v::DBG_ERR, "%s: not built yet (layer-2 device ports drop their frames)\n",
                 function);
}

}  // namespace

uint32_t plessor_add_device(vmk_Portset *ps, char *client_name)
{
    say_not_built(__func__);
    for (uint32_t i = 0; i < kSlots; i++) {
        if (g_slot_port[i].load() != 0) continue;
        char name[32];
        snprintf(name, sizeof name, "%s%u", RQ9V_L2_PREFIX, i);
        static const uint8_t zero[6] = {};
        vmk_PortID id = 0;
        if (vmk_PortsetConnectPort(ps, name, zero, nullptr, nullptr, &id) != VMK_OK) return 0;
        g_slot_ps[i].store(ps);
        g_slot_port[i].store(id);
        if (client_name != nullptr) snprintf(client_name, 32, "%s", name);
        return id;
    }
    return 0;
}

int plessor_remove_device(const char *portset, uint32_t port, uint32_t locked)
{
    say_not_built(__func__);
    for (uint32_t i = 0; i < kSlots; i++) {
        if (port == 0 || g_slot_port[i].load() != port) continue;
        vmk_Portset *ps = g_slot_ps[i].load();
        if (locked == 1) {
            vmk_PortsetDisconnectPort(ps, port);
        } else if (vmk_PortsetAcquireByPortID(port, VMK_PORTSET_MUTABLE, &ps) == VMK_OK) {
            vmk_PortsetDisconnectPort(ps, port);
            vmk_PortsetRelease(ps);
        }
        (void)portset;
        g_slot_port[i].store(0);
        return 0;
    }
    return 0;
}
