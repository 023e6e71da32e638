// Kernel-API calls the data path's kernel services need that the stand-in's
// main header does not have yet: receive-queue port filters on uplinks.
#pragma once

#include <cstdint>

#include "vmkapi.h"

// A receive-queue filter on an uplink that steers the frames of one port.
struct vmk_PortFilter {
    uint32_t portID;       // the port whose frames are steered
    uint32_t filterClass;
    uint32_t flags;
};

// Applies 'filter' on the uplink with host port id 'uplink'. VMK_BAD_PARAM for
// a null filter or uplink 0, VMK_EXISTS when the same filter is applied already.
VMK_API VMK_ReturnStatus vmk_PortApplyPortFilter(uint32_t uplink, const vmk_PortFilter *filter);
// Removes it again. VMK_NOT_FOUND when it is not applied.
VMK_API VMK_ReturnStatus vmk_PortRemovePortFilter(uint32_t uplink, const vmk_PortFilter *filter);

// Harness: the filters applied on 'uplink', in the order they were applied.
VMK_API uint32_t vmksim_PortFilterCount(uint32_t uplink);
VMK_API bool vmksim_PortFilterGet(uint32_t uplink, uint32_t index, vmk_PortFilter *filter);
