// Reading and writing the file-job commands `FS`: the description of each variant for the
// payload codec. Every variant carries a payload, so no `FS` object may leave out its "c".
#include "ipc/fs.hpp"

#include "ipc/detail/payload_codec.hpp"
#include "ipc/nested_payloads.hpp"

namespace tarnwick::ipc {

namespace detail {

using namespace fs;

// Describes the file-job commands to the codec and exposes the whole family through one writer and
// two readers. A call for FS starts at the tagged description at the end, which names the variant,
// and the variant's own description then governs the payload. FileEntry is a plain pair inside
// this scheme: it has no names, so position alone tells its elements apart, the name first and the
// size second. Swapping the two pointers would change the wire form.
template <>
struct Describe<FileEntry> {
    static constexpr Shape shape = Shape::tuple;
    static constexpr auto members = std::tuple{&FileEntry::name, &FileEntry::size};
};

// Has the same two members as ReadDir. The payloads look alike, so the variant name in the
// enclosing FS object is what tells the two commands apart.
template <>
struct Describe<ReadEmptyDirs> {
    static constexpr Shape shape = Shape::struct_variant;
    static constexpr std::string_view names[] = {"dir", "include_hidden"};
    static constexpr auto members = std::tuple{&ReadEmptyDirs::dir, &ReadEmptyDirs::include_hidden};
};

// Kept as a separate specialisation although its lists equal those of ReadEmptyDirs, because
// Describe is looked up by type.
template <>
struct Describe<ReadDir> {
    static constexpr Shape shape = Shape::struct_variant;
    static constexpr std::string_view names[] = {"dir", "include_hidden"};
    static constexpr auto members = std::tuple{&ReadDir::dir, &ReadDir::include_hidden};
};

// The third member is "recursive" here and "file_num" in RemoveFile; the first two agree.
template <>
struct Describe<RemoveDir> {
    static constexpr Shape shape = Shape::struct_variant;
    static constexpr std::string_view names[] = {"path", "id", "recursive"};
    static constexpr auto members =
        std::tuple{&RemoveDir::path, &RemoveDir::id, &RemoveDir::recursive};
};

// "path" comes before "id", as in RemoveDir and CreateDir. WriteDone and the other write
// follow-ups begin with "id".
template <>
struct Describe<RemoveFile> {
    static constexpr Shape shape = Shape::struct_variant;
    static constexpr std::string_view names[] = {"path", "id", "file_num"};
    static constexpr auto members =
        std::tuple{&RemoveFile::path, &RemoveFile::id, &RemoveFile::file_num};
};

template <>
struct Describe<CreateDir> {
    static constexpr Shape shape = Shape::struct_variant;
    static constexpr std::string_view names[] = {"path", "id"};
    static constexpr auto members = std::tuple{&CreateDir::path, &CreateDir::id};
};

// The longest list, with seven entries in each half. "files" is at position 3 and
// "overwrite_detection" at position 4; an entry added to one list alone would shift the pairing of
// all that follow it.
template <>
struct Describe<NewWrite> {
    static constexpr Shape shape = Shape::struct_variant;
    static constexpr std::string_view names[] = {
        "path", "id", "file_num", "files", "overwrite_detection", "total_size", "conn_id"};
    static constexpr auto members = std::tuple{&NewWrite::path,
                                               &NewWrite::id,
                                               &NewWrite::file_num,
                                               &NewWrite::files,
                                               &NewWrite::overwrite_detection,
                                               &NewWrite::total_size,
                                               &NewWrite::conn_id};
};

// One member, yet still a struct variant: the payload is an object with an "id" member and not a
// bare value. SendConfirm shows the other form.
template <>
struct Describe<CancelWrite> {
    static constexpr Shape shape = Shape::struct_variant;
    static constexpr std::string_view names[] = {"id"};
    static constexpr auto members = std::tuple{&CancelWrite::id};
};

// The third entry of the member list is a SharedBytes wrapper and not a plain member pointer. The
// pointer is its template argument, so the entry has a type of its own by which the codec can tell
// this byte field from an ordinary one. It still takes up position 2, in step with "data";
// replacing it with &WriteBlock::data would compile to a different entry type.
template <>
struct Describe<WriteBlock> {
    static constexpr Shape shape = Shape::struct_variant;
    static constexpr std::string_view names[] = {"id", "file_num", "data", "compressed"};
    static constexpr auto members =
        std::tuple{&WriteBlock::id, &WriteBlock::file_num, SharedBytes<&WriteBlock::data>{},
                   &WriteBlock::compressed};
};

template <>
struct Describe<WriteDone> {
    static constexpr Shape shape = Shape::struct_variant;
    static constexpr std::string_view names[] = {"id", "file_num"};
    static constexpr auto members = std::tuple{&WriteDone::id, &WriteDone::file_num};
};

// Extends the WriteDone pair with "err" at the end, so the first two positions agree between the
// two.
template <>
struct Describe<WriteError> {
    static constexpr Shape shape = Shape::struct_variant;
    static constexpr std::string_view names[] = {"id", "file_num", "err"};
    static constexpr auto members =
        std::tuple{&WriteError::id, &WriteError::file_num, &WriteError::err};
};

// Shares its first two positions with WriteDone and WriteError, and ends with "offset_blk".
template <>
struct Describe<WriteOffset> {
    static constexpr Shape shape = Shape::struct_variant;
    static constexpr std::string_view names[] = {"id", "file_num", "offset_blk"};
    static constexpr auto members =
        std::tuple{&WriteOffset::id, &WriteOffset::file_num, &WriteOffset::offset_blk};
};

// Six entries in step: "file_size" at position 2, "last_modified" at 3. FileDigestFromCM has these
// two the other way round.
template <>
struct Describe<CheckDigest> {
    static constexpr Shape shape = Shape::struct_variant;
    static constexpr std::string_view names[] = {
        "id", "file_num", "file_size", "last_modified", "is_upload", "is_resume"};
    static constexpr auto members = std::tuple{&CheckDigest::id,        &CheckDigest::file_num,
                                               &CheckDigest::file_size, &CheckDigest::last_modified,
                                               &CheckDigest::is_upload, &CheckDigest::is_resume};
};

// A newtype has one member pointer and no names: the payload is the value of `bytes` itself, with
// no object or member name around it.
template <>
struct Describe<SendConfirm> {
    static constexpr Shape shape = Shape::newtype;
    static constexpr auto members = std::tuple{&SendConfirm::bytes};
};

// "id" comes first here, unlike the path-first commands such as CreateDir and RemoveFile.
template <>
struct Describe<Rename> {
    static constexpr Shape shape = Shape::struct_variant;
    static constexpr std::string_view names[] = {"id", "path", "new_name"};
    static constexpr auto members = std::tuple{&Rename::id, &Rename::path, &Rename::new_name};
};

// "overwrite_detection" is last, after "conn_id"; in NewWrite it comes before "total_size" and
// "conn_id".
template <>
struct Describe<ReadFile> {
    static constexpr Shape shape = Shape::struct_variant;
    static constexpr std::string_view names[] = {
        "path", "id", "file_num", "include_hidden", "conn_id", "overwrite_detection"};
    static constexpr auto members =
        std::tuple{&ReadFile::path,           &ReadFile::id,      &ReadFile::file_num,
                   &ReadFile::include_hidden, &ReadFile::conn_id, &ReadFile::overwrite_detection};
};

// Carries "conn_id" beside "id", which CancelWrite does not.
template <>
struct Describe<CancelRead> {
    static constexpr Shape shape = Shape::struct_variant;
    static constexpr std::string_view names[] = {"id", "conn_id"};
    static constexpr auto members = std::tuple{&CancelRead::id, &CancelRead::conn_id};
};

// An object with "skip" and "offset_blk" as separate members, whereas SendConfirm carries bytes
// alone.
template <>
struct Describe<SendConfirmForRead> {
    static constexpr Shape shape = Shape::struct_variant;
    static constexpr std::string_view names[] = {"id", "file_num", "skip", "offset_blk", "conn_id"};
    static constexpr auto members = std::tuple{
        &SendConfirmForRead::id, &SendConfirmForRead::file_num, &SendConfirmForRead::skip,
        &SendConfirmForRead::offset_blk, &SendConfirmForRead::conn_id};
};

template <>
struct Describe<ReadAllFiles> {
    static constexpr Shape shape = Shape::struct_variant;
    static constexpr std::string_view names[] = {"path", "id", "include_hidden", "conn_id"};
    static constexpr auto members =
        std::tuple{&ReadAllFiles::path, &ReadAllFiles::id, &ReadAllFiles::include_hidden,
                   &ReadAllFiles::conn_id};
};

// Eighteen names, in the same order as the variant descriptions above. There is no member list, as
// a name here stands for an alternative of FS; "WriteBlock" is index 7 counting from zero. The
// order must agree with the alternatives in the FS type, or a command would travel under another's
// name. A new command needs its name here and a Describe of its own.
template <>
struct Describe<FS> {
    static constexpr Shape shape = Shape::tagged;
    static constexpr std::string_view names[] = {
        "ReadEmptyDirs",      "ReadDir",     "RemoveDir",   "RemoveFile",
        "CreateDir",          "NewWrite",    "CancelWrite", "WriteBlock",
        "WriteDone",          "WriteError",  "WriteOffset", "CheckDigest",
        "SendConfirm",        "Rename",      "ReadFile",    "CancelRead",
        "SendConfirmForRead", "ReadAllFiles"};
};

}  // namespace detail

// The one writer for the family. The variants have no write_payload of their own here and are
// reached through the FS description.
void write_payload(std::string& out, const FS& value) {
    detail::write_value(out, value);
}

// Yields a complete FS or an error, and the tag parameter only selects this overload.
platform::Result<FS> read_payload(wmx_common::json::TextSource& source, PayloadTag<FS>) {
    return detail::read_as<FS>(source);
}

platform::Result<FS> read_payload(wmx_common::json::HeldSource& source, PayloadTag<FS>) {
    return detail::read_as<FS>(source);
}

}  // namespace tarnwick::ipc
