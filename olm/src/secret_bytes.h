#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "types.h"

namespace corvena::olm {

// Secrets are wiped before their memory goes back to the heap.
class SecretBytes {
public:
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes();

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    Bytes bytes_;
};

// Fresh bytes from the kernel's generator, which any thread may use at any time.
std::unique_ptr<SecretBytes> random_bytes(std::size_t size);

}  // namespace corvena::olm
