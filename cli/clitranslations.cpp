/*
 * Reads tab-separated catalogs into one table and answers the flow's text lookups from it. Install
 * crosses the languages from the environment with the catalog folders and stops at the first file
 * that opens. Load fills the table before it sets the hook, and a text without an entry comes back
 * unchanged.
 */
#include "cli/clitranslations.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <utility>

#include "cli/cliprogram.h"
#include "flow/flowtext.h"

#ifndef ORVEL_TRANSLATIONS_DIR
#define ORVEL_TRANSLATIONS_DIR ""
#endif

namespace clitranslations {
namespace {

std::map<std::pair<std::string, std::string>, std::string> table;

// Backslash n and backslash t become a line feed and a tab, and a backslash before any other
// character yields that character. A lone backslash at the end is kept.
std::string Unescape(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    }
    return out;
}

std::string Translate(const char *context, const char *text) {
    auto found = table.find({context, text});
    return found == table.end() ? std::string(text) : found->second;
}

// Cuts the encoding and modifier, then adds the full name before the bare language, so
// "de_AT.UTF-8" adds "de_AT" and "de".
void AddLanguage(std::vector<std::string> &out, std::string name) {
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return;
    out.push_back(name);
    const size_t underscore = name.find('_');
    if (underscore != std::string::npos) out.push_back(name.substr(0, underscore));
}

}  // namespace

std::vector<std::string> WantedLanguages() {
    std::vector<std::string> out;
    const char *locale = nullptr;
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = std::getenv(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    // As gettext does: LANGUAGE counts only when a locale other than C is set.
    std::string chosen = locale ? locale : "";
    if (chosen.empty() || chosen == "C" || chosen == "POSIX") return out;
    if (const char *list = std::getenv("LANGUAGE")) {
        std::string all = list;
        for (size_t start = 0; start <= all.size();) {
            size_t colon = all.find(':', start);
            if (colon == std::string::npos) colon = all.size();
            // Empty entries, as in "de::fr", are dropped by AddLanguage. With LANGUAGE "fr" and
            // LANG "de_DE.UTF-8" the result is fr, de_DE, de.
            AddLanguage(out, all.substr(start, colon - start));
            start = colon + 1;
        }
    }
    AddLanguage(out, chosen);
    return out;
}

bool Load(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    table.clear();
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find('\t');
        const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        // A line with fewer than two tabs is skipped. The fields are context, source text and
        // translation.
        if (second == std::string::npos) continue;
        table[{Unescape(line.substr(0, first)),
               Unescape(line.substr(first + 1, second - first - 1))}] =
            Unescape(line.substr(second + 1));
    }
    setTranslateHook(Translate);
    return true;
}

std::string Install() {
    std::vector<std::string> folders;
    const std::string program = cliprogram::ProgramFolder();
    if (!program.empty()) folders.push_back(program + "/../share/orvelmfa/translations");
    if (*ORVEL_TRANSLATIONS_DIR) folders.push_back(ORVEL_TRANSLATIONS_DIR);
    for (const std::string &language : WantedLanguages()) {
        // English needs no catalog, so reaching it ends the search even when other languages
        // follow.
        if (language == "en" || language.compare(0, 3, "en_") == 0) return std::string();
        for (const std::string &folder : folders) {
            const std::string path = folder + "/orvelmfa_" + language + ".catalog";
            if (Load(path)) return path;
        }
    }
    return std::string();
}

}  // namespace clitranslations
