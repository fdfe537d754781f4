# cfitsio reads the same frames beside our load.
pkg_check_modules(CFITSIO REQUIRED IMPORTED_TARGET cfitsio)
target_link_libraries(${KELVO_BENCH_TARGET} PRIVATE PkgConfig::CFITSIO)
