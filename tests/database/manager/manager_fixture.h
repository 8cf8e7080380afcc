#pragma once

#include "own_database.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ondavera::test {

// Both forms of the own database, connected, with a small library:
// items 1 Alpha/Zed 200 s, 2 beta/Ann NULL, 3 Gamma/Bob 9 s, 10 Delta/Cy 100 s;
// folders 5 Rock (top, with 6 Hard below), 7 Pop (top), station 2 has folder 8 Other;
// item 1 in Rock and Pop, item 3 in Hard; item 2 in station 2's folder only.
class ManagerTest : public ::testing::TestWithParam<TForm> {
protected:
    void SetUp() override {
        own = std::make_unique<TOwnDatabase>(instance, GetParam());
        own->Exec("INSERT INTO stations (idx, name) VALUES (2, 'Second')");
        own->Exec("INSERT INTO items (idx, title, artists, duration, xmltype) VALUES "
                  "(1, 'Alpha', 'Zed', 200, 'Dummy'), (2, 'beta', 'Ann', NULL, 'Dummy'), "
                  "(3, 'Gamma', 'Bob', 9, 'Dummy'), (10, 'Delta', 'Cy', 100, 'Dummy')");
        own->Exec("INSERT INTO folders (idx, station, parent, name) VALUES (5, 1, NULL, 'Rock'), "
                  "(6, 1, 5, 'Hard'), (7, 1, NULL, 'Pop'), (8, 2, NULL, 'Other')");
        own->Exec("INSERT INTO item_folders (item, station, folder) VALUES (1, 1, 5), (1, 1, 7), (3, 1, 6), "
                  "(2, 2, 8)");
        // New rows numbered after the ones written here.
        if (GetParam() == TForm::Lite) {
            own->Exec("INSERT INTO sequences (name, value) VALUES ('items_idx_seq', 1000), "
                      "('folders_idx_seq', 1000)");
        } else {
            own->Exec("SELECT setval('items_idx_seq', 1000), setval('folders_idx_seq', 1000)");
        }
        db = own->Connected();
    }
    void TearDown() override {
        if (db) {
            db->Disconnect();
        }
        db = nullptr;
        own.reset();
    }

    // Makes the database refuse a write of the table ("INSERT", "DELETE", "UPDATE") where
    // the condition on NEW or OLD holds: a fault in the middle of an operation.
    void Refuse(const std::string& name, const std::string& operation, const std::string& table,
                const std::string& condition) {
        if (GetParam() == TForm::Lite) {
            own->Exec("CREATE TRIGGER " + name + " BEFORE " + operation + " ON " + table + " WHEN " +
                      condition + " BEGIN SELECT RAISE(ABORT, 'refused by " + name + "'); END");
        } else {
            own->Exec("CREATE FUNCTION " + name + "() RETURNS trigger AS $$ BEGIN IF " + condition +
                      " THEN RAISE EXCEPTION 'refused by " + name + "'; END IF; RETURN " +
                      (operation == "DELETE" ? "OLD" : "NEW") + "; END $$ LANGUAGE plpgsql");
            own->Exec("CREATE TRIGGER " + name + " BEFORE " + operation + " ON " + table +
                      " FOR EACH ROW EXECUTE FUNCTION " + name + "()");
        }
    }

    // The item indexes linked to a folder, ascending.
    std::vector<int> FolderItems(int folder) {
        std::vector<int> ids;
        Ref<IZResultSet> rows = own->admin->CreateStatement()->ExecuteQuery(
            "SELECT item FROM item_folders WHERE folder=" + std::to_string(folder) + " ORDER BY item");
        while (rows->Next()) {
            ids.push_back(rows->GetInt(1));
        }
        rows->Close();
        return ids;
    }

    TDatabaseInstance instance;
    std::unique_ptr<TOwnDatabase> own;
    Ref<TOndaveraDB> db;
};

inline std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

} // namespace ondavera::test
