# OpenCV's imgproc (cv::warpAffine) as the peer of the Transform benchmark only.
find_library(OpenCV_imgproc_LIBRARY opencv_imgproc REQUIRED)
target_link_libraries(${KELVO_BENCH_TARGET} PRIVATE ${OpenCV_imgproc_LIBRARY})
