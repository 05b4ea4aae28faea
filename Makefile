# The two commands a newcomer needs: `make run` and `make test`.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
# `make install PREFIX=... DESTDIR=...`: where the agent goes, and a staging root.
PREFIX ?= /usr/local

.PHONY: all deps build run install test test-sanitized test-optimised bench fuzz format clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINDARA_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build build -j$(JOBS) --target vindara

run: build
	@scripts/run-agent build/src/main/vindara

install: build
	DESTDIR=$(DESTDIR) cmake --install build

# Every test twice: under the sanitizers, then built as the agent ships
# (RelWithDebInfo, -O2), where faults show that the sanitizers' build hides.
test: test-sanitized
	@$(MAKE) --no-print-directory test-optimised

test-sanitized: deps
	cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DVINDARA_SANITIZE=ON -DVINDARA_TESTS=ON -DVINDARA_WERROR=ON >/dev/null
	cmake --build build-test -j$(JOBS)
	cd build-test && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j$(JOBS)

test-optimised: deps
	cmake -S . -B build-test-optimised -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINDARA_TESTS=ON -DVINDARA_WERROR=ON >/dev/null
	cmake --build build-test-optimised -j$(JOBS)
	cd build-test-optimised && ctest --output-on-failure -j$(JOBS)

bench:
	@scripts/install-deps bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVINDARA_TESTS=OFF -DVINDARA_BENCH=ON >/dev/null
	cmake --build build-bench -j$(JOBS)
	@scripts/run-benchmarks build-bench

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINDARA_TESTS=OFF -DVINDARA_FUZZ=ON >/dev/null
	cmake --build build-fuzz -j$(JOBS)
	@scripts/run-fuzzers build-fuzz $(FUZZ_SECONDS)

format:
	@git ls-files '*.cpp' '*.h' | xargs -r clang-format -i

clean:
	rm -rf build build-test build-test-optimised build-bench build-fuzz
