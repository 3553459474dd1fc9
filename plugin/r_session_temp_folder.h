// RSessionTempFolder: R's own temp folder for one R session (R's tempdir(),
// and whatever the script puts there), made inside a given parent folder
// (the engine's temp folder).
//
// The folder is made at construction as <parent>/vorlent-r-XXXXXX (mkdtemp:
// a new name, mode 0700) and removed with everything in it at destruction,
// without following links. R removes its temp folder itself only when it
// ends normally, not when the run has to kill it; the owner destroys this
// once R has ended. An empty parent, or a folder that cannot be made, gives
// an empty Path and nothing to remove.
#pragma once

#include <string>

#include "recordlib/tstr.h"

namespace KBT {

class RSessionTempFolder {
 public:
  explicit RSessionTempFolder(const Tstr<WChar>& parent);
  ~RSessionTempFolder();
  RSessionTempFolder(const RSessionTempFolder&) = delete;
  RSessionTempFolder& operator=(const RSessionTempFolder&) = delete;

  // The folder made; empty when none was.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace KBT
