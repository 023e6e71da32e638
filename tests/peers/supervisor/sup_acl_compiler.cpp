// The supervisor peer's ACL compiler, its piece writer and its oracle.
#include "sup_acl_compiler.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <stdexcept>

namespace sup_acl {

namespace {

// Compiles a rule set into a decision tree over key ranges, writes the tree out as big-endian TLV
// pieces, and answers keys by a plain search of the rules. compile() first expands the rules, then
// Builder cuts regions breadth first into nodes, and pieces() serialises the finished Trie. Nodes
// name rules by position in Trie::rules, and first_match() prefers the lowest position, so that
// list must keep its order once compiled. first_match() never looks at the nodes, which makes its
// verdict independent of the cutting. The generators at the end draw rule sets and boundary keys
// from a caller's random engine.
constexpr uint32_t kNoChild = 0xFFFFFFFF;
constexpr uint32_t kNoMatch = 0xFFFFFFFF;

// TLV types of the serialised classifier, by the record they stand in.
enum : uint16_t {
    MAX_NODES = 0, NO_NODES = 1, MAX_DEPTH = 2, ELIMINATED = 3, STORED = 4, INTERNAL = 5, BUCKET = 6,
    SPFAC = 7, REDUN = 8, TLV9 = 9, PUSH = 10, PUSHTHRES = 11, NUM_RULES = 12, ORIG_NUMRULES = 13,
    NUM_DIMS = 14, TLV15 = 15, ROOT = 16, DIM_DEFAULT = 17, DESC_COUNT = 18, DESC_ARRAY = 19, DESC = 20,
    RANGE = 21, FLAG = 22, LOW = 23, HIGH = 24, DIM_MAP = 25, DIM_MAP_ITEM = 26, DIM_PRESENT = 27,
    DIM_PRESENT_ITEM = 28, REV_DIM_MAP = 29, REV_DIM_MAP_ITEM = 30, RULE = 31, RULE_ID = 32, ACTION = 33,
    SPLIT = 34, IS_LEAF = 35, HAS_INTERNAL = 36, NUM_INTERNAL = 37, NRULES = 38, NODE_ID = 39, LEVEL = 40,
    INTERNAL_RULES = 41, RULE_IDS = 42, DIM_INFO = 43, DIM_INFO_ENTRY = 44, IS_CUT = 45, NUM_CUTS = 46,
    CHILDREN = 47, INTERNAL_ITEM = 48, RULE_ID_ITEM = 49, CHILD_ITEM = 50, LOG = 51,
};

// A TLV array being written: a u32 count, then u16 type, u16 len, value.
class Tlvs {
public:
    void u8(uint16_t type, uint8_t v) { put(type, bytes{v}); }
    void u16(uint16_t type, uint16_t v) { put(type, bytes{uint8_t(v >> 8), uint8_t(v)}); }
    void u32(uint16_t type, uint32_t v)
    {
        put(type, bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    }
    // The inner array goes in with its own 4-byte count, so that count is part of the length
    // checked in put().
    void nest(uint16_t type, const Tlvs &inner) { put(type, inner.array()); }
    void put(uint16_t type, const bytes &value)
    {
        // The length field has 16 bits. A rule id item takes 6 bytes, so a nested id list holds at
        // most 10921 of them (4 + 6 * 10921 = 65530); one more throws. The outermost array is
        // never passed through here and has no such limit.
        if (value.size() > 0xFFFF) throw std::length_error("a TLV value beyond 65535 bytes");
        body_.push_back(uint8_t(type >> 8));
        body_.push_back(uint8_t(type));
        body_.push_back(uint8_t(value.size() >> 8));
        body_.push_back(uint8_t(value.size()));
        body_.insert(body_.end(), value.begin(), value.end());
        count_++;
    }
    bytes array() const
    {
        // The count is only known once the items are in, so it is put in front here and body_
        // stays open for more. A single u16 of type 2 and value 5 gives 00 00 00 01, then 00 02 00
        // 02 00 05.
        bytes out{uint8_t(count_ >> 24), uint8_t(count_ >> 16), uint8_t(count_ >> 8), uint8_t(count_)};
        out.insert(out.end(), body_.begin(), body_.end());
        return out;
    }

private:
    uint32_t count_ = 0;
    bytes body_;
};

Tlvs range_record(const Range &r)
{
    Tlvs t;
    t.u32(LOW, r.low);
    t.u32(HIGH, r.high);
    return t;
}

Tlvs desc_array(const std::vector<Range> &ranges)
{
    Tlvs a;
    for (const Range &r : ranges) {
        Tlvs d;
        d.nest(RANGE, range_record(r));
        d.u8(FLAG, 0);
        a.nest(DESC, d);
    }
    return a;
}

// The kind byte stands before the count and outside the TLV array: 1 for the header, 100 for a
// rule batch, 101 for a node.
bytes with_kind(uint8_t kind, const Tlvs &t)
{
    bytes out{kind};
    bytes a = t.array();
    out.insert(out.end(), a.begin(), a.end());
    return out;
}

// ---- Cuts ------------------------------------------------------------------------------------------

// The slices of a region cut n ways, as the data path's walk computes them:
// width q + 1 from (high - n - low + 1) in 32-bit arithmetic, s slots, one
// more when a remainder is left. 'ok' when every value maps into a slot.
struct Slices {
    uint64_t width;
    uint32_t slots;
    bool ok;
};

Slices slices(const Range &region, uint32_t n)
{
    // 64 bits are needed because a full 32-bit region holds 2^32 values, which would wrap to 0.
    const uint64_t size = (uint64_t)region.high - region.low + 1;
    if (n <= 1) return {size, 1, true};
    // Width 0 must never be divided by, so callers have to test 'ok' before they use the other
    // fields.
    if (n > size) return {0, 0, false};
    // This equals size - n even for the full 32-bit region, where the wrap-around gives 2^32 - n.
    // Cutting 0..255 by 3 gives span 253, q 84 and r 1: width 85 and four slots, the last holding
    // only 255.
    const uint32_t span = region.high - n - region.low + 1;
    const uint32_t q = span / n;
    const uint32_t r = span % n;
    const uint64_t width = (uint64_t)q + 1;
    const uint32_t slots = n + (r != 0 ? 1 : 0);
    // Rounding the width down can leave more values than n + 1 slots hold. Cutting 0..255 by 24
    // gives width 10 and 25 slots, but 255 / 10 = 25 is one past the last slot, so the cut is
    // refused.
    const uint64_t last = ((uint64_t)region.high - region.low) / width;
    return {width, slots, last < slots};
}

Range slot_range(const Range &region, const Slices &s, uint32_t i)
{
    const uint64_t lo = (uint64_t)region.low + (uint64_t)i * s.width;
    // The remainder slot is usually narrower than the others, so its end is clipped to the region.
    const uint64_t hi = std::min<uint64_t>(lo + s.width - 1, region.high);
    return {(uint32_t)lo, (uint32_t)hi};
}

bool covers(const Range &a, const Range &inner) { return a.low <= inner.low && a.high >= inner.high; }

// A node whose id is already given out but which is not built yet. 'rules' holds ascending
// positions, and each of them overlaps 'region' in every dimension; build() relies on both.
struct Pending {
    uint32_t id;
    uint16_t level;
    std::vector<Range> region;
    std::vector<uint16_t> rules;
};

// Holds references to the options and the trie, so both must outlive it. The trie's rules must be
// complete before run() and stay unchanged during it, since ranges() hands out references into
// them.
class Builder {
public:
    Builder(const Options &opt, Trie &t) : opt_(opt), t_(t) {}

