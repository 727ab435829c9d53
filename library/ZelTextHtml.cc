#include "library/ZelTextHtml.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <cstdlib>
#include <cstring>

#include "library/ZelDeferCleanup.h"
#include "platform/heap/ZelHeap.h"

const char *ZelTextHtml__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelTextHtml\",\n"
    "  \"dependencies\" : [ \"xml2\", \"z\", \"ZelText\" ]\n"
    "}";

extern "C" void ZelXmlError(void *, struct _xmlError *error) {
  const char *message = error && error->message ? error->message : "(no message)";
  size_t n = strlen(message);
  char *copy = strndup(message, n && message[n - 1] == '\n' ? n - 1 : n);
  ZEL_LOG("Error: %s (line %i)", copy, error ? error->line : 0);
  free(copy);
}

namespace {
// Before main: the parser is initialised and its errors go to the log, on this thread and on every
// thread started later (the handler is per thread in libxml2).
[[maybe_unused]] const bool initialised = [] {
  xmlInitParser();
  xmlSetStructuredErrorFunc(nullptr, ZelXmlError);
  xmlThrDefSetStructuredErrorFunc(nullptr, ZelXmlError);
  return true;
}();

ZelText copyText(const char *text) {
  char *copy = strdup(text);
  ZelRegister(copy, free);
  return copy;
}
}  // namespace

extern "C" ZelText ZelText_removeHtml(ZelText text) {
  if (!text) return nullptr;
  if (!strchr(text, '&') && !strchr(text, '<')) return copyText(text);

  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;
  htmlDocPtr doc = htmlReadDoc(reinterpret_cast<const xmlChar *>(text), "", "UTF-8", options);
  if (!doc) doc = htmlReadDoc(reinterpret_cast<const xmlChar *>(text), "", "UTF-8", options);
  if (!doc) return nullptr;

  xmlXPathContextPtr context = nullptr;
  xmlXPathObjectPtr result = nullptr;
  xmlChar *content = nullptr;
  ZelDeferCleanup cleanup([&] {
    xmlFree(content);
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    xmlFreeDoc(doc);
  });

  context = xmlXPathNewContext(doc);
  if (!context) return nullptr;
  result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>("//style|//script"), context);
  if (!result) return nullptr;
  if (xmlNodeSetPtr nodes = result->nodesetval) {
    // Unlinked nodes no longer belong to the document; once every one is unlinked none holds
    // another, so each can be freed on its own.
    for (int i = 0; i < nodes->nodeNr; ++i) xmlUnlinkNode(nodes->nodeTab[i]);
    for (int i = 0; i < nodes->nodeNr; ++i) xmlFreeNode(nodes->nodeTab[i]);
    nodes->nodeNr = 0;
  }

  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (root) content = xmlNodeGetContent(root);
  return copyText(content ? reinterpret_cast<const char *>(content) : "");
}
