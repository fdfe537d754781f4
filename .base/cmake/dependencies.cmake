# Every third-party library of the core, gathered in one interface target.
# Each library links itself right where it is found, so additions stay independent.
add_library(kelvo_deps INTERFACE)

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system)
find_package(Vulkan REQUIRED)
target_link_libraries(kelvo_deps INTERFACE
  Threads::Threads OpenSSL::SSL OpenSSL::Crypto Boost::system Vulkan::Vulkan)

pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
target_link_libraries(kelvo_deps INTERFACE PkgConfig::LCMS2)

# OpenCV core and calib3d (star matching's RANSAC affine fit). Debian ships the CMake
# package files only with the full libopencv-dev, so the two libraries are found directly.
find_path(OpenCV_INCLUDE_DIR opencv2/calib3d.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(module core calib3d)
  find_library(OpenCV_${module}_LIBRARY opencv_${module} REQUIRED)
  add_library(opencv_${module} UNKNOWN IMPORTED)
  set_target_properties(opencv_${module} PROPERTIES
    IMPORTED_LOCATION ${OpenCV_${module}_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${OpenCV_INCLUDE_DIR})
endforeach()
target_link_libraries(kelvo_deps INTERFACE opencv_core opencv_calib3d)

# The SPIR-V validator checks shader resources before Vulkan sees them (spirv-tools).
find_package(SPIRV-Tools REQUIRED)
target_link_libraries(kelvo_deps INTERFACE SPIRV-Tools-static)

# Image formats.
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
# LibRaw's reentrant build. Its pkg-config file asks for -fopenmp, which clang cannot
# link without its own OpenMP runtime; the shared library brings the one it needs.
# Its header is included as <libraw/libraw.h> from the default include path.
find_path(LIBRAW_INCLUDE_DIR libraw/libraw.h REQUIRED)
find_library(LIBRAW_LIBRARY raw_r REQUIRED)
target_link_libraries(kelvo_deps INTERFACE
  PkgConfig::PNG PkgConfig::JPEG PkgConfig::TIFF ${LIBRAW_LIBRARY})

# The window layer (linux/): GLFW on X11, Xlib for what GLFW lacks, XCB for the
# clipboard's own connection. The core never links them. XTest drives windows in tests.
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)

# ONNX Runtime, fetched by scripts/setup into .cache/onnxruntime (the shared library
# and its C header). The library is copied beside the executables in bin/, and every
# binary finds it there through an $ORIGIN run path, so the build tree can move.
set(KELVO_ONNXRUNTIME_DIR ${CMAKE_SOURCE_DIR}/.cache/onnxruntime)
if(NOT EXISTS ${KELVO_ONNXRUNTIME_DIR}/lib/libonnxruntime.so.1)
  message(FATAL_ERROR "ONNX Runtime is missing from ${KELVO_ONNXRUNTIME_DIR}: run scripts/setup")
endif()
configure_file(${KELVO_ONNXRUNTIME_DIR}/lib/libonnxruntime.so.1
  ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/libonnxruntime.so.1 COPYONLY)
add_library(kelvo_onnxruntime SHARED IMPORTED)
set_target_properties(kelvo_onnxruntime PROPERTIES
  IMPORTED_LOCATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/libonnxruntime.so.1
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_INCLUDE_DIRECTORIES ${KELVO_ONNXRUNTIME_DIR}/include)
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
# Linked "as needed": only a binary whose code calls it (one that can run the AI tools)
# loads the library at start; the others need not map and relocate it for every test.
set(CMAKE_LINK_LIBRARY_USING_as_needed "LINKER:--push-state,--as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_as_needed_SUPPORTED TRUE)
