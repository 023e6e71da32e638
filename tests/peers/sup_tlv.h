// The supervisor peer's own TLV arrays (16-bit headers, big-endian count,
// types and lengths), written from the wire layout without the module's
// engine, so that the two cannot share a mistake.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sup_peer {

using bytes = std::vector<uint8_t>;

// Builds one array, TLV by TLV.
class tlv_writer {
public:
    tlv_writer &u8(uint16_t type, uint8_t v);
    tlv_writer &u16(uint16_t type, uint16_t v);
    tlv_writer &u32(uint16_t type, uint32_t v);
    tlv_writer &u64(uint16_t type, uint64_t v);
    // A u32 whose four bytes travel least significant first.
    tlv_writer &le32(uint16_t type, uint32_t v);
    tlv_writer &raw(uint16_t type, const void *value, size_t n);
    // A text in a field of 'size' bytes, zero-padded.
    tlv_writer &text(uint16_t type, const std::string &s, size_t size);
    // One TLV per byte.
    tlv_writer &byte_list(uint16_t type, const uint8_t *v, size_t n);
    tlv_writer &nested(uint16_t type, const tlv_writer &inner);
    bytes finish() const;

private:
    uint32_t count_ = 0;
    bytes body_;
};

struct tlv {
    uint16_t type;
    bytes value;
};

// Reads an array whose every length lies within 'a' and whose count matches
// its TLVs exactly; false for anything else.
bool tlv_parse(const bytes &a, std::vector<tlv> *out);

// Readers of one parsed array, by type.
class tlv_view {
public:
    bool load(const bytes &a);
    const std::vector<tlv> &items() const { return items_; }
    std::vector<uint16_t> types() const;
    // The first TLV of 'type' of exactly 'n' bytes, or null.
    const bytes *get(uint16_t type, size_t n) const;
    const bytes *get_any(uint16_t type) const;
    std::vector<const bytes *> all(uint16_t type) const;
    bool u8(uint16_t type, uint8_t *v) const;
    bool u16(uint16_t type, uint16_t *v) const;
    bool u32(uint16_t type, uint32_t *v) const;
    bool u64(uint16_t type, uint64_t *v) const;
    bool le32(uint16_t type, uint32_t *v) const;

private:
    std::vector<tlv> items_;
};

}   // namespace sup_peer
