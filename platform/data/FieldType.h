#pragma once
// The dataset framework's field types. The order is the framework's own: code
// that stores or streams a TFieldType as a number relies on it.

namespace kiri {

enum TFieldType : int {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
};

// Number of members; valid values are 0 to kFieldTypeCount - 1.
constexpr int kFieldTypeCount = ftFMTBcd + 1;

// Bytes of a value of a fixed-size type in a record or parameter buffer; 0 for
// the types whose size depends on the field (strings, bytes, BLOBs).
constexpr int FixedDataSize(TFieldType type) {
  switch (type) {
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      return 4;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
    case ftLargeint:
      return 8;
    case ftBCD:
      return 34;
    default:
      return 0;
  }
}

}  // namespace kiri
