// sorvin's reading of the packet log: the display of captured packets in
// their brief and detailed forms, by selection, and their export to a
// classic libpcap file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "kr_bytes.h"
#include "krstrings.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"
#include "rix_pkt_capture.h"

namespace {

// The three readers take a byte offset into the raw record and assemble the value from
// little-endian bytes. None of them checks a bound, so the buffer must reach past the offset;
// record_buf allocates the full record part for this.
uint32_t u32(const uint8_t *rec, uint32_t off) { return kr_get_le32(rec + off); }
uint16_t u16(const uint8_t *rec, uint32_t off) { return kr_get_le16(rec + off); }
uint64_t entry_no(const uint8_t *rec) { return kr_get_le64(rec + KR_PKT_E_ENTRY); }

// One record buffer: the 196-byte part and the capture size.
struct record_buf {
    // Empty until take() has run. prepare() writes the entry number at a fixed offset and read()
    // hands the memory on, so take() has to come first. A later take() may move the storage, which
    // ends the life of pointers obtained from data().
    std::vector<uint8_t> bytes;
    uint32_t capture_size = 0;
    bool take(uint32_t cs)
    {
        capture_size = cs;
        // A capture size of 0 still gets one byte of frame room, so the frame area is never empty.
        // captured() uses the same minimum and the two must stay in step.
        bytes.assign(KR_PKT_ENTRY_REC_SIZE + (cs != 0 ? cs : 1), 0);
        return true;
    }
    uint8_t *data() { return bytes.data(); }
    // Cleared for the next read, with the entry number kept.
    void prepare(uint64_t cursor)
    {
        std::fill(bytes.begin(), bytes.end(), 0);
        // The entry number goes in after the clearing, because the read takes it as input: it
        // names the entry before the one wanted. On return the same field holds the number of the
        // entry that was read.
        kr_put_le64(bytes.data() + KR_PKT_E_ENTRY, cursor);
    }
    int read() { return rix_read_pkt_entry(bytes.data(), capture_size); }
};

// Bytes of the frame the record holds (never more than its buffer).
uint32_t captured(const uint8_t *rec, uint32_t capture_size)
{
    // The count comes from the record itself, so it is limited to the room take() allocated. With
    // a capture size of 128, a record claiming 200 bytes yields 128 and one claiming 60 yields 60.
    uint32_t n = u32(rec, KR_PKT_E_CAPTURED);
    uint32_t room = capture_size != 0 ? capture_size : 1;
    return n < room ? n : room;
}

// The calendar text's month, day and time of day.
void month_to_seconds(uint32_t sec, char out[16])
{
    time_t t = (time_t)sec;
    char full[32];
    out[0] = '\0';
    if (ctime_r(&t, full) != nullptr) {
        // ctime_r gives text such as "Wed Jun 30 21:49:08 1993". Skipping the weekday's 4
        // characters and copying 15 leaves "Jun 30 21:49:08", which with its terminator fills the
        // 16-byte output exactly. When the conversion fails, the output stays the empty string set
        // above.
        memcpy(out, full + 4, 15);
        out[15] = '\0';
    }
}

void ip_text(uint32_t host_order, char *buf, size_t size)
{
    // The address is in host order, so the top byte is the first octet: 0x0A000001 becomes
    // 10.0.0.1.
    snprintf(buf, size, "%u.%u.%u.%u", host_order >> 24, (host_order >> 16) & 0xFF, (host_order >> 8) & 0xFF,
             host_order & 0xFF);
}

struct name_row_t {
    uint32_t value;
    const char *name;
};
// The last row of each table is its fallback, so new rows go before it. The detailed printer
// compares against the fallback texts of both tables, so a change of wording here must be made
// there as well.
const name_row_t mts_opcodes[] = {{9005, "DOV Heartbeat Message"}, {9006, "RIX NODE ID Message"}, {0, "Invalid MTS Opcode"}};
const name_row_t mts_saps[] = {{800, "RIX_DPA"}, {39, "PLATFORM MANAGER"}, {0, "Invalid Service Access Point(SAP)"}};

// The row count is deduced from the array, which lets a miss return the last row without a
// separate default. The result is never null and points to static text.
template <size_t N>
const char *lookup(const name_row_t (&rows)[N], uint32_t v)
{
    for (const name_row_t &r : rows)
        if (r.value == v) return r.name;
    return rows[N - 1].name;
}

// Shown for the stage asked for and the matching mode (1 to 4).
bool selected(const uint8_t *rec, const rix_pkt_cmd_args_t &c, uint32_t mode, bool *counted)
{
    uint16_t stage = u16(rec, KR_PKT_E_STAGE);
    *counted = true;
    // Debug and error records pass whatever stage, LTL or VLAN was asked for. They are marked as
    // not counted, so they appear between the packets without using up the number of entries
    // requested.
    if (stage == RIX_STAGE_DEBUG || stage == RIX_STAGE_ERROR) {
        *counted = false;
        return true;
    }
    // Stage 11 is a selector meaning all stages, not a stage a packet is shown under, so a record
    // carrying it is dropped like one with 0 or an unknown number.
    if (stage == 0 || stage == RIX_STAGE_ALL || stage > RIX_STAGE_ERROR) return false;
    if (c.stage != RIX_STAGE_ALL && c.stage != stage) return false;
    // Either end of the packet may match the LTL. With no LTL given c.ltl is 0 and the comparison
    // means nothing, but modes 1 and 3 do not look at it.
    bool ltl_eq = u32(rec, KR_PKT_E_SRC_LTL) == c.ltl || u32(rec, KR_PKT_E_DEST_LTL) == c.ltl;
    bool vlan_eq = u32(rec, KR_PKT_E_VLAN) == c.vlan;
    switch (stage) {
    case RIX_STAGE_INGRESS:
    case RIX_STAGE_EGRESS:
        return mode == 1 || (mode == 2 && ltl_eq) || (mode == 3 && vlan_eq) || (mode == 4 && vlan_eq && ltl_eq);
    // Drop and bad records are matched by LTL alone. A request that names a VLAN (mode 3 or 4)
    // therefore shows none of them, even when the record's VLAN is equal.
    case RIX_STAGE_DROP:
    case RIX_STAGE_BAD:
        return mode == 1 || (mode == 2 && ltl_eq);
    // The remaining stages, such as flood, SPAN or CPU, ignore the LTL and VLAN selection: once
    // the stage test has passed they are shown.
    default:
        return true;
    }
}

uint32_t matching_mode(const rix_pkt_cmd_args_t &c)
{
    // The test for both must come first, since either single test would also accept that case. LTL
    // 5 with VLAN 10 gives 4, LTL 5 alone 2, VLAN 10 alone 3, and neither 1.
    if (c.ltl != 0 && c.vlan != 0) return 4;
    if (c.ltl != 0) return 2;
    if (c.vlan != 0) return 3;
    return 1;
}

}  // namespace

