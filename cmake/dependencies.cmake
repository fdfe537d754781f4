# Every third-party library of the core, gathered in one interface target.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system)
find_package(Vulkan REQUIRED)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
# LibRaw's reentrant build. Its pkg-config file asks for -fopenmp, which clang cannot
# link without its own OpenMP runtime; the shared library brings the one it needs.
# Its header is included as <libraw/libraw.h> from the default include path.
find_path(LIBRAW_INCLUDE_DIR libraw/libraw.h REQUIRED)
find_library(LIBRAW_LIBRARY raw_r REQUIRED)

add_library(kelvo_deps INTERFACE)
target_link_libraries(kelvo_deps INTERFACE
  Threads::Threads OpenSSL::SSL OpenSSL::Crypto Boost::system Vulkan::Vulkan PkgConfig::LCMS2
  PkgConfig::PNG PkgConfig::JPEG PkgConfig::TIFF ${LIBRAW_LIBRARY})

# The window library and X11 are for the windowed GPU test only: the core never links them.
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
