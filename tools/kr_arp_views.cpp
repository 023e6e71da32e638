// ARP cache and learnt-IP views of the inspection table: the ARP entries of
// a VLAN's, every or a named bridge domain (from the supervisor two bridge
// domains a call, continued by the cookie), and the IP database's addresses,
// all of them or per port.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krlog.h"
#include "krstrings.h"
#include "kr_view_util.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

// Prints the ARP entries of bridge domains and the learnt addresses of the IP database, reading
// both through data-path calls that step through records or fill a table. The ARP commands turn
// their argument into a bridge domain, print the heading and leave the rows to kr_arp_dump_bd. For
// the supervisor, kr_show_arp_all stops after a few domains and leaves its position in
// rix_rcli_more_output. The learnt-IP commands print their own rows; vlan_or_segment and ip_text
// serve both groups.
constexpr uint32_t KR_FLAGS_OUT = 0x01;
constexpr uint32_t KR_FLAGS_IN_OUT = 0x03;
constexpr uint32_t KR_FLAGS_IN_OUT_COUNTED = 0x07;
constexpr uint32_t KR_FLAGS_TWO = 0x0B;

constexpr uint16_t BD_TYPE_SEGMENT = 1;
constexpr uint32_t KR_MIN_VLAN = 1;
constexpr uint32_t KR_MAX_VLAN = 4095;
constexpr uint32_t KR_FIRST_UPLINK_LTL = 17;
constexpr uint32_t KR_LAST_LTL = 568;
constexpr uint32_t ARP_BDS_PER_CALL = 2;

constexpr uint16_t ARP_FLAG_DELETE = 0x0001;
constexpr uint16_t ARP_FLAG_STATIC = 0x0002;
constexpr uint16_t ARP_FLAG_VALID = 0x0004;

const char *const kLegend = "Flags: D-Dynamic S-Static d-Delete s-Sticky\n       P-Proxy B-Public C-Create X-Exclusive";
const char *const kLegendByName = "Flags: D-Dynamic S-Static d-Delete s-Sticky\nP-Proxy B-Public C-Create X-Exclusive";

uint32_t number(const char *text) { return (uint32_t)strtoul(text, nullptr, 0); }

// The widths must match the row format in kr_arp_dump_bd, or the columns drift apart.
void arp_header(const char *legend, const char *first, const char *last)
{
    kr_rcli_print("%s\n%-14s %-20s %-20s %-16s %s\n", legend, first, "IP Address", "MAC Address", "Flags", last);
}

// The segment id of a segment's bridge domain, else its VLAN; 0 when its
// record cannot be read.
uint32_t vlan_or_segment(uint32_t bd, bool *read = nullptr)
{
    uint8_t info[KR_BD_INFO_SIZE] = {};
    const bool ok = rix_dpa_call1(KR_OP_GET_BD_INFO, bd, KR_FLAGS_OUT, info, sizeof info, nullptr) == KR_DPA_STATUS_OK;
    // Lets a caller tell a failed read from a VLAN that is really 0.
    if (read != nullptr) *read = ok;
    if (!ok) return 0;
    if (kr_get_le16(info + KR_BDI_BD_TYPE) == BD_TYPE_SEGMENT) return kr_get_le32(info + KR_BDI_SEGMENT_ID);
    return kr_get_le16(info + KR_BDI_VLAN);
}

// The letters of an entry's flags, each after the first preceded by a
// blank, with one blank at the end.
void flags_text(uint16_t flags, char (&out)[32])
{
    // The longest text is 1 letter, 7 pairs, a blank and the terminator, 17 bytes of the 32. Flags
    // 0x000E give "S P ": static, then P; the valid bit 0x0004 has no letter.
    static const struct {
        uint16_t bit;
        char letter;
    } letters[] = {{0x0001, 'd'}, {0x0008, 'P'}, {0x0010, 'B'}, {0x0020, 'd'}, {0x0040, 'C'}, {0x0080, 'X'}, {0x0100, 's'}};
    size_t n = 0;
    out[n++] = (flags & ARP_FLAG_STATIC) != 0 ? 'S' : 'D';
    for (const auto &l : letters) {
        if ((flags & l.bit) == 0) continue;
        out[n++] = ' ';
        out[n++] = l.letter;
    }
    out[n++] = ' ';
    out[n] = '\0';
    (void)ARP_FLAG_DELETE;
}

