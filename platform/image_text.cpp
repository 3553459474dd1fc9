#include "platform/image_text.h"

#include <openssl/evp.h>

#include <climits>
#include <cstdlib>

namespace KBT {

int EncodeImageText(const unsigned char* bytes, int count, char** text) {
  if (!bytes || count < 0) count = 0;
  const uint64_t length = ImageTextLength(static_cast<uint64_t>(count));
  if (length > static_cast<uint64_t>(INT_MAX)) {
    *text = nullptr;
    return kImageTextTooLong;
  }
  char* out = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (!out) {
    *text = nullptr;
    return kImageTextNoMemory;
  }
  out[0] = 0;
  // EVP_EncodeBlock writes no line breaks and takes an int count; feed it in
  // whole groups of three so each piece lines up with the next.
  size_t done = 0, at = 0;
  const size_t kPiece = 3u << 20;
  while (done < static_cast<size_t>(count)) {
    size_t n = static_cast<size_t>(count) - done;
    if (n > kPiece) n = kPiece;
    at += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out + at),
                                              bytes + done, static_cast<int>(n)));
    done += n;
  }
  out[at] = 0;
  *text = out;
  return static_cast<int>(at);
}

void FreeImageText(char* text) {
  std::free(text);
}

}  // namespace KBT
