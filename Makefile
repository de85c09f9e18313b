# quelfar: `make` builds, `make run` builds and runs the lesson, `make test` builds and runs
# every test. The build lives in build/; the program is build/quelfar.

BUILD_DIR ?= build
ASAN_DIR ?= build-asan
CMAKE_FLAGS ?=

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

install: build
	cmake --install $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
