# The names binding by name relies on, checked when a shader is compiled.
#
# SHADER (compiled SPIR-V): fails when it carries no OpName (compile with -g).
#
# SOURCE (GLSL, shaders/ only): the one convention for bindings. Every image and buffer
# a shader binds is named "u_" and a word starting in lower case, exactly as the host
# binds it (u_image, u_out, u_samples_rg); the uniform block is "uniform Params { ... };"
# with no instance name, its members being the uniforms set by name; every storage
# image declares its format.
execute_process(COMMAND ${SPIRV_DIS} ${SHADER} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "spirv-dis failed on ${SHADER}")
endif()
string(FIND "${text}" "OpName" found)
if(found EQUAL -1)
  file(REMOVE ${SHADER})
  message(FATAL_ERROR "shader ${SHADER} has no debug names (compile with -g)")
endif()

if(NOT SOURCE)
  return()
endif()
file(READ ${SOURCE} glsl)
# One line, no comments, and no semicolons (CMake's list separator): '@' ends a statement.
string(REGEX REPLACE "//[^\n]*" "" glsl "${glsl}")
string(REPLACE "\n" " " glsl "${glsl}")
string(REPLACE ";" "@" glsl "${glsl}")
string(REGEX MATCHALL "layout *\\([^)]*binding[^)]*\\)[^@{]*(\\{[^}]*\\})? *[A-Za-z_0-9]* *@" declarations "${glsl}")
set(problems "")
foreach(declaration ${declarations})
  string(REGEX MATCH "^layout *\\(([^)]*)\\)([^@{]*)" head "${declaration}")
  set(qualifiers "${CMAKE_MATCH_1}")
  set(type "${CMAKE_MATCH_2}")
  string(REGEX MATCH "([A-Za-z_0-9]*) *@$" tail "${declaration}")
  set(name "${CMAKE_MATCH_1}")
  if(declaration MATCHES "\\{" AND type MATCHES "(^| )uniform( |$)")
    if(NOT type MATCHES "uniform +Params *$" OR NOT name STREQUAL "")
      list(APPEND problems "the uniform block is 'uniform Params { ... }' with no instance name")
    endif()
    continue()
  endif()
  if(declaration MATCHES "\\{")
    # A buffer block: the type word stands before the brace, the name after it.
  else()
    string(REGEX MATCH "([A-Za-z_0-9]+) *$" last "${type}")
    set(name "${CMAKE_MATCH_1}")
    if(type MATCHES "image[123]D|imageCube|image2DArray" AND NOT qualifiers MATCHES "(r|rg|rgba)(8|16|32)f?")
      list(APPEND problems "storage image ${name} declares no format")
    endif()
  endif()
  if(NOT name MATCHES "^u_[a-z][A-Za-z0-9_]*$")
    list(APPEND problems "binding '${name}' is not named u_ and a lower-case word")
  endif()
endforeach()
if(problems)
  file(REMOVE ${SHADER})
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "shader ${SOURCE}:\n  ${text}")
endif()
