// The entry points of the R bridge, called by R with .Call and registered
// under these names (init.cpp). Each record entry answers FALSE after
// printing a failure (rbridge/r_guard.h).
#pragma once

#include "rbridge/r_guard.h"

extern "C" {
// A record read of the first chunk of `chunk` records (0: all); the reader
// stays registered under the name while records remain.
SEXP ReadVorlentFirst(SEXP name, SEXP chunk);
// The next chunk of the reader registered under the name; NULL when none is.
SEXP ReadVorlentNext(SEXP name);
// A record read of the whole stream.
SEXP ReadVQDBStreaming(SEXP name);
// The metadata data frame of the stream's fields.
SEXP ReadVQDBMetaInfo(SEXP name);
// Writes one data frame as one chunk to the output stream of that path.
SEXP WriteVQDBStreaming(SEXP data, SEXP types, SEXP kinds, SEXP name, SEXP source);
// Writes one console marker line to the process's standard output
// (console_marker.cpp): NULL when written, else the system's text.
SEXP WriteConsoleMarker(SEXP line);
}
