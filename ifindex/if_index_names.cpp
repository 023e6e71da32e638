// Interface names: printing indexes as operators see them, and parsing the
// names operators type.
#include "if_index.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns interface indexes into text and typed names back into indexes, with all field access going
// through one bit extractor. Bits 24 to 30 of an index give its kind, and each kind divides the 24
// bits below in its own way. The public printers choose a form and end in print_formats, the short
// and long ones after first trying a database name. Parsing runs the other way: a keyword selects
// a table position, the digit runs become numbers, and a converter for that position builds the
// index. No state is kept between calls, but VLAN and tunnel names also depend on an environment
// variable.
static inline uint32_t fld(if_index_t i, unsigned lo, unsigned n)
{
    // The width must stay below 32, because shifting a 32-bit one by its full width is undefined.
    // For 0x00085000, bits 19 to 23 give 1 and bits 12 to 18 give 5, which a slot/port kind prints
    // as 2/6.
    return (i >> lo) & ((1u << n) - 1);
}

static inline uint8_t kind_of(if_index_t i)
{
    // Bit 31 is left out, so setting it does not change the kind an index is classified under.
    return (uint8_t)fld(i, 24, 7);
}

// ---- Printing ------------------------------------------------------------------

enum name_form { FORM_SHORT, FORM_LONG, FORM_INTERNAL };

