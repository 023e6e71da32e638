// The supervisor peer's policy-download session driver: it opens a session
// for a user, sends items (any user's item bytes with their policy and node
// ids), verifies, commits, aborts and asks for statistics, in either framing
// (MTS opcode 9060 with 16-bit TLV headers, 148511 with 32-bit ones), and
// reads every reply field by field. Items (opcodes 7 to 15) get no reply and
// are not waited for. The policy users' own items are built beside it
// (sup_pdl_acl.h for users 3 and 6).
//
//   sup_pdl::driver d(sup_pdl::driver::over(sup, pump), 3, 16);
//   auto r = d.open();                 // r->opcode 5, r->code 1000
//   d.item(10, 7, 0, sup_pdl_acl::policy({...}));
//   r = d.verify();                    // 17
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "sup_pdl.h"

namespace sup_link {
class sup_session;
}

namespace sup_pdl {

constexpr uint32_t MTS_PDL16 = 9060, MTS_PDL32 = 148511;
enum : uint32_t {
    OPEN = 4, OPEN_OK = 5, OPEN_FAIL = 6,
    ADD_NODE = 7, DEL_NODE = 8, REPLACE_NODE = 9, ADD_POLICY = 10, DEL_POLICY = 11, REPLACE_POLICY = 12,
    ADD_INST = 13, DEL_INST = 14, REPLACE_INST = 15,
    VERIFY = 16, VERIFY_OK = 17, VERIFY_FAIL = 18, COMMIT = 19, COMMIT_OK = 20, COMMIT_FAIL = 21,
    ABORT = 22, ABORT_OK = 23, ABORT_FAIL = 24, STATS = 26, STATS_RSP = 27, VERIFY_RECOVERABLE = 40,
};

// One reply as it came: the reply opcode, user, session and policy ids, the
// 16-byte response record when the payload holds one (four u32 words in the
// module's host order, little-endian here) and the whole payload.
struct reply {
    uint32_t opcode = 0, user = 0;
    uint64_t session = 0, policy = 0;
    bool has_record = false;
    uint32_t code = 0, site = 0, flag = 0, spare = 0;
    bytes payload;
};
// Reads a reply message of 'width'; false when it is not one.
bool parse_reply(const bytes &msg, int width, reply *out, std::string *why = nullptr);

class driver {
public:
    // How the driver reaches the module: send one MTS request, and wait for
    // the module's answer to the last one (none: nullopt).
    struct link {
        std::function<void(uint32_t mts_opcode, const bytes &payload)> send;
        std::function<std::optional<bytes>(uint32_t mts_opcode)> answer;
    };
    // A link over a supervisor's session: 'pump' lets frames move between
    // the peer and the module until the answer is in (or gives up after
    // 'tries' rounds and at least 20 s).
    static link over(sup_link::sup_session &sup, std::function<void()> pump, int tries = 200);

    driver(link l, uint32_t user, int width, uint64_t session = 1);

    std::optional<reply> open();
    // An item: no reply is awaited.
    void item(uint32_t pdl_opcode, uint64_t policy, uint64_t node, const bytes &payload);
    std::optional<reply> verify();
    std::optional<reply> commit();
    std::optional<reply> abort();
    std::optional<reply> stats(const bytes &request);
    // Any request with its reply.
    std::optional<reply> request(uint32_t pdl_opcode, uint64_t policy, uint64_t node, const bytes &payload);

    uint32_t mts_opcode() const { return width_ == 16 ? MTS_PDL16 : MTS_PDL32; }
    void set_session(uint64_t s) { session_ = s; }
    uint32_t user() const { return user_; }
    size_t sent() const { return sent_; }

private:
    bytes message(uint32_t pdl_opcode, uint64_t policy, uint64_t node, const bytes &payload) const;
    link link_;
    uint32_t user_;
    int width_;
    uint64_t session_;
    size_t sent_ = 0;
};

}  // namespace sup_pdl