// ---- Printing one record --------------------------------------------------------------------------

void kr_get_mts_sap_str(uint32_t sap, char *buffer)
{
    // The precision of 49 plus the terminator matches the 50 bytes the caller must provide.
    snprintf(buffer, 50, "%.49s", lookup(mts_saps, sap));
}

void rix_pktlog_print_packet(const uint8_t *rec, uint16_t format)
{
    if (format == 2) {
        rix_pktlog_print_packet_detailed(rec);
        return;
    }
    if (format != 1) {
        kr_rcli_print("Packet Format (brief or detail) not specified \n");
        return;
    }
    kr_rcli_print(" Entry  Src-LTL  VLAN  Length  Payload\n");
    // The brief form shows the low 32 bits of the entry number; the detailed form prints all 64.
    kr_rcli_print(" %5d  %7d  %4d  %6d  ", (int)(uint32_t)entry_no(rec), (int)u32(rec, KR_PKT_E_SRC_LTL),
                  (int)u32(rec, KR_PKT_E_VLAN), (int)u32(rec, KR_PKT_E_LENGTH));
    // Fourteen bytes make up an Ethernet header: two 6-byte addresses and the 2-byte type. A
    // record with fewer is reported as not captured rather than printed in part, because the bytes
    // behind the captured ones are not frame data.
    if (u32(rec, KR_PKT_E_CAPTURED) > 13) {
        for (int i = 0; i < 14; i++) kr_rcli_print("%02x ", rec[KR_PKT_E_FRAME + i]);
    } else {
        kr_rcli_print(" Not captured");
    }
    kr_rcli_print("\n\n");
}

