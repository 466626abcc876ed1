/*
 * Builds index keys from records and decides the order of two keys of one index. LoadIndexKeyDesc
 * fills the TIndexKeyDesc that both BuildIndexKey and CompareIndexKeys read, so it has to run
 * before either. The builder and the comparison must agree on where each part of a key lies and on
 * which of them reverses a descending field. Changing one side alone would break the order of keys
 * already stored.
 */
#include "db/engine/IndexKeys.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "db/engine/FileBytes.h"
#include "db/support/IndexKey.h"

namespace kiri {

// Fields gets an entry for each counted field even when fieldOf finds none, so Fields[j] is valid
// for every j below FieldCount. The count is capped at kMaxIndexFields, the size of
// FieldDescending.
void LoadIndexKeyDesc(TIndexKeyDesc& target, std::uint8_t indexNumber, const TIndexDesc& desc,
                      TLanguageId languageId, TSortId sortId,
                      const std::function<bool(std::uint16_t fieldNumber, TFieldDesc& field)>& fieldOf) {
  target.IndexNumber = indexNumber;
  target.Name = desc.Name();
  target.KeyLength = desc.KeyLength();
  target.FieldCount = std::min<std::uint8_t>(desc.FieldCount(), kMaxIndexFields);
  target.Descending = desc.Descending();
  target.CaseInsensitive = desc.CaseInsensitive();
  target.Unique = desc.Unique();
  target.Compression = desc.Compression();
  target.NoSubtreeCounts = desc.NoSubtreeCounts();
  target.Temporary = desc.Temporary();
  for (int j = 0; j < kMaxIndexFields; ++j) target.FieldDescending[j] = desc.FieldDescending(j);
  target.Fields.clear();
  for (int j = 0; j < target.FieldCount; ++j) {
    TFieldDesc field;
    if (!fieldOf(desc.FieldNumber(j), field)) field = TFieldDesc{};
    target.Fields.push_back(field);
  }
  target.LanguageId = languageId;
  target.SortId = sortId;
}

namespace {

// The bytes of a key from `offset`, at most `count`, as text for the locale compare.
std::string_view KeyText(const std::uint8_t* key, int offset, int count) {
  return std::string_view(reinterpret_cast<const char*>(key + offset), static_cast<std::size_t>(count));
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The three bytes before the word include the big-endian field number, so byte order sorts them by
// field. The identity decides only between equal words, which keeps the entries of different
// records apart.
int CompareTextKeys(const TIndexKeyDesc& index, const std::uint8_t* a, const std::uint8_t* b) {
  int c = CompareBytesOrdered(a, b, kTkWord, false);
  if (c != 0) return c;
  c = Sign(CompareLocaleStrings(index.LanguageId, index.SortId, KeyText(a, kTkWord, kTkWordRoom), false,
                                kTkWordRoom, KeyText(b, kTkWord, kTkWordRoom)));
  if (c != 0) return c;
  return CompareBytesOrdered(a + kTkIdentity, b + kTkIdentity, kIdentitySuffixSize, false);
}

int CompareByFields(const TIndexKeyDesc& index, const std::uint8_t* a, const std::uint8_t* b, int n) {
  int s = 0;
  for (int j = 0; j < index.FieldCount && s < n; ++j) {
    const TFieldDesc& field = index.Fields[static_cast<std::size_t>(j)];
    const bool descending = index.Descending || index.FieldDescending[static_cast<std::size_t>(j)];
    const int keySize = GetKeySize(field.TypeDesc());
    int c;
    if (field.Type() == eftString) {
      c = CompareBytesOrdered(a + s, b + s, 1, descending);
      if (c != 0) return c;
      // A prefix compare may end inside a field: with s = 0 and n = 1 only the null byte counts
      // and m is 0.
      const int m = std::min(keySize, n - s - 1);
      c = Sign(CompareLocaleStrings(index.LanguageId, index.SortId, KeyText(a, s + 1, m), false, m,
                                    KeyText(b, s + 1, m)));
      // The locale compare is given no direction, so its result is turned here.
      if (descending) c = -c;
      s += m + 1;
    } else {
      const int m = std::min(keySize + 1, n - s);
      c = CompareBytesOrdered(a + s, b + s, static_cast<std::uint16_t>(m), descending);
      s += m;
    }
    if (c != 0) return c;
  }
  // Behind the fields lies the identity of a non-unique key, which follows the direction of the
  // index alone. With one field of key size 4 and n = 9, s is 5 here and the last 4 bytes decide.
  if (s < n) return CompareBytesOrdered(a + s, b + s, static_cast<std::uint16_t>(n - s), index.Descending);
  return 0;
}

}  // namespace

int CompareIndexKeys(const TIndexKeyDesc& index, const void* a, const void* b, std::uint16_t length) {
  const auto* ka = static_cast<const std::uint8_t*>(a);
  const auto* kb = static_cast<const std::uint8_t*>(b);
  if (index.IndexNumber == kTextIndex) return CompareTextKeys(index, ka, kb);
  if (index.IndexNumber == kDeletedIndex) return CompareBytesOrdered(ka, kb, length, false);
  if (index.LanguageId == 0) return CompareBytesOrdered(ka, kb, length, index.Descending);
  return CompareByFields(index, ka, kb, length);
}

// Key sizes 4 and 10 put the field parts at 0 and 5 and the identity at 16, 20 bytes in all.
void BuildIndexKey(const TIndexKeyDesc& index, const std::uint8_t* record, const TKeyFieldFetch& fetch,
                   std::uint8_t* key) {
  std::memset(key, 0, index.KeyLength);
  int p = 0;
  for (int j = 0; j < index.FieldCount; ++j) {
    const TFieldDesc& field = index.Fields[static_cast<std::size_t>(j)];
    const int keySize = GetKeySize(field.TypeDesc());
    // A descriptor whose key would not fit is refused by the index file's
    // checks; stop rather than write past the key.
    if (p + keySize + 1 > kMaxKeyFieldBytes) break;
    std::uint8_t value[kKeyValueRoom + 1] = {};
    const bool hasValue = fetch(field, record, value);
    key[p] = hasValue ? 1 : 0;
    // The fetch may have written to the buffer before reporting null; clearing it gives all nulls
    // of a field the same bytes.
    if (!hasValue) std::memset(value, 0, sizeof value);
    // A descending index is reversed as a whole when keys are compared, so inverting the field
    // here too would turn it back to ascending.
    const bool descending = !index.Descending && index.FieldDescending[static_cast<std::size_t>(j)];
    EncodeFieldKey(field.TypeDesc(), value, key + p, index.LanguageId, index.SortId, descending,
                   index.CaseInsensitive);
    p += keySize + 1;
  }
  // p is at most 522 here, so the identity ends within kMaxKeyLength.
  if (!index.Unique) EncodeIntegerKey(filebytes::GetI32(record + kRecordIdentityOffset), key + p);
}

// keyLength must be at least 5, as the state and identity fill bytes 0 to 4 whatever its value.
// With the state first, keys group by state and then by identity.
void BuildDeletedKey(const std::uint8_t* record, std::uint16_t keyLength, std::uint8_t* key) {
  std::memset(key, 0, keyLength);
  key[kDkState] = record[0];
  EncodeIntegerKey(filebytes::GetI32(record + kRecordIdentityOffset), key + kDkIdentity);
}

}  // namespace kiri
