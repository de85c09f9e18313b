# quelfar: `make` builds, `make run` builds and runs the lesson, `make test` builds and runs
# every test, `make package` builds the Debian package. The build lives in build/; the program
# is build/quelfar, the package build/quelfar_<version>_<arch>.deb.
#
# Each target first makes sure that the Debian packages it needs are installed
# (tools/deps/check_deps.sh, with the list in tools/deps/debian-packages): as root or with password-less
# sudo it installs what is missing, otherwise it names the one command to run. `make` and
# `make run` need only what the program needs: they configure a new build without the tests,
# the tools and the benchmarks. `make test` turns those on in the same build; the program is
# the same either way.

BUILD_DIR ?= build
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=
# `make install PREFIX=DIR` installs under DIR instead of the configured prefix (/usr/local).
PREFIX ?=

SHELL := /bin/bash
.PHONY: all build run test test-asan bench fuzz install package clean deps-build deps-package deps-test \
  deps-format deps-lint deps-reprotest reprotest packager-builds \
  deps-fresh fresh-test

CHECK_DEPS := sh tools/deps/check_deps.sh
# Warnings are errors in every build the make targets configure (a packager may turn them off).
PROGRAM_OPTIONS := -DQUELFAR_WERROR=ON -DQUELFAR_TESTS=OFF -DQUELFAR_TOOLS=OFF -DQUELFAR_BENCHMARKS=OFF
PACKAGE_OPTIONS := -DQUELFAR_WERROR=ON -DQUELFAR_TOOLS=ON
TEST_OPTIONS := -DQUELFAR_WERROR=ON -DQUELFAR_TESTS=ON -DQUELFAR_TOOLS=ON -DQUELFAR_BENCHMARKS=ON

# $(call configure,OPTIONS,NEEDED): configures $(BUILD_DIR) with OPTIONS when it is not
# configured yet, or when its cache has no line matching the pattern NEEDED (what the target
# needs turned on). A build that already has more keeps it.
define configure
	@if [ ! -f $(BUILD_DIR)/build.ninja ] || \
	    { [ -n '$(2)' ] && ! grep -qE '$(2)' $(BUILD_DIR)/CMakeCache.txt; }; then \
	  echo "cmake -S . -B $(BUILD_DIR) -G Ninja $(1) $(CMAKE_FLAGS)"; \
	  cmake -S . -B $(BUILD_DIR) -G Ninja $(1) $(CMAKE_FLAGS); \
	fi
endef

all: build

# The Debian packages of each kind of target (tools/deps/debian-packages), each checked, and if need
# be installed, in one go.
deps-build:
	@$(CHECK_DEPS) build
deps-package:
	@$(CHECK_DEPS) build package
deps-test:
	@$(CHECK_DEPS) build package test
deps-format:
	@$(CHECK_DEPS) lint
deps-reprotest:
	@$(CHECK_DEPS) build package test reprotest
deps-lint:
	@$(CHECK_DEPS) build package test lint
deps-fresh:
	@$(CHECK_DEPS) fresh

build: deps-build
	$(call configure,$(PROGRAM_OPTIONS),)
	cmake --build $(BUILD_DIR)

run: build
	./$(BUILD_DIR)/quelfar

test: deps-test web node-modules
	$(call configure,$(TEST_OPTIONS),^QUELFAR_TESTS:BOOL=ON)
	cmake --build $(BUILD_DIR)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $$(nproc)

# build/quelfar_<version>_<arch>.deb, with CPack (cmake/packaging.cmake).
# The umask is cpack's file modes in the package's archives: 022, whatever the caller's.
package: deps-package
	$(call configure,$(PACKAGE_OPTIONS),^QUELFAR_(TESTS|TOOLS):BOOL=ON)
	umask 022 && cmake --build $(BUILD_DIR) --target package

# What the package holds, under the prefix: the same as `cmake --install $(BUILD_DIR)`.
install: deps-package
	$(call configure,$(PACKAGE_OPTIONS),^QUELFAR_(TESTS|TOOLS):BOOL=ON)
	cmake --build $(BUILD_DIR)
	cmake --install $(BUILD_DIR) $(if $(PREFIX),--prefix $(PREFIX))

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer, built with clang.
test-asan: deps-test
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUELFAR_SANITIZE=ON \
	  -DQUELFAR_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_DIR) --output-on-failure -j $$(nproc)

