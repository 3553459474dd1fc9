// CSV input of the command: header, type inference and every value, from any bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/cli/csv_input.h"
#include "recordlib/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("csv", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  try {
    VorlentCli::CsvInput in(path);
    in.ReadRecords([](const KBT::RecordData*) { return true; }, [](double) {});
  } catch (const KBT::Error&) {
  }
  close(fd);
  return 0;
}
