# Runs every benchmark in bench/ against the installed package:
#   make bench                      (all of them)
#   R_LIBS=.lib Rscript bench/bench-viterbi.R   (one)
files <- sort(list.files("bench", pattern = "^bench-.*\\.R$", full.names = TRUE))
for (f in files) {
  cat("\n==== ", f, " ====\n", sep = "")
  sys.source(f, envir = new.env())
}
