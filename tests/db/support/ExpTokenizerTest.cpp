/*
 * Drives TExpressionParser as a bare tokenizer: SetText hands over a text, NextToken is pulled
 * until it gives tkEnd, and the kind and text of the tokens are compared with written-out lists.
 * The fixture shares one parser within a test, so a further SetText must start cleanly on the same
 * object. Error tests take the same path but catch the engine exception and compare the text it
 * carries. Two-byte strings are built with the _sj suffix, because their second byte can equal an
 * ASCII delimiter.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "db/support/EngineError.h"
#include "db/support/ExpParser.h"
#include "platform/text/Cp932.h"

namespace kiri {
namespace {

// The kind is a plain int because a one-character token has its own character code as kind, such
// as '!' or 255, while names, strings and numbers have the small codes 1 to 7.
struct Token {
  int kind;
  std::string text;
  bool operator==(const Token& o) const { return kind == o.kind && text == o.text; }
};

// GoogleTest prints the tokens of a failed comparison through this operator; it has to stay in the
// namespace of Token to be found.
std::ostream& operator<<(std::ostream& os, const Token& t) { return os << "{" << t.kind << ", '" << t.text << "'}"; }

class ExpTokenizer : public ::testing::Test {
 protected:
  ExpTokenizer() {
    // ErrorOf expects these values back: code and table in fields of the exception, the context
    // text as the end of the message.
    parser.ErrorCode = KIRI_INVALIDFILTER;
    parser.ErrorTable = "orders";
    parser.ContextText = "filter expression";
  }
  // Every token of the text up to the end (the end token not included).
  std::vector<Token> Tokens(std::string_view text) {
    parser.SetText(text);
    std::vector<Token> out;
    while (parser.NextToken() != tkEnd) out.push_back({parser.TokenKind(), parser.GetTokenText()});
    return out;
  }
  // The message of the error the text raises.
  std::string ErrorOf(std::string_view text) {
    try {
      // The tokens are dropped; reading to the end matters, since an error may come after several
      // good tokens.
      Tokens(text);
    } catch (const EKiriEngineError& e) {
      // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
      // in a function returning a string.
      EXPECT_EQ(e.ErrorCode, KIRI_INVALIDFILTER);
      EXPECT_EQ(e.ContextTable, "orders");
      return e.ContextExtra;
    }
    // No expected message equals this marker, so a text that wrongly raises nothing fails the
    // comparison.
    return "<no error>";
  }
  TExpressionParser parser;
};

TEST_F(ExpTokenizer, Kinds) {
  // A sign joins a number only after an exponent letter: 1e+5 is one token, 1+2 is three. A second
  // point is swallowed after a leading digit (1..2 is one token) but starts a new token in .5.6.
  const std::pair<std::string, std::vector<Token>> cases[] = {
      {"", {}},
      {"  \t\r\n /* comment */ /**/ ", {}},
      {"Name _x a1!$@ b", {{1, "Name"}, {1, "_x"}, {1, "a1!$@"}, {1, "b"}}},
      {"!a", {{'!', "!"}, {1, "a"}}},  // "!" continues an identifier, never starts one
      {"[a b 'c\"] [x]]", {{2, "a b 'c\""}, {2, "x"}, {']', "]"}}},
      {"'it''s' ''", {{3, "it's"}, {3, ""}}},
      {"\"say \"\"hi\"\"\" \"a''b\"", {{4, "say \"hi\""}, {4, "a''b"}}},
      {"#65 # #x", {{5, "#65"}, {5, "#"}, {5, "#"}, {1, "x"}}},
      {"12 1.5 1. 1e5 1e+5 2E-3 1+2 1..2 1.2.3", {{6, "12"}, {7, "1.5"}, {7, "1."}, {7, "1e5"}, {7, "1e+5"},
                                                {7, "2E-3"}, {6, "1"}, {'+', "+"}, {6, "2"}, {7, "1..2"},
                                                {7, "1.2.3"}}},
      {".5 .5e3 .5.6 .a", {{7, ".5"}, {7, ".5e3"}, {7, ".5"}, {7, ".6"}, {'.', "."}, {1, "a"}}},
      {"<> < = |", {{'<', "<"}, {'>', ">"}, {'<', "<"}, {'=', "="}, {'|', "|"}}},
      {"a\xFF" "b", {{1, "a"}, {255, "\xFF"}, {1, "b"}}},  // byte 255 is a one-character token
      {"\x80x \xFE", {{1, "\x80x"}, {1, "\xFE"}}},          // bytes 128-254 start identifiers
      {"a/b*c", {{1, "a"}, {'/', "/"}, {1, "b"}, {'*', "*"}, {1, "c"}}},
      {std::string("a\0b", 3), {{1, "a"}}},  // the text ends at its first zero byte
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Tokens(text), expected) << text;
}

