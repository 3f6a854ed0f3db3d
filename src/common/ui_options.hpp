// The options snapshot of the privacy-mode initialisation (`UI_OPTIONS`).
//
// A test creates a `UiOptions` of its own; the service's instance is created on first use and
// never destroyed. Its mutex is held for one look-up only.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "wmx_common/config/names.hpp"

namespace tarnwick::common {

// The options as they were at the first look-up that needed them; later option changes do not
// reach it. Built-in option values always win.
class UiOptions {
  public:
    using BuiltinLookup = std::function<std::optional<std::string>(std::string_view key)>;
    using OptionsLoader = std::function<wmx_common::config::StringMap()>;

    UiOptions(BuiltinLookup builtin, OptionsLoader load_options);

    // The built-in value when the built-in table has one (the snapshot is then not taken);
    // otherwise the snapshot's value, or the empty text.
    std::string get_option(std::string_view key);

  private:
    BuiltinLookup builtin_;
    OptionsLoader load_options_;
    std::mutex mutex_;
    std::optional<wmx_common::config::StringMap> snapshot_;
};

namespace ui_interface {

// The option for the privacy-mode initialisation, from the service's `UiOptions` (built on the
// built-in table and `Config::get_options`).
std::string get_option(std::string_view key);

}  // namespace ui_interface

}  // namespace tarnwick::common
