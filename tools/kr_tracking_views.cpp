// Network-state tracking views of the inspection table: the tracking settings
// with the port channels whose tracking VLAN is the configured one, and per
// asymmetric port channel the miss counts between its sub-groups, the state
// of each sub-group and, in the tool, the packets received per interval. For
// the supervisor `show tracking` prints one port channel per call.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kr_bytes.h"
#include "krdebug.h"
#include "krdpa_contract.h"
#include "krlog.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

// Reads the tracking settings once per command, then hands them down to a printer that handles one
// port channel at a time. In the tool the information view walks the eight entries itself or
// resolves one given LTL. When rix_rcli_fromdpa is set, the remote variant stops after the first
// port channel that produced rows and leaves the position to resume from in rix_rcli_more_output,
// with 0 for the end. The configuration view is a separate walk that shares only the small read
// helpers. Records are raw bytes, decoded as little-endian fields at fixed offsets.
constexpr uint32_t KR_FLAGS_OUT = 0x01;

constexpr uint32_t PC_ENTRIES = 8;
// Both ends are inclusive, so the range holds 568 - 561 + 1 = 8 LTLs, as many as PC_ENTRIES. The
// entry index of an LTL is still asked of the data path and not computed from this range.
constexpr uint32_t PC_LTL_FIRST = 561, PC_LTL_LAST = 568;

// The settings (op 519).
constexpr size_t CFG_ENABLED = 4, CFG_INTERVAL = 5, CFG_THRESHOLD = 6, CFG_ACTION = 7;
// The member record (op 120): members per sub-group, then eight slots per sub-group.
constexpr size_t MBR_NUM_PORTS = 0, MBR_SLOTS = 128;
// The tracking state of one entry (op 520).

constexpr size_t WORK_SIZE = 240;
constexpr uint32_t KR_DUMP_TRACE = 16;

// Returns the status unchanged; callers take 0 as success and clear the record beforehand.
int call(uint32_t op, uint32_t ident, uint8_t *rec, size_t size)
{
    return rix_dpa_call1(op, ident, KR_FLAGS_OUT, rec, (uint32_t)size, nullptr);
}

// On failure *out keeps its old value, which is why callers preset it to 0.
bool read_u32(uint32_t op, uint32_t ident, uint32_t *out)
{
    uint8_t word[4] = {};
    if (call(op, ident, word, sizeof word) != 0) return false;
    *out = kr_get_le32(word);
    return true;
}

// Every caller passes a different number, so the printed line tells which read failed.
void api_failed(int where) { kr_rcli_print("Error: api failed to get info(%d)\n\n", where); }

// Splits 'args' (at most 239 characters) at blanks and line ends into 'work'.
size_t split(const char *args, char work[WORK_SIZE], char *words[WORK_SIZE / 2])
{
    memset(work, 0, WORK_SIZE);
    // Copying one byte less than the area keeps the final zero from the memset, so strtok_r finds
    // an end even when the text was cut.
    strncpy(work, args, WORK_SIZE - 1);
    size_t n = 0;
    // The limit of 120 words cannot lose any: 239 characters hold at most 120 one-letter words
    // with 119 blanks between them. The words point into 'work' and live only as long as it does.
    for (char *save = nullptr, *w = strtok_r(work, " \t\r\n", &save); w != nullptr && n < WORK_SIZE / 2;
         w = strtok_r(nullptr, " \t\r\n", &save))
        words[n++] = w;
    return n;
}

// Null, empty and blank-only texts all count as no argument; for "  561" strspn gives 2 and the
// test sees the '5'.
bool has_text(const char *args) { return args != nullptr && args[strspn(args, " \t\r\n")] != '\0'; }

}  // namespace

