// MAC table views of the inspection table: the MAC entries of one bridge
// domain (by VLAN, name or segment id) or of all, the whole table in the
// order of its hash slots, and the entry counts. The table is walked entry by
// entry with a MAC cursor.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kr_bytes.h"
#include "kr_mac_age.h"
#include "krdpa_contract.h"
#include "krlog.h"
#include "krstrings.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"
#include "kr_view_util.h"

namespace {


constexpr uint32_t KR_FLAGS_OUT = 0x01;
constexpr uint32_t KR_FLAGS_IN_OUT = 0x03;
constexpr uint32_t KR_FLAGS_TWO_BUFFERS = 0x0B;

constexpr uint32_t VLAN_LIMIT = 4095;
constexpr uint32_t BD_LIMIT = 4102;

// Bridge-domain information record (op 48 and the lookups).
constexpr uint32_t ENCAP_NATIVE = 1;

// MAC entry (op 15) and slot-order record (op 573).
static_assert(KR_FTE_REMOTE_VTEP + 4 <= KR_BD_FT_ENTRY_BUF_SIZE);
constexpr size_t SR_BD = 0, SR_SLOT = 4, SR_ENTRY = 8, SLOT_BUF_SIZE = SR_ENTRY + KR_BD_FT_ENTRY_BUF_SIZE;

int call(uint32_t op, uint32_t ident, uint32_t flags, uint8_t *rec, size_t size)
{
    return rix_dpa_call1(op, ident, flags, rec, (uint32_t)size, nullptr);
}

bool bd_info(uint32_t hwbd, uint8_t info[KR_BD_INFO_SIZE])
{
    memset(info, 0, KR_BD_INFO_SIZE);
    return call(KR_OP_GET_BD_INFO, hwbd, KR_FLAGS_OUT, info, KR_BD_INFO_SIZE) == KR_DPA_STATUS_OK;
}

bool is_segment(const uint8_t *info) { return kr_get_le16(info + KR_BDI_BD_TYPE) != 0; }

// The next entry after the cursor through a two-buffer operation.
bool next_entry(uint32_t op, uint32_t ident, uint8_t cursor[KR_MAC_LEN], uint8_t *out, size_t size)
{
    uint32_t count1 = 0, count2 = 0;
    memset(out, 0, size);
    return rix_dpa_call2(op, ident, KR_FLAGS_TWO_BUFFERS, cursor, KR_MAC_LEN, &count1, out, (uint32_t)size, &count2) ==
           KR_DPA_STATUS_OK;
}

const char *entry_type(uint8_t flags)
{
    if (flags & KR_FTE_F_SWINSTALL) return "SwInstall";
    if (flags & KR_FTE_F_STATIC) return "Static";
    return "Dynamic";
}

// The flags letters padded to ten, and the private VLAN after them.
void flags_text(const uint8_t *e, char out[31])
{
    const uint8_t flags = e[KR_FTE_FLAGS];
    char letters[4] = {};
    size_t n = 0;
    if (flags & KR_FTE_F_PVLAN) letters[n++] = 'P';
    if (flags & KR_FTE_F_SECURE) letters[n++] = 'S';
    if (flags & KR_FTE_F_DROP) letters[n++] = 'D';
    int len = snprintf(out, 31, "%-10s", letters);
    if (flags & KR_FTE_F_PVLAN) snprintf(out + len, 31 - (size_t)len, "%4d", (int)kr_get_le32(e + KR_FTE_SEC_VLAN));
}

uint32_t entry_age(const uint8_t *e, uint32_t)
{
    return kr_get_mac_age(rix_dpa_call1, kr_get_le32(e + KR_FTE_LTL), e[KR_FTE_FLAGS],
                          kr_get_le32(e + KR_FTE_LAST_SEEN), kr_get_le32(e + KR_FTE_NOW));
}

// The remote tunnel address in dotted form: the entry holds it as a number,
// first octet most significant, and the printer starts at the lowest byte.
void remote_text(const uint8_t *e, char out[20])
{
    snprintf_ip_address(out, 20, __builtin_bswap32(kr_get_le32(e + KR_FTE_REMOTE_VTEP)));
}

void print_legend() { kr_rcli_print("Flags:  P - PVLAN  S - Secure  D - Drop\n"); }

// A lookup through the 172-byte record: the bridge domain it finds, 0 for none.
uint32_t lookup_hwbd(uint32_t op, uint8_t rec[KR_BD_INFO_SIZE], bool *ok)
{
    *ok = call(op, 0, KR_FLAGS_IN_OUT, rec, KR_BD_INFO_SIZE) == KR_DPA_STATUS_OK;
    return *ok ? kr_get_le32(rec + KR_BDI_HWBD) : 0;
}

bool next_hwbd(uint32_t prev, uint32_t *hwbd) { return kr_dpa_get_u32(KR_OP_GET_NEXT_HWBD, prev, hwbd); }

}  // namespace

