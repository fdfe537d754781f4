# Every third-party library of the core, gathered in one interface target.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system)
find_package(Vulkan REQUIRED)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)

add_library(kelvo_deps INTERFACE)
target_link_libraries(kelvo_deps INTERFACE
  Threads::Threads OpenSSL::SSL OpenSSL::Crypto Boost::system Vulkan::Vulkan PkgConfig::LCMS2)
