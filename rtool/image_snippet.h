// Report image snippets: how an image from R travels to the engine's report.
//
// A snippet is one encoded section holding the image bytes as text, followed
// by an image tag that refers to it by the MD5 of that text:
//
//   <encsection id="MD5.TYPE" ftype="TYPE" src="MD5" olen="N" enclen="M">ENC</encsection>
//   <img src="MD5.TYPE" />            or, with a width,
//   <img src="MD5.TYPE"  width="W" />
//
// TYPE is PNG, JPEG or GIF (from the first bytes), N the image's byte count,
// ENC the image encoded as text (base64 without line breaks), M its length.
#pragma once

#include <cstdint>

#include "recordlib/tstr.h"

namespace KBT {

// "PNG", "JPEG", "GIF", or null when the bytes are no image of those kinds
// (JPEG only in its JFIF form FF D8 FF E0; GIF only as version 89a).
const char* DetectImageType(const void* bytes, uint32_t count);

// The report snippet of one image. Throws Error "Blob does not appear to be an
// image." below 4 bytes and "Blob is not a recognized image type." for other
// kinds. A PNG given no width gets its display width (PngDisplayWidth) when
// that is known; an unknown width leaves the attribute out.
Tstr<char> BuildImageSnippet(const void* bytes, uint32_t count, const Tstr<char>& width);

// Display width of a PNG at 96 dpi: the IHDR pixel width scaled by the pHYs
// density when that is given per metre (a density of 0 counts as 96 dpi). The
// chunk walk stops at the first pHYs and never reads past `end`: a chunk
// whose header or data would pass the end stops it. 0 when no IHDR came
// before the stop (the width is then unknown); the result saturates at
// 4294967295.
uint32_t PngDisplayWidth(const uint8_t* begin, const uint8_t* end);

}  // namespace KBT
