/*
 * Takes a received message apart with plain string searches. ParseEntity splits headers from body
 * at the first empty line, and PartsOf cuts a multipart body at its boundary and parses each piece
 * the same way, so a nested multipart can be passed to PartsOf again. TextOf and DecodeWords both
 * go through Base64Decode and ToUtf8, which reports a failed conversion as a test failure.
 */
#pragma once
// Reading a mail message as it arrived: base64, RFC 2047 encoded words, MIME
// entities and their parts, texts in their charsets as UTF-8. Kept apart from the
// code that builds messages, so that tests check it independently.

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kiri::test {

// Characters outside the alphabet, such as line breaks and '=', are skipped, and fewer than 8 bits
// left at the end are dropped. "TWE=" gives 19, 22 and 4: after 22 there are 12 bits, so 77 ('M')
// goes out and 4 stay; after 4 there are 10, so 97 ('a') goes out.
inline std::string Base64Decode(std::string_view s) {
  std::string out;
  int bits = 0, value = 0;
  for (char c : s) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;
    value = value << 6 | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

inline std::string ToUtf8(const std::string& bytes, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << charset;
  // Leaves room for four bytes of UTF-8, its longest sequence, per input byte; iconv counts ol
  // down to what stays unused, which the resize below cuts off.
  std::string in = bytes, out(bytes.size() * 4 + 16, '\0');
  char* ip = in.data();
  char* op = out.data();
  std::size_t il = in.size(), ol = out.size();
  EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<std::size_t>(-1)) << charset;
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

// RFC 2047 words of a header value decoded to UTF-8 (blanks between words dropped).
inline std::string DecodeWords(const std::string& value) {
  std::string out;
  std::size_t i = 0;
  bool lastWasWord = false;
  while (i < value.size()) {
    if (value.compare(i, 2, "=?") == 0) {
      // In "=?utf-8?B?YQ==?=" q1 is 7, q2 is 9 and end is 14, so the charset is "utf-8" and the
      // data "YQ==". The search for end starts behind q2.
      const std::size_t q1 = value.find('?', i + 2), q2 = value.find('?', q1 + 1), end = value.find("?=", q2 + 1);
      EXPECT_EQ(value.substr(q1, 3), "?B?");
      out += ToUtf8(Base64Decode(value.substr(q2 + 1, end - q2 - 1)), value.substr(i + 2, q1 - i - 2));
      EXPECT_LE(end + 2 - i, 75u) << "an encoded word is at most 75 characters";
      i = end + 2;
      lastWasWord = true;
      continue;
    }
    const std::size_t next = std::min(value.find("=?", i), value.size());
    const std::string between = value.substr(i, next - i);
    // Blanks are dropped only with a word before them and another "=?" after them; behind the last
    // word they stay.
    if (!(lastWasWord && between.find_first_not_of(" \t\r\n") == std::string::npos && next < value.size())) out += between;
    i = next;
    lastWasWord = false;
  }
  return out;
}

struct Entity {
  std::map<std::string, std::string> headers;  // lower-case names, unfolded values
  std::string body;
};

inline Entity ParseEntity(const std::string& text) {
  Entity e;
  const std::size_t split = text.find("\r\n\r\n");
  const std::string head = text.substr(0, split);
  e.body = split == std::string::npos ? std::string() : text.substr(split + 4);
  std::string name;
  std::size_t pos = 0;
  while (pos <= head.size()) {
    std::size_t eol = head.find("\r\n", pos);
    if (eol == std::string::npos) eol = head.size();
    const std::string line = head.substr(pos, eol - pos);
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      // A folded line belongs to the header named last and keeps its leading blank.
      e.headers[name] += line;
    } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
      name.clear();
      for (char c : line.substr(0, colon)) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Skips the colon and the one blank after it; a repeated header name replaces the earlier
      // value.
      e.headers[name] = line.substr(colon + 2);
    }
    pos = eol + 2;
  }
  return e;
}

// A quoted value ends at its closing quote, a bare one at ';' or the end of the text; a missing
// key gives an empty string.
inline std::string Param(const std::string& value, const std::string& key) {
  const std::size_t p = value.find(key + "=");
  if (p == std::string::npos) return {};
  std::string v = value.substr(p + key.size() + 1);
  if (!v.empty() && v[0] == '"') return v.substr(1, v.find('"', 1) - 1);
  return v.substr(0, v.find(';'));
}

// The text of a text/plain entity as UTF-8.
inline std::string TextOf(const Entity& e) {
  const std::string charset = Param(e.headers.at("content-type"), "charset");
  const std::string cte = e.headers.at("content-transfer-encoding");
  return ToUtf8(cte == "base64" ? Base64Decode(e.body) : e.body, charset);
}

inline std::vector<Entity> PartsOf(const Entity& e) {
  const std::string boundary = "--" + Param(e.headers.at("content-type"), "boundary");
  std::vector<Entity> parts;
  std::size_t pos = e.body.find(boundary);
  // "--" right after the boundary marks the closing delimiter.
  while (pos != std::string::npos && e.body.compare(pos + boundary.size(), 2, "--") != 0) {
    const std::size_t start = pos + boundary.size() + 2;
    const std::size_t next = e.body.find("\r\n" + boundary, start);
    // The + 2 keeps the line break before the next delimiter, so a part with an empty body still
    // has the empty line that ends its headers.
    parts.push_back(ParseEntity(e.body.substr(start, next - start + 2)));
    pos = next == std::string::npos ? next : next + 2;
  }
  return parts;
}

}  // namespace kiri::test
