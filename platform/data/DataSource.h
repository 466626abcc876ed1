#pragma once
// Data sources and data links: how controls and detail datasets follow a
// dataset. A dataset tells its data sources of every event (DataEvent); each
// source passes it to its links, which turn it into the calls below: the state
// changed (ActiveChanged, EditingChanged), the records moved or changed
// (DataSetChanged, DataSetScrolled, RecordChanged), pending values are wanted
// (UpdateData), pending changes are to be posted (CheckBrowseMode).
//
// A link may show several records at once (BufferCount, a grid's rows); the
// dataset keeps as many buffers as the largest link asks for, and the link
// keeps the index of its first record among them.

#include <functional>
#include <string>
#include <vector>

#include "platform/data/Component.h"
#include "platform/data/DataSet.h"

namespace kiri {

class TDataLink;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner);
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataSet_; }
  // EDatabaseError when that dataset follows this source (a loop of links).
  void SetDataSet(TDataSet* dataSet);
  // A disabled source tells its links nothing and reads as inactive.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // With AutoEdit, Edit puts a browsing dataset into the edit state.
  bool AutoEdit() const { return autoEdit_; }
  void SetAutoEdit(bool autoEdit) { autoEdit_ = autoEdit; }
  TDataSetState State() const { return state_; }
  void Edit();
  // Whether dataSet, or a master it follows, follows this source.
  bool IsLinkedTo(const TDataSet* dataSet) const;
  int LinkCount() const { return static_cast<int>(links_.size()); }

  void Notification(TComponent* component, TOperation operation) override;

  std::function<void(TDataSource&)> OnStateChange;
  // A field (given) or the record (nullptr) changed, or the dataset moved.
  std::function<void(TDataSource&, TField*)> OnDataChange;
  std::function<void(TDataSource&)> OnUpdateData;

 private:
  friend class TDataSet;
  friend class TDataLink;

  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);
  void DataEvent(TDataEvent event, TField* field, int info);
  void UpdateState();
  void SetState(TDataSetState state);
  int MaxBufferCount() const;
  void AdjustFirstRecords(int delta);

  TDataSet* dataSet_ = nullptr;
  std::vector<TDataLink*> links_;  // not owned
  TDataSetState state_ = dsInactive;
  bool enabled_ = true;
  bool autoEdit_ = true;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return source_ == nullptr ? nullptr : source_->DataSet(); }
  // The source's dataset is open (and the source enabled).
  bool Active() const { return active_; }
  // The dataset is in edit, insert or set-key, and the link is not read-only.
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly);

  // The dataset's current record among the link's records (0 .. RecordCount-1).
  int ActiveRecord() const;
  // Makes the link's record `index` the dataset's current buffer, for reading
  // its fields (a grid drawing its rows); the caller puts the old one back.
  void SetActiveRecord(int index);
  int BufferCount() const { return bufferCount_; }
  void SetBufferCount(int count);
  // Records the link shows: at most BufferCount.
  int RecordCount() const;

  // Puts the dataset into the edit state through the source (AutoEdit); true
  // when the link is then editing.
  bool Edit();
  // Asks the link to write its pending values (UpdateData).
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField*) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  // A field (given) or the whole record (nullptr) changed.
  virtual void RecordChanged(TField*) {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent event, TField* field, int info);
  void UpdateState();
  void SetActive(bool active);
  void SetEditing(bool editing);
  // Keeps the dataset's current record inside the link's records.
  void UpdateRange();

  TDataSource* source_ = nullptr;
  int firstRecord_ = 0;
  int bufferCount_ = 1;
  bool active_ = false;
  bool editing_ = false;
  bool readOnly_ = false;
  bool updating_ = false;
};

// A link through which a detail dataset follows its master.
class TDetailDataLink : public TDataLink {
 public:
  virtual TDataSet* GetDetailDataSet() const { return nullptr; }
};

// The link of a detail dataset that follows a master by fields: FieldNames
// (";"-separated) names the master's fields; OnMasterChange runs when the
// master moves to another record or one of those fields changes (not in the
// master's set-key state), OnMasterDisable when the link goes inactive or has
// no fields. Both only while the detail is open.
class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* detail) : detail_(detail) {}

  const std::string& FieldNames() const { return fieldNames_; }
  void SetFieldNames(const std::string& names);
  // The master's fields named by FieldNames, while the link is active.
  const std::vector<TField*>& Fields() const { return fields_; }
  TDataSet* GetDetailDataSet() const override { return detail_; }

  std::function<void(TMasterDataLink&)> OnMasterChange;
  std::function<void(TMasterDataLink&)> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  TDataSet* detail_;
  std::string fieldNames_;
  std::vector<TField*> fields_;
};

}  // namespace kiri
