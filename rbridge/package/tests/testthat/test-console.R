# The console lines a script prints for the tool.

test_that("marker printers write the lines the tool reads", {
  cases <- list(
    list(call = quote(VorlentProgress(0.25)), line = "__VorlentProgress 0.25"),
    list(call = quote(VorlentProgress(1)), line = "__VorlentProgress 1"),
    list(call = quote(VorlentMessage("half done")), line = "__VorlentMessage half done;:;1 1 0"),
    list(call = quote(VorlentMessage("careful", type = 2, priority = 3, flag = 1)),
         line = "__VorlentMessage careful;:;2 3 1"),
    list(call = quote(VorlentMessage("a;:;b\nc")), line = "__VorlentMessage a;: ;b c;:;1 1 0"),
    list(call = quote(VorlentMessage("caf\u00e9")), line = "__VorlentMessage caf\xc3\xa9;:;1 1 0"),
    list(call = quote(VorlentMessage("a\u65e5b\U0001F600c")),
         line = "__VorlentMessage a\xe6\x97\xa5b\xf0\x9f\x98\x80c;:;1 1 0"),
    list(call = quote(VorlentMessage(iconv("caf\u00e9", "UTF-8", "latin1"))),
         line = "__VorlentMessage caf\xc3\xa9;:;1 1 0"),
    list(call = quote(VorlentStop("\u65e5 \u00e9")), line = "__VorlentStop \xe6\x97\xa5 \xc3\xa9"),
    list(call = quote(VorlentStop("no more")), line = "__VorlentStop no more"),
    list(call = quote(VorlentAddFieldMetainfo(2, "x", "numeric")),
         line = "__VorlentAddFieldMetainfo\a2\ax\anumeric\a-1\a-1"),
    list(call = quote(VorlentAddFieldMetainfo(1, "amt", "FixedDecimal", 19, 2, "src", "money")),
         line = "__VorlentAddFieldMetainfo\a1\aamt\aFixedDecimal\a19\a2\asrc\amoney"),
    list(call = quote(VorlentAddFieldMetainfo(1, "g", "SpatialObj", description = "shape")),
         line = "__VorlentAddFieldMetainfo\a1\ag\aSpatialObj\a-1\a-1\aR-DATA:WKT\ashape"),
    list(call = quote(VorlentAddFieldMetainfo(1, "x", "numeric", -1, -1, "s\a1", "d\a2")),
         line = "__VorlentAddFieldMetainfo\a1\ax\anumeric\a-1\a-1\as 1\ad 2"),
    list(call = quote(VorlentGraphMetainfo(3)), line = "__VorlentGraphMetainfo\a3"))
  for (case in cases) {
    out <- capture.output(tryCatch(eval(case$call), VorlentStop = function(e) invisible(NULL)))
    expect_identical(charToRaw(paste(out, collapse = "\n")), charToRaw(case$line),
                     info = deparse(case$call))
  }
})

test_that("a stop ends the script with an error of its own class", {
  out <- NULL
  err <- tryCatch({
    out <- capture.output(VorlentStop(c("no", "more\nnow")))
    NULL
  }, error = identity)
  expect_s3_class(err, "VorlentStop")
  expect_identical(conditionMessage(err), "no more now")
})

# The tool's R: the markers go straight to the standard output, whatever the
# script printed before them and whatever sink() or capture.output() does.
test_that("in the tool's R every marker is a line of its own, in its place", {
  cases <- list(
    list(lines = c("cat('checking... ')", "VorlentStop('bad input')", "cat('never\\n')"),
         out = c("checking... ", "__VorlentStop bad input", "Error: bad input",
                 "Execution halted"), status = 1L),
    list(lines = c("cat('a ')", "VorlentMessage('bad row', type = 3)", "cat('b\\n')"),
         out = c("a ", "__VorlentMessage bad row;:;3 1 0", "b"), status = 0L),
    list(lines = c("cat('half ')", "VorlentProgress(0.5)"),
         out = c("half ", "__VorlentProgress 0.5"), status = 0L),
    list(lines = c("cat('graph ')", "VorlentGraphMetainfo(2)"),
         out = c("graph ", "__VorlentGraphMetainfo\a2"), status = 0L),
    list(lines = c("sink(tempfile())", "cat('hidden\\n')", "VorlentProgress(1)",
                   "VorlentStop('sunk')"),
         out = c("__VorlentProgress 1", "__VorlentStop sunk", "Error: sunk",
                 "Execution halted"), status = 1L),
    list(lines = c("x <- capture.output(VorlentMessage('caught?'))", "cat(length(x), '\\n')"),
         out = c("__VorlentMessage caught?;:;1 1 0", "0 "), status = 0L),
    list(lines = c("print(data.frame(a = 1:2))", "VorlentProgress(0.25)"),
         out = c("  a", "1 1", "2 2", "__VorlentProgress 0.25"), status = 0L),
    list(lines = c("message('on stderr ', appendLF = FALSE)", "VorlentProgress(0.75)"),
         out = c("on stderr ", "__VorlentProgress 0.75"), status = 0L),
    # A stop caught by the script still told the tool, which ends the run.
    list(lines = c("try(VorlentStop('told'), silent = TRUE)", "cat('on\\n')"),
         out = c("__VorlentStop told", "on"), status = 0L))
  for (case in cases) {
    got <- toolConsole(case$lines)
    expect_identical(got$lines, case$out, info = paste(case$lines, collapse = "; "))
    expect_identical(got$status, case$status, info = paste(case$lines, collapse = "; "))
  }
})

