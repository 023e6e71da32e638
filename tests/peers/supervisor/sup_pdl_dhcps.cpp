// The supervisor's DHCP snooping items and the readers of the module's
// answers (sup_pdl_dhcps.h).
#include "sup_pdl_dhcps.h"

#include <cstdio>
#include <cstdlib>

namespace sup_pdl_dhcps {

namespace {

// Writes the low n bytes of v, most significant first; higher bytes are dropped.
void be(bytes &b, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; i--) b.push_back(uint8_t(v >> (8 * i)));
}

uint64_t get_be(const uint8_t *p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v = v << 8 | p[i];
    return v;
}

// One TLV array with headers of 'width' bits.
class array {
public:
    // Any width other than 32 gives 2-byte headers.
    explicit array(int width) : hdr_(width == 32 ? 4 : 2) {}
    // num, u32 and ports all end up here, which keeps count_ in step with body_. Returning the
    // array lets an item be written as one chain, in wire order.
    array &raw(uint32_t type, const bytes &v)
    {
        be(body_, type, hdr_);
        be(body_, v.size(), hdr_);
        body_.insert(body_.end(), v.begin(), v.end());
        count_++;
        return *this;
    }
    array &num(uint32_t type, uint64_t v, int n)
    {
        bytes b;
        be(b, v, n);
        return raw(type, b);
    }
    array &u32(uint32_t type, uint32_t v) { return num(type, v, 4); }
    array &ports(uint32_t type, const std::vector<uint32_t> &ifindexes)
    {
        for (uint32_t i : ifindexes) u32(type, i);
        return *this;
    }
    // The count takes 4 bytes at either width. array(16).u32(1, 7).finish() gives 00 00 00 01, 00
    // 01, 00 04, 00 00 00 07: twelve bytes.
    bytes finish() const
    {
        bytes out;
        be(out, count_, 4);
        out.insert(out.end(), body_.begin(), body_.end());
        return out;
    }

private:
    int hdr_;
    uint32_t count_ = 0;
    bytes body_;
};

// The value is a copy, so it can be read as an array of its own. A vector of these keeps the wire
// order, which most readers below check by position.
struct item_view {
    uint32_t type;
    bytes value;
};

// The TLVs of an array of 'width' bits whose count and lengths match exactly.
bool read(const bytes &a, int width, std::vector<item_view> *out)
{
    const size_t hdr = width == 32 ? 4 : 2;
    out->clear();
    if (a.size() < 4) return false;
    const uint64_t count = get_be(a.data(), 4);
    size_t pos = 4;
    for (uint64_t i = 0; i < count; i++) {
        // Compares with the bytes left instead of adding to pos, so a large length cannot wrap the
        // sum. pos stays within a.size(), so the subtraction cannot go below zero.
        if (a.size() - pos < 2 * hdr) return false;
        const uint32_t type = uint32_t(get_be(&a[pos], int(hdr)));
        const size_t len = size_t(get_be(&a[pos + hdr], int(hdr)));
        pos += 2 * hdr;
        if (a.size() - pos < len) return false;
        out->push_back({type, bytes(a.begin() + long(pos), a.begin() + long(pos + len))});
        pos += len;
    }
    return pos == a.size();
}

bool u32_of(const item_view &t, uint32_t *v)
{
    if (t.value.size() != 4) return false;
    *v = uint32_t(get_be(t.value.data(), 4));
    return true;
}

bool read_entry(const bytes &a, int width, binding *b)
{
    std::vector<item_view> items;
    // Seven types that occur once (1, 2, 5, 6, 7, 8, 9) and six MAC bytes make 13. With repeats
    // refused below and macs == 6 at the end, this count proves that no field is missing, in
    // whatever order they come.
    if (!read(a, width, &items) || items.size() != 13) return false;
    size_t macs = 0;
    // Indexed by TLV type; the switch refuses types above 9 before this is touched.
    bool seen[10] = {};
    for (const item_view &t : items) {
        const size_t n = t.value.size();
        switch (t.type) {
        case 1:
            if (n != 4) return false;
            b->ip = uint32_t(get_be(t.value.data(), 4));
            break;
        case 2:
            if (n != 2) return false;
            b->vlan = uint16_t(get_be(t.value.data(), 2));
            break;
        case 3:
            if (n != 1 || macs == 6) return false;
            b->mac[macs++] = t.value[0];
            break;
        case 5:
            if (!u32_of(t, &b->port)) return false;
            break;
        // Both types fill the same field, so the one further back wins: 6 with 60 and then 9 with
        // 90 gives a lease of 90.
        case 6:
        case 9:
            if (!u32_of(t, &b->lease)) return false;
            break;
        case 7:
            if (n != 1) return false;
            b->type = t.value[0];
            break;
        case 8:
            if (!u32_of(t, &b->state)) return false;
            break;
        default:
            return false;
        }
        if (t.type != 3) {
            if (seen[t.type]) return false;
            seen[t.type] = true;
        }
    }
    return macs == 6;
}

}  // namespace

