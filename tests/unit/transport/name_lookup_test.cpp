// Name look-ups on threads of their own, driven by a resolver that blocks: look-ups of one runtime
// run side by side, a cancelled wait ends at once while its look-up runs on, at most the bound
// run at once, and the system resolver answers literal addresses and "localhost".
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "support/blocking_resolver.hpp"
#include "transport/name_lookup.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::tcp;
using test_support::BlockingResolver;
using transport::LookupResult;

const LookupResult kFound{{}, {tcp::endpoint(make_address("127.0.0.1"), 21116)}};

// Waits until no look-up of this process runs any more; false when that takes too long.
bool lookups_end() {
    for (int i = 0; i < 1000 && transport::lookups_in_flight() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return transport::lookups_in_flight() == 0;
}

// Starts a look-up of `host` on `io` whose result goes to `out`, cancellable through `cancel`.
void start(asio::io_context& io, const BlockingResolver& resolver, std::string host,
           std::optional<LookupResult>& out, asio::cancellation_signal* cancel = nullptr) {
    auto done = [&out](std::exception_ptr, LookupResult result) { out = std::move(result); };
    auto looked_up = transport::lookup(resolver.resolver(), std::move(host), 21116);
    if (cancel != nullptr) {
        asio::co_spawn(io, std::move(looked_up),
                       asio::bind_cancellation_slot(cancel->slot(), std::move(done)));
    } else {
        asio::co_spawn(io, std::move(looked_up), std::move(done));
    }
}

TEST(NameLookupTest, LookupsOfOneRuntimeRunSideBySide) {
    // The gate opens once all three are asked: one after the other, the first would wait alone.
    BlockingResolver resolver(kFound, 3);
    asio::io_context io;
    std::optional<LookupResult> results[3];
    const char* hosts[] = {"slow.test", "b.test", "c.test"};
    for (int i = 0; i < 3; ++i) {
        start(io, resolver, hosts[i], results[i]);
    }
    io.run();
    for (const auto& result : results) {
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->error);
        EXPECT_EQ(result->addresses, kFound.addresses);
    }
    EXPECT_EQ(resolver.asked_when_answered(), (std::vector<std::size_t>{3, 3, 3}));
    EXPECT_TRUE(lookups_end());
}

TEST(NameLookupTest, ACancelledWaitEndsAtOnceAndTheLateResultIsDropped) {
    BlockingResolver resolver(kFound);
    asio::io_context io;
    asio::cancellation_signal cancel;
    std::optional<LookupResult> result;
    start(io, resolver, "never.test", result, &cancel);
    asio::steady_timer later(io, std::chrono::milliseconds(50));
    later.async_wait([&](boost::system::error_code) {
        ASSERT_TRUE(resolver.wait_for_calls(1, std::chrono::seconds(10)));
        cancel.emit(asio::cancellation_type::terminal);
    });
    io.run();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error, asio::error::operation_aborted);
    EXPECT_TRUE(result->addresses.empty());
    // The runtime ended before the resolver answered: nothing waited for the look-up.
    EXPECT_TRUE(resolver.asked_when_answered().empty());
    EXPECT_EQ(transport::lookups_in_flight(), 1U);
    resolver.open();
    EXPECT_TRUE(lookups_end());
    io.restart();
    EXPECT_EQ(io.poll(), 0U);
    EXPECT_EQ(result->error, asio::error::operation_aborted);
}

TEST(NameLookupTest, AtMostTheBoundRunsAtOnceAndAQueuedLookupCanBeCancelled) {
    constexpr std::size_t bound = transport::max_lookups_in_flight;
    BlockingResolver resolver(kFound);
    asio::io_context io;
    std::vector<asio::cancellation_signal> cancels(bound + 1);
    std::vector<std::optional<LookupResult>> results(bound + 1);
    for (std::size_t i = 0; i <= bound; ++i) {
        start(io, resolver, "host" + std::to_string(i) + ".test", results[i], &cancels[i]);
    }
    io.poll();  // the look-ups start
    ASSERT_TRUE(resolver.wait_for_calls(bound, std::chrono::seconds(10)));
    // The look-up over the bound waits for a place instead of starting a thread.
    EXPECT_FALSE(resolver.wait_for_calls(bound + 1, std::chrono::milliseconds(200)));
    EXPECT_EQ(transport::lookups_in_flight(), bound);
    for (auto& cancel : cancels) {
        cancel.emit(asio::cancellation_type::terminal);
    }
    io.run();
    for (const auto& result : results) {
        ASSERT_TRUE(result);
        EXPECT_EQ(result->error, asio::error::operation_aborted);
    }
    // Abandoned, they still hold their places until the resolver returns.
    EXPECT_EQ(transport::lookups_in_flight(), bound);
    resolver.open();
    EXPECT_TRUE(lookups_end());
    // The cancelled one never got to the resolver.
    EXPECT_EQ(resolver.asked().size(), bound);
}

TEST(NameLookupTest, APlaceThatFreesGoesToTheNextWaitingLookup) {
    constexpr std::size_t bound = transport::max_lookups_in_flight;
    BlockingResolver blocked(kFound);
    BlockingResolver quick(kFound, 1);
    asio::io_context io;
    std::vector<asio::cancellation_signal> cancels(bound);
    std::vector<std::optional<LookupResult>> held(bound);
    for (std::size_t i = 0; i < bound; ++i) {
        start(io, blocked, "held.test", held[i], &cancels[i]);
    }
    io.poll();
    ASSERT_TRUE(blocked.wait_for_calls(bound, std::chrono::seconds(10)));
    std::optional<LookupResult> waiting;
    start(io, quick, "next.test", waiting);
    io.poll();
    EXPECT_FALSE(quick.wait_for_calls(1, std::chrono::milliseconds(100)));
    blocked.open();
    io.run();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->addresses, kFound.addresses);
    EXPECT_EQ(quick.asked(), (std::vector<std::string>{"next.test"}));
    EXPECT_TRUE(lookups_end());
}

TEST(NameLookupTest, TheSystemResolverAnswersLiteralsAndLocalhost) {
    const auto literal = transport::system_resolve("127.0.0.1", 5);
    EXPECT_FALSE(literal.error);
    EXPECT_EQ(literal.addresses, (std::vector<tcp::endpoint>{{make_address("127.0.0.1"), 5}}));
    const auto local = transport::system_resolve("localhost", 21116);
    EXPECT_FALSE(local.error) << local.error.message();
    ASSERT_FALSE(local.addresses.empty());
    for (const auto& address : local.addresses) {
        EXPECT_TRUE(address.address().is_loopback()) << address;
        EXPECT_EQ(address.port(), 21116);
    }
}

}  // namespace
