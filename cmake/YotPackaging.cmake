# Installing and shipping YOTSYNC: `cmake --install` puts the header, the
# library (Linux: libyotsync.so with its SONAME; Win32: the DLL and both
# import libraries), the tool with its manual page and bash completion, a
# CMake package and, on Linux, a pkg-config file under the prefix; on Win32
# the target `dist` zips the same for hosts, the manual page as text.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(yot_package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/yotsync")

install(TARGETS yotsync EXPORT yotsyncTargets
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/include/yotsync.h" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
# The tool with its manual page and completion (not in a library-only
# build, YOT_LIBRARY_ONLY), up to the matching endif().
if(TARGET yotsync_cli)
install(TARGETS yotsync_cli RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The manual page carries the header's version in the tree itself, so that
# `man -l docs/yotsync.1` shows it (cli_docs_test holds the two together);
# the build folder gets a copy at configure time, the one installed.
set(yot_man_page "${PROJECT_BINARY_DIR}/yotsync.1")
configure_file("${PROJECT_SOURCE_DIR}/docs/yotsync.1" "${yot_man_page}" COPYONLY)
install(FILES "${yot_man_page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${PROJECT_SOURCE_DIR}/docs/yotsync.bash-completion"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" RENAME yotsync)
if(NOT WIN32)
  # The installed tool finds the installed library wherever the prefix is.
  set_target_properties(yotsync_cli PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()
endif()  # TARGET yotsync_cli

install(EXPORT yotsyncTargets NAMESPACE yotsync:: DESTINATION "${yot_package_dir}")
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/yotsyncConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/yotsyncConfig.cmake" INSTALL_DESTINATION "${yot_package_dir}")
# Before 1.0 a new minor version may change the interface.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/yotsyncConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/yotsyncConfig.cmake"
              "${PROJECT_BINARY_DIR}/yotsyncConfigVersion.cmake"
        DESTINATION "${yot_package_dir}")

if(WIN32)
  get_target_property(yot_msvc_lib yotsync YOT_MSVC_IMPORT_LIBRARY)
  install(FILES "${yot_msvc_lib}" DESTINATION "${CMAKE_INSTALL_LIBDIR}")
else()
  # The prefix relative to the pkg-config folder, so that the installed tree
  # can be moved or installed with another --prefix.
  file(RELATIVE_PATH YOT_PC_PREFIX_FROM_PCDIR
    "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" YOT_PC_PREFIX_FROM_PCDIR "${YOT_PC_PREFIX_FROM_PCDIR}")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/yotsync.pc.in" "${PROJECT_BINARY_DIR}/yotsync.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/yotsync.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()

# The Windows zip: bin/ (YOTSYNC.dll, yotsync.exe), lib/ (libYOTSYNC.dll.a,
# YOTSYNC.lib), include/yotsync.h, docs/ (the manual page as text, the guide
# for hosts in other languages, the console's REST API), README.txt and
# CHANGELOG.md in one top folder; the .txt files with CR LF line ends.
if(WIN32 AND TARGET yotsync_cli)
  find_program(YOT_GROFF groff)
  if(NOT YOT_GROFF)
    message(FATAL_ERROR "groff not found: install groff-base (scripts/deps.sh)")
  endif()
  set(yot_man_text "${PROJECT_BINARY_DIR}/yotsync.txt")
  add_custom_command(OUTPUT "${yot_man_text}"
    COMMAND "${CMAKE_COMMAND}" "-DGROFF=${YOT_GROFF}" "-DPAGE=${yot_man_page}"
            "-DOUTPUT=${yot_man_text}" -P "${PROJECT_SOURCE_DIR}/cmake/render-man.cmake"
    DEPENDS "${yot_man_page}" "${PROJECT_SOURCE_DIR}/cmake/render-man.cmake"
            "${PROJECT_SOURCE_DIR}/cmake/crlf-text.cmake"
    COMMENT "Rendering yotsync.1 as text"
    VERBATIM)
  set(yot_dist_name "yotsync-${PROJECT_VERSION}-win32")
  set(yot_dist_stage "${PROJECT_BINARY_DIR}/dist-stage")
  set(yot_dist_root "${yot_dist_stage}/${yot_dist_name}")
  set(YOT_DIST_ZIP "${PROJECT_BINARY_DIR}/${yot_dist_name}.zip")
  add_custom_command(OUTPUT "${YOT_DIST_ZIP}"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${yot_dist_stage}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${yot_dist_root}/bin" "${yot_dist_root}/lib"
            "${yot_dist_root}/include" "${yot_dist_root}/docs"
    COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:yotsync>" "$<TARGET_FILE:yotsync_cli>"
            "${yot_dist_root}/bin"
    # The shipped files without their debugging information.
    COMMAND "${CMAKE_STRIP}" --strip-debug "${yot_dist_root}/bin/$<TARGET_FILE_NAME:yotsync>"
            "${yot_dist_root}/bin/$<TARGET_FILE_NAME:yotsync_cli>"
    COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_LINKER_FILE:yotsync>" "${yot_msvc_lib}"
            "${yot_dist_root}/lib"
    COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/include/yotsync.h"
            "${yot_dist_root}/include"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${PROJECT_SOURCE_DIR}/cmake/dist-readme.txt"
            "-DOUTPUT=${yot_dist_root}/README.txt" -P "${PROJECT_SOURCE_DIR}/cmake/crlf-text.cmake"
    COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${yot_dist_root}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${yot_man_text}"
            "${PROJECT_SOURCE_DIR}/docs/host-languages.md"
            "${PROJECT_SOURCE_DIR}/docs/console-api.md" "${yot_dist_root}/docs"
    COMMAND "${CMAKE_COMMAND}" -E rm -f "${YOT_DIST_ZIP}"
    COMMAND "${CMAKE_COMMAND}" -E chdir "${yot_dist_stage}"
            "${CMAKE_COMMAND}" -E tar cf "${YOT_DIST_ZIP}" --format=zip "${yot_dist_name}"
    DEPENDS yotsync yotsync_cli "${PROJECT_SOURCE_DIR}/include/yotsync.h"
            "${PROJECT_SOURCE_DIR}/cmake/dist-readme.txt" "${PROJECT_SOURCE_DIR}/cmake/crlf-text.cmake"
            "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
            "${yot_man_text}" "${PROJECT_SOURCE_DIR}/docs/host-languages.md"
            "${PROJECT_SOURCE_DIR}/docs/console-api.md"
    COMMENT "Zipping ${yot_dist_name}.zip"
    VERBATIM)
  add_custom_target(dist ALL DEPENDS "${YOT_DIST_ZIP}")
endif()
