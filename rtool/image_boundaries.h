// Where one image ends and the next begins, when images written one after
// another reach the plug-in as one stream of bytes (R's graph device opening
// the output's pipe again before the plug-in has seen the instance's client
// and put the next instance at the path).
//
// An image's end comes from its own format, walking its structure from its
// first byte:
// - PNG: the signature, then chunks (uint32 big-endian data length at most
//   2^31 - 1, four letters of type, the data, a CRC); the image ends with the
//   CRC of the IEND chunk.
// - JPEG: SOI (FF D8), then marker segments: FF (any number of FF fill
//   bytes), a marker code, and a big-endian length of at least 2 that counts
//   itself, except for the codes that stand alone (TEM, RST0-7). Behind SOS
//   comes entropy-coded data, in which FF 00 is a stuffed data byte and FF
//   D0-D7 a restart marker; any other marker ends it. The image ends with
//   EOI (FF D9). An embedded thumbnail (a whole JPEG inside an APP segment)
//   is skipped with its segment, its own SOI and EOI unseen.
// - GIF: "GIF87a" or "GIF89a", the screen descriptor and its global colour
//   table, then blocks: image descriptors (with their local colour table,
//   the LZW code size and data sub-blocks) and extensions (label and
//   sub-blocks), until the trailer byte 3B, where the image ends.
// A structure that breaks its format's rules, or that the bytes end inside,
// has no end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KBT {

// Bytes of the whole image (PNG, JPEG or GIF) that starts at `bytes`,
// through its end; 0 when the bytes start no image of those kinds, or end
// before it does, or break its structure. Never reads past bytes + size.
size_t ImageLength(const uint8_t* bytes, size_t size);

// True when the bytes begin the way a PNG, JPEG or GIF begins.
bool StartsLikeImage(const uint8_t* bytes, size_t size);

// The lengths of the images that lie back to back in the bytes, in order.
// A piece ends where its image ends and the next bytes start an image of a
// known kind; whatever follows a complete image and starts none stays with
// that image, and bytes that start no known image, or an incomplete one,
// are one piece to the end. So the pieces rejoin to the bytes exactly, none
// is empty, and no bytes at all give no pieces.
std::vector<size_t> SplitImages(const uint8_t* bytes, size_t size);

}  // namespace KBT
