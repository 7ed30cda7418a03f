# Installing the program like a system tool, and its two Debian packages.
#
#   cmake --install build --prefix /usr/local               # everything
#   cmake --install build --component cli                   # the program and its documents
#   cmake --install build --component sandbox               # the sandbox and its page
#   scripts/package.sh                                      # build/packages/*.deb
#
# Component "cli": bin/zorv-manager-cli, a manual page per command path (generated from the
# command tree by zorv_manpages), completion scripts for bash, zsh and fish (written by the
# program's own `completion` command), and the README, changelog and copyright statement in
# share/doc/zorv-manager-cli. Component "sandbox": bin/zorv-manager-sandbox, its manual page,
# changelog and copyright statement. Each component becomes one package.
#
# Everything written here is reproducible: dates come from SOURCE_DATE_EPOCH (else the time of
# the last commit), compressed files carry no name or time, and the packages' files are
# installed with fixed modes.
#
# A sanitizer build is for the test suite only: it packages nothing.
if(ZORV_SANITIZE)
  return()
endif()

include(GNUInstallDirs)

set(zorv_pkg_dir ${PROJECT_BINARY_DIR}/packaging)
string(REGEX REPLACE "^v" "" ZORV_PACKAGE_VERSION "${ZORV_VERSION}")
set(ZORV_PACKAGE_MAINTAINER "zorv-manager-cli developers <zorv-manager-cli@zorv.invalid>")

# The date every generated file carries.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git log -1 --format=%ct
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE zorv_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE zorv_git_status ERROR_QUIET)
  if(zorv_git_status EQUAL 0 AND zorv_commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${zorv_commit_time})
  endif()
endif()
string(TIMESTAMP ZORV_SOURCE_DATE_EPOCH "%s" UTC)
string(TIMESTAMP ZORV_MAN_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP ZORV_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

# Manual pages of the program: one per command path, from the tree the program runs.
add_executable(zorv_manpages ${CMAKE_CURRENT_LIST_DIR}/manpages.cpp)
set_target_properties(zorv_manpages PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${zorv_pkg_dir})
target_link_libraries(zorv_manpages PRIVATE zorv_cmd)
set(zorv_man_dir ${zorv_pkg_dir}/man)
add_custom_command(
  OUTPUT ${zorv_pkg_dir}/man.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${zorv_man_dir}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${zorv_man_dir}
  COMMAND zorv_manpages ${zorv_man_dir} ${ZORV_MAN_DATE} ${ZORV_PACKAGE_VERSION}
  COMMAND sh -c "gzip -9n \"$0\"/*.1" ${zorv_man_dir}
  COMMAND ${CMAKE_COMMAND} -E touch ${zorv_pkg_dir}/man.stamp
  DEPENDS zorv_manpages
  COMMENT "Writing the manual pages from the command tree"
  VERBATIM)

# The sandbox's page is written by hand from its --help.
configure_file(${CMAKE_CURRENT_LIST_DIR}/zorv-manager-sandbox.1.in
               ${zorv_pkg_dir}/sandbox/zorv-manager-sandbox.1 @ONLY)

# Completion scripts, from the program itself.
set(zorv_completion_dir ${zorv_pkg_dir}/completions)
set(zorv_completions)
foreach(shell_file IN ITEMS "bash|zorv-manager-cli" "zsh|_zorv-manager-cli"
                            "fish|zorv-manager-cli.fish")
  string(REPLACE "|" ";" shell_file ${shell_file})
  list(GET shell_file 0 shell)
  list(GET shell_file 1 file)
  add_custom_command(
    OUTPUT ${zorv_completion_dir}/${file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${zorv_completion_dir}
    COMMAND sh -c "\"$0\" completion ${shell} > \"$1\"" $<TARGET_FILE:zorv-manager-cli>
            ${zorv_completion_dir}/${file}
    DEPENDS zorv-manager-cli
    COMMENT "Writing the ${shell} completion script"
    VERBATIM)
  list(APPEND zorv_completions ${zorv_completion_dir}/${file})
endforeach()

# The copyright statement of each package. The program embeds static copies of the libraries it
# was linked with, so its statement carries theirs, taken from the Debian packages the archives
# came from.
set(zorv_embedded_packages)
get_cmake_property(zorv_cache_variables CACHE_VARIABLES)
foreach(var ${zorv_cache_variables})
  string(REGEX REPLACE "^static_" "" lib "${var}")
  if(var MATCHES "^static_" AND ${var} MATCHES "\\.a$" AND NOT lib IN_LIST zorv_always_shared_libs)
    execute_process(COMMAND dpkg-query -S ${${var}} OUTPUT_VARIABLE owner ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX REPLACE ":.*" "" owner "${owner}")
    if(owner AND EXISTS /usr/share/doc/${owner}/copyright)
      list(APPEND zorv_embedded_packages ${owner})
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES zorv_embedded_packages)
list(SORT zorv_embedded_packages)
file(READ ${CMAKE_CURRENT_LIST_DIR}/copyright zorv_copyright)
set(zorv_cli_copyright "${zorv_copyright}")
if(zorv_embedded_packages)
  string(APPEND zorv_cli_copyright
         "\nzorv-manager-cli contains statically linked copies of the libraries below. Their "
         "copyright\nand licence statements follow, as the Debian packages that provided "
         "them state them.\n")
  foreach(owner ${zorv_embedded_packages})
    file(READ /usr/share/doc/${owner}/copyright statement)
    string(APPEND zorv_cli_copyright "\n==== ${owner} ====\n\n${statement}")
  endforeach()
endif()
file(WRITE ${zorv_pkg_dir}/cli/copyright "${zorv_cli_copyright}")
file(WRITE ${zorv_pkg_dir}/sandbox/copyright "${zorv_copyright}")

# A changelog per package, compressed.
set(zorv_changelogs)
foreach(package zorv-manager-cli zorv-manager-sandbox)
  set(ZORV_CHANGELOG_PACKAGE ${package})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${zorv_pkg_dir}/${package}/changelog
                 @ONLY)
  add_custom_command(
    OUTPUT ${zorv_pkg_dir}/${package}/changelog.gz
    COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${zorv_pkg_dir}/${package}/changelog
            ${zorv_pkg_dir}/${package}/changelog.gz
    DEPENDS ${zorv_pkg_dir}/${package}/changelog
    VERBATIM)
  list(APPEND zorv_changelogs ${zorv_pkg_dir}/${package}/changelog.gz)
