/*
 * Moves one file's bytes through two swapped half-buffers, or by plain system calls when basic_ is
 * set. Written bytes gather in the current half, which WriteAt puts at nextOffset_ once more bytes
 * arrive than it can hold; FlushWrite stores the rest padded, and CloseTrim cuts the padding off.
 * In reading, nextOffset_ is where the next load starts: AdvanceRead refills the used-up half and
 * swaps, so the half loaded earlier is consumed next. An open must come before the transfers, and
 * closing frees the buffer, which the next open allocates again.
 */
#include "rtool/file_unbuffered.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/convert_string.h"
#include "platform/glot.h"
#include "platform/registry.h"
#include "platform/win32_error.h"
#include "recordlib/error.h"

namespace KBT {

namespace {

// The second half keeps this alignment too, since its start lies a multiple of 8,192 bytes into
// the buffer.
constexpr size_t kAlignment = 4096;

// -1 means no override, 0 forces the buffered scheme and 1 the plain calls.
std::atomic<int> g_basicOverride{-1};

// A missing key or value counts as false, so the buffered scheme is the default.
bool ReadUseBasicIOSetting() {
  RegistryReader reader;
  uint32_t value = 0;
  if (!reader.Open(Tstr<WChar>(u"SOFTWARE\\KBT\\FileUnbuffered"))) return false;
  return reader.GetDword(u"UseBasicIO", &value) && value != 0;
}

std::string NarrowPath(const Tstr<WChar>& path) {
  Tstr<char> utf8;
  ConvertString(utf8, path.c_str(), static_cast<long long>(path.Length()), kCodePageUtf8);
  return std::string(utf8.c_str(), utf8.Length());
}

// Opens with O_DIRECT when asked and the file system allows it.
int OpenFile(const std::string& path, int flags, bool wantDirect, bool* direct) {
  *direct = false;
  if (wantDirect) {
    int fd = ::open(path.c_str(), flags | O_DIRECT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *direct = true;
      return fd;
    }
    // EINVAL is how open reports a file system without O_DIRECT, so only that error leads to the
    // ordinary open below. Others, such as a missing directory, are final and stay in errno for
    // the caller's message.
    if (errno != EINVAL) return -1;
  }
  return ::open(path.c_str(), flags | O_CLOEXEC, 0600);
}

}  // namespace

bool FileUnbuffered::UseBasicIO() {
  int forced = g_basicOverride.load(std::memory_order_acquire);
  if (forced >= 0) return forced != 0;
  // Read once, whichever thread asks first.
  static const bool setting = ReadUseBasicIOSetting();
  return setting;
}

void FileUnbuffered::OverrideUseBasicIOForTesting(int value) {
  g_basicOverride.store(value < 0 ? -1 : (value ? 1 : 0), std::memory_order_release);
}

FileUnbuffered::FileUnbuffered() : basic_(UseBasicIO()) {
  SetBufferSize(1048576);
}

FileUnbuffered::~FileUnbuffered() {
  // An exception must not leave a destructor, so a failed last write or cut is lost here. A caller
  // that needs to know has to close the file itself first.
  try {
    CloseTrim(-1);
  } catch (const Error&) {
  }
  // Needed for an object that is not open: CloseTrim then returns early and leaves the
  // constructor's buffer. After a real close the pointer is null and free does nothing.
  FreeBuffer();
}

// Puts one colon and space before the system text however the translated prefix ends: "Read",
// "Read:" and "Read: " all become "Read: ". Callers save errno before they build the prefix, since
// that work may change it.
void FileUnbuffered::Fail(const Tstr<WChar>& prefix, int err) const {
  Tstr<WChar> message = prefix;
  size_t n = message.Length();
  if (n >= 2 && message[n - 2] == u':' && message[n - 1] == u' ') {
  } else if (n >= 1 && message[n - 1] == u':') {
    message += u" ";
  } else {
    message += u": ";
  }
  message += SystemErrorText(err);
  throw Error(message);
}

void FileUnbuffered::SetBufferSize(uint32_t size) {
  if (basic_) return;
  if (buffer_) throw Error(Glot::s_pOneLang->XL("Init Called Twice"));
  if (size < cMinBufferSize)
    throw Error(Glot::s_pOneLang->XL(
        "FileUnbuffered requires a buffer size that is a multiple of cMinBufferSize"));
  // Rounds down to whole units of 16,384 bytes and gives each half 8,192 of every unit: 50,000
  // becomes 49,152, which is three units and halves of 24,576.
  const uint32_t rounded = size / cMinBufferSize * cMinBufferSize;
  void* memory = nullptr;
  // posix_memalign returns its error code, so err comes from the result and not from errno.
  int err = posix_memalign(&memory, kAlignment, rounded);
  if (err != 0 || !memory)
    Fail(Glot::s_pOneLang->XL("FileUnbuffered: There was an error allocating the buffer: "), err);
  buffer_ = static_cast<uint8_t*>(memory);
  const uint32_t half = rounded / cMinBufferSize * cSectorSize;
  halfA_.begin = buffer_;
  halfB_.begin = buffer_ + half;
  halfA_.size = halfB_.size = half;
  current_ = &halfA_;
  other_ = &halfB_;
  EmptyHalves();
}

void FileUnbuffered::FreeBuffer() {
  std::free(buffer_);
  buffer_ = nullptr;
  halfA_ = Half();
  halfB_ = Half();
}

void FileUnbuffered::EmptyHalves() {
  // Empty has opposite meanings: when writing, position at begin leaves the whole half free; when
  // reading, position at the end leaves nothing to consume. So writing_ must be right before this
  // runs. The INT64_MAX offset keeps Seek from matching a half without data.
  for (Half* h : {&halfA_, &halfB_}) {
    h->position = writing_ ? h->begin : h->begin + h->size;
    h->eof = false;
    h->offset = INT64_MAX;
  }
}

void FileUnbuffered::OpenForWrite(const Tstr<WChar>& path) {
  name_ = path;
  writing_ = true;
  nextOffset_ = 0;
  flushed_ = false;
  // A new object still has the constructor's buffer; this allocates for an object whose last close
  // freed it.
  if (!basic_ && !buffer_) SetBufferSize(1048576);
  fd_ = OpenFile(NarrowPath(path), O_RDWR | O_CREAT | O_TRUNC, !basic_, &direct_);
  if (fd_ < 0) {
    int err = errno;
    Fail(Glot::s_pOneLang->XL("Error creating the file \" @1 \":", path.c_str()), err);
  }
  current_ = &halfA_;
  other_ = &halfB_;
  EmptyHalves();
}

void FileUnbuffered::OpenForRead(const Tstr<WChar>& path) {
  const std::string narrow = NarrowPath(path);
  struct stat st {};
  // AdvanceRead starts no load at or beyond this size. A failed stat just gives 0; if the file
  // cannot be opened either, the open below reports why.
  fileSize_ = ::stat(narrow.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  if (!basic_ && !buffer_) SetBufferSize(131072);
  name_ = path;
  writing_ = false;
  inputCancelled_ = false;
  fd_ = OpenFile(narrow, O_RDONLY, !basic_, &direct_);
  if (fd_ < 0) {
    int err = errno;
    Fail(Glot::s_pOneLang->XL("Error opening the file \"@1\": ", path.c_str()), err);
  }
  if (basic_) return;
  // Forced, because the halves still hold placeholder offsets from which Tell would compute
  // nonsense. This loads the first half and, if the file goes on, the second.
  Seek(0, true);
}

void FileUnbuffered::StartRead(Half& half, int64_t offset) {
  half.eof = false;
  half.offset = offset;
  size_t got = 0;
  while (got < half.size) {
    ssize_t r = ::pread(fd_, half.begin + got, half.size - got, offset + static_cast<int64_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      Fail(Glot::s_pOneLang->XL("FileUnbuffered: Error in @1", u"Read"), err);
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  if (got == half.size) {
    half.position = half.begin;
    return;
  }
  half.eof = true;
  // A short half is shifted to the end so that Empty and Read need no separate length. With 60,000
  // of 65,536 bytes read, missing is 5,536: position starts there, and the offset drops by as
  // much, so their sum is still the offset asked for.
  const uint32_t missing = half.size - static_cast<uint32_t>(got);
  std::memmove(half.begin + missing, half.begin, got);
  half.position = half.begin + missing;
  half.offset -= missing;
}

// Whatever the current half still holds is given up. Returns false when the half that becomes
// current is empty and marked as the end.
bool FileUnbuffered::AdvanceRead() {
  if (!other_->eof) {
    if (nextOffset_ >= fileSize_) {
      current_->position = current_->begin + current_->size;
      current_->eof = true;
      // Nothing is left to load, so this half becomes an empty end marker whose offset plus size
      // equals nextOffset_.
      current_->offset = nextOffset_ - current_->size;
    } else {
      StartRead(*current_, nextOffset_);
      nextOffset_ += current_->size;
    }
  } else {
    // Keeps Tell at the end of the file after the swap: for 131,072 bytes in halves of 65,536, the
    // offset 65,536 plus a fully used half gives 131,072.
    if (Empty(*other_)) other_->offset = current_->offset;
    current_->position = current_->begin + current_->size;
    current_->eof = true;
  }
  std::swap(current_, other_);
  return !(current_->eof && Empty(*current_));
}

uint32_t FileUnbuffered::Read(void* destination, uint32_t n) {
  if (fd_ < 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(destination);
  if (basic_) {
    uint32_t got = 0;
    while (got < n) {
      ssize_t r = ::read(fd_, out + got, n - got);
      if (r < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        Fail(Glot::s_pOneLang->XL("FileUnbuffered: Error in @1", u"Read"), err);
      }
      if (r == 0) break;
      got += static_cast<uint32_t>(r);
    }
    return got;
  }
  if (writing_) return 0;
  uint32_t copied = 0;
  while (copied < n) {
    if (Empty(*current_)) {
      if (current_->eof || inputCancelled_) break;
      if (!AdvanceRead()) break;
      continue;
    }
    uint32_t left = static_cast<uint32_t>(current_->begin + current_->size - current_->position);
    uint32_t take = std::min(n - copied, left);
    std::memcpy(out + copied, current_->position, take);
    current_->position += take;
    copied += take;
  }
  return copied;
}

void FileUnbuffered::Seek(int64_t p, bool force) {
  if (fd_ < 0) return;
  if (basic_) {
    if (::lseek(fd_, p, SEEK_SET) < 0) {
      int err = errno;
      Fail(Glot::s_pOneLang->XL("FileUnbuffered: Error in @1", u"SetFilePointer"), err);
    }
    return;
  }
  if (writing_) return;
  if (!force) {
    if (p == Tell()) return;
    Half* h = current_;
    // A half marked eof is not reused: its data may be shifted to the end, so its front need not
    // hold file bytes.
    if (!h->eof && p > h->offset && p < h->offset + h->size) {
      h->position = h->begin + (p - h->offset);
      return;
    }
    h = other_;
    if (!h->eof && p > h->offset && p < h->offset + h->size) {
      // Makes the wanted half current and refills the one left behind, so the read-ahead goes on.
      AdvanceRead();
      current_->position = current_->begin + (p - current_->offset);
      return;
    }
  }
  const int64_t half = halfA_.size;
  // Loads start at multiples of the half size. With halves of 65,536, position 200,000 gives
  // rounded 196,608 and d 3,392.
  const int64_t rounded = p / half * half;
  const int64_t d = p - rounded;
  nextOffset_ = rounded;
  inputCancelled_ = false;
  EmptyHalves();
  AdvanceRead();
  // The half read at the rounded position is now the other one: take it back.
  std::swap(current_, other_);
  // Counts the bytes really loaded. In a file of 198,000 bytes the example above holds 1,392, less
  // than d, and throws; position 198,000 itself is accepted and stands at the end.
  const int64_t held = current_->begin + current_->size - current_->position;
  if (held < d)
    throw Error(
        Glot::s_pOneLang->XL("FileUnbuffered::LSeek: Attempt to LSeek past the end of the file"));
  current_->position += d;
  if (current_->eof) {
    other_->position = other_->begin + other_->size;
    other_->eof = true;
    other_->offset = current_->offset;
  } else if (nextOffset_ >= fileSize_) {
    other_->position = other_->begin + other_->size;
    other_->eof = true;
    other_->offset = current_->offset;
  } else {
    StartRead(*other_, nextOffset_);
    nextOffset_ += other_->size;
  }
}

int64_t FileUnbuffered::Tell() {
  if (fd_ < 0) return 0;
  if (basic_) {
    off_t at = ::lseek(fd_, 0, SEEK_CUR);
    return at < 0 ? 0 : static_cast<int64_t>(at);
  }
  // nextOffset_ is the file offset of the current half's first byte until that half is written
  // out.
  if (writing_) return nextOffset_ + (current_->position - current_->begin);
  return current_->offset + (current_->position - current_->begin);
}

bool FileUnbuffered::IsEOF() {
  if (fd_ < 0) return true;
  if (basic_) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return true;
    return static_cast<int64_t>(st.st_size) == Tell();
  }
  if (writing_) return false;
  return inputCancelled_ || (current_->eof && Empty(*current_));
}

void FileUnbuffered::WriteAt(const uint8_t* data, size_t n, int64_t offset, const char* what) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pwrite(fd_, data + done, n - done, offset + static_cast<int64_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      // Our transfers are aligned, so a refusal of an unbuffered write is the
      // kernel cutting it at a limit (a file-size limit that is no multiple of
      // the block size): the same bytes through the file cache meet the limit
      // itself and report it.
      if (errno == EINVAL && direct_ && DropDirectIO()) continue;
      int err = errno;
      Tstr<WChar> step(what);
      Fail(Glot::s_pOneLang->XL("FileUnbuffered: Error in @1", step.c_str()), err);
    }
    done += static_cast<size_t>(r);
    // After a short unbuffered write (a disk that fills) the rest may start at
    // an unaligned offset, which an unbuffered retry would refuse with "Invalid
    // argument" and so hide why the write came up short.
    if (done < n && direct_) DropDirectIO();
  }
}

bool FileUnbuffered::DropDirectIO() {
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT) != 0) return false;
  // With direct_ false, WriteAt reports a second EINVAL instead of retrying it forever.
  direct_ = false;
  return true;
}

