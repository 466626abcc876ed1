#pragma once
// The rules of an index's field list, shared by the checks of a new table's
// definition and by adding an index to an existing table (the cursor's table
// definitions and index maintenance). Used only by the cursor's own files.

#include <cstdint>
#include <functional>
#include <string_view>

#include "db/engine/FieldDesc.h"
#include "db/engine/IndexDesc.h"

namespace kiri {

class TDataCursor;

enum class TIndexFieldRules : std::uint8_t {
  Ordinary,        // a primary or secondary index: no BLOB field
  LenientPrimary,  // a primary index that may have no fields: an unknown number ends the list
  FullText,        // index 32: string and memo fields only, no key bytes
};

struct TIndexFieldList {
  std::uint16_t KeyBytes = 0;  // the fields' key sizes + 1 each
  std::uint8_t Count = 0;      // fields up to the end of the list
};

// The descriptor of the field of that number; false when there is none.
using TFieldLookup = std::function<bool(std::uint16_t number, TFieldDesc& field)>;

// Walks the field numbers up to the first 0 (at most 16). Raises through the
// cursor, with the index name as index context: 10023 for a 0 followed by
// another number (field context "0") or a number without a field (field
// context the number); 12292 for a field the index cannot hold (field context
// its name).
TIndexFieldList WalkIndexFields(const TDataCursor& cursor, const TIndexDesc& desc, TIndexFieldRules rules,
                                std::string_view indexName, const TFieldLookup& fieldOf);

// Index names compare trimmed and without regard to ASCII letter case, as in
// the index file; two-byte characters compare whole.
bool SameIndexName(std::string_view a, std::string_view b);

// Zeroes the field numbers and descending flags after the first `count` fields,
// so that the stored descriptor lists exactly the fields its count says.
void ClearFieldsAfter(TIndexDesc& desc, int count);

}  // namespace kiri
