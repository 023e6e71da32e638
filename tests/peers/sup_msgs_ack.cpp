// The supervisor peer's full acknowledgement entries, from their byte layout.
#include "sup_msgs_ack.h"

namespace sup_peer {

// Same entry layout as build_att_ack_req, with the loop and VXLAN blocks taken from the entry.
// With the extra fields at their zero defaults, both builders make the same calls and so the same
// bytes.
bytes build_att_ack_req_ext(const std::vector<ack_entry_ext> &list)
{
    tlv_writer w;
    w.u32(18, uint32_t(list.size()));
    for (const ack_entry_ext &e : list) {
        tlv_writer i;
        i.u32(8, e.local_ifindex).u32(9, e.global_ifindex).u32(23, e.attach_cookie).u16(40, e.flags);
        i.nested(17, counters_array(e.stats));
        if (e.send_pinning) i.u32(41, e.pinned_subgroup).raw(1006, e.backup.data(), 31);
        // The address travels as a number: its first byte most significant.
        uint32_t ip = uint32_t(e.loop_dst_ipv4[0]) << 24 | uint32_t(e.loop_dst_ipv4[1]) << 16 |
                      uint32_t(e.loop_dst_ipv4[2]) << 8 | e.loop_dst_ipv4[3];
        tlv_writer loop;
        loop.u32(1012, e.loop_protocols)
            .raw(1013, e.loop_mac_first.data(), 6)
            .raw(1014, e.loop_mac_last.data(), 6)
            .u16(1015, e.loop_port)
            .u16(1016, e.loop_ip_protocol)
            .u32(1017, ip);
        i.nested(1011, loop);
        tlv_writer vx;
        vx.u32(1020, e.vxlan[0]).u32(1021, e.vxlan[1]).u32(1022, e.vxlan[2]).u32(1023, e.vxlan[3]);
        i.nested(1019, vx);
        w.nested(32, i);
    }
    return w.finish();
}

}   // namespace sup_peer
