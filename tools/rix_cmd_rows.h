// Row builders for the command tables, so that each table reads as one row per
// line in the column order keywords, syntax, help, remote flag, handler.
#pragma once

#include <initializer_list>

#include "krcmd.h"

namespace rix_rows {

constexpr krcmd_entry_t cmd(std::initializer_list<const char *> keywords, const char *syntax, const char *help,
                            uint32_t remote, krcmd_handler_t handler)
{
    krcmd_entry_t row{KRCMD_CMD, handler, nullptr, help, syntax, {}, remote};
    // More keywords than the parser matches is a table fault: stop the build.
    if (keywords.size() > KRCMD_MAX_KEYWORDS) throw "too many keywords";
    size_t k = 0;
    for (const char *word : keywords) row.keyword[k++] = word;
    return row;
}

constexpr krcmd_entry_t heading(const char *text)
{
    return krcmd_entry_t{KRCMD_HEADING, nullptr, nullptr, text, nullptr, {}, 0};
}

// A further help line under the command before it.
constexpr krcmd_entry_t more(const char *text)
{
    return krcmd_entry_t{KRCMD_HELP, nullptr, nullptr, text, nullptr, {}, 0};
}

constexpr krcmd_entry_t end()
{
    return krcmd_entry_t{KRCMD_END, nullptr, nullptr, nullptr, nullptr, {}, 0};
}

}  // namespace rix_rows
