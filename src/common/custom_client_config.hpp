// The signed custom client configuration: the file "custom.txt" that a distributor ships in the
// folder "../Resources" beside the service executable's folder to rename the application and
// preset its settings.
//
// The file holds, as its whole text with white space around it, the standard padded base64 of an
// Ed25519 signed message (the signature, then the message) whose message is a JSON object. It is
// verified against the public key built into the program. A file that is missing, unreadable,
// badly encoded, not signed by that key or not a JSON object changes nothing. A verified object
// sets the application name ("app-name"), the default and override settings with the policy
// settings ("default-settings", then "override-settings"), and the preset settings (every other
// member with a text value).
//
// This runs first at start, before the file logger exists and before anything reads the app
// name. Log target: "libtarnwick::common".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "wmx_common/config/config_store.hpp"
#include "wmx_common/json/value.hpp"

namespace tarnwick::common {

// The built-in verification key: the 44-character base64 of the 32-byte Ed25519 public key,
// fixed by the build setting CORVEX_CUSTOM_CONFIG_PUBLIC_KEY.
std::string_view built_in_custom_config_key();

// `executable_dir`/../Resources/custom.txt, joined as path components, not normalised.
std::filesystem::path custom_client_config_path(const std::filesystem::path& executable_dir);

// Reads the custom client configuration and applies it to one configuration store.
class CustomClientConfig {
  public:
    explicit CustomClientConfig(wmx_common::config::ConfigStore& store,
                                std::string_view public_key_base64 = built_in_custom_config_key());

    // Finds, reads and trims the file beside the executable's folder and hands the text to
    // `parse`. No file there, or one that is not a regular file (after following symbolic links),
    // is no configuration and is not logged.
    void load(const std::filesystem::path& executable_dir);

    // Decodes, verifies, parses and applies a trimmed text. The first check that fails is logged
    // at error level and nothing is applied.
    void parse(std::string_view text);

  private:
    void apply(wmx_common::json::Value::Object members);
    void apply_app_name(wmx_common::json::Value& value);

    wmx_common::config::ConfigStore& store_;
    std::string public_key_base64_;
};

// Start-up's first step: the configuration beside the running executable, applied to the
// service's configuration store with the built-in key. Nothing happens when the executable's
// path cannot be had.
void load_custom_client_config();

}  // namespace tarnwick::common