// Returns 0 on every path, so a failed read does not stop a caller's walk. The outcome is in
// *found, set to 1 once a miss-count row is printed and never cleared here; the caller must start
// it at 0. A channel with a single populated sub-group prints its headings but leaves *found
// alone.
int kr_show_beacon_info_ltl(uint32_t ltl, uint32_t entry, const uint8_t *settings, int *found)
{
    uint8_t mbr[KR_CHANNEL_MEMBERS_SIZE] = {};
    if (call(KR_OP_GET_CHANNEL_MEMBERS, entry, mbr, sizeof mbr) != 0) {
        api_failed(11187);
        return 0;
    }
    uint32_t asym = 0;
    if (!read_u32(KR_OP_GET_CHANNEL_IS_ASYM_PC, ltl, &asym)) {
        api_failed(11193);
        return 0;
    }
    // Such a channel is passed over with a log entry only, before its tracking state is read.
    if (ltl == 0 || asym == 0) {
        KR_LOG(kr_debug_print_krdump, KR_DUMP_TRACE,
               "%s:  Skipping port-channel with index %d (pc ltl: %d) which is not asym pc.", __func__, (int)entry,
               (int)ltl);
        return 0;
    }
    uint8_t st[KR_BEACON_STATE_SIZE] = {};
    if (call(KR_OP_BEACON_GET_STATE, entry, st, sizeof st) != 0) {
        api_failed(11204);
        return 0;
    }
    kr_rcli_print("Port-channel index %d (port ltl %d):\n", (int)entry, (int)ltl);
    kr_rcli_print("Split-network mode: %d\n", (int)kr_get_le32(st + KR_BEACON_STATE_SPLIT_OFF));
    if (st[KR_BEACON_STATE_CONFIGURED_OFF] != 0)
        kr_rcli_print("Tracking vlan: %d (configured)\n", (int)kr_get_le32(st + KR_BEACON_STATE_VLAN_OFF));
    else
        kr_rcli_print("Tracking vlan: %d\n", (int)kr_get_le32(st + KR_BEACON_STATE_VLAN_OFF));
    kr_rcli_print("\n");
    kr_rcli_print("From  using  To              Present \n");
    kr_rcli_print("SG    ltl    SG  Miss Count  state  \n");
    kr_rcli_print("----  -----  --  ----------  ------- \n");
    // A sub-group counts as populated when its member count is not zero; both tables below leave
    // the others out.
    auto populated = [&](uint32_t sg) { return kr_get_le32(mbr + MBR_NUM_PORTS + 4 * sg) != 0; };
    for (uint32_t i = 0; i < KR_PC_MAX_SUB_GROUPS; i++) {
        if (!populated(i)) continue;
        bool first = true;
        for (uint32_t j = 0; j < KR_PC_MAX_SUB_GROUPS; j++) {
            if (j == i || !populated(j)) continue;
            // The counts form a matrix with the reporting sub-group as the row. A row takes 128
            // bytes, so from 2 to 3 lies 2 * 128 + 3 * 4 = 268 bytes past the start.
            uint32_t miss = kr_get_le32(st + KR_BEACON_STATE_MISS_OFF + 128 * i + 4 * j);
            // The sub-group, its first member's LTL and its state appear on its first row only;
            // later rows are indented past those columns.
            if (first) {
                const char *state = kr_get_le32(st + KR_BEACON_STATE_INACTIVE_OFF + 4 * i) == 1 ? "Deactivated" : "Normal";
                kr_rcli_print("%-4d  %-5d  %-2d  %-10d  %s\n", (int)i, (int)kr_get_le32(mbr + MBR_SLOTS + 4 * KR_PC_MAX_MEMBERS * i),
                              (int)j, (int)miss, state);
                first = false;
            } else {
                kr_rcli_print("             %-2d  %-10d\n", (int)j, (int)miss);
            }
            *found = 1;
        }
    }
    if (rix_rcli_fromdpa == 0) {
        bool heading = false;
        uint32_t threshold = settings[CFG_THRESHOLD];
        for (uint32_t i = 0; i < KR_PC_MAX_SUB_GROUPS; i++) {
            if (!populated(i)) continue;
            // The heading waits for the first populated sub-group, so a channel without one gets
            // no empty table.
            if (!heading) {
                kr_rcli_print("\n");
                kr_rcli_print("       Time      Total ingress\n");
                kr_rcli_print("SG_ID  Interval  Packets\n");
                kr_rcli_print("-----  --------  --------\n");
                heading = true;
            }
            // A sub-group has 56 bytes of history, seven 64-bit counters. The threshold is a byte
            // and may be larger, and without the cap of 7 the read would run into the next
            // sub-group's counters. A threshold of 3 prints intervals 0 to 2.
            for (uint32_t k = 0; k < threshold && k < 7; k++)
                kr_rcli_print("%-5d  %-8d  %llu\n", (int)i, (int)k,
                              (unsigned long long)kr_get_le64(st + KR_BEACON_STATE_HIST_OFF + 56 * i + 8 * k));
        }
    }
    kr_rcli_print("\n");
    return 0;
}

