// The SQL parser: INSERT, UPDATE and DELETE.

#include <memory>

#include "db/sql/SqlParser.h"
#include "db/support/Names.h"

namespace kiri::sql {

// The target table is added before anything else is read, so it is the first source of the part.
// What follows is an optional correlation name, an optional column list, and then either VALUES or
// a source query. UpdateFields takes the columns and UpdateValues the values, both in the order
// written.
void TSqlParser::Insert() {
  q_.RequestLive = 1;
  Expect("INTO", TSqlMessage::IntoKeyword);
  if (!IsName()) FailFound(TSqlMessage::TableAfterIntoClause);
  TSourceTable* target = q_.AddSourceTable(false);
  if (Accept("MEMORY")) target->InMemory = 1;
  target->SetTableName(TableNameParts(TSqlMessage::TableAfterIntoKeyword));
  // VALUES and SELECT are name tokens too, so both must be ruled out here or they would be taken
  // as the correlation name. A quoted "values" is not a keyword and does become one.
  if (IsName() && !Keyword("VALUES") && !Keyword("SELECT")) {
    target->SetCorrelationName(Text());
    Next();
  }
  q_.CheckCorrelationName(target->CorrelationName, target);

  // "(" followed by SELECT starts a source query (with every column as target),
  // not a column list.
  if (Is('(') && !NextTokenIsSelect()) {
    Next();
    do {
      TUpdateField* field = q_.UpdateFields.emplace_back(std::make_unique<TUpdateField>(&q_)).get();
      // Taken before parsing, because Expression moves past the token whose kind
      // TakeStringAsColumn needs.
      std::uint8_t first = p_.TokenKind();
      p_.MarkExpressionStart();
      field->Expression = Expression(TLevel::Full, 0, "table column", TSqlMessage::TableColumnEmpty);
      TakeStringAsColumn(field->Expression, first);
      field->ExpressionText = ModelText(p_.GetMarkedText());
      field->TableName = ModelText(field->Expression->CorrelationName);
      field->ColumnName = ModelText(field->Expression->ColumnName);
    } while (Accept(','));
    if (!Is(')')) FailFound(TSqlMessage::RightParenAfterColumns);
    Next();
  } else {
    // Without a column list a single entry "*" stands for the whole row. It has no Expression,
    // unlike the entries of a written list.
    q_.UpdateFields.emplace_back(std::make_unique<TUpdateField>(&q_))->ColumnName = "*";
  }

  if (Accept("VALUES")) {
    if (!Is('(')) FailFound(TSqlMessage::LeftParenAfterValues);
    Next();
    do {
      TUpdateValue* value = q_.UpdateValues.emplace_back(std::make_unique<TUpdateValue>(&q_)).get();
      p_.MarkExpressionStart();
      value->Expression = Expression(TLevel::Full, poParameters, "value expression", TSqlMessage::ValueEmpty);
      value->ExpressionText = ModelText(p_.GetMarkedText());
    } while (Accept(','));
    if (!Is(')')) FailFound(TSqlMessage::RightParenAfterValues);
    Next();
  } else {
    // Written in parentheses, the source query takes its closing one too.
    if (!Keyword("SELECT") && !(Is('(') && NextTokenIsSelect())) FailFound(TSqlMessage::ValuesOrSelect);
    // The source query is a part of its own, handed to the statement before it is parsed, so that
    // it has an owner even when parsing fails. NOAUTOINC and COMMIT after it are read here and
    // belong to the INSERT.
    q_.InsertFromSelect = 1;
    auto source = std::make_unique<TDataQuery>(&st_);
    source->RequestLive = 1;
    q_.InsertSource = st_.AddPart(std::move(source));
    q_.InsertSource->Parse(true, nullptr, nullptr);
  }
  if (Accept("NOAUTOINC")) q_.NoAutoInc = 1;
  CommitOptions();
  EndOfStatement();
}

// Each assignment appends one entry to UpdateFields and one to UpdateValues, so equal indexes
// belong together: SET a = 1, b = 2 gives fields a, b and values 1, 2. The target must be added
// first, as UpdateFrom looks for it at the front of SourceTables.
void TSqlParser::Update() {
  q_.RequestLive = 1;
  if (!IsName()) FailFound(TSqlMessage::TableName);
  TSourceTable* target = q_.AddSourceTable(false);
  if (Accept("MEMORY")) target->InMemory = 1;
  target->SetTableName(TableNameParts(TSqlMessage::TableName));
  // After AS the next name is taken whatever it is, so in UPDATE t AS SET SET a = 1 the first SET
  // is the correlation name. Without AS, SET ends the target.
  if (Accept("AS")) {
    if (!IsName()) FailFound(TSqlMessage::SymbolAfterAs);
    target->SetCorrelationName(Text());
    Next();
  } else if (IsName() && !Keyword("SET")) {
    target->SetCorrelationName(Text());
    Next();
  }
  q_.CheckCorrelationName(target->CorrelationName, target);
  Expect("SET", TSqlMessage::SetKeyword);
  do {
    TUpdateField* field = q_.UpdateFields.emplace_back(std::make_unique<TUpdateField>(&q_)).get();
    std::uint8_t first = p_.TokenKind();
    p_.MarkExpressionStart();
    // A primary, so that "=" ends the column.
    field->Expression = Expression(TLevel::Primary, 0, "table column", TSqlMessage::TableColumnEmpty);
    TakeStringAsColumn(field->Expression, first);
    field->ExpressionText = ModelText(p_.GetMarkedText());
    field->TableName = ModelText(field->Expression->CorrelationName);
    field->ColumnName = ModelText(field->Expression->ColumnName);
    if (!Is('=')) FailFound(TSqlMessage::AssignmentOperator);
    Next();
    TUpdateValue* value = q_.UpdateValues.emplace_back(std::make_unique<TUpdateValue>(&q_)).get();
    p_.MarkExpressionStart();
    value->Expression = Expression(TLevel::Full, poParameters, "value expression", TSqlMessage::ValueEmpty);
    value->ExpressionText = ModelText(p_.GetMarkedText());
  } while (Accept(','));
  if (Accept("FROM")) UpdateFrom();
  Where();
  if (Accept("NOAUTOINC")) q_.NoAutoInc = 1;
  CommitOptions();
  if (Accept("NOJOINOPTIMIZE")) q_.NoJoinOptimize = 1;
  EndOfStatement();
}

// The first FROM source names the target again (creating no source); the
// others are sources of their own.
void TSqlParser::UpdateFrom() {
  TSourceTable* target = q_.SourceTables.front().get();
  while (Accept('(')) ++joinParentheses_;
  // MEMORY here is refused unless the target was written with it. A target that has it need not
  // repeat the word.
  bool memory = Accept("MEMORY");
  std::string name = TableNameParts(TSqlMessage::TableAfterFrom);
  if (memory && !target->InMemory) Fail(TSqlMessage::UpdateFirstSource);
  if (!SameName(ExtractBareFileName(ConvertSlashesToBackslashes(name), ".DAT"), target->TableName))
    Fail(TSqlMessage::UpdateFirstSource);
  bool named = false;
  if (Accept("AS")) {
    if (!IsName()) FailFound(TSqlMessage::SymbolAfterAs);
    named = true;
  } else if (IsName() && !IsCorrelationStopWord(TSourceList::Update)) {
    named = true;
  }
  // Both branches above leave the name as the current token, so one comparison and one Next serve
  // them both.
  if (named) {
    if (!SameName(Text(), target->CorrelationName)) Fail(TSqlMessage::UpdateFirstSource);
    Next();
  }
  q_.CheckCorrelationName(target->CorrelationName, target);
  Joins();
  while (Accept(',')) {
    q_.MultipleSources = 1;
    Source(TSourceList::Update);
  }
}

// Unlike in UPDATE, the first source goes through Source like the others, so it may have
// parentheses and joins of its own.
void TSqlParser::Delete() {
  q_.RequestLive = 1;
  Expect("FROM", TSqlMessage::FromKeyword);
  Source(TSourceList::Delete);
  while (Accept(',')) {
    q_.MultipleSources = 1;
    Source(TSourceList::Delete);
  }
  Where();
  CommitOptions();
  if (Accept("NOJOINOPTIMIZE")) q_.NoJoinOptimize = 1;
  EndOfStatement();
}

// Consumes nothing when COMMIT is absent. COMMIT INTERVAL 100 FLUSH sets the interval to 100 and
// both flags, COMMIT FLUSH leaves CommitIntervalGiven alone, and COMMIT with neither word fails.
void TSqlParser::CommitOptions() {
  if (!Accept("COMMIT")) return;
  if (Accept("INTERVAL")) {
    if (!IsInteger()) FailFound(TSqlMessage::IntegerAfterInterval);
    q_.CommitInterval = TakeInteger("COMMIT INTERVAL clause");
    q_.CommitIntervalGiven = 1;
    if (Accept("FLUSH")) q_.CommitFlush = 1;
  } else if (Accept("FLUSH")) {
    q_.CommitFlush = 1;
  } else {
    FailFound(TSqlMessage::CommitOptions);
  }
}

}  // namespace kiri::sql
