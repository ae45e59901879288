# The LZMA SDK C sources that lzma-dev installs, compiled single-threaded into a small static library.
# Never add /usr/include/lzma to the include path: it would shadow liblzma's own headers there.
set(_lzma_dir /usr/include/lzma)
if(NOT EXISTS ${_lzma_dir}/LzmaDec.c)
  message(FATAL_ERROR "LZMA SDK sources not found in ${_lzma_dir}; run scripts/setup.sh (package lzma-dev)")
endif()
add_library(lzma_sdk STATIC ${_lzma_dir}/LzmaDec.c ${_lzma_dir}/LzmaEnc.c ${_lzma_dir}/LzFind.c)
target_compile_definitions(lzma_sdk PUBLIC _7ZIP_ST)
set_target_properties(lzma_sdk PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON)
target_compile_options(lzma_sdk PRIVATE -w)