uint32_t FileUnbuffered::Write(const void* data, uint32_t n) {
  if (fd_ < 0 || !writing_) {
    Fail(Glot::s_pOneLang->XL("FileUnbuffered: Error in @1", u"Write"), EBADF);
  }
  const uint8_t* in = static_cast<const uint8_t*>(data);
  if (basic_) {
    uint32_t done = 0;
    while (done < n) {
      ssize_t r = ::write(fd_, in + done, n - done);
      if (r < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        Fail(Glot::s_pOneLang->XL("FileUnbuffered: Error in @1", u"Write"), err);
      }
      done += static_cast<uint32_t>(r);
    }
    return n;
  }
  // An empty write adds nothing, so an earlier flush stays valid.
  if (n) flushed_ = false;
  uint32_t remaining = n;
  for (;;) {
    uint32_t space = static_cast<uint32_t>(current_->begin + current_->size - current_->position);
    uint32_t take = std::min(remaining, space);
    std::memcpy(current_->position, in, take);
    current_->position += take;
    in += take;
    remaining -= take;
    // Leaves before writing, so an exactly full half waits for more bytes or for FlushWrite. With
    // halves of 524,288, writing 600,000 bytes to a new file stores one half and keeps 75,712.
    if (remaining == 0) break;
    WriteAt(current_->begin, current_->size, nextOffset_, "Write");
    nextOffset_ += current_->size;
    current_->position = current_->begin;
    std::swap(current_, other_);
  }
  return n;
}