TEST_F(ExpTokenizer, TwoByteCharactersStayWhole) {
  // ソ, ゾ and ー have the trail bytes "\", "]" and "[".
  const std::string so = "ソ"_sj, zo = "ゾ"_sj, bar = "ー"_sj;
  // If these trail bytes were different, the cases below would pass without testing anything, so
  // the test stops here.
  ASSERT_EQ(so[1], '\\');
  ASSERT_EQ(zo[1], ']');
  ASSERT_EQ(bar[1], '[');
  EXPECT_EQ(Tokens(so + "フト=1"_sj), (std::vector<Token>{{1, "ソフト"_sj}, {'=', "="}, {6, "1"}}));
  // A scan by bytes would take the second byte of zo for the closing bracket, cut the character in
  // half and leave the real bracket as an extra token.
  EXPECT_EQ(Tokens("[" + zo + "]"), (std::vector<Token>{{2, zo}}));
  EXPECT_EQ(Tokens("[" + zo + zo + "x]"), (std::vector<Token>{{2, zo + zo + "x"}}));
  EXPECT_EQ(Tokens("'" + so + "' \"" + bar + "\""), (std::vector<Token>{{3, so}, {4, bar}}));
  EXPECT_EQ(Tokens("/* " + zo + "*/a"), (std::vector<Token>{{1, "a"}}));
  EXPECT_EQ(Tokens(bar + "ab"), (std::vector<Token>{{1, bar + "ab"}}));
}

TEST_F(ExpTokenizer, EndRepeats) {
  parser.SetText("a");
  EXPECT_EQ(parser.NextToken(), tkIdentifier);
  EXPECT_EQ(parser.NextToken(), tkEnd);
  EXPECT_EQ(parser.NextToken(), tkEnd);
  EXPECT_EQ(parser.GetTokenText(), "");
  TExpressionParser empty;
  EXPECT_EQ(empty.NextToken(), tkEnd);  // no text at all
}

TEST_F(ExpTokenizer, KeywordsAndNames) {
  parser.SetText("select [select] 'select' \"select\" selects");
  parser.NextToken();
  EXPECT_TRUE(parser.IsKeyword("SELECT"));
  EXPECT_TRUE(parser.IsNameToken());
  // The three rounds meet the bracketed, the single-quoted and the double-quoted word; all of them
  // still serve as names.
  for (int i = 0; i < 3; ++i) {
    parser.NextToken();
    EXPECT_FALSE(parser.IsKeyword("SELECT")) << i;  // quoted or bracketed: never a keyword
    EXPECT_TRUE(parser.IsNameToken());
  }
  parser.NextToken();
  // "selects" only begins with the keyword; the whole word has to match.
  EXPECT_FALSE(parser.IsKeyword("SELECT"));
  parser.SetText("#1 (");
  parser.NextToken();
  EXPECT_FALSE(parser.IsNameToken());
  parser.NextToken();
  EXPECT_TRUE(parser.IsTokenKind('('));
  EXPECT_TRUE(parser.IsTokenKind(40));
}

TEST_F(ExpTokenizer, MarkedText) {
  parser.SetText("SELECT a +\r\n b, c FROM t");
  parser.NextToken();
  parser.NextToken();
  parser.MarkExpressionStart();
  parser.NextToken();  // +
  parser.NextToken();  // b
  parser.NextToken();  // ,
  // The mark was set while a was current, and the text ends before the current token, here the
  // comma. The line break and the blank after + shrink to one blank.
  EXPECT_EQ(parser.GetMarkedText(), "a + b");
  TExpressionParser fresh;
  EXPECT_EQ(fresh.GetMarkedText(), "");
}

TEST_F(ExpTokenizer, Errors) {
  const std::pair<std::string, std::string> cases[] = {
      {"Name = 'abcde", "Missing single quote after 'abc' in filter expression"},
      {"Name = \"abcde", "Missing double quote after 'abc' in filter expression"},
      {"[abcde", "Missing right bracket after 'abc' in filter expression"},
      {"'ab", "Missing single quote after '' in filter expression"},
      {"'", "Missing single quote after '' in filter expression"},
      {"'it''s", "Missing single quote after 'it'' in filter expression"},
      {"a /* b", "Missing ending comment slash and asterisk in filter expression"},
      {"/*/", "Missing ending comment slash and asterisk in filter expression"},
      // The cut keeps two-byte characters whole: the last two characters are dropped.
      {"'ab" + "ソゾ"_sj, "Missing single quote after 'ab' in filter expression"},
      {"[" + "ゾ"_sj, "Missing right bracket after '' in filter expression"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(ErrorOf(text), message) << text;
}

}  // namespace
}  // namespace kiri
