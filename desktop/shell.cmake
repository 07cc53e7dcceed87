# The desktop program `morvale`: the GTK 3 + WebKitGTK window around the packaged UI (the
# top-level dist/, embedded brotli-compressed at build time), the tray icon, the save dialog and
# the background import. Included by CMakeLists.txt when MORVALE_BUILD_SHELL is ON.
include(GNUInstallDirs)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MORVALE_GTK REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 libbrotlidec)
pkg_check_modules(MORVALE_EMBED REQUIRED IMPORTED_TARGET libbrotlienc gdk-pixbuf-2.0)

set(MORVALE_DIST_DIR ${PROJECT_SOURCE_DIR}/dist)
if(NOT EXISTS ${MORVALE_DIST_DIR}/index.html)
  message(FATAL_ERROR "${MORVALE_DIST_DIR}/index.html is missing: the shell embeds the built UI, "
    "so build the UI first (cd ui && npm run build; scripts/run and scripts/test do this), "
    "or configure with -DMORVALE_BUILD_SHELL=OFF.")
endif()
file(GLOB_RECURSE MORVALE_DIST_FILES CONFIGURE_DEPENDS ${MORVALE_DIST_DIR}/*)

add_executable(morvale-embed-assets tools/embed_assets.cpp)
target_link_libraries(morvale-embed-assets PRIVATE PkgConfig::MORVALE_EMBED)

set(MORVALE_PACKED_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/packed_files.cpp)
set(MORVALE_ICON_PNG ${CMAKE_CURRENT_BINARY_DIR}/morvale-32.png)
add_custom_command(
  OUTPUT ${MORVALE_PACKED_SOURCE} ${MORVALE_ICON_PNG}
  COMMAND morvale-embed-assets ${MORVALE_DIST_DIR} ${MORVALE_PACKED_SOURCE} ${MORVALE_ICON_PNG}
  DEPENDS morvale-embed-assets ${MORVALE_DIST_FILES}
  COMMENT "Packing dist/ into the program"
  VERBATIM)

file(GLOB MORVALE_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/gtk/*.cpp)
add_executable(morvale src/main.cpp ${MORVALE_SHELL_SOURCES} ${MORVALE_PACKED_SOURCE})
target_link_libraries(morvale PRIVATE morvale-commands PkgConfig::MORVALE_GTK)
set_target_properties(morvale PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/desktop)

# Installation follows the freedesktop layout: the program, its desktop entry and its icon
# under the application id.
install(TARGETS morvale RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/se.morvale.Morvale.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${MORVALE_DIST_DIR}/icon.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME se.morvale.Morvale.svg)
install(FILES ${MORVALE_ICON_PNG}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps
  RENAME se.morvale.Morvale.png)

# Tests of the real program under Xvfb. The benchmarks' store maker gives them a big store.
find_program(MORVALE_PYTHON3 python3 REQUIRED)
add_library(morvale-main-thread-probe MODULE tests/window/main_thread_probe.cpp)
# The headers only: the functions it stands in front of are the program's own libraries'.
target_include_directories(morvale-main-thread-probe PRIVATE
  $<TARGET_PROPERTY:PkgConfig::MORVALE_GTK,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(morvale-main-thread-probe PRIVATE ${CMAKE_DL_LIBS})
set(MORVALE_WINDOW_TEST_ENVIRONMENT "MORVALE_ARTIFACTS=${PROJECT_SOURCE_DIR}/artifacts"
  "MORVALE_MAIN_THREAD_PROBE=$<TARGET_FILE:morvale-main-thread-probe>")
if(MORVALE_BUILD_BENCH)
  list(APPEND MORVALE_WINDOW_TEST_ENVIRONMENT "MORVALE_MAKE_STORE=$<TARGET_FILE:bench-make-store>")
endif()
file(GLOB MORVALE_WINDOW_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/window/test_*.py)
foreach(test ${MORVALE_WINDOW_TESTS})
  get_filename_component(name ${test} NAME_WE)
  add_test(NAME window.${name}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/window/isolated ${MORVALE_PYTHON3} ${test}
      $<TARGET_FILE:morvale>)
  # Serial: a web view takes whole cores, and tests with time-outs of their own must not
  # starve beside it.
  set_tests_properties(window.${name} PROPERTIES LABELS window TIMEOUT 180 RUN_SERIAL TRUE
    ENVIRONMENT "${MORVALE_WINDOW_TEST_ENVIRONMENT}")
endforeach()

# The desktop entry must pass the freedesktop validator, as desktops are strict about it.
find_program(MORVALE_DESKTOP_FILE_VALIDATE desktop-file-validate)
if(MORVALE_DESKTOP_FILE_VALIDATE)
  add_test(NAME packaging.desktop_entry COMMAND ${MORVALE_DESKTOP_FILE_VALIDATE}
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/se.morvale.Morvale.desktop)
  set_tests_properties(packaging.desktop_entry PROPERTIES LABELS desktop)
endif()