namespace {

// Room a MAC row needs in the supervisor's buffer with the output rule's
// reserve, and the room below which a further bridge domain is not begun.
constexpr int ROW_ROOM = RIX_RCLI_MIN_ROOM + 128;
constexpr int TABLE_ROOM = 2048;

int rcli_room()
{
    if (rix_rcli_buffer_ptr == nullptr) return RIX_RCLI_BUFFER_SIZE;
    return (int)(rix_rcli_buffer + RIX_RCLI_BUFFER_SIZE - rix_rcli_buffer_ptr);
}

// The MAC table of one bridge domain from its entry 'skip' on (the headings
// only when 'skip' is 0). While the output goes to the supervisor's buffer it
// stops before a row that would not fit and answers the number of entries
// shown so far (with those skipped); otherwise 0.
uint32_t l2_table_dump(uint32_t number, int is_hwbd, uint32_t skip)
{
    uint32_t hwbd = number & 0xFFFF;
    if (!is_hwbd) {
        uint8_t rec[KR_BD_INFO_SIZE] = {};
        kr_put_le16(rec + KR_BDI_VLAN, (uint16_t)number);
        kr_put_le16(rec + KR_BDI_VDC, 1);
        bool ok;
        hwbd = lookup_hwbd(KR_OP_VLAN_GET_EXACT_HWBD, rec, &ok);
        if (!ok) {
            kr_rcli_print("Can't find BD for VLAN %d\n", (int)(number & 0xFFFF));
            return 0;
        }
    }
    uint32_t max, count, timeout;
    uint8_t info[KR_BD_INFO_SIZE];
    if (!kr_dpa_get_u32(KR_OP_GET_BD_FT_ENTRY_MAX, hwbd, &max) || !kr_dpa_get_u32(KR_OP_GET_BD_FT_ENTRY_COUNT, hwbd, &count) ||
        !kr_dpa_get_u32(KR_OP_GET_BD_FT_TIMEOUT, hwbd, &timeout) || !bd_info(hwbd, info))
        return 0;
    const bool segment = is_segment(info);
    const bool native = kr_get_le32(info + KR_BDI_ENCAP_MODE) == ENCAP_NATIVE;
    if (skip == 0) {
        char name[(KR_BD_NAME_SIZE - 1) + 2];
        memcpy(name, info + KR_BDI_NAME, (KR_BD_NAME_SIZE - 1) + 1);
        name[(KR_BD_NAME_SIZE - 1) + 1] = '\0';
        kr_rcli_print("Bridge domain %4d brtmax %d, brtcnt %d, timeout %d\n", (int)hwbd, (int)max, (int)count,
                      (int)timeout);
        if (!segment)
            kr_rcli_print("VLAN %d, swbd %d, \"%s\"\n", (int)kr_get_le16(info + KR_BDI_VLAN),
                          (int)kr_get_le32(info + KR_BDI_SWBD), name);
        else
            kr_rcli_print("Segment ID %d, swbd %d, \"%s\"\n", (int)kr_get_le32(info + KR_BDI_SEGMENT_ID),
                          (int)kr_get_le32(info + KR_BDI_SWBD), name);
        KR_LOG_SHOW(kr_debug_print_krdump, KR_LOG_MOD_DUMP, KR_LVL_DEBUG, "kr_l2_table_dump\n");
    }
    uint8_t cursor[KR_MAC_LEN] = {};
    uint8_t e[KR_BD_FT_ENTRY_BUF_SIZE];
    uint32_t index = 0;
    for (; next_entry(KR_OP_GET_NEXT_BD_FT_ENTRY, hwbd, cursor, e, sizeof e); index++) {
        memcpy(cursor, e + KR_FTE_MAC, KR_MAC_LEN);
        if (index < skip) continue;
        if (rix_rcli_buffer_ptr != nullptr && rcli_room() < ROW_ROOM) return index;
        if (index == 0) {
            print_legend();
            if (segment && !native)
                kr_rcli_print("       Type         MAC Address   LTL   timeout   Flags    PVLAN    Remote IP    DSN\n");
            else
                kr_rcli_print("       Type         MAC Address   LTL   timeout   Flags    PVLAN\n");
        }
        const uint8_t flags = e[KR_FTE_FLAGS];
        char flag_text[31];
        flags_text(e, flag_text);
        char remote[20] = "";
        const bool dynamic = (flags & (KR_FTE_F_SWINSTALL | KR_FTE_F_STATIC)) == 0;
        if (segment && (dynamic || !native)) remote_text(e, remote);
        const uint8_t *m = e + KR_FTE_MAC;
        kr_rcli_print("    %7.7s   %02x:%02x:%02x:%02x:%02x:%02x %5d %9d   %10s %15s", entry_type(flags), m[0], m[1],
                      m[2], m[3], m[4], m[5], (int)kr_get_le32(e + KR_FTE_LTL), (int)entry_age(e, timeout), flag_text,
                      remote);
        if (segment) kr_rcli_print(" %3d ", e[KR_FTE_MAC_DSN]);
        kr_rcli_print("\n");
    }
    kr_rcli_print("\n");
    return 0;
}

// A bridge domain cut in the supervisor's piece goes on with this cookie:
// above every bridge-domain number, it carries the bridge domain and the
// entries already shown.
uint32_t continuation_cookie(uint32_t hwbd, uint32_t shown) { return BD_LIMIT * shown + hwbd; }

}  // namespace

