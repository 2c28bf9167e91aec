# test_cli links the boardsim units and knows where the example boards are;
# boardsim itself is also run as a process.
target_link_libraries(test_cli PRIVATE biop_cli)
# It boots the other platforms' host builds in-process, as boardsim does.
set_target_properties(test_cli PROPERTIES ENABLE_EXPORTS ON)
if(BIOP_HOST_PLATFORM_MODULES)
  add_dependencies(test_cli ${BIOP_HOST_PLATFORM_MODULES})
endif()
target_compile_definitions(test_cli PRIVATE BIOP_BOARDS_DIR="${CMAKE_SOURCE_DIR}/boards"
  BIOP_DOCS_DIR="${CMAKE_SOURCE_DIR}/docs"
  BIOP_BOARDSIM="$<TARGET_FILE:boardsim>")
add_dependencies(test_cli boardsim)
if(TARGET image)
  add_dependencies(test_cli image)
endif()
add_test(NAME boardsim_help COMMAND boardsim --help)
set_tests_properties(boardsim_help PROPERTIES LABELS host PASS_REGULAR_EXPRESSION "usage: boardsim run")
add_test(NAME boardsim_host_default_board COMMAND boardsim run --host)
set_tests_properties(boardsim_host_default_board PROPERTIES LABELS host
  PASS_REGULAR_EXPRESSION "entry +yes +0x00000000 +EFI_SUCCESS")
add_test(NAME boardsim_bad_board_exits_2 COMMAND boardsim run ${CMAKE_CURRENT_LIST_DIR}/extra.cmake --host)
set_tests_properties(boardsim_bad_board_exits_2 PROPERTIES LABELS host WILL_FAIL TRUE)
if(TARGET biop_emu)
  add_test(NAME boardsim_emulated_default_board COMMAND boardsim run)
  set_tests_properties(boardsim_emulated_default_board PROPERTIES LABELS host
    PASS_REGULAR_EXPRESSION "emulated image.*entry +yes +0x00000000 +EFI_SUCCESS")
endif()
# A report that cannot be written (a full device, a closed stdout) is exit 1
# with a message.
foreach(case "full_device;>/dev/full" "closed_stdout;>&-")
  list(GET case 0 name)
  list(GET case 1 redirect)
  set(errors ${CMAKE_CURRENT_BINARY_DIR}/report_to_${name}.err)
  add_test(NAME boardsim_report_to_${name}
    COMMAND sh -c "$<TARGET_FILE:boardsim> run --host ${redirect} 2>${errors}; test $? -eq 1 && grep -q 'report could not be written' ${errors}")
endforeach()
set_tests_properties(boardsim_report_to_full_device boardsim_report_to_closed_stdout
  PROPERTIES LABELS host)
