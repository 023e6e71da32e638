// One walker serves the four list records (and the fabric view's port-channel
// entries), given each record's header and entry codecs and its entry-size
// rule; the CBL request, with its two parts behind pointers, sits beside it.
#include "rix_agents_varlist.h"

#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "krheap.h"
#include "kr_platform.h"
#include "tlv_utils.h"

namespace {

// Converts records between one memory block, a header followed by entries of varying length, and a
// TLV array that starts with a 32-bit count. Encoding sums the size, obtains a buffer unless the
// caller brings one, and writes the parts in order. Decoding walks the array twice: first to size
// the block, then to fill it, with each part checked against the block's end. An entry's own
// counts tell where the next one starts, so an entry must be filled before its size is asked for.
// The CBL request shares these helpers but places its parts itself.
constexpr uint32_t HDR = 4;          // a 16-bit TLV header
// The largest length that the 16-bit length field of a TLV can carry; put_part refuses a longer
// value.
constexpr uint32_t MAX_VALUE = 0xFFFF;

// A table-driven part (header, entry or element list) encoded into a slot of
// a caller's buffer and decoded into a place of the block.
struct part_ops {
    // Bytes of the encoded value alone; callers add HDR for the TLV header in front of it.
    uint32_t (*tlv_sz)(const uint8_t *rec);
    // Writes at most 'room' bytes at 'buf' and reports the value's length in 'used'.
    uint32_t (*to_tlv)(const uint8_t *rec, uint8_t *buf, uint32_t room, uint32_t *used);
    // Bytes the decoded part takes in the block; a negative result means the value was refused.
    int32_t (*struct_sz)(const uint8_t *value, uint32_t len);
    // Decodes in place at 'at'. It is not told how much space is left there, which is why
    // take_part compares the size with the block first.
    uint32_t (*to_struct)(uint8_t *at, const uint8_t *value, uint32_t len);
};

// Adapts the four typed codecs of one record to the byte-pointer signatures of part_ops. The
// codecs are template arguments, so the lambdas capture nothing and convert to plain function
// pointers, and the whole table can be a constant.
template <class T, uint32_t (*SZ)(const T *),
          uint32_t (*ENC)(const T *, uint8_t **, uint32_t *, uint32_t, uint32_t *, uint32_t),
          int32_t (*SSZ)(const tlv_array_t *, int32_t), uint32_t (*DEC)(T **, const tlv_array_t *, int32_t, uint32_t)>
constexpr part_ops ops_of()
{
    return {
        [](const uint8_t *r) { return SZ(reinterpret_cast<const T *>(r)); },
        [](const uint8_t *r, uint8_t *buf, uint32_t room, uint32_t *used) {
            // The encoder takes the buffer and its length by pointer; the copies keep its changes
            // to them away from the caller, who learns the length through 'used'.
            uint8_t *p = buf;
            uint32_t al = room;
            return ENC(reinterpret_cast<const T *>(r), &p, &al, 0, used, 1);
        },
        // A value shorter than its count word is refused here: length 0
        // would tell the generated codecs to trust the value's own lengths.
        [](const uint8_t *v, uint32_t len) { return len < 4 ? -1 : SSZ(v, static_cast<int32_t>(len)); },
        [](uint8_t *at, const uint8_t *v, uint32_t len) {
            // The same lower limit as in the sizing step, so that a decode called by itself cannot
            // pass a length of 0 either.
            if (len < 4) return TLVU_E_TRUNCATED;
            T *rec = reinterpret_cast<T *>(at);
            return DEC(&rec, v, static_cast<int32_t>(len), 1);
        },
    };
}

// Describes one list record to the shared walker: in memory a header of header_size bytes and then
// the entries back to back, on the wire one header TLV and one TLV for each entry.
struct varlist_t {
    const char *name;
    // Also the offset of the first entry in the record.
    uint32_t header_size;
    // A received TLV of any other type is skipped, in sizing as well as in decoding.
    uint16_t header_type, entry_type;
    // Reads the decoded record, so during a decode it may be asked for only after the header part
    // has been placed.
    uint32_t (*header_count)(const uint8_t *record);   // entries the header names
    part_ops header, entry;
    // Works on an entry in memory, not on its TLV, and gives the stride to the next entry.
    uint32_t (*entry_size)(const uint8_t *entry);     // bytes, from its counts
    // Used by the encoder alone; decoding reports its own codes.
    uint32_t header_fail, entry_fail;                 // codes replacing a part's, or 0
};

// One TLV of a received array.
struct item {
    uint16_t type;
    uint32_t len;
    // Points into the received array, nothing is copied, so an item is usable only as long as that
    // array exists.
    const uint8_t *value;
};

// Reads the array's TLVs, never past 'len' bytes when 'len' is not 0.
struct reader {
    const uint8_t *a;
    uint64_t len;   // 0: trusted
    // 'count' is what the array claims to hold and 'i' is how many TLVs have been handed out.
    uint32_t count = 0, i = 0;
    // Begins behind the count word. It is 64 bits wide so that the sums in the bounds checks
    // cannot wrap at 32 bits.
    uint64_t at = 4;

