#pragma once

// Generated library content shared by the own database's benchmarks: varied titles and
// artists with non-ASCII letters.
#include <string>

namespace ondavera::bench {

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
    static const char* names[] = {"Kraftwerk", "Björk", "Sigur Rós", "Massive Attack", "Amadou & Mariam",
                                  "Daft Punk", "Motörhead", "Nina Simone", "Cesária Évora", "Radiohead",
                                  "Os Mutantes", "Fela Kuti", "Françoise Hardy", "Caetano Veloso"};
    return names[(id * (which ? 11 : 7) + which * 3) % 14];
}

inline std::string Title(long long id) {
    static const char* words[] = {"Night", "Río", "Electric", "Heart", "Summer", "Straße", "Blue", "Café",
                                  "Dreams", "Echo", "Fall", "Garden", "Morning", "Señal", "Island", "River",
                                  "Glass", "Lights", "Home", "Wire"};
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

} // namespace ondavera::bench
