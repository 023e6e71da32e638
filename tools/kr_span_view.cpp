// The SPAN view of the inspection table: the module's source address for
// encapsulated mirroring and, for every mirroring session in use, its
// destination, its receive and transmit sources and its VLAN filters.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krstrings.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

constexpr uint32_t KR_FLAGS_OUT_COUNTED = 0x05;   // copied back; the byte length passed as the count

constexpr uint32_t SPAN_SESSIONS = 65;
constexpr uint32_t SPAN_ENTRY_SIZE = 24;
static_assert(4 + SPAN_SESSIONS * SPAN_ENTRY_SIZE == KR_SPAN_ALL_INFO_SIZE);
constexpr uint32_t SPAN_LIST_SIZE = 512;    // 128 LTLs, also a 4096-bit VLAN filter
constexpr uint32_t SPAN_DESTS_SIZE = 128;   // 32 LTLs
constexpr uint32_t SPAN_UNUSED = 0xFFFFFFFF;
constexpr uint32_t SPAN_TYPE_ERSPAN = 2;

// The buffer's 'size' bytes from operation 'op'.
bool read_span(uint32_t op, uint32_t ident, uint8_t *buf, uint32_t size)
{
    uint32_t count = size;
    return rix_dpa_call1(op, ident, KR_FLAGS_OUT_COUNTED, buf, 0, &count) == KR_DPA_STATUS_OK;
}

// "%d," for every LTL of a list of 'n' up to its first all-ones entry.
void print_ltls(const uint8_t *list, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) {
        uint32_t ltl = kr_get_le32(list + 4 * i);
        if (ltl == SPAN_UNUSED) break;
        kr_rcli_print("%d,", (int)ltl);
    }
}

void print_vlans(const uint8_t *filter)
{
    for (uint32_t v = 1; v < 4096; v++)
        if ((filter[v >> 3] & (1u << (v & 7))) != 0) kr_rcli_print("%d,", (int)v);
}

}  // namespace

int kr_show_span_info(const char *)
{
    uint8_t *info = static_cast<uint8_t *>(calloc(1, KR_SPAN_ALL_INFO_SIZE));
    uint8_t *rx = static_cast<uint8_t *>(malloc(SPAN_LIST_SIZE));
    uint8_t *tx = static_cast<uint8_t *>(malloc(SPAN_LIST_SIZE));
    uint8_t *list = static_cast<uint8_t *>(malloc(SPAN_LIST_SIZE));
    if (info == nullptr || rx == nullptr || tx == nullptr || list == nullptr) {
        kr_rcli_print("ERROR: Not enough memory.\n");
    } else if (!read_span(KR_OP_SPAN_GET_ALL_SESSIONS_INFO, 0, info, KR_SPAN_ALL_INFO_SIZE)) {
        kr_rcli_print("Error getting span session info.\n");
    } else {
        uint32_t src_ip;
        memcpy(&src_ip, info, 4);   // network order, as the data path stores it
        if (src_ip != 0) {
            char text[20];
            snprintf_ip_address(text, sizeof text, src_ip);
            kr_rcli_print("\nRIX SOURCE IP: %s\n\n", text);
        } else {
            kr_rcli_print("\nRIX SOURCE IP NOT CONFIGURED.\n\n");
        }
        kr_rcli_print("HW SSN ID   ERSPAN ID   HDR VER   DST LTL/IP\n");
        for (uint32_t n = 0; n < SPAN_SESSIONS; n++) {
            const uint8_t *e = info + 4 + n * SPAN_ENTRY_SIZE;
            uint32_t id = kr_get_le32(e);
            if (id == SPAN_UNUSED) continue;
            if (kr_get_le32(e + 12) == SPAN_TYPE_ERSPAN) {
                // The address is held in host order: its first octet is the
                // most significant byte.
                uint8_t net[4];
                kr_put_be32(net, kr_get_le32(e + 4));
                uint32_t addr;
                memcpy(&addr, net, 4);
                char text[20];
                snprintf_ip_address(text, sizeof text, addr);
                kr_rcli_print(" %8d    %8d         %1d   %s\n", (int)id, (int)kr_get_le32(e + 16),
                              (int)kr_get_le32(e + 20), text);
            } else {
                memset(list, 0, SPAN_LIST_SIZE);
                std::string dests;
                if (read_span(KR_OP_GET_SPAN_SSN_DESTS, kr_get_le32(e + 8), list, SPAN_DESTS_SIZE)) {
                    for (uint32_t i = 0; i < SPAN_DESTS_SIZE / 4; i++) {
                        uint32_t ltl = kr_get_le32(list + 4 * i);
                        if (ltl == SPAN_UNUSED) break;
                        // Each LTL in at most three characters.
                        std::string one = std::to_string(ltl).substr(0, 3);
                        if (!dests.empty()) dests += ",";
                        dests += one;
                    }
                }
                if (dests.size() > 127) dests.resize(127);   // the 128-byte text
                kr_rcli_print(" %8d                 local   %s\n", (int)id, dests.c_str());
            }
            memset(list, 0, SPAN_LIST_SIZE);
            kr_rcli_print("RX Sources :");
            if (read_span(KR_OP_GET_SPAN_SSN_RX_SOURCES, id, list, SPAN_LIST_SIZE)) print_ltls(list, 128);
            kr_rcli_print("\n");
            memset(list, 0, SPAN_LIST_SIZE);
            kr_rcli_print("TX Sources :");
            if (read_span(KR_OP_GET_SPAN_SSN_TX_SOURCES, id, list, SPAN_LIST_SIZE)) print_ltls(list, 128);
            kr_rcli_print("\n");
            memset(rx, 0, SPAN_LIST_SIZE);
            kr_rcli_print("Source Filter RX :");
            if (read_span(KR_OP_GET_SPAN_SSN_FILTER_RX, id, rx, SPAN_LIST_SIZE)) print_vlans(rx);
            kr_rcli_print("\n");
            memset(tx, 0, SPAN_LIST_SIZE);
            kr_rcli_print("Source Filter TX:");
            if (read_span(KR_OP_GET_SPAN_SSN_FILTER_TX, id, tx, SPAN_LIST_SIZE)) print_vlans(tx);
            kr_rcli_print("\n");
        }
    }
    free(info);
    free(rx);
    free(tx);
    free(list);
    return 0;
}
