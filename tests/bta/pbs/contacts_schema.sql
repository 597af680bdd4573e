-- The contacts database as the daemon reads and writes it: plain tables in
-- place of the provider's views, a name row in data for each new contact,
-- and the rows of a contact removed with it.
PRAGMA journal_mode=DELETE;
CREATE TABLE android_metadata (locale TEXT);
INSERT INTO android_metadata VALUES ('en_US');
CREATE TABLE view_v1_people (_id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, notes TEXT,
                             primary_phone INTEGER, primary_email INTEGER);
CREATE TABLE view_v1_phones (_id INTEGER PRIMARY KEY AUTOINCREMENT, person INTEGER, type INTEGER,
                             number TEXT, number_key TEXT, label TEXT, isprimary INTEGER);
CREATE TABLE view_v1_contact_methods (_id INTEGER PRIMARY KEY AUTOINCREMENT, person INTEGER,
                                      kind INTEGER, data TEXT, type INTEGER, label TEXT,
                                      isprimary INTEGER);
CREATE TABLE view_v1_organizations (_id INTEGER PRIMARY KEY AUTOINCREMENT, person INTEGER,
                                    company TEXT, title TEXT, type INTEGER, label TEXT,
                                    isprimary INTEGER);
CREATE TABLE view_v1_photos (_id INTEGER PRIMARY KEY AUTOINCREMENT, person INTEGER, data BLOB);
CREATE TABLE mimetypes (_id INTEGER PRIMARY KEY AUTOINCREMENT, mimetype TEXT);
INSERT INTO mimetypes (mimetype) VALUES ('vnd.android.cursor.item/name'),
                                        ('vnd.android.cursor.item/postal-address_v2');
CREATE TABLE data (_id INTEGER PRIMARY KEY AUTOINCREMENT, raw_contact_id INTEGER,
                   mimetype_id INTEGER, data1 TEXT, data2 TEXT, data3 TEXT, data4 TEXT,
                   data5 TEXT, data6 TEXT, data7 TEXT, data8 TEXT, data9 TEXT, data10 TEXT);
CREATE TABLE calls (_id INTEGER PRIMARY KEY AUTOINCREMENT, number TEXT, name TEXT, type INTEGER,
                    date INTEGER, duration INTEGER, numbertype INTEGER, new INTEGER);
CREATE INDEX phones_person ON view_v1_phones (person);
CREATE INDEX methods_person ON view_v1_contact_methods (person);
CREATE INDEX orgs_person ON view_v1_organizations (person);
CREATE INDEX photos_person ON view_v1_photos (person);
CREATE INDEX data_contact ON data (raw_contact_id, mimetype_id);
CREATE INDEX people_name ON view_v1_people (name);
CREATE INDEX calls_type_date ON calls (type, date);
CREATE TRIGGER people_name_row AFTER INSERT ON view_v1_people WHEN NEW.name IS NOT NULL BEGIN
  INSERT INTO data (raw_contact_id, mimetype_id, data1, data2, data3)
  VALUES (NEW._id, 1, NEW.name,
          CASE WHEN instr(NEW.name, ' ') > 0 THEN substr(NEW.name, 1, instr(NEW.name, ' ') - 1)
               ELSE NEW.name END,
          CASE WHEN instr(NEW.name, ' ') > 0 THEN substr(NEW.name, instr(NEW.name, ' ') + 1)
               ELSE '' END);
END;
CREATE TRIGGER people_gone AFTER DELETE ON view_v1_people BEGIN
  DELETE FROM view_v1_phones WHERE person = OLD._id;
  DELETE FROM view_v1_contact_methods WHERE person = OLD._id;
  DELETE FROM view_v1_organizations WHERE person = OLD._id;
  DELETE FROM view_v1_photos WHERE person = OLD._id;
  DELETE FROM data WHERE raw_contact_id = OLD._id;
END;