// The word has the first octet in its top byte, while the formatter wants the octets in memory
// order, so a little-endian host swaps: 0x0A000001 becomes 0x0100000A and prints as 10.0.0.1.
void ip_text(uint32_t ip, char (&out)[20]) { snprintf_ip_address(out, sizeof out, __builtin_bswap32(ip)); }

}  // namespace

// Prints the entries of one domain by asking for the one after prev until a call fails. The value
// returned is the status that ended the walk, so it is never KR_DPA_STATUS_OK, even after a full
// listing; the callers here ignore it.
int kr_arp_dump_bd(uint16_t bd)
{
    uint8_t prev[4] = {}, rec[KR_ARP_ENTRY_INFO_SIZE];
    int status;
    uint64_t refused = 0;
    for (;;) {
        memset(rec, 0, sizeof rec);
        // Both lengths go in by pointer, so they are set afresh for each call.
        uint32_t n1 = sizeof prev, n2 = sizeof rec;
        status = rix_dpa_call2(KR_OP_ARP_GET_NEXT_ENTRY, bd, KR_FLAGS_TWO, prev, sizeof prev, &n1, rec, sizeof rec, &n2);
        if (status != KR_DPA_STATUS_OK) break;
        const uint32_t ip = kr_get_le32(rec + KR_ARPE_IP);
        const uint16_t flags = kr_get_le16(rec + KR_ARPE_FLAGS);
        char mac[24] = "Incomplete", addr[20], letters[32];
        if ((flags & ARP_FLAG_VALID) != 0) snprintf_mac_address(mac, sizeof mac, rec + KR_ARPE_MAC);
        ip_text(ip, addr);
        flags_text(flags, letters);
        kr_rcli_print("%-14u %-20s %-20s %-16s %-d\n", vlan_or_segment(bd), addr, mac, letters,
                      (int)kr_get_le32(rec + KR_ARPE_TIME));
        // The raw bytes go back as the next key, with no byte order conversion in between. Without
        // this step the loop would ask for the same entry again.
        memcpy(prev, rec + KR_ARPE_IP, 4);
        // The cast comes before the shift because a 32-bit value cannot be shifted by 32. High 1
        // and low 5 give 4294967301.
        refused = (uint64_t)kr_get_le32(rec + KR_ARPE_REFUSED_HIGH) << 32 | kr_get_le32(rec + KR_ARPE_REFUSED_LOW);
    }
    // Senders a full bucket of the table did not learn (the last entry's count).
    if (refused != 0)
        kr_rcli_print("%-14u Learns refused (bucket full): %llu\n", vlan_or_segment(bd), (unsigned long long)refused);
    return status;
}

int kr_show_arp_bd(const char *args)
{
    if (args == nullptr) return -1;
    const uint32_t vlan = number(args);
    if (vlan < KR_MIN_VLAN || vlan > KR_MAX_VLAN) {
        kr_rcli_print("vlan %u is out of range \n", vlan);
        return rix_cmd_refuse();
    }
    uint8_t info[KR_BD_INFO_SIZE] = {};
    kr_put_le16(info + KR_BDI_VLAN, (uint16_t)vlan);
    kr_put_le16(info + KR_BDI_VDC, 1);
    if (rix_dpa_call1(KR_OP_VLAN_LOOKUP_HWBD, 0, KR_FLAGS_IN_OUT, info, sizeof info, nullptr) != KR_DPA_STATUS_OK)
        return 0;
    arp_header(kLegend, "VLAN", "Expiry (secs)");
    kr_arp_dump_bd((uint16_t)kr_get_le32(info + KR_BDI_HWBD));
    return 0;
}

