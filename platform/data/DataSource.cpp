/*
 * Relays a data set's events and state to the links of the controls and detail data sets that show
 * it. A source takes its state from its data set, or is inactive while disabled, and each link
 * derives its active and editing flags from the source's state. Events run from the data set
 * through the source to its links, and then to the source's own handlers. A link shows a window of
 * bufferCount_ records, starting at firstRecord_ in the data set's buffer list, and moves it to
 * keep the active record inside. A master link turns these calls into change or disable events for
 * a detail data set.
 */
#include "platform/data/DataSource.h"

#include <algorithm>
#include <set>

#include "platform/data/DataMessages.h"

namespace kiri {

namespace {

bool IsEditState(TDataSetState s) { return s == dsEdit || s == dsInsert || s == dsSetKey; }

// Compares pointers without following them, so item may already have been destroyed.
template <typename T>
bool Contains(const std::vector<T*>& list, const T* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// ---- TDataSource ----------------------------------------------------------------

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  Destroying();
  // The handlers go before the data set does, because SetDataSet(nullptr) drops the state to
  // inactive and would otherwise call them on a source being torn down.
  OnStateChange = nullptr;
  OnDataChange = nullptr;
  SetDataSet(nullptr);
  while (!links_.empty()) RemoveDataLink(links_.back());
  NotifyDestruction();
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  // Checked before anything is changed, so a refused data set leaves the present connection
  // intact.
  if (dataSet != nullptr && IsLinkedTo(dataSet)) DatabaseError(msg::CircularDataLink());
  if (dataSet_ != nullptr) {
    RemoveFreeNotification(dataSet_);
    dataSet_->RemoveDataSource(this);
  }
  dataSet_ = dataSet;
  if (dataSet_ != nullptr) {
    FreeNotification(dataSet_);
    dataSet_->AddDataSource(this);
  }
  UpdateState();
}

void TDataSource::SetEnabled(bool enabled) {
  enabled_ = enabled;
  UpdateState();
}

void TDataSource::Edit() {
  if (autoEdit_ && state_ == dsBrowse && dataSet_ != nullptr) dataSet_->Edit();
}

bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
  // Climbs from the data set to its master source, then to that source's data set, and so on. The
  // set of visited data sets ends the walk on a ring that does not pass through this source.
  std::set<const TDataSet*> seen;
  while (dataSet != nullptr && seen.insert(dataSet).second) {
    const TDataSource* source = dataSet->GetDataSource();
    if (source == nullptr) return false;
    if (source == this) return true;
    dataSet = source->DataSet();
  }
  return false;
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component != nullptr && component == dataSet_) {
    dataSet_->RemoveDataSource(this);
    // Cleared before UpdateState, which then yields dsInactive without asking the departing data
    // set for its state.
    dataSet_ = nullptr;
    UpdateState();
  }
}

void TDataSource::AddDataLink(TDataLink* link) {
  links_.push_back(link);
  link->source_ = this;
  // The link is already in links_, so its buffer count is included; the buffers are sized before
  // UpdateState activates the link and places its window.
  if (dataSet_ != nullptr) dataSet_->UpdateBufferCount();
  link->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  link->source_ = nullptr;
  link->UpdateState();
  if (dataSet_ != nullptr) dataSet_->UpdateBufferCount();
}

void TDataSource::DataEvent(TDataEvent event, TField* field, int info) {
  // Handled ahead of the inactive test, since this event is how a source learns that its data set
  // has opened.
  if (event == TDataEvent::deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == dsInactive) return;
  // Links may come or go while they are being told. The copy keeps the loop valid, and Contains
  // skips a link removed meanwhile; one added during the loop misses this event.
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links)
    if (Contains(links_, link)) link->DataEvent(event, field, info);
  switch (event) {
    case TDataEvent::deFieldChange:
      if (OnDataChange) OnDataChange(*this, field);
      break;
    case TDataEvent::deRecordChange:
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case TDataEvent::deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

void TDataSource::UpdateState() {
  SetState(enabled_ && dataSet_ != nullptr ? dataSet_->State() : dsInactive);
}

void TDataSource::SetState(TDataSetState state) {
  if (state == state_) return;
  const TDataSetState prior = state_;
  // Set before the links are told, because they read it back through State().
  state_ = state;
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links)
    if (Contains(links_, link)) link->UpdateState();
  if (HasState(csDestroying)) return;
  if (OnStateChange) OnStateChange(*this);
  // Leaving inactive also counts as a data change: there is now a record to show.
  if (prior == dsInactive && OnDataChange) OnDataChange(*this, nullptr);
}

int TDataSource::MaxBufferCount() const {
  int count = 1;
  for (const TDataLink* link : links_) count = std::max(count, link->BufferCount());
  return count;
}

void TDataSource::AdjustFirstRecords(int delta) {
  if (delta == 0) return;
  for (TDataLink* link : links_)
    if (link->Active()) link->firstRecord_ = std::max(0, link->firstRecord_ + delta);
}

// ---- TDataLink ----------------------------------------------------------------------

TDataLink::~TDataLink() {
  if (source_ != nullptr) {
    TDataSource* source = source_;
    // Unlinks directly instead of through RemoveDataLink, whose UpdateState would call
    // ActiveChanged and EditingChanged when the derived part is already gone.
    source->links_.erase(std::remove(source->links_.begin(), source->links_.end(), this), source->links_.end());
    source_ = nullptr;
    if (source->DataSet() != nullptr) source->DataSet()->UpdateBufferCount();
  }
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  if (source_ != nullptr) source_->RemoveDataLink(this);
  if (source != nullptr) source->AddDataLink(this);
}

void TDataLink::SetReadOnly(bool readOnly) {
  if (readOnly == readOnly_) return;
  readOnly_ = readOnly;
  UpdateState();
}

