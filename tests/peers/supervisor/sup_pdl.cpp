/*
 * Turns a pdl_msg into nested TLV arrays and back. build puts seven fixed-width numbers into an
 * inner array, wraps that as TLV 1 of an outer array and adds the payload length and the payload
 * behind it. parse reads both levels with the same read_all, so a wrong count or length at either
 * level refuses the message. The bytes do not tell the header width: both directions must be given
 * the same one.
 */
#include "sup_pdl.h"

#include <map>

namespace sup_pdl {
namespace {

void put(bytes &b, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; i--) b.push_back(uint8_t(v >> (8 * i)));
}

uint64_t get(const uint8_t *p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v = (v << 8) | p[i];
    return v;
}

// count and body grow together in tlv, and finish puts the count in front as 4 bytes whatever the
// width. At width 16, num(2, 7, 4) adds 00 02 00 04 00 00 00 07.
struct writer {
    int w;
    uint32_t count = 0;
    bytes body;
    void tlv(uint32_t type, const bytes &v)
    {
        put(body, type, w / 8);
        put(body, v.size(), w / 8);
        body.insert(body.end(), v.begin(), v.end());
        count++;
    }
    void num(uint32_t type, uint64_t v, int n)
    {
        bytes b;
        put(b, v, n);
        tlv(type, b);
    }
    bytes finish() const
    {
        bytes out;
        put(out, count, 4);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
};

// The multimap keeps repeated types, which lets num refuse a number that occurs twice. TLVs read
// before a failure stay in 'out'.
bool read_all(const bytes &a, int w, std::multimap<uint32_t, bytes> *out, std::string *why)
{
    const int h = w / 8;
    if (a.size() < 4) {
        if (why) *why = "shorter than the count";
        return false;
    }
    uint32_t count = uint32_t(get(a.data(), 4));
    size_t at = 4;
    for (uint32_t i = 0; i < count; i++) {
        if (at + 2 * h > a.size()) {
            if (why) *why = "header past the end";
            return false;
        }
        uint32_t type = uint32_t(get(&a[at], h)), len = uint32_t(get(&a[at + h], h));
        at += 2 * h;
        if (at + len > a.size()) {
            if (why) *why = "value past the end";
            return false;
        }
        out->emplace(type, bytes(a.begin() + at, a.begin() + at + len));
        at += len;
    }
    if (at != a.size()) {
        if (why) *why = "bytes behind the last TLV";
        return false;
    }
    return true;
}

bool num(const std::multimap<uint32_t, bytes> &t, uint32_t type, int n, uint64_t *v, std::string *why)
{
    auto it = t.find(type);
    if (it == t.end() || it->second.size() != size_t(n) || t.count(type) != 1) {
        if (why) *why = "TLV " + std::to_string(type) + " missing or not " + std::to_string(n) + " bytes";
        return false;
    }
    *v = get(it->second.data(), n);
    return true;
}

}  // namespace

bytes build(const pdl_msg &m, int width)
{
    writer h{width, 0, {}};
    h.num(1, m.version, 4);
    h.num(2, m.word2, 4);
    h.num(3, m.opcode, 4);
    h.num(4, m.user, 4);
    h.num(5, m.session, 8);
    h.num(6, m.policy, 8);
    h.num(7, m.node, 8);
    writer top{width, 0, {}};
    top.tlv(1, h.finish());
    // Any negative length but -2 sends the payload's real size; one from 0 up goes out as given,
    // so a message can declare a length its payload does not have.
    if (m.payload_len != -2) top.num(2, m.payload_len >= 0 ? uint64_t(m.payload_len) : m.payload.size(), 4);
    if (m.with_payload) top.tlv(3, m.payload);
    if (m.payload_twice) top.tlv(3, m.extra);
    return top.finish();
}

bool parse(const bytes &a, int width, pdl_msg *out, std::string *why)
{
    std::multimap<uint32_t, bytes> top, hdr;
    if (!read_all(a, width, &top, why)) return false;
    auto it = top.find(1);
    if (it == top.end() || !read_all(it->second, width, &hdr, why)) {
        if (why && it == top.end()) *why = "no header";
        return false;
    }
    uint64_t v[7];
    const int widths[7] = {4, 4, 4, 4, 8, 8, 8};
    for (int i = 0; i < 7; i++)
        if (!num(hdr, uint32_t(i + 1), widths[i], &v[i], why)) return false;
    *out = pdl_msg{};
    out->version = uint32_t(v[0]);
    out->word2 = uint32_t(v[1]);
    out->opcode = uint32_t(v[2]);
    out->user = uint32_t(v[3]);
    out->session = v[4];
    out->policy = v[5];
    out->node = v[6];
    uint64_t len = 0;
    // A failure from here on leaves the header fields in 'out'; an earlier one leaves 'out'
    // untouched.
    if (!num(top, 2, 4, &len, why)) return false;
    out->payload_len = int64_t(len);
    auto p = top.find(3);
    if (p != top.end()) out->payload = p->second;
    out->with_payload = p != top.end();
    // A missing payload TLV counts as an empty payload, so such a message passes when its length
    // TLV says 0.
    if (out->payload.size() != len) {
        if (why) *why = "payload length differs from the payload";
        return false;
    }
    return true;
}

}  // namespace sup_pdl
