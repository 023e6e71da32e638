// A model of the data path's capture side behind the handlers' call hook:
// the packet log (entries numbered from 0 in a ring of a given size, read
// only while stopped), the capture settings and the filters as the
// operations leave them. Every call is recorded with the bytes sent,
// counted part included.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "rix_cli.h"
#include "rix_pkt_capture.h"

struct capture_call_t {
    uint32_t opcode;
    uint32_t ident;
    uint32_t flags;
    std::vector<uint8_t> sent;   // buffer and counted part
};

class CaptureDp {
public:
    struct entry_t {
        uint32_t sec = 0, usec = 0;
        uint16_t stage = 1;
        uint32_t src_ltl = 0, dest_ltl = 0, vlan = 0;
        uint32_t length = 0;
        std::vector<uint8_t> frame;   // what was captured
        std::vector<std::pair<size_t, std::vector<uint8_t>>> patches;   // header bytes set by hand
    };

    CaptureDp()
    {
        current = this;
        saved_ = rix_dpa_call1;
        rix_dpa_call1 = trampoline;
    }
    ~CaptureDp()
    {
        rix_dpa_call1 = saved_;
        current = nullptr;
    }

    // The log: 'written' entries numbered from 0 in a ring of 'slots', of
    // which the newest slots - 1 are held.
    uint32_t slots = 1000;
    uint32_t capture_size = 88;
    bool running = true;
    std::vector<entry_t> entries;   // entry i has number i
    std::map<uint32_t, int> fail;   // opcode -> status to answer
    std::vector<capture_call_t> calls;
    std::map<uint16_t, std::vector<uint8_t>> fields;   // stage -> the 8 bytes 265 answers
    std::map<uint32_t, std::string> filter_text;

    std::vector<uint32_t> opcodes() const
    {
        std::vector<uint32_t> ops;
        for (const capture_call_t &c : calls) ops.push_back(c.opcode);
        return ops;
    }
    const capture_call_t *last(uint32_t opcode) const
    {
        for (size_t i = calls.size(); i-- > 0;)
            if (calls[i].opcode == opcode) return &calls[i];
        return nullptr;
    }

private:
    uint64_t oldest() const
    {
        uint64_t w = entries.size();
        return w >= slots ? w + 1 - slots : 0;
    }

    int answer(uint32_t opcode, uint32_t ident, uint8_t *b, uint32_t size, uint32_t *count)
    {
        if (fail.count(opcode) != 0) return fail[opcode];
        switch (opcode) {
        case KR_OP_GET_PACKET_LOG_INFO:
            kr_put_le32(b, slots);
            kr_put_le32(b + 4, capture_size);
            kr_put_le32(b + 8, running ? 1 : 0);
            kr_put_le64(b + 16, entries.size());
            kr_put_le64(b + 48, ~0ull);
            return 0;
        case KR_OP_SET_PACKET_LOG: {
            uint64_t v = kr_get_le64(b);
            if (ident == RIX_PKTLOG_STOP && v == 0) {
                kr_put_le64(b, running ? 1 : 0);
                running = false;
            } else if (ident == RIX_PKTLOG_RESUME) {
                running = true;
            }
            return 0;
        }
        case KR_OP_GET_PACKET_ENTRY: {
            if (running) return 1;
            uint64_t cursor = kr_get_le64(b + 8);
            uint64_t next = cursor == ~0ull ? oldest() : cursor + 1;
            if (cursor != ~0ull && oldest() > cursor) return 4;
            if (next >= entries.size()) return 4;
            const entry_t &e = entries[next];
            kr_put_le32(b, e.sec);
            kr_put_le32(b + 4, e.usec);
            kr_put_le64(b + 8, next);
            kr_put_le32(b + 24, e.length);
            uint32_t n = std::min<uint32_t>((uint32_t)e.frame.size(), *count);
            kr_put_le32(b + 28, (uint32_t)e.frame.size());
            kr_put_le32(b + 76, e.src_ltl);
            kr_put_le32(b + 84, e.dest_ltl);
            kr_put_le32(b + 92, e.vlan);
            kr_put_le16(b + 114, e.stage);
            for (const auto &p : e.patches) memcpy(b + p.first, p.second.data(), p.second.size());
            memcpy(b + 194, e.frame.data(), n);
            return 0;
        }
        case KR_OP_GET_PACKET_CAPTURE_FIELDS: {
            uint16_t stage = kr_get_le16(b);
            if (fields.count(stage) != 0) memcpy(b, fields[stage].data(), 8);
            return 0;
        }
        case KR_OP_SET_FILTER_STRING:
            filter_text[ident] = std::string(reinterpret_cast<char *>(b), strnlen(reinterpret_cast<char *>(b), *count));
            return 0;
        case KR_OP_GET_FILTER_STRING:
            if (filter_text.count(ident) == 0) return 4;
            strncpy(reinterpret_cast<char *>(b), filter_text[ident].c_str(), *count - 1);
            return 0;
        default:
            (void)size;
            return 0;
        }
    }

    static int trampoline(uint32_t opcode, uint32_t ident, uint32_t flags, void *buffer, uint32_t size, uint32_t *count)
    {
        auto *b = static_cast<uint8_t *>(buffer);
        uint32_t total = size + ((flags & 0x04) != 0 && count != nullptr ? *count : 0);
        current->calls.push_back({opcode, ident, flags, std::vector<uint8_t>(b, b + total)});
        return current->answer(opcode, ident, b, size, count);
    }
    static inline CaptureDp *current = nullptr;
    rix_dpa_call1_fn_t saved_;
};