    void run(std::vector<Range> root, std::vector<uint16_t> all)
    {
        // The root is node 1 at level 0. Ids are given out in the order nodes are queued and the
        // queue is first in, first out, so the node with id k lands at index k - 1 of t_.nodes.
        queue_.push_back({1, 0, std::move(root), std::move(all)});
        next_id_ = 2;
        while (!queue_.empty()) {
            Pending p = std::move(queue_.front());
            queue_.pop_front();
            t_.nodes.push_back(build(p));
            t_.max_depth = std::max<uint16_t>(t_.max_depth, p.level);
        }
    }

private:
    CNode leaf(const Pending &p, std::vector<uint16_t> internal, std::vector<uint16_t> rules)
    {
        CNode n{p.id, p.level, true, std::move(internal), std::move(rules), {}, {}};
        // A leaf still records its region, with each dimension marked uncut and a cut count of 1.
        for (const Range &r : p.region) n.dims.push_back({r, 0, 1});
        return n;
    }

    const std::vector<Range> &ranges(uint16_t pos) const { return t_.rules[pos].ranges; }

    // Cut counts tried for one dimension.
    std::vector<uint32_t> candidates() const
    {
        // None of these divides a power of two, so on a full field they leave a remainder and
        // hence an extra slot.
        if (opt_.shape == Shape::uneven) return {3, 5, 6, 7, 10, 12, 24};
        return {2, 4, 8, 16, 32, 64};
    }

