# User entry points; the build itself lives in CMake.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
REGION     ?= Velmar_inputs/2016_population_1
OUTPUTS    ?= Velmar_outputs/2016_population_1
SAMPLE_AGENTS ?= 100000

.PHONY: all build test test-release test-asan test-fuzz fuzz run region bench-build deps plot clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DEPIREGION_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

test: test-release test-asan test-fuzz

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEPIREGION_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The readers under libFuzzer, a few seconds each; `make fuzz FUZZ_SECONDS=600`
# runs them longer.
FUZZ_SECONDS ?= 5
test-fuzz:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DEPIREGION_TESTS=OFF -DEPIREGION_FUZZ=ON -DEPIREGION_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS)

fuzz: test-fuzz

region: build
	@if [ ! -f $(REGION)/population.dat ]; then \
	  echo "Generating the sample region ($(SAMPLE_AGENTS) agents) into $(REGION)/"; \
	  $(BUILD)/epiregion-synth -n $(SAMPLE_AGENTS) -o $(REGION); \
	fi

run: region
	mkdir -p $(OUTPUTS)/results
	$(BUILD)/epiregion

bench-build:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DEPIREGION_BENCH=ON -DEPIREGION_TESTS=OFF
	cmake --build build-bench -j $(JOBS)

deps:
	apt-get update
	apt-get install -y python3-matplotlib python3-numpy python3-pandas python3-plotly chromium chromium-driver

plot:
	tools/plot/plot-latest $(OUTPUTS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) build-bench
