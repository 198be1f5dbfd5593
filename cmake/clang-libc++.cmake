# Clang with LLVM's libc++ and libc++abi (Debian's libc++-dev and libc++abi-dev): the kind of
# standard library the macOS toolchain links, so the module, the stand-in host and the tests
# are built and run against it here. GoogleTest is then built from its sources, since the
# system's is built for libstdc++.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-stdlib=libc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-stdlib=libc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-stdlib=libc++")
