// Build programs' serialised size and the names both sides print.
#include "xty_build_program.h"

#include <array>

namespace {

constexpr uint32_t kProgramHeader = 8;   // tag and code size

constexpr std::array<const char *, 6> kCacheTypes = {"INVALID", "normal", "permanent", "immediate", "workspace", "MAX"};
constexpr std::array<const char *, 2> kDirections = {"INPUT", "OUTPUT"};
constexpr std::array<const char *, 4> kTrafficTypes = {"IPV4", "IPV6", "MPLS", "L2"};
constexpr const char *kInvalid = "INVALID";

}  // namespace

uint32_t kr_nf_xty_build_program_serialized_len(const xty_build_program_st *program)
{
    // Three commands of 16 bytes make 48 bytes of code and a record of 56. An empty program still
    // takes the 8 bytes of its header.
    return program == nullptr ? 0 : program->code_size + kProgramHeader;
}

// The table's own size is the bound, so 5 still gives "MAX" and 6 is the first value to fall back.
const char *kr_nf_cache_type_to_string(uint32_t type) { return type < kCacheTypes.size() ? kCacheTypes[type] : kInvalid; }

const char *kr_nf_xty_direction_get_name(uint32_t direction)
{
    return direction < kDirections.size() ? kDirections[direction] : kInvalid;
}

const char *kr_nf_xty_traffic_type_get_name(int32_t traffic_type)
{
    // Codes start at 1, so 4 reads index 3, "L2". The signed test turns away 0 and negative values
    // before the cast could make a huge index of them.
    return traffic_type >= 1 && traffic_type <= 4 ? kTrafficTypes[static_cast<uint32_t>(traffic_type) - 1] : kInvalid;
}
