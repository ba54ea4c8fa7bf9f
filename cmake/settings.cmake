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
set(ZELVORA_LIBGUESTFS_GPGKEY_URL "http://libguestfs.zelvora.com/RPM-GPG-KEY-libguestfs" CACHE STRING
    "Location of the libguestfs server's package-signing key")
set(ZELVORA_DOCS_HOST "docs.zelvora.com" CACHE STRING "Host of the documentation site")
set(ZELVORA_OUTBOUND_PROBE_IPV4 "8.8.8.8" CACHE STRING
    "Public IPv4 address used to find the host's outbound address (nothing is sent to it)")
set(ZELVORA_ADMIN_USERNAME "admin" CACHE STRING "Initial administrator user name of the panel")
set(ZELVORA_ADMIN_PASSWORD "admin" CACHE STRING "Initial administrator password of the panel")
set(ZELVORA_RELEASE_PUBKEY "" CACHE STRING
    "Ed25519 public key that release archives are signed with: base64 of its DER SubjectPublicKeyInfo")

if(ZELVORA_RELEASE_PUBKEY STREQUAL "")
  message(WARNING "ZELVORA_RELEASE_PUBKEY is empty: this build refuses every release archive")
endif()

configure_file(${CMAKE_SOURCE_DIR}/src/settings/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/settings/build_settings.h @ONLY)