endforeach()

add_custom_command(
  OUTPUT ${zorv_pkg_dir}/sandbox/zorv-manager-sandbox.1.gz
  COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${zorv_pkg_dir}/sandbox/zorv-manager-sandbox.1
          ${zorv_pkg_dir}/sandbox/zorv-manager-sandbox.1.gz
  DEPENDS ${zorv_pkg_dir}/sandbox/zorv-manager-sandbox.1
  VERBATIM)

add_custom_target(zorv_packaging_files ALL
  DEPENDS ${zorv_pkg_dir}/man.stamp ${zorv_completions} ${zorv_changelogs}
          ${zorv_pkg_dir}/sandbox/zorv-manager-sandbox.1.gz)

# Install rules. Files get 0644 and programs 0755 whatever the umask.
set(zorv_file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(zorv_cli_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/zorv-manager-cli)
set(zorv_sandbox_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/zorv-manager-sandbox)

install(TARGETS zorv-manager-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
install(DIRECTORY ${zorv_man_dir}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli
        FILE_PERMISSIONS ${zorv_file_mode} FILES_MATCHING PATTERN "*.1.gz")
install(FILES ${zorv_completion_dir}/zorv-manager-cli
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        PERMISSIONS ${zorv_file_mode} COMPONENT cli)
install(FILES ${zorv_completion_dir}/_zorv-manager-cli
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions
        PERMISSIONS ${zorv_file_mode} COMPONENT cli)
install(FILES ${zorv_completion_dir}/zorv-manager-cli.fish
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d
        PERMISSIONS ${zorv_file_mode} COMPONENT cli)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${zorv_pkg_dir}/cli/copyright
              ${zorv_pkg_dir}/zorv-manager-cli/changelog.gz
        DESTINATION ${zorv_cli_docdir} PERMISSIONS ${zorv_file_mode} COMPONENT cli)

install(TARGETS zorv-manager-sandbox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT sandbox)
install(FILES ${zorv_pkg_dir}/sandbox/zorv-manager-sandbox.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 PERMISSIONS ${zorv_file_mode} COMPONENT sandbox)
install(FILES ${zorv_pkg_dir}/sandbox/copyright ${zorv_pkg_dir}/zorv-manager-sandbox/changelog.gz
        DESTINATION ${zorv_sandbox_docdir} PERMISSIONS ${zorv_file_mode} COMPONENT sandbox)

# The Debian packages (cpack, run by scripts/package.sh).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorv-manager-cli)
set(CPACK_PACKAGE_VERSION ${ZORV_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZORV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL cli sandbox)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME zorv-manager-cli)
set(CPACK_DEBIAN_SANDBOX_PACKAGE_NAME zorv-manager-sandbox)
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack_options.cmake.in ${zorv_pkg_dir}/cpack_options.cmake
               @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${zorv_pkg_dir}/cpack_options.cmake)
string(CONCAT CPACK_COMPONENT_CLI_DESCRIPTION
    "command-line client of the zorv manager\n"
    "The administrator's command-line client of the zorv network manager:\n"
    "accounts and devices, spaces and user groups, virtual networks, service\n"
    "nodes, subscriptions, the audit log, feedback and files, over gRPC with\n"
    "TLS.")
string(CONCAT CPACK_COMPONENT_SANDBOX_DESCRIPTION
    "in-memory zorv manager for trying zorv-manager-cli\n"
    "A server that answers every call of the zorv manager's service from\n"
    "memory, for trying zorv-manager-cli and for testing scripts against it.\n"
    "Everything it holds is lost when it stops.")
include(CPack)

# The packaging test: builds both packages and checks them, unpacked (packaging/package_test.sh).
if(ZORV_TESTS)
  add_test(NAME packaging
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/package_test.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(packaging PROPERTIES TIMEOUT 600 LABELS packaging)
endif()
