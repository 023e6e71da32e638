// The debug-control table of the agent, the setting command and the listings.
#include <atomic>
#include <cctype>
#include <cstdio>

#include "kr_platform.h"
#include "krdebug.h"
#include "krlog.h"
#include "krstrings.h"

// Keeps one 32-bit mask of log levels per module and lets text commands change and list these
// masks through a table that pairs each name with the address of its word. A setting text is split
// into commands, the first word of a command picks the row, and the words after it are folded into
// a new mask that is stored in one step. The word below is special: setting it copies the result
// to every row of the table in use. The table walks end at a null name, and the masks are read and
// written atomically because other threads log meanwhile.
uint32_t kr_debug_print_all = KR_DEBUG_DEFAULT;
// Gates this code's own log lines. It has a row in the table below, so the set command can change
// the logging of the set command itself.
uint32_t kr_debug_print_krcmd_debug = KR_DEBUG_DEFAULT;

// Words of the agent's modules, defined here beside the agent's debug table
// below, which names them: the tools link this library without the agent.
uint32_t kr_debug_print_kragentmts = KR_DEBUG_DEFAULT;
// A new module needs both a word here, or in its own source, and a row in krdebug_control_pekdpa;
// without the row neither the set command nor the listings reach the word through that table. The
// name in the row is the variable's name without the kr_debug_print_ prefix.
uint32_t kr_debug_print_kragent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krpfmagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krinbagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krpixmagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krevb_agent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krvdp_station = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krvdp_stn_machine = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krvdp_stn_api = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krecp_sess = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krecp_pkt = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krvdp_ecp = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krqosagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krsampleagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krmpingagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krl2mcastagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krspanagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krl2agent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krdpanotify = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krnotifyagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_kraclagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krpdlagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krnfagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krvsimagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_kripdbagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krwqsagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krtableagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_aipc_recv = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_aipc_send = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_aipc_utils = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_aipc_ioctl = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_aipc_kr = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_aipc_mts = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_aipc_init = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_aipc_mux = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krdpa_indirect = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_dpa_aipc = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_dpa_debug = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krdhcpsagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krlispagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krsrgagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krbmp_api = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krdovinfo_api = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krdovcache_api = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krdovdbgagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krigmp_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krlisp_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krl2_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krpc_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krvlan_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krpvlan_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krigmp_vlancache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krintf_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportautoneg_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportspeed_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportmtu_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportstate_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportvlan_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportpvlan_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportlisp_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportl2lisp_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportmode_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportduplex_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportautosmaclearn_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportuufboverride_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportdisloopdetect_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportvnsorg_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportvnssvcbind_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportpc_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krvsim_cfg_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krspan_cfg_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krvns_cfg_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krdemux_api = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krrix_api = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportsgid_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krportpinnedsgid_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krsdpagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krsdpverprobe = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krvlanmac_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krpc_cfg_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krtracking_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_kr_lacp_pdu_utils = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_kr_lacp_utils = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_kr_lacp_proto = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_kr_lacp_db = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_kr_lacp_timer = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_kr_lacp_fsm_ac = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krlacpagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krccheckagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_dpa_allplatform = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krheapagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krsegment_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_kracllog = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_kracllogagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krpssticky_cache = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_rix_pkt_filter = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krhulveyagent = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krvxlanagent = KR_DEBUG_DEFAULT;

// The row order fixes the letter positions that krdebug_print_bits writes, and the null name ends
// the walks. There are six levels, so a printed mask takes 7 bytes with its NUL; the 8 byte
// buffers in krdebug_cmd_print_settings must grow if the table gets more than seven. Letters must
// be lower case and distinct, because the lookup compares them with a lowered character and takes
// the first hit.
const krdebug_level_t krdebug_levels[] = {
    {KR_LVL_ERROR, "Error", 'e'},
    {KR_LVL_NOTICE, "Notice", 'n'},
    {KR_LVL_WARNING, "Warning", 'w'},
    {KR_LVL_INFO, "Info", 'i'},
    {KR_LVL_DEBUG, "Debug", 'd'},
    {KR_LVL_TEMP, "Temp", 't'},
    {0, nullptr, 0},
};

