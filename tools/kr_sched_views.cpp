// Scheduler views of the inspection table: traffic, errors, debug counters and
// designated-receiver decisions from the one statistics record, and the IDS
// switch.
#include <cstring>
#include <iterator>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krlog.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

constexpr uint32_t KR_SET_SCHED_CLEAR_STATS = 10;
constexpr uint32_t KR_SET_SCHED_IDS = 12;


// Offsets in the statistics record; every counter is a u64 but the two maxima.
constexpr size_t SS_LISTS_IN = 8;
constexpr size_t SS_PKTS_IN = 16;
constexpr size_t SS_LISTS_OUT = 24;
constexpr size_t SS_PKTS_OUT = 32;
constexpr size_t SS_MAX_LIST_IN = 40;    // u32
constexpr size_t SS_MAX_LIST_OUT = 44;   // u32
constexpr size_t SS_TOTAL_CYCLES = 464;
constexpr size_t SS_MAX_CYCLES = 472;
static_assert(SS_MAX_CYCLES + 8 <= KR_SCHED_STATS_REC_SIZE);

struct counter_line_t {
    size_t offset;
    const char *line;
};

constexpr counter_line_t sched_error_lines[] = {
    {72, "IDS Packets too small:           %llu\n"},
    {80, "Remap clone failures:            %llu\n"},
    {88, "Remap packets too small:         %llu\n"},
    {96, "Packets failing VLAN decap:      %llu\n"},
    {112, "IDS Access VLAN mismatch drops:  %llu\n"},
    {120, "BD Injected Packet Drops:        %llu\n"},
    {128, "BD Inj Pkts on Non-Virt Ports:   %llu\n"},
    {104, "Packets w/o mapped header:       %llu\n"},
    {288, "Lists dropped while disabled:    %llu\n"},
    {296, "Out of contexts:                 %llu\n"},
    {304, "Unparseable headers:             %llu\n"},
    {312, "Context lists unavailable:       %llu\n"},
    {320, "No source port entry:            %llu\n"},
    {328, "Stage lost packets:              %llu\n"},
    {336, "Invalid active list:             %llu\n"},
    {344, "Invalid completed list:          %llu\n"},
    {368, "Context clone failures:          %llu\n"},
    {376, "Null packet lists in:            %llu\n"},
    {384, "Null active packet lists:        %llu\n"},
    {392, "Actual src ltl not available:    %llu\n"},
    {400, "Ingress parse failures:          %llu\n"},
    {408, "Egress parse failures:           %llu\n"},
    {536, "Updates with No Table:           %llu\n"},
    {544, "Updates with No Space:           %llu\n"},
    {552, "Updates with No Alloc:           %llu\n"},
    {560, "Updates with No Insert:          %llu\n"},
    {616, "IDS Double tag packet in trunk:  %llu\n"},
    {624, "IDS 803 frame length:            %llu\n"},
    {632, "IDS SNAP with zero OUI + length: %llu\n"},
    {640, "IDS L3 IP version:               %llu\n"},
    {648, "IDS L3 v4 fields consistency:    %llu\n"},
    {656, "IDS L3 v4 IHL < 5:               %llu\n"},
    {664, "IDS L3 v4 payload length:        %llu\n"},
    {672, "IDS L3 v4 frag_offset!=0 & DF=1: %llu\n"},
    {680, "IDS L3 v4 SA is broadcast:       %llu\n"},
    {688, "IDS L3 v4 SA is localhost:       %llu\n"},
    {696, "IDS L3 v4 DA is localhost:       %llu\n"},
    {704, "IDS L3 v4 DA is zero:            %llu\n"},
    {712, "IDS L3 v4 SA is equal to DA:     %llu\n"},
    {720, "IDS L3 v4 SA is class D network: %llu\n"},
    {728, "IDS L3 v4 SA is class E network: %llu\n"},
    {736, "IDS L3 v4 DA is class E network: %llu\n"},
};

constexpr counter_line_t sched_debug_lines[] = {
    {432, "Active tail matches:             %llu\n"},
    {440, "Completion tail matches:         %llu\n"},
    {448, "Active other matches:            %llu\n"},
    {456, "Completion other matches:        %llu\n"},
    {1000, "Persistent contexts allocated:   %llu\n"},
    {992, "Persistent contexts expired:     %llu\n"},
    {248, "New contexts allocated:          %llu\n"},
    {256, "Contexts re-used:                %llu\n"},
    {264, "Contexts added to active:        %llu\n"},
    {272, "Contexts added to complete:      %llu\n"},
    {1008, "Quick context matches:           %llu\n"},
    {1016, "Ack suppressions:                %llu\n"},
    {424, "Transmit lists dropped:          %llu\n"},
    {416, "Transmit packets dropped:        %llu\n"},
};

