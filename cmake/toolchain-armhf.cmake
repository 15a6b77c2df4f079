# Cross build for 32-bit ARM (armhf) with Debian's cross compiler
# (g++-arm-linux-gnueabihf) and the multiarch :armhf packages of the
# dependencies (android-libboringssl:armhf, libgtest-dev:armhf; RapidJSON
# is headers only). Programs built here run on the host under qemu-arm, which
# CMake prefixes to the build-time generator, the tests and their discovery.
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
#
# glibc's armhf default has a 32-bit off_t, st_ino and time_t; add
# -DCMAKE_CXX_FLAGS=-D_FILE_OFFSET_BITS=64 for 64-bit off_t, st_ino and
# st_size. See docs/armhf-and-android.md for how both compare with bionic.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Headers and libraries come from the host's multiarch directories
# (/usr/include, /usr/lib/arm-linux-gnueabihf), which CMake searches first
# for this library architecture; programs are the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

find_program(OTA_FINISH_QEMU_ARM NAMES qemu-arm-static qemu-arm
  DOC "qemu-user for 32-bit ARM: runs the programs of this build on the host")
if(NOT OTA_FINISH_QEMU_ARM)
  message(FATAL_ERROR "qemu-arm not found: install qemu-user-static")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${OTA_FINISH_QEMU_ARM}")
