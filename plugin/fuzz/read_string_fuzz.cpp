// Feeds arbitrary bytes to ReadString. Only Error may come out; a text that
// is read took exactly its count's bytes and is those units up to the first
// NUL; a read that fails had fewer bytes than its count asked for, or a count
// beyond the format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "plugin/pipe_byte_source.h"
#include "plugin/read_string.h"
#include "recordlib/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  uint32_t count = 0;
  if (size >= 4) std::memcpy(&count, bytes.get(), 4);
  KBT::MemoryByteSource source(bytes.get(), size, size ? bytes[size - 1] % 9 : 0);
  KBT::PipeReadAheadBuffer in;
  in.SetSource(&source);
  try {
    KBT::Tstr<KBT::WChar> text = KBT::ReadString(in);
    if (size < 4 || count >= 0x7FFFFFFF) std::abort();
    const uint64_t need = 4 + 2ull * count;
    if (in.Consumed() != need || need > size) std::abort();
    if (text.Length() > count) std::abort();
    const KBT::WChar* units = reinterpret_cast<const KBT::WChar*>(bytes.get() + 4);
    for (size_t i = 0; i < text.Length(); ++i) {
      KBT::WChar u;
      std::memcpy(&u, reinterpret_cast<const uint8_t*>(units) + 2 * i, 2);
      if (u == 0 || text[i] != u) std::abort();
    }
    if (text.Length() < count) {
      KBT::WChar u;
      std::memcpy(&u, bytes.get() + 4 + 2 * text.Length(), 2);
      if (u != 0) std::abort();  // cut short only at a NUL
    }
  } catch (const KBT::Error&) {
    if (size >= 4 && count < 0x7FFFFFFF && 4 + 2ull * count <= size) std::abort();
  }
  return 0;
}
