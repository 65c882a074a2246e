# Sanitized builds: -DBRENMOOR_SANITIZE=address (AddressSanitizer with UndefinedBehaviorSanitizer,
# which stops at the first report) or thread (ThreadSanitizer). Everything compiled here gets
# the instrumentation, the bundled BLAKE3 C code included; the flags go to C and C++ only.
set(BRENMOOR_SANITIZE "" CACHE STRING "Sanitizers to build with: address (ASan + UBSan), thread (TSan) or empty")
set_property(CACHE BRENMOOR_SANITIZE PROPERTY STRINGS "" address thread)

if(BRENMOOR_SANITIZE STREQUAL "")
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "BRENMOOR_SANITIZE needs clang")
endif()
if(BRENMOOR_SANITIZE STREQUAL "address")
  set(_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(BRENMOOR_SANITIZE STREQUAL "thread")
  if(BRENMOOR_FUZZ)
    message(FATAL_ERROR "the fuzz targets build with ASan; they cannot join a TSan build")
  endif()
  set(_sanitize_flags -fsanitize=thread)
else()
  message(FATAL_ERROR "BRENMOOR_SANITIZE must be address, thread or empty, not '${BRENMOOR_SANITIZE}'")
endif()
# Frame pointers give the reports whole stacks.
list(APPEND _sanitize_flags -fno-omit-frame-pointer)

add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${_sanitize_flags}>")
add_link_options(${_sanitize_flags})
