// Reading and writing three typical `Data` messages, each beside a packaged JSON library doing
// the same job on the same text in the same run: its DOM parse for reading (our readers also
// build the message value), its writer for writing.
//
// Messages: a `Config` request (a name and a value), an `Options` reply with 50 entries, a
// `SyncConfig` message carrying both configuration records, a `Login` (a struct variant with
// 18 members) and an `FS` write job over 20 files (a nested payload with a list of pairs); the
// first also with its content before its tag, which the reader holds and converts. Writing is
// measured for the first three.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "ipc/data/data.hpp"

namespace {

namespace data = tarnwick::ipc::data;
namespace config = wmx_common::config;
using tarnwick::ipc::Data;
using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// The inner braces build a pair of name and value. `library_write` reads this message from slot 0
// and dereferences the second half unchecked, so a value must stay present here.
Data config_message() {
    return data::Config{{"permanent-password", "x7Qm-Vr2p-L9sK-e4Tz-Hw8N-b3Jc-Ya6D-u5Gf"}};
}

// Every third index gets "Y", from 0 to 48, so 17 of the 50 values are one character long and 33
// are ten. Numbered keys keep all entries distinct, since `emplace` would drop a duplicate and
// shrink the message.
Data options_message() {
    tarnwick::ipc::StringMap map;
    for (int i = 0; i < 50; ++i) {
        map.emplace("option-key-number-" + std::to_string(i), i % 3 == 0 ? "Y" : "some-value");
    }
    return data::Options{std::move(map)};
}

// Both records are filled by hand so that the text has long strings, numbers, byte arrays and
// nested objects. `library_config2` dereferences `socks` without a check, so that member has to
// stay set.
Data sync_config_message() {
    config::Config c;
    c.id = "123456789";
    c.enc_id = "00SgVz3iR8fXkq2m7T1aYd0cWbP9nLhJuEoG4sK6vQ5tZyMxNr";
    c.password = "01Ex3Ol7As6Qh1Rv6Vk7Cp6Qk4Rp2Vu5Rl9Wx4Jz0Pg1Um2Zk2Kx6Jd5Kr";
    c.salt = "a1b2c3";
    for (int i = 0; i < 64; ++i) {
        // The cast keeps the low eight bits, so the values spread over the byte range and print
        // with one to three digits: index 1 gives 37, while index 7 gives 259, stored as 3.
        c.key_pair.secret_key.push_back(static_cast<std::uint8_t>(i * 37));
    }
    // The public half repeats the last 32 of the 64 secret bytes, so this line has to follow the
    // loop that fills them.
    c.key_pair.public_key.assign(c.key_pair.secret_key.begin() + 32, c.key_pair.secret_key.end());
    c.key_confirmed = true;
    c.keys_confirmed = {{"rs-ny.example.com", true}, {"rs-sg.example.com", false}};
    config::Config2 c2;
    c2.rendezvous_server = "rs-ny.example.com:21116";
    c2.nat_type = 1;
    c2.serial = 3;
    c2.unlock_pin = "";
    c2.trusted_devices = "00Q2xhbGxlcmllcy1vZi10cnVzdGVkLWRldmljZXM";
    c2.socks = config::Socks5Server{"127.0.0.1:1080", "user", "secret"};
    c2.options = {{"allow-websocket", "N"}, {"direct-server", "Y"}, {"enable-lan-discovery", "Y"}};
    // Both records are moved into the message, so neither local may be read after this.
    return data::SyncConfig{{{std::move(c), std::move(c2)}}};
}

Data login_message() {
    data::Login login;
    login.id = 42;
    login.peer_id = "987654321";
    login.name = "remote-workstation-seventeen";
    login.avatar = "https://avatars.example.com/u/987654321.png";
    login.authorized = true;
    login.keyboard = true;
    login.clipboard = true;
    login.audio = true;
    login.file = true;
    login.file_transfer_enabled = true;
    return login;
}

// The total is summed from the entries themselves, so it agrees with the list: 20 files of 1048576
// bytes plus 4096 times 0 to 19 come to 21749760.
Data new_write_message() {
    tarnwick::ipc::fs::NewWrite job;
    job.path = "/home/user/Downloads/incoming";
    job.id = 7;
    job.total_size = 0;
    for (int i = 0; i < 20; ++i) {
        job.files.push_back({"photos/2024/holiday-" + std::to_string(i) + ".jpg",
                             static_cast<std::uint64_t>(1048576 + i * 4096)});
        // Reads the size back from the entry just added, so it must come after the `push_back`.
        job.total_size += job.files.back().size;
    }
    return data::FS{{job}};
}

// The position in this array is the benchmark argument. `texts`, the names in `label` and the
// branches of `library_write` all use the same numbering, so a new or moved message has to be
// changed in each of them.
const Data messages[] = {config_message(), options_message(), sync_config_message(),
                         login_message(), new_write_message()};
// Built from `messages` during static initialisation, which runs in order of definition within a
// source file, so this array must stay below that one. The sixth text is a literal with no message
// behind it, so index 5 is valid for reading text but not for `messages`.
const std::string texts[] = {
    tarnwick::ipc::write_data_json(messages[0]),
    tarnwick::ipc::write_data_json(messages[1]),
    tarnwick::ipc::write_data_json(messages[2]),
    tarnwick::ipc::write_data_json(messages[3]),
    tarnwick::ipc::write_data_json(messages[4]),
    R"({"c":["permanent-password","x7Qm-Vr2p-L9sK-e4Tz-Hw8N-b3Jc-Ya6D-u5Gf"],"t":"Config"})",
};

// Called after the timed loop, once the iteration count is final. Throughput is counted in bytes
// of JSON text for every benchmark here, even the plain copy, so that rows with the same argument
// compare directly.
void label(benchmark::State& state, int which) {
    static const char* names[] = {"config", "options-50",   "sync-config",
                                  "login",  "fs-new-write", "config-content-first"};
    const std::string& text = texts[which];
    state.SetLabel(std::string(names[which]) + " " + std::to_string(text.size()) + "B");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

void BM_ReadData(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::string& text = texts[which];
    // One untimed read checks that the text is accepted, because the timed loop does not look at
    // the result.
    if (!tarnwick::ipc::read_data_json(text)) {
        state.SkipWithError("refused");
    }
    for (auto _ : state) {
        auto message = tarnwick::ipc::read_data_json(text);
        benchmark::DoNotOptimize(message);
    }
    label(state, which);
}

// The floor under any reader that hands out the message value: a copy of the same value,
// with its allocations.
void BM_CopyMessage(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Indexes `messages` directly, so the argument must stay below 5.
        Data copy = messages[which];
        benchmark::DoNotOptimize(copy);
    }
    label(state, which);
}

// The library's DOM parse with UTF-8 validation, as our reader validates.
void BM_LibraryDomParse(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::string& text = texts[which];
    for (auto _ : state) {
        // A new document per iteration makes each parse pay for its own allocator and for freeing
        // the tree.
        rapidjson::Document document;
        document.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
        benchmark::DoNotOptimize(document.HasParseError());
    }
    label(state, which);
}

// The library's fastest DOM set-up: its pool allocator over a stack buffer, no heap chunk.
void BM_LibraryDomParseStackPool(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::string& text = texts[which];
    for (auto _ : state) {
        // The pool takes memory from this array first and turns to the heap only when it is full.
        // The order of declarations matters: the document is destroyed before the pool it uses,
        // and the pool before its buffer.
        char buffer[16384];
        rapidjson::MemoryPoolAllocator<> pool(buffer, sizeof buffer);
        rapidjson::Document document(&pool);
        document.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
        benchmark::DoNotOptimize(document.HasParseError());
    }
    label(state, which);
}

void BM_WriteData(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::string out = tarnwick::ipc::write_data_json(messages[which]);
        benchmark::DoNotOptimize(out.data());
    }
    label(state, which);
}

