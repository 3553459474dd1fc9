# The R bridge against data.table and R's own format, in one R process: the
# same rows read from the bridge's input stream, from CSV with fread (one
# thread) and from an uncompressed RDS file; the frame written with
# write.Vorlent, fwrite (one thread) and saveRDS (uncompressed); and the
# stream read in chunks of 50,000 rows. Each time is the best of a few runs.
#
# Usage: Rscript bridge_bench.R <input stream> <work folder> [runs]
args <- commandArgs(trailingOnly = TRUE)
stream <- args[[1]]
work <- args[[2]]
runs <- if (length(args) >= 3) as.integer(args[[3]]) else 5L

suppressPackageStartupMessages({
  library(VorlentRBridge)
  library(data.table)
})
setDTthreads(1L)
assign("VorlentInputs", list(`#1` = stream), envir = globalenv())

best <- function(f) {
  times <- vapply(seq_len(runs), function(k) {
    gc()
    system.time(f())[["elapsed"]]
  }, 0)
  min(times)
}

frame <- read.Vorlent(1)
stopifnot(is.data.frame(frame), nrow(frame) > 0)
csv <- file.path(work, "rows.csv")
rds <- file.path(work, "rows.rds")
fwrite(frame, csv, nThread = 1L)
saveRDS(frame, rds, compress = FALSE)

output <- 0L
writeBridge <- function() {
  # Each run writes to an output of its own: a stream stays open once used.
  output <<- output + 1L
  path <- file.path(work, paste0("out", output, ".chunks"))
  assign(paste0("VorlentOutput", output), path, envir = globalenv())
  invisible(capture.output(write.Vorlent(frame, output)))
  unlink(path)
}
readChunks <- function() {
  rows <- 0L
  repeat {
    chunk <- read.VorlentChunk(1, 50000)
    if (is.null(chunk)) break
    rows <- rows + nrow(chunk)
  }
  stopifnot(rows == nrow(frame))
}

times <- c(
  bridge_read = best(function() read.Vorlent(1)),
  bridge_read_chunked = best(readChunks),
  fread_1_thread = best(function() fread(csv, nThread = 1L)),
  readRDS = best(function() readRDS(rds)),
  write_Vorlent = best(writeBridge),
  fwrite_1_thread = best(function() fwrite(frame, file.path(work, "out.csv"), nThread = 1L)),
  saveRDS = best(function() saveRDS(frame, file.path(work, "out.rds"), compress = FALSE)))



cat(sprintf("rows: %d, input stream: %.1f MB, CSV: %.1f MB, RDS: %.1f MB (best of %d runs)\n",
            nrow(frame), file.size(stream) / 1e6, file.size(csv) / 1e6, file.size(rds) / 1e6,
            runs))
for (n in names(times)) cat(sprintf("%-22s %7.3f s\n", n, times[[n]]))
ratio <- function(a, b, target) {
  r <- times[[a]] / times[[b]]
  cat(sprintf("%-22s / %-16s %5.2f  (target <= %.1f: %s)\n", a, b, r, target,
              if (r <= target) "met" else "not met"))
}
ratio("bridge_read", "fread_1_thread", 0.7)
ratio("bridge_read", "readRDS", 0.5)
ratio("write_Vorlent", "fwrite_1_thread", 1.0)
cat(sprintf("%-22s / %-16s %5.2f\n", "bridge_read_chunked", "bridge_read",
            times[["bridge_read_chunked"]] / times[["bridge_read"]]))
cat(sprintf("%-22s / %-16s %5.2f\n", "write_Vorlent", "saveRDS",
            times[["write_Vorlent"]] / times[["saveRDS"]]))
