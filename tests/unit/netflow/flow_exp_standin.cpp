/*
 * Answers the agent calls the exporter library makes from one global record, runtime: a test
 * presets the results there, and the calls add what was sent and keep the counts of descriptors
 * and buffers still out.
 */
#include "flow_exp_standin.h"

#include <cstdlib>
#include <cstring>

#include "flow_neighbours.h"
#include "kr_upacket.h"

namespace netflow_test {
runtime_standin runtime;
}
using netflow_test::runtime;

int kr_agent_send_notification(uint32_t opcode, uint32_t dsap, const void *payload, uint32_t length, uint32_t node)
{
    const auto *p = static_cast<const uint8_t *>(payload);
    // The payload is copied, so the sent record stays whole after the caller releases its packet
    // buffer.
    runtime.sent.push_back({opcode, dsap, node, std::vector<uint8_t>(p, p + length)});
    return runtime.answer;
}

kr_upacket_t *kr_alloc_upacket(void)
{
    if (runtime.refuse_paks) return nullptr;
    runtime.paks_out++;
    auto *pak = static_cast<kr_upacket_t *>(calloc(1, sizeof(kr_upacket_t)));
    pak->refcount = 1;
    return pak;
}

void kr_free_upacket(kr_upacket_t *pak)
{
    if (pak == nullptr) return;
    runtime.paks_out--;
    free(pak);
}

uint8_t *kr_platform_alloc_packet(uint32_t size)
{
    runtime.buffers_out++;
    return static_cast<uint8_t *>(calloc(1, size));
}

void kr_platform_free_packet(uint8_t *buffer)
{
    if (buffer == nullptr) return;
    runtime.buffers_out--;
    free(buffer);
}

int kr_nf_get_card_number(uint32_t *card)
{
    *card = runtime.card_status == 0 ? runtime.card : 0;
    return runtime.card_status;
}