// The caller's buffer holds the record's frame bytes up to its bytes
// captured (the display never asks for more than the log keeps).
void rix_pktlog_print_packet_detailed(const uint8_t *rec)
{
    const uint8_t *frame = rec + KR_PKT_E_FRAME;
    uint32_t bytes = u32(rec, KR_PKT_E_CAPTURED);
    kr_rcli_print(" ********************** Entry %llu *************************\n", (unsigned long long)entry_no(rec));
    char when[16];
    month_to_seconds(u32(rec, KR_PKT_E_SEC), when);
    kr_rcli_print("\n ------Packet Entry Information------ \n");
    kr_rcli_print("               Timestamp   :  %s.%6d\n", when, (int)u32(rec, KR_PKT_E_USEC));
    kr_rcli_print("            Packet Entry   :  %llu\n", (unsigned long long)entry_no(rec));
    kr_rcli_print("                     CPU   :  %u\n", (unsigned)u16(rec, KR_PKT_E_CPU));
    kr_rcli_print("          Bytes Captured   :  %u\n", bytes);
    // Bit 0 of the record flags decides whether the three lengths are shown.
    if ((u16(rec, KR_PKT_E_REC_FLAGS) & 1) != 0) {
        kr_rcli_print("\n ------Packet Length Information------ \n");
        kr_rcli_print("           Packet Length   : %u\n", u32(rec, KR_PKT_E_LENGTH));
        kr_rcli_print("    Packet Buffer Length   : %u\n", u32(rec, KR_PKT_E_BUFLEN));
        kr_rcli_print("    Packet Mapped Length   : %u\n", u32(rec, KR_PKT_E_MAPPED));
    }
    uint16_t stage = u16(rec, KR_PKT_E_STAGE);
    kr_rcli_print("\n ------KR Packet Information------ \n");
    kr_rcli_print("           Capture Stage   : %s\n", rix_pkt_stage_str(stage));
    if (stage == RIX_STAGE_EGRESS)
        kr_rcli_print("         KR Packet Flags   : %s\n", (u16(rec, KR_PKT_E_PKT_FLAGS) & 1) != 0 ? "Copied" : "Original");
    uint32_t first = u32(rec, KR_PKT_E_FIRST_SRC_LTL), src = u32(rec, KR_PKT_E_SRC_LTL);
    // A nonzero first source LTL is printed in front, with the record's source LTL in parentheses.
    // The MTS test further down uses the latter value, not the first one.
    if (first != 0)
        kr_rcli_print("              Source LTL   : %u (%u)\n", first, src);
    else
        kr_rcli_print("              Source LTL   : %u\n", src);
    uint32_t dest = u32(rec, KR_PKT_E_DEST_LTL), second = u32(rec, KR_PKT_E_SECOND_DEST);
    if (stage == RIX_STAGE_EGRESS && second != 0)
        kr_rcli_print("         Destination LTL   : %u (%u)\n", dest, second);
    else
        kr_rcli_print("         Destination LTL   : %u\n", dest);
    kr_rcli_print("                    HWBD   : %u\n", (unsigned)u16(rec, KR_PKT_E_HWBD));
    kr_rcli_print("              Vlan/SegID   : %u\n", u32(rec, KR_PKT_E_VLAN));
    char msg[65];
    // The message field may use all 64 bytes without a terminator, so it is copied and terminated
    // before it is treated as a string.
    memcpy(msg, rec + KR_PKT_E_DEBUG_MSG, 64);
    msg[64] = '\0';
    if (msg[0] != '\0') kr_rcli_print("           Debug Message   : %s\n", msg);
    if (rec[KR_PKT_E_IP_VALID] == 1) {
        char sa[20], da[20];
        ip_text(u32(rec, KR_PKT_E_IP_SA), sa, sizeof sa);
        ip_text(u32(rec, KR_PKT_E_IP_DA), da, sizeof da);
        kr_rcli_print("\n ------Packet L3 Header Information------ \n");
        kr_rcli_print("        Source IP Address   : %s              \n", sa);
        kr_rcli_print("   Destination IP Address   : %s         \n", da);
        kr_rcli_print("        IP Protocol Type:     %d            \n", (int)rec[KR_PKT_E_IP_PROTO]);
    }
    if (bytes > 13) {
        kr_rcli_print("\n ------Packet L2 Header Information------ \n");
        kr_rcli_print("      Source MAC Address   : %02x:%02x:%02x:%02x:%02x:%02x\n", frame[6], frame[7], frame[8],
                      frame[9], frame[10], frame[11]);
        kr_rcli_print(" Destination MAC Address   : %02x:%02x:%02x:%02x:%02x:%02x\n", frame[0], frame[1], frame[2],
                      frame[3], frame[4], frame[5]);
        uint16_t type = kr_get_be16(frame + 12);
        // Values from 1536 (0x600) up are EtherTypes and smaller ones are 802.3 lengths: 0x0800 is
        // printed as a type, 64 as a length.
        if (type > 1535)
            kr_rcli_print("                    Type   : 0x%x\n", type);
        else
            kr_rcli_print("                  Length   : %u\n", type);
        if (rec[KR_PKT_E_COS] != 0) kr_rcli_print("                     COS   : %u\n", rec[KR_PKT_E_COS]);
    }
    // The MTS fields are read only for LTL 8 at either end. They occupy frame bytes 74 to 85 in
    // network order, so the length test of at least 88 bytes covers them all.
    if ((src == 8 || dest == 8) && bytes > 87) {
        uint32_t dsap = kr_get_be32(frame + 74), ssap = kr_get_be32(frame + 78), opcode = kr_get_be32(frame + 82);
        kr_rcli_print("\n ------Packet MTS Header Information------ \n");
        const char *op = lookup(mts_opcodes, opcode);
        // The lookup reports a miss through its fallback text, so an opcode without a name is
        // recognised by that text and printed as a number. 9005 prints its name, 9007 prints 9007.
        // The two SAP lines below work the same way.
        if (strcmp(op, "Invalid MTS Opcode") == 0)
            kr_rcli_print("               MTS Opcode  : %u\n", opcode);
        else
            kr_rcli_print("               MTS Opcode  : %s\n", op);
        char name[50];
        kr_get_mts_sap_str(ssap, name);
        if (strcmp(name, "Invalid Service Access Point(SAP)") == 0)
            kr_rcli_print("           MTS Source SAP  : %u\n", ssap);
        else
            kr_rcli_print("           MTS Source SAP  : %s\n", name);
        kr_get_mts_sap_str(dsap, name);
        if (strcmp(name, "Invalid Service Access Point(SAP)") == 0)
            kr_rcli_print("      MTS Destination SAP  : %u\n", dsap);
        else
            kr_rcli_print("      MTS Destination SAP  : %s\n", name);
    }
    if (bytes != 0) {
        // The dump stops at 1600 bytes, which is 100 rows of 16, however much was captured.
        uint32_t m = bytes < 1600 ? bytes : 1600;
        kr_rcli_print("\n");
        kr_rcli_print(" Payload :\n");
        for (uint32_t off = 0; off < m; off += 16) {
            // A full row needs 11 characters of offset prefix and 47 of hex (16 pairs, 15 spaces),
            // 58 in all plus the terminator, so the 64 bytes suffice. Offsets stay below 1600 and
            // never widen the five-digit field.
            char line[16 * 3 + 16];
            int n = snprintf(line, sizeof line, "    %05d: ", (int)off);
            for (uint32_t i = off; i < m && i < off + 16; i++)
                n += snprintf(line + n, sizeof line - (size_t)n, i == off ? "%02x" : " %02x", frame[i]);
            kr_rcli_print("%s\n", line);
        }
    }
    kr_rcli_print(" *********************************************************\n");
}

