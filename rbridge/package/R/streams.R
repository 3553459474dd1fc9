# Reading the tool's inputs and writing to its outputs through the bridge.
#
# The tool names its pipes in R variables of the global environment:
# VorlentInputs (a list from input name to pipe path), VorlentOutput1 to
# VorlentOutput5, VorlentDataOutput and VorlentReportOutput; VorlentFullUpdate
# is TRUE while the tool only asks for the outputs' layouts. A number
# VorlentConvErrorLimit, when there is one, caps the conversion warnings of
# each field of a write (0: no cap); without it there is no cap. The tool
# gives R the engine's cap this way.

.state <- new.env(parent = emptyenv())
.state$chunked <- character(0)     # inputs with a chunked read under way
.state$described <- integer(0)     # outputs whose layout a full update has sent

.globalValue <- function(name) get0(name, envir = globalenv(), inherits = FALSE)

.fullUpdate <- function() isTRUE(.globalValue("VorlentFullUpdate"))

.inputPath <- function(nInput) {
  inputs <- .globalValue("VorlentInputs")
  if (!is.list(inputs) || length(inputs) == 0L) {
    stop("The tool has no inputs connected.", call. = FALSE)
  }
  if (length(nInput) != 1L || is.na(nInput)) {
    stop("Name one input, by its name or its position.", call. = FALSE)
  }
  if (is.numeric(nInput)) {
    if (nInput != trunc(nInput) || nInput < 1 || nInput > length(inputs)) {
      stop("There is no input number ", nInput, ".", call. = FALSE)
    }
    path <- inputs[[as.integer(nInput)]]
  } else {
    key <- as.character(nInput)
    if (!(key %in% names(inputs))) {
      stop("There is no input named \"", key, "\".", call. = FALSE)
    }
    path <- inputs[[key]]
  }
  if (!is.character(path) || length(path) != 1L || is.na(path)) {
    stop("The pipe of the input is not known.", call. = FALSE)
  }
  path
}

.outputPath <- function(nOutput) {
  nOutput <- .checkOutputNumber(nOutput)
  path <- .globalValue(paste0("VorlentOutput", nOutput))
  if (!is.character(path) || length(path) != 1L || is.na(path)) {
    stop("The pipe of output ", nOutput, " is not known.", call. = FALSE)
  }
  path
}

.readResult <- function(result, what) {
  if (is.null(result)) return(NULL)
  if (isFALSE(result)) stop(what, " failed (see the message above).", call. = FALSE)
  .restoreKinds(result[[1L]], result[[2L]])
}

read.Vorlent <- function(nInput) {
  .readResult(.Call(C_ReadVQDBStreaming, .inputPath(nInput)), "Reading the input")
}

# Hands out the input chunk by chunk: the first call starts the read, each
# later call gives the next chunk, and after the last one the call gives
# NULL once; the call after that starts from the first record again.
read.VorlentChunk <- function(nInput, chunkSize) {
  chunkSize <- .checkNumber(chunkSize, "The chunk size")
  if (chunkSize < 0 || chunkSize != trunc(chunkSize)) {
    stop("The chunk size must be a whole number of 0 (all) or more.", call. = FALSE)
  }
  path <- .inputPath(nInput)
  if (path %in% .state$chunked) {
    result <- .Call(C_ReadVorlentNext, path)
  } else {
    .state$chunked <- c(.state$chunked, path)
    result <- .Call(C_ReadVorlentFirst, path, chunkSize)
  }
  if (is.null(result) || isFALSE(result)) {
    .state$chunked <- setdiff(.state$chunked, path)
  }
  .readResult(result, "Reading the input")
}

read.VorlentMetaInfo <- function(nInput) {
  result <- .Call(C_ReadVQDBMetaInfo, .inputPath(nInput))
  if (isFALSE(result)) stop("Reading the input's layout failed (see the message above).",
                            call. = FALSE)
  result
}

.sendLayout <- function(spec, nOutput, source) {
  if (nOutput %in% .state$described) return(invisible(TRUE))
  .state$described <- c(.state$described, nOutput)
  names <- names(spec$data)
  for (i in seq_along(spec$types)) {
    one <- list(type = spec$types[[i]], kind = spec$kinds[[i]])
    VorlentAddFieldMetainfo(nOutput, names[[i]], .metaTypeFor(one, source),
                            source = .metaSourceFor(one$kind, source))
  }
  invisible(TRUE)
}

write.Vorlent <- function(data, nOutput = 1, source = "") {
  nOutput <- .checkOutputNumber(nOutput)
  if (!is.character(source) || length(source) != 1L || is.na(source)) {
    stop("The source must be one text.", call. = FALSE)
  }
  spec <- VorlentFieldSpec(data)
  if (.fullUpdate()) return(.sendLayout(spec, nOutput, source))
  path <- .outputPath(nOutput)
  .printMarker(paste0("__VorlentDataRows ", nOutput, " ", format(spec$rows, scientific = FALSE)))
  ok <- .Call(C_WriteVQDBStreaming, spec$data, spec$types, as.numeric(spec$kinds), path,
              enc2utf8(source))
  if (!isTRUE(ok)) stop("Writing to output ", nOutput, " failed (see the message above).",
                        call. = FALSE)
  # Values their fields could not hold were written null; the record
  # library's words for them become warnings of their own class, in order.
  for (text in attr(ok, "warnings")) warning(.conversionWarning(text))
  invisible(TRUE)
}

.conversionWarning <- function(text) {
  structure(class = c("VorlentConversionWarning", "warning", "condition"),
            list(message = text, call = NULL))
}
