// The engine's side: one table made through the cursor's table creation, then
// the five operations through one cursor, shared (every change written out
// under the table's locks as it is made) or exclusive (TKiriOptions).

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "Sides.h"
#include "db/engine/DataCursor.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/FileBytes.h"
#include "db/engine/Session.h"
#include "platform/text/Cp932.h"

namespace kiri::bench {
namespace {

constexpr const char* kTable = "Clients";
constexpr std::uint16_t fId = 1;
constexpr std::uint16_t fName = 2;
constexpr std::uint16_t fReading = 3;
constexpr std::uint16_t fVisit = 4;
constexpr std::uint16_t fFee = 5;
constexpr std::uint16_t fMemo = 6;
constexpr std::uint8_t kByReading = 1;
constexpr std::uint8_t kByVisit = 2;

TFieldDesc Field(std::uint16_t number, const char* name, TEngineFieldType type, TEngineFieldSubType subType,
                 std::uint8_t size = 0) {
  TFieldDesc f;
  f.SetFieldNumber(number);
  f.SetName(name);
  f.SetType(type, subType, size);
  return f;
}

TIndexDesc IndexOn(const char* name, std::uint16_t field, bool unique) {
  TIndexDesc d;
  d.SetName(name);
  if (field != 0) d.SetFieldNumber(0, field);
  d.SetFlag(kIdUnique, unique);
  return d;
}

TTableDefinition ClientDefinition() {
  TTableDefinition def;
  def.Fields = {Field(fId, "ID", eftInteger, estNone),
                Field(fName, "NAME", eftString, estNone, kNameBytes),
                Field(fReading, "READING", eftString, estNone, kReadingBytes),
                Field(fVisit, "VISIT", eftDate, estNone),
                Field(fFee, "FEE", eftFloat, estMoney),
                Field(fMemo, "MEMO", eftBlob, estMemo)};
  def.Indexes[kPrimaryIndex] = IndexOn("", fId, true);
  def.Indexes[kByReading] = IndexOn("ByReading", fReading, false);
  def.Indexes[kByVisit] = IndexOn("ByVisit", fVisit, false);
  def.Indexes[kTextIndex] = IndexOn("Sys Text", 0, false);
  def.SecondaryCount = 2;
  return def;
}

class TClientCursor {
 public:
  TClientCursor(TDataDirectory& db, bool exclusive) : Cursor(db) {
    Cursor.SetTableName(kTable);
    Cursor.SetExclusive(exclusive);
    Cursor.Open();
    Record.resize(Cursor.GetRecordSize());
  }

