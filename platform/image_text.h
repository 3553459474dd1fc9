// Text encoding of image bytes for report snippets (the composer library's
// ordinals 79 and 29).
//
// The encoding is standard base64 (RFC 4648 alphabet, '=' padding) without
// line breaks: 4 * ceil(n / 3) characters and a NUL. The text comes from
// malloc and is released with FreeImageText.
#pragma once

namespace KBT {

// Ordinal 79: encodes `count` bytes into a new text stored in *text; returns
// its length. A null or empty input gives an empty text; count < 0 is empty.
// Returns -1 (and stores null) when memory runs out.
int EncodeImageText(const unsigned char* bytes, int count, char** text);

// Ordinal 29: releases a text of EncodeImageText; null is allowed.
void FreeImageText(char* text);

}  // namespace KBT
