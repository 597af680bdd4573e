// The vCard store against a fixture contacts database, checked with the
// sqlite3 program: what a received card becomes, all of it or nothing, in
// UTF-8 whatever its charset; and the cards it builds read in vobject.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>

#include "btapp_vcard_store.h"
#include "kstd_test_root.h"
#include "pbs_test_util.h"

// Store writes a card to a file below the scratch root and hands its path to
// btapp_vcard_store_vcard; the tests then compare the result structure and the rows that Sql reads
// back with the separate sqlite3 program. The configuration is defined here because MakeDb enters
// the database path in it. The last test goes the other way, building cards from stored rows and
// from a reference that carries its own data.
tQRE_APPL_CFG qre_appl_cfg;

namespace {

class VcardStoreTest : public ::testing::Test {
 protected:
  // Built anew for each test, since these tests change the database and compare row counts.
  void SetUp() override { pbstest::MakeDb(root.dir(), 20, 0); }
  // The default action 0 does not add a second contact of the same name: the repeated O'Brien card
  // comes back as a duplicate.
  tBTAPP_VCARD_STORE_RESULT Store(const std::string& card, UINT16 action = 0) {
    root.write("/sdcard/in.vcf", card);
    return btapp_vcard_store_vcard("/sdcard/in.vcf", action);
  }
  std::string Sql(const std::string& q) { return pbstest::Sql(root.dir(), q); }
  ScratchRoot root;
};

const char kCard[] =
    "BEGIN:VCARD\r\nVERSION:2.1\r\n"
    "N:Smith;John;;Dr;Jr\r\n"
    "FN:John Smith\r\n"
    "TEL;WORK;FAX:+49 30 1234\r\n"
    "TEL:555-0100\r\n"
    "TEL;CELL;PREF:0176 999\r\n"
    "EMAIL;INTERNET;PREF:john@example.org\r\n"
    "ADR;HOME:;;Main St 1;Berlin;;10115;Germany\r\n"
    "ORG:Acme;Labs\r\n"
    "TITLE:Boss\r\n"
    "NOTE;ENCODING=QUOTED-PRINTABLE:one =\r\nline\r\n"
    "PHOTO;ENCODING=b;TYPE=JPEG:AAECAwQF\r\n"
    "END:VCARD\r\n";

}  // namespace

TEST_F(VcardStoreTest, ACardBecomesOneContactWithItsRows) {
  auto r = Store(kCard);
  ASSERT_EQ(r.status, BTAPP_VCARD_STORED);
  std::string id = std::to_string(r.new_id);
  // The name is put together from N as prefix, given name, family name and suffix, and not taken
  // from FN, which says "John Smith". In the note the soft line break "=\r\n" disappears, which
  // gives "one line".
  EXPECT_EQ(Sql("SELECT name, notes FROM view_v1_people WHERE _id=" + id + ";"),
            "Dr John Smith Jr|one line\n");
  // number_key is the number's digits in reverse: +49 30 1234 is 49301234 and becomes 43210394. A
  // TEL without a type gets type 0 and the label Custom, and PREF sets isprimary.
  EXPECT_EQ(Sql("SELECT type, number, number_key, ifnull(label,'-'), isprimary FROM view_v1_phones "
                "WHERE person=" +
                id + " ORDER BY _id;"),
            "4|+49 30 1234|43210394|-|0\n0|555-0100|0010555|Custom|0\n2|0176 999|9996710|-|1\n");
  // The person must point to the row of the preferred phone, the third one inserted, and not
  // simply to the first.
  EXPECT_EQ(
      Sql("SELECT primary_phone = (SELECT _id FROM view_v1_phones WHERE person=" + id +
          " AND isprimary=1), primary_email IS NOT NULL FROM view_v1_people WHERE _id=" + id + ";"),
      "1|1\n");
  // Kind 1 is the e-mail, kind 2 the address. The address parts are joined with spaces and the
  // empty ones skipped, so no double spaces appear.
  EXPECT_EQ(Sql("SELECT kind, data, type FROM view_v1_contact_methods WHERE person=" + id +
                " ORDER BY _id;"),
            "1|john@example.org|1\n2|Main St 1 Berlin 10115 Germany|1\n");
  EXPECT_EQ(Sql("SELECT company, title FROM view_v1_organizations WHERE person=" + id + ";"),
            "Acme Labs|Boss\n");
  EXPECT_EQ(Sql("SELECT hex(data) FROM view_v1_photos WHERE person=" + id + ";"), "000102030405\n");
  EXPECT_STREQ(r.name, "Dr John Smith Jr");
}

