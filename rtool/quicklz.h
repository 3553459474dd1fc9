// Block codec for the input cache's temp file: a fast LZ77 compressor and its
// decoder, one whole block in memory per call, no state between calls.
//
// Block layout (all integers little-endian):
//
//   header, short form (inputs under 216 bytes), 3 bytes:
//     [0] flags  bit 0: body compressed (0: body is the input unchanged)
//                bit 1: long header     bits 2-7: zero
//     [1] block length, header included, modulo 256
//     [2] input length
//   header, long form (inputs of 216 bytes or more), 9 bytes:
//     [0] flags | 2   [1..4] block length   [5..8] input length
//   header, foreign form (read, never written), 32 bytes:
//     "QCLZ", 4 ignored, uint32 block length, uint32 input length,
//     uint32 method (1: compressed body, else stored), 12 ignored
//
//   compressed body: groups of one uint32 control word and up to 31 tokens.
//   Bit k of the control word (k = 0..30) tells token k: 0 literal, 1 copy;
//   bit 31 is always set and is no token. A literal is one byte. A copy token
//   is picked by the low bits of its first four bytes read as uint32 x:
//
//     x & 3 == 0    1 byte   copy 3 bytes from (x >> 2) & 0x3F back
//     x & 3 == 1    2 bytes  copy 3 bytes from (x >> 2) & 0x3FFF back
//     x & 3 == 2    2 bytes  copy ((x >> 2) & 0xF) + 3 from (x >> 6) & 0x3FF back
//     x & 7 == 3    3 bytes  copy ((x >> 3) & 0x1F) + 3 from (x >> 8) & 0xFFFF back
//     x & 15 == 7   4 bytes  (x >= 0x8000) copy ((x >> 4) & 0x7FF) + 3 from x >> 15 back
//                  12 bytes  (x < 0x8000)  uint32 7, uint32 length, uint32 distance
//     x & 15 == 15  3 bytes  ((x >> 4) & 0xFFF != 0) that many copies of byte (x >> 16) & 0xFF
//                   7 bytes  (otherwise) byte [2] repeated uint32 [3..6] times
//
//   Copies run byte by byte, so a distance below the length repeats a pattern.
//   The first token is the literal of input byte 0; the last input bytes are
//   literals; 7 padding bytes (zeros) end the body and count in the length.
//
// The compressor's position table lives on its stack and starts zeroed for
// every block, so the same input always gives the same block.
#pragma once

#include <cstdint>

namespace KBT {

// Bytes the compressor's destination must offer for an input of n bytes.
constexpr uint32_t QuickLzCompressBound(uint32_t n) {
  return n + 3232;
}

// Compresses n (0 to 262,144) bytes into destination (QuickLzCompressBound(n)
// bytes). Returns the block length. An input that does not compress is stored.
uint32_t QuickLzCompress(const uint8_t* source, uint8_t* destination, uint32_t n);

// Decodes the block (exactly blockLength bytes, as its header says) into destination, which holds
// capacity bytes. Returns the input length. A damaged block (unknown flags,
// lengths that disagree with blockLength or capacity, a token that reads past
// the block, copies from before the start or writes past the input length)
// throws Error; nothing is ever written past destination + capacity.
uint32_t QuickLzDecompress(const uint8_t* block, uint32_t blockLength, uint8_t* destination,
                           uint32_t capacity);

}  // namespace KBT
