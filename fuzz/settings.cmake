# Initial cache for the fuzzing build (cmake -C fuzz/settings.cmake): clang,
# with every library of the tree instrumented for libFuzzer's coverage and
# built with AddressSanitizer and UndefinedBehaviorSanitizer, so a fault in
# any module the bytes reach stops the run. The fuzz targets themselves add
# libFuzzer's main (fuzz/CMakeLists.txt).
set(CMAKE_C_COMPILER clang CACHE STRING "")
set(CMAKE_CXX_COMPILER clang++ CACHE STRING "")
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "")
set(KEL_FUZZ ON CACHE BOOL "")
set(KEL_BENCH OFF CACHE BOOL "")
set(kel_fuzz_flags "-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer -fno-sanitize-recover=all")
set(CMAKE_C_FLAGS "${kel_fuzz_flags}" CACHE STRING "")
set(CMAKE_CXX_FLAGS "${kel_fuzz_flags}" CACHE STRING "")
set(CMAKE_EXE_LINKER_FLAGS "-fsanitize=address,undefined" CACHE STRING "")