    // Has to run before next(): until then 'count' is 0 and the walk would end at once.
    uint32_t start()
    {
        if (len != 0 && len < 4) return TLVU_E_TRUNCATED;
        count = kr_get_be32(a);
        return 0;
    }
    // 1: an item; 0: the end; an error code above 1 otherwise.
    uint32_t next(item *it)
    {
        // The count ends the walk, not the length: bytes behind the last counted TLV are ignored.
        if (i == count) return 0;
        // The TLV header must lie inside the array before its type and length are read.
        if (len != 0 && at + HDR > len) return TLVU_E_TRUNCATED;
        it->type = kr_get_be16(a + at);
        it->len = kr_get_be16(a + at + 2);
        it->value = a + at + HDR;
        // With len 10 and a TLV at 4 the header fits, but a value of 3 bytes would end at 11 and
        // is refused. The item is filled in by then, so callers may use it only after a result of
        // 1.
        if (len != 0 && at + HDR + it->len > len) return TLVU_E_TRUNCATED;
        // TLVs follow each other without padding.
        at += HDR + it->len;
        i++;
        return 1;
    }
};

// Logs the record name, the operation and the code, and hands the code back so that a caller can
// log and return in one statement.
uint32_t fail(const char *name, const char *op, uint32_t rc)
{
    std::printf("%s%s: ERR 0x%x\n", name, op, rc);
    return rc;
}

// ---- Sizes and encoding ------------------------------------------------------

uint64_t tlv_sz64(const varlist_t &v, const uint8_t *rec)
{
    // The count word and the header TLV come first. A header value of 20 bytes and two entry
    // values of 30 give 4 + 4 + 20 + 2 * 34 = 96. The total is kept in 64 bits so that callers can
    // detect one that does not fit in 32.
    uint64_t n = 4 + HDR + v.header.tlv_sz(rec);
    const uint8_t *e = rec + v.header_size;
    // The header's count is taken at its word, so the record must really hold that many filled
    // entries.
    for (uint32_t k = v.header_count(rec); k > 0; k--) {
        n += HDR + v.entry.tlv_sz(e);
        // Entries differ in length, so the step comes from the counts of the entry just measured.
        e += v.entry_size(e);
    }
    return n;
}

// Appends one TLV at *used. The position moves on last, so a part that fails leaves *used where it
// was.
uint32_t put_part(uint8_t *buf, uint32_t cap, uint32_t *used, uint16_t type, const part_ops &ops,
                  const uint8_t *rec)
{
    // Also keeps the room computed below, cap - *used - HDR, from wrapping.
    if (*used + HDR > cap) return TLV_E_ARRAY;
    uint32_t len = 0;
    // The value is encoded first, behind a gap of HDR bytes, because its length is known only
    // afterwards; type and length are then written into the gap.
    uint32_t rc = ops.to_tlv(rec, buf + *used + HDR, cap - *used - HDR, &len);
    if (rc != 0) return rc;
    if (len > MAX_VALUE) return TLVU_E_OVERFLOW;   // no 16-bit length holds it
    kr_put_be16(buf + *used, type);
    kr_put_be16(buf + *used + 2, static_cast<uint16_t>(len));
    *used += HDR + len;
    return 0;
}

// Steps 2 and 6 of every encoder: the buffer, then 'body' writing into it.
template <class F>
uint32_t encode_with(const char *name, uint64_t size, uint8_t **p_tlv_array, uint32_t *allocated_length,
                     uint32_t *used_length, uint32_t flags, F body)
{
    // Ownership decides the cleanup: an array allocated here is freed on failure, a caller's
    // buffer is left to the caller, possibly partly written.
    bool own = (flags & TLVU_CALLER_BUFFER) == 0;
    if (own) {
        (void)KR_ASSERT_FAILS(*p_tlv_array == ((void *)0));
        // A size above 32 bits is not truncated for the allocator; it ends as an out-of-memory
        // result like a failed allocation.
        void *buf = size <= UINT32_MAX ? kr_heap_alloc_internal(kr_agent_heap, static_cast<uint32_t>(size),
                                                                name, __LINE__)
                                       : nullptr;
        if (buf == nullptr) return fail(name, "_to_tlv", TLVU_E_NOMEM);
        // Any byte the encoders leave unwritten reads as 0.
        std::memset(buf, 0, static_cast<size_t>(size));
        *p_tlv_array = static_cast<uint8_t *>(buf);
        *allocated_length = static_cast<uint32_t>(size);
    }
    // The first 4 bytes are reserved for the count word, which 'body' writes itself.
    uint32_t used = 4;
    // 'body' may write the count word without a check of its own, because a buffer under 4 bytes
    // never reaches it.
    uint32_t rc = *allocated_length < 4 ? TLV_E_ARRAY : body(*p_tlv_array, *allocated_length, &used);
    if (rc != 0) {
        if (own) {
            kr_heap_free(kr_agent_heap, *p_tlv_array);
            *p_tlv_array = nullptr;
            *allocated_length = 0;
        }
        return fail(name, "_to_tlv", rc);
    }
    *used_length = used;
    // For an array allocated here the allocated length becomes the encoded length; a caller's
    // buffer keeps its capacity in that variable.
    if (own) *allocated_length = used;
    return 0;
}

uint32_t varlist_to_tlv(const varlist_t &v, const uint8_t *rec, uint8_t **p_tlv_array, uint32_t *allocated_length,
                        uint32_t *used_length, uint32_t flags)
{
    // KR_ASSERT_FAILS yields true when its condition does not hold, so a bad argument ends here
    // with an error code.
    if (KR_ASSERT_FAILS(rec != NULL) || KR_ASSERT_FAILS(p_tlv_array != NULL) ||
        KR_ASSERT_FAILS(allocated_length != NULL) || KR_ASSERT_FAILS(used_length != NULL))
        return TLVU_E_INVALID;
    // The size serves only the allocation, so the walk over the entries is spared when the caller
    // brings the buffer.
    uint64_t size = (flags & TLVU_CALLER_BUFFER) ? 0 : tlv_sz64(v, rec);
    return encode_with(v.name, size, p_tlv_array, allocated_length, used_length, flags,
                       [&](uint8_t *buf, uint32_t cap, uint32_t *used) -> uint32_t {
                           uint32_t n = v.header_count(rec);
                           // The count covers the header TLV as well: three entries are announced
                           // as 4.
                           kr_put_be32(buf, n + 1);
                           uint32_t rc = put_part(buf, cap, used, v.header_type, v.header, rec);
                           // A list with its own failure code reports that instead of the codec's;
                           // with 0 the codec's code passes through.
                           if (rc != 0) return v.header_fail ? v.header_fail : rc;
                           const uint8_t *e = rec + v.header_size;
                           for (uint32_t k = 0; k < n; k++) {
                               rc = put_part(buf, cap, used, v.entry_type, v.entry, e);
                               if (rc != 0) return v.entry_fail ? v.entry_fail : rc;
                               // The step is taken from the record being encoded, in the same way
                               // as in tlv_sz64, so both walks visit the same entries.
                               e += v.entry_size(e);
                           }
                           return 0;
                       });
}

// ---- Record size and decoding ---------------------------------------------------

uint32_t varlist_size(const varlist_t &v, const uint8_t *a, uint64_t len, uint64_t *size)
{
    // Sums the block size from header_size and the entries' decoded sizes. For a header of 8 bytes
    // and entries of 12 and 540 that is 560. *size is meaningful only when the result is 0.
    reader r{a, len};
    uint32_t rc = r.start();
    if (rc != 0) return rc;
    *size = v.header_size;
    item it;
    while ((rc = r.next(&it)) == 1) {
        // The header TLV falls out here too: its space is already covered by header_size.
        if (it.type != v.entry_type) continue;
        int32_t s = v.entry.struct_sz(it.value, it.len);
        if (s < 0) return TLVU_E_TRUNCATED;
        *size += static_cast<uint32_t>(s);
    }
    // The reader's last result: 0 at the end of the array or the error that stopped the walk.
    return rc;
}

// Gives the bytes a caller must provide for the record, or -1 for an array that cannot be walked.
// A null array gives 0.
int32_t varlist_get_struct_sz(const varlist_t &v, const uint8_t *a, int32_t len)
{
    if (KR_ASSERT_FAILS(a != NULL)) return 0;
    uint64_t size = 0;
    // A length of 0 or below turns the reader's bounds checks off, so callers may pass it only for
    // arrays whose own lengths can be relied on.
    uint32_t rc = varlist_size(v, a, len > 0 ? static_cast<uint64_t>(len) : 0, &size);
    // The size has to fit the signed result, whose negative range is reserved for errors.
    if (rc == 0 && size > INT32_MAX) rc = TLVU_E_OVERFLOW;
    if (rc != 0) {
        fail(v.name, "_get_struct_sz", rc);
        return -1;
    }
    return static_cast<int32_t>(size);
}

// The block of a decode: the caller's record or one from the heap, cleared.
struct block {
    // Start of the record while it is being filled; it is handed to the caller only after the
    // whole decode has succeeded.
    uint8_t *p = nullptr;
    bool own = false;
    // Must be set by the sizing walk before get() is called, and is the limit that take_part
    // enforces afterwards.
    uint64_t size = 0;

