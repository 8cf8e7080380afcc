#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ondavera {

// The text in the language chosen for the user interface (the original when none fits).
std::string Translate(std::string_view text);

// The header of the active catalogue (its translators, language and so on); empty when the
// texts stay as written.
std::string TranslationHeader();

// Chooses the language ("de", "fr_FR", empty for the original texts) and loads the
// catalogues of the text domain from `folder`. Never reads the environment.
void SetTranslationLanguage(std::string_view language, std::string_view folder = {});

// The languages with a compiled catalogue of the text domain in `folder`, sorted.
std::vector<std::string> TranslationLanguages(std::string_view folder = {});

} // namespace ondavera