TEST_F(VcardStoreTest, DuplicatesFollowTheAction) {
  auto first = Store(kCard);
  ASSERT_EQ(first.status, BTAPP_VCARD_STORED);
  std::string count = "SELECT count(*) FROM view_v1_people WHERE name='Dr John Smith Jr';";
  auto again = Store(kCard, BTAPP_VCARD_DUP_REPORT);
  EXPECT_EQ(again.status, BTAPP_VCARD_DUPLICATE);
  EXPECT_EQ(again.dup_id, first.new_id);
  EXPECT_EQ(Sql(count), "1\n");
  // With this action the same name is stored a second time, and the status tells it apart from a
  // plain store.
  EXPECT_EQ(Store(kCard, BTAPP_VCARD_DUP_ADD).status, BTAPP_VCARD_STORED_BESIDE);
  EXPECT_EQ(Sql(count), "2\n");
  auto replaced = Store(kCard, BTAPP_VCARD_DUP_REPLACE);
  EXPECT_EQ(replaced.status, BTAPP_VCARD_REPLACED);
  // Still 2: one contact went and one came.
  EXPECT_EQ(Sql(count), "2\n");
  // dup_id names the contact that was replaced; its phone rows must go with it and not stay behind
  // without an owner.
  EXPECT_EQ(Sql("SELECT count(*) FROM view_v1_phones WHERE person=" +
                std::to_string(replaced.dup_id) + ";"),
            "0\n");
  // A name with an apostrophe is stored and matched as received.
  std::string quote = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:O'Brien;Pat\r\nEND:VCARD\r\n";
  EXPECT_EQ(Store(quote).status, BTAPP_VCARD_STORED);
  EXPECT_EQ(Store(quote).status, BTAPP_VCARD_DUPLICATE);
  EXPECT_EQ(Sql("SELECT name FROM view_v1_people WHERE name LIKE '%Brien';"), "Pat O'Brien\n");
  // A card with neither N nor FN is still stored, under a placeholder name.
  EXPECT_EQ(Store("BEGIN:VCARD\r\nVERSION:2.1\r\nNOTE:x\r\nEND:VCARD\r\n").status, 1);
  EXPECT_EQ(Sql("SELECT count(*) FROM view_v1_people WHERE name='<No Name>';"), "1\n");
}

TEST_F(VcardStoreTest, AFailedStoreLeavesNoHalfCard) {
  std::string before =
      Sql("SELECT count(*) FROM view_v1_people; SELECT count(*) FROM view_v1_phones;");
  // The photo row, written last, is refused.
  Sql("CREATE TRIGGER no_photo BEFORE INSERT ON view_v1_photos BEGIN SELECT RAISE(ABORT, 'full'); "
      "END;");
  EXPECT_EQ(Store(kCard).status, BTAPP_VCARD_FAIL);
  EXPECT_EQ(Sql("SELECT count(*) FROM view_v1_people; SELECT count(*) FROM view_v1_phones;"),
            before);
  // A card cut short is not stored at all.
  std::string cut(kCard, strstr(kCard, "TITLE") - kCard);
  // Without this the trigger could cause the next failure, and the test would say nothing about
  // the short card.
  Sql("DROP TRIGGER no_photo;");
  EXPECT_EQ(Store(cut).status, BTAPP_VCARD_FAIL);
  EXPECT_EQ(Sql("SELECT count(*) FROM view_v1_people; SELECT count(*) FROM view_v1_phones;"),
            before);
}

