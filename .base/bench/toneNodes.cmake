# The Sharpen benchmark's peer is OpenCV's Gaussian unsharp mask (Debian
# libopencv-imgproc-dev); the core links only OpenCV core and calib3d.
find_library(OpenCV_imgproc_LIBRARY opencv_imgproc REQUIRED)
target_link_libraries(${KELVO_BENCH_TARGET} PRIVATE ${OpenCV_imgproc_LIBRARY})
