# test_sim compiles units of its own against sim/Registers.h.
target_compile_definitions(test_sim PRIVATE
  BIOP_SOURCE_DIR="${CMAKE_SOURCE_DIR}" BIOP_HOST_CXX="${CMAKE_CXX_COMPILER}")
