// The flow definitions, masters, templates and builds that a supervisor
// downloads to a flow monitor, encoded from the peer's own reading of their
// TLV layouts (16-bit headers, every number big-endian), sharing nothing
// with the agent's codecs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sup_tlv.h"

namespace sup_flowdef {

using sup_peer::bytes;

struct field {
    uint32_t id = 0, type = 0, size = 0, offset = 0, param = 0;
};

// A list head: id, flags, capacity; the element count is the entries'.
struct field_list {
    uint32_t id = 0;
    uint16_t flags = 0;
    uint32_t capacity = 0;
    std::vector<field> fields;
};

struct alternate {
    field_list source, destination;
};

struct group {
    uint32_t id = 0;
    uint16_t flags = 0;
    uint32_t capacity = 0;
    std::vector<alternate> alts;
};

struct templ {
    std::string name;
    std::optional<field_list> internal;
    std::optional<group> propagated_alts, alts;
};

struct master {
    uint32_t id = 0;
    std::string client_name, name, desc;
    uint32_t properties = 0, record_size = 0, config_flags = 0, trace_flags = 0;
    field_list fields;
};

struct definition {
    // Key offset, keys, non-keys, internal, key size, non-key size,
    // internal size, record size, table width.
    std::array<uint32_t, 9> words{};
    field_list fields;
};

struct command {
    uint32_t opcode = 0, offset = 0, size = 0, param = 0;
};

// 'code_size' bytes of code; the instructions sent are its whole 16-byte part.
struct program {
    std::vector<command> code;
    uint32_t code_size = 0;
};

struct build {
    std::array<program, 6> input, output;   // layer 2, MPLS, 3; FIRST before LAST
    uint32_t word_p = 0;
};

// Each a whole TLV array (count word first).
bytes encode_field(const field &f);
bytes encode_field_list(const field_list &l);
bytes encode_alternate(const alternate &a);
bytes encode_group(const group &g);
bytes encode_template(const templ &t);
bytes encode_master(const master &m);
bytes encode_definition(const definition &d);
bytes encode_program(const program &p);
bytes encode_build(const build &b);

}  // namespace sup_flowdef
