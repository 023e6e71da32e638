// sorvin's capture control: the argument parser shared with cancel and
// display, the interface-name lookup, the packet log's control commands, the
// capture settings of a stage and their listing.
#include "rix_pkt_capture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "if_index.h"
#include "kr_bytes.h"
#include "krstrings.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

constexpr uint32_t KR_PORT_VIEW_RESOLVED = 0x2000000;

unsigned long number(const char *w) { return w != nullptr ? strtoul(w, nullptr, 0) : 0; }
unsigned long long number64(const char *w) { return w != nullptr ? strtoull(w, nullptr, 0) : 0; }

// The word at 'w' (up to whitespace or ';'), for messages.
struct word_t {
    char text[128];
    explicit word_t(const char *w)
    {
        size_t n = 0;
        while (w != nullptr && w[n] != '\0' && w[n] != ' ' && w[n] != '\t' && w[n] != ';' && n + 1 < sizeof text) n++;
        memcpy(text, w, n);
        text[n] = '\0';
    }
};

const char *next(const char *w) { return w != nullptr ? kr_find_next_arg(w) : nullptr; }
bool is(const char *w, const char *kw) { return w != nullptr && stris(w, kw) == 0; }

// Op 264 with its u64 value; the status, the value written back in '*back'.
int set_packet_log(uint32_t sub, uint64_t v, uint64_t *back = nullptr)
{
    uint8_t buf[8];
    kr_put_le64(buf, v);
    int status = rix_dpa_call1(KR_OP_SET_PACKET_LOG, sub, 0x03, buf, sizeof buf, nullptr);
    if (back != nullptr) *back = kr_get_le64(buf);
    return status;
}

// ---- Stages -------------------------------------------------------------------------------------------

struct stage_row_t {
    const char *word;
    uint16_t stage;
    bool keeps_ltl;
    bool keeps_vlan;
    bool filter;
};

const stage_row_t stage_rows[] = {
    {"ingress", RIX_STAGE_INGRESS, true, true, true},  {"egress", RIX_STAGE_EGRESS, true, true, true},
    {"drop", RIX_STAGE_DROP, true, true, true},        {"flood", RIX_STAGE_FLOOD, false, false, false},
    {"aipc", RIX_STAGE_AIPC, false, false, false},     {"cpu", RIX_STAGE_CPU, false, false, false},
    {"dbus", RIX_STAGE_DBUS, false, false, false},     {"inband", RIX_STAGE_INBAND, false, false, false},
    {"span", RIX_STAGE_SPAN, false, false, false},     {"bad", RIX_STAGE_BAD, true, false, false},
    {"debug", RIX_STAGE_DEBUG, false, false, false},   {"error", RIX_STAGE_ERROR, false, false, false},
    {"all-stages", RIX_STAGE_ALL, true, true, true},
};
const stage_row_t unknown_stage = {nullptr, RIX_STAGE_ALL, true, true, false};

bool has_filter(uint16_t stage)
{
    return stage == RIX_STAGE_INGRESS || stage == RIX_STAGE_EGRESS || stage == RIX_STAGE_DROP;
}

// The stage's filter back to none: the text first, then an empty stream.
void reset_filter(uint16_t stage)
{
    static uint8_t buf[RIX_FILTER_TEXT_SIZE];
    memset(buf, 0, sizeof buf);
    strcpy(reinterpret_cast<char *>(buf), "Unspecified");
    uint32_t n = RIX_FILTER_TEXT_SIZE;
    (void)rix_dpa_call1(KR_OP_SET_FILTER_STRING, stage, 0x06, buf, 0, &n);
    buf[0] = 0;
    n = RIX_FILTER_STREAM_SIZE;
    (void)rix_dpa_call1(KR_OP_SET_PACKET_FILTER, stage, 0x06, buf, 0, &n);
}

// The words after the stage.
struct parse_t {
    rix_pkt_cmd_args_t *cmd;
    const stage_row_t *row;

    // "all" or "last" at 'w' with what follows it; anything else ends.
    int check(const char *w)
    {
        if (w == nullptr) return 0;
        bool all = is(w, "all");
        if (!all && !is(w, "last")) return 0;
        if (all) cmd->count = 10000;
        const char *n = next(w);
        if (n != nullptr) cmd->count = (uint16_t)number(n);
        kr_sorvin_set_cookie(n, cmd);
        return 0;
    }
    int tail(const char *w) { return check(next(w)); }

