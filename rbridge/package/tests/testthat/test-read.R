# Reading streams to R, written byte by byte by the helpers.

plainFields <- list(
  fld("b", "Bool"), fld("y", "Byte"), fld("s16", "Int16"), fld("i", "Int32"),
  fld("i64", "Int64"), fld("f", "Float"), fld("d", "Double"), fld("s", "String", 5),
  fld("dt", "Date"), fld("v", "V_String", 100), fld("blob", "Blob"))

test_that("every plain field type reads into its R type, nulls as NA or empty text", {
  rows <- list(
    list(TRUE, 200, -3, 123456L, 2^40, 1.5, -2.25, "abc", "2024-01-31",
         "h\u00e9 long text", charToRaw("ab")),
    list(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
    list(FALSE, 0, 32767, -1L, -5, 0, 1e300, "abcde", "1999-12-31", "", c(charToRaw("ab"), as.raw(0), charToRaw("cd"))))
  df <- withInput(streamBytes(plainFields, rows), read.Vorlent("#1"))
  expect_identical(names(df), vapply(plainFields, `[[`, "", "name"))
  expect_identical(df$b, c(TRUE, NA, FALSE))
  expect_identical(df$y, c(200L, NA, 0L))
  expect_identical(df$s16, c(-3L, NA, 32767L))
  expect_identical(df$i, c(123456L, NA, -1L))
  expect_identical(df$i64, c(2^40, NA, -5))
  expect_identical(df$f, c(1.5, NA, 0))
  expect_identical(df$d, c(-2.25, NA, 1e300))
  expect_identical(df$s, c("abc", "", "abcde"), info = "a null text reads as empty")
  expect_identical(df$dt, c("2024-01-31", "", "1999-12-31"))
  expect_identical(df$v, c("h\u00e9 long text", "", ""))
  expect_identical(Encoding(df$v[[1]]), "UTF-8")
  expect_identical(df$blob, c("ab", "", "ab"), info = "a blob ends at its first NUL")
})

test_that("the frame read is the one as.data.frame makes of its columns", {
  fields <- list(fld("n", "Int32"), fld("x", "Double"), fld("ok", "Bool"), fld("s", "V_String", 20),
                 fld("f", "Int32"), fld("2nd", "Int32"), fld("n", "Int32"))
  rows <- list(list(1L, 0.5, TRUE, "a", 1L, 3L, 4L), list(NULL, NULL, NULL, NULL, NULL, NULL, NULL))
  blocks <- list(factorBlock("f", 12, 10, "lvl"))
  for (count in c(2L, 0L)) {
    for (names in list(fields[1:5], fields)) {
      raw <- withInput(streamBytes(names, rows[seq_len(count)], blocks = blocks),
                       .Call(VorlentRBridge:::C_ReadVQDBStreaming, VorlentInputs[[1]]))
      df <- raw[[1]]
      expect_identical(df, as.data.frame(unclass(df)[seq_along(df)]),
                       info = paste(count, "rows,", length(names), "fields"))
    }
  }
})

test_that("a field-info block makes its Int32 codes a factor with the block's levels", {
  fields <- list(fld("Color", "Int32"), fld("n", "Int32"))
  levels <- c("", "Gr\u00fcn", "blue")
  rows <- list(list(2L, 1L), list(NULL, 2L), list(3L, 3L), list(1L, 4L))
  bytes <- streamBytes(fields, rows, blocks = list(factorBlock("color", 12, 100, levels)))
  df <- withInput(bytes, read.Vorlent(1))
  expect_s3_class(df$Color, "factor")
  expect_identical(levels(df$Color), levels)
  expect_identical(as.integer(df$Color), c(2L, NA, 3L, 1L))
  expect_identical(as.character(df$Color)[[1]], "Gr\u00fcn")
  expect_identical(df$n, 1:4, info = "a field without a block stays integer")
})

test_that("sources give serialized objects and WKT text their kinds", {
  object <- list(a = 1:3, b = "x")
  serial <- rawToChar(serialize(object, NULL, ascii = TRUE))
  fields <- list(fld("obj", "V_String", 1000, "r-data:serial"),
                 fld("geo", "V_String", 1000, "R-DATA:WKT more"),
                 fld("plain", "V_String", 1000, "R-DATA:"))
  rows <- list(list(serial, "POINT (1 2)", "R-DATA:SERIAL"), list(NULL, "POINT EMPTY", "x"))
  bytes <- streamBytes(fields, rows)
  raw <- withInput(bytes, .Call(VorlentRBridge:::C_ReadVQDBStreaming, VorlentInputs[[1]]))
  expect_identical(raw[[2]], c(2L, 3L, 1L))
  expect_identical(class(raw[[1]]$geo), c("AsIs", "character"))
  df <- withInput(bytes, read.Vorlent(1))
  expect_identical(df$obj[[1]], object)
  expect_null(df$obj[[2]])
  expect_s3_class(df$geo, "VorlentWKT")
  expect_identical(as.character(unclass(df$geo)), c("POINT (1 2)", "POINT EMPTY"))
  expect_identical(df$plain, c("R-DATA:SERIAL", "x"))
})

test_that("an unconverted spatial field reads as FALSE", {
  fields <- list(fld("shape", "SpatialObj"), fld("n", "Int32"))
  rows <- list(list(charToRaw("abcd"), 1L), list(NULL, 2L))
  df <- withInput(streamBytes(fields, rows), read.Vorlent(1))
  expect_identical(df$shape, c(FALSE, FALSE))
  expect_identical(df$n, 1:2)
})

tenRows <- function() lapply(1:10, function(k) list(k, paste0("r", k)))
tenFields <- list(fld("k", "Int32"), fld("t", "V_String", 20))

test_that("chunked reads hand out chunk after chunk, then NULL once", {
  cases <- list(
    list(chunk = 0, sizes = 10L, why = "0 reads all"),
    list(chunk = 4, sizes = c(4L, 4L, 2L), why = "smaller than the count"),
    list(chunk = 10, sizes = 10L, why = "equal to the count"),
    list(chunk = 25, sizes = 10L, why = "larger than the count"),
    list(chunk = 1, sizes = rep(1L, 10), why = "one record at a time"))
  for (case in cases) {
    withInput(streamBytes(tenFields, tenRows()), {
      got <- integer(0)
      keys <- integer(0)
      repeat {
        chunk <- read.VorlentChunk("#1", case$chunk)
        if (is.null(chunk)) break
        got <- c(got, nrow(chunk))
        keys <- c(keys, chunk$k)
      }
      expect_identical(got, case$sizes, info = case$why)
      expect_identical(keys, 1:10, info = case$why)
      again <- read.VorlentChunk("#1", 0)
      expect_identical(again$k, 1:10, info = paste(case$why, "- a new read starts over"))
      expect_null(read.VorlentChunk("#1", 0))
    })
  }
})

test_that("the chunked entry points follow their registry", {
  path <- writeStream(streamBytes(tenFields, tenRows()))
  on.exit(unlink(path))
  first <- .Call(VorlentRBridge:::C_ReadVorlentFirst, path, 6)
  expect_identical(nrow(first[[1]]), 6L)
  replaced <- .Call(VorlentRBridge:::C_ReadVorlentFirst, path, 3)
  expect_identical(replaced[[1]]$k, 1:3, info = "a second first read replaces the first")
  expect_identical(.Call(VorlentRBridge:::C_ReadVorlentNext, path)[[1]]$k, 4:6)
  expect_identical(.Call(VorlentRBridge:::C_ReadVorlentNext, path)[[1]]$k, 7:9)
  expect_identical(.Call(VorlentRBridge:::C_ReadVorlentNext, path)[[1]]$k, 10L)
  expect_null(.Call(VorlentRBridge:::C_ReadVorlentNext, path))
  expect_null(.Call(VorlentRBridge:::C_ReadVorlentNext, paste0(path, "-never")))
})

test_that("a stream with no records gives the columns and no rows", {
  df <- withInput(streamBytes(tenFields, list()), read.Vorlent(1))
  expect_identical(dim(df), c(0L, 2L))
  expect_identical(names(df), c("k", "t"))
  path <- writeStream(streamBytes(tenFields, list()))
  on.exit(unlink(path))
  expect_identical(nrow(.Call(VorlentRBridge:::C_ReadVorlentFirst, path, 5)[[1]]), 0L)
  expect_null(.Call(VorlentRBridge:::C_ReadVorlentNext, path))
})

test_that("a count above the records sent stops at the end flag", {
  bytes <- streamBytes(tenFields, tenRows()[1:7], count = 10)
  df <- withInput(bytes, read.Vorlent(1))
  expect_identical(df$k, 1:7)
  withInput(bytes, {
    expect_identical(nrow(read.VorlentChunk(1, 10)), 7L)
    expect_null(read.VorlentChunk(1, 10))
  })
  huge <- streamBytes(tenFields, tenRows(), count = 2^62)
  expect_identical(withInput(huge, read.Vorlent(1))$k, 1:10,
                   info = "a count far beyond the records reserves nothing for them")
  withInput(huge, {
    expect_identical(read.VorlentChunk(1, 2^40)$k, 1:10)
    expect_null(read.VorlentChunk(1, 2^40))
  })
})

test_that("the metadata reader gives each field's type before the tool changed it", {
  fields <- list(fld("Name", "Int32"), fld("geo", "V_String", 2147483647, "R-DATA:WKT"),
                 fld("Amount", "Double", NULL, "src \u00e9"), fld("other", "Int32"))
  bytes <- c(wtext(layoutXml(fields)), factorBlock("Name", 12, 100, c("a", "b")),
             factorBlock("OTHER", 9, 7, "x"), factorBlock("Name", 10, 5, "z"),
             as.raw(0), i64(0), as.raw(2))
  meta <- withInput(bytes, read.VorlentMetaInfo(1))
  expect_identical(names(meta), c("Name", "Type", "Size", "Scale", "Source", "Description"))
  expect_identical(meta$Name, c("Name", "geo", "Amount", "other"))
  expect_identical(meta$Type, c("V_WString", "SpatialObj", "Double", "Int32"),
                   info = "first block by exact name; a block differing in case does not match")
  expect_identical(meta$Size, c(100, 2147483647, 8, 4))
  expect_identical(meta$Scale, c(-1, -1, -1, -1))
  expect_identical(meta$Source[[2]], "R-DATA:WKT")
})

test_that("a field-info block with an unknown type byte names the type Unknown", {
  fields <- list(fld("n", "Int32"))
  bytes <- c(wtext(layoutXml(fields)), factorBlock("n", 200, 1, "a"), as.raw(0), i64(0),
             as.raw(2))
  meta <- withInput(bytes, read.VorlentMetaInfo(1))
  expect_identical(meta$Type, "Unknown")
})

# Runs an entry point on the bytes and returns its result and what it printed.
callOn <- function(bytes, entry, ...) {
  path <- writeStream(bytes)
  on.exit(unlink(path))
  result <- NULL
  out <- capture.output(result <- .Call(entry, path, ...))
  list(result = result, out = out, path = path)
}

test_that("damaged streams end the call with FALSE and a message, never fewer rows", {
  good <- streamBytes(tenFields, tenRows())
  xmlEnd <- length(wtext(layoutXml(tenFields)))
  truncated <- head(good, length(good) - 5)
  badFlag <- good
  badFlag[[xmlEnd + 1 + 8 + 1]] <- as.raw(7)  # the first record's flag
  badHeader <- good
  badHeader[[xmlEnd + 1]] <- as.raw(9)
  hugeText <- c(u32(2^31), charToRaw("abcd"))
  unknownField <- c(wtext(layoutXml(tenFields)), factorBlock("zz", 4, 4, "a"), as.raw(0),
                    i64(0), as.raw(2))
  cases <- list(
    list(bytes = badHeader, message = "Unexpected value in ReadHeader()"),
    list(bytes = badFlag, message = "Unexpected value in ReadRecords()"),
    list(bytes = truncated, message = paste(
      "Error in FileVQDBStreaming::Read - Unexpected number of bytes to read.",
      "No data available")),
    list(bytes = hugeText, message = "beyond the limit"),
    list(bytes = unknownField, message = "The field \"zz\" is not contained in the record."),
    list(bytes = raw(0), message = "Unexpected number of bytes to read."),
    list(bytes = streamBytes(tenFields, tenRows(), count = -1),
         message = "The record count -1 in the stream is not valid."))
  entries <- list(
    list(entry = VorlentRBridge:::C_ReadVorlentFirst, line = "Caught an Error in ReadVorlentFirst function", args = list(0)),
    list(entry = VorlentRBridge:::C_ReadVQDBStreaming, line = "Caught an Error in ReadVQDBStreaming function", args = list()))
  for (case in cases) {
    for (e in entries) {
      got <- do.call(callOn, c(list(case$bytes, e$entry), e$args))
      expect_identical(got$result, FALSE, info = case$message)
      expect_identical(got$out[[1]], e$line, info = case$message)
      expect_true(grepl(case$message, got$out[[2]], fixed = TRUE),
                  info = paste(case$message, "|", got$out[[2]]))
      expect_null(.Call(VorlentRBridge:::C_ReadVorlentNext, got$path),
                  info = "a failed first read leaves no reader behind")
    }
  }
})

test_that("a missing stream reports the failed read", {
  got <- capture.output(r <- .Call(VorlentRBridge:::C_ReadVQDBMetaInfo, tempfile("absent")))
  expect_identical(r, FALSE)
  expect_identical(got[[1]], "Caught an Error in ReadVQDBMetaInfo function")
  expect_identical(got[[2]], paste("Error in FileVQDBStreaming::Read - Unexpected number of",
                                   "bytes to read. Bad file descriptor"))
})

test_that("arguments of the wrong kind give FALSE and a message", {
  path <- writeStream(streamBytes(tenFields, tenRows()))
  on.exit(unlink(path))
  cases <- list(
    list(args = list(path, -1), why = "negative chunk"),
    list(args = list(path, NaN), why = "NaN chunk"),
    list(args = list(path, NA_real_), why = "NA chunk"),
    list(args = list(path, 1e300), why = "huge chunk"),
    list(args = list(path, "a"), why = "text chunk"),
    list(args = list(path, c(1, 2)), why = "two chunks"),
    list(args = list(c(path, path), 1), why = "two names"),
    list(args = list(42, 1), why = "number as name"))
  for (case in cases) {
    out <- capture.output(r <- do.call(.Call, c(list(VorlentRBridge:::C_ReadVorlentFirst), case$args)))
    expect_identical(r, FALSE, info = case$why)
    expect_identical(out[[1]], "Caught an Error in ReadVorlentFirst function", info = case$why)
    expect_true(length(out) == 2L && nzchar(out[[2]]), info = case$why)
  }
  out <- capture.output(r <- .Call(VorlentRBridge:::C_ReadVorlentNext, NULL))
  expect_identical(r, FALSE)
})

test_that("a reader that fails part way gives no further chunk from the broken stream", {
  bytes <- streamBytes(tenFields, tenRows())
  # Each record is its flag, 9 fixed bytes and the length word: the cut falls
  # inside the fifth record.
  cut <- head(bytes, length(wtext(layoutXml(tenFields))) + 9 + 14 * 4 + 5)
  path <- writeStream(cut)
  on.exit(unlink(path))
  first <- .Call(VorlentRBridge:::C_ReadVorlentFirst, path, 3)
  expect_identical(first[[1]]$k, 1:3)
  out <- capture.output(r <- .Call(VorlentRBridge:::C_ReadVorlentNext, path))
  expect_identical(r, FALSE)
  expect_identical(out[[1]], "Caught an Error in ReadVorlentNext function")
  expect_null(.Call(VorlentRBridge:::C_ReadVorlentNext, path))
})

test_that("readers close their descriptors when done, dropped or replaced", {
  skip_if_not(dir.exists("/proc/self/fd"), "no descriptor list")
  openCount <- function() length(list.files("/proc/self/fd"))
  path <- writeStream(streamBytes(tenFields, tenRows()))
  on.exit(unlink(path))
  before <- openCount()
  for (i in 1:20) {
    .Call(VorlentRBridge:::C_ReadVQDBStreaming, path)
    .Call(VorlentRBridge:::C_ReadVQDBMetaInfo, path)
    .Call(VorlentRBridge:::C_ReadVorlentFirst, path, 3)  # replaces the one before
  }
  expect_identical(openCount(), before + 1L, info = "only the registered reader stays open")
  while (!is.null(.Call(VorlentRBridge:::C_ReadVorlentNext, path))) NULL
  expect_identical(openCount(), before, info = "the finished reader closed its descriptor")
})

test_that("field names reach R in UTF-8, whatever their characters", {
  names <- c("Gr\u00f6\u00dfe", "\u03b2\u03ae\u03c4\u03b1", "\u65e5\u672c")
  fields <- lapply(names, fld, type = "Int32")
  df <- withInput(streamBytes(fields, list(list(1L, 2L, 3L))), read.Vorlent(1))
  expect_identical(names(df), names)
  # Beyond the 16-bit units too (as.data.frame's name rules would change such a
  # name in the frame; the metadata keeps it).
  fields[[4]] <- fld("\u65e5\U0001F600", "Int32")
  meta <- withInput(streamBytes(fields, list()), read.VorlentMetaInfo(1))
  expect_identical(meta$Name, c(names, "\u65e5\U0001F600"))
  expect_identical(Encoding(meta$Name[-1]), rep("UTF-8", 3))
})

test_that("a factor code that is no level fails the read, never makes a broken factor", {
  fields <- list(fld("f", "Int32"), fld("n", "Int32"))
  cases <- list(
    list(levels = c("a", "b"), code = 0L, why = "code 0"),
    list(levels = c("a", "b"), code = -1L, why = "negative code"),
    list(levels = c("a", "b"), code = 3L, why = "code above the level count"),
    list(levels = character(0), code = 1L, why = "a code where there are no levels"),
    list(levels = c("a", "b"), code = -2147483648, why = "the code that R's NA integer is"))
  for (case in cases) {
    rows <- list(list(NULL, 1L), list(NULL, 2L), list(case$code, 3L))
    bytes <- streamBytes(fields, rows, blocks = list(factorBlock("f", 12, 10, case$levels)))
    message <- sprintf("The field \"f\" holds the factor code %s, which is not one of its %d levels.",
                       format(case$code, scientific = FALSE), length(case$levels))
    path <- writeStream(bytes)
    out <- capture.output(r <- .Call(VorlentRBridge:::C_ReadVQDBStreaming, path))
    expect_identical(r, FALSE, info = case$why)
    expect_identical(out, c("Caught an Error in ReadVQDBStreaming function", message),
                     info = case$why)
    out <- capture.output(r <- .Call(VorlentRBridge:::C_ReadVorlentFirst, path, 2))
    expect_identical(r[[1]]$n, 1:2, info = paste(case$why, "- the chunk before is good"))
    out <- capture.output(r <- .Call(VorlentRBridge:::C_ReadVorlentNext, path))
    expect_identical(r, FALSE, info = paste(case$why, "- chunked"))
    expect_identical(out[[2]], message, info = case$why)
    unlink(path)
  }
  good <- streamBytes(fields, list(list(2L, 1L), list(NULL, 2L)),
                      blocks = list(factorBlock("f", 12, 10, c("a", "b"))))
  df <- withInput(good, read.Vorlent(1))
  expect_identical(as.character(df$f), c("b", NA), info = "codes 1 to L and NA are good")
})

test_that("an Int32 field that holds -2147483648 reaches R as doubles, the value kept", {
  # R's NA integer is -2147483648: as an integer the value would read as NA.
  least <- -2147483648
  fields <- list(fld("i", "Int32"), fld("s", "Int16"))
  rows <- list(list(1L, 1L), list(NULL, NULL), list(least, 2L), list(2147483647L, 3L))
  df <- withInput(streamBytes(fields, rows), read.Vorlent(1))
  expect_identical(df$i, c(1, NA, least, 2147483647))
  expect_identical(df$s, c(1L, NA, 2L, 3L), info = "a column without it stays integer")
  first <- withInput(streamBytes(fields[1], list(list(least), list(NULL), list(5L))),
                     read.Vorlent(1))
  expect_identical(first$i, c(least, NA, 5), info = "the value in the first row")
  cases <- list(
    list(chunk = 2, got = list(c(1L, NA), c(least, 2147483647)), why = "in the second chunk"),
    list(chunk = 1, got = list(1L, NA_integer_, least, 2147483647),
         why = "the chunks after the one that holds it are doubles too"))
  for (case in cases) {
    got <- withInput(streamBytes(fields, rows), {
      chunks <- list()
      repeat {
        chunk <- read.VorlentChunk(1, case$chunk)
        if (is.null(chunk)) break
        chunks[[length(chunks) + 1L]] <- chunk$i
      }
      chunks
    })
    expect_identical(got, case$got, info = case$why)
  }
})

test_that("the library exports its entry points and registries under their own names", {
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "no nm")
  lib <- getLoadedDLLs()[["VorlentRBridge"]][["path"]]
  symbols <- system2(nm, c("-D", "--defined-only", shQuote(lib)), stdout = TRUE)
  names <- sub("^.* ", "", symbols)
  for (name in c("ReadVorlentFirst", "ReadVorlentNext", "ReadVQDBStreaming", "ReadVQDBMetaInfo",
                 "WriteVQDBStreaming", "R_init_VorlentRBridge", "g_mapChunkedReads",
                 "g_mapStreamingWrites")) {
    expect_true(name %in% names, info = name)
  }
})

