# How R columns travel as record fields.
#
# Field kinds (the per-column code shared with the bridge): 1 a plain value,
# 2 an R object serialized as text (doubles in hexadecimal), 3 a spatial
# value as WKT text.
#
#   R column                           type name    field on the way out  kind
#   logical                            "logical"    Bool                  1
#   integer                            "integer"    Int32                 1
#   double (numeric, difftime, ...)    "numeric"    Double                1
#     a classed double (integer64 ...) goes through its class's as.double
#   factor                             "factor"     V_WString (labels)    1
#   character                          "character"  V_WString             1
#   Date                               "Date"       Date (YYYY-MM-DD)     1
#   POSIXct, POSIXlt                   "DateTime"   DateTime              1
#   VorlentWKT (see as.VorlentWKT)     "character"  V_String, WKT         3
#   data frame or matrix column        "character"  V_String, serialized  2
#     (one row of it per record)
#   list, complex, raw and any other   "character"  V_String, serialized  2

.kindPlain <- 1L
.kindSerial <- 2L
.kindWKT <- 3L

as.VorlentWKT <- function(x) {
  x <- as.character(x)
  class(x) <- c("VorlentWKT", "AsIs", "character")
  x
}

# Each element as R's text serialization with its doubles in hexadecimal
# (ascii = NA), so that every double comes back to the bit; unserialize reads
# this form and the decimal one (ascii = TRUE, 16 digits) that earlier
# versions stored alike.
.serializeElements <- function(x) {
  if (is.null(x)) return(character(0))
  vapply(seq_along(x), function(i) {
    rawToChar(serialize(x[[i]], NULL, ascii = NA))
  }, character(1), USE.NAMES = FALSE)
}

# A double vector with a class may keep something other than its value in its
# doubles (bit64's integer64 keeps the bits of an int64): its class's own
# as.double gives the numbers.
.classedAsDouble <- function(x) {
  if (inherits(x, "integer64") && !requireNamespace("bit64", quietly = TRUE)) {
    stop("A column of class integer64 needs the package bit64 to be written.", call. = FALSE)
  }
  v <- as.double(x)
  if (!is.double(v) || length(v) != length(x)) {
    stop("A column of class ", class(x)[[1L]], " could not be converted to numbers.",
         call. = FALSE)
  }
  as.vector(unclass(v))
}

# A column that is a data frame or a matrix (or array) holds one row per
# record: row i of it is serialized for record i.
.serializeRows <- function(x) {
  n <- if (is.data.frame(x)) nrow(x) else dim(x)[[1L]]
  if (is.data.frame(x)) {
    rows <- lapply(seq_len(n), function(i) {
      r <- x[i, , drop = FALSE]
      row.names(r) <- NULL
      r
    })
  } else {
    rest <- rep(list(quote(expr = )), length(dim(x)) - 1L)
    rows <- lapply(seq_len(n), function(i) do.call(`[`, c(list(x, i), rest, list(drop = FALSE))))
  }
  .serializeElements(rows)
}

# One column: the vector handed to the bridge, its type name and its kind.
.columnSpec <- function(x) {
  if (inherits(x, "VorlentWKT")) {
    list(data = as.character(unclass(x)), type = "character", kind = .kindWKT)
  } else if (is.factor(x)) {
    # A plain factor goes as its codes and levels; a class of its own gives
    # its labels through its own as.character, here, so that their number
    # can be checked before any row is announced.
    plain <- identical(class(x), "factor") || identical(class(x), c("ordered", "factor"))
    list(data = if (plain) x else as.character(x), type = "factor", kind = .kindPlain)
  } else if (inherits(x, "Date")) {
    list(data = format(x, "%Y-%m-%d"), type = "Date", kind = .kindPlain)
  } else if (inherits(x, "POSIXt")) {
    list(data = format(as.POSIXct(x), "%Y-%m-%d %H:%M:%S"), type = "DateTime",
         kind = .kindPlain)
  } else if (is.logical(x) && is.null(dim(x))) {
    list(data = as.vector(x), type = "logical", kind = .kindPlain)
  } else if (is.integer(x) && is.null(dim(x))) {
    list(data = as.vector(x), type = "integer", kind = .kindPlain)
  } else if (is.double(x) && is.null(dim(x))) {
    data <- if (is.object(x)) .classedAsDouble(x) else as.vector(x)
    list(data = data, type = "numeric", kind = .kindPlain)
  } else if (is.character(x) && is.null(dim(x))) {
    list(data = as.vector(x), type = "character", kind = .kindPlain)
  } else if (is.data.frame(x) || length(dim(x)) >= 2L) {
    list(data = .serializeRows(x), type = "character", kind = .kindSerial)
  } else {
    list(data = .serializeElements(x), type = "character", kind = .kindSerial)
  }
}

