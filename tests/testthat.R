library(testthat)
library(Pellandro)

test_check("Pellandro")
