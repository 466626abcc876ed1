/*
 * Holds strings and tags in one vector and keeps that vector in order while the sorted flag is
 * set. Add, AddStrings, SetText and the adding branches of SetValues all end in AddObject, which
 * asks Find for the place and applies the duplicate rule. CompareStrings supplies the order for
 * Sort and Find alike, so the two must agree or the binary search misses entries. Operations that
 * place a string at a position chosen by the caller refuse a sorted list.
 */
#include "platform/text/StringList.h"

#include <algorithm>
#include <utility>

#include "platform/text/Cp932.h"

namespace kiri {

namespace {

unsigned char UpperAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

// The view compares bytes as unsigned, so lead bytes sort after ASCII; the result is reduced to
// -1, 0 or 1.
int CompareBytes(std::string_view a, std::string_view b) {
  int r = a.compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

}  // namespace

// Walks both texts one character at a time, so a second byte such as 0x61 is never taken for the
// letter a. For "a" and "B" the folded bytes are 0x41 and 0x42, giving -1.
int CompareTextAscii(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    std::size_t na = CharLenAt(a, i);
    std::size_t nb = CharLenAt(b, j);
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[j]);
    // Only a single-byte character is folded; a two-byte one compares as its bytes.
    if (na == 1) ca = UpperAscii(ca);
    if (nb == 1) cb = UpperAscii(cb);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (na == 2 && nb == 2 && a[i + 1] != b[j + 1])
      return static_cast<unsigned char>(a[i + 1]) < static_cast<unsigned char>(b[j + 1]) ? -1 : 1;
    if (na != nb) return na < nb ? -1 : 1;  // a lone lead byte at the end sorts first
    i += na;
    j += nb;
  }
  // All shared characters were equal, so the longer text sorts last: "ab" comes before "ABC".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

int TStringList::CompareStrings(std::string_view a, std::string_view b) const {
  return caseSensitive_ ? CompareBytes(a, b) : CompareTextAscii(a, b);
}

// With three strings 0..2 pass, and 3 too when allowEnd is set; an empty list accepts only 0 with
// allowEnd.
void TStringList::CheckIndex(int index, bool allowEnd) const {
  int limit = allowEnd ? Count() : Count() - 1;
  if (index < 0 || index > limit)
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

// The reference points into the vector, so it must not be kept across changes to the list.
const std::string& TStringList::Strings(int index) const {
  CheckIndex(index);
  return items_[static_cast<std::size_t>(index)].text;
}

void TStringList::SetStrings(int index, std::string s) {
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
  CheckIndex(index);
  items_[static_cast<std::size_t>(index)].text = std::move(s);
}

TStringList::ObjectTag TStringList::Objects(int index) const {
  CheckIndex(index);
  return items_[static_cast<std::size_t>(index)].tag;
}

// Allowed on a sorted list, because tags play no part in the order.
void TStringList::SetObjects(int index, ObjectTag tag) {
  CheckIndex(index);
  items_[static_cast<std::size_t>(index)].tag = tag;
}

int TStringList::Add(std::string s) { return AddObject(std::move(s), 0); }

// An unsorted list appends and never consults the duplicate rule. An ignored duplicate leaves the
// existing entry's tag as it was and drops the new one.
int TStringList::AddObject(std::string s, ObjectTag tag) {
  int index = Count();
  if (sorted_) {
    if (Find(s, index)) {
      switch (duplicates_) {
        case TDuplicates::dupIgnore:
          return index;
        case TDuplicates::dupError:
          throw EStringListError("String list does not allow duplicates");
        case TDuplicates::dupAccept:
          break;
      }
    }
  }
  // Find gives the first equal string, so an accepted duplicate goes in ahead of its equals.
  items_.insert(items_.begin() + index, Item{std::move(s), tag});
  return index;
}

void TStringList::AddStrings(const TStringList& other) {
  // Copy first: other may be this list.
  std::vector<Item> copy = other.items_;
  for (Item& item : copy) AddObject(std::move(item.text), item.tag);
}

void TStringList::Insert(int index, std::string s) { InsertObject(index, std::move(s), 0); }

void TStringList::InsertObject(int index, std::string s, ObjectTag tag) {
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
  CheckIndex(index, true);
  items_.insert(items_.begin() + index, Item{std::move(s), tag});
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
}

void TStringList::Clear() { items_.clear(); }

void TStringList::Exchange(int a, int b) {
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
  CheckIndex(a);
  CheckIndex(b);
  std::swap(items_[static_cast<std::size_t>(a)], items_[static_cast<std::size_t>(b)]);
}

int TStringList::IndexOf(std::string_view s) const {
  if (sorted_) {
    int index = 0;
    return Find(s, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(items_[static_cast<std::size_t>(i)].text, s) == 0) return i;
  return -1;
}

bool TStringList::Find(std::string_view s, int& index) const {
  // The first of equal strings when duplicates are accepted.
  int lo = 0;
  int hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = CompareStrings(items_[static_cast<std::size_t>(mid)].text, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      // A match does not end the search: it goes on to the left to reach the first equal string.
      // In A, B, B, C a search for B hits 1, then tries 0, and ends with lo at 1.
      hi = mid - 1;
      if (c == 0) found = true;
    }
  }
  index = lo;
  return found;
}

void TStringList::Sort() {
  std::stable_sort(items_.begin(), items_.end(),
                   [this](const Item& a, const Item& b) { return CompareStrings(a.text, b.text) < 0; });
}

void TStringList::SetSorted(bool sorted) {
  if (sorted && !sorted_) Sort();
  sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool caseSensitive) {
  if (caseSensitive == caseSensitive_) return;
  caseSensitive_ = caseSensitive;
  // The old order may not hold under the new comparison, and Find depends on it. Strings that
  // become equal are all kept.
  if (sorted_) Sort();
}

std::string TStringList::Text() const {
  std::string out;
  for (const Item& item : items_) {
    out += item.text;
    out += "\r\n";
  }
  return out;
}

void TStringList::SetText(std::string_view text) {
  // The text must not be a view of a string held in this list, since clearing destroys it.
  items_.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      Add(std::string(text.substr(i)));
      break;
    }
    Add(std::string(text.substr(i, end - i)));
    i = end + 1;
    // CR LF counts as one break, so "a\r\n\r\nb" gives "a", "" and "b".
    if (text[end] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
}

std::string TStringList::Names(int index) const {
  const std::string& s = Strings(index);
  std::size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& s = Strings(index);
  std::size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(eq + 1);
}

// Scans even a sorted list, because the order is that of whole lines, not of names. Lines without
// "=" are skipped.
int TStringList::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    std::string_view s = items_[static_cast<std::size_t>(i)].text;
    std::size_t eq = s.find('=');
    if (eq != std::string_view::npos && CompareStrings(s.substr(0, eq), name) == 0) return i;
  }
  return -1;
}

std::string TStringList::Values(std::string_view name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValues(std::string_view name, std::string_view value) {
  int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::string line = std::string(name) + "=" + std::string(value);
  if (i < 0) {
    Add(std::move(line));
  } else if (sorted_) {
    // A new value can change the line's sorted place, so it is removed and added again, with tag
    // 0; the unsorted branch keeps the tag.
    Delete(i);
    Add(std::move(line));
  } else {
    items_[static_cast<std::size_t>(i)].text = std::move(line);
  }
}

}  // namespace kiri
