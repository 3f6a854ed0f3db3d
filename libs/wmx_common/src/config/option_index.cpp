// Building and changing the option indexes.
#include "wmx_common/config/option_index.hpp"

#include <algorithm>
#include <bit>

namespace wmx_common::config {
namespace {

// A table length for this many entries: a power of two, at least twice the count.
std::size_t table_size(std::size_t entries) {
    return std::bit_ceil(std::max<std::size_t>(2 * entries, 8));
}

}  // namespace

void OptionIndex::rebuild(const StringMap& map) {
    slots_.assign(map.empty() ? 0 : table_size(map.size()), Slot{});
    mask_ = slots_.empty() ? 0 : slots_.size() - 1;
    for (const auto& entry : map) {
        const HashedKey key(entry.first);
        std::size_t i = key.hash & mask_;
        while (slots_[i].entry != nullptr) {
            i = (i + 1) & mask_;
        }
        slots_[i] = {key.hash, &entry};
    }
}

void SharedOptionIndex::set(std::string_view key, std::string_view value) {
    const HashedKey hashed(key);
    if (Entry* entry = find_entry(hashed)) {
        // An equal value keeps its text: no reader can tell, and nothing more is kept.
        if (*entry->value.load(std::memory_order_relaxed) != value) {
            entry->value.store(keep_value(value), std::memory_order_release);
        }
        return;
    }
    if (writable_ == nullptr || 2 * (writable_->used + 1) > writable_->mask + 1) {
        grow();
    }
    insert(*writable_, keep_entry(hashed, value));
}

// The new content goes into a table of its own, so a reader sees either all of the old content
// or all of the new.
void SharedOptionIndex::replace(const StringMap& map) {
    if (map.empty()) {
        publish(nullptr);
        return;
    }
    Table& table = keep_table(table_size(map.size()));
    for (const auto& [key, value] : map) {
        insert(table, keep_entry(HashedKey(key), value));
    }
    publish(&table);
}

SharedOptionIndex::Entry* SharedOptionIndex::find_entry(const HashedKey& key) const {
    if (writable_ == nullptr) {
        return nullptr;
    }
    for (std::size_t i = key.hash & writable_->mask;; i = (i + 1) & writable_->mask) {
        Entry* entry = writable_->slots[i].load(std::memory_order_relaxed);
        if (entry == nullptr || (entry->hash == key.hash && entry->key == key.text)) {
            return entry;
        }
    }
}

const std::string* SharedOptionIndex::keep_value(std::string_view value) {
    values_.push_back(std::make_unique<const std::string>(value));
    return values_.back().get();
}

SharedOptionIndex::Entry* SharedOptionIndex::keep_entry(const HashedKey& key,
                                                        std::string_view value) {
    const std::string* text = keep_value(value);
    entries_.push_back(std::make_unique<Entry>(key.hash, key.text, text));
    return entries_.back().get();
}

SharedOptionIndex::Table& SharedOptionIndex::keep_table(std::size_t size) {
    tables_.push_back(std::make_unique<Table>(size));
    return *tables_.back();
}

// The entry is complete before the release store, so a reader that finds it reads it whole.
void SharedOptionIndex::insert(Table& table, Entry* entry) {
    std::size_t i = entry->hash & table.mask;
    while (table.slots[i].load(std::memory_order_relaxed) != nullptr) {
        i = (i + 1) & table.mask;
    }
    table.slots[i].store(entry, std::memory_order_release);
    ++table.used;
}

void SharedOptionIndex::publish(Table* table) {
    writable_ = table;
    table_.store(table, std::memory_order_release);
}

// Readers on the old table keep reading it; it holds the same entries, so they find the same
// values.
void SharedOptionIndex::grow() {
    const std::size_t entries = writable_ != nullptr ? writable_->used + 1 : 1;
    Table& table = keep_table(table_size(entries));
    if (writable_ != nullptr) {
        for (std::size_t i = 0; i <= writable_->mask; ++i) {
            if (Entry* entry = writable_->slots[i].load(std::memory_order_relaxed)) {
                insert(table, entry);
            }
        }
    }
    publish(&table);
}

}  // namespace wmx_common::config
