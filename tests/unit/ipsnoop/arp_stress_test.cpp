// The ARP cache under threads: resolves, learning, listing and aging in a
// bridge domain while another thread destroys and creates it again. The
// domain's lock, held around every use of its table, keeps the table from
// being freed under them. Carries the label "threads".
#include <atomic>
#include <thread>

#include "ipsnoop_test_util.h"
#include "krarp.h"

namespace {

using namespace snoop_test;

constexpr uint32_t kVm = 49;
constexpr uint16_t kVlan = 10;

class ArpStress : public Snoop {};

TEST_F(ArpStress, ResolvesWhileTheBridgeDomainComesAndGoes)
{
    memcpy(port(kVm)->mac, mac_of(49).data(), 6);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> calls{0};
    auto worker = [&](uint32_t seed) {
        uint8_t mac[6];
        const Mac learnt = mac_of(seed);
        while (!stop.load(std::memory_order_relaxed)) {
            for (uint32_t i = 1; i <= 16; i++) {
                const uint32_t ip = ip4(10, 0, (uint8_t)seed, (uint8_t)i);
                (void)kr_arp_resolve(kVm, 0, kVlan, ip, mac);
                kr_arp_in_learn(kr_vlan_live_hwbd(kVlan), ip, learnt.data());
                uint8_t prev[4] = {}, rec[KR_ARP_ENTRY_INFO_SIZE];
                (void)kr_arp_get_next_entry(kr_vlan_live_hwbd(kVlan), prev, rec);
            }
            (void)kr_arp_age(KR_ARP_AGE_ALL_BDS);
            calls.fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::thread a(worker, 1), b(worker, 2);
    for (int round = 0; round < 5000 && (round < 150 || calls.load() < 10); round++) {
        const uint32_t bd = vlan_bd(kVlan);
        ASSERT_NE(bd, 0u);
        std::this_thread::yield();
        uint32_t destroyer = KR_BD_CREATOR_AGENT;
        kr_bd_destroy(bd, &destroyer, 0);
        bds_.clear();
    }
    stop.store(true);
    a.join();
    b.join();
    EXPECT_GT(calls.load(), 0u);
}

}  // namespace
