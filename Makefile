# Commands behind the README. Every R package the build, the check, the
# tests, the demo and the benchmarks need is installed into .lib/ inside the
# repository by tools/deps.R (from the CRAN repository R is configured with),
# and every step below runs with .lib/ first on R's library path, so they all
# see the same packages.
R       ?= R
RSCRIPT ?= Rscript
LIB     := $(CURDIR)/.lib
export R_LIBS := $(LIB)$(if $(R_LIBS),:$(R_LIBS))

.PHONY: deps deps-check deps-bench install demo test check memcheck bench pelt-check docs clean

deps:
	@$(RSCRIPT) tools/deps.R $(LIB)

deps-check:
	@$(RSCRIPT) tools/deps.R $(LIB) --check

deps-bench:
	@$(RSCRIPT) tools/deps.R $(LIB) --bench

install: deps
	@bash tools/install.sh

demo: install
	@$(RSCRIPT) tools/demo.R

test: deps-check install
	@$(RSCRIPT) tools/run-tests.R

check: deps-check
	@rm -rf check && mkdir -p check
	@echo "building the source package..."
	@cd check && $(R) CMD build --no-manual .. > build.log 2>&1 || { cat build.log; exit 1; }
	@echo "checking it as CRAN would (a few minutes)..."
	@cd check && _R_CHECK_CRAN_INCOMING_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false \
	  _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false \
	  $(R) CMD check --as-cran --no-manual Pellandro_*.tar.gz > check.log 2>&1; \
	  status=$$?; cat check.log; \
	  if [ $$status -ne 0 ] || grep -qE '^\* .*\.\.\. *(ERROR|WARNING)|^Status: .*(ERROR|WARNING)' check.log; then \
	    echo "R CMD check reported an ERROR or WARNING"; exit 1; fi

memcheck: deps-check install
	@bash tools/memcheck.sh

bench: deps-bench install
	@$(RSCRIPT) bench/run.R

# The change-point searches against their evaluate-everything reference and
# exhaustive partitioning on random and adversarial series (C++ only, a few
# seconds); exits non-zero on any difference.
CXX_CHECK ?= g++ -O2 -std=c++17 -Isrc
pelt-check:
	@mkdir -p $(LIB)
	@$(CXX_CHECK) bench/pelt_fpop_check.cpp bench/pelt_reference.cpp \
	  src/regimes/pelt.cpp src/regimes/pelt_fpop.cpp -o $(LIB)/pelt_fpop_check
	@$(LIB)/pelt_fpop_check 3000 11
	@$(CXX_CHECK) bench/pelt_check.cpp bench/pelt_reference.cpp \
	  src/regimes/pelt.cpp src/regimes/pelt_fpop.cpp -o $(LIB)/pelt_check
	@$(LIB)/pelt_check 2000 11

docs: install
	@$(RSCRIPT) tools/deps.R $(LIB) --docs
	@$(RSCRIPT) -e 'roxygen2::roxygenise(load_code = roxygen2::load_installed)'

clean:
	rm -rf check $(LIB) Pellandro.Rcheck
	find src \( -name '*.o' -o -name '*.so' -o -name '*.dll' \) -exec rm -f {} +