# The columns of a data frame (or a named list of equal-length columns) as
# the bridge takes them: data, type names and kinds, one element per column.
VorlentFieldSpec <- function(data) {
  if (!is.list(data)) data <- as.data.frame(data)
  if (length(data) == 0L) {
    stop("The data to write has no columns.", call. = FALSE)
  }
  colNames <- names(data)
  if (is.null(colNames)) colNames <- rep("", length(data))
  given <- unclass(data)
  specs <- lapply(given, .columnSpec)
  columns <- lapply(specs, `[[`, "data")
  names(columns) <- colNames
  # A column's conversion (its class's as.character or format) must give one
  # value per row of it, or the rows announced would not be the rows sent.
  for (i in seq_along(columns)) {
    x <- given[[i]]
    n <- if (is.data.frame(x) || length(dim(x)) >= 2L) dim(x)[[1L]] else length(x)
    if (length(columns[[i]]) != n) {
      stop("Column \"", colNames[[i]], "\" has ", format(n, scientific = FALSE),
           " rows, but its conversion gives ", format(length(columns[[i]]), scientific = FALSE),
           ".", call. = FALSE)
    }
  }
  # A text that has no UTF-8 form is refused here, before the tool is told
  # that rows are coming (the bridge refuses it too, before any byte).
  for (i in seq_along(columns)) {
    texts <- if (is.factor(columns[[i]])) levels(columns[[i]]) else columns[[i]]
    if (is.character(texts) && any(Encoding(texts) == "bytes")) {
      stop("Column \"", colNames[[i]], "\" holds a text of R's \"bytes\" encoding, ",
           "which has no UTF-8 form.", call. = FALSE)
    }
  }
  rows <- vapply(columns, length, integer(1))
  if (any(rows != rows[1L])) {
    stop("Every column to write must have the same number of rows.", call. = FALSE)
  }
  list(data = columns,
       types = vapply(specs, `[[`, character(1), "type", USE.NAMES = FALSE),
       kinds = vapply(specs, `[[`, integer(1), "kind", USE.NAMES = FALSE),
       rows = if (length(rows)) rows[[1L]] else 0L)
}

# Columns of kind 2 become lists of the objects, columns of kind 3 keep their
# WKT text, marked so that writing them again sends them as spatial values.
.restoreKinds <- function(df, kinds) {
  for (i in seq_along(kinds)) {
    if (kinds[[i]] == .kindSerial) {
      text <- as.character(unclass(df[[i]]))
      objects <- lapply(text, function(s) {
        if (is.na(s) || !nzchar(s)) return(NULL)
        tryCatch(unserialize(charToRaw(s)), error = function(e) {
          warning("A serialized R object could not be read back; its text is kept.",
                  call. = FALSE)
          s
        })
      })
      df[[i]] <- .rowsOrObjects(objects)
    } else if (kinds[[i]] == .kindWKT) {
      df[[i]] <- as.VorlentWKT(unclass(df[[i]]))
    }
  }
  df
}

# Serialized objects that are all one-row data frames of the same columns, or
# all one-row matrices of the same shape and type, are the rows of a data
# frame or matrix column: they are bound back into one. Anything else stays a
# list of the objects.
.rowsOrObjects <- function(objects) {
  asList <- structure(objects, class = c("VorlentSerial", "AsIs"))
  if (length(objects) == 0L) return(asList)
  first <- objects[[1L]]
  if (is.data.frame(first)) {
    same <- vapply(objects, function(o) {
      is.data.frame(o) && nrow(o) == 1L && identical(names(o), names(first)) &&
        identical(lapply(o, class), lapply(first, class))
    }, TRUE)
    if (!all(same)) return(asList)
    rows <- do.call(rbind, objects)
    row.names(rows) <- NULL
    return(rows)
  }
  if (is.matrix(first)) {
    same <- vapply(objects, function(o) {
      is.matrix(o) && nrow(o) == 1L && ncol(o) == ncol(first) &&
        identical(typeof(o), typeof(first)) && identical(colnames(o), colnames(first))
    }, TRUE)
    if (!all(same)) return(asList)
    return(do.call(rbind, objects))
  }
  asList
}

# Field metadata for a full update: the layout that the tool's output will
# have once the data of the same columns are written. The tool makes a
# spatial or object field only of a source that is the bare marker; with a
# source text after it the field stays the text field it was written as.
.metaTypeFor <- function(spec, source = "") {
  if (spec$kind %in% c(.kindWKT, .kindSerial) && nzchar(source)) return("V_String")
  if (spec$kind == .kindWKT) return("SpatialObj")
  if (spec$kind == .kindSerial) return("Blob")
  spec$type
}

.metaSourceFor <- function(kind, source) {
  marker <- if (kind == .kindWKT) "R-DATA:WKT" else if (kind == .kindSerial)
    "R-DATA:SERIAL" else "R-DATA:"
  paste0(marker, source)
}
