# The desktop program's parts that need no web view and no GTK: the tray (a
# StatusNotifierItem over GDBus with a dbusmenu menu), the close-apps
# listener, the one-shot switches --ping and --remove-user-data, and giving
# up the client group.
pkg_check_modules(QUORBEL_DESKTOP_GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(QUORBEL_DESKTOP_DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)
find_package(Threads REQUIRED)

file(GLOB QUORBEL_DESKTOP_CORE_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_LIST_DIR}/src/tray*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/src/close_apps_listener*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/src/ping_service*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/src/remove_user_data*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/src/client_group*.cpp)
add_library(quorbel_desktop_core STATIC ${QUORBEL_DESKTOP_CORE_SOURCES})
target_include_directories(quorbel_desktop_core PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(quorbel_desktop_core
                      PUBLIC quorbel_platform quorbel_remove_dir quorbel_ipc quorbel_config
                             PkgConfig::QUORBEL_DESKTOP_GIO
                      PRIVATE PkgConfig::QUORBEL_DESKTOP_DBUSMENU Threads::Threads)

if(QUORBEL_TESTS AND QUORBEL_TEST_SEAMS)
  find_program(QUORBEL_DBUS_RUN_SESSION dbus-run-session REQUIRED)
  # The close-apps listener, --ping and --remove-user-data.
  file(GLOB QUORBEL_DESKTOP_CORE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/core/*_test.cpp)
  list(FILTER QUORBEL_DESKTOP_CORE_TESTS EXCLUDE REGEX "/tray_test\\.cpp$")
  quorbel_add_tests(quorbel_desktop_core_tests SOURCES ${QUORBEL_DESKTOP_CORE_TESTS}
                    LIBS quorbel_desktop_core quorbel_platform_testing)
  # --ping against the real service: the tool is installed beside it, signed
  # and set-group-id, as the program would be.
  add_executable(quorbel_desktop_ping_tool ${CMAKE_CURRENT_LIST_DIR}/tests/core/tools/ping_tool.cpp)
  target_link_libraries(quorbel_desktop_ping_tool PRIVATE quorbel_desktop_core)
  # --remove-user-data of the program itself, installed set-group-id.
  add_dependencies(quorbel_desktop_core_tests quorbel_desktop_ping_tool quorbel-service Quorbel)
  target_compile_definitions(quorbel_desktop_core_tests PRIVATE
                             QUORBEL_DESKTOP_BINARY="$<TARGET_FILE:Quorbel>"
                             QUORBEL_SERVICE_BINARY="$<TARGET_FILE:quorbel-service>"
                             QUORBEL_DESKTOP_PING_TOOL="$<TARGET_FILE:quorbel_desktop_ping_tool>"
                             QUORBEL_TEST_CLIENT_GROUP="${QUORBEL_CLIENT_GROUP}")
  # The tray, on a session bus of its own: the binary runs itself again
  # under dbus-run-session.
  add_executable(quorbel_desktop_tray_tests ${CMAKE_CURRENT_LIST_DIR}/tests/core/tray_test.cpp)
  target_link_libraries(quorbel_desktop_tray_tests PRIVATE quorbel_desktop_core
                        PkgConfig::QUORBEL_DESKTOP_DBUSMENU quorbel_test_support GTest::gtest
                        GTest::gmock)
  target_compile_definitions(quorbel_desktop_tray_tests PRIVATE
                             QUORBEL_DBUS_RUN_SESSION="${QUORBEL_DBUS_RUN_SESSION}")
  gtest_discover_tests(quorbel_desktop_tray_tests DISCOVERY_TIMEOUT 30)
endif()