bytes binding_entry(const binding &b, int width)
{
    array w(width);
    w.u32(1, b.ip).num(2, b.vlan, 2);
    for (uint8_t m : b.mac) w.raw(3, {m});
    w.u32(5, b.port).u32(6, b.lease).u32(9, b.lease).raw(7, {b.type}).u32(8, b.state);
    return w.finish();
}

bytes binding_list(const std::vector<binding> &entries)
{
    array w(32);
    w.u32(1, uint32_t(entries.size()));
    for (const binding &b : entries) w.raw(2, binding_entry(b, 32));
    return w.finish();
}

bytes vlan_set(const std::vector<uint16_t> &vlans)
{
    bytes s(516, 0);
    s[0] = 0x00;   // 512, least significant byte first
    s[1] = 0x02;
    // VLAN 10 sets mask 0x80 >> 2 = 0x20 in byte 4 + 1 = 5, behind the size word. Numbers from
    // 4096 up have no bit in the set and are skipped; a repeated number changes nothing.
    for (uint16_t v : vlans)
        if (v < 4096) s[4 + v / 8] |= uint8_t(0x80 >> (v % 8));
    return s;
}

bytes vlan_cfg(const std::vector<uint16_t> &vlans, uint32_t action)
{
    return array(16).raw(1, vlan_set(vlans)).u32(2, action).finish();
}

bytes clear_dai_stats(const std::vector<uint16_t> &vlans) { return array(16).raw(1, vlan_set(vlans)).finish(); }

// The count comes from the list itself, so an empty list sends count 0 and no TLV 3.
bytes port_setting(uint32_t value, const std::vector<uint32_t> &ifindexes)
{
    return array(16).u32(1, value).u32(2, uint32_t(ifindexes.size())).ports(3, ifindexes).finish();
}

bytes dai_rate(uint32_t rate, uint32_t burst, const std::vector<uint32_t> &ifindexes)
{
    return array(16).u32(1, rate).u32(2, burst).u32(3, uint32_t(ifindexes.size())).ports(4, ifindexes).finish();
}

bytes helper_addr(uint32_t apply, uint32_t server, const std::vector<uint32_t> &ifindexes)
{
    return array(16).u32(1, apply).u32(2, server).u32(3, uint32_t(ifindexes.size())).ports(4, ifindexes).finish();
}

bytes opt82_str(uint32_t state, const std::string &circuit, const std::vector<uint32_t> &ifindexes)
{
    array w(16);
    w.u32(1, state);
    // The number of TLVs does not depend on the text: "ab" sends 0x61, 0x62 and then 78 zeros.
    for (size_t i = 0; i < 80; i++) w.raw(2, {i < circuit.size() ? uint8_t(circuit[i]) : uint8_t(0)});
    return w.u32(3, uint32_t(ifindexes.size())).ports(4, ifindexes).finish();
}

bytes one_value(uint32_t v) { return array(16).u32(1, v).finish(); }

bytes dai_validate(uint32_t src_mac, uint32_t dst_mac, uint32_t ip)
{
    return array(16).u32(1, src_mac).u32(2, dst_mac).u32(3, ip).finish();
}

// The entry goes along even when 'all' is set, and its own headers are 16 bits wide like those
// around it.
bytes clear_bindings(uint32_t all, const binding &b)
{
    return array(16).u32(1, all).raw(2, binding_entry(b, 16)).finish();
}

bytes intf(const intf_cfg &c)
{
    return array(16)
        .u32(1, c.ifindex)
        .u32(2, c.dhcp_trust)
        .u32(3, c.dhcp_rate)
        .u32(4, c.ipsg)
        .u32(5, c.dai_trust)
        .u32(6, c.dai_rate)
        .u32(7, c.dai_burst)
        .finish();
}

bytes node(uint32_t type, const bytes &payload)
{
    return array(16).u32(1, type).u32(2, uint32_t(payload.size())).raw(3, payload).finish();
}

std::optional<sup_pdl::reply> download(sup_pdl::driver &d, const std::vector<item> &items)
{
    auto r = d.open();
    if (!r || r->opcode != sup_pdl::OPEN_OK) return std::nullopt;
    uint64_t policy = 1;
    // Ids follow the order of 'items', one per item even when a type repeats.
    for (const item &i : items) d.item(sup_pdl::ADD_POLICY, policy++, 0, node(i.first, i.second));
    return d.commit();
}

bool parse_bindings(const bytes &a, std::vector<binding> *out)
{
    out->clear();
    std::vector<item_view> items;
    if (!read(a, 32, &items) || items.empty() || items[0].type != 1) return false;
    uint32_t count = 0;
    // items[0] is the count itself, hence the minus one: a count of 2 needs three TLVs. An empty
    // list, count 0 alone, is accepted.
    if (!u32_of(items[0], &count) || count != items.size() - 1) return false;
    for (size_t i = 1; i < items.size(); i++) {
        binding b;
        if (items[i].type != 2 || !read_entry(items[i].value, 32, &b)) return false;
        out->push_back(b);
    }
    return true;
}