void kr_l2_table_dump(uint32_t number, int is_hwbd) { (void)l2_table_dump(number, is_hwbd, 0); }

void kr_l2_table_aging_stats(void)
{
    uint8_t rec[24] = {};
    if (call(KR_OP_GET_FT_EMERGENCY_AGING_STATS, 0, KR_FLAGS_OUT, rec, sizeof rec) != KR_DPA_STATUS_OK) return;
    kr_rcli_print("Aged entries %u\n", kr_get_le32(rec + 4));
    kr_rcli_print("Rejected entries %u\n", kr_get_le32(rec + 20));
}

int kr_l2_table_dump_vlan(const char *args)
{
    if (args == nullptr) return rix_cmd_refuse();
    const uint32_t vlan = (uint32_t)strtoul(args, nullptr, 0) & 0xFFFF;
    if (vlan >= VLAN_LIMIT) {
        kr_rcli_print("Invalid VLAN, VLAN has to be less than %d\n", (int)VLAN_LIMIT);
        return rix_cmd_refuse();
    }
    kr_l2_table_dump(vlan, 0);
    return 0;
}

int kr_l2_table_dump_all(const char *args)
{
    if (rix_rcli_fromdpa != 1) {
        uint32_t hwbd;
        for (uint32_t prev = 0; next_hwbd(prev, &hwbd) && hwbd != 0; prev = hwbd) kr_l2_table_dump(hwbd, 1);
        return 0;
    }
    char work[KR_ARG_WORK_SIZE];
    const char *words[1];
    const uint32_t cookie = kr_split_args(args, work, words, 1) == 1 ? (uint32_t)strtoul(words[0], nullptr, 0) : 0;
    rix_rcli_more_output = 0;
    // Two bridge domains a piece; one that does not fit the piece goes on in
    // the next one from where it was cut, so that no entry is lost.
    uint32_t prev = cookie;
    int tables = 0;
    if (cookie >= BD_LIMIT) {
        const uint32_t hwbd = cookie % BD_LIMIT;
        uint8_t info[KR_BD_INFO_SIZE];
        if (hwbd == 0 || !bd_info(hwbd, info)) {
            kr_rcli_print("Invalid BD, BD has to be less than %d\n", (int)BD_LIMIT);
            return rix_cmd_refuse();
        }
        const uint32_t shown = l2_table_dump(hwbd, 1, cookie / BD_LIMIT);
        if (shown != 0) {
            rix_rcli_more_output = continuation_cookie(hwbd, shown);
            return 0;
        }
        prev = hwbd;
        tables = 1;
    }
    uint32_t hwbd;
    for (; tables < 2; tables++, prev = hwbd) {
        if (tables == 1 && rcli_room() < TABLE_ROOM) {
            rix_rcli_more_output = prev;
            return 0;
        }
        if (!next_hwbd(prev, &hwbd)) return 0;
        const uint32_t shown = l2_table_dump(hwbd, 1, 0);
        if (shown != 0) {
            rix_rcli_more_output = continuation_cookie(hwbd, shown);
            return 0;
        }
    }
    rix_rcli_more_output = hwbd;
    return 0;
}

int kr_l2_table_dump_bdname(const char *args) { return kr_bd_by_name(args, kr_l2_table_dump); }

