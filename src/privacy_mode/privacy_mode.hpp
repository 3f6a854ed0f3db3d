// A privacy-mode implementation and the rule by which it belongs to one connection at a time.
//
// `PrivacyModeImpl` maps the operations onto a native switch (the service's is
// `MacSetPrivacyMode`). Connection id 0 stands for no owner: it may always switch privacy mode
// off, and never on, since nobody would own the privacy mode it turned on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tarnwick::privacy_mode {

inline constexpr std::string_view kOccupiedError = "Privacy occupied by another one.";
inline constexpr std::string_view kTurnOnError = "Failed to turn on privacy mode";
inline constexpr std::string_view kTurnOffError = "Failed to turn off privacy mode";
inline constexpr std::string_view kNotOwnerError =
    "Failed to turn off privacy mode that belongs to someone else.";

class PrivacyMode {
  public:
    virtual ~PrivacyMode() = default;

    virtual bool query_flag() = 0;
    virtual platform::Status init() = 0;
    // Off whoever owns it; no owner afterwards, whatever the native switch answered.
    virtual void force_off() = 0;
    virtual platform::Result<bool> turn_on(std::int32_t conn_id) = 0;
    virtual platform::Status turn_off(std::int32_t conn_id, std::uint8_t state) = 0;
    virtual std::int32_t owner_conn_id() const = 0;
    virtual const std::string& impl_key() const = 0;
    // Whether `conn_id` owns privacy mode now (true), nobody does (false), or another one
    // (an error).
    virtual platform::Result<bool> check_turn_on(std::int32_t conn_id) = 0;
    virtual platform::Status check_turn_off(std::int32_t conn_id) = 0;
};

// Switches privacy mode on or off; true on success.
using NativeSwitch = std::function<bool(bool on)>;

class PrivacyModeImpl final : public PrivacyMode {
  public:
    PrivacyModeImpl(std::string impl_key, NativeSwitch native);
    // Switches privacy mode off, ignoring the answer.
    ~PrivacyModeImpl() override;
    PrivacyModeImpl(const PrivacyModeImpl&) = delete;
    PrivacyModeImpl& operator=(const PrivacyModeImpl&) = delete;

    bool query_flag() override { return false; }
    platform::Status init() override { return {}; }
    void force_off() override;
    platform::Result<bool> turn_on(std::int32_t conn_id) override;
    platform::Status turn_off(std::int32_t conn_id, std::uint8_t state) override;
    std::int32_t owner_conn_id() const override { return conn_id_; }
    const std::string& impl_key() const override { return impl_key_; }
    platform::Result<bool> check_turn_on(std::int32_t conn_id) override;
    platform::Status check_turn_off(std::int32_t conn_id) override;

  private:
    bool belongs_to_another(std::int32_t conn_id) const;

    std::string impl_key_;
    std::int32_t conn_id_ = 0;
    NativeSwitch native_;
};

std::unique_ptr<PrivacyMode> create_privacy_mode_impl(const std::string& impl_key,
                                                      NativeSwitch native);

}  // namespace tarnwick::privacy_mode
