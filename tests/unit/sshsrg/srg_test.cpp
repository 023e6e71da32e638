// The SRG record handler against files under a private host root, written
// by printf; the answers decoded with the record's codec.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>

#include "krsrgagent.h"
#include "sshsrg_env.h"

using namespace sshsrg;

namespace {

const char *const DP_SRG_PATH = "/opt/velmora/r164/orvane/rix-r164/srg/srg-slc.sro";
kr_agent_dpa_call_fn_t store_call;

// The data path's answer to operation 609, as its platform layer gives it.
int srg_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    if (op != 609 || dp.fail_op == 609) return store_call(op, arg, flags, buf, size, count);
    uint32_t len = (uint32_t)strlen(DP_SRG_PATH) + 1;
    if (count == nullptr || *count < len) return 1;
    memcpy(buf, DP_SRG_PATH, len);
    *count = len;
    return 0;
}

bytes header(uint32_t magic, uint32_t version, uint32_t total)
{
    bytes h(20, 0);
    kr_put_be32(&h[0], magic);
    kr_put_be32(&h[4], version);
    kr_put_be32(&h[8], 0x11223344);
    kr_put_be32(&h[12], total);
    kr_put_be32(&h[16], 0x55667788);
    return h;
}

// The file written by printf(1), every byte as an octal escape.
void printf_fixture(const std::string &path, const bytes &b)
{
    std::string fmt;
    char e[8];
    for (uint8_t c : b) {
        snprintf(e, sizeof e, "\\%03o", c);
        fmt += e;
    }
    std::string dir = path.substr(0, path.rfind('/'));
    std::string cmd = "mkdir -p '" + dir + "' && printf '" + fmt + "' > '" + path + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

class Srg : public RootedStore {
protected:
    void SetUp() override
    {
        RootedStore::SetUp();
        store_call = kr_agent_dpa_call;
        kr_agent_dpa_call = srg_call;
        file = root + DP_SRG_PATH;
    }
    // The handler's answer to one request: none, or its bytes.
    std::vector<bytes> ask(uint32_t opcode = 148518, int expect_rc = 0)
    {
        answers().clear();
        rx_msg m(mac6{0, 0x50, 0x56, 1, 1, 1}, 0x0601, opcode, {});
        EXPECT_EQ(kr_pfm_install_issu_get_srg_handler(&m.msg, opcode, m.payload(), 0), expect_rc);
        return answers();
    }
    std::string file;
};

TEST_F(Srg, HeaderOnlyRecordTravelsAsOneTlvPerByte)
{
    bytes rec = header(KR_SRG_MAGIC, 2, 20);
    printf_fixture(file, rec);
    auto a = ask();
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(a[0].size(), 112u);
    EXPECT_EQ(kr_get_be32(&a[0][0]), 21u);   // TLV 0 and 20 of type 1
    EXPECT_EQ(bytes(a[0].begin() + 4, a[0].begin() + 12), (bytes{0, 0, 0, 4, 0, 0, 0, 20}));
    for (size_t i = 0; i < 20; i++) {
        SCOPED_TRACE(i);
        const uint8_t *t = &a[0][12 + 5 * i];
        EXPECT_EQ(bytes(t, t + 5), (bytes{0, 1, 0, 1, rec[i]}));
    }
    kr_srg_t *got = nullptr;
    ASSERT_EQ(kr_srg_to_struct(&got, a[0].data(), (int32_t)a[0].size(), 0), 0u);
    EXPECT_EQ(got->size, 20u);
    EXPECT_EQ(bytes(got->data, got->data + 20), rec);
    kr_heap_free(kr_agent_heap, got);
}

TEST_F(Srg, DeclaredRecordIsSentUnchangedAndNothingBehindIt)
{
    bytes rec = header(KR_SRG_MAGIC, 2, 300);
    for (int i = 0; i < 280; i++) rec.push_back(uint8_t(i * 7 + 3));
    bytes on_disk = rec;
    on_disk.insert(on_disk.end(), {0xde, 0xad, 0xbe, 0xef});   // past the record
    printf_fixture(file, on_disk);
    auto a = ask();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].size(), 4u + 8 + 5 * 300);
    kr_srg_t *got = nullptr;
    ASSERT_EQ(kr_srg_to_struct(&got, a[0].data(), (int32_t)a[0].size(), 0), 0u);
    ASSERT_EQ(got->size, 300u);
    EXPECT_EQ(bytes(got->data, got->data + 300), rec);
    kr_heap_free(kr_agent_heap, got);
}

