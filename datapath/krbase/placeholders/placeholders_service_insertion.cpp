// PLACEHOLDERS for the service insertion data path's parts not built yet:
// the segmentation and list stage, the layer-3 service interfaces, and the
// flow manager's clearing. One section each; whoever builds a section
// deletes it whole.
#include "kr_placeholders.h"

#include "krpacket.h"
#include "kr_platform_pkt.h"
#include "krsdp_neighbours.h"
#include "krsdptun.h"

// ---- Layer-3 service interfaces ------------------------------------------------------------------------
// No interface exists. Starts succeed unless a test sets a negative result;
// a test names the VLAN (ARP) or the address (host order) that stands for an
// interface's as the result of the matches.
void kr_l3vnservice_detach_notify(uint32_t ltl)
{
    kr_placeholder_call("kr_l3vnservice_detach_notify", std::to_string(ltl).c_str());
}
int kr_l3vnservice_match_arp(kr_packet_ctx_t *ctx)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_l3vnservice_match_arp");
    const int64_t vlan = kr_placeholder_result("kr_l3vnservice_match_arp", 0);
    return ctx != nullptr && ctx->vlan != 0 && ctx->vlan == vlan ? 1 : 0;
}
bool kr_l3vnservice_match_ip(uint32_t address)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_l3vnservice_match_ip");
    const int64_t ip = kr_placeholder_result("kr_l3vnservice_match_ip", -1);
    return ip >= 0 && address == (uint32_t)ip;
}
int kr_vns_sdp_l3_init(void) { return (int)kr_placeholder_call("kr_vns_sdp_l3_init"); }
void kr_vns_sdp_l3_exit(void) { kr_placeholder_call("kr_vns_sdp_l3_exit"); }
int kr_vns_sdp_l3_handle_icmp_too_big(kr_packet_ctx_t *)
{
    return (int)kr_placeholder_fail("kr_vns_sdp_l3_handle_icmp_too_big", -1);
}
// ---- End of layer-3 service interfaces ----------------------------------------------------------------
