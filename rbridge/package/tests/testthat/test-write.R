# Writing chunks from R, parsed back byte by byte by the helpers.

wfld <- function(name, type, size = NULL, source = "R-DATA:") fld(name, type, size, source)

test_that("a chunk written from a data frame is exactly the expected bytes", {
  df <- data.frame(x = c(1.5, NA, NaN), b = c(TRUE, NA, FALSE), i = c(1L, NA, -7L),
                   s = c("ab", NA, "h\u00e9"), d = as.Date(c("2024-01-31", "2000-02-29", "1970-01-01")),
                   stringsAsFactors = FALSE)
  out <- NULL
  bytes <- withOutput(out <- capture.output(write.Vorlent(df, 1)))
  expect_identical(out, "__VorlentDataRows 1 3")
  fields <- list(wfld("x", "Double"), wfld("b", "Bool"), wfld("i", "Int32"),
                 wfld("s", "V_WString", 1073741823), wfld("d", "Date"))
  # Wide fields take the UTF-8 bytes one byte per UTF-16 unit.
  wide <- function(s) as.vector(rbind(charToRaw(enc2utf8(s)), as.raw(0)))
  rows <- list(list(1.5, TRUE, 1L, wide("ab"), "2024-01-31"),
               list(NULL, NULL, NULL, NULL, "2000-02-29"),
               list(NULL, FALSE, -7L, wide("h\u00e9"), "1970-01-01"))
  expected <- c(wtext(layoutXml(fields)),
                unlist(lapply(rows, function(r) c(as.raw(4), encodeRecord(fields, r)))),
                as.raw(5))
  expect_identical(bytes, expected)
})

test_that("the source argument follows each field's marker", {
  df <- data.frame(n = 1:2)
  df$geo <- as.VorlentWKT(c("POINT (1 2)", "POINT (3 4)"))
  df$obj <- I(list(1, "a"))
  bytes <- withOutput(capture.output(write.Vorlent(df, 3, source = "My src")), n = 3)
  chunk <- parseChunks(bytes)[[1]]
  expect_identical(vapply(chunk$fields, `[[`, "", "type"), c("Int32", "V_String", "V_String"))
  expect_identical(vapply(chunk$fields, `[[`, "", "source"),
                   c("R-DATA:My src", "R-DATA:WKTMy src", "R-DATA:SERIALMy src"))
  expect_identical(chunk$fields[[2]]$size, 2147483647)
  expect_identical(length(chunk$records), 2L)
})

test_that("every call writes one chunk with its own layout; no rows is layout and end", {
  bytes <- withOutput({
    capture.output(write.Vorlent(data.frame(a = 1:3), 1))
    capture.output(write.Vorlent(data.frame(a = integer(0)), 1))
    capture.output(write.Vorlent(data.frame(a = 4:5), 1))
  })
  chunks <- parseChunks(bytes)
  expect_identical(vapply(chunks, function(c) length(c$records), 0L), c(3L, 0L, 2L))
  xml <- wtext(chunks[[2]]$xml)
  expect_identical(length(bytes), 3L * length(xml) + 5L * 6L + 3L,
                   info = "each chunk: layout, rows of tag and 5 bytes, end tag")
})

test_that("kinds are truncated and unknown kinds are plain values", {
  cases <- list(
    list(kind = 2.7, type = "V_String", source = "R-DATA:SERIAL"),
    list(kind = 3, type = "V_String", source = "R-DATA:WKT"),
    list(kind = 0, type = "V_WString", source = "R-DATA:"),
    list(kind = 4, type = "V_WString", source = "R-DATA:"),
    list(kind = 1, type = "V_WString", source = "R-DATA:"))
  for (case in cases) {
    path <- tempfile("kinds")
    ok <- .Call(VorlentRBridge:::C_WriteVQDBStreaming, list(s = c("a", "b")), "character",
                case$kind, path, "")
    chunk <- parseChunks(readBin(path, "raw", file.size(path)))[[1]]
    unlink(path)
    expect_true(ok, info = case$kind)
    expect_identical(chunk$fields[[1]]$type, case$type, info = case$kind)
    expect_identical(chunk$fields[[1]]$source, case$source, info = case$kind)
  }
})

test_that("an Int64 column truncates toward zero and keeps NaN null", {
  path <- tempfile("int64")
  on.exit(unlink(path))
  ok <- .Call(VorlentRBridge:::C_WriteVQDBStreaming, list(v = c(2.9, -2.9, NaN, 1e300)),
              "Int64", 1, path, "")
  expect_true(ok)
  chunk <- parseChunks(readBin(path, "raw", file.size(path)))[[1]]
  f <- list(wfld("v", "Int64"))
  expect_identical(chunk$records, list(encodeRecord(f, list(2)), encodeRecord(f, list(-2)),
                                       encodeRecord(f, list(NULL)), encodeRecord(f, list(NULL))))
})