int kr_l2_table_dump_segid(const char *args)
{
    if (args == nullptr) {
        kr_rcli_print("Syntax: keltar show l2 segment <seg-id>\n");
        return rix_cmd_refuse();
    }
    const uint32_t segid = (uint32_t)strtoul(args, nullptr, 0);
    if (segid == 0) {
        kr_rcli_print("Invalid Segment ID\n");
        return rix_cmd_refuse();
    }
    uint8_t rec[KR_BD_INFO_SIZE] = {};
    kr_put_le32(rec + KR_BDI_SEGMENT_ID, segid);
    bool ok;
    const uint32_t hwbd = lookup_hwbd(KR_OP_GET_HWBD_FOR_SEGID, rec, &ok);
    if (hwbd != 0)
        kr_l2_table_dump(hwbd, 1);
    else
        kr_rcli_print("No BD found for Segment ID %d\n", (int)segid);
    return 0;
}

int kr_l2_table_dump_slotwise(const char *)
{
    KR_LOG_SHOW(kr_debug_print_krdump, KR_LOG_MOD_DUMP, KR_LVL_DEBUG, "kr_l2_table_dump_slotwise:\n");
    uint8_t cursor[KR_MAC_LEN] = {};
    uint32_t bd = 0;
    uint32_t prev_slot = 0xFFFFFFFF;
    int slot_number = 0;
    int slot_count = 0;
    uint8_t rec[SLOT_BUF_SIZE];
    while (next_entry(KR_OP_GET_NEXT_BD_FT_ENTRY_SLOTWISE, bd, cursor, rec, sizeof rec)) {
        const uint32_t rec_bd = kr_get_le32(rec + SR_BD);
        uint32_t timeout;
        uint8_t info[KR_BD_INFO_SIZE];
        if (!kr_dpa_get_u32(KR_OP_GET_BD_FT_TIMEOUT, rec_bd, &timeout) || !bd_info(rec_bd, info)) return 0;
        const bool segment = is_segment(info);
        const uint32_t slot = kr_get_le32(rec + SR_SLOT);
        if (slot != prev_slot) {
            if (++slot_number != 1) kr_rcli_print("Slot count:%d\n", slot_count);
            slot_count = 1;
            prev_slot = slot;
            kr_rcli_print("\nL2 Table Slot::%d\n", slot_number);
            print_legend();
            kr_rcli_print(segment ? "SegID      Type         MAC Address   LTL   timeout   Flags    PVLAN\n"
                                  : "VLAN       Type         MAC Address   LTL   timeout   Flags    PVLAN\n");
        } else {
            slot_count++;
        }
        const uint8_t *e = rec + SR_ENTRY;
        char flag_text[31];
        flags_text(e, flag_text);
        const uint8_t *m = e + KR_FTE_MAC;
        kr_rcli_print("%4d    %7.7s   %02x:%02x:%02x:%02x:%02x:%02x %5d %9d   %10s\n",
                      segment ? (int)kr_get_le32(info + KR_BDI_SEGMENT_ID) : (int)kr_get_le16(info + KR_BDI_VLAN),
                      entry_type(e[KR_FTE_FLAGS]), m[0], m[1], m[2], m[3], m[4], m[5], (int)kr_get_le32(e + KR_FTE_LTL),
                      (int)entry_age(e, timeout), flag_text);
        memcpy(cursor, m, KR_MAC_LEN);
        bd = rec_bd;
    }
    if (slot_count != 0) kr_rcli_print("Slot count:%d\n", slot_count);
    return 0;
}

int kr_l2_table_num_entries_dump(const char *)
{
    uint8_t rec[12] = {};
    if (call(KR_OP_GET_NUM_FT_ENTRIES, 0, KR_FLAGS_OUT, rec, sizeof rec) == KR_DPA_STATUS_OK)
        kr_rcli_print("VNIC Entries %u Total FT Entries %llu\n", kr_get_le32(rec + 8),
                      (unsigned long long)kr_get_le64(rec));
    kr_l2_table_aging_stats();
    return 0;
}

int kr_show_l2_md_num(const char *)
{
    uint8_t rec[16] = {};
    do {
        if (call(KR_OP_COUNT_L2_MD_ENTRIES, 0, KR_FLAGS_IN_OUT, rec, sizeof rec) != KR_DPA_STATUS_OK) {
            KR_LOG_SHOW(kr_debug_print_krdump, KR_LOG_MOD_DUMP, KR_LVL_ERROR, "%s: DP call failed \n", "kr_show_l2_md_num");
            return 1;
        }
    } while (kr_get_le32(rec + 12) != 0);
    kr_rcli_print("Local L2 Mac Distribution entries = %d\n", (int)kr_get_le32(rec));
    kr_rcli_print("Remote L2 Mac Distribution entries = %d\n", (int)kr_get_le32(rec + 4));
    kr_rcli_print("Total L2 Mac Distribution entries = %d\n", (int)kr_get_le32(rec + 8));
    return 0;
}
