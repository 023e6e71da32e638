// The supervisor peer's TLV arrays.
#include "sup_tlv.h"

namespace sup_peer {

namespace {

// Appends the low 'n' bytes of 'v', highest first: 0x1234 with n = 2 pushes 0x12, then 0x34.
void be(bytes &b, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; i--) b.push_back(uint8_t(v >> (8 * i)));
}

uint64_t be_get(const bytes &b)
{
    uint64_t v = 0;
    for (uint8_t c : b) v = (v << 8) | c;
    return v;
}

}   // namespace

tlv_writer &tlv_writer::raw(uint16_t type, const void *value, size_t n)
{
    be(body_, type, 2);
    // A value may hold at most 65535 bytes, the most a 16-bit length can state.
    be(body_, n, 2);
    const uint8_t *p = static_cast<const uint8_t *>(value);
    body_.insert(body_.end(), p, p + n);
    // Counts TLVs, not bytes; a nested array adds one here however many it holds.
    count_++;
    return *this;
}

tlv_writer &tlv_writer::u8(uint16_t type, uint8_t v)
{
    return raw(type, &v, 1);
}

tlv_writer &tlv_writer::u16(uint16_t type, uint16_t v)
{
    bytes b;
    be(b, v, 2);
    return raw(type, b.data(), b.size());
}

tlv_writer &tlv_writer::u32(uint16_t type, uint32_t v)
{
    bytes b;
    be(b, v, 4);
    return raw(type, b.data(), b.size());
}

tlv_writer &tlv_writer::u64(uint16_t type, uint64_t v)
{
    bytes b;
    be(b, v, 8);
    return raw(type, b.data(), b.size());
}

tlv_writer &tlv_writer::le32(uint16_t type, uint32_t v)
{
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return raw(type, b, 4);
}

tlv_writer &tlv_writer::text(uint16_t type, const std::string &s, size_t size)
{
    bytes b(size, 0);
    // A longer text is cut, and one of exactly 'size' bytes leaves no zero at its end.
    for (size_t i = 0; i < s.size() && i < size; i++) b[i] = uint8_t(s[i]);
    return raw(type, b.data(), b.size());
}

tlv_writer &tlv_writer::byte_list(uint16_t type, const uint8_t *v, size_t n)
{
    for (size_t i = 0; i < n; i++) u8(type, v[i]);
    return *this;
}

tlv_writer &tlv_writer::nested(uint16_t type, const tlv_writer &inner)
{
    // Copies 'inner' as it stands now, its count included, so fields added to it later are not
    // carried.
    bytes b = inner.finish();
    return raw(type, b.data(), b.size());
}

bytes tlv_writer::finish() const
{
    bytes out;
    // The count is known last but travels first, which is why the body is kept apart; an empty
    // writer gives four zero bytes.
    be(out, count_, 4);
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
}

bool tlv_parse(const bytes &a, std::vector<tlv> *out)
{
    out->clear();
    if (a.size() < 4) return false;
    uint64_t count = be_get(bytes(a.begin(), a.begin() + 4));
    size_t pos = 4;
    for (uint64_t i = 0; i < count; i++) {
        // 'pos' stays within the array, so the subtraction cannot wrap, and an oversized count
        // ends here once the bytes run out.
        if (a.size() - pos < 4) return false;
        uint16_t type = uint16_t((a[pos] << 8) | a[pos + 1]);
        size_t len = size_t((a[pos + 2] << 8) | a[pos + 3]);
        pos += 4;
        if (a.size() - pos < len) return false;
        out->push_back({type, bytes(a.begin() + pos, a.begin() + pos + len)});
        pos += len;
    }
    // Bytes left over after the last counted TLV make the array invalid, though 'out' keeps what
    // was read.
    return pos == a.size();
}

bool tlv_view::load(const bytes &a)
{
    return tlv_parse(a, &items_);
}

std::vector<uint16_t> tlv_view::types() const
{
    std::vector<uint16_t> t;
    for (const tlv &i : items_) t.push_back(i.type);
    return t;
}

const bytes *tlv_view::get_any(uint16_t type) const
{
    // The pointer leads into items_, so it holds until the next load or the end of the view.
    for (const tlv &i : items_)
        if (i.type == type) return &i.value;
    return nullptr;
}

const bytes *tlv_view::get(uint16_t type, size_t n) const
{
    const bytes *v = get_any(type);
    // Just the first TLV of the type is tried; a later one of the right size does not make up for
    // it.
    return v != nullptr && v->size() == n ? v : nullptr;
}

std::vector<const bytes *> tlv_view::all(uint16_t type) const
{
    std::vector<const bytes *> v;
    for (const tlv &i : items_)
        if (i.type == type) v.push_back(&i.value);
    return v;
}

bool tlv_view::u8(uint16_t type, uint8_t *v) const
{
    const bytes *b = get(type, 1);
    // '*v' keeps its old value when the field is absent or of another size.
    if (b != nullptr) *v = (*b)[0];
    return b != nullptr;
}

bool tlv_view::u16(uint16_t type, uint16_t *v) const
{
    const bytes *b = get(type, 2);
    if (b != nullptr) *v = uint16_t(be_get(*b));
    return b != nullptr;
}

bool tlv_view::u32(uint16_t type, uint32_t *v) const
{
    const bytes *b = get(type, 4);
    if (b != nullptr) *v = uint32_t(be_get(*b));
    return b != nullptr;
}

bool tlv_view::u64(uint16_t type, uint64_t *v) const
{
    const bytes *b = get(type, 8);
    if (b != nullptr) *v = be_get(*b);
    return b != nullptr;
}

bool tlv_view::le32(uint16_t type, uint32_t *v) const
{
    const bytes *b = get(type, 4);
    // The casts come before the shifts, because a byte would otherwise shift as a signed int; 01
    // 02 00 00 reads as 513.
    if (b != nullptr) *v = uint32_t((*b)[0]) | uint32_t((*b)[1]) << 8 | uint32_t((*b)[2]) << 16 | uint32_t((*b)[3]) << 24;
    return b != nullptr;
}

}   // namespace sup_peer
