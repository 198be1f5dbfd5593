// A fresh stand-in host with a fresh copy of the plug-in for every test; a breach of
// the plug-in's manners fails the test that caused it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Host.h"

// The text of a file in tests/fixtures.
inline std::string ReadFixture(const std::string& name) {
  std::ifstream file(std::string(NOTCHCRAFT_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(file) << name;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The data lines of a tab-separated fixture in tests/fixtures, each split at its tabs; empty
// lines, comments (#) and the header line (it starts with "index") are left out.
struct FixtureLine {
  std::string text;
  std::vector<std::string> fields;
};
inline std::vector<FixtureLine> ReadFixtureTable(const std::string& name) {
  std::vector<FixtureLine> lines;
  std::istringstream text(ReadFixture(name));
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line.rfind("index\t", 0) == 0) continue;
    FixtureLine entry{line, std::vector<std::string>(1)};
    for (char c : line) {
      if (c == '\t')
        entry.fields.emplace_back();
      else
        entry.fields.back() += c;
    }
    lines.push_back(std::move(entry));
  }
  return lines;
}

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module = std::make_shared<standin::Module>(standin::DefaultPluginPath());
    host = std::make_unique<standin::Host>(module);
    host->on_breach = [](const std::string& what) { ADD_FAILURE() << "manners: " << what; };
  }
  void TearDown() override {
    host.reset();
    module.reset();
  }

  // Registration, global setup, parameter setup and one instance.
  standin::Instance& LoadWithInstance(A_long width = 64, A_long height = 48) {
    host->Load();
    return host->NewInstance(width, height);
  }

  // The loaded copy of the plug-in, whose process-wide values the tests may read.
  std::shared_ptr<standin::Module> module;
  std::unique_ptr<standin::Host> host;
};
