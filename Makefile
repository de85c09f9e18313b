# quelfar: `make` builds, `make run` builds and runs the lesson, `make test` builds and runs
# every test. The build lives in build/; the program is build/quelfar.

BUILD_DIR ?= build
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=

SHELL := /bin/bash
.PHONY: all build run test test-asan bench fuzz install clean check-deps

all: build

check-deps:
	@sh tools/check_deps.sh

$(BUILD_DIR)/build.ninja: | check-deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: check-deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR)

run: build
	./$(BUILD_DIR)/quelfar

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $$(nproc)

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer, built with clang.
test-asan: check-deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DQUELFAR_SANITIZE=ON \
	  -DQUELFAR_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_DIR) --output-on-failure -j $$(nproc)

bench: build
	@for b in $(BUILD_DIR)/*_bench; do echo "== $$b"; $$b || exit 1; done

# Every fuzz target for FUZZ_SECONDS each, starting from its committed seed corpus
# (tests/fuzz/corpus/<target>); what it finds on the way is kept in $(FUZZ_DIR)/corpus/<target>.
# A target that crashes, fails a check or takes over 10 s on one input fails the run; its input
# is kept in $(FUZZ_DIR)/crashes/<target>/ and the end of its log is shown.
fuzz: check-deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DQUELFAR_FUZZ=ON \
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

install: build
	cmake --install $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR)

# Every committed C++ source in the house format (.clang-format); prints what differs and fails.
.PHONY: format-check lint
format-check:
	git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror

# clang-tidy (.clang-tidy) over every project source in $(BUILD_DIR)/compile_commands.json; a
# warning fails it.
lint: $(BUILD_DIR)/build.ninja
	@files=$$(sed -n 's#^ *"file": "\($(CURDIR)/\(bench\|host\|lesson\|platform\|tests\|tools\)/.*\)",*$$#\1#p' \
	  $(BUILD_DIR)/compile_commands.json | sort -u); \
	test -n "$$files" || { echo "lint: no sources in $(BUILD_DIR)/compile_commands.json"; exit 1; }; \
	echo "$$files" | xargs -P $$(nproc) -n 1 clang-tidy -p $(BUILD_DIR) --quiet --warnings-as-errors='*' \
	  2> >(grep -v '^[0-9]* warnings\? generated\.$$' >&2)
