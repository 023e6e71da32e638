// What the control interfaces (notification senders, in-band ports) call of
// subsystems not built yet: the IP database's attach hook (a placeholder in
// placeholders_ipsnoop.cpp until its subsystem builds it). The tunnel
// module's in-band MAC forwarders are in krstun_hooks.h.
#pragma once

#include <cstdint>

// Learns or forgets the addresses kept for the port of a 457-byte attach
// record; called only once the attach notification was queued.
void kr_ipdb_attach_notify(const uint8_t *record);

#include "krstun_hooks.h"
