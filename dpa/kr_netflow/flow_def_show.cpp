// Record and object displays (flow_def_show.h).
#include "flow_def_show.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "flow_field.h"
#include "flow_field_ops.h"
#include "krheap.h"

namespace {

// Renders flow records, and the definitions behind them, as text. Record rows and headers both
// take their column order from display_order and their column width from
// flow_def_field_table_width, so they line up only while both keep using these two helpers.
// flow_def_show_flow picks a format and passes the record to show_tabular or show_long, which
// write through append into the caller's buffer and advance the caller's counter. The object
// displays share print_field_lines or fdef_print_fdef_field and print straight to standard output.
constexpr uint32_t kCsvNameMax = 50;
// Applied as a printf precision, so longer names are cut and shorter ones are not padded.
constexpr uint32_t kCliNameMax = 29;
// Size of the stack buffer for the csv header; a longer line is cut to 1023 characters.
constexpr uint32_t kCsvHeaderBuf = 1024;
// The order matters: display_order walks the kinds in this sequence, and flow_def_show_internal
// uses the same index for its headings. Reordering one without the other would print fields under
// the wrong heading.
constexpr uint32_t kFieldTypes[] = {FLOW_DEF_FIELD_TYPE_KEY, FLOW_DEF_FIELD_TYPE_NON_KEY, FLOW_DEF_FIELD_TYPE_INTERNAL};

// The definition's fields in display order.
std::vector<const flow_def_field_st *> display_order(const flow_def_st *def)
{
    std::vector<const flow_def_field_st *> out;
    // A definition without a field list yields no fields, so callers loop over nothing instead of
    // failing.
    if (def == nullptr || def->field_list == nullptr) return out;
    // One pass per kind keeps the list order within a kind. A list of non-key A, key B, key C,
    // internal D comes out as B, C, A, D; a field of some other type is left out.
    for (uint32_t type : kFieldTypes)
        for (const kr_list_element_t *e = def->field_list->list.head; e != nullptr; e = e->next) {
            const auto *f = static_cast<const flow_def_field_st *>(e->data);
            if (f->type == type) out.push_back(f);
        }
    return out;
}

uint32_t display_width(const flow_def_field_st *f) { return flow_field_get_display_width(f->field, f->size); }

// The result is placed right after the percent sign of a printf format, so an empty string means
// printf's default, right alignment.
const char *justification(const flow_def_field_st *f)
{
    const char *j = flow_field_get_display_justification(f->field);
    return j != nullptr ? j : "";
}

// Turns a missing name into an empty string, because strlen and std::string in the callers cannot
// take null.
const char *short_name(uint32_t id)
{
    const char *n = flow_field_get_short_name(id);
    return n != nullptr ? n : "";
}

std::string upper(std::string s)
{
    // The cast is needed because toupper is undefined for negative values, which a plain char can
    // hold.
    for (char &c : s) c = (char)toupper((unsigned char)c);
    return s;
}
std::string lower(std::string s)
{
    for (char &c : s) c = (char)tolower((unsigned char)c);
    return s;
}

// Appends within the buffer: true when it fitted (and was counted); a text
// that does not fit leaves the buffer ending where it stood.
bool append(char *buf, uint32_t buf_len, uint32_t *printed, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
bool append(char *buf, uint32_t buf_len, uint32_t *printed, const char *fmt, ...)
{
    // With the counter at or past the end there is no room even for a terminator, and the
    // subtraction below would wrap.
    if (*printed >= buf_len) return false;
    const uint32_t left = buf_len - *printed;
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(buf + *printed, left, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text needs without its terminator, so n equal to left
    // already means a lost character. With 10 bytes left, 9 characters fit and 10 do not.
    if (n < 0 || (uint32_t)n >= left) {
        buf[*printed] = 0;
        return false;
    }
    *printed += (uint32_t)n;
    return true;
}

// The parts the catalogue writes for a value (NUL-separated), each at most
// 'part_width' characters.
std::vector<std::string> value_parts(const flow_def_field_st *f, const uint8_t *record, uint32_t part_width)
{
    std::vector<std::string> parts;
    const uint32_t dw = display_width(f);
    // One byte more than the size passed to the catalogue, and zeroed, so a text filling all dw +
    // 1 bytes is still followed by a NUL.
    std::vector<char> v(dw + 1 + 1, 0);
    const uint32_t total =
        flow_field_value_to_string(f->field, v.data(), dw + 1, part_width, record + f->offset, f->size);
    if (total == 0) return parts;
    // Capped so that a total larger than the buffer cannot carry the scan past its end.
    const uint32_t end = std::min<uint32_t>(total, dw + 1);
    // For "ab", NUL, "cd" with a total of 5, the first round takes "ab" and moves to 3, the second
    // takes "cd" and moves to 6, which ends the loop.
    for (uint32_t pos = 0; pos < end;) {
        const size_t n = strnlen(v.data() + pos, end - pos);
        parts.emplace_back(v.data() + pos, std::min<size_t>(n, part_width + 1));
        // Steps by the full length, not the shortened copy, so the tail cut from a long part is
        // not read as another part.
        pos += (uint32_t)n + 1;
    }
    return parts;
}

// The value as one string: the parts joined by blanks within display width + 1.
std::string value_string(const flow_def_field_st *f, const uint8_t *record)
{
    const uint32_t cw = flow_def_field_table_width(f);
    std::string s;
    for (const std::string &p : value_parts(f, record, cw)) {
        if (!s.empty()) s += ' ';
        s += p;
    }
    const uint32_t cap = display_width(f) + 1;
    if (s.size() > cap) s.resize(cap);
    return s;
}

// Writes one record as a single line, in padded columns or separated by commas. It stops at the
// first field that has no text or no room; columns written before that stay in the buffer and in
// the count, so the status has to be checked before the line is used.
flow_status show_tabular(const flow_def_st *def, bool csv, const uint8_t *record, char *buf, uint32_t buf_len,
                         uint32_t *printed)
{
    bool first = true;
    for (const flow_def_field_st *f : display_order(def)) {
        const std::string v = value_string(f, record);
        if (v.empty()) return FLOW_STATUS_FAILURE;
        // The two blanks are the gap that the table header and flow_def_get_table_width also
        // assume; changing it here alone would shift rows against their header.
        const char *prefix = first ? "" : csv ? "," : "  ";
        first = false;
        // A justification of "-" gives "%s%-*s" for a table and "%s%-s" for csv. Only the table
        // form has the star, hence the extra width argument in its call.
        const std::string fmt = std::string("%s%") + justification(f) + (csv ? "s" : "*s");
        const bool ok = csv ? append(buf, buf_len, printed, fmt.c_str(), prefix, v.c_str())
                            : append(buf, buf_len, printed, fmt.c_str(), prefix, (int)flow_def_field_table_width(f),
                                     v.c_str());
        if (!ok) return FLOW_STATUS_FAILURE;
    }
    return append(buf, buf_len, printed, "\n") ? FLOW_STATUS_SUCCESS : FLOW_STATUS_FAILURE;
}

// Writes one line per value part. A field that runs out of room does not end the loop, since a
// later, shorter one may still fit; the status tells only whether the closing newline fitted. A
// field without parts prints nothing, not even its label.
flow_status show_long(const flow_def_st *def, const uint8_t *record, char *buf, uint32_t buf_len, uint32_t *printed)
{
    const auto fields = display_order(def);
    uint32_t longest = 0;
    for (const flow_def_field_st *f : fields) {
        const char *n = flow_field_get_long_name(f->field);
        longest = std::max<uint32_t>(longest, n != nullptr ? (uint32_t)strlen(n) : 0);
    }
    // Leaves room for the colon and two leading blanks: with a longest name of 20 the label column
    // is 23 wide and values get 57 of the 80 columns.
    const uint32_t label_w = longest + 3;
    // The comparison keeps the unsigned subtraction from wrapping when labels alone fill the
    // screen.
    const uint32_t part_w = FLOW_SHIM_SCREEN_WIDTH > label_w ? FLOW_SHIM_SCREEN_WIDTH - label_w : 1;
    for (const flow_def_field_st *f : fields) {
        const char *n = flow_field_get_long_name(f->field);
        std::string label = std::string(n != nullptr ? n : "") + ":";
        if (label.size() > label_w - 1) label.resize(label_w - 1);
        // Letter case is what marks keys in this format, as there are no headings.
        label = f->type == FLOW_DEF_FIELD_TYPE_KEY ? upper(label) : lower(label);
        bool first = true;
        for (const std::string &p : value_parts(f, record, part_w)) {
            // Later parts print an empty label padded to the same width, so they align under the
            // first.
            const bool ok = append(buf, buf_len, printed, "%*s%s\n", (int)label_w, first ? label.c_str() : "", p.c_str());
            first = false;
            if (!ok) break;   // the field's remaining lines go too
        }
    }
    return append(buf, buf_len, printed, "\n") ? FLOW_STATUS_SUCCESS : FLOW_STATUS_FAILURE;
}

// Uses the same justification and width as show_tabular, so a name sits over its values.
std::string header_field(const flow_def_field_st *f)
{
    const std::string fmt = std::string("%") + justification(f) + "*s";
    char tmp[256];
    snprintf(tmp, sizeof tmp, fmt.c_str(), (int)flow_def_field_table_width(f), short_name(f->field));
    return tmp;
}

void print_field_lines(const flow_def_field_list_st *list, uint32_t type, bool with_offset)
{
    if (list == nullptr) return;
    for (const kr_list_element_t *e = list->list.head; e != nullptr; e = e->next) {
        const auto *f = static_cast<const flow_def_field_st *>(e->data);
        if (f->type == type) fdef_print_fdef_field(f, with_offset);
    }
}

}  // namespace

uint32_t flow_shim_get_screen_width(void) { return FLOW_SHIM_SCREEN_WIDTH; }

uint32_t flow_def_field_table_width(const flow_def_field_st *field)
{
    if (field == nullptr) return 0;
    return std::max<uint32_t>((uint32_t)strlen(short_name(field->field)), display_width(field));
}

// printed is read as well as written: it must hold the start position before the first call, and
// successive records then follow one another in the buffer.
flow_status flow_def_show_flow(flow_def_st *def, uint32_t format, const uint8_t *record, char *buf, uint32_t buf_len,
                               uint32_t *printed)
{
    if (def == nullptr || record == nullptr || buf == nullptr || printed == nullptr) return FLOW_STATUS_INVALID_ARGS;
    // A width of exactly 80 still counts as a table. Measuring also stores the width in the
    // definition, which is why def is not const.
    if (format == FLOW_DEF_SHOW_AUTO)
        format = flow_def_get_table_width(def) <= flow_shim_get_screen_width() ? FLOW_DEF_SHOW_TABLE : FLOW_DEF_SHOW_LONG;
    switch (format) {
    case FLOW_DEF_SHOW_LONG: return show_long(def, record, buf, buf_len, printed);
    case FLOW_DEF_SHOW_TABLE: return show_tabular(def, false, record, buf, buf_len, printed);
    case FLOW_DEF_SHOW_CSV: return show_tabular(def, true, record, buf, buf_len, printed);
    default: return FLOW_STATUS_INVALID_ARGS;
    }
}

flow_status flow_def_get_header_string_table(const flow_def_st *def, char **text)
{
    if (def == nullptr || text == nullptr) return FLOW_STATUS_INVALID_ARGS;
    const auto fields = display_order(def);
    std::string names, underline;
    bool keys_done = false;
    for (const flow_def_field_st *f : fields) {
        // Keys come first in display_order, so the first other field marks their end: the names
        // gathered so far are upper-cased once, and later ones keep their case.
        if (f->type != FLOW_DEF_FIELD_TYPE_KEY && !keys_done) {
            names = upper(names);
            keys_done = true;
        }
        if (!names.empty() || !underline.empty()) {
            names += "  ";
            underline += "  ";
        }
        names += header_field(f);
        underline += std::string(flow_def_field_table_width(f), '=');
    }
    // With key fields only, the switch above is never reached.
    if (!keys_done) names = upper(names);
    const size_t w = underline.size();
    // Two lines of w characters with one extra byte each. For w = 30 that is 62 bytes: the newline
    // at 30, the underline at 31 to 60 and the final NUL at 61.
    auto *out = static_cast<char *>(kr_heap_alloc(kr_agent_heap, 2 * (w + 1)));
    if (out == nullptr) return FLOW_STATUS_MEM_ALLOC_FAILURE;
    memset(out, 0, 2 * (w + 1));
    memcpy(out, names.data(), std::min(names.size(), w));
    out[w] = '\n';
    memcpy(out + w + 1, underline.data(), w);
    *text = out;
    return FLOW_STATUS_SUCCESS;
}

uint32_t flow_def_get_table_width(flow_def_st *def)
{
    if (def == nullptr) return 0;
    uint32_t w = 0, n = 0;
    for (const flow_def_field_st *f : display_order(def)) {
        w += flow_def_field_table_width(f);
        n++;
    }
    // Columns of 10, 5 and 8 give 23 + 4 = 27. The test also keeps n - 1 from wrapping when there
    // are no fields.
    if (n > 1) w += 2 * (n - 1);
    def->table_width = w;
    return w;
}

flow_status flow_def_get_header_string_csv(const flow_def_st *def, char *buf, uint32_t size)
{
    if (def == nullptr || buf == nullptr || size == 0) return FLOW_STATUS_INVALID_ARGS;
    std::string line;
    bool first = true;
    for (const flow_def_field_st *f : display_order(def)) {
        std::string n = short_name(f->field);
        if (n.size() > kCsvNameMax) n.resize(kCsvNameMax);
        if (!first) line += ",";
        first = false;
        line += f->type == FLOW_DEF_FIELD_TYPE_KEY ? upper(n) : n;
    }
    snprintf(buf, size, "%s", line.c_str());
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_show_header(flow_def_st *def, uint32_t format)
{
    // Long records label their own values, so there is no header to print; this comes before the
    // null check, so def may be null here.
    if (format == FLOW_DEF_SHOW_LONG) return FLOW_STATUS_SUCCESS;
    if (def == nullptr || format < FLOW_DEF_SHOW_AUTO || format > FLOW_DEF_SHOW_CSV) return FLOW_STATUS_INVALID_ARGS;
    if (format == FLOW_DEF_SHOW_CSV) {
        char line[kCsvHeaderBuf];
        flow_def_get_header_string_csv(def, line, sizeof line);
        printf("%s\n", line);
        return FLOW_STATUS_SUCCESS;
    }
    // The same width test as in flow_def_show_flow, so no header appears above records that fall
    // back to the long form.
    if (format == FLOW_DEF_SHOW_AUTO && flow_def_get_table_width(def) > flow_shim_get_screen_width())
        return FLOW_STATUS_SUCCESS;
    char *text = nullptr;
    const flow_status st = flow_def_get_header_string_table(def, &text);
    if (st != FLOW_STATUS_SUCCESS) return st;
    printf("%s\n", text);
    kr_heap_free(kr_agent_heap, text);
    return FLOW_STATUS_SUCCESS;
}

// ---- Object displays ----------------------------------------------------------------------

void fdef_print_fdef_field(const flow_def_field_st *field, bool with_offset)
{
    if (field == nullptr) return;
    const char *cli = flow_field_get_cli_name(field->field);
    // Both start empty, so a zero param or an unwanted offset adds nothing to the line. A param of
    // 16 shows as " (16 / 0x10)".
    char param[48] = "", offset[32] = "";
    if (field->param != 0) snprintf(param, sizeof param, " (%d / 0x%X)", (int)field->param, (unsigned)field->param);
    if (with_offset) snprintf(offset, sizeof offset, " (offset: %3d)", (int)field->offset);
    printf("    Name: %.*s%s%s\n", (int)kCliNameMax, cli != nullptr ? cli : "", param, offset);
}

void flow_def_field_list_show(const flow_def_field_list_st *list)
{
    if (list == nullptr) return;
    for (const kr_list_element_t *e = list->list.head; e != nullptr; e = e->next)
        fdef_print_fdef_field(static_cast<const flow_def_field_st *>(e->data), true);
}

flow_status flow_def_show_internal(const flow_def_st *def)
{
    if (def == nullptr) return FLOW_STATUS_INVALID_ARGS;
    // The master and the template are optional and show as blank names when absent.
    printf("Flow Definition:\n  Users:        %d\n  Master:       %s\n  Template:     %s\n", (int)def->users,
           def->master != nullptr ? def->master->name : "", def->templ != nullptr ? def->templ->name : "");
    static const char *const heads[] = {"  Key Fields:", "  Non Key Fields:", "  Internal Fields:"};
    for (uint32_t i = 0; i < 3; i++) {
        printf("%s\n", heads[i]);
        print_field_lines(def->field_list, kFieldTypes[i], true);
    }
    return FLOW_STATUS_SUCCESS;
}
flow_status flow_def_show(const flow_def_st *def) { return flow_def_show_internal(def); }

// Lists key and non-key fields only, without offsets.
flow_status flow_def_master_show_internal(const flow_def_master_st *master)
{
    if (master == nullptr) return FLOW_STATUS_INVALID_ARGS;
    printf("  Name           : %s\n  Users          : %d\n", master->name, (int)master->refcount);
    printf("  Key Fields:\n");
    print_field_lines(master->field_list, FLOW_DEF_FIELD_TYPE_KEY, false);
    printf("  Non Key Fields:\n");
    print_field_lines(master->field_list, FLOW_DEF_FIELD_TYPE_NON_KEY, false);
    return FLOW_STATUS_SUCCESS;
}
flow_status flow_def_master_show(const flow_def_master_st *master) { return flow_def_master_show_internal(master); }

void flow_def_master_show_all(void)
{
    for (const flow_def_master_st *m = flow_def_master_next(nullptr); m != nullptr; m = flow_def_master_next(m))
        flow_def_master_show_internal(m);
}

flow_status flow_def_template_show(const flow_def_template_st *templ)
{
    if (templ == nullptr) return FLOW_STATUS_INVALID_ARGS;
    printf("Flow Definition Template %s\n  Users          : %d\n  Internal Fields:\n", templ->name, (int)templ->users);
    print_field_lines(templ->internal, FLOW_DEF_FIELD_TYPE_INTERNAL, false);
    return FLOW_STATUS_SUCCESS;
}

// Adds the formatter to what flow_def_template_show prints and drops its title line;
// flow_def_template_show_all repeats this form.
flow_status flow_def_template_show_internal(const flow_def_template_st *templ)
{
    if (templ == nullptr) return FLOW_STATUS_INVALID_ARGS;
    printf("  Name           : %s\n  Users          : %d\n  Formatter      : 0x%x\n  Internal Fields:\n", templ->name,
           (int)templ->users, (unsigned)(uintptr_t)templ->format_function);
    print_field_lines(templ->internal, FLOW_DEF_FIELD_TYPE_INTERNAL, false);
    return FLOW_STATUS_SUCCESS;
}

void flow_def_template_show_all(void)
{
    for (const flow_def_template_st *t = flow_def_template_next(nullptr); t != nullptr; t = flow_def_template_next(t))
        flow_def_template_show_internal(t);
}

// A missing source or destination list leaves just its heading, because flow_def_field_list_show
// ignores null.
void flow_def_alternate_show(const flow_def_alternate_st *alt)
{
    if (alt == nullptr) return;
    printf("\nSrc fields: ");
    flow_def_field_list_show(alt->source);
    printf("Dest fields: ");
    flow_def_field_list_show(alt->destination);
}

void flow_def_alternate_group_show(const flow_def_alternate_group_st *group)
{
    if (group == nullptr) return;
    for (const kr_list_element_t *e = group->list.head; e != nullptr; e = e->next)
        flow_def_alternate_show(static_cast<const flow_def_alternate_st *>(e->data));
}
