# Commands behind the README. Everything is installed into .lib/ inside the
# repository; missing dependencies are installed by tools/deps.R.
R       ?= R
RSCRIPT ?= Rscript
LIB     := $(CURDIR)/.lib
RLIBS   := R_LIBS="$(LIB)"

.PHONY: deps peers install demo test check memcheck pelt-check bench docs clean

deps:
	@mkdir -p $(LIB)
	@$(RLIBS) $(RSCRIPT) tools/deps.R

peers:
	@mkdir -p $(LIB)
	@$(RLIBS) $(RSCRIPT) tools/deps.R --peers

install: deps
	@$(RLIBS) $(R) CMD INSTALL --no-test-load -l $(LIB) . > $(LIB)/install.log 2>&1 || \
	  { cat $(LIB)/install.log; exit 1; }

demo: install
	@$(RLIBS) $(RSCRIPT) tools/demo.R

test: peers install
	@$(RLIBS) $(RSCRIPT) tools/run-tests.R

check: deps
	rm -rf check && mkdir -p check
	cd check && $(R) CMD build --no-manual .. && \
	  _R_CHECK_CRAN_INCOMING_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false \
	  _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false \
	  $(RLIBS) $(R) CMD check --as-cran --no-manual Pellandro_*.tar.gz

memcheck: peers install
	@bash tools/memcheck.sh

# The change-point search against its reference form that evaluates every
# candidate exactly (bench/pelt_check.cpp), on 1000 random and adversarial
# series: every vector path must agree with the exact form.
pelt-check:
	@mkdir -p check
	$(CXX) -O2 -std=c++17 -Isrc bench/pelt_check.cpp bench/pelt_reference.cpp \
	  src/regimes/pelt.cpp -o check/pelt_check
	check/pelt_check 1000 1

bench: peers install
	@$(RLIBS) $(RSCRIPT) bench/run.R

docs: install
	@$(RLIBS) $(RSCRIPT) -e 'roxygen2::roxygenise(load_code = roxygen2::load_installed)'

clean:
	rm -rf check $(LIB) src/*/*.o src/*.so
