# GLSL sources in shaders/ compile to SPIR-V resources beside every binary:
# a compute shader "x.comp" becomes the resource "x", a graphics pair
# "x.vert"/"x.frag" the resources "x.vert" and "x.frag"; KELVO_SHADER_VARIANTS builds
# a source again under another name with a define.
# Debug info (-g) keeps the names that binding by name relies on. Shaders only tests
# and benchmarks use live in tests/shaders/ and land in the same resource folder.
# Every module passes the SPIR-V validator here, and the resource "shaders.validated"
# lists the SHA-256 of each, so that the program validates at start only a module
# that differs from what the build checked.
find_program(GLSLC glslc REQUIRED)
find_program(SPIRV_DIS spirv-dis REQUIRED)
find_program(SPIRV_VAL spirv-val REQUIRED)

file(GLOB KELVO_SHADER_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/shaders/*.comp
  ${CMAKE_SOURCE_DIR}/shaders/*.vert
  ${CMAKE_SOURCE_DIR}/shaders/*.frag
  ${CMAKE_SOURCE_DIR}/tests/shaders/*.comp
  ${CMAKE_SOURCE_DIR}/tests/shaders/*.vert
  ${CMAKE_SOURCE_DIR}/tests/shaders/*.frag)
file(GLOB KELVO_SHADER_INCLUDES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/shaders/*.glsl)

# A source may also be compiled with a preprocessor define into a resource of its own
# name, with the same bindings: "<source stem>:<resource>:<DEFINE>".
set(KELVO_SHADER_VARIANTS
  # raw x BSCALE + BZERO in pairs of floats, for the forms one float rounding misses
  fitsDecode:fitsDecodePairs:PAIRS)

set(KELVO_SHADER_OUTPUTS)
# Compiles source into the resource output, with the defines given after them.
function(kelvo_compile_shader source output)
  set(defines "")
  foreach(define ${ARGN})
    list(APPEND defines -D${define})
  endforeach()
  # The binding convention is the system's shaders'; test shaders name freely.
  set(check_source "")
  if(source MATCHES "^${CMAKE_SOURCE_DIR}/shaders/")
    set(check_source ${source})
  endif()
  get_filename_component(name ${output} NAME)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KELVO_RESOURCE_DIR}
    COMMAND ${GLSLC} --target-env=vulkan1.2 -g -Werror -I ${CMAKE_SOURCE_DIR}/shaders ${defines}
            -o ${output} ${source}
    COMMAND ${SPIRV_VAL} --target-env vulkan1.2 ${output}
    COMMAND ${CMAKE_COMMAND} -DSPIRV_DIS=${SPIRV_DIS} -DSHADER=${output} -DSOURCE=${check_source}
            -P ${CMAKE_SOURCE_DIR}/cmake/check_shader_names.cmake
    DEPENDS ${source} ${KELVO_SHADER_INCLUDES} ${CMAKE_SOURCE_DIR}/cmake/check_shader_names.cmake
    COMMENT "glslc ${name}"
    VERBATIM)
  set(KELVO_SHADER_OUTPUTS ${KELVO_SHADER_OUTPUTS} ${output} PARENT_SCOPE)
endfunction()

foreach(source ${KELVO_SHADER_SOURCES})
  get_filename_component(ext ${source} LAST_EXT)
  get_filename_component(stem ${source} NAME_WE)
  # A compute shader's resource is its bare name.
  set(suffix ${ext})
  if(ext STREQUAL ".comp")
    set(suffix "")
  endif()
  kelvo_compile_shader(${source} ${KELVO_RESOURCE_DIR}/${stem}${suffix})
  foreach(variant ${KELVO_SHADER_VARIANTS})
    string(REPLACE ":" ";" fields ${variant})
    list(GET fields 0 variantStem)
    list(GET fields 1 resource)
    list(GET fields 2 define)
    if(variantStem STREQUAL stem)
      kelvo_compile_shader(${source} ${KELVO_RESOURCE_DIR}/${resource}${suffix} ${define})
    endif()
  endforeach()
endforeach()
set(KELVO_SHADER_DIGESTS ${KELVO_RESOURCE_DIR}/shaders.validated)
add_custom_command(
  OUTPUT ${KELVO_SHADER_DIGESTS}
  COMMAND ${CMAKE_COMMAND} "-DSHADERS=$<JOIN:${KELVO_SHADER_OUTPUTS},|>" -DOUTPUT=${KELVO_SHADER_DIGESTS}
          -P ${CMAKE_SOURCE_DIR}/cmake/shader_digests.cmake
  DEPENDS ${KELVO_SHADER_OUTPUTS} ${CMAKE_SOURCE_DIR}/cmake/shader_digests.cmake
  COMMENT "shader digests"
  VERBATIM)
add_custom_target(kelvo_shaders ALL DEPENDS ${KELVO_SHADER_OUTPUTS} ${KELVO_SHADER_DIGESTS})
