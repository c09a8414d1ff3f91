# Runs every benchmark in bench/ (make bench). Each script prints its own
# figures; record them in bench/README.md.
for (f in sort(list.files("bench", pattern = "^bench-.*\\.R$", full.names = TRUE))) {
  cat("==", f, "\n")
  source(f, local = new.env())
}
