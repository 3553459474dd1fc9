// MD5 digest (RFC 1321) over bytes passed in pieces, computed by libcrypto.
// hex_digest gives 32 lower-case hexadecimal digits; it is valid after finalize.
#pragma once

#include <cstdint>
#include <memory>

#include "recordlib/tstr.h"

class MD5 {
 public:
  MD5();
  ~MD5();
  MD5(const MD5&) = delete;
  MD5& operator=(const MD5&) = delete;

  void update(const unsigned char* bytes, unsigned count);
  void update(const char* bytes, unsigned count);
  void finalize();
  KBT::Tstr<char> hex_digest() const;

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  unsigned char digest_[16] = {};
  bool finalized_ = false;
};
