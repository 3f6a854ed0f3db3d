// The machine identity: the retries at start with their limited error lines, the device public
// key standing in while the UUID cannot be read, and the UUID kept once read.
#include "wmx_common/config/machine_identity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log.hpp"
#include "support/store_test.hpp"

namespace {

using platform::log::ScopedCapture;
using test_support::kUuid;

using MachineIdentityTest = test_support::StoreTest;

TEST_F(MachineIdentityTest, RetriesAtStartAndLimitsItsErrorLines) {
    system.set_machine_uuid(platform::Error{"ioreg failed"});
    system.user = std::string("root");
    ScopedCapture capture;
    for (int i = 0; i < 35; ++i) {
        (void)store().machine().get_machine_uid();
    }
    store().device().wait_for_key_pair_stores();
    EXPECT_EQ(capture->count("Failed to get machine uid in macOS retry #0: ioreg failed"), 1u);
    EXPECT_EQ(capture->count("Failed to get machine uid in macOS retry #15: ioreg failed"), 1u);
    EXPECT_EQ(capture->count("Failed to get machine uid in macOS retry #16: ioreg failed"), 0u);
    EXPECT_EQ(system.slept_ms(), 16 * 50);
    EXPECT_EQ(capture->count("Failed to get machine uid: ioreg failed"), 30u);
    // The public key stood in, one pair for every call.
    const auto pair = store().device().get_key_pair();
    EXPECT_EQ(store().machine().get_machine_uid(), pair.public_key);
}

TEST_F(MachineIdentityTest, IsKeptOnceRead) {
    system.user = platform::Error{"no entry"};  // "Unknown": 8 attempts
    system.set_machine_uuid(platform::Error{"not yet"});
    ScopedCapture capture;
    (void)store().machine().get_machine_uid();
    // The public key stood in. The new pair's store, on a thread of its own, asks for the UUID
    // as it seals the device ID: once for the new record's ID, once more with the pair. So the
    // count waits for it.
    store().device().wait_for_key_pair_stores();
    EXPECT_EQ(system.uuid_queries(), 8 + 1 + 2);
    system.set_machine_uuid(std::string(kUuid));
    EXPECT_EQ(store().machine().get_machine_uid(), std::vector<std::uint8_t>(kUuid, kUuid + 36));
    system.set_machine_uuid(std::string("AAAAAAAA-0000-4000-8000-000000000000"));
    EXPECT_EQ(store().machine().get_machine_uid(), std::vector<std::uint8_t>(kUuid, kUuid + 36));
    EXPECT_EQ(system.uuid_queries(), 8 + 1 + 2 + 1);
}

}  // namespace
