// The program's allocator settings: a large block freed goes back to the system,
// also after other large blocks of its size came and went.
#include "host/allocator_tuning.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)

std::size_t mappedBlocks() {
    return mallinfo2().hblkhd;
}

TEST(AllocatorTuningTest, LargeBlocksStayMappedOnTheirOwnAfterOneWasFreed) {
    corvena::host::tuneAllocator();
    constexpr std::size_t kPicture = 1100 * 720 * 4;
    for (int round = 0; round < 3; ++round) {
        const std::size_t before = mappedBlocks();
        void* picture = std::malloc(kPicture);
        ASSERT_NE(picture, nullptr);
        std::memset(picture, 1, kPicture);
        EXPECT_GE(mappedBlocks(), before + kPicture) << "round " << round;
        std::free(picture);
        EXPECT_EQ(mappedBlocks(), before) << "round " << round;
    }
}

#endif

}  // namespace
