# The Ed25519 public key self-updates must be signed with, built into the front ends.
#
#   BRENMOOR_UPDATE_PUBLIC_KEY  a PEM "PUBLIC KEY" file (scripts/make-update-key.sh writes one);
#                               empty: the client checks updates by their hash alone.
#
# brenmoor_update_key_library(NAME PEM_FILE) makes a static library that defines
# release_update_key() with that key (none for an empty PEM_FILE). Only the public half is ever
# read here: a private key is refused.
set(BRENMOOR_UPDATE_PUBLIC_KEY "" CACHE FILEPATH
  "PEM file of the Ed25519 public key that self-updates must be signed with (empty: hash only)")

function(brenmoor_update_key_library name pem_file)
  set(BRENMOOR_KEY_PEM "")
  if(pem_file)
    if(NOT EXISTS "${pem_file}")
      message(FATAL_ERROR "update key ${pem_file} does not exist")
    endif()
    file(READ "${pem_file}" BRENMOOR_KEY_PEM)
    if(BRENMOOR_KEY_PEM MATCHES "PRIVATE KEY")
      message(FATAL_ERROR "${pem_file} holds a private key; give the public key (scripts/make-update-key.sh)")
    endif()
    if(NOT BRENMOOR_KEY_PEM MATCHES "-----BEGIN PUBLIC KEY-----")
      message(FATAL_ERROR "${pem_file} is not a PEM public key")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pem_file}")
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/release_update_key.cpp.in ${source} @ONLY)
  add_library(${name} STATIC ${source})
  target_link_libraries(${name} PUBLIC brenmoor_engine)
endfunction()
