// A portset class whose operations accept everything and unblock each port
// at its enable, for tests that send frames out of host ports.
#pragma once

#include "vmkapi_port.h"

namespace plain_portset {

inline VMK_ReturnStatus ok_ps(vmk_Portset *) { return VMK_OK; }
inline VMK_ReturnStatus ok_list(vmk_Portset *, vmk_PktList, vmk_PortID) { return VMK_OK; }
inline VMK_ReturnStatus ok_port(vmk_Portset *, vmk_PortID) { return VMK_OK; }
inline void no_port(vmk_Portset *, vmk_PortID) {}
inline VMK_ReturnStatus unblock(vmk_Portset *, vmk_PortID port) { return vmk_PortUnblock(port); }
inline VMK_ReturnStatus ok_update(vmk_Portset *, vmk_PortID, uint32_t, void *) { return VMK_OK; }
inline const vmk_PortsetOps kOps = {0,       ok_ps,   ok_list, ok_port, no_port, unblock, no_port, ok_update,
                                    nullptr, nullptr, nullptr, nullptr};
// The class's activation, for vmk_PortsetClassRegister.
inline VMK_ReturnStatus activate(vmk_Portset *ps) { return vmk_PortsetInstallOps(ps, &kOps); }

}  // namespace plain_portset