  void PutInt(std::uint16_t field, std::int32_t value) {
    std::uint8_t bytes[kFieldValueRoom] = {};
    filebytes::PutI32(bytes, value);
    Cursor.PutField(field, Record.data(), bytes);
  }
  void PutText(std::uint16_t field, const std::string& text) {
    std::uint8_t bytes[kFieldValueRoom] = {};
    std::memcpy(bytes, text.data(), text.size());
    Cursor.PutField(field, Record.data(), bytes);
  }
  void PutDouble(std::uint16_t field, double value) {
    std::uint8_t bytes[kFieldValueRoom] = {};
    std::memcpy(bytes, &value, sizeof value);
    Cursor.PutField(field, Record.data(), bytes);
  }
  std::int32_t IntOf(std::uint16_t field) {
    std::uint8_t bytes[kFieldValueRoom] = {};
    bool blank = true;
    Cursor.GetField(field, Record.data(), blank, bytes);
    return filebytes::GetI32(bytes);
  }
  std::size_t TextBytesOf(std::uint16_t field) {
    std::uint8_t bytes[kFieldValueRoom] = {};
    bool blank = true;
    Cursor.GetField(field, Record.data(), blank, bytes);
    return std::strlen(reinterpret_cast<const char*>(bytes));
  }
  double DoubleOf(std::uint16_t field) {
    std::uint8_t bytes[kFieldValueRoom] = {};
    bool blank = true;
    Cursor.GetField(field, Record.data(), blank, bytes);
    double value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
  // The whole memo of the record buffer, through an open BLOB freed after.
  std::size_t MemoBytes() {
    std::int32_t size = -1;
    Check(Cursor.OpenBlob(fMemo, Record.data(), false, false, false, kBlobOpenRead, size), "open memo");
    std::int32_t copied = 0;
    if (size > 0) {
      Memo.resize(static_cast<std::size_t>(size));
      Check(Cursor.GetBlob(fMemo, Record.data(), false, 0, size, Memo.data(), copied), "read memo");
    }
    Check(Cursor.FreeBlob(fMemo, Record.data(), false, false), "free memo");
    return static_cast<std::size_t>(copied);
  }
  void WriteMemo(const std::string& memo) {
    std::int32_t size = -1;
    Check(Cursor.OpenBlob(fMemo, Record.data(), false, false, true, kBlobOpenWrite, size), "open memo");
    Check(Cursor.PutBlob(fMemo, Record.data(), false, 0, static_cast<std::int32_t>(memo.size()), memo.data()),
          "write memo");
  }
  // Every value of the record buffer counted, the memo read whole.
  void CountRecord(TOpCount& count) {
    const std::size_t text = TextBytesOf(fName) + TextBytesOf(fReading) + MemoBytes();
    (void)DoubleOf(fFee);
    count.Add(IntOf(fId), IntOf(fVisit), text);
  }
  // A record buffer holding the search value of an integer (or date) field.
  void SearchValue(std::uint16_t field, std::int32_t value) {
    Cursor.ClearRecordBuffer(Record.data());
    PutInt(field, value);
  }
  static void Check(std::uint16_t code, const char* what) {
    if (code != 0) throw std::runtime_error(std::string(what) + ": engine code " + std::to_string(code));
  }

  TDataCursor Cursor;
  std::vector<std::uint8_t> Record;
  std::vector<std::uint8_t> Memo;
};

// Everything a change left in the caches goes to the files (an exclusive
// cursor writes only when the caches need room; a shared one has written it all).
void WriteOut(TDataCursor& cursor) {
  if (cursor.IsExclusive()) cursor.FlushBuffers(true, false, true, true, true);
}

template <class Work>
double Timed(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void RunKiri(const std::string& folder, std::int32_t n, const TKiriOptions& options, const TReporter& report) {
  StartEngine();
  {
    TDataSession session(false);
    if (options.CacheKiB > 0) {
      // A quarter for records, a quarter for the index pages (four indexes
      // hold keys: the three and the deleted-records index), half for BLOB blocks.
      const std::int32_t bytes = options.CacheKiB * 1024;
      session.SetRecordBufferSize(bytes / 4);
      session.SetIndexBufferSize(bytes / 4 / 4 * (kIndexCacheDivisor / kIndexPageSize));
      session.SetBlobBufferSize(bytes / 2);
    }
    auto& db = dynamic_cast<TDataDirectory&>(session.OpenDatabase("bench", Utf8ToCp932(folder), false));
    {
      TDataCursor creator(db);
      creator.SetTableName(kTable);
      creator.SetExclusive(true);
      TTableDefinition def = ClientDefinition();
      creator.CreateTable(def);
    }
    TClientCursor c(db, options.Exclusive);
    TOpCount count;

    double seconds = Timed([&] {
      for (std::int32_t id = 1; id <= n; ++id) {
        const TClientRow row = MakeRow(id, n);
        c.Cursor.InitRecordDefaults(c.Record.data());
        c.PutInt(fId, row.Id);
        c.PutText(fName, row.Name);
        c.PutText(fReading, row.Reading);
        c.PutInt(fVisit, row.Visit);
        c.PutDouble(fFee, row.Fee);
        c.WriteMemo(row.Memo);
        c.Cursor.AppendRecord(c.Record.data());
        count.Add(row.Id, row.Visit, row.Name.size() + row.Reading.size() + row.Memo.size());
      }
      WriteOut(c.Cursor);
    });
    report(opAppend, seconds, count);

    count = {};
    const std::int32_t lookups = std::min(kLookups, n);
    seconds = Timed([&] {
      for (std::int32_t k = 0; k < lookups; ++k) {
        c.SearchValue(fId, LookupKey(k, n));
        if (!c.Cursor.FindKey(false, c.Record.data(), nullptr, 0, false, 0)) throw std::runtime_error("key not found");
        TClientCursor::Check(c.Cursor.GetCurrentRecord(c.Record.data()), "read record");
        c.CountRecord(count);
      }
    });
    report(opLookup, seconds, count);

    count = {};
    seconds = Timed([&] {
      c.Cursor.SwitchToIndex(kByVisit);
      std::vector<std::uint8_t> low(c.Record.size());
      std::vector<std::uint8_t> high(c.Record.size());
      c.SearchValue(fVisit, kRangeFirstDay);
      low = c.Record;
      c.SearchValue(fVisit, kRangeLastDay);
      high = c.Record;
      c.Cursor.SetRange(false, low.data(), 0, high.data(), 0);
      c.Cursor.SetToBegin();
      while (c.Cursor.GetNextRecord(c.Record.data()) == 0) c.CountRecord(count);
      c.Cursor.ResetRange();
    });
    report(opRange, seconds, count);

    count = {};
    seconds = Timed([&] {
      c.Cursor.SwitchToIndex(kByReading);
      c.Cursor.SetToBegin();
      while (c.Cursor.GetNextRecord(c.Record.data()) == 0) c.CountRecord(count);
    });
    report(opWalk, seconds, count);

    count = {};
    seconds = Timed([&] {
      c.Cursor.SwitchToIndex(kPrimaryIndex);
      for (std::int32_t id = 10; id <= n; id += 10) {
        c.SearchValue(fId, id);
        if (!c.Cursor.FindKey(false, c.Record.data(), nullptr, 0, false, 0)) throw std::runtime_error("key not found");
        TClientCursor::Check(c.Cursor.GetCurrentRecord(c.Record.data()), "read record");
        const std::int32_t visit = c.IntOf(fVisit);
        c.Cursor.DeleteRecord(c.Record.data());
        count.Add(id, visit, 0);
      }
      WriteOut(c.Cursor);
    });
    if (c.Cursor.GetTableRecordCount() != n - n / 10) throw std::runtime_error("records left after the delete");
    report(opDelete, seconds, count);
  }
  StopEngine();
}

}  // namespace kiri::bench
