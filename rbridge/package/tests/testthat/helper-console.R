# Markers go through R's console in this session, where capture.output()
# takes them, so that the tests can read what each call prints. The tool's
# own way (straight to the standard output of an R that is not interactive)
# is tried in R processes of their own: toolConsole().
options(Vorlent.markersToConsole = TRUE)

# Runs the lines as a script in a new R that is not interactive, its
# standard output and error on one stream as the tool's R has them, and
# gives the lines the tool would read (empty lines are dropped, as the tool
# drops them) and R's exit status.
toolConsole <- function(lines) {
  script <- tempfile("script", fileext = ".R")
  on.exit(unlink(script))
  writeLines(c("library(VorlentRBridge)", lines), script, useBytes = TRUE)
  rscript <- file.path(R.home("bin"), "Rscript")
  out <- suppressWarnings(system2(rscript, c("--vanilla", shQuote(script)), stdout = TRUE,
                                  stderr = TRUE))
  status <- attr(out, "status")
  out <- as.vector(out)
  list(lines = out[nzchar(out)], status = if (is.null(status)) 0L else status)
}
