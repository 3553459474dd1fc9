// Text encoding of image bytes for report snippets (the composer library's
// ordinals 79 and 29).
//
// The encoding is standard base64 (RFC 4648 alphabet, '=' padding) without
// line breaks: 4 * ceil(n / 3) characters and a NUL. The text comes from
// malloc and is released with FreeImageText.
#pragma once

#include <cstdint>

namespace KBT {

constexpr int kImageTextNoMemory = -1;
constexpr int kImageTextTooLong = -2;

// The length of the text of `count` bytes, counted in 64 bits: above
// 2147483647 (from 1,610,612,734 bytes on) it does not fit the int that
// EncodeImageText returns.
inline uint64_t ImageTextLength(uint64_t count) {
  return 4 * ((count + 2) / 3);
}

// Ordinal 79: encodes `count` bytes into a new text stored in *text; returns
// its length. A null or empty input gives an empty text; count < 0 is empty.
// Returns kImageTextNoMemory when memory runs out and kImageTextTooLong when
// the text would be longer than an int can count, touching no byte (and
// storing null in both cases).
int EncodeImageText(const unsigned char* bytes, int count, char** text);

// Ordinal 29: releases a text of EncodeImageText; null is allowed.
void FreeImageText(char* text);

}  // namespace KBT
