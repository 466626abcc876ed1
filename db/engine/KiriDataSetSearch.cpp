// The dataset base's searches and key ranges: Locate and Lookup (through an
// index of the dataset's cursor, a lookup cursor of the derived component, or
// a scan with the condition as an expression tree), FindFirst and its family,
// the key state and the key ranges a master link sets, the change of the
// current index, and the filter setters, which stand ready for the cursor's
// filters.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "db/engine/ComponentMessages.h"
#include "db/engine/FileBytes.h"
#include "db/engine/IndexKeys.h"
#include "db/engine/KiriDataSet.h"
#include "db/support/Bcd.h"
#include "db/support/EngineError.h"
#include "db/support/ExpToken.h"
#include "db/support/FieldTypes.h"
#include "platform/data/DataMessages.h"
#include "platform/data/DateNative.h"

namespace kiri {

namespace {

[[noreturn]] void Fail(std::string_view message) { DatabaseError(std::string(message)); }
[[noreturn]] void Fail(std::string_view pattern, std::string_view name) { DatabaseErrorFmt(pattern, {name}); }

bool IsStringField(const TField& field) { return field.DataType() == ftString || field.DataType() == ftFixedChar; }

// Key value i of a search: an array gives its items, one value serves one field.
TVariant KeyValueAt(const TVariant& values, std::size_t i, std::size_t count) {
  // A lone value serves a search on one field, so callers need not wrap it in an array. With two
  // or more fields the value is read as an array, item i for field i.
  if (count == 1 && !values.IsArray()) return values;
  const std::vector<TVariant>& items = values.ArrayItems();
  // An array shorter than the field list gives null for the fields past its end, so a search on
  // three fields with two values compares the third with null.
  if (i >= items.size()) return TVariant::MakeNull();
  return items[i];
}

// Releases a tree being built when its building fails.
class TTreeHolder {
 public:
  // Runs on every way out of a scope, so a tree that was not handed on through Release is freed
  // even when an exception ends its building.
  ~TTreeHolder() {
    if (Tree != nullptr) ReleaseExpTokenTree(Tree);
  }
  // Passes ownership to the caller. The pointer is cleared so that the destructor does not free a
  // tree that now belongs to someone else.
  TExpToken* Release() {
    TExpToken* tree = Tree;
    Tree = nullptr;
    return tree;
  }
  TExpToken* Tree = nullptr;
};

// Sets both directions of the links at once. Either child may be null, which lets a half-built
// comparison be linked early and linked again when its second child exists.
void Link(TExpToken* parent, TExpToken* left, TExpToken* right) {
  parent->Left = left;
  parent->Right = right;
  if (left != nullptr) left->Parent = parent;
  if (right != nullptr) right->Parent = parent;
}

// Grows the node's buffer when it is too small and never shrinks it. The node's DataSize is left
// alone, so the caller has to set that itself.
void PutValue(TExpToken& node, const void* bytes, std::size_t size) {
  if (node.BufferCapacity < static_cast<std::int32_t>(size)) node.SetCapacity(static_cast<std::int32_t>(size));
  std::memcpy(node.Data, bytes, size);
}

// The type T alone decides how many bytes go into the buffer, so callers cast or name T explicitly
// to match the width of the column's engine type.
template <class T>
void PutNumber(TExpToken& node, T value) {
  PutValue(node, &value, sizeof value);
}

// The constant's value buffer from the variant, by engine type.
void SetLookupConstant(TExpToken& comparison, TExpToken& constant, bool partial, const TVariant& value) {
  // Expects DataType, and for eftBcd also Scale, to be set on the constant before the call. A type
  // with no case here leaves the buffer unwritten.
  switch (constant.DataType) {
    case eftString:
    case eftBlob:
    case eftBytes: {
      std::string text = value.AsString();
      // An empty text is compared as null, the same way CreateLookupFilter treats a null or empty
      // value.
      if (text.empty()) {
        constant.IsNull = true;
        return;
      }
      // PartialLength goes to the comparison node and not to the constant. For "abc" it is 3 while
      // the constant keeps the DataSize of 4 the caller gave it; for "abc*" the star is cut off
      // and both become 3; for "*" it is 0.
      if (partial) {
        comparison.PartialLength = static_cast<std::int32_t>(text.size());
        // "abc*" asks for the prefix "abc"; a lone "*" stays as it is.
        if (text.size() > 1 && text.back() == '*') {
          text.pop_back();
          comparison.PartialLength = static_cast<std::int32_t>(text.size());
          constant.DataSize = static_cast<std::int32_t>(text.size());
        } else if (text == "*") {
          comparison.PartialLength = 0;
        }
      }
      constant.Text = text;
      // One byte more than the text is needed, so that the zero fill below leaves a terminating
      // zero after the copied characters.
      if (constant.BufferCapacity < static_cast<std::int32_t>(text.size() + 1)) {
        constant.SetCapacity(static_cast<std::int32_t>(text.size() + 1));
      }
      std::memset(constant.Data, 0, static_cast<std::size_t>(constant.BufferCapacity));
      std::memcpy(constant.Data, text.data(), text.size());
      return;
    }
    case eftDate:
    case eftTime:
    case eftTimeStamp: {
      // ToNative writes into a buffer large enough for the widest case. Only the first 4 bytes are
      // kept for a date or a time, all 8 for a timestamp.
      std::uint8_t native[8] = {};
      const TFieldType type =
          constant.DataType == eftDate ? ftDate : (constant.DataType == eftTime ? ftTime : ftDateTime);
      datenative::ToNative(type, value.AsDateTime().days, native);
      PutValue(constant, native, constant.DataType == eftTimeStamp ? 8 : 4);
      return;
    }
    case eftBoolean:
      // A boolean takes two bytes here, which agrees with the DataSize of 2 that the comparison
      // and AND nodes carry for their results.
      PutNumber<std::uint16_t>(constant, value.AsBoolean() ? 1 : 0);
      return;
    case eftSmallint:
    case eftWord:
      // Signed and unsigned 16-bit columns share this case because only the bit pattern is stored:
      // -1 becomes 65535, whose two bytes are those of a signed -1.
      PutNumber(constant, static_cast<std::uint16_t>(value.AsInteger()));
      return;
    case eftInteger:
      PutNumber(constant, static_cast<std::int32_t>(value.AsInteger()));
      return;
    case eftFloat:
      PutNumber(constant, value.AsDouble());
      return;
    case eftLargeint:
      PutNumber(constant, value.AsInteger());
      return;
    case eftBcd: {
      TBcdValue bcd;
      // The currency value is converted with the constant's own scale, so a Scale assigned after
      // this call would no longer affect the stored bytes.
      CurrencyToBcdValue(constant.Scale, bcd, value.AsCurrency().units);
      std::uint8_t bytes[sizeof bcd];
      BcdToBytes(bcd, bytes);
      PutValue(constant, bytes, sizeof bytes);
      return;
    }
    default:
      return;
  }
}

}  // namespace

// --- Locate and Lookup ----------------------------------------------------------------------

bool TKiriDataSet::IndexCoversFields(const std::vector<TField*>& fields, bool caseInsensitive) const {
  // The searched fields have to be the leading fields of the index in the same order. With index
  // fields 3, 1, 5 a search on 3, 1 is covered, but one on 1, 3 or on 1 alone is not.
  if (static_cast<int>(fields.size()) > IndexFieldCount_) return false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Case matters for string fields only, so a search on numbers alone can use the index
    // whichever way its case flag stands.
    if (IsStringField(*fields[i]) && caseInsensitive != IndexCaseInsensitive_) return false;
    if (fields[i]->FieldNo() != IndexFieldNumbers[i]) return false;
  }
  return true;
}