    uint32_t get(void *caller, uint32_t flags, const char *name)
    {
        if (size > UINT32_MAX) return TLVU_E_OVERFLOW;
        // A caller's record must have room for 'size' bytes, since that many are cleared below;
        // get_struct_sz gives the number beforehand.
        if ((flags & TLVU_CALLER_RECORD) != 0) {
            p = static_cast<uint8_t *>(caller);
            if (KR_ASSERT_FAILS(p != NULL)) return TLVU_E_INVALID;
        } else {
            p = static_cast<uint8_t *>(kr_heap_alloc_internal(kr_agent_heap, static_cast<uint32_t>(size), name,
                                                              __LINE__));
            if (p == nullptr) return TLVU_E_NOMEM;
            own = true;
        }
        // A part that never arrives must not read as what the heap held.
        std::memset(p, 0, static_cast<size_t>(size));
        return 0;
    }
    void drop()
    {
        // A caller's record is never freed here, though after a failure it may hold cleared or
        // partly decoded contents.
        if (own) kr_heap_free(kr_agent_heap, p);
        p = nullptr;
    }
};

// Decodes 'it' as a part of 'ops' at 'at', which must leave it inside the block.
uint32_t take_part(const part_ops &ops, const block &b, uint8_t *at, const item &it)
{
    int32_t s = ops.struct_sz(it.value, it.len);
    if (s < 0) return TLVU_E_TRUNCATED;
    // The part's end is measured from the start of the block. In a block of 560 bytes a part of 12
    // at offset 548 ends exactly at 560 and is accepted, one of 13 is not.
    if (at < b.p || static_cast<uint64_t>(at - b.p) + static_cast<uint32_t>(s) > b.size) return TLVU_E_TRUNCATED;
    return ops.to_struct(at, it.value, it.len);
}

// Decodes in two walks over the same bytes, one to size the block and one to fill it. *p_record is
// written only on success, so a caller keeps its old pointer after an error.
uint32_t varlist_to_struct(const varlist_t &v, void **p_record, const uint8_t *a, int32_t tlv_len, uint32_t flags)
{
    if (KR_ASSERT_FAILS(a != NULL) || KR_ASSERT_FAILS(p_record != NULL)) return fail(v.name, "_to_struct", TLVU_E_INVALID);
    uint64_t len = tlv_len > 0 ? static_cast<uint64_t>(tlv_len) : 0;
    block b;
    uint32_t rc = varlist_size(v, a, len, &b.size);
    // *p_record matters as an input only with TLVU_CALLER_RECORD; otherwise get() ignores it and
    // allocates.
    if (rc == 0) rc = b.get(*p_record, flags, v.name);
    if (rc != 0) return fail(v.name, "_to_struct", rc);

    reader r{a, len};
    // The result needs no test: the sizing walk has already read the same count word successfully.
    r.start();
    bool header = false;
    uint32_t entries = 0;
    // The sizing walk starts from header_size, so this position is at most the end of the block.
    uint8_t *cursor = b.p + v.header_size;
    item it;
    while ((rc = r.next(&it)) == 1) {
        if (it.type == v.header_type) {
            if (header) {
                rc = TLVU_E_INVALID;   // a second header would recount the entries
                break;
            }
            header = true;
            rc = take_part(v.header, b, b.p, it);
        } else if (it.type == v.entry_type) {
            if (!header) {
                rc = TLVU_E_INVALID;   // entries are placed and checked by the header's counts
                break;
            }
            rc = take_part(v.entry, b, cursor, it);
            if (rc == 0) {
                // The step comes from the counts just decoded, which is why the entry is placed
                // first and measured afterwards.
                uint32_t step = v.entry_size(cursor);
                // The counts inside an entry may claim more than its TLV supplied; the next entry
                // must still start within the block, or at its very end.
                if (static_cast<uint64_t>(cursor - b.p) + step > b.size) rc = TLVU_E_TRUNCATED;
                cursor += step;
                entries++;
            }
        } else {
            // At this point rc is still the 1 from next(), so an unknown type must bypass the
            // error test below.
            continue;
        }
        // A good part leaves rc at 0 and the walk goes on. When the loop ends by itself, rc is the
        // reader's 0 or its error.
        if (rc != 0) break;
    }
    // The header count is what readers rely on, so a record without a header TLV is refused even
    // if its array is otherwise well formed.
    if (rc == 0 && !header) rc = TLVU_E_NOT_FOUND;
    // Readers walk the entries by the header's count.
    if (rc == 0 && v.header_count(b.p) > entries) rc = TLVU_E_TRUNCATED;
    // Fewer entries than the header names is an error; more are accepted and remain in the block
    // behind the counted ones.
    if (rc != 0) {
        b.drop();
        return fail(v.name, "_to_struct", rc);
    }
    *p_record = b.p;
    return 0;
}

// ---- The records ---------------------------------------------------------------

using sgid_t = rix_agents_hulvey_fabv_sgidinfo_t;
using pin_t = rix_agents_hulvey_fabv_pc_pinning_info_t;

// Each of these constants ties one record type to its four codecs; the type and the functions must
// belong together, because the list descriptions below see only bytes.
constexpr part_ops fabv_head = ops_of<rix_agents_hulvey_fabv_pcinfo_data_t, rix_agents_hulvey_fabv_pcinfo_data_get_tlv_sz,
                                      rix_agents_hulvey_fabv_pcinfo_data_to_tlv, rix_agents_hulvey_fabv_pcinfo_data_get_struct_sz,
                                      rix_agents_hulvey_fabv_pcinfo_data_to_struct>();
constexpr part_ops pin_head = ops_of<rix_agents_hulvey_fabv_pc_pinning_info_data_t,
                                     rix_agents_hulvey_fabv_pc_pinning_info_data_get_tlv_sz,
                                     rix_agents_hulvey_fabv_pc_pinning_info_data_to_tlv,
                                     rix_agents_hulvey_fabv_pc_pinning_info_data_get_struct_sz,
                                     rix_agents_hulvey_fabv_pc_pinning_info_data_to_struct>();
constexpr part_ops sgid_ops = ops_of<sgid_t, rix_agents_hulvey_fabv_sgidinfo_get_tlv_sz, rix_agents_hulvey_fabv_sgidinfo_to_tlv,
                                     rix_agents_hulvey_fabv_sgidinfo_get_struct_sz, rix_agents_hulvey_fabv_sgidinfo_to_struct>();
// These codecs are themselves made by KR_VARLIST_DEFINE further down, so an entry of fabv_list is
// a complete list record, and its encode and decode run through the same walker one level deeper.
constexpr part_ops pin_ops = ops_of<pin_t, rix_agents_hulvey_fabv_pc_pinning_info_get_tlv_sz,
                                    rix_agents_hulvey_fabv_pc_pinning_info_to_tlv,
                                    rix_agents_hulvey_fabv_pc_pinning_info_get_struct_sz,
                                    rix_agents_hulvey_fabv_pc_pinning_info_to_struct>();
constexpr part_ops lacp_head = ops_of<rix_agents_chann_lacp_info_rsp_data_t, rix_agents_chann_lacp_info_rsp_data_get_tlv_sz,
                                      rix_agents_chann_lacp_info_rsp_data_to_tlv,
                                      rix_agents_chann_lacp_info_rsp_data_get_struct_sz,
                                      rix_agents_chann_lacp_info_rsp_data_to_struct>();
constexpr part_ops lacp_entry = ops_of<rix_agents_chann_lacp_info_t, rix_agents_chann_lacp_info_get_tlv_sz,
                                       rix_agents_chann_lacp_info_to_tlv, rix_agents_chann_lacp_info_get_struct_sz,
                                       rix_agents_chann_lacp_info_to_struct>();
constexpr part_ops pcmd_head = ops_of<rix_agents_port_cmd_data_t, rix_agents_port_cmd_data_get_tlv_sz,
                                      rix_agents_port_cmd_data_to_tlv, rix_agents_port_cmd_data_get_struct_sz,
                                      rix_agents_port_cmd_data_to_struct>();
constexpr part_ops pcmd_entry = ops_of<rix_agents_port_cmd_intf_entry_t, rix_agents_port_cmd_intf_entry_get_tlv_sz,
                                       rix_agents_port_cmd_intf_entry_to_tlv, rix_agents_port_cmd_intf_entry_get_struct_sz,
                                       rix_agents_port_cmd_intf_entry_to_struct>();
constexpr part_ops snoop_head = ops_of<rix_agents_snoop_data_t, rix_agents_snoop_data_get_tlv_sz, rix_agents_snoop_data_to_tlv,
                                       rix_agents_snoop_data_get_struct_sz, rix_agents_snoop_data_to_struct>();
constexpr part_ops snoop_entry = ops_of<rix_agents_snoop_v4_group_info_t, rix_agents_snoop_v4_group_info_get_tlv_sz,
                                        rix_agents_snoop_v4_group_info_to_tlv,
                                        rix_agents_snoop_v4_group_info_get_struct_sz,
                                        rix_agents_snoop_v4_group_info_to_struct>();
// The three CBL parts use the same wrappers but appear in no varlist_t, since the request is not a
// header with repeated entries.
constexpr part_ops cbl_word = ops_of<rix_agents_cbl_data_t, rix_agents_cbl_data_get_tlv_sz, rix_agents_cbl_data_to_tlv,
                                     rix_agents_cbl_data_get_struct_sz, rix_agents_cbl_data_to_struct>();
constexpr part_ops cbl_solo = ops_of<rix_agents_cbl_solo_data_t, rix_agents_cbl_solo_data_get_tlv_sz,
                                     rix_agents_cbl_solo_data_to_tlv, rix_agents_cbl_solo_data_get_struct_sz,
                                     rix_agents_cbl_solo_data_to_struct>();
constexpr part_ops cbl_list = ops_of<rix_agents_cbl_list_data_t, rix_agents_cbl_list_data_get_tlv_sz,
                                     rix_agents_cbl_list_data_to_tlv, rix_agents_cbl_list_data_get_struct_sz,
                                     rix_agents_cbl_list_data_to_struct>();

// An unchecked view of record bytes; the caller must know that a T lies there.
template <class T>
const T *as(const uint8_t *p)
{
    return reinterpret_cast<const T *>(p);
}

// The initializers follow the field order of varlist_t: name, header size, header TLV type, entry
// TLV type, count, codecs, entry size, failure codes. This list is the one with replacement codes.
const varlist_t pin_list = {
    "rix_agents_hulvey_fabv_pc_pinning_info", 8, 12, 7,
    [](const uint8_t *r) -> uint32_t { return as<pin_t>(r)->data.num_sgids; },
    pin_head, sgid_ops,
    [](const uint8_t *e) { return rix_agents_hulvey_fabv_sgidinfo_size(as<sgid_t>(e)); },
    RIX_AGENTS_FABV_E_HEAD, RIX_AGENTS_FABV_E_SGID,
};
// The entries are whole pin_list records. With both failure codes 0, a code set by the inner list
// reaches the caller unchanged.
const varlist_t fabv_list = {
    "rix_agents_hulvey_fabv_pcinfo", 8, 13, 3,
    [](const uint8_t *r) -> uint32_t { return as<rix_agents_hulvey_fabv_pcinfo_t>(r)->data.num_pcs; },
    fabv_head, pin_ops,
    [](const uint8_t *e) { return rix_agents_hulvey_fabv_pc_pinning_info_size(as<pin_t>(e)); },
    0, 0,
};
// The entries start at offset 12 here, against 8 in the other lists.
const varlist_t lacp_list = {
    "rix_agents_get_lacp_channel_info_rsp", 12, 138, 139,
    [](const uint8_t *r) { return as<rix_agents_get_lacp_channel_info_rsp_t>(r)->data.num_channels; },
    lacp_head, lacp_entry,
    [](const uint8_t *e) { return rix_agents_chann_lacp_info_size(as<rix_agents_chann_lacp_info_t>(e)); },
    0, 0,
};
const varlist_t pcmd_list = {
    "rix_agents_port_cmd_payld", 8, 58, 59,
    [](const uint8_t *r) { return as<rix_agents_port_cmd_payld_t>(r)->data.num_intf; },
    pcmd_head, pcmd_entry,
    [](const uint8_t *e) { return rix_agents_port_cmd_intf_entry_size(as<rix_agents_port_cmd_intf_entry_t>(e)); },
    0, 0,
};
const varlist_t snoop_list = {
    "rix_agents_snoop_v4_group_payld", 8, 32, 30,
    [](const uint8_t *r) -> uint32_t { return as<rix_agents_snoop_v4_group_payld_t>(r)->data.num_groups; },
    snoop_head, snoop_entry,
    [](const uint8_t *e) { return rix_agents_snoop_v4_group_info_size(as<rix_agents_snoop_v4_group_info_t>(e)); },
    0, 0,
};

}   // namespace