    // The cut count along 'd' whose fullest slice holds the fewest rules, or 1.
    uint32_t best_cut(const Pending &p, const std::vector<uint16_t> &rules, size_t d, uint64_t room) const
    {
        const Range &reg = p.region[d];
        // Starting from the uncut state means a cut must lower the fullest slot to be chosen. On a
        // tie the smaller count stays, as it is tried first.
        uint32_t best = 1;
        size_t best_max = rules.size();
        for (uint32_t n : candidates()) {
            const Slices s = slices(reg, n);
            if (!s.ok || s.slots > room) continue;
            // A difference array: each rule adds 1 at its first slot and takes 1 away after its
            // last, and the running sum is the number of rules in a slot. With 0..255 cut in 4,
            // rule 70..200 gives +1 at slot 1 and -1 at slot 4, which is why there is one entry
            // more than slots.
            std::vector<int64_t> diff(s.slots + 1, 0);
            for (uint16_t pos : rules) {
                const Range &r = ranges(pos)[d];
                const uint64_t lo = std::max(r.low, reg.low), hi = std::min(r.high, reg.high);
                diff[(lo - reg.low) / s.width]++;
                diff[(hi - reg.low) / s.width + 1]--;
            }
            int64_t run = 0, most = 0;
            for (uint32_t i = 0; i < s.slots; i++) most = std::max(most, run += diff[i]);
            if ((size_t)most < best_max) {
                best_max = (size_t)most;
                best = n;
            }
        }
        return best;
    }

    // Distinct rule edges inside the region along 'd'.
    size_t edges(const Pending &p, const std::vector<uint16_t> &rules, size_t d) const
    {
        const Range &reg = p.region[d];
        std::vector<uint32_t> pts;
        for (uint16_t pos : rules) {
            const Range &r = ranges(pos)[d];
            // Starts are clamped to the region and ends count as the first value past the rule. In
            // 0..255, rules 0..255 and 10..20 give the points 0, 10 and 21, so three edges. A
            // result of 1 means that no edge separates the rules along 'd'.
            pts.push_back(std::max(r.low, reg.low));
            // An end at or beyond the region's end separates nothing inside it. The test also
            // keeps the + 1 from overflowing.
            if (r.high < reg.high) pts.push_back(r.high + 1);
        }
        std::sort(pts.begin(), pts.end());
        return (size_t)(std::unique(pts.begin(), pts.end()) - pts.begin());
    }