test_that("bad calls are refused before anything is written", {
  cases <- list(
    list(data = list(a = 1:3, b = 1:2), types = c("integer", "integer"), kinds = c(1, 1),
         message = "column", why = "columns of different lengths"),
    list(data = list(a = 1:3, b = 1:3), types = "integer", kinds = c(1, 1),
         message = "type", why = "too few types"),
    list(data = list(a = 1:3), types = "integer", kinds = c(1, 1),
         message = "kind", why = "too many kinds"),
    list(data = list(), types = character(0), kinds = numeric(0),
         message = "column", why = "no columns"),
    list(data = list(a = 1:3), types = "Zed", kinds = 1,
         message = "Unknown field type", why = "unknown type name"),
    list(data = list(a = 1:3), types = "Character", kinds = 1,
         message = "Unknown field type", why = "type names are matched with case"),
    list(data = list(a = 1:3), types = "String", kinds = 1,
         message = "is 0 length", why = "String of no size"),
    list(data = list(a = list(1, 2, 3)), types = "integer", kinds = 1,
         message = "not compatible", why = "list as integer"),
    list(data = list(a = 1:3), types = "integer", kinds = "x",
         message = "not compatible", why = "kinds as text"),
    list(data = 1:3, types = "integer", kinds = 1,
         message = "names", why = "data without names"))
  for (case in cases) {
    path <- tempfile("refused")
    out <- capture.output(r <- .Call(VorlentRBridge:::C_WriteVQDBStreaming, case$data,
                                     case$types, case$kinds, path, ""))
    expect_identical(r, FALSE, info = case$why)
    expect_identical(out[[1]], "Caught an Error in WriteVQDBStreaming()", info = case$why)
    expect_true(grepl(case$message, out[[2]], fixed = TRUE), info = paste(case$why, out[[2]]))
    expect_false(file.exists(path), info = paste(case$why, "- nothing opened"))
  }
})

test_that("a first open that fails is tried again by the next call", {
  dir <- file.path(tempdir(), "later")
  path <- file.path(dir, "out")
  out <- capture.output(r <- .Call(VorlentRBridge:::C_WriteVQDBStreaming, list(a = 1L),
                                   "integer", 1, path, ""))
  expect_identical(r, FALSE)
  expect_identical(out[[2]], "Error in OpenForWrite: No such file or directory")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  expect_true(.Call(VorlentRBridge:::C_WriteVQDBStreaming, list(a = 1L), "integer", 1, path, ""))
  expect_identical(length(parseChunks(readBin(path, "raw", file.size(path)))[[1]]$records), 1L)
})

test_that("values the field refuses are set null and the chunk still ends", {
  path <- tempfile("partial")
  on.exit(unlink(path))
  # A string too long for its fixed field is cut by the field itself; a date
  # that is no date is set null. Neither may cut the chunk short.
  ok <- .Call(VorlentRBridge:::C_WriteVQDBStreaming, list(d = c("2024-01-31", "not a date")),
              "Date", 1, path, "")
  expect_true(ok)
  bytes <- readBin(path, "raw", file.size(path))
  expect_identical(tail(bytes, 1), as.raw(5))
  expect_identical(length(parseChunks(bytes)[[1]]$records), 2L)
})

