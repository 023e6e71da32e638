// The supervisor peer's QoS download flow and settings messages, byte by byte.
#include "sup_pdl_qos.h"

namespace sup_pdl_qos {

namespace {

// Appends the low n bytes of v, high byte first, and drops what lies above them: 0x1234 in 2 bytes
// is 12 34 here and 34 12 from put_le. These messages mix both orders, so each field must use the
// right one.
void put_be(bytes &b, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; i--) b.push_back(uint8_t(v >> (8 * i)));
}
void put_le(bytes &b, uint64_t v, int n)
{
    for (int i = 0; i < n; i++) b.push_back(uint8_t(v >> (8 * i)));
}
// Does no bounds check of its own; callers compare the size first.
uint64_t be(const bytes &b, size_t at, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v = (v << 8) | b[at + i];
    return v;
}

// A group refers to its class map and policer by id. The filters and the policer's settings travel
// in items of their own.
sup_qos::group group_of(const qos_class &c)
{
    sup_qos::group g;
    g.classmap = c.classmap;
    g.policer = c.policer;
    g.sets = c.sets;
    return g;
}

}  // namespace

bytes classmap_item(const qos_class &c, bool older)
{
    return older ? sup_qos::classmap_node_av(1, c.filters) : sup_qos::classmap_node(1, c.filters);
}

bytes policer_item(const qos_class &c, bool older)
{
    return older ? sup_qos::policer_node_av(c.policer_cfg) : sup_qos::policer_node(c.policer_cfg);
}

bytes policy_item(const policy &p, bool older)
{
    std::vector<sup_qos::group> groups;
    for (const qos_class &c : p.classes) groups.push_back(group_of(c));
    return older ? sup_qos::policy_node_av(groups, false) : sup_qos::policy_node(groups);
}

bytes instance_item(uint64_t gpolicy, const qos_instance &i, bool older)
{
    sup_qos::pinst pi;
    pi.value = gpolicy;
    pi.stats_inst = i.id;
    pi.use = i.use;
    pi.kind = i.type;
    pi.byte = i.flags;
    pi.target = i.ifindex;
    return older ? sup_qos::pinst_item_av(pi) : sup_qos::pinst_item(pi);
}

// The opcode the driver uses decides the layout for the whole policy, so the two layouts are not
// mixed within one. Class maps and policers go before the policy node that refers to them, and the
// instances come last.
void send_policy(sup_pdl::driver &d, const policy &p)
{
    const bool older = d.mts_opcode() == sup_pdl::MTS_PDL16;
    d.item(sup_pdl::ADD_POLICY, p.gid, 0, {});
    for (const qos_class &c : p.classes) {
        d.item(sup_pdl::ADD_NODE, p.gid, c.classmap, classmap_item(c, older));
        // Policer id 0 means that the class has none, so no item is sent for it.
        if (c.policer != 0) d.item(sup_pdl::ADD_NODE, p.gid, c.policer, policer_item(c, older));
    }
    d.item(sup_pdl::ADD_NODE, p.gid, p.gid, policy_item(p, older));
    for (const qos_instance &i : p.instances) d.item(sup_pdl::ADD_INST, p.gid, 0, instance_item(p.gid, i, older));
}

// The head is 20 bytes: four zeros, the two header words and a zero word low byte first, then the
// number of maps high byte first.
bytes global_info(uint32_t hdr_word1, uint32_t hdr_word2, const std::vector<table_map> &maps)
{
    bytes b(4, 0);
    put_le(b, hdr_word1, 4);
    put_le(b, hdr_word2, 4);
    put_le(b, 0, 4);
    put_be(b, maps.size(), 4);
    for (const table_map &m : maps) {
        bytes v = m.map;
        // The table is padded or cut to 64 bytes, and the two words bring the value to 72. A
        // length of 0 or more then forces another size, and the length field below follows that
        // size; a negative one keeps the 72.
        v.resize(64, 0);
        put_be(v, m.word1, 4);
        put_be(v, m.word2, 4);
        if (m.length >= 0) v.resize((size_t)m.length, 0);
        put_be(b, m.type, 2);
        put_be(b, v.size(), 2);
        b.insert(b.end(), v.begin(), v.end());
    }
    return b;
}

