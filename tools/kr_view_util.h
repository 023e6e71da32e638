// Small helpers the inspection views share: the argument work area and the
// one-word data-path read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "rix_cli.h"

// Handlers that split their argument copy at most its first 239 characters.
constexpr size_t KR_ARG_WORK_SIZE = 240;

// Copies 'args' into the zeroed 'work' area and splits it into words at blanks
// and line ends; the number of words stored in 'words' (at most 'most'), 0
// for a null text. The words point into 'work'.
inline size_t kr_split_args(const char *args, char work[KR_ARG_WORK_SIZE], const char **words, size_t most)
{
    memset(work, 0, KR_ARG_WORK_SIZE);
    if (args == nullptr) return 0;
    strncpy(work, args, KR_ARG_WORK_SIZE - 1);
    size_t n = 0;
    char *save = nullptr;
    for (char *w = strtok_r(work, " \n", &save); w != nullptr && n < most; w = strtok_r(nullptr, " \n", &save))
        words[n++] = w;
    return n;
}

// A u32 value returned by data-path operation 'op' ('size' bytes of it into a
// zeroed word); false when the call fails.
inline bool kr_dpa_get_u32(uint32_t op, uint32_t ident, uint32_t *value, uint32_t size = 4)
{
    uint8_t word[4] = {};
    if (rix_dpa_call1(op, ident, 0x01, word, size, nullptr) != KR_DPA_STATUS_OK) return false;
    *value = kr_get_le32(word);
    return true;
}

// A port in the table that nothing has configured yet (a port information
// record of op 44): the port walks of the views leave such ports out.
inline bool kr_port_is_idle(uint32_t ltl, const uint8_t info[KR_PORT_INFO_SIZE])
{
    if (ltl >= 561 && ltl <= 568) return false;   // port channels
    return kr_get_le16(info + KR_PI_NATIVE_VLAN) == 1 && info[KR_PI_PORT_MODE] == 0 && info[KR_PI_PORT_TYPE] == 2 &&
           info[KR_PI_ADMIN_STATE] != 1 && info[KR_PI_PORT_STATE] != 1 && kr_get_le32(info + KR_PI_PC_LTL) == 0 &&
           info[KR_PI_CBL_STATE] == 0 && info[KR_PI_DEVICE_NAME] == 0;
}

// The next port of the data path's port walk after 'prev' (op 25, all ones
// to start); false after the last.
inline bool kr_dpa_next_port(uint32_t prev, uint32_t *ltl) { return kr_dpa_get_u32(25, prev, ltl); }

// The bridge domain named by the first word of 'args' (at most 128
// characters, op 629) shown with 'dump(hwbd, 1)', or the line that no bridge
// domain has the name; without a word the refusal line and -1, else 0.
inline int kr_bd_by_name(const char *args, void (*dump)(uint32_t number, int is_hwbd))
{
    char work[KR_ARG_WORK_SIZE];
    const char *words[1];
    if (kr_split_args(args, work, words, 1) == 0) {
        kr_rcli_print("Insufficient arguments provided to the command\n");
        return rix_cmd_refuse();
    }
    uint8_t rec[172] = {};
    strncpy(reinterpret_cast<char *>(rec + 40), words[0], 128);
    if (rix_dpa_call1(629, 0, 0x03, rec, sizeof rec, nullptr) == KR_DPA_STATUS_OK && kr_get_le32(rec) != 0)
        dump(kr_get_le32(rec), 1);
    else
        kr_rcli_print("No BD found with name %s \n", words[0]);
    return 0;
}
