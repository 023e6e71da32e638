// The supervisor peer's policy-download messages: the request and response
// record as a TLV array with 16-bit or 32-bit headers (big-endian count,
// types, lengths and numbers), written from the wire layout alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sup_pdl {

using bytes = std::vector<uint8_t>;

struct pdl_msg {
    uint32_t version = 1, word2 = 0, opcode = 0, user = 0;
    uint64_t session = 0, policy = 0, node = 0;
    bytes payload;
    // The payload-length TLV: the payload's size unless set; -2 leaves it out.
    int64_t payload_len = -1;
    bool with_payload = true;   // false leaves the payload TLV out
    bool payload_twice = false; // a second payload TLV of 'extra'
    bytes extra;
};

// width 16 or 32.
bytes build(const pdl_msg &m, int width);
// Reads a message whose counts and lengths match exactly; false with the
// reason otherwise. 'payload_len' receives the length TLV's value.
bool parse(const bytes &a, int width, pdl_msg *out, std::string *why = nullptr);

}  // namespace sup_pdl