test_that("in the tool's R an announced write is not caught by capture.output", {
  output <- tempfile("out")
  on.exit(unlink(output))
  got <- toolConsole(c(
    sprintf("VorlentOutput1 <- '%s'", output),
    "d <- data.frame(x = 1:3)",
    "cat('rows:', nrow(d))",
    "write.Vorlent(d, 1)",
    "x <- capture.output(write.Vorlent(d, 1))",
    "sink(tempfile())",
    "write.Vorlent(d, 1)"))
  expect_identical(got$lines, c("rows: 3", rep("__VorlentDataRows 1 3", 3)))
  expect_identical(got$status, 0L)
  expect_identical(length(parseChunks(readBin(output, "raw", file.size(output)))), 3L)
})

test_that("no message text moves the separator the tool splits a message at", {
  texts <- c(";:;:;", "ends;:", ";:", "a;:;b", ";", ":;", ";;::;;", ";:;;:;")
  for (text in texts) {
    line <- capture.output(VorlentMessage(text, type = 2, priority = 3, flag = 1))
    tail <- sub("^__VorlentMessage ", "", line)
    at <- regexpr(";:;", tail, fixed = TRUE)
    expect_identical(substring(tail, at + 3L), "2 3 1", info = text)
    expect_identical(gsub(" ", "", substring(tail, 1L, at - 1L)), gsub(" ", "", text),
                     info = paste(text, "- the text keeps its characters"))
  }
})

test_that("marker printers refuse what the tool cannot read", {
  expect_error(VorlentProgress(NA), "single finite number")
  expect_error(VorlentMessage("x", type = 4), "1, 2, 3 or 5")
  expect_error(VorlentMessage("x", priority = 0), "1, 2 or 3")
  for (n in list(0, 6, 1.5, "1", c(1, 2), NA)) {
    expect_error(VorlentGraphMetainfo(n), "1 to 5", info = deparse(n))
    expect_error(capture.output(write.Vorlent(data.frame(a = 1), n)), "1 to 5", info = deparse(n))
  }
  expect_error(VorlentAddFieldMetainfo(1, "", "numeric"), "must not be empty")
})

test_that("a full update sends each output's layout once and no data", {
  loadVorlentRPackages()
  on.exit(loadVorlentRPackages())
  df <- data.frame(n = 1:2, s = c("a", "b"), stringsAsFactors = FALSE)
  df$geo <- as.VorlentWKT(c("POINT (1 1)", "POINT (2 2)"))
  bytes <- NULL
  out <- withTool(list(VorlentFullUpdate = TRUE), capture.output({
    bytes <- withOutput({
      write.Vorlent(df, 1, source = "s")
      write.Vorlent(df, 1, source = "s")
    })
    VorlentGraph(2)
    VorlentGraph(2)
    invisible(grDevices::dev.off())
    invisible(grDevices::dev.off())
  }))
  expect_identical(out, c(
    "__VorlentAddFieldMetainfo\a1\an\ainteger\a-1\a-1\aR-DATA:s",
    "__VorlentAddFieldMetainfo\a1\as\acharacter\a-1\a-1\aR-DATA:s",
    "__VorlentAddFieldMetainfo\a1\ageo\aV_String\a-1\a-1\aR-DATA:WKTs",
    "__VorlentGraphMetainfo\a2"))
  expect_identical(bytes, raw(0))
})