int kr_show_arp_all(const char *args)
{
    uint32_t bd = 0;
    if (rix_rcli_fromdpa != 1) {
        arp_header(kLegend, "VLAN/SEGID", "Expiry");
        for (uint32_t prev = 0; kr_dpa_get_u32(KR_OP_GET_NEXT_HWBD, prev, &bd) && bd != 0; prev = bd)
            kr_arp_dump_bd((uint16_t)bd);
        return 0;
    }
    char work[KR_ARG_WORK_SIZE];
    const char *words[1];
    // The argument is the cookie, the last domain already shown; 0 means a fresh listing, the one
    // case that prints the heading.
    const uint32_t after = kr_split_args(args, work, words, 1) == 1 ? number(words[0]) : 0;
    if (after == 0) arp_header(kLegend, "VLAN/SEGID", "Expiry");
    rix_rcli_more_output = 0;
    uint32_t prev = after;
    // With domains 3, 7 and 9, the first call shows 3 and 7 and leaves cookie 7; the next shows 9,
    // finds the end and leaves 0. With 3 and 7 alone, the second call prints nothing and leaves 0.
    for (uint32_t done = 0; done < ARP_BDS_PER_CALL; done++) {
        if (!kr_dpa_get_u32(KR_OP_GET_NEXT_HWBD, prev, &bd) || bd == 0) {
            rix_rcli_more_output = 0;
            return 0;
        }
        kr_arp_dump_bd((uint16_t)bd);
        prev = bd;
    }
    rix_rcli_more_output = prev;
    return 0;
}

int kr_show_arp_bdname(const char *args)
{
    if (args == nullptr) {
        kr_rcli_print("Insufficient arguments provided to the command\n");
        return rix_cmd_refuse();
    }
    char work[KR_ARG_WORK_SIZE];
    const char *words[1];
    if (kr_split_args(args, work, words, 1) == 0) return 0;
    uint8_t info[KR_BD_INFO_SIZE] = {};
    strncpy(reinterpret_cast<char *>(info + KR_BDI_NAME), words[0], KR_BD_NAME_SIZE);
    info[KR_BD_INFO_SIZE - 4] = 0;
    // The status is not looked at; bridge domain 0 in the record, which starts zeroed, stands for
    // not found.
    rix_dpa_call1(KR_OP_GET_HWBD_FOR_BDNAME, 0, KR_FLAGS_IN_OUT, info, sizeof info, nullptr);
    const uint32_t bd = kr_get_le32(info + KR_BDI_HWBD);
    if (bd == 0) {
        kr_rcli_print("No BD found with name %s \n", words[0]);
        return 0;
    }
    arp_header(kLegendByName, "SEGID", "Expiry (secs)");
    kr_arp_dump_bd((uint16_t)bd);
    return 0;
}

int kr_show_learnt_ip(const char *)
{
    kr_rcli_print("      IP Address LTL   VLAN    BD         MAC\n");
    kr_rcli_print("                     /SegID                  \n");
    uint8_t rec[KR_IPDB_RECORD_SIZE] = {};
    // rec is not cleared between calls: the entry just printed goes back in as the position for
    // the next. An address of 0 ends the walk as a failed call does.
    while (rix_dpa_call1(KR_OP_IPDB_GET_NEXT_IP_TABLE_ENTRY, 0, KR_FLAGS_IN_OUT, rec, sizeof rec, nullptr) ==
           KR_DPA_STATUS_OK) {
        const uint32_t ip = kr_get_le32(rec + KR_IPDB_REC_IP);
        if (ip == 0) break;
        const uint32_t bd = kr_get_le32(rec + KR_IPDB_REC_BD);
        char addr[20], mac[24];
        ip_text(ip, addr);
        snprintf_mac_address(mac, sizeof mac, rec + KR_IPDB_REC_MAC);
        kr_rcli_print("%16s %3d  %5d %5d %20s\n", addr, (int)kr_get_le32(rec + KR_IPDB_REC_LTL),
                      (int)vlan_or_segment(bd), (int)bd, mac);
    }
    return 0;
}