// Chooses among three ways: the dataset's own cursor when its index covers the fields, else a
// lookup cursor, else a scan under a condition tree. In each case the record is read into the
// temporary buffer, which Lookup relies on afterwards. An empty field list or a missing buffer
// gives false.
bool TKiriDataSet::LocateRecord(const std::string& keyFields, const TVariant& keyValues, bool moveCursor,
                                TLocateOptions options) {
  CheckBrowseMode();
  CursorPosChanged();
  TRecordBuffer search = TempBuffer();
  const std::vector<TField*> fields = GetFieldList(keyFields);
  if (fields.empty() || search == nullptr) return false;
  const bool caseInsensitive = (options & loCaseInsensitive) != 0;
  TDataCursor* searchCursor =
      IndexCoversFields(fields, caseInsensitive) ? Cursor_ : GetLookupCursor(keyFields, caseInsensitive);
  // The scan runs on the dataset's own cursor, so on success that cursor already stands on the
  // record and moveCursor has nothing to add.
  if (searchCursor == nullptr) return ScanLookup(CreateLookupFilter(fields, keyValues, options), search);

  bool found = false;
  // State and buffer are switched together so that the field setters below fill the search buffer
  // and not the current record. Both ways out, normal and by exception, must undo the two, or
  // later field access would keep using the temporary buffer.
  const TDataSetState saved = SetTempState(dsFilter);
  FilterRecordBuffer = search;
  try {
    Cursor_->ClearRecordBuffer(search);
    // On this path only the last field can match by prefix, and only if it is an ftString; the
    // fields before it have to match in full.
    const bool partial = (options & loPartialKey) != 0 && fields.back()->DataType() == ftString;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      TVariant value = KeyValueAt(keyValues, i, fields.size());
      if (partial && i + 1 == fields.size() && !value.IsNullOrEmpty()) {
        // "abc*" asks for the prefix "abc", as the lookup condition takes it.
        std::string text = value.AsString();
        if (text.size() > 1 && text.back() == '*') text.pop_back();
        value = TVariant(text);
      }
      // Large integers go through the integer setter, apart from the general variant assignment.
      // Null and empty values take the general way.
      if (fields[i]->DataType() == ftLargeint && !value.IsNullOrEmpty()) {
        fields[i]->SetAsInteger(value.AsInteger());
      } else {
        fields[i]->SetValue(value);
      }
    }
    // Counts the fields that must match whole. A partial search on two fields with "Lon*" as the
    // last value ends with complete 1 and prefix 3; the same search on one field has complete 0
    // and prefix 3.
    std::uint16_t complete = static_cast<std::uint16_t>(fields.size());
    std::uint8_t prefix = 0;
    if (partial) {
      --complete;
      // The length is read back from the field, after the star was removed and the value stored.
      // It is capped at 255 because it has to fit into one byte.
      prefix = static_cast<std::uint8_t>(std::min<std::size_t>(fields.back()->AsString().size(), 255));
    }
    // The same buffer goes in as the key and as the place for the record, so the key values do not
    // outlive a successful search.
    found = searchCursor->FindKey(false, search, search, prefix, prefix > 0, complete);
  } catch (...) {
    FilterRecordBuffer = nullptr;
    RestoreState(saved);
    throw;
  }
  FilterRecordBuffer = nullptr;
  RestoreState(saved);
  // Needed only when another cursor did the finding: the dataset's cursor is then brought to that
  // cursor's position, and a failure code is raised as an exception.
  if (found && moveCursor && searchCursor != Cursor_) Cursor_->CheckError(Cursor_->SetToCursor(*searchCursor));
  return found;
}