test_that("every field type R carries comes back after a round trip", {
  latin1 <- "caf\xe9"
  Encoding(latin1) <- "latin1"
  df <- data.frame(
    lgl = c(TRUE, NA, FALSE),
    int = c(5L, NA, -2147483647L),
    dbl = c(0.1, NA, NaN),
    chr = c("plain", NA, "\u65e5\u672c \u00e9"),
    lat = c(latin1, "x", ""),
    fac = factor(c("lo", NA, "hi"), levels = c("lo", "hi")),
    day = as.Date(c("2024-02-29", NA, "1900-01-01")),
    when = as.POSIXct(c("2024-02-29 13:14:15", NA, "1999-12-31 23:59:59"), tz = "UTC"),
    stringsAsFactors = FALSE)
  df$geo <- as.VorlentWKT(c("POINT (1 2)", "LINESTRING (0 0, 1 1)", "POINT EMPTY"))
  df$obj <- I(list(list(a = 1), NULL, 1:3))
  bytes <- withOutput(capture.output(write.Vorlent(df, 1)))
  chunk <- parseChunks(bytes)[[1]]
  expect_identical(vapply(chunk$fields, `[[`, "", "type"),
                   c("Bool", "Int32", "Double", "V_WString", "V_WString", "V_WString", "Date",
                     "DateTime", "V_String", "V_String"))
  back <- withInput(chunkAsStream(chunk), {
    capture.output(got <- read.Vorlent(1))
    got
  })
  expect_identical(back$lgl, df$lgl)
  expect_identical(back$int, df$int)
  expect_identical(back$dbl, c(0.1, NA, NA), info = "NaN travels as null")
  expect_identical(back$chr, c("plain", "", "\u65e5\u672c \u00e9"), info = "null text reads as empty")
  expect_identical(back$lat, c("caf\u00e9", "x", ""))
  expect_identical(back$fac, c("lo", "", "hi"), info = "a factor travels as its labels")
  expect_identical(back$day, c("2024-02-29", "", "1900-01-01"))
  expect_identical(back$when, c("2024-02-29 13:14:15", "", "1999-12-31 23:59:59"))
  expect_s3_class(back$geo, "VorlentWKT")
  expect_identical(as.character(unclass(back$geo)), as.character(unclass(df$geo)))
  expect_identical(back$obj[[1]], list(a = 1))
  expect_null(back$obj[[2]])
  expect_identical(back$obj[[3]], 1:3)
  again <- withOutput(capture.output(write.Vorlent(back[, c("geo", "obj")], 2)), n = 2)
  sources <- vapply(parseChunks(again)[[1]]$fields, `[[`, "", "source")
  expect_identical(sources, c("R-DATA:WKT", "R-DATA:SERIAL"),
                   info = "what was read as WKT and objects is written as such again")
})

test_that("columns of unequal length are refused in R before the marker", {
  out <- capture.output(expect_error(
    withOutput(write.Vorlent(list(a = 1:2, b = 1:3), 1)), "same number of rows"))
  expect_identical(out, character(0))
})

test_that("a factor goes out as its codes or its labels, as its type name says", {
  f <- factor(c("b", "a", NA), levels = c("b", "a"))
  cases <- list(
    list(type = "integer", field = wfld("f", "Int32"), values = list(1L, 2L, NULL)),
    list(type = "factor", field = wfld("f", "V_WString", 1073741823),
         values = list(as.raw(c(0x62, 0)), as.raw(c(0x61, 0)), NULL)),
    list(type = "character", field = wfld("f", "V_WString", 1073741823),
         values = list(as.raw(c(0x62, 0)), as.raw(c(0x61, 0)), NULL)))
  for (case in cases) {
    path <- tempfile("factor")
    expect_true(.Call(VorlentRBridge:::C_WriteVQDBStreaming, list(f = f), case$type, 1, path, ""))
    chunk <- parseChunks(readBin(path, "raw", file.size(path)))[[1]]
    unlink(path)
    expect_identical(chunk$records, lapply(case$values, function(v) encodeRecord(list(case$field), list(v))),
                     info = case$type)
  }
})

test_that("a text that cannot become UTF-8 fails the write before any byte of the chunk", {
  bad <- c("a", "b\xff", "c")
  Encoding(bad) <- c("unknown", "bytes", "unknown")
  df <- data.frame(n = 1:3, s = bad, stringsAsFactors = FALSE)
  out <- NULL
  bytes <- withOutput(out <- capture.output(
    expect_error(write.Vorlent(df, 1), "Column \"s\" holds a text of R's \"bytes\" encoding")))
  expect_identical(out, character(0), info = "refused before the rows are announced")
  expect_identical(bytes, raw(0), info = "no part of the chunk went out")
  f <- factor(c(1L, 2L, 1L), levels = 1:2, labels = bad[1:2])
  bytes <- withOutput(capture.output(expect_error(write.Vorlent(data.frame(f = f), 1), "bytes")))
  expect_identical(bytes, raw(0), info = "a factor's levels are texts too")
  path <- tempfile("bytes")
  on.exit(unlink(path))
  msg <- capture.output(r <- .Call(VorlentRBridge:::C_WriteVQDBStreaming, list(s = bad),
                                   "character", 1, path, ""))
  expect_identical(r, FALSE)
  expect_identical(msg[[2]],
                   "Column \"s\": Row 2 holds a text of R's \"bytes\" encoding, which has no UTF-8 form.")
  expect_false(file.exists(path) && file.size(path) > 0)
})

