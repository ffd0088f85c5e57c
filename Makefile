# The two set-up commands are `make run` and `make test`; both install what a fresh Debian
# machine lacks (see tools/deps.sh). They share build/, so each says whether it wants the
# tests: a cached choice from the other would otherwise ask `make run` for GoogleTest or
# leave `make test` with no tests to build.
.PHONY: run test release bench bench-windows fuzz format clean windows dist dist-macos dist-check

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
# because they need build-windows).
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

# The Windows exe and the example's module, cross-compiled with MinGW-w64 into build-windows/;
# `make test` builds its suites there and runs them under Wine (tests/windows/run_wine.sh).
windows:
	@bash tools/deps.sh --windows
	cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTALVORA_TESTS=OFF
	cmake --build build-windows -j $(JOBS) --target talvora-server demo_wasm

# The release packages and SHA256SUMS into dist/ (docs/packages.md); the macOS package when
# build-macos/talvora-server exists, or on its own with dist-macos.
dist:
	@bash tools/deps.sh --dist
	JOBS=$(JOBS) bash tools/dist.sh

dist-macos:
	bash tools/dist.sh macos

# Each package tried as a newcomer would: in a fresh Debian 12 root (made once, as root, and
# kept in build-dist/), under Wine from a folder named with spaces and non-ASCII letters.
dist-check: dist
	@bash tools/deps.sh --dist-check
	bash tests/dist/check.sh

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
	clang-format -i main.cpp $$(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'fuzz/*.cpp')

clean:
	rm -rf build build-asan build-tsan build-windows build-dist dist
