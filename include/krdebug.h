// Debug words and the debug-control table. Every source gates its log
// statements on a u32 word of its own whose bits are the levels printed.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    KR_LVL_ERROR = 0x01,
    KR_LVL_NOTICE = 0x02,
    KR_LVL_WARNING = 0x04,
    KR_LVL_INFO = 0x08,
    KR_LVL_DEBUG = 0x10,
    KR_LVL_TEMP = 0x20,
    KR_LVL_PACKET = 0x40,
    KR_LVL_LOG = 0x80,
};

constexpr uint32_t KR_DEBUG_DEFAULT = 0x87;   // Error, Notice, Warning, Log
constexpr uint32_t KR_DEBUG_ALL = 0xFF;

// One level of the level table: its bit, its name and the letter that the
// setting command takes for it.
struct krdebug_level_t {
    uint32_t mask;
    const char *name;
    char letter;
};

// Error, Notice, Warning, Info, Debug and Temp, ended by a row without name.
// Packet and Log have no letter here: only "all", "none", "default" or a
// number reach them.
extern const krdebug_level_t krdebug_levels[];

// One row of a debug-control table; a table ends with a row whose name is null.
struct krdebug_entry_t {
    const char *name;     // the debug module's name
    uint32_t available;   // levels the module offers
    uint32_t *ctrl;       // the module's debug word
};

// Levels offered by every row of the agent's table: all but Temp.
constexpr uint32_t KRDEBUG_AGENT_AVAILABLE = 0xDF;
constexpr uint32_t KRDEBUG_AGENT_ROWS = 108;

// The agent's debug-control table: 108 rows and the end row. Row 0 is "all",
// whose word kr_debug_print_all stands for every row.
extern const krdebug_entry_t krdebug_control_pekdpa[KRDEBUG_AGENT_ROWS + 1];

// Sets one module's word from 'text': the module's name, then value words
// applied in order to the word's current value ("all", "none", "default", or
// a level by its first letter; a leading '-' negates). The module "all" stores
// the result into every row of 'debugc'. Returns 1 when a word was set, 0 when
// no row has that name (or the row has no word), -1 for a null text.
int krdebug_cmd_set_print(const krdebug_entry_t *debugc, const char *text);

// Runs krdebug_cmd_set_print for each command of the NUL-terminated 'text';
// ';' and bytes outside 32 to 126 separate commands. A command longer than 255
// characters ends the walk. Returns the offset in 'text' where the walk
// stopped: the terminating NUL, or the character that overflowed a command.
int krdebug_cmd_set_print_multiple(const krdebug_entry_t *debugc, const char *text);

// Prints the table to standard output (module, available and printing levels),
// whatever the debug settings.
void krdebug_cmd_print_settings(const krdebug_entry_t *debugc);

// Writes "name = value" lines into 'buf' (at most 'max' bytes, always
// NUL-terminated when 'max' > 0), stopping once it is full. Returns the sum of
// the lengths of the lines up to and including the one at which it stopped;
// that last line may have been cut, so the sum can exceed 'max'.
int krdebug_cmd_snprintf_help(const krdebug_entry_t *debugc, char *buf, int max);

// Writes into 'out' (7 bytes) one character per level of krdebug_levels, the
// upper-case letter when 'mask' has that level and a blank otherwise, and a NUL.
void krdebug_print_bits(char *out, uint32_t mask);