// The size is tested first because the later conditions index items. ifindex may already be
// written when the cause turns out to be malformed.
bool parse_err_disable(const bytes &a, err_disable *out)
{
    std::vector<item_view> items;
    return read(a, 16, &items) && items.size() == 2 && items[0].type == 1 && items[1].type == 2 &&
           u32_of(items[0], &out->ifindex) && u32_of(items[1], &out->cause);
}

bool parse_dhcp_stats(const bytes &a, dhcp_stats *out)
{
    std::vector<item_view> items;
    if (!read(a, 16, &items) || items.size() != 7) return false;
    // Position i takes TLV i + 1, so the order of this table is the wire order and must change
    // together with it.
    uint32_t *fields[7] = {&out->processed, &out->forwarded, &out->dropped, &out->untrusted,
                           &out->mac_check, &out->no_intf,   &out->other};
    for (size_t i = 0; i < 7; i++)
        if (items[i].type != i + 1 || !u32_of(items[i], fields[i])) return false;
    return true;
}

// Unlike get_be this reads the least significant byte first: 2c 01 and six zeros give 300. A
// counter that does not fit in the block reads as 0; with 120 bytes, i = 15 would need 128.
uint64_t dai_vlan::counter(size_t i) const
{
    uint64_t v = 0;
    if (block.size() < 8 * (i + 1)) return 0;
    for (int k = 7; k >= 0; k--) v = v << 8 | block[8 * i + size_t(k)];
    return v;
}

bool parse_dai_stats(const bytes &a, std::vector<dai_vlan> *out)
{
    out->clear();
    std::vector<item_view> items;
    if (!read(a, 32, &items) || items.empty() || items[0].type != 1) return false;
    uint32_t count = 0;
    if (!u32_of(items[0], &count) || count != items.size() - 1) return false;
    for (size_t i = 1; i < items.size(); i++) {
        std::vector<item_view> inner;
        if (items[i].type != 2 || !read(items[i].value, 32, &inner) || inner.size() != 2) return false;
        dai_vlan v;
        // The fixed 120 bytes guarantee the fifteen u64 that counter reads.
        if (inner[0].type != 1 || inner[0].value.size() != 120 || inner[1].type != 2 || !u32_of(inner[1], &v.vlan))
            return false;
        v.block = inner[0].value;
        out->push_back(v);
    }
    return true;
}

// 'out' is written only after the last check, so a refused text leaves it untouched.
bool parse_syslog(const std::string &text, syslog_msg *out)
{
    // <PRI><..><..> lc_msg: <<%FAC-SLOTn-SEV-NAME>> body
    if (text.empty() || text[0] != '<') return false;
    char *end = nullptr;
    const unsigned long pri = std::strtoul(text.c_str() + 1, &end, 10);
    // end still at the start means that there were no digits after '<'.
    if (end == text.c_str() + 1 || *end != '>') return false;
    const size_t tag = text.find(" lc_msg: <<%");
    if (tag == std::string::npos) return false;
    const size_t close = text.find(">>", tag);
    if (close == std::string::npos) return false;
    // 12 is the length of the marker searched for above, up to and including the '%'.
    const std::string head = text.substr(tag + 12, close - tag - 12);
    // FAC-[SLOTn-]SEV-NAME: the facility holds no dash, the name may.
    const size_t d1 = head.find('-');
    if (d1 == std::string::npos) return false;
    // d2 is the dash in front of the severity: the first dash, or the second when a SLOT part
    // stands between. "ABC-SLOT3-4-X-Y" gives facility ABC, severity 4 and name X-Y; "ABC-4-X-Y"
    // gives the same.
    size_t d2 = d1;
    if (head.compare(d1 + 1, 4, "SLOT") == 0) {
        d2 = head.find('-', d1 + 1);
        if (d2 == std::string::npos) return false;
    }
    const size_t d3 = head.find('-', d2 + 1);
    if (d3 == std::string::npos || d3 == d2 + 1) return false;
    const std::string sev = head.substr(d2 + 1, d3 - d2 - 1);
    // One or two digits only, so the stoul below can neither throw nor overflow; an empty severity
    // was refused with d3 == d2 + 1.
    if (sev.size() > 2 || sev.find_first_not_of("0123456789") != std::string::npos) return false;
    out->priority = uint32_t(pri);
    out->facility = head.substr(0, d1);
    out->severity = uint32_t(std::stoul(sev));
    out->name = head.substr(d3 + 1);
    // Drops one space behind ">>" if there is one; further spaces belong to the body, which may be
    // empty.
    out->body = close + 2 < text.size() && text[close + 2] == ' ' ? text.substr(close + 3) : text.substr(close + 2);
    return true;
}

}  // namespace sup_pdl_dhcps
