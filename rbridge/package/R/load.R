# Called by the tool's script once the package has loaded, before the user's
# script: starts the run with no chunked read under way and no output layout
# sent, whatever an earlier use of the package in this session left behind.
loadVorlentRPackages <- function() {
  .state$chunked <- character(0)
  .state$described <- integer(0)
  invisible(TRUE)
}

# Unloading the package unloads the bridge's library too, which destroys its
# registered readers and output streams and so closes their descriptors.
.onUnload <- function(libpath) {
  library.dynam.unload("VorlentRBridge", libpath)
}
