/*
 * Frames policy-download requests for one user and session, hands them to a link as MTS messages
 * and decodes what comes back. Requests and items share one message builder, but a request then
 * asks the link for an answer and parses it in the driver's own framing. The driver does not
 * enforce the order of open, items, verify and commit, nor take a session id from a reply; the
 * caller sees to both.
 */
#include "sup_pdl_session.h"

#include <chrono>

#include "sup_session.h"

namespace sup_pdl {
namespace {

// The casts come before the shifts so that a top byte of 0x80 or more does not shift into the sign
// of an int.
uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

bool parse_reply(const bytes &msg, int width, reply *out, std::string *why)
{
    pdl_msg m;
    // On a message that does not parse, the caller's reply keeps its old contents.
    if (!parse(msg, width, &m, why)) return false;
    *out = reply{};
    out->opcode = m.opcode;
    out->user = m.user;
    out->session = m.session;
    out->policy = m.policy;
    out->payload = m.payload;
    // A statistics reply may happen to be 16 bytes long, so its opcode is ruled out before the
    // payload is read as a record.
    if (m.opcode != STATS_RSP && m.payload.size() == 16) {
        out->has_record = true;
        out->code = le32(&m.payload[0]);
        out->site = le32(&m.payload[4]);
        out->flag = le32(&m.payload[8]);
        out->spare = le32(&m.payload[12]);
    }
    return true;
}

driver::link driver::over(sup_link::sup_session &sup, std::function<void()> pump, int tries)
{
    link l;
    // The session is captured by reference and must outlive the link and any driver that holds it.
    l.send = [&sup](uint32_t opc, const bytes &payload) { sup.send_raw(opc, payload, 0x5d1); };
    l.answer = [&sup, pump, tries](uint32_t opc) -> std::optional<bytes> {
        // A loaded machine slows the module more than the pump: wait at least
        // 20 s besides the rounds before giving up.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; i < tries || std::chrono::steady_clock::now() < end; i++) {
            if (auto a = sup.take_answer(opc)) return a->payload;
            pump();
        }
        return std::nullopt;
    };
    return l;
}

// Any width other than 16 becomes 32, so the framing and the MTS opcode always agree.
driver::driver(link l, uint32_t user, int width, uint64_t session)
    : link_(std::move(l)), user_(user), width_(width == 16 ? 16 : 32), session_(session)
{
}

bytes driver::message(uint32_t pdl_opcode, uint64_t policy, uint64_t node, const bytes &payload) const
{
    pdl_msg m;
    m.opcode = pdl_opcode;
    m.user = user_;
    m.session = session_;
    m.policy = policy;
    m.node = node;
    m.payload = payload;
    return build(m, width_);
}

void driver::item(uint32_t pdl_opcode, uint64_t policy, uint64_t node, const bytes &payload)
{
    link_.send(mts_opcode(), message(pdl_opcode, policy, node, payload));
    sent_++;
}

std::optional<reply> driver::request(uint32_t pdl_opcode, uint64_t policy, uint64_t node, const bytes &payload)
{
    link_.send(mts_opcode(), message(pdl_opcode, policy, node, payload));
    sent_++;
    std::optional<bytes> a = link_.answer(mts_opcode());
    // Silence and an answer that does not parse look the same to the caller; the message counts as
    // sent in both cases.
    if (!a) return std::nullopt;
    reply r;
    if (!parse_reply(*a, width_, &r)) return std::nullopt;
    return r;
}

std::optional<reply> driver::open() { return request(OPEN, 0, 0, {}); }
std::optional<reply> driver::verify() { return request(VERIFY, 0, 0, {}); }
std::optional<reply> driver::commit() { return request(COMMIT, 0, 0, {}); }
std::optional<reply> driver::abort() { return request(ABORT, 0, 0, {}); }
std::optional<reply> driver::stats(const bytes &req) { return request(STATS, 0, 0, req); }

}  // namespace sup_pdl
