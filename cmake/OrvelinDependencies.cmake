# System libraries, all from Debian packages (see ./dev for the package list).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng16)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(EXIF REQUIRED IMPORTED_TARGET libexif)
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
pkg_check_modules(TCL REQUIRED IMPORTED_TARGET tcl8.6)
pkg_check_modules(TK REQUIRED IMPORTED_TARGET tk8.6)
find_package(ZLIB REQUIRED)
find_package(RapidJSON REQUIRED CONFIG)

# Debian's core and imgproc -dev packages ship no CMake config of their own.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
find_library(OPENCV_CORE_LIBRARY opencv_core REQUIRED)
find_library(OPENCV_IMGPROC_LIBRARY opencv_imgproc REQUIRED)
add_library(orvelin_opencv INTERFACE)
target_include_directories(orvelin_opencv SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
target_link_libraries(orvelin_opencv INTERFACE ${OPENCV_IMGPROC_LIBRARY} ${OPENCV_CORE_LIBRARY})

add_library(orvelin_rapidjson INTERFACE)
target_include_directories(orvelin_rapidjson SYSTEM INTERFACE ${RapidJSON_INCLUDE_DIRS} ${RAPIDJSON_INCLUDE_DIRS})

if(ORVELIN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ORVELIN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
