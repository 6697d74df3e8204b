# Thin wrapper over CMake. Each target installs what is missing, builds and runs.
BUILD      ?= build
ASAN_BUILD ?= build-asan
CMAKE_ARGS ?=

.PHONY: all deps build build-asan run test test-plain test-asan bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)
	cmake --build $(BUILD)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNFLASH_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD)

# The tool's main job on a simulated board.
run: build
	scripts/run-demo $(BUILD)

# Every test, first in the plain build, then under AddressSanitizer/UBSan.
test: test-plain test-asan

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure

test-asan: build-asan
	ctest --test-dir $(ASAN_BUILD) --output-on-failure

# Time to write and check an image on the simulated board, against the physical limit (bench/README.md).
bench: build
	$(BUILD)/bin/tarnflash-bench

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
