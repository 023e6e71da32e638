// Neighbours of the data-path module that are not built yet, as the module
// calls them. Each is a placeholder in one file per subsystem: it logs once
// that it is not built yet and answers 0 (or, for a getter, the host's own
// answer; or its failure code when it cannot do its job) unless a test asked
// for another result. Calls are recorded only while a test has switched
// recording on, so that a long-running host keeps nothing per call. The
// subsystem that builds a neighbour deletes its placeholder file and its
// group below, and declares the real function in its own header.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "vmkapi.h"

// ---- Test control of the placeholders -----------------------------------------

// The result the placeholder 'function' gives from now on (0 unless set).
void kr_placeholder_set_result(const char *function, int64_t result);
// The result a test set for 'name' (a placeholder, or a second answer of
// one, such as the MAC it copies), else 'otherwise'; records no call.
int64_t kr_placeholder_result(const char *name, int64_t otherwise);
// Every placeholder answers 0 again and the call record is emptied (recording
// stays as it was).
void kr_placeholder_reset(void);
// Calls are recorded from now on ('on') or no longer (off, as at start); the
// record so far stays until the next reset.
void kr_placeholder_record(bool on);
// Whether 'function' has run as a placeholder in this process: false once its
// subsystem is built (tests leave it out of what they expect then).
bool kr_placeholder_known(const char *function);
// The placeholders called while recording since the last reset, in call order.
std::vector<std::string> kr_placeholder_calls(void);
// The arguments recorded for those calls of 'function', in call order.
std::vector<std::string> kr_placeholder_details(const char *function);
// Records a call of 'function' while recording is on (logging once that it
// is not built), with its arguments as text when given, and gives its result.
// Used by the placeholder files only.
int64_t kr_placeholder_call(const char *function, const char *detail = nullptr);
// The same line for a placeholder on a hot path, without a call record.
void kr_placeholder_note(const char *function);
// kr_placeholder_note once per process, for placeholders called per frame.
#define KR_PLACEHOLDER_NOTE_ONCE(name)                                                  \
    do {                                                                                \
        static std::atomic<bool> said_{false};                                          \
        if (!said_.load(std::memory_order_relaxed) &&                                  \
            !said_.exchange(true, std::memory_order_relaxed))                           \
            kr_placeholder_note(name);                                                  \
    } while (0)
// As kr_placeholder_call, but gives 'failure' (the neighbour's failure code)
// unless a test set a result.
int64_t kr_placeholder_fail(const char *function, int64_t failure, const char *detail = nullptr);

// ---- Subsystem 2, packet pipeline (data-path start and stop) -----------------------

// Built: the data path's start and stop (krdatapath.h).
#include "krdatapath.h"


// ---- Subsystem 3, port table and port channels ---------------------------------------
// Built: the port table (krporttable.h) and the card record (krcard.h).
#include "krcard.h"
#include "krporttable.h"

// Load balancing (kr_init_bem_tbl, kr_set_bndl_hash_sel): krpc_loadbal.h.
#include "krpc_loadbal.h"
// Built: the table dumps (krdump.h).
#include "krdump.h"
// A port's MAC (kr_set_port_mac_addr): krport_macmove.h. Its pinned
// sub-group (kr_clear_pinned_sgid): krpc_pinning.h.
#include "krpc_pinning.h"
#include "krport_macmove.h"
// Built: the LACP table's reset (krlacp.h).
#include "krlacp.h"

// ---- Subsystem 5, this module's own parts still to come --------------------------------
// The uplink timer and the port state handler.

// Built: the packet capture log (krpktlog.h).
#include "krpktlog.h"

// The host path hands frames over one by one (old) or as lists (new).
void kr_platform_sched_old(void);
void kr_platform_sched_new(void);
// The single-packet scheduler (kr_datapath_sched): krsched_single.h.
#include "krsched_single.h"

// ---- Subsystem 6, rq9v ---------------------------------------------------------------------
// Built: rq9v's exports (rq9v.h).
#include "rq9v.h"

// ---- Subsystem 8, plessor -------------------------------------------------------------------
// Built: plessor's exports (plessor.h).
#include "plessor.h"

// ---- Subsystem 15, port and host opaque data --------------------------------------------------

// Built: a port's opaque data (krpod.h).
#include "krpod.h"
// Built: the switch and host texts, the port profiles and the port VLAN
// programming (krswitchdata.h).
#include "krswitchdata.h"
// Built: the host opaque data (krhost_od.h).
#include "krhost_od.h"
// Built: the host and port data storage and its helper-world jobs (krhostdata.h).
#include "krhostdata.h"

// ---- Subsystem 21, overlay encapsulation -------------------------------------------------------

// Built: the overlay's frame, its VTEP lists and its encapsulation
// interfaces, whose detach notice the host port-state hook calls (krlisp.h).
#include "krlisp.h"

// ---- Subsystem 22, IP snooping and address tracking -------------------------------------------

// Built: the IP database (kripdb.h), the security-group tags (krwqs.h), DHCP
// snooping's state (krdhcps.h) and its binding table (krdhcps_binding_table.h).
#include "kripdb.h"
#include "krwqs.h"

// ---- Subsystem 24, service insertion data path ------------------------------------------------

// Built: the detach notice of the layer-3 service interfaces (krsdp_l3.h).
#include "krsdp_l3.h"
