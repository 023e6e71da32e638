// The module's internal ports re-addressed when its slot or domain changes.
//
// Locking: none; the agent's main thread only.
#pragma once
#include <cstdint>

int kr_card_change_address(uint32_t index, uint32_t ltl, uint32_t vlan);
int kr_card_change_notify_inband(void);
int kr_card_change_notify_aipc(void);
int kr_card_change_notify_span(void);
int kr_card_change_notify_inband_ps(void);
int kr_card_change_notify_sdp(void);
int kr_card_change_notify_userdpa(void);
void kr_rix_update_slot_id(uint32_t slot);
int process_card_domain_id_change(const void *payload);

// The LACP agent's port numbers follow the slot.
void kr_lacp_utils_update_port_num(uint32_t slot);
