// The host's distributed-switch event library and its host facts, as the
// agent links them: events of distributed ports read from the host's event
// socket, and the host's memory, processors and VMkernel interface addresses
// asked of the host. The host root is vmkdev's ($KR_HOST_ROOT, else
// /tmp/kr-host-<uid>).
#pragma once

#include <cstdint>

enum : uint32_t {
    DVSEVENT_PORT_VMOTION_IN = 1001,    // a port is about to move to this host
    DVSEVENT_PORT_VMOTION_OUT = 1002,   // ... away from it
};

struct DVSEvent;

// Connects to the host's event socket; the descriptor (select() says readable
// when an event waits) in '*fd'. 0, or -1 with '*fd' -1.
int DVSEvent_Register(int *fd);
// Reads one event (waits for it). 0 with '*event' to free, or -1 (the host
// went away, or a partial record).
int DVSEvent_GetMsg(int fd, DVSEvent **event);
uint32_t DVSEvent_Type(const DVSEvent *event);
uint32_t DVSEvent_PortId(const DVSEvent *event);
// The switch's 16-byte UUID.
const uint8_t *DVSEvent_DvsUUID(const DVSEvent *event);
void DVSEvent_Free(DVSEvent *event);
// Closes the descriptor. 0, or -1 for a descriptor below 0.
int DVSEvent_Unregister(int fd);

// The IPv4 address (host order) of a VMkernel interface, as the host records
// it ("vmknic-ip"). 0, or -1 when the host has none or cannot be asked.
int DVSMisc_GetVmknicIpv4Addr(const char *vmknic, uint32_t *addr);
int DVSMisc_GetMemorySize(uint64_t *bytes);
int DVSMisc_GetCpuPackages(uint32_t *packages);
int DVSMisc_GetCpuCores(uint32_t *cores);

// One command on the host's control socket: its answer after the "ok" line
// in 'out'. 0, or -1 (no host, or an answer other than ok). For the host's
// command-line stand-ins.
int DVSMisc_HostCommand(const char *command, char *out, unsigned size);
