// The option watcher with the transport's real TLS caches: a changed
// "allow-insecure-tls-fallback" empties both caches, an unchanged one keeps them.
#include <gtest/gtest.h>

#include "common/transport_settings.hpp"
#include "handler_test_support.hpp"
#include "tls_caches.hpp"
#include "transport/tls/tls.hpp"

namespace {

using transport::TlsType;

class RealTlsCachesTest : public handler_test::HandlerTest {
  protected:
    RealTlsCachesTest() {
        subsystems = &real_;
        transport::reset_tls_caches();
    }
    ~RealTlsCachesTest() override { transport::reset_tls_caches(); }

    void send_fallback(const std::string& value) {
        const auto request =
            R"({"t":"Options","c":{"allow-insecure-tls-fallback":")" + value + R"("}})";
        EXPECT_EQ(reply(request), R"({"t":"Options","c":null})");
    }
    void remember() { transport::remember_tls_choice("wss://h:1", TlsType::NativeTls, 1); }
    bool cached() {
        return transport::cached_tls_type("wss://h:1") == TlsType::NativeTls && accept() == 1;
    }
    // The accept flag as the transport reads it, with the option from the service's store.
    std::uint8_t accept() {
        tarnwick::common::StoreTransportSettings settings(store());
        return transport::cached_accept_invalid("wss://h:1", settings);
    }

    tarnwick::TransportTlsCaches caches_;
    tarnwick::Subsystems real_{fakes.profiles, fakes.privacy_mode, fakes.privacy_mode,
                               caches_,        fakes.probes,       fakes.local_options};
};

TEST_F(RealTlsCachesTest, AChangedFallbackOptionEmptiesBothCaches) {
    send_fallback("Y");
    remember();
    ASSERT_TRUE(cached());
    logs->clear();

    send_fallback("Y");  // unchanged: the choice stays
    EXPECT_TRUE(cached());
    EXPECT_EQ(logged("TLS caches reset"), 0u);

    send_fallback("N");
    EXPECT_EQ(transport::cached_tls_type("wss://h:1"), std::nullopt);
    send_fallback("Y");
    EXPECT_EQ(accept(), 2);
    EXPECT_EQ(logged("TLS caches reset"), 2u);
}

}  // namespace