// The table must hold KR_IPDB_PORT_RECORDS rows with their addresses zeroed on entry, since the
// rows are scanned whatever the status and the first zero address ends them. found is set but
// never cleared, so a caller can gather it over several ports.
int kr_show_get_port_data(uint8_t *table, uint32_t *count, int *found)
{
    const int status = rix_dpa_call1(KR_OP_IPDB_GET_PORT_TABLE, 0, KR_FLAGS_IN_OUT_COUNTED, table, 0, count);
    for (uint32_t i = 0; i < KR_IPDB_PORT_RECORDS; i++) {
        const uint8_t *row = table + i * KR_IPDB_PORT_RECORD_SIZE;
        const uint32_t ip = kr_get_le32(row + KR_IPDB_PORT_REC_IP);
        if (ip == 0) break;
        const uint32_t bd = kr_get_le32(row + KR_IPDB_PORT_REC_BD);
        bool read = false;
        const uint32_t vlan = vlan_or_segment(bd, &read);
        // A row whose bridge domain cannot be read is left out and does not count as found.
        if (!read) continue;
        char addr[20];
        ip_text(ip, addr);
        kr_rcli_print("%10d %11d %7d %16s\n", (int)kr_get_le32(row + KR_IPDB_PORT_REC_LTL), (int)vlan, (int)bd, addr);
        *found = 1;
    }
    return status;
}

int kr_show_learnt_ip_port(const char *args)
{
    uint32_t ltl = 0;
    const bool given = args != nullptr;
    if (given) {
        ltl = number(args);
        if (ltl < KR_FIRST_UPLINK_LTL || ltl > KR_LAST_LTL) {
            kr_rcli_print("Invalid Param: LTL number must be between %d and %d inclusive.\n", (int)KR_FIRST_UPLINK_LTL,
                          (int)KR_LAST_LTL);
            return 0;
        }
        KR_LOG(kr_debug_print_krdump, KR_LVL_DEBUG, "%s: port table data req for ltl=%d\n", __func__, (int)ltl);
    } else {
        KR_LOG(kr_debug_print_krdump, KR_LVL_DEBUG, "No ltl specified, print the complete port table.\n");
    }
    kr_rcli_print("IP Learnt entries on POD:\n");
    kr_rcli_print("       LTL   VLAN/SegID     BD       IP Address\n");
    uint8_t table[KR_IPDB_PORT_TABLE_SIZE];
    // Writes the wanted port into every row before the call, which takes the table as input too.
    auto read_one = [&table](uint32_t port, int *found) {
        memset(table, 0, sizeof table);
        for (uint32_t i = 0; i < KR_IPDB_PORT_RECORDS; i++)
            kr_put_le32(table + i * KR_IPDB_PORT_RECORD_SIZE + KR_IPDB_PORT_REC_LTL, port);
        uint32_t count = KR_IPDB_PORT_TABLE_SIZE;
        return kr_show_get_port_data(table, &count, found);
    };
    int found = 0, status = 0;
    if (given) {
        status = read_one(ltl, &found);
        if (found == 0) kr_rcli_print("No port table entries found in the POD for LTL %d\n", (int)ltl);
        return status;
    }
    // found gathers over all ports, while status keeps that of the last port read, or 0 when there
    // is none.
    for (uint32_t prev = 0xFFFFFFFF; kr_dpa_next_port(prev, &ltl); prev = ltl) status = read_one(ltl, &found);
    if (found == 0) kr_rcli_print("No port table entries found in the POD\n");
    return status;
}
