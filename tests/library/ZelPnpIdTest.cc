#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "library/ZelPnpId.h"

namespace {
std::string name(uint16_t id) {
  char *s = ZelPnpId_getString(id);
  std::string r = s ? s : "(null)";
  free(s);
  return r;
}

uint16_t idOf(const char *letters) {
  return static_cast<uint16_t>((letters[0] - '@') << 10 | (letters[1] - '@') << 5 | (letters[2] - '@'));
}
}  // namespace

TEST(ZelPnpId, NamesAndFallbacks) {
  struct Case {
    uint16_t id;
    const char *expected;
  } cases[] = {
      {0x0421, "Avolites Ltd"},
      {0x10AC, "Dell Inc."},
      {0x90AC, "Dell Inc."},  // bit 15 is ignored
      {0x0422, "AAB"},
      {0x0000, "@@@"},
      {0x7FFF, "___"},
      {0x5A20, "Vision Quest"},
      {idOf("GSM"), "Goldstar Company Ltd"},  // fixed rows win over the registry
      {idOf("APP"), "Apple Computer Inc"},
      {idOf("IBM"), "IBM Brasil"},
      {idOf("SAM"), "Samsung Electric Company"},
      {idOf("BRI"), "Boca Research Inc"},
      {idOf("ZZZ"), "Boca Research Inc"},
      {idOf("CRL"), "Creative Logic  "},
      {idOf("EPH"), "Epiphan Systems Inc. "},
      {idOf("OTM"), "Optoma Corporation          "},
      {idOf("EBS"), "EBS Euchner B\xC3\xBCro- und Schulsysteme GmbH"},
      {idOf("HTL"), "HTBLuVA M\xC3\xB6" "dling"},
      {idOf("MIM"), "Mimio \xE2\x80\x93 A Newell Rubbermaid Company"},
      {idOf("RZS"), "Rozsny\xC3\xB3, s.r.o."},
      {idOf("SWC"), "Software Caf\xC3\xA9"},
  };
  for (auto &c : cases) EXPECT_EQ(name(c.id), c.expected) << std::hex << c.id;
}

TEST(ZelPnpId, RegistryRowsComeFromTheBuild) {
  // Rows that only the registry supplies (not fixed by this system).
  EXPECT_EQ(name(idOf("AAE")), "Anatek Electronics Inc.");
  EXPECT_EQ(name(idOf("UNB")), name(idOf("UNC")));  // one maker with several ids
}

TEST(ZelPnpId, EveryBuildUsesTheTableInTheSource) {
  // The same names on every machine: the build compiles in the committed table, not the host's registry.
  std::ifstream table(ZEL_SOURCE_DIR "/library/ZelPnpIdTable.inc");
  ASSERT_TRUE(table.good()) << "library/ZelPnpIdTable.inc is missing";
  const std::string fixed = "AAA APP BRI CRL DEL EBS EPH GSM HTL IBM MIM OTM RZS SAM SWC VQ@ ZZZ";
  size_t rows = 0;
  for (std::string line; std::getline(table, line);) {
    // {"ABC", "Name"}, with \\ and \" escaped inside the name
    if (line.size() < 12 || line.compare(0, 2, "{\"") != 0 || line.compare(5, 4, "\", \"") != 0 ||
        line.compare(line.size() - 3, 3, "\"},") != 0)
      continue;
    ++rows;
    std::string id = line.substr(2, 3);
    if (fixed.find(id) != std::string::npos) continue;
    std::string expected;
    for (size_t i = 9; i < line.size() - 3; ++i) expected += line[i] == '\\' ? line[++i] : line[i];
    EXPECT_EQ(name(idOf(id.c_str())), expected) << id;
  }
  EXPECT_GT(rows, 2000u);
}