// The number of words selects the mode: none starts the walk at entry 0, one is a port-channel
// LTL, and with two or more the second is the entry to resume from. Refused arguments return -1
// and leave rix_rcli_more_output untouched.
int kr_show_beacon_info_remote(const char *args, const uint8_t *settings)
{
    KR_LOG(kr_debug_print_krdump, KR_DUMP_TRACE, "%s\n", __func__);
    const bool enabled = settings[CFG_ENABLED] == 1;
    uint32_t start = 0;
    if (!has_text(args)) {
        kr_rcli_print("Network-state tracking state information:\n\n");
        if (!enabled)
            kr_rcli_print("  Network-state tracking is in disabled mode. State information is available only in enabled "
                          "mode.\n\n");
    } else {
        char work[WORK_SIZE];
        char *words[WORK_SIZE / 2];
        size_t n = split(args, work, words);
        if (n == 0) {
            kr_rcli_print("pc_ltl not provided \n");
            return -1;
        }
        // The keyword without a value must be caught here, or it would be parsed as an LTL below.
        if (n == 1 && strncmp(words[0], "cookie", 6) == 0) {
            kr_rcli_print("Error : no cookie param received \n");
            return -1;
        }
        if (n >= 2) {
            start = (uint32_t)strtoul(words[1], nullptr, 0);
            // After entry 7 the resume value is 8; a call that brings it back lands here, prints
            // nothing and ends the paging with 0.
            if (start >= PC_ENTRIES) {
                rix_rcli_more_output = 0;
                return 0;
            }
        } else {
            // Base 0 accepts hexadecimal too: "0x231" is 561.
            uint32_t ltl = (uint32_t)strtoul(words[0], nullptr, 0);
            if (ltl < PC_LTL_FIRST || ltl > PC_LTL_LAST) {
                kr_rcli_print("LTL number must be pc-ltl between %d and %d inclusive.\n", (int)PC_LTL_FIRST,
                              (int)PC_LTL_LAST);
                return -1;
            }
            uint32_t entry = 0;
            if (!read_u32(KR_OP_GET_PORT_PC_ENTRY_INDEX, ltl, &entry)) {
                kr_rcli_print("Failed to get the port-channel index for ltl %d\n", (int)ltl);
                return -1;
            }
            if (!enabled)
                kr_rcli_print(" Network-state tracking is in disabled mode. State information is available only in "
                              "enabled mode.\n\n");
            int found = 0;
            kr_show_beacon_info_ltl(ltl, entry, settings, &found);
            // A single requested LTL is complete in one call, whether or not it produced rows.
            rix_rcli_more_output = 0;
            return 0;
        }
    }
    for (uint32_t entry = start; entry < PC_ENTRIES; entry++) {
        uint32_t ltl = 0;
        // An unreadable entry is skipped here, whereas the tool's walk in kr_show_beacon_info
        // reports it and stops.
        if (!read_u32(KR_OP_GET_CHANNEL_PORT_INDEX, entry, &ltl)) continue;
        int found = 0;
        kr_show_beacon_info_ltl(ltl, entry, settings, &found);
        if (found != 0) {
            // The resume value is the next entry, not the printed one. It is therefore at least 1
            // and cannot be confused with the 0 that means finished.
            rix_rcli_more_output = entry + 1;
            return 0;
        }
    }
    rix_rcli_more_output = 0;
    return 0;
}

