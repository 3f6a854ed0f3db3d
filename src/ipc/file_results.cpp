// Reading and writing the file-transfer result payloads: six struct variants, read from an
// object only, and the text-or-error result. `FileBlockFromCM` lists no `data` member, so a
// "data" member is skipped on reading like any undeclared one and never written.
#include "ipc/file_results.hpp"

#include "ipc/detail/payload_codec.hpp"
#include "ipc/nested_payloads.hpp"

namespace tarnwick::ipc {

namespace detail {

// Ties compile-time descriptions of the result types to the functions that convert them to and
// from JSON. A Describe specialisation gives a type's shape, its JSON names and, for a struct, its
// member pointers; the overloads below pass the type to the codec, which works from that
// description. The specialisations have to stand above those overloads, because C++ requires an
// explicit specialisation to be declared before the first use that would instantiate the template.
// TextOrError has names but no member list, as its two names stand for alternatives and not for
// members.
template <>
struct Describe<TextOrError> {
    static constexpr Shape shape = Shape::name_keyed;
    static constexpr std::string_view names[] = {"Ok", "Err"};
};

// The names and the member pointers are two lists that run in step: position 3 is "conn_id" in the
// first and &R::conn_id in the second. A new member needs an entry at the same position in both.
template <>
struct Describe<ReadJobInitResult> {
    using R = ReadJobInitResult;
    static constexpr Shape shape = Shape::struct_variant;
    // These strings are the spelling on the wire. Renaming a C++ member leaves the JSON as it was,
    // while changing a string here changes what peers must send and receive.
    static constexpr std::string_view names[] = {"id", "file_num", "include_hidden", "conn_id",
                                                 "result"};
    static constexpr auto members =
        std::tuple{&R::id, &R::file_num, &R::include_hidden, &R::conn_id, &R::result};
};

// Four names and four pointers, with "compressed" at position 2 in both lists.
template <>
struct Describe<FileBlockFromCM> {
    using R = FileBlockFromCM;
    static constexpr Shape shape = Shape::struct_variant;
    static constexpr std::string_view names[] = {"id", "file_num", "compressed", "conn_id"};
    static constexpr auto members = std::tuple{&R::id, &R::file_num, &R::compressed, &R::conn_id};
};

// The shortest description of the six: position 2 is "conn_id" here, but "err" in FileReadError,
// so neither list can be copied to the other type.
template <>
struct Describe<FileReadDone> {
    using R = FileReadDone;
    static constexpr Shape shape = Shape::struct_variant;
    static constexpr std::string_view names[] = {"id", "file_num", "conn_id"};
    static constexpr auto members = std::tuple{&R::id, &R::file_num, &R::conn_id};
};

// The error text sits between "file_num" and "conn_id", which moves "conn_id" to position 3 in
// both lists.
template <>
struct Describe<FileReadError> {
    using R = FileReadError;
    static constexpr Shape shape = Shape::struct_variant;
    static constexpr std::string_view names[] = {"id", "file_num", "err", "conn_id"};
    static constexpr auto members = std::tuple{&R::id, &R::file_num, &R::err, &R::conn_id};
};

// "last_modified" comes before "file_size" here, whereas CheckDigest in the FS commands lists
// "file_size" first and also has "is_upload". When copying between the two, move the name and its
// pointer together, or one value ends up under the other's name.
template <>
struct Describe<FileDigestFromCM> {
    using R = FileDigestFromCM;
    static constexpr Shape shape = Shape::struct_variant;
    static constexpr std::string_view names[] = {"id",        "file_num",  "last_modified",
                                                 "file_size", "is_resume", "conn_id"};
    static constexpr auto members = std::tuple{&R::id,        &R::file_num,  &R::last_modified,
                                               &R::file_size, &R::is_resume, &R::conn_id};
};

// "conn_id" is second here and not near the end as in the other five descriptions; its pointer is
// second too.
template <>
struct Describe<AllFilesResult> {
    using R = AllFilesResult;
    static constexpr Shape shape = Shape::struct_variant;
    static constexpr std::string_view names[] = {"id", "conn_id", "path", "result"};
    static constexpr auto members = std::tuple{&R::id, &R::conn_id, &R::path, &R::result};
};

}  // namespace detail

// Returns nothing, so the caller gets no status from writing. The value is taken by const
// reference and stays with the caller.
void write_payload(std::string& out, const ReadJobInitResult& value) {
    detail::write_value(out, value);
}

// The unnamed tag parameter carries no data. C++ cannot choose an overload by return type, so the
// tag's type is what selects the payload to read.
platform::Result<ReadJobInitResult> read_payload(wmx_common::json::TextSource& source,
                                                 PayloadTag<ReadJobInitResult>) {
    return detail::read_as<ReadJobInitResult>(source);
}

// The same read from the other kind of JSON source. Both overloads go through one description, so
// a change to that description reaches both.
platform::Result<ReadJobInitResult> read_payload(wmx_common::json::HeldSource& source,
                                                 PayloadTag<ReadJobInitResult>) {
    return detail::read_as<ReadJobInitResult>(source);
}

void write_payload(std::string& out, const FileBlockFromCM& value) {
    detail::write_value(out, value);
}

platform::Result<FileBlockFromCM> read_payload(wmx_common::json::TextSource& source,
                                               PayloadTag<FileBlockFromCM>) {
    return detail::read_as<FileBlockFromCM>(source);
}

platform::Result<FileBlockFromCM> read_payload(wmx_common::json::HeldSource& source,
                                               PayloadTag<FileBlockFromCM>) {
    return detail::read_as<FileBlockFromCM>(source);
}

void write_payload(std::string& out, const FileReadDone& value) {
    detail::write_value(out, value);
}

platform::Result<FileReadDone> read_payload(wmx_common::json::TextSource& source,
                                            PayloadTag<FileReadDone>) {
    return detail::read_as<FileReadDone>(source);
}

platform::Result<FileReadDone> read_payload(wmx_common::json::HeldSource& source,
                                            PayloadTag<FileReadDone>) {
    return detail::read_as<FileReadDone>(source);
}

void write_payload(std::string& out, const FileReadError& value) {
    detail::write_value(out, value);
}

platform::Result<FileReadError> read_payload(wmx_common::json::TextSource& source,
                                             PayloadTag<FileReadError>) {
    return detail::read_as<FileReadError>(source);
}

platform::Result<FileReadError> read_payload(wmx_common::json::HeldSource& source,
                                             PayloadTag<FileReadError>) {
    return detail::read_as<FileReadError>(source);
}

// Writing and both reads of this type share Describe<FileDigestFromCM>, which keeps the names they
// use the same.
void write_payload(std::string& out, const FileDigestFromCM& value) {
    detail::write_value(out, value);
}

platform::Result<FileDigestFromCM> read_payload(wmx_common::json::TextSource& source,
                                                PayloadTag<FileDigestFromCM>) {
    return detail::read_as<FileDigestFromCM>(source);
}

platform::Result<FileDigestFromCM> read_payload(wmx_common::json::HeldSource& source,
                                                PayloadTag<FileDigestFromCM>) {
    return detail::read_as<FileDigestFromCM>(source);
}

void write_payload(std::string& out, const AllFilesResult& value) {
    detail::write_value(out, value);
}

platform::Result<AllFilesResult> read_payload(wmx_common::json::TextSource& source,
                                              PayloadTag<AllFilesResult>) {
    return detail::read_as<AllFilesResult>(source);
}

// A further payload type needs its own Describe above and these same three overloads: one write
// and a read for each source.
platform::Result<AllFilesResult> read_payload(wmx_common::json::HeldSource& source,
                                              PayloadTag<AllFilesResult>) {
    return detail::read_as<AllFilesResult>(source);
}

}  // namespace tarnwick::ipc
