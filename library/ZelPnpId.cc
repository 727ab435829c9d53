#include "library/ZelPnpId.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "type/ZelText.h"

const char *ZelPnpId__moduleDetails =
    "{\n"
    "  \"title\" : \"Plug and Play IDs\",\n"
    "  \"dependencies\" : [ \"ZelText\" ]\n"
    "}";

namespace {

struct Row {
  char id[4];
  const char *name;
};

// Rows whose names this system fixes, exactly as returned (trailing blanks included); they take
// precedence over the registry.
const Row fixedRows[] = {
    {"AAA", "Avolites Ltd"},
    {"APP", "Apple Computer Inc"},
    {"BRI", "Boca Research Inc"},
    {"CRL", "Creative Logic  "},
    {"DEL", "Dell Inc."},
    {"EBS", "EBS Euchner Büro- und Schulsysteme GmbH"},
    {"EPH", "Epiphan Systems Inc. "},
    {"GSM", "Goldstar Company Ltd"},
    {"HTL", "HTBLuVA Mödling"},
    {"IBM", "IBM Brasil"},
    {"MIM", "Mimio – A Newell Rubbermaid Company"},
    {"OTM", "Optoma Corporation          "},
    {"RZS", "Rozsnyó, s.r.o."},
    {"SAM", "Samsung Electric Company"},
    {"SWC", "Software Café"},
    {"VQ@", "Vision Quest"},
    {"ZZZ", "Boca Research Inc"},
};

// The registry, sorted by id.
const Row registryRows[] = {
#include "library/ZelPnpIdTable.inc"
    {"", nullptr},  // end
};

const char *find(const Row *begin, const Row *end, const char *id) {
  while (begin < end) {
    const Row *middle = begin + (end - begin) / 2;
    int c = memcmp(middle->id, id, 3);
    if (c == 0) return middle->name;
    if (c < 0) begin = middle + 1;
    else end = middle;
  }
  return nullptr;
}

}  // namespace

extern "C" char *ZelPnpId_getString(uint16_t id) {
  char letters[4] = {static_cast<char>(0x40 | ((id >> 10) & 31)), static_cast<char>(0x40 | ((id >> 5) & 31)),
                     static_cast<char>(0x40 | (id & 31)), 0};
  const char *name = find(std::begin(fixedRows), std::end(fixedRows), letters);
  if (!name) name = find(std::begin(registryRows), std::end(registryRows) - 1, letters);
  if (name) return strdup(name);
  return ZelText_format("%c%c%c", letters[0], letters[1], letters[2]);
}
