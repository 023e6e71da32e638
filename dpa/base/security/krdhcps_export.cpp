// The binding table's exports to the supervisors (bulk, on clearing, change
// by change), the ports the data path shut, and one syslog message per
// snooping event (krdhcpsagent.h).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "aipc.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "kr_dhcps_codecs.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdhcpsagent.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krdpanotify.h"
#include "krheap.h"
#include "krlog.h"
#include "krsyslogagent.h"

// Carries DHCP snooping events and bindings from the data path to the supervisors. The two bulk
// handlers share paged_export, which asks the data path for the table page by page and passes each
// page to send_list for encoding and sending; the handler for single changes wraps its one entry
// in a list and uses send_list too. The port-shut handler encodes a record of its own, and the
// syslog handler turns a record into text and sends it through the syslog agent. Handlers that
// take a notification check its length before they read fields, and answer 0 even when they drop
// it.
#define DHCPS_ERR(...) KR_LOG(kr_debug_print_krdhcpsagent, KR_LVL_LOG, __VA_ARGS__)
#define DHCPS_DBG(...) KR_LOG(kr_debug_print_krdhcpsagent, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t kPage = KR_DHCPS_BT_LIST_MAX;
// The sizes follow from 20 entries of 29 bytes, which make 580: the exchange buffer adds a 13-byte
// header, the list below only its 4-byte count.
constexpr uint32_t kExportSize = KR_DHCPS_EXPORT_HDR + kPage * KR_DHCPS_BE_SIZE;   // 593
constexpr uint32_t kListSize = 4 + kPage * KR_DHCPS_BE_SIZE;                        // 584
// The low four bits are zero, which leaves room to OR in a severity: 0xA30 | 3 = 0xA33.
constexpr uint32_t kSyslogFacility = 0xA30;
constexpr const char *kSyslogFacName = "dhcp_snoop";

// The data path call is a pointer that may be unset; callers then get KR_DPA_BAD_ARG as an
// ordinary failure instead of a jump through null.
int dhcps_dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    return kr_agent_dpa_call != nullptr ? kr_agent_dpa_call(op, arg, flags, buf, size, count) : (int)KR_DPA_BAD_ARG;
}

// A notification's payload is the data path's: one shorter than its record
// is dropped before anything is read.
bool payload_ok(const void *data, uint32_t need, const char *fn)
{
    if (data == nullptr) {
        DHCPS_ERR("DHCPS_NULL_POINTER %s called with NULL pointer\n", fn);
        return false;
    }
    // A recorded length of UINT32_MAX skips the size comparison; any other value must cover at
    // least the bytes the caller is about to read.
    if (kr_dpa_notify_data_len != UINT32_MAX && kr_dpa_notify_data_len < need) {
        DHCPS_ERR("DHCPS_INVALID_PAYLOAD %s: %u bytes, %u expected\n", fn, (unsigned)kr_dpa_notify_data_len,
                  (unsigned)need);
        return false;
    }
    return true;
}

// Encodes 'list' and sends it to every active supervisor: 0, the codec's
// code or the negative send result.
int send_list(const kr_dhcps_be_list_t *list, const char *fn, const char *codec_msg)
{
    // The encoder allocates this buffer and the caller of the encoder has to free it on
    // kr_agent_heap. It starts as null so that the failure path can tell whether there is anything
    // to free.
    uint8_t *arr = nullptr;
    uint32_t alloc = 0, used = 0;
    const uint32_t rc = kr_dhcp_snoop_bt_list_to_tlv(list, &arr, &alloc, 0, &used, 0);
    if (rc != 0) {
        // 'codec_msg' is used as a format, so each caller must pass one that takes a string and
        // then an int.
        DHCPS_ERR(codec_msg, fn, (int)rc);
        if (arr != nullptr) kr_heap_free(kr_agent_heap, arr);
        return static_cast<int>(rc);
    }
    const int sent = kr_agent_send_notification(KR_DHCPS_OPC_BINDINGS, KR_DHCPS_SAP, arr, used, 0);
    kr_heap_free(kr_agent_heap, arr);
    // Only a negative result counts as a failure; zero and positive ones are folded into 0.
    if (sent < 0) {
        DHCPS_ERR("DHCPS_MTS_SEND_FAIL %s: failed to send response %d\n", fn, sent);
        return sent;
    }
    return 0;
}

