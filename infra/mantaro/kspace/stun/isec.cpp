// Message protection of the tunnel: AIPC messages to and from the supervisor
// are encrypted with AES-CBC behind a header that carries the first 10 bytes
// of the payload's SHA-1 and a fixed marker inside the encrypted area;
// in-band frames and flow-record exports travel behind a 4-byte plain header.
//
// The key and IV of slot 0 are the host's setting (ISEC_KEY_FILE below the
// host root, owner-only); they are never logged.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cctype>
#include <cstring>

#include "kr_bytes.h"
#include "stun_imports.h"
#include "stun_internal.h"

// Puts a protection header in front of frames sent to the supervisor and checks and removes the
// one on frames received from it. isec() is the entry point for both directions: it consults the
// on/off switch and the key flag, then passes the frame to protect() or unprotect(), which work in
// place and report the bytes to strip through headRoomLen. Both share the key slots and the
// marker, which isec_init() fills through isec_gather_key_from_parts() before the key flag is
// raised. Without a usable key, frames are dropped instead of leaving unprotected, unless the
// switch is off for sending.
uint32_t kr_debug_print_isec = 0x87;
uint32_t kr_debug_print_isecdp = 0x87;

// Zero stops protection of outgoing frames only; received frames still go through unprotect()
// whatever the value.
std::atomic<uint32_t> isec_enable{1};
// Works as a ready flag: 1 once slot 0 holds a usable key, else 0. It is stored with release order
// after the slot and the marker are written, so a thread that loads 1 with acquire order also sees
// those writes.
std::atomic<uint32_t> isec_got_num_keys{0};
// Selects the slot protect() encrypts with. The header carries the constant ISEC_KEY_VERSION
// instead of a value derived from this index, and the receiver maps version 1 to slot 0, so the
// two have to be changed together.
uint32_t isec_send_key_idx = 0;

// The ISEC_ macros log under the per-frame debug switch, the ISECDP_ macros under the one for key
// loading and the enable setting, so either can be raised without the other.
#define ISEC_TRACE(...) stun_log(kr_debug_print_isec, STUN_TRACE, __VA_ARGS__)
#define ISEC_NOTE(...) stun_log(kr_debug_print_isec, STUN_NOTE, __VA_ARGS__)
#define ISEC_DROP_NOTE(...) stun_log(kr_debug_print_isec, STUN_DROP_NOTE, __VA_ARGS__)
#define ISECDP_TRACE(...) stun_log(kr_debug_print_isecdp, STUN_TRACE, __VA_ARGS__)
#define ISECDP_NOTE(...) stun_log(kr_debug_print_isecdp, STUN_NOTE, __VA_ARGS__)
#define ISECDP_ERR(...) stun_log(kr_debug_print_isecdp, STUN_ERR, __VA_ARGS__)

