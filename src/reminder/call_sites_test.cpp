// The call positions are part of what a user reads: the README's table and
// the manual's list must name exactly the positions that call_sites.h gives.

#include <gtest/gtest.h>

#include <fstream>
#include <iomanip>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace tallimer {
namespace {

using Positions = std::set<std::string>;

// Shown when the run stops before any step: no entry of call_sites.h.
const std::string kBeforeTheRun = "0000:0000";

std::string sourceFile(const std::string& name) {
  std::ifstream in(std::string(TALLIMER_SOURCE_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string positionText(unsigned segment, unsigned offset) {
  std::ostringstream out;
  out << std::uppercase << std::hex << std::setfill('0') << std::setw(4) << segment << ':'
      << std::setw(4) << offset;
  return out.str();
}

Positions inTheTable() {
  const std::string header = sourceFile("src/reminder/call_sites.h");
  const std::regex entry(R"(CallPosition k\w+\{0x([0-9A-Fa-f]{4}), 0x([0-9A-Fa-f]{4})\})");
  Positions found;
  for (std::sregex_iterator it(header.begin(), header.end(), entry), end; it != end; ++it) {
    const bool isNew = found
                           .insert(positionText(std::stoul((*it)[1], nullptr, 16),
                                                std::stoul((*it)[2], nullptr, 16)))
                           .second;
    EXPECT_TRUE(isNew) << "two steps share " << (*it)[0];
  }
  return found;
}

// The first column of the README's address table; "A to B" stands for every
// position of A's segment from A to B, 10h apart.
Positions inTheReadme() {
  std::istringstream readme(sourceFile("README.md"));
  const std::regex position(R"(([0-9A-F]{4}):([0-9A-F]{4}))");
  const std::regex range(R"(([0-9A-F]{4}):([0-9A-F]{4}) to [0-9A-F]{4}:([0-9A-F]{4}))");
  Positions found;
  bool inTable = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("| Address |")) {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    if (!line.starts_with("|")) break;
    const std::string cell = line.substr(1, line.find('|', 1) - 1);
    std::smatch match;
    if (std::regex_search(cell, match, range)) {
      const unsigned segment = std::stoul(match[1], nullptr, 16);
      for (unsigned offset = std::stoul(match[2], nullptr, 16);
           offset <= std::stoul(match[3], nullptr, 16); offset += 0x10) {
        found.insert(positionText(segment, offset));
      }
      continue;
    }
    for (std::sregex_iterator it(cell.begin(), cell.end(), position), end; it != end; ++it) {
      found.insert(it->str());
    }
  }
  return found;
}

// The tags of the manual's "Call positions" list.
Positions inTheManual() {
  std::istringstream manual(sourceFile("doc/tallimer.1"));
  const std::regex tag(R"(\.B ([0-9A-F]{4}:[0-9A-F]{4}))");
  Positions found;
  bool inList = false;
  for (std::string line; std::getline(manual, line);) {
    if (line == ".SS Call positions") {
      inList = true;
    } else if (inList && (line.starts_with(".PP") || line.starts_with(".S"))) {
      break;
    }
    std::smatch match;
    if (inList && std::regex_match(line, match, tag)) found.insert(match[1]);
  }
  return found;
}

TEST(CallSites, TheReadmeAndTheManualNameEveryPositionOfTheTableAndNoOther) {
  Positions expected = inTheTable();
  EXPECT_GE(expected.size(), 10U);
  expected.insert(kBeforeTheRun);
  EXPECT_EQ(inTheReadme(), expected);
  EXPECT_EQ(inTheManual(), expected);
}

}  // namespace
}  // namespace tallimer
