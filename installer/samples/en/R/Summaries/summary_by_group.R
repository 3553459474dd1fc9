# Sums every numeric column of the first input by the values of its first
# column and sends one record per group to the first output.
data <- read.Vorlent(1)
numeric <- vapply(data, is.numeric, logical(1))
numeric[1] <- FALSE
totals <- aggregate(data[numeric], by = data[1], FUN = sum, na.rm = TRUE)
write.Vorlent(totals, 1)
VorlentMessage(paste(nrow(totals), "groups summarised"))
