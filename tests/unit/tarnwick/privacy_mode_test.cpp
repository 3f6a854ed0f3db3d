// The ownership rule of the privacy-mode implementation over a fake native switch.
#include "privacy_mode/privacy_mode.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using tarnwick::privacy_mode::PrivacyModeImpl;

struct FakeNative {
    std::vector<bool> calls;
    bool answer = true;

    tarnwick::privacy_mode::NativeSwitch fn() {
        // The function keeps a pointer to this object, so a FakeNative must stay at its address
        // and outlive the PrivacyModeImpl that holds the function.
        return [this](bool on) {
            calls.push_back(on);
            return answer;
        };
    }
};

constexpr const char* kOn = "Failed to turn on privacy mode";
constexpr const char* kOff = "Failed to turn off privacy mode";
constexpr const char* kOccupied = "Privacy occupied by another one.";
constexpr const char* kNotOwner = "Failed to turn off privacy mode that belongs to someone else.";

// An implementation owned by `owner` (0: free), with the native calls that took forgotten.
struct Owned {
    // Declared before mode so that it is destroyed after it: the destructor of mode still calls
    // the switch, which writes into native.calls.
    FakeNative native;
    PrivacyModeImpl mode{"privacy_mode_impl_macos", native.fn()};

    explicit Owned(std::int32_t owner) {
        // Ownership is set up through a real turn_on, since that is how an owner arises. Id 0 is
        // left out because turn_on refuses it and a new object is free anyway.
        if (owner != 0) {
            EXPECT_TRUE(mode.turn_on(owner).ok());
        }
        native.calls.clear();
    }
};

// The error text, or "" for success.
template <class R>
std::string error_of(const R& result) {
    return result.ok() ? "" : result.error().text;
}

TEST(PrivacyModeImpl, TurnOn) {
    struct Case {
        std::int32_t owner, conn;
        bool native_answer;
        std::string error;  // "" = success with true
        std::vector<bool> calls;
        std::int32_t owner_after;
    };
    // The last row fixes the order of the checks: id 0 gets the general error even while 7 owns
    // the mode, so it is refused before the owner is compared. The owner may switch on again,
    // which calls the native switch again, and a failure there leaves the ownership as it was.
    for (const auto& c : std::vector<Case>{
             {0, 0, true, kOn, {}, 0},  // nobody would own it
             {0, 3, true, "", {true}, 3},
             {0, 3, false, kOn, {true}, 0},
             {3, 3, true, "", {true}, 3},  // on already, or on again after the native end
             {3, 3, false, kOn, {true}, 3},
             {7, 3, true, kOccupied, {}, 7},
             {7, 0, true, kOn, {}, 7},
         }) {
        SCOPED_TRACE(testing::Message() << c.owner << " " << c.conn << " " << c.native_answer);
        Owned o(c.owner);
        o.native.answer = c.native_answer;
        const auto result = o.mode.turn_on(c.conn);
        EXPECT_EQ(error_of(result), c.error);
        if (result.ok()) {
            EXPECT_TRUE(result.value());
        }
        EXPECT_EQ(o.native.calls, c.calls);
        EXPECT_EQ(o.mode.owner_conn_id(), c.owner_after);
        // The object is destroyed at the end of this pass and calls the switch once more, so the
        // fake is set back to answering true.
        o.native.answer = true;
    }
}

TEST(PrivacyModeImpl, TurnOffAndItsCheck) {
    struct Case {
        std::int32_t owner, conn;
        bool native_answer;
        std::string error;
        std::vector<bool> calls;
        std::int32_t owner_after;
    };
    // A native refusal keeps the owner: in the fourth row 7 still owns the mode after its failed
    // attempt. A free mode is no shortcut either, as the last row still expects a native call with
    // false.
    for (const auto& c : std::vector<Case>{
             {7, 5, true, kNotOwner, {}, 7},
             {7, 0, true, "", {false}, 0},  // id 0 may always switch off
             {7, 7, true, "", {false}, 0},
             {7, 7, false, kOff, {false}, 7},
             {0, 5, true, "", {false}, 0},
         }) {
        SCOPED_TRACE(testing::Message() << c.owner << " " << c.conn << " " << c.native_answer);
        Owned o(c.owner);
        // The check looks at ownership alone and cannot foresee a native refusal. For the row {7,
        // 7, false} it therefore reports success, and only turn_off below gives kOff.
        EXPECT_EQ(error_of(o.mode.check_turn_off(c.conn)), c.error == kNotOwner ? kNotOwner : "");
        // Must come before turn_off, which adds to the same list.
        EXPECT_TRUE(o.native.calls.empty());
        o.native.answer = c.native_answer;
        EXPECT_EQ(error_of(o.mode.turn_off(c.conn, 1)), c.error);
        EXPECT_EQ(o.native.calls, c.calls);
        EXPECT_EQ(o.mode.owner_conn_id(), c.owner_after);
        o.native.answer = true;
    }
    EXPECT_EQ(std::string(kNotOwner).size(), 61U);
}

TEST(PrivacyModeImpl, CheckTurnOnCallsNothing) {
    struct Case {
        std::int32_t owner, conn;
        std::string error;
        bool owned;
    };
    // The value tells whether the connection owns the mode already. Id 0 on a free mode gives
    // false although both numbers are 0, and it passes here even though turn_on would refuse it.
    for (const auto& c : std::vector<Case>{{0, 4, "", false},
                                           {0, 0, "", false},
                                           {3, 3, "", true},
                                           {3, 4, kOccupied, false},
                                           {3, 0, kOccupied, false}}) {
        SCOPED_TRACE(testing::Message() << c.owner << " " << c.conn);
        Owned o(c.owner);
        const auto result = o.mode.check_turn_on(c.conn);
        EXPECT_EQ(error_of(result), c.error);
        if (result.ok()) {
            EXPECT_EQ(result.value(), c.owned);
        }
        EXPECT_TRUE(o.native.calls.empty());
    }
}

TEST(PrivacyModeImpl, ForceOffAndDestructionSwitchOffWhatever) {
    // Built in place because the switch inside holds the address of its FakeNative, which a move
    // into the optional would leave behind.
    std::optional<Owned> o(std::in_place, 7);
    // With the native switch refusing, turn_off would keep owner 7; force_off must clear it all
    // the same.
    o->native.answer = false;
    o->mode.force_off();
    EXPECT_EQ(o->mode.owner_conn_id(), 0);
    EXPECT_EQ(o->native.calls, std::vector<bool>{false});
    EXPECT_FALSE(o->mode.query_flag());
    EXPECT_TRUE(o->mode.init().ok());
    EXPECT_EQ(o->mode.impl_key(), "privacy_mode_impl_macos");

    // Lives outside the block so that its record can still be read once mode is gone.
    FakeNative native;
    {
        PrivacyModeImpl mode("k", native.fn());
        EXPECT_TRUE(mode.turn_on(2).ok());
    }
    // The true comes from turn_on and the false from the destructor, as nothing else in the block
    // switches.
    EXPECT_EQ(native.calls, (std::vector<bool>{true, false}));
}

}  // namespace
