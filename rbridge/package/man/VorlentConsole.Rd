\name{VorlentConsole}
\alias{VorlentConsole}
\alias{VorlentGraph}
\alias{VorlentProgress}
\alias{VorlentMessage}
\alias{VorlentStop}
\alias{VorlentAddFieldMetainfo}
\alias{VorlentGraphMetainfo}
\title{Console markers and graphs for the Vorlent R tool}
\description{
  Functions that print the console lines through which a script tells the
  Vorlent R tool its progress, messages, output layouts and graphs.
}
\usage{
VorlentGraph(nOutput, ...)
VorlentProgress(fraction)
VorlentMessage(text, type = 1, priority = 1, flag = 0)
VorlentStop(text)
VorlentAddFieldMetainfo(nOutput, name, type, size = -1, scale = -1,
                        source = "", description = "")
VorlentGraphMetainfo(nOutput)
}
\arguments{
  \item{nOutput}{the output number, 1 to 5.}
  \item{\dots}{arguments for \code{\link[grDevices]{png}}.}
  \item{fraction}{the share of the work done, from 0 to 1.}
  \item{text}{the text of the message or of the stop request.}
  \item{type}{for a message: 1 information, 2 warning, 3 error, 5 field
    conversion error; for a field: an R type name or a field type name.}
  \item{priority}{1 low, 2 medium, 3 high.}
  \item{flag}{0 or 1.}
  \item{name}{the field name.}
  \item{size, scale}{the field's size and scale; -1 when not given.}
  \item{source, description}{the field's source and description.}
}
\details{
  Every marker is one line. In the tool's R (not interactive) it is written
  straight to the process's standard output, after what R printed before it
  and on a line of its own, so that neither \code{sink()} nor
  \code{capture.output()} can take it and text printed without a line end
  does not join it. In an interactive session, or with
  \code{options(Vorlent.markersToConsole = TRUE)}, the markers go through
  R's console as ordinary lines.
  \code{VorlentStop} ends the script with an error of class
  \code{"VorlentStop"} once its marker is written, so that R ends with a
  non-zero status.
  \code{VorlentGraph} announces an image on the output and opens a png device
  that writes the image into the output's pipe; in a full update it only
  announces the output's graph layout.
}
\value{
  \code{TRUE} invisibly; \code{VorlentGraph} returns what the device call
  returns; \code{VorlentStop} does not return.
}
\examples{
VorlentProgress(0.5)
VorlentMessage("half done", type = 1, priority = 2)
}
\keyword{IO}