constexpr counter_line_t dr_stats_lines[] = {
    {136, "IGMP Rx FWD on port error:       %llu\n"},
    {144, "IGMP Rx FWD on non-control port: %llu\n"},
    {152, "IGMP Rx FWD on DR port:          %llu\n"},
    {160, "IGMP Rx BLK on non-DR port:      %llu\n"},
    {168, "Flood Rx FWD on DR port:         %llu\n"},
    {176, "Flood Rx FWD on control port:    %llu\n"},
    {184, "Flood Rx BLK on  non-DR port:    %llu\n"},
    {192, "Flood Tx FWD on DR port:         %llu\n"},
    {200, "Flood Tx BLK on non-DR port:     %llu\n"},
    {504, "Flood due to non-SC:             %llu\n"},
    {240, "iSCSI Rx BLK on non-pin ltl:     %llu\n"},
    {224, "vPC-HM BLK subgrp mismatch:      %llu\n"},
    {208, "vPC-HM BCast BLK non-desig SG:   %llu\n"},
    {216, "vPC-HM BCast FWD desig SG:       %llu\n"},
    {232, "vPC-HM UUCAST BLK non-desig SG:  %llu\n"},
    {984, "vPC-HM invalid desig SG:         %llu\n"},
    {584, "Beacon packets received:         %llu\n"},
    {592, "Portblock ingress drops:         %llu\n"},
    {600, "Portblock unicast egress drops:  %llu\n"},
    {608, "Portblock mult-dst egress drops: %llu\n"},
};

// Every counter line must read a whole u64 inside the record.
constexpr bool lines_fit(const counter_line_t *lines, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (lines[i].offset + 8 > KR_SCHED_STATS_REC_SIZE) return false;
    return true;
}
static_assert(lines_fit(sched_error_lines, std::size(sched_error_lines)));
static_assert(lines_fit(sched_debug_lines, std::size(sched_debug_lines)));
static_assert(lines_fit(dr_stats_lines, std::size(dr_stats_lines)));

unsigned long long u64_at(const uint8_t *rec, size_t offset) { return kr_get_le64(rec + offset); }

unsigned long long quotient(unsigned long long a, unsigned long long b) { return b == 0 ? 0 : a / b; }

// The statistics record, zeroed before the call. False when the call failed.
bool read_sched_stats(uint8_t rec[KR_SCHED_STATS_REC_SIZE])
{
    memset(rec, 0, KR_SCHED_STATS_REC_SIZE);
    return rix_dpa_call1(KR_OP_GET_SCHED_STATS, 0, 0x01, rec, KR_SCHED_STATS_REC_SIZE, nullptr) == KR_DPA_STATUS_OK;
}

void print_lines(const uint8_t *rec, const counter_line_t *lines, size_t n)
{
    for (size_t i = 0; i < n; i++) kr_rcli_print(lines[i].line, u64_at(rec, lines[i].offset));
}

// Sub-command of op 276 with its 8-byte value: a u32 then a u32 0.
void set_sched(uint32_t sub, uint32_t value)
{
    uint8_t buf[8] = {};
    kr_put_le32(buf, value);
    (void)rix_dpa_call1(KR_OP_SET_SCHED, sub, 0x03, buf, sizeof(buf), nullptr);
}

}  // namespace

int kr_show_sched_stats(const char *)
{
    uint8_t rec[KR_SCHED_STATS_REC_SIZE];
    if (!read_sched_stats(rec)) return 0;
    unsigned long long lists_in = u64_at(rec, SS_LISTS_IN);
    unsigned long long pkts_in = u64_at(rec, SS_PKTS_IN);
    unsigned long long lists_out = u64_at(rec, SS_LISTS_OUT);
    unsigned long long pkts_out = u64_at(rec, SS_PKTS_OUT);
    kr_rcli_print("Packet lists in:                 %llu\n", lists_in);
    kr_rcli_print("Packets in:                      %llu\n", pkts_in);
    kr_rcli_print("Max packet list size in:         %llu\n", (unsigned long long)kr_get_le32(rec + SS_MAX_LIST_IN));
    kr_rcli_print("Average packet list size in:     %llu\n", quotient(pkts_in, lists_in));
    kr_rcli_print("Packet lists out:                %llu\n", lists_out);
    kr_rcli_print("Packets out:                     %llu\n", pkts_out);
    kr_rcli_print("Max packet list size out:        %llu\n", (unsigned long long)kr_get_le32(rec + SS_MAX_LIST_OUT));
    kr_rcli_print("Average packet list size out:    %llu\n", quotient(pkts_out, lists_out));
    kr_rcli_print("Packet lists cloned:             %llu\n", u64_at(rec, 48));
    kr_rcli_print("Packets cloned:                  %llu\n", u64_at(rec, 56));
    kr_rcli_print("Packets remapped:                %llu\n", u64_at(rec, 64));
    kr_rcli_print("Transmit lists split:            %llu\n", u64_at(rec, 280));
    kr_rcli_print("Unicast Flood Decisions:         %llu\n", u64_at(rec, 480));
    kr_rcli_print("Multicast Flood Decisions:       %llu\n", u64_at(rec, 496));
    kr_rcli_print("Broadcast Flood Decisions:       %llu\n", u64_at(rec, 488));
    kr_rcli_print("Single Destination Floods:       %llu\n", u64_at(rec, 520));
    kr_rcli_print("Multiple Destination Floods:     %llu\n", u64_at(rec, 528));
    kr_rcli_print("Floods due to DA not found:      %llu\n", u64_at(rec, 512));
    kr_rcli_print("iSCSI Unicast Pin Decisions:     %llu\n", u64_at(rec, 568));
    kr_rcli_print("iSCSI Flood Pin Decisions:       %llu\n", u64_at(rec, 576));
    return 0;
}

