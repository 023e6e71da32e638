// The QoS download driver: records written byte by byte, calls through the
// data path's device.
#include "qos_driver.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "vmkdev.h"

namespace qos_driver {

namespace {

// 'at' is a byte offset without any alignment and is not checked: the caller must have sized the
// record to hold the value.
void le32(bytes &b, size_t at, uint32_t v) { kr_put_le32(&b[at], v); }
void le64(bytes &b, size_t at, uint64_t v) { kr_put_le64(&b[at], v); }

bytes word(uint32_t v)
{
    bytes b(4);
    le32(b, 0, v);
    return b;
}

// Joins the parts without padding, which is what a download buffer needs: its id words are
// followed directly by the record.
bytes concat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

// ---- Records --------------------------------------------------------------------------------------------

bytes mark_action(uint32_t type, uint32_t value)
{
    // An action is 28 bytes: a type word and a 24-byte body, of which a mark uses the first word.
    bytes b(28, 0);
    le32(b, 0, type);
    le32(b, 4, value);
    return b;
}

bytes bw_action(uint64_t percent)
{
    bytes b(28, 0);
    le32(b, 0, 5);
    // The fields are packed, so the 64-bit value starts at the odd offset 9.
    le64(b, 4 + 5, percent);   // the bandwidth record: u8, u32, u64 bandwidth, u64
    return b;
}

bytes qlimit_action(uint64_t limit)
{
    bytes b(28, 0);
    le32(b, 0, 6);
    le64(b, 4 + 8, limit);     // the queue-limit record: u32, u32, u64 limit
    return b;
}

bytes policy(const std::vector<group> &groups)
{
    // A count word, then 88 bytes per class: 32 bytes of ids and counts and room for two 28-byte
    // actions. The second class therefore starts at 92.
    bytes b(4 + 88 * groups.size(), 0);
    le32(b, 0, (uint32_t)groups.size());
    for (size_t i = 0; i < groups.size(); i++) {
        const group &g = groups[i];
        const size_t at = 4 + 88 * i;
        le64(b, at, g.classmap);
        le64(b, at + 8, g.policer);
        le64(b, at + 16, g.third);
        le32(b, at + 24, (uint32_t)g.sets.size());
        le32(b, at + 28, g.word28);
        // At most two actions fit, though the count word above gives the full number. Each action
        // must be at least 28 bytes long, since that many are copied.
        for (size_t k = 0; k < g.sets.size() && k < 2; k++) memcpy(&b[at + 32 + 28 * k], g.sets[k].data(), 28);
    }
    return b;
}

bytes filter(uint8_t type, const bytes &value20, uint32_t id, uint8_t negate)
{
    // Packed layout: id at 0, negate at 4, type at 5 and the value from 6 to 25. A shorter value
    // is padded with zeros, a longer one is cut.
    bytes b(26, 0);
    le32(b, 0, id);
    b[4] = negate;
    b[5] = type;
    memcpy(&b[6], value20.data(), std::min<size_t>(value20.size(), 20));
    return b;
}

bytes cos_filter(uint32_t id, uint32_t bits)
{
    bytes v(20, 0);
    le32(v, 0, 4);     // the bitmap's size word
    // One bit per CoS value: 1 << 5 selects CoS 5.
    le32(v, 4, bits);
    return filter(2, v, id);
}

bytes queue_filter(uint32_t id)
{
    bytes v(20, 0);
    le32(v, 0, 4);
    // Bit 0 alone, so the filter stands for queuing CoS 0.
    le32(v, 4, 1);
    return filter(10, v, id);
}

bytes range_filter(uint8_t type, const std::vector<std::pair<uint32_t, uint32_t>> &ranges, uint32_t id)
{
    // The count takes the first word of the value and the ranges follow from offset 10, eight
    // bytes each. One range gives 34 bytes with the range at 10 to 17 and zeros after it; no
    // ranges leave the plain 26 bytes.
    bytes b(26 + 8 * ranges.size(), 0);
    le32(b, 0, id);
    b[5] = type;
    le32(b, 6, (uint32_t)ranges.size());
    for (size_t i = 0; i < ranges.size(); i++) {
        le32(b, 10 + 8 * i, ranges[i].first);
        le32(b, 14 + 8 * i, ranges[i].second);
    }
    return b;
}

bytes classmap(uint8_t op, const std::vector<bytes> &filters, uint8_t count_override)
{
    bytes b(7, 0);
    b[0] = 0;   // node type: class map
    b[4] = op;
    // 0xFF stands for "use the real number", so any other value can make the record claim a count
    // that differs from the filters that follow.
    b[6] = count_override != 0xFF ? count_override : (uint8_t)filters.size();
    for (const bytes &f : filters) b.insert(b.end(), f.begin(), f.end());
    return b;
}

bytes policer(const policer_cfg &p)
{
    // 48 bytes of rates, bursts, units and flags, then the 28-byte conform action. Without an
    // action that part stays zero.
    bytes b(76, 0);
    b[0] = 1;   // node type: policer
    le64(b, 4, p.cir);
    le64(b, 12, p.pir);
    le64(b, 20, p.bc);
    le64(b, 28, p.be);
    le32(b, 36, p.rate_unit);
    le32(b, 40, p.burst_unit);
    b[44] = p.flags;
    if (!p.conform.empty()) memcpy(&b[48], p.conform.data(), std::min<size_t>(p.conform.size(), 28));
    return b;
}

bytes tmap(const bytes &map64, uint32_t word1, uint32_t word2)
{
    // 64 table bytes, one for each DSCP, followed by two words.
    bytes b(72, 0);
    memcpy(b.data(), map64.data(), std::min<size_t>(map64.size(), 64));
    le32(b, 64, word1);
    le32(b, 68, word2);
    return b;
}

bytes pinst(uint64_t policy_id, uint32_t pinst_id, uint8_t use, uint8_t non_port, uint8_t flags, uint32_t ltl)
{
    bytes b(19, 0);
    le64(b, 0, policy_id);
    le32(b, 8, pinst_id);
    b[12] = use;
    b[13] = non_port;
    b[14] = flags;
    // Offset 15 is unaligned because the three single bytes before it are packed.
    le32(b, 15, ltl);
    return b;
}

bytes inst_req(uint32_t id, const bytes &pinst_rec, const std::vector<uint32_t> &members)
{
    // Id, member count and eight member slots make 40 bytes, followed by the 19-byte instance
    // record. Only the first eight members are stored, while the count gives them all.
    bytes b(59, 0);
    le32(b, 0, id);
    le32(b, 4, (uint32_t)members.size());
    for (size_t i = 0; i < members.size() && i < 8; i++) le32(b, 8 + 4 * i, members[i]);
    memcpy(&b[40], pinst_rec.data(), std::min<size_t>(pinst_rec.size(), 19));
    return b;
}

// ---- Calls ----------------------------------------------------------------------------------------------

channel::channel() { fd_ = vmkdev_open(KR_DPA_DEVICE_PATH, O_RDONLY); }

channel::~channel()
{
    if (fd_ >= 0) vmkdev_close(fd_);
}

// Every download operation goes through here. The call is described in a record passed as range 0,
// the buffers follow as ranges 1 and 2, and the status is read back from the same record.
uint32_t channel::call(uint32_t op, uint32_t ident, uint32_t form, bytes *buf, uint32_t *elements, bytes *buf2,
                       uint32_t fixed1)
{
    if (fd_ < 0) return KR_DPA_BAD_ARG;
    kr_dpa_indirect_t di{};
    di.opcode = (uint16_t)op;
    di.version = KR_DPA_VERSION;
    di.flags = (uint8_t)form;
    di.ident = ident;
    // Preset to a failure, so a call that never writes a status does not read as a success.
    di.status = KR_DPA_BAD_ARG;
    const bool counted = (form & KR_DPA_COUNTED) != 0;
    if (buf != nullptr) {
        // The number names the range: address 1 belongs to ranges[1] below and address 2 to
        // ranges[2].
        di.ptr1 = vmkdev_user_address(1);
        if (counted) {
            // A counted buffer is a fixed part followed by one-byte elements. With fixed1 4 and a
            // buffer of 96 bytes, bsize1 is 4 and elements1 is 92; a buffer shorter than fixed1
            // has no elements.
            di.bsize1 = std::min<uint32_t>(fixed1, (uint32_t)buf->size());
            di.elements1 = (uint32_t)buf->size() - di.bsize1;
            di.esize1 = 1;
        } else {
            di.bsize1 = (uint32_t)buf->size();
        }
    }
    if (buf2 != nullptr) {
        di.ptr2 = vmkdev_user_address(2);
        di.bsize2 = (uint32_t)buf2->size();
    }
    uint8_t rec[KR_DPA_RECORD_SIZE];
    kr_dpa_indirect_encode(&di, rec);
    uint32_t dir1 = 0;
    if ((form & KR_DPA_COPY_IN) != 0) dir1 |= VMKDEV_IN;
    // With two buffers the first carries only the request and the second takes the answer.
    if ((form & KR_DPA_COPY_OUT) != 0 && (form & KR_DPA_TWO_BUFFERS) == 0) dir1 |= VMKDEV_OUT;
    vmkdev_range ranges[3] = {{rec, KR_DPA_RECORD_SIZE, VMKDEV_IN | VMKDEV_OUT}, {nullptr, 0, 0}, {nullptr, 0, 0}};
    // An empty buffer still has its address in the record but gets no range behind it.
    if (buf != nullptr && !buf->empty()) ranges[1] = {buf->data(), (uint32_t)buf->size(), dir1};
    if (buf2 != nullptr && !buf2->empty()) ranges[2] = {buf2->data(), (uint32_t)buf2->size(), VMKDEV_OUT};
    int32_t res = 0;
    uint32_t st = 0;
    // A failed device call gives the same code as a bad argument, so callers have one status to
    // check.
    if (vmkdev_ioctl(fd_, KR_DPA_IOCTL_CALL, vmkdev_user_address(0), ranges, 3, &res, &st) != 0 || st != 0)
        return KR_DPA_BAD_ARG;
    kr_dpa_indirect_decode(rec, &di);
    // The callee may have changed the element count; the readers below use it as the length of the
    // answer.
    if (elements != nullptr) *elements = di.elements1;
    return di.status;
}

uint32_t channel::open(uint32_t session, uint32_t table)
{
    bytes b = word(table);
    return call(230, session, KR_DPA_COPY_IN, &b);
}

uint32_t channel::add_policy(uint32_t session, uint32_t id, const bytes &rec)
{
    bytes b = concat({word(id), rec});
    return call(200, session, KR_DPA_COPY_IN | KR_DPA_COUNTED, &b);
}

uint32_t channel::add_node(uint32_t session, uint32_t id, uint32_t pool, const bytes &node)
{
    bytes b = concat({word(id), word(pool), node});
    return call(203, session, KR_DPA_COPY_IN | KR_DPA_COUNTED, &b);
}

uint32_t channel::set_tmap(uint32_t id, const bytes &map)
{
    bytes b = map;
    return call(243, id, KR_DPA_COPY_IN, &b);
}

// Takes the first two of the answer's three words. The buffer starts zeroed, so both are 0 if the
// call wrote nothing.
static result from_record(uint32_t status, const bytes &r)
{
    return {status, kr_get_le32(&r[0]), kr_get_le32(&r[4])};
}

result channel::add_inst(uint32_t session, const bytes &req)
{
    bytes b = req;
    bytes r(12, 0);
    uint32_t st = call(205, session, KR_DPA_COPY_OUT | KR_DPA_COPY_IN | KR_DPA_TWO_BUFFERS, &b, nullptr, &r);
    return from_record(st, r);
}

result channel::verify(uint32_t session)
{
    bytes r(12, 0);
    uint32_t st = call(231, session, KR_DPA_COPY_OUT, &r);
    return from_record(st, r);
}

result channel::commit(uint32_t session)
{
    bytes r(12, 0);
    uint32_t st = call(207, session, KR_DPA_COPY_OUT, &r);
    return from_record(st, r);
}

uint32_t channel::abort(uint32_t session) { return call(208, session, KR_DPA_ARG_ONLY, nullptr); }

uint32_t channel::del_inst(uint32_t session, const bytes &p)
{
    bytes b = p;
    return call(206, session, KR_DPA_COPY_IN, &b);
}

uint32_t channel::switch_table(uint32_t new_tbl, uint32_t prev_tbl)
{
    // The new table travels as the call's ident and only the previous one in the buffer.
    bytes b = word(prev_tbl);
    return call(374, new_tbl, KR_DPA_COPY_IN, &b);
}

uint32_t channel::cleanup_table(uint32_t table) { return call(372, table, KR_DPA_ARG_ONLY, nullptr); }

uint32_t channel::clear_tables()
{
    // An empty buffer rather than none, so the record carries an address with size 0.
    bytes none;
    return call(242, 0, KR_DPA_COPY_IN, &none);
}

uint32_t channel::get_policy(uint32_t id, uint32_t room, bytes *out)
{
    bytes b(room, 0);
    uint32_t n = 0;
    uint32_t st = call(201, id, KR_DPA_COPY_OUT | KR_DPA_COUNTED, &b, &n);
    // On success the buffer shrinks to the bytes returned. On failure it keeps its full room, so a
    // caller can see whether anything was written to it.
    if (st == 0) b.resize(n);
    *out = b;
    return st;
}

uint32_t channel::get_policy_size(uint32_t id, uint32_t *size)
{
    // Starts as zero, so a call that writes nothing reports size 0 beside its status.
    bytes b(4, 0);
    uint32_t st = call(288, id, KR_DPA_COPY_OUT, &b);
    *size = kr_get_le32(b.data());
    return st;
}

uint32_t channel::get_pnode(uint32_t id, uint32_t room, bytes *out)
{
    bytes b(room, 0);
    uint32_t n = 0;
    uint32_t st = call(249, id, KR_DPA_COPY_OUT | KR_DPA_COUNTED, &b, &n);
    // As in get_policy, cut to the returned length only on success.
    if (st == 0) b.resize(n);
    *out = b;
    return st;
}

uint32_t channel::get_pnode_sz(uint32_t id, uint32_t *size)
{
    bytes b(4, 0);
    uint32_t st = call(259, id, KR_DPA_COPY_OUT, &b);
    *size = kr_get_le32(b.data());
    return st;
}

uint32_t channel::lookup_table(uint32_t *table)
{
    bytes b(4, 0);
    uint32_t st = call(373, 0, KR_DPA_COPY_OUT, &b);
    *table = kr_get_le32(b.data());
    return st;
}

}  // namespace qos_driver
