# test_platform runs the default platform's module build; every other
# platform gets test_platform_<name> from the same sources, with that
# platform's constants and its own module build, and the board-file reader
# (the default module build, which biop_cli carries, is not linked in).
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(test_platform PRIVATE biop_cli)
target_compile_definitions(test_platform PRIVATE BIOP_TEST_PLATFORM="${BIOP_DEFAULT_PLATFORM}")
foreach(name ${BIOP_PLATFORMS})
  if(name STREQUAL BIOP_DEFAULT_PLATFORM)
    continue()
  endif()
  add_executable(test_platform_${name} ${area_sources} ${BIOP_MODULE_SOURCES}
    ${CMAKE_SOURCE_DIR}/cli/BoardFile.cpp ${CMAKE_SOURCE_DIR}/cli/BoardErrorKeys.cpp
    ${CMAKE_SOURCE_DIR}/cli/BoardKeys.cpp ${CMAKE_SOURCE_DIR}/cli/BoardPlatform.cpp
    ${CMAKE_SOURCE_DIR}/cli/BoardSections.cpp ${CMAKE_SOURCE_DIR}/cli/BoardValues.cpp
    ${CMAKE_SOURCE_DIR}/cli/StrictJson.cpp
    ${CMAKE_SOURCE_DIR}/cli/MessageText.cpp)
  target_include_directories(test_platform_${name} BEFORE PRIVATE
    ${CMAKE_SOURCE_DIR}/platforms/${name})
  target_include_directories(test_platform_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_SOURCE_DIR}/cli ${CMAKE_BINARY_DIR}/cli ${BIOP_MODULE_INCLUDES})
  string(REPLACE ";" "," platform_names "${BIOP_PLATFORMS}")
  target_compile_definitions(test_platform_${name} PRIVATE BIOP_TEST_PLATFORM="${name}"
    BIOP_PLATFORMS="${platform_names}" BIOP_DEFAULT_PLATFORM="${BIOP_DEFAULT_PLATFORM}")
  target_link_libraries(test_platform_${name} PRIVATE biop_sim biop_imagetools
    nlohmann_json::nlohmann_json GTest::gtest GTest::gtest_main)
  gtest_discover_tests(test_platform_${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS host)
endforeach()