// Takes ownership of the condition. It is released here if no filter could be made of it, and
// later goes away with the filter.
bool TKiriDataSet::ScanLookup(TExpToken* condition, TRecordBuffer searchRecord) {
  // The filter owns the tree from here on; the dataset's own filters stay.
  TFilter* filter = nullptr;
  try {
    filter = Cursor_->AddFilter(nullptr, std::nullopt, condition, true, nullptr, false, true, true, false, false);
  } catch (...) {
    ReleaseExpTokenTree(condition);
    throw;
  }
  bool found = false;
  try {
    // The filter has to be active before the cursor is set to the beginning and read, so that the
    // first record delivered is already the first match.
    Cursor_->ActivateFilter(filter);
    Cursor_->SetToBegin();
    found = Cursor_->GetNextRecord(searchRecord) == 0;
  } catch (...) {
    try {
      Cursor_->DropFilter(filter);
    } catch (...) {
      // the search's failure is the one reported
    }
    throw;
  }
  // The filter serves this one search and is dropped whether or not a record was found, or later
  // reads would stay limited to the match.
  Cursor_->DropFilter(filter);
  return found;
}

// Builds one equality node per field and joins them from the left: three fields give ((a = 1 AND b
// = 2) AND c = 3). The caller owns the result. An empty field list would give null, which
// LocateRecord rules out beforehand.
TExpToken* TKiriDataSet::CreateLookupFilter(const std::vector<TField*>& fields, const TVariant& values,
                                            TLocateOptions options) {
  const bool caseInsensitive = (options & loCaseInsensitive) != 0;
  const bool partial = (options & loPartialKey) != 0;
  TTreeHolder tree;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const TField& field = *fields[i];
    // Each comparison has its own holder until it joins the main tree, so a failure halfway frees
    // both the finished part and the one in work.
    TTreeHolder comparison;
    comparison.Tree = AcquireExpToken();
    TExpToken& compare = *comparison.Tree;
    compare.Text = "=";
    compare.Kind = nkStringCompare;
    compare.OpCode = opEqual;
    compare.DataType = eftBoolean;
    compare.DataSize = 2;
    compare.CaseInsensitive = caseInsensitive;

    TFieldDesc desc;
    std::uint16_t number = 0;
    try {
      // The field name is first looked up as an origin name and only then as a plain column name.
      // An engine error from either is turned into the dataset's own "field not found" message.
      number = Cursor_->FindOriginFieldDesc(field.FieldName(), desc)
                   ? desc.FieldNumber()
                   : Cursor_->FindFieldDescByName(field.FieldName()).FieldNumber();
    } catch (const EKiriEngineError&) {
      DatabaseErrorFmt(msg::FieldNotFound(), {field.FieldName()});
    }
    const TEngineTypeCode type = FieldTypeToEngineType(field.DataType());

    TExpToken* column = AcquireExpToken();
    // Linked before the constant exists, so that the holder already reaches the column if
    // acquiring the constant fails.
    Link(&compare, column, nullptr);
    column->Text = field.FieldName();
    column->ColumnName = field.FieldName();
    column->Kind = nkColumn;
    column->FieldNo = number;
    column->DataType = type.Type;
    column->SubType = type.SubType;
    column->DataSize = field.DataSize();
    if (field.DataType() == ftBCD) column->Scale = static_cast<std::uint8_t>(field.Size());

    TExpToken* constant = AcquireExpToken();
    Link(&compare, column, constant);
    constant->Kind = nkConstant;
    constant->DataType = type.Type;
    constant->SubType = type.SubType;
    const TVariant value = KeyValueAt(values, i, fields.size());
    if (value.IsNullOrEmpty()) {
      constant->Text = "NULL";
      constant->IsNull = true;
    } else {
      constant->Text = value.AsString();
      const auto length = static_cast<std::int32_t>(constant->Text.size());
      switch (field.DataType()) {
        case ftString:
        case ftMemo:
          // String and memo sizes count the terminating zero, so "abc" has size 4. Blob types take
          // the bare length, and fixed-size types take the size of the field.
          constant->DataSize = length + 1;
          break;
        case ftBCD:
          constant->DataSize = field.DataSize();
          constant->Scale = static_cast<std::uint8_t>(field.Size());
          break;
        case ftBlob:
        case ftGraphic:
        case ftFmtMemo:
        case ftTypedBinary:
          constant->DataSize = length;
          break;
        default:
          constant->DataSize = field.DataSize();
          break;
      }
      // The buffer is made before the value is written, with one spare byte, so SetLookupConstant
      // seldom has to grow it.
      if (constant->DataSize > 0) constant->SetCapacity(constant->DataSize + 1);
      SetLookupConstant(compare, *constant, partial, value);
    }

    if (tree.Tree == nullptr) {
      tree.Tree = comparison.Release();
    } else {
      // The AND node is acquired before the comparison leaves its holder; the other order would
      // lose the comparison if acquiring failed.
      TExpToken* both = AcquireExpToken();
      both->Text = "AND";
      both->Kind = nkBinary;
      both->OpCode = opAnd;
      both->DataType = eftBoolean;
      both->DataSize = 2;
      Link(both, tree.Tree, comparison.Release());
      tree.Tree = both;
    }
  }
  return tree.Release();
}