    CNode build(const Pending &p)
    {
        const size_t nd = p.region.size();
        if (opt_.shape == Shape::single_leaf || nd == 0 || p.rules.size() <= opt_.bucket ||
            p.level >= opt_.max_depth || next_id_ > opt_.max_nodes)
            return leaf(p, {}, p.rules);
        // Rules that cover the whole region are kept at this node once instead of being copied
        // into its children. Both lists inherit the ascending order of p.rules.
        std::vector<uint16_t> pushed, rest;
        for (uint16_t pos : p.rules) {
            bool all = opt_.push;
            for (size_t d = 0; d < nd && all; d++) all = covers(ranges(pos)[d], p.region[d]);
            (all ? pushed : rest).push_back(pos);
        }
        if (rest.size() <= opt_.bucket) return leaf(p, pushed, rest);

        // The dimensions with at least the mean number of edges, most first.
        std::vector<std::pair<size_t, size_t>> cand;
        size_t total = 0;
        for (size_t d = 0; d < nd; d++) {
            size_t e = edges(p, rest, d);
            if (e > 1) {
                cand.push_back({e, d});
                total += e;
            }
        }
        if (cand.empty()) return leaf(p, pushed, rest);
        // Descending by edge count, with the higher dimension first on a tie. The loop below can
        // therefore stop at the first dimension under the mean.
        std::sort(cand.rbegin(), cand.rend());
        const double mean = (double)total / (double)cand.size();
        // The budget for child slots, which grows with the square root of the rule count. With
        // spfac 4 and 100 rules it is 40; if the first dimension takes 16 slots, the next may use
        // 40 / 16 = 2.
        uint64_t room = std::clamp<uint64_t>((uint64_t)(opt_.spfac * std::sqrt((double)rest.size())), 2, 1024);
        std::vector<uint32_t> cuts(nd, 1);
        std::vector<Slices> sl(nd);
        uint64_t children = 1;
        for (const auto &[e, d] : cand) {
            if ((double)e < mean) break;
            uint32_t n = best_cut(p, rest, d, room / children);
            if (n == 1) continue;
            cuts[d] = n;
            sl[d] = slices(p.region[d], n);
            // Multiplied by slots, not by the cut count, since a remainder adds a slot. best_cut()
            // keeps the slots within room / children, so the product never exceeds room.
            children *= sl[d].slots;
        }
        if (children == 1) return leaf(p, pushed, rest);
        // Uncut dimensions get one slot spanning the region, so the index arithmetic below needs
        // no special case: their index is 0 and their factor 1.
        for (size_t d = 0; d < nd; d++)
            if (cuts[d] == 1) sl[d] = slices(p.region[d], 1);

        // Each rule's slot span per dimension, then the rules of every child; a
        // rule that every child would hold is pushed into this node instead.
        std::vector<std::vector<uint16_t>> kids(children);
        std::vector<uint32_t> lo(nd), hi(nd);
        std::vector<uint16_t> kept;
        for (uint16_t pos : rest) {
            bool everywhere = opt_.push;
            for (size_t d = 0; d < nd; d++) {
                const Range &r = ranges(pos)[d], &reg = p.region[d];
                lo[d] = (uint32_t)((std::max(r.low, reg.low) - (uint64_t)reg.low) / sl[d].width);
                hi[d] = (uint32_t)((std::min(r.high, reg.high) - (uint64_t)reg.low) / sl[d].width);
                // Touching every slot is weaker than covering the region. With 0..255 cut in 4,
                // rule 10..250 spans slots 0 to 3 yet misses key 5, so a rule pushed here can
                // still fail to match a key of this region.
                everywhere = everywhere && lo[d] == 0 && hi[d] == sl[d].slots - 1;
            }
            if (everywhere) {
                pushed.push_back(pos);
                continue;
            }
            kept.push_back(pos);
            // Every slot combination inside the spans, dimension 0 varying fastest.
            std::vector<uint32_t> i(lo);
            for (;;) {
                // A mixed-radix number with dimension 0 as the lowest digit. With 4 and 2 slots,
                // indices (3, 1) give 3 + 1 * 4 = 7. The child loop below takes the number apart
                // in the same order, so the two must change together.
                uint64_t slot = 0, mult = 1;
                for (size_t d = 0; d < nd; d++) {
                    slot += i[d] * mult;
                    mult *= sl[d].slots;
                }
                kids[slot].push_back(pos);
                // Steps the indices like an odometer: a dimension that runs past its span goes
                // back to its start and carries into the next. A carry out of the last dimension
                // ends the walk.
                size_t d = 0;
                while (d < nd && ++i[d] > hi[d]) i[d] = lo[d], d++;
                if (d == nd) break;
            }
        }
        // Rules found by the slot test were appended after those that cover the region, so the
        // ascending order has to be restored.
        std::sort(pushed.begin(), pushed.end());
        // A cut whose fullest child keeps most of the rules is not worth its nodes.
        size_t fullest = 0;
        for (const auto &k : kids) fullest = std::max(fullest, k.size());
        // With 100 rules a fullest child of 75 passes and 76 does not. The node limit counts empty
        // children too, although they take no id, so the check errs towards making a leaf.
        if (kept.empty() || 4 * fullest > 3 * rest.size() || next_id_ + children > opt_.max_nodes) {
            // The leaf takes all of 'rest', so rules that moved from 'rest' to 'pushed' must leave
            // 'pushed' again or they would be listed twice. Binary search works because 'rest' is
            // ascending.
            pushed.erase(std::remove_if(pushed.begin(), pushed.end(),
                                        [&](uint16_t pos) { return std::binary_search(rest.begin(), rest.end(), pos); }),
                         pushed.end());
            return leaf(p, pushed, rest);
        }

        CNode n{p.id, p.level, false, pushed, {}, {}, {}};
        // This stores the requested cut count, not the slots. A dimension 0..255 cut by 3 records
        // 3 but contributes four slots to the child list.
        for (size_t d = 0; d < nd; d++) n.dims.push_back({p.region[d], uint8_t(cuts[d] > 1), uint16_t(cuts[d])});
        for (uint64_t c = 0; c < children; c++) {
            if (kids[c].empty()) {
                // Empty slots keep a marker entry, because a child is found by its position in the
                // list.
                n.children.push_back(kNoChild);
                continue;
            }
            std::vector<Range> region(nd);
            uint64_t rem = c;
            for (size_t d = 0; d < nd; d++) {
                region[d] = slot_range(p.region[d], sl[d], (uint32_t)(rem % sl[d].slots));
                rem /= sl[d].slots;
            }
            if (opt_.shape == Shape::uneven) {
                // Shrunk to the rules' bounding box: a key outside it meets none of them.
                for (size_t d = 0; d < nd; d++) {
                    uint32_t l = UINT32_MAX, h = 0;
                    for (uint16_t pos : kids[c]) {
                        l = std::min(l, ranges(pos)[d].low);
                        h = std::max(h, ranges(pos)[d].high);
                    }
                    // Each rule here overlaps the slot, so the shrunk range is never empty and
                    // still meets every rule of the child.
                    region[d] = {std::max(l, region[d].low), std::min(h, region[d].high)};
                }
            }
            // The id is recorded before the next line advances next_id_, so the entry and the
            // queued node agree.
            n.children.push_back(next_id_);
            queue_.push_back({next_id_++, uint16_t(p.level + 1), std::move(region), std::move(kids[c])});
        }
        return n;
    }