int64_t FileUnbuffered::FlushWrite() {
  if (fd_ < 0 || !writing_ || basic_) return Tell();
  if (flushed_) return flushedSize_;
  const uint32_t b = static_cast<uint32_t>(current_->position - current_->begin);
  if (b > 0) {
    // For b = 10,000 this gives 16,384, so 6,384 zeros follow the data; they fit, as a half is a
    // multiple of the sector size. Neither position nor nextOffset_ moves, so a later Write
    // continues at byte b and the half is written again over the padding.
    const uint32_t padded = (b + cSectorSize - 1) / cSectorSize * cSectorSize;
    std::memset(current_->begin + b, 0, padded - b);
    WriteAt(current_->begin, padded, nextOffset_, "Write");
  }
  flushed_ = true;
  flushedSize_ = nextOffset_ + b;
  return flushedSize_;
}

void FileUnbuffered::CloseTrim(int64_t trimTo) {
  if (fd_ < 0) {
    EmptyHalves();
    return;
  }
  // The descriptor goes whatever fails here: the temp file is unlinked while
  // open, and its blocks stay taken for as long as a descriptor holds it.
  struct CloseAtExit {
    FileUnbuffered* file;
    ~CloseAtExit() { file->ReleaseDescriptor(); }
  } closeAtExit{this};
  // Replaces the caller's trimTo, so a buffered written file ends at its logical size even after
  // Close passes -1.
  if (writing_ && !basic_) trimTo = FlushWrite();
  if (trimTo >= 0 && !basic_) {
    // The padding of the last write goes; cut on the open descriptor.
    while (::ftruncate(fd_, trimTo) != 0) {
      if (errno == EINTR) continue;
      int err = errno;
      Fail(Glot::s_pOneLang->XL("FileUnbuffered: Error in @1", u"SetEndOfFile"), err);
    }
  }
}