bool TKiriDataSet::Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) {
  // The before-scroll event comes even when nothing is found, while the after-scroll event and the
  // refresh of the buffers follow only on success.
  DoBeforeScroll();
  const bool found = LocateRecord(keyFields, keyValues, true, options);
  if (found) {
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  }
  return found;
}

// Finds the record without asking for a cursor move, then evaluates the result fields on the
// temporary buffer that the search filled. The match is exact and case-sensitive, as options are
// 0, and an unset variant comes back when there is no match.
TVariant TKiriDataSet::Lookup(const std::string& keyFields, const TVariant& keyValues,
                              const std::string& resultFields) {
  TVariant result;
  if (!LocateRecord(keyFields, keyValues, false, 0)) return result;
  const TDataSetState saved = SetTempState(dsCalcFields);
  try {
    // Calculated fields have to be computed for the found record first, since the result fields
    // may include some of them.
    CalculateFields(TempBuffer());
    result = FieldValues(resultFields);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return result;
}

// --- FindFirst, FindNext, ... ---------------------------------------------------------------------

bool TKiriDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  // Brings the cursor to the current record, so that a search without restart goes on from what
  // the user sees and not from where the cursor was left.
  UpdateCursorPos();
  CursorPosChanged();
  // An unfiltered dataset searches under its filters for the search alone.
  const bool temporary = !Filtered();
  TCursorResult result = 0;
  try {
    if (temporary) ActivateFilters();
    if (goForward) {
      if (restart) Cursor_->SetToBegin();
      result = Cursor_->GetNextRecord(nullptr);
    } else {
      if (restart) Cursor_->SetToEnd();
      result = Cursor_->GetPriorRecord(nullptr);
    }
  } catch (...) {
    if (temporary) {
      try {
        DeactivateFilters();
      } catch (...) {
        // the search's failure is the one reported
      }
    }
    throw;
  }
  if (temporary) DeactivateFilters();
  const bool found = result == 0;
  // The buffers are rebuilt only on success; after a miss the displayed records stay as they were
  // and Found is false.
  if (found) Resync(rmExact | rmCenter);
  SetFound(found);
  if (found) DoAfterScroll();
  return found;
}