    const Options &opt_;
    Trie &t_;
    std::deque<Pending> queue_;
    uint32_t next_id_ = 2;
};

// The first dimension along which a rule can be split in two.
int split_dim(const Rule &r)
{
    for (size_t d = 0; d < r.ranges.size(); d++)
        if (r.ranges[d].low < r.ranges[d].high) return (int)d;
    return -1;
}

// Both bounds are inclusive and lo must not exceed hi. The standard does not fix the
// distribution's algorithm, so one seed may give different values under another standard library.
uint32_t pick(std::mt19937 &rng, uint32_t lo, uint32_t hi)
{
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
}

}  // namespace

uint32_t field_count(KeyKind kind) { return kind == KeyKind::ipv4 ? 16 : 7; }

// An unknown field yields 0, which makes its full range the single value 0.
uint32_t field_max(KeyKind kind, uint16_t field)
{
    if (kind == KeyKind::mac) {
        static constexpr uint32_t m[] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFF, 0xFFFF, 0xFF};
        return field < 7 ? m[field] : 0;
    }
    static constexpr uint32_t v[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFF, 0x7, 0x3F, 0xFF, 0xFFFF, 0xFFFF,
                                     1, 1, 1, 1, 1, 1, 0xFF, 0xFF};
    return field < 16 ? v[field] : 0;
}

Trie compile(const RuleSet &set, const Options &opt)
{
    Trie t;
    t.kind = set.kind;
    t.dim_map = set.dims;
    // Counted before splitting, so it can be lower than t.rules.size().
    t.orig_numrules = (uint16_t)set.rules.size();
    t.bucket = (uint8_t)opt.bucket;
    t.push = opt.push ? 1 : 0;
    t.spfac = opt.spfac;
    t.max_nodes = opt.max_nodes;
    for (const Rule &r : set.rules) {
        // A rule that is one single value in every dimension cannot be halved and is stored whole,
        // with its split flag cleared.
        const int d = r.split ? split_dim(r) : -1;
        if (d < 0) {
            t.rules.push_back({r.id, r.action, r.log, 0, r.ranges});
            continue;
        }
        CRule a{r.id, r.action, r.log, 1, r.ranges}, b{r.id, r.action, r.log, 0, r.ranges};
        // Written this way the midpoint cannot overflow. Range 10..20 becomes 10..15 and 16..20,
        // and since low < high neither half is empty. The halves sit next to each other with the
        // same id, and only the first carries the split flag.
        const uint32_t mid = r.ranges[d].low + (r.ranges[d].high - r.ranges[d].low) / 2;
        a.ranges[d].high = mid;
        b.ranges[d].low = mid + 1;
        t.rules.push_back(a);
        t.rules.push_back(b);
    }
    // Nodes hold rule positions in 16 bits, so this must be checked before the positions are made
    // below.
    if (t.rules.size() > 0xFFFF) throw std::length_error("more than 65535 rules");
    std::vector<Range> root;
    for (uint16_t f : set.dims) root.push_back({0, field_max(set.kind, f)});
    std::vector<uint16_t> all(t.rules.size());
    for (size_t i = 0; i < all.size(); i++) all[i] = (uint16_t)i;
    Builder(opt, t).run(std::move(root), std::move(all));
    return t;
}

// ---- Pieces ------------------------------------------------------------------------------------------

bytes header_piece(const Trie &t)
{
    // Totals over all nodes: a rule copied into several leaves counts once for each.
    uint32_t stored = 0, internal = 0;
    for (const CNode &n : t.nodes) {
        stored += (uint32_t)n.rules.size();
        internal += (uint32_t)n.internal.size();
    }
    const uint16_t nd = (uint16_t)t.dim_map.size();
    Tlvs h;
    h.u32(MAX_NODES, t.max_nodes);
    h.u32(NO_NODES, (uint32_t)t.nodes.size());
    h.u16(MAX_DEPTH, t.max_depth);
    h.u16(ELIMINATED, 0);
    h.u16(STORED, (uint16_t)stored);
    h.u16(INTERNAL, (uint16_t)internal);
    h.u8(BUCKET, t.bucket);
    h.u32(SPFAC, t.spfac);
    h.u8(REDUN, 0);
    h.u8(TLV9, 0);
    h.u8(PUSH, t.push);
    h.u16(PUSHTHRES, 0);
    h.u16(NUM_RULES, (uint16_t)t.rules.size());
    h.u16(ORIG_NUMRULES, t.orig_numrules);
    h.u16(NUM_DIMS, nd);
    h.u16(TLV15, 0);
    h.u32(ROOT, t.nodes.empty() ? 0 : t.root);
    std::vector<Range> full;
    for (uint16_t f : t.dim_map) full.push_back({0, field_max(t.kind, f)});
    Tlvs def;
    def.u16(DESC_COUNT, nd);
    def.nest(DESC_ARRAY, desc_array(full));
    h.nest(DIM_DEFAULT, def);
    Tlvs map, present, rev;
    for (uint16_t f : t.dim_map) map.u16(DIM_MAP_ITEM, f);
    // Runs over every field of the key kind, not just those in use. With dims 0, 1, 5, 6, 7, field
    // 5 is present and maps back to position 2, while field 2 is absent and maps to 0xFFFF.
    for (uint16_t f = 0; f < field_count(t.kind); f++) {
        auto at = std::find(t.dim_map.begin(), t.dim_map.end(), f);
        present.u8(DIM_PRESENT_ITEM, at != t.dim_map.end() ? 1 : 0);
        rev.u16(REV_DIM_MAP_ITEM, at != t.dim_map.end() ? (uint16_t)(at - t.dim_map.begin()) : 0xFFFF);
    }
    h.nest(DIM_MAP, map);
    h.nest(DIM_PRESENT, present);
    h.nest(REV_DIM_MAP, rev);
    return with_kind(1, h);
}

bytes rules_piece(const Trie &t, uint32_t first, uint32_t count)
{
    Tlvs batch;
    // The second bound lets the last batch be short.
    for (uint32_t i = first; i < first + count && i < t.rules.size(); i++) {
        const CRule &r = t.rules[i];
        Tlvs rule;
        rule.u32(RULE_ID, r.rule_id);
        rule.u8(ACTION, r.action);
        rule.u8(LOG, r.log);
        rule.u8(SPLIT, r.split);
        rule.nest(DESC_ARRAY, desc_array(r.ranges));
        batch.nest(RULE, rule);
    }
    return with_kind(100, batch);
}

bytes node_piece(const Trie &, const CNode &n)
{
    Tlvs node;
    node.u8(IS_LEAF, n.leaf ? 1 : 0);
    node.u8(HAS_INTERNAL, n.internal.empty() ? 0 : 1);
    node.u16(NUM_INTERNAL, (uint16_t)n.internal.size());
    node.u16(NRULES, (uint16_t)n.rules.size());
    node.u32(NODE_ID, n.id);
    node.u16(LEVEL, n.level);
    Tlvs internal, rules, info, kids;
    for (uint16_t p : n.internal) internal.u16(INTERNAL_ITEM, p);
    for (uint16_t p : n.rules) rules.u16(RULE_ID_ITEM, p);
    for (const CDim &d : n.dims) {
        Tlvs e;
        e.nest(RANGE, range_record(d.region));
        e.u8(IS_CUT, d.is_cut);
        e.u16(NUM_CUTS, d.num_cuts);
        info.nest(DIM_INFO_ENTRY, e);
    }
    for (uint32_t c : n.children) kids.u32(CHILD_ITEM, c);
    node.nest(INTERNAL_RULES, internal);
    node.nest(RULE_IDS, rules);
    node.nest(DIM_INFO, info);
    // Leaves carry no child list at all, not even an empty one.
    if (!n.leaf) node.nest(CHILDREN, kids);
    return with_kind(101, node);
}

std::vector<bytes> pieces(const Trie &t, uint32_t batch)
{
    std::vector<bytes> out{header_piece(t)};
    // 'batch' must be at least 1, or the index would never advance. The header comes first, then
    // the rules in position order, then the nodes in id order.
    for (uint32_t i = 0; i < t.rules.size(); i += batch) out.push_back(rules_piece(t, i, batch));
    for (const CNode &n : t.nodes) out.push_back(node_piece(t, n));
    return out;
}

// ---- Oracle --------------------------------------------------------------------------------------------

Verdict first_match(const Trie &t, const uint32_t *key)
{
    // 'key' needs one value per compiled dimension, in dim_map order. The position returned counts
    // split halves separately, so it is not an index into the original rule set.
    for (uint32_t p = 0; p < t.rules.size(); p++) {
        const std::vector<Range> &r = t.rules[p].ranges;
        size_t d = 0;
        while (d < r.size() && key[d] >= r[d].low && key[d] <= r[d].high) d++;
        if (d == r.size()) return {p, t.rules[p].action, t.rules[p].log};
    }
    // No match is reported as action 3 without logging; the random rules here only use actions 1
    // and 2.
    return {kNoMatch, 3, 0};
}

// ---- Random rule sets --------------------------------------------------------------------------------------

RuleSet random_rules(std::mt19937 &rng, KeyKind kind, const std::vector<uint16_t> &dims, uint32_t count)
{
    RuleSet set{kind, dims, {}};
    // A few values per dimension that many rules share, so that rules overlap.
    std::vector<std::vector<uint32_t>> pool(dims.size());
    for (size_t d = 0; d < dims.size(); d++) {
        const uint32_t max = field_max(kind, dims[d]);
        pool[d] = {0, max};
        for (int i = 0; i < 6; i++) pool[d].push_back(pick(rng, 0, max));
    }
    for (uint32_t i = 0; i < count; i++) {
        Rule r;
        r.id = 1000 + i;
        r.action = (uint8_t)pick(rng, 1, 2);
        r.log = pick(rng, 0, 4) == 0 ? 1 : 0;
        r.split = pick(rng, 0, 9) == 0;
        for (size_t d = 0; d < dims.size(); d++) {
            const uint32_t max = field_max(kind, dims[d]);
            const uint32_t v = pool[d][pick(rng, 0, (uint32_t)pool[d].size() - 1)];
            const uint32_t w = pick(rng, 0, 99);
            if (w < 30) {
                r.ranges.push_back({0, max});
            } else if (w < 55) {
                r.ranges.push_back({v, v});
            } else if (w < 80 && max > 0xFF) {
                const uint32_t bits = (uint32_t)std::log2((double)max + 1);
                const uint32_t keep = pick(rng, 1, bits);
                // Keeps the top 'keep' bits of the field. For max 0xFFFF and keep 4 the mask is
                // 0xF000, so v 0x1234 becomes 0x1000..0x1FFF. Keeping 32 bits is handled apart
                // because shifting a 32-bit value by 32 is undefined.
                const uint32_t mask = keep >= 32 ? max : max & ~(max >> keep);
                r.ranges.push_back({v & mask, (v & mask) | (max & ~mask)});
            } else {
                uint32_t a = v, b = pick(rng, 0, max);
                r.ranges.push_back({std::min(a, b), std::max(a, b)});
            }
        }
        set.rules.push_back(r);
    }
    return set;
}

RuleSet five_tuple_rules(std::mt19937 &rng, uint32_t count)
{
    // As access lists run: mostly host and subnet prefixes, few wildcards;
    // destination ports exact or open, source ports open.
    RuleSet set{KeyKind::ipv4, {0, 1, 5, 6, 7}, {}};
    auto prefix = [&]() -> Range {
        const uint32_t w = pick(rng, 0, 99);
        // Out of 100 draws, on average 1 is open, 4 are /8 to /15, 15 are /16 to /23, 30 are /24
        // to /31 and 50 are single hosts.
        const uint32_t len = w < 1 ? 0 : w < 5 ? pick(rng, 8, 15) : w < 20 ? pick(rng, 16, 23) : w < 50 ? pick(rng, 24, 31) : 32;
        const uint32_t mask = len == 0 ? 0 : len >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> len);
        const uint32_t base = (uint32_t)rng() & mask;
        return {base, base | ~mask};
    };
    static constexpr uint32_t kPorts[] = {20, 21, 22, 23, 25, 53, 80, 110, 123, 143, 161, 389, 443, 993, 3306, 8080};
    auto port = [&](bool dst) -> Range {
        const uint32_t w = pick(rng, 0, 99);
        if (w < (dst ? 30u : 90u)) return {0, 0xFFFF};
        if (w < (dst ? 80u : 95u)) {
            const uint32_t p = kPorts[pick(rng, 0, 15)];
            return {p, p};
        }
        // Only destination ports get here with w below 90; for a source port w is already 95 or
        // more, so it takes the random run below.
        if (w < 90u) return {1024, 0xFFFF};
        // The highest start is 64511, and 64511 + 1023 = 65534 still fits a port.
        const uint32_t a = pick(rng, 0, 0xFFFF - 1024);
        return {a, a + pick(rng, 0, 1023)};
    };
    for (uint32_t i = 0; i < count; i++) {
        Rule r;
        r.id = 1 + i;
        r.action = (uint8_t)(pick(rng, 0, 3) == 0 ? 2 : 1);
        const uint32_t proto = pick(rng, 0, 9);
        // A braced list is evaluated left to right, so the random draws happen in a fixed order.
        r.ranges = {prefix(), prefix(),
                    proto < 5 ? Range{6, 6} : proto < 9 ? Range{17, 17} : Range{0, 0xFF}, port(false), port(true)};
        set.rules.push_back(r);
    }
    return set;
}

