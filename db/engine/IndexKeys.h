#pragma once
// Index keys: how a key is laid out, how one is built from a record, and how two
// keys of one index compare.
//
// Key of an ordinary index (primary or secondary), key length L:
//   for each index field j, in order: a null byte (1 = value, 0 = null) and the
//   value as EncodeFieldKey writes it (GetKeySize bytes; a null field encodes an
//   all-zero value); field parts add up to 1..522 bytes
//   then, non-unique indexes only: EncodeIntegerKey of the record identity (the
//   32-bit value at record offset 5), 4 bytes; so no two keys are ever equal
//
// Key of index 31 "Sys Deleted" (L = 5):
//   offset | size | meaning
//      0   |   1  | record state: 0 in use, 1 deleted
//      1   |   4  | EncodeIntegerKey of the record identity
//
// Key of index 32 "Sys Text" (L = 68):
//   offset | size | meaning
//      0   |   1  | 1
//      1   |   2  | field number, big-endian (EncodeWordKey)
//      3   |  61  | the word, upper-cased with the table's locale, zero-padded
//     64   |   4  | EncodeIntegerKey of the record identity
//
// Comparison: index 32 by field number, then the word through the locale, then
// the identity; index 31 as bytes; other indexes as bytes when the table has no
// language (descending fields were inverted when encoded; a descending index
// reverses every byte), else field by field with the locale compare for strings.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/engine/FieldDesc.h"
#include "db/engine/IndexDesc.h"
#include "db/support/Locale.h"

namespace kiri {

constexpr int kMaxKeyFieldBytes = 522;
constexpr int kIdentitySuffixSize = 4;
// Every buffer that holds a key holds this many bytes.
constexpr int kMaxKeyLength = kMaxKeyFieldBytes + kIdentitySuffixSize;

constexpr std::uint16_t kDeletedKeyLength = 5;
constexpr int kDkState = 0;
constexpr int kDkIdentity = 1;

constexpr std::uint16_t kTextKeyLength = 68;
constexpr int kTkMark = 0;
constexpr int kTkFieldNumber = 1;
constexpr int kTkWord = 3;
constexpr int kTkWordRoom = 61;
constexpr int kTkIdentity = 64;

// Record offset of the identity that ends non-unique keys.
constexpr int kRecordIdentityOffset = 5;
// Room of the value buffer a field's value is fetched into.
constexpr int kKeyValueRoom = 251;

// The cursor's working copy of its current index: what the comparison and the
// key builder read.
struct TIndexKeyDesc {
  std::uint8_t IndexNumber = kNoIndex;
  std::string Name;
  std::uint16_t KeyLength = 0;
  std::uint8_t FieldCount = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
  bool Unique = false;
  std::uint8_t Compression = icNone;
  bool NoSubtreeCounts = false;
  bool Temporary = false;
  std::array<bool, kMaxIndexFields> FieldDescending{};
  // The table's descriptor of each index field, in key order.
  std::vector<TFieldDesc> Fields;
  TLanguageId LanguageId = 0;
  TSortId SortId = 0;
};

// Fills the working copy from a descriptor. fieldOf gives the table's
// descriptor of a field number (false when there is none: the copy then holds
// an empty descriptor for it).
void LoadIndexKeyDesc(TIndexKeyDesc& target, std::uint8_t indexNumber, const TIndexDesc& desc,
                      TLanguageId languageId, TSortId sortId,
                      const std::function<bool(std::uint16_t fieldNumber, TFieldDesc& field)>& fieldOf);

// -1, 0 or 1 for the first `length` bytes of two keys of the index (a shorter
// length compares key prefixes; index 32 always compares whole keys).
int CompareIndexKeys(const TIndexKeyDesc& index, const void* a, const void* b, std::uint16_t length);

// Fetches field j's value of the record into a zeroed kKeyValueRoom-byte buffer;
// true when the field has a value, false when it is null.
using TKeyFieldFetch = std::function<bool(const TFieldDesc& field, const std::uint8_t* record, std::uint8_t* value)>;

// Builds the index's key of a record (KeyLength bytes, the rest of the buffer
// untouched). Raises EConvertError for a malformed BCD value.
void BuildIndexKey(const TIndexKeyDesc& index, const std::uint8_t* record, const TKeyFieldFetch& fetch,
                   std::uint8_t* key);

// The key of index 31: keyLength bytes zeroed, then the state byte and the
// encoded identity.
void BuildDeletedKey(const std::uint8_t* record, std::uint16_t keyLength, std::uint8_t* key);

}  // namespace kiri