// --- Filters ------------------------------------------------------------------------------------

TFilter* TKiriDataSet::CreateExpressionFilter(const std::string& text, TFilterOptions options) {
  return Cursor_->AddFilter(this, text, nullptr, true, nullptr, false, true, true, (options & foCaseInsensitive) != 0,
                            (options & foNoPartialCompare) != 0);
}

TFilter* TKiriDataSet::CreateCallbackFilter() {
  // The callback captures nothing and gets the dataset back through the user data, so the filter
  // must not outlive the dataset.
  TFilterCallback callback = [](void* userData, TDataCursor&, const std::uint8_t* record, std::int32_t) {
    return static_cast<TKiriDataSet*>(userData)->FilterRecordCallback(record);
  };
  return Cursor_->AddFilter(this, std::nullopt, nullptr, false, std::move(callback), true, true, true, false, false);
}

bool TKiriDataSet::FilterRecordCallback(const std::uint8_t* record) {
  // Accepting is the default: without a handler every record passes, and a handler that leaves the
  // flag alone keeps the record.
  bool accept = true;
  const TFilterRecordEvent& handler = OnFilterRecord();
  if (!handler) return accept;
  // The handler reads fields from a whole record buffer: the engine record,
  // then calculated fields with no value.
  FilterScratch.assign(static_cast<std::size_t>(RecordBufferSize_), 0);
  // Copies no more than the smaller of the two sizes, so neither buffer is overrun.
  std::memcpy(FilterScratch.data(), record, static_cast<std::size_t>(std::min(RecordSize_, RecordBufferSize_)));
  const TDataSetState saved = SetTempState(dsFilter);
  // The previous buffer is kept and not simply reset to null, because the callback can run while a
  // search has its own buffer in this place.
  TRecordBuffer previous = FilterRecordBuffer;
  FilterRecordBuffer = FilterScratch.data();
  try {
    handler(*this, accept);
  } catch (...) {
    FilterRecordBuffer = previous;
    RestoreState(saved);
    throw;
  }
  FilterRecordBuffer = previous;
  RestoreState(saved);
  return accept;
}

// Takes ownership of the new filter, which may be null to leave the slot empty. The slot is a
// reference to ExprFilter or CallbackFilter, so both setters share this order of steps.
void TKiriDataSet::ReplaceFilter(TFilter*& slot, TFilter* filter) {
  TFilter* old = slot;
  if (Filtered()) {
    CursorPosChanged();
    FreeLookupCursor();
  }
  // Cleared before the drop, so that a drop that throws does not leave the slot pointing to a
  // filter that may be gone.
  slot = nullptr;
  try {
    if (old != nullptr) Cursor_->DropFilter(old);
  } catch (...) {
    // The new filter is in no slot yet and nobody else would drop it once the exception leaves.
    if (filter != nullptr) Cursor_->DropFilter(filter);
    throw;
  }
  slot = filter;
  if (Filtered() && filter != nullptr) Cursor_->ActivateFilter(filter);
}

