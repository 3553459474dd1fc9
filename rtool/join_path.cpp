/*
 * Joins by looking only at the directory's last character and the name's first: "a/" and "/b" give
 * "a/b", while separators further inside stay as they are.
 */
#include "rtool/join_path.h"

namespace KBT {

namespace {
bool IsSeparator(WChar c) {
  return c == u'/' || c == u'\\';
}
}  // namespace

Tstr<WChar> JoinPath(const Tstr<WChar>& directory, const WChar* name) {
  if (directory.IsEmpty()) return Tstr<WChar>(name);
  if (!name || !*name) return directory;
  bool dirEnds = IsSeparator(directory[directory.Length() - 1]);
  bool nameStarts = IsSeparator(name[0]);
  if (dirEnds && nameStarts) return directory + (name + 1);
  if (dirEnds || nameStarts) return directory + name;
  return directory + u"/" + name;
}

}  // namespace KBT