int TDataLink::ActiveRecord() const {
  if (!active_ || source_->State() == dsSetKey) return 0;
  return source_->DataSet()->activeRecord_ - firstRecord_;
}

void TDataLink::SetActiveRecord(int index) {
  if (!active_ || source_->State() == dsSetKey) return;
  TDataSet* ds = source_->DataSet();
  const int target = index + firstRecord_;
  // The limit is at least 1, so index 0 of the window stays valid on an empty data set. This moves
  // neither the cursor nor the window and sends no event.
  if (target >= 0 && target < std::max(1, ds->recordCount_)) ds->activeRecord_ = target;
}

void TDataLink::SetBufferCount(int count) {
  if (count < 1) count = 1;
  if (count == bufferCount_) return;
  bufferCount_ = count;
  if (active_) UpdateRange();
  if (source_ != nullptr && source_->DataSet() != nullptr) source_->DataSet()->UpdateBufferCount();
}

int TDataLink::RecordCount() const {
  if (!active_) return 0;
  const int n = source_->DataSet()->recordCount_ - firstRecord_;
  // With 10 buffered records, firstRecord_ 8 and room for 5, the link shows 2.
  return std::clamp(n, 0, bufferCount_);
}

bool TDataLink::Edit() {
  if (!readOnly_ && source_ != nullptr) source_->Edit();
  // Reports the outcome, not the request: editing_ stays false if the data set did not enter an
  // edit state.
  return editing_;
}

void TDataLink::UpdateRecord() {
  // While set, DataEvent holds back RecordChanged, so a control writing its value is not told to
  // reload halfway. It must be reset on an exception too, or the link would stay deaf to record
  // changes.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::DataEvent(TDataEvent event, TField* field, int info) {
  if (event == TDataEvent::deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
      if (!updating_) RecordChanged(field);
      break;
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange: {
      int distance = 0;
      if (source_->State() != dsSetKey) {
        const int active = source_->DataSet()->activeRecord_;
        // First follows the records by the buffer shift, then moves just far enough to reach the
        // active one. With 5 rows, firstRecord_ 0, info -1 and active 4, first is -1 and last 3,
        // so distance is 1 and the window starts at 0 again: the view scrolled one record though
        // its index did not change.
        const int first = firstRecord_ + info;
        const int last = first + bufferCount_ - 1;
        if (active > last)
          distance = active - last;
        else if (active < first)
          distance = active - first;
        firstRecord_ = first + distance;
        UpdateRange();
      }
      if (event == TDataEvent::deDataSetChange)
        DataSetChanged();
      else if (event == TDataEvent::deDataSetScroll)
        DataSetScrolled(distance);
      else
        LayoutChanged();
      break;
    }
    case TDataEvent::deUpdateRecord:
      UpdateRecord();
      break;
    case TDataEvent::deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case TDataEvent::deFocusControl:
      FocusControl(field);
      break;
    default:
      break;
  }
}

void TDataLink::UpdateState() {
  // An active link therefore has a source with a data set, which the other methods rely on when
  // they test just active_.
  SetActive(source_ != nullptr && source_->State() != dsInactive);
  SetEditing(source_ != nullptr && IsEditState(source_->State()) && !readOnly_);
}

void TDataLink::SetActive(bool active) {
  if (active == active_) return;
  active_ = active;
  // The window is placed before ActiveChanged, so overrides see valid indexes.
  if (active)
    UpdateRange();
  else
    firstRecord_ = 0;
  ActiveChanged();
}

void TDataLink::SetEditing(bool editing) {
  if (editing == editing_) return;
  editing_ = editing;
  EditingChanged();
}

void TDataLink::UpdateRange() {
  const TDataSet* ds = source_->DataSet();
  const int active = ds->activeRecord_;
  // The lowest start that still shows the active record; high avoids empty rows at the end where
  // possible. With active 7, 5 rows and 10 records the range is 3 to 5, so a start of 0 becomes 3.
  // If active equals the record count, high can fall below low, and clamp needs ordered bounds.
  const int low = std::max(0, active - bufferCount_ + 1);
  const int high = std::max(0, std::min(active, ds->recordCount_ - bufferCount_));
  firstRecord_ = std::clamp(firstRecord_, low, std::max(low, high));
}

// ---- TMasterDataLink ---------------------------------------------------------------------

void TMasterDataLink::SetFieldNames(const std::string& names) {
  if (names == fieldNames_) return;
  fieldNames_ = names;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  // The pointers belong to the master's fields, so they are dropped on closing and looked up again
  // by name on opening.
  fields_.clear();
  if (Active()) {
    try {
      fields_ = DataSet()->GetFieldList(fieldNames_);
    } catch (...) {
      fields_.clear();
      throw;
    }
  }
  if (detail_ == nullptr || !detail_->Active() || detail_->HasState(csDestroying)) return;
  // An open master without link fields is treated like a closed one: the detail gets
  // OnMasterDisable.
  if (Active() && !fields_.empty()) {
    if (OnMasterChange) OnMasterChange(*this);
  } else if (OnMasterDisable) {
    OnMasterDisable(*this);
  }
}

void TMasterDataLink::CheckBrowseMode() {
  // Lets the detail post or cancel its pending record before the master moves away.
  if (detail_ != nullptr && detail_->Active()) detail_->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
  if (DataSource()->State() == dsSetKey || detail_ == nullptr || !detail_->Active() || fields_.empty()) return;
  // A null field means the whole record changed, which passes; a change to a field outside the
  // link fields leaves the detail alone.
  if (field != nullptr && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  if (OnMasterChange) OnMasterChange(*this);
}

}  // namespace kiri
