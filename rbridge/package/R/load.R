# Called by the tool's script once the package has loaded, before the user's
# script: starts the run with no chunked read under way and no output layout
# sent, whatever an earlier use of the package in this session left behind.
loadVorlentRPackages <- function() {
  .state$chunked <- character(0)
  .state$described <- integer(0)
  invisible(TRUE)
}
