#pragma once
// A mail message in MIME form, as SMTP (Smtp.h) sends it: the mail edge of the
// system's code page 932 text.
//
// Texts come in as code page 932 and leave as mail text:
//  - the body is ISO-2022-JP (7bit) when it goes there and back unchanged, else
//    UTF-8 in base64 (half-width kana, circled digits and the like have no
//    ISO-2022-JP form);
//  - the sender's name and the subject are RFC 2047 encoded words in the same
//    character set, cut at whole characters, so that any name arrives intact;
//  - attachments are base64, each with its file name.
// Line breaks of the body become CR LF. Header values never carry a line break.

#include <string>
#include <string_view>
#include <vector>

namespace kiri::net {

struct MailAttachment {
  std::string fileName;     // code page 932
  std::string contentType;  // "application/vnd.ms-cab-compressed"
  std::string data;
};

struct MailMessage {
  std::string fromName;     // code page 932
  std::string fromAddress;  // ASCII
  std::string to;           // ASCII
  std::string subject;      // code page 932
  std::string body;         // code page 932
  std::vector<MailAttachment> attachments;
};

// An address a header and the SMTP envelope can carry: printable ASCII with one
// "@", without blanks, quotes, angle brackets or other specials.
bool MailAddressValid(std::string_view address);

// The charset a text travels in: "ISO-2022-JP" when it converts there and back
// unchanged, else "UTF-8"; and the text in that charset.
std::string MailCharsetOf(std::string_view cp932);
std::string MailEncodeText(std::string_view cp932, std::string_view charset);
// A header value as RFC 2047 encoded words, folded with CR LF and a blank between them.
std::string EncodeHeaderWords(std::string_view cp932);

// The whole message with its headers (CR LF line ends). date and messageId are
// given so that a message can be built the same way twice.
std::string BuildMimeMessage(const MailMessage& message, std::string_view boundary, std::string_view date,
                             std::string_view messageId);
// The current date in the form of a mail header, and a fresh message id.
std::string MailDateNow();
std::string NewMessageId();

}  // namespace kiri::net
