// The supervisor peer's QoS items, TLV by TLV.
#include "sup_qos.h"

namespace sup_qos {

namespace {

// Appends the low n bytes of v, most significant first; higher bytes are dropped without notice.
// TLV lengths are written with n = 2, so a value must stay below 65536 bytes.
void put(bytes &b, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; i--) b.push_back(uint8_t(v >> (8 * i)));
}

bytes be(uint64_t v, int n)
{
    bytes b;
    put(b, v, n);
    return b;
}

// Four bytes least significant first: the older layout's words that travel
// as the sender holds them.
bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One TLV: 16-bit type and length, then the value.
bytes tlv(uint16_t type, const bytes &v) { return cat({be(type, 2), be(v.size(), 2), v}); }

// A TLV array: the count, then the TLVs.
struct array {
    uint32_t count = 0;
    bytes body;
    // Returns the array itself so that calls chain, even on a temporary, as long as done() ends
    // the same expression.
    array &add(uint16_t type, const bytes &v)
    {
        body = cat({body, tlv(type, v)});
        count++;
        return *this;
    }
    array &num(uint16_t type, uint64_t v, int n) { return add(type, be(v, n)); }
    // The count is put in front only here, so TLVs can be added without knowing their number
    // beforehand.
    bytes done() const { return cat({be(count, 4), body}); }
};

// ---- Current layout -------------------------------------------------------------------------------------

bytes bitmap_tlv(uint8_t type, const bytes &bits)
{
    // bmp32_t (TLV 11), bmp64_t (9), bmp128_t (13).
    const uint16_t t = bits.size() == 16 ? 13 : bits.size() == 8 ? 9 : 11;
    (void)type;
    // The number of bytes alone picks the TLV: the 4 bytes from cos() go out as 11, and so does
    // any size other than 8 or 16.
    return array().add(t, bits).done();
}

// Always 20 bytes: the count and two 8-byte TLVs. The older layout relies on this when it packs
// ranges back to back.
bytes range_array(uint32_t lo, uint32_t hi) { return array().num(1, lo, 4).num(2, hi, 4).done(); }

bytes params(const filter &f)
{
    switch (f.type) {
    case 1:
        // The identifier sits two levels deep: an array in TLV 81 whose TLV 34 holds a bare TLV
        // 106 with the 8-byte id. Type 7 nests the same way with its own numbers.
        return tlv(81, array().add(34, tlv(106, be(f.id, 8))).done());
    case 2:
    case 4:
        return tlv(f.type == 2 ? 84 : 83, bitmap_tlv(f.type, f.bits));
    case 3:
    case 5:
        return tlv(f.type == 3 ? 82 : 85, bitmap_tlv(f.type, f.bits));
    case 6:
        return tlv(86, bitmap_tlv(f.type, f.bits));
    case 7:
        return tlv(80, array().add(14, tlv(79, be(f.id, 8))).done());
    case 8:
    case 9: {
        array m;
        // The number of ranges is itself a TLV of the array, so two ranges give an array count of
        // 3.
        m.num(3, f.ranges.size(), 4);
        for (const auto &r : f.ranges) m.add(4, range_array(r.first, r.second));
        return tlv(f.type == 8 ? 87 : 88, m.done());
    }
    case 10:
        return tlv(89, bitmap_tlv(f.type, f.bits));
    case 11:
        return tlv(123, array().num(124, f.protocol, 2).done());
    default:
        // An unknown type gives no bytes, and filter_array then sends TLV 7 with length 0.
        return {};
    }
}

bytes filter_array(const filter &f)
{
    return array().num(68, f.value, 4).num(5, f.negate, 1).num(6, f.type, 1).add(7, params(f)).done();
}

bytes classmap_array(uint8_t op, const std::vector<filter> &filters)
{
    // The list is not a TLV array with mixed members but a 4-byte count and that many TLVs 18. The
    // same number also travels in the one-byte TLV 17, so it has to stay within 255.
    bytes list = be(filters.size(), 4);
    for (const filter &f : filters) list = cat({list, tlv(18, filter_array(f))});
    return array().num(15, op, 1).num(17, filters.size(), 1).add(115, list).done();
}

bytes policer_array(const policer_cfg &p)
{
    // Shared by both layouts, so a change here reaches policer_node and policer_node_av alike. The
    // block is copied as it lies, with no byte swapping.
    return array()
        .num(35, p.cir, 8)
        .num(36, p.pir, 8)
        .num(37, p.bc, 8)
        .num(38, p.be, 8)
        .num(39, p.rate_unit, 4)
        .num(40, p.burst_unit, 4)
        .num(41, p.flags, 1)
        .add(74, p.block)
        .done();
}

bytes policy_array(const std::vector<group> &groups)
{
    array a;
    a.num(27, groups.size(), 4);
    for (const group &g : groups) a.add(28, group_tlv(g));
    return a.done();
}

// The type byte in TLV 19 and the inner TLV number must agree: 0 with 69 for a class map, 1 with
// 70 for a policer, 2 with 71 for a policy.
bytes node(uint8_t type, uint16_t inner, const bytes &content)
{
    return array().num(19, type, 1).add(20, tlv(inner, content)).done();
}

}  // namespace

