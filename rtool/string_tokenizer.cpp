/*
 * Cuts text into tokens by writing NULs into a private copy or the caller's buffer. The
 * constructor chooses the buffer, and each Next() moves current_ past the delimiter it overwrote,
 * which is where Rest() begins. SplitString() runs this over a copy and drops empty tokens.
 */
#include "rtool/string_tokenizer.h"

#include <cstring>

namespace KBT {

namespace {

// Gives current_ something to point at when the text is null; Next() returns before it would write
// here.
WChar empty_text[1] = {0};

bool IsDelimiter(WChar c, const WChar* delimiters) {
  if (!delimiters) return false;
  for (const WChar* d = delimiters; *d; ++d)
    if (*d == c) return true;
  return false;
}

}  // namespace

StringTokenizer::StringTokenizer(WChar* text, int flags) : flags_(flags) {
  if (!text) {
    buffer_ = nullptr;
    current_ = empty_text;
    return;
  }
  if (flags & kBorrow) {
    buffer_ = nullptr;
    current_ = text;
    return;
  }
  size_t n = WLen(text);
  buffer_ = new WChar[n + 1];
  std::memcpy(buffer_, text, (n + 1) * sizeof(WChar));
  current_ = buffer_;
}

// buffer_ is null for borrowed or null text, and delete[] then does nothing.
StringTokenizer::~StringTokenizer() {
  delete[] buffer_;
}

WChar* StringTokenizer::Next(const WChar* delimiters) {
  // A trailing delimiter yields no empty token: "a," gives "a" and then null, while ",a" gives ""
  // and then "a".
  if (*current_ == 0) return nullptr;
  if (flags_ & kSkipLeading) {
    while (*current_ && IsDelimiter(*current_, delimiters)) ++current_;
    if (*current_ == 0) return nullptr;
  }
  WChar* start = current_;
  bool inDouble = false, inApostrophe = false, inBrackets = false;
  int depth = 0;
  WChar* p = current_;
  for (; *p; ++p) {
    WChar c = *p;
    // Tested before the quote flags, so an unprotected quote that is itself a delimiter ends the
    // token.
    if (!inDouble && !inApostrophe && depth == 0 && !inBrackets && IsDelimiter(c, delimiters))
      break;
    if ((flags_ & kDoubleQuotes) && c == u'"' && !inApostrophe) {
      inDouble = !inDouble;
    } else if ((flags_ & kApostrophes) && c == u'\'' && !inDouble) {
      inApostrophe = !inApostrophe;
    } else if ((flags_ & kParentheses) && !inDouble && c == u'(') {
      ++depth;
    } else if ((flags_ & kParentheses) && !inDouble && c == u')') {
      // A stray ")" must not leave every later delimiter protected.
      if (depth > 0) --depth;
    } else if ((flags_ & kBrackets) && !inDouble && c == u'[') {
      inBrackets = true;
    } else if ((flags_ & kBrackets) && !inDouble && c == u']' && inBrackets) {
      if (p[1] == u']')
        ++p;  // "]]" stands for one "]": both are passed over, brackets stay open
      else
        inBrackets = false;
    }
  }
  if (*p) {
    *p = 0;
    current_ = p + 1;
  } else {
    current_ = p;
  }
  return start;
}

std::vector<Tstr<WChar>> SplitString(const Tstr<WChar>& text, const WChar* delimiters) {
  std::vector<Tstr<WChar>> out;
  StringTokenizer tokens(const_cast<WChar*>(text.c_str()), 0);  // copies: text is not changed
  for (WChar* t = tokens.Next(delimiters); t; t = tokens.Next(delimiters))
    if (*t) out.emplace_back(t);
  return out;
}

}  // namespace KBT
