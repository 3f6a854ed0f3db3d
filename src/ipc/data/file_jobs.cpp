// Reading and writing the file-job commands `FS`: the description of each variant for the
// payload codec. Every variant carries a payload, so no `FS` object may leave out its "c".
#include "ipc/data/file_jobs.hpp"

#include "ipc/data/detail/payload_codec.hpp"
#include "ipc/data/nested_payloads.hpp"

namespace tarnwick::ipc {

namespace payload_codec {

using namespace fs;

// Travels as the array [name,size], not as an object, so position alone tells the two apart:
// swapping the pointers changes the JSON even though no name is involved.
template <>
struct Describe<FileEntry> : Shaped<Shape::tuple, &FileEntry::name, &FileEntry::size> {};

// Each name belongs to the member pointer at the same position: "include_hidden" is position 1, so
// its value goes through `read_member_at` to the second pointer. The codec checks at compile time
// only that both lists have the same length. Two swapped names still compile, and writing then
// reading back hides the mistake because both directions swap alike.
template <>
struct Describe<ReadEmptyDirs>
    : Shaped<Shape::struct_variant, &ReadEmptyDirs::dir, &ReadEmptyDirs::include_hidden> {
    static constexpr std::string_view names[] = {"dir", "include_hidden"};
};

// Its payload object has the same member names as that of `ReadEmptyDirs`; only the "t" beside it
// tells the two commands apart.
template <>
struct Describe<ReadDir> : Shaped<Shape::struct_variant, &ReadDir::dir, &ReadDir::include_hidden> {
    static constexpr std::string_view names[] = {"dir", "include_hidden"};
};

template <>
struct Describe<RemoveDir>
    : Shaped<Shape::struct_variant, &RemoveDir::path, &RemoveDir::id, &RemoveDir::recursive> {
    static constexpr std::string_view names[] = {"path", "id", "recursive"};
};

template <>
struct Describe<RemoveFile>
    : Shaped<Shape::struct_variant, &RemoveFile::path, &RemoveFile::id, &RemoveFile::file_num> {
    static constexpr std::string_view names[] = {"path", "id", "file_num"};
};

template <>
struct Describe<CreateDir> : Shaped<Shape::struct_variant, &CreateDir::path, &CreateDir::id> {
    static constexpr std::string_view names[] = {"path", "id"};
};

// The pointer order is also the order in which `write_members` emits the members, "path" first and
// "conn_id" last.
template <>
struct Describe<NewWrite>
    : Shaped<Shape::struct_variant, &NewWrite::path, &NewWrite::id, &NewWrite::file_num,
             &NewWrite::files, &NewWrite::overwrite_detection, &NewWrite::total_size,
             &NewWrite::conn_id> {
    static constexpr std::string_view names[] = {
        "path", "id", "file_num", "files", "overwrite_detection", "total_size", "conn_id"};
};

// A struct variant even with one member, so "c" holds {"id":...}; as a newtype it would hold the
// bare id.
template <>
struct Describe<CancelWrite> : Shaped<Shape::struct_variant, &CancelWrite::id> {
    static constexpr std::string_view names[] = {"id"};
};

// The `SharedBytes` mark lets "data" arrive as a byte list or as a string whose bytes become the
// buffer. Writing yields a byte list in both cases, so a block read from a string does not come
// back out as one.
template <>
struct Describe<WriteBlock> : Shaped<Shape::struct_variant, &WriteBlock::id, &WriteBlock::file_num,
                                     SharedBytes<&WriteBlock::data>{}, &WriteBlock::compressed> {
    static constexpr std::string_view names[] = {"id", "file_num", "data", "compressed"};
};

template <>
struct Describe<WriteDone> : Shaped<Shape::struct_variant, &WriteDone::id, &WriteDone::file_num> {
    static constexpr std::string_view names[] = {"id", "file_num"};
};

template <>
struct Describe<WriteError>
    : Shaped<Shape::struct_variant, &WriteError::id, &WriteError::file_num, &WriteError::err> {
    static constexpr std::string_view names[] = {"id", "file_num", "err"};
};

template <>
struct Describe<WriteOffset> : Shaped<Shape::struct_variant, &WriteOffset::id,
                                      &WriteOffset::file_num, &WriteOffset::offset_blk> {
    static constexpr std::string_view names[] = {"id", "file_num", "offset_blk"};
};

template <>
struct Describe<CheckDigest>
    : Shaped<Shape::struct_variant, &CheckDigest::id, &CheckDigest::file_num,
             &CheckDigest::file_size, &CheckDigest::last_modified, &CheckDigest::is_upload,
             &CheckDigest::is_resume> {
    static constexpr std::string_view names[] = {
        "id", "file_num", "file_size", "last_modified", "is_upload", "is_resume"};
};

// As a newtype, "c" is the value of `bytes` itself, with no object around it. Without a
// `SharedBytes` mark it is read by the plain rule for its type. Were that type a std::optional,
// `payload_of` would class the payload as optional instead of required.
template <>
struct Describe<SendConfirm> : Shaped<Shape::newtype, &SendConfirm::bytes> {};

template <>
struct Describe<Rename>
    : Shaped<Shape::struct_variant, &Rename::id, &Rename::path, &Rename::new_name> {
    static constexpr std::string_view names[] = {"id", "path", "new_name"};
};

// Here "conn_id" comes before "overwrite_detection", the reverse of `NewWrite`, so a name list
// cannot be copied between the two.
template <>
struct Describe<ReadFile>
    : Shaped<Shape::struct_variant, &ReadFile::path, &ReadFile::id, &ReadFile::file_num,
             &ReadFile::include_hidden, &ReadFile::conn_id, &ReadFile::overwrite_detection> {
    static constexpr std::string_view names[] = {
        "path", "id", "file_num", "include_hidden", "conn_id", "overwrite_detection"};
};

template <>
struct Describe<CancelRead> : Shaped<Shape::struct_variant, &CancelRead::id, &CancelRead::conn_id> {
    static constexpr std::string_view names[] = {"id", "conn_id"};
};

// Unlike `SendConfirm`, this one spells out its members in an object.
template <>
struct Describe<SendConfirmForRead>
    : Shaped<Shape::struct_variant, &SendConfirmForRead::id, &SendConfirmForRead::file_num,
             &SendConfirmForRead::skip, &SendConfirmForRead::offset_blk,
             &SendConfirmForRead::conn_id> {
    static constexpr std::string_view names[] = {"id", "file_num", "skip", "offset_blk", "conn_id"};
};

template <>
struct Describe<ReadAllFiles>
    : Shaped<Shape::struct_variant, &ReadAllFiles::path, &ReadAllFiles::id,
             &ReadAllFiles::include_hidden, &ReadAllFiles::conn_id> {
    static constexpr std::string_view names[] = {"path", "id", "include_hidden", "conn_id"};
};

// A name's position is the index of its alternative in the std::variant: "RemoveDir" is 2, so
// reading it builds alternative 2, and writing alternative 2 looks up names[2]. A new variant
// needs its name at the matching place; a wrong count fails to compile, a wrong order does not.
template <>
struct Describe<FS> : Shaped<Shape::tagged> {
    static constexpr std::string_view names[] = {
        "ReadEmptyDirs",      "ReadDir",     "RemoveDir",   "RemoveFile",
        "CreateDir",          "NewWrite",    "CancelWrite", "WriteBlock",
        "WriteDone",          "WriteError",  "WriteOffset", "CheckDigest",
        "SendConfirm",        "Rename",      "ReadFile",    "CancelRead",
        "SendConfirmForRead", "ReadAllFiles"};
};

}  // namespace payload_codec

// Has to follow every description above, since these definitions instantiate the codec for `FS`
// and its variants, and a specialisation must be declared before its first use.
TARNWICK_IPC_NESTED_PAYLOAD(FS)

}  // namespace tarnwick::ipc
