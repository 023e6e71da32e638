// libFuzzer target for flow monitoring's session records from the agent
// (operations 188 and 189) with verify and commit, and the build programs
// they carry run by the netflow stages on one TCP segment in at LTL 50 and
// out at LTL 51, over the real data path with flow monitoring started. After
// every input the session is aborted and every monitor force-deleted:
// "netflow" must hold no block more, and every packet and context must be
// back.
//
// Input: records one after another, each a u16 little-endian header (low 15
// bits the length, bit 15 set for operation 189) and the record.
#include <cstdint>
#include <cstring>
#include <memory>

#include "dp_fuzz_start.h"
#include "kr_bytes.h"
#include "krnf_config.h"
#include "krnf_packet.h"
#include "krnf_parser.h"
#include "krpacket.h"
#include "krporttable.h"
#include "vmksim.h"

namespace {

constexpr uint32_t kIn = 50, kOut = 51;

// 10.1.1.1:1234 -> 10.2.2.2:80, SYN-ACK, TOS 0x28, 26 bytes of payload.
const uint8_t kFrame[] = {
    0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01, 0x08, 0x00,                               // Ethernet
    0x45, 0x28, 0, 66, 0, 1, 0, 0, 64, 6, 0, 0, 10, 1, 1, 1, 10, 2, 2, 2,                   // IPv4
    0x04, 0xD2, 0, 80, 0, 0, 0, 0, 0, 0, 0, 0, 0x50, 0x12, 0x20, 0, 0, 0, 0, 0,             // TCP
    't', 't', 't', 't', 't', 't', 't', 't', 't', 't', 't', 't', 't', 't', 't', 't', 't', 't', 't', 't',
    't', 't', 't', 't', 't', 't'};

void one_frame()
{
    vmk_PktHandle *pkt = vmksim_PktCreate(kFrame, sizeof kFrame, sizeof kFrame, 0);
    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    if (ctx == nullptr) dp_fuzz_fail("no packet context");
    kr_packet_setup_context(ctx, pkt, kIn);
    ctx->act_src_ltl = kIn;
    ctx->dest_ltl = kOut;
    kr_port_ingress_netflow(ctx);
    kr_port_egress_netflow(ctx);
    kr_platform_free_packet(ctx->platform_pkt);
    kr_free_packet(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        dp_fuzz_start("nfconf_fuzz", "nfconf");
        if (kr_netflow_init() != 0) dp_fuzz_fail("flow monitoring could not start");
        for (uint32_t ltl : {kIn, kOut}) {
            uint8_t type[4];
            kr_put_le32(type, KR_PORT_TYPE_VIRT);
            if (kr_create_port(ltl, type) != 0) dp_fuzz_fail("no port");
        }
        started = true;
    }
    const uint32_t blocks = kr_netflow_heap->objects;
    const dp_fuzz_held_t held = dp_fuzz_held();
    uint8_t open[8] = {};
    if (kr_nf_ses_open(0, open) != 0) dp_fuzz_fail("no session");
    const uint32_t session = kr_get_le32(open);
    size_t at = 0;
    while (at + 2 <= size) {
        const uint16_t head = (uint16_t)(data[at] | data[at + 1] << 8);
        at += 2;
        uint32_t len = head & 0x7FFF;
        if (len > size - at) len = (uint32_t)(size - at);
        // Each record in a block of exactly its size, as the call copies it in.
        std::unique_ptr<uint8_t[]> rec(new uint8_t[len == 0 ? 1 : len]);
        if (len != 0) memcpy(rec.get(), data + at, len);
        at += len;
        uint32_t count = len;
        if (head & 0x8000)
            kr_nf_del_monitor_from_intf(session, rec.get(), &count);
        else
            kr_nf_add_monitor_config(session, rec.get(), &count);
    }
    if (kr_nf_ses_verify(session) == 0)
        kr_nf_ses_commit(session);
    else
        kr_nf_ses_abort(session);
    one_frame();
    one_frame();
    kr_nf_ses_abort(session);
    for (int guard = 0; guard < 64 && kr_nf_monitor_list[0].head != nullptr; guard++)
        kr_nf_monitor_delete_forced(0, static_cast<kr_nf_mont_t *>(kr_nf_monitor_list[0].head->data));
    if (kr_nf_monitor_list[0].head != nullptr) dp_fuzz_fail("a monitor could not be deleted");
    for (uint32_t ltl : {kIn, kOut})
        for (uint32_t d = 0; d < 2; d++)
            if (kr_nf_policy_entry(0, ltl)->cfg[d][1] != nullptr) dp_fuzz_fail("a policy slot kept its array");
    if (kr_netflow_heap->objects != blocks) dp_fuzz_fail("a block was left in \"netflow\"");
    dp_fuzz_check_returned(held, "a packet was left alive or freed twice");
    return 0;
}
