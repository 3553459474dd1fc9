// The pipe folder: the private directory that holds a run's pipes.
//
// It is made with mkdtemp (mode 0700) under $TMPDIR, or under /tmp when
// $TMPDIR is unset or its path holds anything but letters, digits, '/', '.',
// '_' and '-': pipe paths are spliced into R string literals and word-split
// by R's front-end scripts. Nobody else can reach into it.
//
// Releasing the folder removes it once the last pipe in it is gone: at once
// when it is empty, otherwise when its last FIFO goes (platform/fifo.h tells
// the folder through PipeLeftFolder). Every function may be called from any
// thread.
#pragma once

#include <string>

namespace KBT {

// Makes a new pipe folder and gives its path. Throws std::system_error.
std::string MakePrivatePipeDirectory();
// The folder MakePrivatePipeDirectory makes its folders in, without a
// trailing '/'.
std::string PrivatePipeParent();
// The folder's owner is done with it: it goes now, or once it is empty.
void ReleasePrivatePipeDirectory(const std::string& directory);
// A name in `directory` was taken away: a released folder that is empty now
// goes.
void PipeLeftFolder(const std::string& directory);

}  // namespace KBT
