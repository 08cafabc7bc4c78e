# OpenCV, found once for the whole tree. A module links qv_opencv (core, imgproc, imgcodecs,
# ximgproc), qv_opencv_video (adds videoio) or qv_opencv_objdetect (adds the cascade detector the
# benchmarks compare against), privately: OpenCV headers stay out of public headers.
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs ximgproc videoio OPTIONAL_COMPONENTS objdetect)

add_library(qv_opencv INTERFACE)
target_include_directories(qv_opencv SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(qv_opencv INTERFACE opencv_core opencv_imgproc opencv_imgcodecs opencv_ximgproc)
# OpenCV 4.6 headers mix enumeration types, which C++20 flags.
target_compile_options(qv_opencv INTERFACE -Wno-deprecated-enum-enum-conversion)

add_library(qv_opencv_video INTERFACE)
target_link_libraries(qv_opencv_video INTERFACE qv_opencv opencv_videoio)

if(TARGET opencv_objdetect)
  add_library(qv_opencv_objdetect INTERFACE)
  target_link_libraries(qv_opencv_objdetect INTERFACE qv_opencv opencv_objdetect)
endif()
