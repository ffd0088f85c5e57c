# The two set-up commands are `make run` and `make test`; both install what a fresh Debian
# machine lacks (see tools/deps.sh). They share build/, so each says whether it wants the
# tests: a cached choice from the other would otherwise ask `make run` for GoogleTest or
# leave `make test` with no tests to build.
.PHONY: run test release bench bench-windows fuzz format clean windows arm64 macos kqueue dist dist-macos dist-check

JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(shell n=$$(nproc); [ $$n -gt 8 ] && echo 8 || echo $$n)

# The server and the example's module only; `make test` builds the rest.
release:
	@bash tools/deps.sh
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVORA_TESTS=OFF
	cmake --build build -j $(JOBS) --target talvora-server demo_wasm

# Serves the example build on http://localhost:8181.
run: release
	cd examples/demo && ../../build/talvora-server

# Every test: the release build (with the browser test), the suite again under ASan+UBSan and
# under TSan, then the Windows build's suites under Wine and, driven from the release build,
# its server's black-box and browser tests (the tests labelled "windows", left to the end
# because they need build-windows), then the arm64 Linux build's suites, black-box and
# browser tests under qemu, the macOS cross build with the checks of its binary that need no
# Mac; last, with LIBKQUEUE_SOURCE set, `make kqueue`.
test:
	@bash tools/deps.sh --test
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVORA_TESTS=ON -DTALVORA_WINDOWS_BUILD=$(CURDIR)/build-windows
	cmake --build build -j $(JOBS)
	ctest --test-dir build --output-on-failure -j $(CTEST_JOBS) -LE windows
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVORA_SANITIZE=address -DTALVORA_BROWSER_TEST=OFF
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j $(CTEST_JOBS)
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVORA_SANITIZE=thread -DTALVORA_BROWSER_TEST=OFF
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j $(CTEST_JOBS)
	@bash tools/deps.sh --windows
	cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTALVORA_TESTS=ON
	cmake --build build-windows -j $(JOBS)
	bash tests/windows/run_wine.sh build-windows
	ctest --test-dir build --output-on-failure -L windows
	@bash tools/deps.sh --arm64
	cmake -S . -B build-arm64 -G Ninja $(ARM64_CONFIG) -DTALVORA_TESTS=ON
	cmake --build build-arm64 -j $(JOBS)
	ctest --test-dir build-arm64 --output-on-failure -j $(CTEST_JOBS)
	@bash tools/deps.sh --macos
	bash tools/build-macos.sh $(JOBS)
	bash tests/macos/check_binary.sh build-macos/talvora-server
	@if [ -n "$(LIBKQUEUE_SOURCE)" ]; then \
	  $(MAKE) --no-print-directory kqueue LIBKQUEUE_SOURCE="$(LIBKQUEUE_SOURCE)"; \
	else \
	  echo "make test: SKIPPED the kqueue backend's suites over libkqueue:" \
	       "LIBKQUEUE_SOURCE is not set (make test LIBKQUEUE_SOURCE=DIR runs them)"; \
	fi

# The Windows exe and the example's module, cross-compiled with MinGW-w64 into build-windows/;
# `make test` builds its suites there and runs them under Wine (tests/windows/run_wine.sh).
windows:
	@bash tools/deps.sh --windows
	cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTALVORA_TESTS=OFF
	cmake --build build-windows -j $(JOBS) --target talvora-server demo_wasm

# The arm64 Linux server and the example's module, cross-compiled with Debian's aarch64 GCC into
# build-arm64/ and linked fully static; `make test` builds its suites there and runs them under
# qemu's user-mode emulator (CMAKE_CROSSCOMPILING_EMULATOR, set by the toolchain file).
ARM64_CONFIG = -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DTALVORA_STATIC_BINARY=ON
arm64:
	@bash tools/deps.sh --arm64
	cmake -S . -B build-arm64 -G Ninja $(ARM64_CONFIG) -DTALVORA_TESTS=OFF
	cmake --build build-arm64 -j $(JOBS) --target talvora-server demo_wasm

# The release packages and SHA256SUMS into dist/ (docs/packages.md), the macOS one included:
# its universal binary comes from `make macos`. dist-macos packs an existing one alone.
dist: macos
	@bash tools/deps.sh --dist
	@bash tools/deps.sh --arm64
	JOBS=$(JOBS) bash tools/dist.sh

dist-macos:
	bash tools/dist.sh macos

# Each package tried as a newcomer would: in fresh Debian 11, 12 and 13 roots (made once, as
# root, and kept in build-dist/roots) and in an empty one, under Wine from a folder named with
# spaces and non-ASCII letters.
dist-check: dist
	@bash tools/deps.sh --dist-check
	bash tests/dist/check.sh
	bash tests/dist/check_arm64.sh

# The macOS server, cross-compiled with Zig for x86_64 and arm64 and joined into one universal
# binary, build-macos/talvora-server (docs/macos.md).
macos:
	@bash tools/deps.sh --macos
	bash tools/build-macos.sh $(JOBS)

# The Linux build over the kqueue backend, for testing the macOS loop here: libkqueue (a kqueue
# emulation on epoll, from its source folder LIBKQUEUE_SOURCE) is built into build-kqueue/ and
# linked in, then the event, protocol and file suites and the black-box tests run over it.
kqueue:
	@[ -n "$(LIBKQUEUE_SOURCE)" ] || { echo "make kqueue needs LIBKQUEUE_SOURCE=DIR, libkqueue's source folder"; exit 2; }
	@bash tools/deps.sh --test
	cmake -S "$(LIBKQUEUE_SOURCE)" -B build-kqueue/libkqueue -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build-kqueue/libkqueue -j $(JOBS)
	cmake -S . -B build-kqueue -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVORA_TESTS=ON -DTALVORA_BROWSER_TEST=OFF -DTALVORA_POLLER=kqueue -DTALVORA_LIBKQUEUE_DIR=$(CURDIR)/build-kqueue/libkqueue
	cmake --build build-kqueue -j $(JOBS)
	ctest --test-dir build-kqueue --output-on-failure -j $(CTEST_JOBS)

bench:
	@bash tools/deps.sh --bench
	bash bench/run.sh

# The Windows build under Wine against control servers of our own (bench/windows.sh).
bench-windows:
	@bash tools/deps.sh --bench
	@bash tools/deps.sh --windows
	bash bench/windows.sh

fuzz:
	@bash tools/deps.sh --fuzz
	bash fuzz/run.sh

format:
	clang-format -i main.cpp $$(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'fuzz/*.cpp' 'tools/*.cpp')

clean:
	rm -rf build build-asan build-tsan build-windows build-arm64 build-macos build-kqueue build-dist build-deps dist