// ---- Display ---------------------------------------------------------------------------------------------

int rix_pkt_cmd_display(const char *args)
{
    if (args == nullptr) {
        kr_rcli_print("Invalid Syntax. Please type sorvin help to view syntax.\n");
        return 0;
    }
    kr_pkt_log_info_t info{};
    if (!rix_read_pkt_log_info(&info)) {
        kr_rcli_print("Can't get packet log info\n");
        return -1;
    }
    // A remote request may be answered in several calls, and the log is not held suspended between
    // them. It is therefore refused while the log is running; a local request suspends the log
    // itself.
    if (rix_rcli_fromdpa == 1 && info.enabled != 0) {
        kr_rcli_print("Need to stop sorvin before show all/show last n\n");
        return 0;
    }
    rix_pkt_cmd_args_t c{};
    c.kind = RIX_PKT_KIND_DISPLAY;
    if (kr_sorvin_parse_cmd(args, &c) == -1) {
        kr_rcli_print("Invalid Syntax. Please type sorvin help to view syntax\n");
        return 0;
    }
    // No count means one entry, and larger requests are cut to 10000.
    uint32_t n = c.count == 0 ? 1 : c.count > 10000 ? 10000 : c.count;
    const bool remote = rix_rcli_fromdpa == 1;
    // Records handled per remote call: five in brief form, otherwise one. Local output has no such
    // limit.
    const uint32_t quota = c.format == 1 ? 5 : 1;
    record_buf buf;

    if (c.all != 0) {
        if (!rix_read_pkt_log_info(&info)) {
            kr_rcli_print("Can't get packet log info\n");
            return 0;
        }
        buf.take(info.capture_size);
        // Here the cookie is the number of the last entry printed, and reading goes on with the
        // one after it. Casting through 32 bits keeps large numbers from being sign-extended.
        // Without a cookie the all-ones cursor starts at the oldest entry.
        uint64_t cursor = remote && c.cookie != -1 ? (uint64_t)(uint32_t)c.cookie : ~0ull;
        // The result must be kept and passed to the resume call on every way out below, so that a
        // log which was not running is not started by a display.
        int was = rix_pktlog_suspend_internal();
        uint32_t printed = 0;
        for (;;) {
            buf.prepare(cursor);
            if (buf.read() != KR_DPA_STATUS_OK) break;
            // Taking the cursor from the record just read is what moves the loop forward; the loop
            // ends at the first read that does not return OK.
            cursor = entry_no(buf.data());
            rix_pktlog_print_packet(buf.data(), c.format);
            if (remote && ++printed % quota == 0) {
                // The last printed entry number is handed back as the cookie for the next call.
                // The last-n display further down hands back a count instead, so the two cookies
                // are not interchangeable.
                rix_rcli_more_output = (uint32_t)cursor;
                rix_pktlog_resume_internal(was);
                return 0;
            }
        }
        rix_rcli_more_output = 0;
        rix_pktlog_resume_internal(was);
        return 0;
    }

    if (c.entry_given != 0) {
        int was = rix_pktlog_suspend_internal();
        if (!rix_read_pkt_log_info(&info)) {
            kr_rcli_print("Can't get packet log info\n");
            rix_pktlog_resume_internal(was);
            return 0;
        }
        buf.take(info.capture_size);
        // The record carries the number of the entry before the one wanted.
        buf.prepare(c.entry_zero != 0 ? ~0ull : (uint64_t)c.entry);
        // Entry 0 has no predecessor, so it is requested with the all-ones cursor, which yields
        // the oldest entry. Once entry 0 has been overwritten that is a later one, hence the check
        // that the number really is 0; otherwise nothing is printed.
        if (buf.read() == KR_DPA_STATUS_OK && (c.entry_zero == 0 || entry_no(buf.data()) == 0))
            rix_pktlog_print_packet(buf.data(), c.format);
        rix_pktlog_resume_internal(was);
        return 0;
    }

    buf.take(info.capture_size);
    const uint32_t mode = matching_mode(c);
    // In this branch the cookie counts the records earlier calls have already read, and it moves
    // the starting point forward by that many.
    const uint64_t cookie = remote && c.cookie != -1 ? (uint64_t)(uint32_t)c.cookie : 0;
    // With 100 entries written, n of 5 and no cookie, the cursor becomes 100 - 1 + 0 - 5 = 94, so
    // reading starts at 95 and covers 95 to 99. The test for at least one available entry keeps
    // the subtraction beside it from wrapping.
    uint64_t cursor = ~0ull;
    // The last n: after entry total - 1 + cookie - n. With fewer entries
    // than that written, from the oldest (the difference would wrap).
    if (info.avail_entries >= 1 && n < info.avail_entries - 1 && info.total_entries + cookie >= (uint64_t)n + 1)
        cursor = info.total_entries - 1 + cookie - n;
    int was = rix_pktlog_suspend_internal();
    uint32_t shown = 0, consumed = 0;
    for (;;) {
        buf.prepare(cursor);
        if (buf.read() != KR_DPA_STATUS_OK) {
            rix_rcli_more_output = 0;
            break;
        }
        cursor = entry_no(buf.data());
        // Records are counted here whether or not they match, so a remote call stays short even
        // when the selection rejects them all.
        consumed++;
        bool counted = true;
        if (selected(buf.data(), c, mode, &counted)) {
            rix_pktlog_print_packet(buf.data(), c.format);
            if (counted) shown++;
        }
        if (shown >= n) break;
        if (remote && consumed == quota) {
            // In brief form a call that came with cookie 5 returns 10, so the next one starts five
            // entries further on.
            rix_rcli_more_output = (uint32_t)(quota + cookie);
            break;
        }
    }
    rix_pktlog_resume_internal(was);
    return 0;
}

