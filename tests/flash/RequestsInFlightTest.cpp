// The fast sequence against a board that answers each request late (real
// timing), whole runs: how many requests the board ever holds unanswered.
#include <chrono>

#include "FlashTestSupport.h"

namespace vetra::test {
namespace {

using namespace std::chrono_literals;

// Programming and verifying an image, the board never holds more requests
// unanswered than the window's depth, and it does hold that many: the
// window is neither overrun nor left unused. The flash ends holding the image.
TEST(RequestsInFlight, AWholeRunNeverHoldsMoreThanTheWindowsDepth)
{
    const auto image = PatternImage(5000, 5);
    for (const ChipId& chip : {kChip2M, kChipBuf2M}) {
        for (const int depth : {1, 3, 8}) {
            SCOPED_TRACE(ChipName(chip) + ", depth " + std::to_string(depth));
            sim::Options options = ChipOptions(chip);
            options.timing = sim::Timing::Real;
            options.exchangeDelay = 2ms;
            options.serviceTime = 50us;
            BoardAndConfig bc(options);
            bc.config.m_link.sequence = FlashSequence::Fast;
            bc.config.m_link.requests.inFlight = depth;
            bc.SetImage(image);
            ASSERT_EQ(bc.config.ConfigureBoard(1), 0u) << DescribeTail(bc.board->Trace());
            ASSERT_EQ(bc.config.VerifyFlash(1), 0u);
            EXPECT_EQ(bc.config.m_link.requests.inFlight, depth) << "the probe found the board taking requests in flight";
            EXPECT_EQ(bc.board->MostInFlight(), std::size_t(depth));
            EXPECT_EQ(bc.FlashPrefix(image.size()), image);
        }
    }
}

} // namespace
} // namespace vetra::test
