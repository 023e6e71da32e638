// What the control-packet tests share: the frames the data path injects
// into the host switch, recorded as the switch gets them (the service port,
// LTL 6, and a layer-3 service interface each have a host port), the
// layer-3 module with one interface whose VLAN knows the layer-3 nodes'
// addresses, and a reading of each frame written from the byte layouts: the
// outer head (a bridge-domain frame's head cut off), the lanyx header's
// version and type, and the bodies behind the header.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_l3_module.h"
#include "dravik_inject.h"
#include "krbd.h"
#include "krl2table.h"
#include "krporttable.h"
#include "krsdp_vsn.h"
#include "krsdptun.h"
#include "sdp_test_util.h"
#include "unit/overlay/inject_capture.h"

namespace lanyx_ctrl {

using sdp_test::Bytes;
using sdp_test::Mac;

constexpr uint32_t kIntf = 520;           // the layer-3 service interface
constexpr uint16_t kIntfVlan = 2000;
constexpr uint32_t kIntfIp = 0x0A140001;  // 10.20.0.1
const Mac kNextHop = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const Mac kIntfMac = {0x02, 0x00, 0x00, 0x00, 0x02, 0x08};
const Mac kServiceMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x06};

// One control frame as it entered the switch.
struct Sent {
    uint32_t ltl = 0;       // the port it entered from: 6 or the interface
    uint16_t vlan = 0;      // its VLAN (3972 for a bridge-domain frame)
    uint16_t hwbd = 0;      // a bridge-domain frame's bridge domain, else 0
    bool layer3 = false;
    Bytes wire;             // the frame without a bridge-domain frame's head
    uint32_t at = 0;        // where the lanyx header starts
    uint8_t version() const { return wire.size() > at ? wire[at] & 7 : 0xFF; }
    // Byte 1 in versions 0 and 1; version 2 has it in bits 0-5 of byte 4.
    uint8_t type() const
    {
        if (version() == 2) return wire.size() > at + 4 ? wire[at + 4] & 0x3F : 0xFF;
        return wire.size() > at + 1 ? wire[at + 1] : 0xFF;
    }
    Mac dmac() const { return {wire[0], wire[1], wire[2], wire[3], wire[4], wire[5]}; }
    uint32_t ip_dst() const { return layer3 ? kr_get_be32(&wire[30]) : 0; }
    // The bytes behind a header of 'header' bytes, 'n' of them.
    Bytes body(uint32_t header, uint32_t n) const
    {
        const uint32_t from = at + header;
        if (from + n > wire.size()) return {};
        return Bytes(wire.begin() + from, wire.begin() + from + n);
    }
};

// The extension bytes of a version-1 header by type, from its table.
inline uint32_t v1_header_len(uint8_t type)
{
    static const uint32_t ext[10] = {0, 32, 32, 0, 8, 24, 24, 0, 0, 32};
    return 20 + (type < 10 ? ext[type] : 0);
}