    // An interface name after "interface" at 'name'; false after the line.
    bool interface(const char *name)
    {
        if (!row->keeps_ltl) return true;
        char ifname[10];
        strncpy_until_space(ifname, sizeof ifname, name);
        int32_t ltl = rix_get_ltl_from_ifname(ifname);
        if ((ltl & 0xFFFF) == 0xFFFF) {
            fputs("Wrong interface name ", stdout);
            return false;
        }
        cmd->ltl = (uint16_t)ltl;
        return true;
    }

    int filter_step(const char *w)
    {
        if (!row->filter) {
            kr_rcli_print("Filter not supported on this stage \n");
            return tail(w);
        }
        if (filter(cmd->stage, w) == -1) return -1;
        return tail(w);
    }

    int after_vlan(const char *w)
    {
        const char *v = next(w);
        if (v == nullptr) return -1;
        if (row->keeps_vlan) cmd->vlan = (uint16_t)number(v);
        const char *nx = next(v);
        if (nx == nullptr) return 0;
        if (is(nx, "ltl") || is(nx, "interface")) {
            const char *value = next(nx);
            if (value == nullptr) return -1;
            if (is(nx, "ltl")) {
                if (row->keeps_ltl) cmd->ltl = (uint16_t)number(value);
            } else if (!interface(value)) {
                return -1;
            }
            const char *after = next(value);
            if (after == nullptr) return 0;
            if (is(after, "filter")) return filter_step(after);
            kr_rcli_print("Incorrect Syntax. Filter expected in place of %s \n", word_t(after).text);
            return tail(after);
        }
        if (is(nx, "filter")) return filter_step(nx);
        kr_rcli_print("Incorrect Syntax. Could not recognize the argument %s \n", word_t(nx).text);
        return tail(nx);
    }

    int after_ltl(const char *w)
    {
        const char *v = next(w);
        if (v == nullptr) return -1;
        if (row->keeps_ltl) cmd->ltl = (uint16_t)number(v);
        const char *nx = next(v);
        if (nx == nullptr) return 0;
        if (is(nx, "filter")) return filter_step(nx);
        if (is(nx, "vlan")) {
            kr_rcli_print("vlan argument unexpected after ltl.\n");
            return -1;
        }
        return check(nx);
    }

    int after_interface(const char *w)
    {
        if (!row->keeps_ltl) {
            kr_rcli_print("Interface cannot be mentioned on this stage \n");
            return -1;
        }
        const char *name = next(w);
        if (name == nullptr) return 0;
        if (!interface(name)) return -1;
        const char *nx = next(name);
        if (nx == nullptr) return 0;
        if (is(nx, "filter")) return filter_step(nx);
        return check(nx);
    }

    // Any other word: an interface name the data path resolves.
    int after_name(const char *w)
    {
        uint8_t rec[KR_PORT_INFO_SIZE] = {};
        strncpy_until_space(reinterpret_cast<char *>(rec + KR_PI_DEVICE_NAME), 64, w);
        uint16_t ltl = 0;
        if (rix_dpa_call1(KR_OP_GET_PORT_INFO_FROM_IFNAME, 0, 0x03, rec, sizeof rec, nullptr) == KR_DPA_STATUS_OK) {
            ltl = (uint16_t)kr_get_le32(rec);
        } else {
            kr_rcli_print("Interface Name could not be resolved.\n");
            kr_rcli_print("Please type keltar show port to find the LTL");
            kr_rcli_print("value and use that instead of interface name\n");
            kr_rcli_print("For now,only the stage is used as the argument \n");
        }
        if (!row->keeps_ltl) return tail(w);
        cmd->ltl = ltl;
        const char *nx = next(w);
        if (nx == nullptr) return 0;
        if (is(nx, "vlan")) {
            const char *v = next(nx);
            if (v == nullptr) return 0;
            if (row->keeps_vlan) cmd->vlan = (uint16_t)number(v);
            return tail(v);
        }
        return check(nx);
    }

    int words(const char *w)
    {
        if (w == nullptr) return 0;
        if (is(w, "vlan")) return after_vlan(w);
        if (is(w, "ltl")) return after_ltl(w);
        if (is(w, "interface")) return after_interface(w);
        if (is(w, "all") || is(w, "last")) return check(w);
        if (is(w, "filter")) {
            kr_rcli_print("Filter cannot be set only on a stage. Mention either of ltl or vlan arguments. \n");
            return -1;
        }
        return after_name(w);
    }
};

}  // namespace