// ---- Export to pcap ---------------------------------------------------------------------------------------

namespace {

constexpr uint32_t kPcapHeader = 24;
constexpr uint32_t kPcapMagic = 0xa1b2c3d4u;   // microsecond time stamps
constexpr uint32_t kLinkEthernet = 1;

// An existing file takes the records only when they read as its own: a
// classic pcap file in this tool's byte order with microsecond time stamps,
// Ethernet frames and the log's capture size as its snap length. Anything
// else would be unreadable (another format, the other byte order) or
// misread (longer records behind a smaller snap length) once appended to;
// it is refused with the reason.
bool appendable(FILE *f, const std::string &path, uint32_t capture_size)
{
    uint8_t h[kPcapHeader];
    // A file shorter than the 24-byte header, an empty one included, is refused as well. Reading
    // the magic in both byte orders separates a pcap file of the other order from a file that is
    // no pcap at all, which gives each its own message.
    if (fread(h, 1, sizeof h, f) != sizeof h ||
        (kr_get_le32(h) != kPcapMagic && kr_get_be32(h) != kPcapMagic)) {
        kr_rcli_print("%s is not a classic pcap file: not appending to it\n", path.c_str());
        return false;
    }
    if (kr_get_le32(h) != kPcapMagic) {
        kr_rcli_print("%s is a pcap file of the other byte order: not appending to it\n", path.c_str());
        return false;
    }
    // Version 2.4 is what the export writes into its own header.
    if (kr_get_le16(h + 4) != 2 || kr_get_le16(h + 6) != 4) {
        kr_rcli_print("%s is not a classic pcap file: not appending to it\n", path.c_str());
        return false;
    }
    if (const uint32_t link = kr_get_le32(h + 20); link != kLinkEthernet) {
        kr_rcli_print("%s has link type %u, not Ethernet (1): not appending to it\n", path.c_str(), link);
        return false;
    }
    // The capture size may have changed since the file was created. A file made with 128 is
    // refused when the log now captures 256, and equally the other way round.
    if (const uint32_t snap = kr_get_le32(h + 16); snap != capture_size) {
        kr_rcli_print("%s has snap length %u, the capture size is %u: not appending to it\n", path.c_str(), snap,
                      capture_size);
        return false;
    }
    return true;
}

}  // namespace

