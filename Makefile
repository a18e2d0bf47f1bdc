# User entry points; the build itself lives in CMake.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FLOAT_BUILD ?= build-float
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
REGION     ?= Velmar_inputs/2016_population_1
OUTPUTS    ?= Velmar_outputs/2016_population_1
SAMPLE_AGENTS ?= 100000
# Where `make install` puts bin/ and share/doc/; no root needed under $HOME.
PREFIX     ?= /usr/local
# TESTS=OFF builds without GoogleTest, as on a cluster's login node.
TESTS      ?= ON

.PHONY: all build test test-release test-asan test-fuzz test-float-cast test-tsan fuzz run region bench-build deps plot clean install package

all: build

# Every build starts with the Debian packages: nothing to do when all are there,
# installed when missing and run as root, else the one line to run. Without the
# tests, only what the programs need.
deps:
	@tools/setup-deps $(if $(filter OFF,$(TESTS)),--build-only)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DEPIREGION_TESTS=$(TESTS)
	cmake --build $(BUILD) -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package lands in $(BUILD)/.
package: build
	cd $(BUILD) && cpack -G DEB

test: test-release test-asan test-fuzz test-float-cast test-tsan

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEPIREGION_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The readers under libFuzzer, a few seconds each; `make fuzz FUZZ_SECONDS=600`
# runs them longer.
FUZZ_SECONDS ?= 5
test-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DEPIREGION_TESTS=OFF -DEPIREGION_FUZZ=ON -DEPIREGION_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS)

fuzz: test-fuzz

# The real binary on the end-to-end tests with every floating-point conversion
# that leaves its type trapped (clang; the fuzz targets check them too).
test-float-cast: deps
	CC=clang CXX=clang++ cmake -S . -B $(FLOAT_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEPIREGION_FLOAT_CAST=ON
	cmake --build $(FLOAT_BUILD) -j $(JOBS) --target epiregion epiregion-synth
	cd $(FLOAT_BUILD) && ctest --output-on-failure -j $(JOBS) -R '^e2e\.'

# ThreadSanitizer on the runs over several threads (a signal among them, and
# the record of transmissions), and on the unit tests that share every pass out
# over pools of threads, down to the smallest.
TSAN_UNITS = ^(steps_test\.(PooledPasses|PassPool)|interventions_test\.(IsolationTracking|AntiviralTargets))\.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEPIREGION_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target epiregion epiregion-synth steps_test interventions_test
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) \
	  -R '^e2e\.((one_run_)?threads|interruptions|transmissions)$$|$(TSAN_UNITS)'

region: build
	@if [ ! -f $(REGION)/population.dat ]; then \
	  echo "Generating the sample region ($(SAMPLE_AGENTS) agents) into $(REGION)/"; \
	  $(BUILD)/epiregion-synth -n $(SAMPLE_AGENTS) -o $(REGION); \
	fi

# The unmitigated scenario of the sample region, then what to do next.
run: region
	mkdir -p $(OUTPUTS)/results
	@tools/run-sample $(BUILD)/epiregion $(REGION)/ $(OUTPUTS)/

bench-build: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DEPIREGION_BENCH=ON -DEPIREGION_TESTS=OFF
	cmake --build build-bench -j $(JOBS)

plot:
	tools/plot/epiregion-plot-latest $(OUTPUTS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(FLOAT_BUILD) $(TSAN_BUILD) build-bench
