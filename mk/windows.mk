# The lesson for Windows, cross-built with Debian's mingw-w64 and tested under wine (included by
# the Makefile).
#
#   make windows          build-windows/quelfar.exe and its console twin quelfar.com
#   make windows-test     the Windows unit tests, cross-built, through wine
#   make windows-package  build-windows/quelfar-<version>-x64.msi and the zip beside it
#
# The icon is drawn by the native build's quelfar-icons, so the native $(BUILD_DIR) gets that
# target first.

WINDOWS_DIR ?= build-windows
WINDOWS_OPTIONS := -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DQUELFAR_ICONS_DIR=$(abspath $(BUILD_DIR))/icons
.PHONY: windows windows-icons windows-test windows-package deps-windows

deps-windows:
	@$(CHECK_DEPS) build package windows

windows-icons: deps-windows
	$(call configure,$(PACKAGE_OPTIONS),^QUELFAR_(TESTS|TOOLS):BOOL=ON)
	cmake --build $(BUILD_DIR) --target quelfar_icons

# A new build is configured without the tests; one that has them keeps them.
windows: windows-icons
	@if [ ! -f $(WINDOWS_DIR)/build.ninja ]; then \
	  echo "cmake -S . -B $(WINDOWS_DIR) -G Ninja $(WINDOWS_OPTIONS) -DQUELFAR_TESTS=OFF"; \
	  cmake -S . -B $(WINDOWS_DIR) -G Ninja $(WINDOWS_OPTIONS) -DQUELFAR_TESTS=OFF; \
	fi
	cmake --build $(WINDOWS_DIR)

# The cross-built unit tests through wine (CTest's emulator), a wineserver running through them.
# `make test` runs these first.
windows-test: deps-test windows-icons
	cmake -S . -B $(WINDOWS_DIR) -G Ninja $(WINDOWS_OPTIONS) -DQUELFAR_TESTS=ON
	cmake --build $(WINDOWS_DIR)
	ctest --test-dir $(WINDOWS_DIR) --output-on-failure -j $$(nproc)

test: windows-test