// An 8-byte head and 36 bytes for each element of both counts: counts of 2 and 1 give 8 + 36 * 3 =
// 116.
uint32_t rix_agents_hulvey_fabv_sgidinfo_size(const rix_agents_hulvey_fabv_sgidinfo_t *sg)
{
    return 8u + 36u * (uint32_t(sg->num_intf) + sg->num_intf_2);
}

// Has to visit each nested element, since their sizes differ. 'n' includes the 8-byte head, so n -
// 8 is the offset inside 'entries': elements of 116 and 44 bytes are read at 0 and 116, and the
// result is 168. All num_sgids elements must already be in memory.
uint32_t rix_agents_hulvey_fabv_pc_pinning_info_size(const rix_agents_hulvey_fabv_pc_pinning_info_t *pc)
{
    uint32_t n = 8;
    for (uint32_t k = 0; k < pc->data.num_sgids; k++)
        n += rix_agents_hulvey_fabv_sgidinfo_size(reinterpret_cast<const sgid_t *>(pc->entries + (n - 8)));
    return n;
}

// An 8-byte head and 280 bytes for each member, so 3 members take 848 bytes.
uint32_t rix_agents_chann_lacp_info_size(const rix_agents_chann_lacp_info_t *ch)
{
    return 8u + 280u * ch->num_members;
}

