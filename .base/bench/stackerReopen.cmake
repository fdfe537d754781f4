# cfitsio as the peer of the stacker cache reopen benchmark.
pkg_check_modules(CFITSIO REQUIRED IMPORTED_TARGET cfitsio)
target_link_libraries(${KELVO_BENCH_TARGET} PRIVATE PkgConfig::CFITSIO)
