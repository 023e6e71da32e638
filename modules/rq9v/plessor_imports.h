// What rq9v calls of the layer-2 device module plessor.
#pragma once

#include <cstdint>

#include "vmkapi_port.h"

extern "C" {
// Connects the first free device slot as a port of the portset and writes its
// client name into 'client_name' (32 bytes): the new port's id, or 0.
uint32_t plessor_add_device(vmk_Portset *ps, char *client_name);
// Disconnects the slot of 'port' ('portset' is the switch's name; 'locked' is
// 1 when the caller holds the portset). 0.
int plessor_remove_device(const char *portset, uint32_t port, uint32_t locked);
}
