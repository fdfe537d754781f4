# Layers: one static library per layer of folders, linked only to the layers below it
# and compiled against an include tree that holds only its own folders and those of
# the layers below. A header from a higher layer, or from a peer on the same level,
# is therefore not found: such an include fails to build.
#
#   kelvo_layer(<target> LEVEL <n> [FOLDERS <dir>...] [BARE <dir>] [TOP <dir>])
#
# FOLDERS  folders under the source tree with their subfolders, included by their path
#          under src/ ("nodes/stacker/<file>.h"); missing folders are skipped, so a
#          layer may name folders still to come. A subfolder that another layer names
#          belongs to that layer (src/ui/views is the application's, src/ui the toolkit).
# BARE     a folder whose headers are included by bare name (linux/: "process.h"),
#          visible to the layers above; its main.cpp is the entry point, not the layer's.
# TOP      the top layer's own loose sources (src/*.cpp); it sees the whole tree.
#
# A layer without sources yet is not made; the layers above link what exists.
# kelvo_build_layers() makes the libraries, and kelvo_layers, the interface target
# every executable, test, benchmark and tool links.
#
# common/platform.h declares the platform services that linux/ defines: kelvo_common
# carries a link-only edge to kelvo_platform for them (static libraries may be
# mutually dependent), which gives no header of the platform to common.

set(KELVO_LAYER_NAMES "")

function(kelvo_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LEVEL;BARE;TOP" "FOLDERS")
  set_property(GLOBAL APPEND PROPERTY KELVO_LAYER_NAMES ${target})
  set_property(GLOBAL PROPERTY KELVO_LAYER_${target}_LEVEL ${arg_LEVEL})
  set_property(GLOBAL PROPERTY KELVO_LAYER_${target}_FOLDERS ${arg_FOLDERS})
  set_property(GLOBAL PROPERTY KELVO_LAYER_${target}_BARE "${arg_BARE}")
  set_property(GLOBAL PROPERTY KELVO_LAYER_${target}_TOP "${arg_TOP}")
endfunction()

# The files (sources and headers) under `dir`, relative to the source tree.
function(kelvo_layer_glob out dir recurse)
  if(recurse)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
      ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.h)
  else()
    file(GLOB found CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
      ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.h)
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(kelvo_build_layers)
  get_property(names GLOBAL PROPERTY KELVO_LAYER_NAMES)

  # Every named folder, so that a folder's glob can leave out subfolders named by others.
  set(allFolders "")
  foreach(target ${names})
    get_property(folders GLOBAL PROPERTY KELVO_LAYER_${target}_FOLDERS)
    list(APPEND allFolders ${folders})
  endforeach()

  # What each layer owns: its folders' files and its own files.
  foreach(target ${names})
    get_property(folders GLOBAL PROPERTY KELVO_LAYER_${target}_FOLDERS)
    get_property(bare GLOBAL PROPERTY KELVO_LAYER_${target}_BARE)
    get_property(top GLOBAL PROPERTY KELVO_LAYER_${target}_TOP)
    foreach(folder ${folders})
      kelvo_layer_glob(files ${folder} TRUE)
      foreach(other ${allFolders})
        string(FIND "${other}" "${folder}/" at)
        if(at EQUAL 0)
          list(FILTER files EXCLUDE REGEX "^${other}/")
        endif()
      endforeach()
      list(APPEND owned_${target} ${files})
    endforeach()
    if(bare)
      kelvo_layer_glob(files ${bare} FALSE)
      list(FILTER files EXCLUDE REGEX "/main\\.cpp$")
      list(APPEND owned_${target} ${files})
    endif()
    if(top)
      kelvo_layer_glob(files ${top} FALSE)
      list(APPEND owned_${target} ${files})
    endif()
  endforeach()

  set(made "")
  foreach(target ${names})
    get_property(level GLOBAL PROPERTY KELVO_LAYER_${target}_LEVEL)
    set(sources ${owned_${target}})
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(NOT sources)
      continue()
    endif()
    list(TRANSFORM sources PREPEND ${CMAKE_SOURCE_DIR}/)

    # The include tree: every visible file under its include name.
    set(tree ${CMAKE_BINARY_DIR}/layers/${target})
    file(REMOVE_RECURSE ${tree})
    file(MAKE_DIRECTORY ${tree})
    set(visible ${owned_${target}})
    set(below "")
    foreach(other ${names})
      get_property(otherLevel GLOBAL PROPERTY KELVO_LAYER_${other}_LEVEL)
      if(otherLevel LESS level)
        list(APPEND visible ${owned_${other}})
        if(TARGET ${other})
          list(APPEND below ${other})
        endif()
      endif()
    endforeach()
    list(FILTER visible INCLUDE REGEX "^src/.*\\.h$")
    foreach(file ${visible})
      string(REGEX REPLACE "^src/" "" name ${file})
      get_filename_component(dir ${tree}/${name} DIRECTORY)
      file(MAKE_DIRECTORY ${dir})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${file} ${tree}/${name} SYMBOLIC)
    endforeach()

    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${tree})
    get_property(bare GLOBAL PROPERTY KELVO_LAYER_${target}_BARE)
    if(bare)
      target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/${bare})
    endif()
    target_compile_options(${target} PRIVATE ${KELVO_WARNINGS})
    target_link_libraries(${target} PUBLIC kelvo_deps ${below})
    list(APPEND made ${target})
  endforeach()

  if(TARGET kelvo_common AND TARGET kelvo_platform)
    target_link_libraries(kelvo_common INTERFACE "$<LINK_ONLY:kelvo_platform>")
  endif()
  add_library(kelvo_layers INTERFACE)
  target_link_libraries(kelvo_layers INTERFACE ${made})
endfunction()
