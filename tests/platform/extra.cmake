# test_platform checks the default platform; every other platform gets its
# own binary from the same sources, with its own constants.
target_link_libraries(test_platform PRIVATE biop_cli)
target_compile_definitions(test_platform PRIVATE BIOP_TEST_PLATFORM="${BIOP_DEFAULT_PLATFORM}")
foreach(name ${BIOP_PLATFORMS})
  if(name STREQUAL BIOP_DEFAULT_PLATFORM)
    continue()
  endif()
  add_executable(test_platform_${name} ${area_sources})
  target_include_directories(test_platform_${name} BEFORE PRIVATE
    ${CMAKE_SOURCE_DIR}/platforms/${name})
  target_include_directories(test_platform_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(test_platform_${name} PRIVATE biop_cli GTest::gtest GTest::gtest_main)
  target_compile_definitions(test_platform_${name} PRIVATE BIOP_TEST_PLATFORM="${name}")
  gtest_discover_tests(test_platform_${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS host)
endforeach()
