// The SRG compatibility record: the module's software installs it as a file,
// and the supervisor reads it before an upgrade (opcode 148518). Only the
// 20-byte header is looked at; the record goes back unchanged.
//
// Locking: none; the agent's main thread.
#pragma once
#include <cstdint>

#include "kr_srg_codecs.h"
#include "mts.h"

constexpr uint32_t MTS_OPC_INSTALL_ISSU_LC_SRG_REQ = 148518;
constexpr uint32_t KR_SRG_MAGIC = 0x379CAF7B;
constexpr uint32_t KR_SRG_VERSION = 2;
constexpr uint32_t KR_SRG_HDR_SIZE = 20;
constexpr uint32_t KR_SRG_PATH_LEN = 100;   // the data path's answer to operation 609
constexpr uint32_t KR_SRG_PATH_MAX = 255;   // a usable path is shorter, with its zero
// The largest record one answer can carry: the answer (12 bytes and 5 per
// record byte) within the largest MTS payload of the link, 116,660 bytes less
// its 44-byte header. A file that declares more is refused before it is read.
constexpr uint32_t KR_SRG_MAX_SIZE = (116660 - 44 - 12) / 5;
static_assert(KR_SRG_MAX_SIZE == 23320);

constexpr uint32_t SRG_OK = 0;
constexpr uint32_t SRG_E_OPEN = 1;
constexpr uint32_t SRG_E_VERSION = 0x404F0000;
constexpr uint32_t SRG_E_MAGIC = 0x404F0001;
constexpr uint32_t SRG_E_NO_RECORD = 0x404F0002;
constexpr uint32_t SRG_E_FILE = 0x404F0004;
constexpr uint32_t SRG_E_TOO_BIG = 0x404F0005;
constexpr uint32_t SRG_E_SIZE_ZERO = 0x404F0006;

// The default path of the operations given none: empty, so they find no file.
extern const char *srg_path;

int kr_pfm_install_issu_get_srg_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
void kr_get_srg(mts_msg_t *request);

// The record of the file at 'path' (a block of the process heap), or null.
uint8_t *clone_local_srg(const char *path);
// The header's total size, 0 when the file cannot be opened, is not a regular
// file or its header not read whole, or when the file is shorter than the
// size it declares or that size is above KR_SRG_MAX_SIZE.
uint32_t srg_file_size(const char *path);
// The total size of 'record' (at least its 20 header bytes) when its magic
// number and version are right, else 0; without a record, of the default file.
uint32_t srg_size(const uint8_t *record);
uint32_t srg_check(const uint8_t *record, uint32_t size);
uint32_t srg_filename_check(const char *path);
uint32_t srg_from_file(const char *path);
uint32_t srg_clone(uint8_t *buffer, const uint8_t *record, uint32_t buffer_size);
uint32_t srg_file_clone(uint8_t *buffer, const char *path, uint32_t buffer_size);
