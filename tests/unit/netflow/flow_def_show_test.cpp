// Records shown through their definition: the automatic choice between the
// table and the long format at the screen's width, table lines as long as
// their header, the case of headers and labels, a buffer too small for the
// closing newline, csv separators, and the field line's param part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "flow_def_show.h"
#include "flow_field.h"
#include "flow_field_ops.h"
#include "netflow_env.h"

namespace {

using netflow_test::test_def;
using field = test_def::field;

constexpr uint32_t K = FLOW_DEF_FIELD_TYPE_KEY, N = FLOW_DEF_FIELD_TYPE_NON_KEY;

std::string upper(std::string s)
{
    // toupper is undefined for negative values other than EOF, and a plain char above 127 may be
    // negative, hence the cast.
    for (char &c : s) c = (char)toupper((unsigned char)c);
    return s;
}
std::string lower(std::string s)
{
    for (char &c : s) c = (char)tolower((unsigned char)c);
    return s;
}

// Builds definitions from catalogue fields, if wanted with a table of an exact width, and renders
// a record through them into a string that the tests can search and measure.
class FlowShow : public netflow_test::FlowDefs {
protected:
    // Fields laid out one after the other from offset 8.
    static std::vector<field> laid_out(const std::vector<std::pair<uint32_t, uint32_t>> &ids)
    {
        std::vector<field> out;
        uint32_t at = 8;
        // No alignment is applied: sizes 4, 2, 4 and 8 give offsets 8, 12, 14 and 18.
        // TableLinesHeadersAndLabels fills its record by these numbers.
        for (const auto &[id, type] : ids) {
            const uint32_t size = flow_field_get_size(id);
            out.push_back({id, at, size, type});
            at += size;
        }
        return out;
    }
    // A column has to hold both its heading and its values, so the wider of the two decides.
    static uint32_t column(uint32_t id)
    {
        return std::max<uint32_t>((uint32_t)strlen(flow_field_get_short_name(id)),
                                  flow_field_get_display_width(id, flow_field_get_size(id)));
    }
    // Fixed-size fields, distinct, whose table is exactly 'width' wide.
    static std::vector<std::pair<uint32_t, uint32_t>> of_width(uint32_t width)
    {
        // Subset sum over column + 2, the last separator not counted.
        const uint32_t target = width + 2;
        // from[s] is the sum before the last field was added, or -1 while s can't be reached;
        // via[s] is the field that was added. Columns of 10, 20 and 46 reach 12 + 22 + 48 = 82,
        // the target for a width of 80.
        std::vector<int> from(target + 1, -1), via(target + 1, 0);
        from[0] = 0;
        for (uint32_t id = 1; id <= FLOW_FIELD_MAX; id++) {
            if (flow_field_get_size(id) == 0 || flow_field_get_size(id) > 8 || column(id) == 0) continue;
            const uint32_t w = column(id) + 2;
            // Going down keeps a field from being used twice: from[s - w] can't have been set by
            // this same id yet. With w = 6, going up would reach 6 and then 12 with one field. A
            // sum once reached is left as it is, so that the chains built on it stay valid.
            for (int s = (int)target; s >= (int)w; s--)
                if (from[s] < 0 && from[s - w] >= 0) {
                    from[s] = s - (int)w;
                    via[s] = (int)id;
                }
        }
        std::vector<std::pair<uint32_t, uint32_t>> ids;
        // Follows the chain back from the target to 0. If the target was never reached the loop
        // doesn't start, ids stays empty and the check below fails the test.
        for (int s = (int)target; s > 0 && from[s] >= 0; s = from[s]) ids.push_back({(uint32_t)via[s], N});
        EXPECT_FALSE(ids.empty()) << "no fields of width " << width;
        return ids;
    }
    static std::string show(flow_def_st *def, uint32_t format, const std::vector<uint8_t> &rec, uint32_t len = 2000,
                            flow_status *st = nullptr)
    {
        // Zero-filled and one byte longer than the function is told. The result is cut at the
        // length it reports, which lets callers check that count by the string's size.
        std::vector<char> buf(len + 1, 0);
        uint32_t printed = 0;
        const flow_status s = flow_def_show_flow(def, format, rec.data(), buf.data(), len, &printed);
        if (st != nullptr) *st = s;
        return std::string(buf.data(), printed);
    }
};

TEST_F(FlowShow, AutomaticFormatAtTheScreensWidth)
{
    // Long enough for both definitions: a column takes at least 3 of the 83 in the larger target,
    // so there are at most 27 fields of up to 8 bytes, ending at 8 + 216 = 224.
    const std::vector<uint8_t> rec(512, 0x11);
    test_def w80(laid_out(of_width(80))), w81(laid_out(of_width(81)));
    // Makes sure the library measures the tables as column() does, or the two definitions would
    // not lie on either side of the limit.
    ASSERT_EQ(flow_def_get_table_width(w80), 80u);
    ASSERT_EQ(flow_def_get_table_width(w81), 81u);
    const std::string t = show(w80, FLOW_DEF_SHOW_AUTO, rec);
    EXPECT_EQ(t, show(w80, FLOW_DEF_SHOW_TABLE, rec));
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 1);
    EXPECT_EQ(show(w81, FLOW_DEF_SHOW_AUTO, rec), show(w81, FLOW_DEF_SHOW_LONG, rec));

