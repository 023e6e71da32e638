// The tunnel module as the layer-3 control profile test starts it, apart from
// the data path's headers, whose names its own collide with.
#include <cstring>
#include <string>

#include "stun_internal.h"

namespace switchdata_test {

void stun_peer_start()
{
    stun_module.moduleID = vmk_ModuleCurrentID;
    stun_info.lock = nullptr;
    stun_init_info();
}

void stun_peer_stop() { stun_cleanup_info(); }

std::string stun_peer_l3_if()
{
    char name[STUN_L3_IF_SIZE];
    memcpy(name, stun_info.l3ControlIf, sizeof name);
    name[sizeof name - 1] = '\0';
    return name;
}

size_t stun_peer_l3_if_max() { return STUN_L3_IF_SIZE - 1; }

}  // namespace switchdata_test
