// What the per-port stored data calls of parts not built yet: the host's
// per-port configuration store (placeholders_opaque.cpp) and the host glue's
// announcement of every connected port (placeholders_host_switch.cpp). The
// part that builds one removes it here and declares it in its own header.
#pragma once

#include <cstdint>

// Reads the port's stored item into 'buffer', at most 'size' bytes / writes
// 'length' bytes as the item. The key is not used. 0, or -1.
int krplatform_get_port_data(const char *switch_name, void *device, const char *key, char *buffer, uint32_t size);
int krplatform_save_port_data(const char *switch_name, void *device, const char *key, const char *data,
                              uint32_t length);
// Sends the agent a port-up notification for every connected port. 0, or non-zero.
int dravik_notify_all_connected_ports(void);
