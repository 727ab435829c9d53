// Facts about the composition's ports, read from its node list, for the documentation and the build.
//   zel-ports               the port table of docs/control.md (Markdown)
//   zel-ports --font-files  the font file each text port's initial font resolves to, one per line

#include <json-c/json.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "composition/ZelCompositionGraph.h"
#include "composition/ZelCompositionTypes.h"
#include "platform/text/ZelTextLayout.h"

namespace {

using namespace zel::composition;

std::string typeName(uint8_t typeIndex) {
  const TypeOps *ops = typeOps(typeIndex);
  return ops ? ops->name : "event only";
}

const char *directionOf(const PortInfo &port) {
  if (port.direction == Direction::In) return "in";
  return port.trigger ? "trigger" : "out";
}

// A table cell: the text with its bars escaped.
std::string cell(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

// The initial value as the application gives it back (getPortValue): the node list's text read by the
// port's type and written again, so that the real the text "Infinity" stands for reads "inf".
std::string initialValue(const PortInfo &port) {
  const TypeOps *ops = typeOps(port.typeIndex);
  if (!*port.initialValue || !ops) return port.initialValue;
  std::vector<std::max_align_t> buffer(ops->size / sizeof(std::max_align_t) + 1);
  ops->makeFromString(port.initialValue, buffer.data());
  if (ops->held) ops->retain(buffer.data());
  char *text = ops->getString(buffer.data());
  if (ops->held) ops->release(buffer.data());
  std::string written = text ? text : port.initialValue;
  free(text);
  return written;
}

void printTable() {
  printf("| Node | Port | Type | Direction | Initial value |\n");
  printf("|---|---|---|---|---|\n");
  for (const NodeInfo &node : nodes())
    for (const PortInfo &port : node.ports) {
      std::string value = initialValue(port);
      std::string initial = value.empty() ? "" : "`" + cell(value) + "`";
      printf("| %s | %s | %s | %s | %s |\n", node.identifier, cell(port.name).c_str(), typeName(port.typeIndex).c_str(),
             directionOf(port), initial.c_str());
    }
}

int printFontFiles() {
  std::set<std::string> names, files;
  for (const NodeInfo &node : nodes())
    for (const PortInfo &port : node.ports) {
      if (port.typeIndex != porttype::ZelFont) continue;
      json_object *font = json_tokener_parse(port.initialValue);
      json_object *name = nullptr;
      // A port without a font of its own renders the default one, which an empty name asks for.
      names.insert(font && json_object_object_get_ex(font, "fontName", &name) ? json_object_get_string(name) : "");
      json_object_put(font);
    }
  for (const std::string &name : names) {
    ZelTextFont font = ZelTextFont_create(name.c_str(), 12);
    if (!font) {
      fprintf(stderr, "Error: no font file for the font \"%s\".\n", name.c_str());
      return 1;
    }
    files.insert(ZelTextFont_getFilePath(font));
    ZelTextFont_release(font);
  }
  for (const std::string &file : files) printf("%s\n", file.c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 1) {
    printTable();
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "--font-files") == 0) return printFontFiles();
  fprintf(stderr, "Error: usage: zel-ports [--font-files]\n");
  return 2;
}
