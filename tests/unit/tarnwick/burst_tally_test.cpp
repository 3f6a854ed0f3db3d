// When the heap of a burst of connections is given back: counts of releases for patterns of
// opening and closing connections.
#include "ipc/burst_tally.hpp"

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tarnwick::ipc::BurstTally;
constexpr std::size_t kEvery = BurstTally::kReleaseAfterCloses;

// Opens `open` connections, then closes `close` of them; returns the releases it caused.
std::size_t run(BurstTally& tally, std::size_t open, std::size_t close) {
    for (std::size_t i = 0; i < open; ++i) {
        tally.opened();
    }
    std::size_t releases = 0;
    for (std::size_t i = 0; i < close; ++i) {
        releases += tally.closed() ? 1 : 0;
    }
    return releases;
}

TEST(BurstTally, ReleasesOnceABurstHasEnded) {
    struct Step {
        std::size_t open;
        std::size_t close;
        std::size_t releases;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"fewer closes than the release needs", {{kEvery - 1, kEvery - 1, 0}}},
        {"a burst that all closes", {{5000, 5000, 3}}},
        {"a burst whose clients stay open", {{5000, 0, 0}}},
        {"most of a burst gone, some clients stay", {{5000, 4000, 1}}},
        {"one long client and a burst around it", {{1, 0, 0}, {5000, 5000, 3}}},
        {"sequential connections", {{1, 1, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BurstTally tally;
        for (const auto& step : c.steps) {
            EXPECT_EQ(run(tally, step.open, step.close), step.releases);
        }
    }
}

TEST(BurstTally, SequentialConnectionsReleaseOnceEveryFewHundred) {
    BurstTally tally;
    std::size_t releases = 0;
    for (std::size_t i = 0; i < 10 * kEvery; ++i) {
        releases += run(tally, 1, 1);
    }
    EXPECT_EQ(releases, 10u);
    EXPECT_EQ(tally.open(), 0u);
}

}  // namespace
