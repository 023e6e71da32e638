// The displays of a supervisor's configuration cache and of the supervisor
// records. Every line goes through kr_rcli_print; run as a supervisor's
// remote command the cache display returns one page per request, the next
// page named by the cookie left in rix_rcli_more_output.
//
// Cookie: bits 24-31 the configuration type of the page's section, 16-23 the
// resume list (segments: 1 cached, 2 temporary), 0-15 the resume index.
//
// Locking: none; main thread only, one display at a time (shared resume words).
#pragma once
#include <cstdint>

#include "krdov_cache.h"

// Resume state a paged section leaves for the next cookie.
extern uint16_t cfg_rid_next;
extern uint8_t cfg_subtype_next;

constexpr uint32_t kr_cookie_type(uint32_t cookie) { return cookie >> 24; }
constexpr uint32_t kr_cookie_list(uint32_t cookie) { return (cookie >> 16) & 0xFF; }
constexpr uint32_t kr_cookie_index(uint32_t cookie) { return cookie & 0xFFFF; }

// "%*s:\t" with the label in 30 characters, then the set bits as one list
// ("1-3,5"), or "None" for a null or empty bitmap.
void kr_cache_print_bmp(const char *label, const bmp4096_t *b);
void kr_cache_print_bmp(const char *label, const bmp512_t *b);
void kr_cache_print_bmp(const char *label, const bmp64_t *b);

typedef int (*kr_cache_section_fn_t)(kr_dov_cache_t *cache, uint32_t cookie);
struct kr_cache_print_row_t {
    uint32_t type;
    kr_cache_section_fn_t print;
};
constexpr uint32_t KR_CACHE_PRINT_ROWS = 13;
extern const kr_cache_print_row_t kr_cache_print_table[KR_CACHE_PRINT_ROWS];

typedef int (*kr_intf_printer_fn_t)(const intf_cache *node, uint32_t unused);
struct kr_intf_print_row_t {
    uint32_t sub_type;
    kr_intf_printer_fn_t print;
};
constexpr uint32_t KR_INTF_PRINT_ROWS = 21;
extern const kr_intf_print_row_t kr_intf_cache_print_table[KR_INTF_PRINT_ROWS];

int kr_intf_cfg_print_cache(kr_dov_cache_t *cache, uint32_t cookie);

int kr_pc_lb_cfg_print_cache(kr_dov_cache_t *cache, uint32_t cookie);
int kr_mac_age_print_cache(kr_dov_cache_t *cache, uint32_t cookie);
int kr_uufb_print_cache(kr_dov_cache_t *cache, uint32_t cookie);
int kr_igmp_global_print_cache(kr_dov_cache_t *cache, uint32_t cookie);
int kr_vlan_list_print_cache(kr_dov_cache_t *cache, uint32_t cookie);
int kr_igmp_vlan_print_cache(kr_dov_cache_t *cache, uint32_t cookie);
int kr_pvlan_cfg_print_cache(kr_dov_cache_t *cache, uint32_t cookie);
int kr_vlan_mac_print_cache(kr_dov_cache_t *cache, uint32_t cookie);
int kr_segment_print_cache(kr_dov_cache_t *cache, uint32_t cookie);
int kr_pc_print_cache(kr_dov_cache_t *cache, uint32_t cookie);
int kr_vsim_print_cache(kr_dov_cache_t *cache, uint32_t cookie);
int kr_span_print_cache(kr_dov_cache_t *cache, uint32_t cookie);

void kr_segment_print_node(const kr_segment_cfg_t *rec);
// The names of a static MAC's flag bits (64-byte text, empty when none).
void kr_print_mac_flag(uint8_t mac_flags, char text[64]);
void kr_print_cache_flag(uint8_t cache_flags, char text[64]);
void kr_convert_512bmp(const bmp512_t *src, bmp512_t *dst);
void kr_convert_pc_ltl_bmp(const bmp32_t *src, bmp64_t *dst);

// 0 shown (or cache off); -1 for a null MAC or one without a record.
int kr_dov_cache_display(const uint8_t *mac, uint32_t cookie);
int kr_dov_info_display_all(void);
const char *kr_get_dov_api_str(const uint8_t *mac);
