// The rendezvous codec against libprotobuf's classes of proto/rendezvous.proto: every field table
// against protoc's descriptor, and seeded random messages both ways, compared field number by
// field number through reflection. Where the two writers follow the same order (no unknown fields,
// no inner-oneof member followed by a set field) the bytes must be equal.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rendezvous.pb.h"
#include "support/rendezvous_samples.hpp"
#include "transport/rendezvous_proto/field_table.hpp"

namespace {

namespace pb = google::protobuf;
using namespace transport::rendezvous_proto;

// Both random tests pass round % 2 == 1 as their flag, so of the 3000 rounds 1500 run with it set
// and 1500 without.
constexpr int kRounds = 3000;

// Searches the pool of message types compiled into the program. The lookup gives null for a name
// that protoc did not generate, so the caller has to check the result before using it.
const pb::Descriptor* descriptor_of(const MessageTable& table) {
    return pb::DescriptorPool::generated_pool()->FindMessageTypeByName("corvex.rendezvous." +
                                                                       std::string(table.name));
}

// A repeated kind maps to the type of its element, because protoc's descriptor keeps type and
// repetition apart. is_repeated covers the other half, and the table test compares both.
pb::FieldDescriptor::Type type_of(FieldKind kind) {
    switch (kind) {
        case FieldKind::string:
        case FieldKind::repeated_string:
            return pb::FieldDescriptor::TYPE_STRING;
        case FieldKind::bytes:
        case FieldKind::repeated_bytes:
            return pb::FieldDescriptor::TYPE_BYTES;
        case FieldKind::int32:
            return pb::FieldDescriptor::TYPE_INT32;
        case FieldKind::boolean:
            return pb::FieldDescriptor::TYPE_BOOL;
        case FieldKind::int64:
            return pb::FieldDescriptor::TYPE_INT64;
        case FieldKind::message:
            return pb::FieldDescriptor::TYPE_MESSAGE;
    }
    // No case above returns TYPE_GROUP, so a kind that falls past the switch fails the type
    // comparison against any field that is not a group.
    return pb::FieldDescriptor::TYPE_GROUP;
}

bool is_repeated(FieldKind kind) {
    return kind == FieldKind::repeated_string || kind == FieldKind::repeated_bytes;
}

TEST(RendezvousOracle, EveryTableMatchesItsDescriptor) {
    const auto tables = all_message_tables();
    // The loop can check only the tables it is handed. Pinning the count makes the test fail when
    // a table drops out of the list, instead of passing with one table fewer.
    ASSERT_EQ(tables.size(), 23u);
    for (const MessageTable* table : tables) {
        const pb::Descriptor* descriptor = descriptor_of(*table);
        ASSERT_NE(descriptor, nullptr) << table->name;
        // Equal counts, strictly rising numbers and a successful lookup of each number together
        // mean that both sides declare the same set of fields. Without the count, a field known
        // only to protoc would go unnoticed.
        ASSERT_EQ(static_cast<std::size_t>(descriptor->field_count()), table->fields.size())
            << table->name;
        std::uint32_t previous = 0;
        for (const FieldInfo& field : table->fields) {
            // Starting from 0, the strict comparison rejects field number 0, duplicates and
            // entries out of order.
            EXPECT_GT(field.number, previous) << table->name;
            previous = field.number;
            const pb::FieldDescriptor* theirs =
                descriptor->FindFieldByNumber(static_cast<int>(field.number));
            ASSERT_NE(theirs, nullptr) << table->name << " field " << field.number;
            EXPECT_EQ(theirs->type(), type_of(field.kind)) << theirs->full_name();
            EXPECT_EQ(theirs->is_repeated(), is_repeated(field.kind)) << theirs->full_name();
            // real_containing_oneof is null for the synthetic oneof that protoc creates around a
            // proto3 optional field, so such a field must have in_oneof false in our table.
            EXPECT_EQ(theirs->real_containing_oneof() != nullptr, field.in_oneof)
                << theirs->full_name();
            if (field.kind == FieldKind::message) {
                // An ASSERT rather than an EXPECT, because the next line reads through sub.
                ASSERT_NE(field.sub, nullptr);
                EXPECT_EQ(theirs->message_type()->name(), field.sub->name) << theirs->full_name();
            } else {
                EXPECT_EQ(field.sub, nullptr);
            }
            // Compares addresses, so find must return this very entry of the table and not an
            // equal one from elsewhere.
            EXPECT_EQ(table->find(field.number), &field);
        }
    }
    EXPECT_EQ(rendezvous_message_table().name, "RendezvousMessage");
}

// Regroups libprotobuf's flat list, which is in arrival order, by field number and then by wire
// type. Order survives only within one number and type: field 30 arriving as varint 1, fixed32 7,
// varint 300 becomes varints {1, 300} and fixed32 {7}. Two sets that differ only in how numbers or
// types interleave therefore compare equal.
UnknownFields unknown_of(const pb::UnknownFieldSet& set) {
    UnknownFields out;
    for (int i = 0; i < set.field_count(); ++i) {
        const pb::UnknownField& field = set.field(i);
        auto& values = out[static_cast<std::uint32_t>(field.number())];
        switch (field.type()) {
            case pb::UnknownField::TYPE_VARINT:
                values.varints.push_back(field.varint());
                break;
            case pb::UnknownField::TYPE_FIXED32:
                values.fixed32.push_back(field.fixed32());
                break;
            case pb::UnknownField::TYPE_FIXED64:
                values.fixed64.push_back(field.fixed64());
                break;
            case pb::UnknownField::TYPE_LENGTH_DELIMITED: {
                const std::string& bytes = field.length_delimited();
                values.length_delimited.emplace_back(bytes.begin(), bytes.end());
                break;
            }
            case pb::UnknownField::TYPE_GROUP:
                // None of the four lists filled here can hold a group, so it would vanish from the
                // result. Recording a failure keeps that from passing silently.
                ADD_FAILURE() << "group kept as an unknown field";
                break;
        }
    }
    return out;
}

// Reflection hands out bytes fields as std::string, so our Bytes are converted to the same type
// before comparing.
std::string as_string(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The first difference between our message and theirs, "" when they hold the same values.
std::string difference(const MessageTable& table, const void* ours, const pb::Message& theirs) {
    const pb::Reflection* reflection = theirs.GetReflection();
    const pb::Descriptor* descriptor = theirs.GetDescriptor();
    // Driven by our table alone. That misses no declared field, and fd is not null, only as long
    // as table and descriptor list the same numbers, which EveryTableMatchesItsDescriptor checks.
    for (const FieldInfo& field : table.fields) {
        const pb::FieldDescriptor* fd =
            descriptor->FindFieldByNumber(static_cast<int>(field.number));
        const void* value = field.get(ours);
        const std::string where = fd->full_name();
        // Presence is compared only where it means something. For a plain scalar without presence
        // HasField is false at the default value, so a zero on both sides would look like a
        // difference, and for a repeated field HasField may not be called at all.
        const bool tracks_presence = field.in_oneof || field.kind == FieldKind::message;
        if (tracks_presence && (value != nullptr) != reflection->HasField(theirs, fd)) {
            return where + ": presence differs";
        }
        // For a oneof member or a sub-message, null here means unset on both sides, since the
        // check above has already compared presence.
        if (value == nullptr) {
            continue;
        }
        bool same = true;
        switch (field.kind) {
            case FieldKind::string:
                same = *static_cast<const std::string*>(value) == reflection->GetString(theirs, fd);
                break;
            case FieldKind::bytes:
                same = as_string(*static_cast<const Bytes*>(value)) ==
                       reflection->GetString(theirs, fd);
                break;
            case FieldKind::int32:
                same = *static_cast<const std::int32_t*>(value) == reflection->GetInt32(theirs, fd);
                break;
            case FieldKind::boolean:
                same = *static_cast<const bool*>(value) == reflection->GetBool(theirs, fd);
                break;
            case FieldKind::int64:
                same = *static_cast<const std::int64_t*>(value) == reflection->GetInt64(theirs, fd);
                break;
            case FieldKind::message: {
                const std::string inner =
                    difference(*field.sub, value, reflection->GetMessage(theirs, fd));
                // Passes the inner result up unchanged, so the text names the innermost field that
                // differs and not the message around it.
                if (!inner.empty()) {
                    return inner;
                }
                break;
            }
            case FieldKind::repeated_string: {
                const auto& list = *static_cast<const std::vector<std::string>*>(value);
                // Sizes are compared first, and the loop runs only while same holds, so it never
                // asks reflection for an element beyond the end of a shorter list.
                same = static_cast<int>(list.size()) == reflection->FieldSize(theirs, fd);
                for (std::size_t i = 0; same && i < list.size(); ++i) {
                    same =
                        list[i] == reflection->GetRepeatedString(theirs, fd, static_cast<int>(i));
                }
                break;
            }
            case FieldKind::repeated_bytes: {
                const auto& list = *static_cast<const std::vector<Bytes>*>(value);
                same = static_cast<int>(list.size()) == reflection->FieldSize(theirs, fd);
                for (std::size_t i = 0; same && i < list.size(); ++i) {
                    same = as_string(list[i]) ==
                           reflection->GetRepeatedString(theirs, fd, static_cast<int>(i));
                }
                break;
            }
        }
        if (!same) {
            return where + ": value differs";
        }
    }
    // Covers the unknown fields of this level only; those of sub-messages were compared by the
    // recursive calls above. Coming last, it is reported only when all declared fields agree.
    if (*table.unknown_of(ours) != unknown_of(reflection->GetUnknownFields(theirs))) {
        return std::string(descriptor->full_name()) + ": unknown fields differ";
    }
    return "";
}

// Whether both writers put the fields in the same order: no unknown fields anywhere, and no
// inner-oneof member followed by a field that is written.
bool same_order(const MessageTable& table, const void* message) {
    // Our encoder sorts unknown fields by number and wire type, while libprotobuf writes them as
    // they arrived, so one unknown field is enough to give up on equal bytes. The recursion below
    // applies the same test to each sub-message that is present.
    if (!table.unknown_of(message)->empty()) {
        return false;
    }
    // 0 can stand for "no member set" because the table test requires every field number to be
    // above 0.
    std::uint32_t oneof_number = 0;
    for (const FieldInfo& field : table.fields) {
        const void* value = field.get(message);
        if (value == nullptr) {
            continue;
        }
        if (field.in_oneof) {
            oneof_number = field.number;
        }
        if (field.kind == FieldKind::message && !same_order(*field.sub, value)) {
            return false;
        }
    }
    if (oneof_number == 0) {
        return true;
    }
    // Our encoder writes the chosen inner-oneof member after the plain fields, libprotobuf by
    // ascending number. With Case11Message holding f11 and member 6, ours gives 5A 01 01 and then
    // 30 00, while theirs puts field 6 first. A plain field with a number below the member comes
    // first in both and does not matter.
    auto written_after = [&](const FieldInfo& field) {
        const void* value = field.get(message);
        if (field.in_oneof || field.number < oneof_number || value == nullptr) {
            return false;
        }
        // A plain field at its default is not written and cannot disturb the order, so the value
        // itself is looked at and not just the pointer.
        switch (field.kind) {
            case FieldKind::string:
                return !static_cast<const std::string*>(value)->empty();
            case FieldKind::bytes:
                return !static_cast<const Bytes*>(value)->empty();
            case FieldKind::int32:
                return *static_cast<const std::int32_t*>(value) != 0;
            case FieldKind::boolean:
                return *static_cast<const bool*>(value);
            case FieldKind::int64:
                return *static_cast<const std::int64_t*>(value) != 0;
            // A sub-message that is present is written even when it is empty, as a tag and a zero
            // length.
            case FieldKind::message:
                return true;
            case FieldKind::repeated_string:
                return !static_cast<const std::vector<std::string>*>(value)->empty();
            case FieldKind::repeated_bytes:
                return !static_cast<const std::vector<Bytes>*>(value)->empty();
        }
        return false;
    };
    for (const FieldInfo& field : table.fields) {
        if (written_after(field)) {
            return false;
        }
    }
    return true;
}

TEST(RendezvousOracle, TheyParseWhatWeEncodeToTheSameValues) {
    // The seed is fixed, so the round number in a failure message is enough to reach the same
    // message again.
    test_support::RandomMessages random(17);
    int same_bytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        const RendezvousMessage ours = random.next(round % 2 == 1);
        const Bytes bytes = ours.encode().value();
        corvex::rendezvous::RendezvousMessage theirs;
        ASSERT_TRUE(theirs.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
            << "round " << round;
        ASSERT_EQ(difference(rendezvous_message_table(), &ours, theirs), "") << "round " << round;
        // The values have already been compared for every round. The bytes are compared only where
        // both writers use one order, because elsewhere they may differ for equal values.
        if (same_order(rendezvous_message_table(), &ours)) {
            ++same_bytes;
            ASSERT_EQ(theirs.SerializeAsString(), as_string(bytes)) << "round " << round;
        }
    }
    // Guards the byte comparison itself: if same_order began to return false too often, the loop
    // would still pass while comparing few bytes or none. More than 750 of the 3000 rounds must
    // get that far.
    EXPECT_GT(same_bytes, kRounds / 4);
}

TEST(RendezvousOracle, TheFullMessagesEncodeAsTheirs) {
    // Both ends are included. Going through the numbers one by one compares each case at least
    // once, whatever the random rounds happen to draw.
    for (std::uint32_t number = kFirstCaseField; number <= kLastCaseField; ++number) {
        const auto ours = test_support::full_case(number, 1, 1);
        const Bytes bytes = ours.encode().value();
        corvex::rendezvous::RendezvousMessage theirs;
        ASSERT_TRUE(theirs.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
        EXPECT_EQ(difference(rendezvous_message_table(), &ours, theirs), "") << number;
        if (same_order(rendezvous_message_table(), &ours)) {
            EXPECT_EQ(theirs.SerializeAsString(), as_string(bytes)) << number;
        }
    }
}

// A random message of theirs, filled through reflection with the same value generators.
void fill_theirs(pb::Message& message, test_support::RandomMessages& random, bool with_unknown) {
    const pb::Reflection* reflection = message.GetReflection();
    const pb::Descriptor* descriptor = message.GetDescriptor();
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const pb::FieldDescriptor* fd = descriptor->field(i);
        const int members =
            fd->real_containing_oneof() ? fd->real_containing_oneof()->field_count() : 1;
        // A plain field is set on a draw of 0 out of 2. In a oneof of 5 members each member needs
        // a 0 out of 10, so the whole oneof expects half a pick. When two members of one oneof are
        // drawn, setting the later one clears the earlier.
        if (random.below(static_cast<std::uint64_t>(members) * 2) != 0) {
            continue;  // a oneof member is picked about as often as a plain field is set
        }
        const auto bytes = [&] { return as_string(random.bytes()); };
        switch (fd->type()) {
            case pb::FieldDescriptor::TYPE_STRING:
                if (fd->is_repeated()) {
                    // Adds 0 to 3 elements; the count is drawn once, before the first element. A 0
                    // leaves the list empty, which cannot be told from a field that was skipped.
                    for (auto n = random.below(4); n > 0; --n) {
                        reflection->AddString(&message, fd, random.text());
                    }
                } else {
                    reflection->SetString(&message, fd, random.text());
                }
                break;
            case pb::FieldDescriptor::TYPE_BYTES:
                if (fd->is_repeated()) {
                    for (auto n = random.below(4); n > 0; --n) {
                        reflection->AddString(&message, fd, bytes());
                    }
                } else {
                    reflection->SetString(&message, fd, bytes());
                }
                break;
            case pb::FieldDescriptor::TYPE_INT32:
                reflection->SetInt32(&message, fd, random.int32());
                break;
            case pb::FieldDescriptor::TYPE_BOOL:
                reflection->SetBool(&message, fd, random.below(2) != 0);
                break;
            case pb::FieldDescriptor::TYPE_INT64:
                reflection->SetInt64(&message, fd, random.int64());
                break;
            case pb::FieldDescriptor::TYPE_MESSAGE:
                // MutableMessage makes the sub-message present even if the recursive call then
                // sets nothing in it, so messages that are present but empty are produced too.
                fill_theirs(*reflection->MutableMessage(&message, fd), random, with_unknown);
                break;
            default:
                // FAIL returns from this call only, which is why the function must be void. The
                // calls around it carry on, with the failure recorded.
                FAIL() << "unexpected type in " << fd->full_name();
        }
    }
    // Each level draws for itself, so unknown fields can sit in a sub-message, at the top, in both
    // or in neither, even in a round that allows them.
    if (with_unknown && random.below(3) == 0) {
        pb::UnknownFieldSet* unknown = reflection->MutableUnknownFields(&message);
        // Gives 27 to 36, and up to 37 for the length-delimited field. These must stay numbers
        // that no message declares, or a parser could take the values for declared fields. The
        // varint and the fixed32 share one number on purpose of the grouping: they must end up in
        // separate lists under one key.
        const int number = 27 + static_cast<int>(random.below(10));
        unknown->AddVarint(number, random.below(1u << 20));
        unknown->AddFixed32(number, 7);
        unknown->AddLengthDelimited(number + 1, random.text());
        unknown->AddFixed64(1, 0x0102030405060708);  // field 1 with a wire type none declares
    }
}

TEST(RendezvousOracle, WeParseWhatTheyEncodeToTheSameValues) {
    test_support::RandomMessages random(29);
    int same_bytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        corvex::rendezvous::RendezvousMessage theirs;
        fill_theirs(theirs, random, round % 2 == 1);
        const std::string bytes = theirs.SerializeAsString();
        auto ours = RendezvousMessage::parse(
            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        ASSERT_TRUE(ours.ok()) << "round " << round << ": " << ours.error().text;
        ASSERT_EQ(difference(rendezvous_message_table(), &ours.value(), theirs), "")
            << "round " << round;
        // An odd round can still count here, when no level happened to draw unknown fields.
        if (same_order(rendezvous_message_table(), &ours.value())) {
            ++same_bytes;
            // Checks our writer against bytes that libprotobuf produced on its own, where the
            // first random test has libprotobuf write back what it read from us.
            EXPECT_EQ(as_string(ours->encode().value()), bytes) << "round " << round;
        }
    }
    EXPECT_GT(same_bytes, kRounds / 4);
}

}  // namespace
