// The VLAN-overlap ("multi-pipe") check: a VLAN that two separate uplinks or
// port channels of one supervisor's interface cache both carry is a second
// path to the physical network. Each overlap found is kept in a list on one
// of the two ports' interface nodes (the holder), keyed by the other port's
// LTL, with the VLANs both were found carrying; every five seconds the lists
// are turned into one "VLAN_MISCONFIG" syslog per pair and freed. Advisory
// only: nothing is programmed.
//
// Locking: none; the agent's main thread only.
#pragma once
#include <cstdint>

#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "mts.h"

struct kr_mempool_t;

// Entries of every overlap list: the entry header and a 4096-bit VLAN set.
// Created with the supervisor records.
extern kr_mempool_t *kr_ltl_vlan_overlap_mempool;
constexpr uint32_t KR_VLAN_OVERLAP_ENTRY_SIZE = KR_INT32_ENTRY_HDR_SIZE + sizeof(bmp4096_t);

// The check of a VLAN set being made forwarding on 'ltl' by the sender of
// 'msg'. Only op 1 on an uplink or a port channel is checked. 0; -1 for a
// missing message or set, a sender without a valid MAC or without a record.
int kr_vlan_list_check_and_syslog_multi_pipes(mts_msg_t *msg, const bmp4096_t *vlans, uint32_t ltl, uint32_t op);
// The check of one VLAN against the interface cache of 'record'. 0.
int kr_vlan_check_and_syslog_multi_pipes(uint32_t vlan, kr_mac_t mac, dov_info *record);

// One syslog per overlap still carried, for every holder of every supervisor
// that completed its insertion; the lists are freed.
void kr_process_vlan_overlap_info(void);
// The same for one holder node of 'record'.
void kr_process_ltl_vlan_overlap_info(dov_info *record, intf_cache *node);

// Frees the node's overlap list (entries and head) and clears its pointer.
void kr_cleanup_ltl_vlan_overlap_info(intf_cache *node);
// The same for every uplink and port-channel node of the supervisor.
void kr_cleanup_vlan_overlap_info(dov_info *record);
