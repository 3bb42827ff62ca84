# The two entry points: `make run` and `make test`. Each does its own set-up
# (packages, configure, build), and a repeated call rebuilds nothing.

BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
# What the thread-sanitizer build makes and runs: the TCP layer's tests.
TSAN_TARGETS = tcp_test level4_test kvrun
JOBS       ?= $(shell nproc)
CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The sanitizer build stops at the first report of any kind, and its
# programs (kvrun, velmora, started by the tests) inherit this.
SANITIZER_ENV = ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
                UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

.PHONY: all run test hello screenshot deps build build-asan build-tsan build-fuzz check-asan check-tsan \
        bench fuzz package clean format

all: build

deps:
	@scripts/install-deps

# Each build folder is configured again when this file changes, so that a
# folder made before a change of its options gets the new ones.
$(BUILD)/build.ninja: Makefile | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	@touch $@

$(ASAN_BUILD)/build.ninja: Makefile | deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON \
	    -DKVLIB_BUILD_BENCHMARKS=OFF
	@touch $@

$(TSAN_BUILD)/build.ninja: Makefile | deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_TSAN=ON \
	    -DKVLIB_BUILD_BENCHMARKS=OFF
	@touch $@

# The libraries and the fuzz targets only, everything instrumented.
$(FUZZ_BUILD)/build.ninja: Makefile | deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVLIB_BUILD_FUZZ=ON -DKVLIB_BUILD_PROGRAMS=OFF \
	    -DKVLIB_BUILD_TESTS=OFF -DKVLIB_BUILD_BENCHMARKS=OFF
	@touch $@

build: deps $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: deps $(ASAN_BUILD)/build.ninja
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

build-tsan: deps $(TSAN_BUILD)/build.ninja
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)

build-fuzz: deps $(FUZZ_BUILD)/build.ninja
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)

# The counter's window; without a display, the same window in the terminal.
# Only the program and what it needs are built, not the tests and benchmarks.
run: deps $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS) --target velmora
	@$(BUILD)/app/velmora

hello: deps $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS) --target kvrun
	$(BUILD)/tools/kvrun/kvrun examples/hello.kv

# The README's picture of the window, taken by the program itself on the
# offscreen platform while it counts.
screenshot: deps $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS) --target velmora
	QT_QPA_PLATFORM=offscreen $(BUILD)/app/velmora --drive \
	    "type text3 100; click btn3; wait 1250; screenshot docs/velmora.png; close"

# The whole suite on the optimised build, then once more under the address
# and undefined-behaviour sanitizers, then the TCP tests (label tcp) under
# the thread sanitizer, then each fuzz target for a few seconds over its
# seed corpus.
test: build build-asan build-tsan build-fuzz
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS)
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L tcp
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS)

check-tsan: build-tsan
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L tcp

# Each fuzz target for FUZZ_SECONDS (make fuzz FUZZ_SECONDS=600), every input
# held to one second, showing
# its progress and final figures (stat::average_exec_per_sec); an input that
# breaks one is left as crash-* in $(FUZZ_BUILD)/tests/fuzz.
fuzz: build-fuzz
	cd $(FUZZ_BUILD) && FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_TIMEOUT=1 \
	    ctest --verbose --timeout $$(( $(FUZZ_SECONDS) + 300 )) -j $(JOBS)

check-asan: build-asan
	cd $(ASAN_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b; done

# The Debian packages libkvlib-dev, kvlib-tools and velmora, made from the
# optimised build into $(BUILD)/packages.
package: build
	cd $(BUILD) && cpack -G DEB

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
