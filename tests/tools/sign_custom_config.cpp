// sign_custom_config: signs a custom client configuration with a key seed, for tests.
//
//   sign_custom_config <seed-file> <json-text>
//   sign_custom_config <seed-file> -          (the text from standard input)
//
// Prints the standard base64 of the Ed25519 signed message of the text (signature, then the
// text's bytes unchanged), followed by a line break: the content of a custom.txt. The seed file
// holds 64 hexadecimal digits (tests/fixtures/custom_config/test_key_seed). The text is signed
// as it is; nothing checks that it is JSON, so tests can sign refused messages too.
#include <iostream>
#include <iterator>
#include <string>

#include "support/custom_config_signing.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: sign_custom_config <seed-file> <json-text | ->\n";
        return 2;
    }
    const auto seed = test_support::read_key_seed(argv[1]);
    if (!seed) {
        std::cerr << "sign_custom_config: " << argv[1]
                  << ": not a seed file (64 hexadecimal digits)\n";
        return 1;
    }
    std::string message = argv[2];
    if (message == "-") {
        message.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    const test_support::SigningKey key(*seed);
    std::cout << key.sign(message) << '\n';
    return std::cout.flush() ? 0 : 1;
}
