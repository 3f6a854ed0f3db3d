// Reading and writing the file-transfer result payloads: six struct variants, read from an
// object only, and the text-or-error result. `FileBlockFromCM` lists no `data` member, so a
// "data" member is skipped on reading like any undeclared one and never written.
#include "ipc/data/file_results.hpp"

#include "ipc/data/detail/payload_codec.hpp"
#include "ipc/data/nested_payloads.hpp"

namespace tarnwick::ipc {

namespace payload_codec {

// The names pair with the variant's alternatives by position: index 0, the byte list, is "Ok" and
// index 1, the string, is "Err". Reordering either list alone still compiles but attaches the
// wrong name to each kind of content.
template <>
struct Describe<TextOrError> : Shaped<Shape::name_keyed> {
    static constexpr std::string_view names[] = {"Ok", "Err"};
};

// Member pointers and names are parallel lists paired by position, so a new member needs an entry
// at the same place in both. The result member is handled through Describe<TextOrError>, which
// must be declared before anything instantiates it.
template <>
struct Describe<ReadJobInitResult>
    : Shaped<Shape::struct_variant, &ReadJobInitResult::id, &ReadJobInitResult::file_num,
             &ReadJobInitResult::include_hidden, &ReadJobInitResult::conn_id,
             &ReadJobInitResult::result> {
    static constexpr std::string_view names[] = {"id", "file_num", "include_hidden", "conn_id",
                                                 "result"};
};

// The defaulted operator== still compares the buffer, so a block with a non-empty one does not
// equal itself after a write and a read.
template <>
struct Describe<FileBlockFromCM>
    : Shaped<Shape::struct_variant, &FileBlockFromCM::id, &FileBlockFromCM::file_num,
             &FileBlockFromCM::compressed, &FileBlockFromCM::conn_id> {
    static constexpr std::string_view names[] = {"id", "file_num", "compressed", "conn_id"};
};

template <>
struct Describe<FileReadDone> : Shaped<Shape::struct_variant, &FileReadDone::id,
                                       &FileReadDone::file_num, &FileReadDone::conn_id> {
    static constexpr std::string_view names[] = {"id", "file_num", "conn_id"};
};

template <>
struct Describe<FileReadError>
    : Shaped<Shape::struct_variant, &FileReadError::id, &FileReadError::file_num,
             &FileReadError::err, &FileReadError::conn_id> {
    static constexpr std::string_view names[] = {"id", "file_num", "err", "conn_id"};
};

// The modification time comes before the size here, the reverse of fs::CheckDigest. Both are
// 64-bit unsigned, so swapping them in just one list would compile and exchange the two values.
template <>
struct Describe<FileDigestFromCM>
    : Shaped<Shape::struct_variant, &FileDigestFromCM::id, &FileDigestFromCM::file_num,
             &FileDigestFromCM::last_modified, &FileDigestFromCM::file_size,
             &FileDigestFromCM::is_resume, &FileDigestFromCM::conn_id> {
    static constexpr std::string_view names[] = {"id",        "file_num",  "last_modified",
                                                 "file_size", "is_resume", "conn_id"};
};

template <>
struct Describe<AllFilesResult>
    : Shaped<Shape::struct_variant, &AllFilesResult::id, &AllFilesResult::conn_id,
             &AllFilesResult::path, &AllFilesResult::result> {
    static constexpr std::string_view names[] = {"id", "conn_id", "path", "result"};
};

}  // namespace payload_codec

// These lines follow the descriptions because a specialization must be declared before its first
// use. TextOrError has none, as it travels only inside two of these results.
TARNWICK_IPC_NESTED_PAYLOAD(ReadJobInitResult)
TARNWICK_IPC_NESTED_PAYLOAD(FileBlockFromCM)
TARNWICK_IPC_NESTED_PAYLOAD(FileReadDone)
TARNWICK_IPC_NESTED_PAYLOAD(FileReadError)
TARNWICK_IPC_NESTED_PAYLOAD(FileDigestFromCM)
TARNWICK_IPC_NESTED_PAYLOAD(AllFilesResult)

}  // namespace tarnwick::ipc