namespace {

constexpr uint8_t ISEC_PROTO_VERSION = 1;
constexpr uint8_t ISEC_KEY_VERSION = 1;   // send slot + 1
constexpr uint8_t ISEC_POLICY_NONE = 0;
constexpr uint8_t ISEC_POLICY_ENC = 0x01;
constexpr uint8_t ISEC_POLICY_DIGEST = 0x02;
constexpr uint8_t ISEC_POLICY_FULL = ISEC_POLICY_ENC | ISEC_POLICY_DIGEST;
// The digest, 10 bytes, and the marker, 2 bytes, make up the 12 bytes that protect() adds to the
// payload length before rounding up to blocks.
constexpr uint32_t ISEC_DIGEST_LEN = 10;
constexpr uint32_t ISEC_BLOCK = 16;
// Room for an IV joined from pieces as long as the key's, so up to 32 bytes; the cipher calls copy
// just the first 16.
constexpr uint32_t ISEC_IV_AREA = 32;
constexpr uint32_t ISEC_PIECES = 3;
constexpr uint16_t ISEC_MARKER_DEFAULT = 0x15EC;
constexpr uint32_t ISEC_KEY_FILE_MAX = 4096;
// 14 + 8 + 40 bytes lead up to the MTS header, which leaves 44 bytes for it. The opcode read at
// MTS offset 20 is frame bytes 82 to 85, so one length check against 106 covers it.
constexpr uint32_t MTS_FRAME_MIN = 106;   // 802.3 + SNAP + AIPC + MTS headers

// Both key schedules are kept because AES decryption needs a different expanded key from
// encryption. A slot that failed to load is left zeroed.
struct isec_key_slot_t {
    AES_KEY aes_enc_key;
    AES_KEY aes_dec_key;
    uint8_t aes_iv[ISEC_IV_AREA];
    uint32_t loaded;
};
isec_key_slot_t isec_keys[ISEC_KEY_SLOTS];
// Both directions use the same value, so the supervisor has to be set to the same marker or
// unprotect() drops its encrypted frames.
uint16_t isec_marker = ISEC_MARKER_DEFAULT;

// Key version in the high nibble, protocol version in the low one: (1 << 4) | 1 gives 0x11.
// unprotect() checks the nibbles separately.
uint8_t versions_byte() { return static_cast<uint8_t>((ISEC_KEY_VERSION << 4) | ISEC_PROTO_VERSION); }

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex digits of [p, end) into 'out' (at most 'max' bytes). The byte count, or
// -1 for an odd count, a non-hex character or too many bytes.
int parse_hex(const char *p, const char *end, uint8_t *out, uint32_t max)
{
    // An empty range gives 0 rather than -1, so callers have to refuse 0 themselves where a value
    // is required.
    uint32_t n = 0;
    while (p < end) {
        if (end - p < 2) return -1;
        int hi = hex_value(p[0]), lo = hex_value(p[1]);
        // A space between digits counts as a non-hex character, so a value has to be written as
        // one unbroken run. The max test comes before the store and keeps n inside the buffer.
        if (hi < 0 || lo < 0 || n >= max) return -1;
        // The first character is the high nibble: "3f" gives 3 << 4 | 15, which is 63.
        out[n++] = static_cast<uint8_t>(hi << 4 | lo);
        p += 2;
    }
    return static_cast<int>(n);
}

// The module's default key material of slot 0, three pieces of key and three
// of IV: the setting's value until the host's key file replaces it. It is the
// supervisor's default; a deployment provisions its own key file.
constexpr uint8_t kDefaultKey[3][11] = {
    {0x7b, 0x5a, 0x45, 0x91, 0xa4, 0x6c, 0xf2, 0x91, 0x08, 0x26, 0xa6},
    {0x4d, 0xc5, 0x3e, 0x86, 0x96, 0xfb, 0x82, 0x72, 0x79, 0xa4, 0x02},
    {0x0d, 0xd2, 0x9f, 0x52, 0x25, 0x40, 0xc3, 0xd4, 0xba, 0xea},
};
constexpr uint8_t kDefaultIv[3][11] = {
    {0xf5, 0xc8, 0x7c, 0x0c, 0xa6, 0xb1, 0x43, 0xb9, 0x63, 0x61, 0x0b},
    {0xe4, 0x82, 0xf6, 0xcf, 0x7f, 0xd7, 0x06, 0x45, 0x8b, 0x7f, 0x79},
    {0xe8, 0x11, 0x04, 0xbc, 0x8c, 0x48, 0x4a, 0xbf, 0xb1, 0xec},
};
// Lengths are kept apart from the arrays because the third row has 10 initialisers in 11 places
// and its last byte is mere zero fill. 11 + 11 + 10 gives 32 bytes, an AES-256 key, with an IV of
// the same length.
constexpr int kDefaultPieceLen[3] = {11, 11, 10};

// Parsed but not yet joined material, with piece lengths and counts. It holds the key in the
// clear, so whoever fills it has to cleanse it when done.
struct key_material_t {
    // A piece may be one byte longer than the largest whole key. Such a piece still parses and is
    // then reported by the length check as too long, not as bad hex.
    uint8_t key[ISEC_PIECES][ISEC_MAX_KEY_LEN + 1];
    uint8_t iv[ISEC_PIECES][ISEC_MAX_KEY_LEN + 1];
    int key_len[ISEC_PIECES];
    int iv_len[ISEC_PIECES];
    uint32_t keys, ivs;
    bool marker_set;
    uint16_t marker;
};

// The key file: lines "key HEX" and "iv HEX" (up to three of each, joined in
// order; each key piece has an IV piece of its length), an optional
// "marker HEX" of 4 digits; '#' starts a comment. False (with the line number
// in '*bad_line') for anything else.
bool parse_key_file(const char *text, uint32_t length, key_material_t *m, uint32_t *bad_line)
{
    // Zeroed counts matter for an empty file: the loop does not run, the function returns true,
    // and the caller refuses the result because keys is 0.
    memset(m, 0, sizeof *m);
    uint32_t line = 0;
    const char *p = text, *end = text + length;
    while (p < end) {
        line++;
        const char *eol = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        // The last line may lack a newline; it then runs to the end of the text.
        if (eol == nullptr) eol = end;
        const char *q = p, *qe = eol;
        const char *hash = static_cast<const char *>(memchr(q, '#', static_cast<size_t>(qe - q)));
        // Cutting at the '#' before trimming lets a comment follow a value on the same line.
        if (hash != nullptr) qe = hash;
        while (q < qe && isspace(static_cast<unsigned char>(*q))) q++;
        while (qe > q && isspace(static_cast<unsigned char>(qe[-1]))) qe--;
        p = eol + 1;
        // Blank and comment-only lines are skipped after line was incremented, so reported numbers
        // match the file.
        if (q == qe) continue;
        const char *word_end = q;
        while (word_end < qe && !isspace(static_cast<unsigned char>(*word_end))) word_end++;
        const char *value = word_end;
        while (value < qe && isspace(static_cast<unsigned char>(*value))) value++;
        size_t wlen = static_cast<size_t>(word_end - q);
        *bad_line = line;
        if (wlen == 3 && memcmp(q, "key", 3) == 0) {
            // A fourth piece is refused here, before the count is used as an index into the three
            // rows.
            if (m->keys == ISEC_PIECES) return false;
            m->key_len[m->keys] = parse_hex(value, qe, m->key[m->keys], ISEC_MAX_KEY_LEN + 1);
            // Refuses both -1 from bad hex and 0 from a "key" line with no value. The count goes
            // up only after this, so it covers just the pieces that parsed.
            if (m->key_len[m->keys] <= 0) return false;
            m->keys++;
        } else if (wlen == 2 && memcmp(q, "iv", 2) == 0) {
            if (m->ivs == ISEC_PIECES) return false;
            m->iv_len[m->ivs] = parse_hex(value, qe, m->iv[m->ivs], ISEC_MAX_KEY_LEN + 1);
            if (m->iv_len[m->ivs] <= 0) return false;
            m->ivs++;
        } else if (wlen == 6 && memcmp(q, "marker", 6) == 0) {
            uint8_t b[2];
            // Exactly 2 bytes, so "1ec" fails for its odd length and "01ec" passes. If the line is
            // repeated, the last marker wins.
            if (parse_hex(value, qe, b, 2) != 2) return false;
            m->marker = kr_get_be16(b);
            m->marker_set = true;
        } else {
            return false;
        }
    }
    *bad_line = 0;
    return true;
}

// A payload's digest prefix: the first 10 bytes of its SHA-1.
void digest_prefix(const uint8_t *payload, uint32_t length, uint8_t out[ISEC_DIGEST_LEN])
{
    // The full 20-byte hash goes to a local buffer because SHA1 writes all of it, while the header
    // has room for 10.
    uint8_t md[SHA_DIGEST_LENGTH];
    SHA1(payload, length, md);
    memcpy(out, md, ISEC_DIGEST_LEN);
    OPENSSL_cleanse(md, sizeof md);
}

// Builds the protection header in the headroom the caller opened in front of the payload, then
// encrypts in place. Returns ISEC_DONE with headRoomLen set to the unused bytes before the header,
// which stun_strip() can then remove, or ISEC_DROP with the frame's bytes untouched. The payload
// itself does not move.
uint32_t protect(stun_pkt_t *rec)
{
    // stun_process_security() sets this state after a successful send pass, so running the layer
    // twice on a frame ends here instead of encrypting twice.
    if (rec->payload == STUN_PAYLOAD_ENCRYPTED) {
        kr_assert_bad("stun_pkt->payload != STUN_PAYLOAD_ENCRYPTED", __FILE__, __LINE__);
        ISEC_DROP_NOTE("%s: Dropping encrypted payload.\n", __func__);
        return ISEC_DROP;
    }
    uint32_t policy = isec_rix_send_policy(rec);
    bool do_enc = (policy & ISEC_POLICY_ENC) != 0, add_hmac = (policy & ISEC_POLICY_DIGEST) != 0;
    if (do_enc != add_hmac) {
        kr_assert_bad("do_enc == add_hmac", __FILE__, __LINE__);
        ISEC_TRACE("%s: Encryption & digest settings differ.\n", __func__);
        // A policy with one of the two bits is raised to full protection rather than lowered,
        // since the layout below has no form for encryption or digest alone.
        policy = ISEC_POLICY_FULL;
    }
    // The headroom has to be exactly ISEC_HEADROOM: the offsets below are counted from the start
    // of the data and would otherwise miss the payload.
    if (rec->headRoomLen != ISEC_HEADROOM || rec->len < ISEC_HEADROOM) {
        kr_assert_bad("stun_pkt->headRoomLen == hroom_len", __FILE__, __LINE__);
        ISEC_TRACE("%s: Bad headroom. stun_pkt.headRoomLen=%d hroom_len=%d\n", __func__, (int)rec->headRoomLen,
                   (int)ISEC_HEADROOM);
        return ISEC_DROP;
    }
    uint32_t P = rec->len - ISEC_HEADROOM;
    uint8_t *payload = rec->data + ISEC_HEADROOM;
    if (policy == ISEC_POLICY_NONE) {
        // The short header sits directly against the payload, so the rest of the headroom in front
        // of it is reported as unused.
        uint8_t *h = rec->data + ISEC_HEADROOM - ISEC_PLAIN_HDR_LEN;
        h[0] = versions_byte();
        h[1] = ISEC_POLICY_NONE;
        h[2] = 0;
        h[3] = 0;
        rec->headRoomLen = ISEC_HEADROOM - ISEC_PLAIN_HDR_LEN;
        return ISEC_DONE;
    }
    // The area to encrypt is the 10-byte digest, the 2-byte marker, the pad and the payload; the
    // first 6 header bytes stay in the clear.
    uint32_t L = P + 12;
    uint32_t r = L % ISEC_BLOCK;
    // The header slides forward in the headroom so that header and pad end where the payload
    // begins; start + pad is 16 in every case. For P = 101, L is 113 and r is 1, so start is 1,
    // pad is 15 and 128 bytes are encrypted. For P = 100, L is 112 and r is 0, so start is 16 and
    // pad is 0.
    uint32_t start = r == 0 ? ISEC_BLOCK : r;
    uint32_t pad = r == 0 ? 0 : ISEC_BLOCK - r;
    uint8_t *h = rec->data + start;
    h[0] = versions_byte();
    h[1] = static_cast<uint8_t>(policy);
    h[2] = 0;
    h[3] = 0;
    // The pad length stays in the clear because the receiver needs it to locate the payload and
    // validate the frame length before decrypting.
    h[4] = static_cast<uint8_t>(pad);
    // Byte 5 travels in the clear: never stale headroom. The pad is cleared too.
    h[5] = 0;
    // Offset 16 is bytes 10 and 11 of the encrypted area, inside its first block, so the receiver
    // can test the marker after decrypting 16 bytes.
    kr_put_be16(h + 16, isec_marker);
    memset(h + ISEC_CORE_HDR_LEN, 0, pad);
    rec->headRoomLen = start;
    const isec_key_slot_t &k = isec_keys[isec_send_key_idx];
    ISEC_TRACE("%s: Policy=0x%x BufLen=%d PyldLen=%d Enclen=%d UnusedHroom=%d Pad=%d Buf=%p KeyVer=%d\n", __func__,
               policy, (int)rec->len, (int)P, (int)(L + pad), (int)start, (int)pad, static_cast<void *>(rec->data),
               (int)ISEC_KEY_VERSION);
    // The digest has to be taken before the cipher call, which overwrites the payload with
    // ciphertext.
    digest_prefix(payload, P, h + 6);
    uint8_t iv[ISEC_BLOCK];
    // AES_cbc_encrypt updates the IV it is given, so it works on a copy and the slot's value stays
    // the same for the next frame.
    memcpy(iv, k.aes_iv, sizeof iv);
    AES_cbc_encrypt(h + 6, h + 6, L + pad, &k.aes_enc_key, iv, AES_ENCRYPT);
    OPENSSL_cleanse(iv, sizeof iv);
    return ISEC_DONE;
}

// Checks run from cheap to costly: versions, policy, lengths, marker, then digest. headRoomLen
// grows only on success, so a dropped frame is not marked for stripping. After a failed marker or
// digest check the buffer is already partly or wholly decrypted and cannot be submitted again.
uint32_t unprotect(stun_pkt_t *rec)
{
    uint8_t *h = rec->data;
    // An empty frame reads as version 0 without touching the data; the length test below then
    // drops it.
    uint8_t core = rec->len > 0 ? h[0] : 0;
    if (rec->len < ISEC_PLAIN_HDR_LEN || (core & 0x0F) != ISEC_PROTO_VERSION || (core >> 4) != ISEC_KEY_VERSION) {
        kr_assert_bad("ISEC_PROTO_VER(core) == ISEC_PROTO_VERSION && ISEC_KEY_VER(core) == ISEC_KEY_VERSION",
                      __FILE__, __LINE__);
        ISEC_TRACE("%s: Bad Isec version. Version=0x%x Buf=%p\n", __func__, core, static_cast<void *>(h));
        return ISEC_DROP;
    }
    uint8_t policy = h[1];
    bool do_dec = (policy & ISEC_POLICY_ENC) != 0, has_hmac = (policy & ISEC_POLICY_DIGEST) != 0;
    if (do_dec != has_hmac) {
        kr_assert_bad("do_dec == has_hmac", __FILE__, __LINE__);
        ISEC_TRACE("%s: Drop pkt. Encryption & digest settings differ. Enc=%d Digest=%d\n", __func__, do_dec ? 1 : 0,
                   has_hmac ? 1 : 0);
        return ISEC_DROP;
    }
    // The policy byte comes from the frame, while the expected value comes from rec->protocol, so
    // the transport header has to be processed first to set that field.
    if (!isec_recv_policy_check(rec, policy)) {
        ISEC_TRACE("%s: Bad security policy: 0x%x\n", __func__, policy);
        return ISEC_DROP;
    }
    if (policy == ISEC_POLICY_NONE) {
        rec->headRoomLen += ISEC_PLAIN_HDR_LEN;
        ISEC_TRACE("%s: Policy=0x%x BufLen=%d hroom=%d Buf=%p\n", __func__, policy, (int)rec->len,
                   (int)rec->headRoomLen, static_cast<void *>(h));
        return ISEC_DONE;
    }
    // Frames too short for the core header take pad 0 here and fail the length test below.
    uint32_t pad = rec->len >= ISEC_CORE_HDR_LEN ? h[4] : 0;
    if (pad >= ISEC_BLOCK) {
        ISEC_TRACE("%s: Drop pkt. Isec pad len is too large: %d\n", __func__, (int)pad);
        return ISEC_DROP;
    }
    // Everything in front of the payload: the core header plus the pad.
    uint32_t H = pad + ISEC_CORE_HDR_LEN;
    // Nothing is decrypted unless the header fits and the encrypted area is
    // whole blocks.
    if (rec->len < H || (rec->len - 6) % ISEC_BLOCK != 0) {
        ISEC_TRACE("%s: Drop pkt. Isec frame of %u bytes does not hold its header and whole blocks\n", __func__,
                   rec->len);
        return ISEC_DROP;
    }
    uint32_t P = rec->len - H;
    // The length test above is what keeps these subtractions from wrapping. With pad 15 and a
    // 101-byte payload the frame has 134 bytes and D is 128, eight blocks.
    uint32_t D = rec->len - 6;
    ISEC_TRACE("%s: dec_pyld= %p dec_len= %u buf= %p buf_len=%u Isec core hdr len: %lu\n", __func__,
               static_cast<void *>(h + 6), D, static_cast<void *>(h), rec->len,
               static_cast<unsigned long>(ISEC_CORE_HDR_LEN));
    ISEC_TRACE("%s: Policy=0x%x BufLen=%d PyldLen=%d DecLen=%d PartDecLen=%d hroom=%d\n", __func__, policy,
               (int)rec->len, (int)P, (int)D, (int)ISEC_BLOCK, (int)(rec->headRoomLen + H));
    // Key version 1 maps to slot 0. The version check above admits no other value, which keeps the
    // index in range.
    const isec_key_slot_t &k = isec_keys[(core >> 4) - 1];
    uint8_t iv[ISEC_BLOCK];
    memcpy(iv, k.aes_iv, sizeof iv);
    // One block is enough to reach the marker, so a frame under a different key or marker is
    // usually refused without decrypting the rest.
    AES_cbc_encrypt(h + 6, h + 6, ISEC_BLOCK, &k.aes_dec_key, iv, AES_DECRYPT);
    uint16_t marker = kr_get_be16(h + 16);
    if (marker != isec_marker) {
        OPENSSL_cleanse(iv, sizeof iv);
        ISEC_TRACE("%s: Magic mismatch! Seeing magic 0x%x\n", __func__, marker);
        return ISEC_DROP;
    }
    ISEC_TRACE("%s: Verified magic.\n", __func__);
    // Continues the CBC chain: the first call left the first ciphertext block in iv, so the IV
    // must not be reloaded between the two calls.
    AES_cbc_encrypt(h + 6 + ISEC_BLOCK, h + 6 + ISEC_BLOCK, D - ISEC_BLOCK, &k.aes_dec_key, iv, AES_DECRYPT);
    OPENSSL_cleanse(iv, sizeof iv);
    uint8_t digest[ISEC_DIGEST_LEN];
    // Hashes the decrypted payload without its pad, the same range protect() hashed. The received
    // digest lies at h + 6, decrypted with the first block.
    digest_prefix(h + H, P, digest);
    for (uint32_t i = 0; i < ISEC_DIGEST_LEN; i++) {
        if (digest[i] != h[6 + i]) {
            ISEC_TRACE("%s: Drop pkt. After dec, hashes differ at %d-th position 0x%x vs. 0x%x)\n", __func__, (int)i,
                       digest[i], h[6 + i]);
            return ISEC_DROP;
        }
    }
    ISEC_TRACE("%s: Verified SHA hash.\n", __func__);
    rec->headRoomLen += H;
    return ISEC_DONE;
}

}  // namespace

