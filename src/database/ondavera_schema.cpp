/*
 * Builds the SQL text that sets up or upgrades a database and cuts such text into single
 * statements. One schema serves both forms: a lookup by name fills its three placeholders with the
 * wording of SQLite or PostgreSQL, and other names go to the upgrade scripts. The splitter works
 * on whole lines and the runner sends its pieces to a connection in script order, so a table has
 * to stand before the tables and indexes that refer to it.
 */
#include "database/ondavera_schema.h"

#include "core/text/format.h"
#include "core/text/text.h"
#include "database/ondavera_upgrade_scripts.h"

namespace ondavera {

namespace {

// Both forms declare the same tables; they differ in the folders' second key, the type of
// the slot and the key of folder_config (the server takes no NULL in a primary key).
constexpr const char* Schema = R"sql(CREATE TABLE config (name VARCHAR PRIMARY KEY, value VARCHAR);
CREATE TABLE stations (idx SERIAL PRIMARY KEY, name VARCHAR NOT NULL);
CREATE TABLE artists (idx SERIAL PRIMARY KEY, name VARCHAR DEFAULT NULL, comment TEXT);
CREATE TABLE folders (idx SERIAL PRIMARY KEY, station INT NOT NULL REFERENCES stations, parent INT DEFAULT NULL, name VARCHAR DEFAULT NULL, description TEXT%FOLDERS%);
CREATE TABLE folder_config (folder INT NULL REFERENCES folders, station INT NOT NULL REFERENCES stations, name VARCHAR NOT NULL, value VARCHAR, %FOLDERCONFIGKEY% (folder, station, name));
CREATE TABLE storages (idx SERIAL PRIMARY KEY, name VARCHAR, description VARCHAR, defaultLocation VARCHAR);
CREATE TABLE items (idx SERIAL PRIMARY KEY, title VARCHAR, artists VARCHAR, type VARCHAR, duration REAL, totalduration REAL DEFAULT NULL, comment TEXT, xmltype VARCHAR, xmldata TEXT, created TIMESTAMP);
CREATE TABLE item_artists (item INT NOT NULL REFERENCES items, pos INT, artist VARCHAR NOT NULL);
CREATE TABLE item_folders (item INT NOT NULL REFERENCES items, station INT NOT NULL REFERENCES stations, folder INT NOT NULL REFERENCES folders, PRIMARY KEY (item, station, folder), FOREIGN KEY (folder, station) REFERENCES folders(idx, station));
CREATE TABLE item_filenames (item INT REFERENCES items PRIMARY KEY, storage INT REFERENCES storages, filename VARCHAR);
CREATE TABLE item_attributes (item INT NOT NULL REFERENCES items, station INT NOT NULL REFERENCES stations, name VARCHAR NOT NULL, value VARCHAR);
CREATE TABLE item_cuemarkers (item INT NOT NULL REFERENCES items, type VARCHAR NOT NULL, value REAL NOT NULL, PRIMARY KEY (item, type));
CREATE TABLE item_cuedata (item INT NOT NULL REFERENCES items, class VARCHAR NOT NULL, xmldata TEXT NOT NULL);
CREATE TABLE playlist (station INT NOT NULL REFERENCES stations, slot %SLOT%, pos INT, item INT REFERENCES items, duration REAL DEFAULT NULL, xmltype VARCHAR DEFAULT NULL, xmldata TEXT DEFAULT NULL, PRIMARY KEY (station, slot, pos));
CREATE TABLE templates (idx SERIAL PRIMARY KEY, name VARCHAR, description VARCHAR);
CREATE TABLE templateitems (template INT NOT NULL REFERENCES templates, pos INT NOT NULL, folder INT REFERENCES folders, fixed INT NOT NULL DEFAULT '0', PRIMARY KEY (template, pos));
CREATE TABLE template_assignment (station INT NOT NULL REFERENCES stations, weekday INT NOT NULL, hour INT NOT NULL, template INT NOT NULL REFERENCES templates, PRIMARY KEY (station, weekday, hour));
CREATE INDEX item_artists_item ON item_artists(item);
CREATE INDEX item_artists_artist ON item_artists(artist);
CREATE INDEX item_folders_stationfolder ON item_folders(station, folder);
CREATE INDEX item_attributes_itemname ON item_attributes(item, name);
CREATE INDEX item_attributes_namevalue ON item_attributes(name, value);
CREATE INDEX item_filenames_storagefilename ON item_filenames(storage, filename);
CREATE INDEX playlist_stationitemslot ON playlist(station, item, slot);
INSERT INTO stations (idx, name) VALUES (1, 'Default');
CREATE TABLE sequences (name VARCHAR, value INT);
INSERT INTO sequences (name, value) VALUES ('stations_idx_seq', 1);
)sql";

// Replaces the first occurrence of each key, in the order given. Every key must occur in the text:
// for a missing one find returns npos and replace throws std::out_of_range. A key used twice would
// keep its second occurrence, so a new placeholder may stand in the schema only once.
std::string Filled(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [key, value] : values) {
        const std::size_t at = text.find(key);
        text.replace(at, key.size(), value);
    }
    return text;
}

} // namespace

