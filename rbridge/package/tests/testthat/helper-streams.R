# Writes record streams and chunks byte by byte from R, independently of the
# package's own C++ writer, and parses what the package writes.
#
# Stream to R: layout XML (uint32 unit count, UTF-16LE units), then per
# factor field byte 3 and a field-info block, byte 0, an int64 record count,
# per record byte 1 and the record, byte 2. Chunk from R: layout XML, per row
# byte 4 and the record, byte 5.

u32 <- function(v) {
  v <- as.numeric(v)
  if (v < 0) v <- v + 2^32
  as.raw(c(v %% 256, (v %/% 256) %% 256, (v %/% 65536) %% 256, (v %/% 16777216) %% 256))
}
i64 <- function(v) {
  hi <- floor(v / 2^32)
  lo <- v - hi * 2^32
  c(u32(lo), u32(if (hi < 0) hi + 2^32 else hi))
}
readU32 <- function(b, at) sum(as.numeric(b[at:(at + 3L)]) * 256^(0:3))
readI32 <- function(b, at) {
  v <- readU32(b, at)
  if (v >= 2^31) v - 2^32 else v
}

utf16 <- function(s) {
  if (!nzchar(s)) return(raw(0))
  iconv(enc2utf8(s), "UTF-8", "UTF-16LE", toRaw = TRUE)[[1]]
}
wtext <- function(s) {
  b <- utf16(s)
  c(u32(length(b) / 2), b)
}
atext <- function(s) {
  b <- charToRaw(enc2utf8(s))
  c(u32(length(b)), b)
}

# A field: name, type name, size (for the text types), source.
fld <- function(name, type, size = NULL, source = NULL) {
  list(name = name, type = type, size = size, source = source)
}

fieldXml <- function(f) {
  paste0("\t<Field name=\"", f$name, "\"",
         if (!is.null(f$size)) paste0(" size=\"", f$size, "\""),
         if (!is.null(f$source)) paste0(" source=\"", f$source, "\""),
         " type=\"", f$type, "\"/>\n")
}
layoutXml <- function(fields) {
  paste0("<RecordInfo>\n", paste0(vapply(fields, fieldXml, ""), collapse = ""),
         "</RecordInfo>\n")
}

varTypes <- c("V_String", "V_WString", "Blob", "SpatialObj")
rawSize <- function(f) {
  switch(f$type, Bool = 1, Byte = 2, Int16 = 3, Int32 = 5, Int64 = 9, Float = 5, Double = 9,
         String = f$size + 1, WString = 2 * f$size + 1, Date = 11, Time = 9, DateTime = 20,
         V_String = 4, V_WString = 4, Blob = 4, SpatialObj = 4,
         stop("no raw size for ", f$type))
}

fixedText <- function(bytes, width) {
  bytes <- head(bytes, width)
  c(bytes, raw(width - length(bytes)))
}

# One record's bytes, with the writers' rules for variable values (empty:
# slot 0, 1 to 3 bytes inline, more as an item). Values: NULL is null;
# numbers and logicals as they are; texts of the fixed types as Latin-1 text;
# variable types take a raw vector of the value's bytes (or a text, taken as
# its UTF-8 bytes).
encodeRecord <- function(fields, values) {
  sizes <- vapply(fields, rawSize, 0)
  offsets <- c(0, cumsum(sizes))[seq_along(fields)]
  fixedSize <- sum(sizes)
  hasVar <- any(vapply(fields, function(f) f$type %in% varTypes, TRUE))
  fixed <- raw(0)
  var <- raw(0)
  for (k in seq_along(fields)) {
    f <- fields[[k]]
    v <- values[[k]]
    piece <- switch(f$type,
      Bool = if (is.null(v)) as.raw(2) else as.raw(if (v) 1 else 0),
      Byte = if (is.null(v)) as.raw(c(0, 1)) else as.raw(c(v, 0)),
      Int16 = if (is.null(v)) as.raw(c(0, 0, 1)) else c(head(u32(v), 2), as.raw(0)),
      Int32 = if (is.null(v)) c(raw(4), as.raw(1)) else c(u32(v), as.raw(0)),
      Int64 = if (is.null(v)) c(raw(8), as.raw(1)) else c(i64(v), as.raw(0)),
      Float = if (is.null(v)) c(raw(4), as.raw(1)) else
        c(writeBin(v, raw(), size = 4, endian = "little"), as.raw(0)),
      Double = if (is.null(v)) c(raw(8), as.raw(1)) else
        c(writeBin(v, raw(), size = 8, endian = "little"), as.raw(0)),
      String = , Date = , Time = , DateTime = {
        width <- rawSize(f) - 1
        if (is.null(v)) c(raw(width), as.raw(1)) else
          c(fixedText(charToRaw(v), width), as.raw(0))
      },
      {
        bytes <- if (is.character(v)) charToRaw(enc2utf8(v)) else v
        if (is.null(v)) {
          u32(1)
        } else if (length(bytes) == 0L) {
          u32(0)
        } else if (length(bytes) <= 3L) {
          b <- c(bytes, raw(3 - length(bytes)))
          c(b, as.raw(length(bytes) * 16))
        } else {
          n <- length(bytes)
          prefix <- if (n <= 127) as.raw(n * 2 + 1) else u32(n * 2)
          position <- length(var) + 4
          var <- c(var, prefix, bytes)
          u32(position + fixedSize - offsets[[k]])
        }
      })
    fixed <- c(fixed, piece)
  }
  if (hasVar) c(fixed, u32(length(var)), var) else fixed
}