bench: deps-test
	$(call configure,$(TEST_OPTIONS),^QUELFAR_BENCHMARKS:BOOL=ON)
	cmake --build $(BUILD_DIR)
	@for b in $(BUILD_DIR)/*_bench; do echo "== $$b"; $$b || exit 1; done

# Every fuzz target for FUZZ_SECONDS each, starting from its committed seed corpus
# (tests/fuzz/corpus/<target>); what it finds on the way is kept in $(FUZZ_DIR)/corpus/<target>.
# A target that crashes, fails a check or takes over 10 s on one input fails the run; its input
# is kept in $(FUZZ_DIR)/crashes/<target>/ and the end of its log is shown.
fuzz: deps-test
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUELFAR_FUZZ=ON \
	  -DQUELFAR_TESTS=OFF -DQUELFAR_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR)
	@set -e; for f in $(FUZZ_DIR)/*_fuzz; do \
	  name=$$(basename $$f); mkdir -p $(FUZZ_DIR)/corpus/$$name $(FUZZ_DIR)/crashes/$$name; \
	  echo "== $$name for $(FUZZ_SECONDS) s"; \
	  if ! $$f -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 \
	      -artifact_prefix=$(FUZZ_DIR)/crashes/$$name/ \
	      $(FUZZ_DIR)/corpus/$$name tests/fuzz/corpus/$$name > $(FUZZ_DIR)/$$name.log 2>&1; then \
	    tail -n 60 $(FUZZ_DIR)/$$name.log; \
	    echo "$$name failed; its input is in $(FUZZ_DIR)/crashes/$$name/"; exit 1; \
	  fi; \
	  grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec)' $(FUZZ_DIR)/$$name.log; \
	done

# The program alone as packagers build it: Release, and Debian's build flags, each with GCC and
# clang, warnings as errors (tools/dev/packager_builds.sh).
PACKAGER_DIR ?= build-packagers
packager-builds: deps-test
	sh tools/dev/packager_builds.sh $(PACKAGER_DIR)

# The Debian package, the page, the Windows program and its MSI and zip, each built twice by reprotest with the
# build's surroundings varied (tools/dev/reprotest.sh says which); prints diffoscope's report and fails on a difference.
REPROTEST_DIR ?= build-reprotest
reprotest: deps-reprotest
	sh tools/dev/reprotest.sh $(REPROTEST_DIR)

# `make` and then `make test` in a new minimal Debian root, from a clone of the current commit,
# as on a machine that has never seen the project (tools/dev/fresh_test.sh; needs root). It
# also checks that the run left no process behind and wrote nothing into the root's home.
FRESH_DIR ?= build-fresh
fresh-test: deps-fresh
	sh tools/dev/fresh_test.sh $(FRESH_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR) $(REPROTEST_DIR) $(PACKAGER_DIR) $(FRESH_DIR)

# Every committed C++ source in the house format (.clang-format); prints what differs and fails.
.PHONY: format-check lint
format-check: deps-format
	git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror

# clang-tidy (.clang-tidy) over every project source in $(BUILD_DIR)/compile_commands.json; a
# warning fails it. First, the shape of host/ (tools/dev/check_host_layout.sh): no back-end
# folder includes another's files, and host/common/ no platform library's header.
lint: deps-lint
	sh tools/dev/check_host_layout.sh
	$(call configure,$(TEST_OPTIONS),^QUELFAR_TESTS:BOOL=ON)
	@cmake -S . -B $(BUILD_DIR) > /dev/null  # compile_commands.json as the source lists stand now
	@files=$$(sed -n 's#^ *"file": "\($(CURDIR)/\(bench\|host\|image\|lesson\|platform\|tests\|tools\)/.*\)",*$$#\1#p' \
	  $(BUILD_DIR)/compile_commands.json | sort -u); \
	test -n "$$files" || { echo "lint: no sources in $(BUILD_DIR)/compile_commands.json"; exit 1; }; \
	echo "$$files" | xargs -P $$(nproc) -n 1 clang-tidy -p $(BUILD_DIR) --quiet --warnings-as-errors='*' \
	  2> >(grep -v '^[0-9]* warnings\? generated\.$$' >&2)

include mk/web.mk
include mk/windows.mk