// Each row holds a name, the levels shown as available and the address of the live word, so a
// change through the table takes effect at the variable itself. Some words belong to other
// sources, such as those of krcmd and krdpa_thread. The extra element is the null row on which the
// walks stop. The rows are constant, but the words they point to are not.
constexpr krdebug_entry_t krdebug_control_pekdpa[KRDEBUG_AGENT_ROWS + 1] = {
    {"all", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_all},
    {"kragentmts", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_kragentmts},
    {"kragent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_kragent},
    {"krpfmagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krpfmagent},
    {"krinbagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krinbagent},
    {"krpixmagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krpixmagent},
    {"krportagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krportagent},
    {"krevb_agent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krevb_agent},
    {"krvdp_station", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krvdp_station},
    {"krvdp_stn_machine", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krvdp_stn_machine},
    {"krvdp_stn_api", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krvdp_stn_api},
    {"krecp_sess", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krecp_sess},
    {"krecp_pkt", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krecp_pkt},
    {"krvdp_ecp", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krvdp_ecp},
    {"krqosagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krqosagent},
    {"krcmd", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krcmd},
    {"krcmd_debug", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krcmd_debug},
    {"krstrings", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krstrings},
    {"krheap", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krheap},
    {"krmempool", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krmempool},
    {"krsampleagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krsampleagent},
    {"krmpingagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krmpingagent},
    {"krl2mcastagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krl2mcastagent},
    {"krspanagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krspanagent},
    {"krl2agent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krl2agent},
    {"krdpanotify", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krdpanotify},
    {"krnotifyagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krnotifyagent},
    {"kraclagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_kraclagent},
    {"krpdlagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krpdlagent},
    {"krnfagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krnfagent},
    {"krvsimagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krvsimagent},
    {"kripdbagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_kripdbagent},
    {"krwqsagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krwqsagent},
    {"krtableagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krtableagent},
    {"aipc_recv", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_aipc_recv},
    {"aipc_send", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_aipc_send},
    {"aipc_utils", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_aipc_utils},
    {"aipc_ioctl", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_aipc_ioctl},
    {"aipc_kr", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_aipc_kr},
    {"aipc_mts", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_aipc_mts},
    {"aipc_init", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_aipc_init},
    {"aipc_mux", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_aipc_mux},
    {"krdpa_indirect", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krdpa_indirect},
    {"dpa_aipc", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_dpa_aipc},
    {"dpa_debug", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_dpa_debug},
    {"krdhcpsagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krdhcpsagent},
    {"krlispagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krlispagent},
    {"krsrgagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krsrgagent},
    {"krbmp_api", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krbmp_api},
    {"krdovinfo_api", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krdovinfo_api},
    {"krdovcache_api", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krdovcache_api},
    {"krdovdbgagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krdovdbgagent},
    {"krigmp_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krigmp_cache},
    {"krlisp_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krlisp_cache},
    {"krl2_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krl2_cache},
    {"krpc_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krpc_cache},
    {"krvlan_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krvlan_cache},
    {"krpvlan_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krpvlan_cache},
    {"krigmp_vlancache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krigmp_vlancache},
    {"krintf_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krintf_cache},
    {"krportautoneg_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krportautoneg_cache},
    {"krportspeed_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krportspeed_cache},
    {"krportmtu_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krportmtu_cache},
    {"krportstate_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krportstate_cache},
    {"krportvlan_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krportvlan_cache},
    {"krportpvlan_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krportpvlan_cache},
    {"krportlisp_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krportlisp_cache},
    {"krportl2lisp_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krportl2lisp_cache},
    {"krportmode_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krportmode_cache},
    {"krportduplex_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krportduplex_cache},
    {"krportautosmaclearn_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krportautosmaclearn_cache},
    {"krportuufboverride_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krportuufboverride_cache},
    {"krportdisloopdetect_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krportdisloopdetect_cache},
    {"krportvnsorg_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krportvnsorg_cache},
    {"krportvnssvcbind_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krportvnssvcbind_cache},
    {"krportpc_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krportpc_cache},
    {"krvsim_cfg_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krvsim_cfg_cache},
    {"krspan_cfg_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krspan_cfg_cache},
    {"krvns_cfg_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krvns_cfg_cache},
    {"krdemux_api", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krdemux_api},
    {"krrix_api", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krrix_api},
    {"krportsgid_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krportsgid_cache},
    {"krportpinnedsgid_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krportpinnedsgid_cache},
    {"krsdpagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krsdpagent},
    {"krsdpverprobe", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krsdpverprobe},
    {"krvlanmac_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krvlanmac_cache},
    {"krpc_cfg_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krpc_cfg_cache},
    {"krtracking_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krtracking_cache},
    {"krfsm", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krfsm},
    {"kr_lacp_pdu_utils", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_kr_lacp_pdu_utils},
    {"kr_lacp_utils", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_kr_lacp_utils},
    {"kr_lacp_proto", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_kr_lacp_proto},
    {"kr_lacp_db", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_kr_lacp_db},
    {"kr_lacp_timer", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_kr_lacp_timer},
    {"kr_lacp_fsm_ac", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_kr_lacp_fsm_ac},
    {"krlacpagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krlacpagent},
    {"krccheckagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krccheckagent},
    {"dpa_allplatform", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_dpa_allplatform},
    {"krheapagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krheapagent},
    {"krsegment_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krsegment_cache},
    {"krdpa_thread", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krdpa_thread},
    {"krdpa_helper", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krdpa_helper},
    {"kracllog", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_kracllog},
    {"kracllogagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_kracllogagent},
    {"krpssticky_cache", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krpssticky_cache},
    {"rix_pkt_filter", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_rix_pkt_filter},
    {"krhulveyagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krhulveyagent},
    {"krvxlanagent", KRDEBUG_AGENT_AVAILABLE, &kr_debug_print_krvxlanagent},
    {nullptr, 0, nullptr},
};
// Too many rows fail to compile by themselves, but with too few the compiler fills the tail with
// null names and says nothing. With one row missing, the terminator would move to index
// KRDEBUG_AGENT_ROWS - 1 and this check would fail. A row added or removed therefore needs
// KRDEBUG_AGENT_ROWS changed with it.
static_assert(krdebug_control_pekdpa[KRDEBUG_AGENT_ROWS - 1].name != nullptr, "108 named rows");

// The values that the words "default" and "all" put in place of the whole mask; they are not added
// to the bits already set.
static constexpr uint32_t KRDEBUG_VALUE_DEFAULT = 135;
static constexpr uint32_t KRDEBUG_VALUE_ALL = 255;
static constexpr int KRDEBUG_CMD_MAX = 256;   // command buffer, NUL included

// The words are read by every log statement on any thread without a lock.
static uint32_t krdebug_word_get(uint32_t *word)
{
    // Relaxed order gives a whole value, never half of an old and half of a new one, but it orders
    // no other memory. A mask must therefore not be used to announce that some other data is
    // ready.
    return std::atomic_ref<uint32_t>(*word).load(std::memory_order_relaxed);
}

static void krdebug_word_set(uint32_t *word, uint32_t value)
{
    // The store may become visible to other threads a little later, so a few log statements can
    // still go by the old mask.
    std::atomic_ref<uint32_t>(*word).store(value, std::memory_order_relaxed);
}

// Applies one value word to 'value'.
static uint32_t krdebug_apply_word(uint32_t value, const char *arg)
{
    // A leading minus turns the word round: "-all" gives 0, "-none" gives 255, and "-d" clears the
    // Debug bits and leaves the others.
    bool neg = arg[0] == '-';
    const char *w = neg ? arg + 1 : arg;

    // The whole words must be tested before the single letters. Otherwise "none" would be taken
    // for the n of Notice and "default" for the d of Debug. These three words throw away the value
    // built so far, so in a command they belong before the letters: "none e" ends with Error
    // alone, while "e none" ends with 0.
    if (stris(w, "all") == 0) return neg ? 0 : KRDEBUG_VALUE_ALL;
    if (stris(w, "none") == 0) return neg ? KRDEBUG_VALUE_ALL : 0;
    if (stris(w, "default") == 0) return neg ? 0 : KRDEBUG_VALUE_DEFAULT;

    // Only the first character counts, so "e", "Error" and "ERR" mean the same level. The cast
    // matters because tolower is undefined for a negative char other than EOF.
    int letter = tolower((unsigned char)w[0]);
    for (int i = 0; krdebug_levels[i].name != nullptr; i++) {
        if (krdebug_levels[i].letter == letter) {
            return neg ? (value & ~krdebug_levels[i].mask) : (value | krdebug_levels[i].mask);
        }
    }
    // An unknown word leaves the value as it was and raises no error. A number counts as unknown
    // too, so a mask cannot be set by typing the decimal value that the listings show.
    return value;
}

// Returns -1 for a null text, 0 when no row has the name or the row has no word, and 1 once a
// value has been stored. For "krcmd none e d" the value goes to 0, then gains the Error bits, then
// the Debug bits, and is stored. A name with no words after it stores the value it already had.
int krdebug_cmd_set_print(const krdebug_entry_t *debugc, const char *text)
{
    // The null test has to be repeated in the argument, since this line runs before the early
    // return and printing a null string with %s is undefined.
    KR_LOG(kr_debug_print_krcmd_debug, KR_LVL_DEBUG, "krdebug_cmd_set_print(%s)\n",
           text != nullptr ? text : "NULL");
    if (text == nullptr) return -1;

    int i = 0;
    while (debugc[i].name != nullptr && stris(text, debugc[i].name) != 0) i++;
    if (debugc[i].name == nullptr) return 0;
    if (KR_ASSERT_FAILS(debugc[i].ctrl != NULL)) return 0;

    uint32_t *word = debugc[i].ctrl;
    // The changes are made on a local copy and stored at the end, so a thread that logs meanwhile
    // sees the old mask or the final one, but not a step between, such as the 0 after "none".
    uint32_t value = krdebug_word_get(word);
    for (const char *arg = kr_find_next_arg(text); arg != nullptr; arg = kr_find_next_arg(arg)) {
        value = krdebug_apply_word(value, arg);
    }

    // The row is recognised by the address of its word and not by its name, so the special
    // handling holds in another table too if one of its rows points to kr_debug_print_all.
    if (word != &kr_debug_print_all) {
        krdebug_word_set(word, value);
        return 1;
    }
    // Every row gets the same value, worked out from the old value of the "all" word and not from
    // the module's own. After "all d" a module that had been set apart loses its own setting, and
    // a bare "all" spreads the current value of that word. The "all" row is itself among the rows
    // written if the table holds it.
    for (i = 0; debugc[i].name != nullptr; i++) {
        if (KR_ASSERT_FAILS(debugc[i].ctrl != NULL)) break;
        krdebug_word_set(debugc[i].ctrl, value);
    }
    return 1;
}

static bool krdebug_is_separator(unsigned char c)
{
    // The exact opposite of krcmd_is_command_byte in the command parser, so both cut a text at the
    // same places. NUL is below 32 and counts as a separator as well, which is why the loops that
    // use this test look for the end of the text first. A space is 32 and stays inside a command,
    // where it parts the words.
    return c == ';' || c < 32 || c > 126;
}

// Returns the position where reading stopped, which is the length of the text when all of it was
// read. For "krcmd d;all none" the first command covers positions 0 to 6, the semicolon at 7 is
// stepped over, the second command covers 8 to 15, and the result is 16.
int krdebug_cmd_set_print_multiple(const krdebug_entry_t *debugc, const char *text)
{
    if (KR_ASSERT_FAILS(text != NULL)) return 0;

    const unsigned char *s = (const unsigned char *)text;
    int p = 0;
    char cmd[KRDEBUG_CMD_MAX];

    for (;;) {
        while (s[p] != '\0' && isspace(s[p])) p++;
        if (s[p] == '\0') break;
        // Reached for empty commands, as in "a;;b" or a text that starts with a semicolon.
        // Stepping on by one byte keeps the loop moving.
        if (krdebug_is_separator(s[p])) {
            p++;
            continue;
        }
        int n = 0;
        while (s[p] != '\0' && !krdebug_is_separator(s[p])) {
            // Up to 255 characters fit beside the NUL. A longer command is dropped whole together
            // with everything after it, while earlier settings stay in force. The returned
            // position is that of the first character that did not fit, so it is less than the
            // length of the text.
            if (n == KRDEBUG_CMD_MAX - 1) {
                KR_LOG(kr_debug_print_krcmd_debug, KR_LVL_WARNING,
                       "Max command length reached; discarding\n");
                return p;
            }
            cmd[n++] = (char)s[p++];
        }
        cmd[n] = '\0';
        // The result is not looked at, so a misspelt module name does not keep the commands after
        // it from being applied.
        krdebug_cmd_set_print(debugc, cmd);
        // At the end of the text p must stay on the NUL; one step further and the next round would
        // read past the string.
        if (s[p] != '\0') p++;   // the separator
    }
    return p;
}

// Writes one character per level at a fixed place, a capital letter if the level is on and a space
// if not, so the columns of a listing line up. With only Error and Debug set, the E stands first,
// three spaces follow, then D, then one space for Temp. The caller must supply room for the number
// of levels plus the NUL, which is 7 bytes now.
void krdebug_print_bits(char *out, uint32_t mask)
{
    int i = 0;
    for (; krdebug_levels[i].name != nullptr; i++) {
        out[i] = (mask & krdebug_levels[i].mask) != 0 ? (char)toupper(krdebug_levels[i].letter) : ' ';
    }
    out[i] = '\0';
}

void krdebug_cmd_print_settings(const krdebug_entry_t *debugc)
{
    // The time prefix "%s.%06d: " of the log file starts every line.
    char prefix[40];

    kr_log_time_prefix(prefix, sizeof prefix);
    printf("%s              Module           Available            Printing\n", prefix);
    for (int i = 0; debugc[i].name != nullptr; i++) {
        if (KR_ASSERT_FAILS(debugc[i].ctrl != NULL)) break;
        // Read once per row, so that the letters and the number on a line describe the same mask
        // even if another thread changes it in between.
        uint32_t value = krdebug_word_get(debugc[i].ctrl);
        char avail[8];
        char printing[8];
        krdebug_print_bits(avail, debugc[i].available);
        krdebug_print_bits(printing, value);
        // Taken again for each row, so a line carries the time of its own printing and not that of
        // the heading.
        kr_log_time_prefix(prefix, sizeof prefix);
        printf("%s%20s  %12s (%3d)  %12s (%3d)\n", prefix, debugc[i].name, avail,
               (int)debugc[i].available, printing, (int)value);
    }
    // stdout is usually block buffered when it is not a terminal, and without the flush the
    // listing could appear much later than the command that asked for it.
    fflush(stdout);
}

// Writes lines of name and decimal value and returns the length. A result of max or more means
// that the text was cut, since snprintf reports the length it wanted: if the first row is "all"
// with 135, its line has 10 characters, and with max 10 only 9 are written while the result is 10.
// With a max of 0 or less nothing is written and the result is 0.
int krdebug_cmd_snprintf_help(const krdebug_entry_t *debugc, char *buf, int max)
{
    if (KR_ASSERT_FAILS(buf != NULL)) return 0;

    int len = 0;
    // The test of len against max also protects the size below: once a line has been cut, max -
    // len would be zero or negative and would turn into a huge size_t.
    for (int i = 0; debugc[i].name != nullptr && len < max; i++) {
        if (KR_ASSERT_FAILS(debugc[i].ctrl != NULL)) break;
        int n = snprintf(buf + len, (size_t)(max - len), "%s = %d\n", debugc[i].name,
                         (int)krdebug_word_get(debugc[i].ctrl));
        if (n < 0) break;
        len += n;
    }
    return len;
}
