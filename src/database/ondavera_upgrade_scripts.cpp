/*
 * Holds the SQL that carries an existing database from one schema version to the next, as text
 * keyed by version and form, and hands it out by name. Each script changes only what the step
 * before it left behind, so the scripts work in ascending order and none can be skipped. The
 * look-up first tries the name as given, then lets the pro form borrow the lite text for the
 * versions whose SQL suits both. Nothing here runs a statement or touches a connection: the caller
 * receives text or nothing. The table is built once and is only read afterwards.
 */
#include "database/ondavera_upgrade_scripts.h"

#include <map>

namespace ondavera {

namespace {

// SQLite cannot change a column in place: a table whose columns or keys change is copied
// out to a temporary table, dropped, made anew and filled again. Dropping a table drops its
// indexes, so they are made again after it.
const std::map<std::string, std::string, std::less<>>& Scripts() {
    // Statement order within a script matters. Step 3 deletes the items marked deleted before it
    // rebuilds the table without that column, or they would return as live ones. Step 8 fills
    // items.artists from v_items, names joined as in "A/B", before it drops the view; the pro text
    // then drops the aggregate before its function, since PostgreSQL refuses to drop what
    // something else still depends on. During a lite rebuild the rows exist only in a temporary
    // table, which SQLite discards with the connection, so a script belongs inside one
    // transaction. Step 11 fails on a config name stored twice, as the name becomes the key.
    static const std::map<std::string, std::string, std::less<>> scripts = {
        {"db_upgrade_2_lite", R"sql(ALTER TABLE playlist ADD COLUMN xmldata VARCHAR DEFAULT NULL;
ALTER TABLE scratchpadItems ADD COLUMN xmldata VARCHAR DEFAULT NULL;
CREATE INDEX items_deleted ON items(deleted);
CREATE INDEX itemartists_artist ON itemArtists(artist);
CREATE INDEX itemartists_item ON itemArtists(item);
)sql"},
        {"db_upgrade_3_lite", R"sql(DELETE FROM items WHERE deleted IS NOT NULL;
DELETE FROM playlist WHERE item IS NOT NULL AND item NOT IN (SELECT idx FROM items);
DELETE FROM itemArtists WHERE item NOT IN (SELECT idx FROM items);
DELETE FROM attributes WHERE item NOT IN (SELECT idx FROM items);
DELETE FROM itemFolders WHERE item NOT IN (SELECT idx FROM items);
DROP VIEW IF EXISTS v_items;
CREATE TEMP TABLE upgrade_items AS SELECT idx, title, duration, xmltype, xmldata, created FROM items;
DROP TABLE items;
CREATE TABLE items (idx SERIAL PRIMARY KEY, title VARCHAR, duration REAL, xmltype VARCHAR, xmldata TEXT, created TIMESTAMP);
INSERT INTO items (idx, title, duration, xmltype, xmldata, created) SELECT idx, title, duration, xmltype, xmldata, created FROM upgrade_items;
DROP TABLE upgrade_items;
CREATE TABLE item_artists (item INT NOT NULL REFERENCES items, pos INT, artist VARCHAR NOT NULL);
INSERT INTO item_artists (item, pos, artist) SELECT itemArtists.item, NULL, artists.name FROM itemArtists JOIN artists ON artists.idx = itemArtists.artist WHERE artists.name IS NOT NULL ORDER BY itemArtists.rowid;
DROP TABLE itemArtists;
CREATE INDEX item_artists_item ON item_artists(item);
CREATE INDEX item_artists_artist ON item_artists(artist);
DELETE FROM templates;
ALTER TABLE templates ADD COLUMN description VARCHAR;
CREATE TABLE templateitems (template INT NOT NULL REFERENCES templates, pos INT NOT NULL, folder INT REFERENCES folders, fixed INT NOT NULL DEFAULT '0', PRIMARY KEY (template, pos));
CREATE VIEW v_items AS SELECT items.idx AS idx, items.title AS title, items.duration AS duration, GROUP_CONCAT(item_artists.artist, '/') AS artist, items.xmltype AS xmltype FROM items LEFT JOIN item_artists ON item_artists.item = items.idx GROUP BY items.idx, items.title, items.duration, items.xmltype;
ALTER TABLE itemFilenames RENAME TO item_filenames;
ALTER TABLE itemFolders RENAME TO item_folders;
ALTER TABLE attributes RENAME TO item_attributes;
DROP TABLE stationAttributes;
CREATE INDEX item_filenames_storagefilename ON item_filenames(storage, filename);
CREATE TABLE folder_config (folder INT NOT NULL REFERENCES folders, station INT NOT NULL REFERENCES stations, name VARCHAR NOT NULL, value VARCHAR, PRIMARY KEY (folder, station, name));
CREATE TABLE template_assignment (station INT NOT NULL REFERENCES stations, weekday INT NOT NULL, hour INT NOT NULL, template INT NOT NULL REFERENCES templates, PRIMARY KEY (station, weekday, hour));
)sql"},
        // The entries' XML that version 2 added is kept: it is the only copy of it.
        {"db_upgrade_4_lite", R"sql(CREATE TEMP TABLE upgrade_playlist AS SELECT station, slot, pos, item, xmldata FROM playlist;
DROP TABLE playlist;
CREATE TABLE playlist (station INT NOT NULL REFERENCES stations, slot DATETIME, pos INT, item INT REFERENCES items, duration REAL DEFAULT NULL, xmltype VARCHAR DEFAULT NULL, xmldata TEXT DEFAULT NULL, PRIMARY KEY (station, slot, pos));
INSERT INTO playlist (station, slot, pos, item, xmldata) SELECT station, slot, pos, item, xmldata FROM upgrade_playlist;
DROP TABLE upgrade_playlist;
DROP TABLE scratchpaditems;
DROP TABLE scratchpadplaylists;
DROP TABLE scratchpadfolders;
)sql"},
        {"db_upgrade_5_lite", R"sql(CREATE TEMP TABLE upgrade_folder_config AS SELECT folder, station, name, value FROM folder_config;
DROP TABLE folder_config;
CREATE TABLE folder_config (folder INT NULL REFERENCES folders, station INT NOT NULL REFERENCES stations, name VARCHAR NOT NULL, value VARCHAR, PRIMARY KEY (folder, station, name));
INSERT INTO folder_config (folder, station, name, value) SELECT folder, station, name, value FROM upgrade_folder_config;
DROP TABLE upgrade_folder_config;
)sql"},
        {"db_upgrade_5_pro", "SELECT 1;\n"},
        {"db_upgrade_6_lite", R"sql(ALTER TABLE items ADD COLUMN totalDuration REAL DEFAULT NULL;
ALTER TABLE items ADD COLUMN comment TEXT DEFAULT NULL;
CREATE TABLE item_cuemarkers (item INT NOT NULL REFERENCES items, type VARCHAR NOT NULL, value REAL NOT NULL, PRIMARY KEY (item, type));
CREATE TABLE item_cuedata (item INT NOT NULL REFERENCES items, class VARCHAR NOT NULL, xmldata TEXT NOT NULL);
)sql"},
        {"db_upgrade_7_lite", R"sql(DROP INDEX IF EXISTS item_attributes_item;
CREATE INDEX item_attributes_itemname ON item_attributes(item, name);
CREATE INDEX item_attributes_namevalue ON item_attributes(name, value);
)sql"},
        {"db_upgrade_8_lite", R"sql(ALTER TABLE items ADD COLUMN artists VARCHAR;
UPDATE items SET artists = (SELECT v_items.artist FROM v_items WHERE v_items.idx = items.idx);
DROP VIEW v_items;
)sql"},
        {"db_upgrade_8_pro", R"sql(ALTER TABLE items ADD COLUMN artists VARCHAR;
UPDATE items SET artists = v_items.artist FROM v_items WHERE v_items.idx = items.idx;
DROP VIEW v_items;
DROP AGGREGATE GROUP_CONCAT(text, text);
DROP FUNCTION _group_concat(text, text, text);
)sql"},
        {"db_upgrade_9_lite", R"sql(CREATE TEMP TABLE upgrade_item_folders AS SELECT item, station, folder FROM item_folders;
DROP TABLE item_folders;
CREATE TABLE item_folders (item INT NOT NULL REFERENCES items, station INT NOT NULL REFERENCES stations, folder INT NOT NULL REFERENCES folders, PRIMARY KEY (item, station, folder), FOREIGN KEY (folder, station) REFERENCES folders(idx, station));
INSERT INTO item_folders (item, station, folder) SELECT item, station, folder FROM upgrade_item_folders;
DROP TABLE upgrade_item_folders;
CREATE INDEX item_folders_stationfolder ON item_folders(station, folder);
)sql"},
        {"db_upgrade_9_pro", R"sql(ALTER TABLE item_folders DROP CONSTRAINT item_folders_pkey;
ALTER TABLE item_folders ADD PRIMARY KEY (item, station, folder);
)sql"},
        {"db_upgrade_10_lite", "ALTER TABLE items ADD COLUMN type VARCHAR DEFAULT NULL;\n"},
        {"db_upgrade_11_lite", R"sql(CREATE TEMP TABLE upgrade_config AS SELECT name, value FROM config;
DROP TABLE config;
CREATE TABLE config (name VARCHAR PRIMARY KEY, value VARCHAR);
INSERT INTO config (name, value) SELECT name, value FROM upgrade_config;
DROP TABLE upgrade_config;
CREATE INDEX playlist_stationitemslot ON playlist(station, item, slot);
)sql"},
        {"db_upgrade_11_pro", R"sql(ALTER TABLE config ADD PRIMARY KEY (name);
CREATE INDEX playlist_stationitemslot ON playlist(station, item, slot);
)sql"},
    };
    // The map is a function-local static, so the reference stays valid after the call, and the
    // language guarantees that concurrent first calls build it only once.
    return scripts;
}

} // namespace

// Matches the whole name exactly, case included: "db_upgrade_8_pro" finds its own entry,
// "DB_UPGRADE_8_PRO" finds none. An empty result differs from a script that does nothing: version
// 5 of the pro form has "SELECT 1;", so that step exists though it changes no table.
std::optional<std::string> OndaveraDBUpgradeScript(std::string_view name) {
    const auto& scripts = Scripts();
    // The map's std::less<> compares keys with a string_view directly, so the look-up builds no
    // temporary string. An entry of its own wins over the sharing below: a "db_upgrade_6_pro"
    // added to the map would be used without further change.
    if (auto it = scripts.find(name); it != scripts.end()) {
        return it->second;
    }
    // Versions 6, 7 and 10 change both forms alike.
    for (const char* shared : {"db_upgrade_6_", "db_upgrade_7_", "db_upgrade_10_"}) {
        const std::string_view prefix(shared);
        // The second substr runs only once the prefix has matched, so its start never lies past
        // the end of the name, which would throw std::out_of_range. A name shorter than the prefix
        // simply fails the first comparison.
        if (name.substr(0, prefix.size()) == prefix && name.substr(prefix.size()) == "pro") {
            // "db_upgrade_10_pro" becomes "db_upgrade_10_lite" here. The result of find is
            // dereferenced unchecked, so each version listed in the loop must keep its lite entry
            // in the map.
            return scripts.find(std::string(prefix) + "lite")->second;
        }
    }
    // Reached by "db_upgrade_4_pro", for instance, as the pro form has scripts from version 5 on,
    // and by a version above 11 in either form.
    return std::nullopt;
}

} // namespace ondavera
