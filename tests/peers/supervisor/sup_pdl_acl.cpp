/*
 * Builds and reads the byte records of access-list items. The small builders append fixed fields
 * in network order. stats_reply nests counters in blocks and blocks in entries, with a byte size
 * at each of these levels and for the whole, and parse_stats_reply walks the same nesting and
 * compares the sizes with what it finds. send_list strings the builders together on a session
 * driver; opening and committing the session is left to its caller.
 */
#include "sup_pdl_acl.h"

namespace sup_pdl_acl {
namespace {

void be(bytes &b, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; i--) b.push_back(uint8_t(v >> (8 * i)));
}
// Reads four bytes without a check of its own, so callers first establish that at + 4 lies within
// 'b'.
uint32_t get_be32(const bytes &b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

}  // namespace

bytes policy(const policy_hdr &h)
{
    bytes b;
    be(b, h.acl_type, 4);
    b.push_back(h.stats);
    be(b, h.numrules, 4);
    be(b, h.root_node, 4);
    b.push_back(h.kind);
    be(b, h.spare, 4);
    return b;
}

bytes instance(uint32_t ifindex, uint8_t dir, uint32_t gid, uint16_t word, uint8_t byte7)
{
    bytes b;
    be(b, ifindex, 4);
    be(b, word, 2);
    b.push_back(dir);
    b.push_back(byte7);
    be(b, gid, 4);
    b.push_back(0);
    return b;
}

bytes stats_request(uint8_t type, const std::vector<uint32_t> &roots)
{
    bytes b;
    be(b, roots.size(), 4);
    b.push_back(type);
    for (uint32_t r : roots) be(b, r, 4);
    return b;
}

bytes stats_reply(const std::vector<entry> &entries, uint32_t trailing)
{
    bytes body;
    for (const entry &e : entries) {
        // The blocks are built apart because the entry's size stands before them. One block of two
        // counters takes 12 + 24 = 36 bytes, its entry 12 + 36 = 48, and a reply of that entry
        // alone 8 + 48 = 56.
        bytes eb;
        for (const block &k : e.blocks) {
            be(eb, k.root, 4);
            be(eb, k.counters.size(), 4);
            be(eb, 12 + 12 * k.counters.size(), 4);
            for (const counter &c : k.counters) {
                be(eb, c.rule, 4);
                be(eb, c.count >> 32, 4);
                be(eb, c.count & 0xFFFFFFFFu, 4);
            }
        }
        be(body, e.node, 4);
        be(body, e.blocks.size(), 4);
        be(body, 12 + eb.size(), 4);
        body.insert(body.end(), eb.begin(), eb.end());
    }
    // These zeros belong to no entry but count in the total size.
    body.insert(body.end(), trailing, 0);
    bytes out;
    be(out, entries.size(), 4);
    be(out, 8 + body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

bool parse_stats_reply(const bytes &b, std::vector<entry> *out, uint32_t *total)
{
    if (b.size() < 8) return false;
    const uint32_t n = get_be32(b, 0), size = get_be32(b, 4);
    if (size != b.size()) return false;
    // Set before the entries are checked, so it can be filled although the result is false; 'out'
    // then holds the entries before the bad one.
    if (total != nullptr) *total = size;
    out->clear();
    size_t at = 8;
    for (uint32_t i = 0; i < n; i++) {
        if (at + 12 > b.size()) return false;
        entry e;
        e.node = get_be32(b, at);
        const uint32_t blocks = get_be32(b, at + 4), esize = get_be32(b, at + 8);
        if (esize < 12 || at + esize > b.size()) return false;
        size_t k = at + 12;
        for (uint32_t j = 0; j < blocks; j++) {
            if (k + 12 > at + esize) return false;
            block bl;
            bl.root = get_be32(b, k);
            const uint32_t c = get_be32(b, k + 4), bsize = get_be32(b, k + 8);
            // The product is taken in 64 bits so that a huge count cannot wrap round to a matching
            // size: in 32 bits, c = 0x15555556 would make 12 * c equal 8.
            if (bsize != 12 + 12ull * c || k + bsize > at + esize) return false;
            for (uint32_t m = 0; m < c; m++) {
                const size_t p = k + 12 + 12 * m;
                bl.counters.push_back({get_be32(b, p), uint64_t(get_be32(b, p + 4)) << 32 | get_be32(b, p + 8)});
            }
            e.blocks.push_back(bl);
            k += bsize;
        }
        if (k != at + esize) return false;
        out->push_back(e);
        at += esize;
    }
    // Behind the entries only zeros may follow.
    for (; at < b.size(); at++)
        if (b[at] != 0) return false;
    return true;
}

void send_list(sup_pdl::driver &d, uint32_t gid, uint32_t root, const sup_acl::Trie &t,
               const std::vector<port_instance> &instances, bool replace)
{
    policy_hdr h;
    h.numrules = uint32_t(t.rules.size());
    h.root_node = root;
    h.kind = t.kind == sup_acl::KeyKind::mac ? 2 : 0;
    d.item(replace ? sup_pdl::REPLACE_POLICY : sup_pdl::ADD_POLICY, gid, 0, policy(h));
    // Pieces are numbered from 1 in the order the compiler gives them.
    uint32_t node = 1;
    for (const bytes &p : sup_acl::pieces(t)) d.item(sup_pdl::ADD_NODE, gid, node++, p);
    for (const port_instance &i : instances) d.item(sup_pdl::ADD_INST, gid, 0, instance(i.ifindex, i.dir, gid));
}

}  // namespace sup_pdl_acl