// A 12-byte head and 528 bytes for each command: an entry without commands takes 12 bytes, one
// with 2 takes 1068.
uint32_t rix_agents_port_cmd_intf_entry_size(const rix_agents_port_cmd_intf_entry_t *e)
{
    return 12u + 528u * e->num_cmds;
}

// A 12-byte head and 4 bytes for each member, so 5 members take 32 bytes.
uint32_t rix_agents_snoop_v4_group_info_size(const rix_agents_snoop_v4_group_info_t *g)
{
    return 12u + 4u * g->num_members;
}

// Generates the four typed operations of a list record around the shared walker. A size above 32
// bits is reported as UINT32_MAX. A headroom other than 0 trips the assertion but does not stop
// the encode. The decode works on a copy of the caller's pointer, and a null p_record is passed on
// as null so that the walker refuses it.
#define KR_VARLIST_DEFINE(P, T, V)                                                                            \
    uint32_t P##_get_tlv_sz(const T *record)                                                                  \
    {                                                                                                         \
        if (KR_ASSERT_FAILS(record != NULL)) return 0;                                                       \
        uint64_t n = tlv_sz64(V, reinterpret_cast<const uint8_t *>(record));                                 \
        return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);                                      \
    }                                                                                                         \
    uint32_t P##_to_tlv(const T *record, uint8_t **p_tlv_array, uint32_t *allocated_length, uint32_t headroom, \
                        uint32_t *used_length, uint32_t flags)                                                \
    {                                                                                                         \
        (void)KR_ASSERT_FAILS(headroom == 0);                                                                \
        return varlist_to_tlv(V, reinterpret_cast<const uint8_t *>(record), p_tlv_array, allocated_length,    \
                              used_length, flags);                                                            \
    }                                                                                                         \
    int32_t P##_get_struct_sz(const tlv_array_t *tlv_array, int32_t tlv_len)                                  \
    {                                                                                                         \
        return varlist_get_struct_sz(V, tlv_array, tlv_len);                                                 \
    }                                                                                                         \
    uint32_t P##_to_struct(T **p_record, const tlv_array_t *tlv_array, int32_t tlv_len, uint32_t flags)       \
    {                                                                                                         \
        void *obj = p_record != nullptr ? *p_record : nullptr;                                               \
        uint32_t rc = varlist_to_struct(V, p_record != nullptr ? &obj : nullptr, tlv_array, tlv_len, flags); \
        if (rc == 0) *p_record = static_cast<T *>(obj);                                                       \
        return rc;                                                                                            \
    }

