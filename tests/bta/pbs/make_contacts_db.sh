#!/bin/sh
# make_contacts_db.sh DB CONTACTS CALLS: a contacts database with the sqlite3
# program: generated names, one or two phones, an e-mail address, a home
# address for every fifth contact, a company for every seventh; calls of the
# three kinds, every fourth by a number no contact has.
set -e
db=$1
contacts=${2:-3000}
calls=${3:-300}
here=$(dirname "$0")
rm -f "$db"
sqlite3 "$db" < "$here/contacts_schema.sql"
sqlite3 "$db" <<SQL
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $contacts)
INSERT INTO view_v1_people (name, notes)
SELECT (CASE i % 7 WHEN 0 THEN 'Anna' WHEN 1 THEN 'Bernd' WHEN 2 THEN 'Chloé' WHEN 3 THEN 'Dmitri'
        WHEN 4 THEN 'Eve' WHEN 5 THEN 'Fritz' ELSE 'Grace' END) || ' Person' || printf('%05d', (i * 7919) % 100003),
       CASE WHEN i % 11 = 0 THEN 'Met at the fair & stayed' ELSE NULL END FROM n;
INSERT INTO view_v1_phones (person, type, number, isprimary)
SELECT _id, 1 + (_id % 7), '+49301' || printf('%07d', _id), 1 FROM view_v1_people;
INSERT INTO view_v1_phones (person, type, number, isprimary)
SELECT _id, 2, '0176' || printf('%07d', _id), 0 FROM view_v1_people WHERE _id % 2 = 0;
INSERT INTO view_v1_contact_methods (person, kind, data, type, isprimary)
SELECT _id, 1, 'person' || _id || '@example.org', 1, 1 FROM view_v1_people;
INSERT INTO view_v1_contact_methods (person, kind, data, type, isprimary)
SELECT _id, 2, 'Hauptstr. ' || _id, 1, 0 FROM view_v1_people WHERE _id % 5 = 0;
INSERT INTO data (raw_contact_id, mimetype_id, data2, data4, data7, data9, data10)
SELECT _id, 2, 1, 'Hauptstr. ' || _id, 'Berlin', '10' || printf('%03d', _id % 1000), 'Germany'
FROM view_v1_people WHERE _id % 5 = 0;
INSERT INTO view_v1_organizations (person, company, title, type, isprimary)
SELECT _id, 'Firma ' || (_id % 13), 'Engineer', 1, 0 FROM view_v1_people WHERE _id % 7 = 0;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $calls)
INSERT INTO calls (number, name, type, date, duration, numbertype, new)
SELECT CASE WHEN i % 4 = 0 THEN '+4917000' || i ELSE '+49301' || printf('%07d', i) END,
       CASE WHEN i % 4 = 0 THEN NULL ELSE (SELECT name FROM view_v1_people WHERE _id = i) END,
       1 + (i % 3), 1267438830000 + ((i * 104729) % $calls) * 60000 + i, 30, 2, i % 2 FROM n;
COMMIT;
SQL
