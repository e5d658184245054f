// Decoding pictures for publishing: a small file whose header claims a huge size is refused at the
// header, before the decoder allocates pixels for it; ordinary pictures decode.

#include "TMBCore/publish/PublishImages.h"

#include "support/PublishFixtures.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using namespace TMB::Loftra;

// A PNG of a signature, an IHDR chunk with the given size (8-bit RGBA) and empty IDAT and IEND
// chunks: 65 bytes in all.
std::string claimedPNG(std::string_view header)
{
    return std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16) + std::string(header) +
           std::string("\x00\x00\x00\x08IDAT\x78\x9C\x03\x00\x00\x00\x00\x01\x48\x06\x89\xD2"
                       "\x00\x00\x00\x00IEND\xAE\x42\x60\x82",
                       32);
}

struct Decoded {
    bool refused = false;
    long peakKilobytes = 0;
};

// Decodes in a child process, so that the child's peak resident memory shows what the decoder took.
Decoded decodeInChild(const std::string& bytes)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const bool refused = !TMBDecodeImage(bytes);
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const Decoded result{.refused = refused, .peakKilobytes = usage.ru_maxrss};
        const bool sent = ::write(channel[1], &result, sizeof result) == ssize_t(sizeof result);
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    Decoded result;
    const bool received = ::read(channel[0], &result, sizeof result) == ssize_t(sizeof result);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(received && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return result;
}

long ownPeakKilobytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(PublishImages, HeaderClaimingHugeSizeIsRefusedWithoutAllocatingIt)
{
    struct Case {
        const char* name;
        std::string header; // IHDR data and its CRC
    };
    const Case cases[] = {
        {"19000 x 19000", std::string("\x00\x00\x4A\x38\x00\x00\x4A\x38\x08\x06\x00\x00\x00\x7C\x1A\x50\x42", 17)},
        {"60000 x 60000", std::string("\x00\x00\xEA\x60\x00\x00\xEA\x60\x08\x06\x00\x00\x00\x80\xD2\x75\x42", 17)},
    };
    // The child starts as a copy of this process; the claimed sizes would add gigabytes.
    const long ceiling = ownPeakKilobytes() + 200 * 1024;
    for (const Case& example : cases) {
        SCOPED_TRACE(example.name);
        const std::string png = claimedPNG(example.header);
        ASSERT_EQ(png.size(), 65u);
        const Decoded decoded = decodeInChild(png);
        EXPECT_TRUE(decoded.refused);
        EXPECT_LT(decoded.peakKilobytes, ceiling);
    }
}

TEST(PublishImages, OrdinaryPicturesDecodeAtTheirSize)
{
    const auto image = TMBDecodeImage(TMB::Testing::solidPNG(300, 100));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 300);
    EXPECT_EQ(image->height(), 100);
    EXPECT_TRUE(TMBImageAsPNG(TMB::Testing::solidPNG(3, 2)));
}

} // namespace
