// The rows of a canned result: appending, reading back, comparing, sorting
// and grouping them, and the aggregates of a group.

#include <algorithm>
#include <cstring>

#include "db/engine/RecordSort.h"
#include "db/sql/SqlExec.h"
#include "db/sql/SqlRows.h"
#include "db/support/Bcd.h"
#include "db/support/EngineError.h"
#include "db/support/FieldTypes.h"
#include "db/support/Locale.h"

namespace kiri::sql {

// ---------------------------------------------------------------------------
// Rows





void ReadBlob(TDataCursor& cursor, std::uint16_t field, const std::uint8_t* record, std::string& contents) {
  // The const record is never handed to the BLOB calls; they get this writable copy, and open,
  // read and free must all use the same one.
  std::vector<std::uint8_t> copy(record, record + cursor.GetRecordSize());
  std::int32_t size = 0;
  cursor.CheckError(cursor.OpenBlob(field, copy.data(), false, true, false, TDataCursor::kBlobOpenRead, size));
  contents.assign(static_cast<std::size_t>(size), '\0');
  std::int32_t copied = 0;
  // The result code is kept and checked only after FreeBlob, so a failed read still releases the
  // opened BLOB before CheckError reports it.
  const std::uint16_t read = cursor.GetBlob(field, copy.data(), true, 0, size, contents.data(), copied);
  cursor.FreeBlob(field, copy.data(), true, false);
  cursor.CheckError(read);
  // Cuts the buffer to the bytes really delivered when the read came up short of the announced
  // size; a negative count leaves it empty.
  contents.resize(static_cast<std::size_t>(std::max(copied, 0)));
}

// Changes row.Record as it goes: each BLOB field is first blanked, then opened for writing and
// filled, and only then is the record appended. A caller that still needs the original record
// image must pass a copy, as TGroupTable::AppendGroupRows does.
void AppendRow(TDataCursor& cursor, TRow& row) {
  for (auto& [field, contents] : row.Blobs) {
    cursor.PutField(field, row.Record.data(), nullptr);
    std::int32_t size = 0;
    cursor.CheckError(
        cursor.OpenBlob(field, row.Record.data(), false, false, true, TDataCursor::kBlobOpenWrite, size));
    cursor.CheckError(cursor.PutBlob(field, row.Record.data(), false, 0, static_cast<std::int32_t>(contents.size()),
                                     contents.data()));
  }
  cursor.AppendRecord(row.Record.data(), false);
}

// Rebuilds row.Blobs from row.Record, which must already hold the record read from this cursor.
// Blank BLOB fields get no entry, so AppendRow leaves those fields as they stand in the record.
void ReadRowBlobs(TDataCursor& cursor, TRow& row) {
  row.Blobs.clear();
  for (std::uint16_t n = 1; n <= cursor.GetFieldCount(); ++n) {
    if (cursor.GetFieldDesc(n).Type() != eftBlob) continue;
    bool blank = true;
    cursor.GetField(n, row.Record.data(), blank, nullptr);
    if (blank) continue;
    row.Blobs.emplace_back(n, std::string());
    ReadBlob(cursor, n, row.Record.data(), row.Blobs.back().second);
  }
}

// ---------------------------------------------------------------------------
// Comparing field values of two result records

namespace {

// Values that are neither less nor greater count as equal, which for floating point includes a NaN
// on either side.
int Compare3(auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

// Both records must have the layout desc describes: a null byte at the field's offset, where 0
// means NULL, and the value right after it. Two NULLs are equal, which lets rows with NULL keys
// fall into one group.
int CompareValues(const TFieldDesc& desc, const std::uint8_t* a, const std::uint8_t* b, TLanguageId language,
                  TSortId sort, bool noCase) {
  const std::uint16_t offset = desc.Offset();
  const bool aNull = a[offset] == 0;
  const bool bNull = b[offset] == 0;
  if (aNull || bNull) return aNull == bNull ? 0 : (aNull ? -1 : 1);
  const std::uint8_t* x = a + offset + 1;
  const std::uint8_t* y = b + offset + 1;
  using namespace filebytes;
  switch (desc.Type()) {
    case eftString: {
      // The text may fill its field with no terminator, so the length search stops at the stored
      // size.
      const std::size_t room = desc.StoredSize();
      std::string_view s(reinterpret_cast<const char*>(x), strnlen(reinterpret_cast<const char*>(x), room));
      std::string_view t(reinterpret_cast<const char*>(y), strnlen(reinterpret_cast<const char*>(y), room));
      return CompareLocaleStrings(language, sort, s, noCase, 0, t);
    }
    // Any nonzero value is true, so 1 and 65535 compare equal.
    case eftBoolean: return Compare3(GetU16(x) != 0, GetU16(y) != 0);
    case eftSmallint: return Compare3(GetI16(x), GetI16(y));
    case eftWord: return Compare3(GetU16(x), GetU16(y));
    case eftDate:
    case eftInteger:
    case eftTime: return Compare3(GetI32(x), GetI32(y));
    case eftCardinal: return Compare3(GetU32(x), GetU32(y));
    case eftLargeint: return Compare3(GetI64(x), GetI64(y));
    case eftFloat:
    case eftTimeStamp: return Compare3(GetF64(x), GetF64(y));
    case eftBcd: return Compare3(BcdValueToCurrency(BcdFromBytes(x)), BcdValueToCurrency(BcdFromBytes(y)));
    default: return std::memcmp(x, y, desc.StoredSize()) < 0 ? -1 : (std::memcmp(x, y, desc.StoredSize()) > 0 ? 1 : 0);
  }
}

// ---------------------------------------------------------------------------
// Aggregates


std::vector<TAggregate> AggregatesOf(TDataQuery& query) {
  // The list follows the order of ResultFields. TGroupTable and SortResult both build theirs here,
  // and AggregateRows relies on that when it pairs held values with aggregates by index. Column
  // points into the query's own field objects, so the list must not outlive them.
  std::vector<TAggregate> list;
  for (auto& f : query.ResultFields) {
    if (f->AggregateKind == akNone) continue;
    TAggregate a;
    a.Column = f.get();
    // The descriptor is the result table's, so its offset is valid for result records, which are
    // what Accumulate and Finish work on.
    a.Desc = Result(query).GetFieldDesc(f->ResultFieldNumber);
    list.push_back(a);
  }
  return list;
}

// A RUNSUM column keeps its total across groups: sums of 10 and then 5 finish as 10 and 15. Its
// Null flag also stays false once a value has been seen, so a later group of NULLs repeats the
// total so far.
void Restart(TAggregate& a) {
  if (a.Column->AggregateKind == akRunSum) return;
  a.Null = true;
  a.Int = 0;
  a.Float = 0;
  a.Money = 0;
  a.Count = 0;
  a.Extreme.clear();
}

// A TAggregate is its own running value, so it is passed both as the column's definition and as
// the value to update.
void Accumulate(TDataQuery& query, TAggregate& a, const std::uint8_t* record) { Accumulate(query, a, a, record); }

void Accumulate(TDataQuery& query, const TAggregate& a, TAggregateValue& value, const std::uint8_t* record) {
  const TFieldDesc& d = a.Desc;
  const std::uint16_t offset = d.Offset();
  // NULLs take no part in any aggregate: over 5, NULL and 3, a count gives 2, the minimum is 3 and
  // the average divides by 2.
  if (record[offset] == 0) return;
  const std::uint8_t* v = record + offset + 1;
  using namespace filebytes;
  switch (a.Column->AggregateKind) {
    case akCount:
      ++value.Count;
      return;
    case akMin:
    case akMax: {
      if (!value.Null) {
        int c = CompareValues(d, record, value.Extreme.data(), query.LanguageId, query.SortId, false);
        // A tie leaves the earlier record in place; only a strictly smaller or larger value
        // replaces it.
        if ((a.Column->AggregateKind == akMin && c >= 0) || (a.Column->AggregateKind == akMax && c <= 0)) return;
      }
      // The whole record is kept rather than the bare value, because CompareValues and Finish find
      // the value through the field's offset in a record.
      value.Extreme.assign(record, record + Result(query).GetRecordSize());
      value.Null = false;
      return;
    }
    default:
      break;
  }
  value.Null = false;
  // Counts the values that were not NULL; Finish uses this as the divisor of an average.
  ++value.Count;
  switch (d.Type()) {
    case eftInteger:
    case eftDate:
    case eftTime: value.Int += GetI32(v); break;
    case eftSmallint: value.Int += GetI16(v); break;
    case eftWord: value.Int += GetU16(v); break;
    case eftLargeint: value.Int += GetI64(v); break;
    case eftFloat:
    case eftTimeStamp: value.Float += GetF64(v); break;
    case eftBcd: value.Money += BcdValueToCurrency(BcdFromBytes(v)); break;
    default: break;
  }
}

// Sums and counts add up, so an average stays exact when its group was folded in two places: 10
// over 2 values and 20 over 3 become 30 over 5, where averaging the two averages would not give 6.
void Merge(TDataQuery& query, const TAggregate& a, TAggregateValue& value, const TAggregateValue& other) {
  const TAggregateKind kind = static_cast<TAggregateKind>(a.Column->AggregateKind);
  if (kind == akMin || kind == akMax) {
    if (other.Null) return;
    if (!value.Null) {
      // Ties keep the value held, as Accumulate keeps the earlier row's.
      int c = CompareValues(a.Desc, other.Extreme.data(), value.Extreme.data(), query.LanguageId, query.SortId, false);
      if ((kind == akMin && c >= 0) || (kind == akMax && c <= 0)) return;
    }
    value.Extreme = other.Extreme;
    value.Null = false;
    return;
  }
  value.Count += other.Count;
  if (kind == akCount) return;
  value.Null = value.Null && other.Null;
  value.Int += other.Int;
  value.Float += other.Float;
  value.Money += other.Money;
}

// Writes the aggregate's value into the row; rows: the group had rows.
void Finish(TDataQuery& query, TAggregate& a, std::uint8_t* row, bool rows) {
  TDataCursor& cursor = Result(query);
  const std::uint16_t field = a.Column->ResultFieldNumber;
  std::uint8_t value[kFieldValueRoom] = {};
  using namespace filebytes;
  const TAggregateKind kind = static_cast<TAggregateKind>(a.Column->AggregateKind);
  if (kind == akCount) {
    PutI32(value, a.Count);
    cursor.PutField(field, row, value);
    return;
  }
  if (kind == akMin || kind == akMax) {
    if (a.Null) {
      cursor.PutField(field, row, nullptr);
    } else {
      // Copies the null byte along with the value, hence one byte more than the stored size.
      std::memcpy(row + a.Desc.Offset(), a.Extreme.data() + a.Desc.Offset(), a.Desc.StoredSize() + 1u);
    }
    return;
  }
  const bool average = kind == akAvg;
  // Written before the NULL test below, so the companion count field gets its 0 even when the
  // average itself becomes NULL.
  if (average && a.Column->CountFieldNumber != 0) {
    std::uint8_t count[kFieldValueRoom] = {};
    PutI32(count, a.Count);
    cursor.PutField(a.Column->CountFieldNumber, row, count);
  }
  // With no value seen, a sum becomes NULL, but an average over a group that had rows goes on and
  // comes out as 0 through the tests for a zero count.
  if (a.Null && !(average && rows)) {
    cursor.PutField(field, row, nullptr);
    return;
  }
  const std::int64_t n = a.Count;
  switch (a.Desc.Type()) {
    case eftInteger:
    case eftDate:
    // Whole-number averages drop the fraction toward zero: 7 over 2 gives 3, and -7 over 2 gives
    // -3.
    case eftTime: PutI32(value, static_cast<std::int32_t>(average ? (n ? a.Int / n : 0) : a.Int)); break;
    case eftSmallint: PutU16(value, static_cast<std::uint16_t>(average ? (n ? a.Int / n : 0) : a.Int)); break;
    case eftWord: PutU16(value, static_cast<std::uint16_t>(average ? (n ? a.Int / n : 0) : a.Int)); break;
    case eftLargeint: PutI64(value, average ? (n ? a.Int / n : 0) : a.Int); break;
    case eftFloat:
    case eftTimeStamp:
      PutF64(value, average ? (n ? a.Float / static_cast<double>(n) : 0.0) : a.Float);
      break;
    case eftBcd: {
      Currency money = a.Money;
      // Rounds to the nearest unit with halves away from zero, since plain integer division would
      // truncate. For 10 over 4 this is (10 + 2) / 4 = 3, and for -10 it is (-10 - 2) / 4 = -3.
      if (average) money = n ? (money + (money >= 0 ? n / 2 : -n / 2)) / n : 0;
      TBcdValue bcd;
      CurrencyToBcdValue(a.Desc.Bytes[kFdDecimals], bcd, money);
      BcdToBytes(bcd, value);
      break;
    }
    default: break;
  }
  cursor.PutField(field, row, value);
}

// ---------------------------------------------------------------------------
// Sorting, DISTINCT and grouping

void SortResult(TDataQuery& query, const std::vector<TSortKey>& keys, bool noCase, bool distinct, bool grouping,
                std::int32_t limit) {
  // The order of keys is their precedence, the first being the most significant.
  TDataCursor& cursor = Result(query);
  TRecordSortRequest request;
  for (const TSortKey& key : keys) {
    TFieldDesc desc = cursor.GetFieldDesc(key.Field);
    // The direction is set in a copy of the descriptor, so the cursor's own field keeps its
    // setting.
    desc.Bytes[kFdDescending] = key.Descending ? 1 : 0;
    request.KeyFields.push_back(desc);
  }
  request.Limit = limit;
  request.Distinct = distinct;
  request.CaseInsensitive = noCase;
  if (grouping) {
    request.Query = &query;
    request.Grouping = true;
    request.GroupFinish = true;
    request.GroupFilter = query.HasHaving != 0;
    request.Renumber = true;
    // Must be filled before the sort starts, because the sort's calls to AggregateRows and
    // FinishGroupRow take their running values from here. The list is emptied once the sort
    // returns.
    ExecOf(query).GroupAggregates = AggregatesOf(query);
  }
  cursor.SortResultRecords(request);
  ExecOf(query).GroupAggregates.clear();
}

std::vector<TSortKey> AllColumnKeys(TDataQuery& query) {
  std::vector<TSortKey> keys;
  for (auto& f : query.ResultFields) keys.push_back({f->ResultFieldNumber, false});
  return keys;
}

std::vector<TSortKey> OrderKeys(TDataQuery& query) {
  std::vector<TSortKey> keys;
  for (auto& o : query.OrderByFields) keys.push_back({o->ColumnNumber, o->Descending != 0});
  return keys;
}

std::vector<TSortKey> GroupKeys(TDataQuery& query) {
  std::vector<TSortKey> keys;
  for (auto& g : query.GroupByFields) keys.push_back({g->ColumnNumber, false});
  return keys;
}

bool HavingHolds(TDataQuery& query, const std::uint8_t* row) {
  return query.HavingExpression == nullptr || ExecOf(query).Evaluator->IsTrue(query.HavingExpression, row);
}

// Any negative value means no limit, while 0 is a real limit: -1 and 10 give 10, 0 and 10 give 0.
std::int32_t MinLimit(std::int32_t a, std::int32_t b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

// ---------------------------------------------------------------------------
// Groups folded in memory

TGroupTable::TGroupTable(TDataQuery& query, std::size_t byteBound)
    : query_(query), columns_(AggregatesOf(query)), bound_(byteBound), index_(TKeyLess{this}) {
  for (const TSortKey& key : GroupKeys(query)) keys_.push_back(Result(query).GetFieldDesc(key.Field));
}

// Orders records by the GROUP BY columns alone, so two records that differ only in other columns
// find the same group. With no key columns every record is equal and there is a single group.
bool TGroupTable::TKeyLess::operator()(const std::uint8_t* a, const std::uint8_t* b) const {
  for (const TFieldDesc& desc : Table->keys_) {
    const int c = CompareValues(desc, a, b, Table->query_.LanguageId, Table->query_.SortId, false);
    if (c != 0) return c < 0;
  }
  return false;
}

// The row is moved from only when it opens a new group; on false it is untouched and the caller
// can still append it.
bool TGroupTable::Fold(TRow& row) {
  TGroup* group = nullptr;
  const std::uint8_t* record = row.Record.data();
  if (auto found = index_.find(record); found != index_.end()) {
    group = found->second;
  } else {
    // Being full stops new groups only. Rows of groups already held are found above and still
    // folded, so such a group never ends up partly in memory and partly in loose rows.
    if (full_) return false;
    // What a group holds: its row, its running values (a record for each MIN
    // and MAX) and its place in the index.
    std::size_t bytes = sizeof(TGroup) + 64 + row.Record.size() + columns_.size() * sizeof(TAggregateValue);
    for (const auto& blob : row.Blobs) bytes += sizeof blob + blob.second.size();
    for (const TAggregate& a : columns_)
      if (a.Column->AggregateKind == akMin || a.Column->AggregateKind == akMax) bytes += row.Record.size();
    // The estimate is checked before anything is stored, and full_ is never reset, so a smaller
    // group arriving later is refused as well.
    if (bytes_ + bytes > bound_) {
      full_ = true;
      return false;
    }
    bytes_ += bytes;
    auto owned = std::make_unique<TGroup>();
    group = owned.get();
    group->Row = std::move(row);
    group->Values.resize(columns_.size());
    // The index key is a bare pointer into the group's own record. It stays valid because each
    // group is allocated separately and its record is not changed afterwards, even while groups_
    // grows.
    record = group->Row.Record.data();
    index_.emplace(record, group);
    groups_.push_back(std::move(owned));
  }
  for (std::size_t i = 0; i < columns_.size(); ++i) Accumulate(query_, columns_[i], group->Values[i], record);
  return true;
}

void TGroupTable::AppendGroupRows(TDataCursor& cursor) {
  // Appended through a copy: the held row stays the group's key.
  TRow row;
  for (auto& group : groups_) {
    row = group->Row;
    AppendRow(cursor, row);
  }
}

const std::vector<TAggregateValue>* TGroupTable::Find(const std::uint8_t* record) const {
  if (index_.empty()) return nullptr;
  auto found = index_.find(record);
  return found == index_.end() ? nullptr : &found->second->Values;
}

// The steps the engine's sort calls while it groups: a group starts with its
// first row, takes in each further row, and is finished (and judged by HAVING)
// before the next one starts.
bool TDataQuery::AggregateRows(std::uint8_t start, std::uint8_t* fromRow, std::uint8_t* toRow) {
  // The aggregates here are those SortResult set up for the running sort.
  TQueryExec& exec = ExecOf(*this);
  std::vector<TAggregate>& aggregates = exec.GroupAggregates;
  if (start != 0)
    for (TAggregate& a : aggregates) Restart(a);
  // The row to take in is toRow when a group starts and fromRow for each further one.
  std::uint8_t* row = start != 0 ? toRow : fromRow;
  // The row of a group held in memory brings the values folded there.
  const std::vector<TAggregateValue>* held = exec.Groups != nullptr ? exec.Groups->Find(row) : nullptr;
  for (std::size_t i = 0; i < aggregates.size(); ++i) {
    if (held != nullptr) Merge(*this, aggregates[i], aggregates[i], (*held)[i]);
    else Accumulate(*this, aggregates[i], row);
  }
  return true;
}

// Writes the totals into the row itself, which is why it has to run before GroupRowPasses: HAVING
// is evaluated on that same row. A group exists here only through its rows, hence the fixed true.
bool TDataQuery::FinishGroupRow(std::uint8_t, std::uint8_t* row, std::uint8_t*) {
  for (TAggregate& a : ExecOf(*this).GroupAggregates) Finish(*this, a, row, true);
  return true;
}

bool TDataQuery::GroupRowPasses(std::uint8_t, std::uint8_t* row, std::uint8_t*) { return HavingHolds(*this, row); }

}  // namespace kiri::sql