// Debug words of the agent's modules, one per row of krdebug_control_pekdpa.
// A few modules keep a word without a row (kr_debug_print_krcbuf,
// kr_debug_print_krbase64, the log's); their headers declare them.
extern uint32_t kr_debug_print_all;
extern uint32_t kr_debug_print_kragentmts;
extern uint32_t kr_debug_print_kragent;
extern uint32_t kr_debug_print_krpfmagent;
extern uint32_t kr_debug_print_krinbagent;
extern uint32_t kr_debug_print_krpixmagent;
extern uint32_t kr_debug_print_krportagent;
extern uint32_t kr_debug_print_krevb_agent;
extern uint32_t kr_debug_print_krvdp_station;
extern uint32_t kr_debug_print_krvdp_stn_machine;
extern uint32_t kr_debug_print_krvdp_stn_api;
extern uint32_t kr_debug_print_krecp_sess;
extern uint32_t kr_debug_print_krecp_pkt;
extern uint32_t kr_debug_print_krvdp_ecp;
extern uint32_t kr_debug_print_krqosagent;
extern uint32_t kr_debug_print_krcmd;
extern uint32_t kr_debug_print_krcmd_debug;
extern uint32_t kr_debug_print_krstrings;
extern uint32_t kr_debug_print_krheap;
extern uint32_t kr_debug_print_krmempool;
extern uint32_t kr_debug_print_krsampleagent;
extern uint32_t kr_debug_print_krmpingagent;
extern uint32_t kr_debug_print_krl2mcastagent;
extern uint32_t kr_debug_print_krspanagent;
extern uint32_t kr_debug_print_krl2agent;
extern uint32_t kr_debug_print_krdpanotify;
extern uint32_t kr_debug_print_krnotifyagent;
extern uint32_t kr_debug_print_kraclagent;
extern uint32_t kr_debug_print_krpdlagent;
extern uint32_t kr_debug_print_krnfagent;
extern uint32_t kr_debug_print_krvsimagent;
extern uint32_t kr_debug_print_kripdbagent;
extern uint32_t kr_debug_print_krwqsagent;
extern uint32_t kr_debug_print_krtableagent;
extern uint32_t kr_debug_print_aipc_recv;
extern uint32_t kr_debug_print_aipc_send;
extern uint32_t kr_debug_print_aipc_utils;
extern uint32_t kr_debug_print_aipc_ioctl;
extern uint32_t kr_debug_print_aipc_kr;
extern uint32_t kr_debug_print_aipc_mts;
extern uint32_t kr_debug_print_aipc_init;
extern uint32_t kr_debug_print_aipc_mux;
extern uint32_t kr_debug_print_krdpa_indirect;
extern uint32_t kr_debug_print_dpa_aipc;
extern uint32_t kr_debug_print_dpa_debug;
extern uint32_t kr_debug_print_krdhcpsagent;
extern uint32_t kr_debug_print_krlispagent;
extern uint32_t kr_debug_print_krsrgagent;
extern uint32_t kr_debug_print_krbmp_api;
extern uint32_t kr_debug_print_krdovinfo_api;
extern uint32_t kr_debug_print_krdovcache_api;
extern uint32_t kr_debug_print_krdovdbgagent;
extern uint32_t kr_debug_print_krigmp_cache;
extern uint32_t kr_debug_print_krlisp_cache;
extern uint32_t kr_debug_print_krl2_cache;
extern uint32_t kr_debug_print_krpc_cache;
extern uint32_t kr_debug_print_krvlan_cache;
extern uint32_t kr_debug_print_krpvlan_cache;
extern uint32_t kr_debug_print_krigmp_vlancache;
extern uint32_t kr_debug_print_krintf_cache;
extern uint32_t kr_debug_print_krportautoneg_cache;
extern uint32_t kr_debug_print_krportspeed_cache;
extern uint32_t kr_debug_print_krportmtu_cache;
extern uint32_t kr_debug_print_krportstate_cache;
extern uint32_t kr_debug_print_krportvlan_cache;
extern uint32_t kr_debug_print_krportpvlan_cache;
extern uint32_t kr_debug_print_krportlisp_cache;
extern uint32_t kr_debug_print_krportl2lisp_cache;
extern uint32_t kr_debug_print_krportmode_cache;
extern uint32_t kr_debug_print_krportduplex_cache;
extern uint32_t kr_debug_print_krportautosmaclearn_cache;
extern uint32_t kr_debug_print_krportuufboverride_cache;
extern uint32_t kr_debug_print_krportdisloopdetect_cache;
extern uint32_t kr_debug_print_krportvnsorg_cache;
extern uint32_t kr_debug_print_krportvnssvcbind_cache;
extern uint32_t kr_debug_print_krportpc_cache;
extern uint32_t kr_debug_print_krvsim_cfg_cache;
extern uint32_t kr_debug_print_krspan_cfg_cache;
extern uint32_t kr_debug_print_krvns_cfg_cache;
extern uint32_t kr_debug_print_krdemux_api;
extern uint32_t kr_debug_print_krrix_api;
extern uint32_t kr_debug_print_krportsgid_cache;
extern uint32_t kr_debug_print_krportpinnedsgid_cache;
extern uint32_t kr_debug_print_krsdpagent;
extern uint32_t kr_debug_print_krsdpverprobe;
extern uint32_t kr_debug_print_krvlanmac_cache;
extern uint32_t kr_debug_print_krpc_cfg_cache;
extern uint32_t kr_debug_print_krtracking_cache;
extern uint32_t kr_debug_print_krfsm;
extern uint32_t kr_debug_print_kr_lacp_pdu_utils;
extern uint32_t kr_debug_print_kr_lacp_utils;
extern uint32_t kr_debug_print_kr_lacp_proto;
extern uint32_t kr_debug_print_kr_lacp_db;
extern uint32_t kr_debug_print_kr_lacp_timer;
extern uint32_t kr_debug_print_kr_lacp_fsm_ac;
extern uint32_t kr_debug_print_krlacpagent;
extern uint32_t kr_debug_print_krccheckagent;
extern uint32_t kr_debug_print_dpa_allplatform;
extern uint32_t kr_debug_print_krheapagent;
extern uint32_t kr_debug_print_krsegment_cache;
extern uint32_t kr_debug_print_krdpa_thread;
extern uint32_t kr_debug_print_krdpa_helper;
extern uint32_t kr_debug_print_kracllog;
extern uint32_t kr_debug_print_kracllogagent;
extern uint32_t kr_debug_print_krpssticky_cache;
extern uint32_t kr_debug_print_rix_pkt_filter;
extern uint32_t kr_debug_print_krhulveyagent;
extern uint32_t kr_debug_print_krvxlanagent;
