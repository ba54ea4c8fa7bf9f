# Values fixed when the installer is built. There is no configuration file:
# a different release points at other servers by building with other values,
# e.g. cmake -DZELVORA_FILES_BASE_URL=http://files.example.net ...

set(ZELVORA_VERSION "1.0.0" CACHE STRING "Installer version, three dotted numbers")
set(ZELVORA_BUILD_NUMBER "" CACHE STRING "Build number (empty unless set)")

# The revision is read from git at every configure, and a commit or checkout
# triggers a new configure, so a reused build folder never reports an old
# revision. Setting ZELVORA_COMMIT_HASH (e.g. for a build from a source tarball)
# overrides it.
set(ZELVORA_COMMIT_HASH "" CACHE STRING "Revision of the source tree (empty: taken from git)")
set(ZELVORA_SOURCE_REVISION "${ZELVORA_COMMIT_HASH}")
if(ZELVORA_SOURCE_REVISION STREQUAL "")
  execute_process(
    COMMAND git rev-parse HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE _zelvora_git_head
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE _zelvora_git_rc)
  if(_zelvora_git_rc EQUAL 0 AND _zelvora_git_head MATCHES "^[0-9a-f]+$")
    set(ZELVORA_SOURCE_REVISION "${_zelvora_git_head}")
    foreach(_zelvora_ref HEAD HEAD@{symbolic} packed-refs)
      if(_zelvora_ref STREQUAL "HEAD@{symbolic}")
        execute_process(
          COMMAND git symbolic-ref -q HEAD
          WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
          OUTPUT_VARIABLE _zelvora_ref OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(_zelvora_ref STREQUAL "")
          continue()
        endif()
      endif()
      execute_process(
        COMMAND git rev-parse --path-format=absolute --git-path ${_zelvora_ref}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE _zelvora_ref_file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(EXISTS "${_zelvora_ref_file}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_zelvora_ref_file}")
      endif()
    endforeach()
  endif()
endif()

if(NOT DEFINED CACHE{ZELVORA_BUILD_DATE})
  string(TIMESTAMP _zelvora_date "%A, %B %d, %Y")
  set(ZELVORA_BUILD_DATE "${_zelvora_date}" CACHE STRING "Build date in words")
endif()

set(ZELVORA_FILES_BASE_URL "http://files.zelvora.com" CACHE STRING
    "File-distribution server of the panel's release archives (scheme and host, no trailing slash)")
set(ZELVORA_REPO_BASE_URL "http://repo.zelvora.com" CACHE STRING
    "Package-repository server of the panel (scheme and host, no trailing slash)")
set(ZELVORA_LIBGUESTFS_BASE_URL "http://libguestfs.zelvora.com" CACHE STRING
    "Base address of the libguestfs package server")
set(ZELVORA_LIBGUESTFS_GPGKEY_URL "https://libguestfs.zelvora.com/RPM-GPG-KEY-libguestfs" CACHE STRING
    "Location of the libguestfs server's package-signing key (https://)")
set(ZELVORA_DOCS_HOST "docs.zelvora.com" CACHE STRING "Host of the documentation site")
set(ZELVORA_OUTBOUND_PROBE_IPV4 "8.8.8.8" CACHE STRING
    "Public IPv4 address used to find the host's outbound address (nothing is sent to it)")
set(ZELVORA_ADMIN_USERNAME "admin" CACHE STRING "Initial administrator user name of the panel")
set(ZELVORA_ADMIN_PASSWORD "admin" CACHE STRING "Initial administrator password of the panel")
set(ZELVORA_RELEASE_PUBKEY "" CACHE STRING
    "Ed25519 public key that release archives are signed with: base64 of its DER SubjectPublicKeyInfo")

# A build for the tests and the demo, whose servers are loopback ones: only
# there may a repository key come over plain http, and only from loopback or a
# name of the reserved .test domain.
option(ZELVORA_TEST_BUILD "A build for tests: repository keys may come over http from loopback and .test hosts" OFF)

set(ZELVORA_MAX_ARCHIVE_BYTES "4294967296" CACHE STRING
    "Largest release archive a download accepts, in bytes (a body announced or grown past it is refused)")

set(ZELVORA_ARCHIVE_DOWNLOAD_SECONDS "7200" CACHE STRING
    "Longest time one download of a release archive may take, in seconds, however steadily it progresses")

if(ZELVORA_RELEASE_PUBKEY STREQUAL "")
  message(WARNING "ZELVORA_RELEASE_PUBKEY is empty: this build refuses every release archive")
endif()

configure_file(${CMAKE_SOURCE_DIR}/src/settings/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/settings/build_settings.h @ONLY)

# A release built with a wrong setting fails on every host, far from where the
# mistake was made, so the configure step refuses it. Every wrong setting is
# reported (SEND_ERROR goes on to the next check), each naming the variable and
# the form it must have.
function(_zelvora_setting_error name)
  string(JOIN "" form ${ARGN})
  message(SEND_ERROR "${name} is \"${${name}}\": it must be ${form}")
endfunction()

# Sets `out` to TRUE when `url` ends in no port or in a port from 1 to 65535.
function(_zelvora_port_ok url out)
  set(ok TRUE)
  if(url MATCHES ":([0-9]+)$")
    string(LENGTH "${CMAKE_MATCH_1}" digits)
    if(digits GREATER 5 OR CMAKE_MATCH_1 LESS 1 OR CMAKE_MATCH_1 GREATER 65535)
      set(ok FALSE)
    endif()
  endif()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

# Sets `out` to the bytes of base64 `text` in lower-case hex, or to "" when the
# text is not base64 the way the installer reads it: groups of four characters,
# "=" padding only at the end of the last group.
function(_zelvora_base64_hex text out)
  set(${out} "" PARENT_SCOPE)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  set(hex_digits "0123456789abcdef")
  string(LENGTH "${text}" length)
  math(EXPR rest "${length} % 4")
  if(length EQUAL 0 OR NOT rest EQUAL 0)
    return()
  endif()
  math(EXPR last "${length} - 4")
  set(hex "")
  foreach(group RANGE 0 ${last} 4)
    set(bits 0)
    set(pad 0)
    foreach(j RANGE 3)
      math(EXPR at "${group} + ${j}")
      string(SUBSTRING "${text}" ${at} 1 c)
      if(c STREQUAL "=" AND group EQUAL last AND j GREATER_EQUAL 2)
        set(value 0)
        math(EXPR pad "${pad} + 1")
      elseif(pad GREATER 0)
        return()
      else()
        string(FIND "${alphabet}" "${c}" value)
        if(value LESS 0)
          return()
        endif()
      endif()
      math(EXPR bits "(${bits} << 6) | ${value}")
    endforeach()
    math(EXPR bytes "3 - ${pad}")
    foreach(k RANGE 1 ${bytes})
      math(EXPR byte "(${bits} >> (24 - 8 * ${k})) & 255")
      math(EXPR high "${byte} >> 4")
      math(EXPR low "${byte} & 15")
      string(SUBSTRING "${hex_digits}" ${high} 1 high)
      string(SUBSTRING "${hex_digits}" ${low} 1 low)
      string(APPEND hex "${high}${low}")
    endforeach()
  endforeach()
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

function(zelvora_check_settings)
  set(label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
  set(host "(${label}(\\.${label})*|\\[[0-9A-Fa-f:.]+\\])")
  set(origin "^https?://${host}(:[0-9]+)?")

  if(NOT ZELVORA_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    _zelvora_setting_error(ZELVORA_VERSION "three dotted numbers, such as 1.0.0")
  endif()

  foreach(name ZELVORA_FILES_BASE_URL ZELVORA_REPO_BASE_URL ZELVORA_LIBGUESTFS_BASE_URL)
    _zelvora_port_ok("${${name}}" port_ok)
    if(NOT "${${name}}" MATCHES "${origin}$" OR NOT port_ok)
      _zelvora_setting_error(${name}
        "http:// or https:// followed by a host and an optional :port (1 to 65535), "
        "with no path and no trailing slash, such as https://files.example.net:8443")
    endif()
  endforeach()

  # dnf trusts the packages this key signed: whoever could change the key on
  # its way could sign packages of their own, so it comes over https.
  set(port_ok FALSE)
  set(key_origin "")
  if(ZELVORA_LIBGUESTFS_GPGKEY_URL MATCHES "^(https?://[^/]+)/[^ \t\r\n]+$")
    set(key_origin "${CMAKE_MATCH_1}")
    _zelvora_port_ok("${key_origin}" port_ok)
  endif()
  set(key_secure FALSE)
  if(key_origin MATCHES "^https://")
    set(key_secure TRUE)
  elseif(ZELVORA_TEST_BUILD AND key_origin MATCHES
         "^http://(127\\.[0-9.]+|\\[::1\\]|localhost|(${label}\\.)*test)(:[0-9]+)?$")
    set(key_secure TRUE)
  endif()
  if(NOT port_ok OR NOT key_origin MATCHES "${origin}$" OR NOT key_secure)
    _zelvora_setting_error(ZELVORA_LIBGUESTFS_GPGKEY_URL
      "an https:// URL with a host, an optional :port and the path of the key file, "
      "with no blanks, such as https://libguestfs.example.net/RPM-GPG-KEY-libguestfs "
      "(http:// only from a loopback or .test host, and only in a test build)")
  endif()

  set(octet "(0|[1-9][0-9]?[0-9]?)")
  set(ipv4_ok FALSE)
  if(ZELVORA_OUTBOUND_PROBE_IPV4 MATCHES "^${octet}\\.${octet}\\.${octet}\\.${octet}$")
    if(CMAKE_MATCH_1 LESS 256 AND CMAKE_MATCH_2 LESS 256 AND CMAKE_MATCH_3 LESS 256
       AND CMAKE_MATCH_4 LESS 256)
      set(ipv4_ok TRUE)
    endif()
  endif()
  if(NOT ipv4_ok)
    _zelvora_setting_error(ZELVORA_OUTBOUND_PROBE_IPV4
      "a dotted IPv4 address, four numbers from 0 to 255 without leading zeros, such as 8.8.8.8")
  endif()

  # A decimal number from 1 MiB to 1 TiB: anything smaller cannot hold a release,
  # and the number must fit the 64-bit constant it becomes.
  set(size_ok FALSE)
  if(ZELVORA_MAX_ARCHIVE_BYTES MATCHES "^[1-9][0-9]*$")
    string(LENGTH "${ZELVORA_MAX_ARCHIVE_BYTES}" digits)
    if(digits LESS_EQUAL 13 AND ZELVORA_MAX_ARCHIVE_BYTES GREATER_EQUAL 1048576
       AND ZELVORA_MAX_ARCHIVE_BYTES LESS_EQUAL 1099511627776)
      set(size_ok TRUE)
    endif()
  endif()
  if(NOT size_ok)
    _zelvora_setting_error(ZELVORA_MAX_ARCHIVE_BYTES
      "a whole number of bytes from 1048576 (1 MiB) to 1099511627776 (1 TiB), "
      "written without separators, such as 4294967296")
  endif()

  # From a minute to a week: a limit below a minute fails on any slow line, and
  # the number must fit the constant it becomes.
  set(seconds_ok FALSE)
  if(ZELVORA_ARCHIVE_DOWNLOAD_SECONDS MATCHES "^[1-9][0-9]*$")
    string(LENGTH "${ZELVORA_ARCHIVE_DOWNLOAD_SECONDS}" digits)
    if(digits LESS_EQUAL 6 AND ZELVORA_ARCHIVE_DOWNLOAD_SECONDS GREATER_EQUAL 60
       AND ZELVORA_ARCHIVE_DOWNLOAD_SECONDS LESS_EQUAL 604800)
      set(seconds_ok TRUE)
    endif()
  endif()
  if(NOT seconds_ok)
    _zelvora_setting_error(ZELVORA_ARCHIVE_DOWNLOAD_SECONDS
      "a whole number of seconds from 60 (a minute) to 604800 (a week), "
      "written without separators, such as 7200")
  endif()

  # An empty key has its own warning above: such a build refuses every archive.
  string(STRIP "${ZELVORA_RELEASE_PUBKEY}" key)
  if(NOT key STREQUAL "")
    _zelvora_base64_hex("${key}" der)
    string(LENGTH "${der}" der_length)
    if(NOT der_length EQUAL 88 OR NOT der MATCHES "^302a300506032b6570032100")
      _zelvora_setting_error(ZELVORA_RELEASE_PUBKEY
        "an Ed25519 public key: the base64 of its 44-byte DER SubjectPublicKeyInfo, "
        "as printed by: openssl pkey -in release.key -pubout -outform DER | base64 -w0")
    endif()
  endif()
endfunction()

zelvora_check_settings()
