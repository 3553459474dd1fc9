\name{VorlentRBridge}
\alias{VorlentRBridge}
\alias{loadVorlentRPackages}
\alias{read.Vorlent}
\alias{read.VorlentChunk}
\alias{read.VorlentMetaInfo}
\alias{write.Vorlent}
\alias{VorlentFieldSpec}
\alias{as.VorlentWKT}
\title{Record streams between the Vorlent R tool and R}
\description{
  Functions that a script run by the Vorlent R tool uses to read the tool's
  inputs as data frames and to write data frames to the tool's outputs.
}
\usage{
loadVorlentRPackages()
read.Vorlent(nInput)
read.VorlentChunk(nInput, chunkSize)
read.VorlentMetaInfo(nInput)
write.Vorlent(data, nOutput = 1, source = "")
VorlentFieldSpec(data)
as.VorlentWKT(x)
}
\arguments{
  \item{nInput}{the input, by its name in \code{VorlentInputs} or by its position.}
  \item{chunkSize}{records per chunk; 0 reads every record at once.}
  \item{data}{a data frame, or a named list of columns of equal length.}
  \item{nOutput}{the output number, 1 to 5.}
  \item{source}{text added to the source of every field written.}
  \item{x}{a character vector of WKT texts.}
}
\details{
  Logical, integer, double, factor and character columns travel as Bool,
  Int32, Double and wide text fields; \code{Date} and \code{POSIXct} columns
  as Date and DateTime fields. Columns marked with \code{as.VorlentWKT} travel
  as spatial values, and list columns (and any other kind of column) as R
  objects serialized to text, every double exactly. Reading gives these
  columns back: spatial values as marked WKT text, serialized objects as a
  list column.

  \code{read.VorlentChunk} starts a chunked read on its first call and hands
  out the next chunk on each later call; after the last chunk it returns
  \code{NULL} once.

  \code{write.Vorlent} announces the rows on the console and writes them as
  one chunk; while \code{VorlentFullUpdate} is \code{TRUE} it only announces
  the output's layout. A column whose conversion to its field's values gives
  another number of values than it has rows is refused before anything is
  announced. A value that its field cannot hold (a date before the year 1400
  or after 9999, a number beyond the Int64 range) is written as null with a
  warning naming the field and the value, once the chunk is written; a number
  \code{VorlentConvErrorLimit} in the global environment caps these warnings
  per field and write (0 or less: no cap), and the last one of a field that
  reaches the cap says so. The tool gives its own cap this way. These warnings
  are conditions of class \code{VorlentConversionWarning} (and
  \code{warning}), so a script can catch or muffle them like any other.

  \code{loadVorlentRPackages} starts a run afresh. Called at the top level, as
  the tool's script calls it, it also sends every conversion warning that the
  script's own handlers leave alone to the tool as one warning message of the
  tool, in order, and muffles it in R; with \code{options(warn)} below 0 or
  from 2, R's own handling of warnings applies instead.
}
\value{
  \code{read.Vorlent} and \code{read.VorlentChunk} return a data frame
  (\code{read.VorlentChunk} \code{NULL} after the last chunk);
  \code{read.VorlentMetaInfo} a data frame with one row per field (Name,
  Type, Size, Scale, Source, Description). \code{VorlentFieldSpec} returns the
  columns, type names and kinds that \code{write.Vorlent} sends. The others
  return \code{TRUE} invisibly, or the marked vector.
}
\examples{
spec <- VorlentFieldSpec(data.frame(x = 1:3, s = c("a", "b", NA)))
spec$types
}
\keyword{IO}