filter cos(uint32_t bits)
{
    filter f;
    f.type = 2;
    // Least significant byte first, unlike the big-endian numbers around it: cos(0x10) gives 10 00
    // 00 00.
    f.bits = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
    return f;
}

filter ranges(uint8_t type, const std::vector<std::pair<uint32_t, uint32_t>> &r)
{
    filter f;
    f.type = type;
    f.ranges = r;
    return f;
}

bytes set_action_tlv(const set_action &s)
{
    bytes value;
    // The type picks which fields are read: up to 4 the plain value, 5 the bandwidth fields,
    // anything higher the queue limit fields. Fields belonging to the other kinds are ignored.
    if (s.type <= 4) {
        value = tlv(90, be(s.value, 4));
    } else if (s.type == 5) {
        value = tlv(91, array()
                            .num(116, s.bw_kind, 1)
                            .num(117, s.bw_value, 4)
                            .num(118, s.bw, 8)
                            .num(119, s.bw_second, 8)
                            .done());
    } else {
        value = tlv(92, array().num(120, s.ql_first, 4).num(121, s.ql_second, 4).num(122, s.ql_limit, 8).done());
    }
    return array().num(21, s.type, 4).add(22, value).done();
}

bytes group_tlv(const group &g)
{
    // TLV 25 carries the size of the caller's list while two TLVs 72 follow regardless, so the
    // list must not hold more than two. With one set action TLV 25 says 1, the second slot is
    // zero, and the array count is 5 + 2 = 7.
    array a;
    a.add(23, tlv(105, be(g.classmap, 8)))
        .add(107, tlv(108, be(g.policer, 8)))
        .add(109, tlv(110, be(g.third, 8)))
        .num(25, g.sets.size(), 4)
        .num(66, g.word, 4);
    // Both slots travel, an unused one as a zero marking.
    for (size_t i = 0; i < 2; i++) a.add(72, set_action_tlv(i < g.sets.size() ? g.sets[i] : set_action{}));
    return a.done();
}

bytes classmap_node(uint8_t op, const std::vector<filter> &filters)
{
    return node(0, 69, classmap_array(op, filters));
}

bytes policer_node(const policer_cfg &p) { return node(1, 70, policer_array(p)); }

bytes policy_node(const std::vector<group> &groups) { return node(2, 71, policy_array(groups)); }

bytes pinst_item(const pinst &p)
{
    // TLV 33 holds another TLV 33 around the target, and the target takes 4 bytes whatever the
    // kind; the older layout differs in both points.
    return array()
        .num(29, p.value, 8)
        .num(44, p.stats_inst, 4)
        .num(30, p.use, 1)
        .num(31, p.kind, 1)
        .num(67, p.byte, 1)
        .add(33, tlv(33, be(p.target, 4)))
        .done();
}

bytes stats_request(uint8_t kind, const std::vector<uint32_t> &ids,
                    const std::vector<std::pair<uint8_t, uint32_t>> &instances)
{
    // Identifiers and instances have the same shape: a TLV with their number, then one TLV per
    // element. An empty list still travels, as an array holding just its zero number.
    array list;
    list.num(60, ids.size(), 4);
    for (uint32_t id : ids) list.num(62, id, 4);
    array inst;
    inst.num(95, instances.size(), 4);
    for (const auto &e : instances) inst.add(104, array().num(93, e.first, 1).num(94, e.second, 4).done());
    return array().num(61, kind, 1).add(111, list.done()).add(112, inst.done()).done();
}