int kr_clear_sched_stats(const char *)
{
    set_sched(KR_SET_SCHED_CLEAR_STATS, 0);
    return 0;
}

int kr_show_sched_errors(const char *)
{
    uint8_t rec[KR_SCHED_STATS_REC_SIZE];
    if (!read_sched_stats(rec)) return 0;
    bool any = false;
    for (const counter_line_t &l : sched_error_lines) {
        unsigned long long v = u64_at(rec, l.offset);
        if (v == 0) continue;
        kr_rcli_print(l.line, v);
        any = true;
    }
    if (!any) kr_rcli_print("No errors found!\n");
    return 0;
}

int kr_show_sched_debug(const char *)
{
    uint8_t rec[KR_SCHED_STATS_REC_SIZE];
    if (!read_sched_stats(rec)) return 0;
    print_lines(rec, sched_debug_lines, std::size(sched_debug_lines));

    unsigned long long total = u64_at(rec, SS_TOTAL_CYCLES);
    uint8_t cps_buf[8] = {};
    int status = rix_dpa_call1(KR_OP_GET_SCHED_CYCLES_PER_SEC, 0, 0x01, cps_buf, sizeof(cps_buf), nullptr);
    unsigned long long cps = kr_get_le64(cps_buf);
    if (status == KR_DPA_STATUS_OK && cps != 0) {
        // A wide product, so that long uptimes do not wrap the milliseconds.
        unsigned long long ms = (unsigned long long)((unsigned __int128)total * 1000u / cps);
        if (ms == 0) {
            kr_rcli_print("Total cpu usage (cycles):        %llu\n", total);
        } else {
            unsigned long long s = ms / 1000;
            kr_rcli_print("\nTotal cpu usage: %llu days %llu hours %llu mins %llu secs %llu millisecs\n", s / 86400,
                          (s % 86400) / 3600, (s % 3600) / 60, s % 60, ms % 1000);
        }
        kr_rcli_print("Cycles per second:               %llu\n", cps);
    } else {
        kr_rcli_print("Total cpu cycles:                %llu\n", total);
    }
    kr_rcli_print("Max cycles in one sched run:     %llu\n", u64_at(rec, SS_MAX_CYCLES));
    kr_rcli_print("Average cycles/pktlist in:       %llu\n", quotient(total, u64_at(rec, SS_LISTS_IN)));
    kr_rcli_print("Average cycles/packet in:        %llu\n", quotient(total, u64_at(rec, SS_PKTS_IN)));
    kr_rcli_print("Average cycles/pktlist out:      %llu\n", quotient(total, u64_at(rec, SS_LISTS_OUT)));
    kr_rcli_print("Average cycles/packet out:       %llu\n", quotient(total, u64_at(rec, SS_PKTS_OUT)));
    return 0;
}

int kr_show_dr_stats(const char *)
{
    uint8_t rec[KR_SCHED_STATS_REC_SIZE];
    if (!read_sched_stats(rec)) return 0;
    print_lines(rec, dr_stats_lines, std::size(dr_stats_lines));
    return 0;
}

int kr_show_sched_ids_state(const char *)
{
    uint8_t state = 0;
    if (rix_dpa_call1(KR_OP_GET_SCHED_IDS_STATE, 0, 0x01, &state, 1, nullptr) != KR_DPA_STATUS_OK) {
        kr_rcli_print("%s: Error getting IDS state\n", "kr_show_sched_ids_state");
        return -1;
    }
    kr_rcli_print("Intrusion Detection System (IDS) state: %s\n", state != 0 ? "Enabled" : "Disabled");
    return 0;
}

int kr_set_sched_ids_state(const char *args)
{
    static const char *name = "kr_set_sched_ids_state";
    KR_LOG(kr_debug_print_krdump, KR_LVL_DEBUG, "%s\n", name);
    if (args == nullptr) {
        kr_rcli_print("Enable/disable missing from the command\n");
        return -1;
    }
    uint32_t value;
    if (strncmp(args, "ena", 3) == 0) {
        value = 1;
        KR_LOG(kr_debug_print_krdump, KR_LVL_DEBUG, "Enable IDS sched checks\n");
    } else if (strncmp(args, "dis", 3) == 0) {
        value = 0;
        KR_LOG(kr_debug_print_krdump, KR_LVL_DEBUG, "Disable IDS sched checks\n");
    } else {
        kr_rcli_print("%s: Error: Unknown option", name);
        return 0;
    }
    set_sched(KR_SET_SCHED_IDS, value);
    return 0;
}
