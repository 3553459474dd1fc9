# Graphs: the tool puts VorlentGraph(2 in place of png(VorlentReportOutput in
# the script, so the call gets the output number first and the script's own
# png() arguments after it. The marker goes out first; the png device then
# writes each page's image into the output's pipe when the page is done (at
# dev.off() at the latest), opening and closing the pipe once per image.
VorlentGraph <- function(nOutput, ...) {
  nOutput <- .checkOutputNumber(nOutput)
  if (.fullUpdate()) {
    if (!(nOutput %in% .state$described)) {
      .state$described <- c(.state$described, nOutput)
      VorlentGraphMetainfo(nOutput)
    }
    # The plot commands still need a device; nothing is sent.
    return(invisible(pdf(file = NULL)))
  }
  path <- .outputPath(nOutput)
  .printMarker(paste0("__VorlentPNG ", nOutput))
  invisible(png(filename = path, ...))
}