std::vector<std::vector<uint32_t>> edge_keys(std::mt19937 &rng, const RuleSet &set, uint32_t random_keys)
{
    std::vector<std::vector<uint32_t>> keys;
    const size_t nd = set.dims.size();
    for (const Rule &r : set.rules) {
        std::vector<uint32_t> inside(nd);
        for (size_t d = 0; d < nd; d++) inside[d] = pick(rng, r.ranges[d].low, r.ranges[d].high);
        // Moves one dimension at a time to a boundary while the others stay inside the rule, so
        // that dimension alone decides whether this rule matches. Range 10..20 gives 10, 20, 9 and
        // 21.
        for (size_t d = 0; d < nd; d++) {
            const uint32_t max = field_max(set.kind, set.dims[d]);
            std::vector<uint32_t> edge = {r.ranges[d].low, r.ranges[d].high};
            // Neighbours outside the field are left out; low - 1 would wrap at 0.
            if (r.ranges[d].low > 0) edge.push_back(r.ranges[d].low - 1);
            if (r.ranges[d].high < max) edge.push_back(r.ranges[d].high + 1);
            for (uint32_t v : edge) {
                keys.push_back(inside);
                keys.back()[d] = v;
            }
        }
    }
    for (uint32_t i = 0; i < random_keys; i++) {
        std::vector<uint32_t> k(nd);
        for (size_t d = 0; d < nd; d++) k[d] = pick(rng, 0, field_max(set.kind, set.dims[d]));
        keys.push_back(k);
    }
    return keys;
}

}  // namespace sup_acl
