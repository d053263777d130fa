# Cross-build for the board (32-bit ARMv7, hard float) with Debian's cross compiler and the
# board's libraries installed as multiarch packages (scripts/setup-armhf.sh installs them).
#   cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
# Tests run under user-mode emulation; ctest and test discovery go through the emulator.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# "-L /" lets the emulator load the board's libraries from the multiarch tree; the cross
# toolchain's own tree (/usr/arm-linux-gnueabihf) crashes threaded programs.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /)

# No sysroot: libraries, CMake packages and headers of the board's architecture sit beside the
# host's under /usr (lib/arm-linux-gnueabihf, include/arm-linux-gnueabihf); header-only packages
# in /usr/include and /usr/share are shared. find_library and find_package pick the board's
# directory through CMAKE_LIBRARY_ARCHITECTURE; pkg-config is pointed at the board's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# GCC notes that the ARM argument passing of some types changed in GCC 7.1; only a mix with code
# built by an older compiler is affected, and everything here comes from one compiler.
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
