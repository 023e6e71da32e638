// The frames the data path injects into the switch, as the switch gets them:
// the host around the data path (rq9v and its helper world), a list hook in
// the data path's place that records every frame entering it, and the
// agent's layer-2 device port at LTL 16, from which injected frames enter.
// Start it after dp_start and stop it before dp_stop.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "dravik.h"
#include "kr_host_ports.h"
#include "rq9v.h"
#include "unit/helper_world.h"
#include "unit/host_env.h"
#include "vmksim.h"
#include "vmksim_port.h"

namespace overlay_test {

struct Injected {
    vmk_PortID port;
    std::vector<uint8_t> frame;
    uint16_t vlan;
};

class InjectCapture {
public:
    void start()
    {
        ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
        ASSERT_EQ(wyr_unregister_switch_hooks(), 0);
        ASSERT_EQ(wyr_register_switch_hooks(recording()), 0);
        device_ = dp_test::host_port(VMKSIM_PORT_VNIC, "l2arp");
        ASSERT_NE(device_, 0u);
        kr_veth_plessor_entry_t &r = kr_veth_plessor_table[KR_VETH_PLESSOR_PORTS - 1];
        saved_ = r;
        r.port_id = device_;
        r.ltl = 16;
        r.in_use = 1;
        take(0);
    }
    void stop()
    {
        EXPECT_TRUE(dp_test::helper_world_drained());
        kr_veth_plessor_table[KR_VETH_PLESSOR_PORTS - 1] = saved_;
        dp_test::host_stop();
        std::lock_guard<std::mutex> g(mutex());
        got().clear();
    }
    // The frames that entered since the last look, once 'n' have come (or
    // five seconds passed) and the helper world holds no more.
    static std::vector<Injected> take(size_t n)
    {
        dp_test::helper_world_delivered([n] {
            std::lock_guard<std::mutex> g(mutex());
            return got().size() >= n;
        });
        std::lock_guard<std::mutex> g(mutex());
        std::vector<Injected> out;
        out.swap(got());
        return out;
    }
    vmk_PortID device() const { return device_; }

private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<Injected> &got()
    {
        static std::vector<Injected> v;
        return v;
    }
    static int rec_list(uint32_t port, void *list, uint32_t)
    {
        std::lock_guard<std::mutex> g(mutex());
        while (vmk_PktHandle *pkt = vmk_PktListPopFirstPkt(static_cast<vmk_PktList>(list))) {
            Injected q{port, std::vector<uint8_t>(vmk_PktFrameLenGet(pkt)), vmk_PktVlanIDGet(pkt)};
            vmk_PktCopyBytesOut(q.frame.data(), (uint32_t)q.frame.size(), 0, pkt);
            got().push_back(std::move(q));
            vmk_PktRelease(pkt);
        }
        return 0;
    }
    static int rec_switch(uint32_t, wyr_switch_rec_t *) { return 0; }
    static int rec_port(uint32_t, wyr_port_state_t *) { return 0; }
    static uint32_t rec_max(int32_t) { return 0; }
    static const wyr_switch_hooks_t *recording()
    {
        static const wyr_switch_hooks_t hooks = {nullptr, rec_switch, nullptr, rec_port, nullptr, nullptr,
                                                 nullptr, nullptr,    rec_list, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr,    nullptr,  rec_max};
        return &hooks;
    }
    vmk_PortID device_ = 0;
    kr_veth_plessor_entry_t saved_{};
};

}  // namespace overlay_test
