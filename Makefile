# Thin wrapper over CMake. Each target installs what is missing for its purpose, builds and runs.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
DEB_BUILD  ?= build-deb
WIN_BUILD  ?= build-windows
CMAKE_ARGS ?=

.PHONY: all deps deps-run deps-windows build build-asan build-tsan windows run test test-plain test-asan test-tsan \
	test-package test-windows test-demo wxmsw-early package bench clean

all: build

deps:
	@scripts/install-deps test

deps-run:
	@scripts/install-deps run

deps-windows:
	@scripts/install-deps windows

# Everything: the programs, the simulator, the benchmark and the tests.
build: deps
	cmake -S . -B $(BUILD) -G Ninja -DBUILD_TESTING=ON -DTARNFLASH_BUILD_CLI=ON $(CMAKE_ARGS)
	cmake --build $(BUILD)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNFLASH_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD)

# ThreadSanitizer, for the gang tests (several boards at once, one thread each) on the simulator's
# D2XX front: only what they need is configured and built (no window, no libftdi library, which
# would not be instrumented anyway).
build-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DTARNFLASH_TSAN=ON -DTARNFLASH_BUILD_GUI=OFF \
	  -DTARNFLASH_BUILD_LIBFTDI=OFF $(CMAKE_ARGS)
	cmake --build $(TSAN_BUILD) --target tarnflash_gang_tests

# The Windows programs, cross-built (windows/toolchain-mingw64.cmake) against wxMSW, which
# windows/build-wxmsw builds once into a cache outside the tree; and the zip for users.
windows: deps-windows
	wxmsw=$$(windows/build-wxmsw) && \
	cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=windows/toolchain-mingw64.cmake \
	  -DwxWidgets_CONFIG_EXECUTABLE=$$wxmsw/bin/wx-config $(CMAKE_ARGS)
	cmake --build $(WIN_BUILD)

# The tool's main job on a simulated board: only the window, the simulator and the image maker
# are built. A tree configured before (by `make build` or `make test`) is used as it is.
run: deps-run
	[ -f $(BUILD)/CMakeCache.txt ] || \
	  cmake -S . -B $(BUILD) -G Ninja -DBUILD_TESTING=OFF -DTARNFLASH_BUILD_CLI=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD) --target tarnflash tarnsim_d2xx make_test_image
	scripts/run-demo $(BUILD)

# Every test, first in the plain build, then `make run` as a newcomer without a display starts
# it, then under AddressSanitizer/UBSan, then the gang tests under ThreadSanitizer, then the
# package, then the Windows programs under wine.
test: wxmsw-early test-plain test-demo test-asan test-tsan test-package test-windows

# wxMSW, the longest build, starts first in the background at idle priority and is waited for by
# the Windows stage (windows/build-wxmsw-early).
wxmsw-early: deps
	@windows/build-wxmsw-early

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure

# The demo's headless path: its exit code, and the screenshot it leaves.
test-demo: build
	rm -f $(BUILD)/demo-headless/screenshot.png
	env -u DISPLAY $(MAKE) --no-print-directory run
	identify -format '%m %w %h\n' $(BUILD)/demo-headless/screenshot.png | grep -Eq '^PNG [0-9]{3,} [0-9]{3,}$$'

# The benchmark's own run (label slow) is a measurement: it runs in the plain build, where its
# figures mean something; under the sanitizers it took six minutes and measured nothing.
test-asan: build-asan
	ctest --test-dir $(ASAN_BUILD) -LE slow --output-on-failure

# A race makes the test's process exit with ThreadSanitizer's status (66), so the test fails.
test-tsan: build-tsan
	scripts/run-tsan ctest --test-dir $(TSAN_BUILD) -L gang -j2 --output-on-failure

# The Debian package, from a tree configured for /usr without the simulator and the tests.
package: deps
	cmake -S . -B $(DEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DBUILD_TESTING=OFF -DTARNFLASH_BUILD_SIMULATOR=OFF $(CMAKE_ARGS)
	cmake --build $(DEB_BUILD)
	cd $(DEB_BUILD) && cpack -G DEB

# The package built, checked by lintian (no error, no warning) and for its contents, unpacked into
# a scratch root and its command line run against the simulated board of the plain build.
test-package: package build
	tests/package/check-package.sh $(DEB_BUILD) $(BUILD)

test-windows: windows
	ctest --test-dir $(WIN_BUILD) --output-on-failure

# Time to write and check an image on the simulated board, against the physical limit (bench/README.md).
bench: build
	$(BUILD)/bin/tarnflash-bench

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(DEB_BUILD) $(WIN_BUILD)
