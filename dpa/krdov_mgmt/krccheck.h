// The consistency checker: compares what the data path programmed for the
// attached virtual ports, the two internal ports and the uplinks with what
// the ports' own configuration implies, and reports each mismatch in the log
// and as a syslog message. It only reads.
//
// Locking: none; the agent's main thread only (timer, handlers, commands).
#pragma once
#include <cstdint>

struct kr_heap_t;

constexpr uint32_t KR_CCHECK_FIRST_LTL = 49, KR_CCHECK_PORTS = 512;

extern kr_heap_t *kr_ccheck_heap;
extern uint32_t **kr_ccheck_port_table;   // per slot null or the port's check-pending flag
extern uint32_t need_ccheck_global, need_ccheck_ports, skip_syslog, rix_in_headless_mode;

// How reports reach syslog: the agent's syslog path unless a test looks.
typedef void (*kr_ccheck_syslog_fn_t)(uint32_t severity, const char *tag, const char *format, ...);
extern kr_ccheck_syslog_fn_t kr_ccheck_syslog;
// The data path's two-buffer call (the MAC lookup); a test may stand in.
typedef int (*kr_ccheck_dpa_call2_fn_t)(uint32_t op, uint32_t arg, uint32_t flags, void *buf1, uint32_t size1,
                                        uint32_t *count1, void *buf2, uint32_t size2, uint32_t *count2);
extern kr_ccheck_dpa_call2_fn_t kr_ccheck_dpa_call2;

int kr_ccheck_init(void);
int kr_ccheck_exit(void);
int kr_ccheck_do_exit(int code);
int kr_ccheck_add_veth(uint32_t ltl);
int kr_ccheck_delete_veth(uint32_t ltl);
void kr_ccheck_reset_info(uint32_t ltl);
void kr_ccheck_trigger(uint32_t ltl);
void kr_ccheck_run(void);
// enabled, global check pending, port checks pending, syslog on.
void kr_ccheck_get_info(uint8_t *out);
void kr_ccheck_syslog_control(uint32_t on);
