// PLACEHOLDER for IP snooping and address tracking, until it is built: the
// ARP stage that the scheduler's start registers as stage 1 goes on.
#include <atomic>

#include "kr_placeholders.h"
#include "krsched.h"
#include "krsched_neighbours.h"

uint32_t kr_arp_input(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_arp_input");
    return KR_STAGE_CONTINUE;
}

// The ARP table of a bridge domain, made and released with the domain.
int kr_arp_bd_in_init(uint32_t hwbd)
{
    return (int)kr_placeholder_call("kr_arp_bd_in_init", std::to_string(hwbd).c_str());
}

int kr_arp_bd_in_exit(uint32_t hwbd, uint32_t exiting)
{
    std::string detail = std::to_string(hwbd) + " " + std::to_string(exiting);
    return (int)kr_placeholder_call("kr_arp_bd_in_exit", detail.c_str());
}

#include "krcontrol_neighbours.h"

void kr_ipdb_attach_notify(const uint8_t *record)
{
    kr_placeholder_call("kr_ipdb_attach_notify", record != nullptr ? std::to_string(record[0]).c_str() : "null");
}
