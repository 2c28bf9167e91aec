# The fault campaign: its library, the tool `make faults` runs (biop-faults),
# and the sample in test_faults (every point of the default board, every
# kind, in both builds). It boots every platform's image and host build.
add_library(biop_faults STATIC ${area_dir}/campaign/Campaign.cpp ${area_dir}/campaign/Report.cpp)
target_include_directories(biop_faults PUBLIC ${area_dir}/campaign ${CMAKE_SOURCE_DIR})
target_link_libraries(biop_faults PUBLIC biop_cli biop_emu)
add_executable(biop-faults ${area_dir}/campaign/Main.cpp)
target_link_libraries(biop-faults PRIVATE biop_faults)
# The other platforms' host builds take the processor primitives from these.
set_target_properties(biop-faults test_faults PROPERTIES ENABLE_EXPORTS ON)
target_link_libraries(test_faults PRIVATE biop_faults)
target_compile_definitions(test_faults PRIVATE BIOP_BOARDS_DIR="${CMAKE_SOURCE_DIR}/boards")
if(TARGET image)
  add_dependencies(biop-faults image)
  add_dependencies(test_faults image)
endif()
if(BIOP_HOST_PLATFORM_MODULES)
  add_dependencies(biop-faults ${BIOP_HOST_PLATFORM_MODULES})
  add_dependencies(test_faults ${BIOP_HOST_PLATFORM_MODULES})
endif()