// ---- The parser ---------------------------------------------------------------------------------

void kr_sorvin_set_cookie(const char *word, rix_pkt_cmd_args_t *cmd)
{
    const char *w = next(word);
    if (w == nullptr) {
        cmd->cookie = rix_rcli_fromdpa == 1 ? 0 : -1;
        return;
    }
    if (is(w, "cookie")) {
        const char *n = next(w);
        if (n != nullptr) cmd->cookie = (int32_t)number(n);
        return;
    }
    if (is(w, "vlan")) {
        const char *c = next(next(w));
        if (is(c, "cookie") && next(c) != nullptr) cmd->cookie = (int32_t)number(next(c));
    }
}

int kr_sorvin_parse_cmd(const char *args, rix_pkt_cmd_args_t *cmd)
{
    if (args == nullptr || cmd == nullptr) return -1;
    cmd->entry_given = 0;
    cmd->entry_zero = 0;
    cmd->cookie = -1;
    const char *w = args;
    while (*w == ' ' || *w == '\t') w++;
    if (*w == '\0') return -1;

    if (cmd->kind == RIX_PKT_KIND_DISPLAY) {
        cmd->format = is(w, "brief") ? 1 : is(w, "detail") ? 2 : 0;
        w = next(w);
        if (w == nullptr) return -1;
        if (is(w, "entry")) {
            const char *n = next(w);
            if (n == nullptr) return -1;
            int32_t v = (int32_t)(uint32_t)number(n);
            if (v < 0) {
                kr_rcli_print("Invalid Entry specified\n");
                return -1;
            }
            cmd->entry = v > 0 ? (uint16_t)(v - 1) : 0;
            cmd->entry_zero = v == 0 ? 1 : 0;
            cmd->entry_given = 1;
            return 0;
        }
        if (is(w, "all")) {
            cmd->all = 1;
            kr_sorvin_set_cookie(w, cmd);
            return 0;
        }
        if (is(w, "last")) {
            const char *n = next(w);
            cmd->count = n != nullptr ? (uint16_t)number(n) : 25;
            cmd->stage = RIX_STAGE_ALL;
            kr_sorvin_set_cookie(n, cmd);
            return 0;
        }
    }

    const stage_row_t *row = nullptr;
    for (const stage_row_t &r : stage_rows)
        if (is(w, r.word)) row = &r;
    parse_t p{cmd, row};
    const char *first;
    if (row != nullptr) {
        bool display_only = row->stage == RIX_STAGE_DEBUG || row->stage == RIX_STAGE_ERROR;
        if (display_only && cmd->kind != RIX_PKT_KIND_DISPLAY) {
            kr_rcli_print(row->stage == RIX_STAGE_DEBUG
                              ? "Packet Capture cannot be enabled for Debug Packets.Debug packets can only be displayed\n"
                              : "Packet Capture cannot be enabled for Errored Packets.Errored Packets can only be "
                                "displayed.\n");
            return -1;
        }
        cmd->stage = row->stage;
        first = next(w);
    } else if (cmd->kind == RIX_PKT_KIND_CANCEL) {
        kr_rcli_print("Cancelling all the filters. ");
        p.row = &unknown_stage;
        cmd->stage = RIX_STAGE_ALL;
        first = w;
    } else {
        kr_rcli_print("Stage \"%s\" could not be identified \n", word_t(w).text);
        return -1;
    }
    if (has_filter(cmd->stage)) reset_filter(cmd->stage);
    return p.words(first);
}

int32_t rix_get_ltl_from_ifname(const char *name)
{
    if (name == nullptr) return -1;
    if (strncasecmp(name, "vmnic", 5) == 0) {
        unsigned long n = strtoul(name + 5, nullptr, 10);
        return n < 32 ? (int32_t)(n + 17) : 0;
    }
    uint8_t word[4];
    kr_put_le32(word, 0xFFFFFFFFu);
    for (;;) {
        uint32_t current = kr_get_le32(word);
        if (rix_dpa_call1(KR_OP_GET_NEXT_VALID_PORT, current, 0x01, word, sizeof word, nullptr) != KR_DPA_STATUS_OK)
            return -1;
        uint32_t ltl = kr_get_le32(word);
        uint8_t info[KR_PORT_INFO_SIZE] = {};
        if (rix_dpa_call1(KR_OP_GET_PORT_INFO, ltl | KR_PORT_VIEW_RESOLVED, 0x01, info, sizeof info, nullptr) !=
            KR_DPA_STATUS_OK)
            continue;
        bool idle = (ltl < 561 || ltl > 568) && kr_get_le16(info + 30) == 1 && info[24] == 0 && info[25] == 2 &&
                    info[26] != 1 && info[27] != 1 && kr_get_le32(info + 16) == 0 && info[588] == 0 &&
                    info[KR_PI_DEVICE_NAME] == 0;
        if (idle) continue;
        char port_name[10] = "Internal";
        uint32_t if_index = kr_get_le32(info + 4);
        if (if_index != 0) {
            snprintf_if_index_short(port_name, sizeof port_name, if_index);
            port_name[sizeof port_name - 1] = '\0';
        }
        if (strncasecmp(name, port_name, 10) == 0) return (int32_t)ltl;
    }
}

