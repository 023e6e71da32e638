// The per-port items a supervisor sends with a virtual port's features:
// the feature switches, service insertion, security group tag, multi-MAC
// capability and LISP setting.
//
// Locking: none; the agent's main thread only.
#pragma once
#include <cstdint>

#include "krport_item.h"

extern uint32_t kr_debug_print_krportiscsimultipathenable_cache;
extern uint32_t kr_debug_print_krportl3vnservice_cache;
extern uint32_t kr_debug_print_krportwqs_cache;
extern uint32_t kr_debug_print_krportmmc_cache;

extern const kr_port_item_t kr_port_sgt_item;
extern const kr_port_item_t kr_port_multi_mac_capable_item;
