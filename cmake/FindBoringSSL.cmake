# Finds Debian's packaging of BoringSSL (android-libboringssl-dev, or for a
# cross build the runtime package android-libboringssl:ARCH).
#
# The headers live under include/android/openssl so that they never shadow
# OpenSSL's; the library sits in the android/ folder of the multiarch library
# directory, which is not on the loader's default path. The imported target
# carries the full path, so CMake records it in the build tree's RPATH.
#
# Result: BoringSSL::Crypto, BoringSSL_FOUND, BoringSSL_INCLUDE_DIR,
# BoringSSL_CRYPTO_LIBRARY.

include(GNUInstallDirs)

find_path(BoringSSL_INCLUDE_PARENT
  NAMES android/openssl/curve25519.h
  DOC "Directory holding android/openssl/ of BoringSSL")
if(BoringSSL_INCLUDE_PARENT)
  set(BoringSSL_INCLUDE_DIR "${BoringSSL_INCLUDE_PARENT}/android")
endif()

# The -dev package (the "libcrypto.so" link) exists for one architecture at a
# time; a cross build links the runtime library of its architecture by its
# file name instead.
find_library(BoringSSL_CRYPTO_LIBRARY
  NAMES crypto libcrypto.so.0
  PATHS "/usr/${CMAKE_INSTALL_LIBDIR}/android"
        "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android"
  NO_DEFAULT_PATH
  DOC "BoringSSL's libcrypto")

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(BoringSSL
  REQUIRED_VARS BoringSSL_CRYPTO_LIBRARY BoringSSL_INCLUDE_DIR)

if(BoringSSL_FOUND AND NOT TARGET BoringSSL::Crypto)
  add_library(BoringSSL::Crypto SHARED IMPORTED)
  set_target_properties(BoringSSL::Crypto PROPERTIES
    IMPORTED_LOCATION "${BoringSSL_CRYPTO_LIBRARY}"
    IMPORTED_NO_SONAME FALSE
    INTERFACE_INCLUDE_DIRECTORIES "${BoringSSL_INCLUDE_DIR}")
endif()

mark_as_advanced(BoringSSL_INCLUDE_PARENT BoringSSL_CRYPTO_LIBRARY)
