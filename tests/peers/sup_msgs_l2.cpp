// The supervisor peer's MAC table, bridge-domain, VTEP and distributed table
// messages, from their byte layouts.
#include "sup_msgs_l2.h"

#include <cstring>

namespace sup_peer {

namespace {

void be32(bytes &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

uint32_t get_be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

tlv_writer &mac_bytes(tlv_writer &w, const mac_addr &m)
{
    return w.byte_list(47, m.data(), 6);
}

// Six TLVs 47, one byte each, in address order.
bool read_mac(const tlv_view &v, mac_addr *m)
{
    auto parts = v.all(47);
    if (parts.size() != 6) return false;
    for (int i = 0; i < 6; i++) {
        if (parts[i]->size() != 1) return false;
        (*m)[i] = (*parts[i])[0];
    }
    return true;
}

// A name field travels with its terminator; an empty one travels empty.
bytes name_value(const std::string &s)
{
    if (s.empty()) return {};
    bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

bool read_name(const bytes *v, std::string *s)
{
    if (v == nullptr) return false;
    if (v->empty()) {
        s->clear();
        return true;
    }
    if (v->back() != 0 || v->size() > 129) return false;
    s->assign(v->begin(), v->end() - 1);
    return true;
}

}   // namespace

// ---- 32-bit arrays ----

tlv32_writer &tlv32_writer::raw(uint32_t type, const void *value, size_t n)
{
    be32(body_, type);
    be32(body_, uint32_t(n));
    const uint8_t *p = static_cast<const uint8_t *>(value);
    body_.insert(body_.end(), p, p + n);
    count_++;
    return *this;
}

tlv32_writer &tlv32_writer::u8(uint32_t type, uint8_t v)
{
    return raw(type, &v, 1);
}

tlv32_writer &tlv32_writer::u16(uint32_t type, uint16_t v)
{
    uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    return raw(type, b, 2);
}

tlv32_writer &tlv32_writer::u32(uint32_t type, uint32_t v)
{
    bytes b;
    be32(b, v);
    return raw(type, b);
}

tlv32_writer &tlv32_writer::host32(uint32_t type, uint32_t v)
{
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return raw(type, b, 4);
}

bytes tlv32_writer::finish() const
{
    bytes a;
    be32(a, count_);
    a.insert(a.end(), body_.begin(), body_.end());
    return a;
}

bool tlv32_view::load(const bytes &a)
{
    items_.clear();
    if (a.size() < 4) return false;
    uint32_t count = get_be32(a.data());
    size_t pos = 4;
    for (uint32_t i = 0; i < count; i++) {
        if (a.size() - pos < 8) return false;
        uint32_t type = get_be32(&a[pos]), len = get_be32(&a[pos + 4]);
        pos += 8;
        if (len > a.size() - pos) return false;
        items_.push_back({type, bytes(a.begin() + long(pos), a.begin() + long(pos + len))});
        pos += len;
    }
    return pos == a.size();
}

std::vector<uint32_t> tlv32_view::types() const
{
    std::vector<uint32_t> t;
    for (const tlv32 &i : items_) t.push_back(i.type);
    return t;
}

const bytes *tlv32_view::get_any(uint32_t type) const
{
    for (const tlv32 &i : items_)
        if (i.type == type) return &i.value;
    return nullptr;
}

std::vector<const bytes *> tlv32_view::all(uint32_t type) const
{
    std::vector<const bytes *> out;
    for (const tlv32 &i : items_)
        if (i.type == type) out.push_back(&i.value);
    return out;
}

bool tlv32_view::u8(uint32_t type, uint8_t *v) const
{
    const bytes *b = get_any(type);
    if (b == nullptr || b->size() != 1) return false;
    *v = (*b)[0];
    return true;
}

bool tlv32_view::u16(uint32_t type, uint16_t *v) const
{
    const bytes *b = get_any(type);
    if (b == nullptr || b->size() != 2) return false;
    *v = uint16_t(((*b)[0] << 8) | (*b)[1]);
    return true;
}

bool tlv32_view::u32(uint32_t type, uint32_t *v) const
{
    const bytes *b = get_any(type);
    if (b == nullptr || b->size() != 4) return false;
    *v = get_be32(b->data());
    return true;
}

bool tlv32_view::host32(uint32_t type, uint32_t *v) const
{
    const bytes *b = get_any(type);
    if (b == nullptr || b->size() != 4) return false;
    *v = uint32_t((*b)[0]) | (uint32_t((*b)[1]) << 8) | (uint32_t((*b)[2]) << 16) | (uint32_t((*b)[3]) << 24);
    return true;
}

// ---- Shared pieces ----

bytes inet_array(const inet &a, int width)
{
    // Family 197; address 230: 4 bytes (the number, big-endian) or 16.
    bytes addr;
    if (a.family == 1)
        be32(addr, a.v4);
    else if (a.family == 2)
        addr.assign(a.v6.begin(), a.v6.end());
    if (width == 32) return tlv32_writer().u32(197, a.family).raw(230, addr).finish();
    return tlv_writer().u32(197, a.family).raw(230, addr.data(), addr.size()).finish();
}

bool parse_inet(const bytes &a, int width, inet *out)
{
    uint32_t family = 0;
    const bytes *addr = nullptr;
    tlv32_view v32;
    tlv_view v16;
    if (width == 32) {
        if (!v32.load(a) || !v32.u32(197, &family)) return false;
        addr = v32.get_any(230);
    } else {
        if (!v16.load(a) || !v16.u32(197, &family)) return false;
        addr = v16.get_any(230);
    }
    if (addr == nullptr) return false;
    *out = inet{};
    out->family = family;
    if (family == 1) {
        if (addr->size() != 4) return false;
        out->v4 = get_be32(addr->data());
    } else if (family == 2) {
        if (addr->size() != 16) return false;
        std::memcpy(out->v6.data(), addr->data(), 16);
    } else if (!addr->empty()) {
        return false;
    }
    return true;
}

bytes l2_entry_array(const l2_entry &e)
{
    tlv_writer w;
    mac_bytes(w, e.mac);
    return w.u16(3, e.vlan).u32(148, e.swbd).u32(157, e.value_157).u32(2, e.if_index).u32(45, e.age)
        .u32(46, e.flags).finish();
}

bool parse_l2_entry(const bytes &a, l2_entry *out)
{
    tlv_view v;
    return v.load(a) && read_mac(v, &out->mac) && v.u16(3, &out->vlan) && v.u32(148, &out->swbd) &&
           v.u32(157, &out->value_157) && v.u32(2, &out->if_index) && v.u32(45, &out->age) &&
           v.u32(46, &out->flags);
}

// ---- MAC table ----

namespace {

bytes entry_list(tlv_writer &w, uint16_t type, const std::vector<l2_entry> &entries)
{
    for (const l2_entry &e : entries) {
        bytes a = l2_entry_array(e);
        w.raw(type, a.data(), a.size());
    }
    return w.finish();
}

bool two_words(const bytes &a, uint16_t t1, uint32_t *v1, uint16_t t2, uint32_t *v2,
               const std::vector<uint16_t> &order)
{
    tlv_view v;
    return v.load(a) && v.types() == order && v.u32(t1, v1) && v.u32(t2, v2);
}

}   // namespace

bytes build_static_mac_req(uint32_t oper, uint32_t token, const std::vector<l2_entry> &entries)
{
    tlv_writer w;
    w.u32(42, oper).u32(9, token).u32(11, uint32_t(entries.size()));
    return entry_list(w, 44, entries);
}

bytes build_smlist_req(uint32_t version, uint32_t token, const std::vector<l2_entry> &entries)
{
    tlv_writer w;
    w.u32(54, version).u32(9, token).u32(52, uint32_t(entries.size()));
    return entry_list(w, 44, entries);
}

bytes build_get_mac_req(const get_mac_req &r)
{
    tlv_writer w;
    w.u32(9, r.token).u32(83, r.cli_kind).u32(80, r.cookie_valid).raw(67, r.cookie.data(), 11)
        .raw(84, r.cli.data(), 40).raw(85, r.swbd_bytes.data(), 6).u32(154, r.value_154);
    bytes name = name_value(r.bd_name);
    w.raw(149, name.data(), name.size()).u8(155, r.read_kind).u8(156, r.bd_by_name).u8(166, r.options);
    return w.finish();
}

std::array<uint8_t, 40> get_mac_filter_bytes(const get_mac_filter &f)
{
    std::array<uint8_t, 40> b{};
    b[0] = f.static_only;
    b[1] = f.dynamic_only;
    b[2] = f.mac_on;
    b[3] = f.if_on;
    b[4] = f.vlan_on;
    b[5] = f.module_on;
    b[6] = uint8_t(f.vlan), b[7] = uint8_t(f.vlan >> 8);
    for (int i = 0; i < 4; i++) b[8 + i] = uint8_t(f.if_index >> (8 * i));
    b[12] = uint8_t(f.module), b[13] = uint8_t(f.module >> 8);
    std::memcpy(&b[14], f.mac.data(), 6);
    b[20] = f.secure_only;
    return b;
}

std::array<uint8_t, 6> get_mac_vlan_bytes(uint16_t vlan) { return {0, 0, 0, 0, uint8_t(vlan), uint8_t(vlan >> 8)}; }

uint16_t get_mac_cookie_vlan(const std::array<uint8_t, 11> &c) { return uint16_t(c[2] | c[3] << 8); }

mac_addr get_mac_cookie_mac(const std::array<uint8_t, 11> &c)
{
    mac_addr m;
    std::memcpy(m.data(), &c[5], 6);
    return m;
}

bool follow_get_mac(const get_mac_req &first, const std::function<bytes(const bytes &)> &ask,
                    std::vector<get_mac_rsp> *pages, size_t max_pages)
{
    get_mac_req r = first;
    for (size_t n = 0; n < max_pages; n++) {
        bytes a = ask(build_get_mac_req(r));
        get_mac_rsp p;
        if (a.empty() || !parse_get_mac_rsp(a, &p)) return false;
        pages->push_back(p);
        if (p.cookie_valid == 0) return true;
        r.cookie_valid = p.cookie_valid;
        r.cookie = p.cookie;
        r.value_154 = p.value_154;
    }
    return false;
}

bytes build_aging_req(uint32_t token, uint32_t global, uint32_t aging, uint32_t value_87,
                      const std::vector<uint32_t> &vlans)
{
    tlv_writer w;
    w.u32(9, token).u32(88, global).u32(45, aging).u32(52, uint32_t(vlans.size())).u32(87, value_87);
    for (uint32_t v : vlans) w.u32(89, v);
    return w.finish();
}

bytes build_flush_mac_req(uint32_t token, uint32_t flags, uint32_t if_index, uint32_t vlan, const mac_addr &mac,
                          const std::string &bd_name)
{
    tlv_writer w;
    w.u32(9, token).u32(46, flags).u32(77, if_index).u32(3, vlan);
    mac_bytes(w, mac);
    bytes name = name_value(bd_name);
    return w.raw(149, name.data(), name.size()).finish();
}

bytes build_uufb_req(uint32_t token, uint32_t enable)
{
    return tlv_writer().u32(9, token).u32(158, enable).finish();
}

bool parse_static_mac_rsp(const bytes &a, static_mac_rsp *out)
{
    tlv_view v;
    uint32_t n = 0;
    if (!v.load(a) || !v.u32(51, &out->result) || !v.u32(9, &out->token) || !v.u32(52, &n)) return false;
    out->rows.clear();
    for (const bytes *row : v.all(53)) {
        tlv_view r;
        uint32_t status = 0;
        l2_entry e;
        const bytes *inner = nullptr;
        if (!r.load(*row) || !r.u32(14, &status) || (inner = r.get_any(50)) == nullptr || !parse_l2_entry(*inner, &e))
            return false;
        out->rows.push_back({status, e});
    }
    return out->rows.size() == n;
}

bool parse_smlist_rsp(const bytes &a, status_rsp *out)
{
    return two_words(a, 14, &out->status, 9, &out->token, {14, 9});
}

bool parse_flush_mac_rsp(const bytes &a, status_rsp *out)
{
    return two_words(a, 9, &out->token, 51, &out->status, {9, 51});
}

bool parse_uufb_rsp(const bytes &a, status_rsp *out)
{
    return two_words(a, 9, &out->token, 51, &out->status, {9, 51});
}

bool parse_aging_rsp(const bytes &a, status_rsp *out)
{
    tlv_view v;
    return v.load(a) && v.types() == std::vector<uint16_t>{9, 51, 52} && v.u32(9, &out->token) &&
           v.u32(51, &out->status) && v.u32(52, &out->count);
}

bool parse_get_mac_rsp(const bytes &a, get_mac_rsp *out)
{
    tlv_view v;
    uint32_t n = 0;
    const bytes *cookie = nullptr;
    if (!v.load(a) || !v.u32(80, &out->cookie_valid) || (cookie = v.get(67, 11)) == nullptr ||
        !v.u32(82, &out->value_82) || !v.u32(52, &n) || !v.u32(9, &out->token) || !v.u32(154, &out->value_154) ||
        !v.u16(3, &out->vlan) || !v.u32(167, &out->word_167) || !v.u32(168, &out->word_168))
        return false;
    std::memcpy(out->cookie.data(), cookie->data(), 11);
    out->entries.clear();
    for (const bytes *e : v.all(44)) {
        l2_entry entry;
        if (!parse_l2_entry(*e, &entry)) return false;
        out->entries.push_back(entry);
    }
    return out->entries.size() == n;
}

bool parse_secure_new_learn(const bytes &a, secure_mac *out)
{
    tlv_view v;
    return v.load(a) && v.items().size() == 8 && v.u32(2, &out->if_index) && v.u32(3, &out->vlan) &&
           read_mac(v, &out->mac);
}

bool parse_dyn_sec_mac_aged(const bytes &a, secure_mac *out)
{
    tlv_view v;
    return v.load(a) && v.items().size() == 9 && v.u32(57, &out->count) && v.u32(2, &out->if_index) &&
           v.u32(3, &out->vlan) && read_mac(v, &out->mac);
}

// ---- Bridge domains ----

bytes build_bd_config(const bd_config &c)
{
    tlv_writer w;
    w.u32(24, uint32_t(c.bds.size())).u8(25, c.is_create).u32(9, c.token);
    for (const bd_info &b : c.bds) {
        bytes name = name_value(b.name);
        bytes e = tlv_writer()
                      .u32(7, b.swbd).u16(3, b.vlan).u16(8, b.vdc).u16(34, b.vlan_type).u16(147, b.type)
                      .u32(150, b.segid).u32(151, b.mcast_ip).u32(275, b.encap_mode).u32(276, b.vff_mode)
                      .raw(149, name.data(), name.size()).u32(14, b.status).u32(192, b.cfg_flags)
                      .finish();
        w.raw(26, e.data(), e.size());
    }
    return w.finish();
}

bool parse_bd_config(const bytes &a, bd_config *out)
{
    tlv_view v;
    uint32_t n = 0;
    if (!v.load(a) || !v.u32(24, &n) || !v.u8(25, &out->is_create) || !v.u32(9, &out->token)) return false;
    out->bds.clear();
    for (const bytes *e : v.all(26)) {
        tlv_view b;
        bd_info i;
        if (!b.load(*e) || !b.u32(7, &i.swbd) || !b.u16(3, &i.vlan) || !b.u16(8, &i.vdc) ||
            !b.u16(34, &i.vlan_type) || !b.u16(147, &i.type) || !b.u32(150, &i.segid) || !b.u32(151, &i.mcast_ip) ||
            !b.u32(275, &i.encap_mode) || !b.u32(276, &i.vff_mode) || !read_name(b.get_any(149), &i.name) ||
            !b.u32(14, &i.status) || !b.u32(192, &i.cfg_flags))
            return false;
        out->bds.push_back(i);
    }
    return out->bds.size() == n;
}

bytes build_seg_bd_config(const seg_bd_config &c)
{
    tlv_writer w;
    w.u32(152, uint32_t(c.bds.size())).u16(153, c.oper).u32(9, c.token);
    for (const seg_bd &b : c.bds) {
        bytes e = tlv_writer()
                      .u32(8, b.vdc).u32(148, b.swbd).u32(150, b.segid).u32(151, b.mcast).u32(275, b.encap_mode)
                      .u32(276, b.vff_mode).u32(14, b.status).u32(192, b.cfg_flags)
                      .finish();
        w.raw(26, e.data(), e.size());
    }
    return w.finish();
}

bool parse_seg_bd_config(const bytes &a, seg_bd_config *out)
{
    tlv_view v;
    uint32_t n = 0;
    if (!v.load(a) || !v.u32(152, &n) || !v.u16(153, &out->oper) || !v.u32(9, &out->token)) return false;
    out->bds.clear();
    for (const bytes *e : v.all(26)) {
        tlv_view b;
        seg_bd s;
        if (!b.load(*e) || !b.u32(8, &s.vdc) || !b.u32(148, &s.swbd) || !b.u32(150, &s.segid) ||
            !b.u32(151, &s.mcast) || !b.u32(275, &s.encap_mode) || !b.u32(276, &s.vff_mode) || !b.u32(14, &s.status) ||
            !b.u32(192, &s.cfg_flags))
            return false;
        out->bds.push_back(s);
    }
    return out->bds.size() == n;
}

bytes build_pvlan_assoc_req(uint32_t type, uint32_t sel, uint32_t primary, uint32_t token,
                            const std::vector<std::pair<uint32_t, uint32_t>> &secondaries)
{
    tlv_writer w;
    w.u32(37, type).u32(38, sel).u32(39, primary).u32(40, uint32_t(secondaries.size())).u32(9, token);
    for (const auto &s : secondaries) {
        bytes e = tlv_writer().u32(35, s.first).u32(36, s.second).finish();
        w.raw(70, e.data(), e.size());
    }
    return w.finish();
}

bool parse_pvlan_assoc_rsp(const bytes &a, status_rsp *out)
{
    return two_words(a, 9, &out->token, 14, &out->status, {9, 14});
}

bytes build_vff_config(const mac_addr &mac, uint32_t flags)
{
    return tlv_writer().raw(277, mac.data(), 6).u32(278, flags).finish();
}

// ---- VTEPs and mappings ----

namespace {

bytes vtep_array(const vtep &t, int width)
{
    bytes ip = inet_array(t.ip, width);
    if (width == 32) return tlv32_writer().u32(169, t.flags).u32(170, t.notif_type).raw(171, ip).finish();
    return tlv_writer().u32(169, t.flags).u32(170, t.notif_type).raw(171, ip.data(), ip.size()).finish();
}

bool parse_vtep16(const bytes &a, vtep *out)
{
    tlv_view v;
    const bytes *ip = nullptr;
    return v.load(a) && v.u32(169, &out->flags) && v.u32(170, &out->notif_type) &&
           (ip = v.get_any(171)) != nullptr && parse_inet(*ip, 16, &out->ip);
}

}   // namespace

bool parse_vtep_info_update(const bytes &a, std::vector<std::pair<uint32_t, vtep>> *out)
{
    tlv_view v;
    uint32_t n = 0;
    if (!v.load(a) || !v.u32(174, &n)) return false;
    out->clear();
    for (const bytes *e : v.all(175)) {
        tlv_view i;
        uint32_t if_index = 0;
        vtep t;
        const bytes *inner = nullptr;
        if (!i.load(*e) || !i.u32(2, &if_index) || (inner = i.get_any(173)) == nullptr || !parse_vtep16(*inner, &t))
            return false;
        out->push_back({if_index, t});
    }
    return out->size() == n;
}

bytes build_mapping_config(const mapping_config &c)
{
    // Create, the list's count, the index count, the token, 50 index slots,
    // then the mappings, each with its name last.
    tlv_writer w;
    w.u8(201, c.create).u32(202, uint32_t(c.mappings.size())).u32(205, uint32_t(c.if_index.size())).u32(203, c.token);
    for (size_t i = 0; i < 50; i++) w.u32(206, i < c.if_index.size() ? c.if_index[i] : 0);
    for (const mapping &m : c.mappings) {
        bytes name = name_value(m.name);
        bytes e = tlv_writer().u32(198, m.vlan).u32(207, m.value_207).u32(199, m.status)
                      .raw(200, name.data(), name.size()).finish();
        w.raw(204, e.data(), e.size());
    }
    return w.finish();
}

bool parse_mapping_config(const bytes &a, mapping_config *out)
{
    tlv_view v;
    uint32_t n = 0, nif = 0;
    if (!v.load(a) || !v.u8(201, &out->create) || !v.u32(202, &n) || !v.u32(205, &nif) || !v.u32(203, &out->token))
        return false;
    auto slots = v.all(206);
    if (slots.size() != 50 || nif > 50) return false;
    out->if_index.clear();
    for (uint32_t i = 0; i < nif; i++) {
        if (slots[i]->size() != 4) return false;
        out->if_index.push_back(get_be32(slots[i]->data()));
    }
    out->mappings.clear();
    for (const bytes *e : v.all(204)) {
        tlv_view m;
        mapping x;
        if (!m.load(*e) || m.types() != std::vector<uint16_t>{198, 207, 199, 200} || !m.u32(198, &x.vlan) ||
            !m.u32(207, &x.value_207) || !m.u32(199, &x.status) || !read_name(m.get_any(200), &x.name))
            return false;
        out->mappings.push_back(x);
    }
    return out->mappings.size() == n;
}

// ---- Distributed tables ----

namespace {

bytes version_array(const swbd_version &s)
{
    return tlv32_writer().u32(148, s.swbd).u32(266, s.mac_version).u32(267, s.vtep_version).finish();
}

bytes cookie_array(const cookie &c)
{
    // 16-bit headers inside the 32-bit record.
    if (c.type == 1) return tlv_writer().u32(148, c.swbd).raw(229, c.mac.data(), 6).finish();
    if (c.type == 2) return tlv_writer().u32(185, c.tick).u32(186, c.slot).raw(229, c.mac.data(), 6).finish();
    return {};
}

bool parse_cookie(const bytes *v, cookie *c)
{
    if (v == nullptr) return false;
    if (v->empty()) return true;
    tlv_view t;
    const bytes *mac = nullptr;
    if (!t.load(*v) || (mac = t.get(229, 6)) == nullptr) return false;
    std::memcpy(c->mac.data(), mac->data(), 6);
    if (c->type == 1) return t.u32(148, &c->swbd);
    if (c->type == 2) return t.u32(185, &c->tick) && t.u32(186, &c->slot);
    return false;
}

bytes ip_list_array(const std::vector<inet> &ips)
{
    tlv_writer w;
    w.u32(182, uint32_t(ips.size()));
    for (const inet &i : ips) {
        bytes a = inet_array(i, 16);
        w.raw(194, a.data(), a.size());
    }
    return w.finish();
}

bytes mac_entry_array(const mac_entry &e)
{
    bytes ips = e.has_ip_list ? ip_list_array(e.vm_ips) : bytes{};
    return tlv32_writer()
        .u32(42, e.op).u32(2, e.if_index).raw(229, e.mac.data(), 6).raw(171, inet_array(e.vtep_addr, 32))
        .raw(184, ips).u32(186, e.module)
        .finish();
}

bool parse_mac_entry(const bytes &a, mac_entry *out)
{
    tlv32_view v;
    const bytes *mac = nullptr, *addr = nullptr, *ips = nullptr;
    if (!v.load(a) || !v.u32(42, &out->op) || !v.u32(2, &out->if_index) || (mac = v.get_any(229)) == nullptr ||
        mac->size() != 6 || (addr = v.get_any(171)) == nullptr || !parse_inet(*addr, 32, &out->vtep_addr) ||
        (ips = v.get_any(184)) == nullptr || !v.u32(186, &out->module))
        return false;
    std::memcpy(out->mac.data(), mac->data(), 6);
    out->has_ip_list = !ips->empty();
    out->vm_ips.clear();
    if (!out->has_ip_list) return true;
    tlv_view l;
    uint32_t n = 0;
    if (!l.load(*ips) || !l.u32(182, &n)) return false;
    for (const bytes *i : l.all(194)) {
        inet x;
        if (!parse_inet(*i, 16, &x)) return false;
        out->vm_ips.push_back(x);
    }
    return out->vm_ips.size() == n;
}

}   // namespace

bytes build_version_publish(const std::vector<swbd_version> &v)
{
    tlv32_writer w;
    w.u32(182, uint32_t(v.size()));
    for (const swbd_version &s : v) w.raw(268, version_array(s));
    return w.finish();
}

bool parse_get_swbd_info_req(const bytes &a, swbd_info_req *out)
{
    tlv32_view v;
    uint32_t n = 0;
    if (!v.load(a) || v.types().size() < 3 || v.types()[0] != 270 || v.types()[1] != 46 || v.types()[2] != 182 ||
        !v.u32(270, &out->token) || !v.u32(46, &out->msg_type) || !v.host32(182, &n))
        return false;
    out->versions.clear();
    for (const bytes *e : v.all(268)) {
        tlv32_view s;
        swbd_version x;
        if (!s.load(*e) || !s.u32(148, &x.swbd) || !s.u32(266, &x.mac_version) || !s.u32(267, &x.vtep_version))
            return false;
        out->versions.push_back(x);
    }
    return out->versions.size() == n;
}

bytes build_get_swbd_info_req(const swbd_info_req &r)
{
    tlv32_writer w;
    w.u32(270, r.token).u32(46, r.msg_type).host32(182, uint32_t(r.versions.size()));
    for (const swbd_version &s : r.versions) w.raw(268, version_array(s));
    return w.finish();
}

bytes build_clear_stale(uint32_t flags, uint32_t token)
{
    return tlv32_writer().u32(270, token).u32(46, flags).finish();
}

bytes build_swbd_vtep_update(uint32_t token, const std::vector<swbd_vteps> &bds)
{
    tlv32_writer w;
    w.u32(9, token).u32(179, uint32_t(bds.size()));
    for (const swbd_vteps &b : bds) {
        bytes list;
        if (b.has_list) {
            tlv32_writer l;
            l.u32(174, uint32_t(b.vteps.size()));
            for (const vtep &t : b.vteps) l.raw(181, vtep_array(t, 32));
            list = l.finish();
        }
        w.raw(180, tlv32_writer().u32(148, b.swbd).u32(267, b.version).u32(177, b.update_type).raw(178, list).finish());
    }
    return w.finish();
}

bytes build_mac_update(const mac_update &u)
{
    tlv32_writer w;
    w.u32(46, u.msg_type).u32(9, u.token).u8(189, u.ck.type).u16(187, u.ck.length).raw(188, cookie_array(u.ck))
        .u32(182, uint32_t(u.bds.size()));
    for (const swbd_macs &b : u.bds) {
        bytes list;
        if (b.has_list) {
            tlv32_writer l;
            l.u32(182, uint32_t(b.macs.size()));
            for (const mac_entry &e : b.macs) l.raw(172, mac_entry_array(e));
            list = l.finish();
        }
        w.raw(191, tlv32_writer().u32(265, b.flags).u32(148, b.swbd).u32(266, b.version).raw(195, list).finish());
    }
    return w.finish();
}

bool parse_mac_update(const bytes &a, mac_update *out)
{
    tlv32_view v;
    uint32_t n = 0;
    if (!v.load(a) || !v.u32(46, &out->msg_type) || !v.u32(9, &out->token) || !v.u8(189, &out->ck.type) ||
        !v.u16(187, &out->ck.length) || !parse_cookie(v.get_any(188), &out->ck) || !v.u32(182, &n))
        return false;
    out->bds.clear();
    for (const bytes *e : v.all(191)) {
        tlv32_view b;
        swbd_macs s;
        const bytes *list = nullptr;
        if (!b.load(*e) || !b.u32(265, &s.flags) || !b.u32(148, &s.swbd) || !b.u32(266, &s.version) ||
            (list = b.get_any(195)) == nullptr)
            return false;
        s.has_list = !list->empty();
        if (s.has_list) {
            tlv32_view l;
            uint32_t m = 0;
            if (!l.load(*list) || !l.u32(182, &m)) return false;
            for (const bytes *x : l.all(172)) {
                mac_entry me;
                if (!parse_mac_entry(*x, &me)) return false;
                s.macs.push_back(me);
            }
            if (s.macs.size() != m) return false;
        }
        out->bds.push_back(s);
    }
    return out->bds.size() == n;
}

bytes build_mac_update_rsp(const mac_update_rsp &r)
{
    tlv32_writer w;
    w.u32(14, r.status).u32(9, r.token).u8(189, r.ck.type).u16(187, r.ck.length).raw(188, cookie_array(r.ck))
        .u32(182, uint32_t(r.bds.size()));
    for (const swbd_mac_status &b : r.bds) {
        bytes list;
        if (b.has_list) {
            tlv32_writer l;
            l.u32(182, uint32_t(b.macs.size()));
            for (const auto &m : b.macs) l.raw(221, tlv32_writer().u32(14, m.first).raw(229, m.second.data(), 6).finish());
            list = l.finish();
        }
        w.raw(196, tlv32_writer().u32(148, b.swbd).u32(14, b.status).raw(220, list).finish());
    }
    return w.finish();
}

mac_update_rsp answer_mac_update(const mac_update &u, uint32_t tick, uint32_t token)
{
    mac_update_rsp r;
    r.token = token;
    r.ck = u.ck;
    if (tick != 0) r.ck.tick = tick;
    for (const swbd_macs &bd : u.bds) {
        swbd_mac_status s;
        s.swbd = bd.swbd;
        s.has_list = true;
        for (const mac_entry &e : bd.macs) s.macs.push_back({0, e.mac});
        r.bds.push_back(s);
    }
    return r;
}

}   // namespace sup_peer
