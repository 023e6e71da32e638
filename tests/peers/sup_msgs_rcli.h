// The supervisor peer's remote command messages (opcode 148485): the request
// that carries a command line, tool name first, and the answer that carries
// the printed text with its continuation cookie, each written from the
// message's byte layout.
#pragma once

#include <cstdint>
#include <string>

#include "sup_tlv.h"

namespace sup_peer {

constexpr uint32_t REMOTE_CLI_OPCODE = 148485;
constexpr size_t REMOTE_CLI_LINE = 240;       // the request's command field
constexpr size_t REMOTE_CLI_TEXT = 50000;     // the answer's text field

struct remote_cli_req {
    uint32_t type = 0;     // 0: a command
    uint32_t spare = 0;
    std::string command;   // cut to the field's 240 bytes on the wire
    int64_t length = -1;   // the length word; -1: the command's own length
};
bytes build_remote_cli_req(const remote_cli_req &r);

struct remote_cli_rsp {
    uint32_t more = 0;     // the continuation cookie, 0 when complete
    uint32_t length = 0;   // the length word as sent
    std::string text;      // the text up to its terminator
};
// Reads an answer of exactly the three fields, the text field of its full
// size, terminated, and its length word equal to the text's; false otherwise.
bool parse_remote_cli_rsp(const bytes &a, remote_cli_rsp *out, std::string *why = nullptr);

}   // namespace sup_peer
