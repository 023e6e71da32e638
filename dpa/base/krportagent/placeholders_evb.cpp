// The EVB station, not built yet. Each call logs that it is not built and
// answers as the station does with edge virtual bridging off: nothing to
// elect, nothing to associate. Tests watch them through kr_placeholder_hook.
#include <cstring>

#include "krevb_api.h"
#include "placeholders_hook.h"

// Off until the EVB agent is built; tests switch it on through the hook.
int kr_evb_status_is_enabled(void) { return kr_placeholder_call(__func__, 0); }
int kr_evb_urp_cache_set(uint32_t ltl, uint32_t eligible)
{
    return kr_placeholder_call(__func__, ltl > 47 ? 1 : 0, ltl, eligible);
}
int kr_vdp_URP_state_update(uint32_t ltl) { return kr_placeholder_call(__func__, 0, ltl); }
int kr_vdp_URP_enabled(uint32_t ltl) { return kr_placeholder_call(__func__, 0, ltl); }
int kr_vdp_URP_disabled(uint32_t ltl) { return kr_placeholder_call(__func__, 0, ltl); }
int kr_vdp_veth_detaching(uint32_t ltl, uint32_t segment, const uint8_t *)
{
    return kr_placeholder_call(__func__, 0, ltl, segment);
}
int kr_vdp_URP_pc_member_update(uint32_t pc_ltl, uint32_t member_ltl, uint32_t op)
{
    return kr_placeholder_call(__func__, 0, pc_ltl, member_ltl, op);
}
int kr_vdp_URP_init(void) { return kr_placeholder_call(__func__, 0); }
// Tests see whether a VM identity came with the port, and how long its texts were.
int kr_vdp_veth_comingup(uint32_t ltl, const char *vm_uuid, const char *vm_name)
{
    return kr_placeholder_call(__func__, 0, ltl, vm_uuid != nullptr, vm_name != nullptr,
                               vm_uuid != nullptr ? strlen(vm_uuid) : 0, vm_name != nullptr ? strlen(vm_name) : 0);
}