bool parse_global_info_reply(const bytes &b, global_info_reply *out)
{
    // Another size leaves the output untouched.
    if (b.size() != 32) return false;
    out->status = (uint32_t)be(b, 0, 4);
    out->zero4 = (uint32_t)be(b, 4, 4);
    out->word1.assign(b.begin() + 8, b.begin() + 12);
    out->last_type = (uint32_t)be(b, 12, 4);
    out->word2.assign(b.begin() + 16, b.begin() + 20);
    out->rest_zero = true;
    // Non-zero trailing bytes do not fail the parse; they are reported through the flag.
    for (size_t i = 20; i < 32; i++) out->rest_zero &= b[i] == 0;
    return true;
}

bytes dfq(uint32_t flag)
{
    bytes b;
    put_le(b, flag, 4);
    return b;
}

bytes stats_request(uint8_t type, const std::vector<std::pair<uint32_t, uint32_t>> &instances)
{
    std::vector<uint32_t> ids;
    std::vector<std::pair<uint8_t, uint32_t>> ents;
    for (const auto &[id, ifx] : instances) {
        ids.push_back(id);
        // The index is byte-swapped before it is passed on, 0x1A000010 becoming 0x1000001A. The id
        // is passed as it is.
        ents.push_back({0, __builtin_bswap32(ifx)});
    }
    return sup_qos::stats_request(type, ids, ents);
}

bytes stats_request_av(uint8_t type, const std::vector<std::pair<uint32_t, uint32_t>> &instances)
{
    bytes b;
    put_le(b, instances.size(), 4);
    b.push_back(type);
    b.insert(b.end(), 3, 0);
    // The ids come first as one block, then 8 bytes per instance: four zeros and the index high
    // byte first. One instance makes 8 + 4 + 8 = 20 bytes.
    for (const auto &i : instances) put_le(b, i.first, 4);
    for (const auto &i : instances) {
        b.insert(b.end(), 4, 0);
        put_be(b, i.second, 4);
    }
    return b;
}

// 'at' moves through the reply, and each read is preceded by a check that the bytes are there. On
// failure 'out' keeps the entries completed before it, and 'why', if given, gets the reason.
bool parse_stats_reply(const bytes &b, std::vector<stats_entry> *out, std::string *why)
{
    auto fail = [&](const std::string &w) {
        if (why != nullptr) *why = w;
        return false;
    };
    out->clear();
    if (b.size() < 4) return fail("no head");
    const uint32_t n = (uint32_t)be(b, 0, 4);
    size_t at = 4;
    for (uint32_t e = 0; e < n; e++) {
        if (at + 12 > b.size()) return fail("entry " + std::to_string(e) + " runs past the reply");
        stats_entry ent;
        ent.tag = b[at];
        ent.first = b[at + 1];
        if (be(b, at + 2, 2) != 0) return fail("entry's u16 not 0");
        ent.id = (uint32_t)be(b, at + 4, 4);
        const uint32_t subs = (uint32_t)be(b, at + 8, 4);
        at += 12;
        for (uint32_t s = 0; s < subs; s++) {
            if (at + 8 > b.size()) return fail("sub-entry runs past the reply");
            stats_sub sub;
            sub.id = (uint32_t)be(b, at, 4);
            sub.kind = (uint16_t)be(b, at + 4, 2);
            const uint32_t count = (uint32_t)be(b, at + 6, 2);
            // The kind fixes the number of counters: 6 for kind 1, 1 for kind 2 and 3 for kind 4.
            // Another kind, or a count that disagrees, ends the parse. A kind 1 sub-entry thus
            // takes 8 + 6 * 8 = 56 bytes.
            const uint32_t want = sub.kind == 1 ? 6 : sub.kind == 4 ? 3 : sub.kind == 2 ? 1 : 0;
            if (want == 0 || count != want) return fail("sub-entry kind " + std::to_string(sub.kind));
            at += 8;
            if (at + 8 * count > b.size()) return fail("counters run past the reply");
            for (uint32_t c = 0; c < count; c++) sub.counters.push_back(be(b, at + 8 * c, 8));
            at += 8 * count;
            ent.subs.push_back(sub);
        }
        out->push_back(ent);
    }
    // The entries must use up the reply exactly. A reply of four zero bytes passes with an empty
    // list.
    if (at != b.size()) return fail("trailing bytes");
    return true;
}

}  // namespace sup_pdl_qos
