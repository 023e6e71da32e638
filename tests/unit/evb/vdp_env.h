// VDP over the ECP agent in one process against the recording data path of
// ecp_env: "VDP_Heap" and the store made as the VDP agent makes them, VDP
// registered with ECP, uplink 20 the active relay port (its row enabled),
// every request PDU acknowledged on demand; the expected TLVs written here
// from the protocol's tables, apart from the station's encoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ecp_env.h"
#include "krvdp_api.h"
#include "unit/vdp/vdp_make_vsi.h"

namespace vdp_env {

using ecp_env::bytes;

constexpr uint32_t URP = ecp_env::UPLINK;
constexpr uint32_t SEG = 5000;
constexpr uint32_t LTL = 49;
extern const uint8_t MAC[6];
// The default response-wait time and keep-alive tick.
constexpr uint32_t RWD_US = 17448960;
constexpr uint32_t TICK_US = 10485760;

// The 18-byte manager ID TLV.
bytes mgr_tlv();
// A VSI TLV as the protocol's tables lay it out: 'type', 'status', VSI ID of
// 'seg' and 'mac', filter 'fmt' (4, or 244 with 'ip'), group = 'seg', the
// MAC, the VID word 'vid'.
bytes vsi_tlv(uint8_t type, uint8_t status, uint32_t seg, const uint8_t *mac, uint16_t vid, uint32_t ip = 0,
              uint8_t fmt = 0);
// The organizationally specific TLV for 'seg'/'mac' with 'instance' and 'name'.
bytes org_tlv(uint32_t seg, const uint8_t *mac, const uint8_t *instance, const std::string &name);
std::string hex(const bytes &b);

// The payloads of the request PDUs handed to operation 761, oldest first.
std::vector<bytes> pdus();
// The operation-765 requests: {VSI, URP, segment, VLAN}.
struct prov {
    uint32_t vsi, urp, seg, vlan;
    bool operator==(const prov &o) const = default;
};
std::vector<prov> provisions();

class Vdp : public ecp_env::Ecp {
protected:
    void SetUp() override;
    void TearDown() override;
    // Acknowledges every queued request as the bridge behind its uplink does,
    // so that all go out.
    void drain();
    // A PDU from the bridge on 'ltl': the manager ID and 'tlvs', through ECP.
    void from_bridge(const bytes &tlvs, uint32_t ltl = URP);
    vdp_vsi_t *vsi(uint32_t ltl = LTL, uint32_t seg = SEG, const uint8_t *mac = MAC, const char *name = "");
    // Associates 'v' (its associate sent, answered clean with 'vid'): WAIT_SYS_CMD.
    void associate(vdp_vsi_t *v, uint16_t vid);
    vdp_store_t *store_ = nullptr;
    uint16_t rx_seq_ = 100;
};

}  // namespace vdp_env
