// The run's private pipe directory: its path is spliced into R string
// literals and word-split by R's front-end scripts, so a TMPDIR that could
// change what those do is not used.
#include "platform/pipe_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Sets TMPDIR for one scope and puts the old value back.
class TmpDir {
 public:
  explicit TmpDir(const char* value) {
    const char* old = std::getenv("TMPDIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      setenv("TMPDIR", value, 1);
    else
      unsetenv("TMPDIR");
  }
  ~TmpDir() {
    if (had_)
      setenv("TMPDIR", old_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

 private:
  bool had_ = false;
  std::string old_;
};

std::string Parent(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

TEST(PipeDirectory, TmpdirIsUsedOnlyWhenItsPathIsPlain) {
  char pattern[] = "/tmp/vorlent-root-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string plain = pattern;
  // Directories whose names hold what a shell or an R literal would act on.
  const std::string odd[] = {plain + "/a b",  plain + "/a'b", plain + "/a\"b",
                             plain + "/a\\b", plain + "/a*b", plain + "/a$b"};
  for (const std::string& d : odd) ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;

  struct Case {
    std::string tmpdir;  // "-": unset
    std::string parent;
  };
  std::vector<Case> cases = {
      {"-", "/tmp"},
      {"", "/tmp"},
      {plain, plain},
      {plain + "//", plain},  // trailing separators do not double up
      {"relative/dir", "/tmp"},
  };
  for (const std::string& d : odd) cases.push_back({d, "/tmp"});

  for (const Case& c : cases) {
    SCOPED_TRACE("TMPDIR=" + c.tmpdir);
    TmpDir env(c.tmpdir == "-" ? nullptr : c.tmpdir.c_str());
    std::string dir = KBT::MakePrivatePipeDirectory();
    EXPECT_EQ(Parent(dir), c.parent);
    EXPECT_EQ(dir.find("//"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    KBT::ReleasePrivatePipeDirectory(dir);
    EXPECT_NE(stat(dir.c_str(), &st), 0);  // empty, so it went at once
  }
  for (const std::string& d : odd) rmdir(d.c_str());
  rmdir(plain.c_str());
}

}  // namespace
