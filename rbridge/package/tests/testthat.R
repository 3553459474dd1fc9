library(testthat)
library(VorlentRBridge)

test_check("VorlentRBridge")
