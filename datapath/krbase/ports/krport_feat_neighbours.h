// What the port settings call of other subsystems: the overlay's and the
// service insertion's reaction to a port's administrative state, and the
// syslog notification (krnotify_senders.cpp).
#pragma once

#include <cstdint>

// Built: the overlay's port-state setter (kr_lisp_set_lisp_port_state, krlisp.h).
#include "krlisp.h"
// Built: the layer-3 service interfaces' port-state hook
// (kr_vns_sdp_set_port_state, krsdp_l3.h).
#include "krsdp_l3.h"

// Notification 8: severity, tag (49 characters kept) and the formatted text.
void kr_datapath_syslog_print(uint32_t severity, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