// ---- Policies -------------------------------------------------------------------------------------

const uint8_t *isec_parse_mts_msg(stun_pkt_t *rec)
{
    if (rec->protocol != STUN_AIPC) return nullptr;
    if (rec->len < MTS_FRAME_MIN) {
        ISEC_TRACE("%s: Packet too small to parse the MTS header,packet size is %u \n", __func__, rec->len);
        return nullptr;
    }
    // On the send path headRoomLen still counts the opened headroom, so the frame proper needs its
    // 106 bytes behind it.
    if (rec->len < rec->headRoomLen + MTS_FRAME_MIN) {
        ISEC_TRACE("%s: Including the headroom the packet is found to be small to parse the MTS header, size is "
                   "%u \n",
                   __func__, rec->len);
        return nullptr;
    }
    const uint8_t *f = rec->data + rec->headRoomLen;
    uint16_t type = kr_get_be16(f + 12);
    // In an 802.3 frame these two bytes are a length; larger values are an Ethernet II type, and
    // the SNAP offsets below would not apply.
    if (type > 0x600) {
        ISEC_DROP_NOTE("%s: AIPC frame is not in SNAP encap! Ethertype=0x%x\n", __func__, type);
        return nullptr;
    }
    const uint8_t *aipc = f + 22;
    // A length of 40 is the AIPC header alone, so no MTS message follows it.
    if (kr_get_be32(aipc + 4) == 40) {
        ISEC_TRACE("%s: Pure config msg: %p\n", __func__, static_cast<const void *>(aipc));
        return nullptr;
    }
    return aipc + 40;
}