void FileUnbuffered::ReleaseDescriptor() {
  ::close(fd_);
  fd_ = -1;
  name_ = Tstr<WChar>();
  EmptyHalves();
  // Comes after EmptyHalves because it resets both halves to null pointers of size 0.
  FreeBuffer();
  writing_ = false;
}

bool FileUnbuffered::WriteHeaderAndClose(const void* header, uint32_t n) {
  if (fd_ < 0) return false;
  const uint8_t* h = static_cast<const uint8_t*>(header);
  if (basic_) {
    Seek(0, true);
    Write(header, n);
    CloseTrim(-1);
    return true;
  }
  const int64_t size = FlushWrite();
  // All data are on disk now; the other half serves as an aligned scratch unit.
  uint8_t* unit = other_->begin;
  for (uint32_t at = 0; at < n; at += cSectorSize) {
    const uint32_t len = std::min<uint32_t>(cSectorSize, n - at);
    // The last sector is only partly header, so its present content is read first and kept behind
    // it. A header of 10,000 bytes replaces one sector whole, then the first 1,808 bytes of the
    // next.
    if (len < cSectorSize) {
      std::memset(unit, 0, cSectorSize);
      ssize_t r;
      do {
        r = ::pread(fd_, unit, cSectorSize, at);
      } while (r < 0 && errno == EINTR);
      if (r < 0) {
        int err = errno;
        Fail(Glot::s_pOneLang->XL("FileUnbuffered: Error in @1", u"Read"), err);
      }
    }
    std::memcpy(unit, h + at, len);
    WriteAt(unit, cSectorSize, at, "Write");
  }
  // CloseTrim takes this value back through FlushWrite, as flushed_ is still set. The maximum
  // keeps a header longer than the data: 100 bytes of data under a 512-byte header leave 512.
  flushedSize_ = std::max<int64_t>(size, n);
  CloseTrim(flushedSize_);
  return true;
}

// A later Seek that reloads the halves clears the cancellation, and reading resumes.
void FileUnbuffered::CancelPending() {
  if (basic_ || inputCancelled_) return;
  inputCancelled_ = true;
  for (Half* h : {&halfA_, &halfB_}) {
    h->position = h->begin + h->size;
    h->eof = true;
  }
}

}  // namespace KBT
