// What the packet contexts and the scheduler call of parts not built yet, as
// they call them: the pipeline's own stages. Each is a placeholder
// (one file per subsystem) until its part is built; the part that builds one
// declares it in its own header and removes it here (the built frame-path
// parts' headers are included below for the callers of this header).
#pragma once

#include <cstdint>

#include "krpacket.h"
#include "krgroup.h"
#include "krparse.h"
#include "krsched_cache.h"
#include "krporttable.h"

// ---- Packet pipeline, frame path: the stages, each in its own header ----------------------------
#include "krport_ingress.h"
#include "krl2_lookup.h"
#include "krflood.h"
#include "krport_egress.h"
#include "krport_egress_list.h"

// ---- IP snooping and address tracking: ARP input, built (krarp.h) ------------------------------------
#include "krarp.h"
