# Runs the package's testthat suite against the installed package; exits
# non-zero when any test fails or errs.
args <- commandArgs(trailingOnly = TRUE)
library(testthat)
library(VorlentRBridge)
result <- testthat::test_dir(args[[1]], package = "VorlentRBridge", load_package = "installed",
                             reporter = "summary", stop_on_failure = TRUE)
invisible(result)
