# Runs every benchmark in bench/ (make bench). Each bench-*.R script prints
# its own figures.
for (f in sort(list.files("bench", pattern = "^bench-.*\\.R$", full.names = TRUE))) {
  message("== ", f)
  sys.source(f, envir = new.env(parent = globalenv()))
}