// ---- Older layout -------------------------------------------------------------------------------------------

bytes filter_av(const filter &f)
{
    // Unlike params(), the array goes straight into TLV 7 with no TLV naming the match type around
    // it, and identifiers are bare 8-byte values.
    bytes p;
    switch (f.type) {
    case 1:
        p = array().add(34, be(f.id, 8)).done();
        break;
    case 7:
        p = array().add(14, be(f.id, 8)).done();
        break;
    case 8:
    case 9: {
        // All ranges share a single TLV 4, so the array count stays 2: three ranges make one value
        // of 60 bytes, with their number in TLV 3.
        bytes all;
        for (const auto &r : f.ranges) all = cat({all, range_array(r.first, r.second)});
        p = array().num(3, f.ranges.size(), 4).add(4, all).done();
        break;
    }
    default:
        p = bitmap_tlv(f.type, f.bits);
        break;
    }
    return array().num(68, f.value, 4).num(5, f.negate, 1).num(6, f.type, 1).add(7, p).done();
}

bytes classmap_node_av(uint8_t op, const std::vector<filter> &filters, uint8_t av_byte)
{
    // The filters are direct members of the class map array, after its three fixed TLVs, so two
    // filters give a count of 5. No separate list with its own count is sent, and the node has no
    // TLV 20 around TLV 69.
    array cm;
    cm.num(15, op, 1).num(16, av_byte, 1).num(17, filters.size(), 1);
    for (const filter &f : filters) cm.add(18, filter_av(f));
    return array().num(19, 0, 1).add(69, cm.done()).done();
}

bytes policer_node_av(const policer_cfg &p) { return array().num(19, 1, 1).add(70, policer_array(p)).done(); }

namespace {

// The older set action (20 bytes): the type as the sender holds it, the value big-endian.
bytes set_action_av(const set_action &s) { return array().add(21, le32(s.type)).num(22, s.value, 4).done(); }

}  // namespace

bytes group_av(const group &g, bool second_form)
{
    array a;
    a.num(23, g.classmap, 8).num(24, g.policer, 8);
    // The first form has a fixed size: 4 for the count, 12 + 12 for the ids, 8 + 8 for TLVs 25 and
    // 66, and 24 for one set action make 68 bytes. A group without set actions therefore sends a
    // zero one, and further actions are left out.
    if (!second_form) {
        a.num(25, g.sets.size(), 4).add(66, le32(g.word));
        a.add(72, set_action_av(g.sets.empty() ? set_action{} : g.sets[0]));
    } else {
        // Here TLV 25 is absent and the array count tells how many set actions follow: 3 plus
        // their number.
        a.add(66, le32(g.word));
        for (const set_action &s : g.sets) a.add(72, set_action_av(s));
    }
    return a.done();
}

bytes policy_node_av(const std::vector<group> &groups, bool second_form)
{
    // The groups lie end to end in one TLV, each opening with its own array count; TLV 27 says how
    // many there are.
    bytes all;
    for (const group &g : groups) all = cat({all, group_av(g, second_form)});
    array p;
    p.num(27, groups.size(), 4).add(second_form ? 75 : 73, all);
    return array().num(19, 2, 1).add(71, p.done()).done();
}

bytes pinst_item_av(const pinst &p)
{
    array a;
    a.num(29, p.value, 8).num(44, p.stats_inst, 4).num(30, p.use, 1).num(31, p.kind, 1).num(67, p.byte, 1);
    // The target's width follows the kind: 4 bytes for kind 0, the low 2 bytes for kind 1. Other
    // kinds send no TLV 33, which leaves the array count at 5 instead of 6.
    if (p.kind == 0) a.num(33, p.target, 4);
    if (p.kind == 1) a.num(33, p.target, 2);
    return a.done();
}

bytes wrap(const bytes &item, uint32_t item_opcode, uint64_t session, uint64_t policy, uint64_t node_id, bool older)
{
    sup_pdl::pdl_msg m;
    m.opcode = item_opcode;
    m.user = kQosUser;
    m.session = session;
    m.policy = policy;
    m.node = node_id;
    m.payload = item;
    // The flag sets only the message framing. The item must already be built in the matching
    // layout, since its bytes are carried unchanged.
    return sup_pdl::build(m, older ? 16 : 32);
}

}  // namespace sup_qos
