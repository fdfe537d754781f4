# OpenCV's image codecs (PNG 16-bit, TIFF 32-bit float), libtiff (LZW float TIFF) and
# cfitsio (FITS) as the peers of the export benchmark.
find_library(OpenCV_imgcodecs_LIBRARY opencv_imgcodecs REQUIRED)
pkg_check_modules(CFITSIO REQUIRED IMPORTED_TARGET cfitsio)
target_link_libraries(${KELVO_BENCH_TARGET} PRIVATE ${OpenCV_imgcodecs_LIBRARY} PkgConfig::CFITSIO
                      PkgConfig::TIFF)
