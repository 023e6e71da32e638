// Port security, port blocking and per-port feature switches: the settings
// other parts of the data path obey (the MAC table learns, ages and reports
// secure addresses; the stages drop a blocked port's traffic and apply loop
// detection and flood blocking), and the syslog warnings for virtual ports
// whose features do not work together.
//
// "Bad port" below: an LTL above 568, no port table, or an entry not in use.
//
// Locking: portblock_mask changes only under the entry's portblock_lock
// (write); the frame path and operation 562 read it without the lock. The
// other settings are written in the agent's call context and read without a
// lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krporttable.h"
#include "krdpa_contract.h"

// portsec_flags bits: KR_PSEC_* of the call contract.
// What a port's security settings are after creation and after a reset.
constexpr uint8_t KR_PSEC_FLAGS_DEFAULT = KR_PSEC_AGING_TYPE1 | KR_PSEC_AGING_OFF;

// kr_dis_loop_cfg_t, 24 bytes (operations 664, 665; the entry's dis_loop_cfg).
static_assert(KR_PORT_DIS_LOOP_CFG_SIZE == 24);
constexpr size_t KR_DIS_LOOP_PROTOCOLS_OFF = 0;   // u32; 0 = loop detection not disabled

// ---- Operations --------------------------------------------------------------------------------

// 217 to 221 change nothing while port security is off (answer 0).
int kr_set_clear_ps_enable(uint32_t ltl, const void *buf);          // 217
int kr_set_clear_ps_dsm(uint32_t ltl, const void *buf);             // 218
int kr_set_ps_max_sec_addr_port(uint32_t ltl, const void *buf);     // 219
int kr_set_ps_aging_time_type_dyn_sec_addr_port(uint32_t ltl, const void *buf);   // 220
int kr_ps_enable_disable_sticky_sec_addr_port(uint32_t ltl, const void *buf);     // 221
// 222: the 84-byte record; 'arg' carries the view bits of the native VLAN.
// 4 for a bad port or port security off.
int kr_get_port_sec_info(uint32_t arg, void *buf);
// 229: flushes the secure MACs of every bridge domain; with 'arg' 0 also
// resets every port's security settings. The buffer is not read.
int kr_psec_init(uint32_t arg, const void *buf);
// 287: u32 out, the aging time. 4 for a bad port, security off, aging off or sticky.
int kr_get_secure_port_timeout(uint32_t ltl, void *buf);
// 560 / 561 / 562: 0 also for a bad LTL (entries not in use included).
int kr_portblock_set(uint32_t ltl, const void *buf);
int kr_portblock_clear(uint32_t ltl, const void *buf);   // reason 0xFFFFFFFF clears all
int kr_portblock_get(uint32_t ltl, void *buf);
int kr_set_port_uufb_override(uint32_t ltl, const void *buf);   // 644: virtual ports, 6, 16
int kr_get_port_dis_loop_cfg(uint32_t ltl, void *buf);          // 664
int kr_set_port_dis_loop_cfg(uint32_t ltl, const void *buf);    // 665: virtual ports, 6, 16
int kr_multi_mac_set_interface(uint32_t ltl, const void *buf);  // 735
int kr_multi_mac_get_interface(uint32_t ltl, void *buf);        // 739

// ---- Functions for the rest of the data path -----------------------------------------------------

// Bit 0 of portsec_flags; 0 for a bad port.
int kr_is_port_secure(uint32_t ltl);
// The same for an entry the caller has looked up.
inline bool kr_port_entry_is_secure(const kr_port_entry_t *e)
{
    return (kr_word_get(e->portsec_flags) & KR_PSEC_ENABLED) != 0;
}
// Copies portsec_flags; nothing for a bad port or a null 'out'.
void kr_get_portsec_flags(uint32_t ltl, uint8_t *out);
// Reason 0 to 31: sets / clears its bit; other reasons change nothing
// (disable: 0xFFFFFFFF clears every reason). Take portblock_lock.
constexpr uint32_t KR_PORTBLOCK_ALL = 0xFFFFFFFF;
void krportblock_enable(kr_port_entry_t *entry, uint32_t reason);
void krportblock_disable(kr_port_entry_t *entry, uint32_t reason);
// 1 when any reason is set, read without the lock. Inline: flooding asks it
// for every candidate port.
inline uint32_t krportblock_is_enabled(kr_port_entry_t *entry)
{
    if (entry == nullptr) return 0;
    return __atomic_load_n(&entry->portblock_mask, __ATOMIC_RELAXED) != 0 ? 1 : 0;
}
// Operation 665 with an all-zero record, also for an entry no longer valid
// (port destruction): the host's count of such ports loses the port.
void kr_clear_port_dis_loop_cfg(kr_ltl_t ltl);
// The syslog warnings of a virtual port whose features conflict.
void check_n_syslog_feature_conflict(kr_port_entry_t *entry);
