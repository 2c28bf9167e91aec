# The differential table runs the TE image: build it first and pass its path.
if(TARGET image)
  add_dependencies(test_diff image)
endif()
target_compile_definitions(test_diff PRIVATE BIOP_TE_IMAGE="${CMAKE_BINARY_DIR}/image/BoardIoPei.te")
# The engine reuse test boots every example board on its platform's image.
target_link_libraries(test_diff PRIVATE biop_cli)
target_compile_definitions(test_diff PRIVATE BIOP_BOARDS_DIR="${CMAKE_SOURCE_DIR}/boards"
  BIOP_IMAGE_DIR="${CMAKE_BINARY_DIR}/image")
# The differential table runs every platform's host build, which takes the
# processor primitives from this program.
set_target_properties(test_diff PROPERTIES ENABLE_EXPORTS ON)
if(BIOP_HOST_PLATFORM_MODULES)
  add_dependencies(test_diff ${BIOP_HOST_PLATFORM_MODULES})
endif()