int kr_show_beacon_info(const char *args)
{
    KR_LOG(kr_debug_print_krdump, KR_DUMP_TRACE, "%s\n", __func__);
    uint8_t settings[KR_BEACON_CFG_SIZE] = {};
    if (call(KR_OP_BEACON_GET_CONFIG, 0, settings, sizeof settings) != 0) {
        kr_rcli_print("Error: api failed to get info\n\n");
        return 0;
    }
    // A call with arguments branches off before the title, so a resumed page does not repeat it.
    // The first page prints the title and then passes null to start at entry 0.
    if (rix_rcli_fromdpa != 0 && has_text(args)) return kr_show_beacon_info_remote(args, settings);
    const bool enabled = settings[CFG_ENABLED] == 1;
    kr_rcli_print("Network-state tracking information:\n\n");
    if (!enabled)
        kr_rcli_print("Network-state tracking is disabled. State information is available only in enabled mode.\n\n");
    if (rix_rcli_fromdpa != 0) return kr_show_beacon_info_remote(nullptr, settings);
    int found = 0;
    if (!has_text(args)) {
        for (uint32_t entry = 0; entry < PC_ENTRIES; entry++) {
            uint32_t ltl = 0;
            if (!read_u32(KR_OP_GET_CHANNEL_PORT_INDEX, entry, &ltl)) {
                api_failed(11431);
                return 0;
            }
            // 'found' is shared by all entries, so one channel with rows is enough to suppress the
            // hint at the end.
            kr_show_beacon_info_ltl(ltl, entry, settings, &found);
        }
    } else {
        uint32_t ltl = (uint32_t)strtoul(args, nullptr, 0);
        if (ltl < PC_LTL_FIRST || ltl > PC_LTL_LAST) {
            kr_rcli_print("LTL number must be pc-ltl between %d and %d inclusive.\n", (int)PC_LTL_FIRST, (int)PC_LTL_LAST);
            return -1;
        }
        uint32_t entry = 0;
        if (!read_u32(KR_OP_GET_PORT_PC_ENTRY_INDEX, ltl, &entry)) {
            kr_rcli_print("Failed to get the port-channel index for ltl %d\n", (int)ltl);
            return -1;
        }
        kr_show_beacon_info_ltl(ltl, entry, settings, &found);
    }
    // With tracking disabled the message above already explains the missing rows.
    if (enabled && found == 0)
        kr_rcli_print(" Failed to get any network-state tracking information. Please check if there are any vPC-HM "
                      "port-channels are operational with more than one sub-group.\n");
    return 0;
}

int kr_show_beacon_cfg(const char *)
{
    kr_rcli_print("Network-state tracking configuration\n");
    uint8_t settings[KR_BEACON_CFG_SIZE] = {};
    if (call(KR_OP_BEACON_GET_CONFIG, 0, settings, sizeof settings) != 0) {
        kr_rcli_print("Error: api failed to get info\n\n");
        return 0;
    }
    kr_rcli_print("  Enabled                      : %s\n", settings[CFG_ENABLED] == 1 ? "Yes" : "No");
    kr_rcli_print("  Tracking interval            : %d sec\n", (int)settings[CFG_INTERVAL]);
    kr_rcli_print("  Threshold miss count         : %d pkts\n", (int)settings[CFG_THRESHOLD]);
    // Only the value 2 reads as repin; everything else is shown as log-only.
    kr_rcli_print("  Split network action mode    : %s\n", settings[CFG_ACTION] == 2 ? "repin" : "log-only");
    kr_rcli_print("\n");
    bool heading = false;
    uint8_t st[KR_BEACON_STATE_SIZE];
    for (uint32_t entry = 0; entry < PC_ENTRIES; entry++) {
        // The buffer is reused for all entries and cleared each round so that nothing of the
        // previous entry remains in it.
        memset(st, 0, sizeof st);
        uint32_t ltl = 0;
        // The order matters for cost: the LTL is read only for an entry whose state was read and
        // whose VLAN is flagged as configured.
        if (call(KR_OP_BEACON_GET_STATE, entry, st, sizeof st) != 0 || st[KR_BEACON_STATE_CONFIGURED_OFF] != 1 ||
            !read_u32(KR_OP_GET_CHANNEL_PORT_INDEX, entry, &ltl))
            continue;
        if (!heading) {
            kr_rcli_print("Port-channel ltl   Tracking vlan\n");
            kr_rcli_print("----------------   -------------\n");
            heading = true;
        }
        kr_rcli_print("%-16d    %-4d\n", (int)ltl, (int)kr_get_le32(st + KR_BEACON_STATE_VLAN_OFF));
    }
    return 0;
}