    testing::internal::CaptureStdout();
    // The long format carries its labels with the values, so there is no header to print, yet the
    // call succeeds.
    EXPECT_EQ(flow_def_show_header(w81, FLOW_DEF_SHOW_AUTO), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(flow_def_show_header(w80, FLOW_DEF_SHOW_AUTO), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStdout().size(), 80u + 1 + 80 + 1);
}

TEST_F(FlowShow, TableLinesHeadersAndLabels)
{
    test_def def(laid_out({{FLOW_FIELD_IPV4_SRC_ADDR, K}, {FLOW_FIELD_TRNS_SRC_PORT, K}, {FLOW_FIELD_CNT_PKTS, N},
                           {FLOW_FIELD_CNT_BYTES_LONG, N}}));
    std::vector<uint8_t> rec(64, 0);
    const uint8_t addr[] = {10, 1, 2, 3};
    memcpy(&rec[8], addr, 4);
    // 0x1F90 is 8080. The counters are in network order too, so 7 and 42 go into their last bytes,
    // 17 of 14 to 17 and 25 of 18 to 25.
    rec[12] = 0x1F;   // port 8080, network order
    rec[13] = 0x90;
    rec[17] = 7;      // packets
    rec[25] = 0x2A;   // bytes
    const uint32_t w = flow_def_get_table_width(def);
    char *header = nullptr;
    ASSERT_EQ(flow_def_get_header_string_table(def, &header), FLOW_STATUS_SUCCESS);
    // The string comes from the agent heap and is the caller's to free, so it is copied and
    // released at once.
    const std::string h(header);
    kr_heap_free(kr_agent_heap, header);
    const std::string names = h.substr(0, h.find('\n'));
    const std::string underline = h.substr(h.find('\n') + 1);
    EXPECT_EQ(names.size(), w);
    EXPECT_EQ(underline.size(), w);
    // Key names are shown in upper case, non-key names as the catalogue has them; the long format
    // below puts non-key labels in lower case.
    EXPECT_NE(names.find(upper(flow_field_get_short_name(FLOW_FIELD_IPV4_SRC_ADDR))), std::string::npos) << names;
    EXPECT_NE(names.find(flow_field_get_short_name(FLOW_FIELD_CNT_PKTS)), std::string::npos) << names;

    const std::string line = show(def, FLOW_DEF_SHOW_TABLE, rec);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.size(), w + 1u) << line;
    EXPECT_NE(line.find("10.1.2.3"), std::string::npos) << line;
    EXPECT_NE(line.find("8080"), std::string::npos) << line;

    const std::string lng = show(def, FLOW_DEF_SHOW_LONG, rec);
    EXPECT_NE(lng.find(upper(flow_field_get_long_name(FLOW_FIELD_IPV4_SRC_ADDR)) + ":"), std::string::npos) << lng;
    EXPECT_NE(lng.find(lower(flow_field_get_long_name(FLOW_FIELD_CNT_PKTS)) + ":"), std::string::npos) << lng;

