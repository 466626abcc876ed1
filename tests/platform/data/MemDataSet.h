#pragma once
// A test double of a dataset component: rows kept in memory, served through the
// framework exactly as the engine's components serve theirs. Its record buffer
// is laid out like theirs:
//
//   per column  one has-value byte, then the native value (BLOB columns: none)
//   calculated  per calculated field at its offset: has-value byte, value
//   record info record number (32-bit, -1 for a new record), bookmark flag (8-bit)
//   bookmark    the row's id (32-bit)
//
// BLOB values being edited live beside the record buffer that holds the record
// (as an engine cursor keeps its open BLOBs) until the record is posted or
// cancelled. A cursor position stands on a row or in the gap before one.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/data/DataSet.h"
#include "platform/data/DataSource.h"
#include "platform/data/Stream.h"

namespace kiri {
// Variants in test messages: their kind and text.
inline void PrintTo(const TVariant& v, std::ostream* os) {
  static const char* const kinds[] = {"Empty", "Null", "Boolean", "Integer", "Float",
                                      "Currency", "DateTime", "String", "Array"};
  *os << kinds[static_cast<int>(v.GetKind())];
  if (v.IsArray()) {
    *os << "[";
    for (const TVariant& item : v.ArrayItems()) {
      PrintTo(item, os);
      *os << " ";
    }
    *os << "]";
  } else if (!v.IsNullOrEmpty()) {
    *os << "(" << v.AsString() << ")";
  }
}
}  // namespace kiri

namespace kiri::test {

struct MemColumn {
  std::string name;
  TFieldType type;
  int size = 0;
  bool required = false;
  bool hidden = false;
};

class TMemDataSet : public TDataSet {
 public:
  TMemDataSet(TComponent* owner, std::vector<MemColumn> columns);
  ~TMemDataSet() override;

  // A stored row, from one value per column (Null or empty: no value).
  void AddRow(const std::vector<TVariant>& values);
  int RowCount() const { return static_cast<int>(rows_.size()); }
  // A stored row's value, decoded (Null for none); BLOB columns give their bytes.
  TVariant Stored(int row, const std::string& column) const;

  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  // Shows only the rows for which keep answers true (nullptr: all); the cursor
  // goes before the first of them.
  void SetRowFilter(std::function<bool(const TMemDataSet&, int row)> keep);
  // Counts of the Internal... calls, for tests that check what the framework asked for.
  int postCount = 0, deleteCount = 0, cancelCount = 0, editCount = 0;
  // Makes the next InternalPost fail with this error (once).
  std::string failNextPost;

  void SetRecNo(int recNo) override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;
  void CloseBlob(TField& field) override;

 protected:
  bool IsCursorOpen() const override { return open_; }
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  int GetRecordSize() const override { return recordSize_; }
  void GetBookmarkData(TRecordBuffer buffer, void* data) const override;
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const void* bookmark) override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InitRecord(TRecordBuffer buffer) override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalEdit() override;
  void InternalCancel() override;
  bool GetFieldData(const TField& field, void* buffer) override;
  void SetFieldData(TField& field, const void* buffer) override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  bool GetCanModify() const override { return !readOnly_; }
  int GetRecNo() const override;
  int GetRecordCount() const override;

  // The buffer that field access uses in the current state.
  TRecordBuffer GetActiveRecordBuffer() const;

 private:
  friend class TMemBlobStream;
  struct Row {
    int id;
    std::vector<std::uint8_t> record;
    std::map<int, std::string> blobs;  // by column
  };
  int NativeSize(const MemColumn& c) const;
  int ColumnOf(const TField& field) const { return field.FieldNo() - 1; }
  bool IsBlobColumn(int col) const;
  void EncodeValue(std::uint8_t* record, int col, const TVariant& value) const;
  void Rebuild();
  const Row* RowOfBuffer(TRecordBuffer buffer) const;
  std::int32_t RecNoOf(TRecordBuffer buffer) const;
  void SetRecNoOf(TRecordBuffer buffer, std::int32_t recNo) const;
  // The BLOB open in the record buffer; for writing it is opened with the
  // stored value when it is not yet. nullptr: not open, and not for writing.
  std::string* OpenBlob(TRecordBuffer buffer, int col, bool forWriting);
  std::string StoredBlob(TRecordBuffer buffer, int col) const;

  std::vector<MemColumn> columns_;
  std::vector<int> offsets_;
  int recordSize_ = 0;
  int bufferSize_ = 0;
  std::vector<Row> rows_;
  std::vector<int> visible_;  // indexes into rows_, in order
  std::function<bool(const TMemDataSet&, int)> keep_;
  int nextId_ = 1;
  int pos_ = -1;           // -1 before the first row, visible_.size() after the last
  bool onRow_ = false;     // false: in the gap before row pos_
  bool open_ = false;
  bool readOnly_ = false;
  std::vector<std::uint8_t> oldValues_;
  std::map<TRecordBuffer, std::map<int, std::string>> openBlobs_;
};

// A detail over a master: shows the rows whose `detailColumn` equals the
// master's field `masterField`, and gives new rows that value.
class TMemDetail : public TMemDataSet {
 public:
  TMemDetail(TComponent* owner, std::vector<MemColumn> columns, std::string detailColumn);
  ~TMemDetail() override;
  // EDatabaseError "Circular data links are not allowed." for a source linked to this one.
  void SetMasterSource(TDataSource* source);
  void SetMasterFields(const std::string& names) { link_.SetFieldNames(names); }
  TDataSource* GetDataSource() const override { return link_.DataSource(); }
  TMasterDataLink& Link() { return link_; }
  int masterChanges = 0, masterDisables = 0;

 protected:
  void InternalOpen() override;
  void DoOnNewRecord() override;

 private:
  void ApplyMaster();
  TMasterDataLink link_;
  std::string detailColumn_;
};

// A link that records what it hears.
class TRecordingLink : public TDataLink {
 public:
  std::vector<std::string> heard;

 protected:
  void ActiveChanged() override { heard.push_back(Active() ? "active" : "inactive"); }
  void EditingChanged() override { heard.push_back(Editing() ? "editing" : "not editing"); }
  void DataSetChanged() override { heard.push_back("changed"); }
  void DataSetScrolled(int distance) override { heard.push_back("scrolled " + std::to_string(distance)); }
  void RecordChanged(TField* field) override { heard.push_back(field ? "field " + field->FieldName() : "record"); }
  void CheckBrowseMode() override { heard.push_back("check"); }
  void UpdateData() override { heard.push_back("update"); }
};

}  // namespace kiri::test