void TKiriDataSet::ActivateFilters() {
  // Either filter may be missing. With both present, the cursor has both active at once.
  if (ExprFilter != nullptr) Cursor_->ActivateFilter(ExprFilter);
  if (CallbackFilter != nullptr) Cursor_->ActivateFilter(CallbackFilter);
}

void TKiriDataSet::DeactivateFilters() {
  if (CallbackFilter != nullptr) Cursor_->DeactivateFilter(CallbackFilter);
  if (ExprFilter != nullptr) Cursor_->DeactivateFilter(ExprFilter);
}

void TKiriDataSet::SetFilterData(const std::string& text, TFilterOptions options) {
  if (Active()) {
    CheckBrowseMode();
    // Unchanged settings skip the rebuilding, which would parse the text again for nothing. An
    // empty text makes no filter and merely drops the old one.
    if (text != Filter() || options != FilterOptions()) {
      // A text that does not parse leaves the old filter in place.
      TFilter* filter = text.empty() ? nullptr : CreateExpressionFilter(text, options);
      ReplaceFilter(ExprFilter, filter);
    }
  }
  TDataSet::SetFilterText(text);
  TDataSet::SetFilterOptions(options);
  // The record that was current may no longer pass, so a filtered dataset starts again at its
  // first record.
  if (Active() && Filtered()) First();
}

void TKiriDataSet::SetFilterText(const std::string& text) { SetFilterData(text, FilterOptions()); }

void TKiriDataSet::SetFilterOptions(TFilterOptions options) { SetFilterData(Filter(), options); }

void TKiriDataSet::SetFiltered(bool filtered) {
  if (!Active()) {
    TDataSet::SetFiltered(filtered);
    return;
  }
  CheckBrowseMode();
  if (filtered != Filtered()) {
    // A lookup cursor made under the other filter setting is not kept; the next search that needs
    // one asks for it again.
    FreeLookupCursor();
    if (filtered) {
      try {
        ActivateFilters();
      } catch (...) {
        // A filter that failed to build leaves none active.
        try {
          DeactivateFilters();
        } catch (...) {
          // the activation's failure is the one reported
        }
        throw;
      }
    } else {
      DeactivateFilters();
    }
    // The flag changes only after the cursor's filters did, so a failed activation leaves the
    // dataset unfiltered in both places.
    TDataSet::SetFiltered(filtered);
  }
  First();
}

void TKiriDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (!Active()) {
    TDataSet::SetOnFilterRecord(std::move(handler));
    return;
  }
  CheckBrowseMode();
  // Has to be read before the handler is moved away on the next line, after which its content can
  // no longer be relied on.
  const bool present = static_cast<bool>(handler);
  TDataSet::SetOnFilterRecord(std::move(handler));
  ReplaceFilter(CallbackFilter, present ? CreateCallbackFilter() : nullptr);
  if (Filtered()) First();
}

// --- Key state and ranges ---------------------------------------------------------------------

TField& TKiriDataSet::GetIndexField(int i) const {
  // Valid positions run from 0 to IndexFieldCount_ - 1, so with no index fields every position
  // fails.
  if (i < 0 || i >= IndexFieldCount_) Fail(kmsg::FieldIndexRange);
  const int number = IndexFieldNumbers[static_cast<std::size_t>(i)];
  TField* field = FieldByNumber(number);
  if (field == nullptr) {
    // The message names the field by its definition if there is one, else by its number, for
    // example "7".
    std::string name = std::to_string(number);
    const TFieldDefs& defs = const_cast<TKiriDataSet*>(this)->FieldDefs();
    for (int d = 0; d < defs.Count(); ++d) {
      if (defs[d].FieldNo() == number) name = defs[d].Name();
    }
    Fail(kmsg::NoIndexField, name);
  }
  return *field;
}

void TKiriDataSet::SetIndexFieldValue(int i, const TVariant& value) { GetIndexField(i).SetValue(value); }