// Prefix, record type and description must name the same record: the macro casts to bytes, so the
// compiler cannot notice a mismatched pair.
KR_VARLIST_DEFINE(rix_agents_hulvey_fabv_pc_pinning_info, rix_agents_hulvey_fabv_pc_pinning_info_t, pin_list)
KR_VARLIST_DEFINE(rix_agents_hulvey_fabv_pcinfo, rix_agents_hulvey_fabv_pcinfo_t, fabv_list)
KR_VARLIST_DEFINE(rix_agents_get_lacp_channel_info_rsp, rix_agents_get_lacp_channel_info_rsp_t, lacp_list)
KR_VARLIST_DEFINE(rix_agents_port_cmd_payld, rix_agents_port_cmd_payld_t, pcmd_list)
KR_VARLIST_DEFINE(rix_agents_snoop_v4_group_payld, rix_agents_snoop_v4_group_payld_t, snoop_list)

uint32_t rix_agents_port_cmd_get_tlv_size(const rix_agents_port_cmd_payld_t *record, uint32_t *size, uint32_t n)
{
    // The return value is 0 in every case; after a null argument *size is simply not written.
    if (KR_ASSERT_FAILS(record != NULL) || KR_ASSERT_FAILS(size != NULL)) return 0;
    const uint8_t *rec = reinterpret_cast<const uint8_t *>(record);
    uint64_t s = 4 + HDR + pcmd_head.tlv_sz(rec);
    // Estimates a message of 'n' entries from the first one, so it is exact when all entries
    // encode to the same length. With a header value of 20, a first entry of 30 and n = 3 the size
    // is 4 + 4 + 20 + 3 * 34 = 130. A record without entries has no first one to read and gets the
    // header's share alone.
    if (record->data.num_intf > 0) s += uint64_t(n) * (HDR + pcmd_entry.tlv_sz(record->entries));
    *size = s > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(s);
    return 0;
}