// ---- The log's reading -------------------------------------------------------------------------------

bool rix_read_pkt_log_info(kr_pkt_log_info_t *info)
{
    uint8_t rec[KR_PKT_LOG_INFO_SIZE] = {};
    if (rix_dpa_call1(KR_OP_GET_PACKET_LOG_INFO, 0, 0x01, rec, sizeof rec, nullptr) != KR_DPA_STATUS_OK) return false;
    info->avail_entries = kr_get_le32(rec);
    info->capture_size = kr_get_le32(rec + 4);
    info->enabled = kr_get_le32(rec + 8);
    info->mode = kr_get_le32(rec + 12);
    info->total_entries = kr_get_le64(rec + 16);
    info->wrapped_entries = kr_get_le64(rec + 24);
    info->lost_entries = kr_get_le64(rec + 32);
    info->skipped_entries = kr_get_le64(rec + 40);
    info->stop_after = kr_get_le64(rec + 48);
    return true;
}

int rix_read_pkt_entry(uint8_t *rec, uint32_t capture_size)
{
    // The data path refuses a count of 0; with nothing to keep, one byte is
    // asked for and none comes.
    uint32_t count = capture_size != 0 ? capture_size : 1;
    return rix_dpa_call1(KR_OP_GET_PACKET_ENTRY, 0, 0x07, rec, KR_PKT_ENTRY_REC_SIZE, &count);
}

int rix_pktlog_suspend_internal(void)
{
    uint64_t back = 0;
    if (set_packet_log(RIX_PKTLOG_STOP, 0, &back) != KR_DPA_STATUS_OK) {
        kr_rcli_print("Could not suspend packet log\n");
        return 0;
    }
    return (int)back;
}

void rix_pktlog_resume_internal(int was_running)
{
    if (was_running == 0) return;
    if (set_packet_log(RIX_PKTLOG_RESUME, 0) != KR_DPA_STATUS_OK) kr_rcli_print("Could not resume packet log\n");
}

const char *rix_pkt_stage_str(uint32_t stage)
{
    static const char *const names[] = {"",     "Ingress", "Egress", "Flood", "Span", "Dbus",  "Cpu",
                                        "Inband", "Drop",  "Bad",    "Aipc",  "",     "Debug", "Error"};
    return stage < sizeof names / sizeof names[0] ? names[stage] : "";
}

// ---- Control commands ------------------------------------------------------------------------------------

int rix_pkt_cmd_show_info(const char *)
{
    kr_pkt_log_info_t i{};
    if (!rix_read_pkt_log_info(&i)) {
        kr_rcli_print("Can't get packet log info\n");
        return -1;
    }
    kr_rcli_print("                 Enabled  : %s\n", i.enabled != 0 ? "Yes" : "No");
    kr_rcli_print("    Total Packet Entries  : %llu\n", (unsigned long long)i.total_entries);
    kr_rcli_print("  Wrapped Packet Entries  : %llu\n", (unsigned long long)i.wrapped_entries);
    kr_rcli_print("     Lost Packet Entries  : %llu\n", (unsigned long long)i.lost_entries);
    kr_rcli_print("  Skipped Packet Entries  : %llu\n", (unsigned long long)i.skipped_entries);
    kr_rcli_print("Available Packet Entries  : %u\n", i.avail_entries);
    kr_rcli_print("     Packet Capture Size  : %u\n", i.capture_size);
    kr_rcli_print("     Packet Capture Mode  : %s\n", i.mode != 0 ? "Reliable" : "Un Reliable");
    if (i.stop_after == ~0ull)
        kr_rcli_print(" Stop After Packet Entry  : Not Specified\n");
    else
        kr_rcli_print(" Stop After Packet Entry  : %llu\n", (unsigned long long)i.stop_after);
    return 0;
}

