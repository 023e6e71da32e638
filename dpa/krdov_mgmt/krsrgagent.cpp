// The SRG compatibility record: found by the data path's path below the host
// root, its header checked, sent back whole as one TLV per byte.
#include "krsrgagent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kr_bytes.h"
#include "kragent.h"
#include "krdebug.h"
#include "krlog.h"
#include "krdov_switchover.h"
#include "tlv_utils.h"
#include "vmkdev.h"

#define SRG_ERR(...) KR_LOG(kr_debug_print_krsrgagent, KR_LVL_LOG, __VA_ARGS__)
#define SRG_TRACE(...) KR_LOG(kr_debug_print_krsrgagent, KR_LVL_DEBUG, __VA_ARGS__)

const char *srg_path = "";

namespace {

constexpr uint32_t OP_SRG_PATH = 609, DPA_LIST_OUT = 5;
constexpr uint32_t OFF_MAGIC = 0, OFF_VERSION = 4, OFF_TOTAL = 12;

// Reads exactly 'len' bytes; false on a short read or an error.
bool read_all(int fd, uint8_t *buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, buf + got, len - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += (size_t)n;
    }
    return true;
}

// An open file with its header read whole and its real size; fd -1 when it
// cannot be opened or is not a regular file, 'whole' false when the header is
// not all there.
struct srg_file {
    int fd = -1;
    bool whole = false;
    uint8_t hdr[KR_SRG_HDR_SIZE] = {};
    uint64_t real_size = 0;
    explicit srg_file(const char *path)
    {
        if (path == nullptr) return;
        // A FIFO or a device at the path must not hold the agent's only
        // thread in the open or in a read.
        fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            SRG_TRACE("%s is not a regular file\n", path);
            close(fd);
            fd = -1;
            return;
        }
        real_size = (uint64_t)st.st_size;
        whole = read_all(fd, hdr, sizeof hdr);
    }
    ~srg_file()
    {
        if (fd >= 0) close(fd);
    }
    srg_file(const srg_file &) = delete;
    srg_file &operator=(const srg_file &) = delete;
    uint32_t total() const { return kr_get_be32(hdr + OFF_TOTAL); }
    // The declared size is there to be read (a file shorter than its header
    // says would otherwise be answered with bytes that were never read), and
    // it fits one answer.
    bool total_fits() const
    {
        return total() >= KR_SRG_HDR_SIZE && total() <= real_size && total() <= KR_SRG_MAX_SIZE;
    }
};

uint32_t header_check(const uint8_t *hdr)
{
    if (kr_get_be32(hdr + OFF_MAGIC) != KR_SRG_MAGIC) {
        SRG_TRACE("invalid magic number\n");
        return SRG_E_MAGIC;
    }
    if (kr_get_be32(hdr + OFF_VERSION) != KR_SRG_VERSION) {
        SRG_TRACE("invalid srg version\n");
        return SRG_E_VERSION;
    }
    return SRG_OK;
}

// The whole record of the file at 'path' copied into 'buffer' by srg_clone.
uint32_t clone_from(uint8_t *buffer, const char *path, uint32_t buffer_size)
{
    if (srg_from_file(path) != SRG_OK) return SRG_E_FILE;
    srg_file f(path);
    if (f.fd < 0 || !f.whole || !f.total_fits()) return SRG_E_FILE;
    const uint32_t total = f.total();
    uint8_t *tmp = static_cast<uint8_t *>(malloc(total));
    if (tmp == nullptr) {
        SRG_ERR("DPA_NO_MEMORY %s:dst_srg is NULL. Malloc failed.", "srg_load_from_file");
        return SRG_E_FILE;
    }
    memcpy(tmp, f.hdr, KR_SRG_HDR_SIZE);
    if (!read_all(f.fd, tmp + KR_SRG_HDR_SIZE, total - KR_SRG_HDR_SIZE)) {
        free(tmp);
        return SRG_E_FILE;
    }
    uint32_t rc = srg_clone(buffer, tmp, buffer_size);
    free(tmp);
    return rc;
}

void answer(mts_msg_t *msg, const void *payload, uint32_t length)
{
    if (kr_pfm_send_response(msg, payload, length) < 0) SRG_ERR("DPA_MTS_ERR mts send failed\n");
}

}  // namespace

uint32_t srg_filename_check(const char *path)
{
    if (path == nullptr || strnlen(path, KR_SRG_PATH_MAX) >= KR_SRG_PATH_MAX) return SRG_E_FILE;
    return SRG_OK;
}

uint32_t srg_file_size(const char *path)
{
    srg_file f(path);
    if (f.fd < 0 || !f.whole) return 0;
    if (f.total() > KR_SRG_MAX_SIZE) {
        SRG_TRACE("%s declares %u bytes, more than one answer carries\n", path, (unsigned)f.total());
        return 0;
    }
    return f.total() <= f.real_size ? f.total() : 0;
}

uint32_t srg_check(const uint8_t *record, uint32_t size)
{
    if (size == 0) return SRG_E_SIZE_ZERO;
    if (record == nullptr) return SRG_E_NO_RECORD;
    // Fewer bytes than a header hold no magic number to look at.
    if (size < KR_SRG_HDR_SIZE) return SRG_E_MAGIC;
    return header_check(record);
}

