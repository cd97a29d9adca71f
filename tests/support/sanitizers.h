#pragma once

// Whether this test program is built with AddressSanitizer, for the few tests
// whose timing the sanitized build does not keep.
#if defined(__SANITIZE_ADDRESS__)
#define CORVENA_UNDER_SANITIZERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVENA_UNDER_SANITIZERS 1
#endif
#endif
#ifndef CORVENA_UNDER_SANITIZERS
#define CORVENA_UNDER_SANITIZERS 0
#endif