TEST_F(Srg, RefusedFilesGetAnEmptyAnswer)
{
    struct bad {
        const char *what;
        bytes content;
        bool write = true;
    };
    bytes short_body = header(KR_SRG_MAGIC, 2, 100);
    short_body.resize(40, 0x5a);   // declares 100 bytes, holds 40
    bytes cut = header(KR_SRG_MAGIC, 2, 20);
    cut.resize(19);
    const bad cases[] = {
        {"version 1", header(KR_SRG_MAGIC, 1, 20)},
        {"total size 0", header(KR_SRG_MAGIC, 2, 0)},
        {"total size 19", header(KR_SRG_MAGIC, 2, 19)},
        {"wrong magic", header(0x379CAF7C, 2, 20)},
        {"missing file", {}, false},
        {"shorter than its header", cut},
        {"shorter than the size it declares", short_body},
        {"declares a size beyond any file", header(KR_SRG_MAGIC, 2, 0xFFFFFFF0)},
    };
    for (const bad &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(file.c_str());
        if (c.write) printf_fixture(file, c.content);
        auto a = ask();
        ASSERT_EQ(a.size(), 1u);
        EXPECT_TRUE(a[0].empty());
    }
}

// The record is answered whole only when the answer can carry it: its size
// is checked before anything is read.
TEST_F(Srg, ARecordLargerThanOneAnswerIsRefused)
{
    ASSERT_EQ(system(("mkdir -p '" + file.substr(0, file.rfind('/')) + "'").c_str()), 0);
    for (uint32_t total : {KR_SRG_MAX_SIZE, KR_SRG_MAX_SIZE + 1}) {
        SCOPED_TRACE(total);
        bytes rec = header(KR_SRG_MAGIC, 2, total);
        rec.resize(total, 0x5a);
        unlink(file.c_str());
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(rec.data()), (long)rec.size());
        EXPECT_EQ(srg_file_size(file.c_str()), total <= KR_SRG_MAX_SIZE ? total : 0u);
        auto a = ask();
        ASSERT_EQ(a.size(), 1u);
        if (total > KR_SRG_MAX_SIZE) {
            EXPECT_TRUE(a[0].empty());
            continue;
        }
        EXPECT_EQ(a[0].size(), 4u + 8 + 5 * total);
    }
}

// A FIFO at the path is no record: the handler answers at once instead of
// waiting in the open for a writer that never comes.
TEST_F(Srg, AFifoAtThePathIsRefusedWithoutWaiting)
{
    ASSERT_EQ(system(("mkdir -p '" + file.substr(0, file.rfind('/')) + "'").c_str()), 0);
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    auto answered = std::async(std::launch::async, [this] { return ask(); });
    if (answered.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
        // Let the blocked open go, so that the test can end.
        int w = ::open(file.c_str(), O_WRONLY);
        if (w >= 0) close(w);
        answered.wait();
        FAIL() << "the handler waited in the open of a FIFO";
    }
    auto a = answered.get();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_TRUE(a[0].empty());
    EXPECT_EQ(srg_file_size(file.c_str()), 0u);
    EXPECT_EQ(srg_from_file(file.c_str()), SRG_E_OPEN);
}

TEST_F(Srg, OtherOpcodeOrNoPathFromTheDataPathIsNotAnswered)
{
    printf_fixture(file, header(KR_SRG_MAGIC, 2, 20));
    EXPECT_TRUE(ask(148519, -1).empty());
    EXPECT_TRUE(logged("DPA_OPCODE_ERR opcode not MTS_OPC_INSTALL_ISSU_LC_SRG_REQ 148519"));
    dp.fail_op = 609;
    EXPECT_TRUE(ask().empty());
}

TEST_F(Srg, PathLengthAndHeaderChecks)
{
    EXPECT_EQ(srg_filename_check(std::string(254, 'a').c_str()), 0u);
    EXPECT_EQ(srg_filename_check(std::string(255, 'a').c_str()), 0x404F0004u);
    EXPECT_EQ(srg_filename_check(nullptr), 0x404F0004u);
    // A readable file at a path of 255 characters is refused all the same.
    std::string longpath = root + "/";
    longpath += std::string(255 - longpath.size() - 4, 'p') + ".sro";
    ASSERT_EQ(longpath.size(), 255u);
    printf_fixture(longpath, header(KR_SRG_MAGIC, 2, 20));
    EXPECT_EQ(srg_from_file(longpath.c_str()), 0x404F0004u);
    EXPECT_EQ(clone_local_srg(longpath.c_str()), nullptr);

    bytes good = header(KR_SRG_MAGIC, 2, 20), magic = header(1, 2, 20), version = header(KR_SRG_MAGIC, 3, 20);
    struct chk {
        const char *what;
        const uint8_t *rec;
        uint32_t size, want;
    } checks[] = {
        {"good", good.data(), 20, 0},
        {"size 0", good.data(), 0, 0x404F0006},
        {"no record", nullptr, 20, 0x404F0002},
        {"wrong magic", magic.data(), 20, 0x404F0001},
        {"wrong version", version.data(), 20, 0x404F0000},
    };
    for (const chk &c : checks) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(srg_check(c.rec, c.size), c.want);
    }
    uint8_t small[19];
    EXPECT_EQ(srg_clone(small, good.data(), sizeof small), 0x404F0005u);
    // No record and the default path (empty): no file.
    EXPECT_EQ(srg_clone(small, nullptr, sizeof small), 1u);
    EXPECT_EQ(srg_file_size(srg_path), 0u);
}

}  // namespace
