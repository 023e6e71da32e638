// The configuration cache in corvald on a running host, driven by two
// supervisor test peers: the master's insertion end applies its cache to the
// data path (a switch-wide setting it did not re-send goes back to its
// default), the slave's insertion end leaves the data path as it is.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sup_host.h"

namespace {

using suptest::sup_host;
using sup_link::sup_session;

const sup_link::mac_t MASTER = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const sup_link::mac_t SLAVE = {0x00, 0x50, 0x56, 0x0b, 0x00, 0x02};

// The data path's global MAC aging time (operation 14 sets it, 13 reads it
// through any bridge domain).
void set_aging(uint32_t seconds)
{
    uint8_t w[4];
    kr_put_le32(w, seconds);
    ASSERT_EQ(kr_dpa_call_indirect1(14, 0, 2, w, 4, nullptr), 0);
}

int64_t aging()
{
    for (uint32_t bd = 0; bd < 64; bd++) {
        uint8_t w[4] = {};
        if (kr_dpa_call_indirect1(13, bd, 1, w, 4, nullptr) == 0) return kr_get_le32(w);
    }
    return -1;
}

std::optional<sup_peer::heartbeat_resp> beat(sup_host &h, sup_session &s)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return h.heartbeat(s);
}

TEST(CacheHost, MasterInsertionAppliesAndTheSlavesDoesNot)
{
    sup_host h;
    ASSERT_TRUE(h.ready());
    sup_session &m = h.add_peer(MASTER, 0x0601, 1);
    sup_session &s = h.add_peer(SLAVE, 0x0701, 2);
    m.set_peer_link(1);
    s.set_peer_link(1);
    ASSERT_TRUE(h.start_agent()) << h.agent_log();
    ASSERT_TRUE(h.join(m)) << h.agent_messages();
    ASSERT_TRUE(h.join(s)) << h.agent_messages();
    ASSERT_TRUE(beat(h, m).has_value()) << h.agent_messages();
    ASSERT_TRUE(beat(h, s).has_value()) << h.agent_messages();
    ASSERT_NE(aging(), -1) << "no bridge domain to read the aging time through";

    set_aging(77);
    ASSERT_TRUE(h.insert(m)) << h.agent_messages();
    EXPECT_TRUE(h.until([] { return aging() == 300; }, 10)) << "aging " << aging() << "\n" << h.agent_messages();

    set_aging(55);
    ASSERT_TRUE(h.insert(s)) << h.agent_messages();
    EXPECT_TRUE(h.until([&] {
        return h.agent_messages().find("Not applying cache for DOV (MAC = " + suptest::mac_text(SLAVE) + ")") !=
               std::string::npos;
    }, 10)) << h.agent_messages();
    EXPECT_EQ(aging(), 55);
}

}  // namespace
