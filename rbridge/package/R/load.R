# Called by the tool's script once the package has loaded, before the user's
# script: starts the run with no chunked read under way and no output layout
# sent, whatever an earlier use of the package in this session left behind.
# Called at the top level, as the tool's script calls it, it also makes the
# conversion warnings of writes go to the tool as its warnings (below).
loadVorlentRPackages <- function() {
  .state$chunked <- character(0)
  .state$described <- integer(0)
  if (sys.nframe() == 1L && !.sendsConversionWarnings()) {
    globalCallingHandlers(VorlentConversionWarning = .conversionWarningToTool)
  }
  invisible(TRUE)
}

# R would show all but the first of a call's warnings only as a count or a
# numbered list, which the tool takes for plain console lines: each one
# goes to the tool as a warning message of its own instead, with the record
# library's text as it is ("@" doubled, since the tool fills "@1"-style
# placeholders in what it shows). A global handler comes after every handler
# of the script, which so still has the first say (suppressWarnings,
# withCallingHandlers, tryCatch); and where R would not show a warning
# (options(warn) below 0) or makes it an error (2 and up), R's own way stays.
.conversionWarningToTool <- function(w) {
  warn <- suppressWarnings(as.integer(getOption("warn", 0L))[1L])
  if (is.na(warn)) warn <- 0L
  if (warn < 0L || warn >= 2L) return(invisible(NULL))
  VorlentMessage(gsub("@", "@@", conditionMessage(w), fixed = TRUE), type = 2)
  invokeRestart("muffleWarning")
}

.sendsConversionWarnings <- function() {
  handlers <- globalCallingHandlers()
  any(vapply(seq_along(handlers), function(i) {
    identical(names(handlers)[[i]], "VorlentConversionWarning") &&
      identical(handlers[[i]], .conversionWarningToTool)
  }, TRUE))
}

# Unloading the package unloads the bridge's library too, which destroys its
# registered readers and output streams and so closes their descriptors.
.onUnload <- function(libpath) {
  library.dynam.unload("VorlentRBridge", libpath)
}
