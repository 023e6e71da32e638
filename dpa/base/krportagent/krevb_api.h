// What the port agent and the ECP session use of the EVB station: the uplink relay election and
// the virtual station interfaces of virtual ports.
#pragma once

#include <cstdint>

// 1 while edge virtual bridging is on, else 0; ECP reception drops what
// comes before.
int kr_evb_status_is_enabled(void);
int kr_evb_urp_cache_set(uint32_t ltl, uint32_t eligible);
int kr_vdp_URP_state_update(uint32_t ltl);
int kr_vdp_URP_enabled(uint32_t ltl);
int kr_vdp_URP_disabled(uint32_t ltl);
int kr_vdp_veth_detaching(uint32_t ltl, uint32_t segment, const uint8_t *mac);
int kr_vdp_URP_pc_member_update(uint32_t pc_ltl, uint32_t member_ltl, uint32_t op);
int kr_vdp_URP_init(void);
int kr_vdp_veth_comingup(uint32_t ltl, const char *vm_uuid, const char *vm_name);
