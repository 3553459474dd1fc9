// WriteConsoleMarker: one console marker line written straight to the
// process's standard output (descriptor 1), which is the tool's console when R
// runs as the tool runs it (its output and error streams both go there).
//
// What R printed before the marker and still holds in its stdio buffers goes
// out first (every output stream is flushed), so the marker keeps its place
// among R's lines. The marker does not pass through R's own output: a sink()
// or capture.output() of the script cannot take it. A line feed goes before
// the marker and one after it, so that the marker stands on a line of its own
// even when the script left its last line open ("checking... "); where no
// line was open that first line feed makes an empty line, which the tool
// drops.
//
// The answer is NULL when the line was written, else the system's text for
// the failure. The call holds no C++ object while it writes: an R error
// raised by a signal handler meanwhile (R's own for SIGPIPE) leaves nothing
// behind.
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "rbridge/entry_points.h"

namespace {

// Writes the pieces whole, going on after partial writes and interrupts;
// false with errno set when the descriptor refuses them.
bool WriteAll(int fd, struct iovec* pieces, int count) {
  while (count > 0) {
    const ssize_t n = ::writev(fd, pieces, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size_t done = static_cast<size_t>(n);
    while (count > 0 && done >= pieces->iov_len) {
      done -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + done;
      pieces->iov_len -= done;
    }
  }
  return true;
}

}  // namespace

extern "C" SEXP WriteConsoleMarker(SEXP line) {
  if (TYPEOF(line) != STRSXP || XLENGTH(line) != 1 || STRING_ELT(line, 0) == NA_STRING)
    Rf_error("The marker must be one text.");
  SEXP text = STRING_ELT(line, 0);
  char lineFeed[2] = {'\n', '\n'};
  struct iovec pieces[3] = {
      {&lineFeed[0], 1},
      {const_cast<char*>(CHAR(text)), static_cast<size_t>(LENGTH(text))},
      {&lineFeed[1], 1},
  };
  std::fflush(nullptr);
  if (WriteAll(STDOUT_FILENO, pieces, 3)) return R_NilValue;
  return Rf_mkString(std::strerror(errno));
}
