# i386 (Corvane32) build on a Debian amd64 host.
#
# Compiler: Debian's i686 cross compiler (g++-i686-linux-gnu). Libraries: an i386 sysroot unpacked from
# Debian's i386 packages by scripts/build32, so the native amd64 packages stay untouched (installing the
# i386 twins system-wide makes apt move libc6, systemd and others to the twins' versions). Qt's host
# tools (moc, rcc) come from the native amd64 Qt packages. Test programs run under qemu-i386.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

if(NOT CORVANE32_SYSROOT)
  if(DEFINED ENV{CORVANE32_SYSROOT})
    set(CORVANE32_SYSROOT "$ENV{CORVANE32_SYSROOT}")
  else()
    set(CORVANE32_SYSROOT "/var/cache/corvane32-sysroot/root")
  endif()
endif()
set(CORVANE32_SYSROOT "${CORVANE32_SYSROOT}" CACHE PATH "i386 sysroot made by scripts/build32")
if(NOT EXISTS "${CORVANE32_SYSROOT}/usr/lib/i386-linux-gnu")
  message(FATAL_ERROR "No i386 sysroot at ${CORVANE32_SYSROOT}: run scripts/build32")
endif()
# try_compile projects see the cache variable only through this.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVANE32_SYSROOT)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_SYSROOT "${CORVANE32_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${CORVANE32_SYSROOT}")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Indirect dependencies of the shared libraries (Qt's ICU, glib, ...) are resolved in the sysroot.
set(_corvane32_libdirs "${CORVANE32_SYSROOT}/usr/lib/i386-linux-gnu")
foreach(_kind EXE SHARED MODULE)
  set(CMAKE_${_kind}_LINKER_FLAGS_INIT "-Wl,-rpath-link,${_corvane32_libdirs}")
endforeach()

# pkg-config reads only the i386 .pc files and prefixes their paths with the sysroot.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CORVANE32_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
  "${CORVANE32_SYSROOT}/usr/lib/i386-linux-gnu/pkgconfig:${CORVANE32_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# moc, rcc and the other Qt tools: the native amd64 ones.
set(QT_HOST_PATH "/usr" CACHE PATH "Qt host tools prefix")
set(QT_HOST_PATH_CMAKE_DIR "/usr/lib/x86_64-linux-gnu/cmake" CACHE PATH "Qt host tools CMake packages")

find_program(CORVANE32_QEMU qemu-i386 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CORVANE32_QEMU};-L;${CORVANE32_SYSROOT}")