// ---- The CBL request -------------------------------------------------------------

namespace {

// The solo part is placed directly behind this fixed head, and the list part behind the solo
// entries.
constexpr uint32_t CBL_HEAD = sizeof(rix_agents_set_cbl_req_payld_t);
constexpr uint16_t CBL_WORD = 144, CBL_SOLO = 55, CBL_LIST = 56;

// An absent part encodes as an empty one.
const rix_agents_cbl_solo_data_t no_solo = {};
// Being all zero, it has an entry count of 0, and it is shared read-only by all encodes.
const rix_agents_cbl_list_data_t no_list = {};

// Never gives null, so sizing and encoding need no case for a missing part.
const uint8_t *solo_of(const rix_agents_set_cbl_req_payld_t *r)
{
    return reinterpret_cast<const uint8_t *>(r->solo != nullptr ? r->solo : &no_solo);
}

const uint8_t *list_of(const rix_agents_set_cbl_req_payld_t *r)
{
    return reinterpret_cast<const uint8_t *>(r->list != nullptr ? r->list : &no_list);
}

uint64_t cbl_tlv_sz64(const rix_agents_set_cbl_req_payld_t *r)
{
    // Three TLV headers are counted whatever the record holds, because the encoder writes all
    // three parts even when solo or list is null.
    return 4 + 3 * HDR + cbl_word.tlv_sz(reinterpret_cast<const uint8_t *>(&r->data)) + cbl_solo.tlv_sz(solo_of(r)) +
           cbl_list.tlv_sz(list_of(r));
}

// Sums the block for a CBL decode. The word's size is added although CBL_HEAD already covers its
// place; the decoder counts on that surplus when no list TLV arrives.
uint32_t cbl_size(const uint8_t *a, uint64_t len, uint64_t *size)
{
    reader r{a, len};
    uint32_t rc = r.start();
    if (rc != 0) return rc;
    *size = CBL_HEAD;
    item it;
    while ((rc = r.next(&it)) == 1) {
        const part_ops *ops = it.type == CBL_SOLO ? &cbl_solo : it.type == CBL_LIST ? &cbl_list
                                                                : it.type == CBL_WORD ? &cbl_word
                                                                                      : nullptr;
        // Unknown types take no space, matching the decoder, which passes over them.
        if (ops == nullptr) continue;
        int32_t s = ops->struct_sz(it.value, it.len);
        if (s < 0) return TLVU_E_TRUNCATED;
        *size += static_cast<uint32_t>(s);
    }
    return rc;
}

}   // namespace

