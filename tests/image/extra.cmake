# test_image: checks of the built image and of the image tools.
target_link_libraries(test_image PRIVATE biop_imagetools)
if(TARGET image)
  find_program(BIOP_UEFIEXTRACT NAMES UEFIExtract uefiextract REQUIRED)
  # Snippets the module build check must refuse (or accept), compiled as the
  # module is compiled for the image.
  set(objcase_dir ${CMAKE_CURRENT_BINARY_DIR}/objcases)
  file(MAKE_DIRECTORY ${objcase_dir})
  file(GLOB objcase_sources CONFIGURE_DEPENDS ${area_dir}/objcases/*.cpp)
  set(objcase_objs)
  foreach(src ${objcase_sources})
    get_filename_component(stem ${src} NAME_WE)
    add_custom_command(OUTPUT ${objcase_dir}/${stem}.obj
      COMMAND ${BIOP_IA32_CXX} ${BIOP_IA32_CHECK_FLAGS} -Wno-unused -c ${src} -o ${objcase_dir}/${stem}.obj
      DEPENDS ${src} COMMAND_EXPAND_LISTS VERBATIM)
    list(APPEND objcase_objs ${objcase_dir}/${stem}.obj)
  endforeach()
  add_custom_target(image-objcases ALL DEPENDS ${objcase_objs})
  add_dependencies(test_image image image-objcases)
  string(REPLACE ";" "," platform_names "${BIOP_PLATFORMS}")
  target_compile_definitions(test_image PRIVATE
    BIOP_IMAGE_DIR="${BIOP_IMAGE_DIR}" BIOP_FV_BASE=${BIOP_FV_BASE} BIOP_TE_BUDGET=${BIOP_TE_BUDGET}
    BIOP_PLATFORMS="${platform_names}"
    BIOP_OBJCASE_DIR="${objcase_dir}" BIOP_UEFIEXTRACT="${BIOP_UEFIEXTRACT}")
else()
  target_compile_definitions(test_image PRIVATE BIOP_NO_IMAGE=1)
endif()