# What the tool makes of a chunk's field (its source decides): the output
# layout that a full update must announce for the same columns.
toolOutputType <- function(f) {
  if (identical(f$source, "R-DATA:WKT")) "SpatialObj"
  else if (identical(f$source, "R-DATA:SERIAL")) "Blob"
  else f$type
}
# The tool's reading of a metadata marker's type name.
toolMetaType <- function(name) {
  switch(name, logical = "Bool", integer = "Int32", numeric = "Double", factor = ,
         character = "V_WString", name)
}

test_that("a full update announces the layout that the same data gives the tool", {
  df <- data.frame(n = 1:2, s = c("a", "b"), stringsAsFactors = FALSE)
  df$geo <- as.VorlentWKT(c("POINT (1 1)", "POINT (2 2)"))
  df$obj <- I(list(1, "a"))
  for (source in c("", "s")) {
    loadVorlentRPackages()
    lines <- withTool(list(VorlentFullUpdate = TRUE),
                      capture.output(write.Vorlent(df, 1, source = source)))
    pieces <- strsplit(lines, "\a", fixed = TRUE)
    announced <- vapply(pieces, function(p) toolMetaType(p[[4]]), "")
    sources <- vapply(pieces, function(p) p[[7]], "")
    bytes <- withOutput(capture.output(write.Vorlent(df, 1, source = source)))
    fields <- parseChunks(bytes)[[1]]$fields
    expect_identical(announced, vapply(fields, toolOutputType, ""), info = source)
    expect_identical(sources, vapply(fields, `[[`, "", "source"), info = source)
  }
  loadVorlentRPackages()
})

test_that("a graph announces itself and writes one image into its output", {
  skip_if_not(capabilities("png"), "no png device")
  path <- tempfile("graph")
  on.exit(unlink(path))
  out <- withTool(list(VorlentOutput2 = path), capture.output({
    VorlentGraph(2, width = 320, height = 240)
    plot(1:3)
    invisible(grDevices::dev.off())
  }))
  expect_identical(out, "__VorlentPNG 2")
  png <- readBin(path, "raw", 8)
  expect_identical(png, as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)))
})

test_that("each page of a graph is one whole image, and the output is closed after it", {
  skip_if_not(capabilities("png"), "no png device")
  skip_if_not(dir.exists("/proc/self/fd"), "no descriptor list")
  path <- tempfile("pages")
  on.exit(unlink(path))
  heldOpen <- function() {
    links <- Sys.readlink(list.files("/proc/self/fd", full.names = TRUE))
    any(links == normalizePath(path, mustWork = FALSE), na.rm = TRUE)
  }
  held <- NULL
  out <- withTool(list(VorlentOutput2 = path), capture.output({
    VorlentGraph(2, width = 320, height = 240)
    plot(1:3)
    plot(3:1)
    invisible(grDevices::dev.off())
    held <- heldOpen()
  }))
  expect_identical(out, "__VorlentPNG 2", info = "one announcement for the device")
  expect_false(held, info = "the tool sees the end of the image")
  bytes <- readBin(path, "raw", file.size(path))
  expect_identical(length(grepRaw(charToRaw("IHDR"), bytes, fixed = TRUE, all = TRUE)), 1L,
                   info = "the last page alone, not the pages run together")
  expect_identical(bytes[(length(bytes) - 7L):(length(bytes) - 4L)], charToRaw("IEND"))
})

test_that("a script's console shows every marker on a line of its own", {
  fields <- list(fld("w", "V_WString", 10))
  input <- writeStream(streamBytes(fields, list(list(as.raw(c(0x61, 0))))))
  output <- tempfile("out")
  on.exit(unlink(c(input, output)))
  got <- toolConsole(c(
    sprintf("VorlentInputs <- list(`#1` = '%s')", input),
    sprintf("VorlentOutput1 <- '%s'", output),
    "loadVorlentRPackages()",
    "d <- read.Vorlent('#1')",
    "VorlentProgress(0.5)",
    "d2 <- read.Vorlent('#1')",
    "write.Vorlent(d, 1)",
    "cat(d$w, '\\n')"))
  expect_identical(got$lines, c(
    "Warning: Unicode strings are not supported for read.Vqdb",
    "__VorlentProgress 0.5",
    "__VorlentDataRows 1 1",
    "a "))
})
