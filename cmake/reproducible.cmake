# The same source gives the same bytes: every artefact (the program, the Debian package, the page)
# is rebuilt bit for bit by anyone, wherever they build it, whoever and wherever they are.
#
# - Time: every date that enters an artefact is SOURCE_DATE_EPOCH (the seconds since 1970, UTC,
#   as the Reproducible Builds project defines it): the caller's when it
#   is set, else the last commit's, else, outside a git checkout, the version's release date.
#   The man page, the changelog and the metainfo release show its day; cpack stamps the
#   package's archives and files with it, and the Windows linker the program's header.
# - Place: no path of the source or build tree enters the program, its debug information
#   included (-ffile-prefix-map); the page's build maps them the same way.
# - Person and machine: no user, host, locale or time zone is read by the build; the umask is
#   set by the make targets that package (umask 022) and the package's directories get fixed
#   permissions (cmake/packaging.cmake).
# Included by CMakeLists.txt before any target, and by web/CMakeLists.txt.

# The version's release date: SOURCE_DATE_EPOCH's last fallback, for a tree that is not a checkout.
set(QUELFAR_FALLBACK_DATE "2026-12-24")

set(QUELFAR_SOURCE_DATE_EPOCH "")
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(QUELFAR_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(epoch_from "SOURCE_DATE_EPOCH")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_CURRENT_LIST_DIR}/.. log -1 --format=%ct
      OUTPUT_VARIABLE QUELFAR_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE git_result ERROR_QUIET)
    if(git_result EQUAL 0 AND NOT QUELFAR_SOURCE_DATE_EPOCH STREQUAL "")
      set(epoch_from "the last commit")
      # A new commit, or another one checked out, moves the reflog: configure again, so that the
      # dates follow the commit.
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_CURRENT_LIST_DIR}/.. rev-parse
        --path-format=absolute --git-path logs/HEAD
        OUTPUT_VARIABLE git_head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(EXISTS "${git_head_log}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_head_log}")
      endif()
    else()
      set(QUELFAR_SOURCE_DATE_EPOCH "")
    endif()
  endif()
  if(QUELFAR_SOURCE_DATE_EPOCH STREQUAL "")
    execute_process(COMMAND env LC_ALL=C TZ=UTC date -u -d "${QUELFAR_FALLBACK_DATE}" +%s
      OUTPUT_VARIABLE QUELFAR_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(epoch_from "the release date ${QUELFAR_FALLBACK_DATE}")
  endif()
endif()
if(NOT QUELFAR_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "quelfar: SOURCE_DATE_EPOCH is \"${QUELFAR_SOURCE_DATE_EPOCH}\", not a whole "
    "number of seconds since 1970")
endif()
message(STATUS "quelfar: SOURCE_DATE_EPOCH ${QUELFAR_SOURCE_DATE_EPOCH}, from ${epoch_from}")

# $(quelfar_epoch_date OUT FORMAT): SOURCE_DATE_EPOCH's time in UTC as date(1) formats it, in the
# C locale.
function(quelfar_epoch_date out format)
  execute_process(COMMAND env LC_ALL=C TZ=UTC date -u -d "@${QUELFAR_SOURCE_DATE_EPOCH}" "${format}"
    OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The linker of the Windows build stamps the program's header with SOURCE_DATE_EPOCH from its
# environment, and with the time of the link without it: every link runs with the configured one.
set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK
  "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QUELFAR_SOURCE_DATE_EPOCH}")

# No path of the trees in what the compiler writes: __FILE__, assertion texts and the debug
# information's file and directory names start with "." for the tree they come from. The build
# tree is named last: GCC and clang both try it first, so that a build tree inside the source
# tree (build/) maps as itself and not as a folder of the source.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=." "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
endif()