std::string OndaveraDBResource(const std::string& iName) {
    const std::string name = LowerCase(iName);
    if (name == "sql_schema_lite") {
        // The empty value simply removes the placeholder, so the folders table ends after its
        // description column.
        return Filled(Schema, {{"%FOLDERS%", ""}, {"%FOLDERCONFIGKEY%", "PRIMARY KEY"}, {"%SLOT%", "DATETIME"}});
    }
    if (name == "sql_schema_pro") {
        // PostgreSQL accepts a foreign key only on columns with a unique constraint, and
        // item_folders refers to folders(idx, station). Without this pair its CREATE TABLE would
        // fail, although idx alone is already unique.
        return Filled(Schema, {{"%FOLDERS%", ", UNIQUE (idx, station)"}, {"%FOLDERCONFIGKEY%", "UNIQUE"},
                               {"%SLOT%", "TIMESTAMP"}});
    }
    // The script lookup gets the lowercased name, while the error below shows the name as the
    // caller wrote it.
    if (std::optional<std::string> script = OndaveraDBUpgradeScript(name)) {
        return *script;
    }
    throw EOndavera(Format("Resource not found: %s", iName));
}

// Collects lines until one ends in a semicolon, which is dropped. "A;\nB\nC;" gives "A" and
// "B\nC", while "A; B;" on one line stays a single piece, "A; B". Quotes are not looked at, so a
// text literal must not have a line ending in a semicolon.
std::vector<std::string> ScriptStatements(const std::string& script) {
    std::vector<std::string> statements;
    std::string current;
    std::size_t start = 0;
    while (start < script.size()) {
        std::size_t end = script.find('\n', start);
        if (end == std::string::npos) {
            end = script.size();
        }
        std::string line = script.substr(start, end - start);
        start = end + 1;
        // Trailing blanks and the carriage return of a Windows line end would otherwise hide the
        // closing semicolon.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.pop_back();
        }
        // Lines of one statement stay separated, so words on both sides of a line break do not run
        // together.
        if (!current.empty()) {
            current += '\n';
        }
        current += line;
        if (!line.empty() && line.back() == ';') {
            current.pop_back();
            statements.push_back(current);
            current.clear();
        }
    }
    // A last statement without a semicolon still counts; leftover blank lines do not.
    if (current.find_first_not_of(" \t\r\n") != std::string::npos) {
        statements.push_back(current);
    }
    return statements;
}

// Opens no transaction of its own: when a statement throws, the rest is not run, and undoing the
// earlier ones is up to the caller.
void RunScript(const Ref<IZConnection>& connection, const std::string& script) {
    Ref<IZStatement> statement = connection->CreateStatement();
    for (const std::string& sql : ScriptStatements(script)) {
        statement->Execute(sql);
    }
}

} // namespace ondavera
