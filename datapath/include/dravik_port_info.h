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

// kr_dravik_port_info_t, 705 bytes packed, host byte order (little-endian),
// texts NUL-terminated in their fields; zero before it is filled.
constexpr uint32_t KR_DRAVIK_PORT_INFO_SIZE = 705;
constexpr size_t KR_DPI_PORT_TYPE = 0;        // 1 uplink, 2 virtual port
constexpr size_t KR_DPI_PORT_ID = 4;          // host port id
constexpr size_t KR_DPI_LTL = 8;
constexpr size_t KR_DPI_NAME = 12;            // NIC name / client name
constexpr uint32_t KR_DPI_NAME_SIZE = 64;
constexpr size_t KR_DPI_PG_NAME = 76;
constexpr uint32_t KR_DPI_PG_NAME_SIZE = 81;
constexpr size_t KR_DPI_DV_PORT_ID = 157;
constexpr size_t KR_DPI_ATTACH_STATUS = 161;
constexpr size_t KR_DPI_ATTACH_SENT = 165;
constexpr size_t KR_DPI_FLAGS2 = 169;         // uplink: second flag word; virtual: VM-info-set word
constexpr size_t KR_DPI_MORRIN_WADU = 173;    // uplinks only
constexpr size_t KR_DPI_DUPLEX = 177;         // uplinks only
constexpr size_t KR_DPI_SPEED = 181;          // Mb/s, uplinks only
constexpr size_t KR_DPI_LINK_STATE = 185;     // uplink: link state; virtual: enabled byte
constexpr size_t KR_DPI_OFFLOAD_FLAGS = 189;  // uplinks only
constexpr size_t KR_DPI_VLAN_BITMAP = 193;    // 4096 bits, uplinks only
constexpr uint32_t KR_DPI_VLAN_BITMAP_SIZE = 512;
static_assert(KR_DPI_NAME + KR_DPI_NAME_SIZE == KR_DPI_PG_NAME);
static_assert(KR_DPI_PG_NAME + KR_DPI_PG_NAME_SIZE == KR_DPI_DV_PORT_ID);
static_assert(KR_DPI_VLAN_BITMAP + KR_DPI_VLAN_BITMAP_SIZE == KR_DRAVIK_PORT_INFO_SIZE);

// The statistics record of 646: 8 u64 counters, then 9 u32 seconds (the last
// clear first, then each counter's last increase, 0 when never).
constexpr uint32_t KR_PD_PKTSTATS_SIZE = 100;
constexpr uint32_t KR_PD_PKTSTATS_COUNTERS = 8;
constexpr size_t KR_PD_PKTSTATS_TIMES = 64;
static_assert(KR_PD_PKTSTATS_TIMES + 4 * (KR_PD_PKTSTATS_COUNTERS + 1) == KR_PD_PKTSTATS_SIZE);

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
