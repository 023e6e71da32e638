// The host side of the switch as user space sees it: the port-information
// record of one uplink or virtual port (operation 428), rq9v's statistics of
// the packets the host refused (646, cleared by 647) and the sibling modules'
// copying of their log lines to the host log (587 reads it, 585 sets it).
//
// Locking: none. The record is a snapshot of the host port tables and the
// port table as they stand; a port changing meanwhile may mix old and new
// values.
#pragma once

#include <cstddef>
#include <cstdint>
#include "krdpa_contract.h"

// 428: fills 'rec' for uplink LTL 17-48 or virtual LTL 49-560 from the host
// port tables. 0 filled; -1 not filled (an LTL of no such port, a port-table
// entry not in use, a port missing from its host table, or no record).
int kr_get_dravik_port_info(uint32_t ltl, void *rec);
// 646: 0, or 1 without a record.
int kr_get_pd_pktstats(uint32_t arg, void *rec);
// 647: zeroes the counters and times and records the time of the clear. 0.
int kr_clear_pd_pktstats(uint32_t arg);
// 587: u32 out, 1 when both rq9v and plessor copy their log lines to the
// host log, else 0. 0, or 1 without a buffer.
int kr_get_pd_logging(uint32_t arg, void *out);
// 585: u32 in, 0 off, else on, handed to plessor and then to rq9v. 0, or 1
// without a buffer.
int kr_set_pd_logging(uint32_t arg, const void *in);
