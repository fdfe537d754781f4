# Every third-party library of the core, gathered in one interface target.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system)
find_package(Vulkan REQUIRED)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
# The SPIR-V validator checks shader resources before Vulkan sees them (spirv-tools).
find_package(SPIRV-Tools REQUIRED)

add_library(kelvo_deps INTERFACE)
target_link_libraries(kelvo_deps INTERFACE
  Threads::Threads OpenSSL::SSL OpenSSL::Crypto Boost::system Vulkan::Vulkan PkgConfig::LCMS2
  SPIRV-Tools-static)

# The window library and X11 are for the windowed GPU test only: the core never links them.
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
