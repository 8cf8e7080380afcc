/*
 * Looks up interface texts in a gettext catalogue through Boost.Locale. The catalogue sits in an
 * immutable locale behind a shared pointer. Readers copy that pointer under a shared lock and
 * search without it, while SetTranslationLanguage loads a new catalogue unlocked and takes the
 * exclusive lock just to swap it in. With no catalogue, texts come back unchanged.
 */
#include "core/platform/translate.h"

#include <boost/locale/gnu_gettext.hpp>
#include <boost/locale/message.hpp>
#include <algorithm>
#include <filesystem>
#include <locale>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace ondavera {

namespace {

using TMessages = boost::locale::message_format<char>;

// Guards the pointer only, not the catalogue it leads to.
std::shared_mutex CatalogueLock;
// Holds the catalogue facet; empty when the texts stay as written.
std::shared_ptr<const std::locale> Catalogue;

std::string DefaultFolder() {
#ifdef ONDAVERA_SOURCE_DIR
    return std::string(ONDAVERA_SOURCE_DIR) + "/po";
#else
    return "po";
#endif
}

} // namespace

std::string Translate(std::string_view text) {
    std::shared_ptr<const std::locale> catalogue;
    {
        std::shared_lock lock(CatalogueLock);
        // The look-up returns a pointer into the catalogue; this copy keeps it valid if the
        // language changes meanwhile.
        catalogue = Catalogue;
    }
    // An empty key would answer the catalogue's header.
    if (!catalogue || text.empty()) {
        return std::string(text);
    }
    // The look-up needs a zero-terminated text, which a string_view does not promise.
    const std::string key(text);
    const char* translated = std::use_facet<TMessages>(*catalogue).get(0, nullptr, key.c_str());
    // A missing or empty translation falls back to the original text.
    return translated && *translated ? std::string(translated) : key;
}

std::string TranslationHeader() {
    std::shared_ptr<const std::locale> catalogue;
    {
        std::shared_lock lock(CatalogueLock);
        catalogue = Catalogue;
    }
    if (!catalogue) {
        return {};
    }
    // The catalogue keeps its header as the translation of the empty text.
    const char* header = std::use_facet<TMessages>(*catalogue).get(0, nullptr, "");
    return header ? std::string(header) : std::string();
}

void SetTranslationLanguage(std::string_view language, std::string_view folder) {
    std::shared_ptr<const std::locale> catalogue;
    if (!language.empty()) {
        // "de_DE.UTF-8@euro": language, country and variant; the catalogues are read as UTF-8.
        std::string name(language);
        std::string variant;
        // The variant is cut off first, then the encoding, then the country. The example above
        // becomes "de_DE.UTF-8" with variant "euro", then "de_DE", then "de" and "DE". A plain
        // "de" sets the language alone.
        if (const auto at = name.find('@'); at != std::string::npos) {
            variant = name.substr(at + 1);
            name.erase(at);
        }
        if (const auto dot = name.find('.'); dot != std::string::npos) {
            name.erase(dot);
        }
        boost::locale::gnu_gettext::messages_info info;
        if (const auto underscore = name.find('_'); underscore != std::string::npos) {
            info.language = name.substr(0, underscore);
            info.country = name.substr(underscore + 1);
        } else {
            info.language = name;
        }
        info.variant = variant;
        info.encoding = "UTF-8";
        info.domains.emplace_back("ondavera");
        info.paths.push_back(folder.empty() ? DefaultFolder() : std::string(folder));
        try {
            TMessages* facet = boost::locale::gnu_gettext::create_messages_facet<char>(info);
            if (facet) {
                // The locale takes ownership of the facet and deletes it along with its last copy.
                catalogue = std::make_shared<const std::locale>(std::locale::classic(), facet);
            }
        } catch (const std::exception&) {
            // A damaged catalogue leaves the texts as written.
            catalogue.reset();
        }
    }
    std::unique_lock lock(CatalogueLock);
    // An empty language or a failed load stores null here, which also switches off the language
    // used before.
    Catalogue = std::move(catalogue);
}

std::vector<std::string> TranslationLanguages(std::string_view folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> languages;
    const fs::path root = folder.empty() ? DefaultFolder() : std::string(folder);
    std::error_code error;
    // The error_code forms keep a missing or unreadable folder from throwing; the languages found
    // so far are returned.
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        // Has its own error code, so that an entry without a catalogue does not end the loop.
        // "de/LC_MESSAGES/ondavera.mo" below the folder yields "de".
        std::error_code missing;
        if (fs::is_regular_file(it->path() / "LC_MESSAGES" / "ondavera.mo", missing)) {
            languages.push_back(it->path().filename().string());
        }
    }
    // A directory is listed in no particular order.
    std::sort(languages.begin(), languages.end());
    return languages;
}

} // namespace ondavera
