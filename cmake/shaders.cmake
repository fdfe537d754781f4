# GLSL sources in shaders/ compile to SPIR-V resources beside every binary:
# a compute shader "x.comp" becomes the resource "x", a graphics pair
# "x.vert"/"x.frag" the resources "x.vert" and "x.frag".
# Debug info (-g) keeps the names that binding by name relies on. Shaders only tests
# and benchmarks use live in tests/shaders/ and land in the same resource folder.
find_program(GLSLC glslc REQUIRED)
find_program(SPIRV_DIS spirv-dis REQUIRED)

file(GLOB KELVO_SHADER_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/shaders/*.comp
  ${CMAKE_SOURCE_DIR}/shaders/*.vert
  ${CMAKE_SOURCE_DIR}/shaders/*.frag
  ${CMAKE_SOURCE_DIR}/tests/shaders/*.comp
  ${CMAKE_SOURCE_DIR}/tests/shaders/*.vert
  ${CMAKE_SOURCE_DIR}/tests/shaders/*.frag)
file(GLOB KELVO_SHADER_INCLUDES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/shaders/*.glsl)

set(KELVO_SHADER_OUTPUTS)
foreach(source ${KELVO_SHADER_SOURCES})
  get_filename_component(ext ${source} LAST_EXT)
  get_filename_component(stem ${source} NAME_WE)
  if(ext STREQUAL ".comp")
    set(output ${KELVO_RESOURCE_DIR}/${stem})
  else()
    set(output ${KELVO_RESOURCE_DIR}/${stem}${ext})
  endif()
  # The binding convention is the system's shaders'; test shaders name freely.
  set(check_source "")
  if(source MATCHES "^${CMAKE_SOURCE_DIR}/shaders/")
    set(check_source ${source})
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KELVO_RESOURCE_DIR}
    COMMAND ${GLSLC} --target-env=vulkan1.2 -g -Werror -I ${CMAKE_SOURCE_DIR}/shaders
            -o ${output} ${source}
    COMMAND ${CMAKE_COMMAND} -DSPIRV_DIS=${SPIRV_DIS} -DSHADER=${output} -DSOURCE=${check_source}
            -P ${CMAKE_SOURCE_DIR}/cmake/check_shader_names.cmake
    DEPENDS ${source} ${KELVO_SHADER_INCLUDES} ${CMAKE_SOURCE_DIR}/cmake/check_shader_names.cmake
    COMMENT "glslc ${stem}${ext}"
    VERBATIM)
  list(APPEND KELVO_SHADER_OUTPUTS ${output})
endforeach()
add_custom_target(kelvo_shaders ALL DEPENDS ${KELVO_SHADER_OUTPUTS})
