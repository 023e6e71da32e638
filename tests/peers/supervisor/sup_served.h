// The supervisor that stays joined (supervisor_join --serve, and the tests
// that configure a host as its user does): between and during the
// configuration commands it runs (sup_cmds.h) it heartbeats once a second,
// plays the attach lifecycle (every attach, detach and update acknowledged,
// every port whose attach the module accepted enabled by one port command),
// forwards the flow exporter's flowsets to their collectors, and notes what
// the module reports of the channels it made, which idle() acts on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "sup_attach.h"
#include "sup_cmds.h"
#include "sup_session.h"

namespace sup_served {

class served : public sup_cmds::link {
public:
    // 'pump' hands the frames that left the host toward the supervisor to
    // 's'; 'say' takes each line it has to tell (what the module answered).
    served(sup_link::sup_session &s, uint32_t slot, std::function<void()> pump,
           std::function<void(const std::string &)> say);
    ~served();
    served(const served &) = delete;
    served &operator=(const served &) = delete;

    // One round: frames in, attaches answered, accepted ports enabled, a
    // heartbeat a second.
    void tick();
    // Between commands: the channels' members kept as the module reports
    // them (sup_cmds::keep_channels), at most every half second.
    void idle();

    std::optional<sup_link::bytes> request(uint32_t opcode, const sup_link::bytes &payload) override;
    uint32_t send(uint32_t opcode, const sup_link::bytes &payload) override;
    std::optional<sup_link::bytes> take(uint32_t opcode, uint32_t token) override;
    uint32_t if_index(const std::string &port) override;
    void wait(int ms) override;
    uint8_t port_class(const std::string &port) override;

private:
    void forward_exports();
    void learn_names();

    struct port {
        std::string name, mac;
        bool uplink = false;
    };
    sup_link::sup_session &s_;
    sup_link::sup_attach att_;
    uint32_t slot_;
    std::function<void()> pump_;
    std::function<void(const std::string &)> say_;
    uint32_t token_ = 0x1000;
    std::map<uint32_t, port> ports_;   // by local interface index
    std::chrono::steady_clock::time_point next_hb_{}, next_keep_{};
    int export_fd_ = -1;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace sup_served