// Passing the length spares the writer a search for the terminator and keeps any zero byte inside
// the text. It serves for object keys too, since the writer tells keys from values by their
// alternating position.
void library_string(Writer& w, const std::string& text) {
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// Writes the bytes as an array of decimal numbers, so a 64-byte key costs 64 separate calls.
void library_bytes(Writer& w, const std::vector<std::uint8_t>& bytes) {
    w.StartArray();
    for (const std::uint8_t b : bytes) {
        w.Uint(b);
    }
    w.EndArray();
}

void library_config(Writer& w, const config::Config& c) {
    w.StartObject();
    w.Key("id");
    library_string(w, c.id);
    w.Key("enc_id");
    library_string(w, c.enc_id);
    w.Key("password");
    library_string(w, c.password);
    w.Key("salt");
    library_string(w, c.salt);
    w.Key("key_pair");
    // The key pair goes out as an array of two arrays, secret key first.
    w.StartArray();
    library_bytes(w, c.key_pair.secret_key);
    library_bytes(w, c.key_pair.public_key);
    w.EndArray();
    w.Key("key_confirmed");
    w.Bool(c.key_confirmed);
    w.Key("keys_confirmed");
    w.StartObject();
    for (const auto& [key, flag] : c.keys_confirmed) {
        library_string(w, key);
        w.Bool(flag);
    }
    w.EndObject();
    w.EndObject();
}

void library_string_map(Writer& w, const tarnwick::ipc::StringMap& map) {
    w.StartObject();
    for (const auto& [key, value] : map) {
        library_string(w, key);
        library_string(w, value);
    }
    w.EndObject();
}

void library_config2(Writer& w, const config::Config2& c) {
    w.StartObject();
    w.Key("rendezvous_server");
    library_string(w, c.rendezvous_server);
    w.Key("nat_type");
    w.Int(c.nat_type);
    w.Key("serial");
    w.Int(c.serial);
    w.Key("unlock_pin");
    library_string(w, c.unlock_pin);
    w.Key("trusted_devices");
    library_string(w, c.trusted_devices);
    w.Key("socks");
    w.StartObject();
    w.Key("proxy");
    library_string(w, c.socks->proxy);
    w.Key("username");
    library_string(w, c.socks->username);
    w.Key("password");
    library_string(w, c.socks->password);
    w.EndObject();
    w.Key("options");
    library_string_map(w, c.options);
    w.EndObject();
}

// Handles arguments 0 to 2 only. Anything above 1 takes the last branch, so 3 would pair the tag
// of one message with the content of another.
void library_write(Writer& w, int which) {
    w.StartObject();
    w.Key("t");
    w.String(tarnwick::ipc::data_variant_name(messages[which].index()).data());
    w.Key("c");
    if (which == 0) {
        const auto& value = std::get<data::Config>(messages[0]).value;
        w.StartArray();
        library_string(w, value.first);
        library_string(w, *value.second);
        w.EndArray();
    } else if (which == 1) {
        library_string_map(w, *std::get<data::Options>(messages[1]).value);
    } else {
        const auto& records = *std::get<data::SyncConfig>(messages[2]).value;
        w.StartArray();
        library_config(w, records.first);
        library_config2(w, records.second);
        w.EndArray();
    }
    w.EndObject();
}

void BM_LibraryWrite(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // A fresh buffer per iteration includes its growth in the time, as `BM_WriteData` includes
        // that of its returned string.
        rapidjson::StringBuffer buffer;
        Writer writer(buffer);
        library_write(writer, which);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    label(state, which);
}

}  // namespace

BENCHMARK(BM_ReadData)->DenseRange(0, 5);
BENCHMARK(BM_LibraryDomParse)->DenseRange(0, 5);
BENCHMARK(BM_LibraryDomParseStackPool)->DenseRange(0, 5);
// Stops at 4 because the sixth text has no message to copy.
BENCHMARK(BM_CopyMessage)->DenseRange(0, 4);
// Both writing benchmarks stop at 2, the last message `library_write` knows how to build.
BENCHMARK(BM_WriteData)->DenseRange(0, 2);
BENCHMARK(BM_LibraryWrite)->DenseRange(0, 2);