// An AIPC frame goes out in plain form only when its opcode was read and equals
// ISEC_OPCODE_PLAINTEXT. A frame that cannot be parsed gets full protection.
uint32_t isec_rix_send_policy(stun_pkt_t *rec)
{
    if (rec->protocol != STUN_AIPC) return ISEC_POLICY_NONE;
    const uint8_t *mts = isec_parse_mts_msg(rec);
    if (mts != nullptr) {
        uint32_t opcode = kr_get_be32(mts + 20);
        if (opcode == ISEC_OPCODE_PLAINTEXT) {
            ISEC_TRACE("%s: Plaintext for opcode 0x%x\n", __func__, opcode);
            return ISEC_POLICY_NONE;
        }
    }
    return ISEC_POLICY_FULL;
}

uint32_t isec_dov_send_policy(stun_pkt_t *rec) { return rec->protocol == STUN_AIPC ? ISEC_POLICY_FULL : ISEC_POLICY_NONE; }

// The match is exact and depends on the protocol alone: a received AIPC frame needs both bits, an
// in-band frame needs none. The plaintext opcode exception of the send side does not apply here.
bool isec_recv_policy_check(stun_pkt_t *rec, uint32_t policy) { return policy == isec_dov_send_policy(rec); }

uint32_t isec_get_headroom(void) { return ISEC_HEADROOM; }

