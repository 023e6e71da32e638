// Helpers of the module's tests: the host log of this program's module, the
// kernel log ring as a reader sees it, and a ring set up over a buffer of the
// test's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "krlog_ring.h"
#include "vmksim.h"

namespace dravik_test {

// This program stands in for the module; its host log goes by this name.
constexpr const char *kModule = "dravik";

// Lines written to the module's host log (any of its logs) since construction.
class HostLog {
public:
    HostLog()
    {
        vmksim_ModuleSetName(vmk_ModuleCurrentID, kModule);
        start_ = vmksim_LogLines(kModule).size();
    }
    std::vector<vmksim_LogLine> entries() const
    {
        std::vector<vmksim_LogLine> all = vmksim_LogLines(kModule);
        return std::vector<vmksim_LogLine>(all.begin() + (std::ptrdiff_t)std::min(start_, all.size()), all.end());
    }
    bool has(const std::string &text) const
    {
        for (const vmksim_LogLine &l : entries())
            if (l.text == text) return true;
        return false;
    }
    bool contains(const std::string &part) const
    {
        for (const vmksim_LogLine &l : entries())
            if (l.text.find(part) != std::string::npos) return true;
        return false;
    }

private:
    size_t start_ = 0;
};

// The texts of every entry in the ring, oldest first.
inline std::vector<std::string> ring_texts()
{
    std::vector<std::string> out;
    kr_log_entry_rec_t rec{};
    rec.cursor = ~0ull;
    uint8_t wire[KR_LOG_ENTRY_REC_SIZE];
    for (;;) {
        kr_log_entry_rec_encode(&rec, wire);
        if (kr_get_log_entry(0, wire) != 0) break;
        kr_log_entry_rec_decode(wire, &rec);
        out.emplace_back(rec.text);
    }
    return out;
}

// The same straight from the ring's memory, also after the ring was stopped
// (for tests whose buffer outlives it).
inline std::vector<std::string> ring_memory_texts()
{
    std::vector<std::string> out;
    uint64_t cursor = KR_CBUF_CURSOR_START;
    while (const uint8_t *slot = kr_cbuf_get_next_entry_ptr(&kr_log.ring, &cursor)) {
        kr_log_entry_t e;
        kr_log_entry_decode(slot + KR_CBUF_SLOT_HEADER_SIZE, &e);
        out.emplace_back(e.text);
    }
    return out;
}

inline bool ring_has(const std::string &text)
{
    for (const std::string &t : ring_texts())
        if (t == text) return true;
    return false;
}

// A running ring over a buffer of its own, for tests that do not load the module.
class OwnRing {
public:
    OwnRing() : buf_(KR_KLOG_BUFFER_SIZE, 0)
    {
        kr_log_set_buffer_ptr(buf_.data(), KR_KLOG_RING_SIZE);
        kr_log_init();
    }
    ~OwnRing()
    {
        kr_log_exit(0);
        kr_log_set_buffer_ptr(nullptr, 0);
    }

private:
    std::vector<uint8_t> buf_;
};

}  // namespace dravik_test