uint32_t rix_agents_set_cbl_req_payld_get_tlv_sz(const rix_agents_set_cbl_req_payld_t *record)
{
    if (KR_ASSERT_FAILS(record != NULL)) return 0;
    uint64_t n = cbl_tlv_sz64(record);
    // A size too large for the result is reported as UINT32_MAX instead of a wrapped, smaller
    // number.
    return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

// Delivers the size through 'size' and returns 0 in every case; a null record gives a size of 0.
uint32_t rix_agents_cbl_req_get_tlv_sz(const rix_agents_set_cbl_req_payld_t *record, uint32_t *size)
{
    if (KR_ASSERT_FAILS(size != NULL)) return 0;
    *size = record != nullptr ? rix_agents_set_cbl_req_payld_get_tlv_sz(record) : 0;
    // Runs after the size has been stored, so the assertion merely reports the null record.
    if (record == nullptr) (void)KR_ASSERT_FAILS(record != NULL);
    return 0;
}

uint32_t rix_agents_set_cbl_req_payld_to_tlv(const rix_agents_set_cbl_req_payld_t *record, uint8_t **p_tlv_array,
                                             uint32_t *allocated_length, uint32_t headroom, uint32_t *used_length,
                                             uint32_t flags)
{
    if (KR_ASSERT_FAILS(record != NULL) || KR_ASSERT_FAILS(p_tlv_array != NULL) ||
        KR_ASSERT_FAILS(allocated_length != NULL) || KR_ASSERT_FAILS(used_length != NULL))
        return TLVU_E_INVALID;
    (void)KR_ASSERT_FAILS(headroom == 0);
    uint64_t size = (flags & TLVU_CALLER_BUFFER) ? 0 : cbl_tlv_sz64(record);
    return encode_with("rix_agents_set_cbl_req_payld", size, p_tlv_array, allocated_length, used_length, flags,
                       [&](uint8_t *buf, uint32_t cap, uint32_t *used) -> uint32_t {
                           // The count is fixed at 3, in step with the three put_part calls that
                           // follow.
                           kr_put_be32(buf, 3);
                           uint32_t rc = put_part(buf, cap, used, CBL_WORD, cbl_word,
                                                  reinterpret_cast<const uint8_t *>(&record->data));
                           // Solo goes before list so that the decoder knows the list's place when
                           // it meets the list and need not defer it.
                           if (rc == 0) rc = put_part(buf, cap, used, CBL_SOLO, cbl_solo, solo_of(record));
                           if (rc == 0) rc = put_part(buf, cap, used, CBL_LIST, cbl_list, list_of(record));
                           return rc;
                       });
}

int32_t rix_agents_set_cbl_req_payld_get_struct_sz(const tlv_array_t *tlv_array, int32_t tlv_len)
{
    // A null array gives 0, whereas an array that cannot be sized gives -1.
    if (KR_ASSERT_FAILS(tlv_array != NULL)) return 0;
    uint64_t size = 0;
    // As with the list records, a length of 0 or below means that the array's own lengths are
    // trusted.
    uint32_t rc = cbl_size(tlv_array, tlv_len > 0 ? static_cast<uint64_t>(tlv_len) : 0, &size);
    if (rc == 0 && size > INT32_MAX) rc = TLVU_E_OVERFLOW;
    if (rc != 0) {
        fail("rix_agents_set_cbl_req_payld", "_get_struct_sz", rc);
        return -1;
    }
    return static_cast<int32_t>(size);
}

// Fills one block with the fixed head, the solo part and the list part, and points the head's two
// pointers into it. The parts may arrive in any order, so a list that comes before its solo part
// waits until the walk is over. Since all of it is one allocation, the solo and list parts must
// not be freed separately.
uint32_t rix_agents_set_cbl_req_payld_to_struct(rix_agents_set_cbl_req_payld_t **p_record, const tlv_array_t *tlv_array,
                                                int32_t tlv_len, uint32_t flags)
{
    const char *name = "rix_agents_set_cbl_req_payld";
    if (KR_ASSERT_FAILS(tlv_array != NULL) || KR_ASSERT_FAILS(p_record != NULL))
        return fail(name, "_to_struct", TLVU_E_INVALID);
    uint64_t len = tlv_len > 0 ? static_cast<uint64_t>(tlv_len) : 0;
    block b;
    // Sizes first and allocates second, as varlist_to_struct does; from here on take_part holds
    // each part to this size.
    uint32_t rc = cbl_size(tlv_array, len, &b.size);
    if (rc == 0) rc = b.get(*p_record, flags, name);
    if (rc != 0) return fail(name, "_to_struct", rc);

    auto *rec = reinterpret_cast<rix_agents_set_cbl_req_payld_t *>(b.p);
    uint8_t *solo = b.p + CBL_HEAD;
    // Stays null until the solo part has been decoded, because the list's place depends on the
    // number of solo entries.
    uint8_t *list = nullptr;
    // Set before the walk, so the pointer is there even when no solo TLV arrives.
    rec->solo = reinterpret_cast<rix_agents_cbl_solo_data_t *>(solo);
    bool word = false, have_solo = false, have_list = false;
    // Keeps a list TLV that came too early; the copy still points into tlv_array, which outlives
    // this call's use of it.
    item deferred{};
    bool waiting = false;
    reader r{tlv_array, len};
    r.start();
    item it;
    // Kept apart from rc: 'step' is the reader's result, rc that of the part just decoded, so
    // unknown types need no special exit here.
    uint32_t step;
    while ((step = r.next(&it)) == 1) {
        if (it.type == CBL_WORD) {
            // A second word is refused rather than allowed to overwrite the first; solo and list
            // follow the same rule.
            rc = word ? TLVU_E_INVALID : take_part(cbl_word, b, b.p, it);
            word = true;
        } else if (it.type == CBL_SOLO) {
            rc = have_solo ? TLVU_E_INVALID : take_part(cbl_solo, b, solo, it);
            have_solo = true;
            // A 4-byte count and 8 bytes for each entry come before the list: with 3 solo entries
            // it starts 28 bytes behind the solo part. take_part or the check after the walk still
            // has to confirm that this lies inside the block.
            if (rc == 0) list = solo + 4 + 8u * rec->solo->num_entries;
        } else if (it.type == CBL_LIST) {
            if (have_list) {
                rc = TLVU_E_INVALID;
            } else if (list != nullptr) {
                rc = take_part(cbl_list, b, list, it);
            } else {
                deferred = it;   // placed once the solo part has come
                waiting = true;
            }
            // Set for a deferred list too, so a second list TLV is refused even while the first
            // one waits.
            have_list = true;
        }
        if (rc != 0) break;
    }
    // A part's error keeps precedence; otherwise the reader's 0 or its error decides.
    if (rc == 0) rc = step;
    // The word is the one part that must be present; solo and list may be missing.
    if (rc == 0 && !word) rc = TLVU_E_NOT_FOUND;
    // A list part that found no place (no solo part) is dropped.
    if (rc == 0 && waiting && list != nullptr) rc = take_part(cbl_list, b, list, deferred);
    // Without a list TLV the list head may lie over solo entries beyond the
    // solo count: it must read as an empty list. (The block holds these 4
    // bytes: the CBL word is sized a second time.)
    if (rc == 0 && list != nullptr && !have_list) {
        // The count derived from the solo part may put the list head past the end of the block, so
        // the 4 bytes are checked before they are cleared.
        if (static_cast<uint64_t>(list - b.p) + 4 > b.size)
            rc = TLVU_E_TRUNCATED;
        else
            std::memset(list, 0, 4);
    }
    // Null when no solo part came, so readers have to test the pointer before they use the list.
    rec->list = reinterpret_cast<rix_agents_cbl_list_data_t *>(list);
    if (rc != 0) {
        // 'rec' points into this block and must not be touched after the drop; the caller's
        // *p_record has not been changed.
        b.drop();
        return fail(name, "_to_struct", rc);
    }
    *p_record = rec;
    return 0;
}