test_that("a classed double column is written as its class's as.double, never its bits", {
  registerS3method("as.double", "vorlentTenths", function(x, ...) unclass(x) / 10)
  tenths <- structure(c(15, NA, -25), class = "vorlentTenths")
  f <- list(wfld("v", "Double"))
  expected <- list(encodeRecord(f, list(1.5)), encodeRecord(f, list(NULL)),
                   encodeRecord(f, list(-2.5)))
  df <- data.frame(v = 1:3)
  df$v <- tenths
  bytes <- withOutput(capture.output(write.Vorlent(df, 1)))
  expect_identical(parseChunks(bytes)[[1]]$records, expected, info = "through write.Vorlent")
  path <- tempfile("classed")
  on.exit(unlink(path))
  expect_true(.Call(VorlentRBridge:::C_WriteVQDBStreaming, list(v = tenths), "numeric", 1, path, ""))
  expect_identical(parseChunks(readBin(path, "raw", file.size(path)))[[1]]$records, expected,
                   info = "through the entry point itself")
  # bit64's integer64 keeps an int64's bits in a double: 1 is 4.94e-324 read as a double.
  big <- structure(readBin(writeBin(c(1L, 0L, 7L, 0L), raw()), "double", 2), class = "integer64")
  if (requireNamespace("bit64", quietly = TRUE)) {
    df <- data.frame(b = 1:2)
    df$b <- big
    chunk <- parseChunks(withOutput(capture.output(write.Vorlent(df, 1))))[[1]]
    expect_identical(chunk$records, list(encodeRecord(list(wfld("b", "Double")), list(1)),
                                         encodeRecord(list(wfld("b", "Double")), list(7))))
  } else {
    df <- data.frame(b = 1:2)
    df$b <- big
    bytes <- withOutput(expect_error(capture.output(write.Vorlent(df, 1)), "needs the package bit64"))
    expect_identical(bytes, raw(0))
  }
})

test_that("data frame and matrix columns travel one row per record and come back", {
  df <- data.frame(id = 1:3)
  df$inner <- data.frame(a = c(1.5, 2.5, 3.5), b = c("x", "y", "z"), stringsAsFactors = FALSE)
  df$m <- matrix(1:6, nrow = 3, dimnames = list(NULL, c("p", "q")))
  chunk <- parseChunks(withOutput(capture.output(write.Vorlent(df, 1))))[[1]]
  expect_identical(length(chunk$records), 3L)
  expect_identical(vapply(chunk$fields, `[[`, "", "source"),
                   c("R-DATA:", "R-DATA:SERIAL", "R-DATA:SERIAL"))
  back <- withInput(chunkAsStream(chunk), {
    capture.output(got <- read.Vorlent(1))
    got
  })
  expect_identical(back$id, 1:3)
  expect_identical(back$inner, df$inner, info = "row i of the inner frame is record i")
  expect_identical(back$m, df$m, info = "row i of the matrix is record i")
  # Objects that are no rows of one frame stay a list of objects.
  mixed <- data.frame(id = 1:2)
  mixed$o <- I(list(data.frame(a = 1), 2))
  again <- withInput(chunkAsStream(parseChunks(withOutput(capture.output(write.Vorlent(mixed, 1))))[[1]]), {
    capture.output(got <- read.Vorlent(1))
    got
  })
  expect_s3_class(again$o, "VorlentSerial")
  expect_identical(again$o[[2]], 2)
})

test_that("field names are written as their characters, not their UTF-8 bytes", {
  df <- data.frame(1L, 2L, 3L)
  latin1 <- "caf\xe9"
  Encoding(latin1) <- "latin1"
  names(df) <- c("gr\u00f6\u00dfe", "\u03b2\u03ae\u03c4\u03b1", latin1)
  chunk <- parseChunks(withOutput(capture.output(write.Vorlent(df, 1))))[[1]]
  expect_identical(vapply(chunk$fields, `[[`, "", "name"),
                   c("gr\u00f6\u00dfe", "\u03b2\u03ae\u03c4\u03b1", "caf\u00e9"))
  back <- withInput(chunkAsStream(chunk), read.Vorlent(1))
  expect_identical(names(back), c("gr\u00f6\u00dfe", "\u03b2\u03ae\u03c4\u03b1", "caf\u00e9"))
  # Bytes that are not UTF-8 keep the one-unit-per-byte rule.
  odd <- "a\xffb"
  Encoding(odd) <- "bytes"
  path <- tempfile("names")
  on.exit(unlink(path))
  expect_true(.Call(VorlentRBridge:::C_WriteVQDBStreaming, structure(list(1L), names = odd),
                    "integer", 1, path, ""))
  xml <- parseChunks(readBin(path, "raw", file.size(path)))[[1]]$xml
  expect_identical(parseFields(xml)[[1]]$name, "a\u00ffb")
})

