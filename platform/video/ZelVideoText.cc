#include <cstdio>
#include <string>

#include "platform/video/ZelVideo.h"

namespace {

// The length of the valid UTF-8 sequence at `at` (shortest form, no surrogate, at most U+10FFFF), or 0.
size_t sequenceAt(const std::string &text, size_t at, uint32_t *code) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length;
  uint32_t value;
  if (lead < 0x80) return *code = lead, 1;
  if (lead >= 0xc2 && lead <= 0xdf) length = 2, value = lead & 0x1f;
  else if (lead >= 0xe0 && lead <= 0xef) length = 3, value = lead & 0x0f;
  else if (lead >= 0xf0 && lead <= 0xf4) length = 4, value = lead & 0x07;
  else return 0;
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    value = value << 6 | (byte(at + i) & 0x3f);
  }
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < least[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  *code = value;
  return length;
}

void appendHex(std::string &out, unsigned char c) {
  char hex[5];
  snprintf(hex, sizeof hex, "\\x%02x", c);
  out += hex;
}

}  // namespace

std::string ZelVideo_printable(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    uint32_t code = 0;
    const size_t length = sequenceAt(text, at, &code);
    if (length == 0) {
      appendHex(out, static_cast<unsigned char>(text[at++]));
      continue;
    }
    if (code == '\\' || code == '"') {
      out += '\\';
      out += char(code);
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\t') {
      out += "\\t";
    } else if (code < 0x20 || code == 0x7f) {
      appendHex(out, static_cast<unsigned char>(code));
    } else if (code >= 0x80 && code <= 0x9f) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(code));
      out += escaped;
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out;
}
