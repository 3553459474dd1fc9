# Console markers: lines that the R tool reads from R's console as commands.
#
# In the tool's R (not interactive, its console the process's standard
# output) each marker is written by the bridge's native code straight to the
# standard output, after what R printed before it and on a line of its own:
# whatever the script printed without a line end, and whatever sink() or
# capture.output() does to R's output, the tool reads every marker whole and
# in its place among R's lines. In an interactive session, or with
# options(Vorlent.markersToConsole = TRUE) (to see the markers of a script
# tried out in R, where capture.output() and sink() take them), they go
# through R's console as ordinary lines.

.printMarker <- function(line) {
  if (interactive() || isTRUE(getOption("Vorlent.markersToConsole"))) {
    writeLines(line, con = stdout(), useBytes = TRUE)
    flush(stdout())
  } else {
    failure <- .Call(C_WriteConsoleMarker, line)
    if (!is.null(failure)) {
      stop("The tool's console could not be written: ", failure, call. = FALSE)
    }
  }
  invisible(line)
}

# The tool reads one line per marker: a line break inside a text would end
# the marker early and turn the rest into an ordinary console line.
.oneLine <- function(text) {
  text <- paste(as.character(text), collapse = " ")
  gsub("[\r\n]", " ", text)
}

# Output numbers travel as one digit (the tool reads the row count of a data
# marker from a fixed column), so only 1 to 5 are accepted.
.checkOutputNumber <- function(nOutput) {
  if (length(nOutput) != 1L || !is.numeric(nOutput) || is.na(nOutput) ||
      nOutput != trunc(nOutput) || nOutput < 1 || nOutput > 5) {
    stop("The output number must be a whole number from 1 to 5.", call. = FALSE)
  }
  as.integer(nOutput)
}

.checkNumber <- function(x, what) {
  if (length(x) != 1L || !is.numeric(x) || !is.finite(x)) {
    stop(what, " must be a single finite number.", call. = FALSE)
  }
  x
}

# The tool reads console lines as UTF-8, so texts go out as their UTF-8 bytes,
# whatever the session's own encoding.
.toUtf8 <- function(text) {
  enc2utf8(as.character(text))
}

VorlentProgress <- function(fraction) {
  fraction <- .checkNumber(fraction, "The progress")
  .printMarker(paste0("__VorlentProgress ", sprintf("%.10g", fraction)))
  invisible(TRUE)
}

VorlentMessage <- function(text, type = 1, priority = 1, flag = 0) {
  type <- .checkNumber(type, "The message type")
  priority <- .checkNumber(priority, "The message priority")
  flag <- .checkNumber(flag, "The message flag")
  if (!(type %in% c(1, 2, 3, 5))) {
    stop("The message type must be 1, 2, 3 or 5.", call. = FALSE)
  }
  if (!(priority %in% c(1, 2, 3))) {
    stop("The message priority must be 1, 2 or 3.", call. = FALSE)
  }
  # The tool splits the line at its first ";:;": the text must not hold one,
  # overlapping ones included (";:;:;"), nor end in ";:", which would make one
  # with the separator that follows.
  body <- gsub(";:(?=;)", ";: ", .oneLine(text), perl = TRUE)
  body <- sub(";:$", ";: ", body)
  .printMarker(.toUtf8(paste0("__VorlentMessage ", body, ";:;", as.integer(type), " ",
                              as.integer(priority), " ", as.integer(flag))))
  invisible(TRUE)
}

# The tool ends the run with the text when it reads this line. The script
# ends here too, with an R error of class "VorlentStop": R then ends with a
# non-zero status, which fails the run even where the tool could not read
# the line.
VorlentStop <- function(text) {
  text <- .oneLine(text)
  .printMarker(.toUtf8(paste0("__VorlentStop ", text)))
  stop(structure(class = c("VorlentStop", "error", "condition"),
                 list(message = text, call = NULL)))
}

# Field metadata for an output in a full update. The tool splits the line at
# the bell character and drops empty pieces, so a description can only follow
# a source that is not empty: the source the tool would put in place of an
# empty one is sent instead.
VorlentAddFieldMetainfo <- function(nOutput, name, type, size = -1, scale = -1,
                                    source = "", description = "") {
  nOutput <- .checkOutputNumber(nOutput)
  size <- .checkNumber(size, "The field size")
  scale <- .checkNumber(scale, "The field scale")
  # A bell inside a piece would split it in two and move every later piece.
  piece <- function(x) gsub("\a", " ", .oneLine(x), fixed = TRUE)
  name <- piece(name)
  type <- piece(type)
  source <- piece(source)
  description <- piece(description)
  if (!nzchar(name) || !nzchar(type)) {
    stop("The field name and type must not be empty.", call. = FALSE)
  }
  if (!nzchar(source) && nzchar(description)) {
    source <- if (identical(type, "SpatialObj")) "R-DATA:WKT" else "R-DATA:"
  }
  pieces <- c("__VorlentAddFieldMetainfo", nOutput, name, type,
              format(size, scientific = FALSE), format(scale, scientific = FALSE))
  if (nzchar(source)) pieces <- c(pieces, source)
  if (nzchar(description)) pieces <- c(pieces, description)
  .printMarker(enc2utf8(paste(enc2utf8(pieces), collapse = "\a")))
  invisible(TRUE)
}

VorlentGraphMetainfo <- function(nOutput) {
  nOutput <- .checkOutputNumber(nOutput)
  .printMarker(paste("__VorlentGraphMetainfo", nOutput, sep = "\a"))
  invisible(TRUE)
}
