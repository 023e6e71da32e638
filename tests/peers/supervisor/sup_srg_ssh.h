// What a supervisor asks of a module before an upgrade and for its users'
// SSH access, from the peer's own layouts: the SRG record request (148518)
// and the SSH key request (148551), and the readers of their answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sup_session.h"

namespace sup_link {

constexpr uint32_t OPC_SRG = 148518, OPC_SSH_KEY = 148551;

// The SRG request carries nothing the module reads.
uint32_t send_srg_req(sup_session &s);
// The record of an SRG answer: TLV 0 with its size, then one TLV 1 of one
// byte per record byte. An empty answer gives an empty record; nullopt for
// anything else.
std::optional<bytes> parse_srg_answer(const bytes &payload);

// TLV 1 the kind (1), TLV 2 the user name, TLV 3 the public-key line, each
// text with its terminating zero.
bytes build_ssh_key_req(const std::string &user, const std::string &key, uint32_t type = 1);
uint32_t send_ssh_key_req(sup_session &s, const std::string &user, const std::string &key);
struct ssh_key_answer {
    uint32_t status = 0;
    std::string host_key;
};
// TLV 5 the status first, then TLV 4 the host key text; nullopt otherwise.
std::optional<ssh_key_answer> parse_ssh_key_answer(const bytes &payload);

}  // namespace sup_link
