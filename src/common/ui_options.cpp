// The options snapshot of the privacy-mode initialisation.
#include "common/ui_options.hpp"

#include <utility>

#include "wmx_common/config/device_config.hpp"
#include "wmx_common/config/options.hpp"

namespace tarnwick::common {

UiOptions::UiOptions(BuiltinLookup builtin, OptionsLoader load_options)
    : builtin_(std::move(builtin)), load_options_(std::move(load_options)) {}

std::string UiOptions::get_option(std::string_view key) {
    if (auto value = builtin_(key)) {
        return std::move(*value);
    }
    std::lock_guard lock(mutex_);
    if (!snapshot_) {
        snapshot_ = load_options_();
    }
    const auto found = snapshot_->find(std::string(key));
    return found == snapshot_->end() ? std::string() : found->second;
}

namespace ui_interface {

std::string get_option(std::string_view key) {
    static auto* options = new UiOptions(
        [](std::string_view k) -> std::optional<std::string> {
            if (auto value = wmx_common::config::get_builtin_option(k)) {
                return std::string(*value);
            }
            return std::nullopt;
        },
        [] { return wmx_common::config::Config::get_options(); });
    return options->get_option(key);
}

}  // namespace ui_interface

}  // namespace tarnwick::common