uint32_t srg_size(const uint8_t *record)
{
    uint8_t hdr[KR_SRG_HDR_SIZE];
    if (record == nullptr) {
        srg_file f(srg_path);
        if (f.fd < 0 || !f.whole) return 0;
        memcpy(hdr, f.hdr, sizeof hdr);
        record = hdr;
    }
    if (header_check(record) != SRG_OK) return 0;
    uint32_t total = kr_get_be32(record + OFF_TOTAL);
    return total >= KR_SRG_HDR_SIZE ? total : 0;
}

uint32_t srg_from_file(const char *path)
{
    uint32_t rc = srg_filename_check(path);
    if (rc != SRG_OK) return rc;
    srg_file f(path);
    if (f.fd < 0) return SRG_E_OPEN;
    // A header that is not there whole is a wrong header.
    if (!f.whole) return SRG_E_MAGIC;
    return header_check(f.hdr);
}

uint32_t srg_clone(uint8_t *buffer, const uint8_t *record, uint32_t buffer_size)
{
    if (record == nullptr) {
        srg_file f(srg_path);
        if (f.fd < 0) return SRG_E_OPEN;
        return clone_from(buffer, srg_path, buffer_size);
    }
    uint32_t n = srg_size(record);
    if (n > buffer_size) return SRG_E_TOO_BIG;
    if (n != 0) {
        if (buffer == nullptr) return SRG_E_NO_RECORD;
        memcpy(buffer, record, n);
    }
    return srg_check(buffer, n);
}

uint32_t srg_file_clone(uint8_t *buffer, const char *path, uint32_t buffer_size)
{
    if (path == nullptr) return srg_clone(buffer, nullptr, buffer_size);
    return clone_from(buffer, path, buffer_size);
}

uint8_t *clone_local_srg(const char *path)
{
    static const char *fn = "clone_local_srg";
    uint32_t size = srg_file_size(path);
    if ((int32_t)size <= 0) return nullptr;
    SRG_TRACE("%s: SRG Size for %s is %d bytes\n", fn, path, (int)size);
    uint8_t *buf = static_cast<uint8_t *>(malloc(size));
    if (buf == nullptr) {
        SRG_TRACE("%s: Memory failure for %s\n", fn, path);
        return nullptr;
    }
    uint32_t code = srg_file_clone(buf, path, size);
    if (code != SRG_OK) {
        SRG_TRACE("%s: srg_file_clone failed for %s (0x%08X)\n", fn, path, code);
        free(buf);
        return nullptr;
    }
    SRG_TRACE("%s: SRG Retrieval succeeded for %s \n", fn, path);
    return buf;
}

void kr_get_srg(mts_msg_t *request)
{
    static const char *fn = "kr_get_srg";
    SRG_TRACE("%s: entered \n", fn);
    char dp_path[KR_SRG_PATH_LEN + 1] = {};
    uint32_t count = KR_SRG_PATH_LEN;
    if (kr_agent_dpa_call == nullptr || kr_agent_dpa_call(OP_SRG_PATH, 0, DPA_LIST_OUT, dp_path, 0, &count) != 0) {
        SRG_TRACE("%s: Failed to get the SRG PATH from dpa_kr_get_srg_path\n", fn);
        return;
    }
    dp_path[KR_SRG_PATH_LEN] = 0;
    // The host's files lie below its root.
    std::string path = vmkdev_host_root() + dp_path;
    SRG_TRACE("The SRG PATH is %s\n", path.c_str());
    uint8_t *record = clone_local_srg(path.c_str());
    if (record == nullptr) {
        answer(request, nullptr, 0);
        return;
    }
    uint32_t n = srg_size(record);
    kr_srg_t *srg = static_cast<kr_srg_t *>(malloc(sizeof(kr_srg_t) + n));
    if (srg == nullptr) {
        SRG_TRACE("%s: Memory failure\n", fn);
        answer(request, nullptr, 0);
        free(record);
        return;
    }
    srg->size = n;
    memcpy(srg->data, record, n);
    uint32_t length = kr_srg_get_tlv_sz(srg);
    uint8_t *buf = static_cast<uint8_t *>(malloc(length));
    if (buf == nullptr) {
        SRG_TRACE("%s: Memory failure\n", fn);
        answer(request, nullptr, 0);
    } else {
        uint32_t alloc = length, used = 0;
        if (kr_srg_to_tlv(srg, &buf, &alloc, 0, &used, TLVU_CALLER_BUFFER) != 0)
            SRG_TRACE("%s: could not tlvize the sro\n", fn);
        else
            answer(request, buf, used);
    }
    free(buf);
    free(srg);
    free(record);
    SRG_TRACE("%s: exiting \n", fn);
}

int kr_pfm_install_issu_get_srg_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *, uint32_t length)
{
    SRG_TRACE("kr_pfm_install_issu_get_srg_handler(mts_opcode %d, reqlen %d)\n", (int)opcode, (int)length);
    if (opcode != MTS_OPC_INSTALL_ISSU_LC_SRG_REQ) {
        SRG_ERR("DPA_OPCODE_ERR opcode not MTS_OPC_INSTALL_ISSU_LC_SRG_REQ %d\n", (int)opcode);
        return -1;
    }
    kr_get_srg(msg);
    return 0;
}
