# The sources of corvena_olm, listed once for the library and for the test builds of it (the
# AddressSanitizer copy and the clang-built fuzzer).
set(corvena_olm_dir ${CMAKE_CURRENT_LIST_DIR})
set(corvena_olm_sources
  ${corvena_olm_dir}/src/base64.cpp
  ${corvena_olm_dir}/src/device_bundle.cpp
  ${corvena_olm_dir}/src/dispatcher.cpp
  ${corvena_olm_dir}/src/exports.cpp
  ${corvena_olm_dir}/src/failures.cpp
  ${corvena_olm_dir}/src/json_io.cpp
  ${corvena_olm_dir}/src/keys.cpp
  ${corvena_olm_dir}/src/message_layout.cpp
  ${corvena_olm_dir}/src/olm_objects.cpp
  ${corvena_olm_dir}/src/operations.cpp
  ${corvena_olm_dir}/src/record_reader.cpp
  ${corvena_olm_dir}/src/secret_bytes.cpp
  ${corvena_olm_dir}/src/utf8.cpp)
set(corvena_olm_headers
  ${corvena_olm_dir}/src/base64.h
  ${corvena_olm_dir}/src/device_bundle.h
  ${corvena_olm_dir}/src/dispatcher.h
  ${corvena_olm_dir}/src/failures.h
  ${corvena_olm_dir}/src/json_io.h
  ${corvena_olm_dir}/src/keys.h
  ${corvena_olm_dir}/src/message_layout.h
  ${corvena_olm_dir}/src/olm_objects.h
  ${corvena_olm_dir}/src/operations.h
  ${corvena_olm_dir}/src/record_reader.h
  ${corvena_olm_dir}/src/requests.h
  ${corvena_olm_dir}/src/secret_bytes.h
  ${corvena_olm_dir}/src/types.h
  ${corvena_olm_dir}/src/utf8.h)
set(corvena_olm_export_map ${corvena_olm_dir}/corvena_olm.map)
