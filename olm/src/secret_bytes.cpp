/*
 * Wipes secret buffers at the end of their life and fills new ones from the kernel's random
 * generator.
 */
#include "secret_bytes.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <cerrno>

#include "failures.h"

namespace corvena::olm {

SecretBytes::~SecretBytes() {
    // OPENSSL_cleanse is used because a plain memset before the memory is freed may be optimised
    // away.
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

std::unique_ptr<SecretBytes> random_bytes(std::size_t size) {
    auto out = std::make_unique<SecretBytes>(size);
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
    // continues from what is filled.
    while (filled < size) {
        const ssize_t got = getrandom(out->data() + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            internal_fault("the system random generator failed");
        }
        filled += static_cast<std::size_t>(got);
    }
    return out;
}

}  // namespace corvena::olm
