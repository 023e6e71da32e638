// The data path's readers over the records the agent's own writers made
// (tests/unit/netflow/nf_records_write.cpp): every definition and build read
// back, each in a block of exactly its size, describes as the agent's
// objects did, field by field. NF_RECORDS_DIR names the folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>

#include "nf_env.h"

namespace {

using namespace nf_test;

class AgentRecords : public NfTest {
protected:
    AgentRecords() : NfTest(1) {}
};

// Binary mode keeps the record's bytes unaltered. A file that cannot be opened gives an empty
// string, not an error, which is why the caller checks that the expected text is not empty.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The text is compared whole with the writer's .txt file, so the order of the values, the spacing
// and the line ends here must change together with the writer's.
std::string describe(const flow_def *d)
{
    // Room to spare: the longest line, nine numbers of up to ten digits, takes 103 characters.
    char line[256];
    snprintf(line, sizeof line, "def %u %u %u %u %u %u %u %u %u\n", d->key_offset, d->key_fields, d->non_key_fields,
             d->internal_fields, d->key_size, d->non_key_size, d->internal_size, d->record_size, d->table_width);
    std::string s = line;
    snprintf(line, sizeof line, "list %u %u %u\n", d->field_list->list.id, d->field_list->list.max,
             d->field_list->count);
    s += line;
    // A null field starts the walk and each field returned leads to the next, so the lines also
    // check the order of the list.
    for (const flow_def_field_st *f = flow_def_field_list_walk(d->field_list, nullptr, 0); f != nullptr;
         f = flow_def_field_list_walk(d->field_list, f, 0)) {
        snprintf(line, sizeof line, "field %u %u %u %u %u\n", f->field, f->type, f->size, f->offset, f->param);
        s += line;
    }
    return s;
}

std::string describe(const xty_build *b)
{
    std::string s = "build\n";
    // Slots without code are written too, as "prog 0", so a program read into the wrong slot
    // changes the text. Two bytes 0x0A and 0xFF give "prog 2 0a ff".
    for (uint32_t slot = 0; slot < XTY_BUILD_SLOTS; slot++) {
        const xty_build_program_st &p = b->program[slot];
        s += "prog " + std::to_string(p.code_size);
        char hex[4];
        for (uint32_t i = 0; i < p.code_size; i++) {
            snprintf(hex, sizeof hex, " %02x", p.code[i]);
            s += hex;
        }
        s += "\n";
    }
    return s;
}

TEST_F(AgentRecords, EveryRecordReadsBackAsWritten)
{
    const char *dir = getenv("NF_RECORDS_DIR");
    if (dir == nullptr) GTEST_SKIP() << "NF_RECORDS_DIR is not set (the records' writer runs first under ctest)";
    DIR *d = opendir(dir);
    ASSERT_NE(d, nullptr) << dir;
    int defs = 0, builds = 0;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        // Passes over the .txt partners and the folder's dot entries; at least one character must
        // precede ".rec".
        if (name.size() < 5 || name.substr(name.size() - 4) != ".rec") continue;
        SCOPED_TRACE(name);
        const std::string base = std::string(dir) + "/" + name.substr(0, name.size() - 4);
        const std::string raw = slurp(base + ".rec"), want = slurp(base + ".txt");
        ASSERT_FALSE(want.empty());
        Exact rec(Bytes(raw.begin(), raw.end()));
        // The prefix alone picks the reader: any other .rec file is read as a build.
        if (name.rfind("def-", 0) == 0) {
            flow_def *fd = nullptr;
            ASSERT_EQ(kr_nf_flow_def_deserialize(&fd, rec.data.get(), rec.size), 0);
            EXPECT_EQ(describe(fd), want);
            flow_def_delete(&fd);
            defs++;
        } else {
            // Unlike a definition, which the reader hands back through a pointer, a build is read
            // into a block the caller provides. It is zeroed first so that old heap contents
            // cannot pass for code sizes.
            auto *b = static_cast<xty_build *>(kr_heap_alloc(kr_netflow_heap, sizeof(xty_build)));
            memset(b, 0, sizeof *b);
            ASSERT_EQ(kr_nf_xty_build_deserialize(b, rec.data.get(), rec.size), 0);
            EXPECT_EQ(describe(b), want);
            kr_nf_build_delete(&b);
            builds++;
        }
    }
    closedir(d);
    // Without the counts an empty folder would pass. A record added to the writer needs its number
    // raised here.
    EXPECT_EQ(defs, 3);
    EXPECT_EQ(builds, 3);
}

}  // namespace
