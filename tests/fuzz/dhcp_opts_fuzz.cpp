// libFuzzer target for DHCP messages from outside through option 82 and
// DHCP snooping's validation: the option walk, the insertion on a client's
// frame and the removal on an offer, over the real data path and its parser. A packet, a context or a
// data-path heap block left behind is a finding.
//
// Input: a selector byte, then the bytes. Selector bits 0-1: 0 removal, 1
// insertion, 2 both, 3 the option walk alone over the bytes as a message,
// for the code of bits 2-7 (and the end option).
// Bit 2: the bytes are the whole frame; else they are the DHCP message behind
// an Ethernet, IPv4 and UDP header whose lengths say what bit 3 picks: the
// bytes' own length, or 300 whatever they hold. Bit 4: the validation judges
// the frame first (option 82 switched on for client messages), from the
// client's port, or with bit 5 from an uplink.
#include <cstdint>
#include <cstring>
#include <vector>

#include "dp_fuzz_start.h"
#include "kr_bytes.h"
#include "krdhcps.h"
#include "krdhcps_pkt.h"
#include "kripdb.h"
#include "krpacket.h"
#include "krporttable.h"
#include "vmksim.h"

namespace {

constexpr uint32_t kClient = 60, kUplink = 20;
constexpr size_t kMaxFrame = 2048;

void start()
{
    dp_fuzz_start("dhcp_opts_fuzz", "dhcp");
    if (kr_dhcps_init() != 0 || kr_ipdb_init() != 0) dp_fuzz_fail("DHCP snooping could not start");
    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_VIRT);
    if (kr_create_port(kClient, type) != 0) dp_fuzz_fail("a virtual port could not be made");
    kr_get_ltl_port_entry(kClient)->veth_if_index = 0x1c000040;
    kr_put_le32(type, KR_PORT_TYPE_PHYS);
    if (kr_create_port(kUplink, type) != 0) dp_fuzz_fail("an uplink could not be made");
    const uint8_t on = 1;
    kr_dhcps_enable_global_opt82(0, &on);
}

std::vector<uint8_t> wrap(const uint8_t *msg, size_t n, bool claim_300)
{
    std::vector<uint8_t> f(42 + n);
    const uint8_t eth[14] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 2, 0, 0, 0, 0, 1, 0x08, 0x00};
    memcpy(f.data(), eth, 14);
    const uint16_t udp_len = (uint16_t)(8 + (claim_300 ? 300 : n));
    uint8_t *ip = f.data() + 14;
    ip[0] = 0x45;
    kr_put_be16(ip + 2, (uint16_t)(20 + udp_len));
    ip[8] = 64;
    ip[9] = 17;
    memset(ip + 16, 0xff, 4);
    uint8_t *udp = ip + 20;
    kr_put_be16(udp, 68);
    kr_put_be16(udp + 2, 67);
    kr_put_be16(udp + 4, udp_len);
    memcpy(f.data() + 42, msg, n);
    return f;
}

void frame(uint8_t sel, const uint8_t *data, size_t size)
{
    std::vector<uint8_t> f = (sel & 4) != 0 ? std::vector<uint8_t>(data, data + size) : wrap(data, size, sel & 8);
    if (f.empty() || f.size() > kMaxFrame) return;
    vmk_PktHandle *pkt = vmksim_PktCreate(f.data(), (uint32_t)f.size(), (uint32_t)f.size(), 0);
    if (pkt == nullptr) return;
    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    if (ctx == nullptr) {
        kr_platform_free_packet(pkt);
        return;
    }
    kr_packet_setup_context(ctx, pkt, (sel & 0x20) != 0 ? kUplink : kClient);
    (void)kr_packet_parse_header(ctx, KR_HDR_L2 | KR_HDR_L3 | KR_HDR_L4 | KR_HDR_DHCP);
    ctx->vlan = 10;
    if ((sel & 0x10) != 0) {
        if (f.size() >= 12) memcpy(ctx->smac, f.data() + 6, 6);
        (void)kr_dhcps_snoop_pkt(ctx);
        if (ctx->platform_pkt == nullptr) {
            kr_free_packet(ctx);
            return;
        }
    }
    const uint8_t what = sel & 3;
    if (what == 0 || what == 2) (void)kr_dhcps_remove_opt82_one_pkt(ctx);
    if (what == 1 || what == 2) kr_dhcps_add_opt82_one_pkt(ctx);
    if (ctx->platform_pkt != nullptr) kr_platform_free_packet(ctx->platform_pkt);
    kr_free_packet(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        start();
        started = true;
    }
    if (size < 1) return 0;
    const dp_fuzz_held_t before = dp_fuzz_held();
    const uint8_t sel = data[0];
    if ((sel & 3) == 3) {
        // A copy of exactly the bytes, so that a read past them is seen.
        std::vector<uint8_t> msg(data + 1, data + size);
        for (uint32_t from = 0; from < msg.size(); from += 97)
            (void)kr_dhcps_opt_walk(msg.data(), (uint32_t)msg.size(), from, (uint8_t)(sel >> 2));
    } else {
        frame(sel, data + 1, size - 1);
    }
    dp_fuzz_check_returned(before, "a packet was left alive or freed twice");
    return 0;
}