int rix_pkt_cmd_start(const char *args)
{
    if (set_packet_log(RIX_PKTLOG_START, number64(args)) != KR_DPA_STATUS_OK)
        kr_rcli_print("Could not start log\n");
    else
        kr_rcli_print("Started log\n");
    return 0;
}

int rix_pkt_cmd_suspend(const char *args)
{
    uint64_t v = number64(args);
    if (set_packet_log(RIX_PKTLOG_STOP, v) != KR_DPA_STATUS_OK)
        kr_rcli_print("Could not suspend log\n");
    else if (v == 0)
        kr_rcli_print("Suspended log\n");
    else
        kr_rcli_print("Will suspend log after next %u entries\n", (unsigned)v);
    return 0;
}

int rix_pkt_cmd_resume(const char *)
{
    if (set_packet_log(RIX_PKTLOG_RESUME, 0) != KR_DPA_STATUS_OK)
        kr_rcli_print("Could not resume log\n");
    else
        kr_rcli_print("Resumed log\n");
    return 0;
}

int rix_pkt_cmd_clear(const char *)
{
    if (set_packet_log(RIX_PKTLOG_CLEAR, 0) != KR_DPA_STATUS_OK)
        kr_rcli_print("Could not clear log\n");
    else
        kr_rcli_print("Cleared log\n");
    return 0;
}

int rix_pkt_cmd_capture_size(const char *args)
{
    uint32_t v = args != nullptr ? (uint32_t)number(args) : 88;
    if (set_packet_log(RIX_PKTLOG_CAPTURE_SIZE, v) != KR_DPA_STATUS_OK)
        kr_rcli_print("Could not set packet size\n");
    else
        kr_rcli_print("Set Packet Capture Size to %llu bytes\n", (unsigned long long)v);
    return 0;
}

int rix_pkt_cmd_buffer_size(const char *args)
{
    constexpr uint64_t kMin = 0x400000, kMax = 0x2000000;
    uint64_t v = args != nullptr ? number64(args) : kMin;
    if (v < kMin) {
        kr_rcli_print("Set to minimum size - 0x%x\n", (unsigned)kMin);
        v = kMin;
    } else if (v > kMax) {
        kr_rcli_print("Set to maximum size - 0x%x\n", (unsigned)kMax);
        v = kMax;
    }
    if (set_packet_log(RIX_PKTLOG_BUFFER_SIZE, v) != KR_DPA_STATUS_OK) kr_rcli_print("Could not re-size circ buffer\n");
    return 0;
}

int rix_pkt_cmd_logging_control(const char *args)
{
    uint64_t v = 0;
    if (args != nullptr) {
        if (is(args, "enable")) {
            v = 1;
        } else if (!is(args, "disable")) {
            kr_rcli_print("Invalid Syntax. Please type sorvin help to view syntax\n");
            return 0;
        }
    }
    uint8_t buf[8];
    kr_put_le64(buf, v);
    if (rix_dpa_call1(KR_OP_CONTROL_HASBEL_PACKET_CAPTURE, 0, 0x03, buf, sizeof buf, nullptr) != KR_DPA_STATUS_OK)
        kr_rcli_print("Could not %s packet logging to hasbel\n", v == 1 ? "Enable" : "Disable");
    else
        kr_rcli_print(" Packet Logging to hasbel %s successfully\n", v == 1 ? "Enabled" : "Disabled");
    return 0;
}

namespace {

// The selector of op 266 from what the record carries.
uint32_t selector(const rix_pkt_cmd_args_t &c)
{
    if (c.ltl != 0 && c.vlan != 0) return 4;
    if (c.ltl != 0) return 2;
    if (c.vlan != 0) return 3;
    return 1;
}

int send_fields(const rix_pkt_cmd_args_t &c, uint16_t state)
{
    uint8_t rec[KR_PKT_CAPTURE_FIELDS_SIZE];
    kr_put_le16(rec, c.stage);
    kr_put_le16(rec + 2, c.ltl);
    kr_put_le16(rec + 4, c.vlan);
    kr_put_le16(rec + 6, state);
    return rix_dpa_call1(KR_OP_SET_PACKET_CAPTURE_FIELDS, selector(c), 0x03, rec, sizeof rec, nullptr);
}

}  // namespace

