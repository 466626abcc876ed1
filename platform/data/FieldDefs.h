#pragma once
// Field and index definitions: what a dataset's columns and indexes are, apart
// from the field objects that read them. A dataset fills its field definitions
// from its cursor; a table also creates a table from them.
//
// Both lists belong to a dataset (or to none, as a free-standing list). Changes
// made by the program tell the dataset (DefChanged); the dataset's own filling
// of the lists (Update) does not.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/FieldType.h"

namespace kiri {

class TComponent;
class TDataSet;
class TField;

enum TFieldAttribute : std::uint32_t {
  faHiddenCol = 1u << 0,  // an auxiliary column: no default field is made for it
  faReadonly = 1u << 1,
  faRequired = 1u << 2,
  faFixed = 1u << 3,
};
using TFieldAttributes = std::uint32_t;

// What the field and the index definition lists share: the definitions they
// own, in order, the dataset they belong to, and whether the dataset's own
// filling is up to date. Changes made by the program tell the dataset; the
// filling itself does not.
template <class TDef, class TList>
class TDefinitionList {
 public:
  explicit TDefinitionList(TDataSet* dataSet) : dataSet_(dataSet) {}
  TDefinitionList(const TDefinitionList&) = delete;
  TDefinitionList& operator=(const TDefinitionList&) = delete;

  TDataSet* DataSet() const { return dataSet_; }
  int Count() const { return static_cast<int>(items_.size()); }
  TDef& operator[](int index) const;
  // Position of the definition of that name (without regard to case); -1 when none.
  int IndexOf(const std::string& name) const;
  void Delete(int index);
  void Clear();
  // Copies the definitions of another list.
  void Assign(const TList& other);

  // Up to date: the definitions are those of the dataset's table or result.
  bool Updated() const { return updated_; }
  void SetUpdated(bool updated) { updated_ = updated; }

 protected:
  friend TDef;
  // When not up to date: the dataset fills the list with its member `fill`.
  void UpdateWith(void (TDataSet::*fill)());
  void Changed();
  TDef& Append(std::unique_ptr<TDef> def);

  std::vector<std::unique_ptr<TDef>> items_;

 private:
  TDataSet* dataSet_;
  bool updated_ = false;
  bool internalUpdate_ = false;
};

class TFieldDefs;

class TFieldDef {
 public:
  const std::string& Name() const { return name_; }
  // EDatabaseError when another definition of the list has the name (without regard to case).
  void SetName(const std::string& name);
  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType type) { dataType_ = type; Changed(); }
  // Length of strings and byte fields, decimals of BCD fields; 0 otherwise.
  int Size() const { return size_; }
  void SetSize(int size) { size_ = size; Changed(); }
  int Precision() const { return precision_; }
  void SetPrecision(int precision) { precision_ = precision; Changed(); }
  // The column number in the dataset's records.
  int FieldNo() const { return fieldNo_; }
  void SetFieldNo(int fieldNo) { fieldNo_ = fieldNo; }
  bool Required() const { return (attributes_ & faRequired) != 0; }
  void SetRequired(bool required);
  TFieldAttributes Attributes() const { return attributes_; }
  void SetAttributes(TFieldAttributes attributes) { attributes_ = attributes; Changed(); }
  bool InternalCalcField() const { return internalCalcField_; }
  void SetInternalCalcField(bool value) { internalCalcField_ = value; }
  int Index() const;

  // A field object for this definition, joined to the list's dataset; nullptr
  // for a type that no field class serves. See MakeField for who owns it.
  TField* CreateField(TComponent* owner) const;

 private:
  friend class TFieldDefs;
  friend class TDefinitionList<TFieldDef, TFieldDefs>;
  TFieldDef(TFieldDefs* owner, int fieldNo) : owner_(owner), fieldNo_(fieldNo) {}
  void Changed() const;

  TFieldDefs* owner_;
  std::string name_;
  TFieldType dataType_ = ftUnknown;
  int size_ = 0;
  int precision_ = 0;
  int fieldNo_;
  TFieldAttributes attributes_ = 0;
  bool internalCalcField_ = false;
};

class TFieldDefs : public TDefinitionList<TFieldDef, TFieldDefs> {
 public:
  explicit TFieldDefs(TDataSet* dataSet) : TDefinitionList(dataSet) {}

  // A new definition at the end, numbered by its position (1 for the first).
  // EDatabaseError for a name that is already there.
  TFieldDef& Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
  TFieldDef& AddFieldDef();
  // EDatabaseError "項目 '%s' が見つかりません" when none.
  TFieldDef& Find(const std::string& name) const;
  // When not up to date: the dataset fills the list (TDataSet::InitFieldDefs).
  void Update();
};

enum TIndexOption : std::uint32_t {
  ixPrimary = 1u << 0,
  ixUnique = 1u << 1,
  ixDescending = 1u << 2,
  ixCaseInsensitive = 1u << 3,
  ixExpression = 1u << 4,
  ixNonMaintained = 1u << 5,
};
using TIndexOptions = std::uint32_t;

class TIndexDefs;

class TIndexDef {
 public:
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name);
  // The key fields' names joined by ";".
  const std::string& Fields() const { return fields_; }
  void SetFields(const std::string& fields) { fields_ = fields; Changed(); }
  TIndexOptions Options() const { return options_; }
  void SetOptions(TIndexOptions options) { options_ = options; Changed(); }
  const std::string& Expression() const { return expression_; }
  void SetExpression(const std::string& expression) { expression_ = expression; Changed(); }
  int Index() const;

 private:
  friend class TIndexDefs;
  friend class TDefinitionList<TIndexDef, TIndexDefs>;
  explicit TIndexDef(TIndexDefs* owner) : owner_(owner) {}
  void Changed() const;

  TIndexDefs* owner_;
  std::string name_;
  std::string fields_;
  TIndexOptions options_ = 0;
  std::string expression_;
};

class TIndexDefs : public TDefinitionList<TIndexDef, TIndexDefs> {
 public:
  explicit TIndexDefs(TDataSet* dataSet) : TDefinitionList(dataSet) {}

  // EDatabaseError for a name that is already there.
  TIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options);
  TIndexDef& AddIndexDef();
  // EDatabaseError "インデックス '%s' が見つかりません" when none.
  TIndexDef& Find(const std::string& name) const;
  // The index for a field list: first one whose fields equal the list, then one
  // whose fields begin with it (the list followed by ";" or the end); names
  // compare without regard to case. Expression indexes never serve; with
  // caseInsensitive only case-insensitive indexes do. nullptr when none.
  TIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive) const;
  // The same; EDatabaseError when none.
  TIndexDef& FindIndexForFields(const std::string& fields) const;
  // When not up to date: the dataset fills the list (TDataSet::UpdateIndexDefs).
  void Update();
};

}  // namespace kiri