test_that("a factor's labels are written exactly as its text would be", {
  latin1 <- "caf\xe9"
  Encoding(latin1) <- "latin1"
  levels <- c("", "x", "h\u00e9", "\u65e5\u672c", latin1)
  codes <- c(2L, 1L, NA, 3L, 4L, 5L, 2L)
  f <- factor(levels[codes], levels = levels)
  cases <- list(list(column = f, why = "factor"),
                list(column = factor(levels[codes], levels = levels, ordered = TRUE),
                     why = "ordered factor"))
  for (type in c("factor", "character", "V_String")) {
    text <- tempfile("text")
    kind <- if (type == "V_String") 3 else 1
    t <- if (type == "V_String") "character" else type
    expect_true(.Call(VorlentRBridge:::C_WriteVQDBStreaming, list(f = as.character(f)), t, kind,
                      text, ""))
    want <- readBin(text, "raw", file.size(text))
    unlink(text)
    for (case in cases) {
      path <- tempfile("factor")
      expect_true(.Call(VorlentRBridge:::C_WriteVQDBStreaming, list(f = case$column), t, kind,
                        path, ""))
      expect_identical(readBin(path, "raw", file.size(path)), want, info = paste(case$why, type))
      unlink(path)
    }
  }
  # A factor of a class of its own is written as its as.character says.
  registerS3method("as.character", "vorlentShout", function(x, ...) toupper(levels(x)[x]))
  shout <- structure(f, class = c("vorlentShout", "factor"))
  path <- tempfile("shout")
  on.exit(unlink(path))
  expect_true(.Call(VorlentRBridge:::C_WriteVQDBStreaming, list(f = shout), "factor", 1, path, ""))
  back <- withInput(chunkAsStream(parseChunks(readBin(path, "raw", file.size(path)))[[1]]),
                    read.Vorlent(1))
  expect_identical(back$f, c("X", "", "", "H\u00c9", "\u65e5\u672c", "CAF\u00c9", "X"))
})

test_that("two outputs written in turn each get their own whole chunks", {
  frame <- function(round, n) data.frame(k = seq_len(n) + round * 10000L,
                                         s = sprintf("round %d row %d", round, seq_len(n)),
                                         stringsAsFactors = FALSE)
  paths <- c(tempfile("one"), tempfile("two"))
  on.exit(unlink(paths))
  withTool(list(VorlentOutput1 = paths[[1]], VorlentOutput2 = paths[[2]]), {
    for (round in 1:3) {
      capture.output(write.Vorlent(frame(round, 4000), 1))
      capture.output(write.Vorlent(frame(round + 100, 3), 2))
    }
  })
  for (k in 1:2) {
    chunks <- parseChunks(readBin(paths[[k]], "raw", file.size(paths[[k]])))
    expect_identical(length(chunks), 3L)
    for (round in 1:3) {
      want <- if (k == 1) frame(round, 4000) else frame(round + 100, 3)
      back <- withInput(chunkAsStream(chunks[[round]]), read.Vorlent(1))
      expect_identical(back, want, info = paste("output", k, "round", round))
    }
  }
})

test_that("a reader that goes away in the middle of a chunk fails the write, and R goes on", {
  skip_on_os("windows")
  skip_if(!nzchar(Sys.which("mkfifo")) || !nzchar(Sys.which("head")), "no mkfifo or head")
  fifo <- tempfile("gone")
  on.exit(unlink(fifo))
  expect_identical(system2("mkfifo", fifo), 0L)
  # The reader takes 100,000 bytes of the chunk and goes away.
  system2("sh", c("-c", shQuote(sprintf("head -c 100000 < '%s' > /dev/null", fifo))), wait = FALSE)
  big <- data.frame(k = 1:200000, s = sprintf("text of row %d", 1:200000),
                    stringsAsFactors = FALSE)
  result <- NULL
  out <- withTool(list(VorlentOutput4 = fifo), capture.output(
    result <- tryCatch(write.Vorlent(big, 4), error = conditionMessage)))
  expect_match(result, "Writing to output 4 failed")
  expect_identical(out, c("__VorlentDataRows 4 200000", "Caught an Error in WriteVQDBStreaming()",
                          "Error in Write: Broken pipe"))
})

