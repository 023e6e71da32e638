// The supervisor's security-group and virtual-zone messages (sup_wqs_vsim.h).
#include "sup_wqs_vsim.h"

#include "sup_tlv.h"

namespace sup_wqs_vsim {

namespace {

using sup_peer::tlv_view;
using sup_peer::tlv_writer;

// Each byte is widened before its shift, since p[3] << 24 on a promoted int could overflow into
// the sign. The caller must supply four bytes; 1, 0, 0, 10 gives 0x0A000001.
uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void put_le32(bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}

// A view whose every TLV has one of 'types' at most once each, no other.
bool load_exact(const bytes &a, tlv_view *v, std::initializer_list<uint16_t> types)
{
    if (!v->load(a)) return false;
    for (const auto &t : v->items()) {
        bool known = false;
        for (uint16_t k : types) known = known || k == t.type;
        // Refuses unknown and repeated types but not a missing one. Callers therefore also compare
        // the number of items with the number of types: with no repeats, equal numbers mean that
        // every type is there.
        if (!known || v->all(t.type).size() != 1) return false;
    }
    return true;
}

bool read_binding(const bytes &a, binding *b)
{
    tlv_view v;
    if (!load_exact(a, &v, {16, 17, 18, 19, 1, 20, 25, 21}) || v.items().size() != 8) return false;
    const bytes *addr = v.get(16, 20);
    if (addr == nullptr) return false;
    // Bytes 8 to 19 follow the type and the address and have to be zero, as binding_list writes
    // them.
    for (size_t i = 8; i < 20; i++)
        if ((*addr)[i] != 0) return false;
    b->addr_type = le32(addr->data());
    b->ip = le32(addr->data() + 4);
    // The chain stops at the first field that fails, leaving b partly filled; parse_bindings reads
    // into a local and discards it then.
    return v.u16(17, &b->vlan) && v.u32(18, &b->ifindex) && v.u32(19, &b->prev_ifindex) && v.u16(1, &b->sgt) &&
           v.u32(20, &b->learn) && v.u32(25, &b->detach) && v.u32(21, &b->command);
}

bool read_intf(const bytes &a, intf *e)
{
    tlv_view v;
    return load_exact(a, &v, {1, 2, 3}) && v.items().size() == 3 && v.u32(1, &e->ifindex) && v.u8(2, &e->type) &&
           v.u32(3, &e->status);
}

}  // namespace

bytes sxp_config(uint16_t id, uint32_t token, uint8_t sxp_state, uint8_t tracking)
{
    // Tracking takes the high byte: tracking 1 with state 0 gives 0x0100.
    return tlv_writer().u16(6, id).u32(7, token).u16(8, uint16_t(tracking << 8 | sxp_state)).finish();
}

bytes sgt_config(uint16_t id, uint32_t token, uint16_t sgt, uint16_t old_sgt, uint32_t action,
                 const std::vector<uint32_t> &ifindexes, std::optional<uint32_t> count)
{
    tlv_writer w;
    w.u16(6, id).u32(7, token).u16(1, sgt).u16(2, old_sgt).u32(3, action);
    // A count that is set wins even when it is 0 or disagrees with the list, so a caller can send
    // a mismatched message on purpose.
    w.u32(4, count.value_or(uint32_t(ifindexes.size())));
    for (uint32_t i : ifindexes) w.u32(5, i);
    return w.finish();
}

bytes sxp_cmd(uint32_t value) { return tlv_writer().u32(1, value).finish(); }

bool parse_reply(const bytes &a, reply *out)
{
    tlv_view v;
    // True means the reply is well formed, not that the request succeeded; the caller still has to
    // look at out->status.
    return load_exact(a, &v, {6, 23, 7, 24}) && v.items().size() == 4 && v.u16(6, &out->id) &&
           v.u32(23, &out->opcode) && v.u32(7, &out->token) && v.u16(24, &out->status);
}

bool parse_bindings(const bytes &a, std::vector<binding> *out)
{
    out->clear();
    tlv_view v;
    uint32_t count = 0;
    // load_exact does not fit here because type 22 repeats, so the single count is checked by
    // hand. It may stand anywhere among the records.
    if (!v.load(a) || !v.u32(4, &count) || v.all(4).size() != 1) return false;
    for (const auto &t : v.items()) {
        if (t.type == 4) continue;
        if (t.type != 22) return false;
        binding b;
        if (!read_binding(t.value, &b)) return false;
        out->push_back(b);
    }
    // A count of 0 with no records is accepted. On false, out keeps the bindings read so far: a
    // count of 2 with one record returns false with one binding in it.
    return out->size() == count;
}

bytes binding_list(const std::vector<binding> &bs)
{
    tlv_writer w;
    w.u32(4, uint32_t(bs.size()));
    for (const binding &b : bs) {
        bytes addr;
        put_le32(addr, b.addr_type);
        put_le32(addr, b.ip);
        // Pads the 8 bytes written so far with 12 zeros to the 20 that read_binding requires.
        addr.resize(20, 0);
        tlv_writer e;
        e.raw(16, addr.data(), addr.size()).u16(17, b.vlan).u32(18, b.ifindex).u32(19, b.prev_ifindex).u16(1, b.sgt);
        e.u32(20, b.learn).u32(25, b.detach).u32(21, b.command);
        w.nested(22, e);
    }
    return w.finish();
}

bytes zone_add(const zone &z)
{
    tlv_writer w;
    w.u16(4, z.id).u8(5, 0).u8(6, z.enabled).u8(7, z.default_action).u32(8, z.unused8);
    w.u32(9, z.count.value_or(uint32_t(z.intfs.size())));
    for (const intf &e : z.intfs) w.nested(10, tlv_writer().u32(1, e.ifindex).u8(2, e.type).u32(3, e.status));
    return w.finish();
}

bool parse_zone(const bytes &a, zone *out)
{
    *out = zone{};
    tlv_view v;
    uint8_t unused5 = 0;
    uint32_t count = 0;
    if (!v.load(a) || !v.u16(4, &out->id) || !v.u8(5, &unused5) || !v.u8(6, &out->enabled) ||
        !v.u8(7, &out->default_action) || !v.u32(8, &out->unused8) || !v.u32(9, &count))
        return false;
    for (const auto &t : v.items()) {
        // The reads above proved that types 4 to 9 are present; this refuses a second copy of one.
        if (t.type >= 4 && t.type <= 9) {
            if (v.all(t.type).size() != 1) return false;
            continue;
        }
        if (t.type != 10) return false;
        intf e;
        if (!read_intf(t.value, &e)) return false;
        out->intfs.push_back(e);
    }
    // The count is only compared, never stored, so out->count stays unset and a zone built with an
    // explicit count does not compare equal after a round trip.
    return out->intfs.size() == count;
}

bytes zone_delete(uint16_t id, uint32_t value) { return tlv_writer().u16(11, id).u32(12, value).finish(); }

bool parse_zone_delete(const bytes &a, uint16_t *id, uint32_t *value)
{
    tlv_view v;
    return load_exact(a, &v, {11, 12}) && v.items().size() == 2 && v.u16(11, id) && v.u32(12, value);
}

std::optional<sup_pdl::reply> zone_download(sup_pdl::driver &d, const zone &z)
{
    auto r = d.open();
    // A failed open ends the download before any item is handed over. The reply returned may thus
    // be the one to the open, so callers should check its opcode.
    if (!r || r->opcode != sup_pdl::OPEN_OK) return r;
    d.item(sup_pdl::ADD_POLICY, 1, 0, {});
    d.item(sup_pdl::ADD_NODE, 1, 1, zone_add(z));
    return d.request(37, 1, 0, {});
}

}  // namespace sup_wqs_vsim