int rix_pkt_cmd_capture(const char *args)
{
    if (args == nullptr) {
        kr_rcli_print("Invalid Syntax. Please type sorvin help to view syntax\n");
        return 0;
    }
    rix_pkt_cmd_args_t c{};
    c.kind = RIX_PKT_KIND_CAPTURE;
    if (kr_sorvin_parse_cmd(args, &c) == -1) {
        kr_rcli_print("Please type sorvin help to view syntax\n");
        return 0;
    }
    if (c.stage == RIX_STAGE_AIPC) {
        kr_pkt_log_info_t i{};
        if (!rix_read_pkt_log_info(&i)) {
            kr_rcli_print("Could not get packet log info\n");
            return 0;
        }
        if (i.capture_size < 88) {
            kr_rcli_print("Warning : Packet Capture Size is less than %d bytes\n", 88);
            kr_rcli_print("AIPC Capture Not Started. Please set capture size to a \n");
            kr_rcli_print("value greater than or equal to %d bytes so as ", 88);
            kr_rcli_print("to capture AIPC packets .\n");
            return 0;
        }
    }
    if (send_fields(c, 1) != KR_DPA_STATUS_OK)
        kr_rcli_print(" Could not set packet capture settings \n");
    else
        kr_rcli_print("Successfully set packet capture settings \n");
    return 0;
}

int rix_pkt_cmd_cancel_capture(const char *args)
{
    if (args == nullptr) {
        kr_rcli_print("Invalid Syntax. Please type sorvin help to view syntax\n");
        return 0;
    }
    rix_pkt_cmd_args_t c{};
    c.kind = RIX_PKT_KIND_CANCEL;
    if (kr_sorvin_parse_cmd(args, &c) == -1) {
        kr_rcli_print("Invalid Syntax. Please type sorvin help to view syntax\n");
        return 0;
    }
    if (send_fields(c, 3) != KR_DPA_STATUS_OK)
        kr_rcli_print(" Could not disable packet capture settings \n");
    else
        kr_rcli_print("Successfully disabled packet Capture Settings \n");
    if (has_filter(c.stage)) {
        uint8_t buf[RIX_FILTER_TEXT_SIZE] = {};
        strcpy(reinterpret_cast<char *>(buf), "Unspecified");
        uint32_t n = RIX_FILTER_TEXT_SIZE;
        if (rix_dpa_call1(KR_OP_SET_FILTER_STRING, c.stage, 0x06, buf, 0, &n) != KR_DPA_STATUS_OK) {
            kr_rcli_print("Failed to set the filter string in the data-path \n");
            return -1;
        }
    }
    return 0;
}

int rix_pkt_cmd_show_capture_info(const char *)
{
    for (uint16_t stage = 1; stage <= RIX_STAGE_AIPC; stage++) {
        uint8_t rec[KR_PKT_CAPTURE_FIELDS_SIZE] = {};
        kr_put_le16(rec, stage);
        if (rix_dpa_call1(KR_OP_GET_PACKET_CAPTURE_FIELDS, 0, 0x03, rec, sizeof rec, nullptr) != KR_DPA_STATUS_OK) {
            kr_rcli_print("Unable to get capture info \n");
            return 0;
        }
        if (kr_get_le16(rec + 6) != 1) continue;
        uint16_t ltl = kr_get_le16(rec + 2), vlan = kr_get_le16(rec + 4);
        kr_rcli_print(" Stage : %s\n", rix_pkt_stage_str(stage));
        if (ltl == 0)
            kr_rcli_print("     LTL : Unspecified \n");
        else
            kr_rcli_print("     LTL : %d\n", ltl);
        if (vlan == 0)
            kr_rcli_print("    VLAN : Unspecified \n");
        else
            kr_rcli_print("    VLAN : %d\n", vlan);
        char text[RIX_FILTER_TEXT_SIZE] = {};
        uint32_t n = RIX_FILTER_TEXT_SIZE;
        int status = rix_dpa_call1(KR_OP_GET_FILTER_STRING, stage, 0x05, text, 0, &n);
        text[sizeof text - 1] = '\0';
        if (status == KR_DPA_STATUS_OK)
            kr_rcli_print("    Filter : %s \n", text);
        else if (status == KR_DPA_STATUS_ERROR)
            kr_rcli_print("Failed to get the filter string from datapath \n");
    }
    return 0;
}