// ---- The layer -------------------------------------------------------------------------------------

uint32_t isec(stun_pkt_t *rec)
{
    // Switched off, protection neither protects what leaves nor lets a
    // received frame through with its protection header still on.
    if (isec_enable.load(std::memory_order_relaxed) == 0 && rec->direction == TO_PEER) return ISEC_NOT_APPLIED;
    // Tested before the protocol, so without a key even in-band frames, which need no cipher, are
    // dropped.
    if (isec_got_num_keys.load(std::memory_order_acquire) == 0) {
        ISEC_NOTE("%s: No keys available yet!\n", __func__);
        return ISEC_DROP;
    }
    ISEC_TRACE("%s: dir=%s proto=%d headroom=%d\n", __func__, rec->direction == TO_PEER ? "Send" : "Recv",
               (int)rec->protocol, (int)rec->headRoomLen);
    // Other protocols pass unchanged; stun_process_security() counts this result as success and
    // leaves the payload state as it was.
    if (rec->protocol != STUN_AIPC && rec->protocol != STUN_INBAND) return ISEC_NOT_APPLIED;
    return rec->direction == TO_PEER ? protect(rec) : unprotect(rec);
}

// ---- Keys and the switch -----------------------------------------------------------------------------

int isec_gather_key_from_parts(uint32_t slot)
{
    if (slot >= ISEC_KEY_SLOTS) return -1;
    isec_key_slot_t &k = isec_keys[slot];
    OPENSSL_cleanse(&k, sizeof k);
    char text[ISEC_KEY_FILE_MAX];
    vmk_ByteCount length = 0;
    VMK_ReturnStatus st = vmk_HostSettingsRead(ISEC_KEY_FILE, text, sizeof text, &length);
    key_material_t m;
    uint32_t bad_line = 0;
    bool parsed;
    // Only an absent file selects the default. A file that exists but is refused, unreadable or
    // malformed leaves the slot without a key.
    if (st == VMK_NOT_FOUND) {
        ISECDP_NOTE("%s: no key file etc/%s below the host root: the default key is in use\n", __func__,
                    ISEC_KEY_FILE);
        memset(&m, 0, sizeof m);
        for (uint32_t i = 0; i < ISEC_PIECES; i++) {
            memcpy(m.key[i], kDefaultKey[i], static_cast<size_t>(kDefaultPieceLen[i]));
            memcpy(m.iv[i], kDefaultIv[i], static_cast<size_t>(kDefaultPieceLen[i]));
            m.key_len[i] = m.iv_len[i] = kDefaultPieceLen[i];
        }
        m.keys = m.ivs = ISEC_PIECES;
        parsed = true;
    } else if (st != VMK_OK) {
        if (st == VMK_NO_PERMISSION)
            ISECDP_ERR("ISEC_CONFIG_ERR %s: key file etc/%s refused: it must be a regular file of the host's user "
                       "that group and others cannot read or write (mode 0600); message protection has no key\n",
                       __func__, ISEC_KEY_FILE);
        else
            ISECDP_ERR("ISEC_CONFIG_ERR %s: key file etc/%s cannot be read (%s); message protection has no key\n",
                       __func__, ISEC_KEY_FILE, vmk_StatusToString(st));
        return -1;
    } else {
        parsed = parse_key_file(text, static_cast<uint32_t>(length), &m, &bad_line);
    }
    OPENSSL_cleanse(text, sizeof text);
    if (!parsed || m.keys == 0 || m.keys != m.ivs) {
        ISECDP_ERR("ISEC_CONFIG_ERR %s: key file etc/%s is malformed (line %u): it needs \"key HEX\" and \"iv HEX\" "
                   "lines in pairs of one length; message protection has no key\n",
                   __func__, ISEC_KEY_FILE, bad_line);
        OPENSSL_cleanse(&m, sizeof m);
        return -1;
    }
    // Sized for three pieces of the largest length, so joining them cannot overflow even though
    // the total is checked only afterwards.
    uint8_t key[ISEC_PIECES * (ISEC_MAX_KEY_LEN + 1)];
    uint32_t key_len = 0;
    bool pieces_match = true;
    for (uint32_t i = 0; i < m.keys; i++) {
        // Compared piece by piece, not by total: key pieces of 8 and 8 bytes with IV pieces of 10
        // and 6 are refused.
        if (m.key_len[i] != m.iv_len[i]) pieces_match = false;
        memcpy(key + key_len, m.key[i], static_cast<size_t>(m.key_len[i]));
        key_len += static_cast<uint32_t>(m.key_len[i]);
    }
    int rc = -1;
    if (!pieces_match) {
        ISECDP_ERR("ISEC_CONFIG_ERR %s: key file etc/%s: each key piece needs an IV piece of its length\n", __func__,
                   ISEC_KEY_FILE);
    } else if (key_len > ISEC_MAX_KEY_LEN) {
        kr_assert_bad("ISEC_MAX_KEY_LEN >= key_len", __FILE__, __LINE__);
        ISECDP_NOTE("%s: Key version %d has length %d bigger than max (%d)\n!", __func__, (int)(slot + 1),
                    (int)key_len, (int)ISEC_MAX_KEY_LEN);
    } else if (key_len != 16 && key_len != 24 && key_len != 32) {
        ISECDP_ERR("ISEC_CONFIG_ERR %s: key file etc/%s: a key of %u bytes is no AES key (16, 24 or 32)\n", __func__,
                   ISEC_KEY_FILE, key_len);
    } else if (AES_set_encrypt_key(key, static_cast<int>(8 * key_len), &k.aes_enc_key) != 0 ||
               AES_set_decrypt_key(key, static_cast<int>(8 * key_len), &k.aes_dec_key) != 0) {
        ISECDP_ERR("ISEC_CONFIG_ERR %s: the key of slot %u cannot be set\n", __func__, slot);
    } else {
        uint32_t iv_len = 0;
        for (uint32_t i = 0; i < m.ivs; i++) {
            // No bounds check is needed: the pieces match the key's in length and the key is at
            // most 32 bytes here, which is the size of aes_iv.
            memcpy(k.aes_iv + iv_len, m.iv[i], static_cast<size_t>(m.iv_len[i]));
            iv_len += static_cast<uint32_t>(m.iv_len[i]);
        }
        // Applied only once the key has been accepted, so a rejected file leaves the marker alone.
        if (m.marker_set) isec_marker = m.marker;
        k.loaded = 1;
        rc = 0;
    }
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(&m, sizeof m);
    // The encryption schedule may already be set when the decryption one fails, so the slot is
    // wiped again.
    if (rc != 0) OPENSSL_cleanse(&k, sizeof k);
    return rc;
}

