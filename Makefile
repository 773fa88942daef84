# Thin wrapper over CMake. `make test` builds and runs every test, once
# normally and once under AddressSanitizer and UndefinedBehaviorSanitizer.
BUILD ?= build
SANBUILD ?= build-asan
FUZZBUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# The outputs land in the build directory: `make run` writes nothing outside the tree.
ARGS ?= /EXT /OVER /NAME$(BUILD)/sample.inc --yara=$(BUILD)/sample.yar -- samples/FAMILY*.EXE

.PHONY: all build test check run install bench fuzz clean format format-check deps deps-run windows windows-test

all: build

# Debian packages: what the program needs to build and run, and what the tests
# and their reference tools need on top.
deps-run:
	@bash tools/deps.sh tools/packages-run.txt

deps: deps-run
	@bash tools/deps.sh tools/packages-test.txt

CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

$(BUILD)/build.ninja: | deps-run
	$(CONFIGURE)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(SANBUILD)/build.ninja: | deps
	cmake -S . -B $(SANBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVELAN_SANITIZE=ON $(CMAKE_FLAGS)

check: $(SANBUILD)/build.ninja
	cmake --build $(SANBUILD) -j $(JOBS)
	cd $(SANBUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure --no-tests=error -j $(JOBS)

# The tests' packages come first, then the build is configured again: one
# configured by `make run` before GoogleTest was there has no tests yet.
test: deps
	$(CONFIGURE)
	$(MAKE) build windows-test
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)
	$(MAKE) check

# Standalone Windows executables, cross-built with mingw-w64, with libyara,
# Zydis and Zycore built from Debian's source packages, which are fetched once
# into WINSOURCES; each build compiles them once, as it compiles its own files.
WINBUILDS = build-win64 build-win32
WINSOURCES = build-winsources

$(WINSOURCES)/fetched: tools/windows-sources.txt tools/windows-sources.sh | deps
	bash tools/windows-sources.sh $(WINSOURCES) tools/windows-sources.txt
	touch $@

WINCONFIGURE = -G Ninja -DCORVELAN_WINDOWS_SOURCES=$(CURDIR)/$(WINSOURCES) $(CMAKE_FLAGS)

# A changed toolchain file needs a fresh cache: CMake keeps the compilers it found first.
build-win64/build.ninja: cmake/mingw-w64.cmake $(WINSOURCES)/fetched | deps
	rm -rf build-win64/CMakeCache.txt build-win64/CMakeFiles
	cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCORVELAN_TESTS=ON $(WINCONFIGURE)

build-win32/build.ninja: cmake/mingw-w64.cmake $(WINSOURCES)/fetched | deps
	rm -rf build-win32/CMakeCache.txt build-win32/CMakeFiles
	cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DCORVELAN_TESTS=OFF $(WINCONFIGURE)

windows: build-win64/build.ninja build-win32/build.ninja
	cmake --build build-win64 -j $(JOBS) --target corvelan
	cmake --build build-win32 -j $(JOBS) --target corvelan

# The Win32 platform's tests, cross-built with GoogleTest from Debian's sources,
# under wine in a prefix of the build's own (made on the first run, by a wine
# with its 32-bit half: an older prefix made without it runs no 32-bit program).
# The wine end-to-end tests run with the Linux ones.
windows-test: windows
	cmake --build build-win64 -j $(JOBS)
	cd build-win64 && WINEPREFIX=$(CURDIR)/build-win64/wineprefix-wow64 WINEDEBUG=-all ctest --output-on-failure --no-tests=error

# The program alone: the first command on a fresh machine stays quick and
# needs no GoogleTest.
run: deps-run $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target corvelan
	$(BUILD)/corvelan $(ARGS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

bench:
	bash bench/run.sh
	bash bench/rules.sh
	bash bench/engines.sh

# libFuzzer targets, built by clang in a directory of their own; each runs
# FUZZ_SECONDS on every core. Findings land in tests/fuzz/regressions/.
$(FUZZBUILD)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZBUILD) -G Ninja -DCORVELAN_FUZZ=ON -DCORVELAN_TESTS=OFF

fuzz: $(FUZZBUILD)/build.ninja
	cmake --build $(FUZZBUILD) -j $(JOBS)
	bash tests/fuzz/run.sh $(FUZZBUILD) $(FUZZ_SECONDS) $(JOBS)

# One style for the whole tree; CI fails on any file out of format.
FORMAT_FILES = git ls-files '*.cpp' '*.h'

format:
	$(FORMAT_FILES) | xargs clang-format -i

format-check:
	$(FORMAT_FILES) | xargs clang-format --dry-run -Werror

clean:
	rm -rf $(BUILD) $(SANBUILD) $(FUZZBUILD) $(WINBUILDS) $(WINSOURCES)
