// Engine field types: stored and key sizes of a descriptor and the mappings
// between dataset field types and engine types.

#include "db/support/FieldTypes.h"

#include <iterator>

namespace kiri {
namespace {

// Indexed by TFieldType.
constexpr TEngineTypeCode kEngineTypeOfFieldType[] = {
    {eftNone, estNone},         // ftUnknown
    {eftString, estNone},       // ftString
    {eftSmallint, estNone},     // ftSmallint
    {eftInteger, estNone},      // ftInteger
    {eftWord, estNone},         // ftWord
    {eftBoolean, estNone},      // ftBoolean
    {eftFloat, estNone},        // ftFloat
    {eftFloat, estMoney},       // ftCurrency
    {eftBcd, estNone},          // ftBCD
    {eftDate, estNone},         // ftDate
    {eftTime, estNone},         // ftTime
    {eftTimeStamp, estNone},    // ftDateTime
    {eftBytes, estNone},        // ftBytes
    {eftVarBytes, estNone},     // ftVarBytes
    {eftInteger, estAutoInc},   // ftAutoInc
    {eftBlob, estNone},         // ftBlob
    {eftBlob, estMemo},         // ftMemo
    {eftBlob, estGraphic},      // ftGraphic
    {eftBlob, estFmtMemo},      // ftFmtMemo
    {eftBlob, estNone},         // ftParadoxOle
    {eftBlob, estNone},         // ftDBaseOle
    {eftBlob, estTypedBinary},  // ftTypedBinary
    {eftCursor, estNone},       // ftCursor
    {eftString, estFixed},      // ftFixedChar
    {eftString, estWide},       // ftWideString
    {eftLargeint, estNone},     // ftLargeint
    {eftAdt, estNone},          // ftADT
    {eftArray, estNone},        // ftArray
    {eftReference, estNone},    // ftReference
    {eftDataSet, estNone},      // ftDataSet
    {eftBlob, estNone},         // ftOraBlob
    {eftBlob, estNone},         // ftOraClob
    {eftNone, estNone},         // ftVariant
    {eftNone, estNone},         // ftInterface
    {eftNone, estNone},         // ftIDispatch
    {eftString, estNone},       // ftGuid
    {eftNone, estNone},         // ftTimeStamp
    {eftNone, estNone},         // ftFMTBcd
};
// The table is read by position, so a new TFieldType member needs its row at the matching place;
// the assertion catches a wrong row count but not a wrong order.
static_assert(std::size(kEngineTypeOfFieldType) == kFieldTypeCount);

// Indexed by engine type code 0-23; codes above 23 give ftUnknown.
constexpr TFieldType kFieldTypeOfEngineType[] = {
    ftUnknown,    // 0
    ftString,     // 1
    ftDate,       // 2
    ftBlob,       // 3
    ftBoolean,    // 4
    ftSmallint,   // 5
    ftInteger,    // 6
    ftFloat,      // 7
    ftBCD,        // 8
    ftBytes,      // 9
    ftTime,       // 10
    ftDateTime,   // 11
    ftWord,       // 12
    ftInteger,    // 13
    ftUnknown,    // 14
    ftVarBytes,   // 15
    ftUnknown,    // 16
    ftUnknown,    // 17
    ftLargeint,   // 18
    ftLargeint,   // 19
    ftADT,        // 20
    ftArray,      // 21
    ftReference,  // 22
    ftDataSet,    // 23
};
// Covers codes 0 to 23, gaps included: the unused codes 14, 16 and 17 hold ftUnknown so that later
// rows keep their index.
static_assert(std::size(kFieldTypeOfEngineType) == 24);

// Subtypes without a field type of their own, such as estBinary (23), fall through to ftBlob.
TFieldType BlobFieldType(TEngineFieldSubType subType) {
  switch (subType) {
    case estMemo:
      return ftMemo;
    case estFmtMemo:
      return ftFmtMemo;
    case estGraphic:
      return ftGraphic;
    case estTypedBinary:
      return ftTypedBinary;
    default:
      return ftBlob;
  }
}

}  // namespace

// Call this after Type or Size changes and before GetKeySize, which reads the stored size. A
// string declared with 20 characters stores 21 bytes.
void SetStoredSize(TFieldTypeDesc& desc) { desc.StoredSize = StoredSizeOf(desc.Type, desc.Size); }

void SetStoredDecimals(TFieldTypeDesc& desc) { desc.StoredDecimals = desc.Decimals; }

// BCD ignores the stored size: its 34 stored bytes become an 8-byte key, while a 21-byte string
// keeps a 21-byte key.
std::uint16_t GetKeySize(const TFieldTypeDesc& desc) { return KeySizeOf(desc.Type, desc.StoredSize); }

TEngineTypeCode FieldTypeToEngineType(TFieldType fieldType) {
  // Converted to a signed number so that values below the enumeration are refused as well as those
  // above it.
  const int i = static_cast<int>(fieldType);
  if (i < 0 || i >= kFieldTypeCount) return {};
  return kEngineTypeOfFieldType[i];
}

// Not a full inverse of FieldTypeToEngineType: ftWideString becomes a string of subtype 32, which
// comes back as ftString, and ftOraBlob comes back as ftBlob.
TFieldType EngineTypeToFieldType(TEngineFieldType type, TEngineFieldSubType subType) {
  // The type may be an arbitrary byte read from a file, so it is bounded before it can index the
  // table. Code 24, for example, gives ftUnknown.
  if (type >= std::size(kFieldTypeOfEngineType)) return ftUnknown;
  switch (type) {
    case eftString:
      return subType == estFixed ? ftFixedChar : ftString;
    case eftInteger:
      return subType == estAutoInc ? ftAutoInc : ftInteger;
    case eftFloat:
      return subType == estMoney ? ftCurrency : ftFloat;
    case eftBlob:
      return BlobFieldType(subType);
    default:
      // The types left here have no subtype that matters, so the table decides alone; 13, the
      // unsigned 32-bit type, shares ftInteger with type 6.
      return kFieldTypeOfEngineType[type];
  }
}

}  // namespace kiri
