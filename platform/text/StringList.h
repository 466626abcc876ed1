#pragma once
// A list of code page 932 strings, each with a small tag value, in the manner of
// the class library's string list: optional sorting with a duplicate rule,
// comparison with or without regard to ASCII letter case (two-byte characters are
// compared whole, never folded), "name=value" lines and CR LF text. Loading and
// saving files is in platform/textfile (StringListFile.h).
//
// Find and Sort are virtual so that a derived list can order its strings by
// another rule (the language-aware list does); everything else uses Find for
// sorted lists and CompareStrings for equality.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kiri {

// Misuse of a string list: index out of range, duplicate refused, insert into a sorted list.
class EStringListError : public std::runtime_error {
 public:
  explicit EStringListError(const std::string& message) : std::runtime_error(message) {}
};

// A file that cannot be opened (EFOpenError) or created (EFCreateError) by the
// file functions of platform/textfile.
class EStreamError : public std::runtime_error {
 public:
  explicit EStreamError(const std::string& message) : std::runtime_error(message) {}
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList {
 public:
  // The tag kept beside each string: an id or small value, never an owning pointer.
  using ObjectTag = std::intptr_t;

  TStringList() = default;
  virtual ~TStringList() = default;
  TStringList(const TStringList&) = default;
  TStringList& operator=(const TStringList&) = default;

  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& Strings(int index) const;           // EStringListError when out of range
  void SetStrings(int index, std::string s);              // not allowed on a sorted list
  ObjectTag Objects(int index) const;
  void SetObjects(int index, ObjectTag tag);

  // Appends (or inserts at its sorted place); returns the index. On a sorted list a
  // duplicate is ignored (returns the existing index), accepted or refused per Duplicates.
  int Add(std::string s);
  int AddObject(std::string s, ObjectTag tag);
  void AddStrings(const TStringList& other);
  void Insert(int index, std::string s);                  // 0..Count; not allowed on a sorted list
  void InsertObject(int index, std::string s, ObjectTag tag);
  void Delete(int index);
  void Clear();
  void Exchange(int a, int b);                            // not allowed on a sorted list

  // Index of the first string equal to s (CompareStrings), -1 when none.
  int IndexOf(std::string_view s) const;
  // Binary search of a sorted list: true when found; index is the match or the place to insert.
  virtual bool Find(std::string_view s, int& index) const;
  // Sorts by CompareStrings (stable, tags travel with their strings).
  virtual void Sort();

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);                            // sorts when switched on
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates d) { duplicates_ = d; }
  bool CaseSensitive() const { return caseSensitive_; }
  void SetCaseSensitive(bool caseSensitive);              // re-sorts a sorted list

  // Every string followed by CR LF.
  std::string Text() const;
  // Replaces the list by the lines of text (split at CR LF, LF or CR; a final
  // line break adds no empty line).
  void SetText(std::string_view text);

  // "name=value" lines: the name is the text before the first "=" ("" without one).
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;            // text after the first "="
  int IndexOfName(std::string_view name) const;           // -1 when none
  std::string Values(std::string_view name) const;        // "" when the name is absent
  // Sets the value of name (adds the line when absent); an empty value removes the line.
  void SetValues(std::string_view name, std::string_view value);

 protected:
  // <0, 0, >0. Byte order; without CaseSensitive ASCII letters compare as upper case.
  virtual int CompareStrings(std::string_view a, std::string_view b) const;
  void CheckIndex(int index, bool allowEnd = false) const;

  struct Item {
    std::string text;
    ObjectTag tag = 0;
  };
  std::vector<Item> items_;

 private:
  bool sorted_ = false;
  bool caseSensitive_ = false;
  TDuplicates duplicates_ = TDuplicates::dupIgnore;
};

// Equality and order of two texts without regard to ASCII letter case, keeping
// two-byte characters whole (their second byte is never folded).
int CompareTextAscii(std::string_view a, std::string_view b);
inline bool SameTextAscii(std::string_view a, std::string_view b) { return CompareTextAscii(a, b) == 0; }

}  // namespace kiri