class Capture {
public:
    // After the service data path started: host ports for LTL 6 and the
    // interface, the layer-3 module's client for the service data path
    // with its interface, and the interface's VLAN as a bridge domain.
    void start()
    {
        ASSERT_NO_FATAL_FAILURE(capture_.start());
        for (uint32_t i = 0; i < 2; i++) {
            kr_veth_plessor_entry_t &r = kr_veth_plessor_table[KR_VETH_PLESSOR_PORTS - 2 - i];
            saved_[i] = r;
            ports_[i] = dp_test::host_port(VMKSIM_PORT_VNIC, i == 0 ? "sdp" : "l3svc");
            ASSERT_NE(ports_[i], 0u);
            r.port_id = ports_[i];
            r.ltl = i == 0 ? KR_LTL_SDP : kIntf;
            r.in_use = 1;
        }
        for (uint32_t id = 1; id <= KR_L3_MAX_CLIENTS; id++)
            if (kr_l3_table[id].in_use) kr_l3_mod_exit(id);
        kr_next_appid = 0;
        const int id = kr_l3_mod_init(receive, kr_vns_sdp_l3_port);
        ASSERT_GE(id, 1);
        saved_appid_ = kr_vns_sdp_l3_appid;
        kr_vns_sdp_l3_appid = (uint32_t)id;
        kr_bd_info_t info{};
        info.vdc = 1;
        info.vlan = kIntfVlan;
        info.swbd = kIntfVlan;
        info.bd_type = KR_BD_TYPE_VLAN;
        ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &info), 0u);
        intf_bd_ = (uint16_t)kr_vlan_primary_to_hwbd(kIntfVlan);
        ASSERT_NE(intf_bd_, 0);
        kr_port_entry_t *e = port(kIntf);
        ASSERT_NE(e, nullptr);
        memcpy(e->mac, kIntfMac.data(), 6);
        e->native_vlan = e->cp_info.native_vlan = kIntfVlan;
        e->port_mode = e->cp_info.port_mode = KR_PORT_MODE_ACCESS;
        e->cp_info.cbl_state = e->cbl_state = 1;
        e->cp_info.port_state = e->port_state = KR_PORT_STATE_UP;
        if (kr_get_valid_port_entry(KR_LTL_SDP) == nullptr) memcpy(port(KR_LTL_SDP)->mac, kServiceMac.data(), 6);
        const kr_l3_intf_t intf{kIntf, kIntfIp, 0};
        ASSERT_EQ(kr_l3_add_intf((uint32_t)id, &intf), 0);
        started_ = true;
    }
    void stop()
    {
        if (!started_) return;
        started_ = false;
        for (uint32_t i = 0; i < 2; i++) kr_veth_plessor_table[KR_VETH_PLESSOR_PORTS - 2 - i] = saved_[i];
        for (uint32_t id = 1; id <= KR_L3_MAX_CLIENTS; id++)
            if (kr_l3_table[id].in_use) kr_l3_mod_exit(id);
        kr_vns_sdp_l3_appid = saved_appid_;
        capture_.stop();
    }
    // A layer-3 node's address answers at the next hop in the interface's VLAN.
    void l3_reachable(uint32_t ip) const { kr_arp_in_learn(intf_bd_, ip, kNextHop.data()); }

    // The control frames injected since the last look, once 'n' came.
    std::vector<Sent> take(size_t n = 0)
    {
        std::vector<Sent> out;
        for (const overlay_test::Injected &q : overlay_test::InjectCapture::take(n)) {
            Sent s;
            s.ltl = q.port == ports_[0] ? KR_LTL_SDP : q.port == ports_[1] ? kIntf : 0;
            s.vlan = q.vlan;
            s.wire = q.frame;
            if (q.vlan == KR_INJECT_VLAN && q.frame.size() >= KR_INJECT_HDR_LEN + 14) {
                s.hwbd = kr_get_be16(&q.frame[KR_BD_INJECT_HWBD_OFF]);
                s.wire.assign(q.frame.begin() + KR_INJECT_HDR_LEN, q.frame.end());
            }
            const Bytes &w = s.wire;
            s.layer3 = w.size() >= 42 && kr_get_be16(&w[12]) == 0x0800 && w[23] == 17 &&
                       kr_get_be16(&w[36]) == kr_vns_sdp_l3_port;
            const bool snap = w.size() >= 22 && w[14] == 0xAA && w[15] == 0xAA && w[16] == 0x03 &&
                              kr_get_be16(&w[20]) == KR_VNS_LANYX_PID;
            if (!s.layer3 && !snap) continue;   // the ARP cache's requests and the like
            s.at = s.layer3 ? 42 : 22;
            out.push_back(std::move(s));
        }
        return out;
    }
    uint16_t intf_bd() const { return intf_bd_; }

private:
    static int receive(kr_packet_ctx_t *) { return 0; }
    static kr_port_entry_t *port(uint32_t ltl)
    {
        uint8_t type[4];
        kr_put_le32(type, kr_ltl_is_virt(ltl) ? KR_PORT_TYPE_VIRT : KR_PORT_TYPE_PHYS);
        if (kr_get_valid_port_entry(ltl) == nullptr) {
            EXPECT_EQ(kr_create_port(ltl, type), 0) << ltl;
        }
        return kr_get_valid_port_entry(ltl);
    }

    overlay_test::InjectCapture capture_;
    kr_veth_plessor_entry_t saved_[2]{};
    vmk_PortID ports_[2]{};
    uint32_t saved_appid_ = 0;
    uint16_t intf_bd_ = 0;
    bool started_ = false;
};

}  // namespace lanyx_ctrl