test_that("objects in fields keep every double to the bit, and the old text form still reads", {
  bits <- function(x) writeBin(as.vector(x), raw(), endian = "little")
  doubles <- c(0.1 + 0.2, 1 / 3, .Machine$double.xmin, 5e-324, 2.5e-320, -0, NaN, Inf, -Inf,
               NA, pi * 1e300, -.Machine$double.xmax)
  # A formula of its own small environment: the fit is all that travels.
  fit <- local(lm(mpg ~ wt + hp + qsec + factor(cyl), data = datasets::mtcars))
  df <- data.frame(id = 1:2)
  df$obj <- I(list(doubles, fit))
  df$m <- matrix(c(1 / 3, -0, 0.1 + 0.2, 5e-324), nrow = 2)
  df$inner <- data.frame(x = c(2 / 3, 1e-310))
  df$z <- complex(real = c(0.1 + 0.2, -0), imaginary = c(1 / 3, 5e-324))
  chunk <- parseChunks(withOutput(capture.output(write.Vorlent(df, 1))))[[1]]
  back <- withInput(chunkAsStream(chunk), {
    capture.output(got <- read.Vorlent(1))
    got
  })
  expect_identical(bits(back$obj[[1]]), bits(doubles), info = "-0, NA and NaN keep their bits")
  expect_identical(bits(coef(back$obj[[2]])), bits(coef(fit)))
  expect_identical(bits(predict(back$obj[[2]], datasets::mtcars)),
                   bits(predict(fit, datasets::mtcars)))
  expect_identical(bits(back$m), bits(df$m))
  expect_identical(bits(back$inner$x), bits(df$inner$x))
  z <- unlist(back$z)
  expect_identical(bits(c(Re(z), Im(z))), bits(c(Re(df$z), Im(df$z))), info = "complex columns")

  # A value stored in the earlier text form (16 digits) reads as it was stored.
  old <- rawToChar(serialize(list(v = 0.1 + 0.2), NULL, ascii = TRUE))
  fields <- list(fld("obj", "V_String", 1000, "R-DATA:SERIAL"))
  read <- withInput(streamBytes(fields, list(list(old))), read.Vorlent(1))
  expect_identical(read$obj[[1]], unserialize(charToRaw(old)))
  expect_equal(read$obj[[1]]$v, 0.3)
})

test_that("a column whose conversion gives another number of values than its rows is refused", {
  # Classes whose own methods give one value for any number of rows.
  registerS3method("as.character", "oneLabel", function(x, ...) "only", envir = globalenv())
  registerS3method("format", "oneDay", function(x, ...) "2024-01-01", envir = globalenv())
  f <- structure(c(1L, 2L, 1L), levels = c("a", "b"), class = c("oneLabel", "factor"))
  d <- structure(as.Date(c("2024-01-01", "2024-01-02", "2024-01-03")),
                 class = c("oneDay", "Date"))
  frame <- function(...) {
    df <- data.frame(id = 1:3)
    cols <- list(...)
    for (n in names(cols)) df[[n]] <- cols[[n]]
    df
  }
  cases <- list(
    list(data = frame(f = f), column = "f", why = "a factor's labels in a data frame"),
    list(data = list(f = f), column = "f", why = "a list of that column alone"),
    list(data = list(id = 1:3, f = f), column = "f", why = "a list of columns"),
    list(data = list(d = d), column = "d", why = "a date's text"))
  for (case in cases) {
    out <- NULL
    bytes <- withOutput(expect_error(out <- capture.output(write.Vorlent(case$data, 1)),
                                     paste0("Column \"", case$column,
                                            "\" has 3 rows, but its conversion gives 1."),
                                     fixed = TRUE, info = case$why))
    expect_null(out, info = paste(case$why, "- no rows announced"))
    expect_identical(bytes, raw(0), info = paste(case$why, "- no chunk"))
  }
  # The bridge refuses such a column by itself, before any byte.
  for (data in list(list(f = f), list(id = 1:3, f = f))) {
    path <- tempfile("short")
    types <- c(id = "integer", f = "factor")[names(data)]
    out <- capture.output(r <- .Call(VorlentRBridge:::C_WriteVQDBStreaming, data,
                                     unname(types), rep(1, length(data)), path, ""))
    expect_identical(r, FALSE)
    expect_identical(out, c("Caught an Error in WriteVQDBStreaming()",
                            "Column \"f\" has 3 rows, but its conversion gives 1."))
    expect_false(file.exists(path))
  }
})

