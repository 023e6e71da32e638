// The supervisor's flow-monitoring items and show request (sup_pdl_nf.h).
#include "sup_pdl_nf.h"

#include "sup_tlv.h"

namespace sup_pdl_nf {

namespace {

using sup_peer::tlv_writer;

// Writes one TLV per character and always 'width' of them, padding with zeros: "ab" gives 2
// letters and 62 zeros at the default width. A text of 'width' characters or more is cut there and
// has no terminator.
void text(tlv_writer &w, uint16_t type, const std::string &s, size_t width = kNameSize)
{
    bytes v(width, 0);
    for (size_t i = 0; i < s.size() && i < width; i++) v[i] = uint8_t(s[i]);
    w.byte_list(type, v.data(), v.size());
}

bytes cookie_array(const cookie &c)
{
    tlv_writer w;
    w.u32(1, c.cur_cpu).u32(2, c.num_caches).u32(3, c.more_data).u32(4, c.show_header).u32(5, c.summary_shown)
        .u32(6, c.entry_key);
    return w.finish();
}

// The reads stop at the first missing word, so on false the earlier members of 'c' may already be
// overwritten. The TLV numbers must stay the same as in cookie_array.
bool read_cookie(const bytes &a, cookie *c)
{
    sup_peer::tlv_view v;
    return v.load(a) && v.u32(1, &c->cur_cpu) && v.u32(2, &c->num_caches) && v.u32(3, &c->more_data) &&
           v.u32(4, &c->show_header) && v.u32(5, &c->summary_shown) && v.u32(6, &c->entry_key);
}

// The record's fields, as the data path's builder fills them.
constexpr uint32_t kSrc = 28, kDst = 32, kProt = 36, kTos = 37, kSport = 38, kDport = 40, kFlags = 44, kPackets = 48,
                   kBytes = 56, kFirst = 64, kLast = 68, kIf = 72, kDir = 76;
// The direction has the highest offset and is one byte long, so this one check covers the other
// fields too.
static_assert(kDir + 1 <= kFiveTupleRecord);
enum : uint32_t { KEY = 1, NON_KEY = 2 };

std::vector<sup_flowdef::field> five_tuple_fields()
{
    // The order of the rows is the order of the fields in both the master and the definition. The
    // offsets must agree with those the commands below write to, which is why both use the same
    // constants.
    return {{74, KEY, 4, kSrc, 0},       {77, KEY, 4, kDst, 0},       {28, KEY, 1, kProt, 0},
            {25, KEY, 1, kTos, 0},       {111, KEY, 2, kSport, 0},    {112, KEY, 2, kDport, 0},
            {125, NON_KEY, 1, kFlags, 0}, {159, NON_KEY, 4, kPackets, 0}, {158, NON_KEY, 8, kBytes, 0},
            {174, NON_KEY, 4, kFirst, 0}, {175, NON_KEY, 4, kLast, 0},  {133, NON_KEY, 4, kIf, 0},
            {139, NON_KEY, 1, kDir, 0}};
}

using cmds = std::vector<sup_flowdef::command>;

// The key section: addresses, protocol and TOS, then ports and flags.
cmds key_cmds()
{
    // The TCP flags are filled in here although the field table lists them as NON_KEY, so
    // main_cmds has no command for them.
    return {{36, kSrc, 4, 0}, {0, kDst, 4, 0},    {0, kProt, 1, 0}, {0, kTos, 1, 0}, {38, 0, 0, 0},
            {41, kSport, 2, 0}, {0, kDport, 2, 0}, {42, kFlags, 1, 0}, {37, 0, 0, 0}};
}
// The lookup; a new record's counters, times, interface and direction; an
// existing one's counters and last time; each branch with its end command.
cmds main_cmds(uint32_t end_new, uint32_t end_old)
{
    // The 7 on the first command equals the number of commands for a new record, its end command
    // included. Keep the two in step when that branch gains or loses a command.
    return {{133, 0, 0, 7},     {99, kPackets, 4, 0}, {0, kBytes, 8, 0},  {120, kFirst, 4, 0}, {121, kLast, 4, 0},
            {77, kIf, 4, 0},    {79, kDir, 1, 0},     {end_new, 0, 0, 0}, {117, kPackets, 4, 0}, {0, kBytes, 8, 0},
            {121, kLast, 4, 0}, {end_old, 0, 0, 0}};
}
cmds join(cmds a, const cmds &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The second value is 16 for each command: the 9 key commands joined with the 12 main ones give
// 336.
sup_flowdef::program program(const cmds &c) { return {c, uint32_t(16 * c.size())}; }

}  // namespace

// Seven text fields of 64 TLVs and eight numbers make 456 TLVs. The template id takes 16 bits and
// the exporter version 8, the other numbers 32.
bytes encode_monitor(const monitor &m)
{
    tlv_writer w;
    text(w, 1, m.name);
    text(w, 2, m.desc);
    w.u32(3, m.id).u32(4, m.cache_size).u32(5, m.cache_type);
    text(w, 6, m.def_name);
    text(w, 7, m.master_name);
    text(w, 8, m.template_name);
    text(w, 9, m.exporter);
    text(w, 10, m.sampler);
    w.u16(11, m.template_id).u8(12, m.exporter_version).u32(13, m.word_m).u32(14, m.word_n).u32(15, m.template_timeout);
    return w.finish();
}

bytes encode_attributes(const attributes &a)
{
    tlv_writer w;
    w.u32(1, a.active).u32(2, a.inactive).u32(3, a.permanent);
    text(w, 4, a.name);
    return w.finish();
}

// Numbers go out high byte first. A VLAN keeps its low 16 bits, so 0x12345 becomes 23 45. A kind
// above 2 yields the kind byte alone and the value is dropped.
bytes interface_value(uint8_t kind, uint32_t value)
{
    bytes v{kind};
    if (kind <= 1) {
        for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(value >> s));
    } else if (kind == 2) {
        v.push_back(uint8_t(value >> 8));
        v.push_back(uint8_t(value));
    }
    return v;
}

bytes encode_binding(const binding &b)
{
    tlv_writer w;
    // Leaving the interface out removes TLV 1 altogether instead of sending it empty, so the
    // record starts with TLV 2.
    if (b.with_interface) {
        const bytes v = interface_value(b.kind, b.value);
        w.raw(1, v.data(), v.size());
    }
    w.u32(2, b.direction).u32(3, b.traffic);
    text(w, 4, b.name);
    return w.finish();
}

bytes node(uint32_t type, const bytes &inner)
{
    tlv_writer w;
    // TLV 2 repeats the length that TLV 3's own header carries; both come from the same vector and
    // so agree.
    w.u32(1, type).u32(2, uint32_t(inner.size())).raw(3, inner.data(), inner.size());
    return w.finish();
}

sup_flowdef::master five_tuple_master(const std::string &name)
{
    sup_flowdef::master m;
    m.id = 1;
    m.client_name = "netflow";
    m.name = name;
    m.desc = "IPv4 five-tuple";
    // Each field is a copy, so clearing its offset leaves the table alone. The sizes add up to 40,
    // which is less than the 80-byte record because that also has the entry head and gaps.
    for (sup_flowdef::field f : five_tuple_fields()) {
        m.record_size += f.size;
        f.offset = 0;
        m.fields.fields.push_back(f);
    }
    return m;
}

sup_flowdef::templ five_tuple_template(const std::string &name)
{
    sup_flowdef::templ t;
    t.name = name;
    return t;
}

sup_flowdef::definition five_tuple_definition(uint32_t record_size)
{
    sup_flowdef::definition d;
    // 6 and 7 equal the KEY and NON_KEY rows of the field table, and 16 and 33 equal the spans
    // from offset 28 to 44 and from 44 to 77. They are literals, so a change to the table has to
    // be carried over here by hand. Unlike the master, the definition keeps the field offsets.
    d.words = {kSrc, 6, 7, 0, 16, 33, 0, record_size, 0};
    d.fields.fields = five_tuple_fields();
    return d;
}

sup_flowdef::build five_tuple_build()
{
    // The input FIRST program ends with 135 so that its LAST program
    // decides: the cache keeps a new record (136), a spare goes back (137).
    sup_flowdef::build b;
    b.input[4] = program(join(key_cmds(), main_cmds(135, 135)));
    b.input[5] = program({{134, 0, 0, 1}, {136, 0, 0, 0}, {137, 0, 0, 0}});
    // The output side has no second program, so its one program ends directly with 136 for a new
    // record and 137 for an existing one.
    b.output[5] = program(join(key_cmds(), main_cmds(136, 137)));
    return b;
}

monitor_setup five_tuple_monitor(uint64_t gid, const std::string &name, std::vector<binding> bindings)
{
    monitor_setup s;
    s.gid = gid;
    s.mon.name = name;
    // The related objects take their names from the monitor's: "m" gives "m-def", "m-master" and
    // "m-template". The wire keeps 64 characters, so a name of more than 55 loses the end of its
    // "-template" suffix.
    s.mon.def_name = name + "-def";
    s.mon.master_name = name + "-master";
    s.mon.template_name = name + "-template";
    s.mon.cache_size = 4096;
    // Overwrites whatever name the caller put into a binding.
    for (binding &b : bindings) b.name = name;
    s.bindings = std::move(bindings);
    return s;
}

// Sends items and nothing else, so opening and committing the session is left to the caller. The
// numbers 1 to 5 given with the nodes are their sequence, not their types: the definition is type
// 2 but goes fourth, after the master and the template.
void send_monitor(sup_pdl::driver &d, const monitor_setup &s)
{
    d.item(sup_pdl::ADD_POLICY, s.gid, 0, encode_monitor(s.mon));
    // Works on a copy because the setup is const; a name already set in the timers is ignored.
    attributes a = s.timers;
    a.name = s.mon.name;
    d.item(sup_pdl::ADD_NODE, s.gid, 1, node(NODE_ATTRIBUTES, encode_attributes(a)));
    d.item(sup_pdl::ADD_NODE, s.gid, 2,
           node(NODE_MASTER, sup_flowdef::encode_master(five_tuple_master(s.mon.master_name))));
    d.item(sup_pdl::ADD_NODE, s.gid, 3,
           node(NODE_TEMPLATE, sup_flowdef::encode_template(five_tuple_template(s.mon.template_name))));
    d.item(sup_pdl::ADD_NODE, s.gid, 4, node(NODE_DEFINITION, sup_flowdef::encode_definition(five_tuple_definition(s.record_size))));
    d.item(sup_pdl::ADD_NODE, s.gid, 5, node(NODE_BUILD, sup_flowdef::encode_build(five_tuple_build())));
    send_bindings(d, s.gid, s.bindings);
}

void send_bindings(sup_pdl::driver &d, uint64_t gid, const std::vector<binding> &bindings, bool remove)
{
    // A removal carries the same encoded binding as the addition and differs in the opcode alone.
    // An empty list sends nothing.
    for (const binding &b : bindings) d.item(remove ? sup_pdl::DEL_INST : sup_pdl::ADD_INST, gid, 0, encode_binding(b));
}

bytes show_request(uint8_t type, const std::string &monitor, const cookie &c, uint8_t format)
{
    tlv_writer w;
    w.u8(1, type).u8(2, format);
    text(w, 3, monitor);
    const bytes ca = cookie_array(c);
    w.raw(4, ca.data(), ca.size());
    return w.finish();
}

bool parse_show_reply(const bytes &b, show_reply *out)
{
    sup_peer::tlv_view v;
    // On false the output may be partly filled, since the cookie and the size are stored before
    // the text is checked.
    if (b.empty() || !v.load(b)) return false;
    const bytes *ca = v.get_any(1);
    if (ca == nullptr || !read_cookie(*ca, &out->c) || !v.u32(2, &out->data_size)) return false;
    const auto text_tlvs = v.all(3);
    out->text_tlvs = text_tlvs.size();
    out->text.clear();
    bool ended = false;
    for (const bytes *t : text_tlvs) {
        // Every text TLV must hold one byte, those after the terminator included. They count in
        // text_tlvs but are left out of the text: 'h', 'i', 0 gives 3 TLVs and "hi". A reply with
        // no text TLV is accepted.
        if (t->size() != 1) return false;
        if ((*t)[0] == 0) ended = true;
        if (!ended) out->text.push_back(char((*t)[0]));
    }
    return true;
}

std::vector<show_reply> show_all(const sup_pdl::driver::link &link, uint8_t type, const std::string &monitor,
                                 size_t most)
{
    std::vector<show_reply> out;
    cookie c;
    // The first request carries an all-zero cookie and each later one the cookie of the reply
    // before it, which is how the walk continues. The limit ends the loop if the replies keep
    // announcing more data.
    for (size_t i = 0; i < most; i++) {
        link.send(MTS_SHOW, show_request(type, monitor, c));
        auto a = link.answer(MTS_SHOW);
        show_reply r;
        // The replies read so far are still returned. A last reply whose more_data is not 0 tells
        // the caller that the walk stopped early.
        if (!a || !parse_show_reply(*a, &r)) break;
        out.push_back(r);
        if (r.c.more_data == 0) break;
        c = r.c;
    }
    return out;
}

}  // namespace sup_pdl_nf
