# The differential table runs the TE image: build it first and pass its path.
if(TARGET image)
  add_dependencies(test_diff image)
endif()
target_compile_definitions(test_diff PRIVATE BIOP_TE_IMAGE="${CMAKE_BINARY_DIR}/image/BoardIoPei.te")