int isec_get_enable(void *, uint32_t *value)
{
    if (value == nullptr) return -1;
    *value = isec_enable.load();
    ISECDP_TRACE("%s: isec_enable is %d\n", __func__, (int)*value);
    return 0;
}

int isec_set_enable(void *, uint32_t *value)
{
    if (value == nullptr) return -1;
    ISECDP_TRACE("%s: Setting isec_enable to %d\n", __func__, (int)*value);
    // The value is stored as given; anything other than zero counts as on.
    isec_enable.store(*value);
    return 0;
}

void isec_init(void)
{
    stun_debug_add("isecdp", &kr_debug_print_isecdp);
    // Static storage keeps the table valid after this function returns.
    static const kr_stun_funcs_t funcs = {isec_get_enable, isec_set_enable};
    kr_stun_register(&funcs);
    isec_send_key_idx = 0;
    isec_enable.store(1);
    // Has to come before the key is gathered, since the key file may replace the marker.
    isec_marker = ISEC_MARKER_DEFAULT;
    // A failed load does not stop initialisation; the flag stays 0 and isec() drops the frames it
    // would have to protect or check.
    isec_got_num_keys.store(isec_gather_key_from_parts(0) == 0 ? 1 : 0, std::memory_order_release);
    stun_debug_add("isec", &kr_debug_print_isec);
}

void isec_exit(void)
{
    // Nothing of the key outlives the module.
    isec_got_num_keys.store(0);
    OPENSSL_cleanse(isec_keys, sizeof isec_keys);
}
