// Shared by the phonebook tests: a fixture contacts database built with the
// sqlite3 program, the sqlite3 program's answers, and python3-vobject's view
// of served cards.
#pragma once
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "kst_cfg.h"

namespace pbstest {

constexpr char kDbAbs[] = "/data/data/contacts2.db";

inline std::string Run(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// Builds the fixture at root + kDbAbs and points the boot configuration at it.
inline void MakeDb(const std::string& root, int contacts, int calls) {
  std::string db = root + kDbAbs;
  Run("mkdir -p " + root + "/data/data && " PBS_TEST_DIR "/make_contacts_db.sh " + db + " " +
      std::to_string(contacts) + " " + std::to_string(calls));
  snprintf(qre_appl_cfg.contacts_db, sizeof qre_appl_cfg.contacts_db, "%s", kDbAbs);
}

// What the sqlite3 program answers for a statement on the fixture.
inline std::string Sql(const std::string& root, const std::string& sql) {
  std::ofstream(root + "/q.sql") << sql << "\n";
  return Run("sqlite3 " + root + kDbAbs + " < " + root + "/q.sql");
}

// python3-vobject's lines for the cards of a text ("cards=N" last).
inline std::string Vobject(const std::string& root, const std::string& cards) {
  std::ofstream(root + "/cards.vcf", std::ios::binary) << cards;
  return Run("/usr/bin/python3 " PBS_TEST_DIR "/vcards_check.py " + root + "/cards.vcf 2>&1");
}

}  // namespace pbstest
