/*
 * Drives a libcrypto context through one digest: the constructor starts it, update feeds it, and
 * finalize stores the 16 bytes that hex_digest prints.
 */
#include "platform/md5.h"

#include <openssl/evp.h>

#include <stdexcept>

struct MD5::Context {
  EVP_MD_CTX* ctx = nullptr;
  ~Context() { EVP_MD_CTX_free(ctx); }
};

// When this throws, context_ is already a complete member, so its destructor still frees ctx, null
// included.
MD5::MD5() : context_(new Context) {
  context_->ctx = EVP_MD_CTX_new();
  if (!context_->ctx || EVP_DigestInit_ex(context_->ctx, EVP_md5(), nullptr) != 1)
    throw std::runtime_error("MD5: digest initialisation failed");
}

MD5::~MD5() = default;

void MD5::update(const unsigned char* bytes, unsigned count) {
  // Input after finalize is dropped, which keeps the stored digest unchanged.
  if (finalized_ || count == 0) return;
  EVP_DigestUpdate(context_->ctx, bytes, count);
}

void MD5::update(const char* bytes, unsigned count) {
  update(reinterpret_cast<const unsigned char*>(bytes), count);
}

void MD5::finalize() {
  if (finalized_) return;
  unsigned int n = 0;
  EVP_DigestFinal_ex(context_->ctx, digest_, &n);
  finalized_ = true;
}

KBT::Tstr<char> MD5::hex_digest() const {
  static const char kHex[] = "0123456789abcdef";
  char text[33];
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = kHex[digest_[i] >> 4];
    text[2 * i + 1] = kHex[digest_[i] & 0xF];
  }
  text[32] = 0;
  return KBT::Tstr<char>(text);
}
