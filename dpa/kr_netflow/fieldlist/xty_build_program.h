// Build programs as the agent and the data path both hold them: a program is
// the code of consecutive 16-byte build commands that fills a flow record
// from a packet. Also the size of a program's serialised record and the names
// of cache types, directions and traffic types that both sides print.
// Locking: none; the names are constant.
#pragma once

#include <cstdint>

// One build command: four u32 in this order, 16 bytes, little-endian in the
// code as it travels and as it is kept.
struct xty_build_cmd_st {
    uint32_t opcode;
    uint32_t offset;   // where in the flow record the command writes
    uint32_t size;     // bytes it writes
    uint32_t param;
};
constexpr uint32_t XTY_BUILD_CMD_SIZE = 16;

// One program: 'code_size' bytes of commands, kept as they travel; code is
// null for an empty program (an empty program read by the data path has a
// block of 0 bytes).
struct xty_build_program_st {
    uint8_t *code;
    uint32_t code_size;
};

// The length of the program's serialised record: its code size plus the
// 8-byte header; 0 for a null program.
uint32_t kr_nf_xty_build_program_serialized_len(const xty_build_program_st *program);

// Cache types: 0 "INVALID", 1 "normal", 2 "permanent", 3 "immediate",
// 4 "workspace", 5 "MAX"; "INVALID" above 5.
const char *kr_nf_cache_type_to_string(uint32_t type);

// "INPUT" for 0, "OUTPUT" for 1, "INVALID" otherwise.
const char *kr_nf_xty_direction_get_name(uint32_t direction);

// "IPV4", "IPV6", "MPLS", "L2" for 1 to 4; "INVALID" otherwise.
const char *kr_nf_xty_traffic_type_get_name(int32_t traffic_type);
