# DEFAULT_SERVER_URL: the server the client talks to when client.ini names none.
set(DEFAULT_SERVER_URL "https://playtest.brenmoor.gg" CACHE STRING
    "Server the client talks to when client.ini names none (scheme and host, no trailing slash)")

# CLIENT_VERSION: "YYYYMMDD-HHMMSS-rev", the UTC time of the commit being built and its short
# revision, or the configure time and "nogit" outside a checkout. BRENMOOR_CLIENT_VERSION overrides.
set(BRENMOOR_CLIENT_VERSION "" CACHE STRING "Override the client version string")

if(BRENMOOR_CLIENT_VERSION)
  set(_version "${BRENMOOR_CLIENT_VERSION}")
else()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC git log -1 --format=%cd --date=format-local:%Y%m%d-%H%M%S
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _stamp OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _stamp_rc ERROR_QUIET)
  execute_process(
    COMMAND git rev-parse --short HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _rev OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _rev_rc ERROR_QUIET)
  if(_stamp_rc EQUAL 0 AND _rev_rc EQUAL 0 AND _stamp AND _rev)
    set(_version "${_stamp}-${_rev}")
  else()
    string(TIMESTAMP _now "%Y%m%d-%H%M%S" UTC)
    set(_version "${_now}-nogit")
  endif()
endif()
message(STATUS "CLIENT_VERSION: ${_version}")

set(BRENMOOR_VERSION_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_info.hpp.in ${BRENMOOR_VERSION_DIR}/build_info.hpp @ONLY)
set(CLIENT_VERSION_STRING "${_version}")

# The same as four numbers for the Windows version resource: year, month and day, hour and
# minute, second ("20261217-002312-…" is 2026,1217,23,12); 0,0,0,0 for a version of another form.
if(_version MATCHES "^([0-9][0-9][0-9][0-9])([0-9][0-9][0-9][0-9])-([0-9][0-9][0-9][0-9])([0-9][0-9])")
  math(EXPR _mmdd "${CMAKE_MATCH_2}")
  math(EXPR _hhmm "${CMAKE_MATCH_3}")
  math(EXPR _ss "${CMAKE_MATCH_4}")
  set(CLIENT_VERSION_NUMBERS "${CMAKE_MATCH_1},${_mmdd},${_hhmm},${_ss}")
else()
  set(CLIENT_VERSION_NUMBERS "0,0,0,0")
endif()
