// The ACL views of the inspection table: the installed access lists, the
// port-ACL instances of the table in force and of the spare tables, and the
// two dumps the data path writes into its own log.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

// Prints ACL tables by asking the data path for a count, fetching that many fixed-size records and
// decoding their fields at byte offsets. The views own the record buffer they get and free it
// after printing. The two dump commands only send a number to the data path and print nothing
// themselves. A failed call shortens the output but still returns 0; -1 is kept for a dump command
// without its argument.
constexpr uint32_t KR_FLAGS_OUT = 0x01;
constexpr uint32_t KR_FLAGS_IN = 0x02;
// Used with a count pointer: read_records passes 0 as the buffer size and gives the size in bytes
// through the pointer.
constexpr uint32_t KR_FLAGS_OUT_COUNTED = 0x05;
constexpr uint32_t KR_FLAGS_NO_BUFFER = 0x10;

// Highest count kr_show_acl accepts: 3072 is listed, while 3073 leaves only the heading.
constexpr uint32_t ACL_IDS_MAX = 3072;

// Other values, such as 1, give an empty string, so the padded column stays blank and the later
// columns keep their place.
const char *type_text(uint8_t t) { return t == 0 ? "IPv4" : t == 2 ? "MAC" : ""; }
const char *stats_text(uint8_t s) { return s == 1 ? "enabled" : s == 0 ? "disabled" : ""; }
const char *dir_text(uint8_t d) { return d == 1 ? "ingress" : d == 2 ? "egress" : ""; }

// On failure *out is left untouched, so callers set their own starting value.
bool read_u32(uint32_t op, uint32_t arg, uint32_t *out)
{
    uint8_t w[4] = {};
    if (rix_dpa_call1(op, arg, KR_FLAGS_OUT, w, sizeof w, nullptr) != KR_DPA_STATUS_OK) return false;
    *out = kr_get_le32(w);
    return true;
}

// 'n' records of 'size' bytes from 'op' into a zeroed buffer the caller
// frees; null when it cannot be had or the call fails.
uint8_t *read_records(uint32_t op, uint32_t arg, uint32_t n, uint32_t size)
{
    // Callers leave out a count of 0, for which calloc may return null or a pointer that holds
    // nothing.
    auto *buf = static_cast<uint8_t *>(calloc(n, size));
    if (buf == nullptr) return nullptr;
    uint32_t count = n * size;
    if (rix_dpa_call1(op, arg, KR_FLAGS_OUT_COUNTED, buf, 0, &count) != KR_DPA_STATUS_OK) {
        free(buf);
        return nullptr;
    }
    return buf;
}

void print_pinsts(const uint8_t *recs, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *r = recs + i * KR_ACL_PINST_REC_SIZE;
        kr_rcli_print("%3d %7d %8s\n", (int)kr_get_le32(r + KR_ACL_PINST_LTL), (int)kr_get_le32(r + KR_ACL_PINST_ACL_ID),
                      dir_text(r[KR_ACL_PINST_DIR]));
    }
}

// Covers both a null pointer and an empty string.
bool has_arg(const char *args) { return args != nullptr && *args != '\0'; }

}  // namespace

int kr_show_acl(const char *)
{
    kr_rcli_print("Acl-id Ref-cnt  Type  Numrules\tStats    Stat-id\n");
    uint32_t n = 0;
    if (!read_u32(KR_OP_GET_NUM_ACLS, 0, &n) || n == 0 || n > ACL_IDS_MAX) return 0;
    uint8_t *recs = read_records(KR_OP_ACL_GET_ID_INFO, 0, n, KR_ACL_ID_INFO_SIZE);
    if (recs == nullptr) return 0;
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *r = recs + i * KR_ACL_ID_INFO_SIZE;
        kr_rcli_print("%5d %6d %7s %6d %11s %6d\n", (int)kr_get_le32(r + KR_ACL_INFO_ID),
                      (int)kr_get_le32(r + KR_ACL_INFO_REF_CNT), type_text(r[KR_ACL_INFO_KIND]),
                      (int)kr_get_le32(r + KR_ACL_INFO_NUMRULES), stats_text(r[KR_ACL_INFO_STATS]),
                      (int)kr_get_le16(r + KR_ACL_INFO_STAT_ID));
    }
    free(recs);
    return 0;
}

int kr_show_acl_pinst(const char *)
{
    uint32_t table = 0, n = 0;
    if (!read_u32(KR_OP_ACL_GET_LOOKUP_TABLE, 0, &table)) return 0;
    // The result is kept because the count line is printed even when the call fails, then with 0.
    const bool counted = read_u32(KR_OP_GET_NUM_ACL_PINSTS, table, &n);
    if (!counted) n = 0;
    kr_rcli_print("Number of installed pinsts         : %d\n", (int)n);
    kr_rcli_print("LTL   Acl-id\tDir\n");
    if (!counted || n == 0) return 0;
    uint8_t *recs = read_records(KR_OP_ACL_GET_PINST_INFO, table, n, KR_ACL_PINST_REC_SIZE);
    if (recs == nullptr) return 0;
    print_pinsts(recs, n);
    free(recs);
    return 0;
}

int kr_acl_show_pinst_tbl(const char *)
{
    for (uint32_t table = 1; table < 4; table++) {
        kr_rcli_print("Table %d\n", (int)table);
        kr_rcli_print("--------------\n");
        kr_rcli_print("LTL   Acl-id\tDir\n");
        uint32_t n = 0;
        // An empty or unreadable table is skipped and the next one still shown, whereas failing to
        // get the records ends the whole view.
        if (!read_u32(KR_OP_GET_NUM_ACL_PINSTS, table, &n) || n == 0) continue;
        uint8_t *recs = read_records(KR_OP_ACL_GET_PINST_INFO, table, n, KR_ACL_PINST_REC_SIZE);
        if (recs == nullptr) return 0;
        print_pinsts(recs, n);
        free(recs);
    }
    return 0;
}

int kr_show_acl_policy(const char *args)
{
    if (!has_arg(args)) return -1;
    uint8_t id[4];
    // Base 0 takes the number's prefix into account: "16" and "0x10" both give 16, "010" gives 8,
    // and text without digits gives 0.
    kr_put_le32(id, (uint32_t)strtoul(args, nullptr, 0));
    (void)rix_dpa_call1(KR_OP_PRINT_ACL, 0, KR_FLAGS_IN, id, sizeof id, nullptr);
    return 0;
}

int kr_acl_show_pacl_entry(const char *args)
{
    if (!has_arg(args)) return -1;
    (void)rix_dpa_call1(KR_OP_ACL_PRINT_PACL_INFO, (uint32_t)strtoul(args, nullptr, 0), KR_FLAGS_NO_BUFFER, nullptr, 0,
                        nullptr);
    return 0;
}
