/*
 * Builds two requests, sends them through a session and reads their answers strictly: an
 * unexpected type, length or count gives nullopt.
 */
#include "sup_srg_ssh.h"

#include <cstring>

#include "sup_tlv.h"

namespace sup_link {

namespace {

// Reads four bytes unchecked, so callers test for a size of 4 first.
uint32_t be32(const bytes &b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }

void text_tlv(sup_peer::tlv_writer &w, uint16_t type, const std::string &s)
{
    bytes v(s.begin(), s.end());
    v.push_back(0);
    w.raw(type, v.data(), v.size());
}

}  // namespace

uint32_t send_srg_req(sup_session &s) { return s.send_raw(OPC_SRG, {}); }

std::optional<bytes> parse_srg_answer(const bytes &payload)
{
    if (payload.empty()) return bytes{};
    std::vector<sup_peer::tlv> t;
    if (!sup_peer::tlv_parse(payload, &t) || t.empty() || t[0].type != 0 || t[0].value.size() != 4) return std::nullopt;
    uint32_t size = be32(t[0].value);
    // The count must match exactly: a size of 3 needs 4 TLVs. Widening to a 64-bit size_t before
    // adding keeps 0xFFFFFFFF from wrapping to 0.
    if (t.size() != size_t(size) + 1) return std::nullopt;
    bytes rec;
    for (size_t i = 1; i < t.size(); i++) {
        if (t[i].type != 1 || t[i].value.size() != 1) return std::nullopt;
        rec.push_back(t[i].value[0]);
    }
    return rec;
}

bytes build_ssh_key_req(const std::string &user, const std::string &key, uint32_t type)
{
    sup_peer::tlv_writer w;
    w.u32(1, type);
    text_tlv(w, 2, user);
    text_tlv(w, 3, key);
    return w.finish();
}

uint32_t send_ssh_key_req(sup_session &s, const std::string &user, const std::string &key)
{
    return s.send_raw(OPC_SSH_KEY, build_ssh_key_req(user, key));
}

std::optional<ssh_key_answer> parse_ssh_key_answer(const bytes &payload)
{
    std::vector<sup_peer::tlv> t;
    if (!sup_peer::tlv_parse(payload, &t) || t.size() != 2) return std::nullopt;
    if (t[0].type != 5 || t[0].value.size() != 4 || t[1].type != 4 || t[1].value.empty() || t[1].value.back() != 0)
        return std::nullopt;
    ssh_key_answer a;
    a.status = be32(t[0].value);
    // The text ends at its first zero, so "ab" arrives as 3 bytes and gives 2 characters. The
    // status is handed on unjudged, so the caller must look at it.
    a.host_key.assign(reinterpret_cast<const char *>(t[1].value.data()), strnlen(reinterpret_cast<const char *>(t[1].value.data()), t[1].value.size()));
    return a;
}

}  // namespace sup_link
