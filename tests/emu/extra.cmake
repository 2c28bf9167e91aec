# The differential tables run every platform's TE image (found where boardsim
# finds it) and its host build: build them first.
if(TARGET image)
  add_dependencies(test_emu image)
endif()
# The engine reuse test boots every example board on its platform's image,
# and the hostile cases run boardsim's own entry.
target_link_libraries(test_emu PRIVATE biop_cli)
target_compile_definitions(test_emu PRIVATE BIOP_BOARDS_DIR="${CMAKE_SOURCE_DIR}/boards")
# The host limits are set on boardsim and biop-imgtool as processes.
target_compile_definitions(test_emu PRIVATE BIOP_BOARDSIM="$<TARGET_FILE:boardsim>"
  BIOP_IMGTOOL="$<TARGET_FILE:biop-imgtool>" BIOP_IMAGE_EFI="${BIOP_IMAGE_DIR}/BoardIoPei.efi")
add_dependencies(test_emu boardsim biop-imgtool)
# The other platforms' host builds take the processor primitives from this
# program.
set_target_properties(test_emu PROPERTIES ENABLE_EXPORTS ON)
if(BIOP_HOST_PLATFORM_MODULES)
  add_dependencies(test_emu ${BIOP_HOST_PLATFORM_MODULES})
endif()
