// RunTag: "<pid>-<start>", the process of a run of this command (its id and
// its start time in clock ticks after boot, field 22 of /proc/<pid>/stat),
// which names what the run leaves where a later run may find it (its private
// temp folder, the hidden files beside its outputs), so that what a run whose
// process is gone left (killed with SIGKILL) is told from what a run still at
// work holds, even once its id was given to a later process.
//
// In a name the tag is followed by "-" and six letters or digits (mkdtemp's
// and mkostemp's XXXXXX): "<pid>-<start>-XXXXXX".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace VorlentCli {

// This process's tag; its start is 0 when /proc could not tell it.
const std::string& OwnRunTag();

// Reads "<pid>-<start>-XXXXXX" from text[at] to its end. False when the text
// is not of that shape. *pid is 0 where no process can have the digits (a
// leading zero, more than any id holds).
bool ParseRunTagged(const std::string& text, size_t at, pid_t* pid, uint64_t* start);

// Whether the run of this tag is over: no process has the id, or the one that
// has it is a zombie or started at another time. A start of 0 (not known when
// the name was made) and a process whose entry cannot be read count as still
// at work: nothing of theirs is taken.
bool RunHasEnded(pid_t pid, uint64_t start);

}  // namespace VorlentCli
