# The hardening Debian gives the programs it packages, in every build but the sanitizer and
# fuzzing builds (which do their own checking, and whose instrumentation these would only slow):
#   -fstack-protector-strong   a canary in every function with an array or an address taken
#                              (__stack_chk_fail on a smashed stack);
#   -fstack-clash-protection   a large stack frame is probed page by page, so that it cannot
#                              jump over the guard page into another mapping;
#   -fcf-protection            on x86, indirect branches land only on ENDBR instructions and
#                              returns are checked against the shadow stack (the IBT and SHSTK
#                              properties of the program).
# Each flag only where the compiler takes it (-fcf-protection is x86's). Fortified libc calls
# and the read-only relocations are set on the program's own targets (cmake/packaging.cmake).
# Included by CMakeLists.txt before any target; tests/e2e/package/hardening_tests.sh checks the
# built program and the one in the package.
# The Windows build (mingw-w64) is left out: its GCC stops with an internal error on
# -fstack-clash-protection with SEH unwinding, and its stack protector needs libssp linked.
include(CheckCXXCompilerFlag)
set(QUELFAR_HARDENING_FLAGS "")
if(NOT QUELFAR_SANITIZE AND NOT QUELFAR_FUZZ AND NOT WIN32)
  foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "QUELFAR_CXX_HAS${flag}" has_flag)
    check_cxx_compiler_flag(${flag} ${has_flag})
    if(${has_flag})
      list(APPEND QUELFAR_HARDENING_FLAGS ${flag})
    endif()
  endforeach()
  add_compile_options(${QUELFAR_HARDENING_FLAGS})
endif()