// The dynamic bindings, page by page of at most 20, each entry's state set
// to 'action'.
int paged_export(uint32_t action, const char *fn, const char *codec_msg)
{
    auto *buf = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, kExportSize));
    auto *list = static_cast<kr_dhcps_be_list_t *>(kr_heap_alloc(kr_agent_heap, kListSize));
    // Either allocation may have failed alone, so each is freed only if it succeeded. The export
    // then ends with 0, as if there had been nothing to send.
    if (buf == nullptr || list == nullptr) {
        DHCPS_ERR("DHCPS_MEMORY_FAIL %s: Memory alloc failed.. exiting\n", fn);
        if (buf != nullptr) kr_heap_free(kr_agent_heap, buf);
        if (list != nullptr) kr_heap_free(kr_agent_heap, list);
        return 0;
    }
    memset(list, 0, kListSize);
    int result = 0;
    uint32_t page = kPage, pos = 0;
    for (;;) {
        // One buffer carries the request and the answer, so it is wiped and its page size and
        // start position are written again before each call.
        memset(buf, 0, kExportSize);
        kr_put_le32(buf + KR_DHCPS_EXP_NUM_ENTRIES, page);
        kr_put_le32(buf + KR_DHCPS_EXP_START_INDEX, pos);
        // The byte count travels separately from the size argument and follows the page: 13 + 29 *
        // 20 = 593 for a full page, 13 + 29 * 5 = 158 for a last page of five.
        uint32_t count = KR_DHCPS_EXPORT_HDR + KR_DHCPS_BE_SIZE * page;
        const int st = dhcps_dpa(KR_OP_DHCPS_BULK_EXPORT_BIND_TABLE, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_COUNTED,
                                 buf, 0, &count);
        if (st != 0) {
            DHCPS_ERR("DHCPS_BT_EXPORT_FAIL %s: Bulk Binding Table Update Failed\n", fn);
            result = st;
            break;
        }
        // From here the same header fields hold the answer: entries delivered, entries remaining
        // and the position to go on from.
        uint32_t n = kr_get_le32(buf + KR_DHCPS_EXP_NUM_ENTRIES);
        if (n == 0) {
            DHCPS_DBG("%s:Number of entries is zero.. nothing to send\n", fn);
            break;
        }
        // No more than the page asked for is read, whatever the answer says.
        if (n > page) n = page;
        // The count is set for each page because the list is reused; a short last page still has
        // entries of the page before behind its own.
        list->num_entries = n;
        for (uint32_t i = 0; i < n; i++) {
            memcpy(&list->entries[i], buf + KR_DHCPS_EXPORT_HDR + i * KR_DHCPS_BE_SIZE, KR_DHCPS_BE_SIZE);
            // The state from the table is overwritten, so the receiver sees the whole export as
            // additions or as deletions.
            list->entries[i].state = action;
            if (action == KR_DHCP_SNOOP_ENTRY_DEL) DHCPS_DBG("%s: action=DELETE\n", fn);
        }
        // The first page that cannot be encoded or sent ends the export and gives its result;
        // pages sent before it are not taken back.
        result = send_list(list, fn, codec_msg);
        if (result != 0) break;
        const uint32_t remaining = kr_get_le32(buf + KR_DHCPS_EXP_REMAINING);
        const uint32_t next = kr_get_le32(buf + KR_DHCPS_EXP_START_INDEX);
        if (remaining == 0) break;
        // A position that does not move on would ask for the same page forever.
        if (next <= pos) {
            DHCPS_ERR("DHCPS_BT_EXPORT_FAIL %s: export position %u does not advance\n", fn, (unsigned)next);
            break;
        }
        // The last request shrinks to what is left. With 45 bindings and positions that advance by
        // entry, the requests are 20 at 0, 20 at 20 and 5 at 40.
        page = remaining < kPage ? remaining : kPage;
        pos = next;
    }
    kr_heap_free(kr_agent_heap, buf);
    kr_heap_free(kr_agent_heap, list);
    return result;
}

// 'out' must hold 18 bytes: six pairs of digits, five colons and the NUL.
void mac_text(char *out, const uint8_t *m)
{
    snprintf(out, 18, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}

void ip_text(char *out, const uint8_t *a) { snprintf(out, 16, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]); }

}  // namespace

int kr_dhcp_bt_bulk_export_handler(void)
{
    return paged_export(KR_DHCP_SNOOP_ENTRY_ADD, __func__, "DHCPS_STRUCT_TO_TLV %s:failed to convert response to TLV %d\n");
}

int kr_dhcp_clear_bt_bulk_export_handler(void *data)
{
    if (!payload_ok(data, 4, __func__)) return 0;
    // The value 1 exports the entries as additions and any other value as deletions; only 0 also
    // clears the dynamic entries afterwards.
    const uint32_t which = kr_get_le32(static_cast<const uint8_t *>(data));
    paged_export(which == 1 ? KR_DHCP_SNOOP_ENTRY_ADD : KR_DHCP_SNOOP_ENTRY_DEL, __func__,
                 "DHCPS_STRUCT_TO_TLV_FAIL %s:failed to convert response to TLV %d\n");
    // The clearing has to follow the export, which reads its pages from the table in the data
    // path; cleared first, there would be no dynamic entries left to report as deleted.
    if (which == 0) dhcps_dpa(KR_OP_DHCPS_CLEAR_DYNAMIC_BE, 0, KR_DPA_ARG_ONLY, nullptr, 0, nullptr);
    return 0;
}

