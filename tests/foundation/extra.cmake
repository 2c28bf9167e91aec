# test_foundation compiles platform headers of its own against include/Platform.h.
target_compile_definitions(test_foundation PRIVATE
  BIOP_SOURCE_DIR="${CMAKE_SOURCE_DIR}" BIOP_HOST_CXX="${CMAKE_CXX_COMPILER}")