# The warnings a call gives, in order, and what it returned.
warningsOf <- function(code) {
  texts <- character(0)
  withCallingHandlers(code, warning = function(w) {
    texts <<- c(texts, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  texts
}

test_that("values their fields cannot hold are written null with the record library's warnings", {
  df <- data.frame(id = 1:5)
  df$d <- as.Date(c("0001-01-01", "1399-12-31", "1400-01-01", "9999-12-31", NA))
  df$d[[5]] <- as.Date("9999-12-31") + 1
  df$t <- as.POSIXct(c("0001-01-01 10:00:00", rep("2024-01-01 00:00:00", 3), NA), tz = "UTC")
  out <- NULL
  texts <- NULL
  bytes <- withOutput(texts <- warningsOf(out <- capture.output(write.Vorlent(df, 1))))
  expect_identical(out, "__VorlentDataRows 1 5", info = "the warnings follow the chunk")
  expect_identical(texts, c("d: \"1-01-01\" is not a valid Date",
                            "t: \"1-01-01 10:00:00\" is not a valid DateTime",
                            "d: \"1399-12-31\" is not a valid Date",
                            "d: \"10000-01-01\" is not a valid Date"))
  # Every row is written; the values that do not fit are null (the null byte
  # after each field's text: Int32 5 bytes, Date 10 + 1, DateTime 19 + 1).
  chunk <- parseChunks(bytes)[[1]]
  expect_identical(length(chunk$records), 5L)
  expect_identical(vapply(chunk$records, function(r) as.integer(r[[16]]), 0L),
                   c(1L, 1L, 0L, 0L, 1L))
  expect_identical(vapply(chunk$records, function(r) as.integer(r[[36]]), 0L),
                   c(1L, 0L, 0L, 0L, 1L))
  back <- withInput(chunkAsStream(chunk), read.Vorlent(1))
  expect_identical(back$d[3:4], c("1400-01-01", "9999-12-31"))
  expect_identical(warningsOf(withOutput(capture.output(write.Vorlent(df[3:4, ], 1)))),
                   character(0), info = "values that fit give no warning")
})

test_that("the tool's conversion limit caps each field's warnings with the limit message", {
  df <- data.frame(d = as.Date(rep("1000-06-01", 4)), e = as.Date(c("1-01-01", rep(NA, 3))))
  # Rows are written in turn, each row's fields in turn.
  d <- "d: \"1000-06-01\" is not a valid Date"
  e <- "e: \"1-01-01\" is not a valid Date"
  every <- c(d, e, d, d, d)
  cases <- list(list(limit = NULL, texts = every, why = "no limit from the tool"),
                list(limit = 0, texts = every, why = "0 is no limit"),
                list(limit = -3L, texts = every, why = "nor is a negative number"),
                list(limit = NA_real_, texts = every, why = "NA is no limit"),
                list(limit = "2", texts = every, why = "a text is no limit"),
                list(limit = 2, texts = c(d, e, d, "d: Field Conversion Error Limit Reached"),
                     why = "two, then the limit message"),
                list(limit = 1L, texts = c(d, "d: Field Conversion Error Limit Reached", e,
                                           "e: Field Conversion Error Limit Reached"),
                     why = "each field reaches its own limit"))
  for (case in cases) {
    texts <- withTool(list(VorlentConvErrorLimit = case$limit),
                      warningsOf(withOutput(capture.output(write.Vorlent(df, 1)))))
    expect_identical(texts, case$texts, info = case$why)
  }
})

test_that("a number beyond the Int64 range is written null with the record library's warning", {
  path <- tempfile("int64")
  on.exit(unlink(path))
  ok <- .Call(VorlentRBridge:::C_WriteVQDBStreaming, list(v = c(1e20, -2^63, -Inf, 2^63, 7)),
              "Int64", 1, path, "")
  expect_true(ok)
  expect_identical(attr(ok, "warnings"),
                   c("v: 100000000000000000000 does not fit in the type Int64",
                     "v: -inf does not fit in the type Int64",
                     "v: 9223372036854775808 does not fit in the type Int64"))
  chunk <- parseChunks(readBin(path, "raw", file.size(path)))[[1]]
  f <- list(wfld("v", "Int64"))
  expect_identical(chunk$records[c(1, 3:5)],
                   list(encodeRecord(f, list(NULL)), encodeRecord(f, list(NULL)),
                        encodeRecord(f, list(NULL)), encodeRecord(f, list(7))))
  expect_identical(chunk$records[[2]], c(as.raw(c(rep(0, 7), 0x80)), as.raw(0)),
                   info = "-2^63 fits")
})

# n dates before 1400, and the record library's words for them when a field
# of that name gets them and the limit is limit (0: none).
badDates <- function(n) as.Date(sprintf("%04d-01-01", 1000 + seq_len(n)))
conversionTexts <- function(n, limit, field = "d") {
  texts <- sprintf("%s: \"%04d-01-01\" is not a valid Date", field, 1000 + seq_len(n))
  if (limit < 1 || n < limit) return(texts)
  c(texts[seq_len(limit)], paste0(field, ": Field Conversion Error Limit Reached"))
}

test_that("conversion warnings are of their own class, so that a script can catch or muffle them", {
  df <- data.frame(d = badDates(3))
  seen <- list()
  withOutput(capture.output(withCallingHandlers(write.Vorlent(df, 1), warning = function(w) {
    seen[[length(seen) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })))
  expect_identical(lapply(seen, class),
                   rep(list(c("VorlentConversionWarning", "warning", "condition")), 3L))
  expect_identical(vapply(seen, conditionMessage, ""), conversionTexts(3, 0))
  expect_true(all(vapply(seen, function(w) is.null(conditionCall(w)), TRUE)))

  expect_identical(warningsOf(withOutput(capture.output(suppressWarnings(write.Vorlent(df, 1))))),
                   character(0), info = "suppressWarnings muffles them")
  caught <- NULL
  bytes <- withOutput(capture.output(
    caught <- tryCatch(write.Vorlent(df, 1), VorlentConversionWarning = conditionMessage)))
  expect_identical(caught, conversionTexts(3, 0)[[1]], info = "tryCatch takes the first")
  expect_identical(length(parseChunks(bytes)[[1]]$records), 3L,
                   info = "after the whole chunk was written")

  # Not at the top level (here, inside a test), loading leaves them R's.
  loadVorlentRPackages()
  out <- NULL
  texts <- warningsOf(withOutput(out <- capture.output(write.Vorlent(df, 1))))
  expect_identical(texts, conversionTexts(3, 0))
  expect_identical(out, "__VorlentDataRows 1 3")
})

# The console of an R session that loads the package at the top level, as
# the tool's script does, writes output 1 to a file and runs the lines.
conversionConsole <- function(lines) {
  output <- tempfile("out")
  on.exit(unlink(output))
  toolConsole(c("loadVorlentRPackages()", sprintf("VorlentOutput1 <- '%s'", output),
                "bad <- function(n) as.Date(sprintf('%04d-01-01', 1000 + seq_len(n)))",
                lines))$lines
}
warningMarker <- function(texts) paste0("__VorlentMessage ", texts, ";:;2 1 0")

test_that("in the tool every conversion warning of a write is one warning message of the tool", {
  for (limit in c(0, 3, 10)) {
    lines <- conversionConsole(c(sprintf("VorlentConvErrorLimit <- %d", limit),
                           "for (n in c(1, 5, 15)) write.Vorlent(data.frame(d = bad(n)), 1)"))
    want <- unlist(lapply(c(1, 5, 15), function(n) {
      c(paste("__VorlentDataRows 1", n), warningMarker(conversionTexts(n, limit)))
    }))
    expect_identical(lines, want, info = paste("limit", limit))
  }
})

test_that("in the tool a script's own handlers and warning options still come first", {
  cases <- list(
    list(why = "suppressWarnings muffles them",
         code = "suppressWarnings(write.Vorlent(data.frame(d = bad(2)), 1))",
         want = "__VorlentDataRows 1 2"),
    list(why = "a calling handler sees each first, then the tool gets it",
         code = c("withCallingHandlers(write.Vorlent(data.frame(d = bad(2)), 1),",
                  "  VorlentConversionWarning = function(w)",
                  "    cat('seen', conditionMessage(w), '\\n'))"),
         want = c("__VorlentDataRows 1 2", paste("seen", conversionTexts(1, 0), ""),
                  warningMarker(conversionTexts(1, 0)), paste("seen", conversionTexts(2, 0)[2], ""),
                  warningMarker(conversionTexts(2, 0)[2]))),
    list(why = "tryCatch takes the first and ends the call",
         code = c("tryCatch(write.Vorlent(data.frame(d = bad(2)), 1),",
                  "  warning = function(w) cat('caught', conditionMessage(w), '\\n'))"),
         want = c("__VorlentDataRows 1 2", paste("caught", conversionTexts(1, 0), ""))),
    list(why = "warn below 0 shows none",
         code = c("options(warn = -1)", "write.Vorlent(data.frame(d = bad(2)), 1)"),
         want = "__VorlentDataRows 1 2"),
    list(why = "warn 2 makes the first one an error",
         code = c("options(warn = 2)", "write.Vorlent(data.frame(d = bad(2)), 1)"),
         want = c("__VorlentDataRows 1 2",
                  paste("Error: (converted from warning)", conversionTexts(1, 0)),
                  "Execution halted")),
    list(why = "loading twice sends each once, and other warnings stay R's",
         code = c("loadVorlentRPackages()", "write.Vorlent(data.frame(d = bad(1)), 1)",
                  "warning('own', call. = FALSE)"),
         want = c("__VorlentDataRows 1 1", warningMarker(conversionTexts(1, 0)),
                  "Warning message:", "own ")),
    list(why = "the tool fills @1-style placeholders: an @ goes doubled",
         code = c("df <- data.frame(bad(1))", "names(df) <- 't@1\\u00e9'", "write.Vorlent(df, 1)"),
         want = c("__VorlentDataRows 1 1",
                  warningMarker(conversionTexts(1, 0, field = "t@@1\u00e9")))))
  for (case in cases) {
    expect_identical(conversionConsole(case$code), case$want, info = case$why)
  }
})