// The attribute lets the compiler check the arguments against the format string. GCC takes it in
// this position on a declaration but not on a definition, hence the separate prototype.
static int put_name(char *buf, size_t room, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

static int put_name(char *buf, size_t room, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // The result is the length the full text needs, not the length stored, so a value of room or
    // more means the text was cut. snprintf_if_index_range relies on this.
    int n = vsnprintf(buf, room, fmt, ap);
    va_end(ap);
    return n;
}

static int print_port_channel(char *buf, size_t room, if_index_t i, name_form form)
{
    // The three fields cover bits 0 to 21. With subtype 1, the upper eight bits of arg are read
    // again as two 4-bit numbers.
    uint32_t c = fld(i, 0, 8), arg = fld(i, 8, 12), subtype = fld(i, 20, 2);
    bool lng = form != FORM_SHORT;
    switch (subtype) {
    case 0:
        // Sub-number 0 means none and is not printed. Low bits 0x000304 hold channel 4 and arg 3,
        // giving "Spo5.3": the channel is stored from zero, the sub-number as shown.
        if (arg != 0)
            return lng ? put_name(buf, room, "%s %d.%d", "san-port-channel", (int)c + 1, (int)arg)
                       : put_name(buf, room, "%s%d.%d", "Spo", (int)c + 1, (int)arg);
        return lng ? put_name(buf, room, "%s %d", "san-port-channel", (int)c + 1)
                   : put_name(buf, room, "%s%d", "Spo", (int)c + 1);
    case 1:
        // Low bits 0x123004 have subtype 1, fields 2 and 3, and channel 4. They print as "fc3/4",
        // and only the internal form adds the channel, as "xgfc 5/3/4".
        if (form == FORM_INTERNAL)
            return put_name(buf, room, "xgfc %d/%d/%d", (int)c + 1, (int)fld(i, 16, 4) + 1, (int)fld(i, 12, 4) + 1);
        return put_name(buf, room, "fc%d/%d", (int)fld(i, 16, 4) + 1, (int)fld(i, 12, 4) + 1);
    default:
        if (form == FORM_INTERNAL)
            return put_name(buf, room, "ipc %d/%d/%d", (int)c + 1, (int)subtype, (int)arg);
        return lng ? put_name(buf, room, "internal %s %d", "san-port-channel", (int)c + 1)
                   : put_name(buf, room, "int %s%d", "Spo", (int)c + 1);
    }
}

static int print_inband_internal(char *buf, size_t room, if_index_t i)
{
    uint32_t sup = fld(i, 19, 5), queue = fld(i, 12, 7);
    // Values without a label give an empty string, so the name is still printed without that part.
    const char *s = sup == 2 ? "(L)" : sup == 3 ? "(R)" : "";
    const char *q = queue == 1 ? "(high)" : queue == 2 ? "(low)" : queue == 3 ? "(drop)" : "";
    return put_name(buf, room, "sup-fc%s %s", s, q);
}

// "<name>%d/%d" with ".%d" added for a non-zero sub-interface.
static int print_two(char *buf, size_t room, const char *name, uint32_t a, uint32_t b, uint32_t sub)
{
    if (sub != 0) return put_name(buf, room, "%s%d/%d.%d", name, (int)a, (int)b, (int)sub);
    return put_name(buf, room, "%s%d/%d", name, (int)a, (int)b);
}

static int print_formats(char *buf, size_t room, if_index_t i, name_form form)
{
    uint8_t t = kind_of(i);
    bool lng = form != FORM_SHORT;
    uint32_t slot = fld(i, 19, 5), port = fld(i, 12, 7);

    // An invalid kind yields an empty string and length 0, unlike a valid kind with no format
    // below, which gets the hexadecimal fallback. The room test allows a zero-sized buffer.
    if (!if_index_is_type_valid(t)) {
        if (room > 0) buf[0] = '\0';
        return 0;
    }
    switch (t) {
    case IF_TYPE_PHY_FC:
        return print_two(buf, room, "fc", slot + 1, port + 1, fld(i, 0, 12));
    case IF_TYPE_PHY_ETH:
        return print_two(buf, room, lng ? "GigabitEthernet" : "GigE", slot + 1, port + 1, fld(i, 0, 12));
    case IF_TYPE_PORT_CHANNEL:
        return print_port_channel(buf, room, i, form);
    case IF_TYPE_MGMT_SUP:
        // Only slots above 0 are spelled out, counted from one: stored slot 1 gives "mgmt0/2" in
        // the short form.
        if (slot == 0) return put_name(buf, room, "mgmt0");
        return lng ? put_name(buf, room, "mgmt0 on slot %d", (int)slot + 1)
                   : put_name(buf, room, "mgmt0/%d", (int)slot + 1);
    case IF_TYPE_INBAND:
        if (form == FORM_INTERNAL) return print_inband_internal(buf, room, i);
        return put_name(buf, room, "sup-fc0");
    case IF_TYPE_EOBC:
        return put_name(buf, room, "control%d", (int)slot);
    case IF_TYPE_VSAN:
        // Slot 31 marks a plain VSAN interface, the same value the parser passes for "vsan" names.
        // Other slots of this kind print as cpp with three numbers.
        if (slot == 31) return put_name(buf, room, "vsan%d", (int)fld(i, 0, 12));
        return put_name(buf, room, "cpp%d/%d/%d", (int)slot + 1, (int)port + 1, (int)fld(i, 0, 12));
    case IF_TYPE_VLAN:
        return put_name(buf, room, "Vlan%d", (int)fld(i, 0, 12));
    case IF_TYPE_FCIP:
        return put_name(buf, room, "fcip%d", (int)fld(i, 0, 12) + 1);
    case IF_TYPE_ISCSI:
        return put_name(buf, room, "iscsi%d/%d", (int)slot + 1, (int)port + 1);
    case IF_TYPE_FAPORT:
        return put_name(buf, room, "faport %d/%d", (int)slot + 1, (int)port + 1);
    case IF_TYPE_FV:
        // This kind does not use the common port field: the bits below the slot split into 5 and
        // 14, so port computed above has no meaning here.
        return put_name(buf, room, "fv%d/%d/%d", (int)slot + 1, (int)fld(i, 14, 5) + 1, (int)fld(i, 0, 14) + 1);
    case IF_TYPE_FCMPLS_TNNL:
        return put_name(buf, room, "fc-tunnel %d", (int)fld(i, 0, 12) + 1);
    case IF_TYPE_XGFC:
        return put_name(buf, room, "ifc %d:%d:%d", (int)fld(i, 11, 5) + 1, (int)fld(i, 4, 7) + 1, (int)fld(i, 0, 4) + 1);
    case IF_TYPE_ETH_INBAND:
        return put_name(buf, room, "sup-eth%d", (int)fld(i, 16, 8));
    case IF_TYPE_ETH_PORT_CHANNEL: {
        const char *name = lng ? "port-channel" : "Po";
        // The channel sits in the low 12 bits and the sub-interface above it, the reverse of the
        // Ethernet kinds, where the sub-interface is lowest.
        uint32_t c = fld(i, 0, 12), sub = fld(i, 12, 12);
        if (sub != 0) return put_name(buf, room, "%s%d.%d", name, (int)c + 1, (int)sub);
        return put_name(buf, room, "%s%d", name, (int)c + 1);
    }
    case IF_TYPE_NULL:
        return put_name(buf, room, "Null0");
    case IF_TYPE_TUNNEL:
        return put_name(buf, room, "Tunnel%d", (int)fld(i, 0, 16));
    case IF_TYPE_ETH_INBAND_DIAG:
        return put_name(buf, room, "sup-diag0");
    case IF_TYPE_PHY_ETHERNET:
        return print_two(buf, room, lng ? "Ethernet" : "Eth", slot + 1, port + 1, fld(i, 0, 12));
    case IF_TYPE_LVETH:
        return print_two(buf, room, "lveth", fld(i, 16, 8) + 1, fld(i, 4, 12) + 1, fld(i, 0, 4));
    case IF_TYPE_VETH: {
        const char *name = lng ? "Vethernet" : "Veth";
        uint32_t n = fld(i, 4, 20), sub = fld(i, 0, 4);
        if (sub != 0) return put_name(buf, room, "%s%d.%d", name, (int)n + 1, (int)sub);
        return put_name(buf, room, "%s%d", name, (int)n + 1);
    }
    case IF_TYPE_ETHER_SERVER_INTERFACE:
        return put_name(buf, room, lng ? "vethernet%d" : "veth%d", (int)fld(i, 0, 20) + 1);
    case IF_TYPE_FC_SERVER_INTERFACE:
        return put_name(buf, room, "vfc%d", (int)fld(i, 0, 16) + 1);
    case IF_TYPE_SAT_PHY_ETH:
        return put_name(buf, room, lng ? "Ethernet%d/%d/%d" : "Eth%d/%d/%d", (int)fld(i, 16, 8) + 1,
                        (int)fld(i, 12, 4) + 1, (int)fld(i, 6, 6) + 1);
    case IF_TYPE_SAT_PHY_ETH_FIF:
        // There is no short form for this kind, so leaving the switch prints the hexadecimal
        // value.
        if (!lng) break;
        // The top three of the lower 24 bits only choose the prefix; their value is not printed.
        return put_name(buf, room, fld(i, 21, 3) != 0 ? "fif_int%d/%d" : "fif%d/%d", (int)fld(i, 12, 4) + 1,
                        (int)fld(i, 6, 6) + 1);
    case IF_TYPE_VL3:
        return put_name(buf, room, lng ? "Virtual Layer-3 %d" : "vl3 %d", (int)fld(i, 0, 16) + 1);
    case IF_TYPE_GPC:
        return put_name(buf, room, lng ? "Gateway Port-Channel%d:%d" : "gpc%d:%d", (int)fld(i, 12, 12),
                        (int)fld(i, 0, 12));
    case IF_TYPE_RIX_ETH:
        // The fields are 10, 8 and 6 bits wide here. Low bits 0x004100 give 1, 4 and 0, printed as
        // "Ethernet2/5" in the long form.
        return print_two(buf, room, lng ? "Ethernet" : "Eth", fld(i, 14, 10) + 1, fld(i, 6, 8) + 1, fld(i, 0, 6));
    default:
        break;
    }
    // Reached by valid kinds without a format of their own, so the caller still gets a non-empty
    // name that identifies the index.
    return put_name(buf, room, "0x%08x", i);
}

int if_db_ifindex2str_wrapper(if_index_t, char *, size_t)
{
    return 7;
}

int if_db_str2ifindex_wrapper(const char *, if_index_t *)
{
    return 7;
}

int snprintf_if_index_from_if_db(char *buf, size_t room, if_index_t ifidx)
{
    // A result of 0 means "no database name" and sends the callers to the native form. Only
    // physical FC indexes are looked up, and the buffer is left untouched on this path.
    if (kind_of(ifidx) != IF_TYPE_PHY_FC || buf == nullptr || room == 0) return 0;
    char name[64] = "";
    // Any non-zero status counts as no answer. Because name starts out empty, a lookup that
    // succeeded without writing anything would be treated the same way.
    if (if_db_ifindex2str_wrapper(ifidx, name, sizeof(name)) != 0 || name[0] == '\0') return 0;
    return put_name(buf, room, "%s", name);
}

int snprintf_if_index_short_native(char *buf, size_t room, if_index_t ifidx)
{
    return print_formats(buf, room, ifidx, FORM_SHORT);
}

int snprintf_if_index_native(char *buf, size_t room, if_index_t ifidx)
{
    return print_formats(buf, room, ifidx, FORM_LONG);
}

int snprintf_if_index_short(char *buf, size_t room, if_index_t ifidx)
{
    // The database name wins when there is one; the built-in format is used only after a 0.
    int n = snprintf_if_index_from_if_db(buf, room, ifidx);
    return n != 0 ? n : snprintf_if_index_short_native(buf, room, ifidx);
}

int snprintf_if_index(char *buf, size_t room, if_index_t ifidx)
{
    int n = snprintf_if_index_from_if_db(buf, room, ifidx);
    return n != 0 ? n : snprintf_if_index_native(buf, room, ifidx);
}

int snprintf_if_index_internal(char *buf, size_t room, if_index_t ifidx)
{
    // The internal form skips the database lookup, so its text depends on the index alone.
    return print_formats(buf, room, ifidx, FORM_INTERNAL);
}

// No size is passed in, so the caller's buffer must hold at least IF_INDEX_NAME_ROOM bytes. The
// same holds for the two functions that follow.
int sprintf_if_index_short(char *buf, if_index_t ifidx)
{
    return snprintf_if_index_short(buf, IF_INDEX_NAME_ROOM, ifidx);
}

int sprintf_if_index(char *buf, if_index_t ifidx)
{
    return snprintf_if_index(buf, IF_INDEX_NAME_ROOM, ifidx);
}

int sprintf_if_index_internal(char *buf, if_index_t ifidx)
{
    return snprintf_if_index_internal(buf, IF_INDEX_NAME_ROOM, ifidx);
}

// The number printed after "-" for the last index of a range; false for kinds
// whose ranges print the first name alone.
static bool range_end_number(if_index_t last, int *num)
{
    uint32_t sub;
    // Each case must yield the last number print_formats shows for that kind, including its offset
    // of one, so a layout change there has to be repeated here. An FC index with port field 9 and
    // no sub-interface gives 10; with sub-interface 5 it gives 5.
    switch (kind_of(last)) {
    case IF_TYPE_PHY_FC: case IF_TYPE_PHY_ETH: case IF_TYPE_PHY_ETHERNET:
        sub = fld(last, 0, 12);
        *num = sub != 0 ? (int)sub : (int)fld(last, 12, 7) + 1;
        return true;
    case IF_TYPE_PORT_CHANNEL: {
        uint32_t subtype = fld(last, 20, 2), arg = fld(last, 8, 12);
        // Follows the three branches of print_port_channel: the sub-number if present, the second
        // number of an "fc" name, otherwise the channel.
        if (subtype == 0 && arg != 0) *num = (int)arg;
        else if (subtype == 1) *num = (int)fld(last, 12, 4) + 1;
        else *num = (int)fld(last, 0, 8) + 1;
        return true;
    }
    case IF_TYPE_VSAN: case IF_TYPE_VLAN:
        *num = (int)fld(last, 0, 12);
        return true;
    case IF_TYPE_FCIP: case IF_TYPE_FCMPLS_TNNL:
        *num = (int)fld(last, 0, 12) + 1;
        return true;
    case IF_TYPE_ISCSI: case IF_TYPE_FAPORT:
        *num = (int)fld(last, 12, 7) + 1;
        return true;
    case IF_TYPE_FV:
        *num = (int)fld(last, 0, 14) + 1;
        return true;
    case IF_TYPE_SAT_PHY_ETH:
        *num = (int)fld(last, 6, 6) + 1;
        return true;
    case IF_TYPE_XGFC:
        *num = (int)fld(last, 0, 4) + 1;
        return true;
    case IF_TYPE_ETH_PORT_CHANNEL:
        sub = fld(last, 12, 12);
        *num = sub != 0 ? (int)sub : (int)fld(last, 0, 12) + 1;
        return true;
    case IF_TYPE_TUNNEL:
        *num = (int)fld(last, 0, 16);
        return true;
    case IF_TYPE_LVETH:
        sub = fld(last, 0, 4);
        *num = sub != 0 ? (int)sub : (int)fld(last, 4, 12) + 1;
        return true;
    case IF_TYPE_RIX_ETH:
        sub = fld(last, 0, 6);
        *num = sub != 0 ? (int)sub : (int)fld(last, 6, 8) + 1;
        return true;
    case IF_TYPE_VETH:
        sub = fld(last, 0, 4);
        *num = sub != 0 ? (int)sub : (int)fld(last, 4, 20) + 1;
        return true;
    case IF_TYPE_ETHER_SERVER_INTERFACE:
        *num = (int)fld(last, 0, 20) + 1;
        return true;
    case IF_TYPE_FC_SERVER_INTERFACE:
        *num = (int)fld(last, 0, 16) + 1;
        return true;
    default:
        return false;
    }
}

int snprintf_if_index_range(char *buf, size_t room, const if_index_t range[2])
{
    if_index_t first = range[0], last = range[1];
    uint8_t t = kind_of(first);
    // Only the kinds of the two ends are compared. Just one number of the last index is printed,
    // so the caller must pass ends that agree in the numbers before it.
    if (!if_index_is_type_valid(t) || t != kind_of(last) || buf == nullptr || room == 0) return 0;

    int n = snprintf_if_index(buf, room, first);
    // A first name that was cut short is erased, so a partial name is never left looking like a
    // complete one.
    if (n <= 0 || (size_t)n >= room) {
        buf[0] = '\0';
        return 0;
    }
    int num;
    // A range of one index, or a kind without an end number, prints as the single name and counts
    // as success.
    if (first == last || !range_end_number(last, &num)) return n;
    int m = snprintf(buf + n, room - (size_t)n, "-%d", num);
    // If the suffix does not fit, the buffer is cut back to the whole first name, yet the result
    // is 0. Callers must go by the result and not by the text.
    if (m < 0 || (size_t)m >= room - (size_t)n) {
        buf[n] = '\0';
        return 0;
    }
    return n + m;
}

// ---- Parsing ---------------------------------------------------------------------

// Entries 11, 18, 26 and 30 belong to kinds this system does not handle.
const char *const interface_type_names[IF_NAME_TYPE_COUNT] = {
    "Unknown", "fc", "gigabitethernet", "vsan", "iscsi", "port-channel", "cpp", "fcip", "mgmt", "fv",
    "fa", nullptr, "sup-fc", "fc-tunnel", "ipc", "loopback", "vlan", "null", nullptr, "bay",
    "ext", "san-port-channel", "ethernet-port-channel", "tunnel", "ethernet", "sup-eth", nullptr, "vethernet",
    "vfc", "remote-ethernet", nullptr, "overlay", "lveth", "veth", "rix-ethernet", "tunnel-te", "mti",
    "control", "data", "vfc-veth", "vfc-port-channel", "plc", "serial", "cellular", "dialer",
    "pseudowire", "wimax", "efp-ethernet", "efp-ethernet-port-channel", "vfi", "shadow-pc",
    "shadow-fabpc", "wpan", "wifi", "glt", "vni", "vsi-ethernet", "vsi-ethernet-port-channel", "vtep",
    "bdi", "IPStorage", "nve", "ii", "Super", "10GigEther", "POS", "RP-to-RP", "Autotunnel",
    "eth-port-channel",
};

// Keyword-table entries the converter knows.
enum {
    // Each value is a position in interface_type_names, so inserting or moving a table entry means
    // renumbering these. Matched entries with no constant here end in the converter's default case
    // and are refused.
    NAME_FC = 1, NAME_GIGE = 2, NAME_VSAN = 3, NAME_ISCSI = 4, NAME_PORT_CHANNEL = 5, NAME_CPP = 6,
    NAME_FCIP = 7, NAME_MGMT = 8, NAME_FV = 9, NAME_FA = 10, NAME_SUP_FC = 12, NAME_FC_TUNNEL = 13,
    NAME_IPC = 14, NAME_LOOPBACK = 15, NAME_VLAN = 16, NAME_BAY = 19, NAME_EXT = 20,
    NAME_SAN_PORT_CHANNEL = 21, NAME_ETH_PORT_CHANNEL = 22, NAME_TUNNEL = 23, NAME_ETHERNET = 24,
    NAME_VETHERNET = 27, NAME_VFC = 28, NAME_LVETH = 32, NAME_VETH = 33, NAME_RIX_ETHERNET = 34,
    NAME_CONTROL = 37,
};

// The virtual device named by SYSMGR_VDC_ID: 1 when unset, false when it is not
// a decimal number up to 255.
static bool vdc_from_env(uint32_t *vdc)
{
    const char *s = getenv("SYSMGR_VDC_ID");
    if (s == nullptr) {
        *vdc = 1;
        return true;
    }
    uint32_t v = 0;
    // An empty value is refused here, since the loop would otherwise not run and 0 would be
    // accepted.
    if (*s == '\0') return false;
    for (; *s != '\0'; s++) {
        if (!isdigit((unsigned char)*s)) return false;
        v = v * 10 + (uint32_t)(*s - '0');
        // Checking after each digit keeps v at 255 or less before the next multiplication, so a
        // long digit string cannot overflow it.
        if (v > 255) return false;
    }
    *vdc = v;
    return true;
}

// Returns 1 and writes the index on success, or returns 0 and leaves it unchanged. The type is a
// position in interface_type_names.
int vsh_interface_coordinates_to_ifindex(int type, const int32_t *numbers, int count, if_index_t *ifidx)
{
    if (count < 0 || count > IF_NAME_MAX_NUMBERS || (count > 0 && numbers == nullptr)) return 0;
    // Negative numbers wrap to large unsigned values and fail every limit.
    uint32_t n[IF_NAME_MAX_NUMBERS] = {};
    for (int k = 0; k < count; k++) n[k] = (uint32_t)numbers[k];
    // An absent third number becomes 0, so kinds with an optional sub-interface can pass it on
    // without a separate case.
    uint32_t third = count == 3 ? n[2] : 0;
    if_index_t out = 0;
    // Starting from an error means a case only has to act when the count fits; a wrong count or
    // unknown type falls through to the failure return.
    int rc = IF_INDEX_ERR_RANGE;
    uint32_t vdc;

    switch (type) {
    case NAME_FC:
        if (count == 2) rc = if_index_phy_fc_port_cli_init(&out, n[0], n[1]);
        break;
    case NAME_GIGE:
        if (count >= 2) rc = if_index_phy_eth_port_cli_init(&out, n[0], n[1], third, third);
        break;
    case NAME_VSAN:
        if (count == 1) rc = if_index_vsan_port_cli_init(&out, 31, 0, n[0]);
        break;
    case NAME_ISCSI:
        if (count == 2) rc = if_index_iscsi_port_cli_init(&out, n[0], n[1]);
        break;
    // Both spellings lead to the same kind of index, which prints as "san-port-channel" or "Spo".
    case NAME_PORT_CHANNEL: case NAME_SAN_PORT_CHANNEL:
        if (count == 1 || count == 2) rc = if_index_port_channel_cli_init(&out, n[0], count == 2 ? n[1] : 0);
        break;
    case NAME_CPP:
        if (count == 3) rc = if_index_vsan_port_cli_init(&out, n[0], n[1], n[2]);
        break;
    case NAME_FCIP:
        if (count == 1) rc = if_index_fcip_port_cli_init(&out, n[0]);
        break;
    case NAME_FC_TUNNEL:
        if (count == 1) rc = if_index_fcmpls_tnnl_cli_init(&out, n[0]);
        break;
    case NAME_MGMT:
        if (count == 1 || count == 2) rc = if_index_mgmt_sup_port_cli_init(&out, n[0], count == 2 ? n[1] : 0);
        break;
    case NAME_CONTROL:
        if (count == 1 || count == 2) rc = if_index_eobc_port_cli_init(&out, n[0], count == 2 ? n[1] : 0);
        break;
    case NAME_FV:
        if (count == 3) rc = if_index_fv_port_cli_init(&out, n[0], n[1], n[2]);
        break;
    case NAME_FA:
        if (count == 2) rc = if_index_faport_cli_init(&out, n[0], n[1]);
        break;
    case NAME_SUP_FC:
        // This getter returns the index itself and not a status, so the comma expression stores it
        // and then supplies the success code.
        if (count == 0) rc = (out = if_index_inband_get_active_sup_priority_hi(), IF_INDEX_OK);
        break;
    case NAME_IPC:
        if (count == 3) rc = if_index_port_channel_cli_init_internal(&out, n[0], n[1], n[2]);
        break;
    case NAME_LOOPBACK:
        if (count == 1) rc = if_index_loopback_port_cli_init(&out, n[0]);
        break;
    case NAME_VLAN:
        // The count is tested first, so the environment is read only when needed. An unusable
        // value there leaves the range error in place and the name is refused.
        if (count == 1 && vdc_from_env(&vdc)) rc = if_index_vlan_port_cli_init(&out, vdc, n[0]);
        break;
    case NAME_ETH_PORT_CHANNEL:
        if (count == 1 || count == 2) rc = if_index_eth_port_channel_cli_init(&out, n[0], count == 2 ? n[1] : 0);
        break;
    case NAME_TUNNEL:
        if (count == 1 && vdc_from_env(&vdc)) rc = if_index_tunnel_cli_init(&out, vdc, n[0]);
        break;
    // Both keywords use one converter, and the resulting kind prints as "Ethernet" in the long
    // form.
    case NAME_ETHERNET: case NAME_RIX_ETHERNET:
        if (count >= 2) rc = if_index_rix_eth_cli_init(&out, n[0], n[1], third);
        break;
    case NAME_VETHERNET:
        if (count == 1) rc = if_index_ether_sif_cli_init(&out, n[0]);
        break;
    case NAME_VFC:
        if (count == 1) rc = if_index_fc_sif_cli_init(&out, n[0]);
        break;
    case NAME_LVETH:
        if (count >= 2) rc = if_index_lveth_cli_init(&out, n[0], n[1], third);
        break;
    case NAME_VETH:
        if (count >= 1) rc = if_index_veth_cli_init(&out, n[0], count == 2 ? n[1] : 0);
        break;
    case NAME_BAY: case NAME_EXT:
        if (count == 1) {
            char name[32];
            // These names are rebuilt in a fixed spelling and resolved by the database, as there
            // is no bit layout for them here. The longest signed 32-bit number still fits the
            // buffer.
            snprintf(name, sizeof(name), type == NAME_BAY ? "bay%d" : "ext%d", (int)numbers[0]);
            if (if_db_str2ifindex_wrapper(name, &out) == 0) rc = IF_INDEX_OK;
        }
        break;
    default:
        break;
    }
    if (rc != IF_INDEX_OK) return 0;
    *ifidx = out;
    return 1;
}

int vsh_interface_name_to_ifindex(const char *name, if_index_t *ifidx)
{
    if (name == nullptr) return 0;
    while (*name == ' ' || *name == '\t') name++;
    // The whole rest of the name must match, in any letter case. Other spellings such as "null 0"
    // reach the "null" keyword, which has no converter, and fail.
    if (strcasecmp(name, "null0") == 0) {
        *ifidx = IF_INDEX_NULL_INTERFACE;
        return 1;
    }

    int type = -1;
    size_t klen = 0;
    // The first keyword that is a prefix of the name wins, so table order matters:
    // "ethernet-port-channel" has to come before "ethernet", or its names would be taken for plain
    // Ethernet ones.
    for (int k = 0; k < IF_NAME_TYPE_COUNT; k++) {
        const char *kw = interface_type_names[k];
        // "vethernet" names are found by the "veth" entry.
        if (kw == nullptr || k == NAME_VETHERNET) continue;
        klen = strlen(kw);
        // On a match klen keeps the keyword's length, which is where the number scan starts.
        if (strncasecmp(name, kw, klen) == 0) {
            type = k;
            break;
        }
    }
    if (type < 0) return 0;

    int32_t numbers[IF_NAME_MAX_NUMBERS];
    int count = 0;
    // The loop has no step of its own because both branches in the body move p forward.
    // "Ethernet1/2.3" gives 1, 2 and 3.
    for (const char *p = name + klen; *p != '\0';) {
        // Whatever stands between digit runs is skipped unchecked, so the separators carry no
        // meaning and a minus sign is ignored. The cast keeps isdigit defined for characters with
        // negative values.
        if (!isdigit((unsigned char)*p)) {
            p++;
            continue;
        }
        // One digit run too many refuses the whole name instead of dropping the surplus number.
        if (count == IF_NAME_MAX_NUMBERS) return 0;
        // A run too long for 32 bits saturates, so it fails every limit
        // instead of wrapping into a valid number.
        int64_t v = 0;
        for (; isdigit((unsigned char)*p); p++) {
            // Growth stops once v passes the limit, while the loop still consumes the remaining
            // digits. For 99999999999 v stops at 9999999999, which fits 64 bits, and INT32_MAX is
            // stored.
            if (v <= INT32_MAX) v = v * 10 + (*p - '0');
        }
        numbers[count++] = v > INT32_MAX ? INT32_MAX : (int32_t)v;
    }
    return vsh_interface_coordinates_to_ifindex(type, numbers, count, ifidx);
}
