// PLACEHOLDERS for the port ingress stage and the replica check, until they
// are built: the check passes (or gives what a test set) and the stage lets
// every frame go on.
#include <atomic>

#include "kr_placeholders.h"
#include "krsched.h"
#include "krsched_neighbours.h"

namespace {
std::atomic<uint32_t> check_result{0};
}  // namespace

void kr_pipeline_placeholder_set_check_result(uint32_t result) { check_result.store(result, std::memory_order_relaxed); }

uint32_t kr_parse_n_check_packet(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_parse_n_check_packet");
    return check_result.load(std::memory_order_relaxed);
}

uint32_t kr_port_ingress_stage(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_port_ingress_stage");
    return KR_STAGE_CONTINUE;
}

uint32_t kr_port_ingress_list_stage(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_port_ingress_list_stage");
    return 0;
}