// Fills the start key with the given values in index order and copies it to the end key, which
// makes a range of equal values. ApplyKeyRange has to follow before the cursor sees it. More
// values than index fields raise an error.
void TKiriDataSet::SetKeyFieldValues(const std::vector<TField*>& fields) {
  const TDataSetState saved = SetTempState(dsSetKey);
  try {
    // The key buffer is chosen and cleared before the fields are written, so no value of an
    // earlier key remains in it.
    ActiveKeyBuffer = &Key(kiRangeStart);
    ActiveKeyBuffer->Clear();
    ActiveKeyBuffer->Modified = 1;
    for (std::size_t i = 0; i < fields.size(); ++i) SetIndexFieldValue(static_cast<int>(i), fields[i]->Value());
    ActiveKeyBuffer->FieldCount = static_cast<std::int32_t>(fields.size());
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  Key(kiRangeEnd) = Key(kiRangeStart);
}

bool TKiriDataSet::ApplyKeyRange() {
  // The kiCur pair holds what the cursor has now. Equal keys mean there is nothing to do, and
  // false tells the caller that the cursor's range did not change.
  if (Key(kiRangeStart) == Key(kiCurRangeStart) && Key(kiRangeEnd) == Key(kiCurRangeEnd)) return false;
  std::vector<std::uint8_t> start(kMaxKeyLength, 0);
  std::vector<std::uint8_t> end(kMaxKeyLength, 0);
  const TKeyBuffer& low = Key(kiRangeStart);
  const TKeyBuffer& high = Key(kiRangeEnd);
  // A side that holds no key leaves the range open there.
  if (low.Modified != 0) {
    Cursor_->BuildIndexKey(low.Record.data(), start.data());
  } else {
    Cursor_->SetLowestKey(start.data());
  }
  if (high.Modified != 0) {
    Cursor_->BuildIndexKey(high.Record.data(), end.data());
  } else {
    Cursor_->SetHighestKey(end.data());
  }
  Cursor_->SetRange(true, start.data(), static_cast<std::uint16_t>(std::max(high.FieldCount, 0)), end.data(),
                    static_cast<std::uint16_t>(std::max(low.FieldCount, 0)));
  // Recorded only after SetRange returned. If it throws, the keys still differ and the next call
  // tries again.
  Key(kiCurRangeStart) = low;
  Key(kiCurRangeEnd) = high;
  FreeLookupCursor();
  return true;
}

bool TKiriDataSet::CancelKeyRange() {
  // Leaves the kiRange pair alone, so a later ApplyKeyRange sees a difference and sets the same
  // range again if its keys are still filled.
  if (Key(kiCurRangeStart).Modified == 0 && Key(kiCurRangeEnd).Modified == 0) return false;
  Cursor_->ResetRange();
  Key(kiCurRangeStart).Clear();
  Key(kiCurRangeEnd).Clear();
  FreeLookupCursor();
  return true;
}

void TKiriDataSet::EndKeyEdit(bool keep) {
  // Sent before Modified is read below, so that whatever listeners write in answer still counts
  // for the key.
  DataEvent(TDataEvent::deCheckBrowseMode);
  if (ActiveKeyBuffer != nullptr) {
    if (keep) {
      ActiveKeyBuffer->Modified = Modified() ? 1 : 0;
    } else {
      *ActiveKeyBuffer = Key(kiSave);
    }
  }
  SetState(dsBrowse);
  DataEvent(TDataEvent::deDataSetChange);
}

void TKiriDataSet::SwitchIndex(const std::string& indexName) {
  // The range keys belong to the old index, so the range goes first. If setting the new index then
  // fails, the range stays cancelled.
  CancelKeyRange();
  UpdateCursorPos();
  Cursor_->SetIndexName(indexName);
  IndexKeyLength = 0;
  IndexCaseInsensitive_ = false;
  IndexFieldCount_ = 0;
  // The bookmark size follows the index: every buffer is made anew.
  try {
    // The old buffers are given up before the layout is computed anew, so no buffer of the old
    // size is used with the new layout.
    SetBufListSize(0);
    CalcRecordLayout();
    OldValuesBuffer.assign(static_cast<std::size_t>(RecordBufferSize_), 0);
    SetBufListSize(BufferCount() + 1);
  } catch (...) {
    // Without buffers the dataset cannot stay open, so it is closed and the failure passed on.
    SetState(dsInactive);
    CloseCursor();
    throw;
  }
  ReadIndexInfo();
}

}  // namespace kiri
