/*
 * Entries sit in a vector in insertion order, while a hash index maps each key to its position
 * there: lookups go through the index and iteration walks the vector. put and clear change both
 * together, and single entries are not removed, so stored positions stay valid.
 */
#pragma once
// A map that keeps the order in which keys first appeared; setting a key again
// replaces its value in place.
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvane {

template <class V>
class OrderedMap {
  public:
    using value_type = std::pair<std::string, V>;

    // The returned reference, like a pointer from find, lasts only until an insertion makes the
    // vector reallocate.
    V& put(std::string key, V value) {
        auto it = index_.find(key);
        if (it != index_.end()) {
            items_[it->second].second = std::move(value);
            return items_[it->second].second;
        }
        // The index copies the key before it is moved into the vector. The size before the append
        // is the new position, so a third key gets 2.
        index_.emplace(key, items_.size());
        items_.emplace_back(std::move(key), std::move(value));
        return items_.back().second;
    }
    const V* find(std::string_view key) const {
        auto it = index_.find(std::string(key));
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    V* find(std::string_view key) {
        auto it = index_.find(std::string(key));
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    bool contains(std::string_view key) const { return index_.count(std::string(key)) != 0; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear() {
        items_.clear();
        index_.clear();
    }
    void reserve(std::size_t n) {
        items_.reserve(n);
        index_.reserve(n);
    }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    const std::vector<value_type>& items() const { return items_; }

  private:
    std::vector<value_type> items_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace korvane
