/*
 * Walks the kernel log ring with kr_get_log_entry, handing the encoded record back each time so
 * that its cursor carries the position. Clearing erases nothing from the ring: it only moves
 * g_log_from, and reading and counting skip the entries numbered below it.
 */
#include "dp_log_reader.h"

#include <cstdint>

#include "krlog.h"
#include "krlog_ring.h"

namespace dp_test {

namespace {
uint64_t g_log_from = 0;   // entry number of the first line after the last clear
}  // namespace

std::vector<std::string> log_lines()
{
    std::vector<std::string> out;
    kr_log_entry_rec_t rec{};
    rec.cursor = ~0ull;
    uint8_t wire[KR_LOG_ENTRY_REC_SIZE];
    for (;;) {
        kr_log_entry_rec_encode(&rec, wire);
        if (kr_get_log_entry(0, wire) != 0) break;
        kr_log_entry_rec_decode(wire, &rec);
        if (rec.cursor >= g_log_from) out.emplace_back(rec.text);
    }
    return out;
}

void log_clear()
{
    kr_log_entry_rec_t rec{};
    rec.cursor = ~0ull;
    uint8_t wire[KR_LOG_ENTRY_REC_SIZE];
    uint64_t last = g_log_from;
    bool any = false;
    for (;;) {
        kr_log_entry_rec_encode(&rec, wire);
        if (kr_get_log_entry(0, wire) != 0) break;
        kr_log_entry_rec_decode(wire, &rec);
        last = rec.cursor;
        any = true;
    }
    // If the last entry read is number 41, the mark becomes 42; with no entry read it stays.
    if (any) g_log_from = last + 1;
}

int log_count(const std::string &needle)
{
    int n = 0;
    for (const std::string &line : log_lines())
        if (line.find(needle) != std::string::npos) n++;
    return n;
}

}  // namespace dp_test
