/*
 * Sets the process locale from the environment, falling back to C when that fails, and, unless the
 * codeset is then UTF-8, switches only LC_CTYPE to the user's language with UTF-8, or else to
 * C.UTF-8 or C.utf8. The name chosen is written to LC_CTYPE in the environment, after a set LC_ALL
 * has been moved into LANG so it no longer overrides LC_CTYPE.
 */
#include "platform/linux/utf8_locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>
#include <strings.h>

namespace tn {

namespace {

bool codesetIsUtf8()
{
    const char* codeset = nl_langinfo(CODESET);
    return codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
}

} // namespace

void useUtf8CharacterType()
{
    if (!std::setlocale(LC_ALL, "")) {
        std::setlocale(LC_ALL, "C");
    }
    if (codesetIsUtf8()) {
        return;
    }
    // The user's language with UTF-8 ("zh_CN" → "zh_CN.UTF-8"), else C.UTF-8.
    std::string language = std::setlocale(LC_CTYPE, nullptr);
    // Cuts off codeset and modifier: "de_DE.ISO-8859-1@euro" becomes "de_DE", so the first
    // candidate is "de_DE.UTF-8"; "C" stays "C" and gives "C.UTF-8".
    language = language.substr(0, language.find_first_of(".@"));
    std::string chosen;
    for (const std::string& candidate : {language + ".UTF-8", std::string("C.UTF-8"), std::string("C.utf8")}) {
        if (std::setlocale(LC_CTYPE, candidate.c_str())) {
            chosen = candidate;
            break;
        }
    }
    // No candidate exists on this system: LC_CTYPE keeps its earlier setting and the environment
    // is left as it was.
    if (chosen.empty()) {
        return;
    }
    // LC_ALL overrides every category: hand its value to LANG, which each category then falls back to.
    if (const char* all = std::getenv("LC_ALL"); all && *all) {
        const std::string value = all;
        for (const char* name : {"LC_COLLATE", "LC_MESSAGES", "LC_MONETARY", "LC_NUMERIC", "LC_TIME", "LC_PAPER",
                                 "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"}) {
            unsetenv(name);
        }
        setenv("LANG", value.c_str(), 1);
        unsetenv("LC_ALL");
    }
    setenv("LC_CTYPE", chosen.c_str(), 1);
}

} // namespace tn
