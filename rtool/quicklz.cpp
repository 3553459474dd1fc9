/*
 * Packs one memory block into a stream of literals and back-references, and unpacks it again. The
 * packer walks the input once, replacing byte runs and strings it has met before with copy tokens,
 * and falls back to a plain copy when its output outgrows the input. Space for each control word
 * is reserved ahead of its tokens and filled in once their flags are known. The unpacker checks
 * the header against the lengths its caller passes, then decodes tokens until the declared length
 * is reached. Token bit layouts are written in one function and parsed in the other, so the two
 * must change together.
 */
#include "rtool/quicklz.h"

#include <cstring>

#include "recordlib/error.h"
#include "recordlib/message.h"

namespace KBT {

namespace {

// Built from single bytes, so the result does not depend on the host's byte order and p needs no
// alignment.
uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void Store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Lies just above the 31 token flags: after 31 right shifts the decoder's copy of a control word
// is exactly 1, its cue to load the next one.
constexpr uint32_t kSentinel = 0x80000000u;
constexpr int kTokensPerWord = 31;
constexpr uint32_t kPadding = 7;

[[noreturn]] void Damaged(const char* what) {
  Tstr<WChar> reason(what);
  throw Error(MSG_NoXL("Internal Error in QuickLzDecompress: damaged block (@1)", reason.c_str()));
}

}  // namespace

uint32_t QuickLzCompress(const uint8_t* source, uint8_t* destination, uint32_t n) {
  const uint32_t h = n < 216 ? 3 : 9;
  uint8_t* body = destination + h;
  bool compressed = n > 0;

  if (compressed) {
    uint32_t table[4096];
    // Zero means an empty slot. Matching starts at position 1, so position 0 is never entered and
    // cannot be confused with it.
    std::memset(table, 0, sizeof table);
    const int64_t end = n;  // signed, so "n - 8" stays meaningful for tiny inputs

    uint32_t control = 0;  // flags of the open control word, token k at bit k
    int tokens = 0;
    uint32_t controlAt = 0;
    uint32_t pos = 4;
    auto flag = [&](bool copy) {
      if (copy) control |= 1u << tokens;
      ++tokens;
    };
    // Fills the reserved place and reserves the next four bytes. It is called only while input
    // remains, so no empty control word follows the last token.
    auto closeWord = [&]() {
      Store32(body + controlAt, control | kSentinel);
      controlAt = pos;
      pos += 4;
      control = 0;
      tokens = 0;
    };

    body[pos++] = source[0];
    flag(false);
    int64_t p = 1;
    // Checkpoint for judging progress: one input byte has cost 5 body bytes, the control word and
    // the first literal. It moves only when a literal group is copied below.
    int64_t checkIn = 1, checkBody = 5;

    // Stopping 8 bytes short keeps the four-byte loads at p and p + 1 inside the input. With n = 9
    // the loop does not run at all.
    while (p < end - 8) {
      if (tokens == kTokensPerWord) {
        // Tested only on a group boundary. Up to 31 tokens of at most 12 bytes can follow before
        // the next test, so pos may overshoot n by a few hundred bytes, which the destination must
        // have room for.
        if (pos > n) {
          compressed = false;
          break;
        }
        closeWord();
        // Stretches that do not compress are copied as whole literal groups
        // without hashing them.
        if (static_cast<int64_t>(pos) - checkBody > p - checkIn && p > 1000) {
          for (int group = 0; group < 20; ++group) {
            // Keeps p below end - 8, which the loads after this loop rely on, and keeps pos below
            // n after the 35 bytes of a group.
            if (p + 31 >= end - 8 || static_cast<int64_t>(pos) + 35 >= end) break;
            Store32(body + controlAt, kSentinel);
            std::memcpy(body + pos, source + p, 31);
            pos += 31;
            p += 31;
            checkIn = p;
            checkBody = pos;
            controlAt = pos;
            pos += 4;
          }
        }
      }

      const uint32_t x = Load32(source + p);
      // Equal words one byte apart mean five equal bytes. The run then grows in steps of four, so
      // 11 equal bytes give m = 8 and the last 3 are left to later tokens.
      if (Load32(source + p + 1) == x) {
        int64_t q = p + 4;
        while (q <= end - 12 && Load32(source + q) == x) q += 4;
        const uint32_t m = static_cast<uint32_t>(q - p);
        const uint8_t b = source[p];
        if (m <= 2047) {
          // m = 300 (0x12C) is written as 0xCF, 0x12, b, and the decoder's (x >> 4) & 0xFFF reads
          // 0x12C back.
          body[pos] = static_cast<uint8_t>(0x0F | (m & 0xF) << 4);
          body[pos + 1] = static_cast<uint8_t>(m >> 4);
          body[pos + 2] = b;
          pos += 3;
        } else {
          body[pos] = 0x0F;
          body[pos + 1] = 0;
          body[pos + 2] = b;
          Store32(body + pos + 3, m);
          pos += 7;
        }
        flag(true);
        p = q;
        continue;
      }

      // Folds the low 24 bits into 12, so the fourth byte has no say and equal three-byte strings
      // share a slot. Bytes 0x61 0x62 0x63 give 0x636 ^ 0x261 = 0x457.
      const uint32_t slot = ((x >> 12) ^ x) & 0xFFF;
      const uint32_t cand = table[slot];
      table[slot] = static_cast<uint32_t>(p);
      const int64_t o = p - static_cast<int64_t>(cand);
      // Different strings can share a slot too, hence the comparison. The upper limit is the 17
      // bits a four-byte token has for the distance; the lower one keeps these copies on the
      // decoder's word path.
      const bool usable =
          cand > 0 && o >= 4 && o <= 0x1FFFF && std::memcmp(source + cand, source + p, 3) == 0;
      if (usable) {
        const uint32_t off = static_cast<uint32_t>(o);
        // A differing fourth byte fixes the length at 3. Beyond distance 16,383 the next token
        // form would spend three bytes on three, so the code falls through to a literal.
        if (source[cand + 3] != source[p + 3]) {
          if (off <= 63) {
            body[pos++] = static_cast<uint8_t>(off << 2);
            flag(true);
            p += 3;
            continue;
          }
          if (off <= 16383) {
            const uint32_t v = off << 2 | 1;
            body[pos] = static_cast<uint8_t>(v);
            body[pos + 1] = static_cast<uint8_t>(v >> 8);
            pos += 2;
            flag(true);
            p += 3;
            continue;
          }
        } else {
          // Byte p + 3 already matches, so comparing resumes at p + 4 and i stops on the first
          // mismatch or at end - 8. Close to the end the length can stay 3, which the len - 3
          // fields hold as 0.
          int64_t i = p + 3;
          while (i < end - 8) {
            ++i;
            if (source[i] != source[cand + (i - p)]) break;
          }
          const uint32_t len = static_cast<uint32_t>(i - p);
          if (len <= 18 && off <= 1023) {
            // Length 10 at distance 100 gives 2 | 7 << 2 | 100 << 6 = 6430 (0x191E).
            const uint32_t v = 2 | (len - 3) << 2 | off << 6;
            body[pos] = static_cast<uint8_t>(v);
            body[pos + 1] = static_cast<uint8_t>(v >> 8);
            pos += 2;
          } else if (len <= 34 && off <= 65535) {
            const uint32_t v = 3 | (len - 3) << 3 | off << 8;
            body[pos] = static_cast<uint8_t>(v);
            body[pos + 1] = static_cast<uint8_t>(v >> 8);
            body[pos + 2] = static_cast<uint8_t>(v >> 16);
            pos += 3;
          } else if (len <= 2050) {
            // len - 3 is at most 2047 and fits the 11 bits below off. As off is at least 4, the
            // word is at least 0x20000 and cannot be taken for the bare 7 that opens the 12-byte
            // form.
            Store32(body + pos, 7 | (len - 3) << 4 | off << 15);
            pos += 4;
          } else {
            Store32(body + pos, 7);
            Store32(body + pos + 4, len);
            Store32(body + pos + 8, off);
            pos += 12;
          }
          flag(true);
          p += len;
          continue;
        }
      }

      body[pos++] = source[p];
      flag(false);
      ++p;
    }

    if (compressed) {
      while (p < end) {
        if (tokens == kTokensPerWord) closeWord();
        body[pos++] = source[p++];
        flag(false);
      }
      Store32(body + controlAt, control | kSentinel);
      // A one-byte input thus becomes 3 header, 4 control, 1 literal and 7 padding bytes, 15 in
      // all.
      std::memset(body + pos, 0, kPadding);
      pos += kPadding;
    }

    const uint32_t total = compressed ? h + pos : h + n;
    // Overwrites the abandoned tokens; the header size is the same either way.
    if (!compressed) std::memcpy(body, source, n);
    if (h == 3) {
      destination[0] = compressed ? 1 : 0;
      destination[1] = static_cast<uint8_t>(total);
      destination[2] = static_cast<uint8_t>(n);
    } else {
      destination[0] = static_cast<uint8_t>((compressed ? 1 : 0) | 2);
      Store32(destination + 1, total);
      Store32(destination + 5, n);
    }
    return total;
  }

  // An empty input: a stored block of no bytes.
  destination[0] = 0;
  destination[1] = 3;
  destination[2] = 0;
  return 3;
}

uint32_t QuickLzDecompress(const uint8_t* block, uint32_t blockLength, uint8_t* destination,
                           uint32_t capacity) {
  uint32_t h, total, n;
  bool compressed;
  bool exactTotal = true;
  // The letter Q is 0x51, which the flags test below would refuse, so the signature cannot be the
  // start of a block in the other two forms.
  if (blockLength >= 4 && std::memcmp(block, "QCLZ", 4) == 0) {
    if (blockLength < 32) Damaged("short header");
    h = 32;
    total = Load32(block + 8);
    n = Load32(block + 12);
    compressed = Load32(block + 16) == 1;
  } else {
    if (blockLength < 1) Damaged("empty");
    const uint8_t flags = block[0];
    if (flags & 0xFC) Damaged("unknown flags");
    h = (flags & 2) ? 9 : 3;
    if (blockLength < h) Damaged("short header");
    compressed = flags & 1;
    if (h == 9) {
      total = Load32(block + 1);
      n = Load32(block + 5);
    } else {
      total = block[1];
      n = block[2];
      exactTotal = false;  // only its low byte is kept
    }
  }
  if (n > capacity) Damaged("length exceeds the buffer");
  if (n == 0) return 0;
  if (exactTotal ? total != blockLength : (blockLength & 0xFF) != total) Damaged("block length");
  const uint32_t limit = blockLength;

  const uint8_t* in = block + h;
  const uint8_t* const inEnd = block + limit;
  if (!compressed) {
    if (static_cast<uint32_t>(inEnd - in) < n) Damaged("stored body too short");
    std::memcpy(destination, in, n);
    return n;
  }

  uint32_t out = 0;
  // The used-up value, so the first pass loads a control word.
  uint32_t control = 1;
  auto left = [&]() { return static_cast<uint32_t>(inEnd - in); };
  while (out < n) {
    if (control == 1) {
      if (left() < 4) Damaged("truncated control word");
      control = Load32(in);
      in += 4;
    }
    const bool copy = control & 1;
    control >>= 1;
    if (!copy) {
      if (left() < 1) Damaged("truncated literal");
      destination[out++] = *in++;
      continue;
    }
    if (left() < 1) Damaged("truncated token");
    // The token's first four bytes; bytes past the block read as zero and are
    // only used when the token is long enough to need them, checked below.
    uint32_t x;
    if (left() >= 4) {
      x = Load32(in);
    } else {
      uint8_t head[4] = {0, 0, 0, 0};
      std::memcpy(head, in, left());
      x = Load32(head);
    }
    uint32_t size, length, distance = 0;
    bool run = false;
    uint8_t runByte = 0;
    switch (x & 3) {
      case 0:
        size = 1;
        length = 3;
        distance = (x >> 2) & 0x3F;
        break;
      case 1:
        size = 2;
        length = 3;
        distance = (x >> 2) & 0x3FFF;
        break;
      case 2:
        size = 2;
        length = ((x >> 2) & 0xF) + 3;
        distance = (x >> 6) & 0x3FF;
        break;
      default:
        if ((x & 4) == 0) {
          size = 3;
          length = ((x >> 3) & 0x1F) + 3;
          distance = (x >> 8) & 0xFFFF;
        } else if ((x & 8) == 0) {
          // A value below 0x8000 would mean distance 0, which no copy can have, so it is free to
          // mark the 12-byte form.
          if (x >= 0x8000) {
            size = 4;
            length = ((x >> 4) & 0x7FF) + 3;
            distance = x >> 15;
          } else {
            size = 12;
            if (left() < 12) Damaged("truncated token");
            length = Load32(in + 4);
            distance = Load32(in + 8);
          }
        } else {
          run = true;
          runByte = static_cast<uint8_t>(x >> 16);
          length = (x >> 4) & 0xFFF;
          size = 3;
          if (length == 0) {
            size = 7;
            if (left() < 7) Damaged("truncated token");
            length = Load32(in + 3);
          }
        }
        break;
    }
    if (left() < size) Damaged("truncated token");
    in += size;
    // out is below n here, so n - out cannot wrap, while out + length could with a 32-bit length.
    if (length > n - out) Damaged("copy past the end");
    if (run) {
      std::memset(destination + out, runByte, length);
    } else {
      if (distance == 0 || distance > out) Damaged("copy from before the start");
      const uint8_t* from = destination + out - distance;
      uint8_t* to = destination + out;
      uint32_t k = 0;
      // Distance 5 and length 11 take two words and three single bytes. At distances 1 to 3 a word
      // would overlap its own source, so the byte loop does it all, rereading bytes it has just
      // written.
      if (distance >= 4) {
        // Each 4-byte word lies wholly behind the one being written, so word
        // copies give what byte copies give, repeated patterns included.
        for (; k + 4 <= length; k += 4) std::memcpy(to + k, from + k, 4);
      }
      for (; k < length; ++k) to[k] = from[k];
    }
    out += length;
  }
  return n;
}

}  // namespace KBT