int kr_dhcp_bt_dynamic_export_handler(void *data)
{
    // Null is caught here ahead of payload_ok, so it is logged at debug level and not as an error.
    if (data == nullptr) {
        DHCPS_DBG("%s export_data not valid\n", __func__);
        return 0;
    }
    if (!payload_ok(data, KR_DHCPS_NOTIFY_SIZE, __func__)) return 0;
    const auto *d = static_cast<const uint8_t *>(data);
    if (kr_get_le32(d + KR_DHCPS_EXP_NUM_ENTRIES) == 0) {
        DHCPS_DBG("%s export_data not valid\n", __func__);
        return 0;
    }
    auto *list = static_cast<kr_dhcps_be_list_t *>(kr_heap_alloc(kr_agent_heap, 4 + KR_DHCPS_BE_SIZE));
    if (list == nullptr) {
        DHCPS_ERR("DHCPS_MEMORY_FAIL %s: Memory alloc failed.. exiting\n", __func__);
        return 0;
    }
    // The notification carries one entry, whatever its count announces.
    list->num_entries = 1;
    // Unlike in the bulk export, the entry's state is left as it came, so the notification itself
    // says what changed.
    memcpy(&list->entries[0], d + KR_DHCPS_EXPORT_HDR, KR_DHCPS_BE_SIZE);
    send_list(list, __func__, "DHCPS_STRUCT_TO_TLV %s: failed to convert response to TLV %d\n");
    kr_heap_free(kr_agent_heap, list);
    return 0;
}

int kr_dhcps_port_shut_handler(void *data)
{
    if (!payload_ok(data, 8, __func__)) return 0;
    const auto *d = static_cast<const uint8_t *>(data);
    kr_dhcps_err_disable_t rec;
    // The record is initialised before its two fields are set, so that the encoder does not read
    // stack leftovers in the rest of it.
    kr_dhcp_snoop_err_disable_init(&rec, sizeof rec);
    rec.if_index = kr_get_le32(d);
    rec.cause = kr_get_le32(d + 4);
    DHCPS_DBG("%s: Shutting port: <%u> due to <%d>\n", __func__, (unsigned)rec.if_index, (int)rec.cause);
    uint8_t *arr = nullptr;
    uint32_t alloc = 0, used = 0;
    const uint32_t rc = kr_dhcps_err_disable_to_tlv(&rec, &arr, &alloc, 0, &used, 0);
    if (rc != 0) {
        DHCPS_ERR("DHCPS_STRUCT_TO_TLV_FAIL %s:failed to convert response to TLV %d\n", __func__, (int)rc);
    } else {
        const int sent = kr_agent_send_notification(KR_DHCPS_OPC_ERR_DISABLE, KR_DHCPS_SAP, arr, used, 0);
        if (sent < 0) DHCPS_ERR("DHCPS_MTS_SEND_FAIL %s: failed to send response %d\n", __func__, sent);
    }
    // Freed after success and failure alike, since the encoder may have allocated before it
    // failed.
    if (arr != nullptr) kr_heap_free(kr_agent_heap, arr);
    return 0;
}

