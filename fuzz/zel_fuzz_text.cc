// Readers of outside text: URLs (normalising, splitting, escaping, decoding), HTML to plain text, and
// date-times in every format the system reads.

#include <json-c/json.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "fuzz/ZelFuzzInput.h"
#include "library/ZelTextHtml.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelText.h"
#include "type/ZelTime.h"
#include "type/ZelUrl.h"

namespace {

void releaseAll(std::initializer_list<ZelText> texts) {
  for (ZelText t : texts)
    if (t) ZelRelease((void *)t);
}

void urls(const std::string &s) {
  ZelText text = ZelText_make(s.c_str());
  ZelRetain((void *)text);
  ZelUrl_urlContainsScheme(text);
  releaseAll({ZelUrl_escapePosixPath(text), ZelUrl_escapeUTF8(text), ZelUrl_decodeRFC3986(text)});
  for (int flags = 0; flags < 2; ++flags) {
    ZelUrl url = ZelUrl_normalize(text, flags);
    if (!url) continue;
    ZelRetain((void *)url);
    ZelText scheme = nullptr, user = nullptr, host = nullptr, path = nullptr, query = nullptr, fragment = nullptr;
    ZelInteger port = 0;
    ZelUrl_getParts(url, &scheme, &user, &host, &port, &path, &query, &fragment);
    releaseAll({scheme, user, host, path, query, fragment});
    ZelText filePath = nullptr, folder = nullptr, fileName = nullptr, extension = nullptr;
    ZelUrl_getFileParts(url, &filePath, &folder, &fileName, &extension);
    releaseAll({filePath, folder, fileName, extension});
    releaseAll({ZelUrl_getPosixPath(url)});
    ZelUrl_isRelativePath(url);
    json_object *extensions = json_tokener_parse("[\"png\",\"jpg\"]");
    releaseAll({ZelUrl_appendFileExtension(url, extensions)});
    json_object_put(extensions);
    zel::fuzz::drop(ZelUrl_getSummary(url));
    ZelRelease((void *)url);
  }
  ZelRelease((void *)text);
}

void html(const std::string &s) {
  ZelText text = ZelText_make(s.c_str());
  ZelRetain((void *)text);
  releaseAll({ZelText_removeHtml(text)});
  ZelRelease((void *)text);
}

// The first line is a list of formats (separated by "|"), the rest the text to read.
void times(const std::string &s) {
  size_t newline = s.find('\n');
  std::string text = newline == std::string::npos ? s : s.substr(newline + 1);
  ZelTime_makeFromRFC822(text.c_str());
  ZelTime_makeFromISO8601(text.c_str());
  ZelTime_makeFromUnknownFormat(text.c_str());
  ZelTime parsed = ZelTime_makeFromString(text.c_str());
  zel::fuzz::drop(ZelTime_getSummary(parsed));
  if (newline != std::string::npos) {
    std::vector<std::string> formats;
    std::string line = s.substr(0, newline);
    for (size_t start = 0;;) {
      size_t bar = line.find('|', start);
      formats.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    std::vector<const char *> pointers;
    for (const std::string &f : formats) pointers.push_back(f.c_str());
    parsed = ZelTime_makeFromFormats(text.c_str(), pointers.data(), pointers.size());
    if (!formats[0].empty() && formats[0].size() < 4) {
      // A short first line names a format number and a locale for writing the parsed time back.
      int format = static_cast<unsigned char>(formats[0][0]) % 13;
      releaseAll({ZelTime_formatWithLocale(parsed, format, formats[0].c_str() + 1)});
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zel::fuzz::Input input(data, size);
  switch (input.selector % 3) {
    case 0: urls(input.text); break;
    case 1: html(input.text); break;
    default: times(input.text); break;
  }
  return 0;
}