test_that("chunks that end inside the read-ahead continue where they ended", {
  fields <- list(fld("k", "Int32"), fld("t", "V_String", 200))
  rows <- lapply(1:3000, function(k) list(k, strrep(letters[k %% 26 + 1], k %% 80)))
  bytes <- streamBytes(fields, rows)
  expect_gt(length(bytes), 2 * 65536)
  whole <- withInput(bytes, read.Vorlent(1))
  withInput(bytes, {
    parts <- list()
    repeat {
      chunk <- read.VorlentChunk(1, 777)
      if (is.null(chunk)) break
      parts[[length(parts) + 1L]] <- chunk
    }
    expect_identical(vapply(parts, nrow, 0L), c(777L, 777L, 777L, 669L))
    expect_identical(do.call(rbind, parts), whole)
  })
  expect_identical(whole$k, 1:3000)
  expect_identical(whole$t, vapply(rows, `[[`, "", 2))
})

test_that("a stream fed to a FIFO a few bytes at a time reads as from a file", {
  skip_on_os("windows")
  skip_if(!nzchar(Sys.which("mkfifo")), "no mkfifo")
  bytes <- streamBytes(tenFields, lapply(1:40, function(k) list(k, paste0("row ", k))))
  source <- writeStream(bytes)
  fifo <- tempfile("fifo")
  on.exit(unlink(c(source, fifo)))
  expect_identical(system2("mkfifo", fifo), 0L)
  # A writer of its own, seven bytes at a time with a pause after each piece.
  feeder <- sprintf(paste(
    "b <- readBin('%s', 'raw', %d); con <- file('%s', 'wb', raw = TRUE);",
    "for (at in seq(1, length(b), by = 7)) {",
    "writeBin(b[at:min(at + 6, length(b))], con); flush(con); Sys.sleep(0.002) };",
    "close(con)"), source, length(bytes), fifo)
  system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(feeder)), wait = FALSE)
  chunks <- list()
  withTool(list(VorlentInputs = list(`#1` = fifo)), {
    repeat {
      chunk <- read.VorlentChunk(1, 7)
      if (is.null(chunk)) break
      chunks[[length(chunks) + 1L]] <- chunk
    }
  })
  expect_identical(do.call(rbind, chunks), withInput(bytes, read.Vorlent(1)))
})
