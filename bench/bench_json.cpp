// Reading and writing typical IPC messages with the hand-written JSON layer, each beside a
// packaged JSON library doing the same job on the same text in the same run: its DOM parse
// for reading, its writer for writing.
//
// Two messages of about 150 bytes: a name/value pair like a configuration request, and a
// struct variant with named members of several kinds.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "support/json_test_family.hpp"
#include "wmx_common/json/value.hpp"

namespace {

namespace json = wmx_common::json;
using json_test::Msg;

// The pair is index 0 of the read and write figures, and Login is index 1. These constants are
// built before main in the order they stand here, so both messages have to stay above the texts
// made from them.
const Msg pair_msg = json_test::Pair{
    "permanent-password",
    "x7Qm-Vr2p-L9sK-e4Tz-Hw8N-b3Jc-Ya6D-u5Gf-Rk1X-o0Wn-Ci9B-Pl2E-Tq4M-Zs8V-Fd3H-Ug6R-Ja1W-Kc5Y"};
// The size member is larger than 32 bits can hold, so it exercises the 64-bit number path. The
// ratio 0.75 is exact in binary, so widening it from float to double adds no stray digits.
const Msg login_msg = json_test::Login{
    1234567, "remote-workstation-seventeen.branch-office.example", 0.75f, 18446744073709551u, true};

// Both texts come from write_msg, so the read figures parse exactly what this layer writes, and
// label can report their length for the write figures too.
const std::string pair_text = json_test::write_msg(pair_msg);
const std::string login_text = json_test::write_msg(login_msg);
// The same pair with its content before its tag: held, then converted.
const std::string pair_held_text =
    R"({"c":["permanent-password","x7Qm-Vr2p-L9sK-e4Tz-Hw8N-b3Jc-Ya6D-u5Gf-Rk1X-o0Wn-Ci9B-Pl2E-Tq4M-Zs8V-Fd3H-Ug6R-Ja1W-Kc5Y"],"t":"Pair"})";

// Returns references to constants that live for the whole run, so callers may keep them across the
// timed loop. Every index other than 0 and 1 gives the content-first text.
const std::string& text_of(int which) {
    switch (which) {
        case 0:
            return pair_text;
        case 1:
            return login_text;
        default:
            return pair_held_text;
    }
}

// Called after the timed loop, when the iteration count is final: 1,000 passes over a 131-byte
// text report 131,000 bytes. The index must be 0, 1 or 2, since the name table has no fallback
// such as text_of has.
void label(benchmark::State& state, int which) {
    static const char* names[] = {"pair", "login", "pair-content-first"};
    state.SetLabel(std::string(names[which]) + " " + std::to_string(text_of(which).size()) + "B");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text_of(which).size()));
}

void BM_ReadMessage(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::string& text = text_of(which);
    for (auto _ : state) {
        auto msg = json_test::read_msg(text);
        benchmark::DoNotOptimize(msg);
    }
    label(state, which);
}

// Runs read_held_value alone on the same texts. Set beside BM_ReadMessage, it shows the holding
// step apart from the conversion to Msg.
void BM_ReadHeldValue(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::string& text = text_of(which);
    for (auto _ : state) {
        auto value = json::read_held_value(text);
        benchmark::DoNotOptimize(value);
    }
    label(state, which);
}

// The flags are a template argument because RapidJSON picks its parse path at compile time. The
// default flags do not check the text's encoding; kParseValidateEncodingFlag adds that check,
// hence two registrations.
template <unsigned Flags>
void BM_LibraryDomParse(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::string& text = text_of(which);
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse<Flags>(text.data(), text.size());
        benchmark::DoNotOptimize(document.HasParseError());
    }
    label(state, which);
}

// The library's fastest DOM set-up: its pool allocator over a stack buffer, no heap chunk.
void BM_LibraryDomParseStackPool(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::string& text = text_of(which);
    for (auto _ : state) {
        // The order matters: the pool hands out memory from the buffer and the document uses the
        // pool, so destruction in reverse order ends the document first.
        char buffer[4096];
        rapidjson::MemoryPoolAllocator<> pool(buffer, sizeof buffer);
        rapidjson::Document document(&pool);
        document.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(document.HasParseError());
    }
    label(state, which);
}

// Registered for 0 and 1 only. Index 2 has no message of its own and would write login_msg under
// the content-first label.
void BM_WriteMessage(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const Msg& msg = which == 0 ? pair_msg : login_msg;
    for (auto _ : state) {
        std::string out;
        out.reserve(128);
        json_test::write_msg(out, msg);
        benchmark::DoNotOptimize(out.data());
    }
    label(state, which);
}

// Writes the tag before the content, with an array for Pair and an object for Login. Whatever is
// not a Pair is taken to be a Login, so a third alternative in Msg would make std::get throw.
void library_write(rapidjson::Writer<rapidjson::StringBuffer>& w, const Msg& msg) {
    w.StartObject();
    w.Key("t");
    if (const auto* pair = std::get_if<json_test::Pair>(&msg)) {
        w.String("Pair");
        w.Key("c");
        w.StartArray();
        // Passing the length spares a search for the terminator and keeps zero bytes inside the
        // string; SizeType is narrower than size_t by default, hence the cast.
        w.String(pair->first.data(), static_cast<rapidjson::SizeType>(pair->first.size()));
        w.String(pair->second.data(), static_cast<rapidjson::SizeType>(pair->second.size()));
        w.EndArray();
    } else {
        const auto& login = std::get<json_test::Login>(msg);
        w.String("Login");
        w.Key("c");
        w.StartObject();
        w.Key("id");
        w.Int(login.id);
        w.Key("name");
        w.String(login.name.data(), static_cast<rapidjson::SizeType>(login.name.size()));
        w.Key("ratio");
        w.Double(login.ratio);
        w.Key("size");
        w.Uint64(login.size);
        w.Key("enabled");
        w.Bool(login.enabled);
        w.EndObject();
    }
    w.EndObject();
}

void BM_LibraryWrite(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const Msg& msg = which == 0 ? pair_msg : login_msg;
    for (auto _ : state) {
        // The writer keeps a reference to the buffer, so the buffer is declared first. Both are
        // new in each pass, which puts their allocations into the timing, as with the new string
        // in BM_WriteMessage.
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        library_write(writer, msg);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    label(state, which);
}

}  // namespace

BENCHMARK(BM_ReadMessage)->DenseRange(0, 2);
BENCHMARK(BM_ReadHeldValue)->DenseRange(0, 2);
BENCHMARK(BM_LibraryDomParse<rapidjson::kParseDefaultFlags>)->DenseRange(0, 2);
BENCHMARK(BM_LibraryDomParse<rapidjson::kParseValidateEncodingFlag>)->DenseRange(0, 2);
BENCHMARK(BM_LibraryDomParseStackPool)->DenseRange(0, 2);
BENCHMARK(BM_WriteMessage)->DenseRange(0, 1);
BENCHMARK(BM_LibraryWrite)->DenseRange(0, 1);
