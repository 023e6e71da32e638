/*
 * Writes the remote command request and reads its answer, with strict checks that report the first
 * mismatch through 'why'.
 */
#include "sup_msgs_rcli.h"

#include <cstring>

namespace sup_peer {

bytes build_remote_cli_req(const remote_cli_req &r)
{
    // The length word is independent of the cut: a 300-byte command sends 300 beside its first 240
    // bytes.
    uint32_t len = r.length < 0 ? uint32_t(r.command.size()) : uint32_t(r.length);
    tlv_writer w;
    w.u32(19, r.type).u32(22, r.spare).u32(20, len).text(21, r.command, REMOTE_CLI_LINE);
    return w.finish();
}

bool parse_remote_cli_rsp(const bytes &a, remote_cli_rsp *out, std::string *why)
{
    auto fail = [why](const char *reason) {
        if (why != nullptr) *why = reason;
        return false;
    };
    tlv_view v;
    if (!v.load(a)) return fail("not a TLV array");
    // Comparing the whole list fixes the order of the fields too.
    if (v.types() != std::vector<uint16_t>{22, 23, 21}) return fail("fields other than 22, 23, 21");
    const bytes *text = v.get(21, REMOTE_CLI_TEXT);
    if (!v.le32(22, &out->more) || !v.le32(23, &out->length) || text == nullptr) return fail("a field of the wrong size");
    const void *end = memchr(text->data(), 0, text->size());
    if (end == nullptr) return fail("text without terminator");
    size_t n = size_t(static_cast<const uint8_t *>(end) - text->data());
    // 'n' leaves out the terminator, so the length word must as well.
    if (n != out->length) return fail("length word differs from the text");
    out->text.assign(reinterpret_cast<const char *>(text->data()), n);
    return true;
}

}   // namespace sup_peer