TEST_F(VcardStoreTest, TextIsStoredAsUtf8WhateverTheCharset) {
  struct {
    const char* what;
    std::string card;
  } cases[] = {
      {"2.1 ISO-8859-1",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1:M\xFCller;J\xF6rg\r\nEND:VCARD\r\n"},
      {"2.1 no charset", "BEGIN:VCARD\r\nVERSION:2.1\r\nN:M\xFCller;J\xF6rg\r\nEND:VCARD\r\n"},
      {"2.1 UTF-8",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8:M\xC3\xBCller;J\xC3\xB6rg\r\nEND:VCARD\r\n"},
      {"2.1 QP UTF-8",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3="
       "B6rg\r\nEND:VCARD\r\n"},
      {"3.0", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:M\xC3\xBCller;J\xC3\xB6rg\r\nEND:VCARD\r\n"},
  };
  for (const auto& c : cases) {
    // The cases all yield the same name, so any other action would meet a duplicate from the
    // second one on.
    auto r = Store(c.card, BTAPP_VCARD_DUP_ADD);
    ASSERT_EQ(r.status, BTAPP_VCARD_STORED_BESIDE) << c.what;
    // Compared as hex to pin the exact bytes: FC in ISO-8859-1 must become C3 BC. A 2.1 card
    // without a charset is read the same way as one that names ISO-8859-1.
    EXPECT_EQ(
        Sql("SELECT hex(name) FROM view_v1_people WHERE _id=" + std::to_string(r.new_id) + ";"),
        "4AC3B67267204DC3BC6C6C6572\n")  // "Jörg Müller"
        << c.what;
  }
}

TEST_F(VcardStoreTest, WholeFilesAreReadAndABusyDatabaseIsWaitedFor) {
  // A photo of 12000 bytes makes a card well beyond 8 KiB.
  std::string b64;
  // Four base64 characters carry three bytes: 4000 groups are 16000 characters and 12000 bytes.
  for (int i = 0; i < 4000; i++) b64 += "AAEC";
  std::string big =
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Big;Photo\r\nPHOTO;ENCODING=BASE64;TYPE=JPEG:" + b64 +
      "\r\n\r\nEND:VCARD\r\n";
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(root.path(pbstest::kDbAbs).c_str(), &holder), SQLITE_OK);
  // The exclusive lock is taken before the thread starts and before Store runs, so the store is
  // sure to meet a busy database. It has to wait the 250 ms out instead of failing.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);
  });
  auto r = Store(big);
  // The thread still uses holder for its COMMIT, so it must have ended before the connection is
  // closed.
  release.join();
  sqlite3_close(holder);
  ASSERT_EQ(r.status, BTAPP_VCARD_STORED);
  EXPECT_EQ(
      Sql("SELECT length(data) FROM view_v1_photos WHERE person=" + std::to_string(r.new_id) + ";"),
      "12000\n");
}

TEST_F(VcardStoreTest, BuiltCardsReadInVobject) {
  auto r = Store(kCard);
  ASSERT_EQ(r.status, BTAPP_VCARD_STORED);
  // The last part of the reference is the row id and the part before it the table; a table the
  // builder does not know gives 0, as checked at the end.
  std::string ref = "/data/contacts/view_v1_people/" + std::to_string(r.new_id);
  ASSERT_EQ(btapp_vcard_build_vcard(ref.c_str(), "/sdcard/out.vcf"), 1);
  std::string card = root.read("/sdcard/out.vcf");
  std::string out = pbstest::Vobject(root.dir(), card);
  // FN comes back as the stored "Dr John Smith Jr", not as the "John Smith" that was received; the
  // 3 counts the TEL lines.
  EXPECT_EQ(
      out,
      "2.1|Jr;John;Smith;Dr|Dr John Smith Jr|3|ADR,EMAIL,FN,N,NOTE,ORG,PHOTO,TEL,TITLE\ncards=1\n");
  EXPECT_NE(card.find("TEL;WORK;FAX:+49 30 1234"), std::string::npos);
  EXPECT_NE(card.find("TEL;PREF;VOICE;CELL:0176 999"), std::string::npos) << card;
  EXPECT_NE(card.find("PHOTO;ENCODING=BASE64;TYPE=JPEG:AAECAwQF\r\n"), std::string::npos) << card;
  // This reference carries number and name itself, separated by a semicolon, and needs no contact
  // row. Without the name part the build returns 0.
  ASSERT_EQ(btapp_vcard_build_vcard("obex://fdn/+4930777;Fixed Dial", "/sdcard/fdn.vcf"), 1);
  EXPECT_NE(root.read("/sdcard/fdn.vcf").find("TEL;HOME;VOICE;CELL:+4930777"), std::string::npos);
  EXPECT_EQ(btapp_vcard_build_vcard("obex://fdn/+4930777", "/sdcard/none.vcf"), 0);
  EXPECT_EQ(btapp_vcard_build_vcard("/data/x/other_table/1", "/sdcard/none.vcf"), 0);
}
