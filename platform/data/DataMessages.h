#pragma once
// The texts of the dataset framework's own errors, code page 932. "%s" marks
// where FormatMessage puts a name or value. Components of the engine raise their
// own texts; these are the framework's, used byte for byte where a component's
// behaviour quotes them (the field-not-found and open-dataset texts).

#include <string>

#include "platform/text/Cp932.h"

namespace kiri::msg {

// Datasets.
inline const std::string& DataSetOpen() { return "データセットが開かれているため, この操作は実行できません"_sj; }
inline const std::string& DataSetClosed() { return "データセットが閉じているため, この操作は実行できません"_sj; }
inline const std::string& DataSetEmpty() { return "データセットが空のため, この操作は実行できません"_sj; }
inline const std::string& DataSetReadOnly() { return "読み取り専用のデータセットは変更できません"_sj; }
inline const std::string& NotEditing() { return "データセットが編集モードでも挿入モードでもありません"_sj; }
inline const std::string& RecordNotFound() { return "レコードが見つかりません"_sj; }
inline const std::string& FieldNotFound() { return "項目 '%s' が見つかりません"_sj; }
inline const std::string& DuplicateFieldName() { return "項目名 '%s' が重複しています"_sj; }
inline const std::string& InvalidFieldSize() { return "項目 '%s' のサイズが正しくありません"_sj; }
inline const std::string& FieldRequired() { return "項目 '%s' には値が必要です"_sj; }
inline const std::string& FieldTypeMismatch() { return "項目 '%s' の型が定義と一致しません"_sj; }
inline const std::string& FieldSizeMismatch() { return "項目 '%s' のサイズが定義と一致しません"_sj; }
inline const std::string& FieldRangeError() { return "%s は項目 '%s' に使えない値です. 使える範囲は %s から %s です"_sj; }
inline const std::string& UnknownFieldType() { return "項目 '%s' の型はこのデータセットでは扱えません"_sj; }
inline const std::string& DataSetMissing() { return "項目 '%s' にデータセットがありません"_sj; }
inline const std::string& FieldNotBlob() { return "項目 '%s' は BLOB 項目ではありません"_sj; }
inline const std::string& NoBlobStream() { return "データセットに BLOB ストリームがありません"_sj; }
inline const std::string& NoBcdConversion() { return "項目 '%s' の BCD 値を変換できません"_sj; }
inline const std::string& DuplicateDefName() { return "定義の名前 '%s' が重複しています"_sj; }
inline const std::string& IndexNotFound() { return "インデックス '%s' が見つかりません"_sj; }
inline const std::string& NoIndexForFields() { return "項目 '%s' のインデックスがありません"_sj; }
inline const std::string& CircularDataLink() { return "データリンクが循環しています"_sj; }
inline const std::string& DataSourceChange() { return "データソースを変更できません"_sj; }

// Parameters.
inline const std::string& ParameterNotFound() { return "パラメータ '%s' が見つかりません"_sj; }
inline const std::string& ParamRangeError() { return "%s はパラメータ '%s' に使えない値です"_sj; }
inline const std::string& BcdParameter() { return "パラメータ '%s' の BCD 値は呼び出し側が変換します"_sj; }

// Components.
inline const std::string& InvalidComponentName() { return "'%s' はコンポーネント名として使えません"_sj; }
inline const std::string& DuplicateComponentName() { return "コンポーネント名 %s は既に使われています"_sj; }

}  // namespace kiri::msg
