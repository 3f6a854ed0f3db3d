// The rendezvous codec: wire bytes of known messages, parses of hand-made frames, a round trip
// of every case with every field set, one refusal per failure kind, and the nesting limit.
// libprotobuf's agreement with these bytes is checked in rendezvous_proto_oracle_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/rendezvous_samples.hpp"
#include "transport/rendezvous_proto/messages.hpp"

namespace {

using namespace transport::rendezvous_proto;
using test_support::hex_bytes;

// Writes two upper-case digits per byte, high half first, with a space before every byte but the
// first. Empty input gives "", the form the expected strings use for an empty message.
std::string hex_of(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const std::uint8_t b : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string encoded(const RendezvousMessage& message) {
    auto bytes = message.encode();
    EXPECT_TRUE(bytes.ok());
    // "<failed>" can match no hex string, so a comparison in the caller fails too, and value() is
    // not called on a failed result.
    return bytes.ok() ? hex_of(bytes.value()) : "<failed>";
}

RendezvousMessage parsed(std::string_view hex) {
    auto message = RendezvousMessage::parse(hex_bytes(hex));
    EXPECT_TRUE(message.ok()) << hex << ": " << (message.ok() ? "" : message.error().text);
    // The default message merely lets the test go on. The EXPECT above has already recorded the
    // failure, so a caller that expects an empty message does not pass by accident.
    return message.ok() ? std::move(message).value() : RendezvousMessage{};
}

// The type of the value selects the case. Setting it counts even when all its fields are at their
// defaults: with(NatProbeRequest{}) encodes as A2 01 00, a plain RendezvousMessage{} as nothing.
template <class T>
RendezvousMessage with(T value) {
    RendezvousMessage message;
    message.set(std::move(value));
    return message;
}

// Encodes a varint, for frames whose lengths the test computes.
void put_varint(Bytes& out, std::uint64_t value) {
    // Emits seven bits at a time, lowest first; the cast drops everything above the low byte. 300
    // gives AC, then 300 >> 7 = 2 gives 02. A value below 0x80, 0 included, skips the loop and
    // takes one byte.
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

TEST(RendezvousEncode, KnownMessages) {
    WrappedInt64 all_bits;
    all_bits.value = -1;
    Case11Message c11_f5;
    // A chosen oneof member is written even at its default, hence the 28 00 expected below; a
    // plain int32 of 0 would leave no bytes.
    c11_f5.choice.emplace<1>(0);
    Case11Message c11_f6;
    c11_f6.f11 = {0x01};
    c11_f6.choice.emplace<2>(false);
    Case19Message c19;
    c19.choice.emplace<1>("");
    Case9Message c9_zero;
    // Present but empty: the sub-message is written as 42 00, and the zero inside it is left out.
    c9_zero.f8.emplace();
    Case9Message c9_all;
    c9_all.f8 = all_bits;
    RendezvousMessage unknown_varint;
    unknown_varint.unknown[1].varints.push_back(5);

    // A tag is the field number times 8 plus the wire type: A2 01 is 162 = 20 * 8 + 2, the
    // length-delimited field 20. An int32 of -1 is sign-extended to 64 bits and takes ten bytes,
    // which with its tag makes the length 0B. The empty string in ServerListUpdate still appears
    // as 12 00, because an element of a repeated field is written whatever its value.
    const struct {
        RendezvousMessage message;
        const char* bytes;
    } cases[] = {
        {RendezvousMessage{}, ""},
        {with(NatProbeRequest{3, {}}), "A2 01 02 08 03"},
        {with(NatProbeRequest{}), "A2 01 00"},
        {with(NatProbeReply{300, std::nullopt, {}}), "AA 01 03 08 AC 02"},
        {with(NatProbeReply{300, ServerListUpdate{5, {""}, {}}, {}}),
         "AA 01 09 08 AC 02 12 04 08 05 12 00"},
        {with(NatProbeRequest{-1, {}}), "A2 01 0B 08 FF FF FF FF FF FF FF FF FF 01"},
        {with(c11_f5), "5A 02 28 00"},
        {with(c11_f6), "5A 05 5A 01 01 30 00"},
        {with(c19), "9A 01 02 22 00"},
        {with(c9_zero), "4A 02 42 00"},
        {with(c9_all), "4A 0D 42 0B 08 FF FF FF FF FF FF FF FF FF 01"},
        {unknown_varint, "08 05"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encoded(c.message), c.bytes);
    }
}

TEST(RendezvousEncode, UnknownFieldsByNumberThenWireType) {
    RendezvousMessage message;
    // Filled in a different order from the expected output, number 30 before 2 and
    // length-delimited first, so the bytes show the encoder's order and not that of the
    // assignments. Fixed-width values come out with the lowest byte first.
    auto& late = message.unknown[30];
    late.length_delimited = {{0x61}, {}};
    late.varints = {1, 300};
    late.fixed64 = {0x0807060504030201};
    late.fixed32 = {0x04030201};
    message.unknown[2].varints = {7};
    EXPECT_EQ(encoded(message),
              "10 07 "                          // field 2 first
              "F5 01 01 02 03 04 "              // fixed32
              "F1 01 01 02 03 04 05 06 07 08 "  // fixed64
              "F0 01 01 F0 01 AC 02 "           // varints in arrival order
              "F2 01 01 61 F2 01 00");          // length-delimited
    EXPECT_EQ(parsed(encoded(message)), message);
}

TEST(RendezvousParse, KnownFrames) {
    EXPECT_EQ(parsed(""), RendezvousMessage{});

    // A zero-length sub-message must come back as present, not as std::nullopt.
    EXPECT_EQ(parsed("AA 01 02 12 00"), with(NatProbeReply{0, ServerListUpdate{}, {}}));
    // Two different cases in one frame: the later one wins and nothing of field 20 remains.
    EXPECT_EQ(parsed("A2 01 02 08 03 AA 01 02 08 07"), with(NatProbeReply{7, std::nullopt, {}}));
    // The same case twice is not merged. The second occurrence starts from an empty message, so
    // the 5 of the first is gone; the next check pins the same for a nested message, whose "a" is
    // lost.
    EXPECT_EQ(parsed("AA 01 02 08 05 AA 01 04 12 02 08 09"),
              with(NatProbeReply{0, ServerListUpdate{9, {}, {}}, {}}));
    EXPECT_EQ(parsed("AA 01 09 12 03 12 01 61 12 02 08 02"),
              with(NatProbeReply{0, ServerListUpdate{2, {}, {}}, {}}));
    // Repeated elements append, singular fields keep the last value.
    EXPECT_EQ(parsed("72 09 12 01 61 12 00 08 01 08 02"), with(ServerListUpdate{2, {"a", ""}, {}}));

    EXPECT_EQ(parsed("A2 01 0B 08 FF FF FF FF FF FF FF FF FF 01"), with(NatProbeRequest{-1, {}}));
    // The lowest int32, sign-extended to ten bytes. It is spelled as a subtraction because
    // 2147483648 does not fit an int and so cannot simply be negated as one.
    EXPECT_EQ(parsed("A2 01 0B 08 80 80 80 80 F8 FF FF FF FF 01"),
              with(NatProbeRequest{-2147483647 - 1, {}}));
    // Any non-zero varint is true.
    Case7Message c7;
    c7.f2 = true;
    // 80 01 is 128, whose first byte carries only zero bits of the value, so the whole varint has
    // to be read before deciding.
    EXPECT_EQ(parsed("3A 03 10 80 01"), with(c7));
    // Bytes need not be UTF-8.
    Case24Message c24;
    c24.f1 = {0xFF, 0xFE};
    EXPECT_EQ(parsed("C2 01 04 0A 02 FF FE"), with(c24));
    // A later inner-oneof member replaces the earlier one.
    Case11Message c11;
    c11.choice.emplace<2>(true);
    EXPECT_EQ(parsed("5A 04 28 07 30 01"), with(c11));
}

TEST(RendezvousParse, UndeclaredFieldsAreKept) {
    RendezvousMessage top_varint;
    top_varint.unknown[1].varints = {5};
    EXPECT_EQ(parsed("08 05"), top_varint);
    EXPECT_EQ(encoded(parsed("08 05")), "08 05");

    // A case number with the wrong wire type is an unknown field of the top-level message.
    RendezvousMessage wrong_type;
    // A8 01 is 168 = 21 * 8 + 0, field 21 as a varint. It must not select the case of field 21.
    wrong_type.unknown[21].varints = {5};
    EXPECT_EQ(parsed("A8 01 05"), wrong_type);

    // The same inside a sub-message: field 1 of NatProbeRequest as bytes.
    NatProbeRequest request;
    request.unknown[1].length_delimited = {{0x61}};
    request.unknown[9].fixed32 = {1};
    // 4D is 77 = 9 * 8 + 5, so field 9 arrives as a fixed32. The field kept under number 1 shows
    // that the wire type, and not the number alone, decides whether a field is taken as declared.
    EXPECT_EQ(parsed("A2 01 08 0A 01 61 4D 01 00 00 00"), with(request));
    EXPECT_EQ(encoded(with(request)), "A2 01 08 0A 01 61 4D 01 00 00 00");

    // A group is skipped and not written back.
    EXPECT_EQ(parsed("0B 10 01 0C"), RendezvousMessage{});
    // The varint 10 01 inside the group goes with it and does not surface as field 2 of the
    // message.
    EXPECT_EQ(encoded(parsed("0B 10 01 0C")), "");
}

TEST(RendezvousRoundTrip, EveryCaseWithEveryFieldSet) {
    for (std::uint32_t number = kFirstCaseField; number <= kLastCaseField; ++number) {
        for (int pick = 0; pick < 2; ++pick) {
            for (int depth = 0; depth < 2; ++depth) {
                const RendezvousMessage message = test_support::full_case(number, pick, depth);
                ASSERT_EQ(message.case_number(), number);
                auto bytes = message.encode();
                ASSERT_TRUE(bytes.ok());
                auto back = RendezvousMessage::parse(bytes.value());
                ASSERT_TRUE(back.ok()) << number << ": " << back.error().text;
                EXPECT_EQ(back.value(), message) << "case " << number;
                // Encoding the parsed message again must give identical bytes, which also checks
                // what operator== might not compare.
                EXPECT_EQ(back->encode().value(), bytes.value());
            }
        }
    }
}

TEST(RendezvousRoundTrip, FullMessageDiffersFromDefaultInEveryField) {
    // A filler that left a field at its default would hide the field from the round trip.
    const auto message = test_support::full_case(8);
    const auto& c8 = *message.get_if<Case8Message>();
    // After tag 42 and length 42 (66 bytes) come the tags 0A 10 1A 20 2A 32 38 40 48 52, fields 1
    // to 10 without a gap. The texts differ from one another, and so do the integers (-2, -4, -7,
    // -9), so swapping two fields of one type would change the bytes.
    EXPECT_EQ(encoded(message),
              "42 42 0A 02 74 31 10 FE FF FF FF FF FF FF FF FF 01 1A 02 74 33 20 FC FF FF FF FF "
              "FF FF FF FF 01 2A 02 74 35 32 02 74 36 38 F9 FF FF FF FF FF FF FF FF 01 40 01 48 "
              "F7 FF FF FF FF FF FF FF FF 01 52 02 0A FF");
    EXPECT_TRUE(c8.f8);
}

TEST(RendezvousParse, OneRefusalPerFailureKind) {
    // Several frames sit right at a limit. The tenth byte of a varint has room for one bit, so 02
    // there overflows. 80 80 80 80 10 is 2^32, one more than a 32-bit tag can hold. The two int32
    // frames hold 2147483648 and -2147483649, each one step outside the range. A length that
    // passes the end of its enclosing message is refused differently from one that passes the end
    // of the input.
    const struct {
        const char* frame;
        const char* error;
    } cases[] = {
        {"08 FF FF FF FF FF FF FF FF FF 02", "malformed varint"},
        {"08 80 80 80 80 80 80 80 80 80 80 01", "malformed varint"},
        {"80 80 80 80 10", "tag of 32 bits or more"},
        {"00", "wire type 6 or 7, or field number 0"},
        {"0F", "wire type 6 or 7, or field number 0"},
        {"0E 00", "wire type 6 or 7, or field number 0"},
        {"0C", "closing group tag without a group"},
        {"A2 01 06 08 80 80 80 80 08", "int32 out of range"},
        {"A2 01 0B 08 FF FF FF FF F7 FF FF FF FF 01", "int32 out of range"},
        {"AA 01 05 12 03 12 01 FF", "text is not UTF-8"},
        {"AA 01 02 12 05 08 01 08 01 08",
         "length overflows or reaches beyond its enclosing message"},
        {"A2 01 02 0A 05 61 61 61 61 61",
         "length overflows or reaches beyond its enclosing message"},
        {"0A 80 80 80 80 10", "length overflows or reaches beyond its enclosing message"},
        {"A2 01 05 08", "input ends inside a field"},
        {"A2 01", "input ends inside a field"},
        {"A2 01 02 08", "input ends inside a field"},
        {"0D 01 02 03", "input ends inside a field"},
        {"09 01 02 03 04 05 06 07", "input ends inside a field"},
        {"0A 03 61", "input ends inside a field"},
        {"0B 10 01", "input ends inside a field"},
        {"08", "input ends inside a field"},
        {"A2 01 FF FF FF FF FF FF FF FF FF 01", "input ends inside a field"},
    };
    for (const auto& c : cases) {
        auto message = RendezvousMessage::parse(hex_bytes(c.frame));
        // Stops here if the parse succeeded, since the next line reads the error.
        ASSERT_FALSE(message.ok()) << c.frame;
        EXPECT_EQ(message.error().text, c.error) << c.frame;
    }
}

// An outer group holding `nested` groups, inside the case of field 20 when `in_case`.
Bytes nested_groups(int nested, bool in_case) {
    // Opens and closes nested + 1 groups of field 1: nested = 2 gives 0B 0B 0B 0C 0C 0C.
    Bytes groups{0x0B};
    groups.insert(groups.end(), static_cast<std::size_t>(nested), 0x0B);
    groups.insert(groups.end(), static_cast<std::size_t>(nested) + 1, 0x0C);
    if (!in_case) {
        return groups;
    }
    Bytes frame{0xA2, 0x01};
    // The length does not fit one byte at the limit: 99 nested groups make 200 bytes, written as
    // C8 01.
    put_varint(frame, groups.size());
    frame.insert(frame.end(), groups.begin(), groups.end());
    return frame;
}

TEST(RendezvousParse, NestingLimit) {
    // The outermost group does not count towards the limit: 100 nested means 101 groups in all and
    // passes, one more is refused.
    EXPECT_TRUE(RendezvousMessage::parse(nested_groups(100, false)).ok());
    auto too_deep = RendezvousMessage::parse(nested_groups(101, false));
    ASSERT_FALSE(too_deep.ok());
    EXPECT_EQ(too_deep.error().text, "more than 100 open levels");

    // The case itself takes one level.
    auto in_case = RendezvousMessage::parse(nested_groups(99, true));
    ASSERT_TRUE(in_case.ok());
    // The skipped groups leave nothing behind, not even an unknown field, but the case around them
    // stays set.
    EXPECT_EQ(in_case.value(), with(NatProbeRequest{}));
    auto in_case_too_deep = RendezvousMessage::parse(nested_groups(100, true));
    ASSERT_FALSE(in_case_too_deep.ok());
    EXPECT_EQ(in_case_too_deep.error().text, "more than 100 open levels");
}

TEST(RendezvousEncode, OneMessageFromTwoThreads) {
    // encode runs on one shared const message, so it must not keep scratch state such as computed
    // sizes in the message without synchronisation.
    const auto message = test_support::full_case(21, 0, 1);
    const Bytes expected = message.encode().value();
    // Sized before the threads start, so each writes its own element and the vector never
    // reallocates under the other.
    std::vector<Bytes> results(2);
    std::thread a([&] { results[0] = message.encode().value(); });
    std::thread b([&] { results[1] = message.encode().value(); });
    // Both joins must come before the results are read, or the comparisons would race with the
    // writes.
    a.join();
    b.join();
    EXPECT_EQ(results[0], expected);
    EXPECT_EQ(results[1], expected);
}

}  // namespace
