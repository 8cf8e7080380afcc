#pragma once

// Generated library content shared by the own database's benchmarks: varied titles and
// artists with non-ASCII letters.
#include <string>
#include <utility>

namespace ondavera::bench {

constexpr int Items = 150'000;
// Items made by number in the item-build comparison, spread over the whole table.
constexpr int Builds = 2'000;
inline long long BuildId(int i) {
    return 1 + (static_cast<long long>(i) * 7'919) % Items;
}

inline std::string Quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        q += c;
        if (c == '\'') {
            q += '\'';
        }
    }
    return q + "'";
}

inline const char* Artist(long long id, int which) {
    static const char* names[] = {"Kraftwerk",       "Björk",         "Sigur Rós",   "Massive Attack",
                                  "Amadou & Mariam", "Daft Punk",     "Motörhead",   "Nina Simone",
                                  "Cesária Évora",   "Radiohead",     "Os Mutantes", "Fela Kuti",
                                  "Françoise Hardy", "Caetano Veloso"};
    return names[(id * (which ? 11 : 7) + which * 3) % 14];
}

inline std::string Title(long long id) {
    static const char* words[] = {"Night",  "Río",    "Electric", "Heart",  "Summer", "Straße",  "Blue",
                                  "Café",   "Dreams", "Echo",     "Fall",   "Garden", "Morning", "Señal",
                                  "Island", "River",  "Glass",    "Lights", "Home",   "Wire"};
    std::string title = std::string(words[id % 20]) + " " + words[(id * 7 + 3) % 20];
    if (id % 4 == 0) {
        title += " (Radio Edit)";
    }
    // A handful of items carry a rare word: the search with few hits.
    if (id % 10'007 == 5) {
        title += " Ultramarine";
    }
    return title;
}

// The rows of generated items (one or two artists, a file, an attribute and two cue markers
// each), gathered for multi-row INSERTs.
class TItemRows {
public:
    void Add(long long id) {
        const std::string a1 = Artist(id, 0);
        const bool two = id % 5 == 0;
        const std::string a2 = two ? Artist(id, 1) : "";
        const std::string all = two ? a1 + "/" + a2 : a1;
        const double duration = 120.0 + static_cast<double>((id * 7919) % 240'000) / 1000.0;
        const std::string n = std::to_string(id);
        Append(items_, "(" + n + "," + Quoted(Title(id)) + "," + Quoted(all) + ",'Music'," +
                           std::to_string(duration) + "," + std::to_string(duration) + ",'','File')");
        Append(artists_, "(" + n + ",0," + Quoted(a1) + ")");
        if (two) {
            Append(artists_, "(" + n + ",1," + Quoted(a2) + ")");
        }
        Append(files_, "(" + n + ",1," + Quoted(all + "/" + Title(id) + " " + n + ".mp3") + ")");
        Append(attributes_, "(" + n + ",1,'Mood'," + Quoted(id % 2 ? "Calm" : "Bright") + ")");
        Append(markers_, "(" + n + ",'CueIn',0.5),(" + n + ",'Outro'," + std::to_string(duration - 10) + ")");
    }
    // Runs the INSERTs of the rows gathered so far through `exec` (one SQL text each).
    template <class Exec> void Flush(Exec&& exec) {
        const std::pair<std::string*, const char*> tables[] = {
            {&items_, "INSERT INTO items (idx, title, artists, type, duration, totalduration, comment, "
                      "xmltype) VALUES "},
            {&artists_, "INSERT INTO item_artists (item, pos, artist) VALUES "},
            {&files_, "INSERT INTO item_filenames (item, storage, filename) VALUES "},
            {&attributes_, "INSERT INTO item_attributes (item, station, name, value) VALUES "},
            {&markers_, "INSERT INTO item_cuemarkers (item, type, value) VALUES "},
        };
        for (const auto& [values, head] : tables) {
            if (!values->empty()) {
                exec(head + *values);
                values->clear();
            }
        }
    }

private:
    static void Append(std::string& values, const std::string& row) {
        values += values.empty() ? row : "," + row;
    }

    std::string items_, artists_, files_, attributes_, markers_;
};

// The five point queries that read one item bare, as the C API sides of the benches run them.
inline const char* const ItemQueries[] = {
    "SELECT i.xmldata, i.title, if.storage, if.filename, i.totalduration, i.comment, i.xmltype, i.type FROM "
    "items i "
    "LEFT JOIN item_filenames if ON if.item=i.idx WHERE i.idx=?",
    "SELECT artist FROM item_artists WHERE item=? ORDER BY pos, artist",
    "SELECT name, value FROM item_attributes WHERE item=? ORDER BY name, value",
    "SELECT type, value FROM item_cuemarkers WHERE item=?",
    "SELECT class, xmldata FROM item_cuedata WHERE item=?",
};

} // namespace ondavera::bench
