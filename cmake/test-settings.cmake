# Build-time settings of the test and demo builds: every server is one that the
# tests start on loopback inside the simulated host.
# FORCE: a build folder configured before a value changed here picks up the new one.
set(ZELVORA_TEST_BUILD ON CACHE BOOL "" FORCE)
set(ZELVORA_FILES_BASE_URL "http://127.0.0.1:18082" CACHE STRING "" FORCE)
set(ZELVORA_REPO_BASE_URL "http://127.0.0.1:18081" CACHE STRING "" FORCE)
set(ZELVORA_LIBGUESTFS_BASE_URL "http://127.0.0.1:18083" CACHE STRING "" FORCE)
set(ZELVORA_LIBGUESTFS_GPGKEY_URL "http://127.0.0.1:18083/RPM-GPG-KEY-libguestfs" CACHE STRING "" FORCE)
set(ZELVORA_DOCS_HOST "docs.test" CACHE STRING "" FORCE)
set(ZELVORA_OUTBOUND_PROBE_IPV4 "192.0.2.1" CACHE STRING "" FORCE)
# Public half of the TEST-ONLY release key in tests/fixtures/keys (never used for real releases).
set(ZELVORA_RELEASE_PUBKEY "MCowBQYDK2VwAyEAhvtVCjdiyBCwAuZ3oHUp+WbntFeIhFedxCppPUbE+0M=" CACHE STRING "" FORCE)