int kr_dhcps_syslog_notify_handler(void *data)
{
    if (!payload_ok(data, KR_DHCPS_SYSLOG_SIZE, __func__)) return 0;
    const auto *r = static_cast<const uint8_t *>(data);
    const uint32_t type = kr_get_le32(r + KR_DHCPS_SYS_TYPE);
    // Types 1 to 6 have cases of their own below, so this check leaves exactly type 7 for the
    // default branch.
    if (type == 0 || type > 7) {
        DHCPS_ERR("DHCPS_INVALID_SYSLOG %s: syslog notification rxed with type %u\n", __func__, (unsigned)type);
        return 0;
    }
    char intf[16] = "", mac[18], mac2[18], ip[16], ip2[16], when[32] = "";
    snprintf_if_index_short(intf, sizeof intf, kr_get_le32(r + KR_DHCPS_SYS_IF_INDEX));
    mac_text(mac, r + KR_DHCPS_SYS_MAC);
    mac_text(mac2, r + KR_DHCPS_SYS_MAC2);
    ip_text(ip, r + KR_DHCPS_SYS_IP);
    ip_text(ip2, r + KR_DHCPS_SYS_IP2);
    const int vlan = kr_get_le16(r + KR_DHCPS_SYS_VLAN);
    const int count = static_cast<int>(kr_get_le32(r + KR_DHCPS_SYS_COUNT));
    // The lease shares its four bytes with the second address: types 2 and 3 print them as
    // seconds, types 4 to 6 as an address. The bytes 80 51 01 00 (hex) are a lease of 86400 or the
    // address 128.81.1.0.
    const int lease = static_cast<int>(kr_get_le32(r + KR_DHCPS_SYS_IP2));
    const time_t t = kr_get_le32(r + KR_DHCPS_SYS_TIME);
    // ctime_r needs at least 26 bytes and may fail; the text is then made empty so that type 6
    // does not print an undefined buffer.
    if (ctime_r(&t, when) == nullptr) when[0] = '\0';
    char fac[16];
    size_t i = 0;
    // Upper-cases the name to DHCP_SNOOP and stops one short of the buffer for the NUL. The cast
    // to unsigned char is needed because toupper is undefined for negative values other than EOF.
    for (; kSyslogFacName[i] != '\0' && i + 1 < sizeof fac; i++)
        fac[i] = static_cast<char>(toupper(static_cast<unsigned char>(kSyslogFacName[i])));
    fac[i] = '\0';
    switch (type) {
    case 1:
        // The record carries no reason; a text stands where the format takes one.
        syslog_send_lc_message_to_sup(KR_SYSLOG_SAP, kSyslogFacility | 3,
                                      "<<%%%s-%d-INVDHCPPKTS>> Validation errors while processing DHCP packet received "
                                      "on interface %s vlan %d Reason:%s. Dropping the packet",
                                      fac, 3, intf, vlan, "unknown");
        break;
    case 2:
        // The severity appears twice in these calls, in the priority and as the %d argument, and
        // both must be changed together. The formatter adds the slot, giving
        // <<%DHCP_SNOOP-SLOT3-5-DHCPHOSTADD>> on card 2.
        syslog_send_lc_message_to_sup(KR_SYSLOG_SAP, kSyslogFacility | 5,
                                      "<<%%%s-%d-DHCPHOSTADD>> A new Host is %s connected to interface %s in VLAN %d and "
                                      "is allocated IP address %s for %d secs.",
                                      fac, 5, mac, intf, vlan, ip, lease);
        break;
    case 3:
        syslog_send_lc_message_to_sup(KR_SYSLOG_SAP, kSyslogFacility | 5,
                                      "<<%%%s-%d-DHCPLEASEEXPIRE>> Lease expired for host %s having IP address %s "
                                      "connected to interface %s in VLAN %d for lease %d secs.",
                                      fac, 5, mac, ip, intf, vlan, lease);
        break;
    case 4:
        syslog_send_lc_message_to_sup(KR_SYSLOG_SAP, kSyslogFacility | 3,
                                      "<<%%%s-%d-DHCPDENIEDARP>> ARP frame denied due to DHCP snooping bindingon "
                                      "interface %s vlan %d sender mac %s sender ip %starget mac %s target ip %s.",
                                      fac, 3, intf, vlan, mac, ip, mac2, ip2);
        break;
    case 5:
        syslog_send_lc_message_to_sup(KR_SYSLOG_SAP, kSyslogFacility | 6,
                                      "<<%%%s-%d-DHCPPERMITTEDARP>> ARP frame permitted due to DHCP snooping bindingon "
                                      "interface %s vlan %d sender mac %s sender ip %starget mac %s target ip %s.",
                                      fac, 6, intf, vlan, mac, ip, mac2, ip2);
        break;
    case 6:
        // This is the one message that uses the count, the time and the ARP opcode; opcode 1
        // prints as "req" and any other value as "res".
        syslog_send_lc_message_to_sup(KR_SYSLOG_SAP, kSyslogFacility | 4,
                                      "<<%%%s-%d-INVALID_ARP>> %d Invalid ARP messages (%s) on %s, vlan %d. "
                                      "([%s/%s/%s/%s/%s])",
                                      fac, 4, count, r[KR_DHCPS_SYS_ARP_OPCODE] == 1 ? "req" : "res", intf, vlan, mac,
                                      ip, mac2, ip2, when);
        break;
    default:
        syslog_send_lc_message_to_sup(KR_SYSLOG_SAP, kSyslogFacility | 3,
                                      "<<%%%s-%d-DHCPDYNBINDNOTLEARNT>> Dynamic entry with mac %s and IP address %s on "
                                      "interface %s in vlan %d not updated in the binding table as a static entry "
                                      "exists",
                                      fac, 3, mac, ip, intf, vlan);
        break;
    }
    return 0;
}
