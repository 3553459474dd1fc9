// Helpers shared by the database-file tests: whole-file bytes, little-endian
// fields, and the message of an Error.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "recordlib/error.h"
#include "recordlib/tstr.h"

namespace vqdb_test {

inline KBT::Tstr<KBT::WChar> W(const std::string& s) {
  return KBT::Tstr<KBT::WChar>(s.c_str());
}

// Keeps only the low byte of each character, so ASCII survives but 0x0141 comes out as 0x41.
inline std::string Narrow(const KBT::Tstr<KBT::WChar>& s) {
  std::string out;
  for (size_t i = 0; i < s.Length(); ++i) out += static_cast<char>(s.c_str()[i]);
  return out;
}

// Exceptions other than KBT::Error pass through to the caller.
inline std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const KBT::Error& e) {
    return Narrow(e.GetMessage());
  }
  return "(no error)";
}

// A file that can't be opened gives an empty vector, just as an empty file does.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return bytes;
  uint8_t buf[65536];
  ssize_t got;
  while ((got = read(fd, buf, sizeof buf)) > 0) bytes.insert(bytes.end(), buf, buf + got);
  close(fd);
  return bytes;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so each pass resumes at done.
    ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  close(fd);
}

// memcpy allows an unaligned offset; the caller must keep at + sizeof(T) within b. Bytes are read
// in host order.
template <typename T>
T Load(const std::vector<uint8_t>& b, size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}
// Overwrites in place under the same bound as Load and never grows b.
template <typename T>
void Store(std::vector<uint8_t>& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}
// T sets the field width: a plain 1 appends sizeof(int) bytes, Append<uint16_t>(b, 1) two.
template <typename T>
void Append(std::vector<uint8_t>& b, T v) {
  const size_t at = b.size();
  b.resize(at + sizeof v);
  std::memcpy(b.data() + at, &v, sizeof v);
}
// Adds no length or terminator.
inline void AppendUtf16(std::vector<uint8_t>& b, const std::u16string& s) {
  for (char16_t c : s) Append<uint16_t>(b, c);
}

}  // namespace vqdb_test
