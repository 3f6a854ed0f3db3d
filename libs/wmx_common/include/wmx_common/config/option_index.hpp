// Hash indexes over option maps, so that a layered lookup hashes its key once for every layer and
// no layer compares strings along a tree path. The ordered maps stay what is iterated, stored and
// compared; an index only answers lookups.
//
// `OptionIndex` points into the nodes of one map: it is rebuilt after every change of the map and
// read under the same lock. `SharedOptionIndex` is searched with no lock at all while a writer
// (holding the write lock of the map it mirrors) changes it.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wmx_common::config {

using StringMap = std::map<std::string, std::string>;

// An option key with its hash, computed once for all the layers one lookup searches.
struct HashedKey {
    explicit HashedKey(std::string_view key)
        : text(key), hash(std::hash<std::string_view>{}(key)) {}

    std::string_view text;
    std::size_t hash;
};

// The index of a map's entries as the map is now. It holds pointers into the map's nodes, so
// after any change of the map it must be rebuilt before it is searched again.
class OptionIndex {
  public:
    void rebuild(const StringMap& map);

    // The value under the key; nullptr when the map holds none.
    const std::string* find(const HashedKey& key) const {
        if (slots_.empty()) {
            return nullptr;
        }
        for (std::size_t i = key.hash & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.entry == nullptr) {
                return nullptr;
            }
            if (slot.hash == key.hash && slot.entry->first == key.text) {
                return &slot.entry->second;
            }
        }
    }

  private:
    struct Slot {
        std::size_t hash = 0;
        const StringMap::value_type* entry = nullptr;
    };

    // Open addressing with linear probing: a power of two long and at most half full, so every
    // probe ends at an empty slot; empty while the map is.
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

// An index that readers search without a lock while one writer at a time changes it.
//
// Nothing a reader can reach is changed in place or freed while the index lives: a new value is
// a new text whose pointer is swapped into the key's entry, and a grown table or a whole new
// content is built apart and then swapped in. The superseded tables and texts stay allocated
// until the index goes, which suits the option maps: filled at start-up and only read afterwards.
class SharedOptionIndex {
  public:
    SharedOptionIndex() = default;
    SharedOptionIndex(const SharedOptionIndex&) = delete;
    SharedOptionIndex& operator=(const SharedOptionIndex&) = delete;

    // The value under the key, which stays valid and unchanged while the index lives; nullptr
    // when the index holds none.
    const std::string* find(const HashedKey& key) const {
        const Table* table = table_.load(std::memory_order_acquire);
        if (table == nullptr) {
            return nullptr;
        }
        for (std::size_t i = key.hash & table->mask;; i = (i + 1) & table->mask) {
            const Entry* entry = table->slots[i].load(std::memory_order_acquire);
            if (entry == nullptr) {
                return nullptr;
            }
            if (entry->hash == key.hash && entry->key == key.text) {
                return entry->value.load(std::memory_order_acquire);
            }
        }
    }

    // The writer's operations: the caller holds the write lock of the map this index mirrors.
    void set(std::string_view key, std::string_view value);
    void replace(const StringMap& map);

  private:
    struct Entry {
        Entry(std::size_t entry_hash, std::string_view entry_key, const std::string* entry_value)
            : hash(entry_hash), key(entry_key), value(entry_value) {}

        const std::size_t hash;
        const std::string key;
        std::atomic<const std::string*> value;
    };

    // Open addressing with linear probing, at most half full, so every probe ends at an empty
    // slot.
    struct Table {
        explicit Table(std::size_t size)
            : mask(size - 1), slots(std::make_unique<std::atomic<Entry*>[]>(size)) {}

        const std::size_t mask;
        std::size_t used = 0;  // changed by the writer only
        std::unique_ptr<std::atomic<Entry*>[]> slots;
    };

    Entry* find_entry(const HashedKey& key) const;
    const std::string* keep_value(std::string_view value);
    Entry* keep_entry(const HashedKey& key, std::string_view value);
    Table& keep_table(std::size_t size);
    static void insert(Table& table, Entry* entry);
    void publish(Table* table);
    void grow();

    std::atomic<const Table*> table_{nullptr};
    Table* writable_ = nullptr;  // the table `table_` points at, for the writer
    // Everything ever published, freed only with the index.
    std::vector<std::unique_ptr<Table>> tables_;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::vector<std::unique_ptr<const std::string>> values_;
};

}  // namespace wmx_common::config
