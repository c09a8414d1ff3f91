# Commands behind the README. Every R package the build, the check, the
# tests, the demo and the benchmarks need is installed into .lib/ inside the
# repository by tools/deps.R (from the CRAN repository R is configured with),
# and every step below runs with .lib/ first on R's library path, so they all
# see the same packages.
R       ?= R
RSCRIPT ?= Rscript
MACHINE := $(shell uname -m)
LIB     := $(CURDIR)/.lib
# The scalar build (make test-scalar) has a library of its own, so that it
# and the default build can be installed and tested at the same time.
SCALAR_LIB := $(LIB)/scalar
JOBS    := $(shell nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
export R_LIBS := $(LIB)$(if $(R_LIBS),:$(R_LIBS))

.PHONY: deps deps-check deps-bench install install-user install-scalar test-scalar demo test check memcheck pelt-check interval-check vecmath-check win-link native-checks bench docs clean minimal-check

deps:
	@$(RSCRIPT) tools/deps.R $(LIB)

deps-check:
	@$(RSCRIPT) tools/deps.R $(LIB) --check

deps-bench:
	@$(RSCRIPT) tools/deps.R $(LIB) --bench

install: deps
	@bash tools/install.sh

# Installs Pellandro, with its vignette, into the user's own R library: the
# first library on R's path if it is writable, else R_LIBS_USER (created when
# missing, as install.packages() would offer), with the packages it needs
# (Imports and LinkingTo, and knitr and markdown for the vignette) from the
# CRAN repository R is configured with. .lib/ is not used: R_LIBS is unset.
# R CMD build compiles the package to build the vignette, R CMD INSTALL of
# the tarball compiles it again, both on every core.
# The user's library, and what building the vignette loads (knitr and
# markdown), for install-user.
USER_LIB_R = l <- .libPaths()[1L]; if (file.access(l, 2L) != 0L) { l <- path.expand(strsplit(Sys.getenv("R_LIBS_USER"), .Platform$$path.sep)[[1L]][1L]); dir.create(l, recursive = TRUE, showWarnings = FALSE) }; cat(normalizePath(l))
VIGNETTE_DEPS_R = lib <- commandArgs(TRUE)[1L]; .libPaths(c(lib, .libPaths())); need <- c("knitr", "markdown"); miss <- need[!vapply(need, function(p) nzchar(system.file(package = p)), TRUE)]; if (length(miss)) { message("installing for the vignette into ", lib, ": ", paste(miss, collapse = " ")); utils::install.packages(miss, lib = lib, quiet = TRUE); if (!all(vapply(need, function(p) nzchar(system.file(package = p)), TRUE))) stop("could not install ", paste(miss, collapse = ", ")) }
install-user:
	@set -e; lib=$$(env -u R_LIBS $(RSCRIPT) -e '$(USER_LIB_R)'); \
	echo "installing into $$lib"; \
	env -u R_LIBS $(RSCRIPT) tools/deps.R "$$lib"; \
	env -u R_LIBS $(RSCRIPT) -e '$(VIGNETTE_DEPS_R)' "$$lib"; \
	tmp=$$(mktemp -d); trap 'rm -rf "$$tmp"' EXIT; \
	bash tools/tree-copy.sh "$$tmp/Pellandro"; \
	echo "building the source package with its vignette (compiles Pellandro)..."; \
	( cd "$$tmp" && env -u MAKELEVEL MAKEFLAGS=-j$(JOBS) R_LIBS="$$lib" $(R) CMD build --no-manual Pellandro > build.log 2>&1 ) \
	  || { cat "$$tmp/build.log"; exit 1; }; \
	echo "installing it (compiles Pellandro again)..."; \
	env -u MAKELEVEL MAKEFLAGS=-j$(JOBS) R_LIBS="$$lib" $(R) CMD INSTALL -l "$$lib" "$$tmp"/Pellandro_*.tar.gz > "$$tmp/install.log" 2>&1 \
	  || { cat "$$tmp/install.log"; exit 1; }; \
	echo "Pellandro is installed in $$lib:"; \
	echo '  library(Pellandro); vignette("pellandro", package = "Pellandro")'

demo: install
	@$(RSCRIPT) tools/demo.R

test: deps-check install
	@$(RSCRIPT) tools/run-tests.R

# The same suite on the scalar build (exp and log of the C runtime, one
# element at a time; see configure), installed into $(SCALAR_LIB), which the
# suite reads before .lib/.
install-scalar: deps
	@PELLANDRO_BUILD_OPTS=--disable-vector-math PELLANDRO_LIB=$(SCALAR_LIB) bash tools/install.sh

test-scalar: deps-check install-scalar
	@R_LIBS=$(SCALAR_LIB):$(R_LIBS) $(RSCRIPT) tools/run-tests.R

# R CMD check --as-cran on the built package: installation, code, docs,
# examples and the vignette. The test suite is not run here (--no-tests): it
# runs, with the snapshot tests too, in `make test` on the same build, and
# in `make test-scalar` on the scalar one. Both compiles (the one of R CMD
# build for the vignette, the one of R CMD check) use every core. Only its own
# files under check/ are replaced: the C++ checks can write theirs meanwhile.
check: deps-check
	@mkdir -p check && cd check && rm -rf Pellandro Pellandro.Rcheck Pellandro_*.tar.gz build.log check.log
	@# R CMD build copies the directory it is given, objects included: it is
	@# given a copy of the sources alone (objects left by an install would be
	@# linked even where a header they depend on has changed since).
	@bash tools/tree-copy.sh check/Pellandro
	@echo "building the source package..."
	@cd check && env -u MAKELEVEL MAKEFLAGS=-j$(JOBS) $(R) CMD build --no-manual Pellandro \
	  > build.log 2>&1 || { cat build.log; exit 1; }
	@rm -rf check/Pellandro
	@echo "checking it as CRAN would (a few minutes)..."
	@# --as-cran wants qpdf to check the sizes of PDFs under inst/doc; the
	@# package ships none (its vignette is HTML), so without qpdf the check
	@# is given a stand-in that has nothing to compact.
	@# checkbashisms (devscripts) checks configure; without it that check is
	@# skipped, with one line saying so.
	@qpdf=$$(command -v qpdf || true); if [ -z "$$qpdf" ]; then \
	  echo "qpdf not found: no PDFs to compact in inst/doc, so its size check is skipped"; \
	  qpdf=true; fi; \
	bashisms=true; if ! command -v checkbashisms >/dev/null; then \
	  echo "checkbashisms not found: configure is not checked for bashisms"; \
	  bashisms=false; fi; \
	cd check && env -u MAKELEVEL MAKEFLAGS=-j$(JOBS) R_QPDF=$$qpdf _R_CHECK_BASHISMS_=$$bashisms \
	  _R_CHECK_CRAN_INCOMING_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false \
	  _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false \
	  $(R) CMD check --as-cran --no-manual --no-tests Pellandro_*.tar.gz > check.log 2>&1; \
	  status=$$?; cat check.log; \
	  if [ $$status -ne 0 ] || grep -qE '^\* .*\.\.\. *(ERROR|WARNING)|^Status: .*(ERROR|WARNING)' check.log; then \
	    echo "R CMD check reported an ERROR or WARNING"; exit 1; fi

# R CMD build (the vignette) and the test suite with only what DESCRIPTION
# says they need: the Imports, knitr, markdown and testthat with their
# dependencies, copied from the installed ones into check/minimal-lib/, and
# R's base and recommended packages. Every use of a suggested package must
# be skipped where it is missing (tools/minimal-check.sh).
minimal-check: deps-check
	@bash tools/minimal-check.sh

memcheck: deps-check install
	@bash tools/memcheck.sh

# The C++ checks without R, and the Windows object list.
native-checks: pelt-check interval-check vecmath-check win-link

# The change-point search against its reference form that evaluates every
# candidate exactly (tests/native/pelt_check.cpp), on 1000 random and adversarial
# series and 51 long mean-and-variance ones where the dual pruning works: every
# vector path must agree with the exact form. Then the
# change-in-mean search (functional pruning) against the same reference and
# exhaustive partitioning (tests/native/pelt_fpop_check.cpp) on 3000 series.
# Each is built twice: with the lanes this processor takes, and with two
# lanes (PELLANDRO_TWO_LANES, see src/lanes.h); the second build of the
# change-in-mean search also streams its prefix sums on every series
# (PELLANDRO_FPOP_RING), as it does on long ones.
PELT_SRC = tests/native/pelt_reference.cpp src/lanes.cpp src/regimes/pelt.cpp \
  src/regimes/pelt_fpop.cpp
pelt-check:
	@mkdir -p check
	$(CXX) -O2 -std=c++17 -Isrc tests/native/pelt_check.cpp $(PELT_SRC) -o check/pelt_check
	$(CXX) -O2 -std=c++17 -Isrc -DPELLANDRO_TWO_LANES tests/native/pelt_check.cpp \
	  $(PELT_SRC) -o check/pelt_check_two
	check/pelt_check 1000 1
	check/pelt_check_two 1000 1
	$(CXX) -O2 -std=c++17 -Isrc tests/native/pelt_fpop_check.cpp $(PELT_SRC) \
	  -o check/pelt_fpop_check
	$(CXX) -O2 -std=c++17 -Isrc -DPELLANDRO_TWO_LANES -DPELLANDRO_FPOP_RING \
	  tests/native/pelt_fpop_check.cpp $(PELT_SRC) -o check/pelt_fpop_check_two
	check/pelt_fpop_check 3000 11
	check/pelt_fpop_check_two 3000 11

# The fast form of the interval filter pass against its reference form
# (tests/native/interval_check.cpp), interval by interval, on random and adversarial
# series: the scalar build, then the vector build with the lanes this
# processor takes and with two lanes (PELLANDRO_TWO_LANES).
INTERVAL_VECTOR_SRC = tests/native/interval_check.cpp src/lanes.cpp \
  src/intervalfit/filter_pass.cpp src/intervalfit/filter_lanes.cpp src/vecmath.cpp
interval-check:
	@mkdir -p check
	$(CXX) -O2 -std=c++17 -Isrc tests/native/interval_check.cpp \
	  src/intervalfit/filter_pass.cpp -o check/interval_check
	check/interval_check 2000 1
ifneq ($(filter x86_64 amd64,$(MACHINE)),)
	$(CXX) -O2 -std=c++17 -Isrc -DPELLANDRO_VECMATH $(INTERVAL_VECTOR_SRC) \
	  -o check/interval_check_vector
	$(CXX) -O2 -std=c++17 -Isrc -DPELLANDRO_VECMATH -DPELLANDRO_TWO_LANES \
	  $(INTERVAL_VECTOR_SRC) -o check/interval_check_two
	check/interval_check_vector 2000 1
	check/interval_check_two 2000 1
endif

# The vector exp and log: error bounds, special values, and the same bits
# from both widths of the lanes (x86-64 only, as the vector build): the
# program is built with the lanes this processor takes and with two lanes
# (PELLANDRO_TWO_LANES), and the digests both print must agree.
VECMATH_SRC = tests/native/vecmath_check.cpp src/lanes.cpp src/vecmath.cpp \
  src/intervalfit/filter_pass.cpp src/intervalfit/filter_lanes.cpp \
  src/intervalfit/profile.cpp src/regimes/hmm_fb.cpp
vecmath-check:
ifeq ($(filter x86_64 amd64,$(MACHINE)),)
	@echo "vecmath-check: no vector build on $(MACHINE)"
else
	@mkdir -p check
	$(CXX) -O2 -std=c++17 -Isrc -DPELLANDRO_VECMATH $(VECMATH_SRC) -o check/vecmath_check
	$(CXX) -O2 -std=c++17 -Isrc -DPELLANDRO_VECMATH -DPELLANDRO_TWO_LANES $(VECMATH_SRC) \
	  -o check/vecmath_check_two
	check/vecmath_check > check/vecmath_four.txt
	check/vecmath_check_two > check/vecmath_two.txt
	cmp check/vecmath_four.txt check/vecmath_two.txt
	@echo "vecmath-check: both widths give the same bits"
endif

# The object list Windows builds from (src/Makevars.win, which configure.win
# writes from src/Makevars.in): built, linked and loaded here.
win-link: deps
	@bash tools/win-link.sh

bench: deps-bench install
	@$(RSCRIPT) bench/run.R

docs: install
	@$(RSCRIPT) tools/deps.R $(LIB) --docs
	@$(RSCRIPT) -e 'roxygen2::roxygenise(load_code = roxygen2::load_installed)'

clean:
	rm -rf check $(LIB) Pellandro.Rcheck
	find src \( -name '*.o' -o -name '*.so' -o -name '*.dll' \) -exec rm -f {} +