    // No room for the closing newline: 8, the printed length before it.
    flow_status st = FLOW_STATUS_SUCCESS;
    // The line and its newline would fill these w + 1 bytes exactly, and that already counts as
    // too small.
    const std::string cut = show(def, FLOW_DEF_SHOW_TABLE, rec, w + 1, &st);
    EXPECT_EQ(st, FLOW_STATUS_FAILURE);
    EXPECT_EQ(cut.size(), w);

    // Csv: one separator fewer than fields, in the line and the header.
    const std::string csv = show(def, FLOW_DEF_SHOW_CSV, rec);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), ','), 3);
    char csv_header[256];
    ASSERT_EQ(flow_def_get_header_string_csv(def, csv_header, sizeof csv_header), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(std::count(csv_header, csv_header + strlen(csv_header), ','), 3);

    EXPECT_EQ(flow_def_show_flow(nullptr, FLOW_DEF_SHOW_TABLE, rec.data(), nullptr, 0, nullptr),
              FLOW_STATUS_INVALID_ARGS);
    uint32_t printed = 0;
    char b[8];
    EXPECT_EQ(flow_def_show_flow(def, 9, rec.data(), b, sizeof b, &printed), FLOW_STATUS_INVALID_ARGS);
}

TEST_F(FlowShow, FieldLineParamPart)
{
    flow_def_field_st f{};
    f.field = FLOW_FIELD_IPV4_SRC_ADDR;
    f.offset = 12;
    const std::string cli = flow_field_get_cli_name(FLOW_FIELD_IPV4_SRC_ADDR);
    testing::internal::CaptureStdout();
    // With param 0 and false only the name is printed. The second call has param 255 and true and
    // adds the param in decimal and hex, then the offset.
    fdef_print_fdef_field(&f, false);
    f.param = 255;
    fdef_print_fdef_field(&f, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "    Name: " + cli + "\n    Name: " + cli + " (255 / 0xFF) (offset:  12)\n");
}

// The show-all forms print every object of the library in creation order:
// masters of every client, named and unnamed templates.
TEST_F(FlowShow, ShowAllPrintsEveryMasterAndTemplate)
{
    flow_def_master_st *a = nullptr, *b = nullptr;
    ASSERT_EQ(flow_def_master_create(&a, "netflow", "first"), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_def_master_create(&b, "another client", "second"), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_def_master_add_key(b, FLOW_FIELD_IPV4_SRC_ADDR, 0), FLOW_STATUS_SUCCESS);
    flow_def_template_st *t = nullptr, *u = nullptr;
    ASSERT_EQ(flow_def_template_create(&t, "tmpl"), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_def_template_create(&u, nullptr), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_def_template_add_internal(t, FLOW_FIELD_IPV4_SRC_ADDR, 0), FLOW_STATUS_SUCCESS);
    const std::string cli = flow_field_get_cli_name(FLOW_FIELD_IPV4_SRC_ADDR);

    testing::internal::CaptureStdout();
    flow_def_master_show_all();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  Name           : first\n  Users          : 0\n  Key Fields:\n  Non Key Fields:\n"
              "  Name           : second\n  Users          : 0\n  Key Fields:\n    Name: " + cli +
                  "\n  Non Key Fields:\n");
    testing::internal::CaptureStdout();
    flow_def_template_show_all();
    const std::string all = testing::internal::GetCapturedStdout();
    const std::string formatter = "  Formatter      : 0x";
    // The address after the prefix can differ between builds, so only the text around it is
    // checked. If the first search fails, npos + 1 wraps to 0 and the second fails as well, so the
    // assertion on at2 covers both.
    const size_t at1 = all.find(formatter), at2 = all.find(formatter, at1 + 1);
    ASSERT_NE(at2, std::string::npos) << all;
    EXPECT_EQ(all.substr(0, at1), "  Name           : tmpl\n  Users          : 0\n") << all;
    EXPECT_NE(all.find("\n  Internal Fields:\n    Name: " + cli + "\n  Name           : \n  Users          : 0\n"),
              std::string::npos)
        << all;

    ASSERT_EQ(flow_def_template_delete(&u), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_def_template_delete(&t), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_def_master_delete(&b), FLOW_STATUS_SUCCESS);
    ASSERT_EQ(flow_def_master_delete(&a), FLOW_STATUS_SUCCESS);
    testing::internal::CaptureStdout();
    flow_def_master_show_all();
    flow_def_template_show_all();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
