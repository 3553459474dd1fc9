# Draws a histogram of the first numeric column of the first input into the
# tool's report output.
data <- read.Vorlent(1)
column <- names(data)[vapply(data, is.numeric, logical(1))][1]
png(VorlentReportOutput, width = 640, height = 480)
hist(data[[column]], main = column, xlab = column)
invisible(dev.off())