# A factor field's block: levels in UTF-8, level 1 first.
factorBlock <- function(name, type, size, levels) {
  c(as.raw(3), wtext(name), as.raw(type), u32(size), u32(length(levels)),
    unlist(lapply(levels, atext)))
}

streamBytes <- function(fields, rows, blocks = list(), count = length(rows), end = TRUE,
                        xml = layoutXml(fields)) {
  records <- unlist(lapply(rows, function(r) c(as.raw(1), encodeRecord(fields, r))))
  c(wtext(xml), unlist(blocks), as.raw(0), i64(count), records, if (end) as.raw(2))
}

writeStream <- function(bytes) {
  path <- tempfile("stream")
  writeBin(bytes, path)
  path
}

# Runs code with the tool's variables in the global environment and removes
# them afterwards.
withTool <- function(vars, code) {
  env <- globalenv()
  old <- lapply(names(vars), function(n) get0(n, envir = env, inherits = FALSE))
  had <- vapply(names(vars), exists, TRUE, envir = env, inherits = FALSE)
  for (n in names(vars)) assign(n, vars[[n]], envir = env)
  on.exit({
    for (i in seq_along(vars)) {
      n <- names(vars)[[i]]
      if (had[[i]]) assign(n, old[[i]], envir = env) else rm(list = n, envir = env)
    }
  })
  force(code)
}

withInput <- function(bytes, code) {
  path <- writeStream(bytes)
  on.exit(unlink(path))
  withTool(list(VorlentInputs = list(`#1` = path)), code)
}

# Parses the chunks of an output stream: for each chunk its layout XML, the
# fields' types and sizes, and the records' bytes.
parseFields <- function(xml) {
  lines <- regmatches(xml, gregexpr("<Field [^>]*/>", xml))[[1]]
  attr1 <- function(line, a) {
    m <- regmatches(line, regexec(paste0(" ", a, "=\"([^\"]*)\""), line))[[1]]
    if (length(m) == 2L) m[[2]] else NULL
  }
  lapply(lines, function(l) {
    size <- attr1(l, "size")
    fld(attr1(l, "name"), attr1(l, "type"), if (is.null(size)) NULL else as.numeric(size),
        attr1(l, "source"))
  })
}

parseChunks <- function(bytes) {
  chunks <- list()
  at <- 1L
  while (at <= length(bytes)) {
    n <- readU32(bytes, at)
    xmlBytes <- bytes[(at + 4L):(at + 3L + 2L * n)]
    xml <- iconv(list(xmlBytes), "UTF-16LE", "UTF-8")
    at <- at + 4L + 2L * n
    fields <- parseFields(xml)
    fixedSize <- sum(vapply(fields, rawSize, 0))
    hasVar <- any(vapply(fields, function(f) f$type %in% varTypes, TRUE))
    records <- list()
    repeat {
      flag <- as.integer(bytes[[at]])
      at <- at + 1L
      if (flag == 5L) break
      if (flag != 4L) stop("unexpected tag ", flag)
      len <- fixedSize
      if (hasVar) len <- len + 4 + readI32(bytes, at + fixedSize)
      records[[length(records) + 1L]] <- bytes[at:(at + len - 1L)]
      at <- at + len
    }
    chunks[[length(chunks) + 1L]] <- list(xml = xml, fields = fields, records = records)
  }
  chunks
}

# The records of a chunk, framed as a stream to R under the chunk's layout.
chunkAsStream <- function(chunk) {
  c(wtext(chunk$xml), as.raw(0), i64(length(chunk$records)),
    unlist(lapply(chunk$records, function(r) c(as.raw(1), r))), as.raw(2))
}

withOutput <- function(code, n = 1) {
  path <- tempfile("output")
  on.exit(unlink(path))
  vars <- list(path)
  names(vars) <- paste0("VorlentOutput", n)
  withTool(vars, {
    force(code)
    if (file.exists(path)) readBin(path, "raw", file.size(path)) else raw(0)
  })
}
