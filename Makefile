# make run    install the dependencies, build a release build, start the viewer
# make test   install the dependencies, build the test build (ASan + UBSan), run every test
# make test-release-e2e  a few whole-program tests against the release build's viewer
# make bench  build and run the benchmarks
# make tsan   build the tests with ThreadSanitizer and run every test
JOBS      ?= $(shell nproc)
CMAKE_GEN := -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache
RUN_ARGS  ?=
# The debug information of the test and ThreadSanitizer builds: line tables,
# all that the sanitizers' reports name. DEBUG_INFO=-g keeps local
# variables for a debugger.
DEBUG_INFO ?= -g1
DEBUG_FLAGS = -DCMAKE_C_FLAGS_DEBUG="$(DEBUG_INFO)" -DCMAKE_CXX_FLAGS_DEBUG="$(DEBUG_INFO)"
# BENCH_WERROR=ON: the benchmarks, which only the release build compiles,
# treat warnings as errors (CI). Give every make that reaches the release
# build the same value: another configures it again and compiles the
# benchmarks anew.
BENCH_WERROR ?= OFF
# The fuzz programs' optimisation and debug information.
FUZZ_FLAGS ?= -O1 -gline-tables-only

# ccache hits across clones in other folders (CI builds a fresh clone
# elsewhere): paths below the checkout are hashed relative to it, and the
# build folder itself is left out of the hash of debug builds.
export CCACHE_BASEDIR  := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: deps test test-release-e2e tsan run bench build-test build-release build-tsan fuzz fuzz-corpora format clean ci-tsan

deps:
	bash scripts/install-deps

build-test: deps
	cmake -S . -B build/test $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug $(DEBUG_FLAGS) -DKESTREL_SANITIZE=ON -DKESTREL_WERROR=ON \
	  -DKESTREL_BENCH=OFF
	cmake --build build/test -j $(JOBS)

# LP_NUM_THREADS=0 makes Mesa's software renderer draw on the calling thread:
# its worker threads otherwise race LeakSanitizer's stop-the-world at exit.
# intercept_tls_get_addr=0: the sanitizer runtime of g++ 12 guesses the
# bounds of each dynamic TLS block (Mesa's driver has them) from the words
# before it and now and then guesses wrong; the leak checker's tracer then
# dies at exit ("Tracer caught signal 11") without having found a leak.
test: build-test
	cd build/test && SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 LP_NUM_THREADS=0 \
	  xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX -noreset" \
	  ctest --output-on-failure -j $(JOBS)

# A few whole-program tests of the test build (scripts/run-release-e2e names
# them) against the release build's viewer, the program users run, where
# every other test runs the test build's. CI runs them after `make test`.
test-release-e2e: build-test build-release
	JOBS=$(JOBS) bash scripts/run-release-e2e build/test build/release/kestrel

# The suite under ThreadSanitizer. tests/tsan.supp holds what Mesa's own
# threads report and nothing of ours; a report fails the test (and a viewer
# started by a whole-program test ends with code 66).
TSAN_CONFIG = cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug $(DEBUG_FLAGS) -DKESTREL_TSAN=ON -DKESTREL_BENCH=OFF

build-tsan: deps
	$(TSAN_CONFIG)
	cmake --build build/tsan -j $(JOBS)

tsan: build-tsan
	cd build/tsan && SDL_AUDIODRIVER=dummy LP_NUM_THREADS=0 \
	  TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
	  xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX -noreset" \
	  ctest --output-on-failure -j $(JOBS)

RELEASE_CONFIG = cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF \
  -DKESTREL_BENCH_WERROR=$(BENCH_WERROR)

build-release: deps
	$(RELEASE_CONFIG)
	cmake --build build/release -j $(JOBS)

# CI (.ci/run) builds the ThreadSanitizer configuration only to prove that
# it builds, and leaves out what the test build (make test) already compiles
# with the same compiler and -Werror: it builds the libraries, the viewer and
# the whole-program tests' harness (the one place whose code differs under
# ThreadSanitizer); the test programs, the same sources the test build
# compiles, are left out. `make tsan` still builds everything. The release
# configuration is built whole: it is the only one that builds the
# benchmarks.
ci-tsan: deps
	$(TSAN_CONFIG)
	cmake --build build/tsan -j $(JOBS) --target kestrel kestrel_e2e_harness

run: build-release
	bash scripts/run-demo $(RUN_ARGS)

bench: build-release
	bash scripts/run-benches build/release

# libFuzzer programs from tests/fuzz, built with clang (the programs and the
# libraries they link: not the viewer or the demo, which the release and test
# builds compile), at FUZZ_FLAGS (-O1 and line tables, as fuzzers are
# usually built). Run one with e.g.
#   build/fuzz/rudp_fuzz tests/fuzz/corpus/rudp -max_total_time=600
fuzz: deps
	cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="$(FUZZ_FLAGS) -DNDEBUG" \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(FUZZ_FLAGS) -DNDEBUG" -DKESTREL_FUZZ=ON -DKESTREL_TESTS=OFF -DKESTREL_BENCH=OFF
	cmake --build build/fuzz -j $(JOBS) --target kestrel_fuzzers

# Every fuzz program once over its own corpus (tests/fuzz/corpus/<name>), each
# input once: any exit but 0 fails, a leak at the end included (CI, after
# `make fuzz`).
fuzz-corpora: fuzz
	bash scripts/run-fuzz-corpora build/fuzz

# make install [PREFIX=/usr/local] [DESTDIR=...]: the release build's program,
# its desktop entry, icons and manual page (cmake/install.cmake).
PREFIX ?= /usr/local
.PHONY: install
install: build-release
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

# Formats every C++ file with .clang-format (CI checks it with scripts/check-format).
format:
	git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 -n 16 -P $(JOBS) clang-format -i

clean:
	rm -rf build
