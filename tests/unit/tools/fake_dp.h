// A scripted data path behind the handlers' call hook: it records every call
// with the bytes sent and answers through a function the test gives. Also the
// helpers that write fixture records from hand-written hex bytes and read
// golden files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "rix_cli.h"

struct fake_call_t {
    uint32_t opcode;
    uint32_t ident;
    uint32_t flags;
    std::vector<uint8_t> sent;
};

class FakeDp {
public:
    // Answers one call: may fill 'buf' (its 'size' bytes) and returns the status.
    using answer_fn = std::function<int(const fake_call_t &call, uint8_t *buf, uint32_t size)>;

    FakeDp()
    {
        current = this;
        saved_call_ = rix_dpa_call1;
        saved_open_ = rix_dpa_open;
        rix_dpa_call1 = trampoline;
        rix_dpa_open = [] { return current->open_result; };
    }
    ~FakeDp()
    {
        rix_dpa_call1 = saved_call_;
        rix_dpa_open = saved_open_;
        current = nullptr;
    }

    std::vector<uint32_t> opcodes() const
    {
        std::vector<uint32_t> ops;
        for (const fake_call_t &c : calls) ops.push_back(c.opcode);
        return ops;
    }

    answer_fn answer = [](const fake_call_t &, uint8_t *, uint32_t) { return 0; };
    int open_result = 0;
    std::vector<fake_call_t> calls;

private:
    // A counted call (flags 0x04) shows size + *count bytes.
    static int trampoline(uint32_t opcode, uint32_t ident, uint32_t flags, void *buffer, uint32_t size, uint32_t *count)
    {
        auto *b = static_cast<uint8_t *>(buffer);
        uint32_t total = size + ((flags & 0x04) != 0 && count != nullptr ? *count : 0);
        std::vector<uint8_t> sent = b != nullptr ? std::vector<uint8_t>(b, b + total) : std::vector<uint8_t>();
        current->calls.push_back({opcode, ident, flags, sent});
        return current->answer(current->calls.back(), b, total);
    }
    static inline FakeDp *current = nullptr;
    rix_dpa_call1_fn_t saved_call_;
    rix_dpa_open_fn_t saved_open_;
};

// Writes hand-written bytes ("0a 00 ff") into 'rec' at 'offset'.
inline void put_hex(uint8_t *rec, size_t offset, const char *hex)
{
    std::istringstream in(hex);
    unsigned v;
    size_t i = 0;
    while (in >> std::hex >> v) rec[offset + i++] = (uint8_t)v;
}

struct hex_patch_t {
    size_t offset;
    const char *hex;
};

inline void put_patches(uint8_t *rec, const std::vector<hex_patch_t> &patches)
{
    for (const hex_patch_t &p : patches) put_hex(rec, p.offset, p.hex);
}

inline std::string read_golden(const std::string &rel)
{
    std::ifstream f(std::string(KR_TEST_SOURCE_DIR) + "/golden/tools/" + rel, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs 'fn' with the output rule writing into the remote buffer and returns
// what it printed; the output state is idle again afterwards.
inline std::string capture_rcli(const std::function<void()> &fn)
{
    memset(rix_rcli_buffer, 0, sizeof(rix_rcli_buffer));
    rix_rcli_buffer_ptr = rix_rcli_buffer;
    fn();
    std::string out(rix_rcli_buffer, (size_t)(rix_rcli_buffer_ptr - rix_rcli_buffer));
    rix_rcli_buffer_ptr = nullptr;
    rix_rcli_print_len = 0;
    return out;
}

// Runs 'fn' and returns what it wrote to standard output.
inline std::string capture_stdout(const std::function<void()> &fn)
{
    fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}
