// The string table of a loaded program: texts that String values designate by
// position. Entries are never moved while the state lives, so the characters
// of an entry stay at the same address (until SetChar changes the entry in
// place). An entry that no value designates any more may be released between
// runs (runtime/Reclaim.h); a later append takes its position again.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace GADRY_SCRIPT {

class StringTable {
public:
    // The position of the first entry equal to text, or a new last entry.
    int32_t intern(std::string_view text);
    // Always a new last entry.
    int32_t append(std::string_view text);
    // append, taking the text over.
    int32_t adopt(std::string&& text);
    // Replaces the table (linking, loading).
    void assign(const std::vector<std::string>& texts);

    int32_t size() const { return static_cast<int32_t>(entries_.size()); }
    bool valid(int32_t i) const { return static_cast<uint32_t>(i) < entries_.size(); }
    // Unchecked access.
    const std::string& operator[](int32_t i) const { return entries_[static_cast<size_t>(i)]; }
    // Checked access: a position outside the table is the fatal error
    // "runtime error: string index out of range".
    const std::string& get(int32_t i) const;
    const char* c_str(int32_t i) const { return get(i).c_str(); }

    // Writes byte c at pos of entry i in place. A zero byte ends the text
    // there. A position outside the text (0 .. length-1) or an entry outside
    // the table is the fatal error "runtime error: string index out of range".
    void setChar(int32_t i, int32_t pos, char c);

    // Entries below fixedCount() are the program's literals (the texts given
    // to assign); they are never released.
    int32_t fixedCount() const { return fixed_; }
    bool released(int32_t i) const { return released_[static_cast<size_t>(i)] != 0; }
    // Frees the text of entry i (which no value may designate) and lets a
    // later append or intern take position i.
    void release(int32_t i);
    // Entries added since the count was last reset.
    int32_t addedCount() const { return added_; }
    void resetAddedCount() { added_ = 0; }

private:
    std::deque<std::string> entries_;
    std::vector<uint8_t> released_;  // one flag per entry
    std::vector<int32_t> freeList_;  // released positions, taken last first
    int32_t fixed_ = 0;
    int32_t added_ = 0;
    // First position of each text, for intern: covers entries below
    // indexed_; rebuilt after setChar.
    std::unordered_map<std::string_view, int32_t> index_;
    size_t indexed_ = 0;
    bool indexValid_ = true;
    void rebuildIndex();
};

[[noreturn]] void stringIndexOutOfRange();  // "runtime error: string index out of range"

} // namespace GADRY_SCRIPT
