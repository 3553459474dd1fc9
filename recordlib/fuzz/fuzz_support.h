// Shared pieces of the fuzz harnesses: invariant checks that stop the run
// with a message, and the reading of every getter of a record's fields.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "recordlib/error.h"
#include "recordlib/field_base.h"
#include "recordlib/record.h"
#include "recordlib/record_info.h"

namespace FuzzSupport {

// An Error's text, narrowed for a report.
inline void PrintMessage(const KBT::Error& e) {
  KBT::Tstr<KBT::WChar> m = e.GetMessage();
  std::fprintf(stderr, "message: ");
  for (size_t i = 0; i < m.Length(); ++i) {
    KBT::WChar c = m.c_str()[i];
    std::fputc(c < 128 ? static_cast<char>(c) : '?', stderr);
  }
  std::fputc('\n', stderr);
}

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

inline void Require(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// A path for a scratch file of the harness, removed when the process ends:
// in memory (/dev/shm) when the machine offers it and `disk` is false, else
// in the temp folder. One path per name and process.
inline std::string ScratchPath(const std::string& name, bool disk = false) {
  static std::vector<std::string>* paths = [] {
    static std::vector<std::string> list;
    std::atexit([] {
      for (const std::string& p : list) unlink(p.c_str());
    });
    return &list;
  }();
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  if (!disk && access("/dev/shm", W_OK) == 0) dir = "/dev/shm";
  std::string path = dir + "/vorlent-" + name + "-fuzz-" + std::to_string(getpid());
  for (const std::string& p : *paths)
    if (p == path) return path;
  paths->push_back(path);
  return path;
}

// Replaces the file's content by the bytes (creating it).
inline void WriteScratch(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("open a scratch file for writing");
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) Fail("write a scratch file");
  close(fd);
}

inline std::vector<uint8_t> ReadScratch(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open a scratch file for reading");
  std::vector<uint8_t> bytes(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
  if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    Fail("read a scratch file");
  close(fd);
  return bytes;
}

inline volatile uint8_t g_touched;

// Forces a getter's result to be read, so that one pointing outside the
// record shows.
inline void Touch(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  uint8_t x = 0;
  for (size_t i = 0; i < n; ++i) x ^= b[i];
  g_touched = x;
}

// Runs a getter; one that the type does not offer (a Blob's numeric reads,
// for one) refuses with an Error, which is no fault.
template <typename Get>
void Try(Get get) {
  try {
    get();
  } catch (const KBT::Error&) {
  }
}

inline void CallGetters(const KBT::FieldBase& f, const KBT::RecordData* r) {
  Try([&] { f.GetNull(r); });
  Try([&] { f.GetAsBool(r); });
  Try([&] { f.GetAsInt32(r); });
  Try([&] { f.GetAsInt64(r); });
  Try([&] { f.GetAsDouble(r); });
  Try([&] {
    KBT::AStringVal a = f.GetAsAString(r);
    if (!a.isNull) Touch(a.value.data, a.value.length);
  });
  Try([&] {
    KBT::WStringVal w = f.GetAsWString(r);
    if (!w.isNull) Touch(w.value.data, w.value.length * sizeof(KBT::WChar));
  });
  Try([&] {
    KBT::BlobVal b = f.GetAsBlob(r);
    if (!b.isNull) Touch(b.value.data, b.value.length);
  });
  Try([&] {
    KBT::BlobVal s = f.GetAsSpatialBlob(r);
    if (!s.isNull) Touch(s.value.data, s.value.length);
  });
}

// Checks a record just read and runs every getter of every field on an
// exact-size copy of its bytes, so that any read past the record is caught.
// Returns the copy.
inline std::unique_ptr<uint8_t[]> CheckRecord(const KBT::RecordInfo& layout, KBT::Record& record) {
  const uint64_t total = record.TotalSize();
  const KBT::RecordData* read = record.GetRecord();
  std::unique_ptr<uint8_t[]> copy(new uint8_t[total ? total : 1]);
  std::memcpy(copy.get(), read, total);
  const KBT::RecordData* r = reinterpret_cast<const KBT::RecordData*>(copy.get());
  Require(layout.HasWholeRecord(r, total), "a read record is not whole");
  if (total > 0) Require(!layout.HasWholeRecord(r, total - 1), "a shorter prefix is whole");
  try {
    layout.CheckVarDataBounds(r, total);
  } catch (const KBT::Error&) {
    Fail("a read record fails the bounds check");
  }
  for (unsigned i = 0; i < layout.NumFields(); ++i) CallGetters(*layout.GetField(i), r);
  return copy;
}

}  // namespace FuzzSupport