int rix_pkt_cmd_pcap(const char *name)
{
    if (name == nullptr || *name == '\0') {
        kr_rcli_print("filename expected as part of the command. Please type sorvin to see the syntax \n");
        return -1;
    }
    kr_pkt_log_info_t info{};
    if (!rix_read_pkt_log_info(&info)) {
        kr_rcli_print("Can't get packet log info\n");
        return -1;
    }
    if (strcmp(name, "-") == 0) {
        fputs("Can't use '-' as name of file.", stdout);
        fflush(stdout);
        return -1;
    }
    // "cap" and "cap.pcap" both name cap.pcap.
    std::string path = name;
    constexpr std::string_view kExt = ".pcap";
    // The length test runs first so that the subtraction cannot wrap on short names. A name that
    // is just ".pcap" counts as having no extension and becomes ".pcap.pcap".
    if (path.size() <= kExt.size() || path.compare(path.size() - kExt.size(), kExt.size(), kExt) != 0) path += kExt;
    uint8_t hdr[kPcapHeader];
    // Global header of a classic pcap file: magic, version 2.4, zero time zone offset and
    // accuracy, snap length, link type. It is built in any case but written only to a new file.
    kr_put_le32(hdr, kPcapMagic);
    kr_put_le16(hdr + 4, 2);
    kr_put_le16(hdr + 6, 4);
    kr_put_le32(hdr + 8, 0);
    kr_put_le32(hdr + 12, 0);
    kr_put_le32(hdr + 16, info.capture_size);
    kr_put_le32(hdr + 20, kLinkEthernet);
    FILE *f = fopen(path.c_str(), "rb");
    bool exists = f != nullptr;
    if (exists) {
        // The check happens before the file is opened for writing and before the log is suspended,
        // so a refusal leaves both untouched.
        const bool fits = appendable(f, path, info.capture_size);
        fclose(f);
        if (!fits) return rix_cmd_refuse();
    }
    // Append mode keeps the existing header and records and adds the new ones behind them.
    f = fopen(path.c_str(), exists ? "ab" : "wb");
    if (f == nullptr) return -1;
    if (!exists && fwrite(hdr, 1, sizeof hdr, f) != sizeof hdr) {
        fclose(f);
        return -1;
    }
    record_buf buf;
    buf.take(info.capture_size);
    // Suspended only after the file is open and its header written, so the earlier failure returns
    // have nothing to resume. The write failure inside the loop must resume the log itself.
    int was = rix_pktlog_suspend_internal();
    uint64_t cursor = ~0ull;
    for (;;) {
        buf.prepare(cursor);
        if (buf.read() != KR_DPA_STATUS_OK) break;
        const uint8_t *rec = buf.data();
        cursor = entry_no(rec);
        uint32_t incl = captured(rec, info.capture_size);
        // captured() can return 1 for a capture size of 0, because of the spare byte in the
        // buffer. The snap length in the header is 0 then, so no frame bytes may follow the record
        // header.
        if (info.capture_size == 0) incl = 0;
        uint8_t rh[16];
        kr_put_le32(rh, u32(rec, KR_PKT_E_SEC));
        kr_put_le32(rh + 4, u32(rec, KR_PKT_E_USEC));
        kr_put_le32(rh + 8, incl);
        // The original packet length goes next to the stored length, so readers can tell a
        // truncated frame: 128 stored of 1500, for example.
        kr_put_le32(rh + 12, u32(rec, KR_PKT_E_LENGTH));
        if (fwrite(rh, 1, sizeof rh, f) != sizeof rh || fwrite(rec + KR_PKT_E_FRAME, 1, incl, f) != incl) {
            fclose(f);
            rix_pktlog_resume_internal(was);
            return -1;
        }
    }
    rix_pktlog_resume_internal(was);
    // Writes are buffered, so a full disk may show up only when the file is closed. The result is
    // checked before success is reported, and the log is already running again by then if it was
    // before.
    if (fclose(f) != 0) {
        kr_rcli_print("Pcap file didn't close properly \n");
        return -1;
    }
    kr_rcli_print("Export Complete!\n");
    return 0;
}
