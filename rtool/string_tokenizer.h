// StringTokenizer: cuts a wide text into tokens at delimiter characters.
//
// Each Next() ends the token at the first delimiter that is not protected by
// the flags, writes a NUL over that delimiter and returns the token's start
// (possibly an empty token); quotes and brackets stay in the token. Without
// kBorrow the tokenizer works in a private copy; with it the caller's buffer is
// changed in place and must outlive the tokenizer.
//
// SplitString returns the non-empty tokens of a text cut at any of the
// delimiters, so runs of delimiters count as one.
#pragma once

#include <vector>

#include "recordlib/tstr.h"

namespace KBT {

class StringTokenizer {
 public:
  enum Flags {
    kDoubleQuotes = 0x01,  // delimiters between double quotes do not end a token
    kParentheses = 0x02,   // nor do those inside ( ), depth counted
    kBorrow = 0x04,        // work in the caller's buffer
    kApostrophes = 0x08,   // nor those between apostrophes
    kSkipLeading = 0x10,   // skip delimiters before each token
    kBrackets = 0x20,      // nor those inside [ ]; "]]" inside brackets is one "]"
  };

  StringTokenizer(WChar* text, int flags);
  ~StringTokenizer();
  StringTokenizer(const StringTokenizer&) = delete;
  StringTokenizer& operator=(const StringTokenizer&) = delete;

  // The next token, or null when the text is used up.
  WChar* Next(const WChar* delimiters);
  // The text after the last token's delimiter (empty at the end).
  WChar* Rest() const { return current_; }

 private:
  WChar* buffer_;
  WChar* current_;
  int flags_;
};

std::vector<Tstr<WChar>> SplitString(const Tstr<WChar>& text, const WChar* delimiters);

}  // namespace KBT
