// What the tunnel module imports from the data path (dravik), as the data
// path declares and exports it. Only the module's own sources include this:
// the module reaches these through dravik's shared object.
#pragma once

#include <cstdint>

#include "vmkapi.h"
#include "vmkapi_pkt.h"

struct kr_packet_ctx_t;
struct kr_log_entry_t;
struct krdebug_entry_t;

// Packets and packet lists.
uint32_t kr_platform_packet_length(vmk_PktHandle *pkt);
uint8_t *kr_platform_packet_contents(vmk_PktHandle *pkt);
int kr_platform_packet_push(vmk_PktHandle *pkt, uint32_t count);
int kr_platform_packet_pull(vmk_PktHandle *pkt, uint32_t count);
void kr_platform_packet_free(vmk_PktHandle *pkt);
int kr_platform_pktlist_init(vmk_PktList *list);
VMK_ReturnStatus kr_platform_pktlist_free(vmk_PktList list);
VMK_ReturnStatus kr_platform_pktlist_clear(vmk_PktList list);
vmk_PktHandle *kr_platform_pktlist_head(vmk_PktList list);
uint32_t kr_platform_pktlist_size(vmk_PktList list);
uint32_t kr_platform_pktlist_is_empty(vmk_PktList list);
int kr_platform_pktlist_enqueue(vmk_PktList list, vmk_PktHandle *pkt, vmk_Lock *lock);
vmk_PktHandle *kr_platform_pktlist_dequeue(vmk_PktList list, vmk_Lock *lock);

// Kernel services.
void kr_platform_current_time(uint32_t *sec, uint32_t *usec);
typedef void (*kr_timer_cb_t)(void *arg);
typedef void *kr_timer_handle_t;
kr_timer_handle_t kr_platform_timer_start_periodic(kr_timer_cb_t cb, void *arg, uint32_t usec, const char *name);
int kr_platform_timer_cancel(kr_timer_handle_t timer);
int kr_assert_bad(const char *expr, const char *file, int line);

// The log ring and the debug control.
kr_log_entry_t *kr_log_print(uint32_t module, uint32_t level, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
int krdebug_add_entry(const krdebug_entry_t *entry);
extern uint32_t log_ts_sec;
extern uint32_t log_count_in_interval;

// The packet pipeline and the port table.
void kr_span_set_dp_ip_addr(uint32_t ip);
void *kr_get_port_platform_device(uint32_t ltl);
uint32_t kr_platform_dev_port_id(const void *device);
kr_packet_ctx_t *kr_alloc_packet_context(void);
void kr_packet_setup_context(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, uint32_t src_ltl);
void kr_datapath_sched(kr_packet_ctx_t *ctx);

// The assertion report of the module (the data path's).
#define STUN_ASSERT_FAILS(cond) (!(cond) && kr_assert_bad(#cond, __FILE__, __LINE__) != 0)
