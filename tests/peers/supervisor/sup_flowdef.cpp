// The supervisor's flow definition and build messages (sup_flowdef.h).
#include "sup_flowdef.h"

namespace sup_flowdef {

namespace {

void be32(bytes &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

void be16(bytes &b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

void append(bytes &to, const bytes &from) { to.insert(to.end(), from.begin(), from.end()); }

void head(bytes &b, uint32_t id, uint16_t flags, uint32_t count, uint32_t capacity)
{
    be32(b, id);
    be16(b, flags);
    be32(b, count);
    be32(b, capacity);
}

// A text field of 'width' bytes: one TLV of type 'type' per byte.
void text(sup_peer::tlv_writer &w, uint16_t type, const std::string &s, size_t width)
{
    bytes v(width, 0);
    for (size_t i = 0; i < s.size() && i < width; i++) v[i] = uint8_t(s[i]);
    w.byte_list(type, v.data(), v.size());
}

// A presence byte, then the object's array when present.
template <class T, class Enc>
bytes optional_value(const std::optional<T> &o, Enc enc)
{
    bytes v{uint8_t(o ? 1 : 0)};
    if (o) append(v, enc(*o));
    return v;
}

bytes programs(const std::array<program, 6> &slots)
{
    bytes v;
    for (const program &p : slots) {
        bytes a = encode_program(p);
        be32(v, uint32_t(a.size()));
        append(v, a);
    }
    return v;
}

}  // namespace

bytes encode_field(const field &f)
{
    sup_peer::tlv_writer w;
    w.u32(1, f.id).u32(2, f.type).u32(3, f.size).u32(4, f.offset).u32(5, f.param);
    return w.finish();
}

bytes encode_field_list(const field_list &l)
{
    bytes v;
    head(v, l.id, l.flags, uint32_t(l.fields.size()), l.capacity);
    for (const field &f : l.fields) append(v, encode_field(f));
    sup_peer::tlv_writer w;
    w.raw(1, v.data(), v.size()).u32(2, uint32_t(l.fields.size()));
    return w.finish();
}

bytes encode_alternate(const alternate &a)
{
    bytes s = encode_field_list(a.source), d = encode_field_list(a.destination);
    sup_peer::tlv_writer w;
    w.raw(0, s.data(), s.size()).raw(1, d.data(), d.size());
    return w.finish();
}

bytes encode_group(const group &g)
{
    bytes v;
    head(v, g.id, g.flags, uint32_t(g.alts.size()), g.capacity);
    for (const alternate &a : g.alts) {
        bytes arr = encode_alternate(a);
        be32(v, uint32_t(arr.size()));
        append(v, arr);
    }
    sup_peer::tlv_writer w;
    w.raw(0, v.data(), v.size());
    return w.finish();
}

bytes encode_template(const templ &t)
{
    sup_peer::tlv_writer w;
    text(w, 0, t.name, 41);
    bytes i = optional_value(t.internal, encode_field_list);
    bytes p = optional_value(t.propagated_alts, encode_group);
    bytes a = optional_value(t.alts, encode_group);
    w.raw(1, i.data(), i.size()).raw(2, p.data(), p.size()).raw(3, a.data(), a.size());
    return w.finish();
}

bytes encode_master(const master &m)
{
    sup_peer::tlv_writer w;
    w.u32(0, m.id);
    text(w, 1, m.client_name, 41);
    text(w, 2, m.name, 41);
    text(w, 3, m.desc, 81);
    w.u32(4, m.properties).u32(5, m.record_size).u32(6, m.config_flags).u32(7, m.trace_flags);
    bytes f = encode_field_list(m.fields);
    w.raw(8, f.data(), f.size());
    return w.finish();
}

bytes encode_definition(const definition &d)
{
    sup_peer::tlv_writer w;
    for (uint16_t i = 0; i < 9; i++) w.u32(i, d.words[i]);
    bytes f = encode_field_list(d.fields);
    w.raw(9, f.data(), f.size());
    return w.finish();
}

bytes encode_program(const program &p)
{
    const uint32_t count = p.code_size / 16;
    bytes v;
    be32(v, count);
    for (uint32_t i = 0; i < count; i++) {
        const command c = i < p.code.size() ? p.code[i] : command{};
        sup_peer::tlv_writer cw;
        cw.u32(0, c.opcode).u32(1, c.offset).u32(2, c.size).u32(3, c.param);
        append(v, cw.finish());
    }
    sup_peer::tlv_writer w;
    w.raw(0, v.data(), v.size()).u32(1, p.code_size);
    return w.finish();
}

bytes encode_build(const build &b)
{
    bytes in = programs(b.input), out = programs(b.output);
    sup_peer::tlv_writer w;
    w.raw(0, in.data(), in.size()).raw(1, out.data(), out.size()).u32(2, b.word_p);
    return w.finish();
}

}  // namespace sup_flowdef
